// Attribute maps: lookups find exactly the names held, pooled copies too; decimals read as a full conversion.
#include "tx/format/xiidm/attributes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fast_float/fast_float.h>

#include "tx/collect/case_error.h"

namespace kelvane::tx {
namespace {

// The value fast_float reads from the whole text without the white space around it (one leading
// "+" allowed; out of range reads as zero or an infinity), or none.
std::optional<double> converted(std::string_view text) {
  // XML Schema's numbers collapse the white space around them.
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range) return std::nullopt;
  if (result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

void expect_same(std::string_view text) {
  const std::optional<double> read = parse_decimal(text);
  const std::optional<double> expected = converted(text);
  ASSERT_EQ(read.has_value(), expected.has_value()) << text;
  if (read) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*expected)) << text;
  }
}

TEST(XiidmAttributes, DecimalEdgeTextsReadAsTheirConversion) {
  for (const std::string_view text :
       {"0.0", "-0.0", "+0.0", "0", "-0", "400", "+400", "-7.25", "0.1", "0.2", "0.3", "1.1", "2.675", "0.000001",
        "1234567890123456.7", "9007199254740991.0", "9007199254740992.0", "9007199254740993.0", "900719925474099.3",
        "90071992547409.93", "4503599627370497.5", "0.1000000000000000055511151231257827",
        "0.30000000000000004", "3.141592653589793", "3.1415926535897932384626", "0.0000000000000000000001",
        "0.00000000000000000000001", "1.0000000000000002", "1.00000000000000011102230246251565404236316680908203125",
        "123456789012345678.5", "18446744073709551615", "18446744073709551616.0", "99999999999999999999.9",
        "00.5", "007", "-007.50", "1e5", "1E-5", "1.5e+3", "4.9e-324", "2.2250738585072014e-308", "1e-400",
        "1.7976931348623157e308", "8.5e-5", "1234.5678e-2", "1.25e-05", "-3.3e-06", "+2.5E+04", "1e22", "1e23",
        "1e-22", "1e-23", "9007199254740991e22", "9007199254740992e-22", "9007199254740993e-22", "0.1e-21",
        "123456789.123e-30", "0e999", "-0e5", "-0.0e-9999", "1e0005", "1e00005", "1e+0022", "1e", "1e+", "1e-",
        "1e+-5", "1e5.0", "1.5e5e5", "e5", "1.e5", "1E5", "5e-324", "5e-22", "17976931348623157e292", "5.", ".5", "-.5", "+.5", "1.2.3", "+", "-", "+-1", "-+1",
        "++1", "1_0", "0x10", " 1.0", "1.0 ", "1,5", "inf", "nan", "Infinity", "1.x", "1.2x", "1.23x", "1.2x4",
        "1.23x5", "12.3-4", "0.05", "-26.747417", "400.00", "400.000", "99999999999999.9", "-9.99999999999999"}) {
    expect_same(text);
  }
}

// Generated decimals of up to 19 digits in all, with and without a fraction, signs and zero runs.
TEST(XiidmAttributes, GeneratedDecimalsReadAsTheirConversion) {
  std::mt19937_64 random(78);
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    const int sign = static_cast<int>(random() % 4);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    const int whole = static_cast<int>(random() % 18);
    for (int k = 0; k < whole; ++k) text += static_cast<char>('0' + random() % 10);
    if (whole == 0 || random() % 5 != 0) {
      if (whole == 0) text += '0';
      text += '.';
      const int fraction = 1 + static_cast<int>(random() % 24);
      for (int k = 0; k < fraction; ++k) text += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
    }
    expect_same(text);
  }
}

// Generated decimals with an exponent: significands of up to 19 digits, stated exponents written
// with and without a sign and leading zeros, powers of ten inside and beyond 10^-22 to 10^22.
TEST(XiidmAttributes, GeneratedExponentDecimalsReadAsTheirConversion) {
  std::mt19937_64 random(1978);
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    if (random() % 3 == 0) text += '-';
    const int whole = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < whole; ++k) text += static_cast<char>('0' + random() % 10);
    if (random() % 2 == 0) {
      text += '.';
      const int fraction = 1 + static_cast<int>(random() % 8);
      for (int k = 0; k < fraction; ++k) text += static_cast<char>('0' + random() % 10);
    }
    text += random() % 2 == 0 ? 'e' : 'E';
    const int sign = static_cast<int>(random() % 3);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    if (random() % 8 == 0) text += '0';
    text += std::to_string(random() % 40);
    expect_same(text);
  }
}

