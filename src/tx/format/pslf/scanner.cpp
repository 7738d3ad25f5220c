// The layout scanner of PSLF .epc texts.
#include "tx/format/pslf/scanner.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/contingency/lexer.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pslf/findings.h"

namespace kelvane::tx {
namespace {

// Walks the text once, line by line, and sorts what it meets into free blocks, counted sections
// and stray lines. One cursor is shared by the main loop and its handlers: a handler starts on its
// opening line and leaves the cursor on the first line it did not consume, so the loop can go on
// from there. Records stay views into the scanned text, which must therefore outlive the scan
// result. Tokens are made later, on request, from a record's joined pieces, and are split at the
// first colon. Findings that sum up several lines or sections are recorded after the walk, when
// their counts are known.
constexpr std::array<std::string_view, 9> k_mapped_sections = {
    "branch data", "bus data",        "dc converter data", "dc line data", "generator data",
    "load data",   "shunt data",      "svd data",          "transformer data",
};

// Shrinks only the view, so the cursor's byte offsets still count the carriage returns. A line
// "end\r" reads as "end".
std::string_view without_trailing_returns(std::string_view line) noexcept {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The physical lines of a text, split at line feeds; a text ending in a line feed has a last empty
// line, and an empty text one empty line.
class PslfLineCursor {
 public:
  // Locating here makes the first line readable before any call of next(). An empty text is thus
  // not done at once: it offers one empty line first.
  explicit PslfLineCursor(std::string_view text) noexcept : text_(text) { locate(); }

  bool done() const noexcept { return done_; }
  std::uint64_t number() const noexcept { return number_; }
  std::uint64_t start() const noexcept { return start_; }
  std::uint64_t end() const noexcept { return end_; }
  // The line without its line feed and trailing carriage returns.
  std::string_view line() const noexcept { return without_trailing_returns(text_.substr(start_, end_ - start_)); }
  // A line whose end is the text size has no line feed after it and is the last. For "a\n" (size
  // 2) the first line ends at 1, so the start moves to 2 and an empty second line follows; the
  // next call finds the end at 2 and sets done. Position and number then stay on that last line.
  void next() noexcept {
    if (end_ >= text_.size()) {
      done_ = true;
      return;
    }
    start_ = end_ + 1;
    ++number_;
    locate();
  }

 private:
  // The start is at most the text size, where find gives npos, so an empty last line gets equal
  // start and end.
  void locate() noexcept {
    const std::size_t feed = text_.find('\n', start_);
    end_ = feed == std::string_view::npos ? text_.size() : feed;
  }

  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::uint64_t number_ = 1;
  bool done_ = false;
};

// Records a finding against a given byte range by lending that range to the collector's source
// cursor for one call. The earlier span is copied first and put back, so later findings keep their
// own place. Without a source cursor the finding is still recorded, but the range is not used.
void record_at(FindingCollector& findings, const core::DiagnosticInfo& entry, std::string message,
               std::uint64_t start, std::uint64_t end) {
  if (!findings.source_cursor) {
    record_finding(findings, entry, std::move(message));
    return;
  }
  auto& span = findings.source_cursor->current_span;
  const auto saved = span;
  span = std::pair<std::uint64_t, std::uint64_t>{start, end};
  record_finding(findings, entry, std::move(message));
  span = saved;
}

// Where a line's record text stops and whether the record goes on: a last non-blank "/" outside
// quotes continues it.
struct Piece {
  std::string_view text;
  bool continues = false;
};

// For `1 "A" : 2 /` the two quotes before the slash are even, so the text is `1 "A" : 2` and the
// record goes on. For `1 "A /` the single quote is odd: the slash belongs to the open field and
// the line comes back whole. A doubled quote adds two and does not disturb the parity.
Piece line_piece(std::string_view line) noexcept {
  const std::string_view kept = core::trim_white_space_end(line);
  if (kept.empty() || kept.back() != '/') return {line, false};
  std::size_t quotes = 0;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) quotes += kept[i] == '"' ? 1 : 0;
  if (quotes % 2 != 0) return {line, false};
  return {core::trim_white_space_end(kept.substr(0, kept.size() - 1)), true};
}

bool blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

// The byte length of the white space character at `at`, or 0.
std::size_t pslf_white_space_length(std::string_view text, std::size_t at) noexcept {
  // The cast is needed because char may be signed, and a byte above 0x7F would then compare as
  // negative. The index must lie inside the text; callers test it first.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  return leading_white_space_length(text.substr(at));
}

// The first " data" in the text, in any ASCII case.
std::size_t find_data_word(std::string_view text) noexcept {
  // The bound on `at + 5` guarantees four bytes after the blank before they are compared. In "Bus
  // Data [3]" the result is 3, the place of the blank, so the caller adds 5 to get past the word.
  for (std::size_t at = text.find(' '); at != std::string_view::npos && at + 5 <= text.size();
       at = text.find(' ', at + 1)) {
    if (ascii_case_equal(text.substr(at + 1, 4), "data")) return at;
  }
  return std::string_view::npos;
}

// The blank between pieces keeps the last token of one line apart from the first of the next: "12"
// and "34" become "12 34", not "1234". The result is a new string, so tokens made from it cannot
// view the source text.
std::string join_pieces(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text.append(pieces[i]);
  }
  return text;
}

// Holds the state of one scan. It is meant for a single run(), which moves the result out at the
// end.
class Scanner {
 public:
  Scanner(std::string_view text, FindingCollector& findings) : text_(text), cursor_(text), findings_(findings) {}

