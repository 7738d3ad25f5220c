// OpenDSS line lexer and keyword matcher.
#include "dist/dss/lex.h"

#include <array>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Implements the out-of-line side of the lexer: owning copies of tokens and parameters, "@"
// substitution, case folding and the abbreviation rule for commands. The scanning itself is in
// line in the header, and the functions here wrap it, each call moving the lexer's cursor forward.
// View results point into the line or the caller's scratch text and last no longer than those,
// while the owning forms copy. Command words are folded to lower case and matched against a table
// whose order decides which command a short word means.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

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

// Returns the text's size when nothing but blanks remain, and `from` unchanged when it already
// lies at or past the end.
std::size_t skip_dss_blanks(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

// The local `separator` copy is dropped here; a caller that needs it reads `last_separator` and
// `separator_char` from the lexer. An empty quoted token still counts as a token, so nothing is
// returned only when the cursor is at the end.
std::optional<DssTokenView> next_dss_token_view(DssLexer& lexer) {
  DssTokenView token;
  char separator = 0;
  if (!dss_lex_detail::read_dss_token(lexer, token, separator)) return std::nullopt;
  return token;
}

// Copies the text so that the token outlives the line; "@" is not substituted at this level.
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
  // Equal data pointers mean that substitution put the value in `scratch`, whose whole text is the
  // value, so it can be moved instead of copied. Otherwise the value views the line, or is empty
  // after a trailing "name=".
  parameter.value = view->value.data() == scratch.data() ? std::move(scratch) : std::string{view->value};
  parameter.quoted = view->quoted;
  return parameter;
}

namespace dss_lex_detail {

// The parameter's name was already set by `read_dss_parameter`; just the value and its quoted mark
// are written here.
void substitute_dss_parameter(const DssVariables* variables, DssTokenView value, std::string& scratch,
                              DssParameterView& parameter) {
  DssToken substituted = substitute_dss_variable(variables, value.text, value.quoted);
  // The move comes before the view is taken: a view of `substituted.text` would dangle once this
  // function returns.
  scratch = std::move(substituted.text);
  parameter.value = scratch;
  parameter.quoted = substituted.quoted;
}

}  // namespace dss_lex_detail

DssToken substitute_dss_variable(const DssVariables* variables, std::string_view text, bool quoted) {
  // A lone "@" is ordinary text.
  if (variables == nullptr || text.size() < 2 || text.front() != '@') return DssToken{std::string{text}, quoted};
  // "@bus.1.2" splits into the name "@bus" and the suffix ".1.2", which is put back after the
  // stored value. The name keeps its "@", so the keys of `variables` must include it too.
  const std::size_t cut = text.find_first_of(".^");
  const std::string_view name = text.substr(0, cut);
  const std::string_view suffix = cut == std::string_view::npos ? std::string_view{} : text.substr(cut);
  const auto found = variables->find(dss_fold(name));
  if (found == variables->end()) return DssToken{std::string{text}, quoted};
  const std::string& stored = found->second;
  // With "{a b}" stored under "@x", the text "@x.1" becomes "a b.1", marked quoted even if the
  // script wrote it without quotes.
  if (stored.size() >= 2 && stored.front() == '{' && stored.back() == '}') {
    std::string out = stored.substr(1, stored.size() - 2);
    out += suffix;
    return DssToken{std::move(out), true};
  }
  // The result is not looked up again, so a stored value that itself begins with "@" stays as it
  // is.
  std::string out = stored;
  out += suffix;
  return DssToken{std::move(out), quoted};
}

// Takes words over 64 bytes. `text` must not view this buffer's own earlier result, since the
// resize may move or overwrite it; the returned view lasts until the next long fold.
std::string_view DssFoldBuffer::fold_long(std::string_view text) {
  spill_.resize(text.size());
  fold_dss_bytes(spill_.data(), text.data(), text.size());
  return std::string_view{spill_.data(), text.size()};
}

std::string dss_fold(std::string_view text) { return core::ascii_lower(text); }

bool dss_equal_folded(std::string_view a, std::string_view b) noexcept { return core::ascii_case_equal(a, b); }

// An empty word is a prefix of every keyword, so it gives index 0 for any non-empty list.
std::optional<std::size_t> match_keyword_abbrev(std::span<const std::string_view> keywords, std::string_view word) {
  DssFoldBuffer buffer;
  const std::string_view folded = buffer.fold(word);
  // The exact pass must run first: "m" has its own entry, but "more" stands before it and would
  // win by prefix.
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i] == folded) return i;
  }
  // List order settles ambiguous abbreviations: among the commands "cl" gives "close" (17), not
  // "clear" (26), so reordering a table changes what short words mean.
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i].size() >= folded.size() && keywords[i].starts_with(folded)) return i;
  }
  return std::nullopt;
}

std::span<const std::string_view> dss_command_table() noexcept { return k_commands; }

std::optional<std::size_t> is_known_dss_command(std::string_view word) {
  // The shortcuts below return fixed positions, so moving these entries in the table must fail to
  // compile.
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
  // Shorter forms such as "ne" come through here and still reach "new" by prefix.
  return match_keyword_abbrev(k_commands, word);
}

}  // namespace kelvane::dist
