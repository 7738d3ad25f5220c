// GridFM route findings and their spans.
#include "facade/collect/findings.h"

#include <gtest/gtest.h>

namespace kelvane::facade {
namespace {

// A finding is pushed for each context; only its span depends on the locator. The fourth value is
// added to both ends, so 10 and 20 with 100 give bytes 110 to 120. A missing locator or a reversed
// range, such as 20 to 10, leaves the finding without a span instead of dropping it.
TEST(GridfmDefaultFinding, SpanFromContext) {
  struct Case {
    std::optional<core::FindingLocator> context;
    bool has_span;
    std::uint64_t start, end;
  };
  const Case cases[] = {
      {std::nullopt, false, 0, 0},
      {core::FindingLocator{10, 20, "gridfm_meta.json", 100}, true, 110, 120},
      {core::FindingLocator{20, 10, "gridfm_meta.json", 100}, false, 0, 0},
  };
  for (const Case& c : cases) {
    RouteFindings collector{c.context, {}};
    // The line break in the text has to come out as a single space, which keeps the message on one
    // line.
    push_gridfm_default_finding(collector, "baseMVA\nabsent");
    ASSERT_EQ(collector.findings.size(), 1u);
    const core::Diagnostic& finding = collector.findings[0];
    EXPECT_EQ(finding.code(), "READ.GRIDFM.VALUE_DEFAULTED");
    EXPECT_EQ(finding.severity, core::Severity::Warning);
    EXPECT_EQ(finding.message, "baseMVA absent");
    ASSERT_EQ(finding.spans.size(), c.has_span ? 1u : 0u);
    if (c.has_span) {
      EXPECT_EQ(finding.spans[0].source().text(), "gridfm_meta.json");
      EXPECT_EQ(finding.spans[0].byte_start(), c.start);
      EXPECT_EQ(finding.spans[0].byte_end(), c.end);
    }
  }
}

}  // namespace
}  // namespace kelvane::facade
