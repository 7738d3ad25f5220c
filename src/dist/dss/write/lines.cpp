// The circuit and its voltage sources, lines (with linecodes derived for a grounded return moved
// last) and switches with their switch controls.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <span>

#include "dist/convert/shared_routines.h"
#include "dist/dss/length_units.h"
#include "dist/dss/lex.h"
#include "dist/dss/switch_impedance.h"
#include "dist/dss/values.h"
#include "dist/dss/write/passthrough.h"
#include "dist/dss/write/references.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// The position to move last in both node lists of a two-ended element, when there is one.
std::optional<std::size_t> return_position(DssWriterState& state, std::string_view bus_from,
                                           const StringList& from, std::string_view bus_to, const StringList& to) {
  if (from.size() != to.size()) return std::nullopt;
  const std::optional<std::size_t> a = grounded_terminal_position(dss_bus_tables(state, bus_from).grounded, from);
  const std::optional<std::size_t> b = grounded_terminal_position(dss_bus_tables(state, bus_to).grounded, to);
  std::optional<std::size_t> q;
  if (a && b) {
    if (*a == *b) q = a;
  } else {
    q = a ? a : b;
  }
  if (q && *q + 1 == from.size()) return std::nullopt;
  return q;
}

// The network's linecodes by folded name, those of one name in the network's order: a line's
// linecode is looked up once rather than looked for among them all.
class LinecodeIndex {
 public:
  explicit LinecodeIndex(const MulticonductorNetworkTables& network) {
    by_name_.reserve(network.linecodes.size());
    for (const DistLineCode& code : network.linecodes) by_name_.emplace_back(dss_fold(code.name), &code);
    std::stable_sort(by_name_.begin(), by_name_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Whether the network has a linecode of the name (ASCII case ignored).
  bool defines(std::string_view name) const { return !named(name).empty(); }

  // The first linecode of the name, or null.
  const DistLineCode* named_first(std::string_view name) const {
    const auto found = named(name);
    return found.empty() ? nullptr : found.front().second;
  }

  // The first linecode of the line's linecode name with as many conductors as the line, or null.
  const DistLineCode* of(const DistLine& line) const {
    for (const auto& [name, code] : named(line.linecode)) {
      if (code->n_conductors == line.terminal_map_from.size()) return code;
    }
    return nullptr;
  }

 private:
  std::span<const std::pair<std::string, const DistLineCode*>> named(std::string_view name) const {
    const std::string folded = dss_fold(name);
    const std::string_view key = folded;
    const auto first = std::lower_bound(by_name_.begin(), by_name_.end(), key,
                                        [](const auto& entry, std::string_view text) { return entry.first < text; });
    const auto last = std::upper_bound(first, by_name_.end(), key,
                                       [](std::string_view text, const auto& entry) { return text < entry.first; });
    return {first, last};
  }

  std::vector<std::pair<std::string, const DistLineCode*>> by_name_;
};

std::optional<FloatList> reindexed_limits(const std::optional<FloatList>& values, const std::vector<std::size_t>& p) {
  if (!values) return std::nullopt;
  FloatList out;
  out.reserve(p.size());
  for (std::size_t i : p) out.push_back(i < values->size() ? (*values)[i] : std::numeric_limits<double>::infinity());
  return out;
}

std::string derived_name(std::string_view base, std::size_t q) { return std::string(base) + "_ret" + std::to_string(q); }


// The properties of a line whose meaning depends on those written before them (the line code,
// the length unit, one another) or that the writer writes from the typed values: a text kept
// for one of them is never written after those, and is reported once per line.
constexpr std::array<std::string_view, 19> k_line_order_dependent{
    "b0", "b1", "bus1", "bus2", "c0", "c1", "cmatrix", "length", "like", "linecode",
    "phases", "r0", "r1", "rmatrix", "switch", "units", "x0", "x1", "xmatrix"};

void drop_order_dependent_extras(DssWriterState& state, std::string_view label, DssExtrasCopy& extras,
                                 std::span<const std::string_view> keys, std::string_view written_from) {
  std::string dropped;
  for (std::string_view key : keys) {
    const auto found = extras.find(key);
    if (found == extras.end()) continue;
    if (key != "units" && key != "emergamps") dropped += (dropped.empty() ? "`" : ", `") + std::string(key) + "`";
    extras.erase(found);
  }
  if (dropped.empty()) return;
  raise_dss_finding(state, k_emit_dss_extras_dropped,
                    std::string(label) + ": kept source text of " + dropped + " not written; " +
                        std::string(written_from));
}

// The key of a line code written for switches: its folded name, told apart where the switch keeps
// its own impedance under it.
std::string switch_linecode_key(std::string_view name, bool own_impedance) {
  return dss_fold(name) + (own_impedance ? " own" : "");
}


// The diagonal and the off-diagonal entry of a matrix whose diagonal entries are all equal and
// whose other entries are all equal (each within a few units in the last place); none otherwise.
std::optional<std::pair<double, double>> symmetric_entries(const FloatMatrix& rows, std::size_t n) {
  if (n == 0 || rows.size() < n) return std::nullopt;
  const auto entry = [&](std::size_t r, std::size_t c) -> std::optional<double> {
    if (c < rows[r].size()) return rows[r][c];
    if (r < rows[c].size()) return rows[c][r];
    return std::nullopt;
  };
  const std::optional<double> diagonal = entry(0, 0);
  const std::optional<double> mutual = n > 1 ? entry(1, 0) : std::optional<double>{0.0};
  if (!diagonal || !mutual || !std::isfinite(*diagonal) || !std::isfinite(*mutual)) return std::nullopt;
  const double tolerance = 1e-12 * std::max({std::abs(*diagonal), std::abs(*mutual), 1e-300});
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      const std::optional<double> value = entry(r, c);
      if (!value || !(std::abs(*value - (r == c ? *diagonal : *mutual)) <= tolerance)) return std::nullopt;
    }
  }
  return std::pair{*diagonal, *mutual};
}

