// The XIIDM and JIIDM writers: text primitives, the hierarchy derived from buses, documents that
// read back equal, refusals and notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tx/format/matpower/reader.h"
#include "tx/format/xiidm/emit_content.h"
#include "tx/format/xiidm/emit_text.h"
#include "tx/format/xiidm/hierarchy.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "tx/format/xiidm/node_numbering.h"
#include "tx/format/xiidm/writer.h"
#include "tx/network/uids.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::xiidm_writer_tests {
namespace {

using xiidm_test::Read;

// Takes the value out of the result with no check, so it suits only type and local texts that
// new_component_id accepts.
ComponentId xiidm_writer_id_of(std::string type, std::string local) {
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

// Keeps the order of the notes and any repeats, so count_of can tell one note from two with the
// same code.
std::vector<std::string> codes(const std::vector<core::Diagnostic>& notes) {
  std::vector<std::string> out;
  for (const core::Diagnostic& note : notes) out.emplace_back(note.code());
  return out;
}

std::size_t count_of(const std::vector<std::string>& list, std::string_view value) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), value));
}

// ---- text primitives ----

struct TextCase {
  std::string input;
  std::string escaped;
};

// Ampersands are escaped with no look at what follows, so text that already reads `&lt;` becomes
// `&amp;lt;` and comes back as the same four characters. Tab, line feed and carriage return become
// numeric references because an XML parser turns the bare characters in an attribute into spaces.
// What XML cannot hold becomes U+FFFD (bytes EF BF BD): the bell control character, the stray byte
// FF, and U+FFFE, which is well-formed UTF-8 but no XML character.
TEST(XiidmText, EscapesDataText) {
  const std::vector<TextCase> cases = {
      {"A&B <1>", "A&amp;B &lt;1&gt;"},
      {"&lt;", "&amp;lt;"},
      {"&amp;", "&amp;amp;"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; &apos;there&apos;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"not\xFFutf8", "not\xEF\xBF\xBDutf8"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},
      {" padded ", " padded "},
  };
  for (const TextCase& c : cases) {
    XiidmEmitState state;
    EXPECT_EQ(escape_xiidm_text(c.input, state), c.escaped) << c.input;
  }
}

