// Content checks of stored values by kind: each rule on a small body read from text.
#include "facade/stored/checks/stored_value_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/reader.h"

namespace kelvane::facade::stored {
namespace {

// A macro and not a constant, because the cases splice it between raw string literals and only
// adjacent literals are joined by the compiler. Each case therefore ends one literal right where
// the network value starts and opens the next right after it. The joined text is a single literal
// with static storage, so the string_view members of the table can point at it. Every table of the
// network is empty, which keeps the network itself from adding a failure to the rule a case is
// about.
#define NETWORK                                                                                               \
  R"({"name":"n","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],)" \
  R"("hvdc":[],"source_format":"matpower"})"

// The check's message for the typed value in `text`, "ok" when it passes.
std::string check(std::string_view text) {
  // Two stages run in turn: the text is read into a typed stored value, then the content rules
  // look at that value. Many bad inputs here are well-formed JSON of the right shape, so the first
  // stage must let them through for the second to be tested at all.
  json::Reader reader(text);
  json::Result<StoredValue> value = read_stored_value_text(reader);
  // The prefix keeps a read failure apart from a rule failure. No expected text starts with it, so
  // a case with a typing slip in its JSON fails and prints the reader's own message instead of
  // passing by accident.
  if (!value.ok()) return "unreadable: " + value.error().text();
  // An empty optional means that no rule was broken. Otherwise it holds one message, for the first
  // violation met, so a case can tell the order of the rules as well as their wording.
  std::optional<std::string> failure = check_stored_value_contents(*value);
  return failure ? *failure : "ok";
}

