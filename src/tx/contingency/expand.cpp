// Subsystem bus selection and automatic contingency expansion.
#include "tx/contingency/expand.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

using Kind = SubsystemSelector::Kind;
using Action = ContingencyAction;

// Turns the automatic entries of a contingency set into explicit cases and works out which buses a
// subsystem selects. Expander::run looks up each entry's subsystem, gets its candidate elements,
// checks their number against the order and the remaining budget, then names each element and
// builds its action. Bus selections and candidate lists are cached for the call and the case
// budget is shared by all entries, so the order of entries decides which ones still fit.
// Candidates are positions in the network tables, so the element index must have been built from
// the same lists.
constexpr std::array<Kind, 5> k_selector_kinds = {Kind::area, Kind::zone, Kind::owner, Kind::bus, Kind::kv_range};

// Ranges include both ends, so lo equal to hi picks one number, and a range with lo above hi
// matches nothing.
bool matches(const SubsystemSelector& selector, const Bus& bus) {
  switch (selector.kind) {
    case Kind::area: return selector.lo <= bus.area && bus.area <= selector.hi;
    case Kind::zone: return selector.lo <= bus.zone && bus.zone <= selector.hi;
    case Kind::owner: {
      const std::uint64_t owner = bus_owner_number(bus);
      return selector.lo <= owner && owner <= selector.hi;
    }
    case Kind::bus: return selector.lo <= bus.id && bus.id <= selector.hi;
    case Kind::kv_range: return selector.kv_lo <= bus.base_kv && bus.base_kv <= selector.kv_hi;  // NaN: false
  }
  return false;  // not reached: the switch names every kind
}

// The ascending numbers of the buses one group selects.
std::vector<BusId> select_group(const SelectorGroup& group, const SharedList<Bus>& buses) {
  // Empty optional means that no kind has been stated yet, which differs from a stated kind that
  // matched no bus. The first stated kind sets the result and later ones can only narrow it, so an
  // empty match stays empty.
  std::optional<std::vector<BusId>> selected;
  for (const Kind kind : k_selector_kinds) {
    const bool stated = std::any_of(group.selectors.begin(), group.selectors.end(),
                                    [kind](const SubsystemSelector& selector) { return selector.kind == kind; });
    if (!stated) continue;
    std::vector<BusId> numbers;
    for (const Bus& bus : buses) {
      for (const SubsystemSelector& selector : group.selectors) {
        if (selector.kind == kind && matches(selector, bus)) {
          numbers.push_back(bus.id);
          // One matching selector of the kind is enough. With areas 1 to 3 and 2 to 5 stated, a
          // bus in area 2 is added once.
          break;
        }
      }
    }
    // std::set_intersection below needs both inputs ascending, so each kind's list is sorted
    // before it is combined.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (!selected) {
      selected = std::move(numbers);
      continue;
    }
    // Different kinds must all hold: if an area selector gives buses 1, 2, 3 and a voltage
    // selector gives 2, 3, 7, the group keeps 2 and 3.
    std::vector<BusId> both;
    std::set_intersection(selected->begin(), selected->end(), numbers.begin(), numbers.end(), std::back_inserter(both));
    *selected = std::move(both);
  }
  // A group without selectors never sets the optional and so selects no bus, rather than every
  // bus.
  return selected.value_or(std::vector<BusId>{});
}

std::string_view order_word(ContingencyOrder order) { return order == ContingencyOrder::single ? "SINGLE" : "DOUBLE"; }

// Together with order_word this forms the label that opens each finding, such as "DOUBLE TIE".
std::string_view target_word(ContingencyTarget target) {
  switch (target) {
    case ContingencyTarget::branch: return "BRANCH";
    case ContingencyTarget::unit: return "UNIT";
    case ContingencyTarget::tie: return "TIE";
  }
  return "BRANCH";  // not reached: the switch names every target
}

// One element an automatic entry takes out.
struct Candidate {
  enum class Family : std::uint8_t { generator, branch, three_winding };
  Family family;
  std::size_t position;
};

// Skip rules by (lower bus, higher bus, trimmed circuit): either orientation matches.
using SkipKeys = std::set<std::tuple<BusId, BusId, std::string>, std::less<>>;

// Puts the lower bus first so that a rule for 7-3 and one for 3-7 give the same key. skipped()
// must order and trim in the same way, or rules would stop matching.
SkipKeys skip_keys(const std::vector<SkipRule>& skips) {
  SkipKeys keys;
  for (const SkipRule& rule : skips) {
    const auto [low, high] = std::minmax(rule.from, rule.to);
    keys.emplace(low, high, std::string{trim_white_space(rule.circuit)});
  }
  return keys;
}

