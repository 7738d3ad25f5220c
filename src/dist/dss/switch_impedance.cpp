#include "dist/dss/switch_impedance.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/validation/text.h"
#include "dist/dss/length_units.h"
#include "dist/dss/values.h"

namespace kelvane::dist {

namespace {

// Properties that may follow switch=y without touching the series impedance.
constexpr std::array<std::string_view, 7> k_impedance_neutral = {"enabled", "normamps", "emergamps", "faultrate",
                                                                 "pctperm", "repair",   "seasons"};

// Metres per unit of an OpenDSS length unit; 0 for "none" (no unit), nothing for a text that is
// no unit.
std::optional<double> unit_metres(std::string_view unit) {
  if (unit.size() >= 2 && core::ascii_lower(unit[0]) == 'n' && core::ascii_lower(unit[1]) == 'o') return 0.0;
  return length_unit_factor(unit);
}

std::optional<std::string_view> text_extra(const Extras& extras, std::string_view key) {
  const std::optional<core::json::Value> value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

std::vector<std::string> dss_switch_applied_keys(const Extras& extras) {
  std::vector<std::string> applied;
  const std::optional<core::json::Value> names = extras.find(k_switch_applied_extra);
  if (!names || !names->is_string()) return applied;
  for (std::string_view rest = names->as_string(); !rest.empty();) {
    const std::size_t stop = std::min(rest.find(' '), rest.size());
    if (stop > 0) applied.emplace_back(rest.substr(0, stop));
    rest.remove_prefix(std::min(stop + 1, rest.size()));
  }
  return applied;
}

std::optional<std::string> dss_switch_applied_linecode(const DistSwitch& element) {
  const std::vector<std::string> applied = dss_switch_applied_keys(element.extras);
  if (std::find(applied.begin(), applied.end(), "linecode") == applied.end()) return std::nullopt;
  const std::optional<std::string_view> name = text_extra(element.extras, "linecode");
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::optional<DssSwitchImpedance> dss_switch_series_impedance(const DistSwitch& element, const DistLineCode* code) {
  const std::vector<std::string> applied = dss_switch_applied_keys(element.extras);
  const auto has = [&](std::string_view key) { return std::find(applied.begin(), applied.end(), key) != applied.end(); };
  const bool own_impedance = has(k_switch_own_impedance);
  bool shaping = false;
  for (const std::string& key : applied) {
    if (key == "linecode" || key == "length" || key == "units") {
      shaping = true;
    } else if (key != k_switch_own_impedance &&
               std::find(k_impedance_neutral.begin(), k_impedance_neutral.end(), key) == k_impedance_neutral.end()) {
      return std::nullopt;
    }
  }
  if (!shaping) return std::nullopt;
  const std::size_t n = element.terminal_map_from.size();
  DssSwitchImpedance z;
  z.r.assign(n, FloatList(n, 0.0));
  z.x.assign(n, FloatList(n, 0.0));
  // Per length unit: the switch's own values (equal sequence values, so no mutual terms), or the
  // code's matrices in the code's unit.
  for (std::size_t i = 0; i < n; ++i) z.r[i][i] = z.x[i][i] = 1.0;
  std::optional<double> code_unit;  // metres per unit of the code; nothing for a code of no unit
  if (has("linecode")) {
    if (code == nullptr || code->n_conductors != n) return std::nullopt;
    if (const std::optional<core::json::Value> units = code->extras.find("units"); units && units->is_string()) {
      const std::optional<double> unit = unit_metres(units->as_string());
      if (!unit) return std::nullopt;
      if (*unit > 0) code_unit = unit;
    }
    if (!own_impedance) {
      const double per_unit = code_unit.value_or(1.0);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < n; ++k) {
          const auto entry = [&](const FloatMatrix& m) { return i < m.size() && k < m[i].size() ? m[i][k] : 0.0; };
          z.r[i][k] = entry(code->r_series) * per_unit;
          z.x[i][k] = entry(code->x_series) * per_unit;
        }
      }
    }
    z.used.emplace_back("linecode");
  }
  double length = 0.001;
  if (has("length")) {
    const std::optional<std::string_view> text = text_extra(element.extras, "length");
    const std::optional<double> stated = text ? parse_dss_plain_number(*text) : std::nullopt;
    if (!stated) return std::nullopt;
    length = *stated;
    z.used.emplace_back("length");
  }
  // A unit assigned after switch=y is the length's unit, converted to the code's; without a code of
  // a unit the length multiplies the values per unit as they stand.
  double scale = length;
  if (has("units")) {
    if (!has("linecode")) return std::nullopt;
    const std::optional<std::string_view> text = text_extra(element.extras, "units");
    const std::optional<double> unit = text ? unit_metres(*text) : std::nullopt;
    if (!unit) return std::nullopt;
    if (code_unit && *unit > 0) scale = length * *unit / *code_unit;
    z.used.emplace_back("units");
  }
  for (FloatMatrix* m : {&z.r, &z.x}) {
    for (FloatList& row : *m) {
      for (double& v : row) v *= scale;
    }
  }
  z.used.emplace_back(k_switch_applied_extra);
  return z;
}

}  // namespace kelvane::dist
