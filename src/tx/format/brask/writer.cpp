// The Brask JSON writer: the network's records as one value tree, then the findings.
#include "tx/format/brask/writer.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/brask/findings.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/writer_checks.h"

namespace kelvane::tx {
namespace {

using core::json::TreeBuilder;
using core::json::Value;

// The eleven converter detail members every DC terminal states, at their no-data values.
constexpr std::pair<std::string_view, double> k_terminal_defaults[] = {
    {"n_bridges", 1.0}, {"alpha_min", 5.0}, {"alpha_max", 90.0}, {"base_voltage_kv", 0.0},
    {"commutation_reactance_ohm", 0.0}, {"commutation_resistance_ohm", 0.0}, {"tap", 1.0}, {"tap_min", 0.9},
    {"tap_max", 1.1}, {"tap_step", 0.00625}, {"turns_ratio", 1.0}};

// Wraps the tree builder so that one call writes a member's name and its value as a pair. Because
// the tree is built with sorted object order, the writers below may state members in whatever
// order suits them, but each must close the objects and arrays it opens, since all of them share
// this one tree.
struct Out {
  TreeBuilder tree{core::json::ObjectOrder::sorted};

  void number(std::string_view name, double value) {
    tree.key(name);
    tree.plain_float_value(value);
  }
  void integer(std::string_view name, std::uint64_t value) {
    tree.key(name);
    tree.u64_value(value);
  }
  void flag(std::string_view name, bool value) {
    tree.key(name);
    tree.bool_value(value);
  }
  void text(std::string_view name, std::string_view value) {
    tree.key(name);
    tree.string_value(value);
  }
  // Writes a section that is present but has no members, which differs from leaving its name out
  // of the document.
  void empty_object(std::string_view name) {
    tree.key(name);
    tree.begin_object();
    tree.end_object();
  }
};

// Finding counters of one write, raised once per kind after the records are written.
struct Drops {
  // Gathers the findings while the records are written and is moved into the result at the very
  // end, so nothing may be recorded after that.
  FindingCollector findings;
  const EmitVocabulary& vocabulary = emit_vocabulary(EmitFamily::brask);

  // Records one loss of a member or of its detail; whole records and extras use their own slots in
  // note_unwritten.
  void field(std::string message) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::field_dropped), std::move(message));
  }
};

void write_buses(Out& out, const std::vector<Bus>& buses) {
  out.tree.key("buses");
  out.tree.begin_array(buses.size());
  for (const Bus& bus : buses) {
    out.tree.begin_object();
    out.integer("area", bus.area);
    out.number("base_kv", bus.base_kv);
    // Any kind other than pq, pv and ref comes out as "Isolated", so a kind added to the enum
    // later would land there too.
    out.text("bus_type", bus.kind == BusKind::pq   ? "PQ"
                         : bus.kind == BusKind::pv ? "PV"
                         : bus.kind == BusKind::ref ? "Slack"
                                                    : "Isolated");
    out.integer("island_id", 0);
    // An unnamed bus gets an empty string, so the member is present for every bus.
    out.text("name", bus.name ? std::string_view(*bus.name) : std::string_view());
    out.integer("number", bus.id);
    out.number("shunt_conductance_mw", 0.0);
    out.number("shunt_susceptance_mvar", 0.0);
    // The network holds angles in degrees: a `va` of 30 is written as about 0.5236.
    out.number("voltage_angle_rad", bus.va * k_radians_per_degree);
    out.number("voltage_magnitude_pu", bus.vm);
    out.number("voltage_max_pu", bus.vmax);
    out.number("voltage_min_pu", bus.vmin);
    out.integer("zone", bus.zone);
    out.tree.end_object();
  }
  out.tree.end_array();
}

