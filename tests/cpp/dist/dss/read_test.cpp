// Tests of the typed OpenDSS reader: set-up, line codes, voltage sources, untyped objects, the
// completion of the network and whole reads.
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

#include "core/json/reader.h"
#include "core/source/source.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "read_support.h"

namespace kelvane::dist {
namespace {
using test::dss_read_json;
using test::extras_of;
using test::k_pi;
using test::messages;
using test::read;
}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// An unrecognised command still yields a network: the reader falls back to its defaults and keeps
// the word as a command with empty arguments, so one bad line costs a finding and not the whole
// read.
TEST(DssReadTest, EmptyModelAndOptions) {
  const DssReadResult empty = read("frob\n");
  const auto& network = empty.network.tables();
  EXPECT_FALSE(network.name);
  // No option is set here, so 60 is the starting frequency, the same value that the rejected
  // option below reports as kept.
  EXPECT_EQ(network.base_frequency, 60.0);
  EXPECT_EQ(network.source_format, DistFormat::dss);
  EXPECT_TRUE(network.buses.empty() && network.sources.empty() && network.untyped.empty());
  EXPECT_FALSE(network.geo);
  EXPECT_EQ(network.commands, (std::vector<StringPair>{{"frob", ""}}));
  EXPECT_EQ(messages(empty), (std::vector<std::string>{
                                 "PARSE.DSS.SOURCE_MALFORMED: /input:1: unknown command `frob`; line preserved verbatim"}));

  // The findings are compared as a whole list, so an empty `messages` also asserts that the script
  // is read without any remark.
  struct Case {
    std::string_view script;
    double frequency;
    std::vector<std::string> messages;
  };
  // The option name may be shortened, but only so far: `defaultba` sets the frequency, while
  // `default` leaves 60 without a finding, as does a name with a letter too many. A later setting
  // replaces an earlier one. A value that fails to evaluate keeps the one in force, which is 50
  // once 50 has been set. Values in parentheses are postfix sums: `25 2 *` gives 50, and `1 0 /`
  // is refused because it is not finite.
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
  // Options are kept in script order under the name as written, so the abbreviated
  // `defaultbasefreq` stays in the list although its value has also gone into `base_frequency`.
  EXPECT_EQ(read("Set defaultbasefreq=50 mode=snap").network->options,
            (std::vector<StringPair>{{"defaultbasefreq", "50"}, {"mode", "snap"}}));
}

TEST(DssReadTest, CircuitSource) {
  // A circuit brings its own voltage source with it, and the properties on the `New Circuit` line
  // are those of that source. The circuit's name goes to the network, while the source is called
  // `source`.
  const DssReadResult result = read("New Circuit.Feeder basekv=12.47 pu=1.05 angle=30\n");
  const auto& network = result.network.tables();
  EXPECT_EQ(network.name, "Feeder");
  ASSERT_EQ(network.sources.size(), 1u);
  const VoltageSource& source = network.sources[0];
  EXPECT_EQ(source.name, "source");
  EXPECT_EQ(source.bus, "sourcebus");
  // The three phases are followed by a neutral terminal, here 4. It takes the last slot of the
  // magnitude and angle lists at zero volts, and the bus lists it as grounded.
  EXPECT_EQ(source.terminal_map, (StringList{"1", "2", "3", "4"}));
  // The rated voltage is line to line, so the phase value is 12470 * 1.05 / 1.732, about 7559.5 V.
  const double magnitude = 12.47e3 * 1.05 / std::sqrt(3.0);
  ASSERT_EQ(source.v_magnitude.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(source.v_magnitude[k], magnitude, 1e-9);
  EXPECT_EQ(source.v_magnitude[3], 0.0);
  // Phases step back by 120 degrees from the stated 30: the second is at -90, and the third would
  // be at -210, which is held as 150.
  const std::vector<double> angles{30.0 * k_pi / 180, -90.0 * k_pi / 180, 150.0 * k_pi / 180, 0.0};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(source.v_angle[k], angles[k], 1e-12);
  // The sequence impedances OpenDSSDirect (DSS C-API 0.14.5) gives this source, from the default
  // short-circuit powers at 12.47 kV.
  const core::json::Value extras = source.extras.object();
  // Three of the seven entries are the written properties, and the other four are the sequence
  // impedances worked out from the default short-circuit powers.
  EXPECT_EQ(extras.size(), 7u);
  EXPECT_EQ(extras.find("angle")->as_number().as_double(), 30.0);
  EXPECT_EQ(extras.find("basekv")->as_number().as_double(), 12.47);
  EXPECT_EQ(extras.find("pu")->as_number().as_double(), 1.05);
  // At the default 2000 MVA the positive-sequence impedance is 12.47 squared over 2000, about
  // 0.07775 ohms. It is split at a reactance to resistance ratio of 4, which gives the r1 and x1
  // below.
  const std::array<std::pair<std::string_view, double>, 4> engine{
      {{"r1", 0.01885725398760615}, {"x1", 0.07542901595042463}, {"r0", 0.021117972628841495},
       {"x0", 0.0633539178865245}}};
  for (const auto& [key, value] : engine) {
    // The tolerance scales with the expected value, as these impedances are small enough for a
    // fixed one to hide a real error.
    EXPECT_NEAR(extras.find(key)->as_number().as_double(), value, 1e-12 * value) << key;
  }
  ASSERT_EQ(network.buses.size(), 1u);
  EXPECT_EQ(network.buses[0].id, "sourcebus");
  EXPECT_EQ(network.buses[0].terminals, (StringList{"1", "2", "3", "4"}));
  EXPECT_EQ(network.buses[0].grounded, StringList{"4"});
  // Only properties the script left out are listed, by lower-case class and object name. `basekv`,
  // `pu` and `angle` were written, so they do not appear.
  EXPECT_EQ(network.defaulted_properties,
            (std::map<std::string, std::vector<std::string>>{{"vsource.source", {"phases", "bus1"}}}));
}

// A one-phase source: its single-phase current is that of its one phase, and stated by impedance
// it solves on the positive-sequence one alone. The values OpenDSSDirect (0.9.4) reports.
TEST(DssReadTest, OnePhaseSourceImpedances) {
  // The four `engine` values are in the order r1, x1, r0, x0, which must match the `keys` array in
  // the loop.
  struct Case {
    std::string_view stated;
    std::array<double, 4> engine;
  };
  // In the first case Z1 is 79670 / (sqrt(3) * 40000) = 1.14994 ohms, and Z0 is what remains of 3
  // * 79670 / 40000 = 5.97525 after taking off 2 * Z1, so 3.6754. At a ratio of 10 each is divided
  // by sqrt(101) to get its resistance: 0.11442 and 0.36571. In the last two cases r0 and x0
  // repeat r1 and x1 whatever was written. The per-unit case uses a base of 79.67 squared / 100 =
  // 63.473 ohms, so 0.01 becomes 0.63473.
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
  // `magnitudes` and `angles_degrees` run in step with `terminal_map`, with the neutral's zeros at
  // the end.
  struct Case {
    std::string_view script;
    StringList terminal_map;
    std::vector<double> magnitudes;
    std::vector<double> angles_degrees;
  };
  // One phase takes the rated voltage undivided, and two phases halve it and stand 180 degrees
  // apart, so 10 is followed by -170. Nodes keep the order in which the bus lists them, and the
  // angles follow that order and not the node numbers. With no phases only the neutral is left.
  // The neutral is 4 until a node is numbered higher: after 2147483647 it is 2147483648, which no
  // longer fits a signed 32-bit integer.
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
    // A wrong length has to stop the test here, since the loop below indexes the source's lists by
    // the size of the expected ones.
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
  // One kilovolt at 2000 MVA gives a positive-sequence impedance of 1 / 2000 = 0.0005 ohms. Split
  // at a ratio of 4, that is 0.00012127 of resistance and 0.00048507 of reactance.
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
  // One phase is not in the table, because sin(pi) is practically zero and the quotient would be
  // meaningless; such a source takes its rated voltage directly, as SourceShapes checks. For six
  // phases the divisor 2 sin(pi / 6) is 1, so the phase voltage equals the rated 34500 V, and for
  // twelve it is about 0.518, so the phase voltage is the higher of the two.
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
    // The comparison below is exact, so the order of the operations counts: regrouping the product
    // or the divisor, here or in the reader, can change the last bit and fail the test.
    const double expected = c.basekv * 1000.0 * c.pu / (2.0 * std::sin(k_pi / static_cast<double>(c.phases)));
    ASSERT_EQ(source.v_magnitude.size(), c.phases + 1) << c.script;
    for (std::size_t k = 0; k < c.phases; ++k) EXPECT_EQ(source.v_magnitude[k], expected) << c.script;
    EXPECT_EQ(source.v_magnitude[c.phases], 0.0) << c.script;
  }
  // Three phases: the line-to-neutral voltage is the line-to-line one over the square root of 3.
  const DssReadResult three = read("New Vsource.S basekv=12.47 bus1=a");
  // A tolerance is used here because dividing by a rounded square root need not give the same last
  // bit as the sine form.
  EXPECT_NEAR(three.network->sources[0].v_magnitude[0], 12470.0 / 1.7320508075688772, 1e-9);
}

// A source angle is held in radians in (-pi, pi]: the angle's remainder of a whole turn, a half
// turn read as +pi. Each phase angle is the very double of that reduction, near the ends of the
// range and several turns out alike.
TEST(DssReadTest, SourceAnglesWrapIntoOneTurn) {
  // The angle is moved up by half a turn, reduced to one turn and moved back. For 30 degrees that
  // is 210, still 210 after the reduction, then 30 again. For -240 it is -60, raised to 300, then
  // 120.
  const auto reference = [](double degrees) {
    const double x = degrees * k_pi / 180.0;
    double t = std::fmod(x + k_pi, 2.0 * k_pi);
    // `std::fmod` keeps the sign of its first operand, so a negative angle leaves a negative
    // remainder that needs one more turn.
    if (t < 0) t += 2.0 * k_pi;
    // A remainder of zero means exactly half a turn. Moving it back would give -pi, which lies
    // outside the range, so +pi is returned in its place.
    return t <= 0 ? k_pi : t - k_pi;
  };
  // These stay as text because the same string goes into the script and through `std::stod`. The
  // values sit on and just inside both ends of the range, then several turns out. At 1e300 taking
  // off 120 degrees changes nothing in a double, so the three phases are expected at the same
  // angle.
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
      // The phase step is taken off in degrees, before the conversion to radians. Doing it in
      // radians would round differently, and the equality below is exact.
      const double expected = reference(degrees - static_cast<double>(k) * 120.0);
      EXPECT_EQ(source.v_angle[k], expected) << script << " phase " << k;
      // The two range checks do not depend on `reference`, so they would still catch a value out
      // of range if the reader and the reference went wrong in the same way.
      EXPECT_GT(source.v_angle[k], -k_pi) << script;
      EXPECT_LE(source.v_angle[k], k_pi) << script;
    }
  }
  // A half turn either way is +pi; a whole turn is 0.
  EXPECT_EQ(read("New Vsource.S phases=1 basekv=1 angle=-180 bus1=a").network->sources[0].v_angle[0], k_pi);
  EXPECT_EQ(read("New Vsource.S phases=1 basekv=1 angle=360 bus1=a").network->sources[0].v_angle[0], 0.0);
}

