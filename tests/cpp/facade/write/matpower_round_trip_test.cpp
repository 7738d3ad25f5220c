// A MATPOWER case read through the read router and written again through the emit dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "facade/collect/read_routing.h"
#include "facade/lib/payload.h"
#include "facade/write/emit.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;
using kelvane::testing::TempDir;

const std::string k_case_path = std::string{KELVANE_TEST_DATA_DIR} + "/matpower/case_sections.m";

std::string file_text(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return std::string{std::istreambuf_iterator<char>{in}, {}};
}

const tx::BalancedNetwork& network_of(const GeneralModule& module) { return *module.value().get_if<tx::BalancedNetwork>(); }

TEST(MatpowerRoundTrip, ReadThroughTheRouterAndCopiedThroughUnchanged) {
  const std::string original = file_text(k_case_path);
  auto module = parse_path(k_case_path, std::nullopt);
  ASSERT_OK(module);
  ASSERT_EQ(type_name(module->value()), "kelvane.BalancedNetwork");
  ASSERT_EQ(module->envelope().sources().size(), 1u);
  EXPECT_EQ(module->envelope().sources()[0].name, "case_sections.m");
  EXPECT_EQ(module->envelope().sources()[0].format->text(), "matpower");
  EXPECT_EQ(network_of(*module)->name, "case_sections");
  EXPECT_TRUE(network_of(*module)->buses[0].uid.has_value());

  for (std::string_view target : {"matpower", "m", "MATPOWER"}) {
    auto copied = emit_memory(*module, target);
    ASSERT_OK(copied);
    EXPECT_EQ(copied->fidelity, core::OutputFidelity::ExactSameFormat);
    EXPECT_EQ(copied->layout, core::OutputLayout::File);
    ASSERT_EQ(copied->artifacts.size(), 1u);
    EXPECT_EQ(copied->artifacts[0].data, original);
    EXPECT_TRUE(copied->diagnostics.empty());
  }
  // Another format gets the value, never the source bytes.
  auto other = emit_memory(*module, "psse");
  ASSERT_OK(other);
  EXPECT_EQ(other->fidelity, core::OutputFidelity::Canonical);
  EXPECT_NE(other->artifacts[0].data, original);
}

TEST(MatpowerRoundTrip, DerivedValuesAreWrittenFromTheValue) {
  auto module = parse_path(k_case_path, std::nullopt);
  ASSERT_OK(module);
  tx::BalancedNetwork changed = network_of(*module);
  tx::buses_mut(changed)[1].vm = 0.987;
  auto derived = replace_module_payload(*module, ModuleValue{changed});
  ASSERT_OK(derived);
  auto written = emit_memory(*derived, "matpower");
  ASSERT_OK(written);
  EXPECT_EQ(written->fidelity, core::OutputFidelity::Canonical);
  ASSERT_EQ(written->artifacts.size(), 1u);
  EXPECT_NE(written->artifacts[0].data, file_text(k_case_path));

  auto reread = parse_memory(written->artifacts[0].data, "again.m", std::nullopt);
  ASSERT_OK(reread);
  const tx::BalancedNetwork& again = network_of(*reread);
  EXPECT_EQ(again->buses.size(), changed->buses.size());
  EXPECT_EQ(again->branches.size(), changed->branches.size());
  EXPECT_EQ(again->generators.size(), changed->generators.size());
  EXPECT_EQ(again->buses[1].vm, 0.987);
  EXPECT_EQ(again->base_mva, changed->base_mva);
}

TEST(MatpowerRoundTrip, WrittenToAPath) {
  TempDir dir;
  auto module = parse_path(k_case_path, std::nullopt);
  ASSERT_OK(module);
  const std::string target = dir / "copy.m";
  auto written = emit_path(*module, "matpower", target);
  ASSERT_OK(written);
  ASSERT_EQ(written->written_paths.size(), 1u);
  EXPECT_EQ(file_text(target), file_text(k_case_path));
  auto again = emit_path(*module, "matpower", target);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(first_code(again.error()), "REQUEST.OUTPUT.COLLISION");
  EXPECT_EQ(file_text(target), file_text(k_case_path));
}

TEST(MatpowerRoundTrip, ByteOrderMarkIsCopiedAndSpansShifted) {
  const std::string text = "\xEF\xBB\xBF" + file_text(k_case_path);
  auto module = parse_memory(text, "bom.m", std::nullopt);
  ASSERT_OK(module);
  auto copied = emit_memory(*module, "matpower");
  ASSERT_OK(copied);
  EXPECT_EQ(copied->artifacts[0].data, text);

  const std::string broken = file_text(std::string{KELVANE_TEST_DATA_DIR} + "/matpower/error_bad_float.m");
  auto plain = parse_memory(broken, "bad.m", std::nullopt);
  auto marked = parse_memory("\xEF\xBB\xBF" + broken, "bad.m", std::nullopt);
  ASSERT_FALSE(plain.ok());
  ASSERT_FALSE(marked.ok());
  EXPECT_EQ(first_code(plain.error()), "PARSE.MATPOWER.MALFORMED");
  ASSERT_EQ(plain.error().diagnostics()[0].spans.size(), 1u);
  ASSERT_EQ(marked.error().diagnostics()[0].spans.size(), 1u);
  EXPECT_EQ(marked.error().diagnostics()[0].spans[0].byte_start(),
            plain.error().diagnostics()[0].spans[0].byte_start() + 3);
  EXPECT_EQ(plain.error().diagnostics()[0].spans[0].source().text(), "/input");
}

TEST(MatpowerRoundTrip, ContentCheckAndDeclaredNames) {
  auto empty = parse_memory("function mpc = e\nmpc.baseMVA = 100;\nmpc.bus = [];\nmpc.branch = [];\n", "e.m",
                            std::nullopt);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(first_message(empty.error()), "MATPOWER .m read error: case has no buses or DC equipment");

  auto declared = parse_memory(file_text(k_case_path), "<memory>", "m");
  ASSERT_OK(declared);
  EXPECT_EQ(declared->envelope().sources()[0].format->text(), "m");
  EXPECT_EQ(network_of(*declared)->name, "case_sections");  // no case name from an in-memory name
}

TEST(MatpowerRoundTrip, PublicCases) {
  const std::string path = (kelvane::testing::public_data_dir() / "matpower/pglib_opf_case30_ieee.m").string();
  auto module = parse_path(path, std::nullopt);
  ASSERT_OK(module);
  EXPECT_EQ(network_of(*module)->buses.size(), 30u);
  tx::BalancedNetwork network = network_of(*module);
  auto derived = replace_module_payload(*module, ModuleValue{network});  // same value: still as read
  ASSERT_OK(derived);
  auto copied = emit_memory(*derived, "matpower");
  ASSERT_OK(copied);
  EXPECT_EQ(copied->artifacts[0].data, file_text(path));

  const std::string cdf = (kelvane::testing::public_data_dir() / "ieee_cdf/ieee14cdf.txt").string();
  auto read = parse_path(cdf, std::nullopt);
  ASSERT_OK(read);
  EXPECT_EQ(network_of(*read)->buses.size(), 14u);
  EXPECT_EQ(read->envelope().sources()[0].format->text(), "ieee-cdf");
  auto as_matpower = emit_memory(*read, "matpower");
  ASSERT_OK(as_matpower);
  EXPECT_EQ(as_matpower->fidelity, core::OutputFidelity::Canonical);
}

}  // namespace
}  // namespace kelvane::facade
