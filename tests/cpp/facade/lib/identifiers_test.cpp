// Envelope identifiers: bounded ids, the producer, extension keys and token folding.
#include "facade/lib/identifiers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using std::string_literals::operator""s;

// The length bound is inclusive and counted in bytes: 65,536 bytes pass and 65,537 are refused.
// Empty text and text holding a NUL byte are refused with the same code and message, so a caller
// cannot tell these cases apart from the error.
TEST(HistoryId, BoundedText) {
  ASSERT_OK_AND_ASSIGN(HistoryId longest, new_history_id(std::string(65'536, 'h')));
  EXPECT_EQ(longest.text().size(), 65'536u);
  // The s suffix is needed for the NUL cases: "id\0"s has three characters, while a plain literal
  // would stop at the NUL and test the text "id" instead.
  const std::string refused[] = {std::string(65'537, 'h'), "", "id\0"s, "\0"s};
  for (const std::string& text : refused) {
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "history ID must be nonempty and bounded", new_history_id(text));
  }
  ASSERT_OK_AND_ASSIGN(HistoryId spaced, new_history_id(" a/b é "));
  EXPECT_EQ(spaced.text(), " a/b é ");  // no trimming or normalisation
}

// The same empty input fails in different categories: a scenario ID gives a Data error with a
// single diagnostic, a history ID gives a Request error. Merging the two constructors' error paths
// would break this distinction.
TEST(ScenarioId, RefusalIsADataError) {
  auto refused = new_scenario_id("");
  ASSERT_ERROR("VALIDATE.SCENARIO.INVALID_ID", "a scenario ID must be nonempty and bounded", refused);
  EXPECT_EQ(refused.error().category(), core::ErrorCategory::Data);
  EXPECT_EQ(refused.error().diagnostics().size(), 1u);

  auto history = new_history_id("");
  ASSERT_FALSE(history.ok());
  EXPECT_EQ(history.error().category(), core::ErrorCategory::Request);
  EXPECT_OK(new_scenario_id("Case-Sensitive"));
}

TEST(Producer, LibraryAndReadProducers) {
  const Producer own = new_producer();
  EXPECT_EQ(own.name(), "kelvane");
  EXPECT_EQ(own.version(), "0.11.4");
  ASSERT_OK_AND_ASSIGN(Producer other, new_producer_from("other-tool", "2.0"));
  EXPECT_EQ(other.name(), "other-tool");
  // Name and version share one message, so each of the two refusals spoils just one argument:
  // first an empty version, then a name with a NUL inside.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "producer name and version must be nonempty and bounded",
               new_producer_from("tool", ""));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "producer name and version must be nonempty and bounded",
               new_producer_from("to\0ol"s, "1"));
}

// A valid key has at least one dot and nonempty text on both sides of each dot, so "a..b" fails on
// its empty middle segment. Upper case, digits, hyphens, underscores and non-ASCII letters are
// accepted as they are.
TEST(ExtensionKey, NamespacedRule) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case cases[] = {{"a.b", true},  {"x.y.z", true}, {"Org.Tool-1_x.é", true}, {"ab", false},
                        {".ab", false}, {"ab.", false},  {"a..b", false},         {"", false},
                        {"a.\0b"s, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(check_extension_key(c.key).ok(), c.valid) << c.key;
  }
  // The key is 2 + 65,535 = 65,537 bytes long and otherwise well formed, so its length is what
  // gets it refused.
  std::string long_key = "a." + std::string(65'535, 'k');
  ASSERT_ERROR("REQUEST.RECORD.INVALID_EXTENSION", "extension keys must be bounded namespaced strings",
               check_extension_key(long_key));
}

// Stripping removes hyphens and underscores but keeps case. Folding does both, lowering ASCII
// letters only: "É-X" becomes "Éx", with the accented capital unchanged. Blanks are neither
// stripped nor trimmed.
TEST(TokenFolding, StripAndFold) {
  EXPECT_EQ(strip_token_separators("Geo_JSON-x"), "GeoJSONx");
  // Both sides come to "geojson". Folding drops separators itself, so stripping first does not
  // change the result.
  EXPECT_EQ(fold_token(strip_token_separators("Geo_JSON")), fold_token("geo-json"));
  struct Case {
    std::string input;
    std::string folded;
  };
  const Case cases[] = {{"XB", "xb"}, {"x-b", "xb"}, {"X_B", "xb"}, {"xb ", "xb "}, {"É-X", "Éx"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(fold_token(c.input), c.folded) << c.input;
  EXPECT_NE(fold_token("xb "), "xb");  // a trailing blank does not match the option
}

TEST(OutputRoot, PortableRoots) {
  EXPECT_OK(output_root_from_path("case"));
  // Reserved device names are refused in either letter case and also with an extension, as
  // "aux.json" shows. "report." is refused for its trailing dot.
  for (const char* root : {"CON", "aux.json", "lpt9", "report."}) {
    auto refused = output_root_from_path(root);
    ASSERT_ERROR("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH",
                 "output root '"s + root + "' is not portable across platforms", refused);
  }
  // A path that climbs out with ".." fails the general path rule, which has its own message under
  // the same code as the portability refusals.
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH",
               "artifact paths must be bounded portable relative paths with slash separators",
               output_root_from_path("../x"));
}

}  // namespace
}  // namespace kelvane::facade
