// The PowerModelsDistribution ENGINEERING JSON writer: the document frame, buses, linecodes, lines,
// switches and transformers.
#include "dist/pmd/write.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "dist/bmopf/no_load_shunt.h"
#include "dist/convert/json_format_routines.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/switch_impedance.h"
#include "dist/model/terminal_roles.h"
#include "dist/pmd/linecodes.h"
#include "dist/pmd/tables.h"
#include "dist/pmd/write_internal.h"
#include "dist/shared/cut_off.h"
#include "dist/shared/lead_lag.h"
#include "dist/shared/script_steps.h"
#include "dist/shared/unicode_lower.h"

namespace kelvane::dist {
namespace {

using core::json::Value;
using core::json::Writer;

// The upper limit for terminals without a bound of their own in emit_pmd_buses, where the matching
// lower limit is zero, so a gap in the data does not tighten the model.
constexpr double k_infinity = std::numeric_limits<double>::infinity();

// Joins at most `limit` names with commas and marks the cut with ", ...": seven names and a limit
// of 5 give five names and the dots. A caller that has already shortened its list passes the
// list's own size, so no second mark is added.
std::string name_listing(const std::vector<std::string>& names, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) out += (i > 0 ? ", " : "") + names[i];
  if (names.size() > limit) out += ", ...";
  return out;
}

// Settings kept from an earlier document go back whole, and nothing is generated beside them, so a
// kept object that lacks a member stays without it. A kept value of another type is reported and
// the generated block takes its place.
void write_settings(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  Writer& out = state.out;
  const std::optional<Value> kept = network.extras.find("pmd_settings");
  if (kept && kept->is_object()) {
    out.key("settings");
    out.value(*kept);
    return;
  }
  if (kept) {
    state.context.add(k_emit_pmd_value_substituted,
                      "settings: the kept `pmd_settings` is not an object, which the reader drops; wrote generated "
                      "settings instead");
  }
  out.key("settings");
  out.begin_object();
  out.key("base_frequency");
  write_number_or_null(out, network.base_frequency);
  out.key("power_scale_factor");
  out.float_value(1000.0);
  // The default equals a `basemva` of 100, since 100 * 1000 = 100000. Only the first source is
  // asked for its base, because the document has a single sbase_default for the whole network.
  double sbase = 100000.0;
  if (!network.sources.empty()) {
    if (std::optional<double> basemva = extra_number(network.sources.front().extras, "basemva")) sbase = *basemva * 1000.0;
  }
  out.key("sbase_default");
  write_number_or_null(out, sbase);
  out.key("vbases_default");
  out.begin_object();
  for (const VoltageSource& source : network.sources) {
    double kv = 0.0;
    if (std::optional<double> basekv = extra_number(source.extras, "basekv")) {
      // Turns a line-to-line base into a per-phase one by counting the energized phases: a
      // `basekv` of 12.47 with three positive magnitudes gives 12.47 / sqrt(3), about 7.2, while
      // one positive magnitude leaves 12.47 as it is. The floor of 1 avoids a division by zero
      // when no magnitude is positive.
      const auto positive = std::count_if(source.v_magnitude.begin(), source.v_magnitude.end(),
                                          [](double v) { return v > 0.0; });
      kv = *basekv / std::sqrt(static_cast<double>(std::max<std::ptrdiff_t>(positive, 1)));
    } else {
      const double first = source.v_magnitude.empty() ? 0.0 : source.v_magnitude.front();
      // Without `basekv` the base is recovered from the source's set voltage by taking the `pu`
      // factor out again: 7560 with a `pu` of 1.05 gives 7.56 / 1.05 = 7.2. A source with no
      // magnitudes gives 0.
      kv = first / 1000.0 / extra_number(source.extras, "pu").value_or(1.0);
    }
    out.key(state.bus_keys.reference(source.bus));
    write_number_or_null(out, kv);
  }
  out.end_object();
  out.key("voltage_scale_factor");
  out.float_value(1000.0);
  out.end_object();
}

// Lists the ids 1 to n without gaps, where n is the largest terminal id in use, raised to at least
// 4 and cut at k_pmd_max_dimension. A network whose largest id is 3 still gets 1 to 4; one that
// uses 7 gets 1 to 7, even if 5 and 6 occur nowhere.
void write_conductor_ids(PmdDocumentState& state) {
  std::optional<std::int64_t> largest;
  for (const DistBus& bus : state.network.buses) {
    std::size_t position = 0;
    while (const std::optional<std::int64_t> value = next_numeric_name(bus.terminals, position)) {
      largest = std::max(largest.value_or(*value), *value);
    }
  }
  // Terminals whose names are not numbers are known to the document by the ids in this map, and
  // those can exceed every numeric name, so they count towards the largest too. The map is
  // optional in the context.
  if (state.context.terminal_ids != nullptr) {
    for (const auto& [name, id] : *state.context.terminal_ids) largest = std::max(largest.value_or(id), id);
  }
  const std::int64_t m = largest.value_or(4);
  const auto limit = static_cast<std::int64_t>(k_pmd_max_dimension);
  if (m > limit) {
    state.context.add(k_emit_pmd_value_clamped,
                      core::str_cat("terminal ", m, " exceeds the supported maximum conductor id of ", limit,
                                    "; conductor_ids enumerated to ", limit));
  }
  const std::int64_t n = std::min(m >= 5 ? m : 4, limit);
  state.out.key("conductor_ids");
  state.out.begin_array(static_cast<std::size_t>(n));
  for (std::int64_t id = 1; id <= n; ++id) state.out.i64_value(id);
  state.out.end_array();
}

}  // namespace