// Writes each load's total demand with the fractions that divide it among constant impedance,
// current and power. A load without a ZIP model, an exponential one included, is written as pure
// constant power, and note_unwritten counts the exponential ones.
void write_loads(Out& out, const std::vector<Load>& loads) {
  out.tree.key("loads");
  out.tree.begin_array(loads.size());
  std::size_t position = 0;
  for (const Load& load : loads) {
    double shares[6] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0};  // p: impedance, current, power; then q
    if (load.voltage_model) {
      if (const ZipLoadModel* zip = std::get_if<ZipLoadModel>(&*load.voltage_model)) {
        // The model holds amounts while the document wants fractions of the total: with p = 100
        // and parts of 30, 20 and 50 the shares become 0.3, 0.2 and 0.5. A total within 1e-12 of
        // zero cannot be divided by, so the shares stay at 0, 0, 1.
        if (std::fabs(load.p) > 1e-12) {
          shares[0] = zip->p_constant_impedance / load.p;
          shares[1] = zip->p_constant_current / load.p;
          shares[2] = zip->p_constant_power / load.p;
        }
        // Reactive power is judged apart from active power, so a load with p = 100 and q = 0 gets
        // its real p shares and the default q shares.
        if (std::fabs(load.q) > 1e-12) {
          shares[3] = zip->q_constant_impedance / load.q;
          shares[4] = zip->q_constant_current / load.q;
          shares[5] = zip->q_constant_power / load.q;
        }
      }
    }
    out.tree.begin_object();
    out.number("active_power_demand_mw", load.p);
    out.integer("bus", load.bus);
    out.flag("conforming", true);
    out.text("connection", "WyeGrounded");
    // Ids count from 1 in list order, so the first load is "load_1" and reordering the list
    // changes the ids.
    out.text("id", core::str_cat("load_", ++position));
    out.flag("in_service", load.in_service);
    out.number("reactive_power_demand_mvar", load.q);
    out.number("zip_p_current_frac", shares[1]);
    out.number("zip_p_impedance_frac", shares[0]);
    out.number("zip_p_power_frac", shares[2]);
    out.number("zip_q_current_frac", shares[4]);
    out.number("zip_q_impedance_frac", shares[3]);
    out.number("zip_q_power_frac", shares[5]);
    out.tree.end_object();
  }
  out.tree.end_array();
}

void write_shunts(Out& out, const std::vector<Shunt>& shunts) {
  out.tree.key("fixed_shunts");
  out.tree.begin_array(shunts.size());
  std::size_t position = 0;
  for (const Shunt& shunt : shunts) {
    out.tree.begin_object();
    out.number("b_mvar", shunt.b);
    out.integer("bus", shunt.bus);
    out.number("g_mw", shunt.g);
    out.text("id", core::str_cat("shunt_", ++position));
    out.flag("in_service", shunt.in_service);
    // The sign of `b` alone decides the type: -20 gives "Reactor", while 20 and a purely
    // conductive shunt with b = 0 both give "Capacitor".
    out.text("shunt_type", shunt.b < 0.0 ? "Reactor" : "Capacitor");
    out.tree.end_object();
  }
  out.tree.end_array();
}

// Writes lines and two-winding transformers into one array, with `branch_type` telling them apart.
// Current ratings and solved flows appear only where the branch states them; the other members are
// written for every branch.
void write_branches(Out& out, const std::vector<Branch>& branches) {
  out.tree.key("branches");
  out.tree.begin_array(branches.size());
  for (const Branch& branch : branches) {
    // Without stated charging the total susceptance is halved between the ends: b = 0.04 gives
    // 0.02 at each.
    const BranchCharging split =
        branch.charging ? *branch.charging : BranchCharging{0.0, branch.b * 0.5, 0.0, branch.b * 0.5};
    out.tree.begin_object();
    out.number("angle_diff_max_rad", branch.angmax * k_radians_per_degree);
    out.number("angle_diff_min_rad", branch.angmin * k_radians_per_degree);
    // With stated charging the total is the sum of the two ends, so `b` agrees with `b_shunt_from`
    // and `b_shunt_to` even when `branch.b` holds something else.
    out.number("b", branch.charging ? split.b_fr + split.b_to : branch.b);
    out.number("b_mag", 0.0);
    out.number("b_shunt_from", split.b_fr);
    out.number("b_shunt_to", split.b_to);
    // A tap of 0 marks a plain line here. A branch with tap 1.0 and no shift is still a
    // "Transformer", and since both are written with tap 1.0 below, this member is what keeps them
    // apart.
    out.text("branch_type", branch.tap == 0.0 && branch.shift == 0.0 ? "Line" : "Transformer");
    out.text("circuit", "1");
    if (branch.current_ratings) {
      out.number("current_rating_a", branch.current_ratings->c_rating_a);
      out.number("current_rating_b", branch.current_ratings->c_rating_b);
      out.number("current_rating_c", branch.current_ratings->c_rating_c);
    }
    out.integer("from_bus", branch.from);
    out.number("g_mag", 0.0);
    out.number("g_pi", 0.0);
    out.number("g_shunt_from", split.g_fr);
    out.number("g_shunt_to", split.g_to);
    out.flag("in_service", branch.in_service);
    if (branch.solution) {
      out.number("pf_mw", branch.solution->pf);
      out.number("pt_mw", branch.solution->pt);
      out.number("qf_mvar", branch.solution->qf);
      out.number("qt_mvar", branch.solution->qt);
    }
    out.number("phase_shift_rad", branch.shift * k_radians_per_degree);
    out.number("r", branch.r);
    out.number("rating_a_mva", branch.rate_a);
    out.number("rating_b_mva", branch.rate_b);
    out.number("rating_c_mva", branch.rate_c);
    // The internal 0 for "no tap" becomes the neutral ratio 1.0; other values pass unchanged.
    out.number("tap", branch.tap == 0.0 ? 1.0 : branch.tap);
    out.integer("to_bus", branch.to);
    out.number("x", branch.x);
    out.tree.end_object();
  }
  out.tree.end_array();
}

