// `MulticonductorNetwork`: the shared, copy-on-write holder of one multiconductor network record.
//
// Copying a holder shares the record; reading never copies. `network_make_mut` gives the caller
// its own record, copying the whole record first when another holder still shares it.
//
//   MulticonductorNetwork network = new_multiconductor_network();
//   network_make_mut(network).buses.push_back(bus);   // sole holder: changed in place
//   MulticonductorNetwork view = network;              // shares the record
//   network_make_mut(view).buses.clear();              // copies once; `network` keeps its bus
#pragma once

#include <memory>

#include "dist/model/records.h"

namespace kelvane::dist {

class MulticonductorNetwork {
 public:
  // A holder of an empty network (no name, base frequency 60, empty lists, no source format).
  MulticonductorNetwork();
  // A holder of this record (taken over).
  explicit MulticonductorNetwork(MulticonductorNetworkTables tables);

  const MulticonductorNetworkTables& tables() const noexcept { return *body_; }
  const MulticonductorNetworkTables& operator*() const noexcept { return *body_; }
  const MulticonductorNetworkTables* operator->() const noexcept { return body_.get(); }

  // Whether both holders share one record.
  bool shares_record_with(const MulticonductorNetwork& other) const noexcept { return body_ == other.body_; }

 private:
  friend MulticonductorNetworkTables& network_make_mut(MulticonductorNetwork& network);
  std::shared_ptr<MulticonductorNetworkTables> body_;
};

// Exclusive access to the holder's record: in place when the holder is the only one, otherwise on
// a copy (`clone_network`) that the holder keeps from then on. Never fails.
MulticonductorNetworkTables& network_make_mut(MulticonductorNetwork& network);

// A member-by-member copy sharing no storage with the record, `defaulted_properties` included.
MulticonductorNetworkTables clone_network(const MulticonductorNetworkTables& tables);

// Whether two networks hold equal records (floats numerically; `defaulted_properties` ignored).
bool operator==(const MulticonductorNetwork& a, const MulticonductorNetwork& b);

}  // namespace kelvane::dist
