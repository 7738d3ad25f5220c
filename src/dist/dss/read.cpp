// The typed OpenDSS reader: set-up, the passes over the raw objects in their fixed order, and the
// completion of the network (line-code check, buses with ground terminals, coordinates).
#include "dist/dss/read.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/property_helpers.h"
#include "dist/dss/untyped.h"
#include "dist/shared/extras_compare.h"
#include "dist/shared/terminal_maps.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

constexpr double k_pi = std::numbers::pi;

Extras record_extras(const DssExtras& extras) { return dss_record_extras(extras); }

// The extras of an element read through `view`: the written text of every value that did not
// evaluate replaces what the pass put under its name.
Extras record_extras(const PropertyView& view, DssExtras extras) {
  view.keep_unusable_texts(extras);
  return record_extras(extras);
}

core::json::ValueTree json_number(double value) { return dss_json_number(value); }

std::string plain(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

// Sets `name` to the written text, replacing an earlier entry.
void put_text(DssExtras& extras, std::string_view name, std::string_view text) {
  extras.insert_or_assign(std::string{name}, dss_json_string(text));
}

// Positions of records by name, ASCII case ignored; of equal names the first is the one found.
class FoldedNameIndex {
 public:
  template <class Records>
  explicit FoldedNameIndex(const Records& records) {
    positions_.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) positions_.try_emplace(dss_fold(records[i].name), i);
  }

  std::optional<std::size_t> find(std::string_view name) const {
    DssFoldBuffer buffer;
    const auto found = positions_.find(buffer.fold(name));
    if (found == positions_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::unordered_map<std::string, std::size_t, core::SeededHash, std::equal_to<>> positions_;
};

constexpr std::array<std::string_view, 13> k_typed_classes{
    "line",      "load",      "linecode",   "pvsystem",   "vsource",    "reactor",    "xycurve",
    "capacitor", "generator", "invcontrol", "swtcontrol", "regcontrol", "transformer"};

// The raw objects of every typed class in script order, sorted out in one pass over the script.
class ScriptClasses {
 public:
  explicit ScriptClasses(const RawScript& script) {
    for (const RawObject& object : script.objects) {
      const auto at = std::find(k_typed_classes.begin(), k_typed_classes.end(), std::string_view{object.class_name});
      if (at != k_typed_classes.end()) by_class_[static_cast<std::size_t>(at - k_typed_classes.begin())].push_back(&object);
    }
  }

  // The objects of a typed class.
  const std::vector<const RawObject*>& of(std::string_view class_name) const {
    const auto at = std::find(k_typed_classes.begin(), k_typed_classes.end(), class_name);
    return by_class_[static_cast<std::size_t>(at - k_typed_classes.begin())];
  }

 private:
  std::array<std::vector<const RawObject*>, k_typed_classes.size()> by_class_;
};

struct LineCodeRegister {
  std::map<std::string, std::optional<double>, std::less<>> length_unit;
  std::map<std::string, std::uint64_t, std::less<>> phases;
};

void read_linecodes(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                    LineCodeRegister& codes) {
  for (const RawObject* each : script.of("linecode")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
    const auto counted = read_count_property(context, view, view.get("nphases"), 3);
    if (!counted) mark_defaulted(context, "linecode", name, "nphases");
    const std::size_t n = counted.value_or(3);
    const RawProperty* units = view.get("units");
    const std::optional<double> unit =
        read_length_units(context, units ? std::optional<std::string_view>{units->value} : std::nullopt, "linecode",
                          name);
    const double u = unit.value_or(1.0);
    const std::string key = dss_fold(name);
    codes.length_unit.insert_or_assign(key, unit);
    codes.phases.insert_or_assign(key, n);
    const double frequency = read_number_or(context, view, view.get("basefreq"), network.base_frequency);
    ImpedanceMatrices matrices = read_impedance_matrices(context, view, n, "linecode", name);
    if (matrices.none_given) mark_defaulted(context, "linecode", name, "rmatrix");
    const double susceptance = 2.0 * k_pi * frequency * 1e-9 / u * 0.5;
    const double emergency = numeric_property_or_default(context, view, "emergamps", "linecode", name, 600.0);

    DistLineCode code;
    code.name = name;
    code.n_conductors = n;
    code.b_to = scale_matrix(matrices.c, susceptance);
    code.b_from = code.b_to;
    code.g_to = DssMatrix(n, std::vector<double>(n, 0.0));
    code.g_from = code.g_to;
    code.i_max = FloatList(n, emergency);
    DssExtras extras = view.extras();
    if (units) put_text(extras, "units", units->value);
    for (const auto& [property, written] : matrices.unusable) put_text(extras, property, written);
    code.extras = record_extras(view, std::move(extras));
    code.r_series = scale_matrix(matrices.r, 1.0 / u);
    code.x_series = scale_matrix(matrices.x, 1.0 / u);
    network.linecodes.push_back(std::move(code));
  }
}

// An angle in degrees as radians in (-pi, pi].
double wrapped_radians(double degrees) {
  const double x = degrees * k_pi / 180.0;
  double t = std::fmod(x + k_pi, 2.0 * k_pi);
  if (t < 0) t += 2.0 * k_pi;
  return t <= 0 ? k_pi : t - k_pi;
}

void read_voltage_sources(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("vsource")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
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
    if (p != 1) magnitude /= 2.0 * std::sin(k_pi / static_cast<double>(p));
    for (std::size_t k = 0; k < p; ++k) {
      source.v_magnitude.push_back(magnitude);
      source.v_angle.push_back(wrapped_radians(angle - static_cast<double>(k) * 360.0 / static_cast<double>(p)));
    }
    source.v_magnitude.push_back(0.0);
    source.v_angle.push_back(0.0);
    DssExtras extras = view.extras();
    extras.insert_or_assign("basekv", json_number(basekv));
    extras.insert_or_assign("angle", json_number(angle));
    if (pu != 1.0 && !std::isnan(pu)) extras.insert_or_assign("pu", json_number(pu));
    source.extras = record_extras(view, std::move(extras));
    network.sources.push_back(std::move(source));
  }
}

// The phase count of a line: its own "phases", or its code's when the code was named last.
std::size_t line_phase_count(const RawObject& object, DssReadContext& context, PropertyView& view,
                             const LineCodeRegister& codes) {
  const RawProperty* written_phases = view.get("phases");
  std::optional<std::uint64_t> from_code;
  if (const RawProperty* code = view.get("linecode")) {
    if (const auto found = codes.phases.find(dss_fold(code->value)); found != codes.phases.end()) {
      from_code = found->second;
    }
  }
  const std::optional<std::uint64_t> phases =
      read_count_property(context, view, written_phases, from_code.value_or(3));
  bool code_named_last = false;
  for (auto it = object.properties.rbegin(); it != object.properties.rend(); ++it) {
    if (!it->name) continue;
    if (*it->name == "linecode" || *it->name == "phases") {
      code_named_last = *it->name == "linecode";
      break;
    }
  }
  if (phases) return (from_code && code_named_last) ? *from_code : *phases;
  return from_code.value_or(3);
}

constexpr std::array<std::string_view, 5> k_geometry_family{"geometry", "spacing", "wires", "cncables", "tscables"};

void read_lines(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                const LineCodeRegister& codes) {
  network.lines.reserve(network.lines.size() + script.of("line").size());
  for (const RawObject* each : script.of("line")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
    const bool geometry = std::any_of(k_geometry_family.begin(), k_geometry_family.end(),
                                      [&view](std::string_view property) { return view.peek(property) != nullptr; });
    if (geometry) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_geometry_unresolved,
          str_cat("line ", name, ": geometry-derived conductor impedances are unresolved; the complete source object "
                                 "is retained without a synthetic linecode or terminal map")));
      network.untyped.push_back(untyped_object_from_raw(object));
      continue;
    }
    const std::size_t n = line_phase_count(object, context, view, codes);
    const RawProperty* bus1 = view.get("bus1");
    const RawProperty* bus2 = view.get("bus2");
    const BusSpec from = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
    const BusSpec to = read_bus_spec(context, view, bus2 ? std::string_view{bus2->value} : std::string_view{});
    StringList map_from = build_terminal_map(context, from, n, n, n);
    StringList map_to = build_terminal_map(context, to, n, n, n);
    const RawProperty* switch_flag = view.get("switch");
    const bool is_switch = switch_flag != nullptr && !switch_flag->value.empty() &&
                           std::string_view{"1ty"}.find(dss_fold(switch_flag->value.substr(0, 1))[0]) !=
                               std::string_view::npos;
    if (is_switch) {
      DistSwitch line_switch;
      line_switch.name = name;
      line_switch.bus_from = from.name;
      line_switch.bus_to = to.name;
      line_switch.terminal_map_from = std::move(map_from);
      line_switch.terminal_map_to = std::move(map_to);
      line_switch.i_max =
          FloatList(n, numeric_property_or_default(context, view, "emergamps", "line", name, 600.0));
      DssExtras extras = view.extras();
      // Setting switch=yes resets the line's impedance and length; OpenDSS applies only what is
      // assigned after it.
      const auto last_assignment = [&object](std::string_view property) {
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < object.properties.size(); ++i) {
          if (object.properties[i].name == property) last = i;
        }
        return last;
      };
      const std::optional<std::size_t> switch_at = last_assignment("switch");
      for (std::string_view property : {"linecode", "length", "r1", "x1", "rmatrix", "xmatrix"}) {
        const RawProperty* ignored = view.peek(property);
        if (ignored == nullptr) continue;
        put_text(extras, property, ignored->value);
        const std::optional<std::size_t> at = last_assignment(property);
        const bool applied = at && switch_at && *at > *switch_at;
        add_finding(context,
                    core::new_diagnostic(k_read_dss_retained_source_only,
                                         applied ? str_cat("line ", name, ": `", property,
                                                           "` follows switch=yes, so OpenDSS applies it; the switch "
                                                           "has no field for it; kept in extras")
                                                 : str_cat("line ", name, ": `", property,
                                                           "` is ignored by OpenDSS on switch=yes; kept in extras")));
      }
      line_switch.extras = record_extras(view, std::move(extras));
      network.switches.push_back(std::move(line_switch));
      continue;
    }
    const RawProperty* units = view.get("units");
    const std::optional<double> line_unit =
        read_length_units(context, units ? std::optional<std::string_view>{units->value} : std::nullopt, "line", name);
    const double written_length = numeric_property_or_default(context, view, "length", "line", name, 1.0);

    DistLine line;
    line.name = name;
    line.bus_from = from.name;
    line.bus_to = to.name;
    line.terminal_map_from = std::move(map_from);
    line.terminal_map_to = std::move(map_to);
    UnusableMatrices unusable_matrices;
    double factor = 1.0;
    if (const RawProperty* code = view.get("linecode")) {
      if (const auto found = codes.length_unit.find(dss_fold(code->value));
          found != codes.length_unit.end() && found->second) {
        factor = line_unit.value_or(*found->second);
      }
      line.linecode = code->value;
      if (const auto value = read_number(context, view, view.get("emergamps"), "the line code's rating")) {
        line.i_max = FloatList(n, *value);
      }
    } else {
      factor = line_unit.value_or(1.0);
      ImpedanceMatrices matrices = read_impedance_matrices(context, view, n, "line", name);
      if (matrices.none_given) {
        mark_defaulted(context, "line", name, "r1");
        mark_defaulted(context, "line", name, "x1");
      }
      DistLineCode inline_code;
      inline_code.name = str_cat("_line_", name);
      inline_code.n_conductors = n;
      inline_code.b_to = scale_matrix(matrices.c, 2.0 * k_pi * network.base_frequency * 1e-9 / factor * 0.5);
      inline_code.b_from = inline_code.b_to;
      inline_code.g_to = FloatMatrix(n, FloatList(n, 0.0));
      inline_code.g_from = inline_code.g_to;
      inline_code.r_series = scale_matrix(matrices.r, 1.0 / factor);
      inline_code.x_series = scale_matrix(matrices.x, 1.0 / factor);
      inline_code.i_max = FloatList(n, numeric_property_or_default(context, view, "emergamps", "line", name, 600.0));
      line.linecode = inline_code.name;
      network.linecodes.push_back(std::move(inline_code));
      unusable_matrices = std::move(matrices.unusable);
    }
    DssExtras extras = view.extras();
    if (units) put_text(extras, "units", units->value);
    for (const auto& [property, text] : unusable_matrices) put_text(extras, property, text);
    line.extras = record_extras(view, std::move(extras));
    line.length = written_length * factor;
    network.lines.push_back(std::move(line));
  }
}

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
      const std::string& name = *property.name;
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

