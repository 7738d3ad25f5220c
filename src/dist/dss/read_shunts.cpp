// Typed OpenDSS passes of capacitors and reactors as shunts.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"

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

// How a capacitor's steps are rated: the last of `kvar`, `cuf` and `cmatrix` written decides.
enum class CapacitorForm { kvar, cuf, cmatrix };

// The steps of a capacitor, replayed in written order as OpenDSS applies them: `numsteps` resizes
// the lists (one step becomes that many steps in: a kvar shared with its series resistance and
// reactance times the count, or a capacitance kept for each with its impedance; the tuning kept;
// other counts keep the steps they share, new ones at 0 and in); a list sets the steps it reaches and the rest to 0. A series `xl` on a
// step without resistance gives it a thousandth of that reactance; `harm` tunes the steps at the
// end of each statement until an `xl` is written.
struct CapacitorSteps {
  CapacitorForm form = CapacitorForm::kvar;
  std::vector<double> kvar;
  std::vector<double> cuf;
  std::vector<double> in;  // 1 for a step in service, 0 for one out
  std::vector<double> r;
  std::vector<double> xl;
  std::vector<double> harm;
  bool kvar_given = false;
  bool tuned = false;

  std::size_t size() const { return kvar.size(); }
  double total_in() const {
    double total = 0;
    for (std::size_t i = 0; i < kvar.size(); ++i) total += in[i] != 0 ? kvar[i] : 0.0;
    return total;
  }
  bool has_series() const {
    for (std::size_t i = 0; i < size(); ++i) {
      if (r[i] + std::abs(xl[i]) > 0) return true;
    }
    return false;
  }
};

// What a capacitor's steps need of its shape: its phase count, the voltage across each phase or
// branch and the angular frequency.
struct CapacitorShape {
  std::size_t phases;
  double volts;
  double omega;

  double rating_of_susceptance() const { return volts * volts * static_cast<double>(phases) / 1000.0; }
  // The capacitive susceptance of step i per phase or branch; for a capacitance matrix, of its first entry.
  double susceptance(const CapacitorSteps& steps, std::size_t i, double first_farads = 0) const {
    switch (steps.form) {
      case CapacitorForm::kvar:
        return steps.kvar[i] / rating_of_susceptance();
      case CapacitorForm::cuf:
        return omega * steps.cuf[i] * 1e-6;
      case CapacitorForm::cmatrix:
        return omega * first_farads * 1e-6;
    }
    return 0.0;
  }
};

// At the end of each statement OpenDSS tunes the steps while the last of `harm` and `xl` written
// is `harm`: a step's reactance becomes its capacitive reactance over its harmonic squared (0 for
// harmonic 0), and a step without resistance takes a thousandth of that.
void tune_capacitor_steps(CapacitorSteps& steps, const CapacitorShape& shape) {
  if (!steps.tuned || steps.form == CapacitorForm::cmatrix) return;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double susceptance = shape.susceptance(steps, i);
    const double harmonic = steps.harm[i];
    steps.xl[i] = harmonic != 0 && susceptance != 0 ? 1.0 / susceptance / (harmonic * harmonic) : 0.0;
    if (steps.r[i] == 0) steps.r[i] = steps.xl[i] / 1000.0;
  }
}

