// Conversions between runtime module records and the stored records of the module document.
#include "facade/stored/convert/envelope_convert.h"

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/convert/collection_convert.h"
#include "facade/stored/convert/instance_convert.h"
#include "facade/stored/convert/lindist3flow_convert.h"
#include "facade/stored/convert/operating_point_convert.h"
#include "facade/stored/convert/set_convert.h"
#include "facade/stored/convert/solution_convert.h"
#include "facade/stored/dto/member_table.h"
#include "facade/lib/text_utilities.h"
#include "tx/collect/case_error.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

stored::SourceSpan encode_span(const core::SourceSpan& span) {
  return stored::SourceSpan{span.source().text(), span.byte_start(), span.byte_end()};
}

// Keeps the spans in their order; an empty list gives an empty list.
std::vector<stored::SourceSpan> encode_spans(const std::vector<core::SourceSpan>& spans) {
  std::vector<stored::SourceSpan> out;
  out.reserve(spans.size());
  for (const core::SourceSpan& span : spans) out.push_back(encode_span(span));
  return out;
}

// Runs the reference check and rewraps its failure. Whatever the check found, callers see
// READ.MODULE.INVALID; the check's own error survives only as the text after the prefix, so code
// further up cannot branch on it.
core::Result<void> check_network(const tx::BalancedNetwork& network) {
  tx::CaseResult<void> checked = tx::check_network_references(network, "network");
  if (checked.ok()) return {};
  return core::new_error(k_read_module_invalid,
                         "decoded network fails validation: " + tx::display_case_error(checked.error()));
}

}  // namespace

// Stands outside the unnamed namespaces on either side because the header declares it for other
// translation units. The tag is copied into the message, so the view need only live through the
// call.
core::Error unavailable_value_kind_error(std::string_view tag) {
  return core::new_error(k_read_module_unsupported,
                         "the module document value kind `" + std::string(tag) + "` is not available in this build");
}

namespace {

// A false that depends on a template parameter. It delays the static_assert in the last branch of
// each visitor until that branch is instantiated for a concrete type; a plain false there could be
// rejected by the compiler even when every kind has an arm.
template <class>
inline constexpr bool k_unhandled_kind = false;

}  // namespace

