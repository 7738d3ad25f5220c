// `_BalancedNetwork` members over networks built in memory: the borrow rule on every member, rows of
// records without identifiers, and the envelope of the handles that derivation makes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/validation/diagnostic.h"
#include "facade/lib/module.h"
#include "py/classes.h"
#include "py/network_classes.h"
#include "python_fixture.h"
#include "tx/network/balanced_network.h"

namespace kelvane::py {
namespace {

using testing::run_python;

// Bus 1 is the reference and carries the generator, and one line joins it to bus 2. The ids 1 and
// 2 sit at positions 0 and 1, which the tests rely on when they index buses or name them in
// targets. What is not set keeps its default, and some tests check those defaults.
tx::BalancedNetwork two_bus_network() {
  tx::BalancedNetwork network = tx::new_balanced_network("two");
  tx::Bus slack;
  slack.id = 1;
  slack.kind = tx::BusKind::ref;
  tx::Bus other;
  other.id = 2;
  tx::buses_mut(network).push_back(slack);
  tx::buses_mut(network).push_back(other);
  tx::Branch line;
  line.from = 1;
  line.to = 2;
  line.x = 0.1;
  tx::branches_mut(network).push_back(line);
  tx::Generator generator;
  generator.bus = 1;
  tx::generators_mut(network).push_back(generator);
  return network;
}

// The index is built from the module's own network before the module is moved into the Python
// object; the other way round it would read a moved-from module.
ObjectRef handle_of(tx::BalancedNetwork network) {
  facade::BalancedNetworkModule module{network};
  tx::IndexCore index = tx::build_index_core(module.value());
  return new_balanced_network_object(std::move(module), std::move(index));
}

TEST(NetworkHandleMembers, EveryMemberTakesASharedBorrow) {
  ObjectRef handle = handle_of(two_bus_network());
  ASSERT_TRUE(handle);
  // The counter lives inside the Python object, so this reference is good only while `handle` is
  // held.
  BorrowCounter& counter = held<BalancedNetworkHandle>(handle.get()).borrow;
  // Each text runs as a Python statement whose value is dropped, so only an exception can make a
  // member fail. A new member of the handle has to be added here by hand to be covered.
  const char* const members[] = {
      "n.name", "n.base_mva", "n.base_frequency", "n.source_format", "n.n_buses", "n.n_branches",
      "n.n_generators", "n.n_loads", "n.n_shunts", "n.n_static_var_compensators", "n.n_switches", "n.n_storage",
      "n.n_hvdc", "n.n_transformers_3w", "n.n_areas", "n.is_radial", "n.n_islands", "n.reference_bus_index()",
      "n.reference_bus_indices()", "n.buses", "n.loads", "n.shunts", "n.static_var_compensators", "n.branches",
      "n.switches", "n.generators", "n.storage", "n.hvdc", "n.transformers_3w", "n.areas",
      "n.calc_connectivity_report()", "n.to_normalized()", "n.to_normalized_with_options(clamp_angle_bounds=True)",
      "repr(n)"};
  {
    // The exclusive borrow lasts to the end of this block. Every member must be refused meanwhile,
    // plain counts and repr included.
    auto exclusive = borrow_exclusive(counter);
    ASSERT_TRUE(exclusive);
    for (const char* member : members) {
      EXPECT_EQ(run_python(member, {{"n", handle.get()}}), "RuntimeError: Already mutably borrowed") << member;
    }
  }
  {
    // Shared holders never exclude each other, and each member gives its borrow back.
    auto shared = borrow_shared(counter);
    // A member that took an exclusive borrow would fail here, since a shared one is already held.
    ASSERT_TRUE(shared);
    for (const char* member : members) EXPECT_EQ(run_python(member, {{"n", handle.get()}}), "") << member;
  }
  // A failing member gives its borrow back too.
  EXPECT_EQ(run_python("n.to_normalized_with_options(clamp_angle_bounds=True, angle_bound_pad=-1.0)",
                       {{"n", handle.get()}}),
            "KelvaneDataError: invalid normalize option `angle_bound_pad`: -1");
  // The flag has to be a real bool: the int 1 is refused rather than read as true.
  EXPECT_EQ(run_python("n.to_normalized_with_options(clamp_angle_bounds=1)", {{"n", handle.get()}}),
            "TypeError: 'int' object is not an instance of 'bool'");
  // An exclusive borrow is granted only when no other is left, so this one check covers every call
  // above, including the two that failed.
  EXPECT_TRUE(borrow_exclusive(counter));
}

TEST(NetworkHandleMembers, RowsOfRecordsWithoutIdentifiersOrValues) {
  tx::BalancedNetwork network = two_bus_network();
  // NaN has to reach Python as a float NaN and not as None, which stands for an absent value such
  // as a missing uid.
  tx::buses_mut(network)[1].vm = std::numeric_limits<double>::quiet_NaN();
  tx::Storage unit;
  unit.bus = 2;
  unit.energy = std::numeric_limits<double>::quiet_NaN();
  // The infinity must keep its sign, so the negative one is used.
  unit.qmax = -std::numeric_limits<double>::infinity();
  tx::storage_mut(network).push_back(unit);
  tx::Area area;
  area.number = 3;
  tx::areas_mut(network).push_back(area);
  // The handle gets a copy of the network as it stands now; changes to `network` after this would
  // not show in it.
  ObjectRef handle = handle_of(network);
  // Unpacking into (line,) and (unit,) also asserts that there is exactly one row. Buses and
  // branches show a missing uid as None, while a storage row has no such key at all. NaN is tested
  // with isnan because it never equals itself.
  EXPECT_EQ(run_python(R"(
import math
first, second = n.buses
assert first['uid'] is None and first['kind'] == 'REF'
assert type(second['vm']) is float and math.isnan(second['vm'])
(line,) = n.branches
assert line['uid'] is None and line['name'] is None and line['b'] == 0.0
(unit,) = n.storage
assert math.isnan(unit['energy']) and unit['qmax'] == -math.inf and 'uid' not in unit and unit['extras'] == {}
assert n.areas == [{'name': None, 'net_interchange': 0.0, 'number': 3, 'slack_bus': None, 'tolerance': 0.0}]
assert n.source_format == 'in-memory' and n.base_frequency == 60.0
)",
                       {{"n", handle.get()}}),
            "");
}

TEST(NetworkHandleMembers, DerivedHandlesCarryDiagnosticsAndTheSourcesTheyName) {
  tx::BalancedNetwork network = two_bus_network();
  // The isolated bus sits at position 2 and is left out of the copy below, so a target naming that
  // position has nothing to point to afterwards.
  tx::Bus dropped;
  dropped.id = 3;
  dropped.kind = tx::BusKind::isolated;
  tx::buses_mut(network).push_back(dropped);
  facade::BalancedNetworkModule source{network};
  // All three are registered as sources, but only "named.csv" is used by a diagnostic's span. That
  // decides which one the derived handle keeps.
  for (const char* id : {"/input", "named.csv", "unnamed.csv"}) {
    facade::SourceDescriptor descriptor{core::new_source_id(id).value(), id, 100, std::nullopt, std::nullopt};
    ASSERT_TRUE(facade::insert_module_source(source, descriptor).ok());
  }
  core::Diagnostic located = core::new_diagnostic(core::k_read_io_open, "located");
  // This diagnostic carries both a span and a target at position 1, which exists in the copy too,
  // so both must come through unchanged.
  located.spans.push_back(core::new_source_span(core::new_source_id("named.csv").value(), 2, 4).value());
  located = core::new_diagnostic_target(std::move(located), "/buses/1").value();
  // The target lies inside the bus that the copy lacks. The diagnostic itself must survive and
  // lose only its target.
  core::Diagnostic vanished = core::new_diagnostic_target(core::new_diagnostic(core::k_read_io_open, "gone"),
                                                          "/buses/2/vm")
                                  .value();
  ASSERT_TRUE(facade::insert_module_diagnostic(source, located).ok());
  ASSERT_TRUE(facade::insert_module_diagnostic(source, vanished).ok());

  tx::BalancedNetwork copy = tx::new_balanced_network("copy");
  // The kept buses hold their positions 0 and 1, so "/buses/1" names the same bus in both
  // networks.
  tx::buses_mut(copy).push_back(network->buses[0]);
  tx::buses_mut(copy).push_back(network->buses[1]);
  // The source's diagnostics come first, in their order, and the new note follows, which makes
  // three.
  DerivedNetworkState state =
      derived_network_state(source, copy, {core::new_diagnostic(core::k_read_io_open, "note")});
  const facade::BalancedNetworkModule& derived = state.module;
  ASSERT_EQ(derived.envelope().sources().size(), 1u);
  EXPECT_EQ(derived.envelope().sources()[0].id.text(), "named.csv");
  ASSERT_EQ(derived.diagnostics().size(), 3u);
  EXPECT_EQ(derived.diagnostics()[0].spans, located.spans);
  EXPECT_EQ(derived.diagnostics()[0].target, "/buses/1");
  EXPECT_EQ(derived.diagnostics()[1].message, "gone");
  EXPECT_FALSE(derived.diagnostics()[1].target.has_value());
  EXPECT_EQ(derived.diagnostics()[2].message, "note");
  // The derived envelope carries no history, source map or retained source text, and names its own
  // producer.
  EXPECT_TRUE(derived.envelope().history().empty());
  EXPECT_TRUE(derived.envelope().source_map().empty());
  EXPECT_FALSE(derived.envelope().retained_source().has_value());
  EXPECT_EQ(derived.envelope().producer().name(), "kelvane");
  // The index belongs to the copied network: bus id 2 is found at position 1.
  EXPECT_EQ(state.index.position_of(2), 1u);
}

}  // namespace
}  // namespace kelvane::py
