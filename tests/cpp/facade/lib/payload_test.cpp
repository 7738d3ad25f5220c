// Replacing a module's payload with the whole envelope carried over.
#include "facade/lib/payload.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "facade/support/module_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade::payload_tests {
namespace {

using namespace testing;

// A payload whose shared pointer lets a test compare addresses and so tell a shared network from a
// copied one.
struct General {
  std::shared_ptr<const int> network;
};
// Holds the same pointer under a different type, so that going from General to this and back
// changes the module's type twice without touching the int.
struct NetworkOnly {
  std::shared_ptr<const int> network;
};

// Builds a module with something in each part that expect_same_envelope compares, so that a part
// dropped by a copy shows up as a difference instead of two empty lists matching.
Module<General> rich_module() {
  // Forty bytes of text leave room for the spans used below, 1 to 2 and 3 to 9, which refer to
  // this source by the ID /input.
  core::Source source = std::move(core::source_from_memory("case.m", std::string(40, 'x'))).value();
  core::Diagnostic first = finding("first", "d1", {span("/input", 1, 2)});
  first = std::move(set_diagnostic_target(std::move(first), "/buses/0")).value();
  first = set_diagnostic_suggested_action(std::move(first), "look");
  first.related.push_back(std::move(core::new_diagnostic_id("d2")).value());
  first.details.emplace("count", core::DetailValue::unsigned_integer(3));
  Module<General> module = std::move(assemble_read_module(General{std::make_shared<const int>(5)}, source,
                                                          {std::move(first), finding("second", "d2")}))
                               .value();
  EXPECT_TRUE(insert_source_map_entry(module, std::move(new_source_map_entry("/buses/0", SourceRelation::exact,
                                                                             {span("/input", 3, 9)}))
                                                  .value())
                  .ok());
  EXPECT_TRUE(insert_history_entry(module, history_entry("h1")).ok());
  EXPECT_TRUE(insert_module_extension(module, "org.b", text_tree("2")).ok());
  EXPECT_TRUE(insert_module_extension(module, "org.a", text_tree("1")).ok());
  module.envelope().set_producer(std::move(new_producer_from("other-tool", "9.9")).value());
  return module;
}

// Retained source and payload are not compared here, so tests that depend on them check those
// themselves.
void expect_same_envelope(const ModuleRecords& a, const ModuleRecords& b) {
  EXPECT_EQ(a.envelope().producer(), b.envelope().producer());
  EXPECT_EQ(a.envelope().sources(), b.envelope().sources());
  EXPECT_EQ(a.envelope().source_map(), b.envelope().source_map());
  EXPECT_EQ(a.diagnostics(), b.diagnostics());
  EXPECT_EQ(a.envelope().history(), b.envelope().history());
  EXPECT_EQ(a.envelope().extensions(), b.envelope().extensions());
}

// Goes from General to NetworkOnly and back, so the envelope crosses two payload types and is
// carried over twice.
TEST(ReplaceModulePayload, RoundTripThroughASingleKindModule) {
  const Module<General> module = rich_module();
  ASSERT_OK_AND_ASSIGN(Module<NetworkOnly> network,
                       replace_module_payload(module, NetworkOnly{module.value().network}));
  ASSERT_OK_AND_ASSIGN(Module<General> back, replace_module_payload(network, General{network.value().network}));
  expect_same_envelope(back.records(), module.records());
  EXPECT_EQ(back.envelope().producer().name(), "other-tool");  // no rule, no replacement
  EXPECT_EQ(back.value().network.get(), module.value().network.get());  // the same network, not a copy
  ASSERT_TRUE(back.envelope().retained_source());
  EXPECT_EQ(back.envelope().retained_source()->state(), module.envelope().retained_source()->state());
  EXPECT_EQ(back.diagnostics()[0].target, "/buses/0");
  EXPECT_EQ(back.envelope().history().size(), 1u);
}

// The copy needs lookup indexes that are both filled and separate: filled, or a repeated ID would
// slip in; separate, or an insertion into the copy would be seen in the original.
TEST(ReplaceModulePayload, IndexesAreTheCopysOwn) {
  const Module<General> module = rich_module();
  // General{} carries a null network, which the replacement accepts; only the records matter here.
  ASSERT_OK_AND_ASSIGN(Module<General> copy, replace_module_payload(module, General{}));
  ASSERT_OK(insert_module_source(copy, descriptor("extra.csv", 3)));
  EXPECT_EQ(module.envelope().sources().size(), 1u);
  EXPECT_EQ(module.envelope().source_index().find("extra.csv"), nullptr);
  // Both IDs came from the original, so these refusals show that the copy knows records that were
  // never inserted into it by the test.
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate source ID `/input`",
               insert_module_source(copy, descriptor("/input", 3)));
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate diagnostic ID `d1`",
               insert_module_diagnostic(copy, finding("again", "d1")));
}

TEST(ReplaceModulePayload, WithoutRetainedSource) {
  Module<General> module{General{}};
  ASSERT_OK_AND_ASSIGN(Module<General> copy, replace_module_payload(module, General{}));
  EXPECT_FALSE(copy.envelope().retained_source());
}

