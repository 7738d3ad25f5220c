// The summing accumulator, the column appender and the compressed-matrix operations.
#include "matrix/matrix/triplet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::matrix {
namespace {

// No valid key reaches this value: keys are below rows x cols, which fits 64 bits.
constexpr std::uint64_t k_empty_key = std::numeric_limits<std::uint64_t>::max();
// Must be odd: multiplying by an odd constant modulo 2^64 maps distinct keys to distinct products.
constexpr std::uint64_t k_hash_multiplier = 0x9E3779B97F4A7C15ull;

// Chunks of the column appender start small and double up to this many entries: then each of the
// two arrays of a chunk is above 32 MiB, so the allocator maps it on its own and gives it back to
// the system as soon as it is freed.
constexpr std::size_t k_first_chunk_entries = std::size_t{1} << 16;
// At this cap the 4-byte row indices of a chunk take 36 MiB and its 8-byte values take 72 MiB.
constexpr std::size_t k_chunk_entries = std::size_t{9} << 20;

// Keeps the top bits of the wrapped product. The shift must be 64 minus the log2 of the table
// size: with 16 slots it is 60, so the result lies in 0..15 and needs no further masking.
std::size_t slot_of(std::uint64_t key, unsigned shift) noexcept {
  return static_cast<std::size_t>((key * k_hash_multiplier) >> shift);
}

}  // namespace

// Row r owns the entries from `row_offsets[r]` up to `row_offsets[r + 1]`, hence rows + 1 offsets.
// The builders below count into or overwrite these zeros.
CsrMatrix empty_csr(std::uint64_t rows, std::uint64_t cols) {
  CsrMatrix matrix;
  matrix.rows = rows;
  matrix.cols = cols;
  matrix.row_offsets.assign(rows + 1, 0);
  return matrix;
}

// --- CooAccumulator ---

CooAccumulator::CooAccumulator(std::uint64_t rows, std::uint64_t cols, std::size_t capacity)
    : rows_(rows), cols_(cols) {
  // A power-of-two table kept at most half full.
  std::size_t slots = 16;
  unsigned bits = 4;
  // A capacity of 100 gives 256 slots, 8 bits and a shift of 56; a capacity of 0 still gets 16
  // slots.
  while (slots < capacity * 2) {
    slots *= 2;
    ++bits;
  }
  shift_ = 64 - bits;
  keys_.assign(slots, k_empty_key);
  sums_.assign(slots, 0.0);
}

// Doubles the table and rehashes it. `used_` stays as it is, because keys whose sum has cancelled
// to zero move over too.
void CooAccumulator::grow() {
  std::vector<std::uint64_t> old_keys = std::exchange(keys_, {});
  std::vector<double> old_sums = std::exchange(sums_, {});
  const std::size_t slots = old_keys.size() * 2;
  // One more hash bit for twice the slots; this has to happen before the first `slot_of` call
  // below.
  --shift_;
  keys_.assign(slots, k_empty_key);
  sums_.assign(slots, 0.0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < old_keys.size(); ++i) {
    if (old_keys[i] == k_empty_key) continue;
    // The old keys are distinct, so probing only looks for a free slot and never compares keys.
    std::size_t slot = slot_of(old_keys[i], shift_);
    while (keys_[slot] != k_empty_key) slot = (slot + 1) & mask;
    keys_[slot] = old_keys[i];
    sums_[slot] = old_sums[i];
  }
}

void CooAccumulator::add(std::uint64_t row, std::uint64_t col, double value) {
  // Zeros return before the bounds check and take no slot.
  if (value == 0.0) return;
  if (row >= rows_ || col >= cols_) {
    throw std::logic_error(core::str_cat("COO coordinate (", row, ", ", col, ") out of bounds for shape ", rows_, "x",
                                         cols_));
  }
  // Row-major key: in a 3x4 matrix (2, 1) becomes 2 * 4 + 1 = 9. `into_csr` reverses it with 9 / 4
  // = 2 and 9 % 4 = 1.
  std::uint64_t key = 0;
  if (__builtin_mul_overflow(row, cols_, &key) || __builtin_add_overflow(key, col, &key)) {
    throw std::logic_error("COO matrix dimensions overflow usize");
  }
  const std::size_t mask = keys_.size() - 1;
  std::size_t slot = slot_of(key, shift_);
  // Linear probing, wrapping through the mask. It ends because the table is at most half full
  // between calls, so an empty slot exists.
  while (true) {
    if (keys_[slot] == key) {
      sums_[slot] = value + sums_[slot];
      return;
    }
    if (keys_[slot] == k_empty_key) break;
    slot = (slot + 1) & mask;
  }
  keys_[slot] = key;
  sums_[slot] = value;
  // `used_` counts distinct keys, not calls. With 16 slots the ninth key makes 18 > 16 and the
  // table grows to 32.
  if (++used_ * 2 > keys_.size()) grow();
}

