// The read state's own indexes: the identifier index and the counts of unmapped names.
#include "tx/format/xiidm/document.h"
#include "tx/format/xiidm/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::tx::xiidm_read_state_tests {
namespace {

// Distinct identifiers as documents write them: short runs of one prefix and a number, a few long
// ones, and texts that differ in one byte only.
std::vector<std::string> identifiers(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t k = 0; ids.size() < count; ++k) {
    ids.push_back("B" + std::to_string(k));
    if (k % 3 == 0) ids.push_back("S1VL1_BBS_LD1_DISCONNECTOR_" + std::to_string(k));
    // Each length and letter once (40 lengths and 26 letters: 520 of them).
    if (k % 5 == 0 && k < 520 * 5) {
      ids.push_back(std::string(1 + (k / 5) % 40, static_cast<char>('a' + (k / 5) % 26)));
    }
  }
  ids.resize(count);
  return ids;
}

TEST(XiidmIdentifierIndex, EveryInsertedIdentifierFindsItsOwnEntryThroughEveryGrowth) {
  // 40,000 identifiers take the index through a dozen growths from its first 16 slots.
  const std::vector<std::string> ids = identifiers(40'000);
  XiidmIdentifierIndex index;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    XiidmIdentifierIndex::Entry* entry = index.insert(ids[k], static_cast<std::uint32_t>(k));
    ASSERT_NE(entry, nullptr) << ids[k];
    EXPECT_EQ(entry->metadata, k);
    EXPECT_EQ(entry->equipment, XiidmIdentifierIndex::k_no_equipment);
    if (k % 2 == 0) entry->equipment = static_cast<std::uint32_t>(k / 2);
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const XiidmIdentifierIndex::Entry* found = index.find(ids[k]);
    ASSERT_NE(found, nullptr) << ids[k];
    EXPECT_EQ(found->metadata, k) << ids[k];
    EXPECT_EQ(found->equipment, k % 2 == 0 ? k / 2 : XiidmIdentifierIndex::k_no_equipment) << ids[k];
  }
}

