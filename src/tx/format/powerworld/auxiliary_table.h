// The merged objects of one `.aux` table (buses, loads, shunts, generators or branches): DATA
// sections name their fields once and list rows of values; a later section may add or overwrite
// fields of objects an earlier one introduced. Rows are keyed through groups of accepted field
// names and merged field by field into one object per key, in the order in which their keys first
// appeared. A table stores only the fields its conversion reads, each in its own column: a
// section's field names are resolved to columns once, when its rows are merged, and conversions
// name the columns they read by `AuxField`s resolved when the program is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "tx/format/powerworld/auxiliary_syntax.h"

namespace kelvane::tx {

// A field a conversion reads: its name as written in headers (compared exactly) and its column.
struct AuxField {
  std::string_view name;
  std::size_t column = 0;
};

// The field of that exact name in a table's list of read fields; a name that is not listed does
// not compile.
template <std::size_t N>
consteval AuxField aux_field(const std::string_view (&fields)[N], std::string_view name) {
  for (std::size_t column = 0; column < N; ++column) {
    if (fields[column] == name) return AuxField{fields[column], column};
  }
  throw "the field is not in the table's list of read fields";
}

class AuxTable;

// Where a column's absent values point (a value read from a text never does).
inline constexpr char k_aux_absent[1] = {};

// One merged object: the value of each read field it was given.
class AuxRecord {
 public:
  AuxRecord(const AuxTable& table, std::size_t row) noexcept : table_(&table), row_(row) {}
  // The value of the field, or nothing when no merged row gave one.
  inline std::optional<std::string_view> find(AuxField field) const noexcept;
  bool has(AuxField field) const noexcept { return find(field).has_value(); }

 private:
  const AuxTable* table_;
  std::size_t row_;
};

class AuxTable {
 public:
  // `fields` (static) are the names the table keeps, one column each; each key group is an ordered
  // list of accepted field names (aliases), matched without ASCII case.
  AuxTable(std::span<const std::string_view> fields,
           std::initializer_list<std::initializer_list<std::string_view>> keys);

  std::size_t size() const noexcept { return size_; }
  AuxRecord record(std::size_t row) const noexcept { return AuxRecord{*this, row}; }

  // Merges every row of a section. A row's key is, per group, the first non-blank (trimmed) value
  // among the header positions the group's aliases match (the empty text when there is none); a
  // section in which no group matches a field is positional (keys are row positions in the
  // section, which never equal text keys). A key without an object starts one when `create` is set
  // and is skipped otherwise. The row's values then replace the object's values field by field (a
  // later duplicate field name in one header wins). Returns the number of rows skipped.
  std::size_t merge(const std::vector<std::string>& header, const std::vector<AuxRow>& rows, bool create);
  // The same over the flat rows of a section: `row_count` rows of `header.size()` values each.
  std::size_t merge(const std::vector<std::string>& header, std::span<const std::string_view> values,
                    std::size_t row_count, bool create);

 private:
  friend class AuxRecord;

  // Both merges: `row_values(index)` gives the values of a row as a span.
  template <class RowValues>
  std::size_t merge_rows(const std::vector<std::string>& header, std::size_t row_count, RowValues row_values,
                         bool create);

  std::span<const std::string_view> fields_;
  std::vector<std::vector<std::string_view>> keys_;
  std::vector<std::vector<std::string_view>> columns_;  // one per read field; short columns end in absent values
  std::size_t size_ = 0;

  // The object of each key: an open-addressed table (a power of two of slots, at most half full)
  // probed by the seeded hash of the key, the keys' texts held one after another in one buffer.
  struct Slot {
    std::size_t hash = 0;
    std::size_t key_start = 0;
    std::size_t key_size = 0;
    std::size_t row = k_empty_slot;
  };
  static constexpr std::size_t k_empty_slot = static_cast<std::size_t>(-1);
  // The slot holding the key, or the empty slot where it would go.
  Slot& slot_of(std::string_view key, std::size_t hash) noexcept;
  // Room for `count` keys in all, the table kept at most half full.
  void reserve_keys(std::size_t count);

  std::vector<Slot> slots_;
  std::string key_texts_;
};

std::optional<std::string_view> AuxRecord::find(AuxField field) const noexcept {
  const std::vector<std::string_view>& column = table_->columns_[field.column];
  if (row_ >= column.size() || column[row_].data() == k_aux_absent) return std::nullopt;
  return column[row_];
}

}  // namespace kelvane::tx