// Names of every length up to 24 beside names that differ from them in one byte, at every place:
// each lookup, in any order, finds exactly what a plain map of the same pairs holds.
TEST(XiidmAttributes, LookupsFindExactlyTheNamesHeld) {
  std::mt19937_64 random(78);
  for (std::size_t size = 1; size <= 24; ++size) {
    std::string name;
    for (std::size_t k = 0; k < size; ++k) name += static_cast<char>('a' + random() % 26);
    std::vector<std::string> asked{name};
    for (std::size_t place = 0; place < size; ++place) {
      std::string near = name;
      near[place] = near[place] == 'z' ? 'y' : static_cast<char>(near[place] + 1);
      asked.push_back(near);
    }
    asked.push_back(name + "1");
    if (size > 1) asked.push_back(name.substr(0, size - 1));
    // Every other name is held; the rest are asked for and absent.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < asked.size(); i += 2) {
      pairs.emplace_back(asked[i], "value " + std::to_string(i));
      expected[asked[i]] = "value " + std::to_string(i);
    }
    const AttributeMap map(pairs);
    for (int round = 0; round < 3; ++round) {
      if (round == 1) std::reverse(asked.begin(), asked.end());
      if (round == 2) std::shuffle(asked.begin(), asked.end(), random);
      for (const std::string& key : asked) {
        const std::optional<std::string_view> found = map.find(key);
        const auto held = expected.find(key);
        ASSERT_EQ(found.has_value(), held != expected.end()) << key;
        if (found) {
          EXPECT_EQ(*found, held->second) << key;
        }
      }
    }
  }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The map holds exactly `pairs`, in their order, whether read by place or visited entry by entry.
void expect_holds(const AttributeMap& map, const Pairs& pairs) {
  ASSERT_EQ(map.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(map.name(i), pairs[i].first) << i;
    EXPECT_EQ(map.value(i), pairs[i].second) << i;
    EXPECT_EQ(map.find(pairs[i].first), std::optional<std::string_view>(pairs[i].second)) << pairs[i].first;
  }
  Pairs visited;
  map.for_each_entry([&](std::string_view name, std::string_view value) { visited.emplace_back(name, value); });
  EXPECT_EQ(visited, pairs);
  EXPECT_FALSE(map.contains("absent"));
}

// Pooled copies: each reads as its source read when copied, whatever the source holds after (the
// walk reuses one map for every element), across pool blocks and past a block's size; a change to
// one, or to a copy of one, leaves the others as they were.
TEST(XiidmAttributes, PooledCopiesReadAsTheirSourceAndChangeApart) {
  const std::string document = "id=\"L1\" p0=\"12.5\" bus=\"B7\" name=\"load one\"";
  const std::string_view held(document);
  AttributeMap source;
  source.hold(held);
  AttributePool pool;
  std::vector<AttributeMap> copies;
  std::vector<Pairs> expected;
  for (int round = 0; round < 3000; ++round) {
    source.clear();
    Pairs pairs;
    // Texts from the held document, and texts of the map's own (as converted numbers are).
    const std::string owned = "0.0000" + std::to_string(round);
    source.append(held.substr(0, 2), held.substr(4, 2));
    pairs.emplace_back("id", "L1");
    source.append("b1", owned);
    pairs.emplace_back("b1", owned);
    if (round % 3 == 0) {
      source.append(held.substr(18, 3), held.substr(23, 2));
      pairs.emplace_back("bus", "B7");
    }
    if (round % 1000 == 7) {
      // A map larger than a quarter block takes a block of its own.
      const std::string large(20000, static_cast<char>('a' + round % 26));
      source.append("large", large);
      pairs.emplace_back("large", large);
    }
    copies.push_back(AttributeMap::pooled_copy(source, pool));
    expected.push_back(pairs);
  }
  source.clear();
  source.append("id", "other");
  for (std::size_t k = 0; k < copies.size(); ++k) expect_holds(copies[k], expected[k]);

  AttributeMap& pooled = copies[3];
  const AttributeMap own_copy = pooled;
  AttributeMap again = AttributeMap::pooled_copy(pooled, pool);
  pooled.set("b1", "7");
  pooled.set("q0", pooled.value(0));
  pooled.erase("id");
  expect_holds(pooled, {{"b1", "7"}, {"bus", "B7"}, {"q0", "L1"}});
  expect_holds(own_copy, expected[3]);
  expect_holds(again, expected[3]);
  const AttributeMap moved = std::move(again);
  expect_holds(moved, expected[3]);
  // A map moved from holds nothing, as an unpooled one does, and takes new entries of its own.
  EXPECT_TRUE(again.empty());  // NOLINT(bugprone-use-after-move)
  again.append("id", "fresh");
  expect_holds(again, {{"id", "fresh"}});
  AttributeMap assigned;
  assigned = std::move(copies[5]);
  expect_holds(assigned, expected[5]);
  EXPECT_TRUE(copies[5].empty());  // NOLINT(bugprone-use-after-move)
  expect_holds(copies[4], expected[4]);
  EXPECT_TRUE(AttributeMap::pooled_copy(AttributeMap(), pool).empty());
}

