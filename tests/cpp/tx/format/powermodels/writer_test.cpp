/*
 * Checks the JSON text and the diagnostics produced when a balanced network is written as
 * PowerModels JSON. Most tests build a small network through network_with, pass it to
 * powermodels_write, which calls write_powermodels_json directly and parses the result, and then
 * look up values by JSON pointer. Two tests go through write_case instead, because that path can
 * refuse a network and adds notes of its own. The last test reads a fixture, writes it, reads it
 * again and compares the two networks. Expected numbers mostly follow from a 100 MVA base, so 50
 * becomes 0.5.
 */
#include "tx/format/powermodels/writer.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tx/format/mod/write_dispatch.h"
#include "tx/format/powermodels/powermodels_test_support.h"

namespace kelvane::tx::powermodels_writer_tests {
namespace {

using powermodels_test::finding_lines;

// The pq default lets a test add further buses without creating a second reference bus.
Bus powermodels_make_bus(std::uint64_t id, BusKind kind = BusKind::pq) {
  Bus bus;
  bus.id = id;
  bus.kind = kind;
  return bus;
}

template <class Edit>
BalancedNetwork network_with(Edit edit) {
  BalancedNetworkTables body;
  body.name = "net";
  body.base_mva = 100.0;
  body.buses = SharedList<Bus>{powermodels_make_bus(1, BusKind::ref)};
  edit(body);
  return BalancedNetwork{std::move(body)};
}

struct PowermodelsWritten {
  core::json::ValueTree document;
  std::vector<std::string> findings;
  std::string text;

