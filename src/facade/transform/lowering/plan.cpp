// The lowering plan and the conductor classification.
#include "facade/transform/lowering/plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/network/identity_hash.h"

namespace kelvane::facade::lowering {
namespace {

using core::str_cat;

// False for NaN, infinities, zero and negative values, so a value that passes can be used as a
// divisor.
bool finite_positive(double value) noexcept { return std::isfinite(value) && value > 0; }

// Counts the terminals that are not neutral: {"1", "2", "3", "n"} gives 3. `bus` may be null, in
// which case the name and the network-wide grounded names decide.
std::size_t count_active(const dist::StringList& terminal_map, const dist::DistBus* bus,
                         const GroundedNames& grounded) {
  std::size_t count = 0;
  for (const std::string& name : terminal_map) count += is_neutral_terminal(name, bus, grounded) ? 0 : 1;
  return count;
}

std::string_view connection_name(dist::WindingConnection conn) noexcept {
  return conn == dist::WindingConnection::wye ? "Wye" : "Delta";
}

// Both the number of rows and the length of each row must equal `size`, so 3 needs three rows of
// three. An empty matrix counts as square for size 0.
bool is_square(const dist::FloatMatrix& matrix, std::uint64_t size) noexcept {
  if (matrix.size() != size) return false;
  return std::all_of(matrix.begin(), matrix.end(), [size](const auto& row) { return row.size() == size; });
}

// Whether two stated bounds differ by more than the relative tolerance max(|a|, |b|, 1) × 2^-52.
bool bounds_conflict(double a, double b) noexcept {
  // The floor of 1 keeps the tolerance from shrinking towards zero for small bounds. Values of
  // 1.05 and 1.1 differ by 0.05 against a tolerance of about 2.4e-16 and conflict; a rounding
  // difference in the last bit does not.
  const double scale = std::max({std::fabs(a), std::fabs(b), 1.0});
  return std::fabs(a - b) > scale * 2.220446049250313e-16;
}

// Adds findings for each bus and raises `has_neutral` when a bus has a neutral terminal. The flag
// is never cleared here, so the caller has to start it at false.
void check_buses(const dist::MulticonductorNetworkTables& network, const GroundedNames& grounded, LoweringPlan& plan,
                 bool& has_neutral) {
  for (std::size_t i = 0; i < network.buses.size(); ++i) {
    const dist::DistBus& bus = network.buses[i];
    // Per-phase bounds are a problem only where the uniform bound is missing. A bus stating both
    // `v_min` and `v_min_phase` raises nothing for that side.
    if ((!bus.v_min && bus.v_min_phase) || (!bus.v_max && bus.v_max_phase)) {
      plan.findings.push_back(lowering_finding(
          k_unsupported_object,
          str_cat("bus ", bus.id, " has nonuniform phase voltage bounds that a balanced bus cannot represent"),
          str_cat("/buses/", i)));
    }
    const std::size_t active = count_active(bus.terminals, &bus, grounded);
    // Fewer active terminals than terminals means at least one was judged neutral.
    if (active < bus.terminals.size()) has_neutral = true;
    std::string target = str_cat("/buses/", i, "/terminals");
    // Exactly three active terminals is the only count that passes in silence. Terminals {"1",
    // "2", "n"} leave two active ones and get the ambiguity code, while one or four get the
    // conductor set code.
    if (active < 2) {
      plan.findings.push_back(lowering_finding(
          k_unsupported_conductor_set,
          str_cat("bus ", bus.id, " has ", active,
                  " active terminal; multiconductor to balanced lowering starts with three phase input"),
          std::move(target)));
    } else if (active == 2) {
      plan.findings.push_back(lowering_finding(
          k_ambiguous_terminal_map,
          str_cat("bus ", bus.id, " has two active terminals; no unique positive sequence projection is defined"),
          std::move(target)));
    } else if (active > 3) {
      plan.findings.push_back(lowering_finding(
          k_unsupported_conductor_set,
          str_cat("bus ", bus.id, " has ", active,
                  " active terminals; multiconductor to balanced lowering starts with three phase input"),
          std::move(target)));
    }
  }
}

// Goes through the lines twice, first for the terminal maps and then for the linecodes, so the
// findings are grouped by check rather than by line. Code that relies on their order would notice
// if the loops were merged.
void check_lines(const dist::MulticonductorNetworkTables& network, const NameLookup& lookup,
                 const GroundedNames& grounded, LoweringPlan& plan) {
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    const dist::DistLine& line = network.lines[i];
    // The member name serves both the message and the target path, so it has to match the field
    // name exactly.
    const std::pair<std::string_view, std::pair<const std::string*, const dist::TerminalList*>> ends[2] = {
        {"terminal_map_from", {&line.bus_from, &line.terminal_map_from}},
        {"terminal_map_to", {&line.bus_to, &line.terminal_map_to}}};
    for (const auto& [end, members] : ends) {
      // For a bus that is not in the network the lookup gives null, and the terminals are then
      // judged by their names and the network-wide grounding.
      const std::size_t active = count_active(*members.second, lookup.bus(*members.first), grounded);
      if (active == 3) continue;
      plan.findings.push_back(lowering_finding(
          k_unsupported_conductor_set,
          str_cat("line ", line.name, " ", end, " has ", active,
                  " active terminal(s); balanced branch lowering requires three active phase conductors"),
          str_cat("/lines/", i, "/", end)));
    }
  }
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    const dist::DistLine& line = network.lines[i];
    const std::string target = str_cat("/lines/", i, "/linecode");
    const dist::DistLineCode* linecode = lookup.linecode(line.linecode);
    if (!linecode) {
      plan.findings.push_back(lowering_finding(
          k_unknown_linecode, str_cat("line ", line.name, " references unknown linecode `", line.linecode, "`"),
          target));
      // The checks below read the linecode, so a line without one ends here.
      continue;
    }
    const std::uint64_t n = linecode->n_conductors;
    // Compares full map lengths, neutrals included, unlike the active counts above. A line with
    // three phases and a neutral needs a linecode of 4 conductors and 4 by 4 matrices.
    if (n != line.terminal_map_from.size() || n != line.terminal_map_to.size()) {
      plan.findings.push_back(lowering_finding(
          k_linecode_terminal_mismatch,
          str_cat("line ", line.name, " uses linecode ", linecode->name, " with ", n,
                  " conductor(s), but its terminal maps have ", line.terminal_map_from.size(), " and ",
                  line.terminal_map_to.size(), " terminal(s)"),
          target));
    }
    // All six matrices have to match the linecode's own conductor count; a single missing row in
    // any of them raises one finding for the line.
    const bool square = is_square(linecode->r_series, n) && is_square(linecode->x_series, n) &&
                        is_square(linecode->g_from, n) && is_square(linecode->b_from, n) &&
                        is_square(linecode->g_to, n) && is_square(linecode->b_to, n);
    if (!square) {
      plan.findings.push_back(lowering_finding(
          k_invalid_linecode_matrix,
          str_cat("linecode ", linecode->name, " does not carry square ", n, " conductor matrices"), target));
    }
  }
}

