// Tests of the typed OpenDSS reader: set-up, line codes, voltage sources, untyped objects and the
// completion of the network.
#include "dist/dss/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/source/source.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"

namespace kelvane::dist {
namespace {

constexpr double k_pi = std::numbers::pi;

DssReadResult read(std::string_view text) { return read_dss(parse_dss_case(text, "/input", std::nullopt)); }

std::vector<std::string> messages(const DssReadResult& result) {
  std::vector<std::string> out;
  for (const auto& finding : result.findings) out.push_back(std::string{finding.code()} + ": " + finding.message);
  return out;
}

core::json::ValueTree dss_read_json(std::string_view text) {
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok()) << text;
  return std::move(tree).value();
}

Extras extras_of(std::string_view text) { return Extras{dss_read_json(text)}; }

TEST(DssReadTest, EmptyModelAndOptions) {
  const DssReadResult empty = read("frob\n");
  const auto& network = empty.network.tables();
  EXPECT_FALSE(network.name);
  EXPECT_EQ(network.base_frequency, 60.0);
  EXPECT_EQ(network.source_format, DistFormat::dss);
  EXPECT_TRUE(network.buses.empty() && network.sources.empty() && network.untyped.empty());
  EXPECT_FALSE(network.geo);
  EXPECT_EQ(network.commands, (std::vector<StringPair>{{"frob", ""}}));
  EXPECT_EQ(messages(empty), (std::vector<std::string>{
                                 "PARSE.DSS.SOURCE_MALFORMED: /input:1: unknown command `frob`; line preserved verbatim"}));

  struct Case {
    std::string_view script;
    double frequency;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases{
      {"Set defaultbasefreq=50\nSet defaultbasefrequency=60", 60.0, {}},
      {"Set defaultba=50", 50.0, {}},
      {"Set default=50", 60.0, {}},
      {"Set defaultbasefrequency=fifty", 60.0,
       {"READ.DSS.VALUE_DEFAULTED: option `defaultbasefrequency` value `fifty` does not evaluate; 60 kept"}},
      {"Set defaultbasefreq=50\nSet defaultbasefreq=(1 0 /)", 50.0,
       {"READ.DSS.VALUE_DEFAULTED: option `defaultbasefreq` value `1 0 /` does not evaluate to a finite number; 50 "
        "kept"}},
      {"Set defaultbasefrequency=50 defaultbasefrequencyx=40", 50.0, {}},
      {"Set DefaultBaseFrequency=(25 2 *)", 50.0, {}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    EXPECT_EQ(result.network.tables().base_frequency, c.frequency) << c.script;
    EXPECT_EQ(messages(result), c.messages) << c.script;
  }
  EXPECT_EQ(read("Set defaultbasefreq=50 mode=snap").network->options,
            (std::vector<StringPair>{{"defaultbasefreq", "50"}, {"mode", "snap"}}));
}

TEST(DssReadTest, CircuitSource) {
  const DssReadResult result = read("New Circuit.Feeder basekv=12.47 pu=1.05 angle=30\n");
  const auto& network = result.network.tables();
  EXPECT_EQ(network.name, "Feeder");
  ASSERT_EQ(network.sources.size(), 1u);
  const VoltageSource& source = network.sources[0];
  EXPECT_EQ(source.name, "source");
  EXPECT_EQ(source.bus, "sourcebus");
  EXPECT_EQ(source.terminal_map, (StringList{"1", "2", "3", "4"}));
  const double magnitude = 12.47e3 * 1.05 / std::sqrt(3.0);
  ASSERT_EQ(source.v_magnitude.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(source.v_magnitude[k], magnitude, 1e-9);
  EXPECT_EQ(source.v_magnitude[3], 0.0);
  const std::vector<double> angles{30.0 * k_pi / 180, -90.0 * k_pi / 180, 150.0 * k_pi / 180, 0.0};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(source.v_angle[k], angles[k], 1e-12);
  // The sequence impedances OpenDSSDirect (DSS C-API 0.14.5) gives this source, from the default
  // short-circuit powers at 12.47 kV.
  const core::json::Value extras = source.extras.object();
  EXPECT_EQ(extras.size(), 7u);
  EXPECT_EQ(extras.find("angle")->as_number().as_double(), 30.0);
  EXPECT_EQ(extras.find("basekv")->as_number().as_double(), 12.47);
  EXPECT_EQ(extras.find("pu")->as_number().as_double(), 1.05);
  const std::array<std::pair<std::string_view, double>, 4> engine{
      {{"r1", 0.01885725398760615}, {"x1", 0.07542901595042463}, {"r0", 0.021117972628841495},
       {"x0", 0.0633539178865245}}};
  for (const auto& [key, value] : engine) {
    EXPECT_NEAR(extras.find(key)->as_number().as_double(), value, 1e-12 * value) << key;
  }
  ASSERT_EQ(network.buses.size(), 1u);
  EXPECT_EQ(network.buses[0].id, "sourcebus");
  EXPECT_EQ(network.buses[0].terminals, (StringList{"1", "2", "3", "4"}));
  EXPECT_EQ(network.buses[0].grounded, StringList{"4"});
  EXPECT_EQ(network.defaulted_properties,
            (std::map<std::string, std::vector<std::string>>{{"vsource.source", {"phases", "bus1"}}}));
}

// A one-phase source: its single-phase current is that of its one phase, and stated by impedance
// it solves on the positive-sequence one alone. The values OpenDSSDirect (0.9.4) reports.
TEST(DssReadTest, OnePhaseSourceImpedances) {
  struct Case {
    std::string_view stated;
    std::array<double, 4> engine;
  };
  const std::vector<Case> cases{
      {"Isc3=40000 Isc1=40000 x1r1=10 x0r0=10",
       {0.114423047807848, 1.14423047807848, 0.365713501464529, 3.65713501464529}},
      {"Isc3=40000 Isc1=30000 x1r1=10 x0r0=10",
       {0.114423047807848, 1.14423047807848, 0.563900033824603, 5.63900033824603}},
      {"MVAsc3=3000 MVAsc1=2000 x1r1=10 x0r0=10",
       {0.210526947108362, 2.10526947108362, 0.526317367770905, 5.26317367770905}},
      {"r1=0.1 x1=1 r0=0.3 x0=3", {0.1, 1, 0.1, 1}},
      {"puz1=[0.01 0.1] puz0=[0.03 0.3] basemva=100", {0.63473089, 6.3473089, 0.63473089, 6.3473089}},
  };
  for (const Case& c : cases) {
    const DssReadResult result =
        read("New Circuit.c basekv=79.67 pu=1.0 phases=1 bus1=s " + std::string(c.stated));
    const core::json::Value extras = result.network.tables().sources.at(0).extras.object();
    const std::array<std::string_view, 4> keys{"r1", "x1", "r0", "x0"};
    for (std::size_t k = 0; k < keys.size(); ++k) {
      EXPECT_NEAR(extras.find(keys[k])->as_number().as_double(), c.engine[k], 1e-12 * c.engine[k])
          << c.stated << " " << keys[k];
    }
  }
}

TEST(DssReadTest, SourceShapes) {
  struct Case {
    std::string_view script;
    StringList terminal_map;
    std::vector<double> magnitudes;
    std::vector<double> angles_degrees;
  };
  const std::vector<Case> cases{
      {"New Vsource.S phases=1 basekv=7.2 bus1=a", {"1", "4"}, {7200, 0}, {0, 0}},
      {"New Vsource.S phases=2 basekv=0.24 angle=10 bus1=a", {"1", "2", "4"}, {120, 120, 0}, {10, -170, 0}},
      {"New Vsource.S phases=1 basekv=1 angle=-180 bus1=a", {"1", "4"}, {1000, 0}, {180, 0}},
      {"New Vsource.S phases=1 basekv=1 angle=540 bus1=a", {"1", "4"}, {1000, 0}, {180, 0}},
      {"New Vsource.S basekv=1 bus1=src.3.2.1", {"3", "2", "1", "4"}, {1000 / std::sqrt(3.0), 1000 / std::sqrt(3.0),
                                                                      1000 / std::sqrt(3.0), 0},
       {0, -120, 120, 0}},
      {"New Vsource.S phases=0 bus1=a", {"4"}, {0}, {0}},
      {"New Vsource.S phases=1 basekv=1 bus1=a.2147483647", {"2147483647", "2147483648"}, {1000, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    ASSERT_EQ(result.network.tables().sources.size(), 1u) << c.script;
    const VoltageSource& source = result.network.tables().sources[0];
    EXPECT_EQ(source.terminal_map, c.terminal_map) << c.script;
    ASSERT_EQ(source.v_magnitude.size(), c.magnitudes.size()) << c.script;
    for (std::size_t k = 0; k < c.magnitudes.size(); ++k) {
      EXPECT_NEAR(source.v_magnitude[k], c.magnitudes[k], 1e-9) << c.script;
      EXPECT_NEAR(source.v_angle[k], c.angles_degrees[k] * k_pi / 180.0, 1e-12) << c.script;
    }
  }
  // pu exactly 1 leaves no "pu" in extras; the short-circuit power becomes the sequence impedances
  // OpenDSSDirect (DSS C-API 0.14.5) gives the source; unmodelled properties stay as written.
  const DssReadResult plain = read("New Vsource.S basekv=1 pu=1 mvasc3=2000 scantype=pos bus1=a");
  const core::json::Value extras = plain.network->sources[0].extras.object();
  EXPECT_EQ(extras.size(), 7u);
  EXPECT_FALSE(extras.find("pu").has_value());
  EXPECT_FALSE(extras.find("mvasc3").has_value());
  EXPECT_EQ(extras.find("scantype")->as_string(), "pos");
  const std::array<std::pair<std::string_view, double>, 4> engine{
      {{"r1", 0.00012126781251816648}, {"x1", 0.0004850712500726659}, {"r0", 0.0001358061119185902},
       {"x0", 0.0004074183357557707}}};
  for (const auto& [key, value] : engine) {
    EXPECT_NEAR(extras.find(key)->as_number().as_double(), value, 1e-12 * value) << key;
  }
}

// A source of p > 1 phases holds the line-to-line voltage over 2 sin(pi / p) on each phase, the
// very double of that quotient (three phases through the square root of 3 give the same one).
TEST(DssReadTest, SourceMagnitudesPerPhaseCount) {
  struct Case {
    std::string script;
    std::size_t phases;
    double basekv;
    double pu;
  };
  const std::vector<Case> cases{
      {"New Vsource.S basekv=12.47 pu=1.05 bus1=a", 3, 12.47, 1.05},
      {"New Vsource.S phases=3 basekv=115 pu=1.0001 bus1=a", 3, 115.0, 1.0001},
      {"New Vsource.S phases=3 basekv=0.48 bus1=a", 3, 0.48, 1.0},
      {"New Vsource.S phases=3 basekv=4.16 pu=0.98 bus1=a", 3, 4.16, 0.98},
      {"New Vsource.S phases=2 basekv=0.24 bus1=a", 2, 0.24, 1.0},
      {"New Vsource.S phases=4 basekv=13.2 pu=1.02 bus1=a", 4, 13.2, 1.02},
      {"New Vsource.S phases=5 basekv=1 bus1=a", 5, 1.0, 1.0},
      {"New Vsource.S phases=6 basekv=34.5 bus1=a", 6, 34.5, 1.0},
      {"New Vsource.S phases=12 basekv=2.4 pu=1.01 bus1=a", 12, 2.4, 1.01},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    ASSERT_EQ(result.network.tables().sources.size(), 1u) << c.script;
    const VoltageSource& source = result.network.tables().sources[0];
    const double expected = c.basekv * 1000.0 * c.pu / (2.0 * std::sin(k_pi / static_cast<double>(c.phases)));
    ASSERT_EQ(source.v_magnitude.size(), c.phases + 1) << c.script;
    for (std::size_t k = 0; k < c.phases; ++k) EXPECT_EQ(source.v_magnitude[k], expected) << c.script;
    EXPECT_EQ(source.v_magnitude[c.phases], 0.0) << c.script;
  }
  // Three phases: the line-to-neutral voltage is the line-to-line one over the square root of 3.
  const DssReadResult three = read("New Vsource.S basekv=12.47 bus1=a");
  EXPECT_NEAR(three.network->sources[0].v_magnitude[0], 12470.0 / 1.7320508075688772, 1e-9);
}

// A source angle is held in radians in (-pi, pi]: the angle's remainder of a whole turn, a half
// turn read as +pi. Each phase angle is the very double of that reduction, near the ends of the
// range and several turns out alike.
TEST(DssReadTest, SourceAnglesWrapIntoOneTurn) {
  const auto reference = [](double degrees) {
    const double x = degrees * k_pi / 180.0;
    double t = std::fmod(x + k_pi, 2.0 * k_pi);
    if (t < 0) t += 2.0 * k_pi;
    return t <= 0 ? k_pi : t - k_pi;
  };
  const std::vector<std::string> angles{"0",   "-0",  "30",    "-90",  "150",        "180",         "-180",
                                        "179.9999999", "-179.9999999", "360", "-360", "540", "-540",
                                        "719.5", "1e6", "-1e6", "1e300"};
  for (const std::string& angle : angles) {
    const std::string script = "New Vsource.S phases=3 basekv=1 angle=" + angle + " bus1=a";
    const DssReadResult result = read(script);
    ASSERT_EQ(result.network.tables().sources.size(), 1u) << script;
    const VoltageSource& source = result.network.tables().sources[0];
    ASSERT_EQ(source.v_angle.size(), 4u) << script;
    const double degrees = std::stod(angle);
    for (std::size_t k = 0; k < 3; ++k) {
      const double expected = reference(degrees - static_cast<double>(k) * 120.0);
      EXPECT_EQ(source.v_angle[k], expected) << script << " phase " << k;
      EXPECT_GT(source.v_angle[k], -k_pi) << script;
      EXPECT_LE(source.v_angle[k], k_pi) << script;
    }
  }
  // A half turn either way is +pi; a whole turn is 0.
  EXPECT_EQ(read("New Vsource.S phases=1 basekv=1 angle=-180 bus1=a").network->sources[0].v_angle[0], k_pi);
  EXPECT_EQ(read("New Vsource.S phases=1 basekv=1 angle=360 bus1=a").network->sources[0].v_angle[0], 0.0);
}

TEST(DssReadTest, LineCodes) {
  const DssReadResult result = read(
      "New Linecode.Bare nphases=3\n"
      "New Linecode.Kft nphases=3 r1=0.1 units=Kft normamps=400 emergamps=600\n"
      "New Linecode.Fifty nphases=1 r1=0.2 x1=0.3 c1=10 r0=9 basefreq=50\n"
      "New Linecode.Tri nphases=2 rmatrix=(1 | 2 3) xmatrix=(1 2 3) units=none\n");
  const auto& codes = result.network.tables().linecodes;
  ASSERT_EQ(codes.size(), 4u);
  const double b60 = 2 * k_pi * 60 * 1e-9 * 0.5;

  const DistLineCode& bare = codes[0];
  EXPECT_EQ(bare.n_conductors, 3u);
  EXPECT_NEAR(bare.r_series[0][0], (2 * 0.058 + 0.1784) / 3, 1e-15);
  EXPECT_NEAR(bare.r_series[0][1], (0.1784 - 0.058) / 3, 1e-15);
  EXPECT_NEAR(bare.x_series[1][1], (2 * 0.1206 + 0.4047) / 3, 1e-15);
  EXPECT_NEAR(bare.b_to[2][2], (2 * 3.4 + 1.6) / 3 * b60, 1e-20);
  EXPECT_NEAR(bare.b_from[0][2], (1.6 - 3.4) / 3 * b60, 1e-20);
  EXPECT_EQ(bare.g_from, FloatMatrix(3, std::vector<double>(3, 0.0)));
  EXPECT_EQ(bare.i_max, (FloatList{600, 600, 600}));

  const DistLineCode& kft = codes[1];
  EXPECT_NEAR(kft.r_series[0][0], (2 * 0.1 + 0.1784) / 3 / 304.8, 1e-18);
  EXPECT_NEAR(kft.b_to[0][0], (2 * 3.4 + 1.6) / 3 * b60 / 304.8, 1e-22);
  EXPECT_EQ(kft.i_max, (FloatList{600, 600, 600}));
  EXPECT_EQ(kft.extras, extras_of(R"({"normamps": "400", "units": "Kft"})"));

  // Stated at 50 Hz and solved at 60 Hz: the earth return's resistance (0.01805 ohms per unit
  // length) added for the frequency's rise, its reactance correction (Xg = 0.155081, rho = 100)
  // taken off before the reactance scales, and the capacitance's susceptance at 60 Hz.
  const DistLineCode& fifty = codes[2];
  const double scale = 60.0 / 50.0;
  const double correction = 0.5 * 0.155081 / std::log(658.5 * std::sqrt(100.0 / 50.0)) * std::log(scale);
  EXPECT_NEAR(fifty.r_series[0][0], 0.2 + 0.01805 * (scale - 1), 1e-15);
  EXPECT_NEAR(fifty.x_series[0][0], (0.3 - correction) * scale, 1e-15);
  EXPECT_NEAR(fifty.b_to[0][0], 10 * b60, 1e-20);

  const DistLineCode& tri = codes[3];
  EXPECT_EQ(tri.r_series, (FloatMatrix{{1, 2}, {2, 3}}));
  EXPECT_NEAR(tri.x_series[0][0], (2 * 0.1206 + 0.4047) / 3, 1e-15);
  EXPECT_EQ(tri.extras, extras_of(R"({"units": "none", "xmatrix": "1 2 3"})"));

  EXPECT_EQ(result.network.tables().defaulted_properties,
            (std::map<std::string, std::vector<std::string>>{{"linecode.Bare", {"rmatrix", "emergamps"}},
                                                             {"linecode.Fifty", {"emergamps"}},
                                                             {"linecode.Tri", {"emergamps"}}}));
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.RETAINED_SOURCE_ONLY: linecode Tri: `xmatrix` does not parse as a 2x2 "
                                  "matrix; sequence values apply and the text is kept in extras"}));
}

TEST(DssReadTest, OtherClassesAreKeptUntyped) {
  const DssReadResult result = read(
      "New Monitor.M1 element=Line.L1 1\nNew Loadshape.A npts=2\nNew LoadShape.B\nNew loadshape.C\n"
      "New WireData.W diam=1\n");
  const auto& untyped = result.network.tables().untyped;
  std::vector<std::string> names;
  for (const auto& object : untyped) names.push_back(object.class_name + "." + object.name);
  EXPECT_EQ(names, (std::vector<std::string>{"monitor.M1", "loadshape.A", "loadshape.B", "loadshape.C",
                                             "wiredata.W"}));
  EXPECT_EQ(untyped[0].props, (std::vector<UntypedProperty>{{"element", "Line.L1"}, {std::nullopt, "1"}}));
  const std::string profile = "` object(s) are outside the static circuit profile (schedules, calculation "
                              "instructions, and output requests are not interpreted); retained for exact same format "
                              "writing";
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.RETAINED_SOURCE_ONLY: 3 `loadshape" + profile,
                                  "READ.DSS.RETAINED_SOURCE_ONLY: 1 `monitor" + profile}));

  // Controls and elements of other classes: one finding per class, after those of the profile.
  const DssReadResult controls =
      read("New Fault.F1 bus1=B\nNew CapControl.C1 element=Line.L1\nNew Monitor.M1 element=Line.L1\n"
           "New capcontrol.C2\nNew XfmrCode.X1\n");
  EXPECT_EQ(controls.network.tables().untyped.size(), 5u);
  const std::string kept = "`, are kept untyped: the network does not model the class, so what OpenDSS does with "
                           "them is not in the network";
  EXPECT_EQ(messages(controls), (std::vector<std::string>{
                                    "READ.DSS.RETAINED_SOURCE_ONLY: 1 `monitor" + profile,
                                    "READ.DSS.OBJECT_UNTYPED: 2 `capcontrol` object(s), the first `C1" + kept,
                                    "READ.DSS.OBJECT_UNTYPED: 1 `fault` object(s), the first `F1" + kept}));
}

TEST(DssReadTest, BusCoordinates) {
  struct Case {
    std::string_view coordinates;
    std::optional<DistLocation> location;
    bool remark;
  };
  const std::vector<Case> cases{
      {"", std::nullopt, false},
      {"SetBusXY sourcebus -75.1 40.2", DistLocation{-75.1, 40.2, std::nullopt}, true},
      {"SetBusXY SourceBus 500 200\nSetBusXY other 1 1", DistLocation{500, 200, std::nullopt}, false},
      {"SetBusXY sourcebus 180 -90", DistLocation{180, -90, std::nullopt}, true},
      {"SetBusXY sourcebus 1 1\nSetBusXY sourcebus 1 (0 0 /)", DistLocation{1, 1, std::nullopt}, true},
      {"SetBusXY sourcebus 500 1\nSetBusXY SOURCEBUS 2 3", DistLocation{2, 3, std::nullopt}, true},
      {"SetBusXY nowhere 5 5", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(std::string{"New Circuit.C\n"} + std::string{c.coordinates});
    const auto& network = result.network.tables();
    ASSERT_EQ(network.buses.size(), 1u);
    EXPECT_EQ(network.buses[0].location, c.location) << c.coordinates;
    EXPECT_EQ(network.geo.has_value(), !c.coordinates.empty()) << c.coordinates;
    if (network.geo) {
      EXPECT_EQ(network.geo->space.kind, core::CoordinateSpaceKind::unknown);
      EXPECT_EQ(network.geo->kind, CoordinateSource::source);
    }
    const bool remarked = !result.findings.empty() && result.findings.back().code() == "READ.DSS.COORDINATE_SPACE_UNKNOWN";
    EXPECT_EQ(remarked, c.remark) << c.coordinates;
    if (remarked) {
      EXPECT_EQ(result.findings.back().message,
                "OpenDSS buscoords fit longitude/latitude ranges; coordinate space remains unknown because Buscoords "
                "does not declare a CRS");
    }
  }
  // A coordinate that does not evaluate to a finite number is refused, never stored.
  const DssReadResult infinite = read("New Circuit.C\nSetBusXY sourcebus 1 (0 0 /)\n");
  EXPECT_FALSE(infinite.network.tables().buses[0].location);
  EXPECT_EQ(messages(infinite), (std::vector<std::string>{"PARSE.DSS.SOURCE_MALFORMED: /input:2: setbusxy needs a bus "
                                                          "and numeric x and y"}));
}

TEST(DssReadTest, FeederFixtureSourcesAndCodes) {
  auto source = core::source_from_path(std::string{KELVANE_TEST_DATA_DIR} + "/dss/feeder/feeder.dss");
  ASSERT_TRUE(source.ok());
  auto primary = core::acquire_primary_buffer(*source);
  ASSERT_TRUE(primary.ok());
  const DssReadResult result = read_dss(parse_dss_case(core::strip_utf8_bom(**primary), "/input", *source));
  const auto& network = result.network.tables();
  EXPECT_EQ(network.name, "Brookfield");
  ASSERT_EQ(network.linecodes.size(), 4u);
  EXPECT_EQ(network.linecodes[3].name, "_line_L04");
  ASSERT_EQ(network.sources.size(), 1u);
  EXPECT_EQ(network.sources[0].bus, "grid");
  EXPECT_NEAR(network.sources[0].v_magnitude[0], 24.9e3 * 1.02 / std::sqrt(3.0), 1e-9);
  EXPECT_EQ(network.options.size(), 2u);
  EXPECT_EQ(network.commands.size(), 2u);
  ASSERT_EQ(network.lines.size(), 7u);
  EXPECT_EQ(network.lines[0].name, "L01");
  EXPECT_NEAR(network.lines[0].length, 1200 * 0.3048, 1e-9);
  EXPECT_NEAR(network.lines[1].length, 0.4 * 1609.344, 1e-9);
  EXPECT_EQ(network.lines[2].terminal_map_from, StringList{"2"});
  ASSERT_EQ(network.switches.size(), 1u);
  EXPECT_EQ(network.switches[0].name, "Tie");
  std::size_t geometry = 0;
  for (const auto& finding : result.findings) {
    EXPECT_NE(finding.code(), "READ.DSS.LINECODE_UNKNOWN");
    geometry += finding.code() == "READ.DSS.GEOMETRY_UNRESOLVED";
  }
  EXPECT_EQ(geometry, 1u);
  ASSERT_EQ(network.loads.size(), 5u);
  EXPECT_EQ(network.loads[0].terminal_map, (StringList{"1", "2", "3", "4"}));
  EXPECT_EQ(network.loads[1].terminal_map, (StringList{"2", "4"}));
  EXPECT_EQ(network.loads[3].terminal_map, (StringList{"1", "3"}));
  EXPECT_EQ(network.loads[2].configuration, DistConfiguration::delta);
  ASSERT_EQ(network.shunts.size(), 2u);
  EXPECT_EQ(network.shunts[1].terminal_map, StringList{"3"});
  // The switch control opened the tie and left nothing else.
  EXPECT_TRUE(network.switches[0].open);
  ASSERT_EQ(network.ibrs.size(), 1u);
  EXPECT_EQ(network.ibrs[0].control_profile, "IC1");
  ASSERT_EQ(network.control_profiles.size(), 2u);
  EXPECT_TRUE(network.control_profiles[1].volt_var.has_value());
  // Every object is accounted for: typed, kept whole, or consumed (the volt-var curve, the inverter and
  // switch controls). The efficiency curve no control takes is kept whole.
  EXPECT_EQ(network.linecodes.size() - 1 + network.sources.size() + network.lines.size() + network.switches.size() +
                network.loads.size() + network.shunts.size() + network.transformers.size() + network.ibrs.size() +
                network.untyped.size() + 3,
            36u);
  EXPECT_TRUE(std::any_of(network.untyped.begin(), network.untyped.end(), [](const UntypedObject& object) {
    return object.class_name == "xycurve" && object.name == "Eff";
  }));
  ASSERT_EQ(network.transformers.size(), 4u);
  EXPECT_EQ(network.transformers[0].windings[0].conn, WindingConnection::delta);
  EXPECT_EQ(network.transformers[0].windings[1].v_ref, 12470.0);
  EXPECT_EQ(network.transformers[0].xsc_pct, FloatList{7.5});
  EXPECT_EQ(network.transformers[2].windings[1].bus, "hubr");
  EXPECT_EQ(network.transformers[2].windings[1].terminal_map, (StringList{"2", "4"}));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(network.transformers[i].extras.find("bmopf_subtype")->as_string(), "single_phase_autotransformer");
  }
  EXPECT_TRUE(network.geo.has_value());
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadLinesTest, PhaseCountsUnitsAndCodes) {
  const std::string codes =
      "New Linecode.LC3 nphases=3 r1=0.3 units=km\nNew Linecode.Plain nphases=2\n";
  struct Case {
    std::string_view line;
    std::string linecode;
    std::size_t phases;
    double length;
  };
  const std::vector<Case> cases{
      {"New Line.L1 bus1=a bus2=b phases=1 linecode=lc3 length=2", "lc3", 3, 2000.0},
      // A phase count after the code makes the line's matrices anew of the code's sequence values:
      // the line has a code of its own.
      {"New Line.L1 bus1=a bus2=b linecode=LC3 phases=1 length=2", "_line_L1", 1, 2000.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3 length=2 units=kft", "lc3", 3, 609.6},
      {"New Line.L1 bus1=a bus2=b linecode=plain length=2 units=kft", "plain", 2, 2.0},
      {"New Line.L1 bus1=a bus2=b linecode=nowhere length=2 units=kft", "nowhere", 3, 2.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3", "lc3", 3, 1000.0},
      // Of repeated assignments the last of each counts, and the later of the two decides.
      {"New Line.L1 bus1=a bus2=b linecode=lc3 phases=1 linecode=lc3", "lc3", 3, 1000.0},
      {"New Line.L1 bus1=a bus2=b phases=1 linecode=lc3 phases=2", "_line_L1", 2, 1000.0},
      {"New Line.L1 bus1=a bus2=b phases=2 linecode=plain phases=1 linecode=lc3", "lc3", 3, 1000.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3 phases=1\nEdit Line.L1 linecode=plain", "plain", 2, 1.0},
      {"New Line.L1 bus1=a bus2=b linecode=lc3\nEdit Line.L1 phases=1", "_line_L1", 1, 1000.0},
      // A phase count that does not read gives way to the code's; an unknown code has none.
      {"New Line.L1 bus1=a bus2=b phases=x linecode=plain", "plain", 2, 1.0},
      {"New Line.L1 bus1=a bus2=b phases=2 linecode=nowhere", "nowhere", 2, 1.0},
      {"New Line.L1 bus1=a bus2=b linecode=nowhere phases=2", "nowhere", 2, 1.0},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(codes + std::string{c.line});
    const auto& network = result.network.tables();
    ASSERT_EQ(network.lines.size(), 1u) << c.line;
    const DistLine& line = network.lines[0];
    EXPECT_EQ(line.linecode, c.linecode) << c.line;
    EXPECT_EQ(line.terminal_map_from.size(), c.phases) << c.line;
    EXPECT_NEAR(line.length, c.length, 1e-9) << c.line;
    EXPECT_FALSE(line.i_max) << c.line;
  }
  const DssReadResult unknown = read(codes + "New Line.L1 bus1=a bus2=b linecode=nowhere");
  EXPECT_EQ(messages(unknown).back(), "READ.DSS.LINECODE_UNKNOWN: line L1 references unknown linecode `nowhere`");
}

// Each line naming an undeclared code is reported, in line order, however often and in whatever
// order the names repeat; names are compared ASCII case ignored, and a line's own code counts as
// declared.
TEST(DssReadLinesTest, EveryLineOfAnUnknownCodeIsReported) {
  std::string script = "New Linecode.a nphases=1\nNew Linecode.b nphases=1\nNew Linecode.c nphases=1\n";
  const std::vector<std::pair<std::string_view, std::string_view>> lines{
      {"L1", "a"}, {"L2", "x1"}, {"L3", "B"},  {"L4", "c"},        {"L5", "x2"}, {"L6", "A"},
      {"L7", "x1"}, {"L8", ""},  {"L9", "_LINE_L8"}, {"L10", "x2"}, {"L11", "b"}, {"L12", "X1"}};
  for (const auto& [name, code] : lines) {
    script += core::str_cat("New Line.", name, " bus1=s bus2=t");
    if (!code.empty()) script += core::str_cat(" linecode=", code);
    script += "\n";
  }
  std::vector<std::string> unknown;
  for (const std::string& message : messages(read(script))) {
    if (message.starts_with("READ.DSS.LINECODE_UNKNOWN: ")) unknown.push_back(message.substr(27));
  }
  EXPECT_EQ(unknown, (std::vector<std::string>{"line L2 references unknown linecode `x1`",
                                               "line L5 references unknown linecode `x2`",
                                               "line L7 references unknown linecode `x1`",
                                               "line L10 references unknown linecode `x2`",
                                               "line L12 references unknown linecode `X1`"}));
}

// Lines out of service leave the network's lines: each line naming an unknown code is reported by
// its own name, those taken out first.
TEST(DssReadLinesTest, LinesOutOfServiceOfAnUnknownCodeAreReportedByName) {
  const DssReadResult result = read(
      "New Linecode.a nphases=1\nNew Line.L1 bus1=s bus2=t linecode=x1\nNew Line.L2 bus1=s bus2=t linecode=a\n"
      "New Line.L3 bus1=s bus2=t linecode=x2\nNew Line.L4 bus1=s bus2=t linecode=x3\n"
      "New Line.L5 bus1=s bus2=t linecode=a\n"
      "Disable Line.L1\nOpen Line.L4 2\nDisable Line.L2\n");
  std::vector<std::string> unknown;
  for (const std::string& message : messages(result)) {
    if (message.starts_with("READ.DSS.LINECODE_UNKNOWN: ")) unknown.push_back(message.substr(27));
  }
  EXPECT_EQ(unknown, (std::vector<std::string>{"line L1 references unknown linecode `x1`",
                                               "line L4 references unknown linecode `x3`",
                                               "line L3 references unknown linecode `x2`"}));
  std::vector<std::string> lines;
  for (const DistLine& line : result.network.tables().lines) lines.push_back(line.name);
  EXPECT_EQ(lines, (std::vector<std::string>{"L3", "L5"}));
}

// Node 0 of every connection becomes its bus's ground terminal, for connections of a few maps
// met in turns on buses of different ground labels (a bus with a node above 3 is grounded past
// it): each load's map is its nodes with 0 written as the ground label of its own bus.
TEST(DssReadLinesTest, GroundNodesTakeTheLabelOfTheirBus) {
  std::string script;
  std::vector<std::vector<std::string>> written;
  std::uint64_t state = 99;
  for (std::size_t i = 0; i < 240; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t bus = (state >> 33) % 9;
    const std::size_t phase = 1 + (state >> 40) % 3;
    const bool two = (state >> 45) % 4 == 0;
    std::vector<std::string> nodes{std::to_string(phase)};
    if (two) nodes.push_back(std::to_string(phase % 3 + 1));
    nodes.push_back("0");
    std::string text = core::str_cat("b", bus);
    for (const std::string& node : nodes) text += "." + node;
    script += core::str_cat("New Load.l", i, " bus1=", text, " phases=", two ? 2 : 1, " kv=2.4 kw=1\n");
    written.push_back(nodes);
  }
  // Buses 6 to 8 carry a node above 3, so that their ground label is past it.
  for (std::size_t bus = 6; bus < 9; ++bus) script += core::str_cat("New Line.x", bus, " bus1=b", bus, ".", bus - 1, " bus2=far", bus, ".1 phases=1\n");
  const DssReadResult result = read(script);
  const auto& tables = result.network.tables();
  ASSERT_EQ(tables.loads.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const DistLoad& load = tables.loads[i];
    const auto bus = std::find_if(tables.buses.begin(), tables.buses.end(), [&](const DistBus& held) { return held.id == load.bus; });
    ASSERT_NE(bus, tables.buses.end()) << load.bus;
    ASSERT_EQ(bus->grounded.size(), 1u) << load.bus;
    std::vector<std::string> expected = written[i];
    expected.back() = bus->grounded.front();
    EXPECT_EQ(load.terminal_map, expected) << load.name;
  }
  EXPECT_EQ(std::find_if(tables.buses.begin(), tables.buses.end(), [](const DistBus& held) { return held.id == "b7"; })
                ->grounded.front(),
            "7");
}

// Lines that write one line code name alike hold its text once; a name written otherwise (letter
// case included) is kept as written, in a text of its own, and an inline code's name is the line's.
TEST(DssReadLinesTest, LineCodeNamesWrittenAlikeAreShared) {
  const DssReadResult result = read(
      "New Linecode.mtx601 nphases=3 r1=0.3\nNew Linecode.seq3 nphases=3 r1=0.2\n"
      "New Line.A bus1=x bus2=y linecode=mtx601\n"
      "New Line.B bus1=y bus2=z linecode=seq3\n"
      "New Line.C bus1=z bus2=w linecode=mtx601\n"
      "New Line.D bus1=w bus2=v linecode=MTX601\n"
      "New Line.E bus1=v bus2=u r1=0.1\n"
      "New Line.F bus1=u bus2=t linecode=seq3\n");
  const auto& lines = result.network.tables().lines;
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::string> expected{"mtx601", "seq3", "mtx601", "MTX601", "_line_E", "seq3"};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].linecode.str(), expected[i]) << i;
  EXPECT_TRUE(lines[0].linecode.shares_with(lines[2].linecode));
  EXPECT_TRUE(lines[1].linecode.shares_with(lines[5].linecode));
  EXPECT_FALSE(lines[0].linecode.shares_with(lines[1].linecode));
  EXPECT_FALSE(lines[0].linecode.shares_with(lines[3].linecode));
  EXPECT_EQ(result.network.tables().linecodes.back().name, "_line_E");
}

// A bus has one terminal per node it was connected at, in node order, node 0 as a ground terminal
// labelled one past the highest other node and at least 4; buses of alike and of other nodes
// (past 63 among them) follow each other.
TEST(DssReadLinesTest, BusTerminalsFollowTheirNodes) {
  const std::vector<std::vector<int>> node_sets{
      {1, 2, 3}, {1, 2, 3, 0}, {3, 0}, {3}, {1, 2, 3}, {2, 0}, {70, 1}, {1, 70, 0}, {63, 0}, {64, 0},
      {5, 1, 0}, {1, 2, 3, 0}, {2, 0}, {1, 2, 3}, {3, 0}, {70, 1}, {2, 1}, {7}, {7, 0}, {1}};
  std::string script;
  for (std::size_t i = 0; i < node_sets.size(); ++i) {
    std::string nodes;
    for (const int node : node_sets[i]) nodes += core::str_cat(".", node);
    script += core::str_cat("New Line.l", i, " bus1=a", i, nodes, " bus2=z", i, nodes, " phases=", node_sets[i].size(),
                            "\n");
  }
  const DssReadResult result = read(script);
  EXPECT_TRUE(result.findings.empty()) << messages(result).front();
  const auto& buses = result.network.tables().buses;
  ASSERT_EQ(buses.size(), 2 * node_sets.size());
  for (std::size_t i = 0; i < node_sets.size(); ++i) {
    std::vector<int> others;
    bool ground = false;
    for (const int node : node_sets[i]) {
      if (node == 0) ground = true;
      else others.push_back(node);
    }
    std::sort(others.begin(), others.end());
    std::vector<std::string> terminals;
    for (const int node : others) terminals.push_back(std::to_string(node));
    std::vector<std::string> grounded;
    if (ground) grounded.push_back(std::to_string(std::max(others.empty() ? 0 : others.back(), 3) + 1));
    terminals.insert(terminals.end(), grounded.begin(), grounded.end());
    for (const std::string& id : {core::str_cat("a", i), core::str_cat("z", i)}) {
      const auto bus = std::find_if(buses.begin(), buses.end(), [&id](const DistBus& held) { return held.id == id; });
      ASSERT_NE(bus, buses.end()) << id;
      EXPECT_EQ(bus->terminals, terminals) << id;
      EXPECT_EQ(bus->grounded, grounded) << id;
    }
  }
}

// Lines naming many codes, each in turns and in more than one letter case, each take the phase
// count and length unit of the code they name and keep the name as they wrote it.
TEST(DssReadLinesTest, ManyCodesNamedInTurns) {
  constexpr std::size_t k_codes = 12;
  const std::vector<std::string_view> units{"km", "ft", "mi", "m"};
  const std::vector<double> metres{1000.0, 0.3048, 1609.344, 1.0};
  std::string script;
  for (std::size_t c = 0; c < k_codes; ++c) {
    script += core::str_cat("New Linecode.Code", c, " nphases=", c % 3 + 1, " units=", units[c % 4], "\n");
  }
  struct Expected {
    std::string linecode;
    std::size_t phases;
    double length;
  };
  std::vector<Expected> expected;
  for (std::size_t i = 0; i < 60; ++i) {
    // Codes taken in a walk that comes back to each after the others, or soon.
    const std::size_t c = (i * 7 + i / 13) % k_codes;
    const std::string written = core::str_cat(i % 5 == 0 ? "CODE" : "code", c);
    script += core::str_cat("New Line.L", i, " bus1=a bus2=b linecode=", written, " length=2\n");
    expected.push_back({written, c % 3 + 1, 2.0 * metres[c % 4]});
  }
  const DssReadResult result = read(script);
  const auto& lines = result.network.tables().lines;
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].linecode.str(), expected[i].linecode) << i;
    EXPECT_EQ(lines[i].terminal_map_from.size(), expected[i].phases) << i;
    EXPECT_NEAR(lines[i].length, expected[i].length, 1e-9) << i;
  }
  for (const std::string& message : messages(result)) EXPECT_FALSE(message.starts_with("READ.DSS.LINECODE_UNKNOWN")) << message;
}

// Lines and switches of random ends (bus names in two letter cases, nodes written or not, ground
// nodes, nodes that are no node numbers, ends written as an end before them), checked against
// their terminal maps, buses and findings worked out here from the texts alone: each end lays its
// nodes over 1..n, a node below 1 (or unreadable) being ground; a bus is registered at its first
// end with the name written there, and carries the nodes of all its ends, its ground terminal
// after them; each end of an unreadable node is reported, in line order.
TEST(DssReadLinesTest, RandomEndsAgreeWithTheirTexts) {
  const std::vector<std::string_view> names{"a", "A", "b", "n1", "N1", "bus_2"};
  const std::vector<std::string_view> nodes{"",   ".1",   ".2",     ".3",     ".1.2",     ".2.3",  ".1.2.3",
                                            ".3.2.1", ".0", ".1.0", ".x", ".1.2.3.0", ".4", ".2.x"};
  std::mt19937 random{5};
  struct End {
    std::string written;
    std::size_t phases;
  };
  struct Line {
    std::string name;
    bool is_switch;
    End from;
    End to;
  };
  std::vector<Line> lines;
  std::string script;
  std::string last_to = "a";
  for (std::size_t i = 0; i < 400; ++i) {
    const auto any_end = [&] { return core::str_cat(names[random() % names.size()], nodes[random() % nodes.size()]); };
    const std::size_t phases = random() % 3 + 1;
    Line line{core::str_cat("L", i), random() % 8 == 0, {random() % 2 == 0 ? last_to : any_end(), phases},
              {random() % 16 == 0 ? std::string{} : any_end(), phases}};
    script += core::str_cat("New Line.", line.name, " phases=", phases, " bus1=", line.from.written);
    if (!line.to.written.empty()) script += core::str_cat(" bus2=", line.to.written);
    if (line.is_switch) script += " switch=yes";
    script += "\n";
    last_to = line.to.written.empty() ? last_to : line.to.written;
    lines.push_back(std::move(line));
  }
  // What each end gives, worked out from its text.
  const auto name_of = [](const std::string& written) { return written.substr(0, written.find('.')); };
  const auto positions_of = [](const End& end) {
    std::vector<std::int64_t> given;
    for (std::size_t dot = end.written.find('.'); dot != std::string::npos; dot = end.written.find('.', dot + 1)) {
      const std::string piece = end.written.substr(dot + 1, end.written.find('.', dot + 1) - dot - 1);
      given.push_back(piece == "x" ? 0 : std::stoll(piece));
    }
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < end.phases; ++i) {
      positions.push_back(i < given.size() ? std::max<std::int64_t>(given[i], 0) : static_cast<std::int64_t>(i + 1));
    }
    return positions;
  };
  std::vector<std::string> bus_order;
  std::map<std::string, std::string> display;
  std::map<std::string, std::set<std::int64_t>> bus_nodes;
  std::vector<std::string> unreadable;
  for (const Line& line : lines) {
    for (const End* end : {&line.from, &line.to}) {
      const std::string key = core::ascii_lower(name_of(end->written));
      if (display.emplace(key, name_of(end->written)).second) bus_order.push_back(key);
      for (const std::int64_t node : positions_of(*end)) bus_nodes[key].insert(node);
      if (end->written.find(".x") != std::string::npos) {
        unreadable.push_back(core::str_cat("line ", line.name, ": bus `", end->written, "`"));
      }
    }
  }
  const auto ground_of = [&](const std::string& key) {
    return std::max<std::int64_t>(*bus_nodes.at(key).rbegin(), 3) + 1;
  };
  const auto map_of = [&](const End& end) {
    const std::string key = core::ascii_lower(name_of(end.written));
    std::vector<std::string> labels;
    for (const std::int64_t node : positions_of(end)) labels.push_back(core::str_cat(node == 0 ? ground_of(key) : node));
    return labels;
  };