  // A missing pointer records a non-fatal failure that names the pointer, then yields a default
  // value so the remaining checks in the test still run. Use has() when absence is the expected
  // result.
  core::json::Value at(std::string_view pointer) const {
    const auto value = document.root().at_pointer(pointer);
    EXPECT_TRUE(value.has_value()) << pointer;
    return value.value_or(core::json::Value{});
  }
  bool has(std::string_view pointer) const { return document.root().at_pointer(pointer).has_value(); }
  double number(std::string_view pointer) const { return at(pointer).as_number().as_double(); }
  std::vector<double> numbers(std::string_view pointer) const {
    std::vector<double> out;
    const core::json::Value array = at(pointer);
    for (std::size_t i = 0; i < array.size(); ++i) out.push_back(array.element(i).as_number().as_double());
    return out;
  }
};

// Calls the writer without the dispatcher, so the findings are the writer's own. Text that fails
// to parse fails the test and leaves an empty tree in the result.
PowermodelsWritten powermodels_write(const BalancedNetwork& network) {
  CaseText text = write_powermodels_json(network);
  auto tree = core::json::parse_value_tree(text.text);
  EXPECT_TRUE(tree.ok()) << text.text;
  // Braced initialisers are evaluated left to right, so the diagnostics are read before the text
  // is moved out. Keep the text last, matching the member order of the struct.
  return PowermodelsWritten{tree.ok() ? std::move(tree).value() : core::json::ValueTree{}, finding_lines(text.diagnostics),
                 std::move(text.text)};
}

TEST(PowerModelsWriter, AnEmptyNetworkWritesEveryTable) {
  BalancedNetworkTables body;
  body.name = "empty";
  const PowermodelsWritten written = powermodels_write(BalancedNetwork{std::move(body)});
  // Pins the whole text: keys in alphabetical order, two-space indentation, empty tables written
  // as {} rather than left out, and no newline at the end. The base of 100.0 comes from the
  // default in the tables, since this test sets only the name.
  EXPECT_EQ(written.text,
            "{\n  \"baseMVA\": 100.0,\n  \"branch\": {},\n  \"bus\": {},\n  \"dcline\": {},\n  \"gen\": {},\n  "
            "\"load\": {},\n  \"name\": \"empty\",\n  \"per_unit\": true,\n  \"shunt\": {},\n  \"source_type\": "
            "\"matpower\",\n  \"source_version\": \"2\",\n  \"storage\": {},\n  \"switch\": {}\n}");
  // The network has no reference bus, yet the writer itself reports nothing. That note appears
  // when the same kind of network goes through write_case.
  EXPECT_TRUE(written.findings.empty());
}

TEST(PowerModelsWriter, BusesAreKeyedByNumberAsText) {
  const PowermodelsWritten written = powermodels_write(network_with([](BalancedNetworkTables& t) {
    Bus angled = powermodels_make_bus(2);
    angled.va = 30.0;
    angled.name = "two";
    t.buses = SharedList<Bus>{powermodels_make_bus(1, BusKind::ref), angled, powermodels_make_bus(10, BusKind::isolated)};
  }));
  const core::json::Value buses = written.at("/bus");
  ASSERT_EQ(buses.size(), 3u);
  // Keys sort as text, not as numbers, so "10" comes before "2".
  EXPECT_EQ(buses.member_name(0), "1");
  EXPECT_EQ(buses.member_name(1), "10");
  EXPECT_EQ(buses.member_name(2), "2");
  // The value is multiplied by pi/180 on the way out: 30 becomes 0.5235987755982988.
  EXPECT_EQ(written.number("/bus/2/va"), 0.5235987755982988);
  EXPECT_EQ(written.at("/bus/2/name").as_string(), "two");
  EXPECT_EQ(written.number("/bus/10/bus_type"), 4.0);
  EXPECT_EQ(written.number("/bus/1/bus_type"), 3.0);
  // The table key is text, but the number inside source_id stays a JSON number; the compact text
  // would show quotes around 10 otherwise.
  EXPECT_EQ(core::json::to_json_text(written.at("/bus/10/source_id"), core::json::Layout::compact), R"(["bus",10])");
}

// JSON has no NaN, so the value becomes null and its field name is reported. The finding comes
// last even though the NaN sits in the first bus. The two emergency limits are set on different
// buses and still share one finding.
TEST(PowerModelsWriter, NonFiniteValuesAreNullAndNamedLast) {
  const PowermodelsWritten written = powermodels_write(network_with([](BalancedNetworkTables& t) {
    Bus bus = powermodels_make_bus(1, BusKind::ref);
    bus.vm = std::nan("");
    bus.evlo = 0.8;
    Bus second = powermodels_make_bus(2);
    second.evhi = 1.2;
    t.buses = SharedList<Bus>{bus, second};
  }));
  EXPECT_TRUE(written.at("/bus/1/vm").is_null());
  EXPECT_EQ(written.findings, (std::vector<std::string>{
      "EMIT.POWERMODELS.FIELD_DROPPED emergency voltage band(s) (EVHI/EVLO) dropped: this writer "
                          "carries one voltage band",
                          "EMIT.POWERMODELS.NOT_A_NUMBER non-finite numeric values written as JSON null in field(s): "
                          "vm"}));
}

TEST(PowerModelsWriter, Branches) {
  const PowermodelsWritten written = powermodels_write(network_with([](BalancedNetworkTables& t) {
    Branch line;
    line.from = 1;
    line.to = 1;
    line.b = 0.2;
    line.rate_a = 50;
    line.angmin = -30;
    // Copies the line's settings first, so later differences between the two records come from the
    // fields set below.
    Branch transformer = line;
    transformer.tap = 1.0;
    transformer.charging = BranchCharging{0.01, 0.02, 0.03, 0.04};
    transformer.current_ratings = BranchCurrentRatings{5, 0, 7};
    transformer.solution = BranchSolution{10, 20, -10, -20};
    t.branches = SharedList<Branch>{line, transformer};
  }));
  // An unset tap is written as 1.0 with transformer false, while a tap explicitly set to 1.0 is
  // written with transformer true. The flag is what keeps the two cases apart in the document.
  EXPECT_EQ(written.number("/branch/1/tap"), 1.0);
  EXPECT_FALSE(written.at("/branch/1/transformer").as_bool());
  EXPECT_TRUE(written.at("/branch/2/transformer").as_bool());
  // Without explicit charging, b is split evenly between the ends: 0.2 gives 0.1 on each side, and
  // the conductances are 0.
  EXPECT_EQ(written.number("/branch/1/b_fr"), 0.1);
  EXPECT_EQ(written.number("/branch/1/g_to"), 0.0);
  EXPECT_EQ(written.number("/branch/1/rate_a"), 0.5);
  // Unset ratings and an absent solution leave their keys out instead of writing zeros.
  EXPECT_FALSE(written.has("/branch/1/rate_b"));
  EXPECT_FALSE(written.has("/branch/1/pf"));
  // Explicit charging replaces the even split, so the fourth value, 0.04, appears here rather than
  // 0.1.
  EXPECT_EQ(written.number("/branch/2/b_to"), 0.04);
  // Current ratings are not divided by the base: 5 stays 5.0. A zero rating counts as unset, so
  // its key is missing.
  EXPECT_EQ(written.number("/branch/2/c_rating_a"), 5.0);
  EXPECT_FALSE(written.has("/branch/2/c_rating_b"));
  EXPECT_EQ(written.number("/branch/2/qt"), -0.2);
  EXPECT_EQ(written.number("/branch/2/index"), 2.0);
}

TEST(PowerModelsWriter, CostsInPerUnitTerms) {
  const auto gen_cost = [](std::uint8_t model, std::uint64_t ncost, std::vector<double> coeffs) {
    Generator generator;
    generator.bus = 1;
    generator.cost = GenCost{model, 0, 0, ncost, std::move(coeffs)};
    return generator;
  };
  const PowermodelsWritten written = powermodels_write(network_with([&](BalancedNetworkTables& t) {
    Generator plain;
    plain.bus = 1;
    t.generators = SharedList<Generator>{plain,
                                         gen_cost(2, 3, {0.01, 40, 100}),
                                         gen_cost(2, 2, {0.01, 40, 100}),
                                         gen_cost(1, 2, {0, 0, 100, 4000}),
                                         gen_cost(1, 3, {0, 0, 100, 4000, 200})};
  }));
  // A generator without a cost gets none of the cost keys, not even startup.
  EXPECT_FALSE(written.has("/gen/1/model"));
  EXPECT_FALSE(written.has("/gen/1/cost"));
  EXPECT_FALSE(written.has("/gen/1/startup"));
  // Polynomial coefficients run from the highest power down, and each is multiplied by the base
  // raised to its power: 0.01 * 100^2 = 100, 40 * 100 = 4000, and the constant 100 is unchanged.
  EXPECT_EQ(written.numbers("/gen/2/cost"), (std::vector<double>{100.0, 4000.0, 100.0}));
  EXPECT_EQ(written.number("/gen/2/ncost"), 3.0);
  // ncost limits how many coefficients are used. With 2, the first two form a linear cost, so 0.01
  // * 100 = 1 and 40 is the constant; the trailing 100 is ignored.
  EXPECT_EQ(written.numbers("/gen/3/cost"), (std::vector<double>{1.0, 40.0}));
  EXPECT_EQ(written.number("/gen/3/ncost"), 2.0);
  // Piecewise costs are pairs of power and cost. The power is divided by the base, 100 / 100 = 1,
  // while the cost 4000 stays as it is.
  EXPECT_EQ(written.numbers("/gen/4/cost"), (std::vector<double>{0.0, 0.0, 1.0, 4000.0}));
  // Five values hold two whole pairs, so ncost drops from the stated 3 to 2, although all five
  // values are still written.
  EXPECT_EQ(written.numbers("/gen/5/cost").size(), 5u);
  EXPECT_EQ(written.number("/gen/5/ncost"), 2.0);
}

TEST(PowerModelsWriter, DcLineLimits) {
  const PowermodelsWritten written = powermodels_write(network_with([](BalancedNetworkTables& t) {
    Hvdc link;
    link.from = 1;
    link.to = 1;
    link.pmin = -10;
    link.pmax = 20;
    link.loss0 = 1;
    link.loss1 = 0.1;
    link.pt = 5;
    t.hvdc = SharedList<Hvdc>{link};
  }));
  EXPECT_DOUBLE_EQ(written.number("/dcline/1/pminf"), -0.1);
  EXPECT_DOUBLE_EQ(written.number("/dcline/1/pmaxf"), 0.2);
  // The limits at the far end are the near limits less losses, with the sign flipped. For 20 the
  // loss is 1 + 0.1 * 20 = 3, giving -17 / 100 = -0.17. For -10 the loss is 1 - 1 = 0, giving 10 /
  // 100 = 0.1.
  EXPECT_DOUBLE_EQ(written.number("/dcline/1/pmint"), -0.17);
  EXPECT_DOUBLE_EQ(written.number("/dcline/1/pmaxt"), 0.1);
  // The mp_ keys keep the original limits, not divided by the base.
  EXPECT_EQ(written.number("/dcline/1/mp_pmin"), -10.0);
  EXPECT_EQ(written.number("/dcline/1/mp_pmax"), 20.0);
  // pt is written with its sign reversed as well as scaled: 5 becomes -0.05.
  EXPECT_EQ(written.number("/dcline/1/pt"), -0.05);
}

TEST(PowerModelsWriter, SwitchesAndStorage) {
  const PowermodelsWritten written = powermodels_write(network_with([](BalancedNetworkTables& t) {
    Switch open;
    open.from = 1;
    open.to = 1;
    open.closed = false;
    Storage unit;
    unit.bus = 1;
    unit.ps = 5;
    unit.energy = 50;
    t.switches = SharedList<Switch>{open};
    t.storage = SharedList<Storage>{unit, unit, unit};
  }));
  EXPECT_EQ(written.number("/switch/1/state"), 0.0);
  EXPECT_FALSE(written.has("/switch/1/thermal_rating"));
  EXPECT_FALSE(written.has("/switch/1/pf"));
  // Within one storage record ps keeps its value of 5 while energy is divided by the base, 50 /
  // 100 = 0.5.
  EXPECT_EQ(written.number("/storage/3/ps"), 5.0);
  EXPECT_EQ(written.number("/storage/3/energy"), 0.5);
  // Three units produce a single finding that carries the count.
  EXPECT_EQ(written.findings, (std::vector<std::string>{
      "EMIT.POWERMODELS.VALUE_COLLAPSED 3 storage unit(s) mapped with warnings "
                                            "to the PowerModels storage schema"}));
}

// Fills the tables with data the format has no place for and pins the full list of findings,
// including their order, which does not follow the order of assignment below. Repeated records of
// a kind raise the count in one finding rather than adding findings.
TEST(PowerModelsWriter, WhatTheDocumentCannotCarryIsReportedOncePerKind) {
  const PowermodelsWritten written = powermodels_write(network_with([](BalancedNetworkTables& t) {
    t.transformers_3w = SharedList<Transformer3W>{Transformer3W{}, Transformer3W{}};
    t.static_var_compensators = SharedList<StaticVarCompensator>{StaticVarCompensator{}};
    Area area;
    area.number = 1;
    area.name = "north";
    t.areas = SharedList<Area>{area};
    Load exponential;
    exponential.bus = 1;
    exponential.voltage_model = LoadVoltageModel{ExponentialLoadModel{}};
    Load constant = exponential;
    constant.voltage_model = LoadVoltageModel{ConstantPowerLoadModel{}};
    Load zip = exponential;
    // The three loads carry different voltage models, but the expected finding counts just one of
    // them as voltage dependent.
    zip.voltage_model = LoadVoltageModel{ZipLoadModel{1, 1, 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt}};
    core::json::TreeBuilder extras;
    extras.begin_object();
    // Names are added in reverse to show that the finding sorts them. source_id is left out of the
    // report, so six names remain: five are listed and f becomes "1 more".
    for (const char* name : {"source_id", "f", "e", "d", "c", "b", "a"}) {
      extras.key(name);
      extras.u64_value(1);
    }
    extras.end_object();
    zip.extras = core::Extras(extras.finish());
    t.loads = SharedList<Load>{exponential, constant, zip};
    Branch branch;
    branch.from = 1;
    branch.to = 1;
    branch.name = "line";
    branch.rating_sets = {BranchRatingSet{"summer", 150}};
    t.branches = SharedList<Branch>{branch};
    Generator generator;
    generator.bus = 1;
    generator.energy_source = EnergySource::wind;
    generator.voltage_regulation_on = false;
    // The regulated bus is the generator's own bus, and it is still reported as dropped.
    generator.regulated_bus = 1;
    t.generators = SharedList<Generator>{generator, generator};
    Shunt shunt;
    shunt.bus = 1;
    shunt.section_count = 2;
    t.shunts = SharedList<Shunt>{shunt};
    Hvdc link;
    link.from = 1;
    link.to = 1;
    // Setting this one field is enough to trigger the converter finding, whose text names all five
    // converter fields regardless of which were set.
    link.resistance_ohm = 1.5;
    t.hvdc = SharedList<Hvdc>{link};
  }));
  EXPECT_EQ(written.findings, (std::vector<std::string>{
          "EMIT.POWERMODELS.RECORD_DROPPED 2 3-winding transformer(s) dropped: the PowerModels JSON writer emits no "
          "3-winding record",
          "EMIT.POWERMODELS.RECORD_DROPPED 1 static var compensator(s) dropped: the PowerModels JSON writer emits no "
          "static var compensator record",
          "EMIT.POWERMODELS.AREAS_DROPPED the area record states name: PowerModels JSON bus rows carry the area "
          "number, but PowerModels JSON has no record for the area's attributes",
          "EMIT.POWERMODELS.FIELD_DROPPED 1 voltage dependent load model(s) dropped: PowerModels load records carry "
          "static pd/qd only",
          "EMIT.POWERMODELS.RATING_SET_DROPPED branch 1 (1 to 1) rating set summer=150 MVA dropped: PowerModels JSON "
          "has no field for branch rating sets beyond rate_a, rate_b, and rate_c",
          "EMIT.POWERMODELS.EXTRAS_DROPPED 1 load record(s) carry extras the PowerModels JSON writer does not replay, "
          "dropped: `a`, `b`, `c`, `d`, `e` and 1 more",
          "EMIT.POWERMODELS.FIELD_DROPPED `name` of 1 branch record(s) dropped: PowerModels JSON names buses only",
          "EMIT.POWERMODELS.FIELD_DROPPED `energy_source` of 2 generator record(s) dropped: PowerModels JSON "
          "generators read back as `other`",
          "EMIT.POWERMODELS.FIELD_DROPPED `voltage_regulation_on` of 2 generator record(s) dropped: PowerModels "
          "JSON generators read back as regulating",
          "EMIT.POWERMODELS.FIELD_DROPPED `regulated_bus` of 2 generator record(s) dropped: PowerModels JSON has no "
          "field for it",
          "EMIT.POWERMODELS.FIELD_DROPPED `section_count` of 1 shunt record(s) dropped: PowerModels JSON has no field "
          "for it",
          "EMIT.POWERMODELS.FIELD_DROPPED converter data (`resistance_ohm`, `nominal_voltage_kv`, `converters_mode`, "
          "`converter1`, `converter2`) of 1 HVDC link record(s) dropped: PowerModels JSON has no field for it"}));
}

// ---- The dispatcher ----

TEST(PowerModelsWriter, TheDispatcherRefusesWhatWouldNotReadBack) {
  // Per-unit values are divided by the base, so a base of zero leaves nothing meaningful to write.
  const BalancedNetwork zero_base = network_with([](BalancedNetworkTables& t) { t.base_mva = 0.0; });
  auto refused = write_case(zero_base, CaseFormatName{CaseFormat::powermodels_json});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(case_error_to_error(refused.error()).diagnostics().front().code(),
            "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA");
  const BalancedNetwork twice = network_with([](BalancedNetworkTables& t) {
    // Buses are keyed by number, so two buses numbered 4 would need the same key. The message has
    // to contain that number.
    t.buses = SharedList<Bus>{powermodels_make_bus(4, BusKind::ref), powermodels_make_bus(4)};
  });
  auto duplicate = write_case(twice, CaseFormatName{CaseFormat::powermodels_json});
  ASSERT_FALSE(duplicate.ok());
  const std::string message = display_case_error(duplicate.error());
  EXPECT_NE(message.find("4"), std::string::npos) << message;
}

TEST(PowerModelsWriter, TheDispatcherAddsItsNotes) {
  BalancedNetworkTables body;
  body.name = "empty";
  body.base_frequency = 50.0;
  auto written = write_case(BalancedNetwork{std::move(body)}, CaseFormatName{CaseFormat::powermodels_json});
  ASSERT_TRUE(written.ok());
  const std::vector<std::string> lines = finding_lines(written.value().diagnostics);
  // Stops the test before the indexing below if the number of notes differs.
  ASSERT_EQ(lines.size(), 2u);
  // Checks just the start of the message, leaving the rest of its wording free to change.
  EXPECT_TRUE(lines[0].starts_with("EMIT.POWERMODELS.REFERENCE_MISSING no reference (slack) bus")) << lines[0];
  EXPECT_EQ(lines[1],
            "EMIT.POWERMODELS.FIELD_DROPPED system base frequency 50 Hz dropped: PowerModels JSON has no frequency "
            "field (reads back as 60 Hz)");
}

TEST(PowerModelsWriter, AWrittenNetworkReadsBack) {
  const auto first = powermodels_test::read(powermodels_test::fixture("case_per_unit.json"));
  ASSERT_TRUE(first.ok()) << first.error();
  const CaseText text = write_powermodels_json(first.network.value());
  const auto back = powermodels_test::read(text.text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Unit conversions out and back may round, so values may differ by a relative 1e-12. The
  // equality test comes first to accept exact matches directly; when the second value is 0 the
  // tolerance is 0 too, so the first must also be 0.
  const auto near = [](double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::fabs(b); };
  const auto& a = first.tables();
  const auto& b = back.tables();
  ASSERT_EQ(a.buses.size(), b.buses.size());
  for (std::size_t i = 0; i < a.buses.size(); ++i) {
    EXPECT_EQ(a.buses[i].id, b.buses[i].id);
    EXPECT_TRUE(near(a.buses[i].va, b.buses[i].va));
    EXPECT_EQ(a.buses[i].name, b.buses[i].name);
  }
  EXPECT_TRUE(near(a.loads[0].p, b.loads[0].p));
  // Tap, switch state, ncost and the link's pmax must survive exactly; the values compared through
  // near may pick up rounding. The fixed indices require the fixture to hold at least two branches
  // and one of each other record used here, with a cost on the first generator.
  EXPECT_EQ(a.branches[1].tap, b.branches[1].tap);
  EXPECT_TRUE(near(a.branches[1].shift, b.branches[1].shift));
  EXPECT_EQ(a.switches[0].closed, b.switches[0].closed);
  EXPECT_EQ(a.generators[0].cost->ncost, b.generators[0].cost->ncost);
  for (std::size_t i = 0; i < a.generators[0].cost->coeffs.size(); ++i) {
    EXPECT_TRUE(near(a.generators[0].cost->coeffs[i], b.generators[0].cost->coeffs[i]));
  }
  EXPECT_TRUE(near(a.hvdc[0].pt, b.hvdc[0].pt));
  EXPECT_EQ(a.hvdc[0].pmax, b.hvdc[0].pmax);
  EXPECT_TRUE(near(a.storage[0].qmax, b.storage[0].qmax));
}

}  // namespace
}  // namespace kelvane::tx::powermodels_writer_tests
