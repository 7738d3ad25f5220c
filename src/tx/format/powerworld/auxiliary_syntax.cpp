/*
 * Cuts auxiliary text into lines and parses such lines into SCRIPT and DATA sections, leaving the
 * field values uninterpreted. One LineWalk passes through the whole parse: each section reader
 * takes lines up to its own closing brace, so the next section starts right after it. Values of a
 * DATA section gather in one flat list, which is cut into rows at the end if the layout asks for
 * it. Script lines and values that lie whole in a line are views into the caller's text, which
 * must outlive the result; values pieced together live in the result's `owned` deque. The first
 * error ends the parse.
 */
#include "tx/format/powerworld/auxiliary_syntax.h"

#include <array>
#include <cstddef>
#include <utility>

#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Bounds how far an unbalanced parenthesis can run on: a header may take its first line plus this
// many more, with blank and comment lines counted too.
constexpr std::size_t k_header_extra_lines = 200;

bool is_ascii_alnum_or_underscore(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The parser's walk over the lines: the position of the next line and the error builder, whose
// line number is the last line read.
class LineWalk {
 public:
  // Keeps a reference, not a copy, so the vector of lines must outlive the walk.
  explicit LineWalk(const std::vector<std::string_view>& lines) : lines_(lines) {}

  bool done() const noexcept { return next_ >= lines_.size(); }
  // Neither `take` nor `peek` checks the range; callers test `done()` first.
  std::string_view take() { return lines_[next_++]; }
  std::string_view peek() const { return lines_[next_]; }
  // The 1-based number of the last line read.
  std::uint64_t last_line() const noexcept { return next_; }
  CaseError error(std::string_view message) const {
    return aux_format_error(lines_.size(), next_ == 0 ? 1 : next_, message);
  }

 private:
  const std::vector<std::string_view>& lines_;
  std::size_t next_ = 0;
};

// Skips lines whose clean text is empty; the first other clean line must be exactly "{". The
// refusal of another line is `unexpected`, followed by that line when `show_found` is set.
CaseResult<void> expect_open_brace(LineWalk& walk, std::string_view missing, bool show_found,
                                   std::string_view unexpected) {
  // The line is judged after cleaning, so `{ // note` still counts as the brace, while `{ 1 2` is
  // refused.
  while (!walk.done()) {
    const std::string_view clean = clean_aux_line(walk.take());
    if (clean.empty()) continue;
    if (clean == "{") return {};
    return walk.error(show_found ? core::str_cat(unexpected, clean) : std::string{unexpected});
  }
  return walk.error(missing);
}

// Expects the cleaned header line, already taken from the walk and known to begin with SCRIPT; the
// six characters cut off are that keyword. From `SCRIPT Solve {` the rest is `Solve {`, which
// gives the name `Solve` and a brace already seen, so no further brace line is looked for.
CaseResult<AuxScriptSection> read_script(LineWalk& walk, std::string_view header) {
  AuxScriptSection section;
  std::string_view rest = trim_white_space(header.substr(6));
  bool brace_seen = false;
  if (!rest.empty() && rest.back() == '{') {
    rest = trim_white_space(rest.substr(0, rest.size() - 1));
    brace_seen = true;
  }
  if (!rest.empty()) section.name = std::string{rest};
  if (!brace_seen) {
    if (auto brace = expect_open_brace(walk, "SCRIPT section with no `{`", false, "expected `{` after SCRIPT header");
        !brace.ok()) {
      return std::move(brace).error();
    }
  }
  while (!walk.done()) {
    const std::string_view line = walk.take();
    // The raw line is compared, not the cleaned one: body lines are kept exactly as they stand,
    // comments included, and a `}` sharing its line with other text is one of them.
    if (trim_white_space(line) == "}") return section;
    section.lines.push_back(line);
  }
  return walk.error("unterminated SCRIPT section");
}

// Collects the header lines into one text (non-empty clean lines joined by one space) until the
// parentheses balance.
CaseResult<std::string> collect_header(LineWalk& walk) {
  // The pieces are joined in a new string because a header may span lines, so views cut from it
  // last no longer than this string. `DATA (Bus, [A,` followed by `B])` becomes `DATA (Bus, [A,
  // B])`.
  std::string header;
  bool seen = false;
  int depth = 0;
  for (std::size_t count = 0; count <= k_header_extra_lines && !walk.done(); ++count) {
    const std::string_view clean = clean_aux_line(walk.take());
    if (!clean.empty()) {
      if (!header.empty()) header += ' ';
      header += clean;
    }
    // Quote state starts afresh on each line, and parentheses inside quotes do not count towards
    // the depth.
    bool quoted = false;
    for (char c : clean) {
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
        seen = true;
      } else if (!quoted && c == ')') {
        --depth;
      }
    }
    // Tested after the whole line, not at the parenthesis, so a `{` behind the last `)` stays in
    // the header for `analyse_header` to find. `seen` keeps lines before the first `(` from
    // passing as balanced at depth 0.
    if (seen && depth == 0) return header;
  }
  return walk.error("unterminated section header (unbalanced parentheses)");
}

