// The element emitters of the XIIDM writer.
#include "tx/format/xiidm/emit_content.h"

#include <cstring>
#include <string>
#include <string_view>

#include "tx/format/xiidm/emit_elements.h"
#include "tx/network/reference_mark.h"

namespace kelvane::tx {


// Writes network elements as XIIDM text and turns what that text cannot carry into notes. Control
// enters through XiidmContentWriter: write_content hands its filter to an Emitter, whose content()
// runs the section emitters in a fixed order, and the extension methods append their blocks to the
// same state. The filter decides by component identity what belongs to the network element being
// written. Small helpers build a start tag as a string, and end_start_tag moves it to the output.
// Tallies grow in the shared writer during emission, so append_drop_notes has to run after the
// content whose losses it reports.
bool XiidmElementFilter::accepts(const ComponentId& id) const {
  if (members == nullptr) return true;
  // One member set serves both directions. With members {A} and inside true, A passes and B does
  // not; with inside false, B passes and A does not.
  return members->contains(component_key(id)) == inside;
}

bool component_id_matches(const XiidmElementFilter& filter, std::string_view type, const std::optional<std::string>& local) {
  const OptionalComponentId id = xiidm_emit::identity_of(type, local);
  return id && filter.accepts(*id);
}

namespace {

// One lazy step of a container selection: records with a uid forming an identity the filter
// accepts and that `excluded` does not hold.
template <class Record, class Excluded>
const Record* next_in_container(const XiidmElementFilter& filter, std::string_view type,
                                std::span<const Record* const>& remaining, std::size_t* refused, Excluded excluded) {
  // Each entry leaves the span before it is tested, so a caller can pass the same span again and
  // the search resumes just after the record returned last.
  while (!remaining.empty()) {
    const Record* record = remaining.front();
    remaining = remaining.subspan(1);
    // A record without a uid is passed over uncounted; `refused` grows just for a uid that is
    // present but forms no identity.
    if (!record->uid) continue;
    const OptionalComponentId id = xiidm_emit::identity_of(type, record->uid);
    if (!id) {
      if (refused != nullptr) ++*refused;
      continue;
    }
    if (filter.accepts(*id) && !excluded(*id)) return record;
  }
  return nullptr;
}

}  // namespace

const Load* next_container_load(const XiidmElementFilter& filter, const XiidmEmissionIndex& index,
                                std::span<const Load* const>& remaining, std::size_t* refused) {
  return next_in_container(filter, "load", remaining, refused,
                           [&](const ComponentId& id) { return index.boundary_line_load(id); });
}

const Generator* next_container_generator(const XiidmElementFilter& filter, const XiidmEmissionIndex& index,
                                          std::span<const Generator* const>& remaining, std::size_t* refused) {
  return next_in_container(filter, "generator", remaining, refused,
                           [&](const ComponentId& id) { return index.boundary_line_generator(id); });
}

}  // namespace kelvane::tx

namespace kelvane::tx::xiidm_emit {

void Emitter::content() {
  // The order of these calls is the order of the text in the document.
  dc_detail_network();
  substations();
  lines();
  tie_lines();
  uncontained_three_winding_transformers();
  hvdc_lines();
  areas();
  unplaced_converters();
  // Has to stay last: the count and the first sample it reports are still growing while the
  // emitters above write regulating references.
  report_substituted_references();
}

// Writes no element. It tallies the accepted converters of both kinds that have no terminal 1,
// under one shared key, so append_drop_notes gives them a single note.
void Emitter::unplaced_converters() {
  const DetailedConnectivity& hierarchy = index_.hierarchy();
  const auto count = [&](const auto& converters) {
    for (const auto& converter : converters) {
      if (filter_.accepts(converter.component) && index_.terminal_of(converter.component, 1) == nullptr) {
        ++w_.records_dropped["DC converter without an AC terminal"];
      }
    }
  };
  count(hierarchy.voltage_source_converters);
  count(hierarchy.line_commutated_converters);
}

namespace {

// An attribute name with a terminal's number after it ("p1", "connectableBus2"), kept inline.
class NumberedName {
 public:
  // The copy into the buffer is unchecked: base plus suffix must fit in 24 characters. The longest
  // names used here, such as "connectableBus2", take 15. A '\0' suffix adds nothing, leaving the
  // plain name.
  NumberedName(std::string_view base, char suffix) : size_(base.size()) {
    std::memcpy(data_, base.data(), base.size());
    if (suffix != '\0') data_[size_++] = suffix;
  }
  // The view points into this object, so it is valid while the object lives. Used as a temporary
  // inside a call it lasts until the end of that full expression; the view must not be stored
  // beyond that.
  operator std::string_view() const noexcept { return {data_, size_}; }

