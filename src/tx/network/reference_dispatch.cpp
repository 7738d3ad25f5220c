/*
 * Finds reference generators that look stopped and raises their output to their minimum. The query
 * and the edit share one predicate, so they pick the same units, and the edit's returned record
 * supplies the count and first unit for the note.
 */
#include "tx/network/reference_dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

constexpr double k_zero_output_mw = 1e-3;

std::unordered_set<std::uint64_t> reference_buses(const BalancedNetworkTables& network) {
  std::unordered_set<std::uint64_t> buses;
  for (const Bus& bus : network.buses) {
    if (bus.kind == BusKind::ref) buses.insert(bus.id);
  }
  return buses;
}

// The minimum must be finite because it is later written as the output. A NaN output fails the
// comparison, so such a unit is left alone.
bool looks_stopped(const Generator& generator, const std::unordered_set<std::uint64_t>& references) {
  return generator.in_service && generator.voltage_regulation_on && std::isfinite(generator.pmin) &&
         generator.pmin > 0.0 && std::fabs(generator.pg) < k_zero_output_mw && references.contains(generator.bus);
}

}  // namespace

bool has_stopped_looking_reference_generator(const BalancedNetworkTables& network) {
  const auto references = reference_buses(network);
  return !references.empty() && std::any_of(network.generators.begin(), network.generators.end(),
                                            [&](const Generator& unit) { return looks_stopped(unit, references); });
}

HeldReferences hold_reference_generators_at_minimum(BalancedNetwork& network) {
  HeldReferences held;
  const auto references = reference_buses(network.tables());
  // The list is copied for writing only when a generator changes.
  const auto& units = network->generators;
  // Without a match the result keeps a count of 0 and an empty text, and the generator list stays
  // shared.
  if (references.empty() ||
      std::none_of(units.begin(), units.end(), [&](const Generator& unit) { return looks_stopped(unit, references); })) {
    return held;
  }
  // From here only the writable list is used, since it may be a different copy from the one
  // `units` refers to.
  for (Generator& generator : generators_mut(network)) {
    if (!looks_stopped(generator, references)) continue;
    // The post-increment is 0 only for the first match, so later ones add to the count without
    // replacing the text.
    if (held.count++ == 0) {
      held.first = generator.uid ? core::str_cat("`", *generator.uid, "`") : core::str_cat("at bus ", generator.bus);
    }
    generator.pg = generator.pmin;
  }
  return held;
}

// Meant for a count above zero, as the sentence names the first generator.
std::string reference_generators_note(const HeldReferences& held) {
  return core::str_cat(held.count,
                       " reference generator(s) at zero output below their minimum active power, which PowSyBl's load "
                       "flow takes for stopped units without voltage control, written at their minimum: the reference "
                       "bus balances the power either way (first: generator ",
                       held.first, ")");
}

}  // namespace kelvane::tx
