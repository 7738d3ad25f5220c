// The fixture folders of this checkout, the one test file compiled with their absolute paths.
#include "support/data_dirs.h"

namespace kelvane::testing {

const char* test_data_dir() { return KELVANE_TEST_DATA_DIR_PATH; }
const char* public_data_dir_path() { return KELVANE_PUBLIC_DATA_DIR_PATH; }

}  // namespace kelvane::testing
