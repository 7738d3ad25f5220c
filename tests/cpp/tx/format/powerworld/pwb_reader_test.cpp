// The .pwb reader on synthetic images: one per generator layout family, the chain choice, the
// header, layout and budget refusals, and the record decoders' validated cases.
#include "tx/format/powerworld/pwb_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "tx/format/powerworld/pwb_records.h"
#include "tx/format/powerworld/pwb_test_support.h"
#include "tx/network/reference_mark.h"

namespace kelvane::tx::pwb_reader_tests {
namespace {

using namespace pwb_image;

// Builds synthetic .pwb images with the pwb_image helpers, runs them through the reader and checks
// the network, the findings or the exact refusal text. powerworld_build lays out a whole case from
// a CaseShape, and PwbReaderRead reads the bytes in its constructor and keeps the result beside
// its findings. The later tests go below the reader, to the work and memory budget and to the
// decoders of single records, where byte offsets and rejection reasons are checked. Each test
// makes its own image and budget, so no state passes between them.
enum class Layout { tailed, untailed, presence, separator };

// era goes into the header and layout chooses the generator encoding; the two must be a pair the
// reader accepts. A non-zero bus_shunt_b makes the reader produce one more shunt, apart from those
// of the shunt table.
struct CaseShape {
  std::uint64_t era;
  Layout layout;
  bool shunt_table = false;
  float bus_shunt_b = 0.0f;
};

// Tables follow one another as the reader expects: buses, loads, generators, shunts if asked for,
// branches. Each begins with its record count, which must match the number of records appended
// after it.
Image powerworld_build(const CaseShape& shape) {
  Image image = header(shape.era);
  image.u32(3);
  bus(image, {1, "Gen 1", 138.0f, 1.02, 0.0});
  bus(image, {2, "Two", 138.0f, 0.99, -0.1});
  // Bus fields are given by position, so the flag word has to be spelled out to reach the shunt
  // value behind it.
  bus(image, {3, "Three", 69.0f, 0.98, -0.2, 0x3, shape.bus_shunt_b});
  image.u32(2);
  load(image, 2, "1", 0.5f, 0.25f);
  load(image, 3, "7", 0.3f, 0.1f);
  image.u32(2);
  // The second machine is out of service in every layout but untailed, whose helper takes no
  // status here. The bus kinds, service flags and findings expected in ReadsTheTableChain all
  // follow from this.
  for (std::uint32_t at : {1u, 2u}) {
    switch (shape.layout) {
      case Layout::tailed: variable_id_generator(image, at, 0.8f, true, at == 1); break;
      case Layout::untailed: variable_id_generator(image, at, 0.8f, false); break;
      case Layout::presence: presence_generator(image, at, 0.8f, at == 1); break;
      case Layout::separator: separator_generator(image, at, 0.8f, at == 1); break;
    }
  }
  if (shape.shunt_table) {
    image.u32(1);
    shunt(image, 3, "1", 0.4f);
  }
  image.u32(3);
  branch(image, 1, 2, "1", 0.1f);
  // The negative from number must be read as bus 2, and the ratio 1.05 makes this the one
  // transformer of the case.
  branch(image, -2, 3, "1", 0.2f, 1.05f);
  branch(image, 1, 2, "B", 0.3f);
  // 40 zero bytes and 20 characters make the 60 bytes that the last finding must report as left
  // after the branch table.
  image.zeros(40).text("opaque trailing data");
  return image;
}

struct PwbReaderRead {
  FindingCollector findings;
  // A stand-by error gives the member a value until the constructor body assigns the real result.
  CaseResult<BalancedNetwork> network = CaseError{CaseError::FormatRead{"", ""}};
  explicit PwbReaderRead(const std::string& bytes) { network = read_powerworld_pwb(bytes, std::nullopt, findings); }
  std::string error() const { return network.ok() ? "" : display_case_error(network.error()); }
  // Valid only after a successful read, so tests assert network.ok() first.
  const BalancedNetworkTables& net() const { return network.value().tables(); }
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& finding : findings.findings) out.emplace_back(finding.code());
    return out;
  }
};

class PwbEraFamily : public ::testing::TestWithParam<CaseShape> {};

