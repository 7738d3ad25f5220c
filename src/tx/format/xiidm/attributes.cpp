// Typed attribute readers of the IIDM reader.
#include "tx/format/xiidm/attributes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/format/xiidm/findings.h"

namespace kelvane::tx {
namespace {

std::string quoted_attribute(std::string_view text) { return core::str_cat("`", text, "`"); }


// The value of a decimal of digits with an optional sign, fraction and exponent ("-12.375",
// "+400", "0.0001", "1.25e-05") whose digits, read as one integer, are below 2^53 and whose power of
// ten (the exponent less the fraction's digits) lies within 10^-22 and 10^22: that integer and the
// power of ten are then exact doubles, so their one product or quotient rounds as a full conversion
// does. False, with the value untouched, for any other text.
[[gnu::always_inline]] inline bool exact_decimal(std::string_view text, double& value) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  constexpr std::uint64_t k_exact_limit = std::uint64_t{1} << 53;
  std::uint64_t significand = 0;
  const char* const whole = p;
  // Nineteen digits cannot overflow; the limit is checked at the end.
  const char* const stop = end - p > 19 ? p + 19 : end;
  for (unsigned digit = 0; p < stop && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p) {
    significand = significand * 10 + digit;
  }
  if (p == whole) return false;
  int fraction_digits = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned digit = 0; p < stop && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p) {
      significand = significand * 10 + digit;
    }
    fraction_digits = static_cast<int>(p - fraction);
    if (fraction_digits == 0) return false;
  }
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    // Up to four digits; a longer exponent is left to the full conversion.
    const char* const digits = p;
    while (p < end && p - digits < 4 && *p >= '0' && *p <= '9') exponent = exponent * 10 + (*p++ - '0');
    if (p == digits) return false;
    if (negative_exponent) exponent = -exponent;
  }
  const int scale = exponent - fraction_digits;
  if (p != end || significand >= k_exact_limit || scale < -22 || scale > 22) return false;
  static constexpr double k_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double magnitude = static_cast<double>(significand);
  const double read = scale < 0 ? magnitude / k_powers[-scale] : magnitude * k_powers[scale];
  value = negative ? -read : read;
  return true;
}

// `exact_decimal` for the texts most attributes hold: at most fifteen bytes of an optional minus
// sign, digits and an optional point followed by digits ("400.0", "-26.747417", "3"), so at most
// fifteen digits, below 2^53, and a power of ten of at most 10^14; the one pass over them tells
// the end of the text where `exact_decimal` looks for an exponent. False, the value untouched, for
// any other text, which `exact_decimal` then reads.
[[gnu::always_inline]] inline bool plain_decimal(std::string_view text, double& value) noexcept {
  if (text.empty() || text.size() > 15) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const whole = p;
  std::uint64_t significand = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    significand = significand * 10 + digit;
  }
  if (p == whole) return false;
  if (p == end) {
    const double read = static_cast<double>(significand);
    value = negative ? -read : read;
    return true;
  }
  if (*p != '.') return false;
  const char* const fraction = ++p;
  if (p == end) return false;
  const std::uint64_t whole_part = significand;
  // The fraction's digits two at a time, then the one left.
  for (; end - p >= 2; p += 2) {
    const unsigned first = static_cast<unsigned char>(p[0]) - unsigned{'0'};
    const unsigned second = static_cast<unsigned char>(p[1]) - unsigned{'0'};
    if ((first > 9) | (second > 9)) return false;
    significand = significand * 100 + first * 10 + second;
  }
  if (p != end) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) return false;
    significand = significand * 10 + digit;
  }
  const auto fraction_digits = static_cast<std::size_t>(end - fraction);
  static constexpr std::uint64_t k_scales[] = {1,           10,           100,           1000,           10000,
                                               100000,      1000000,      10000000,      100000000,      1000000000,
                                               10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};
  static constexpr double k_powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
  // As `exact_decimal` computes it. A fraction of zeros ("400.0") makes that quotient exact, the
  // whole part itself, which needs no division.
  const double read = significand == whole_part * k_scales[fraction_digits]
                          ? static_cast<double>(whole_part)
                          : static_cast<double>(significand) / k_powers[fraction_digits];
  value = negative ? -read : read;
  return true;
}

