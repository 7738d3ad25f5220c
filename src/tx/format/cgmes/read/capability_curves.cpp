// Reactive capability curves: a CIM curve of reactive limits over active power, checked for its
// style and units, with its points in ascending active power.
#include "tx/format/cgmes/read/capability_curves.h"

#include <algorithm>
#include <compare>
#include <string>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/regulating_controls.h"

namespace kelvane::tx {
namespace {

// Turns a CIM curve object into a ReactiveCapabilityCurve or declines it. The style is checked
// first, then the three axis units in table order, and the first mismatch ends the read through
// decline, which records one finding and gives an empty optional inside a successful result. A
// CaseError arises only where a number of a point fails to read. Points are gathered after these
// checks and sorted last.
struct CurveUnit {
  std::string_view property;
  std::string_view expected;
};

constexpr CurveUnit k_curve_units[] = {
    {"Curve.xUnit", "W"}, {"Curve.y1Unit", "VAr"}, {"Curve.y2Unit", "VAr"}};

// The reason runs straight into "reactive limits were not assigned", so it has to end in a joining
// word, as in "is absent and" or "`, so". The finding code is dereferenced untested and must be
// set beforehand.
std::optional<ReactiveCapabilityCurve> decline(const CgmesObjectStore& store, std::string_view curve,
                                               std::string_view label, std::string_view reason,
                                               CgmesFindings& findings) {
  findings.add(*findings.record_unmapped_code,
               core::str_cat(label, " ", object_name(store, curve), ": ", reason,
                             " reactive limits were not assigned"));
  return std::nullopt;
}

}  // namespace

CaseResult<std::optional<ReactiveCapabilityCurve>> read_capability_curve(const CgmesObjectStore& store,
                                                                         std::string_view curve,
                                                                         std::string_view label,
                                                                         CgmesFindings& findings) {
  ReactiveCapabilityCurve result;
  const std::optional<std::string_view> style = read_reference(store, curve, "Curve.curveStyle");
  if (!style) return decline(store, curve, label, "required Curve.curveStyle is absent and", findings);
  const std::string_view style_name = cim_enumeration_value(*style);
  if (style_name == "constantYValue") {
    result.curve_style = CurveStyle::constant_y_value;
  } else if (style_name == "straightLineYValues") {
    result.curve_style = CurveStyle::straight_line_y_values;
  } else {
    return decline(store, curve, label, core::str_cat("Curve.curveStyle `", style_name, "` is unknown and"), findings);
  }
  for (const CurveUnit& unit : k_curve_units) {
    const std::optional<std::string_view> stated = read_reference(store, curve, unit.property);
    if (!stated) {
      return decline(store, curve, label,
                     core::str_cat(unit.property, " is absent; expected `UnitSymbol.", unit.expected, "`, so"),
                     findings);
    }
    // The comparison is exact and case counts: `VAr` passes for a y axis, `VAR` declines the whole
    // curve.
    const std::string_view symbol = cim_enumeration_value(*stated);
    if (symbol != unit.expected) {
      return decline(store, curve, label,
                     core::str_cat(unit.property, " `UnitSymbol.", symbol, "` is unsupported; expected `UnitSymbol.",
                                   unit.expected, "`, so"),
                     findings);
    }
  }
  // A point missing any of its three values is skipped without a finding, while a failed number
  // read ends the call with its error. If no point is complete, the curve is still returned, with
  // an empty point list.
  for (const std::string_view point : referrers(store, "CurveData.Curve", curve)) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> x, read_number(store, point, "CurveData.xvalue"));
    if (!x) continue;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> y1, read_number(store, point, "CurveData.y1value"));
    if (!y1) continue;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> y2, read_number(store, point, "CurveData.y2value"));
    if (!y2) continue;
    result.points.push_back(ReactiveCapabilityCurvePoint{*x, *y1, *y2, {}});
  }
  // Points of equal active power keep the order in which referrers gave them, so a vertical step
  // in the curve is not reordered. strong_order is total over doubles, which keeps the comparator
  // valid even for NaN; it puts -0.0 before 0.0.
  std::stable_sort(result.points.begin(), result.points.end(),
                   [](const ReactiveCapabilityCurvePoint& a, const ReactiveCapabilityCurvePoint& b) {
                     return std::strong_order(a.active_power_mw, b.active_power_mw) < 0;
                   });
  return std::optional<ReactiveCapabilityCurve>{std::move(result)};
}

}  // namespace kelvane::tx
