// MATPOWER case text: the statements that assign fields of `mpc`, and their scalar, matrix and
// cell-array values, read without evaluating the MATLAB language.
//
// Lines end at a line feed (a carriage return before it is not part of the line). The code part of
// a line ends at the first `%` outside a quoted run ('...' or "...", closed on the same line, no
// escapes). A leading UTF-8 byte order mark is not part of the first line. All offsets are byte
// offsets into the whole case text, so a range sliced from the text is exactly the part at fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"

namespace kelvane::tx {

// A half-open byte range [start, end) of the case text.
struct MatpowerByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const MatpowerByteRange&, const MatpowerByteRange&) = default;
};

// Where a failing read points. A caller passes a slot to have the reader fill it with the range
// the failure concerns (and empty it again after each step that succeeded), or nullptr to switch
// span tracking off.
using MatpowerSpanSlot = std::optional<MatpowerByteRange>;

// One statement `mpc.<name> = ...`, in order of appearance. Views into the case text.
struct MatpowerAssignment {
  // The field name after `mpc.` (ASCII letters, digits and `_`).
  std::string_view name;
  // From the first byte of the statement's first line to the end of its last line's content.
  std::string_view text;
  // Byte offset of the first line in the case text.
  std::uint64_t offset = 0;
  // The number of `;` in `text`.
  std::size_t semicolons = 0;
};

// A line the statement scan passes over although it assigns to a part of a field: a member of a
// structure field (`mpc.reserves.zones = ...`) or elements of a field (`mpc.bus(2, 3) = ...`).
struct MatpowerPartAssignment {
  // The field name with the member names that follow it (`reserves.zones`), a view into the text.
  std::string_view target;
  // The target is followed by an index, `(` or `{`.
  bool indexed = false;
  // What that index holds, between its brackets (`:, [BR_R BR_X]`); empty when not indexed.
  std::string_view index;
  // The line, from its first byte to the end of its content.
  MatpowerByteRange range;
  // The line sits in a branch the case itself turns off: an `if` whose condition is a literal
  // false, or a name the text set to one before any block (`fixed = 0;` ... `if fixed`).
  bool switched_off = false;
};

// Every statement of the text, in order: a line whose code part (leading white space removed)
// starts with `mpc.`, a name and `=`. A value starting with `{` runs until its braces and brackets
// balance; one starting with `[` runs through the first line whose code part holds `]` (or to the
// end of the text); anything else is one line. Lines inside a statement are not statements, and a
// statement in a branch the text itself turns off (`if 0` ... `end`, see below) is passed over.
// With `part_assignments`, the lines that are no statement although their code part starts with
// `mpc.`, a name, then `.`, `(` or `{`, and holds a later `=`, are appended to it in order, each
// marked when a block around it never runs as the text decides.
std::vector<MatpowerAssignment> scan_matpower_statements(std::string_view case_text,
                                                         std::vector<MatpowerPartAssignment>* part_assignments = nullptr);

// The first statement with exactly this name, or nullptr.
const MatpowerAssignment* find_matpower_statement(std::span<const MatpowerAssignment> statements,
                                                  std::string_view name);

// The case name: the identifier after `=` on the first `function` line that has one, else "case".
std::string matpower_case_name(std::string_view case_text);

// The number a scalar statement assigns (`mpc.baseMVA = 100;`): the first `mpc.<name> =` whose
// value does not start with `[`, read up to its first `;` with surrounding quotes removed.
// Arithmetic on numbers (`50/3`, `100*sqrt(3)`) is evaluated as MATLAB evaluates it.
// `MissingField` when no assignment qualifies or its value has no `;`; `BadFloat` (row 0) when the
// text is neither; `ExpressionTooDeep` (row 0) when its arithmetic nests past the limit. `name`
// must have static storage (a literal): failures keep it.
CaseResult<double> parse_matpower_scalar(const MatpowerAssignment& statement, std::string_view name);

// How deep the arithmetic of a value may nest parentheses (function calls included) and signs;
// deeper is refused with `ExpressionTooDeep` rather than read.
inline constexpr std::uint32_t k_matpower_expression_levels = 256;

// Receives each completed matrix row (its values in column order and its index among the rows
// accepted so far); a returned error ends the matrix.
using MatpowerRowBuilder = std::function<CaseResult<void>(std::span<const double> values, std::uint64_t row)>;

// Feeds the rows of a matrix statement to `build`, stopping at the first failure. The elements of a
// row are separated by blanks or commas, as MATLAB separates them (`1,3,5`, `1, 3 ,5,`).
// `BadFloat` for an element that is neither a number nor arithmetic on numbers as MATLAB evaluates
// it inside brackets (`135/sqrt(3)`, `2*pi`, `1 - 2`: + - * / ^, signs, parentheses, `pi`, `sqrt`),
// `ExpressionTooDeep` for arithmetic nested past `k_matpower_expression_levels`,
// `UnbalancedBrackets` when `[` is never closed, or the builder's own refusal. Before each row is
// handed over, and before a failure is returned, `slot` (when not nullptr) holds the range
// concerned: the row from its first to its last value; a bad token from
// the row's first value (or the token) to the end of the line's code; the whole statement when
// unbalanced. A statement without `[` has no rows.
// `section` names the matrix in failures and must have static storage (a literal).
CaseResult<void> parse_matpower_matrix(const MatpowerAssignment& statement, std::string_view section,
                                       MatpowerSpanSlot* slot, const MatpowerRowBuilder& build);

// Room to reserve for a matrix's rows: the number of `;` in the statement, at most 2^20.
std::size_t matpower_row_capacity(const MatpowerAssignment& statement) noexcept;

// The strings of a cell-array statement, in order: each `'` or `"` opens a string closed by the
// next single occurrence of that character (a doubled one stands for itself); an unclosed string
// runs to the end. Comments are not skipped.
std::vector<std::string> parse_matpower_strings(const MatpowerAssignment& statement);

// A matrix value as MATPOWER writes it: optional sign, digits with an optional point (digits on at
// least one side), optional exponent; or `inf`, `infinity`, `nan` in any letter case, optionally
// signed. Nothing else.
std::optional<double> parse_matpower_number(std::string_view token) noexcept;

// The statement's range in the case text.
MatpowerByteRange matpower_statement_range(const MatpowerAssignment& statement) noexcept;

}  // namespace kelvane::tx
