// Shared helpers of the transmission format readers and writers.
#include "tx/format/mod/format_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/json_case_members.h"

namespace kelvane::tx {
namespace {

// Gives the format readers and writers small stateless building blocks: what has to persist
// between calls, such as identifier registries, bus positions or the parent array of a forest,
// belongs to the caller and is passed in. Read errors get their format label through one
// constructor, while plain lookups answer a miss with an empty optional, zero or no change. The
// three PSS/E identifier functions only form the group key and share one assignment routine. That
// routine depends on call order, so one registry must serve all elements of a family, visited in a
// repeatable order.
CaseError format_read(std::string_view label, std::string message) {
  return CaseError{CaseError::FormatRead{label, std::move(message)}};
}

std::string json_error_wording(const core::json::Error& error) {
  if (error.has_position() && error.position().line != 0) return error.text();
  return error.message();
}

// The registries differ only in their key type; a group comes into being on first use. For names
// "1", "1" and none in one group, the first keeps "1", the second finds it taken, tries 1 and then
// gets "2" with `replaced` set, and the third gets "3".
template <class Registry, class Key>
PsseIdentifier assign_identifier(std::optional<std::string_view> name, const Key& group, Registry& registry) {
  PsseIdentifierGroup& group_ids = registry[group];
  std::set<std::string, std::less<>>& given = group_ids.given;
  PsseIdentifier out;
  if (name) {
    // Cleaning comes before the trim, so a name of nothing but slashes turns blank and takes a
    // number, with `delimiters` still set.
    PsseCleanText cleaned = clean_psse_field_text(*name, "'/");
    out.delimiters = cleaned.delimiters;
    out.controls = cleaned.controls;
    const std::string_view trimmed = core::trim_white_space(cleaned.text);
    if (!trimmed.empty()) {
      // The insert tests and claims in one step. The set holds the trimmed form, so "A " collides
      // with an earlier "A" even though the returned text keeps its blanks.
      if (given.insert(std::string{trimmed}).second) {
        out.text = std::move(cleaned.text);
        return out;
      }
      out.replaced = true;
    }
  }
  // `number` refers into the group, so progress carries over to later calls. Requested names can
  // be numbers too and may already occupy a candidate, which is why each one still goes through
  // the set.
  for (std::uint64_t& number = group_ids.first_free_number;; ++number) {
    std::string candidate = core::str_cat(number);
    if (given.insert(candidate).second) {
      // Returning skips the loop's own increment, so the number just taken is stepped over here.
      ++number;
      out.text = std::move(candidate);
      return out;
    }
  }
}

CaseError egret_series_error(const EgretSeriesKey& key, std::size_t point, std::string_view expected,
                             const core::json::Value& value) {
  // Printing the value as JSON keeps the quotes, so the text "1" can be told from the number 1 in
  // the message.
  return format_read("egret JSON", core::str_cat(key.kind, " ", key.name, ": time series `", key.series,
                                                 "` value at point ", point, " is not ", expected, ": ",
                                                 core::json::to_json_text(value, core::json::Layout::compact)));
}

std::optional<std::int64_t> json_integer(const core::json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const core::json::Number number = value.as_number();
  switch (number.kind) {
    case core::json::NumberKind::u64:
      // A value beyond the signed range is clamped, not refused: 9223372036854775808 becomes
      // 9223372036854775807. A plain cast would make it negative.
      return number.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(number.u64);
    case core::json::NumberKind::i64: return number.i64;
    case core::json::NumberKind::f64: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CaseError pandapower_format_error(std::string message) { return format_read("pandapower JSON", std::move(message)); }
CaseError xiidm_format_error(std::string message) { return format_read("XIIDM XML", std::move(message)); }
CaseError cgmes_format_error(const core::Error& error) { return format_read("CGMES", core::display_error(error)); }
CaseError egret_format_error(const core::Error& error) { return format_read("egret JSON", core::display_error(error)); }
CaseError cgmes_decompress_error(std::string_view entry, std::string_view error_text) {
  return format_read("CGMES", core::str_cat("cannot decompress ", entry, ": ", error_text));
}
CaseError egret_json_syntax_error(const core::json::Error& error) {
  return format_read("egret JSON", json_error_wording(error));
}
CaseError brask_cost_point_error() {
  return format_read("Brask JSON", "piecewise cost point must be a two element array");
}

PsseCleanText clean_psse_field_text(std::string_view text, std::string_view delimiters) {
  PsseCleanText out;
  out.text.assign(text);
  for (char& c : out.text) {
    // Where char is signed, the bytes of multi-byte characters are negative and would pass the
    // test below 0x20; the unsigned copy keeps them from being blanked.
    const auto byte = static_cast<unsigned char>(c);
    // Carriage return and line feed are also below 0x20, so this test must come first for them to
    // count as delimiters. Each replacement is one byte for one byte, so the length never changes.
    if (c == '\r' || c == '\n' || delimiters.find(c) != std::string_view::npos) {
      c = ' ';
      out.delimiters = true;
    } else if (byte < 0x20 || byte == 0x7F) {
      c = ' ';
      out.controls = true;
    }
  }
  return out;
}

PsseIdentifier assign_psse_identifier(std::optional<std::string_view> name, std::uint64_t bus,
                                      PsseIdentifierRegistry& registry) {
  return assign_identifier(name, bus, registry);
}

PsseIdentifier assign_psse_pair_identifier(std::optional<std::string_view> name, std::uint64_t from, std::uint64_t to,
                                           PssePairIdentifierRegistry& registry) {
  return assign_identifier(name, std::pair{std::min(from, to), std::max(from, to)}, registry);
}

PsseIdentifier psse_equipment_id(const Transformer3W& transformer, std::optional<std::string_view> retained_eqid,
                                 PsseTripleIdentifierRegistry& registry) {
  std::array<std::uint64_t, 3> buses{transformer.windings[0].bus, transformer.windings[1].bus,
                                     transformer.windings[2].bus};
  std::sort(buses.begin(), buses.end());
  std::optional<std::string_view> requested = retained_eqid;
  // An "id" that is not a string, such as the number 1, leaves the retained identifier in force.
  if (const auto id = transformer.extras.find("id"); id && id->is_string()) requested = id->as_string();
  return assign_identifier(requested, buses, registry);
}

std::optional<std::uint64_t> psse_bus_property(const core::json::Value& properties, std::uint64_t n) {
  const auto value = properties.find(core::str_cat("psse_bus_", n));
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = value->as_string();
  // std::from_chars accepts no plus sign, so one is removed here; a second one, as in "++12",
  // fails the digit test below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Text such as "18446744073709551616" passes the digit test but overflows 64 bits and is caught
  // by the error code; "000" parses and is refused as zero.
  if (error != std::errc{} || end != text.data() + text.size() || number == 0) return std::nullopt;
  return number;
}

std::optional<core::json::ValueTree> psse_extra_value(const Extras& extras, std::string_view field) {
  const auto value = extras.find(core::str_cat("psse_", field));
  if (!value) return std::nullopt;
  core::json::TreeBuilder builder;
  // The value is copied into a tree of its own, so the result does not depend on the extras
  // staying alive.
  builder.value(*value);
  return builder.finish();
}

CaseResult<ComponentId> rawx_component_id(std::string type, std::string local_id) {
  auto id = core::new_component_id(std::move(type), std::move(local_id));
  if (!id.ok()) return format_read("PSS/E RAWX 35", core::display_error(id.error()));
  return std::move(id).value();
}

std::optional<core::json::Value> rawx_column_value(const std::map<std::string, std::size_t, std::less<>>& fields,
                                                   const core::json::Value& row, std::string_view field) {
  const auto found = fields.find(field);
  if (found == fields.end() || !row.is_array() || found->second >= row.size()) return std::nullopt;
  return row.element(found->second);
}

bool has_tap_changer_type_column(std::span<const std::string> columns) noexcept {
  for (const std::string& column : columns) {
    if (column == "tap_changer_type") return true;
  }
  return false;
}

CaseResult<std::vector<std::string>> pandapower_column_names(std::string_view table, const core::json::Value& columns) {
  std::vector<std::string> names;
  // A `columns` value that is not an array gives an empty list, not an error.
  if (!columns.is_array()) return names;
  names.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const core::json::Value name = columns.element(i);
    if (!name.is_string()) {
      return pandapower_format_error(core::str_cat("`", table, "` table: column names must be strings"));
    }
    names.emplace_back(name.as_string());
  }
  return names;
}

BusPositions build_bus_id_index(const std::vector<Bus>& buses, std::size_t base) {
  BusPositions positions;
  // With base 10, three buses get positions 10, 11 and 12. The two lookups below index their list
  // with these numbers directly, so they need the list in which these buses start at `base`.
  for (std::size_t i = 0; i < buses.size(); ++i) positions[buses[i].id] = base + i;
  return positions;
}

void set_bus_kind_by_id(std::vector<Bus>& buses, const BusPositions& positions, std::uint64_t bus_id, BusKind kind) {
  const auto found = positions.find(bus_id);
  if (found == positions.end() || found->second >= buses.size()) return;
  Bus& bus = buses[found->second];
  // Among the other kinds the last call wins: a bus set to ref and then to pv ends as pv.
  if (bus.kind != BusKind::isolated) bus.kind = kind;
}

double bus_base_kv_by_id(const std::vector<Bus>& buses, const BusPositions& positions, std::uint64_t bus_id) noexcept {
  const auto found = positions.find(bus_id);
  if (found == positions.end() || found->second >= buses.size()) return 0.0;
  return buses[found->second].base_kv;
}

double pypsa_abs_p_set(const CsvRow& row) {
  const std::optional<double> value = csv_row_number(row, "p_set");
  return value ? std::fabs(*value) : 0.0;
}

core::Result<std::vector<TimePoint>> time_point_labels(std::vector<std::string> labels) {
  std::vector<TimePoint> points;
  points.reserve(labels.size());
  for (std::string& label : labels) {
    KEL_ASSIGN_OR_RETURN(TimePoint point, new_time_point(std::move(label)));
    points.push_back(std::move(point));
  }
  return points;
}

CaseResult<bool> egret_series_bool(const EgretSeriesKey& key, std::size_t point, const core::json::Value& value) {
  // Nothing is coerced: the numbers 0 and 1 are refused as booleans.
  if (!value.is_bool()) return egret_series_error(key, point, "a boolean", value);
  return value.as_bool();
}

CaseResult<double> egret_series_number(const EgretSeriesKey& key, std::size_t point, const core::json::Value& value) {
  if (!value.is_number()) return egret_series_error(key, point, "a number", value);
  return value.as_number().as_double();
}

LoadVoltageModel xiidm_load_model(double p0, double q0, const XiidmLoadModel& model) {
  // With p0 = 100 and c0p, c1p, c2p of 0.2, 0.3 and 0.5, the parts are 20, 30 and 50. The
  // coefficients are neither normalised nor checked to sum to 1.
  if (const auto* zip = std::get_if<XiidmZipModel>(&model)) {
    ZipLoadModel out;
    out.p_constant_power = zip->c0p * p0;
    out.q_constant_power = zip->c0q * q0;
    out.p_constant_current = zip->c1p * p0;
    out.q_constant_current = zip->c1q * q0;
    out.p_constant_impedance = zip->c2p * p0;
    out.q_constant_impedance = zip->c2q * q0;
    return out;
  }
  const auto& exponential = std::get<XiidmExponentialModel>(model);
  ExponentialLoadModel out;
  out.p = p0;
  out.q = q0;
  out.gamma_p = exponential.np;
  out.gamma_q = exponential.nq;
  return out;
}

std::string default_network_id() { return "network"; }

CaseResult<core::json::ValueTree> parse_goc3_text(std::string_view text) {
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
  if (!tree.ok()) return format_read("GO Challenge 3 JSON", json_error_wording(tree.error()));
  if (!tree.value().root().is_object()) return format_read("GO Challenge 3 JSON", "top level is not a JSON object");
  // The whole tree is handed over because values taken from its root are views into it; the caller
  // keeps it alive while using them.
  return std::move(tree).value();
}

CaseResult<core::json::Value> require_goc3_object(const core::json::Value& top, std::string_view name) {
  const auto member = top.find(name);
  if (!member || !member->is_object()) {
    return format_read("GO Challenge 3 JSON", core::str_cat("missing object `", name, "`"));
  }
  return *member;
}

std::optional<GenCost> powermodels_gen_cost(const core::json::Value& generator, double base_mva, bool per_unit) {
  PowerModelsCostMembers members;
  if (const auto model = generator.find("model"); model && !model->is_null()) {
    // A model that is present but not a non-negative integer, such as "1", 1.5 or -1, is treated
    // as model 2.
    members.model = 2;
    if (const auto stated = json_integer(*model); stated && *stated >= 0) {
      // Limiting to 255 before narrowing matters: 258 would otherwise wrap to 2 and pass for a
      // polynomial cost.
      members.model = static_cast<std::uint8_t>(std::min<std::int64_t>(*stated, 255));
    }
  }
  if (const auto cost = generator.find("cost"); cost && cost->is_array()) {
    members.cost.reserve(cost->size());
    for (std::size_t i = 0; i < cost->size(); ++i) {
      const core::json::Value element = cost->element(i);
      // A NaN holds the place of an element that is not a number, so [0.1, null, 5] keeps three
      // entries and 5 does not move to another position.
      members.cost.push_back(element.is_number() ? element.as_number().as_double() : std::nan(""));
    }
  }
  // A float or negative count leaves `ncost` unset, as if it were absent.
  if (const auto ncost = generator.find("ncost"); ncost && ncost->is_number() &&
                                                  ncost->as_number().kind == core::json::NumberKind::u64) {
    members.ncost = ncost->as_number().u64;
  }
  // An absent member stays none here, distinct from a stated 0.
  const auto number = [&](std::string_view name) -> std::optional<double> {
    const auto value = generator.find(name);
    if (value && value->is_number()) return value->as_number().as_double();
    return std::nullopt;
  };
  members.startup = number("startup");
  members.shutdown = number("shutdown");
  return build_powermodels_cost(members, base_mva, per_unit);
}

std::uint64_t matpower_bus_type_code(BusKind kind) noexcept {
  switch (kind) {
    case BusKind::pq: return 1;
    case BusKind::pv: return 2;
    case BusKind::ref: return 3;
    case BusKind::isolated: return 4;
  }
  return 1;
}

double reactance_for_no_reactance(double r, double x) noexcept {
  // A NaN reactance also compares unequal to 0 and is returned as it is.
  if (x != 0.0 || r == 0.0 || !std::isfinite(r)) return x;
  char buffer[32];
  // The absolute value makes the result positive for a negative resistance too.
  const double value = std::fabs(r) * 1e-6;
  // Rounding goes through text: r = 0.012345 gives 1.2345e-8, printed as "1.23e-08" and read back
  // as the double nearest to that decimal. Rounding by arithmetic could leave stray digits when
  // the value is written.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 2);
  double rounded = value;
  std::from_chars(buffer, written.ptr, rounded);
  return rounded;
}

core::json::ValueTree json_string_array(const std::vector<std::string>& texts) {
  core::json::TreeBuilder builder;
  builder.begin_array(texts.size());
  for (const std::string& text : texts) builder.string_value(text);
  builder.end_array();
  return builder.finish();
}

// Both indices must lie within `parent`, and the chains must end in a root, or the search does not
// terminate. For parent {0, 0, 1, 3}, joining 2 and 3 first points 2 straight at 0, then puts root
// 3 under 0, giving {0, 0, 0, 0}.
void union_sets(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  const auto root_of = [&](std::size_t x) {
    std::size_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) {
      // The old parent is read before it is overwritten; otherwise the rest of the path could not
      // be reached.
      const std::size_t next = parent[x];
      parent[x] = root;
      x = next;
    }
    return root;
  };
  const std::size_t root_a = root_of(a);
  const std::size_t root_b = root_of(b);
  if (root_a != root_b) parent[root_b] = root_a;
}

}  // namespace kelvane::tx