core::json::ValueTree json_integer(std::uint64_t value) { return dss_json_unsigned(value); }

void read_loads(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  network.loads.reserve(network.loads.size() + script.of("load").size());
  for (const RawObject* each : script.of("load")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "load", name, "phases");
    const std::size_t phases = counted.value_or(3);
    bool delta = false;
    if (const RawProperty* conn = view.get("conn")) {
      const std::string folded = dss_fold(conn->value);
      delta = folded.starts_with('d') || folded == "ll";
    }
    const double kv = numeric_property_or_default(context, view, "kv", "load", name, 12.47);
    const LoadPower power = replay_load_power(object, context, view);
    if (!power.kw_given) mark_defaulted(context, "load", name, "kw");
    (void)view.get("kw");
    (void)view.get("kvar");
    (void)view.get("pf");
    if (!power.pf_given && !power.kvar_mode) mark_defaulted(context, "load", name, "pf");
    const std::uint64_t model = read_count_property(context, view, view.get("model"), 1).value_or(1);
    const RawProperty* bus1 = view.get("bus1");
    const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
    const std::size_t connected = (phases == 3 && delta) ? 3 : phases + 1;

    DistLoad load;
    load.name = name;
    load.bus = spec.name;
    load.terminal_map = build_terminal_map(context, spec, phases, connected, connected);
    load.configuration = phases == 1 ? DistConfiguration::single_phase
                                     : (delta ? DistConfiguration::delta : DistConfiguration::wye);
    DssExtras extras = view.extras();
    retain_kv_phases_conn(context.variables, view, extras, kv, phases);
    if (!power.kvar_mode) extras.insert_or_assign("pf", json_number(power.pf));
    if (model != 1) extras.insert_or_assign("model", json_integer(model));
    const double volts = (!delta && phases >= 2) ? kv * 1000.0 / 1.7320508075688772 : kv * 1000.0;
    FloatList v_nom(phases, volts);
    if (model == 2) {
      load.voltage_model = ConstantImpedanceModel{std::move(v_nom)};
    } else if (model == 5) {
      load.voltage_model = ConstantCurrentModel{std::move(v_nom)};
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
      load.voltage_model = std::move(zip);
    } else {
      load.voltage_model = ConstantPowerModel{std::move(v_nom)};
    }
    load.extras = record_extras(view, std::move(extras));
    const double share = phases == 0 ? 0.0 : 1000.0 / static_cast<double>(phases);
    load.p_nom = FloatList(phases, power.kw * share);
    load.q_nom = FloatList(phases, power.kvar * share);
    network.loads.push_back(std::move(load));
  }
}