// The positive- and zero-sequence values of a symmetric matrix: diagonal d and mutual m give
// d - m and d + 2m.
std::pair<double, double> sequence_values(std::pair<double, double> entries, std::size_t n) {
  if (n == 1) return {entries.first, entries.first};
  return {entries.first - entries.second, entries.first + 2 * entries.second};
}

// Whether the zero-sequence impedance (r0, x0) is the positive-sequence one (r1, x1), but for
// rounding.
bool same_impedance(const std::array<double, 4>& z) {
  const double scale = std::max(std::hypot(z[0], z[1]), std::hypot(z[2], z[3]));
  return std::hypot(z[2] - z[0], z[3] - z[1]) <= 1e-12 * scale;
}

// A one-phase source whose sequence impedances (r1, x1, r0, x0 in ohms) differ. OpenDSS solves
// such a source on its self impedance (2 Z1 + Z0) / 3 only when it states short-circuit values;
// stated in ohms it takes Z1 alone. The short-circuit values that give the impedances back are
// written: the three-phase level |Z1|, the single-phase level |2 Z1 + Z0| and both X/R ratios.
// Impedances those values cannot state (a part not positive) are written as the self impedance,
// reported.
std::string one_phase_source_impedance(DssWriterState& state, std::string_view name, double basekv,
                                       const std::array<double, 4>& z) {
  const auto [r1, x1, r0, x0] = z;
  const bool stated = std::all_of(z.begin(), z.end(), [](double v) { return v > 0 && std::isfinite(v); }) &&
                      basekv > 0 && std::isfinite(basekv);
  if (stated) {
    const double square = basekv * basekv;
    return " mvasc3=" + dss_number(square / std::hypot(r1, x1)) +
           " mvasc1=" + dss_number(3 * square / std::hypot(2 * r1 + r0, 2 * x1 + x0)) + " x1r1=" + dss_number(x1 / r1) +
           " x0r0=" + dss_number(x0 / r0);
  }
  const double r = (2 * r1 + r0) / 3;
  const double x = (2 * x1 + x0) / 3;
  raise_dss_finding(state, k_emit_dss_value_substituted,
                    "vsource " + std::string(name) + ": a one-phase source with r1=" + dss_number(r1) +
                        " x1=" + dss_number(x1) + " r0=" + dss_number(r0) + " x0=" + dss_number(x0) +
                        " ohms has no short-circuit values that state it, and OpenDSS reads a one-phase source "
                        "stated in ohms on r1 and x1 alone; written as its self impedance r1=" + dss_number(r) +
                        " x1=" + dss_number(x));
  return " r1=" + dss_number(r) + " x1=" + dss_number(x) + " r0=" + dss_number(r) + " x0=" + dss_number(x);
}

