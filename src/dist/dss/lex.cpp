// OpenDSS line lexer and keyword matcher.
#include "dist/dss/lex.h"

#include <array>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// The closing byte of each quote opener; 0 for any other byte.
constexpr std::array<char, 256> k_dss_quote_closers = [] {
  std::array<char, 256> closers{};
  closers[static_cast<unsigned char>('"')] = '"';
  closers[static_cast<unsigned char>('\'')] = '\'';
  closers[static_cast<unsigned char>('(')] = ')';
  closers[static_cast<unsigned char>('[')] = ']';
  closers[static_cast<unsigned char>('{')] = '}';
  return closers;
}();

// What a byte may do to an unquoted token: nothing (most bytes), or end it as a blank, a
// separator ("," "="), a comment ("!"), the first of "//", or a matrix row separator ("|").
// The blank and the separator come first: one comparison tells them from the rest.
enum ByteClass : unsigned char { k_plain_byte = 0, k_blank_byte, k_separator_byte, k_bang_byte, k_slash_byte, k_bar_byte };
static_assert(k_blank_byte <= k_separator_byte && k_separator_byte < k_bang_byte && k_separator_byte < k_slash_byte &&
              k_separator_byte < k_bar_byte);

constexpr std::array<unsigned char, 256> k_byte_classes = [] {
  std::array<unsigned char, 256> classes{};
  classes[static_cast<unsigned char>(' ')] = k_blank_byte;
  classes[static_cast<unsigned char>('\t')] = k_blank_byte;
  classes[static_cast<unsigned char>(',')] = k_separator_byte;
  classes[static_cast<unsigned char>('=')] = k_separator_byte;
  classes[static_cast<unsigned char>('!')] = k_bang_byte;
  classes[static_cast<unsigned char>('/')] = k_slash_byte;
  classes[static_cast<unsigned char>('|')] = k_bar_byte;
  return classes;
}();

[[gnu::always_inline]] inline unsigned char class_of(char c) noexcept {
  return k_byte_classes[static_cast<unsigned char>(c)];
}

// The first byte at or after `at` (and before `size`) that may end an unquoted token, or `size`:
// four bytes to one test of the bound while four remain.
[[gnu::always_inline]] inline std::size_t find_token_stop(const char* bytes, std::size_t at, std::size_t size) noexcept {
  while (size - at >= 4) {
    if (class_of(bytes[at]) != k_plain_byte) return at;
    if (class_of(bytes[at + 1]) != k_plain_byte) return at + 1;
    if (class_of(bytes[at + 2]) != k_plain_byte) return at + 2;
    if (class_of(bytes[at + 3]) != k_plain_byte) return at + 3;
    at += 4;
  }
  while (at < size && class_of(bytes[at]) == k_plain_byte) ++at;
  return at;
}

}  // namespace

std::string_view trim_dss_space(std::string_view text) noexcept { return core::trim_white_space(text); }

std::string_view trim_dss_space_start(std::string_view text) noexcept { return core::trim_white_space_start(text); }

namespace {
// The executive commands; their order decides abbreviations.
constexpr std::array<std::string_view, 130> k_commands{
    "new", "edit", "more", "m", "~", "select", "save", "show", "solve", "enable", "disable", "plot", "reset",
    "compile", "set", "dump", "open", "close", "//", "redirect", "help", "quit", "?", "next", "panel", "sample",
    "clear", "about", "calcvoltagebases", "setkvbase", "buildy", "get", "init", "export", "fileedit", "voltages",
    "currents", "powers", "seqvoltages", "seqcurrents", "seqpowers", "losses", "phaselosses", "cktlosses",
    "allocateloads", "formedit", "totals", "capacity", "classes", "userclasses", "zsc", "zsc10", "zscrefresh",
    "ysc", "puvoltages", "varvalues", "varnames", "buscoords", "makebuslist", "makeposseq", "reduce",
    "interpolate", "alignfile", "top", "rotate", "vdiff", "summary", "distribute", "di_plot", "comparecases",
    "yearlycurves", "cd", "visualize", "closedi", "doscmd", "estimate", "reconductor", "_initsnap",
    "_solvenocontrol", "_samplecontrols", "_docontrolactions", "_showcontrolqueue", "_solvedirect",
    "_solvepflow", "addbusmarker", "uuids", "setloadandgenkv", "cvrtloadshapes", "nodediff", "rephase",
    "setbusxy", "updatestorage", "obfuscate", "latlongcoords", "batchedit", "pstcalc", "variable",
    "reprocessbuses", "clearbusmarkers", "relcalc", "var", "cleanup", "finishtimestep", "nodelist", "newactor",
    "clearall", "wait", "solveall", "calcincmatrix", "calcincmatrix_o", "tear_circuit", "connect", "disconnect",
    "refine_buslevels", "remove", "abort", "calclaplacian", "clone", "fncspublish", "exportoverloads",
    "exportvviolations", "zsc012", "aggregateprofiles", "allpceatbus", "allpdeatbus", "totalpowers", "comhelp",
    "gis", "giscoords", "readefieldhdf"};

}  // namespace