// A scanner's records, some of whose texts it decoded outside the document.
struct Record {
  std::string_view name, value;
};

// Records appended in one step read as the pairs they give, in order: texts inside the held document
// (up to its last byte, and an empty one at its very end) are places in it, others are copied; the
// map's room is reused from one element to the next and grows past its first size; a pooled copy and a
// changed map read as their source would.
TEST(XiidmAttributes, AppendedRecordsReadAsTheirPairsWhereverTheirTextsLie) {
  const std::string document = "id=\"L1\" bus=\"B7\" p0=\"1.5\"";
  const std::string_view held(document);
  const std::string decoded_value = "a & b";
  const std::string decoded_name = "q0";
  const std::string copied_name = document.substr(0, 2) + "x";  // bytes of the document, copied
  std::vector<Record> records = {{held.substr(0, 2), held.substr(4, 2)},
                                 {held.substr(8, 3), decoded_value},
                                 {decoded_name, held.substr(13, 2)},
                                 {held.substr(17, 2), held.substr(21, 3)},
                                 {"end", held.substr(held.size())},
                                 {copied_name, held.substr(held.size() - 1)}};
  Pairs pairs;
  for (const Record& record : records) pairs.emplace_back(record.name, record.value);
  for (const bool holding : {true, false}) {
    AttributeMap map;
    if (holding) map.hold(held);
    AttributePool pool;
    for (int element = 0; element < 3; ++element) {
      map.clear();
      map.append_records(records.data(), records.size());
      expect_holds(map, pairs);
      for (const Record& record : records) {
        const bool inside = record.value.data() >= held.data() && record.value.data() <= held.data() + held.size();
        EXPECT_EQ(map.holds_in_held_text(*map.find(record.name)), holding && inside) << record.name;
      }
      expect_holds(AttributeMap::pooled_copy(map, pool), pairs);
    }
    // Many records, appended to some already held, take room past the first size.
    std::vector<std::string> names;
    for (int k = 0; k < 40; ++k) names.push_back("n" + std::to_string(k));
    std::vector<Record> many;
    Pairs grown = pairs;
    for (const std::string& name : names) {
      many.push_back({name, held.substr(4, 2)});
      grown.emplace_back(name, "L1");
    }
    map.append_records(many.data(), many.size());
    expect_holds(map, grown);
    AttributeMap changed = map;
    changed.erase("id");
    changed.set("n39", "last");
    grown.erase(grown.begin());
    grown.back().second = "last";
    expect_holds(changed, grown);
  }
}

