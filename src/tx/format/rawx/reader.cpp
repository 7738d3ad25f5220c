// The RAWX reader: the document checked, its tables turned into .raw text for the .raw reader, and
// what that text cannot carry applied to the network afterwards.
#include "tx/format/rawx/reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/substation.h"
#include "tx/format/rawx/reader_internal.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// Reads a RAWX document by turning its tables into revision 35 .raw text and passing that to the
// shared .raw reader, so both formats build the network through the same code. While the text is
// generated, the starting offset of each table record is noted, which lets an error in the text be
// reported as a RAWX table and row. What the text cannot carry, such as system switches and
// node-breaker tables, is then added to the finished network. The steps in read_rawx depend on
// their order: later ones use rows, equipment and pending nodes from earlier ones.
constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// Where a record of the generated text came from, for naming it in errors of the .raw reader.
struct LineOrigin {
  // Byte position in Generated::text where the first line of the record starts. A transformer
  // spans several lines but has one origin.
  std::size_t offset = 0;
  std::string_view table;
  std::size_t row = 0;
};

// The text only grows, and an origin is pushed before its record is appended, so `origins` is
// sorted by offset; locate_raw_error searches it by bisection and relies on that. `substitutions`
// totals the replaced strings over all tables and the case data, for a single finding at the end.
struct Generated {
  std::string text;
  std::vector<LineOrigin> origins;
  std::uint64_t substitutions = 0;
};

bool is_quoted(const rawx::TableLayout& layout, std::string_view field) {
  return std::find(layout.quoted.begin(), layout.quoted.end(), field) != layout.quoted.end();
}

// Writes the fields `first` to `first + count - 1` of the layout as one text line, in layout order
// whatever the document's order. Fields that yield no token still get their separator, so
// positions hold. With an empty first field and 5 in the second, the line is ",, 5": the splitter
// drops the opening comma and the remaining one marks the empty field.
CaseResult<void> append_fields(Generated& out, const rawx::JsonTable& table, Value row, const rawx::TableLayout& layout,
                               std::size_t first, std::size_t count) {
  const std::size_t line_start = out.text.size();
  for (std::size_t k = first; k < first + count; ++k) {
    if (k > first) out.text += ", ";
    const std::string_view field = layout.fields[k];
    PSSE_TRY(rawx::append_rawx_cell_token(out.text, table.cell(row, field), is_quoted(layout, field), table.name, field,
                                    out.substitutions));
    // The record splitter drops a comma that opens a line, so an empty first token needs one more
    // comma to stay a field of its own; otherwise every later value would shift one field left.
    if (k == first && out.text.size() == line_start) out.text += ',';
  }
  out.text += '\n';
  return {};
}

// ---- caseid ----

struct Caseid {
  // The single `caseid` data row with its column positions, keyed by lower-case field name. A
  // field that is not listed and one that is null look the same to callers, both giving nullopt,
  // so both take the fallback.
  Value data;
  std::map<std::string, std::size_t, std::less<>> index;
  rawx::Cell cell(std::string_view field) const {
    const auto found = index.find(field);
    if (found == index.end()) return std::nullopt;
    const Value value = data.element(found->second);
    if (value.is_null()) return std::nullopt;
    return value;
  }
};

