// The pandapower JSON writer: tables built row by row into DataFrame objects, then one document.
#include "tx/format/pandapower/writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/dc_link_ends.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/storage_state.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pandapower/branch_values.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/pandapower/frame.h"
#include "tx/format/pandapower/tables.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// Largest index that BusNumbering writes as a bus number minus one. Bus 4294967296 still gets
// index 4294967295, while bus 4294967297 is given a free lower index instead.
constexpr std::uint64_t k_max_uint32 = std::numeric_limits<std::uint32_t>::max();

const EmitVocabulary& vocabulary() { return emit_vocabulary(EmitFamily::pandapower); }

// Looks the slot up in the pandapower family of the shared vocabulary and records the finished
// message, so a call site names the kind of loss and never a code or severity itself.
void emit(FindingCollector& findings, EmitSlot slot, std::string message) {
  record_finding(findings, emit_entry(vocabulary(), slot), std::move(message));
}

// A zero count raises nothing, which lets callers tally unconditionally and report once after
// their loop. `rest` follows the number directly, so it has to begin with a space.
void emit_count(FindingCollector& findings, EmitSlot slot, std::size_t count, std::string_view rest) {
  if (count > 0) emit(findings, slot, core::str_cat(count, rest));
}

// One table: its payload text written row by row, with the null cells of float64 columns counted.
class FrameWriter {
 public:
  // Opens the payload object, writes `columns` and leaves the `data` array open for the rows;
  // encode() closes both. `nulls_` is sized from `columns_` after the argument has been moved into
  // it, so `columns_` must stay declared ahead of `nulls_`. The column names are views and must
  // outlive the writer, as the string literals and constexpr arrays passed here do.
  FrameWriter(std::string_view table, std::vector<std::string_view> columns)
      : table_(table), columns_(std::move(columns)), nulls_(columns_.size(), 0), payload_(core::json::Layout::compact) {
    payload_.begin_object();
    payload_.key("columns");
    payload_.begin_array();
    for (std::string_view column : columns_) payload_.string_value(column);
    payload_.end_array();
    payload_.key("data");
    payload_.begin_array();
  }

  // The label is kept aside because the split layout lists the index after the data. Between
  // begin_row and end_row the caller writes one cell per column, in column order; nothing checks
  // this, and a missing or extra cell would shift the rest of the row and could index `nulls_`
  // past its end.
  void begin_row(std::uint64_t label) {
    labels_.push_back(label);
    column_ = 0;
    payload_.begin_array();
  }
  void end_row() { payload_.end_array(); }
  std::size_t rows() const noexcept { return labels_.size(); }

  // JSON has no NaN or infinity, so such a value becomes null and is counted against its column.
  // encode() turns the counts into one finding for the table. Use absent() where an empty cell is
  // intended and should not be reported.
  void number(double value) {
    if (std::isfinite(value)) {
      payload_.float_value(value);
    } else {
      payload_.null_value();
      ++nulls_[column_];
    }
    ++column_;
  }
  // Integer, flag and text cells advance the column without touching the null counts.
  void integer(std::uint64_t value) {
    payload_.u64_value(value);
    ++column_;
  }
  void flag(bool value) {
    payload_.bool_value(value);
    ++column_;
  }
  void text(std::string_view value) {
    payload_.string_value(value);
    ++column_;
  }
  // Counts the null only where the column's dtype is float64, since pandas reads that one back as
  // NaN. The `sn_mva` column of `load` is exempt because write_pandapower_loads leaves it empty
  // for each load, and counting it would raise a finding for every network with loads.
  void null() {
    payload_.null_value();
    if (pandas_dtype_name(columns_[column_]) == "float64" && !(table_ == "load" && columns_[column_] == "sn_mva")) {
      ++nulls_[column_];
    }
    ++column_;
  }
  // A cell that states no value (the column is optional for that row): null, and no non-finite
  // value to note.
  void absent() {
    payload_.null_value();
    ++column_;
  }
  // Hands out the payload writer for a nested cell, such as the `points` list of `pwl_cost`. The
  // column has already advanced on return, so the caller must write exactly one JSON value and
  // must not follow it with a null() for the same cell.
  core::json::Writer& raw() {
    ++column_;
    return payload_;
  }

  // Writes the DataFrame object as the member `table` of `out`, and notes the nulls of float64
  // columns.
  void encode(core::json::Writer& out, FindingCollector& findings) {
    // Closes the `data` array opened by the constructor, then adds the labels in row order. The
    // payload is complete after this, so encode() is called once, after the last end_row().
    payload_.end_array();
    payload_.key("index");
    payload_.begin_array(labels_.size());
    for (const std::uint64_t label : labels_) payload_.u64_value(label);
    payload_.end_array();
    payload_.end_object();

    // Builds a list such as "`r_ohm_per_km` (2), `x_ohm_per_km` (2)". number() counts non-finite
    // values in columns of other dtypes too, so the dtype is tested again before a column is
    // named.
    std::string items;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (nulls_[i] == 0 || pandas_dtype_name(columns_[i]) != "float64") continue;
      if (table_ == "load" && columns_[i] == "sn_mva") continue;
      items += core::str_cat(items.empty() ? "" : ", ", "`", columns_[i], "` (", nulls_[i], ")");
    }
    if (!items.empty()) {
      emit(findings, EmitSlot::not_a_number,
           core::str_cat("`", table_, "`: non-finite value(s) written as null in column(s) ", items,
                         "; pandapower reads them as NaN"));
    }
    out.key(table_);
    out.begin_object();
    out.key("_class");
    out.string_value("DataFrame");
    out.key("_module");
    out.string_value("pandas.core.frame");
    out.key("_object");
    // The payload goes in as a string holding JSON text, not as a nested object, so the document
    // writer escapes it a second time.
    out.string_value(payload_.text());
    out.key("dtype");
    out.begin_object();
    // The dtype follows from the column name alone, so a column name used in two tables has the
    // same dtype in both.
    for (std::string_view column : columns_) {
      out.key(column);
      out.string_value(pandas_dtype_name(column));
    }
    out.end_object();
    out.key("is_multicolumn");
    out.bool_value(false);
    out.key("is_multiindex");
    out.bool_value(false);
    out.key("orient");
    out.string_value("split");
    out.end_object();
  }

 private:
  std::string_view table_;
  std::vector<std::string_view> columns_;
  // Null cells to report, parallel to `columns_`.
  std::vector<std::size_t> nulls_;
  std::vector<std::uint64_t> labels_;
  // Position of the next cell in the open row; begin_row() sets it back to 0.
  std::size_t column_ = 0;
  core::json::TextWriter payload_;
};

// Bus numbers to written indexes: the number minus one, except a bus 0 beside a bus 1 and numbers
// beyond the uint32 columns, which take the lowest free index.
struct BusNumbering {
  // From network bus number to written index. The bus table uses it for its labels and the element
  // tables for their references, so both must go through of().
  BusMap<std::uint64_t> index;
  // Buses whose index plus one is not their own number, which is how they read back.
  std::size_t substituted = 0;
  // The first five such buses, already worded for the finding; `substituted` holds the full count.
  std::vector<std::string> pairs;

  // Runs in two passes. The first claims the index of each bus that can keep its number, the
  // second hands out the rest. With buses 0, 1 and 2 the first pass takes 0 and 1, so bus 0 gets
  // index 2 and reads back as bus 3. In a single pass bus 0 would have taken index 0, which
  // belongs to bus 1.
  explicit BusNumbering(const std::vector<Bus>& buses) {
    index.reserve(buses.size());
    BusSet taken;
    taken.reserve(buses.size());
    bool has_one = false;
    for (const Bus& bus : buses) has_one = has_one || bus.id == 1;
    // The test `id >= 1` comes first because the ids are unsigned: 0 minus 1 would wrap to the
    // largest value.
    const auto direct = [&](const Bus& bus) { return bus.id >= 1 && bus.id - 1 <= k_max_uint32; };
    for (const Bus& bus : buses) {
      if (direct(bus)) taken.insert(bus.id - 1);
    }
    std::uint64_t next_free = 0;
    for (const Bus& bus : buses) {
      std::uint64_t written = 0;
      if (direct(bus)) {
        written = bus.id - 1;
      } else if (bus.id == 0 && !has_one) {
        written = 0;
        taken.insert(0);
      } else {
        while (taken.contains(next_free)) ++next_free;
        written = next_free;
        taken.insert(written);
      }
      index[bus.id] = written;
      // A bus 0 in a network without a bus 1 is written at index 0 and reads back as bus 1, so it
      // counts as substituted as well.
      if (written + 1 != bus.id) {
        ++substituted;
        if (pairs.size() < 5) pairs.push_back(core::str_cat("bus ", bus.id, " reads back as ", written + 1));
      }
    }
  }

  // For a number that is not in the bus table the result is the number minus one, with 0 staying
  // 0. That index need not exist in the written `bus` table; write_switches therefore tests its
  // ends before it asks.
  std::uint64_t of(std::uint64_t id) const {
    const auto found = index.find(id);
    return found != index.end() ? found->second : (id > 0 ? id - 1 : 0);
  }
};

// The pandapower table a generator is written to: a generator that holds no bus voltage (its
// regulation is off, or its bus is a PQ bus, where MATPOWER takes its output as fixed P and Q) is a
// static generator (`sgen`), one that regulates the voltage of the slack bus is the slack
// (`ext_grid`), every other one a voltage-controlling `gen`.
enum class GeneratorTable : std::uint8_t { gen, ext_grid, sgen };

struct GeneratorPlace {
  GeneratorTable table = GeneratorTable::gen;
  std::uint64_t row = 0;  // the generator's index label in its table
};

// State shared by the table writers of one document. `voltage` and `kind` are filled first,
// place_generators then fills `places`, `table_rows` and `setpoints`, and the branch writer leaves
// `zero_lines` for the switch writer. write_pandapower_tables initialises it by position, so the
// member order and that brace list have to change together. `tables` is a reference and must
// outlive the context.
struct Context {
  const BalancedNetworkTables& tables;
  double base_mva;
  double frequency;
  BusNumbering numbering;
  // Nominal voltage in kV by bus number, with 1.0 in place of a missing or non-positive one, which
  // keeps the impedance base above zero.
  BusMap<double> voltage;
  BusMap<BusKind> kind;
  FindingCollector findings;
  std::vector<GeneratorPlace> places;  // per generator, in network order
  // Indexed by the value of GeneratorTable. While generators are being placed, each entry is also
  // the next free label of its table.
  std::array<std::uint64_t, 3> table_rows{};  // generator rows per table
  // The one voltage set point pandapower holds at each bus with an in-service `gen` or `ext_grid`
  // row: that of the first such generator there.
  BusMap<double> setpoints;
  // Lines without impedance, written as bus-bus switches (closed where the line is in service).
  struct ZeroLine {
    // Network bus numbers, which write_switches maps to indexes.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool closed = true;
    // Current rating in kA; NaN marks a branch without a rating and becomes an empty cell.
    double in_ka = std::numeric_limits<double>::quiet_NaN();
  };
  core::FoldedItems zero_line_names;
  std::vector<ZeroLine> zero_lines;

