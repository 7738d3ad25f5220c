/*
 * Turns fixed-column fields of one card into typed values with three outcomes: a value, nothing
 * for a blank field, or a failed read. A line first becomes a card through `make_cdf_card`,
 * `cdf_field` then cuts and trims a column range, and `read_cdf_int` or `read_cdf_real` parses the
 * text. The other readers build on those two and differ in what they do with a blank or
 * out-of-range value. Failures go through `cdf_record_error`, while a defaulted field adds a
 * finding to the shared context and reading continues.
 */
#include "tx/format/ieee_cdf/cards.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/validation/text.h"
#include "tx/format/ieee_cdf/probe.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

bool cdf_card_all_digits(std::string_view text) noexcept {
  // Empty text is refused so that a lone sign is not taken for digits, and so that a true result
  // lets the caller use `field.front()`.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The integer rule of a present field.
std::optional<std::int64_t> cdf_integer_of(std::string_view field) noexcept {
  std::string_view digits = field;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (cdf_card_all_digits(digits)) {
    // from_chars takes a leading '-' but no '+'.
    const std::string_view text = field.front() == '+' ? digits : field;
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits that overflow 64 bits fall through to the real rule and are refused there:
    // 9223372036854775808 is far above 9e15.
    if (result.ec == std::errc{} && result.ptr == text.data() + text.size()) return value;
  }
  const auto real = parse_number_cell(field);
  // The bound stays below 2^53 (about 9.007e15), where a double holds every integer exactly, so
  // the cast loses nothing and cannot overflow.
  if (!real || !std::isfinite(*real) || std::trunc(*real) != *real || !(std::abs(*real) < 9e15)) return std::nullopt;
  return static_cast<std::int64_t>(*real);
}

constexpr std::array<core::DiagnosticArea, 1> k_ieee_cdf_areas{core::DiagnosticArea{"tx.format.ieee_cdf", k_ieee_cdf_diagnostics}};

}  // namespace

std::span<const core::DiagnosticArea> ieee_cdf_diagnostic_areas() noexcept { return k_ieee_cdf_areas; }

