// Values a reader stores that are not finite, counted per table and field, folded into one
// warning per table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"

namespace kelvane::tx {

class NonFiniteTally {
 public:
  // Counts `value` under `table` and `field` when it is NaN or infinite; returns it unchanged.
  double stored(std::string_view table, std::string_view field, double value);
  // `value` times `factor` (a unit or per-unit conversion). Counted when `value` is finite and
  // the product is not: a conversion that overflows never passes for a value as read. A value
  // that was not finite before is the caller's to count (or its default's).
  double scaled(std::string_view table, std::string_view field, double value, double factor);
  // `value`, the result of a conversion of finite values, counted when it is not finite.
  double converted(std::string_view table, std::string_view field, double value);
  bool empty() const noexcept { return tables_.empty(); }

  // One VALIDATE.BALANCED.VALUE_DOMAIN warning per table, tables and fields in the order they
  // were first counted: "{table}: {n} stored value(s) are not finite: `{field}` ({count}), ..."
  // (" after unit conversion" marks a field whose values were finite as read), with the details
  // "table" (text), "fields" (the field names) and "count" (n).
  std::vector<core::Diagnostic> findings() const;

 private:
  struct Field {
    std::string name;
    std::uint64_t stated = 0;
    std::uint64_t converted = 0;
  };
  struct Table {
    std::string name;
    std::vector<Field> fields;
  };
  void count(std::string_view table, std::string_view field, bool converted);
  std::vector<Table> tables_;
};

}  // namespace kelvane::tx