// Closed switches are checked for whether their two buses can be merged into one. Findings
// accumulate, so one switch can raise several.
void check_switches(const dist::MulticonductorNetworkTables& network, const NameLookup& lookup,
                    const GroundedNames& grounded, LoweringPlan& plan) {
  // Folded bus names of the voltage sources, searched once per closed switch.
  std::vector<std::string> source_buses;
  source_buses.reserve(network.sources.size());
  for (const dist::VoltageSource& source : network.sources) source_buses.push_back(fold_name(source.bus));
  std::sort(source_buses.begin(), source_buses.end());
  // The binary search relies on the list being sorted and on both sides being folded the same way.
  const auto carries_source = [&source_buses](std::string_view bus) {
    return std::binary_search(source_buses.begin(), source_buses.end(), fold_name(bus));
  };
  for (std::size_t i = 0; i < network.switches.size(); ++i) {
    const dist::DistSwitch& element = network.switches[i];
    const std::string target = str_cat("/switches/", i);
    if (element.open) {
      plan.findings.push_back(lowering_finding(
          k_dropped_open_switch,
          str_cat("open switch ", element.name, " is dropped by multiconductor to balanced lowering"), target));
      // An open switch joins nothing, so its rating, buses and terminals are not examined.
      continue;
    }
    // Only a finite entry is a limit. A switch without `i_max`, or with infinite values alone,
    // passes.
    if (element.i_max && std::any_of(element.i_max->begin(), element.i_max->end(),
                                     [](double value) { return std::isfinite(value); })) {
      plan.findings.push_back(lowering_finding(
          k_rated_closed_switch,
          str_cat("closed switch ", element.name,
                  " carries a finite ampacity; merging its buses would remove the branch flow the limit constrains"),
          target));
    }
    const dist::DistBus* from = lookup.bus(element.bus_from);
    // The second bus is looked up only if the first is known, so when both are unknown the message
    // names `bus_from`.
    const dist::DistBus* to = from ? lookup.bus(element.bus_to) : nullptr;
    if (!from || !to) {
      plan.findings.push_back(lowering_finding(
          k_unknown_bus,
          str_cat("switch ", element.name, " references unknown bus ", from ? element.bus_to : element.bus_from),
          target));
      // Everything below dereferences both buses.
      continue;
    }
    if (!same_active_conductors(from, element.terminal_map_from, to, element.terminal_map_to, grounded)) {
      plan.findings.push_back(lowering_finding(
          k_switch_terminal_mismatch,
          str_cat("closed switch ", element.name,
                  " does not map identical conductors on both ends, so its buses are not electrically identical"),
          target));
    }
    // A switch with both ends on one bus merges nothing, and the source and bound checks would
    // compare that bus with itself. The conductor check above still applies to it.
    if (equal_folded(element.bus_from, element.bus_to)) continue;
    if (carries_source(element.bus_from) && carries_source(element.bus_to)) {
      plan.findings.push_back(lowering_finding(
          k_switch_merge_conflict,
          str_cat("closed switch ", element.name, " joins two buses that both carry voltage source references"),
          target));
    }
    // Pointers to members let one comparison serve both bounds, so a switch can raise a separate
    // finding for each.
    const std::pair<std::string_view, dist::BoxedOptional<double> dist::DistBus::*> bounds[2] = {
        {"v_min", &dist::DistBus::v_min}, {"v_max", &dist::DistBus::v_max}};
    for (const auto& [name, member] : bounds) {
      const dist::BoxedOptional<double>& a = from->*member;
      const dist::BoxedOptional<double>& b = to->*member;
      // A bound stated on just one side is no conflict; two stated values have to differ.
      if (!a || !b || !bounds_conflict(*a, *b)) continue;
      plan.findings.push_back(lowering_finding(
          k_switch_merge_conflict,
          str_cat("closed switch ", element.name, " joins buses stating different ", name, " bounds (",
                  message_number(*a), " and ", message_number(*b), ")"),
          target));
    }
  }
}

}  // namespace