// Runs once for each CaseShape. The network is the same for all of them apart from the shunts and
// what follows from the untailed layout having no status.
TEST_P(PwbEraFamily, ReadsTheTableChain) {
  const CaseShape shape = GetParam();
  PwbReaderRead read(powerworld_build(shape).bytes);
  ASSERT_TRUE(read.network.ok()) << read.error();
  const BalancedNetworkTables& net = read.net();
  EXPECT_EQ(net.name, "case");
  EXPECT_EQ(net.source_format, SourceFormat::powerworld_pwb);
  ASSERT_EQ(net.buses.size(), 3u);
  EXPECT_EQ(net.buses[0].name, "Gen 1");
  // No slack flag is located: the island takes the bus of its largest generator, the reader's choice.
  EXPECT_EQ(net.buses[0].kind, BusKind::ref);
  EXPECT_TRUE(is_defaulted_reference(net.buses[0]));
  // Bus 2 is PV only when its machine is in service, which is the untailed case; elsewhere the
  // machine is off and the bus is PQ.
  EXPECT_EQ(net.buses[1].kind, shape.layout == Layout::untailed ? BusKind::pv : BusKind::pq);
  // The image holds the angle in radians and the network in degrees, hence the factor 180/π.
  EXPECT_DOUBLE_EQ(net.buses[1].va, -0.1 * 57.29577951308232);
  EXPECT_EQ(net.buses[2].base_kv, 69.0);
  ASSERT_EQ(net.loads.size(), 2u);
  EXPECT_EQ(net.loads[0].p, 100.0 * static_cast<double>(0.5f));
  EXPECT_TRUE(net.loads[0].extras.empty());  // LoadID 1 is its position
  EXPECT_EQ(net.loads[1].extras.find("LoadID")->as_string(), "7");
  ASSERT_EQ(net.generators.size(), 2u);
  // Powers are stored per unit on 100 MVA as 32-bit floats. The expected value must start from
  // 0.8f widened to double, since 100.0 * 0.8 is a different double.
  EXPECT_EQ(net.generators[0].pg, 100.0 * static_cast<double>(0.8f));
  EXPECT_EQ(net.generators[0].vg, static_cast<double>(1.02f));
  EXPECT_EQ(net.generators[1].in_service, shape.layout == Layout::untailed);
  ASSERT_EQ(net.branches.size(), 3u);
  EXPECT_EQ(net.branches[1].from, 2u);  // stored as -2
  EXPECT_EQ(net.branches[1].tap, static_cast<double>(1.05f));
  // A branch stored without a ratio reads as tap 0, which marks a line, and not as 1.
  EXPECT_EQ(net.branches[0].tap, 0.0);
  EXPECT_EQ(net.branches[0].rate_c, 100.0 * static_cast<double>(1.2f));
  EXPECT_TRUE(net.branches[0].extras.empty());
  EXPECT_EQ(net.branches[2].extras.find("LineCircuit")->as_string(), "B");
  // Each source adds at most one shunt: the table's single record and the value on bus 3.
  const std::size_t shunts = (shape.shunt_table ? 1 : 0) + (shape.bus_shunt_b != 0.0f ? 1 : 0);
  EXPECT_EQ(net.shunts.size(), shunts);
  std::vector<std::string> expected;
  // Findings are compared in order, and the status finding comes first. It exists for the untailed
  // layout alone and shifts the ones after it by one place.
  if (shape.layout == Layout::untailed) expected.push_back("READ.POWERWORLD.VALUE_DEFAULTED");
  // The transformer's phase shift, not located, and the island's reference.
  expected.insert(expected.end(), 2, "READ.POWERWORLD.VALUE_DEFAULTED");
  expected.push_back("READ.POWERWORLD.RETAINED_SOURCE_ONLY");
  // This has to be an ASSERT, because the checks below index into the findings by position.
  ASSERT_EQ(read.codes(), expected);
  const std::size_t untailed = shape.layout == Layout::untailed ? 1 : 0;
  if (untailed == 1) {
    EXPECT_NE(read.findings.findings[0].message.find("2 generator(s) read as in service, their status not read"),
              std::string::npos);
  }
  // Comparing find with 0 requires the message to begin with this text, while the checks against
  // npos accept it anywhere.
  EXPECT_EQ(read.findings.findings[untailed].message.find("1 branch record(s) read with phase shift 0"), 0u)
      << read.findings.findings[untailed].message;
  EXPECT_NE(read.findings.findings[untailed].message.find("(2 to 3)"), std::string::npos);
  EXPECT_EQ(read.findings.findings[untailed + 1].message.find("no slack bus flag is located in this .pwb bus record "
                                                              "layout: the island of bus 1 (3 bus(es)) has no "
                                                              "reference bus; bus 1"),
            0u)
      << read.findings.findings[untailed + 1].message;
  EXPECT_NE(read.findings.findings.back().message.find("the 60 byte(s) after the branch table"), std::string::npos)
      << read.findings.findings.back().message;
}

