// The RAWX table catalogue, table opening, cell readers and the .raw field conversions.
#include "tx/format/rawx/tables.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/text.h"

namespace kelvane::tx::rawx {
namespace {

using core::json::NumberKind;
using core::json::ValueKind;

// Names here are lower case because rawx_table_fields lower-cases a document's field names, and
// the later comparisons are exact. A name added in upper case would never match.
constexpr std::string_view k_bus[] = {"ibus", "name", "baskv", "ide",  "area", "zone", "owner",
                                      "vm",   "va",   "nvhi",  "nvlo", "evhi", "evlo"};
// Columns listed as quoted go through append_rawx_cell_token with apostrophes around them and
// accept a JSON string or number. Columns left out must be numeric or null.
constexpr std::string_view k_bus_quoted[] = {"name"};
constexpr std::string_view k_load[] = {"ibus",  "loadid", "stat",   "area",  "zone",  "pl",
                                       "ql",    "ip",     "iq",     "yp",    "yq",    "owner",
                                       "scale", "intrpt", "dgenp",  "dgenq", "dgenm", "loadtype"};
constexpr std::string_view k_load_quoted[] = {"loadid", "loadtype"};
constexpr std::string_view k_fixshunt[] = {"ibus", "shntid", "stat", "gl", "bl"};
constexpr std::string_view k_fixshunt_quoted[] = {"shntid"};
// Four o/f pairs follow `baslod`, with `wmod` and `wpf` after them. The layout is positional for
// write_rawx_cells, so a column inserted in the middle shifts every column behind it.
constexpr std::string_view k_generator[] = {"ibus", "machid", "pg",   "qg",  "qt",     "qb", "vs", "ireg",
                                            "nreg", "mbase",  "zr",   "zx",  "rt",     "xt", "gtap", "stat",
                                            "rmpct", "pt",    "pb",   "baslod", "o1",  "f1", "o2", "f2",
                                            "o3",   "f3",     "o4",   "f4",  "wmod",   "wpf"};
constexpr std::string_view k_generator_quoted[] = {"machid"};
constexpr std::string_view k_acline[] = {"ibus",  "jbus",   "ckt",    "rpu",    "xpu",   "bpu",   "name",
                                         "rate1", "rate2",  "rate3",  "rate4",  "rate5", "rate6", "rate7",
                                         "rate8", "rate9",  "rate10", "rate11", "rate12", "gi",   "bi",
                                         "gj",    "bj",     "stat",   "met",    "len",   "o1",    "f1",
                                         "o2",    "f2",     "o3",     "f3",     "o4",    "f4"};
constexpr std::string_view k_acline_quoted[] = {"ckt", "name"};
constexpr std::string_view k_area[] = {"iarea", "isw", "pdes", "ptol", "arname"};
constexpr std::string_view k_area_quoted[] = {"arname"};
// After twelve leading columns come eight groups of three, s1, n1, b1 up to s8, n8, b8, which
// makes 36 columns.
constexpr std::string_view k_swshunt[] = {"ibus", "shntid", "modsw", "adjm",   "stat", "vswhi", "vswlo", "swreg", "nreg",
                                          "rmpct", "rmidnt", "binit", "s1",    "n1",   "b1",    "s2",    "n2",    "b2",
                                          "s3",   "n3",     "b3",    "s4",     "n4",   "b4",    "s5",    "n5",    "b5",
                                          "s6",   "n6",     "b6",    "s7",     "n7",   "b7",    "s8",    "n8",    "b8"};
constexpr std::string_view k_swshunt_quoted[] = {"shntid", "rmidnt"};

// Builds the 27 column names of one winding. `#w` turns the argument into a literal and adjacent
// literals join, so KELVANE_RAWX_WINDING(2) yields "windv2", then "wdg2rate1" to "wdg2rate12", and
// ends with "cnxa2".
#define KELVANE_RAWX_WINDING(w)                                                                                    \
  "windv" #w, "nomv" #w, "ang" #w, "wdg" #w "rate1", "wdg" #w "rate2", "wdg" #w "rate3", "wdg" #w "rate4",        \
      "wdg" #w "rate5", "wdg" #w "rate6", "wdg" #w "rate7", "wdg" #w "rate8", "wdg" #w "rate9", "wdg" #w "rate10", \
      "wdg" #w "rate11", "wdg" #w "rate12", "cod" #w, "cont" #w, "node" #w, "rma" #w, "rmi" #w, "vma" #w, "vmi" #w, \
      "ntp" #w, "tab" #w, "cr" #w, "cx" #w, "cnxa" #w
constexpr std::string_view k_transformer[] = {
    "ibus", "jbus", "kbus", "ckt", "cw", "cz", "cm", "mag1", "mag2", "nmet", "name", "stat", "o1", "f1", "o2", "f2",
    "o3", "f3", "o4", "f4", "vecgrp", "zcod", "r1_2", "x1_2", "sbase1_2", "r2_3", "x2_3", "sbase2_3", "r3_1", "x3_1",
    "sbase3_1", "vmstar", "anstar", KELVANE_RAWX_WINDING(1), KELVANE_RAWX_WINDING(2), KELVANE_RAWX_WINDING(3)};
#undef KELVANE_RAWX_WINDING
// 33 leading columns plus three windings of 27 give 33 + 81 = 114. The check catches a column lost
// or doubled in the macro, which would otherwise shift everything behind it without a compile
// error.
static_assert(std::size(k_transformer) == 114);
constexpr std::string_view k_transformer_quoted[] = {"ckt", "name", "vecgrp"};
// Twelve columns for the line itself are followed by two groups of 18 in the same order, the first
// with names ending in r (`ipr` to `xcapr`) and the second in i (`ipi` to `xcapi`).
constexpr std::string_view k_twotermdc[] = {
    "name", "mdc",  "rdc",   "setvl", "vschd", "vcmod", "rcomp", "delti", "met",   "dcvmin", "cccitmx", "cccacc",
    "ipr",  "nbr",  "anmxr", "anmnr", "rcr",   "xcr",   "ebasr", "trr",   "tapr",  "tmxr",   "tmnr",    "stpr",
    "icr",  "ndr",  "ifr",   "itr",   "idr",   "xcapr", "ipi",   "nbi",   "anmxi", "anmni",  "rci",     "xci",
    "ebasi", "tri", "tapi",  "tmxi",  "tmni",  "stpi",  "ici",   "ndi",   "ifi",   "iti",    "idi",     "xcapi"};
// 12 + 18 + 18 = 48.
static_assert(std::size(k_twotermdc) == 48);
// `met` is text in this table but a plain number in `acline`, so the quoted lists have to be kept
// per table. `idr` and `idi` are quoted as well, so a document may give them as 1 or "1".
constexpr std::string_view k_twotermdc_quoted[] = {"name", "met", "idr", "idi"};

// This table and the four node-breaker tables below have no quoted list or .raw section name,
// because they are applied to the network directly instead of being rewritten as .raw records.
constexpr std::string_view k_sysswd[] = {"ibus",  "jbus",  "ckt",   "xpu",    "rsetnam", "rate1", "rate2", "rate3",
                                         "rate4", "rate5", "rate6", "rate7",  "rate8",   "rate9", "rate10", "rate11",
                                         "rate12", "stat", "nstat", "met",    "stype",   "name"};
constexpr std::string_view k_sub[] = {"isub", "name", "lati", "long", "srg"};
constexpr std::string_view k_subnode[] = {"isub", "inode", "name", "ibus", "stat", "vm", "va"};
// The last three names matter to rawx_table_fields, which rewrites the ten-name legacy header into
// exactly this list.
constexpr std::string_view k_subswd[] = {"isub", "inode", "jnode", "swdid", "name",  "type",
                                         "stat", "nstat", "xpu",   "rate1", "rate2", "rate3"};
constexpr std::string_view k_subterm[] = {"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"};

// Pairs a table's JSON name with a readable description. Each name here also appears in
// k_rawx_member_names, so the table is still recognised as a RAWX member although the model does
// not hold it.
constexpr UnmodelledTable k_unmodelled[] = {
    {"vscdc", "voltage source converter DC lines"},
    {"impcor", "transformer impedance correction tables"},
    {"ntermdc", "multi-terminal DC lines"},
    {"ntermdcconv", "multi-terminal DC converters"},
    {"ntermdcbus", "multi-terminal DC buses"},
    {"ntermdclink", "multi-terminal DC links"},
    {"msline", "multi-section line groups"},
    {"zone", "zones"},
    {"iatransfer", "interarea transfers"},
    {"owner", "owners"},
    {"facts", "FACTS devices"},
    {"gne", "GNE devices"},
    {"indmach", "induction machines"},
};

// The names is_rawx_member_name accepts: `caseid`, the fourteen tables with a layout or field list
// above, and the thirteen unmodelled ones. A table added to either group must be added here too,
// and the count below raised.
constexpr std::string_view k_rawx_member_names[] = {
    "caseid", "bus",    "load",   "fixshunt", "generator",   "acline",     "transformer", "area",   "twotermdc", "swshunt",
    "sysswd", "sub",    "subnode", "subswd",  "subterm",     "vscdc",      "impcor",      "ntermdc", "ntermdcconv",
    "ntermdcbus", "ntermdclink", "msline", "zone", "iatransfer", "owner", "facts",      "gne",     "indmach"};
static_assert(std::size(k_rawx_member_names) == 28);

// A header of ten names whose rows carry twelve values. The last name, `rsetnam`, stands where
// three rating values are stored; rawx_table_fields resolves the mismatch.
constexpr std::string_view k_legacy_subswd[] = {"isub", "inode", "jnode", "swdid", "name",
                                                "type", "stat",  "nstat", "xpu",   "rsetnam"};

CaseError table_error(std::string message) { return rawx_format_error(std::move(message)); }

}  // namespace

// Each layout ties a JSON table name to its .raw section name, its column order and its quoted
// columns. Section names are upper case, the form psse_section_name returns, and can differ from
// the table name, as with `acline` and BRANCH.
const TableLayout k_bus_layout{"bus", "BUS", k_bus, k_bus_quoted};
const TableLayout k_load_layout{"load", "LOAD", k_load, k_load_quoted};
const TableLayout k_fixshunt_layout{"fixshunt", "FIXED SHUNT", k_fixshunt, k_fixshunt_quoted};
const TableLayout k_generator_layout{"generator", "GENERATOR", k_generator, k_generator_quoted};
const TableLayout k_acline_layout{"acline", "BRANCH", k_acline, k_acline_quoted};
const TableLayout k_area_layout{"area", "AREA", k_area, k_area_quoted};
const TableLayout k_swshunt_layout{"swshunt", "SWITCHED SHUNT", k_swshunt, k_swshunt_quoted};
const TableLayout k_transformer_layout{"transformer", "TRANSFORMER", k_transformer, k_transformer_quoted};
const TableLayout k_twotermdc_layout{"twotermdc", "TWO-TERMINAL DC", k_twotermdc, k_twotermdc_quoted};
const std::span<const std::string_view> k_sysswd_fields{k_sysswd};
const std::span<const std::string_view> k_sub_fields{k_sub};
const std::span<const std::string_view> k_subnode_fields{k_subnode};
const std::span<const std::string_view> k_subswd_fields{k_subswd};
const std::span<const std::string_view> k_subterm_fields{k_subterm};
const std::span<const UnmodelledTable> k_unmodelled_tables{k_unmodelled};

// The match is case-sensitive, unlike field names inside a table, which are lower-cased first.
bool is_rawx_member_name(std::string_view name) noexcept {
  return std::find(std::begin(k_rawx_member_names), std::end(k_rawx_member_names), name) != std::end(k_rawx_member_names);
}

// ---- Objects ----

std::optional<Value> last_member(Value object, std::string_view name) noexcept {
  // Scans to the end instead of stopping at the first hit, so the last duplicate wins: with `bus`
  // given twice, the second value is returned. A value that is not an object gives an empty
  // result, not an error, so callers check the type where it matters.
  std::optional<Value> found;
  if (!object.is_object()) return found;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) == name) found = object.member_value(i);
  }
  return found;
}