// The `cost` member of a generator, or a finding when the document cannot state the cost.
void write_cost(Out& out, const GenCost& cost, Drops& drops) {
  // Every check that can reject the cost runs before the first write to the tree, so a rejected
  // cost leaves no half-written member and the generator is written without one.
  if (cost.model != 1 && cost.model != 2) {
    drops.field(core::str_cat("unsupported generator cost model ", static_cast<unsigned>(cost.model),
                              " dropped in Brask JSON"));
    return;
  }
  // The coefficient list may be longer or shorter than `ncost` says, so the count used is the
  // smaller of the two and indexing stays inside the list.
  std::uint64_t n = cost.coeffs.size();
  if (cost.model == 1) {
    // A piecewise cost has `ncost` points of two numbers each. The doubling saturates rather than
    // wraps, so a huge `ncost` cannot turn into a small count.
    const std::uint64_t doubled = cost.ncost > UINT64_MAX / 2 ? UINT64_MAX : 2 * cost.ncost;
    n = std::min(n, doubled);
    // With ncost = 3 and 8 coefficients n is 6, which makes three points. With only 5 coefficients
    // n is 5, the last point lacks its second number, and the whole cost is dropped.
    if (n % 2 != 0) {
      drops.field("piecewise generator cost has an odd coefficient count; cost dropped");
      return;
    }
  } else {
    // For a polynomial `ncost` counts single coefficients, so coefficients beyond it are ignored.
    n = std::min<std::uint64_t>(n, cost.ncost);
  }
  // Only the n coefficients that would be written are tested; a non-finite one past that count
  // does not cost the generator its curve.
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!std::isfinite(cost.coeffs[i])) {
      // Written as null it would not read back: the reader refuses a null coefficient.
      drops.field("generator cost has a non-finite coefficient; cost dropped");
      return;
    }
  }
  // The cost is an object with a single member whose name tells the model, and the curve and the
  // startup and shutdown costs sit inside that inner object.
  out.tree.key("cost");
  out.tree.begin_object();
  out.tree.key(cost.model == 1 ? "PiecewiseLinear" : "Polynomial");
  out.tree.begin_object();
  if (cost.model == 1) {
    out.tree.key("points");
    out.tree.begin_array(n / 2);
    // Consecutive coefficients pair up into points: 0, 0, 50, 900 becomes [0, 0] and [50, 900].
    // The even count checked above keeps `2 * j + 1` in range.
    for (std::uint64_t j = 0; j < n / 2; ++j) {
      out.tree.begin_array(2);
      out.tree.plain_float_value(cost.coeffs[2 * j]);
      out.tree.plain_float_value(cost.coeffs[2 * j + 1]);
      out.tree.end_array();
    }
    out.tree.end_array();
  } else {
    out.tree.key("coeffs");
    out.tree.begin_array(n);
    for (std::uint64_t i = 0; i < n; ++i) out.tree.plain_float_value(cost.coeffs[i]);
    out.tree.end_array();
  }
  out.number("shutdown", cost.shutdown);
  out.number("startup", cost.startup);
  out.tree.end_object();
  out.tree.end_object();
}

