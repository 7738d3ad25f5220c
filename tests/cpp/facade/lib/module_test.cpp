// Module records: insertions under their limits and identity rules, source-map entries, read assembly.
#include "facade/lib/module.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "facade/support/module_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade::module_tests {
namespace {

using namespace testing;
using std::string_literals::operator""s;

// The value of these tests' modules: the module operations do not look at it.
struct Payload {
  // The read assembly test sets this to 3 to check that the value is carried into the module.
  int n = 0;
};

TEST(ModuleEnvelope, NewEnvelopeIsEmpty) {
  const Module<Payload> module{Payload{}};
  const ModuleEnvelope& envelope = module.envelope();
  EXPECT_EQ(envelope.producer().name(), "kelvane");
  EXPECT_EQ(envelope.producer().version(), "0.11.4");
  // A new envelope names the library as producer from the start, while its lists, source index and
  // retained source are empty.
  EXPECT_TRUE(envelope.sources().empty() && envelope.source_map().empty() && envelope.history().empty());
  EXPECT_TRUE(envelope.extensions().empty() && module.diagnostics().empty());
  EXPECT_FALSE(envelope.retained_source());
  EXPECT_EQ(envelope.source_index().size(), 0u);
}

// Insertion checks a diagnostic's id first and its spans second, against the sources held at that
// moment. A refusal must leave neither the diagnostic nor its id behind.
TEST(ModuleInsert, DiagnosticIdentityAndSpans) {
  Module<Payload> module{Payload{}};
  ASSERT_OK(insert_module_source(module, descriptor("/input", 100)));
  // Diagnostics without an id are never duplicates.
  for (int i = 0; i < 3; ++i) ASSERT_OK(insert_module_diagnostic(module, finding("no id")));
  ASSERT_OK(insert_module_diagnostic(module, finding("first", "d1", {span("/input", 0, 100)})));
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate diagnostic ID `d1`",
               insert_module_diagnostic(module, finding("again", "d1")));
  // The duplicate test comes before the span test.
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate diagnostic ID `d1`",
               insert_module_diagnostic(module, finding("again", "d1", {span("/elsewhere", 0, 1)})));
  // The end may equal the source length but not pass it: 0 to 100 was accepted for `d1`, 0 to 101
  // is refused.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span end 101 exceeds source `/input` length 100",
               insert_module_diagnostic(module, finding("long", "d2", {span("/input", 0, 101)})));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span refers to unknown source `later`",
               insert_module_diagnostic(module, finding("early", "d3", {span("later", 0, 1)})));
  // A refused diagnostic left its id free.
  EXPECT_FALSE(module.envelope().diagnostic_ids().contains("d2"));
  // Reuses the id of the refused diagnostic. Its span is empty and sits at the very end of the
  // source, 100 to 100, which is still in range.
  ASSERT_OK(insert_module_diagnostic(module, finding("fine", "d2", {span("/input", 100, 100)})));
  // Three without an id, plus `d1` and `d2`, make five. The four refusals added nothing.
  EXPECT_EQ(module.diagnostics().size(), 5u);
  // Order matters: once the source exists, its spans are accepted.
  ASSERT_OK(insert_module_source(module, descriptor("later", 1)));
  ASSERT_OK(insert_module_diagnostic(module, finding("late", "d3", {span("later", 0, 1)})));
}

