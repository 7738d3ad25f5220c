// Merging keyed rows of tabular blocks: a block names its fields once and lists rows of values; a
// later block may add or overwrite fields of objects an earlier block introduced. Rows are keyed
// through groups of accepted field names and merged field by field into one entry per key, kept
// in the order in which their keys first appeared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/validation/envelope_checks.h"

namespace kelvane::tx {

// One merged object: field names as written in the headers (compared exactly) to value texts, in
// the order the names were first set.
class KeyedRowEntry {
 public:
  // The value of the field, or nothing when the entry has no field of that exact name.
  std::optional<std::string_view> find(std::string_view field) const noexcept;
  bool has(std::string_view field) const noexcept { return find(field).has_value(); }
  const std::vector<std::pair<std::string_view, std::string_view>>& fields() const noexcept { return fields_; }
  // Sets the field, replacing an earlier value of the same name.
  void set(std::string_view field, std::string_view value);
  void reserve(std::size_t fields) { fields_.reserve(fields); }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> fields_;
};

// Key groups: one ordered list of accepted field names (aliases) per key component.
using KeyGroups = std::vector<std::vector<std::string_view>>;

// The merged entries of one object kind. The table refers to the field names and values of the
// blocks merged into it, which must outlive it.
class KeyedRowTable {
 public:
  // Each key group is an ordered list of accepted field names (aliases), matched without ASCII case.
  explicit KeyedRowTable(KeyGroups key_groups)
      : key_groups_(std::move(key_groups)) {}

  const std::vector<KeyedRowEntry>& entries() const noexcept { return entries_; }

  // Merges every row of the block. A row's key is, per group, the first non-blank (trimmed) value
  // among the header positions the group's aliases match (the empty text when there is none); a
  // block in which no group matches a field is positional (keys are row positions in the block,
  // which never equal text keys). A key without an entry starts one when `create` is set and is
  // skipped otherwise. The row's values then replace the entry's values field by field (a later
  // duplicate field name in one header wins). Returns the number of rows skipped.
  std::size_t merge(const std::vector<std::string>& fields, const std::vector<std::vector<std::string_view>>& rows,
                    bool create);

  // The same over rows held in records of another type, each giving its values through `values`.
  template <class Row, class Values>
  std::size_t merge_rows(const std::vector<std::string>& fields, const std::vector<Row>& rows, bool create,
                         Values values) {
    const std::vector<std::vector<std::size_t>> columns = resolve(fields);
    if (create) reserve(rows.size());
    std::size_t skipped = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
      if (!merge_one(fields, columns, index, values(rows[index]), create)) ++skipped;
    }
    return skipped;
  }

 private:
  std::vector<std::vector<std::size_t>> resolve(const std::vector<std::string>& fields) const;
  // Room for `more` entries beyond those held (rows that are already in memory, so the count is real).
  void reserve(std::size_t more);
  bool merge_one(const std::vector<std::string>& fields, const std::vector<std::vector<std::size_t>>& columns,
                 std::size_t index, const std::vector<std::string_view>& values, bool create);

  KeyGroups key_groups_;
  std::vector<KeyedRowEntry> entries_;
  std::unordered_map<std::string, std::size_t, core::SeededHash, std::equal_to<>> index_;
};

// Merges one block's rows into the table (see `KeyedRowTable::merge`).
inline std::size_t merge_keyed_rows(KeyedRowTable& table, const std::vector<std::string>& fields,
                                    const std::vector<std::vector<std::string_view>>& rows, bool create) {
  return table.merge(fields, rows, create);
}

}  // namespace kelvane::tx