// Reports what last_member silently passes over, in one finding per repeated name however often it
// occurs.
void note_repeated_members(Value object, std::string_view container, FindingCollector& context) {
  if (!object.is_object() || object.size() < 2) return;
  std::map<std::string_view, std::size_t> counts;
  std::vector<std::string_view> order;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const auto [at, fresh] = counts.try_emplace(object.member_name(i), 0);
    // A name is queued only when its count reaches exactly 2, which keeps it from being queued
    // again on a third occurrence. Members a, b, b, a are reported as b, then a. The message reads
    // the final count afterwards, so it includes later repeats.
    if (++at->second == 2) order.push_back(at->first);
  }
  for (std::string_view name : order) {
    record_finding(context, k_read_psse_field_dropped,
                   core::str_cat("PSS/E RAWX ", container, " member `", name, "` is given ", counts[name],
                                 " times; the earlier value(s) were dropped"));
  }
}

// ---- Opened tables ----

Cell JsonTable::cell(Value row, std::string_view field) const {
  // An unknown column, a row too short to reach it and a JSON null all give the same empty cell.
  // Callers therefore treat "not given" and "null" alike and apply one default.
  const auto found = index.find(field);
  if (found == index.end() || found->second >= row.size()) return std::nullopt;
  const Value value = row.element(found->second);
  if (value.is_null()) return std::nullopt;
  return value;
}