struct ShuntParameters {
  std::string_view class_name;
  std::string_view label;
  std::uint64_t phases;
  double kvar;
  double kv;
  double sign;
};

constexpr ShuntParameters k_capacitor_shunt{"capacitor", "capacitors", 3, 1200.0, 12.47, 1.0};
constexpr ShuntParameters k_reactor_shunt{"reactor", "reactors", 3, 100.0, 12.47, -1.0};

void keep_untyped(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                  std::string message) {
  add_finding(context, core::new_diagnostic(k_read_dss_object_untyped, std::move(message)));
  network.untyped.push_back(untyped_object_from_raw(object));
}

// A capacitor or reactor given by its reactive power: a shunt to ground, or kept untyped.
void build_shunt(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                 PropertyView& view, const ShuntParameters& parameters) {
  const std::string& name = object.name;
  const std::string_view class_name = parameters.class_name;
  const auto counted = read_count_property(context, view, view.get("phases"), parameters.phases);
  if (!counted) mark_defaulted(context, class_name, name, "phases");
  const std::size_t phases = counted.value_or(parameters.phases);
  if (phases == 0) {
    keep_untyped(context, network, object,
                 str_cat(class_name, " ", name, ": nonpositive `phases` value is not a typed shunt; kept untyped"));
    return;
  }
  bool delta = false;
  if (const RawProperty* conn = view.get("conn")) {
    const std::string folded = dss_fold(conn->value);
    delta = folded.starts_with('d') || folded == "ll";
  }
  const RawProperty* bus1 = view.get("bus1");
  const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
  if (const RawProperty* bus2 = view.get("bus2")) {
    if (!bus_spec_grounds_all(spec.name, read_bus_spec(context, view, bus2->value), phases)) {
      keep_untyped(context, network, object,
                   str_cat(class_name, " ", name, ": series ", parameters.label, " (bus2) are not typed yet; kept untyped"));
      return;
    }
  }
  if (phases == 1 && delta && spec.nodes.size() < 2) {
    keep_untyped(context, network, object,
                 str_cat(class_name, " ", name, ": single phase delta shunt needs two bus nodes; kept untyped"));
    return;
  }
  std::optional<double> kvar;
  if (const auto numbers = read_number_list(context, view, view.get("kvar"), plain(parameters.kvar))) {
    if (!numbers->empty()) kvar = numbers->front();
  }
  if (!kvar) mark_defaulted(context, class_name, name, "kvar");
  const double reactive = kvar.value_or(parameters.kvar);
  const double kv = numeric_property_or_default(context, view, "kv", class_name, name, parameters.kv);
  double volts = 1000.0 * kv;
  if (!delta && (phases == 2 || phases == 3)) volts /= std::sqrt(3.0);
  const double volts_squared = volts * volts;
  if (!(std::isfinite(volts) && volts > 0 && std::isfinite(volts_squared) && volts_squared != 0)) {
    keep_untyped(context, network, object,
                 str_cat(class_name, " ", name, ": invalid `kv` value is not a typed shunt; kept untyped"));
    return;
  }
  StringList terminal_map;
  if (!delta) terminal_map = build_terminal_map(context, spec, phases, phases + 1, phases);
  else if (phases == 1) terminal_map = build_terminal_map(context, spec, 1, 2, 2);
  else if (phases == 2) terminal_map = build_terminal_map(context, spec, 2, 3, 3);
  else terminal_map = build_terminal_map(context, spec, phases, phases, phases);
  const std::size_t m = terminal_map.size();
  FloatMatrix susceptance(m, FloatList(m, 0.0));
  if (!delta) {
    const double y = parameters.sign * reactive * 1000.0 / static_cast<double>(phases) / volts_squared;
    for (std::size_t i = 0; i < phases && i < m; ++i) susceptance[i][i] = y;
  } else {
    std::vector<std::pair<std::size_t, std::size_t>> branches;
    if (phases == 1 && m >= 2) branches = {{0, 1}};
    else if (phases == 2 && m >= 3) branches = {{0, 1}, {1, 2}};
    else if (phases >= 3 && m >= 2) {
      for (std::size_t i = 0; i < m; ++i) branches.emplace_back(i, (i + 1) % m);
    }
    const bool grounded_terminal = std::find(terminal_map.begin(), terminal_map.end(), "0") != terminal_map.end();
    if (branches.empty() || grounded_terminal) {
      keep_untyped(context, network, object,
                   str_cat(class_name, " ", name, ": delta shunt terminal map is not typed; kept untyped"));
      return;
    }
    const double y =
        parameters.sign * reactive * 1000.0 / static_cast<double>(branches.size()) / volts_squared;
    for (const auto& [i, j] : branches) {
      susceptance[i][i] += y;
      susceptance[j][j] += y;
      susceptance[i][j] -= y;
      susceptance[j][i] -= y;
    }
  }
  DistShunt shunt;
  shunt.name = name;
  shunt.bus = spec.name;
  shunt.terminal_map = std::move(terminal_map);
  shunt.g = FloatMatrix(m, FloatList(m, 0.0));
  shunt.b = std::move(susceptance);
  DssExtras extras = view.extras();
  retain_kv_phases_conn(context.variables, view, extras, kv, phases);
  extras.insert_or_assign("kvar", json_number(reactive));
  if (delta) put_text(extras, "conn", "delta");
  shunt.extras = record_extras(view, std::move(extras));
  network.shunts.push_back(std::move(shunt));
}

void read_capacitors(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("capacitor")) {
    const RawObject& object = *each;
    PropertyView view{object};
    build_shunt(context, network, object, view, k_capacitor_shunt);
  }
}

constexpr std::array<std::string_view, 9> k_reactor_impedance_forms{"rmatrix", "xmatrix", "z1",     "z2",  "z0",
                                                                   "z",       "rcurve",  "lcurve", "lmh"};

void read_reactor(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object) {
  PropertyView view{object};
  const std::string& name = object.name;
  const auto counted = read_count_property(context, view, view.get("phases"), 3);
  if (!counted) mark_defaulted(context, "reactor", name, "phases");
  std::size_t phases = counted.value_or(3);
  if (phases == 0) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": nonpositive `phases` value is not a typed shunt; kept untyped"));
    return;
  }
  const RawProperty* bus1 = view.get("bus1");
  const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
  bool grounded = false;
  if (const RawProperty* bus2 = view.get("bus2")) {
    const BusSpec ground = read_bus_spec(context, view, bus2->value);
    if (dss_equal_folded(ground.name, spec.name) && spec.nodes.size() == 1 && ground.nodes.size() == 1 &&
        ground.nodes[0] < 1) {
      phases = 1;
      grounded = true;
    } else if (bus_spec_grounds_all(spec.name, ground, phases)) {
      grounded = true;
    } else {
      keep_untyped(context, network, object,
                   str_cat("reactor ", name, ": series reactors (bus2) are not typed yet; kept untyped"));
      return;
    }
  }
  const bool any_named = std::any_of(object.properties.begin(), object.properties.end(),
                                     [](const RawProperty& property) { return property.name.has_value(); });
  if (!any_named) {
    build_shunt(context, network, object, view, k_reactor_shunt);
    return;
  }
  for (std::string_view form : k_reactor_impedance_forms) {
    if (view.peek(form) != nullptr) {
      keep_untyped(context, network, object,
                   str_cat("reactor ", name, ": impedance form (`", form, "`) is not typed yet; kept untyped"));
      return;
    }
  }
  const bool has_r = view.peek("r") != nullptr;
  const bool has_x = view.peek("x") != nullptr;
  if (!has_r && !has_x) {
    build_shunt(context, network, object, view, k_reactor_shunt);
    return;
  }
  if (!grounded) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": impedance form (`", has_r ? "r" : "x", "`) is not typed yet; kept untyped"));
    return;
  }
  const RawProperty* written_r = view.get("r");
  const RawProperty* written_x = view.get("x");
  // A value that does not evaluate keeps the whole reactor untyped, which is reported below.
  const auto impedance = [&context](const RawProperty* written) -> std::optional<double> {
    if (written == nullptr) return 0.0;
    const DssNumber number = eval_dss_number(written->value, written->quoted, context.variables);
    if (!number.ok()) return std::nullopt;
    return number.value;
  };
  const auto r = impedance(written_r);
  const auto x = impedance(written_x);
  if (!r || !x) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": `r`/`x` does not evaluate to a number; kept untyped"));
    return;
  }
  const double z_squared = *r * *r + *x * *x;
  if (z_squared == 0 || !std::isfinite(z_squared)) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": zero impedance grounding reactor is not a typed shunt; kept untyped"));
    return;
  }
  DistShunt shunt;
  shunt.name = name;
  shunt.bus = spec.name;
  shunt.terminal_map = build_terminal_map(context, spec, phases, phases + 1, phases);
  const std::size_t m = shunt.terminal_map.size();
  shunt.g = FloatMatrix(m, FloatList(m, 0.0));
  shunt.b = FloatMatrix(m, FloatList(m, 0.0));
  for (std::size_t i = 0; i < m; ++i) {
    shunt.g[i][i] = *r / z_squared;
    shunt.b[i][i] = -*x / z_squared;
  }
  shunt.extras = record_extras(view, view.extras());
  network.shunts.push_back(std::move(shunt));
}

