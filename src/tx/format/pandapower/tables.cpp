// pandapower row rules: element indexes, bus references, loads, costs, results, geo points and the
// tables and columns the network does not carry.
#include "tx/format/pandapower/tables.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/pandapower/findings.h"

namespace kelvane::tx {
namespace {

using core::json::NumberKind;
using core::json::Value;

// An integral float in 0 <= value < 2^63, as an index.
std::optional<std::uint64_t> integral_index(double value) noexcept {
  // The range test has to come before the cast, because converting a double outside the target
  // range to an integer is undefined behaviour. So 3.0 gives 3 and -0.0 gives 0, while 3.5, -1.0,
  // NaN and an infinity give nothing.
  if (!std::isfinite(value) || value != std::trunc(value) || value < 0.0 || value >= k_two_pow_63) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// Tries the exact integer reading first and falls back to a float with no fraction, so an index
// written as 7.0 names the same element as 7. Row labels and the `element` cells of costs both
// come through here, which is what lets the two match as keys.
std::optional<std::uint64_t> element_index(Value cell) noexcept {
  if (const std::optional<std::uint64_t> index = cell_index(cell)) return index;
  if (cell.is_number()) return integral_index(cell.as_number().as_double());
  return std::nullopt;
}

// A bus reference as read: a non-negative integer, a negative one, a float, or nothing usable.
struct Reference {
  // `unusable` is the starting kind, so a default Reference means that no reading succeeded.
  // `value` counts only with `unsigned_value` and `real` only with `real`; a `negative` reference
  // carries no number, as it is used only to pick the error message.
  enum class Kind : std::uint8_t { unsigned_value, negative, real, unusable } kind = Kind::unusable;
  std::uint64_t value = 0;
  double real = 0;
};

Reference read_reference(Value cell) noexcept {
  Reference reference;
  if (cell.is_number()) {
    const core::json::Number number = cell.as_number();
    if (number.kind == NumberKind::u64) return {Reference::Kind::unsigned_value, number.u64, 0};
    // An i64 number is taken as negative without a look at its value, so this relies on the JSON
    // layer handing non-negative integers over as u64.
    if (number.kind == NumberKind::i64) return {Reference::Kind::negative, 0, 0};
    return {Reference::Kind::real, 0, number.f64};
  }
  if (!cell.is_string()) return reference;
  // Text is tried as a plain integer first, because a double cannot hold every integer above 2^53
  // and a large index could turn into its neighbour. Only text that is not a run of digits with an
  // optional sign, or that does not fit, reaches the float parse at the end.
  const std::string_view text = trim_white_space(cell.as_string());
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool all_digits = !digits.empty();
  for (const char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) {
    std::uint64_t value = 0;
    bool fits = true;
    for (const char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying. With the maximum 18446744073709551615, a value of
      // 1844674407370955161 still takes a final 5, but a final 6 lowers the limit to
      // 1844674407370955160 and the number no longer fits.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    // The magnitude of the lowest 64-bit signed integer, 2^63, which is one more than the highest.
    // A more negative text falls through to the float parse, and `resolve_pandapower_bus` still
    // finds it negative there.
    const std::uint64_t negative_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (fits && !negative) return {Reference::Kind::unsigned_value, value, 0};
    if (fits && negative && value <= negative_limit) {
      // "-0" is bus 0 and not a negative reference.
      return value == 0 ? Reference{Reference::Kind::unsigned_value, 0, 0} : Reference{Reference::Kind::negative, 0, 0};
    }
  }
  if (const std::optional<double> number = parse_number_cell(text)) return {Reference::Kind::real, 0, *number};
  return reference;
}

// `{table}` row {label}: the head of every row message.
std::string row_head(const PandasFrame& frame, std::size_t row) {
  return core::str_cat("`", frame.name, "` row ", frame_row_label(frame, row), ": ");
}

// Takes JSON numbers only: a number written as text gives nothing, which makes the whole `points`
// cell of a piecewise cost unusable.
std::optional<double> number_element(Value value) noexcept {
  if (!value.is_number() || std::isnan(value.as_number().as_double())) return std::nullopt;  // a NaN is missing
  return value.as_number().as_double();
}

// The match is exact and case-sensitive. An element type that gives nothing here does not fail the
// read: the cost readers skip the row and count it for one finding per table.
std::optional<CostElementKind> cost_element_kind(std::string_view text) noexcept {
  if (text == "gen") return CostElementKind::gen;
  if (text == "ext_grid") return CostElementKind::ext_grid;
  if (text == "sgen") return CostElementKind::sgen;
  return std::nullopt;
}

// The `et` and `element` cells of a cost row, or the refusal.
struct CostTarget {
  // A view that owns no characters, so the text it was taken from must stay alive while the target
  // is in use.
  std::string_view et;
  std::uint64_t element = 0;
};

// Runs before the callers look at the element type, so a row with a missing `et` or an unusable
// `element` refuses the whole cost table, even if its type is one whose costs would only have been
// skipped.
CaseResult<CostTarget> read_cost_target(const PandasFrame& frame, std::size_t row) {
  const std::optional<std::string_view> et = frame_text(frame, row, "et");
  if (!et) {
    return pandapower_format_error(
        core::str_cat("`", frame.name, "` row ", frame_row_label(frame, row), ": required column `et` is missing"));
  }
  const std::optional<Value> element_cell = frame_cell(frame, row, "element");
  const std::optional<std::uint64_t> element = element_cell ? element_index(*element_cell) : std::nullopt;
  if (!element) {
    return pandapower_format_error(core::str_cat(
        "`", frame.name, "` row ", frame_row_label(frame, row),
        ": required column `element` is missing or not a non-negative integer in the id range 0..2^63"));
  }
  return CostTarget{*et, *element};
}

CaseError duplicate_cost(const PandasFrame& frame, std::size_t row, const CostTarget& target) {
  return pandapower_format_error(core::str_cat("`", frame.name, "` row ", frame_row_label(frame, row),
                                               ": duplicate cost for et `", target.et, "` element ", target.element));
}

void note_unsupported_costs(std::string_view table, std::size_t count, FindingCollector& findings) {
  if (count == 0) return;
  record_finding(findings, k_read_pandapower_table_unsupported,
                 core::str_cat("`", table, "`: ", count,
                               " row(s) skipped; only gen/ext_grid/sgen costs map onto kelvane generators"));
}

}  // namespace

std::string_view cost_element_kind_name(CostElementKind kind) noexcept {
  switch (kind) {
    case CostElementKind::gen: return "Gen";
    case CostElementKind::ext_grid: return "ExtGrid";
    case CostElementKind::sgen: return "Sgen";
  }
  // Reached only by a value that is not one of the enumerators. It keeps the function from running
  // off its end without a result.
  return "Gen";
}

// The result is the DataFrame's own label, not the row's position: with an index of 0, 2, 5 the
// row at position 1 gives 2. A row past the end of the index gets a default Value as its label
// instead of a read out of bounds.
CaseResult<std::uint64_t> pandapower_row_index(const PandasFrame& frame, std::size_t row) {
  const Value label = row < frame.index.size() ? frame.index[row] : Value{};
  if (const std::optional<std::uint64_t> index = element_index(label)) return *index;
  return pandapower_format_error(core::str_cat("`", frame.name, "` row at position ", row, ": index `",
                                               cell_text(label),
                                               "` is not a non-negative integer in the id range 0..2^63"));
}

// Sorts a bad reference into one of several errors, in a fixed order: missing, negative, out of
// range, not an integer, unknown bus. For example "-2.0" is reported as negative, but "-1.5" as
// not an integer, since the sign of a float is looked at only once it is known to be whole.
CaseResult<std::uint64_t> resolve_pandapower_bus(const PandasFrame& frame, std::size_t row, std::string_view column,
                                                 const PandapowerBusMap& buses) {
  const std::optional<Value> cell = frame_cell(frame, row, column);
  if (!cell || cell->is_null()) {
    return pandapower_format_error(core::str_cat(row_head(frame, row), "missing bus reference `", column, "`"));
  }
  const Reference reference = read_reference(*cell);
  std::optional<std::uint64_t> value;
  bool negative = reference.kind == Reference::Kind::negative;
  bool outside = false;
  if (reference.kind == Reference::Kind::unsigned_value) {
    // An unsigned value can lie between 2^63 and 2^64, so it needs its own range test. `value` is
    // set even then, which does no harm because the `outside` error returns before `value` is
    // used.
    outside = reference.value >= static_cast<std::uint64_t>(k_two_pow_63);
    value = reference.value;
  } else if (reference.kind == Reference::Kind::real && std::isfinite(reference.real) &&
             reference.real == std::trunc(reference.real)) {
    negative = reference.real < 0.0;
    outside = reference.real >= k_two_pow_63;
    // The cast is made only once the sign and range are known to fit; otherwise `value` stays
    // empty and one of the errors below returns.
    if (!negative && !outside) value = static_cast<std::uint64_t>(reference.real);
  }
  if (negative) {
    return pandapower_format_error(
        core::str_cat(row_head(frame, row), "bus reference `", column, "` is negative (", cell_text(*cell), ")"));
  }
  if (outside) {
    return pandapower_format_error(core::str_cat(row_head(frame, row), "bus reference `", column,
                                                 "` is outside the id range 0..2^63 (", cell_text(*cell), ")"));
  }
  if (!value) {
    return pandapower_format_error(core::str_cat(row_head(frame, row), "bus reference `", column,
                                                 "` is not an integer (`", cell_text(*cell), "`)"));
  }
  // The caller gets the id the map holds for this bus, not the number in the cell. Records must
  // store the returned id, as the two need not be equal.
  const std::optional<std::uint64_t> found = buses.find(*value);
  if (!found) {
    return pandapower_format_error(
        core::str_cat(row_head(frame, row), "bus reference `", column, "` points to unknown bus ", *value));
  }
  return *found;
}

// A zone is optional: a missing column and a cell that `cell_index` cannot read both give zone 1,
// with no error and no finding from here.
std::uint64_t pandapower_zone(const PandasFrame& frame, std::size_t row) noexcept {
  const std::optional<Value> cell = frame_cell(frame, row, "zone");
  if (!cell) return 1;
  return cell_index(*cell).value_or(1);
}

// The base voltage has no default, so a bus without a numeric one refuses the read. The sign and
// size are not checked here, so code that divides by the voltage has to handle zero itself.
CaseResult<double> read_bus_vn_kv(const PandasFrame& frame, std::size_t row) {
  const std::optional<Value> cell = frame_cell(frame, row, "vn_kv");
  if (cell) {
    if (const std::optional<double> kv = cell_number(*cell)) return *kv;
  }
  return pandapower_format_error(
      core::str_cat(row_head(frame, row), "required column `vn_kv` is missing or not numeric"));
}

// Accepts the point either as a JSON object or as text holding one. Whatever does not have the
// expected shape gives no location and no error, so a bad coordinate cannot stop the rest of the
// read.
std::optional<Location> read_pandapower_geo_point(std::optional<Value> cell) {
  if (!cell) return std::nullopt;
  // Declared outside the block below because `object` is taken from this tree's root and is still
  // read after the block ends.
  core::json::ValueTree parsed;
  Value object = *cell;
  if (cell->is_string()) {
    auto tree = core::json::parse_value_tree(cell->as_string(), core::json::ObjectOrder::sorted);
    if (!tree.ok()) return std::nullopt;
    parsed = std::move(tree).value();
    object = parsed.root();
  }
  if (!object.is_object()) return std::nullopt;
  const std::optional<Value> type = object.find("type");
  if (!type || !type->is_string() || type->as_string() != "Point") return std::nullopt;
  const std::optional<Value> coordinates = object.find("coordinates");
  // Coordinates past the second, such as a height, are ignored: [7.5, 51.2, 300] gives x 7.5 and y
  // 51.2.
  if (!coordinates || !coordinates->is_array() || coordinates->size() < 2) return std::nullopt;
  const std::optional<double> x = cell_number(coordinates->element(0));
  const std::optional<double> y = cell_number(coordinates->element(1));
  if (!x || !y) return std::nullopt;
  Location location;
  location.x = *x;
  location.y = *y;
  return location;
}

// Each row becomes one Load in row order, in service or not. A bad bus reference on one row
// returns the error and discards the loads already built.
CaseResult<std::vector<Load>> read_pandapower_loads(Value network_map, const PandapowerBusMap& buses,
                                                    bool voltage_dependent, FindingCollector& findings) {
  // The columns kept out of a load's extras. Those also in `k_not_carried` are lost and reported;
  // the others are read below. A column newly read into a member belongs in this list too, or its
  // value would be held twice.
  static constexpr std::array<std::string_view, 14> k_known = {
      "name",    "bus",     "p_mw",    "q_mvar",  "const_z_percent", "const_i_percent", "const_z_p_percent",
      "const_i_p_percent", "const_z_q_percent", "const_i_q_percent", "sn_mva", "scaling", "in_service", "type"};
  static constexpr std::array<std::string_view, 3> k_not_carried = {"name", "sn_mva", "type"};
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, "load");
  if (!read.ok()) return std::move(read).error();
  std::vector<Load> loads;
  if (!read.value()) return loads;
  const PandasFrame& frame = *read.value();
  report_repeated_columns(frame, findings);
  FrameExtras extras(frame, k_known);
  DroppedColumns dropped = DroppedColumns::named(frame, k_not_carried);
  loads.reserve(frame.row_count());
  std::size_t dispatched = 0;
  // The percentage for P or Q alone wins over the general one as soon as its cell exists. If that
  // cell holds no number the result is 0, not the general percentage.
  const auto specific = [&](std::size_t row, std::string_view column, std::string_view general) {
    return frame_cell(frame, row, column) ? frame_number_or(frame, row, column, 0.0)
                                          : frame_number_or(frame, row, general, 0.0);
  };
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    const double scaling = frame_number_or(frame, row, "scaling", 1.0);
    bool zip = false;
    for (std::string_view column : {"const_z_percent", "const_i_percent", "const_z_p_percent", "const_i_p_percent",
                                    "const_z_q_percent", "const_i_q_percent"}) {
      // One nonzero percentage in either the general or the P and Q columns is enough. A load with
      // all of them at zero stays plain constant power and gets no voltage model.
      zip = zip || frame_number_or(frame, row, column, 0.0) != 0.0;
    }
    zip = zip && voltage_dependent;
    Load load;
    // Scaling is applied here, before the split below, so the parts of the model are already
    // scaled and must not be multiplied by `model.scaling` again.
    load.p = load_power_cell(frame, row, "p_mw") * scaling;
    load.q = load_power_cell(frame, row, "q_mvar") * scaling;
    if (zip) {
      const double zp = specific(row, "const_z_p_percent", "const_z_percent");
      const double ip = specific(row, "const_i_p_percent", "const_i_percent");
      const double zq = specific(row, "const_z_q_percent", "const_z_percent");
      const double iq = specific(row, "const_i_q_percent", "const_i_percent");
      ZipLoadModel model;
      model.p_constant_impedance = zp * load.p / 100;
      model.p_constant_current = ip * load.p / 100;
      // Constant power takes what the other two shares leave, so the three parts add up to
      // `load.p`. With `p_mw` 10, scaling 0.5, 20 percent impedance and 30 percent current, the
      // load is 5 and its parts are 1, 1.5 and 2.5.
      model.p_constant_power = load.p - zp * load.p / 100 - ip * load.p / 100;
      model.q_constant_impedance = zq * load.q / 100;
      model.q_constant_current = iq * load.q / 100;
      model.q_constant_power = load.q - zq * load.q / 100 - iq * load.q / 100;
      model.scaling = scaling;
      load.voltage_model = LoadVoltageModel{model};
    }
    CaseResult<std::uint64_t> bus = resolve_pandapower_bus(frame, row, "bus", buses);
    if (!bus.ok()) return std::move(bus).error();
    load.bus = bus.value();
    load.in_service = frame_bool_or(frame, row, "in_service", true);
    if (load.in_service && frame_bool_or(frame, row, "controllable", false)) ++dispatched;
    load.extras = extras.row(row);
    dropped.note_row(row);
    loads.push_back(std::move(load));
  }
  dropped.report(findings);
  if (dispatched > 0) {
    record_finding(findings, k_read_pandapower_value_unsupported,
                   core::str_cat("`load`: ", dispatched,
                                 " controllable load(s) in service read at their stated power: pandapower's OPF "
                                 "dispatches them within `min_p_mw`..`max_p_mw`, the network's loads are not "
                                 "dispatched (their `controllable` and limits are kept as extras, which a pandapower write writes "
                                 "back)"));
  }
  return loads;
}

CaseResult<PandapowerCostMap> read_pandapower_poly_cost(Value network_map, FindingCollector& findings) {
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, "poly_cost");
  if (!read.ok()) return std::move(read).error();
  PandapowerCostMap costs;
  if (!read.value()) return costs;
  const PandasFrame& frame = *read.value();
  report_repeated_columns(frame, findings);
  std::size_t reactive = 0;
  std::size_t unsupported = 0;
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    CaseResult<CostTarget> target = read_cost_target(frame, row);
    if (!target.ok()) return std::move(target).error();
    const std::optional<CostElementKind> kind = cost_element_kind(target.value().et);
    if (!kind) {
      ++unsupported;
      continue;
    }
    for (std::string_view column : {"cq2_eur_per_mvar2", "cq1_eur_per_mvar", "cq0_eur"}) {
      if (frame_number_or(frame, row, column, 0.0) != 0.0) {
        ++reactive;
        // Stops at the first nonzero coefficient, so the finding counts rows and not coefficients.
        break;
      }
    }
    GenCost cost;
    cost.model = 2;
    cost.ncost = 3;
    // Highest power first, and always three entries even when the leading ones are zero.
    // Coefficients 0.01, 20 and 100 cost 25 + 1000 + 100 = 1125 at 50 MW.
    cost.coeffs = {frame_number_or(frame, row, "cp2_eur_per_mw2", 0.0), frame_number_or(frame, row, "cp1_eur_per_mw", 0.0),
                   frame_number_or(frame, row, "cp0_eur", 0.0)};
    // `emplace` leaves an existing entry alone and says so, which is how a second row for the same
    // element is noticed. Within one table that refuses the read, as neither row has a better
    // claim.
    if (!costs.emplace(std::pair{*kind, target.value().element}, std::move(cost)).second) {
      return duplicate_cost(frame, row, target.value());
    }
  }
  if (reactive > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`poly_cost`: reactive cost coefficients (cq*) nonzero on ", reactive,
                                 " rows; only active power costs are read"));
  }
  note_unsupported_costs("poly_cost", unsupported, findings);
  return costs;
}

