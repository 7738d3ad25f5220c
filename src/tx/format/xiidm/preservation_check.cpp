// The connectivity preservation check of the XIIDM writer.
#include "tx/format/xiidm/preservation_check.h"

#include <string_view>

#include "core/validation/text.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/emit_text.h"
#include "tx/format/xiidm/hierarchy.h"
#include "tx/format/xiidm/node_numbering.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// Walks the detailed connectivity before it is written as XIIDM and reports what the format cannot
// carry. Losses that leave the connections intact become findings in the caller's collector;
// records whose omission would change connectivity end the check with an error.
// `ConnectivityCheck::run` first indexes the component metadata, which the identity checks look
// up, then goes through the record kinds one after another. The connectivity itself is only read.
// Long lists in the findings are cut to this many items, while the count in front of them stays
// complete.
constexpr std::size_t k_listed_items = 8;

// Takes the message by value so that callers can hand over the text they have just built without a
// copy.
void note_preservation(FindingCollector& notes, EmitSlot slot, std::string message) {
  record_finding(notes, emit_entry(EmitFamily::xiidm, slot), std::move(message));
}

// An entry that names its component and states nothing else does not count, so findings do not
// claim attached metadata for it.
bool states_metadata(const ComponentMetadata& metadata) {
  return metadata.name || metadata.equipment_container || !metadata.aliases.empty() ||
         !metadata.external_identifiers.empty() || !metadata.properties.empty() || metadata.fictitious;
}

// Holds references to the connectivity and the collector, and pointers into the connectivity's
// metadata, so both must outlive the object and the metadata vector must not change while it is in
// use. `check_xiidm_connectivity` meets this by using a temporary within one call.
class ConnectivityCheck {
 public:
  ConnectivityCheck(const DetailedConnectivity& connectivity, FindingCollector& notes)
      : c_(connectivity), notes_(notes) {}

  // Findings come out in the order of these calls. A refusal returns at once: the findings
  // recorded before it stay in the collector, and the DC notes after it are not produced.
  CaseResult<void> run() {
    for (const ComponentMetadata& metadata : c_.component_metadata) {
      // Has to be filled before the identity checks, which would otherwise count no attached
      // metadata. If two entries name one component, the later one is looked up.
      metadata_.insert_or_assign(component_key(metadata.component), &metadata);
    }
    terminal_identities();
    connectivity_node_identities();
    tap_changers();
    external_identifiers();
    equipment_containers();
    if (auto refused = unrepresentable_kinds(); !refused.ok()) return refused;
    dc_record_kinds();
    dc_values();
    return {};
  }

 private:
  bool has_attached_metadata(const ComponentId& id) const {
    // Saves building a key string for each terminal and node when the network states no metadata.
    if (metadata_.empty()) return false;
    const auto found = metadata_.find(component_key(id));
    return found != metadata_.end() && states_metadata(*found->second);
  }

  void terminal_identities() {
    std::vector<std::string> items;
    std::size_t with_metadata = 0;
    for (const Terminal& terminal : c_.terminals) {
      // A terminal without an identity of its own loses nothing here; its equipment and side do
      // not need a finding.
      if (!terminal.component) continue;
      items.push_back(core::str_cat("`", terminal.component->to_string(), "` on `", terminal.equipment.to_string(),
                                    "` terminal ", static_cast<int>(terminal.terminal)));
      if (has_attached_metadata(*terminal.component)) ++with_metadata;
    }
    if (items.empty()) return;
    note_preservation(notes_, EmitSlot::field_dropped,
         core::str_cat(items.size(), " terminal identit(ies) have no XIIDM 1.17 representation, ", with_metadata,
                       " of them with attached metadata: ", join_capped_list(items)));
  }