// Writes the three header lines of the .raw text: the identification record and two title lines.
// Everything in `caseid` that the balanced network has no place for is reported on the way, and
// shape errors stop the read, since no default could stand for a malformed parameter set.
CaseResult<void> read_rawx_caseid(Value network, FindingCollector& context, Generated& out) {
  const std::optional<Value> member = rawx::last_member(network, "caseid");
  if (!member) return rawx_format_error("RAWX network has no `caseid` parameter set");
  if (!member->is_object()) return rawx_format_error("RAWX `caseid` parameter set must be an object");
  rawx::note_repeated_members(*member, "`caseid`", context);
  const std::optional<Value> fields = rawx::last_member(*member, "fields");
  if (!fields) return rawx_format_error("RAWX caseid has no fields array");
  if (!fields->is_array()) return rawx_format_error("RAWX caseid fields must be an array");
  const std::optional<Value> data = rawx::last_member(*member, "data");
  if (!data || !data->is_array()) return rawx_format_error("RAWX caseid has no data array");
  // Values are matched to fields by position, so unequal lengths would leave a field without a
  // value or a value without a name.
  if (data->size() != fields->size()) {
    return rawx_format_error(
        core::str_cat("RAWX caseid has ", data->size(), " values for ", fields->size(), " fields"));
  }
  Caseid caseid;
  caseid.data = *data;
  std::set<std::string> unmodelled;
  constexpr std::string_view k_known[] = {"ic", "sbase", "rev", "xfrrat", "nxfrat", "basfrq", "title1", "title2"};
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const Value field = fields->element(i);
    if (!field.is_string()) return rawx_format_error(core::str_cat("RAWX caseid field ", i, " is not a string"));
    // Names are compared in lower case, so "SBASE" is found as `sbase`, and listing both spellings
    // is an error.
    std::string name = core::ascii_lower(field.as_string());
    if (caseid.index.contains(name)) return rawx_format_error(core::str_cat("RAWX caseid repeats field `", name, "`"));
    if (std::find(std::begin(k_known), std::end(k_known), name) == std::end(k_known)) unmodelled.insert(name);
    caseid.index.emplace(std::move(name), i);
  }
  if (!unmodelled.empty()) {
    std::string names;
    for (const std::string& name : unmodelled) names += names.empty() ? name : core::str_cat(", ", name);
    record_finding(context, k_read_psse_field_dropped,
                   core::str_cat("PSS/E RAWX `caseid` fields ", names,
                                 " are not modeled; retained only in the same format source"));
  }
  // A set gives sorted names without repeats, so a member that occurs twice is named once.
  std::set<std::string_view> members;
  for (std::size_t i = 0; i < member->size(); ++i) {
    const std::string_view name = member->member_name(i);
    if (name != "data" && name != "fields") members.insert(name);
  }
  if (!members.empty()) {
    std::string names;
    for (std::string_view name : members) names += names.empty() ? std::string{name} : core::str_cat(", ", name);
    record_finding(context, k_read_psse_field_dropped,
                   core::str_cat("PSS/E RAWX `caseid` object members ", names,
                                 " are not modeled; retained only in the same format source"));
  }
  // These settings are checked for a finding only; their values still go into the identification
  // record below. A value equal to the fallback loses nothing and stays silent, so `nxfrat` 1 is
  // not reported but `nxfrat` 0 is.
  for (const auto& [name, fallback] : {std::pair<std::string_view, double>{"ic", 0.0}, {"xfrrat", 0.0},
                                       {"nxfrat", 1.0}}) {
    PSSE_ASSIGN_OR_RETURN(const double value,
                          rawx::rawx_number(caseid.cell(name), core::str_cat("caseid.", name), fallback));
    if (value != fallback) {
      record_finding(context, k_read_psse_field_dropped,
                     core::str_cat("PSS/E RAWX `caseid.", name, "` value ",
                                   core::json::float_text(value, core::json::FloatStyle::plain),
                                   " is not retained in the balanced network; retained only in the same format "
                                   "source"));
    }
  }
  PSSE_ASSIGN_OR_RETURN(const std::optional<std::string> title2, rawx::rawx_string_cell(caseid.cell("title2"), "caseid.title2"));
  if (title2 && !title2->empty()) {
    record_finding(context, k_read_psse_field_dropped,
                   "PSS/E RAWX `caseid.title2` is not retained in the balanced network; retained only in the same "
                   "format source");
  }
  // A document without `rev` is taken as revision 35, the one revision whose section order
  // generate_raw_text writes.
  PSSE_ASSIGN_OR_RETURN(const std::int64_t revision, rawx::rawx_integer_cell(caseid.cell("rev"), "caseid.rev", 35));
  if (revision != 35) {
    return rawx_format_error(core::str_cat("RAWX revision ", revision, " is unsupported; expected revision 35"));
  }
  // The order here is the positional order of the .raw identification record and must not change.
  constexpr std::pair<std::string_view, std::string_view> k_identification[] = {
      {"ic", "0"}, {"sbase", "100"}, {"rev", "35"}, {"xfrrat", "0"}, {"nxfrat", "1"}, {"basfrq", "60"}};
  bool first = true;
  for (const auto& [name, fallback] : k_identification) {
    if (!first) out.text += ", ";
    first = false;
    const std::size_t before = out.text.size();
    PSSE_TRY(rawx::append_rawx_cell_token(out.text, caseid.cell(name), false, "caseid", name, out.substitutions));
    // An unchanged length means the cell gave no token, so the default is written. With no usable
    // cell at all the line reads "0, 100, 35, 0, 1, 60".
    if (out.text.size() == before) out.text += fallback;
  }
  out.text += '\n';
  PSSE_ASSIGN_OR_RETURN(const std::optional<std::string> title1, rawx::rawx_string_cell(caseid.cell("title1"), "caseid.title1"));
  if (title1) out.text += rawx::sanitize_psse_text(*title1, out.substitutions);
  // The first newline ends the title line and the second leaves the other title line blank. Both
  // must be there even without a title, as the header has a fixed number of lines and the next one
  // would otherwise be taken for a title.
  out.text += "\n\n";
  return {};
}

