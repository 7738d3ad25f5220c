// Kinds and type names of module values.
#include "facade/lib/module_value.h"

namespace kelvane::facade {

// Out of line: choosing the alternative of a variant this wide costs every including unit dearly.
ModuleValue::ModuleValue(tx::BalancedNetwork network) : value_(std::move(network)) {}
// Each constructor takes its argument by value and moves it into the variant, so a caller that
// passes a temporary or a moved object avoids a deep copy. The argument's static type alone
// decides which alternative is held, and with it the results of kind() and type_name().
ModuleValue::ModuleValue(dist::MulticonductorNetwork network) : value_(std::move(network)) {}
ModuleValue::ModuleValue(tx::GeoLayer layer) : value_(std::move(layer)) {}
ModuleValue::ModuleValue(tx::ContingencySet set) : value_(std::move(set)) {}
ModuleValue::ModuleValue(tx::SubsystemSet set) : value_(std::move(set)) {}
ModuleValue::ModuleValue(tx::MonitoredSet set) : value_(std::move(set)) {}
ModuleValue::ModuleValue(prob::BalancedOperatingPoint point) : value_(std::move(point)) {}
ModuleValue::ModuleValue(prob::MulticonductorOperatingPoint point) : value_(std::move(point)) {}
// A time series and a scenario set are templates over ModuleValue itself, so module values can
// nest.
ModuleValue::ModuleValue(TimeSeries<ModuleValue> series) : value_(std::move(series)) {}
ModuleValue::ModuleValue(ScenarioSetValue<ModuleValue> scenarios) : value_(std::move(scenarios)) {}
// The instance kinds start here. For each of them one of the two calculation-network lookups at
// the end gives a network.
ModuleValue::ModuleValue(prob::DcPfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::AcPfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::DcOpfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::AcOpfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::McAcPfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::McAcOpfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::LinDist3FlowPfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::LinDist3FlowOpfInstance instance) : value_(std::move(instance)) {}
ModuleValue::ModuleValue(prob::AcScucInstance instance) : value_(std::move(instance)) {}
// The solution kinds start here. A solution reaches its network through the instance it refers to,
// not through a network member of its own.
ModuleValue::ModuleValue(prob::DcPfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::AcPfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::DcOpfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::AcOpfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::SocwrOpfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::McAcPfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::McAcOpfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::LinDist3FlowPfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::LinDist3FlowOpfSolution solution) : value_(std::move(solution)) {}
ModuleValue::ModuleValue(prob::AcScucSolution solution) : value_(std::move(solution)) {}

// Maps the held alternative to its enumerator. The branch is chosen at compile time for each
// alternative, so at run time only the variant's dispatch remains. The function is noexcept, so
// visiting a variant left without a value by a throwing assignment would end the program instead
// of raising an exception.
ModuleValueKind ModuleValue::kind() const noexcept {
  return std::visit(
      [](const auto& value) {
        using Kind = std::decay_t<decltype(value)>;
        // The argument is a const reference, so its declared type is, for example, "const
        // tx::BalancedNetwork&". The decay above strips this to the plain type; without it no
        // comparison would match.
        if constexpr (std::is_same_v<Kind, tx::BalancedNetwork>) {
          return ModuleValueKind::balanced_network;
        } else if constexpr (std::is_same_v<Kind, dist::MulticonductorNetwork>) {
          return ModuleValueKind::multiconductor_network;
        } else if constexpr (std::is_same_v<Kind, tx::GeoLayer>) {
          return ModuleValueKind::geo_layer;
        } else if constexpr (std::is_same_v<Kind, tx::ContingencySet>) {
          return ModuleValueKind::contingency_set;
        } else if constexpr (std::is_same_v<Kind, tx::SubsystemSet>) {
          return ModuleValueKind::subsystem_set;
        } else if constexpr (std::is_same_v<Kind, tx::MonitoredSet>) {
          return ModuleValueKind::monitored_set;
        } else if constexpr (std::is_same_v<Kind, prob::BalancedOperatingPoint>) {
          return ModuleValueKind::balanced_operating_point;
        } else if constexpr (std::is_same_v<Kind, prob::MulticonductorOperatingPoint>) {
          return ModuleValueKind::multiconductor_operating_point;
        } else if constexpr (std::is_same_v<Kind, TimeSeries<ModuleValue>>) {
          return ModuleValueKind::time_series;
        } else if constexpr (std::is_same_v<Kind, ScenarioSetValue<ModuleValue>>) {
          return ModuleValueKind::scenario_set;
        } else if constexpr (std::is_same_v<Kind, prob::DcPfInstance>) {
          return ModuleValueKind::dc_pf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::AcPfInstance>) {
          return ModuleValueKind::ac_pf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::DcOpfInstance>) {
          return ModuleValueKind::dc_opf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::AcOpfInstance>) {
          return ModuleValueKind::ac_opf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::McAcPfInstance>) {
          return ModuleValueKind::mc_ac_pf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::McAcOpfInstance>) {
          return ModuleValueKind::mc_ac_opf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::LinDist3FlowPfInstance>) {
          return ModuleValueKind::lindist3flow_pf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::LinDist3FlowOpfInstance>) {
          return ModuleValueKind::lindist3flow_opf_instance;
        } else if constexpr (std::is_same_v<Kind, prob::AcScucInstance>) {
          return ModuleValueKind::ac_scuc_instance;
        } else if constexpr (std::is_same_v<Kind, prob::DcPfSolution>) {
          return ModuleValueKind::dc_pf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::AcPfSolution>) {
          return ModuleValueKind::ac_pf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::DcOpfSolution>) {
          return ModuleValueKind::dc_opf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::AcOpfSolution>) {
          return ModuleValueKind::ac_opf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::SocwrOpfSolution>) {
          return ModuleValueKind::socwr_opf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::McAcPfSolution>) {
          return ModuleValueKind::mc_ac_pf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::McAcOpfSolution>) {
          return ModuleValueKind::mc_ac_opf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::LinDist3FlowPfSolution>) {
          return ModuleValueKind::lindist3flow_pf_solution;
        } else if constexpr (std::is_same_v<Kind, prob::LinDist3FlowOpfSolution>) {
          return ModuleValueKind::lindist3flow_opf_solution;
        } else {
          // The last alternative is asserted, not assumed: a type added to the variant without a
          // branch of its own lands here and stops the build, so it cannot be reported as
          // ac_scuc_solution by mistake.
          static_assert(std::is_same_v<Kind, prob::AcScucSolution>);
          return ModuleValueKind::ac_scuc_solution;
        }
      },
      value_);
}

// The overloads never read their argument; its static type selects the name. The views refer to
// string literals, which live as long as the program, so the result may outlive the object passed
// in.
std::string_view type_name(const tx::BalancedNetwork&) noexcept { return "kelvane.BalancedNetwork"; }
std::string_view type_name(const dist::MulticonductorNetwork&) noexcept { return "kelvane.MulticonductorNetwork"; }
std::string_view type_name(const tx::GeoLayer&) noexcept { return "kelvane.GeoLayer"; }
std::string_view type_name(const tx::ContingencySet&) noexcept { return "kelvane.ContingencySet"; }
std::string_view type_name(const tx::SubsystemSet&) noexcept { return "kelvane.SubsystemSet"; }
std::string_view type_name(const tx::MonitoredSet&) noexcept { return "kelvane.MonitoredSet"; }
// The two operating points take their names from constants of the prob namespace, so a change of
// name is made there and not here.
std::string_view type_name(const prob::BalancedOperatingPoint&) noexcept {
  return prob::k_balanced_operating_point_type;
}
std::string_view type_name(const prob::MulticonductorOperatingPoint&) noexcept {
  return prob::k_multiconductor_operating_point_type;
}
std::string_view type_name(const prob::DcPfInstance&) noexcept { return "kelvane.DcPfInstance"; }
std::string_view type_name(const prob::AcPfInstance&) noexcept { return "kelvane.AcPfInstance"; }
std::string_view type_name(const prob::DcOpfInstance&) noexcept { return "kelvane.DcOpfInstance"; }
std::string_view type_name(const prob::AcOpfInstance&) noexcept { return "kelvane.AcOpfInstance"; }
std::string_view type_name(const prob::McAcPfInstance&) noexcept { return "kelvane.McAcPfInstance"; }
std::string_view type_name(const prob::McAcOpfInstance&) noexcept { return "kelvane.McAcOpfInstance"; }
std::string_view type_name(const prob::LinDist3FlowPfInstance&) noexcept { return "kelvane.LinDist3FlowPfInstance"; }
std::string_view type_name(const prob::LinDist3FlowOpfInstance&) noexcept { return "kelvane.LinDist3FlowOpfInstance"; }
std::string_view type_name(const prob::AcScucInstance&) noexcept { return "kelvane.AcScucInstance"; }
std::string_view type_name(const prob::DcPfSolution&) noexcept { return "kelvane.DcPfSolution"; }
std::string_view type_name(const prob::AcPfSolution&) noexcept { return "kelvane.AcPfSolution"; }
std::string_view type_name(const prob::DcOpfSolution&) noexcept { return "kelvane.DcOpfSolution"; }
std::string_view type_name(const prob::AcOpfSolution&) noexcept { return "kelvane.AcOpfSolution"; }
std::string_view type_name(const prob::SocwrOpfSolution&) noexcept { return "kelvane.SocwrOpfSolution"; }
std::string_view type_name(const prob::McAcPfSolution&) noexcept { return "kelvane.McAcPfSolution"; }
std::string_view type_name(const prob::McAcOpfSolution&) noexcept { return "kelvane.McAcOpfSolution"; }
std::string_view type_name(const prob::LinDist3FlowPfSolution&) noexcept { return "kelvane.LinDist3FlowPfSolution"; }
std::string_view type_name(const prob::LinDist3FlowOpfSolution&) noexcept { return "kelvane.LinDist3FlowOpfSolution"; }
std::string_view type_name(const prob::AcScucSolution&) noexcept { return "kelvane.AcScucSolution"; }

// Gives the name of whatever alternative is held, so for a value holding a tx::GeoLayer the result
// is "kelvane.GeoLayer", the same as calling the overload on the layer directly. The explicit
// return type makes every instantiation of the lambda agree, as std::visit requires.
std::string_view type_name(const ModuleValue& value) noexcept {
  return std::visit(
      [](const auto& alternative) -> std::string_view {
        using Kind = std::decay_t<decltype(alternative)>;
        // These two alternatives have no overload above; their name is read from their own
        // type_name member. That name describes the series or the set as a whole, and its elements
        // are not visited.
        if constexpr (std::is_same_v<Kind, TimeSeries<ModuleValue>> ||
                      std::is_same_v<Kind, ScenarioSetValue<ModuleValue>>) {
          return alternative.type_name;
        } else {
          // Overload resolution picks the function for the concrete type, so a new alternative
          // needs its own type_name overload as well as a branch in kind().
          return type_name(alternative);
        }
      },
      value.variant());
}

// Finds the network behind a balanced instance or solution. The result is a borrowed pointer to
// the existing network, not a copy, so it must not be used after the object that holds the network
// is gone. Null means the value is of another kind, and callers have to test for it. The return
// type is spelled out because the nullptr branch would otherwise deduce a different type from the
// others, which std::visit does not accept.
const tx::BalancedNetwork* balanced_calculation_network(const ModuleValue& value) noexcept {
  return std::visit(
      [](const auto& alternative) -> const tx::BalancedNetwork* {
        using Kind = std::decay_t<decltype(alternative)>;
        // A new balanced instance or solution kind has to be added to these lists by hand. Unlike
        // kind(), the final branch accepts any type, so a forgotten one compiles and simply gives
        // null.
        if constexpr (std::is_same_v<Kind, prob::DcPfInstance> || std::is_same_v<Kind, prob::AcPfInstance> ||
                      std::is_same_v<Kind, prob::DcOpfInstance> || std::is_same_v<Kind, prob::AcOpfInstance> ||
                      std::is_same_v<Kind, prob::AcScucInstance>) {
          return &alternative.network;
        } else if constexpr (std::is_same_v<Kind, prob::DcPfSolution> || std::is_same_v<Kind, prob::AcPfSolution> ||
                             std::is_same_v<Kind, prob::DcOpfSolution> || std::is_same_v<Kind, prob::AcOpfSolution> ||
                             std::is_same_v<Kind, prob::SocwrOpfSolution> ||
                             std::is_same_v<Kind, prob::AcScucSolution>) {
          // The link to the instance is followed without a test, so a solution must refer to an
          // instance whenever it is asked for its network.
          return &alternative.instance->network;
        } else {
          // A bare tx::BalancedNetwork also ends here: it is a network but not a calculation, so a
          // caller that wants it must take it from the value itself. Operating points, series,
          // scenario sets and the multiconductor kinds give null too.
          return nullptr;
        }
      },
      value.variant());
}

// The counterpart for the multiconductor kinds, with the same borrowed result and the same meaning
// of null. Each instance or solution kind is covered by exactly one of the two functions: a
// prob::AcPfSolution gives null here and a network above, a prob::McAcPfSolution the reverse.
const dist::MulticonductorNetwork* multiconductor_calculation_network(const ModuleValue& value) noexcept {
  // A value holds one alternative at a time, so at most one of these tests succeeds and their
  // order does not affect the result.
  if (const auto* instance = value.get_if<prob::McAcPfInstance>()) return &instance->network;
  if (const auto* instance = value.get_if<prob::McAcOpfInstance>()) return &instance->network;
  // The LinDist3Flow kinds do not expose the network as a direct member here; a helper finds it.
  // For the Pf kind the helper is given the instance's formulation, for the Opf kind the whole
  // instance. It returns a reference, so taking its address makes no copy.
  if (const auto* instance = value.get_if<prob::LinDist3FlowPfInstance>()) {
    return &prob::lindist3flow_network(instance->formulation);
  }
  if (const auto* instance = value.get_if<prob::LinDist3FlowOpfInstance>()) return &prob::lindist3flow_network(*instance);
  // Solutions repeat the lookup of their instance kind one step further away, and as above the
  // instance must be present.
  if (const auto* solution = value.get_if<prob::McAcPfSolution>()) return &solution->instance->network;
  if (const auto* solution = value.get_if<prob::McAcOpfSolution>()) return &solution->instance->network;
  if (const auto* solution = value.get_if<prob::LinDist3FlowPfSolution>()) {
    return &prob::lindist3flow_network(solution->instance->formulation);
  }
  if (const auto* solution = value.get_if<prob::LinDist3FlowOpfSolution>()) {
    return &prob::lindist3flow_network(*solution->instance);
  }
  // Reached by the balanced calculations and by values that are no calculation, including a bare
  // dist::MulticonductorNetwork.
  return nullptr;
}

}  // namespace kelvane::facade
