// The RAWX writer: the .raw writer's records turned into RAWX tables, with the switches and the
// node-breaker tables taken from the network.
#include "tx/format/rawx/writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/text.h"
#include "tx/format/psse/writer_internal.h"
#include "tx/format/rawx/tables.h"

namespace kelvane::tx {
namespace {

using core::json::TextWriter;

// Numbers the connectivity nodes that state no PSS/E node number (smallest free numbers of their
// substation, in node order) on a copy of the network; the count of numbered nodes. Nodes whose
// voltage level has no substation, and the nodes of a substation that repeats a stated number,
// stay unnumbered: the substation tables then refuse the detail, which is left out with a finding
// as the .raw writer leaves it out.
std::size_t number_connectivity_nodes(BalancedNetwork& network) {
  // A network without detailed connectivity has no nodes to number, so it is returned as it came.
  if (!network->detailed_connectivity) return 0;
  const DetailedConnectivity& current = network->detailed_connectivity->get();
  // Nodes without a number are counted first, so that a network where none is missing one is left
  // untouched.
  std::size_t missing = 0;
  for (const ConnectivityNode& node : current.connectivity_nodes) missing += node.node_number ? 0 : 1;
  if (missing == 0) return 0;
  // Maps a voltage level to its substation. A level that states none gets no entry, which the
  // check below relies on.
  std::map<ComponentId, ComponentId> substation_of;
  for (const VoltageLevel& level : current.voltage_levels) {
    if (level.substation) substation_of.insert_or_assign(level.component, *level.substation);
  }
  std::map<ComponentId, std::set<std::int32_t>> used;
  // This pass checks the whole network before anything is changed. One node whose level has no
  // substation, or one number stated twice within a substation, ends the function with 0 and
  // leaves the network as it was. The same number in two different substations is no conflict,
  // since `used` is kept per substation.
  for (const ConnectivityNode& node : current.connectivity_nodes) {
    const auto substation = substation_of.find(node.voltage_level);
    if (substation == substation_of.end()) return 0;
    if (node.node_number && !used[substation->second].insert(*node.node_number).second) return 0;
  }
  DetailedConnectivity* numbered = detailed_connectivity_mut(network);
  std::map<ComponentId, std::int32_t> counters;
  constexpr std::int32_t k_max = std::numeric_limits<std::int32_t>::max();
  std::size_t count = 0;
  // Nodes take numbers in list order, so the same input gives the same numbers. With 1 and 3
  // stated in a substation, its first unnumbered node gets 2; the counter then stands at 3, skips
  // it, and the next node gets 4.
  for (ConnectivityNode& node : numbered->connectivity_nodes) {
    if (node.node_number) continue;
    // The lookup needs no test for a miss, because the pass above has already returned if some
    // node's level had no substation.
    const ComponentId& substation = substation_of.find(node.voltage_level)->second;
    std::set<std::int32_t>& taken = used[substation];
    // The counter starts at 1 and is kept per substation between nodes, so a search carries on
    // from the last number given and does not start over.
    std::int32_t& counter = counters.try_emplace(substation, 1).first->second;
    while (counter < k_max && taken.contains(counter)) ++counter;
    // The search stops at the largest 32-bit value even if that number is taken. A node that
    // reaches it then stays unnumbered and is not counted.
    if (taken.contains(counter)) continue;
    node.node_number = counter;
    taken.insert(counter);
    ++count;
    // The guard keeps the increment from overflowing a signed integer once the largest number has
    // been given out.
    if (counter < k_max) ++counter;
  }
  return count;
}

// ---- Tables ----

void write_fields(TextWriter& out, std::span<const std::string_view> columns) {
  out.key("fields");
  out.begin_array(columns.size());
  for (std::string_view column : columns) out.string_value(column);
  out.end_array();
}

// A section that is missing and one that has no records both give null. The callers then write no
// member for it, rather than a table with no rows.
const std::vector<std::string_view>* section_of(const rawx::RawRecords& records, std::string_view section) {
  const auto found = records.sections.find(section);
  if (found == records.sections.end() || found->second.empty()) return nullptr;
  return &found->second;
}

// Writes `layout`'s table of `count` rows, `fields_of(k, fields)` giving the .raw fields of row k.
template <class FieldsOf>
CaseResult<void> write_layout_table(TextWriter& out, const rawx::TableLayout& layout, std::size_t count,
                                    FieldsOf fields_of) {
  // The row callback fills `fields` with views into the record text, and the cells are written
  // before the next call clears them. If a cell is refused, the function returns with the JSON
  // objects still open, so the caller has to give up the document, as write_rawx does.
  out.key(layout.name);
  out.begin_object();
  out.key("data");
  out.begin_array(count);
  std::vector<std::string_view> fields;
  for (std::size_t k = 0; k < count; ++k) {
    fields.clear();
    fields_of(k, fields);
    out.begin_array(layout.fields.size());
    PSSE_TRY(rawx::write_rawx_cells(out, fields, layout.fields, layout.quoted));
    out.end_array();
  }
  out.end_array();
  write_fields(out, layout.fields);
  out.end_object();
  return {};
}

// The first `n` fields of a record line, padded with empty ones; all of them without `n`.
void append_raw_record_fields(std::vector<std::string_view>& fields, std::string_view line, std::optional<std::size_t> n,
                   PsseRecord& scratch) {
  // With `n` given, a short line is filled up and a long one is cut. With `n` at 11, a line of 3
  // fields adds those 3 and 8 empty ones, so the next line's fields start at the expected column.
  split_psse_record(line, scratch);
  const std::size_t count = n.value_or(scratch.size());
  for (std::size_t i = 0; i < count; ++i) fields.push_back(i < scratch.size() ? scratch.field(i) : std::string_view{});
}

CaseResult<void> write_section_table(TextWriter& out, const rawx::RawRecords& records, const rawx::TableLayout& layout) {
  const auto* lines = section_of(records, layout.section);
  if (lines == nullptr) return {};
  PsseRecord record;
  // A record here is a single line and becomes a single row. No later line of the same record
  // could be shifted by a short one, so the fields go in without padding.
  return write_layout_table(out, layout, lines->size(), [&](std::size_t k, std::vector<std::string_view>& fields) {
    append_raw_record_fields(fields, (*lines)[k], std::nullopt, record);
  });
}

CaseResult<void> write_transformer_table(TextWriter& out, const rawx::RawRecords& records) {
  const auto* lines = section_of(records, "TRANSFORMER");
  if (lines == nullptr) return {};
  // Checked whole before anything is written, so a cut record leaves no partial table.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Finds where each record starts and how many lines it takes. The count depends on the third
  // field of its first line: zero means two windings and 4 lines, another number means three
  // windings and 5 lines. Two such records in that order give the spans (0, 4) and (4, 5).
  PsseRecord first;
  for (std::size_t at = 0; at < lines->size();) {
    split_psse_record((*lines)[at], first);
    double kbus = 0.0;
    // A first line with fewer than three fields, or with a third field that does not read as a
    // finite number, counts as a two-winding record.
    const bool three = first.size() >= 3 && (parse_psse_finite(first.field(2), kbus) ? kbus != 0.0 : false);
    const std::size_t span = three ? 5 : 4;
    // `at` is below the size here, so the subtraction cannot wrap around. In a section of 6 lines
    // whose first record takes 4, the second finds 2 left and the section is refused.
    if (lines->size() - at < span) return rawx_format_error("internal PSS/E transformer record is truncated");
    spans.emplace_back(at, span);
    at += span;
  }
  // One scratch record per line of a transformer. The collected fields are views taken from these
  // records, and they must stay valid until the whole row has been written.
  std::vector<PsseRecord> scratch(5);
  constexpr std::size_t k_widths[] = {rawx::k_transformer_line1, rawx::k_transformer_line2, rawx::k_transformer_winding,
                                      rawx::k_transformer_winding, rawx::k_transformer_winding};
  return write_layout_table(out, rawx::k_transformer_layout, spans.size(),
                            [&](std::size_t k, std::vector<std::string_view>& fields) {
                              const auto [at, span] = spans[k];
                              for (std::size_t line = 0; line < span; ++line) {
                                append_raw_record_fields(fields, (*lines)[at + line], k_widths[line], scratch[line]);
                              }
                              // The third winding of a two-winding record is filled with empty
                              // fields, so that the row has the full width: 22 + 11 + 27 + 27 = 87
                              // fields from the lines and 27 added make 114.
                              if (span == 4) fields.insert(fields.end(), rawx::k_transformer_winding, std::string_view{});
                            });
}

CaseResult<void> write_twotermdc_table(TextWriter& out, const rawx::RawRecords& records) {
  const auto* lines = section_of(records, "TWO-TERMINAL DC");
  if (lines == nullptr) return {};
  // A record is three lines long, so a count that three does not divide means a cut record. This
  // is tested before the table is opened, which leaves no partial output behind.
  if (lines->size() % 3 != 0) return rawx_format_error("internal PSS/E two-terminal DC record is truncated");
  std::vector<PsseRecord> scratch(3);
  // Each line padded to its own width: a line that leaves out its trailing fields (the .raw form for
  // their defaults) must not move the next line's fields into its columns.
  constexpr std::size_t k_widths[] = {rawx::k_twotermdc_line1, rawx::k_twotermdc_converter,
                                      rawx::k_twotermdc_converter};
  return write_layout_table(out, rawx::k_twotermdc_layout, lines->size() / 3,
                            [&](std::size_t k, std::vector<std::string_view>& fields) {
                              for (std::size_t line = 0; line < 3; ++line) {
                                append_raw_record_fields(fields, (*lines)[3 * k + line], k_widths[line], scratch[line]);
                              }
                            });
}

// The case title as a RAWX string: double quotes become single quotes, since RAWX readers that take
// a record's strings apart without JSON escapes (pypowsybl's) refuse a title holding `\"`. The .raw
// title line, read by position, keeps them.
std::string rawx_title(std::string_view title, std::vector<core::Diagnostic>& findings) {
  std::string written{title};
  // The quotes are counted before they are replaced, because the finding reports how many there
  // were.
  const std::size_t quotes = static_cast<std::size_t>(std::count(written.begin(), written.end(), '"'));
  if (quotes == 0) return written;
  std::replace(written.begin(), written.end(), '"', '\'');
  findings.push_back(core::new_diagnostic(
      k_emit_psse_value_substituted,
      core::str_cat("PSS/E RAWX case title: ", quotes,
                    " double quote(s) written as single quotes: some RAWX readers refuse a string holding an escaped "
                    "quote")));
  return written;
}

CaseResult<void> write_caseid(TextWriter& out, const rawx::RawRecords& records,
                              std::vector<core::Diagnostic>& findings) {
  // The first six columns come from the .raw header through the shared cell rule. The two titles
  // are missing here because they are written as strings after them, while `k_fields` names all
  // eight for the reader of the table.
  constexpr std::string_view k_columns[] = {"ic", "sbase", "rev", "xfrrat", "nxfrat", "basfrq"};
  constexpr std::string_view k_fields[] = {"ic", "sbase", "rev", "xfrrat", "nxfrat", "basfrq", "title1", "title2"};
  std::vector<std::string_view> header(records.header.begin(), records.header.end());
  out.key("caseid");
  out.begin_object();
  out.key("data");
  // This one row is written straight into `data`, with no array around it, unlike the rows of the
  // other tables. Its length is the six header cells plus the two titles.
  out.begin_array(8);
  PSSE_TRY(rawx::write_rawx_cells(out, header, k_columns, {}));
  out.string_value(rawx_title(records.title, findings));
  // The parsed records hold a single title, which goes into the first title column. The second is
  // written empty so that the row still has a value for each field.
  out.string_value("");
  out.end_array();
  write_fields(out, k_fields);
  out.end_object();
  return {};
}

// ---- System switching devices ----

void write_extra_or(TextWriter& out, const Extras& extras, std::string_view field, auto fallback) {
  // Writes exactly one value in either case, the stored one or the one `fallback` writes, so that
  // a row keeps its length. `fallback` is called only when the extras have no such field.
  if (const auto value = psse_extra_value(extras, field)) {
    out.value(value->root());
    return;
  }
  fallback();
}

// Writes one row per switch from the network itself, not from the .raw records. The table has one
// column list for its rows, so the layout is settled over all switches before the first row is
// written. The table appears even when the network has no switches.
void write_sysswd(TextWriter& out, const BalancedNetwork& network, std::vector<core::Diagnostic>& findings) {
  constexpr std::string_view k_rating[] = {"ibus",  "jbus",  "ckt",   "xpu",    "rate1",  "rate2", "rate3",
                                           "rate4", "rate5", "rate6", "rate7",  "rate8",  "rate9", "rate10",
                                           "rate11", "rate12", "stat", "nstat", "met",    "stype", "name"};
  constexpr std::string_view k_named[] = {"ibus", "jbus", "ckt", "xpu", "rsetnam", "stat", "nstat", "met", "stype",
                                          "name"};
  const auto& switches = network->switches;
  bool explicit_ratings = false;
  std::size_t named = 0;
  // A thermal rating or a stored rating for slots 2 to 12 on a single switch is enough to count as
  // explicit ratings. The slot search stops after the first hit, but the loop goes on, because the
  // finding needs the full count of rating set names.
  for (const Switch& device : switches) {
    explicit_ratings = explicit_ratings || device.thermal_rating.has_value();
    for (int slot = 2; slot <= 12 && !explicit_ratings; ++slot) {
      explicit_ratings = device.extras.find(core::str_cat("psse_rate", slot)).has_value();
    }
    named += device.extras.find("psse_rsetnam") ? 1 : 0;
  }
  // The layout with set names is used only when some switch has a name and none has explicit
  // ratings. If both occur, the numbers are kept, the names are lost and a finding says how many.
  // With neither, the rating columns are written as zeros.
  const bool rating_layout = named == 0 || explicit_ratings;
  if (named > 0 && explicit_ratings) {
    findings.push_back(core::new_diagnostic(
        k_emit_psse_field_dropped,
        core::str_cat(named,
                      " system switching device rating set name(s) dropped: one RAWX `sysswd` table cannot mix "
                      "`rsetnam` rows with explicit RATE1-RATE12 rows")));
  }
  out.key("sysswd");
  out.begin_object();
  out.key("data");
  out.begin_array(switches.size());
  // The registry lives for the whole loop, so a circuit identifier taken by one switch is known
  // when a later switch between the same two buses asks for it.
  PssePairIdentifierRegistry circuits;
  std::size_t replaced = 0;
  std::size_t cleaned = 0;
  std::string examples;
  std::size_t shown = 0;
  for (const Switch& device : switches) {
    const Extras& extras = device.extras;
    // The length given here must match the values written below: four leading cells, then either
    // twelve ratings or one set name, then five closing cells, which makes 21 or 10. A column
    // added to a list needs its value in the row too.
    out.begin_array(rating_layout ? std::size(k_rating) : std::size(k_named));
    out.u64_value(device.from);
    out.u64_value(device.to);
    std::optional<std::string_view> requested;
    // A stored circuit identifier counts only if it is a string. Otherwise none is requested and
    // the helper is left to choose one.
    if (const auto ckt = extras.find("psse_ckt"); ckt && ckt->is_string()) requested = ckt->as_string();
    const PsseIdentifier circuit = assign_psse_pair_identifier(requested, device.from, device.to, circuits);
    if (circuit.replaced) {
      ++replaced;
      // The finding quotes the first five replacements at most, while `replaced` counts them all.
      if (shown < 5) {
        examples += core::str_cat(shown == 0 ? "" : ", ", device.from, "-", device.to, " '", *requested, "' as '",
                                  circuit.text, "'");
        ++shown;
      }
    }
    cleaned += circuit.delimiters || circuit.controls ? 1 : 0;
    out.string_value(circuit.text);
    write_extra_or(out, extras, "xpu", [&] { out.float_value(0.0); });
    if (rating_layout) {
      // The first rating comes from the typed field and the other eleven from the extras. A
      // missing rating is written as 0.0, and one that is not finite as null, because JSON has no
      // number for infinity or NaN.
      if (!device.thermal_rating) {
        out.float_value(0.0);
      } else if (std::isfinite(*device.thermal_rating)) {
        out.float_value(*device.thermal_rating);
      } else {
        out.null_value();
      }
      for (int slot = 2; slot <= 12; ++slot) {
        write_extra_or(out, extras, core::str_cat("rate", slot), [&] { out.float_value(0.0); });
      }
    } else {
      write_extra_or(out, extras, "rsetnam", [&] { out.string_value(""); });
    }
    out.i64_value(device.closed ? 1 : 0);
    write_extra_or(out, extras, "nstat", [&] { out.i64_value(1); });
    write_extra_or(out, extras, "met", [&] { out.i64_value(1); });
    write_extra_or(out, extras, "stype", [&] { out.i64_value(1); });
    write_extra_or(out, extras, "name", [&] { out.string_value(""); });
    out.end_array();
  }
  out.end_array();
  if (rating_layout) {
    write_fields(out, k_rating);
  } else {
    write_fields(out, k_named);
  }
  out.end_object();
  if (replaced > 0) {
    findings.push_back(core::new_diagnostic(
        k_emit_psse_value_substituted,
        core::str_cat(replaced,
                      " system switching device circuit identifier(s) already used between the same two buses were "
                      "replaced by the first free number: ",
                      examples)));
  }
  if (cleaned > 0) {
    findings.push_back(core::new_diagnostic(
        k_emit_psse_value_substituted,
        core::str_cat(cleaned,
                      " system switching device circuit identifier(s) held an apostrophe, slash, line break or "
                      "control character; replaced with spaces")));
  }
}

// ---- Node-breaker tables ----

void write_built_table(TextWriter& out, std::string_view name, const std::optional<tx::RawxTable>& table) {
  // A table that was not built leaves out its member altogether. An empty one that was built is
  // still written, with its field names.
  if (!table) return;
  out.key(name);
  out.begin_object();
  out.key("data");
  out.begin_array(table->rows.size());
  for (const auto& row : table->rows) {
    out.begin_array(row.size());
    for (const RawxCell& cell : row) rawx::write_rawx_cell(out, cell);
    out.end_array();
  }
  out.end_array();
  write_fields(out, table->fields);
  out.end_object();
}

// A failure while writing is a write failure, also when a shared RAWX check raised it.
CaseError wrapped(const CaseError& error) {
  // A RAWX read error keeps its plain message under the same label. Other errors carry their full
  // display text, so that the format or kind they came from is not lost.
  if (const auto* read = error.get_if<CaseError::FormatRead>(); read != nullptr && read->format == k_rawx_label) {
    return CaseError::Emit{k_rawx_label, read->message};
  }
  return CaseError::Emit{k_rawx_label, display_case_error(error)};
}

// Unlike `wrapped`, this takes the plain message of a read error of whatever format, since the
// text goes into the middle of a finding.
std::string failure_message(const CaseError& error) {
  if (const auto* read = error.get_if<CaseError::FormatRead>(); read != nullptr) return read->message;
  return display_case_error(error);
}

}  // namespace

CaseResult<PsseRawText> write_rawx(const BalancedNetwork& source) {
  // The steps below change nodes, devices and shunts, so they work on a copy and the caller's
  // network stays as it was.
  BalancedNetwork network = source;
  // Runs before the numbering below, because number_connectivity_nodes numbers nothing at all if a
  // substation still states one number twice.
  std::optional<core::Diagnostic> renumbered = renumber_psse_repeated_nodes(network);
  const std::size_t numbered = number_connectivity_nodes(network);
  // Substation tables cannot hold a switching device across two buses, nor one from a node to itself.
  const PsseDeviceMoves moves = part_psse_substation_devices(network);
  // Moved here, so that the substation tables give each such shunt its terminal.
  std::optional<core::Diagnostic> to_side = move_psse_to_side_admittances(network);

  // `raw` has to stay alive and its text unchanged until the tables are written, because the
  // section records are views into that text. Its findings are moved out, but its text and
  // identities are still read below.
  PsseRawText raw = write_psse_raw(network, 35, false);
  std::vector<core::Diagnostic> findings = std::move(raw.findings);
  if (to_side) findings.push_back(std::move(*to_side));
  note_psse_device_moves(moves, findings);
  if (renumbered) findings.push_back(std::move(*renumbered));
  auto records = rawx::rawx_records_from_raw(raw.text);
  if (!records.ok()) return wrapped(records.error());

  // The substation tables are built before any JSON is written, so a failure can still be turned
  // into a finding instead of ending the export.
  PsseSubstationTables substations;
  FindingCollector built;
  if (auto result = build_psse_substations(substations, network, raw.identities, built); !result.ok()) {
    // Node-breaker detail that RAWX substations cannot state is left out, as the .raw writer
    // leaves it out: the bus-branch tables carry the network.
    substations = PsseSubstationTables{};
    // The findings gathered so far describe tables that are now thrown away, so they go as well.
    // The numbering finding below is skipped for the same reason: the given numbers do not show up
    // in the output.
    built = FindingCollector{};
    findings.push_back(core::new_diagnostic(
        k_emit_psse_field_dropped,
        core::str_cat("detailed connectivity dropped from PSS/E RAWX 35 output: ", failure_message(result.error()))));
  } else if (numbered > 0) {
    findings.push_back(core::new_diagnostic(
        k_emit_psse_value_defaulted,
        core::str_cat(numbered,
                      " connectivity node(s) state no PSS/E node number; RAWX requires one, so deterministic positive "
                      "numbers were allocated within each substation")));
  }

  // Members in ascending name order: acline, area, bus, caseid, fixshunt, generator, load, sub,
  // subnode, subswd, subterm, swshunt, sysswd, transformer, twotermdc.
  TextWriter out(core::json::Layout::indented, raw.text.size() * 2 + 256);
  out.begin_object();
  out.key("network");
  out.begin_object();
  // The lambda gives PSSE_TRY a place to return to, so that a failure in any table passes through
  // one check and leaves as a write error.
  CaseResult<void> written = [&]() -> CaseResult<void> {
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_acline_layout));
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_area_layout));
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_bus_layout));
    PSSE_TRY(write_caseid(out, records.value(), findings));
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_fixshunt_layout));
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_generator_layout));
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_load_layout));
    write_built_table(out, "sub", substations.sub);
    write_built_table(out, "subnode", substations.subnode);
    write_built_table(out, "subswd", substations.subswd);
    write_built_table(out, "subterm", substations.subterm);
    PSSE_TRY(write_section_table(out, records.value(), rawx::k_swshunt_layout));
    // Uses the changed copy, so the rows match the devices as they were left by the steps above.
    write_sysswd(out, network, findings);
    PSSE_TRY(write_transformer_table(out, records.value()));
    PSSE_TRY(write_twotermdc_table(out, records.value()));
    return {};
  }();
  if (!written.ok()) return wrapped(written.error());
  out.end_object();
  out.end_object();
  // Added last and only after the tables were written, since these notes speak of the substation
  // tables in the document.
  for (core::Diagnostic& finding : built.findings) findings.push_back(std::move(finding));
  if (network->solver) {
    findings.push_back(core::new_diagnostic(k_emit_psse_field_dropped,
                                            "solver parameters dropped: PSS/E RAWX 35 has no system wide table"));
  }
  std::string text = out.take();
  text += '\n';
  return PsseRawText{std::move(text), std::move(findings), {}};
}

}  // namespace kelvane::tx