  // The set point a generator's `gen` or `ext_grid` row is written with.
  double setpoint(const Generator& generator) const {
    if (!generator.in_service) return generator.vg;
    const auto found = setpoints.find(generator.bus);
    return found != setpoints.end() ? found->second : generator.vg;
  }

  double vn(std::uint64_t id) const {
    const auto found = voltage.find(id);
    return found != voltage.end() ? found->second : 1.0;
  }
};

// Gives GeoJSON text with x before y. The coordinates must be finite, because a NaN would leave
// text that is not JSON; write_pandapower_buses tests this before calling.
std::string geo_text(const Location& location) {
  return core::str_cat(R"({"type": "Point", "coordinates": [)", message_float(location.x), ", ",
                       message_float(location.y), "]}");
}

// A shunt the writer adds to a bus (per unit): a transformer's terminal charging, or the
// constant-impedance part of a load.
struct ChargingShunt {
  std::uint64_t bus = 0;
  double g = 0;
  double b = 0;
  bool in_service = true;
  std::string_view name = "trafo charging";
};

// The comparisons are exact. A tap of 0 is MATPOWER's mark for a line, so a branch with a stated
// tap of 1 is written as a transformer even between equal voltages. Two buses without a base
// voltage both count as 1 kV and can still be joined by a line.
bool written_as_line(const Context& context, const Branch& branch) {
  return branch.tap == 0.0 && context.vn(branch.from) == context.vn(branch.to) && branch.shift == 0.0;
}

// A branch of no impedance written as a bus-bus switch: a line, or a transformer of unit ratio and
// no shift (between two voltage levels), whose impedance pandapower could not divide by.
bool written_as_jumper(const Context& context, const Branch& branch) {
  if (branch.r != 0.0 || branch.x != 0.0) return false;
  return written_as_line(context, branch) || ((branch.tap == 0.0 || branch.tap == 1.0) && branch.shift == 0.0);
}

// Without stated terminal values the total charging is halved between the ends: b = 0.04 gives
// 0.02 at each and no conductance.
BranchCharging terminal_admittances(const Branch& branch) {
  return branch.charging ? *branch.charging : BranchCharging{0, branch.b / 2, 0, branch.b / 2};
}

// The transformer's T model when its terminal admittances are a magnetising branch pandapower can
// carry (inductive, lossy), so that pandapower's own T model gives the branch back.
std::optional<PandapowerTransformerT> magnetising_model(const Branch& branch) {
  const BranchCharging ends = terminal_admittances(branch);
  return pandapower_transformer_t({branch.r, branch.x}, {ends.g_fr, ends.b_fr}, {ends.g_to, ends.b_to});
}

// pandapower turns its T model into a pi by dividing by the impedance of each winding: a
// magnetising branch at one terminal (both shares 0, or both 1) leaves one winding without
// impedance, which its power flow cannot divide by.
bool one_ended(const PandapowerTransformerT& model) {
  if (model.magnetising == std::complex<double>{}) return false;
  const double r = model.series.real();
  const double x = model.series.imag();
  const bool high_empty = r * model.resistance_ratio == 0.0 && x * model.reactance_ratio == 0.0;
  const bool low_empty = r * (1.0 - model.resistance_ratio) == 0.0 && x * (1.0 - model.reactance_ratio) == 0.0;
  return high_empty || low_empty;
}

// The T model the transformer is written with; none where its terminal admittances are written as
// bus shunts.
std::optional<PandapowerTransformerT> written_model(const Branch& branch) {
  std::optional<PandapowerTransformerT> model = magnetising_model(branch);
  if (model && one_ended(*model)) return std::nullopt;
  return model;
}

// The `max_loading_percent` cell: a kept element's own (empty where it states none, as its source
// did), else `otherwise`.
void write_loading_limit(FrameWriter& rows, const std::optional<PandapowerElementRating>& kept, double otherwise) {
  if (kept && !kept->loading) return rows.absent();
  rows.number(kept ? *kept->loading : otherwise);
}

