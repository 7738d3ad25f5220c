// The RAWX tables the .raw text cannot carry: system switching devices and the node-breaker tables.
#include <array>
#include <cmath>
#include <limits>

#include "core/validation/text.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/substation.h"
#include "tx/format/psse/text.h"
#include "tx/format/rawx/reader_internal.h"

namespace kelvane::tx::rawx {
namespace {

constexpr std::string_view k_switch_retained[] = {"ckt",    "xpu",    "rate2",  "rate3",   "rate4", "rate5",
                                                  "rate6",  "rate7",  "rate8",  "rate9",   "rate10", "rate11",
                                                  "rate12", "rsetnam", "nstat", "met",     "stype", "name"};

// The test is written as a negated range so that NaN, for which both comparisons are false, is
// refused too. The upper bound is 2^63 itself and is excluded, which keeps the cast below defined
// and the id within the signed 64-bit range.
CaseResult<std::uint64_t> bus_value(double value, std::string_view label) {
  if (!(value >= 0.0 && value < 9223372036854775808.0)) {
    return rawx_format_error(
        core::str_cat("`", label, "` value ", psse_debug_float(value), " is outside the id range 0..2^63"));
  }
  return static_cast<std::uint64_t>(value);
}

// How a field of the node-breaker tables is read, for refusing a value no cell can hold.
enum class FieldUse { number, text, identifier, property };

// The first match wins, and the table matters: `type` is an identifier in `subterm` but a number
// in `subswd`. The result only picks the wording of an error, so a new field that is not listed
// here falls to `property` and is reported as not numeric.
FieldUse field_use(std::string_view table, std::string_view field) {
  if (field == "name") return FieldUse::text;
  if (field == "swdid" || field == "eqid" || (table == "subterm" && field == "type")) return FieldUse::identifier;
  if (field == "isub" || field == "inode" || field == "jnode" || field == "ibus" || field == "jbus" ||
      field == "kbus" || (table == "subswd" && (field == "type" || field == "stat"))) {
    return FieldUse::number;
  }
  return FieldUse::property;
}

// One JSON cell as a node-breaker cell.
CaseResult<RawxCell> node_breaker_cell(const std::optional<Value>& cell, std::string_view table,
                                       std::string_view field) {
  // An absent or null value becomes an empty cell, not an error; copy_rows passes null as nullopt
  // to get here.
  if (!cell) return RawxCell{};
  const Value value = *cell;
  // A string is accepted for every field, numeric ones included, and is passed on unconverted.
  if (value.is_string()) return RawxCell{std::string{value.as_string()}};
  if (value.is_number()) {
    const core::json::Number number = value.as_number();
    switch (number.kind) {
      case core::json::NumberKind::u64:
        // Integers stay exact as long as a signed 64-bit value holds them: 9223372036854775807 is
        // kept as an integer, while 9223372036854775808 becomes a double and may lose low digits.
        if (number.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return RawxCell{static_cast<std::int64_t>(number.u64)};
        }
        return RawxCell{static_cast<double>(number.u64)};
      case core::json::NumberKind::i64: return RawxCell{number.i64};
      case core::json::NumberKind::f64: return RawxCell{number.f64};
    }
  }
  // From copy_rows, only a boolean, an array or an object gets this far, and each is refused.
  switch (field_use(table, field)) {
    case FieldUse::text: return rawx_format_error(core::str_cat("`", table, ".", field, "` is not a string"));
    case FieldUse::identifier:
      return rawx_format_error(core::str_cat("RAWX `", table, ".", field, "` must be a string or number"));
    case FieldUse::number:
    case FieldUse::property: break;
  }
  return rawx_format_error(core::str_cat("`", table, ".", field, "` is not numeric"));
}

// Copies the rows of an opened JSON table into `into`, keeping only the fields both list (so a
// field the document leaves out stays absent).
CaseResult<void> copy_rows(const JsonTable& from, tx::RawxTable& into, std::span<const std::string_view> known) {
  // Column order follows `known`, not the document, and the views kept in `into.fields` point at
  // the text behind `known`, which must outlive `into`.
  std::vector<std::string_view> fields;
  for (std::string_view field : known) {
    if (from.index.contains(field)) fields.push_back(field);
  }
  into.fields = fields;
  into.rows.reserve(from.row_count());
  for (std::size_t r = 0; r < from.row_count(); ++r) {
    const Value row = from.row(r);
    std::vector<RawxCell> cells;
    cells.reserve(fields.size());
    for (std::string_view field : fields) {
      // The lookup cannot miss, because `fields` holds just the names found in the index above.
      const Value value = row.element(from.index.find(field)->second);
      PSSE_ASSIGN_OR_RETURN(RawxCell cell,
                            node_breaker_cell(value.is_null() ? std::nullopt : std::optional<Value>{value},
                                              from.name, field));
      cells.push_back(std::move(cell));
    }
    into.rows.push_back(std::move(cells));
  }
  return {};
}

}  // namespace

// Each row becomes one Switch, collected in `added` first, so an error in a later row returns
// before the network has received any of them.
CaseResult<void> read_rawx_system_switches(Value network_object, BalancedNetwork& network,
                                           FindingCollector& context) {
  PSSE_ASSIGN_OR_RETURN(const std::optional<JsonTable> opened, rawx_table_fields(network_object, "sysswd", context));
  if (!opened) return {};
  const JsonTable& table = *opened;
  note_unmodeled_rawx_fields(table, k_sysswd_fields, context);
  std::vector<Switch> added;
  added.reserve(table.row_count());
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    const Value row = table.row(r);
    PSSE_ASSIGN_OR_RETURN(const double ibus_value, rawx_number(table.cell(row, "ibus"), "sysswd.ibus", std::nullopt));
    PSSE_ASSIGN_OR_RETURN(const double jbus_value, rawx_number(table.cell(row, "jbus"), "sysswd.jbus", std::nullopt));
    PSSE_ASSIGN_OR_RETURN(const std::uint64_t ibus, bus_value(ibus_value, "sysswd.ibus"));
    PSSE_ASSIGN_OR_RETURN(const std::uint64_t jbus, bus_value(jbus_value, "sysswd.jbus"));
    // A row without `stat` counts as in service. Any integer but 0 closes the switch, so 2 reads
    // as closed, while 0.5 is an error.
    PSSE_ASSIGN_OR_RETURN(const double stat, rawx_number(table.cell(row, "stat"), "sysswd.stat", 1.0));
    if (std::trunc(stat) != stat) return rawx_format_error("`sysswd.stat` is not an integer");
    PSSE_ASSIGN_OR_RETURN(const double rate1, rawx_number(table.cell(row, "rate1"), "sysswd.rate1", 0.0));
    Switch device;
    device.from = ibus;
    device.to = jbus;
    device.closed = stat != 0.0;
    // A rating of zero or less leaves the thermal rating unset instead of storing a limit of 0.
    if (rate1 > 0.0) device.thermal_rating = rate1;
    // Extras are attached only when at least one retained field has a value; otherwise the device
    // would carry an empty object.
    bool any = false;
    core::json::TreeBuilder extras(core::json::ObjectOrder::sorted);
    extras.begin_object();
    for (std::string_view field : k_switch_retained) {
      const Cell cell = table.cell(row, field);
      if (!cell) continue;
      extras.key(core::str_cat("psse_", field));
      extras.value(*cell);
      any = true;
    }
    extras.end_object();
    if (any) device.extras = Extras{extras.finish()};
    const Cell ckt = table.cell(row, "ckt");
    const std::string circuit = ckt && ckt->is_string() ? std::string{ckt->as_string()} : std::string{"1"};
    // Buses 101 and 102 with no `ckt` give "101-102-1"; with `ckt` "2" they give "101-102-2".
    device.uid = core::str_cat(ibus, "-", jbus, "-", circuit);
    added.push_back(std::move(device));
    const Cell xpu = table.cell(row, "xpu");
    // The impedance is already in the extras as `psse_xpu`; the finding is raised just for a
    // nonzero number, since zero loses nothing. The row is named counting from 1.
    if (xpu && xpu->is_number() && xpu->as_number().as_double() != 0.0) {
      record_finding(context, k_read_psse_retained_source_only,
                     core::str_cat("PSS/E RAWX system switching device ", r + 1, " (", ibus, " to ", jbus,
                                   ") carries XPU in extras; the typed switch model has no impedance field"));
    }
  }
  if (!added.empty()) {
    std::vector<Switch>& switches = switches_mut(network);
    for (Switch& device : added) switches.push_back(std::move(device));
  }
  return {};
}

