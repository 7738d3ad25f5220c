// The neutral Kron reduction report and its stored form.
#include "dist/kron/kron_report.h"

#include "dist/shared/json_members.h"

namespace kelvane::dist {

// Writes a Kron reduction report as JSON through whichever writer it is handed. One function
// writes the outer object and calls the three array functions after the matching key, so those
// emit a bare value and must be called where a value may stand. Handing the same code a tree
// builder yields the stored value instead of text.
void serialize_kron_buses(core::json::Writer& writer, const std::vector<NeutralElimination>& buses) {
  writer.begin_array(buses.size());
  for (const NeutralElimination& bus : buses) {
    writer.begin_object();
    writer.key("bus");
    writer.string_value(bus.bus);
    writer.key("neutral_terminal");
    writer.string_value(bus.neutral_terminal);
    writer.key("source_position");
    writer.u64_value(bus.source_position);
    writer.key("grounding");
    // The enumerator's number is the index into the token array, so the tokens must stay in
    // enumerator order: forced_ideal is 1 and gives the second token.
    writer.string_value(k_neutral_grounding_tokens[static_cast<std::size_t>(bus.grounding)]);
    writer.end_object();
  }
  writer.end_array();
}

void serialize_kron_recoveries(core::json::Writer& writer, const std::vector<NeutralCurrentRecovery>& recoveries) {
  const auto numbers = [&writer](const FloatList& values) {
    writer.begin_array(values.size());
    for (double value : values) writer.float_value(value);
    writer.end_array();
  };
  writer.begin_array(recoveries.size());
  for (const NeutralCurrentRecovery& recovery : recoveries) {
    writer.begin_object();
    writer.key("linecode");
    writer.string_value(recovery.linecode);
    writer.key("source_linecode");
    writer.string_value(recovery.source_linecode);
    writer.key("eliminated_position");
    writer.u64_value(recovery.eliminated_position);
    writer.key("retained_positions");
    writer.begin_array(recovery.retained_positions.size());
    for (std::uint64_t position : recovery.retained_positions) writer.u64_value(position);
    writer.end_array();
    writer.key("k_re");
    numbers(recovery.k_re);
    writer.key("k_im");
    numbers(recovery.k_im);
    writer.end_object();
  }
  writer.end_array();
}

void serialize_kron_actions(core::json::Writer& writer, const std::vector<KronAction>& actions) {
  writer.begin_array(actions.size());
  for (const KronAction& action : actions) {
    writer.begin_object();
    writer.key("component");
    writer.string_value(action.component);
    writer.key("action");
    writer.string_value(action.action);
    // No key call precedes this, unlike the other members, so writing the key is left to the
    // helper.
    serialize_details_member_value(writer, action.details);
    writer.end_object();
  }
  writer.end_array();
}

void serialize_kron_report(core::json::Writer& writer, const KronReductionReport& report) {
  writer.begin_object();
  writer.key("method");
  writer.string_value(kron_method_value);
  writer.key("buses");
  serialize_kron_buses(writer, report.buses);
  writer.key("recoveries");
  serialize_kron_recoveries(writer, report.recoveries);
  writer.key("actions");
  serialize_kron_actions(writer, report.actions);
  writer.end_object();
}

core::json::ValueTree kron_report_value(const KronReductionReport& report) {
  // Sorting makes the result independent of the writing order above: "method" is written first but
  // ends up between "buses" and "recoveries".
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  serialize_kron_report(builder, report);
  return builder.finish();
}

}  // namespace kelvane::dist
