/*
 * Feeds small GO Challenge 3 documents as text to the network reader and checks the network, the
 * findings and the error messages it returns. Most tests state just the network members they care
 * about, and a helper wraps them in a complete document with a base of 100, so a per-unit power of
 * 0.5 shows up as 50 in the network. One helper expects the read to succeed and returns its
 * result, another returns the message of a failed read. Messages and findings are compared word
 * for word and in order, so rewording or reordering them in the reader breaks these tests. The
 * last test skips the network and looks at the record views taken from a JSON section.
 */
#include "tx/format/goc3/network_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// A problem document with the given `network` members besides `general` (base 100).
std::string problem(std::string_view network_members, std::string_view series = "[]") {
  // The members are pasted in after a comma, so they must be non-empty JSON text without a
  // trailing comma. The series has to be a complete JSON array, as it becomes the device section
  // of the time series input.
  return core::str_cat(R"({"network": {"general": {"base_norm_mva": 100}, )", network_members,
                       R"(}, "time_series_input": {"simple_dispatchable_device": )", series,
                       R"(}, "reliability": {"contingency": []}})");
}

// A failed read is reported with its display text and gives a default result. The error is asked
// for only when the read failed, since a successful result has none.
Goc3NetworkRead goc3_read_ok(const std::string& text) {
  auto read = read_goc3_network(text);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  return read.ok() ? std::move(read).value() : Goc3NetworkRead{};
}

// A document that reads although it should be refused gives the marker <read>, which matches no
// expected message and so fails the comparison in plain sight.
std::string goc3_failure(const std::string& text) {
  auto read = read_goc3_network(text);
  return read.ok() ? std::string("<read>") : display_case_error(read.error());
}

// Joins code and message, so one comparison covers both, along with the number and order of the
// findings.
std::vector<std::string> goc3_finding_lines(const Goc3NetworkRead& read) {
  std::vector<std::string> out;
  for (const core::Diagnostic& d : read.findings) out.push_back(core::str_cat(d.code(), ": ", d.message));
  return out;
}

TEST(Goc3NetworkReader, BusNumbering) {
  struct Case {
    const char* buses;
    std::vector<std::uint64_t> ids;
  };
  // When the uids are bus_ plus distinct numbers, the id is that number plus one in document
  // order: bus_2, bus_0 give 3, 1. Otherwise all buses are numbered by position. The uids bus_1
  // and bus_01 would both come to 2, and b7 does not fit the pattern, so bus_5 beside it gets 1
  // and not 6.
  const Case cases[] = {
      {R"([{"uid": "bus_0"}, {"uid": "bus_1"}, {"uid": "bus_2"}])", {1, 2, 3}},
      {R"([{"uid": "bus_2"}, {"uid": "bus_0"}])", {3, 1}},
      {R"([{"uid": "bus_1"}, {"uid": "bus_01"}])", {1, 2}},
      {R"([{"uid": "bus_5"}, {"uid": "b7"}])", {1, 2}},
      {R"({"10": {}, "9": {}, "a": {}})", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buses);
    const Goc3NetworkRead read = goc3_read_ok(problem(core::str_cat(R"("bus": )", c.buses)));
    std::vector<std::uint64_t> ids;
    for (const Bus& bus : read.network->buses.get()) ids.push_back(bus.id);
    EXPECT_EQ(ids, c.ids);
  }
  // An object section is read numeric keys first, by value; its records take the keys as uids.
  const Goc3NetworkRead keyed = goc3_read_ok(problem(R"("bus": {"10": {}, "9": {}, "a": {}})"));
  std::vector<std::string> uids;
  for (const Bus& bus : keyed.network->buses.get()) uids.push_back(*bus.uid);
  EXPECT_EQ(uids, (std::vector<std::string>{"9", "10", "a"}));
}

