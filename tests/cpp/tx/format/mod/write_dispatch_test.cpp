/*
 * Checks what happens around the format writers: which networks and targets write_case refuses,
 * and which notes append_write_notes adds about content the target cannot hold. Refusals come back
 * as errors whose code and full text are compared. Notes are collected as strings, and the same
 * network is often tried against several targets to show which of them stay silent. Small fixture
 * networks are changed one property at a time, so that a note or refusal can be traced to that
 * property.
 */
#include "tx/format/mod/write_dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Calls the note step alone, without a writer, on an empty CaseText. Each string joins code and
// message, so one comparison fixes both, along with the number and order of the notes.
std::vector<std::string> notes_for(const BalancedNetwork& network, CaseFormat target) {
  CaseText text;
  append_write_notes(network, target, text);
  std::vector<std::string> out;
  for (const core::Diagnostic& diagnostic : text.diagnostics) {
    out.push_back(std::string{diagnostic.code()} + " " + diagnostic.message);
  }
  return out;
}

BalancedNetwork with_reference() {
  BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  // Without a reference bus some targets add a note of their own, which would mix with the notes
  // under test.
  buses_mut(network)[0].kind = BusKind::ref;
  return network;
}

TEST(WriteCase, RefusalsBeforeAnyWriter) {
  const BalancedNetwork network = with_reference();
  // Revisions 32 and 36 lie just outside the supported range of 33 to 35, so they pin both ends of
  // it.
  const struct {
    CaseFormatName target;
    const char* text;
  } cases[] = {
      {{CaseFormat::goc3_json}, "goc3-json is a read only format with no writer"},
      {{CaseFormat::opfdata_json}, "opfdata-json is a read only format with no writer"},
      {{CaseFormat::cgmes}, "cgmes is a read only format with no writer"},
      {{CaseFormat::psse, 36},
       "PSS/E .raw emission failed: unsupported revision 36; emission supports only revisions 33, 34, and 35"},
      {{CaseFormat::psse, 32},
       "PSS/E .raw emission failed: unsupported revision 32; emission supports only revisions 33, 34, and 35"},
  };
  for (const auto& c : cases) {
    const CaseResult<CaseText> written = write_case(network, c.target);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(display_case_error(written.error()), c.text);
  }
  BalancedNetwork zero = with_reference();
  zero.body_mut().base_mva = 0;
  // Revision 33 is supported, so the refusal can only come from the base MVA.
  const CaseResult<CaseText> refused = write_case(zero, {CaseFormat::psse, 33});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_case_error(refused.error()), "base MVA must be a positive, finite number, got 0");
  EXPECT_EQ(case_error_entry(refused.error().kind()).code, "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA");
  // A bus numbered 0 would end the bus data section of the text: refused before the writer runs,
  // by the .raw target and by RAWX, which goes through it.
  const BalancedNetwork bus_zero = fixtures::network_of({0, 1}, {{0, 1}});
  for (CaseFormat format : {CaseFormat::psse, CaseFormat::psse_rawx}) {
    const CaseResult<CaseText> written = write_case(bus_zero, {format, 35});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(case_error_entry(written.error().kind()).code, "EMIT.FORMAT.REQUIRED_VALUE_MISSING");
    EXPECT_EQ(display_case_error(written.error()),
              "PSS/E .raw emission failed: bus 0 cannot be written: a .raw record numbered 0 ends the bus data "
              "section, so the bus and everything connected to it would be lost; renumber the bus");
  }
  // The refusal belongs to the target and not to the network: the same bus 0 can be written as
  // MATPOWER.
  EXPECT_TRUE(write_case(bus_zero, {CaseFormat::matpower}).ok());
  EXPECT_EQ(core::display_error(writer_not_built_error("ucte")),
            "REQUEST.FORMAT.WRITE_UNSUPPORTED: `ucte` writing is not available in this build");
}