// One stated column is enough for write_generators to report the generator.
bool states_caps(const GeneratorCaps& caps) {
  return caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min || caps.qc2max || caps.ramp_agc ||
         caps.ramp_10 || caps.ramp_30 || caps.ramp_q || caps.apf;
}

// The seed object of a storage unit's extra, when it is an object.
std::optional<Value> seed(const Extras& extras, std::string_view name) {
  std::optional<Value> value = extras.find(name);
  if (value && value->is_object()) return value;
  return std::nullopt;
}

// Writes `object`'s members that `set` does not name, then the members of `set` (a sorted tree
// keeps the last of a repeated name, so the written values replace seeded ones; `defaults` are
// written only where the seed lacks them).
struct Member {
  std::string_view name;
  std::variant<double, std::uint64_t, bool, std::string_view> value;
};

// Writes the value by its held type, so an integer such as a bus number stays an integer in the
// document instead of passing through a double.
void write_member(Out& out, const Member& member) {
  out.tree.key(member.name);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, double>) out.tree.plain_float_value(v);
        else if constexpr (std::is_same_v<V, std::uint64_t>) out.tree.u64_value(v);
        else if constexpr (std::is_same_v<V, bool>) out.tree.bool_value(v);
        else out.tree.string_value(v);
      },
      member.value);
}

void write_seeded(Out& out, std::optional<Value> base, std::initializer_list<Member> set,
                  std::initializer_list<Member> defaults) {
  // The order is seed, then defaults, then set. A seeded `pmax` of 40 is copied first and then
  // replaced by a discharge rating of 50, so edits made to the network win over what was once
  // read.
  if (base) {
    for (std::size_t i = 0; i < base->size(); ++i) {
      out.tree.key(base->member_name(i));
      out.tree.value(base->member_value(i));
    }
  }
  for (const Member& member : defaults) {
    // A default gives way to the seed: a seeded `quick_start` of true stays, and false is written
    // only where the seed has no such member or there is no seed.
    if (!base || !base->find(member.name)) write_member(out, member);
  }
  for (const Member& member : set) write_member(out, member);
}

