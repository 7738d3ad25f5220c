// The statement lexer, reader notes, quoting and number rules of the description languages.
#include "tx/contingency/lexer.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Splits description text into numbered lines, sorts them into blank, comment and statement lines,
// and cuts statements into bare and quoted tokens. The quoting functions are the writing side:
// they wrap values that tokenize would otherwise split or take for a comment. Parsers work on the
// tokens through the keyword and number helpers, which report unusable input by an empty optional.
// Changes to the separators or the quote rules must be made on both sides, or written values will
// not read back the same.
constexpr std::string_view k_notes_suppressed = "further reader notes suppressed";

// Token separators: exactly tab, line feed, form feed, carriage return and space.
bool is_contingency_separator(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Either character may open a quoted token, but only the same character can close it.
bool is_contingency_quote(char c) noexcept { return c == '\'' || c == '"'; }

// Whether the text holds a white-space character anywhere.
bool holds_white_space(std::string_view text) noexcept {
  // Testing every byte offset is sound for multi-byte text, because a UTF-8 continuation byte is
  // not accepted as the start of a character.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (leading_white_space_length(text.substr(at)) > 0) return true;
  }
  return false;
}

// The tokens of a line that is neither blank nor led by a comment character.
std::vector<StatementToken> tokenize(std::string_view line) {
  std::vector<StatementToken> tokens;
  std::size_t at = 0;
  const std::size_t size = line.size();
  while (at < size) {
    while (at < size && is_contingency_separator(line[at])) ++at;
    if (at >= size) break;
    const char first = line[at];
    if (is_contingency_quote(first)) {
      const std::size_t start = at + 1;
      std::size_t close = std::string_view::npos;
      std::size_t last = std::string_view::npos;
      for (std::size_t j = start; j < size; ++j) {
        if (line[j] != first) continue;
        last = j;
        // A quote closes the token only before white space or the end of the line, so 'O'BRIEN'
        // yields O'BRIEN and not O.
        if (j + 1 == size || leading_white_space_length(line.substr(j + 1)) > 0) {
          close = j;
          break;
        }
      }
      // If no quote stands in such a place, the last matching one closes the token: 'A'B gives the
      // quoted token A and then the bare token B.
      if (close == std::string_view::npos) close = last;
      if (close == std::string_view::npos) {
        // Without a second quote the rest of the line, blanks included, becomes one quoted token.
        tokens.push_back(StatementToken{line.substr(start), true});
        at = size;
      } else {
        tokens.push_back(StatementToken{line.substr(start, close - start), true});
        at = close + 1;
      }
      continue;
    }
    std::size_t end = at;
    while (end < size && !is_contingency_separator(line[end])) ++end;
    const std::string_view token = line.substr(at, end - at);
    // Only a bare token that begins with a slash opens the comment. A slash inside a token, as in
    // A/B, or within quotes is kept as text.
    if (token.front() == '/' && !tokens.empty()) break;  // a trailing comment
    tokens.push_back(StatementToken{token, false});
    at = end;
  }
  return tokens;
}

// Blank lines and comments are returned too, without tokens but with their text and number.
StatementLine classify(std::string_view text, std::uint64_t number) {
  StatementLine line;
  line.text = text;
  line.line = number;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return line;
  if (trimmed.front() == '/' || trimmed.front() == '!' || trimmed.front() == '#') {
    line.kind = LineKind::comment;
    return line;
  }
  std::vector<StatementToken> tokens = tokenize(text);
  if (tokens.empty()) return line;
  const StatementToken& lead = tokens.front();
  // COM marks a comment only as a whole, unquoted first word in any letter case; COMMENT and 'COM'
  // are statement words.
  if (!lead.quoted && lead.text.size() == 3 && equals_keyword(lead.text, "COM")) {
    line.kind = LineKind::comment;
    return line;
  }
  line.kind = LineKind::statement;
  line.tokens = std::move(tokens);
  return line;
}

}  // namespace

// Decodes a single UTF-8 character and returns its length in bytes if it is white space. Empty,
// truncated or otherwise unaccepted input gives 0, the same as an ordinary character.
std::size_t leading_white_space_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return core::is_unicode_white_space(lead) ? 1 : 0;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || length > text.size()) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. The bytes C2 A0 give 2, then 2 * 64 + 32 = 0xA0, the no-break space.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return core::is_unicode_white_space(value) ? length : 0;
}

