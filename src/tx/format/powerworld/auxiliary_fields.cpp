/*
 * Turns the text values of one record into numbers, bus ids, status flags, costs and kept texts,
 * with the defaults and errors the table conversions share. The readers differ on blank values:
 * first_present_field and parse_aux_status let the first field that exists decide, while
 * first_number_field and first_bus_id_field pass over blanks to the next name. AuxTextExtras
 * gathers views while a record is converted, and aux_extras turns them into the element's map at
 * the end, so the record's text must stay alive until then.
 */
#include "tx/format/powerworld/auxiliary_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// The largest 32-bit unsigned value; a double holds it exactly, so the range check in
// parse_aux_bus_id does not round.
constexpr double k_largest_bus_id = 4294967295.0;

CaseError field_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_powerworld_aux_label, std::move(message)}};
}

CaseError not_a_number(std::string_view name, std::string_view value) {
  return field_error(core::str_cat("field ", name, " ", value, " is not a number"));
}

std::string joined(AuxNames names) {
  std::string out;
  for (const AuxField& field : names) {
    if (!out.empty()) out += '/';
    out += field.name;
  }
  return out;
}

}  // namespace

std::optional<double> parse_aux_real(std::string_view text) noexcept {
  return parse_number_cell(core::trim_white_space(text));
}

std::optional<std::string_view> first_present_field(const AuxRecord& record, AuxNames names) {
  for (const AuxField& field : names) {
    if (const auto value = record.find(field)) {
      const std::string_view trimmed = core::trim_white_space(*value);
      // A blank value ends the search: with BusName blank and Name filled, the result is nothing,
      // not Name. A caller that wants the fallback has to ask for each name in its own call.
      if (trimmed.empty()) return std::nullopt;
      return trimmed;
    }
  }
  return std::nullopt;
}

CaseResult<double> parse_aux_number_field(const AuxRecord& record, AuxField field, double fallback) {
  const auto value = record.find(field);
  // Only a value of length zero counts as missing here. One made of spaces goes on to the parser,
  // unlike in first_number_field, which trims before it tests for blank.
  if (!value || value->empty()) return fallback;
  if (const auto number = parse_aux_real(*value)) return *number;
  return not_a_number(field.name, *value);
}

CaseResult<double> first_number_field(const AuxRecord& record, AuxNames names, double fallback) {
  for (const AuxField& field : names) {
    const auto value = record.find(field);
    if (!value) continue;
    const std::string_view trimmed = core::trim_white_space(*value);
    // A blank leaves the choice to the next name, but the first non-blank field is final: if it
    // does not parse, the read fails even when a later name holds a good number.
    if (trimmed.empty()) continue;
    if (const auto number = parse_number_cell(trimmed)) return *number;
    return not_a_number(field.name, *value);
  }
  return fallback;
}

