// The bus-breaker hierarchy the XIIDM writer derives from the buses of a bus-oriented network.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// One substation "kelvane-substation"; buses joined by switches (open or closed) share one
// bus-breaker voltage level "kelvane-vl-{first bus}", every other bus has its own; each bus becomes
// the bus-breaker bus "kelvane-bus-{n}"; every end of a load, generator, storage unit, shunt, static
// var compensator, branch, three-winding transformer and HVDC converter becomes a terminal on the
// bus of its balanced bus, and every switch a retained breaker. Elements whose uid forms no
// component identity get no terminal (the emitters report them). Refusals (`Emit` "XIIDM XML"):
// "switch `{}` joins buses {} ({} kV) and {} ({} kV); one XIIDM switch cannot join different
// voltage levels" and "switch-connected buses {} have no common voltage limit range for XIIDM
// voltage level `{}`". Notes: VALUE_COLLAPSED for a group with distinct limits, VALUE_DEFAULTED
// once for the switch kinds, FIELD_DROPPED per switch with ratings or flows.
CaseResult<DetailedConnectivity> derive_bus_breaker_hierarchy(const BalancedNetwork& network,
                                                              FindingCollector& notes);

// The stated hierarchy completed for the buses none of its voltage levels lists: each such bus gets
// its own bus-breaker voltage level "kelvane-vl-{n}" with the bus "kelvane-bus-{n}" in the substation
// "kelvane-substation", and every equipment end at it without a terminal record gets one, with one
// VALUE_DEFAULTED note; none when every bus is listed.
std::optional<DetailedConnectivity> complete_xiidm_hierarchy(const BalancedNetwork& network,
                                                             const DetailedConnectivity& hierarchy,
                                                             FindingCollector& notes);

// The hierarchy with the substations that transformers connect joined into one per group (each
// group kept under its smallest substation identity; voltage levels and subnetwork members follow
// it), with one VALUE_COLLAPSED note; none when no transformer crosses substations.
std::optional<DetailedConnectivity> join_substations_for_transformers(const BalancedNetwork& network,
                                                                      const DetailedConnectivity& hierarchy,
                                                                      FindingCollector& notes);

// FIELD_DROPPED "`{}` has no XIIDM 1.17 representation for: {}" (nothing for an empty list).
void report_unrepresentable_fields(const ComponentId& element, const std::vector<std::string_view>& names,
                                   FindingCollector& notes);

}  // namespace kelvane::tx
