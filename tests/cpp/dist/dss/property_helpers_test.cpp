// Tests of the property helpers of the typed OpenDSS passes.
#include "dist/dss/property_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "support/threads_at_once.h"

namespace kelvane::dist {
namespace {

// The object of a one-object script. Its properties are views of the script's texts, so the
// script's text store is kept for the rest of the run.
RawObject object_of(std::string_view line) {
  static std::vector<std::shared_ptr<RawTextStore>> kept_texts;
  RawScript script = parse_dss_case(line, "/input", std::nullopt);
  EXPECT_EQ(script.objects.size(), 1u) << line;
  kept_texts.push_back(script.texts);
  return script.objects.at(0);
}

std::vector<std::int64_t> visited_nodes(const BusNodeSet& nodes) {
  std::vector<std::int64_t> out;
  nodes.for_each([&out](std::int64_t node) { out.push_back(node); });
  return out;
}

std::vector<std::string> property_helpers_messages(const DssReadContext& context) {
  std::vector<std::string> out;
  for (const auto& finding : context.findings) out.push_back(std::string{finding.code()} + ": " + finding.message);
  return out;
}

core::json::ValueTree json(std::string_view text) {
  auto tree = core::json::parse_value_tree(text);
  EXPECT_TRUE(tree.ok()) << text;
  return std::move(tree).value();
}

TEST(PropertyHelpersTest, Counts) {
  struct Case {
    std::string_view line;
    std::optional<std::uint64_t> expected;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases{
      {"New Load.L phases=2.5", 3u, {}},
      {"New Load.L phases=-2", 0u, {}},
      {"New Load.L phases=64", 64u, {}},
      {"New Load.L phases=65", 64u,
       {"READ.DSS.VALUE_CLAMPED: count property 65 exceeds the supported maximum of 64; clamped"}},
      {"New Load.L phases=1e300", 64u,
       {"READ.DSS.VALUE_CLAMPED: count property 9223372036854775807 exceeds the supported maximum of 64; clamped"}},
      {"New Load.L phases=(2 3 *)", 6u, {}},
      {"New Load.L phases=three", std::nullopt,
       {"READ.DSS.VALUE_DEFAULTED: load L: `phases` value `three` does not evaluate; 3 kept"}},
      {"New Load.L phases=(0 0 /)", std::nullopt,
       {"READ.DSS.VALUE_DEFAULTED: load L: `phases` value `0 0 /` does not evaluate to a finite number; 3 kept"}},
      {"New Load.L kw=1", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    DssReadContext context;
    const RawObject object = object_of(c.line);
    PropertyView view{object};
    EXPECT_EQ(read_count_property(context, view, view.get("phases"), 3), c.expected) << c.line;
    EXPECT_EQ(property_helpers_messages(context), c.messages) << c.line;
  }
}

TEST(PropertyHelpersTest, ViewConsultsAndKeepsTheRestAsExtras) {
  const RawObject object = object_of("New Line.L1 bus1=a kv=1 kv=2 like=L1 units=ft spacing=s1");
  PropertyView view{object};
  ASSERT_NE(view.peek("kv"), nullptr);
  EXPECT_EQ(view.peek("kv")->value, "2");
  EXPECT_EQ(view.get("bus1")->value, "a");
  EXPECT_EQ(view.get("length"), nullptr);
  EXPECT_EQ(view.consulted(), (std::vector<std::string>{"bus1", "length"}));
  const DssExtras extras = view.extras();
  std::vector<std::string> names;
  for (const auto& [name, value] : extras) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"kv", "spacing", "units"}));
  EXPECT_EQ(extras.at("kv"), json("\"2\""));
}

TEST(PropertyHelpersTest, NumbersWithDefaultsAndUnits) {
  DssVariables variables{{"@kv", "{4.16}"}};
  DssReadContext context;
  context.variables = &variables;
  const RawObject object = object_of("New Load.L1 kv=(@kv 1 *) kw=lots");
  PropertyView view{object};
  EXPECT_DOUBLE_EQ(numeric_property_or_default(context, view, "kv", "load", "L1", 12.47), 4.16);
  EXPECT_DOUBLE_EQ(numeric_property_or_default(context, view, "kw", "load", "L1", 10.0), 10.0);
  EXPECT_DOUBLE_EQ(numeric_property_or_default(context, view, "pf", "load", "L1", 0.88), 0.88);
  EXPECT_DOUBLE_EQ(numeric_property_or_default(context, view, "pf", "load", "L1", 0.88), 0.88);
  EXPECT_EQ(context.defaulted, (DefaultsRegister{{"load.L1", {"kw", "pf"}}}));
  // The value that does not evaluate is reported once, and its text kept for the extras.
  EXPECT_EQ(property_helpers_messages(context), (std::vector<std::string>{
                                   "READ.DSS.VALUE_DEFAULTED: load L1: `kw` value `lots` does not evaluate; 10 kept"}));
  DssExtras extras{{"kw", json("10")}};
  view.keep_unusable_texts(extras);
  EXPECT_EQ(extras.at("kw"), json("\"lots\""));

  struct UnitCase {
    std::optional<std::string_view> text;
    std::optional<double> expected;
    bool reported;
  };
  const std::vector<UnitCase> units{{"Kft", 304.8, false},   {"kf", 304.8, false},  {"M", 1.0, false},
                                    {"none", std::nullopt, false}, {"no", std::nullopt, false},
                                    {"x", std::nullopt, true}, {"", std::nullopt, true}, {"n", std::nullopt, true},
                                    {std::nullopt, std::nullopt, false}};
  for (const auto& u : units) {
    DssReadContext unit_context;
    EXPECT_EQ(read_length_units(unit_context, u.text, "line", "L1"), u.expected);
    EXPECT_EQ(unit_context.findings.size(), u.reported ? 1u : 0u);
  }
  DssReadContext reported;
  (void)read_length_units(reported, "x", "line", "L1");
  EXPECT_EQ(property_helpers_messages(reported),
            (std::vector<std::string>{"READ.DSS.VALUE_UNSUPPORTED: line L1: unknown units `x`; treated as none"}));
}

// A list that does not evaluate names the number kept in its plain text, as that number is
// written; a list that evaluates gives its entries and reports nothing.
TEST(PropertyHelpersTest, NumberListsNameTheNumberKept) {
  struct Case {
    std::string_view line;
    std::string_view written;  // the value as the message quotes it
    double kept;
    std::string_view kept_text;
    std::optional<std::vector<double>> expected;
  };
  const std::vector<Case> cases{
      {"New Capacitor.C kvar=(1 0 /)", "1 0 /", 1200.0, "1200", std::nullopt},
      {"New Capacitor.C kvar=[1 x]", "1 x", 2.5, "2.5", std::nullopt},
      {"New Capacitor.C kvar=[1 x]", "1 x", -0.75, "-0.75", std::nullopt},
      {"New Capacitor.C kvar=[1 x]", "1 x", 0.1, "0.1", std::nullopt},
      {"New Capacitor.C kvar=[300 450]", "300 450", 1200.0, "1200", std::vector<double>{300.0, 450.0}},
  };
  for (const auto& c : cases) {
    const RawObject object = object_of(c.line);
    std::vector<std::string> expected_messages;
    if (!c.expected) {
      expected_messages.push_back("READ.DSS.VALUE_DEFAULTED: capacitor C: `kvar` value `" + std::string{c.written} +
                                  "` does not evaluate; " + std::string{c.kept_text} + " kept");
    }
    DssReadContext context;
    PropertyView view{object};
    EXPECT_EQ(read_number_list(context, view, view.get("kvar"), c.kept), c.expected) << c.line;
    EXPECT_EQ(property_helpers_messages(context), expected_messages) << c.line << " " << c.kept;
    // The kept value given as its text reads and reports alike.
    DssReadContext as_text;
    PropertyView text_view{object};
    EXPECT_EQ(read_number_list(as_text, text_view, text_view.get("kvar"), c.kept_text), c.expected) << c.line;
    EXPECT_EQ(property_helpers_messages(as_text), expected_messages) << c.line;
  }
  // An absent property gives nothing and reports nothing.
  DssReadContext absent;
  const RawObject object = object_of("New Capacitor.C");
  PropertyView view{object};
  EXPECT_EQ(read_number_list(absent, view, nullptr, 1200.0), std::nullopt);
  EXPECT_TRUE(absent.findings.empty());
}

TEST(PropertyHelpersTest, ImpedanceMatrices) {
  const RawObject object =
      object_of("New Linecode.C1 rmatrix=(1 | 0.5 2 | 0.25 0.5 3) xmatrix=(1 2 | 3) x1=0.3 c0=2");
  DssReadContext context;
  PropertyView view{object};
  const ImpedanceMatrices m = read_impedance_matrices(context, view, 3, "linecode", "C1");
  EXPECT_EQ(m.r, (DssMatrix{{1, 0.5, 0.25}, {0.5, 2, 0.5}, {0.25, 0.5, 3}}));
  // X from sequence values: x1 given, x0 defaulted.
  const double x1 = 0.3;
  const double x0 = 0.4047;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(m.x[i][j], i == j ? (2 * x1 + x0) / 3 : (x0 - x1) / 3);
      EXPECT_DOUBLE_EQ(m.c[i][j], i == j ? (2 * 3.4 + 2) / 3 : (2 - 3.4) / 3);
    }
  }
  EXPECT_FALSE(m.none_given);
  EXPECT_EQ(m.unusable, (UnusableMatrices{{"xmatrix", "1 2 | 3"}}));
  EXPECT_EQ(property_helpers_messages(context), (std::vector<std::string>{
                                   "READ.DSS.RETAINED_SOURCE_ONLY: linecode C1: `xmatrix` does not parse as a 3x3 "
                                   "matrix; sequence values apply and the text is kept in extras"}));

  const RawObject bare = object_of("New Linecode.C2 b1=3");
  PropertyView bare_view{bare};
  DssReadContext bare_context;
  const ImpedanceMatrices single = read_impedance_matrices(bare_context, bare_view, 1, "linecode", "C2");
  EXPECT_FALSE(single.none_given);
  EXPECT_EQ(single.r, (DssMatrix{{0.058}}));
  const RawObject empty = object_of("New Linecode.C3");
  PropertyView empty_view{empty};
  EXPECT_TRUE(read_impedance_matrices(bare_context, empty_view, 2, "linecode", "C3").none_given);
}

