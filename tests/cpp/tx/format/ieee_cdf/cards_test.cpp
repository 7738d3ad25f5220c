// IEEE CDF column readers: the integer and real rules, defaults and their findings.
#include "tx/format/ieee_cdf/cards.h"

#include <gtest/gtest.h>

#include "tx/format/ieee_cdf/probe.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::tx {
namespace {

// A card whose columns 1-10 hold `field` (padded), read as line 4.
struct CardFixture {
  // The collector must be initialised before the context that is handed it. Initialisation follows
  // declaration order, so the fields below keep line, collector, context in that order. Findings
  // reported through the context then show up in this fixture's collector.
  explicit CardFixture(std::string text) : line(std::move(text)), context{collector, std::string{"/input"}, 0} {}
  CdfCard card() const { return CdfCard{line, CdfRecord{4, 0, line.size()}}; }
  std::vector<std::string> findings() const { return core::diagnostic_lines(collector.findings); }

  std::string line;
  FindingCollector collector;
  CdfReadContext context;
};

// Entries are compared by address, so the loop exempts just the one malformed-input entry from the
// rule that a reader finding carries no category. An entry added to the list with a category fails
// here and prints its code.
TEST(CdfCards, RegisteredEntriesFollowTheRegistryRules) {
  EXPECT_TRUE(core::check_diagnostic_registry(ieee_cdf_diagnostic_areas()).empty());
  EXPECT_EQ(k_read_ieee_cdf_retained_source_only.severity, core::Severity::Remark);
  for (const core::DiagnosticInfo* entry : k_ieee_cdf_diagnostics) {
    if (entry != &k_parse_ieee_cdf_malformed) {
      EXPECT_FALSE(entry->category.has_value()) << entry->code;
    }
  }
}

TEST(CdfCards, IntegerRule) {
  struct Case {
    std::string field;
    std::optional<std::int64_t> value;
  };
  // A real spelling is accepted when its value is whole: `12.0` and `1.2E1` both give 12. A blank
  // field is no error and leaves no finding; it gives an empty optional, and the caller decides
  // what absence means. Fields shorter than columns 1-20 are read up to the end of the card.
  const Case read[] = {{"12", 12},        {"  +7 ", 7},   {"-3", -3},   {"12.0", 12},
                       {"1.2E1", 12},     {"", std::nullopt}, {"   ", std::nullopt}, {"-0", 0},
                       {"8999999999999999", 8999999999999999}};
  for (const Case& c : read) {
    CardFixture f(c.field);
    auto value = read_cdf_int(f.context, f.card(), 1, 20, "bus type");
    ASSERT_TRUE(value.ok()) << c.field;
    EXPECT_EQ(value.value(), c.value) << c.field;
    EXPECT_TRUE(f.collector.findings.empty());
  }
  // `9e15` is whole but still refused, while 8999999999999999 above is accepted, so the bound lies
  // just under 9e15. An inner blank as in `1 2` splits no field into two numbers; the whole field
  // fails.
  for (std::string field : {"-", "1.5", "9e15", "99999999999999999999", "x1", "inf", "1 2"}) {
    CardFixture f(field);
    auto value = read_cdf_int(f.context, f.card(), 1, 20, "bus type");
    ASSERT_FALSE(value.ok()) << field;
    // One message serves twice: behind the reader's prefix it is the returned error, and behind
    // the code it is the single finding. Both must change together.
    const std::string message = "line 4: bus type `" + field + "` in columns 1-20 is not an integer";
    EXPECT_EQ(display_case_error(value.error()), "IEEE CDF read error: " + message);
    EXPECT_EQ(f.findings(), std::vector<std::string>{"PARSE.IEEE_CDF.MALFORMED: " + message});
    ASSERT_EQ(f.collector.findings.front().spans.size(), 1u);
    EXPECT_EQ(f.collector.findings.front().spans.front().byte_end(), field.size());
  }
}

TEST(CdfCards, RealRule) {
  // Every expected number is exactly representable as a double, so plain equality is enough here.
  // A missing digit before or after the point and a leading plus are all accepted.
  const std::pair<std::string, double> read[] = {{"1.5", 1.5}, {" .5", 0.5}, {"-2.", -2.0}, {"1e3", 1000.0}, {"+4", 4.0}};
  for (const auto& [field, number] : read) {
    CardFixture f(field);
    auto value = read_cdf_real(f.context, f.card(), 1, 10, "load MW");
    ASSERT_TRUE(value.ok()) << field;
    EXPECT_EQ(value.value(), number);
  }
  // `1e400` has valid syntax but overflows a double, so it must fail rather than become infinity.
  // The spelled-out `inf` and `NaN` fail in the same way, which keeps non-finite values out of the
  // network.
  for (std::string field : {"abc", "inf", "NaN", "1e400", "1,5"}) {
    CardFixture f(field);
    auto value = read_cdf_real(f.context, f.card(), 1, 10, "load MW");
    ASSERT_FALSE(value.ok()) << field;
    EXPECT_EQ(display_case_error(value.error()),
              "IEEE CDF read error: line 4: load MW `" + field + "` in columns 1-10 is not a number");
  }
}

TEST(CdfCards, IdentifiersDefaultsAndPositiveIntegers) {
  {
    // A blank identifier is an error, unlike a blank integer, because a record without its number
    // cannot be placed.
    CardFixture f("    ");
    auto id = read_cdf_id(f.context, f.card(), 1, 4, "bus number");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(display_case_error(id.error()), "IEEE CDF read error: line 4: record has no bus number in columns 1-4");
  }
  {
    // The field parses as an integer first and is refused afterwards for its sign, so the message
    // shows the parsed number and not the quoted field with its columns.
    CardFixture f("  -5");
    auto id = read_cdf_id(f.context, f.card(), 1, 4, "bus number");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(display_case_error(id.error()), "IEEE CDF read error: line 4: bus number -5 is negative");
  }
  {
    CardFixture f("  17");
    auto id = read_cdf_id(f.context, f.card(), 1, 4, "bus number");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), 17u);
  }
  {
    // Both column ranges lie past the end of an empty card. Each reader still succeeds with its
    // fallback, 1 for the area and 0.0 for the voltage, and reports one finding, in call order.
    // The caller's default appears in the text as `read as 1`.
    CardFixture f("");
    auto area = read_cdf_int_or(f.context, f.card(), 19, 20, "area number", 1);
    ASSERT_TRUE(area.ok());
    EXPECT_EQ(area.value(), 1);
    auto vm = read_cdf_real_or_zero(f.context, f.card(), 28, 33, "final voltage");
    ASSERT_TRUE(vm.ok());
    EXPECT_EQ(vm.value(), 0.0);
    EXPECT_EQ(f.findings(),
              (std::vector<std::string>{
                  "READ.IEEE_CDF.RECORD_TRUNCATED: line 4: record has no area number in columns 19-20; read as 1",
                  "READ.IEEE_CDF.RECORD_TRUNCATED: line 4: record has no final voltage in columns 28-33; read as zero"}));
  }
  // Zero, a negative number and a blank all mean that no such bus is stated: the call succeeds
  // with an empty optional instead of failing as an identifier would.
  const std::pair<std::string, std::optional<std::int64_t>> positive[] = {
      {"4", 4}, {"0", std::nullopt}, {"-3", std::nullopt}, {"", std::nullopt}};
  for (const auto& [field, value] : positive) {
    CardFixture f(field);
    auto read = read_cdf_positive_int(f.context, f.card(), 1, 4, "remote controlled bus");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), value) << field;
  }
}