// What a header yields: the section itself, plus two facts that matter just while its body is
// read.
struct HeaderShape {
  AuxDataSection section;
  bool csv = false;
  bool brace_on_header = false;
};

// Tells two header forms apart by the leading word: `DATA Name (Type, [fields], options)` and the
// concise `Type Name (fields)`, the name being optional in both. Everything kept is copied into
// strings, since `header` is a temporary of `read_data`. The walk serves for error positions and
// is not advanced.
CaseResult<HeaderShape> analyse_header(const LineWalk& walk, std::string_view header) {
  HeaderShape shape;
  const std::size_t close = header.rfind(')');
  if (close == std::string_view::npos) return walk.error("header has no `)`");
  const std::string_view after = trim_white_space(header.substr(close + 1));
  if (after == "{") {
    shape.brace_on_header = true;
  } else if (!after.empty()) {
    return walk.error(core::str_cat("unexpected text after section header: ", after));
  }
  // The first `(` and the last `)` delimit the parameters, so parentheses nested between them stay
  // part of the parameter text.
  const std::size_t open = header.substr(0, close).find('(');
  if (open == std::string_view::npos) return walk.error("header has no `(`");
  const std::string_view parameters = header.substr(open + 1, close - open - 1);
  const std::string_view lead = trim_white_space(header.substr(0, open));
  AuxDataSection& section = shape.section;

  if (starts_with_aux_keyword(lead, "DATA")) {
    const std::string_view name = trim_white_space(lead.substr(4));
    if (!name.empty()) section.name = std::string{name};
    const std::size_t left = parameters.find('[');
    if (left == std::string_view::npos) return walk.error("legacy DATA header has no `[fields]` list");
    const std::size_t right = parameters.rfind(']');
    if (right == std::string_view::npos) return walk.error("legacy DATA header has no closing `]`");
    if (right <= left) return walk.error("legacy DATA header `]` precedes `[`");
    std::string_view type = trim_white_space(parameters.substr(0, left));
    while (!type.empty() && type.back() == ',') type.remove_suffix(1);
    // Trimmed again because removing the comma can bare white space: `Bus , ` goes to `Bus ,`,
    // then `Bus `, then `Bus`.
    type = trim_white_space(type);
    if (type.empty()) return walk.error("legacy DATA header has no object type");
    section.object_type = std::string{type};
    section.fields = split_aux_field_list(parameters.substr(left + 1, right - left - 1));
    // An empty list is refused in both header forms, so the row width is at least 1 wherever rows
    // are counted.
    if (section.fields.empty()) return walk.error("empty field list");
    std::string_view options = parameters.substr(right + 1);
    while (!options.empty()) {
      const std::size_t comma = options.find(',');
      const std::string_view piece = trim_white_space(options.substr(0, comma));
      options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
      // The comma between `]` and the first option yields an empty piece, so empty pieces have to
      // be passed over.
      if (piece.empty()) continue;
      if (ascii_case_equal(piece, "AUXCSV") || ascii_case_equal(piece, "CSVAUX") ||
          ascii_case_equal(piece, "CSV")) {
        shape.csv = true;
      } else if (ascii_case_equal(piece, "AUXDEF") || ascii_case_equal(piece, "DEF")) {
        // accepted without effect
      } else if (ascii_case_equal(piece, "YES") || ascii_case_equal(piece, "NO") ||
                 ascii_case_equal(piece, "PROMPT")) {
        // Stored in the file's own spelling although matched without regard to case; if several
        // are given, the last one stands.
        section.create_option = std::string{piece};
      } else {
        return walk.error(core::str_cat("unknown DATA header argument ", piece));
      }
    }
    return shape;
  }

  // Words are split with `white_space_length_at` because white space may take more than one byte;
  // `at` advances by the length it returns.
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < lead.size();) {
    const std::size_t space = white_space_length_at(lead, at);
    if (space > 0) {
      at += space;
      continue;
    }
    const std::size_t start = at;
    while (at < lead.size() && white_space_length_at(lead, at) == 0) ++at;
    words.push_back(lead.substr(start, at - start));
  }
  if (words.empty()) return walk.error("concise header has no object type");
  if (words.size() > 2) return walk.error("concise header has more than two words before `(`");
  section.object_type = std::string{words[0]};
  if (words.size() == 2) section.name = std::string{words[1]};
  section.fields = split_aux_field_list(parameters);
  if (section.fields.empty()) return walk.error("empty field list");
  // `csv` is still false here: rows under a concise header are split at white space.
  return shape;
}

