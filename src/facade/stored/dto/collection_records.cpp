// Stored records of collections: the balanced network as a collection element and the quantity
// collection's writer.
#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/multiconductor_network.h"

#include <utility>

namespace kelvane::facade::stored {

// Converts both network kinds between JSON and their in-memory form and emits quantity
// collections, then instantiates the record code for bodies that hold those networks. Each read
// first fills a tables object and moves it into the network, so a failed read returns its error
// before any network exists; writing goes back through the network's tables. The record tables
// reach these functions through DefaultCodec, and lists of networks call NetworkCodec directly.
json::Result<tx::BalancedNetwork> NetworkCodec<tx::BalancedNetwork>::read(json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(tx::BalancedNetworkTables tables, read_balanced_network_tables_text(reader));
  return tx::BalancedNetwork(std::move(tables));
}

json::Result<tx::BalancedNetwork> NetworkCodec<tx::BalancedNetwork>::read(json::HeldReader& reader) {
  // Only the failure matters here: an error from the peek returns before take() is reached, and
  // the kind itself is dropped.
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  (void)kind;
  // Read in its own statement because C++ leaves the evaluation order of call arguments
  // unspecified; written inline, depth() could run after take().
  const std::size_t depth = reader.depth();
  KEL_ASSIGN_OR_RETURN(tx::BalancedNetworkTables tables,
                            read_balanced_network_tables_buffered(reader.take(), depth));
  return tx::BalancedNetwork(std::move(tables));
}

void NetworkCodec<tx::BalancedNetwork>::write(json::Writer& writer, const tx::BalancedNetwork& network) {
  write_balanced_network(writer, network.tables());
}

json::Result<dist::MulticonductorNetwork> NetworkCodec<dist::MulticonductorNetwork>::read(json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(dist::MulticonductorNetworkTables tables, read_multiconductor_network_text(reader));
  return dist::MulticonductorNetwork(std::move(tables));
}

json::Result<dist::MulticonductorNetwork> NetworkCodec<dist::MulticonductorNetwork>::read(json::HeldReader& reader) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  (void)kind;
  // Must stay ahead of take(), as in the balanced held read.
  const std::size_t depth = reader.depth();
  KEL_ASSIGN_OR_RETURN(dist::MulticonductorNetworkTables tables,
                            read_multiconductor_network_buffered(reader.take(), depth));
  return dist::MulticonductorNetwork(std::move(tables));
}

void NetworkCodec<dist::MulticonductorNetwork>::write(json::Writer& writer,
                                                      const dist::MulticonductorNetwork& network) {
  write_multiconductor_network(writer, network.tables());
}

void QuantitiesCodec::write(json::Writer& writer, const QuantityCollection& quantities) {
  writer.begin_object();
  // The map iterates in byte-wise name order, so "b" inserted before "a" is still written after
  // it, and equal collections give the same member order. The limit of 64 quantities is applied on
  // reading, not here.
  for (const auto& [name, quantity] : quantities) {
    writer.key(name);
    write_record(writer, quantity);
  }
  writer.end_object();
}

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// These definitions pair with the extern template declarations in the header. An entry declared
// there without its counterpart here leaves users of that record with unresolved symbols at link
// time, so change both lists together.
KELVANE_RECORD_CODE(template, stored::StoredOperatingPoint<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredTimeSeries<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredScenarioSet<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredOperatingPointScenarioSet<tx::BalancedNetwork>);
// Here each scenario's value is a whole series rather than a single network.
KELVANE_RECORD_CODE(template, stored::StoredScenarioSet<stored::StoredTimeSeries<tx::BalancedNetwork>>);
KELVANE_RECORD_CODE(template, stored::StoredScenarioSet<stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>>);
KELVANE_RECORD_CODE(template, stored::StoredOperatingPoint<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredTimeSeries<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredScenarioSet<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredOperatingPointScenarioSet<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(template, stored::StoredScenarioSet<stored::StoredTimeSeries<dist::MulticonductorNetwork>>);
KELVANE_RECORD_CODE(template, stored::StoredScenarioSet<stored::StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>>);

}  // namespace kelvane::facade
