/*
 * Settles one RegulatingControl for a piece of equipment and writes it in two halves, an EQ object
 * and an SSH fragment under the same mRID. Planning comes first and fixes identity, mode and
 * enable flags by weighing the retained properties against the typed state. The EQ step then
 * claims the mRID in the context's set and records in the plan whether this equipment writes the
 * control. The SSH step obeys that record, so it has to run after the EQ step. Retained number
 * texts are replayed while they still agree with the typed values or nothing is regulated.
 */
#include "tx/format/cgmes/write/regulating_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx::cgmes_write {
namespace {

constexpr std::string_view k_multiplier_prefix = "UnitMultiplier.";
constexpr std::string_view k_default_multiplier = "UnitMultiplier.k";

// Null stands for missing metadata as well as a missing key. The pointer looks into the metadata's
// own property map, so it is valid only while that entry lives.
const std::string* retained_text(const ComponentMetadata* metadata, std::string_view key) {
  if (metadata == nullptr) return nullptr;
  const auto found = metadata->properties.find(key);
  return found == metadata->properties.end() ? nullptr : &found->second;
}

bool cgmes_authority(const ExternalIdentifier& identifier) { return is_cgmes_authority(identifier.authority); }

std::string_view shown_flag(std::optional<bool> value) {
  if (!value) return "absent";
  return *value ? "true" : "false";
}

std::string_view shown_flag(bool value) { return value ? "true" : "false"; }

std::string_view subject(RegulatingKind kind) {
  switch (kind) {
    case RegulatingKind::generator: return "generator";
    case RegulatingKind::shunt: return "shunt";
    case RegulatingKind::static_var_compensator: return "static var compensator";
  }
  return "generator";
}

std::string_view represented_what(RegulatingKind kind) {
  switch (kind) {
    case RegulatingKind::generator: return "voltage regulation";
    case RegulatingKind::shunt: return "automatic voltage control";
    case RegulatingKind::static_var_compensator: return "regulation";
  }
  return "regulation";
}

bool within_retained_tolerance(double retained, double computed) {
  // The tolerance is relative, with a floor of 1.0 on the magnitude: near 400 a difference of 4e-7
  // passes, while for values below 1 the limit is an absolute 1e-9.
  return std::fabs(retained - computed) <= 1e-9 * std::max({std::fabs(retained), std::fabs(computed), 1.0});
}

struct TargetText {
  std::string value;
  std::string multiplier;
  // Kilo units per written unit. The SSH step reuses it so that the deadband is stated in the same
  // unit as the target.
  double scale = 1.0;
};

// The target value and its multiplier: the retained value when it still states the typed target
// (or nothing is regulated), else the target in the retained multiplier's unit.
TargetText regulating_target_text(CgmesWriteContext& context, const RegulatingControlPlan& plan, double x) {
  const std::string* retained_multiplier = retained_text(plan.metadata, "RegulatingControl.targetValueUnitMultiplier");
  const std::string_view multiplier = retained_multiplier != nullptr ? std::string_view{*retained_multiplier}
                                                                     : k_default_multiplier;
  const std::string* retained = retained_text(plan.metadata, "RegulatingControl.targetValue");
  const std::optional<double> scale = unit_multiplier_scale(multiplier);
  if (!scale) {
    // Without a usable scale the retained number cannot be compared with the target, so it is
    // ignored and the target goes out in kilo.
    push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                    core::str_cat("equipment `", plan.label, "` has unsupported RegulatingControl.targetValueUnitMultiplier `",
                                  multiplier, "`; fresh CGMES output uses UnitMultiplier.k"));
    return TargetText{decimal(x), std::string{k_default_multiplier}, 1.0};
  }
  // The typed target is in kilo units, so a target of 110 under UnitMultiplier.none (scale 1e-3)
  // is written as 110000.
  TargetText out{decimal(x / *scale), std::string{multiplier}, *scale};
  if (retained == nullptr) return out;
  // With regulation off on both the source and the typed side, the retained text is kept verbatim,
  // without parsing or comparison.
  if (!plan.represented && !plan.typed) {
    out.value = *retained;
    return out;
  }
  // Comparison happens in kilo units: a retained 110000 with scale 1e-3 gives 110 and matches a
  // target of 110, so its original spelling survives. An unparsable text leaves the computed value
  // in place.
  if (const std::optional<double> parsed = parse_retained_number(*retained); parsed && within_retained_tolerance(*parsed * *scale, x)) {
    out.value = *retained;
  }
  return out;
}

}  // namespace