  // Each pass of the loop either consumes at least one line or leaves the loop, which is what
  // makes it finish. The order of the tests matters: the end marker and the free block keywords
  // are matched against the whole line, then a section header is tried, and what remains is stray.
  EpcScan run() {
    while (true) {
      if (cursor_.done()) {
        // Running out of lines is reported but not fatal: the sections read so far are still
        // returned. A free block without its closing "!" also leads here, since it consumes
        // everything up to the end of the text.
        record_finding(findings_, k_read_pslf_source_truncated, "PSLF file has no end marker");
        break;
      }
      const std::string_view trimmed = trim_white_space(cursor_.line());
      if (trimmed.empty() || trimmed.front() == '#') {
        cursor_.next();
        continue;
      }
      // The whole trimmed line must match, so a line with more words than the marker does not end
      // the file.
      if (ascii_case_equal(trimmed, "end")) {
        note_after_end();
        break;
      }
      const std::string keyword = core::ascii_lower(trimmed);
      if (keyword == "solution parameters" || keyword == "title" || keyword == "comments") {
        free_block(keyword);
        continue;
      }
      if (auto header = parse_epc_section_header(trimmed)) {
        section(std::move(*header));
        continue;
      }
      // The span is set while the list is still empty, so it must come before add(); later stray
      // lines add their number only.
      if (stray_.empty()) stray_span_ = {cursor_.start(), cursor_.end()};
      stray_.add(std::to_string(cursor_.number()));
      cursor_.next();
    }
    note_stray_lines();
    note_section_counts();
    return std::move(scan_);
  }

 private:
  // Collects lines up to a lone "!", which is consumed but not stored. Nothing else ends the
  // block, so an "end" line or a section header inside it is plain content. A second title or
  // solution parameters block replaces the lines of the first.
  void free_block(std::string_view keyword) {
    cursor_.next();
    std::vector<std::string> lines;
    std::size_t written = 0;
    while (!cursor_.done()) {
      const std::string_view line = cursor_.line();
      if (trim_white_space(line) == "!") {
        cursor_.next();
        break;
      }
      // Counts only lines with text, so a comments block of blank lines produces no finding.
      if (!blank(line)) ++written;
      lines.emplace_back(line);
      cursor_.next();
    }
    if (keyword == "title") {
      scan_.title_lines = std::move(lines);
    } else if (keyword == "solution parameters") {
      // The text of a comments block is not kept in the scan result. The first one with text is
      // reported with its own line count, and the flag silences later ones.
      scan_.solution_parameter_lines = std::move(lines);
    } else if (written > 0 && !comments_noted_) {
      comments_noted_ = true;
      record_finding(findings_, k_read_pslf_retained_source_only,
                     core::str_cat("comments: ", written, " line(s) retained in source text only"));
    }
  }

