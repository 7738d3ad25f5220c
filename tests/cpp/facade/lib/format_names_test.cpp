/*
 * Pins the format registry lookup, the classification of JSON text and the fixed list of class
 * names to written-out values, so a change to a token, an alias or the order shows up here.
 */
#include "facade/lib/format_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::facade {
namespace {

TEST(FormatNames, ResolveFormatIsTheRegistryLookup) {
  // Aliases match whatever their case and lead to one token: RAW-34 gives psse34, while RAWX is a
  // format of its own.
  const auto psse = resolve_format("RAW-34");
  ASSERT_TRUE(psse.has_value());
  EXPECT_EQ(psse->token, "psse34");
  EXPECT_EQ(psse->extension, std::optional<std::string_view>{"raw"});
  EXPECT_FALSE(psse->is_directory);
  EXPECT_TRUE(psse->can_emit);
  const auto cgmes = resolve_format("cgmes");
  ASSERT_TRUE(cgmes.has_value());
  EXPECT_EQ(cgmes->extension, std::nullopt);
  EXPECT_TRUE(cgmes->is_directory);
  ASSERT_TRUE(resolve_format("RAWX").has_value());
  EXPECT_EQ(resolve_format("RAWX")->token, "psse-rawx");
  // A version suffix is not stripped, so the lookup finds nothing; nor is a space inside a name
  // ignored.
  EXPECT_EQ(resolve_format("bmopf-json@0.3.0"), std::nullopt);
  EXPECT_EQ(resolve_format("mat power"), std::nullopt);
}

TEST(FormatNames, ClassificationsWrittenOut) {
  using T = JsonClassText;
  struct Case {
    const char* text;
    JsonClassText expected;
  };
  // Only known texts carry a family and a token. Keys that fit no single format give ambiguous,
  // and unparsable text such as a lone brace gives unknown instead of an error.
  const Case cases[] = {
      {R"({"baseMVA":100})", T{"known", "transmission", "powermodels-json"}},
      {R"({"version":"1.12"})", T{"known", "transmission", "jiidm"}},
      {R"({"data_model":1})", T{"known", "distribution", "pmd-json"}},
      {R"({"bus":[],"load":[]})", T{"known", "distribution", "bmopf-json"}},
      {R"({"schema":"kel-ir"})", T{"module", std::nullopt, std::nullopt}},
      {R"({"line":1,"gen":1})", T{"ambiguous", std::nullopt, std::nullopt}},
      {"{", T{"unknown", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_json_text(c.text), c.expected) << c.text;
  }
}

TEST(FormatNames, JsonClassesInOrder) {
  const auto& classes = json_classes();
  const std::string_view expected[] = {"transmission", "distribution", "module", "ambiguous", "unknown"};
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(classes.size(), std::size(expected));
  for (std::size_t i = 0; i < classes.size(); ++i) EXPECT_EQ(classes[i], expected[i]);
}

}  // namespace
}  // namespace kelvane::facade
