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

#include "facade/lib/scenario_set_value.h"
#include "facade/lib/time_series.h"
#include "facade/lib/module.h"
#include "dist/model/network.h"
#include "prob/instance/balanced.h"
#include "prob/instance/multiconductor.h"
#include "prob/lindist/instance.h"
#include "prob/operating/balanced.h"
#include "prob/operating/multiconductor.h"
#include "prob/lindist/solution.h"
#include "prob/scuc/instance.h"
#include "prob/scuc/solution.h"
#include "prob/solution/balanced.h"
#include "prob/solution/multiconductor.h"
#include "tx/contingency/records.h"
#include "tx/geo/layer.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// Kind numbers in the fixed order of the value kinds.
enum class ModuleValueKind : std::uint8_t {
  balanced_network = 1,
  multiconductor_network = 2,
  geo_layer = 3,
  contingency_set = 4,
  subsystem_set = 5,
  monitored_set = 6,
  balanced_operating_point = 7,
  multiconductor_operating_point = 8,
  time_series = 9,
  scenario_set = 10,
  dc_pf_instance = 11,
  ac_pf_instance = 12,
  dc_opf_instance = 13,
  ac_opf_instance = 14,
  mc_ac_pf_instance = 15,
  mc_ac_opf_instance = 16,
  lindist3flow_pf_instance = 17,
  lindist3flow_opf_instance = 18,
  ac_scuc_instance = 19,
  dc_pf_solution = 20,
  ac_pf_solution = 21,
  dc_opf_solution = 22,
  ac_opf_solution = 23,
  socwr_opf_solution = 24,
  mc_ac_pf_solution = 25,
  mc_ac_opf_solution = 26,
  lindist3flow_pf_solution = 27,
  lindist3flow_opf_solution = 28,
  ac_scuc_solution = 29,
};

class ModuleValue {
 public:
  // Alternatives in kind order.
  using Variant = std::variant<tx::BalancedNetwork, dist::MulticonductorNetwork, tx::GeoLayer, tx::ContingencySet,
                               tx::SubsystemSet,
                               tx::MonitoredSet, prob::BalancedOperatingPoint, prob::MulticonductorOperatingPoint,
                               TimeSeries<ModuleValue>, ScenarioSetValue<ModuleValue>,
                               prob::DcPfInstance, prob::AcPfInstance, prob::DcOpfInstance, prob::AcOpfInstance,
                               prob::McAcPfInstance, prob::McAcOpfInstance, prob::LinDist3FlowPfInstance,
                               prob::LinDist3FlowOpfInstance, prob::AcScucInstance, prob::DcPfSolution,
                               prob::AcPfSolution, prob::DcOpfSolution, prob::AcOpfSolution, prob::SocwrOpfSolution,
                               prob::McAcPfSolution, prob::McAcOpfSolution, prob::LinDist3FlowPfSolution,
                               prob::LinDist3FlowOpfSolution, prob::AcScucSolution>;

