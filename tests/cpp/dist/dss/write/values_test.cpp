// Tests of the written forms of the OpenDSS writer: numbers, matrices, quoting, terminal order,
// phases, connection and kV.
#include "dist/dss/write/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/support/networks.h"
#include "dist/dss/write/write_support.h"
#include "support/non_finite.h"

namespace kelvane::dist::write_values_tests {
namespace {

using testing::extras_of;
using testing::finding_lines;

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

// The tests cover how values are spelled for OpenDSS and how counts, terminal orders and voltages
// are derived before they are written. Most use small tables of inputs with expected results, and
// a fresh `DssWriterState` where findings matter. Some of them put grounded terminals or voltage
// estimates into the state under lower-case bus names, then look them up with another spelling. A
// substituted or guessed value must leave a finding, while a plainly derived one must leave none.
TEST(DssWrittenValues, NumbersHaveNoExponentAndNoNegativeZero) {
  // Very small and very large magnitudes are written out in full, so 1e-7 becomes 0.0000001. The
  // last value needs all its digits to read back as the same double.
  const std::vector<std::pair<double, std::string>> cases{
      {1, "1"}, {0.1, "0.1"}, {1e-7, "0.0000001"}, {2.5e20, "250000000000000000000"}, {-3.25, "-3.25"},
      {-0.0, "0"}, {k_nan, "NaN"}, {k_inf, "inf"}, {-k_inf, "-inf"}, {12.470765814495914, "12.470765814495914"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(dss_number(value), text) << value;
}

TEST(DssWrittenValues, NumberOrFallback) {
  DssWriterState state;
  // Negative zero is finite, so it is written as 0 and the fallback of 1 is not used.
  EXPECT_EQ(format_dss_number_or(state, "line x: length", -0.0, 1), "0");
  EXPECT_EQ(format_dss_number_or(state, "line x: length", k_nan, 0), "0");
  // Non-finite values take the caller's fallback, which differs between these two calls, and the
  // finding names both the value and its replacement.
  EXPECT_EQ(format_dss_number_or(state, "line x: length", -k_inf, 1), "1");
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.VALUE_SUBSTITUTED: line x: length: NaN has no dss spelling; emitted 0",
                                      "EMIT.DSS.VALUE_SUBSTITUTED: line x: length: -inf has no dss spelling; emitted 1"}));
}

TEST(DssWrittenValues, LowerTriangles) {
  struct Case {
    FloatMatrix rows;
    std::string text;
    bool short_rows;
  };
  // Row i contributes its first i + 1 entries. In the first case the 2 lies above the diagonal and
  // is ignored, while the second row lacks its diagonal entry and gets 0. That gap is reported,
  // but a NaN entry is written as it is, without a finding.
  const std::vector<Case> cases{
      {{{1, 2}, {3}}, "(1 | 3 0)", true},
      {{{1}, {2, 3}, {4, 5, 6}}, "(1 | 2 3 | 4 5 6)", false},
      {{}, "()", false},
      {{{0.1, 0.02, 0.02}, {0.02, 0.1, 0.02}, {0.02, 0.02, 0.1}}, "(0.1 | 0.02 0.1 | 0.02 0.02 0.1)", false},
      {{{k_nan}}, "(NaN)", false},
  };
  for (const Case& c : cases) {
    DssWriterState state;
    EXPECT_EQ(format_lower_triangle(state, c.rows, "linecode lc"), c.text);
    EXPECT_EQ(finding_lines(state),
              c.short_rows ? std::vector<std::string>{"EMIT.DSS.VALUE_DEFAULTED: linecode lc: matrix rows are shorter "
                                                      "than the lower triangle; missing entries emitted as 0"}
                           : std::vector<std::string>{});
  }
}

TEST(DssWrittenValues, QuotedValues) {
  struct Case {
    std::string_view text;
    std::string written;
    bool representable;
  };
  // Text is left bare unless it is empty or holds something that would split or end it. The first
  // bracket pair whose closer does not occur in the text is used: "f(x)" holds a round closer, so
  // square brackets serve, and "(a)[b]" needs braces. When every closer occurs, the text comes
  // back unchanged and is flagged as not representable, so a caller must test the flag before
  // using it.
  const std::vector<Case> cases{
      {"", "()", true},           {"abc", "abc", true},      {"a b", "(a b)", true},
      {"f(x)", "[f(x)]", true},   {"(a)[b]", "{(a)[b]}", true}, {"x=1", "(x=1)", true},
      {" abc", "( abc)", true},   {"a!b", "(a!b)", true},    {"a//b", "(a//b)", true},
      {"a,b", "(a,b)", true},     {"\"q\"", "(\"q\")", true}, {")]}\"'", ")]}\"'", false}, {"a )]}\"'", "a )]}\"'", false},
      {"12.5", "12.5", true},     {"a|b", "a|b", true},
  };
  for (const Case& c : cases) {
    const DssQuotedValue quoted = quote_dss_value(c.text);
    EXPECT_EQ(quoted.text, c.written) << c.text;
    EXPECT_EQ(quoted.representable, c.representable) << c.text;
  }
}

TEST(DssWrittenValues, Delimiters) {
  // The first flag is for the text as an object name and the second as a bus name. A dot matters
  // just for a bus, where OpenDSS uses it to separate node numbers. A double slash starts a
  // comment and counts in both, while a single slash does not.
  const std::vector<std::tuple<std::string_view, bool, bool>> cases{
      {"feeder.1", false, true}, {"a//b", true, true}, {"a/b", false, false}, {"a b", true, true},
      {"a\tb", true, true},      {"x=y", true, true},  {"plain_name-2", false, false}, {"{a}", true, true}};
  for (const auto& [text, as_name, as_bus] : cases) {
    EXPECT_EQ(has_dss_delimiters(text, false), as_name) << text;
    EXPECT_EQ(has_dss_delimiters(text, true), as_bus) << text;
  }
}

TEST(DssWrittenValues, GroundedReturnMovesLast) {
  struct Case {
    StringList terminals;
    StringList grounded;
    StringList moved;
    std::size_t findings;
  };
  // A move happens when the last terminal is not grounded but an earlier one is. In the third case
  // 4 is already last and grounded, so the grounded 3 stays in front and no finding is made.
  const std::vector<Case> cases{
      {{"4", "1", "2", "3"}, {"4"}, {"1", "2", "3", "4"}, 1},
      {{"1", "2", "3", "4"}, {"4"}, {"1", "2", "3", "4"}, 0},
      {{"3", "1", "2", "4"}, {"3", "4"}, {"3", "1", "2", "4"}, 0},
      {{"1", "2"}, {}, {"1", "2"}, 0},
  };
  for (const Case& c : cases) {
    DssWriterState state;
    // The key is in lower case while the call passes "Bus A", so the lookup must fold case.
    state.bus_grounded_terminals["bus a"] = c.grounded;
    EXPECT_EQ(move_grounded_return_last(state, "capacitor", "c1", "Bus A", c.terminals), c.moved);
    EXPECT_EQ(state.findings.size(), c.findings);
  }
  DssWriterState state;
  state.bus_grounded_terminals["b"] = {"n"};
  // The message keeps the caller's spelling of the bus, `B`, although the state's key is `b`.
  move_grounded_return_last(state, "generator", "g", "B", {"n", "1"});
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.VALUE_SUBSTITUTED: generator g on bus B: grounded return `n` moved last "
                                      "in the node list; dss reads the list positionally and this record carries no "
                                      "per conductor data to keep in step"}));
}