// All four tables are opened before any is judged, because whether `sub` is required depends on
// the presence of the others. With none of them the network is left as it is.
CaseResult<void> read_rawx_node_breaker(Value network_object, BalancedNetwork& network,
                                        const std::vector<PsseEquipmentRecord>& equipment,
                                        FindingCollector& context) {
  PSSE_ASSIGN_OR_RETURN(const std::optional<JsonTable> sub, rawx_table_fields(network_object, "sub", context));
  PSSE_ASSIGN_OR_RETURN(const std::optional<JsonTable> subnode, rawx_table_fields(network_object, "subnode", context));
  PSSE_ASSIGN_OR_RETURN(const std::optional<JsonTable> subswd, rawx_table_fields(network_object, "subswd", context));
  PSSE_ASSIGN_OR_RETURN(const std::optional<JsonTable> subterm, rawx_table_fields(network_object, "subterm", context));
  if (!sub && !subnode && !subswd && !subterm) return {};
  // The other three tables are refused without `sub`, even when they have no rows.
  if (!sub) return rawx_format_error("RAWX node breaker tables require a `sub` table");
  note_unmodeled_rawx_fields(*sub, k_sub_fields, context);
  if (subnode) note_unmodeled_rawx_fields(*subnode, k_subnode_fields, context);
  if (subswd) {
    if (subswd->legacy) {
      record_finding(context, k_read_psse_value_substituted,
                     "PSS/E RAWX `subswd` declared `rsetnam` as its final field but supplied three numeric values "
                     "after `xpu`; read them as `rate1`, `rate2`, and `rate3`");
    }
    note_unmodeled_rawx_fields(*subswd, k_subswd_fields, context);
  }
  if (subterm) note_unmodeled_rawx_fields(*subterm, k_subterm_fields, context);

  PsseNodeBreakerRows rows;
  PSSE_TRY(copy_rows(*sub, rows.sub, k_sub_fields));
  if (subnode) PSSE_TRY(copy_rows(*subnode, rows.subnode, k_subnode_fields));
  if (subswd) {
    // `rsetnam` is added to the fields to copy, so copy_rows keeps the column whenever the table's
    // index lists it.
    std::vector<std::string_view> known(k_subswd_fields.begin(), k_subswd_fields.end());
    known.emplace_back("rsetnam");
    PSSE_TRY(copy_rows(*subswd, rows.subswd, known));
  }
  if (subterm) PSSE_TRY(copy_rows(*subterm, rows.subterm, k_subterm_fields));
  return read_psse_node_breaker(network, rows, equipment, context);
}

}  // namespace kelvane::tx::rawx
