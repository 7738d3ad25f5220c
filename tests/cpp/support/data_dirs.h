// Where the test executables find their fixtures: folders resolved once, in data_dirs.cpp.
#pragma once

namespace kelvane::testing {

// The project's own fixtures (tests/data) and the public files of other tools copied
// into them (tests/data/public).
const char* test_data_dir();
const char* public_data_dir_path();

}  // namespace kelvane::testing

// Spelled as expressions so that no compile command of a test carries an absolute path:
// the compiler cache then serves every checkout of the project from one entry.
#define KELVANE_TEST_DATA_DIR (::kelvane::testing::test_data_dir())
#define KELVANE_PUBLIC_DATA_DIR (::kelvane::testing::public_data_dir_path())
