// Envelope checks: producer, spans against sources, identity indexes, keys and history bounds.
#include "core/validation/envelope_checks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/test_support.h"

namespace kelvane::core {
namespace {

// Checks the indexes and limits used on a record's envelope. Sources are inserted with a position
// and a byte length, and spans are then checked against that index; inserting a known id reports
// false rather than an error. Both indexes are also copied and grown to show that they share no
// entries. The remaining tests hold keys, parameters, notes and value types to their limits, with
// cases on either side of the bound. These two helpers unwrap results directly, so they need valid
// ids and unreversed offsets.
SourceId id(std::string text) { return std::move(new_source_id(std::move(text))).value(); }
SourceSpan span(std::string source, std::uint64_t start, std::uint64_t end) {
  return std::move(new_source_span(id(std::move(source)), start, end)).value();
}

TEST(Envelope, ProducerIdentity) {
  EXPECT_EQ(new_producer_identity(), (ProducerIdentity{"kelvane", "0.11.4"}));
}

TEST(Envelope, SpanCheckAgainstSources) {
  SourceIndex index;
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span refers to unknown source `/input`",
               check_source_span(span("/input", 0, 0), index, 0));
  ASSERT_OK_AND_ASSIGN(const bool inserted, index.insert(id("/input"), 0, 100));
  EXPECT_TRUE(inserted);
  // The repeated insert offers length 5, but the first entry must stay: the next check accepts a
  // span ending at 100, which a length of 5 would refuse.
  ASSERT_OK_AND_ASSIGN(const bool again, index.insert(id("/input"), 1, 5));
  EXPECT_FALSE(again);
  // The last argument is the number of sources, so position 0 is valid with a count of 1. The end
  // is exclusive and may equal the length, 100.
  EXPECT_OK(check_source_span(span("/input", 0, 100), index, 1));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span end 101 exceeds source `/input` length 100",
               check_source_span(span("/input", 0, 101), index, 1));
  ASSERT_ERROR("REQUEST.RECORD.INVALID_SPAN", "source span refers to unknown source `b.m`",
               check_source_span(span("b.m", 0, 1), index, 1));
  // A position outside the sources list counts as unknown.
  ASSERT_ERROR_CODE("REQUEST.RECORD.INVALID_SPAN", check_source_span(span("/input", 0, 1), index, 0));
}

// The index against a plain map on generated ids, across the count where lookups stop comparing
// every id: each insertion and each lookup gives what the map gives.
TEST(Envelope, SourceIndexMatchesAMap) {
  for (const std::size_t count : {std::size_t{1}, SourceIndex::k_scanned_sources, SourceIndex::k_scanned_sources + 1,
                                  std::size_t{300}}) {
    SourceIndex index;
    std::map<std::string, SourceIndex::Entry> expected;
    // A fixed starting state gives the same draws in each run. The multiplication wraps modulo
    // 2^64, which is well defined for unsigned integers, and the shifts below skip the low bits,
    // which vary least in such a generator.
    std::uint64_t state = 12345;
    for (std::size_t i = 0; i < 2 * count; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // About half the draws repeat an id already inserted.
      const std::string name = "part/" + std::to_string((state >> 33) % count) + ".csv";
      const std::uint64_t length = (state >> 20) % 1000;
      // The map's size before its own insertion serves as the new position. The map's entry is
      // built from that same size on the next line, so both sides must agree; a repeated id keeps
      // its first position and length on both.
      ASSERT_OK_AND_ASSIGN(const bool inserted, index.insert(id(name), expected.size(), length));
      const bool fresh = expected.emplace(name, SourceIndex::Entry{expected.size(), length}).second;
      ASSERT_EQ(inserted, fresh) << name;
      ASSERT_EQ(index.size(), expected.size());
    }
    // The loop includes count itself. Draws are taken modulo count, so that id was never inserted
    // and gives a sure miss, besides ids the draws happened to skip.
    for (std::size_t k = 0; k <= count; ++k) {
      const std::string name = "part/" + std::to_string(k) + ".csv";
      const SourceIndex::Entry* found = index.find(name);
      const auto want = expected.find(name);
      ASSERT_EQ(found != nullptr, want != expected.end()) << name;
      if (found == nullptr) continue;
      EXPECT_EQ(found->position, want->second.position) << name;
      EXPECT_EQ(found->byte_length, want->second.byte_length) << name;
    }
    // The prefix shared by the inserted ids is not an id itself, so a partial match must not be
    // found.
    EXPECT_EQ(index.find("part/"), nullptr);
  }
}