// Folds only the ASCII letters of the text; the keyword must already be in upper case, or it will
// not match.
bool equals_keyword(std::string_view text, std::string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

std::vector<StatementLine> lex_statement_lines(std::string_view text) {
  std::vector<StatementLine> lines;
  std::uint64_t number = 0;
  std::size_t start = 0;
  // A final line feed does not start another line, so "a\n" gives one line, while "a\n\nb" gives
  // three with an empty second one. Numbering starts at 1.
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view piece;
    if (feed == std::string_view::npos) {
      piece = text.substr(start);
      start = text.size();
    } else {
      piece = text.substr(start, feed - start);
      // One carriage return is dropped, and only right before a line feed; a last line without a
      // line feed keeps its own.
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      start = feed + 1;
    }
    lines.push_back(classify(piece, ++number));
  }
  return lines;
}

// The result runs parallel to the input, so positions agree. The quoted flag is not carried over;
// a caller that must tell 'END' from END has to check the original token.
std::vector<std::string> uppercase_tokens(std::span<const StatementToken> tokens) {
  std::vector<std::string> upper;
  upper.reserve(tokens.size());
  for (const StatementToken& token : tokens) {
    std::string copy{token.text};
    for (char& c : copy) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    upper.push_back(std::move(copy));
  }
  return upper;
}

bool is_single_keyword(std::span<const std::string> upper, std::string_view keyword) noexcept {
  return upper.size() == 1 && upper.front() == keyword;
}

// Once the budget is used up, one truncation note is added and the list is then one longer than
// the budget, so further calls add nothing. The count is taken from the list itself, so notes
// already in it use up the budget too.
void push_reader_note(std::vector<core::Diagnostic>& notes, const core::DiagnosticInfo& entry,
                      const core::DiagnosticInfo& truncation, std::string message) {
  if (notes.size() < k_reader_note_budget) {
    notes.push_back(core::new_diagnostic(entry, std::move(message)));
  } else if (notes.size() == k_reader_note_budget) {
    notes.push_back(core::new_diagnostic(truncation, std::string{k_notes_suppressed}));
  }
}

std::string quote_if_needed(std::string_view value) {
  // Each condition guards a reading rule: an empty value would vanish, a leading slash could open
  // a comment, and white space could split the value. Any quote character forces quoting, wherever
  // it stands.
  const bool bare = !value.empty() && value.front() != '/' && value.find_first_of("'\"") == std::string_view::npos &&
                    !holds_white_space(value);
  if (bare) return std::string{value};
  return quote_always(value);
}

std::string quote_always(std::string_view value) {
  const bool apostrophe = value.find('\'') != std::string_view::npos;
  const bool double_quote = value.find('"') != std::string_view::npos;
  // Apostrophes are the default; double quotes are used only if the value holds an apostrophe and
  // no double quote. A value with both still gets apostrophes, so callers that care must ask
  // holds_both_quotes first.
  const char quote = apostrophe && !double_quote ? '"' : '\'';
  std::string written;
  written.reserve(value.size() + 2);
  written += quote;
  written += value;
  written += quote;
  return written;
}

bool holds_both_quotes(std::string_view value) noexcept {
  return value.find('\'') != std::string_view::npos && value.find('"') != std::string_view::npos;
}

std::string both_quotes_message(std::uint64_t line, std::string_view statement) {
  std::string message = "line ";
  message += std::to_string(line);
  message += ": a value holding both quote characters has no written form, and the statement was kept as text: ";
  message += statement;
  return message;
}

std::optional<std::uint64_t> parse_statement_unsigned(std::string_view text) noexcept {
  // std::from_chars does not accept a plus sign, so one is removed here: "+12" gives 12, while
  // "+", "++1" and "-1" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the largest 64-bit value and
  // gives none instead of a wrapped number.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_statement_finite_real(std::string_view text) noexcept {
  const std::optional<double> value = parse_number_cell(text);
  // Infinity and NaN are refused even if the cell parser returns them, so callers always get a
  // finite number.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Gives none when p is the last position or beyond, the same result as for a token that is not a
// number. The quoted flag is not looked at, so '5' reads as 5.
std::optional<std::uint64_t> parse_next_mon_token_u64(std::span<const StatementToken> tokens, std::size_t p) noexcept {
  if (p + 1 >= tokens.size()) return std::nullopt;
  return parse_statement_unsigned(tokens[p + 1].text);
}

std::optional<std::uint64_t> parse_next_sub_token_u64(std::span<const StatementToken> tokens, std::size_t p) noexcept {
  if (p + 2 >= tokens.size()) return std::nullopt;
  return parse_statement_unsigned(tokens[p + 2].text);
}

}  // namespace kelvane::tx