// ---- Shared pieces ----

std::string_view PmdKeys::assign(std::string_view name) {
  // Keys are compared in lower case, and the first element to ask for one gets it plain. Assigning
  // "Bus1", "bus1" and "BUS1" in that order gives "bus1", "bus1_2" and "bus1_3", so the order of
  // the calls decides who is renamed. The returned view points at text held in keys_ and must not
  // outlive this object.
  std::string lowered = unicode_lower(name);
  // The index found in taken_ is also used on holders_, which stores the name as the element
  // spelled it. Every insertion into taken_ must therefore be matched by one push onto holders_,
  // in the same order.
  if (const std::optional<std::size_t> held = taken_.find(lowered); !held) {
    taken_.insert(keys_.emplace_back(std::move(lowered)));
    holders_.push_back(name);
    return keys_.back();
  } else {
    // A reference to this exact name keeps naming the first element that has it.
    const bool same_name = holders_[*held] == name;
    const std::string_view base = taken_.text(*held);
    // Remembers the next suffix to try for each base, so a long run of equal names does not start
    // counting from 2 every time. It is a reference into the map, and the assignment to `next`
    // below updates the stored value.
    std::uint64_t& next = next_suffix_.try_emplace(std::string(base), 2).first->second;
    for (std::uint64_t k = next;; ++k) {
      std::string candidate = core::str_cat(base, "_", k);
      // A suffixed form may already belong to an element that really has that name. After "a" and
      // "a_2", another "a" skips "a_2" and becomes "a_3", and the next search for this base starts
      // at 4.
      if (taken_.find(candidate)) continue;
      next = k + 1;
      const std::string_view key = keys_.emplace_back(std::move(candidate));
      taken_.insert(key);
      holders_.push_back(name);
      renamed_.emplace_back(std::string(name), std::string(key));
      // Recorded only when the spelling differs from that of the key's first holder, so
      // reference() can tell "bus1" from "Bus1". try_emplace keeps the earliest key for a
      // spelling: after "A", "a", "a", a reference to "a" still means "a_2", not "a_3".
      if (!same_name) given_.try_emplace(std::string(name), std::string(key));
      return key;
    }
  }
}

// Looks for the exact spelling among the renamed names and otherwise falls back to the plain
// lower-case key. It does not check that the element exists, and it gives the right key only after
// every name of that table has been through assign().
std::string PmdKeys::reference(std::string_view name) const {
  if (!given_.empty()) {
    if (const auto found = given_.find(name); found != given_.end()) return found->second;
  }
  return unicode_lower(name);
}

// Gives one finding per table however many names were changed. It quotes the first five renames
// and adds its own dots for the rest, while the count in the text covers them all.
void PmdKeys::report(PmdWriteContext& context, std::string_view table) const {
  if (renamed_.empty()) return;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < renamed_.size() && i < 5; ++i) {
    names.push_back(core::str_cat(renamed_[i].first, " as ", renamed_[i].second));
  }
  if (renamed_.size() > 5) names.emplace_back("...");
  context.add(k_emit_pmd_value_substituted,
              core::str_cat(table, ": ", renamed_.size(), renamed_.size() == 1 ? " name shares" : " names share",
                            " its lower-case key with an earlier element; written with a suffix (",
                            name_listing(names, names.size()), ")"));
}

// A kept status is written back unchanged, whatever its JSON type; an element that never stated
// one counts as enabled.
void write_pmd_status(Writer& writer, const Extras& extras) {
  writer.key("status");
  if (std::optional<Value> status = extras.find("pmd_status")) {
    writer.value(*status);
  } else {
    writer.string_value("ENABLED");
  }
}

// Writes back the listed members that the element still holds, under the same names and in the
// order of `names`. Absent ones are passed over without a null or a finding.
void write_kept_pmd_members(Writer& writer, const Extras& extras, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (std::optional<Value> kept = extras.find(name)) {
      writer.key(name);
      writer.value(*kept);
    }
  }
}

void write_terminal_ids(Writer& writer, const std::vector<std::int64_t>& ids) {
  writer.begin_array(ids.size());
  for (std::int64_t id : ids) writer.i64_value(id);
  writer.end_array();
}

// ---- Buses ----

