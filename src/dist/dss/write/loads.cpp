// Loads as OpenDSS Load objects (phase pieces where one object cannot hold the powers) and the
// bus-node notation every element uses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/json/writer.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/values.h"
#include "dist/dss/write/passthrough.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// Turns loads into `New Load.` lines appended to `state.script`, and builds the bus.node text
// those lines address. `emit_dss_loads` asks `plan_load` whether a load stays whole or splits into
// one piece per phase, then hands the load or its pieces to `write_load`. An empty plan means the
// whole load, so unequal powers that cannot be split go out as their total, with a finding raised.
// `DssWriterState` is shared throughout: it supplies names and bus tables and collects findings
// and script text. Within a line the property order matters, because OpenDSS applies properties as
// it reads them.
bool is_node_number(std::string_view text) {
  // One leading plus is accepted, so "+3" passes while "+" and "-1" do not.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `value` within 32 bits before the next multiplication, so a
    // long digit string is rejected before the 64-bit sum can wrap.
    if (value > 4294967295ULL) return false;
  }
  return true;
}

// An empty list sums to 0, so a load without powers is written with kw=0.
double load_sum(const FloatList& values) {
  double total = 0;
  for (double v : values) total += v;
  return total;
}

// Compiles only while each voltage model has a `v_nom` member. The returned reference points into
// `model` and must not outlive it.
const FloatList& nominal_voltages(const DistLoadVoltageModel& model) {
  return std::visit([](const auto& m) -> const FloatList& { return m.v_nom; }, model);
}

// Only reports the loss. The caller must return an empty plan afterwards, which makes `write_load`
// sum the phases.
void delta_collapse(DssWriterState& state, const DistLoad& load) {
  raise_dss_finding(state, k_emit_dss_value_collapsed,
                    "load " + load.name +
                        ": per phase power on a delta load has no dss expression; emitted one balanced Load carrying "
                        "the total");
}

// The cut-off voltage (the seventh zipv value) a load keeps: from its kept zipv text, or from the
// list of numbers a distribution document states; 0 where there is none.
double zip_cutoff(const std::optional<DssExtraValue>& zipv) {
  // A kept value that is not JSON counts as no cut-off.
  const core::json::Value* kept = zipv ? std::get_if<core::json::Value>(&*zipv) : nullptr;
  if (kept == nullptr) return 0;
  std::optional<double> seventh;
  if (kept->is_string()) {
    // Fewer than seven numbers, or text that does not parse, leaves the cut-off at 0; seven
    // numbers ending in 0.8 give 0.8.
    const DssListResult numbers = parse_dss_matrix_value(kept->as_string());
    if (numbers.ok() && numbers.values.size() >= 7) seventh = numbers.values[6];
  } else if (kept->is_array() && kept->size() >= 7 && kept->element(6).is_number()) {
    seventh = kept->element(6).as_number().as_double();
  }
  return seventh && std::isfinite(*seventh) ? *seventh : 0;
}