TEST(DssWrittenValues, GroundedTerminalOrderIsAnErrorWithDetails) {
  DssWriterState state;
  state.bus_grounded_terminals["a"] = {"4"};
  // This check reports the order and hands back no corrected list; the finding is an error, unlike
  // the reordering case, where the record has no per-conductor data to misalign.
  report_grounded_terminal_order(state, "line", "l1", "a", "bus1", {"4", "1", "2", "3"});
  // With the grounded terminal already last the call adds nothing, so exactly one finding is
  // expected.
  report_grounded_terminal_order(state, "line", "l1", "a", "bus2", {"1", "2", "3", "4"});
  // The assertion stops the test here if the count is wrong, since reading the first finding of an
  // empty list would be undefined.
  ASSERT_EQ(state.findings.size(), 1u);
  const core::Diagnostic& finding = state.findings[0];
  EXPECT_EQ(finding.severity, core::Severity::Error);
  EXPECT_EQ(finding.message,
            "line l1 bus1 on bus a: grounded terminal `4` is at 1-based position 1 of 4; dss requires the grounded "
            "return last");
  EXPECT_EQ(finding.target, "line l1");
  std::string details;
  // Values are joined as JSON text, which shows their types: strings carry quotes, while the
  // position and the count are plain numbers.
  for (const auto& [key, value] : finding.details) details += key + "=" + value.json_text() + ";";
  EXPECT_EQ(details,
            "bus=\"a\";class=\"line\";element_name=\"l1\";endpoint=\"bus1\";grounded_terminal=\"4\";position=1;"
            "terminal_count=4;");
}