void emit_pmd_buses(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  Writer& out = state.out;
  // The network's stated terminal roles, if it has any, help phase_terminal_positions below to
  // pick out the phase terminals of each bus.
  const std::optional<Value> roles = network.extras.find("bmopf_terminal_conventions");
  const bool geographic = network.geo && network.geo->space.kind == core::CoordinateSpaceKind::geographic;
  out.key("bus");
  out.begin_object();
  for (std::size_t index = 0; index < network.buses.size(); ++index) {
    const DistBus& bus = network.buses[index];
    const std::string label = "bus " + bus.id;
    const std::vector<std::int64_t> terminals = numeric_terminal_ids(state.context, bus.terminals, label);
    const std::vector<std::int64_t> grounded = numeric_terminal_ids(state.context, bus.grounded, label);
    // Taken by position, not through reference(): two buses with the very same id would both
    // resolve to the first one's key. This relies on emit_pmd_json having stored one key per bus,
    // in the order of network.buses.
    out.key(state.bus_table_keys[index]);
    out.begin_object();
    out.key("terminals");
    write_terminal_ids(out, terminals);
    out.key("grounded");
    write_terminal_ids(out, grounded);
    // Grounding resistance and reactance run parallel to `grounded`, so the generated lists hold
    // one zero for each grounded terminal: two grounded terminals give [0, 0], and none gives an
    // empty list.
    for (std::string_view member : {"rg", "xg"}) {
      out.key(member);
      if (std::optional<Value> kept = bus.extras.find(member)) {
        out.value(*kept);
      } else {
        write_pmd_float_list(out, FloatList(grounded.size(), 0.0));
      }
    }
    write_pmd_status(out, bus.extras);
    // A typed location takes precedence over the `x` and `y` extras. These are not consulted once
    // a location is present, even if that location is turned down with a finding, so coordinates
    // of an unknown or planar system are not passed off as longitude and latitude.
    if (bus.location) {
      if (!geographic) {
        state.context.add(k_emit_pmd_field_dropped,
                          core::str_cat(label, ": non-geographic or undeclared location is not emitted to PMD lon/lat"));
      } else if (!std::isfinite(bus.location->x) || !std::isfinite(bus.location->y)) {
        state.context.add(k_emit_pmd_field_dropped, core::str_cat(label, ": nonfinite location is not emitted to PMD JSON"));
      } else {
        out.key("lon");
        out.float_value(bus.location->x);
        out.key("lat");
        out.float_value(bus.location->y);
      }
    } else {
      // The two extras are handled separately, so a bus that holds just one of them gets just that
      // member.
      if (std::optional<double> x = extra_number(bus.extras, "x")) {
        out.key("lon");
        write_number_or_null(out, *x);
      }
      if (std::optional<double> y = extra_number(bus.extras, "y")) {
        out.key("lat");
        write_number_or_null(out, *y);
      }
    }
    const std::vector<std::size_t> positions = phase_terminal_positions(bus.terminals, roles);
    // Builds one bound array with an entry per terminal, while the model's bounds cover only phase
    // terminals. The k-th value of a per-phase list belongs at index positions[k]; a single value
    // goes to every phase. With terminals 1 to 4, phases at the first three and a single bound of
    // 6840, the result is 6.84 three times, followed by the kept or default entry for the fourth.
    const auto bound = [&](std::string_view member, const std::optional<double>& single,
                           const std::optional<FloatList>& list, double fallback) {
      const std::optional<Value> kept = bus.extras.find("pmd_" + std::string(member));
      // With no typed bound there is nothing to merge, so a kept array goes back as it was, and
      // without one the member is left out.
      if (!single && !list) {
        if (kept) {
          out.key(member);
          out.value(*kept);
        }
        return;
      }
      // Base entries: the kept array of the bus's length, else the default per terminal.
      FloatList entries(bus.terminals.size(), fallback);
      // Kept entries can be matched to terminals only if the array still has one for each. If
      // terminals were added or removed since it was read, its positions no longer mean the same
      // and the defaults are used.
      const bool replay = kept && kept->is_array() && kept->size() == bus.terminals.size();
      std::vector<bool> set(bus.terminals.size(), false);
      for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t p = positions[k];
        if (p >= entries.size()) continue;
        if (single) {
          entries[p] = *single / 1000.0;
          set[p] = true;
        } else if (k < list->size()) {
          entries[p] = (*list)[k] / 1000.0;
          set[p] = true;
        }
      }
      out.key(member);
      out.begin_array(entries.size());
      for (std::size_t p = 0; p < entries.size(); ++p) {
        // `set` marks the entries that came from the typed bounds. A kept entry fills just the
        // gaps, such as a neutral or a phase beyond the end of a short list, so an edited bound
        // wins over the value that was read.
        if (!set[p] && replay) {
          out.value(kept->element(p));
        } else {
          write_number_or_null(out, entries[p]);
        }
      }
      out.end_array();
    };
    bound("vm_lb", bus.v_min, bus.v_min_phase, 0.0);
    bound("vm_ub", bus.v_max, bus.v_max_phase, k_infinity);
    out.end_object();
    constexpr std::array<std::string_view, 4> k_bus_written = {"rg", "xg", "x", "y"};
    report_unmapped_extras(state.context, bus.extras, k_bus_written, label);
    const std::pair<std::string_view, bool> dropped[] = {
        {"vpn_min", bus.vpn_min.has_value()},   {"vpn_max", bus.vpn_max.has_value()},
        {"vpp_min", bus.vpp_min.has_value()},   {"vpp_max", bus.vpp_max.has_value()},
        {"vpos_min", bus.vpos_min.has_value()}, {"vpos_max", bus.vpos_max.has_value()},
        {"vneg_max", bus.vneg_max.has_value()}, {"vzero_max", bus.vzero_max.has_value()},
        {"vn_max", bus.vn_max.has_value()}};
    // Each field that is present gets a finding of its own, so a bus with several such bounds is
    // named several times.
    for (const auto& [field, present] : dropped) {
      if (present) {
        state.context.add(k_emit_pmd_field_dropped,
                          core::str_cat(label, ": `", field, "` volt bounds have no ENGINEERING field; dropped"));
      }
    }
  }
  out.end_object();
  state.bus_keys.report(state.context, "bus");
}