CapacitorSteps replay_capacitor_steps(DssReadContext& context, const RawObject& object, PropertyView& view,
                                      double default_kvar, const CapacitorShape& shape) {
  CapacitorSteps steps{CapacitorForm::kvar, {default_kvar}, {0.0}, {1.0}, {0.0}, {0.0}, {0.0}, false, false};
  for (std::string_view property : {"numsteps", "kvar", "states", "cuf", "cmatrix", "r", "xl", "harm"}) {
    (void)view.get(property);
  }
  const auto lists = [&steps](std::string_view name) -> std::vector<double>* {
    if (name == "kvar") return &steps.kvar;
    if (name == "states") return &steps.in;
    if (name == "cuf") return &steps.cuf;
    if (name == "r") return &steps.r;
    if (name == "xl") return &steps.xl;
    if (name == "harm") return &steps.harm;
    return nullptr;
  };
  const RawStatementEnds& ends = object.statement_ends;
  const std::uint32_t* next_end = ends.begin();
  for (std::size_t at = 0; at < object.properties.size(); ++at) {
    while (next_end != ends.end() && *next_end <= at) {
      if (*next_end == at) tune_capacitor_steps(steps, shape);
      ++next_end;
    }
    const RawProperty& property = object.properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (name == "numsteps") {
      const auto counted = read_count_property(context, view, &property, steps.size());
      if (!counted || *counted == 0 || *counted == steps.size()) continue;
      const std::size_t n = static_cast<std::size_t>(*counted);
      if (steps.size() == 1) {
        // A step rated by kvar is shared out, its series impedance growing as its share falls; a
        // capacitance is copied to every step with its impedance.
        const double share = static_cast<double>(n);
        const double scale = steps.form == CapacitorForm::kvar ? share : 1.0;
        steps.kvar.assign(n, steps.kvar.front() / share);
        steps.cuf.assign(n, steps.cuf.front());
        steps.r.assign(n, steps.r.front() * scale);
        steps.xl.assign(n, steps.xl.front() * scale);
        steps.harm.assign(n, steps.harm.front());
        steps.in.assign(n, 1.0);
      } else {
        for (std::vector<double>* list : {&steps.kvar, &steps.cuf, &steps.r, &steps.xl, &steps.harm}) {
          list->resize(n, 0.0);
        }
        steps.in.resize(n, 1.0);
      }
    } else if (name == "cmatrix") {
      steps.form = CapacitorForm::cmatrix;
    } else if (std::vector<double>* target = lists(name)) {
      // A capacitor of one step keeps its kvar, as OpenDSS states it; of more, the lists before.
      const auto numbers = name == "kvar" && steps.size() == 1
                               ? read_number_list(context, view, &property, steps.kvar.front())
                               : read_number_list(context, view, &property,
                                                  name == "states" ? "the states before it" : "the steps before it");
      if (!numbers) continue;
      for (std::size_t i = 0; i < target->size(); ++i) (*target)[i] = i < numbers->size() ? (*numbers)[i] : 0.0;
      if (name == "kvar") {
        steps.form = CapacitorForm::kvar;
        steps.kvar_given = true;
      } else if (name == "cuf") {
        steps.form = CapacitorForm::cuf;
      } else if (name == "xl") {
        for (std::size_t i = 0; i < steps.size(); ++i) {
          if (steps.xl[i] != 0 && steps.r[i] == 0) steps.r[i] = std::abs(steps.xl[i]) / 1000.0;
        }
        steps.tuned = false;
      } else if (name == "harm") {
        steps.tuned = true;
      }
    }
  }
  tune_capacitor_steps(steps, shape);
  return steps;
}

// The phase count at which OpenDSS builds a delta shunt on one conductor more, as a wye's, with
// its last branch to ground: `phases` restated at the count it already has (3 or more) after
// `conn=delta` (written before it, say), until `conn` is stated again. None otherwise.
std::optional<std::size_t> delta_given_a_wye_conductor(const DssVariables* variables, const RawObject& object,
                                                       std::size_t default_phases) {
  std::size_t phases = default_phases;
  bool delta = false;
  bool widened = false;
  for (const RawProperty& property : object.properties) {
    if (!property.name) continue;
    if (*property.name == "conn") {
      delta = names_delta(property.value);
      widened = false;
    } else if (*property.name == "phases") {
      const DssNumber value = eval_dss_number(property.value, property.quoted, variables);
      if (!value.ok() || !(value.value >= 1) || value.value > 1e6) continue;
      const auto stated = static_cast<std::size_t>(std::round(value.value));
      if (stated != phases) widened = false;
      else if (delta && stated >= 3) widened = true;
      phases = stated;
    }
  }
  if (!widened) return std::nullopt;
  return phases;
}