  void connectivity_node_identities() {
    std::vector<std::string> items;
    std::size_t unnumbered = 0;
    std::size_t with_metadata = 0;
    for (const ConnectivityNode& node : c_.connectivity_nodes) {
      const bool metadata = has_attached_metadata(node.component);
      // A node is left out of the finding when its identity can be rebuilt from level and number:
      // number 5 in level `VL1` with the local id `VL1/5` qualifies, while `VL1/05` or `bay5` does
      // not. Attached metadata puts even a matching node on the list.
      if (node.node_number && !metadata && node.component.component_type() == "connectivity_node" &&
          node.component.local_id() == core::str_cat(node.voltage_level.local_id(), "/", *node.node_number)) {
        continue;  // reproduced exactly
      }
      items.push_back(core::str_cat("`", node.component.to_string(), "`"));
      // The two counts can overlap, since a node may lack a number and have metadata, so they need
      // not add up to the number of items.
      if (!node.node_number) ++unnumbered;
      if (metadata) ++with_metadata;
    }
    if (items.empty()) return;
    note_preservation(notes_, EmitSlot::field_dropped,
         core::str_cat(items.size(), " connectivity node identit(ies) are emitted as XIIDM local node numbers alone, ",
                       unnumbered, " of them under an allocated number and ", with_metadata,
                       " with attached metadata: ", join_capped_list(items)));
  }

  // Reports by transformer rather than by tap changer, so a transformer with two changers can be
  // reported once for each.
  void tap_changers() {
    for (const TapChanger& changer : c_.tap_changers) {
      std::vector<std::string_view> labels;
      if (changer.component) labels.push_back("tap changer identity");
      // An unset neutral position gets this label as well as one that differs: with low position
      // -8, a neutral of 0 or none is labelled and a neutral of -8 is not.
      if (!(changer.neutral_tap_position && *changer.neutral_tap_position == changer.low_tap_position)) {
        labels.push_back("neutral tap position distinct from low tap position");
      }
      if (changer.normal_tap_position != changer.tap_position) {
        labels.push_back("normal tap position distinct from assigned tap position");
      }
      if (changer.voltage_step_increment_percent) labels.push_back("voltage step increment");
      report_unrepresentable_fields(changer.transformer, labels, notes_);
    }
  }

  // Uses the slot for collapsed values, not dropped fields, because the identifiers are still
  // written and lose only what sets them apart from aliases.
  void external_identifiers() {
    std::vector<std::string> items;
    // Goes over the records themselves and not the index, which keeps the list in collection order
    // and counts repeated entries for one component separately.
    for (const ComponentMetadata& metadata : c_.component_metadata) {
      if (!metadata.external_identifiers.empty()) items.push_back(core::str_cat("`", metadata.component.to_string(), "`"));
    }
    if (items.empty()) return;
    note_preservation(notes_, EmitSlot::value_collapsed,
         core::str_cat(items.size(),
                       " component(s) state external identifiers, emitted as XIIDM aliases: XIIDM has no attribute that "
                       "tells an alias from an external identifier: ",
                       join_capped_list(items)));
  }

  // Lists each stated container, including those that nesting can express, because the check does
  // not work out which of them the hierarchy will reproduce.
  void equipment_containers() {
    std::vector<std::string> items;
    for (const ComponentMetadata& metadata : c_.component_metadata) {
      if (!metadata.equipment_container) continue;
      items.push_back(core::str_cat("`", metadata.component.to_string(), "` in `",
                                    metadata.equipment_container->to_string(), "`"));
    }
    if (items.empty()) return;
    note_preservation(notes_, EmitSlot::field_dropped,
         core::str_cat(items.size(),
                       " component(s) state an explicit equipment container, expressed through XIIDM nesting where the "
                       "hierarchy allows it: XIIDM has no container attribute to state the relationship itself: ",
                       join_capped_list(items)));
  }

  // Unlike `join_capped_list`, this names every record, so a refusal or an omission note shows the
  // complete set however long it is. It works for any record type with a `component` identity.
  template <class Records>
  static std::string joined_components(const Records& records) {
    std::string joined;
    for (const auto& record : records) {
      if (!joined.empty()) joined += ", ";
      joined += record.component.to_string();
    }
    return joined;
  }

