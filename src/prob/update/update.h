// Typed updates of a module's value and the report of one application: the records that the
// update appliers take and return and that the update history records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/validation/identifiers.h"

namespace kelvane::prob {

using core::ComponentId;

// The fields an update can change, in declaration order (the order is the field's code).
enum class UpdateField : std::uint8_t {
  load_active_power,
  load_reactive_power,
  generator_active_power,
  generator_reactive_power,
  generator_voltage_magnitude,
  generator_in_service,
  branch_thermal_rating,
  branch_in_service,
  transformer_tap_ratio,
  transformer_phase_shift,
  switch_closed,
};

inline constexpr std::array<std::string_view, 11> k_update_field_keys{
    "load_active_power",       "load_reactive_power",        "generator_active_power",
    "generator_reactive_power", "generator_voltage_magnitude", "generator_in_service",
    "branch_thermal_rating",   "branch_in_service",          "transformer_tap_ratio",
    "transformer_phase_shift", "switch_closed"};

// The key of a field, e.g. "load_active_power".
constexpr std::string_view update_field_key(UpdateField field) noexcept {
  return k_update_field_keys[static_cast<std::size_t>(field)];
}

// Quantities with the unit the caller stated them in; the value is kept as given, not scaled.
enum class ActivePowerUnit : std::uint8_t { megawatts, watts };
enum class ReactivePowerUnit : std::uint8_t { megavars, vars };
enum class ApparentPowerUnit : std::uint8_t { megavolt_amperes, volt_amperes };

struct ActivePower {
  double value = 0.0;
  ActivePowerUnit unit = ActivePowerUnit::megawatts;
};
struct ReactivePower {
  double value = 0.0;
  ReactivePowerUnit unit = ReactivePowerUnit::megavars;
};
struct ApparentPower {
  double value = 0.0;
  ApparentPowerUnit unit = ApparentPowerUnit::megavolt_amperes;
};

constexpr std::string_view unit_text(ActivePowerUnit unit) noexcept {
  return unit == ActivePowerUnit::megawatts ? "megawatts" : "watts";
}
constexpr std::string_view unit_text(ReactivePowerUnit unit) noexcept {
  return unit == ReactivePowerUnit::megavars ? "megavars" : "vars";
}
constexpr std::string_view unit_text(ApparentPowerUnit unit) noexcept {
  return unit == ApparentPowerUnit::megavolt_amperes ? "megavolt_amperes" : "volt_amperes";
}

// One operating-point update: the element it names, an optional terminal where the kind has one,
// and the new value.
struct OperatingPointUpdate {
  struct LoadActivePower {
    ComponentId load;
    std::optional<std::string> terminal;
    ActivePower p;
  };
  struct LoadReactivePower {
    ComponentId load;
    std::optional<std::string> terminal;
    ReactivePower q;
  };
  struct GeneratorActivePower {
    ComponentId generator;
    std::optional<std::string> terminal;
    ActivePower p;
  };
  struct GeneratorReactivePower {
    ComponentId generator;
    std::optional<std::string> terminal;
    ReactivePower q;
  };
  struct GeneratorVoltageMagnitude {
    ComponentId generator;
    double vm_pu = 0.0;
  };
  struct GeneratorInService {
    ComponentId generator;
    bool in_service = true;
  };
  struct BranchInService {
    ComponentId branch;
    bool in_service = true;
  };
  struct TransformerTapRatio {
    ComponentId transformer;
    double tap_ratio = 1.0;
  };
  struct TransformerPhaseShift {
    ComponentId transformer;
    double shift_degrees = 0.0;
  };
  struct SwitchClosed {
    ComponentId switch_element;
    bool closed = true;
  };

  using Value = std::variant<LoadActivePower, LoadReactivePower, GeneratorActivePower, GeneratorReactivePower,
                             GeneratorVoltageMagnitude, GeneratorInService, BranchInService, TransformerTapRatio,
                             TransformerPhaseShift, SwitchClosed>;
  Value value;
};

// One network update: a branch's thermal rating.
struct NetworkUpdate {
  ComponentId branch;
  std::optional<std::string> terminal;
  ApparentPower rating;
};

// Either kind of update, applied to the network or to the operating point of a calculation.
struct CalculationUpdate {
  std::variant<NetworkUpdate, OperatingPointUpdate> update;
};

// One field of one element that an application changed.
struct UpdateChange {
  ComponentId component_id;
  UpdateField field = UpdateField::load_active_power;
  std::optional<std::string> terminal;
};

// What one application changed, in order, and whether the change touched connectivity.
struct UpdateReport {
  std::vector<UpdateChange> changes;
  bool connectivity_changed = false;
};

}  // namespace kelvane::prob
