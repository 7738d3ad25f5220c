// The two ends of a DC link as its converters control them, for writers whose DC link record holds
// the voltage at both ends whatever the converters do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Whether the converter station of `side` (1 or 2) of a link stands at its `from` bus: the
// rectifier's station does, the inverter's stands at `to`.
inline bool hvdc_station_at_from(const Hvdc& link, int side) {
  const bool side1_rectifier = link.converters_mode.value_or(HvdcConvertersMode::side1_rectifier_side2_inverter) ==
                               HvdcConvertersMode::side1_rectifier_side2_inverter;
  return (side == 1) == side1_rectifier;
}

// Whether a link stands for a PSS/E two-terminal DC line: a line-commutated link, whose converters
// absorb reactive power and regulate no voltage.
bool is_two_terminal_link(const Hvdc& link, SourceFormat format);

// The power factor of a two-terminal DC converter from its maximum firing (rectifier) or extinction
// (inverter) angle, the second field of its retained record `tail_key` (15 degrees when the record
// states the defaults): cos phi = (cos alpha + cos(alpha + mu)) / 2 with the commutation ending at
// 60 degrees, as PowSyBl's PSS/E import takes it, so that both give the converters the same
// reactive power.
double two_terminal_power_factor(const Hvdc& link, std::string_view tail_key);

// Whether an in-service link of the network has an end whose converter holds no voltage: a
// line-commutated converter (stated, or the converters of a PSS/E two-terminal line), a
// voltage-source converter whose voltage regulation is off, or an end without converter data at a
// PQ bus (which injects the link's stated reactive power there, as a generator at a PQ bus does).
bool has_dc_link_end_without_voltage_control(const BalancedNetworkTables& network);

struct EndInjectedLinks {
  std::size_t count = 0;
  std::string first;  // the first link: its uid in backquotes, or "from bus {i} to bus {j}"
};

// Replaces each such link of `network` (a writer's working copy) by what its ends do: an end that
// holds no voltage becomes a load of the power the link takes there (`pf` at the from end, `-pt` at
// the to end) and of the reactive power its converter takes (an LCC's from its power factor, a
// VSC's reactive set point with the sign turned, `-qf` or `-qt` without converter data); an end
// that holds its voltage becomes a generator of the power the link gives there, fixed between equal
// limits, holding `vf` (or `vt`) within the link's reactive limits of that end, its bus made PV
// when it was PQ. The link leaves the list; links whose ends both hold their voltage stay, and so
// does a link naming a bus the network lacks.
EndInjectedLinks write_dc_links_as_end_injections(BalancedNetwork& network);

// For writers whose DC link carries active power alone: adds to `network` (a writer's working copy)
// what the ends of each link in service do beyond it. An end whose converter holds its voltage gets a
// generator of no active power holding `vf` (or `vt`) within that end's reactive limits, its bus made
// PV when it was PQ; an end whose converter holds none, a load of the reactive power it takes. An end
// without converter data does what its bus does: at a PQ bus it gets a load of its stated reactive
// power (`qf`, `qt`, turned to the load sign) when that is not 0. Returns the links given any.
std::size_t add_dc_link_end_controls(BalancedNetwork& network);

}  // namespace kelvane::tx