TEST(CdfCards, BranchLimitsMayStandOneColumnLeft) {
  // Columns 113-119 and 120-126.
  CardFixture regular(std::string(112, ' ') + "  -10.5   10.5");
  // After 112 blanks, `  -10.5` fills columns 113-119 and `   10.5` fills 120-126, seven
  // characters each, so the regular split applies.
  auto limits = read_cdf_branch_limits(regular.context, regular.card());
  ASSERT_TRUE(limits.ok());
  EXPECT_EQ(limits.value().minimum, -10.5);
  EXPECT_EQ(limits.value().maximum, 10.5);
  // Minimum in 113-118 and maximum in 119-125: columns 113-119 are no number.
  CardFixture shifted(std::string(112, ' ') + " -10.5+10.5");
  // Here columns 113-119 hold ` -10.5+`, which does not parse, so the reader moves to the split
  // one column to the left: ` -10.5` in 113-118 and `+10.5` from 119 on.
  limits = read_cdf_branch_limits(shifted.context, shifted.card());
  ASSERT_TRUE(limits.ok());
  EXPECT_EQ(limits.value().minimum, -10.5);
  EXPECT_EQ(limits.value().maximum, 10.5);
  // A card that ends at column 40 has neither limit; both become zero and the call still succeeds.
  CardFixture blank(std::string(40, ' '));
  limits = read_cdf_branch_limits(blank.context, blank.card());
  ASSERT_TRUE(limits.ok());
  EXPECT_EQ(limits.value().minimum, 0.0);
  EXPECT_EQ(limits.value().maximum, 0.0);
}

// Fields cut from a card by its character starts, found once, are the fields the column rule cuts
// from the line itself, for ASCII lines, multi-byte characters and lines cut inside a character.
TEST(CdfCards, CardColumnsMatchTheLineRule) {
  // The literals are split after a hex escape because the escape would otherwise swallow the
  // digits that follow it.
  const std::string lines[] = {
      "",
      "   12  ab   3.5  ",
      "\xC3\xA9" "1234 \xE2\x82\xAC" "56 \xF0\x9F\x98\x80" "x7",
      "ab\xE2\x82",         // a three-byte character cut off by the end
      "\x80\x80" "12 34",  // stray continuation bytes count one column each
      "\xC3\xA9\xC3\xA9\xC3\xA9",
  };
  // The ranges include column 0, a reversed pair (3, 2) and ranges past the end, so both ways of
  // cutting must also agree on input that names no real columns.
  const std::pair<std::size_t, std::size_t> ranges[] = {{0, 0}, {1, 1}, {1, 3}, {2, 4}, {3, 2},  {4, 9},
                                                        {5, 5}, {6, 8}, {7, 7}, {8, 20}, {12, 30}, {40, 50}};
  for (const std::string& line : lines) {
    const CdfCard card = make_cdf_card(line, CdfRecord{1, 0, line.size()});
    // The cast matters where `char` is signed: a byte such as 0xC3 would be negative and pass as
    // below 0x80. An empty line counts as ASCII.
    EXPECT_EQ(card.ascii, std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << line;
    for (const auto& [first, last] : ranges) {
      EXPECT_EQ(cdf_field(card, first, last), cdf_field(std::string_view{line}, first, last))
          << line << " columns " << first << "-" << last;
    }
  }
  // A card made without its columns cuts its fields from the line.
  const std::string accented = "\xC3\xA9" "1234";
  // The accented letter takes two bytes but one column, so columns 2-3 are `12`; counting bytes
  // would start inside the letter.
  EXPECT_EQ(cdf_field(CdfCard{accented, CdfRecord{1, 0, accented.size()}}, 2, 3), std::optional<std::string_view>{"12"});
}

}  // namespace
}  // namespace kelvane::tx