void read_reactors(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("reactor")) {
    read_reactor(context, network, *each);
  }
}

void read_switch_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  if (script.of("swtcontrol").empty()) return;
  const FoldedNameIndex switches{network.switches};
  for (const RawObject* each : script.of("swtcontrol")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const RawProperty* switched = view.get("switchedobj");
    if (switched == nullptr) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_reference_dropped, str_cat("swtcontrol ", object.name, ": no SwitchedObj; ignored")));
      continue;
    }
    std::string_view target = switched->value;
    if (const std::size_t dot = target.find('.'); dot != std::string_view::npos &&
                                                   dss_equal_folded(target.substr(0, dot), "line")) {
      target.remove_prefix(dot + 1);
    }
    std::optional<bool> open;
    for (const RawProperty& property : object.properties) {
      if (!property.name) continue;
      const bool says_open = dss_fold(property.value).starts_with('o');
      if (*property.name == "state" || *property.name == "action") open = says_open;
      else if (*property.name == "normal" && !open) open = says_open;
    }
    const std::optional<std::size_t> found = switches.find(target);
    if (!found) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_reference_dropped,
          str_cat("swtcontrol ", object.name, ": switched object `", switched->value, "` is not a switch line")));
      continue;
    }
    network.switches[*found].open = open.value_or(false);
  }
}

void read_generators(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("generator")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "generator", name, "phases");
    const std::size_t phases = counted.value_or(3);
    bool delta = false;
    if (const RawProperty* conn = view.get("conn")) {
      const std::string folded = dss_fold(conn->value);
      delta = folded.starts_with('d') || folded == "ll";
    }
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
      const std::string& property_name = *property.name;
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
    DssExtras extras = view.extras();
    retain_kv_phases_conn(context.variables, view, extras, kv, phases);
    generator.extras = record_extras(view, std::move(extras));
    network.generators.push_back(std::move(generator));
  }
}

constexpr std::size_t k_max_windings = 64;

struct WorkingWinding {
  std::optional<BusSpec> bus;
  double kv = 12.47;
  double kva = 1000.0;
  double tap = 1.0;
  double r_pct = 0.2;
  bool delta = false;
  std::optional<double> r_neutral;
  std::optional<double> x_neutral;
  bool kv_given = false;
  bool kva_given = false;
};

bool names_delta(std::string_view text) {
  const std::string folded = dss_fold(text);
  return folded.starts_with('d') || folded == "ll";
}

// Position of the winding pair (a, b), a < b counted from 0, in the order (0,1), (0,2), ..., (n-2,n-1).
std::size_t pair_index(std::size_t a, std::size_t b, std::size_t n) { return a * (2 * n - a - 1) / 2 + (b - a - 1); }

// The pair of a name "x" + two different nonzero digits, as 0-based (lower, higher).
std::optional<std::pair<std::size_t, std::size_t>> winding_pair_of(std::string_view name) {
  if (name.size() != 3 || name[0] != 'x') return std::nullopt;
  const char i = name[1];
  const char j = name[2];
  if (i < '1' || i > '9' || j < '1' || j > '9' || i == j) return std::nullopt;
  const std::size_t a = static_cast<std::size_t>(std::min(i, j) - '1');
  const std::size_t b = static_cast<std::size_t>(std::max(i, j) - '1');
  return std::pair{a, b};
}

class TransformerReplay {
 public:
  TransformerReplay(DssReadContext& context, const RawObject& object)
      : context_(context), object_(object), view_(object) {
    windings_.resize(2);
  }

  DistTransformer run() {
    std::size_t begin = 0;
    const auto statement = [&](std::size_t end) {
      scalar_in_statement_ = false;
      for (std::size_t i = begin; i < end; ++i) {
        const RawProperty& property = object_.properties[i];
        if (!property.name) continue;
        apply(*property.name, property);
        xsc_.resize(pair_count(), 30.0);
      }
      const std::size_t n = windings_.size();
      if (scalar_in_statement_ && (n == 2 || n == 3)) {
        xsc_[0] = xhl_;
        if (n == 3) {
          xsc_[1] = xht_;
          xsc_[2] = xlt_;
        }
      }
      begin = end;
    };
    for (std::uint64_t end : object_.statement_ends) statement(std::min<std::size_t>(end, object_.properties.size()));
    if (object_.statement_ends.empty() || begin < object_.properties.size()) statement(object_.properties.size());
    return finish();
  }

 private:
  std::size_t pair_count() const { return windings_.size() * (windings_.size() - 1) / 2; }

  // The property's number; `held` is what the replay keeps when it does not evaluate.
  std::optional<double> number(const RawProperty& property, double held) {
    return read_number(context_, view_, &property, held);
  }
  std::optional<double> number(const RawProperty& property, std::string_view held) {
    return read_number(context_, view_, &property, held);
  }
  std::optional<std::uint64_t> count(const RawProperty& property, std::uint64_t held) {
    return read_count_property(context_, view_, &property, held);
  }

  void grow(std::size_t k) {
    if (k > k_max_windings) {
      add_finding(context_, core::new_diagnostic(
          k_read_dss_value_clamped, str_cat("transformer ", object_.name, ": winding count ", k,
                                            " exceeds the supported maximum of ", k_max_windings, "; clamped")));
      k = k_max_windings;
    }
    if (k > windings_.size()) windings_.resize(k);
  }

