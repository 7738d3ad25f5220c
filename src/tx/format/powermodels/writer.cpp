// The PowerModels JSON writer: the network's records as per-unit tables, then the findings.
#include "tx/format/powermodels/writer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/json_case_members.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/storage_state.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/powermodels/findings.h"
#include "tx/normalize/per_unit.h"

namespace kelvane::tx {
namespace {

// Writes one document: members by name, floats non-finite as null.
class DocumentWriter {
 public:
  // The factor is the reciprocal of the base, worked out once, so pu() multiplies: on a base of
  // 100 the factor is 0.01 and 250 MW becomes 2.5. The base must not be zero. Dividing in pu()
  // instead could change the last digit of written values, because 0.01 has no exact binary form.
  explicit DocumentWriter(double base_mva) : per_unit_(1.0 / base_mva) {}

  // The table functions share this one builder with the helpers below, so a key written through it
  // must be followed by its value before a helper is called.
  core::json::TreeBuilder& out() noexcept { return builder_; }
  double pu(double value) const noexcept { return value * per_unit_; }

  void number(std::string_view name, double value) {
    builder_.key(name);
    builder_.plain_float_value(value);
  }
  void unsigned_integer(std::string_view name, std::uint64_t value) {
    builder_.key(name);
    builder_.u64_value(value);
  }
  // Flags go out as the integers 1 and 0, not as JSON booleans. `transformer` and `per_unit` are
  // true booleans and so bypass this helper.
  void flag(std::string_view name, bool value) { unsigned_integer(name, value ? 1 : 0); }
  // The kind is not always the name of the table: loads and shunts pass "bus" with their bus
  // number, while the other position-keyed tables pass their own kind and the record's position.
  void source_id(std::string_view kind, std::uint64_t number) {
    builder_.key("source_id");
    builder_.value(json_kind_number_pair(kind, number).root());
  }
  // An absent value leaves the member out altogether, whereas a stated but non-finite one still
  // appears, as null. `per_unit` says whether the value is a power to be scaled by the base.
  void optional_number(std::string_view name, const std::optional<double>& value, bool per_unit) {
    if (value) number(name, per_unit ? pu(*value) : *value);
  }

  // The cost members of a generator or DC line: coefficients in per-unit terms, `ncost` their count
  // (points for model 1).
  void cost(const std::optional<GenCost>& cost, double base_mva) {
    // Without a cost, none of the five members is written, so a reader never meets an `ncost`
    // without its `cost`.
    if (!cost) return;
    // The conversion takes the base itself because pu() scales a plain power value, which does not
    // fit a list of cost coefficients or points.
    const std::vector<double> converted = gen_cost_to_per_unit(*cost, base_mva);
    builder_.key("cost");
    builder_.begin_array(converted.size());
    for (const double value : converted) builder_.plain_float_value(value);
    builder_.end_array();
    unsigned_integer("model", cost->model);
    // Counted from the converted list, so it matches the array just written. For model 1 the list
    // holds pairs: 6 values give an `ncost` of 3. For another model, 3 coefficients give 3.
    unsigned_integer("ncost", cost->model == 1 ? converted.size() / 2 : converted.size());
    // Shutdown and startup costs are amounts per event, not functions of power, so they are not
    // scaled.
    number("shutdown", cost->shutdown);
    number("startup", cost->startup);
  }