// The properties of a reactor that state its impedance, its connection or its ends: the reactor
// is written from its line's values, and a text kept for one of them would apply after them.
constexpr std::array<std::string_view, 20> k_reactor_order_dependent{
    "bus1", "bus2", "conn", "kv", "kvar", "like", "lmh", "parallel", "phases", "r", "rmatrix", "rp",
    "units", "x", "xmatrix", "z", "z0", "z1", "z2", "length"};

// The reactance and resistance of a series reactor's line, each phase alone: its code times its
// length, where the code joins no two phases and holds no shunt admittance; none otherwise.
std::optional<std::pair<double, double>> series_reactor_impedance(const DistLine& line, const DistLineCode* code) {
  if (code == nullptr || !std::isfinite(line.length)) return std::nullopt;
  const std::size_t n = code->n_conductors;
  const std::optional<std::pair<double, double>> r = symmetric_entries(code->r_series, n);
  const std::optional<std::pair<double, double>> x = symmetric_entries(code->x_series, n);
  if (!r || !x || r->second != 0 || x->second != 0) return std::nullopt;
  for (const FloatMatrix* shunt : {&code->g_from, &code->b_from, &code->g_to, &code->b_to}) {
    for (const FloatList& row : *shunt) {
      if (std::any_of(row.begin(), row.end(), [](double v) { return v != 0; })) return std::nullopt;
    }
  }
  return std::pair{r->first * line.length, x->first * line.length};
}

// Whether a line was read from an OpenDSS series reactor.
bool marked_series_reactor(const DistLine& line) {
  const std::optional<core::json::Value> mark = line.extras.find(k_series_reactor_extra);
  return mark && mark->is_string() && mark->as_string() == "reactor";
}

}  // namespace

std::vector<bool> lines_written_as_reactors(const MulticonductorNetworkTables& network) {
  std::vector<bool> reactors(network.lines.size(), false);
  if (std::none_of(network.lines.begin(), network.lines.end(), marked_series_reactor)) return reactors;
  const LinecodeIndex linecodes{network};
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    const DistLine& line = network.lines[i];
    reactors[i] = marked_series_reactor(line) && series_reactor_impedance(line, linecodes.of(line)).has_value();
  }
  return reactors;
}

std::set<std::string, std::less<>> reactor_only_linecodes(const MulticonductorNetworkTables& network,
                                                          const std::vector<bool>& reactors) {
  std::set<std::string, std::less<>> out;
  if (std::none_of(reactors.begin(), reactors.end(), [](bool reactor) { return reactor; })) return out;
  std::map<std::string, bool, std::less<>> only;  // folded code name to whether only reactors name it
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    const DistLine& line = network.lines[i];
    const bool reactor = reactors[i];
    auto [at, fresh] = only.try_emplace(dss_fold(line.linecode), reactor);
    if (!fresh) at->second = at->second && reactor;
  }
  for (const auto& [name, only_reactors] : only) {
    if (only_reactors) out.insert(name);
  }
  return out;
}

