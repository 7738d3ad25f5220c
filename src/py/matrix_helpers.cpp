// Matrix values crossing to Python, matrix failures as exceptions, option texts and DC operators.
#include "py/matrix_helpers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "facade/lib/identifiers.h"
#include "prob/instance/balanced.h"
#include "py/boundary.h"
#include "py/classes.h"
#include "py/errors.h"
#include "py/text_forms.h"

namespace kelvane::py {
namespace {

constexpr std::uint64_t k_index_limit = std::uint64_t{1} << 31;

// Checks the shape and makes the three lists and the shape tuple; empty with ValueError set when
// the shape is refused.
struct CooLists {
  ObjectRef values;
  ObjectRef rows;
  ObjectRef cols;
};

bool shape_fits(std::uint64_t rows, std::uint64_t cols) {
  if (rows >= k_index_limit || cols >= k_index_limit) {
    raise_message(PyExc_ValueError, core::str_cat("matrix is ", rows, "x", cols,
                                                  "; an index exceeds i32 range; rebuild with i64 indices"));
    return false;
  }
  return true;
}

std::optional<CooLists> new_coo_lists(std::uint64_t rows, std::uint64_t cols, std::size_t entries) {
  if (!shape_fits(rows, cols)) return std::nullopt;
  const auto length = static_cast<Py_ssize_t>(entries);
  return CooLists{new_list(length), new_list(length), new_list(length)};
}

// Appends a borrowed object (a reference is taken); the interpreter's failure to grow the list
// is handled as a failure to make an object.
void append(const ObjectRef& list, PyObject* item) {
  if (PyList_Append(list.get(), item) != 0) created(nullptr);
}

// Puts an entry at `at` of the three lists; the index objects are borrowed (a reference is taken).
void set_entry(CooLists& lists, std::size_t at, double value, PyObject* row, PyObject* col) {
  const auto position = static_cast<Py_ssize_t>(at);
  Py_INCREF(row);
  Py_INCREF(col);
  PyList_SetItem(lists.values.get(), position, new_float(value).release());
  PyList_SetItem(lists.rows.get(), position, row);
  PyList_SetItem(lists.cols.get(), position, col);
}

// The int objects of one axis's indices. An int is immutable, so one object serves every entry
// with that index: each is made when first asked for and kept, unless the axis is longer than the
// matrix has entries (then each call makes a fresh one and nothing is kept).
class IndexObjects {
 public:
  IndexObjects(std::uint64_t length, std::size_t entries)
      : objects_(length <= entries ? static_cast<std::size_t>(length) : 0) {}

  // A borrowed object, valid while this table lives (or until the next call when nothing is kept).
  PyObject* get(std::uint64_t index) {
    if (objects_.empty()) {
      fresh_ = new_int(index);
      return fresh_.get();
    }
    ObjectRef& slot = objects_[static_cast<std::size_t>(index)];
    if (!slot) slot = new_int(index);
    return slot.get();
  }

 private:
  std::vector<ObjectRef> objects_;
  ObjectRef fresh_;
};

ObjectRef coo_tuple(CooLists lists, std::uint64_t rows, std::uint64_t cols) {
  ObjectRef shape = new_tuple(2);
  PyTuple_SetItem(shape.get(), 0, new_int(rows).release());
  PyTuple_SetItem(shape.get(), 1, new_int(cols).release());
  ObjectRef tuple = new_tuple(4);
  PyTuple_SetItem(tuple.get(), 0, lists.values.release());
  PyTuple_SetItem(tuple.get(), 1, lists.rows.release());
  PyTuple_SetItem(tuple.get(), 2, lists.cols.release());
  PyTuple_SetItem(tuple.get(), 3, shape.release());
  return tuple;
}

ObjectRef raise_value_error(std::string message) { return raise_message(PyExc_ValueError, message); }

}  // namespace

// The lists grow at their ends: each slot is written once and never read first (filling a list
// made at full length reads every slot before writing it, and on fresh memory the read and the
// write each cost a page fault).
ObjectRef sparse_to_coo_tuple(const matrix::CsrMatrix& matrix) {
  if (!shape_fits(matrix.rows, matrix.cols)) return {};
  CooLists lists{new_list(0), new_list(0), new_list(0)};
  IndexObjects cols(matrix.cols, matrix.entry_count());
  for (std::uint64_t row = 0; row < matrix.rows; ++row) {
    if (matrix.row_offsets[row] == matrix.row_offsets[row + 1]) continue;
    const ObjectRef row_object = new_int(row);
    for (std::uint64_t p = matrix.row_offsets[row]; p < matrix.row_offsets[row + 1]; ++p) {
      const ObjectRef value = new_float(matrix.values[p]);
      append(lists.values, value.get());
      append(lists.rows, row_object.get());
      append(lists.cols, cols.get(matrix.col_indices[p]));
    }
  }
  return coo_tuple(std::move(lists), matrix.rows, matrix.cols);
}

namespace {

// --- Feeds: the items of a list extension, made inside the interpreter's own loop ---
//
// A list extended by an iterator with a length hint grows once to the hinted length and takes each
// item as the iterator gives it, with no list between; a feed is such an iterator over entries held
// here, alive only during the one extension that uses it. Each kind of feed is a class of its own,
// so that giving an item costs one test besides the making of the item.

// A float of each value.
struct FloatFeed {
  static constexpr const char* k_name = "kelvane._kelvane._FloatFeed";
  const double* next = nullptr;
  const double* end = nullptr;