// The values of a comma-separated line.
void split_csv_values(std::string_view clean, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  bool quoted = false;
  // The loop runs one step past the end so that the last value is flushed without a comma behind
  // it. Empty values count: `1,,3` gives three values and `1,2,` also gives three, the last one
  // empty.
  for (std::size_t i = 0; i <= clean.size(); ++i) {
    if (i < clean.size()) {
      if (clean[i] == '"') quoted = !quoted;
      if (quoted || clean[i] != ',') continue;
    }
    std::string_view piece = trim_white_space(clean.substr(start, i - start));
    // Removes one outer pair of quotes after trimming, so `"a,b", 3` gives `a,b` and `3`. Quotes
    // further inside the value stay in it.
    if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') piece = piece.substr(1, piece.size() - 2);
    out.push_back(piece);
    start = i + 1;
  }
}

// How the token splitter sees a byte: part of a token, ASCII white space, a double quote, or a
// byte beyond ASCII (white space or not by the character it starts).
enum class ByteKind : std::uint8_t { token, space, quote, beyond_ascii };

constexpr auto k_byte_kinds = [] {
  // Value-initialised entries are `ByteKind::token`, since that enumerator is zero; the loop sets
  // just the exceptions. Reordering the enumerators would change the default.
  std::array<ByteKind, 256> kinds{};
  for (std::size_t byte = 0; byte < kinds.size(); ++byte) {
    if ((byte >= 0x09 && byte <= 0x0D) || byte == 0x20) {
      kinds[byte] = ByteKind::space;
    } else if (byte == '"') {
      kinds[byte] = ByteKind::quote;
    } else if (byte >= 0x80) {
      kinds[byte] = ByteKind::beyond_ascii;
    }
  }
  return kinds;
}();

// The cast matters where `char` is signed: a byte from 0x80 up would otherwise become a negative
// number and index outside the table.
inline ByteKind byte_kind(char c) noexcept { return k_byte_kinds[static_cast<unsigned char>(c)]; }