// ---- Linecodes ----

namespace {

// ASCII-lower-cased linecode names that only re-inlined lines use.
std::set<std::string> inline_only_linecodes(const MulticonductorNetworkTables& network) {
  // A code lands in the result only if at least one line uses it and all lines using it are marked
  // inline. Codes that no line uses never enter the map, so emit_pmd_linecodes still writes them.
  std::map<std::string, bool> all_inline;  // name to whether every matching line is re-inlined
  for (const DistLine& line : network.lines) {
    const std::optional<Value> mark = line.extras.find("pmd_inline");
    const bool inlined = mark && mark->is_bool() && mark->as_bool();
    auto [at, fresh] = all_inline.try_emplace(core::ascii_lower(line.linecode), inlined);
    if (!fresh) at->second = at->second && inlined;
  }
  std::set<std::string> out;
  for (const auto& [name, inlined] : all_inline) {
    if (inlined) out.insert(name);
  }
  return out;
}

// The overload that does the writing; the two below only unwrap their optional types for it. A
// null pointer omits the member, which differs from writing an empty list for limits that are
// present but have no entries.
void write_limits(Writer& out, std::string_view member, const FloatList* values) {
  if (values == nullptr) return;
  out.key(member);
  write_pmd_float_list(out, *values);
}

void write_limits(Writer& out, std::string_view member, const std::optional<FloatList>& values) {
  write_limits(out, member, values ? &*values : nullptr);
}

void write_limits(Writer& out, std::string_view member, const BoxedOptional<FloatList>& values) {
  write_limits(out, member, values ? &*values : nullptr);
}

// A line's own limits, else those of the code inlined into it.
const FloatList* line_or_code_limits(const BoxedOptional<FloatList>& own, const DistLineCode* inlined,
                                     std::optional<FloatList> DistLineCode::*member) {
  // `inlined` is null for a line that refers to its code by name, so the code's limits are not
  // repeated there: they stand in the linecode table. An inlined code may have no table entry, and
  // its limits would be lost if the line did not take them over. The result points into the
  // network's own data.
  if (own) return &*own;
  if (inlined != nullptr && inlined->*member) return &*(inlined->*member);
  return nullptr;
}

}  // namespace

// Must run before the lines are written, because it assigns the linecode keys that those lines
// look up through reference().
void emit_pmd_linecodes(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  const std::set<std::string> inline_only = inline_only_linecodes(network);
  // The codes are gathered first so that a network whose codes are all inlined gets no `linecode`
  // member at all, not an empty one.
  std::vector<const DistLineCode*> written;
  for (const DistLineCode& linecode : network.linecodes) {
    if (!inline_only.contains(core::ascii_lower(linecode.name))) written.push_back(&linecode);
  }
  if (written.empty()) return;
  Writer& out = state.out;
  std::vector<std::string> dropped_keys;
  out.key("linecode");
  out.begin_object();
  for (const DistLineCode* linecode : written) {
    out.key(state.linecode_keys.assign(linecode->name));
    out.begin_object();
    write_pmd_linecode_matrices(out, *linecode, network.base_frequency);
    write_limits(out, "cm_ub", linecode->i_max);
    write_limits(out, "sm_ub", linecode->s_max);
    out.end_object();
    if (linecode->source) {
      state.context.add(k_emit_pmd_field_dropped,
                        core::str_cat("linecode ", linecode->name,
                                      ": matrix provenance `source` has no ENGINEERING field; dropped"));
    }
    const Value extras = linecode->extras.object();
    for (std::size_t i = 0; extras.is_object() && i < extras.size(); ++i) {
      const std::string_view key = extras.member_name(i);
      if (key == "pmd_b_fr" || key == "pmd_b_to") continue;
      // Unmapped extras are gathered over all the codes, each name once, and reported in a single
      // finding. Hundreds of codes with the same extra would otherwise give hundreds of equal
      // messages.
      if (std::find(dropped_keys.begin(), dropped_keys.end(), key) == dropped_keys.end()) {
        dropped_keys.emplace_back(key);
      }
    }
  }
  out.end_object();
  state.linecode_keys.report(state.context, "linecode");
  if (!dropped_keys.empty()) {
    state.context.add(k_emit_pmd_extras_dropped,
                      core::str_cat("linecode: extras ", name_listing(dropped_keys, 5),
                                    " have no ENGINEERING field; dropped from the output"));
  }
}

