// Settling the format of a distribution case, and the errors of the distribution side.
#include "dist/collect/case_format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kelvane::dist {
namespace {

// Checks how the format of a distribution case is settled and how errors and findings on that side
// are worded and placed. detect_dist_json_format decides from text and choose_dist_format from a
// whole source; case_format_outcome flattens either result to one string, so a table can list
// tokens and error texts side by side. The later tests turn DistError values into core errors and
// attach spans, targets and details to writer findings.
std::string case_format_outcome(const FormatChoice& choice) {
  if (const DistFormat* format = std::get_if<DistFormat>(&choice)) {
    // The enum value is used as an index, so k_dist_format_tokens must stay in the order of
    // DistFormat.
    return std::string(k_dist_format_tokens[static_cast<std::size_t>(*format)]);
  }
  return display_dist_error(std::get<DistError>(choice));
}

// Refusals in the detection table all end in this text and are compared whole, so a change to the
// list of accepted tables must be repeated here.
constexpr std::string_view k_no_marker_tail =
    ". PMD ENGINEERING JSON carries `data_model`; BMOPF JSON carries a `bus` table beside one of [\"capacitor\", "
    "\"control_profile\", \"generator\", \"ibr\", \"line\", \"linecode\", \"load\", \"meta\", \"shunt\", \"switch\", "
    "\"terminal_conventions\", \"transformer\", \"voltage_source\"]. Pass the format explicitly to override.";

// Wraps a reason in the shared head and tail: "it carries no marker of either format" follows "not
// a recognized distribution document: " and is followed by the full stop that opens the tail.
std::string refused(std::string_view reason) {
  return "malformed distribution JSON: not a recognized distribution document: " + std::string(reason) +
         std::string(k_no_marker_tail);
}

TEST(DistCaseFormat, Detection) {
  // Order of precedence shows in the rows: data_model wins even with bus and line beside it, and a
  // branch table turns an otherwise valid bus and line pair into a refusal. Text that does not
  // parse, such as an empty string or "{} x", settles on bmopf-json instead of an error, while
  // JSON that parses but has no marker is refused. Leading byte order marks are skipped, even two
  // of them.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"data_model":"ENGINEERING","bus":{},"line":{}})", "pmd-json"},
      {R"({"bus":{},"line":{}})", "bmopf-json"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"bus\":{},\"voltage_source\":{}}", "bmopf-json"},
      {"not json", "bmopf-json"},
      {"", "bmopf-json"},
      {"{} x", "bmopf-json"},
      {R"({"bus":{},"line":{},"branch":{}})",
       refused("it carries a `bus` table with PowerModels keys beside it, so it is a transmission document; read it "
               "through the transmission hub")},
      {R"({"bus":{}})", refused("its `bus` table has no distribution element table beside it")},
      {"[1]", refused("the top level is not an object")},
      {"7", refused("the top level is not an object")},
      {"{}", refused("it carries no marker of either format")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(case_format_outcome(detect_dist_json_format(text)), expected) << text;
}

// With declared left null the source carries no declared format, so the choice has to come from
// its name and text. Both value() calls are unchecked, so pass only names and formats that the
// core accepts.
core::Source memory(std::string name, std::string text, const char* declared = nullptr) {
  core::Source source = core::source_from_memory(std::move(name), std::move(text)).value();
  if (declared != nullptr) source = core::with_declared_format(std::move(source), core::new_format_id(declared).value());
  return source;
}

TEST(DistCaseFormat, ChoosingTheFormat) {
  const std::string unknown = "unknown distribution format `";
  // A declared format outranks the extension: case.dss declared as pmd gives pmd-json, and "{}"
  // passes as bmopf although detection alone would refuse it. Extensions match in any letter case,
  // and a .json name without a declaration is settled by its text. The name ".json" counts as
  // having no extension, so the error quotes an empty format.
  const std::pair<core::Source, std::string> cases[] = {
      {memory("case.DSS", ""), "dss"},
      {memory("case.Json", R"({"data_model":1})"), "pmd-json"},
      {memory("case.txt", ""), unknown + "txt` (expected dss, bmopf, or pmd)"},
      {memory("case", ""), unknown + "` (expected dss, bmopf, or pmd)"},
      {memory(".json", ""), unknown + "` (expected dss, bmopf, or pmd)"},
      {memory("case.dss", "", "pmd"), "pmd-json"},
      {memory("case.json", "{}", "bmopf"), "bmopf-json"},
      {memory("case.dss", "", "pmd-json-x"), unknown + "pmd-json-x` (expected dss, bmopf, or pmd)"},
      {memory("case.json", "\xFF"),
       "case text read error: not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 column 1; the file must be "
       "UTF-8"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(case_format_outcome(choose_dist_format(source)), expected) << source.name();
}

TEST(DistError, DisplayCodesAndConversion) {
  // The expected text is the error's code, a colon and its display message, so both the code and
  // the wording are pinned for each kind of error.
  const std::pair<DistError, std::string_view> cases[] = {
      {DistError::io("a.dss", "denied"), "READ.DIST.IO_FAILED: io error reading a.dss: denied"},
      {DistError::json("PMD", "x"), "PARSE.DIST.MALFORMED: malformed PMD JSON: x"},
      {DistError::format_read("dss", "y"), "PARSE.DIST.SOURCE_MALFORMED: dss read error: y"},
      {DistError::unknown_format("z"),
       "REQUEST.DIST_FORMAT.UNKNOWN: unknown distribution format `z` (expected dss, bmopf, or pmd)"},
      {DistError::kron_reduction("k"), "TRANSFORM.DIST.KRON_REDUCTION_FAILED: neutral Kron reduction failed: k"},
      {DistError::lindist3flow_preparation("l"),
       "TRANSFORM.DIST.LINDIST3FLOW_PREPARATION_FAILED: LinDist3Flow preparation failed: l"},
  };
  const core::Source source = memory("case.dss", "x");
  for (const auto& [error, text] : cases) {
    // A finding collected before the failure goes in with the error and must come out at index 1,
    // behind the one that the conversion adds.
    std::vector<core::Diagnostic> findings{core::new_diagnostic(k_parse_dist_source_malformed, "earlier finding")};
    const core::Error converted = dist_error_to_error(error, std::move(findings), source);
    EXPECT_EQ(converted.text(), text);
    ASSERT_EQ(converted.diagnostics().size(), 2u);
    EXPECT_EQ(converted.diagnostics()[1].message, "earlier finding");
    ASSERT_NE(converted.cause(), nullptr);
    ASSERT_NE(converted.retained_source(), nullptr);
  }
  EXPECT_EQ(debug_dist_error(DistError::unknown_format("x")), "UnknownFormat(\"x\")");
}

TEST(DistFindings, SpansTargetsAndTransformerDetails) {
  WriterFindings writer;
  // The line break in the message becomes a space. No span has been set on the writer yet, so this
  // finding gets no position.
  push_writer_finding(writer, k_parse_dist_source_malformed, "line l1", "first\nline");
  // The span applies to findings pushed from here on. Its start of 4 is shifted by the final 10,
  // which gives the byte_start of 14 checked below.
  writer.span = SpanContext{true, 4, 9, "/input", 10};
  push_transformer_finding(writer, "t1", k_parse_dist_source_malformed, "second");
  ASSERT_EQ(writer.findings.size(), 2u);
  EXPECT_EQ(writer.findings[0].message, "first line");
  EXPECT_EQ(writer.findings[0].target, "line l1");
  EXPECT_TRUE(writer.findings[0].spans.empty());
  EXPECT_EQ(writer.findings[1].target, "transformer t1");
  EXPECT_EQ(writer.findings[1].details.at("transformer").json_text(), "\"t1\"");
  ASSERT_EQ(writer.findings[1].spans.size(), 1u);
  EXPECT_EQ(writer.findings[1].spans[0].byte_start(), 14u);
  // A finding keeps the first position it was given; a reversed span attaches nothing.
  const core::Diagnostic kept = finding_with_span(SpanContext{true, 0, 1, "/input", 0}, writer.findings[1]);
  // The new context would have started at 0, so 14 shows that the existing span was kept.
  EXPECT_EQ(kept.spans[0].byte_start(), 14u);
  // findings[0] has no span of its own, so an empty list here can only mean that the range from 5
  // to 1 was dropped.
  EXPECT_TRUE(finding_with_span(SpanContext{true, 5, 1, "/input", 0}, writer.findings[0]).spans.empty());
}

}  // namespace
}  // namespace kelvane::dist