// The last three shapes cover the sources of shunts: the table alone, the table together with a
// bus value, and a bus value alone.
INSTANTIATE_TEST_SUITE_P(Table, PwbEraFamily,
                         ::testing::Values(CaseShape{368, Layout::tailed}, CaseShape{338, Layout::untailed},
                                           CaseShape{425, Layout::tailed}, CaseShape{483, Layout::presence},
                                           CaseShape{508, Layout::tailed}, CaseShape{551, Layout::presence},
                                           CaseShape{554, Layout::separator},
                                           CaseShape{368, Layout::tailed, true},
                                           CaseShape{483, Layout::presence, true, 0.25f},
                                           CaseShape{368, Layout::tailed, false, 0.25f}));

// The image has a shunt table between generators and branches. The table's shunt at index 0 shows
// that the reader took the chain including that table and did not go straight from generators to
// branches; the bus value follows it under the ID "BusShunt".
TEST(PwbReader, ChainWithShuntTableBeatsTheDirectChain) {
  PwbReaderRead read(powerworld_build({368, Layout::tailed, true, 0.25f}).bytes);
  ASSERT_TRUE(read.network.ok()) << read.error();
  const auto& shunts = read.net().shunts;
  ASSERT_EQ(shunts.size(), 2u);
  EXPECT_EQ(shunts[0].b, 100.0 * static_cast<double>(0.4f));  // the table's shunt
  EXPECT_TRUE(shunts[0].extras.empty());
  EXPECT_EQ(shunts[1].extras.find("ShuntID")->as_string(), "BusShunt");
  // 0.25 is exact in binary, so the plain literal 25.0 can be compared without a cast.
  EXPECT_EQ(shunts[1].b, 25.0);
}

// The given name replaces the "case" that a read without a name gets.
TEST(PwbReader, NamesTheNetworkAfterTheCase) {
  FindingCollector findings;
  auto read = read_powerworld_pwb(powerworld_build({368, Layout::tailed}).bytes, "grid", findings);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value()->name, "grid");
}

// message leaves out the common prefix, which the Refusals test puts in front.
struct PwbReaderRefusal {
  std::string bytes;
  std::string message;
};

std::vector<PwbReaderRefusal> refusals() {
  const std::string magic = "not a recognized PowerWorld binary case (header magic mismatch); only the validated .pwb "
                            "layouts are read";
  // Takes the two format words as they should appear in the message, so the list of decoded eras
  // is written once.
  const auto vintage = [](std::string words) {
    return "unsupported PowerWorld .pwb vintage: header format words (" + words +
           "); the decoded eras are 338/368/425/483/508/537/550/551/554 with 20; only the validated "
           "338/368/425/483/508/537/550/551/554 layouts are decoded (see src/tx/format/powerworld/FORMAT.md)";
  };
  // The first 63 bytes of a readable file: too short an input is answered with the same message as
  // a wrong magic.
  std::string short_file = powerworld_build({368, Layout::tailed}).bytes.substr(0, 63);
  Image no_buses = header(368);
  no_buses.zeros(4096);
  // A single bus record is refused like none at all, although the record itself is well formed.
  Image one_bus = header(368);
  one_bus.u32(1);
  bus(one_bus, {5, "Lone"});
  one_bus.zeros(200);
  // Two buses are enough for the bus table to be recognized, so the refusal comes one stage later,
  // when no load table or other chain follows.
  Image buses_only = header(368);
  buses_only.u32(2);
  bus(buses_only, {5, "A"});
  bus(buses_only, {6, "B"});
  buses_only.zeros(200);
  Image wrong_magic = powerworld_build({368, Layout::tailed});
  wrong_magic.set_u32(0, 15001);
  // Replacing byte 16 turns the second format word from 20 into 21. The headers with 500 and 552
  // get 64 zero bytes, so they are longer than the 63 bytes refused above and are judged by their
  // words.
  return {
      {short_file, magic},
      {wrong_magic.bytes, magic},
      {powerworld_build({368, Layout::tailed}).bytes.replace(16, 1, 1, '\x15'), vintage("368, 21")},
      {header(500).bytes + std::string(64, '\0'), vintage("500, 20")},
      {header(552).bytes + std::string(64, '\0'), vintage("552, 20")},
      {no_buses.bytes, "no recognized bus record layout in the leading 64 KiB"},
      {one_bus.bytes, "no recognized bus record layout in the leading 64 KiB"},
      {buses_only.bytes,
       "no table chain matches the validated .pwb layouts (buses, loads, generators, shunts, branches in sequence)"},
  };
}