// Sends each branch down one of three routes, tested in this order: a switch, a `line` row or a
// `trafo` row. Terminal admittances that the chosen row cannot hold are appended to
// `charging_shunts`, and switches to `context.zero_lines`; the shunt and switch tables are written
// later from those lists. Both tables are encoded even when empty.
void write_pandapower_branches(Context& context, core::json::Writer& out, std::vector<ChargingShunt>& charging_shunts) {
  // A line's limit is its rating: max_loading_percent 100 of the thermal rating the write states,
  // unless the branch keeps the pandapower element's own rating and loading limit that give it.
  FrameWriter lines("line", {"name", "std_type", "from_bus", "to_bus", "length_km", "r_ohm_per_km", "x_ohm_per_km",
                             "c_nf_per_km", "g_us_per_km", "max_i_ka", "df", "parallel", "type", "in_service", "geo",
                             "max_loading_percent"});
  std::vector<std::string_view> trafo_columns{"name", "std_type", "hv_bus", "lv_bus", "sn_mva", "vn_hv_kv",
                                               "vn_lv_kv", "vk_percent", "vkr_percent", "pfe_kw", "i0_percent",
                                               "shift_degree", "tap_side", "tap_neutral", "tap_step_percent",
                                               "tap_step_degree", "tap_pos", "tap_changer_type", "parallel", "df",
                                               "in_service", "max_loading_percent"};
  // The winding shares of the leakage impedance, written only where some transformer has a
  // magnetising branch.
  const bool leakage_shares = std::any_of(
      context.tables.branches.begin(), context.tables.branches.end(), [&](const Branch& branch) {
        if (written_as_line(context, branch) || written_as_jumper(context, branch)) return false;
        const std::optional<PandapowerTransformerT> model = written_model(branch);
        return model && model->magnetising != std::complex<double>{};
      });
  if (leakage_shares) {
    trafo_columns.push_back("leakage_resistance_ratio_hv");
    trafo_columns.push_back("leakage_reactance_ratio_hv");
  }
  FrameWriter trafos("trafo", std::move(trafo_columns));
  const double base = context.base_mva;
  std::size_t negative_x = 0;
  std::size_t magnetising_branches = 0;
  std::size_t magnetising_shunts = 0;
  // The list is shared between writers, so only what is added from here on counts for this
  // function's findings.
  const std::size_t shunts_before = charging_shunts.size();
  std::size_t line_shunts = 0;
  std::size_t split_lines = 0;
  std::size_t collapsed_lines = 0;
  for (const Branch& branch : context.tables.branches) {
    const double vn_from = context.vn(branch.from);
    const double vn_to = context.vn(branch.to);
    // Impedance base in ohm, kV squared over MVA: 110 kV on 100 MVA gives 121 ohm. Without a
    // positive system base the per-unit values pass through unscaled.
    const double zb = vn_from > 0 && base > 0 ? vn_from * vn_from / base : 1.0;
    const BranchCharging ends = terminal_admittances(branch);
    // This has to come before the line test, because a zero-impedance line satisfies that one as
    // well and would be written with zero ohms.
    if (written_as_jumper(context, branch)) {
      // pandapower's power flow divides by a branch's impedance; its form for none is a closed
      // switch, with the branch's charging as shunts at its ends.
      context.zero_line_names.add(branch.uid    ? *branch.uid
                                  : branch.name ? *branch.name
                                                : core::str_cat(branch.from, "-", branch.to));
      Context::ZeroLine joined{branch.from, branch.to, branch.in_service, std::numeric_limits<double>::quiet_NaN()};
      // Converts the MVA rating to kA: 100 MVA at 110 kV gives about 0.525 kA. An unrated branch
      // keeps NaN.
      if (branch.rate_a > 0.0 && vn_from > 0.0) joined.in_ka = branch.rate_a / (vn_from * k_sqrt3);
      context.zero_lines.push_back(joined);
      const std::size_t before = charging_shunts.size();
      // The charging follows the branch's own service flag, so an open switch leaves no charging
      // behind. No tap correction is needed here, since only ratios of 0 or 1 reach this route.
      if (ends.g_fr != 0.0 || ends.b_fr != 0.0) {
        charging_shunts.push_back({branch.from, ends.g_fr, ends.b_fr, branch.in_service, "line charging"});
      }
      if (ends.g_to != 0.0 || ends.b_to != 0.0) {
        charging_shunts.push_back({branch.to, ends.g_to, ends.b_to, branch.in_service, "line charging"});
      }
      line_shunts += charging_shunts.size() - before;
      continue;
    }
    if (written_as_line(context, branch)) {
      // A line row holds a single charging value for both ends, so the uneven remainder goes to
      // the bus as a shunt. With 0.03 at one end and 0.05 at the other, the row carries 0.03 per
      // end and a shunt of 0.02 sits at the second.
      const PandapowerLineCharging charging = pandapower_line_charging(branch);
      collapsed_lines += charging.collapsed ? 1 : 0;
      if (charging.from_shunt() || charging.to_shunt()) {
        ++split_lines;
        if (charging.from_shunt()) charging_shunts.push_back({branch.from, charging.g_from, charging.b_from, true, "line charging"});
        if (charging.to_shunt()) charging_shunts.push_back({branch.to, charging.g_to, charging.b_to, true, "line charging"});
        line_shunts += (charging.from_shunt() ? 1 : 0) + (charging.to_shunt() ? 1 : 0);
      }
      const std::optional<PandapowerElementRating> kept = pandapower_kept_line_rating(branch, vn_from);
      // pandapower divides one system's impedance by the systems in parallel, and multiplies its charging.
      const double systems = kept ? kept->parallel : 1.0;
      // The label is the row count before the row is added, which numbers the rows 0, 1, 2 and so
      // on.
      lines.begin_row(lines.rows());
      lines.null();
      lines.null();
      lines.integer(context.numbering.of(branch.from));
      lines.integer(context.numbering.of(branch.to));
      // The length is 1 km, so the per-kilometre columns below hold the totals of the line.
      lines.number(1.0);
      // Scaled up by the number of systems because pandapower divides by it again: 0.01 per unit
      // on 121 ohm is 1.21 ohm in total, so two parallel systems are written with 2.42 ohm each.
      lines.number(branch.r * zb * systems);
      lines.number(branch.x * zb * systems);
      // Per-unit susceptance of both ends to nanofarads. With 0.02 per end, 121 ohm and 50 Hz:
      // 0.04 / 121 is 3.306e-4 S, divided by 2 pi 50 is 1.052e-6 F, or about 1052 nF. The
      // frequency must be the one written as `f_hz`, or the capacitance reads back as a different
      // susceptance.
      lines.number(2 * charging.b / zb / (k_two_pi * context.frequency) * 1e9 / systems);
      // The same sum of both ends for the conductance, in microsiemens and without the frequency.
      lines.number(2 * charging.g / zb * 1e6 / systems);
      // A kept rating is already in kA per system. Otherwise the MVA rating is converted at the
      // from bus's voltage, and a rating of 0 is written as 0.
      lines.number(kept ? kept->rating : branch.rate_a == 0.0 ? 0.0 : branch.rate_a / (vn_from * k_sqrt3));
      lines.number(1.0);
      lines.integer(kept ? kept->parallel : 1);
      lines.null();
      lines.flag(branch.in_service);
      lines.null();
      write_loading_limit(lines, kept, 100.0);
      lines.end_row();
      continue;
    }
    // A tap of 0 stands for the nominal ratio, so it is replaced before being used as a divisor or
    // as a tap step.
    const double t = branch.tap != 0.0 ? branch.tap : 1.0;
    const std::optional<PandapowerTransformerT> model = written_model(branch);
    // Only without a usable T model do the terminal admittances become shunts. With a model they
    // are inside the magnetising columns, and adding them here would count them twice.
    if (!model) {
      const std::size_t before = charging_shunts.size();
      if (ends.g_fr != 0.0 || ends.b_fr != 0.0) {
        // The from admittance sits on the winding side of the tap, so the bus sees it divided by
        // the ratio squared: 0.02 at a ratio of 1.05 becomes 0.01814. The to side has no tap and
        // is taken as it is.
        charging_shunts.push_back({branch.from, ends.g_fr / (t * t), ends.b_fr / (t * t), branch.in_service});
      }
      if (ends.g_to != 0.0 || ends.b_to != 0.0) {
        charging_shunts.push_back({branch.to, ends.g_to, ends.b_to, branch.in_service});
      }
      // Separates a magnetising branch rejected for being at one terminal from ordinary charging
      // that has no T model. The two are reported by different findings, so their shunts are
      // counted apart.
      if (const std::optional<PandapowerTransformerT> star = magnetising_model(branch); star && one_ended(*star)) {
        ++magnetising_branches;
        magnetising_shunts += charging_shunts.size() - before;
      }
    }
    const PandapowerTransformerT winding = model ? *model : PandapowerTransformerT{{branch.r, branch.x}, {}};
    const double r = winding.series.real();
    const double x = winding.series.imag();
    if (x < 0) ++negative_x;
    const std::optional<PandapowerElementRating> kept = pandapower_kept_trafo_rating(branch, base);
    const double systems = kept ? kept->parallel : 1.0;
    const double sn = kept ? kept->rating : branch.rate_a > 0 ? branch.rate_a : base;
    // Percent values are based on the combined rating of the parallel units. With x = 0.1 on a 100
    // MVA base, one 50 MVA unit gives 0.1 * 50 * 100 / 100 = 5 %, and two units of 25 MVA give the
    // same 5 % each.
    const double sn_all = sn * systems;
    double vk = std::sqrt(r * r + x * x) * sn_all * 100 / base;
    // The square root loses the sign of the reactance, so it is carried on `vk_percent`; the count
    // of such branches becomes a finding.
    if (x < 0) vk = -vk;
    trafos.begin_row(trafos.rows());
    trafos.null();
    trafos.null();
    // The from bus is written as the high-voltage one whatever the two voltages are, because the
    // tap belongs to the from end and `tap_side` below is `hv`.
    trafos.integer(context.numbering.of(branch.from));
    trafos.integer(context.numbering.of(branch.to));
    trafos.number(sn);
    trafos.number(vn_from);
    trafos.number(vn_to);
    trafos.number(vk);
    trafos.number(r * sn_all * 100 / base);
    // Iron loss in kW per unit: a conductance of 0.001 on 100 MVA is 100 kW, shared among the
    // parallel units.
    trafos.number(winding.magnetising.real() * base * 1000 / systems);
    // No-load current as a percentage of the rating: a magnitude of 0.002 on 100 MVA with a 50 MVA
    // transformer is 0.4 %.
    trafos.number(std::abs(winding.magnetising) * base / sn_all * 100);
    trafos.number(branch.shift);
    trafos.text("hv");
    trafos.integer(0);
    // The ratio is expressed as one step away from neutral 0: the step is the distance from 1 in
    // percent and `tap_pos` its direction. A ratio of 0.95 gives a step of 5 and position -1; a
    // ratio of 1 gives a step of 0, so the position has no effect.
    trafos.number(std::fabs(t - 1) * 100);
    trafos.number(0.0);
    // signbit would still return a direction for NaN, so the position is written as null, matching
    // the null step above.
    if (std::isnan(t)) {
      trafos.null();
    } else {
      trafos.number(std::signbit(t - 1) ? -1.0 : 1.0);
    }
    trafos.text("Ratio");
    trafos.integer(kept ? kept->parallel : 1);
    trafos.number(1.0);
    trafos.flag(branch.in_service);
    // `sn_mva` is also the impedance base, so an unrated transformer still states one at a limit of 0 %.
    write_loading_limit(trafos, kept, branch.rate_a > 0 ? 100.0 : 0.0);
    // These two cells match the columns appended at the end of the list and depend on the same
    // flag, so they must stay last in the row.
    if (leakage_shares) {
      trafos.number(winding.resistance_ratio);
      trafos.number(winding.reactance_ratio);
    }
    trafos.end_row();
  }
  emit_count(context.findings, EmitSlot::value_substituted, split_lines,
             " line(s) with uneven terminal charging written with the charging both ends share, the rest as `shunt` "
             "rows at the end carrying it (Y_bus exact)");
  emit_count(context.findings, EmitSlot::value_collapsed, collapsed_lines,
             " out-of-service line(s) with uneven terminal charging written with the mean of their ends' charging: "
             "pandapower line tables carry one even charging");
  emit_count(context.findings, EmitSlot::value_substituted, negative_x,
             " series capacitive transformer branch(es) (x < 0) written with a negative vk_percent: kelvane reads the "
             "sign back exactly, but pandapower itself treats vk_percent as a magnitude and will read the reactance "
             "positive");
  lines.encode(out, context.findings);
  trafos.encode(out, context.findings);
  // What remains after taking out the line and one-terminal shunts is the ordinary transformer
  // charging: of 7 shunts added, 3 from lines and 2 magnetising, 2 are reported here.
  emit_count(context.findings, EmitSlot::value_collapsed, charging_shunts.size() - shunts_before - magnetising_shunts - line_shunts,
             " transformer terminal charging shunt(s) written into `shunt`: pandapower's trafo magnetizing model is "
             "inductive only, so MATPOWER transformer line charging b rides as bus shunts (Y_bus exact)");
  emit_count(context.findings, EmitSlot::value_collapsed, magnetising_branches,
             " transformer magnetising branch(es) at one terminal written into `shunt` at that bus: pandapower's T "
             "model needs a share of the leakage impedance on each side of the magnetising branch (Y_bus exact)");
}

// The label is the index from the bus numbering and not the row position, because the other tables
// refer to buses by it. Rows stay in network order.
void write_pandapower_buses(Context& context, core::json::Writer& out) {
  FrameWriter buses("bus", {"name", "vn_kv", "type", "zone", "in_service", "geo", "min_vm_pu", "max_vm_pu"});
  for (const Bus& bus : context.tables.buses) {
    buses.begin_row(context.numbering.of(bus.id));
    if (bus.name) {
      buses.text(*bus.name);
    } else {
      buses.null();
    }
    const double vn = bus.base_kv > 0 ? bus.base_kv : 1.0;
    buses.number(vn);
    buses.text("b");
    buses.integer(bus.zone);
    // The service flag is what carries an isolated bus; the PV, PQ and reference kinds show only
    // through the generator tables.
    buses.flag(bus.kind != BusKind::isolated);
    // Both coordinates have to be finite, otherwise the whole point is left out.
    if (bus.location && std::isfinite(bus.location->x) && std::isfinite(bus.location->y)) {
      buses.text(geo_text(*bus.location));
    } else {
      buses.null();
    }
    buses.number(bus.vmin);
    buses.number(bus.vmax);
    buses.end_row();
  }
  buses.encode(out, context.findings);
}

// The columns a pandapower read keeps in the extras of loads and storage units that the writer
// writes back: how pandapower's OPF dispatches them.
constexpr std::array<std::string_view, 5> k_load_dispatch = {"controllable", "max_p_mw", "min_p_mw", "max_q_mvar",
                                                             "min_q_mvar"};
constexpr std::array<std::string_view, 1> k_storage_dispatch = {"controllable"};
// And of lines and transformers: their own ratings and loading limits.
constexpr std::array<std::string_view, 4> k_branch_ratings = {"max_i_ka", "max_loading_percent", "parallel",
                                                              "sn_mva"};

// Whether a record's extras hold a member other than those the writer writes back.
bool extras_beyond(const Extras& extras, std::span<const std::string_view> replayed) {
  const core::json::Value object = extras.object();
  for (std::size_t i = 0; i < extras.size(); ++i) {
    if (std::find(replayed.begin(), replayed.end(), object.member_name(i)) == replayed.end()) return true;
  }
  return false;
}

// Whether some record's extras hold `name`.
template <typename Records>
bool any_extra(const Records& records, std::string_view name) {
  return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.extras.find(name).has_value(); });
}

// The cell of an extra written back: its flag or number as kept, else pandapower's default (not
// controllable, no limit).
void extra_cell(FrameWriter& rows, const Extras& extras, std::string_view name) {
  const std::optional<core::json::Value> value = extras.find(name);
  if (name == "controllable") {
    rows.flag(value && value->is_bool() && value->as_bool());
    return;
  }
  const std::optional<double> number = value ? cell_number(*value) : std::nullopt;
  if (number) {
    rows.number(*number);
  } else {
    rows.absent();
  }
}

// p, q, the z and i shares of p, of q, and the scaling; with `split`, the constant-impedance part
// (at 1 pu) written as a shunt beside the row.
struct LoadRow {
  // The shares are percentages of the row's own p and q. pandapower multiplies p and q by `s`, so
  // load_row and split_row divide by it to keep the product equal to the network's value.
  double p = 0, q = 0, zp = 0, ip = 0, zq = 0, iq = 0, s = 1.0;
  bool split = false;
  double shunt_p = 0, shunt_q = 0;
};

// The small allowance keeps shares such as 60 and 40, computed by division, from tipping over 100
// through rounding.
bool over_full(double z, double i) { return z + i > 100 + 1e-9; }