 private:
  // Sorting is left to the builder, so the order of calls need not follow the names. The cost
  // group relies on this: a generator's `model` and `ncost` are added before its `gen_bus`.
  core::json::TreeBuilder builder_{core::json::ObjectOrder::sorted};
  double per_unit_;
};

// Buses are keyed by their own id, unlike the other tables, which number records by position.
// `f_bus`, `t_bus`, `gen_bus`, `load_bus` and the like hold these ids, so keying buses by position
// would break the references.
void write_powermodels_buses(DocumentWriter& w, const std::vector<Bus>& buses) {
  auto& out = w.out();
  for (const Bus& bus : buses) {
    out.key(std::to_string(bus.id));
    out.begin_object();
    w.unsigned_integer("area", bus.area);
    w.number("base_kv", bus.base_kv);
    w.unsigned_integer("bus_i", bus.id);
    w.unsigned_integer("bus_type", matpower_bus_type_code(bus.kind));
    w.unsigned_integer("index", bus.id);
    if (bus.name) {
      out.key("name");
      out.string_value(*bus.name);
    }
    w.source_id("bus", bus.id);
    // Angles are held in degrees and written in radians: 30 degrees becomes about 0.5236. The
    // voltage magnitude and its limits below go out as they stand, since the power base does not
    // apply to them.
    w.number("va", bus.va * k_radians_per_degree);
    w.number("vm", bus.vm);
    w.number("vmax", bus.vmax);
    w.number("vmin", bus.vmin);
    w.unsigned_integer("zone", bus.zone);
    out.end_object();
  }
}

void write_powermodels_branches(DocumentWriter& w, const std::vector<Branch>& branches) {
  auto& out = w.out();
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    // The number is the place in the vector counted from 1, so branches[0] is "1". It serves as
    // key, `index` and `source_id` alike. Branches out of service are written too, so they take up
    // a number and skipping them would shift the ones after.
    const std::uint64_t position = i + 1;
    out.key(std::to_string(position));
    out.begin_object();
    w.number("angmax", branch.angmax * k_radians_per_degree);
    w.number("angmin", branch.angmin * k_radians_per_degree);
    // Stated charging gives each end its own susceptance. Otherwise the total is split evenly: a
    // `b` of 0.04 puts 0.02 at either end.
    w.number("b_fr", branch.charging ? branch.charging->b_fr : branch.b * 0.5);
    w.number("b_to", branch.charging ? branch.charging->b_to : branch.b * 0.5);
    w.number("br_r", branch.r);
    w.flag("br_status", branch.in_service);
    w.number("br_x", branch.x);
    if (branch.current_ratings) {
      const BranchCurrentRatings& ratings = *branch.current_ratings;
      // A rating of 0 is left out rather than written as a limit of zero. Current ratings are not
      // powers, so pu() is not applied.
      if (ratings.c_rating_a != 0.0) w.number("c_rating_a", ratings.c_rating_a);
      if (ratings.c_rating_b != 0.0) w.number("c_rating_b", ratings.c_rating_b);
      if (ratings.c_rating_c != 0.0) w.number("c_rating_c", ratings.c_rating_c);
    }
    w.unsigned_integer("f_bus", branch.from);
    // The plain branch record has only a total susceptance to split, so without stated charging
    // both conductances are 0.
    w.number("g_fr", branch.charging ? branch.charging->g_fr : 0.0);
    w.number("g_to", branch.charging ? branch.charging->g_to : 0.0);
    w.unsigned_integer("index", position);
    // Flows appear only for a branch that carries a solution; leaving them out keeps "not solved"
    // distinct from a flow of zero.
    if (branch.solution) {
      w.number("pf", w.pu(branch.solution->pf));
      w.number("pt", w.pu(branch.solution->pt));
      w.number("qf", w.pu(branch.solution->qf));
      w.number("qt", w.pu(branch.solution->qt));
    }
    // As with the current ratings, 0 is left out, but these are powers and are scaled: 250 on a
    // base of 100 is written as 2.5.
    if (branch.rate_a != 0.0) w.number("rate_a", w.pu(branch.rate_a));
    if (branch.rate_b != 0.0) w.number("rate_b", w.pu(branch.rate_b));
    if (branch.rate_c != 0.0) w.number("rate_c", w.pu(branch.rate_c));
    w.number("shift", branch.shift * k_radians_per_degree);
    w.source_id("branch", position);
    w.unsigned_integer("t_bus", branch.to);
    // A stored tap of 0 marks a branch without a transformer and is written as the neutral ratio
    // 1.0. A stated tap of 1.0 is written as 1.0 too, so the `transformer` member below is what
    // tells the two apart.
    w.number("tap", branch.tap == 0.0 ? 1.0 : branch.tap);
    out.key("transformer");
    out.bool_value(branch.tap != 0.0);
    out.end_object();
  }
}

void write_powermodels_generators(DocumentWriter& w, const std::vector<Generator>& generators, double base_mva) {
  auto& out = w.out();
  for (std::size_t i = 0; i < generators.size(); ++i) {
    const Generator& generator = generators[i];
    const GeneratorCaps& caps = generator.caps;
    const std::uint64_t position = i + 1;
    out.key(std::to_string(position));
    out.begin_object();
    // The last argument matters in this function: the capability points and `apf` go out as
    // stated, while the four ramp rates further down are scaled by the base.
    w.optional_number("apf", caps.apf, false);
    w.cost(generator.cost, base_mva);
    w.unsigned_integer("gen_bus", generator.bus);
    w.flag("gen_status", generator.in_service);
    w.unsigned_integer("index", position);
    // The machine's own base stays in MVA; scaling it by the system base would lose its meaning as
    // a base.
    w.number("mbase", generator.mbase);
    w.optional_number("pc1", caps.pc1, false);
    w.optional_number("pc2", caps.pc2, false);
    w.number("pg", w.pu(generator.pg));
    w.number("pmax", w.pu(generator.pmax));
    w.number("pmin", w.pu(generator.pmin));
    w.optional_number("qc1max", caps.qc1max, false);
    w.optional_number("qc1min", caps.qc1min, false);
    w.optional_number("qc2max", caps.qc2max, false);
    w.optional_number("qc2min", caps.qc2min, false);
    w.number("qg", w.pu(generator.qg));
    w.number("qmax", w.pu(generator.qmax));
    w.number("qmin", w.pu(generator.qmin));
    w.optional_number("ramp_10", caps.ramp_10, true);
    w.optional_number("ramp_30", caps.ramp_30, true);
    w.optional_number("ramp_agc", caps.ramp_agc, true);
    w.optional_number("ramp_q", caps.ramp_q, true);
    w.source_id("gen", position);
    w.number("vg", generator.vg);
    out.end_object();
  }
}

void write_powermodels_loads(DocumentWriter& w, const std::vector<Load>& loads) {
  auto& out = w.out();
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const Load& load = loads[i];
    const std::uint64_t position = i + 1;
    out.key(std::to_string(position));
    out.begin_object();
    w.unsigned_integer("index", position);
    w.unsigned_integer("load_bus", load.bus);
    // Only the static demand is written here. A voltage model attached to the load is left to
    // note_findings, which reports it as dropped.
    w.number("pd", w.pu(load.p));
    w.number("qd", w.pu(load.q));
    // The source is the bus and not the load, so two loads at bus 5 share the same `source_id` and
    // differ in key and `index`.
    w.source_id("bus", load.bus);
    w.flag("status", load.in_service);
    out.end_object();
  }
}