  void apply(const std::string& name, const RawProperty& property) {
    WorkingWinding& current = windings_[current_];
    if (name == "phases") {
      if (const auto phases = count(property, phases_)) phases_ = *phases;
    } else if (name == "windings") {
      std::size_t m = count(property, windings_.size()).value_or(windings_.size());
      if (m == 0) m = 1;
      windings_.assign(m, WorkingWinding{});
      current_ = 0;
    } else if (name == "wdg") {
      std::size_t k = count(property, 1).value_or(1);
      if (k == 0) k = 1;
      grow(k);
      current_ = std::min(k, windings_.size()) - 1;
    } else if (name == "bus") {
      current.bus = read_bus_spec(context_, view_, property.value);
    } else if (name == "conn") {
      current.delta = names_delta(property.value);
    } else if (name == "kv" || name == "kva") {
      const auto value = number(property, name == "kv" ? current.kv : current.kva);
      (name == "kv" ? current.kv_given : current.kva_given) = true;
      if (value) (name == "kv" ? current.kv : current.kva) = *value;
    } else if (name == "tap" || name == "%r") {
      double& target = name == "tap" ? current.tap : current.r_pct;
      if (const auto value = number(property, target)) target = *value;
    } else if (name == "rneut") {
      current.r_neutral = number(property, "no neutral resistance");
    } else if (name == "xneut") {
      current.x_neutral = number(property, "no neutral reactance");
    } else if (name == "buses" || name == "conns") {
      const std::vector<std::string> tokens = split_dss_list(property.value, context_.variables);
      grow(tokens.size());
      for (std::size_t i = 0; i < std::min(tokens.size(), windings_.size()); ++i) {
        if (name == "buses") windings_[i].bus = read_bus_spec(context_, view_, tokens[i]);
        else windings_[i].delta = names_delta(tokens[i]);
      }
    } else if (name == "kvs" || name == "kvas" || name == "taps" || name == "%rs") {
      const auto values = read_number_list(context_, view_, &property, "the windings' values");
      if (!values) return;
      grow(values->size());
      for (std::size_t i = 0; i < std::min(values->size(), windings_.size()); ++i) {
        WorkingWinding& winding = windings_[i];
        if (name == "kvs") winding.kv = (*values)[i], winding.kv_given = true;
        else if (name == "kvas") winding.kva = (*values)[i], winding.kva_given = true;
        else if (name == "taps") winding.tap = (*values)[i];
        else winding.r_pct = (*values)[i];
      }
    } else if (name == "xhl" || name == "x12") {
      if (const auto value = number(property, xhl_)) xhl_ = *value;
      scalar_in_statement_ = true;
      xhl_given_ = true;
    } else if (name == "xht" || name == "x13") {
      if (const auto value = number(property, xht_)) xht_ = *value;
      scalar_in_statement_ = true;
    } else if (name == "xlt" || name == "x23") {
      if (const auto value = number(property, xlt_)) xlt_ = *value;
      scalar_in_statement_ = true;
    } else if (const auto pair = winding_pair_of(name)) {
      const double value = number(property, 0.0).value_or(0.0);
      if (pair->second < windings_.size()) {
        xsc_.resize(pair_count(), 30.0);
        xsc_[pair_index(pair->first, pair->second, windings_.size())] = value;
      }
    } else if (name == "xscarray") {
      const auto values = read_number_list(context_, view_, &property, "the retained reactances");
      if (!values) {
        // reported as not evaluating
      } else if (values->size() != pair_count()) {
        add_finding(context_, core::new_diagnostic(
            k_read_dss_value_defaulted,
            str_cat("transformer ", object_.name, ": xscarray has ", values->size(), " values; expected ",
                    pair_count(), " for ", windings_.size(), " windings; retained reactances apply")));
      } else {
        xsc_ = *values;
        xhl_given_ = true;
      }
    } else if (name == "%loadloss") {
      if (const auto value = number(property, "the windings' resistances")) {
        windings_[0].r_pct = *value * 0.5;
        if (windings_.size() >= 2) windings_[1].r_pct = *value * 0.5;
      }
      put_text(extras_, name, property.value);
    } else {
      put_text(extras_, name, property.value);
    }
  }

  DistTransformer finish() {
    const std::string& name = object_.name;
    if (!xhl_given_) mark_defaulted(context_, "transformer", name, "xhl");
    for (const WorkingWinding& winding : windings_) {
      if (!winding.kv_given) mark_defaulted(context_, "transformer", name, "kv");
      if (!winding.kva_given) mark_defaulted(context_, "transformer", name, "kva");
    }
    DistTransformer transformer;
    transformer.name = name;
    transformer.phases = phases_;
    for (std::size_t k = 0; k < windings_.size(); ++k) {
      const WorkingWinding& working = windings_[k];
      const BusSpec spec = working.bus.value_or(parse_bus_spec(str_cat(name, "_w", k + 1)));
      const std::size_t registered = working.delta ? std::max<std::size_t>(phases_, 2) : phases_ + 1;
      DistWinding winding;
      winding.bus = spec.name;
      winding.terminal_map = build_terminal_map(context_, spec, phases_, phases_ + 1, registered);
      winding.conn = working.delta ? WindingConnection::delta : WindingConnection::wye;
      winding.v_ref = working.kv * 1000.0;
      winding.s_rating = working.kva * 1000.0;
      winding.r_pct = working.r_pct;
      winding.tap = working.tap;
      winding.r_neutral = working.r_neutral;
      winding.x_neutral = working.x_neutral;
      transformer.windings.push_back(std::move(winding));
    }
    transformer.xsc_pct = xsc_;
    transformer.extras = record_extras(view_, std::move(extras_));
    return transformer;
  }

  DssReadContext& context_;
  const RawObject& object_;
  PropertyView view_;  // reads numbers and keeps the texts of those that do not evaluate
  std::vector<WorkingWinding> windings_;
  std::size_t phases_ = 3;
  std::size_t current_ = 0;
  double xhl_ = 7.0;
  double xht_ = 35.0;
  double xlt_ = 30.0;
  FloatList xsc_{7.0};
  bool scalar_in_statement_ = false;
  bool xhl_given_ = false;
  DssExtras extras_;
};

void read_transformers(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("transformer")) {
    const RawObject& object = *each;
    network.transformers.push_back(TransformerReplay{context, object}.run());
  }
}

// The extras with `key` set to a text, replacing an earlier value.
void set_extra_text(Extras& extras, std::string_view key, std::string_view text) {
  DssExtras entries;
  const core::json::Value object = extras.object();
  if (object.is_object()) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      entries.insert_or_assign(std::string{object.member_name(i)}, dss_json_copy(object.member_value(i)));
    }
  }
  put_text(entries, key, text);
  extras = record_extras(entries);
}

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

