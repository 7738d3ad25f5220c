// Damaged texts never crash the reader, whatever is cut or dropped, and what reads writes again;
// the registered findings follow the registry rules.
#include <gtest/gtest.h>

#include "core/validation/registry.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/psse_test_support.h"

namespace kelvane::tx {
namespace {

// Reads `text`; when it reads, its .raw text at every revision reads again.
void read_and_rewrite(const std::string& text) {
  auto read = psse_testing::read_raw(text);
  if (!read.network) {
    EXPECT_FALSE(read.error_text().empty());
    return;
  }
  for (std::uint32_t revision : {33u, 34u, 35u}) {
    const auto again = psse_testing::read_raw(write_psse_raw(*read.network, revision, true).text);
    EXPECT_TRUE(again.network) << again.error_text();
  }
}

TEST(PsseRobustness, TruncatedAndThinnedTextsReadOrFailCleanly) {
  for (std::string_view name : {"sections_rev33.raw", "node_breaker_rev35.raw"}) {
    SCOPED_TRACE(std::string{name});
    const std::string text = psse_testing::psse_fixture(name);
    for (std::size_t cut = 0; cut < text.size(); cut += 3) read_and_rewrite(text.substr(0, cut));
    // Every line dropped in turn.
    const auto lines = psse_testing::lines_of(text);
    for (std::size_t drop = 0; drop < lines.size(); ++drop) {
      std::string thinned;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != drop) thinned += lines[i] + "\n";
      }
      read_and_rewrite(thinned);
    }
    // Quotes, commas and slashes spliced into every line.
    for (std::string_view splice : {"'", ",", "/", "\xC2\xA0", "\r"}) {
      for (std::size_t line = 0; line < lines.size(); ++line) {
        std::string spliced;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          std::string copy = lines[i];
          if (i == line) copy.insert(copy.size() / 2, splice);
          spliced += copy + "\n";
        }
        read_and_rewrite(spliced);
      }
    }
  }
}

TEST(PsseRobustness, RegisteredFindingsFollowTheRegistryRules) {
  std::vector<core::DiagnosticArea> areas{{"tx.format.psse", k_psse_diagnostics}};
  for (const auto& area : emit_vocabulary_diagnostic_areas()) areas.push_back(area);
  EXPECT_EQ(core::check_diagnostic_registry(areas), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvane::tx