// ---- Tables ----

CaseResult<void> read_rawx_table(Value network, const rawx::TableLayout& layout, Generated& out, FindingCollector& context) {
  // Handles the tables whose records take one line each. An absent table adds nothing, and its
  // section stays valid because generate_raw_text writes the terminators itself.
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> table, rawx::rawx_table_fields(network, layout.name, context));
  if (!table) return {};
  rawx::note_unmodeled_rawx_fields(*table, layout.fields, context);
  out.origins.reserve(out.origins.size() + table->row_count());
  for (std::size_t r = 0; r < table->row_count(); ++r) {
    out.origins.push_back(LineOrigin{out.text.size(), layout.name, r});
    PSSE_TRY(append_fields(out, *table, table->row(r), layout, 0, layout.fields.size()));
  }
  return {};
}

// A transformer takes four lines, or five with a third winding. The layout lists the fields of all
// lines in sequence, so each line is a slice of it, and the block sizes must add up to the
// layout's length.
CaseResult<void> read_rawx_transformers(Value network, Generated& out, FindingCollector& context) {
  const rawx::TableLayout& layout = rawx::k_transformer_layout;
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> table, rawx::rawx_table_fields(network, layout.name, context));
  if (!table) return {};
  rawx::note_unmodeled_rawx_fields(*table, layout.fields, context);
  // Index of the first field of winding 1, after the two leading lines; the windings follow in
  // blocks of equal size.
  constexpr std::size_t winding1 = rawx::k_transformer_line1 + rawx::k_transformer_line2;
  for (std::size_t r = 0; r < table->row_count(); ++r) {
    const Value row = table->row(r);
    out.origins.push_back(LineOrigin{out.text.size(), layout.name, r});
    PSSE_TRY(append_fields(out, *table, row, layout, 0, rawx::k_transformer_line1));
    PSSE_TRY(append_fields(out, *table, row, layout, rawx::k_transformer_line1, rawx::k_transformer_line2));
    PSSE_TRY(append_fields(out, *table, row, layout, winding1, rawx::k_transformer_winding));
    PSSE_TRY(append_fields(out, *table, row, layout, winding1 + rawx::k_transformer_winding, rawx::k_transformer_winding));
    PSSE_ASSIGN_OR_RETURN(const double kbus, rawx::rawx_number(table->cell(row, "kbus"), "transformer.kbus", 0.0));
    // The line count written here has to agree with what the .raw reader expects from `kbus`. A
    // value of 0.5 would add a fifth line here but truncate to 0 there, and the extra line would
    // be read as the next transformer.
    if (std::trunc(kbus) != kbus) return rawx_format_error("`transformer.kbus` is not an integer");
    if (kbus != 0.0) {
      PSSE_TRY(append_fields(out, *table, row, layout, winding1 + 2 * rawx::k_transformer_winding, rawx::k_transformer_winding));
    }
  }
  return {};
}