  const DssReadResult result = read(script);
  const auto& network = result.network.tables();
  std::size_t line_at = 0;
  std::size_t switch_at = 0;
  for (const Line& line : lines) {
    const auto check = [&](const std::string& bus_from, const std::string& bus_to, const TerminalList& map_from,
                           const TerminalList& map_to) {
      EXPECT_EQ(bus_from, name_of(line.from.written)) << line.name;
      EXPECT_EQ(bus_to, name_of(line.to.written)) << line.name;
      EXPECT_EQ(map_from, map_of(line.from)) << line.name << " " << line.from.written;
      EXPECT_EQ(map_to, map_of(line.to)) << line.name << " " << line.to.written;
    };
    if (line.is_switch) {
      ASSERT_LT(switch_at, network.switches.size());
      const DistSwitch& made = network.switches[switch_at++];
      EXPECT_EQ(made.name, line.name);
      check(made.bus_from, made.bus_to, made.terminal_map_from, made.terminal_map_to);
    } else {
      ASSERT_LT(line_at, network.lines.size());
      const DistLine& made = network.lines[line_at++];
      EXPECT_EQ(made.name, line.name);
      check(made.bus_from, made.bus_to, made.terminal_map_from, made.terminal_map_to);
    }
  }
  EXPECT_EQ(line_at, network.lines.size());
  EXPECT_EQ(switch_at, network.switches.size());
  ASSERT_EQ(network.buses.size(), bus_order.size());
  for (std::size_t i = 0; i < bus_order.size(); ++i) {
    const std::string& key = bus_order[i];
    EXPECT_EQ(network.buses[i].id, display.at(key)) << key;
    std::vector<std::string> terminals;
    for (const std::int64_t node : bus_nodes.at(key)) {
      if (node != 0) terminals.push_back(core::str_cat(node));
    }
    std::vector<std::string> grounded;
    if (bus_nodes.at(key).contains(0)) {
      terminals.push_back(core::str_cat(ground_of(key)));
      grounded.push_back(core::str_cat(ground_of(key)));
    }
    EXPECT_EQ(network.buses[i].terminals, terminals) << key;
    EXPECT_EQ(network.buses[i].grounded, grounded) << key;
  }
  std::vector<std::string> reported;
  for (const auto& finding : result.findings) {
    const std::string_view message = finding.message;
    const std::size_t cut = message.find(" names a node that is not a node number");
    if (cut != std::string_view::npos) reported.emplace_back(message.substr(0, cut));
  }
  EXPECT_EQ(reported, unreadable);
}