// Opens and checks a table in a fixed order: object, fields, data, legacy header, index, row
// widths. An absent table is a success holding an empty optional, while a table that is present
// but malformed is an error.
CaseResult<std::optional<JsonTable>> rawx_table_fields(Value network, std::string_view name,
                                                       FindingCollector& context) {
  const std::optional<Value> member = last_member(network, name);
  if (!member) return std::optional<JsonTable>{};
  if (!member->is_object()) return table_error(core::str_cat("RAWX table `", name, "` must be an object"));
  note_repeated_members(*member, core::str_cat("`", name, "`"), context);
  const std::optional<Value> fields = last_member(*member, "fields");
  if (!fields || !fields->is_array()) return table_error(core::str_cat("RAWX table `", name, "` has no fields array"));
  JsonTable table;
  table.name = std::string{name};
  table.fields.reserve(fields->size());
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const Value field = fields->element(i);
    if (!field.is_string()) {
      return table_error(core::str_cat("RAWX table `", name, "` field name ", i, " is not a string"));
    }
    // Lower-casing comes before the index is built, so `IBUS` and `ibus` in one header count as
    // the same field and are refused as a repeat.
    table.fields.push_back(core::ascii_lower(field.as_string()));
  }
  const std::optional<Value> data = last_member(*member, "data");
  if (!data || !data->is_array()) return table_error(core::str_cat("RAWX table `", name, "` has no data array"));
  table.data = *data;
  // Comparing both ranges to their ends requires exactly these ten names in this order. A header
  // with one more, one fewer or a reordered name is treated as an ordinary one.
  if (name == "subswd" && std::equal(table.fields.begin(), table.fields.end(), std::begin(k_legacy_subswd),
                                     std::end(k_legacy_subswd))) {
    // The header alone does not decide: every row must also have twelve values. One row of another
    // width leaves the header unchanged, and the ordinary width check below then applies. A table
    // without rows counts as legacy.
    bool legacy = true;
    for (std::size_t r = 0; r < data->size() && legacy; ++r) {
      legacy = data->element(r).is_array() && data->element(r).size() == 12;
    }
    if (legacy) {
      // Ten names minus `rsetnam` plus three ratings give twelve, matching the rows. This has to
      // happen before the index and the width check, which would otherwise refuse twelve values
      // for ten fields.
      table.fields.pop_back();
      for (std::string_view rate : {"rate1", "rate2", "rate3"}) table.fields.emplace_back(rate);
      table.legacy = true;
    }
  }
  // Built from the final field list, so positions in the index agree with positions in the rows.
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    if (table.fields[i].empty()) {
      return table_error(core::str_cat("RAWX table `", name, "` contains an empty field name"));
    }
    if (!table.index.emplace(table.fields[i], i).second) {
      return table_error(core::str_cat("RAWX table `", name, "` repeats field `", table.fields[i], "`"));
    }
  }
  // Every row must be exactly as wide as the header, so a short row is refused here instead of
  // being read as trailing nulls. Row numbers in the messages start at 0.
  for (std::size_t r = 0; r < data->size(); ++r) {
    const Value row = data->element(r);
    if (!row.is_array()) return table_error(core::str_cat("RAWX table `", name, "` row ", r, " is not an array"));
    if (row.size() != table.fields.size()) {
      return table_error(core::str_cat("RAWX table `", name, "` row ", r, " has ", row.size(), " values for ",
                                       table.fields.size(), " fields"));
    }
  }
  return std::optional<JsonTable>{std::move(table)};
}