// Each link takes three lines: its own data, then one line for each of the two converters, whose
// fields follow each other in the layout.
CaseResult<void> read_rawx_two_terminal_dc(Value network, Generated& out, FindingCollector& context) {
  const rawx::TableLayout& layout = rawx::k_twotermdc_layout;
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> table, rawx::rawx_table_fields(network, layout.name, context));
  if (!table) return {};
  rawx::note_unmodeled_rawx_fields(*table, layout.fields, context);
  for (std::size_t r = 0; r < table->row_count(); ++r) {
    const Value row = table->row(r);
    out.origins.push_back(LineOrigin{out.text.size(), layout.name, r});
    PSSE_TRY(append_fields(out, *table, row, layout, 0, rawx::k_twotermdc_line1));
    PSSE_TRY(append_fields(out, *table, row, layout, rawx::k_twotermdc_line1, rawx::k_twotermdc_converter));
    PSSE_TRY(append_fields(out, *table, row, layout, rawx::k_twotermdc_line1 + rawx::k_twotermdc_converter, rawx::k_twotermdc_converter));
  }
  return {};
}

// Covers the tables known by name but not modelled, with one finding for each that has rows. They
// are opened like modelled tables, so a malformed one still fails the read.
CaseResult<void> note_unsupported_rawx_tables(Value network, FindingCollector& context) {
  for (const rawx::UnmodelledTable& known : rawx::k_unmodelled_tables) {
    PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> table, rawx::rawx_table_fields(network, known.name, context));
    if (!table || table->row_count() == 0) continue;
    record_finding(context, k_read_psse_section_unsupported,
                   core::str_cat("PSS/E RAWX `", known.name, "` table contains ", table->row_count(), " ",
                                 known.description, " record(s); retained only in a same format source echo"));
  }
  return {};
}

// Tells whether dropping a member loses anything. False, null, "" and empty containers count as
// empty, but a number never does, so 0 is still reported.
bool is_empty_value(Value value) {
  switch (value.kind()) {
    case core::json::ValueKind::null: return true;
    case core::json::ValueKind::boolean: return !value.as_bool();
    case core::json::ValueKind::string: return value.as_string().empty();
    case core::json::ValueKind::array:
    case core::json::ValueKind::object: return value.size() == 0;
    case core::json::ValueKind::number: return false;
  }
  return false;
}