// Each character that is replaced, or copied though outside plain ASCII, at every place of a
// text longer than two eight-byte runs.
TEST(XiidmText, EscapesAtEveryPlaceOfALongText) {
  // The last rows mark the borders of the rule: 1F is the highest control character replaced, 7F
  // is legal in XML 1.0 and is copied, the two bytes of C3 A9 must stay together, and a lone FF is
  // not UTF-8.
  const std::vector<TextCase> characters = {
      {"&", "&amp;"},   {"<", "&lt;"},   {">", "&gt;"},     {"\"", "&quot;"},        {"'", "&apos;"},
      {"\t", "&#9;"},   {"\n", "&#10;"}, {"\r", "&#13;"},   {"\x01", "\xEF\xBF\xBD"}, {"\x1F", "\xEF\xBF\xBD"},
      {"\x7F", "\x7F"}, {" ", " "},      {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"}};
  const std::string plain = "abcdefghijklmnopqr";
  for (const TextCase& c : characters) {
    // The bound is inclusive so that the character also lands after the last letter. With 18 plain
    // letters that gives 19 places, from before `a` to after `r`, and 14 characters make 266
    // inputs.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string input = plain.substr(0, at) + c.input + plain.substr(at);
      XiidmEmitState state;
      EXPECT_EQ(escape_xiidm_text(input, state), plain.substr(0, at) + c.escaped + plain.substr(at)) << input;
    }
  }
}

// Both calls share one state, which only tallies while text is escaped; append_value_notes then
// turns the tallies into findings. Two control characters make the first finding and the two bytes
// C0 AF, which are not valid UTF-8, make the second, so a long document gets one note per kind and
// not one per character.
TEST(XiidmText, ReplacedCharactersAreNotedOncePerKind) {
  XiidmEmitState state;
  // The literal is split after `\x01` because `b` is a hex digit and would otherwise be read as
  // part of the escape.
  escape_xiidm_text("a\x01" "b\x02", state);
  escape_xiidm_text("\xC0\xAF", state);
  append_value_notes(state);
  ASSERT_EQ(state.notes.findings.size(), 2u);
  EXPECT_EQ(state.notes.findings[0].code(), "EMIT.XIIDM.VALUE_SUBSTITUTED");
  EXPECT_NE(state.notes.findings[0].message.find("2 character(s)"), std::string::npos);
  EXPECT_NE(state.notes.findings[1].message.find("2 byte(s)"), std::string::npos);
}

struct NumberCase {
  double value;
  std::string text;
};

// Numbers are written in plain decimal with the fewest digits, without an exponent and without a
// sign on zero. So 1.5e-7 becomes 0.00000015, and 1e21 becomes a 1 followed by 21 zeros.
TEST(XiidmText, NumberText) {
  const std::vector<NumberCase> cases = {
      {-0.0, "0"},  {0.0, "0"},   {100.0, "100"}, {0.1, "0.1"},  {2.5, "2.5"},     {-3.0, "-3"},
      {1e-3, "0.001"}, {1.5e-7, "0.00000015"}, {1e21, "1" + std::string(21, '0')},
  };
  for (const NumberCase& c : cases) {
    XiidmEmitState state;
    std::string tag;
    put_required_number(tag, "x", c.value, "e", state);
    EXPECT_EQ(tag, " x=\"" + c.text + "\"") << c.value;
  }
  XiidmEmitState state;
  std::string tag;
  // The largest double is about 1.8e308, which takes 309 digits when written out. The empty
  // attribute ` x=""` is 5 characters, so the tag must be 314 long; a shorter fixed buffer would
  // cut it.
  put_required_number(tag, "x", std::numeric_limits<double>::max(), "e", state);
  EXPECT_EQ(tag.size(), std::string(" x=\"\"").size() + 309);
}

// The two put functions differ in what they do with a value that XML cannot state. An optional
// attribute is left out, whether NaN or infinite. A required one turns infinity into the largest
// finite double of the same sign, and NaN into a refusal of the whole document.
TEST(XiidmText, NonFiniteNumbers) {
  XiidmEmitState state;
  std::string tag;
  put_optional_number(tag, "v", std::nan(""), state);
  put_optional_number(tag, "v", std::numeric_limits<double>::infinity(), state);
  EXPECT_EQ(tag, "");
  put_required_number(tag, "maxQ", -std::numeric_limits<double>::infinity(), "G1", state);
  // The 17 digits and 292 zeros together make the 309 digits of the largest double, here with the
  // minus sign of the input.
  EXPECT_EQ(tag, " maxQ=\"-17976931348623157" + std::string(292, '0') + "\"");
  EXPECT_FALSE(state.refusal);
  // The refusal is stored in the state and not returned, so a caller has to look at it after
  // writing. The NaN does not reach the notes: the findings below are two, one for the omitted `v`
  // values and one for the replaced `maxQ`.
  put_required_number(tag, "r", std::nan(""), "L1", state);
  ASSERT_TRUE(state.refusal);
  EXPECT_EQ(display_case_error(*state.refusal), "XIIDM XML emission failed: cannot emit `L1`: `r` is not a number");
  append_value_notes(state);
  ASSERT_EQ(state.notes.findings.size(), 2u);
  EXPECT_EQ(state.notes.findings[0].code(), "EMIT.XIIDM.NOT_A_NUMBER");
  EXPECT_NE(state.notes.findings[0].message.find("2 non-finite `v`"), std::string::npos);
  EXPECT_NE(state.notes.findings[1].message.find("1 infinite `maxQ`"), std::string::npos);
}

TEST(XiidmText, IdentifiableAttributesAliasesAndProperties) {
  XiidmEmitState state;
  ComponentMetadata metadata{.component = xiidm_writer_id_of("load", "L1")};
  // Null metadata is allowed and means that nothing is stated about the element, so the plain form
  // writes nothing and the other form falls back to the name it is given.
  EXPECT_EQ(identifiable_attributes(nullptr, state), "");
  EXPECT_EQ(identifiable_attributes_or_name(nullptr, std::string("X"), state), " name=\"X\"");
  metadata.fictitious = true;
  EXPECT_EQ(identifiable_attributes(&metadata, state), " fictitious=\"true\"");
  EXPECT_EQ(identifiable_attributes_or_name(&metadata, std::string("X"), state), " name=\"X\" fictitious=\"true\"");
  // A name in the metadata wins over the fallback `X`, and it passes through the text escaping
  // like other data.
  metadata.name = "A&B <1>";
  EXPECT_EQ(identifiable_attributes_or_name(&metadata, std::string("X"), state),
            " name=\"A&amp;B &lt;1&gt;\" fictitious=\"true\"");
  // Name and fictitious flag are attributes of the element's own tag, so they do not count as
  // child lines. Aliases, external identifiers and properties do.
  EXPECT_FALSE(has_child_lines(&metadata));
  metadata.aliases.push_back(ComponentAlias{"plain", std::nullopt});
  // An external identifier has no element of its own in the output: it is written as an alias
  // whose type is the identifier's source, after the plain aliases.
  metadata.external_identifiers.push_back(ExternalIdentifier{"_abc", "CGMES"});
  // The properties go in as b, a, B and come out as B, a, b. That is byte order, in which capitals
  // precede small letters, so the output does not depend on the order of insertion.
  metadata.properties.emplace("b", "2");
  metadata.properties.emplace("a", "1");
  metadata.properties.emplace("B", "x<y");
  write_aliases_and_properties(&metadata, 6, state);
  EXPECT_EQ(state.out,
            "      <iidm:alias>plain</iidm:alias>\n"
            "      <iidm:alias type=\"CGMES\">_abc</iidm:alias>\n"
            "      <iidm:property name=\"B\" value=\"x&lt;y\"/>\n"
            "      <iidm:property name=\"a\" value=\"1\"/>\n"
            "      <iidm:property name=\"b\" value=\"2\"/>\n");
}

// ---- identifier lists ----

TEST(XiidmIdLists, ReadAndWrite) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  // Empty text is a list of one empty id, not an empty list, and a trailing comma adds an empty
  // id. Spaces belong to the id. Within quotes a comma is plain text and a doubled quote stands
  // for one; text after a closing quote joins the same id, so `"a"b` reads as `ab`.
  const std::vector<Case> cases = {
      {"", {""}},
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"q\"\"r\"", {"q\"r"}},
      {"\"a\"b", {"ab"}},
      {" x ", {" x "}},
  };
  for (const Case& c : cases) {
    auto ids = parse_quoted_id_list(c.text);
    ASSERT_TRUE(ids.ok()) << c.text;
    EXPECT_EQ(ids.value(), c.ids) << c.text;
  }
  // A quote may open an entry but not turn up in the middle of an unquoted one, and an opened
  // quote has to be closed. Both are errors, so a damaged list is not read as other ids.
  EXPECT_EQ(display_case_error(parse_quoted_id_list("a\"b").error()),
            "XIIDM XML read error: selected operational limits group list contains an unexpected quote");
  EXPECT_EQ(display_case_error(parse_quoted_id_list("a,\"b").error()),
            "XIIDM XML read error: selected operational limits group list contains an unclosed quote");
  // The samples show what makes the writer add quotes: a comma, a quote or a line feed. An empty
  // id and one with outer spaces go unquoted, since the reader keeps them as they are; hence the
  // joined text starts with a comma.
  const std::vector<std::string_view> written = {"", " x ", "a,b", "q\"r", "l\nf", "plain"};
  const std::string joined = join_quoted_id_list(written);
  EXPECT_EQ(joined, ", x ,\"a,b\",\"q\"\"r\",\"l\nf\",plain");
  EXPECT_EQ(parse_quoted_id_list(joined).value(), std::vector<std::string>(written.begin(), written.end()));
}

// ---- the hierarchy derived from buses ----