// One arm per runtime value kind: a kind added to `ModuleValue` does not compile until it has one.
core::Result<stored::StoredValue> runtime_to_stored_value(const ModuleValue& value) {
  using stored::StoredValueKind;
  // The lambda captures the whole value beside the visited alternative because the instance and
  // solution encoders take the ModuleValue itself and pick the alternative out again.
  return std::visit(
      [&value](const auto& kind) -> core::Result<stored::StoredValue> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, tx::BalancedNetwork>) {
          // The visited network is const, so the uids go into this copy. They are assigned before
          // the record is built, which is why the stored network carries them while the module's
          // own network stays as it was.
          tx::BalancedNetwork share = kind;
          tx::assign_missing_uids(share);
          return stored::StoredValue::balanced(std::move(share));
        } else if constexpr (std::is_same_v<Kind, dist::MulticonductorNetwork>) {
          return stored::StoredValue::multiconductor(kind);
        } else if constexpr (std::is_same_v<Kind, tx::GeoLayer>) {
          return stored::StoredValue::of<StoredValueKind::geo_layer>(kind);
        } else if constexpr (std::is_same_v<Kind, tx::ContingencySet>) {
          return stored::StoredValue::of<StoredValueKind::contingency_set>(encode_contingency_set(kind));
        } else if constexpr (std::is_same_v<Kind, tx::SubsystemSet>) {
          return stored::StoredValue::of<StoredValueKind::subsystem_set>(encode_subsystem_set(kind));
        } else if constexpr (std::is_same_v<Kind, tx::MonitoredSet>) {
          return stored::StoredValue::of<StoredValueKind::monitored_set>(encode_monitored_set(kind));
        } else if constexpr (std::is_same_v<Kind, prob::BalancedOperatingPoint>) {
          KEL_ASSIGN_OR_RETURN(auto stored_point, encode_stored_balanced_operating_point(kind));
          return stored::StoredValue::of<StoredValueKind::balanced_operating_point>(std::move(stored_point));
        } else if constexpr (std::is_same_v<Kind, prob::MulticonductorOperatingPoint>) {
          // Only the quantities are encoded here; the network is put beside them unchanged, with
          // no uid step. The balanced arm above differs: its encoder hands back the complete
          // stored point.
          KEL_ASSIGN_OR_RETURN(stored::QuantityCollection quantities, encode_multiconductor_operating_point(kind));
          return stored::StoredValue::of<StoredValueKind::multiconductor_operating_point>(
              stored::StoredOperatingPoint<dist::MulticonductorNetwork>{kind.network, std::move(quantities)});
        } else if constexpr (std::is_same_v<Kind, TimeSeries<ModuleValue>>) {
          return encode_time_series_value(kind);
        } else if constexpr (std::is_same_v<Kind, ScenarioSetValue<ModuleValue>>) {
          return encode_scenario_set_value(kind);
        } else if constexpr (std::is_same_v<Kind, prob::DcPfInstance> || std::is_same_v<Kind, prob::AcPfInstance> ||
                             std::is_same_v<Kind, prob::DcOpfInstance> || std::is_same_v<Kind, prob::AcOpfInstance> ||
                             std::is_same_v<Kind, prob::McAcPfInstance> || std::is_same_v<Kind, prob::McAcOpfInstance> ||
                             std::is_same_v<Kind, prob::AcScucInstance>) {
          // The result is dereferenced without a test, so each kind listed in this condition must
          // be one that runtime_instance_to_stored handles. Adding a kind to the list means adding
          // it there too.
          return *runtime_instance_to_stored(value);
        } else if constexpr (std::is_same_v<Kind, prob::LinDist3FlowPfInstance>) {
          KEL_ASSIGN_OR_RETURN(auto body, encode_lindist3flow_pf_instance(kind));
          return stored::StoredValue::of<StoredValueKind::lindist3flow_pf_instance>(std::move(body));
        } else if constexpr (std::is_same_v<Kind, prob::LinDist3FlowOpfInstance>) {
          KEL_ASSIGN_OR_RETURN(auto body, encode_lindist3flow_opf_instance(kind));
          return stored::StoredValue::of<StoredValueKind::lindist3flow_opf_instance>(std::move(body));
        } else if constexpr (requires { kind.termination; }) {
          // This arm is chosen by shape, not by name: any kind not matched above that has a
          // termination member is taken for a solution. The dereference is untested, so
          // runtime_solution_to_stored must cover each such kind. A new kind with that member
          // lands here instead of stopping at the static_assert below.
          return *runtime_solution_to_stored(value);
        } else {
          static_assert(k_unhandled_kind<Kind>, "a module value kind has no stored form");
        }
      },
      value.variant());
}

stored::SourceDescriptor encode_source_descriptor(const SourceDescriptor& source) {
  // Format and digest start out empty and are filled only when the source has them, so an absent
  // one stays distinct from one that is present with empty text.
  stored::SourceDescriptor out{source.id.text(), source.name, source.byte_length, std::nullopt, std::nullopt};
  if (source.format) out.format = source.format->text();
  if (source.digest) out.digest = stored::Digest{source.digest->algorithm, source.digest->value};
  return out;
}

stored::SourceMapEntry encode_source_map_entry(const SourceMapEntry& entry) {
  return stored::SourceMapEntry{entry.target(), entry.relation(), encode_spans(entry.spans())};
}

stored::HistoryEntry encode_history_entry(const HistoryEntry& entry) {
  // The values are matched to the record's members by position, so a change in the order of those
  // members must be repeated here; several neighbours may share a type and would swap without a
  // compile error.
  return stored::HistoryEntry{entry.id.text(), entry.kind,        entry.name,       entry.input_type,
                              entry.output_type, entry.parameters, entry.assumptions, entry.losses};
}

stored::StoredSeverity encode_severity(core::Severity severity) noexcept {
  switch (severity) {
    case core::Severity::Error:
      return stored::StoredSeverity::error;
    case core::Severity::Warning:
      return stored::StoredSeverity::warning;
    case core::Severity::Remark:
      return stored::StoredSeverity::remark;
    case core::Severity::Note:
      return stored::StoredSeverity::note;
  }
  // Reached only when the argument holds a number outside the four enumerators; it is then stored
  // as an error. The switch has no default label, so compilers that warn about unhandled
  // enumerators can point out a newly added one.
  return stored::StoredSeverity::error;
}