// Turns the segments of start, end and marginal cost into breakpoints of power and total cost.
// Rows for reactive power, unsupported elements or bad points are skipped before they reach the
// map, so an element may have one active and one reactive row without counting as a duplicate.
CaseResult<PandapowerCostMap> read_pandapower_pwl_cost(Value network_map, FindingCollector& findings) {
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, "pwl_cost");
  if (!read.ok()) return std::move(read).error();
  PandapowerCostMap costs;
  if (!read.value()) return costs;
  const PandasFrame& frame = *read.value();
  report_repeated_columns(frame, findings);
  std::size_t reactive = 0;
  std::size_t unsupported = 0;
  std::size_t bad_points = 0;
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    CaseResult<CostTarget> target = read_cost_target(frame, row);
    if (!target.ok()) return std::move(target).error();
    // A missing, empty or non-text `power_type` counts as active power; only text other than "p"
    // or "P" skips the row.
    if (const std::optional<Value> power_type = frame_cell(frame, row, "power_type");
        power_type && power_type->is_string() && !power_type->as_string().empty()) {
      const std::string_view text = power_type->as_string();
      if (!(text.size() == 1 && (text[0] == 'p' || text[0] == 'P'))) {
        ++reactive;
        continue;
      }
    }
    const std::optional<CostElementKind> kind = cost_element_kind(target.value().et);
    if (!kind) {
      ++unsupported;
      continue;
    }
    const std::optional<Value> points = frame_cell(frame, row, "points");
    std::vector<std::array<double, 3>> segments;
    // `good` also guards both loops, so the first fault ends the scan and the whole row is
    // skipped. A curve is never built from part of its segments.
    bool good = points && points->is_array() && points->size() > 0;
    for (std::size_t i = 0; good && i < points->size(); ++i) {
      const Value entry = points->element(i);
      good = entry.is_array() && entry.size() == 3;
      std::array<double, 3> segment{};
      for (std::size_t k = 0; good && k < 3; ++k) {
        const std::optional<double> number = number_element(entry.element(k));
        good = number.has_value();
        if (good) segment[k] = *number;
      }
      good = good && segment[1] > segment[0];
      // Each segment must start exactly where the one before it ended, with no tolerance: 0..50
      // then 50..100 is accepted, 0..50 then 60..100 is not. The breakpoint form keeps only one
      // power per joint, so it could not hold a gap.
      good = good && (segments.empty() || segment[0] == segments.back()[1]);
      if (good) segments.push_back(segment);
    }
    if (!good) {
      ++bad_points;
      continue;
    }
    GenCost cost;
    cost.model = 1;
    // n segments have n + 1 breakpoints, each stored as a pair, hence twice `ncost` numbers. The
    // check above ensures at least one segment, so `front()` is valid.
    cost.ncost = segments.size() + 1;
    cost.coeffs.reserve(2 * cost.ncost);
    cost.coeffs.push_back(segments.front()[0]);
    // Marginal costs fix the curve only up to a constant, so the cost is set to zero at the start
    // of the first segment, even if that is not at zero power.
    cost.coeffs.push_back(0.0);
    double total = 0.0;
    for (const auto& segment : segments) {
      // Adds the segment's width times its marginal cost. Segments 0..50 at 10 and 50..100 at 12
      // give the points (0, 0), (50, 500) and (100, 1100).
      total += (segment[1] - segment[0]) * segment[2];
      cost.coeffs.push_back(segment[1]);
      cost.coeffs.push_back(total);
    }
    if (!costs.emplace(std::pair{*kind, target.value().element}, std::move(cost)).second) {
      return duplicate_cost(frame, row, target.value());
    }
  }
  if (reactive > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`pwl_cost`: ", reactive,
                                 " reactive power row(s) skipped; only active power costs are read"));
  }
  note_unsupported_costs("pwl_cost", unsupported, findings);
  if (bad_points > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`pwl_cost`: ", bad_points,
                                 " row(s) with missing, noncontiguous, or nonincreasing points skipped"));
  }
  return costs;
}