CsrMatrix CooAccumulator::into_csr() && {
  std::vector<std::pair<std::uint64_t, double>> entries;
  entries.reserve(used_);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // Sums that cancelled to exactly zero are left out here; their slots had to stay occupied so
    // that probe chains remained unbroken.
    if (keys_[i] == k_empty_key || sums_[i] == 0.0) continue;
    entries.emplace_back(keys_[i], sums_[i]);
  }
  keys_ = {};
  sums_ = {};
  // Key order is row order, then column order, so each row comes out with ascending columns.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  CsrMatrix matrix = empty_csr(rows_, cols_);
  matrix.col_indices.reserve(entries.size());
  matrix.values.reserve(entries.size());
  for (const auto& [key, sum] : entries) {
    const std::uint64_t row = key / cols_;
    matrix.col_indices.push_back(key % cols_);
    matrix.values.push_back(sum);
    // Counts go one place to the right so that the running sum below yields starts: row counts 2,
    // 0, 1 are stored as 0, 2, 0, 1 and become 0, 2, 2, 3.
    ++matrix.row_offsets[row + 1];
  }
  for (std::uint64_t row = 0; row < rows_; ++row) matrix.row_offsets[row + 1] += matrix.row_offsets[row];
  return matrix;
}

// --- ColumnAppender ---

ColumnAppender::ColumnAppender(std::uint64_t rows, std::uint64_t cols) : rows_count_(rows), cols_(cols) {
  col_offsets_.reserve(cols + 1);
  col_offsets_.push_back(0);
}

// Records how much of the last chunk is in use and zeroes the room, which forces `start_column` to
// open a new one. Call it once per chunk: a second call would overwrite the recorded fill with 0.
void ColumnAppender::close_current_chunk() noexcept {
  if (chunks_.empty()) return;
  chunks_.back().fill = fill_;
  closed_ += fill_;
  rows_ = nullptr;
  values_ = nullptr;
  fill_ = capacity_ = 0;
}

// Columns must be started in ascending order, and `entries` is an upper bound on what the column
// will receive. Skipped columns become empty: if column 0 got 3 entries and column 3 starts next,
// the offsets go from 0 to 0, 3, 3, 3. A column started this way has room to stay within one
// chunk.
void ColumnAppender::start_column(std::uint64_t col, std::size_t entries) {
  const std::uint64_t count = closed_ + fill_;
  while (col_offsets_.size() <= col) col_offsets_.push_back(count);
  // One slot more than the room, for the write `append_if` makes when it drops an entry.
  if (capacity_ - fill_ < entries + 1) {
    close_current_chunk();
    Chunk& chunk = chunks_.emplace_back();
    // The new chunk is already in the list, so the previous one is at size - 2. Capacities run
    // 65536, 131072 and so on up to the cap; only a column needing more exceeds it.
    const std::size_t doubled = chunks_.size() > 1 ? 2 * chunks_[chunks_.size() - 2].capacity : k_first_chunk_entries;
    chunk.capacity = std::max(std::min(doubled, k_chunk_entries), entries + 1);
    // Left uninitialised: a page is touched only when an entry is written to it.
    chunk.rows.reset(new std::uint32_t[chunk.capacity]);
    chunk.values.reset(new double[chunk.capacity]);
    rows_ = chunk.rows.get();
    values_ = chunk.values.get();
    capacity_ = chunk.capacity;
  }
}

// Closing comes first because the offsets of the remaining columns need the final `closed_` total.
// Chunks are then joined in the order they were filled, which is what the offsets refer to.
CscMatrix ColumnAppender::finish() && {
  close_current_chunk();
  while (col_offsets_.size() <= cols_) col_offsets_.push_back(closed_);
  CscMatrix matrix;
  matrix.rows = rows_count_;
  matrix.cols = cols_;
  matrix.col_offsets = std::move(col_offsets_);
  // Reserving does not touch the pages; each chunk is freed as soon as it has been copied.
  matrix.row_indices.reserve(closed_);
  matrix.values.reserve(closed_);
  for (Chunk& chunk : chunks_) {
    matrix.row_indices.insert(matrix.row_indices.end(), chunk.rows.get(), chunk.rows.get() + chunk.fill);
    matrix.values.insert(matrix.values.end(), chunk.values.get(), chunk.values.get() + chunk.fill);
    chunk = Chunk{};
  }
  chunks_.clear();
  return matrix;
}

// --- Operations ---