  // Reads up to the declared number of records and stores the section under its name. With a count
  // of 2 and three record lines, the third goes back to run(), which treats it as any other line
  // outside a section. A count of 0 reads nothing.
  void section(EpcSectionHeader header) {
    EpcSection section{std::move(header.name), std::move(header.columns), header.declared_count, {}};
    // Taken before the cursor moves, because the folded findings name the line of the header and
    // not the line where reading stopped.
    const std::uint64_t header_line = cursor_.number();
    cursor_.next();
    while (section.records.size() < section.declared_count && !cursor_.done()) {
      const std::string_view trimmed = trim_white_space(cursor_.line());
      if (trimmed.empty()) {
        cursor_.next();
        continue;
      }
      // The line is left unconsumed so that run() sees the end marker or the next header itself.
      // The test applies to the first line of a record only; continuation lines are taken by
      // record() without it.
      if (ascii_case_equal(trimmed, "end") || parse_epc_section_header(trimmed)) break;
      section.records.push_back(record());
    }
    if (section.records.size() != section.declared_count) {
      std::string message = core::str_cat(section.name, ": declared ", section.declared_count, ", parsed ",
                                          section.records.size());
      // The increment happens after the comparison, so the first short section is reported here
      // and later ones are folded with their header line.
      if (miscounted_sections_++ == 0) {
        record_finding(findings_, k_read_pslf_source_truncated, message);
      } else {
        further_miscounted_sections_.add(core::str_cat(message, " at line ", header_line));
      }
    }
    // The lookup must come first, since emplace would leave an existing entry as it is. A repeated
    // section replaces the earlier one entirely; the records of the two are not merged.
    auto found = scan_.sections.find(section.name);
    if (found != scan_.sections.end()) {
      if (repeated_sections_++ == 0) {
        record_finding(findings_, k_read_pslf_source_malformed,
                       core::str_cat(section.name, ": duplicate section replaced earlier records"));
      } else {
        further_repeated_sections_.add(core::str_cat(section.name, " at line ", header_line));
      }
      found->second = std::move(section);
    } else {
      // The key gets a copy of its own because the section, with the name inside it, is moved into
      // the same entry.
      std::string name = section.name;
      scan_.sections.emplace(std::move(name), std::move(section));
    }
  }

  // Consumes one line and every line it continues onto. The last line of the text ends the record
  // even if it closes with a slash, and a blank line after a slash ends it too, as it has no slash
  // of its own.
  EpcRecord record() {
    EpcRecord record;
    record.line = cursor_.number();
    record.start = cursor_.start();
    std::uint64_t end = cursor_.end();
    while (true) {
      const Piece piece = line_piece(cursor_.line());
      // Read before next() moves the cursor, so that the record's source stops at its own last
      // line.
      end = cursor_.end();
      cursor_.next();
      if (!piece.continues || cursor_.done()) break;
    }
    record.source = text_.substr(record.start, end - record.start);
    bool open = false;
    if (record.source.find('\n') == std::string_view::npos) {
      open = epc_quote_left_open(line_piece(without_trailing_returns(record.source)).text);
    } else {
      const std::vector<std::string_view> pieces = record.pieces();
      // A record made of bare slashes has no pieces; it joins to an empty text, in which no quote
      // is open.
      open = pieces.size() == 1 ? epc_quote_left_open(pieces.front()) : epc_quote_left_open(join_pieces(pieces));
    }
    if (open) {
      // The record is kept despite the open quote. The finding is tied to the record's bytes
      // because the cursor has already moved on.
      record_at(findings_, k_read_pslf_source_malformed,
                core::str_cat("line ", record.line,
                              ": a quoted field is never closed; it runs to the end of the record"),
                record.start, end);
    }
    return record;
  }

  // Starts on the end marker and consumes the rest of the text. Blank lines and lines starting
  // with "#" are not counted, and `first` is the number of the first line that is.
  void note_after_end() {
    cursor_.next();
    std::size_t lines = 0;
    std::uint64_t first = 0;
    for (; !cursor_.done(); cursor_.next()) {
      const std::string_view trimmed = trim_white_space(cursor_.line());
      if (trimmed.empty() || trimmed.front() == '#') continue;
      if (lines == 0) first = cursor_.number();
      ++lines;
    }
    if (lines > 0) {
      record_finding(findings_, k_read_pslf_retained_source_only,
                     core::str_cat("end: ", lines, " line(s) from line ", first,
                                   " after the end marker retained in source text only"));
    }
  }

