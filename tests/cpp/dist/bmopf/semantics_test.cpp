// The semantic validation of BMOPF documents.
#include "dist/bmopf/read/semantics.h"

#include <gtest/gtest.h>

#include "read_support.h"

namespace kelvane::dist {
namespace {

// Pastes members into a document with a recognised schema, reads it and keeps the messages of the
// semantic checks, so findings of other codes do not disturb the comparisons. The tests compare
// the whole list in order, which pins both the wording and the order of the checks. The members go
// in after a comma, so the argument must hold at least one member and no outer braces.
std::vector<std::string> semantic(const std::string& members) {
  return test::read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"}, )" + members + "}")
      .messages("READ.BMOPF.SEMANTIC_INVALID");
}

using Messages = std::vector<std::string>;

// B1 is reported missing although no bus table exists at all. The number in bus_to is no reference
// and stays silent, and terminal x is not checked against a bus that cannot be found.
TEST(BmopfSemantics, WithoutBusTableEveryBusReferenceIsMissing) {
  EXPECT_EQ(semantic(R"("line": {"L1": {"bus_from": "B1", "bus_to": 7, "terminal_map_from": ["x"], "linecode": "lc"}},
                       "linecode": {"lc": {}})"),
            (Messages{"line.L1.bus_from: referenced bus does not exist"}));
}

// Messages follow the table names in alphabetical order (bus, generator, line, load,
// voltage_source), not the order of the text. Within an element the checks have their own fixed
// order, so reordering them breaks this test.
TEST(BmopfSemantics, ElementChecksInTheirOrder) {
  // B2 is not an object, yet it counts as an existing bus without terminals: L1 gets no
  // missing-bus message, but a and b are both unknown on B2. The implicit ground g needs no entry
  // in terminal_names. L1 has a conductor dimension of 3, so row 4 and row 0 are both out of
  // range, while R_series_a_1 is not taken as a matrix index. The linecode entry 4_4 is judged
  // against the three terminals of L2, hence the path through the line.
  const Messages messages = semantic(R"("bus": {"B1": {"terminal_names": ["a", "b"]}, "B2": 5},
      "line": {"L1": {"bus_from": "B1", "terminal_map_from": ["a", "x", "g", 3], "terminal_map_to": ["a", "b"],
                      "linecode": "none", "bus_to": "B2", "R_series_4_1": 1, "R_series_0_1": 1, "R_series_a_1": 1},
               "L2": {"terminal_map_from": ["1", "2", "3"], "linecode": "lc"}},
      "linecode": {"lc": {"R_series_4_4": 1}},
      "load": {"d": {"bus": "B1", "terminal_map": "z"},
               "w": {"terminal_map": ["1", "2", "3"], "configuration": "wye", "p_nom": [1, 1, 1]},
               "x": {"terminal_map": ["1", "2", "3"], "configuration": "DELTA", "p_nom": [1, 1]}},
      "generator": {"g": {"terminal_map": ["1", "2", "3", "4"], "i_max": [1, 1], "cost": [1, 2, 3],
                          "energy_cost_rate": [1.0, 2.0, 3.0], "s_max": 5}},
      "voltage_source": {"v": {"terminal_map": ["1", "n"], "v_magnitude": [1], "cost": [1, 2],
                               "energy_cost_rate": [1]}})");
  // Expected lengths come from the terminal map. Generator g has four terminals, so i_max may have
  // 3 or 4 values. Load x is a delta on three terminals and needs 3 powers, which shows that the
  // upper-case spelling is understood, and the wye load w with 3 powers passes. The source on 1
  // and n needs 2 magnitudes but 1 cost.
  EXPECT_EQ(messages,
            (Messages{
                "bus.B2: terminal_names must be nonempty, unique and exclude implicit ground g",
                "generator.g.i_max: expected array length [3, 4], found 2",
                "line.L1.terminal_map_from: terminal x does not exist on bus B1",
                "line.L1.terminal_map_to: terminal a does not exist on bus B2",
                "line.L1.terminal_map_to: terminal b does not exist on bus B2",
                "line.L1.terminal_map_to: expected array length [3], found 2",
                "line.L1.R_series_0_1: matrix index exceeds conductor dimension 3",
                "line.L1.R_series_4_1: matrix index exceeds conductor dimension 3",
                "line.L1: referenced linecode does not exist",
                "line.L2.linecode.R_series_4_4: matrix index exceeds conductor dimension 3",
                "load.d.terminal_map: terminal z does not exist on bus B1",
                "load.x.p_nom: expected array length [3], found 2",
                "voltage_source.v.v_magnitude: expected array length [2], found 1",
                "voltage_source.v.cost: expected array length [1], found 2",
                "voltage_source.v: cost and energy_cost_rate must agree in phase order",
            }));
}

TEST(BmopfSemantics, NoLoadShuntsTapsAndRecordReferences) {
  // The center tap accepts winding 3 and refuses 4. On a single-phase unit the winding must be
  // written as an integer, so 1.0 names none. A null b_no_load still counts as a competing
  // representation, and a negative b is allowed where a negative g is not.
  const Messages messages = semantic(R"("transformer": {
      "center_tap": {"c3": {"no_load_shunt": {"winding": 3, "g": 0, "b": -3}},
                     "c4": {"no_load_shunt": {"winding": 4, "g": 0, "b": -3}}},
      "single_phase": {"s": {"no_load_shunt": {"winding": 1, "g": 0, "b": -3}, "b_no_load": null},
                       "f": {"no_load_shunt": {"winding": 1.0, "g": -1, "b": 0}},
                       "n": {"no_load_shunt": 5},
                       "tb": {"tap_min": 1.1, "tap_max": 0.9},
                       "t0": {"tap": 0},
                       "ta": {"tap": [1, 1]}},
      "open_delta_regulator": {"r": {"tap": [1.0, 0]}}},
    "ibr": {"i": {"control_profile": "cp", "wire_data": 5}},
    "control_profile": {"other": {}})");
  // One shunt can raise two messages: f fails on its winding and on g = -1, and the bare number in
  // n fails both checks. A tap fails when it is zero, when one entry of a list is zero, or when
  // tap_min 1.1 lies above tap_max 0.9. The two-entry tap of ta gives just the length message.
  EXPECT_EQ(messages,
            (Messages{
                "ibr.i.control_profile: referenced record does not exist",
                "transformer.center_tap.c4.no_load_shunt.winding: no-load shunt winding does not exist",
                "transformer.open_delta_regulator.r: tap must be positive and consistent with its bounds",
                "transformer.single_phase.f.no_load_shunt.winding: no-load shunt winding does not exist",
                "transformer.single_phase.f.no_load_shunt: requires nonnegative g, finite b and no competing "
                "g_no_load/b_no_load representation",
                "transformer.single_phase.n.no_load_shunt.winding: no-load shunt winding does not exist",
                "transformer.single_phase.n.no_load_shunt: requires nonnegative g, finite b and no competing "
                "g_no_load/b_no_load representation",
                "transformer.single_phase.s.no_load_shunt: requires nonnegative g, finite b and no competing "
                "g_no_load/b_no_load representation",
                "transformer.single_phase.t0: tap must be positive and consistent with its bounds",
                "transformer.single_phase.ta.tap: expected array length [1], found 2",
                "transformer.single_phase.tb: tap must be positive and consistent with its bounds",
            }));
}

