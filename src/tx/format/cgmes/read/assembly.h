// The network assembly of the CGMES reader: the merged and checked object store of one profile set
// made into a balanced network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Builds the network from the store. `calculated` tells that the set has no TopologicalNode, so
// buses come from connectivity nodes and switch positions; the network name is the set's first
// `Model.description`, else the case name.
CaseResult<BalancedNetwork> assemble_cgmes_network(const CgmesObjectStore& store, CgmesRelease release, bool calculated,
                                                   const std::optional<std::string>& network_name,
                                                   const std::optional<std::string>& case_date,
                                                   const std::optional<std::string>& case_name,
                                                   CgmesFindings& findings);
// The same for a store taken over: once the network holds all it needs of the store, the store
// is released (`release_cgmes_store`), before the network's own checks.
CaseResult<BalancedNetwork> assemble_cgmes_network(CgmesObjectStore&& store, CgmesRelease release, bool calculated,
                                                   const std::optional<std::string>& network_name,
                                                   const std::optional<std::string>& case_date,
                                                   const std::optional<std::string>& case_name,
                                                   CgmesFindings& findings);

// The angle reference: the bus of the first TopologicalIsland's `AngleRefTopologicalNode` that has
// one, else the machines' candidate, else none (with a note); that bus becomes REF. Then every PQ
// bus that carries an in-service generator regulating voltage becomes PV.
void set_reference_and_pv_buses(const CgmesReaderContext& context, std::optional<std::uint64_t> candidate,
                                std::span<const Generator> generators, std::vector<Bus>& buses);

// Notes the objects subordinate to an element (tap changer tables, curves, limits ...) whose mRIDs
// the network does not keep; nothing for a set written by this library alone.
void report_subordinate_objects(const CgmesObjectStore& store, CgmesFindings& findings);

}  // namespace kelvane::tx