// Folds ASCII letters only, so other characters keep their case. Name sets and keys built with
// this must also be searched with a folded name.
std::string fold_name(std::string_view name) { return core::ascii_lower(name); }

bool equal_folded(std::string_view a, std::string_view b) noexcept { return core::ascii_case_equal(a, b); }

std::string message_number(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

// Without a target the finding concerns the network as a whole, as with an invalid base or a
// missing phase reference.
core::Diagnostic lowering_finding(const core::DiagnosticInfo& entry, std::string message,
                                  std::optional<std::string> target) {
  core::Diagnostic finding = core::new_diagnostic(entry, std::move(message));
  // Targets are built from fixed member names and positions: always 1 to 8,192 bytes without NUL.
  finding.target = std::move(target);
  return finding;
}

// False for an empty list, so a plan without findings counts as ready.
bool has_error(const std::vector<core::Diagnostic>& findings) noexcept {
  return std::any_of(findings.begin(), findings.end(),
                     [](const core::Diagnostic& finding) { return finding.severity == core::Severity::Error; });
}

namespace {

// The name folded into one buffer per thread: lookups run once per element reference.
std::string_view folded_probe(std::string_view name) {
  thread_local std::string folded;
  folded.assign(name);
  for (char& c : folded) c = core::ascii_lower(c);
  return folded;
}

// Packs a short name into one word so it can be compared as a number. The name must not exceed the
// eight bytes of the word, so callers test its length against `k_inline_bytes` first. Unused bytes
// stay zero.
std::uint64_t inline_name(std::string_view folded) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, folded.data(), folded.size());
  return word;
}

}  // namespace