TEST(ReplaceModulePayload, FirstRefusedInsertionEndsTheCopy) {
  // Records that break a rule (here a repeated diagnostic id) cannot be copied; the source
  // module is left as it was.
  Module<General> module = rich_module();
  // push_diagnostic puts the record in without the duplicate check that insert_module_diagnostic
  // makes, leaving the IDs d1, d2, d1.
  ModuleRecordsUnchecked::push_diagnostic(module.records(), finding("twin", "d1"));
  auto copy = replace_module_payload(module, General{});
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate diagnostic ID `d1`", copy);
  EXPECT_EQ(copy.error().category(), core::ErrorCategory::Request);
  // Three is the count with the twin: the failed copy neither removed it nor took the retained
  // source away.
  EXPECT_EQ(module.diagnostics().size(), 3u);
  EXPECT_TRUE(module.envelope().retained_source());
}

TEST(ReplaceModulePayload, EveryRuleIsAppliedAgain) {
  // Records that break a rule are refused in the order the copy meets them, with the rule's code.
  struct Case {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture and work only on the
    // records passed in.
    void (*spoil)(ModuleRecords&);
    std::string_view code;
    std::string_view message;
  };
  // Each row adds one bad record to a module that already holds source s of 4 bytes, a span 0 to 4
  // and history entry h. The span 0 to 5 is therefore refused for ending at 5, past length 4, and
  // the span over t because no such source exists.
  const Case cases[] = {
      {"repeated source id",
       [](ModuleRecords& r) { ModuleRecordsUnchecked::push_source(r, descriptor("s", 4)); },
       "REQUEST.RECORD.DUPLICATE_ID", "duplicate source ID `s`"},
      {"span of an unknown source",
       [](ModuleRecords& r) { ModuleRecordsUnchecked::push_source_map_entry(r, whole_value_entry({span("t", 0, 1)})); },
       "REQUEST.RECORD.INVALID_SPAN", "source span refers to unknown source `t`"},
      {"span one byte past its source",
       [](ModuleRecords& r) { ModuleRecordsUnchecked::push_source_map_entry(r, whole_value_entry({span("s", 0, 5)})); },
       "REQUEST.RECORD.INVALID_SPAN", "source span end 5 exceeds source `s` length 4"},
      {"repeated history id",
       [](ModuleRecords& r) { ModuleRecordsUnchecked::push_history_entry(r, history_entry("h")); },
       "REQUEST.RECORD.DUPLICATE_ID", "duplicate history ID `h`"},
      {"extension key without a dot", [](ModuleRecords& r) { ModuleRecordsUnchecked::put_extension(r, "ab"); },
       "REQUEST.RECORD.INVALID_EXTENSION", "extension keys must be bounded namespaced strings"},
      {"extension key with an empty segment",
       [](ModuleRecords& r) { ModuleRecordsUnchecked::put_extension(r, "org..b"); }, "REQUEST.RECORD.INVALID_EXTENSION",
       "extension keys must be bounded namespaced strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh module per row keeps one row's bad record from being the first refusal of the next.
    Module<General> module{General{}};
    ASSERT_TRUE(insert_module_source(module, descriptor("s", 4)).ok());
    // A span ending at the source's length is accepted; diagnostics without ids never collide.
    ASSERT_TRUE(insert_source_map_entry(module, whole_value_entry({span("s", 0, 4)})).ok());
    ASSERT_TRUE(insert_module_diagnostic(module, finding("first")).ok());
    ASSERT_TRUE(insert_module_diagnostic(module, finding("second")).ok());
    ASSERT_TRUE(insert_history_entry(module, history_entry("h")).ok());
    c.spoil(module.records());
    ASSERT_ERROR(c.code, c.message, replace_module_payload(module, General{}));
  }
}

// A copy that stopped one short of a limit, or counted a record twice, would refuse this module.
TEST(ReplaceModulePayload, ModuleAtEveryLimitCopiesWhole) {
  Module<General> module{General{}};
  for (std::size_t i = 0; i < k_max_module_sources; ++i) {
    ASSERT_TRUE(insert_module_source(module, descriptor("s" + std::to_string(i), 2)).ok());
  }
  // Names s1, so the sources must be in first; its end, 2, equals the length given to each source.
  // Inserting the same entry over and over is accepted, unlike repeating an ID.
  const SourceMapEntry entry = whole_value_entry({span("s1", 0, 2)});
  for (std::size_t i = 0; i < k_max_module_source_map_entries; ++i) {
    ASSERT_TRUE(insert_source_map_entry(module, entry).ok());
  }
  // Numbered IDs keep this loop clear of the duplicate check, so only the limit could stop it.
  for (std::size_t i = 0; i < k_max_module_diagnostics; ++i) {
    ASSERT_TRUE(insert_module_diagnostic(module, finding("d", "d" + std::to_string(i))).ok());
  }
  for (std::size_t i = 0; i < k_max_module_history_entries; ++i) {
    ASSERT_TRUE(insert_history_entry(module, history_entry("h" + std::to_string(i))).ok());
  }
  // The org. prefix supplies the dot that an extension key needs.
  for (std::size_t i = 0; i < k_max_module_extensions; ++i) {
    ASSERT_TRUE(insert_module_extension(module, "org.k" + std::to_string(i), text_tree("v")).ok());
  }
  ASSERT_OK_AND_ASSIGN(Module<General> copy, replace_module_payload(module, General{}));
  EXPECT_EQ(copy.envelope().sources().size(), k_max_module_sources);
  EXPECT_EQ(copy.envelope().source_map().size(), k_max_module_source_map_entries);
  EXPECT_EQ(copy.diagnostics().size(), k_max_module_diagnostics);
  EXPECT_EQ(copy.envelope().history().size(), k_max_module_history_entries);
  EXPECT_EQ(copy.envelope().extensions().size(), k_max_module_extensions);
}

}  // namespace
}  // namespace kelvane::facade::payload_tests
