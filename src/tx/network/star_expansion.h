// Star expansion of three-winding transformers, for the code that works on buses and two-terminal
// branches only (matrices, sensitivities, topology).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// A three-winding record has no status per winding. One winding out of service while the other two
// carry power is kept in extras `psse_stat` as PSS/E states it (2: winding 2, 3: winding 3, 4:
// winding 1); readers of formats that state it otherwise (a leg's terminal disconnected) keep it
// there too, so the calculations and every writer see one mark.
inline constexpr std::string_view k_open_winding_extra = "psse_stat";

// The index (0 to 2) of the winding the extras state open, if any. The mark means nothing on a
// transformer that is out of service as a whole.
std::optional<std::size_t> open_winding(const Transformer3W& transformer);

// The `psse_stat` value that states the winding of index 0 to 2 open.
std::int64_t open_winding_status(std::size_t winding_index) noexcept;

// Nothing when the network has no three-winding transformer. Otherwise an expanded copy: each
// in-service transformer becomes a star bus (numbered consecutively above the largest bus number,
// in transformer order), three branches from its winding buses to the star bus (uids
// "{uid or transformers_3w:q}/winding:k"; the branch of a winding its PSS/E status states open,
// extras `psse_stat` 2, 3 or 4, is out of service) and, when its magnetising admittance is not zero, a
// shunt at the star bus (scaled by `base_mva` unless the network is normalised); every
// three-winding transformer, in service or not, leaves the copy. The copy shares every list it
// does not change; the network passed in is never changed.
//
// Fails with a `FormatRead` error labelled "network", "bus id space exhausted for star
// expansion", when a star bus number would pass the largest unsigned 64-bit value; a network that
// passed `check_network_references` never does.
CaseResult<std::optional<BalancedNetwork>> expand_three_winding_stars(const BalancedNetwork& network);

}  // namespace kelvane::tx