  // Stops at the first kind that cannot be written, so an error names records of one kind even
  // when several are present. The junction test comes last because it may record a note, which is
  // then not written when a DC kind has already refused.
  CaseResult<void> unrepresentable_kinds() {
    const auto refuse = [](std::string_view label, std::string joined) {
      return CaseError{CaseError::Emit{k_xiidm_emit_label,
                                       core::str_cat("cannot emit ", label,
                                                     " records as XIIDM 1.17 without changing connectivity: ", joined)}};
    };
    if (!c_.dc_busbars.empty()) return refuse("DC busbar", joined_components(c_.dc_busbars));
    if (!c_.dc_series_devices.empty()) return refuse("DC series device", joined_components(c_.dc_series_devices));
    if (const std::string joining = junctions_joining_buses(); !joining.empty()) return refuse("junction", joining);
    return {};
  }

  // The junctions whose terminals lie on more than one bus (leaving them out would split the bus
  // they join); those on one bus or none carry nothing the buses do not, and are left out with one
  // note. A terminal at no bus and no node (a boundary junction whose terminal the boundary set
  // connects to nothing) joins nothing.
  std::string junctions_joining_buses() {
    if (c_.junctions.empty()) return {};
    // Groups the terminals by junction in one pass, so that the loop below does not search the
    // whole terminal list for each junction.
    TextMap<std::vector<const Terminal*>> terminals;
    for (const Terminal& terminal : c_.terminals) {
      if (terminal.equipment.component_type() == "junction") terminals[component_key(terminal.equipment)].push_back(&terminal);
    }
    std::string joined;
    std::vector<std::string> omitted;
    for (const Junction& junction : c_.junctions) {
      const auto found = terminals.find(component_key(junction.component));
      bool joins = false;
      // A junction without terminals joins nothing and falls through to the omitted list.
      if (found != terminals.end()) {
        const Terminal* first = nullptr;
        for (const Terminal* terminal : found->second) {
          // Skipped before `first` is chosen; an unconnected terminal taken as the reference would
          // make every connected one look like a second bus.
          if (!terminal->connectable_bus && !terminal->node) continue;
          if (first == nullptr) {
            first = terminal;
            continue;
          }
          // Comparing with the first connected terminal is enough: if all equal it, they equal one
          // another. Terminals at bus A, nowhere and bus A do not join; bus A and bus B do. Node
          // and bus are both compared, so one bus with two different nodes counts as joining.
          joins = joins || terminal->connectable_bus != first->connectable_bus || terminal->node != first->node;
        }
      }
      if (joins) {
        if (!joined.empty()) joined += ", ";
        joined += junction.component.to_string();
      } else {
        omitted.push_back(core::str_cat("`", junction.component.to_string(), "`"));
      }
    }
    // When some junction does join buses, the returned text leads to a refusal and nothing is
    // written, so a note about the omitted ones is held back.
    if (joined.empty() && !omitted.empty()) {
      note_preservation(notes_, EmitSlot::record_dropped,
           core::str_cat(omitted.size(), " junction(s) whose terminals lie on one bus or on none have no XIIDM 1.17 record "
                                         "and were left out; the bus keeps its connections: ", join_capped_list(omitted)));
    }
    return joined;
  }

  // These two kinds are noted and left out, while DC busbars and series devices are refused in
  // `unrepresentable_kinds`.
  void dc_record_kinds() {
    if (!c_.dc_converter_units.empty()) {
      note_preservation(notes_, EmitSlot::field_dropped,
           core::str_cat("XIIDM 1.17 has no DC converter unit record; omitted ", joined_components(c_.dc_converter_units)));
    }
    if (!c_.dc_topological_nodes.empty()) {
      note_preservation(notes_, EmitSlot::field_dropped,
           core::str_cat("XIIDM 1.17 has no DC topological node record; omitted ",
                         joined_components(c_.dc_topological_nodes)));
    }
  }

  // Puts the labels of one terminal into a single finding: a terminal with a sequence number and a
  // polarity gives `terminal sequence number, terminal polarity`. The role text tells apart the
  // two ends of one owner.
  void dc_terminal_fields(const ComponentId& owner, std::string_view role, const DcTerminal& terminal) {
    std::string labels;
    const auto add = [&](bool stated, std::string_view label) {
      if (!stated) return;
      if (!labels.empty()) labels += ", ";
      labels += label;
    };
    add(terminal.component.has_value(), "terminal identity");
    add(terminal.sequence_number.has_value(), "terminal sequence number");
    add(terminal.dc_topological_node.has_value(), "DC topological node");
    add(terminal.polarity.has_value(), "terminal polarity");
    // A terminal that states none of these members gets no finding.
    if (labels.empty()) return;
    note_preservation(notes_, EmitSlot::field_dropped,
         core::str_cat("`", owner.to_string(), "` ", role, " has no XIIDM 1.17 representation for: ", labels));
  }