void emit_dss_switch_linecodes(DssWriterState& state, const MulticonductorNetworkTables& network,
                               double omega_nano) {
  state.switch_linecodes.clear();
  std::optional<LinecodeIndex> linecodes;
  std::set<std::string, std::less<>> taken;
  for (const DistSwitch& element : network.switches) {
    const std::vector<std::string> applied = dss_switch_applied_keys(element.extras);
    if (std::find(applied.begin(), applied.end(), "linecode") == applied.end()) continue;
    const std::optional<core::json::Value> reference = element.extras.find("linecode");
    if (!reference || !reference->is_string()) continue;
    const bool own_impedance =
        std::find(applied.begin(), applied.end(), k_switch_own_impedance) != applied.end();
    const std::string folded = switch_linecode_key(reference->as_string(), own_impedance);
    if (state.switch_linecodes.contains(folded)) continue;
    if (!linecodes) {
      linecodes.emplace(network);
      for (const DistLineCode& code : network.linecodes) taken.insert(dss_fold(code.name));
    }
    const DistLineCode* code = linecodes->named_first(reference->as_string());
    if (code == nullptr) continue;
    // The code in the length unit the source stated for it (none: per unit of whatever length the
    // switch states), which the switch's own length and units then convert as in the source.
    std::optional<std::string> units;
    double per_unit = 1;
    if (const std::optional<core::json::Value> stated = code->extras.find("units"); stated && stated->is_string()) {
      if (const std::optional<double> factor = length_unit_factor(stated->as_string())) {
        units = std::string(stated->as_string());
        per_unit = *factor;
      }
    }
    const std::size_t n = code->n_conductors;
    const FloatMatrix resistance = scale_matrix(code->r_series, per_unit);
    const FloatMatrix reactance = scale_matrix(code->x_series, per_unit);
    FloatMatrix capacitance = scale_matrix(code->b_from, per_unit);
    for (FloatList& row : capacitance) {
      for (double& b : row) b = (b * 2) / omega_nano;
    }
    const std::string stem = state.names.element("linecode", code->name) + (own_impedance ? "_own" : "_sw");
    std::string written = stem;
    for (std::size_t k = 2; taken.contains(dss_fold(written)); ++k) written = stem + "_" + std::to_string(k);
    taken.insert(dss_fold(written));
    const std::string label = "linecode " + code->name;
    std::string line = "New Linecode." + written + " nphases=" + std::to_string(n);
    if (units) line += " units=" + *units;
    if (own_impedance) {
      // The switch's own sequence values (those switch=y sets) in the code's length unit: the
      // switch takes that unit and keeps its impedance.
      line += " r1=1 x1=1 r0=1 x0=1 c1=1.1 c0=1";
      if (code->i_max && !code->i_max->empty() && std::isfinite(code->i_max->front())) {
        line += " emergamps=" + dss_number(code->i_max->front());
      }
      state.script += line + "\n";
      state.switch_linecodes.emplace(folded, written);
      define_dss_object(state, "linecode", written, DssPlace::typed);
      continue;
    }
    const std::optional<std::pair<double, double>> r = symmetric_entries(resistance, n);
    const std::optional<std::pair<double, double>> x = symmetric_entries(reactance, n);
    const std::optional<std::pair<double, double>> c = symmetric_entries(capacitance, n);
    if (r && x && c) {
      const auto [r1, r0] = sequence_values(*r, n);
      const auto [x1, x0] = sequence_values(*x, n);
      const auto [c1, c0] = sequence_values(*c, n);
      line += " r1=" + dss_number(r1) + " x1=" + dss_number(x1) + " r0=" + dss_number(r0) + " x0=" + dss_number(x0) +
              " c1=" + dss_number(c1) + " c0=" + dss_number(c0);
    } else {
      line += " rmatrix=" + format_lower_triangle(state, resistance, label) +
              " xmatrix=" + format_lower_triangle(state, reactance, label) +
              " cmatrix=" + format_lower_triangle(state, capacitance, label);
    }
    if (code->i_max && !code->i_max->empty() && std::isfinite(code->i_max->front())) {
      line += " emergamps=" + dss_number(code->i_max->front());
    }
    DssExtrasCopy extras = copy_extras(code->extras);
    if (auto found = extras.find("units"); found != extras.end()) extras.erase(found);
    line += passthrough_extras(state, "linecode", code->name, extras);
    state.script += line + "\n";
    state.switch_linecodes.emplace(folded, written);
    define_dss_object(state, "linecode", written, DssPlace::typed);
  }
}

