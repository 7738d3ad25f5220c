// The loss report of the PSLF .epc writer.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tx/format/pslf/pslf_test_support.h"

namespace kelvane::tx::pslf_loss_report_tests {
namespace {

using pslf_testing::extras_of;

// Edits a one-bus network in memory, writes it as .epc and compares the writer's diagnostics with
// an exact list. Each LossCase supplies the edit and the expected strings; report puts reference
// bus 1 in the tables, runs the edit, moves the tables into the network and joins each
// diagnostic's code and message with a space. The lists are compared whole, so a missing, extra,
// reworded or reordered finding fails the case. The written text itself is not examined.
std::vector<std::string> report(const std::function<void(BalancedNetworkTables&)>& edit) {
  BalancedNetworkTables tables;
  tables.name = "net";
  Bus only;
  only.id = 1;
  only.kind = BusKind::ref;
  tables.buses = SharedList<Bus>({only});
  // The bus must be in place by now: the extras cases read t.buses[0] and keep it in the list they
  // build.
  edit(tables);
  const CaseText written = write_pslf_epc(BalancedNetwork(std::move(tables)));
  std::vector<std::string> out;
  for (const auto& finding : written.diagnostics) out.push_back(std::string(finding.code()) + " " + finding.message);
  return out;
}

// Both ends stand at bus 1, the one bus that report provides. In the charging case a tap of 0
// gives what the findings call a line, and a tap of 1 what they call a transformer.
Branch pslf_branch(double tap) {
  Branch out;
  out.from = 1;
  out.to = 1;
  out.tap = tap;
  return out;
}

// The name becomes the suffix of the test's name, so it must be unique in the suite and hold only
// letters, digits and underscores.
struct LossCase {
  const char* name;
  std::function<void(BalancedNetworkTables&)> edit;
  std::vector<std::string> findings;
};

class LossReport : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossReport, Findings) { EXPECT_EQ(report(GetParam().edit), GetParam().findings); }

// The first case edits nothing and expects nothing, which shows that the base network adds no
// finding of its own to the others.
INSTANTIATE_TEST_SUITE_P(
    Writer, LossReport,
    ::testing::Values(
        LossCase{"nothing", [](BalancedNetworkTables&) {}, {}},
        LossCase{"storage",
                 [](BalancedNetworkTables& t) { t.storage = SharedList<Storage>({Storage{}, Storage{}}); },
                 {"EMIT.PSLF.RECORD_DROPPED 2 storage unit(s) dropped: PSLF .epc has no storage record"}},
        LossCase{"svc_and_switch",
                 [](BalancedNetworkTables& t) {
                   // Each kind of record has its own finding and its own count, compensators
                   // before switches.
                   t.static_var_compensators = SharedList<StaticVarCompensator>({StaticVarCompensator{}});
                   t.switches = SharedList<Switch>({Switch{}, Switch{}});
                 },
                 {"EMIT.PSLF.RECORD_DROPPED 1 static var compensator(s) dropped: this PSLF .epc writer emits no "
                  "record for them",
                  "EMIT.PSLF.RECORD_DROPPED 2 switch(es) dropped: PSLF .epc has no switch record"}},
        LossCase{"costs_once",
                 [](BalancedNetworkTables& t) {
                   Generator g;
                   g.bus = 1;
                   g.cost = GenCost{};
                   t.generators = SharedList<Generator>({g, g, g});
                 },
                 {"EMIT.PSLF.FIELD_DROPPED generator cost curves dropped: PSLF .epc carries no cost data"}},
        LossCase{"hvdc_limits",
                 [](BalancedNetworkTables& t) {
                   Hvdc symmetric;
                   symmetric.from = symmetric.to = 1;
                   symmetric.pmin = -100;
                   symmetric.pmax = 100;
                   // Only the asymmetric link counts: -100 is the negative of 100, while a pmin of
                   // 0 beside a pmax of 100 would read back as -100.
                   Hvdc asymmetric = symmetric;
                   asymmetric.pmin = 0;
                   t.hvdc = SharedList<Hvdc>({symmetric, asymmetric});
                 },
                 {"EMIT.PSLF.FIELD_DROPPED 1 HVDC line(s) have asymmetric power limits (pmin != -pmax); the PSLF "
                  ".epc dc record carries only rate1 (= pmax), so pmin reads back as -pmax"}},
        LossCase{"charging",
                 [](BalancedNetworkTables& t) {
                   // Equal charging of 0.01 at both ends fits the evenly split susceptance of a
                   // line record, so this branch adds to none of the counts.
                   Branch even = pslf_branch(0);
                   even.charging = BranchCharging{0, 0.01, 0, 0.01};
                   // The ends share 0.01 each, which the line record can hold; the remaining 0.01
                   // of the to end becomes a fixed shunt there.
                   Branch uneven = pslf_branch(0);
                   uneven.charging = BranchCharging{0, 0.01, 0, 0.02};
                   Branch transformer = pslf_branch(1);
                   transformer.charging = BranchCharging{0, 0.01, 0, 0.02};
                   // Same charging as uneven, but out of service: it is collapsed to the total,
                   // 0.01 + 0.02 = 0.03, with no shunt beside it.
                   Branch open = uneven;
                   open.in_service = false;
                   // An infinite admittance at the to side cannot become a shunt, as the finite
                   // 0.02 of the transformer above does, so it is dropped under another code.
                   Branch unwritable = pslf_branch(1);
                   unwritable.charging = BranchCharging{0, 0.01, 0, std::numeric_limits<double>::infinity()};
                   t.branches = SharedList<Branch>({even, uneven, transformer, open, unwritable});
                 },
                 {"EMIT.PSLF.VALUE_SUBSTITUTED 1 line(s) with conductance or uneven end charging written with the "
                  "charging both ends share and the rest as fixed shunts at the ends that carry it: a PSLF line "
                  "record holds one susceptance, split evenly (Y_bus exact)",
                  "EMIT.PSLF.VALUE_SUBSTITUTED 1 transformer(s) have an admittance at their to side, which a PSLF "
                  "transformer record cannot state (its gmag and bmag stand at the primary): each was written as a "
                  "fixed shunt at its to bus, in service with the transformer",
                  "EMIT.PSLF.VALUE_COLLAPSED 1 branch terminal admittance record(s) of lines out of service "
                  "collapsed to total susceptance: a PSLF line record carries one susceptance, split evenly",
                  "EMIT.PSLF.FIELD_DROPPED 1 transformer to-side admittance record(s) dropped: a PSLF transformer "
                  "record states its magnetising admittance at the primary only, and these are not finite numbers"}},
        LossCase{"extras",
                 [](BalancedNetworkTables& t) {
                   Bus a;
                   a.id = 2;
                   a.extras = extras_of({{"pslf_lhs_extra", "[]"}, {"pslf_tbase", "1"}});
                   // The copy repeats the field names of a: the finding counts elements, two buses
                   // and a load, but lists a repeated name once. pslf_tbase is not among the
                   // reported names.
                   Bus b = a;
                   b.id = 3;
                   Load load;
                   load.bus = 2;
                   load.extras = extras_of({{"pslf_rhs_extra", "[]"}});
                   t.buses = SharedList<Bus>({t.buses[0], a, b});
                   t.loads = SharedList<Load>({load});
                 },
                 {"EMIT.PSLF.EXTRAS_DROPPED 3 element(s) state field(s) `pslf_lhs_extra`, `pslf_rhs_extra` that no "
                  "PSLF .epc record holds; dropped"}},
        LossCase{"many_extras",
                 [](BalancedNetworkTables& t) {
                   Bus a;
                   a.id = 2;
                   // Of the eight names the first six are spelled out and the other 8 - 6 = 2 only
                   // counted.
                   a.extras = extras_of({{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"}, {"f", "1"},
                                         {"g", "1"}, {"h", "1"}});
                   t.buses = SharedList<Bus>({t.buses[0], a});
                 },
                 {"EMIT.PSLF.EXTRAS_DROPPED 1 element(s) state field(s) `a`, `b`, `c`, `d`, `e`, `f` and 2 more that "
                  "no PSLF .epc record holds; dropped"}},
        LossCase{"line_control",
                 [](BalancedNetworkTables& t) {
                   // A control record is reported as lost even on a branch with tap 0, and the
                   // finding counts that branch as a transformer.
                   Branch controlled = pslf_branch(0);
                   controlled.control = TransformerControl{};
                   t.branches = SharedList<Branch>({controlled});
                 },
                 {"EMIT.PSLF.FIELD_DROPPED 1 transformer(s) lost their regulating control (mode/tap limits/regulated "
                  "bus): the PSLF .epc transformer record carries no control columns"}},
        LossCase{"three_winding",
                 [](BalancedNetworkTables& t) {
                   Transformer3W plain;
                   // The loop variable must be a reference, otherwise the windings themselves
                   // would keep their default bus.
                   for (Winding& w : plain.windings) w.bus = 1;
                   plain.windings[1].shift = 30;
                   Transformer3W tapped = plain;
                   tapped.windings[1].tap = 1.05;
                   t.transformers_3w = SharedList<Transformer3W>({plain, tapped, tapped});
                 },
                 {"EMIT.PSLF.FIELD_DROPPED PSLF 3-winding export carries the primary winding ratio/ratings only; "
                  "secondary/tertiary winding ratios/ratings dropped"}},
        LossCase{"quoted_then_sentinel",
                 [](BalancedNetworkTables& t) {
                   Bus named = t.buses[0];
                   named.name = "x\"y";
                   // Infinity is written as the sentinel 1e10. The quote in the name would end its
                   // quoted field early, so it becomes a space; that finding comes first.
                   named.va = std::numeric_limits<double>::infinity();
                   t.buses = SharedList<Bus>({named});
                 },
                 {"EMIT.PSLF.VALUE_SUBSTITUTED 1 quoted field(s) contained a double quote that would corrupt an EPC "
                  "record; replaced with spaces",
                  "EMIT.PSLF.NOT_A_NUMBER non-finite values written as ±1e10 sentinels (PSLF has no Inf/NaN)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::tx::pslf_loss_report_tests