// pandapower refuses a load whose constant-impedance and constant-current shares add to more than
// 100% (its parts have opposite signs): the constant-impedance part goes to a shunt, and the
// row keeps the constant power and current, its shares of what remains.
std::optional<LoadRow> split_row(const Load& load, const ZipLoadModel& zip, LoadRow row) {
  const double p = load.p - zip.p_constant_impedance;
  const double q = load.q - zip.q_constant_impedance;
  // Without a total the share is 0 if the part is zero too, and undefined otherwise.
  const auto share = [](double part, double total) -> std::optional<double> {
    if (std::fabs(total) > k_epsilon) return part / total * 100;
    if (std::fabs(part) <= k_epsilon) return 0.0;
    return std::nullopt;
  };
  const std::optional<double> ip = share(zip.p_constant_current, p);
  const std::optional<double> iq = share(zip.q_constant_current, q);
  if (!ip || !iq || over_full(0.0, *ip) || over_full(0.0, *iq)) return std::nullopt;
  row.p = p / row.s;
  row.q = q / row.s;
  row.zp = row.zq = 0.0;
  row.ip = *ip;
  row.iq = *iq;
  row.split = true;
  row.shunt_p = zip.p_constant_impedance;
  row.shunt_q = zip.q_constant_impedance;
  return row;
}

// Clears the shares of both p and q even if only one of them fails, and keeps p, q and the
// scaling, so the row still adds up to the typed load.
LoadRow zip_fallback_row(const Load& load, LoadRow row, std::string_view word, std::string_view letter,
                         FindingCollector& findings) {
  emit(findings, EmitSlot::value_substituted,
       core::str_cat("pandapower load at bus ", load.bus, ": ", word, " ZIP components need a nonzero total ", letter,
                     "; wrote typed p/q as constant power"));
  row.zp = row.ip = row.zq = row.iq = 0;
  return row;
}

// Relative tolerance with a floor of 1: values near 500 may differ by 5e-7, values below 1 by
// 1e-9.
bool close(double a, double b) { return std::fabs(a - b) <= std::max({std::fabs(a), std::fabs(b), 1.0}) * 1e-9; }

// Starts from the typed p and q at constant power and refines the row only as far as the voltage
// model allows. Early returns therefore leave a complete row with zero shares and a scaling of 1.
LoadRow load_row(const Load& load, FindingCollector& findings) {
  LoadRow row;
  row.p = load.p;
  row.q = load.q;
  if (!load.voltage_model) return row;
  if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) {
    emit(findings, EmitSlot::value_substituted,
         core::str_cat("pandapower load at bus ", load.bus,
                       ": exponential voltage model has no load table fields; wrote typed p/q as constant power"));
    return row;
  }
  const ZipLoadModel* zip = std::get_if<ZipLoadModel>(&*load.voltage_model);
  if (!zip) return row;
  const double sp = zip->p_constant_power + zip->p_constant_current + zip->p_constant_impedance;
  const double sq = zip->q_constant_power + zip->q_constant_current + zip->q_constant_impedance;
  // The shares are computed from the components, so components that no longer add up to the typed
  // load would change it. In that case the typed values win.
  if (!close(sp, load.p) || !close(sq, load.q)) {
    emit(findings, EmitSlot::value_substituted,
         core::str_cat("pandapower load at bus ", load.bus,
                       ": stale voltage model components did not match typed p/q; wrote typed p/q as constant power"));
    return row;
  }
  if (zip->v_nom) {
    emit(findings, EmitSlot::field_dropped,
         core::str_cat("pandapower load at bus ", load.bus, ": nominal voltage ", message_float(*zip->v_nom),
                       " has no load table field; dropped"));
  }
  if (zip->load_type) {
    emit(findings, EmitSlot::field_dropped,
         core::str_cat("pandapower load at bus ", load.bus, ": source load type ", *zip->load_type,
                       " has no load table field; dropped"));
  }
  if (zip->scaling) {
    const double x = *zip->scaling;
    const auto unusable = [&] {
      emit(findings, EmitSlot::value_substituted,
           core::str_cat("pandapower load at bus ", load.bus, ": non-finite or unusable scaling ", message_float(x),
                         "; wrote scaling 1"));
    };
    // A finite, nonzero scaling is kept and divided out: 10 MW at 0.5 is written as 20 MW with
    // scaling 0.5. A scaling of zero fits only a load that is zero itself; for a nonzero load no p
    // would give the value back, so scaling 1 is written.
    if (!std::isfinite(x)) {
      unusable();
    } else if (std::fabs(x) > k_epsilon) {
      row.s = x;
      row.p = load.p / x;
      row.q = load.q / x;
    } else if (std::fabs(load.p) <= k_epsilon && std::fabs(load.q) <= k_epsilon) {
      row.s = x;
    } else {
      unusable();
    }
  }
  // The shares use the unscaled load, since the scaling cancels in the ratio. With 10 MW made of 3
  // MW impedance, 2 MW current and 5 MW power, the cells are 30 and 20; the constant-power 50 % is
  // the remainder and has no column.
  if (std::fabs(load.p) > k_epsilon) {
    row.zp = zip->p_constant_impedance / load.p * 100;
    row.ip = zip->p_constant_current / load.p * 100;
  } else if (!(std::fabs(zip->p_constant_impedance) <= k_epsilon && std::fabs(zip->p_constant_current) <= k_epsilon)) {
    return zip_fallback_row(load, row, "active", "p", findings);
  }
  if (std::fabs(load.q) > k_epsilon) {
    row.zq = zip->q_constant_impedance / load.q * 100;
    row.iq = zip->q_constant_current / load.q * 100;
  } else if (!(std::fabs(zip->q_constant_impedance) <= k_epsilon && std::fabs(zip->q_constant_current) <= k_epsilon)) {
    return zip_fallback_row(load, row, "reactive", "q", findings);
  }
  // Both p and q are checked because either one over 100 % makes pandapower refuse the row. The
  // split moves the impedance part of both at once.
  if (over_full(row.zp, row.ip) || over_full(row.zq, row.iq)) {
    if (std::optional<LoadRow> split = split_row(load, *zip, row)) return *split;
    emit(findings, EmitSlot::value_substituted,
         core::str_cat("pandapower load at bus ", load.bus,
                       ": ZIP components of opposite signs that no load row and shunt carry; wrote typed p/q as "
                       "constant power"));
    row.zp = row.ip = row.zq = row.iq = 0;
  }
  return row;
}

// The load table of the format version the document states: the voltage dependence as the split
// shares of p and q. (A document that also carried the older symmetric `const_z_percent` and
// `const_i_percent` would have them renamed onto the split columns by pandapower's format
// conversion, which then refuses the table.)
void write_pandapower_loads(Context& context, core::json::Writer& out, std::vector<ChargingShunt>& added_shunts) {
  std::size_t split = 0;
  std::vector<std::string_view> columns{"name", "bus", "p_mw", "q_mvar", "const_z_p_percent", "const_i_p_percent",
                                        "const_z_q_percent", "const_i_q_percent", "sn_mva", "scaling", "in_service",
                                        "type"};
  std::vector<std::string_view> dispatch;
  // A dispatch column appears only when some load states it. The same list drives the columns and
  // the cells, which keeps their order equal.
  for (const std::string_view name : k_load_dispatch) {
    if (any_extra(context.tables.loads, name)) dispatch.push_back(name);
  }
  columns.insert(columns.end(), dispatch.begin(), dispatch.end());
  FrameWriter loads("load", std::move(columns));
  for (const Load& load : context.tables.loads) {
    const LoadRow row = load_row(load, context.findings);
    if (row.split) {
      ++split;
      // MW and Mvar become per unit here and are scaled back in the shunt writer. The sign of q
      // flips because a load that draws reactive power corresponds to a negative susceptance: 20
      // Mvar on 100 MVA gives b = -0.2.
      added_shunts.push_back({load.bus, row.shunt_p / context.base_mva, -row.shunt_q / context.base_mva,
                              load.in_service, "load constant impedance"});
    }
    loads.begin_row(loads.rows());
    loads.null();
    loads.integer(context.numbering.of(load.bus));
    // The order of this list is that of the six value columns from `p_mw` to `const_i_q_percent`.
    for (const double value : {row.p, row.q, row.zp, row.ip, row.zq, row.iq}) loads.number(value);
    loads.null();
    loads.number(row.s);
    loads.flag(load.in_service);
    loads.text("wye");
    for (const std::string_view name : dispatch) extra_cell(loads, load.extras, name);
    loads.end_row();
  }
  emit_count(context.findings, EmitSlot::value_collapsed, split,
             " load(s) with constant-impedance and constant-power parts of opposite signs written as a load row and a "
             "shunt of the constant-impedance part: pandapower refuses load shares that add to more than 100%");
  loads.encode(out, context.findings);
}

// Takes the network's own shunts first and then the ones added for branches and loads, so it must
// run after both of those writers.
void write_pandapower_shunts(Context& context, core::json::Writer& out, const std::vector<ChargingShunt>& charging_shunts) {
  FrameWriter shunts("shunt", {"bus", "name", "q_mvar", "p_mw", "vn_kv", "step", "max_step", "in_service"});
  const auto row = [&](std::uint64_t bus, std::string_view name, double q, double p, bool in_service) {
    shunts.begin_row(shunts.rows());
    shunts.integer(context.numbering.of(bus));
    if (!name.empty()) {
      shunts.text(name);
    } else {
      shunts.null();
    }
    shunts.number(q);
    shunts.number(p);
    // pandapower rescales a shunt by the ratio of the bus voltage to the shunt's `vn_kv`. Writing
    // the bus's own voltage makes that ratio 1.
    shunts.number(context.vn(bus));
    shunts.integer(1);
    shunts.integer(1);
    shunts.flag(in_service);
    shunts.end_row();
  };
  // The network's shunts are already in MW and Mvar at 1 pu, so only the sign changes: b = 20 is
  // written as -20 Mvar, as pandapower counts consumption.
  for (const Shunt& shunt : context.tables.shunts) row(shunt.bus, {}, -shunt.b, shunt.g, shunt.in_service);
  for (const ChargingShunt& shunt : charging_shunts) {
    // The added shunts are in per unit: b = 0.02 on 100 MVA is written as -2 Mvar.
    row(shunt.bus, shunt.name, -shunt.b * context.base_mva, shunt.g * context.base_mva, shunt.in_service);
  }
  shunts.encode(out, context.findings);
}

// Whether a generator holds its bus's voltage in pandapower: its regulation is on and its bus is
// not a PQ bus.
bool holds_voltage(const Context& context, const Generator& generator) {
  if (!generator.voltage_regulation_on) return false;
  const auto kind = context.kind.find(generator.bus);
  return kind == context.kind.end() || kind->second != BusKind::pq;
}

