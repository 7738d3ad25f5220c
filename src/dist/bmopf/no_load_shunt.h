// The no-load shunt a BMOPF transformer keeps in its extras, read back as percent losses.
#pragma once

#include <optional>
#include <utility>

#include "dist/model/records.h"

namespace kelvane::dist {

// The (percent no-load loss, percent magnetising current) of the transformer's `no_load_shunt`
// extra: an object whose `winding` is the unsigned integer 2 and whose `g` (not below 0) and `b`
// (not above 0) are numbers, on a transformer of at least two windings. With V the second
// winding's `v_ref` times its `tap` (divided by the square root of 3 for a wye winding of 2 or 3
// phases) and S the first winding's `s_rating`, both positive and finite, and
// m = V² × 100 × max(phases, 1) / S, the pair is (m × g, m × (−b)). Anything else: nothing.
std::optional<std::pair<double, double>> no_load_shunt_extra(const DistTransformer& transformer);

}  // namespace kelvane::dist