TEST(DssWrittenValues, PositionsAndSubmatrices) {
  // Positions count from 0: the chosen position 1 goes to the end and the others keep their order.
  EXPECT_EQ(order_with_last(1, 4), (std::vector<std::size_t>{0, 2, 3, 1}));
  EXPECT_EQ(select_by_positions({"a", "b", "c"}, {2, 0}), (StringList{"c", "a"}));
  // Rows shorter than the matrix read the mirrored entry, then 0.
  const FloatMatrix lower{{1}, {2, 3}, {4, 5, 6}};
  // Position 2 comes first, so the top left entry is 6. The entry for positions 0 and 1 is absent
  // from the short first row, so it is read from its mirror, which holds 2.
  EXPECT_EQ(select_symmetric_submatrix(lower, {2, 0, 1}),
            (FloatMatrix{{6, 4, 5}, {4, 1, 2}, {5, 2, 3}}));
  // Position 1 lies outside the 1x1 matrix in both directions, so those entries become 0 instead
  // of being read out of bounds.
  EXPECT_EQ(select_symmetric_submatrix({{1}}, {0, 1}), (FloatMatrix{{1, 0}, {0, 0}}));
}

TEST(DssWrittenValues, PhaseExtras) {
  // A JSON number counts if it is whole and not negative, so 3.0 is accepted. Text must be digits
  // with at most a leading plus, so "3.0" and " 3" are refused. Overflow differs by kind: the text
  // for 2^64, one past the largest value, gives nothing, while the number 1e30 is clamped to the
  // maximum.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
      {R"({"phases": 3})", 3u},        {R"({"phases": 3.0})", 3u},    {R"({"phases": "3"})", 3u},
      {R"({"phases": "+2"})", 2u},     {R"({"phases": -1})", std::nullopt}, {R"({"phases": 2.5})", std::nullopt},
      {R"({"phases": "3.0"})", std::nullopt}, {R"({"phases": " 3"})", std::nullopt},
      {R"({"phases": "-1"})", std::nullopt},  {R"({"phases": "+"})", std::nullopt},
      {R"({"phases": "18446744073709551616"})", std::nullopt},
      {R"({"phases": 1e30})", std::numeric_limits<std::uint64_t>::max()},
      {R"({"phases": null})", std::nullopt}, {R"({})", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(extra_phase_count(extras_of(text)), expected) << text;
}

TEST(DssWrittenValues, PhasesForTerminals) {
  struct Case {
    std::string extras;
    std::size_t conductors;
    DistConfiguration configuration;
    std::uint64_t phases;
    std::vector<std::string> findings;
  };
  // A wye map counts one conductor as the neutral, so 4 conductors give 3 phases, with a floor of
  // 1 for short maps. A delta map of 2 is one phase, but 3 conductors fit either 2 or 3 phases, so
  // 3 is written with a finding. A stated `phases` settles that case silently, as "+2" shows, and
  // a stated 0 is raised to 1.
  const std::vector<Case> cases{
      {"{}", 4, DistConfiguration::wye, 3, {}},
      {"{}", 2, DistConfiguration::wye, 1, {}},
      {"{}", 0, DistConfiguration::wye, 1, {}},
      {"{}", 2, DistConfiguration::delta, 1, {}},
      {"{}", 3, DistConfiguration::delta, 3,
       {"EMIT.DSS.VALUE_DEFAULTED: load l: a delta terminal map with 3 conductors is 2 or 3 phase and no phases "
        "record disambiguates; emitted phases=3"}},
      {"{}", 4, DistConfiguration::delta, 4,
       {"EMIT.DSS.VALUE_DEFAULTED: load l: a delta terminal map with 4 conductors has no dss phases mapping; emitted "
        "phases=4"}},
      {"{}", 0, DistConfiguration::delta, 1,
       {"EMIT.DSS.VALUE_DEFAULTED: load l: a delta terminal map with 0 conductors has no dss phases mapping; emitted "
        "phases=1"}},
      {"{}", 3, DistConfiguration::single_phase, 1, {}},
      {R"({"phases": "0"})", 4, DistConfiguration::wye, 1, {}},
      {R"({"phases": "+2"})", 3, DistConfiguration::delta, 2, {}},
  };
  for (const Case& c : cases) {
    DssWriterState state;
    EXPECT_EQ(dss_phases_for_terminals(state, extras_of(c.extras), c.conductors, c.configuration, "load", "l"),
              c.phases);
    EXPECT_EQ(finding_lines(state), c.findings);
  }
}

TEST(DssWrittenValues, TerminalCountMismatch) {
  DssWriterState state;
  // Too few and too many terminals have different effects, so each gets its own wording; equal
  // counts give no finding.
  report_terminal_count_mismatch(state, "load", "l", 3, 4);
  // Five terminals against four conductors leave an excess of 1, the number the second message
  // says is discarded.
  report_terminal_count_mismatch(state, "load", "l", 5, 4);
  report_terminal_count_mismatch(state, "load", "l", 4, 4);
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.VALUE_COLLAPSED: load l: terminal map lists 3 of 4 conductors; dss materializes a grounded "
                "neutral terminal and the reparsed model gains one",
                "EMIT.DSS.VALUE_COLLAPSED: load l: terminal map lists 5 conductors but the record addresses 4; dss "
                "discards the last 1 and the model loses them"}));
}