// Keeps a delta shunt untyped where OpenDSS builds it on a wye's conductors; true when it did.
bool keep_widened_delta(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                        std::string_view class_name, std::size_t default_phases) {
  const std::optional<std::size_t> widened = delta_given_a_wye_conductor(context.variables, object, default_phases);
  if (!widened) return false;
  keep_untyped(context, network, object,
               str_cat(class_name, " ", object.name, ": `phases=", *widened,
                       "` restated after conn=delta makes OpenDSS build the delta on ", *widened + 1,
                       " conductors, its last branch to ground; this delta is not typed; kept untyped"));
  return true;
}

using Admittance = std::complex<double>;

// A shunt's admittance as a wye of equal phases to ground or a delta of equal branches: `y` per
// phase or branch, or, for a wye, a whole matrix (`susceptance`, with `y` then unused).
struct ShuntAdmittance {
  Admittance y;
  std::optional<FloatMatrix> susceptance;
};

// The terminal map of a shunt: a wye's phases without the neutral; a delta's corners.
TerminalList shunt_terminal_map(DssReadContext& context, const BusSpec& spec, std::size_t phases, bool delta) {
  if (!delta) return build_terminal_map(context, spec, phases, phases + 1, phases);
  if (phases == 1) return build_terminal_map(context, spec, 1, 2, 2);
  if (phases == 2) return build_terminal_map(context, spec, 2, 3, 3);
  return build_terminal_map(context, spec, phases, phases, phases);
}

// The conductance and susceptance matrices of a shunt on its terminal map; false for a delta whose
// map gives no branch or names ground.
bool fill_shunt_matrices(DistShunt& shunt, std::size_t phases, bool delta, const ShuntAdmittance& admittance) {
  const std::size_t m = shunt.terminal_map.size();
  zero_matrix_into(shunt.g, m);
  zero_matrix_into(shunt.b, m);
  if (admittance.susceptance) {
    shunt.b = *admittance.susceptance;
    return true;
  }
  const Admittance y = admittance.y;
  if (!delta) {
    for (std::size_t i = 0; i < phases && i < m; ++i) {
      shunt.g[i][i] = y.real();
      shunt.b[i][i] = y.imag();
    }
    return true;
  }
  std::vector<std::pair<std::size_t, std::size_t>> branches;
  if (phases == 1 && m >= 2) branches = {{0, 1}};
  else if (phases == 2 && m >= 3) branches = {{0, 1}, {1, 2}};
  else if (phases >= 3 && m >= 2) {
    for (std::size_t i = 0; i < m; ++i) branches.emplace_back(i, (i + 1) % m);
  }
  const bool grounded_terminal =
      std::find(shunt.terminal_map.begin(), shunt.terminal_map.end(), "0") != shunt.terminal_map.end();
  if (branches.empty() || grounded_terminal) return false;
  for (const auto& [i, j] : branches) {
    for (FloatMatrix* matrix : {&shunt.g, &shunt.b}) {
      const double part = matrix == &shunt.g ? y.real() : y.imag();
      (*matrix)[i][i] += part;
      (*matrix)[j][j] += part;
      (*matrix)[i][j] -= part;
      (*matrix)[j][i] -= part;
    }
  }
  return true;
}

// The conductance of a reactor's `rp` in parallel with each phase or branch: 0 when not given, not
// a number or 0 (OpenDSS then leaves it out).
double parallel_conductance(DssReadContext& context, PropertyView& view) {
  const auto rp = read_number(context, view, view.get("rp"), "no parallel resistance");
  return rp && *rp != 0 ? 1.0 / *rp : 0.0;
}