TEST(Goc3NetworkReader, Refusals) {
  // Each text breaks one rule, and the first failure ends the read. A base given as the string
  // "100" is not converted. A bus with an empty uid is refused even inside an object, where its
  // key could have served. A device without a uid is named as ? in the message.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1]", "GO Challenge 3 JSON read error: top level is not a JSON object"},
      {"{}", "GO Challenge 3 JSON read error: missing object `network`"},
      {R"({"network": {"general": {"base_norm_mva": "100"}}})",
       "GO Challenge 3 JSON read error: missing required number `network.general.base_norm_mva`"},
      {R"({"network": {"general": {"base_norm_mva": -100}}})", "base MVA must be a positive, finite number, got -100"},
      {problem(R"("bus": [])"), "GO Challenge 3 JSON read error: missing non-empty `network.bus` section"},
      {problem(R"("bus": [{"uid": ""}])"), "GO Challenge 3 JSON read error: bus record missing `uid`"},
      {problem(R"("bus": {"k": {"uid": ""}})"), "GO Challenge 3 JSON read error: bus record missing `uid`"},
      {problem(R"("bus": [{"uid": "a"}, {"uid": "a"}])"), "GO Challenge 3 JSON read error: duplicate bus uid `a`"},
      {problem(R"("bus": [3])"), "GO Challenge 3 JSON read error: `network.bus` record is not an object, got number"},
      {problem(R"("bus": [{"uid": "a"}], "shunt": 4)"),
       "GO Challenge 3 JSON read error: `network.shunt` is not an array or object, got number"},
      {problem(R"("bus": [{"uid": "a"}], "shunt": [{"uid": "s", "bus": "z"}])"),
       "GO Challenge 3 JSON read error: unknown bus uid `z`"},
      {problem(R"("bus": [{"uid": "a"}], "dc_line": [{"uid": "d", "fr_bus": "a"}])"),
       "GO Challenge 3 JSON read error: missing string `to_bus`"},
      {problem(R"("bus": [{"uid": "a"}], "simple_dispatchable_device": [{"device_type": "storage", "bus": "a"}])"),
       "GO Challenge 3 JSON read error: simple_dispatchable_device `?` has unsupported `device_type` `storage`"},
      {problem(R"("bus": [{"uid": "a"}], "simple_dispatchable_device": [{"uid": "g", "bus": "a"},
                  {"uid": "g", "bus": "a"}])"),
       "GO Challenge 3 JSON read error: duplicate simple_dispatchable_device uid `g`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(goc3_failure(c.text), c.message);
  }
  // Compares just the start of the message: rfind with position 0 finds a match at index 0 or
  // nowhere, and whatever follows the position is left open.
  EXPECT_EQ(goc3_failure("{").rfind("GO Challenge 3 JSON read error: EOF while parsing an object at line 1 column 1", 0), 0u);
}

TEST(Goc3NetworkReader, BusMembers) {
  const Goc3NetworkRead read = goc3_read_ok(problem(
      R"("bus": [{"uid": "a", "initial_status": {"vm": 1.02, "va": 0.5}, "vm_ub": 1.05, "vm_lb": 0.95,
                  "base_nom_volt": 230, "type": "slack", "longitude": 4.5, "area": "north"},
                 {"uid": "b", "longitude": 1, "latitude": 2, "type": "Not_used", "con_loss_factor": 0.1}])"));
  const std::vector<Bus>& buses = read.network->buses.get();
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0].vm, 1.02);
  // The document gives angles in radians and the network holds degrees: 0.5 * 180 / pi = 28.6479.
  EXPECT_DOUBLE_EQ(buses[0].va, 28.64788975654116);
  EXPECT_EQ(buses[0].kind, BusKind::pq);  // "slack" in lower case is not recognised
  EXPECT_EQ(buses[0].base_kv, 230.0);
  // A location needs both coordinates. This bus has a longitude alone, so it gets no location and
  // the longitude is kept among the extras instead.
  EXPECT_FALSE(buses[0].location.has_value());
  for (const char* kept : {"area", "longitude", "type"}) EXPECT_TRUE(buses[0].extras.find(kept).has_value()) << kept;
  // The exact count shows that members already read into fields, such as vm_ub or base_nom_volt,
  // are not repeated in the extras. The unrecognised type is kept there, so its text is not lost.
  EXPECT_EQ(buses[0].extras.size(), 3u);
  EXPECT_EQ(buses[1].kind, BusKind::isolated);
  ASSERT_TRUE(buses[1].location.has_value());
  // Longitude becomes x and latitude y. Both were used, so neither stays in the extras.
  EXPECT_EQ(buses[1].location->x, 1.0);
  EXPECT_EQ(buses[1].location->y, 2.0);
  EXPECT_TRUE(buses[1].extras.empty());  // con_loss_factor is not kept on the bus
  // Without an initial_status the voltage magnitude is 1.0.
  EXPECT_EQ(buses[1].vm, 1.0);
  EXPECT_TRUE(read.network->geo.has_value());
  EXPECT_EQ(read.network->name, "goc3");
}