void emit_dss_sources(DssWriterState& state, const MulticonductorNetworkTables& network) {
  std::vector<const VoltageSource*> order;
  order.reserve(network.sources.size());
  for (const VoltageSource& source : network.sources) order.push_back(&source);
  bool typed_circuit_source = false;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (dss_equal_folded(order[i]->name, "source")) {
      std::swap(order[0], order[i]);
      typed_circuit_source = true;
      break;
    }
  }
  // The circuit's own source out of service (kept untyped, with the state that took it out):
  // the circuit is made from it, as the source made it, and every source in service is a Vsource.
  state.circuit_source = nullptr;
  if (!typed_circuit_source) {
    for (const UntypedObject& object : network.untyped) {
      if (!dss_equal_folded(object.class_name, "vsource") || !dss_equal_folded(object.name, "source")) continue;
      if (std::optional<std::string> properties = untyped_property_text(state, object)) {
        state.script += "New Circuit." + state.names.element("circuit", network.name.value_or("converted")) +
                        *properties + "\n";
        state.circuit_source = &object;
      }
      break;
    }
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    const VoltageSource& source = *order[k];
    const std::uint64_t phases = dss_source_phase_count(network, source);
    std::uint64_t positive = 0;
    for (double v : source.v_magnitude) positive += v > 0 ? 1 : 0;
    if (positive != 0 && positive != phases) {
      raise_dss_finding(state, k_emit_dss_value_defaulted,
                        "vsource " + source.name + ": emitted phases=" + std::to_string(phases) + " but " +
                            std::to_string(positive) + " v_magnitude entries are positive; a reparse energizes all " +
                            std::to_string(phases));
    }
    report_terminal_count_mismatch(state, "vsource", source.name, source.terminal_map.size(),
                                   phases == UINT64_MAX ? UINT64_MAX : phases + 1);
    double basekv = 0;
    if (std::optional<double> stated = check_vsource_number_extra(state, source, "basekv")) {
      basekv = *stated;
    } else {
      double largest = 0;
      for (double v : source.v_magnitude) {
        if (!std::isnan(v)) largest = std::max(largest, v);
      }
      const double factor = phases >= 2 ? 2 * std::sin(std::numbers::pi / static_cast<double>(phases)) : 1.0;
      basekv = largest * factor / 1000;
    }
    const double pu = check_vsource_number_extra(state, source, "pu").value_or(1.0);
    double angle = source.v_angle.empty() ? 0.0 : source.v_angle.front() * 57.29577951308232;
    if (std::optional<double> stated = check_vsource_number_extra(state, source, "angle")) angle = *stated;
    std::string head;
    if (k == 0 && state.circuit_source == nullptr) {
      head = "New Circuit." + state.names.element("circuit", network.name.value_or("converted"));
    } else {
      head = "New Vsource." + state.names.element("vsource", source.name);
    }
    std::string line = head + " basekv=" + dss_number(basekv) + " pu=" + dss_number(pu) + " angle=" +
                       dss_number(angle) + " phases=" + std::to_string(phases) +
                       " bus1=" + format_bus_nodes(state, source.bus, source.terminal_map);
    DssExtrasCopy extras = copy_extras(source.extras);
    for (std::string_view key : {"basekv", "pu", "angle", "phases"}) {
      if (auto found = extras.find(key); found != extras.end()) extras.erase(found);
    }
    // The sequence impedances in ohms, all four written: OpenDSS then takes none of them from its
    // short-circuit defaults. Short-circuit texts kept beside them would apply after them.
    std::optional<std::array<double, 4>> sequence;
    if (std::array<std::optional<double>, 4> parts{check_vsource_number_extra(state, source, "r1"),
                                                   check_vsource_number_extra(state, source, "x1"),
                                                   check_vsource_number_extra(state, source, "r0"),
                                                   check_vsource_number_extra(state, source, "x0")};
        parts[0] && parts[1] && parts[2] && parts[3]) {
      sequence = std::array<double, 4>{*parts[0], *parts[1], *parts[2], *parts[3]};
      for (std::string_view key : {"r1", "x1", "r0", "x0"}) extras.erase(extras.find(key));
      // The base power stays: it sizes nothing the ohms state, and the ideal model's impedance on it.
      static constexpr std::array<std::string_view, 12> k_short_circuit{
          "isc1", "isc3", "mvasc1", "mvasc3", "puz0", "puz1", "puz2", "x0r0", "x1r1", "z0", "z1", "z2"};
      drop_order_dependent_extras(state, "vsource " + source.name, extras, k_short_circuit,
                                  "the sequence impedances the source carries are written instead");
    }
    if (std::optional<DssSeriesImpedance> z =
            take_series_impedance_extras(state, extras, "rs", "xs", "vsource " + source.name)) {
      const std::array<double, 4> phase_frame{z->r_self - z->r_mutual, z->x_self - z->x_mutual,
                                              z->r_self + 2 * z->r_mutual, z->x_self + 2 * z->x_mutual};
      // A one-phase source given by a phase-frame matrix (as a PMD document gives it) solves on
      // its self impedance; written in ohms OpenDSS would take Z1 alone.
      if (!sequence && phases == 1 && !same_impedance(phase_frame)) {
        sequence = phase_frame;
      } else {
        line += " z0=(" + dss_number(phase_frame[2]) + ", " + dss_number(phase_frame[3]) + ") z1=(" +
                dss_number(phase_frame[0]) + ", " + dss_number(phase_frame[1]) + ")";
      }
    }
    if (sequence && phases == 1 && !same_impedance(*sequence)) {
      line += one_phase_source_impedance(state, source.name, basekv, *sequence);
    } else if (sequence) {
      line += " r1=" + dss_number((*sequence)[0]) + " x1=" + dss_number((*sequence)[1]) +
              " r0=" + dss_number((*sequence)[2]) + " x0=" + dss_number((*sequence)[3]);
    }
    line += passthrough_extras(state, "vsource", source.name, extras);
    line.push_back('\n');
    state.script += line;
  }
  state.script.push_back('\n');
}

