// The display positions layer on synthetic display images: the label rule, the bus identity search,
// bus and branch drawing objects, the finding that counts what could not be used, and the refusals.
#include "tx/format/powerworld/pwd_positions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/powerworld/pwd_test_support.h"

namespace kelvane::tx::pwd_positions_tests {
namespace {

using namespace pwd_image;

// Checks the decoder that turns a display image into one layer of substation, bus and branch
// features. Most tests start from display_with, which writes the header, the identity tables and
// the substation drawing records, then append bus and branch objects and compare the features, the
// notes or the refusal text. A bus needs both a row in the bus table and a drawing object, and a
// route needs two placed end buses. What is listed or drawn but can't be used ends up in a single
// counted note, while contradictory or empty input refuses the whole read. The last test calls the
// label search directly on small buffers.
const std::vector<Station> k_pwd_positions_stations{{10, "North", 120.5, 80.25}, {20, "South Yard", 300.0, 420.0}};

// Substations 10 and 20 with their drawing records, after the given bus table rows.
Image display_with(const std::vector<BusRow>& rows, const std::vector<Station>& stations = k_pwd_positions_stations) {
  Image image = display_header();
  // Only the start mark and rows of the bus table are left out here: bus_table itself ends by
  // writing the substation table, so calling both would put that table in twice.
  if (rows.empty()) {
    identity_table(image, stations);
  } else {
    bus_table(image, rows, stations);
  }
  for (const Station& s : stations) drawing_record(image, 7001, s.x, s.y, s.number);
  return image;
}

// The rows sit on the accepted limits: a name of 64 characters, an opaque text of 64, and the
// values 0 and 10,000. They are out of number order so that the tests can see the features come
// out sorted.
const std::vector<BusRow> k_powerworld_buses{{3, "Gamma", "", 10'000.0f}, {1, std::string(64, 'A'), "opaque", 0.0f},
                                  {2, "Beta", std::string(64, 'o')}};

// A successful read gives "(read)", so a case that should have been refused fails with a readable
// difference instead of touching an absent error.
std::string pwd_positions_refusal_of(const Image& image) {
  auto read = decode_pwd_positions(image.bytes);
  return read.ok() ? "(read)" : display_case_error(read.error());
}

// Besides collecting the texts, this checks that each note concerns the layer as a whole, with no
// target and no spans.
std::vector<std::string> powerworld_messages(const GeoLayerRead& read) {
  std::vector<std::string> out;
  for (const core::Diagnostic& d : read.notes) {
    out.push_back(std::string(d.code()) + ": " + d.message);
    EXPECT_FALSE(d.target.has_value());
    EXPECT_TRUE(d.spans.empty());
  }
  return out;
}

// The full text of the one note, with its code in front as powerworld_messages formats it. Buses
// and routes share the one count.
std::string counted(std::uint64_t count) {
  return "READ.GEO.SOURCE_MALFORMED: " + std::to_string(count) +
         " bus or branch drawing objects have unsupported layouts or unmatched identities";
}

TEST(PwdPositions, SubstationsBusesAndRoutesInCanvasSpace) {
  Image image = display_with(k_powerworld_buses);
  bus_object(image, 3, 0.0, 0.0);  // both coordinates 0 are accepted here
  bus_object(image, 1, -5.5, 10'000'000.0);
  bus_object(image, 2, 7.25, 8.5);
  bus_object(image, 99, 1.0, 1.0);  // not listed: neither placed nor counted
  branch_object(image, {1, 2, {{1.0, 2.0}, {3.0, 4.0}}});
  branch_object(image, {3, 1, {{5.0, 6.0}, {7.0, 8.0}, {9.0, 10.0}}, 10167, 79, 79});
  auto read = decode_pwd_positions(image.bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const GeoLayer& layer = read.value().layer;
  // 800 by 600 are the default dimensions that display_header writes.
  const CoordinateSpace canvas{CoordinateSpaceKind::diagram, std::nullopt, Canvas{800.0, 600.0, {}}};
  EXPECT_EQ(layer.space, canvas);
  EXPECT_FALSE(layer.kind.has_value());
  // Substations and buses are keyed by their number as text plus the name. Routes, built below,
  // have an empty key and are told apart by their two end buses.
  const auto point = [](GeoTarget target, std::string id, std::string name, GeoPoint at) {
    return GeoFeature{target, ElementKey{std::nullopt, std::move(id), std::move(name), std::nullopt}, GeoGeometry{at},
                      std::nullopt, std::nullopt, std::nullopt};
  };
  const auto route = [](std::string from, std::string to, std::vector<GeoPoint> points) {
    return GeoFeature{GeoTarget::branch, ElementKey{}, GeoGeometry{std::move(points)}, std::move(from), std::move(to),
                      std::nullopt};
  };
  // Substations come first, then buses by number although they were drawn as 3, 1, 2, then routes
  // in drawing order. The route from 3 to 1 keeps its direction.
  const std::vector<GeoFeature> expected{
      point(GeoTarget::substation, "10", "North", {120.5, 80.25}),
      point(GeoTarget::substation, "20", "South Yard", {300.0, 420.0}),
      point(GeoTarget::bus, "1", std::string(64, 'A'), {-5.5, 10'000'000.0}),
      point(GeoTarget::bus, "2", "Beta", {7.25, 8.5}),
      point(GeoTarget::bus, "3", "Gamma", {0.0, 0.0}),
      route("1", "2", {{1.0, 2.0}, {3.0, 4.0}}),
      route("3", "1", {{5.0, 6.0}, {7.0, 8.0}, {9.0, 10.0}}),
  };
  EXPECT_EQ(layer.features, expected);
  EXPECT_TRUE(read.value().notes.empty());
}

// Calls the layer builder on a filled-in display, without any image bytes. An empty name becomes
// an absent one in the key, and 99,999,999 must appear in full, without separators.
TEST(PwdPositions, DisplaySubstationLayerKeysByNumberAndName) {
  PwdDisplay display;
  display.canvas_width = 1024;
  display.canvas_height = 1;
  display.substations = {{7, "", 1.5, 2.5}, {99'999'999, "Far", -3.0, 4.0}};
  const GeoLayer layer = display_substation_layer(display);
  const Canvas canvas{1024.0, 1.0, {}};
  EXPECT_EQ(layer.space.canvas, canvas);
  ASSERT_EQ(layer.features.size(), 2u);
  EXPECT_EQ(layer.features[0].key, (ElementKey{std::nullopt, "7", std::nullopt, std::nullopt}));
  EXPECT_EQ(layer.features[1].key, (ElementKey{std::nullopt, "99999999", "Far", std::nullopt}));
  EXPECT_EQ(layer.features[1].geometry, (GeoGeometry{GeoPoint{-3.0, 4.0}}));
}

// What is left out of the layer, and the count the one finding gives.
struct UnusedCase {
  const char* name;
  std::vector<Route> routes;
  std::vector<std::uint32_t> placed;
  std::size_t features;  // beside the two substations
  std::uint64_t count;
};

class PwdUnused : public ::testing::TestWithParam<UnusedCase> {};

// Point i is (i, -i), so the points of a route all differ.
std::vector<GeoPoint> points(std::size_t count) {
  std::vector<GeoPoint> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({static_cast<double>(i), -static_cast<double>(i)});
  return out;
}

TEST_P(PwdUnused, CountsUnplacedBusesAndUnreadRoutes) {
  const UnusedCase& c = GetParam();
  Image image = display_with(k_powerworld_buses);
  for (const std::uint32_t bus : c.placed) bus_object(image, bus, 2.0, 3.0);
  for (const Route& route : c.routes) branch_object(image, route);
  auto read = decode_pwd_positions(image.bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  // The 2 stands for the substations, which stay in the layer whatever happens to buses and
  // routes.
  EXPECT_EQ(read.value().layer.features.size(), 2 + c.features);
  // A count of 0 means no note at all, not a note that says 0.
  if (c.count == 0) {
    EXPECT_TRUE(read.value().notes.empty());
  } else {
    EXPECT_EQ(powerworld_messages(read.value()), std::vector<std::string>{counted(c.count)});
  }
}

// The sums in the count column are unplaced buses plus unread routes. In NoBusPlaced all 3 listed
// buses lack an object and both routes lose their ends, which gives 5. In EndBusWithoutObject bus
// 3 counts once for itself and once for the route 1 to 3, while the route 1 to 2 is kept. A route
// needs from 2 to 100,000 points, and the cases go one past either end.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwdUnused,
    ::testing::Values(
        UnusedCase{"NoBusPlaced", {{1, 2, points(2)}, {2, 3, points(2)}}, {}, 0, 3 + 2},
        UnusedCase{"ShortestAndLongestRoutes", {{1, 2, points(2)}, {2, 3, points(100'000)}}, {1, 2, 3}, 5, 0},
        UnusedCase{"OnePointAndOneTooMany", {{1, 2, points(1)}, {2, 3, points(100'001)}}, {1, 2, 3}, 3, 2},
        UnusedCase{"EndBusWithoutObject", {{1, 2, points(2)}, {1, 3, points(2)}}, {1, 2}, 3, 1 + 1},
        UnusedCase{"EndBusNotListed", {{1, 4, points(2)}}, {1, 2, 3}, 3, 1},
        UnusedCase{"SecondRecordOfAnotherType", {{1, 2, points(2), 10163, 75, 75, 12594}}, {1, 2, 3}, 3, 1},
        UnusedCase{"LabelsAtTheOtherOffsets", {{1, 2, points(2), 10167, 79, 79}}, {1, 2, 3}, 4, 0},
        UnusedCase{"FirstLabelTooFar", {{1, 2, points(2), 10163, 83}}, {1, 2, 3}, 3, 1}),
    [](const ::testing::TestParamInfo<UnusedCase>& info) { return std::string(info.param.name); });

// With no bus table there is nothing to match the objects against, so they are passed over without
// a note.
TEST(PwdPositions, WithoutBusTableOnlySubstations) {
  Image image = display_with({});
  bus_object(image, 1, 2.0, 3.0);
  branch_object(image, {1, 2, points(2)});
  auto read = decode_pwd_positions(image.bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  EXPECT_EQ(read.value().layer.features.size(), 2u);
  EXPECT_TRUE(read.value().notes.empty());
}

// The empty substation table is still written, because its start mark is what ends the bus table.
TEST(PwdPositions, BusesWithoutSubstations) {
  Image image = display_with({{1, "One", ""}}, {});
  bus_object(image, 1, 2.0, 3.0);
  auto read = decode_pwd_positions(image.bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  ASSERT_EQ(read.value().layer.features.size(), 1u);
  EXPECT_EQ(read.value().layer.features[0].target, GeoTarget::bus);
}

// A bus table without rows does not compete with the real one, unlike the second filled table in
// Refusals. Bus 1 is placed, so the count is 2 for buses 2 and 3.
TEST(PwdPositions, SecondEmptyBusTableIsIgnored) {
  Image image = display_with(k_powerworld_buses);
  image.u16(3900);
  identity_table(image, {});
  bus_object(image, 1, 2.0, 3.0);
  auto read = decode_pwd_positions(image.bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  EXPECT_EQ(read.value().layer.features.size(), 3u);
  EXPECT_EQ(powerworld_messages(read.value()), std::vector<std::string>{counted(2)});
}

TEST(PwdPositions, Refusals) {
  const std::string prefix = "PowerWorld .pwd read error: ";
  Image duplicate = display_with(k_powerworld_buses);
  bus_object(duplicate, 2, 2.0, 3.0);
  // The second object repeats the number at another place. Neither position is preferred; the read
  // is refused.
  bus_object(duplicate, 2, 4.0, 5.0);
  Image ambiguous = display_with(k_powerworld_buses);
  // The second table holds the same rows, and is still ambiguous.
  bus_table(ambiguous, k_powerworld_buses, {});
  Image nothing = display_with({}, {});
  // Bus 1 is listed but not drawn and bus 2 is drawn but not listed. No feature is left, so this
  // is a refusal and not a counted note.
  Image nothing_placed = display_with({{1, "One", ""}}, {});
  bus_object(nothing_placed, 2, 2.0, 3.0);
  Image not_a_display = display_with(k_powerworld_buses);
  not_a_display.set_u32(0, 51);
  EXPECT_EQ(pwd_positions_refusal_of(duplicate), prefix + "duplicate bus drawing identity");
  EXPECT_EQ(pwd_positions_refusal_of(ambiguous), prefix + "ambiguous bus identity tables");
  EXPECT_EQ(pwd_positions_refusal_of(nothing),
            prefix + "no supported bus, branch, or substation positions were decoded from the drawing");
  EXPECT_EQ(pwd_positions_refusal_of(nothing_placed),
            prefix + "no supported bus, branch, or substation positions were decoded from the drawing");
  EXPECT_EQ(pwd_positions_refusal_of(not_a_display),
            prefix + "not a recognized PowerWorld display file (header word 51; the probed saves all carry 50)");
}

TEST(PwdPositions, BusIdentitySearchWorkLimit) {
  // Every start mark opens a candidate whose first row is dropped at once: one step each.
  const auto marks = [](std::size_t count) {
    Image image = display_with({});
    // Back to back, the marks make the next four bytes read as bus number 3900 * 65537 =
    // 255,594,300, far above the largest number a row may have.
    for (std::size_t i = 0; i < count; ++i) image.u16(3900);
    return image;
  };
  // These two calls pin the limit exactly: 999,999 candidates pass and one more refuses the read.
  EXPECT_TRUE(decode_pwd_positions(marks(999'999).bytes).ok());
  EXPECT_EQ(pwd_positions_refusal_of(marks(1'000'000)), "PowerWorld .pwd read error: bus identity search exceeded its work limit");
}

TEST(PwdPositions, BusRowLimits) {
  // Each row breaks one limit; the table is dropped and only the substations remain.
  const std::vector<std::vector<BusRow>> dropped{
      {{1, std::string(65, 'A'), ""}},
      {{100'000'000, "Far", ""}},
      {{1, "Opaque", std::string(65, 'o')}},
      {{1, "Heavy", "", 10'000.5f}},
      {{1, "Negative", "", -1.0f}},
      {{1, "Twice", ""}, {1, "Twice", ""}},
      {{1, std::string("Tab\t"), ""}},
  };
  for (const std::vector<BusRow>& rows : dropped) {
    Image image = display_with(rows);
    // Where the table lists bus 1, this object would be a third feature if the table were kept; a
    // count of 2 shows that the one bad row drops the whole table.
    bus_object(image, 1, 2.0, 3.0);
    auto read = decode_pwd_positions(image.bytes);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    EXPECT_EQ(read.value().layer.features.size(), 2u) << rows.front().name;
  }
}

// The label rule at two offsets, on a buffer holding what each case writes at them.
struct LabelCase {
  const char* name;
  std::string bytes;
  std::vector<std::uint64_t> offsets;
  std::optional<std::uint64_t> end;
};

// Takes the length apart from the text so that a case can state a false one. The four FF bytes are
// the end mark a label needs.
std::string label_bytes(std::string_view text, std::uint32_t length) {
  Image image;
  image.u32(length).text(text).u32(0xFFFFFFFFu);
  return image.bytes;
}

TEST(PwdPositions, LabelRule) {
  const std::string ab = label_bytes("ab", 2);  // 10 bytes, end at 6
  const std::string zeros(4, '\0');
  // A zero length means there is no label at that offset, and the search may go on to the other
  // one. An offset whose length can't be read or runs past the buffer gives no result at all, even
  // when the other holds a good label, as in FirstLengthRunsPast. Labels at both offsets give none
  // either. The end is the position after the text and before the FF bytes: 4 + 2 = 6 for "ab" at
  // 0, and 10 for "ab" at 4.
  const std::vector<LabelCase> cases{
      {"AtFirst", ab + zeros, {0}, 6},
      {"AtFirstNothingAtSecond", ab + zeros, {0, 10}, 6},
      {"AtSecond", zeros + ab, {0, 4}, 10},
      {"AtBoth", ab + ab, {0, 10}, std::nullopt},
      {"SecondCutOff", ab + std::string(2, '\0'), {0, 10}, std::nullopt},
      {"SecondLengthRunsPast", ab + label_bytes("", 9), {0, 10}, std::nullopt},
      {"FirstCutOff", std::string(3, '\0'), {0, 4}, std::nullopt},
      {"FirstLengthRunsPast", label_bytes("", 60) + ab, {0, 8}, std::nullopt},
      {"NothingWithoutSecond", zeros + ab, {0}, std::nullopt},
      {"SecondNotPrintable", zeros + label_bytes("a\x01", 2), {0, 4}, std::nullopt},
      {"SecondWithoutEnd", zeros + label_bytes("ab", 2).substr(0, 6) + "xxxx", {0, 4}, std::nullopt},
      {"LongestLabel", label_bytes(std::string(64, 'z'), 64), {0}, 68},
      {"LengthOver64", label_bytes(std::string(65, 'z'), 65), {0}, std::nullopt},
  };
  for (const LabelCase& c : cases) {
    const PwbBytes bytes(c.bytes);
    // The offsets are passed as a braced list written out in the call, so a case may name one or
    // two of them.
    const std::optional<std::uint64_t> end = c.offsets.size() == 1
                                                 ? find_pwd_label(bytes, 0, {c.offsets[0]})
                                                 : find_pwd_label(bytes, 0, {c.offsets[0], c.offsets[1]});
    EXPECT_EQ(end, c.end) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::tx::pwd_positions_tests
