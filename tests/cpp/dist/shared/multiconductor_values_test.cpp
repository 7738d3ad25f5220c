// The defaulted-frequency finding and the extras and voltage-reference lookups.
#include "dist/shared/multiconductor_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json/writer.h"

namespace kelvane::dist {
namespace {

// Checks the warning given when a document states no frequency but has line susceptance, and two
// small lookups. The finding depends on the line codes, so this helper fills only their name and
// susceptance matrices. One call adds at most one finding in these cases, however many codes
// qualify.
DistLineCode linecode_with(FloatMatrix b_from, FloatMatrix b_to) {
  DistLineCode code;
  code.name = "lc";
  code.b_from = std::move(b_from);
  code.b_to = std::move(b_to);
  return code;
}

TEST(ReportDefaultedFrequency, OneFindingAtTheFirstSusceptance) {
  MulticonductorNetworkTables network;
  network.base_frequency = 50.0;
  // Zeros of either sign, NaN and infinity do not count as susceptance, so this code alone raises
  // nothing.
  network.linecodes = {linecode_with({{0.0, -0.0}}, {{NAN, INFINITY}})};
  const SpanContext span{true, 3, 9, "/input", 0};
  std::vector<core::Diagnostic> findings;
  report_defaulted_frequency(network, "frequency", span, findings);
  EXPECT_TRUE(findings.empty());

  // The nonzero entry sits in the second column of the `to` matrix, so both ends and all columns
  // have to be searched.
  network.linecodes.push_back(linecode_with({{0.0}}, {{0.0, 1e-9}}));
  network.linecodes.push_back(linecode_with({{5e-9}}, {}));
  report_defaulted_frequency(network, "frequency", span, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].code(), "READ.MULTICONDUCTOR.VALUE_DEFAULTED");
  EXPECT_EQ(findings[0].severity, core::Severity::Warning);
  EXPECT_EQ(findings[0].message, "document states no frequency and carries line susceptance; read at 50 Hz");
  ASSERT_EQ(findings[0].spans.size(), 1u);
  EXPECT_EQ(findings[0].spans[0].byte_start(), 3u);

  network.base_frequency = 59.94;
  // This is the smallest positive double: there is no tolerance below which susceptance is
  // ignored.
  network.linecodes = {linecode_with({{4.9406564584124654e-324}}, {})};
  // Findings are appended to the list, so the earlier one must go before counting again.
  findings.clear();
  report_defaulted_frequency(network, "settings.base_frequency", SpanContext{}, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].message,
            "document states no settings.base_frequency and carries line susceptance; read at 59.94 Hz");
}

TEST(MulticonductorValueLookups, ExtrasAndVoltageReference) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key("b_no_load");
  builder.float_value(0.25);
  builder.key("B_NO_LOAD");
  builder.float_value(1.0);
  builder.end_object();
  const Extras extras{builder.finish()};
  const auto found = lookup_b_no_load_extra(extras);
  ASSERT_TRUE(found);
  // Keys that differ only in case are separate members; the lowercase one supplies 0.25.
  EXPECT_EQ(found->as_number().as_double(), 0.25);
  EXPECT_FALSE(lookup_b_no_load_extra(Extras{}));
  EXPECT_EQ(voltage_reference_value(DistVoltageReference::pn_per_phase), "PN_PER_PHASE");
  EXPECT_EQ(voltage_reference_value(DistVoltageReference::pg_per_phase), "PG_PER_PHASE");
}

}  // namespace
}  // namespace kelvane::dist