// The card keeps only a view of `line`, so the text must outlive the card.
CdfCard make_cdf_card(std::string_view line, CdfRecord record) {
  CdfCard card(line, record);
  card.ascii = true;
  // Without the cast, a byte of 0x80 or more would be negative where `char` is signed and would
  // pass as ASCII.
  for (char c : line) card.ascii = card.ascii && static_cast<unsigned char>(c) < 0x80;
  if (card.ascii) return card;
  // Characters are stepped by their lead bytes, as the column rule counts them; a character cut
  // off by the end of the line ends at the end.
  std::size_t at = 0;
  while (at < line.size()) {
    card.character_starts.push_back(static_cast<std::uint32_t>(at));
    const unsigned char lead = static_cast<unsigned char>(line[at]);
    // A stray continuation byte (0x80 to 0xBF) steps by one and so counts as a character of its
    // own.
    at += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  // The closing entry gives the last character an end: bytes C3 A9 31 yield starts 0, 2, 3 for two
  // characters.
  card.character_starts.push_back(static_cast<std::uint32_t>(line.size()));
  return card;
}

std::optional<std::string_view> cdf_field(const CdfCard& card, std::size_t first, std::size_t last) {
  const std::vector<std::uint32_t>& starts = card.character_starts;
  // Both conditions together mark a card not built by `make_cdf_card`, since a non-ASCII line
  // always gets at least two starts.
  if (!card.ascii && starts.empty()) return cdf_field(card.line, first, last);
  // Columns count from 1; raising 0 to 1 keeps `first - 1` from wrapping around.
  if (first == 0) first = 1;
  const std::size_t characters = card.ascii ? card.line.size() : starts.size() - 1;
  // Guards the lookup in `starts`; a field starting right after the last character reaches the
  // closing entry and is refused by the next check.
  if (first - 1 > characters) return std::nullopt;
  const std::size_t begin = card.ascii ? first - 1 : starts[first - 1];
  if (begin >= card.line.size()) return std::nullopt;
  const std::size_t count = last >= first ? last - first + 1 : 0;
  // A short line gives a partial field: columns 113-119 of a 115-character line run from index 112
  // to 115, three characters. A `last` before `first` gives an empty one.
  const std::size_t end_index = std::min(first - 1 + count, characters);
  const std::size_t end = card.ascii ? end_index : starts[end_index];
  const std::string_view field = trim_white_space(card.line.substr(begin, end - begin));
  if (field.empty()) return std::nullopt;
  return field;
}

CaseResult<std::optional<std::int64_t>> read_cdf_int(CdfReadContext& context, const CdfCard& card,
                                                     std::size_t first, std::size_t last, std::string_view name) {
  const auto field = cdf_field(card, first, last);
  if (!field) return std::optional<std::int64_t>{};
  if (const auto value = cdf_integer_of(*field)) return std::optional<std::int64_t>{*value};
  return cdf_record_error(context, card.record,
                          str_cat(name, " `", *field, "` in columns ", first, "-", last, " is not an integer"));
}

CaseResult<std::optional<double>> read_cdf_real(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                                std::size_t last, std::string_view name) {
  const auto field = cdf_field(card, first, last);
  if (!field) return std::optional<double>{};
  const auto value = parse_number_cell(*field);
  if (value && std::isfinite(*value)) return std::optional<double>{*value};
  return cdf_record_error(context, card.record,
                          str_cat(name, " `", *field, "` in columns ", first, "-", last, " is not a number"));
}

CaseResult<std::uint64_t> read_cdf_id(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                      std::size_t last, std::string_view name) {
  auto value = read_cdf_int(context, card, first, last, name);
  if (!value.ok()) return std::move(value).error();
  if (!value.value()) {
    return cdf_record_error(context, card.record, str_cat("record has no ", name, " in columns ", first, "-", last));
  }
  const std::int64_t id = *value.value();
  // Checked before the cast, which would turn -1 into 18446744073709551615; zero is accepted as an
  // identifier.
  if (id < 0) return cdf_record_error(context, card.record, str_cat(name, " ", id, " is negative"));
  return static_cast<std::uint64_t>(id);
}

CaseResult<std::int64_t> read_cdf_int_or(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                         std::size_t last, std::string_view name, std::int64_t fallback) {
  auto value = read_cdf_int(context, card, first, last, name);
  // The fallback covers blank fields only; text that is not an integer still fails the read.
  if (!value.ok()) return std::move(value).error();
  if (value.value()) return *value.value();
  push_cdf_record_finding(context, k_read_ieee_cdf_record_truncated, card.record,
                          str_cat("record has no ", name, " in columns ", first, "-", last, "; read as ", fallback));
  return fallback;
}

CaseResult<double> read_cdf_real_or_zero(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                         std::size_t last, std::string_view name) {
  auto value = read_cdf_real(context, card, first, last, name);
  if (!value.ok()) return std::move(value).error();
  if (value.value()) return *value.value();
  push_cdf_record_finding(context, k_read_ieee_cdf_record_truncated, card.record,
                          str_cat("record has no ", name, " in columns ", first, "-", last, "; read as zero"));
  return 0.0;
}

CaseResult<std::optional<std::int64_t>> read_cdf_positive_int(CdfReadContext& context, const CdfCard& card,
                                                              std::size_t first, std::size_t last,
                                                              std::string_view name) {
  auto value = read_cdf_int(context, card, first, last, name);
  if (!value.ok()) return value;
  if (value.value() && *value.value() > 0) return value;
  // Zero and negative values become nothing without a finding, just like a blank field.
  return std::optional<std::int64_t>{};
}

CaseResult<CdfBranchLimits> read_cdf_branch_limits(CdfReadContext& context, const CdfCard& card) {
  const auto wide = cdf_field(card, 113, 119);
  bool shifted = false;
  if (wide) {
    // Parsed directly, not with `read_cdf_real`, because a failure here only selects the other
    // layout and must not be recorded as an error.
    const auto value = parse_number_cell(*wide);
    shifted = !value || !std::isfinite(*value);
  }
  const std::size_t minimum_first = 113;
  // With `-0.500` in columns 113-118 and a minus sign in 119, the wide cut reads `-0.500-`, which
  // is no number, so both fields move one column left. A blank wide field keeps the unshifted
  // layout.
  const std::size_t minimum_last = shifted ? 118 : 119;
  const std::size_t maximum_first = shifted ? 119 : 120;
  const std::size_t maximum_last = shifted ? 125 : 126;
  auto minimum = read_cdf_real(context, card, minimum_first, minimum_last, "minimum limit");
  if (!minimum.ok()) return std::move(minimum).error();
  auto maximum = read_cdf_real(context, card, maximum_first, maximum_last, "maximum limit");
  if (!maximum.ok()) return std::move(maximum).error();
  // Blank limits become 0 without a finding, unlike in `read_cdf_real_or_zero`.
  return CdfBranchLimits{minimum.value().value_or(0.0), maximum.value().value_or(0.0)};
}

}  // namespace kelvane::tx