TEST(XiidmIdentifierIndex, APresizedIndexStillGrowsPastItsRoom) {
  // Room for a small document's records taken at once, then three times as many inserted.
  const std::vector<std::string> ids = identifiers(3'000);
  XiidmIdentifierIndex index;
  index.reserve(1'000, 0);
  for (std::size_t k = 0; k < ids.size(); ++k) ASSERT_NE(index.insert(ids[k], static_cast<std::uint32_t>(k)), nullptr);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    ASSERT_NE(index.find(ids[k]), nullptr) << ids[k];
    EXPECT_EQ(index.find(ids[k])->metadata, k) << ids[k];
    EXPECT_EQ(index.insert(ids[k], 0), nullptr) << ids[k];
  }
}

// An end that closes nothing or another element than the innermost open one is refused, naming both.
TEST(XiidmWalk, UnmatchedEndsAreRefused) {
  const std::string ns = "http://www.powsybl.org/schema/iidm/1_17";
  const auto message = [](const CaseResult<void>& result) {
    const auto* read = std::get_if<CaseError::FormatRead>(&result.error().value());
    return read == nullptr ? std::string("(other error)") : read->message;
  };
  XiidmReadState state;
  FindingCollector findings;
  EXPECT_EQ(message(handle_xiidm_end(state, "network", findings)), "unexpected closing element `network`");
  XiidmStartEvent root;
  root.local_name = "network";
  root.namespace_uri = ns;
  root.attributes = AttributeMap({{"xmlns:iidm", ns},
                                  {"id", "N"},
                                  {"caseDate", "2020-01-01T00:00:00Z"},
                                  {"forecastDistance", "0"},
                                  {"sourceFormat", "test"},
                                  {"minimumValidationLevel", "STEADY_STATE_HYPOTHESIS"}});
  ASSERT_TRUE(handle_xiidm_start(state, root, findings).ok());
  EXPECT_EQ(message(handle_xiidm_end(state, "substation", findings)),
            "closing element `substation` does not match `network`");
  EXPECT_TRUE(handle_xiidm_end(state, "network", findings).ok());
  EXPECT_EQ(message(handle_xiidm_end(state, "network", findings)), "unexpected closing element `network`");
}

TEST(XiidmIdentifierIndex, RefusesARepeatAndFindsNoAbsentIdentifier) {
  const std::vector<std::string> ids = identifiers(5'000);
  XiidmIdentifierIndex index;
  EXPECT_EQ(index.find("B0"), nullptr);  // nothing inserted yet
  for (std::size_t k = 0; k < ids.size(); ++k) ASSERT_NE(index.insert(ids[k], static_cast<std::uint32_t>(k)), nullptr);
  // Each repeat is refused and leaves the first entry as it was.
  for (std::size_t k = 0; k < ids.size(); k += 7) {
    EXPECT_EQ(index.insert(ids[k], 999'999), nullptr) << ids[k];
    EXPECT_EQ(index.find(ids[k])->metadata, k);
  }
  // Texts one byte off an inserted one, a prefix of one, one longer and the empty text.
  for (const std::string& absent : std::vector<std::string>{"B", "B5000000", "C0", "S1VL1_BBS_LD1_DISCONNECTOR_", "aa" + std::string(40, 'a'),
                                   std::string()}) {
    EXPECT_EQ(index.find(absent), nullptr) << absent;
  }
}

TEST(XiidmIdentifierIndex, ViewedAndCopiedIdentifiersBothFindTheirEntries) {
  // Identifiers in one lasting document text, viewed there, mixed with identifiers given from a
  // scratch buffer that is written over after each insertion, so only a copy of those is left to
  // find (some of them longer than the index's own blocks of text).
  std::vector<std::string> ids = identifiers(6'000);
  for (std::size_t k = 0; k < ids.size(); k += 1'000) ids[k] += std::string(5'000, 'L');
  std::string document;
  std::vector<std::string_view> viewed(ids.size());
  for (std::size_t k = 1; k < ids.size(); k += 3) document += ids[k];
  for (std::size_t k = 1, at = 0; k < ids.size(); k += 3, at += ids[k - 3].size()) {
    viewed[k] = std::string_view(document).substr(at, ids[k].size());
  }
  XiidmIdentifierIndex index;
  index.reserve(ids.size(), document.size());
  std::string scratch;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k % 3 == 1) {
      ASSERT_EQ(viewed[k], ids[k]);
      ASSERT_NE(index.insert(viewed[k], static_cast<std::uint32_t>(k), true), nullptr) << ids[k];
    } else {
      scratch = ids[k];
      ASSERT_NE(index.insert(scratch, static_cast<std::uint32_t>(k)), nullptr) << ids[k];
      scratch.assign(scratch.size(), '#');
    }
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const XiidmIdentifierIndex::Entry* found = index.find(ids[k]);
    ASSERT_NE(found, nullptr) << ids[k];
    EXPECT_EQ(found->metadata, k) << ids[k];
    // A repeat is refused whichever way either was given.
    EXPECT_EQ(index.insert(ids[k], 999'999, k % 2 == 0), nullptr) << ids[k];
  }
  EXPECT_EQ(index.find(std::string(ids[0].size(), '#')), nullptr);
}

TEST(XiidmReadState, CountedPairsListAsPairsOfStringsOrderThem) {
  // Pairs that share a first text and differ after it, one a prefix of another, counted repeatedly
  // and out of order.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"bus", "fictitiousP0"}, {"bus", "fictitious"}, {"busbarSection", "v"}, {"bus", "fictitiousP0"},
      {"", "x"},               {"bus", ""},           {"b", "z"},           {"busbarSection", "v"},
      {"bus", "fictitious"},   {"bus", "fictitiousP0"}};
  TextPairCounts counts;
  std::map<std::pair<std::string, std::string>, std::uint64_t> expected;
  for (const auto& [first, second] : pairs) {
    count_text_pair(counts, std::string_view(first), std::string_view(second));
    ++expected[{first, second}];
  }
  ASSERT_EQ(counts.size(), expected.size());
  auto at = expected.begin();
  for (const TextPairCounts::Counted& counted : counts.ordered()) {
    const std::pair<std::string, std::string> key{counted.first, counted.second};
    EXPECT_EQ(key, at->first);
    EXPECT_EQ(counted.count, at->second) << key.first << " " << key.second;
    ++at;
  }
}

// The first few pairs are the first of the whole order, for every bound from none to past the count,
// whichever order the pairs were counted in (ascending, descending, and interleaved).
TEST(XiidmReadState, FirstCountedPairsAreTheFirstOfTheWholeOrder) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int k = 0; k < 12; ++k) {
    pairs.emplace_back(k % 3 == 0 ? "busbarSectionPosition" : "x" + std::to_string(k % 4), "S" + std::to_string(k));
  }
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {5, 0, 11, 3, 8, 1, 10, 6, 2, 9, 4, 7}};
  for (const std::vector<std::size_t>& order : orders) {
    TextPairCounts counts;
    std::map<std::pair<std::string, std::string>, std::uint64_t> expected;
    for (const std::size_t k : order) {
      for (std::size_t repeat = 0; repeat <= k % 2; ++repeat) {
        count_text_pair(counts, pairs[k].first, pairs[k].second);
        ++expected[pairs[k]];
      }
    }
    for (std::size_t kept = 0; kept <= pairs.size() + 1; ++kept) {
      const std::vector<TextPairCounts::Counted> first = counts.first_ordered(kept);
      ASSERT_EQ(first.size(), std::min(kept, expected.size())) << kept;
      auto at = expected.begin();
      for (const TextPairCounts::Counted& counted : first) {
        EXPECT_EQ((std::pair<std::string, std::string>{counted.first, counted.second}), at->first) << kept;
        EXPECT_EQ(counted.count, at->second) << kept;
        ++at;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::tx::xiidm_read_state_tests