bool bit_equal(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool is_single_phase_autotransformer(const DistTransformer& transformer) {
  if (transformer.windings.size() != 2 || transformer.phases != 1) return false;
  const DistWinding& w1 = transformer.windings[0];
  const DistWinding& w2 = transformer.windings[1];
  if (w1.conn != w2.conn) return false;
  if (!bit_equal(w1.v_ref, w2.v_ref) || !positive_finite(w1.v_ref)) return false;
  if (!bit_equal(w1.s_rating, w2.s_rating) || !positive_finite(w1.s_rating)) return false;
  if (dss_equal_folded(w1.bus, w2.bus)) return false;
  const StringList labels1 = non_ground_terminals(w1.terminal_map);
  const StringList labels2 = non_ground_terminals(w2.terminal_map);
  if (labels1 != labels2) return false;
  return labels1.size() == 1 || (labels1.size() == 2 && labels1[0] != labels1[1]);
}

bool open_delta_phases(std::pair<unsigned, unsigned> first, std::pair<unsigned, unsigned> second) {
  using Pair = std::pair<unsigned, unsigned>;
  const auto is = [](Pair p, unsigned a, unsigned b) { return p.first == a && p.second == b; };
  return ((is(first, 1, 2) || is(first, 1, 3)) && is(second, 2, 3)) ||
         (is(first, 2, 3) && (is(second, 1, 2) || is(second, 1, 3))) || (is(first, 2, 1) && is(second, 3, 1)) ||
         (is(first, 3, 1) && is(second, 2, 1));
}

bool same_bank_ratings(const DistTransformer& t1, const DistTransformer& t2) {
  if (t1.windings.size() != 2 || t2.windings.size() != 2) return false;
  for (std::size_t k = 0; k < 2; ++k) {
    const DistWinding& a = t1.windings[k];
    const DistWinding& b = t2.windings[k];
    if (!bit_equal(a.v_ref, b.v_ref) || !bit_equal(a.s_rating, b.s_rating) || !bit_equal(a.r_pct, b.r_pct)) {
      return false;
    }
  }
  if (t1.xsc_pct.size() != t2.xsc_pct.size()) return false;
  for (std::size_t i = 0; i < t1.xsc_pct.size(); ++i) {
    if (!bit_equal(t1.xsc_pct[i], t2.xsc_pct[i])) return false;
  }
  constexpr std::array<std::string_view, 4> k_no_load_keys{"%noloadloss", "%imag", "g_no_load", "b_no_load"};
  return extras_agree_on_keys(std::span<const std::string_view>{k_no_load_keys}, t1.extras, t2.extras);
}

void read_regulator_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  std::set<std::string, std::less<>> regulated;
  for (const RawObject* each : script.of("regcontrol")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const RawProperty* transformer = view.get("transformer");
    const std::string target = transformer ? transformer->value : std::string{};
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported, str_cat("regcontrol ", object.name, ": voltage regulation is ignored; transformer `",
                                              target, "` keeps its written taps")));
    if (!target.empty()) regulated.insert(dss_fold(target));
    network.untyped.push_back(untyped_object_from_raw(object));
  }
  if (regulated.empty()) return;
  std::vector<std::size_t> candidates;
  for (std::size_t position = 0; position < network.transformers.size(); ++position) {
    DistTransformer& transformer = network.transformers[position];
    if (!regulated.contains(dss_fold(transformer.name)) || !is_single_phase_autotransformer(transformer)) continue;
    set_extra_text(transformer.extras, "bmopf_subtype", "single_phase_autotransformer");
    if (line_to_line_phase_pair(transformer.windings[0].terminal_map)) candidates.push_back(position);
  }
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t position : candidates) {
    const DistTransformer& transformer = network.transformers[position];
    groups[{dss_fold(transformer.windings[0].bus), dss_fold(transformer.windings[1].bus)}].push_back(position);
  }
  for (const auto& [buses, positions] : groups) {
    if (positions.size() != 2) continue;
    DistTransformer& t1 = network.transformers[positions[0]];
    DistTransformer& t2 = network.transformers[positions[1]];
    const auto first = line_to_line_phase_pair(t1.windings[0].terminal_map);
    const auto second = line_to_line_phase_pair(t2.windings[0].terminal_map);
    if (!first || !second || !open_delta_phases(*first, *second) || !same_bank_ratings(t1, t2)) continue;
    set_extra_text(t1.extras, "bmopf_subtype", "open_delta_regulator");
    set_extra_text(t2.extras, "bmopf_subtype", "open_delta_regulator");
  }
}

std::optional<double> evaluated(DssReadContext& context, PropertyView& view, std::string_view property,
                                std::string_view kept) {
  return read_number(context, view, view.get(property), kept);
}

// Removes one entry from record extras.
void erase_extra(Extras& extras, std::string_view key) {
  if (!extras.find(key)) return;
  DssExtras entries;
  const core::json::Value object = extras.object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) == key) continue;
    entries.insert_or_assign(std::string{object.member_name(i)}, dss_json_copy(object.member_value(i)));
  }
  extras = record_extras(entries);
}

// A number held in extras as a JSON number or as text reading as a plain decimal.
std::optional<double> extra_number(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_string()) return parse_dss_plain_number(value->as_string());
  return std::nullopt;
}

// The resource a DER list entry names: the text after its first "." compared ignoring case.
DistIbr* find_ibr(MulticonductorNetworkTables& network, const FoldedNameIndex& ibrs, std::string_view entry) {
  if (const std::size_t dot = entry.find('.'); dot != std::string_view::npos) entry.remove_prefix(dot + 1);
  const std::optional<std::size_t> found = ibrs.find(entry);
  return found ? &network.ibrs[*found] : nullptr;
}

std::optional<double> any_der_has_extra(MulticonductorNetworkTables& network, const FoldedNameIndex& ibrs,
                                        const std::vector<std::string>& ders, std::string_view key) {
  for (const std::string& entry : ders) {
    if (const DistIbr* ibr = find_ibr(network, ibrs, entry)) {
      if (const auto value = extra_number(ibr->extras, key)) return value;
    }
  }
  return std::nullopt;
}

std::optional<double> der_rated_voltage(MulticonductorNetworkTables& network, const FoldedNameIndex& ibrs,
                                        const std::vector<std::string>& ders) {
  if (ders.empty()) return std::nullopt;
  const DistIbr* ibr = find_ibr(network, ibrs, ders.front());
  if (ibr == nullptr) return std::nullopt;
  const auto kv = extra_number(ibr->extras, "kv");
  double volts = kv ? *kv * 1000.0 : 12470.0;
  if (ibr->topology == DistIbrTopology::four_leg) volts /= std::sqrt(3.0);
  return volts;
}

void read_pv_systems(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("pvsystem")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "pvsystem", name, "phases");
    const std::size_t p = counted.value_or(3);
    if (p == 0) {
      keep_untyped(context, network, object,
                   str_cat("pvsystem ", name, ": nonpositive `phases` value is not typed; kept untyped"));
      continue;
    }
    bool delta = false;
    if (const RawProperty* conn = view.get("conn")) delta = names_delta(conn->value);
    const RawProperty* bus1 = view.get("bus1");
    const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
    const std::size_t positions = (delta && p == 3) ? 3 : p + 1;
    const double kv = numeric_property_or_default(context, view, "kv", "pvsystem", name, 12.47);
    const double irradiance = numeric_property_or_default(context, view, "irradiance", "pvsystem", name, 1.0);
    const double pmpp = numeric_property_or_default(context, view, "pmpp", "pvsystem", name, 500.0);
    double pct = 100.0;
    if (const auto percent = evaluated(context, view, "%pmpp", "pctpmpp or 100")) pct = *percent;
    else if (const auto alternative = evaluated(context, view, "pctpmpp", "100")) pct = *alternative;
    const double kva_default = std::max(pmpp, std::numeric_limits<double>::epsilon());
    const double kva = evaluated(context, view, "kva", plain(kva_default)).value_or(kva_default);
    const double share = 1000.0 / static_cast<double>(p);
    const double q_max = evaluated(context, view, "kvarmax", plain(kva)).value_or(kva) * share;
    const auto kvarmaxabs = evaluated(context, view, "kvarmaxabs", "the negated kvarmax");
    const double q_min = kvarmaxabs ? *kvarmaxabs * -share : -q_max;
    const auto pf = evaluated(context, view, "pf", "no power-factor control");

    DistIbr ibr;
    ibr.name = name;
    ibr.bus = spec.name;
    ibr.terminal_map = build_terminal_map(context, spec, p, positions, positions);
    ibr.topology = p == 1 ? DistIbrTopology::single_phase
                          : (delta ? DistIbrTopology::three_leg : DistIbrTopology::four_leg);
    ibr.prime_mover = DistPrimeMover::pv;
    ibr.s_max = FloatList(p, kva * share);
    ibr.p_avail = irradiance * pmpp * pct / 100.0 * 1000.0;
    ibr.p_min = FloatList(p, 0.0);
    ibr.p_max = FloatList(p, pmpp * pct / 100.0 * share);
    ibr.q_max = FloatList(p, q_max);
    ibr.q_min = FloatList(p, q_min);
    DssExtras extras = view.extras();
    retain_kv_phases_conn(context.variables, view, extras, kv, p);
    extras.erase("conn");
    ibr.extras = record_extras(view, std::move(extras));
    if (pf) {
      DistControlProfile profile;
      profile.name = str_cat(name, "_pf");
      profile.power_factor = PowerFactorControl{*pf};
      ibr.control_profile = profile.name;
      network.control_profiles.push_back(std::move(profile));
    }
    network.ibrs.push_back(std::move(ibr));
  }
}