std::optional<bool> retained_bool_property(const ComponentMetadata* metadata, std::string_view key) {
  const std::string* text = retained_text(metadata, key);
  if (text == nullptr) return std::nullopt;
  if (*text == "true") return true;
  if (*text == "false") return false;
  return std::nullopt;
}

std::optional<double> unit_multiplier_scale(std::string_view text) {
  // Text shorter than the prefix is taken as a bare symbol, so both "UnitMultiplier.M" and "M"
  // give 1e3. Longer text must carry the prefix.
  if (text.size() >= k_multiplier_prefix.size()) {
    if (!text.starts_with(k_multiplier_prefix)) return std::nullopt;
    text.remove_prefix(k_multiplier_prefix.size());
  }
  if (text == "G") return 1e6;
  if (text == "M") return 1e3;
  if (text == "k") return 1.0;
  if (text == "none") return 1e-3;
  if (text == "m") return 1e-6;
  return std::nullopt;
}

std::optional<double> parse_retained_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so trailing characters such as a unit or a space reject it.
  // Infinities and NaN, which from_chars can parse, are rejected too.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

RegulatingControlPlan plan_regulating_control(CgmesWriteContext& context, RegulatingKind kind,
                                              const ComponentMetadata* metadata, std::string_view label,
                                              std::string_view equipment_mrid, std::string default_name,
                                              std::string_view default_mode, bool typed) {
  RegulatingControlPlan plan;
  plan.kind = kind;
  plan.metadata = metadata;
  plan.label = std::string{label};
  plan.typed = typed;
  const std::string* reference = retained_text(metadata, "RegulatingCondEq.RegulatingControl");
  plan.retained_reference = reference != nullptr;
  if (metadata != nullptr) plan.from_cgmes = std::ranges::any_of(metadata->external_identifiers, cgmes_authority);

  // The mRID comes from the component the reference identifies, else from the reference itself
  // when it is a UUID, else from the equipment's mRID. Equipment that shares a source control thus
  // arrives at the same mRID in the first two cases, which the duplicate check in
  // write_planned_control_eq relies on.
  const ComponentMetadata* control = reference != nullptr ? find_cgmes_identified_component(context, *reference) : nullptr;
  if (control != nullptr) {
    plan.mrid = cgmes_component_mrid(context.metadata_by_component, control->component);
  } else if (reference != nullptr && parses_as_cgmes_uuid(*reference)) {
    plan.mrid = *reference;
  } else {
    plan.mrid = cgmes_object_uuid("regcontrol", equipment_mrid);
  }
  plan.name = control != nullptr && control->name ? std::string(*control->name) : std::move(default_name);
  const std::string* mode = retained_text(metadata, "RegulatingControl.mode");
  plan.mode = mode != nullptr ? *mode : std::string{default_mode};

  const std::optional<bool> enabled = retained_bool_property(metadata, "RegulatingControl.enabled");
  const std::optional<bool> control_enabled = retained_bool_property(metadata, "RegulatingCondEq.controlEnabled");
  // The two flags treat absence differently: a missing enabled counts as off, while a missing
  // controlEnabled does not block regulation.
  const bool condition = enabled == true && control_enabled != false;
  // A generator also needs voltage mode, which may come from the default; the other kinds need a
  // retained reference to a control.
  plan.represented = kind == RegulatingKind::generator ? condition && plan.mode == "RegulatingControlModeKind.voltage"
                                                       : condition && plan.retained_reference;
  // Example: enabled=false in the source with typed=true gives represented=false, so both flags
  // are written as true and a note is raised. When the two sides agree, or the source is not
  // CGMES, each retained flag is replayed on its own and the typed value only fills gaps.
  if (plan.from_cgmes && plan.retained_reference && plan.represented != typed) {
    push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                    core::str_cat(subject(kind), " `", label, "` source RegulatingControl.enabled=", shown_flag(enabled),
                                  " and RegulatingCondEq.controlEnabled=", shown_flag(control_enabled), " represented ",
                                  represented_what(kind), " ", shown_flag(plan.represented), "; the typed value is ",
                                  shown_flag(typed), ", so fresh CGMES output sets both enable flags to the typed value"));
    plan.enabled = typed;
    plan.control_enabled = typed;
  } else {
    plan.enabled = enabled.value_or(typed);
    plan.control_enabled = control_enabled.value_or(typed);
  }
  return plan;
}