// Merges into `poly`, which holds the result afterwards. An element stated in both tables is only
// a finding, unlike a duplicate within one table, and a piecewise row skipped for bad points
// leaves the polynomial in place with no conflict reported.
void combine_pandapower_costs(PandapowerCostMap& poly, const PandapowerCostMap& pwl, FindingCollector& findings) {
  for (const auto& [key, cost] : pwl) {
    if (poly.emplace(key, cost).second) continue;
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`pwl_cost`: et `", cost_element_kind_name(key.first), "` element ", key.second,
                                 " also states a poly_cost; the polynomial curve is kept"));
  }
}

CaseResult<PandapowerResultMap> read_pandapower_result_table(Value network_map, std::string_view table,
                                                             FindingCollector& findings) {
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, table);
  if (!read.ok()) return std::move(read).error();
  PandapowerResultMap results;
  if (!read.value()) return results;
  const PandasFrame& frame = *read.value();
  report_repeated_columns(frame, findings);
  results.reserve(frame.row_count());
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    CaseResult<std::uint64_t> index = pandapower_row_index(frame, row);
    if (!index.ok()) return std::move(index).error();
    // Assignment lets a later row with the same index replace the earlier one, where the cost
    // tables would refuse it. A power without a number is stored as 0.
    results[index.value()] = {frame_number_or(frame, row, "p_mw", 0.0), frame_number_or(frame, row, "q_mvar", 0.0)};
  }
  return results;
}

