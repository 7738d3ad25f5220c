/*
 * Checks lookups over parsed records: transformer ends, converters, generators, boundary lines and
 * coordinate source names. The list searches share one protocol: the caller passes a position by
 * reference, the search starts there and leaves it just after the match, or at the end of the list
 * when nothing matches. A second call with the same variable therefore continues the search, and a
 * test sets it back to 0 to begin again. The boundary-line index instead maps identifiers to
 * entries of a list that must outlive it.
 */
#include "tx/format/egret/lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "tx/format/xiidm/emission_index.h"

namespace kelvane::tx {
namespace {

ComponentId egret_id(std::string type, std::string local) {
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

// An empty argument leaves its property out of the record, so the cases with no class, owner or
// number test a missing property rather than an empty one.
ComponentMetadata end_record(std::string local, std::string cls, std::string owner, std::string number) {
  ComponentMetadata record{egret_id("transformer_end", std::move(local))};
  if (!cls.empty()) record.properties["cgmes_class"] = std::move(cls);
  if (!owner.empty()) record.properties["PowerTransformerEnd.PowerTransformer"] = std::move(owner);
  if (!number.empty()) record.properties["TransformerEnd.endNumber"] = std::move(number);
  return record;
}

// ---- Transformer ends ----

struct EndCase {
  // Serves as the failure message and, with spaces replaced, as the test name, so labels must stay
  // unique within the list.
  std::string_view label;
  std::string cls;
  std::string owner;
  std::string number;
  bool matches;
};

class TransformerEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(TransformerEndTest, OneRecordAgainstEndOneOfT1) {
  const EndCase& c = GetParam();
  const std::vector<ComponentMetadata> entries{end_record("E", c.cls, c.owner, c.number)};
  // The end belongs to T1 if its owner equals one of these names, so a record may refer to the
  // transformer by either.
  const std::vector<std::string_view> names{"T1", "uuid-of-T1"};
  std::size_t position = 0;
  const ComponentMetadata* found = find_cgmes_transformer_end(entries, position, names, 1);
  EXPECT_EQ(found != nullptr, c.matches) << c.label;
  EXPECT_EQ(position, 1u) << c.label;  // after the match, or at the end
}

// The end number is compared as a number, so "1", "1.0" and "1e0" all match end 1. The whole
// string must be numeric: "1 " with its trailing space is refused, as are "inf" and "one". Class
// and owner must match exactly, case included.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformerEndTest,
    ::testing::Values(EndCase{"integer", "PowerTransformerEnd", "T1", "1", true},
                      EndCase{"decimal", "PowerTransformerEnd", "T1", "1.0", true},
                      EndCase{"exponent", "PowerTransformerEnd", "T1", "1e0", true},
                      EndCase{"other identity of the set", "PowerTransformerEnd", "uuid-of-T1", "1", true},
                      EndCase{"other end", "PowerTransformerEnd", "T1", "2", false},
                      EndCase{"fraction", "PowerTransformerEnd", "T1", "1.5", false},
                      EndCase{"infinite", "PowerTransformerEnd", "T1", "inf", false},
                      EndCase{"not a number", "PowerTransformerEnd", "T1", "one", false},
                      EndCase{"trailing text", "PowerTransformerEnd", "T1", "1 ", false},
                      EndCase{"no end number", "PowerTransformerEnd", "T1", "", false},
                      EndCase{"other class", "TransformerEnd", "T1", "1", false},
                      EndCase{"no class", "", "T1", "1", false},
                      EndCase{"other owner", "PowerTransformerEnd", "T2", "1", false},
                      EndCase{"owner differs in case", "PowerTransformerEnd", "t1", "1", false},
                      EndCase{"no owner", "PowerTransformerEnd", "", "1", false}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
      std::string name;
      // GoogleTest does not accept spaces in parameter names: "other end" becomes other_end.
      for (char c : info.param.label) name += (c == ' ') ? '_' : c;
      return name;
    });

TEST(TransformerEnd, SecondCallFromTheSamePositionFindsAnAmbiguity) {
  const std::vector<ComponentMetadata> entries{end_record("A", "PowerTransformerEnd", "T1", "1"),
                                               end_record("B", "PowerTransformerEnd", "T1", "2"),
                                               end_record("C", "PowerTransformerEnd", "T1", "1.0")};
  const std::vector<std::string_view> names{"T1"};
  std::size_t position = 0;
  // A is at index 0, so the search stops with position 1, ready for a second look at the rest.
  const ComponentMetadata* first = find_cgmes_transformer_end(entries, position, names, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->component.local_id(), "A");
  EXPECT_EQ(position, 1u);
  // From index 1 the search passes over B, which is end 2, and finds C at index 2, leaving
  // position 3. A non-null second result is how a caller learns that two records claim the same
  // end.
  const ComponentMetadata* second = find_cgmes_transformer_end(entries, position, names, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->component.local_id(), "C");
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(find_cgmes_transformer_end(entries, position, names, 1), nullptr);

  // The narrowed form walks pointers with the same test; an empty set matches nothing.
  const std::vector<const ComponentMetadata*> narrowed{&entries[1], &entries[2]};
  position = 0;
  // The result is the pointer held in the list, so it still addresses the record in entries, not a
  // copy.
  EXPECT_EQ(find_cgmes_transformer_end(std::span<const ComponentMetadata* const>(narrowed), position, names, 2),
            &entries[1]);
  position = 0;
  // With no names to compare, the search still runs through the list, so position ends at 3.
  EXPECT_EQ(find_cgmes_transformer_end(entries, position, {}, 1), nullptr);
  EXPECT_EQ(position, entries.size());
}

// ---- Converters and generators ----

TEST(EquipmentSearch, ConvertersAndGeneratorsFromAPosition) {
  std::vector<VoltageSourceConverter> converters;
  // C3 gets a different component type, which lets the last check show that a matching local id
  // alone is not enough.
  for (auto [type, local] : {std::pair{"voltage_source_converter", "C1"}, std::pair{"voltage_source_converter", "C2"},
                             std::pair{"line_commutated_converter", "C3"}}) {
    converters.push_back(VoltageSourceConverter{egret_id(type, local)});
  }
  std::size_t position = 0;
  EXPECT_TRUE(has_voltage_source_converter(converters, position, egret_id("voltage_source_converter", "C2")));
  EXPECT_EQ(position, 2u);
  // C1 exists but lies before position 2, so a search that continues from there does not see it.
  EXPECT_FALSE(has_voltage_source_converter(converters, position, egret_id("voltage_source_converter", "C1")));
  EXPECT_EQ(position, 3u);
  position = 0;
  EXPECT_FALSE(has_voltage_source_converter(converters, position, egret_id("voltage_source_converter", "C3")));

  // The generator at index 0 keeps no uid, and "g1" differs from "G1" just in case.
  std::vector<Generator> generators(3);
  generators[1].uid = "G1";
  generators[2].uid = "g1";
  position = 0;
  EXPECT_TRUE(has_generator_with_uid(generators, position, "G1"));
  EXPECT_EQ(position, 2u);
  EXPECT_FALSE(has_generator_with_uid(generators, position, "G1"));
  EXPECT_EQ(position, 3u);
  position = 0;
  EXPECT_FALSE(has_generator_with_uid(generators, position, ""));  // a generator without uid has none
  // Position is not reset here: the empty list is searched from wherever the previous call left
  // it.
  EXPECT_FALSE(has_generator_with_uid({}, position, "G1"));
}

// ---- Boundary-line index ----

TEST(BoundaryLineIndex, LaterEntryOfAnIdentifierIsKept) {
  BoundaryLine a{egret_id("boundary_line", "DL1"), egret_id("voltage_level", "VL")};
  BoundaryLine b{egret_id("boundary_line", "DL2"), egret_id("voltage_level", "VL")};
  // The third entry repeats DL1 but points to the line DL2, so the checks can tell which entry won
  // and that the key comes from the entry, not from its line.
  const std::vector<XiidmBoundaryLineEntry> entries{{"DL1", &a}, {"DL2", &b}, {"DL1", &b}};
  const XiidmBoundaryLineIndex index = build_xiidm_boundary_line_index(entries);
  ASSERT_EQ(index.size(), 2u);
  // The index stores the addresses of entries, so the vector must stay alive and must not
  // reallocate while the index is used.
  EXPECT_EQ(index.at("DL1"), &entries[2]);
  EXPECT_EQ(index.at("DL2")->line, &b);
  EXPECT_FALSE(index.contains("dl1"));
  EXPECT_TRUE(build_xiidm_boundary_line_index({}).empty());
}

// ---- Coordinate sources ----

TEST(CoordinateSourceMatch, NamesContentAndRefusals) {
  EXPECT_EQ(match_coordinate_source("synthetic").value(), CoordinateSource::synthetic);
  EXPECT_EQ(match_coordinate_source("derived").value(), CoordinateSource::derived);
  const core::json::ValueTree null = core::json::parse_value_tree("null").value();
  // A JSON null beside the name counts as no content.
  EXPECT_EQ(match_coordinate_source("manual", null.root()).value(), CoordinateSource::manual);

  // Names are compared with case, so "Source" is unknown although `source` is listed.
  const auto unknown = match_coordinate_source("Source");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `Source`, expected one of `source`, `synthetic`, `manual`, `derived`");
  const core::json::ValueTree content = core::json::parse_value_tree("5").value();
  // The name is valid here; the refusal comes from the content 5, because a source carries no
  // value of its own.
  const auto typed = match_coordinate_source("source", content.root());
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message(), "invalid type: integer `5`, expected unit");
}

}  // namespace
}  // namespace kelvane::tx