TEST(PwbReader, Refusals) {
  for (const PwbReaderRefusal& refusal : refusals()) {
    PwbReaderRead read(refusal.bytes);
    ASSERT_FALSE(read.network.ok());
    EXPECT_EQ(read.error(), "PowerWorld .pwb read error: " + refusal.message);
    // A refusal leaves no findings behind, even when the bus table had already been recognized.
    EXPECT_TRUE(read.findings.findings.empty());
  }
}

TEST(PwbReader, AnExhaustedWorkBudgetIsRefusedAsSuch) {
  // Buses whose flag word widens the next table's window to 4 MiB, followed by 4 MiB of small
  // counts: every position and gap of the load search is a candidate.
  Image image = header(368);
  image.u32(2);
  bus(image, {5, "A", 138.0f, 1.0, 0.0, 0x13});
  bus(image, {6, "B", 138.0f, 1.0, 0.0, 0x13});
  // (4 << 20) / 4 is 1,048,576 words of four bytes, which fills the 4 MiB window.
  for (int i = 0; i < (4 << 20) / 4; ++i) image.u32(1);
  PwbReaderRead read(image.bytes);
  ASSERT_FALSE(read.network.ok());
  // The text differs from the one for an unmatched chain, so a search that was stopped is not
  // mistaken for one that finished and found nothing.
  EXPECT_EQ(read.error(),
            "PowerWorld .pwb read error: table search exceeded its work budget; the bytes are not a decodable .pwb "
            "layout");
}

TEST(PwbReader, MutatedLayoutsAreAnsweredInBoundedTime) {
  // Bytes of a readable layout overwritten at a few places: each damaged file is read or refused
  // within a small multiple of what reading the layout costs, whatever the damage.
  const std::string layout = powerworld_build({368, Layout::tailed}).bytes;
  // The fixed start value gives the same mutants on every run, so a failing mutant number can be
  // repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  double slowest = 0;
  for (int mutant = 0; mutant < 400; ++mutant) {
    std::string bytes = layout;
    const std::uint64_t changes = 1 + next() % 8;
    for (std::uint64_t c = 0; c < changes; ++c) {
      const std::size_t at = 16 + next() % (bytes.size() - 16);  // the header stays readable
      // About one change in four writes 0x13, the flag word that widens the search window in the
      // work budget test, so that costly searches turn up far more often than by chance.
      bytes[at] = static_cast<char>(next() % 4 == 0 ? 0x13 : next());
    }
    // std::clock counts processor time used by this process, so waiting for other programs adds
    // little to the measure.
    const std::clock_t start = std::clock();
    PwbReaderRead read(bytes);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    slowest = std::max(slowest, seconds);
    // A refusal is as good as a read here; the error text is streamed only to identify the slow
    // mutant.
    EXPECT_LT(seconds, 0.5) << "mutant " << mutant << ": " << read.error();
  }
  RecordProperty("slowest_mutant_seconds", std::to_string(slowest));
}