// ---- Lines and switches ----

namespace {

// Both ends go through the bus key registry, so a branch on a bus that was renamed to avoid a
// clash points at the suffixed key.
void write_branch_ends(PmdDocumentState& state, std::string_view from_bus, std::string_view to_bus,
                       const std::vector<std::int64_t>& from, const std::vector<std::int64_t>& to) {
  Writer& out = state.out;
  out.key("f_bus");
  out.string_value(state.bus_keys.reference(from_bus));
  out.key("t_bus");
  out.string_value(state.bus_keys.reference(to_bus));
  out.key("f_connections");
  write_terminal_ids(out, from);
  out.key("t_connections");
  write_terminal_ids(out, to);
}

}  // namespace

void emit_pmd_lines_and_switches(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  Writer& out = state.out;
  if (!network.lines.empty()) {
    std::map<std::string, const DistLineCode*> lookup;
    // Linecode names match without regard to ASCII case, and try_emplace keeps the first of
    // several that differ only in case.
    for (const DistLineCode& linecode : network.linecodes) lookup.try_emplace(core::ascii_lower(linecode.name), &linecode);
    // Angle-difference bounds have no typed home; a document that states them keeps them.
    constexpr std::array<std::string_view, 2> k_kept = {"vad_lb", "vad_ub"};
    // A line read from an OpenDSS series reactor names that class, which its source id carries.
    constexpr std::array<std::string_view, 4> k_allowed = {"units", "vad_lb", "vad_ub", "class"};
    // Each table has a registry of its own, so a line and a switch may share a key. Keys for all
    // lines are assigned up front, and line_keys[at] belongs to network.lines[at].
    PmdKeys keys;
    const std::vector<std::string_view> line_keys = assign_table_keys(keys, network.lines, &DistLine::name);
    out.key("line");
    out.begin_object();
    for (std::size_t at = 0; at < network.lines.size(); ++at) {
      const DistLine& line = network.lines[at];
      const std::string label = "line " + line.name;
      const std::vector<std::int64_t> from = numeric_terminal_ids(state.context, line.terminal_map_from, label);
      const std::vector<std::int64_t> to = numeric_terminal_ids(state.context, line.terminal_map_to, label);
      const std::string_view key = line_keys[at];
      out.key(key);
      out.begin_object();
      write_branch_ends(state, line.bus_from, line.bus_to, from, to);
      out.key("length");
      write_number_or_null(out, line.length);
      const std::optional<Value> mark = line.extras.find("pmd_inline");
      const DistLineCode* inlined = nullptr;
      // Only a boolean true asks for inlining. If the code cannot be found, `inlined` stays null
      // and the line falls through to the named reference below.
      if (mark && mark->is_bool() && mark->as_bool()) {
        const auto found = lookup.find(core::ascii_lower(line.linecode));
        if (found != lookup.end()) {
          inlined = found->second;
        } else {
          state.context.add(k_emit_pmd_value_substituted,
                            core::str_cat(label, ": linecode `", line.linecode,
                                          "` is missing; emitted the reference instead of inline impedance"));
        }
      }
      // The line carries either the matrices or the code's name, never both. Naming the code on an
      // inlined line could point at nothing, since emit_pmd_linecodes leaves out codes that only
      // inlined lines use.
      if (inlined != nullptr) {
        write_pmd_linecode_matrices(out, *inlined, network.base_frequency);
      } else {
        out.key("linecode");
        out.string_value(state.linecode_keys.reference(line.linecode));
      }
      write_limits(out, "cm_ub", line_or_code_limits(line.i_max, inlined, &DistLineCode::i_max));
      write_limits(out, "sm_ub", line_or_code_limits(line.s_max, inlined, &DistLineCode::s_max));
      write_kept_pmd_members(out, line.extras, k_kept);
      write_pmd_status(out, line.extras);
      const std::optional<Value> read_as = line.extras.find("class");
      const bool reactor = read_as && read_as->is_string() && read_as->as_string() == "reactor";
      out.key("source_id");
      // The part after the dot is the assigned key, not the original name, so it stays unique when
      // two lines differ only in case.
      out.string_value(core::str_cat(reactor ? "reactor." : "line.", key));
      out.end_object();
      report_unmapped_extras(state.context, line.extras, k_allowed, label);
    }
    out.end_object();
    keys.report(state.context, "line");
  }
  if (!network.switches.empty()) {
    std::map<std::string, const DistLineCode*> switch_codes;
    for (const DistLineCode& linecode : network.linecodes) {
      switch_codes.try_emplace(core::ascii_lower(linecode.name), &linecode);
    }
    PmdKeys keys;
    const std::vector<std::string_view> switch_keys = assign_table_keys(keys, network.switches, &DistSwitch::name);
    out.key("switch");
    out.begin_object();
    for (std::size_t at = 0; at < network.switches.size(); ++at) {
      const DistSwitch& element = network.switches[at];
      const std::string label = "switch " + element.name;
      // The conductor count may be clamped here, and n then sizes every generated matrix of the
      // switch.
      const std::size_t n = clamp_conductor_count(state.context, element.terminal_map_from.size(), label);
      const std::vector<std::int64_t> from = numeric_terminal_ids(state.context, element.terminal_map_from, label);
      const std::vector<std::int64_t> to = numeric_terminal_ids(state.context, element.terminal_map_to, label);
      const std::string_view key = switch_keys[at];
      out.key(key);
      out.begin_object();
      write_branch_ends(state, element.bus_from, element.bus_to, from, to);
      const FloatMatrix zeros(n, FloatList(n, 0.0));
      // A switch read from an OpenDSS line holds the impedance its line code, length and unit give
      // after switch=y; one that holds none is written as a near-ideal closed switch.
      std::optional<DssSwitchImpedance> held;
      // A held impedance covers all of the switch's conductors, so it is asked for only when the
      // count was not clamped; otherwise its matrices would not fit n. A line code name that is
      // not found leaves `code` null, and the impedance is then worked out without one.
      if (element.terminal_map_from.size() == n) {
        const DistLineCode* code = nullptr;
        if (const std::optional<std::string> name = dss_switch_applied_linecode(element)) {
          if (const auto found = switch_codes.find(core::ascii_lower(*name)); found != switch_codes.end()) {
            code = found->second;
          }
        }
        held = dss_switch_series_impedance(element, code);
      }
      FloatMatrix closed = zeros;
      // Just the diagonal of the resistance gets the small value. Two conductors give rs = [[1e-7,
      // 0], [0, 1e-7]], with xs all zero.
      for (std::size_t i = 0; i < n; ++i) closed[i][i] = 1.0e-7;
      const FloatMatrix& resistance = held ? held->r : closed;
      const FloatMatrix& reactance = held ? held->x : zeros;
      // Three sources in falling priority: a kept `pmd_rs` or `pmd_xs`, the impedance held from
      // OpenDSS, then the near-ideal values. The choice is made for each matrix separately, so a
      // kept resistance can stand beside a generated reactance.
      for (const auto& [member, generated] : {std::pair<std::string_view, const FloatMatrix*>{"rs", &resistance},
                                               std::pair<std::string_view, const FloatMatrix*>{"xs", &reactance}}) {
        out.key(member);
        if (std::optional<Value> kept = element.extras.find("pmd_" + std::string(member))) {
          out.value(*kept);
        } else {
          write_pmd_matrix(out, *generated, n);
        }
      }
      for (std::string_view member : {"g_fr", "g_to", "b_fr", "b_to"}) {
        out.key(member);
        write_pmd_matrix(out, zeros, n);
      }
      write_limits(out, "cm_ub", element.i_max);
      out.key("state");
      out.string_value(element.open ? "OPEN" : "CLOSED");
      out.key("dispatchable");
      if (std::optional<Value> kept = element.extras.find("pmd_dispatchable")) {
        out.value(*kept);
      } else {
        out.string_value("YES");
      }
      write_pmd_status(out, element.extras);
      out.key("source_id");
      // OpenDSS has no switch class of its own and models a switch as a Line element, hence the
      // `line.` prefix.
      out.string_value(core::str_cat("line.", key));
      out.end_object();
      std::vector<std::string_view> carried;
      // Extras that went into the held impedance are already expressed in the matrices, so they
      // are listed here to keep them from being reported as dropped.
      if (held) carried.assign(held->used.begin(), held->used.end());
      report_unmapped_extras(state.context, element.extras, carried, label);
    }
    out.end_object();
    keys.report(state.context, "switch");
  }
}

