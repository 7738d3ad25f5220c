// Causes attached to module-layer errors.
#include "facade/lib/errors.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelvane::facade {
namespace {

// Declared as a warning so the test can see new_error raise the severity to Error while the
// category stays Data.
constexpr core::DiagnosticInfo k_data_warning{"BUILD.TEST.WARNED", core::Severity::Warning,
                                              core::ErrorCategory::Data, "a test warning", core::CodeStatus::active()};

TEST(ErrorCauses, EachKindReplacesTheCause) {
  core::Error error = core::new_error(k_data_warning, "failed");
  ASSERT_EQ(error.diagnostics().size(), 1u);
  EXPECT_EQ(error.diagnostics()[0].severity, core::Severity::Error);
  EXPECT_EQ(error.category(), core::ErrorCategory::Data);

  // The position pair is line, then column, as the expected text shows.
  error = attach_json_cause(std::move(error), core::json::Error::make("expected value", {1, 2}));
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->text, "expected value at line 1 column 2");

  // Each attach call takes the error by move and returns it with the new cause in place of the
  // previous one.
  error = attach_case_error_cause(std::move(error), tx::CaseError{tx::CaseError::NoReferenceBus{}});
  EXPECT_EQ(error.cause()->text, tx::display_case_error(tx::CaseError{tx::CaseError::NoReferenceBus{}}));

  error = attach_reserve_cause(std::move(error));
  EXPECT_EQ(*error.cause(), core::ErrorCause::allocation_failure());
  // After three causes there is still the one diagnostic with its first message: causes never add
  // to the list.
  ASSERT_EQ(error.diagnostics().size(), 1u);
  EXPECT_EQ(error.diagnostics()[0].message, "failed");
}

}  // namespace
}  // namespace kelvane::facade