// One finding for the unmodeled tables with records and one for the other unmodeled members, in
// name order, whatever their number; each name is judged by its last occurrence.
void read_rawx_unmodeled_tables(Value network, FindingCollector& context) {
  // A later occurrence overwrites the index of an earlier one. The map also sorts the names, which
  // keeps the findings independent of the order in the document.
  std::map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < network.size(); ++i) {
    if (!rawx::is_rawx_member_name(network.member_name(i))) last.insert_or_assign(network.member_name(i), i);
  }
  core::FoldedItems tables;
  core::FoldedItems members;
  std::pair<std::string_view, std::size_t> first_table;
  for (const auto& [name, at] : last) {
    const Value value = network.member_value(at);
    if (is_empty_value(value)) continue;
    if (value.is_object()) {
      // An object counts as a table only if its `data` is an array; any other object with content
      // is reported as a plain member. A table without records is dropped silently.
      const std::optional<Value> data = rawx::last_member(value, "data");
      if (data && data->is_array()) {
        if (data->size() == 0) continue;
        // Kept apart from the folded list because the message for a single table words its name
        // and record count differently.
        if (tables.empty()) first_table = {name, data->size()};
        tables.add(core::str_cat("`", name, "` (", data->size(), " record(s))"));
        continue;
      }
    }
    members.add(core::str_cat("`", name, "`"));
  }
  if (tables.count() == 1) {
    record_finding(context, k_read_psse_section_unsupported,
                   core::str_cat("PSS/E RAWX `", first_table.first, "` table contains ", first_table.second,
                                 " unmodeled record(s); retained only in the same format source"));
  } else if (!tables.empty()) {
    record_finding(context, k_read_psse_section_unsupported,
                   core::str_cat("PSS/E RAWX network holds ", tables.count(), " unmodeled tables (", tables.samples(),
                                 "); retained only in the same format source"));
  }
  if (members.count() == 1) {
    record_finding(context, k_read_psse_section_unsupported,
                   core::str_cat("PSS/E RAWX network member ", members.samples(),
                                 " is not modeled; retained only in the same format source"));
  } else if (!members.empty()) {
    record_finding(context, k_read_psse_section_unsupported,
                   core::str_cat("PSS/E RAWX network members ", members.samples(), " (", members.count(),
                                 " names) are not modeled; retained only in the same format source"));
  }
}

// Sections of a .raw file are recognised by position, so the calls and terminator lines must stay
// in this order, and an empty section still needs its terminator. Leaving one out would make the
// .raw reader take the following records for another kind.
CaseResult<Generated> generate_raw_text(Value network, FindingCollector& context) {
  Generated out;
  PSSE_TRY(read_rawx_caseid(network, context, out));
  out.text += "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_bus_layout, out, context));
  out.text += "0 / END OF BUS DATA, BEGIN LOAD DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_load_layout, out, context));
  out.text += "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_fixshunt_layout, out, context));
  out.text += "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_generator_layout, out, context));
  out.text += "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_acline_layout, out, context));
  // Revision 35 holds the system switching devices between the branches and the transformers.
  out.text += "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA\n";
  // This section is left empty even when `sysswd` has rows; read_rawx_system_switches adds them
  // straight to the network, and writing them here too would create each switch twice.
  out.text += "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA\n";
  PSSE_TRY(read_rawx_transformers(network, out, context));
  out.text += "0 / END OF TRANSFORMER DATA, BEGIN AREA DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_area_layout, out, context));
  out.text += "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA\n";
  PSSE_TRY(read_rawx_two_terminal_dc(network, out, context));
  // Nothing is written for these sections, but their terminators bring the reader to the switched
  // shunts.
  out.text +=
      "0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA\n"
      "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA\n"
      "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA\n"
      "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA\n"
      "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA\n"
      "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA\n"
      "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA\n"
      "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA\n"
      "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\n";
  PSSE_TRY(read_rawx_table(network, rawx::k_swshunt_layout, out, context));
  out.text +=
      "0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA\n"
      "0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA\n"
      "0 / END OF INDUCTION MACHINE DATA\n"
      "Q\n";
  return out;
}

// ---- Regulated node numbers ----

// A node number must be integral: the .raw reader would truncate 2.5 to node 2. Rows map to the
// network's elements by position, as the .raw reader creates them in row order; only elements
// that regulate are checked.
CaseResult<void> check_node_number(const rawx::JsonTable& table, Value row, std::string_view field, std::string_view label) {
  // An absent node number reads as 0 and passes.
  PSSE_ASSIGN_OR_RETURN(const double node, rawx::rawx_number(table.cell(row, field), label, 0.0));
  if (std::trunc(node) != node) return rawx_format_error(core::str_cat("`", label, "` is not an integer"));
  return {};
}

// Number of rows in a table, 0 when it is absent. The check below uses it as the position where
// the elements of the following table begin.
CaseResult<std::size_t> row_count(Value network, std::string_view name, FindingCollector& context) {
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> table, rawx::rawx_table_fields(network, name, context));
  return table ? table->row_count() : 0;
}