  // Lines outside any section make one finding, spanning the first of them.
  void note_stray_lines() {
    if (stray_.empty()) return;
    // With one stray line the sample text is that line's number, so it can stand directly after
    // the word "line".
    const std::string message =
        stray_.count() == 1
            ? core::str_cat("line ", stray_.samples(), " ignored outside a PSLF data section")
            : core::str_cat(stray_.count(), " lines ignored outside a PSLF data section (lines ", stray_.samples(), ")");
    record_at(findings_, k_read_pslf_record_dropped, message, stray_span_.first, stray_span_.second);
  }

  // The sections after the first that hold another number of records than they declare, and
  // the repeated sections after the first, each in one finding: a file of many stays readable.
  void note_section_counts() {
    if (!further_miscounted_sections_.empty()) {
      record_finding(findings_, k_read_pslf_source_truncated,
                     core::str_cat(further_miscounted_sections_.count(),
                                   " more sections hold another number of records than they declare (",
                                   further_miscounted_sections_.samples(), ")"));
    }
    if (!further_repeated_sections_.empty()) {
      record_finding(findings_, k_read_pslf_source_malformed,
                     core::str_cat(further_repeated_sections_.count(),
                                   " more duplicate sections replaced earlier records (",
                                   further_repeated_sections_.samples(), ")"));
    }
  }

  // Record sources are cut from this view, not from a copy.
  std::string_view text_;
  PslfLineCursor cursor_;
  FindingCollector& findings_;
  EpcScan scan_;
  bool comments_noted_ = false;
  core::FoldedItems stray_;
  // These two counters include the first section of their kind, while the folded lists below hold
  // only those after it.
  std::uint64_t miscounted_sections_ = 0;
  std::uint64_t repeated_sections_ = 0;
  core::FoldedItems further_miscounted_sections_;
  core::FoldedItems further_repeated_sections_;
  // Has a meaning only once a stray line has been added.
  std::pair<std::uint64_t, std::uint64_t> stray_span_;
};

// How the tokeniser sees a byte: ASCII white space, a quote, a colon, the lead or continuation byte
// of a character beyond ASCII (which may be white space), or any other byte.
enum class PslfByteClass : std::uint8_t { other, space, quote, colon, beyond_ascii };

// Value initialisation gives each byte the enumerator with value 0, so `other` has to stay first
// in the enum; only the exceptions are filled in here.
constexpr std::array<PslfByteClass, 256> k_pslf_byte_classes = [] {
  std::array<PslfByteClass, 256> classes{};
  for (int c = '\t'; c <= '\r'; ++c) classes[static_cast<std::size_t>(c)] = PslfByteClass::space;
  classes[' '] = PslfByteClass::space;
  classes['"'] = PslfByteClass::quote;
  classes[':'] = PslfByteClass::colon;
  for (std::size_t c = 0x80; c < 256; ++c) classes[c] = PslfByteClass::beyond_ascii;
  return classes;
}();

// Without the cast a byte above 0x7F could become a negative index.
PslfByteClass pslf_byte_class(char c) noexcept { return k_pslf_byte_classes[static_cast<unsigned char>(c)]; }

// Tokenises into views of the text; a token that does not stand whole in the text (an escaped
// quote, letters joined to a quoted text) is built in `owned`.
class Tokenizer {
 public:
  // Does not clear `out`. A joined record text already lies in `out.owned` when its tokeniser is
  // built, and clearing would destroy the text about to be read.
  Tokenizer(std::string_view text, EpcTokens& out) : text_(text), out_(out) { out_.tokens.reserve(32); }

