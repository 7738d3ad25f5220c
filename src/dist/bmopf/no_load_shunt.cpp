// The no-load shunt a BMOPF transformer keeps in its extras.
#include "dist/bmopf/no_load_shunt.h"

#include <cmath>

namespace kelvane::dist {

// Reads the `no_load_shunt` extra of a transformer and rescales its g and b to percentages of the
// first winding's rating, giving nothing at the first condition that fails.
std::optional<std::pair<double, double>> no_load_shunt_extra(const DistTransformer& transformer) {
  const std::optional<core::json::Value> shunt = transformer.extras.find("no_load_shunt");
  if (!shunt || !shunt->is_object() || shunt->size() == 0) return std::nullopt;
  const std::optional<core::json::Value> winding = shunt->find("winding");
  if (!winding || !winding->is_number()) return std::nullopt;
  const core::json::Number number = winding->as_number();
  if (number.kind != core::json::NumberKind::u64 || number.u64 != 2) return std::nullopt;
  const std::optional<core::json::Value> g_value = shunt->find("g");
  const std::optional<core::json::Value> b_value = shunt->find("b");
  if (!g_value || !g_value->is_number() || !b_value || !b_value->is_number()) return std::nullopt;
  if (transformer.windings.size() < 2) return std::nullopt;
  const double g = g_value->as_number().as_double();
  const double b = b_value->as_number().as_double();
  const DistWinding& second = transformer.windings[1];
  const double h = second.conn == WindingConnection::wye && (transformer.phases == 2 || transformer.phases == 3)
                       ? 1.7320508075688772
                       : 1.0;
  const double m = (second.v_ref * second.tap) / h;
  const double s = transformer.windings[0].s_rating;
  // Zero g or b is accepted. Checking s and m here keeps zero, negative and non-finite values out
  // of the division by s below.
  if (b > 0 || g < 0 || !(std::isfinite(s) && s > 0) || !(std::isfinite(m) && m > 0)) return std::nullopt;
  const double p = transformer.phases == 0 ? 1.0 : static_cast<double>(transformer.phases);
  // With v_ref 400, tap 1, three phases, s 100000 and a winding that is not wye, f is 160000 × 300
  // / 100000 = 480, so g 0.001 gives 0.48 percent. For wye, h cuts m² to a third and f is 160.
  const double f = ((m * m) * (p * 100)) / s;
  return std::pair{f * g, f * (-b)};
}

}  // namespace kelvane::dist
