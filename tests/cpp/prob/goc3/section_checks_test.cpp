/*
 * Feeds edited copies of one fixture problem to decode_goc3_problem and compares the refusal text
 * word for word. A table row holds text replacements and the message they should cause;
 * expect_decoding applies the replacements, parses the result, decodes it and compares. The tables
 * depend on the exact spelling and line breaks of the fixture, because edits are found by plain
 * text search and not by JSON path. The last test skips the decoder and calls
 * check_goc3_number_rows directly.
 */
#include "prob/goc3/section_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "goc3_fixtures.h"
#include "prob/goc3/problem_decoder.h"

namespace kelvane::prob {
namespace {

using testing::failure_text;
using testing::read_fragment;
using testing::tree_of;

using Edit = std::pair<std::string_view, std::string_view>;



// One table row. The edits are views, so their text must outlive the call to expect_decoding, and
// there must be at least one, because the first replacement doubles as the trace label.
struct Goc3Case {
  std::vector<Edit> edits;
  std::string message;  // empty: the document decodes
};

// Runs the rows independently: the fixture is read again for each, so an edit cannot leak into the
// next row. A failed ASSERT returns from this helper, which skips the remaining rows of the table.
void expect_decoding(const std::vector<Goc3Case>& cases) {
  for (const Goc3Case& c : cases) {
    std::string text = read_fragment("case/problem.json");
    for (const auto& [from, to] : c.edits) {
      // Finds the first occurrence only, so a key that several records share is changed in the
      // earliest one. Later edits of a row search the text already changed by earlier ones.
      const std::size_t at = text.find(from);
      // An edit that matches nothing would leave the document valid and blur the result, so a
      // fixture that has drifted from the table stops the run here.
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    SCOPED_TRACE(c.edits.front().second);
    const auto tree = tree_of(text);
    const auto decoded = decode_goc3_problem(tree.root());
    // Success is mapped to an empty string, so one comparison covers both a refusal that should
    // not happen and an acceptance that should not.
    EXPECT_EQ(decoded.ok() ? std::string() : failure_text(decoded), c.message);
  }
}

// The opening backtick has no partner here; the expected messages close it after the field name
// they append, or directly when the record itself is at fault.
constexpr std::string_view k_goc3_device = "`network.simple_dispatchable_device[gen_1]";
constexpr std::string_view k_series = "`time_series_input.simple_dispatchable_device[gen_1]";

TEST(Goc3SectionChecks, Devices) {
  const std::string d(k_goc3_device);
  const std::string s(k_series);
  // Rows inserting after `[` put a new element at index 0, which fixes the path: [0, 24, 1.0]
  // fails at startups_ub[0][2] because a count may not be written as 1.0. Accepted edges are a
  // startup cost of -5, a bound of -0.0 and a window [3, 3] of no length. The on_status row needs
  // two edits, since lower 1 conflicts only once upper is 0.
  expect_decoding({
      {{{"\"device_type\": \"producer\"", "\"device_type\": \"Producer\""}},
       d + ".device_type` must be `producer` or `consumer`"},
      {{{"\"p_ramp_up_ub\": 0.5", "\"p_ramp_up_ub\": -1"}}, d + ".p_ramp_up_ub` must be nonnegative"},
      {{{"\"startup_cost\": 100.0", "\"startup_cost\": -5"}}, ""},
      {{{"\"accu_up_time\": 4.0", "\"accu_up_time\": 0"}},
       d + ".initial_status` is inconsistent: on_status=1, accu_up_time=0, accu_down_time=0"},
      {{{"\"accu_up_time\": 4.0", "\"accu_up_time\": -1"}},
       d + ".initial_status` accumulated up and down times must be nonnegative"},
      {{{"\"q_0\": 0.0,", ""}}, "missing required " + d + ".q_0`"},
      {{{"\"q_bound_cap\": 0", "\"q_bound_cap\": 1"}}, d + "` reactive capability forms are mutually exclusive"},
      {{{"\"q_linear_cap\": 1", "\"q_linear_cap\": 0"}},
       d + ".q_0` is present while " + d + ".q_linear_cap` is 0"},
      {{{"\"startups_ub\": [", "\"startups_ub\": [[0, 24, 1.0], "}}, d + ".startups_ub[0][2]` has the wrong JSON type or value"},
      {{{"\"energy_req_ub\": []", "\"energy_req_ub\": [[5, 2, 10]]"}},
       d + ".energy_req_ub[0]` requires 0 <= start time <= end time; found 5, 2"},
      {{{"\"energy_req_ub\": []", "\"energy_req_ub\": [[0, 24]]"}}, d + ".energy_req_ub[0]` has 2 fields; expected 3"},
      {{{"\"energy_req_lb\": []", "\"energy_req_lb\": [[0, 10, -0.5]]"}}, d + ".energy_req_lb[0][2]` must be nonnegative"},
      {{{"\"energy_req_lb\": []", "\"energy_req_lb\": [[0, 10, -0.0], [3, 3, 0]]"}}, ""},
      {{{"\"p_lb\": [\n     0.0", "\"p_lb\": [\n     -0.5"}},
       s + "` period 0 requires 0 <= p_lb <= p_ub; found -0.5, 0.75"},
      {{{"\"p_ub\": [", "\"p_ub\": [0.1, "}}, s + ".p_ub` has 3 periods; expected 2"},
      {{{"\"cost\": [\n     [", "\"cost\": [\n     [[10, 2, 3], "}}, s + ".cost[0][0]` must contain exactly two finite numbers"},
      {{{"\"cost\": [\n     [", "\"cost\": [\n     [[10, -0.5], "}}, s + ".cost[0][0][1]` must be nonnegative"},
      {{{"\"on_status_lb\": [\n     0", "\"on_status_lb\": [\n     1"}, {"\"on_status_ub\": [\n     1", "\"on_status_ub\": [\n     0"}},
       s + "` has on_status_lb greater than on_status_ub"},
  });
}

TEST(Goc3SectionChecks, Branches) {
  // The additional_shunt flag decides which fields may appear: with 0 a present g_fr is refused,
  // with 1 leaving out b_to is refused, and 2 is no valid flag. Raising pdc_ub's limit down to
  // 0.05 puts the initial flow of 0.1 outside -0.05 to 0.05. Raising ta_ub to 0.5 gives the phase
  // shift a range beside the tap range, and one of the two must be fixed.
  expect_decoding({
      {{{"\"additional_shunt\": 0", "\"additional_shunt\": 0, \"g_fr\": 0.1, \"b_fr\": 0"}},
       "`network.ac_line[line_1].g_fr` is present while `network.ac_line[line_1].additional_shunt` is 0"},
      {{{"\"additional_shunt\": 0", "\"additional_shunt\": 1, \"g_fr\": 0, \"b_fr\": 0, \"g_to\": 0"}},
       "missing required `network.ac_line[line_1].b_to`"},
      {{{"\"additional_shunt\": 0", "\"additional_shunt\": 2"}},
       "required `network.ac_line[line_1].additional_shunt` has the wrong JSON type or value"},
      {{{"\"r\": 0.01,", "\"r\": 0.01, \"tm_ub\": 1,"}}, "`network.ac_line[line_1]` contains unknown field `tm_ub`"},
      {{{"\"mva_ub_nom\": 1.5", "\"mva_ub_nom\": 0"}},
       "`network.ac_line[line_1]` requires 0 < mva_ub_nom <= mva_ub_em; found 0, 2"},
      {{{"\"to_bus\": \"bus_1\"", "\"to_bus\": \"bus_0\""}}, "`network.ac_line[line_1]` requires fr_bus and to_bus to differ"},
      {{{"\"tm_lb\": 0.9", "\"tm_lb\": 0"}}, "`network.two_winding_transformer[xf_1].tm_lb` must be greater than zero"},
      {{{"\"ta_ub\": 0.0", "\"ta_ub\": 0.5"}},
       "`network.two_winding_transformer[xf_1]` requires a fixed tap ratio or a fixed phase shift"},
      {{{"\"pdc_ub\": 0.5", "\"pdc_ub\": 0.05"}},
       "`network.dc_line[dc_1]` requires -pdc_ub <= initial_status.pdc_fr <= pdc_ub; found 0.05, 0.1"},
      {{{"\"qdc_fr_lb\": -0.2", "\"qdc_fr_lb\": 0.1"}},
       "`network.dc_line[dc_1]` requires qdc_fr_lb <= 0 <= qdc_fr_ub; found 0.1, 0.2"},
  });
}

TEST(Goc3SectionChecks, ReservesAndContingencies) {
  // A text inside REACT_UP is reported against the whole series, while a negative number is
  // reported with its index. Zone kinds are kept apart: qrz_1 is a reactive zone, so it is unknown
  // in active_reserve_uids. An outage may be a lone DC line, but xf_1 with dc_1 makes two entries
  // and is refused.
  expect_decoding({
      {{{"\"SYN\": 0.1", "\"SYN\": -0.1"}}, "`network.active_zonal_reserve[prz_1].SYN` must be nonnegative"},
      {{{"\"RAMPING_RESERVE_UP\": [", "\"RAMPING_RESERVE_UP\": [1, "}},
       "`time_series_input.active_zonal_reserve[prz_1].RAMPING_RESERVE_UP` has 3 periods; expected 2"},
      {{{"\"RAMPING_RESERVE_UP\": [\n     0.1", "\"RAMPING_RESERVE_UP\": [\n     -1"}},
       "`time_series_input.active_zonal_reserve[prz_1].RAMPING_RESERVE_UP[0]` must be nonnegative, found -1"},
      {{{"\"REACT_UP\": [", "\"REACT_UP\": [\"x\", "}},
       "required `time_series_input.reactive_zonal_reserve[qrz_1].REACT_UP` has the wrong JSON type or value"},
      {{{"\"active_reserve_uids\": [\n     \"prz_1\"", "\"active_reserve_uids\": [\n     \"qrz_1\""}},
       "`network.bus[bus_0].active_reserve_uids` names unknown reserve zone `qrz_1`"},
      {{{"\"components\": [\n     \"line_1\"", "\"components\": [\n     \"bus_1\""}},
       "`reliability.contingency[0].components` names `bus_1`, which is not an AC line, transformer, or DC line"},
      {{{"\"components\": [\n     \"line_1\"", "\"components\": [\n     \"xf_1\", \"dc_1\""}},
       "`reliability.contingency[0].components` has 2 entries; Challenge 3 requires exactly one branch outage"},
      {{{"\"components\": [\n     \"line_1\"", "\"components\": [\n     \"dc_1\""}}, ""},
      {{{"\"uid\": \"ctg_1\"", "\"uid\": \"ctg_1\", \"label\": \"x\""}},
       "`reliability.contingency[0]` contains unknown field `label`"},
  });
}

TEST(Goc3SectionChecks, SharedRowChecks) {
  const auto tree = tree_of(R"({"states": [[-50, 2], [0, 4.5]], "rows": 1, "odd": [3]})");
  const auto at = [&](std::string_view name) { return tree.root().find(name).value(); };
  // With the last argument false, -50 in the first row passes, so negative numbers are not refused
  // in this mode.
  EXPECT_TRUE(check_goc3_number_rows(at("states"), "c", 2, false).ok());
  EXPECT_EQ(failure_text(check_goc3_number_rows(at("rows"), "c", 2, false)), "`c` is not an array");
  // The array itself is fine here but its element 3 is not a row, hence the index in the path,
  // unlike the case above.
  EXPECT_EQ(failure_text(check_goc3_number_rows(at("odd"), "c", 2, false)), "`c[0]` is not an array");
}

}  // namespace
}  // namespace kelvane::prob