TEST(WriteCase, MatpowerRefusesWhatItsReaderWouldReadOtherwise) {
  // A base MVA that is not a positive finite number, as for PSS/E.
  for (const double base : {0.0, -100.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // A new network for each value keeps one bad base from affecting the next case.
    BalancedNetwork network = with_reference();
    network.body_mut().base_mva = base;
    const CaseResult<CaseText> refused = write_case(network, {CaseFormat::matpower});
    ASSERT_FALSE(refused.ok()) << base;
    // NaN and both infinities must give the same error kind as zero and negative values; a bare
    // `base <= 0` test would miss NaN and positive infinity.
    EXPECT_EQ(refused.error().kind(), CaseErrorKind::InvalidBaseMva) << base;
    EXPECT_EQ(case_error_entry(refused.error().kind()).code, "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA");
  }
  BalancedNetwork tiny = with_reference();
  tiny.body_mut().base_mva = 1e-300;
  // The rule looks at sign and finiteness, not size, so even 1e-300 is accepted.
  EXPECT_TRUE(write_case(tiny, {CaseFormat::matpower}).ok());
  // An identifier the reader would take as another number.
  BalancedNetwork odd = with_reference();
  // 2^53 + 1 is 9007199254740993, the smallest positive integer a double cannot hold; read as a
  // real number it becomes 9007199254740992, which would be a different zone.
  buses_mut(odd)[1].zone = (std::uint64_t{1} << 53) + 1;
  const CaseResult<CaseText> refused = write_case(odd, {CaseFormat::matpower});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(case_error_entry(refused.error().kind()).code, "EMIT.FORMAT.REQUIRED_VALUE_MISSING");
  EXPECT_EQ(display_case_error(refused.error()),
            "MATPOWER .m emission failed: the zone of bus 2 cannot be written: MATPOWER reads identifiers as real "
            "numbers below 2^63, and 9007199254740993 does not read back as itself; renumber it");
}

TEST(WriteNotes, ReferenceBusByTarget) {
  // The single bus is not a reference bus, so the targets differ only in whether they report that.
  const BalancedNetwork network = fixtures::network_of({1});
  const std::string reference =
      "EMIT.MATPOWER.REFERENCE_MISSING no reference (slack) bus in the source network; power flow tools reject such "
      "cases; to_normalized synthesizes a slack at the largest pmax in service generator bus";
  EXPECT_EQ(notes_for(network, CaseFormat::matpower), std::vector<std::string>{reference});
  EXPECT_TRUE(notes_for(network, CaseFormat::xiidm).empty());
  EXPECT_TRUE(notes_for(network, CaseFormat::egret_json).empty());
  // A size of 1 shows that UCTE adds no reference note beside its frequency note.
  EXPECT_EQ(notes_for(network, CaseFormat::ucte).size(), 1u);  // only its 50 Hz note
  EXPECT_EQ(notes_for(network, CaseFormat::psse_rawx).size(), 1u);
  // The note disappears once a bus is marked as reference, with the target unchanged.
  EXPECT_TRUE(notes_for(with_reference(), CaseFormat::matpower).empty());
}

TEST(WriteNotes, RelabelledLinesOfNormalizedNetworks) {
  BalancedNetwork network = with_reference();
  for (int i = 0; i < 3; ++i) {
    Branch branch = fixtures::branch(1, 2);
    // A stated tap of 1.0 with no phase shift is electrically the same as a line, so a format that
    // tells the two apart by these values cannot keep the label.
    branch.tap = 1.0;
    branches_mut(network).push_back(branch);
  }
  // The note depends on the network being marked as normalized, and the text expected below says
  // so. The count of 3 matches the branches added in the loop.
  network.body_mut().source_format = SourceFormat::normalized;
  EXPECT_EQ(notes_for(network, CaseFormat::powermodels_json),
            std::vector<std::string>{"EMIT.POWERMODELS.ELEMENT_RELABELED normalized network: 3 branch(es) have unit "
                                     "tap and no phase shift, so the line/transformer label is not preserved (the "
                                     "power flow is identical)"});
  EXPECT_TRUE(notes_for(network, CaseFormat::matpower).empty());
}

TEST(WriteNotes, BaseFrequency) {
  BalancedNetwork network = with_reference();
  // MATPOWER reads back as 60 Hz, so 50 Hz would be lost there. UCTE assumes 50 Hz and stays
  // silent for this value, then reports 60 Hz further down.
  network.body_mut().base_frequency = 50;
  EXPECT_EQ(notes_for(network, CaseFormat::matpower),
            std::vector<std::string>{"EMIT.MATPOWER.FIELD_DROPPED system base frequency 50 Hz dropped: MATPOWER .m has "
                                     "no frequency field (reads back as 60 Hz)"});
  EXPECT_TRUE(notes_for(network, CaseFormat::psse).empty());
  EXPECT_TRUE(notes_for(network, CaseFormat::psse_rawx).empty());
  EXPECT_TRUE(notes_for(network, CaseFormat::pandapower_json).empty());
  EXPECT_TRUE(notes_for(network, CaseFormat::ucte).empty());
  network.body_mut().base_frequency = 60;
  EXPECT_EQ(notes_for(network, CaseFormat::ucte),
            std::vector<std::string>{"EMIT.UCTE.FIELD_DROPPED system base frequency 60 Hz dropped: UCTE-DEF describes "
                                     "the 50 Hz synchronous area and has no frequency field (reads back as 50 Hz)"});
  // The comparison has a tolerance: a difference of 5e-10 Hz counts as 60 Hz, while 1e-6 Hz is
  // reported.
  network.body_mut().base_frequency = 60 + 5e-10;
  EXPECT_TRUE(notes_for(network, CaseFormat::matpower).empty());
  network.body_mut().base_frequency = 60 + 1e-6;
  EXPECT_EQ(notes_for(network, CaseFormat::matpower).size(), 1u);
  network.body_mut().base_frequency = 59.94;
  // at(0) throws when there is no note, so an empty list fails the test and is not read out of
  // bounds.
  EXPECT_NE(notes_for(network, CaseFormat::brask_json).at(0).find("59.94 Hz"), std::string::npos);
}

TEST(WriteNotes, CoordinatesChargingAndContext) {
  BalancedNetwork network = with_reference();
  // Both buses get a location, which gives the count of 2. The note also states the 0 branch
  // routes, because one message covers both kinds of coordinates.
  buses_mut(network)[0].location = Location{1, 2, std::nullopt};
  buses_mut(network)[1].location = Location{3, 4, std::nullopt};
  EXPECT_EQ(notes_for(network, CaseFormat::psse_rawx),
            std::vector<std::string>{"EMIT.PSSE.FIELD_DROPPED 2 bus location(s) and 0 branch route(s) dropped: PSS/E "
                                     "RAWX 35 has no coordinate field (emit a .geo.json sidecar to keep them)"});

  BalancedNetwork pslf = with_reference();
  Branch transformer = fixtures::branch(1, 2);
  // A tap other than 1 makes this branch a transformer, and b gives it the charging in question.
  transformer.tap = 0.98;
  transformer.b = 0.02;
  branches_mut(pslf).push_back(transformer);
  // The PSLF writer itself carries a transformer's charging (gmag and bmag at the primary, a fixed
  // shunt at its to side): the dispatch adds no note of its own.
  EXPECT_TRUE(notes_for(pslf, CaseFormat::pslf).empty());

  BalancedNetwork context = with_reference();
  context.body_mut().case_metadata.forecast_distance = 1;
  // An empty GeoMeta is enough, since its presence is what gets reported. It shares one note with
  // the case metadata field and does not produce a second.
  context.body_mut().geo = GeoMeta{};
  EXPECT_EQ(notes_for(context, CaseFormat::egret_json),
            std::vector<std::string>{"EMIT.EGRET.FIELD_DROPPED egret JSON has no complete source-neutral grid exchange "
                                     "context; dropped case metadata fields `forecast_distance`, geographic coordinate "
                                     "reference metadata"});
  EXPECT_TRUE(notes_for(context, CaseFormat::xiidm).empty());  // XIIDM carries the context
}

}  // namespace
}  // namespace kelvane::tx
