// Checks the XIIDM writer runs before any text: reactive curves and DC detail that XIIDM 1.17
// cannot hold, or that lack a value its schema requires, refuse the emission.
#pragma once

#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// Capability curves of the constant-y-value style (equipment reactive limits, boundary line
// generation, voltage-source converters) are written with their points as XIIDM's straight-line
// curve, as pypowsybl holds them when it reads them from CGMES; one VALUE_COLLAPSED finding counts
// them and names the first owner.
void note_reactive_curve_styles(const DetailedConnectivity& connectivity, FindingCollector& notes);

// The first DC node, ground, line, switch or converter that lacks a value its XIIDM element
// requires, or states what XIIDM cannot express (a DC switch of kind `switch`, a DC current or
// scalar droop control mode), refuses the emission.
CaseResult<void> check_dc_detail_emittable(const DetailedConnectivity& connectivity);

// "cannot emit `{}`: XIIDM requires `{}`" (type/local id, attribute).
CaseError required_value_error(const ComponentId& component, std::string_view attribute);

// FIELD_DROPPED for the active power limits of a converter, which XIIDM 1.17 has no field for.
void note_converter_active_power_limits(std::string_view converter, bool has_minimum, bool has_maximum,
                                        FindingCollector& notes);

}  // namespace kelvane::tx