// The capacitor's admittance, each step's rating made its kvar at the shape's voltage; nothing
// when the shape is kept untyped (reported here).
std::optional<ShuntAdmittance> capacitor_admittance(DssReadContext& context, MulticonductorNetworkTables& network,
                                                    const RawObject& object, PropertyView& view, CapacitorSteps& steps,
                                                    const CapacitorShape& shape, bool delta) {
  const std::string_view name = object.name;
  const std::size_t phases = shape.phases;
  if (steps.form == CapacitorForm::cmatrix) {
    if (delta) {
      keep_untyped(context, network, object,
                   str_cat("capacitor ", name, ": a delta capacitor given by `cmatrix` is not typed; kept untyped"));
      return std::nullopt;
    }
    if (steps.has_series()) {
      keep_untyped(context, network, object,
                   str_cat("capacitor ", name, ": series `r`/`xl` of a capacitor given by `cmatrix` are not typed; "
                                               "kept untyped"));
      return std::nullopt;
    }
    // `harm` gives each step a series reactance tuned to it, which the engine's admittance of a
    // capacitance matrix does not follow (it has none then).
    if (steps.tuned && std::any_of(steps.harm.begin(), steps.harm.end(), [](double h) { return h != 0; })) {
      keep_untyped(context, network, object,
                   str_cat("capacitor ", name, ": series tuning (`harm`) of a capacitor given by `cmatrix` is not "
                                               "typed; kept untyped"));
      return std::nullopt;
    }
    UnusableMatrices unusable;
    const std::optional<DssMatrix> farads = read_matrix_property(view, context.variables, phases, unusable, "cmatrix");
    if (!farads) {
      keep_untyped(context, network, object,
                   str_cat("capacitor ", name, ": `cmatrix` does not parse as a ", phases, "x", phases,
                           " matrix; kept untyped"));
      return std::nullopt;
    }
    double steps_in = 0;
    for (double state : steps.in) steps_in += state != 0 ? 1.0 : 0.0;
    FloatMatrix susceptance = *farads;
    for (FloatList& row : susceptance) {
      for (double& value : row) value *= shape.omega * 1e-6 * steps_in;
    }
    steps.kvar.assign(steps.size(), shape.susceptance(steps, 0, (*farads)[0][0]) * shape.rating_of_susceptance());
    return ShuntAdmittance{{}, std::move(susceptance)};
  }
  // A delta's branches take three times a step's series impedance, as OpenDSS builds them.
  const double series_scale = delta && phases == 3 ? 3.0 : 1.0;
  if (delta && phases != 1 && phases != 3 && steps.has_series()) {
    keep_untyped(context, network, object,
                 str_cat("capacitor ", name, ": series `r`/`xl` of a ", phases,
                         " phase delta capacitor are not typed; kept untyped"));
    return std::nullopt;
  }
  Admittance total{0.0, 0.0};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double susceptance = shape.susceptance(steps, i);
    steps.kvar[i] = susceptance * shape.rating_of_susceptance();
    if (steps.in[i] == 0) continue;
    if (steps.r[i] + std::abs(steps.xl[i]) > 0) {
      // The step's capacitance in series with its resistance and reactance: none without capacitance.
      if (susceptance != 0) {
        total += 1.0 / Admittance{series_scale * steps.r[i], series_scale * steps.xl[i] - 1.0 / susceptance};
      }
    } else {
      total += Admittance{0.0, susceptance};
    }
  }
  return ShuntAdmittance{total, std::nullopt};
}

// Where OpenDSS solves a capacitor of several steps otherwise than the sum of its steps in: it
// builds every step of one rated by kvar from the first step's rating, and the matrix of each
// step of a delta capacitor onto the matrices of the steps in before it. Each is reported; the
// capacitor is read as the sum of its steps.
void report_engine_steps(DssReadContext& context, std::string_view name, const CapacitorSteps& steps, bool delta) {
  if (steps.size() < 2) return;
  double steps_in = 0;
  for (double state : steps.in) steps_in += state != 0 ? 1.0 : 0.0;
  const double engine = steps_in * steps.kvar.front();
  const double own = steps.total_in();
  if (steps.form == CapacitorForm::kvar &&
      std::abs(engine - own) > 1e-12 * std::max(std::abs(engine), std::abs(own))) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat("capacitor ", name, ": OpenDSS gives every step the first step's ", plain(steps.kvar.front()),
                " kvar (", plain(engine), " kvar in service); read as the steps' own ratings (", plain(own),
                " kvar)")));
  }
  if (delta && steps_in >= 2) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat("capacitor ", name, ": OpenDSS adds the steps in service before each step of a delta capacitor "
                                    "again with it; read as the sum of its steps")));
  }
}