core::Severity decode_severity(stored::StoredSeverity severity) noexcept {
  switch (severity) {
    case stored::StoredSeverity::error:
      return core::Severity::Error;
    case stored::StoredSeverity::warning:
      return core::Severity::Warning;
    case stored::StoredSeverity::remark:
      return core::Severity::Remark;
    case stored::StoredSeverity::note:
      return core::Severity::Note;
  }
  // The same fallback as in encode_severity: an out-of-range value reads as an error. The two
  // switches are inverses on the four named values, so a severity survives a round trip.
  return core::Severity::Error;
}

// Works in two passes, since a generated id must avoid explicit ids that come later in the list as
// well as earlier ones. With ids none, "d1", none: the first record gets "d0", the second keeps
// "d1", and the third tries "d1", finds it taken and gets "d2".
core::Result<std::vector<stored::Diagnostic>> encode_module_diagnostics(
    const std::vector<core::Diagnostic>& diagnostics) {
  // Holds views, not copies, so the id texts must stay alive until the last lookup in the second
  // loop. Two diagnostics with the same explicit id collapse to one entry here, and both keep that
  // id in the output.
  std::set<std::string_view> explicit_ids;
  for (const core::Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.id) explicit_ids.insert(diagnostic.id->text());
  }
  std::uint64_t counter = 0;
  std::vector<stored::Diagnostic> out;
  out.reserve(diagnostics.size());
  for (const core::Diagnostic& diagnostic : diagnostics) {
    stored::Diagnostic record;
    if (diagnostic.id) {
      record.id = diagnostic.id->text();
    } else {
      // The assign starts the text afresh on each turn, so a rejected candidate leaves nothing
      // behind. The counter moves on after every try and is not reset between diagnostics, so
      // generated ids differ from one another without being added to the set.
      do {
        record.id.assign(1, 'd').append(std::to_string(counter++));
      } while (explicit_ids.contains(record.id));
    }
    record.severity = encode_severity(diagnostic.severity);
    record.code = std::string(diagnostic.code());
    record.message = diagnostic.message;
    record.target = diagnostic.target;
    record.spans = encode_spans(diagnostic.spans);
    record.related.reserve(diagnostic.related.size());
    // Related ids are copied as text, with no lookup of whether they name a diagnostic of this
    // list.
    for (const core::DiagnosticId& related : diagnostic.related) record.related.push_back(related.text());
    record.suggested_action = diagnostic.suggested_action;
    for (const auto& [key, value] : diagnostic.details) {
      // Runtime details hold JSON text while the stored record holds a parsed tree, so each value
      // is parsed again here. Sorted object order is requested, so the member order of the runtime
      // text is not relied on.
      core::json::Result<core::json::ValueTree> tree =
          core::json::parse_value_tree(value.json_text(), core::json::ObjectOrder::sorted);
      // One detail that does not parse fails the whole list; the records built so far are dropped.
      if (!tree.ok()) return module_serialize_error(tree.error());
      // The end hint makes insertion cheap when the keys arrive in ascending order. Keys in
      // another order would still be placed correctly, only more slowly.
      record.details.emplace_hint(record.details.end(), key, std::move(tree).value());
    }
    out.push_back(std::move(record));
  }
  return out;
}