// The slack buses: the reference buses, unless none of them is a slack pandapower can use (every
// generator there is out of service). MATPOWER then takes the first voltage-controlled bus with an
// in-service generator as the reference, and so does this writer; with no such bus, the net has no
// slack and the finding says so.
BusSet slack_buses(Context& context) {
  const std::vector<Generator>& generators = context.tables.generators.get();
  BusSet holding;  // buses with a generator that holds their voltage, in service or not
  BusSet live;     // buses with such a generator in service
  holding.reserve(generators.size());
  live.reserve(generators.size());
  for (const Generator& generator : generators) {
    if (!holds_voltage(context, generator)) continue;
    holding.insert(generator.bus);
    if (generator.in_service) live.insert(generator.bus);
  }
  BusSet slack;
  std::string dead;  // reference buses whose generators are all out of service
  bool usable = false;
  for (const Bus& bus : context.tables.buses) {
    if (bus.kind != BusKind::ref) continue;
    slack.insert(bus.id);
    // A reference bus without a voltage-holding generator gets a zero-output ext_grid row.
    if (live.contains(bus.id) || !holding.contains(bus.id)) {
      usable = true;
    } else {
      dead += core::str_cat(dead.empty() ? "" : ", ", bus.id);
    }
  }
  // One usable reference bus is enough; the dead ones beside it then need no replacement.
  if (usable || dead.empty()) return slack;
  for (const Bus& bus : context.tables.buses) {
    // The first match in bus table order wins. If bus 1 is the dead reference and buses 3 and 5
    // are live PV buses, bus 3 becomes the slack.
    if (bus.kind != BusKind::pv || !live.contains(bus.id)) continue;
    slack.insert(bus.id);
    emit(context.findings, EmitSlot::value_substituted,
         core::str_cat("reference bus(es) ", dead, " have only out-of-service generators; bus ", bus.id,
                       ", the first voltage-controlled bus with an in-service generator, is written as the slack "
                       "(ext_grid), as MATPOWER takes it as the reference"));
    return slack;
  }
  emit(context.findings, EmitSlot::reference_missing,
       core::str_cat("reference bus(es) ", dead,
                     " have only out-of-service generators and no other bus has an in-service voltage-controlling "
                     "generator: the pandapower net has no slack and pandapower does not solve it"));
  return slack;
}

// Where each generator is written (see `GeneratorTable`), its index label there, and the one
// voltage set point of each bus.
void place_generators(Context& context) {
  const std::vector<Generator>& generators = context.tables.generators.get();
  const BusSet slack = slack_buses(context);
  context.places.reserve(generators.size());
  context.setpoints.reserve(generators.size());
  std::size_t replaced = 0;
  // In-service generators of a slack bus after its first: an ext_grid row has no active power set
  // point (pandapower's power flow gives the external grids the balance), so theirs is not held.
  BusSet slack_taken;
  std::size_t unheld = 0;
  std::string unheld_names;
  for (std::size_t i = 0; i < generators.size(); ++i) {
    const Generator& generator = generators[i];
    GeneratorPlace place;
    if (!holds_voltage(context, generator)) {
      place.table = GeneratorTable::sgen;
    } else {
      if (slack.contains(generator.bus)) {
        place.table = GeneratorTable::ext_grid;
        // The insertion fails from the second in-service generator of the bus on. Out-of-service
        // ones do not claim the place and are not counted.
        if (generator.in_service && !slack_taken.insert(generator.bus).second) {
          // The count goes on past ten while the list of names stops there, and the message then
          // ends in an ellipsis.
          if (++unheld <= 10) {
            unheld_names += core::str_cat(unheld_names.empty() ? "" : ", ",
                                          generator.uid ? core::str_cat("`", core::display_cut(*generator.uid), "`")
                                                        : core::str_cat("#", i),
                                          " (bus ", generator.bus, ", ", message_float(generator.pg),
                                          " MW)");
          }
        }
      }
      if (generator.in_service) {
        // emplace keeps the first value and leaves later ones out, which is what makes the first
        // in-service generator's set point the bus's.
        const auto [found, inserted] = context.setpoints.emplace(generator.bus, generator.vg);
        // The comparison is negated so that a NaN set point counts as replaced instead of slipping
        // through as equal.
        if (!inserted && !(std::fabs(found->second - generator.vg) <= 1e-9)) ++replaced;
      }
    }
    // Labels run from 0 in each table: generators placed in gen, sgen and gen get rows 0, 0 and 1.
    // The table writers go through the generators in the same order, so these labels match the row
    // counts that the result tables use.
    place.row = context.table_rows[static_cast<std::size_t>(place.table)]++;
    context.places.push_back(place);
  }
  if (unheld > 0) {
    emit(context.findings, EmitSlot::field_dropped,
         core::str_cat(unheld, " generator(s) at a reference bus beside its first in-service one written as ext_grid "
                               "rows, whose active power set points pandapower's power flow does not hold (its "
                               "external grids share the balance): generator ",
                       unheld_names, unheld > 10 ? ", ..." : ""));
  }
  emit_count(context.findings, EmitSlot::value_substituted, replaced,
             " generator voltage set point(s) written as the set point of the first in-service generator at their "
             "bus: pandapower holds one voltage set point per bus");
}

// The table and index label of a cost row's element.
std::string_view element_type(GeneratorTable table) {
  switch (table) {
    case GeneratorTable::gen: return "gen";
    case GeneratorTable::ext_grid: return "ext_grid";
    case GeneratorTable::sgen: return "sgen";
  }
  return "gen";  // not reached
}

// One result table (`res_gen`, `res_ext_grid`) with the outputs of the generators written to
// `table`, when one of them states an output the element table has no column for.
void write_results(Context& context, core::json::Writer& out, GeneratorTable table, std::string_view name,
                   bool with_active, std::size_t zero_rows) {
  const std::vector<Generator>& generators = context.tables.generators.get();
  bool any = false;
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (context.places[i].table != table) continue;
    any = any || generators[i].qg != 0.0 || (with_active && generators[i].pg != 0.0);
  }
  // Without an output to tell, the table is left out altogether rather than written with zeros.
  if (!any) return;
  FrameWriter results(name, {"p_mw", "q_mvar"});
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (context.places[i].table != table) continue;
    results.begin_row(results.rows());
    results.number(generators[i].pg);
    results.number(generators[i].qg);
    results.end_row();
  }
  // Adds rows for the zero-output `ext_grid` rows, so the result labels cover the same range as
  // the element labels.
  for (std::size_t i = 0; i < zero_rows; ++i) {
    results.begin_row(results.rows());
    results.number(0.0);
    results.number(0.0);
    results.end_row();
  }
  results.encode(out, context.findings);
}

// The `controllable` a generator is written with in `table`; none where the column is left out
// for it. A flag the source stated is written as stated. pandapower's OPF takes a gen without one
// as controllable and an ext_grid without one as holding its voltage, so a pandapower source's
// unstated flags stay unstated there; a generator read from another format is dispatched within
// its limits, as that format's OPF dispatches it, so an ext_grid of one is controllable, and a
// static generator (whose unstated flag pandapower takes as fixed) is controllable where its
// limits leave it room.
std::optional<bool> written_controllable(const Context& context, GeneratorTable table, const Generator& generator) {
  if (generator.controllable) return generator.controllable;
  switch (table) {
    case GeneratorTable::gen: return std::nullopt;
    case GeneratorTable::ext_grid:
      if (context.tables.source_format == SourceFormat::pandapower_json) return std::nullopt;
      return true;
    // Limits of 0 to 50 MW give true; equal limits for both p and q give false, as there is
    // nothing to dispatch.
    case GeneratorTable::sgen: return generator.pmin < generator.pmax || generator.qmin < generator.qmax;
  }
  return std::nullopt;  // not reached
}

// Whether a table states `controllable`: where one of its generators is written with a flag.
bool states_controllable(const Context& context, GeneratorTable table, bool zero_output_rows) {
  const std::vector<Generator>& generators = context.tables.generators.get();
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (context.places[i].table == table && written_controllable(context, table, generators[i])) return true;
  }
  // A zero-output slack row is written as controllable, as a reference bus of another format is.
  return zero_output_rows && context.tables.source_format != SourceFormat::pandapower_json;
}