// A capacitor, or a reactor given by its reactive power: a shunt to ground, or kept untyped.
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
  if (delta && keep_widened_delta(context, network, object, class_name, parameters.phases)) return;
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
  const bool capacitor = class_name == "capacitor";
  // The voltage across a phase (a wye's phase to neutral, a delta's line to line) of a kv.
  const auto phase_volts = [&](double kv) {
    double volts = 1000.0 * kv;
    if (!delta && (phases == 2 || phases == 3)) volts /= std::sqrt(3.0);
    return volts;
  };
  std::optional<double> kvar;
  std::optional<CapacitorSteps> steps;
  if (capacitor) {
    // The steps are tuned as they are read, at the kv that the shunt is read with below.
    const RawProperty* written_kv = view.peek("kv");
    const DssNumber stated_kv = written_kv ? eval_dss_number(written_kv->value, written_kv->quoted, context.variables)
                                           : DssNumber{};
    const double kv = written_kv && stated_kv.ok() ? stated_kv.value : parameters.kv;
    const CapacitorShape shape{phases, phase_volts(kv), 2.0 * k_pi * network.base_frequency};
    steps = replay_capacitor_steps(context, object, view, parameters.kvar, shape);
    if (steps->kvar_given || steps->form != CapacitorForm::kvar) kvar = steps->total_in();
  } else if (const auto numbers = read_number_list(context, view, view.get("kvar"), parameters.kvar)) {
    if (!numbers->empty()) kvar = numbers->front();
  }
  if (!kvar) mark_defaulted(context, class_name, name, "kvar");
  const double kv = numeric_property_or_default(context, view, "kv", class_name, name, parameters.kv);
  const double volts = phase_volts(kv);
  const double volts_squared = volts * volts;
  if (!(std::isfinite(volts) && volts > 0 && std::isfinite(volts_squared) && volts_squared != 0)) {
    keep_untyped(context, network, object,
                 str_cat(class_name, " ", name, ": invalid `kv` value is not a typed shunt; kept untyped"));
    return;
  }
  ShuntAdmittance admittance;
  if (capacitor) {
    const CapacitorShape shape{phases, volts, 2.0 * k_pi * network.base_frequency};
    auto found = capacitor_admittance(context, network, object, view, *steps, shape, delta);
    if (!found) return;
    admittance = std::move(*found);
  } else {
    const double reactive = kvar.value_or(parameters.kvar);
    admittance.y = Admittance{parallel_conductance(context, view),
                              parameters.sign * reactive * 1000.0 / static_cast<double>(phases) / volts_squared};
  }
  const double reactive = steps ? steps->total_in() : kvar.value_or(parameters.kvar);
  DistShunt shunt;
  shunt.name = name;
  shunt.bus = spec.name;
  shunt.terminal_map = shunt_terminal_map(context, spec, phases, delta);
  if (!fill_shunt_matrices(shunt, phases, delta, admittance)) {
    keep_untyped(context, network, object,
                 str_cat(class_name, " ", name, ": delta shunt terminal map is not typed; kept untyped"));
    return;
  }
  if (steps) report_engine_steps(context, name, *steps, delta);
  // Built in the context's storage for an element's extras, which the next element reuses.
  DssExtras& extras = context.element_extras;
  view.extras_into(extras);
  retain_kv_phases_conn(context.variables, view, extras, kv, phases);
  extras.insert_or_assign("kvar", json_number(reactive));
  if (steps && steps->size() > 1) {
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
    extras.insert_or_assign("numsteps", json_integer(steps->size()));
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

// A series reactor of the impedance z (ohms, each phase alone) as a line of its impedance between
// its two buses: a line code of its own, per metre, of one metre, without shunt admittance. The
// parallel resistance (`rp`) stands across the whole branch. The line is marked with the class it
// was read from, so that an OpenDSS write makes the reactor again.
void read_series_reactor(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                         PropertyView& view, std::size_t phases, const BusSpec& from, const BusSpec& to,
                         Admittance z) {
  const std::string_view name = object.name;
  const double z_squared = std::norm(z);
  const double parallel = parallel_conductance(context, view);
  const Admittance y = (z_squared == 0 || !std::isfinite(z_squared) ? Admittance{} : 1.0 / z) + parallel;
  const double y_squared = std::norm(y);
  if (z_squared == 0 || y_squared == 0 || !std::isfinite(y_squared) || !std::isfinite(z_squared)) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": zero impedance series reactor is not a typed line; kept untyped"));
    return;
  }
  const Admittance branch = parallel == 0 ? z : 1.0 / y;
  DistLineCode code;
  code.name = str_cat("_reactor_", name);
  code.n_conductors = phases;
  zero_matrix_into(code.r_series, phases);
  zero_matrix_into(code.x_series, phases);
  for (std::size_t k = 0; k < phases; ++k) {
    code.r_series[k][k] = branch.real();
    code.x_series[k][k] = branch.imag();
  }
  zero_matrix_into(code.g_from, phases);
  code.b_from = code.g_from;
  code.g_to = code.g_from;
  code.b_to = code.g_from;
  code.i_max = FloatList(phases, numeric_property_or_default(context, view, "emergamps", "reactor", name, 600.0));
  DistLine line;
  line.name = name;
  line.bus_from = from.name;
  line.bus_to = to.name;
  line.terminal_map_from = build_terminal_map(context, from, phases, phases, phases);
  line.terminal_map_to = build_terminal_map(context, to, phases, phases, phases);
  line.linecode = code.name;
  line.length = 1.0;
  view.extras_into(context.element_extras);
  put_text(context.element_extras, k_series_reactor_extra, "reactor");
  line.extras = record_element_extras(context, view);
  network.linecodes.push_back(std::move(code));
  network.lines.push_back(std::move(line));
}