  Py_ssize_t remaining() const noexcept { return end - next; }
  PyObject* item() noexcept {
    if (next == end) return nullptr;
    return PyFloat_FromDouble(*next++);
  }
  void give_back() noexcept {}
};

// The object of each index, from a table of objects.
struct TableFeed {
  static constexpr const char* k_name = "kelvane._kelvane._TableFeed";
  const std::uint32_t* next = nullptr;
  const std::uint32_t* end = nullptr;
  const ObjectRef* objects = nullptr;

  Py_ssize_t remaining() const noexcept { return end - next; }
  PyObject* item() noexcept {
    if (next == end) return nullptr;
    PyObject* object = objects[*next++].get();
    Py_INCREF(object);
    return object;
  }
  void give_back() noexcept {}
};

// Each run's object, repeated for the run's count. The references of a whole run are taken as it
// starts, so its items are handed on without touching the object's count once per item.
struct RunFeed {
  static constexpr const char* k_name = "kelvane._kelvane._RunFeed";
  const ObjectRef* objects = nullptr;     // the next run's object
  const std::uint32_t* counts = nullptr;  // the next run's count
  Py_ssize_t runs_left = 0;               // the runs not started
  Py_ssize_t items_left = 0;              // the items of the runs not started
  // The current run's object and how many of its items are still to come.
  PyObject* run_object = nullptr;
  std::uint32_t left_in_run = 0;

  Py_ssize_t remaining() const noexcept { return items_left + left_in_run; }
  PyObject* item() noexcept {
    while (left_in_run == 0) {
      if (runs_left == 0) return nullptr;
      --runs_left;
      run_object = (objects++)->get();
      left_in_run = *counts++;
      items_left -= left_in_run;
      Py_SET_REFCNT(run_object, Py_REFCNT(run_object) + left_in_run);
    }
    --left_in_run;
    return run_object;
  }
  // Gives back the references taken for the items of the current run not handed on.
  void give_back() noexcept {
    if (left_in_run != 0) Py_SET_REFCNT(run_object, Py_REFCNT(run_object) - left_in_run);
    left_in_run = 0;
  }
};

template <class Feed>
PyObject* feed_next(PyObject* self) noexcept {
  return held<Feed>(self).item();
}

template <class Feed>
PyObject* feed_length_hint(PyObject* self, PyObject*) noexcept {
  return PyLong_FromSsize_t(held<Feed>(self).remaining());
}

// The class of a kind of feed, made on first use and kept until the process ends (guarded by the
// interpreter lock).
template <class Feed>
PyTypeObject* feed_class() {
  static PyMethodDef methods[] = {
      {"__length_hint__", &feed_length_hint<Feed>, METH_NOARGS, nullptr},
      {nullptr, nullptr, 0, nullptr},
  };
  static PyType_Slot slots[] = {
      {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(&feed_next<Feed>)},
      {Py_tp_methods, methods},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<Feed>)},
      {0, nullptr},
  };
  static PyType_Spec spec{Feed::k_name, static_cast<int>(sizeof(Instance<Feed>)), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  static PyObject* made = nullptr;
  if (!made) made = created(PyType_FromSpec(&spec)).release();
  return reinterpret_cast<PyTypeObject*>(made);
}

// Appends the items of `state` at the end of `list`; a failure to make an item or to grow the list
// is handled as a failure to make an object (the references taken for items not handed on are
// given back first).
template <class Feed>
void extend_with_feed(const ObjectRef& list, const Feed& state) {
  if (state.remaining() == 0) return;
  PyTypeObject* type = feed_class<Feed>();
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  const ObjectRef feed = created(allocate(type, 0));
  held<Feed>(feed.get()) = state;
  const ObjectRef extended{PySequence_InPlaceConcat(list.get(), feed.get())};
  if (!extended) {
    held<Feed>(feed.get()).give_back();
    created(nullptr);
  }
}

// Entries are staged up to this many before they go into the lists.
constexpr std::size_t k_staged_entries = std::size_t{1} << 16;

}  // namespace