std::size_t skip_dss_blanks(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

namespace {

// The next token into `token`, or false at the end of the text; `separator` is the separator
// that ended it ("," "=" or "|"), or 0 for none. Kept in line in the parameter reader, which reads
// one or two tokens per parameter and tests the separator from this register copy rather than
// reading back the lexer's fields just written. Tokens are short (a name, a number, a bus): their
// bytes are looked up one at a time in the table of classes, which also tells the byte that
// ended the token apart in one look.
[[gnu::always_inline]] inline bool read_dss_token(DssLexer& lexer, DssTokenView& token, char& separator) {
  separator = 0;
  const std::size_t size = lexer.text.size();
  std::size_t cursor = lexer.cursor;
  if (cursor >= size) return false;
  const char* const bytes = lexer.text.data();
  // In line as well: it runs after nearly every token, usually over one blank.
  const auto blanks_from = [&](std::size_t at) __attribute__((always_inline)) {
    while (at < size && class_of(bytes[at]) == k_blank_byte) ++at;
    return at;
  };
  lexer.last_separator = DssSeparator::None;
  // The first byte after the token (and its closing quote) when a blank or nothing follows it.
  std::size_t after;
  const char closer = k_dss_quote_closers[static_cast<unsigned char>(bytes[cursor])];
  if (closer != 0) {
    const std::size_t begin = cursor + 1;
    const std::size_t end = lexer.text.find(closer, begin);
    if (end == std::string_view::npos) {
      token = DssTokenView{std::string_view{bytes + begin, size - begin}, true};
      lexer.cursor = size;
      return true;
    }
    token = DssTokenView{std::string_view{bytes + begin, end - begin}, true};
    after = end + 1;
  } else {
    const std::size_t begin = cursor;
    std::size_t at = begin;
    unsigned char stop = k_plain_byte;
    // A single "/" and, outside a matrix, "|" belong to the token: the scan goes on past them.
    for (;;) {
      at = find_token_stop(bytes, at, size);
      if (at >= size) {
        token = DssTokenView{std::string_view{bytes + begin, size - begin}, false};
        lexer.cursor = size;
        return true;
      }
      stop = class_of(bytes[at]);
      // A blank or a separator (nearly every token ends at one) needs no closer look.
      if (stop <= k_separator_byte) break;
      if (stop == k_slash_byte && !(at + 1 < size && bytes[at + 1] == '/')) {
        ++at;
        continue;
      }
      if (stop == k_bar_byte && !lexer.matrix_mode) {
        ++at;
        continue;
      }
      break;
    }
    token = DssTokenView{std::string_view{bytes + begin, at - begin}, false};
    if (stop == k_bang_byte || stop == k_slash_byte) {
      lexer.last_separator = DssSeparator::Comment;
      lexer.cursor = size;
      return true;
    }
    if (stop != k_blank_byte) {
      // "," "=" or, between matrix rows, "|".
      lexer.last_separator = DssSeparator::Separator;
      lexer.separator_char = bytes[at];
      separator = bytes[at];
      lexer.cursor = blanks_from(at + 1);
      return true;
    }
    after = at + 1;
  }
  // After the blanks, a separator belongs to this token and a comment ends the line.
  cursor = blanks_from(after);
  if (cursor < size) {
    const char c = bytes[cursor];
    const unsigned char next = class_of(c);
    if (next == k_plain_byte) {
      // The next token begins here (the usual case).
    } else if (next == k_separator_byte || (next == k_bar_byte && lexer.matrix_mode)) {
      lexer.last_separator = DssSeparator::Separator;
      lexer.separator_char = c;
      separator = c;
      cursor = blanks_from(cursor + 1);
    } else if (next == k_bang_byte || (next == k_slash_byte && cursor + 1 < size && bytes[cursor + 1] == '/')) {
      cursor = size;
    }
  }
  lexer.cursor = cursor;
  return true;
}

}  // namespace

std::optional<DssTokenView> next_dss_token_view(DssLexer& lexer) {
  DssTokenView token;
  char separator = 0;
  if (!read_dss_token(lexer, token, separator)) return std::nullopt;
  return token;
}

std::optional<DssToken> next_dss_token(DssLexer& lexer) {
  const std::optional<DssTokenView> token = next_dss_token_view(lexer);
  if (!token) return std::nullopt;
  return DssToken{std::string{token->text}, token->quoted};
}

std::optional<DssParameter> next_dss_parameter(DssLexer& lexer) {
  std::string scratch;
  std::optional<DssParameterView> view = next_dss_parameter_view(lexer, scratch);
  if (!view) return std::nullopt;
  DssParameter parameter;
  if (view->name) parameter.name.emplace(*view->name);
  parameter.value = view->value.data() == scratch.data() ? std::move(scratch) : std::string{view->value};
  parameter.quoted = view->quoted;
  return parameter;
}

std::optional<DssParameterView> next_dss_parameter_view(DssLexer& lexer, std::string& scratch) {
  // Every path returns this one value, so it is filled where the caller receives it: a parameter
  // built aside and copied in is written field by field and read back whole, which stalls the
  // store buffer on every call.
  std::optional<DssParameterView> result;
  DssTokenView first;
  char separator = 0;
  if (!read_dss_token(lexer, first, separator)) return result;
  DssParameterView& parameter = result.emplace();
  DssTokenView value;
  if (separator == '=') {
    parameter.name = first.text;
    if (!read_dss_token(lexer, value, separator)) value = DssTokenView{};
  } else {
    value = first;
  }
  if (lexer.variables == nullptr || value.text.size() < 2 || value.text.front() != '@') {
    parameter.value = value.text;
    parameter.quoted = value.quoted;
    return result;
  }
  DssToken substituted = substitute_dss_variable(lexer.variables, value.text, value.quoted);
  scratch = std::move(substituted.text);
  parameter.value = scratch;
  parameter.quoted = substituted.quoted;
  return result;
}

DssToken substitute_dss_variable(const DssVariables* variables, std::string_view text, bool quoted) {
  if (variables == nullptr || text.size() < 2 || text.front() != '@') return DssToken{std::string{text}, quoted};
  const std::size_t cut = text.find_first_of(".^");
  const std::string_view name = text.substr(0, cut);
  const std::string_view suffix = cut == std::string_view::npos ? std::string_view{} : text.substr(cut);
  const auto found = variables->find(dss_fold(name));
  if (found == variables->end()) return DssToken{std::string{text}, quoted};
  const std::string& stored = found->second;
  if (stored.size() >= 2 && stored.front() == '{' && stored.back() == '}') {
    std::string out = stored.substr(1, stored.size() - 2);
    out += suffix;
    return DssToken{std::move(out), true};
  }
  std::string out = stored;
  out += suffix;
  return DssToken{std::move(out), quoted};
}

std::string_view DssFoldBuffer::fold(std::string_view text) {
  char* out = text.size() <= inline_.size() ? inline_.data() : (spill_.resize(text.size()), spill_.data());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = core::ascii_lower(text[i]);
  return std::string_view{out, text.size()};
}

std::string dss_fold(std::string_view text) { return core::ascii_lower(text); }

bool dss_equal_folded(std::string_view a, std::string_view b) noexcept { return core::ascii_case_equal(a, b); }

std::optional<std::size_t> match_keyword_abbrev(std::span<const std::string_view> keywords, std::string_view word) {
  DssFoldBuffer buffer;
  const std::string_view folded = buffer.fold(word);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i] == folded) return i;
  }
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i].size() >= folded.size() && keywords[i].starts_with(folded)) return i;
  }
  return std::nullopt;
}

std::span<const std::string_view> dss_command_table() noexcept { return k_commands; }

std::optional<std::size_t> is_known_dss_command(std::string_view word) {
  static_assert(k_commands[0] == "new" && k_commands[3] == "m" && k_commands[4] == "~");
  // The words that begin most lines ("New" and the continuation marks) are written in full: they
  // are found without folding the word or searching the table. Each is the first command of its
  // text, so the exact match that the abbreviation rule finds first is the same.
  if (word.size() == 3 && core::ascii_lower(word[0]) == 'n' && core::ascii_lower(word[1]) == 'e' &&
      core::ascii_lower(word[2]) == 'w') {
    return std::size_t{0};
  }
  if (word.size() == 1) {
    if (word[0] == '~') return std::size_t{4};
    if (word[0] == 'm' || word[0] == 'M') return std::size_t{3};
  }
  return match_keyword_abbrev(k_commands, word);
}

}  // namespace kelvane::dist
