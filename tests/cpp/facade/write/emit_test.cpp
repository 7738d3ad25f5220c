#include "facade/write/emit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "facade/collect/read_routing.h"
#include "facade/lib/value_builders.h"
#include "facade/lib/payload.h"
#include "facade/write/same_format.h"
#include "facade/support/module_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;
using kelvane::testing::TempDir;

const std::string k_grid = std::string{KELVANE_TEST_DATA_DIR} + "/pypsa/grid";

GeneralModule read_grid(std::optional<std::string_view> format = std::nullopt) {
  return std::move(parse_path(k_grid, format)).value();
}

GeneralModule network_module() {
  tx::BalancedNetwork network = tx::new_balanced_network("net");
  tx::Bus bus;
  bus.id = 1;
  bus.kind = tx::BusKind::ref;
  tx::buses_mut(network).push_back(bus);
  return GeneralModule{ModuleValue{std::move(network)}};
}

GeneralModule multiconductor_module() {
  dist::MulticonductorNetworkTables tables;
  tables.buses.push_back(dist::DistBus{});
  tables.buses.back().id = "b1";
  return GeneralModule{ModuleValue{dist::MulticonductorNetwork(std::move(tables))}};
}

GeneralModule series_module() {
  auto axis = std::make_shared<const std::vector<TimePoint>>(
      std::vector<TimePoint>{std::move(tx::new_time_point("t0")).value()});
  auto networks = std::make_shared<std::vector<tx::BalancedNetwork>>(1, tx::new_balanced_network("a"));
  return GeneralModule{ModuleValue{new_balanced_network_series(axis, networks)}};
}

// An AC SCUC instance over `network_module`'s network with a one-interval horizon.
GeneralModule scuc_module() {
  prob::ScucInputs inputs;
  inputs.interval_durations = {1.0};
  tx::BalancedNetwork network = *network_module().value().get_if<tx::BalancedNetwork>();
  return GeneralModule{ModuleValue{prob::build_ac_scuc_instance(std::move(network), std::move(inputs)).value()}};
}

