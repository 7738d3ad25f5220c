// What the series reader takes over from the static read of a PyPSA folder.
#pragma once

#include <cstddef>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/pypsa/table.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx::pypsa_internal {

// The static network and, for the tables series files address, each "name" cell to its row
// position (later rows win, rows without a name skipped); row positions are list positions in the
// network. `generator_p_nom` holds each generator row's nominal power.
struct StaticRead {
  BalancedNetwork network;
  TextMap<std::size_t> bus_rows;
  TextMap<std::size_t> load_rows;
  TextMap<std::size_t> generator_rows;
  std::vector<double> generator_p_nom;
};

CaseResult<StaticRead> read_static_folder(const PypsaFolder& folder, FindingCollector& findings,
                                          const TextSet& series_files);

}  // namespace kelvane::tx::pypsa_internal
