// The display reader on synthetic display images: header layouts, the identity table search, the
// drawing record groups and their links, and every refusal.
#include "tx/format/powerworld/pwd_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/powerworld/pwd_test_support.h"

namespace kelvane::tx::pwd_reader_tests {
namespace {

using namespace pwd_image;

// Checks the reader that takes canvas size, stamp and substations from a display image. It finds
// the identity table first and then the group of drawing records, sharing a type code, whose link
// numbers match the rows; the coordinates come from those records. The tests vary one part of a
// standard image at a time. A missing table is a valid result with no substations, but rows
// without exactly one matching group are refused.
const std::vector<Station> k_stations{{10, "North", 120.5, 80.25}, {20, "South Yard", 300.0, 420.0}};

// `link_at` is counted from the start of each record and must lie from 38, the size of the frame,
// to 150. The records stay 155 bytes long wherever the link is put.
Image standard(const std::vector<Station>& stations = k_stations, std::size_t link_at = 40, std::uint8_t tag = 3) {
  Image image = display_header();
  identity_table(image, stations);
  for (const Station& s : stations) drawing_record(image, 7001, s.x, s.y, s.number, link_at, tag);
  return image;
}

// Takes raw bytes, not an Image, so that input too short for a header can be passed as well.
std::string refusal_of(const std::string& bytes) {
  auto read = read_powerworld_pwd(bytes);
  return read.ok() ? "(read)" : display_case_error(read.error());
}

TEST(PwdReader, ReadsCanvasStampAndSubstations) {
  auto read = read_powerworld_pwd(standard().bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const PwdDisplay& display = read.value();
  EXPECT_EQ(display.canvas_width, 800);
  EXPECT_EQ(display.canvas_height, 600);
  EXPECT_EQ(display.stamp, k_stamp);
  ASSERT_EQ(display.substations.size(), 2u);
  EXPECT_EQ(display.substations[1].name, "South Yard");
  EXPECT_EQ(display.substations[0].number, 10u);
  EXPECT_EQ(display.substations[0].x, 120.5);
  EXPECT_EQ(display.substations[0].y, 80.25);
}

// The link may start up to 139 bytes into the record, and both tags 3 and 7 are accepted. At 140
// it is out of reach, and since identity rows exist the read is refused instead of returning no
// substations.
TEST(PwdReader, LinkWindowAndTags) {
  EXPECT_TRUE(read_powerworld_pwd(standard(k_stations, 139).bytes).ok());
  EXPECT_TRUE(read_powerworld_pwd(standard(k_stations, 60, 7).bytes).ok());
  EXPECT_EQ(refusal_of(standard(k_stations, 140).bytes),
            "PowerWorld .pwd read error: no drawing record group links the 2 substation identity rows; the "
            "DisplaySubstation layout of this save is not the validated one");
}

TEST(PwdReader, CoordinateBounds) {
  EXPECT_TRUE(read_powerworld_pwd(standard({{1, "A", 1.0, 0.5}}).bytes).ok());
  // A substation at 10,000,000 is already out of bounds.
  EXPECT_FALSE(read_powerworld_pwd(standard({{1, "A", 10'000'000.0, 0.5}}).bytes).ok());
}

TEST(PwdReader, UntitledHeaderTakesTheStampAtOffset22) {
  Image image;
  // The word at offset 10, where display_header puts the title length, is 300, yet no title
  // follows. The stamp is then at 4 + 5 * 2 + 8 = 22.
  image.u32(50).u16(10).u16(10).u16(0).u16(300).u16(0).zeros(8).u32(k_stamp).zeros(40);
  identity_table(image, k_stations);
  for (const Station& s : k_stations) drawing_record(image, 7001, s.x, s.y, s.number);
  auto read = read_powerworld_pwd(image.bytes);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  EXPECT_EQ(read.value().stamp, k_stamp);
}

TEST(PwdReader, NoIdentityTableGivesNoSubstations) {
  Image image = display_header();
  drawing_record(image, 7001, 5.0, 5.0, 10);
  Image dropped = display_header();
  identity_table(dropped, {{100'000'000, "Far", 5.0, 5.0}});
  Image empty = display_header();
  identity_table(empty, {});
  // No table, a table dropped for a number of 100,000,000 and a table without rows must look the
  // same to the caller. In the first image the drawing record alone does not cause a refusal.
  for (const Image* candidate : {&image, &dropped, &empty}) {
    auto read = read_powerworld_pwd(candidate->bytes);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    EXPECT_TRUE(read.value().substations.empty());
    EXPECT_FALSE(read.value().identity_table_found);
  }
}

TEST(PwdReader, Refusals) {
  Image twice = standard();
  identity_table(twice, k_stations);
  Image two_groups = standard();
  // The same links under another type code form a second group that fits equally well.
  for (const Station& s : k_stations) drawing_record(two_groups, 7002, s.x, s.y, s.number);
  Image short50;
  // 63 bytes: the first word is right, but the file is too short to be recognized, so the message
  // still reports 50.
  short50.u32(50).zeros(59);
  const std::string prefix = "PowerWorld .pwd read error: ";
  EXPECT_EQ(refusal_of("ab"), prefix + "not a recognized PowerWorld display file (header word 0; the probed saves all "
                                       "carry 50)");
  EXPECT_EQ(refusal_of(short50.bytes),
            prefix + "not a recognized PowerWorld display file (header word 50; the probed saves all carry 50)");
  EXPECT_EQ(refusal_of(display_header(0, 600).bytes), prefix + "display header canvas dimensions are zero");
  Image zero_stamp;
  // 72 bytes are enough to pass that check; the header has the untitled layout, so the stamp is
  // read from the zeros.
  zero_stamp.u32(50).u16(1).u16(1).u16(0).u16(300).zeros(60);
  EXPECT_EQ(refusal_of(zero_stamp.bytes),
            prefix + "display header stamp is zero; every validated save carries a nonzero stamp the drawing records "
                     "repeat");
  EXPECT_EQ(refusal_of(twice.bytes),
            prefix + "2 byte ranges walk as a substation identity table; refusing to guess between them");
  EXPECT_EQ(refusal_of(two_groups.bytes),
            prefix + "2 drawing record groups link the substation identity rows; refusing to guess between them");
}

}  // namespace
}  // namespace kelvane::tx::pwd_reader_tests
