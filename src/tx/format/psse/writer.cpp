/*
 * Turns a balanced network into PSS/E .raw text, checks that its bus numbers survive the format,
 * and reads the revision out of an existing text. `write_psse_raw` first applies the changes the
 * format forces, on a copy taken only when one is needed, then builds one `WriterState` and hands
 * it to the section writers in file order. That state gathers the output, the findings, the counts
 * of altered texts and the identities given to components. Its field methods add values to the
 * current line and `end_line` closes the record, so a writer must close its last record before the
 * next section line goes out. Text, findings and identities are moved out of the state at the end.
 */
#include "tx/format/psse/writer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/text.h"
#include "tx/format/psse/writer_internal.h"
#include "tx/network/reference_dispatch.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {
namespace psse_detail {

// ---- Extras ----

std::optional<std::int64_t> extra_integer(const Extras& extras, std::string_view key) {
  // Only numbers held as integers count: a value held as a float gives nothing, even 2.0, and so
  // does an unsigned one above the signed 64-bit maximum, which the cast could not keep.
  const auto value = extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  const auto number = value->as_number();
  if (number.kind == core::json::NumberKind::i64) return number.i64;
  if (number.kind == core::json::NumberKind::u64 && number.u64 <= 9223372036854775807ull) {
    return static_cast<std::int64_t>(number.u64);
  }
  return std::nullopt;
}

// Accepts only the unsigned kind, so a number held as i64 gives nothing whatever its sign. The
// bound is the signed maximum, as in `extra_integer`.
std::optional<std::uint64_t> extra_unsigned(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  const auto number = value->as_number();
  if (number.kind == core::json::NumberKind::u64 && number.u64 <= 9223372036854775807ull) return number.u64;
  return std::nullopt;
}

// Takes a number of either integer or float kind. An infinity or NaN counts as not stated, so the
// caller's default applies instead.
std::optional<double> extra_number(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->as_number().as_double();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string_view> extra_text(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Both flags are overwritten, not accumulated: a caller that checks several texts must count the
// changes after each call. Empty `delimiters` are used for the title, where quotes and slashes may
// stay.
std::string check_text_field_chars(std::string_view text, std::string_view delimiters, bool& changed,
                                   bool& controls) {
  PsseCleanText cleaned = clean_psse_field_text(text, delimiters);
  changed = cleaned.delimiters;
  controls = cleaned.controls;
  return std::move(cleaned.text);
}

// With no extras at all the defaults of `PsseOwners` stand. Otherwise each key falls back on its
// own, to owner 1 for the first, 0 for the other three and fraction 1.0. A value of the wrong kind
// counts as absent: a `psse_o2` of 2.5 gives 0.
PsseOwners read_psse_owners(const Extras& extras) {
  PsseOwners owners;
  if (extras.empty()) return owners;
  owners.o1 = extra_integer(extras, "psse_o1").value_or(1);
  owners.f1 = extra_number(extras, "psse_f1").value_or(1.0);
  owners.o2 = extra_integer(extras, "psse_o2").value_or(0);
  owners.f2 = extra_number(extras, "psse_f2").value_or(1.0);
  owners.o3 = extra_integer(extras, "psse_o3").value_or(0);
  owners.f3 = extra_number(extras, "psse_f3").value_or(1.0);
  owners.o4 = extra_integer(extras, "psse_o4").value_or(0);
  owners.f4 = extra_number(extras, "psse_f4").value_or(1.0);
  return owners;
}

// ---- State ----

WriterState::WriterState(const BalancedNetwork& network_in, std::uint32_t revision_in, bool standalone_in)
    : network(network_in), tables(*network_in), revision(revision_in), standalone(standalone_in) {
  // The maps built below are keyed by views of strings inside this parsed connectivity and map to
  // positions in its lists. It must therefore be in its final place before they are filled, and
  // its lists must not change afterwards.
  if (tables.detailed_connectivity) {
    connectivity_.emplace();
    connectivity_->connectivity = parse_psse_connectivity(tables.detailed_connectivity->get());
    const PsseConnectivity& held = connectivity_->connectivity;
    // `try_emplace` keeps the first entry when a type and id repeat, here and in the two loops
    // below, so a later duplicate is not found by lookup.
    for (std::size_t i = 0; i < held.component_metadata.size(); ++i) {
      const PsseComponent& component = held.component_metadata[i].component;
      connectivity_->metadata.try_emplace(std::pair<std::string_view, std::string_view>{component.type,
                                                                                         component.local_id},
                                          i);
    }
    // One piece of equipment can have several terminals, so the terminal number is part of the
    // key.
    for (std::size_t i = 0; i < held.terminals.size(); ++i) {
      const PsseTerminalRecord& terminal = held.terminals[i];
      connectivity_->terminals.try_emplace(
          std::tuple<std::string_view, std::string_view, std::uint8_t>{terminal.equipment.type,
                                                                       terminal.equipment.local_id, terminal.terminal},
          i);
    }
    for (std::size_t i = 0; i < held.connectivity_nodes.size(); ++i) {
      const PsseComponent& component = held.connectivity_nodes[i].component;
      connectivity_->nodes.try_emplace(std::pair<std::string_view, std::string_view>{component.type,
                                                                                      component.local_id},
                                       i);
    }
  }
}

void WriterState::note(const core::DiagnosticInfo& entry, std::string message) {
  findings.push_back(core::new_diagnostic(entry, std::move(message)));
}

// Appends without a separator and without touching the line state. The format has no way to state
// NaN or infinity: NaN becomes 0.0 and an infinity 1e10 with its sign, and `non_finite` stays set
// from then on to record that a value was replaced.
void WriterState::append_number(std::string& to, double value) {
  if (std::isnan(value)) {
    non_finite = true;
    to += "0.0";
    return;
  }
  if (std::isinf(value)) {
    non_finite = true;
    to += value < 0 ? "-10000000000.0" : "10000000000.0";
    return;
  }
  // Whole numbers (most fields) print as their digits and ".0", as the shortest form does.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    // Below 1e15 the value has at most 15 digits, so the cast is exact and the buffer is ample.
    // 138 gives "138.0".
    char digits[24];
    char* end = digits;
    // The sign is written apart from the digits because an integer has no negative zero: -0.0
    // gives "-0.0", not "0.0".
    if (std::signbit(value)) *end++ = '-';
    end = std::to_chars(end, digits + sizeof digits, static_cast<std::int64_t>(std::fabs(value))).ptr;
    to.append(digits, end);
    to += ".0";
    return;
  }
  // Fractions and magnitudes from 1e15 come here.
  char buffer[core::json::k_float_text_capacity];
  const std::size_t length = core::json::format_float(value, core::json::FloatStyle::message, buffer);
  to.append(buffer, length);
}

// For a number inside a larger text, such as "TOLN=...", where a separator would be wrong. It
// shares the replacement of non-finite values and sets the same flag.
std::string WriterState::number_text(double value) {
  std::string text;
  append_number(text, value);
  return text;
}

// The first field of a line gets no comma and each later one gets ", " before it. `line_open_`
// tells them apart, and `end_line` and `line` reset it.
void WriterState::separator() {
  if (line_open_) {
    out += ", ";
  } else {
    line_open_ = true;
  }
}

void WriterState::number(double value) {
  separator();
  append_number(out, value);
}

void WriterState::integer(std::int64_t value) {
  separator();
  // The longest 64-bit values, signed or unsigned, take 20 characters, so `to_chars` cannot run
  // out of room here or in `unsigned_integer`.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void WriterState::unsigned_integer(std::uint64_t value) {
  separator();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Counts texts, not characters: a name with three slashes adds one. A text with both delimiters
// and control characters adds one to each kind of count. `counted` chooses whether a delimiter
// change goes to the quoted or the free-text count.
std::string WriterState::clean(std::string_view text, bool counted) {
  bool changed = false;
  bool controls = false;
  std::string cleaned = check_text_field_chars(text, "'/", changed, controls);
  if (controls) ++control_changes;
  if (changed) {
    if (counted) {
      ++quoted_changes;
    } else {
      ++free_text_changes;
    }
  }
  return cleaned;
}

// Expects text that has already been through cleaning, since a single quote inside it would close
// the field early.
void WriterState::quoted_clean(std::string_view text, std::size_t width) {
  separator();
  out += '\'';
  out += text;
  std::size_t characters = 0;
  for (char c : text) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so the width is in characters: "Zürich" has
    // 7 bytes but 6 characters and gets 6 spaces at width 12. Text longer than the width is not
    // cut.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  for (; characters < width; ++characters) out += ' ';
  out += '\'';
}

void WriterState::quoted(std::string_view text, std::size_t width) { quoted_clean(clean(text), width); }

// The text goes out as given, neither quoted nor cleaned, so the caller answers for any comma,
// quote, slash or line break in it.
void WriterState::raw(std::string_view text) {
  separator();
  out += text;
}

void WriterState::end_line() {
  out += '\n';
  line_open_ = false;
}

// Writes a whole line without a separator. It does not finish a record still open: the text would
// run on from that record's last field, so call `end_line` first.
void WriterState::line(std::string_view text) {
  out += text;
  out += '\n';
  line_open_ = false;
}

// Books what the assignment did to an identifier, then hands its text on. `replaced` may be set
// only when there was a requested text, because the example below reads it.
std::string WriterState::take_identifier(PsseIdentifier identifier, std::optional<std::string_view> requested,
                                         std::string_view element, std::string_view buses) {
  if (identifier.delimiters) ++quoted_changes;
  if (identifier.controls) ++control_changes;
  if (identifier.replaced) {
    constexpr std::uint64_t k_examples = 5;
    if (replaced_ids < k_examples) {
      if (!replaced_examples.empty()) replaced_examples += ", ";
      // The first five replacements are spelled out, as in "three winding transformer 1-2-3 'ABC'
      // as '1'"; the sixth adds ", ..." and later ones only raise the count. The requested text is
      // cleaned for the message directly, not through `clean`, so it is not counted a second time.
      replaced_examples += core::str_cat(element, " ", buses, " '", clean_psse_field_text(*requested, "'/").text,
                                         "' as '", identifier.text, "'");
    } else if (replaced_ids == k_examples) {
      replaced_examples += ", ...";
    }
    ++replaced_ids;
  }
  return std::move(identifier.text);
}

std::string WriterState::check_psse_identifier(std::optional<std::string_view> requested, std::uint64_t bus,
                                               OneBusIds& ids, std::string_view element) {
  return take_identifier(assign_psse_identifier(requested, bus, ids), requested, element, core::str_cat("at bus ", bus));
}

std::string WriterState::allocate_psse_circuit_id(std::optional<std::string_view> requested, std::uint64_t from,
                                                  std::uint64_t to, TwoBusIds& ids, std::string_view element) {
  return take_identifier(assign_psse_pair_identifier(requested, from, to, ids), requested, element,
                         core::str_cat(from, "-", to));
}

// `requested` serves only the example text of `take_identifier`: an `id` extra takes precedence
// over the retained `psse_eqid`. The identifier itself is chosen by the free function, which needs
// `tx::` because this member hides its name.
std::string WriterState::psse_equipment_id(const Transformer3W& transformer) {
  const std::optional<std::string_view> retained_id = retained("transformer", transformer.uid, "psse_eqid");
  std::optional<std::string_view> requested = retained_id;
  if (const auto id = extra_text(transformer.extras, "id")) requested = id;
  const auto& windings = transformer.windings;
  return take_identifier(tx::psse_equipment_id(transformer, retained_id, three_winding_ids), requested,
                         "three winding transformer",
                         core::str_cat(windings[0].bus, "-", windings[1].bus, "-", windings[2].bus));
}

// Gives nothing if the component has no uid, the network has no detailed connectivity, or the
// metadata or the property is absent. The result is a view, not a copy, so it should not outlive
// this state.
std::optional<std::string_view> WriterState::retained(std::string_view component_type,
                                                      const std::optional<std::string>& uid,
                                                      std::string_view property) const {
  if (!uid || !connectivity_) return std::nullopt;
  const auto found = connectivity_->metadata.find(std::pair<std::string_view, std::string_view>{component_type, *uid});
  if (found == connectivity_->metadata.end()) return std::nullopt;
  const PsseProperties& properties = connectivity_->connectivity.component_metadata[found->second].properties;
  const auto value = properties.find(property);
  if (value == properties.end()) return std::nullopt;
  return std::string_view{value->second};
}

// Returns the bus and node numbers for a control record, following terminal to node to node
// record. Without a terminal, the given bus (or 0) goes out with node 0 and no finding.
std::pair<std::uint64_t, std::int32_t> WriterState::resolve_psse_control_bus(
    const std::optional<TerminalReference>& terminal, std::optional<std::uint64_t> bus, std::string_view label,
    std::optional<std::uint64_t> own_bus) {
  if (!terminal) return {bus.value_or(0), 0};
  if (connectivity_) {
    const auto found = connectivity_->terminals.find(std::tuple<std::string_view, std::string_view, std::uint8_t>{
        terminal->equipment.component_type(), terminal->equipment.local_id(), terminal->terminal});
    if (found != connectivity_->terminals.end()) {
      const auto& node = connectivity_->connectivity.terminals[found->second].node;
      if (node) {
        const auto held = connectivity_->nodes.find(std::pair<std::string_view, std::string_view>{node->type,
                                                                                                   node->local_id});
        if (held != connectivity_->nodes.end()) {
          const PsseNodeRecord& record = connectivity_->connectivity.connectivity_nodes[held->second];
          // Both numbers are needed; with only one of them the search falls through to the finding
          // and node 0.
          if (record.calculated_bus && record.node_number) {
            // When no bus was stated and the node lies on the equipment's own bus, the bus stays
            // 0: calculated bus 12, node 3 and own bus 12 give {0, 3}. If a bus was stated, the
            // result is {12, 3}, and the node's calculated bus wins over a stated one that
            // differs.
            if (!bus && own_bus == record.calculated_bus) return {0, *record.node_number};
            return {*record.calculated_bus, *record.node_number};
          }
        }
      }
    }
  }
  note(k_emit_psse_field_dropped,
       core::str_cat("PSS/E ", label,
                     ": the regulating terminal has no PSS/E bus and node mapping; emitted the regulated bus with node 0"));
  return {bus.value_or(0), 0};
}

// Components without a uid are left out, as nothing could look them up. A second call for the same
// type and uid replaces the first entry.
void WriterState::identify(std::string_view component_type, const std::optional<std::string>& uid,
                           std::string_view type, std::string_view id) {
  if (!uid) return;
  identities.insert_or_assign(PsseComponent{std::string{component_type}, *uid},
                              PsseWrittenIdentity{std::string{type}, std::string{id}});
}

// ---- Buses ----

void write_buses(WriterState& state) {
  // The order of the calls is the order of the fields in a bus record, so a field can be added or
  // moved only where the format puts it.
  for (const Bus& bus : state.tables.buses) {
    state.unsigned_integer(bus.id);
    // A bus without a name still needs its field: it is written as 12 blanks between quotes.
    state.quoted(bus.name ? std::string_view{*bus.name} : std::string_view{}, 12);
    state.number(bus.base_kv);
    // The enumeration counts from 0 and the file's type code from 1.
    state.integer(static_cast<std::int64_t>(bus.kind) + 1);
    state.unsigned_integer(bus.area);
    state.unsigned_integer(bus.zone);
    state.integer(extra_integer(bus.extras, "psse_owner").value_or(1));
    state.number(bus.vm);
    state.number(bus.va);
    state.number(bus.vmax);
    state.number(bus.vmin);
    // Emergency limits that are not stated repeat the normal ones.
    state.number(bus.evhi.value_or(bus.vmax));
    state.number(bus.evlo.value_or(bus.vmin));
    state.end_line();
    // Keeps area and zone by bus number for the sections written after the buses. If a number
    // repeats, the last bus wins.
    state.bus_area.insert_or_assign(bus.id, std::pair{bus.area, bus.zone});
  }
}

namespace {

// Writes a record only for settings that are stated, but the closing line goes out even without a
// solver, since the bus section begins there.
void write_system_wide(WriterState& state) {
  if (const auto& solver = state.tables.solver) {
    if (solver->zero_impedance_threshold) {
      state.line(core::str_cat("GENERAL, THRSHZ=", state.number_text(*solver->zero_impedance_threshold)));
    }
    // Built up first so that the record appears only if it has a part: tolerance 0.5 with 20
    // iterations gives "NEWTON, TOLN=0.5, ITMXN=20", and the iterations alone give "NEWTON,
    // ITMXN=20".
    std::string newton;
    if (solver->newton_tolerance) newton = core::str_cat("TOLN=", state.number_text(*solver->newton_tolerance));
    if (solver->max_iterations) {
      if (!newton.empty()) newton += ", ";
      newton += core::str_cat("ITMXN=", *solver->max_iterations);
    }
    if (!newton.empty()) state.line(core::str_cat("NEWTON, ", newton));
    std::string options;
    // Pointers to the optionals keep "not stated" apart from "false": the loop skips an unset
    // flag, while a false one is written as "=0".
    const std::pair<const char*, const std::optional<bool>*> flags[] = {
        {"ACTAPS", &solver->adjust_taps},         {"AREAIN", &solver->adjust_area_interchange},
        {"PHSHFT", &solver->adjust_phase_shift},  {"DCTAPS", &solver->adjust_dc_taps},
        {"SWSHNT", &solver->adjust_switched_shunt}};
    for (const auto& [key, flag] : flags) {
      if (!*flag) continue;
      if (!options.empty()) options += ", ";
      options += core::str_cat(key, "=", **flag ? "1" : "0");
    }
    if (!options.empty()) state.line(core::str_cat("SOLVER, ", options));
  }
  state.line("0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
}

}  // namespace
}  // namespace psse_detail

PsseRawText write_psse_raw(const BalancedNetwork& source, std::uint32_t revision, bool standalone) {
  using namespace psse_detail;
  // Substation records cannot hold a switching device across two buses, nor one from a node to itself.
  std::optional<BalancedNetwork> parted;
  PsseDeviceMoves moves;
  // The copy is taken before it is known whether a device must move, and dropped again if none
  // did, so that the source itself is written.
  if (standalone && revision >= 35 && source->detailed_connectivity) {
    parted = source;
    moves = part_psse_substation_devices(*parted);
    if (moves.across_buses == 0 && moves.same_node == 0) parted.reset();
  }
  // Nodes of one substation under one number are renumbered before any record names a node.
  std::optional<core::Diagnostic> renumbered;
  if (standalone && revision >= 35 && psse_nodes_repeat_numbers(source)) {
    // A copy made by an earlier step is reused, here and below, so the changes add up. Copying the
    // source again would lose them.
    if (!parted) parted = source;
    renumbered = renumber_psse_repeated_nodes(*parted);
  }
  // The admittance at a transformer's to side is written as a fixed shunt at its to bus.
  std::optional<core::Diagnostic> to_side;
  if (has_transformer_to_side_admittance(source.tables())) {
    if (!parted) parted = source;
    to_side = move_psse_to_side_admittances(*parted);
  }
  // A reference generator at zero output below its minimum is written at its minimum: the peer would
  // take it for a stopped unit.
  HeldReferences held;
  if (has_stopped_looking_reference_generator(source.tables())) {
    if (!parted) parted = source;
    held = hold_reference_generators_at_minimum(*parted);
  }
  // From here on use `network`, not `source`, which lacks the changes made above.
  const BalancedNetwork& network = parted ? *parted : source;
  WriterState state(network, revision, standalone);
  state.to_side_note = std::move(to_side);
  // Findings about changes made before writing come ahead of those the section writers add.
  if (held.count > 0) state.note(k_emit_psse_value_substituted, reference_generators_note(held));
  note_psse_device_moves(moves, state.findings);
  if (renumbered) state.findings.push_back(std::move(*renumbered));
  const BalancedNetworkTables& tables = state.tables;
  // An estimate that spares regrowth, not a limit: 100 buses, 50 loads, 10 generators and 120
  // branches reserve 256 + 25600 + 28800 = 54656 bytes.
  state.out.reserve(256 + 160 * (tables.buses.size() + tables.loads.size() + tables.generators.size()) +
                    240 * tables.branches.size() + 512 * tables.transformers_3w.size());
  // Title lines are read by position, never split: only a line break could break them.
  bool title_changed = false;
  bool title_controls = false;
  const std::string name = check_text_field_chars(tables.name, "", title_changed, title_controls);
  if (title_changed) ++state.free_text_changes;
  if (title_controls) ++state.control_changes;
  // The revision must stay the third field, where `read_psse_revision` looks for it. The line is
  // put together by hand, so `line_open_` stays false for the records that follow.
  state.out += core::str_cat("0, ", message_float(tables.base_mva), ", ", revision, ", 0, ", revision >= 34 ? 1 : 0,
                             ", ");
  state.append_number(state.out, tables.base_frequency);
  state.out += "   / kelvane export: ";
  // The name stands after the slash that starts the comment, so a slash or quote within it cannot
  // disturb the fields before it.
  state.out += name;
  state.out += '\n';
  // The name and an empty line are the two title lines. Both must be there, as the lines after the
  // identification record are taken by position.
  state.line(name);
  state.line("");
  // Below revision 34 there is neither this block nor its closing line, and the bus records follow
  // the titles directly.
  if (revision >= 34) write_system_wide(state);
  write_buses(state);
  state.line("0 / END OF BUS DATA, BEGIN LOAD DATA");
  write_loads(state);
  state.line("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA");
  write_fixed_shunts(state);
  state.line("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA");
  write_generators(state);
  state.line("0 / END OF GENERATOR DATA, BEGIN BRANCH DATA");
  write_branches(state);
  write_switching_devices(state);
  write_transformers(state);
  state.line("0 / END OF TRANSFORMER DATA, BEGIN AREA DATA");
  write_areas(state);
  state.line("0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA");
  write_two_terminal_dc(state);
  note_detail_only_dc_links(state);
  // Sections without records still need their closing lines: sections follow a fixed order, and
  // leaving one out would shift those after it.
  for (std::string_view terminator :
       {"0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA",
        "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA",
        "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA",
        "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA",
        "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA", "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA",
        "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA", "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA",
        "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA"}) {
    state.line(terminator);
  }
  write_switched_shunts(state);
  state.line("0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA");
  state.line("0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA");
  write_substation_block(state);
  state.line("Q");
  // Must come after the last record, when the counts and flags in the state are final, and before
  // the findings are moved into the result.
  write_closing_notes(state);
  return PsseRawText{std::move(state.out), std::move(state.findings), std::move(state.identities)};
}

// Changes the given network in place and reports all moves in one finding that names only the
// first transformer. Nothing is returned when no admittance was moved.
std::optional<core::Diagnostic> move_psse_to_side_admittances(BalancedNetwork& network) {
  const MovedAdmittances moved = move_to_side_admittances(network, false);
  if (moved.count == 0) return std::nullopt;
  return core::new_diagnostic(
      k_emit_psse_value_substituted,
      core::str_cat(moved.count,
                    " transformer(s) have an admittance at their to side, which a PSS/E transformer record cannot "
                    "state (its MAG1 and MAG2 stand at the winding-1 bus): each was written as a fixed shunt at its "
                    "to bus, in service with the transformer, so the admittance is kept (first: the transformer from "
                    "bus ",
                    moved.first_from, " to bus ", moved.first_to, ")"));
}

// Stops at the first bus that cannot be written. `write_buses` prints numbers without this test,
// so it has to run before writing.
CaseResult<void> check_psse_bus_numbers(const BalancedNetwork& network) {
  for (const Bus& bus : network->buses) {
    if (bus.id == 0) {
      return CaseError{CaseError::Emit{
          k_psse_label, "bus 0 cannot be written: a .raw record numbered 0 ends the bus data section, so the bus "
                        "and everything connected to it would be lost; renumber the bus"}};
    }
    // The number as the reader parses it: a double, which must hold it exactly and stay below 2^63.
    const double read_back = static_cast<double>(bus.id);
    // The range test comes first because casting a double of 2^64 or more to an unsigned 64-bit
    // integer is undefined, and the largest ids round up to 2^64. The second test catches
    // rounding: 9007199254740993 (2^53 + 1) reads back as 9007199254740992 and is refused.
    if (read_back >= 9223372036854775808.0 || static_cast<std::uint64_t>(read_back) != bus.id) {
      return CaseError{CaseError::Emit{
          k_psse_label, core::str_cat("bus ", bus.id,
                                      " cannot be written: .raw bus numbers are read as real numbers below 2^63, "
                                      "and this one does not read back as itself; renumber the bus")}};
    }
  }
  return {};
}

CaseResult<std::uint32_t> read_psse_revision(std::string_view text) {
  std::size_t cursor = 0;
  while (auto line = next_line_with_offset(text, cursor)) {
    const std::string_view trimmed = trim_white_space(line->text);
    // Blank lines and lines starting with '@' are passed over; the first other line decides the
    // result and nothing after it is read.
    if (trimmed.empty() || trimmed.front() == '@') continue;
    const PsseRecord record = split_psse_record(trimmed);
    // "0, 100.0, 34" gives 34. With fewer than three fields the revision counts as absent, which
    // gives 33.
    return parse_psse_revision(record.size() >= 3 ? std::optional{record.field(2)} : std::nullopt);
  }
  // Also reached by a text that holds only blank and '@' lines.
  return psse_format_error("empty file");
}

}  // namespace kelvane::tx