// A line reads within a feeder as it reads alone, whatever the lines before it wrote: runs of
// lines writing their phases, units, codes and lengths alike (as a feeder writes them), among
// them values that do not read, that are clamped or that name no unit, each reported on every
// line that writes it.
TEST(DssReadLinesTest, ALineReadsAsItDoesAlone) {
  const std::string codes =
      "New Linecode.c3 nphases=3 r1=0.1 x1=0.2 units=kft\nNew Linecode.c1 nphases=1 r1=0.3 x1=0.4\n";
  const std::vector<std::string> phase_counts{"",         "phases=3",       "phases=1", "phases=x",
                                              "phases=99", "phases=(1 2 +)", "phases=\"3\"", "phases=2"};
  const std::vector<std::string> units{"", "units=ft", "units=FT", "units=zz", "units=none", "units=kft", "units=\"ft\""};
  const std::vector<std::string> named_codes{"", "linecode=c3", "linecode=C1", "linecode=nowhere"};
  const std::vector<std::string> lengths{"length=1", "length=2.5", "length=abc", "", "length=(1 0 /)"};
  const std::vector<std::string> others{"", "", "", "emergamps=300", "normamps=5", "foo=bar", "emergamps=lots"};
  std::vector<std::string> lines;
  std::uint64_t state = 777;
  std::array<std::size_t, 5> last{};
  const auto pick = [&](std::size_t slot, const std::vector<std::string>& choices) -> const std::string& {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if ((state >> 33) % 4 == 0) last[slot] = (state >> 40) % choices.size();
    return choices[last[slot]];
  };
  for (std::size_t i = 0; i < 400; ++i) {
    // Each between buses of its own, so that no other line changes their terminals.
    lines.push_back(core::str_cat("New Line.l", i, " bus1=a", i, ".1.2.3 bus2=b", i, " ", pick(0, phase_counts), " ",
                                  pick(1, units), " ", pick(2, named_codes), " ", pick(3, lengths), " ",
                                  pick(4, others), "\n"));
  }
  std::string script = codes;
  for (const std::string& line : lines) script += line;
  // Lines naming an undeclared code are reported once the lines are read: those findings are
  // compared apart. The raw parse's findings name places in the script, and are left out.
  const auto split = [](const DssReadResult& result, std::vector<std::string>& unknown, std::vector<std::string>& rest) {
    for (std::string& finding : messages(result)) {
      if (finding.find("/input:") != std::string::npos) continue;
      (finding.starts_with("READ.DSS.LINECODE_UNKNOWN") ? unknown : rest).push_back(std::move(finding));
    }
  };
  const DssReadResult together = read(script);
  const std::vector<DistLine>& read_together = together.network.tables().lines;
  ASSERT_EQ(read_together.size(), lines.size());
  std::vector<std::string> alone_unknown;
  std::vector<std::string> alone_rest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DssReadResult alone = read(codes + lines[i]);
    const std::vector<DistLine>& read_alone = alone.network.tables().lines;
    ASSERT_EQ(read_alone.size(), 1u) << lines[i];
    const DistLine& expected = read_alone[0];
    const DistLine& actual = read_together[i];
    EXPECT_EQ(actual.extras, expected.extras) << lines[i];
    EXPECT_EQ(actual.length, expected.length) << lines[i];
    EXPECT_EQ(actual.linecode, expected.linecode) << lines[i];
    EXPECT_EQ(actual.i_max, expected.i_max) << lines[i];
    EXPECT_EQ(actual.terminal_map_from, expected.terminal_map_from) << lines[i];
    EXPECT_EQ(actual.terminal_map_to, expected.terminal_map_to) << lines[i];
    split(alone, alone_unknown, alone_rest);
  }
  std::vector<std::string> together_unknown;
  std::vector<std::string> together_rest;
  split(together, together_unknown, together_rest);
  EXPECT_EQ(together_rest, alone_rest);
  EXPECT_EQ(together_unknown, alone_unknown);
  // The runs hold every kind of value: findings of each are among those compared.
  for (const std::string_view reported : {"unknown units `zz`", "`phases` value `x`", "count property 99",
                                          "`length` value `abc`", "`emergamps` value `lots`"}) {
    EXPECT_TRUE(std::any_of(together_rest.begin(), together_rest.end(),
                            [&](const std::string& finding) { return finding.find(reported) != std::string::npos; }))
        << reported;
  }
}

