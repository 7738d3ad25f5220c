// Star expansion of three-winding transformers, for the code that works on buses and two-terminal
// branches only (matrices, sensitivities, topology).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// The index (0 to 2) of the first winding whose star leg is zero: its magnitude below 1e-12 of
// the larger of the other two legs (the pair impedances sum exactly, X31 = X12 + X23, and leave only
// round-off). The leg of a winding stated open counts as none. The star point of such a
// transformer is that winding's bus.
std::optional<std::size_t> zero_leg_winding(const Transformer3W& transformer);

// Nothing when the network has no three-winding transformer. Otherwise an expanded copy: each
// in-service transformer becomes a star bus (numbered consecutively above the largest bus number,
// in transformer order; its base voltage the first winding's rated voltage, or that winding bus's
// base voltage where the rated voltage is not above zero), three branches from its winding buses to the star bus (uids
// "{uid or transformers_3w:q}/winding:k"; the branch of a winding its PSS/E status states open,
// extras `psse_stat` 2, 3 or 4, is out of service) and, when its magnetising admittance is not zero, a
// shunt at winding 1's bus (scaled by `base_mva` unless the network is normalised, and divided by the
// square of winding 1's ratio: the admittance stands behind that ratio, on winding 1's side of its
// leg impedance; at the star point where winding 1 is stated open); every
// three-winding transformer, in service or not, leaves the copy. A transformer with a zero leg
// (`zero_leg_winding`) gets no star bus: its star point is that winding's bus, and the other two
// branches run from their winding buses to it with the tap t_i / t and shift s_i - s and the
// impedance times t^2 (t, s the zero leg's tap and shift); another zero leg among them has zero
// impedance. Such a transformer takes no star bus number,
// and the zero leg of an open winding is an out-of-service branch of zero impedance. The copy shares every list it
// does not change; the network passed in is never changed.
//
// Fails with a `FormatRead` error labelled "network", "bus id space exhausted for star
// expansion", when a star bus number would pass the largest unsigned 64-bit value; a network that
// passed `check_network_references` never does.
//
// `above` says what the star bus numbers lie above: the bus numbers (the calculations), or every
// bus number and every bus reference of the network (the writers, so that a reference to a bus the
// network does not hold never lands on a star bus).
//
// `zero_legs` says how a zero leg joins: `joined` as above (the calculations, and writers whose
// format holds no switches), or `switched`, for formats that hold closed switches: where the zero
// leg's winding has a ratio of 1 and no shift, the star bus stays, the other two legs run to it as
// ever, and a closed switch (uid "{uid or transformers_3w:q}/winding:k", the winding's RATE A as
// its thermal rating) joins that winding's bus to it; a ratio or shift, which a switch cannot
// carry, is joined as above.
enum class StarNumbers : std::uint8_t { above_buses, above_every_reference };
enum class StarZeroLegs : std::uint8_t { joined, switched };
CaseResult<std::optional<BalancedNetwork>> expand_three_winding_stars(
    const BalancedNetwork& network, StarNumbers above = StarNumbers::above_buses,
    StarZeroLegs zero_legs = StarZeroLegs::joined);

// The network a writer whose format holds no three-winding record writes: the star expansion
// above (numbered above every bus reference), with the counts its findings give. `expanded` is
// empty when the network holds no three-winding transformer.
struct StarWriteView {
  std::optional<BalancedNetwork> expanded;
  std::size_t stars = 0;     // in-service transformers written as a star bus and three branches
  std::size_t left_out = 0;  // out-of-service transformers, left out
  std::size_t joined = 0;    // of `stars`, those with a zero leg, whose star point is a winding bus
  std::size_t switched = 0;  // of `stars`, those with a zero leg written as a closed switch

  const BalancedNetwork& network_of(const BalancedNetwork& source) const noexcept {
    return expanded ? *expanded : source;
  }
};
CaseResult<StarWriteView> star_write_view(const BalancedNetwork& network,
                                          StarZeroLegs zero_legs = StarZeroLegs::joined);

// The findings of a star write, where `target` says what the format lacks ("MATPOWER has no
// three-winding transformer record"): the in-service transformers written as stars (a
// substitution), and the out-of-service ones left out (a dropped record); nothing for a count of
// zero. `joined` counts the stars of a zero leg written with no star bus, `switched` those written
// with a closed switch.
std::optional<std::string> star_written_message(std::size_t stars, std::string_view target, std::size_t joined = 0,
                                                std::size_t switched = 0);
std::optional<std::string> star_left_out_message(std::size_t left_out, std::string_view target);

}  // namespace kelvane::tx
