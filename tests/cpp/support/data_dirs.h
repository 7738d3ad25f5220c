// Where the test executables find their fixtures: folders resolved once, in data_dirs.cpp.
#pragma once

namespace kelvane::testing {

// The project's own fixtures (tests/data) and the public files of other tools (../shared/data).
const char* test_data_dir();
const char* shared_data_dir_path();

}  // namespace kelvane::testing

// Spelled as expressions so that no compile command of a test carries an absolute path:
// the compiler cache then serves every checkout of the project from one entry.
#define KELVANE_TEST_DATA_DIR (::kelvane::testing::test_data_dir())
#define KELVANE_SHARED_DATA_DIR (::kelvane::testing::shared_data_dir_path())