// Cases with two or more faults pin the order. Quantities go by name: `b` is written first with 2
// values for 3 identities, but the empty identity in `a` is reported. In a contingency set, kept
// statements come before cases, and cases before automatic specifications. A subsystem's kept
// statements come before its groups, and its groups before the next subsystem's name. A monitor
// statement's kept text comes before its interface name, and that name before the rating. Changing
// this order changes which message a user sees for the same value.
TEST(StoredValueChecks, ByKind) {
  // Local to the test. Both members are views, which is sound because each one points at a string
  // literal.
  struct Case {
    // A whole typed value: `type` selects the kind that `data` is read as, and with it the rules
    // that apply.
    std::string_view input;
    // Compared in full, so quoting, counts and positions in the message matter. Positions count
    // from 0: `geo feature 1` is the second feature, and `contingency case 1` the second case.
    std::string_view expected;
  };
  // Boundaries to keep: a nanosecond remainder of 999999999 passes and 1000000000 fails. The array
  // form [0,4000000000] is read as well and refused by the same rule, before the missing value is
  // counted. Strings such as "NaN" and "Infinity" arrive as numbers that are not finite, so they
  // reach the content rules. A band from 1 to NaN fails with the same message as one from 2 to 1.
  // For a branch, `from` alone names no element, while `from` with `to` does. The key {"index":0}
  // counts as a name, so zero is not treated as absent.
  const Case cases[] = {
      // Quantities, in name order: empty name, counts, empty identities.
      {R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" NETWORK
       R"(,"quantities":{"b":{"identities":["1","2","3"],"values":[1,2]},"a":{"identities":[""],"values":[1]}}}})",
       "operating point identity cannot be empty"},
      {R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" NETWORK
       R"(,"quantities":{"b":{"identities":["1","2","3"],"values":[1,2]}}}})",
       "operating point quantity `b` has 2 values; expected 3"},
      {R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" NETWORK
       R"(,"quantities":{"":{"identities":[],"values":[]}}}})",
       "operating point quantity name cannot be empty"},
      // Time series.
      {R"({"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":[{"label":"t"}],"values":[]}})",
       "time series has 0 values for 1 time points"},
      {R"({"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":[{"label":""}],"values":[)" NETWORK
       "]}}",
       "time point label cannot be empty"},
      {R"({"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":[{"label":"t","duration":{"secs":1,"nanos":1000000000}}],"values":[)" NETWORK
       "]}}",
       "time point `t` has an invalid nanosecond remainder 1000000000"},
      {R"({"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":[{"label":"t","duration":{"secs":1,"nanos":999999999}}],"values":[)" NETWORK
       "]}}",
       "ok"},
      {R"({"type":"kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"time_points":[{"label":"t"}],"values":[{"quantities":{}}]}})",
       "a nonempty operating point time series needs its base network"},
      {R"({"type":"kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"network":)" NETWORK
       R"(,"time_points":[],"values":[]}})",
       "an empty operating point time series cannot carry a network"},
      {R"({"type":"kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"time_points":[{"label":"t","duration":[0,4000000000]}],"values":[]}})",
       "time point `t` has an invalid nanosecond remainder 4000000000"},
      {R"({"type":"kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"time_points":[{"label":"t"}],"values":[]}})",
       "operating point time series has 0 values for 1 time points"},
      // Scenario sets.
      {R"({"type":"kelvane.ScenarioSet<kelvane.BalancedNetwork>","data":{"scenarios":[{"id":"","value":)" NETWORK "}]}}",
       "scenario id cannot be empty"},
      {R"({"type":"kelvane.ScenarioSet<kelvane.BalancedNetwork>","data":{"scenarios":[{"id":"a","value":)" NETWORK
       R"(},{"id":"a","value":)" NETWORK "}]}}",
       "duplicate scenario id `a`"},
      {R"({"type":"kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>","data":{"scenarios":[{"id":"a","value":{"time_points":[{"label":"t"}],"values":[]}}]}})",
       "time series has 0 values for 1 time points"},
      {R"({"type":"kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>>","data":{"scenarios":[{"id":"a","value":{"time_points":[{"label":""}],"values":[]}}]}})",
       "time point label cannot be empty"},
      {R"({"type":"kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"scenarios":[{"id":"a","quantities":{}}]}})",
       "a nonempty operating point scenario set needs its base network"},
      {R"({"type":"kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"network":)" NETWORK
       R"(,"scenarios":[]}})",
       "an empty operating point scenario set cannot carry a network"},
      {R"({"type":"kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"network":)" NETWORK
       R"(,"scenarios":[{"id":"a","quantities":{"q":{"identities":["1"],"values":[]}}}]}})",
       "operating point quantity `q` has 0 values; expected 1"},
      // The initial point of instances and of a solution's instance.
      {R"({"type":"kelvane.DcPfInstance","data":{"network":)" NETWORK
       R"(,"approximation":"x","initial_point":{"quantities":{"q":{"identities":[""],"values":[1]}}}}})",
       "operating point identity cannot be empty"},
      {R"({"type":"kelvane.DcPfSolution","data":{"instance":{"network":)" NETWORK
       R"(,"approximation":"x","initial_point":{"quantities":{"q":{"identities":[],"values":[1]}}}},)"
       R"("termination":{"kind":"failed"},"residuals":{"max_active_power_mismatch":null,"max_reactive_power_mismatch":null},)"
       R"("bus_voltage_angle":[],"bus_active_injection":[],"branch_from_active_flow":[],"branch_to_active_flow":[],)"
       R"("three_winding_transformer_terminal_active_powers":[]}})",
       "operating point quantity `q` has 1 values; expected 0"},
      // Geographic features.
      // A keyless point is kept (the GeoJSON reader makes one from a feature without properties);
      // any other keyless geometry names no element.
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":{"point":[1,2]}},{"target":"bus","key":{},"geometry":{"line_string":[[1,2],[3,4]]}}]}})",
       "geo feature 1 names no element"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"branch","key":{},"from":"1","geometry":{"point":[1,2]}}]}})",
       "geo feature 0 names no element"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"branch","key":{},"from":"1","to":"2","geometry":{"point":[1,2]}},{"target":"bus","key":{"index":0},"geometry":{"point":[1,"NaN"]}}]}})",
       "geo feature 1 has no finite geometry"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"bus","key":{"id":"1"},"geometry":{"line_string":[]}}]}})",
       "geo feature 0 has no finite geometry"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"bus","key":{"id":"1"},"geometry":{"line_string":[[1,2],["Infinity",0]]}}]}})",
       "geo feature 0 has no finite geometry"},
      // Sets.
      {R"({"type":"kelvane.ContingencySet","data":{"retained":[{"line":0,"text":"x","after_end":true}]}})",
       "the contingency set states a statement kept as text whose line is 0, and lines are 1 based"},
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"C"},{"name":""}]}})",
       "contingency case 1 has no name"},
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"C","actions":[{"kind":"change_load","bus":1,)"
       R"("change":{"op":"set","amount":"Infinity","unit":"mw"}}]}]}})",
       "contingency case `C` states a change amount that is not finite"},
      {R"({"type":"kelvane.ContingencySet","data":{"automatic":[{"order":"single","target":"unit","subsystem":" ","low_voltage_3w":false}]}})",
       "automatic specification 0 names no subsystem"},
      {R"({"type":"kelvane.SubsystemSet","data":{"retained":[{"line":0,"text":"x","after_end":false}]}})",
       "the subsystem set states a statement kept as text whose line is 0, and lines are 1 based"},
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":" "}]}})", "subsystem 0 has no name"},
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":"A","groups":[{"selectors":[{"kind":"kv_range","lo":2,"hi":1}]}]}]}})",
       "subsystem `A` states a base kV band that does not run low to high"},
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":"A","groups":[{"retained":[{"line":0,"text":"","after_end":true}]}]}]}})",
       "a selector group of subsystem `A` states a statement kept as text whose line is 0, and lines are 1 based"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"ties_from_subsystem","subsystem":""}]}})",
       "monitor statement 0 names no subsystem"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"interface","name":"I","rating_mw":"NaN"}]}})",
       "monitor statement 0 states an interface rating that is not finite"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"voltage_range","scope":{"kind":"all_buses"},"vmin":1.1,"vmax":0.9}]}})",
       "monitor statement 0 states a voltage range that does not run low to high"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"voltage_deviation","scope":{"kind":"kv","kv":"Infinity"},"down":0.1}]}})",
       "monitor statement 0 states a scope whose base kV is not finite"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"voltage_deviation","scope":{"kind":"all_buses"},"down":0.1,"up":"NaN"}]}})",
       "monitor statement 0 states a voltage deviation that is not finite"},
      // The first violation in the rules' order; names blank by Unicode white space.
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"\u00a0\u2003"}],"automatic":[)"
       R"({"order":"single","target":"unit","subsystem":"","low_voltage_3w":false}],"retained":[[0,"x"]]}})",
       "the contingency set states a statement kept as text whose line is 0, and lines are 1 based"},
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"\u00a0\u2003"}],"automatic":[)"
       R"({"order":"single","target":"unit","subsystem":"","low_voltage_3w":false}]}})",
       "contingency case 0 has no name"},
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"C","actions":[{"kind":"change_generation",)"
       R"("bus":1,"change":["set","-Infinity","mw"]}]},{"name":""}]}})",
       "contingency case `C` states a change amount that is not finite"},
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":"A","retained":[[0,"x"]],"groups":[)"
       R"({"selectors":[{"kind":"kv_range","lo":2,"hi":1}]}]}]}})",
       "subsystem `A` states a statement kept as text whose line is 0, and lines are 1 based"},
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":"A","groups":[{"selectors":[)"
       R"({"kind":"kv_range","lo":1,"hi":"NaN"}]}]},{"name":""}]}})",
       "subsystem `A` states a base kV band that does not run low to high"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"interface","name":" ","rating_mw":"NaN",)"
       R"("retained":[[0,"x"]]}]}})",
       "monitor statement 0 states a statement kept as text whose line is 0, and lines are 1 based"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"branches","branches":[]},)"
       R"({"kind":"interface","name":" ","rating_mw":"NaN"}]}})",
       "monitor statement 1 names no interface"},
      {R"({"type":"kelvane.MonitoredSet","data":{"statements":[{"kind":"voltage_range","scope":{"kind":"subsystem",)"
       R"("name":" "},"vmin":0.9,"vmax":0.9}]}})",
       "monitor statement 0 states a scope that names no subsystem"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The input is printed
  // because the cases have no names, and several share the same expected message.
  for (const Case& c : cases) EXPECT_EQ(check(c.input), c.expected) << c.input;
}

// The counterpart to the table of failures: small values that must get through both stages.
// Without it, a rule that refused too much could go unnoticed for these kinds.
TEST(StoredValueChecks, EveryFixtureKindPasses) {
  // Ordinary escaped literals do the same job as the raw ones above: the macro needs a literal on
  // each side to join with. Here the network is the whole value and not a part of a collection.
  EXPECT_EQ(check("{\"type\":\"kelvane.BalancedNetwork\",\"data\":" NETWORK "}"), "ok");
  // All members of the set are left out. They must be read as empty lists, so there is no
  // subsystem to lack a name and no kept statement to have a bad line number.
  EXPECT_EQ(check(R"({"type":"kelvane.SubsystemSet","data":{}})"), "ok");
}

}  // namespace
}  // namespace kelvane::facade::stored

#undef NETWORK