// A lower triangle that stops short (fewer rows, or a row of fewer entries) is what OpenDSS takes:
// the entries given, zeros elsewhere. Rows longer than their place or than the order are not.
TEST(PropertyHelpersTest, SquareMatricesOfRows) {
  struct Case {
    DssMatrix rows;
    std::optional<DssMatrix> expected;
  };
  const std::vector<Case> cases{
      {{{1, 2}, {3, 4}}, DssMatrix{{1, 2}, {3, 4}}},
      {{{1}, {2, 3}}, DssMatrix{{1, 2}, {2, 3}}},
      {{{2}, {-1, 3}, {-0.5, -0.6, 2.5}}, DssMatrix{{2, -1, -0.5, 0}, {-1, 3, -0.6, 0}, {-0.5, -0.6, 2.5, 0}, {0, 0, 0, 0}}},
      {{{1}, {2}, {3}}, DssMatrix{{1, 2, 3, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 0}}},
      {{{1, 2}, {3}}, std::nullopt},
      {{{1, 2, 3, 4, 5}}, std::nullopt},
      {{{1}, {}, {2, 3, 4}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t n = c.expected ? c.expected->size() : 4;
    EXPECT_EQ(square_matrix_of_rows(c.rows, n), c.expected) << c.rows.size() << " rows";
  }
}

TEST(PropertyHelpersTest, ExtraValuesOfText) {
  const std::vector<std::pair<RawProperty, std::string_view>> cases{
      {{"kv", "12.47", false}, "\"12.47\""},  {{"kv", "3.6 2 *", true}, "7.2"},
      {{"kv", "-INF", false}, "\"-INF\""},    {{"kv", "1e400", false}, "\"1e400\""},
      {{"kv", "abc", false}, "\"abc\""},      {{"kv", "1 0 /", true}, "\"1 0 /\""},
      {{"kv", "", false}, "0.0"},
  };
  for (const auto& [property, expected] : cases) {
    EXPECT_EQ(extra_value_of_text(property, nullptr), json(expected)) << property.value;
  }
  const RawObject object = object_of("New Capacitor.C1 kv=12.47 conn=Delta");
  PropertyView view{object};
  DssExtras extras{{"kv", json("1")}};
  retain_kv_phases_conn(nullptr, view, extras, 7.2, 3);
  EXPECT_EQ(extras.at("kv"), json("\"12.47\""));
  EXPECT_EQ(extras.at("phases"), json("3"));
  EXPECT_EQ(extras.at("conn"), json("\"Delta\""));
  EXPECT_TRUE(view.consulted().empty());
}

TEST(PropertyHelpersTest, TerminalMapsRegisterBuses) {
  DssReadContext context;
  EXPECT_EQ(build_terminal_map(context, parse_bus_spec("Bus7.1.2"), 3, 4, 4),
            (std::vector<std::string>{"1", "2", "3", "0"}));
  EXPECT_EQ(build_terminal_map(context, parse_bus_spec("bus7.3.x"), 2, 2, 1), (std::vector<std::string>{"3"}));
  EXPECT_EQ(build_terminal_map(context, parse_bus_spec("other"), 0, 1, 2), (std::vector<std::string>{"0"}));
  const BusRegister& buses = context.buses;
  ASSERT_EQ(buses.size(), 2U);
  EXPECT_EQ(buses.key(0), "bus7");
  EXPECT_EQ(buses.key(1), "other");
  EXPECT_EQ(buses.display_name(0), "Bus7");
  EXPECT_EQ(buses.display_name(1), "other");
  EXPECT_EQ(buses.find("bus7"), std::optional<std::size_t>{0});
  EXPECT_EQ(buses.find("other"), std::optional<std::size_t>{1});
  EXPECT_EQ(buses.find("Bus7"), std::nullopt);
  EXPECT_EQ(visited_nodes(buses.nodes(0)), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(visited_nodes(buses.nodes(1)), (std::vector<std::int64_t>{0}));
}

// A connection of many positions and a bus of a long name are mapped and registered as a short
// one is: every position, the name folded whole.
TEST(PropertyHelpersTest, TerminalMapsOfManyPositionsAndLongNames) {
  DssReadContext context;
  std::vector<std::string> expected;
  for (std::size_t i = 1; i <= 20; ++i) expected.push_back(i == 3 ? "0" : std::to_string(i));
  expected.push_back("0");
  EXPECT_EQ(build_terminal_map(context, parse_bus_spec("Many.1.2.0"), 20, 21, 21), expected);
  const std::string long_name = "Feeder_Head_" + std::string(60, 'X');
  EXPECT_EQ(build_terminal_map(context, parse_bus_spec(long_name + ".2"), 1, 2, 2),
            (std::vector<std::string>{"2", "0"}));
  EXPECT_EQ(build_terminal_map(context, parse_bus_spec(core::ascii_lower(long_name) + ".3"), 1, 1, 1),
            (std::vector<std::string>{"3"}));
  const BusRegister& buses = context.buses;
  ASSERT_EQ(buses.size(), 2U);
  EXPECT_EQ(buses.key(0), "many");
  EXPECT_EQ(buses.key(1), core::ascii_lower(long_name));
  EXPECT_EQ(buses.display_name(1), long_name);
  std::vector<std::int64_t> many{0};
  for (std::int64_t node = 1; node <= 20; ++node) {
    if (node != 3) many.push_back(node);
  }
  EXPECT_EQ(visited_nodes(buses.nodes(0)), many);
  EXPECT_EQ(visited_nodes(buses.nodes(1)), (std::vector<std::int64_t>{0, 2, 3}));
}

// Buses keep the order they were first met in and are found by folded name however many there are,
// whatever room was made for them before or while they were registered; the name kept is the one
// written first.
TEST(PropertyHelpersTest, BusRegisterKeepsFirstMetOrderAcrossGrowth) {
  constexpr std::size_t count = 5'000;
  struct Case {
    std::size_t reserved_first;
    std::size_t reserved_halfway;
  };
  for (const Case& c : {Case{0, 0}, Case{100, 0}, Case{count, 0}, Case{10, 3 * count}}) {
    SCOPED_TRACE(::testing::Message() << "reserved " << c.reserved_first << ", then " << c.reserved_halfway);
    BusRegister buses;
    buses.reserve(c.reserved_first);
    for (std::size_t i = 0; i < count; ++i) {
      if (i == count / 2) buses.reserve(c.reserved_halfway);
      const std::string written = "B" + std::to_string((i * 7919) % count);
      const std::string key = "b" + std::to_string((i * 7919) % count);
      buses.nodes_of(key, written).insert(static_cast<std::int64_t>(i % 70));
      // A second meeting under another spelling keeps the first name and joins the nodes.
      buses.nodes_of(key, "other spelling").insert(-1);
    }
    ASSERT_EQ(buses.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = "b" + std::to_string((i * 7919) % count);
      ASSERT_EQ(buses.key(i), key);
      EXPECT_EQ(buses.display_name(i), "B" + std::to_string((i * 7919) % count));
      EXPECT_EQ(buses.find(key), std::optional<std::size_t>{i});
      EXPECT_EQ(visited_nodes(buses.nodes(i)), (std::vector<std::int64_t>{-1, static_cast<std::int64_t>(i % 70)}));
    }
    EXPECT_EQ(buses.find("b5000"), std::nullopt);
    buses.release_lookup();
    EXPECT_EQ(buses.size(), count);
    EXPECT_EQ(buses.display_name(count - 1), "B" + std::to_string(((count - 1) * 7919) % count));
    EXPECT_EQ(buses.find("b0"), std::nullopt);
    buses.clear();
    EXPECT_EQ(buses.size(), 0U);
  }
}

// Equal lists come back as one shared list, however far apart they are met; past the bound on
// the lists held, each still reads as what was given.
TEST(PropertyHelpersTest, TerminalListPoolSharesEqualLists) {
  TerminalListPool pool;
  EXPECT_TRUE(pool.share({}).empty());
  const std::vector<std::vector<std::string>> maps{{"1", "2", "3"}, {"1"}, {"2"}, {"3"}, {"1", "2"}, {"2", "3", "0"}};
  std::vector<TerminalList> first;
  for (const auto& labels : maps) first.push_back(pool.share(labels));
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < maps.size(); ++i) {
      const std::size_t at = round == 1 ? maps.size() - 1 - i : i;
      const TerminalList shared = pool.share(maps[at]);
      EXPECT_EQ(shared, maps[at]);
      EXPECT_TRUE(shared.shares_with(first[at])) << round << " " << at;
    }
  }
  for (std::size_t i = 0; i < 600; ++i) {
    const std::vector<std::string> labels{std::to_string(i + 10), "1"};
    EXPECT_EQ(pool.share(labels), labels) << i;
  }
  EXPECT_TRUE(pool.share(maps[0]).shares_with(first[0]));
}

// Node numbers come back as the shared list of their decimal labels, the one `share` gives for
// those labels, for short and long lists alike.
TEST(PropertyHelpersTest, TerminalListPoolSharesNodeLists) {
  TerminalListPool pool;
  EXPECT_TRUE(pool.share_nodes({}).empty());
  struct Case {
    std::vector<std::int64_t> nodes;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases{{{1, 2, 3}, {"1", "2", "3"}},
                                {{2}, {"2"}},
                                {{1, 0}, {"1", "0"}},
                                {{10, 0, 7}, {"10", "0", "7"}},
                                {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
                                {{3}, {"3"}},
                                {{1}, {"1"}}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const TerminalList list = pool.share_nodes(c.nodes);
      EXPECT_EQ(list, c.labels) << round << " " << c.labels.front();
      EXPECT_TRUE(list.shares_with(pool.share(c.labels))) << round << " " << c.labels.front();
      EXPECT_TRUE(list.shares_with(pool.share_nodes(c.nodes))) << round << " " << c.labels.front();
    }
  }
}

// Nodes are visited in ascending order, each once, whichever side of the one-word range they fall.
TEST(PropertyHelpersTest, BusNodeSetsVisitAscendingOnce) {
  struct Case {
    std::vector<std::int64_t> inserted;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases{
      {{3, 1, 2, 1, 0}, {0, 1, 2, 3}},
      {{64, 63, 0, 1000, 63}, {0, 63, 64, 1000}},
      {{5, -2, 70, -7, 5}, {-7, -2, 5, 70}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    BusNodeSet nodes;
    for (const std::int64_t node : c.inserted) nodes.insert(node);
    EXPECT_EQ(visited_nodes(nodes), c.expected);
    EXPECT_EQ(nodes.size(), c.expected.size());
    for (const std::int64_t node : c.expected) EXPECT_TRUE(nodes.contains(node)) << node;
    for (const std::int64_t absent : {-1, 4, 62, 65, 999}) {
      EXPECT_EQ(nodes.contains(absent), std::find(c.expected.begin(), c.expected.end(), absent) != c.expected.end())
          << absent;
    }
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// Extras keep one value per name in byte order (bytes above 0x7F after ASCII) and are stored as
// one object of those values; a later value replaces an earlier one only through insert_or_assign.
TEST(PropertyHelpersTest, ExtrasHoldOneValuePerNameInByteOrder) {
  DssExtras extras;
  extras.insert_or_assign("kv", DssExtraItem::text("12.47"));
  extras.insert_or_assign("\xC3\xA9t", DssExtraItem::number(1.5));
  extras.insert_or_assign("%r", DssExtraItem::unsigned_integer(3));
  extras.insert_or_assign("Kv", DssExtraItem::number(std::numeric_limits<double>::infinity()));
  extras.emplace("kv", DssExtraItem::text("ignored"));
  extras.insert_or_assign("conn", DssExtraItem::text("wye"));
  extras.insert_or_assign("conn", DssExtraItem::text("delta"));
  extras.emplace("zz", DssExtraItem::copy(json("[1, \"a\", {\"b\": null}]").root()));
  extras.insert_or_assign("gone", DssExtraItem::text("x"));
  extras.erase("gone");
  extras.erase("never");
  EXPECT_FALSE(extras.contains("gone"));
  EXPECT_TRUE(extras.contains("zz"));
  std::vector<std::string> names;
  for (const auto& [name, value] : extras) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"%r", "Kv", "conn", "kv", "zz", "\xC3\xA9t"}));
  EXPECT_EQ(extras.at("kv"), json("\"12.47\""));
  EXPECT_EQ(extras.at("Kv"), json("null"));
  EXPECT_EQ(extras.at("%r"), json("3"));
  EXPECT_EQ(extras.at("never"), json("null"));

  const core::Extras stored = dss_record_extras(extras);
  const core::json::Value object = stored.object();
  ASSERT_TRUE(object.is_object());
  ASSERT_EQ(object.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(object.member_name(i), names[i]);
    EXPECT_EQ(extras.at(names[i]), dss_json_copy(object.member_value(i))) << names[i];
  }
  EXPECT_EQ(dss_json_copy(*stored.find("zz")), json("[1, \"a\", {\"b\": null}]"));
  EXPECT_EQ(dss_json_copy(*stored.find("\xC3\xA9t")), json("1.5"));
  EXPECT_TRUE(dss_record_extras(DssExtras{}).empty());
}

// Texts and numbers only: the stored object reads as the document of the same members in byte
// order, and every member is found by name.
TEST(PropertyHelpersTest, ExtrasOfTextsAndNumbersStoreAsTheirDocument) {
  struct Case {
    std::vector<std::pair<std::string, DssExtraItem>> items;
    std::string_view document;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {{{"kv", DssExtraItem::text("12.47")},
        {"\xC3\xA9t", DssExtraItem::number(1.5)},
        {"%r", DssExtraItem::unsigned_integer(3)},
        {"Kv", DssExtraItem::number(-std::numeric_limits<double>::infinity())},
        {"empty", DssExtraItem::text("")},
        {"nan", DssExtraItem::number(nan)}},
       R"({"%r": 3, "Kv": null, "empty": "", "kv": "12.47", "nan": null, "\u00e9t": 1.5})"},
      {{{"a", DssExtraItem::number(-0.25)}}, R"({"a": -0.25})"},
      {{{"b", DssExtraItem::unsigned_integer(18446744073709551615ULL)}, {"a", DssExtraItem::text("x\"y")},
        {"b", DssExtraItem::text("second")}},
       R"({"a": "x\"y", "b": "second"})"},
  };
  for (const Case& c : cases) {
    DssExtras extras;
    for (const auto& [name, item] : c.items) extras.insert_or_assign(name, item);
    const core::Extras stored = dss_record_extras(extras);
    EXPECT_EQ(stored.tree(), json(c.document)) << c.document;
    for (const auto& [name, item] : extras) {
      const auto found = stored.find(name);
      ASSERT_TRUE(found.has_value()) << name;
      EXPECT_EQ(dss_json_copy(*found), item.tree()) << name;
    }
    EXPECT_FALSE(stored.find("absent").has_value());
  }
}

// An object of more members than a record usually carries, given in reverse order, texts and
// numbers alternating: stored as the document of its members in byte order, each found by name,
// and an equal object built a second time compares equal to the first.
TEST(PropertyHelpersTest, ExtrasOfManyMembersStoreAsTheirDocument) {
  for (const std::size_t count : {std::size_t{2}, std::size_t{7}, std::size_t{33}, std::size_t{64}}) {
    DssExtras extras;
    std::string document = "{";
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i);
      if (i > 0) document += ", ";
      document += "\"" + name + "\": " + (i % 2 == 0 ? "\"v" + std::to_string(i) + "\"" : std::to_string(i));
    }
    document += "}";
    for (std::size_t i = count; i-- > 0;) {
      const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i);
      extras.insert_or_assign(name, i % 2 == 0 ? DssExtraItem::text("v" + std::to_string(i))
                                               : DssExtraItem::unsigned_integer(i));
    }
    const core::Extras stored = dss_record_extras(extras);
    EXPECT_EQ(stored.tree(), json(document)) << count;
    ASSERT_EQ(stored.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i);
      const auto found = stored.find(name);
      ASSERT_TRUE(found.has_value()) << name;
      EXPECT_EQ(dss_json_copy(*found), json(i % 2 == 0 ? "\"v" + std::to_string(i) + "\"" : std::to_string(i))) << name;
    }
    EXPECT_EQ(stored, dss_record_extras(extras)) << count;
  }
}

