// The lowering context and the lowering's history entry.
#include "facade/transform/lowering/context.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"

namespace kelvane::facade::lowering {
namespace {

using core::str_cat;

// The lowering's own constants and bounded notes cannot break a history rule; if one does, the
// build is at fault.
template <class T>
T expect_history(core::Result<T> result) {
  // Throwing here lets the entry builder below return a plain entry instead of a result.
  if (!result.ok()) {
    throw std::logic_error("the lowering's history entry breaks a history rule: " +
                           core::display_error(result.error()));
  }
  return std::move(result).value();
}

core::json::ValueTree text_value(std::string_view text) {
  core::json::TreeBuilder builder;
  builder.string_value(text);
  return builder.finish();
}

// JSON has no form for NaN or infinity, so such a value is recorded as null instead of failing the
// entry.
core::json::ValueTree number_or_null(double value) {
  core::json::TreeBuilder builder;
  if (std::isfinite(value)) {
    builder.f64_number(value);
  } else {
    builder.null_value();
  }
  return builder.finish();
}

}  // namespace

// Follows parents up to the bus that is its own parent, shortening the path on the way. With
// parents {0, 0, 1, 2} and i = 3, bus 3 is relinked to 1, then bus 1 is its parent's child
// already, and 0 is returned. Only the starting position is checked; the entries themselves must
// lie within the list.
std::size_t find_bus_root(std::vector<std::size_t>& parents, std::size_t i) {
  if (i >= parents.size()) throw std::logic_error("a bus position lies past the merge list");
  while (parents[i] != i) {
    parents[i] = parents[parents[i]];
    i = parents[i];
  }
  return i;
}

// The lower position always becomes the root, so a merged group is represented by its earliest bus
// whatever the order of the switches. Joining 2 with 1 and then 0 with 2 leaves 0 as the root of
// all three.
void union_buses(std::vector<std::size_t>& parents, std::size_t i, std::size_t j) {
  const std::size_t a = find_bus_root(parents, i);
  const std::size_t b = find_bus_root(parents, j);
  // Happens when closed switches form a loop or run in parallel.
  if (a == b) return;
  if (a < b) {
    parents[b] = a;
  } else {
    parents[a] = b;
  }
}

// The order matters: the name index must exist before switch ends can be resolved, all merges must
// be done before roots are read, and roots must be numbered before the other buses copy their
// numbers.
LoweringContext build_lowering_context(const dist::MulticonductorNetworkTables& network, double base_mva,
                                       LoweringPlan plan) {
  LoweringContext context;
  context.base_mva = base_mva;
  context.parameters.emplace("convention", text_value(k_lowering_convention));
  context.parameters.emplace("base_mva", number_or_null(base_mva));

  context.assumptions = std::move(plan.assumptions);
  context.assumptions.push_back(str_cat("balanced power base: ", message_number(base_mva), " MVA"));
  context.assumptions.emplace_back("balanced bus ids are synthesized from multiconductor bus order");
  context.approximations = std::move(plan.approximations);
  context.approximations.emplace_back("wire-coordinate branch and shunt matrices are projected to positive sequence");
  context.approximations.emplace_back("phase injection records are aggregated into scalar balanced injections");
  context.approximations.emplace_back("units are converted from W/var/V/ohm/siemens/radians to MW/MVAr/per-unit/degrees");
  for (const dist::DistSwitch& element : network.switches) {
    if (element.open) {
      // One note covers all open switches, hence the break.
      context.losses.emplace_back("open switches dropped from balanced model");
      break;
    }
  }
  context.diagnostics = std::move(plan.findings);

  const std::size_t n = network.buses.size();
  context.buses = FoldedNameIndex(network.buses, [](const dist::DistBus& bus) -> const std::string& { return bus.id; },
                                  FoldedNameIndex::Keep::last);
  context.bus_keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The key is the position that the bus's id resolves to, which can differ from i when several
    // ids fold alike, since the index is told to keep the last.
    const auto key = context.buses.find(network.buses[i].id);
    if (!key) throw std::logic_error("no entry found for key");
    context.bus_keys[i] = *key;
  }
  std::vector<std::size_t> parents(n);
  // Every bus starts as its own root, the state the merging below relies on.
  for (std::size_t i = 0; i < n; ++i) parents[i] = i;
  for (const dist::DistSwitch& element : network.switches) {
    if (element.open) continue;
    const auto from = context.buses.find(element.bus_from);
    const auto to = context.buses.find(element.bus_to);
    // A closed switch with an end that names no known bus merges nothing and is not listed as
    // removed.
    if (!from || !to) continue;
    union_buses(parents, *from, *to);
    context.removed_switches.push_back(element.name);
    context.assumptions.push_back(str_cat("closed switch ", element.name, " merged bus ", element.bus_to,
                                          " into bus ", element.bus_from,
                                          " and was removed; no impedance was invented for it"));
  }
  context.merge_roots.resize(n);
  context.bus_numbers.resize(n);
  std::uint64_t next_number = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = find_bus_root(parents, i);
    context.merge_roots[i] = root;
    // Only roots use up a number, so numbers run from 1 without gaps. If one closed switch joins
    // buses 1 and 3 of four, the roots are 0, 1, 2, 1 and the final numbers 1, 2, 3, 2.
    if (root == i) context.bus_numbers[i] = next_number++;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = context.merge_roots[i];
    context.bus_numbers[i] = context.bus_numbers[root];
    if (root != i) context.merged_buses.insert_or_assign(network.buses[i].id, network.buses[root].id);
  }
  context.grounded = grounded_terminal_names(network.buses);
  // Bases start empty, and reading one before it is filled throws in bus_voltage_base_at.
  context.bus_bases.assign(n, std::nullopt);
  return context;
}

