// Matrices crossing to Python, matrix failures as exceptions, and the option texts.
#include "py/matrix_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/output/artifacts.h"
#include "py/boundary.h"
#include "python_fixture.h"

namespace kelvane::py {
namespace {

using testing::run_python;
using testing::take_exception_text;

// Runs `checks` with `value` bound to `v`.
std::string check_value(ObjectRef value, std::string_view checks) {
  // A null `value` means the conversion failed. Its exception is taken and returned as text, so
  // the caller's comparison with "" fails with the reason shown and nothing stays pending for the
  // next check.
  if (!value) return "no value: " + take_exception_text();
  return run_python(checks, {{"v", value.get()}});
}

// Runs `checks` with the raised exception bound to `e`.
template <class Raise>
std::string matrix_helpers_check_raised(Raise raise, std::string_view checks) {
  // `raise` returns something that becomes an ObjectRef, null when it has set a Python exception.
  // A non-null result is reported as text, so a call that wrongly succeeds fails the comparison
  // with "".
  ObjectRef result = raise();
  if (result) return "nothing was raised";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching hands over three owned references and clears the pending state, so the checks below
  // run with no exception set.
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return "no exception is pending";
  // Normalizing can replace all three pointers and makes `value` a real instance, which checks on
  // type(e) and e.code need. The owning references are therefore made only afterwards.
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef owned_type{type}, owned_value{value}, owned_traceback{traceback};
  return run_python(checks, {{"e", value}});
}

TEST(SparseToCooTuple, RowMajorFromEitherCompression) {
  // The two entries at (2, 0) are summed, 1.0 + 3.0 = 4.0, and (0, 1) comes first although it was
  // added second. The tuple reads (values, rows, columns, shape).
  matrix::CooAccumulator accumulator(3, 2, 4);
  accumulator.add(2, 0, 1.0);
  accumulator.add(0, 1, 2.0);
  accumulator.add(2, 0, 3.0);
  EXPECT_EQ(check_value(sparse_to_coo_tuple(std::move(accumulator).into_csr()),
                        "assert v == ([2.0, 4.0], [0, 2], [1, 0], (3, 2))\n"
                        "assert all(type(x) is float for x in v[0]) and all(type(x) is int for x in v[1] + v[2])\n"),
            "");
  // Without entries the three lists are empty, but the shape still tells 0 x 0 from 2 x 5.
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::empty_csr(0, 0)), "assert v == ([], [], [], (0, 0))\n"), "");
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::empty_csr(2, 5)), "assert v == ([], [], [], (2, 5))\n"), "");

  // Columns 0 and 2 of a 3 x 3 column-compressed matrix come out row by row.
  matrix::CscMatrix columns;
  columns.rows = 3;
  columns.cols = 3;
  // Column 0 owns entries 0 and 1, column 1 none, column 2 entries 2 and 3. That puts 1.0 at (0,
  // 0), 2.0 at (2, 0), 3.0 at (1, 2) and 4.0 at (2, 2), so by rows the values read 1, 3, 2, 4.
  columns.col_offsets = {0, 2, 2, 4};
  columns.row_indices = {0, 2, 1, 2};
  columns.values = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(check_value(sparse_to_coo_tuple(columns), "assert v == ([1.0, 3.0, 2.0, 4.0], [0, 1, 2, 2], [0, 2, 0, 2], (3, 3))\n"),
            "");
  // The same columns wrapped as a SensitivityMatrix must also come out by rows; the row list alone
  // shows that.
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::SensitivityMatrix{columns}), "assert v[1] == [0, 1, 2, 2]\n"), "");
}

TEST(SparseToCooTuple, RefusesDimensionsBeyondThirtyTwoBitIndices) {
  matrix::CscMatrix tall;
  // The limit is on the dimension, not on the stored indices: this matrix has no entries and is
  // refused all the same.
  tall.rows = std::uint64_t{1} << 31;
  tall.cols = 1;
  tall.col_offsets = {0, 0};
  EXPECT_EQ(matrix_helpers_check_raised([&] { return sparse_to_coo_tuple(tall); },
                         "assert type(e) is ValueError and not hasattr(e, 'code')\n"
                         "assert str(e) == 'matrix is 2147483648x1; an index exceeds i32 range; rebuild with i64 "
                         "indices'\n"),
            "");
  // 2^32 cut to 32 bits would be 0, so the width has to be compared before it is narrowed.
  matrix::CsrMatrix wide = matrix::empty_csr(1, std::uint64_t{1} << 32);
  EXPECT_EQ(matrix_helpers_check_raised([&] { return sparse_to_coo_tuple(wide); },
                         "assert str(e) == 'matrix is 1x4294967296; an index exceeds i32 range; rebuild with i64 "
                         "indices'\n"),
            "");
  // 2^31 - 1 is the largest dimension accepted, one below the row count refused above.
  EXPECT_EQ(check_value(sparse_to_coo_tuple(matrix::empty_csr(0, (std::uint64_t{1} << 31) - 1)),
                        "assert v[3] == (0, 2**31 - 1)\n"),
            "");
}