// Inserting a list at once gives the records, and the first failure, of inserting its
// diagnostics one by one: generated lists with repeated ids and spans past or beside the sources,
// into empty records and into records that already hold a diagnostic.
TEST(ModuleInsert, DiagnosticListMatchesOneByOne) {
  // A fixed seed gives the same lists on each run, so a failing round number can be reproduced.
  // The arithmetic relies on unsigned 32-bit wraparound, and the result uses the upper bits
  // because the low bits of such a generator repeat quickly. The bound must not be zero.
  std::uint32_t state = 7;
  const auto next = [&](std::uint32_t bound) {
    state = state * 1'103'515'245u + 12'345u;
    return (state >> 16) % bound;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<core::Diagnostic> list;
    // Lengths run from 0 to 6, so empty lists are tried as well.
    const std::uint32_t length = next(7);
    for (std::uint32_t i = 0; i < length; ++i) {
      std::optional<std::string> id;
      // About a third of the diagnostics get an id, drawn from just `d0` to `d5`, so repeats
      // within a list are common. `d0` can also clash with the diagnostic held before the list.
      if (next(3) == 0) id = "d" + std::to_string(next(6));
      std::vector<core::SourceSpan> spans;
      // Two values in eight give a span that must be refused. The rest give a valid span or none,
      // so many lists get past their first few diagnostics before failing, or succeed whole.
      switch (next(8)) {
        case 0: spans.push_back(span("/input", 0, 11)); break;        // past the end
        case 1: spans.push_back(span("elsewhere", 0, 1)); break;      // no such source
        case 2: spans.push_back(span("b.csv", 1, 5)); break;
        // The start is 0 to 4 and the end is 10, exactly the length of `/input`, so this span is
        // valid.
        default: if (next(2) == 0) spans.push_back(span("/input", next(5), 10)); break;
      }
      list.push_back(finding("m" + std::to_string(i), std::move(id), std::move(spans)));
    }
    // Odd rounds start with `d0` already held and even rounds start without diagnostics, so both
    // starting states are compared over the 400 rounds.
    const bool held_before = round % 2 == 1;
    ModuleRecords at_once;
    ModuleRecords one_by_one;
    for (ModuleRecords* records : {&at_once, &one_by_one}) {
      ASSERT_OK(records->insert_source(descriptor("/input", 10)));
      ASSERT_OK(records->insert_source(descriptor("b.csv", 5)));
      if (held_before) ASSERT_OK(records->insert_diagnostic(finding("held", "d0")));
    }
    // Starts as a success, which is the expected result when the list is empty and the loop never
    // runs.
    core::Result<void> expected = core::Result<void>{};
    for (const core::Diagnostic& diagnostic : list) {
      expected = one_by_one.insert_diagnostic(diagnostic);
      // Stopping at the first failure keeps the diagnostics inserted before it. The list insertion
      // must do the same: it neither rolls back nor skips the bad one and goes on.
      if (!expected.ok()) break;
    }
    const core::Result<void> got = at_once.insert_diagnostics(list);
    // This has to be fatal: the error comparisons below read both errors, which exist only if both
    // results failed.
    ASSERT_EQ(got.ok(), expected.ok()) << "round " << round;
    if (!got.ok()) {
      EXPECT_EQ(::kelvane::testing::first_code(got.error()), ::kelvane::testing::first_code(expected.error()));
      EXPECT_EQ(::kelvane::testing::first_message(got.error()), ::kelvane::testing::first_message(expected.error()));
    }
    // The stored lists must be equal after a failure too, including the part inserted before it.
    EXPECT_EQ(at_once.diagnostics(), one_by_one.diagnostics()) << "round " << round;
    EXPECT_EQ(at_once.envelope().diagnostic_ids().size(), one_by_one.envelope().diagnostic_ids().size());
    // Covers each id the generator can produce. A difference in the id set would not show in the
    // diagnostics, but would make later duplicate checks go wrong.
    for (int k = 0; k < 6; ++k) {
      const std::string id = "d" + std::to_string(k);
      EXPECT_EQ(at_once.envelope().diagnostic_ids().contains(id), one_by_one.envelope().diagnostic_ids().contains(id));
    }
  }
}

TEST(ModuleInsert, SourcesHistoryAndSourceMap) {
  Module<Payload> module{Payload{}};
  ASSERT_OK(insert_module_source(module, descriptor("/input", 10)));
  ASSERT_OK(insert_module_source(module, descriptor("b.csv", 5)));
  // The id alone decides. The refused descriptor has length 7, and the index below must still give
  // 5 for `b.csv`.
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate source ID `b.csv`",
               insert_module_source(module, descriptor("b.csv", 7)));
  ASSERT_EQ(module.envelope().sources().size(), 2u);
  const core::SourceIndex::Entry* entry = module.envelope().source_index().find("b.csv");
  // Fatal, because the next lines read through the pointer. Positions count from zero, so the
  // second source is at 1.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->position, 1u);
  EXPECT_EQ(entry->byte_length, 5u);

  ASSERT_OK(insert_history_entry(module, history_entry("h1")));
  ASSERT_ERROR("REQUEST.RECORD.DUPLICATE_ID", "duplicate history ID `h1`",
               insert_history_entry(module, history_entry("h1")));
  EXPECT_EQ(module.envelope().history().size(), 1u);

  // One entry may have spans on several sources, in an order unlike that of the sources.
  ASSERT_OK(insert_source_map_entry(module, whole_value_entry({span("b.csv", 0, 5), span("/input", 2, 3)})));
  // The first span is valid and the second ends one byte past `b.csv`. One bad span refuses the
  // whole entry, so the source map still holds one entry.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span end 6 exceeds source `b.csv` length 5",
               insert_source_map_entry(module, whole_value_entry({span("/input", 0, 1), span("b.csv", 0, 6)})));
  EXPECT_EQ(module.envelope().source_map().size(), 1u);
}