void emit_dss_derived_linecodes(DssWriterState& state, const MulticonductorNetworkTables& network,
                                double omega_nano) {
  std::set<std::pair<std::string, std::size_t>> made;
  // Made for the first line whose grounded return moves: most networks have none.
  std::optional<LinecodeIndex> linecodes;
  state.line_return_positions.clear();
  state.line_return_positions.reserve(network.lines.size());
  for (const DistLine& line : network.lines) {
    const std::optional<std::size_t> q =
        return_position(state, line.bus_from, line.terminal_map_from, line.bus_to, line.terminal_map_to);
    state.line_return_positions.push_back(q);
    if (!q) continue;
    if (!linecodes) linecodes.emplace(network);
    const DistLineCode* code = linecodes->of(line);
    if (code == nullptr) continue;
    if (!made.emplace(core::ascii_lower(line.linecode), *q).second) continue;
    const std::vector<std::size_t> p = order_with_last(*q, line.terminal_map_from.size());
    DistLineCode derived = *code;
    derived.name = derived_name(code->name, *q);
    for (FloatMatrix* matrix : {&derived.r_series, &derived.x_series, &derived.g_from, &derived.b_from,
                                &derived.g_to, &derived.b_to}) {
      *matrix = select_symmetric_submatrix(*matrix, p);
    }
    derived.i_max = reindexed_limits(code->i_max, p);
    derived.s_max = reindexed_limits(code->s_max, p);
    emit_dss_linecode(state, derived, derived_name(state.names.element("linecode", line.linecode), *q), omega_nano);
  }
  state.script.push_back('\n');
}