// Equal terminal lists of one read are held once; a map whose node 0 becomes its bus's ground
// terminal gets a list of its own, and the others keep theirs.
TEST(DssReadLinesTest, EqualTerminalListsAreShared) {
  const DssReadResult result = read(
      "New Line.A bus1=x.1.2.3 bus2=y.1.2.3 phases=3\n"
      "New Line.B bus1=y.1.2.3 bus2=z.1.2.3 phases=3\n"
      "New Line.C bus1=z.1.0 bus2=w.1.2 phases=2\n");
  const auto& network = result.network.tables();
  ASSERT_EQ(network.lines.size(), 3u);
  const DistLine& a = network.lines[0];
  const DistLine& b = network.lines[1];
  const DistLine& c = network.lines[2];
  const std::vector<std::string> three{"1", "2", "3"};
  EXPECT_EQ(a.terminal_map_from, three);
  EXPECT_TRUE(a.terminal_map_from.shares_with(a.terminal_map_to));
  EXPECT_TRUE(a.terminal_map_from.shares_with(b.terminal_map_from));
  EXPECT_TRUE(a.terminal_map_from.shares_with(b.terminal_map_to));
  EXPECT_EQ(c.terminal_map_from, (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(c.terminal_map_to, (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(network.buses.size(), 4u);
  for (const DistBus& bus : network.buses) {
    if (bus.id == "z") {
      EXPECT_EQ(bus.terminals, (std::vector<std::string>{"1", "2", "3", "4"}));
      EXPECT_EQ(bus.grounded, (std::vector<std::string>{"4"}));
    } else if (bus.id == "w") {
      EXPECT_TRUE(bus.terminals.shares_with(c.terminal_map_to)) << bus.id;
      EXPECT_TRUE(bus.grounded.empty()) << bus.id;
    } else {
      EXPECT_TRUE(bus.terminals.shares_with(a.terminal_map_from)) << bus.id;
      EXPECT_TRUE(bus.grounded.empty()) << bus.id;
    }
  }
}

TEST(DssReadLinesTest, InlineImpedancesMakeTheirOwnCode) {
  const DssReadResult result = read(
      "New Linecode.First nphases=1\n"
      "New Line.L1 bus1=a.1.2 bus2=b.1.2 phases=2 r1=0.1 x1=0.2 r0=0.3 x0=0.6 c1=3 c0=1 length=3 units=ft "
      "emergamps=400 normamps=300\n");
  const auto& network = result.network.tables();
  ASSERT_EQ(network.linecodes.size(), 2u);
  const DistLineCode& code = network.linecodes[1];
  EXPECT_EQ(code.name, "_line_L1");
  EXPECT_EQ(network.lines[0].linecode, "_line_L1");
  const double ft = 0.3048;
  EXPECT_NEAR(code.r_series[0][0], (2 * 0.1 + 0.3) / 3 / ft, 1e-12);
  EXPECT_NEAR(code.x_series[0][1], (0.6 - 0.2) / 3 / ft, 1e-12);
  EXPECT_NEAR(code.b_to[1][1], (2 * 3 + 1) / 3.0 * 2 * k_pi * 60 * 1e-9 / ft * 0.5, 1e-18);
  EXPECT_EQ(code.i_max, (FloatList{400, 400}));
  EXPECT_NEAR(network.lines[0].length, 3 * ft, 1e-12);
  EXPECT_FALSE(network.lines[0].i_max);
  EXPECT_EQ(network.lines[0].extras, extras_of(R"({"normamps": "300", "units": "ft"})"));

  // No impedance at all: the sequence defaults, recorded as r1 and x1; a missing length and rating too.
  const DssReadResult bare = read("New Line.L2 bus1=a");
  EXPECT_EQ(bare.network.tables().defaulted_properties.at("line.L2"),
            (std::vector<std::string>{"length", "r1", "x1", "emergamps"}));
  EXPECT_EQ(bare.network.tables().lines[0].bus_to, "");
  EXPECT_EQ(bare.network.tables().lines[0].terminal_map_to, (StringList{"1", "2", "3"}));
}

TEST(DssReadLinesTest, SwitchesAndGeometry) {
  for (std::string_view yes : {"Yes", "true", "1", "y"}) {
    const DssReadResult result = read("New Line.S1 bus1=a bus2=b switch=" + std::string{yes});
    EXPECT_EQ(result.network.tables().switches.size(), 1u) << yes;
    EXPECT_TRUE(result.network.tables().lines.empty()) << yes;
  }
  for (std::string_view no : {"no", "0", "false"}) {
    const DssReadResult result = read("New Line.S1 bus1=a bus2=b switch=" + std::string{no});
    ASSERT_EQ(result.network.tables().lines.size(), 1u) << no;
    EXPECT_FALSE(result.network.tables().lines[0].extras.find("switch")) << no;
  }
  const DssReadResult result = read("New Line.S1 bus1=a bus2=b.1.2.0 switch=y linecode=lc r1=0.1 normamps=5");
  const DistSwitch& line_switch = result.network.tables().switches.at(0);
  EXPECT_FALSE(line_switch.open);
  EXPECT_EQ(line_switch.i_max, (FloatList{600, 600, 600}));
  EXPECT_EQ(line_switch.terminal_map_to, (StringList{"1", "2", "4"}));
  // The kept texts assigned after switch=yes are named in the order assigned, for a writer to state
  // them after its own.
  EXPECT_EQ(line_switch.extras, extras_of(R"({"after_switch": "linecode r1 normamps", "linecode": "lc", )"
                                          R"("normamps": "5", "r1": "0.1"})"));
  // Both follow switch=yes, where OpenDSS applies them.
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.RETAINED_SOURCE_ONLY: line S1: `linecode` follows switch=yes, so OpenDSS "
                                  "applies it; the switch has no field for it; kept in extras",
                                  "READ.DSS.RETAINED_SOURCE_ONLY: line S1: `r1` follows switch=yes, so OpenDSS "
                                  "applies it; the switch has no field for it; kept in extras"}));
  const DssReadResult before = read("New Line.S1 bus1=a bus2=b r1=0.1 switch=y");
  EXPECT_EQ(before.network.tables().switches.at(0).extras, extras_of(R"({"r1": "0.1"})"));
  EXPECT_EQ(messages(before), (std::vector<std::string>{"READ.DSS.RETAINED_SOURCE_ONLY: line S1: `r1` is ignored by "
                                                        "OpenDSS on switch=yes; kept in extras"}));
  EXPECT_TRUE(result.network.tables().linecodes.empty());

  const DssReadResult geometry = read("New Line.G1 bus1=a bus2=b geometry=pole length=2");
  EXPECT_TRUE(geometry.network.tables().lines.empty());
  EXPECT_TRUE(geometry.network.tables().buses.empty());
  ASSERT_EQ(geometry.network.tables().untyped.size(), 1u);
  EXPECT_EQ(geometry.network.tables().untyped[0].class_name, "line");
  ASSERT_EQ(geometry.findings.size(), 1u);
  EXPECT_EQ(geometry.findings[0].severity, core::Severity::Error);
  EXPECT_EQ(geometry.findings[0].message,
            "line G1: geometry-derived conductor impedances are unresolved; the complete source object is retained "
            "without a synthetic linecode or terminal map");

  // Any one property of the geometry family keeps the line whole; names that share a length or a
  // first letter with one of them do not.
  const std::vector<std::pair<std::string_view, bool>> cases{
      {"New Line.G bus1=a bus2=b geometry=pole", true},
      {"New Line.G bus1=a bus2=b Spacing=s1 length=2", true},
      {"New Line.G bus1=a bus2=b wires=[w1 w2 w3]", true},
      {"New Line.G bus1=a bus2=b linecode=lc CNCables=[c1 c2 c3]", true},
      {"New Line.G bus1=a bus2=b tscables=[t1]", true},
      {"New Line.G bus1=a bus2=b spacing=", true},
      {"New Line.G bus1=a bus2=b linecode=lc length=2", false},
      {"New Line.G bus1=a bus2=b switch=no c1=1 c0=1 cmatrix=(1 | 0 1 | 0 0 1) seasons=1 units=ft", false},
      {"New Line.G bus1=a bus2=b rmatrix=(1 | 0 1 | 0 0 1) xmatrix=(1 | 0 1 | 0 0 1) r0=1 x0=1 geometryx=1", false},
  };
  for (const auto& [text, whole] : cases) {
    const DssReadResult line = read(text);
    EXPECT_EQ(line.network.tables().untyped.size(), whole ? 1u : 0u) << text;
    EXPECT_EQ(line.network.tables().lines.size(), whole ? 0u : 1u) << text;
    std::size_t unresolved = 0;
    for (const auto& finding : line.findings) unresolved += finding.code() == "READ.DSS.GEOMETRY_UNRESOLVED";
    EXPECT_EQ(unresolved, whole ? 1u : 0u) << text;
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

const DistLoad& only_load(const DssReadResult& result) {
  EXPECT_EQ(result.network.tables().loads.size(), 1u);
  return result.network.tables().loads.at(0);
}

TEST(DssReadLoadsTest, DefaultLoad) {
  const DssReadResult result = read("New Load.L1");
  const DistLoad& load = only_load(result);
  const double pf = 0.88;
  const double kvar = std::sqrt(1 / (pf * pf) - 1) * 10;
  EXPECT_EQ(load.configuration, DistConfiguration::wye);
  EXPECT_EQ(load.bus, "");
  EXPECT_EQ(load.terminal_map, (StringList{"1", "2", "3", "4"}));
  ASSERT_EQ(load.p_nom.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(load.p_nom[k], 10000.0 / 3, 1e-9);
    EXPECT_NEAR(load.q_nom[k], kvar * 1000 / 3, 1e-9);
  }
  EXPECT_NEAR(kvar, 5.397428, 1e-6);
  const auto* model = std::get_if<ConstantPowerModel>(&load.voltage_model.get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->v_nom, FloatList(3, 12470 / std::sqrt(3.0)));
  EXPECT_EQ(result.network.tables().defaulted_properties.at("load.L1"),
            (std::vector<std::string>{"phases", "kv", "kw", "pf"}));
  EXPECT_EQ(load.extras, extras_of(R"({"kv": 12.47, "pf": 0.88, "phases": 3})"));

  const DssReadResult at_bus = read("New Load.L1 bus1=675");
  EXPECT_NEAR(only_load(at_bus).p_nom[0], 3333.33, 0.01);
}

TEST(DssReadLoadsTest, PowerReplay) {
  struct Case {
    std::string_view script;
    double kw;
    double kvar;
    bool pf_in_extras;
  };
  const std::vector<Case> cases{
      {"New Load.L kw=200 kvar=100", 200, 100, false},
      {"New Load.L kvar=100 kw=200", 200, std::sqrt(1 / (0.88 * 0.88) - 1) * 200, true},
      {"New Load.L kvar=30 pf=0.9", 10, 30, false},
      {"New Load.L kw=100 pf=-0.9", 100, -std::sqrt(1 / 0.81 - 1) * 100, true},
      {"New Load.L kw=100 pf=0.9\n~ kvar=30\n~ kw=50", 50, 15, true},
      {"New Load.L kw=(50 2 *) kvar=fifty", 100, std::sqrt(1 / (0.88 * 0.88) - 1) * 100, true},
      // The connected kVA and its allocation factor size the load at the power factor in force.
      {"New Load.L xfkva=50 pf=0.9\nLoad.L.allocationfactor=0.3", 13.5, std::sqrt(1 / 0.81 - 1) * 13.5, true},
      {"New Load.L xfkva=50 pf=0.9", 22, std::sqrt(1 / 0.81 - 1) * 22, true},
      {"New Load.L xfkva=50 kw=20", 20, std::sqrt(1 / (0.88 * 0.88) - 1) * 20, true},
      // An allocated load keeps its reactive power through a statement that gives no power factor.
      {"New Load.L kw=20 kvar=5 allocationfactor=0.5", 20, 5, false},
      {"New Load.L kw=20 allocationfactor=0.5", 20, std::sqrt(1 / (0.88 * 0.88) - 1) * 10, false},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const DistLoad& load = only_load(result);
    EXPECT_NEAR(load.p_nom[0] * 3 / 1000, c.kw, 1e-9) << c.script;
    EXPECT_NEAR(load.q_nom[0] * 3 / 1000, c.kvar, 1e-9) << c.script;
    EXPECT_EQ(load.extras.find("pf").has_value(), c.pf_in_extras) << c.script;
  }
  const DssReadResult given = read("New Load.L kvar=30 pf=0.9");
  EXPECT_EQ(given.network.tables().defaulted_properties.at("load.L"), (std::vector<std::string>{"phases", "kv", "kw"}));
  // kw 200 and kvar 100: the power factor follows them.
  const DssReadResult both = read("New Load.L kw=200 kvar=100 model=2");
  EXPECT_EQ(only_load(both).extras, extras_of(R"({"kv": 12.47, "model": 2, "phases": 3})"));
}

// A value that does not evaluate to a finite number is reported once per object and property,
// its written text kept in the extras, and never stored as NaN or infinity.
TEST(DssReadValuesTest, ValuesThatDoNotEvaluate) {
  struct Case {
    std::string script;
    std::string message;
    std::string property;
    std::string text;
  };
  const std::string load = "New Load.L bus1=a phases=1 ";
  const std::vector<Case> cases{
      {load + "kw=1O0", "load L: `kw` value `1O0` does not evaluate; 10 kept", "kw", "1O0"},
      {load + "kw=abc", "load L: `kw` value `abc` does not evaluate; 10 kept", "kw", "abc"},
      {load + "kw=nan", "load L: `kw` value `nan` does not evaluate; 10 kept", "kw", "nan"},
      {load + "kw=1e999999", "load L: `kw` value `1e999999` does not evaluate; 10 kept", "kw", "1e999999"},
      {load + "kv=4.16x", "load L: `kv` value `4.16x` does not evaluate; 12.47 kept", "kv", "4.16x"},
      {load + "pf=0.9.5", "load L: `pf` value `0.9.5` does not evaluate; 0.88 kept", "pf", "0.9.5"},
      // A power factor of 0 or above 1 in magnitude gives no finite reactive power.
      {load + "pf=0", "load L: `pf` value `0` is not a power factor (0 < |pf| <= 1); 0.88 kept", "pf", "0"},
      {load + "pf=1.5", "load L: `pf` value `1.5` is not a power factor (0 < |pf| <= 1); 0.88 kept", "pf", "1.5"},
      {load + "kw=5 pf=0.9 pf=-2",
       "load L: `pf` value `-2` is not a power factor (0 < |pf| <= 1); 0.9 kept", "pf", "-2"},
      {"New Generator.G bus1=b pf=1.01",
       "generator G: `pf` value `1.01` is not a power factor (0 < |pf| <= 1); 0.88 kept", "pf", "1.01"},
      {load + "kw=5 kw=(-1 sqrt)", "load L: `kw` value `-1 sqrt` does not evaluate to a finite number; 5 kept", "kw",
       "-1 sqrt"},
      {load + "kvar={1 0 /}", "load L: `kvar` value `1 0 /` does not evaluate to a finite number; 0 kept", "kvar",
       "1 0 /"},
      {load + "kw=abc\n~ kw=abd", "load L: `kw` value `abc` does not evaluate; 10 kept", "kw", "abd"},
      {"New Line.a bus1=s bus2=b length=(0 0 /)",
       "line a: `length` value `0 0 /` does not evaluate to a finite number; 1 kept", "length", "0 0 /"},
      {"New Line.a bus1=s bus2=b r1=x", "line a: `r1` value `x` does not evaluate; 0.058 kept", "r1", "x"},
      {"New Capacitor.C bus1=b kvar=(1 0 /)",
       "capacitor C: `kvar` value `1 0 /` does not evaluate; 1200 kept", "kvar", "1 0 /"},
      {"New Reactor.R bus1=b kvar=(1 0 /)",
       "reactor R: `kvar` value `1 0 /` does not evaluate; 100 kept", "kvar", "1 0 /"},
      {"New Generator.G bus1=b kw=lots", "generator G: `kw` value `lots` does not evaluate; 1000 kept", "kw", "lots"},
      {"New Vsource.S basekv=(-1 sqrt)",
       "vsource S: `basekv` value `-1 sqrt` does not evaluate to a finite number; 115 kept", "basekv", "-1 sqrt"},
      {"New Load.L model=eight", "load L: `model` value `eight` does not evaluate; 1 kept", "model", "eight"},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    EXPECT_EQ(messages(result), (std::vector<std::string>{"READ.DSS.VALUE_DEFAULTED: " + c.message})) << c.script;
    const auto& network = result.network.tables();
    const Extras* extras = nullptr;
    std::vector<double> numbers;
    if (!network.loads.empty()) {
      extras = &network.loads[0].extras;
      numbers = network.loads[0].p_nom;
      numbers.insert(numbers.end(), network.loads[0].q_nom.begin(), network.loads[0].q_nom.end());
    } else if (!network.lines.empty()) {
      extras = &network.lines[0].extras;
      numbers.push_back(network.lines[0].length);
      for (const auto& row : network.linecodes.back().r_series) numbers.insert(numbers.end(), row.begin(), row.end());
    } else if (!network.shunts.empty()) {
      extras = &network.shunts[0].extras;
      for (const auto& row : network.shunts[0].b) numbers.insert(numbers.end(), row.begin(), row.end());
    } else if (!network.generators.empty()) {
      extras = &network.generators[0].extras;
      numbers = network.generators[0].p_nom;
    } else {
      extras = &network.sources[0].extras;
      numbers = network.sources[0].v_magnitude;
    }
    ASSERT_TRUE(extras->find(c.property)) << c.script;
    EXPECT_EQ(extras->find(c.property)->as_string(), c.text) << c.script;
    for (double number : numbers) EXPECT_TRUE(std::isfinite(number)) << c.script;
  }
  // The value kept is the one the message names.
  EXPECT_EQ(only_load(read(load + "kw=1O0")).p_nom, FloatList{10000.0});
  // The power factor kept drives the reactive power: 5 kW at 0.9 lagging.
  const DistLoad kept = only_load(read(load + "kw=5 pf=0.9 pf=-2"));
  EXPECT_NEAR(kept.q_nom.at(0), 5000.0 * std::sqrt(1.0 / 0.81 - 1.0), 1e-9);
  EXPECT_EQ(read("New Line.a bus1=s bus2=b length=(0 0 /)").network.tables().lines[0].length, 1.0);
}

// The findings of a read fit in one module: the raw parse stops below the module's ceiling, and
// what the typed read adds past it is counted in one closing note.
TEST(DssReadValuesTest, FindingsFitInTheModule) {
  static_assert(k_max_retained_findings + 1 < core::k_max_module_diagnostics);
  RawScript script = parse_dss_case("New Load.L1 kw=abc\nNew Load.L2 kw=abc\nNew Load.L3 kw=abc\n", "/input",
                                    std::nullopt);
  ASSERT_TRUE(script.findings.empty());
  const core::Diagnostic earlier = core::new_diagnostic(k_read_dss_property_unknown, "earlier");
  script.findings.assign(core::k_max_module_diagnostics - 2, earlier);
  const DssReadResult result = read_dss(script);
  ASSERT_EQ(result.findings.size(), core::k_max_module_diagnostics);
  EXPECT_EQ(result.findings[core::k_max_module_diagnostics - 2].message,
            "load L1: `kw` value `abc` does not evaluate; 10 kept");
  EXPECT_EQ(result.findings.back().code(), "READ.DSS.VALUE_CLAMPED");
  EXPECT_EQ(result.findings.back().message,
            "the read's findings reached the supported maximum of 262144; 2 further findings were dropped");
  EXPECT_EQ(result.network.tables().loads.size(), 3u);
}

TEST(DssReadValuesTest, BusNodesThatAreNotNodeNumbers) {
  for (std::string_view bus : {"a.1.2.x", "a.-1", "a.3000000000", "a.1..2"}) {
    const DssReadResult result = read(std::string{"New Load.L bus1="} + std::string{bus});
    EXPECT_EQ(messages(result),
              (std::vector<std::string>{"PARSE.DSS.SOURCE_MALFORMED: load L: bus `" + std::string{bus} +
                                        "` names a node that is not a node number; that conductor is read as ground"}))
        << bus;
  }
  const DssReadResult transformer = read("New Transformer.T buses=[a.1.2.3 b.1.q.3]");
  EXPECT_EQ(messages(transformer).front(),
            "PARSE.DSS.SOURCE_MALFORMED: transformer T: bus `b.1.q.3` names a node that is not a node number; that "
            "conductor is read as ground");
  EXPECT_TRUE(read("New Load.L bus1=a.1.2.0").findings.empty());
}

TEST(DssReadLoadsTest, ConnectionsAndModels) {
  const DssReadResult single = read("New Load.L phases=1 conn=delta kv=0.24 bus1=b.1.2");
  EXPECT_EQ(only_load(single).configuration, DistConfiguration::single_phase);
  EXPECT_EQ(only_load(single).terminal_map, (StringList{"1", "2"}));
  EXPECT_EQ(std::get<ConstantPowerModel>(only_load(single).voltage_model.get()).v_nom, FloatList{240.0});

  const DssReadResult delta = read("New Load.L conn=LL kv=4.16 bus1=b model=5");
  EXPECT_EQ(only_load(delta).configuration, DistConfiguration::delta);
  EXPECT_EQ(only_load(delta).terminal_map, (StringList{"1", "2", "3"}));
  EXPECT_EQ(std::get<ConstantCurrentModel>(only_load(delta).voltage_model.get()).v_nom, FloatList(3, 4160.0));
  EXPECT_TRUE(delta.network.tables().buses[0].grounded.empty());

  const DssReadResult zip = read("New Load.L phases=2 model=8 zipv=(0.2 0.3 0.5 0.1 0.2 0.7 0.9) kv=(2.08 2 *)");
  const auto& coefficients = std::get<ZipModel>(only_load(zip).voltage_model.get());
  EXPECT_EQ(coefficients.alpha_z, (FloatList{0.2, 0.2}));
  EXPECT_EQ(coefficients.beta_p, (FloatList{0.7, 0.7}));
  EXPECT_NEAR(coefficients.v_nom[0], 4160 / std::sqrt(3.0), 1e-9);
  EXPECT_EQ(only_load(zip).extras.find("zipv")->as_string(), "0.2 0.3 0.5 0.1 0.2 0.7 0.9");
  EXPECT_EQ(only_load(zip).extras.find("kv")->as_number().as_double(), 4.16);
  EXPECT_EQ(only_load(zip).extras.find("model")->as_number().u64, 8u);

  const DssReadResult bare_zip = read("New Load.L model=8 kv=4.16");
  EXPECT_TRUE(std::get<ZipModel>(only_load(bare_zip).voltage_model.get()).alpha_z.empty());
  EXPECT_EQ(only_load(bare_zip).extras.find("kv")->as_string(), "4.16");
  EXPECT_EQ(messages(bare_zip), (std::vector<std::string>{
                                    "READ.DSS.VALUE_DEFAULTED: load L: model=8 without zipv has no ZIP coefficients "
                                    "(OpenDSS refuses to solve it); the voltage model has none"}));
  // Models 3 and 7 are ZIP models of constant P and impedance Q; model 4 the CVR exponents.
  for (const char* script : {"New Load.L model=3", "New Load.L model=7"}) {
    const DssReadResult result = read(script);
    const ZipModel& quadratic = std::get<ZipModel>(only_load(result).voltage_model.get());
    EXPECT_EQ(quadratic.alpha_p, (FloatList{1, 1, 1})) << script;
    EXPECT_EQ(quadratic.beta_z, (FloatList{1, 1, 1})) << script;
    EXPECT_EQ(quadratic.alpha_z, (FloatList{0, 0, 0})) << script;
  }
  const DssReadResult cvr = read("New Load.L model=4 cvrwatts=0.8");
  const auto& exponents = std::get<ExponentialModel>(only_load(cvr).voltage_model.get());
  EXPECT_EQ(exponents.gamma_p, (FloatList{0.8, 0.8, 0.8}));
  EXPECT_EQ(exponents.gamma_q, (FloatList{2, 2, 2}));
  EXPECT_FALSE(only_load(cvr).extras.find("cvrwatts"));
  const DssReadResult other = read("New Load.L model=6");
  EXPECT_TRUE(std::holds_alternative<ConstantPowerModel>(only_load(other).voltage_model.get()));
  const DssReadResult none = read("New Load.L phases=0");
  EXPECT_TRUE(only_load(none).p_nom.empty());
}

// Loads of one kind at one voltage hold a single model between them; any other stays apart.
TEST(DssReadLoadsTest, LoadsOfOneModelShareIt) {
  const DssReadResult result = read(
      "New Load.a bus1=x kv=4.16 kw=10\n"
      "New Load.b bus1=y kv=4.16 kw=20 model=1\n"
      "New Load.c bus1=z kv=4.16 kw=10 model=2\n"
      "New Load.d bus1=x kv=2.4 kw=10 phases=1\n"
      "New Load.e bus1=y kv=4.16 kw=30\n");
  const std::vector<DistLoad>& loads = result.network.tables().loads;
  ASSERT_EQ(loads.size(), 5u);
  EXPECT_TRUE(loads[0].voltage_model.shares_with(loads[1].voltage_model));
  EXPECT_TRUE(loads[0].voltage_model.shares_with(loads[4].voltage_model));
  EXPECT_FALSE(loads[0].voltage_model.shares_with(loads[2].voltage_model));
  EXPECT_FALSE(loads[0].voltage_model.shares_with(loads[3].voltage_model));
  const double wye = 4160.0 / std::sqrt(3.0);
  for (const std::size_t k : {0u, 1u, 4u}) {
    const FloatList& v_nom = std::get<ConstantPowerModel>(loads[k].voltage_model.get()).v_nom;
    ASSERT_EQ(v_nom.size(), 3u) << k;
    for (const double v : v_nom) EXPECT_NEAR(v, wye, 1e-9) << k;
  }
  EXPECT_EQ(std::get<ConstantImpedanceModel>(loads[2].voltage_model.get()).v_nom.size(), 3u);
  EXPECT_EQ(std::get<ConstantPowerModel>(loads[3].voltage_model.get()).v_nom, FloatList{2400.0});
}

// Loads read after other reads on the same thread read as on a thread of their own: what a read
// keeps of the loads it read (their extras) serves a later read only where it holds the same, with
// script variables, quoted expressions and values alike in text but not in value among the cases.
TEST(DssReadLoadsTest, LoadsReadAfterOtherReadsReadAsOnAThreadOfTheirOwn) {
  const std::vector<std::string> scripts{
      "New Load.a bus1=x phases=1 kv=2.4 kw=10 kvar=5\nNew Load.b bus1=y conn=delta kv=4.16 kw=3 pf=0.9",
      "Var @v=2\nNew Load.a bus1=x phases=1 kv=\"@v 1 *\" kw=10 kvar=5",
      "Var @v=3\nNew Load.a bus1=x phases=1 kv=\"@v 1 *\" kw=10 kvar=5",
      "New Load.a bus1=x phases=1 kv=\"2 1 *\" kw=10 kvar=5\nNew Load.c bus1=z phases=1 kv=2.4 kw=10 kvar=5",
      "New Load.a bus1=x phases=1 kv=2.40 kw=10 kvar=5 model=2\nNew Load.b bus1=y conn=Delta kv=4.16 kw=3 pf=0.9",
      "New Load.b bus1=y conn=delta kv=4.16 kw=3 pf=0.95\nNew Load.d bus1=y conn=delta kv=4.16 kw=3",
      "Var @v=2\nNew Load.a bus1=x phases=1 kv=\"@v 1 *\" kw=10 kvar=5",
      "Var @p=2.6\nNew Load.e bus1=w phases=\"@p 1 *\" kv=4.16 kw=10",
      "Var @p=3.4\nNew Load.e bus1=w phases=\"@p 1 *\" kv=4.16 kw=10",
      "New Load.a bus1=x phases=1 kv=2.4 kw=10 kvar=5\nNew Load.b bus1=y conn=delta kv=4.16 kw=3 pf=0.9",
  };
  for (const std::string& script : scripts) {
    const DssReadResult here = read(script);
    std::optional<DssReadResult> apart;
    std::thread{[&] { apart.emplace(read(script)); }}.join();
    const std::vector<DistLoad>& loads_here = here.network.tables().loads;
    const std::vector<DistLoad>& loads_apart = apart->network.tables().loads;
    ASSERT_EQ(loads_here.size(), loads_apart.size()) << script;
    for (std::size_t i = 0; i < loads_here.size(); ++i) {
      EXPECT_EQ(loads_here[i].extras, loads_apart[i].extras) << script << " load " << i;
      EXPECT_EQ(loads_here[i].voltage_model, loads_apart[i].voltage_model) << script << " load " << i;
    }
    EXPECT_EQ(messages(here), messages(*apart)) << script;
  }
  // Scripts alike but for their variables give different extras.
  EXPECT_NE(read(scripts[1]).network.tables().loads.at(0).extras, read(scripts[2]).network.tables().loads.at(0).extras);
  EXPECT_NE(read(scripts[7]).network.tables().loads.at(0).extras, read(scripts[8]).network.tables().loads.at(0).extras);
}

// A load read among many others (whose extras, models and numbers it may share) reads as it does alone:
// loads that differ in one written value each, in an order that sets alike loads near each other.
TEST(DssReadLoadsTest, ALoadReadsAsItDoesAlone) {
  const std::vector<std::string> conns{"", "conn=delta", "conn=Delta", "conn=wye", "conn=LL"};
  const std::vector<std::string> kvs{"", "kv=4.16", "kv=\"4.16\"", "kv=(2.08 2 *)", "kv=2.4", "kv=high"};
  const std::vector<std::string> phase_counts{"", "phases=3", "phases=1", "phases=(1 2 +)", "phases=2"};
  const std::vector<std::string> models{"", "model=1", "model=2", "model=5", "model=8", "model=4"};
  const std::vector<std::string> powers{"kw=10",       "kw=10 kvar=5", "kw=10 pf=0.9", "pf=0.95",
                                        "kvar=3 kw=7", "kw=(5 2 *)",   "pf=1.5",       "kw=10\n~ pf=0.8"};
  const std::vector<std::string> others{"", "", "", "vminpu=0.9", "kvar=lots"};
  std::vector<std::string> loads;
  std::uint64_t state = 12345;
  std::array<std::size_t, 6> last{};
  // Each value most often the one of the load before: runs of alike loads, as a feeder has them.
  const auto pick = [&](std::size_t slot, const std::vector<std::string>& choices) -> const std::string& {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if ((state >> 33) % 4 == 0) last[slot] = (state >> 40) % choices.size();
    return choices[last[slot]];
  };
  for (std::size_t i = 0; i < 400; ++i) {
    // Each on a bus of its own, so that no other load changes its bus's terminals.
    loads.push_back(core::str_cat("New Load.l", i, " bus1=b", i, " ", pick(0, conns), " ", pick(1, kvs), " ",
                                  pick(2, phase_counts), " ", pick(3, models), " ", pick(4, others), " ",
                                  pick(5, powers), "\n"));
  }
  std::string script;
  for (const std::string& load : loads) script += load;
  const DssReadResult together = read(script);
  const std::vector<DistLoad>& read_together = together.network.tables().loads;
  ASSERT_EQ(read_together.size(), loads.size());
  std::vector<std::string> alone_findings;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const DssReadResult alone = read(loads[i]);
    const DistLoad& expected = only_load(alone);
    const DistLoad& actual = read_together[i];
    EXPECT_EQ(actual.extras, expected.extras) << loads[i];
    EXPECT_EQ(actual.voltage_model, expected.voltage_model) << loads[i];
    EXPECT_EQ(actual.p_nom, expected.p_nom) << loads[i];
    EXPECT_EQ(actual.q_nom, expected.q_nom) << loads[i];
    EXPECT_EQ(actual.configuration, expected.configuration) << loads[i];
    EXPECT_EQ(actual.terminal_map, expected.terminal_map) << loads[i];
    for (std::string& finding : messages(alone)) alone_findings.push_back(std::move(finding));
  }
  EXPECT_EQ(messages(together), alone_findings);
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

FloatMatrix diagonal(std::size_t n, double value) {
  FloatMatrix matrix(n, FloatList(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = value;
  return matrix;
}

void expect_matrix_near(const FloatMatrix& actual, const FloatMatrix& expected, std::string_view what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size()) << what;
    for (std::size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_NEAR(actual[i][j], expected[i][j], 1e-12 * std::max(1.0, std::abs(expected[i][j]))) << what;
    }
  }
}

TEST(DssReadShuntsTest, CapacitorsAndKvarReactors) {
  const double wye_volts = 12470 / std::sqrt(3.0);
  const double y600 = 600e3 / 3 / (wye_volts * wye_volts);
  const DssReadResult result = read(
      "New Capacitor.C1 bus1=b kvar=600 kv=12.47\nNew Reactor.R1 bus1=b kvar=600 kv=12.47\n"
      "New Capacitor.D1 bus1=d conn=delta kvar=900 kv=12.47\nNew Capacitor.Def\n"
      "New Capacitor.G bus1=g bus2=G.0.0.0\nNew Capacitor.S bus1=g bus2=h\n");
  const auto& shunts = result.network.tables().shunts;
  ASSERT_EQ(shunts.size(), 5u);
  EXPECT_EQ(shunts[0].name, "C1");
  EXPECT_EQ(shunts[0].terminal_map, (StringList{"1", "2", "3"}));
  expect_matrix_near(shunts[0].b, diagonal(3, y600), "C1");
  EXPECT_EQ(shunts[0].g, diagonal(3, 0.0));
  EXPECT_EQ(shunts[0].extras, extras_of(R"({"kv": "12.47", "kvar": 600.0, "phases": 3})"));
  // Capacitors come first, whatever the script order.
  EXPECT_EQ(shunts[4].name, "R1");
  expect_matrix_near(shunts[4].b, diagonal(3, -y600), "R1");

  const double y_branch = 900e3 / 3 / (12470.0 * 12470.0);
  expect_matrix_near(shunts[1].b,
                     {{2 * y_branch, -y_branch, -y_branch}, {-y_branch, 2 * y_branch, -y_branch},
                      {-y_branch, -y_branch, 2 * y_branch}},
                     "D1");
  EXPECT_EQ(shunts[1].extras.find("conn")->as_string(), "delta");

  EXPECT_EQ(shunts[2].name, "Def");
  const double y1200 = 1200e3 / 3 / (wye_volts * wye_volts);
  expect_matrix_near(shunts[2].b, diagonal(3, y1200), "Def");
  EXPECT_EQ(result.network.tables().defaulted_properties.at("capacitor.Def"),
            (std::vector<std::string>{"phases", "kvar", "kv"}));
  EXPECT_EQ(shunts[3].name, "G");
  ASSERT_EQ(result.network.tables().untyped.size(), 1u);
  EXPECT_EQ(result.network.tables().untyped[0].name, "S");
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.OBJECT_UNTYPED: capacitor S: series capacitors (bus2) are not typed yet; "
                                  "kept untyped"}));
}