// Collects all fields outside the layout into one finding per table, in header order, and records
// nothing when every field is known. The comparison relies on both sides being lower case.
void note_unmodeled_rawx_fields(const JsonTable& table, std::span<const std::string_view> layout,
                                FindingCollector& context) {
  std::string names;
  for (const std::string& field : table.fields) {
    if (std::find(layout.begin(), layout.end(), field) != layout.end()) continue;
    if (!names.empty()) names += ", ";
    names += field;
  }
  if (names.empty()) return;
  record_finding(context, k_read_psse_field_dropped,
                 core::str_cat("PSS/E RAWX table `", table.name, "` fields ", names,
                               " are not modeled; retained only in the same format source"));
}

// ---- Cells ----

std::string sanitize_psse_text(std::string_view text, std::uint64_t& counter) {
  // An apostrophe would close the quoted .raw field early and a line break would end the record,
  // so each becomes a space and the length stays the same. The counter rises once per changed
  // text, not per character: "A'B'C" becomes "A B C" and adds 1.
  std::string out{text};
  bool changed = false;
  for (char& c : out) {
    if (c == '\'' || c == '\n' || c == '\r') {
      c = ' ';
      changed = true;
    }
  }
  if (changed) ++counter;
  return out;
}

// Integers are written from their own 64-bit kind and never pass through a double, so a value
// above 2^53 keeps all its digits.
void append_rawx_number(std::string& out, core::json::Number number) {
  switch (number.kind) {
    case NumberKind::u64: out += std::to_string(number.u64); return;
    case NumberKind::i64: out += std::to_string(number.i64); return;
    case NumberKind::f64: core::json::append_float(out, number.f64, core::json::FloatStyle::stored); return;
  }
}