using CurveTable = std::map<std::string, std::pair<FloatList, FloatList>, std::less<>>;

void read_curves(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                 CurveTable& curves) {
  for (const RawObject* each : script.of("xycurve")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const auto list = [&](std::string_view property) -> std::optional<FloatList> {
      const RawProperty* written = view.get(property);
      if (written == nullptr) return std::nullopt;
      DssListResult values = parse_dss_matrix_value(written->value, context.variables);
      if (!values.ok()) return std::nullopt;
      return std::move(values.values);
    };
    auto x = list("xarray");
    auto y = list("yarray");
    if (x && y && !x->empty() && !y->empty()) {
      curves.insert_or_assign(dss_fold(object.name), std::pair{std::move(*x), std::move(*y)});
    } else {
      keep_untyped(context, network, object, str_cat("xycurve ", object.name, ": xarray/yarray are incomplete; kept untyped"));
    }
  }
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The entries of a DER list: outer brackets dropped, split at white space and commas.
std::vector<std::string> der_list(std::string_view text) {
  while (!text.empty() && std::string_view{"()[]"}.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && std::string_view{"()[]"}.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  std::vector<std::string> entries;
  std::string piece;
  std::size_t at = 0;
  const auto flush = [&] {
    if (!piece.empty()) entries.push_back(std::move(piece));
    piece.clear();
  };
  while (at < text.size()) {
    if (text[at] == ',') {
      flush();
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    const std::string_view trimmed = trim_dss_space_start(rest);
    if (trimmed.size() != rest.size()) {
      flush();
      at += rest.size() - trimmed.size();
      continue;
    }
    piece += text[at++];
  }
  flush();
  return entries;
}

void read_inverter_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                            const CurveTable& curves) {
  if (script.of("invcontrol").empty()) return;
  // The typed resources are all read by now: one index serves every DER list.
  const FoldedNameIndex ibrs{network.ibrs};
  for (const RawObject* each : script.of("invcontrol")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string& name = object.name;
    const auto text_of = [&view](std::string_view property) {
      const RawProperty* written = view.get(property);
      return written ? written->value : std::string{};
    };
    const std::vector<std::string> ders = der_list(text_of("derlist"));
    const std::string mode = dss_fold(text_of("mode"));
    const std::string combimode = dss_fold(text_of("combimode"));
    const std::string monitored = dss_fold(text_of("monvoltagecalc"));
    const DistVoltageReference reference = monitored.find("avg") != std::string::npos
                                               ? DistVoltageReference::pg_averaged
                                               : DistVoltageReference::pg_per_phase;
    DistControlProfile profile;
    profile.name = name;
    if (mode.find("voltvar") != std::string::npos || combimode.find("vv") != std::string::npos) {
      const RawProperty* curve_name = view.get("vvc_curve1");
      const auto curve = curve_name ? curves.find(dss_fold(curve_name->value)) : curves.end();
      if (curve != curves.end()) {
        const auto& [x, y] = curve->second;
        const auto rated = der_rated_voltage(network, ibrs, ders);
        if (!rated) {
          add_finding(context, core::new_diagnostic(
              k_read_dss_value_defaulted,
              str_cat("invcontrol ", name, ": no rated voltage found for vvc_curve1; using 1 pu as 1 V")));
        }
        const double volts = rated.value_or(1.0);
        VoltVarControl volt_var;
        volt_var.voltage_reference = reference;
        for (double value : x) volt_var.breakpoints.push_back(value * volts);
        volt_var.q_limits = y.size() >= 4 ? FloatList{y[3], y[0]} : y;
        volt_var.q_unit = VoltVarQUnit::va_fraction;
        volt_var.q_ref = ascii_upper(text_of("refreactivepower")).find("VARAVAL") != std::string::npos
                             ? VoltVarQRef::var_available
                             : VoltVarQRef::var_max;
        const auto own_min = evaluated(context, view, "%pminnovars", "no threshold");
        const auto own_max = evaluated(context, view, "%pminkvarmax", "no threshold");
        const auto der_min = any_der_has_extra(network, ibrs, ders, "%pminnovars");
        const auto der_max = any_der_has_extra(network, ibrs, ders, "%pminkvarmax");
        volt_var.p_min_for_q = der_min ? der_min : own_min;
        volt_var.p_min_for_q_max = der_max ? der_max : own_max;
        profile.volt_var = std::move(volt_var);
      }
    }
    if (mode.find("voltwatt") != std::string::npos || combimode.find("vw") != std::string::npos) {
      const RawProperty* curve_name = view.get("voltwatt_curve");
      if (curve_name == nullptr) curve_name = view.get("volt_watt_curve");
      const auto curve = curve_name ? curves.find(dss_fold(curve_name->value)) : curves.end();
      if (curve != curves.end()) {
        const auto& [x, y] = curve->second;
        const double volts = der_rated_voltage(network, ibrs, ders).value_or(1.0);
        VoltWattControl volt_watt;
        volt_watt.voltage_reference = reference;
        for (double value : x) volt_watt.breakpoints.push_back(value * volts);
        volt_watt.p_limits = y.size() >= 2 ? FloatList{y[1], y[0]} : FloatList{y[0]};
        volt_watt.p_unit = VoltWattPUnit::va_fraction;
        const std::string axis = ascii_upper(text_of("voltwattyaxis"));
        volt_watt.p_ref = axis.find("PAVAILABLE") != std::string::npos ? VoltWattPRef::p_available
                          : axis.find("PMPP") != std::string::npos     ? VoltWattPRef::p_max
                                                                       : VoltWattPRef::s_max;
        profile.volt_watt = std::move(volt_watt);
      }
    }
    if (!profile.volt_var && !profile.volt_watt) {
      keep_untyped(context, network, object, str_cat("invcontrol ", name, ": control mode is not typed; kept untyped"));
      continue;
    }
    for (const std::string& entry : ders) {
      DistIbr* ibr = find_ibr(network, ibrs, entry);
      if (ibr == nullptr) {
        add_finding(context, core::new_diagnostic(
            k_read_dss_reference_dropped,
            str_cat("invcontrol ", name, ": DER `", entry, "` does not match a typed PVSystem")));
        continue;
      }
      ibr->control_profile = name;
      if (profile.volt_var) {
        erase_extra(ibr->extras, "%pminnovars");
        erase_extra(ibr->extras, "%pminkvarmax");
      }
    }
    network.control_profiles.push_back(std::move(profile));
  }
}

void read_dss_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  CurveTable curves;
  read_pv_systems(script, context, network);
  read_curves(script, context, network, curves);
  read_inverter_controls(script, context, network, curves);
}

constexpr std::array<std::string_view, 9> k_outside_profile_classes{
    "loadshape", "tshape", "priceshape", "growthshape", "monitor", "energymeter", "sensor", "relay", "recloser"};

void keep_other_classes_untyped(const RawScript& script, DssReadContext& context,
                                MulticonductorNetworkTables& network) {
  std::map<std::string, std::uint64_t, std::less<>> outside_profile;
  for (const RawObject& object : script.objects) {
    if (std::find(k_typed_classes.begin(), k_typed_classes.end(), object.class_name) != k_typed_classes.end()) {
      continue;
    }
    if (std::find(k_outside_profile_classes.begin(), k_outside_profile_classes.end(), object.class_name) !=
        k_outside_profile_classes.end()) {
      ++outside_profile[object.class_name];
    }
    network.untyped.push_back(untyped_object_from_raw(object));
  }
  for (const auto& [class_name, count] : outside_profile) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_retained_source_only,
        str_cat(count, " `", class_name,
                "` object(s) are outside the static circuit profile (schedules, calculation instructions, and output "
                "requests are not interpreted); retained for exact same format writing")));
  }
}