// ---- Transformers ----

void emit_pmd_transformers(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  if (network.transformers.empty()) return;
  Writer& out = state.out;
  PmdKeys keys;
  keys.reserve(network.transformers.size());
  // `no_load_shunt` must stay last: the call to report_unmapped_extras below shortens this list by
  // one entry when the shunt was not used, so that it is then reported like any other extra.
  constexpr std::array<std::string_view, 6> k_allowed = {"controls",  "%loadloss", "%noloadloss",
                                                         "%imag",     "emerghkva", "no_load_shunt"};
  out.key("transformer");
  out.begin_object();
  for (const DistTransformer& stated : network.transformers) {
    // A lead-connected unit goes out in its lag form, which the document's lag encoding carries.
    const std::optional<DistTransformer> lag_form = lag_form_transformer(stated);
    // From here on everything reads `transformer`, which may refer to the local lag form; `stated`
    // would bring back the lead connection.
    const DistTransformer& transformer = lag_form ? *lag_form : stated;
    const std::string label = "transformer " + transformer.name;
    const std::size_t w = transformer.windings.size();
    std::vector<std::vector<std::int64_t>> connections;
    connections.reserve(w);
    for (const DistWinding& winding : transformer.windings) {
      connections.push_back(numeric_terminal_ids(state.context, winding.terminal_map, label));
    }
    const bool first_delta = w > 0 && transformer.windings[0].conn == WindingConnection::delta;
    // A kept polarity belongs to the terminal order as it was read, so the order is changed only
    // when the polarity is generated too. The rotation and the -1 that default_winding_polarities
    // gives such a wye winding together express the lag shift, and one must not change without the
    // other.
    if (!transformer.extras.find("pmd_polarity")) {
      for (std::size_t i = 1; i < w; ++i) {
        std::vector<std::int64_t>& ids = connections[i];
        if (first_delta && transformer.windings[i].conn == WindingConnection::wye && ids.size() >= 3) {
          // Moves the first phase behind the others and leaves the last terminal in place: [1, 2,
          // 3, 4] becomes [2, 3, 1, 4]. The check for at least three ids also keeps the iterator
          // range valid, as a list of one or none has no such middle part.
          std::rotate(ids.begin(), ids.begin() + 1, ids.end() - 1);
        }
      }
    }
    const std::string_view key = keys.assign(transformer.name);
    out.key(key);
    out.begin_object();
    out.key("bus");
    out.begin_array(w);
    for (const DistWinding& winding : transformer.windings) out.string_value(state.bus_keys.reference(winding.bus));
    out.end_array();
    out.key("connections");
    if (std::optional<Value> kept = transformer.extras.find("pmd_connections")) {
      out.value(*kept);
    } else {
      out.begin_array(w);
      for (const std::vector<std::int64_t>& ids : connections) write_terminal_ids(out, ids);
      out.end_array();
    }
    out.key("polarity");
    if (std::optional<Value> kept = transformer.extras.find("pmd_polarity")) {
      out.value(*kept);
    } else {
      // Polarities are plain integers, so the terminal id writer serves for them as well.
      write_terminal_ids(out, default_winding_polarities(transformer.windings));
    }
    const auto per_winding = [&](std::string_view member, auto&& value_of) {
      out.key(member);
      out.begin_array(w);
      for (const DistWinding& winding : transformer.windings) value_of(winding);
      out.end_array();
    };
    per_winding("configuration", [&](const DistWinding& winding) {
      out.string_value(winding.conn == WindingConnection::delta ? "DELTA" : "WYE");
    });
    // Percent becomes a fraction, and rating and voltage are divided by 1000: an r_pct of 0.5
    // gives 0.005, an s_rating of 500000 gives 500 and a v_ref of 7200 gives 7.2.
    per_winding("rw", [&](const DistWinding& winding) { write_number_or_null(out, winding.r_pct / 100.0); });
    per_winding("sm_nom", [&](const DistWinding& winding) { write_number_or_null(out, winding.s_rating / 1000.0); });
    per_winding("vm_nom", [&](const DistWinding& winding) { write_number_or_null(out, winding.v_ref / 1000.0); });
    out.key("xsc");
    write_pmd_float_list(out, transformer.xsc_pct, 100.0);
    // The upper limit is one and a half times the first winding's rating, so 500000 gives 750. An
    // `emerghkva` extra replaces it without scaling, being in kVA already. A transformer without
    // windings gets 0 and no access to windings[0].
    double sm_ub = w > 0 ? 1.5 * transformer.windings[0].s_rating / 1000.0 : 0.0;
    if (std::optional<double> emergency = extra_number(transformer.extras, "emerghkva")) sm_ub = *emergency;
    out.key("sm_ub");
    write_number_or_null(out, sm_ub);
    for (std::string_view member : {"tm_set", "tm_fix", "tm_lb", "tm_ub", "tm_step"}) {
      out.key(member);
      out.value(pmd_tap_changer_member(transformer, member, transformer.phases).root());
    }
    if (std::optional<Value> controls = transformer.extras.find("controls")) {
      out.key("controls");
      out.value(*controls);
    }
    // A no-load shunt kept from a BMOPF document wins over the OpenDSS percentages.
    const std::optional<std::pair<double, double>> no_load = no_load_shunt_extra(transformer);
    out.key("noloadloss");
    write_number_or_null(out, (no_load ? no_load->first : extra_number(transformer.extras, "%noloadloss").value_or(0.0)) /
                                  100.0);
    out.key("cmag");
    write_number_or_null(out, (no_load ? no_load->second : extra_number(transformer.extras, "%imag").value_or(0.0)) /
                                  100.0);
    write_pmd_status(out, transformer.extras);
    out.key("source_id");
    out.string_value(core::str_cat("transformer.", key));
    out.end_object();
    // `no_load_shunt` is carried only when it gave the two members above.
    report_unmapped_extras(state.context, transformer.extras,
                           std::span<const std::string_view>(k_allowed).first(k_allowed.size() - (no_load ? 0 : 1)),
                           label);
    // A lead connection still held here is one the document's lag encoding cannot give.
    if (transformer.lead_lag == DeltaShift::lead) {
      state.context.add(k_emit_pmd_field_dropped,
                        core::str_cat(label, ": `leadlag` has no ENGINEERING field; dropped from the output"));
    }
  }
  out.end_object();
  keys.report(state.context, "transformer");
}