// A capacitor of several steps is the sum of the steps in, its steps kept as OpenDSS lists them;
// where OpenDSS would solve it otherwise (it builds every step from the first step's kvar), a
// finding gives both totals.
TEST(DssReadShuntsTest, CapacitorStepsReplayedInWrittenOrder) {
  struct Case {
    std::string_view properties;
    double kvar_in;
    std::string extras;
    std::string_view engine;  // the kvar OpenDSS solves with, when it differs
  };
  const std::vector<Case> cases{
      {"numsteps=2 kvar=[100 200]", 300, R"({"kvar": "100 200", "numsteps": 2, "states": "1 1"})", "200"},
      {"numsteps=2 kvar=[100 200] states=[0 1]", 200, R"({"kvar": "100 200", "numsteps": 2, "states": "0 1"})",
       "100"},
      {"numsteps=3 kvar=[100 200]", 300, R"({"kvar": "100 200 0", "numsteps": 3, "states": "1 1 1"})", ""},
      {"kvar=600 numsteps=3", 600, R"({"kvar": "200 200 200", "numsteps": 3, "states": "1 1 1"})", ""},
      {"kvar=[100 200] numsteps=2", 100, R"({"kvar": "50 50", "numsteps": 2, "states": "1 1"})", ""},
      {"numsteps=2 kvar=[100 200] states=[0]", 0, R"({"kvar": "100 200", "numsteps": 2, "states": "0 0"})", ""},
      {"numsteps=3 kvar=[100 200 400]\n~ numsteps=2", 300, R"({"kvar": "100 200", "numsteps": 2, "states": "1 1"})",
       "200"},
      {"numsteps=3 kvar=900", 900, R"({"kvar": "900 0 0", "numsteps": 3, "states": "1 1 1"})", "2700"},
      {"kvar=[100 200]", 100, R"({"kvar": 100.0})", ""},
  };
  const double wye_volts = 12470 / std::sqrt(3.0);
  for (const Case& c : cases) {
    const DssReadResult result = read(core::str_cat("New Capacitor.C bus1=b kv=12.47 ", c.properties));
    const auto& shunts = result.network.tables().shunts;
    ASSERT_EQ(shunts.size(), 1u) << c.properties;
    expect_matrix_near(shunts[0].b, diagonal(3, c.kvar_in * 1e3 / 3 / (wye_volts * wye_volts)), c.properties);
    const std::string expected = core::str_cat(R"({"kv": "12.47", "phases": 3, )", c.extras.substr(1));
    EXPECT_EQ(shunts[0].extras, extras_of(expected)) << c.properties;
    std::vector<std::string> findings;
    if (!c.engine.empty()) {
      const std::string_view first = c.properties.find("[100") != std::string_view::npos ? "100" : "900";
      findings.push_back(core::str_cat("READ.DSS.VALUE_UNSUPPORTED: capacitor C: OpenDSS gives every step the first "
                                       "step's ", first, " kvar (", c.engine, " kvar in service); read as the steps' "
                                       "own ratings (", core::json::float_text(c.kvar_in, core::json::FloatStyle::plain),
                                       " kvar)"));
    }
    EXPECT_EQ(messages(result), findings) << c.properties;
  }
}