// The uids fit the numbering pattern, so the buses get the ids 4, 7 and 10, which are the numbers
// the findings quote. No bus has the type Slack, so the reader has to choose a reference.
const char* k_two_producers = R"("bus": [{"uid": "bus_3"}, {"uid": "bus_6", "type": "Not_used"}, {"uid": "bus_9"}],
  "simple_dispatchable_device": [{"uid": "g1", "bus": "bus_3", "device_type": "producer"},
                                 {"uid": "g2", "bus": "bus_6", "device_type": "producer",
                                  "initial_status": {"on_status": 0}}])";

TEST(Goc3NetworkReader, ReferenceBusChoice) {
  struct Case {
    const char* series;
    std::vector<BusKind> kinds;
    std::vector<std::string> findings;
  };
  // The choice goes by the largest upper limit among the producers. In the first case g2 wins with
  // 0.8 against 0.5, so bus 7 is named, but that bus is Not_used and stays isolated, so no bus has
  // the kind ref. In the second case the limits are equal and the first producer, on bus 4, is
  // taken. Bus 10 has no producer and stays pq.
  const Case cases[] = {
      {R"([{"uid": "g1", "p_ub": [0.5]}, {"uid": "g2", "p_ub": [0.8]}])",
       {BusKind::pv, BusKind::isolated, BusKind::pq},
       {"READ.GOC3.VALUE_INFERRED: GO Challenge 3 has no explicit reference bus; selected bus 7 from the largest "
        "producer pmax"}},
      {R"([{"uid": "g1", "p_ub": [0.8]}, {"uid": "g2", "p_ub": [0.8]}])",
       {BusKind::ref, BusKind::isolated, BusKind::pq},
       {"READ.GOC3.VALUE_INFERRED: GO Challenge 3 has no explicit reference bus; selected bus 4 from the largest "
        "producer pmax"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    const Goc3NetworkRead read = goc3_read_ok(problem(k_two_producers, c.series));
    std::vector<BusKind> kinds;
    for (const Bus& bus : read.network->buses.get()) kinds.push_back(bus.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(goc3_finding_lines(read), c.findings);
  }
  // An explicit Slack bus means nothing is inferred and nothing reported. The device states no
  // device_type and is taken as a producer, which makes its bus pv.
  const Goc3NetworkRead slack = goc3_read_ok(
      problem(R"("bus": [{"uid": "a", "type": "Slack"}, {"uid": "b"}],
                 "simple_dispatchable_device": [{"uid": "g", "bus": "b"}])"));
  EXPECT_EQ(slack.network->buses.get()[1].kind, BusKind::pv);
  EXPECT_TRUE(slack.findings.empty());
  // With no producer there is nothing to choose from: the bus stays pq, and no finding is made.
  const Goc3NetworkRead none = goc3_read_ok(problem(R"("bus": [{"uid": "a"}])"));
  EXPECT_EQ(none.network->buses.get()[0].kind, BusKind::pq);
  EXPECT_TRUE(none.findings.empty());
}

TEST(Goc3NetworkReader, DevicesOnBase) {
  const Goc3NetworkRead read = goc3_read_ok(problem(
      R"("bus": [{"uid": "a", "type": "Slack"}],
         "simple_dispatchable_device": [
           {"uid": "c", "bus": "a", "device_type": "consumer", "initial_status": {"p": -0.5, "q": -0.2},
            "description": "x", "startup_cost": 3},
           {"uid": "c2", "bus": "a", "device_type": "consumer"},
           {"uid": "p", "bus": "a", "device_type": "producer", "initial_status": {"p": -0.5, "q": -0.2},
            "vm_setpoint": 1.03, "startup_cost": 7}])",
      R"([{"uid": "c2", "p_ub": [0.3, 0.4], "q_ub": []},
          {"uid": "p", "p_ub": [2], "p_lb": [0.1], "cost": [[[10, 0.5], [20, 0.25], [30, 0], [30, -1]]]}])"));
  const std::vector<Load>& loads = read.network->loads.get();
  ASSERT_EQ(loads.size(), 2u);
  // A consumer's initial power of -0.5 gives a load of +50, while the producer below keeps its
  // sign and gives -50.
  EXPECT_EQ(loads[0].p, 50.0);
  EXPECT_EQ(loads[0].q, 20.0);
  EXPECT_EQ(loads[0].extras.size(), 1u);  // description; startup_cost is not kept
  // Without an initial_status the load takes the first entry of its p_ub series, 0.3 * 100 = 30,
  // and not the later 0.4. The empty q_ub list gives 0.
  EXPECT_EQ(loads[1].p, 30.0);
  EXPECT_EQ(loads[1].q, 0.0);
  const Generator& generator = read.network->generators.get().at(0);
  EXPECT_EQ(generator.pg, -50.0);
  EXPECT_EQ(generator.qg, -20.0);
  EXPECT_EQ(generator.pmax, 200.0);
  EXPECT_EQ(generator.pmin, 10.0);
  EXPECT_EQ(generator.vg, 1.03);
  EXPECT_EQ(generator.mbase, 100.0);
  ASSERT_TRUE(generator.cost.has_value());
  EXPECT_EQ(generator.cost->model, 1);
  EXPECT_EQ(generator.cost->ncost, 3u);
  // Each cost block is a price and a size in per unit, and the blocks add up to a curve of x, y
  // points from (0, 0). The first gives 0.5 * 100 = 50 at a cost of 10 * 0.5 = 5; the second adds
  // 25 and 20 * 0.25 = 5, giving (75, 10). The blocks of size 0 and -1 add no point, so three
  // points remain.
  EXPECT_EQ(generator.cost->coeffs, (std::vector<double>{0, 0, 50, 5, 75, 10}));
  EXPECT_EQ(generator.cost->startup, 7.0);
  EXPECT_TRUE(read.findings.empty());
}

TEST(Goc3NetworkReader, UnreadableValuesAreReportedOncePerMember) {
  struct Case {
    const char* series;
    bool has_cost;
    std::vector<std::string> findings;
  };
  const std::string unreadable =
      "READ.GOC3.RETAINED_SOURCE_ONLY: `cost` of 1 producer(s) cannot be read as cost blocks; the generator has no "
      "cost and the blocks are retained in source only";
  // One bad block voids the whole cost: in the first case [10, 0.5] is fine, but [30] has no size.
  // An empty block and a string are unreadable as well. A block of size 0 can be read but yields
  // no curve, so there is no cost and also no finding.
  const Case cases[] = {
      {R"([{"uid": "p", "cost": [[[10, 0.5], [30]]]}])", false, {unreadable}},
      {R"([{"uid": "p", "cost": [[[]]]}])", false, {unreadable}},
      {R"([{"uid": "p", "cost": [["x"]]}])", false, {unreadable}},
      {R"([{"uid": "p", "cost": [[[30, 0]]]}])", false, {}},
      {R"([{"uid": "p", "cost": [[[30, 1]]]}])", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    const Goc3NetworkRead read = goc3_read_ok(problem(
        R"("bus": [{"uid": "a", "type": "Slack"}], "simple_dispatchable_device": [{"uid": "p", "bus": "a"}])",
        c.series));
    EXPECT_EQ(read.network->generators.get().at(0).cost.has_value(), c.has_cost);
    EXPECT_EQ(goc3_finding_lines(read), c.findings);
  }
  // The findings are grouped by member and not by record: vm_ub is a string on one bus and a
  // boolean on the other, which makes one finding with a count of 2. An explicit null is treated
  // as a wrong kind and reported, unlike a member that is simply missing.
  const Goc3NetworkRead wrong = goc3_read_ok(problem(
      R"("bus": [{"uid": "a", "type": "Slack", "vm_ub": "high", "initial_status": {"vm": null}},
                 {"uid": "b", "vm_ub": true}])"));
  EXPECT_EQ(goc3_finding_lines(wrong),
            (std::vector<std::string>{
                "READ.GOC3.RETAINED_SOURCE_ONLY: `initial_status.vm` of 1 network record(s) has a JSON kind the "
                "network cannot read; the default is used and the value is retained in source only",
                "READ.GOC3.RETAINED_SOURCE_ONLY: `vm_ub` of 2 network record(s) has a JSON kind the network cannot "
                "read; the default is used and the value is retained in source only"}));
  // The unreadable limit leaves the default of 1.1 in place, and the read itself still succeeds.
  EXPECT_EQ(wrong.network->buses.get()[0].vmax, 1.1);
}

TEST(Goc3NetworkReader, Branches) {
  const Goc3NetworkRead read = goc3_read_ok(problem(
      R"("bus": [{"uid": "a", "type": "Slack"}, {"uid": "b"}],
         "ac_line": [{"uid": "l1", "fr_bus": "a", "to_bus": "b", "b": 0.2, "mva_ub_nom": 1.5},
                     {"uid": "l2", "fr_bus": "a", "to_bus": "b", "b": 0.2, "additional_shunt": 1, "b_fr": 0.05,
                      "mva_ub_em": 2},
                     {"uid": "l3", "fr_bus": "a", "to_bus": "b", "b": 0.2, "additional_shunt": 0, "b_fr": 0.05,
                      "connection_cost": 3}],
         "two_winding_transformer": [
           {"uid": "t1", "fr_bus": "a", "to_bus": "b", "tm_lb": 1.05, "tm_ub": 1.05, "initial_status": {"ta": 0.5}},
           {"uid": "t2", "fr_bus": "b", "to_bus": "a", "tm_lb": 0.9, "tm_ub": 1.1, "initial_status": {"on_status": 0}}],
         "shunt": [{"uid": "s1", "bus": "b", "gs": 0.1, "bs": 0.2, "initial_status": {"step": 0}},
                   {"uid": "s2", "bus": "b", "gs": 0.1, "bs": 0.2}],
         "dc_line": [{"uid": "d", "fr_bus": "a", "to_bus": "b", "pdc_ub": 2, "initial_status": {"pdc_fr": 0.5}}])"));
  // The lines come first and the transformers after them, so t1 and t2 are at 3 and 4.
  const std::vector<Branch>& branches = read.network->branches.get();
  ASSERT_EQ(branches.size(), 5u);
  // The line's b of 0.2 is split evenly, 0.1 at each end.
  EXPECT_EQ(*branches[0].charging, (BranchCharging{0, 0.1, 0, 0.1}));
  EXPECT_EQ(branches[0].rate_a, 150.0);
  // Only the nominal limit is given, and it fills the other two ratings as well. No rating set is
  // recorded for values filled in this way.
  EXPECT_EQ(branches[0].rate_b, 150.0);
  EXPECT_EQ(branches[0].rate_c, 150.0);
  EXPECT_TRUE(branches[0].rating_sets.empty());
  // With additional_shunt set to 1 the end value is added to the even half: 0.1 + 0.05 = 0.15. The
  // to end states none and keeps 0.1.
  EXPECT_DOUBLE_EQ(branches[1].charging->b_fr, 0.15);
  EXPECT_DOUBLE_EQ(branches[1].charging->b_to, 0.1);
  // The emergency limit alone does not fill the lower ratings, which stay at 0; it gives rate_c
  // and a rating set under its source name.
  EXPECT_EQ(branches[1].rate_a, 0.0);
  EXPECT_EQ(branches[1].rate_b, 0.0);
  EXPECT_EQ(branches[1].rate_c, 200.0);
  EXPECT_EQ(branches[1].rating_sets, (std::vector<BranchRatingSet>{{"mva_ub_em", 200.0}}));
  // With additional_shunt at 0 the b_fr of 0.05 is not applied, and the finding at the end of this
  // test reports that one record.
  EXPECT_EQ(*branches[2].charging, (BranchCharging{0, 0.1, 0, 0.1}));
  EXPECT_TRUE(branches[2].extras.find("connection_cost").has_value());
  // A line has tap 0 and a transformer a real ratio: 1.05 where both bounds agree on it, and 1.0
  // for t2, whose bounds differ and which states no initial ratio.
  EXPECT_EQ(branches[0].tap, 0.0);
  EXPECT_EQ(branches[3].tap, 1.05);
  EXPECT_DOUBLE_EQ(branches[3].shift, 28.64788975654116);
  EXPECT_EQ(branches[4].tap, 1.0);
  EXPECT_FALSE(branches[4].in_service);
  const std::vector<Shunt>& shunts = read.network->shunts.get();
  // Step 0 switches the shunt off and leaves it no susceptance. The second shunt states no step
  // and counts as one step, so its values are simply scaled by the base.
  EXPECT_FALSE(shunts[0].in_service);
  EXPECT_EQ(shunts[0].b, 0.0);
  EXPECT_TRUE(shunts[1].in_service);
  EXPECT_DOUBLE_EQ(shunts[1].g, 10.0);
  EXPECT_DOUBLE_EQ(shunts[1].b, 20.0);
  const Hvdc& link = read.network->hvdc.get().at(0);
  // One limit serves both directions, so 2 per unit becomes -200 to 200. The initial flow of 0.5
  // enters at the from end as 50 and appears at the to end as -50, with no loss between them.
  EXPECT_EQ(link.pmin, -200.0);
  EXPECT_EQ(link.pmax, 200.0);
  EXPECT_EQ(link.pf, 50.0);
  EXPECT_EQ(link.pt, -50.0);
  EXPECT_EQ(goc3_finding_lines(read),
            (std::vector<std::string>{"READ.GOC3.OPTIONAL_FIELD_UNTYPED: `g_fr`, `b_fr`, `g_to` and `b_to` of 1 AC "
                                      "line or transformer record(s) without `additional_shunt` are not applied to "
                                      "the branch charging; retained in source only"}));
}

TEST(Goc3NetworkReader, MissingSectionsAreEmpty) {
  const Goc3NetworkRead read = goc3_read_ok(problem(R"("bus": [{"uid": "a"}])"));
  EXPECT_TRUE(read.network->shunts.get().empty());
  EXPECT_TRUE(read.network->hvdc.get().empty());
  EXPECT_EQ(read.network->source_format, SourceFormat::goc3_json);
  // The parsed document stays with the result, so sections that have no place in the network, such
  // as reliability, can still be looked up. This is where values reported as retained in source
  // only remain available.
  ASSERT_NE(read.document, nullptr);
  EXPECT_TRUE(read.document->root().find("reliability").has_value());
}

}  // namespace
}  // namespace kelvane::tx

namespace kelvane::tx {
namespace {

// Calls the reader directly with a document that has neither time series nor reliability, so both
// sections are optional for a read.
TEST(Goc3NetworkReader, RepeatedMembersReadTheLastAndAreReported) {
  auto read = read_goc3_network(R"({"network": {"general": {"base_norm_mva": 100},
      "bus": [{"uid": "a", "vm_ub": 1.2, "vm_ub": 1.3, "type": "PQ", "type": "Slack"}]}})");
  ASSERT_TRUE(read.ok());
  const Bus& bus = read.value().network->buses.get().at(0);
  // The last of the repeated values counts, both for the limit (1.3 over 1.2) and for the type,
  // where Slack over PQ makes this the reference bus.
  EXPECT_EQ(bus.vmax, 1.3);
  EXPECT_EQ(bus.kind, BusKind::ref);
  std::vector<std::string> lines;
  for (const core::Diagnostic& d : read.value().findings) lines.push_back(d.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "member `type` is repeated 1 time(s) within one object; the last is read and the earlier "
                       "values are retained in source only",
                       "member `vm_ub` is repeated 1 time(s) within one object; the last is read and the earlier "
                       "values are retained in source only"}));
  // A lookup by name in the kept document gives the last value too, so it agrees with what the
  // network holds.
  EXPECT_EQ(read.value().document->root().find("network")->find("bus")->element(0).find("vm_ub")->as_number().as_double(),
            1.3);
}

}  // namespace
}  // namespace kelvane::tx

