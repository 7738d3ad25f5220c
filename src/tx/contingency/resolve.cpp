// Contingency resolution.
#include "tx/contingency/resolve.h"

#include <type_traits>
#include <variant>

#include "core/validation/identifiers.h"

namespace kelvane::tx {
namespace {

using Action = ContingencyAction;

// Binds contingency actions to rows of the network tables. resolve_contingencies walks the cases
// in order and hands each action to one Resolver, which picks a resolve_kind overload by the
// action's alternative and looks the element up through the index. A returned reason means failure
// and an empty optional means success. The overloads append components only after their lookup has
// succeeded, so a failed action leaves the case's list as it was. The texts below are indexed by
// the numeric value of ResolutionReason, so their order has to follow the enum's.
constexpr std::array<std::string_view, 9> k_reason_texts = {
    "no_such_bus",   "no_such_branch", "ambiguous_branch",       "ambiguous_transformer_3w", "no_such_machine",
    "no_such_shunt", "no_such_load",   "no_such_transformer_3w", "unrecognized"};

// The uid when it is a valid component local id of the family.
std::optional<std::string> component_identity(std::string_view type, const std::optional<std::string>& uid) {
  // Absent and empty uids stop here, before the uid is dereferenced below.
  if (!uid || uid->empty()) return std::nullopt;
  // A uid that fails validation costs the component its id, not its resolution: the type and row
  // still say which element it is.
  if (!core::new_component_id(std::string{type}, *uid).ok()) return std::nullopt;
  return *uid;
}

// Keeps references to the index and to the network behind it, so both must outlive the resolver,
// and index.network must not be null. Nothing is stored between actions, which lets one const
// resolver serve a whole set.
class Resolver {
 public:
  explicit Resolver(const ContingencyElementIndex& index) : index_(index), tables_(*index.network) {}

  // The components of one action, or its reason.
  std::optional<ResolutionReason> resolve(const Action& action, std::vector<ResolvedComponent>& components) const {
    // Overload resolution on the alternative's type does the dispatch, so an alternative added to
    // the action needs its own resolve_kind below.
    return std::visit([&](const auto& kind) { return resolve_kind(kind, components); }, action.value());
  }

 private:
  // Builds the component for a table row found through the index. The row is a position in the
  // very list passed here, so the index has to describe these same tables.
  template <class Element>
  ResolvedComponent element(std::string_view type, const SharedList<Element>& list, std::size_t row) const {
    const Element& record = list[row];
    return ResolvedComponent{type, component_identity(type, record.uid), row, record.in_service};
  }

  std::optional<ResolutionReason> resolve_bus(BusId bus, std::vector<ResolvedComponent>& components) const {
    const auto position = bus_position(index_, bus);
    if (!position) return ResolutionReason::no_such_bus;
    const Bus& record = tables_.buses[*position];
    // A bus takes its service state from its kind, unlike the other families, which go through
    // element() and its in_service flag.
    components.push_back(ResolvedComponent{k_bus_type, component_identity(k_bus_type, record.uid), *position,
                                           record.kind != BusKind::isolated});
    return std::nullopt;
  }

