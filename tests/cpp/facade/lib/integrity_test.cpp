// Module integrity rules and the commit of a typed update.
#include "facade/lib/integrity.h"

#include <gtest/gtest.h>

#include <string>

#include "facade/support/module_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade::integrity_tests {

namespace {

using namespace testing;
using Unchecked = ModuleRecordsUnchecked;

// The number tells the commit tests which module's value the destination holds afterwards.
struct IntegrityPayload {
  int n = 0;
};

// Appends related ids to its own copy of the diagnostic without checking that they name anything,
// which lets a case refer to a missing diagnostic. Each id must itself be well formed, because the
// result is unwrapped directly.
core::Diagnostic related_to(core::Diagnostic diagnostic, std::vector<std::string> ids) {
  for (std::string& id : ids) diagnostic.related.push_back(std::move(core::new_diagnostic_id(std::move(id))).value());
  return diagnostic;
}

// Gives records with one source, `/input`, of 100 bytes by default. The span ends in the cases
// below, such as 100, 101 and 500, are chosen against that length.
ModuleRecords records_with_input(std::uint64_t length = 100) {
  ModuleRecords records;
  EXPECT_TRUE(records.insert_source(descriptor("/input", length)).ok());
  return records;
}

TEST(ValidateModule, ValidModulesPass) {
  // A module without any records is valid.
  EXPECT_OK(validate_module(Module<IntegrityPayload>{IntegrityPayload{}}));
  ModuleRecords records = records_with_input();
  // The span ends at 100, equal to the source length, which is the last accepted end.
  ASSERT_OK(records.insert_source_map_entry(whole_value_entry({span("/input", 10, 100)})));
  ASSERT_OK(records.insert_diagnostic(finding("a", "d1", {span("/input", 0, 100)})));
  // Related ids may name the diagnostic itself and diagnostics later in the list.
  ASSERT_OK(records.insert_diagnostic(related_to(finding("b", "d2"), {"d2", "d3", "d1"})));
  // This insertion is what makes the list valid. `d2` was accepted while its related id `d3` was
  // still unknown, since related ids are resolved by the validation of the whole list and not on
  // insertion.
  ASSERT_OK(records.insert_diagnostic(finding("c", "d3")));
  ASSERT_OK(records.insert_diagnostic(finding("no id")));
  ASSERT_OK(records.insert_diagnostic(finding("no id")));
  ASSERT_OK(records.insert_history_entry(history_entry("h1")));
  ASSERT_OK(records.insert_extension("a.b", text_tree("x")));
  EXPECT_OK(validate_module_records(records));
}

// The cases put faulty records in through the unchecked helpers, because the ordinary insertions
// would refuse several of them. Where a case holds two faults, the expected message shows which
// one validation reports first, so reordering the checks in validate_module_records breaks these
// cases.
TEST(ValidateModule, EachRuleAndItsPrecedence) {
  struct Case {
    const char* name;
    // The builders are lambdas without captures, so they convert to a plain function pointer.
    void (*build)(ModuleRecords&);
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"duplicate sources beat an unknown span source",
       [](ModuleRecords& r) {
         // `/input` is already held from records_with_input, so this second descriptor makes the
         // duplicate even though its length differs.
         Unchecked::push_source(r, descriptor("/input", 3));
         Unchecked::push_source_map_entry(r, whole_value_entry({span("nowhere", 0, 1)}));
       },
       "REQUEST.RECORD.DUPLICATE_ID", "module contains duplicate source IDs"},
      {"source map span past its source",
       [](ModuleRecords& r) { Unchecked::push_source_map_entry(r, whole_value_entry({span("/input", 0, 101)})); },
       "REQUEST.RECORD.INVALID_SPAN", "source span end 101 exceeds source `/input` length 100"},
      {"source map span on an unknown source",
       [](ModuleRecords& r) { Unchecked::push_source_map_entry(r, whole_value_entry({span("x.csv", 0, 1)})); },
       "REQUEST.RECORD.INVALID_SPAN", "source span refers to unknown source `x.csv`"},
      {"duplicate diagnostic ids",
       [](ModuleRecords& r) {
         Unchecked::push_diagnostic(r, finding("a", "d"));
         // This diagnostic has both a repeated id and a span on an unknown source. The duplicate
         // is the one reported.
         Unchecked::push_diagnostic(r, finding("b", "d", {span("nowhere", 0, 1)}));
       },
       "REQUEST.RECORD.DUPLICATE_ID", "module contains duplicate diagnostic IDs"},
      {"an unknown related id is met before a later bad span",
       [](ModuleRecords& r) {
         // Diagnostics are checked one at a time, in list order: the related ids of `d1` are
         // looked up before the span of `d2` is tested.
         Unchecked::push_diagnostic(r, related_to(finding("a", "d1"), {"missing"}));
         Unchecked::push_diagnostic(r, finding("b", "d2", {span("/input", 0, 500)}));
       },
       "REQUEST.RECORD.INVALID_IDENTIFIER", "diagnostic refers to unknown diagnostic `missing`"},
      {"a diagnostic's span is checked before its related ids",
       [](ModuleRecords& r) {
         // Within a single diagnostic the order is the other way round from what the previous case
         // might suggest: spans first, then related ids.
         Unchecked::push_diagnostic(r, related_to(finding("a", "d1", {span("/input", 0, 500)}), {"missing"}));
       },
       "REQUEST.RECORD.INVALID_SPAN", "source span end 500 exceeds source `/input` length 100"},
      {"related ids without any diagnostic id",
       [](ModuleRecords& r) {
         // No diagnostic here has an id, so the set of known ids is empty. The lookup must still
         // run and name the first unresolved id, `x`, and not `y`.
         Unchecked::push_diagnostic(r, finding("plain"));
         Unchecked::push_diagnostic(r, related_to(finding("r"), {"x", "y"}));
       },
       "REQUEST.RECORD.INVALID_IDENTIFIER", "diagnostic refers to unknown diagnostic `x`"},
      {"duplicate history ids beat a bad extension key",
       [](ModuleRecords& r) {
         Unchecked::push_history_entry(r, history_entry("h"));
         Unchecked::push_history_entry(r, history_entry("h"));
         // The key has no dot and would be refused by itself. History is checked before
         // extensions, so the duplicate history id wins.
         Unchecked::put_extension(r, "ab");
       },
       "REQUEST.RECORD.DUPLICATE_ID", "module contains duplicate history IDs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh records, so a fault from one case cannot hide the next.
    ModuleRecords records = records_with_input();
    c.build(records);
    ASSERT_ERROR(c.code, c.message, validate_module_records(records));
  }
  // Whole-module validation reports a bad key with a message of its own, different from the one
  // check_extension_key gives, though the code is the same.
  for (const char* key : {"ab", ".ab", "ab.", "a..b", ""}) {
    ModuleRecords records = records_with_input();
    Unchecked::put_extension(records, key);
    ASSERT_ERROR("REQUEST.RECORD.INVALID_EXTENSION", "module contains an extension key that is not namespaced",
                 validate_module_records(records));
  }
}

// Builds a module with something in each part a commit may touch: the value 1, one source with its
// retained text, one source map entry, diagnostic `d1`, history entry `parse-1` and one extension.
// The checks are EXPECT and not ASSERT because GoogleTest's fatal assertions need a function that
// returns void.
Module<IntegrityPayload> read_module() {
  core::Source source = std::move(core::source_from_memory("case.m", std::string(100, 'x'))).value();
  Module<IntegrityPayload> module = std::move(assemble_read_module(IntegrityPayload{1}, source, {finding("f", "d1")})).value();
  EXPECT_TRUE(insert_history_entry(module, history_entry("parse-1", HistoryKind::parse)).ok());
  EXPECT_TRUE(insert_module_extension(module, "org.note", text_tree("kept")).ok());
  return module;
}

// A successful commit takes the new value, sets the producer, appends one history entry, and drops
// the retained source and the source map. Sources, diagnostics and extensions carry over from the
// updated module.
TEST(CommitUpdatedModule, ReplacesTheDestinationWhole) {
  Module<IntegrityPayload> held = read_module();
  Module<IntegrityPayload> updated = held;
  updated.value().n = 2;
  ASSERT_OK_AND_ASSIGN(Producer producer, new_producer_from("kelvane", "0.11.4"));
  // The updated module gets a different producer on purpose. Finding the library's producer
  // afterwards proves that the commit's argument overrides the one the module carried.
  updated.envelope().set_producer(std::move(new_producer_from("old", "1")).value());
  ASSERT_OK(commit_updated_module(std::move(updated), held, producer, history_entry("apply-updates")));
  EXPECT_EQ(held.value().n, 2);
  EXPECT_EQ(held.envelope().producer(), new_producer());
  EXPECT_FALSE(held.envelope().retained_source());
  EXPECT_TRUE(held.envelope().source_map().empty());
  ASSERT_EQ(held.envelope().history().size(), 2u);
  EXPECT_EQ(held.envelope().history().back().id.text(), "apply-updates");
  // The id set must grow together with the history list, or a later insertion could not detect
  // this id as a duplicate.
  EXPECT_TRUE(held.envelope().history_ids().contains("apply-updates"));
  ASSERT_EQ(held.diagnostics().size(), 1u);
  EXPECT_EQ(held.envelope().sources().size(), 1u);
  EXPECT_EQ(held.envelope().extensions().size(), 1u);
}

// A refused commit must change nothing in the destination. The retained source and source map are
// checked because a successful commit clears them, so clearing them before the history check would
// show up here.
TEST(CommitUpdatedModule, FailureLeavesTheDestinationUntouched) {
  Module<IntegrityPayload> held = read_module();
  Module<IntegrityPayload> updated = held;
  updated.value().n = 9;
  // The copy already holds `parse-1` from read_module, so appending an entry with that id is
  // refused.
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate history ID `parse-1`",
               commit_updated_module(std::move(updated), held, new_producer(), history_entry("parse-1")));
  EXPECT_EQ(held.value().n, 1);
  EXPECT_TRUE(held.envelope().retained_source());
  EXPECT_EQ(held.envelope().source_map().size(), 1u);
  EXPECT_EQ(held.envelope().history().size(), 1u);

  Module<IntegrityPayload> full{IntegrityPayload{5}};
  for (std::size_t i = 0; i < k_max_module_history_entries; ++i) {
    // The ids run from `h0` to `h65535` and are all distinct. The later `apply-updates` is not a
    // duplicate either, so the limit alone can refuse it.
    ASSERT_TRUE(insert_history_entry(full, history_entry("h" + std::to_string(i))).ok());
  }
  // Gives the full module something a commit would drop, so that an early change to the
  // destination is visible after the refusal.
  full.envelope().set_retained_source(std::move(core::source_from_memory("m", "x")).value());
  Module<IntegrityPayload> attempt = full;
  attempt.value().n = 6;
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 65536 history entries",
               commit_updated_module(std::move(attempt), full, new_producer(), history_entry("apply-updates")));
  EXPECT_EQ(full.value().n, 5);
  EXPECT_TRUE(full.envelope().retained_source());
  EXPECT_EQ(full.envelope().history().size(), k_max_module_history_entries);
}

}  // namespace
}  // namespace kelvane::facade::integrity_tests
