// The bus index of a balanced network (bus number to bus position, per-bus load and shunt sums)
// and the indexed view that the topology and matrix code read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/indexed/bus_merge.h"
#include "tx/indexed/bus_split.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// Derived, read-only index of one network; a changed network needs a new index. Every vector has
// one entry per bus, at the bus's position. Sums are in the records' units, added in list order
// from 0.0 (so they are reproducible to the last bit).
struct IndexCore {
  std::vector<double> load_p;   // sum of `p` over the in-service loads at the bus
  std::vector<double> load_q;   // sum of `q` over the in-service loads at the bus
  std::vector<double> shunt_g;  // sum of `g` over the in-service shunts at the bus
  std::vector<double> shunt_b;  // sum of `b` over the in-service shunts at the bus
  // Bus number to position; when two buses share a number the later one is kept. Lookups only.
  BusMap<std::uint64_t> bus_positions;

  // The position of a bus number, or nothing.
  std::optional<std::uint64_t> position_of(std::uint64_t bus) const;
};

// Builds the index in one pass over buses, loads and shunts. Loads and shunts at a bus number
// that no bus carries are skipped silently. Never fails.
IndexCore build_index_core(const BalancedNetwork& network);

// A network after star expansion together with its index, each borrowed from a caller that keeps
// them or owned by the view. Borrowed parts must outlive the view.
class IndexedView {
 public:
  // Borrows both; the network must hold no three-winding transformer and the index must be its own.
  static IndexedView borrowed(const BalancedNetwork& network, const IndexCore& index);
  // Owns both; `merged` lists the buses the owned network no longer holds, merged into others, and
  // `split` the buses it holds beyond the source's, parted from others.
  static IndexedView owned(BalancedNetwork network, IndexCore index, std::vector<BusMerge> merged = {},
                           std::vector<BusSplit> split = {});

  const BalancedNetwork& network() const noexcept { return network_ ? *network_ : *owned_network_; }
  const IndexCore& index() const noexcept { return index_ ? *index_ : *owned_index_; }
  const BalancedNetworkTables& tables() const noexcept { return network().tables(); }
  // The buses closed switches merged into others, in the source's bus order; empty when none was.
  const std::vector<BusMerge>& merged_buses() const noexcept { return merged_buses_; }
  // The buses open substation switches parted from others, in bus order; empty when none was.
  const std::vector<BusSplit>& split_buses() const noexcept { return split_buses_; }

 private:
  IndexedView() = default;
  const BalancedNetwork* network_ = nullptr;
  const IndexCore* index_ = nullptr;
  std::optional<BalancedNetwork> owned_network_;
  std::optional<IndexCore> owned_index_;
  std::vector<BusMerge> merged_buses_;
  std::vector<BusSplit> split_buses_;
};

// The owned view of a network: its star-expanded copy (or the network itself when it has no
// three-winding transformer) and the index of that. Fails only as star expansion does.
CaseResult<IndexedView> indexed_view(const BalancedNetwork& network);

// The view for a caller that caches a network and its index: borrows both when the network has
// no three-winding transformer, otherwise owns the expanded copy with a fresh index.
CaseResult<IndexedView> indexed_view_of_cached(const BalancedNetwork& network, const IndexCore& index);

// The view the calculations read (connectivity, network matrices, sensitivities): that of
// `indexed_view_of_cached`, where the parts of a bus that open substation switches part are buses
// of their own and the buses a closed switch joins are one bus. First the buses are parted as
// `plan_bus_splits` states (the new buses listed in `split_buses`, before any star bus); then each
// group of buses joined by closed switches (both ends known, in either order) keeps its first bus
// in bus order, with the strongest kind of the group (REF, then PV, then PQ, then isolated); every
// record at another bus of the group is moved to that bus, and the others leave the bus table
// (listed in `merged_buses`). Open switches join nothing. Fails only as star expansion and the
// bus split do.
CaseResult<IndexedView> calculation_view(const BalancedNetwork& network, const IndexCore& index);

}  // namespace kelvane::tx
