/*
 * Pins down the results and exact error texts of helper functions for several power-network
 * formats, from PSS/E identifiers to PowerModels costs. JSON inputs are literals parsed by one
 * local function, which hands over the tree without an error check. The three identifier tests
 * push their rows through one registry per test, so the answer for a row depends on the rows
 * before it and their order matters. They share one row type and one comparing function, which
 * names the failing row. The other tests call a helper directly with small values, including
 * missing keys, short rows and positions past the end.
 */
#include "tx/format/mod/format_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Takes the value with no ok() check, so the text passed in must be valid JSON. Tests of parse
// failures call the parser themselves.
core::json::ValueTree format_helpers_json(std::string_view text) { return std::move(core::json::parse_value_tree(text)).value(); }

TEST(FormatHelpers, ReadErrorsCarryTheirLabels) {
  EXPECT_EQ(display_case_error(pandapower_format_error("x")), "pandapower JSON read error: x");
  EXPECT_EQ(display_case_error(cgmes_decompress_error("EQ.xml", "bad block")),
            "CGMES read error: cannot decompress EQ.xml: bad block");
  EXPECT_EQ(display_case_error(brask_cost_point_error()),
            "Brask JSON read error: piecewise cost point must be a two element array");
  // The stray x is not valid JSON, so this yields a real parser error, and the label must carry
  // its text() unchanged. The check after it uses a hand-made error that holds nothing but a
  // message.
  const auto syntax = core::json::parse_value_tree("{\n  x");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(display_case_error(egret_json_syntax_error(syntax.error())),
            "egret JSON read error: " + syntax.error().text());
  EXPECT_EQ(display_case_error(egret_json_syntax_error(core::json::Error::make("plain"))),
            "egret JSON read error: plain");
}

// One row of an identifier test: the name offered, the buses it belongs to, and the text and flags
// wanted back. The flags default to false, so a row that gives no more than the text also asserts
// that nothing was replaced or cleaned.
struct IdentifierCase {
  // nullopt stands for a record with no name at all, which the rows keep apart from a name made of
  // blanks.
  std::optional<std::string_view> name;
  std::uint64_t a = 0, b = 0, c = 0;  // the bus; the pair (a, b); the triple (a, b, c)
  std::string_view expected;
  bool replaced = false;
  bool delimiters = false;
  bool controls = false;
};

// Uses EXPECT rather than ASSERT so that all four fields are reported. One wrong assignment can
// shift the numbers of later rows, so start with the lowest failing row.
void expect_identifier(const PsseIdentifier& got, const IdentifierCase& wanted, std::size_t row) {
  EXPECT_EQ(got.text, wanted.expected) << "row " << row;
  EXPECT_EQ(got.replaced, wanted.replaced) << "row " << row;
  EXPECT_EQ(got.delimiters, wanted.delimiters) << "row " << row;
  EXPECT_EQ(got.controls, wanted.controls) << "row " << row;
}

// The returned text keeps its spaces although the comparison trims them: " B " comes back as it is
// the first time and becomes 3 the second. `replaced` marks a name that was given and lost, so
// rows without a name leave it false.
TEST(FormatHelpers, PsseIdentifiersAtOneBus) {
  // One registry, the rows in order: a name is kept while its trimmed form is free at the bus.
  const IdentifierCase rows[] = {
      {"A", 1, 0, 0, "A"},
      {"A", 1, 0, 0, "1", true},
      {std::nullopt, 1, 0, 0, "2"},
      {" B ", 1, 0, 0, " B "},
      {" B ", 1, 0, 0, "3", true},
      {"   ", 1, 0, 0, "4"},  // a blank name takes the number without a note
      {"6", 1, 0, 0, "6"},    // numbers named before the first free one is reached are passed over
      {std::nullopt, 1, 0, 0, "5"},
      {std::nullopt, 1, 0, 0, "7"},
      {"5", 1, 0, 0, "8", true},
      {"x/y", 2, 0, 0, "x y", false, true},
      {std::string_view{"a\0b", 3}, 2, 0, 0, "a b", false, false, true},
      {"A", 3, 0, 0, "A"},  // another bus
  };
  // The registry has to outlive the loop. Once "6" is claimed, the unnamed rows get 5 and then 7,
  // and the "5" offered next finds its number gone and becomes 8. A new registry per row would
  // never see a clash.
  PsseIdentifierRegistry registry;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    expect_identifier(assign_psse_identifier(rows[i].name, rows[i].a, registry), rows[i], i);
  }
}

