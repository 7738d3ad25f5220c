#include "tx/network/component_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace kelvane::tx {
namespace {

ComponentMetadata component_order_record(const std::string& type, const std::string& local, int tag) {
  return ComponentMetadata{.component = core::new_component_id(type, local).value(), .name = std::to_string(tag)};
}

// Local ids drawn to hit every branch of the order: short ones, ones sharing their first eight bytes
// (or all of them), bytes above 0x7F, and repeats of one identity (told apart by their name).
std::vector<ComponentMetadata> component_order_records(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  const std::vector<std::string> types = {"load", "bus_breaker_bus", "voltage_level", std::string(70, 'k'), "a"};
  const std::vector<std::string> stems = {"", "VL_400_", "VL_400_S", "\xC3\xA9t", "B", "\x7F", "\x80"};
  std::vector<ComponentMetadata> records;
  for (std::size_t i = 0; i < count; ++i) {
    std::string local = stems[random() % stems.size()];
    const std::size_t extra = random() % 4;
    for (std::size_t k = 0; k < extra; ++k) local += static_cast<char>('0' + random() % 3);
    if (local.empty()) local = "x";
    records.push_back(component_order_record(types[random() % types.size()], local, static_cast<int>(i)));
  }
  return records;
}

// The records in the order a stable sort by (type, local id) gives.
std::vector<ComponentMetadata> stably_sorted_by_identity(std::vector<ComponentMetadata> records) {
  std::stable_sort(records.begin(), records.end(), [](const ComponentMetadata& a, const ComponentMetadata& b) {
    return std::forward_as_tuple(a.component.component_type(), a.component.local_id()) <
           std::forward_as_tuple(b.component.component_type(), b.component.local_id());
  });
  return records;
}

TEST(ComponentMetadataOrder, MatchesAStableSortByIdentity) {
  struct Case {
    std::size_t count;
    unsigned seed;
  };
  // Below, at and above the size where the radix sort takes over, and where it reads wider digits
  // (about 6,000 records a type).
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{63, 4}, Case{64, 5}, Case{65, 6}, Case{1000, 7},
                       Case{20'000, 8}, Case{30'000, 10}}) {
    std::vector<ComponentMetadata> records = component_order_records(c.count, c.seed);
    std::vector<ComponentMetadata> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [](const ComponentMetadata& a, const ComponentMetadata& b) {
      return std::forward_as_tuple(a.component.component_type(), a.component.local_id()) <
             std::forward_as_tuple(b.component.component_type(), b.component.local_id());
    });
    sort_component_metadata(records);
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(records[i], expected[i]) << "count " << c.count << " at " << i << ": "
                                         << records[i].component.to_string() << " against "
                                         << expected[i].component.to_string();
    }
  }
}

TEST(ComponentMetadataOrder, MatchesAStableSortOfManyUuidsOfOneType) {
  // UUIDs of one generator (hex digits, a few sharing their first eight bytes), more of one type than
  // the wide digits start at, and a few of another type between them.
  std::mt19937 random(11);
  const auto hex = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "0123456789abcdef"[random() % 16];
    return text;
  };
  std::vector<ComponentMetadata> records;
  for (int i = 0; i < 9000; ++i) {
    const std::string head = i % 97 == 0 && !records.empty() ? std::string(records.back().component.local_id()).substr(0, 8)
                                                             : hex(8);
    const std::string local = head + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12);
    records.push_back(component_order_record(i % 50 == 0 ? "bus" : "switch", local, i));
  }
  const std::vector<ComponentMetadata> expected = stably_sorted_by_identity(records);
  sort_component_metadata(records);
  EXPECT_EQ(records, expected);
}

TEST(ComponentMetadataOrder, MatchesAStableSortWhenTypesHoldManyFewOrOneRecord) {
  // One type of many records (sorted by its own radix passes), one of a few (a comparison sort) and
  // one of a single record, interleaved.
  std::vector<ComponentMetadata> records;
  for (ComponentMetadata& drawn : component_order_records(700, 9)) {
    const std::size_t i = records.size();
    const std::string type = i == 350 ? "a" : i % 23 == 0 ? "bus" : "load";
    records.push_back(component_order_record(type, std::string(drawn.component.local_id()), static_cast<int>(i)));
  }
  std::vector<ComponentMetadata> expected = records;
  std::stable_sort(expected.begin(), expected.end(), [](const ComponentMetadata& a, const ComponentMetadata& b) {
    return std::forward_as_tuple(a.component.component_type(), a.component.local_id()) <
           std::forward_as_tuple(b.component.component_type(), b.component.local_id());
  });
  sort_component_metadata(records);
  EXPECT_EQ(records, expected);
}