bool CooTupleSink::shape(std::uint64_t rows, std::uint64_t cols) {
  if (!shape_fits(rows, cols)) {
    refused_ = true;
    return false;
  }
  rows_ = rows;
  cols_ = cols;
  values_ = new_list(0);
  row_indices_ = new_list(0);
  col_indices_ = new_list(0);
  // Room for the stage and one more row of every column and the diagonal.
  const std::size_t staged = k_staged_entries + static_cast<std::size_t>(cols) + 1;
  staged_values_.resize(staged);
  staged_cols_.resize(staged);
  return true;
}

void CooTupleSink::make_room(std::size_t count) {
  if (staged_values_.size() - staged_count_ >= count) return;
  flush();
  if (staged_values_.size() < count) {
    staged_values_.resize(count);
    staged_cols_.resize(count);
  }
}

matrix::SensitivityRowSink::RowRoom CooTupleSink::row_room(std::size_t count) {
  make_room(count);
  return RowRoom{staged_cols_.data() + staged_count_, staged_values_.data() + staged_count_};
}

void CooTupleSink::commit_row(std::uint64_t row, std::size_t count) {
  if (count == 0) return;
  const std::uint32_t last = staged_cols_[staged_count_ + count - 1];
  while (col_objects_.size() <= last) col_objects_.push_back(new_int(std::uint64_t{col_objects_.size()}));
  staged_count_ += count;
  staged_rows_.push_back(new_int(row));
  staged_row_counts_.push_back(static_cast<std::uint32_t>(count));
  if (staged_count_ >= k_staged_entries) flush();
}

// The row's int is made once and repeated; the ints of the columns up to the row's last are made
// when first needed and shared by every row.
void CooTupleSink::row(std::uint64_t row, std::span<const std::uint64_t> cols, std::span<const double> values) {
  if (cols.empty()) return;
  while (col_objects_.size() <= cols.back()) col_objects_.push_back(new_int(std::uint64_t{col_objects_.size()}));
  make_room(cols.size());
  std::copy(values.begin(), values.end(), staged_values_.begin() + static_cast<std::ptrdiff_t>(staged_count_));
  std::uint32_t* staged_cols = staged_cols_.data() + staged_count_;
  for (std::size_t k = 0; k < cols.size(); ++k) staged_cols[k] = static_cast<std::uint32_t>(cols[k]);
  staged_count_ += cols.size();
  staged_rows_.push_back(new_int(row));
  staged_row_counts_.push_back(static_cast<std::uint32_t>(cols.size()));
  if (staged_count_ >= k_staged_entries) flush();
}

void CooTupleSink::flush() {
  const double* values = staged_values_.data();
  extend_with_feed(values_, FloatFeed{values, values + staged_count_});
  RunFeed rows;
  rows.objects = staged_rows_.data();
  rows.counts = staged_row_counts_.data();
  rows.runs_left = static_cast<Py_ssize_t>(staged_rows_.size());
  rows.items_left = static_cast<Py_ssize_t>(staged_count_);
  extend_with_feed(row_indices_, rows);
  const std::uint32_t* cols = staged_cols_.data();
  extend_with_feed(col_indices_, TableFeed{cols, cols + staged_count_, col_objects_.data()});
  staged_count_ = 0;
  staged_rows_.clear();
  staged_row_counts_.clear();
}

ObjectRef CooTupleSink::finish() && {
  if (refused_) return {};
  if (!values_) shape(0, 0);
  flush();
  return coo_tuple(CooLists{std::move(values_), std::move(row_indices_), std::move(col_indices_)}, rows_, cols_);
}

