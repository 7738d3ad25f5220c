// Deriving the module of a transform's result.
#include "facade/transform/derive.h"

#include <gtest/gtest.h>

#include <string>

#include "facade/support/module_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade::derive_tests {
namespace {

using namespace testing;

// Two distinct types with one int each are enough to show the derivation swapping the value type
// while it carries the rest of the module.
struct Network {
  int buses = 0;
};
struct Instance {
  int rows = 0;
};

// Fills each part the derivation treats in its own way: a retained source, a diagnostic with a
// target, a history entry and an extension.
Module<Network> read_network_module() {
  core::Source source = std::move(core::source_from_memory("case.m", std::string(50, 'x'))).value();
  core::Diagnostic targeted = finding("kept", "d1", {span("/input", 0, 10)});
  targeted = std::move(set_diagnostic_target(std::move(targeted), "/buses/0")).value();
  // d1 refers to d2, which is handed over in the same assemble call below, so the reference has
  // its diagnostic in the module.
  targeted.related.push_back(std::move(core::new_diagnostic_id("d2")).value());
  Module<Network> module =
      std::move(assemble_read_module(Network{4}, source, {std::move(targeted), finding("second", "d2")})).value();
  EXPECT_TRUE(insert_history_entry(module, history_entry("parse", HistoryKind::parse)).ok());
  EXPECT_TRUE(insert_module_extension(module, "org.ext", text_tree("v")).ok());
  return module;
}

// The type names are plain text set on the entry, unrelated to the local Network and Instance; the
// test reads the output type back unchanged.
HistoryEntry transform_entry(std::string id) {
  HistoryEntry entry = history_entry(std::move(id), HistoryKind::transform);
  entry = std::move(set_history_input_type(std::move(entry), "kelvane.BalancedNetwork")).value();
  return std::move(set_history_output_type(std::move(entry), "kelvane.DcPfInstance")).value();
}

TEST(DeriveModuleEnvelope, CarriesTheEnvelopeAndAppendsOneEntry) {
  const Module<Network> held = read_network_module();
  // The derivation consumes its module argument, so it gets an explicit copy and `held` stays
  // available for the comparisons below.
  ASSERT_OK_AND_ASSIGN(Module<Instance> derived,
                       derive_module_envelope(Module<Network>{held}, Instance{7}, new_producer(), transform_entry("t1")));
  EXPECT_EQ(derived.value().rows, 7);
  ASSERT_EQ(derived.diagnostics().size(), held.diagnostics().size());
  for (std::size_t i = 0; i < held.diagnostics().size(); ++i) {
    core::Diagnostic expected = held.diagnostics()[i];
    // A target such as /buses/0 points into the old value and means nothing in the new one, so it
    // is the one field expected to go; id, spans and related ids must survive.
    expected.target.reset();
    EXPECT_EQ(derived.diagnostics()[i], expected);
  }
  // The source map and the retained text are dropped, while the source descriptors checked below
  // stay.
  EXPECT_TRUE(derived.envelope().source_map().empty());
  EXPECT_FALSE(derived.envelope().retained_source());
  EXPECT_EQ(derived.envelope().sources(), held.envelope().sources());
  EXPECT_EQ(derived.envelope().extensions(), held.envelope().extensions());
  // The parse entry carried over plus the appended t1.
  ASSERT_EQ(derived.envelope().history().size(), 2u);
  EXPECT_EQ(derived.envelope().history().back().kind, HistoryKind::transform);
  EXPECT_EQ(derived.envelope().history().back().output_type, "kelvane.DcPfInstance");
  EXPECT_TRUE(derived.envelope().diagnostic_ids().contains("d2"));

  // The held module is untouched, and a second derivation starts again from it.
  EXPECT_EQ(held.diagnostics()[0].target, "/buses/0");
  EXPECT_TRUE(held.envelope().retained_source());
  ASSERT_OK_AND_ASSIGN(Module<Instance> again,
                       derive_module_envelope(Module<Network>{held}, Instance{8}, new_producer(), transform_entry("t1")));
  EXPECT_EQ(again.envelope().history().size(), 2u);
}

TEST(DeriveModuleEnvelope, HistoryFailures) {
  // The module already holds an entry with the id parse, so appending another of that id must
  // fail.
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate history ID `parse`",
               derive_module_envelope(read_network_module(), Instance{}, new_producer(), transform_entry("parse")));

  Module<Network> full{Network{}};
  // Fills the history exactly to its limit with h0 to h65535. The id t is unused, so the refusal
  // below can only come from the count.
  for (std::size_t i = 0; i < k_max_module_history_entries; ++i) {
    ASSERT_TRUE(insert_history_entry(full, history_entry("h" + std::to_string(i))).ok());
  }
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 65536 history entries",
               derive_module_envelope(std::move(full), Instance{}, new_producer(), transform_entry("t")));
}

}  // namespace
}  // namespace kelvane::facade::derive_tests
