// Conversions of operating points of both network kinds between their runtime value and the stored
// quantity map of the module document, with the identity rules and value checks both directions
// and both kinds share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "facade/stored/dto/collection_records.h"
#include "dist/model/network.h"
#include "prob/operating/balanced.h"
#include "prob/operating/multiconductor.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// The identities of the quantity's elements on the network, in network order: buses by number,
// loads, branches, generators and switches by uid or "{collection}:{position}". A name outside
// the balanced catalogue fails with READ.MODULE.INVALID "`{name}` is not a balanced operating
// point quantity".
core::Result<std::vector<std::string>> balanced_quantity_identities(const tx::BalancedNetwork& network,
                                                                    std::string_view name);

// The stated identities against the network's, position by position. READ.MODULE.INVALID
// "quantity `{name}` states {n} identities; the network resolves {m}" when the counts differ, else
// "quantity `{name}` identity {i} is `{stated}`; the network resolves `{expected}` at that
// position" at the first difference.
core::Result<void> check_quantity_identities(std::string_view name, const std::vector<std::string>& stated,
                                             const std::vector<std::string>& resolved);

// A stored on/off value: 0 (either sign) false, 1 true; anything else, NaN included, fails with
// READ.MODULE.INVALID "boolean operating point quantity `{name}` contains {value}; expected 0 or 1".
core::Result<bool> boolean_quantity_value(std::string_view name, double value);

// The on/off values of a stored quantity, each by `boolean_quantity_value`, stopping at the first
// refusal.
core::Result<std::vector<bool>> collect_operating_point_values(std::string_view name,
                                                                const std::vector<double>& values);

// EMIT.MODULE.RECORD_CAP "a stored record would carry {n} operating point values; Kelvane IR reads
// at most 4194304" when a list to be stored holds more than 4,194,304 entries.
core::Result<void> check_stored_collection_bound(std::uint64_t count);
// The list itself when it fits the bound above.
core::Result<std::vector<double>> check_operating_point_value_count(std::vector<double> values);

// The runtime point of a stored quantity map over the network. The identities are checked against
// the network as handed in (name, count, order, then on/off values), in name order; the point
// holds a copy of the network with its missing uids completed, one time point "initial" and row 0.
// A refusal of the series builder comes as READ.MODULE.INVALID "{code}: {message}".
core::Result<prob::BalancedOperatingPoint> decode_balanced_operating_point(const tx::BalancedNetwork& network,
                                                                           const stored::QuantityCollection& quantities);

// The points of a series' stored quantity maps over one base network, in entry order: the
// results and refusals of `decode_balanced_operating_point` on each entry in turn, every point
// holding the first one's network. Entries that name the same quantities share one table, their
// identities resolved and their layouts built once for the series.
core::Result<std::vector<prob::BalancedOperatingPoint>> decode_balanced_operating_points(
    const tx::BalancedNetwork& network, const std::vector<const stored::QuantityCollection*>& entries);

// The stored quantity map of the point's row: the numeric quantities it holds, then the on/off
// ones (stored as 0.0 and 1.0; anything other than 0 is 1.0), each with the identities of its
// column. A column of more than 4,194,304 elements fails with EMIT.MODULE.RECORD_CAP.
core::Result<stored::QuantityCollection> encode_balanced_operating_point(const prob::BalancedOperatingPoint& point);

// The runtime point of a stored quantity map over the multiconductor network, as for balanced
// points: in name order, each name must be of the multiconductor catalogue (READ.MODULE.INVALID
// "`{name}` is not a multiconductor operating point quantity"), its identities those the network
// resolves (`check_quantity_identities`), `switch_closed` values 0 or 1; then the series builder
// (its refusal as READ.MODULE.INVALID "{code}: {message}"). The point holds the network as handed
// in (no identity completion), one time point "initial" and row 0.
core::Result<prob::MulticonductorOperatingPoint> decode_multiconductor_operating_point(
    const dist::MulticonductorNetwork& network, const stored::QuantityCollection& quantities);

// `decode_balanced_operating_points` for multiconductor points (`decode_multiconductor_operating_point`
// on each entry).
core::Result<std::vector<prob::MulticonductorOperatingPoint>> decode_multiconductor_operating_points(
    const dist::MulticonductorNetwork& network, const std::vector<const stored::QuantityCollection*>& entries);

// The stored quantity map of the point's row: its numeric quantities in catalogue order, then
// `switch_closed` (0.0 and 1.0; anything other than 0 is 1.0), each with its column's own
// identities (no rebinding). A column of more than 4,194,304 elements fails with
// EMIT.MODULE.RECORD_CAP.
core::Result<stored::QuantityCollection> encode_multiconductor_operating_point(
    const prob::MulticonductorOperatingPoint& point);

// Replaces each quantity's identities by the network's list for it (the network the map is
// stored with). READ.MODULE.INVALID "quantity `{name}` has {n} identities; the network resolves
// {m}" when the counts differ; names outside the catalogue as for `balanced_quantity_identities`.
// On failure the map is partly rewritten and is to be discarded.
core::Result<void> rebind_balanced_quantity_identities(const tx::BalancedNetwork& network,
                                                       stored::QuantityCollection& quantities);

// The identity lists of one network by quantity name, each resolved on first use.
struct QuantityIdentityCache {
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
};

// `encode_balanced_operating_point` then `rebind_balanced_quantity_identities` over the network in
// one pass, the network's lists resolved once per cache: what the entries of a collection over one
// base network use. Same results and refusals as the two steps.
core::Result<stored::QuantityCollection> encode_bound_balanced_operating_point(const prob::BalancedOperatingPoint& point,
                                                                               const tx::BalancedNetwork& network,
                                                                               QuantityIdentityCache& cache);

// The stored form of the point: its network with missing uids completed and the quantity map
// bound to that network's identities.
core::Result<stored::StoredOperatingPoint<tx::BalancedNetwork>> encode_stored_balanced_operating_point(
    const prob::BalancedOperatingPoint& point);

}  // namespace kelvane::facade
