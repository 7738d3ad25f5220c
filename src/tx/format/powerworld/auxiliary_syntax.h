// The text syntax of PowerWorld auxiliary files (`.aux`): lines and comments, SCRIPT and DATA
// sections with their concise or legacy headers, value rows that may span lines, and SUBDATA
// blocks. The parser keeps everything it reads and knows no object type or field meaning.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/validation/text.h"
#include "tx/collect/case_error.h"

namespace kelvane::tx {

// A SUBDATA block after a row: its trimmed name and the raw lines between its tags.
struct AuxSubdata {
  std::string_view name;
  std::vector<std::string_view> lines;
};

// One row of a DATA section: exactly one value per declared field, and the blocks that follow it.
struct AuxRow {
  std::vector<std::string_view> values;
  std::vector<AuxSubdata> subdata;
};

struct AuxScriptSection {
  std::optional<std::string> name;
  std::vector<std::string_view> lines;  // raw body lines, comments kept
};

// How the value rows of DATA sections are handed out: one `AuxRow` each, or (for a reader that
// only walks them) every value of the section in one list, which saves a list per row.
enum class AuxRowLayout : std::uint8_t { rows, flat };

struct AuxDataSection {
  std::string object_type;  // as written
  std::vector<std::string> fields;
  std::vector<AuxRow> rows;  // `AuxRowLayout::rows` only
  // `AuxRowLayout::flat` only: the values of every row one after another (`fields.size()` per row),
  // the number of rows, and each SUBDATA block with the position of the row it follows.
  std::vector<std::string_view> flat_values;
  std::size_t flat_rows = 0;
  std::vector<std::pair<std::size_t, AuxSubdata>> flat_subdata;
  std::optional<std::string> name;
  std::optional<std::string> create_option;  // the last of YES, NO, PROMPT as written
  // The first value line of the section whose double quote was left open, which then ran to the
  // end of its line (the line is still read).
  std::optional<std::uint64_t> open_quote_line;
};

using AuxSection = std::variant<AuxScriptSection, AuxDataSection>;

// The parsed sections in file order. Values and body lines refer into the parsed text or into
// `owned` (values built from quoted pieces); the text must outlive the result.
struct AuxSections {
  std::vector<AuxSection> sections;
  std::deque<std::string> owned;
};

// The lines of a text: split at every line feed, a carriage return before it removed; a final
// line feed starts no further line.
std::vector<std::string_view> split_aux_lines(std::string_view text);

// Whether the text starts with the keyword (ASCII letters, compared without case) followed by the
// end of the text or by a character that is no letter, digit or underscore.
bool starts_with_aux_keyword(std::string_view text, std::string_view keyword) noexcept;

// The pieces of a field list: split at every comma (quotes are not honoured), trimmed, empty
// pieces dropped.
std::vector<std::string> split_aux_field_list(std::string_view text);

// The line with its comment (from the first "//" outside double quotes) removed and trimmed.
std::string_view clean_aux_line(std::string_view line) noexcept;

// Parses the lines of an `.aux` text into its sections, or returns the first structural error
// (`FormatRead` "PowerWorld .aux", "line {n}: {message}").
CaseResult<AuxSections> parse_aux_sections(const std::vector<std::string_view>& lines,
                                           AuxRowLayout layout = AuxRowLayout::rows);

}  // namespace kelvane::tx