std::string rawx_number_text(core::json::Number number) {
  std::string out;
  append_rawx_number(out, number);
  return out;
}

// Writes one .raw field without its separator. An empty cell appends nothing, which leaves the
// field blank for the .raw reader. On an error nothing has been appended to `out`.
CaseResult<void> append_rawx_cell_token(std::string& out, const Cell& cell, bool quoted, std::string_view table,
                                        std::string_view field, std::uint64_t& counter) {
  if (!cell) return {};
  const Value value = *cell;
  if (quoted) {
    // Identifiers are often given as JSON numbers, so 1 becomes '1' and reads the same as the
    // string "1".
    if (value.is_number()) {
      out += '\'';
      append_rawx_number(out, value.as_number());
      out += '\'';
      return {};
    }
    if (value.is_string()) {
      out += '\'';
      out += sanitize_psse_text(value.as_string(), counter);
      out += '\'';
      return {};
    }
    return table_error(core::str_cat("RAWX `", table, ".", field, "` must be a string or number"));
  }
  if (value.is_number()) {
    append_rawx_number(out, value.as_number());
    return {};
  }
  if (value.is_string()) {
    const std::string_view trimmed = trim_white_space(value.as_string());
    double parsed = 0;
    // The parse serves only as a check. The trimmed source text is what gets written, so "1.10"
    // stays "1.10" and is not reformatted.
    if (!parse_psse_finite(trimmed, parsed)) {
      return table_error(core::str_cat("RAWX `", table, ".", field, "` is not a finite number"));
    }
    out += trimmed;
    return {};
  }
  return table_error(core::str_cat("RAWX `", table, ".", field, "` must be numeric or null"));
}