  std::optional<ResolutionReason> resolve_kind(const Action::OpenBranch& open,
                                               std::vector<ResolvedComponent>& components) const {
    std::vector<std::size_t> found = find_branches(index_, open.from, open.to, open.circuit, BranchSection::line);
    // Transformers are searched only when no line matches. One line and one transformer with the
    // same ends and circuit therefore resolve to the line and are not ambiguous.
    if (found.empty()) found = find_branches(index_, open.from, open.to, open.circuit, BranchSection::transformer);
    if (found.empty()) return ResolutionReason::no_such_branch;
    if (found.size() > 1) return ResolutionReason::ambiguous_branch;
    // Line and transformer matches are both rows of the one branches table, so the same call
    // serves either search.
    components.push_back(element(k_branch_type, tables_.branches, found.front()));
    return std::nullopt;
  }
  std::optional<ResolutionReason> resolve_kind(const Action::OpenThreeWinding& open,
                                               std::vector<ResolvedComponent>& components) const {
    const std::vector<std::size_t> found =
        find_three_winding(index_, open.buses[0], open.buses[1], open.buses[2], open.circuit);
    if (found.empty()) return ResolutionReason::no_such_transformer_3w;
    if (found.size() > 1) return ResolutionReason::ambiguous_transformer_3w;
    components.push_back(element(k_transformer_3w_type, tables_.transformers_3w, found.front()));
    return std::nullopt;
  }
  // Shared by RemoveMachine and AddMachine. Adding also needs a machine already in the generators
  // table, and the component reports its present service state, not the state after the action.
  std::optional<ResolutionReason> machine(BusId bus, std::string_view id,
                                          std::vector<ResolvedComponent>& components) const {
    const auto found = find_machine(index_, bus, id);
    if (!found) return ResolutionReason::no_such_machine;
    components.push_back(element(k_generator_type, tables_.generators, *found));
    return std::nullopt;
  }
  std::optional<ResolutionReason> resolve_kind(const Action::RemoveMachine& remove,
                                               std::vector<ResolvedComponent>& components) const {
    return machine(remove.bus, remove.id, components);
  }
  std::optional<ResolutionReason> resolve_kind(const Action::AddMachine& add,
                                               std::vector<ResolvedComponent>& components) const {
    return machine(add.bus, add.id, components);
  }
  std::optional<ResolutionReason> resolve_kind(const Action::RemoveShunt& remove,
                                               std::vector<ResolvedComponent>& components) const {
    // Several matches are not ambiguous here, unlike for branches: with no id, a bus with three
    // fixed shunts yields three components from one action.
    const std::vector<std::size_t> found = select_at_bus(entries_at(index_.fixed_shunts, remove.bus), remove.id);
    if (found.empty()) return ResolutionReason::no_such_shunt;
    for (std::size_t row : found) components.push_back(element(k_shunt_type, tables_.shunts, row));
    return std::nullopt;
  }
  std::optional<ResolutionReason> resolve_kind(const Action::RemoveSwitchedShunt& remove,
                                               std::vector<ResolvedComponent>& components) const {
    const std::vector<std::size_t> found = switched_shunts_at(index_, remove.bus);
    if (found.empty()) return ResolutionReason::no_such_shunt;
    // Fixed and switched shunts share the shunts table and the component type; what separates them
    // is the index lookup that supplies the rows.
    for (std::size_t row : found) components.push_back(element(k_shunt_type, tables_.shunts, row));
    return std::nullopt;
  }
  std::optional<ResolutionReason> resolve_kind(const Action::RemoveLoad& remove,
                                               std::vector<ResolvedComponent>& components) const {
    const std::vector<std::size_t> found = select_at_bus(entries_at(index_.loads, remove.bus), remove.id);
    if (found.empty()) return ResolutionReason::no_such_load;
    for (std::size_t row : found) components.push_back(element(k_load_type, tables_.loads, row));
    return std::nullopt;
  }
  std::optional<ResolutionReason> resolve_kind(const Action::DisconnectBus& disconnect,
                                               std::vector<ResolvedComponent>& components) const {
    return resolve_bus(disconnect.bus, components);
  }
  std::optional<ResolutionReason> resolve_kind(const Action::ChangeLoad& change,
                                               std::vector<ResolvedComponent>& components) const {
    // The bus is the target, not its loads, so the action resolves even at a bus without a load
    // and never gives no_such_load.
    return resolve_bus(change.bus, components);
  }
  std::optional<ResolutionReason> resolve_kind(const Action::ChangeGeneration& change,
                                               std::vector<ResolvedComponent>& components) const {
    return resolve_bus(change.bus, components);
  }
  std::optional<ResolutionReason> resolve_kind(const Action::Unrecognized&, std::vector<ResolvedComponent>&) const {
    return ResolutionReason::unrecognized;
  }

  const ContingencyElementIndex& index_;
  const BalancedNetworkTables& tables_;
};

}  // namespace

std::string_view resolution_reason_text(ResolutionReason reason) noexcept {
  // The cast is the array position, so the reason must be one of the named enumerators.
  return k_reason_texts[static_cast<std::size_t>(reason)];
}

ContingencyResolution resolve_contingencies(const ContingencySet& set, const ContingencyElementIndex& index) {
  const Resolver resolver{index};
  ContingencyResolution resolution;
  resolution.cases.reserve(set.cases.size());
  for (const ContingencyCase& contingency : set.cases) {
    CaseResolution result;
    result.name = contingency.name;
    for (const ContingencyAction& action : contingency.actions) {
      // Components of all the case's actions go into one list, in action order and without
      // removing duplicates: two actions on the same bus add it twice.
      const std::optional<ResolutionReason> reason = resolver.resolve(action, result.components);
      if (!reason) continue;
      // Counts actions, not cases, and the action is still stored as unresolved like any other
      // failure.
      if (*reason == ResolutionReason::unrecognized) ++resolution.unrecognized_statements;
      result.unresolved.push_back(UnresolvedAction{*reason, action});
    }
    // One failed action makes the whole case unresolved, though components from its other actions
    // stay. With one known bus, one missing branch and one unrecognized action, the case has one
    // component and two unresolved entries. A case without actions counts as resolved.
    if (result.unresolved.empty()) {
      ++resolution.resolved_cases;
    } else {
      ++resolution.unresolved_cases;
    }
    resolution.cases.push_back(std::move(result));
  }
  return resolution;
}

}  // namespace kelvane::tx
