// Damaged inputs: the PowerWorld readers (and the display positions decoder) take thousands of randomly altered copies of valid
// files (bytes changed, cut short, lengths and counts overwritten) and must answer each with a
// network or a refusal, never a fault. Sanitizer builds run the same cases for overreads.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/data_dirs.h"
#include "tx/format/powerworld/auxiliary_reader.h"
#include "tx/format/powerworld/pwb_reader.h"
#include "tx/format/powerworld/pwb_test_support.h"
#include "tx/format/powerworld/pwd_positions.h"
#include "tx/format/powerworld/pwd_reader.h"
#include "tx/format/powerworld/pwd_test_support.h"

namespace kelvane::tx::pwb_mutation_tests {
namespace {

using namespace pwb_image;

std::string mutate(const std::string& source, std::mt19937& random) {
  std::string out = source;
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits && !out.empty(); ++i) {
    const std::size_t at = random() % out.size();
    switch (random() % 4) {
      case 0: out[at] = static_cast<char>(random() & 0xFF); break;
      case 1: out.resize(at); break;
      case 2:
        for (std::size_t k = 0; k < 4 && at + k < out.size(); ++k) out[at + k] = static_cast<char>(0xFF);
        break;
      default: out.insert(at, 1, static_cast<char>(random() % 3 == 0 ? '"' : '\n')); break;
    }
  }
  return out;
}

Image small_pwb() {
  Image image = header(368);
  image.u32(2);
  bus(image, {1, "Gen 1"});
  bus(image, {2, "Two", 138.0f, 1.0, 0.0, 0x3, 0.2f});
  image.u32(1);
  load(image, 2, "1", 0.5f, 0.25f);
  image.u32(1);
  variable_id_generator(image, 1, 0.8f, true);
  image.u32(1);
  branch(image, 1, 2, "1", 0.1f);
  image.zeros(16);
  return image;
}

Image small_pwd() {
  Image image;
  image.u32(50).u16(800).u16(600).u16(0).u16(1).u16(0).text("T").zeros(8).u32(77).u32(10105).zeros(20);
  image.u32(0xFFFFFFFFu).u16(3901).u32(5).u32(5).u32(1).text("A").u8(2).u32(0xFFFFFFFFu);
  image.u16(9).f32(10.0f).f32(20.0f).zeros(8).u32(77).f64(10.0).f64(20.0).zeros(2).u8(3).u32(5).zeros(40);
  return image;
}

// Substation 5, buses 1 and 2 placed by bus objects and one route between them.
Image positions_pwd() {
  Image image = pwd_image::display_header(640, 480, pwd_image::k_stamp, "T");
  pwd_image::bus_table(image, {{1, "One", "x"}, {2, "Two", ""}}, {{5, "A", 10.0, 20.0}});
  pwd_image::drawing_record(image, 9, 10.0, 20.0, 5);
  pwd_image::bus_object(image, 1, 1.5, 2.5);
  pwd_image::bus_object(image, 2, 3.5, 4.5);
  pwd_image::branch_object(image, {1, 2, {{1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}}});
  return image;
}

TEST(PowerWorldMutations, ReadersAnswerEveryDamagedFile) {
  std::ifstream in(std::string{KELVANE_TEST_DATA_DIR} + "/powerworld/five_bus.aux", std::ios::binary);
  std::stringstream aux;
  aux << in.rdbuf();
  const std::string pwb = small_pwb().bytes;
  const std::string pwd = small_pwd().bytes;
  const std::string positions = positions_pwd().bytes;
  ASSERT_TRUE(decode_pwd_positions(positions).ok());
  std::mt19937 random(20261217);
  std::size_t read = 0;
  for (int i = 0; i < 3000; ++i) {
    FindingCollector findings;
    read += read_powerworld_aux(mutate(aux.str(), random), std::nullopt, findings).ok() ? 1 : 0;
    read += read_powerworld_pwb(mutate(pwb, random), std::nullopt, findings).ok() ? 1 : 0;
    read += read_powerworld_pwd(mutate(pwd, random)).ok() ? 1 : 0;
    read += decode_pwd_positions(mutate(positions, random)).ok() ? 1 : 0;
  }
  EXPECT_GT(read, 0u);  // some damage leaves a readable file
}

}  // namespace
}  // namespace kelvane::tx::pwb_mutation_tests