// A view finds a property whatever text its name is held in (the class's own keyword, a copy of
// it, a name the class does not list), keeps the last assignment of each name, and reports the
// names asked for and the rest alike for every class, listed or not.
TEST(PropertyHelpersTest, ViewFindsNamesHeldInAnyText) {
  struct Case {
    std::string class_name;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::optional<std::string>>> found;  // by `get`, in order
    std::vector<std::string> consulted;
    std::vector<std::string> extras;
  };
  const std::vector<Case> cases{
      {"line",
       {{"bus1", "a"}, {"foo", "1"}, {"length", "2"}, {"bus1", "b"}, {"foo", "3"}, {"like", "x"}, {"zz", "4"}},
       {"length", "bus2", "foo", "length", "bus1", "nothing", "bus2"},
       {{"length", "2"}, {"bus2", std::nullopt}, {"foo", "3"}, {"length", "2"}, {"bus1", "b"},
        {"nothing", std::nullopt}, {"bus2", std::nullopt}},
       {"length", "bus2", "foo", "bus1", "nothing"},
       {"zz"}},
      {"load",
       {{"kw", "1"}, {"kvar", "2"}, {"pf", "0.9"}, {"kw", "5"}},
       {"pf", "kv"},
       {{"pf", "0.9"}, {"kv", std::nullopt}},
       {"pf", "kv"},
       {"kvar", "kw"}},
      {"loadshape",
       {{"npts", "2"}, {"mult", "1"}, {"npts", "3"}, {"like", "y"}},
       {"npts", "interval", "npts"},
       {{"npts", "3"}, {"interval", std::nullopt}, {"npts", "3"}},
       {"npts", "interval"},
       {"mult"}},
  };
  for (const Case& c : cases) {
    // The names are held in texts of the test's own, as a script's text store holds them.
    std::vector<std::unique_ptr<std::string>> texts;
    RawObject object;
    object.class_name = c.class_name;
    object.name = "X";
    for (const auto& [name, value] : c.properties) {
      texts.push_back(std::make_unique<std::string>(name));
      object.properties.emplace_back(std::string_view{*texts.back()}, value);
    }
    PropertyView view{object};
    ASSERT_EQ(c.asked.size(), c.found.size());
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      const std::string asked = c.asked[i];
      const RawProperty* peeked = view.peek(asked);
      const RawProperty* property = view.get(asked);
      EXPECT_EQ(peeked, property) << c.class_name << " " << asked;
      ASSERT_EQ(property != nullptr, c.found[i].second.has_value()) << c.class_name << " " << asked;
      if (property != nullptr) {
        EXPECT_EQ(property->value, *c.found[i].second) << c.class_name << " " << asked;
      }
    }
    EXPECT_EQ(view.consulted(), c.consulted) << c.class_name;
    std::vector<std::string> kept;
    for (const auto& [name, value] : view.extras()) kept.push_back(name);
    EXPECT_EQ(kept, c.extras) << c.class_name;
  }
  // A class's own keyword text and a literal of the same name find the same property.
  const RawObject parsed = object_of("New Line.L1 Bus1=a LineCode=c1 linecode=c2");
  PropertyView view{parsed};
  ASSERT_NE(view.get("linecode"), nullptr);
  EXPECT_EQ(view.get("linecode")->value, "c2");
  EXPECT_EQ(view.get(std::string{"bus1"})->value, "a");
  EXPECT_EQ(view.consulted(), (std::vector<std::string>{"linecode", "bus1"}));
  EXPECT_TRUE(view.extras().empty());
}

