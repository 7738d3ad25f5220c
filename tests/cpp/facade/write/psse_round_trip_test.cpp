// PSS/E cases through the read router and the emit dispatcher: revision-aware copies and the
// downgrade warning.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "facade/collect/read_routing.h"
#include "facade/lib/payload.h"
#include "facade/write/emit.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;

std::string file_text(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return std::string{std::istreambuf_iterator<char>{in}, {}};
}

std::string psse_case(std::string_view name) {
  return (kelvane::testing::shared_data_dir() / "psse" / std::string{name}).string();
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

TEST(PsseRoundTrip, SameRevisionIsCopiedOthersAreWritten) {
  KELVANE_SKIP_WITHOUT_SHARED_DATA();
  const std::string path = psse_case("IEEE_14_bus_rev35.raw");
  auto module = parse_path(path, std::nullopt);
  ASSERT_OK(module);
  EXPECT_EQ(module->envelope().sources()[0].format->text(), "psse");
  EXPECT_EQ(module->value().get_if<tx::BalancedNetwork>()->tables().buses.size(), 14u);

  // Read without a declared format, the source is recorded as "psse": it travels only to that
  // name, and is copied only when its text states the target revision (33), which it does not.
  auto rewritten = emit_memory(*module, "psse35");
  ASSERT_OK(rewritten);
  EXPECT_EQ(rewritten->fidelity, core::OutputFidelity::Canonical);
  auto declared = parse_path(path, "psse35");
  ASSERT_OK(declared);
  auto copied = emit_memory(*declared, "psse35");
  ASSERT_OK(copied);
  EXPECT_EQ(copied->fidelity, core::OutputFidelity::ExactSameFormat);
  EXPECT_EQ(copied->artifacts[0].data, file_text(path));

  auto downgraded = emit_memory(*module, "psse");
  ASSERT_OK(downgraded);
  EXPECT_EQ(downgraded->fidelity, core::OutputFidelity::Canonical);
  ASSERT_TRUE(has_code(*downgraded, "EMIT.PSSE.DOWNGRADED"));
  for (const core::Diagnostic& diagnostic : downgraded->diagnostics) {
    if (diagnostic.code() != "EMIT.PSSE.DOWNGRADED") continue;
    EXPECT_EQ(diagnostic.message,
              "PSS/E source is revision 35 but the emission target is revision 33; the older layout drops fields the "
              "source carried (emit as psse35 to keep them)");
  }
  // The text written for revision 33 reads back with the same buses.
  auto reread = parse_memory(downgraded->artifacts[0].data, "again.raw", std::nullopt);
  ASSERT_OK(reread);
  EXPECT_EQ(reread->value().get_if<tx::BalancedNetwork>()->tables().buses.size(), 14u);

  // A derived value is written anew even into its own revision, and without the downgrade note.
  tx::BalancedNetwork changed = *module->value().get_if<tx::BalancedNetwork>();
  tx::buses_mut(changed)[0].vm = 1.01;
  auto derived = replace_module_payload(*module, ModuleValue{changed});
  ASSERT_OK(derived);
  auto written = emit_memory(*derived, "psse35");
  ASSERT_OK(written);
  EXPECT_EQ(written->fidelity, core::OutputFidelity::Canonical);
  EXPECT_FALSE(has_code(*written, "EMIT.PSSE.DOWNGRADED"));
}

TEST(PsseRoundTrip, RevisionThirtyThreeCaseAndMatpowerTarget) {
  KELVANE_SKIP_WITHOUT_SHARED_DATA();
  const std::string path = psse_case("IEEE_118_bus.raw");
  auto module = parse_path(path, "raw");
  ASSERT_OK(module);
  auto copied = emit_memory(*module, "raw33");
  ASSERT_OK(copied);
  EXPECT_EQ(copied->fidelity, core::OutputFidelity::ExactSameFormat);
  auto newer = emit_memory(*module, "psse35");
  ASSERT_OK(newer);
  EXPECT_EQ(newer->fidelity, core::OutputFidelity::Canonical);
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
  network.body_mut().base_mva = 0;
  auto refused = emit_memory(GeneralModule{ModuleValue{network}}, "psse34");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_code(refused.error()), "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA");
  EXPECT_EQ(refused.error().diagnostics()[0].message, "base MVA must be a positive, finite number, got 0");
}

}  // namespace
}  // namespace kelvane::facade