// An absent or empty table is passed over in silence. The frame is still read, so a table that
// cannot be read fails here even though its content would be ignored.
CaseResult<void> report_ignored_pandapower_table(Value network_map, std::string_view table, std::string_view reason,
                                                 FindingCollector& findings) {
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(network_map, table);
  if (!read.ok()) return std::move(read).error();
  if (!read.value() || read.value()->row_count() == 0) return {};
  record_finding(findings, k_read_pandapower_table_unsupported,
                 core::str_cat("`", table, "` table ignored (", read.value()->row_count(), " rows): ", reason));
  return {};
}

DroppedColumns DroppedColumns::named(const PandasFrame& frame, std::span<const std::string_view> dropped) {
  return DroppedColumns(frame, dropped, true);
}

DroppedColumns DroppedColumns::except(const PandasFrame& frame, std::span<const std::string_view> used) {
  return DroppedColumns(frame, used, false);
}

DroppedColumns::DroppedColumns(const PandasFrame& frame, std::span<const std::string_view> names,
                               bool names_are_dropped)
    : frame_(frame) {
  // One counter per frame column, in frame order, so that a column's position indexes it directly.
  // `positions_` holds just the columns `note_row` looks at.
  counts_.reserve(frame.columns.size());
  for (std::size_t i = 0; i < frame.columns.size(); ++i) {
    bool listed = false;
    for (const std::string_view name : names) listed = listed || name == frame.columns[i];
    // One test serves both factories. For columns name, bus, type, `named` with name and type and
    // `except` with bus both select positions 0 and 2.
    if (listed == names_are_dropped) positions_.push_back(i);
    counts_.emplace_back(frame.columns[i], 0);
  }
}