BalancedNetwork switched_network() {
  // Shared base network of the tests below. They change buses by position, so the order matters:
  // position 0 is bus 7, 1 is bus 2 and 2 is bus 3. The ids are out of numeric order so that a
  // result in network order can be told from a sorted one.
  BalancedNetwork network = new_balanced_network("switched");
  auto& buses = buses_mut(network);
  for (std::uint64_t id : {7u, 2u, 3u}) {
    Bus bus;
    bus.id = id;
    bus.base_kv = 400;
    buses.push_back(bus);
  }
  // Bus 3 is the reference bus, with limits that decide the range of its switch group: at 400 kV,
  // 0.94 and 1.06 are 376 and 424 kV.
  buses[2].kind = BusKind::ref;
  buses[2].vmin = 0.94;
  buses[2].vmax = 1.06;
  Switch sw;
  sw.from = 3;
  sw.to = 7;
  // The switch is open, so grouping cannot rest on its being closed. Its rating and its to-side
  // power are set so that there is something to drop and report.
  sw.closed = false;
  sw.uid = "S1";
  sw.thermal_rating = 10;
  sw.pt = 1;
  switches_mut(network).push_back(sw);
  Load load;
  load.bus = 3;
  load.p = 10;
  load.q = 5;
  load.uid = "L1";
  loads_mut(network).push_back(load);
  return network;
}

// Buses joined by a switch, even an open one, go into one voltage level, named after the member
// that comes first in the network. Buses 7 and 3 thus make `kelvane-vl-7` and bus 2 stands alone.
// Levels follow the network order of their first members, which puts bus 3 ahead of bus 2 in the
// list of bus-breaker buses.
TEST(XiidmHierarchy, SwitchGroupsShareOneVoltageLevel) {
  FindingCollector notes;
  auto derived = derive_bus_breaker_hierarchy(switched_network(), notes);
  ASSERT_TRUE(derived.ok());
  const DetailedConnectivity& hierarchy = derived.value();
  ASSERT_EQ(hierarchy.substations.size(), 1u);
  EXPECT_EQ(hierarchy.substations[0].component.local_id(), "kelvane-substation");
  ASSERT_EQ(hierarchy.voltage_levels.size(), 2u);
  EXPECT_EQ(hierarchy.voltage_levels[0].component.local_id(), "kelvane-vl-7");
  EXPECT_EQ(hierarchy.voltage_levels[0].buses, (std::vector<std::uint64_t>{7, 3}));
  // The level takes the range that its members have in common, so one bus with tight limits
  // narrows it for the whole group. The finding below reports this, as the separate limits are
  // lost.
  EXPECT_EQ(*hierarchy.voltage_levels[0].low_voltage_limit_kv, 376);
  EXPECT_EQ(*hierarchy.voltage_levels[0].high_voltage_limit_kv, 424);
  EXPECT_EQ(hierarchy.voltage_levels[1].component.local_id(), "kelvane-vl-2");
  std::vector<std::string> buses;
  for (const BusBreakerBus& bus : hierarchy.bus_breaker_buses) buses.emplace_back(bus.component.local_id());
  EXPECT_EQ(buses, (std::vector<std::string>{"kelvane-bus-7", "kelvane-bus-3", "kelvane-bus-2"}));
  ASSERT_EQ(hierarchy.switches.size(), 1u);
  EXPECT_TRUE(hierarchy.switches[0].open);
  // The whole list is compared, so an added, missing or reordered finding fails the test as well.
  EXPECT_EQ(case_reads::finding_lines(notes.findings),
            (std::vector<std::string>{
                "EMIT.XIIDM.VALUE_COLLAPSED switch-connected buses 7, 3 have distinct voltage limits; XIIDM voltage "
                "level `kelvane-vl-7` uses their common range [376, 424] kV",
                "EMIT.XIIDM.VALUE_DEFAULTED 1 balanced switch record(s) carry no physical switch kind; fresh XIIDM "
                "emits them as breakers",
                "EMIT.XIIDM.FIELD_DROPPED `switch/S1` has no XIIDM 1.17 representation for: thermal rating, to-side "
                "active power"}));
}

TEST(XiidmHierarchy, Refusals) {
  BalancedNetwork mixed = switched_network();
  // Position 2 is bus 3, at the from end of the switch. A group is one voltage level and has one
  // nominal voltage, so ends at 220 and 400 kV cannot be merged and the derivation gives an error.
  buses_mut(mixed)[2].base_kv = 220;
  FindingCollector notes;
  auto refused = derive_bus_breaker_hierarchy(mixed, notes);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_case_error(refused.error()),
            "XIIDM XML emission failed: switch `S1` joins buses 3 (220 kV) and 7 (400 kV); one XIIDM switch cannot "
            "join different voltage levels");
  BalancedNetwork inverted = switched_network();
  // Bus 2 has no switch, yet its own range runs from 1.1 down to 0.9 and is empty. The derivation
  // refuses a group of one bus for the same reason as a larger one.
  buses_mut(inverted)[1].vmin = 1.1;
  buses_mut(inverted)[1].vmax = 0.9;
  auto empty = derive_bus_breaker_hierarchy(inverted, notes);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(display_case_error(empty.error()),
            "XIIDM XML emission failed: switch-connected buses 2 have no common voltage limit range for XIIDM voltage "
            "level `kelvane-vl-2`");
  // Nothing is written on refusal: switch-connected buses whose voltage ranges do not meet. (The
  // writer itself mends the inverted range of one bus, which the derivation alone refuses.)
  BalancedNetwork apart = switched_network();
  // Bus 7 now runs from 428 to 440 kV and bus 3 from 376 to 424 kV. Each range is valid alone but
  // they do not overlap, and that is a conflict the writer also refuses.
  buses_mut(apart)[0].vmin = 1.07;
  buses_mut(apart)[0].vmax = 1.1;
  EXPECT_FALSE(emit_xiidm(apart).ok());
  EXPECT_TRUE(emit_xiidm(inverted).ok());
}

// ---- documents that read back ----

