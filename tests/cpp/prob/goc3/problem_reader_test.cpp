/*
 * Checks the notes given for members that are accepted but have no typed field, and then the
 * reader that joins parsing, decoding and those notes. The note tests need no complete problem,
 * because the notes are gathered straight from a parsed tree. The reader test follows one text
 * through success, a parse failure and a decode failure, which differ in diagnostic code and in
 * whether the source name is part of the message.
 */
#include "prob/goc3/problem_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/validation/text.h"
#include "goc3_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::read_fragment;
using testing::tree_of;

// Joins code, severity and message into one string per note, so a single vector comparison covers
// all three as well as the number and order of notes.
std::vector<std::string> note_lines(std::string_view text) {
  const auto tree = tree_of(text);
  std::vector<std::string> out;
  for (const core::Diagnostic& d : goc3_retained_member_notes(tree.root())) {
    out.push_back(core::str_cat(d.code(), " ", core::severity_text(d.severity), ": ", d.message));
  }
  return out;
}

TEST(Goc3RetainedNotes, GeneralMembersInListOrder) {
  // `net_load` comes first in the document but `season` is named first, so the names follow a
  // fixed list. `base_norm_mva` is a typed member and draws no note.
  EXPECT_EQ(note_lines(R"({"network": {"general": {"net_load": "x", "season": "y", "base_norm_mva": 1}}})"),
            (std::vector<std::string>{"READ.GOC3.RETAINED_SOURCE_ONLY warning: optional network.general fields "
                                      "retained in source only: season, net_load"}));
  EXPECT_TRUE(note_lines(R"({"network": {"general": {"base_norm_mva": 1}, "bus": [{"uid": "a"}]}})").empty());
}

TEST(Goc3RetainedNotes, BusRowsCountAndSample) {
  EXPECT_EQ(note_lines(R"({"network": {"bus": [{"uid": "b1", "area": "n"}]}})"),
            (std::vector<std::string>{"READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.bus.area` has no typed Kelvane "
                                      "field; retained in `Bus.extras` for 1 bus (sample uids: b1)"}));
  // Six rows carry `zone`, but the row without a uid is left out, which gives 5 buses. The sample
  // stops at the first three uids.
  EXPECT_EQ(note_lines(R"({"network": {"bus": [{"uid": "a", "zone": "1"}, {"uid": "b", "zone": "1"},
      {"uid": "c", "zone": "1"}, {"zone": "1"}, {"uid": "d", "zone": "1"}, {"uid": "e", "zone": "1"}]}})"),
            (std::vector<std::string>{"READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.bus.zone` has no typed Kelvane "
                                      "field; retained in `Bus.extras` for 5 buses (sample uids: a, b, c)"}));
  // Bus `a` has both coordinates and can form a location, so the count covers bus `b` alone.
  EXPECT_EQ(note_lines(R"({"network": {"bus": [{"uid": "a", "latitude": 1, "longitude": 2}, {"uid": "b", "latitude": 1}]}})"),
            (std::vector<std::string>{"READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.bus.latitude` without "
                                      "`longitude` cannot form a typed bus location; retained in `Bus.extras` for 1 "
                                      "bus (sample uids: b)"}));
}

TEST(Goc3RetainedNotes, OrderAcrossRows) {
  // The order of notes is not simply that of the document: `time_series_input.development` stands
  // last in the text but is noted before the device members. `description` gives separate notes
  // for producers and consumers, with different codes, while `vm_setpoint` on both devices gives
  // one.
  const std::vector<std::string> lines = note_lines(R"({
    "network": {"general": {"day_type": "x"},
      "bus": [{"uid": "b", "country": "c", "longitude": 1, "con_loss_factor": 0}],
      "development": {},
      "simple_dispatchable_device": [
        {"uid": "p", "device_type": "producer", "description": "d", "vm_setpoint": 1},
        {"uid": "c", "device_type": "consumer", "description": "d", "vm_setpoint": 1, "nameplate_capacity": 2}]},
    "time_series_input": {"development": {}}})");
  ASSERT_EQ(lines.size(), 10u);
  const char* starts[] = {"READ.GOC3.RETAINED_SOURCE_ONLY warning: optional network.general",
                          "READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.bus.country`",
                          "READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.bus.longitude` without",
                          "READ.GOC3.RETAINED_SOURCE_ONLY warning: legacy network.bus.con_loss_factor retained in "
                          "source only for 1 buses (sample uids: b); GO Challenge 3 data format 1.1.1 removed this field",
                          "READ.GOC3.RETAINED_SOURCE_ONLY warning: optional network.development retained in source only",
                          "READ.GOC3.RETAINED_SOURCE_ONLY warning: optional time_series_input.development",
                          "READ.GOC3.RETAINED_SOURCE_ONLY warning: `network.simple_dispatchable_device.description` on "
                          "a producer has no typed Kelvane field; retained in the original source only for 1 device "
                          "(sample uids: p)",
                          "READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.simple_dispatchable_device.description` on "
                          "a consumer",
                          "READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: `network.simple_dispatchable_device.vm_setpoint`",
                          "READ.GOC3.OPTIONAL_FIELD_UNTYPED remark: "
                          "`network.simple_dispatchable_device.nameplate_capacity`"};
  // The bound on both lengths keeps the loop inside `lines` and `starts` if one is changed without
  // the other.
  for (std::size_t i = 0; i < lines.size() && i < std::size(starts); ++i) {
    // rfind with position 0 tries a match at the start only, so this is a prefix test; a mismatch
    // gives npos.
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
  }
}

TEST(Goc3ProblemReader, FixtureAndFailureKinds) {
  const std::string text = read_fragment("case/problem.json");
  auto read = read_goc3_problem("problem.json", text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().instance.inputs.devices.size(), 2u);
  // A successful read can still carry findings: the fixture has a `season` member, which is
  // retained in source only.
  ASSERT_EQ(read.value().findings.size(), 1u);
  EXPECT_EQ(read.value().findings[0].code(), "READ.GOC3.RETAINED_SOURCE_ONLY");

  // The text ends where a value is due, so parsing fails before any decoding; this message carries
  // the source name, unlike the decode failure further down.
  auto broken = read_goc3_problem("p.json", "{\"network\": ");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().diagnostics()[0].code(), "PARSE.SOURCE.MALFORMED");
  EXPECT_EQ(broken.error().diagnostics()[0].message.rfind("p.json: GO Challenge 3 JSON read error: EOF while parsing", 0),
            0u);
  // When decoding fails, only the error comes back.
  std::string no_cost = text;
  // The comma before the member is removed with it, so the text stays valid JSON and the failure
  // comes from decoding.
  no_cost.replace(no_cost.find(",\n   \"e_vio_cost\": 10000.0"), std::string_view(",\n   \"e_vio_cost\": 10000.0").size(), "");
  auto refused = read_goc3_problem("p.json", no_cost);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error().diagnostics().size(), 1u);
  EXPECT_EQ(refused.error().diagnostics()[0].code(), "READ.GOC3.INVALID_DOCUMENT");
  EXPECT_EQ(refused.error().diagnostics()[0].message, "missing required `network.violation_cost.e_vio_cost`");
  // An error that originates as a case error gets the "invalid GOC3 source" prefix in front of its
  // own format name and text.
  EXPECT_EQ(goc3_decode_failure(Goc3DecodeError(tx::CaseError{tx::CaseError::FormatRead{"X", "bad"}}))
                .diagnostics()[0]
                .message,
            "invalid GOC3 source: X read error: bad");
}

}  // namespace
}  // namespace kelvane::prob