TEST(DssReadTest, LineCodes) {
  // Each code covers a different route: defaults alone, a length unit, another base frequency, and
  // matrices given directly.
  const DssReadResult result = read(
      "New Linecode.Bare nphases=3\n"
      "New Linecode.Kft nphases=3 r1=0.1 units=Kft normamps=400 emergamps=600\n"
      "New Linecode.Fifty nphases=1 r1=0.2 x1=0.3 c1=10 r0=9 basefreq=50\n"
      "New Linecode.Tri nphases=2 rmatrix=(1 | 2 3) xmatrix=(1 2 3) units=none\n");
  const auto& codes = result.network.tables().linecodes;
  ASSERT_EQ(codes.size(), 4u);
  // Capacitance is stated in nanofarads per unit length. This factor turns it into siemens at 60
  // Hz, and the 0.5 gives half to each end of the line.
  const double b60 = 2 * k_pi * 60 * 1e-9 * 0.5;

  const DistLineCode& bare = codes[0];
  EXPECT_EQ(bare.n_conductors, 3u);
  // Sequence values become a phase matrix with (2 * z1 + z0) / 3 on the diagonal and (z0 - z1) / 3
  // off it. With the defaults 0.058 and 0.1784 that is 0.09813 and 0.04013.
  EXPECT_NEAR(bare.r_series[0][0], (2 * 0.058 + 0.1784) / 3, 1e-15);
  EXPECT_NEAR(bare.r_series[0][1], (0.1784 - 0.058) / 3, 1e-15);
  EXPECT_NEAR(bare.x_series[1][1], (2 * 0.1206 + 0.4047) / 3, 1e-15);
  EXPECT_NEAR(bare.b_to[2][2], (2 * 3.4 + 1.6) / 3 * b60, 1e-20);
  EXPECT_NEAR(bare.b_from[0][2], (1.6 - 3.4) / 3 * b60, 1e-20);
  EXPECT_EQ(bare.g_from, FloatMatrix(3, std::vector<double>(3, 0.0)));
  EXPECT_EQ(bare.i_max, (FloatList{600, 600, 600}));

  const DistLineCode& kft = codes[1];
  // Per thousand feet becomes per metre through 304.8, so 0.12613 turns into about 0.000414. The
  // unstated zero-sequence value and capacitances are divided in the same way, so defaults are
  // taken to be in the code's own unit.
  EXPECT_NEAR(kft.r_series[0][0], (2 * 0.1 + 0.1784) / 3 / 304.8, 1e-18);
  EXPECT_NEAR(kft.b_to[0][0], (2 * 3.4 + 1.6) / 3 * b60 / 304.8, 1e-22);
  // The limit comes from `emergamps`, not from `normamps`, whose 400 is only kept in the extras as
  // the text written.
  EXPECT_EQ(kft.i_max, (FloatList{600, 600, 600}));
  EXPECT_EQ(kft.extras, extras_of(R"({"normamps": "400", "units": "Kft"})"));

  // Stated at 50 Hz and solved at 60 Hz: the earth return's resistance (0.01805 ohms per unit
  // length) added for the frequency's rise, its reactance correction (Xg = 0.155081, rho = 100)
  // taken off before the reactance scales, and the capacitance's susceptance at 60 Hz.
  const DistLineCode& fifty = codes[2];
  // The scale is 1.2. It adds 0.01805 * 0.2 = 0.00361 to the resistance, giving 0.20361. The
  // correction is about 0.00207, so the reactance is (0.3 - 0.00207) * 1.2, about 0.35752.
  const double scale = 60.0 / 50.0;
  const double correction = 0.5 * 0.155081 / std::log(658.5 * std::sqrt(100.0 / 50.0)) * std::log(scale);
  // With a single conductor the matrix holds the positive-sequence value alone, so the stated
  // `r0=9` has no part in the result.
  EXPECT_NEAR(fifty.r_series[0][0], 0.2 + 0.01805 * (scale - 1), 1e-15);
  EXPECT_NEAR(fifty.x_series[0][0], (0.3 - correction) * scale, 1e-15);
  EXPECT_NEAR(fifty.b_to[0][0], 10 * b60, 1e-20);

  const DistLineCode& tri = codes[3];
  // Rows given as a lower triangle are mirrored, so `1 | 2 3` fills both off-diagonal cells with
  // 2.
  EXPECT_EQ(tri.r_series, (FloatMatrix{{1, 2}, {2, 3}}));
  // `(1 2 3)` has no row separators and cannot make a 2x2 matrix. The reactance therefore falls
  // back to the default sequence values, (0.2412 + 0.4047) / 3 = 0.2153, while the valid
  // resistance matrix is still used.
  EXPECT_NEAR(tri.x_series[0][0], (2 * 0.1206 + 0.4047) / 3, 1e-15);
  EXPECT_EQ(tri.extras, extras_of(R"({"units": "none", "xmatrix": "1 2 3"})"));

  // `Kft` is missing from the map because it states both a resistance and its `emergamps`, even
  // though that 600 equals the default. The unusable `xmatrix` of `Tri` is not listed as defaulted
  // either, since it was written, and is reported as a finding.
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
  // Class names come out in lower case and object names as written, so the three spellings of the
  // load shape class fall together.
  for (const auto& object : untyped) names.push_back(object.class_name + "." + object.name);
  EXPECT_EQ(names, (std::vector<std::string>{"monitor.M1", "loadshape.A", "loadshape.B", "loadshape.C",
                                             "wiredata.W"}));
  // A value written without a property name is kept with no name, so its position in the list is
  // all that tells what it belongs to.
  EXPECT_EQ(untyped[0].props, (std::vector<UntypedProperty>{{"element", "Line.L1"}, {std::nullopt, "1"}}));
  const std::string profile = "` object(s) are outside the static circuit profile (schedules, calculation "
                              "instructions, and output requests are not interpreted); retained for exact same format "
                              "writing";
  // There is one finding per class with its count, and `loadshape` comes before `monitor` although
  // the script has the monitor first. The wire data object is kept without a finding.
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.RETAINED_SOURCE_ONLY: 3 `loadshape" + profile,
                                  "READ.DSS.RETAINED_SOURCE_ONLY: 1 `monitor" + profile}));

  // Controls and elements of other classes: one finding per class, after those of the profile.
  const DssReadResult controls =
      read("New Fault.F1 bus1=B\nNew CapControl.C1 element=Line.L1\nNew Monitor.M1 element=Line.L1\n"
           "New capcontrol.C2\nNew XfmrCode.X1\n");
  // All five objects are kept, the transformer code included, though it draws no finding below.
  EXPECT_EQ(controls.network.tables().untyped.size(), 5u);
  const std::string kept = "`, are kept untyped: the network does not model the class, so what OpenDSS does with "
                           "them is not in the network";
  // The fault is written first but reported last. For classes outside the model the finding names
  // the first object met, so the two `capcontrol` objects are represented by `C1`.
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
  // The remark depends on the coordinates in force, with both limits included: 180 and -90 still
  // fit. One point at 500, 200 suppresses it even though another point fits. A later position
  // replaces an earlier one whatever the case of the bus name, so 500 is forgotten once 2, 3 is
  // given, and a refused one leaves the earlier in place. A position for an unknown bus still
  // counts for the remark.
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
    // The circuit's source bus is the only one, which also shows that a position for `other` or
    // `nowhere` does not create a bus.
    ASSERT_EQ(network.buses.size(), 1u);
    EXPECT_EQ(network.buses[0].location, c.location) << c.coordinates;
    // The network is marked as having coordinates once a position is accepted, even when no bus
    // takes it.
    EXPECT_EQ(network.geo.has_value(), !c.coordinates.empty()) << c.coordinates;
    if (network.geo) {
      EXPECT_EQ(network.geo->space.kind, core::CoordinateSpaceKind::unknown);
      EXPECT_EQ(network.geo->kind, CoordinateSource::source);
    }
    // The remark is looked for in last place because a refused position adds its own finding
    // earlier. The emptiness check must come first, as `back()` on an empty list is undefined.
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
  // Matching the whole list also shows that a refused position alone does not bring up the remark
  // on coordinate ranges.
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
  // This fourth code is not an object of the script: the reader adds it for line `L04`, which is
  // why the tally further down takes one off the line codes.
  EXPECT_EQ(network.linecodes[3].name, "_line_L04");
  ASSERT_EQ(network.sources.size(), 1u);
  EXPECT_EQ(network.sources[0].bus, "grid");
  EXPECT_NEAR(network.sources[0].v_magnitude[0], 24.9e3 * 1.02 / std::sqrt(3.0), 1e-9);
  EXPECT_EQ(network.options.size(), 2u);
  EXPECT_EQ(network.commands.size(), 2u);
  ASSERT_EQ(network.lines.size(), 7u);
  EXPECT_EQ(network.lines[0].name, "L01");
  // Lengths are held in metres: 1200 feet is 365.76 m, and 0.4 miles is 643.7376 m.
  EXPECT_NEAR(network.lines[0].length, 1200 * 0.3048, 1e-9);
  EXPECT_NEAR(network.lines[1].length, 0.4 * 1609.344, 1e-9);
  EXPECT_EQ(network.lines[2].terminal_map_from, StringList{"2"});
  ASSERT_EQ(network.switches.size(), 1u);
  EXPECT_EQ(network.switches[0].name, "Tie");
  std::size_t geometry = 0;
  for (const auto& finding : result.findings) {
    EXPECT_NE(finding.code(), "READ.DSS.LINECODE_UNKNOWN");
    // The comparison adds 1 for each match, so `geometry` counts the lines whose geometry could
    // not be resolved.
    geometry += finding.code() == "READ.DSS.GEOMETRY_UNRESOLVED";
  }
  EXPECT_EQ(geometry, 1u);
  ASSERT_EQ(network.loads.size(), 5u);
  // Terminal 4 appears where a load returns through the neutral; the load between phases 1 and 3
  // has no neutral terminal.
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
  // The first transformer is the delta-connected one checked above, so the loop starts at the
  // second.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(network.transformers[i].extras.find("bmopf_subtype")->as_string(), "single_phase_autotransformer");
  }
  EXPECT_TRUE(network.geo.has_value());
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
  // Each line runs from bus i to bus i + 1, so 5,000 lines share their inner buses and make 5,001
  // in all.
  for (std::size_t i = 0; i < k_chain; ++i) {
    long_chain += "New Line.l" + std::to_string(i) + " phases=3 bus1=b" + std::to_string(i) + ".1.2.3 bus2=b" +
                  std::to_string(i + 1) + ".1.2.3 linecode=lc length=1 units=ft\n";
  }
  // The last entry is a view of `long_chain`, so the string must be complete by now and must not
  // change while the list is in use. The first script mixes copies, a later edit, unreadable
  // numbers and controls that act on other objects, so a pass that released its objects too early
  // would show up as a difference.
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
    // The text is parsed twice because the second script is used up by its read. Passing `kept` as
    // a constant leaves it whole, and the move picks the read that takes ownership.
    const RawScript kept = parse_dss_case(text, "/input", std::nullopt);
    RawScript given = parse_dss_case(text, "/input", std::nullopt);
    const DssReadResult from_kept = read_dss(kept);
    const DssReadResult from_given = read_dss(std::move(given));
    EXPECT_TRUE(from_kept.network == from_given.network) << text;
    EXPECT_EQ(messages(from_kept), messages(from_given)) << text;
    // Only the first script begins this way; the long chain starts with its line code, so it skips
    // these counts.
    if (text.starts_with("New Circuit")) {
      // Every typed family is met, so each release runs between passes that still read their own.
      const MulticonductorNetworkTables& tables = from_given.network.tables();
      // `sw` is written as a line but goes to the switches, leaving `a` and `b`.
      EXPECT_EQ(tables.lines.size(), 2u);
      EXPECT_EQ(tables.switches.size(), 1u);
      EXPECT_TRUE(tables.switches[0].open);
      EXPECT_EQ(tables.loads.size(), 2u);
      EXPECT_EQ(tables.transformers.size(), 1u);
      // The capacitor and the reactor each give one shunt.
      EXPECT_EQ(tables.shunts.size(), 2u);
      EXPECT_EQ(tables.generators.size(), 1u);
      std::vector<std::string> untyped;
      for (const UntypedObject& object : tables.untyped) untyped.push_back(object.class_name + "." + object.name);
      // The switch control is absent because its action was applied to `sw`, while the regulator
      // control is kept untyped.
      EXPECT_EQ(untyped, (std::vector<std::string>{"regcontrol.r", "loadshape.ls", "monitor.m"}));
      // The later edit wins over the 2 feet first stated, so the length is 3 feet, or 0.9144 m.
      EXPECT_DOUBLE_EQ(tables.lines[0].length, 3.0 * 0.3048);
    }
    if (text == long_chain) {
      const MulticonductorNetworkTables& tables = from_given.network.tables();
      ASSERT_EQ(tables.lines.size(), k_chain);
      EXPECT_EQ(tables.buses.size(), k_chain + 1);
      EXPECT_EQ(tables.lines.back().bus_to, "b5000");
      EXPECT_DOUBLE_EQ(tables.lines.back().length, 0.3048);
    }
    // Reading `given` after the move is intended: the read promises to leave both the objects and
    // their index empty, so no index entry is left pointing at an object that is gone.
    EXPECT_TRUE(given.objects.empty()) << text;
    EXPECT_TRUE(given.object_index.empty()) << text;
  }
}


// A script holding objects of a single class: its pass runs though the others find nothing.
TEST(DssReadTest, EachClassAloneIsRead) {
  using Tables = MulticonductorNetworkTables;
  struct Case {
    std::string_view script;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::size_t (*count)(const Tables&);
    std::size_t records;
    std::size_t findings;
  };
  // The lone capacitor is counted over both tables it could land in. A switch control that names
  // no switch gives a finding but is not kept untyped, unlike a regulator control whose
  // transformer does not exist, which is kept.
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
    // Only the number of findings is checked, so the messages are printed on a mismatch to show
    // which one is new or missing.
    EXPECT_EQ(result.findings.size(), c.findings) << c.script << "\n" << ::testing::PrintToString(messages(result));
  }
}

}  // namespace
}  // namespace kelvane::dist