TEST(DssWrittenValues, ConnectionSpelling) {
  std::map<std::string, StringList> grounded{{"b", {"4"}}};
  // Wye and delta configurations decide by themselves, even against a `conn` extra or a grounded
  // terminal. For a single phase, a textual `conn` wins; otherwise two ungrounded terminals mean
  // delta, and a grounded or lone terminal means wye. A `conn` that is not text is ignored.
  const std::vector<std::tuple<std::string, DistConfiguration, StringList, std::string_view>> cases{
      {"{}", DistConfiguration::single_phase, {"1", "2"}, "delta"},
      {"{}", DistConfiguration::single_phase, {"1", "4"}, "wye"},
      {R"({"conn": "LL"})", DistConfiguration::single_phase, {"1", "4"}, "delta"},
      {R"({"conn": "Delta"})", DistConfiguration::single_phase, {"1"}, "delta"},
      {R"({"conn": 1})", DistConfiguration::single_phase, {"1"}, "wye"},
      {R"({"conn": "delta"})", DistConfiguration::wye, {"1", "2"}, "wye"},
      {"{}", DistConfiguration::delta, {"1", "4"}, "delta"},
  };
  for (const auto& [extras, configuration, terminals, spelled] : cases) {
    EXPECT_EQ(dss_conn_spelling(grounded, extras_of(extras), configuration, "B", terminals), spelled) << extras;
  }
}

TEST(DssWrittenValues, ElementKv) {
  struct Case {
    std::string extras;
    std::optional<double> stated;
    std::string bus;
    std::uint64_t phases;
    bool line_to_line;
    double kv;
    std::vector<std::string> findings;
  };
  // A readable `kv` extra wins over the stated value, which wins over the bus estimate, with 12.47
  // as the last resort. The estimate of 7200 V is phase to ground, so it gives 7.2 for one phase
  // and 7.2 times the square root of 3, about 12.47, for three phases or a line-to-line
  // connection.
  const std::vector<Case> cases{
      {"{}", std::nullopt, "B", 1, false, 7.2, {}},
      {"{}", std::nullopt, "b", 3, false, 12.470765814495914, {}},
      {"{}", std::nullopt, "b", 1, true, 12.470765814495914, {}},
      {"{}", std::nullopt, "other", 1, false, 12.47,
       {"EMIT.DSS.VALUE_DEFAULTED: load l: no kv in the source and no bus voltage estimate; emitted 12.47"}},
      {"{}", 0.4, "other", 3, false, 0.4, {}},
      {R"({"kv": "4.16"})", 0.4, "b", 3, false, 4.16, {}},
      {R"({"kv": 0.23})", std::nullopt, "b", 3, false, 0.23, {}},
      {R"({"kv": [1]})", 0.4, "b", 3, false, 0.4,
       {"EMIT.DSS.VALUE_DEFAULTED: load l: kv extra `[1]` does not parse as a number; using the bus voltage estimate"}},
  };
  for (const Case& c : cases) {
    DssWriterState state;
    // Estimates are held in volts and results are in kV. The bus "other" has no entry, which
    // forces the default unless a kV is stated.
    state.bus_voltage_estimates["b"] = 7200;
    EXPECT_EQ(resolve_element_kv(state, extras_of(c.extras),
                                 DssKvRequest{c.stated, c.bus, "l", "load", c.phases, c.line_to_line}),
              c.kv)
        << c.extras << " " << c.bus;
    EXPECT_EQ(finding_lines(state), c.findings);
  }
}

}  // namespace
}  // namespace kelvane::dist::write_values_tests