  // Tries the short path for whole tokens first and otherwise builds the token step by step. `1 "A
  // B":2` gives the tokens 1, A B, the colon and 2. A closing quote ends its token, so `ab"c"d`
  // gives abc and d, the first of them copied because its letters are not adjacent.
  void run() {
    const std::size_t size = text_.size();
    std::size_t i = 0;
    bool quoted = false;
    while (i < size) {
      // The short path is allowed only between tokens; in the middle of one it would cut that
      // token in two.
      if (!quoted && !started_ && take_whole_token(i)) continue;
      if (quoted) {
        const std::size_t quote = text_.find('"', i);
        // The field runs to the end of the text, and the push after the loop emits it.
        if (quote == std::string_view::npos) {
          append(i, size);
          break;
        }
        append(i, quote);
        // Of a doubled quote one is kept. In `"a""b"` the letter a and the first quote are
        // adjacent and extend the view; b then starts one byte too far on, which makes append()
        // copy, and the token is a"b.
        if (quote + 1 < size && text_[quote + 1] == '"') {
          append(quote, quote + 1);
          i = quote + 2;
          continue;
        }
        quoted = false;
        push(true);  // an empty quoted text is a token too
        i = quote + 1;
        continue;
      }
      switch (pslf_byte_class(text_[i])) {
        case PslfByteClass::quote:
          quoted = true;
          ++i;
          continue;
        case PslfByteClass::colon:
          // The token before the colon must be closed first, or it would land behind the colon in
          // the list.
          push(false);
          out_.tokens.emplace_back(text_.substr(i, 1));
          ++i;
          continue;
        case PslfByteClass::space:
        case PslfByteClass::beyond_ascii:
          // A byte beyond ASCII that begins no white space gives 0 here and falls through to the
          // plain run below, like a letter.
          if (const std::size_t space = space_length(i)) {
            push(false);
            i += space;
            // Columns are padded with runs of blanks: pass the whole run at once.
            while (i < size) {
              const std::size_t more = space_length(i);
              if (more == 0) break;
              i += more;
            }
            continue;
          }
          break;
        case PslfByteClass::other: break;
      }
      // The byte at `i` is already known to belong to the token, so the search begins after it,
      // and the loop moves on by at least one byte.
      std::size_t end = i + 1;
      while (end < size) {
        const PslfByteClass next = pslf_byte_class(text_[end]);
        if (next == PslfByteClass::other || (next == PslfByteClass::beyond_ascii && pslf_white_space_length(text_, end) == 0)) {
          ++end;
        } else {
          break;
        }
      }
      append(i, end);
      i = end;
    }
    push(false);
  }

 private:
  // Whether the next token viewed the text whole at `at` (an ASCII blank, a plain run or a quoted
  // text, each followed by an ASCII blank, a colon or the end) and was taken, `at` moved past it.
  // Anything else is left to the general steps.
  bool take_whole_token(std::size_t& at) {
    // Leaves `at` untouched whenever it returns false, so the general steps start from the same
    // byte.
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const auto ends_token = [&](std::size_t end) {
      if (end == size) return true;
      const PslfByteClass next = pslf_byte_class(data[end]);
      return next == PslfByteClass::space || next == PslfByteClass::colon;
    };
    switch (pslf_byte_class(data[at])) {
      // Passing one blank counts as success without adding a token.
      case PslfByteClass::space: ++at; return true;
      case PslfByteClass::other: {
        std::size_t end = at + 1;
        while (end < size && pslf_byte_class(data[end]) == PslfByteClass::other) ++end;
        // A run that touches a quote or a byte beyond ASCII may not be finished here, as in
        // `ab"c"`, so it is not taken.
        if (!ends_token(end)) return false;
        out_.tokens.emplace_back(data + at, end - at);
        at = end;
        return true;
      }
      case PslfByteClass::quote: {
        // Finds the next quote; a quote that is the last byte searches zero bytes and finds none.
        // If another quote follows the one found, the test below fails, since it may be a doubled
        // quote that needs a copy. An empty `""` before a blank passes and adds an empty token.
        const void* close = std::memchr(data + at + 1, '"', size - at - 1);
        if (close == nullptr) return false;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(close) - data);
        if (!ends_token(end + 1)) return false;
        out_.tokens.emplace_back(data + at + 1, end - at - 1);
        at = end + 1;
        return true;
      }
      default: return false;
    }
  }

  std::size_t space_length(std::size_t at) const noexcept {
    const PslfByteClass c = pslf_byte_class(text_[at]);
    if (c == PslfByteClass::space) return 1;
    return c == PslfByteClass::beyond_ascii ? pslf_white_space_length(text_, at) : 0;
  }