ObjectRef sparse_to_coo_tuple(const matrix::CscMatrix& matrix) {
  auto lists = new_coo_lists(matrix.rows, matrix.cols, matrix.entry_count());
  if (!lists) return {};
  // Each entry goes straight to its row-major place: rows start where the counts of the rows before
  // them end, and columns are visited in ascending order.
  std::vector<std::uint64_t> next(matrix.rows + 1, 0);
  for (std::uint32_t row : matrix.row_indices) ++next[row + 1];
  for (std::uint64_t row = 0; row < matrix.rows; ++row) next[row + 1] += next[row];
  IndexObjects rows(matrix.rows, matrix.entry_count());
  for (std::uint64_t col = 0; col < matrix.cols; ++col) {
    if (matrix.col_offsets[col] == matrix.col_offsets[col + 1]) continue;
    const ObjectRef col_object = new_int(col);
    for (std::uint64_t p = matrix.col_offsets[col]; p < matrix.col_offsets[col + 1]; ++p) {
      const std::uint32_t row = matrix.row_indices[p];
      set_entry(*lists, next[row]++, matrix.values[p], rows.get(row), col_object.get());
    }
  }
  return coo_tuple(std::move(*lists), matrix.rows, matrix.cols);
}

ObjectRef sparse_to_coo_tuple(const matrix::SensitivityMatrix& matrix) {
  return std::visit([](const auto& held) { return sparse_to_coo_tuple(held); }, matrix);
}

ObjectRef floats_to_py_list(std::span<const double> values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_float(values[i]).release());
  }
  return list;
}

ObjectRef matrix_error_to_py_err(const matrix::MatrixError& error) {
  if (const auto* transmission = std::get_if<matrix::MatrixError::Transmission>(&error.value())) {
    return raise_case_error(transmission->error);
  }
  if (const auto* io = std::get_if<matrix::MatrixError::Io>(&error.value())) return raise_io_error(io->error);
  if (const auto* singular = std::get_if<matrix::MatrixError::SingularNetwork>(&error.value());
      singular != nullptr && !singular->element.empty()) {
    core::Diagnostic diagnostic =
        core::new_diagnostic(matrix::matrix_error_entry(error), matrix::matrix_error_message(error));
    diagnostic.severity = core::Severity::Error;
    matrix::name_singular_element(diagnostic, *singular);
    return raise_coded_diagnostic(matrix::matrix_error_category(error), std::move(diagnostic));
  }
  return raise_coded_message(matrix::matrix_error_category(error), matrix::matrix_error_entry(error).code,
                             matrix::matrix_error_message(error));
}

std::optional<matrix::FastDecoupledScheme> extract_fast_decoupled_scheme(std::string_view text) {
  const std::string folded = facade::fold_token(text);
  if (folded == "bx") return matrix::FastDecoupledScheme::bx;
  if (folded == "xb") return matrix::FastDecoupledScheme::xb;
  raise_value_error(core::str_cat("unknown scheme ", quoted(folded), "; expected 'bx' or 'xb'"));
  return std::nullopt;
}

std::optional<matrix::BranchSusceptanceFormula> extract_dc_formula(std::string_view text) {
  if (auto formula = matrix::parse_branch_susceptance_formula(text)) return formula;
  raise_value_error(core::str_cat("unknown branch susceptance formula ", quoted(text),
                                  "; expected 'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'"));
  return std::nullopt;
}

std::optional<matrix::SensitivityOptions> extract_sensitivity_options(std::optional<std::string_view> formula,
                                                                      std::optional<std::string_view> solver) {
  matrix::SensitivityOptions options;
  auto parsed_formula = extract_dc_formula(formula.value_or("series_susceptance"));
  if (!parsed_formula) return std::nullopt;
  options.formula = *parsed_formula;
  const std::string folded = facade::fold_token(solver.value_or("auto"));
  auto parsed_solver = matrix::parse_sensitivity_solver(folded);
  if (!parsed_solver) {
    raise_value_error(core::str_cat("unknown solver ", quoted(folded), "; expected 'auto', 'dense', or 'sparse'"));
    return std::nullopt;
  }
  options.solver = *parsed_solver;
  options.drop_tolerance = 1e-12;
  options.auto_dense_max_buses = 512;
  return options;
}

std::optional<matrix::DcOperators> call_dc_operator_method(const tx::BalancedNetwork& network,
                                                           std::string_view formula, bool skip_zero_impedance) {
  auto parsed = extract_dc_formula(formula);
  if (!parsed) return std::nullopt;
  auto instance = prob::build_dc_pf_instance(network);
  if (!instance.ok()) {
    raise_error_report(instance.error());
    return std::nullopt;
  }
  auto operators = matrix::build_dc_operators(instance.value().network, *parsed, skip_zero_impedance);
  if (!operators.ok()) {
    raise_error_report(operators.error());
    return std::nullopt;
  }
  return std::move(operators).value();
}

}  // namespace kelvane::py
