// The one-pass read of a DataFrame's split payload against the general parse of the same text.
#include "tx/format/pandapower/split_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/json/tree_assembler.h"
#include "tx/format/pandapower/frame.h"

namespace kelvane::tx {
namespace {

struct PayloadCase {
  std::string text;
  bool one_pass;  // whether the one-pass read takes it (else it is left to the general parse)
};

std::string one_row(std::string_view cells) {
  return std::string{R"({"columns":["a","b"],"index":[0],"data":[[)"} + std::string{cells} + "]]}";
}

class SplitPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

// Whatever the one-pass read takes, it reads as the general parse does: same kinds, same bits,
// same texts, the root's members by name.
TEST_P(SplitPayloadTest, ReadsAsTheGeneralParse) {
  const PayloadCase& c = GetParam();
  const std::optional<core::json::ValueTree> fast = read_split_payload(c.text);
  EXPECT_EQ(fast.has_value(), c.one_pass) << c.text;
  if (!fast) return;
  auto general = parse_pandapower_tree(c.text);
  ASSERT_TRUE(general.ok()) << c.text;
  EXPECT_TRUE(fast->root() == general.value().root()) << c.text;
  EXPECT_TRUE(fast->root().is_sorted_object());
  EXPECT_EQ(fast->root().member_name(0), "columns");
  EXPECT_EQ(fast->root().member_name(2), "index");
}

// A text cut inside a number is no payload, whatever follows the cut in memory: the read stays
// within the text it is given.
TEST(SplitPayloadBounds, ATextCutInANumberIsLeftToTheGeneralParse) {
  const std::string whole = R"({"columns":["a"],"index":[0],"data":[[12.5e1]]})";
  for (const std::size_t cut : {whole.find("12"), whole.find("12") + 1, whole.find(".5") + 1, whole.find("e1") + 1}) {
    const std::string_view text(whole.data(), cut + 1);
    EXPECT_FALSE(read_split_payload(text).has_value()) << text;
    EXPECT_FALSE(parse_pandapower_tree(text).ok()) << text;
  }
  EXPECT_TRUE(read_split_payload(whole).has_value());
}

// Payloads are laid out in the storage a larger one left (kept from one table to the next): what
// the larger one held leaves no trace in the smaller ones read after it.
TEST(SplitPayloadStorage, KeptStorageReadsAsFresh) {
  std::string large = R"({"columns":["name","x","flag"],"index":[)";
  std::string rows;
  for (int i = 0; i < 500; ++i) {
    large += (i == 0 ? "" : ",") + std::to_string(i);
    rows += std::string(i == 0 ? "" : ",") + "[\"element " + std::to_string(i) + "\"," + std::to_string(i) + ".25,true]";
  }
  large += R"(],"data":[)" + rows + "]}";
  std::optional<core::json::ValueTree> first = read_split_payload(large);
  ASSERT_TRUE(first.has_value());
  const std::size_t room = core::json::TreeAssembler::storage_bytes(*first);
  keep_payload_storage(std::move(*first));
  const std::string smaller[] = {
      R"({"columns":["a","b"],"index":[0,1],"data":[["x",null],[NaN,"y\"z"]]})",
      R"({"columns":["a"],"index":[],"data":[]})",
      R"({"columns":["b","a"],"index":["r"],"data":[[-0.0,18446744073709551615]]})",
  };
  for (const std::string& text : smaller) {
    std::optional<core::json::ValueTree> fast = read_split_payload(text);
    ASSERT_TRUE(fast.has_value()) << text;
    auto general = parse_pandapower_tree(text);
    ASSERT_TRUE(general.ok()) << text;
    EXPECT_TRUE(fast->root() == general.value().root()) << text;
    // The room of the large payload was taken, and goes back for the next.
    EXPECT_GE(core::json::TreeAssembler::storage_bytes(*fast), room) << text;
    keep_payload_storage(std::move(*fast));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SplitPayloadTest,
    ::testing::Values(
        // Shapes.
        PayloadCase{R"({"columns":[],"index":[],"data":[]})", true},
        PayloadCase{R"({"columns":["a"],"index":[0,1],"data":[[1],[2]]})", true},
        PayloadCase{R"({"columns":["a","a"],"index":["x"],"data":[[1,2]]})", true},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[]]})", true},  // a short row, refused later
        PayloadCase{R"({"columns":["a"],"index":[0,1],"data":[[1]]})", true},
        PayloadCase{R"({"columns": ["a"],"index":[0],"data":[[1]]})", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[1]]} )", false},
        PayloadCase{R"({"index":[0],"columns":["a"],"data":[[1]]})", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[1]],"x":1})", false},
        PayloadCase{R"({"columns":[1],"index":[0],"data":[[1]]})", false},
        PayloadCase{R"({"columns":["a"],"index":[[0]],"data":[[1]]})", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[[1]]]})", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[{}]]})", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[{}]})", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[1]])", false},
        PayloadCase{R"({"columns":["a"],"index":[0],"data":[[1],]})", false},
        // Literals and Python's words.
        PayloadCase{one_row("null,true"), true},
        PayloadCase{one_row("false,NaN"), true},
        PayloadCase{one_row("Infinity,-Infinity"), true},
        PayloadCase{one_row("nul,1"), false},
        PayloadCase{one_row("-NaN,1"), false},
        PayloadCase{one_row("Infinit,1"), false},
        // Integers of each kind and their bounds.
        PayloadCase{one_row("0,-0"), true},
        PayloadCase{one_row("9999999999999999999,-9999999999999999999"), true},
        PayloadCase{one_row("18446744073709551615,18446744073709551616"), true},
        PayloadCase{one_row("-9223372036854775808,-9223372036854775809"), true},
        PayloadCase{one_row("123456789012345678901234567890,-1"), true},
        PayloadCase{one_row("01,1"), false},
        // Decimals: exact in one step, rounded by the full conversion, out of range.
        PayloadCase{one_row("0.1,-2.5e-07"), true},
        PayloadCase{one_row("1.0,0.50"), true},
        PayloadCase{one_row("1E+3,1e22"), true},
        PayloadCase{one_row("3e23,3e-23"), true},
        PayloadCase{one_row("9007199254740993.5,0.12345678901234567890123"), true},
        PayloadCase{one_row("1.234567890123456789,1.2345678901234567891"), true},
        PayloadCase{one_row("0.0000001234567890123456789,0.00000012345678901234567891"), true},
        PayloadCase{one_row("1234567890123456789.5,724.952270083612575"), true},
        PayloadCase{one_row("4.9e-324,1.7976931348623157e308"), true},
        PayloadCase{one_row("1e-400,0.0e99999999"), true},
        PayloadCase{one_row("1e400,1"), false},
        PayloadCase{one_row("1.,1"), false},
        PayloadCase{one_row("1e,1"), false},
        PayloadCase{one_row("-,1"), false},
        // Strings: plain, escaped, non-ASCII; what the general parse settles itself.
        PayloadCase{one_row(R"("","x")"), true},
        PayloadCase{one_row(R"("a\"b\\c\/d","\b\f\n\r\t")"), true},
        PayloadCase{one_row(R"("{\"coordinates\": [7.1, 50.2], \"type\": \"Point\"}","")"), true},
        PayloadCase{one_row(R"("S\u00fcd","")"), false},
        PayloadCase{one_row("\"S\xC3\xBC" "d \xE2\x98\x83\",\"\xF0\x9F\x98\x80\""), true},
        PayloadCase{one_row("\"\xC3\",1"), false},
        PayloadCase{one_row("\"a\tb\",1"), false},
        PayloadCase{one_row(R"("a\q",1)"), false},
        PayloadCase{one_row(R"("abc,1)"), false}));

// Many columns and labels over few rows take room by the text, not by their product.
TEST(SplitPayloadShape, WideFrameWithoutRows) {
  std::string text = R"({"columns":[)";
  for (int i = 0; i < 100000; ++i) text += i == 0 ? "\"c\"" : ",\"c\"";
  text += R"(],"index":[)";
  for (int i = 0; i < 100000; ++i) text += i == 0 ? "0" : ",0";
  text += R"(],"data":[]})";
  const std::optional<core::json::ValueTree> tree = read_split_payload(text);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->root().find("columns")->size(), 100000u);
  EXPECT_EQ(tree->root().find("index")->size(), 100000u);
  EXPECT_EQ(tree->root().find("data")->size(), 0u);
}

// The floats the one-pass read settles itself are the nearest doubles of their text.
TEST(SplitPayloadNumbers, NearestDoubles) {
  for (const char* text : {"0.1", "-2.5e-07", "110.0", "0.0023", "1e22", "7.000000000000001", "123456.789e-3",
                           "0.30000000000000004", "-0.0", "5e-324", "2.2250738585072014e-308"}) {
    const std::optional<core::json::ValueTree> tree = read_split_payload(one_row(std::string{text} + ",1"));
    ASSERT_TRUE(tree.has_value()) << text;
    const core::json::Value cell = tree->root().find("data")->element(0).element(0);
    ASSERT_TRUE(cell.is_number()) << text;
    const double value = cell.as_number().as_double();
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
    EXPECT_EQ(std::signbit(value), text[0] == '-') << text;
  }
}

}  // namespace
}  // namespace kelvane::tx
