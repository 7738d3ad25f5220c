// OpenDSS line lexer and keyword matcher.
#include "dist/dss/lex.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

[[gnu::always_inline]] inline bool comment_at(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return false;
  if (text[at] == '!') return true;
  return text[at] == '/' && at + 1 < text.size() && text[at + 1] == '/';
}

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

// The bytes that may end an unquoted token: blanks, comment starts and separators.
constexpr std::array<bool, 256> k_token_stops = [] {
  std::array<bool, 256> stops{};
  for (const char c : std::string_view{" \t!/,=|"}) stops[static_cast<unsigned char>(c)] = true;
  return stops;
}();

// The first byte at or after `at` (and before `size`) that may end an unquoted token, or `size`.
// Sixteen bytes are looked at a time (eight in the portable form) while a whole group lies inside
// the text; the rest goes through the table.
[[gnu::always_inline]] inline std::size_t find_token_stop(const char* bytes, std::size_t at, std::size_t size) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i bar = _mm_set1_epi8('|');
  while (size - at >= 16) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(group, space), _mm_cmpeq_epi8(group, tab));
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(group, bang), _mm_cmpeq_epi8(group, slash)));
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(group, comma), _mm_cmpeq_epi8(group, equals)));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(group, bar));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // High bit set in each byte of `word` equal to `c`; only the lowest flagged byte is exact.
    const auto equal_bytes = [](std::uint64_t word, unsigned char c) noexcept {
      const std::uint64_t diff = word ^ (ones * c);
      return (diff - ones) & ~diff & highs;
    };
    while (size - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      const std::uint64_t hits = equal_bytes(word, ' ') | equal_bytes(word, '\t') | equal_bytes(word, '!') |
                                 equal_bytes(word, '/') | equal_bytes(word, ',') | equal_bytes(word, '=') |
                                 equal_bytes(word, '|');
      if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
      at += 8;
    }
  }
#endif
  while (at < size && !k_token_stops[static_cast<unsigned char>(bytes[at])]) ++at;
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
// reading back the lexer's fields just written.
[[gnu::always_inline]] inline bool read_dss_token(DssLexer& lexer, DssTokenView& token, char& separator) {
  separator = 0;
  const std::string_view text = lexer.text;
  const std::size_t size = text.size();
  std::size_t cursor = lexer.cursor;
  if (cursor >= size) return false;
  const char* const bytes = text.data();
  // In line as well: it runs after nearly every token, usually over one blank.
  const auto blanks_from = [&](std::size_t at) __attribute__((always_inline)) {
    while (at < size && is_blank(bytes[at])) ++at;
    return at;
  };
  lexer.last_separator = DssSeparator::None;
  token = DssTokenView{};
  const char closer = k_dss_quote_closers[static_cast<unsigned char>(bytes[cursor])];
  if (closer != 0) {
    const std::size_t begin = cursor + 1;
    const std::size_t end = text.find(closer, begin);
    token.quoted = true;
    if (end == std::string_view::npos) {
      token.text = text.substr(begin);
      cursor = size;
    } else {
      token.text = std::string_view{bytes + begin, end - begin};
      cursor = blanks_from(end + 1);
    }
  } else {
    const std::size_t begin = cursor;
    std::size_t at = begin;
    // Runs of ordinary bytes are skipped a group at a time; a byte that may end the token is
    // then looked at closely ("/" ends it only as "//", "|" only between matrix rows).
    while (at < size) {
      at = find_token_stop(bytes, at, size);
      if (at >= size) break;
      const char c = bytes[at];
      if (c == '/' && !(at + 1 < size && bytes[at + 1] == '/')) {
        ++at;
        continue;
      }
      if (c == '|' && !lexer.matrix_mode) {
        ++at;
        continue;
      }
      break;
    }
    token.text = std::string_view{bytes + begin, at - begin};
    if (at >= size) {
      lexer.cursor = size;
      return true;
    }
    // The byte that ended the token: a blank, a comment ("!", or "/" as the first of "//"), or a
    // separator ("," "=" or, between matrix rows, "|").
    const char stop = bytes[at];
    if (stop == '!' || stop == '/') {
      lexer.last_separator = DssSeparator::Comment;
      lexer.cursor = size;
      return true;
    }
    if (!is_blank(stop)) {
      lexer.last_separator = DssSeparator::Separator;
      lexer.separator_char = stop;
      separator = stop;
      lexer.cursor = blanks_from(at + 1);
      return true;
    }
    cursor = blanks_from(at);
  }
  if (cursor < size) {
    const char c = bytes[cursor];
    if (c == ',' || c == '=' || (lexer.matrix_mode && c == '|')) {
      lexer.last_separator = DssSeparator::Separator;
      lexer.separator_char = c;
      separator = c;
      cursor = blanks_from(cursor + 1);
    } else if (comment_at(text, cursor)) {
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
