// `ModuleValue`: the tagged union of the value kinds a module can carry, each with its structural
// type name.
//
// The kinds keep one fixed order (their kind numbers below); every switch over a value follows
// it. A kind joins the union as one alternative, one `ModuleValueKind` number and one type name.
// Kinds whose types do not exist yet are not alternatives yet.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "facade/collect/scenario_set_value.h"
#include "facade/collect/time_series.h"
#include "facade/lib/module.h"
#include "dist/model/network.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// Kind numbers in the fixed order of the value kinds.
enum class ModuleValueKind : std::uint8_t {
  balanced_network = 1,
  multiconductor_network = 2,
  time_series = 9,
  scenario_set = 10,
};

class ModuleValue {
 public:
  // Alternatives in kind order.
  using Variant = std::variant<tx::BalancedNetwork, dist::MulticonductorNetwork, TimeSeries<ModuleValue>,
                               ScenarioSetValue<ModuleValue>>;

  ModuleValue(tx::BalancedNetwork network) : value_(std::move(network)) {}
  ModuleValue(dist::MulticonductorNetwork network) : value_(std::move(network)) {}
  ModuleValue(TimeSeries<ModuleValue> series) : value_(std::move(series)) {}
  ModuleValue(ScenarioSetValue<ModuleValue> scenarios) : value_(std::move(scenarios)) {}

  ModuleValueKind kind() const noexcept;
  const Variant& variant() const noexcept { return value_; }
  Variant& variant() noexcept { return value_; }

  // The alternative of that type, or nullptr.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&value_);
  }

 private:
  Variant value_;
};

// The value's structural type name (its type tag): "kelvane.BalancedNetwork"; a time series or a
// scenario set carries its own ("kelvane.TimeSeries<kelvane.BalancedNetwork>").
std::string_view type_name(const ModuleValue& value) noexcept;
std::string_view type_name(const tx::BalancedNetwork& network) noexcept;
std::string_view type_name(const dist::MulticonductorNetwork& network) noexcept;

// A general module: what a `_KelModule` handle holds.
using GeneralModule = Module<ModuleValue>;
// A single-kind module over a shared balanced network: what a `_BalancedNetwork` handle holds.
using BalancedNetworkModule = Module<tx::BalancedNetwork>;
// A single-kind module over a shared multiconductor network: what a `_MulticonductorNetwork` holds.
using MulticonductorNetworkModule = Module<dist::MulticonductorNetwork>;

}  // namespace kelvane::facade