// One arm per stored body: a body added to `StoredBody` does not compile until it has one.
core::Result<ModuleValue> stored_to_runtime_value(stored::StoredValue value) {
  // The visited body is a reference into value, which this function owns and may therefore move
  // from. Each arm uses either body or the whole value: an arm that moved from body and then
  // passed value on would hand over an emptied record.
  return std::visit(
      [&value](auto& body) -> core::Result<ModuleValue> {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, tx::BalancedNetwork>) {
          // Moves the network out first and completes its uids afterwards, so records stored
          // without uids still give a runtime network that has them.
          tx::BalancedNetwork runtime = std::move(body);
          tx::assign_missing_uids(runtime);
          return ModuleValue(std::move(runtime));
        } else if constexpr (std::is_same_v<Body, dist::MulticonductorNetwork>) {
          return ModuleValue(std::move(body));
        } else if constexpr (std::is_same_v<Body, stored::StoredOperatingPoint<tx::BalancedNetwork>>) {
          KEL_ASSIGN_OR_RETURN(prob::BalancedOperatingPoint runtime,
                               decode_balanced_operating_point(body.network, body.quantities));
          return ModuleValue(std::move(runtime));
        } else if constexpr (std::is_same_v<Body, stored::StoredOperatingPoint<dist::MulticonductorNetwork>>) {
          KEL_ASSIGN_OR_RETURN(prob::MulticonductorOperatingPoint runtime,
                               decode_multiconductor_operating_point(body.network, body.quantities));
          return ModuleValue(std::move(runtime));
        } else if constexpr (std::is_same_v<Body, stored::StoredTimeSeries<tx::BalancedNetwork>> ||
                             std::is_same_v<Body, stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>> ||
                             std::is_same_v<Body, stored::StoredScenarioSet<tx::BalancedNetwork>> ||
                             std::is_same_v<Body, stored::StoredOperatingPointScenarioSet<tx::BalancedNetwork>> ||
                             std::is_same_v<Body, stored::StoredScenarioSet<stored::StoredTimeSeries<tx::BalancedNetwork>>> ||
                             std::is_same_v<Body, stored::StoredScenarioSet<
                                                      stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>>> ||
                             std::is_same_v<Body, stored::StoredTimeSeries<dist::MulticonductorNetwork>> ||
                             std::is_same_v<Body, stored::StoredScenarioSet<dist::MulticonductorNetwork>> ||
                             std::is_same_v<Body, stored::StoredScenarioSet<
                                                      stored::StoredTimeSeries<dist::MulticonductorNetwork>>> ||
                             std::is_same_v<Body, stored::StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>> ||
                             std::is_same_v<Body, stored::StoredOperatingPointScenarioSet<dist::MulticonductorNetwork>> ||
                             std::is_same_v<Body, stored::StoredScenarioSet<stored::StoredOperatingPointTimeSeries<
                                                      dist::MulticonductorNetwork>>>) {
          // The condition lists twelve bodies: six collection shapes for each of the two network
          // kinds. stored_collection_to_runtime gives an empty optional for a body it does not
          // carry, and the dereference does not test for that, so this list and the arms there
          // must change together.
          return *stored_collection_to_runtime(value);
        } else if constexpr (std::is_same_v<Body, stored::DcPfInstance> || std::is_same_v<Body, stored::AcPfInstance> ||
                             std::is_same_v<Body, stored::DcOpfInstance> || std::is_same_v<Body, stored::AcOpfInstance> ||
                             std::is_same_v<Body, StoredMcAcPfInstance> || std::is_same_v<Body, StoredMcAcOpfInstance> ||
                             std::is_same_v<Body, stored::AcScucInstance>) {
          return *stored_instance_to_runtime(value);
        } else if constexpr (std::is_same_v<Body, StoredLinDist3FlowPfInstance>) {
          KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowPfInstance instance, decode_lindist3flow_pf_instance(std::move(body)));
          return ModuleValue(std::move(instance));
        } else if constexpr (std::is_same_v<Body, StoredLinDist3FlowOpfInstance>) {
          KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowOpfInstance instance, decode_lindist3flow_opf_instance(std::move(body)));
          return ModuleValue(std::move(instance));
        } else if constexpr (requires { body.termination; }) {
          // As on the encoding side, the termination member marks a solution. The instance arms
          // are tested earlier, so a listed instance type could gain such a member without being
          // sent here.
          return *stored_solution_to_runtime(value);
        } else if constexpr (std::is_same_v<Body, stored::ContingencySet>) {
          // The three set decoders return the set itself and not a Result, so these arms have no
          // error to pass on.
          return ModuleValue(decode_contingency_set(std::move(body)));
        } else if constexpr (std::is_same_v<Body, stored::SubsystemSet>) {
          return ModuleValue(decode_subsystem_set(std::move(body)));
        } else if constexpr (std::is_same_v<Body, stored::MonitoredSet>) {
          return ModuleValue(decode_monitored_set(std::move(body)));
        } else if constexpr (std::is_same_v<Body, stored::GeoLayer>) {
          return ModuleValue(std::move(body));
        } else {
          static_assert(k_unhandled_kind<Body>, "a stored body has no runtime arm");
        }
      },
      value.body);
}

