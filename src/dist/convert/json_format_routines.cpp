// Routines the PowerModelsDistribution and BMOPF readers and writers share.
#include "dist/convert/json_format_routines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Carries network values to and from the two JSON formats: reference checks, tap-changer defaults,
// admittance stamps, single-phase winding pieces and the copying of members kept as extras. A
// value stated in an element's extras is preferred where one exists, with a computed default
// behind it. Values that must outlive their source object go through copy_of into a tree of their
// own. The load voltage logic sits in write_pmd_load_vm_nom, and pmd_load_vm_nom runs it against a
// tree builder.
std::vector<std::vector<double>> filled(std::size_t w, std::size_t p, double value) {
  return std::vector<std::vector<double>>(w, std::vector<double>(p, value));
}

constexpr std::array<std::string_view, 9> k_retained_0_1_0 = {"ibr",       "dc_bus",      "dc_load",
                                                              "dc_branch", "dc_source",   "capacitor",
                                                              "time_series", "dc_grounding", "control_profile"};

}  // namespace

// The ids must be lower-case already. "BusA" is looked up as "busa", while the problem text keeps
// "BusA".
void check_bus_reference(std::vector<std::string>& problems, const std::set<std::string, std::less<>>& bus_ids,
                         std::string_view label, std::string_view member, std::string_view reference) {
  if (reference.empty()) {
    problems.push_back(std::string(label) + ": `" + std::string(member) + "` reference is empty or missing");
    return;
  }
  // A reference without capitals is looked up directly, which the set's transparent comparator
  // allows without building a string.
  const bool lower = std::none_of(reference.begin(), reference.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!(lower ? bus_ids.contains(reference) : bus_ids.contains(core::ascii_lower(reference)))) {
    problems.push_back(std::string(label) + ": references undefined bus `" + std::string(reference) + "`");
  }
}

// The outer list follows the order of the windings. Two windings with taps 1.0 and 1.05 and p = 3
// give three 1.0 entries, then three 1.05 entries.
std::vector<std::vector<double>> default_tm_set(const DistTransformer& transformer, std::size_t p) {
  std::vector<std::vector<double>> out;
  out.reserve(transformer.windings.size());
  for (const DistWinding& winding : transformer.windings) out.emplace_back(p, winding.tap);
  return out;
}

std::vector<std::vector<bool>> default_tm_fix(std::size_t w, std::size_t p) {
  return std::vector<std::vector<bool>>(w, std::vector<bool>(p, true));
}
// The bounds and step here are repeated as literals in pmd_tap_changer_member; a change must be
// made in both places or the two forms of the default will differ.
std::vector<std::vector<double>> default_tm_lb(std::size_t w, std::size_t p) { return filled(w, p, 0.9); }
std::vector<std::vector<double>> default_tm_ub(std::size_t w, std::size_t p) { return filled(w, p, 1.1); }
std::vector<std::vector<double>> default_tm_step(std::size_t w, std::size_t p) { return filled(w, p, 0.03125); }

// With y = 2 between 0 and 1, a zero 2x2 matrix becomes [[2,-2],[-2,2]]. What is added to a row is
// also taken from it, so row sums stay the same.
void stamp_series_admittance(FloatMatrix& matrix, std::size_t i, std::size_t j, double y) {
  const auto inside = [&](std::size_t row, std::size_t column) {
    return row < matrix.size() && column < matrix[row].size();
  };
  // All four positions are tested before the first write, so a bad index can't leave a
  // half-applied stamp. Each row is measured by its own length, so uneven rows are handled too.
  if (!inside(i, i) || !inside(j, j) || !inside(i, j) || !inside(j, i)) return;
  matrix[i][i] += y;
  matrix[j][j] += y;
  matrix[i][j] -= y;
  matrix[j][i] -= y;
}