// Sizes the table for `count` names and discards the slots held before. `insert` never grows it,
// so all names must be accounted for here.
void FoldedNameIndex::reserve(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  // Doubling from 16 keeps the capacity a power of two and at least twice the count: 10 names give
  // 32 slots. At most half are then filled, so a probe always meets an empty slot.
  slots_.assign(capacity, Slot{});
  // With a power of two, `hash & mask_` equals the remainder: a capacity of 32 gives the mask 31.
  mask_ = capacity - 1;
}

// Hash and length are compared first, which rules out most other names cheaply. The length also
// separates names whose padded words would be equal.
bool FoldedNameIndex::holds(const Slot& slot, std::uint64_t hash, std::string_view folded) const noexcept {
  if (slot.hash != hash || slot.length != folded.size()) return false;
  if (folded.size() <= k_inline_bytes) return slot.name == inline_name(folded);
  // For a long name `slot.name` is an offset into `long_names_`, not the name itself. The length
  // decides which of the two readings applies, and `insert` must make the same choice.
  return std::string_view(long_names_).substr(slot.name, slot.length) == folded;
}

// Needs a prior `reserve`: the probe indexes the slots directly and has no other end than an empty
// slot or an equal name.
void FoldedNameIndex::insert(std::string_view name, std::size_t position, Keep keep) {
  const std::string_view folded = folded_probe(name);
  const std::uint64_t hash = tx::fast_text_hash(folded);
  // Linear probing: a taken slot sends the search to the next one, and the mask wraps it from the
  // last slot to the first.
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    Slot& slot = slots_[at];
    if (slot.position == k_empty) {
      slot.hash = hash;
      slot.position = position;
      slot.length = folded.size();
      if (folded.size() <= k_inline_bytes) {
        slot.name = inline_name(folded);
      } else {
        // The offset is read before the append, so it marks where this name starts. An offset
        // stays valid when the string reallocates, which a pointer would not.
        slot.name = long_names_.size();
        long_names_.append(folded);
      }
      return;
    }
    if (holds(slot, hash, folded)) {
      // Decides duplicates. With "Bus1" at position 0 and "BUS1" at 4, `Keep::last` ends with 4
      // and `Keep::first` stays at 0.
      if (keep == Keep::last) slot.position = position;
      return;
    }
  }
}

std::optional<std::size_t> FoldedNameIndex::find(std::string_view name) const {
  // An index without slots has nothing to probe, and the loop below would read outside the vector.
  if (slots_.empty()) return std::nullopt;
  const std::string_view folded = folded_probe(name);
  const std::uint64_t hash = tx::fast_text_hash(folded);
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    // `insert` would have placed the name here at the latest, so an empty slot proves it is
    // absent.
    if (slot.position == k_empty) return std::nullopt;
    if (holds(slot, hash, folded)) return slot.position;
  }
}

// Keeps a pointer to the network and positions into its vectors. The network must outlive the
// lookup, and its buses and linecodes must not be reordered or removed meanwhile. Among names
// equal apart from case, the first one is found.
NameLookup::NameLookup(const dist::MulticonductorNetworkTables& network)
    : network_(&network),
      buses_(network.buses, [](const dist::DistBus& bus) -> const std::string& { return bus.id; },
             FoldedNameIndex::Keep::first),
      linecodes_(network.linecodes, [](const dist::DistLineCode& code) -> const std::string& { return code.name; },
                 FoldedNameIndex::Keep::first) {}

// Null for an unknown name. Otherwise the pointer leads into the network's own vector and is valid
// as long as that is unchanged.
const dist::DistBus* NameLookup::bus(std::string_view name) const {
  const auto position = buses_.find(name);
  return position ? &network_->buses[*position] : nullptr;
}

const dist::DistLineCode* NameLookup::linecode(std::string_view name) const {
  const auto position = linecodes_.find(name);
  return position ? &network_->linecodes[*position] : nullptr;
}

// Gathers the grounded terminals of all buses into one set, so a name grounded at one bus counts
// as neutral throughout the network. If one bus grounds "4", a "4" in any terminal map is neutral.
// Names are stored unfolded.
GroundedNames grounded_terminal_names(const std::vector<dist::DistBus>& buses) {
  GroundedNames names;
  for (const dist::DistBus& bus : buses) names.insert(bus.grounded.begin(), bus.grounded.end());
  return names;
}