BalancedNetwork matpower_fixture(std::string_view name) {
  // A null third argument asks for no extra output from the reader. The check below is EXPECT
  // because ASSERT returns from the function without a value, which GoogleTest allows only where
  // the return type is void.
  auto network = read_matpower(case_reads::fixture_text("matpower", name), std::nullopt, nullptr);
  EXPECT_TRUE(network.ok());
  BalancedNetwork value = std::move(network).value();
  // The comparisons pair records by uid and dereference it, so records that the file leaves
  // unnamed need one before the network is written.
  assign_missing_uids(value);
  return value;
}

// The tolerance is relative: 1e-12 of the larger magnitude, or 1e-10 for values near 100. It
// absorbs the rounding of the change to ohms, siemens and kV and back. Against an expected zero
// the scale is the actual value itself, so only a zero or something near 1e-300 passes. NaN on
// either side fails, as the comparison is then false.
void expect_close(double expected, double actual, const std::string& what) {
  const double scale = std::max(std::fabs(expected), std::fabs(actual));
  EXPECT_LE(std::fabs(expected - actual), 1e-12 * scale + 1e-300) << what << ": " << expected << " vs " << actual;
}

// The map points into the given records, so they must outlive it and must not be resized
// meanwhile. Records without a uid share the empty key, and emplace keeps the first record of a
// key.
template <class Records>
std::map<std::string, const typename Records::value_type*> by_uid(const Records& records) {
  std::map<std::string, const typename Records::value_type*> out;
  for (const auto& record : records) out.emplace(record.uid.value_or(""), &record);
  return out;
}

// The read-back network numbers buses 1, 2, ... in written order (network order without switches).
void expect_same_network(const BalancedNetworkTables& a, const BalancedNetworkTables& b) {
  // The counts are asserted before the loop because buses are paired by position, and indexing
  // past the end of the second list would be undefined.
  ASSERT_EQ(a.buses.size(), b.buses.size());
  std::map<std::uint64_t, std::uint64_t> number;
  for (std::size_t i = 0; i < a.buses.size(); ++i) {
    const Bus& x = a.buses[i];
    const Bus& y = b.buses[i];
    // Maps each original bus id to the id read back. The other tables are compared through this
    // map: if the first bus was 7 and reads back as 1, a load on bus 7 must be found on bus 1.
    number[x.id] = y.id;
    expect_close(x.base_kv, y.base_kv, "base_kv");
    expect_close(x.vm, y.vm, "vm");
    expect_close(x.va, y.va, "va");
    expect_close(x.vmin, y.vmin, "vmin");
    expect_close(x.vmax, y.vmax, "vmax");
    EXPECT_EQ(x.kind == BusKind::ref, y.kind == BusKind::ref);
  }
  const auto branches = by_uid(b.branches);
  ASSERT_EQ(a.branches.size(), b.branches.size());
  for (const Branch& x : a.branches) {
    // The lookup throws when a uid is missing, which ends the test with a failure; with equal
    // counts and distinct uids it also shows that no branch was exchanged for another.
    const Branch& y = *branches.at(*x.uid);
    EXPECT_EQ(number[x.from], y.from);
    EXPECT_EQ(number[x.to], y.to);
    expect_close(x.r, y.r, "r " + *x.uid);
    expect_close(x.x, y.x, "x " + *x.uid);
    // A branch with a tap or a shift is written as a transformer, which keeps just the from-side
    // half of the charging. With b = 0.04 the branch must read back 0.02, and the other 0.02 is
    // looked for among the shunts below. A line keeps its whole b.
    const bool transformer = x.tap != 0.0 || x.shift != 0.0;
    expect_close(transformer ? x.b / 2 : x.b, y.b, "b " + *x.uid);
    expect_close(x.tap, y.tap, "tap " + *x.uid);
    expect_close(x.shift, y.shift, "shift " + *x.uid);
    EXPECT_EQ(x.in_service, y.in_service) << *x.uid;
    expect_close(x.rate_a, y.rate_a, "rate_a " + *x.uid);
  }
  const auto loads = by_uid(b.loads);
  ASSERT_EQ(a.loads.size(), b.loads.size());
  for (const Load& x : a.loads) {
    const Load& y = *loads.at(*x.uid);
    EXPECT_EQ(number[x.bus], y.bus);
    expect_close(x.p, y.p, "p");
    expect_close(x.q, y.q, "q");
    EXPECT_EQ(x.in_service, y.in_service);
  }
  // The to-side half of a transformer's charging comes back as a shunt at its to bus.
  const auto shunts = by_uid(b.shunts);
  // Counts the shunts that transformers add, so that the total further down can be exact.
  std::size_t halves = 0;
  for (const Branch& x : a.branches) {
    // Lines are skipped, and so are transformers without charging, since they leave no half to
    // carry over.
    if ((x.tap == 0.0 && x.shift == 0.0) || x.b == 0.0) continue;
    ++halves;
    const auto found = shunts.find(*x.uid + "/side2_admittance");
    ASSERT_NE(found, shunts.end()) << *x.uid;
    EXPECT_EQ(number[x.to], found->second->bus);
    expect_close(0, found->second->g, "g " + *x.uid);
    // A branch states b per unit but a shunt states it as power at nominal voltage, hence the
    // factor of the system base: half of 0.04 on 100 MVA is 2.
    expect_close(x.b / 2 * a.base_mva, found->second->b, "b " + *x.uid);
    EXPECT_EQ(x.in_service, found->second->in_service) << *x.uid;
  }
  // Only the original shunts and the counted halves may be present, so a stray extra shunt fails
  // here even though the loop after it would not see it.
  ASSERT_EQ(a.shunts.size() + halves, b.shunts.size());
  for (const Shunt& x : a.shunts) {
    const Shunt& y = *shunts.at(*x.uid);
    EXPECT_EQ(number[x.bus], y.bus);
    expect_close(x.g, y.g, "g");
    expect_close(x.b, y.b, "b");
  }
  const auto generators = by_uid(b.generators);
  ASSERT_EQ(a.generators.size(), b.generators.size());
  for (const Generator& x : a.generators) {
    const Generator& y = *generators.at(*x.uid);
    EXPECT_EQ(number[x.bus], y.bus);
    // The first entry names std::pair so that the element type of the list can be deduced; the
    // bare braces after it then convert to that type.
    for (auto [u, v] : {std::pair{x.pg, y.pg}, {x.qg, y.qg}, {x.pmin, y.pmin}, {x.pmax, y.pmax}, {x.qmin, y.qmin},
                        {x.qmax, y.qmax}, {x.vg, y.vg}, {x.mbase, y.mbase}}) {
      expect_close(u, v, "generator " + *x.uid);
    }
    EXPECT_EQ(x.in_service, y.in_service);
  }
}

class MatpowerRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(MatpowerRoundTrip, XiidmAndJiidmReadBackEqual) {
  const BalancedNetwork network = matpower_fixture(GetParam());
  // The copy is taken before emission so that the comparison after it shows the writer worked on
  // its own data and left the caller's network as it was.
  const BalancedNetwork before = network;
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  EXPECT_TRUE(network == before);
  const std::string& text = xml.value().text;
  // The first and the last match are at one place only if the tag occurs once or not at all; the
  // next check rules out the second case. Without a hierarchy in the source, all voltage levels
  // share one derived substation.
  EXPECT_EQ(text.find("<iidm:substation "), text.rfind("<iidm:substation "));
  EXPECT_NE(text.find("<iidm:substation id=\"kelvane-substation\">"), std::string::npos);
  Read back = xiidm_test::read_xml(text);
  ASSERT_TRUE(back.ok()) << back.error();
  expect_same_network(network.tables(), back.tables());

  auto json = emit_jiidm(network);
  ASSERT_TRUE(json.ok());
  Read from_json = xiidm_test::read_json(json.value().text);
  ASSERT_TRUE(from_json.ok()) << from_json.error();
  expect_same_network(network.tables(), from_json.tables());
  // A second run writes the same bytes.
  EXPECT_EQ(emit_xiidm(network).value().text, text);
  EXPECT_EQ(emit_jiidm(network).value().text, json.value().text);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MatpowerRoundTrip, ::testing::Values("case_sections.m", "case_dropped_fields.m"));

TEST(XiidmWriter, SwitchGroupsReadBackAsOneCalculatedBus) {
  BalancedNetwork network = switched_network();
  // Closing the switch ties buses 3 and 7 together, so the reader makes one calculated bus of them
  // and the three buses come back as two. The document itself still names both buses as the ends
  // of the switch.
  switches_mut(network)[0].closed = true;
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok());
  const std::string& text = xml.value().text;
  EXPECT_NE(text.find("<iidm:switch id=\"S1\" kind=\"BREAKER\" open=\"false\" retained=\"true\" bus1=\"kelvane-bus-3\" "
                      "bus2=\"kelvane-bus-7\"/>"),
            std::string::npos);
  Read back = xiidm_test::read_xml(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.tables().buses.size(), 2u);
  ASSERT_EQ(back.tables().loads.size(), 1u);
  EXPECT_EQ(back.tables().loads[0].p, 10);
}

TEST(XiidmWriter, NanBusVoltageIsLeftOutWithOneNote) {
  BalancedNetwork network = switched_network();
  // Voltage is optional on a bus, so the NaN costs only its attribute and not the document. The
  // angle of the same bus is still written.
  buses_mut(network)[1].vm = std::nan("");
  // The line feed has to be written as a numeric reference, or an XML parser would hand back a
  // space. The name is read back from both formats, because the JIIDM text has its own escaping.
  buses_mut(network)[1].name = "line\nfeed";
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok());
  const std::vector<std::string> notes = codes(xml.value().diagnostics);
  EXPECT_EQ(count_of(notes, "EMIT.XIIDM.NOT_A_NUMBER"), 1u);
  EXPECT_NE(xml.value().text.find("<iidm:bus id=\"kelvane-bus-2\" name=\"line&#10;feed\" angle=\"0\"/>"),
            std::string::npos);
  const ComponentId bus = xiidm_writer_id_of("bus", "kelvane-bus-2");
  // Looks the name up by component id in the metadata, since names are kept there and not on the
  // bus. A missing entry gives nullopt, which fails the comparison with the expected text.
  const auto name_of = [&](const Read& read) -> std::optional<std::string> {
    for (const ComponentMetadata& metadata : read.tables().detailed_connectivity->get().component_metadata) {
      if (metadata.component == bus) return metadata.name.owned();
    }
    return std::nullopt;
  };
  Read back = xiidm_test::read_xml(xml.value().text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(name_of(back), "line\nfeed");
  Read from_json = xiidm_test::read_json(emit_jiidm(network).value().text);
  ASSERT_TRUE(from_json.ok()) << from_json.error();
  EXPECT_EQ(name_of(from_json), "line\nfeed");
}

TEST(XiidmWriter, RootAttributesAndNotes) {
  BalancedNetwork network = switched_network();
  network.body_mut().name = "A&B <1>";
  // Any base other than 100 MVA calls for a note, since the format has no place for it and the
  // reader assumes 100.
  network.body_mut().base_mva = 100.5;
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok());
  // The network name serves as the root id. The network has no case date though the format
  // requires one, so a fixed date is written; the time of the run would make the output differ
  // from run to run.
  EXPECT_NE(xml.value().text.find(
                " id=\"A&amp;B &lt;1&gt;\" caseDate=\"1970-01-01T00:00:00.000Z\" forecastDistance=\"0\" "
                "sourceFormat=\"Kelvane\" minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">"),
            std::string::npos);
  EXPECT_EQ(xml.value().text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iidm:network xmlns:iidm=\""), 0u);
  // The slack terminal has to point at a piece of equipment, not at a bus. The reference bus is
  // bus 3, and the load L1 is what stands on it.
  EXPECT_NE(xml.value().text.find("<slt:slackTerminal id=\"L1\"/>"), std::string::npos) << xml.value().text;
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "EMIT.XIIDM.VALUE_SUBSTITUTED system base 100.5 MVA: XIIDM carries no MVA base, so a reparse lands "
            "per-unit values on 100 MVA");
  EXPECT_EQ(lines[1], "EMIT.XIIDM.VALUE_DEFAULTED XIIDM requires `case_date`; emitted `1970-01-01T00:00:00.000Z`");
}