// Three ranges: 0 and 3,353 bytes get the floor, 100,000 bytes get a limit proportional to the
// size, and 2^40 bytes are held at the upper limit.
TEST(PwbReader, TheStepBudgetGrowsWithTheInputFromAFloor) {
  EXPECT_EQ(PwbBudget::for_input(0).step_limit, k_pwb_step_floor);
  EXPECT_EQ(PwbBudget::for_input(3'353).step_limit, k_pwb_step_floor);
  EXPECT_EQ(PwbBudget::for_input(100'000).step_limit, 100'000 * k_pwb_steps_per_byte);
  EXPECT_EQ(PwbBudget::for_input(std::uint64_t{1} << 40).step_limit, k_pwb_step_limit);
}

TEST(PwbReader, TheMemoryBudgetIsASmallMultipleOfTheInput) {
  EXPECT_EQ(PwbBudget::for_input(3'353).held_byte_limit, k_pwb_held_bytes_floor);
  EXPECT_EQ(PwbBudget::for_input(10'000'000).held_byte_limit, 10'000'000 * k_pwb_held_bytes_per_byte);
  EXPECT_EQ(PwbBudget::for_input(std::uint64_t{1} << 40).held_byte_limit, k_pwb_held_bytes_cap);
  EXPECT_EQ(PwbBudget::for_input(10'000'000).decoded_byte_limit, 10'000'000 * k_pwb_decoded_bytes_per_byte);
  // Memory over its budget stops every search, as spent steps do, and for good.
  PwbBudget budget = PwbBudget::for_input(0);
  EXPECT_TRUE(budget.step());
  EXPECT_TRUE(budget.charge(1, k_pwb_held_bytes_floor - 1));
  EXPECT_FALSE(budget.charge(1, 2));
  // The same call returned true before the overrun. Steps are far from spent, so it is the memory
  // overrun that stops it.
  EXPECT_FALSE(budget.step());
  EXPECT_TRUE(budget.exceeded());
}

TEST(PwbRecords, LoadExampleAndFallback) {
  const PwbKnownBuses known(std::vector<std::uint64_t>{10});
  // The length must be given: the bytes include zeros, and without it the string would end at the
  // first one. The decoder must use exactly these 15 bytes.
  const std::string example("\x0A\x00\x00\x00\x01\x31\x01\x00\x00\x00\x3F\x00\x00\x80\x3E", 15);
  const PwbBytes bytes(example);
  auto load = decode_load_record(bytes, 0, known);
  ASSERT_TRUE(load.value.has_value()) << load.reason;
  EXPECT_EQ(load.value->p, 50.0);
  EXPECT_EQ(load.value->q, 25.0);
  EXPECT_EQ(load.end, 15u);
  // Status 0 with zero power: the marker pair (1, 0) at 25 and 29 takes the pair at 33 and 37.
  Image marked;
  // The fields before the ten zeros take 15 bytes, which puts the 1.0f at 25 and the last float at
  // 37 to 41, the end expected below.
  marked.u32(10).u8(1).text("1").u8(0).f32(0).f32(0).zeros(10).f32(1.0f).f32(0.0f).f32(0.2f).f32(0.1f);
  auto out = decode_load_record(PwbBytes(marked.bytes), 0, known);
  ASSERT_TRUE(out.value.has_value()) << out.reason;
  EXPECT_FALSE(out.value->in_service);
  EXPECT_EQ(out.end, 41u);
  EXPECT_EQ(out.value->p, 100.0 * static_cast<double>(0.2f));
  // One byte short cuts the last float of the second pair. The record is then refused, not read
  // with the zero power stated first.
  EXPECT_EQ(decode_load_record(PwbBytes(marked.bytes.substr(0, 40)), 0, known).reason, "truncated record");
}

TEST(PwbRecords, RejectionReasons) {
  const PwbKnownBuses known(std::vector<std::uint64_t>{1, 2});
  struct Case {
    std::string bytes;
    std::string reason;
  };
  Image bus_zero;
  bus(bus_zero, {0, "A"});
  Image long_name;
  // A name length of 65 with 100 bytes behind it: there is enough data, so the length itself must
  // be the reason for the refusal.
  long_name.u32(1).u32(65).zeros(100);
  Image bad_flags;
  bus(bad_flags, {1, "A", 138.0f, 1.0, 0.0, 0x8});
  Image high_kv;
  bus(high_kv, {1, "A", 10000.5f});
  Image angle;
  bus(angle, {1, "A", 138.0f, 1.0, -100.1});
  for (const Case& c : {Case{bus_zero.bytes, "implausible bus number"},
                        Case{long_name.bytes, "string length exceeds the field maximum"},
                        Case{bad_flags.bytes, "bus record flags not in the validated set"},
                        Case{high_kv.bytes, "implausible nominal kV"},
                        Case{angle.bytes, "implausible voltage solution"}}) {
    EXPECT_EQ(decode_pwb_bus_record(PwbBytes(c.bytes), 0, 368).reason, c.reason);
  }
  Image same_ends;
  // Bus 1 is known, so both ends would pass a lookup; a branch from a bus to itself is refused
  // with the same reason text as an unknown bus.
  branch(same_ends, 1, 1, "1", 0.1f);
  EXPECT_EQ(decode_pwb_branch_record(PwbBytes(same_ends.bytes), 0, known, {}).reason,
            "branch references unknown buses");
  Image bad_tap;
  branch(bad_tap, 1, 2, "1", 0.1f, 6.0f);
  EXPECT_EQ(decode_pwb_branch_record(PwbBytes(bad_tap.bytes), 0, known, {}).reason, "implausible transformer tap");
  Image presence;
  // 0x22 has exactly bits 1 and 5 set, the pair named in the reason. The 60 zero bytes keep the
  // record from ending early.
  presence.u32(1).u32(2).u8(1).text("1").u8(0).u8(1).u8(0).u8(0x22).zeros(60);
  EXPECT_EQ(decode_presence_generator(PwbBytes(presence.bytes), 0, known).reason,
            "generator presence bits 1 and 5 together are unobserved");
  Image status;
  status.u32(1).u8(1).text("1").zeros(3);
  value_block(status, 1.0f, 2.0f);
  status.u8(0).u8(10).f32(0.0f);
  EXPECT_EQ(decode_variable_id_generator(PwbBytes(status.bytes), 0, known, true).reason,
            "generator status byte not in the validated set");
}

// The record stores one bus number, 100, and a name. The other end is found because "gen 7 step
// up" begins with the name of bus 7, matched without case.
TEST(PwbRecords, StepUpTransformerJoinsItsGeneratorBus) {
  const PwbKnownBuses known(std::vector<std::uint64_t>{7, 100});
  PwbBusNames names{{"GEN 7", 7}};
  Image image;
  image.f32(100.0f).zeros(4).u32(100).zeros(13).f32(0.08f).zeros(176).f32(50.0f).zeros(155);
  image.u32(13).text("gen 7 step up");
  // Decoding starts at byte 8, so the leading float and four zeros lie before the record. The
  // fixed part is 360 bytes including the name length, and the name adds 13.
  auto record = decode_pwb_branch_record(PwbBytes(image.bytes), 8, known, names);
  ASSERT_TRUE(record.value.has_value()) << record.reason;
  EXPECT_EQ(record.value->branch.from, 100u);
  EXPECT_EQ(record.value->branch.to, 7u);
  // The stored reactance is rescaled by 50/100, so 0.08 becomes 0.04.
  EXPECT_DOUBLE_EQ(record.value->branch.x, static_cast<double>(0.08f) * 50.0 / 100.0);
  EXPECT_EQ(record.value->branch.tap, 1.0);
  EXPECT_EQ(record.end, 8u + 360 + 13);
  EXPECT_TRUE(record.value->shift_unread);  // a transformer whose layout locates no shift
}

// No validated branch layout locates a phase shift: a transformer's is unread, and so is that of a
// legacy-tail record, whose tail tells no ratio-1 transformer from a line. A rating-block line has none.
TEST(PwbRecords, TheRecordsWhosePhaseShiftIsNotRead) {
  const PwbKnownBuses known(std::vector<std::uint64_t>{1, 2});
  // Builds a legacy-tail record, which has no circuit text and holds the ratio as its last float.
  const auto legacy = [](float tap) {
    Image image;
    image.u32(1).u32(2).u16(0x4D).f32(0.01f).f32(0.1f).f32(0.02f).f32(0.0f).f32(1.0f).f32(1.1f).f32(1.2f);
    image.u32(5).zeros(16).zeros(2).f32(tap);
    return image;
  };
  Image line;
  branch(line, 1, 2, "1", 0.1f);
  Image transformer;
  branch(transformer, 1, 2, "1", 0.1f, 1.05f);
  struct Case {
    std::string bytes;
    double tap;
    bool unread;
  };
  // A legacy ratio of 1 reads as tap 0, just as a line does, but its shift still counts as unread;
  // the rating-block line with tap 0 is the one case where it does not.
  for (const Case& c : {Case{line.bytes, 0.0, false}, Case{transformer.bytes, static_cast<double>(1.05f), true},
                        Case{legacy(1.0f).bytes, 0.0, true},
                        Case{legacy(0.95f).bytes, static_cast<double>(0.95f), true}}) {
    auto record = decode_pwb_branch_record(PwbBytes(c.bytes), 0, known, {});
    ASSERT_TRUE(record.value.has_value()) << record.reason;
    EXPECT_EQ(record.value->branch.tap, c.tap);
    // The shift is 0 whether or not it was located, so shift_unread alone tells the two apart.
    EXPECT_EQ(record.value->branch.shift, 0.0);
    EXPECT_EQ(record.value->shift_unread, c.unread) << c.tap;
  }
}

}  // namespace
}  // namespace kelvane::tx::pwb_reader_tests
