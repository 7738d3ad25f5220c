// Shared GoogleTest helpers for Result and Error values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvane::testing {

// The public cases of other tools, copied into the project's fixtures.
inline std::filesystem::path public_data_dir() { return std::filesystem::path{KELVANE_PUBLIC_DATA_DIR}; }

// Text of an error for failure messages.
inline std::string describe_error(const core::Error& error) { return core::display_error(error); }

// Code of the first diagnostic of an error ("" when it has none).
inline std::string first_code(const core::Error& error) {
  if (error.diagnostics().empty()) return {};
  return std::string{error.diagnostics().front().code()};
}

// Message of the first diagnostic of an error ("" when it has none).
inline std::string first_message(const core::Error& error) {
  if (error.diagnostics().empty()) return {};
  return error.diagnostics().front().message;
}

// A fresh directory from mkdtemp, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  bool valid() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The path of `relative` inside the directory, as text.
  std::string operator/(std::string_view relative) const { return (path_ / relative).string(); }

  // Writes `content` to `relative`, creating its directories.
  void write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out{file, std::ios::binary};
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvane::testing

// Asserts that a Result (or Result<void>) succeeded; prints the error text otherwise.
#define ASSERT_OK(expr)                                                                   \
  do {                                                                                    \
    const auto& kel_assert_result_ = (expr);                                              \
    ASSERT_TRUE(kel_assert_result_.ok())                                                  \
        << #expr << " failed: " << ::kelvane::testing::describe_error(kel_assert_result_.error()); \
  } while (false)

#define EXPECT_OK(expr)                                                                   \
  do {                                                                                    \
    const auto& kel_expect_result_ = (expr);                                              \
    EXPECT_TRUE(kel_expect_result_.ok())                                                  \
        << #expr << " failed: " << ::kelvane::testing::describe_error(kel_expect_result_.error()); \
  } while (false)

// Asserts that a Result failed and its first diagnostic carries `code` (a string).
#define ASSERT_ERROR_CODE(code, expr)                                                     \
  do {                                                                                    \
    const auto& kel_assert_result_ = (expr);                                              \
    ASSERT_FALSE(kel_assert_result_.ok()) << #expr << " succeeded, expected " << (code);  \
    ASSERT_EQ(::kelvane::testing::first_code(kel_assert_result_.error()), (code))         \
        << ::kelvane::testing::describe_error(kel_assert_result_.error());                \
  } while (false)

// Asserts that a Result failed with `code` and the first diagnostic's message `message`.
#define ASSERT_ERROR(code, message, expr)                                                 \
  do {                                                                                    \
    const auto& kel_assert_result_ = (expr);                                              \
    ASSERT_FALSE(kel_assert_result_.ok()) << #expr << " succeeded, expected " << (code);  \
    ASSERT_EQ(::kelvane::testing::first_code(kel_assert_result_.error()), (code))         \
        << ::kelvane::testing::describe_error(kel_assert_result_.error());                \
    ASSERT_EQ(::kelvane::testing::first_message(kel_assert_result_.error()), (message));  \
  } while (false)

// Moves the value of a successful Result into `lhs`, failing the test otherwise.
#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
  ASSERT_OK_AND_ASSIGN_IMPL_(KEL_CONCAT_(kel_test_result_, __COUNTER__), lhs, expr)
#define ASSERT_OK_AND_ASSIGN_IMPL_(tmp, lhs, expr)                                          \
  auto tmp = (expr);                                                                        \
  ASSERT_TRUE(tmp.ok()) << #expr << " failed: " << ::kelvane::testing::describe_error(tmp.error()); \
  lhs = std::move(tmp).value()