constexpr std::array<std::string_view, 8> k_reactor_impedance_forms{"rmatrix", "xmatrix", "z1",     "z2",
                                                                   "z0",      "z",       "rcurve", "lcurve"};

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
  // The far end of a series reactor: a branch between two buses, as a line of its impedance.
  std::optional<BusSpec> far_end;
  const auto keep_series = [&] {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": series reactors (bus2) are not typed yet; kept untyped"));
  };
  if (const RawProperty* bus2 = view.get("bus2")) {
    BusSpec ground = read_bus_spec(context, view, bus2->value);
    if (dss_equal_folded(ground.name, spec.name) && spec.nodes.size() == 1 && ground.nodes.size() == 1 &&
        ground.nodes[0] < 1) {
      phases = 1;
      grounded = true;
    } else if (bus_spec_grounds_all(spec.name, ground, phases)) {
      grounded = true;
    } else if (dss_equal_folded(ground.name, spec.name)) {
      // Between nodes of one bus (a reactor grounding some of its phases): no branch.
      return keep_series();
    } else {
      far_end = std::move(ground);
    }
  }
  const bool any_named = std::any_of(object.properties.begin(), object.properties.end(),
                                     [](const RawProperty& property) { return property.name.has_value(); });
  if (!any_named) {
    if (far_end) return keep_series();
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
  const bool has_lmh = view.peek("lmh") != nullptr;
  if (!has_r && !has_x && !has_lmh && !far_end) {
    build_shunt(context, network, object, view, k_reactor_shunt);
    return;
  }
  if (!grounded && !far_end) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": impedance form (`", has_r ? "r" : has_x ? "x" : "lmh",
                         "`) is not typed yet; kept untyped"));
    return;
  }
  // The reactance is the last of a stated `x`, the one an inductance (`lmh`, in millihenries)
  // gives at the network's frequency and the one the kvar (100 by default) gives at the reactor's
  // kv; the stated resistance is kept whichever it is.
  std::size_t last_x = 0;
  std::size_t last_kvar = 0;
  std::size_t last_lmh = 0;
  for (std::size_t i = 0; i < object.properties.size(); ++i) {
    if (object.properties[i].name == "x") last_x = i + 1;
    if (object.properties[i].name == "kvar") last_kvar = i + 1;
    if (object.properties[i].name == "lmh") last_lmh = i + 1;
  }
  bool delta = false;
  if (const RawProperty* conn = view.get("conn")) delta = names_delta(conn->value);
  // OpenDSS connects a delta reactor between the phases of its first bus, whatever its bus2 says.
  if (far_end && delta) return keep_series();
  if (delta && keep_widened_delta(context, network, object, "reactor", 3)) return;
  const RawProperty* written_r = view.get("r");
  // Consulted either way: a reactance the kvar replaced is not kept to be written again.
  const RawProperty* stated_x = view.get("x");
  const RawProperty* stated_lmh = view.get("lmh");
  const RawProperty* written_x = last_x > std::max(last_kvar, last_lmh) ? stated_x : nullptr;
  const RawProperty* written_lmh = last_lmh > std::max(last_kvar, last_x) ? stated_lmh : nullptr;
  // A value that does not evaluate keeps the whole reactor untyped, which is reported below.
  const auto impedance = [&context](const RawProperty* written) -> std::optional<double> {
    if (written == nullptr) return 0.0;
    const DssNumber number = eval_dss_number(written->value, written->quoted, context.variables);
    if (!number.ok()) return std::nullopt;
    return number.value;
  };
  const auto r = impedance(written_r);
  auto x = impedance(written_x);
  const auto millihenries = impedance(written_lmh);
  if (!r || !x) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": `r`/`x` does not evaluate to a number; kept untyped"));
    return;
  }
  if (!millihenries) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": `lmh` does not evaluate to a number; kept untyped"));
    return;
  }
  if (written_lmh != nullptr) {
    (void)view.get("kvar");  // replaced by the inductance's reactance: not kept to be written again
    x = 2.0 * k_pi * network.base_frequency * *millihenries / 1000.0;
  } else if (written_x != nullptr) {
    (void)view.get("kvar");  // replaced by the stated reactance: not kept to be written again
  } else {
    double kvar = k_reactor_shunt.kvar;
    if (const auto numbers = read_number_list(context, view, view.get("kvar"), k_reactor_shunt.kvar);
        numbers && !numbers->empty()) {
      kvar = numbers->front();
    } else {
      mark_defaulted(context, "reactor", name, "kvar");
    }
    const double kv = numeric_property_or_default(context, view, "kv", "reactor", name, k_reactor_shunt.kv);
    double volts = 1000.0 * kv;
    if (!delta && (phases == 2 || phases == 3)) volts /= std::sqrt(3.0);
    if (!(std::isfinite(volts) && volts > 0 && std::isfinite(volts * volts))) {
      keep_untyped(context, network, object,
                   str_cat("reactor ", name, ": invalid `kv` value is not a typed shunt; kept untyped"));
      return;
    }
    x = volts * volts / (kvar * 1000.0 / static_cast<double>(phases));
  }
  const double z_squared = *r * *r + *x * *x;
  if (far_end) {
    read_series_reactor(context, network, object, view, phases, spec, *far_end, Admittance{*r, *x});
    return;
  }
  if (z_squared == 0 || !std::isfinite(z_squared)) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": zero impedance grounding reactor is not a typed shunt; kept untyped"));
    return;
  }
  if (phases == 1 && delta && spec.nodes.size() < 2) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": single phase delta shunt needs two bus nodes; kept untyped"));
    return;
  }
  const ShuntAdmittance admittance{Admittance{*r / z_squared + parallel_conductance(context, view), -*x / z_squared},
                                   std::nullopt};
  DistShunt shunt;
  shunt.name = name;
  shunt.bus = spec.name;
  shunt.terminal_map = shunt_terminal_map(context, spec, phases, delta);
  if (!fill_shunt_matrices(shunt, phases, delta, admittance)) {
    keep_untyped(context, network, object,
                 str_cat("reactor ", name, ": delta shunt terminal map is not typed; kept untyped"));
    return;
  }
  view.extras_into(context.element_extras);
  if (delta) put_text(context.element_extras, "conn", "delta");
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
