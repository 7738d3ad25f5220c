// Helpers of the MATPOWER tests: fixture files, text slices and error texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/matpower/case_text.h"

namespace kelvane::tx::matpower_testing {

// The bytes of a fixture under tests/data/<folder>.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string fixture(std::string_view folder, std::string_view name) {
  return read_file(std::filesystem::path{KELVANE_TEST_DATA_DIR} / folder / name);
}

inline std::string matpower_fixture(std::string_view name) { return fixture("matpower", name); }

// The part of `text` a byte range covers.
inline std::string_view slice(std::string_view text, const MatpowerByteRange& range) {
  return text.substr(range.start, range.end - range.start);
}

inline constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

}  // namespace kelvane::tx::matpower_testing
