// PSS/E cases through the read router and the emit dispatcher: revision-aware copies and the
// downgrade warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "facade/collect/read_routing.h"
#include "facade/lib/payload.h"
#include "facade/write/emit.h"
#include "core/validation/text.h"
#include "tx/indexed/bus_merge.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;

// Reads in binary mode so that no line ending is translated, since the text is compared byte for
// byte with a copied artifact. A path that cannot be opened gives an empty string.
std::string psse_round_trip_file_text(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return std::string{std::istreambuf_iterator<char>{in}, {}};
}

std::string psse_case(std::string_view name) {
  return (kelvane::testing::public_data_dir() / "psse" / std::string{name}).string();
}

std::vector<std::string> codes(const core::EmittedOutput& outcome) {
  std::vector<std::string> out;
  for (const core::Diagnostic& diagnostic : outcome.diagnostics) out.emplace_back(diagnostic.code());
  return out;
}

bool has_code(const core::EmittedOutput& outcome, std::string_view code) {
  for (const core::Diagnostic& diagnostic : outcome.diagnostics) {
    if (diagnostic.code() == code) return true;
  }
  return false;
}

// Builds the complete message, so a changed wording fails the tests too. With (35, 33) it says the
// source is revision 35, the target revision 33, and advises psse35: the source number is used
// twice.
std::string downgrade_note(int source, int target) {
  return core::str_cat("PSS/E source is revision ", source, " but the emission target is revision ", target,
                       "; the older layout drops fields the source carried (emit as psse", source, " to keep them)");
}

// Keeps the messages of this one code, so other diagnostics of a canonical write do not disturb
// the comparison, while a repeated note shows up as a second entry.
std::vector<std::string> downgrade_notes(const core::EmittedOutput& outcome) {
  std::vector<std::string> out;
  for (const core::Diagnostic& diagnostic : outcome.diagnostics) {
    if (diagnostic.code() == "EMIT.PSSE.DOWNGRADED") out.push_back(diagnostic.message);
  }
  return out;
}

// A revision 35 source, whatever name it was read under, is copied into revision 35 (with what no
// typed record holds: system-wide records, the second title line, unmodelled sections) and written
// anew, with the downgrade note, into 33 and 34.
void expect_revision_35_copies(const std::string& path) {
  // The revision has to come from the text itself: "psse" as a read name must not turn the source
  // into revision 33, although "psse" as an emission target means 33 below.
  for (std::optional<std::string_view> declared : {std::optional<std::string_view>{}, std::optional<std::string_view>{"psse35"},
                                                    std::optional<std::string_view>{"psse"}}) {
    SCOPED_TRACE(std::string{declared.value_or("(none)")});
    auto module = parse_path(path, declared);
    ASSERT_OK(module);
    // Both target names must lead to the same unchanged copy.
    for (std::string_view target : {"psse35", "raw35"}) {
      auto copied = emit_memory(*module, target);
      ASSERT_OK(copied);
      EXPECT_EQ(copied->fidelity, core::OutputFidelity::ExactSameFormat);
      // Comparing with the bytes on disk shows that nothing was parsed and formatted again, which
      // would lose what the typed network does not hold.
      EXPECT_EQ(copied->artifacts[0].data, psse_round_trip_file_text(path));
      EXPECT_TRUE(copied->diagnostics.empty());
    }
    // Each pair holds the target name and the revision number its note must state; the bare name
    // "psse" stands for 33.
    for (const auto& [target, revision] : {std::pair{"psse", 33}, std::pair{"psse34", 34}}) {
      auto downgraded = emit_memory(*module, target);
      ASSERT_OK(downgraded);
      EXPECT_EQ(downgraded->fidelity, core::OutputFidelity::Canonical);
      // Comparing the whole list checks the wording and also that the note appears exactly once.
      EXPECT_EQ(downgrade_notes(*downgraded), std::vector<std::string>{downgrade_note(35, revision)});
      // The text written for the older revision, which has no switching devices, reads back with
      // the same buses but those that closed switches join, which are one.
      auto reread = parse_memory(downgraded->artifacts[0].data, "again.raw", std::nullopt);
      ASSERT_OK(reread);
      const tx::BalancedNetwork& source = *module->value().get_if<tx::BalancedNetwork>();
      // Each merge takes one bus away: with 10 source buses and 2 merges, 8 must be read back. A
      // source without closed switches has no merges and keeps its full count.
      EXPECT_EQ(reread->value().get_if<tx::BalancedNetwork>()->tables().buses.size(),
                source.tables().buses.size() - tx::bus_branch_view(source).merges.size());
    }
  }
}

TEST(PsseRoundTrip, SameRevisionIsCopiedOthersAreWritten) {
  expect_revision_35_copies((std::filesystem::path{KELVANE_TEST_DATA_DIR} / "psse" / "node_breaker_rev35.raw").string());
}

