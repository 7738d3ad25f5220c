/*
 * Pins what callers see of a MatrixError: its code, message, debug text, category and the
 * core::Error it turns into. Tables build one error per case and compare the results with fixed
 * strings, so a change of wording, number format or code shows up here. Errors that wrap others
 * get extra cases, because a Transmission, or a Commit that holds a diagnostic, takes its code and
 * message from what is inside it.
 */
#include "matrix/matrix/matrix_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/output/artifacts.h"
#include "core/validation/registry.h"

namespace kelvane::matrix {
namespace {

TEST(MatrixError, MessagesAndCodes) {
  struct Case {
    MatrixError error;
    const char* code;
    const char* message;
  };
  // CountsShape takes the expected counts first and the got counts second, while the message names
  // them the other way round: {3, 2, 1} and {4, 2, 1} read as 4 buses against the first snapshot's
  // 3. A Commit with no diagnostic has nothing inside to quote and falls back to EMIT.MTX.FAILED
  // and a fixed sentence.
  const Case cases[] = {
      {MatrixError::DimensionMismatch{3, 4}, "BUILD.MATRIX.SHAPE_MISMATCH",
       "output dimension mismatch: matrix is 3x3 but RHS has length 4"},
      {MatrixError::ShapeMismatch{"angles", 5, 2}, "BUILD.MATRIX.SHAPE_MISMATCH",
       "dimension mismatch: `angles` expected length 5, got 2"},
      {MatrixError::UnsupportedCostModel{2, 1, 4}, "BUILD.INSTANCE.UNSUPPORTED_COST_MODEL",
       "generator 2 has an unsupported cost model (model 1, ncost 4); need polynomial model 2 with degree ≤ 2"},
      {MatrixError::InvalidPiecewiseCost{1, TruncatedBreakpoints{6, 5}}, "BUILD.INSTANCE.PIECEWISE_COST_INVALID",
       "generator 1 has an invalid piecewise linear cost: declared breakpoints require 6 values, got 5"},
      {MatrixError::ConcaveCost{0, -0.5}, "BUILD.INSTANCE.CONCAVE_COST",
       "generator 0 has a concave cost row (c2 = -0.5); need a nonnegative quadratic coefficient"},
      {MatrixError::PiecewiseNodalCost{7}, "BUILD.OPF.NODAL_COST_UNSUPPORTED",
       "generator 7 has a piecewise linear cost that cannot be projected to one nodal quadratic cost"},
      {MatrixError::NonFiniteGridfmValue{3, "bus", 2, "vm", std::numeric_limits<double>::infinity()},
       "BUILD.GRIDFM.NOT_A_NUMBER", "gridfm snapshot scenario 3 has non-finite bus row 2 field `vm`: inf"},
      {MatrixError::ScenarioShapeMismatch{1, DuplicateScenarioIdShape{4, 0}}, "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH",
       "gridfm snapshot 1 doesn't align with the scenario batch: scenario id 4 is already used by snapshot 0; a batch "
       "requires unique scenario ids, one system base, and fixed bus/branch/gen row identities"},
      {MatrixError::ScenarioShapeMismatch{2, CountsShape{{3, 2, 1}, {4, 2, 1}}}, "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH",
       "gridfm snapshot 2 doesn't align with the scenario batch: got (4 buses, 2 branches, 1 gens) vs the first "
       "snapshot's (3 buses, 2 branches, 1 gens); a batch requires unique scenario ids, one system base, and fixed "
       "bus/branch/gen row identities"},
      {MatrixError::Transmission{tx::CaseError{tx::CaseError::InvalidBaseMva{0}}},
       "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA", "base MVA must be a positive, finite number, got 0"},
      {MatrixError::Parquet{"disk full"}, "EMIT.PARQUET.FAILED", "gridfm Parquet export: disk full"},
      {MatrixError::Commit{core::Error{{}}}, "EMIT.MTX.FAILED", "Kelvane operation failed without a diagnostic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matrix_error_entry(c.error).code, c.code);
    EXPECT_EQ(matrix_error_message(c.error), c.message);
    // The conversion has to yield at least one diagnostic for each case, even for the Commit that
    // holds none, since front() on an empty list is undefined.
    const core::Error error = matrix_error_to_error(c.error);
    EXPECT_EQ(error.diagnostics().front().code(), c.code);
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->text, debug_matrix_error(c.error));
  }
  // With a diagnostic inside, a Commit hands on that diagnostic's code and message unchanged, in
  // contrast to the empty one in the table.
  const MatrixError commit = MatrixError::Commit{core::new_error(k_build_gridfm_empty_batch, "inner")};
  EXPECT_EQ(matrix_error_entry(commit).code, "BUILD.GRIDFM.EMPTY_BATCH");
  EXPECT_EQ(matrix_error_message(commit), "inner");
}

// Debug text has its own number format: whole doubles keep a decimal, -2 as -2.0, while very large
// and very small ones go to exponent form, 0.00005 as 5e-5. Strings are quoted, with the quotes
// inside them escaped.
TEST(MatrixError, DebugRendering) {
  EXPECT_EQ(debug_matrix_error(MatrixError::NonFiniteGridfmValue{3, "bus", 2, "vm", std::nan("")}),
            "NonFiniteGridfmValue { scenario: 3, element: \"bus\", row: 2, field: \"vm\", value: NaN }");
  // Without an element and a reason the name stands alone, with no empty braces.
  EXPECT_EQ(debug_matrix_error(MatrixError::SingularNetwork{}), "SingularNetwork");
  EXPECT_EQ(debug_matrix_error(MatrixError::SingularNetwork{"T/winding:1", "x = 0"}),
            "SingularNetwork { element: \"T/winding:1\", reason: \"x = 0\" }");
  EXPECT_EQ(debug_matrix_error(MatrixError::ConcaveCost{1, 1e16}), "ConcaveCost { gen_index: 1, c2: 1e16 }");
  EXPECT_EQ(debug_matrix_error(MatrixError::ConcaveCost{1, 0.00005}), "ConcaveCost { gen_index: 1, c2: 5e-5 }");
  EXPECT_EQ(debug_matrix_error(MatrixError::ConcaveCost{1, -2}), "ConcaveCost { gen_index: 1, c2: -2.0 }");
  EXPECT_EQ(debug_matrix_error(MatrixError::Mtx{"a \"b\""}), "Mtx(\"a \\\"b\\\"\")");
  EXPECT_EQ(debug_matrix_error(MatrixError::ScenarioShapeMismatch{2, CountsShape{{3, 2, 1}, {4, 2, 1}}}),
            "ScenarioShapeMismatch { index: 2, reason: Counts { expected: ElementCounts { buses: 3, branches: 2, "
            "gens: 1 }, got: ElementCounts { buses: 4, branches: 2, gens: 1 } } }");
  // Passing true asks for the spread-out form: one field per line, four more spaces at each level
  // and a comma after the last field too.
  EXPECT_EQ(debug_matrix_error(MatrixError::InvalidPiecewiseCost{0, FewerThanTwoBreakpoints{1}}, true),
            "InvalidPiecewiseCost {\n    gen_index: 0,\n    reason: FewerThanTwoBreakpoints {\n        declared: 1,\n"
            "    },\n}");
  // The inner text is taken from debug_case_error, so this comparison tests only the wrapping; the
  // search for BusId(7) makes sure the bus id itself gets through.
  EXPECT_EQ(debug_matrix_error(MatrixError::Transmission{tx::CaseError{tx::CaseError::UnknownBus{7, 0}}}),
            "Transmission(" + tx::debug_case_error(tx::CaseError{tx::CaseError::UnknownBus{7, 0}}) + ")");
  EXPECT_NE(debug_matrix_error(MatrixError::Transmission{tx::CaseError{tx::CaseError::UnknownBus{7, 0}}}).find(
                "BusId(7)"),
            std::string::npos);
}

// The code and the category of a Commit may come from different diagnostics. The code is that of
// the first one whatever its severity, the category that of the first one with severity Error. A
// warning followed by a request error thus gives BUILD.GRIDFM.EMPTY_BATCH with category Request;
// with warnings alone, or nothing, the category is Data.
TEST(MatrixError, CategoriesFollowTheFirstErrorDiagnostic) {
  const core::Diagnostic warning = core::new_diagnostic(k_build_gridfm_empty_batch, "only a warning");
  core::Diagnostic warning_only = warning;
  // Severities are set by hand so that the cases don't hang on what new_diagnostic picks.
  warning_only.severity = core::Severity::Warning;
  core::Diagnostic request_error = core::new_diagnostic(core::k_request_output_invalid_artifact_path, "bad path");
  request_error.severity = core::Severity::Error;
  struct Case {
    const char* name;
    MatrixError error;
    core::ErrorCategory category;
    const char* code;
  };
  const Case cases[] = {
      {"warnings only", MatrixError::Commit{core::Error{{warning_only}}}, core::ErrorCategory::Data,
       "BUILD.GRIDFM.EMPTY_BATCH"},
      {"a warning before a request error", MatrixError::Commit{core::Error{{warning_only, request_error}}},
       core::ErrorCategory::Request, "BUILD.GRIDFM.EMPTY_BATCH"},
      {"no diagnostic", MatrixError::Commit{core::Error{{}}}, core::ErrorCategory::Data, "EMIT.MTX.FAILED"},
      {"case error", MatrixError::Transmission{tx::CaseError{tx::CaseError::FormatRead{"x", "y"}}},
       core::ErrorCategory::Parse, "PARSE.SOURCE.MALFORMED"},
      {"own kind", MatrixError::Mtx{"disk"}, core::ErrorCategory::Output, "EMIT.MTX.FAILED"},
      {"request kind", MatrixError::PiecewiseNodalCost{1}, core::ErrorCategory::Request,
       "BUILD.OPF.NODAL_COST_UNSUPPORTED"},
      {"singular", MatrixError::SingularNetwork{}, core::ErrorCategory::Data, "BUILD.SENSITIVITY.SINGULAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matrix_error_category(c.error), c.category);
    EXPECT_EQ(matrix_error_entry(c.error).code, c.code);
  }
  EXPECT_EQ(matrix_error_message(MatrixError::DimensionMismatch{4, 3}),
            "output dimension mismatch: matrix is 4x4 but RHS has length 3");
}

// Runs the shared registry check over the diagnostic areas of this module; it returns the broken
// rules, so empty means that the entries keep them all.
TEST(MatrixError, RegistryEntriesFollowTheRules) {
  EXPECT_TRUE(core::check_diagnostic_registry(matrix_error_diagnostic_areas()).empty());
}

}  // namespace
}  // namespace kelvane::matrix
