// Helpers shared by the JSON layer tests: failure texts of json::Result values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json/error.h"
#include "support/test_support.h"

namespace kelvane::testing {

// Text of a JSON-layer failure (message and position) for ASSERT_OK and failure messages.
inline std::string describe_error(const core::json::Error& error) { return error.text(); }

// The failure text of a result, or "ok" when it succeeded.
template <class R>
std::string failure_text(const R& result) {
  return result.ok() ? std::string("ok") : result.error().text();
}

}  // namespace kelvane::testing
