// The RegulatingControl of generators, shunt compensators and static var compensators: its
// identity, name, mode, enable flags, target value with its unit multiplier, deadband and discrete
// flag, replaying what the CGMES reader retained on the equipment. Internal to the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {

enum class RegulatingKind : std::uint8_t { generator, shunt, static_var_compensator };

// A retained boolean: true for "true", false for "false", absent for anything else.
std::optional<bool> retained_bool_property(const ComponentMetadata* metadata, std::string_view key);

// The scale of a unit multiplier relative to kilo, or none when unsupported.
std::optional<double> unit_multiplier_scale(std::string_view text);

// The number a retained text spells as a decimal floating-point number.
std::optional<double> parse_retained_number(std::string_view text);

// What is settled about one equipment's control before its objects are written.
struct RegulatingControlPlan {
  RegulatingKind kind = RegulatingKind::generator;
  const ComponentMetadata* metadata = nullptr;
  std::string label;
  std::string mrid;
  std::string name;
  std::string mode;
  bool typed = false;        // T
  bool represented = false;  // R
  bool enabled = false;      // RegulatingControl.enabled
  bool control_enabled = false;  // RegulatingCondEq.controlEnabled
  bool retained_reference = false;
  bool from_cgmes = false;
  // Whether this equipment writes the control's objects: false when another equipment sharing the
  // same source control wrote them first.
  bool writes_objects = true;
};

// Identity, name, mode and enable flags of the control of an equipment (raises the enable finding).
RegulatingControlPlan plan_regulating_control(CgmesWriteContext& context, RegulatingKind kind,
                                              const ComponentMetadata* metadata, std::string_view label,
                                              std::string_view equipment_mrid, std::string default_name,
                                              std::string_view default_mode, bool typed);

// The control's EQ object, unless an earlier equipment already wrote the same control.
void write_planned_control_eq(CgmesWriteContext& context, RegulatingControlPlan& plan, std::string_view terminal);

// The control's SSH fragment. `target` is the target input (none leaves the value and multiplier
// out); `deadband` is the computed deadband of a shunt control, none for the other kinds.
void write_planned_control_ssh(CgmesWriteContext& context, const RegulatingControlPlan& plan,
                               std::optional<double> target, std::optional<double> deadband, bool discrete_default);

}  // namespace kelvane::tx::cgmes_write