void emit_dss_lines(DssWriterState& state, const MulticonductorNetworkTables& network) {
  const bool known = state.line_return_positions.size() == network.lines.size();
  const LinecodeIndex linecodes{network};
  for (std::size_t index = 0; index < network.lines.size(); ++index) {
    const DistLine& line = network.lines[index];
    const std::string label = "line " + line.name;
    const std::optional<std::size_t> q =
        known ? state.line_return_positions[index]
              : return_position(state, line.bus_from, line.terminal_map_from, line.bus_to, line.terminal_map_to);
    const DistLineCode* code = q ? linecodes.of(line) : nullptr;
    // The line's own lists unless the grounded return moves.
    const StringList* from = &line.terminal_map_from.items();
    const StringList* to = &line.terminal_map_to.items();
    const BoxedOptional<FloatList>* i_max = &line.i_max;
    StringList moved_from;
    StringList moved_to;
    BoxedOptional<FloatList> moved_i_max;
    std::string linecode = state.names.element("linecode", line.linecode);
    // Only the network's own linecodes are written: a line naming another one would be refused by
    // OpenDSS when the script is compiled.
    if (!linecodes.defines(line.linecode)) {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        label + ": linecode `" + line.linecode +
                            "` is not in the network; the written line names a linecode the script does not define");
    }
    if (code != nullptr) {
      const std::vector<std::size_t> p = order_with_last(*q, from->size());
      moved_from = select_by_positions(*from, p);
      moved_to = select_by_positions(*to, p);
      from = &moved_from;
      to = &moved_to;
      linecode = derived_name(linecode, *q);
      moved_i_max = reindexed_limits(line.i_max, p);
      i_max = &moved_i_max;
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        label + ": grounded return moved last in both node lists; linecode `" +
                            derived_name(line.linecode, *q) + "` carries the matrices permuted in step");
    } else {
      report_grounded_terminal_order(state, "line", line.name, line.bus_from, "bus1", line.terminal_map_from);
      report_grounded_terminal_order(state, "line", line.name, line.bus_to, "bus2", line.terminal_map_to);
    }
    const std::string bus1 = format_bus_nodes(state, line.bus_from, *from);
    const std::string bus2 = format_bus_nodes(state, line.bus_to, *to);
    // A series reactor read as a line is written as the reactor again, of its impedance.
    if (code == nullptr && marked_series_reactor(line)) {
      if (const auto z = series_reactor_impedance(line, linecodes.of(line))) {
        DssExtrasCopy extras = copy_extras(line.extras);
        if (auto found = extras.find(k_series_reactor_extra); found != extras.end()) extras.erase(found);
        drop_order_dependent_extras(state, "reactor " + line.name, extras, k_reactor_order_dependent,
                                    "the reactor is written from its typed values, and the text would apply after "
                                    "them");
        std::string text = "New Reactor." + state.names.element("reactor", line.name) + " bus1=" + bus1 +
                           " bus2=" + bus2 + " phases=" + std::to_string(line.terminal_map_from.size()) +
                           " r=" + dss_number(z->first) + " x=" + dss_number(z->second);
        const DistLineCode* own = linecodes.of(line);
        const FloatList* limits = line.i_max ? &*line.i_max : own->i_max ? &*own->i_max : nullptr;
        if (limits != nullptr && !limits->empty() && std::isfinite(limits->front())) {
          if (auto found = extras.find("emergamps"); found != extras.end()) extras.erase(found);
          text += " emergamps=" + dss_number(limits->front());
        }
        text += passthrough_extras(state, "reactor", line.name, extras);
        text.push_back('\n');
        state.script += text;
        continue;
      }
    }
    const std::string length = std::isfinite(line.length)
                                   ? dss_number(line.length)
                                   : format_dss_number_or(state, label + ": length", line.length, 1);
    std::string text = "New Line." + state.names.element("line", line.name) + " bus1=" + bus1 + " bus2=" + bus2 +
                       " phases=" + std::to_string(line.terminal_map_from.size()) + " linecode=" + linecode +
                       " length=" + length + " units=m";
    DssExtrasCopy extras = copy_extras(line.extras);
    drop_order_dependent_extras(state, label, extras, k_line_order_dependent,
                                "the line is written from its typed values, and the text would apply after them");
    if (*i_max) {
      const FloatList* limits = &**i_max;
      if (limits->empty()) {
        raise_dss_finding(state, k_emit_dss_field_dropped, label + ": i_max is empty; emergamps not emitted");
      } else if (const double first = limits->front(); first > 0 && std::isfinite(first)) {
        if (auto found = extras.find("emergamps"); found != extras.end()) extras.erase(found);
        text += " emergamps=" + dss_number(first);
        for (double v : *limits) {
          if (!(v == first)) {
            raise_dss_finding(state, k_emit_dss_value_collapsed,
                              label + ": i_max is not equal on all phases; emergamps holds the first phase only");
            break;
          }
        }
      } else {
        raise_dss_finding(state, k_emit_dss_field_dropped,
                          label + ": first i_max entry is nonfinite (an unbounded conductor); emergamps not emitted");
      }
    }
    if (line.s_max) {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        label + ": `s_max` is an apparent power limit and dss Line states current ratings only; dropped");
    }
    text += passthrough_extras(state, "line", line.name, extras);
    text.push_back('\n');
    state.script += text;
  }
  state.script.push_back('\n');
}