  ModuleValue(tx::BalancedNetwork network);
  ModuleValue(dist::MulticonductorNetwork network);
  ModuleValue(tx::GeoLayer layer);
  ModuleValue(tx::ContingencySet set);
  ModuleValue(tx::SubsystemSet set);
  ModuleValue(tx::MonitoredSet set);
  ModuleValue(prob::BalancedOperatingPoint point);
  ModuleValue(prob::MulticonductorOperatingPoint point);
  ModuleValue(TimeSeries<ModuleValue> series);
  ModuleValue(ScenarioSetValue<ModuleValue> scenarios);
  ModuleValue(prob::DcPfInstance instance);
  ModuleValue(prob::AcPfInstance instance);
  ModuleValue(prob::DcOpfInstance instance);
  ModuleValue(prob::AcOpfInstance instance);
  ModuleValue(prob::McAcPfInstance instance);
  ModuleValue(prob::McAcOpfInstance instance);
  ModuleValue(prob::LinDist3FlowPfInstance instance);
  ModuleValue(prob::LinDist3FlowOpfInstance instance);
  ModuleValue(prob::AcScucInstance instance);
  // A solution holds its instance behind a shared pointer: copies share it.
  ModuleValue(prob::DcPfSolution solution);
  ModuleValue(prob::AcPfSolution solution);
  ModuleValue(prob::DcOpfSolution solution);
  ModuleValue(prob::AcOpfSolution solution);
  ModuleValue(prob::SocwrOpfSolution solution);
  ModuleValue(prob::McAcPfSolution solution);
  ModuleValue(prob::McAcOpfSolution solution);
  ModuleValue(prob::LinDist3FlowPfSolution solution);
  ModuleValue(prob::LinDist3FlowOpfSolution solution);
  ModuleValue(prob::AcScucSolution solution);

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

// The value's structural type name (its type tag): "kelvane.BalancedNetwork",
// "kelvane.MulticonductorNetwork", "kelvane.GeoLayer", "kelvane.ContingencySet", "kelvane.SubsystemSet", "kelvane.MonitoredSet",
// "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
// "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>", "kelvane.DcPfInstance",
// "kelvane.AcPfInstance", "kelvane.DcOpfInstance", "kelvane.AcOpfInstance",
// "kelvane.McAcPfInstance", "kelvane.McAcOpfInstance", "kelvane.LinDist3FlowPfInstance",
// "kelvane.LinDist3FlowOpfInstance", "kelvane.AcScucInstance", the ten solutions
// ("kelvane.DcPfSolution" ... "kelvane.AcScucSolution"); a time series or a
// scenario set carries its own ("kelvane.TimeSeries<kelvane.BalancedNetwork>").
std::string_view type_name(const ModuleValue& value) noexcept;
std::string_view type_name(const tx::BalancedNetwork& network) noexcept;
std::string_view type_name(const dist::MulticonductorNetwork& network) noexcept;
std::string_view type_name(const tx::GeoLayer& layer) noexcept;
std::string_view type_name(const tx::ContingencySet& set) noexcept;
std::string_view type_name(const tx::SubsystemSet& set) noexcept;
std::string_view type_name(const tx::MonitoredSet& set) noexcept;
std::string_view type_name(const prob::BalancedOperatingPoint& point) noexcept;
std::string_view type_name(const prob::MulticonductorOperatingPoint& point) noexcept;
std::string_view type_name(const prob::DcPfInstance& instance) noexcept;
std::string_view type_name(const prob::AcPfInstance& instance) noexcept;
std::string_view type_name(const prob::DcOpfInstance& instance) noexcept;
std::string_view type_name(const prob::AcOpfInstance& instance) noexcept;
std::string_view type_name(const prob::McAcPfInstance& instance) noexcept;
std::string_view type_name(const prob::McAcOpfInstance& instance) noexcept;
std::string_view type_name(const prob::LinDist3FlowPfInstance& instance) noexcept;
std::string_view type_name(const prob::LinDist3FlowOpfInstance& instance) noexcept;
std::string_view type_name(const prob::AcScucInstance& instance) noexcept;
std::string_view type_name(const prob::DcPfSolution& solution) noexcept;
std::string_view type_name(const prob::AcPfSolution& solution) noexcept;
std::string_view type_name(const prob::DcOpfSolution& solution) noexcept;
std::string_view type_name(const prob::AcOpfSolution& solution) noexcept;
std::string_view type_name(const prob::SocwrOpfSolution& solution) noexcept;
std::string_view type_name(const prob::McAcPfSolution& solution) noexcept;
std::string_view type_name(const prob::McAcOpfSolution& solution) noexcept;
std::string_view type_name(const prob::LinDist3FlowPfSolution& solution) noexcept;
std::string_view type_name(const prob::LinDist3FlowOpfSolution& solution) noexcept;
std::string_view type_name(const prob::AcScucSolution& solution) noexcept;

// Whether the kind is one of the ten solutions.
constexpr bool is_solution_kind(ModuleValueKind kind) noexcept {
  return kind >= ModuleValueKind::dc_pf_solution && kind <= ModuleValueKind::ac_scuc_solution;
}

// The balanced network a balanced calculation value states (the four balanced instances, the AC
// SCUC instance, and the solutions of these through their instance), or nullptr for any other kind.
const tx::BalancedNetwork* balanced_calculation_network(const ModuleValue& value) noexcept;
// The multiconductor network a multiconductor calculation value states, or nullptr for any other
// kind. A LinDist3Flow instance states the network of its base; a solution its instance's.
const dist::MulticonductorNetwork* multiconductor_calculation_network(const ModuleValue& value) noexcept;

// A general module: what a `_KelModule` handle holds.
using GeneralModule = Module<ModuleValue>;
// A single-kind module over a shared balanced network: what a `_BalancedNetwork` handle holds.
using BalancedNetworkModule = Module<tx::BalancedNetwork>;
// A single-kind module over a shared multiconductor network: what a `_MulticonductorNetwork` holds.
using MulticonductorNetworkModule = Module<dist::MulticonductorNetwork>;

}  // namespace kelvane::facade
