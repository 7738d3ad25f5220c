// Matrices crossing to Python, matrix failures as exceptions, and the option texts.
#include "py/matrix_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "core/output/artifacts.h"
#include "python_fixture.h"

namespace kelvane::py {
namespace {

using testing::run_python;
using testing::take_exception_text;

// Runs `checks` with `value` bound to `v`.
std::string check_value(ObjectRef value, std::string_view checks) {
  if (!value) return "no value: " + take_exception_text();
  return run_python(checks, {{"v", value.get()}});
}

// Runs `checks` with the raised exception bound to `e`.
template <class Raise>
std::string matrix_helpers_check_raised(Raise raise, std::string_view checks) {
  ObjectRef result = raise();
  if (result) return "nothing was raised";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return "no exception is pending";
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef owned_type{type}, owned_value{value}, owned_traceback{traceback};
  return run_python(checks, {{"e", value}});
}

TEST(SparseToCooTuple, RowMajorFromEitherCompression) {
  matrix::CooAccumulator accumulator(3, 2, 4);
  accumulator.add(2, 0, 1.0);
  accumulator.add(0, 1, 2.0);
  accumulator.add(2, 0, 3.0);
  EXPECT_EQ(check_value(sparse_to_coo_tuple(std::move(accumulator).into_csr()),
                        "assert v == ([2.0, 4.0], [0, 2], [1, 0], (3, 2))\n"
                        "assert all(type(x) is float for x in v[0]) and all(type(x) is int for x in v[1] + v[2])\n"),
            "");
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::empty_csr(0, 0)), "assert v == ([], [], [], (0, 0))\n"), "");
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::empty_csr(2, 5)), "assert v == ([], [], [], (2, 5))\n"), "");

  // Columns 0 and 2 of a 3 x 3 column-compressed matrix come out row by row.
  matrix::CscMatrix columns;
  columns.rows = 3;
  columns.cols = 3;
  columns.col_offsets = {0, 2, 2, 4};
  columns.row_indices = {0, 2, 1, 2};
  columns.values = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(check_value(sparse_to_coo_tuple(columns), "assert v == ([1.0, 3.0, 2.0, 4.0], [0, 1, 2, 2], [0, 2, 0, 2], (3, 3))\n"),
            "");
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::SensitivityMatrix{columns}), "assert v[1] == [0, 1, 2, 2]\n"), "");
}

TEST(SparseToCooTuple, RefusesDimensionsBeyondThirtyTwoBitIndices) {
  matrix::CscMatrix tall;
  tall.rows = std::uint64_t{1} << 31;
  tall.cols = 1;
  tall.col_offsets = {0, 0};
  EXPECT_EQ(matrix_helpers_check_raised([&] { return sparse_to_coo_tuple(tall); },
                         "assert type(e) is ValueError and not hasattr(e, 'code')\n"
                         "assert str(e) == 'matrix is 2147483648x1; an index exceeds i32 range; rebuild with i64 "
                         "indices'\n"),
            "");
  matrix::CsrMatrix wide = matrix::empty_csr(1, std::uint64_t{1} << 32);
  EXPECT_EQ(matrix_helpers_check_raised([&] { return sparse_to_coo_tuple(wide); },
                         "assert str(e) == 'matrix is 1x4294967296; an index exceeds i32 range; rebuild with i64 "
                         "indices'\n"),
            "");
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::empty_csr(0, (std::uint64_t{1} << 31) - 1)),
                        "assert v[3] == (0, 2**31 - 1)\n"),
            "");
}