// ---- The document ----

core::json::ValueTree emit_pmd_json(PmdWriteContext& context, const MulticonductorNetworkTables& network) {
  // The tree is built with sorted members, so the order of the calls below follows the needs of
  // the key registries and not the layout of the text.
  core::json::TreeBuilder out(core::json::ObjectOrder::sorted);
  PmdDocumentState state{context, network, out, {}, {}, {}};
  state.bus_table_keys.reserve(network.buses.size());
  state.bus_keys.reserve(network.buses.size());
  // All bus keys are assigned before anything is written, because the settings already refer to
  // source buses, ahead of the bus table. Later tables resolve their buses through the same
  // registry.
  for (const DistBus& bus : network.buses) state.bus_table_keys.emplace_back(state.bus_keys.assign(bus.id));
  out.begin_object();
  out.key("data_model");
  out.string_value("ENGINEERING");
  out.key("name");
  out.string_value(network.name ? unicode_lower(*network.name) : std::string());
  out.key("files");
  if (std::optional<Value> files = network.extras.find("pmd_files")) {
    out.value(*files);
  } else {
    out.begin_array();
    out.end_array();
  }
  // The document's own statement of its units goes back as read.
  if (std::optional<Value> per_unit = network.extras.find("pmd_per_unit")) {
    out.key("per_unit");
    out.value(*per_unit);
  }
  write_settings(state);
  write_conductor_ids(state);
  emit_pmd_buses(state);
  emit_pmd_linecodes(state);
  emit_pmd_lines_and_switches(state);
  emit_pmd_injection_tables(state);
  emit_pmd_transformers(state);
  for (const UntypedObject& object : network.untyped) {
    context.add(k_emit_pmd_record_dropped, core::str_cat(object.class_name, " ", object.name,
                                                         ": class is not converted to ENGINEERING; dropped from the output"));
  }
  for (const CutOff& cut : buses_cut_off(network)) context.add(k_emit_pmd_record_dropped, cut_off_message(cut));
  for (const ScriptStep& step : script_steps_left_out(network)) {
    // A step that sets an option is reported as a lost field, any other step as a lost record.
    context.add(step.option ? k_emit_pmd_field_dropped : k_emit_pmd_record_dropped,
                core::str_cat(step.text, " has no ENGINEERING form; dropped from the output"));
  }
  // The ENGINEERING tables hold no inverter-based resource and no inverter control: one finding
  // for each kind, naming how many and the first.
  const auto report_kind = [&](std::string_view label, std::string_view first, std::size_t count, std::string_view kind,
                               std::string_view noun) {
    if (count == 0) return;
    context.add(k_emit_pmd_record_dropped,
                core::str_cat(label, " ", first, ": ", kind, " have no ENGINEERING table; ", count, " ", noun,
                              count == 1 ? "" : "s", " dropped from the output (", first, " first)"));
  };
  // The check belongs here as well as in report_kind: front() on an empty vector is undefined, and
  // the arguments are evaluated before the count is looked at.
  if (!network.ibrs.empty()) {
    report_kind("ibr", network.ibrs.front().name, network.ibrs.size(), "inverter-based resources", "resource");
  }
  if (!network.control_profiles.empty()) {
    report_kind("control_profile", network.control_profiles.front().name, network.control_profiles.size(),
                "inverter control profiles", "profile");
  }
  out.end_object();
  return out.finish();
}