// The full conversion, for every text the exact road leaves. Kept out of line so the exact road
// needs no frame of its own.
[[gnu::noinline]] std::optional<double> converted_decimal(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number followed by other bytes is no number, whatever its range.
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as an infinity (refused as not finite by the callers); underflow as zero.
    const bool negative = digits.front() == '-';
    const auto exponent = digits.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (error != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

AttributeMap::AttributeMap(std::vector<std::pair<std::string, std::string>> pairs) {
  std::size_t bytes = 0;
  for (const auto& [name, value] : pairs) bytes += name.size() + value.size();
  reserve(pairs.size(), bytes);
  for (const auto& [name, value] : pairs) set(name, value);
}

void* AttributePool::take_new_block(std::size_t bytes) {
  // A request past a quarter of the next block has a block of its own, which leaves the current
  // one in use.
  if (bytes > next_block_ / 4) return blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(bytes)).get();
  at_ = blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(next_block_)).get();
  left_ = next_block_;
  next_block_ = std::min(2 * next_block_, k_block);
  return take(bytes);
}

AttributeMap AttributeMap::pooled_copy(const AttributeMap& map, AttributePool& pool) {
  AttributeMap copy;
  copy.held_data_ = map.held_data_;
  copy.held_size_ = map.held_size_;
  copy.name_bits_ = map.name_bits_;
  const std::size_t count = map.size();
  if (count == 0) return copy;
  // The own texts are copied whole, so that every place in them stays as it is.
  const std::string_view text =
      map.pooled_ != nullptr ? std::string_view(map.pooled_text_, map.pooled_text_size_) : std::string_view(map.text_);
  auto* const entries = static_cast<Entry*>(pool.take(count * sizeof(Entry) + text.size()));
  std::memcpy(entries, map.entries(), count * sizeof(Entry));
  char* const texts = reinterpret_cast<char*>(entries + count);
  if (!text.empty()) std::memcpy(texts, text.data(), text.size());
  copy.pooled_ = entries;
  copy.pooled_text_ = texts;
  copy.pooled_count_ = static_cast<std::uint32_t>(count);
  copy.pooled_text_size_ = static_cast<std::uint32_t>(text.size());
  return copy;
}

void AttributeMap::take_pooled() {
  const Entry* const entries = pooled_;
  const std::size_t count = pooled_count_;
  text_.assign(pooled_text_, pooled_text_size_);
  entries_.assign(entries, count);
  pooled_ = nullptr;
  pooled_text_ = nullptr;
  pooled_count_ = 0;
  pooled_text_size_ = 0;
}

std::uint32_t AttributeMap::store_owned(std::string_view text) {
  const auto at = static_cast<std::uint32_t>(text_.size());
  text_.append(text);
  return at;
}

std::optional<std::string_view> AttributeMap::find_entry(std::string_view name) const noexcept {
  const std::size_t size = name.size();
  const std::size_t count = this->size();
  const Entry* const entries = this->entries();
  // Names of one element mostly differ in their first or last byte ("b1", "g1", "bus1", "bus2"):
  // those are compared before the whole name.
  const auto matches = [&](const Entry& entry) {
    return entry.name_size == size && core::same_short_bytes(at(entry.name_at), name.data(), size);
  };
  // The names are distinct, so the first entry found from any start is the one.
  std::size_t start = next_.load(std::memory_order_relaxed);
  if (start >= count) start = 0;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    const std::size_t from = pass == 0 ? start : 0;
    const std::size_t to = pass == 0 ? count : start;
    for (std::size_t i = from; i < to; ++i) {
      const Entry& entry = entries[i];
      if (!matches(entry)) continue;
      next_.store(static_cast<std::uint32_t>(i + 1), std::memory_order_relaxed);
      return std::string_view(at(entry.value_at), entry.value_size);
    }
  }
  return std::nullopt;
}