void write_powermodels_shunts(DocumentWriter& w, const std::vector<Shunt>& shunts) {
  auto& out = w.out();
  for (std::size_t i = 0; i < shunts.size(); ++i) {
    const Shunt& shunt = shunts[i];
    const std::uint64_t position = i + 1;
    out.key(std::to_string(position));
    out.begin_object();
    w.number("bs", w.pu(shunt.b));
    w.number("gs", w.pu(shunt.g));
    w.unsigned_integer("index", position);
    w.unsigned_integer("shunt_bus", shunt.bus);
    // As for loads, this names the bus, so several shunts at one bus repeat it.
    w.source_id("bus", shunt.bus);
    w.flag("status", shunt.in_service);
    out.end_object();
  }
}

void write_powermodels_dclines(DocumentWriter& w, const std::vector<Hvdc>& links, double base_mva) {
  auto& out = w.out();
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Hvdc& link = links[i];
    const std::uint64_t position = i + 1;
    // The end limits from the line limits and the loss model (a NaN limit fails its test).
    const double pmin = link.pmin;
    const double pmax = link.pmax;
    const double loss0 = link.loss0;
    // The share of the sending power that arrives after the proportional loss: a `loss1` of 0.02
    // leaves 0.98. The limits here are all still in MW, like `loss0`; scaling happens where they
    // are written.
    const double kept = 1.0 - link.loss1;
    // With `pmin` 10, `loss0` 1 and `kept` 0.98, the from end keeps 10. With `pmin` -10 the limit
    // belongs to the other end, and the from end gets (-10 + 1) / 0.98, about -9.18.
    const double pminf = pmin >= 0.0 ? pmin : (pmin + loss0) / kept;
    // Power arriving at the to end counts as negative there, so the smallest sending limit sets
    // the largest receiving one. A `pmin` of 10 gives 1 - 9.8 = -8.8, and a `pmin` of -10 gives
    // 10.
    const double pmaxt = pmin >= 0.0 ? loss0 - pmin * kept : -pmin;
    // For a `pmax` of 100 the from end keeps 100, and with the same losses `pmint` below becomes 1
    // - 98 = -97.
    const double pmaxf = pmax >= 0.0 ? pmax : (loss0 - pmax) / kept;
    const double pmint = pmax >= 0.0 ? loss0 - pmax * kept : pmax;
    out.key(std::to_string(position));
    out.begin_object();
    w.flag("br_status", link.in_service);
    w.cost(link.cost, base_mva);
    w.unsigned_integer("f_bus", link.from);
    w.unsigned_integer("index", position);
    w.number("loss0", w.pu(link.loss0));
    w.number("loss1", link.loss1);
    // The line limits as stated, unscaled, beside the end limits derived from them: a `pmax` of
    // 100 stays 100 here while `pmaxf` becomes 1.0 on a base of 100.
    w.number("mp_pmax", pmax);
    w.number("mp_pmin", pmin);
    w.number("pf", w.pu(link.pf));
    w.number("pmaxf", w.pu(pmaxf));
    w.number("pmaxt", w.pu(pmaxt));
    w.number("pminf", w.pu(pminf));
    w.number("pmint", w.pu(pmint));
    // `pt`, `qf` and `qt` change sign on the way out but `pf` does not: a `pt` of 98 on a base of
    // 100 is written as -0.98. Code that reads these members back into the same record has to undo
    // this.
    w.number("pt", w.pu(-link.pt));
    w.number("qf", w.pu(-link.qf));
    w.number("qmaxf", w.pu(link.qmaxf));
    w.number("qmaxt", w.pu(link.qmaxt));
    w.number("qminf", w.pu(link.qminf));
    w.number("qmint", w.pu(link.qmint));
    w.number("qt", w.pu(-link.qt));
    w.source_id("dcline", position);
    w.unsigned_integer("t_bus", link.to);
    w.number("vf", link.vf);
    w.number("vt", link.vt);
    out.end_object();
  }
}

