// The attribute names the assembly gathers in one pass: each wanted name finds exactly the record's
// entry of that name, whatever byte a near name differs in.
#include "tx/format/xiidm/assembly_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::tx::xiidm_assembly {
namespace {

// Names of one length (and mostly one last byte) that differ in a single byte: first, inside the
// first word, at a word's edge, in the last byte. Lengths cover every branch of a comparison of
// one, two to three, four to seven, eight and more bytes.
constexpr std::array<std::string_view, 24> k_wanted = {
    "p",  "q",   "b1",  "g1",  "ab1",  "bus1",  "bus2",  "node1", "node2", "pqrstu1", "qqrstu1", "abcdefg1",
    "abcdefh1", "connectableBus1", "connectableBus2", "voltageLevelId1", "abcdefghijklmnop", "abcdefghijklmnoq",
    "abcdefghXjklmnop", "abcdefghijklmnopq", "bbcdefghijklmnopq", "x", "xy", "a23456789012345678901234567890"};

// Whether the wanted name is present, found by plain comparison of whole texts.
std::optional<std::string_view> expected_value(const std::vector<std::pair<std::string, std::string>>& entries,
                                               std::string_view name) {
  for (const auto& [entry_name, value] : entries) {
    if (entry_name == name) return std::string_view(value);
  }
  return std::nullopt;
}

TEST(XiidmAssemblyNames, EachWantedNameFindsOnlyItsOwnEntry) {
  static constexpr AttributeNames<24> names(k_wanted);
  // Records: each holds a few wanted names and near misses of others (one byte changed, one byte
  // longer or shorter), with values naming the entry.
  const std::vector<std::vector<std::string>> records = {
      {"p", "q", "b1", "bus1", "connectableBus1", "voltageLevelId1"},
      {"r", "b2", "g1", "bus3", "node1", "connectableBus3", "voltageLevelId2"},
      {"abcdefg1", "abcdefh2", "pqrstu1", "pqrstu2", "qqrstu2"},
      {"abcdefghijklmnop", "abcdefghijklmnoz", "zbcdefghijklmnop", "abcdefghijklmnopq"},
      {"abcdefghXjklmnop", "abcdefgXijklmnop", "bbcdefghijklmnopq", "abcdefghijklmnop1"},
      {"a23456789012345678901234567890", "a23456789012345678901234567891", "xy", "x"},
      {"a23456789012345678901234567899", "ab", "bus", "connectableBus", "node12", "xz"},
      {},
  };
  for (const std::vector<std::string>& record : records) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : record) entries.emplace_back(name, "value of " + name);
    const AttributeMap map(entries);
    const std::array<std::optional<std::string_view>, 24> found = gather_attributes(map, names);
    for (std::size_t k = 0; k < k_wanted.size(); ++k) {
      EXPECT_EQ(found[k], expected_value(entries, k_wanted[k])) << "wanted " << k_wanted[k];
    }
  }
}

// A map of a read document holds some names and values as places in the document and copies the
// others; a pooled copy holds its own texts in the pool. Every mix of the two, for the name and the
// value of one entry, gathers what a lookup finds.
TEST(XiidmAssemblyNames, TextsHeldInTheDocumentAndCopiedAreGatheredAlike) {
  static constexpr AttributeNames<24> names(k_wanted);
  const std::string document = "p=held p, bus1=held bus1, node2=held node2, xy=held xy";
  const std::string_view held(document);
  AttributeMap map;
  map.hold(held);
  const auto in_document = [&](std::string_view text) { return held.substr(held.find(text), text.size()); };
  map.append(in_document("p"), in_document("held p"));              // both held
  map.append(std::string("q"), in_document("held bus1"));           // a copied name, a held value
  map.append(in_document("bus1"), std::string("copied bus1"));      // a held name, a copied value
  map.append(std::string("node1"), std::string("copied node1"));    // both copied
  map.append(in_document("node2"), in_document("held node2"));
  map.append(std::string("r"), std::string("not wanted"));
  map.append(in_document("xy"), std::string("copied xy"));
  AttributePool pool;
  const AttributeMap pooled = AttributeMap::pooled_copy(map, pool);
  for (const AttributeMap* gathered : std::array<const AttributeMap*, 2>{&map, &pooled}) {
    const std::array<std::optional<std::string_view>, 24> found = gather_attributes(*gathered, names);
    for (std::size_t k = 0; k < k_wanted.size(); ++k) {
      EXPECT_EQ(found[k], gathered->find(k_wanted[k])) << "wanted " << k_wanted[k];
    }
    EXPECT_EQ(found[0], std::optional<std::string_view>("held p"));
    EXPECT_EQ(found[1], std::optional<std::string_view>("held bus1"));
    EXPECT_EQ(found[5], std::optional<std::string_view>("copied bus1"));
    EXPECT_EQ(found[7], std::optional<std::string_view>("copied node1"));
  }
}

TEST(XiidmAssemblyNames, NamesOfOneLengthAndLastByteAreAllFound) {
  // Every wanted name shares its length and last byte with the others, so they all chain together.
  static constexpr AttributeNames<5> names(std::array<std::string_view, 5>{"aaaa1", "baaa1", "abaa1", "aaba1", "aaab1"});
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(names.place_of(names[k]), k);
  }
  EXPECT_EQ(names.place_of("aaaa9"), AttributeNames<5>::k_none);
  EXPECT_EQ(names.place_of("aaaa"), AttributeNames<5>::k_none);
  EXPECT_EQ(names.place_of(""), AttributeNames<5>::k_none);
  EXPECT_EQ(names.place_of(std::string(64, 'a')), AttributeNames<5>::k_none);
}

// The index of voltage levels by id against a map of the same entries: ids that differ in one byte
// or by a prefix, an empty id, and more levels than the room given (the slots grow).
TEST(XiidmLevelIndex, FindsWhatAMapOfTheSameEntriesHolds) {
  std::vector<std::string> ids = {"", "V", "VL", "VL1", "VL10", "VL1 ", "WL1", "VL100000000000001", "VL100000000000002"};
  for (int i = 0; i < 300; ++i) ids.push_back("level/" + std::to_string(i * 7919 % 1000));
  std::vector<XiidmVoltageLevel> records(ids.size());
  LevelIndex index;
  index.reserve(4);
  std::map<std::string, const XiidmVoltageLevel*> expected;
  EXPECT_EQ(index.find("VL"), index.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    records[i].id = ids[i];
    LevelEntry entry;
    entry.level = &records[i];
    index.insert(records[i].id, std::move(entry));
    expected[ids[i]] = &records[i];
  }
  for (const auto& [id, record] : expected) {
    const auto* found = index.find(id);
    ASSERT_NE(found, index.end()) << id;
    EXPECT_EQ(found->first, id);
    EXPECT_EQ(found->second.level, record) << id;
  }
  for (std::string_view absent : {"VL2", "vl1", "VL1  ", "level/1000", "level/", "VL10000000000000"}) {
    EXPECT_FALSE(index.contains(absent)) << absent;
  }
  // Each entry's next is the one given after it, and the last has none.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto* next = index.next(index.find(ids[i]));
    if (i + 1 == ids.size()) {
      EXPECT_EQ(next, nullptr);
    } else {
      ASSERT_NE(next, nullptr) << ids[i];
      EXPECT_EQ(next->second.level, &records[i + 1]) << ids[i];
    }
  }
}

}  // namespace
}  // namespace kelvane::tx::xiidm_assembly