// An empty cell is a success without a value. A number is refused here, although
// append_rawx_cell_token accepts one for a quoted column.
CaseResult<std::optional<std::string>> rawx_string_cell(const Cell& cell, std::string_view label) {
  if (!cell) return std::optional<std::string>{};
  if (cell->is_string()) return std::optional<std::string>{std::string{cell->as_string()}};
  return table_error(core::str_cat("`", label, "` is not a string"));
}

// The fallback covers only an absent or null cell. A cell that is present but unreadable is an
// error even when a fallback is given.
CaseResult<double> rawx_number(const Cell& cell, std::string_view label, std::optional<double> fallback) {
  if (!cell) {
    if (fallback) return *fallback;
    return table_error(core::str_cat("missing `", label, "`"));
  }
  if (cell->is_number()) return cell->as_number().as_double();
  if (cell->is_string()) {
    double value = 0;
    if (!parse_psse_finite(cell->as_string(), value)) {
      return table_error(core::str_cat("`", label, "` is not a finite number"));
    }
    return value;
  }
  return table_error(core::str_cat("`", label, "` is not numeric"));
}

// The value and the fallback both pass through a double, so integers are exact only up to 2^53.
CaseResult<std::int64_t> rawx_integer_cell(const Cell& cell, std::string_view label,
                                           std::optional<std::int64_t> fallback) {
  std::optional<double> fallback_real;
  if (fallback) fallback_real = static_cast<double>(*fallback);
  auto value = rawx_number(cell, label, fallback_real);
  if (!value.ok()) return std::move(value).error();
  const double number = value.value();
  // 3.0 is accepted and 3.5 refused. NaN fails the first test because it is unequal to itself, and
  // infinity fails the second. Exactly 2^63 in magnitude passes, since the comparison is strict,
  // and is left to psse_saturating_int.
  if (std::trunc(number) != number || std::fabs(number) > 9223372036854775808.0) {
    return table_error(core::str_cat("`", label, "` is not an integer"));
  }
  return psse_saturating_int(number);
}

// A missing or null bus number reads as 0 and is not an error, so callers must handle 0 where a
// bus is required.
CaseResult<std::uint64_t> rawx_bus_number(const JsonTable& table, Value row, std::string_view field) {
  const std::string label = core::str_cat(table.name, ".", field);
  auto value = rawx_number(table.cell(row, field), label, 0.0);
  if (!value.ok()) return std::move(value).error();
  const double number = value.value();
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The upper bound excludes 2^63 itself, and the range keeps the cast below well defined.
  if (!(number >= 0.0 && number < 9223372036854775808.0)) {
    return table_error(core::str_cat("`", label, "` value ", psse_debug_float(number),
                                     " is outside the id range 0..2^63"));
  }
  return static_cast<std::uint64_t>(number);
}

// ---- .raw fields into RAWX rows ----