// For terminals a, b, c, n and k = 1 the piece gets b, n. The caller chooses d, which must not be
// zero, and should stop k before the last terminal, since k = 3 here would pair n with itself.
std::optional<DistWinding> winding_phase_piece(const DistWinding& winding, std::size_t k, double d) {
  if (k >= winding.terminal_map.size()) return std::nullopt;
  DistWinding piece;
  piece.bus = winding.bus;
  piece.terminal_map = {winding.terminal_map[k], winding.terminal_map.back()};
  piece.conn = WindingConnection::wye;
  piece.v_ref = winding.v_ref / d;
  // The rating is always split in three, whatever the terminal count, while r_pct and tap are
  // carried over unscaled.
  piece.s_rating = winding.s_rating / 3.0;
  piece.r_pct = winding.r_pct;
  piece.tap = winding.tap;
  // Only the first piece takes the neutral impedances, so a bank built from several pieces carries
  // them once. Later pieces keep the record's defaults.
  if (k == 0) {
    piece.r_neutral = winding.r_neutral;
    piece.x_neutral = winding.x_neutral;
  }
  return piece;
}

// The result has one entry per matching object, so a class with two objects appears twice. Names
// are compared exactly, including case.
std::vector<std::string> retained_bmopf_table_classes(const MulticonductorNetworkTables& network, bool schema_0_2_0) {
  std::vector<std::string> out;
  for (const UntypedObject& object : network.untyped) {
    const bool retained = schema_0_2_0 ? object.class_name == "capacitor"
                                       : std::find(k_retained_0_1_0.begin(), k_retained_0_1_0.end(),
                                                   object.class_name) != k_retained_0_1_0.end();
    if (retained) out.push_back(object.class_name);
  }
  return out;
}

namespace {

// Replays the value into a new tree whose object members are sorted by name.
core::json::ValueTree copy_of(core::json::Value value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.value(value);
  return builder.finish();
}

}  // namespace