TEST(BmopfSemantics, WindingPairsDcBusesAndTimeSeries) {
  // Three windings need the pairs 1_2, 1_3 and 2_3, as `ok` states them. Bus d repeats terminal p,
  // but its voltage arrays are still measured against all 3 listed names. The q_nom of load l is
  // an empty array, which does not count as a stated numeric field.
  const Messages messages = semantic(R"(
      "transformer": {"n_winding": {
        "ok": {"windings": [{}, {}, {}], "x_sc": {"1_2": 1, "1_3": 1, "2_3": 1}},
        "bad": {"windings": [{}, {}, {}], "x_sc": {"2_1": 1, "1_2_3": 1, "0_1": 1, "1_4": 1, "01_2": 1}},
        "empty": {"windings": [{}, {}], "x_sc": {}}}},
      "dc_bus": {"d": {"terminal_names": ["p", "n", "p"], "v_dc_min": [2, 1], "v_dc_max": [1, 0]},
                 "e": {"terminal_names": ["p", "n"], "pole": {"q": 1}}},
      "dc_branch": {"br": {"dc_bus_from": "d", "dc_bus_to": "zz", "terminal_map_from": ["p"], "r": [1, 2]}},
      "time_series": {"ts": {"values": [1, 2, 3], "time": [0, 1, 1]}, "tt": {"values": [1, 2, 3], "time": [0, "x", 1]}},
      "load": {"l": {"time_series": {"p_nom": "ts", "q_nom": "missing"}, "q_nom": []}},
      "provenance": {"p": {"bus": "nowhere"}})");
  // An ill-formed pair and an incomplete table are separate findings, so `bad` gets four pair
  // messages and then one for the table. The q_nom profile likewise fails twice, for the field and
  // for the name. Times 0, 1, 1 fail because equal neighbours are not strictly increasing.
  EXPECT_EQ(messages,
            (Messages{
                "dc_branch.br.dc_bus_to: referenced bus does not exist",
                "dc_branch.br.r: expected array length [1], found 2",
                "dc_bus.d: DC terminals must be unique and include every grounded terminal and pole label",
                "dc_bus.d.v_dc_min: expected array length [3], found 2",
                "dc_bus.d.v_dc_max: expected array length [3], found 2",
                "dc_bus.d: minimum DC voltage exceeds maximum",
                "dc_bus.e: DC terminals must be unique and include every grounded terminal and pole label",
                "load.l.time_series.p_nom: profile requires a stated numeric field on the element",
                "load.l.time_series.q_nom: profile requires a stated numeric field on the element",
                "load.l.time_series.q_nom: referenced time profile does not exist",
                "provenance.p.bus: referenced bus does not exist",
                "time_series.ts: profile time must be strictly increasing",
                "transformer.n_winding.bad.x_sc.0_1: expected winding pair i_j with 1 <= i < j <= winding count",
                "transformer.n_winding.bad.x_sc.1_2_3: expected winding pair i_j with 1 <= i < j <= winding count",
                "transformer.n_winding.bad.x_sc.1_4: expected winding pair i_j with 1 <= i < j <= winding count",
                "transformer.n_winding.bad.x_sc.2_1: expected winding pair i_j with 1 <= i < j <= winding count",
                "transformer.n_winding.bad.x_sc: short-circuit table must state every winding pair",
                "transformer.n_winding.empty.x_sc: short-circuit table must state every winding pair",
            }));
}

}  // namespace
}  // namespace kelvane::dist