// Must run before anything else adds to or reorders these element lists, since rows are matched to
// elements by index. An element that does not exist for a row is skipped, not reported.
CaseResult<void> check_rawx_node_numbers(Value network_object, const BalancedNetwork& network) {
  // Tables were opened (and their findings raised) while the text was generated.
  FindingCollector quiet;
  const BalancedNetworkTables& net = network.tables();
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> generators,
                        rawx::rawx_table_fields(network_object, "generator", quiet));
  if (generators) {
    const std::size_t count = std::min(generators->row_count(), net.generators.get().size());
    for (std::size_t r = 0; r < count; ++r) {
      PSSE_TRY(check_node_number(*generators, generators->row(r), "nreg", "generator.nreg"));
    }
  }
  PSSE_ASSIGN_OR_RETURN(const std::size_t fixed, row_count(network_object, "fixshunt", quiet));
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> switched, rawx::rawx_table_fields(network_object, "swshunt", quiet));
  if (switched) {
    const std::vector<Shunt>& shunts = net.shunts.get();
    // Fixed shunts come first in the shunt list, so switched row k is element `fixed + k`. The
    // comparison avoids unsigned wrap-around: 3 shunts against 5 fixed rows give 0, not a huge
    // count.
    const std::size_t available = shunts.size() > fixed ? shunts.size() - fixed : 0;
    for (std::size_t k = 0; k < std::min(switched->row_count(), available); ++k) {
      if (!shunts[fixed + k].control) continue;
      PSSE_TRY(check_node_number(*switched, switched->row(k), "nreg", "swshunt.nreg"));
    }
  }
  PSSE_ASSIGN_OR_RETURN(const std::size_t lines, row_count(network_object, "acline", quiet));
  PSSE_ASSIGN_OR_RETURN(const std::optional<rawx::JsonTable> transformers,
                        rawx::rawx_table_fields(network_object, "transformer", quiet));
  if (transformers) {
    const std::vector<Branch>& branches = net.branches.get();
    const std::vector<Transformer3W>& three = net.transformers_3w.get();
    // Both kinds share one RAWX table but land in different lists, so each has its own running
    // position.
    std::size_t two_winding = 0;
    std::size_t three_winding = 0;
    for (std::size_t r = 0; r < transformers->row_count(); ++r) {
      const Value row = transformers->row(r);
      PSSE_ASSIGN_OR_RETURN(const double kbus, rawx::rawx_number(transformers->cell(row, "kbus"), "transformer.kbus", 0.0));
      if (kbus == 0.0) {
        // Two-winding transformers follow the lines in the branch list. With 10 lines, the second
        // two-winding row maps to branch 11, whatever three-winding rows lie between. The counter
        // advances even when no check follows, or later rows would be matched to the wrong branch.
        const std::size_t index = lines + two_winding++;
        if (index < branches.size() && branches[index].control) {
          PSSE_TRY(check_node_number(*transformers, row, "node1", "transformer.node1"));
        }
        continue;
      }
      const std::size_t index = three_winding++;
      if (index >= three.size()) continue;
      // Winding 0 is checked against `node1`, winding 2 against `node3`, each only if that winding
      // has a control.
      for (std::size_t w = 0; w < 3; ++w) {
        if (!three[index].windings[w].control) continue;
        PSSE_TRY(check_node_number(*transformers, row, core::str_cat("node", w + 1), "transformer winding node"));
      }
    }
  }
  return {};
}

