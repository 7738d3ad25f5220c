// The pandapower JSON writer: table layout, unit conversions, ZIP loads, costs, bus indexes and the
// notes for what the document cannot carry; what it writes reads back.
#include "tx/format/pandapower/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "pandapower_test_support.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// The base voltage is in kV and feeds the ohm conversions. The kind defaults to pq, so a test has
// to ask for the reference bus, and the findings about missing slack generators depend on that one
// argument.
Bus pandapower_bus(std::uint64_t id, double kv, BusKind kind = BusKind::pq) {
  Bus b;
  b.id = id;
  b.base_kv = kv;
  b.kind = kind;
  return b;
}

// A tap of 0 means no tap is stated. Between buses of equal voltage such a branch is written as a
// `line`, while an explicit 1.0 makes it a `trafo` row even though the ratio changes nothing. `b`
// is the total charging, which the writer splits evenly over the two ends.
Branch branch(std::uint64_t from, std::uint64_t to, double r, double x, double b, double tap = 0) {
  Branch result;
  result.from = from;
  result.to = to;
  result.r = r;
  result.x = x;
  result.b = b;
  result.tap = tap;
  return result;
}

// What one write produced, decoded far enough for tests to address single cells: the raw text for
// reading back, the diagnostics as lines, the outer document, and one parsed payload per table.
// Row numbers are positions in the payload's data, not bus ids or positions in the network's
// lists.
struct PandapowerWritten {
  std::string text;
  std::vector<std::string> findings;
  core::json::ValueTree document;
  std::vector<std::pair<std::string, core::json::ValueTree>> frames;

  // The `_object` payload of one table.
  Value frame(std::string_view name) const {
    // A linear search by table name, in the order the tables stood in the document.
    for (const auto& [table, tree] : frames) {
      if (table == name) return tree.root();
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned.
    ADD_FAILURE() << "no table " << name;
    return Value{};
  }
  // The cell of row `row` under `column`.
  Value cell(std::string_view table, std::size_t row, std::string_view column) const {
    const Value payload = frame(table);
    const Value columns = *payload.find("columns");
    // A payload names its columns once, and a row's cells stand in the same order, so the position
    // of the name in `columns` is the position of the cell in the row.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns.element(i).as_string() == column) return payload.find("data")->element(row).element(i);
    }
    ADD_FAILURE() << "no column " << column;
    return Value{};
  }
  double number(std::string_view table, std::size_t row, std::string_view column) const {
    return cell(table, row, column).as_number().as_double();
  }
  std::size_t rows(std::string_view table) const { return frame(table).find("data")->size(); }
};

// Writes the network, then parses the result in two passes. The outer document holds a map under
// `_object`, and inside it a table is an object whose own `_object` is a string of JSON text, so
// that string has to be parsed again before its cells can be reached.
PandapowerWritten pandapower_write(BalancedNetworkTables tables) {
  const CaseText text = write_pandapower_json(BalancedNetwork(std::move(tables)));
  PandapowerWritten written;
  written.text = text.text;
  written.findings = pandapower_test::finding_lines(text.diagnostics);
  // Moving the parse result before calling value() takes the tree out of it instead of copying it.
  // The parse must succeed here, as there is no separate check for an error.
  written.document = std::move(core::json::parse_value_tree(written.text, core::json::ObjectOrder::sorted)).value();
  const Value map = *written.document.root().find("_object");
  for (std::size_t i = 0; i < map.size(); ++i) {
    const Value member = map.member_value(i);
    // Plain members such as `f_hz`, `sn_mva` and `name` are not tables and have no payload to
    // unpack.
    if (!member.is_object()) continue;
    written.frames.emplace_back(
        std::string(map.member_name(i)),
        std::move(core::json::parse_value_tree(member.find("_object")->as_string(), core::json::ObjectOrder::sorted))
            .value());
  }
  return written;
}

// The expected numbers in the tests below rest on these bases. With 100 MVA a 110 kV bus has an
// impedance base of 110 * 110 / 100 = 121 ohm, and the 50 Hz enters the conversion of charging to
// capacitance. Changing either one shifts those numbers.
BalancedNetworkTables base_network(std::vector<Bus> buses) {
  BalancedNetworkTables tables;
  tables.name = "t";
  tables.base_mva = 100;
  tables.base_frequency = 50;
  tables.buses = SharedList<Bus>(std::move(buses));
  return tables;
}