void write_planned_control_eq(CgmesWriteContext& context, RegulatingControlPlan& plan, std::string_view terminal) {
  // insert reports whether the mRID is new. Later equipment with the same control gets false here,
  // and that also silences its SSH fragment.
  plan.writes_objects = context.regulating_controls.insert(plan.mrid).second;
  if (!plan.writes_objects) return;
  CimDocument& eq = context.eq;
  eq.open_named("RegulatingControl", plan.mrid, plan.name);
  eq.resource_ref("RegulatingControl.mode", cgmes_namespaces().cim, plan.mode);
  eq.local_ref("RegulatingControl.Terminal", terminal);
  eq.close("RegulatingControl");
}

void write_planned_control_ssh(CgmesWriteContext& context, const RegulatingControlPlan& plan,
                               std::optional<double> target, std::optional<double> deadband, bool discrete_default) {
  if (!plan.writes_objects) return;
  CimDocument& ssh = context.ssh;
  ssh.open("RegulatingControl", plan.mrid, true);
  const std::optional<bool> discrete = retained_bool_property(plan.metadata, "RegulatingControl.discrete");
  // Generators replay the retained text as it stands, shunts fall back to the caller's default
  // when it is no valid boolean, and static var compensators write true only for a retained true.
  switch (plan.kind) {
    case RegulatingKind::generator: {
      const std::string* text = retained_text(plan.metadata, "RegulatingControl.discrete");
      ssh.text("RegulatingControl.discrete", text != nullptr ? std::string_view{*text} : "false");
      break;
    }
    case RegulatingKind::shunt: ssh.boolean("RegulatingControl.discrete", discrete.value_or(discrete_default)); break;
    case RegulatingKind::static_var_compensator:
      ssh.boolean("RegulatingControl.discrete", discrete == true);
      break;
  }
  ssh.boolean("RegulatingControl.enabled", plan.enabled);
  // Remains 1.0 without a target, which puts the shunt deadband in kilo units.
  double scale = 1.0;
  if (target) {
    const double x = context.ledger.required("RegulatingControl", "RegulatingControl.targetValue", plan.mrid, *target);
    TargetText text = regulating_target_text(context, plan, x);
    scale = text.scale;
    ssh.text("RegulatingControl.targetValue", text.value);
    ssh.resource_ref("RegulatingControl.targetValueUnitMultiplier", cgmes_namespaces().cim, text.multiplier);
  }
  const std::string* retained_deadband = retained_text(plan.metadata, "RegulatingControl.targetDeadband");
  if (plan.kind == RegulatingKind::shunt && deadband) {
    const double d = context.ledger.required("RegulatingControl", "RegulatingControl.targetDeadband", plan.mrid, *deadband);
    const std::optional<double> parsed =
        retained_deadband != nullptr ? parse_retained_number(*retained_deadband) : std::nullopt;
    // Same rule as for the target: matching text is kept, otherwise the computed deadband is
    // written if either side regulates. With regulation off, the retained text is replayed, or the
    // attribute is left out if there is none.
    if (parsed && within_retained_tolerance(*parsed * scale, d)) {
      ssh.text("RegulatingControl.targetDeadband", *retained_deadband);
    } else if (plan.represented || plan.typed) {
      ssh.text("RegulatingControl.targetDeadband", decimal(d / scale));
    } else if (retained_deadband != nullptr) {
      ssh.text("RegulatingControl.targetDeadband", *retained_deadband);
    }
  } else if (retained_deadband != nullptr) {
    ssh.text("RegulatingControl.targetDeadband", *retained_deadband);
  }
  ssh.close("RegulatingControl");
}

}  // namespace kelvane::tx::cgmes_write