void write_pandapower_generators(Context& context, core::json::Writer& out) {
  const std::vector<Generator>& generators = context.tables.generators.get();
  const std::vector<GeneratorPlace>& places = context.places;
  // The value of a table's `controllable` cell where the generator states none: pandapower's
  // default for the table.
  const auto controllable_cell = [&](FrameWriter& rows, GeneratorTable table, const Generator& generator) {
    rows.flag(written_controllable(context, table, generator).value_or(table == GeneratorTable::gen));
  };
  const bool gen_flags = states_controllable(context, GeneratorTable::gen, false);
  std::vector<std::string_view> gen_columns{"name", "bus", "p_mw", "vm_pu", "sn_mva", "min_q_mvar", "max_q_mvar",
                                            "scaling", "slack", "in_service", "slack_weight", "type", "min_p_mw",
                                            "max_p_mw"};
  if (gen_flags) gen_columns.push_back("controllable");
  FrameWriter gens("gen", std::move(gen_columns));
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (places[i].table != GeneratorTable::gen) continue;
    const Generator& generator = generators[i];
    // Uses the label stored in `places`, because the cost rows refer to the generator by it.
    gens.begin_row(places[i].row);
    gens.null();
    gens.integer(context.numbering.of(generator.bus));
    gens.number(generator.pg);
    gens.number(context.setpoint(generator));
    gens.number(generator.mbase);
    gens.number(generator.qmin);
    gens.number(generator.qmax);
    gens.number(1.0);
    gens.flag(false);  // the generators of reference buses are written as `ext_grid`
    gens.flag(generator.in_service);
    gens.number(1.0);
    gens.null();
    gens.number(generator.pmin);
    gens.number(generator.pmax);
    if (gen_flags) controllable_cell(gens, GeneratorTable::gen, generator);
    gens.end_row();
  }
  gens.encode(out, context.findings);
  write_results(context, out, GeneratorTable::gen, "res_gen", false, 0);

  // The slack: the voltage-regulating generators of reference buses, then a zero-output row for
  // each reference bus that no such generator names.
  BusSet regulated_buses;
  regulated_buses.reserve(generators.size());
  for (const Generator& generator : generators) {
    if (holds_voltage(context, generator)) regulated_buses.insert(generator.bus);
  }
  // The pointers refer to elements of the network's bus list, which is not modified while the
  // tables are written.
  BusMap<const Bus*> buses;
  buses.reserve(context.tables.buses.size());
  for (const Bus& bus : context.tables.buses) buses[bus.id] = &bus;
  // pandapower states no rating for an external grid: `sn_mva` carries the generator's for the
  // reader of these documents, and pandapower passes over it.
  bool zero_output_rows = false;
  // Settled before the rows because it can decide whether the `controllable` column exists.
  for (const Bus& bus : context.tables.buses) {
    zero_output_rows = zero_output_rows || (bus.kind == BusKind::ref && !regulated_buses.contains(bus.id));
  }
  const bool grid_flags = states_controllable(context, GeneratorTable::ext_grid, zero_output_rows);
  std::vector<std::string_view> grid_columns{"name",     "bus",      "vm_pu",      "va_degree",  "slack_weight",
                                             "in_service", "max_p_mw", "min_p_mw", "max_q_mvar", "min_q_mvar",
                                             "sn_mva"};
  if (grid_flags) grid_columns.push_back("controllable");
  FrameWriter grids("ext_grid", std::move(grid_columns));
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (places[i].table != GeneratorTable::ext_grid) continue;
    const Generator& generator = generators[i];
    // The lookup result is used without a test: a generator lands in `ext_grid` only if its bus is
    // in the slack set, and that set is built from the bus table.
    const Bus* bus = buses.find(generator.bus)->second;
    grids.begin_row(places[i].row);
    if (bus->name) {
      grids.text(*bus->name);
    } else {
      grids.null();
    }
    grids.integer(context.numbering.of(generator.bus));
    grids.number(context.setpoint(generator));
    grids.number(bus->va);
    grids.number(1.0);
    grids.flag(generator.in_service);
    grids.number(generator.pmax);
    grids.number(generator.pmin);
    grids.number(generator.qmax);
    grids.number(generator.qmin);
    grids.number(generator.mbase);
    if (grid_flags) controllable_cell(grids, GeneratorTable::ext_grid, generator);
    grids.end_row();
  }
  // Separates the generators' rows from the zero-output ones, for the two uses of the difference
  // below.
  const std::size_t generator_grids = grids.rows();
  // Counts the buses whose voltage magnitude differs from 1 and has no column to go to. A
  // reference bus without a voltage-holding generator is not among them, since its row below
  // states its own magnitude and angle.
  std::size_t voltages_dropped = 0;
  for (const Bus& bus : context.tables.buses) {
    if (bus.kind != BusKind::ref || regulated_buses.contains(bus.id)) {
      // A reference bus's angle is its ext_grid rows' `va_degree`.
      voltages_dropped += bus.vm != 1.0 || (bus.va != 0.0 && bus.kind != BusKind::ref) ? 1 : 0;
      continue;
    }
    // Continues the labels after the generators' rows: with two of those, the first zero-output
    // row is 2.
    grids.begin_row(grids.rows());
    if (bus.name) {
      grids.text(*bus.name);
    } else {
      grids.null();
    }
    grids.integer(context.numbering.of(bus.id));
    grids.number(bus.vm);
    grids.number(bus.va);
    grids.number(1.0);
    grids.flag(true);
    // One empty cell for each of the five columns from `max_p_mw` to `sn_mva`; a change to that
    // column list needs the same change here.
    for (int unstated = 0; unstated < 5; ++unstated) grids.absent();  // limits and rating
    if (grid_flags) grids.flag(context.tables.source_format != SourceFormat::pandapower_json);
    grids.end_row();
  }
  emit_count(context.findings, EmitSlot::value_defaulted, grids.rows() - generator_grids,
             " reference bus(es) have no generator; emitted zero-output ext_grid rows because pandapower requires a "
             "slack element, and those rows read back as generators");
  grids.encode(out, context.findings);
  write_results(context, out, GeneratorTable::ext_grid, "res_ext_grid", true, grids.rows() - generator_grids);
  emit_count(context.findings, EmitSlot::field_dropped, voltages_dropped,
             " bus voltage magnitude/angle value(s) other than 1.0/0.0 dropped: pandapower carries bus voltages only "
             "as ext_grid setpoints");

  FrameWriter statics("sgen", {"name", "bus", "p_mw", "q_mvar", "sn_mva", "scaling", "in_service", "type", "max_p_mw",
                               "min_p_mw", "max_q_mvar", "min_q_mvar", "controllable"});
  std::size_t setpoints = 0, regulations = 0;
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (places[i].table != GeneratorTable::sgen) continue;
    const Generator& generator = generators[i];
    setpoints += generator.vg != 1.0 ? 1 : 0;
    // Regulation can be on here only at a PQ bus, since elsewhere holds_voltage would have sent
    // the generator to another table.
    regulations += generator.voltage_regulation_on ? 1 : 0;
    statics.begin_row(places[i].row);
    statics.null();
    statics.integer(context.numbering.of(generator.bus));
    statics.number(generator.pg);
    statics.number(generator.qg);
    statics.number(generator.mbase);
    statics.number(1.0);
    statics.flag(generator.in_service);
    statics.null();
    statics.number(generator.pmax);
    statics.number(generator.pmin);
    statics.number(generator.qmax);
    statics.number(generator.qmin);
    controllable_cell(statics, GeneratorTable::sgen, generator);
    statics.end_row();
  }
  emit_count(context.findings, EmitSlot::field_dropped, regulations,
             " generator(s) at PQ buses written as static generators (sgen) with their P and Q, as MATPOWER holds "
             "them: they read back with voltage regulation off");
  emit_count(context.findings, EmitSlot::field_dropped, setpoints,
             " voltage setpoint(s) (vg) of generators that hold no bus voltage dropped: pandapower sgen rows hold "
             "no setpoint");
  // Left out when there are no static generators, unlike `gen` and `ext_grid`, which are written
  // even when empty.
  if (statics.rows() > 0) statics.encode(out, context.findings);

  // The tables read back in the order gen, ext_grid, sgen (with the zero-output rows after the
  // generators' ext_grid rows).
  std::size_t moved = 0;
  const std::uint64_t gen_rows = context.table_rows[static_cast<std::size_t>(GeneratorTable::gen)];
  for (std::size_t i = 0; i < generators.size(); ++i) {
    std::uint64_t position = places[i].row;
    if (places[i].table != GeneratorTable::gen) position += gen_rows;
    if (places[i].table == GeneratorTable::sgen) position += grids.rows();
    moved += position != i ? 1 : 0;
  }
  emit_count(context.findings, EmitSlot::value_collapsed, moved,
             " generator(s) change position: pandapower keeps generators in the tables gen, ext_grid and sgen, "
             "which read back in that order");
}

// Storage units as `storage` rows: the state of charge of the stored energy, the charge and
// discharge ratings as the power limits.
void write_storage(Context& context, core::json::Writer& out) {
  if (context.tables.storage.empty()) return;
  std::vector<std::string_view> columns{"name", "bus", "p_mw", "q_mvar", "sn_mva", "soc_percent", "min_e_mwh",
                                        "max_e_mwh", "scaling", "in_service", "type", "max_p_mw", "min_p_mw",
                                        "max_q_mvar", "min_q_mvar"};
  // The column exists as soon as one unit states the flag; the other units then get false.
  const bool flags = any_extra(context.tables.storage, "controllable");
  if (flags) columns.push_back("controllable");
  FrameWriter units("storage", std::move(columns));
  std::size_t energies = 0, losses = 0;
  for (const Storage& storage : context.tables.storage) {
    const bool rated = storage.energy_rating != 0.0;
    const bool unstated = storage_energy_unstated(storage);
    // A unit whose energy is not stated at all has nothing to lose, so it is left out of this
    // count.
    energies += !rated && !unstated && storage.energy != 0.0 ? 1 : 0;
    losses += storage.charge_efficiency != 1.0 || storage.discharge_efficiency != 1.0 || storage.current_rating ||
                      storage.r != 0.0 || storage.x != 0.0 || storage.p_loss != 0.0 || storage.q_loss != 0.0 ||
                      storage.active_power_control
                  ? 1
                  : 0;
    units.begin_row(units.rows());
    units.null();
    units.integer(context.numbering.of(storage.bus));
    units.number(storage.ps);
    units.number(storage.qs);
    units.number(storage.thermal_rating);
    // A state of charge not stated is pandapower's own default, NaN.
    if (unstated) {
      units.absent();
    } else {
      // 30 MWh stored out of 40 MWh gives 75 %. Without a rating the share is written as 0, which
      // avoids the division by zero.
      units.number(rated ? storage.energy / storage.energy_rating * 100 : 0.0);
    }
    units.number(0.0);
    units.number(storage.energy_rating);
    units.number(1.0);
    units.flag(storage.in_service);
    units.null();
    // Charging is positive and discharging negative, so the discharge rating becomes the lower
    // limit with its sign turned: ratings of 20 and 30 MW give a range of -30 to 20.
    units.number(storage.charge_rating);
    units.number(-storage.discharge_rating);
    units.number(storage.qmax);
    units.number(storage.qmin);
    if (flags) extra_cell(units, storage.extras, "controllable");
    units.end_row();
  }
  emit_count(context.findings, EmitSlot::field_dropped, energies,
             " storage unit(s) state a stored energy without an energy rating; dropped: pandapower storage rows give "
             "the energy as a share of max_e_mwh");
  emit_count(context.findings, EmitSlot::field_dropped, losses,
             " storage unit(s) carry efficiencies, losses, an impedance, a current rating or an active power control "
             "that pandapower storage rows do not hold; dropped");
  units.encode(out, context.findings);
}