// Numbers are counted per unordered pair of buses. Between 1 and 2 the identifiers 1, 2, 3, X and
// 4 are used up across both directions, while 3-4 starts again at 1. A branch from a bus to
// itself, 5-5, follows the same rule.
TEST(FormatHelpers, PsseCircuitIdentifiersIgnoreTheDirection) {
  const IdentifierCase rows[] = {
      {"1", 1, 2, 0, "1"},
      {std::nullopt, 1, 2, 0, "2"},
      {"1", 2, 1, 0, "3", true},  // 2-1 '1' is the key of 1-2 '1'
      {"X", 2, 1, 0, "X"},
      {"X", 1, 2, 0, "4", true},
      {"1", 3, 4, 0, "1"},
      {"1", 5, 5, 0, "1"},
      {"1", 5, 5, 0, "2", true},
  };
  PssePairIdentifierRegistry registry;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    expect_identifier(assign_psse_pair_identifier(rows[i].name, rows[i].a, rows[i].b, registry), rows[i], i);
  }
}

TEST(FormatHelpers, PsseThreeWindingIdentifiersIgnoreTheBusOrder) {
  // `name` is the extras "id"; the retained identifier stands in when there is none.
  struct Row {
    IdentifierCase identifier;
    std::optional<std::string_view> retained;
  };
  // The first five rows are one set of buses, {1, 2, 3}, in different orders. They take A, 1, B, C
  // and then 2, because 1 went to the second A. The last row swaps bus 3 for 4, which is a new
  // key, so numbering restarts at 1.
  const Row rows[] = {
      {{"A", 1, 2, 3, "A"}, std::nullopt},
      {{"A", 3, 1, 2, "1", true}, std::nullopt},
      {{std::nullopt, 2, 3, 1, "B"}, "B"},
      {{"C", 2, 1, 3, "C"}, "B"},  // the extras id comes first
      {{std::nullopt, 1, 2, 3, "2"}, std::nullopt},
      {{std::nullopt, 1, 2, 4, "1"}, std::nullopt},
  };
  PsseTripleIdentifierRegistry registry;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const IdentifierCase& row = rows[i].identifier;
    Transformer3W transformer = fixtures::transformer(row.a, row.b, row.c);
    // A row without a name sets no extras, which leaves the retained identifier as the candidate.
    // The name is pasted into the JSON unescaped, so a row name must hold no quote or backslash.
    if (row.name) transformer.extras = Extras{format_helpers_json(core::str_cat(R"({"id": ")", *row.name, R"("})"))};
    expect_identifier(psse_equipment_id(transformer, rows[i].retained, registry), row, i);
  }
}

TEST(FormatHelpers, PsseFieldTextCleaning) {
  // Each delimiter or control byte turns into one space and runs are not collapsed. The five bytes
  // \r, \n, \x01, \x7f and \t after c therefore give five spaces, and the text keeps its length in
  // bytes.
  const auto cleaned = clean_psse_field_text("a'b/c\r\n\x01\x7f\t\xC3\xA9", "'/");
  EXPECT_EQ(cleaned.text, "a b c     \xC3\xA9");  // the two-byte letter stays
  EXPECT_TRUE(cleaned.delimiters);
  EXPECT_TRUE(cleaned.controls);
  const auto kept = clean_psse_field_text("plain text", "'/");
  EXPECT_EQ(kept.text, "plain text");
  EXPECT_FALSE(kept.delimiters || kept.controls);
}

TEST(FormatHelpers, PsseBusPropertyAndExtras) {
  const auto properties = format_helpers_json(R"({"psse_bus_1": "+12", "psse_bus_2": "0", "psse_bus_3": "-3", "psse_bus_4": "12a",
                                   "psse_bus_5": "", "psse_bus_6": "99999999999999999999"})");
  EXPECT_EQ(psse_bus_property(properties.root(), 1), 12u);
  // Zero, a negative number, trailing letters, empty text and a number too large for 64 bits all
  // give no value, and so does 7, which has no key. A leading plus sign is accepted, as bus 1
  // shows.
  for (std::uint64_t n : {2, 3, 4, 5, 6, 7}) EXPECT_FALSE(psse_bus_property(properties.root(), n).has_value()) << n;

  const Extras extras{format_helpers_json(R"({"psse_owner": [1, 2]})")};
  // The key is looked up with psse_ in front, so "owner" finds psse_owner. The value can be any
  // JSON, here an array of two.
  const auto owner = psse_extra_value(extras, "owner");
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->root().size(), 2u);
  EXPECT_FALSE(psse_extra_value(extras, "zone").has_value());
}