// The names "0", "n" and "N" are neutral even where nothing is grounded. Any other name has to be
// grounded, at this bus or somewhere in the network, and is compared with its exact case.
bool is_neutral_terminal(std::string_view name, const dist::DistBus* bus, const GroundedNames& grounded) {
  if (name == "0" || name == "n" || name == "N") return true;
  if (bus && std::find(bus->grounded.begin(), bus->grounded.end(), name) != bus->grounded.end()) return true;
  return grounded.contains(name);
}

// Returns indices into the terminal map in ascending order, not terminal names: {"1", "n", "2",
// "3"} gives {0, 2, 3}.
std::vector<std::size_t> active_conductor_positions(const dist::StringList& terminal_map, const dist::DistBus* bus,
                                                    const GroundedNames& grounded) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < terminal_map.size(); ++i) {
    if (!is_neutral_terminal(terminal_map[i], bus, grounded)) positions.push_back(i);
  }
  return positions;
}

// The complement of `active_conductor_positions` for the same arguments: {"1", "n", "2", "3"}
// gives {1}. Together they cover each position once.
std::vector<std::size_t> neutral_conductor_positions(const dist::StringList& terminal_map, const dist::DistBus* bus,
                                                     const GroundedNames& grounded) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < terminal_map.size(); ++i) {
    if (is_neutral_terminal(terminal_map[i], bus, grounded)) positions.push_back(i);
  }
  return positions;
}

// Walks both maps in step and skips neutrals on each side. {"1", "2", "3", "n"} matches {"1", "2",
// "3"}, but {"1", "2"} does not match {"2", "1"}, because order counts.
bool same_active_conductors(const dist::DistBus* bus_1, const dist::StringList& map_1, const dist::DistBus* bus_2,
                            const dist::StringList& map_2, const GroundedNames& grounded) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    while (i < map_1.size() && is_neutral_terminal(map_1[i], bus_1, grounded)) ++i;
    while (j < map_2.size() && is_neutral_terminal(map_2[j], bus_2, grounded)) ++j;
    const bool end_1 = i == map_1.size();
    const bool end_2 = j == map_2.size();
    // Equal only if both maps run out together; otherwise one side has an active conductor more.
    // Two maps without active conductors therefore match.
    if (end_1 || end_2) return end_1 && end_2;
    if (!equal_folded(map_1[i], map_2[j])) return false;
    ++i;
    ++j;
  }
}

// Returns the two windings, or the first reason found against them. The reason starts with a verb
// because the caller puts "transformer" and the name before it. The winding pointers lead into
// `transformer`, which has to outlive them.
std::variant<LowerableWindings, std::string> transformer_lowering_refusal(const NameLookup& lookup,
                                                                          const dist::DistTransformer& transformer,
                                                                          const GroundedNames& grounded) {
  if (transformer.phases != 3) {
    return str_cat("has ", transformer.phases, " phases; only a three phase transformer lowers");
  }
  if (transformer.windings.size() != 2) {
    return str_cat("has ", transformer.windings.size(), " windings; only a two winding transformer lowers");
  }
  const dist::DistWinding& first = transformer.windings[0];
  const dist::DistWinding& second = transformer.windings[1];
  // Equal connections are refused, so past this point one winding is wye and the other delta, in
  // either order.
  if (first.conn == second.conn) {
    return str_cat("states a ", connection_name(first.conn), "-", connection_name(second.conn),
                   " connection; only wye_delta and delta_wye lower, with their representable thirty degree shift");
  }
  for (const dist::DistWinding* winding : {&first, &second}) {
    const dist::DistBus* bus = lookup.bus(winding->bus);
    if (!bus) return str_cat("references unknown bus ", winding->bus);
    const std::size_t active = count_active(winding->terminal_map, bus, grounded);
    if (active != 3) {
      return str_cat("winding on bus ", winding->bus, " maps ", active,
                     " active conductors; a full three phase map is required");
    }
    if (!finite_positive(winding->v_ref)) {
      return str_cat("winding on bus ", winding->bus, " has no finite positive voltage rating");
    }
    // Zero resistance is allowed, unlike a zero voltage rating or tap, which `finite_positive`
    // rejects.
    if (!std::isfinite(winding->r_pct) || winding->r_pct < 0) {
      return str_cat("winding on bus ", winding->bus, " has no finite nonnegative resistance");
    }
    if (!finite_positive(winding->tap)) return str_cat("winding on bus ", winding->bus, " has no finite positive tap");
  }
  if (!finite_positive(first.s_rating)) return std::string{"has no finite positive power rating"};
  if (!finite_positive(second.s_rating)) return std::string{"has no finite positive low winding power rating"};
  // Only the first reactance is read, as two windings form a single pair. The emptiness test has
  // to come first, since `front` on an empty list is undefined. Zero passes.
  if (transformer.xsc_pct.empty() || !std::isfinite(transformer.xsc_pct.front()) || transformer.xsc_pct.front() < 0) {
    return std::string{"states no finite short circuit reactance"};
  }
  return LowerableWindings{&first, &second};
}