TEST(MatrixErrorToPyErr, ClassesCodesAndMessages) {
  using matrix::MatrixError;
  EXPECT_EQ(matrix_helpers_check_raised([] { return matrix_error_to_py_err(MatrixError::SingularNetwork{}); },
                         "assert type(e) is native.KelvaneDataError\n"
                         "assert e.code == 'BUILD.SENSITIVITY.SINGULAR'\n"
                         "assert str(e).startswith('DC sensitivity solve failed: ')\n"),
            "");
  EXPECT_EQ(matrix_helpers_check_raised([] { return matrix_error_to_py_err(MatrixError::Parquet{"short column"}); },
                         "assert type(e) is native.KelvaneError and e.code == 'EMIT.PARQUET.FAILED'\n"
                         "assert str(e) == 'gridfm Parquet export: short column'\n"),
            "");
  EXPECT_EQ(matrix_helpers_check_raised(
                [] {
                  return matrix_error_to_py_err(
                      MatrixError::Transmission{tx::CaseError{tx::CaseError::UngroundedComponent{2}}});
                },
                "assert type(e) is native.KelvaneDataError and e.code == 'BUILD.INDEX.UNGROUNDED_COMPONENT'\n"
                "assert str(e).startswith('2 connected component(s) have no reference')\n"),
            "");
  EXPECT_EQ(matrix_helpers_check_raised([] { return matrix_error_to_py_err(MatrixError::Io{core::ErrorCause::from_os_error(ENOENT)}); },
                         "assert type(e) is FileNotFoundError\n"),
            "");
  EXPECT_EQ(matrix_helpers_check_raised(
                [] {
                  return matrix_error_to_py_err(MatrixError::Commit{core::new_error(
                      core::k_request_output_invalid_artifact_path, "artifact paths must be bounded")});
                },
                "assert type(e) is native.KelvaneError and e.code == 'REQUEST.OUTPUT.INVALID_ARTIFACT_PATH'\n"
                "assert str(e) == 'artifact paths must be bounded'\n"),
            "");
}

TEST(OptionTexts, SchemesFormulasAndSolvers) {
  for (const char* text : {"bx", "BX", "b-x", "_B_x_"}) {
    EXPECT_EQ(extract_fast_decoupled_scheme(text), matrix::FastDecoupledScheme::bx) << text;
  }
  for (const char* text : {"xb", "XB", "x-b", "X_B"}) {
    EXPECT_EQ(extract_fast_decoupled_scheme(text), matrix::FastDecoupledScheme::xb) << text;
  }
  struct Refusal {
    std::function<bool()> call;
    const char* message;
  };
  const Refusal refusals[] = {
      {[] { return extract_fast_decoupled_scheme("FD-XB").has_value(); },
       "unknown scheme \"fdxb\"; expected 'bx' or 'xb'"},
      {[] { return extract_fast_decoupled_scheme("xb ").has_value(); }, "unknown scheme \"xb \"; expected 'bx' or 'xb'"},
      {[] { return extract_fast_decoupled_scheme("x\"b\n").has_value(); },
       "unknown scheme \"x\\\"b\\n\"; expected 'bx' or 'xb'"},
      {[] { return extract_dc_formula("Series_Susceptance").has_value(); },
       "unknown branch susceptance formula \"Series_Susceptance\"; expected 'series_susceptance', "
       "'tap_adjusted_reactance', or 'reactance_only'"},
      {[] { return extract_sensitivity_options(std::string_view{"REACTANCE_ONLY"}, std::string_view{"bogus"}).has_value(); },
       "unknown branch susceptance formula \"REACTANCE_ONLY\"; expected 'series_susceptance', "
       "'tap_adjusted_reactance', or 'reactance_only'"},
      {[] { return extract_sensitivity_options(std::nullopt, std::string_view{""}).has_value(); },
       "unknown solver \"\"; expected 'auto', 'dense', or 'sparse'"},
      {[] { return extract_sensitivity_options(std::nullopt, std::string_view{"Spar-se "}).has_value(); },
       "unknown solver \"sparse \"; expected 'auto', 'dense', or 'sparse'"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_FALSE(refusal.call());
    EXPECT_EQ(take_exception_text(), std::string("ValueError: ") + refusal.message);
  }
  auto options = extract_sensitivity_options(std::nullopt, std::string_view{"S_P-A_R_S_E"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->solver, matrix::SensitivitySolver::sparse);
  EXPECT_EQ(options->formula, matrix::BranchSusceptanceFormula::series_susceptance);
  EXPECT_EQ(options->drop_tolerance, 1e-12);
  EXPECT_EQ(options->auto_dense_max_buses, 512u);
  EXPECT_EQ(extract_sensitivity_options(std::string_view{"tap_adjusted_reactance"}, std::nullopt)->solver,
            matrix::SensitivitySolver::automatic);
}

}  // namespace
}  // namespace kelvane::py