TEST(FormatHelpers, RawxAndPandapowerLookups) {
  // `far` points at cell 5 of a row with two cells, which stands for a row shorter than its
  // header. `none` is absent from the header itself. Both must give no value instead of reading
  // past the row.
  const std::map<std::string, std::size_t, std::less<>> fields{{"ibus", 0}, {"name", 1}, {"far", 5}};
  const auto row = format_helpers_json(R"([101, "BUS 1"])");
  EXPECT_EQ(rawx_column_value(fields, row.root(), "name")->as_string(), "BUS 1");
  EXPECT_FALSE(rawx_column_value(fields, row.root(), "far").has_value());
  EXPECT_FALSE(rawx_column_value(fields, row.root(), "none").has_value());
  EXPECT_FALSE(rawx_component_id("", "x").ok());
  EXPECT_TRUE(rawx_component_id("bus", "1").ok());

  // The parsed tree is a temporary that is gone after this statement. The names come back as
  // std::string values, so they can still be compared below.
  const auto names = pandapower_column_names("bus", format_helpers_json(R"(["name", "vn_kv"])").root());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), (std::vector<std::string>{"name", "vn_kv"}));
  EXPECT_FALSE(has_tap_changer_type_column(names.value()));
  const auto refused = pandapower_column_names("trafo", format_helpers_json(R"(["a", 3])").root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_case_error(refused.error()),
            "pandapower JSON read error: `trafo` table: column names must be strings");
}

// An id maps to the base plus its place in the list. Id 7 stands at places 2 and 5 and ends up as
// 5, and with base 10 the ids 5 and 6 map to 10 and 11.
TEST(FormatHelpers, BusIdIndexKeepsTheLastPositionOfANumber) {
  struct Case {
    std::vector<std::uint64_t> ids;
    std::size_t base;
    BusPositions expected;
  };
  const std::vector<Case> cases = {
      {{}, 0, {}},
      {{1, 3, 7, 4, 9, 7}, 0, {{1, 0}, {3, 1}, {7, 5}, {4, 3}, {9, 4}}},
      {{5, 6}, 10, {{5, 10}, {6, 11}}},
  };
  for (const Case& c : cases) {
    std::vector<Bus> buses;
    for (const std::uint64_t id : c.ids) buses.push_back(fixtures::bus(id));
    EXPECT_EQ(build_bus_id_index(buses, c.base), c.expected) << c.ids.size();
  }
}

TEST(FormatHelpers, BusLookupsAndPypsaCells) {
  std::vector<Bus> buses{fixtures::bus(10), fixtures::bus(20, BusKind::isolated)};
  buses[0].base_kv = 138;
  // Bus 30 points at position 5 of a vector with two buses, so a lookup must check the position as
  // well as the id. Bus 99 has no entry, and setting its kind does nothing.
  const BusPositions positions{{10, 0}, {20, 1}, {30, 5}};
  set_bus_kind_by_id(buses, positions, 10, BusKind::ref);
  set_bus_kind_by_id(buses, positions, 20, BusKind::ref);
  set_bus_kind_by_id(buses, positions, 99, BusKind::ref);
  EXPECT_EQ(buses[0].kind, BusKind::ref);
  // Bus 20 was asked to become the reference bus but stays isolated, since that kind is not
  // overwritten.
  EXPECT_EQ(buses[1].kind, BusKind::isolated);
  EXPECT_EQ(bus_base_kv_by_id(buses, positions, 10), 138.0);
  EXPECT_EQ(bus_base_kv_by_id(buses, positions, 30), 0.0);

  const auto header = make_csv_header_map({"name", "p_set"});
  EXPECT_EQ(pypsa_abs_p_set(CsvRow{{"g", "-5.5"}, header}), 5.5);
  EXPECT_EQ(pypsa_abs_p_set(CsvRow{{"g", ""}, header}), 0.0);
  // This row ends before the p_set column. It counts as 0, the same as an empty cell.
  EXPECT_EQ(pypsa_abs_p_set(CsvRow{{"g"}, header}), 0.0);

  auto labels = time_point_labels({"t1", "t2"});
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(labels.value()[1].label, "t2");
  EXPECT_FALSE(time_point_labels({"t1", ""}).ok());
}

TEST(FormatHelpers, EgretSeriesValues) {
  const EgretSeriesKey key{"generator", "g1", "p_max"};
  EXPECT_EQ(egret_series_number(key, 0, format_helpers_json("3").root()).value(), 3.0);
  // The point index is there for the message: 2 comes out as "at point 2", followed by the refused
  // value as compact JSON.
  const auto refused = egret_series_number(key, 2, format_helpers_json(R"({"a": [1]})").root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_case_error(refused.error()),
            "egret JSON read error: generator g1: time series `p_max` value at point 2 is not a number: {\"a\":[1]}");
  EXPECT_TRUE(egret_series_bool(key, 0, format_helpers_json("true").root()).value());
  // The number 1 is not taken as true; a JSON boolean is required.
  EXPECT_FALSE(egret_series_bool(key, 0, format_helpers_json("1").root()).ok());
}