void write_powermodels_storage(DocumentWriter& w, const std::vector<Storage>& units) {
  auto& out = w.out();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Storage& unit = units[i];
    const std::uint64_t position = i + 1;
    out.key(std::to_string(position));
    out.begin_object();
    w.number("charge_efficiency", unit.charge_efficiency);
    w.number("charge_rating", w.pu(unit.charge_rating));
    w.optional_number("current_rating", unit.current_rating, false);
    w.number("discharge_efficiency", unit.discharge_efficiency);
    w.number("discharge_rating", w.pu(unit.discharge_rating));
    // This goes through a helper because a unit may state no state of charge; a substitute is then
    // written, and note_findings reports how many units that concerns.
    w.number("energy", w.pu(written_storage_energy(unit)));
    w.number("energy_rating", w.pu(unit.energy_rating));
    w.unsigned_integer("index", position);
    w.number("p_loss", w.pu(unit.p_loss));
    w.number("ps", unit.ps);
    w.number("q_loss", w.pu(unit.q_loss));
    w.number("qmax", w.pu(unit.qmax));
    w.number("qmin", w.pu(unit.qmin));
    w.number("qs", unit.qs);
    w.number("r", unit.r);
    w.source_id("storage", position);
    w.flag("status", unit.in_service);
    w.unsigned_integer("storage_bus", unit.bus);
    w.number("thermal_rating", w.pu(unit.thermal_rating));
    w.number("x", unit.x);
    out.end_object();
  }
}

