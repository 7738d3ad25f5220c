// Typed attribute readers of the IIDM reader.
#include "tx/format/xiidm/attributes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/format/xiidm/findings.h"

namespace kelvane::tx {
namespace {

bool by_name(const std::pair<std::string, std::string>& entry, std::string_view name) { return entry.first < name; }

std::string quoted(std::string_view text) { return core::str_cat("`", text, "`"); }

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::int32_t> parse_int32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

AttributeMap::AttributeMap(std::vector<std::pair<std::string, std::string>> pairs) : entries_(std::move(pairs)) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of repeated names the later pair stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (kept > 0 && entries_[kept - 1].first == entries_[i].first) {
      entries_[kept - 1].second = std::move(entries_[i].second);
    } else {
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
  }
  entries_.resize(kept);
}

const std::string* AttributeMap::find(std::string_view name) const noexcept {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name, by_name);
  if (it == entries_.end() || it->first != name) return nullptr;
  return &it->second;
}

void AttributeMap::set(std::string_view name, std::string value) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name, by_name);
  if (it != entries_.end() && it->first == name) {
    it->second = std::move(value);
    return;
  }
  entries_.emplace(it, std::string(name), std::move(value));
}

void AttributeMap::erase(std::string_view name) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name, by_name);
  if (it != entries_.end() && it->first == name) entries_.erase(it);
}

CaseError xiidm_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_xiidm_label, std::move(message)}};
}

CaseResult<std::string> required_text_attribute(const AttributeMap& map, std::string_view name) {
  const std::string* value = map.find(name);
  if (value == nullptr || value->empty()) {
    return xiidm_error(core::str_cat("missing required attribute ", quoted(name)));
  }
  return *value;
}

std::optional<std::string> optional_text_attribute(const AttributeMap& map, std::string_view name) {
  const std::string* value = map.find(name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<double> parse_decimal(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as an infinity (refused as not finite by the callers); underflow as zero.
    const bool negative = digits.front() == '-';
    const auto exponent = digits.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

CaseResult<std::optional<double>> optional_number_attribute(const AttributeMap& map, std::string_view name) {
  const std::string* text = map.find(name);
  if (text == nullptr) return std::optional<double>{};
  const std::optional<double> value = parse_decimal(*text);
  if (!value) return xiidm_error(core::str_cat("attribute ", quoted(name), " is not a number: ", quoted(*text)));
  if (!std::isfinite(*value)) {
    return xiidm_error(core::str_cat("attribute ", quoted(name), " is not finite: ", quoted(*text)));
  }
  return value;
}

CaseResult<double> required_number_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> value, optional_number_attribute(map, name));
  if (!value) return xiidm_error(core::str_cat("missing required numeric attribute ", quoted(name)));
  return *value;
}

CaseResult<double> number_attribute_or(const AttributeMap& map, std::string_view name, double fallback) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> value, optional_number_attribute(map, name));
  return value.value_or(fallback);
}

CaseResult<std::optional<double>> suffixed_number_attribute(const AttributeMap& map, std::string_view name, int side) {
  const std::string suffixed = core::str_cat(name, std::to_string(side));
  if (side == 1 && !map.contains(suffixed)) return optional_number_attribute(map, name);
  return optional_number_attribute(map, suffixed);
}

std::optional<std::string> suffixed_text_attribute(const AttributeMap& map, std::string_view name, int side) {
  const std::string suffixed = core::str_cat(name, std::to_string(side));
  if (const std::string* value = map.find(suffixed)) return *value;
  if (side == 1) return optional_text_attribute(map, name);
  return std::nullopt;
}

CaseResult<std::optional<std::int32_t>> optional_int_attribute(const AttributeMap& map, std::string_view name) {
  const std::string* text = map.find(name);
  if (text == nullptr) return std::optional<std::int32_t>{};
  const std::optional<std::int32_t> value = parse_int32(*text);
  if (!value) return xiidm_error(core::str_cat("attribute ", quoted(name), " is not an integer: ", quoted(*text)));
  return value;
}

CaseResult<std::int32_t> required_int_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> value, optional_int_attribute(map, name));
  if (!value) return xiidm_error(core::str_cat("missing required integer attribute ", quoted(name)));
  return *value;
}

CaseResult<std::uint32_t> required_count_attribute(const AttributeMap& map, std::string_view name) {
  const std::string* text = map.find(name);
  if (text == nullptr) return xiidm_error(core::str_cat("missing required attribute ", quoted(name)));
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  std::int32_t value = 0;
  if (all_digits) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc{} && end == digits.data() + digits.size()) return static_cast<std::uint32_t>(value);
  }
  return xiidm_error(core::str_cat("attribute ", quoted(name), " is not a nonnegative integer: ", quoted(*text)));
}

CaseResult<std::optional<bool>> optional_bool_attribute(const AttributeMap& map, std::string_view name) {
  const std::string* text = map.find(name);
  if (text == nullptr) return std::optional<bool>{};
  if (*text == "true" || *text == "1") return std::optional<bool>{true};
  if (*text == "false" || *text == "0") return std::optional<bool>{false};
  return xiidm_error(core::str_cat("attribute ", quoted(name), " is not a boolean: ", quoted(*text)));
}

CaseResult<bool> required_bool_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> value, optional_bool_attribute(map, name));
  if (!value) return xiidm_error(core::str_cat("missing required ", quoted(name), " attribute"));
  return *value;
}

void rename_attribute(AttributeMap& map, std::string_view old_name, std::string_view new_name) {
  const std::string* old_value = map.find(old_name);
  if (old_value == nullptr) return;
  std::string value = *old_value;
  map.erase(old_name);
  if (!map.contains(new_name)) map.set(new_name, std::move(value));
}

CaseResult<std::vector<std::int32_t>> parse_node_list(std::string_view text) {
  std::vector<std::int32_t> nodes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    const std::optional<std::int32_t> node = parse_int32(piece);
    if (!node) return xiidm_error(core::str_cat("invalid node ", quoted(piece), " in `nodes`"));
    nodes.push_back(*node);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return nodes;
}

std::string format_number_or_zero(double value) {
  if (value == 0.0) return "0";
  return core::json::float_text(value, core::json::FloatStyle::plain);
}

std::string message_number(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

}  // namespace kelvane::tx