TEST(ComponentMetadataOrder, MatchesAStableSortWhenManyTypesAlternate) {
  // More types than a type is looked for among by where its text lies, drawn in turn at random,
  // some long enough that each identity holds a text of its own; below and above the radix size.
  // The type tables stand on the stack up to 32 types and on the heap past them.
  for (const std::size_t type_count : {std::size_t{40}, std::size_t{32}, std::size_t{33}}) {
    std::vector<std::string> types;
    for (std::size_t t = 0; t < type_count; ++t) {
      types.push_back(t % 7 == 0 ? std::string(60 + t, static_cast<char>('a' + t % 26)) : "type_" + std::to_string(t));
    }
    for (const std::size_t count : {std::size_t{50}, std::size_t{3000}}) {
      std::mt19937 random(static_cast<unsigned>(count + type_count - 40));
      std::vector<ComponentMetadata> records;
      for (std::size_t i = 0; i < count; ++i) {
        records.push_back(component_order_record(types[random() % types.size()],
                                                 "id" + std::to_string(random() % 500), static_cast<int>(i)));
      }
      std::vector<ComponentMetadata> expected = records;
      std::stable_sort(expected.begin(), expected.end(), [](const ComponentMetadata& a, const ComponentMetadata& b) {
        return std::forward_as_tuple(a.component.component_type(), a.component.local_id()) <
               std::forward_as_tuple(b.component.component_type(), b.component.local_id());
      });
      sort_component_metadata(records);
      EXPECT_EQ(records, expected) << count << " records of " << type_count << " types";
    }
  }
}

TEST(ComponentMetadataOrder, KeepsAnOrderedListAndOneSharedDigit) {
  // Every local id the same but for its last byte, already in order and in reverse: the radix
  // passes over the shared bytes are skipped.
  std::vector<ComponentMetadata> records;
  for (int i = 0; i < 300; ++i) records.push_back(component_order_record("bus", "n" + std::to_string(1000 + i), i));
  const std::vector<ComponentMetadata> expected = records;
  sort_component_metadata(records);
  EXPECT_EQ(records, expected);
  std::reverse(records.begin(), records.end());
  sort_component_metadata(records);
  EXPECT_EQ(records, expected);
}

TEST(ComponentMetadataOrder, MatchesAStableSortWhenEachTypeStandsInAFewAscendingRuns) {
  // Each type's records in `runs` ascending runs (as ids that number their records stand: one run
  // per count of digits), the runs sharing identities and first eight bytes; interleaved with a
  // second type. Up to eight runs are merged, more are radix sorted.
  for (const std::size_t runs : {2u, 3u, 5u, 8u, 9u}) {
    std::mt19937 random(static_cast<unsigned>(runs));
    std::vector<ComponentMetadata> records;
    for (std::size_t run = 0; run < runs; ++run) {
      std::vector<std::string> locals;
      for (int i = 0; i < 40; ++i) {
        const std::vector<std::string> stems = {"B", "VL_400_S", "\x80"};
        locals.push_back(stems[random() % stems.size()] + std::to_string(random() % 30));
      }
      std::sort(locals.begin(), locals.end());
      for (const std::string& local : locals) {
        const int tag = static_cast<int>(records.size());
        records.push_back(component_order_record(tag % 7 == 0 ? "load" : "bus", local, tag));
      }
    }
    std::vector<ComponentMetadata> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [](const ComponentMetadata& a, const ComponentMetadata& b) {
      return std::forward_as_tuple(a.component.component_type(), a.component.local_id()) <
             std::forward_as_tuple(b.component.component_type(), b.component.local_id());
    });
    sort_component_metadata(records);
    EXPECT_EQ(records, expected) << runs << " runs";
  }
}

TEST(ComponentMetadataOrder, MatchesAStableSortWhenLongIdsShareTheirLeadingWords) {
  // Local ids that share one, two or three words of eight bytes, ending at, before and just past a
  // word's edge, some with the lowest byte an id may hold (next to the padding of a short word) and
  // many repeated: groups of a few ids (ordered in place), of dozens (merged or compared) and of
  // hundreds (radix sorted).
  struct Case {
    std::size_t count;
    unsigned seed;
  };
  const std::string low(1, '\x01');
  const std::vector<std::string> stems = {"S1VL2_BB", "S1VL2_BBS1_LD2_D", "S1VL2_BBS1_LD2_DISCONN", "S1VL2_B",
                                          "S1VL2_BB" + low, "S1VL2_BB" + low + low, "S1VL2_BBS1" + low};
  const std::vector<std::string> tails = {"", "0", "1", "_", "\x80", low, "ISCONNECTOR", "ISCONNECTOR_2"};
  for (const Case c : {Case{3, 11}, Case{12, 12}, Case{40, 13}, Case{70, 14}, Case{500, 15}, Case{3000, 16}}) {
    std::mt19937 random(c.seed);
    std::vector<ComponentMetadata> records;
    for (std::size_t i = 0; i < c.count; ++i) {
      std::string local = stems[random() % stems.size()];
      for (std::size_t k = random() % 3; k > 0; --k) local += tails[random() % tails.size()];
      const std::string type = i % 5 == 0 ? "load" : "switch";
      records.push_back(component_order_record(type, local, static_cast<int>(i)));
    }
    std::vector<ComponentMetadata> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [](const ComponentMetadata& a, const ComponentMetadata& b) {
      return std::forward_as_tuple(a.component.component_type(), a.component.local_id()) <
             std::forward_as_tuple(b.component.component_type(), b.component.local_id());
    });
    sort_component_metadata(records);
    EXPECT_EQ(records, expected) << c.count << " records";
  }
}

}  // namespace
}  // namespace kelvane::tx
