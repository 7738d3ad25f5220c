// Kinds and type names of module values.
#include "facade/lib/module_value.h"

namespace kelvane::facade {

ModuleValueKind ModuleValue::kind() const noexcept {
  return std::visit(
      [](const auto& value) {
        using Kind = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Kind, tx::BalancedNetwork>) {
          return ModuleValueKind::balanced_network;
        } else if constexpr (std::is_same_v<Kind, dist::MulticonductorNetwork>) {
          return ModuleValueKind::multiconductor_network;
        } else if constexpr (std::is_same_v<Kind, TimeSeries<ModuleValue>>) {
          return ModuleValueKind::time_series;
        } else {
          static_assert(std::is_same_v<Kind, ScenarioSetValue<ModuleValue>>);
          return ModuleValueKind::scenario_set;
        }
      },
      value_);
}

std::string_view type_name(const tx::BalancedNetwork&) noexcept { return "kelvane.BalancedNetwork"; }
std::string_view type_name(const dist::MulticonductorNetwork&) noexcept { return "kelvane.MulticonductorNetwork"; }

std::string_view type_name(const ModuleValue& value) noexcept {
  return std::visit(
      [](const auto& alternative) -> std::string_view {
        using Kind = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Kind, TimeSeries<ModuleValue>> ||
                      std::is_same_v<Kind, ScenarioSetValue<ModuleValue>>) {
          return alternative.type_name;
        } else {
          return type_name(alternative);
        }
      },
      value.variant());
}

}  // namespace kelvane::facade