std::vector<std::pair<std::string, core::json::ValueTree>> unconsumed_pmd_members(
    core::json::Value object, std::span<const std::string_view> consumed) {
  std::vector<std::pair<std::string, core::json::ValueTree>> out;
  if (!object.is_object()) return out;
  std::vector<std::size_t> order(object.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted rather than members, leaving the object untouched. Stability matters:
  // repeated names stay in source order, so {"b":1,"a":2,"b":3} yields a = 2, then b = 3.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return object.member_name(a) < object.member_name(b); });
  for (std::size_t i : order) {
    const std::string_view name = object.member_name(i);
    if (name == "name" || std::find(consumed.begin(), consumed.end(), name) != consumed.end()) continue;
    // A repeated name keeps its last value, as the key-ordered extras do.
    if (!out.empty() && out.back().first == name) out.pop_back();
    out.emplace_back(std::string(name), copy_of(object.member_value(i)));
  }
  return out;
}

namespace {

// Compares volts with kilovolts under a relative tolerance, because scaling by 1000 can round. For
// 7200 V the margin is about 7.2e-6 V; below 1 V it stays at 1e-9. NaN never agrees.
bool agrees(double volts, double kilovolts) {
  const double scaled = 1000.0 * kilovolts;
  return std::fabs(volts - scaled) <= 1e-9 * std::max({std::fabs(volts), std::fabs(scaled), 1.0});
}

std::optional<double> number_of(core::json::Value value) {
  if (value.is_number()) return value.as_number().as_double();
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string();
  double number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be used up, so "7.2kV" isn't taken as 7.2.
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

// JSON has no form for NaN or infinity, hence the null.
void write_number_or_null(core::json::Writer& writer, double value) {
  if (std::isfinite(value)) {
    writer.float_value(value);
  } else {
    writer.null_value();
  }
}

bool write_pmd_load_vm_nom(core::json::Writer& writer, std::string_view key, const DistLoad& load,
                           const FloatList& nominal_volts) {
  // The key is written only once a value is certain to follow, which keeps the writer untouched
  // when the result is false.
  const auto begin = [&] {
    if (!key.empty()) writer.key(key);
  };
  const std::optional<core::json::Value> kv = load.extras.find("kv");
  // With no voltages to compare against, "kv" is passed on as it stands, whatever its type.
  if (kv && nominal_volts.empty()) {
    begin();
    writer.value(*kv);
    return true;
  }
  if (kv) {
    if (std::optional<double> number = number_of(*kv); number && !kv->is_array()) {
      // One stated number has to agree with every voltage: 7.2 matches 7200, 7200, 7200 and is
      // written as a single number. A text "7.2" is also written as a number.
      if (std::all_of(nominal_volts.begin(), nominal_volts.end(), [&](double v) { return agrees(v, *number); })) {
        begin();
        write_number_or_null(writer, *number);
        return true;
      }
    } else if (kv->is_array()) {
      std::vector<double> numbers;
      for (std::size_t i = 0; i < kv->size(); ++i) {
        if (kv->element(i).is_number()) numbers.push_back(kv->element(i).as_number().as_double());
      }
      bool matches = false;
      // A one-element array is compared with every voltage, a longer one position by position. On
      // a match the original array is written, keeping its shape.
      if (numbers.size() == 1) {
        matches = std::all_of(nominal_volts.begin(), nominal_volts.end(), [&](double v) { return agrees(v, numbers[0]); });
      } else if (numbers.size() == nominal_volts.size()) {
        matches = true;
        for (std::size_t i = 0; i < numbers.size(); ++i) matches = matches && agrees(nominal_volts[i], numbers[i]);
      }
      if (matches) {
        begin();
        writer.value(*kv);
        return true;
      }
    }
  }
  // A "kv" that disagrees ends up here and is dropped in favour of the voltages: 7200 gives 7.2,
  // and 7200, 7500 gives [7.2, 7.5].
  if (nominal_volts.empty()) return false;
  begin();
  if (nominal_volts.size() == 1) {
    write_number_or_null(writer, nominal_volts[0] / 1000.0);
    return true;
  }
  writer.begin_array(nominal_volts.size());
  for (double volts : nominal_volts) write_number_or_null(writer, volts / 1000.0);
  writer.end_array();
  return true;
}

std::optional<core::json::ValueTree> pmd_load_vm_nom(const DistLoad& load, const FloatList& nominal_volts) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  // An empty key makes the writer emit a bare value, which becomes the root of the tree.
  if (!write_pmd_load_vm_nom(builder, {}, load, nominal_volts)) return std::nullopt;
  return builder.finish();
}

core::json::ValueTree pmd_tap_changer_member(const DistTransformer& transformer, std::string_view member, std::size_t p) {
  // A stated member is copied without checking its shape against the windings or p.
  if (std::optional<core::json::Value> stated = transformer.extras.find("pmd_" + std::string(member))) {
    return copy_of(*stated);
  }
  const std::size_t w = transformer.windings.size();
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_array(w);
  for (std::size_t i = 0; i < w; ++i) {
    builder.begin_array(p);
    for (std::size_t k = 0; k < p; ++k) {
      if (member == "tm_fix") {
        builder.bool_value(true);
      } else if (member == "tm_set") {
        write_number_or_null(builder, transformer.windings[i].tap);
      } else {
        // A member name other than the four tested here and above gets the step value.
        write_number_or_null(builder, member == "tm_lb" ? 0.9 : member == "tm_ub" ? 1.1 : 0.03125);
      }
    }
    builder.end_array();
  }
  builder.end_array();
  return builder.finish();
}

// The order comes from the list, not from the object, and names the object lacks are skipped.
std::vector<std::pair<std::string, core::json::ValueTree>> present_listed_members(
    core::json::Value object, std::span<const std::string_view> names) {
  std::vector<std::pair<std::string, core::json::ValueTree>> out;
  for (std::string_view name : names) {
    if (std::optional<core::json::Value> value = object.find(name)) out.emplace_back(std::string(name), copy_of(*value));
  }
  return out;
}

}  // namespace kelvane::dist
