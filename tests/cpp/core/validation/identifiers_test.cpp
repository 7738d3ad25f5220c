// Code grammar and the validated identifier types.
#include "core/validation/identifiers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kelvane::core {
namespace {

TEST(DiagnosticCodeGrammar, AcceptsAndRejectsByTheRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"A.B.C", true},        {"A.B.C.D", true},  {"A1.B.C", true},     {"A.1B.C", true},
      {"A._B.C", true},       {"READ.IO.OPEN", true},
      {"A.B", false},         {"a.B.C", false},   {"A..B.C", false},    {".A.B.C", false},
      {"A.B.C.", false},      {"", false},        {"A.B-C.D", false},   {"A.B.c", false},
      {"A.\xC3\x84.C", false}, {"1A.B.C", false}, {"_A.B.C", false},    {"A B.C.D", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_stable_diagnostic_code(c.text), c.valid) << c.text;
    EXPECT_EQ(new_diagnostic_code(c.text).ok(), c.valid) << c.text;
  }
}

TEST(DiagnosticCodeGrammar, LengthBoundAndDisplayCut) {
  std::string code = "A.B." + std::string(251, 'C');
  ASSERT_EQ(code.size(), 255u);
  ASSERT_OK_AND_ASSIGN(DiagnosticCode accepted, new_diagnostic_code(code));
  EXPECT_EQ(accepted.text(), code);

  code += 'C';
  EXPECT_TRUE(is_stable_diagnostic_code(code));  // the grammar alone has no bound
  ASSERT_ERROR("REQUEST.DIAGNOSTIC.INVALID_CODE",
               "invalid diagnostic code `" + code.substr(0, 160) + "\xE2\x80\xA6`", new_diagnostic_code(code));

  const std::string hundred = "a" + std::string(99, 'x');
  ASSERT_ERROR("REQUEST.DIAGNOSTIC.INVALID_CODE", "invalid diagnostic code `" + hundred + "`",
               new_diagnostic_code(hundred));
}

TEST(BoundedIdentifiers, DiagnosticAndSourceIds) {
  const std::string max(65'536, 'x');
  EXPECT_OK(new_diagnostic_id(max));
  EXPECT_OK(new_source_id(max));
  EXPECT_OK(new_source_id("a b/../\xC3\xA9.x"));
  for (const std::string& bad : {std::string{}, max + "x", std::string{"a\0b", 3}, std::string{"\0", 1}}) {
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "diagnostic ID must be nonempty and bounded",
                 new_diagnostic_id(bad));
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "source ID must be nonempty and bounded", new_source_id(bad));
  }
  ASSERT_OK_AND_ASSIGN(SourceId id, new_source_id("/input"));
  EXPECT_EQ(id.text(), "/input");
  EXPECT_EQ(debug_string(id), "SourceId(\"/input\")");
}

TEST(BoundedIdentifiers, ComponentIds) {
  const std::string max(65'536, 'p');
  ASSERT_OK_AND_ASSIGN(ComponentId both_max, new_component_id(max, max));
  EXPECT_EQ(both_max.local_id().size(), 65'536u);
  ASSERT_OK_AND_ASSIGN(ComponentId bus, new_component_id("bus", "7"));
  EXPECT_EQ(bus.to_string(), "bus/7");
  const char* message = "a component type and local identity must both be nonempty and bounded";
  ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, new_component_id("bus", ""));
  ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, new_component_id(std::string{"b\0s", 3}, "1"));
  ASSERT_ERROR("VALIDATE.COMPONENT.INVALID_ID", message, new_component_id("bus", max + "p"));
  EXPECT_EQ(new_component_id("bus", "").error().category(), ErrorCategory::Data);
}

TEST(FormatIds, Grammar) {
  for (const char* good : {"psse-rawx", "a", "a1", "x2-y3", "matpower"}) {
    EXPECT_OK(new_format_id(good));
  }
  for (const char* bad : {"Psse", "1a", "-a", "a-", "a--b", "a_b", "a.b", ""}) {
    ASSERT_ERROR("REQUEST.FORMAT.INVALID_ID",
                 "a format ID must be bounded lower case ASCII segments separated by single hyphens",
                 new_format_id(bad));
  }
  EXPECT_OK(new_format_id(std::string(127, 'a')));
  EXPECT_FALSE(new_format_id(std::string(128, 'a')).ok());
}

}  // namespace
}  // namespace kelvane::core
