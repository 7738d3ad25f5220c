// GridFM scenario networks: one balanced network per scenario id of the bus table, and the read
// of a whole dataset folder into a scenario set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/source/source.h"
#include "facade/gridfm/tables.h"
#include "facade/lib/module_value.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// Fewer bytes than one bus takes in a module document (its thirteen members are always written,
// one a line, indented below the scenario: over 350 bytes), and so a bound on the buses per
// network that a document read back within its byte limit (64 MiB, or `KELVANE_MAX_PRIMARY_BYTES`
// when that is higher) can hold. A dataset whose bus table states more rows for one scenario is
// refused before its other columns are decoded.
inline constexpr std::uint64_t k_gridfm_stored_bus_bytes = 256;
struct GridfmBusCeiling {
  std::uint64_t document_bytes = 64ull << 20;
  std::uint64_t buses = 0;
};
GridfmBusCeiling gridfm_bus_ceiling(std::uint64_t primary_limit);

// The values of a "scenario" column, ascending, each once.
std::vector<std::int64_t> gridfm_scenario_ids(std::span<const std::int64_t> scenario);

// The rows of each scenario id (`ids` ascending), in row order, found in one pass; rows of ids
// not listed belong to none.
std::vector<std::vector<std::size_t>> gridfm_scenario_rows(std::span<const std::int64_t> scenario,
                                                           std::span<const std::int64_t> ids);

// The rows of one scenario taken from the three tables.
struct GridfmScenarioRows {
  std::span<const std::size_t> bus;
  std::span<const std::size_t> gen;
  std::span<const std::size_t> branch;
};

// The network of scenario `scenario`; failures are reader errors ("gridfm"), or the reference
// check's ("network").
tx::CaseResult<tx::BalancedNetwork> build_gridfm_network(const GridfmBusColumns& bus, const GridfmGenColumns& gen,
                                                         const GridfmBranchColumns& branch,
                                                         const GridfmScenarioRows& rows, std::int64_t scenario,
                                                         double base_mva, const std::string& case_name);

// A directory source read as a GridFM dataset: a scenario set of balanced networks named by the
// decimal scenario ids, in ascending order.
core::Result<GeneralModule> read_gridfm_dataset(const core::Source& source);

}  // namespace kelvane::facade
