// The default columns of operating-point quantities that updates create when a point lacks them:
// built from the point's network once per batch (a point batch never changes the network) and
// kept with the result of their checks, so every update of the batch meets the same answer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/operating/mod.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {

// A quantity's identities (indexed) and one default value per identity.
struct DefaultColumn {
  IdentityLayout layout;
  std::vector<double> values;
};

// The identities and defaults of a quantity, in element order, before they are indexed.
struct DefaultEntries {
  std::vector<std::string> identities;
  std::vector<double> values;
};

class DefaultColumns {
 public:
  // The indexed default column of the quantity, built by `entries` at the first request. With
  // `finite`, a default that is not finite fails first with BUILD.OPERATING_POINT.SHAPE_MISMATCH
  // "{quantity} defaults do not align with the component terminals"; a repeated identity fails
  // with BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{quantity}: duplicate element identity
  // `{identity}`". A failure is kept and given again at every later request.
  core::Result<const DefaultColumn*> get(std::string_view quantity, const std::function<DefaultEntries()>& entries,
                                         bool finite = false);

 private:
  tx::TextMap<core::Result<DefaultColumn>> built_;
};

// The point's column of the quantity for writing, created from the defaults when missing (the
// default column once per row of the table). BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity}: {n}
// defaults supplied for {m} components" when the counts differ. The table is copied first when
// shared.
core::Result<QuantityColumn*> writable_column(std::shared_ptr<QuantityTable>& table, std::string_view quantity,
                                              const DefaultColumn& defaults);

// Writes the value at (row, identity) and returns whether the bits changed.
// BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{quantity}: unknown component identity `{identity}`" when
// the column lacks the identity.
core::Result<bool> write_point_value(QuantityColumn& column, std::string_view quantity, std::size_t row,
                                     std::string_view identity, double value);

}  // namespace kelvane::prob