void write_switches(DocumentWriter& w, const std::vector<Switch>& switches) {
  auto& out = w.out();
  for (std::size_t i = 0; i < switches.size(); ++i) {
    const Switch& element = switches[i];
    const std::uint64_t position = i + 1;
    out.key(std::to_string(position));
    out.begin_object();
    w.optional_number("current_rating", element.current_rating, false);
    w.unsigned_integer("f_bus", element.from);
    w.unsigned_integer("index", position);
    // Flows are optional on a switch, so an absent one is left out instead of being shown as 0.
    w.optional_number("pf", element.pf, true);
    w.optional_number("pt", element.pt, true);
    w.optional_number("qf", element.qf, true);
    w.optional_number("qt", element.qt, true);
    w.source_id("switch", position);
    // Closed is written as 1 and open as 0. This is the one condition flag a switch gets here; no
    // `status` member is written.
    w.flag("state", element.closed);
    w.unsigned_integer("t_bus", element.to);
    w.optional_number("thermal_rating", element.thermal_rating, true);
    out.end_object();
  }
}

// Wraps one table in its key and object. The callback must add whole members and close what it
// opens, or the end_object below would close the wrong level. An empty vector still gives an empty
// object, so the table is present in any case.
template <class Write>
void table(DocumentWriter& w, std::string_view name, Write&& write) {
  w.out().key(name);
  w.out().begin_object();
  write();
  w.out().end_object();
}

// Whether a load's demand depends on voltage: every exponential model, and a ZIP model with a
// current or impedance share or any of `v_nom`, `load_type`, `scaling`.
bool powermodels_voltage_dependent(const Load& load) {
  if (!load.voltage_model) return false;
  const LoadVoltageModel& model = *load.voltage_model;
  if (std::holds_alternative<ExponentialLoadModel>(model)) return true;
  if (const auto* zip = std::get_if<ZipLoadModel>(&model)) {
    // A ZIP model with constant power shares alone, and none of the three optional members,
    // behaves like static demand, so dropping it loses nothing and it is not counted. A current
    // share of 0.3 is enough to count it.
    return zip->p_constant_current != 0.0 || zip->q_constant_current != 0.0 || zip->p_constant_impedance != 0.0 ||
           zip->q_constant_impedance != 0.0 || zip->v_nom || zip->load_type || zip->scaling;
  }
  // Any other model counts as static, so a model type added to the variant goes unreported until
  // it is handled above.
  return false;
}

// FIELD_DROPPED "{field} of {n} {kind} record(s) dropped: {reason}" when any record states the field.
void note_field(std::uint64_t count, std::string_view field, std::string_view kind, std::string_view reason,
                const EmitVocabulary& vocabulary, FindingCollector& findings) {
  if (count == 0) return;
  // Three shunts with a control, for example, give "`control` of 3 shunt record(s) dropped:
  // PowerModels JSON has no field for it".
  record_finding(findings, emit_entry(vocabulary, EmitSlot::field_dropped),
                 core::str_cat(field, " of ", count, " ", kind, " record(s) dropped: ", reason));
}

template <class Records, class Test>
std::uint64_t count_powermodels_records(const Records& records, Test&& test) {
  std::uint64_t count = 0;
  for (const auto& record : records) count += test(record) ? 1 : 0;
  return count;
}