// The tokens of a white-space separated line; returns whether a quote was left open. A token runs
// to the first white space outside double quotes; a quote left open runs to the end of the line.
bool split_token_values(std::string_view clean, std::vector<std::string_view>& out, std::deque<std::string>& owned) {
  // Two short routes handle plain and wholly quoted tokens as views; anything else goes through
  // the general scan below. For `12 "Bus A" X"1 2"Y` the values are `12`, `Bus A` and `X1 2Y`, and
  // just the last one needs text of its own in `owned`.
  const char* const begin = clean.data();
  const char* const end = begin + clean.size();
  const char* at = begin;
  bool open_quote = false;
  while (at < end) {
    const ByteKind lead = byte_kind(*at);
    if (lead == ByteKind::space) {
      ++at;
      continue;
    }
    if (lead == ByteKind::beyond_ascii) {
      // A byte beyond ASCII that does not start white space begins a token, which the general scan
      // then reads.
      if (const std::size_t space = white_space_length_at(clean, static_cast<std::size_t>(at - begin)); space > 0) {
        at += space;
        continue;
      }
    }
    const char* const start = at;
    // The usual tokens first: plain bytes, or one quoted text, ended by white space or the line end.
    if (lead == ByteKind::token) {
      while (at < end && byte_kind(*at) == ByteKind::token) ++at;
      if (at == end || byte_kind(*at) == ByteKind::space) {
        out.emplace_back(start, static_cast<std::size_t>(at - start));
        continue;
      }
      // The plain run met a quote or a byte beyond ASCII, so the token is read again from its
      // start; the general scan must see every quote in it.
      at = start;
    } else if (lead == ByteKind::quote) {
      const char* close = start + 1;
      while (close < end && *close != '"') ++close;
      if (close < end && (close + 1 == end || byte_kind(close[1]) == ByteKind::space)) {
        // `""` becomes an empty value here and still fills a field of the row.
        out.emplace_back(start + 1, static_cast<std::size_t>(close - start - 1));
        at = close + 1;
        continue;
      }
    }
    // `quotes` and `last_quote` record enough to decide afterwards whether the token can stay a
    // view or has to be joined.
    std::size_t quotes = 0;
    const char* last_quote = nullptr;
    bool quoted = false;
    while (at < end) {
      if (quoted) {
        while (at < end && *at != '"') ++at;
        // Leaves with `quoted` still true, which is how an unclosed quote is reported once the
        // scan ends.
        if (at == end) break;
        quoted = false;
        ++quotes;
        last_quote = at++;
        continue;
      }
      while (at < end && byte_kind(*at) == ByteKind::token) ++at;
      if (at == end) break;
      const ByteKind kind = byte_kind(*at);
      if (kind == ByteKind::space) break;
      if (kind == ByteKind::quote) {
        quoted = true;
        ++quotes;
        last_quote = at++;
        continue;
      }
      // White space beyond ASCII ends a token just as a blank does; any other such byte is stepped
      // over as token text.
      if (white_space_length_at(clean, static_cast<std::size_t>(at - begin)) > 0) break;
      ++at;
    }
    open_quote = open_quote || quoted;
    const std::string_view token(start, static_cast<std::size_t>(at - start));
    if (quotes == 0) {
      out.push_back(token);
      continue;
    }
    // A token quoted as a whole refers into the line; pieces are joined into an owned text.
    if (quotes == 2 && *start == '"' && last_quote == at - 1) {
      // Reached by a quoted token that is followed by white space beyond ASCII, which the short
      // route does not accept as an end.
      out.emplace_back(start + 1, token.size() - 2);
      continue;
    }
    std::string joined;
    joined.reserve(token.size());
    for (char c : token) {
      if (c != '"') joined += c;
    }
    // The view refers to the string inside the deque. Adding at the end of a deque leaves its
    // elements in place; a vector could move them when it grows and leave earlier views dangling.
    out.push_back(owned.emplace_back(std::move(joined)));
  }
  return open_quote;
}

// The name of a SUBDATA opening tag, or nothing when the trimmed line is none.
std::optional<std::string_view> subdata_open_name(std::string_view trimmed) noexcept {
  if (trimmed.size() <= 8 || trimmed.front() != '<' || trimmed.substr(0, 8) != "<SUBDATA" || trimmed.back() != '>') {
    return std::nullopt;
  }
  // The 9 is the 8 characters of `<SUBDATA` plus the final `>`. For `<SUBDATA Curve>`, 15
  // characters long, the 6 from position 8 are ` Curve`, trimmed to `Curve`.
  const std::string_view name = trim_white_space(trimmed.substr(8, trimmed.size() - 9));
  if (name.empty()) return std::nullopt;
  return name;
}