// Writes generators first and storage units after them into the same array, since the document
// treats a storage unit as a generator with a `storage` object.
void write_generators(Out& out, const BalancedNetworkTables& tables, Drops& drops) {
  // The count per bus is shared by both loops: two generators and one storage unit at bus 7 get
  // "gen_7_1", "gen_7_2" and "storage_7_3".
  std::map<std::uint64_t, std::uint64_t> units_at_bus;
  auto next_id = [&](std::string_view prefix, std::uint64_t bus) {
    return core::str_cat(prefix, "_", bus, "_", ++units_at_bus[bus]);
  };
  out.tree.key("generators");
  // The announced size covers both loops, so a record skipped in either would have to be taken off
  // here as well.
  out.tree.begin_array(tables.generators.size() + tables.storage.size());
  for (const Generator& g : tables.generators.get()) {
    out.tree.begin_object();
    out.integer("bus", g.bus);
    if (g.cost) write_cost(out, *g.cost, drops);
    out.text("gen_type", "Synchronous");
    out.text("id", next_id("gen", g.bus));
    out.flag("in_service", g.in_service);
    out.number("machine_base_mva", g.mbase);
    out.number("p", g.pg);
    out.flag("pfr_eligible", true);
    out.number("pmax", g.pmax);
    out.number("pmin", g.pmin);
    out.number("q", g.qg);
    out.number("qmax", g.qmax);
    out.number("qmin", g.qmin);
    out.flag("quick_start", false);
    if (g.regulated_bus) out.integer("reg_bus", *g.regulated_bus);
    out.flag("voltage_regulated", g.voltage_regulation_on);
    out.number("voltage_setpoint_pu", g.vg);
    out.tree.end_object();
    // The generator itself has already been written in full; only these columns are lost.
    if (states_caps(g.caps)) {
      drops.field(core::str_cat("generator at bus ", g.bus,
                                " has MATPOWER capability or ramp columns not represented in Brask JSON"));
    }
  }
  for (const Storage& s : tables.storage.get()) {
    const std::optional<Value> generator_seed = seed(s.extras, "brask_generator");
    const std::optional<Value> storage_seed = seed(s.extras, "brask_storage");
    // A seeded id is kept and reaches the document when write_seeded copies the seed. In that case
    // next_id is not called and the count of the bus does not advance.
    const bool seeded_id = generator_seed && generator_seed->find("id");
    const std::string id = seeded_id ? std::string() : next_id("storage", s.bus);
    out.tree.begin_object();
    if (!seeded_id) out.text("id", id);
    // The machine base is never below 1: a thermal rating of 0.5, 0 or NaN gives 1.0, and 80 gives
    // 80.
    const double machine_base = s.thermal_rating > 1.0 ? s.thermal_rating : 1.0;
    // Charging is negative generation, so a unit with a charge rating of 30 and a discharge rating
    // of 50 gets `pmin` -30 and `pmax` 50. These values come from the network and override the
    // seed.
    write_seeded(out, generator_seed,
                 {{"bus", s.bus}, {"p", s.ps}, {"q", s.qs}, {"pmax", s.discharge_rating}, {"pmin", -s.charge_rating},
                  {"qmax", s.qmax}, {"qmin", s.qmin}, {"voltage_setpoint_pu", 1.0},
                  {"machine_base_mva", machine_base}, {"in_service", s.in_service}},
                 {{"gen_type", std::string_view("Synchronous")}, {"pfr_eligible", true}, {"quick_start", false},
                  {"voltage_regulated", false}});
    // Written after the generator seed, so that a `storage` member inside that seed is replaced by
    // this object.
    out.tree.key("storage");
    out.tree.begin_object();
    // The state-of-charge window is always 0 up to the energy rating, overriding a seeded window,
    // while seeded costs and dispatch mode survive as they are only defaults.
    write_seeded(out, storage_seed,
                 {{"energy_capacity_mwh", s.energy_rating}, {"soc_initial_mwh", s.energy}, {"soc_min_mwh", 0.0},
                  {"soc_max_mwh", s.energy_rating}, {"charge_efficiency", s.charge_efficiency},
                  {"discharge_efficiency", s.discharge_efficiency}},
                 {{"variable_cost_per_mwh", 0.0}, {"degradation_cost_per_mwh", 0.0},
                  {"dispatch_mode", std::string_view("CostMinimization")}});
    out.tree.end_object();
    out.tree.end_object();
  }
  out.tree.end_array();
}

// Writes one end of a link. The caller decides which end carries the losses; the converter details
// come from the fixed table, whose names must stay distinct from the members written here, as a
// repeated name would keep only its last value.
void write_terminal(Out& out, std::string_view name, std::uint64_t bus, bool in_service, double ac_setpoint,
                    double q_min, double q_max, double loss_constant, double loss_linear) {
  out.tree.key(name);
  out.tree.begin_object();
  out.number("ac_setpoint", ac_setpoint);
  out.integer("bus", bus);
  out.flag("in_service", in_service);
  out.number("loss_constant_mw", loss_constant);
  out.number("loss_linear", loss_linear);
  out.number("q_max_mvar", q_max);
  out.number("q_min_mvar", q_min);
  for (const auto& [member, value] : k_terminal_defaults) out.number(member, value);
  out.tree.end_object();
}