TEST(PandapowerWriter, BusesOnlyLayout) {
  const PandapowerWritten written = pandapower_write(base_network({pandapower_bus(1, 110, BusKind::ref), pandapower_bus(2, 110), pandapower_bus(3, 110)}));
  std::vector<std::string> members;
  const Value map = *written.document.root().find("_object");
  for (std::size_t i = 0; i < map.size(); ++i) members.emplace_back(map.member_name(i));
  // The names come out alphabetically because the document was parsed with sorted members, so this
  // checks which members exist and not the order in which they were written. Tables such as `gen`
  // and `line` are present although the network has no such elements.
  EXPECT_EQ(members, (std::vector<std::string>{"bus", "ext_grid", "f_hz", "format_version", "gen", "line", "load", "name",
                                               "poly_cost", "shunt", "sn_mva", "trafo", "version"}));
  // Bus rows are numbered from 0 whatever the ids are: ids 1, 2 and 3 become 0, 1 and 2. Other
  // tables refer to buses by these numbers.
  EXPECT_EQ(core::json::to_json_text(*written.frame("bus").find("index"), core::json::Layout::compact), "[0,1,2]");
  EXPECT_EQ(written.rows("ext_grid"), 1u);
  EXPECT_EQ(written.findings,
            std::vector<std::string>{"EMIT.PANDAPOWER.VALUE_DEFAULTED 1 reference bus(es) have no generator; emitted "
                                     "zero-output ext_grid rows because pandapower requires a slack element, and those "
                                     "rows read back as generators"});
  const Value bus_frame = *map.find("bus");
  EXPECT_EQ(bus_frame.find("dtype")->find("in_service")->as_string(), "bool");
  EXPECT_EQ(bus_frame.find("orient")->as_string(), "split");
}

// Checks which table a branch lands in, its conversion from per unit, and where charging goes that
// the row itself cannot hold. The same branches are then read back from the text.
TEST(PandapowerWriter, BranchConversions) {
  BalancedNetworkTables tables = base_network({pandapower_bus(1, 110, BusKind::ref), pandapower_bus(2, 110), pandapower_bus(3, 220)});
  Branch asymmetric = branch(1, 2, 0.01, 0.1, 0.04);
  // The fields are conductance and susceptance at the from end, then the same pair at the to end:
  // 0.01 at one end and 0.03 at the other.
  asymmetric.charging = BranchCharging{0, 0.01, 0, 0.03};
  // In order: a plain line; a branch joining 110 kV to 220 kV, a transformer by its voltages
  // although it states no tap; a transformer with tap 1.1 and charging; a transformer by its tap
  // of 1.0 alone, with negative reactance; and the uneven line. Lines and transformers are
  // numbered separately, so the uneven line is `line` row 1 and the three in between are `trafo`
  // rows 0 to 2.
  tables.branches = SharedList<Branch>(
      {branch(1, 2, 0.01, 0.1, 0.02), branch(2, 3, 0.01, 0.1, 0), branch(1, 2, 0.01, 0.1, 0.04, 1.1),
       branch(1, 2, 0.0, -0.05, 0, 1.0), asymmetric});
  const PandapowerWritten written = pandapower_write(std::move(tables));
  EXPECT_EQ(written.rows("line"), 2u);
  EXPECT_EQ(written.rows("trafo"), 3u);
  // 0.02 per unit over 121 ohm, divided by the angular frequency 2 * pi * 50 and scaled to
  // nanofarad, gives about 526.13.
  EXPECT_NEAR(written.number("line", 0, "c_nf_per_km"), 526.1320432789929, 1e-9);
  EXPECT_DOUBLE_EQ(written.number("line", 0, "r_ohm_per_km"), 0.01 * 121);
  EXPECT_EQ(written.number("line", 0, "g_us_per_km"), 0.0);
  EXPECT_EQ(written.number("line", 0, "max_i_ka"), 0.0);
  // The magnitude of the series impedance in percent: sqrt(0.01^2 + 0.1^2) * 100 = 10.0499. The
  // resistance alone gives the 1.0 of `vkr_percent`.
  EXPECT_DOUBLE_EQ(written.number("trafo", 0, "vk_percent"), 10.04987562112089);
  EXPECT_DOUBLE_EQ(written.number("trafo", 0, "vkr_percent"), 1.0);
  EXPECT_EQ(written.number("trafo", 0, "sn_mva"), 100.0);
  // No rating: the impedance base is the network's, the loading limit none.
  EXPECT_EQ(written.number("trafo", 0, "max_loading_percent"), 0.0);
  // The low-voltage side is the to end of the branch, even where that bus has the higher voltage,
  // as with 110 kV to 220 kV here.
  EXPECT_EQ(written.number("trafo", 0, "vn_lv_kv"), 220.0);
  EXPECT_EQ(written.number("trafo", 0, "tap_step_percent"), 0.0);
  EXPECT_EQ(written.number("trafo", 0, "tap_pos"), 1.0);
  // A magnitude has no sign, so the sign of the reactance rides on `vk_percent`; without it the
  // -0.05 could not be read back.
  EXPECT_LT(written.number("trafo", 2, "vk_percent"), 0.0);
  ASSERT_EQ(written.rows("shunt"), 3u);
  EXPECT_EQ(written.cell("shunt", 0, "name").as_string(), "trafo charging");
  // Half of the 0.04 charging is 0.02, or 2 Mvar on 100 MVA. At the tapped end it is divided by
  // 1.1 squared: 2 / 1.21 = 1.6529. Capacitive power is negative in `shunt`, and the other end
  // keeps the full -2.0.
  EXPECT_NEAR(written.number("shunt", 0, "q_mvar"), -1.6528925619834711, 1e-12);
  EXPECT_DOUBLE_EQ(written.number("shunt", 1, "q_mvar"), -2.0);
  // The uneven line: 0.01 at each end in the line, the 0.02 more its to end carries as a shunt there.
  EXPECT_NEAR(written.number("line", 1, "c_nf_per_km"), 0.02 / 121 / (2 * M_PI * 50) * 1e9, 1e-9);
  EXPECT_EQ(written.cell("shunt", 2, "name").as_string(), "line charging");
  // Bus index 1 is the bus with id 2, the to end of the uneven line.
  EXPECT_EQ(written.number("shunt", 2, "bus"), 1.0);
  EXPECT_DOUBLE_EQ(written.number("shunt", 2, "q_mvar"), -2.0);
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.PANDAPOWER.VALUE_SUBSTITUTED 1 line(s) with uneven terminal charging written with the charging "
                "both ends share, the rest as `shunt` rows at the end carrying it (Y_bus exact)",
                "EMIT.PANDAPOWER.VALUE_SUBSTITUTED 1 series capacitive transformer branch(es) (x < 0) written with a "
                "negative vk_percent: kelvane reads the sign back exactly, but pandapower itself treats vk_percent as "
                "a magnitude and will read the reactance positive",
                "EMIT.PANDAPOWER.VALUE_COLLAPSED 2 transformer terminal charging shunt(s) written into `shunt`: "
                "pandapower's trafo magnetizing model is inductive only, so MATPOWER transformer line charging b "
                "rides as bus shunts (Y_bus exact)",
                "EMIT.PANDAPOWER.VALUE_DEFAULTED 1 reference bus(es) have no generator; emitted zero-output ext_grid "
                "rows because pandapower requires a slack element, and those rows read back as generators"}));

  // The written branches read back with their impedances and taps.
  const pandapower_test::Read back = pandapower_test::read(written.text);
  ASSERT_TRUE(back.ok()) << back.error();
  const std::vector<Branch>& read = back.tables().branches.get();
  // Lines are read before transformers, so the order differs from the list above: 0 and 1 are the
  // lines, 2 is the 110 to 220 kV branch, 3 the one with tap 1.1 and 4 the one with negative
  // reactance.
  EXPECT_DOUBLE_EQ(read[0].b, 0.02);
  EXPECT_DOUBLE_EQ(read[3].tap, 1.1);
  EXPECT_DOUBLE_EQ(read[3].r, 0.01);
  EXPECT_DOUBLE_EQ(read[3].x, 0.1);
  EXPECT_DOUBLE_EQ(read[4].x, -0.05);
  EXPECT_EQ(read[3].rate_a, 0.0);
}