// Hands the flat rows of a section out one `AuxRow` each, SUBDATA blocks after their rows.
void unflatten_rows(AuxDataSection& section) {
  // Relies on `flat_values` holding exactly `flat_rows * width` values, which `read_data` ensures
  // by refusing an incomplete row at the closing brace. With width 3, row 2 gets the values 6 to
  // 8.
  const std::size_t width = section.fields.size();
  section.rows.reserve(section.flat_rows);
  auto block = section.flat_subdata.begin();
  for (std::size_t row = 0; row < section.flat_rows; ++row) {
    const auto first = section.flat_values.begin() + static_cast<std::ptrdiff_t>(row * width);
    AuxRow& out = section.rows.emplace_back(AuxRow{{first, first + static_cast<std::ptrdiff_t>(width)}, {}});
    // One forward pass is enough because blocks were appended while rows were read, so their row
    // indices never decrease. A row may own several blocks or none.
    for (; block != section.flat_subdata.end() && block->first == row; ++block) out.subdata.push_back(std::move(block->second));
  }
  section.flat_values = {};
  section.flat_rows = 0;
  section.flat_subdata = {};
}

// Reads one DATA section from its header to the closing brace. Values go straight into the flat
// list, and a row is complete when as many values as fields have arrived, whatever the number of
// lines they took.
CaseResult<AuxDataSection> read_data(LineWalk& walk, std::deque<std::string>& owned, AuxRowLayout layout) {
  auto header = collect_header(walk);
  if (!header.ok()) return std::move(header).error();
  auto analysed = analyse_header(walk, header.value());
  if (!analysed.ok()) return std::move(analysed).error();
  HeaderShape shape = std::move(analysed).value();
  if (!shape.brace_on_header) {
    if (auto brace = expect_open_brace(walk, "DATA section with no `{`", true, "expected `{` after DATA header, found ");
        !brace.ok()) {
      return std::move(brace).error();
    }
  }
  AuxDataSection section = std::move(shape.section);
  const std::size_t width = section.fields.size();
  std::vector<std::string_view>& values = section.flat_values;
  // The values of the row being read: those after the complete rows.
  const auto pending = [&] { return values.size() - section.flat_rows * width; };
  while (true) {
    if (walk.done()) return walk.error("unterminated DATA section (no closing `}`)");
    const std::string_view raw = walk.take();
    const std::string_view trimmed = trim_white_space(raw);
    if (trimmed.size() == 1 && trimmed.front() == '}') {
      // A brace in the middle of a row is an error, not a short row, so complete rows always have
      // the full width.
      if (pending() != 0) {
        return walk.error(core::str_cat("row ended with ", pending(), " of ", width, " values at the closing brace"));
      }
      if (layout == AuxRowLayout::rows) unflatten_rows(section);
      return section;
    }
    if (const auto name = subdata_open_name(trimmed)) {
      // A block belongs to the last complete row, so it may not interrupt one that is still being
      // filled.
      if (pending() != 0) {
        return walk.error(core::str_cat("SUBDATA after an incomplete row (", pending(), " of ", width, " values)"));
      }
      AuxSubdata block{*name, {}};
      bool closed = false;
      while (!walk.done()) {
        const std::string_view line = walk.take();
        if (ascii_case_equal(trim_white_space(line), "</SUBDATA>")) {
          closed = true;
          break;
        }
        // Block lines are kept raw, with their comments and blank lines.
        block.lines.push_back(line);
      }
      if (!closed) return walk.error(core::str_cat("unterminated SUBDATA ", *name));
      // Also keeps the row index below from wrapping: `flat_rows - 1` needs at least one row.
      if (section.flat_rows == 0) return walk.error("SUBDATA before any value row");
      section.flat_subdata.emplace_back(section.flat_rows - 1, std::move(block));
      continue;
    }
    // A comment starts with a slash: a line without one is its trimmed text.
    const std::string_view clean =
        trimmed.find('/') == std::string_view::npos ? trimmed : clean_aux_line(raw);
    if (clean.empty()) continue;
    if (shape.csv) {
      split_csv_values(clean, values);
    } else if (split_token_values(clean, values, owned) && !section.open_quote_line) {
      // The split stands first in the condition because it must run for every line; the second
      // test keeps the number of the first line with an open quote.
      section.open_quote_line = walk.last_line();
    }
    // A row may span lines, but a line may not run into the next row. With 4 fields, `1 2` then `3
    // 4` make one row, while `1 2 3 4 5` is refused.
    if (pending() > width) {
      return walk.error(core::str_cat("row has ", pending(), " values for ", width, " declared fields"));
    }
    // Raising the count also brings `pending()` back to 0, which starts the next row.
    if (pending() == width) ++section.flat_rows;
  }
}

}  // namespace

