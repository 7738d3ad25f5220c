// Brask generator entries: a generator or a storage unit, with its cost. Internal to the Brask reader.
#pragma once

#include <variant>

#include "core/json/value.h"
#include "tx/collect/case_error.h"
#include "tx/network/records.h"

namespace kelvane::tx::brask {

// One entry of `network.generators`: a `Storage` when it carries a non-null `storage` object (its
// extras "brask_storage" and, when it has other members, "brask_generator"), else a `Generator`.
CaseResult<std::variant<Generator, Storage>> read_generator_entry(core::json::Value entry);

// The curve of a `cost` object: `Polynomial` first, then `PiecewiseLinear`, then `Piecewise`.
CaseResult<GenCost> read_cost(core::json::Value cost);

// Whether the entry carries commitment, market, classification or richer storage data.
bool generator_has_retained_data(core::json::Value entry);

}  // namespace kelvane::tx::brask