void write_links(Out& out, const std::vector<Hvdc>& lines, Drops& drops) {
  // A network without DC lines gets no `hvdc` member at all, unlike the sections written as empty
  // objects.
  if (lines.empty()) return;
  out.tree.key("hvdc");
  out.tree.begin_object();
  out.tree.key("links");
  out.tree.begin_array(lines.size());
  std::size_t position = 0;
  for (const Hvdc& line : lines) {
    ++position;
    // The received power can be left out when the loss model gives it back: with pf = 100, loss0 =
    // 1 and loss1 = 0.02 it is 97, so pt = 97 loses nothing and pt = 95 is reported. A NaN fails
    // the comparison and is reported too.
    const bool lossless_fit = std::fabs(line.pt - (line.pf - line.loss0 - line.loss1 * line.pf)) <= 1e-9;
    // The line is written in any case; the finding names its position, which is also the number in
    // the link's name, as in "dcl_2".
    if (line.qf != 0.0 || line.qt != 0.0 || line.cost || !lossless_fit) {
      drops.field(core::str_cat("dcline ", position,
                                " terminal reactive flow, received power, or cost dropped: a Brask link states the "
                                "scheduled setpoint and the loss model only"));
    }
    out.tree.begin_object();
    // The `to` end is the inverter and the `from` end the rectifier. The losses are stated at the
    // rectifier alone, so they are not counted twice.
    write_terminal(out, "inverter", line.to, line.in_service, line.vt, line.qmint, line.qmaxt, 0.0, 0.0);
    out.text("mode", line.in_service ? "PowerControl" : "Blocked");
    out.text("name", core::str_cat("dcl_", position));
    out.number("p_dc_max_mw", line.pmax);
    out.number("p_dc_min_mw", line.pmin);
    write_terminal(out, "rectifier", line.from, line.in_service, line.vf, line.qminf, line.qmaxf, line.loss0,
                   line.loss1);
    out.number("resistance_ohm", 0.0);
    out.number("scheduled_setpoint", line.pf);
    out.number("scheduled_voltage_kv", 0.0);
    out.text("technology", "lcc");
    out.tree.end_object();
  }
  out.tree.end_array();
  out.tree.end_object();
}

template <class Record, class Test>
std::size_t count_if(const SharedList<Record>& list, Test test) {
  std::size_t n = 0;
  for (const Record& record : list.get()) n += test(record) ? 1 : 0;
  return n;
}

// What the document has no place for, once per kind with a count.
void note_unwritten(const BalancedNetworkTables& tables, Drops& drops) {
  const auto record = [&](std::size_t n, std::string_view noun) {
    if (n == 0) return;
    record_finding(drops.findings, emit_entry(drops.vocabulary, EmitSlot::record_dropped),
                   core::str_cat(n, " ", noun, " dropped: Brask JSON has no record for them"));
  };
  record(tables.static_var_compensators.size(), "static var compensator(s)");
  record(tables.switches.size(), "switch(es)");
  record(tables.transformers_3w.size(), "three-winding transformer(s)");

  const std::size_t controls = count_if(tables.shunts, [](const Shunt& s) { return s.control.has_value(); });
  if (controls > 0) drops.field(core::str_cat(controls, " shunt `control`(s) dropped: Brask fixed shunts carry none"));
  const std::size_t sections = count_if(tables.shunts, [](const Shunt& s) { return s.section_count.has_value(); });
  if (sections > 0) {
    drops.field(core::str_cat(sections, " shunt `section_count`(s) dropped: Brask fixed shunts carry none"));
  }
  // A ZIP model counts only when it has members beyond its shares, since write_loads has already
  // written those; an exponential model always counts.
  const std::size_t models = count_if(tables.loads, [](const Load& load) {
    if (!load.voltage_model) return false;
    if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) return true;
    const ZipLoadModel* zip = std::get_if<ZipLoadModel>(&*load.voltage_model);
    return zip != nullptr && (zip->v_nom || zip->load_type || zip->scaling);
  });
  if (models > 0) {
    drops.field(core::str_cat(models,
                              " load voltage model(s) with members Brask JSON does not write (exponential "
                              "parameters, `v_nom`, `load_type`, `scaling`) dropped"));
  }

  // Members of written records that the document has no place for.
  const auto member = [&](std::size_t n, std::string_view names, std::string_view noun) {
    if (n == 0) return;
    drops.field(core::str_cat(n, " ", noun, " record(s) state ", names, ", which Brask JSON does not write"));
  };
  member(count_if(tables.buses, [](const Bus& b) { return b.evhi || b.evlo; }), "`evhi`/`evlo`", "bus");
  member(count_if(tables.branches, [](const Branch& b) { return b.name.has_value(); }), "`name`", "branch");
  member(count_if(tables.branches, [](const Branch& b) { return b.control.has_value(); }), "`control`", "branch");
  // `EnergySource::other` is taken as nothing to report, so a finding appears only when a more
  // specific source is lost.
  member(count_if(tables.generators, [](const Generator& g) { return g.energy_source != EnergySource::other; }),
         "`energy_source`", "generator");
  member(count_if(tables.generators,
                  [](const Generator& g) { return g.regulating_terminal || g.active_power_control; }),
         "`regulating_terminal` or `active_power_control`", "generator");
  member(count_if(tables.storage,
                  [](const Storage& s) {
                    return s.r != 0.0 || s.x != 0.0 || s.p_loss != 0.0 || s.q_loss != 0.0 || s.current_rating ||
                           s.active_power_control;
                  }),
         "`r`, `x`, `p_loss`, `q_loss`, `current_rating` or `active_power_control`", "storage");
  member(count_if(tables.hvdc,
                  [](const Hvdc& h) {
                    return h.resistance_ohm || h.nominal_voltage_kv || h.converters_mode || h.converter1 ||
                           h.converter2;
                  }),
         "converter data (`resistance_ohm`, `nominal_voltage_kv`, `converters_mode`, `converter1`, `converter2`)",
         "HVDC link");

  const auto extras = [&](std::size_t n, std::string_view noun) {
    if (n == 0) return;
    record_finding(drops.findings, emit_entry(drops.vocabulary, EmitSlot::extras_dropped),
                   core::str_cat(n, " ", noun, " record(s) carry extras that Brask JSON does not write"));
  };
  const auto has_extras = [](const auto& r) { return !r.extras.empty(); };
  extras(count_if(tables.buses, has_extras), "bus");
  extras(count_if(tables.loads, has_extras), "load");
  extras(count_if(tables.shunts, has_extras), "shunt");
  extras(count_if(tables.branches, has_extras), "branch");
  extras(count_if(tables.hvdc, has_extras), "HVDC link");
  // The two seed objects are left out of the test because write_generators merges them into the
  // unit's entry; one further name is enough to count the unit.
  extras(count_if(tables.storage,
                  [](const Storage& s) {
                    const Value object = s.extras.object();
                    for (std::size_t i = 0; i < s.extras.size(); ++i) {
                      const std::string_view name = object.member_name(i);
                      if (name != "brask_generator" && name != "brask_storage") return true;
                    }
                    return false;
                  }),
         "storage");
}

}  // namespace

