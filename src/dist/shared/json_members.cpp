// Member readers and name routines of the distribution JSON formats.
#include "dist/shared/json_members.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/validation/decimal.h"

namespace kelvane::dist {
namespace {

bool ends_with(std::string_view name, std::string_view suffix) noexcept {
  // The size test keeps the subtraction from wrapping; it relies on each suffix passed here being
  // three bytes long.
  return name.size() >= 3 && name.substr(name.size() - suffix.size()) == suffix;
}

std::optional<core::json::Value> member_of(core::json::Value object, std::string_view member) {
  if (!object.is_object()) return std::nullopt;
  // The last of repeated members holds.
  std::optional<core::json::Value> found;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) == member) found = object.member_value(i);
  }
  return found;
}

}  // namespace

double pmd_bound_value(std::string_view member, core::json::Value value) noexcept {
  if (value.is_number()) return value.as_number().as_double();
  // Null stands for an unbounded side, so the name decides the sign, and the later scaling by 1000
  // keeps it infinite. Null under another name falls through to NaN.
  if (value.is_null()) {
    if (ends_with(member, "_ub") || ends_with(member, "max")) return std::numeric_limits<double>::infinity();
    if (ends_with(member, "_lb") || ends_with(member, "min")) return -std::numeric_limits<double>::infinity();
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::int64_t> numeric_name_value(std::string_view name) noexcept { return core::parse_decimal_i64(name); }

std::optional<std::int64_t> next_numeric_name(std::span<const std::string> names, std::size_t& position) noexcept {
  while (position < names.size()) {
    // `position` moves before the test, so names that are not numeric are consumed too. Over `a`,
    // `4`, `b` the first call gives 4 and leaves 2, the next gives nothing and leaves 3.
    const std::optional<std::int64_t> value = numeric_name_value(names[position++]);
    if (value) return value;
  }
  return std::nullopt;
}

std::int64_t fold_max_numeric_name(std::int64_t start, std::span<const std::string> names) noexcept {
  std::size_t position = 0;
  while (const std::optional<std::int64_t> value = next_numeric_name(names, position)) {
    // With `start` 3 and the names `n`, `7`, `5` the result is 7; without a larger name `start`
    // comes back unchanged.
    if (*value > start) start = *value;
  }
  return start;
}

std::optional<std::vector<double>> read_scaled_array_member(core::json::Value object, std::string_view member) {
  const std::optional<core::json::Value> array = member_of(object, member);
  if (!array || !array->is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) out.push_back(pmd_bound_value(member, array->element(i)) * 1000.0);
  return out;
}

std::vector<double> read_scaled_array_member_or_empty(core::json::Value object, std::string_view member) {
  std::optional<std::vector<double>> values = read_scaled_array_member(object, member);
  return values ? std::move(*values) : std::vector<double>{};
}

std::optional<ScaledTerminalValue> read_scaled_terminal_member(core::json::Value object, std::string_view member,
                                                               std::span<const std::size_t> positions) {
  const std::optional<core::json::Value> array = member_of(object, member);
  if (!array || !array->is_array()) return std::nullopt;
  // Comes after the array test, so an absent member gives nothing even when no positions are asked
  // for.
  if (positions.empty()) return ScaledTerminalValue{std::vector<double>{}};
  std::vector<double> picked;
  picked.reserve(positions.size());
  for (std::size_t position : positions) {
    // One position past the end voids the whole result, so a list returned here has one value for
    // each position.
    if (position >= array->size()) return std::nullopt;
    picked.push_back(pmd_bound_value(member, array->element(position)) * 1000.0);
  }
  // Bits are compared because NaN never equals itself under `==`, which would keep a run of one
  // NaN as a list, while 0.0 and -0.0 would merge. From `[1.5, 2.0, 1.5]`, positions 0 and 2 give
  // the single value 1500.0, but 0 and 1 give a list.
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  for (double value : picked) {
    if (bits(value) != bits(picked.front())) return ScaledTerminalValue{std::move(picked)};
  }
  return ScaledTerminalValue{picked.front()};
}

std::vector<std::string> terminal_pair_names(std::uint8_t first, std::uint8_t second) {
  return {std::to_string(first), std::to_string(second)};
}

void float_list_json(core::json::Writer& writer, std::span<const double> values) {
  writer.begin_array(values.size());
  for (double value : values) {
    if (std::isfinite(value)) {
      writer.float_value(value);
    } else {
      // JSON has no infinity or NaN, so both become null; `pmd_bound_value` turns that back into
      // an infinity only under a bound's name.
      writer.null_value();
    }
  }
  writer.end_array();
}

}  // namespace kelvane::dist