// Fills one module to each limit in turn and then tries one record more. The sources must come
// first, since the source map entries refer to `s0`. The messages spell out the numbers, so
// changing a limit constant also means changing these texts.
TEST(ModuleInsert, CollectionLimits) {
  Module<Payload> module{Payload{}};
  for (std::size_t i = 0; i < k_max_module_sources; ++i) {
    ASSERT_TRUE(insert_module_source(module, descriptor("s" + std::to_string(i), 4)).ok());
  }
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 262144 sources",
               insert_module_source(module, descriptor("one-more", 4)));
  EXPECT_EQ(module.envelope().sources().size(), k_max_module_sources);

  const SourceMapEntry entry = whole_value_entry({span("s0", 0, 4)});
  // The same entry can be inserted repeatedly, because source map entries have no identity to
  // clash.
  for (std::size_t i = 0; i < k_max_module_source_map_entries; ++i) {
    ASSERT_TRUE(insert_source_map_entry(module, entry).ok());
  }
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 262144 source map entries",
               insert_source_map_entry(module, entry));

  // Has no id, so inserting it many times is never a duplicate.
  const core::Diagnostic plain = finding("same");
  for (std::size_t i = 0; i < k_max_module_diagnostics; ++i) {
    ASSERT_TRUE(insert_module_diagnostic(module, plain).ok());
  }
  // The limit test comes first: even a duplicate id with a bad span reports the limit.
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 262144 diagnostics",
               insert_module_diagnostic(module, finding("x", "d", {span("none", 0, 1)})));
  EXPECT_EQ(module.diagnostics().size(), k_max_module_diagnostics);
  // A list into empty records stops at the limit too, keeping the diagnostics before it.
  {
    ModuleRecords records;
    // The list is one longer than the limit, 262,145 diagnostics, so just the last is refused.
    ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 262144 diagnostics",
                 records.insert_diagnostics(std::vector<core::Diagnostic>(k_max_module_diagnostics + 1, plain)));
    EXPECT_EQ(records.diagnostics().size(), k_max_module_diagnostics);
  }

  for (std::size_t i = 0; i < k_max_module_history_entries; ++i) {
    // History entries need distinct ids, unlike the repeated source map entry and diagnostic
    // above, or the second insertion would fail as a duplicate.
    ASSERT_TRUE(insert_history_entry(module, history_entry("h" + std::to_string(i))).ok());
  }
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 65536 history entries",
               insert_history_entry(module, history_entry("h-new")));
  EXPECT_EQ(module.envelope().history().size(), k_max_module_history_entries);
}

TEST(ModuleInsert, Extensions) {
  Module<Payload> module{Payload{}};
  // The key has no dot, so the key rule refuses it while the module is still empty and the limit
  // plays no part.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_EXTENSION", "extension keys must be bounded namespaced strings",
               insert_module_extension(module, "plain", text_tree("v")));
  // Fills the keys `org.key0` to `org.key4095`, so `org.key7` below is already present and
  // `org.new` is not.
  for (std::size_t i = 0; i < k_max_module_extensions; ++i) {
    ASSERT_OK(insert_module_extension(module, "org.key" + std::to_string(i), text_tree("v")));
  }
  // A key already present is replaced even at the limit; a new one is refused.
  ASSERT_OK(insert_module_extension(module, "org.key7", text_tree("replaced")));
  EXPECT_EQ(module.envelope().extensions().at("org.key7").root().as_string(), "replaced");
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a module carries at most 4096 extension keys",
               insert_module_extension(module, "org.new", text_tree("v")));
  EXPECT_EQ(module.envelope().extensions().size(), k_max_module_extensions);
}