// Serves one expansion call. It keeps references to the set and the index, so both must outlive
// it, and its budget and caches carry over from one specification to the next.
class Expander {
 public:
  Expander(const ContingencySet& set, const ContingencyElementIndex& index)
      : set_(set), index_(index), tables_(*index.network), skips_(skip_keys(set.skips)) {}

  // Copies the explicit parts of the input, then handles the automatic entries in order. Entries
  // that cannot be expanded are put back into the result's automatic list, which starts empty.
  ContingencyExpansion run(const SubsystemSet& subsystems) {
    ContingencyExpansion result;
    result.set.header = set_.header;
    result.set.cases = set_.cases;
    result.set.retained = set_.retained;
    std::vector<ContingencyCase> generated;
    for (const AutomaticSpec& spec : set_.automatic) {
      const std::string label = core::str_cat(order_word(spec.order), " ", target_word(spec.target));
      const Subsystem* subsystem = find_subsystem(subsystems, spec.subsystem);
      if (subsystem == nullptr) {
        result.findings.push_back(core::new_diagnostic(
            k_build_con_subsystem_unknown,
            core::str_cat(label, ": the subsystem set states no subsystem '", spec.subsystem, "'")));
        result.set.automatic.push_back(spec);
        continue;
      }
      // The reference stays valid while later entries add to the cache, because std::map does not
      // move its elements on insertion.
      const std::vector<Candidate>& candidates = candidates_of(spec, *subsystem);
      const std::uint64_t n = candidates.size();
      const std::uint64_t needed = spec.order == ContingencyOrder::single ? 1 : 2;
      const std::string_view noun = n == 1 ? "element" : "elements";
      if (n < needed) {
        result.findings.push_back(core::new_diagnostic(
            k_build_con_specification_empty,
            core::str_cat(label, ": subsystem '", spec.subsystem, "' holds ", n, " in service ", noun,
                          " this specification names, and its order needs ", needed)));
        // The entry is not put back into the automatic list, so it counts as consumed when the
        // skips are decided below.
        continue;
      }
      const std::uint64_t count = case_count(spec.order, n);
      // Compares with what is left of the budget instead of adding to the total, which could wrap
      // when count is saturated. With 1,048,000 cases already made, 576 remain: a double over 34
      // elements needs 561 and fits, while one over 35 needs 595 and is refused.
      if (count > k_max_generated_cases - generated_) {
        result.findings.push_back(core::new_diagnostic(
            k_build_con_specification_too_large,
            core::str_cat(label, ": subsystem '", spec.subsystem, "' holds ", n, " in service ", noun,
                          " this specification names; its ", count, " cases would pass the limit of ",
                          k_max_generated_cases, " generated cases, so it was kept unexpanded")));
        // A refused entry uses none of the budget, so a smaller one after it can still be
        // expanded.
        result.set.automatic.push_back(spec);
        continue;
      }
      generated_ += count;
      generate(spec.order, candidates, generated);
    }
    // Entries left in the result still need the skip rules for a later expansion, so the rules go
    // only when nothing is left. An input without automatic entries also keeps its skips.
    const bool all_consumed = !set_.automatic.empty() && result.set.automatic.empty();
    if (!all_consumed) result.set.skips = set_.skips;
    result.set.cases.reserve(result.set.cases.size() + generated.size());
    for (ContingencyCase& contingency : generated) result.set.cases.push_back(std::move(contingency));
    return result;
  }

 private:
  // What a specification takes out depends only on its subsystem, its target and, for branches, on
  // 3WLOWVOLTAGE (the skips are the call's): each such choice is selected and scanned once per
  // call, however many specifications repeat it.
  using CandidateKey = std::tuple<const Subsystem*, ContingencyTarget, bool>;

  // Looks in the candidate cache first, then in the bus cache, so a UNIT and a TIE entry on one
  // subsystem scan different tables but share a single bus selection.
  const std::vector<Candidate>& candidates_of(const AutomaticSpec& spec, const Subsystem& subsystem) {
    // The flag is cleared for units and ties, where it has no effect, so that entries differing
    // only in it share one cache slot.
    const bool low_voltage_3w = spec.target == ContingencyTarget::branch && spec.low_voltage_3w;
    const CandidateKey key{&subsystem, spec.target, low_voltage_3w};
    auto found = candidates_.find(key);
    if (found != candidates_.end()) return found->second;
    auto selected = buses_.find(&subsystem);
    if (selected == buses_.end()) {
      selected = buses_.emplace(&subsystem, select_subsystem_buses(subsystem, index_.network)).first;
    }
    return candidates_.emplace(key, collect(spec.target, low_voltage_3w, selected->second)).first->second;
  }