// One arm per runtime value kind, as above.
core::Result<void> validate_decoded_networks(const ModuleValue& value) {
  // Recurses through collections: a scenario set of time series goes from the set arm to the
  // series arm and on to the network or operating-point arm. The first failure ends the walk and
  // is returned unchanged.
  return std::visit(
      [](const auto& kind) -> core::Result<void> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, tx::BalancedNetwork>) {
          return check_network(kind);
        } else if constexpr (std::is_same_v<Kind, prob::BalancedOperatingPoint>) {
          return check_network(kind.network);
        } else if constexpr (std::is_same_v<Kind, TimeSeries<ModuleValue>>) {
          // A series without a value list has no network to check and passes.
          if (!kind.values) return {};
          // Points of one series share their base network: each network body is checked once.
          const tx::BalancedNetwork* checked = nullptr;
          // Only the last operating-point network is remembered. For three points over one body,
          // the first is checked and the other two are skipped; for bodies A, B, A all three are
          // checked. Entries that are networks themselves do not take the shortcut and go to the
          // check each time.
          for (const ModuleValue& entry : *kind.values) {
            if (const auto* point = entry.get_if<prob::BalancedOperatingPoint>()) {
              if (checked != nullptr && point->network.shares_body_with(*checked)) continue;
              // Set before the check has run, which is fine because a failure returns at once. The
              // pointer refers to an entry of the series' own list, which does not change during
              // the loop.
              checked = &point->network;
            }
            KEL_TRY(validate_decoded_networks(entry));
          }
          return {};
        } else if constexpr (std::is_same_v<Kind, ScenarioSetValue<ModuleValue>>) {
          if (!kind.scenarios.entries) return {};
          // There is no shortcut between scenarios: operating points that share a network across
          // scenarios have it checked once for each scenario. The memory of the series arm lasts
          // for one series only.
          for (const ScenarioEntry<ModuleValue>& entry : *kind.scenarios.entries) {
            KEL_TRY(validate_decoded_networks(entry.value));
          }
          return {};
        } else if constexpr (std::is_same_v<Kind, prob::DcPfInstance> || std::is_same_v<Kind, prob::AcPfInstance> ||
                             std::is_same_v<Kind, prob::DcOpfInstance> || std::is_same_v<Kind, prob::AcOpfInstance> ||
                             std::is_same_v<Kind, prob::AcScucInstance>) {
          return check_network(kind.network);
        } else if constexpr (std::is_same_v<Kind, prob::DcPfSolution> || std::is_same_v<Kind, prob::AcPfSolution> ||
                             std::is_same_v<Kind, prob::DcOpfSolution> || std::is_same_v<Kind, prob::AcOpfSolution> ||
                             std::is_same_v<Kind, prob::SocwrOpfSolution> ||
                             std::is_same_v<Kind, prob::AcScucSolution>) {
          // A solution has its network through its instance, so the instance must be present here;
          // the pointer is followed without a test.
          return check_network(kind.instance->network);
        } else if constexpr (std::is_same_v<Kind, dist::MulticonductorNetwork> || std::is_same_v<Kind, tx::GeoLayer> ||
                             std::is_same_v<Kind, prob::MulticonductorOperatingPoint> ||
                             std::is_same_v<Kind, prob::McAcPfInstance> || std::is_same_v<Kind, prob::McAcOpfInstance> ||
                             std::is_same_v<Kind, tx::ContingencySet> || std::is_same_v<Kind, tx::SubsystemSet> ||
                             std::is_same_v<Kind, tx::MonitoredSet> || std::is_same_v<Kind, prob::LinDist3FlowPfInstance> ||
                             std::is_same_v<Kind, prob::LinDist3FlowOpfInstance> ||
                             std::is_same_v<Kind, prob::McAcPfSolution> || std::is_same_v<Kind, prob::McAcOpfSolution> ||
                             std::is_same_v<Kind, prob::LinDist3FlowPfSolution> ||
                             std::is_same_v<Kind, prob::LinDist3FlowOpfSolution>) {
          // No balanced network of its own to check on decode.
          return {};
        } else {
          // The kinds with nothing to check are listed by name above instead of falling into a
          // plain else. A new kind that contains a balanced network therefore cannot pass
          // unchecked by default; its author has to choose an arm.
          static_assert(k_unhandled_kind<Kind>, "a module value kind has no decode check");
        }
      },
      value.variant());
}

}  // namespace kelvane::facade