// A branch that keeps a pandapower element's own rating, parallel systems and loading limit is
// written with them while they give its rate_a; once rate_a changes, with the limit rate_a gives.
TEST(PandapowerWriter, KeptElementRatings) {
  BalancedNetworkTables tables =
      base_network({pandapower_bus(1, 110, BusKind::ref), pandapower_bus(2, 110), pandapower_bus(3, 20)});
  const auto kept = [](const char* text) {
    return Extras(std::move(core::json::parse_value_tree(text, core::json::ObjectOrder::sorted)).value());
  };
  Branch line = branch(1, 2, 0.01, 0.1, 0.02);
  line.extras = kept(R"({"max_i_ka":0.2,"max_loading_percent":80,"parallel":2})");
  // The rating the kept values imply: 110 kV * 0.2 kA * sqrt(3) * 2 systems * 80 percent, about
  // 60.97 MVA. The writer keeps them only while this agrees with `rate_a`.
  line.rate_a = 110 * 0.2 * std::sqrt(3.0) * 2 * (80.0 / 100);
  // The copy still carries the same extras, but 50 MVA no longer follows from them, so they must
  // not be written.
  Branch changed = line;
  changed.rate_a = 50.0;
  Branch trafo = branch(2, 3, 0.002, 0.05, 0, 1.0);
  trafo.extras = kept(R"({"max_loading_percent":120,"parallel":2,"sn_mva":40})");
  // 40 MVA * 2 units * 120 percent = 96 MVA, which again agrees with the extras.
  trafo.rate_a = 40.0 * 2 * (120.0 / 100);
  tables.branches = SharedList<Branch>({line, changed, trafo});
  const PandapowerWritten written = pandapower_write(std::move(tables));
  const double zb = 110.0 * 110.0 / 100.0;
  EXPECT_EQ(written.number("line", 0, "max_i_ka"), 0.2);
  EXPECT_EQ(written.number("line", 0, "max_loading_percent"), 80.0);
  EXPECT_EQ(written.number("line", 0, "parallel"), 2.0);
  EXPECT_DOUBLE_EQ(written.number("line", 0, "r_ohm_per_km"), 0.01 * zb * 2);  // one of two systems
  // Two systems in parallel add their capacitance, so one system holds half of it, just as it
  // holds twice the resistance.
  EXPECT_DOUBLE_EQ(written.number("line", 0, "c_nf_per_km"), 526.1320432789929 / 2);
  // With the extras set aside, the current follows from the new rating at a limit of 100 percent
  // and one system: 50 / (110 * sqrt(3)) is about 0.262 kA.
  EXPECT_DOUBLE_EQ(written.number("line", 1, "max_i_ka"), 50.0 / (110 * std::sqrt(3.0)));
  EXPECT_EQ(written.number("line", 1, "max_loading_percent"), 100.0);
  EXPECT_EQ(written.number("line", 1, "parallel"), 1.0);
  EXPECT_DOUBLE_EQ(written.number("line", 1, "r_ohm_per_km"), 0.01 * zb);
  EXPECT_EQ(written.number("trafo", 0, "sn_mva"), 40.0);
  EXPECT_EQ(written.number("trafo", 0, "max_loading_percent"), 120.0);
  EXPECT_EQ(written.number("trafo", 0, "parallel"), 2.0);
  // 0.002 per unit on the network's 100 MVA becomes 0.16 percent on the 80 MVA that the two units
  // have together.
  EXPECT_DOUBLE_EQ(written.number("trafo", 0, "vkr_percent"), 0.002 * 80 * 100 / 100);  // on both systems' rating
  // Extras that went into the rows, or that the changed rating overrode, are not reported as
  // dropped.
  for (const std::string& finding : written.findings) {
    EXPECT_EQ(finding.find("EXTRAS_DROPPED"), std::string::npos) << finding;
  }
}