// An entry is checked here by itself, without a module: pointer syntax, whether the relation needs
// spans, and the span count. Whether a span's source exists is tested later, when the entry is
// inserted into a module.
TEST(SourceMapEntryRules, TargetsRelationsAndSpans) {
  struct Case {
    // Follows RFC 6901: the empty string points to the whole value, other pointers start with a
    // slash, and a tilde must be followed by 0 or 1. So "/a~0b~1c" is valid and names the single
    // key "a~b/c", while "/a~" and "/a~2b" are refused.
    std::string target;
    SourceRelation relation;
    // Synthetic, defaulted and transformed entries may have no spans, but exact and retained_extra
    // need at least one. The upper bound is inclusive: 256 spans pass and 257 are refused.
    std::size_t span_count;
    const char* code;  // nullptr: accepted
    const char* message;
  };
  const Case cases[] = {
      {"", SourceRelation::synthetic, 0, nullptr, ""},
      {"", SourceRelation::defaulted, 0, nullptr, ""},
      {"", SourceRelation::transformed, 0, nullptr, ""},
      {"", SourceRelation::exact, 0, "REQUEST.RECORD.INVALID_SPAN", "this source relation requires at least one byte span"},
      {"", SourceRelation::retained_extra, 0, "REQUEST.RECORD.INVALID_SPAN",
       "this source relation requires at least one byte span"},
      {"/a~2b", SourceRelation::exact, 1, "REQUEST.RECORD.INVALID_POINTER",
       "a source map target must be an RFC 6901 pointer"},
      {"/a~", SourceRelation::exact, 1, "REQUEST.RECORD.INVALID_POINTER",
       "a source map target must be an RFC 6901 pointer"},
      {"buses/0", SourceRelation::exact, 1, "REQUEST.RECORD.INVALID_POINTER",
       "a source map target must be an RFC 6901 pointer"},
      {"/a~0b~1c", SourceRelation::exact, 1, nullptr, ""},
      {"/buses/0", SourceRelation::aggregated, 256, nullptr, ""},
      {"/buses/0", SourceRelation::aggregated, 257, "REQUEST.RECORD.TOO_LARGE",
       "a source map entry carries more than 256 byte spans"},
  };
  for (const Case& c : cases) {
    // Repeats one identical span, so equal spans are accepted and each counts towards the limit.
    std::vector<core::SourceSpan> spans(c.span_count, span("/input", 0, 1));
    auto entry = new_source_map_entry(c.target, c.relation, std::move(spans));
    if (c.code == nullptr) {
      EXPECT_TRUE(entry.ok()) << c.target;
    } else {
      ASSERT_ERROR(c.code, c.message, entry);
    }
  }
}

TEST(SourceRelationText, TokensAndDebugNames) {
  EXPECT_EQ(source_relation_text(SourceRelation::converted_units), "converted_units");
  EXPECT_EQ(source_relation_debug_name(SourceRelation::converted_units), "ConvertedUnits");
  // Parsing takes the lower-case token and is case sensitive. The debug name has another spelling
  // and does not parse back: "Exact" yields nothing.
  EXPECT_EQ(parse_source_relation("retained_extra"), SourceRelation::retained_extra);
  EXPECT_FALSE(parse_source_relation("Exact"));
}

// The primary text is the word "primary", 7 bytes, which is where the length and the span end of 7
// in the next test come from. The named buffers become further sources after it.
core::Source memory_source(std::string name, std::map<std::string, std::string> buffers) {
  return std::move(core::source_from_memory_with_buffers(std::move(name), "primary", std::move(buffers))).value();
}

