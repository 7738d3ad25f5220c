/*
 * Checks how balanced networks become DC and AC power flow and optimal power flow instances, and
 * how those instances are rebuilt on an edited network. Most tests start from one four-bus network
 * with a bus of each kind, change a few fields and compare the result or the exact error.
 * Specifications are held in bus order, so index 2 belongs to bus 3. The last test repeats the
 * specification rules over MATPOWER case files, using expectations computed directly from their
 * matrices.
 */
#include "prob/instance/balanced.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/plain_matpower.h"
#include "support/test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;

// Reactive output is a tenth of `pg`, so a test states one number and can still check both
// balances.
tx::Generator generator_at(std::uint64_t bus, double pg, double vg = 1.0, bool in_service = true) {
  tx::Generator generator = fx::generator(bus, 100.0, in_service);
  generator.pg = pg;
  generator.qg = pg / 10;
  generator.vg = vg;
  return generator;
}

// Bus 1 REF (va 0.1), bus 2 PV, bus 3 PQ, bus 4 ISOLATED.
tx::BalancedNetwork four_buses() {
  // Buses are numbered from 1 but indexed from 0 below, and bus 4 has no branch.
  tx::BalancedNetwork network = fx::network_of({1, 2, 3, 4}, {{1, 2}, {2, 3}});
  auto& buses = tx::buses_mut(network);
  buses[0].kind = tx::BusKind::ref;
  buses[0].va = 0.1;
  buses[0].vm = 1.01;
  buses[1].kind = tx::BusKind::pv;
  buses[1].vm = 0.97;
  buses[3].kind = tx::BusKind::isolated;
  return network;
}

TEST(BalancedInstance, SpecificationsFollowBusKinds) {
  tx::BalancedNetwork network = four_buses();
  // Bus 2 sums two generators and subtracts its load: 50 + 30 - 60 = 20. At bus 3 only the units
  // in service count, so 7 - 1 = 6, and the 99 of generation and 100 of load are left out.
  tx::generators_mut(network) = {generator_at(2, 50.0, 1.02), generator_at(2, 30.0, 1.02), generator_at(3, 7.0, 1.2),
                                 generator_at(3, 99.0, 1.0, false), generator_at(1, 5.0, 1.04)};
  tx::loads_mut(network) = {fx::load(2, 60.0, 6.0), fx::load(3, 1.0, 2.0), fx::load(3, 100.0, 100.0, false)};

  ASSERT_OK_AND_ASSIGN(DcPfInstance dc, build_dc_pf_instance(network));
  // The DC reference carries only the bus angle, so the generator of 5 at bus 1 does not appear.
  EXPECT_EQ(dc.specifications, (std::vector<DcBusSpecification>{DcReference{0.1}, DcInjection{20.0}, DcInjection{6.0},
                                                                DcIsolated{}}));
  EXPECT_EQ(dc.approximation, DcApproximation::series_susceptance);
  EXPECT_FALSE(dc.initial_point.has_value());

  // The comparison is exact. The reactive value at bus 3 is spelled 0.7 - 2.0 so that it rounds
  // the same way as generation minus load, which a literal -1.3 might not.
  ASSERT_OK_AND_ASSIGN(AcPfInstance ac, build_ac_pf_instance(network));
  // PV takes the generators' common setpoint, PQ ignores its generator's, REF takes its generator's.
  EXPECT_EQ(ac.specifications,
            (std::vector<AcBusSpecification>{ReferenceSpecification{1.04, 0.1}, PvSpecification{20.0, 1.02},
                                             PqSpecification{6.0, 0.7 - 2.0}, IsolatedSpecification{}}));

  // Without generators: PV keeps its own vm, injections are zero.
  tx::generators_mut(network).clear();
  tx::loads_mut(network).clear();
  // With no generator to state a setpoint, the REF and PV buses fall back to their own `vm` of
  // 1.01 and 0.97.
  ASSERT_OK_AND_ASSIGN(ac, build_ac_pf_instance(network));
  EXPECT_EQ(ac.specifications,
            (std::vector<AcBusSpecification>{ReferenceSpecification{1.01, 0.1}, PvSpecification{0.0, 0.97},
                                             PqSpecification{0.0, 0.0}, IsolatedSpecification{}}));
}