// An unknown name is an ordinary outcome here, whereas bus_voltage_base treats it as a logic
// error.
std::optional<std::uint64_t> lookup_bus_number(const LoweringContext& context, std::string_view name) {
  const auto position = lookup_folded_name(context.buses, name);
  if (!position) return std::nullopt;
  return context.bus_numbers.at(*position);
}

double bus_voltage_base(const LoweringContext& context, std::string_view name) {
  const auto position = lookup_folded_name(context.buses, name);
  if (!position) throw std::logic_error("every declared bus was based");
  return bus_voltage_base_at(context, *position);
}

double bus_voltage_base_at(const LoweringContext& context, std::size_t position) {
  if (position >= context.bus_bases.size() || !context.bus_bases[position]) {
    throw std::logic_error("every declared bus was based");
  }
  return *context.bus_bases[position];
}

std::vector<std::string> cap_history_notes(const std::vector<std::string>& notes, std::string_view label) {
  constexpr std::size_t k_max_notes = 256;
  // Past the limit one slot is given up for the summary line: 300 notes keep 255 and add "45 more
  // ... elided", 256 in all. Exactly 256 notes are kept whole.
  const std::size_t kept = notes.size() <= k_max_notes ? notes.size() : k_max_notes - 1;
  std::vector<std::string> out;
  out.reserve(std::min(notes.size(), k_max_notes));
  for (std::size_t i = 0; i < kept; ++i) out.push_back(sanitize_lowering_note(notes[i]));
  if (kept < notes.size()) out.push_back(str_cat(notes.size() - kept, " more ", label, " elided"));
  return out;
}

// Approximations, bus merges and removed switches are all recorded as assumptions, in that order
// after the context's own.
HistoryEntry build_lowering_history_entry(std::string_view id, const LoweringContext& context) {
  HistoryEntry entry = expect_history(
      new_history_operation(expect_static_history_id(new_history_id(std::string(id))), HistoryKind::transform,
                            k_lowering_history_name));
  entry = expect_history(set_history_input_type(std::move(entry), k_multiconductor_network_type));
  entry = expect_history(set_history_output_type(std::move(entry), k_balanced_network_type));
  entry = expect_history(check_history_entry(std::move(entry), context.parameters));
  std::vector<std::string> assumptions = context.assumptions;
  for (const std::string& note : context.approximations) assumptions.push_back("approximation: " + note);
  for (const auto& [merged, surviving] : context.merged_buses) {
    assumptions.push_back(str_cat("bus ", merged, " merged into bus ", surviving));
  }
  for (const std::string& name : context.removed_switches) {
    assumptions.push_back(str_cat("switch ", name, " removed by its bus merge"));
  }
  // The cap applies to the joined list and cuts from its end, so switch and merge notes are the
  // first to be elided. Losses are capped separately below.
  for (std::string& note : cap_history_notes(assumptions, k_history_assumptions_label)) {
    entry = expect_history(add_history_assumption(std::move(entry), std::move(note)));
  }
  for (std::string& note : cap_history_notes(context.losses, k_history_losses_label)) {
    entry = expect_history(add_history_loss(std::move(entry), std::move(note)));
  }
  return entry;
}

}  // namespace kelvane::facade::lowering