// Extras written into a list that held another element's extras end as the element's own: what
// the list held before is gone, whichever element came first.
TEST(PropertyHelpersTest, ExtrasIntoAReusedListReplaceWhatItHeld) {
  const std::vector<std::string_view> lines{
      "New Line.L1 bus1=a length=2 units=ft spacing=s1 foo=1 like=L0",
      "New Load.D1 bus1=b kv=2.4 kw=1 zz=3",
      "New Line.L2 bus1=c",
      "New Capacitor.C1 kvar=600 kv=4.16 bus1=d phases=3 conn=delta",
  };
  const auto names_and_values = [](const DssExtras& extras) {
    std::vector<std::pair<std::string, core::json::ValueTree>> out;
    for (const auto& [name, item] : extras) out.emplace_back(name, item.tree());
    return out;
  };
  for (const bool backwards : {false, true}) {
    DssExtras reused;
    reused.insert_or_assign("stale", DssExtraItem::text("x"));
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string_view line = lines[backwards ? lines.size() - 1 - k : k];
      const RawObject object = object_of(line);
      PropertyView view{object};
      (void)view.get("bus1");
      view.extras_into(reused);
      EXPECT_EQ(names_and_values(reused), names_and_values(view.extras())) << line;
      EXPECT_FALSE(reused.contains("stale")) << line;
      EXPECT_FALSE(reused.contains("bus1")) << line;
      EXPECT_FALSE(reused.contains("like")) << line;
    }
  }
}

