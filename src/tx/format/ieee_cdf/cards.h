// IEEE Common Data Format cards: the column readers of record fields and the reader's own codes.
//
// A card is one line of the text with its line number and byte range. Fields are cut from the
// untrimmed line by character columns (`cdf_field`). A column reader that cannot read its field
// fails the read at the card: it records PARSE.IEEE_CDF.MALFORMED "line {}: {}" with the card's
// span and returns the "IEEE CDF" format read error with the same message (`cdf_record_error`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic_info.h"
#include "core/validation/registry.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_ieee_cdf_record_truncated{
    "READ.IEEE_CDF.RECORD_TRUNCATED", core::Severity::Warning, std::nullopt,
    "an IEEE CDF card lacks a mandatory field, which was read as its default", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_ieee_cdf_source_truncated{
    "READ.IEEE_CDF.SOURCE_TRUNCATED", core::Severity::Error, std::nullopt,
    "the IEEE CDF text ends inside a section, before its terminator: the case was cut short and what followed is "
    "not read",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_ieee_cdf_value_substituted{
    "READ.IEEE_CDF.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "an IEEE CDF type or side code outside the documented set was read as a documented one, or text that is not "
    "UTF-8 as windows-1252",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_ieee_cdf_value_defaulted{
    "READ.IEEE_CDF.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value the network needs and IEEE CDF does not state was assumed", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_ieee_cdf_retained_source_only{
    "READ.IEEE_CDF.RETAINED_SOURCE_ONLY", core::Severity::Remark, std::nullopt,
    "IEEE CDF fields the network has no place for survive in the retained source only",
    core::CodeStatus::active()};

// Every code the IEEE CDF reader raises.
inline constexpr std::array<const core::DiagnosticInfo*, 7> k_ieee_cdf_diagnostics{
    &k_parse_ieee_cdf_malformed,          &k_read_ieee_cdf_source_malformed,
    &k_read_ieee_cdf_source_truncated,    &k_read_ieee_cdf_record_truncated,
    &k_read_ieee_cdf_value_substituted,   &k_read_ieee_cdf_value_defaulted,
    &k_read_ieee_cdf_retained_source_only};

// The registry area "tx.format.ieee_cdf": the entries above.
std::span<const core::DiagnosticArea> ieee_cdf_diagnostic_areas() noexcept;

// One card: the line without its line end, and its line number and byte range. `make_cdf_card`
// also notes whether the line is all ASCII (its columns are its bytes) or else where each of its
// characters starts, found once, so that fields are cut by character columns without walking the
// line again; a card made otherwise has its fields cut from the line itself.
struct CdfCard {
  CdfCard(std::string_view line_text, CdfRecord line_record) : line(line_text), record(line_record) {}

  std::string_view line;
  CdfRecord record;
  bool ascii = false;
  std::vector<std::uint32_t> character_starts;  // one more than the characters of a non-ASCII line
};

// The card of a line, its character starts found when it is not all ASCII.
CdfCard make_cdf_card(std::string_view line, CdfRecord record);

// The card's field from column `first` to column `last`, as `cdf_field` cuts it from the line.
std::optional<std::string_view> cdf_field(const CdfCard& card, std::size_t first, std::size_t last);

// The field's integer, or nothing when the columns are blank. Digits with at most one leading sign
// read as a signed 64-bit integer; other text (and digits beyond 64 bits) must be a finite real
// without fraction and below 9e15 in magnitude ("12.0" and "1.2E1" read 12), else the read fails
// with "{name} `{text}` in columns {first}-{last} is not an integer".
CaseResult<std::optional<std::int64_t>> read_cdf_int(CdfReadContext& context, const CdfCard& card,
                                                     std::size_t first, std::size_t last, std::string_view name);

// The field's real, or nothing when blank; text that is not a finite decimal number fails the read
// with "{name} `{text}` in columns {first}-{last} is not a number".
CaseResult<std::optional<double>> read_cdf_real(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                                std::size_t last, std::string_view name);

// A mandatory identifier: blank fails with "record has no {name} in columns {first}-{last}", a
// negative value with "{name} {value} is negative".
CaseResult<std::uint64_t> read_cdf_id(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                      std::size_t last, std::string_view name);

// The integer, or `fallback` when blank, with READ.IEEE_CDF.RECORD_TRUNCATED "record has no {name}
// in columns {first}-{last}; read as {fallback}".
CaseResult<std::int64_t> read_cdf_int_or(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                         std::size_t last, std::string_view name, std::int64_t fallback);

// The real, or 0 when blank, with READ.IEEE_CDF.RECORD_TRUNCATED "... read as zero".
CaseResult<double> read_cdf_real_or_zero(CdfReadContext& context, const CdfCard& card, std::size_t first,
                                         std::size_t last, std::string_view name);

// The integer when it is present and greater than 0, otherwise nothing.
CaseResult<std::optional<std::int64_t>> read_cdf_positive_int(CdfReadContext& context, const CdfCard& card,
                                                              std::size_t first, std::size_t last,
                                                              std::string_view name);

// The minimum and maximum limits of a branch card (0 when blank): columns 113-119 and 120-126, or,
// when columns 113-119 hold text that is not a finite number, columns 113-118 and 119-125.
struct CdfBranchLimits {
  double minimum = 0.0;
  double maximum = 0.0;
};
CaseResult<CdfBranchLimits> read_cdf_branch_limits(CdfReadContext& context, const CdfCard& card);

}  // namespace kelvane::tx