std::optional<std::string> psse_section_name(std::string_view line) {
  // A section marker has "0" as its first field and names the section that follows. "0 / END OF
  // BUS DATA, BEGIN LOAD DATA" gives "LOAD".
  const PsseRecord record = split_psse_record(line);
  if (record.size() == 0 || record.field(0) != "0") return std::nullopt;
  const std::string upper = core::ascii_upper(line);
  const std::size_t begin = upper.find("BEGIN ");
  if (begin == std::string::npos) return std::nullopt;
  // The search starts after the six characters of "BEGIN ", so the " DATA" of the section that is
  // ending is not matched. A marker that ends a section without beginning another gives no name.
  const std::size_t data = upper.find(" DATA", begin + 6);
  if (data == std::string::npos) return std::nullopt;
  return std::string{trim_white_space(std::string_view{upper}.substr(begin + 6, data - begin - 6))};
}

// Splits .raw text into header fields, a title and records grouped by section. The records are
// views, not copies, so `text` must outlive the result.
CaseResult<RawRecords> rawx_records_from_raw(std::string_view text) {
  RawRecords records;
  std::size_t cursor = 0;
  bool header = false;
  std::vector<std::string_view>* section = nullptr;
  while (auto line = next_line_with_offset(text, cursor)) {
    const std::string_view trimmed = trim_white_space(line->text);
    if (!header) {
      // Blank lines before the header are skipped, but the line right after it is taken as the
      // title even when blank.
      if (trimmed.empty()) continue;
      const PsseRecord fields = split_psse_record(trimmed);
      for (std::size_t i = 0; i < fields.size(); ++i) records.header.emplace_back(fields.field(i));
      if (auto title = next_line_with_offset(text, cursor)) records.title = std::string{trim_white_space(title->text)};
      header = true;
      continue;
    }
    if (trimmed == "Q" || trimmed == "q") break;
    // Comment lines and column-heading lines carry no data and must not be counted as records.
    if (!trimmed.empty() && (trimmed.front() == '/' || trimmed.front() == '@')) continue;
    // A leading zero alone proves nothing, as a record may start with "0.5". Only a line that
    // psse_section_name can name switches sections; others fall through and are kept as records.
    if (trimmed.starts_with("0")) {
      if (auto name = psse_section_name(trimmed)) {
        // The lookup creates the entry, so a section that is announced but has no rows still
        // appears, with an empty list.
        section = &records.sections[*name];
        continue;
      }
    }
    // Lines between the title and the first marker, such as a second title line, belong to no
    // section and are dropped.
    if (section != nullptr) section->push_back(trimmed);
  }
  if (!header) return table_error("internal PSS/E writer returned no header");
  return records;
}

void write_rawx_cell(core::json::Writer& out, const RawxCell& cell) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.null_value();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.i64_value(value);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no notation for NaN or infinity, so such a value is written as null.
          if (std::isfinite(value)) {
            out.float_value(value);
          } else {
            out.null_value();
          }
        } else {
          out.string_value(value);
        }
      },
      cell);
}

// Writes the cells of one row, pairing the k-th .raw field with the k-th column. It does not open
// or close the row's array, which is left to the caller. If a cell fails, the cells before it are
// already in the writer.
CaseResult<void> write_rawx_cells(core::json::Writer& out, std::span<const std::string_view> fields,
                                  std::span<const std::string_view> columns, std::span<const std::string_view> strings) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::string_view column = columns[k];
    // A .raw record may stop early. With 3 fields for 5 columns, the last two are converted from
    // empty text, so the row still has the full width that rawx_table_fields demands. Fields
    // beyond the last column are ignored.
    const std::string_view text = k < fields.size() ? fields[k] : std::string_view{};
    const bool string_column = std::find(strings.begin(), strings.end(), column) != strings.end();
    auto cell = rawx_cell_from_field(column, text, string_column);
    if (!cell.ok()) return std::move(cell).error();
    write_rawx_cell(out, cell.value());
  }
  return {};
}

}  // namespace kelvane::tx::rawx