// Gives an object with the one member `key`: `text`. The object must be closed before `finish`,
// because the next call on this thread begins a new one in the same builder.
core::Extras single_entry_extras(std::string_view key, std::string_view text) {
  // One builder per thread, reused: every lowered record gets one of these maps.
  thread_local core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  builder.key(key);
  builder.string_value(text);
  builder.end_object();
  return core::Extras{builder.finish()};
}

// Runs each check regardless of earlier failures, so a single plan lists all the obstacles found.
// Nothing is lowered here; `has_error` on the findings tells the caller whether to go on.
LoweringPlan plan_balanced_lowering(const dist::MulticonductorNetworkTables& network, double base_mva) {
  LoweringPlan plan;
  plan.base_mva = base_mva;
  plan.assumptions.emplace_back("sequence transform convention: FortescuePowerInvariant");
  if (!finite_positive(base_mva)) {
    plan.findings.push_back(lowering_finding(
        k_invalid_base_mva,
        "base_mva must be positive and finite for multiconductor to balanced lowering; got " + message_number(base_mva)));
  }
  // Built once and passed to all checks, so that a terminal is judged neutral by the same set
  // everywhere.
  const GroundedNames grounded = grounded_terminal_names(network.buses);
  const NameLookup lookup(network);
  bool has_neutral = false;
  check_buses(network, grounded, plan, has_neutral);
  // Depends on `check_buses` having run. However many buses have neutrals, the plan gets one
  // approximation and one finding without a target.
  if (has_neutral) {
    plan.approximations.emplace_back(k_kron_approximation);
    plan.findings.push_back(lowering_finding(
        k_kron_reduction_required, "neutral conductors require Kron reduction before the sequence transform"));
  }
  // One source with three active terminals is enough; further sources with fewer do not matter
  // here.
  const bool has_reference = std::any_of(network.sources.begin(), network.sources.end(), [&](const auto& source) {
    return count_active(source.terminal_map, lookup.bus(source.bus), grounded) == 3;
  });
  if (!has_reference) {
    plan.findings.push_back(lowering_finding(
        k_missing_phase_reference, "multiconductor to balanced lowering requires a three phase voltage source reference"));
  }
  check_lines(network, lookup, grounded, plan);
  check_switches(network, lookup, grounded, plan);
  for (std::size_t i = 0; i < network.transformers.size(); ++i) {
    const dist::DistTransformer& transformer = network.transformers[i];
    auto refusal = transformer_lowering_refusal(lookup, transformer, grounded);
    // Only the reason is used at this stage, and the windings of a transformer that passes are
    // discarded.
    if (const std::string* reason = std::get_if<std::string>(&refusal)) {
      plan.findings.push_back(lowering_finding(k_unsupported_transformer,
                                               str_cat("transformer ", transformer.name, " ", *reason),
                                               str_cat("/transformers/", i)));
    }
  }
  // Each untyped object still in the network raises a finding. The callers in module.cpp take
  // out-of-service objects away beforehand, so those raise none.
  for (std::size_t i = 0; i < network.untyped.size(); ++i) {
    const dist::UntypedObject& object = network.untyped[i];
    plan.findings.push_back(lowering_finding(
        k_unsupported_object,
        str_cat(object.class_name, " ", object.name, " is preserved as an untyped object and cannot be lowered"),
        str_cat("/untyped/", i)));
  }
  return plan;
}

}  // namespace kelvane::facade::lowering