// The buses leave their base voltage at the default of zero, which cannot serve as a nominal
// voltage or as a base for ohms. One finding covers all seven and names the first five, so the
// message stays short in a large network.
TEST(XiidmWriter, UnusableBusVoltagesAreWrittenAtOneKilovolt) {
  BalancedNetwork network = new_balanced_network("n");
  for (std::uint64_t id = 1; id <= 7; ++id) {
    Bus bus;
    bus.id = id;
    buses_mut(network).push_back(bus);
  }
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok());
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  EXPECT_EQ(lines[0],
            "EMIT.XIIDM.VALUE_SUBSTITUTED 7 bus(es) state no nominal voltage; an XIIDM voltage level requires one, so "
            "each was written at 1 kV, on which the ohm, siemens, and kV values are computed: bus 1, 2, 3, 4, 5, ...");
  EXPECT_NE(xml.value().text.find("nominalV=\"1\""), std::string::npos);
  // The 1 kV is used for the document alone; the network passed in still has zero.
  EXPECT_EQ(network->buses[0].base_kv, 0.0);
}

TEST(XiidmWriter, RefusalsWriteNothing) {
  BalancedNetwork network = switched_network();
  Branch line;
  line.from = 2;
  line.to = 7;
  // Resistance is a required attribute, so NaN cannot be left out as the bus voltage is. The error
  // names the element and the field, and no text is returned.
  line.r = std::nan("");
  line.x = 0.1;
  line.uid = "L9";
  branches_mut(network).push_back(line);
  auto xml = emit_xiidm(network);
  ASSERT_FALSE(xml.ok());
  EXPECT_EQ(display_case_error(xml.error()), "XIIDM XML emission failed: cannot emit `L9`: `r` is not a number");
  branches_mut(network)[0].r = 0.01;
  // With the resistance mended, the branch now ends at a bus that does not exist. This is caught
  // when the network is validated ahead of any writing, so the error has another form. Only its
  // start is compared: a match at position 0 means that the message begins with the given text.
  branches_mut(network)[0].to = 99;
  auto unresolved = emit_xiidm(network);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(display_case_error(unresolved.error()).rfind(
                "XIIDM XML emission failed: network validation failed before XIIDM emission: ", 0),
            0u);
}

TEST(XiidmWriter, DcLinesAndAreasReadBack) {
  BalancedNetwork network = matpower_fixture("case_sections.m");
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  const std::string& text = xml.value().text;
  EXPECT_NE(text.find("<iidm:hvdcLine id=\"1-3-2\""), std::string::npos);
  // The ids of the converter stations are built from the id of the DC line, which keeps them
  // distinct when there are several lines.
  EXPECT_NE(text.find("<iidm:vscConverterStation id=\"1-3-2-converter1\" lossFactor=\"1\" voltageRegulatorOn=\"true\""),
            std::string::npos);
  EXPECT_NE(text.find("<iidm:area id=\"A1\" areaType=\"ControlArea\" interchangeTarget=\"0\">"), std::string::npos);
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  // The power floor is a loss that reading back cannot show as an error, since the floor just
  // comes back as 0. The finding is the only trace of it, so its full text is checked.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "EMIT.XIIDM.FIELD_DROPPED HVDC line `1-3-2` states an active power floor of 1 MW; an XIIDM "
                      "hvdcLine states `maxP` alone, so the floor reads back as 0"),
            lines.end());
  Read back = xiidm_test::read_xml(text);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back.tables().hvdc.size(), 2u);
  const Hvdc& link = back.tables().hvdc[0];
  expect_close(network->hvdc[0].pf, link.pf, "pf");
  expect_close(network->hvdc[0].loss1, link.loss1, "loss1");
  EXPECT_EQ(link.from, 1u);
  EXPECT_EQ(link.to, 3u);
  EXPECT_EQ(back.tables().areas.size(), network->areas.size());
}

// ---- the reader's fixtures ----

class FixtureRoundTrip : public ::testing::TestWithParam<std::string> {};

// A network without detailed connectivity counts as having no terminals, so the optional is not
// dereferenced when empty.
std::size_t terminal_count(const BalancedNetworkTables& tables) {
  return tables.detailed_connectivity ? tables.detailed_connectivity->get().terminals.size() : 0;
}

