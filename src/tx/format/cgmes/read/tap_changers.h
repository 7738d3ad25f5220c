// Ratio and phase tap changers: ratios and shifts at the current position, and the retained
// tap changer records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// Every tap changer of every transformer end (the end's ratio tap changer, then its phase tap
// changer), in the load order of the ends, with positions, regulation settings and step tables.
CaseResult<std::vector<TapChanger>> map_tap_changers(const CgmesObjectStore& store, CgmesFindings& findings);

// ---- The calculation side ----

// The end's ratio tap changer: its `TransformerEnd.RatioTapChanger`, else the first
// RatioTapChanger naming the end.
std::optional<std::string_view> find_ratio_tap_changer(const CgmesObjectStore& store, std::string_view end);

// The end's phase tap changer: its `TransformerEnd.PhaseTapChanger` (any class), else the first
// linear, symmetrical, asymmetrical, then tabular phase tap changer naming the end.
std::optional<std::string_view> find_phase_tap_changer(const CgmesObjectStore& store, std::string_view end);

// The voltage ratio (1 is nominal) at the current position: the ratio table's step at that
// position, else the step voltage increment from the neutral step.
CaseResult<double> ratio_tap_changer_ratio(const CgmesObjectStore& store, std::string_view tap_changer);

// The phase shift in degrees at the current position, negated for a transformer's second end.
// A shift that cannot be found (no table, no matching step, steps that cannot be projected, a
// class the projection does not know) is 0 with one finding.
CaseResult<double> phase_tap_changer_angle(const CgmesObjectStore& store, CgmesFindings& findings,
                                           std::string_view tap_changer, bool second_end);

// What a tap changer does to its transformer at the current position: the voltage ratio (1 is
// nominal; it multiplies a first end's ratio and divides a second end's), the phase shift in
// degrees (negated for a second end), and the percent deviations of the series resistance and
// reactance and of the shunt conductance and susceptance at that step.
struct TapChangerEffect {
  double ratio = 1.0;
  double angle_degrees = 0.0;
  double resistance_percent = 0.0;
  double reactance_percent = 0.0;
  double conductance_percent = 0.0;
  double susceptance_percent = 0.0;
};

// The effect of a ratio tap changer: the table point at the current position gives the ratio and
// the deviations; without a matching point the ratio follows the step voltage increment, with a
// finding when a table exists but has no point at that position.
CaseResult<TapChangerEffect> ratio_tap_changer_effect(const CgmesObjectStore& store, CgmesFindings& findings,
                                                      std::string_view tap_changer);

// The effect of a phase tap changer: the shift of `phase_tap_changer_angle`, and, where the step
// comes from a table or from the projection of a symmetrical or asymmetrical tap changer, that
// step's ratio and deviations.
CaseResult<TapChangerEffect> phase_tap_changer_effect(const CgmesObjectStore& store, CgmesFindings& findings,
                                                      std::string_view tap_changer, bool second_end);

// ---- Steps ----

// The tap changer's table points sorted by step (ties keep load order); none without a table or
// without points.
CaseResult<std::optional<std::vector<TapChangerStep>>> read_tap_changer_table(const CgmesObjectStore& store,
                                                                              std::string_view tap_changer,
                                                                              TapChangerKind kind);

// The first point whose step is the rounded position.
const TapChangerStep* find_table_step(double position, std::span<const TapChangerStep> points) noexcept;

// `SvTapStep.position` of the first SvTapStep of the tap changer that states one.
CaseResult<std::optional<double>> find_solved_tap_step(const CgmesObjectStore& store, std::string_view tap_changer);

// One step per position from the low to the high step, from the step increments. Fails when the
// high step is below the low step or more than 10,000 steps above it.
CaseResult<std::vector<TapChangerStep>> project_tap_changer_steps(const CgmesObjectStore& store,
                                                                  std::string_view tap_changer, TapChangerKind kind);

// The reactance deviations of projected phase steps, from the end's reactance and the tap
// changer's minimum and maximum step reactances; nothing changes when those are not usable.
CaseResult<void> phase_step_reactance(const CgmesObjectStore& store, std::string_view tap_changer,
                                      std::string_view class_name, std::span<TapChangerStep> points);

// A number rounded half away from zero and saturated to the 32-bit signed range; NaN gives 0.
std::int32_t cgmes_round_i32(double value) noexcept;

}  // namespace kelvane::tx