 private:
  char data_[24];
  std::size_t size_;
};

}  // namespace

std::string Emitter::connection(const ComponentId& equipment, std::uint8_t number, bool numbered, bool level_id) {
  std::string text;
  append_connection(text, equipment, number, numbered, level_id);
  return text;
}

// Appends the attributes that tie one terminal to the topology: either a node, or a bus with its
// connectable bus, then the voltage level if asked for, then the flows. Equipment without that
// terminal leaves the tag unchanged.
void Emitter::append_connection(std::string& tag, const ComponentId& equipment, std::uint8_t number, bool numbered,
                                bool level_id, bool open) {
  const Terminal* terminal = index_.terminal_of(equipment, number);
  if (terminal == nullptr) return;
  // Terminal 2 of a numbered element gives '2', hence "bus2" and "p2". The modulo keeps the suffix
  // to one digit.
  const char suffix = numbered ? static_cast<char>('0' + number % 10) : '\0';
  // Flows are collected apart because they are appended last, after the topology attributes,
  // although they are formatted first.
  std::string flows;
  if (terminal->active_power_mw) put_optional_number(flows, NumberedName("p", suffix), *terminal->active_power_mw, state_);
  if (terminal->reactive_power_mvar) {
    put_optional_number(flows, NumberedName("q", suffix), *terminal->reactive_power_mvar, state_);
  }
  std::optional<std::int64_t> node;
  if (terminal->node) node = index_.terminal_node_number(*terminal);
  // A node number excludes both bus attributes. A terminal whose node gets no number from the
  // index falls through to the bus branch.
  if (node) {
    tag += ' ';
    tag += std::string_view(NumberedName("node", suffix));
    tag += "=\"";
    tag += std::to_string(*node);
    tag += '"';
  } else {
    // A bus is named just for a terminal that is connected and not forced open. Connected at B1
    // with no connectable bus, it writes both bus and connectableBus as B1; disconnected with
    // connectable bus B1, it writes connectableBus alone; disconnected with neither, it writes no
    // bus attribute.
    const ComponentId* at = terminal->connected && !open && terminal->bus ? &*terminal->bus : nullptr;
    const ComponentId* connectable = terminal->connectable_bus ? &*terminal->connectable_bus : at;
    if (at != nullptr) put_text(tag, NumberedName("bus", suffix), index_.written_id(*at), state_);
    if (connectable != nullptr) {
      put_text(tag, NumberedName("connectableBus", suffix), index_.written_id(*connectable), state_);
    }
  }
  if (numbered && level_id) {
    put_text(tag, NumberedName("voltageLevelId", suffix), terminal->voltage_level.local_id(), state_);
  }
  tag += flows;
}

// Out of service is expressed through an open terminal, so a loss is tallied just when no terminal
// shows it. With two sides, the first connected and the second not, the loop returns at side 2 and
// nothing is counted.
void Emitter::note_service(const ComponentId& id, bool in_service, std::uint8_t sides) {
  if (in_service) return;
  bool any_written = false;
  for (std::uint8_t side = 1; side <= sides; ++side) {
    const Terminal* terminal = index_.terminal_of(id, side);
    if (terminal == nullptr) continue;
    any_written = true;
    if (!terminal->connected) return;
  }
  if (any_written || sides > 0) ++w_.fields_dropped["out-of-service state of elements whose terminals are connected"];
}

// The omission test comes first and so wins over `required`: a field the index marks as omitted is
// left out even where the caller calls it required.
void Emitter::put_unless_omitted(std::string& tag, const ComponentId& id, OmittedFieldKind kind, std::string_view name,
                                 double value, bool required) {
  if (index_.is_field_omitted(id, kind)) return;
  if (required) {
    put_required_number(tag, name, value, id.local_id(), state_);
  } else {
    put_optional_number(tag, name, value, state_);
  }
}

void Emitter::terminal_reference(std::string_view name, const TerminalReference& reference, int blanks) {
  indent(out_, blanks);
  out_ += "<iidm:";
  out_ += name;
  put_text(out_, "id", index_.written_id(reference.equipment), state_);
  // Side one is implied by leaving the attribute out; 2 and 3 are spelled as words, and another
  // number is written as digits.
  switch (reference.terminal) {
    case 1: break;
    case 2: out_ += " side=\"TWO\""; break;
    case 3: out_ += " side=\"THREE\""; break;
    default: out_ += core::str_cat(" side=\"", static_cast<int>(reference.terminal), "\"");
  }
  out_ += "/>\n";
}

// Decides whether a reference can be written as it stands. The kind must be one that is referred
// to by terminal, with a busbar section counting just when it was written, and the filter must
// accept the equipment. Calculation elements of tie lines and boundary lines are refused because
// they are not written as elements of their own; next_container_load and next_container_generator
// skip the boundary ones on the same index tests.
bool Emitter::reference_held(const TerminalReference& reference) const {
  const ComponentId& equipment = reference.equipment;
  const std::string_view kind = equipment.component_type();
  const bool terminal_kind = kind != "junction" && kind != "switch" && !kind.starts_with("dc_") &&
                             (kind != "busbar_section" || index_.busbar_section_written(equipment));
  return terminal_kind && filter_.accepts(equipment) && index_.terminal_of(equipment, reference.terminal) != nullptr &&
         !index_.tie_line_calculation_branch(equipment) && !index_.boundary_line_load(equipment) &&
         !index_.boundary_line_generator(equipment);
}

// Writes the reference if the document holds its target, and otherwise puts the regulating
// element's own terminal in its place, so the output does not point at an id that is absent.
void Emitter::regulating_reference(std::string_view name, const TerminalReference& reference,
                                   const TerminalReference& local, int blanks) {
  const ComponentId& equipment = reference.equipment;
  if (reference_held(reference)) {
    terminal_reference(name, reference, blanks);
    return;
  }
  // The post-increment compares the old count, so the sample text is built for the first
  // substitution and later ones merely raise the count.
  if (substituted_references_++ == 0) {
    first_substituted_reference_ = core::str_cat("`", local.equipment.local_id(), "` names `", equipment.local_id(),
                                                 "` terminal ", static_cast<int>(reference.terminal));
  }
  terminal_reference(name, local, blanks);
}

void Emitter::report_substituted_references() {
  if (substituted_references_ == 0) return;
  record_finding(state_.notes, xiidm_entry(EmitSlot::value_substituted),
                 core::str_cat(substituted_references_,
                               " regulating terminal(s) name an element the document does not hold (first ",
                               first_substituted_reference_, "); each was written as the element's own terminal"));
}

// Terminates the tag and moves it to the output, so the string is finished afterwards. True means
// the element was left open and needs a matching close() once its children are written. Aliases
// and properties go out here, ahead of the caller's own children.
bool Emitter::end_start_tag(std::string& tag, const ComponentMetadata* metadata, bool own_children) {
  const bool open = own_children || has_child_lines(metadata);
  tag += open ? ">\n" : "/>\n";
  out_ += tag;
  if (open) write_aliases_and_properties(metadata, 6, state_);
  return open;
}

void Emitter::close(int blanks, std::string_view name) {
  indent(out_, blanks);
  out_ += "</iidm:";
  out_ += name;
  out_ += ">\n";
}

}  // namespace kelvane::tx::xiidm_emit