namespace kelvane::tx {
namespace {

TEST(Goc3NetworkReader, RecordViewsTakeUidsThenKeys) {
  // The four keyed records cover a uid that differs from its key, an empty uid, a value that is
  // not an object and an empty key.
  auto parsed = core::json::parse_value_tree(
      R"({"keyed": {"b": {"uid": "x"}, "a": {"uid": ""}, "+2": 5, "": {}}, "listed": [{"uid": "y"}, {}, 3]})");
  ASSERT_TRUE(parsed.ok());
  const core::json::Value root = parsed.value().root();
  auto keyed = goc3_network_records(root, "keyed");
  ASSERT_TRUE(keyed.ok());
  std::vector<std::string> uids;
  // A dash marks a record without a uid, which keeps it apart from a uid that is present but
  // empty.
  for (const Goc3KeyedRecord& record : keyed.value()) uids.push_back(record.uid ? std::string(*record.uid) : "-");
  // "+2" reads as a number and comes first; an empty `uid` falls back to the key, an empty key stays.
  EXPECT_EQ(uids, (std::vector<std::string>{"+2", "", "a", "x"}));
  auto listed = goc3_network_records(root, "listed");
  ASSERT_TRUE(listed.ok());
  uids.clear();
  for (const Goc3KeyedRecord& record : listed.value()) uids.push_back(record.uid ? std::string(*record.uid) : "-");
  // List records keep their document order and have no key to fall back on, so {} and 3 come out
  // without a uid. They are not refused at this level; the bus reader is what rejects such
  // records.
  EXPECT_EQ(uids, (std::vector<std::string>{"y", "-", "-"}));
  // A section that is absent counts as success with no records, so a caller need not test for it
  // first.
  EXPECT_TRUE(goc3_network_records(root, "absent").value().empty());
}

}  // namespace
}  // namespace kelvane::tx