// A view finds each name's last assignment, notes the names asked for in their first order and
// keeps the rest as extras, whether the object's properties carry the keyword places the
// execution matched (as parsed) or none (as a property made elsewhere does). The expected
// results come from a plain search of the object's properties.
TEST(PropertyHelpersTest, ViewsAgreeWithAndWithoutKeywordPlaces) {
  struct Case {
    std::string_view script;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases{
      {"New Line.L1 Bus1=a b LineCode=c1 len=2 units=ft frob=1 linecode=c2",
       {"linecode", "bus2", "frob", "phases", "length", "linecode", "units", "nothing"}},
      {"New Transformer.T1 phases=3 windings=2 wdg=1 bus=a kv=12.47 wdg=2 bus=b kv=4.16 %r=1 xhl=7",
       {"xhl", "kv", "wdg", "bus", "kvs", "%loadloss"}},
      {"New Load.L1 bus1=n1 kw=10 pf=0.9 kw=12 model=1 zipv=[1 0 0 1 0 0 0.8] mystery=3",
       {"kw", "kvar", "pf", "mystery", "kw"}},
      {"New Circuit.C1 basekv=115 pu=1.01 bus1=src phases=3", {"bus1", "angle", "pu"}},
      {"New Monitor.m1 element=Line.L1 terminal=1 mode=0", {"terminal", "element", "missing"}},
  };
  for (const Case& c : cases) {
    const RawObject parsed = object_of(c.script);
    RawObject unplaced = parsed;
    bool any_placed = false;
    for (RawProperty& property : unplaced.properties) {
      any_placed = any_placed || property.keyword != RawProperty::k_no_keyword;
      property.keyword = RawProperty::k_no_keyword;
    }
    EXPECT_EQ(any_placed, parsed.class_name != "monitor") << c.script;
    const RawObject* const objects[] = {&parsed, &unplaced};
    for (const RawObject* object : objects) {
      const auto last_of = [&](std::string_view name) -> const RawProperty* {
        for (auto at = object->properties.rbegin(); at != object->properties.rend(); ++at) {
          if (at->name == name) return &*at;
        }
        return nullptr;
      };
      PropertyView view{*object};
      std::vector<std::string> consulted;
      for (const std::string& asked : c.asked) {
        EXPECT_EQ(view.peek(asked), last_of(asked)) << c.script << " " << asked;
        EXPECT_EQ(view.get(asked), last_of(asked)) << c.script << " " << asked;
        if (std::find(consulted.begin(), consulted.end(), asked) == consulted.end()) consulted.push_back(asked);
      }
      EXPECT_EQ(view.consulted(), consulted) << c.script;
      std::map<std::string, std::string> expected_extras;
      for (const RawProperty& property : object->properties) {
        if (!property.name || *property.name == "like") continue;
        const std::string name{*property.name};
        if (std::find(consulted.begin(), consulted.end(), name) != consulted.end()) continue;
        expected_extras[name] = std::string{last_of(name)->value};
      }
      std::map<std::string, std::string> kept;
      for (const auto& [name, value] : view.extras()) kept[name] = std::string{value.tree().root().as_string()};
      EXPECT_EQ(kept, expected_extras) << c.script;
    }
  }
}

// The names asked for come back once each, in the order first asked, however many there are and
// however long: held and missing names mixed, repeats ignored.
TEST(PropertyHelpersTest, ConsultedNamesKeepTheirFirstOrder) {
  const RawObject object = object_of("New Line.L1 bus1=a length=2 units=ft");
  std::vector<std::string> asked{"length"};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      asked.push_back("missing_property_name_" + std::to_string(i));
      if (i == 20) asked.push_back("bus1");
    }
    asked.push_back(round == 2 ? "units" : "length");
  }
  for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{33}, asked.size()}) {
    PropertyView view{object};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      const RawProperty* property = view.get(std::string{asked[i]});
      EXPECT_EQ(property != nullptr, asked[i] == "length" || asked[i] == "bus1" || asked[i] == "units") << asked[i];
      if (std::find(expected.begin(), expected.end(), asked[i]) == expected.end()) expected.push_back(asked[i]);
    }
    EXPECT_EQ(view.consulted(), expected) << count;
    std::vector<std::string> kept;
    for (const auto& [name, value] : view.extras()) kept.push_back(name);
    std::vector<std::string> unconsulted;
    for (const std::string name : {"bus1", "length", "units"}) {
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) unconsulted.push_back(name);
    }
    EXPECT_EQ(kept, unconsulted) << count;
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

DssExtras extras_of(std::vector<std::pair<std::string, DssExtraItem>> items) {
  DssExtras extras;
  for (auto& [name, value] : items) extras.insert_or_assign(name, std::move(value));
  return extras;
}