void emit_dss_switches(DssWriterState& state, const MulticonductorNetworkTables& network) {
  for (const DistSwitch& element : network.switches) {
    const std::string label = "line " + element.name;
    const std::optional<std::size_t> q = return_position(state, element.bus_from, element.terminal_map_from,
                                                         element.bus_to, element.terminal_map_to);
    StringList from = element.terminal_map_from;
    StringList to = element.terminal_map_to;
    if (q) {
      const std::vector<std::size_t> p = order_with_last(*q, from.size());
      from = select_by_positions(from, p);
      to = select_by_positions(to, p);
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        "switch " + element.name +
                            ": grounded return moved last in both node lists; the switch carries no per conductor data "
                            "to keep in step");
    } else {
      report_grounded_terminal_order(state, "switch", element.name, element.bus_from, "bus1", element.terminal_map_from);
      report_grounded_terminal_order(state, "switch", element.name, element.bus_to, "bus2", element.terminal_map_to);
    }
    const std::string written = state.names.element("line", element.name);
    DssExtrasCopy extras = copy_extras(element.extras);
    // switch=y resets a line's impedance and length: the kept texts the source assigned after it
    // are written after it, in the order assigned, and the others before it, where OpenDSS ignores
    // them as it did in the source.
    const std::vector<std::string> applied = dss_switch_applied_keys(element.extras);
    if (const auto found = extras.find(k_switch_applied_extra); found != extras.end()) extras.erase(found);
    DssExtrasCopy before;
    DssExtrasCopy after;
    for (std::string_view key : k_line_order_dependent) {
      if (key == "bus1" || key == "bus2" || key == "phases" || key == "switch" || key == "like") continue;
      const auto found = extras.find(key);
      if (found == extras.end()) continue;
      (std::find(applied.begin(), applied.end(), key) == applied.end() ? before : after).insert(*found);
      extras.erase(found);
    }
    std::string after_text;
    for (const std::string& key : applied) {
      const auto found = after.find(key);
      if (found == after.end()) continue;
      // A line code applied after switch=y keeps only its sequence impedances when OpenDSS solves:
      // the switch takes the code written in that form.
      const core::json::Value* code = std::get_if<core::json::Value>(&found->second);
      const bool own_impedance =
          std::find(applied.begin(), applied.end(), k_switch_own_impedance) != applied.end();
      const auto sequence = key == "linecode" && code != nullptr && code->is_string()
                                ? state.switch_linecodes.find(switch_linecode_key(code->as_string(), own_impedance))
                                : state.switch_linecodes.end();
      if (sequence != state.switch_linecodes.end()) {
        after_text += " linecode=" + sequence->second;
        raise_dss_finding(
            state, k_emit_dss_value_substituted,
            "switch " + element.name + ": linecode `" + std::string(code->as_string()) +
                (own_impedance
                     ? "` applies after switch=y to a three-phase switch, and is stated by its matrices: OpenDSS "
                       "keeps the switch's own impedance and reads its length in the code's units; written as "
                       "linecode `" + sequence->second + "`, the switch's own sequence values in those units"
                     : "` applies after switch=y, where OpenDSS takes the sequence impedances a code states and "
                       "reads the switch's length in the code's units; written as linecode `" + sequence->second +
                           "`, in sequence form where its matrices have one, in the code's own units"));
      } else {
        after_text += passthrough_extras(state, "line", element.name, DssExtrasCopy{*found});
      }
      after.erase(found);
    }
    std::string text = "New Line." + written + " bus1=" + format_bus_nodes(state, element.bus_from, from) +
                       " bus2=" + format_bus_nodes(state, element.bus_to, to) +
                       " phases=" + std::to_string(element.terminal_map_from.size()) +
                       passthrough_extras(state, "line", element.name, before) + " switch=y" + after_text;
    if (element.i_max) {
      if (element.i_max->empty()) {
        raise_dss_finding(state, k_emit_dss_field_dropped, label + ": i_max is empty; emergamps not emitted");
      } else if (std::isfinite(element.i_max->front())) {
        text += " emergamps=" + dss_number(element.i_max->front());
      } else {
        raise_dss_finding(state, k_emit_dss_field_dropped,
                          label + ": first i_max entry is nonfinite (an unbounded conductor); emergamps not emitted");
      }
    }
    drop_order_dependent_extras(state, label, extras, k_line_order_dependent,
                                "OpenDSS would apply it after switch=y and change the switch");
    if (std::optional<DssSeriesImpedance> z = take_series_impedance_extras(state, extras, "pmd_rs", "pmd_xs", label)) {
      text += " c0=0 c1=0 r0=" + dss_number((z->r_self + 2 * z->r_mutual) / 0.001) +
              " r1=" + dss_number((z->r_self - z->r_mutual) / 0.001) +
              " x0=" + dss_number((z->x_self + 2 * z->x_mutual) / 0.001) +
              " x1=" + dss_number((z->x_self - z->x_mutual) / 0.001);
    }
    text += passthrough_extras(state, "line", element.name, extras);
    text.push_back('\n');
    state.script += text;
    // An action alone opens the switch only at the first control step, once the engine has solved
    // the circuit with it closed (an inverter forming the grid of the island is then set up from that
    // solution, and with the controls off the switch stays closed): an open switch is also given
    // its state, which holds from the start.
    state.script += "New SwtControl." + written + "_state SwitchedObj=Line." + written +
                    (element.open ? " Action=open State=open\n" : " Action=close\n");
  }
  state.script.push_back('\n');
}

}  // namespace kelvane::dist