void DroppedColumns::note_row(std::size_t row) {
  if (row >= frame_.rows.size()) return;
  const Value cells = frame_.rows[row];
  for (const std::size_t position : positions_) {
    // Null cells are not counted, so a column that is null in every row noted loses nothing and is
    // not reported. The size test allows for a row with fewer cells than the frame has columns.
    if (position < cells.size() && !cells.element(position).is_null()) ++counts_[position].second;
  }
}

// Counts a value the reader tried to use and could not. It works for a column outside
// `positions_`; for one inside, `note_row` would count the same cell again.
void DroppedColumns::note_unusable(std::string_view column) {
  if (const std::optional<std::size_t> position = frame_.column(column)) ++counts_[*position].second;
}

void DroppedColumns::report(FindingCollector& findings) const {
  std::string list;
  std::size_t columns = 0;
  for (const auto& [name, count] : counts_) {
    if (count == 0) continue;
    if (columns++ > 0) list += ", ";
    list += core::str_cat("`", name, "` (", count, " rows)");
  }
  if (columns == 0) return;
  record_finding(findings, k_read_pandapower_field_dropped,
                 core::str_cat("`", frame_.name, "`: ", columns, " column(s) with no canonical home dropped: ", list));
}

// The ratios are the high-voltage winding's shares of the series resistance and reactance, and the
// low-voltage winding gets the rest. With series 0.2, magnetising 0.5 and both ratios 0.5, the
// windings are 0.1 each, the series arm is 0.205 and each end has about 0.2439.
// `pandapower_transformer_t` turns these back into the same figures.
PandapowerTransformerPi pandapower_transformer_pi(std::complex<double> series, std::complex<double> magnetising,
                                                  double resistance_ratio, double reactance_ratio) {
  if (magnetising == std::complex<double>{}) return {series, {}, {}};
  // A value out of range (reported by the reader) stays where it is: pandapower's pi model, with
  // half the magnetising admittance at each end.
  const bool finite = std::isfinite(series.real()) && std::isfinite(series.imag()) &&
                      std::isfinite(magnetising.real()) && std::isfinite(magnetising.imag());
  if (!finite) return {series, magnetising / 2.0, magnetising / 2.0};
  const std::complex<double> high{series.real() * resistance_ratio, series.imag() * reactance_ratio};
  const std::complex<double> low = series - high;
  // The star (high, low, 1/magnetising) as a delta: the series arm is high + low + high*low*y, and
  // each terminal arm's admittance is the other winding's impedance times y over that sum.
  const std::complex<double> sum = high + low + high * low * magnetising;
  // Both terminal admittances divide by this sum, so a zero sum falls back to half the magnetising
  // admittance at each end.
  if (sum == std::complex<double>{}) return {series, magnetising / 2.0, magnetising / 2.0};
  return {sum, low * magnetising / sum, high * magnetising / sum};
}