namespace kelvane::tx {

void XiidmContentWriter::write_content(const XiidmElementFilter& filter) { xiidm_emit::Emitter{*this, filter}.content(); }

// Checks each accepted control before writing its block and stops at the first failure. Blocks
// written before it stay in the output, and a failing generator also keeps the storage units from
// being reached.
void XiidmContentWriter::write_active_power_control_extensions(const XiidmElementFilter& filter, int blanks) {
  const BalancedNetworkTables& network = index.network();
  const auto check = [&](std::string_view id, const ActivePowerControl& control, double low, double high) -> bool {
    const auto fail = [&](std::string message) {
      // An earlier refusal is kept, so the state reports the first problem met.
      if (!state.refusal) state.refusal = CaseError{CaseError::Emit{k_xiidm_emit_label, std::move(message)}};
      return false;
    };
    const std::pair<std::string_view, const std::optional<double>*> values[] = {
        {"droop", &control.droop_percent},
        {"participationFactor", &control.participation_factor},
        {"minTargetP", &control.minimum_target_active_power_mw},
        {"maxTargetP", &control.maximum_target_active_power_mw}};
    // Finiteness has to be tested before the range checks: comparisons with NaN are false, so a
    // NaN target would otherwise pass both `outside` and the min/max comparison.
    for (const auto& [name, value] : values) {
      if (*value && !std::isfinite(**value)) {
        return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: `", name, "` is not finite"));
      }
    }
    if (control.participation_factor && *control.participation_factor < 0) {
      return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: participationFactor is negative"));
    }
    // Both limits are inclusive: with limits 0 and 100, a target of 100 passes and 120 is refused.
    const auto outside = [&](double v) { return v < low || v > high; };
    for (const auto& [name, value] : {std::pair{std::string_view{"minTargetP"}, &control.minimum_target_active_power_mw},
                                      std::pair{std::string_view{"maxTargetP"}, &control.maximum_target_active_power_mw}}) {
      if (*value && outside(**value)) {
        return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: `", name,
                                  "` is outside equipment minP/maxP [", message_number(low), ", ", message_number(high), "]"));
      }
    }
    // Equal targets are accepted; a minimum of 60 against a maximum of 50 is refused even if both
    // lie inside the equipment limits.
    if (control.minimum_target_active_power_mw && control.maximum_target_active_power_mw &&
        *control.minimum_target_active_power_mw > *control.maximum_target_active_power_mw) {
      return fail(core::str_cat("cannot emit activePowerControl on `", id, "`: minTargetP is greater than maxTargetP"));
    }
    return true;
  };
  const auto block = [&](std::string_view id, const ActivePowerControl& control) {
    indent(state.out, blanks);
    state.out += "<iidm:extension";
    put_text(state.out, "id", id, state);
    state.out += ">\n";
    indent(state.out, blanks + 2);
    std::string tag = begin_tag("<apc:activePowerControl participate=\"", control.participate ? "true" : "false", "\"");
    if (control.droop_percent) put_optional_number(tag, "droop", *control.droop_percent, state);
    if (control.participation_factor) put_optional_number(tag, "participationFactor", *control.participation_factor, state);
    if (control.maximum_target_active_power_mw) {
      put_optional_number(tag, "maxTargetP", *control.maximum_target_active_power_mw, state);
    }
    if (control.minimum_target_active_power_mw) {
      put_optional_number(tag, "minTargetP", *control.minimum_target_active_power_mw, state);
    }
    state.out += tag + "/>\n";
    indent(state.out, blanks);
    state.out += "</iidm:extension>\n";
  };
  for (const Generator& generator : network.generators) {
    if (!generator.active_power_control) continue;
    const OptionalComponentId id = xiidm_emit::identity_of("generator", generator.uid);
    // The filter is applied before the check, so a bad control on an element outside the network
    // being written causes no refusal in this call.
    if (!id || !filter.accepts(*id)) continue;
    if (!check(id->local_id(), *generator.active_power_control, generator.pmin, generator.pmax)) return;
    block(id->local_id(), *generator.active_power_control);
  }
  for (const Storage& unit : network.storage) {
    if (!unit.active_power_control) continue;
    const OptionalComponentId id = xiidm_emit::identity_of("storage", unit.uid);
    if (!id || !filter.accepts(*id)) continue;
    // Charging counts as negative power, so a charge rating of 50 and a discharge rating of 80
    // allow targets from -50 to 80.
    if (!check(id->local_id(), *unit.active_power_control, -unit.charge_rating, unit.discharge_rating)) return;
    block(id->local_id(), *unit.active_power_control);
  }
}

void XiidmContentWriter::write_slack_terminal_extension(const OptionalComponentId& slack,
                                                        const XiidmElementFilter& filter, int blanks) {
  if (!slack || !filter.accepts(*slack)) return;
  const Terminal* terminal = index.terminal_of(*slack, 1);
  if (terminal == nullptr) return;
  indent(state.out, blanks);
  state.out += "<iidm:extension";
  // The extension is attached to the voltage level of the slack element's terminal 1; the element
  // itself is named by the inner tag.
  put_text(state.out, "id", terminal->voltage_level.local_id(), state);
  state.out += ">\n";
  indent(state.out, blanks + 2);
  state.out += "<slt:slackTerminal";
  put_text(state.out, "id", index.written_id(*slack), state);
  state.out += "/>\n";
  indent(state.out, blanks);
  state.out += "</iidm:extension>\n";
}

// Every call is counted but just the first five ids are kept, which bounds the note's length.
// Seven dropped switches give five ids followed by ", ...".
void XiidmContentWriter::drop_self_switch(std::string_view id) {
  if (self_switch_samples.size() < 5) self_switch_samples.emplace_back(id);
  ++self_switches;
}

void XiidmContentWriter::append_drop_notes() {
  if (self_switches > 0) {
    std::string samples;
    for (const std::string& id : self_switch_samples) samples += core::str_cat(samples.empty() ? "`" : ", `", id, "`");
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat(self_switches, " switch(es) with one bus or node at both ends not written: IIDM "
                                 "holds no such switch, and it joins nothing: ",
                                 samples, self_switches > self_switch_samples.size() ? ", ..." : ""));
  }
  // The tallies are ordered maps, so notes come out sorted by key, independent of the order in
  // which losses were met.
  for (const auto& [kind, count] : records_dropped) {
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat(count, " ", kind, " record(s) not written: XIIDM 1.17 XML output has no element for them"));
  }
  for (const auto& [field, count] : fields_dropped) {
    std::string samples;
    // A tally may have no samples: note_service raises fields_dropped directly, without
    // drop_field. Its note then carries no parenthesised list.
    if (const auto found = field_samples.find(field); found != field_samples.end()) {
      for (const std::string& id : found->second) samples += core::str_cat(samples.empty() ? "" : ", ", "`", id, "`");
      // The ellipsis appears when more elements were counted than named: a count of 5 with three
      // samples gives the three ids and then ", ...".
      samples = core::str_cat(" (", samples, count > found->second.size() ? ", ..." : "", ")");
    }
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat(field, " dropped for ", count, " element(s)", samples,
                                 ": XIIDM 1.17 XML has no field for it"));
  }
  if (calculated_buses_joined > 0) {
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::value_collapsed),
                   core::str_cat(calculated_buses_joined,
                                 " calculated bus(es) of node-breaker voltage levels are joined to another by closed "
                                 "switches or internal connections; each was written into that bus, as IIDM's bus "
                                 "view joins them"));
  }
  if (calculated_buses_split > 0) {
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::value_substituted),
                   core::str_cat(calculated_buses_split,
                                 " calculated bus(es) of node-breaker voltage levels list nodes that no closed switch "
                                 "or internal connection joins; of the groups of joined nodes each lists, those "
                                 "holding a busbar section (else the first) were written as buses with its voltage, "
                                 "and the others left for IIDM's bus view to form from the switch positions"));
  }
  // The count of records that held nothing but such nodes is reported inside this note, so it is
  // seen just when unheld_bus_nodes is above zero.
  if (unheld_bus_nodes > 0) {
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat(unheld_bus_nodes, " node(s) of calculated buses of node-breaker voltage levels (first `",
                                 first_unheld_bus_node, "`) are used by no terminal, switch or internal connection "
                                 "of their level, which IIDM then holds no node for; they were left out of the bus "
                                 "records, and ", unheld_calculated_buses,
                                 " record(s) holding only such nodes (no bus of the written level) were not written"));
  }
  for (const auto& [value, count] : values_defaulted) {
    record_finding(state.notes, xiidm_emit::xiidm_entry(EmitSlot::value_defaulted),
                   core::str_cat(value, " for ", count, " element(s): XIIDM requires it and the network states none"));
  }
}