void AttributeMap::set(std::string_view name, std::string_view value) {
  // The pooled texts stay in their pool, so views of them stay valid.
  if (pooled_ != nullptr) take_pooled();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (this->name(i) != name) continue;
    // The old value's bytes stay unused in the buffer; a value given from this map is copied first.
    const std::string copy(value);
    entries_[i].value_at = store(copy);
    entries_[i].value_size = static_cast<std::uint32_t>(copy.size());
    return;
  }
  const std::string name_copy(name), value_copy(value);
  append(name_copy, value_copy);
}

void AttributeMap::erase(std::string_view name) {
  if (pooled_ != nullptr) {
    if (!contains(name)) return;
    take_pooled();
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (this->name(i) != name) continue;
    entries_.erase_at(i);
    return;
  }
}

bool operator==(const AttributeMap& a, const AttributeMap& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (b.find(a.name(i)) != a.value(i)) return false;
  }
  return true;
}

CaseError xiidm_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_xiidm_label, std::move(message)}};
}

CaseError missing_text_attribute(std::string_view name) {
  return xiidm_error(core::str_cat("missing required attribute ", quoted_attribute(name)));
}

CaseResult<std::string> required_text_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::string_view value, required_text_view(map, name));
  return std::string(value);
}

CaseResult<std::string> present_text_attribute(const AttributeMap& map, std::string_view name) {
  if (const std::optional<std::string_view> value = map.find(name)) return std::string(*value);
  return missing_text_attribute(name);
}

std::optional<std::string> optional_text_attribute(const AttributeMap& map, std::string_view name) {
  const std::optional<std::string_view> value = map.find(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

namespace {

// The text without the XML white space (space, tab, line feed, carriage return) around it.
std::string_view without_xml_blanks(std::string_view text) noexcept {
  constexpr std::string_view k_blanks = " \t\n\r";
  const std::size_t first = text.find_first_not_of(k_blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(k_blanks) - first + 1);
}

// The texts `plain_decimal` leaves, out of line so that its road keeps to the registers a call may
// use freely.
[[gnu::noinline]] bool other_decimal_into(std::string_view text, double& value) noexcept {
  // XML Schema's numbers collapse the white space around them: " 21.7 " is 21.7.
  if (const std::string_view bare = without_xml_blanks(text); bare.size() != text.size()) {
    return !bare.empty() && parse_decimal_into(bare, value);
  }
  if (exact_decimal(text, value)) return true;
  const std::optional<double> converted = converted_decimal(text);
  if (!converted) return false;
  value = *converted;
  return true;
}

}  // namespace

bool parse_decimal_into(std::string_view text, double& value) noexcept {
  // Most attribute values are short decimals.
  if (plain_decimal(text, value)) return true;
  return other_decimal_into(text, value);
}

CaseResult<std::optional<double>> optional_number_attribute(const AttributeMap& map, std::string_view name) {
  const std::optional<std::string_view> text = map.find(name);
  if (!text) return std::optional<double>{};
  const std::optional<double> value = parse_decimal(*text);
  // A non-finite value is refused here, so that a NaN can stand for a limit read without value (the
  // walk marks those so).
  if (!value || !std::isfinite(*value)) return refused_number(name, *text);
  return value;
}

CaseError refused_number(std::string_view name, std::string_view text) {
  if (!parse_decimal(text)) {
    return xiidm_error(core::str_cat("attribute ", quoted_attribute(name), " is not a number: ", quoted_attribute(text)));
  }
  return xiidm_error(core::str_cat("attribute ", quoted_attribute(name), " is not finite: ", quoted_attribute(text)));
}

CaseResult<double> required_number_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> value, optional_number_attribute(map, name));
  if (!value) return xiidm_error(core::str_cat("missing required numeric attribute ", quoted_attribute(name)));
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
  if (const std::optional<std::string_view> value = map.find(suffixed)) return std::string(*value);
  if (side == 1) return optional_text_attribute(map, name);
  return std::nullopt;
}

