// Routines the PowerModelsDistribution and BMOPF readers and writers share.
#include "dist/convert/json_format_routines.h"

#include <algorithm>
#include <array>

#include "core/json/writer.h"

namespace kelvane::dist {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::vector<double>> filled(std::size_t w, std::size_t p, double value) {
  return std::vector<std::vector<double>>(w, std::vector<double>(p, value));
}

constexpr std::array<std::string_view, 9> k_retained_0_1_0 = {"ibr",       "dc_bus",      "dc_load",
                                                              "dc_branch", "dc_source",   "capacitor",
                                                              "time_series", "dc_grounding", "control_profile"};

}  // namespace

void check_bus_reference(std::vector<std::string>& problems, const std::set<std::string>& bus_ids,
                         std::string_view label, std::string_view member, std::string_view reference) {
  if (reference.empty()) {
    problems.push_back(std::string(label) + ": `" + std::string(member) + "` reference is empty or missing");
    return;
  }
  if (!bus_ids.contains(ascii_lower(reference))) {
    problems.push_back(std::string(label) + ": references undefined bus `" + std::string(reference) + "`");
  }
}

std::vector<std::vector<double>> default_tm_set(const DistTransformer& transformer, std::size_t p) {
  std::vector<std::vector<double>> out;
  out.reserve(transformer.windings.size());
  for (const DistWinding& winding : transformer.windings) out.emplace_back(p, winding.tap);
  return out;
}

std::vector<std::vector<bool>> default_tm_fix(std::size_t w, std::size_t p) {
  return std::vector<std::vector<bool>>(w, std::vector<bool>(p, true));
}
std::vector<std::vector<double>> default_tm_lb(std::size_t w, std::size_t p) { return filled(w, p, 0.9); }
std::vector<std::vector<double>> default_tm_ub(std::size_t w, std::size_t p) { return filled(w, p, 1.1); }
std::vector<std::vector<double>> default_tm_step(std::size_t w, std::size_t p) { return filled(w, p, 0.03125); }

void stamp_series_admittance(FloatMatrix& matrix, std::size_t i, std::size_t j, double y) {
  const auto inside = [&](std::size_t row, std::size_t column) {
    return row < matrix.size() && column < matrix[row].size();
  };
  if (!inside(i, i) || !inside(j, j) || !inside(i, j) || !inside(j, i)) return;
  matrix[i][i] += y;
  matrix[j][j] += y;
  matrix[i][j] -= y;
  matrix[j][i] -= y;
}

std::optional<DistWinding> winding_phase_piece(const DistWinding& winding, std::size_t k, double d) {
  if (k >= winding.terminal_map.size()) return std::nullopt;
  DistWinding piece;
  piece.bus = winding.bus;
  piece.terminal_map = {winding.terminal_map[k], winding.terminal_map.back()};
  piece.conn = WindingConnection::wye;
  piece.v_ref = winding.v_ref / d;
  piece.s_rating = winding.s_rating / 3.0;
  piece.r_pct = winding.r_pct;
  piece.tap = winding.tap;
  if (k == 0) {
    piece.r_neutral = winding.r_neutral;
    piece.x_neutral = winding.x_neutral;
  }
  return piece;
}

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

std::vector<std::pair<std::string, core::json::ValueTree>> present_listed_members(
    core::json::Value object, std::span<const std::string_view> names) {
  std::vector<std::pair<std::string, core::json::ValueTree>> out;
  for (std::string_view name : names) {
    if (std::optional<core::json::Value> value = object.find(name)) out.emplace_back(std::string(name), copy_of(*value));
  }
  return out;
}

}  // namespace kelvane::dist
