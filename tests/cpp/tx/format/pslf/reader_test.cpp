// The PSLF .epc reader: the mappings of every section, the field rules and the read findings.
#include "tx/format/pslf/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/pslf/pslf_test_support.h"

namespace kelvane::tx::pslf_reader_tests {
namespace {

using pslf_testing::pslf_fixture;
using pslf_testing::Read;
using pslf_testing::read_epc;

// Reads .epc text through read_epc and checks the resulting tables, the extras kept on elements,
// and the findings or the error text. The EightBus tests share one read of a fixture, while the
// other tests read a fixture or an inline text of their own. A Read holds either a network or an
// error, and its tables() needs the network, so a failed read has to be caught before the tables
// are used. Extras are compared as compact JSON, which checks all their members at once, and
// findings are looked up by code and compared by their exact message.
std::string extras_json(const Extras& extras) { return core::json::to_json_text(extras.object(), core::json::Layout::compact); }

// The fixture is read once for the whole suite, so the tests share that result and must leave it
// unchanged; tables() hands it out as const. It can be used only between set-up and tear-down of
// the suite, and only if the read gave a network.
class EightBus : public ::testing::Test {
 protected:
  // The name passed here must lose against the title in the file: CaseAndBuses expects "Eight bus
  // test case", not "ignored".
  static void SetUpTestSuite() { read_ = new Read(read_epc(pslf_fixture("eight_bus.epc"), "ignored")); }
  static void TearDownTestSuite() { delete read_; }
  static const BalancedNetworkTables& tables() { return read_->tables(); }
  static Read* read_;
};
// A static member that is not inline needs this one definition outside the class. It stays null
// until SetUpTestSuite runs.
Read* EightBus::read_ = nullptr;

TEST_F(EightBus, CaseAndBuses) {
  ASSERT_TRUE(read_->network) << read_->error_text();
  EXPECT_EQ(tables().name, "Eight bus test case");
  EXPECT_EQ(tables().base_mva, 100.0);
  EXPECT_EQ(tables().source_format, SourceFormat::pslf);
  const std::vector<BusKind> kinds{BusKind::ref, BusKind::pv, BusKind::pq, BusKind::pq,
                                   BusKind::pq,  BusKind::pq, BusKind::isolated, BusKind::pv};
  // The size is asserted before the loop, since indexing past a shorter bus list would be
  // undefined.
  ASSERT_EQ(tables().buses.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(tables().buses[i].kind, kinds[i]) << i;
  const Bus& charlie = tables().buses[2];
  EXPECT_EQ(charlie.name, "CHARLIE");
  EXPECT_EQ(charlie.vm, 0.99);
  EXPECT_EQ(charlie.va, -4.0);
  EXPECT_EQ(charlie.base_kv, 138.0);
  EXPECT_EQ(charlie.vmax, 1.06);
  EXPECT_EQ(charlie.zone, 2u);
  EXPECT_EQ(tables().buses[5].name, "FOX TROT");
  // Values to the right of the colon that no bus field takes are kept as strings, in their order.
  EXPECT_EQ(extras_json(tables().buses[5].extras), R"({"pslf_rhs_extra":["7","8"]})");
  // The fixture does hold an area record; it is reported in Findings as retained in the source
  // text instead of filling this table.
  EXPECT_TRUE(tables().areas.empty());
}

TEST_F(EightBus, LoadsAndShunts) {
  ASSERT_EQ(tables().loads.size(), 2u);
  const Load& plain = tables().loads[0];
  EXPECT_EQ(plain.p, 50.0);
  EXPECT_EQ(plain.q, 20.0);
  EXPECT_FALSE(plain.voltage_model);
  EXPECT_TRUE(plain.extras.empty());
  const Load& zip = tables().loads[1];
  // The three load components are summed: p = 30 + 5 + 3 = 38 and q = 10 + 2 + 1 = 13. The parts
  // stay in the extras, as the sum alone could not be split again.
  EXPECT_EQ(zip.p, 38.0);
  EXPECT_EQ(zip.q, 13.0);
  ASSERT_TRUE(zip.voltage_model);
  // The model is an optional holding a variant: the assertion above guards the dereference, and
  // std::get throws if the load has another kind of model.
  const auto& model = std::get<ZipLoadModel>(*zip.voltage_model);
  EXPECT_EQ(model.p_constant_current, 5.0);
  EXPECT_EQ(model.q_constant_impedance, 1.0);
  EXPECT_EQ(extras_json(zip.extras),
            R"({"id":"Z1","pslf_mvar":10.0,"pslf_mvar_i":2.0,"pslf_mvar_z":1.0,"pslf_mw":30.0,"pslf_mw_i":5.0,"pslf_mw_z":3.0})");
  ASSERT_EQ(tables().shunts.size(), 2u);
  EXPECT_EQ(tables().shunts[0].bus, 5u);
  EXPECT_EQ(tables().shunts[0].b, 25.0);
  EXPECT_EQ(extras_json(tables().shunts[0].extras), R"({"id":"s1"})");
  EXPECT_EQ(tables().shunts[1].bus, 6u);
  // The device states 0.15 per unit, which on the 100 MVA base gives 0.15 * 100 = 15. The product
  // may be off in its last bits, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(tables().shunts[1].b, 15.0);
  // pslf_device records that this shunt came from the svd section, which sets it apart from the
  // plain fixed shunt before it.
  EXPECT_EQ(extras_json(tables().shunts[1].extras),
            R"({"id":"v1","pslf_device":"svd","pslf_pu_b":0.15,"pslf_pu_g":0.0})");
}

TEST_F(EightBus, BranchesAndTransformers) {
  ASSERT_EQ(tables().branches.size(), 4u);
  const Branch& first = tables().branches[0];
  EXPECT_EQ(std::tuple(first.from, first.to, first.r, first.x, first.b), std::tuple(1u, 2u, 0.01, 0.05, 0.02));
  // A line reads with tap 0.0, not 1.0; this is what tells it from a transformer at nominal ratio.
  EXPECT_EQ(std::tuple(first.rate_a, first.rate_b, first.rate_c, first.tap), std::tuple(100.0, 110.0, 120.0, 0.0));
  EXPECT_TRUE(first.extras.empty());
  // A section identifier is kept as a number where it reads as one, here 3.0, and as a string
  // otherwise, like the "A" of the next branch.
  EXPECT_EQ(extras_json(tables().branches[1].extras), R"({"pslf_circuit":"2","pslf_section_id":3.0})");
  EXPECT_EQ(extras_json(tables().branches[2].extras), R"({"pslf_section_id":"A"})");
  const Branch& transformer = tables().branches[3];
  EXPECT_EQ(std::tuple(transformer.from, transformer.to, transformer.tap, transformer.shift), std::tuple(3u, 4u, 1.025, 0.0));
  EXPECT_EQ(std::tuple(transformer.r, transformer.x, transformer.rate_a, transformer.rate_c),
            std::tuple(0.001, 0.08, 80.0, 100.0));
  EXPECT_TRUE(transformer.extras.empty());
  ASSERT_EQ(tables().transformers_3w.size(), 1u);
  const Transformer3W& three = tables().transformers_3w[0];
  EXPECT_EQ(three.windings[2].bus, 6u);
  EXPECT_EQ(three.windings[0].rate_b, 60.0);
  EXPECT_EQ(three.z[1], (Impedance{0.004, 0.14, 100.0}));
  EXPECT_EQ(three.z[2], (Impedance{0.003, 0.12, 100.0}));
  EXPECT_EQ(three.name, "T456");
  EXPECT_EQ(extras_json(three.extras), R"({"pslf_circuit":"T"})");
  // Such branches are counted in one finding, not listed one by one.
  EXPECT_EQ(read_->messages("READ.PSLF.VALUE_APPROXIMATED"),
            (std::vector<std::string>{"1 branch(es) have |x| at or below the PSLF jump threshold"}));
}

TEST_F(EightBus, GeneratorsAndDcLink) {
  ASSERT_EQ(tables().generators.size(), 3u);
  const Generator& first = tables().generators[0];
  EXPECT_EQ(first.vg, 1.04);  // its bus's vsched
  EXPECT_EQ(std::tuple(first.pg, first.pmax, first.qg, first.qmin, first.mbase), std::tuple(100.0, 200.0, 20.0, -50.0, 120.0));
  EXPECT_EQ(tables().generators[1].vg, 1.02);
  EXPECT_EQ(tables().generators[2].vg, 1.03);
  // A unit out of service is still mapped, and its setpoint is filled like that of the others.
  EXPECT_FALSE(tables().generators[2].in_service);
  EXPECT_EQ(tables().generators[2].mbase, 100.0);
  ASSERT_EQ(tables().hvdc.size(), 1u);
  const Hvdc& link = tables().hvdc[0];
  // The two ends have opposite signs, so their sum, 100 - 98 = 2, is the loss of the link. The
  // lower limit mirrors the upper one.
  EXPECT_EQ(std::tuple(link.from, link.to, link.pf, link.pt, link.pmax, link.pmin), std::tuple(1u, 2u, 100.0, -98.0, 100.0, -100.0));
  EXPECT_EQ(std::tuple(link.qminf, link.qmaxf, link.qmint, link.qmaxt), std::tuple(0.0, 30.0, 0.0, 25.0));
}

TEST_F(EightBus, Findings) {
  EXPECT_EQ(read_->messages("READ.PSLF.VALUE_DEFAULTED"),
            (std::vector<std::string>{
                "PSLF 3-winding transformer(s) mapped with the primary winding ratio/ratings; secondary/tertiary "
                "winding ratios default to nominal"}));
  const auto retained = read_->messages("READ.PSLF.RETAINED_SOURCE_ONLY");
  // The order is part of the check. Field numbers count from 0 on each side of the colon, and
  // neighbouring fields are joined into a range, so "rhs 7 to 8" means the eighth and ninth values
  // on the right.
  const std::vector<std::string> expected{
      "comments: 1 line(s) retained in source text only",
      "PSLF ZIP load components folded into BalancedNetwork load p/q; component fields retained in the typed load "
      "voltage model",
      "load data: field(s) lhs 4, rhs 7 to 8 of 2 record(s) retained in source text only",
      "shunt data: field(s) lhs 4 to 6, rhs 1 to 2 of 1 record(s) retained in source text only",
      "PSLF controlled shunts (svd data) reduced to fixed shunts at initial g/b; control fields retained in extras",
      "branch data: field(s) lhs 8 of 3 record(s) retained in source text only",
      "generator data: field(s) lhs 4, rhs 1, rhs 4 to 7 of 3 record(s) retained in source text only",
      "area data: 1 record(s) retained in source text only ( arnum arname)"};
  EXPECT_EQ(retained, expected);
  EXPECT_TRUE(read_->messages("READ.PSLF.SOURCE_MALFORMED").empty());
  EXPECT_TRUE(read_->messages("READ.PSLF.RECORD_DROPPED").empty());
}

TEST(Reader, PublicStyleFileReads) {
  const Read read = read_epc(pslf_fixture("pslf_style.epc"));
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.tables().name, "PSLF STYLE CASE");
  ASSERT_EQ(read.tables().buses.size(), 3u);
  EXPECT_EQ(read.tables().buses[1].name, "BUS-B");
  ASSERT_EQ(read.tables().branches.size(), 2u);
  EXPECT_EQ(read.tables().branches[0].b, 0.04);
  const Branch& transformer = read.tables().branches[1];
  // The reactance stays at 0.05 because this transformer's own base equals the system base;
  // TransformerBase changes that base and checks the scaling.
  EXPECT_EQ(std::tuple(transformer.from, transformer.to, transformer.tap, transformer.rate_c, transformer.x),
            std::tuple(3u, 1u, 1.05, 140.0, 0.05));
  EXPECT_FALSE(transformer.extras.find("pslf_circuit"));
  ASSERT_EQ(read.tables().generators.size(), 1u);
  EXPECT_EQ(read.tables().generators[0].vg, 1.01);  // the vsched of bus 3, which it regulates
  EXPECT_EQ(read.tables().generators[0].pg, 90.0);
  EXPECT_EQ(read.tables().generators[0].mbase, 110.0);
  EXPECT_EQ(read.tables().loads[0].p, 85.0);
  EXPECT_TRUE(read.messages("READ.PSLF.SOURCE_MALFORMED").empty());
  EXPECT_TRUE(read.messages("READ.PSLF.RECORD_DROPPED").empty());
  const auto retained = read.messages("READ.PSLF.RETAINED_SOURCE_ONLY");
  // The sections the reader does not map make one finding.
  EXPECT_EQ(std::count_if(retained.begin(), retained.end(),
                          [](const std::string& m) {
                            // Both sections must be named in the same message: two separate
                            // findings would give a count of 0, and a repeated one a count of 2.
                            return m.find("area data (1 record(s))") != std::string::npos &&
                                   m.find("zone data (1 record(s))") != std::string::npos;
                          }),
            1);
}

// The style fixture with its transformer's own base replaced (its r, x = 0.0005, 0.05 on that base).
std::string style_with_transformer_base(std::string_view tbase, std::string_view sbase = "100.0000") {
  std::string text = pslf_fixture("pslf_style.epc");
  // Replaces the first match only. A pattern the fixture no longer holds fails the test, and the
  // guard then skips the replacement, because std::string::replace throws when the position is
  // npos.
  const auto replace = [&text](std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  // The pattern includes r and x so that it hits the base of this transformer and not another
  // 100.0 in the file. The spacing must match the fixture exactly.
  replace("   100.0 0.000500 0.050000", core::str_cat("   ", tbase, " 0.000500 0.050000"));
  replace("sbase     100.0000", core::str_cat("sbase     ", sbase));
  return text;
}

// Impedances on the transformer's base are multiplied by system base / transformer base. With 50
// on a 100 system the factor is 2, so r goes from 0.0005 to 0.001 and x from 0.05 to 0.1. A base
// that is not positive leaves the factor at 1 and raises the finding.
struct TransformerBaseCase {
  const char* name;
  const char* tbase;
  const char* sbase;
  double factor;       // system base over transformer base, as the impedances must be scaled
  // Empty where the transformer's base equals the system base. Otherwise the stated base is
  // expected back, even an unusable 0 or -50.
  std::optional<double> kept_base;  // the transformer's extra "pslf_tbase"
  bool refused_base;   // a finding says the impedances were read as written
};

class TransformerBase : public ::testing::TestWithParam<TransformerBaseCase> {};

TEST_P(TransformerBase, ImpedancesAreReadOnTheSystemBase) {
  const TransformerBaseCase& c = GetParam();
  const Read read = read_epc(style_with_transformer_base(c.tbase, c.sbase));
  ASSERT_TRUE(read.network) << read.error_text();
  const Branch& transformer = read.tables().branches[1];
  EXPECT_DOUBLE_EQ(transformer.r, 0.0005 * c.factor);
  EXPECT_DOUBLE_EQ(transformer.x, 0.05 * c.factor);
  const auto kept = transformer.extras.find("pslf_tbase");
  // Comparing presence first, and stopping on a mismatch, makes the dereference of c.kept_base
  // below valid.
  ASSERT_EQ(kept.has_value(), c.kept_base.has_value());
  if (kept) {
    EXPECT_EQ(kept->as_number().as_double(), *c.kept_base);
  }
  // The line beside it is on the system base already.
  EXPECT_EQ(std::tuple(read.tables().branches[0].r, read.tables().branches[0].x), std::tuple(0.002, 0.02));
  const auto defaulted = read.messages("READ.PSLF.VALUE_DEFAULTED");
  const std::string refused =
      "1 transformer(s) have no usable impedance base (theirs or the system's is not a positive number); r and x "
      "were read as written";
  // Only this message is counted, so other defaulted values in the same read do not disturb the
  // result.
  EXPECT_EQ(std::count(defaulted.begin(), defaulted.end(), refused), c.refused_base ? 1 : 0);
}

// The "other_system_base" case changes sbase instead, 1000 / 100 = 10, which shows that both bases
// enter the factor. "odd" has the factor 100 / 30, which a double cannot hold exactly.
INSTANTIATE_TEST_SUITE_P(
    Reader, TransformerBase,
    ::testing::Values(TransformerBaseCase{"system_base", "100.0", "100.0000", 1.0, std::nullopt, false},
                      TransformerBaseCase{"half", "50.0", "100.0000", 2.0, 50.0, false},
                      TransformerBaseCase{"odd", "30.0", "100.0000", 100.0 / 30.0, 30.0, false},
                      TransformerBaseCase{"larger", "250.0", "100.0000", 0.4, 250.0, false},
                      TransformerBaseCase{"other_system_base", "100.0", "1000.0", 10.0, 100.0, false},
                      TransformerBaseCase{"zero", "0.0", "100.0000", 1.0, 0.0, true},
                      TransformerBaseCase{"negative", "-50.0", "100.0000", 1.0, -50.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FieldCase {
  const char* name;
  const char* text;
  const char* error;  // empty when the read succeeds
};

class FieldTest : public ::testing::TestWithParam<FieldCase> {};

// The error must be an empty string for a successful read, never null, since a string_view cannot
// be built from a null pointer.
TEST_P(FieldTest, ReadOrRefused) {
  const FieldCase& c = GetParam();
  const Read read = read_epc(c.text);
  if (std::string_view(c.error).empty()) {
    EXPECT_TRUE(read.network) << read.error_text();
  } else {
    EXPECT_EQ(read.error_text(), c.error);
  }
}

// A bus id may be written 7.0, but a bus type of 2.0 is refused. 9223372036854775808 is 2^63, one
// more than a signed 64-bit integer holds. A decimal comma makes the value 1,5 invalid as a whole
// instead of reading it as 1. The last two errors concern the case as a whole, a repeated bus and
// a missing one, and carry no line number.
INSTANTIATE_TEST_SUITE_P(
    Reader, FieldTest,
    ::testing::Values(
        FieldCase{"bus_written_7_0", "bus data [1]\n7.0 : 1\nend\n", ""},
        FieldCase{"bus_negative", "bus data [1]\n-7 : 1\nend\n",
                  "PSLF .epc read error: bus id field 0 value -7 is invalid at line 2"},
        FieldCase{"bus_missing", "bus data [1]\n : 1\nend\n", "PSLF .epc read error: bus id missing at line 2"},
        FieldCase{"bus_type_fraction", "bus data [1]\n1 : 2.0\nend\n",
                  "PSLF .epc read error: bus type field 0 value 2.0 is invalid at line 2"},
        FieldCase{"bus_id_too_large", "bus data [1]\n9223372036854775808 : 1\nend\n",
                  "PSLF .epc read error: bus id field 0 value 9223372036854775808 is invalid at line 2"},
        FieldCase{"load_number", "bus data [1]\n1 : 1\nload data [1]\n1 \"\" 0 \"1\" : 1 1,5\nend\n",
                  "PSLF .epc read error: load mw field 1 value 1,5 is invalid at line 4"},
        FieldCase{"duplicate_bus", "bus data [2]\n1 : 1\n1 : 1\nend\n", "PSLF .epc read error: duplicate bus id 1"},
        FieldCase{"generator_unknown_bus", "bus data [1]\n1 : 1\ngenerator data [1]\n2 : 1\nend\n",
                  "PSLF .epc read error: generator references unknown bus 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a status that reads as zero, here 0.0, takes a load out of service; nan and an empty string
// leave it in service.
TEST(Reader, StatusTokens) {
  const Read read = read_epc(
      "bus data [1]\n1 : 1\nload data [4]\n1 : 0.0 1\n1 : nan 1\n1 : \"\" 1\n1 \"\" 0 \"2\" : 1 1\nend\n");
  ASSERT_TRUE(read.network) << read.error_text();
  std::vector<bool> in_service;
  for (const Load& load : read.tables().loads) in_service.push_back(load.in_service);
  EXPECT_EQ(in_service, (std::vector<bool>{false, true, true, true}));
  // The identifier "2" is kept as an extra. The shunt in SbaseZeroReads has the identifier "1" and
  // keeps none.
  EXPECT_EQ(extras_json(read.tables().loads[3].extras), R"({"id":"2"})");
}

TEST(Reader, DefaultsWithoutBlocks) {
  const Read read = read_epc("bus data [1]\n1 :\nend\n");
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.tables().name, "case");
  EXPECT_EQ(read.tables().base_mva, 100.0);
  // Only the missing system base is reported; the bus defaults checked below are applied without a
  // finding under this code.
  EXPECT_EQ(read.messages("READ.PSLF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"no PSLF sbase solution parameter found; defaulting baseMVA to 100"}));
  const Bus& bus = read.tables().buses[0];
  EXPECT_EQ(std::tuple(bus.kind, bus.vm, bus.va, bus.base_kv, bus.vmax, bus.vmin, bus.area, bus.zone),
            std::tuple(BusKind::pq, 1.0, 0.0, 0.0, 1.1, 0.9, 1u, 1u));
  // A name that is not stated stays absent; it does not become an empty string.
  EXPECT_FALSE(bus.name);
  // The caller's name is used here because the text has no title. Without either, the name is
  // "case", as above.
  EXPECT_EQ(read_epc("bus data [1]\n1 :\nend\n", "given").tables().name, "given");
}

// A stated base of 0 is taken as it is, not replaced by the default of 100. The susceptance
// becomes 0.5 * 0 = 0, from which the per-unit value could not be recovered, so both per-unit
// values are kept in the extras.
TEST(Reader, SbaseZeroReads) {
  const Read read = read_epc(
      "solution parameters\nsbase 0\n!\nbus data [1]\n1 : 1\nshunt data [1]\n1 \"\" 0 \"1\" : 1 1 1 0.2 0.5\nend\n");
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.tables().base_mva, 0.0);
  EXPECT_EQ(read.tables().shunts[0].b, 0.0);
  EXPECT_EQ(extras_json(read.tables().shunts[0].extras), R"({"pslf_pu_mvar":0.5,"pslf_pu_mw":0.2})");
}

// A unit holds the scheduled voltage of the bus it regulates, whatever its reg_kv states: its own
// bus, a remote one, or its own where the regulated bus is not in the case; a bus scheduling 0 gives
// its voltage.
TEST(Reader, GeneratorSetpointIsTheRegulatedBusSchedule) {
  const Read read = read_epc(
      "bus data [3]\n1 \"\" 138 : 2 1.045 1.0\n2 \"\" 0 : 1 1.03 0.99\n3 \"\" 13.8 : 2 0 1.01\n"
      "generator data [4]\n1 : 1 1 \"\" 138\n1 : 1 2 \"\" 0 1.02\n1 : 1 9 \"\" 0 140\n3 : 1 3 \"\" 13.8\nend\n");
  ASSERT_TRUE(read.network) << read.error_text();
  std::vector<double> setpoints;
  for (const Generator& generator : read.tables().generators) setpoints.push_back(generator.vg);
  // In order: the first unit regulates its own bus 1 (1.045); the second, also at bus 1, regulates
  // bus 2 (1.03); the third names bus 9, which does not exist, and falls back to bus 1 (1.045);
  // the last regulates bus 3, whose schedule is 0, and takes its voltage 1.01.
  EXPECT_EQ(setpoints, (std::vector<double>{1.045, 1.03, 1.045, 1.01}));
  // Neither the fallback from bus 9 nor the one from the zero schedule raises a finding under this
  // code.
  EXPECT_EQ(read.messages("READ.PSLF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"no PSLF sbase solution parameter found; defaulting baseMVA to 100"}));
}

// The second line's winding voltages and fixed taps set the ratio and the impedance base: vnoms
// 0 stands for the bus's base, and a winding voltage on a bus without a base voltage is read at the
// bus's base with a finding.
TEST(Reader, TransformerWindingVoltagesAndFixedTaps) {
  // The first line of the transformer record ends in "/", so the record continues on the line each
  // block passes as second. {kv} stands for the base voltage of bus 2.
  const std::string head =
      "bus data [2]\n1 \"\" 138 : 0\n2 \"\" {kv} : 1\ntransformer data [1]\n1 \"\" 138 2 \"\" 0 \"1\" 1 \"t\" : 1 0 0 "
      "0 0 0 0 0 0 0 0 0 0 0 100 0.01 0.1 0 0 0 0 /\n";
  const auto read_with = [&](std::string_view kv, std::string_view second) {
    std::string text = head;
    // The 4 is the length of "{kv}". The replacement is made in a copy, so head can serve both
    // reads.
    text.replace(text.find("{kv}"), 4, kv);
    return read_epc(core::str_cat(text, second, "\nend\n"));
  };
  {
    // 115/69 kV windings on 138/69 kV buses, secondary fixed tap 0.95, moving tap 1.05.
    const Read read = read_with("69", "115 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1.05 1 0.95 1");
    ASSERT_TRUE(read.network) << read.error_text();
    const Branch& branch = read.tables().branches[0];
    // The primary ratio is 115 / 138 = 0.8333 and the secondary winding is at its bus's base, so
    // the tap is 1.05 * 0.8333 / 0.95, about 0.921.
    EXPECT_DOUBLE_EQ(branch.tap, 1.05 * (115.0 / 138.0) / 0.95);
    // The impedance base follows the square of the secondary tap: 0.1 * 0.9025 = 0.09025. The
    // transformer's 100 MVA equals the default system base, so no power scaling is added.
    EXPECT_DOUBLE_EQ(branch.x, 0.1 * 0.95 * 0.95);
    EXPECT_EQ(read.messages("READ.PSLF.VALUE_DEFAULTED").size(), 1u);  // the missing sbase only
  }
  {
    const Read read = read_with("0", "138 69 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 1 1 1");
    ASSERT_TRUE(read.network) << read.error_text();
    // Bus 2 has base voltage 0, so 69 kV cannot be related to it. That winding counts as nominal,
    // which leaves tap 1 and x unchanged.
    EXPECT_EQ(std::tuple(read.tables().branches[0].tap, read.tables().branches[0].x), std::tuple(1.0, 0.1));
    // The finding about the missing sbase comes first in this list, so the winding finding is the
    // last entry.
    EXPECT_EQ(read.messages("READ.PSLF.VALUE_DEFAULTED").back(),
              "1 transformer(s) state a winding voltage (vnomp or vnoms) that is not a positive number or stands on "
              "a bus without a base voltage; that winding was read at its bus's base voltage");
  }
}

TEST(Reader, DcRecordsThatCannotBeMappedAreDropped) {
  const Read read = read_epc(
      "bus data [2]\n10 : 1\n20 : 1\n"
      "dc converter data [3]\n10 \"\" 0 1 : 1 /\n 0 0 100 30\n10 \"\" 0 1 : 0 /\n 0 0 90 0\n20 \"\" 0 3 : 1\n"
      "dc line data [2]\n1 \"\" 0 2 : 1\n1 \"\" 0 3 : 1 0 0 0 0 0 150\nend\n");
  ASSERT_TRUE(read.network) << read.error_text();
  ASSERT_EQ(read.tables().hvdc.size(), 1u);
  const Hvdc& link = read.tables().hvdc[0];
  // The power of 90 comes from the second converter on DC bus 1, which replaced the first with its
  // 100. Its status 0 puts the link out of service although the dc line's own status is 1; the
  // limit of 150 is the line's.
  EXPECT_EQ(std::tuple(link.from, link.to, link.pf, link.pmax, link.in_service), std::tuple(10u, 20u, 90.0, 150.0, false));
  EXPECT_EQ(read.messages("READ.PSLF.RECORD_DROPPED"),
            (std::vector<std::string>{
                "dc converter at line 5 not mapped: the converter at line 7 replaces it on DC bus 1",
                "dc line at line 11 not mapped: PSLF .epc read error: dc line references DC bus 2 with no converter"}));
}

TEST(Reader, UnreferencedConverterIsReported) {
  const Read read = read_epc("bus data [1]\n10 : 1\ndc converter data [1]\n10 \"\" 0 4 : 1\nend\n");
  ASSERT_TRUE(read.network) << read.error_text();
  EXPECT_EQ(read.messages("READ.PSLF.RECORD_DROPPED"),
            (std::vector<std::string>{"dc converter at line 4 not mapped: no dc line references DC bus 4"}));
}

// The identifier each generator retains as a component property, or "" when it retains none.
std::vector<std::string> retained_generator_ids(const BalancedNetworkTables& tables) {
  std::vector<std::string> out;
  for (const Generator& generator : tables.generators) {
    std::string id;
    // Both the connectivity detail and the uid are optional. Without either there is no record to
    // look up, and the entry stays empty.
    if (tables.detailed_connectivity && generator.uid) {
      for (const ComponentMetadata& record : tables.detailed_connectivity->get().component_metadata) {
        // Records are matched by component type as well as uid, so that a record of another type
        // with the same local id is not taken for the generator's.
        if (record.component.component_type() != "generator" || record.component.local_id() != *generator.uid) continue;
        if (auto found = record.properties.find("pslf_id"); found != record.properties.end()) id = found->second;
      }
    }
    // One entry is added per generator, empty or not, so positions in the result match the
    // generator table.
    out.push_back(id);
  }
  return out;
}

TEST(Reader, GeneratorIdentifiersTheWriterWouldNotGiveBackAreRetained) {
  const Read read = read_epc(pslf_fixture("generator_ids.epc"));
  ASSERT_TRUE(read.network) << read.error_text();
  // Per bus the writer numbers 1, 2, 3 ... what it was not asked for: "1" after "A" at bus 1 and
  // "1" after "2" at bus 2 come back by themselves; the repeated "1" at bus 3 does not.
  EXPECT_EQ(retained_generator_ids(read.tables()), (std::vector<std::string>{"A", "", "3", "2", "", "", "1"}));
  // Once one identifier has to be retained, all generators of the network have a uid, including
  // those whose own entry is empty.
  for (const Generator& generator : read.tables().generators) EXPECT_TRUE(generator.uid);
  // The identifier (lhs 3) is no field left in the source text only.
  EXPECT_EQ(read.messages("READ.PSLF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{
                "generator data: field(s) rhs 1, rhs 4 to 7 of 7 record(s) retained in source text only"}));

  // Identifiers the writer gives back by themselves leave the network without uids or detail.
  const Read plain = read_epc("bus data [1]\n1 : 0\ngenerator data [2]\n1 \"\" 0 \"1\" : 1\n1 \"\" 0 \"2\" : 1\nend\n");
  // "1" and "2" are what the writer's numbering gives two units at one bus, so nothing needs to be
  // retained.
  ASSERT_TRUE(plain.network) << plain.error_text();
  EXPECT_FALSE(plain.tables().detailed_connectivity);
  EXPECT_FALSE(plain.tables().generators[0].uid);
  EXPECT_FALSE(plain.tables().buses[0].uid);
}

TEST(Reader, FieldErrorPointsTheSpanAtItsRecord) {
  const std::string text = "bus data [2]\n1 : 1\n2 : x\nend\n";
  const Read read = read_epc(text);
  ASSERT_TRUE(read.error);
  // read_epc sets the cursor before the read starts; the span must still be there after the
  // failure, so that the caller can point at the record.
  ASSERT_TRUE(read.context.source_cursor->current_span);
  // The span starts at the record, not at the bad value x in it: offset 19, after 13 characters of
  // header line and 6 of the first record, line feeds included.
  EXPECT_EQ(read.context.source_cursor->current_span->first, text.find("2 : x"));
}

}  // namespace
}  // namespace kelvane::tx::pslf_reader_tests
