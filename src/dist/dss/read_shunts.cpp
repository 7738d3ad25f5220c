// Typed OpenDSS passes of capacitors and reactors as shunts.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/validation/text.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

namespace {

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

// The steps of a capacitor, replayed in written order as OpenDSS applies them: `numsteps` resizes
// the lists (one step becomes that many equal shares of its kvar; other counts keep the steps they
// share, new ones at 0 kvar and in); a `kvar` or `states` list sets the steps it reaches and the
// rest to 0.
struct CapacitorSteps {
  std::vector<double> kvar;
  std::vector<double> in;  // 1 for a step in service, 0 for one out
  bool kvar_given = false;

  double total_in() const {
    double total = 0;
    for (std::size_t i = 0; i < kvar.size(); ++i) total += in[i] != 0 ? kvar[i] : 0.0;
    return total;
  }
};

CapacitorSteps replay_capacitor_steps(DssReadContext& context, const RawObject& object, PropertyView& view,
                                      double default_kvar) {
  CapacitorSteps steps{{default_kvar}, {1.0}, false};
  (void)view.get("numsteps");
  (void)view.get("kvar");
  (void)view.get("states");
  for (const RawProperty& property : object.properties) {
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (name == "numsteps") {
      const auto counted = read_count_property(context, view, &property, steps.kvar.size());
      if (!counted || *counted == 0 || *counted == steps.kvar.size()) continue;
      const std::size_t n = static_cast<std::size_t>(*counted);
      if (steps.kvar.size() == 1) {
        steps.kvar.assign(n, steps.kvar.front() / static_cast<double>(n));
      } else {
        steps.kvar.resize(n, 0.0);
      }
      steps.in.resize(n, 1.0);
    } else if (name == "kvar" || name == "states") {
      // A capacitor of one step keeps its kvar, as OpenDSS states it; of more, the lists before.
      const auto numbers =
          name == "kvar" && steps.kvar.size() == 1
              ? read_number_list(context, view, &property, steps.kvar.front())
              : read_number_list(context, view, &property, name == "kvar" ? "the steps before it" : "the states before it");
      if (!numbers) continue;
      std::vector<double>& target = name == "kvar" ? steps.kvar : steps.in;
      for (std::size_t i = 0; i < target.size(); ++i) target[i] = i < numbers->size() ? (*numbers)[i] : 0.0;
      if (name == "kvar") steps.kvar_given = true;
    }
  }
  return steps;
}

// A capacitor or reactor given by its reactive power: a shunt to ground, or kept untyped.
void build_shunt(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                 PropertyView& view, const ShuntParameters& parameters) {
  const std::string_view name = object.name;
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
  if (const RawProperty* conn = view.get("conn")) delta = names_delta(conn->value);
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
  std::optional<CapacitorSteps> steps;
  if (class_name == "capacitor") {
    steps = replay_capacitor_steps(context, object, view, parameters.kvar);
    if (steps->kvar_given) kvar = steps->total_in();
  } else if (const auto numbers = read_number_list(context, view, view.get("kvar"), parameters.kvar)) {
    if (!numbers->empty()) kvar = numbers->front();
  }
  if (!kvar) mark_defaulted(context, class_name, name, "kvar");
  const double reactive = steps ? steps->total_in() : kvar.value_or(parameters.kvar);
  const double kv = numeric_property_or_default(context, view, "kv", class_name, name, parameters.kv);
  double volts = 1000.0 * kv;
  if (!delta && (phases == 2 || phases == 3)) volts /= std::sqrt(3.0);
  const double volts_squared = volts * volts;
  if (!(std::isfinite(volts) && volts > 0 && std::isfinite(volts_squared) && volts_squared != 0)) {
    keep_untyped(context, network, object,
                 str_cat(class_name, " ", name, ": invalid `kv` value is not a typed shunt; kept untyped"));
    return;
  }
  TerminalList terminal_map;
  if (!delta) terminal_map = build_terminal_map(context, spec, phases, phases + 1, phases);
  else if (phases == 1) terminal_map = build_terminal_map(context, spec, 1, 2, 2);
  else if (phases == 2) terminal_map = build_terminal_map(context, spec, 2, 3, 3);
  else terminal_map = build_terminal_map(context, spec, phases, phases, phases);
  const std::size_t m = terminal_map.size();
  FloatMatrix susceptance;
  zero_matrix_into(susceptance, m);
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
  zero_matrix_into(shunt.g, m);
  shunt.b = std::move(susceptance);
  // Built in the context's storage for an element's extras, which the next element reuses.
  DssExtras& extras = context.element_extras;
  view.extras_into(extras);
  retain_kv_phases_conn(context.variables, view, extras, kv, phases);
  extras.insert_or_assign("kvar", json_number(reactive));
  if (steps && steps->kvar.size() > 1) {
    // The steps are kept for the writer, as OpenDSS lists them: the shunt is the sum of those in.
    const auto list_text = [](const std::vector<double>& values) {
      std::string text;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) text.push_back(' ');
        text += plain(values[i]);
      }
      return text;
    };
    put_text(extras, "kvar", list_text(steps->kvar));
    extras.insert_or_assign("numsteps", json_integer(steps->kvar.size()));
    put_text(extras, "states", list_text(steps->in));
  }
  if (delta) put_text(extras, "conn", "delta");
  shunt.extras = record_element_extras(context, view);
  network.shunts.push_back(std::move(shunt));
}

}  // namespace

void read_capacitors(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("capacitor")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    build_shunt(context, network, object, view, k_capacitor_shunt);
  }
}

namespace {

constexpr std::array<std::string_view, 9> k_reactor_impedance_forms{"rmatrix", "xmatrix", "z1",     "z2",  "z0",
                                                                   "z",       "rcurve",  "lcurve", "lmh"};

void read_reactor(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object) {
  PropertyView view{object};
  const std::string_view name = object.name;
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
  zero_matrix_into(shunt.g, m);
  zero_matrix_into(shunt.b, m);
  for (std::size_t i = 0; i < m; ++i) {
    shunt.g[i][i] = *r / z_squared;
    shunt.b[i][i] = -*x / z_squared;
  }
  view.extras_into(context.element_extras);
  shunt.extras = record_element_extras(context, view);
  network.shunts.push_back(std::move(shunt));
}

}  // namespace

void read_reactors(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("reactor")) {
    const ConsumedObject consumed{context, *each};
    read_reactor(context, network, *each);
  }
}

}  // namespace kelvane::dist::read_internal
