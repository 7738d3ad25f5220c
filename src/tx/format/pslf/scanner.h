// The layout of a PSLF .epc text: free blocks, counted sections with their records, the tokens of
// a record and its two sides. The scan never fails; layout faults become findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/findings.h"

namespace kelvane::tx {

// One record of a counted section. It views the source text: the physical lines it was read from,
// from the start of the first to the end of the last (no final line feed).
struct EpcRecord {
  std::string_view source;
  std::uint64_t line = 0;   // 1-based number of the first physical line
  std::uint64_t start = 0;  // byte offset of the first line within the scanned text

  // The non-blank pieces of the record's lines: each line without trailing carriage returns and,
  // when it continues on the next, without its trailing "/" and the white space before it.
  std::vector<std::string_view> pieces() const;
};

// The tokens of a record text, split at the first ":" token: `lhs` before it, `rhs` after it (a
// record without ":" has every token on the left side). Tokens view the scanned text where they
// stand in it whole, else `owned` texts; the value cannot be copied (moving keeps the views).
struct EpcTokens {
  EpcTokens() = default;
  EpcTokens(EpcTokens&&) noexcept = default;
  EpcTokens& operator=(EpcTokens&&) noexcept = default;
  EpcTokens(const EpcTokens&) = delete;
  EpcTokens& operator=(const EpcTokens&) = delete;

  std::vector<std::string_view> tokens;
  std::size_t split = 0;  // index of the ":" token, or the token count when there is none
  std::forward_list<std::string> owned;  // no allocation while empty; nodes never move

  std::span<const std::string_view> lhs() const noexcept {
    return std::span<const std::string_view>(tokens).first(split);
  }
  std::span<const std::string_view> rhs() const noexcept {
    if (split >= tokens.size()) return {};
    return std::span<const std::string_view>(tokens).subspan(split + 1);
  }
  // The tokens as texts of their own.
  std::vector<std::string> texts() const { return {tokens.begin(), tokens.end()}; }
  // Empties the value, keeping the room of its token list.
  void clear() noexcept;
};

struct EpcSection {
  std::string name;                 // lower case, for example "bus data"
  std::string columns;              // the header text after "]", trailing white space removed
  std::uint64_t declared_count = 0;  // the count between the brackets; never trusted for sizing
  std::vector<EpcRecord> records;   // at most `declared_count`
};

struct EpcScan {
  std::vector<std::string> title_lines;
  std::vector<std::string> solution_parameter_lines;
  std::map<std::string, EpcSection, std::less<>> sections;  // by name, ascending
};

struct EpcSectionHeader {
  std::string name;
  std::uint64_t declared_count = 0;
  std::string columns;
};

// Scans the whole text. Findings (READ.PSLF, in the order met): SOURCE_TRUNCATED (an error: the
// file was cut short) for a missing end marker and a section ending before its count;
// SOURCE_MALFORMED for a repeated section and a quoted field left open (once per record, with its
// line); RECORD_DROPPED for the lines outside a section that are no
// header; RETAINED_SOURCE_ONLY once for a "comments" block and once for content after "end". Of
// the sections ending before their count and of the repeated sections, the first is reported
// where it stands and the rest in one finding each at the end, with the count and the first few.
EpcScan scan_epc_sections(std::string_view text, FindingCollector& findings);

// The header of a section from a trimmed line: "{name} data ... [{count}]{columns}", the count
// decimal digits with at most one leading "+", within 64 bits. None for any other line.
std::optional<EpcSectionHeader> parse_epc_section_header(std::string_view trimmed_line);

// The tokens of one record text: white space separates tokens, ":" is a token of its own, double
// quotes keep white space and ":" inside a token ("" inside quotes is one quote; an empty quoted
// text is an empty token). A quote left open runs to the end of the text.
std::vector<std::string> tokenize_epc_text(std::string_view text);

// Whether the tokeniser ends the text inside a quoted field (a quote that is the very last
// character opens nothing).
bool epc_quote_left_open(std::string_view text) noexcept;

// The tokens split into the two sides.
EpcTokens split_epc_sides(std::vector<std::string> tokens);

// A text tokenised and split; the tokens may view the text, which must outlive them.
EpcTokens epc_text_tokens(std::string_view text);
// The record's pieces joined with one space, tokenised and split.
EpcTokens epc_record_tokens(const EpcRecord& record);
// The same into `out`, replacing what it held (a reader reuses one value for every record).
void epc_text_tokens(std::string_view text, EpcTokens& out);
void epc_record_tokens(const EpcRecord& record, EpcTokens& out);

// RETAINED_SOURCE_ONLY "{name}: {count} record(s) retained in source text only ({columns})" for
// every section with a nonzero count that no mapping reads, in name order.
void note_retained_epc_sections(const EpcScan& scan, FindingCollector& findings);

}  // namespace kelvane::tx