// Builds the whole tree first, then gathers the remaining findings and serializes. Cost,
// capability and DC line findings arise during the writing, so they come before those recorded
// after the tree is finished.
CaseText write_brask_json(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  Drops drops;
  Out out;
  out.tree.begin_object();
  out.text("format", "brask-json");
  out.tree.key("meta");
  out.tree.begin_object();
  out.text("producer", "brask");
  out.text("profile", "network");
  out.tree.end_object();
  out.tree.key("network");
  out.tree.begin_object();
  out.number("base_mva", tables.base_mva);
  write_branches(out, tables.branches.get());
  write_buses(out, tables.buses.get());
  out.empty_object("cim");
  out.empty_object("controls");
  // Bus shunts are fixed shunts here: the bus members above are always 0.
  write_shunts(out, tables.shunts.get());
  out.number("freq_hz", tables.base_frequency);
  write_generators(out, tables, drops);
  write_links(out, tables.hvdc.get(), drops);
  write_loads(out, tables.loads.get());
  out.empty_object("market_data");
  out.empty_object("metadata");
  out.text("name", tables.name);
  out.tree.end_object();
  out.text("schema_version", "0.1.0");
  out.tree.end_object();
  // The tree must be complete here, with the root object closed. The result stays in a local
  // because the serializer below works from its root.
  const core::json::ValueTree document = out.tree.finish();

  warn_dropped_rating_sets(drops.vocabulary, k_brask_label, tables.branches.get(), drops.findings);
  warn_dropped_area_fields(drops.vocabulary, k_brask_label, true, network, drops.findings);
  note_unwritten(tables, drops);
  // The findings are moved out, so this has to stay the last use of `drops.findings`.
  return serialize_case_json(drops.vocabulary, document.root(), std::move(drops.findings));
}

}  // namespace kelvane::tx