TEST(PandapowerWriter, TransformerMagnetisingGoesIntoTheTransformerRow) {
  // Terminal admittances that are an inductive, lossy magnetising branch at both ends go into the
  // row; at one end only (pandapower's T model would put no impedance on one side of it, and its
  // conversion to a pi divides by that), and as capacitive charging (no T model), they are bus
  // shunts, the one at the tapped end divided by the square of the tap.
  struct Case {
    const char* label;
    BranchCharging charging;
    // Whether the magnetising branch is expected in the transformer row, seen by a positive iron
    // loss `pfe_kw`.
    bool in_row;
    std::size_t shunts;
  };
  // Positive conductance is loss and negative susceptance is inductive. The values of the
  // both-ends case differ slightly from end to end on purpose: the row has to give back each end's
  // own admittance, not their average.
  const Case cases[] = {
      {"high-voltage end", BranchCharging{0.0003, -0.008, 0, 0}, false, 1},
      {"low-voltage end", BranchCharging{0, 0, 0.0003, -0.008}, false, 1},
      {"both ends", BranchCharging{0.00015, -0.004, 0.00016, -0.0041}, true, 0},
      {"capacitive", BranchCharging{0, 0.01, 0, 0.01}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BalancedNetworkTables tables = base_network({pandapower_bus(1, 110, BusKind::ref), pandapower_bus(2, 20)});
    Branch transformer = branch(1, 2, 0.0008, 0.03, 0, 1.02);
    transformer.charging = c.charging;
    transformer.rate_a = 40;
    tables.branches = SharedList<Branch>({transformer});
    const PandapowerWritten written = pandapower_write(std::move(tables));
    ASSERT_EQ(written.rows("trafo"), 1u);
    EXPECT_EQ(written.number("trafo", 0, "pfe_kw") > 0, c.in_row);
    EXPECT_EQ(written.rows("shunt"), c.shunts);
    const pandapower_test::Read back = pandapower_test::read(written.text);
    ASSERT_TRUE(back.ok()) << back.error();
    // Read back, the transformer is the same two-port: series impedance and terminal admittances,
    // in the row or at its buses.
    const Branch& read = back.tables().branches.get()[0];
    EXPECT_NEAR(read.tap, 1.02, 1e-12);
    EXPECT_EQ(read.rate_a, 40.0);
    EXPECT_NEAR(read.r, transformer.r, 1e-12);
    EXPECT_NEAR(read.x, transformer.x, 1e-12);
    // The capacitive case enters neither branch below; for it only the shunt count, the tap, the
    // rating and the series impedance are checked.
    if (c.in_row) {
      ASSERT_TRUE(read.charging.has_value());
      EXPECT_NEAR(read.charging->g_fr, c.charging.g_fr, 1e-12);
      EXPECT_NEAR(read.charging->b_fr, c.charging.b_fr, 1e-12);
      EXPECT_NEAR(read.charging->g_to, c.charging.g_to, 1e-12);
      EXPECT_NEAR(read.charging->b_to, c.charging.b_to, 1e-12);
    } else if (c.shunts == 1) {
      const Shunt& shunt = back.tables().shunts.get()[0];
      // Only the high-voltage case has conductance at the from end, so this tells the two
      // single-shunt cases apart.
      const bool high = c.charging.g_fr != 0.0;
      // A shunt states its power at 1 pu on the 100 MVA base.
      const double scale = (high ? 1.02 * 1.02 : 1.0) / 100;
      EXPECT_EQ(shunt.bus, high ? 1u : 2u);
      EXPECT_NEAR(shunt.g, (high ? c.charging.g_fr : c.charging.g_to) / scale, 1e-10);
      EXPECT_NEAR(shunt.b, (high ? c.charging.b_fr : c.charging.b_to) / scale, 1e-10);
    }
  }
}

// The components are amounts in MW and Mvar, not fractions, given as constant power, current and
// impedance, first active and then reactive. The pandapower columns put impedance before current,
// so the expected shares appear in the opposite order.
ZipLoadModel zip(double pp, double pi, double pz, double qp, double qi, double qz) {
  ZipLoadModel model;
  model.p_constant_power = pp;
  model.p_constant_current = pi;
  model.p_constant_impedance = pz;
  model.q_constant_power = qp;
  model.q_constant_current = qi;
  model.q_constant_impedance = qz;
  return model;
}

// `p` and `q` are the load's stated totals. The writer uses the model's components only when they
// add up to these, so a test can make a stale model by passing totals that do not match.
Load zip_load(double p, double q, ZipLoadModel model) {
  Load load;
  load.bus = 1;
  load.p = p;
  load.q = q;
  load.voltage_model = LoadVoltageModel{model};
  return load;
}

TEST(PandapowerWriter, ZipLoads) {
  BalancedNetworkTables tables = base_network({pandapower_bus(1, 20, BusKind::ref)});
  ZipLoadModel scaled = zip(10, 0, 0, 0, 0, 0);
  scaled.scaling = 2;
  ZipLoadModel unusable = zip(5, 0, 0, 0, 0, 0);
  unusable.scaling = 0;
  // In order: a consistent split; one whose reactive shares differ from its active ones; active
  // parts that add up to 9 instead of 10; parts that cancel to a total of 0, from which no
  // percentage can be formed; a scaling of 2; and a scaling of 0.
  tables.loads = SharedList<Load>({zip_load(10, 5, zip(5, 2, 3, 2.5, 1, 1.5)), zip_load(10, 5, zip(5, 2, 3, 2.5, 2, 0.5)),
                                   zip_load(10, 5, zip(5, 2, 2, 2.5, 1, 1.5)), zip_load(0, 5, zip(-1, 1, 0, 5, 0, 0)),
                                   zip_load(10, 0, scaled), zip_load(5, 0, unusable)});
  const PandapowerWritten written = pandapower_write(std::move(tables));
  const auto shares = [&](std::size_t row) {
    std::vector<double> values;
    for (std::string_view column : {"const_z_p_percent", "const_i_p_percent", "const_z_q_percent", "const_i_q_percent"}) {
      values.push_back(written.number("load", row, column));
    }
    return values;
  };
  // The split shares only: the document states format 3.0.0, whose load table has no symmetric
  // `const_z_percent` / `const_i_percent` (pandapower's conversion would rename them onto the
  // split columns and refuse the table).
  const std::string columns =
      core::json::to_json_text(*written.frame("load").find("columns"), core::json::Layout::compact);
  EXPECT_EQ(columns, R"(["name","bus","p_mw","q_mvar","const_z_p_percent","const_i_p_percent","const_z_q_percent",)"
                     R"("const_i_q_percent","sn_mva","scaling","in_service","type"])");
  const std::vector<double> first = shares(0);
  // Shares of the totals: 3 of 10 MW is 30 percent and 2 of 10 is 20; 1.5 of 5 Mvar is 30 percent
  // and 1 of 5 is 20. In the second load the reactive shares are 0.5 / 5 = 10 and 2 / 5 = 40.
  const std::vector<double> expected_first = {30, 20, 30, 20};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(first[i], expected_first[i], 1e-12);
  const std::vector<double> second = shares(1);
  EXPECT_NEAR(second[2], 10, 1e-12);
  EXPECT_NEAR(second[3], 40, 1e-12);
  // Zero shares throughout mean constant power, the fallback for a split that does not fit the
  // totals.
  EXPECT_EQ(shares(2), std::vector<double>(4, 0.0));
  // The row states power before scaling: 5 MW times a scaling of 2 is the load's 10 MW.
  EXPECT_EQ(written.number("load", 4, "p_mw"), 5.0);
  EXPECT_EQ(written.number("load", 4, "scaling"), 2.0);
  EXPECT_EQ(written.number("load", 5, "scaling"), 1.0);
  EXPECT_TRUE(written.cell("load", 0, "sn_mva").is_null());
  // Only the first three findings, those about loads, are compared; what follows them is left
  // open.
  EXPECT_EQ(std::vector<std::string>(written.findings.begin(), written.findings.begin() + 3),
            (std::vector<std::string>{
                "EMIT.PANDAPOWER.VALUE_SUBSTITUTED pandapower load at bus 1: stale voltage model components did not "
                "match typed p/q; wrote typed p/q as constant power",
                "EMIT.PANDAPOWER.VALUE_SUBSTITUTED pandapower load at bus 1: active ZIP components need a nonzero "
                "total p; wrote typed p/q as constant power",
                "EMIT.PANDAPOWER.VALUE_SUBSTITUTED pandapower load at bus 1: non-finite or unusable scaling 0; wrote "
                "scaling 1"}));
}

Generator generator(std::uint64_t at, std::optional<GenCost> cost) {
  Generator g;
  g.bus = at;
  g.cost = std::move(cost);
  return g;
}

GenCost cost(std::uint8_t model, std::vector<double> coeffs) {
  GenCost c;
  c.model = model;
  c.coeffs = std::move(coeffs);
  // Model 1 lists pairs of power and cost, so its count is half the number of values: six values
  // make three breakpoints. The size is taken from `c.coeffs` because the parameter was moved from
  // just above.
  c.ncost = model == 1 ? c.coeffs.size() / 2 : c.coeffs.size();
  return c;
}

TEST(PandapowerWriter, Costs) {
  BalancedNetworkTables tables = base_network({pandapower_bus(1, 20, BusKind::ref)});
  // Polynomial coefficients run from the highest power down. In order: a quadratic, a cubic, no
  // coefficients, a linear cost, a curve starting at zero cost, a curve starting at a cost of 100,
  // a curve whose powers fall from 50 to 40, and a model that is neither polynomial nor piecewise.
  tables.generators = SharedList<Generator>(
      {generator(1, cost(2, {0.01, 20, 100})), generator(1, cost(2, {5, 0.01, 20, 100})), generator(1, cost(2, {})),
       generator(1, cost(2, {20, 100})), generator(1, cost(1, {0, 0, 50, 1000, 100, 2500})),
       generator(1, cost(1, {10, 100, 50, 1000})), generator(1, cost(1, {50, 0, 40, 10})),
       generator(1, cost(3, {1}))});
  const PandapowerWritten written = pandapower_write(std::move(tables));
  ASSERT_EQ(written.rows("poly_cost"), 4u);
  // The cubic loses its leading 5 and keeps its last three coefficients, so 0.01 is still the
  // quadratic term.
  EXPECT_EQ(written.number("poly_cost", 1, "cp2_eur_per_mw2"), 0.01);
  EXPECT_EQ(written.number("poly_cost", 1, "cp0_eur"), 100.0);
  EXPECT_EQ(written.number("poly_cost", 3, "cp1_eur_per_mw"), 20.0);
  EXPECT_EQ(written.number("poly_cost", 3, "element"), 3.0);
  ASSERT_EQ(written.rows("pwl_cost"), 2u);
  // Ranges with their marginal cost: 1000 / 50 = 20 up to 50 MW, then (2500 - 1000) / 50 = 30 up
  // to 100 MW.
  EXPECT_EQ(core::json::to_json_text(written.cell("pwl_cost", 0, "points"), core::json::Layout::compact),
            "[[0.0,50.0,20.0],[50.0,100.0,30.0]]");
  // (Eight generators at the reference bus: the seven after the first lose their set points.)
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.PANDAPOWER.FIELD_DROPPED 7 generator(s) at a reference bus beside its first in-service one "
                "written as ext_grid rows, whose active power set points pandapower's power flow does not hold (its "
                "external grids share the balance): generator #1 (bus 1, 0 MW), #2 (bus 1, 0 MW), #3 (bus 1, 0 MW), "
                "#4 (bus 1, 0 MW), #5 (bus 1, 0 MW), #6 (bus 1, 0 MW), #7 (bus 1, 0 MW)",
                "EMIT.PANDAPOWER.FIELD_DROPPED 1 generator costs dropped: pandapower carries polynomial (poly_cost) "
                "and piecewise (pwl_cost) costs only",
                "EMIT.PANDAPOWER.VALUE_TRUNCATED 1 generator costs truncated to quadratic: poly_cost carries "
                "cp0/cp1/cp2 only",
                "EMIT.PANDAPOWER.VALUE_DEFAULTED 1 generator costs had no coefficients and were written as zero",
                "EMIT.PANDAPOWER.FIELD_DROPPED 1 piecewise cost curves start at a nonzero cost; pandapower pwl_cost "
                "stores marginal cost per range only, so the absolute objective shifts by that constant",
                "EMIT.PANDAPOWER.FIELD_DROPPED 1 piecewise cost curves dropped: fewer than two breakpoints or "
                "nonincreasing powers"}));
  const pandapower_test::Read back = pandapower_test::read(written.text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Ranges hold slopes only, yet this curve returns exactly because it starts at zero cost: 20 *
  // 50 = 1000, and 30 * 50 more makes 2500.
  EXPECT_EQ(back.tables().generators.get()[4].cost->coeffs, (std::vector<double>{0, 0, 50, 1000, 100, 2500}));
  EXPECT_EQ(back.tables().generators.get()[0].cost->coeffs, (std::vector<double>{0.01, 20, 100}));
}