// The inverse of `pandapower_transformer_pi`. It gives nothing when the pi has no equivalent with
// a passive, inductive magnetising branch and usable winding shares, so a caller has to handle
// that case.
std::optional<PandapowerTransformerT> pandapower_transformer_t(std::complex<double> series,
                                                               std::complex<double> from, std::complex<double> to) {
  // Without admittance at either end there is nothing to divide by below. The series impedance
  // passes unchanged and the ratios keep their defaults.
  if (from == std::complex<double>{} && to == std::complex<double>{}) return PandapowerTransformerT{series, {}};
  // The delta (series, 1/from, 1/to) as a star: the magnetising admittance is the sum below, and
  // the winding impedances are series*to and series*from over it.
  std::complex<double> magnetising = series * from * to + from + to;
  // Without iron losses the magnetising conductance is the ends' conductances less the series arm's
  // share of them, which cancel to rounding of either sign: a lossless magnetising branch.
  if (magnetising.real() < 0.0 && magnetising.real() >= -1e-12 * std::abs(magnetising)) magnetising.real(0.0);
  // A positive susceptance is capacitive and cannot be a magnetising branch: series 0.1j with
  // 0.05j at each end sums to 0.09975j and is refused.
  if (magnetising == std::complex<double>{} || magnetising.imag() > 0.0 || magnetising.real() < 0.0) {
    return std::nullopt;
  }
  // The pairing is crosswise: the high-voltage winding comes from the `to` admittance and the
  // low-voltage one from `from`, mirroring the order in which the forward conversion returns them.
  // Swapping them would exchange the two shares.
  const std::complex<double> high = series * to / magnetising;
  const std::complex<double> low = series * from / magnetising;
  const std::complex<double> total = high + low;
  // Windings that cancel, such as resistances 0.01 and -0.01, have a total of zero, and no share
  // of zero gives back 0.01.
  if ((total.real() == 0.0 && high.real() != 0.0) || (total.imag() == 0.0 && high.imag() != 0.0)) return std::nullopt;
  PandapowerTransformerT t{total, magnetising};
  // When the total and the high-voltage part are both zero, the default ratio stays, as every
  // share describes them equally well and 0/0 would give NaN.
  if (total.real() != 0.0) t.resistance_ratio = high.real() / total.real();
  if (total.imag() != 0.0) t.reactance_ratio = high.imag() / total.imag();
  // NaN compares false in the tests above and so gets this far; this check is what turns NaN or an
  // overflow into no result.
  if (!std::isfinite(t.resistance_ratio) || !std::isfinite(t.reactance_ratio) || !std::isfinite(total.real()) ||
      !std::isfinite(total.imag()) || !std::isfinite(magnetising.real()) || !std::isfinite(magnetising.imag())) {
    return std::nullopt;
  }
  return t;
}

}  // namespace kelvane::tx