  // n for single, n(n-1)/2 for double, saturating.
  static std::uint64_t case_count(ContingencyOrder order, std::uint64_t n) {
    if (order == ContingencyOrder::single) return n;
    // Halves whichever of n and n - 1 is even before multiplying, so the division is exact and the
    // product stays as small as possible: n = 5 gives 5 * 2 = 10, and n = 6 gives 3 * 5 = 15.
    const std::uint64_t a = n % 2 == 0 ? n / 2 : n;
    const std::uint64_t b = n % 2 == 0 ? n - 1 : (n - 1) / 2;
    if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
  }

  // The binary search needs an ascending list, which select_subsystem_buses provides.
  static bool contains(const std::vector<BusId>& buses, BusId bus) {
    return std::binary_search(buses.begin(), buses.end(), bus);
  }

  // Tells whether a skip rule names this branch, in either direction. The position picks the
  // circuit from the index, so it must be the branch's own position in the network list.
  bool skipped(const Branch& branch, std::size_t position) const {
    if (skips_.empty()) return false;
    const auto [low, high] = std::minmax(branch.from, branch.to);
    // The transparent comparator of SkipKeys lets a string_view be looked up without building a
    // string for each branch.
    return skips_.count(std::tuple<BusId, BusId, std::string_view>{low, high,
                                                                   trim_white_space(index_.branch_circuits[position])}) > 0;
  }

  // Prefers the winding's own nominal voltage; zero, negative or NaN falls back to the base
  // voltage of its bus. A bus that the index does not know gives 0.0, which ranks below any
  // positive voltage.
  double winding_voltage(const Winding& winding) const {
    if (winding.nominal_kv > 0.0) return winding.nominal_kv;
    const auto position = bus_position(index_, winding.bus);
    return position ? tables_.buses[*position].base_kv : 0.0;
  }

  BusId low_voltage_bus(const Transformer3W& transformer) const {
    std::size_t chosen = 0;
    double voltage = winding_voltage(transformer.windings[0]);
    for (std::size_t k = 1; k < 3; ++k) {
      const double candidate = winding_voltage(transformer.windings[k]);
      // The strict comparison leaves ties with the earlier winding: voltages of 230, 13.8 and 13.8
      // choose the second winding.
      if (candidate < voltage) {
        chosen = k;
        voltage = candidate;
      }
    }
    return transformer.windings[chosen].bus;
  }

  // Scans the tables in network order, and that order fixes the order of the generated cases. Skip
  // rules are applied to the branch table only, not to generators or three-winding transformers.
  std::vector<Candidate> collect(ContingencyTarget target, bool low_voltage_3w,
                                 const std::vector<BusId>& buses) const {
    std::vector<Candidate> candidates;
    if (target == ContingencyTarget::unit) {
      const auto& generators = tables_.generators;
      for (std::size_t position = 0; position < generators.size(); ++position) {
        const Generator& generator = generators[position];
        if (generator.in_service && contains(buses, generator.bus)) {
          candidates.push_back(Candidate{Candidate::Family::generator, position});
        }
      }
      return candidates;
    }
    const auto& branches = tables_.branches;
    for (std::size_t position = 0; position < branches.size(); ++position) {
      const Branch& branch = branches[position];
      if (!branch.in_service) continue;
      const bool from_in = contains(buses, branch.from);
      const bool to_in = contains(buses, branch.to);
      // BRANCH needs both ends inside the subsystem and TIE exactly one. With buses 1 and 2
      // selected, branch 1-2 is a branch and 2-3 is a tie, while 3-4 is neither.
      const bool qualifies = target == ContingencyTarget::branch ? from_in && to_in : from_in != to_in;
      if (qualifies && !skipped(branch, position)) candidates.push_back(Candidate{Candidate::Family::branch, position});
    }
    if (low_voltage_3w) {
      const auto& transformers = tables_.transformers_3w;
      for (std::size_t position = 0; position < transformers.size(); ++position) {
        const Transformer3W& transformer = transformers[position];
        // Only the bus of the lowest-voltage winding is tested; the other two may lie outside the
        // subsystem.
        if (transformer.in_service && contains(buses, low_voltage_bus(transformer))) {
          candidates.push_back(Candidate{Candidate::Family::three_winding, position});
        }
      }
    }
    return candidates;
  }

