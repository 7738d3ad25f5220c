// Typed OpenDSS passes of voltage sources, loads and generators.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <cmath>

#include "dist/model/voltage_model_pool.h"

namespace kelvane::dist::read_internal {

namespace {

// An angle in degrees as radians in (-pi, pi].
double wrapped_radians(double degrees) {
  const double x = degrees * k_pi / 180.0;
  double t = std::fmod(x + k_pi, 2.0 * k_pi);
  if (t < 0) t += 2.0 * k_pi;
  return t <= 0 ? k_pi : t - k_pi;
}

// The ratio of a line-to-line voltage to a line-to-neutral one for `phases` > 1, 2 sin(pi / phases).
// Three phases, the usual source, take the square root of 3, the same double, without the sine's
// tables being read in.
double line_to_neutral_divisor(std::size_t phases) {
  if (phases == 3) return std::sqrt(3.0);
  return 2.0 * std::sin(k_pi / static_cast<double>(phases));
}

}  // namespace

void read_voltage_sources(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("vsource")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "vsource", name, "phases");
    const std::size_t p = counted.value_or(3);
    const double basekv = numeric_property_or_default(context, view, "basekv", "vsource", name, 115.0);
    const double pu = numeric_property_or_default(context, view, "pu", "vsource", name, 1.0);
    const double angle = numeric_property_or_default(context, view, "angle", "vsource", name, 0.0);
    const RawProperty* bus1 = view.get("bus1");
    if (bus1 == nullptr) mark_defaulted(context, "vsource", name, "bus1");
    const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{"sourcebus"});

    VoltageSource source;
    source.name = name;
    source.bus = spec.name;
    source.terminal_map = build_terminal_map(context, spec, p, p + 1, p + 1);
    double magnitude = basekv * 1000.0 * pu;
    if (p != 1) magnitude /= line_to_neutral_divisor(p);
    // One value per phase and one for the neutral.
    source.v_magnitude.reserve(p + 1);
    source.v_angle.reserve(p + 1);
    for (std::size_t k = 0; k < p; ++k) {
      source.v_magnitude.push_back(magnitude);
      source.v_angle.push_back(wrapped_radians(angle - static_cast<double>(k) * 360.0 / static_cast<double>(p)));
    }
    source.v_magnitude.push_back(0.0);
    source.v_angle.push_back(0.0);
    // Built in the context's storage for an element's extras, which the next element reuses.
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    extras.insert_or_assign("basekv", json_number(basekv));
    extras.insert_or_assign("angle", json_number(angle));
    if (pu != 1.0 && !std::isnan(pu)) extras.insert_or_assign("pu", json_number(pu));
    source.extras = record_element_extras(context, view);
    network.sources.push_back(std::move(source));
  }
}

namespace {

// Active and reactive power replayed statement by statement: the order of kw, kvar and pf decides
// which one is derived from the others.
struct LoadPower {
  double kw = 10.0;
  double kvar = 0.0;
  double pf = 0.88;
  bool kvar_mode = false;
  bool kw_given = false;
  bool pf_given = false;
};

LoadPower replay_load_power(const RawObject& object, DssReadContext& context, PropertyView& view) {
  LoadPower power;
  const auto finish_statement = [&power] {
    if (power.kvar_mode) {
      const double h = std::hypot(power.kw, power.kvar);
      if (h > 0) power.pf = (power.kw * power.kvar < 0) ? -(power.kw / h) : power.kw / h;
    } else {
      power.kvar = std::sqrt(1.0 / (power.pf * power.pf) - 1.0) * power.kw;
      if (power.pf < 0) power.kvar = -power.kvar;
    }
  };
  std::size_t begin = 0;
  const auto replay = [&](std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const RawProperty& property = object.properties[i];
      if (!property.name) continue;
      const std::string_view name = *property.name;
      if (name != "kvar" && name != "kw" && name != "pf") continue;
      const double held = name == "kvar" ? power.kvar : (name == "kw" ? power.kw : power.pf);
      const auto value = name == "pf" ? read_power_factor(context, view, &property, held)
                                      : read_number(context, view, &property, held);
      if (!value) continue;
      if (name == "kvar") {
        power.kvar = *value;
        power.kvar_mode = true;
      } else if (name == "kw") {
        power.kw = *value;
        power.kvar_mode = false;
        power.kw_given = true;
      } else {
        power.pf = *value;
        power.pf_given = true;
      }
    }
    finish_statement();
    begin = end;
  };
  for (std::uint64_t end : object.statement_ends) replay(std::min<std::size_t>(end, object.properties.size()));
  if (object.statement_ends.empty() || begin < object.properties.size()) replay(object.properties.size());
  return power;
}

}  // namespace