// Works in two stages, first the whole document as a tree and then its text. The context holds
// just a pointer to the input's terminal map, so the input has to stay alive while the tree is
// built. Whatever could not be carried over comes back as findings beside the text, not as an
// error.
core::Result<DistWriterOutput> write_pmd_case(const DistWriterInput& input) {
  PmdWriteContext context;
  context.terminal_ids = &input.terminal_number_map;
  const core::json::ValueTree document = emit_pmd_json(context, input.network);
  DistWriterOutput output;
  // Room for the text at once (a few hundred bytes per element), not regrown and copied as it fills.
  const MulticonductorNetworkTables& network = input.network;
  const std::size_t elements = network.buses.size() + network.linecodes.size() + network.lines.size() +
                               network.switches.size() + network.transformers.size() + network.loads.size() +
                               network.generators.size() + network.capacitors.size() + network.shunts.size() +
                               network.sources.size();
  // A network of 1000 elements reserves 4096 + 384000 = 388096 up front. This is an estimate for
  // speed and not a limit on the output.
  core::json::TextWriter writer(core::json::Layout::indented, 4096 + 384 * elements);
  writer.value(document.root());
  output.text = writer.take();
  output.text += '\n';
  // The findings are moved out last, once the tree is complete, because every emitter adds to them
  // through the context.
  output.findings = std::move(context.findings);
  return output;
}

}  // namespace kelvane::dist