TEST(EmitModule, RefusalsCarryTheirCodes) {
  struct Case {
    GeneralModule (*module)();
    const char* target;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      // A format the registry knows that cannot carry the value's kind says so, under the same code.
      {network_module, "dss", "REQUEST.EMIT.UNKNOWN_FORMAT", "dss cannot carry a `kelvane.BalancedNetwork` value"},
      {network_module, "geo-json", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "geo-json cannot carry a `kelvane.BalancedNetwork` value"},
      {multiconductor_module, "matpower", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "matpower cannot carry a `kelvane.MulticonductorNetwork` value"},
      {multiconductor_module, "psse", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "psse cannot carry a `kelvane.MulticonductorNetwork` value"},
      {multiconductor_module, "nonsense", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "nonsense is not a recognized target format name"},
      {network_module, "raw-36", "REQUEST.EMIT.UNKNOWN_FORMAT", "raw-36 is not a recognized target format name"},
      {network_module, "nonsense", "REQUEST.EMIT.UNKNOWN_FORMAT", "nonsense is not a recognized target format name"},
      {network_module, "bmopf-json@0.3.0", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "bmopf-json@0.3.0 is not a recognized target format name"},
      {network_module, "bmopf-json@", "REQUEST.EMIT.UNKNOWN_FORMAT", "bmopf-json@ is not a recognized target format name"},
      {network_module, "bmopf-json@0.1.0", "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
       "a kelvane.BalancedNetwork module cannot be emitted as bmopf-json@0.1.0; serialize writes Kelvane IR"},
      {network_module, "BMOPF-JSON@0.1.0", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "BMOPF-JSON@0.1.0 is not a recognized target format name"},
      {network_module, "goc3-json", "REQUEST.FORMAT.WRITE_UNSUPPORTED", "goc3-json is a read only format with no writer"},
      // A format with no writer is named read-only, by its token, for either network family.
      {network_module, "ieee_cdf", "REQUEST.EMIT.UNKNOWN_FORMAT", "ieee-cdf is a read only format with no writer"},
      {network_module, "PWB", "REQUEST.EMIT.UNKNOWN_FORMAT", "pwb is a read only format with no writer"},
      {network_module, "pwd", "REQUEST.EMIT.UNKNOWN_FORMAT", "powerworld-pwd is a read only format with no writer"},
      {multiconductor_module, "c3", "REQUEST.EMIT.UNKNOWN_FORMAT", "goc3-json is a read only format with no writer"},
      {multiconductor_module, "cdf", "REQUEST.EMIT.UNKNOWN_FORMAT", "ieee-cdf is a read only format with no writer"},
      {network_module, "gridopt", "REQUEST.FORMAT.WRITE_UNSUPPORTED",
       "opfdata-json is a read only format with no writer"},
      {series_module, "matpower", "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
       "a kelvane.TimeSeries<kelvane.BalancedNetwork> module cannot be emitted as matpower; serialize writes Kelvane IR"},
      {series_module, "nonsense", "REQUEST.EMIT.UNKNOWN_FORMAT", "nonsense is not a recognized target format name"},
      // No GO Challenge 3 problem is written from an AC SCUC instance, under any of the format's names.
      {scuc_module, "goc3-json", "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
       "a kelvane.AcScucInstance module cannot be emitted as goc3-json; serialize writes Kelvane IR"},
      {scuc_module, "GO_Challenge-3", "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
       "a kelvane.AcScucInstance module cannot be emitted as GO_Challenge-3; serialize writes Kelvane IR"},
      {scuc_module, "nonsense", "REQUEST.EMIT.UNKNOWN_FORMAT", "nonsense is not a recognized target format name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto outcome = emit_memory(c.module(), c.target);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(first_code(outcome.error()), c.code);
    EXPECT_EQ(first_message(outcome.error()), c.message);
  }
}

TEST(EmitModule, CgmesWritesItsFourProfileDocumentsAsOneFolder) {
  auto written = emit_memory(network_module(), "cgmes");
  ASSERT_OK(written);
  EXPECT_EQ(written->layout, core::OutputLayout::Directory);
  EXPECT_EQ(written->fidelity, core::OutputFidelity::Canonical);
  ASSERT_EQ(written->artifacts.size(), 4u);
  // A folder lists its files by name.
  const char* profiles[] = {"_EQ.xml", "_SSH.xml", "_SV.xml", "_TP.xml"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(written->artifacts[i].name.text().ends_with(profiles[i])) << written->artifacts[i].name.text();
    EXPECT_TRUE(written->artifacts[i].data.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  }
  for (const core::Diagnostic& finding : written->diagnostics) {
    EXPECT_TRUE(finding.code().starts_with("EMIT.CGMES.")) << finding.code();
  }
}

TEST(EmitModule, PypsaFolderIsCopiedThroughWhileTheValueIsAsRead) {
  const GeneralModule module = read_grid();
  auto copied = emit_memory(module, "pypsa");
  ASSERT_OK(copied);
  EXPECT_EQ(copied->layout, core::OutputLayout::Directory);
  EXPECT_EQ(copied->fidelity, core::OutputFidelity::ExactSameFormat);
  EXPECT_TRUE(copied->diagnostics.empty());
  bool has_notes = false;
  for (const core::Artifact& artifact : copied->artifacts) {
    if (artifact.name.text() == "case/notes.txt") {  // memory artifacts lie under the root "case"
      has_notes = true;
      std::ifstream in{k_grid + "/notes.txt", std::ios::binary};
      const std::string original{std::istreambuf_iterator<char>{in}, {}};
      EXPECT_EQ(artifact.data, original);
    }
  }
  EXPECT_TRUE(has_notes);  // every file of the folder, tables or not

  // A module derived from the value (here: a payload that is not the value read) is written from
  // the value, not replayed from the folder.
  tx::BalancedNetwork changed = *module.value().get_if<tx::BalancedNetwork>();
  tx::buses_mut(changed)[0].vm = 1.05;
  auto derived = replace_module_payload(module, ModuleValue{changed});
  ASSERT_OK(derived);
  EXPECT_FALSE(derived->envelope().value_as_read());
  auto written = emit_memory(*derived, "pypsa-csv");
  ASSERT_OK(written);
  EXPECT_EQ(written->fidelity, core::OutputFidelity::Canonical);
  EXPECT_EQ(written->layout, core::OutputLayout::Directory);

  // A re-wrap of the very same value keeps the mark and the copy-through.
  auto rewrapped = replace_module_payload(module, *module.value().get_if<tx::BalancedNetwork>());
  ASSERT_OK(rewrapped);
  EXPECT_TRUE(rewrapped->envelope().value_as_read());
}

TEST(EmitModule, ToAPathThroughStagingWithoutReplacing) {
  TempDir dir;
  const GeneralModule module = read_grid();
  const std::string target = dir / "out";
  auto first = emit_path(module, "pypsa-csv", target);
  ASSERT_OK(first);
  EXPECT_TRUE(std::filesystem::is_regular_file(target + "/buses.csv"));
  auto second = emit_path(module, "pypsa-csv", target);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first_code(second.error()), "REQUEST.OUTPUT.COLLISION");
  // Nothing but the committed output is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(EmitModule, EnvelopeIsCheckedBeforeAnyWriter) {
  GeneralModule module = network_module();
  ModuleRecordsUnchecked::put_extension(module.records(), "not-namespaced");
  auto outcome = emit_memory(module, "pypsa-csv");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(first_code(outcome.error()), "REQUEST.RECORD.INVALID_EXTENSION");
  EXPECT_EQ(first_message(outcome.error()), "extension keys must be bounded namespaced strings");
}

TEST(EmitModule, NetworkWrittenAsPypsaFolder) {
  auto outcome = emit_memory(network_module(), "PyPSA_CSV");
  ASSERT_OK(outcome);
  EXPECT_EQ(outcome->layout, core::OutputLayout::Directory);
  EXPECT_EQ(outcome->fidelity, core::OutputFidelity::Canonical);
  ASSERT_FALSE(outcome->artifacts.empty());
}

TEST(SourceMatchesTargetFormat, DeclaredFormatsCompareByAliasCode) {
  const auto read_memory = [](std::string declared) {
    core::Source source = std::move(core::source_from_memory("case.m", "x")).value();
    source = std::move(declare_source_format(std::move(source), std::move(declared))).value();
    ModuleRecords records = std::move(assemble_read_records(source, {})).value();
    return GeneralModule{network_module().value(), std::move(records)};
  };
  EXPECT_TRUE(source_matches_target_format(read_memory("m").envelope(), "matpower"));
  EXPECT_FALSE(source_matches_target_format(read_memory("psse").envelope(), "psse34"));
  EXPECT_TRUE(source_matches_target_format(read_memory("psse").envelope(), "raw"));
  EXPECT_TRUE(source_matches_target_format(read_memory("dss").envelope(), "OpenDSS"));
  EXPECT_FALSE(source_matches_target_format(read_memory("m").envelope(), "nonsense"));
  EXPECT_FALSE(source_matches_target_format(network_module().envelope(), "matpower"));  // no source
  EXPECT_FALSE(source_matches_target_format(read_grid().envelope(), "pypsa-csv"));     // several buffers

  GeneralModule cleared = read_memory("m");
  cleared.envelope().set_value_as_read(false);
  EXPECT_FALSE(source_matches_target_format(cleared.envelope(), "matpower"));

  // Without a declared format the primary text is classified.
  core::Source json = std::move(core::source_from_memory("case.json", R"({"_class": "pandapowerNet"})")).value();
  ModuleRecords records = std::move(assemble_read_records(json, {})).value();
  const GeneralModule classified{network_module().value(), std::move(records)};
  EXPECT_TRUE(source_matches_target_format(classified.envelope(), "pp"));
  EXPECT_FALSE(source_matches_target_format(classified.envelope(), "matpower"));
}

TEST(SourceMatchesTargetFormat, RawSourcesGoToEveryRawRevision) {
  const auto read_memory = [](std::string declared) {
    core::Source source = std::move(core::source_from_memory("case.raw", "x")).value();
    source = std::move(declare_source_format(std::move(source), std::move(declared))).value();
    ModuleRecords records = std::move(assemble_read_records(source, {})).value();
    return GeneralModule{network_module().value(), std::move(records)};
  };
  const struct {
    std::string_view declared;
    std::string_view target;
    bool travels;
  } cases[] = {
      {"psse", "psse34", true},  {"psse", "psse35", true},   {"psse35", "psse", true},  {"raw34", "raw33", true},
      {"psse", "psse-rawx", false}, {"psse", "matpower", false}, {"m", "psse", false},  {"psse", "nonsense", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(psse_source_for_psse_target(read_memory(std::string{item.declared}).envelope(), item.target),
              item.travels)
        << item.declared << " to " << item.target;
  }
  GeneralModule cleared = read_memory("psse");
  cleared.envelope().set_value_as_read(false);
  EXPECT_FALSE(psse_source_for_psse_target(cleared.envelope(), "psse35"));
  EXPECT_FALSE(psse_source_for_psse_target(network_module().envelope(), "psse35"));  // no source
}

}  // namespace
}  // namespace kelvane::facade