// Copies of both indexes own their entries: a copy grows without changing the original.
TEST(Envelope, IndexCopiesAreIndependent) {
  // The count of 0 covers copying empty indexes, where the copies receive their first entry after
  // the copy is made.
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{40}}) {
    SourceIndex sources;
    IdentityIndex ids;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_OK(sources.insert(id("s" + std::to_string(i)), i, i));
      ASSERT_OK(ids.insert("d" + std::to_string(i)));
    }
    SourceIndex source_copy = sources;
    IdentityIndex id_copy = ids;
    ASSERT_OK(source_copy.insert(id("extra"), count, 9));
    ASSERT_OK(id_copy.insert("extra"));
    EXPECT_EQ(sources.find("extra"), nullptr);
    EXPECT_FALSE(ids.contains("extra"));
    EXPECT_EQ(source_copy.size(), count + 1);
    EXPECT_EQ(id_copy.size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_NE(source_copy.find("s" + std::to_string(i)), nullptr);
      EXPECT_EQ(source_copy.find("s" + std::to_string(i))->position, i);
      EXPECT_TRUE(id_copy.contains("d" + std::to_string(i)));
    }
    // Up to here the copies were made by construction; this assigns over indexes that may already
    // hold entries, and the added entry must arrive with them.
    sources = source_copy;
    ids = id_copy;
    EXPECT_NE(sources.find("extra"), nullptr);
    EXPECT_TRUE(ids.contains("extra"));
  }
}

TEST(Envelope, IdentityIndexDetectsDuplicates) {
  IdentityIndex ids;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_OK_AND_ASSIGN(const bool fresh, ids.insert("d" + std::to_string(i)));
    ASSERT_TRUE(fresh);
  }
  ASSERT_OK_AND_ASSIGN(const bool duplicate, ids.insert("d7"));
  EXPECT_FALSE(duplicate);
  EXPECT_TRUE(ids.contains("d999"));
  EXPECT_FALSE(ids.contains("d1000"));
  // The refused duplicate must not be counted, so the size stays at the 1,000 distinct ids.
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_NE(SeededHash{}("a"), SeededHash{}("b"));
}

TEST(Envelope, LimitAndReserveErrors) {
  const Error full = module_limit_error("history entries", 65'536);
  EXPECT_EQ(full.text(), "REQUEST.RECORD.TOO_LARGE: the module already holds the maximum 65536 history entries");
  const Error reserve = identity_index_reserve_error(ErrorCause::allocation_failure());
  EXPECT_EQ(reserve.text(), "REQUEST.RECORD.ALLOCATION_REFUSED: cannot reserve the record identity index");
  // The printed text does not mention the allocation failure, so the cause has to be reachable
  // from the error itself.
  EXPECT_NE(reserve.cause(), nullptr);
}

TEST(Envelope, ExtensionKeys) {
  for (const char* good : {"a.b", "x.y.z", "Vendor-1.\xC3\xA9_x"}) EXPECT_TRUE(is_namespaced_extension_key(good)) << good;
  // A key needs a dot with a nonempty part on each side, so "a..b" fails for its empty middle. The
  // length 4 keeps the NUL and the b after it in the last string.
  for (const std::string& bad : {std::string{"ab"}, std::string{".ab"}, std::string{"ab."}, std::string{"a..b"},
                                 std::string{}, std::string{"a.\0b", 4}}) {
    EXPECT_FALSE(is_namespaced_extension_key(bad)) << bad;
  }
  // The two bytes of "a." count toward the limit: 2 + 65,535 = 65,537 is refused, while 2 + 65,534
  // = 65,536 is accepted.
  EXPECT_FALSE(is_namespaced_extension_key("a." + std::string(65'535, 'b')));
  EXPECT_TRUE(is_namespaced_extension_key("a." + std::string(65'534, 'b')));
}

TEST(Envelope, HistoryParameters) {
  std::map<std::string, int> parameters;
  for (int i = 0; i < 256; ++i) parameters.emplace("p" + std::to_string(i), i);
  EXPECT_OK(check_history_parameters(parameters));
  parameters.emplace("p256", 0);
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a history entry carries more than 256 parameters",
               check_history_parameters(parameters));
  // This map is far below the count limit, so the empty key alone causes the refusal.
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history parameter key must be nonempty and bounded",
               check_history_parameters(std::map<std::string, int>{{"", 1}, {"a", 2}}));
}

TEST(Envelope, HistoryNotes) {
  std::vector<std::string> assumptions;
  // Despite its name the call also appends the accepted note, which is how the list reaches 256
  // entries for the count check that follows.
  for (int i = 0; i < 256; ++i) ASSERT_OK(check_history_assumptions(assumptions, "note", "assumptions"));
  // The count is tested before the note.
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "a history entry carries more than 256 assumptions",
               check_history_assumptions(assumptions, "", "assumptions"));
  EXPECT_EQ(assumptions.size(), 256u);
  std::vector<std::string> losses;
  ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history losses note must be nonempty and bounded",
               check_history_assumptions(losses, "", "losses"));
  // A refused note must not be stored.
  EXPECT_TRUE(losses.empty());
}

TEST(Envelope, HistoryValueTypes) {
  // On success the text itself comes back, so the full 65,536 bytes are checked for length; one
  // byte more is refused below.
  ASSERT_OK_AND_ASSIGN(const std::string kept, check_history_value_type(std::string(65'536, 't')));
  EXPECT_EQ(kept.size(), 65'536u);
  for (const std::string& bad : {std::string(65'537, 't'), std::string{}}) {
    ASSERT_ERROR("REQUEST.RECORD.INVALID_IDENTIFIER", "a history value type must be nonempty and bounded",
                 check_history_value_type(bad));
  }
}

}  // namespace
}  // namespace kelvane::core
