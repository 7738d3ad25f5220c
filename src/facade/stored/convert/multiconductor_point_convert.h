// Multiconductor operating points to and from the stored quantity map, with the identity rules and
// value checks of the balanced conversions.
#pragma once

#include "core/error.h"
#include "dist/model/network.h"
#include "facade/stored/dto/collection_records.h"
#include "prob/operating/multiconductor.h"

namespace kelvane::facade {

// The stored quantity map of the point's row: its numeric quantities in catalogue order, then
// `switch_closed` (0.0 and 1.0; anything other than 0 is 1.0), each with its column's identities.
// A column of more than 4,194,304 elements fails with EMIT.MODULE.RECORD_CAP.
core::Result<stored::QuantityCollection> encode_multiconductor_operating_point(
    const prob::MulticonductorOperatingPoint& point);

// The runtime point of a stored quantity map over the network: in name order, each name must be of
// the multiconductor catalogue (READ.MODULE.INVALID "`{name}` is not a multiconductor operating
// point quantity"), its identities those the network resolves (as `check_quantity_identities`
// says), and `switch_closed` values 0 or 1. The point holds the network, a one-row table and row 0.
core::Result<prob::MulticonductorOperatingPoint> decode_multiconductor_operating_point(
    const dist::MulticonductorNetwork& network, const stored::QuantityCollection& quantities);

}  // namespace kelvane::facade