// Extras hold each name once in byte order (bytes as unsigned) whatever order the names come in:
// set, set again, set unless set, erased; checked against an ordered map of the same steps.
TEST(PropertyHelpersTest, ExtrasKeepNamesInByteOrder) {
  struct Step {
    char action;  // 's' set, 'e' set unless set, 'x' erase
    std::string name;
    std::string text;
  };
  const std::vector<std::vector<Step>> cases{
      {{'s', "kv", "1"}, {'s', "phases", "3"}, {'s', "conn", "wye"}, {'s', "kv", "2"}},
      {{'s', "conn", "d"}, {'s', "kv", "1"}, {'s', "phases", "3"}, {'e', "kv", "9"}, {'e', "a", "0"}},
      {{'s', "z", "t"}, {'s', "y", "t"}, {'s', "x", "t"}, {'x', "y", "t"}, {'s', "\xC3\xA9", "e"}, {'s', "Z", "t"},
       {'s', "", "empty"}},
      {{'e', "units", "ft"}, {'s', "units", "kft"}, {'e', "units", "mi"}, {'s', "unit", "m"}, {'s', "unitsx", "q"}},
      {{'s', "b\x7F", "t"}, {'s', "b\x80", "t"}, {'s', "b", "t"}, {'s', "b\x01", "t"}, {'x', "b\x80", "t"},
       {'s', "b\xFF", "f"}},
  };
  for (const auto& steps : cases) {
    DssExtras extras;
    std::map<std::string, std::string> expected;  // std::string orders its bytes as unsigned
    std::string label;
    for (const Step& step : steps) {
      label += std::string{step.action} + step.name + " ";
      if (step.action == 's') {
        extras.insert_or_assign(step.name, DssExtraItem::text(step.text));
        expected.insert_or_assign(step.name, step.text);
      } else if (step.action == 'e') {
        extras.emplace(step.name, DssExtraItem::text(step.text));
        expected.emplace(step.name, step.text);
      } else {
        extras.erase(step.name);
        expected.erase(step.name);
      }
    }
    std::vector<std::pair<std::string, core::json::ValueTree>> held;
    for (const auto& [name, item] : extras) held.emplace_back(name, item.tree());
    std::vector<std::pair<std::string, core::json::ValueTree>> wanted;
    for (const auto& [name, text] : expected) wanted.emplace_back(name, dss_json_string(text));
    EXPECT_EQ(held, wanted) << label;
  }
}

// Equal extras of one read share one object; values that write alike but differ in kind or text
// do not, and every object holds what its element gave.
TEST(PropertyHelpersTest, ExtrasPoolSharesEqualObjectsOnly) {
  DssExtrasPool pool;
  const auto units = [] { return extras_of({{"units", DssExtraItem::text("ft")}}); };
  const core::Extras first = pool.extras_of(units());
  const core::Extras second = pool.extras_of(units());
  EXPECT_EQ(&first.tree(), &second.tree());
  EXPECT_EQ(first.tree(), json(R"({"units": "ft"})"));
  EXPECT_TRUE(pool.extras_of(DssExtras{}).empty());

  struct Case {
    DssExtras extras;
    std::string document;
  };
  std::vector<Case> cases;
  cases.push_back({units(), R"({"units": "ft"})"});
  cases.push_back({extras_of({{"units", DssExtraItem::text("kft")}}), R"({"units": "kft"})"});
  cases.push_back({extras_of({{"unit", DssExtraItem::text("sft")}}), R"({"unit": "sft"})"});
  cases.push_back({extras_of({{"n", DssExtraItem::text("1")}}), R"({"n": "1"})"});
  cases.push_back({extras_of({{"n", DssExtraItem::number(1.0)}}), R"({"n": 1.0})"});
  cases.push_back({extras_of({{"n", DssExtraItem::unsigned_integer(1)}}), R"({"n": 1})"});
  cases.push_back({extras_of({{"n", DssExtraItem::number(-0.0)}}), R"({"n": -0.0})"});
  cases.push_back({extras_of({{"kv", DssExtraItem::text("2.4")}, {"phases", DssExtraItem::unsigned_integer(1)}}),
                   R"({"kv": "2.4", "phases": 1})"});
  cases.push_back({extras_of({{"kv", DssExtraItem::text("2.4")}, {"phases", DssExtraItem::unsigned_integer(3)}}),
                   R"({"kv": "2.4", "phases": 3})"});
  cases.push_back({extras_of({{"zz", DssExtraItem::copy(json("[1, {\"b\": null}]").root())}}),
                   R"({"zz": [1, {"b": null}]})"});
  cases.push_back({extras_of({{"long", DssExtraItem::text(std::string(200, 'x'))}}),
                   R"({"long": ")" + std::string(200, 'x') + R"("})"});
  // Each twice: a kept object is handed out again, an unkept one is built again alike.
  std::vector<core::Extras> built;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) built.push_back(pool.extras_of(c.extras));
  }
  for (std::size_t i = 0; i < built.size(); ++i) {
    const Case& c = cases[i % cases.size()];
    const core::json::ValueTree expected = json(c.document);
    EXPECT_EQ(built[i].tree(), expected) << c.document;
    // Typed kinds are kept: "1", 1.0 and 1 stay apart.
    EXPECT_EQ(core::json::to_json_text(built[i].object(), core::json::Layout::compact),
              core::json::to_json_text(expected.root(), core::json::Layout::compact))
        << c.document;
    for (std::size_t j = 0; j < cases.size(); ++j) {
      if (j != i % cases.size()) {
        EXPECT_FALSE(built[i] == built[j]) << c.document << " " << cases[j].document;
      }
    }
  }
  EXPECT_EQ(&built[0].tree(), &first.tree());
  EXPECT_EQ(&built[cases.size() + 7].tree(), &built[7].tree());
}

// A text set into stored extras takes its place among the names in byte order, replaces a value
// of the same name, and leaves every other member and its kind as it was.
TEST(PropertyHelpersTest, ExtrasWithATextKeepTheOtherMembers) {
  struct Case {
    std::string before;  // "" for no extras
    std::string key;
    std::string text;
    std::string after;
  };
  const std::vector<Case> cases{
      {"", "bmopf_subtype", "open_delta_regulator", R"({"bmopf_subtype":"open_delta_regulator"})"},
      {R"({"%loadloss":"0.01","kvas":[1666,1666.5]})", "bmopf_subtype", "x",
       R"({"%loadloss":"0.01","bmopf_subtype":"x","kvas":[1666,1666.5]})"},
      {R"({"b":1,"c":{"d":null}})", "a", "first", R"({"a":"first","b":1,"c":{"d":null}})"},
      {R"({"a":1.0,"b":-2})", "z", "last", R"({"a":1.0,"b":-2,"z":"last"})"},
      {R"({"a":1,"key":true,"z":"old"})", "key", "new", R"({"a":1,"key":"new","z":"old"})"},
      {R"({"Key":1,"kex":2})", "key", "", R"({"Key":1,"kex":2,"key":""})"},
      {"{\"\xC3\xA9t\":3,\"a\":4}", "b", "t\"q", "{\"a\":4,\"b\":\"t\\\"q\",\"\xC3\xA9t\":3}"},
      // Members out of order are put in order.
      {R"({"z":1,"a":2})", "m", "mid", R"({"a":2,"m":"mid","z":1})"},
  };
  for (const Case& c : cases) {
    const core::Extras before = c.before.empty() ? core::Extras{} : core::Extras{json(c.before)};
    const core::Extras after = dss_extras_with_text(before, c.key, c.text);
    EXPECT_EQ(core::json::to_json_text(after.object(), core::json::Layout::compact), c.after) << c.before;
    // The extras it was made from are left as they were.
    if (!c.before.empty()) {
      EXPECT_EQ(before.tree(), json(c.before)) << c.before;
    }
  }
}

// Past the room for distinct objects, later ones are built alone and still hold their values.
TEST(PropertyHelpersTest, ExtrasPoolBuildsDistinctObjectsPastItsRoom) {
  DssExtrasPool pool;
  std::vector<core::Extras> built;
  for (std::uint64_t i = 0; i < 2'000; ++i) {
    built.push_back(pool.extras_of(extras_of({{"i", DssExtraItem::unsigned_integer(i)}})));
  }
  for (std::uint64_t i = 0; i < 2'000; ++i) {
    const core::Extras again = pool.extras_of(extras_of({{"i", DssExtraItem::unsigned_integer(i)}}));
    EXPECT_EQ(again, built[i]);
    EXPECT_EQ(again.tree(), json("{\"i\": " + std::to_string(i) + "}"));
  }
}