// Capacitors given by their capacitance, a capacitance matrix, a series impedance or a tuning; the
// matrix forms OpenDSS cannot build (a delta, a series impedance) are kept untyped.
TEST(DssReadShuntsTest, CapacitorForms) {
  const double omega = 2 * k_pi * 60;
  const double phase_volts = 12470 / std::sqrt(3.0);
  const double xc = phase_volts * phase_volts / 300e3;  // 900 kvar over three phases
  const auto series = [](double r, double x) {
    const double z_squared = r * r + x * x;
    return std::pair{r / z_squared, -x / z_squared};
  };
  struct Case {
    std::string_view properties;
    std::optional<std::pair<double, double>> g_and_b;  // per phase
    std::string message;
  };
  const std::vector<Case> cases{
      {"cuf=5", std::pair{0.0, omega * 5e-6}, ""},
      {"kvar=900 cuf=5 numsteps=2", std::pair{0.0, 2 * omega * 5e-6}, ""},
      {"cuf=5 kvar=900", std::pair{0.0, 1 / xc}, ""},
      {"cmatrix=[5 | 0 5 | 0 0 5]", std::pair{0.0, omega * 5e-6}, ""},
      {"kvar=900 r=1 xl=2", series(1, 2 - xc), ""},
      // A reactance on a step without resistance gives it a thousandth; a resistance after stays.
      {"kvar=900 xl=2", series(0.002, 2 - xc), ""},
      {"kvar=900 xl=2 r=0", series(0, 2 - xc), ""},
      {"kvar=900 harm=5", series(xc / 25 / 1000, xc / 25 - xc), ""},
      {"kvar=900 harm=5 xl=2", series(0.002, 2 - xc), ""},
      {"conn=delta cmatrix=[5 | 0 5 | 0 0 5]", std::nullopt,
       "capacitor C: a delta capacitor given by `cmatrix` is not typed; kept untyped"},
      {"cmatrix=[5 | 0 5 | 0 0 5] r=1", std::nullopt,
       "capacitor C: series `r`/`xl` of a capacitor given by `cmatrix` are not typed; kept untyped"},
  };
  for (const Case& c : cases) {
    const DssReadResult result = read(core::str_cat("New Capacitor.C bus1=b kv=12.47 ", c.properties));
    const auto& network = result.network.tables();
    if (c.g_and_b) {
      ASSERT_EQ(network.shunts.size(), 1u) << c.properties;
      expect_matrix_near(network.shunts[0].g, diagonal(3, c.g_and_b->first), c.properties);
      expect_matrix_near(network.shunts[0].b, diagonal(3, c.g_and_b->second), c.properties);
      EXPECT_TRUE(result.findings.empty()) << c.properties;
    } else {
      EXPECT_TRUE(network.shunts.empty()) << c.properties;
      EXPECT_EQ(messages(result), std::vector<std::string>{"READ.DSS.OBJECT_UNTYPED: " + c.message});
    }
  }
}

// The diagonal conductance and susceptance of n phases of r + jx ohms with a conductance g beside.
std::pair<FloatMatrix, FloatMatrix> admittance(std::size_t n, double r, double x, double g = 0) {
  const double z_squared = r * r + x * x;
  return {diagonal(n, r / z_squared + g), diagonal(n, -x / z_squared)};
}