// Both maps use the same field text as key, which is how append_drop_notes finds the samples for a
// count. Looking up by view first means a std::string key is built just when the field is new.
void XiidmContentWriter::drop_field(std::string_view field, std::string_view id) {
  constexpr std::size_t k_samples = 3;
  auto found = fields_dropped.find(field);
  if (found == fields_dropped.end()) found = fields_dropped.emplace(std::string(field), 0).first;
  ++found->second;
  auto samples = field_samples.find(field);
  if (samples == field_samples.end()) samples = field_samples.emplace(std::string(field), std::vector<std::string>{}).first;
  if (samples->second.size() < k_samples) samples->second.emplace_back(id);
}

// Finds the reference bus, then scans its elements once, keeping two candidates: the first one
// with a valid identity, and the first of those in service.
OptionalComponentId slack_terminal_component(const BalancedNetworkTables& network) {
  // A reference a reader chose for an island its source gave none is stated by no slack terminal:
  // the first reference the source stated is.
  const Bus* reference = nullptr;
  for (const Bus& bus : network.buses) {
    if (bus.kind == BusKind::ref && !is_defaulted_reference(bus)) {
      reference = &bus;
      break;
    }
  }
  if (reference == nullptr) return std::nullopt;
  OptionalComponentId first;
  OptionalComponentId chosen;
  const auto scan = [&](const auto& records, std::string_view type) {
    for (const auto& record : records) {
      // Once an in-service element is chosen, this test also turns the remaining scans into plain
      // passes, so a later type cannot replace it.
      if (chosen || record.bus != reference->id || !record.uid) continue;
      auto id = core::new_component_id(std::string(type), *record.uid);
      if (!id.ok()) continue;
      // The fallback must be copied before the next line, which moves the identity out of `id`.
      if (!first) first = id.value();
      if (record.in_service) chosen = std::move(id).value();
    }
  };
  // The order of the scans ranks the types among elements of equal service state.
  scan(network.generators, "generator");
  scan(network.storage, "storage");
  scan(network.loads, "load");
  scan(network.shunts, "shunt");
  // Service outranks type: an out-of-service generator G and an in-service load L at the bus give
  // L. If both are out of service, G is returned, and with no usable element the result is empty.
  return chosen ? chosen : first;
}

}  // namespace kelvane::tx