TEST(BalancedInstance, SeveralReferenceBusesAreAllKept) {
  tx::BalancedNetwork network = four_buses();
  // Bus 3 becomes a second reference beside bus 1. The builders must neither reject it nor demote
  // one of the two.
  tx::buses_mut(network)[2].kind = tx::BusKind::ref;
  ASSERT_OK_AND_ASSIGN(DcPfInstance dc, build_dc_pf_instance(network));
  EXPECT_TRUE(std::holds_alternative<DcReference>(dc.specifications[2]));
  ASSERT_OK_AND_ASSIGN(AcPfInstance ac, build_ac_pf_instance(network));
  EXPECT_EQ(std::count_if(ac.specifications.begin(), ac.specifications.end(),
                          [](const auto& s) { return std::holds_alternative<ReferenceSpecification>(s); }),
            2);
}

// Generators at one bus must agree on the voltage setpoint, but only where the setpoint is used:
// at PV and REF buses in the AC build. PQ buses and the DC build ignore it.
TEST(BalancedInstance, VoltageSetpointConflicts) {
  struct Case {
    tx::BusKind kind;
    bool ac_fails;
  };
  for (const Case& test : {Case{tx::BusKind::pv, true}, Case{tx::BusKind::ref, true}, Case{tx::BusKind::pq, false}}) {
    tx::BalancedNetwork network = four_buses();
    tx::buses_mut(network)[1].kind = test.kind;
    // Three different setpoints are given, and the message names the first two that differ, 1.02
    // and 1.
    tx::generators_mut(network) = {generator_at(2, 1.0, 1.02), generator_at(2, 1.0, 1.0), generator_at(2, 1.0, 0.5)};
    if (test.ac_fails) {
      ASSERT_ERROR("BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT",
                   "bus 2 has in service generators stating voltage setpoints 1.02 and 1; resolve the conflict "
                   "explicitly before constructing the power flow instance",
                   build_ac_pf_instance(network));
    } else {
      EXPECT_OK(build_ac_pf_instance(network));
    }
    // The DC instance holds no voltage magnitudes, so the conflict must not stop it for any of the
    // three kinds.
    EXPECT_OK(build_dc_pf_instance(network));
  }
  // Setpoints are compared by their bits: 0.0 and -0.0 conflict.
  tx::BalancedNetwork network = four_buses();
  // A plain `==` treats the two zeros as equal, so this case fails if the bit comparison is
  // replaced by one on values.
  tx::generators_mut(network) = {generator_at(2, 1.0, 0.0), generator_at(2, 1.0, -0.0)};
  ASSERT_ERROR_CODE("BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT", build_ac_pf_instance(network));
}