TEST(DssReadShuntsTest, ReactorForms) {
  struct Case {
    std::string_view script;
    std::optional<std::pair<FloatMatrix, FloatMatrix>> g_and_b;
    std::string message;
  };
  const std::vector<Case> cases{
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=1 x=2", std::pair{diagonal(3, 0.2), diagonal(3, -0.4)}, ""},
      {"New Reactor.X bus1=B1.1 bus2=B1.0 x=5", std::pair{diagonal(1, 0.0), diagonal(1, -0.2)}, ""},
      {"New Reactor.X bus1=B1 bus2=b1.0.0.0 x=2", std::pair{diagonal(3, 0.0), diagonal(3, -0.5)}, ""},
      {"New Reactor.X bus1=B1.1 bus2=B1.0 kvar=100", std::nullopt,
       "reactor X: series reactors (bus2) are not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B2 x=1", std::nullopt,
       "reactor X: series reactors (bus2) are not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 r=1", std::nullopt, "reactor X: impedance form (`r`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 x=1", std::nullopt, "reactor X: impedance form (`x`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 z1=(1 2)", std::nullopt,
       "reactor X: impedance form (`z1`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 z1=(1 2) rmatrix=(1)", std::nullopt,
       "reactor X: impedance form (`rmatrix`) is not typed yet; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=0 x=0", std::nullopt,
       "reactor X: zero impedance grounding reactor is not a typed shunt; kept untyped"},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=one", std::nullopt,
       "reactor X: `r`/`x` does not evaluate to a number; kept untyped"},
      {"New Reactor.X phases=0 bus1=B1", std::nullopt,
       "reactor X: nonpositive `phases` value is not a typed shunt; kept untyped"},
      // A resistance alone keeps the reactance of the default 100 kvar at 12.47 kV (one phase at
      // that voltage, three at its phase voltage with a third of the kvar each: the same ohms).
      {"New Reactor.X bus1=B1.1 bus2=B1.0 r=10", admittance(1, 10, 12470.0 * 12470.0 / 100e3), ""},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 r=10 kv=4.16 kvar=300",
       admittance(3, 10, 4160.0 * 4160.0 / 300e3), ""},
      // The later of a reactance and a kvar decides; a parallel resistance adds its conductance.
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 x=20 kvar=100", admittance(3, 0, 12470.0 * 12470.0 / 100e3), ""},
      {"New Reactor.X bus1=B1 bus2=B1.0.0.0 kvar=100 x=20 rp=50", admittance(3, 0, 20, 0.02), ""},
      {"New Reactor.X bus1=B1 kvar=100 rp=5000", admittance(3, 0, 12470.0 * 12470.0 / 100e3, 2e-4), ""},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& network = result.network.tables();
    if (c.g_and_b) {
      ASSERT_EQ(network.shunts.size(), 1u) << c.script;
      expect_matrix_near(network.shunts[0].g, c.g_and_b->first, c.script);
      expect_matrix_near(network.shunts[0].b, c.g_and_b->second, c.script);
      EXPECT_FALSE(network.shunts[0].extras.find("r") || network.shunts[0].extras.find("x")) << c.script;
      EXPECT_TRUE(result.findings.empty()) << c.script;
    } else {
      EXPECT_TRUE(network.shunts.empty()) << c.script;
      ASSERT_EQ(network.untyped.size(), 1u) << c.script;
      ASSERT_EQ(result.findings.size(), 1u) << c.script;
      EXPECT_EQ(result.findings[0].code(), "READ.DSS.OBJECT_UNTYPED");
      EXPECT_EQ(result.findings[0].message, c.message);
    }
  }
  const DssReadResult single = read("New Reactor.X bus1=B1.1 bus2=B1.0 x=5");
  EXPECT_EQ(single.network.tables().shunts[0].terminal_map, StringList{"1"});
  EXPECT_EQ(single.network.tables().defaulted_properties.at("reactor.X"), std::vector<std::string>{"phases"});
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadSwitchControlsTest, StatesAndTargets) {
  struct Case {
    std::string_view controls;
    bool open;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases{
      {"New SwtControl.C1 SwitchedObj=Line.SW1 Action=o", true, {}},
      {"New SwtControl.C1 SwitchedObj=sw1 action=Open", true, {}},
      {"New SwtControl.C1 SwitchedObj=LINE.sw1 normal=o", true, {}},
      {"New SwtControl.C1 SwitchedObj=Line.SW1 normal=o state=c", false, {}},
      // The normal state given after the state is carried out at the solve; one given back to
      // the state the control holds is not; a control given no state leaves another's alone.
      {"New SwtControl.C1 SwitchedObj=Line.SW1 state=c normal=o", true, {}},
      {"New SwtControl.C1 SwitchedObj=Line.SW1 normal=o\n~ normal=c", false, {}},
      {"New SwtControl.C1 SwitchedObj=Line.SW1 action=o\nNew SwtControl.C2 SwitchedObj=Line.SW1", true, {}},
      {"New SwtControl.C1 SwitchedObj=Line.L1 action=o", false,
       {"READ.DSS.REFERENCE_DROPPED: swtcontrol C1: switched object `Line.L1` is not a switch line"}},
      {"New SwtControl.C1 SwitchedObj=Transformer.SW1 action=o", false,
       {"READ.DSS.REFERENCE_DROPPED: swtcontrol C1: switched object `Transformer.SW1` is not a switch line"}},
      {"New SwtControl.C1 action=o", false, {"READ.DSS.REFERENCE_DROPPED: swtcontrol C1: no SwitchedObj; ignored"}},
  };
  for (const auto& c : cases) {
    const DssReadResult result =
        read("New Line.SW1 bus1=a bus2=b switch=yes\nNew Line.L1 bus1=b bus2=c linecode=lc\nNew Linecode.lc\n" +
             std::string{c.controls});
    const auto& network = result.network.tables();
    ASSERT_EQ(network.switches.size(), 1u);
    EXPECT_EQ(network.switches[0].open, c.open) << c.controls;
    EXPECT_EQ(messages(result), c.messages) << c.controls;
    EXPECT_TRUE(network.untyped.empty()) << c.controls;
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadGeneratorsTest, PowerReplayAndLimits) {
  const auto tan_of = [](double pf) { return std::copysign(std::abs(std::tan(std::acos(pf))), pf); };
  struct Case {
    std::string_view script;
    double kw;
    double kvar;
  };
  const std::vector<Case> cases{
      {"New Generator.G", 1000, 60},
      {"New Generator.G kw=500", 500, tan_of(0.88) * 500},
      {"New Generator.G pf=0.9 kw=100", 100, tan_of(0.9) * 100},
      {"New Generator.G kw=100 pf=0.9", 100, tan_of(0.9) * 100},
      {"New Generator.G kw=100 kvar=30", 100, 30},
      {"New Generator.G kvar=30\n~ kw=100", 100, tan_of(1000 / std::hypot(1000.0, 30.0)) * 100},
      {"New Generator.G kw=100 pf=-0.9", 100, tan_of(-0.9) * 100},
      {"New Generator.G kvar=25 pf=0", 1000, 25},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const DistGenerator& generator = result.network.tables().generators.at(0);
    EXPECT_NEAR(generator.p_nom[0] * 3 / 1000, c.kw, 1e-9) << c.script;
    EXPECT_NEAR(generator.q_nom[0] * 3 / 1000, c.kvar, 1e-9) << c.script;
  }
  EXPECT_NEAR(tan_of(1000 / std::hypot(1000.0, 30.0)) * 100, 3.0, 1e-9);

  const DssReadResult plain = read("New Generator.G");
  const DistGenerator& generator = plain.network.tables().generators.at(0);
  EXPECT_EQ(generator.terminal_map, (StringList{"1", "2", "3", "4"}));
  EXPECT_FALSE(generator.q_min || generator.q_max);
  EXPECT_EQ(plain.network.tables().defaulted_properties.at("generator.G"),
            (std::vector<std::string>{"phases", "kw", "kvar", "kv"}));

  const DssReadResult limits = read("New Generator.G maxkvar=100 minkvar=lots model=3 vminpu=0.9");
  const DistGenerator& limited = limits.network.tables().generators.at(0);
  ASSERT_TRUE(limited.q_max);
  EXPECT_NEAR((*limited.q_max)[2], 100000.0 / 3, 1e-9);
  EXPECT_FALSE(limited.q_min);
  EXPECT_EQ(limited.extras, extras_of(R"({"kv": 12.47, "minkvar": "lots", "model": "3", "phases": 3, "vminpu": "0.9"})"));

  const DssReadResult single = read("New Generator.G phases=1 conn=delta bus1=x.1.2");
  const DistGenerator& one = single.network.tables().generators.at(0);
  EXPECT_EQ(one.configuration, DistConfiguration::single_phase);
  EXPECT_EQ(one.terminal_map, (StringList{"1", "2"}));
  EXPECT_EQ(one.p_nom.size(), 1u);
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

const DistTransformer& only_transformer(const DssReadResult& result) {
  EXPECT_EQ(result.network.tables().transformers.size(), 1u);
  return result.network.tables().transformers.at(0);
}

TEST(DssReadTransformersTest, DefaultTransformer) {
  const DssReadResult result = read("New Transformer.T1");
  const DistTransformer& transformer = only_transformer(result);
  ASSERT_EQ(transformer.windings.size(), 2u);
  EXPECT_EQ(transformer.windings[0].bus, "T1_w1");
  EXPECT_EQ(transformer.windings[1].bus, "T1_w2");
  for (const DistWinding& winding : transformer.windings) {
    EXPECT_EQ(winding.v_ref, 12470.0);
    EXPECT_EQ(winding.s_rating, 1e6);
    EXPECT_EQ(winding.r_pct, 0.2);
    EXPECT_EQ(winding.tap, 1.0);
    EXPECT_EQ(winding.conn, WindingConnection::wye);
    EXPECT_EQ(winding.terminal_map, (StringList{"1", "2", "3", "4"}));
  }
  EXPECT_EQ(transformer.phases, 3u);
  EXPECT_EQ(transformer.xsc_pct, FloatList{7.0});
  EXPECT_EQ(result.network.tables().defaulted_properties.at("transformer.T1"),
            (std::vector<std::string>{"xhl", "kv", "kva"}));
}

// A code sets the losses and limits it has no value for too: what an earlier code set goes.
TEST(DssReadTransformersTest, ACodeTakenLaterSetsTheValuesItStatesNone) {
  const DssReadResult result = read(
      "New XfmrCode.lossy phases=1 windings=2 %noloadloss=4 %imag=9 maxtap=1.2 normhkva=600\n"
      "New XfmrCode.plain phases=1 windings=2 xhl=6\n"
      "New Transformer.T %imag=2 xfmrcode=lossy\n"
      "Edit Transformer.T emerghkva=900 xfmrcode=plain thermal=3");
  const core::json::Value extras = only_transformer(result).extras.object();
  for (std::string_view key : {"%noloadloss", "%imag", "maxtap", "normhkva", "emerghkva"}) {
    EXPECT_FALSE(extras.find(key).has_value()) << key;
  }
  EXPECT_EQ(extras.find("xfmrcode")->as_string(), "plain");
  EXPECT_EQ(extras.find("thermal")->as_string(), "3");
}

TEST(DssReadTransformersTest, Reactances) {
  struct Case {
    std::string_view script;
    FloatList xsc;
  };
  const std::vector<Case> cases{
      {"New Transformer.T windings=3", {7, 30, 30}},
      {"New Transformer.T windings=3 xhl=8", {8, 35, 30}},
      {"New Transformer.T windings=3\n~ xht=20 xlt=25", {7, 20, 25}},
      {"New Transformer.T windings=3 xscarray=(1 2 3)", {1, 2, 3}},
      {"New Transformer.T windings=3 xscarray=(1 2 3) xhl=5", {5, 35, 30}},
      {"New Transformer.T windings=3 xhl=5 xscarray=(1 2 3)", {5, 35, 30}},
      {"New Transformer.T windings=3 xhl=5\n~ xscarray=(1 2 3)", {1, 2, 3}},
      {"New Transformer.T xscarray=(1 2 3)", {7}},
      {"New Transformer.T x21=9", {9}},
      {"New Transformer.T windings=3 x14=9", {7, 30, 30}},
      {"New Transformer.T windings=3 x32=4", {7, 30, 4}},
      // OpenDSS reads a zero XHL, XHT or XLT as a hundred times its default; zeros of X13, X23 and
      // xscarray as zeros.
      {"New Transformer.T xhl=0", {700}},
      {"New Transformer.T windings=3 x12=0 xht=0", {700, 3500, 30}},
      {"New Transformer.T windings=3 x13=0 x23=0", {7, 0, 0}},
      {"New Transformer.T windings=3 xscarray=(0 0 0)", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_transformer(read(c.script)).xsc_pct, c.xsc) << c.script;
  }
  EXPECT_EQ(messages(read("New Transformer.T windings=3 x12=0 xlt=0")),
            (std::vector<std::string>{"READ.DSS.VALUE_DEFAULTED: transformer T: a zero reactance is read as OpenDSS "
                                      "reads it, a hundred times its default (`xhl` as 700 %, `xlt` as 3000 %)"}));
  const DssReadResult wrong = read("New Transformer.T xscarray=(1 2 3) x11=9");
  EXPECT_EQ(messages(wrong).back(), "READ.DSS.VALUE_DEFAULTED: transformer T: xscarray has 3 values; expected 1 for 2 "
                                    "windings; retained reactances apply");
  EXPECT_EQ(only_transformer(wrong).extras.find("x11")->as_string(), "9");
  EXPECT_EQ(wrong.network.tables().defaulted_properties.at("transformer.T").front(), "xhl");
  const DssReadResult bad = read("New Transformer.T xscarray=(1 x) kvs=(1 y)");
  EXPECT_EQ(messages(bad), (std::vector<std::string>{
                               "READ.DSS.VALUE_DEFAULTED: transformer T: `xscarray` value `1 x` does not evaluate; "
                               "the retained reactances kept",
                               "READ.DSS.VALUE_DEFAULTED: transformer T: `kvs` value `1 y` does not evaluate; the "
                               "windings' values kept"}));
  EXPECT_EQ(only_transformer(bad).extras, extras_of(R"({"kvs": "1 y", "xscarray": "1 x"})"));
}

// A winding's bus read again (by "bus" or "buses") replaces the name and the nodes it held; a
// winding that names none is on the transformer's own "<name>_w<k>" bus.
TEST(DssReadTransformersTest, WindingBusesReadAgainReplaceWhatTheyHeld) {
  struct Case {
    std::string_view script;
    std::vector<std::string> buses;
    std::vector<StringList> maps;
  };
  const std::vector<Case> cases{
      {"New Transformer.T wdg=1 bus=a.3.2.1 bus=b", {"b", "T_w2"}, {{"1", "2", "3", "4"}, {"1", "2", "3", "4"}}},
      {"New Transformer.T buses=[a.3.2.1 c]\n~ buses=[b d.2.1.3]", {"b", "d"}, {{"1", "2", "3", "4"}, {"2", "1", "3", "4"}}},
      // A list leaves the last winding the one a later `bus` sets.
      {"New Transformer.T buses=[a.3.2.1 c.1.3.2] bus=e", {"a", "e"}, {{"3", "2", "1", "4"}, {"1", "2", "3", "4"}}},
      {"New Transformer.T windings=3 wdg=2 bus=m.2", {"T_w1", "m", "T_w3"},
       {{"1", "2", "3", "4"}, {"2", "2", "3", "4"}, {"1", "2", "3", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const DssReadResult result = read(c.script);
    const DistTransformer& transformer = only_transformer(result);
    ASSERT_EQ(transformer.windings.size(), c.buses.size());
    for (std::size_t k = 0; k < c.buses.size(); ++k) {
      EXPECT_EQ(transformer.windings[k].bus, c.buses[k]);
      EXPECT_EQ(transformer.windings[k].terminal_map, c.maps[k]);
    }
  }
}

// Transformers read one after another (the replay's working storage handed on from one to the
// next) read as each does alone: windings and their buses, reactances, extras and findings, whatever
// the transformer before held (more windings, buses, a reset of its windings, unusable values).
TEST(DssReadTransformersTest, ATransformerReadsAsItDoesAlone) {
  const std::vector<std::string> shapes{"",           "windings=3",     "windings=1", "phases=1",
                                        "windings=2", "windings=4 wdg=4", "phases=2 windings=3"};
  const std::vector<std::string> buses{"",
                                       "buses=[@a @b]",
                                       "buses=[@a.1.2.3 @b.3.2.1.0]",
                                       "wdg=1 bus=@a wdg=2 bus=@b.1",
                                       "wdg=2 bus=@b.2.1",
                                       "buses=[@a @b @c]",
                                       "buses=[@a.x @b]\n~ windings=2"};
  const std::vector<std::string> ratings{"",
                                         "kvs=[12.47 4.16] kvas=[500 500]",
                                         "wdg=1 kv=115 kva=5000 %r=0.5 conn=delta\n~ wdg=2 kv=4.16 kva=5000",
                                         "kvs=[12 x] taps=[1 1.05] %rs=[1 1]",
                                         "wdg=1 rneut=2 xneut=bad tap=1.1",
                                         "%loadloss=0.4 %noloadloss=0.1 kva=oops"};
  const std::vector<std::string> reactances{"", "xhl=8", "x12=3 x13=4 x23=5", "xscarray=[1 2 3]", "xhl=2\n~ xht=9",
                                            "xscarray=[4]", "%imag=0.2"};
  std::vector<std::string> transformers;
  std::uint64_t state = 4242;
  std::array<std::size_t, 4> last{};
  const auto pick = [&](std::size_t slot, const std::vector<std::string>& choices) -> const std::string& {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if ((state >> 33) % 3 == 0) last[slot] = (state >> 40) % choices.size();
    return choices[last[slot]];
  };
  for (std::size_t i = 0; i < 300; ++i) {
    // Each on buses of its own, so that no other transformer changes their terminals.
    std::string written = core::str_cat("New Transformer.t", i, " ", pick(0, shapes), " ", pick(1, buses), " ",
                                        pick(2, ratings), " ", pick(3, reactances), "\n");
    for (std::size_t at = written.find('@'); at != std::string::npos; at = written.find('@', at)) {
      written.replace(at, 1, core::str_cat("t", i, "_"));
    }
    transformers.push_back(std::move(written));
  }
  std::string script;
  for (const std::string& transformer : transformers) script += transformer;
  const DssReadResult together = read(script);
  const std::vector<DistTransformer>& read_together = together.network.tables().transformers;
  ASSERT_EQ(read_together.size(), transformers.size());
  std::vector<std::string> alone_findings;
  constexpr std::string_view k_head = "READ.DSS.RETAINED_SOURCE_ONLY: ";
  constexpr std::string_view k_tail =
      " transformer(s) state a magnetising branch (%noloadloss, %imag) the transformer record has no place for; "
      "the network leaves it out and the texts are kept in extras: ";
  const std::string magnetising_alone = core::str_cat(k_head, 1, k_tail);
  std::string magnetised;
  for (std::size_t i = 0; i < transformers.size(); ++i) {
    const DssReadResult alone = read(transformers[i]);
    EXPECT_EQ(read_together[i], only_transformer(alone)) << transformers[i];
    const std::string key = core::str_cat("transformer.t", i);
    const auto& defaulted_together = together.network.tables().defaulted_properties;
    const auto& defaulted_alone = alone.network.tables().defaulted_properties;
    EXPECT_EQ(defaulted_together.contains(key), defaulted_alone.contains(key)) << transformers[i];
    if (defaulted_alone.contains(key) && defaulted_together.contains(key)) {
      EXPECT_EQ(defaulted_together.at(key), defaulted_alone.at(key)) << transformers[i];
    }
    for (std::string& finding : messages(alone)) {
      // The magnetising branch is reported once per read, naming every transformer that states one.
      if (finding.starts_with(magnetising_alone)) {
        magnetised += core::str_cat(magnetised.empty() ? "" : ", ", finding.substr(finding.rfind(' ') + 1));
      } else {
        alone_findings.push_back(std::move(finding));
      }
    }
  }
  ASSERT_FALSE(magnetised.empty());
  alone_findings.push_back(
      core::str_cat(k_head, std::count(magnetised.begin(), magnetised.end(), ',') + 1, k_tail, magnetised));
  EXPECT_EQ(messages(together), alone_findings);
}

TEST(DssReadTransformersTest, WindingsAndLists) {
  const DssReadResult reset = read("New Transformer.T wdg=2 kv=0.48 windings=2");
  EXPECT_EQ(only_transformer(reset).windings[1].v_ref, 12470.0);

  const DssReadResult grown = read("New Transformer.T buses=[a, b.1.2.3, c] conns=[wye LL] kvs=(115 12.47)");
  const DistTransformer& three = only_transformer(grown);
  ASSERT_EQ(three.windings.size(), 3u);
  EXPECT_EQ(three.windings[2].bus, "c");
  EXPECT_EQ(three.windings[1].conn, WindingConnection::delta);
  EXPECT_EQ(three.windings[1].terminal_map, (StringList{"1", "2", "3"}));
  EXPECT_EQ(three.windings[0].v_ref, 115000.0);
  EXPECT_EQ(three.windings[2].v_ref, 12470.0);
  EXPECT_EQ(three.xsc_pct, (FloatList{7, 30, 30}));

  const DssReadResult conns = read("New Transformer.T conn=Delta\n~ wdg=2 conn=\nNew Transformer.U phases=1 conn=d");
  EXPECT_EQ(conns.network.tables().transformers[0].windings[0].conn, WindingConnection::delta);
  EXPECT_EQ(conns.network.tables().transformers[0].windings[1].conn, WindingConnection::wye);
  EXPECT_EQ(conns.network.tables().transformers[1].windings[0].terminal_map, (StringList{"1", "4"}));

  const DssReadResult losses = read("New Transformer.T %loadloss=1 normamps=100 kv=high rneut=x xneut=2");
  const DistTransformer& lossy = only_transformer(losses);
  EXPECT_EQ(lossy.windings[0].r_pct, 0.5);
  EXPECT_EQ(lossy.windings[1].r_pct, 0.5);
  EXPECT_EQ(lossy.extras, extras_of(R"({"%loadloss": "1", "kv": "high", "normamps": "100", "rneut": "x"})"));
  EXPECT_EQ(messages(losses), (std::vector<std::string>{
                                  "READ.DSS.VALUE_DEFAULTED: transformer T: `kv` value `high` does not evaluate; "
                                  "12.47 kept",
                                  "READ.DSS.VALUE_DEFAULTED: transformer T: `rneut` value `x` does not evaluate; no "
                                  "neutral resistance kept"}));
  EXPECT_EQ(lossy.windings[0].v_ref, 12470.0);
  EXPECT_FALSE(lossy.windings[0].r_neutral);
  EXPECT_EQ(lossy.windings[0].x_neutral, 2.0);
  EXPECT_EQ(losses.network.tables().defaulted_properties.at("transformer.T"),
            (std::vector<std::string>{"xhl", "kva", "kv"}));

  const DssReadResult wide = read("New Transformer.T wdg=70");
  const DistTransformer& many = only_transformer(wide);
  EXPECT_EQ(many.windings.size(), 64u);
  EXPECT_EQ(many.xsc_pct.size(), 2016u);
  EXPECT_EQ(messages(wide), (std::vector<std::string>{
                                "READ.DSS.VALUE_CLAMPED: count property 70 exceeds the supported maximum of 64; clamped"}));
  std::string values;
  for (int i = 0; i < 65; ++i) values += "1 ";
  const DssReadResult listed = read("New Transformer.T kvs=(" + values + ")");
  EXPECT_EQ(messages(listed), (std::vector<std::string>{
                                  "READ.DSS.VALUE_CLAMPED: transformer T: winding count 65 exceeds the supported maximum "
                                  "of 64; clamped"}));
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

std::optional<std::string> subtype(const DistTransformer& transformer) {
  const auto value = transformer.extras.find("bmopf_subtype");
  if (!value) return std::nullopt;
  return std::string{value->as_string()};
}

using core::str_cat;

std::string regulator(std::string_view name, std::string_view bus1, std::string_view bus2, std::string_view more = "") {
  return str_cat("New Transformer.", name, " phases=1 windings=2 buses=[", bus1, " ", bus2,
                 "] kvs=[7.2 7.2] kvas=[1666 1666] xhl=1 ", more, "\nNew RegControl.C", name, " transformer=", name,
                 "\n");
}

TEST(DssReadRegulatorsTest, ControlsAreReportedAndKept) {
  const DssReadResult result = read("New RegControl.R1 transformer=Nowhere vreg=120\nNew RegControl.R2 vreg=120\n");
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.VALUE_UNSUPPORTED: regcontrol R1: voltage regulation is ignored; "
                                  "transformer `Nowhere` keeps its written taps",
                                  "READ.DSS.VALUE_UNSUPPORTED: regcontrol R2: voltage regulation is ignored; "
                                  "transformer `` keeps its written taps"}));
  ASSERT_EQ(result.network.tables().untyped.size(), 2u);
  EXPECT_EQ(result.network.tables().untyped[0].class_name, "regcontrol");
}

TEST(DssReadRegulatorsTest, SubtypeMarks) {
  struct Case {
    std::string script;
    std::vector<std::optional<std::string>> subtypes;
  };
  const std::optional<std::string> auto_tx = "single_phase_autotransformer";
  const std::optional<std::string> open_delta = "open_delta_regulator";
  const std::vector<Case> cases{
      {regulator("T1", "650.1", "RG60.1"), {auto_tx}},
      {"New Transformer.T1 phases=1 buses=[650.1 RG60.1] kvs=[7.2 7.2] kvas=[1666 1666]\n"
       "New RegControl.C transformer=TRANSFORMER.T1",
       {std::nullopt}},
      {"New Transformer.Ab phases=1 buses=[650.1 RG60.1] kvs=[7.2 7.2] kvas=[1666 1666]\n"
       "New RegControl.C transformer=aB\nNew RegControl.D transformer=AB",
       {auto_tx}},
      {regulator("T1", "650.1.2", "RG60.2.1"), {std::nullopt}},
      {regulator("T1", "bus.1", "BUS.1"), {std::nullopt}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3"), {open_delta, open_delta}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.3.2", "b.3.2"), {auto_tx, auto_tx}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3") + regulator("T3", "a.1.3", "b.1.3"),
       {auto_tx, auto_tx, auto_tx}},
      {regulator("T1", "a.1.2", "b.1.2", "taps=[1 1.0125]") + regulator("T2", "a.2.3", "b.2.3"),
       {open_delta, open_delta}},
      {regulator("T1", "a.1.2", "b.1.2", "%imag=1") + regulator("T2", "a.2.3", "b.2.3"), {auto_tx, auto_tx}},
      {regulator("T1", "a.1.2", "b.1.2", "%rs=[1 1]") + regulator("T2", "a.2.3", "b.2.3"), {auto_tx, auto_tx}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& transformers = result.network.tables().transformers;
    ASSERT_EQ(transformers.size(), c.subtypes.size()) << c.script;
    for (std::size_t i = 0; i < transformers.size(); ++i) {
      EXPECT_EQ(subtype(transformers[i]), c.subtypes[i]) << c.script << " transformer " << i;
    }
  }
}

// Transformers marked after other reads on the same thread are marked as on a thread of their
// own: a mark made in one read serves a later one only for the same extras and the same mark.
TEST(DssReadRegulatorsTest, MarksAfterOtherReadsAreAsOnAThreadOfTheirOwn) {
  const std::vector<std::string> scripts{
      regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3"),
      regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.3.2", "b.3.2"),
      regulator("T1", "650.1", "RG60.1"),
      regulator("T1", "a.1.2", "b.1.2", "%imag=1") + regulator("T2", "a.2.3", "b.2.3"),
      regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3"),
      regulator("T1", "650.1", "RG60.1", "%imag=1"),
      regulator("T1", "650.1", "RG60.1"),
  };
  for (const std::string& script : scripts) {
    const DssReadResult here = read(script);
    std::optional<DssReadResult> apart;
    std::thread{[&] { apart.emplace(read(script)); }}.join();
    EXPECT_EQ(here.network.tables().transformers, apart->network.tables().transformers) << script;
  }
}

// The mark joins each transformer's own extras, whichever of them are alike and whichever mark
// each takes.
TEST(DssReadRegulatorsTest, MarksJoinEachTransformersOwnExtras) {
  struct Case {
    std::string script;
    std::vector<std::string> extras;
  };
  const std::string auto_tx = R"({"bmopf_subtype": "single_phase_autotransformer")";
  const std::string open_delta = R"({"bmopf_subtype": "open_delta_regulator")";
  const std::vector<Case> cases{
      {regulator("T1", "a.1", "b.1", "normamps=10") + regulator("T2", "a.2", "b.2") +
           regulator("T3", "a.3", "b.3", "normamps=10") + regulator("T4", "a.3", "b.3", "normamps=20"),
       {auto_tx + R"(, "normamps": "10"})", auto_tx + "}", auto_tx + R"(, "normamps": "10"})",
        auto_tx + R"(, "normamps": "20"})"}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3") + regulator("T3", "c.1.2", "d.1.2") +
           regulator("T4", "e.1.2", "f.1.2", "normamps=10") + regulator("T5", "e.2.3", "f.2.3", "normamps=10"),
       {open_delta + "}", open_delta + "}", auto_tx + "}", open_delta + R"(, "normamps": "10"})",
        open_delta + R"(, "normamps": "10"})"}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& transformers = result.network.tables().transformers;
    ASSERT_EQ(transformers.size(), c.extras.size()) << c.script;
    for (std::size_t i = 0; i < transformers.size(); ++i) {
      EXPECT_EQ(transformers[i].extras, extras_of(c.extras[i])) << c.script << " transformer " << i;
    }
  }
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

TEST(DssReadInvertersTest, PvSystems) {
  const DssReadResult result = read("New PVSystem.P bus1=b");
  const DistIbr& ibr = result.network.tables().ibrs.at(0);
  EXPECT_EQ(ibr.topology, DistIbrTopology::four_leg);
  EXPECT_EQ(ibr.terminal_map, (StringList{"1", "2", "3", "4"}));
  EXPECT_EQ(ibr.s_max, FloatList(3, 500e3 / 3));
  EXPECT_EQ(ibr.p_avail, 500e3);
  EXPECT_EQ(ibr.p_max, FloatList(3, 500e3 / 3));
  EXPECT_EQ(ibr.q_min, FloatList(3, -500e3 / 3));
  EXPECT_EQ(ibr.p_min, FloatList(3, 0.0));
  EXPECT_EQ(result.network.tables().defaulted_properties.at("pvsystem.P"),
            (std::vector<std::string>{"phases", "kv", "irradiance", "pmpp"}));
  EXPECT_EQ(ibr.extras, extras_of(R"({"kv": 12.47, "phases": 3})"));

  const DssReadResult shaped = read(
      "New PVSystem.A phases=1 conn=delta\nNew PVSystem.B phases=2 conn=LL kvarmax=100 kvarmaxabs=40\n"
      "New PVSystem.C pmpp=0 %pmpp=80 pctpmpp=50 pf=-0.9 conn=wye\nNew PVSystem.D phases=0\n");
  const auto& ibrs = shaped.network.tables().ibrs;
  ASSERT_EQ(ibrs.size(), 3u);
  EXPECT_EQ(ibrs[0].topology, DistIbrTopology::single_phase);
  EXPECT_EQ(ibrs[1].topology, DistIbrTopology::three_leg);
  EXPECT_EQ(ibrs[1].terminal_map.size(), 3u);
  EXPECT_EQ(ibrs[1].q_max, FloatList(2, 50e3));
  EXPECT_EQ(ibrs[1].q_min, FloatList(2, -20e3));
  // OpenDSS's rating of 500 kVA holds whatever the panel's Pmpp.
  EXPECT_EQ(ibrs[2].s_max, FloatList(3, 500e3 / 3));
  EXPECT_EQ(ibrs[2].extras.find("pctpmpp")->as_string(), "50");
  EXPECT_FALSE(ibrs[2].extras.find("conn"));
  EXPECT_EQ(ibrs[2].control_profile, "C_pf");
  EXPECT_EQ(shaped.network.tables().control_profiles.at(0).power_factor->pf, -0.9);
  EXPECT_EQ(messages(shaped), (std::vector<std::string>{
                                  "READ.DSS.VALUE_UNSUPPORTED: pvsystem C: its panel's 0 kW is below the inverter's "
                                  "cut-in or cut-out (20 % / 20 % of 500 kVA), where OpenDSS may keep the inverter "
                                  "off; read as in service with that power",
                                  "READ.DSS.OBJECT_UNTYPED: pvsystem D: nonpositive `phases` value is not typed; kept "
                                  "untyped"}));
}

// A rating that does not evaluate names the value kept, and the ratings follow it: the apparent
// power falls back to OpenDSS's 500 kVA, the reactive limit to the apparent power, both shared by
// the phases.
TEST(DssReadInvertersTest, UnusableRatingsNameTheValueKept) {
  struct Case {
    std::string script;
    std::string message;
    double s_max_per_phase;
    double q_max_per_phase;
  };
  const std::vector<Case> cases{
      {"New PVSystem.P bus1=b pmpp=250.5 kva=lots", "pvsystem P: `kva` value `lots` does not evaluate; 500 kept",
       500e3 / 3, 500e3 / 3},
      {"New PVSystem.P bus1=b phases=1 pmpp=5 kva=7.25 kvarmax=x",
       "pvsystem P: `kvarmax` value `x` does not evaluate; 7.25 kept", 7250.0, 7250.0},
      {"New PVSystem.P bus1=b phases=2 pmpp=0.125 kva={1 0 /} kvarmax=(2 0 /)",
       "pvsystem P: `kva` value `1 0 /` does not evaluate to a finite number; 500 kept", 250e3, 250e3},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const std::vector<std::string> found = messages(result);
    ASSERT_FALSE(found.empty()) << c.script;
    EXPECT_EQ(found.front(), "READ.DSS.VALUE_DEFAULTED: " + c.message) << c.script;
    const DistIbr& ibr = result.network.tables().ibrs.at(0);
    for (const double s : ibr.s_max) EXPECT_DOUBLE_EQ(s, c.s_max_per_phase) << c.script;
    ASSERT_TRUE(ibr.q_max.has_value()) << c.script;
    for (const double q : *ibr.q_max) EXPECT_DOUBLE_EQ(q, c.q_max_per_phase) << c.script;
  }
}

TEST(DssReadInvertersTest, VoltVarAndVoltWatt) {
  const DssReadResult result = read(
      "New InvControl.IC DERList=[PVSystem.pv1, pvsystem.PV2 PVSystem.none] mode=VOLTVAR vvc_curve1=VV "
      "refreactivepower=varaval_watts monvoltagecalc=AVG %pminnovars=5\n"
      "New XYCurve.vv xarray=[0.92 0.98 1.02 1.08] yarray=[1 1 -1 -1]\n"
      "New PVSystem.pv1 bus1=a kv=12.47 %pminnovars=10\nNew PVSystem.pv2 bus1=b phases=1 kv=7.2 pf=0.95\n"
      "New XYCurve.vw xarray=[1 1.1] yarray=[1 0]\nNew XYCurve.half xarray=[1 2]\n"
      "New InvControl.W combimode=VV_VW derlist=pv2 vvc_curve1=vv voltwatt_curve=vw voltwattyaxis=pmpp\n"
      "New InvControl.N mode=voltvar vvc_curve1=missing\n");
  const auto& network = result.network.tables();
  ASSERT_EQ(network.control_profiles.size(), 3u);
  EXPECT_EQ(network.control_profiles[0].name, "pv2_pf");
  const DistControlProfile& first = network.control_profiles[1];
  ASSERT_TRUE(first.volt_var);
  const double volts = 12470 / std::sqrt(3.0);
  const FloatList expected_breakpoints{0.92 * volts, 0.98 * volts, 1.02 * volts, 1.08 * volts};
  EXPECT_EQ(first.volt_var->breakpoints, expected_breakpoints);
  EXPECT_EQ(first.volt_var->q_limits, (FloatList{-1, 1}));
  EXPECT_EQ(first.volt_var->q_ref, VoltVarQRef::var_available);
  EXPECT_EQ(first.volt_var->voltage_reference, DistVoltageReference::pg_averaged);
  EXPECT_EQ(first.volt_var->p_min_for_q, 10.0);
  EXPECT_FALSE(first.volt_watt);
  const DistControlProfile& second = network.control_profiles[2];
  ASSERT_TRUE(second.volt_watt && second.volt_var);
  EXPECT_EQ(second.volt_watt->p_limits, (FloatList{0, 1}));
  EXPECT_EQ(second.volt_watt->p_ref, VoltWattPRef::p_max);
  EXPECT_EQ(second.volt_watt->breakpoints, (FloatList{7200, 7200 * 1.1}));
  EXPECT_EQ(second.volt_var->voltage_reference, DistVoltageReference::pg_per_phase);
  EXPECT_EQ(network.ibrs[0].control_profile, "IC");
  EXPECT_EQ(network.ibrs[1].control_profile, "W");
  EXPECT_FALSE(network.ibrs[0].extras.find("%pminnovars"));
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.PROPERTY_UNKNOWN: /input:1: unknown property `%pminnovars` on invcontrol; "
                                  "kept as written",
                                  "READ.DSS.OBJECT_UNTYPED: xycurve half: xarray/yarray are incomplete; kept untyped",
                                  "READ.DSS.REFERENCE_DROPPED: invcontrol IC: DER `PVSystem.none` does not match a "
                                  "typed PVSystem",
                                  "READ.DSS.OBJECT_UNTYPED: invcontrol N: control mode is not typed; kept untyped"}));

  const DssReadResult lonely = read("New XYCurve.c xarray=[1 2 3] yarray=[1 0 -1 -1 -1]\n"
                                    "New InvControl.I mode=voltvar vvc_curve1=c\n");
  const DistControlProfile& alone = lonely.network.tables().control_profiles.at(0);
  EXPECT_EQ(alone.volt_var->breakpoints, (FloatList{1, 2, 3}));
  EXPECT_EQ(alone.volt_var->q_limits, (FloatList{-1, 1}));
  EXPECT_EQ(messages(lonely), (std::vector<std::string>{
                                  "READ.DSS.VALUE_DEFAULTED: invcontrol I: no rated voltage found for vvc_curve1; "
                                  "using 1 pu as 1 V"}));
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// A read that owns the script gives back each class's raw objects after its pass: the network and
// the findings are those of the read that leaves the script alone, and the given script is left
// empty.
TEST(DssReadTest, ReadOfAGivenUpScriptMatchesTheKeptOne) {
  // A chain of 5,000 lines of seven properties each: more than a megabyte of raw properties, so the
  // given-up read hands the freed heap pages back before its buses are built.
  std::string long_chain = "New Linecode.lc nphases=3 r1=0.1 x1=0.2 units=kft\nNew Circuit.c basekv=12.47 bus1=b0\n";
  constexpr std::size_t k_chain = 5'000;
  for (std::size_t i = 0; i < k_chain; ++i) {
    long_chain += "New Line.l" + std::to_string(i) + " phases=3 bus1=b" + std::to_string(i) + ".1.2.3 bus2=b" +
                  std::to_string(i + 1) + ".1.2.3 linecode=lc length=1 units=ft\n";
  }
  const std::vector<std::string_view> scripts{
      "New Circuit.c basekv=12.47 bus1=src\n"
      "New Linecode.lc nphases=3 r1=0.1 x1=0.2 units=kft\n"
      "New Line.a bus1=src.1.2.3 bus2=b.1.2.3 linecode=lc length=2 units=ft\n"
      "New Line.b like=a bus2=c.1.2.0 length=abc\n"
      "New Line.sw bus1=c bus2=d switch=y r1=1\n"
      "Edit Line.a length=3\n"
      "New Transformer.t phases=1 windings=2 buses=[c.1 e.1] kvs=[7.2 0.24] kvas=[50 50]\n"
      "New RegControl.r transformer=t winding=2 vreg=120\n"
      "New Load.l1 bus1=e.1 phases=1 kv=0.24 kw=5 pf=0.9 zipv=[1 2]\n"
      "New Load.l2 like=l1 kw=x\n"
      "New Capacitor.k bus1=c kvar=300 kv=12.47\n"
      "New Reactor.x bus1=d kvar=100 kv=12.47\n"
      "New Generator.g bus1=d kw=100 kv=12.47\n"
      "New SwtControl.s switchedobj=line.sw action=open\n"
      "New Loadshape.ls npts=2 mult=(1 2)\n"
      "New Monitor.m element=line.a\n"
      "Set voltagebases=[12.47]\n",
      "New Line.g bus1=a bus2=b geometry=geo\nNew Line.h bus1=b bus2=c linecode=missing\n",
      "",
      long_chain,
  };
  for (std::string_view text : scripts) {
    const RawScript kept = parse_dss_case(text, "/input", std::nullopt);
    RawScript given = parse_dss_case(text, "/input", std::nullopt);
    const DssReadResult from_kept = read_dss(kept);
    const DssReadResult from_given = read_dss(std::move(given));
    EXPECT_TRUE(from_kept.network == from_given.network) << text;
    EXPECT_EQ(messages(from_kept), messages(from_given)) << text;
    if (text.starts_with("New Circuit")) {
      // Every typed family is met, so each release runs between passes that still read their own.
      const MulticonductorNetworkTables& tables = from_given.network.tables();
      EXPECT_EQ(tables.lines.size(), 2u);
      EXPECT_EQ(tables.switches.size(), 1u);
      EXPECT_TRUE(tables.switches[0].open);
      EXPECT_EQ(tables.loads.size(), 2u);
      EXPECT_EQ(tables.transformers.size(), 1u);
      EXPECT_EQ(tables.shunts.size(), 2u);
      EXPECT_EQ(tables.generators.size(), 1u);
      std::vector<std::string> untyped;
      for (const UntypedObject& object : tables.untyped) untyped.push_back(object.class_name + "." + object.name);
      EXPECT_EQ(untyped, (std::vector<std::string>{"regcontrol.r", "loadshape.ls", "monitor.m"}));
      EXPECT_DOUBLE_EQ(tables.lines[0].length, 3.0 * 0.3048);
    }
    if (text == long_chain) {
      const MulticonductorNetworkTables& tables = from_given.network.tables();
      ASSERT_EQ(tables.lines.size(), k_chain);
      EXPECT_EQ(tables.buses.size(), k_chain + 1);
      EXPECT_EQ(tables.lines.back().bus_to, "b5000");
      EXPECT_DOUBLE_EQ(tables.lines.back().length, 0.3048);
    }
    EXPECT_TRUE(given.objects.empty()) << text;
    EXPECT_TRUE(given.object_index.empty()) << text;
  }
}


// A script holding objects of a single class: its pass runs though the others find nothing.
TEST(DssReadTest, EachClassAloneIsRead) {
  using Tables = MulticonductorNetworkTables;
  struct Case {
    std::string_view script;
    std::size_t (*count)(const Tables&);
    std::size_t records;
    std::size_t findings;
  };
  const std::vector<Case> cases{
      {"New Linecode.c nphases=1 r1=0.1 x1=0.2", [](const Tables& t) { return t.linecodes.size(); }, 1, 0},
      {"New Vsource.s bus1=a", [](const Tables& t) { return t.sources.size(); }, 1, 0},
      {"New Line.l bus1=a bus2=b", [](const Tables& t) { return t.lines.size(); }, 1, 0},
      {"New Line.s bus1=a bus2=b switch=y", [](const Tables& t) { return t.switches.size(); }, 1, 0},
      {"New Transformer.t buses=[a b]", [](const Tables& t) { return t.transformers.size(); }, 1, 0},
      {"New Load.d bus1=a", [](const Tables& t) { return t.loads.size(); }, 1, 0},
      {"New Capacitor.c bus1=a", [](const Tables& t) { return t.capacitors.size() + t.shunts.size(); }, 1, 0},
      {"New Reactor.r bus1=a", [](const Tables& t) { return t.shunts.size(); }, 1, 0},
      {"New Generator.g bus1=a", [](const Tables& t) { return t.generators.size(); }, 1, 0},
      {"New PVSystem.p bus1=a", [](const Tables& t) { return t.ibrs.size(); }, 1, 0},
      {"New XYCurve.c npts=2 xarray=[1 2]", [](const Tables& t) { return t.untyped.size(); }, 1, 1},
      {"New InvControl.i mode=voltvar vvc_curve1=none", [](const Tables& t) { return t.untyped.size(); }, 1, 1},
      {"New SwtControl.c action=o", [](const Tables& t) { return t.untyped.size(); }, 0, 1},
      {"New RegControl.r transformer=t", [](const Tables& t) { return t.untyped.size(); }, 1, 1},
      {"New Fault.f bus1=a", [](const Tables& t) { return t.untyped.size(); }, 1, 1},
  };
  for (const Case& c : cases) {
    const DssReadResult result = read(c.script);
    const Tables& tables = result.network.tables();
    EXPECT_EQ(c.count(tables), c.records) << c.script;
    EXPECT_EQ(result.findings.size(), c.findings) << c.script << "\n" << ::testing::PrintToString(messages(result));
  }
}

}  // namespace
}  // namespace kelvane::dist