// The rows a sink is given, by row: its columns (ascending) and values.
struct SinkRow {
  // `cols` and `values` run in parallel, one value per column. An entry with both empty still
  // reaches the sink, unlike a row left out of the list.
  std::uint64_t row;
  std::vector<std::uint64_t> cols;
  std::vector<double> values;
};

// Rows of `count` entries each over the columns [first, first + count * step) by `step`, the values
// distinct per entry (the row times 1e5 plus the column, plus a half so none is an integer).
std::vector<SinkRow> spaced_rows(std::uint64_t rows, std::uint64_t skip_every, std::uint64_t first,
                                 std::uint64_t count, std::uint64_t step) {
  std::vector<SinkRow> out;
  for (std::uint64_t row = 0; row < rows; ++row) {
    // A `skip_every` of 0 skips nothing and is tested first, because the remainder by 0 is
    // undefined. With 7, rows 0, 7, 14 and so on are left out.
    if (skip_every != 0 && row % skip_every == 0) continue;
    SinkRow entry{row, {}, {}};
    for (std::uint64_t k = 0; k < count; ++k) {
      // The shift by row % 3 makes neighbouring rows differ in their columns and can pass the
      // stated range by 2. In the 300-row case the highest column is 5 + 399 * 99 + 2 = 39508,
      // still below 40'000.
      const std::uint64_t col = first + k * step + row % 3;
      entry.cols.push_back(col);
      entry.values.push_back(static_cast<double>(row) * 1e5 + static_cast<double>(col) + 0.5);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

TEST(CooTupleSink, RowsGoIntoTheListsInOrderWhateverTheirLengths) {
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::uint64_t cols;
    std::vector<SinkRow> given;
  };
  // Each case must keep its columns below `cols`. The last one skips row 0, so its single row is
  // row 1, with columns 1 to 150'000.
  const Case cases[] = {
      {"no rows", 4, 6, {}},
      {"a few short rows, one left empty", 4, 6, {{0, {1, 5}, {-0.0, 2.5}}, {1, {}, {}}, {3, {0}, {1e300}}}},
      // Rows far longer in all than the entries staged at a time, some skipped.
      {"many long rows", 90, 3100, spaced_rows(90, 7, 0, 3000, 1)},
      // Rows whose columns are spaced out, the highest near the last column.
      {"spaced columns", 300, 40'000, spaced_rows(300, 0, 5, 400, 99)},
      // One row longer than everything staged at a time.
      {"one very long row", 2, 200'000, spaced_rows(2, 2, 0, 150'000, 1)},
  };
  for (const Case& c : cases) {
    CooTupleSink sink;
    // The shape is given before the rows; a refusal ends the test here, since the rows would have
    // no valid target.
    ASSERT_TRUE(sink.shape(c.rows, c.cols)) << c.name;
    // The expected result is one list of (value, row, column) tuples, built entry by entry apart
    // from the sink and later compared with the zipped lists.
    ObjectRef expected = new_list(0);
    for (const SinkRow& row : c.given) {
      // Every other row is written into the room the sink gives, as a sparse run writes them.
      if (row.row % 2 == 0) {
        // The room takes 32-bit columns, so they are narrowed here; the cases stay at or below
        // 200'000 columns, so nothing is cut off.
        const auto room = sink.row_room(row.cols.size());
        for (std::size_t k = 0; k < row.cols.size(); ++k) {
          room.cols[k] = static_cast<std::uint32_t>(row.cols[k]);
          room.values[k] = row.values[k];
        }
        // The room was asked for by size alone. The commit names the row and how many entries were
        // written, so it has to follow the writes.
        sink.commit_row(row.row, row.cols.size());
      } else {
        // Odd rows take the other route, which accepts the 64-bit columns as they are. A case with
        // both kinds also checks that the two routes keep one common order.
        sink.row(row.row, row.cols, row.values);
      }
      for (std::size_t k = 0; k < row.cols.size(); ++k) {
        // PyTuple_SetItem takes over the reference it is given, hence each release().
        // PyList_Append takes its own instead, so `entry` still drops its reference at the end of
        // the pass.
        ObjectRef entry = new_tuple(3);
        PyTuple_SetItem(entry.get(), 0, new_float(row.values[k]).release());
        PyTuple_SetItem(entry.get(), 1, new_int(row.row).release());
        PyTuple_SetItem(entry.get(), 2, new_int(row.cols[k]).release());
        ASSERT_EQ(PyList_Append(expected.get(), entry.get()), 0);
      }
    }
    ObjectRef shape = new_tuple(2);
    PyTuple_SetItem(shape.get(), 0, new_int(c.rows).release());
    PyTuple_SetItem(shape.get(), 1, new_int(c.cols).release());
    const ObjectRef tuple = std::move(sink).finish();
    ASSERT_TRUE(tuple) << c.name;
    // Comparing the text of the first values tells -0.0 from 0.0, which == does not. For the
    // counts, `base` is what remains for an int once its list slots are subtracted. A row's int
    // must leave the same remainder: less would mean a missing reference, more a leak. The sample
    // int is parsed from text so that no code constant holds it too. Only the 300-row case has
    // rows above 256, so only there does the count check test anything.
    EXPECT_EQ(run_python("values, rows, cols, shape = v\n"
                         "assert type(v) is tuple and len(v) == 4 and shape == want_shape\n"
                         "assert all(type(x) is list for x in (values, rows, cols))\n"
                         "assert list(zip(values, rows, cols)) == want\n"
                         "assert all(type(x) is float for x in values)\n"
                         "assert all(type(x) is int for x in rows) and all(type(x) is int for x in cols)\n"
                         "assert [str(x) for x in values[:2]] == [str(x) for x, _, _ in want[:2]]\n"
                         // Every item holds its own reference to its row's int (the ints below 257
                         // are shared by the whole interpreter and not counted here).
                         "import sys\n"
                         "held = [int('1000001')] * 5\n"
                         "base = sys.getrefcount(held[0]) - held.count(held[0])\n"
                         "firsts = [i for i in range(len(rows)) if rows[i] > 256 and (i == 0 or rows[i - 1] != rows[i])]\n"
                         "assert all(sys.getrefcount(rows[i]) - rows.count(rows[i]) == base for i in firsts)\n",
                         {{"v", tuple.get()}, {"want", expected.get()}, {"want_shape", shape.get()}}),
              "")
        << c.name;
  }
}

TEST(CooTupleSink, ShapeBeyondThirtyTwoBitIndicesIsRefused) {
  CooTupleSink sink;
  EXPECT_FALSE(sink.shape(std::uint64_t{1} << 31, 3));
  // Taking the text also clears the exception, so the empty text after finish() shows that it
  // returns null without raising an error of its own.
  EXPECT_EQ(take_exception_text(),
            "ValueError: matrix is 2147483648x3; an index exceeds i32 range; rebuild with i64 indices");
  EXPECT_FALSE(std::move(sink).finish());
  EXPECT_EQ(take_exception_text(), "");
}

TEST(MatrixErrorToPyErr, ClassesCodesAndMessages) {
  using matrix::MatrixError;
  // The converter sets the exception and returns an empty reference, so it can stand directly as
  // the `raise` callable. The checks compare exact types, so a subclass would not pass for its
  // base.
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
                  // The wrapper adds no code of its own: the code comes from the inner case error,
                  // and its count of 2 opens the message.
                  return matrix_error_to_py_err(
                      MatrixError::Transmission{tx::CaseError{tx::CaseError::UngroundedComponent{2}}});
                },
                "assert type(e) is native.KelvaneDataError and e.code == 'BUILD.INDEX.UNGROUNDED_COMPONENT'\n"
                "assert str(e).startswith('2 connected component(s) have no reference')\n"),
            "");
  // An operating system error becomes Python's own class for it, ENOENT being FileNotFoundError,
  // so callers can catch it without knowing the module's classes.
  EXPECT_EQ(matrix_helpers_check_raised([] { return matrix_error_to_py_err(MatrixError::Io{core::ErrorCause::from_os_error(ENOENT)}); },
                         "assert type(e) is FileNotFoundError\n"),
            "");
  EXPECT_EQ(matrix_helpers_check_raised(
                [] {
                  // For a commit failure both the code and the message are those of the wrapped
                  // core error, with no prefix.
                  return matrix_error_to_py_err(MatrixError::Commit{core::new_error(
                      core::k_request_output_invalid_artifact_path, "artifact paths must be bounded")});
                },
                "assert type(e) is native.KelvaneError and e.code == 'REQUEST.OUTPUT.INVALID_ARTIFACT_PATH'\n"
                "assert str(e) == 'artifact paths must be bounded'\n"),
            "");
}