// Works from the tables alone and does not see what was written. When a table function starts or
// stops writing a field, the matching entry here must change with it, or the report no longer fits
// the document.
void note_findings(const BalancedNetworkTables& tables, const BalancedNetwork& network,
                   const EmitVocabulary& vocabulary, FindingCollector& findings) {
  const std::string_view label = k_powermodels_label;
  if (!tables.storage.empty()) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::value_collapsed),
                   core::str_cat(tables.storage.size(),
                                 " storage unit(s) mapped with warnings to the PowerModels storage schema"));
  }
  // A count of zero is false, so the finding appears only when some unit lacks a state of charge.
  // The test has to agree with written_storage_energy, which supplies the substitute value.
  if (const std::uint64_t unstated = count_powermodels_records(tables.storage, storage_energy_unstated)) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::value_defaulted),
                   core::str_cat(unstated,
                                 " storage unit(s) state no state of charge: written with the energy their stated "
                                 "discharge takes out in one hour (0 where they charge)"));
  }
  if (!tables.transformers_3w.empty()) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::record_dropped),
                   core::str_cat(tables.transformers_3w.size(),
                                 " 3-winding transformer(s) dropped: the PowerModels JSON writer emits no 3-winding "
                                 "record"));
  }
  if (!tables.static_var_compensators.empty()) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::record_dropped),
                   core::str_cat(tables.static_var_compensators.size(),
                                 " static var compensator(s) dropped: the PowerModels JSON writer emits no static var "
                                 "compensator record"));
  }
  warn_dropped_area_fields(vocabulary, label, true, network, findings);
  const std::uint64_t dependent = count_powermodels_records(tables.loads, powermodels_voltage_dependent);
  if (dependent > 0) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::field_dropped),
                   core::str_cat(dependent,
                                 " voltage dependent load model(s) dropped: PowerModels load records carry static "
                                 "pd/qd only"));
  }
  warn_dropped_rating_sets(vocabulary, label, tables.branches.get(), findings);
  // One finding without a count, however many buses have an emergency limit; either of the two
  // limits is enough.
  if (count_powermodels_records(tables.buses, [](const Bus& bus) { return bus.evhi || bus.evlo; }) > 0) {
    record_finding(findings, emit_entry(vocabulary, EmitSlot::field_dropped),
                   "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  }

  // The table functions write these two members afresh, so a copy kept among a record's extras is
  // not to be reported as lost.
  constexpr std::array<std::string_view, 2> k_written_extras = {"source_id", "index"};
  warn_dropped_extras(vocabulary, label, tables.buses, "bus", k_written_extras, findings);
  warn_dropped_extras(vocabulary, label, tables.loads, "load", k_written_extras, findings);
  warn_dropped_extras(vocabulary, label, tables.shunts, "shunt", k_written_extras, findings);
  warn_dropped_extras(vocabulary, label, tables.branches, "branch", k_written_extras, findings);
  warn_dropped_extras(vocabulary, label, tables.switches, "switch", k_written_extras, findings);
  warn_dropped_extras(vocabulary, label, tables.storage, "storage", k_written_extras, findings);
  warn_dropped_extras(vocabulary, label, tables.hvdc, "HVDC link", k_written_extras, findings);

  constexpr std::string_view k_no_field = "PowerModels JSON has no field for it";
  note_field(count_powermodels_records(tables.branches, [](const Branch& b) { return b.name.has_value(); }), "`name`", "branch",
             "PowerModels JSON names buses only", vocabulary, findings);
  note_field(count_powermodels_records(tables.branches, [](const Branch& b) { return b.control.has_value(); }), "`control`", "branch",
             k_no_field, vocabulary, findings);
  // `other` is what a reader would assume anyway, so those generators lose nothing and are not
  // counted. The regulation flag below is treated the same way, with only the non-regulating ones
  // counted.
  note_field(count_powermodels_records(tables.generators, [](const Generator& g) { return g.energy_source != EnergySource::other; }),
             "`energy_source`", "generator", "PowerModels JSON generators read back as `other`", vocabulary, findings);
  note_field(count_powermodels_records(tables.generators, [](const Generator& g) { return !g.voltage_regulation_on; }),
             "`voltage_regulation_on`", "generator", "PowerModels JSON generators read back as regulating", vocabulary,
             findings);
  note_field(count_powermodels_records(tables.generators, [](const Generator& g) { return g.regulating_terminal.has_value(); }),
             "`regulating_terminal`", "generator", k_no_field, vocabulary, findings);
  note_field(count_powermodels_records(tables.generators, [](const Generator& g) { return g.regulated_bus.has_value(); }),
             "`regulated_bus`", "generator", k_no_field, vocabulary, findings);
  note_field(count_powermodels_records(tables.generators, [](const Generator& g) { return g.active_power_control.has_value(); }),
             "`active_power_control`", "generator", k_no_field, vocabulary, findings);
  note_field(count_powermodels_records(tables.storage, [](const Storage& s) { return s.active_power_control.has_value(); }),
             "`active_power_control`", "storage unit", k_no_field, vocabulary, findings);
  note_field(count_powermodels_records(tables.shunts, [](const Shunt& s) { return s.control.has_value(); }), "`control`", "shunt",
             k_no_field, vocabulary, findings);
  note_field(count_powermodels_records(tables.shunts, [](const Shunt& s) { return s.section_count.has_value(); }), "`section_count`",
             "shunt", k_no_field, vocabulary, findings);
  note_field(count_powermodels_records(tables.hvdc,
                      [](const Hvdc& h) {
                        // A link counts once however many of the five fields it states: one with
                        // both converters adds 1, not 2.
                        return h.resistance_ohm || h.nominal_voltage_kv || h.converters_mode || h.converter1 ||
                               h.converter2;
                      }),
             "converter data (`resistance_ohm`, `nominal_voltage_kv`, `converters_mode`, `converter1`, "
             "`converter2`)",
             "HVDC link", k_no_field, vocabulary, findings);
}

}  // namespace