TEST(FormatHelpers, XiidmLoadModels) {
  const LoadVoltageModel zip = xiidm_load_model(10, 4, XiidmZipModel{0.5, 0.3, 0.2, 1, 0, 0});
  // A reference into `zip`, so the variant must stay a named local. The shares multiply the load:
  // P is 10 times 0.5, 0.3 and 0.2, giving 5, 3 and 2, and Q is 4 times 1.
  const auto& z = std::get<ZipLoadModel>(zip);
  EXPECT_EQ(z.p_constant_power, 5);
  EXPECT_EQ(z.p_constant_current, 3);
  EXPECT_EQ(z.p_constant_impedance, 2);
  EXPECT_EQ(z.q_constant_power, 4);
  EXPECT_FALSE(z.v_nom.has_value());
  const LoadVoltageModel exponential = xiidm_load_model(10, 4, XiidmExponentialModel{1.5, 2});
  const auto& e = std::get<ExponentialLoadModel>(exponential);
  EXPECT_EQ(e.p, 10);
  EXPECT_EQ(e.gamma_q, 2);
  EXPECT_EQ(default_network_id(), "network");
  const std::set<std::string, std::less<>> identities{"a"};
  EXPECT_TRUE(identity_not_in_set(identities, std::string_view{"b"}));
  EXPECT_FALSE(identity_not_in_set(identities, std::string_view{"a"}));
}

TEST(FormatHelpers, GoChallengeAndPowerModels) {
  EXPECT_EQ(display_case_error(parse_goc3_text("[1]").error()),
            "GO Challenge 3 JSON read error: top level is not a JSON object");
  // A number under time_series_input does not stop the parse. It is refused later, when an object
  // is required there, and is then reported as missing.
  const auto top = parse_goc3_text(R"({"network": {"general": {}}, "time_series_input": 3})");
  ASSERT_TRUE(top.ok());
  EXPECT_TRUE(require_goc3_object(top.value().root(), "network").ok());
  EXPECT_EQ(display_case_error(require_goc3_object(top.value().root(), "time_series_input").error()),
            "GO Challenge 3 JSON read error: missing object `time_series_input`");

  // Model 1 stores points, so ncost 2 means two pairs, or four numbers. The fifth number, 200, is
  // cut off.
  const auto piecewise = powermodels_gen_cost(format_helpers_json(R"({"model": 1, "ncost": 2, "cost": [0, 0, 100, 500, 200]})").root(),
                                              100, false);
  ASSERT_TRUE(piecewise.has_value());
  EXPECT_EQ(piecewise->coeffs, (std::vector<double>{0, 0, 100, 500}));
  EXPECT_EQ(piecewise->ncost, 2u);
  const auto per_unit = powermodels_gen_cost(
      format_helpers_json(R"({"model": 2, "ncost": 3, "cost": [100, 20, 5], "startup": 7})").root(), 100, true);
  ASSERT_TRUE(per_unit.has_value());
  // c2 p_pu^2 = c2 (p/100)^2: the quadratic coefficient shrinks by 100^2, the linear by 100.
  EXPECT_DOUBLE_EQ(per_unit->coeffs[0], 0.01);
  EXPECT_DOUBLE_EQ(per_unit->coeffs[1], 0.2);
  EXPECT_DOUBLE_EQ(per_unit->coeffs[2], 5);
  EXPECT_EQ(per_unit->startup, 7);
  EXPECT_FALSE(powermodels_gen_cost(format_helpers_json(R"({"cost": [1]})").root(), 100, false).has_value());
  // A model that is not a number falls back to 2, and a coefficient that is not a number becomes
  // NaN. The second is tested with isnan because NaN never equals itself.
  const auto odd = powermodels_gen_cost(format_helpers_json(R"({"model": "x", "cost": [1, "a"]})").root(), 100, false);
  EXPECT_EQ(odd->model, 2);
  EXPECT_TRUE(std::isnan(odd->coeffs[1]));
  EXPECT_EQ(json_string_array({"a", "b"}).root().size(), 2u);
}

// Merging puts the root of the second argument under the root of the first, and merging two
// elements that share a root changes nothing. At the end 1 still points to 0 and reaches the root
// 2 in two steps.
TEST(FormatHelpers, UnionSets) {
  std::vector<std::size_t> parent{0, 1, 2, 3};
  union_sets(parent, 3, 3);
  EXPECT_EQ(parent, (std::vector<std::size_t>{0, 1, 2, 3}));
  union_sets(parent, 0, 1);
  union_sets(parent, 1, 0);
  union_sets(parent, 2, 3);
  union_sets(parent, 3, 1);
  EXPECT_EQ(parent[1], 0u);
  EXPECT_EQ(parent[0], 2u);  // root of 1 (0) goes under the root of 3 (2)
}

}  // namespace
}  // namespace kelvane::tx