  // The name and action of one candidate.
  std::pair<std::string, Action> outage(const Candidate& candidate) const {
    switch (candidate.family) {
      case Candidate::Family::generator: {
        const Generator& generator = tables_.generators[candidate.position];
        std::string id{trim_white_space(index_.machine_ids[candidate.position])};
        return {core::str_cat("G_", generator.bus, "_", id), Action{Action::RemoveMachine{generator.bus, id}}};
      }
      case Candidate::Family::branch: {
        const Branch& branch = tables_.branches[candidate.position];
        std::string circuit{trim_white_space(index_.branch_circuits[candidate.position])};
        return {core::str_cat("L_", branch.from, "_", branch.to, "_", circuit),
                Action{Action::OpenBranch{branch.from, branch.to, circuit}}};
      }
      case Candidate::Family::three_winding: {
        const Transformer3W& transformer = tables_.transformers_3w[candidate.position];
        std::string circuit{trim_white_space(index_.three_winding_circuits[candidate.position])};
        const std::array<BusId, 3> buses{transformer.windings[0].bus, transformer.windings[1].bus,
                                         transformer.windings[2].bus};
        return {core::str_cat("T_", buses[0], "_", buses[1], "_", buses[2], "_", circuit),
                Action{Action::OpenThreeWinding{buses, circuit}}};
      }
    }
    return {std::string{}, Action{Action::Unrecognized{}}};  // not reached: the switch names every family
  }

  void generate(ContingencyOrder order, const std::vector<Candidate>& candidates,
                std::vector<ContingencyCase>& generated) const {
    // Each outage is built once up front, because in a double order it goes into n - 1 cases.
    std::vector<std::pair<std::string, Action>> outages;
    outages.reserve(candidates.size());
    for (const Candidate& candidate : candidates) outages.push_back(outage(candidate));
    if (order == ContingencyOrder::single) {
      for (auto& [name, action] : outages) generated.push_back(ContingencyCase{std::move(name), {std::move(action)}});
      return;
    }
    for (std::size_t i = 0; i < outages.size(); ++i) {
      // Starting after i pairs each element with later ones only: a, b, c give a+b, a+c and b+c.
      // The number of pairs must agree with case_count, which was charged to the budget
      // beforehand.
      for (std::size_t j = i + 1; j < outages.size(); ++j) {
        generated.push_back(ContingencyCase{core::str_cat(outages[i].first, "+", outages[j].first),
                                            {outages[i].second, outages[j].second}});
      }
    }
  }

  const ContingencySet& set_;
  const ContingencyElementIndex& index_;
  const BalancedNetworkTables& tables_;
  const SkipKeys skips_;
  // Cases charged to the budget so far. It never passes k_max_generated_cases, so the subtraction
  // in run() cannot wrap.
  std::uint64_t generated_ = 0;
  // Both caches are keyed by the subsystem's address, so the subsystem set must stay in place and
  // unchanged while run() works.
  std::map<const Subsystem*, std::vector<BusId>> buses_;
  std::map<CandidateKey, std::vector<Candidate>> candidates_;
};

}  // namespace

std::uint64_t bus_owner_number(const Bus& bus) noexcept {
  const auto owner = bus.extras.find("psse_owner");
  if (!owner || !owner->is_number()) return 1;
  const core::json::Number number = owner->as_number();
  if (number.kind == core::json::NumberKind::u64) return number.u64;
  // The sign is checked before the cast, since a negative number would otherwise turn into a huge
  // owner number.
  if (number.kind == core::json::NumberKind::i64 && number.i64 >= 0) return static_cast<std::uint64_t>(number.i64);
  return 1;
}

// Joins the groups' selections. Overlapping groups can repeat a bus, so the joined list is sorted
// and stripped of duplicates again.
std::vector<BusId> select_subsystem_buses(const Subsystem& subsystem, const BalancedNetwork& network) {
  const SharedList<Bus>& buses = network->buses;
  std::vector<BusId> selected;
  for (const SelectorGroup& group : subsystem.groups) {
    std::vector<BusId> numbers = select_group(group, buses);
    selected.insert(selected.end(), numbers.begin(), numbers.end());
  }
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  return selected;
}

// Each call makes a new Expander, so the case budget and the caches start afresh.
ContingencyExpansion expand_contingencies(const ContingencySet& set, const ContingencyElementIndex& index,
                                          const SubsystemSet& subsystems) {
  return Expander{set, index}.run(subsystems);
}

}  // namespace kelvane::tx