// The primary text and 299 buffers give 300 sources with one span each. An entry holds at most 256
// spans, so assembly splits them into two aggregated entries, of 256 and 44 spans, both targeting
// the whole value.
TEST(AssembleReadModule, DescriptorsAndAggregatedEntries) {
  std::map<std::string, std::string> buffers;
  for (int i = 0; i < 299; ++i) {
    char name[32];
    // The zero padding matters because the map sorts names as text. With it, b000 comes first and
    // b298 last, as the checks below expect.
    std::snprintf(name, sizeof name, "part/b%03d.csv", i);
    // Lengths cycle through 0 to 6, so some buffers are empty and still need a descriptor and a
    // span.
    buffers.emplace(name, std::string(static_cast<std::size_t>(i % 7), 'x'));
  }
  // The format declared on the source must reach the descriptor of the primary text.
  ASSERT_OK_AND_ASSIGN(core::Source source, declare_source_format(memory_source("dir/sub/case.raw", buffers), "psse"));
  ASSERT_OK_AND_ASSIGN(Module<Payload> module,
                       assemble_read_module(Payload{3}, source, {finding("kept", "f1", {span("/input", 0, 7)})}));
  EXPECT_EQ(module.value().n, 3);
  const ModuleEnvelope& envelope = module.envelope();
  ASSERT_EQ(envelope.sources().size(), 300u);
  EXPECT_EQ(envelope.sources()[0].id.text(), "/input");
  // The descriptor has only the last part of the path, while the retained source checked below
  // keeps the full name.
  EXPECT_EQ(envelope.sources()[0].name, "case.raw");
  EXPECT_EQ(envelope.sources()[0].byte_length, 7u);
  EXPECT_EQ(envelope.sources()[0].format->text(), "psse");
  EXPECT_FALSE(envelope.sources()[0].digest);
  EXPECT_EQ(envelope.sources()[1].id.text(), "part/b000.csv");
  EXPECT_EQ(envelope.sources()[1].name, "b000.csv");
  ASSERT_EQ(envelope.source_map().size(), 2u);
  EXPECT_EQ(envelope.source_map()[0].spans().size(), 256u);
  EXPECT_EQ(envelope.source_map()[1].spans().size(), 44u);
  for (const SourceMapEntry& entry : envelope.source_map()) {
    EXPECT_EQ(entry.target(), "");
    EXPECT_EQ(entry.relation(), SourceRelation::aggregated);
  }
  const core::SourceSpan& last = envelope.source_map()[1].spans().back();
  // The last buffer is number 298, and 298 = 42 * 7 + 4, so its span ends at byte 4.
  EXPECT_EQ(last.source().text(), "part/b298.csv");
  EXPECT_EQ(last.byte_end(), 298u % 7);
  ASSERT_TRUE(envelope.retained_source());
  EXPECT_EQ(envelope.retained_source()->name(), "dir/sub/case.raw");
  ASSERT_EQ(module.diagnostics().size(), 1u);
  // Assembly records no history; a reader that wants a parse entry adds it afterwards.
  EXPECT_TRUE(envelope.history().empty());
  EXPECT_EQ(envelope.producer(), new_producer());
}

TEST(AssembleReadModule, NamesAndFailures) {
  struct Case {
    std::string source_name;
    std::string descriptor_name;
  };
  // Both slash and backslash separate parts, whichever the platform. Trailing separators and "."
  // parts are skipped, so "x\y/.\" gives "y". When the last real part is ".." or there is none, as
  // in "a/.." and "/", the whole name is kept.
  const Case cases[] = {{"dir/sub/case.raw", "case.raw"}, {"dir\\case.m", "case.m"}, {"case.m", "case.m"},
                        {"dir/", "dir"},                  {"..", ".."},             {"a/..", "a/.."},
                        {"x\\y/.\\", "y"},                  {"/", "/"},               {"\\case.m", "case.m"},
                        {"a\\b/c.m", "c.m"},              {"a/b\\c.m", "c.m"}};
  for (const Case& c : cases) {
    ASSERT_OK_AND_ASSIGN(Module<Payload> module, assemble_read_module(Payload{}, memory_source(c.source_name, {}), {}));
    EXPECT_EQ(module.envelope().sources()[0].name, c.descriptor_name) << c.source_name;
    // Without a declared format the descriptor leaves it unset and does not infer one from the
    // file extension.
    EXPECT_FALSE(module.envelope().sources()[0].format);
  }
  // Diagnostics passed to assembly go through the same span check as inserted ones, and a bad one
  // fails the whole assembly, so no module is returned.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span refers to unknown source `other`",
               assemble_read_module(Payload{}, memory_source("case.m", {}), {finding("x", std::nullopt, {span("other", 0, 1)})}));
  // The refusal is for the capital letter and comes from declaring the format, before any assembly
  // takes place.
  ASSERT_ERROR("REQUEST.FORMAT.INVALID_ID",
               "a format ID must be bounded lower case ASCII segments separated by single hyphens",
               declare_source_format(memory_source("case.m", {}), "Psse"));
}

// A directory read without buffers has no text to describe, so there are no descriptors and no
// source map entry, not even an empty one. The source itself is still retained, so code using the
// envelope must not take a retained source to mean that the source list is nonempty.
TEST(AssembleReadModule, DirectorySourceWithoutBuffers) {
  const std::string directory = ::testing::TempDir();
  ASSERT_OK_AND_ASSIGN(core::Source source, core::source_from_path(directory));
  ASSERT_OK_AND_ASSIGN(Module<Payload> module, assemble_read_module(Payload{}, source, {}));
  EXPECT_TRUE(module.envelope().sources().empty());
  EXPECT_TRUE(module.envelope().source_map().empty());
  EXPECT_TRUE(module.envelope().retained_source());
}

}  // namespace
}  // namespace kelvane::facade::module_tests