// Each generator goes to the table that keeps what it does: a voltage-regulating generator of a
// reference bus is the slack (`ext_grid`, with the bus's angle and its rating), one that regulates
// no voltage a static generator (`sgen`), the others `gen`; storage units are `storage` rows. Read
// back, each is the record written (in the tables' order).
TEST(PandapowerWriter, GeneratorTablesAndStorage) {
  Bus slack_bus = pandapower_bus(1, 110, BusKind::ref);
  slack_bus.va = -7.5;
  BalancedNetworkTables tables = base_network({slack_bus, pandapower_bus(2, 110, BusKind::pv), pandapower_bus(3, 110)});
  tables.branches = SharedList<Branch>({branch(1, 2, 0.01, 0.1, 0), branch(2, 3, 0.01, 0.1, 0)});
  Generator statics = generator(3, cost(2, {0.1, 2, 3}));
  // This flag alone sends the generator to `sgen`; the other two leave it at its default and count
  // as voltage regulating.
  statics.voltage_regulation_on = false;
  statics.pg = 4;
  statics.qg = -1.5;
  statics.pmax = 5;
  statics.qmax = 2;
  statics.qmin = -2;
  Generator slack = generator(1, cost(2, {1, 2, 3}));
  slack.vg = 1.02;
  slack.pg = 30;
  slack.qg = 4;
  slack.pmax = 80;
  slack.pmin = -80;
  slack.mbase = 250;
  Generator pv = generator(2, std::nullopt);
  pv.vg = 1.01;
  pv.pg = 6;
  // The order differs from that of the tables on purpose. `gen`, `ext_grid`, `sgen` read back as
  // pv, slack, statics, so the first and last change places and the slack stays second, which is
  // the count of 2 in the findings.
  tables.generators = SharedList<Generator>({statics, slack, pv});
  Storage unit;
  unit.bus = 3;
  unit.ps = 2;
  unit.qs = 0.3;
  unit.energy = 3.2;
  unit.energy_rating = 8;
  unit.charge_rating = 3;
  unit.discharge_rating = 2.5;
  unit.thermal_rating = 4;
  unit.qmin = -1;
  unit.qmax = 1;
  // A unit with a property the table cannot hold still gets its row; only the efficiency is lost,
  // with a note.
  Storage lossy = unit;
  lossy.charge_efficiency = 0.9;
  tables.storage = SharedList<Storage>({unit, lossy});
  const PandapowerWritten written = pandapower_write(tables);
  EXPECT_EQ(written.rows("gen"), 1u);
  EXPECT_EQ(written.rows("ext_grid"), 1u);
  EXPECT_EQ(written.rows("sgen"), 1u);
  EXPECT_EQ(written.rows("storage"), 2u);
  EXPECT_FALSE(written.cell("gen", 0, "slack").as_bool());
  EXPECT_EQ(written.number("ext_grid", 0, "va_degree"), -7.5);
  EXPECT_EQ(written.number("ext_grid", 0, "vm_pu"), 1.02);
  EXPECT_EQ(written.number("ext_grid", 0, "sn_mva"), 250.0);
  // The slack's 30 MW set point is carried in the result table of `ext_grid`, from which the read
  // below recovers `pg`.
  EXPECT_EQ(written.number("res_ext_grid", 0, "p_mw"), 30.0);
  EXPECT_EQ(written.number("sgen", 0, "q_mvar"), -1.5);
  // Stored energy is written as a share of the rating: 3.2 of 8 is 40 percent. Discharging counts
  // as negative power, so the discharge rating of 2.5 becomes the lower limit -2.5.
  EXPECT_EQ(written.number("storage", 0, "soc_percent"), 40.0);
  EXPECT_EQ(written.number("storage", 0, "min_p_mw"), -2.5);
  // Cost rows follow the network's generator order, not that of the tables, so the static
  // generator comes first. `element` is the row within the table named by `et`, hence 0 for the
  // slack.
  EXPECT_EQ(written.cell("poly_cost", 0, "et").as_string(), "sgen");
  EXPECT_EQ(written.cell("poly_cost", 1, "et").as_string(), "ext_grid");
  EXPECT_EQ(written.number("poly_cost", 1, "element"), 0.0);
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.PANDAPOWER.VALUE_COLLAPSED 2 generator(s) change position: pandapower keeps generators in the "
                "tables gen, ext_grid and sgen, which read back in that order",
                "EMIT.PANDAPOWER.FIELD_DROPPED 1 storage unit(s) carry efficiencies, losses, an impedance, a current "
                "rating or an active power control that pandapower storage rows do not hold; dropped"}));

  const pandapower_test::Read back = pandapower_test::read(written.text);
  ASSERT_TRUE(back.ok()) << back.error();
  const std::vector<Generator>& read = back.tables().generators.get();
  ASSERT_EQ(read.size(), 3u);
  for (auto [position, original] : {std::pair{0, pv}, std::pair{1, slack}, std::pair{2, statics}}) {
    const Generator& got = read[static_cast<std::size_t>(position)];
    EXPECT_EQ(got.bus, original.bus);
    EXPECT_EQ(got.pg, original.pg);
    EXPECT_EQ(got.qg, original.qg);
    EXPECT_EQ(got.vg, original.vg);
    EXPECT_EQ(got.pmax, original.pmax);
    EXPECT_EQ(got.mbase, original.mbase);
    EXPECT_EQ(got.voltage_regulation_on, original.voltage_regulation_on);
    EXPECT_EQ(got.cost, original.cost) << position;
  }
  EXPECT_EQ(back.tables().buses.get()[0].va, -7.5);
  const Storage& stored = back.tables().storage.get()[0];
  // The energy passes through a percentage and back, so it is compared within a tolerance; the
  // remaining fields must return exactly.
  EXPECT_NEAR(stored.energy, 3.2, 1e-12);
  EXPECT_EQ(std::tuple(stored.ps, stored.qs, stored.energy_rating, stored.charge_rating, stored.discharge_rating,
                       stored.thermal_rating, stored.qmin, stored.qmax),
            std::tuple(2.0, 0.3, 8.0, 3.0, 2.5, 4.0, -1.0, 1.0));
}

