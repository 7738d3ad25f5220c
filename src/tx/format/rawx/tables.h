// RAWX tables: the catalogue of modelled tables and their PSS/E record layouts, opening a table of
// a parsed document, the cell readers, and the tokens and rows that join RAWX cells and .raw fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/psse/substation.h"

namespace kelvane::tx::rawx {

using core::json::Value;

// A cell: absent when the field is not listed; a JSON null counts as absent.
using Cell = std::optional<Value>;

// ---- The catalogue ----

// One table that becomes .raw text: its layout (RAWX field names in record order), the fields
// written as quoted text and the .raw section it becomes.
struct TableLayout {
  std::string_view name;
  std::string_view section;
  std::span<const std::string_view> fields;
  std::span<const std::string_view> quoted;
};

extern const TableLayout k_bus_layout;
extern const TableLayout k_load_layout;
extern const TableLayout k_fixshunt_layout;
extern const TableLayout k_generator_layout;
extern const TableLayout k_acline_layout;
extern const TableLayout k_area_layout;
extern const TableLayout k_swshunt_layout;
// All 114 transformer fields: line 1 (22), line 2 (11), then three windings of 27.
extern const TableLayout k_transformer_layout;
// All 48 two-terminal DC fields: line 1 (12), rectifier (18), inverter (18).
extern const TableLayout k_twotermdc_layout;
inline constexpr std::size_t k_transformer_line1 = 22;
inline constexpr std::size_t k_transformer_line2 = 11;
inline constexpr std::size_t k_transformer_winding = 27;
inline constexpr std::size_t k_twotermdc_line1 = 12;
inline constexpr std::size_t k_twotermdc_converter = 18;

// The `sysswd` layout against which unmodelled fields are found.
extern const std::span<const std::string_view> k_sysswd_fields;
// The node-breaker table layouts.
extern const std::span<const std::string_view> k_sub_fields;
extern const std::span<const std::string_view> k_subnode_fields;
extern const std::span<const std::string_view> k_subswd_fields;
extern const std::span<const std::string_view> k_subterm_fields;

// Known tables that are not modelled, with the description their note uses.
struct UnmodelledTable {
  std::string_view name;
  std::string_view description;
};
extern const std::span<const UnmodelledTable> k_unmodelled_tables;

// Whether `name` is one of the 28 RAWX `network` member names.
bool is_rawx_member_name(std::string_view name) noexcept;

// ---- Objects ----

// The value of the last member named `name` (a repeated member replaces the earlier one), or none.
std::optional<Value> last_member(Value object, std::string_view name) noexcept;

// READ.PSSE.FIELD_DROPPED once per name that `object` repeats: "PSS/E RAWX {container} member
// `{name}` is given {n} times; the earlier value(s) were dropped".
void note_repeated_members(Value object, std::string_view container, FindingCollector& context);

// ---- Opened tables ----

struct JsonTable {
  std::string name;
  std::vector<std::string> fields;  // ASCII lower-cased, in document order
  std::map<std::string, std::size_t, std::less<>> index;
  Value data;                       // the array of rows
  bool legacy = false;              // the ten-field `subswd` layout read with three ratings

  std::size_t row_count() const noexcept { return data.size(); }
  Value row(std::size_t index) const noexcept { return data.element(index); }
  // The row's cell of `field`: none when the table has no such field or the value is null.
  Cell cell(Value row, std::string_view field) const;
};

// Opens `network`'s member `name`: none when there is no such member; otherwise the checked table
// (an object with `fields`, an array of distinct non-empty names, and `data`, an array of rows of
// one value per field), or the `FormatRead` refusal. Repeated members of the table object are noted.
CaseResult<std::optional<JsonTable>> rawx_table_fields(Value network, std::string_view name,
                                                       FindingCollector& context);

// READ.PSSE.FIELD_DROPPED naming the table's fields that `layout` has no place for (one finding).
void note_unmodeled_rawx_fields(const JsonTable& table, std::span<const std::string_view> layout,
                                FindingCollector& context);

// ---- Cells ----

// `text` with apostrophes, line feeds and carriage returns replaced by blanks; a text that needed
// it counts once into `counter`.
std::string sanitize_psse_text(std::string_view text, std::uint64_t& counter);

// A JSON number as text: integers in decimal, floats in the shortest form that reads back
// (the stored layout: 1.0, 0.0001, 1e+16, 1.5e-6).
void append_rawx_number(std::string& out, core::json::Number number);
std::string rawx_number_text(core::json::Number number);

// The text of one .raw field from a cell: empty for an absent cell; a quoted field gives the
// text (or number) between apostrophes; any other field the number, or a text that reads as a
// finite number, trimmed. Refusals name `{table}.{field}`.
CaseResult<void> append_rawx_cell_token(std::string& out, const Cell& cell, bool quoted, std::string_view table,
                                        std::string_view field, std::uint64_t& counter);

CaseResult<std::optional<std::string>> rawx_string_cell(const Cell& cell, std::string_view label);
CaseResult<double> rawx_number(const Cell& cell, std::string_view label, std::optional<double> fallback);
CaseResult<std::int64_t> rawx_integer_cell(const Cell& cell, std::string_view label,
                                           std::optional<std::int64_t> fallback);
// A bus number: absent gives 0; 0 <= value < 2^63, truncated toward zero.
CaseResult<std::uint64_t> rawx_bus_number(const JsonTable& table, Value row, std::string_view field);

// ---- .raw fields into RAWX rows ----

// A section's record lines, by upper-case section name, in file order.
using SectionRecords = std::map<std::string, std::vector<std::string_view>, std::less<>>;

// The header fields, title and section records of .raw text (lines before the first section
// marker are dropped, "/" and "@" lines skipped, "Q" ends the text).
struct RawRecords {
  std::vector<std::string> header;
  std::string title;
  SectionRecords sections;
};
CaseResult<RawRecords> rawx_records_from_raw(std::string_view text);

// The section a marker line begins ("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA" gives
// "FIXED SHUNT"), or none.
std::optional<std::string> psse_section_name(std::string_view line);

// One cell of a table built in memory (null, integer, float, text); a non-finite float is null.
void write_rawx_cell(core::json::Writer& out, const RawxCell& cell);

// Writes the cells of one row (no array around them): the k-th column takes the k-th field through the cell rule (string columns as
// text, empty as null, integer literals as integers, other numbers as floats, non-finite as null).
CaseResult<void> write_rawx_cells(core::json::Writer& out, std::span<const std::string_view> fields,
                                  std::span<const std::string_view> columns, std::span<const std::string_view> strings);

}  // namespace kelvane::tx::rawx