bool parse_int32_into(std::string_view text, std::int32_t& value) noexcept {
  // Most integers are a few digits, perhaps after a minus sign: up to nine of them are read in line
  // (no such text leaves the range); any other text takes the library's conversion below.
  {
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t from = negative ? 1 : 0;
    if (text.size() > from && text.size() - from <= 9) {
      std::int32_t read = 0;
      std::size_t at = from;
      for (unsigned digit = 0; at < text.size() && (digit = static_cast<unsigned char>(text[at]) - unsigned{'0'}) < 10;
           ++at) {
        read = read * 10 + static_cast<std::int32_t>(digit);
      }
      if (at == text.size()) {
        value = negative ? -read : read;
        return true;
      }
    }
  }
  // XML Schema's integers collapse the white space around them, as its numbers do.
  if (const std::string_view bare = without_xml_blanks(text); bare.size() != text.size()) {
    return !bare.empty() && parse_int32_into(bare, value);
  }
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // One sign at most: "+-5" is no integer.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  if (text.empty()) return false;
  std::int32_t read = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  value = read;
  return true;
}

CaseResult<std::optional<std::int32_t>> optional_int_attribute(const AttributeMap& map, std::string_view name) {
  const std::optional<std::string_view> text = map.find(name);
  if (!text) return std::optional<std::int32_t>{};
  const std::optional<std::int32_t> value = parse_int32(*text);
  if (!value) return xiidm_error(core::str_cat("attribute ", quoted_attribute(name), " is not an integer: ", quoted_attribute(*text)));
  return value;
}

CaseResult<std::int32_t> required_int_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> value, optional_int_attribute(map, name));
  if (!value) return xiidm_error(core::str_cat("missing required integer attribute ", quoted_attribute(name)));
  return *value;
}

CaseResult<std::uint32_t> required_count_attribute(const AttributeMap& map, std::string_view name) {
  const std::optional<std::string_view> text = map.find(name);
  if (!text) return xiidm_error(core::str_cat("missing required attribute ", quoted_attribute(name)));
  std::string_view digits = without_xml_blanks(*text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  std::int32_t value = 0;
  if (all_digits) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc{} && end == digits.data() + digits.size()) return static_cast<std::uint32_t>(value);
  }
  return xiidm_error(core::str_cat("attribute ", quoted_attribute(name), " is not a nonnegative integer: ", quoted_attribute(*text)));
}

CaseResult<std::optional<bool>> optional_bool_attribute(const AttributeMap& map, std::string_view name) {
  const std::optional<std::string_view> text = map.find(name);
  if (!text) return std::optional<bool>{};
  if (*text == "true" || *text == "1") return std::optional<bool>{true};
  if (*text == "false" || *text == "0") return std::optional<bool>{false};
  return xiidm_error(core::str_cat("attribute ", quoted_attribute(name), " is not a boolean: ", quoted_attribute(*text)));
}

CaseResult<bool> required_bool_attribute(const AttributeMap& map, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> value, optional_bool_attribute(map, name));
  if (!value) return xiidm_error(core::str_cat("missing required ", quoted_attribute(name), " attribute"));
  return *value;
}

void rename_attribute(AttributeMap& map, std::string_view old_name, std::string_view new_name) {
  const std::optional<std::string_view> old_value = map.find(old_name);
  if (!old_value) return;
  std::string value(*old_value);
  map.erase(old_name);
  if (!map.contains(new_name)) map.set(new_name, std::move(value));
}

CaseResult<std::vector<std::int32_t>> parse_node_list(std::string_view text) {
  std::vector<std::int32_t> nodes;
  nodes.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  std::size_t start = 0;
  while (true) {
    // A piece of at most nine digits, as writers give them, is read in line; any other is trimmed
    // and read below.
    std::size_t at = start;
    std::int32_t value = 0;
    while (at < text.size() && at - start < 9 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at > start && (at == text.size() || text[at] == ',')) {
      nodes.push_back(value);
      if (at == text.size()) break;
      start = at + 1;
      continue;
    }
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        core::trim_white_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    const std::optional<std::int32_t> node = parse_int32(piece);
    if (!node) return xiidm_error(core::str_cat("invalid node ", quoted_attribute(piece), " in `nodes`"));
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