std::vector<std::uint64_t> sorted_unique_indices(std::span<const std::uint64_t> indices) {
  std::vector<std::uint64_t> out(indices.begin(), indices.end());
  // Short lists use insertion sort; both branches give ascending order, which `std::unique` needs
  // to see duplicates side by side. For example 5, 2, 5 becomes 2, 5.
  if (out.size() <= 20) {
    for (std::size_t i = 1; i < out.size(); ++i) {
      const std::uint64_t value = out[i];
      std::size_t j = i;
      for (; j > 0 && out[j - 1] > value; --j) out[j] = out[j - 1];
      out[j] = value;
    }
  } else {
    std::sort(out.begin(), out.end());
  }
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A counting sort by column: count, turn counts into starts, then place. Rows are visited in
// ascending order, so the column indices in each output row ascend even if the input rows were
// unsorted.
CsrMatrix transpose(const CsrMatrix& matrix) {
  CsrMatrix out = empty_csr(matrix.cols, matrix.rows);
  for (std::uint64_t col : matrix.col_indices) ++out.row_offsets[col + 1];
  for (std::uint64_t row = 0; row < out.rows; ++row) out.row_offsets[row + 1] += out.row_offsets[row];
  out.col_indices.resize(matrix.entry_count());
  out.values.resize(matrix.entry_count());
  // Next free position of each output row. It is a copy because placing entries advances it, while
  // `row_offsets` must keep the starts.
  std::vector<std::uint64_t> cursor(out.row_offsets.begin(), out.row_offsets.end() - 1);
  for (std::uint64_t row = 0; row < matrix.rows; ++row) {
    for (std::uint64_t p = matrix.row_offsets[row]; p < matrix.row_offsets[row + 1]; ++p) {
      const std::uint64_t at = cursor[matrix.col_indices[p]]++;
      out.col_indices[at] = row;
      out.values[at] = matrix.values[p];
    }
  }
  return out;
}

// Same counting scheme as `transpose`, but the shape is kept and the walk goes column by column,
// which leaves each output row sorted by column.
CsrMatrix to_csr(const CscMatrix& matrix) {
  CsrMatrix out = empty_csr(matrix.rows, matrix.cols);
  for (std::uint32_t row : matrix.row_indices) ++out.row_offsets[row + 1];
  for (std::uint64_t row = 0; row < out.rows; ++row) out.row_offsets[row + 1] += out.row_offsets[row];
  out.col_indices.resize(matrix.entry_count());
  out.values.resize(matrix.entry_count());
  std::vector<std::uint64_t> cursor(out.row_offsets.begin(), out.row_offsets.end() - 1);
  for (std::uint64_t col = 0; col < matrix.cols; ++col) {
    for (std::uint64_t p = matrix.col_offsets[col]; p < matrix.col_offsets[col + 1]; ++p) {
      const std::uint64_t at = cursor[matrix.row_indices[p]]++;
      out.col_indices[at] = col;
      out.values[at] = matrix.values[p];
    }
  }
  return out;
}

// Builds the product row by row, adding up the rows of b selected by the entries of a. Requires
// `a.cols` to equal `b.rows`, since column indices of a index the row offsets of b. If a row of a
// holds 2 and 3, and the matching rows of b hold 5 in column 0, and 1 and 4 in columns 0 and 2,
// the result is 13 and 12.
CsrMatrix multiply(const CsrMatrix& a, const CsrMatrix& b) {
  CsrMatrix out = empty_csr(a.rows, b.cols);
  // Dense accumulator over the columns of b, with the list of columns reached in this row.
  std::vector<double> row_sums(b.cols, 0.0);
  // Holds the last row of a that reached each column. The initial value matches no row index, so
  // the first touch in a row resets the sum without clearing the whole array for every row.
  std::vector<std::uint64_t> reached_in_row(b.cols, std::numeric_limits<std::uint64_t>::max());
  std::vector<std::uint64_t> reached;
  for (std::uint64_t i = 0; i < a.rows; ++i) {
    reached.clear();
    for (std::uint64_t p = a.row_offsets[i]; p < a.row_offsets[i + 1]; ++p) {
      const std::uint64_t k = a.col_indices[p];
      const double factor = a.values[p];
      for (std::uint64_t q = b.row_offsets[k]; q < b.row_offsets[k + 1]; ++q) {
        const std::uint64_t j = b.col_indices[q];
        if (reached_in_row[j] != i) {
          reached_in_row[j] = i;
          row_sums[j] = 0.0;
          reached.push_back(j);
        }
        row_sums[j] += factor * b.values[q];
      }
    }
    // Columns were collected in the order they were met. Sums that cancel to zero are still
    // stored, unlike in `into_csr`.
    std::sort(reached.begin(), reached.end());
    for (std::uint64_t j : reached) {
      out.col_indices.push_back(j);
      out.values.push_back(row_sums[j]);
    }
    out.row_offsets[i + 1] = out.col_indices.size();
  }
  return out;
}

// Needs one factor for each row that has entries. The sparsity pattern stays unchanged, so a
// factor of zero leaves explicit zeros behind.
CsrMatrix scale_rows(CsrMatrix matrix, std::span<const double> factors) {
  for (std::uint64_t row = 0; row < matrix.rows; ++row) {
    for (std::uint64_t p = matrix.row_offsets[row]; p < matrix.row_offsets[row + 1]; ++p) matrix.values[p] *= factors[row];
  }
  return matrix;
}

// Only the values change; a stored 0.0 becomes -0.0, which still compares equal to zero.
CsrMatrix negated(CsrMatrix matrix) {
  for (double& value : matrix.values) value = -value;
  return matrix;
}

}  // namespace kelvane::matrix
