/*
 * Checks which generators count as a reference unit resting at zero output below its minimum, and
 * that holding them raises exactly those to the minimum. Each row alters one condition of a
 * two-bus network, so a row expecting false shows that this condition is needed. The query runs
 * before the holding call, because that call changes the output the query looks at.
 */
#include "tx/network/reference_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::reference_dispatch_tests {
namespace {

using fixtures::bus;
using fixtures::generator;
using fixtures::uid;

// One generator at bus 1 (REF unless stated) with a 10 MW minimum, changed by `change`.
struct Case {
  const char* name;
  // Receives both the bus and the unit, since the condition depends on the bus kind as well as on
  // the generator. It runs before they are stored in the network.
  void (*change)(Bus&, Generator&);
  bool held;
};

TEST(ReferenceDispatch, OnlyAReferenceUnitAtZeroOutputBelowItsMinimumIsHeldThere) {
  const Case cases[] = {
      {"reference at zero", [](Bus&, Generator&) {}, true},
      {"within a milliwatt of zero", [](Bus&, Generator& g) { g.pg = -0.0009; }, true},
      {"at an output of its own", [](Bus&, Generator& g) { g.pg = 5.0; }, false},
      {"no minimum", [](Bus&, Generator& g) { g.pmin = 0.0; }, false},
      {"not regulating", [](Bus&, Generator& g) { g.voltage_regulation_on = false; }, false},
      {"out of service", [](Bus&, Generator& g) { g.in_service = false; }, false},
      {"at a PV bus", [](Bus& b, Generator&) { b.kind = BusKind::pv; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BalancedNetwork network = new_balanced_network("reference");
    Bus reference = bus(1, BusKind::ref);
    Generator unit = generator(1, 197.0);
    unit.pg = 0.0;
    unit.pmin = 10.0;
    unit.uid = uid("G1");
    c.change(reference, unit);
    buses_mut(network) = {reference, bus(2)};
    generators_mut(network) = {unit, generator(2)};
    // The second generator's output is kept from before the call, to show that only the held unit
    // is changed.
    const double other = network->generators[1].pg;
    EXPECT_EQ(has_stopped_looking_reference_generator(network.tables()), c.held);
    const HeldReferences held = hold_reference_generators_at_minimum(network);
    EXPECT_EQ(held.count, c.held ? 1u : 0u);
    // A held unit moves from 0 to its minimum of 10. Otherwise the output stays as the row set it,
    // for example 5.0.
    EXPECT_EQ(network->generators[0].pg, c.held ? 10.0 : unit.pg);
    EXPECT_EQ(network->generators[1].pg, other);
    // The first held unit is named by its uid in backquotes; the name is empty when nothing is
    // held.
    EXPECT_EQ(held.first, c.held ? "`G1`" : "");
  }
}

}  // namespace
}  // namespace kelvane::tx::reference_dispatch_tests