TEST(BalancedInstance, FailuresOfEveryBuilder) {
  // This network lacks both a reference and a generator. The optimal power flow builders must
  // report the missing reference, which fixes the order of the two checks.
  tx::BalancedNetwork no_reference = four_buses();
  tx::buses_mut(no_reference)[0].kind = tx::BusKind::pq;  // and no generator either
  const std::string reference_message = "the network states no reference (slack) bus";
  ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", reference_message, build_dc_pf_instance(no_reference));
  ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", reference_message, build_ac_pf_instance(no_reference));
  ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", reference_message, build_dc_opf_instance(no_reference));
  ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", reference_message, build_ac_opf_instance(no_reference));

  const std::string generators_message = "the network has no in service generator for the problem to dispatch";
  struct Case {
    const char* name;
    std::vector<tx::Generator> generators;
  };
  // A generator counts as dispatchable only if it is in service and sits at a bus that exists and
  // is not isolated. Each case breaks this in a different way.
  const Case cases[] = {
      {"none", {}},
      {"out of service", {generator_at(1, 1.0, 1.0, false)}},
      {"at an isolated bus", {generator_at(4, 1.0)}},
      {"at a bus no bus carries", {generator_at(9, 1.0)}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    tx::BalancedNetwork network = four_buses();
    tx::generators_mut(network) = test.generators;
    ASSERT_ERROR("BUILD.INSTANCE.NO_GENERATORS", generators_message, build_dc_opf_instance(network));
    ASSERT_ERROR("BUILD.INSTANCE.NO_GENERATORS", generators_message, build_ac_opf_instance(network));
    // Power flow dispatches nothing, so the same networks still build, even with a generator
    // naming bus 9, which does not exist.
    EXPECT_OK(build_ac_pf_instance(network));
  }
}

TEST(BalancedInstance, OpfObjectiveAndConstraints) {
  // The cases depend only on whether a generator has a cost, so one cost value serves them all.
  tx::GenCost cost;
  cost.model = 2;
  cost.ncost = 2;
  cost.coeffs = {1.0, 0.0};
  struct Case {
    const char* name;
    std::vector<tx::Generator> generators;
    // Indices into this case's `generators`, so 1 means the second one.
    std::vector<int> costed;  // positions given a cost
    bool objective;
  };
  const Case cases[] = {
      {"no cost", {generator_at(1, 1.0), generator_at(2, 1.0)}, {}, false},
      {"second costed", {generator_at(1, 1.0), generator_at(2, 1.0)}, {1}, true},
      {"costed but out of service", {generator_at(1, 1.0), generator_at(2, 1.0, 1.0, false)}, {1}, false},
      {"costed but isolated", {generator_at(1, 1.0), generator_at(4, 1.0)}, {1}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    tx::BalancedNetwork network = four_buses();
    auto& generators = tx::generators_mut(network);
    generators = test.generators;
    for (int position : test.costed) generators[position].cost = cost;
    // One cost on a dispatchable generator is enough to add the cost term. Otherwise the objective
    // is empty, and the build still succeeds.
    const Objective expected = test.objective ? Objective{{ObjectiveTerm::network_generator_cost}} : Objective{};
    ASSERT_OK_AND_ASSIGN(DcOpfInstance dc, build_dc_opf_instance(network));
    EXPECT_EQ(dc.objective, expected);
    // A new instance starts with the default constraint set, in which thermal limits apply to all
    // elements.
    EXPECT_EQ(dc.constraints, ActiveConstraints{});
    EXPECT_EQ(dc.constraints.thermal_limits.select, ConstraintSelect::all);
    EXPECT_EQ(dc.approximation, DcApproximation::series_susceptance);
    ASSERT_OK_AND_ASSIGN(AcOpfInstance ac, build_ac_opf_instance(network));
    EXPECT_EQ(ac.objective, expected);
    EXPECT_FALSE(ac.initial_point.has_value());
  }
}

TEST(BalancedInstance, CheckedSpecifications) {
  const tx::BalancedNetwork network = fx::network_of({1, 2, 3});
  // The two rows include a reference, so only the row count can cause this refusal. The next call
  // has the right count but no reference.
  ASSERT_ERROR("BUILD.INSTANCE.SHAPE_MISMATCH", "AC power flow specifications carry 2 rows; the network has 3 buses",
               check_ac_pf_specifications(network, {PqSpecification{}, ReferenceSpecification{}}));
  ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", "the AC power flow specifications state no reference (slack) bus",
               check_ac_pf_specifications(network, {PqSpecification{}, PvSpecification{}, IsolatedSpecification{}}));
  // Nothing ties a reference specification to a REF bus.
  ASSERT_OK_AND_ASSIGN(AcPfInstance instance,
                       check_ac_pf_specifications(network, {PqSpecification{1, 2}, ReferenceSpecification{1, 0},
                                                            ReferenceSpecification{1, 0}}));
  EXPECT_EQ(instance.specifications[0], (AcBusSpecification{PqSpecification{1, 2}}));
}

// Instances need a uid on their elements. Missing ones are filled in on a copy, so the caller's
// network stays as it was.
TEST(BalancedInstance, CompletesIdentitiesOnAPrivateCopy) {
  const tx::BalancedNetwork network = four_buses();
  ASSERT_OK_AND_ASSIGN(DcPfInstance instance, build_dc_pf_instance(network));
  EXPECT_FALSE(network->branches[0].uid.has_value());
  // The branch from bus 1 to bus 2 gets the uid `1-2`.
  EXPECT_EQ(instance.network->branches[0].uid, std::optional<std::string>{"1-2"});

  tx::BalancedNetwork complete = four_buses();
  // Once the uids are complete there is nothing to fill in, so the instance shares the caller's
  // network body instead of copying it.
  tx::assign_missing_uids(complete);
  ASSERT_OK_AND_ASSIGN(AcPfInstance shared, build_ac_pf_instance(complete));
  EXPECT_TRUE(shared.network.shares_body_with(complete));
}

// A rebuild derives the specifications again from the edited network but carries over the caller's
// choices: approximation, constraints, objective and initial point.
TEST(BalancedInstance, Rebuilds) {
  tx::BalancedNetwork network = four_buses();
  tx::generators_mut(network) = {generator_at(1, 10.0)};
  // Uids are assigned before any copy or instance is made, so the network, the operating point and
  // the edits all agree on element identity.
  tx::assign_missing_uids(network);
  ASSERT_OK_AND_ASSIGN(BalancedOperatingPointSeries series,
                       build_balanced_operating_point_series(
                           BalancedOperatingPointSeriesBuilder{{tx::TimePoint{"initial", {}}}, {}, network}
                               .generator_active_power({10.0})));
  const BalancedOperatingPoint point = series.values->front();

  // Changing `pg` leaves the identity and order of the generators alone, so the initial point can
  // still be moved to this network.
  tx::BalancedNetwork edited = network;
  tx::generators_mut(edited)[0].pg = 25.0;

  ASSERT_OK_AND_ASSIGN(DcPfInstance dc, build_dc_pf_instance(network));
  // Both fields are set away from what the builder gives, so their presence after the rebuild
  // shows they were carried over.
  dc.approximation = DcApproximation::reactance_only;
  dc.initial_point = point;
  ASSERT_OK_AND_ASSIGN(DcPfInstance dc_rebuilt, rebuild_dc_pf_instance(dc, edited));
  EXPECT_EQ(dc_rebuilt.approximation, DcApproximation::reactance_only);
  ASSERT_TRUE(dc_rebuilt.initial_point.has_value());
  // The point must be rebased onto the rebuilt instance's network, not left attached to the old
  // one.
  EXPECT_TRUE(dc_rebuilt.initial_point->network.shares_body_with(dc_rebuilt.network));

  ASSERT_OK_AND_ASSIGN(AcPfInstance ac, build_ac_pf_instance(network));
  ASSERT_OK_AND_ASSIGN(AcPfInstance ac_rebuilt, rebuild_ac_pf_instance(ac, edited));
  // The magnitude comes from the generator's setpoint of 1.0, not from the bus value of 1.01.
  EXPECT_EQ(std::get<ReferenceSpecification>(ac_rebuilt.specifications[0]).vm, 1.0);
  EXPECT_FALSE(ac_rebuilt.initial_point.has_value());

  ASSERT_OK_AND_ASSIGN(AcOpfInstance opf, build_ac_opf_instance(network));
  opf.constraints.voltage_bounds.select = ConstraintSelect::only;
  ASSERT_OK_AND_ASSIGN(core::ComponentId nowhere, core::new_component_id("bus", "nowhere"));
  // This uid belongs to no bus in the network. The rebuild must keep the selection unchanged
  // rather than drop or reject it.
  opf.constraints.voltage_bounds.identities = {nowhere};
  opf = set_ac_opf_initial_point(std::move(opf), point);
  ASSERT_OK_AND_ASSIGN(AcOpfInstance opf_rebuilt, rebuild_ac_opf_instance(opf, edited));
  EXPECT_EQ(opf_rebuilt.constraints, opf.constraints);
  EXPECT_EQ(opf_rebuilt.objective, opf.objective);
  // The edited copy inherited complete uids, so the rebuilt instance can share its body.
  EXPECT_TRUE(opf_rebuilt.network.shares_body_with(edited));

  // An edit that takes the only generator out fails the OPF rebuild; adding one fails the rebase.
  tx::BalancedNetwork without = network;
  tx::generators_mut(without)[0].in_service = false;
  ASSERT_ERROR_CODE("BUILD.INSTANCE.NO_GENERATORS", rebuild_ac_opf_instance(opf, without));
  ASSERT_OK_AND_ASSIGN(DcOpfInstance dc_opf, build_dc_opf_instance(network));
  dc_opf.initial_point = point;
  tx::BalancedNetwork added = network;
  // The initial point holds one value for one generator. A second generator changes the identity
  // order, so the point cannot be carried over and the whole rebuild fails.
  tx::generators_mut(added).push_back(generator_at(2, 1.0));
  ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH",
               "generator_active_power: edited network changes the initial point's element identity order",
               rebuild_dc_opf_instance(dc_opf, added));
}

