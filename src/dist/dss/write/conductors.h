// Nominal voltages of a network's conductors as phasors against ground, for the kV of an element
// that stands between two conductors of a bus.
#pragma once

#include <optional>
#include <string_view>

#include "dist/dss/write/frame.h"

namespace kelvane::dist {

// The magnitude in volts of the nominal voltage between two conductors of a bus: the conductors'
// phasors follow from the sources (at their stated base voltage), grounded terminals, lines and
// switches (one conductor on both ends) and the windings of transformers (each coil at its rated
// voltage, at the angle of its phase's coils on the side already known; the two halves of a
// centre-tapped winding stand 180 degrees apart). Nothing when no source reaches one of them.
// Computed for the whole network on first use and kept in the state.
std::optional<double> dss_voltage_between(DssWriterState& state, std::string_view bus, std::string_view a,
                                          std::string_view b);

}  // namespace kelvane::dist