CaseText write_powermodels_json(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  const double base_mva = tables.base_mva;
  DocumentWriter w(base_mva);
  auto& out = w.out();
  out.begin_object();
  // The base stays in MVA, since a reader needs it to turn the per-unit values back into powers.
  w.number("baseMVA", base_mva);
  table(w, "branch", [&] { write_powermodels_branches(w, tables.branches.get()); });
  table(w, "bus", [&] { write_powermodels_buses(w, tables.buses.get()); });
  table(w, "dcline", [&] { write_powermodels_dclines(w, tables.hvdc.get(), base_mva); });
  table(w, "gen", [&] { write_powermodels_generators(w, tables.generators.get(), base_mva); });
  table(w, "load", [&] { write_powermodels_loads(w, tables.loads.get()); });
  out.key("name");
  out.string_value(tables.name);
  out.key("per_unit");
  // Tells a reader that powers are already divided by the base and angles are in radians; it must
  // stay in step with the pu() and angle conversions in the table functions.
  out.bool_value(true);
  table(w, "shunt", [&] { write_powermodels_shunts(w, tables.shunts.get()); });
  out.key("source_type");
  out.string_value("matpower");
  out.key("source_version");
  out.string_value("2");
  table(w, "storage", [&] { write_powermodels_storage(w, tables.storage.get()); });
  table(w, "switch", [&] { write_switches(w, tables.switches.get()); });
  out.end_object();
  // The tree is finished once the outer object is closed, and kept in a local so that it is still
  // alive when its root is serialized below.
  const core::json::ValueTree document = out.finish();

  const EmitVocabulary& vocabulary = emit_vocabulary(EmitFamily::powermodels);
  FindingCollector findings;
  note_findings(tables, network, vocabulary, findings);
  // The findings are collected before this call because they are handed over with the document;
  // the collector is moved from and must not be used afterwards.
  return serialize_case_json(vocabulary, document.root(), std::move(findings));
}

}  // namespace kelvane::tx
