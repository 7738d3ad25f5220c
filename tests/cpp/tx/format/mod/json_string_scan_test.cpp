// JSON string literals looked at in place, against the JSON reader's own string read.
#include "tx/format/mod/json_string_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.h"

namespace kelvane::tx {
namespace {

// Every literal the in-place walk takes ends where the reader's read ends, and decodes (when it
// holds no `\u`) to the reader's text; every literal it refuses, the reader refuses too.
TEST(JsonStringScan, AgreesWithTheReader) {
  const std::string literals[] = {
      R"("")",
      R"("plain")",
      R"("{\"columns\":[\"name\"],\"data\":[[\"a\\\"b\"]]}")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("tail\\")",
      "\"S\xC3\xBC" "d \xE2\x98\x83 \xF0\x9F\x98\x80\"",
      R"("\u00e9\uD83D\uDE00")",
      R"("\u0000")",
      R"("a\qb")",
      R"("\u00e")",
      R"("\uDE00")",
      R"("\uD83Dx")",
      R"("\uD83D\u0041")",
      "\"a\tb\"",
      "\"\xC3(\"",
      "\"\xED\xA0\x80\"",
      R"("unclosed)",
      R"("ends in a backslash\)",
  };
  for (const std::string& literal : literals) {
    const std::string text = literal + " ";
    core::json::Reader reader(text);
    const core::json::Result<std::string_view> read = reader.read_string();
    const char* const past = past_json_string(text, text.data());
    ASSERT_EQ(past != nullptr, read.ok()) << literal;
    if (past == nullptr) continue;
    EXPECT_EQ(static_cast<std::size_t>(past - text.data()), reader.offset()) << literal;
    std::string decoded(static_cast<std::size_t>(past - text.data()) - 2, '?');
    const std::optional<std::size_t> size = decode_short_escapes(text.data() + 1, past - 1, decoded.data());
    if (literal.find("\\u") != std::string::npos) {
      EXPECT_FALSE(size.has_value()) << literal;
      continue;
    }
    ASSERT_TRUE(size.has_value()) << literal;
    decoded.resize(*size);
    EXPECT_EQ(decoded, read.value()) << literal;
  }
}

}  // namespace
}  // namespace kelvane::tx