// Needs the set points from place_generators. The table is skipped entirely when there are no
// links.
void write_dclines(Context& context, core::json::Writer& out) {
  if (context.tables.hvdc.empty()) return;
  // Works on a copy, so links can claim the voltage of buses without a generator and leave the
  // generators' set points alone.
  BusMap<double> setpoints = context.setpoints;
  std::size_t conflicts = 0;
  // The first value at a bus wins, be it a generator's or an earlier link's, and later ones are
  // overwritten with it. The negated comparison counts a NaN as a conflict.
  const auto controlling = [&](std::uint64_t bus, double value) {
    const auto [found, inserted] = setpoints.emplace(bus, value);
    if (!inserted && !(std::fabs(found->second - value) <= 1e-9)) ++conflicts;
    return found->second;
  };
  FrameWriter lines("dcline", {"name", "from_bus", "to_bus", "p_mw", "loss_percent", "loss_mw", "vm_from_pu",
                               "vm_to_pu", "max_p_mw", "min_q_from_mvar", "max_q_from_mvar", "min_q_to_mvar",
                               "max_q_to_mvar", "in_service"});
  std::size_t floors = 0, flows = 0, received = 0, costs = 0, converters = 0;
  for (const Hvdc& link : context.tables.hvdc) {
    const double from_setpoint = controlling(link.from, link.vf);
    const double to_setpoint = controlling(link.to, link.vt);
    floors += link.pmin != 0.0 ? 1 : 0;
    flows += link.qf != 0.0 || link.qt != 0.0 ? 1 : 0;
    // pandapower computes the received power from the losses: 100 MW sent with a fixed loss of 1
    // MW and a share of 0.02 arrives as 97. A stated value that differs, or is NaN, cannot be kept
    // and is counted.
    received += std::fabs(link.pt - (link.pf - link.loss0 - link.loss1 * link.pf)) <= 1e-9 ? 0 : 1;
    costs += link.cost ? 1 : 0;
    converters += link.resistance_ohm || link.nominal_voltage_kv || link.converters_mode || link.converter1 ||
                          link.converter2
                      ? 1
                      : 0;
    lines.begin_row(lines.rows());
    lines.null();
    lines.integer(context.numbering.of(link.from));
    lines.integer(context.numbering.of(link.to));
    // The order follows the columns from `p_mw` to `max_q_to_mvar`. The proportional loss is a
    // fraction in the network and a percentage here.
    for (const double value : {link.pf, link.loss1 * 100, link.loss0, from_setpoint, to_setpoint, link.pmax, link.qminf,
                               link.qmaxf, link.qmint, link.qmaxt}) {
      lines.number(value);
    }
    lines.flag(link.in_service);
    lines.end_row();
  }
  FindingCollector& findings = context.findings;
  emit_count(findings, EmitSlot::value_substituted, conflicts,
             " dcline terminal voltage setpoint(s) coerced to the bus's controlling setpoint: pandapower enforces one "
             "voltage setpoint per bus");
  emit_count(findings, EmitSlot::field_dropped, floors,
             " dcline sending power floor(s) (pmin) dropped: pandapower dcline caps max_p_mw only");
  emit_count(findings, EmitSlot::field_dropped, flows,
             " dcline reactive flow value pair(s) (qf/qt) dropped: pandapower dcline states limits, not flows");
  emit_count(findings, EmitSlot::field_dropped, received,
             " dcline received power value(s) dropped: pandapower dcline derives the receiving end from "
             "loss_mw/loss_percent, which disagree with the stated pt");
  if (costs > 0) emit(findings, EmitSlot::field_dropped, "DC line cost curves dropped: pandapower dcline carries no cost data");
  emit_count(findings, EmitSlot::field_dropped, converters,
             " dcline converter, resistance or nominal voltage record(s) dropped: pandapower dcline has no converter "
             "data");
  lines.encode(out, findings);
}

// Two passes over the generators, one for each cost table. Needs the places, because a cost row
// names its generator by table and label and not by network position.
void write_costs(Context& context, core::json::Writer& out) {
  const std::vector<Generator>& generators = context.tables.generators.get();
  FrameWriter poly("poly_cost", {"element", "et", "cp0_eur", "cp1_eur_per_mw", "cp2_eur_per_mw2", "cq0_eur",
                                 "cq1_eur_per_mvar", "cq2_eur_per_mvar2"});
  std::size_t dropped = 0, truncated = 0, empty = 0, transitions = 0;
  for (std::size_t position = 0; position < generators.size(); ++position) {
    const std::optional<GenCost>& cost = generators[position].cost;
    // Piecewise costs are model 1 and are left for the second loop, so they do not count as
    // dropped here.
    if (!cost || cost->model == 1) continue;
    if (cost->model != 2) {
      ++dropped;
      continue;
    }
    // The tally runs on through the second loop and is reported once at the end of the function.
    transitions += cost->startup != 0.0 || cost->shutdown != 0.0 ? 1 : 0;
    const std::vector<double>& c = cost->coeffs;
    double c0 = 0, c1 = 0, c2 = 0;
    const std::size_t n = c.size();
    // An empty cost still gets a row, with all its terms zero.
    if (n == 0) ++empty;
    // Coefficients are stored from the highest power down, so they are read from the back: {0.01,
    // 20, 100} gives c2 = 0.01, c1 = 20 and c0 = 100. With more than three, the last three are
    // kept and the higher powers are lost.
    if (n == 1) c0 = c[0];
    if (n == 2) c1 = c[0], c0 = c[1];
    if (n >= 3) c2 = c[n - 3], c1 = c[n - 2], c0 = c[n - 1];
    if (n > 3) ++truncated;
    poly.begin_row(poly.rows());
    poly.integer(context.places[position].row);
    poly.text(element_type(context.places[position].table));
    for (const double value : {c0, c1, c2, 0.0, 0.0, 0.0}) poly.number(value);
    poly.end_row();
  }
  emit_count(context.findings, EmitSlot::field_dropped, dropped,
             " generator costs dropped: pandapower carries polynomial (poly_cost) and piecewise (pwl_cost) costs only");
  emit_count(context.findings, EmitSlot::value_truncated, truncated,
             " generator costs truncated to quadratic: poly_cost carries cp0/cp1/cp2 only");
  emit_count(context.findings, EmitSlot::value_defaulted, empty,
             " generator costs had no coefficients and were written as zero");
  poly.encode(out, context.findings);

  FrameWriter pwl("pwl_cost", {"power_type", "element", "et", "points"});
  std::size_t nonzero_start = 0, bad = 0;
  for (std::size_t position = 0; position < generators.size(); ++position) {
    const std::optional<GenCost>& cost = generators[position].cost;
    if (!cost || cost->model != 1) continue;
    transitions += cost->startup != 0.0 || cost->shutdown != 0.0 ? 1 : 0;
    const std::vector<double>& c = cost->coeffs;
    // The coefficients are pairs of power and cost, so an odd value at the end is ignored.
    const std::size_t points = c.size() / 2;
    bool drop = c.size() < 2 || points < 2;
    // Powers must rise strictly, since two equal ones would make the slope below a division by
    // zero. The loop stops at the first pair that does not.
    for (std::size_t k = 0; !drop && k + 1 < points; ++k) drop = c[2 * k] >= c[2 * k + 2];
    if (drop) {
      ++bad;
      continue;
    }
    // Only slopes are stored, so a curve that starts at (0, 500) reads back as one that starts at
    // (0, 0).
    nonzero_start += c[1] != 0.0 ? 1 : 0;
    pwl.begin_row(pwl.rows());
    pwl.text("p");
    pwl.integer(context.places[position].row);
    pwl.text(element_type(context.places[position].table));
    // The list of segments is written straight into the payload, as one cell made of nested
    // arrays.
    core::json::Writer& cell = pwl.raw();
    cell.begin_array(points - 1);
    for (std::size_t k = 0; k + 1 < points; ++k) {
      // Each segment becomes its start, its end and its marginal cost. The points (0, 0), (50,
      // 1000) and (100, 2500) give [0, 50, 20] and [50, 100, 30].
      const double slope = (c[2 * k + 3] - c[2 * k + 1]) / (c[2 * k + 2] - c[2 * k]);
      cell.begin_array(3);
      for (const double value : {c[2 * k], c[2 * k + 2], slope}) {
        // Non-finite numbers inside the cell become null here, because number() does not see them;
        // they do not appear in the table's null counts.
        if (std::isfinite(value)) {
          cell.float_value(value);
        } else {
          cell.null_value();
        }
      }
      cell.end_array();
    }
    cell.end_array();
    pwl.end_row();
  }
  emit_count(context.findings, EmitSlot::field_dropped, nonzero_start,
             " piecewise cost curves start at a nonzero cost; pandapower pwl_cost stores marginal cost per range only, "
             "so the absolute objective shifts by that constant");
  emit_count(context.findings, EmitSlot::field_dropped, bad,
             " piecewise cost curves dropped: fewer than two breakpoints or nonincreasing powers");
  if (pwl.rows() > 0) pwl.encode(out, context.findings);
  emit_count(context.findings, EmitSlot::field_dropped, transitions,
             " generator cost startup/shutdown value(s) dropped: pandapower cost tables carry no transition costs");
}

// Switches as bus-bus rows of the `switch` table; their name, type, rating and impedance come
// from the extras a pandapower read keeps.
void write_switches(Context& context, core::json::Writer& out) {
  if (context.tables.switches.empty() && context.zero_lines.empty()) return;
  FrameWriter rows("switch", {"bus", "element", "et", "type", "closed", "name", "z_ohm", "in_ka"});
  std::size_t unknown = 0, extras = 0;
  for (const Switch& item : context.tables.switches) {
    // `context.kind` has an entry for each bus of the network, so it serves as the membership
    // test. Without it, the numbering would make up an index for an unknown bus and the row would
    // point at a wrong or missing one.
    if (!context.kind.contains(item.from) || !context.kind.contains(item.to)) {
      ++unknown;
      continue;
    }
    const auto extra = [&](std::string_view name) { return item.extras.find(name); };
    // Counts the extras that reached a cell. A member with the wrong type does not raise it, so
    // the comparison with the number of extras at the end of the row reports it as lost.
    std::size_t used = 0;
    rows.begin_row(rows.rows());
    rows.integer(context.numbering.of(item.from));
    rows.integer(context.numbering.of(item.to));
    rows.text("b");
    const auto text_or_null = [&](std::string_view name) {
      const auto value = extra(name);
      if (value && value->is_string()) {
        rows.text(value->as_string());
        ++used;
      } else {
        rows.null();
      }
    };
    // A NaN fallback means that the column states nothing, so it goes through absent() and not
    // through number(), which would report it.
    const auto number_or = [&](std::string_view name, double fallback) {
      const auto value = extra(name);
      const std::optional<double> number = value ? cell_number(*value) : std::nullopt;
      if (number) {
        rows.number(*number);
        ++used;
      } else if (std::isfinite(fallback)) {
        rows.number(fallback);
      } else {
        rows.absent();
      }
    };
    text_or_null("type");
    rows.flag(item.closed);
    text_or_null("name");
    number_or("z_ohm", 0.0);
    number_or("in_ka", std::numeric_limits<double>::quiet_NaN());
    rows.end_row();
    extras += used < item.extras.size() ? 1 : 0;
  }
  // These rows follow the real switches and continue their labels. Type and name stay empty, and
  // the contact impedance is 0.
  for (const Context::ZeroLine& line : context.zero_lines) {
    rows.begin_row(rows.rows());
    rows.integer(context.numbering.of(line.from));
    rows.integer(context.numbering.of(line.to));
    rows.text("b");
    rows.null();
    rows.flag(line.closed);
    rows.null();
    rows.number(0.0);
    if (std::isfinite(line.in_ka)) {
      rows.number(line.in_ka);
    } else {
      rows.absent();
    }
    rows.end_row();
  }
  // The names were collected by the branch writer; samples() supplies those shown in the message
  // and count() the total.
  if (!context.zero_line_names.empty()) {
    emit(context.findings, EmitSlot::value_substituted,
         core::str_cat(context.zero_line_names.count(),
                       " branch(es) without impedance written as bus-bus switches (closed where the branch is in "
                       "service, its charging as shunts at its ends): pandapower's power flow cannot take a line or "
                       "transformer of zero impedance: ",
                       context.zero_line_names.samples()));
  }
  emit_count(context.findings, EmitSlot::record_dropped, unknown,
             " switch(es) dropped: a bus they join is not in the network");
  emit_count(context.findings, EmitSlot::extras_dropped, extras,
             " switch record(s) carry extras other than name, type, z_ohm and in_ka that the pandapower JSON writer "
             "does not replay; dropped");
  rows.encode(out, context.findings);
}

