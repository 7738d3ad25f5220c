/*
 * Builds the normalized copy in one pass: it checks the options and the base, filters and converts
 * each list, settles the bus kinds and then assembles a new network. Buses go first, because the
 * set of their surviving numbers decides which other elements stay and which optional bus
 * references are kept. The kept generators in turn decide the bus kinds and, where no reference
 * bus is left, the slack. Remarks and warnings gather in one collector on the way, so their order
 * follows the order of these steps.
 */
#include "tx/normalize/normalize.h"

#include <cmath>
#include <compare>
#include <limits>
#include <numbers>
#include <utility>

#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/collect/number_text.h"
#include "tx/normalize/per_unit.h"

namespace kelvane::tx {
namespace {

constexpr double k_half_pi = std::numbers::pi / 2;

// Treats two NaNs as equal, so a NaN bound that stays NaN does not count as a change.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Keeps the elements `keep` accepts, converted, with their input positions.
template <class T, class Keep, class Convert>
std::vector<T> keep_converted(const SharedList<T>& input, std::vector<std::optional<std::uint64_t>>& origins,
                              Keep keep, Convert convert) {
  std::vector<T> kept;
  kept.reserve(input.size());
  std::uint64_t position = 0;
  // `convert` runs only on accepted elements and in input order. `kept` and `origins` grow
  // together, so entry i of one belongs to entry i of the other: keeping inputs 0 and 2 gives
  // origins {0, 2}.
  for (const T& element : input) {
    if (keep(element)) {
      kept.push_back(convert(element));
      origins.emplace_back(position);
    }
    ++position;
  }
  return kept;
}

// Pulls each branch's angle bounds into the modelled range, raising one finding per changed branch.
void clamp_angle_bounds(std::vector<Branch>& branches, double pad, FindingCollector& collector) {
  std::uint64_t position = 0;
  for (Branch& branch : branches) {
    // The index in the message counts kept branches; `origins.branches` leads from it back to the
    // input position.
    const std::uint64_t index = position++;
    // Bounds are already in radians here. An angmin of -360 degrees arrives as about -6.28 and
    // becomes -pad, while -30 degrees (about -0.52) stays. NaN fails the comparisons and passes
    // through.
    double lower = branch.angmin <= -k_half_pi ? -pad : branch.angmin;
    double upper = branch.angmax >= k_half_pi ? pad : branch.angmax;
    // Both bounds at zero are taken as no limit given. Crossed bounds can also come from the step
    // above: 100 and 120 degrees arrive as 1.745 and 2.094, the upper one drops to 1.0472 with the
    // default pad, and the pair is then reset to -pad and pad.
    if (lower > upper || (lower == 0.0 && upper == 0.0)) {
      lower = -pad;
      upper = pad;
    }
    std::string parts;
    const auto note = [&](std::string_view name, double& bound, double value) {
      // The old value must be printed before `bound` is overwritten, since `bound` refers to the
      // branch's own field.
      if (same_value(bound, value)) return;
      if (!parts.empty()) parts += ", ";
      parts += core::str_cat(name, " ", message_float(bound), " -> ", message_float(value));
      bound = value;
    };
    note("angmin", branch.angmin, lower);
    note("angmax", branch.angmax, upper);
    if (!parts.empty()) {
      record_finding(collector, k_canonicalize_normalize_bounds_clamped,
                     core::str_cat("branch ", index, " angle difference bounds clamped: ", parts));
    }
  }
}

// NaN ranks as minus infinity; otherwise the total order of floats (-0.0 below 0.0).
bool pmax_at_least(double candidate, double best) {
  // Mapping NaN to minus infinity lets a generator with a real pmax win over one without, and
  // keeps the comparison a total order.
  const auto key = [](double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; };
  return std::strong_order(key(candidate), key(best)) >= 0;
}

}  // namespace

CaseResult<NormalizedCase> to_normalized_with_options(const BalancedNetwork& network, const NormalizeOptions& options) {
  const double pad = options.angle_bound_pad;
  // The pad is checked only when it will be used, and the test is written so that NaN fails it. A
  // pad of pi/2 or more would put the replaced bounds outside the range they are meant to enter.
  if (options.clamp_angle_bounds && !(std::isfinite(pad) && pad > 0.0 && pad < k_half_pi)) {
    return CaseError{CaseError::InvalidNormalizeOption{"angle_bound_pad", pad}};
  }
  const BalancedNetworkTables& input = network.tables();
  const double base = input.base_mva;
  // Powers are divided by this base below, so zero, negative and non-finite bases stop here.
  if (!(std::isfinite(base) && base > 0.0)) return CaseError{CaseError::InvalidBaseMva{base}};

  NormalizedCase result;
  ElementOrigins& origins = result.origins;
  FindingCollector collector;

  BusSet kept;
  kept.reserve(input.buses.size());
  std::vector<Bus> buses = keep_converted(
      input.buses, origins.buses, [](const Bus& bus) { return bus.kind != BusKind::isolated; },
      [&](const Bus& bus) {
        // Filling `kept` while buses are converted makes it complete before any other list is
        // filtered; moving another list ahead of this one would drop all its elements.
        kept.insert(bus.id);
        return bus_to_per_unit(bus);
      });
  const auto survives = [&](std::uint64_t bus) { return kept.contains(bus); };

  std::vector<Load> loads = keep_converted(
      input.loads, origins.loads, [&](const Load& e) { return e.in_service && survives(e.bus); },
      [&](const Load& e) { return load_to_per_unit(e, base); });
  std::vector<Shunt> shunts = keep_converted(
      input.shunts, origins.shunts, [&](const Shunt& e) { return e.in_service && survives(e.bus); },
      [&](const Shunt& e) { return shunt_to_per_unit(e, base, kept); });
  std::vector<StaticVarCompensator> svcs = keep_converted(
      input.static_var_compensators, origins.static_var_compensators,
      [&](const StaticVarCompensator& e) { return e.in_service && survives(e.bus); },
      [&](const StaticVarCompensator& e) { return static_var_compensator_to_per_unit(e, base); });
  std::vector<Branch> branches = keep_converted(
      input.branches, origins.branches,
      [&](const Branch& e) { return e.in_service && survives(e.from) && survives(e.to); },
      [&](const Branch& e) { return branch_to_per_unit(e, base, kept); });
  // Clamping has to follow the conversion, because its limits are radians and the input bounds are
  // degrees.
  if (options.clamp_angle_bounds) clamp_angle_bounds(branches, pad, collector);
  // A switch is judged by its two end buses alone, so its own state does not remove it.
  std::vector<Switch> switches = keep_converted(
      input.switches, origins.switches, [&](const Switch& e) { return survives(e.from) && survives(e.to); },
      [&](const Switch& e) { return switch_to_per_unit(e, base); });
  std::vector<Generator> generators = keep_converted(
      input.generators, origins.generators, [&](const Generator& e) { return e.in_service && survives(e.bus); },
      [&](const Generator& e) { return generator_to_per_unit(e, base, kept); });
  std::vector<Storage> storage = keep_converted(
      input.storage, origins.storage, [&](const Storage& e) { return e.in_service && survives(e.bus); },
      [&](const Storage& e) { return storage_to_per_unit(e, base); });
  std::vector<Hvdc> hvdc = keep_converted(
      input.hvdc, origins.hvdc, [&](const Hvdc& e) { return e.in_service && survives(e.from) && survives(e.to); },
      [&](const Hvdc& e) { return hvdc_to_per_unit(e, base); });
  std::vector<Transformer3W> transformers = keep_converted(
      input.transformers_3w, origins.transformers_3w,
      [&](const Transformer3W& e) {
        // Losing one of the three winding buses drops the whole transformer; no two-winding
        // remainder is made.
        return e.in_service && survives(e.windings[0].bus) && survives(e.windings[1].bus) &&
               survives(e.windings[2].bus);
      },
      [&](const Transformer3W& e) { return transformer_3w_to_per_unit(e, base, kept); });

  // Bus kinds: PV where a kept generator sits (REF stays REF), PQ elsewhere.
  BusSet generator_buses;
  generator_buses.reserve(generators.size());
  for (const Generator& generator : generators) generator_buses.insert(generator.bus);
  bool has_reference = false;
  // A REF bus without a kept generator turns into PQ as well, so a case that states a reference
  // can still reach the designation below. Several REF buses with generators all stay REF.
  for (Bus& bus : buses) {
    if (generator_buses.contains(bus.id)) {
      if (bus.kind != BusKind::ref) bus.kind = BusKind::pv;
    } else {
      bus.kind = BusKind::pq;
    }
    has_reference = has_reference || bus.kind == BusKind::ref;
  }

  if (!has_reference) {
    // An empty network also ends here, since it has neither a reference nor a generator.
    if (generators.empty()) return CaseError{CaseError::NoReferenceBus{}};
    const Generator* largest = &generators.front();
    for (const Generator& generator : generators) {
      // Ties go to the later generator: with pmax 1.0, 2.5 and 2.5 the third is chosen. `largest`
      // points into `generators`, so it must be used before that vector is moved into the body.
      if (pmax_at_least(generator.pmax, largest->pmax)) largest = &generator;
    }
    // The generator passed the filter, so its bus is in `buses`; should the number occur twice,
    // only the first such bus becomes REF.
    for (Bus& bus : buses) {
      if (bus.id != largest->bus) continue;
      bus.kind = BusKind::ref;
      record_finding(collector, k_canonicalize_normalize_reference_designated,
                     core::str_cat("the case states no reference bus that survives normalization; bus ", bus.id,
                                   " hosts the largest pmax in-service generator and was designated the slack"));
      break;
    }
  }

  if (!generators.empty()) {
    bool any_cost = false;
    for (const Generator& generator : generators) any_cost = any_cost || generator.cost.has_value();
    // A single generator with a cost is enough to suppress the warning.
    if (!any_cost) {
      record_finding(collector, k_canonicalize_normalize_gen_cost_absent,
                     core::str_cat("the case has ", generators.size(),
                                   " in-service generator(s) and no cost data; any cost objective built from it is "
                                   "identically zero"));
    }
  }

  BalancedNetworkTables body;
  body.name = input.name;
  // The base stays in MVA, so per-unit values can still be turned back into physical ones.
  body.base_mva = input.base_mva;
  body.base_frequency = input.base_frequency;
  body.geo = input.geo;
  body.case_metadata = input.case_metadata;
  body.detailed_connectivity = input.detailed_connectivity;
  body.generated_uids = input.generated_uids;
  body.buses.set(std::move(buses));
  body.loads.set(std::move(loads));
  body.shunts.set(std::move(shunts));
  body.static_var_compensators.set(std::move(svcs));
  body.branches.set(std::move(branches));
  body.switches.set(std::move(switches));
  body.generators.set(std::move(generators));
  body.storage.set(std::move(storage));
  body.hvdc.set(std::move(hvdc));
  body.transformers_3w.set(std::move(transformers));
  body.areas.set({});
  body.solver.reset();
  body.source_format = SourceFormat::normalized;

  result.network = BalancedNetwork(std::move(body));
  result.findings = std::move(collector.findings);
  // The lines are made from `result.findings`, so the collector's findings must have been moved
  // there first.
  result.summary = core::diagnostic_lines(result.findings);
  return result;
}

CaseResult<BalancedNetwork> to_normalized(const BalancedNetwork& network) {
  // Findings and origins are dropped here; a caller that needs to know whether a slack was
  // designated has to use the variant with options.
  auto normalized = to_normalized_with_options(network, NormalizeOptions{});
  if (!normalized.ok()) return std::move(normalized).error();
  return std::move(normalized).value().network;
}

}  // namespace kelvane::tx