  // Adds a range of the text to the current token. As long as ranges touch, only the end of the
  // view moves; the first gap copies what was gathered into the buffer, and later ranges are
  // appended there. An empty range does not start a token, which is why push() needs to be told
  // about empty quoted ones.
  void append(std::size_t from, std::size_t to) {
    if (from == to) return;
    if (!started_) {
      started_ = true;
      start_ = from;
      end_ = to;
    } else if (!owned_ && from == end_) {
      end_ = to;
    } else {
      if (!owned_) {
        buffer_.assign(text_.substr(start_, end_ - start_));
        owned_ = true;
      }
      buffer_.append(text_.substr(from, to - from));
    }
  }

  // Ends the current token; an empty one is kept only when it was quoted.
  void push(bool even_empty) {
    if (owned_) {
      // The text moves into the list before the view is taken. List nodes stay where they are, so
      // views of earlier texts survive later additions.
      out_.owned.push_front(std::move(buffer_));
      out_.tokens.emplace_back(out_.owned.front());
      buffer_.clear();
      owned_ = false;
    } else if (started_) {
      out_.tokens.emplace_back(text_.data() + start_, end_ - start_);
    } else if (even_empty) {
      out_.tokens.emplace_back();
    }
    // The start and end offsets may keep old values, as append() sets both when it starts the next
    // token.
    started_ = false;
  }

  std::string_view text_;
  EpcTokens& out_;
  bool started_ = false;
  // While set, the token is the buffer's content and the offsets below no longer describe it.
  bool owned_ = false;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string buffer_;
};

// Only the first colon splits; later ones remain as tokens on the right side. For 1, A, colon, 2
// the split is 2, and for three tokens without a colon it is 3.
void split_at_colon(EpcTokens& tokens) {
  tokens.split = tokens.tokens.size();
  for (std::size_t i = 0; i < tokens.tokens.size(); ++i) {
    if (tokens.tokens[i] == ":") {
      tokens.split = i;
      break;
    }
  }
}

// Repeats the cut that record() made line by line, but ignores whether a piece continues, since
// the record's extent is already fixed. A middle line holding only a slash leaves a blank piece
// and is dropped.
std::vector<std::string_view> pieces_of(std::string_view source) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = source.find('\n', start);
    const std::string_view line =
        without_trailing_returns(source.substr(start, feed == std::string_view::npos ? std::string_view::npos
                                                                                    : feed - start));
    const Piece piece = line_piece(line);
    if (!blank(piece.text)) pieces.push_back(piece.text);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return pieces;
}

}  // namespace

std::vector<std::string_view> EpcRecord::pieces() const { return pieces_of(source); }

EpcScan scan_epc_sections(std::string_view text, FindingCollector& findings) {
  return Scanner(text, findings).run();
}

// "Bus Data [ +3 ] ty vsched" gives the name "bus data", the count 3 and the columns " ty vsched",
// with the leading blank kept. Text between the word data and the bracket is passed over. The
// function is also the test for whether a section was cut short, so loosening it would end
// sections at ordinary records.
std::optional<EpcSectionHeader> parse_epc_section_header(std::string_view trimmed_line) {
  // A cheap way out for record lines, since section() asks this at the start of each record.
  if (trimmed_line.find('[') == std::string_view::npos) return std::nullopt;
  const std::size_t data = find_data_word(trimmed_line);
  if (data == std::string_view::npos) return std::nullopt;
  const std::size_t data_end = data + 5;
  const std::size_t open = trimmed_line.find('[', data_end);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = trimmed_line.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view count = trim_white_space(trimmed_line.substr(open + 1, close - open - 1));
  // from_chars does not accept a plus sign, so one is removed first; a second one fails the digit
  // test.
  if (!count.empty() && count.front() == '+') count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(count.data(), count.data() + count.size(), value);
  // A count beyond 64 bits, such as 18446744073709551616, is reported here as out of range, and
  // the line is then no header.
  if (parsed.ec != std::errc{} || parsed.ptr != count.data() + count.size()) return std::nullopt;
  EpcSectionHeader header;
  header.name = core::ascii_lower(trim_white_space(trimmed_line.substr(0, data_end)));
  header.declared_count = value;
  header.columns = std::string(core::trim_white_space_end(trimmed_line.substr(close + 1)));
  return header;
}