// Views made at once on several fresh threads, each meeting the classes in an order of its own,
// find every property by any text of its name, as a plain scan of the object finds it.
TEST(PropertyHelpersTest, ViewsOfEveryClassFindTheirNamesFromThreadsAtOnce) {
  const std::span<const ClassKeywordList> lists = dss_class_keyword_lists();
  struct Made {
    RawObject object;
    std::vector<std::unique_ptr<std::string>> texts;  // names held in texts of the test's own
  };
  // One object per class: each distinct keyword once (named by the list's own text, or by a copy
  // of it, in turn), then a name of no list.
  std::vector<Made> made(lists.size());
  for (std::size_t at = 0; at < lists.size(); ++at) {
    Made& one = made[at];
    one.object.class_name = lists[at].class_name;
    one.object.name = "X";
    std::vector<std::string_view> seen;
    for (const std::string_view keyword : lists[at].keywords) {
      if (keyword == "like" || std::find(seen.begin(), seen.end(), keyword) != seen.end()) continue;
      seen.push_back(keyword);
      std::string_view name = keyword;
      if (seen.size() % 2 == 0) {
        one.texts.push_back(std::make_unique<std::string>(keyword));
        name = *one.texts.back();
      }
      one.texts.push_back(std::make_unique<std::string>("v" + std::to_string(seen.size())));
      one.object.properties.emplace_back(name, std::string_view{*one.texts.back()});
    }
    one.texts.push_back(std::make_unique<std::string>("zzq"));
    one.object.properties.emplace_back(std::string_view{*one.texts.back()}, "other");
  }
  // What a scan finds for a name: the value of the last property of that text, or none.
  const auto scanned = [](const RawObject& object, std::string_view name) -> std::optional<std::string_view> {
    std::optional<std::string_view> found;
    for (const RawProperty& property : object.properties) {
      if (property.name && std::string_view{*property.name} == name) found = property.value;
    }
    return found;
  };
  constexpr std::size_t k_threads = 4;
  std::vector<std::vector<std::string>> mismatches(k_threads);
  kelvane::testing::run_on_threads_at_once(k_threads, [&](std::size_t t) {
    for (std::size_t step = 0; step < lists.size(); ++step) {
      const std::size_t at = (step * (t + 1) + t) % lists.size();
      const RawObject& object = made[at].object;
      // Asked nothing, a view keeps every property as an extra, once per name, in byte order.
      std::set<std::string> names;
      for (const RawProperty& property : object.properties) names.insert(std::string{std::string_view{*property.name}});
      std::vector<std::string> kept;
      for (const auto& [name, value] : PropertyView{object}.extras()) kept.push_back(name);
      if (kept != std::vector<std::string>(names.begin(), names.end())) {
        mismatches[t].push_back(std::string{object.class_name} + " extras of an unread view");
      }
      PropertyView view{object};
      for (const std::string_view keyword : lists[at].keywords) {
        for (const std::string& asked : {std::string{keyword}, std::string{"zzq"}, std::string{"nothing"}}) {
          const RawProperty* property = view.get(asked);
          const std::optional<std::string_view> expected = scanned(object, asked);
          if ((property != nullptr) != expected.has_value() || (property != nullptr && property->value != *expected)) {
            mismatches[t].push_back(std::string{object.class_name} + " " + asked);
          }
        }
      }
      if (!view.extras().empty()) mismatches[t].push_back(std::string{object.class_name} + " kept extras");
    }
  });
  for (std::size_t t = 0; t < k_threads; ++t) EXPECT_EQ(mismatches[t], std::vector<std::string>{}) << "thread " << t;
}


// A small generator of test inputs, the same on every run.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::size_t below(std::size_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state_ >> 33) % bound);
  }

 private:
  std::uint64_t state_;
};

// Extras of the kinds a read gives, drawn from few names and values so that many repeat: texts,
// numbers (signed zeros, not finite), counts, the odd copied value or long text, and some distinct
// counts (`distinct`). `described` tells equal entries apart as the pool must (kind and content).
DssExtras drawn_extras(Draws& draws, std::size_t distinct, std::string& described) {
  static const std::vector<std::string> names{"units", "kv", "phases", "conn", "a", "units2"};
  static const std::vector<std::string> texts{"ft", "2.4", "", "1", "kft", "Delta"};
  static const std::vector<double> numbers{1.0, -0.0, 0.0, 2.5, std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity()};
  DssExtras extras;
  std::map<std::string, std::string> descriptions;
  const std::size_t count = 1 + draws.below(3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = names[draws.below(names.size())];
    std::string& description = descriptions[name];
    const std::size_t kind = draws.below(8);
    const std::size_t value = draws.below(6);
    // The texts of kinds 4 to 7 are one kind of value.
    description = std::to_string(std::min<std::size_t>(kind, 4)) + "." + std::to_string(value);
    switch (kind) {
      case 0: extras.insert_or_assign(name, DssExtraItem::number(numbers[value])); break;
      case 1: extras.insert_or_assign(name, DssExtraItem::unsigned_integer(value)); break;
      case 2:
        extras.insert_or_assign(name, DssExtraItem::unsigned_integer(distinct));
        description += "." + std::to_string(distinct);
        break;
      case 3:
        if (value == 0) extras.insert_or_assign(name, DssExtraItem::copy(json("[1, {\"b\": null}]").root()));
        else extras.insert_or_assign(name, DssExtraItem::text(std::string(value == 1 ? 120 : value, 'x')));
        break;
      default: extras.insert_or_assign_text(name, texts[value]); break;
    }
  }
  described.clear();
  for (const auto& [name, description] : descriptions) described += name + "=" + description + ";";
  return extras;
}

std::string compact(const core::Extras& extras) {
  return core::json::to_json_text(extras.object(), core::json::Layout::compact);
}

