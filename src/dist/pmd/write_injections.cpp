// The PowerModelsDistribution writer's injection tables: loads, generators, shunts (from
// capacitors and shunts) and voltage sources.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "dist/convert/json_format_routines.h"
#include "dist/convert/shared_routines.h"
#include "dist/model/terminal_roles.h"
#include "dist/pmd/linecodes.h"
#include "dist/pmd/write_internal.h"

namespace kelvane::dist {
namespace {

using core::json::Value;
using core::json::Writer;

constexpr double k_pmd_degrees_to_radians = 0.017453292519943295;  // the reader's factor

// The members every injection element starts with: bus and connections.
void write_frame(PmdDocumentState& state, std::string_view bus, const std::vector<std::int64_t>& ids) {
  // The caller must already have opened the element's object. Loads don't go through here, because
  // their `configuration` belongs between these two members in ascending order.
  state.out.key("bus");
  state.out.string_value(state.bus_keys.reference(bus));
  state.out.key("connections");
  write_terminal_ids(state.out, ids);
}

// Takes the assigned table key, not the element's own name, so the id matches the entry it sits
// in: prefix "load" and key "l1" give "load.l1". The prefix need not be the table's name: the
// shunt table uses "capacitor" and the voltage source table "vsource".
void write_source_id(Writer& out, std::string_view prefix, std::string_view key) {
  out.key("source_id");
  out.string_value(core::str_cat(prefix, ".", key));
}

// ---- Loads ----

// The seventh of the numbers of a load's kept `zipv` (a list of numbers, or OpenDSS text with the
// numbers between blanks, commas and brackets): the cut-off voltage; 0 where there is none.
double kept_zip_cutoff(const Extras& extras) {
  // Both stored forms end in the same optional. A shorter list, a seventh element that is not a
  // number, or a value of another kind leaves it empty, and the caller then writes 0 as the last
  // `zipv` value.
  const std::optional<Value> kept = extras.find("zipv");
  std::optional<double> seventh;
  if (kept && kept->is_array() && kept->size() >= 7 && kept->element(6).is_number()) {
    seventh = kept->element(6).as_number().as_double();
  } else if (kept && kept->is_string()) {
    std::string_view rest = kept->as_string();
    std::size_t count = 0;
    const auto separator = [](char c) { return std::string_view(" \t,[](){}\"'").find(c) != std::string_view::npos; };
    // Reads one token per turn and keeps the seventh: "(0.5 0.2 0.3 0.5 0.2 0.3 0.8)" gives 0.8,
    // while "[0.5, 0.5]" runs out after two and gives none.
    while (!rest.empty() && count < 7) {
      while (!rest.empty() && separator(rest.front())) rest.remove_prefix(1);
      std::size_t end = 0;
      while (end < rest.size() && !separator(rest[end])) ++end;
      // Nothing but separators was left, as after a closing bracket; the scan ends without a
      // further number.
      if (end == 0) break;
      double value = 0;
      const auto [stop, failure] = std::from_chars(rest.data(), rest.data() + end, value);
      // The number must fill its token. One such as "0.5x" stops the scan, so that later numbers
      // cannot move up into the seventh place.
      if (failure != std::errc() || stop != rest.data() + end) break;
      if (++count == 7) seventh = value;
      rest.remove_prefix(end);
    }
  }
  // A NaN or an infinity that was kept counts as no cut-off.
  return seventh && std::isfinite(*seventh) ? *seventh : 0.0;
}

// Per load, whether it is a single-phase load whose last terminal is one its bus grounds (the
// first bus of its folded id), which PMD holds as a WYE load. One pass before the loads are
// written, so that the bus index stays in cache.
std::vector<char> single_phase_loads_to_ground(const MulticonductorNetworkTables& network) {
  // Runs parallel to network.loads, so emit_pmd_loads reads it by the load's position. Loads the
  // pass skips, and loads on a bus that is not found, keep 0.
  std::vector<char> grounded_ends(network.loads.size(), 0);
  // A deque leaves its existing strings where they are when it grows or shrinks at the back, so
  // text handed to the index does not move. A vector could relocate the strings while the index is
  // being filled.
  std::deque<std::string> folded_ids;
  TextIndex bus_ids;
  std::vector<const DistBus*> buses;
  for (std::size_t at = 0; at < network.loads.size(); ++at) {
    const DistLoad& load = network.loads[at];
    // The empty test also protects the back() call further down.
    if (load.configuration != DistConfiguration::single_phase || load.terminal_map.empty()) continue;
    // The index is built at the first load that needs it, so a network without such loads doesn't
    // fold its bus ids.
    if (buses.empty()) {
      bus_ids.reserve(network.buses.size());
      buses.reserve(network.buses.size());
      for (const DistBus& bus : network.buses) {
        // A bus is pushed only when its folded id was accepted, which keeps positions in the index
        // and in `buses` in step; buses[*found] depends on that. For a repeated id the first bus
        // stays and the unused string is taken off again.
        if (bus_ids.insert(folded_ids.emplace_back(core::ascii_lower(bus.id))).second) {
          buses.push_back(&bus);
        } else {
          folded_ids.pop_back();
        }
      }
    }
    if (const std::optional<std::size_t> found = bus_ids.find(core::ascii_lower(load.bus))) {
      const StringList& grounded = buses[*found]->grounded;
      // Terminals are compared as exact text. With the bus grounding {"4"}, a load on {"1", "4"}
      // is marked and one on {"1", "2"} is not.
      grounded_ends[at] = std::find(grounded.begin(), grounded.end(), load.terminal_map.back()) != grounded.end();
    }
  }
  return grounded_ends;
}

void emit_pmd_loads(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  // Without loads the `load` member is left out altogether, not written as an empty object.
  if (network.loads.empty()) return;
  Writer& out = state.out;
  PmdKeys keys;
  // The keys for the whole table are assigned up front and read by load position below; the other
  // injection tables assign theirs one element at a time.
  const std::vector<std::string_view> load_keys = assign_table_keys(keys, network.loads, &DistLoad::name);
  const std::vector<char> grounded_ends = single_phase_loads_to_ground(network);
  // Two lists, because `zipv` among the extras counts as carried over only for a load whose `zipv`
  // member was really written.
  constexpr std::array<std::string_view, 3> k_allowed = {"kv", "model", "pf"};
  constexpr std::array<std::string_view, 4> k_allowed_zip = {"kv", "model", "pf", "zipv"};
  // The loads of OpenDSS models 6 and 7, which OpenDSS solves otherwise once written.
  std::array<std::vector<std::string_view>, 2> lost;
  out.key("load");
  out.begin_object();
  for (std::size_t at = 0; at < network.loads.size(); ++at) {
    const DistLoad& load = network.loads[at];
    const std::string label = "load " + load.name;
    const std::vector<std::int64_t> ids = numeric_terminal_ids(state.context, load.terminal_map, label);
    const std::string_view key = load_keys[at];
    out.key(key);
    out.begin_object();
    // A single-phase load becomes DELTA unless its last terminal is grounded: terminals {"1", "2"}
    // on a bus grounding {"4"} give DELTA, {"1", "4"} give WYE.
    const bool wye = load.configuration == DistConfiguration::wye || grounded_ends[at] != 0;
    // The default for a voltage model that none of the tests below recognises.
    std::string_view model = "POWER";
    if (std::holds_alternative<ConstantCurrentModel>(load.voltage_model.get())) model = "CURRENT";
    if (std::holds_alternative<ConstantImpedanceModel>(load.voltage_model.get())) model = "IMPEDANCE";
    // An OpenDSS model 3 load is the exponential load of exponents 0 and 2, which OpenDSS also
    // solves as model 3 outside vminpu..vmaxpu; models 6 and 7 have no form of their own.
    const std::uint64_t beyond = dss_load_model_beyond(load);
    // Slot 0 collects model 6 and slot 1 model 7; the loop after the table relies on this. The
    // views point into the network, which outlives the function.
    if (beyond == 6 || beyond == 7) lost[beyond == 6 ? 0 : 1].push_back(load.name);
    // A ZIP load's coefficients, and the cut-off voltage it keeps, as the seven `zipv` values.
    std::optional<FloatList> zipv;
    // An exponential load's exponents, as `pd_exp` and `qd_exp`.
    std::optional<std::pair<double, double>> exponents;
    // Tested before the ZIP branch, so a load marked as model 3 gets the exponents 0 and 2 even if
    // its voltage model holds ZIP coefficients: active power then doesn't vary with voltage, and
    // reactive power goes with its square.
    if (beyond == 3) {
      model = "EXPONENTIAL";
      exponents.emplace(0.0, 2.0);
    } else if (const ZipModel* zip = std::get_if<ZipModel>(&load.voltage_model.get())) {
      model = "ZIPV";
      const std::array<const FloatList*, 6> lists{&zip->alpha_z, &zip->alpha_i, &zip->alpha_p,
                                                  &zip->beta_z,  &zip->beta_i,  &zip->beta_p};
      // Six filled lists produce a `zipv`; some filled and some empty produce a finding and no
      // `zipv`; six empty ones produce neither. The model stays ZIPV in each case.
      const bool any = std::any_of(lists.begin(), lists.end(), [](const FloatList* l) { return !l->empty(); });
      const bool all = std::all_of(lists.begin(), lists.end(), [](const FloatList* l) { return !l->empty(); });
      if (all) {
        zipv.emplace();
        for (const FloatList* list : lists) zipv->push_back(list->front());
        // Completes the list to seven values, the cut-off voltage last.
        zipv->push_back(kept_zip_cutoff(load.extras));
        if (std::any_of(lists.begin(), lists.end(), [](const FloatList* l) {
              // Written as !(v == front) and not as v != front with a tolerance: any difference
              // counts, however small, and a NaN counts too, since it equals nothing.
              return std::any_of(l->begin(), l->end(), [&](double v) { return !(v == l->front()); });
            })) {
          state.context.add(k_emit_pmd_value_substituted,
                            core::str_cat(label, ": ZIP coefficients differ between phases; zipv holds the first "
                                                 "phase's"));
        }
      } else if (any) {
        state.context.add(k_emit_pmd_field_dropped,
                          core::str_cat(label, ": ZIP coefficients are incomplete; no zipv written"));
      }
    }
    // A separate test, not a link of the chain above, so it is reached whatever that chain chose.
    // emplace replaces exponents that are already set.
    if (const ExponentialModel* exponential = std::get_if<ExponentialModel>(&load.voltage_model.get())) {
      model = "EXPONENTIAL";
      const FloatList& p = exponential->gamma_p;
      const FloatList& q = exponential->gamma_q;
      // Both lists must have an entry, as a single exponent is not written alone. If both are
      // empty the model is still EXPONENTIAL, without exponents and without a finding.
      if (!p.empty() && !q.empty()) {
        exponents.emplace(p.front(), q.front());
        const auto uneven = [](const FloatList& l) {
          return std::any_of(l.begin(), l.end(), [&](double v) { return !(v == l.front()); });
        };
        if (uneven(p) || uneven(q)) {
          state.context.add(k_emit_pmd_value_substituted,
                            core::str_cat(label, ": load exponents differ between phases; pd_exp and qd_exp hold the "
                                                 "first phase's"));
        }
      } else if (!p.empty() || !q.empty()) {
        state.context.add(k_emit_pmd_field_dropped,
                          core::str_cat(label, ": load exponents are incomplete; no pd_exp or qd_exp written"));
      }
    }
    // Members in ascending order, as the document holds them (nothing left to sort).
    out.key("bus");
    out.string_value(state.bus_keys.reference(load.bus));
    out.key("configuration");
    out.string_value(wye ? "WYE" : "DELTA");
    out.key("connections");
    write_terminal_ids(out, ids);
    out.key("dispatchable");
    out.string_value("NO");
    out.key("model");
    out.string_value(model);
    // The exponents are split over two places to hold the ascending order: `pd_exp` comes before
    // `pd_nom`, and `qd_exp` before `qd_nom`.
    if (exponents) {
      out.key("pd_exp");
      write_number_or_null(out, exponents->first);
    }
    out.key("pd_nom");
    write_pmd_float_list(out, load.p_nom, 1000.0);
    if (exponents) {
      out.key("qd_exp");
      write_number_or_null(out, exponents->second);
    }
    out.key("qd_nom");
    write_pmd_float_list(out, load.q_nom, 1000.0);
    write_source_id(out, "load", key);
    write_pmd_status(out, load.extras);
    // The lambda's explicit reference return type lets one visit serve the alternatives and binds
    // v_nom to the list inside the load. With a deduced type the list would be copied.
    const FloatList& v_nom =
        std::visit([](const auto& voltage) -> const FloatList& { return voltage.v_nom; }, load.voltage_model.get());
    write_pmd_load_vm_nom(out, "vm_nom", load, v_nom);
    if (zipv) {
      out.key("zipv");
      write_pmd_float_list(out, *zipv);
    }
    out.end_object();
    if (zipv) {
      report_unmapped_extras(state.context, load.extras, k_allowed_zip, label);
    } else {
      report_unmapped_extras(state.context, load.extras, k_allowed, label);
    }
  }
  out.end_object();
  keys.report(state.context, "load");
  // One finding per OpenDSS model names the loads concerned, instead of one finding per load.
  // Model 6 loads are reported as written with POWER, model 7 loads with ZIPV.
  for (std::size_t i = 0; i < lost.size(); ++i) {
    if (lost[i].empty()) continue;
    state.context.add(k_emit_pmd_value_substituted,
                      dss_load_model_lost_message(i == 0 ? 6 : 7, lost[i], "ENGINEERING", i == 0 ? "POWER" : "ZIPV"));
  }
}

// ---- Generators ----

void write_optional_list(Writer& out, std::string_view member, const std::optional<FloatList>& values) {
  // An absent limit leaves its member out, so it cannot be mistaken for a stated limit of zero.
  if (!values) return;
  out.key(member);
  write_pmd_float_list(out, *values, 1000.0);
}

void emit_pmd_generators(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  if (network.generators.empty()) return;
  Writer& out = state.out;
  // Voltage set points have no typed home; a document that states them keeps them.
  constexpr std::array<std::string_view, 1> k_kept = {"vg"};
  // `vg` stands in both lists: the first has it written from the extras, the second accounts for
  // it when unmapped extras are reported.
  constexpr std::array<std::string_view, 2> k_allowed = {"kv", "vg"};
  PmdKeys keys;
  keys.reserve(network.generators.size());
  // A one-phase generator between two phase conductors is a delta of one branch: as a WYE on two
  // terminals it would read back between a phase and a neutral, the second terminal made a
  // neutral on every bus. The first bus of each folded id, gathered at the first that needs it.
  std::map<std::string, const DistBus*, std::less<>> buses;
  const std::optional<Value> roles = network.extras.find("bmopf_terminal_conventions");
  const auto line_to_line = [&](const DistGenerator& generator) {
    // More or fewer than two terminals cannot form the single branch described above; such a
    // generator stays WYE.
    if (generator.configuration != DistConfiguration::single_phase || generator.terminal_map.size() != 2) return false;
    if (buses.empty()) {
      // try_emplace doesn't touch an existing entry, which is what makes the first bus of a folded
      // id win.
      for (const DistBus& bus : network.buses) buses.try_emplace(core::ascii_lower(bus.id), &bus);
    }
    const auto found = buses.find(core::ascii_lower(generator.bus));
    // A generator whose bus is not in the network cannot be shown to lie between phases, so it is
    // written as WYE.
    return found != buses.end() && between_phase_conductors(*found->second, generator.terminal_map, roles);
  };
  out.key("generator");
  out.begin_object();
  for (const DistGenerator& generator : network.generators) {
    const std::string label = "generator " + generator.name;
    const std::vector<std::int64_t> ids = numeric_terminal_ids(state.context, generator.terminal_map, label);
    const std::string_view key = keys.assign(generator.name);
    out.key(key);
    out.begin_object();
    write_frame(state, generator.bus, ids);
    out.key("configuration");
    // A declared delta short-circuits the test, so the bus map is not built for it.
    out.string_value(generator.configuration == DistConfiguration::delta || line_to_line(generator) ? "DELTA" : "WYE");
    out.key("pg");
    write_pmd_float_list(out, generator.p_nom, 1000.0);
    out.key("qg");
    write_pmd_float_list(out, generator.q_nom, 1000.0);
    write_optional_list(out, "qg_lb", generator.q_min);
    write_optional_list(out, "qg_ub", generator.q_max);
    write_optional_list(out, "pg_lb", generator.p_min);
    write_optional_list(out, "pg_ub", generator.p_max);
    if (generator.cost) {
      state.context.add(k_emit_pmd_field_dropped, core::str_cat(label, ": generation cost has no ENGINEERING field; dropped"));
    }
    // Runs the same check for both ratings, so a generator that has both gets two findings.
    for (const auto& [field, present] : {std::pair{"s_max", generator.s_max.has_value()},
                                         std::pair{"i_max", generator.i_max.has_value()}}) {
      if (present) {
        state.context.add(k_emit_pmd_field_dropped,
                          core::str_cat(label, ": `", field, "` has no ENGINEERING generator mapping yet; dropped"));
      }
    }
    out.key("control_mode");
    out.string_value("FREQUENCYDROOP");
    write_kept_pmd_members(out, generator.extras, k_kept);
    write_pmd_status(out, generator.extras);
    write_source_id(out, "generator", key);
    out.end_object();
    report_unmapped_extras(state.context, generator.extras, k_allowed, label);
  }
  out.end_object();
  keys.report(state.context, "generator");
}

// ---- Shunts ----

// The susceptance matrix of a capacitor bank, or why the bank cannot be written.
std::variant<FloatMatrix, std::string> pmd_capacitor_susceptance(const DistCapacitor& capacitor) {
  // Computes one susceptance per branch as Q / V² and stamps it between the branch's two
  // terminals. The result is an n by n matrix in terminal order, or a text that emit_pmd_shunts
  // places in its finding.
  const double q = capacitor.q_rated;
  const double v = capacitor.v_nom;
  // Written as !(v > 0.0) so that NaN is refused along with zero and negative voltages; v is
  // squared and divided by below.
  if (!(v > 0.0) || !std::isfinite(v) || !std::isfinite(q)) return std::string("nameplate q_rated or v_nom is missing or nonpositive");
  const std::size_t n = capacitor.terminal_map.size();
  FloatMatrix matrix(n, FloatList(n, 0.0));
  switch (capacitor.configuration) {
    case DistConfiguration::wye: {
      // The last terminal is the common point and the others are phases, so at least two are
      // needed; this also keeps n - 1 from being zero in the division.
      if (n < 2) return std::string("wye bank maps no phase terminal");
      // The nameplate voltage is taken as line to line and the reactive power as the total of the
      // bank. For 300000 var at 4160 V on four terminals, each of the three branches gets 100000 /
      // 2401.8², about 0.01734 S.
      const double phase = v / std::numbers::sqrt3;
      const double y = (q / static_cast<double>(n - 1)) / (phase * phase);
      for (std::size_t k = 0; k + 1 < n; ++k) stamp_series_admittance(matrix, k, n - 1, y);
      break;
    }
    case DistConfiguration::delta: {
      if (n < 2) return core::str_cat("delta bank maps ", n, " terminals");
      // Two terminals have one branch between them. Going round the ring as for three would stamp
      // the pair 0-1 a second time as 1-0. Three terminals give 0-1, 1-2 and 2-0, the modulo
      // closing the ring.
      const std::size_t branches = n == 2 ? 1 : n;
      // A delta branch sees the full line voltage: 300000 var at 4160 V on three terminals gives
      // 100000 / 4160², about 0.00578 S per branch.
      const double y = (q / static_cast<double>(branches)) / (v * v);
      for (std::size_t i = 0; i < branches; ++i) stamp_series_admittance(matrix, i, (i + 1) % n, y);
      break;
    }
    case DistConfiguration::single_phase: {
      if (n != 2) return core::str_cat("single phase bank maps ", n, " terminals");
      // One branch carries the whole rating at the full voltage: 50000 var at 250 V gives 0.8 S.
      stamp_series_admittance(matrix, 0, 1, q / (v * v));
      break;
    }
  }
  return matrix;
}

// Looks at the first letter or at the exact pair "LL", in either case: "delta", "D" and "ll" are
// true; "wye", "LN", an empty text and a value that is not a string are false.
bool is_delta_text(const Extras& extras) {
  const std::optional<Value> conn = extras.find("conn");
  if (!conn || !conn->is_string()) return false;
  const std::string_view text = conn->as_string();
  if (!text.empty() && (text.front() == 'd' || text.front() == 'D')) return true;
  return text.size() == 2 && (text[0] == 'l' || text[0] == 'L') && (text[1] == 'l' || text[1] == 'L');
}

// The shunt's matrices and kind; a `model` or `dispatchable` a PMD document stated is kept.
void write_shunt_members(Writer& out, const FloatMatrix& g, const FloatMatrix& b, bool delta, const Extras& extras) {
  out.key("gs");
  // Both matrices are written at the conductance and susceptance sizes they come with; callers
  // pass them in the order of `connections`.
  write_pmd_matrix(out, g, g.size());
  out.key("bs");
  write_pmd_matrix(out, b, b.size());
  out.key("configuration");
  out.string_value(delta ? "DELTA" : "WYE");
  for (const auto& [member, generated] : {std::pair<std::string_view, std::string_view>{"model", "CAPACITOR"},
                                           std::pair<std::string_view, std::string_view>{"dispatchable", "NO"}}) {
    // The key can go out before the lookup because a value follows on both paths: the kept one
    // exactly as stored, or the generated text.
    out.key(member);
    if (std::optional<Value> kept = extras.find(member)) {
      out.value(*kept);
    } else {
      out.string_value(generated);
    }
  }
}

constexpr std::array<std::string_view, 2> k_shunt_kept = {"model", "dispatchable"};

void emit_pmd_shunts(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  // The susceptances are computed before anything is written, since the table is opened only if at
  // least one record will go into it. Entry i belongs to network.capacitors[i].
  std::vector<std::variant<FloatMatrix, std::string>> banks;
  banks.reserve(network.capacitors.size());
  bool any = !network.shunts.empty();
  for (const DistCapacitor& capacitor : network.capacitors) {
    banks.push_back(pmd_capacitor_susceptance(capacitor));
    any = any || std::holds_alternative<FloatMatrix>(banks.back());
  }
  Writer& out = state.out;
  for (std::size_t i = 0; i < banks.size(); ++i) {
    if (const std::string* reason = std::get_if<std::string>(&banks[i])) {
      // Speaks only when no table will be written. Otherwise the loop below reports the same drop
      // among the findings of the other capacitors, so a dropped bank is reported once either way.
      if (!any) state.context.add(k_emit_pmd_record_dropped, core::str_cat("capacitor ", network.capacitors[i].name, ": ", *reason, "; dropped"));
    }
  }
  if (!any) return;
  PmdKeys keys;
  // Capacitors and shunts share one table and therefore one set of keys. Capacitors are assigned
  // first, so when a shunt has the same name it is the shunt whose key changes.
  keys.reserve(network.capacitors.size() + network.shunts.size());
  out.key("shunt");
  out.begin_object();
  for (std::size_t i = 0; i < banks.size(); ++i) {
    const DistCapacitor& capacitor = network.capacitors[i];
    const std::string label = "capacitor " + capacitor.name;
    if (const std::string* reason = std::get_if<std::string>(&banks[i])) {
      state.context.add(k_emit_pmd_record_dropped, core::str_cat(label, ": ", *reason, "; dropped"));
      // Leaves before a key is assigned, so a dropped bank doesn't use up a name that a later
      // element could have.
      continue;
    }
    const FloatMatrix& b = std::get<FloatMatrix>(banks[i]);
    const std::vector<std::int64_t> ids = numeric_terminal_ids(state.context, capacitor.terminal_map, label);
    const std::string_view key = keys.assign(capacitor.name);
    out.key(key);
    out.begin_object();
    write_frame(state, capacitor.bus, ids);
    // A bank has no conductance here, so `gs` is a zero matrix of the same size as `bs`. A
    // single-phase bank is written as WYE, since only the delta configuration passes true.
    write_shunt_members(out, FloatMatrix(b.size(), FloatList(b.size(), 0.0)), b,
                        capacitor.configuration == DistConfiguration::delta, capacitor.extras);
    write_pmd_status(out, capacitor.extras);
    write_source_id(out, "capacitor", key);
    out.end_object();
    report_unmapped_extras(state.context, capacitor.extras, k_shunt_kept, label);
  }
  constexpr std::array<std::string_view, 5> k_allowed = {"kv", "kvar", "conn", "model", "dispatchable"};
  for (const DistShunt& shunt : network.shunts) {
    const std::string label = "shunt " + shunt.name;
    const std::vector<std::int64_t> ids = numeric_terminal_ids(state.context, shunt.terminal_map, label);
    const std::string_view key = keys.assign(shunt.name);
    out.key(key);
    out.begin_object();
    write_frame(state, shunt.bus, ids);
    // A shunt has no configuration of its own to pass; the kept `conn` text decides between DELTA
    // and WYE.
    write_shunt_members(out, shunt.g, shunt.b, is_delta_text(shunt.extras), shunt.extras);
    write_pmd_status(out, shunt.extras);
    write_source_id(out, "capacitor", key);
    out.end_object();
    report_unmapped_extras(state.context, shunt.extras, k_allowed, label);
  }
  out.end_object();
  keys.report(state.context, "shunt");
}

// ---- Voltage sources ----

struct SourceImpedance {
  // Ohms: the self values go on the diagonal and the mutual ones everywhere else. The zero
  // defaults describe an ideal source, which emit_sources uses when no impedance can be derived.
  double self_r = 0, mutual_r = 0, self_x = 0, mutual_x = 0;
};

// The phase-frame impedance of a source from its short-circuit data, or nothing for an ideal one.
std::optional<SourceImpedance> short_circuit_impedance(const VoltageSource& source) {
  const FloatList& magnitudes = source.v_magnitude;
  // Counts the energised phases. A neutral held at 0 V is not one of them: {2401.8, 2401.8,
  // 2401.8, 0} gives 3.
  const auto npos = static_cast<double>(std::count_if(magnitudes.begin(), magnitudes.end(), [](double v) { return v > 0.0; }));
  double kv = 0.0;
  if (std::optional<double> basekv = extra_number(source.extras, "basekv")) {
    kv = *basekv;
  } else if (!magnitudes.empty()) {
    // Without `basekv` the line voltage comes from the first magnitude: 2401.8 V with three live
    // phases gives 2.4018 * sqrt(3), about 4.16 kV.
    kv = magnitudes.front() / 1000.0 * std::sqrt(npos);
  }
  // npos is tested as well as kv, because a stated `basekv` can be positive while no phase is
  // live.
  if (magnitudes.empty() || !(kv > 0.0) || npos == 0.0) return std::nullopt;
  const double mvasc3 = extra_number(source.extras, "mvasc3").value_or(2000.0);
  const double mvasc1 = extra_number(source.extras, "mvasc1").value_or(2100.0);
  const double x1r1 = extra_number(source.extras, "x1r1").value_or(4.0);
  const double x0r0 = extra_number(source.extras, "x0r0").value_or(3.0);
  const double f = npos == 1.0 ? 1.0 : std::numbers::sqrt3;
  // Single-phase fault current in amperes: 2100 MVA at 4.16 kV gives about 291451 A.
  const double i1 = 1000.0 * mvasc1 / (kv * f);
  // Splits the positive-sequence magnitude by the X/R ratio. At 4.16 kV with 2000 MVA and a ratio
  // of 4, z1 is 0.00865 ohm, x1 about 0.00839 and r1 about 0.00210.
  const double z1 = kv * kv / mvasc3;
  const double x1 = z1 / std::sqrt(1.0 + 1.0 / (x1r1 * x1r1));
  const double r1 = x1 / x1r1;
  // The magnitude of 2·Z1 + Z0 that this fault current implies, about 0.0247 ohm in the same
  // example.
  const double k_root = (kv * 3.0 * 1000.0) / f / i1;
  const double k = k_root * k_root;
  // With x0 = x0r0 * r0, the condition (2·r1 + r0)² + (2·x1 + x0)² = k is a quadratic in r0; a, b
  // and c are its coefficients.
  const double a = 1.0 + x0r0 * x0r0;
  const double b = 4.0 * (r1 + x0r0 * x1);
  const double c = 4.0 * (r1 * r1 + x1 * x1) - k;
  // A negative discriminant is raised to zero, so the square roots stay real and both roots become
  // -b / (2a).
  const double discriminant = std::max(b * b - 4.0 * a * c, 0.0);
  const double root_high = (-b + std::sqrt(discriminant)) / (2.0 * a);
  const double root_low = (-b - std::sqrt(discriminant)) / (2.0 * a);
  // The larger root is the zero-sequence resistance; in the example it is about 0.00235 ohm, which
  // makes x0 about 0.00705.
  const double r0 = std::isnan(root_high) ? root_low : std::isnan(root_low) ? root_high : std::max(root_high, root_low);
  const double x0 = x0r0 * r0;
  // From sequence to phase values: self is (2·Z1 + Z0) / 3 and mutual is (Z0 - Z1) / 3. The
  // example ends with a self resistance of about 0.00218 ohm and a mutual one of about 0.00008.
  return SourceImpedance{(2.0 * r1 + r0) / 3.0, (r0 - r1) / 3.0, (2.0 * x1 + x0) / 3.0, (x0 - x1) / 3.0};
}

// The ohmic sequence impedances a source states (OpenDSS `r1`, `x1`, `r0`, `x0`): none when it
// states none; `complete` when both sequences are stated, each by at least one of its parts (a
// missing part is zero).
struct StatedImpedance {
  bool complete = false;
  SourceImpedance phase;
};
std::optional<StatedImpedance> stated_impedance(const VoltageSource& source) {
  const std::optional<double> r1 = extra_number(source.extras, "r1");
  const std::optional<double> x1 = extra_number(source.extras, "x1");
  const std::optional<double> r0 = extra_number(source.extras, "r0");
  const std::optional<double> x0 = extra_number(source.extras, "x0");
  if (!r1 && !x1 && !r0 && !x0) return std::nullopt;
  StatedImpedance stated;
  // With r1 = 0.1, x1 = 0.4 and r0 = 0.4 this is true: x0 counts as zero, self_r is 0.2 and
  // mutual_r 0.1. `phase` is filled in the incomplete case too, so callers must test `complete`
  // before using it.
  stated.complete = (r1 || x1) && (r0 || x0);
  const double rp = r1.value_or(0.0), xp = x1.value_or(0.0), rz = r0.value_or(0.0), xz = x0.value_or(0.0);
  stated.phase = SourceImpedance{(2.0 * rp + rz) / 3.0, (rz - rp) / 3.0, (2.0 * xp + xz) / 3.0, (xz - xp) / 3.0};
  return stated;
}

FloatMatrix filled_matrix(std::size_t n, double self, double mutual) {
  FloatMatrix matrix(n, FloatList(n, mutual));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = self;
  return matrix;
}

// Takes the impedance from the first of three origins that applies: kept `rs` and `xs` matrices,
// sequence impedances in ohms, then short-circuit data. Unlike the other injection tables, this
// one is written even when the network has no element for it.
void emit_sources(PmdDocumentState& state) {
  const MulticonductorNetworkTables& network = state.network;
  Writer& out = state.out;
  constexpr std::array<std::string_view, 13> k_allowed = {"basekv", "basemva", "pu",   "angle", "mvasc1",
                                                          "mvasc3", "x1r1",    "x0r0", "rs",    "xs",
                                                          "isc1",   "isc3",    "configuration"};
  PmdKeys keys;
  keys.reserve(network.sources.size());
  out.key("voltage_source");
  out.begin_object();
  for (const VoltageSource& source : network.sources) {
    const std::string label = "voltage source " + source.name;
    const std::vector<std::int64_t> ids = numeric_terminal_ids(state.context, source.terminal_map, label);
    // The generated matrices have this size, while `connections` lists the terminal ids as they
    // are.
    const std::size_t nc = clamp_conductor_count(state.context, ids.size(), label);
    const std::string_view key = keys.assign(source.name);
    out.key(key);
    out.begin_object();
    write_frame(state, source.bus, ids);
    out.key("configuration");
    out.string_value("WYE");
    out.key("vm");
    write_pmd_float_list(out, source.v_magnitude, 1000.0);
    out.key("va");
    out.begin_array(source.v_angle.size());
    for (double angle : source.v_angle) write_number_or_null(out, pmd_document_number(angle, k_pmd_degrees_to_radians));
    out.end_array();
    const std::optional<Value> rs = source.extras.find("rs");
    const std::optional<Value> xs = source.extras.find("xs");
    const std::optional<StatedImpedance> stated = stated_impedance(source);
    // A copy per source, because the ohmic names are added only on the path that uses them. When
    // kept matrices win, a stated r1, x1, r0 or x0 stays off the list and is open to being
    // reported as unmapped.
    std::vector<std::string_view> allowed(k_allowed.begin(), k_allowed.end());
    // Both matrices are needed; one alone is not combined with a derived partner, and the
    // impedance is then taken from the next origin.
    if (rs && xs) {
      out.key("rs");
      out.value(*rs);
      out.key("xs");
      out.value(*xs);
    } else if (stated) {
      // The impedance the source states in ohms holds over its short-circuit data; with one
      // sequence missing the document cannot carry it, and none is written.
      allowed.insert(allowed.end(), {"r1", "x1", "r0", "x0"});
      if (stated->complete) {
        out.key("rs");
        write_pmd_matrix(out, filled_matrix(nc, stated->phase.self_r, stated->phase.mutual_r), nc);
        out.key("xs");
        write_pmd_matrix(out, filled_matrix(nc, stated->phase.self_x, stated->phase.mutual_x), nc);
      } else {
        state.context.add(k_emit_pmd_field_dropped,
                          core::str_cat(label, ": the source impedance states one sequence only (r1/x1 or r0/x0); "
                                               "no rs/xs written"));
      }
    } else {
      // No usable voltage or no live phase gives the all-zero impedance, which the test below
      // turns into a finding.
      const SourceImpedance impedance = short_circuit_impedance(source).value_or(SourceImpedance{});
      const FloatMatrix r = filled_matrix(nc, impedance.self_r, impedance.mutual_r);
      out.key("rs");
      write_pmd_matrix(out, r, nc);
      out.key("xs");
      write_pmd_matrix(out, filled_matrix(nc, impedance.self_x, impedance.mutual_x), nc);
      const bool all_zero = std::all_of(r.begin(), r.end(), [](const FloatList& row) {
        return std::all_of(row.begin(), row.end(), [](double value) { return value == 0.0; });
      });
      if (all_zero) {
        state.context.add(k_emit_pmd_value_defaulted,
                          core::str_cat(label, ": no short circuit data; emitted an ideal source (zero rs/xs)"));
      }
    }
    write_pmd_status(out, source.extras);
    write_source_id(out, "vsource", key);
    out.end_object();
    report_unmapped_extras(state.context, source.extras, allowed, label);
  }
  out.end_object();
  keys.report(state.context, "voltage_source");
}

}  // namespace

// Expects the document's root object to be open in state.out, since each table writes its own key
// into it. The order of the calls sets the order of the tables and of their findings.
void emit_pmd_injection_tables(PmdDocumentState& state) {
  emit_pmd_loads(state);
  emit_pmd_generators(state);
  emit_pmd_shunts(state);
  emit_sources(state);
}

}  // namespace kelvane::dist