// Copies the texts because the token value they view is a temporary that ends with this statement.
std::vector<std::string> tokenize_epc_text(std::string_view text) { return epc_text_tokens(text).texts(); }

// Jumps from quote to quote in step with the tokeniser. In `"a""b` the first quote opens, the
// doubled pair is skipped, and no further quote closes the field, so the answer is true.
bool epc_quote_left_open(std::string_view text) noexcept {
  bool quoted = false;
  const std::size_t size = text.size();
  for (std::size_t i = text.find('"'); i != std::string_view::npos;) {
    if (quoted && i + 1 < size && text[i + 1] == '"') {
      i = text.find('"', i + 2);
      continue;
    }
    if (!quoted && i + 1 == size) return false;  // a quote that is the very last character
    quoted = !quoted;
    i = text.find('"', i + 1);
  }
  return quoted;
}

// Each token is moved into the owned list and then viewed there, so the result depends on no
// outside text.
EpcTokens split_epc_sides(std::vector<std::string> tokens) {
  EpcTokens out;
  for (std::string& token : tokens) {
    out.owned.push_front(std::move(token));
    out.tokens.emplace_back(out.owned.front());
  }
  split_at_colon(out);
  return out;
}

void EpcTokens::clear() noexcept {
  tokens.clear();
  split = 0;
  owned.clear();
}

// Returning by value keeps the views valid: the owned nodes do not move with the list.
EpcTokens epc_text_tokens(std::string_view text) {
  EpcTokens out;
  epc_text_tokens(text, out);
  return out;
}

void epc_text_tokens(std::string_view text, EpcTokens& out) {
  out.clear();
  Tokenizer(text, out).run();
  split_at_colon(out);
}

EpcTokens epc_record_tokens(const EpcRecord& record) {
  EpcTokens out;
  epc_record_tokens(record, out);
  return out;
}

// Takes one of three ways: a single line, several lines with one piece, or several pieces joined.
// The first two view the source directly, so the tokens are then tied to the scanned text; the
// third makes them depend on `out` instead.
void epc_record_tokens(const EpcRecord& record, EpcTokens& out) {
  if (record.source.find('\n') == std::string_view::npos) {
    // One line: its piece without building the list.
    const Piece piece = line_piece(without_trailing_returns(record.source));
    // A blank line becomes an empty text, in agreement with pieces(), which drops blank pieces.
    epc_text_tokens(blank(piece.text) ? std::string_view{} : piece.text, out);
    return;
  }
  const std::vector<std::string_view> pieces = record.pieces();
  if (pieces.size() == 1) {
    epc_text_tokens(pieces.front(), out);
    return;
  }
  out.clear();
  // The joined text is put into `out` after the clearing and read from there. Calling
  // epc_text_tokens() at this point would clear the list and destroy the text under the view.
  out.owned.push_front(join_pieces(pieces));
  const std::string_view text = out.owned.front();
  Tokenizer(text, out).run();
  split_at_colon(out);
}

// One finding for the sections the reader does not map, however many there are.
void note_retained_epc_sections(const EpcScan& scan, FindingCollector& findings) {
  core::FoldedItems retained;
  std::string single;
  for (const auto& [name, section] : scan.sections) {
    if (section.declared_count == 0) continue;
    bool mapped = false;
    // An exact comparison is enough because section names were lowered when the header was read;
    // names added to the list must be lower case.
    for (std::string_view known : k_mapped_sections) mapped = mapped || known == name;
    if (mapped) continue;
    // The longer message with the columns is built for the first section only and is used if no
    // second one follows.
    if (retained.empty()) {
      single = core::str_cat(name, ": ", section.declared_count, " record(s) retained in source text only (",
                             section.columns, ")");
    }
    retained.add(core::str_cat(name, " (", section.declared_count, " record(s))"));
  }
  if (retained.empty()) return;
  record_finding(findings, k_read_pslf_retained_source_only,
                 retained.count() == 1 ? single
                                       : core::str_cat(retained.count(), " sections retained in source text only: ",
                                                       retained.samples()));
}

}  // namespace kelvane::tx