void read_loads(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  network.loads.reserve(network.loads.size() + script.of("load").size());
  BusSpec spec;  // its storage reused from load to load
  VoltageModelPool voltage_models;
  for (const RawObject* each : script.of("load")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "load", name, "phases");
    const std::size_t phases = counted.value_or(3);
    bool delta = false;
    if (const RawProperty* conn = view.get("conn")) delta = names_delta(conn->value);
    const double kv = numeric_property_or_default(context, view, "kv", "load", name, 12.47);
    const LoadPower power = replay_load_power(object, context, view);
    if (!power.kw_given) mark_defaulted(context, "load", name, "kw");
    (void)view.get("kw");
    (void)view.get("kvar");
    (void)view.get("pf");
    if (!power.pf_given && !power.kvar_mode) mark_defaulted(context, "load", name, "pf");
    const std::uint64_t model = read_count_property(context, view, view.get("model"), 1).value_or(1);
    const RawProperty* bus1 = view.get("bus1");
    read_bus_spec_into(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{}, spec);
    const std::size_t connected = (phases == 3 && delta) ? 3 : phases + 1;

    // Made in its place in the table (room for every load was set aside above).
    DistLoad& load = network.loads.emplace_back();
    load.name = name;
    load.bus = spec.name;
    load.terminal_map = build_terminal_map(context, spec, phases, connected, connected);
    load.configuration = phases == 1 ? DistConfiguration::single_phase
                                     : (delta ? DistConfiguration::delta : DistConfiguration::wye);
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    retain_kv_phases_conn(context.variables, view, extras, kv, phases);
    if (!power.kvar_mode) extras.insert_or_assign("pf", json_number(power.pf));
    if (model != 1) extras.insert_or_assign("model", json_integer(model));
    const double volts = (!delta && phases >= 2) ? kv * 1000.0 / 1.7320508075688772 : kv * 1000.0;
    FloatList v_nom(phases, volts);
    if (model == 2) {
      load.voltage_model = voltage_models.share(ConstantImpedanceModel{std::move(v_nom)});
    } else if (model == 5) {
      load.voltage_model = voltage_models.share(ConstantCurrentModel{std::move(v_nom)});
    } else if (model == 8) {
      ZipModel zip;
      zip.v_nom = std::move(v_nom);
      const auto numbers = read_number_list(context, view, view.get("zipv"), "no ZIP coefficients");
      if (numbers && numbers->size() >= 6) {
        zip.alpha_z = FloatList(phases, (*numbers)[0]);
        zip.alpha_i = FloatList(phases, (*numbers)[1]);
        zip.alpha_p = FloatList(phases, (*numbers)[2]);
        zip.beta_z = FloatList(phases, (*numbers)[3]);
        zip.beta_i = FloatList(phases, (*numbers)[4]);
        zip.beta_p = FloatList(phases, (*numbers)[5]);
      }
      load.voltage_model = voltage_models.share(std::move(zip));
    } else {
      load.voltage_model = voltage_models.share(ConstantPowerModel{std::move(v_nom)});
    }
    load.extras = record_element_extras(context, view);
    const double share = phases == 0 ? 0.0 : 1000.0 / static_cast<double>(phases);
    load.p_nom = FloatList(phases, power.kw * share);
    load.q_nom = FloatList(phases, power.kvar * share);
  }
}

void read_generators(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("generator")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "generator", name, "phases");
    const std::size_t phases = counted.value_or(3);
    bool delta = false;
    if (const RawProperty* conn = view.get("conn")) delta = names_delta(conn->value);
    // Each assignment takes effect at once, across statements.
    double kw = 1000.0;
    double kvar = 60.0;
    double pf = 0.88;
    bool kw_given = false;
    bool reactive_given = false;
    const auto follow_power_factor = [&] {
      if (pf != 0) kvar = std::copysign(std::abs(std::tan(std::acos(pf))) * kw, pf);
    };
    for (const RawProperty& property : object.properties) {
      if (!property.name) continue;
      const std::string_view property_name = *property.name;
      if (property_name != "kw" && property_name != "pf" && property_name != "kvar") continue;
      const double held = property_name == "kw" ? kw : (property_name == "pf" ? pf : kvar);
      const auto value = property_name == "pf" ? read_power_factor(context, view, &property, held)
                                               : read_number(context, view, &property, held);
      if (!value) continue;
      if (property_name == "kw") {
        kw = *value;
        kw_given = true;
        follow_power_factor();
      } else if (property_name == "pf") {
        pf = *value;
        reactive_given = true;
        follow_power_factor();
      } else {
        const double h = std::hypot(kw, *value);
        pf = h == 0 ? 1.0 : kw / h;
        if (kw * *value < 0) pf = -pf;
        kvar = *value;
        reactive_given = true;
      }
    }
    if (!kw_given) mark_defaulted(context, "generator", name, "kw");
    if (!reactive_given) mark_defaulted(context, "generator", name, "kvar");
    (void)view.get("kw");
    (void)view.get("kvar");
    (void)view.get("pf");
    const double kv = numeric_property_or_default(context, view, "kv", "generator", name, 12.47);
    const RawProperty* written_max = view.get("maxkvar");
    const RawProperty* written_min = view.get("minkvar");
    const auto max_kvar = read_number(context, view, written_max, "no limit");
    const auto min_kvar = read_number(context, view, written_min, "no limit");
    const RawProperty* bus1 = view.get("bus1");
    const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
    const std::size_t connected = (phases == 3 && delta) ? 3 : phases + 1;

    DistGenerator generator;
    generator.name = name;
    generator.bus = spec.name;
    generator.terminal_map = build_terminal_map(context, spec, phases, connected, connected);
    generator.configuration = phases == 1 ? DistConfiguration::single_phase
                                          : (delta ? DistConfiguration::delta : DistConfiguration::wye);
    const double share = phases == 0 ? 0.0 : 1000.0 / static_cast<double>(phases);
    generator.p_nom = FloatList(phases, kw * share);
    generator.q_nom = FloatList(phases, kvar * share);
    if (min_kvar) generator.q_min = FloatList(phases, *min_kvar * share);
    if (max_kvar) generator.q_max = FloatList(phases, *max_kvar * share);
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    retain_kv_phases_conn(context.variables, view, extras, kv, phases);
    generator.extras = record_element_extras(context, view);
    network.generators.push_back(std::move(generator));
  }
}

}  // namespace kelvane::dist::read_internal