TEST(PsseRoundTrip, PublicRevision35CaseIsCopiedIntoItsOwnRevision) {
  expect_revision_35_copies(psse_case("IEEE_14_bus_rev35.raw"));
  expect_revision_35_copies(psse_case("IEEE_24_bus_rev35.raw"));
}

TEST(PsseRoundTrip, DerivedValuesAreWrittenAnew) {
  // Read without a declared name, so the router has to find the format from the path and the text.
  auto module = parse_path(psse_case("IEEE_14_bus_rev35.raw"), std::nullopt);
  ASSERT_OK(module);
  // The recorded format name is the family name and carries no revision, although the source is
  // revision 35.
  EXPECT_EQ(module->envelope().sources()[0].format->text(), "psse");
  EXPECT_EQ(module->value().get_if<tx::BalancedNetwork>()->tables().buses.size(), 14u);
  // A derived value is written anew even into its own revision, and without the downgrade note.
  tx::BalancedNetwork changed = *module->value().get_if<tx::BalancedNetwork>();
  // The edit is made on a copy of the network, so the parsed module keeps its own value. One
  // changed voltage is enough to make the source text stale: copying it would bring back the old
  // number.
  tx::buses_mut(changed)[0].vm = 1.01;
  auto derived = replace_module_payload(*module, ModuleValue{changed});
  ASSERT_OK(derived);
  // "psse" writes revision 33, older than the source's 35, and still no downgrade note is
  // expected, because the payload is no longer the one that was read.
  for (std::string_view target : {"psse35", "psse"}) {
    auto written = emit_memory(*derived, target);
    ASSERT_OK(written);
    EXPECT_EQ(written->fidelity, core::OutputFidelity::Canonical);
    EXPECT_TRUE(downgrade_notes(*written).empty());
  }
}

// Covers the upward direction: a revision 33 source is copied into 33 and written anew for 35.
TEST(PsseRoundTrip, RevisionThirtyThreeCaseAndMatpowerTarget) {
  const std::string path = psse_case("IEEE_118_bus.raw");
  auto module = parse_path(path, "raw");
  ASSERT_OK(module);
  // The case was read as "raw" and is emitted as "raw33": the copy depends on the revision, not on
  // equal names.
  auto copied = emit_memory(*module, "raw33");
  ASSERT_OK(copied);
  EXPECT_EQ(copied->fidelity, core::OutputFidelity::ExactSameFormat);
  auto newer = emit_memory(*module, "psse35");
  ASSERT_OK(newer);
  EXPECT_EQ(newer->fidelity, core::OutputFidelity::Canonical);
  // Going from 33 to 35 loses no field to an older layout. The check is for this one code, so
  // other diagnostics are allowed here.
  EXPECT_FALSE(has_code(*newer, "EMIT.PSSE.DOWNGRADED"));
  auto matpower = emit_memory(*module, "matpower");
  ASSERT_OK(matpower);
  EXPECT_EQ(matpower->fidelity, core::OutputFidelity::Canonical);
  (void)codes;
}

TEST(PsseRoundTrip, RevisionAndBaseRefusals) {
  tx::BalancedNetwork network = tx::new_balanced_network("n");
  tx::Bus bus;
  bus.id = 1;
  bus.kind = tx::BusKind::ref;
  tx::buses_mut(network).push_back(bus);
  // The network is otherwise plain, with one reference bus, so the zero base is what gets refused.
  network.body_mut().base_mva = 0;
  auto refused = emit_memory(GeneralModule{ModuleValue{network}}, "psse34");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_code(refused.error()), "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA");
  EXPECT_EQ(refused.error().diagnostics()[0].message, "base MVA must be a positive, finite number, got 0");

  // A bus numbered 0 would end the bus data of the written text: refused, and no file is made.
  tx::BalancedNetwork zero_bus = tx::new_balanced_network("n");
  // The same bus is reused with another number; this second network keeps the base it was created
  // with, so the base check cannot hide the bus check.
  bus.id = 0;
  tx::buses_mut(zero_bus).push_back(bus);
  // The folder must outlive the last check, which looks inside it for the file.
  const kelvane::testing::TempDir folder;
  const std::filesystem::path target = folder.path() / "case.raw";
  auto written = emit_path(GeneralModule{ModuleValue{zero_bus}}, "psse35", target.string());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(first_code(written.error()), "EMIT.FORMAT.REQUIRED_VALUE_MISSING");
  EXPECT_EQ(written.error().diagnostics()[0].message,
            "PSS/E .raw emission failed: bus 0 cannot be written: a .raw record numbered 0 ends the bus data section, "
            "so the bus and everything connected to it would be lost; renumber the bus");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace kelvane::facade