// Names appended with the place of their bit kept from an earlier meeting read as the plain appends
// read: a name met again, or another whose bit a name held has, is refused and left to the caller's
// look, the map unchanged; the held form keeps places in the document, the other copies texts from
// elsewhere.
TEST(XiidmAttributes, AppendsThroughAKeptBitPlaceReadAsThePlainAppends) {
  // A name other than `of` whose bit is the one of `of`.
  const auto alike = [](std::string_view of) {
    for (int k = 0;; ++k) {
      const std::string name = "z" + std::to_string(k);
      if (AttributeMap::name_bit_place(name) == AttributeMap::name_bit_place(of)) return name;
    }
  };
  ASSERT_NE(AttributeMap::name_bit_place("id"), AttributeMap::name_bit_place("name"));
  ASSERT_NE(AttributeMap::name_bit_place("id"), AttributeMap::name_bit_place("minP"));
  ASSERT_NE(AttributeMap::name_bit_place("name"), AttributeMap::name_bit_place("minP"));
  const std::string like_min = alike("minP"), like_name = alike("name");
  const std::string document = R"("id" : "G1", "name" : "g", "minP" : -5.5, ")" + like_min + R"(" : "xx", ")" +
                               like_name + R"(" : "yy", "id" : "G2")";
  const std::string_view held(document);
  const auto piece = [&](std::string_view text) { return held.substr(held.find(text), text.size()); };
  struct Step {
    std::string_view name, value;
    bool added;
  };
  const std::vector<Step> steps = {{piece("id"), piece("G1"), true},       {piece("name"), piece("g"), true},
                                   {piece("minP"), piece("-5.5"), true},   {piece(like_min), piece("xx"), false},
                                   {piece(like_name), piece("yy"), false},  {held.substr(held.rfind("id"), 2), piece("G2"), false}};
  const std::string copied = "not in the document";
  Pairs expected;
  for (const Step& step : steps) {
    if (step.added) expected.emplace_back(step.name, step.value);
  }
  for (int element = 0; element < 2; ++element) {
    AttributeMap plain, kept_held, kept;
    plain.hold(held);
    kept_held.hold(held);
    kept.hold(held);
    for (const Step& step : steps) {
      const std::uint8_t place = AttributeMap::name_bit_place(step.name);
      EXPECT_EQ(plain.append_held_if_new(step.name, step.value), step.added) << step.name;
      EXPECT_EQ(kept_held.append_held_if_new(step.name, step.value, place), step.added) << step.name;
      EXPECT_EQ(kept.append_if_new(step.name, step.value, place), step.added) << step.name;
    }
    EXPECT_TRUE(kept.append_if_new("copied", copied, AttributeMap::name_bit_place("copied")));
    expect_holds(plain, expected);
    expect_holds(kept_held, expected);
    EXPECT_EQ(kept.find("copied"), std::optional<std::string_view>("not in the document"));
    EXPECT_FALSE(kept.holds_in_held_text(*kept.find("copied")));
    EXPECT_TRUE(kept.holds_in_held_text(*kept.find("minP")));
    kept.erase("copied");
    expect_holds(kept, expected);
  }
}

// Node lists: pieces split at every comma, each trimmed of Unicode white space (not only the XML
// blanks) before it is read as an integer of one optional sign; the first piece that is no 32-bit
// number is quoted trimmed.
TEST(XiidmAttributes, NodeListsTrimEachPieceOfUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::vector<std::int32_t> nodes;
    std::string_view refused;  // the message when the list is refused
  };
  const Case cases[] = {
      {"1,2,3", {1, 2, 3}, ""},
      {" 1 ,\t2\r\n, 3", {1, 2, 3}, ""},
      {"1,\v2\f", {1, 2}, ""},
      {"1,\xC2\xA0" "2\xE2\x80\x83", {1, 2}, ""},  // no-break space, em space
      {"\xE3\x80\x80-7,2147483647", {-7, 2147483647}, ""},  // ideographic space
      {"-2147483648", {-2147483648}, ""},
      {"+5,-5,+0,-0,007", {5, -5, 0, 0, 7}, ""},
      {"123456789,1234567890,0000000001", {123456789, 1234567890, 1}, ""},
      {"999999999,12 ,3", {999999999, 12, 3}, ""},
      {"4294967296", {}, "invalid node `4294967296` in `nodes`"},
      {"7,99999999999", {}, "invalid node `99999999999` in `nodes`"},
      {"12x,3", {}, "invalid node `12x` in `nodes`"},
      {"1,+-5", {}, "invalid node `+-5` in `nodes`"},
      {"++5", {}, "invalid node `++5` in `nodes`"},
      {"-+5", {}, "invalid node `-+5` in `nodes`"},
      {"+", {}, "invalid node `+` in `nodes`"},
      {"-", {}, "invalid node `-` in `nodes`"},
      {"1,,2", {}, "invalid node `` in `nodes`"},
      {"1,", {}, "invalid node `` in `nodes`"},
      {"", {}, "invalid node `` in `nodes`"},
      {"1,\xC2\xA0x\xC2\xA0", {}, "invalid node `x` in `nodes`"},
      {"2147483648", {}, "invalid node `2147483648` in `nodes`"},
      {"1,\xC2\xA8" "2", {}, "invalid node `\xC2\xA8" "2` in `nodes`"},  // U+00A8 is no white space
  };
  for (const Case& c : cases) {
    const CaseResult<std::vector<std::int32_t>> read = parse_node_list(c.text);
    if (c.refused.empty()) {
      ASSERT_TRUE(read.ok()) << c.text;
      EXPECT_EQ(read.value(), c.nodes) << c.text;
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      const std::string message = display_case_error(read.error());
      EXPECT_NE(message.find(c.refused), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace kelvane::tx