// Folded bus name to the label of its ground terminal.
using GroundTerminals = std::unordered_map<std::string, std::string, core::SeededHash, std::equal_to<>>;

void apply_ground_terminal(const GroundTerminals& ground_terminals,
                           std::string_view bus, StringList& terminal_map) {
  if (ground_terminals.empty() || std::find(terminal_map.begin(), terminal_map.end(), "0") == terminal_map.end()) return;
  DssFoldBuffer buffer;
  const auto found = ground_terminals.find(buffer.fold(bus));
  if (found == ground_terminals.end()) return;
  for (std::string& label : terminal_map) {
    if (label == "0") label = found->second;
  }
}

void complete_network(const RawScript& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  // Line-code references.
  std::set<std::string, std::less<>> declared;
  for (const auto& code : network.linecodes) declared.insert(dss_fold(code.name));
  DssFoldBuffer buffer;
  for (const auto& line : network.lines) {
    if (!declared.contains(buffer.fold(line.linecode))) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_linecode_unknown, str_cat("line ", line.name, " references unknown linecode `", line.linecode, "`")));
    }
  }
  // Coordinates: the last pair given for a bus wins, whatever the case of its letters.
  std::map<std::string, std::pair<double, double>, std::less<>> locations;
  for (const RawBusCoord& coordinate : script.bus_coords) {
    locations.insert_or_assign(dss_fold(coordinate.bus), std::pair{coordinate.x, coordinate.y});
  }
  // Buses, with a ground terminal on every bus where node 0 was used.
  GroundTerminals ground_terminals;
  network.buses.reserve(network.buses.size() + context.buses.order.size());
  for (std::size_t position = 0; position < context.buses.order.size(); ++position) {
    const std::string& key = context.buses.order[position];
    const BusRegister::Entry& entry = *context.buses.entries[position];
    DistBus bus;
    bus.id = entry.display_name;
    bus.terminals.reserve(entry.nodes.size() + 1);
    std::int64_t highest = 0;
    for (std::int64_t node : entry.nodes) {
      if (node == 0) continue;
      bus.terminals.push_back(std::to_string(node));
      highest = std::max(highest, node);
    }
    if (entry.nodes.contains(0)) {
      const std::int64_t ground = std::max<std::int64_t>(highest, 3) + 1;
      std::string label = std::to_string(ground);
      bus.terminals.push_back(label);
      bus.grounded.push_back(label);
      ground_terminals.emplace(key, std::move(label));
    }
    if (const auto found = locations.find(key); found != locations.end()) {
      bus.location = DistLocation{found->second.first, found->second.second, std::nullopt};
    }
    network.buses.push_back(std::move(bus));
  }
  // Geography: coordinates name no reference system.
  if (!locations.empty()) {
    network.geo = DistGeoMeta{core::CoordinateSpace{}, CoordinateSource::source};
    bool fits = true;
    for (const auto& [key, pair] : locations) {
      if (!(std::abs(pair.first) <= 180.0 && std::abs(pair.second) <= 90.0)) {
        fits = false;
        break;
      }
    }
    if (fits) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_coordinate_space_unknown,
          "OpenDSS buscoords fit longitude/latitude ranges; coordinate space remains unknown because Buscoords does "
          "not declare a CRS"));
    }
  }
  // Node 0 of every connection becomes its bus's ground terminal.
  for (auto& line : network.lines) {
    apply_ground_terminal(ground_terminals, line.bus_from, line.terminal_map_from);
    apply_ground_terminal(ground_terminals, line.bus_to, line.terminal_map_to);
  }
  for (auto& line : network.switches) {
    apply_ground_terminal(ground_terminals, line.bus_from, line.terminal_map_from);
    apply_ground_terminal(ground_terminals, line.bus_to, line.terminal_map_to);
  }
  for (auto& load : network.loads) apply_ground_terminal(ground_terminals, load.bus, load.terminal_map);
  for (auto& generator : network.generators) {
    apply_ground_terminal(ground_terminals, generator.bus, generator.terminal_map);
  }
  for (auto& shunt : network.shunts) apply_ground_terminal(ground_terminals, shunt.bus, shunt.terminal_map);
  for (auto& source : network.sources) apply_ground_terminal(ground_terminals, source.bus, source.terminal_map);
  for (auto& transformer : network.transformers) {
    for (auto& winding : transformer.windings) {
      apply_ground_terminal(ground_terminals, winding.bus, winding.terminal_map);
    }
  }
  // Inverter-based resources are connected like loads: their ground is rewritten too.
  for (auto& ibr : network.ibrs) apply_ground_terminal(ground_terminals, ibr.bus, ibr.terminal_map);
}

// Whether an option name abbreviates "defaultbasefrequency" to at least eight characters.
bool names_default_base_frequency(std::string_view option) {
  constexpr std::string_view full = "defaultbasefrequency";
  return option.size() >= 8 && option.size() <= full.size() && full.starts_with(option);
}

}  // namespace

DssReadResult read_dss(const RawScript& script) {
  DssReadContext context;
  context.findings = script.findings;
  context.variables = &script.variables;
  // The findings of the read end in one module: room is left for the note on those dropped.
  context.finding_room = core::k_max_module_diagnostics - 1;

  MulticonductorNetworkTables network;
  network.name = script.circuit;
  network.base_frequency = 60.0;
  network.source_format = DistFormat::dss;
  for (const RawOption& option : script.options) {
    network.options.emplace_back(option.name, option.value);
    if (!names_default_base_frequency(option.name)) continue;
    const DssNumber number = eval_dss_number(option.value, option.quoted, context.variables);
    if (number.ok()) {
      network.base_frequency = number.value;
    } else {
      add_finding(context, core::new_diagnostic(
                               k_read_dss_value_defaulted,
                               str_cat("option `", option.name, "` value `", core::display_cut(option.value), "` ",
                                       number.error->kind == DssNumberError::Kind::NotFinite
                                           ? "does not evaluate to a finite number"
                                           : "does not evaluate",
                                       "; ", plain(network.base_frequency), " kept")));
    }
  }
  for (const RawCommand& command : script.commands) network.commands.emplace_back(command.command, command.text);

  const ScriptClasses classes{script};
  context.buses.buses.reserve(script.objects.size());
  LineCodeRegister codes;
  read_linecodes(classes, context, network, codes);
  read_voltage_sources(classes, context, network);
  read_lines(classes, context, network, codes);
  read_transformers(classes, context, network);
  read_loads(classes, context, network);
  read_capacitors(classes, context, network);
  read_reactors(classes, context, network);
  read_generators(classes, context, network);
  read_dss_controls(classes, context, network);
  read_switch_controls(classes, context, network);
  read_regulator_controls(classes, context, network);
  keep_other_classes_untyped(script, context, network);
  complete_network(script, context, network);

  if (context.dropped_findings > 0) {
    context.findings.push_back(core::new_diagnostic(
        k_read_dss_value_clamped, str_cat("the read's findings reached the supported maximum of ",
                                          core::k_max_module_diagnostics, "; ", context.dropped_findings,
                                          " further findings were dropped")));
  }
  for (auto& [key, names] : context.defaulted) network.defaulted_properties.emplace(key, std::move(names));
  return DssReadResult{MulticonductorNetwork{std::move(network)}, std::move(context.findings)};
}

}  // namespace kelvane::dist
