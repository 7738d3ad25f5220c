// Findings on the OPF constraint selections of an instance read from a document.
#include "facade/stored/convert/selection_findings.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::facade {
namespace {

using IdSet = std::set<std::string, std::less<>>;

// The elements one family of constraints can name: the local ids under each component type.
struct SelectionFamily {
  std::string_view name;  // the member of the constraints record
  std::string_view noun;  // the elements, in the finding's text
  // An id matches only when its component type and its local id fit the same entry, so the same id
  // set may be listed under two types.
  std::vector<std::pair<std::string_view, IdSet>> kinds;
};

void check_selection(const prob::ConstraintSelection& selection, const SelectionFamily& family,
                     std::vector<core::Diagnostic>& findings) {
  // Under any other selection mode the identities are not looked at, so unmatched ones give no
  // finding.
  if (selection.select != prob::ConstraintSelect::only) return;
  // Lives for one call, so a repeated unknown id is reported once per selection, but again if
  // another selection names it too.
  IdSet reported;
  for (const core::ComponentId& id : selection.identities) {
    // Type and local id are tested together: `line/a` is not matched by a switch named `a`.
    const bool known = std::any_of(family.kinds.begin(), family.kinds.end(), [&](const auto& kind) {
      return id.component_type() == kind.first && kind.second.contains(id.local_id());
    });
    if (known) continue;
    std::string text = core::str_cat(id.component_type(), "/", id.local_id());
    // `insert` reports false for a text already seen, so `generator/g9` listed twice yields one
    // finding, at its first place in the list.
    if (!reported.insert(text).second) continue;
    findings.push_back(core::new_diagnostic(
        k_read_module_selection_unmatched, core::str_cat("constraint selection `", family.name, "` names `", text,
                                                         "`, which is no ", family.noun, " of the network")));
  }
}

template <class Elements>
IdSet uids_of(const Elements& elements) {
  IdSet ids;
  for (const auto& element : elements) {
    // An element without a uid adds nothing, so no selection can match it, not even by its
    // position.
    if (element.uid) ids.insert(*element.uid);
  }
  return ids;
}

// The member pointer picks the identifying field, since buses are known by `id` and the other
// tables here by `name`. Duplicate names collapse into one entry.
template <class Element, class Member>
IdSet names_of(const std::vector<Element>& elements, Member member) {
  IdSet ids;
  for (const Element& element : elements) ids.insert(element.*member);
  return ids;
}

// Lets callers skip building the id sets, which walk whole element tables, when a selection would
// not be checked.
bool selects_only(const prob::ConstraintSelection& selection) {
  return selection.select == prob::ConstraintSelect::only;
}

void check_balanced(const prob::ActiveConstraints& constraints, const tx::BalancedNetwork& network,
                    std::vector<core::Diagnostic>& findings) {
  if (selects_only(constraints.generator_capability)) {
    const SelectionFamily generators{"generator_capability", "generator", {{"generator", uids_of(network->generators)}}};
    check_selection(constraints.generator_capability, generators, findings);
  }
  if (selects_only(constraints.voltage_bounds)) {
    const SelectionFamily buses{"voltage_bounds", "bus", {{"bus", uids_of(network->buses)}}};
    check_selection(constraints.voltage_bounds, buses, findings);
  }
  // One uid set serves both selections, so it is built when either of them needs it.
  if (selects_only(constraints.thermal_limits) || selects_only(constraints.angle_bounds)) {
    // A branch is named as a branch or, when it is one, as a transformer, as in the other selections.
    const IdSet uids = uids_of(network->branches);
    SelectionFamily branches{"thermal_limits", "branch", {{"branch", uids}, {"transformer", uids}}};
    check_selection(constraints.thermal_limits, branches, findings);
    // The record is reused under a new name once the thermal check has finished with it;
    // `family.name` goes into the finding's text, so this must stay between the two calls.
    branches.name = "angle_bounds";
    // Both calls run even if just one selection applies; the test at the top of `check_selection`
    // drops the other.
    check_selection(constraints.angle_bounds, branches, findings);
  }
}

// Takes the whole instance because the ids come from its own network tables. The LinDist3Flow
// instances reach it through the instance they wrap.
void check_multiconductor(const prob::McAcOpfInstance& instance, std::vector<core::Diagnostic>& findings) {
  const prob::MulticonductorActiveConstraints& constraints = instance.constraints;
  const dist::MulticonductorNetworkTables& tables = instance.network.tables();
  if (selects_only(constraints.terminal_voltage_bounds)) {
    const SelectionFamily buses{"terminal_voltage_bounds", "bus", {{"bus", names_of(tables.buses, &dist::DistBus::id)}}};
    check_selection(constraints.terminal_voltage_bounds, buses, findings);
  }
  if (selects_only(constraints.conductor_limits)) {
    // Conductor limits span three tables, and the type in the id decides which one is searched.
    // The noun names all three, because an unmatched id may carry any type.
    const SelectionFamily conductors{"conductor_limits",
                                     "line, switch or transformer",
                                     {{"line", names_of(tables.lines, &dist::DistLine::name)},
                                      {"switch", names_of(tables.switches, &dist::DistSwitch::name)},
                                      {"transformer", names_of(tables.transformers, &dist::DistTransformer::name)}}};
    check_selection(constraints.conductor_limits, conductors, findings);
  }
  if (selects_only(constraints.generator_capability)) {
    const SelectionFamily generators{"generator_capability",
                                     "generator",
                                     {{"generator", names_of(tables.generators, &dist::DistGenerator::name)}}};
    check_selection(constraints.generator_capability, generators, findings);
  }
}

}  // namespace

// Picks the constraints and network out of whichever OPF or LinDist3Flow instance the value holds,
// and checks each selection in `only` mode against the elements of that network. Unmatched ids
// become diagnostics and do not stop the reading. They come selection by selection in the fixed
// order of the checks, and within a selection in the order listed. A value of any other type gives
// an empty list.
std::vector<core::Diagnostic> constraint_selection_findings(const ModuleValue& value) {
  std::vector<core::Diagnostic> findings;
  if (const auto* instance = value.get_if<prob::DcOpfInstance>()) {
    check_balanced(instance->constraints, instance->network, findings);
  } else if (const auto* instance = value.get_if<prob::AcOpfInstance>()) {
    check_balanced(instance->constraints, instance->network, findings);
  } else if (const auto* instance = value.get_if<prob::McAcOpfInstance>()) {
    check_multiconductor(*instance, findings);
  } else if (const auto* instance = value.get_if<prob::LinDist3FlowOpfInstance>()) {
    check_multiconductor(instance->base, findings);
  } else if (const auto* instance = value.get_if<prob::LinDist3FlowPfInstance>()) {
    // The power flow instance keeps its base one level deeper, inside its formulation, but the
    // checks are the same as for the OPF one.
    check_multiconductor(instance->formulation.base, findings);
  }
  return findings;
}

}  // namespace kelvane::facade