// An error of the .raw reader, naming the RAWX row of the record it stopped at.
CaseError locate_raw_error(CaseError error, const Generated& generated, const FindingCollector& inner) {
  const auto* read = error.get_if<CaseError::FormatRead>();
  if (read == nullptr || !inner.source_cursor || !inner.source_cursor->current_span) return error;
  const std::uint64_t at = inner.source_cursor->current_span->first;
  // Finds the first record that starts after the failing position; the one before it contains the
  // position. With records at 200, 260 and 320 and an error at 275, the search stops at 320 and
  // the record at 260 is named.
  const auto after = std::upper_bound(generated.origins.begin(), generated.origins.end(), at,
                                      [](std::uint64_t offset, const LineOrigin& origin) { return offset < origin.offset; });
  // The position lies before the first table record, for instance in the case header, so there is
  // no row to name.
  if (after == generated.origins.begin()) return error;
  const LineOrigin& origin = *std::prev(after);
  return CaseError::FormatRead{read->format, core::str_cat(read->message, " (RAWX table `", origin.table, "`, row ",
                                                           origin.row, ")")};
}

}  // namespace

CaseResult<BalancedNetwork> read_rawx(std::string_view text, std::optional<std::string_view> source_name,
                                      FindingCollector& context) {
  while (text.starts_with(k_bom)) text.remove_prefix(k_bom.size());
  core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text);
  if (!parsed.ok()) return rawx_format_error(core::str_cat("invalid JSON: ", parsed.error().text()));
  const Value root = parsed->root();
  const std::optional<Value> network_member = rawx::last_member(root, "network");
  if (!network_member || !network_member->is_object()) {
    return rawx_format_error("RAWX root must contain a `network` object");
  }
  const Value network_object = *network_member;
  rawx::note_repeated_members(root, "root", context);
  rawx::note_repeated_members(network_object, "`network`", context);

  // Generation also checks the shape of the tables it opens and raises their findings; the later
  // passes open some of them again.
  PSSE_ASSIGN_OR_RETURN(Generated generated, generate_raw_text(network_object, context));
  if (generated.substitutions > 0) {
    record_finding(context, k_read_psse_value_substituted,
                   core::str_cat(generated.substitutions,
                                 " RAWX string value(s) contained an apostrophe, newline, or carriage return that the "
                                 "shared PSS/E record reader cannot carry; replaced with spaces"));
  }
  PSSE_TRY(note_unsupported_rawx_tables(network_object, context));
  read_rawx_unmodeled_tables(network_object, context);

  // The generated text is read with a cursor of its own, which locates a failing record; its
  // findings are taken over without spans, since the user never saw that text.
  FindingCollector inner;
  // Without a cursor there would be no current span, and locate_raw_error could not name a row.
  inner.source_cursor = SourceCursor{};
  // Carries over what the finished network does not show: the equipment records for the
  // node-breaker reader and the nodes still pending.
  psse_detail::PsseReread reread;
  CaseResult<BalancedNetwork> read = psse_detail::reread_psse_raw(generated.text, source_name, inner, reread);
  // Findings are moved before the result is tested, so those raised ahead of a failure reach the
  // caller as well.
  for (core::Diagnostic& finding : inner.findings) {
    finding.spans.clear();
    context.findings.push_back(std::move(finding));
  }
  if (!read.ok()) return locate_raw_error(std::move(read).error(), generated, inner);
  BalancedNetwork network = std::move(read).value();
  // Text and origins have served their purpose once errors are located, and a large case need not
  // hold them through the remaining steps.
  generated = Generated{};
  // Done while the element lists are still as the .raw reader left them, so row positions match.
  PSSE_TRY(check_rawx_node_numbers(network_object, network));

  network.body_mut().source_format = SourceFormat::psse_rawx;
  PSSE_TRY(rawx::read_rawx_system_switches(network_object, network, context));
  assign_missing_uids(network);
  PSSE_TRY(rawx::read_rawx_node_breaker(network_object, network, reread.equipment, context));
  // Comes after the node-breaker tables, so that the substations read from them are in the network
  // by then.
  psse_detail::resolve_psse_pending_nodes(network, reread.pending, context);
  // Runs once the switches and node-breaker data are in, so it sees them too; the bus numbers of a
  // system switch were only checked for range when read.
  PSSE_TRY(check_network_references(network, k_rawx_label));
  // After the system switches, which join buses into islands.
  psse_detail::assign_missing_swing_buses(network, context);
  return network;
}

}  // namespace kelvane::tx
