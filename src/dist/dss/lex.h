// The OpenDSS line lexer: tokens, name=value parameters, "@" variable substitution and the
// abbreviation rule for command words and property names.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::dist {

// Script variables: lower-cased name to stored value text, in key order.
using DssVariables = std::map<std::string, std::string, std::less<>>;

enum class DssSeparator : unsigned char { None, Separator, Comment };

// The state of one line (or value text) being read. Blanks are space and tab; "!" and "//" start
// a comment; quote pairs are "", '', (), [] and {} and do not nest.
struct DssLexer {
  std::string_view text;
  std::size_t cursor = 0;
  // Substitution source for values beginning with "@"; nothing substitutes when null.
  const DssVariables* variables = nullptr;
  DssSeparator last_separator = DssSeparator::None;
  char separator_char = 0;
  // "|" separates as well (matrix rows).
  bool matrix_mode = false;

  DssLexer() = default;
  explicit DssLexer(std::string_view line, std::size_t start = 0, const DssVariables* vars = nullptr,
                    bool matrix = false)
      : text(line), cursor(start), variables(vars), matrix_mode(matrix) {}
};

struct DssToken {
  std::string text;
  bool quoted = false;
  friend bool operator==(const DssToken&, const DssToken&) = default;
};

struct DssParameter {
  std::optional<std::string> name;  // as written, not case-folded
  std::string value;                // after "@" substitution
  bool quoted = false;
  friend bool operator==(const DssParameter&, const DssParameter&) = default;
};

// A token as a view of the lexer's text (the quotes of a quoted token left out).
struct DssTokenView {
  std::string_view text;
  bool quoted = false;
};

// A parameter whose texts are views of the lexer's text, or of a caller's scratch text for a value
// that "@" substitution replaced.
struct DssParameterView {
  std::optional<std::string_view> name;  // as written, not case-folded
  std::string_view value;                // after "@" substitution
  bool quoted = false;
};

// The index of the first byte after the leading spaces and tabs of `text`.
std::size_t skip_dss_blanks(std::string_view text, std::size_t from = 0) noexcept;

// The next token of the line, or nothing at the end. Never fails: an unclosed quote runs to the
// end of the line and two separators in a row give an empty token.
std::optional<DssToken> next_dss_token(DssLexer& lexer);

// `next_dss_token` as a view of the lexer's text.
std::optional<DssTokenView> next_dss_token_view(DssLexer& lexer);

// The next parameter (`name=value` or a positional value), or nothing when no token is left.
std::optional<DssParameter> next_dss_parameter(DssLexer& lexer);

// `next_dss_parameter` as views; a substituted value is held in `scratch` until the next call.
std::optional<DssParameterView> next_dss_parameter_view(DssLexer& lexer, std::string& scratch);

// "@name" (up to the first "." or "^") replaced by its stored value, once; a stored value in
// braces is unwrapped and marks the result quoted. Unknown names and texts that do not start
// with "@" come back unchanged.
DssToken substitute_dss_variable(const DssVariables* variables, std::string_view text, bool quoted);

// The text without Unicode white space at either end.
std::string_view trim_dss_space(std::string_view text) noexcept;
// The text without Unicode white space at its start.
std::string_view trim_dss_space_start(std::string_view text) noexcept;

// ASCII lower-case copy.
std::string dss_fold(std::string_view text);

// Room for ASCII lower-case copies made without allocating for words of up to 64 bytes; each
// `fold` replaces the previous copy.
class DssFoldBuffer {
 public:
  std::string_view fold(std::string_view text);

 private:
  // Written before it is read: left uninitialised, so a buffer costs nothing to set up.
  std::array<char, 64> inline_;
  std::string spill_;
};

// Whether two texts are equal ignoring ASCII case.
bool dss_equal_folded(std::string_view a, std::string_view b) noexcept;

// Position of the keyword that `word` names: an exact (case-folded) match first, otherwise the
// first keyword at least as long that begins with it. Keywords are stored lower-case.
std::optional<std::size_t> match_keyword_abbrev(std::span<const std::string_view> keywords,
                                                std::string_view word);

// The executive command table in its matching order.
std::span<const std::string_view> dss_command_table() noexcept;

// Position in the executive command table of the command that `word` names, by the
// abbreviation rule.
std::optional<std::size_t> is_known_dss_command(std::string_view word);

}  // namespace kelvane::dist