// Reads on several threads at once, each a pool of its own, hand out for every element the object
// its entries build alone, kinds kept ("1", 1 and 1.0 apart), also once the process keeps no more
// objects; within one read, equal small extras share one object and others do not.
TEST(PropertyHelpersTest, ExtrasPoolsOfReadsAtOnceGiveWhatEachElementHolds) {
  constexpr std::size_t k_threads = 4;
  constexpr std::size_t k_reads = 6;
  constexpr std::size_t k_elements = 400;
  std::vector<std::vector<std::string>> mismatches(k_threads);
  testing::run_on_threads_at_once(k_threads, [&](std::size_t t) {
    for (std::size_t read = 0; read < k_reads; ++read) {
      Draws draws(t * 100 + read);
      DssExtrasPool pool;
      std::map<std::string, core::Extras> first_given;
      std::string described;
      for (std::size_t element = 0; element < k_elements; ++element) {
        const DssExtras extras = drawn_extras(draws, 1'000'000 + 1'000 * (t * k_reads + read) + element, described);
        const core::Extras pooled = pool.extras_of(extras);
        const core::Extras alone = dss_record_extras(extras);
        const std::string named = std::to_string(element) + " " + described;
        if (compact(pooled) != compact(alone) || !(pooled.tree() == alone.tree())) {
          mismatches[t].push_back(named + ": " + compact(pooled) + " for " + compact(alone));
        }
        const bool small = std::none_of(extras.begin(), extras.end(), [](const DssExtras::Entry& entry) {
          return entry.second.is_copy() || entry.second.text_size() > 100;
        });
        if (!small) continue;
        const auto [held, added] = first_given.try_emplace(described, pooled);
        if (!added && &held->second.tree() != &pooled.tree()) mismatches[t].push_back(named + " not shared");
      }
      std::set<const core::json::ValueTree*> trees;
      for (const auto& [described_entries, first] : first_given) trees.insert(&first.tree());
      if (trees.size() != first_given.size()) mismatches[t].push_back("distinct extras share an object");
    }
  });
  for (std::size_t t = 0; t < k_threads; ++t) EXPECT_EQ(mismatches[t], std::vector<std::string>{}) << "thread " << t;
}

// Lists of node numbers and of labels, met by reads on several threads at once, each a pool of its
// own, come back as their labels; within a read the list of some nodes is the one shared for their
// labels, and a list met again is the one given before, past the room for distinct lists too.
TEST(PropertyHelpersTest, TerminalListPoolsOfReadsAtOnceShareWithinTheirRead) {
  constexpr std::size_t k_threads = 4;
  constexpr std::size_t k_reads = 4;
  constexpr std::size_t k_lists = 400;
  std::vector<std::vector<std::string>> mismatches(k_threads);
  testing::run_on_threads_at_once(k_threads, [&](std::size_t t) {
    for (std::size_t read = 0; read < k_reads; ++read) {
      Draws draws(1'000 + t * 100 + read);
      TerminalListPool pool;
      std::map<std::vector<std::int64_t>, TerminalList> given;
      for (std::size_t i = 0; i < k_lists; ++i) {
        // Within the read's room for distinct lists: a few hundred.
        std::vector<std::int64_t> nodes(1 + draws.below(i % 7 == 0 ? 11 : 4));
        for (std::int64_t& node : nodes) node = static_cast<std::int64_t>(draws.below(4));
        if (i % 20 == 0) nodes.back() = static_cast<std::int64_t>(draws.below(1'000'000));
        std::vector<std::string> labels;
        for (const std::int64_t node : nodes) labels.push_back(std::to_string(node));
        const TerminalList list = pool.share_nodes(nodes);
        const TerminalList by_labels = pool.share(labels);
        const auto [held, added] = given.try_emplace(nodes, list);
        const std::string named = std::to_string(i) + ": " + labels.front() + " of " + std::to_string(labels.size());
        if (!(list == labels) || !(by_labels == labels)) mismatches[t].push_back(named + " reads otherwise");
        else if (!list.shares_with(by_labels)) mismatches[t].push_back(named + " not shared with its labels' list");
        else if (!added && !held->second.shares_with(list)) mismatches[t].push_back(named + " not the list given before");
      }
    }
  });
  for (std::size_t t = 0; t < k_threads; ++t) EXPECT_EQ(mismatches[t], std::vector<std::string>{}) << "thread " << t;
}

// A missing name longer than the room a view holds missing names in, asked for first or after
// others, is kept whole and comes back in its place; so do the names asked for after it.
TEST(PropertyHelpersTest, LongMissingNamesAreKeptWhole) {
  const RawObject object = object_of("New Line.L1 bus1=a length=2");
  const std::string long_name(300, 'q');
  const std::string other_long(250, 'r');
  const std::vector<std::vector<std::string>> orders{
      {long_name, "length", "missing", other_long, "bus1"},
      {"missing", long_name, long_name, "bus1"},
      {other_long, long_name},
  };
  for (const std::vector<std::string>& asked : orders) {
    PropertyView view{object};
    std::vector<std::string> expected;
    for (const std::string& name : asked) {
      view.get(name);
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) expected.push_back(name);
    }
    EXPECT_EQ(view.consulted(), expected);
  }
}

// Names asked for by their places, found once per class, give what the view gives by name: the
// same properties, consulted names and extras, for objects of several classes met in turn (the
// places found again when the class changes), names outside a class's list, and classes without one.
TEST(PropertyHelpersTest, NamesByPlaceMatchNamesByText) {
  const std::vector<std::string_view> scripts{
      "New Load.L1 bus1=a phases=1 kv=2.4 kw=10 kvar=5 foo=1",
      "New Load.L2 phases=3 kW=7 kW=8 model=2 bus1=b",
      "New Transformer.T1 phases=1 buses=[a b] kvs=[2.4 2.4] kw=3",
      "New Load.L3 conn=delta zipv=[1 2 3 4 5 6 7]",
      "New Monitor.M1 element=Line.L1 phases=2 kv=1",
      "New Load.L4",
  };
  const std::array<std::string_view, 6> asked{"phases", "bus1", "kw", "zipv", "element", "kv"};
  PropertyNames<6> names{asked};
  for (const std::string_view script : scripts) {
    const RawObject object = object_of(script);
    PropertyView by_text{object};
    PropertyView by_place{object};
    for (const std::size_t order : {3u, 0u, 5u, 2u, 3u, 4u, 1u}) {
      EXPECT_EQ(names.get(by_place, order), by_text.get(asked[order])) << script << " " << asked[order];
    }
    EXPECT_EQ(by_place.consulted(), by_text.consulted()) << script;
    std::vector<std::pair<std::string, std::string>> kept_by_text;
    std::vector<std::pair<std::string, std::string>> kept_by_place;
    for (const auto& [name, value] : by_text.extras()) kept_by_text.emplace_back(name, value.tree().root().as_string());
    for (const auto& [name, value] : by_place.extras()) kept_by_place.emplace_back(name, value.tree().root().as_string());
    EXPECT_EQ(kept_by_place, kept_by_text) << script;
  }
}

// Numbers read through the in-line reading of short decimals are those the evaluator gives, for
// generated texts around its limits (fifteen digits, signs, points, exponents, stray bytes).
TEST(PropertyHelpersTest, ShortDecimalsReadAsTheEvaluatorReadsThem) {
  std::vector<std::string> texts{"", "+", "-", ".", "-.", "+.5", "-0", "0.", ".0", "00012", "1e5", "1.5E-3",
                                 "123456789012345", "1234567890123456", "12345678.9012345", "1234567.89012345",
                                 "0.000000000000001", "-999999999999999", "1.2.3", "1-2", " 1", "1 ", "+-1",
                                 "4.16", "2.4", "0.88", "12.47", "-1.0817", "inf", "nan", "1x"};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  constexpr std::string_view k_alphabet = "0123456789012345678901234567890123456789.+-e";
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const std::size_t size = next() % 19;
    for (std::size_t k = 0; k < size; ++k) text.push_back(k_alphabet[next() % k_alphabet.size()]);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const DssNumber expected = eval_dss_number(text, false);
    RawObject object;
    object.class_name = "load";
    object.name = "L";
    object.properties.emplace_back(RawPropertyName{"kw"}, text);
    PropertyView view{object};
    DssReadContext context;
    const std::optional<double> read = read_number(context, view, &object.properties.front(), 1.0);
    ASSERT_EQ(read.has_value(), expected.ok()) << text;
    if (read) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected.value)) << text;
      // A plain decimal (sign, digits, one point, no exponent) reads as the correctly rounded
      // value a full conversion gives.
      const std::string_view unsigned_text = std::string_view{text}.substr(text[0] == '+' || text[0] == '-');
      if (!unsigned_text.empty() && unsigned_text.find_first_not_of("0123456789.") == std::string_view::npos &&
          std::count(unsigned_text.begin(), unsigned_text.end(), '.') <= 1 && unsigned_text != ".") {
        double full = 0;
        const std::string digits = unsigned_text.starts_with('.') ? "0" + std::string{unsigned_text} : std::string{unsigned_text};
        ASSERT_EQ(std::from_chars(digits.data(), digits.data() + digits.size(), full).ec, std::errc{}) << text;
        if (text[0] == '-') full = -full;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(full)) << text;
      }
    }
    EXPECT_EQ(context.findings.size(), expected.ok() ? 0u : 1u) << text;
  }
}

}  // namespace
}  // namespace kelvane::dist