CaseResult<std::uint64_t> parse_aux_bus_id(std::string_view name, std::string_view text) {
  // Most bus numbers are a few plain digits, whole and in range by their length.
  if (!text.empty() && text.size() <= 9) {
    std::uint64_t digits = 0;
    bool plain = true;
    for (const char c : text) {
      plain = plain && c >= '0' && c <= '9';
      // With nine digits at most, the sum stays below 10^9. A character that is no digit adds a
      // wrapped unsigned value, which does no harm because plain is then false and the sum is
      // dropped.
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (plain) return digits;
  }
  // Other spellings go through a real: 12.0 and 1.2e1 give 12, while 4294967296, 1.5, -1 and nan
  // are refused.
  const auto number = parse_aux_real(text);
  if (!number) return not_a_number(name, text);
  const double value = *number;
  // The cast below is defined only for finite values in range, so these tests must stay ahead of
  // it.
  if (!std::isfinite(value) || value != std::floor(value) || value < 0.0 || value > k_largest_bus_id) {
    return field_error(
        core::str_cat("field ", name, " ", text, " is not a valid bus id (a whole number in 0..=4294967295)"));
  }
  return static_cast<std::uint64_t>(value);
}

CaseResult<std::optional<std::uint64_t>> first_bus_id_field(const AuxRecord& record, AuxNames names) {
  for (const AuxField& field : names) {
    const auto value = record.find(field);
    if (!value) continue;
    const std::string_view trimmed = core::trim_white_space(*value);
    if (trimmed.empty()) continue;
    auto id = parse_aux_bus_id(field.name, trimmed);
    if (!id.ok()) return std::move(id).error();
    return std::optional<std::uint64_t>{id.value()};
  }
  return std::optional<std::uint64_t>{};
}

CaseResult<bool> parse_aux_status(const AuxRecord& record, AuxNames names) {
  for (const AuxField& field : names) {
    const auto value = record.find(field);
    if (!value) continue;
    // A field that is present but blank means in service and ends the search, so with LineStatus
    // blank a Status of Open is not looked at.
    const std::string_view trimmed = core::trim_white_space(*value);
    // "Closed" as the writer spells it is told before the comparison without case.
    if (trimmed.empty() || trimmed == "1" || trimmed == "Closed" || ascii_case_equal(trimmed, "closed")) return true;
    if (trimmed == "0" || ascii_case_equal(trimmed, "open")) return false;
    return not_a_number(field.name, trimmed);
  }
  return true;
}

// A malformed number fails even when a label could have settled the bus. The label must match an
// entry byte for byte after trimming, so the buses have to be converted before any record that
// refers to them by label.
CaseResult<std::uint64_t> resolve_aux_bus(const AuxRecord& record, AuxNames number_names, AuxNames label_names,
                                          const AuxBusLabels& labels) {
  auto number = first_bus_id_field(record, number_names);
  if (!number.ok()) return std::move(number).error();
  if (number.value() && *number.value() != 0) return *number.value();
  if (const auto label = first_present_field(record, label_names)) {
    if (const auto found = labels.find(*label); found != labels.end()) return found->second;
    return field_error(core::str_cat("unknown BusName_NomVolt label ", *label));
  }
  return field_error(core::str_cat("row missing a bus key (expected one of ", joined(number_names), " or ",
                                   joined(label_names), ")"));
}

void retain_text_extras(const AuxRecord& record, AuxNames names, AuxTextExtras& extras) {
  for (const AuxField& field : names) {
    const auto value = record.find(field);
    if (!value) continue;
    const std::string_view trimmed = core::trim_white_space(*value);
    if (trimmed.empty()) continue;
    // Stores views, not copies, so the record's text has to outlive extras.
    extras.set(field.name, trimmed);
  }
}

// The coefficients run from GenIOD down to GenFixedCost, each multiplied by the fuel cost. With
// GenIOB 10, GenFixedCost 50 and GenFuelCost 2 the list becomes 0, 0, 20, 100.
CaseResult<std::optional<GenCost>> read_aux_generator_cost(const AuxRecord& record) {
  const auto model_field = first_present_field(record, {generator_field("GenCostModel")});
  if (!model_field) return std::optional<GenCost>{};
  std::string_view model = *model_field;
  while (!model.empty() && model.front() == '"') model.remove_prefix(1);
  while (!model.empty() && model.back() == '"') model.remove_suffix(1);
  if (!ascii_case_equal(core::trim_white_space(model), "cubic")) return std::optional<GenCost>{};
  auto fuel = parse_aux_number_field(record, generator_field("GenFuelCost"), 1.0);
  if (!fuel.ok()) return std::move(fuel).error();
  std::vector<double> coeffs;
  for (const AuxField field : {generator_field("GenIOD"), generator_field("GenIOC"), generator_field("GenIOB"),
                               generator_field("GenFixedCost")}) {
    auto value = parse_aux_number_field(record, field, 0.0);
    if (!value.ok()) return std::move(value).error();
    coeffs.push_back(value.value() * fuel.value());
  }
  bool all_zero = true;
  // A NaN coefficient is not equal to zero, so it keeps the cost.
  for (double c : coeffs) all_zero = all_zero && c == 0.0;
  if (all_zero) return std::optional<GenCost>{};
  GenCost cost;
  cost.model = 2;
  cost.ncost = 4;
  cost.coeffs = std::move(coeffs);
  return std::optional<GenCost>{std::move(cost)};
}

// Replacing a text takes no new entry, so only distinct keys count toward k_capacity, which
// callers must not exceed.
void AuxTextExtras::set(std::string_view key, std::string_view text) noexcept {
  for (std::size_t entry = 0; entry < size_; ++entry) {
    if (entries_[entry].key_view() == key) {
      entries_[entry].text = text.data();
      entries_[entry].text_size = text.size();
      return;
    }
  }
  entries_[size_++] = Entry{key.data(), key.size(), text.data(), text.size()};
}

std::optional<std::string_view> AuxTextExtras::find(std::string_view key) const noexcept {
  for (std::size_t entry = 0; entry < size_; ++entry) {
    if (entries_[entry].key_view() == key) return entries_[entry].text_view();
  }
  return std::nullopt;
}

void AuxTextExtras::erase(std::string_view key) noexcept {
  for (std::size_t entry = 0; entry < size_; ++entry) {
    if (entries_[entry].key_view() != key) continue;
    // Moves the later entries down to close the gap, which keeps their order; returning after one
    // hit is enough because set keeps keys unique.
    for (std::size_t next = entry + 1; next < size_; ++next) entries_[next - 1] = entries_[next];
    --size_;
    return;
  }
}

void AuxTextExtras::drop_position(std::initializer_list<std::string_view> keys, std::uint64_t position) {
  if (size_ == 0) return;
  // A 64-bit number has at most 20 decimal digits, so the conversion fits. A kept text of 01
  // differs from 1 and is not dropped.
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), position);
  const std::string_view decimal(digits, static_cast<std::size_t>(written.ptr - digits));
  for (const std::string_view key : keys) {
    if (const auto text = find(key); text && core::trim_white_space(*text) == decimal) erase(key);
  }
}

Extras aux_extras(const AuxTextExtras& extras) {
  if (extras.empty()) return Extras{};
  // By key, byte-wise ascending.
  std::pair<std::string_view, std::string_view> sorted[AuxTextExtras::k_capacity];
  for (std::size_t entry = 0; entry < extras.size_; ++entry) {
    sorted[entry] = {extras.entries_[entry].key_view(), extras.entries_[entry].text_view()};
  }
  // Entries are in insertion order until here, while the builder is opened for sorted keys. Keys
  // are unique, so the order has no ties.
  std::sort(std::begin(sorted), std::begin(sorted) + extras.size_,
            [](const auto& a, const auto& b) { return a.first < b.first; });
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (std::size_t entry = 0; entry < extras.size_; ++entry) {
    builder.key(sorted[entry].first);
    builder.string_value(sorted[entry].second);
  }
  builder.end_object();
  return Extras{builder.finish()};
}

}  // namespace kelvane::tx