TEST(PandapowerWriter, DroppedKindsAndFrequency) {
  BalancedNetworkTables tables = base_network({pandapower_bus(1, 20, BusKind::ref), pandapower_bus(2, 20)});
  tables.base_frequency = std::numeric_limits<double>::quiet_NaN();
  Branch named = branch(1, 2, 0.01, 0.1, 0);
  named.name = "n";
  tables.branches = SharedList<Branch>({named});
  // Default switches join no bus of this network, so both are dropped and counted in one finding.
  tables.switches = SharedList<Switch>({Switch{}, Switch{}});
  const PandapowerWritten written = pandapower_write(std::move(tables));
  // A NaN frequency cannot be used for the capacitance conversion, so 50 Hz takes its place in the
  // document.
  EXPECT_EQ(written.document.root().find("_object")->find("f_hz")->as_number().as_double(), 50.0);
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.PANDAPOWER.FIELD_DROPPED 1 branch name(s) dropped: pandapower line and trafo names are written "
                "null",
                "EMIT.PANDAPOWER.VALUE_SUBSTITUTED system base frequency NaN Hz is not a positive number; written as "
                "50 Hz",
                "EMIT.PANDAPOWER.VALUE_DEFAULTED 1 reference bus(es) have no generator; emitted zero-output ext_grid "
                "rows because pandapower requires a slack element, and those rows read back as generators",
                "EMIT.PANDAPOWER.RECORD_DROPPED 2 switch(es) dropped: a bus they join is not in the network"}));
  // Despite the dropped records and the replaced frequency, the result is still a document the
  // reader accepts.
  EXPECT_TRUE(pandapower_test::read(written.text).ok());
}

}  // namespace
}  // namespace kelvane::tx
