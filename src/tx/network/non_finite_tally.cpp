// Values a reader stores that are not finite, folded into one warning per table.
#include "tx/network/non_finite_tally.h"

#include <cmath>
#include <utility>

#include "core/validation/text.h"
#include "tx/network/value_domain.h"

namespace kelvane::tx {

double NonFiniteTally::stored(std::string_view table, std::string_view field, double value) {
  if (!std::isfinite(value)) count(table, field, false);
  return value;
}

// For example, 1e308 times 1000 overflows to infinity and is counted as converted. An infinite
// input is passed over here, so a caller that has already put it through stored() does not count
// it twice.
double NonFiniteTally::scaled(std::string_view table, std::string_view field, double value, double factor) {
  const double product = value * factor;
  if (std::isfinite(value) && !std::isfinite(product)) count(table, field, true);
  return product;
}

// The input of the conversion is not seen here, so the caller must know it was finite; otherwise a
// bad source value is reported as a conversion result.
double NonFiniteTally::converted(std::string_view table, std::string_view field, double value) {
  if (!std::isfinite(value)) count(table, field, true);
  return value;
}

// Tables and fields are created on their first bad value, which is why empty() stays true while
// everything counted so far was finite.
void NonFiniteTally::count(std::string_view table, std::string_view field, bool converted) {
  // Readers name a handful of tables and fields, so a linear search stays cheap.
  Table* held = nullptr;
  for (Table& candidate : tables_) {
    if (candidate.name == table) held = &candidate;
  }
  if (!held) held = &tables_.emplace_back(Table{std::string(table), {}});
  Field* entry = nullptr;
  for (Field& candidate : held->fields) {
    if (candidate.name == field) entry = &candidate;
  }
  // The pointers into the vectors are used only within this call, since a later emplace_back may
  // move the elements.
  if (!entry) entry = &held->fields.emplace_back(Field{std::string(field), 0, 0});
  ++(converted ? entry->converted : entry->stated);
}

std::vector<core::Diagnostic> NonFiniteTally::findings() const {
  std::vector<core::Diagnostic> out;
  out.reserve(tables_.size());
  for (const Table& table : tables_) {
    std::uint64_t total = 0;
    std::string listed;
    std::string names = "[";
    for (const Field& field : table.fields) {
      // A field with both kinds of count gets two entries in the message: stated 2 and converted 1
      // give "`p` (2), `p` (1 after unit conversion)" and add 3 to the total. Its name still goes
      // into the details once.
      const auto part = [&](std::uint64_t n, std::string_view note) {
        if (n == 0) return;
        if (!listed.empty()) listed += ", ";
        listed += core::str_cat("`", field.name, "` (", n, note, ")");
        total += n;
      };
      part(field.stated, "");
      part(field.converted, " after unit conversion");
      // A length above 1 means a name already follows the opening bracket, so a comma is due.
      if (names.size() > 1) names += ",";
      names += core::DetailValue::string(field.name).json_text();
    }
    names += "]";
    core::Diagnostic finding = core::new_diagnostic(
        k_validate_balanced_value_domain,
        core::str_cat(table.name, ": ", total, " stored value(s) are not finite: ", listed));
    core::DiagnosticDetails details;
    details.emplace("table", core::DetailValue::string(table.name));
    details.emplace("fields", core::DetailValue::from_json_text(std::move(names)));
    details.emplace("count", core::DetailValue::unsigned_integer(total));
    // Three fixed keys: setting them cannot fail.
    out.push_back(std::move(core::set_diagnostic_details(std::move(finding), std::move(details))).value());
  }
  return out;
}

}  // namespace kelvane::tx