// ---- The public MATPOWER cases against a plain reading of their bus and gen matrices ----

TEST(BalancedInstanceRealCases, SpecificationsMatchThePlainReading) {
  const auto folder = kelvane::testing::public_data_dir() / "matpower";
  std::vector<std::filesystem::path> cases;
  // Iterating a missing folder would throw, so its existence is checked first and the assertion
  // below reports the empty list by folder.
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".m") cases.push_back(entry.path());
    }
  }
  ASSERT_FALSE(cases.empty()) << "no MATPOWER cases in " << folder;
  // Directory iteration has no defined order, so sorting keeps runs and their failures comparable.
  std::sort(cases.begin(), cases.end());
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    auto read = tx::read_matpower(text, std::nullopt, nullptr);
    ASSERT_TRUE(read.ok());
    const tx::BalancedNetwork network = std::move(read).value();
    // These matrices come from the same text but bypass the network reader, so a mistake in the
    // reader or the builder shows as a difference.
    const auto bus_rows = kelvane::testing::plain_matpower_matrix(text, "bus");
    const auto gen_rows = kelvane::testing::plain_matpower_matrix(text, "gen");

    // Totals for the generators in service at one bus. `vg` is the first setpoint found, and
    // `conflict` records that a later one differs from it.
    struct Expected {
      double generation_p = 0, generation_q = 0;
      std::optional<double> vg;
      bool conflict = false;
    };
    std::map<double, Expected> per_bus;
    for (const auto& gen : gen_rows) {
      // Column 7 is the generator status, and a value of zero or below means out of service.
      // Skipped rows add no power and no setpoint.
      if (gen[7] <= 0) continue;
      Expected& entry = per_bus[gen[0]];
      // Sums run in file order because the later comparisons are exact and floating-point sums can
      // depend on order.
      entry.generation_p += gen[1];
      entry.generation_q += gen[2];
      if (!entry.vg) {
        entry.vg = gen[5];
      } else if (*entry.vg != gen[5]) {
        entry.conflict = true;
      }
    }
    bool conflict = false;
    std::vector<AcBusSpecification> expected;
    for (const auto& bus : bus_rows) {
      // A bus without an active generator gets zero totals and no setpoint, so its injection is
      // just the negated load.
      const Expected entry = per_bus.count(bus[0]) ? per_bus[bus[0]] : Expected{};
      const double p = entry.generation_p - bus[2];
      const double q = entry.generation_q - bus[3];
      // The generators' setpoint takes precedence over the magnitude in the bus row.
      const double vm = entry.vg.value_or(bus[7]);
      // A setpoint conflict counts only for types 2 and 3, where `vm` enters the specification. At
      // a type 1 bus it is ignored, as in the builder.
      switch (static_cast<int>(bus[1])) {
        case 1: expected.emplace_back(PqSpecification{p, q}); break;
        case 2: expected.emplace_back(PvSpecification{p, vm}); conflict |= entry.conflict; break;
        case 3: expected.emplace_back(ReferenceSpecification{vm, bus[8]}); conflict |= entry.conflict; break;
        default: expected.emplace_back(IsolatedSpecification{}); break;
      }
    }
    auto ac = build_ac_pf_instance(network);
    // One conflicting bus makes the whole AC build fail, so there are then no specifications to
    // compare.
    if (conflict) {
      ASSERT_ERROR_CODE("BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT", ac);
    } else {
      ASSERT_OK(ac);
      ASSERT_EQ(ac->specifications.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ac->specifications[i], expected[i]) << "bus position " << i;
      }
    }
    // The DC build must succeed even for cases whose AC build was refused. `expected` is complete
    // either way, because conflicts do not stop it from being filled.
    ASSERT_OK_AND_ASSIGN(DcPfInstance dc, build_dc_pf_instance(network));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto* injection = std::get_if<DcInjection>(&dc.specifications[i]);
      const auto* pq = std::get_if<PqSpecification>(&expected[i]);
      const auto* pv = std::get_if<PvSpecification>(&expected[i]);
      // An injection must be present exactly at PQ and PV buses. Once this holds, one of the two
      // pointers is set, so the choice below cannot dereference null.
      ASSERT_EQ(injection != nullptr, pq != nullptr || pv != nullptr) << "bus position " << i;
      if (injection != nullptr) {
        EXPECT_EQ(injection->p, pq ? pq->p : pv->p) << "bus position " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::prob