// Returns views into `text`, without line ends. A final line break adds no empty line: `a\r\nb\n`
// gives `a` and `b`, and empty text gives no lines.
std::vector<std::string_view> split_aux_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A `\r` is dropped just before a `\n`; at the very end of the text, with no `\n` behind it,
    // it stays in the line.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Compares without regard to case and asks that the word end there: `data(` and `DATA Name` match
// DATA, while `DATABASE` and `DATA_1` do not, so object types that merely begin with a keyword are
// not mistaken for it.
bool starts_with_aux_keyword(std::string_view text, std::string_view keyword) noexcept {
  if (text.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (core::ascii_upper(text[i]) != core::ascii_upper(keyword[i])) return false;
  }
  if (text.size() == keyword.size()) return true;
  const unsigned char next = static_cast<unsigned char>(text[keyword.size()]);
  if (next < 0x80) return !is_ascii_alnum_or_underscore(next);
  // A character beyond ASCII ends the keyword only when it is white space or punctuation; letters
  // and digits of other scripts continue the word.
  if (white_space_length_at(text, keyword.size()) > 0) return true;
  // In UTF-8, 0xC2 leads the characters U+0080 to U+00BF, and 0xE2 0x80 leads U+2000 to U+203F,
  // where general punctuation lies. The size test guards the read of the second byte.
  return next == 0xC2 || (next == 0xE2 && text.size() > keyword.size() + 1 &&
                          static_cast<unsigned char>(text[keyword.size() + 1]) == 0x80);
}

// Drops empty pieces, so `A,,B,` gives two fields, unlike a comma-separated value line, where
// blanks count. The names are copied because the text may be the short-lived joined header.
std::vector<std::string> split_aux_field_list(std::string_view text) {
  std::vector<std::string> fields;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_white_space(text.substr(0, comma));
    if (!piece.empty()) fields.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return fields;
}

// Cuts a `//` comment and trims what is left. Inside double quotes `//` is ordinary text: `"A//B"
// 5 // note` becomes `"A//B" 5`. A single slash never starts a comment.
std::string_view clean_aux_line(std::string_view line) noexcept {
  // Most lines hold no slash at all, and so no comment.
  if (line.find('/') == std::string_view::npos) return trim_white_space(line);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      return trim_white_space(line.substr(0, i));
    }
  }
  return trim_white_space(line);
}

// Whatever does not open with SCRIPT is read as a DATA section, so stray text between sections
// surfaces as a header error. On an error the sections parsed before it are not returned.
CaseResult<AuxSections> parse_aux_sections(const std::vector<std::string_view>& lines, AuxRowLayout layout) {
  AuxSections result;
  LineWalk walk(lines);
  while (true) {
    while (!walk.done() && clean_aux_line(walk.peek()).empty()) walk.take();
    if (walk.done()) return result;
    // Peeked, not taken, because `collect_header` takes the first header line itself. `first`
    // stays valid after the `take` in the SCRIPT case, since that moves the index and leaves the
    // line's text alone.
    const std::string_view first = clean_aux_line(walk.peek());
    if (starts_with_aux_keyword(first, "SCRIPT")) {
      walk.take();
      auto script = read_script(walk, first);
      if (!script.ok()) return std::move(script).error();
      result.sections.emplace_back(std::move(script).value());
      continue;
    }
    // All sections share `result.owned`, so joined values last as long as the sections that refer
    // to them.
    auto data = read_data(walk, result.owned, layout);
    if (!data.ok()) return std::move(data).error();
    result.sections.emplace_back(std::move(data).value());
  }
}

}  // namespace kelvane::tx