// The plan of one load: the unchanged load (empty result) or its phase pieces.
std::vector<DistLoad> plan_load(DssWriterState& state, const DistLoad& load) {
  // A load with a single power, or with P and Q lists of different lengths, can't be split by
  // phase and is never counted as nonuniform.
  const bool per_phase = load.p_nom.size() >= 2 && load.q_nom.size() == load.p_nom.size();
  bool nonuniform = false;
  if (per_phase) {
    for (std::size_t i = 0; i < load.p_nom.size(); ++i) {
      // The comparison is exact, with no tolerance: 1000 W beside 1000.001 W is already
      // nonuniform.
      if (!(load.p_nom[i] == load.p_nom[0]) || !(load.q_nom[i] == load.q_nom[0])) nonuniform = true;
    }
  }
  const std::optional<std::size_t> r =
      grounded_terminal_position(dss_bus_tables(state, load.bus).grounded, load.terminal_map);
  std::vector<std::size_t> phases;
  std::optional<std::string> return_terminal;
  const std::size_t n = load.terminal_map.size();
  if (r) {
    // With the grounded terminal last, the map already has the order of one Load: phase
    // conductors, then neutral. A grounded terminal in any other place would be read as a phase,
    // so even equal powers go on to be split.
    if (!nonuniform && *r + 1 == n) return {};
    if (load.configuration == DistConfiguration::delta) {
      delta_collapse(state, load);
      return {};
    }
    // The positions kept here follow map order, and the powers are matched to them in that order
    // further down.
    for (std::size_t i = 0; i < n; ++i) {
      if (i != *r) phases.push_back(i);
    }
    return_terminal = load.terminal_map[*r];
  } else {
    if (!nonuniform) return {};
    if (load.configuration == DistConfiguration::delta) {
      delta_collapse(state, load);
      return {};
    }
    // No grounded terminal, but more terminals than powers: the terminal after the last powered
    // one is the return. Three powers over terminals 1, 2, 3, 4 give phases 1, 2, 3 returning
    // through 4.
    if (load.p_nom.size() < n) {
      for (std::size_t i = 0; i < load.p_nom.size(); ++i) phases.push_back(i);
      return_terminal = load.terminal_map[load.p_nom.size()];
    } else {
      for (std::size_t i = 0; i < n; ++i) phases.push_back(i);
    }
  }
  // Splitting needs exactly one power for each phase conductor. A single power reaches this point
  // only when the grounded terminal is not last in the map.
  if (!per_phase || phases.size() != load.p_nom.size()) {
    const std::string what =
        !per_phase ? std::string("one power value")
                   : "per phase power over " + std::to_string(load.p_nom.size()) + " phases";
    raise_dss_finding(state, k_emit_dss_value_collapsed,
                      "load " + load.name + ": " + what + " over a terminal map with " + std::to_string(phases.size()) +
                          " phase conductors; emitted one Load carrying the total");
    return {};
  }
  std::vector<DistLoad> pieces;
  pieces.reserve(phases.size());
  // `phases[k]` indexes the terminal map while `k` indexes the powers. With terminals 2, 4, 1,
  // where 4 is grounded, and powers of 1000 and 2000 W, `phases` is {0, 2}: terminal 2 takes 1000
  // W, terminal 1 takes 2000 W, and both return through 4.
  for (std::size_t k = 0; k < phases.size(); ++k) {
    DistLoad piece = load;
    const std::string& terminal = load.terminal_map[phases[k]];
    piece.name = load_piece_name(load.name, terminal);
    piece.terminal_map = return_terminal ? StringList{terminal, *return_terminal} : StringList{terminal};
    piece.p_nom = {load.p_nom[k]};
    piece.q_nom = {load.q_nom[k]};
    DssExtrasCopy extras = copy_extras(load.extras);
    // These describe the whole load. Kept on a piece, a phase count of 3 would contradict its one
    // phase, and a kept pf would make `write_load` leave out the piece's own kvar.
    for (std::string_view key : {"phases", "conn", "kv", "pf"}) {
      if (auto found = extras.find(key); found != extras.end()) extras.erase(found);
    }
    // Extras are rebuilt only when a key was removed; otherwise the piece keeps those copied from
    // the load. `std::get` throws if an entry holds anything but a JSON value.
    if (extras.size() != load.extras.size()) {
      core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
      builder.begin_object();
      for (const auto& [key, value] : extras) {
        builder.key(key);
        builder.value(std::get<core::json::Value>(value));
      }
      builder.end_object();
      piece.extras = Extras(builder.finish());
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

void write_load(DssWriterState& state, const DistLoad& load, const std::string& written_name) {
  const std::uint64_t phases = dss_phases_for_terminals(state, load.extras, load.terminal_map.size(),
                                                        load.configuration, "load", load.name);
  const std::string_view conn =
      dss_conn_spelling(dss_bus_tables(state, load.bus).grounded, load.extras, load.configuration, load.terminal_map);
  // A three-phase delta addresses 3 nodes; otherwise it is one more than the phases, such as 4 for
  // a three-phase wye or 2 for a single-phase delta. The largest count is kept as it is, since
  // adding one would wrap to 0.
  const std::uint64_t addressed =
      conn == "delta" && phases == 3 ? 3 : (phases == UINT64_MAX ? UINT64_MAX : phases + 1);
  report_terminal_count_mismatch(state, "load", load.name, load.terminal_map.size(), addressed);
  const double kw = load_sum(load.p_nom) / 1000;
  const double kvar = load_sum(load.q_nom) / 1000;
  std::optional<double> stated_kv;
  const FloatList& v_nom = nominal_voltages(load.voltage_model);
  // If the first voltage is missing, non-finite or not positive, `stated_kv` stays empty and the
  // choice is left to `resolve_element_kv`.
  if (!v_nom.empty() && v_nom.front() > 0 && std::isfinite(v_nom.front())) {
    const double u = v_nom.front();
    for (double x : v_nom) {
      // The tolerance is relative, with a floor of 1 V: around 7200 V, a difference above about
      // 0.0000072 V counts. The loop stops at the first mismatch, so the finding is raised once.
      if (std::abs(x - u) > std::max({std::abs(x), std::abs(u), 1.0}) * 1e-9) {
        raise_dss_finding(state, k_emit_dss_value_collapsed,
                          "load " + load.name +
                              ": nonuniform nominal voltage array has no OpenDSS scalar kv; emitted the first value");
        break;
      }
    }
    const bool plain = load.configuration != DistConfiguration::wye || phases < 2;
    // On a wye load with two or more phases OpenDSS expects line-to-line kv, so the phase voltage
    // is multiplied by the square root of 3: 7200 V gives about 12.47 kV on three phases but 7.2
    // kV on one.
    stated_kv = plain ? u / 1000 : u * std::numbers::sqrt3 / 1000;
  }
  const double kv = resolve_element_kv(
      state, load.extras,
      DssKvRequest{stated_kv, load.bus, load.name, "load", phases, load.configuration == DistConfiguration::delta});
  // A working copy that `take` empties key by key. Whatever remains is appended at the end of the
  // line, so a property written explicitly must be taken first or it would appear twice.
  DssExtrasCopy extras = copy_extras(load.extras);
  const auto take = [&](std::string_view key) -> std::optional<DssExtraValue> {
    auto found = extras.find(key);
    if (found == extras.end()) return std::nullopt;
    DssExtraValue value = found->second;
    extras.erase(found);
    return value;
  };
  take("kv");
  take("phases");
  take("conn");
  const std::optional<DssExtraValue> model = take("model");
  const std::optional<DssExtraValue> zipv = take("zipv");
  const std::optional<DssExtraValue> pf = take("pf");
  // The model=4 text below writes both exponents from the voltage model, so the kept ones must not
  // follow it.
  if (std::holds_alternative<ExponentialModel>(load.voltage_model.get())) {
    take("cvrwatts");
    take("cvrvars");
  }
  // The connected kVA and its allocation factor size the power when they are assigned, and so do
  // the energy properties and a shape that says UseActual: written before it, they stay for
  // OpenDSS's load allocation and time series while the power written after them stands.
  DssExtrasCopy sizing;
  for (std::string_view key : {"allocationfactor", "xfkva", "kwh", "kwhdays", "cfactor", "yearly", "daily", "duty"}) {
    if (std::optional<DssExtraValue> value = take(key)) sizing.emplace(std::string(key), std::move(*value));
  }
  // A UseActual shape the reader could not evaluate, assigned after the power in the source, sets
  // the power in OpenDSS: it is written after the power, as there.
  DssExtrasCopy after_power;
  if (const std::optional<DssExtraValue> named = take(k_shape_applied_extra)) {
    const core::json::Value* text = std::get_if<core::json::Value>(&*named);
    std::string_view rest = text != nullptr && text->is_string() ? text->as_string() : std::string_view{};
    // Walks names separated by spaces. For "daily duty" the first pass moves `daily` and drops six
    // characters, and the second moves `duty` and ends. `extract` removes the entry from `sizing`,
    // so it isn't also written ahead of kw; names absent from `sizing` are skipped.
    while (!rest.empty()) {
      const std::size_t stop = std::min(rest.find(' '), rest.size());
      if (const auto found = sizing.find(rest.substr(0, stop)); found != sizing.end()) {
        after_power.insert(sizing.extract(found));
      }
      rest.remove_prefix(std::min(stop + 1, rest.size()));
    }
  }
  std::string line = "New Load." + written_name + " bus1=" + format_bus_nodes(state, load.bus, load.terminal_map) +
                     " phases=" + std::to_string(phases) + " conn=" + std::string(conn) + " kv=" + dss_number(kv) +
                     passthrough_extras(state, "load", load.name, sizing) + " kw=" + dss_number(kw) + " ";
  const core::json::Value* pf_json = pf ? std::get_if<core::json::Value>(&*pf) : nullptr;
  // Either pf or kvar is written, never both. A kept pf that is not a number is dropped in favour
  // of the computed kvar.
  if (pf_json != nullptr && pf_json->is_number()) {
    line += "pf=" + dss_number(pf_json->as_number().as_double());
  } else {
    line += "kvar=" + dss_number(kvar);
  }
  if (!after_power.empty()) line += passthrough_extras(state, "load", load.name, after_power);
  std::visit(
      [&](const auto& m) {
        using Model = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<Model, ConstantPowerModel>) {
          // The kept model number goes back among the extras and is written with them. The other
          // voltage models drop it unless they write a number themselves.
          if (model) extras.insert_or_assign("model", *model);
        } else if constexpr (std::is_same_v<Model, ConstantCurrentModel>) {
          line += " model=5";
        } else if constexpr (std::is_same_v<Model, ConstantImpedanceModel>) {
          line += " model=2";
        } else if constexpr (std::is_same_v<Model, ZipModel>) {
          // Models 3 and 7 read as this ZIP model, but OpenDSS solves each its own way below
          // vminpu: the number the source wrote is written back while the coefficients are its.
          const core::json::Value* number = model ? std::get_if<core::json::Value>(&*model) : nullptr;
          const double written = number != nullptr && number->is_number() ? number->as_number().as_double() : 0;
          const auto all = [](const FloatList& values, double v) {
            return !values.empty() && std::all_of(values.begin(), values.end(), [v](double x) { return x == v; });
          };
          // Matches P at constant power and Q at constant impedance. An empty coefficient list
          // fails the test.
          if ((written == 3 || written == 7) && all(m.alpha_z, 0) && all(m.alpha_i, 0) && all(m.alpha_p, 1) &&
              all(m.beta_z, 1) && all(m.beta_i, 0) && all(m.beta_p, 0)) {
            line += written == 3 ? " model=3" : " model=7";
            // Leaves only the visitor; the voltage limits and remaining extras are still added to
            // the line.
            return;
          }
          // OpenDSS refuses to solve model=8 without its seven zipv values: a ZIP model without
          // coefficients is written as the constant-power load OpenDSS solves without a model.
          if (m.alpha_z.empty() || m.alpha_i.empty() || m.alpha_p.empty() || m.beta_z.empty() || m.beta_i.empty() ||
              m.beta_p.empty()) {
            raise_dss_finding(state, k_emit_dss_value_substituted,
                              "load " + load.name +
                                  ": ZIP voltage model has no coefficients, and OpenDSS refuses model=8 without zipv; "
                                  "emitted constant power");
            return;
          }
          // Order is Z, I, P shares for active power, the same three for reactive power, then the
          // cut-off. Only the first entry of each list is used.
          line += " model=8 zipv=" + dss_number_list({m.alpha_z[0], m.alpha_i[0], m.alpha_p[0], m.beta_z[0],
                                                      m.beta_i[0], m.beta_p[0], zip_cutoff(zipv)});
        } else if (!m.gamma_p.empty() && !m.gamma_q.empty()) {
          // OpenDSS's CVR load: each power follows the voltage to its own exponent.
          line += " model=4 cvrwatts=" + dss_number(m.gamma_p[0]) + " cvrvars=" + dss_number(m.gamma_q[0]);
        } else {
          raise_dss_finding(state, k_emit_dss_value_substituted,
                            "load " + load.name +
                                ": exponential voltage model has no exponents; emitted constant power");
        }
      },
      load.voltage_model.get());
  if (state.load_voltage_window) {
    const auto bound = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
    // A limit already among the load's extras wins over the window. A non-finite bound is passed
    // on as an empty optional.
    if (!extras.contains("vminpu")) extras.emplace("vminpu", DssExtraValue{bound(state.load_voltage_window->first)});
    if (!extras.contains("vmaxpu")) extras.emplace("vmaxpu", DssExtraValue{bound(state.load_voltage_window->second)});
  }
  line += passthrough_extras(state, "load", load.name, extras);
  line.push_back('\n');
  state.script += line;
}

}  // namespace

// Load "l1" at terminal "2" becomes "l1_2". The result is still a raw name, which `emit_dss_loads`
// passes through `state.names`.
std::string load_piece_name(std::string_view load, std::string_view terminal) {
  std::string out(load);
  out.push_back('_');
  out.append(terminal);
  return out;
}

// Nodes follow the order of `terminals`: bus "b" with terminals 1, 2, 3, 4, where 4 is grounded,
// gives "b.1.2.3.0". An empty list gives the bus name alone.
std::string format_bus_nodes(DssWriterState& state, std::string_view bus, const StringList& terminals) {
  std::string out = state.names.bus(std::string(bus));
  if (terminals.empty()) return out;
  const DssBusTables& tables = dss_bus_tables(state, bus);
  const StringList* grounded = tables.grounded;
  const StringList* listed = nullptr;
  bool listed_looked_up = false;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    const std::string& terminal = terminals[i];
    out.push_back('.');
    // Must come before the number test, or a grounded terminal "4" would be written as node 4
    // instead of ground.
    if (grounded != nullptr && std::find(grounded->begin(), grounded->end(), terminal) != grounded->end()) {
      out.push_back('0');
      continue;
    }
    if (is_node_number(terminal)) {
      out += terminal;
      continue;
    }
    if (!listed_looked_up) {
      listed = tables.terminals;
      listed_looked_up = true;
    }
    // Falls back to the terminal's place in this element's own map when the bus does not list it.
    // For "b" on a bus listing a, b, c the node is 2, wherever "b" stands in the map.
    std::size_t position = i + 1;
    if (listed != nullptr) {
      if (auto found = std::find(listed->begin(), listed->end(), terminal); found != listed->end()) {
        position = static_cast<std::size_t>(found - listed->begin()) + 1;
      }
    }
    out += std::to_string(position);
    raise_dss_finding(state, k_emit_dss_value_substituted,
                      "bus " + std::string(bus) + ": terminal `" + terminal +
                          "` is not a dss node number; emitted as node " + std::to_string(position) +
                          ", its position on the bus");
  }
  return out;
}

void emit_dss_loads(DssWriterState& state, const std::vector<DistLoad>& loads) {
  for (const DistLoad& load : loads) {
    std::vector<DistLoad> pieces = plan_load(state, load);
    if (pieces.empty()) {
      // The raw `load.name` stays in the findings, while the name from `state.names` goes into the
      // script.
      write_load(state, load, state.names.element("load", load.name));
      continue;
    }
    for (const DistLoad& piece : pieces) write_load(state, piece, state.names.element("load", piece.name));
  }
  // Ends the section with a blank line, even when there are no loads.
  state.script.push_back('\n');
}

}  // namespace kelvane::dist