TEST(OptionTexts, SchemesFormulasAndSolvers) {
  // Letter case is ignored and hyphens and underscores are dropped wherever they stand, so "_B_x_"
  // is read as "bx".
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
  // Schemes and solvers are quoted in their reduced form, "FD-XB" as "fdxb", with spaces kept and
  // quotes and newlines escaped. Formulas must match exactly and are quoted as given. When formula
  // and solver are both bad, the formula is the one reported.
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
    // Each refusal leaves an exception pending, which has to be taken before the next call.
    EXPECT_EQ(take_exception_text(), std::string("ValueError: ") + refusal.message);
  }
  // With no formula given, series_susceptance is used; the tolerance and the bus limit checked
  // below are the defaults.
  auto options = extract_sensitivity_options(std::nullopt, std::string_view{"S_P-A_R_S_E"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->solver, matrix::SensitivitySolver::sparse);
  EXPECT_EQ(options->formula, matrix::BranchSusceptanceFormula::series_susceptance);
  EXPECT_EQ(options->drop_tolerance, 1e-12);
  EXPECT_EQ(options->auto_dense_max_buses, 512u);
  // The reverse case: a formula without a solver leaves the choice automatic.
  EXPECT_EQ(extract_sensitivity_options(std::string_view{"tap_adjusted_reactance"}, std::nullopt)->solver,
            matrix::SensitivitySolver::automatic);
}

}  // namespace
}  // namespace kelvane::py
