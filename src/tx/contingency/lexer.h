// The statement lexer the three description-language readers share, with their bounded note list,
// the writers' quoting of names, ids and circuits, and the two number rules of statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"

namespace kelvane::tx {

enum class LineKind : std::uint8_t { blank, comment, statement };

// A token: a slice of its line without surrounding quotes, and whether it was quoted.
struct StatementToken {
  std::string_view text;
  bool quoted = false;
};

// One line of the text: its tokens (only for statements), the line without its terminator
// (untrimmed), its number from 1 and its kind. Tokens and text are slices of the lexed text.
struct StatementLine {
  std::vector<StatementToken> tokens;
  std::string_view text;
  std::uint64_t line = 0;
  LineKind kind = LineKind::blank;
};

// Splits the text at each "\n" (a "\r" just before it is dropped too; a final piece after the last
// "\n" is a line only when not empty) and classifies each line:
// - nothing but Unicode white space: blank;
// - first non-blank character "/", "!" or "#": comment;
// - otherwise tokens separated by tab, line feed, form feed, carriage return and space. A token
//   opening with an apostrophe or a double quote is quoted: it closes at the first later
//   occurrence of that character followed by white space or the end of the line, else at the last
//   one, else at the end of the line; scanning resumes just after the closing quote. An unquoted
//   token starting with "/" after at least one token drops itself and the rest of the line.
// - a first token that is unquoted and "COM" in any case makes the line a comment (no tokens);
//   any other line with a token is a statement.
std::vector<StatementLine> lex_statement_lines(std::string_view text);

// Copies of the tokens' texts with ASCII a-z upper-cased, for keyword matching.
std::vector<std::string> uppercase_tokens(std::span<const StatementToken> tokens);

// Whether the text equals the upper-case keyword with ASCII letters compared without regard to case.
bool equals_keyword(std::string_view text, std::string_view upper) noexcept;

// Whether the tokens are exactly the one token `keyword` (upper case), in any letter case.
bool is_single_keyword(std::span<const std::string> upper, std::string_view keyword) noexcept;

// The most findings a reader records before the suppression note.
inline constexpr std::size_t k_reader_note_budget = 16;

// Records one finding (`core::new_diagnostic` of `entry`): kept while fewer than 16 notes are held;
// the finding that arrives with exactly 16 held is replaced by one note of `truncation` with the
// message "further reader notes suppressed"; every later finding is dropped.
void push_reader_note(std::vector<core::Diagnostic>& notes, const core::DiagnosticInfo& entry,
                      const core::DiagnosticInfo& truncation, std::string message);

// The written form of a value: bare when it is not empty, holds no white space, does not start
// with "/" and holds no quote character; otherwise `quote_always`.
std::string quote_if_needed(std::string_view value);
// Between double quotes when the value holds an apostrophe and no double quote, else between
// apostrophes. A value holding both has no form that reads back (the readers refuse such values).
std::string quote_always(std::string_view value);
// Whether a value holds both an apostrophe and a double quote character.
bool holds_both_quotes(std::string_view value) noexcept;
// The readers' note on a statement kept as text because a value holds both: "line {}: a value
// holding both quote characters has no written form, and the statement was kept as text: {}".
std::string both_quotes_message(std::uint64_t line, std::string_view statement);

// The unsigned-integer rule: optional "+", then one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_statement_unsigned(std::string_view text) noexcept;
// The real-number rule (decimal syntax, optional sign and exponent), finite values only.
std::optional<double> parse_statement_finite_real(std::string_view text) noexcept;

// The token at p + 1 (monitored-element statements) or p + 2 (subsystem statements) read by the
// unsigned-integer rule; none when that token is missing or breaks the rule.
std::optional<std::uint64_t> parse_next_mon_token_u64(std::span<const StatementToken> tokens, std::size_t p) noexcept;
std::optional<std::uint64_t> parse_next_sub_token_u64(std::span<const StatementToken> tokens, std::size_t p) noexcept;

// The byte length of the Unicode White_Space character the text starts with; 0 when it starts with
// none (or with bytes that are not well-formed UTF-8). Trimming is `trim_white_space` (text_cells.h).
std::size_t leading_white_space_length(std::string_view text) noexcept;

}  // namespace kelvane::tx