// Starts from networks that already carry a hierarchy from the reader, so it must come back as it
// was and not be derived anew. The tables are compared for exact equality, order included, and one
// original is held against both formats.
TEST_P(FixtureRoundTrip, WritesAndReadsBackTheSameConnectivity) {
  const std::string name = GetParam();
  const std::string text = xiidm_test::fixture(name);
  // The suffix alone chooses the reader; a name that does not end in `.jiidm` is read as XML.
  Read first = name.ends_with(".jiidm") ? xiidm_test::read_json(text) : xiidm_test::read_xml(text);
  ASSERT_TRUE(first.ok()) << first.error();
  const BalancedNetwork& network = first.network.value();
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  Read back = xiidm_test::read_xml(xml.value().text);
  ASSERT_TRUE(back.ok()) << back.error() << xml.value().text;
  auto json = emit_jiidm(network);
  ASSERT_TRUE(json.ok());
  Read from_json = xiidm_test::read_json(json.value().text);
  ASSERT_TRUE(from_json.ok()) << from_json.error();
  for (const Read* again : {&back, &from_json}) {
    const DetailedConnectivity& a = network->detailed_connectivity->get();
    const DetailedConnectivity& b = again->tables().detailed_connectivity->get();
    EXPECT_EQ(a.substations, b.substations);
    EXPECT_EQ(a.voltage_levels, b.voltage_levels);
    EXPECT_EQ(a.bus_breaker_buses, b.bus_breaker_buses);
    EXPECT_EQ(a.calculated_buses, b.calculated_buses);
    EXPECT_EQ(a.busbar_sections, b.busbar_sections);
    EXPECT_EQ(a.switches, b.switches);
    EXPECT_EQ(a.internal_connections, b.internal_connections);
    EXPECT_EQ(network->buses.size(), again->tables().buses.size());
    // The reader also makes loads from boundary lines, so with such lines present these tables
    // need not match record for record, and the exact comparison is kept to networks without them.
    if (a.boundary_lines.empty()) {
      EXPECT_EQ(network->loads.get(), again->tables().loads.get());
      EXPECT_EQ(network->generators.get(), again->tables().generators.get());
    }
    // A round trip may lose terminals but must not invent any, hence an upper bound and not
    // equality.
    EXPECT_LE(terminal_count(again->tables()), terminal_count(network.tables()));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoundTrip,
                         ::testing::Values("bus_breaker.xiidm", "bus_breaker.jiidm", "node_breaker.xiidm",
                                         "tie_line_v1_0.xiidm", "tie_line_v1_10.xiidm"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, so `bus_breaker.xiidm` becomes `bus_breaker_xiidm`.
                           // The suffix stays in the name because names must be unique and both
                           // formats have a `bus_breaker` file.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ---- container selection ----

template <class Record, class Next>
std::vector<std::string> selection(const std::vector<Record>& records, Next next, std::size_t* refused) {
  // Calls the selector until it returns null. The selector takes the remaining span by reference
  // and has to move it past the record it returns, or the loop would not end. It must also return
  // only records with a uid, as the uid is dereferenced.
  std::vector<const Record*> list;
  for (const Record& record : records) list.push_back(&record);
  std::span<const Record* const> remaining = list;
  std::vector<std::string> uids;
  while (const Record* record = next(remaining, refused)) uids.push_back(*record->uid);
  return uids;
}

TEST(XiidmContainerSelection, SkipsRecordsWithoutIdentityAndBoundaryLineInjections) {
  Read read = xiidm_test::read_xml(xiidm_test::fixture("tie_line_v1_10.xiidm"));
  ASSERT_TRUE(read.ok()) << read.error();
  auto built = XiidmEmissionIndex::build(read.tables(), read.tables().detailed_connectivity->get());
  ASSERT_TRUE(built.ok());
  const XiidmEmissionIndex& index = built.value();
  std::vector<Load> loads = read.tables().loads.get();  // LBB, then DL_OPEN (a boundary line's load)
  Load unnamed = loads[0];
  unnamed.uid.reset();
  Load refused_uid = loads[0];
  // The length is given because the text holds a NUL; built from the bare literal it would end
  // after `a` and be a valid id.
  refused_uid.uid = std::string("a\0b", 3);
  loads.insert(loads.begin(), {unnamed, refused_uid});
  // The list is now the unnamed load, the one with the NUL, LBB, DL_OPEN and L2. Records to skip
  // stand both before and between the ones to keep, so a selector that stops at the first skipped
  // record would fail.
  loads.push_back(read.tables().loads.get()[0]);
  loads.back().uid = "L2";
  const XiidmElementFilter all;
  // The inner lambda holds the filter by reference, so the filter has to be a named object that
  // outlives the selection, as the three here are.
  const auto next_load = [&](const XiidmElementFilter& filter) {
    return [&index, &filter](std::span<const Load* const>& remaining, std::size_t* refused) {
      return next_container_load(filter, index, remaining, refused);
    };
  };
  std::size_t refused = 0;
  EXPECT_EQ(selection(loads, next_load(all), &refused), (std::vector<std::string>{"LBB", "L2"}));
  // Three loads are passed over but the count is one: being skipped is not by itself a refusal.
  EXPECT_EQ(refused, 1u);
  // The set holds component keys, which join type and local id, so a generator called L2 would not
  // match. The flag chooses the side: true keeps the members and false keeps the rest, while a
  // filter without a set lets both through.
  const TextSet members = {component_key(xiidm_writer_id_of("load", "L2"))};
  const XiidmElementFilter inside{&members, true};
  const XiidmElementFilter outside{&members, false};
  EXPECT_EQ(selection(loads, next_load(inside), nullptr), (std::vector<std::string>{"L2"}));
  EXPECT_EQ(selection(loads, next_load(outside), nullptr), (std::vector<std::string>{"LBB"}));
  const auto next_generator = [&](std::span<const Generator* const>& remaining, std::size_t* count) {
    return next_container_generator(all, index, remaining, count);
  };
  EXPECT_EQ(selection(read.tables().generators.get(), next_generator, nullptr), (std::vector<std::string>{"GA"}));
  // Even the filter without a set needs a usable id: an absent one or one of 65,537 characters
  // does not match.
  EXPECT_FALSE(component_id_matches(all, "load", std::nullopt));
  EXPECT_FALSE(component_id_matches(all, "load", std::string(65537, 'x')));
  EXPECT_TRUE(component_id_matches(all, "load", std::string("L2")));
  EXPECT_FALSE(component_id_matches(outside, "load", std::string("L2")));
}

// ---- JIIDM conversion ----

TEST(JiidmWriter, ConvertsElementsByTheirTables) {
  // The input is built so that copying it over would be wrong. `p1` stands before `id` but comes
  // out after it, and the two lines go into one array. Numbers lose a plus sign and `-0` becomes
  // 0, while `1E+05` keeps its form and the property value `12` stays a string. In the alias, the
  // literal blanks at the ends are trimmed but the tab written as `&#9;` is kept. The versions
  // come from the namespace addresses.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_17\" "
      "xmlns:slt=\"http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5\" "
      "xmlns:apc=\"http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2\" id=\"n\" forecastDistance=\"+3\">"
      "<iidm:line p1=\"+0.5\" id=\"a\"/><iidm:line id=\"b\" r=\"1E+05\"/>"
      "<iidm:property name=\"t\" value=\"12\"/><iidm:alias type=\"x\">  v\"&#9;\t </iidm:alias>"
      "<iidm:bus nodes=\"0, 1,2\"/><iidm:substation id=\"s\"><iidm:voltageLevel id=\"v\"/></iidm:substation>"
      "<iidm:ratioTapChanger tapPosition=\"-0\"><iidm:step rho=\"1\"/></iidm:ratioTapChanger><iidm:load/>"
      "</iidm:network>";
  auto json = convert_xiidm_to_jiidm(xml);
  ASSERT_TRUE(json.ok()) << display_case_error(json.error());
  EXPECT_EQ(json.value(),
            "{\n"
            "  \"version\" : \"1.17\",\n"
            "  \"extensionVersions\" : [ {\n"
            "    \"extensionName\" : \"slackTerminal\",\n"
            "    \"version\" : \"1.5\"\n"
            "  }, {\n"
            "    \"extensionName\" : \"activePowerControl\",\n"
            "    \"version\" : \"1.2\"\n"
            "  } ],\n"
            "  \"id\" : \"n\",\n"
            "  \"forecastDistance\" : 3,\n"
            "  \"lines\" : [ {\n"
            "    \"id\" : \"a\",\n"
            "    \"p1\" : 0.5\n"
            "  }, {\n"
            "    \"id\" : \"b\",\n"
            "    \"r\" : 1E+05\n"
            "  } ],\n"
            "  \"properties\" : [ {\n"
            "    \"name\" : \"t\",\n"
            "    \"value\" : \"12\"\n"
            "  } ],\n"
            "  \"aliases\" : [ {\n"
            "    \"type\" : \"x\",\n"
            "    \"content\" : \"v\\\"\\t\"\n"
            "  } ],\n"
            "  \"buses\" : [ {\n"
            "    \"nodes\" : [ 0, 1, 2 ]\n"
            "  } ],\n"
            "  \"substations\" : [ {\n"
            "    \"id\" : \"s\",\n"
            "    \"voltageLevels\" : [ {\n"
            "      \"id\" : \"v\"\n"
            "    } ]\n"
            "  } ],\n"
            "  \"ratioTapChanger\" : {\n"
            "    \"tapPosition\" : 0,\n"
            "    \"steps\" : [ {\n"
            "      \"rho\" : 1\n"
            "    } ]\n"
            "  },\n"
            "  \"loads\" : [ { } ]\n"
            "}\n");
}

TEST(JiidmWriter, StringLiterals) {
  EXPECT_EQ(json_string_literal("a\"b\\c\td\ne\rf\x01/\xC3\xA9"), "\"a\\\"b\\\\c\\td\\ne\\rf\\u0001/\xC3\xA9\"");
}

TEST(JiidmWriter, Refusals) {
  // Returns an empty string when the conversion succeeds, so an expected `""` below means that the
  // input is accepted.
  const auto refusal = [](std::string body) {
    auto json = convert_xiidm_to_jiidm("<n xmlns=\"u\">" + body + "</n>");
    return json.ok() ? std::string() : display_case_error(json.error());
  };
  EXPECT_EQ(refusal("<line unknown=\"1\"/>"), "JIIDM JSON emission failed: attribute `unknown` on `line` has no JIIDM type");
  EXPECT_EQ(refusal("<switch open=\"True\"/>"),
            "JIIDM JSON emission failed: attribute `open` on `switch` is not a boolean: `True`");
  // The value is 2 to the power 63, one more than a signed 64-bit integer can hold. With a minus
  // sign it is the lowest such integer, which is why the next case passes.
  EXPECT_EQ(refusal("<step tapPosition=\"9223372036854775808\"/>"),
            "JIIDM JSON emission failed: attribute `tapPosition` on `step` is not an integer: `9223372036854775808`");
  EXPECT_EQ(refusal("<step tapPosition=\"-9223372036854775808\"/>"), "");
  // 1e400 is past the largest double, about 1.8e308, and JSON has no literal for NaN or infinity,
  // so neither can be written as a number.
  EXPECT_EQ(refusal("<load p=\"1e400\"/>"), "JIIDM JSON emission failed: attribute `p` on `load` is not a finite number: `1e400`");
  EXPECT_EQ(refusal("<load p=\"NaN\"/>"), "JIIDM JSON emission failed: attribute `p` on `load` is not a finite number: `NaN`");
  // A trailing comma leaves an empty last entry, which is not an integer, and an empty list is
  // refused too. The id lists tested earlier differ: there an empty entry is valid.
  EXPECT_EQ(refusal("<bus nodes=\"1,\"/>"), "JIIDM JSON emission failed: attribute `nodes` on `bus` is not an integer list: `1,`");
  EXPECT_EQ(refusal("<bus nodes=\"\"/>"), "JIIDM JSON emission failed: attribute `nodes` on `bus` is not an integer list: ``");
}

}  // namespace
}  // namespace kelvane::tx::xiidm_writer_tests

namespace kelvane::tx::xiidm_writer_tests {
namespace {

// A node-breaker switch whose two ends are one node is left out, with one finding; the document
// reads back with the other switches.
TEST(XiidmWriter, NodeBreakerSwitchFromANodeToItselfIsLeftOut) {
  Read read = xiidm_test::read_xml(xiidm_test::fixture("node_breaker.xiidm"));
  ASSERT_TRUE(read.ok()) << read.error();
  BalancedNetwork network = std::move(read.network).value();
  // This refers to the connectivity inside the network, so the change to the switch below alters
  // what is emitted.
  DetailedConnectivity& detail = *detailed_connectivity_mut(network);
  // Taken before emission as the base for the last count: exactly one switch must be gone, which
  // shows that the others were kept.
  const std::size_t switches = detail.switches.size();
  auto spare = std::find_if(detail.switches.begin(), detail.switches.end(),
                            [](const TopologySwitch& sw) { return sw.component.local_id() == "BR_SPARE"; });
  ASSERT_NE(spare, detail.switches.end());
  spare->endpoint2 = spare->endpoint1;
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  // The id must not occur anywhere in the text, so no other element may refer to the switch that
  // was left out.
  EXPECT_EQ(xml.value().text.find("BR_SPARE"), std::string::npos);
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "EMIT.XIIDM.RECORD_DROPPED 1 switch(es) with one bus or node at both ends not written: IIDM "
                       "holds no such switch, and it joins nothing: `BR_SPARE`"),
            1);
  Read back = xiidm_test::read_xml(xml.value().text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.network.value()->detailed_connectivity->get().switches.size(), switches - 1);
  ASSERT_TRUE(emit_jiidm(network).ok());
}

}  // namespace
}  // namespace kelvane::tx::xiidm_writer_tests