// What the target cannot carry at all, found before any table is written.
void report_dropped(const Context& context, FindingCollector& findings) {
  const BalancedNetworkTables& tables = context.tables;
  emit_count(findings, EmitSlot::record_dropped, tables.transformers_3w.size(),
             " 3-winding transformer(s) dropped: the pandapower JSON writer emits no trafo3w table");
  bool bands = false;
  for (const Bus& bus : tables.buses) bands = bands || bus.evhi || bus.evlo;
  if (bands) {
    emit(findings, EmitSlot::field_dropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  }
  emit_count(findings, EmitSlot::record_dropped, tables.static_var_compensators.size(),
             " static var compensator(s) dropped: the pandapower JSON writer does not model them");
  std::size_t caps = 0, sources = 0, regulation = 0;
  for (const Generator& generator : tables.generators) {
    // A generator counts when its capability record differs from a default one in some field.
    caps += generator.caps != GeneratorCaps{} ? 1 : 0;
    sources += generator.energy_source != EnergySource::other ? 1 : 0;
    regulation += generator.regulating_terminal || generator.regulated_bus || generator.active_power_control ? 1 : 0;
  }
  if (caps > 0) {
    emit(findings, EmitSlot::field_dropped,
         core::str_cat("generator capability/ramp columns dropped for ", caps,
                       " generator(s): pandapower gen tables have no MATPOWER capability columns"));
  }
  std::size_t angles = 0, ratings = 0, currents = 0, solutions = 0, names = 0, controls = 0;
  for (const Branch& branch : tables.branches) {
    // Limits of -360 and 360 degrees are MATPOWER's way of stating none, so only tighter ones
    // count as lost.
    angles += branch.angmin > -360 || branch.angmax < 360 ? 1 : 0;
    // A rating of zero is unset, and one equal to rate_a is already carried by the loading limit.
    // With ratings of 100, 100 and 120 the branch counts once, for rate_c.
    const auto differs = [&](double rate) {
      return std::fabs(rate) > k_epsilon && std::fabs(rate - branch.rate_a) > k_epsilon;
    };
    ratings += differs(branch.rate_b) || differs(branch.rate_c) ? 1 : 0;
    currents += branch.current_ratings ? 1 : 0;
    solutions += branch.solution ? 1 : 0;
    names += branch.name ? 1 : 0;
    controls += branch.control ? 1 : 0;
  }
  emit_count(findings, EmitSlot::field_dropped, angles,
             " branch angle limit(s) dropped: pandapower line/trafo tables do not carry MATPOWER angle limits");
  emit_count(findings, EmitSlot::field_dropped, ratings,
             " branch rate_b/rate_c value set(s) dropped: pandapower carries one loading limit");
  emit_count(findings, EmitSlot::field_dropped, currents,
             " branch current rating record(s) dropped: pandapower line/trafo tables carry MVA loading limits, not "
             "current ratings");
  warn_dropped_rating_sets(vocabulary(), k_pandapower_label, tables.branches.get(), findings);
  warn_dropped_area_fields(vocabulary(), k_pandapower_label, false, BalancedNetwork(tables), findings);
  emit_count(findings, EmitSlot::field_dropped, solutions,
             " branch solution value set(s) dropped: pandapower branch result tables are not written");
  std::size_t no_kv = 0;
  // Matches the buses that write_pandapower_buses gives 1 kV.
  for (const Bus& bus : tables.buses) no_kv += bus.base_kv <= 0 ? 1 : 0;
  emit_count(findings, EmitSlot::value_defaulted, no_kv,
             " bus(es) carry no base_kv; written with vn_kv = 1 so pandapower's ohm-based model stays defined "
             "(per-unit impedances are preserved exactly)");
  emit_count(findings, EmitSlot::field_dropped, names, " branch name(s) dropped: pandapower line and trafo names are written null");
  emit_count(findings, EmitSlot::field_dropped, controls,
             " branch tap/phase control record(s) dropped: the trafo tap columns carry the tap value only");
  emit_count(findings, EmitSlot::field_dropped, sources,
             " generator energy source(s) other than `other` dropped: pandapower gen tables have no fuel column");
  emit_count(findings, EmitSlot::field_dropped, regulation,
             " generator regulating terminal, regulated bus or active power control record(s) dropped: pandapower gen "
             "tables regulate their own bus");
  std::size_t shunt_controls = 0;
  for (const Shunt& shunt : tables.shunts) shunt_controls += shunt.section_count || shunt.control ? 1 : 0;
  emit_count(findings, EmitSlot::field_dropped, shunt_controls,
             " shunt section count or switching control record(s) dropped: pandapower shunt rows carry one step");
  const auto extras = [&](std::string_view kind, std::size_t count) {
    emit_count(findings, EmitSlot::extras_dropped, count,
               core::str_cat(" ", kind, " record(s) carry extras that the pandapower JSON writer does not replay; "
                                        "dropped"));
  };
  // With an empty `replayed` list, any extra member makes the record count.
  const auto with_extras = [](const auto& list, std::span<const std::string_view> replayed = {}) {
    std::size_t count = 0;
    for (const auto& record : list) count += extras_beyond(record.extras, replayed) ? 1 : 0;
    return count;
  };
  extras("bus", with_extras(tables.buses));
  extras("load", with_extras(tables.loads, k_load_dispatch));
  extras("shunt", with_extras(tables.shunts));
  extras("branch", with_extras(tables.branches, k_branch_ratings));
  extras("HVDC", with_extras(tables.hvdc));
  extras("storage", with_extras(tables.storage, k_storage_dispatch));
}

}  // namespace

namespace {

// Prepares the shared context, writes the tables into one tree and serialises it together with the
// findings. `dc_link_note` is recorded first, when the caller has replaced DC links.
CaseText write_pandapower_tables(const BalancedNetwork& network, std::optional<std::string> dc_link_note) {
  const BalancedNetworkTables& tables = network.tables();
  // Initialises the members by position; the first four are the tables, base power, frequency and
  // bus numbering, and the rest start empty.
  Context context{tables, tables.base_mva, tables.base_frequency, BusNumbering(tables.buses.get()), {}, {}, {}, {}, {}, {}, {}, {}};
  if (dc_link_note) emit(context.findings, EmitSlot::value_substituted, std::move(*dc_link_note));
  context.voltage.reserve(tables.buses.size());
  context.kind.reserve(tables.buses.size());
  // Must come before the calls below: placing generators reads the kinds, and the branch and shunt
  // writers read the voltages.
  for (const Bus& bus : tables.buses) {
    context.voltage[bus.id] = bus.base_kv > 0 ? bus.base_kv : 1.0;
    context.kind[bus.id] = bus.kind;
  }
  report_dropped(context, context.findings);
  place_generators(context);
  // Written as a negated test so that NaN is caught as well. The replacement has to happen before
  // the branch writer, which divides by the frequency, and the same value is stored as `f_hz`, so
  // the charging still converts back.
  if (!(std::isfinite(context.frequency) && context.frequency > 0)) {
    emit(context.findings, EmitSlot::value_substituted,
         core::str_cat("system base frequency ", message_float(context.frequency),
                       " Hz is not a positive number; written as 50 Hz"));
    context.frequency = 50.0;
  }
  if (context.numbering.substituted > 0) {
    std::string pairs;
    for (const std::string& pair : context.numbering.pairs) pairs += core::str_cat(pairs.empty() ? "" : ", ", pair);
    emit(context.findings, EmitSlot::value_substituted,
         core::str_cat(context.numbering.substituted,
                       " bus number(s) cannot be written as their number minus one and take another index: ", pairs));
  }

  // The members come out sorted by key, so the order of the calls below matters for the data they
  // hand on and not for the layout of the document.
  core::json::TreeBuilder document(core::json::ObjectOrder::sorted);
  document.begin_object();
  document.key("_class");
  document.string_value("pandapowerNet");
  document.key("_module");
  document.string_value("pandapower.auxiliary");
  document.key("_object");
  document.begin_object();
  // Filled by the branch writer and then by the load writer, and read by the shunt writer. The
  // shunt table must therefore be the last of the three.
  std::vector<ChargingShunt> charging_shunts;
  write_pandapower_branches(context, document, charging_shunts);
  write_pandapower_buses(context, document);
  write_pandapower_loads(context, document, charging_shunts);
  write_pandapower_shunts(context, document, charging_shunts);
  write_pandapower_generators(context, document);
  write_storage(context, document);
  write_dclines(context, document);
  // Needs the zero-impedance branches that write_pandapower_branches collected.
  write_switches(context, document);
  write_costs(context, document);
  document.key("name");
  document.string_value(tables.name);
  document.key("f_hz");
  document.f64_number(context.frequency);
  document.key("sn_mva");
  document.f64_number(context.base_mva);
  document.key("version");
  document.string_value("3.0.0");
  document.key("format_version");
  document.string_value("3.0.0");
  document.end_object();
  document.end_object();
  const core::json::ValueTree tree = document.finish();
  // The findings are moved out here, so nothing may be added to the context afterwards.
  return serialize_case_json(vocabulary(), tree.root(), std::move(context.findings));
}

}  // namespace

CaseText write_pandapower_json(const BalancedNetwork& network) {
  // pandapower's dcline holds the voltage at both its ends: a link with an end that holds none is
  // written as what its ends do.
  if (!has_dc_link_end_without_voltage_control(network.tables())) return write_pandapower_tables(network, std::nullopt);
  // The replacement edits the network, so it works on a copy and the caller's network stays as it
  // was. The copy is made only when some link needs it.
  BalancedNetwork copy = network;
  // Adds loads and generators to the copy, so the placement and the tables that follow treat them
  // like those of the network itself.
  const EndInjectedLinks replaced = write_dc_links_as_end_injections(copy);
  return write_pandapower_tables(
      copy, core::str_cat(replaced.count,
                          " DC line(s) with an end whose converter holds no voltage (a line-commutated converter, "
                          "one that controls its reactive power, or an end without converter data at a PQ bus) "
                          "written as loads of the power each such end takes, "
                          "reactive power included, and generators holding the voltage at the ends that do: "
                          "pandapower's dcline holds the voltage at both ends (first: DC line ",
                          replaced.first, ")"));
}

}  // namespace kelvane::tx