  void two_terminals(const ComponentId& owner, const DcTerminal& first, const DcTerminal& second) {
    dc_terminal_fields(owner, "first DC terminal", first);
    dc_terminal_fields(owner, "second DC terminal", second);
  }

  // The labels of the converter members XIIDM 1.17 has no attribute for, in table order.
  static std::vector<std::string_view> converter_labels(const VoltageSourceConverter& v) {
    std::vector<std::string_view> labels;
    const auto add = [&](bool stated, std::string_view label) {
      if (stated) labels.push_back(label);
    };
    // Presence is tested, not the value, so a stated zero is labelled too.
    add(v.dc_converter_unit.has_value(), "DC converter unit");
    add(v.base_apparent_power_mva.has_value(), "base apparent power");
    add(v.minimum_dc_voltage_kv.has_value(), "minimum DC voltage");
    add(v.maximum_dc_voltage_kv.has_value(), "maximum DC voltage");
    add(v.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    add(v.valve_u0_kv.has_value(), "valve threshold voltage");
    add(v.number_of_valves.has_value(), "number of valves");
    add(v.active_power_at_pcc_mw.has_value(), "PCC active power");
    add(v.reactive_power_at_pcc_mvar.has_value(), "PCC reactive power");
    add(v.droop.has_value(), "scalar droop");
    add(v.droop_compensation.has_value(), "droop compensation");
    add(v.q_share.has_value(), "reactive power sharing factor");
    add(v.maximum_modulation_index.has_value(), "maximum modulation index");
    add(v.maximum_valve_current_a.has_value(), "maximum valve current");
    add(v.pole_loss_active_power_mw.has_value(), "pole loss active power");
    add(v.dc_current_a.has_value(), "solved DC current");
    add(v.ac_voltage_kv.has_value(), "solved AC voltage");
    add(v.dc_voltage_kv.has_value(), "solved DC voltage");
    add(v.delta_degrees.has_value(), "solved converter angle");
    add(v.uf_kv.has_value(), "solved filter voltage");
    add(v.uv_kv.has_value(), "solved valve voltage");
    return labels;
  }

  // Chosen by overload from the converter's type, so `dc_values` calls both kinds in the same way.
  // A member that both kinds have needs its line in each list.
  static std::vector<std::string_view> converter_labels(const LineCommutatedConverter& l) {
    std::vector<std::string_view> labels;
    const auto add = [&](bool stated, std::string_view label) {
      if (stated) labels.push_back(label);
    };
    add(l.dc_converter_unit.has_value(), "DC converter unit");
    add(l.base_apparent_power_mva.has_value(), "base apparent power");
    add(l.minimum_dc_voltage_kv.has_value(), "minimum DC voltage");
    add(l.maximum_dc_voltage_kv.has_value(), "maximum DC voltage");
    add(l.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    add(l.valve_u0_kv.has_value(), "valve threshold voltage");
    add(l.number_of_valves.has_value(), "number of valves");
    add(l.active_power_at_pcc_mw.has_value(), "PCC active power");
    add(l.reactive_power_at_pcc_mvar.has_value(), "PCC reactive power");
    add(l.operating_mode.has_value(), "operating mode");
    add(l.rated_dc_current_a.has_value(), "rated DC current");
    add(l.minimum_alpha_degrees.has_value(), "minimum alpha");
    add(l.maximum_alpha_degrees.has_value(), "maximum alpha");
    add(l.minimum_gamma_degrees.has_value(), "minimum gamma");
    add(l.maximum_gamma_degrees.has_value(), "maximum gamma");
    add(l.target_alpha_degrees.has_value(), "target alpha");
    add(l.target_gamma_degrees.has_value(), "target gamma");
    add(l.target_dc_current_a.has_value(), "target DC current");
    add(l.pole_loss_active_power_mw.has_value(), "pole loss active power");
    add(l.dc_current_a.has_value(), "solved DC current");
    add(l.ac_voltage_kv.has_value(), "solved AC voltage");
    add(l.dc_voltage_kv.has_value(), "solved DC voltage");
    add(l.alpha_degrees.has_value(), "solved alpha");
    add(l.gamma_degrees.has_value(), "solved gamma");
    return labels;
  }

  // Checks the DC records kind by kind, after `unrepresentable_kinds` has let the network through.
  // Members of a record and members of its terminals are reported separately, so one line can lead
  // to a finding for itself and one for each of its two ends.
  void dc_values() {
    for (const DcNode& node : c_.dc_nodes) {
      std::vector<std::string_view> labels;
      if (node.dc_converter_unit) labels.push_back("DC converter unit");
      if (node.dc_topological_node) labels.push_back("DC topological node");
      report_unrepresentable_fields(node.component, labels, notes_);
    }
    for (const DcGround& ground : c_.dc_grounds) {
      std::vector<std::string_view> labels;
      if (ground.equipment_container) labels.push_back("equipment container");
      if (ground.rated_dc_voltage_kv) labels.push_back("rated DC voltage");
      if (ground.inductance_h) labels.push_back("inductance");
      report_unrepresentable_fields(ground.component, labels, notes_);
      // A ground has a single DC terminal, hence the direct call with a role that has no first or
      // second in it.
      dc_terminal_fields(ground.component, "DC terminal", ground.dc_terminal);
    }
    for (const DcLine& line : c_.dc_lines) {
      std::vector<std::string_view> labels;
      if (line.equipment_container) labels.push_back("equipment container");
      if (line.rated_dc_voltage_kv) labels.push_back("rated DC voltage");
      if (line.inductance_h) labels.push_back("inductance");
      if (line.capacitance_f) labels.push_back("capacitance");
      if (line.length_km) labels.push_back("length");
      report_unrepresentable_fields(line.component, labels, notes_);
      two_terminals(line.component, line.dc_terminal1, line.dc_terminal2);
    }
    for (const DcSwitch& dc_switch : c_.dc_switches) {
      std::vector<std::string_view> labels;
      if (dc_switch.equipment_container) labels.push_back("equipment container");
      if (dc_switch.rated_dc_voltage_kv) labels.push_back("rated DC voltage");
      report_unrepresentable_fields(dc_switch.component, labels, notes_);
      two_terminals(dc_switch.component, dc_switch.dc_terminal1, dc_switch.dc_terminal2);
    }
    for (const VoltageSourceConverter& converter : c_.voltage_source_converters) {
      report_unrepresentable_fields(converter.component, converter_labels(converter), notes_);
      two_terminals(converter.component, converter.dc_terminal1, converter.dc_terminal2);
    }
    for (const LineCommutatedConverter& converter : c_.line_commutated_converters) {
      report_unrepresentable_fields(converter.component, converter_labels(converter), notes_);
      two_terminals(converter.component, converter.dc_terminal1, converter.dc_terminal2);
    }
  }

  const DetailedConnectivity& c_;
  FindingCollector& notes_;
  // Keyed by `component_key`, so components of different types that share a local id stay apart.
  // The pointers are not owned.
  TextMap<const ComponentMetadata*> metadata_;
};

}  // namespace

std::string join_capped_list(const std::vector<std::string>& items) {
  std::string joined;
  // Ten items give the first eight and `, ...`; exactly eight give the full list without the dots.
  // An empty list gives empty text.
  for (std::size_t i = 0; i < items.size() && i < k_listed_items; ++i) {
    if (i > 0) joined += ", ";
    joined += items[i];
  }
  if (items.size() > k_listed_items) joined += ", ...";
  return joined;
}

// An ok result does not mean that nothing is lost: the losses are in `notes`, and an error stands
// for records that cannot be left out without changing the network.
CaseResult<void> check_xiidm_connectivity(const DetailedConnectivity& connectivity, FindingCollector& notes) {
  return ConnectivityCheck{connectivity, notes}.run();
}

}  // namespace kelvane::tx
