// Typed OpenDSS passes of voltage sources, loads and generators.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "dist/dss/data_files.h"
#include "dist/dss/diagnostics.h"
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


// The short-circuit data of a voltage source as OpenDSS keeps it: the values written so far, the
// way the impedance was last stated, and the sequence impedances (ohms) computed from them. OpenDSS
// computes the impedances when the source is made (from its defaults, at 115 kV) and again at the
// end of every statement that addresses it. Short-circuit powers or currents (the last of them
// written) give all three sequence impedances. An impedance stated in any other form (ohms, or
// zero- or negative-sequence per unit) keeps, for the parts a statement leaves out, what was
// computed before; but once the positive-sequence per-unit impedance has been written, an
// impedance stated in any of these forms gives the per-unit impedances instead, on the base
// voltage and power as they then are.
struct SourceShortCircuit {
  enum class Stated : std::uint8_t { powers, currents, impedance };
  Stated stated = Stated::powers;
  double basekv = 115.0;
  double mvasc3 = 2000.0;
  double mvasc1 = 2100.0;
  double isc3 = 10041.0;
  double isc1 = 10543.0;
  double x1r1 = 4.0;
  double x0r0 = 3.0;
  double basemva = 100.0;
  // Whether the source states its base power: OpenDSS also sizes the impedance of its ideal model
  // (`puZideal`) on it.
  bool basemva_stated = false;
  // The per-unit impedances written (each as written last); the zero- and negative-sequence ones
  // are the positive-sequence one unless written themselves.
  std::optional<std::array<double, 2>> puz1;
  std::optional<std::array<double, 2>> puz0;
  std::optional<std::array<double, 2>> puz2;
  double r1 = 0.0;
  double x1 = 0.0;
  double r0 = 0.0;
  double x0 = 0.0;
  double r2 = 0.0;
  double x2 = 0.0;
  // Whether z0 or z2 was ever written: z1 then sets that sequence's impedance no more.
  bool z0_written = false;
  bool z2_written = false;
  // Whether a statement left no real zero-sequence resistance for the short-circuit values.
  bool unsolvable = false;
  // The phase count as it stands (the source is made three-phase). A one-phase source's
  // single-phase current is that of its one phase, not of a line of three, and one stated by
  // impedance solves on its positive-sequence impedance alone: OpenDSS makes the other two that one.
  std::uint64_t phases = 3;

  // The impedances of the values as they stand.
  void compute() {
    const double line_current = std::sqrt(3.0) * basekv / 1000.0;
    const double single_current = phases == 1 ? basekv / 1000.0 : line_current;
    if (stated == Stated::impedance) {
      if (puz1) {
        const double base = basekv * basekv / basemva;
        const std::array<double, 2> zero = puz0.value_or(*puz1);
        const std::array<double, 2> negative = puz2.value_or(*puz1);
        r1 = (*puz1)[0] * base;
        x1 = (*puz1)[1] * base;
        r0 = zero[0] * base;
        x0 = zero[1] * base;
        r2 = negative[0] * base;
        x2 = negative[1] * base;
      }
      if (phases == 1) {
        r0 = r2 = r1;
        x0 = x2 = x1;
      }
      // The short-circuit values the impedances give, should a later statement state those.
      mvasc3 = basekv * basekv / std::hypot(r1, x1);
      mvasc1 = 3.0 * basekv * basekv / std::hypot(2.0 * r1 + r0, 2.0 * x1 + x0);
      isc3 = mvasc3 / line_current;
      isc1 = mvasc1 / single_current;
      return;
    }
    // |2 Z1 + Z0| from the single-phase value, Z1 from the three-phase one.
    double single = 0.0;
    if (stated == Stated::powers) {
      x1 = basekv * basekv / mvasc3 / std::sqrt(1.0 + 1.0 / (x1r1 * x1r1));
      single = 3.0 * basekv * basekv / mvasc1;
    } else {
      x1 = basekv * 1000.0 / std::sqrt(3.0) / isc3 / std::sqrt(1.0 + 1.0 / (x1r1 * x1r1));
      single = phases == 1 ? 3.0 * basekv * 1000.0 / isc1 : std::sqrt(3.0) * basekv * 1000.0 / isc1;
    }
    r1 = x1 / x1r1;
    r2 = r1;
    x2 = x1;
    if (stated == Stated::powers) {
      isc3 = mvasc3 / line_current;
      isc1 = mvasc1 / single_current;
    } else {
      mvasc3 = isc3 * line_current;
      mvasc1 = isc1 * single_current;
    }
    // (2 R1 + R0)^2 + (2 X1 + R0 X0/R0)^2 = single^2, for R0.
    const double a = 1.0 + x0r0 * x0r0;
    const double b = 4.0 * (r1 + x1 * x0r0);
    const double c = 4.0 * (r1 * r1 + x1 * x1) - single * single;
    const double discriminant = b * b - 4.0 * a * c;
    if (!(discriminant >= 0.0)) {
      unsolvable = true;
      return;
    }
    r0 = (-b + std::sqrt(discriminant)) / (2.0 * a);
    x0 = r0 * x0r0;
  }

  // Whether the negative-sequence impedance is not the positive-sequence one.
  bool unbalanced() const noexcept {
    const double scale = std::max(std::hypot(r1, x1), std::hypot(r2, x2));
    return std::hypot(r2 - r1, x2 - x1) > 1e-12 * scale;
  }
};

// The pair of a complex value written as an array ("[r x]"), or nothing: an unusable text is
// reported once per property and kept.
std::optional<std::array<double, 2>> source_complex_value(DssReadContext& context, PropertyView& view,
                                                          const RawProperty& property) {
  const DssListResult list = parse_dss_matrix_value(property.value, context.variables);
  if (list.ok() && list.values.size() == 2) return std::array<double, 2>{list.values[0], list.values[1]};
  const std::string_view name = *property.name;
  if (view.note_unusable(name, property.value)) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_defaulted,
        core::str_cat("vsource ", view.name(), ": `", name, "` value `", core::display_cut(property.value), "` ",
                      list.ok() ? "does not give two numbers" : "does not evaluate",
                      "; the impedance before it kept")));
  }
  return std::nullopt;
}

// The source's short-circuit properties applied statement by statement in written order; every
// property of the family is consulted (but z2 and puz2, whose texts stay among the extras: the
// source carries no negative-sequence impedance of its own), and one whose value cannot be used
// is reported and keeps its text.
SourceShortCircuit source_short_circuit(DssReadContext& context, const RawObject& object, PropertyView& view) {
  static constexpr std::array<std::string_view, 16> k_family{
      "basekv", "mvasc3", "mvasc1", "isc3", "isc1", "x1r1", "x0r0", "r1", "x1", "r0", "x0", "z1", "z0",
      "puz1", "puz0", "basemva"};
  for (std::string_view name : k_family) view.get(name);
  using Stated = SourceShortCircuit::Stated;
  SourceShortCircuit state;
  state.compute();
  std::size_t begin = 0;
  const auto apply = [&](const RawProperty& property) {
    if (!property.name) return;
    const std::string_view name = *property.name;
    if (name == "z1" || name == "z0" || name == "z2" || name == "puz1" || name == "puz0" || name == "puz2") {
      const std::optional<std::array<double, 2>> pair = source_complex_value(context, view, property);
      if (!pair) return;
      state.stated = Stated::impedance;
      if (name == "z1") {
        state.r1 = (*pair)[0];
        state.x1 = (*pair)[1];
        if (!state.z0_written) state.r0 = (*pair)[0], state.x0 = (*pair)[1];
        if (!state.z2_written) state.r2 = (*pair)[0], state.x2 = (*pair)[1];
      } else if (name == "z0") {
        state.r0 = (*pair)[0];
        state.x0 = (*pair)[1];
        state.z0_written = true;
      } else if (name == "z2") {
        state.r2 = (*pair)[0];
        state.x2 = (*pair)[1];
        state.z2_written = true;
      } else {
        (name == "puz1" ? state.puz1 : name == "puz0" ? state.puz0 : state.puz2) = *pair;
      }
      return;
    }
    double* target = nullptr;
    // r1 and x1 set the negative-sequence parts too.
    double* negative = nullptr;
    std::optional<Stated> stated;
    if (name == "phases") {
      const DssNumber number = eval_dss_number(property.value, property.quoted, context.variables);
      if (number.ok() && std::round(number.value) >= 0 && number.value < 1e6) {
        state.phases = static_cast<std::uint64_t>(std::round(number.value));
      }
      return;
    }
    if (name == "basekv") target = &state.basekv;
    else if (name == "mvasc3") target = &state.mvasc3, stated = Stated::powers;
    else if (name == "mvasc1") target = &state.mvasc1, stated = Stated::powers;
    else if (name == "isc3") target = &state.isc3, stated = Stated::currents;
    else if (name == "isc1") target = &state.isc1, stated = Stated::currents;
    else if (name == "x1r1") target = &state.x1r1;
    else if (name == "x0r0") target = &state.x0r0;
    else if (name == "basemva") target = &state.basemva, state.basemva_stated = true;
    else if (name == "r1") target = &state.r1, negative = &state.r2, stated = Stated::impedance;
    else if (name == "x1") target = &state.x1, negative = &state.x2, stated = Stated::impedance;
    else if (name == "r0") target = &state.r0, stated = Stated::impedance;
    else if (name == "x0") target = &state.x0, stated = Stated::impedance;
    if (target == nullptr) return;
    std::optional<double> value;
    if (name == "basekv") {
      // The voltage's own read reports its text.
      const DssNumber number = eval_dss_number(property.value, property.quoted, context.variables);
      if (number.ok()) value = number.value;
    } else {
      value = read_number(context, view, &property, *target);
    }
    if (!value) return;
    *target = *value;
    if (negative != nullptr) *negative = *value;
    if (stated) state.stated = *stated;
  };
  const auto statement_end = [&](std::size_t end) {
    for (std::size_t i = begin; i < end && i < object.properties.size(); ++i) apply(object.properties[i]);
    begin = std::max(begin, end);
    state.compute();
  };
  for (const std::uint32_t end : object.statement_ends) statement_end(end);
  if (begin < object.properties.size()) statement_end(object.properties.size());
  if (state.unsolvable) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        core::str_cat("vsource ", object.name, ": the short-circuit values give no real zero-sequence resistance; the "
                                         "impedance computed before them is kept")));
  }
  if (state.unbalanced()) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_retained_source_only,
        core::str_cat("vsource ", object.name, ": the negative-sequence impedance OpenDSS takes (r2=",
                      core::json::float_text(state.r2, core::json::FloatStyle::plain), " x2=",
                      core::json::float_text(state.x2, core::json::FloatStyle::plain),
                      " ohms) is not the positive-sequence one; the source carries the positive-sequence "
                      "impedance for both, the written z2 and puz2 texts are kept in extras")));
  }
  return state;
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
    const SourceShortCircuit impedance = source_short_circuit(context, object, view);
    // OpenDSS solves at the network's frequency and scales the reactances stated at the source's
    // own (its last `basefreq`) to it; the source carries them scaled, so the frequency is taken in.
    const double own_frequency = read_number_or(context, view, view.get("basefreq"), network.base_frequency);
    const double reactance_scale =
        own_frequency > 0.0 && std::isfinite(own_frequency) ? network.base_frequency / own_frequency : 1.0;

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
    // The sequence impedances in ohms, as OpenDSS computes them from whatever form they were given in.
    extras.insert_or_assign("r1", json_number(impedance.r1));
    extras.insert_or_assign("x1", json_number(impedance.x1 * reactance_scale));
    extras.insert_or_assign("r0", json_number(impedance.r0));
    extras.insert_or_assign("x0", json_number(impedance.x0 * reactance_scale));
    if (impedance.basemva_stated) extras.insert_or_assign("basemva", json_number(impedance.basemva));
    source.extras = record_element_extras(context, view);
    network.sources.push_back(std::move(source));
  }
}

namespace {

// Active and reactive power replayed statement by statement: the order of kw, kvar, pf, kva,
// xfkva and allocationfactor decides which one is derived from the others.
struct LoadPower {
  double kw = 10.0;
  double kvar = 0.0;
  // Whether the reactive power was stated or derived: until then it is the one the new load's
  // default power and power factor give.
  bool kvar_made = false;
  double pf = 0.88;
  double kva = 0.0;
  // The connected transformer kVA and its allocation factor. An assignment of either makes the
  // load an allocated one and, while the kVA is positive, sizes the active power at once, as their
  // product times the size of the power factor in force then, and the reactive power from them.
  double xfkva = 0.0;
  double allocation = 0.5;
  // The energy a load is given by, over its days, and its ratio of peak to mean power: each
  // assignment of one sets the active power at once to the energy's mean power times the ratio,
  // which then stands as a stated kW would.
  double kwh = 0.0;
  double kwh_days = 30.0;
  double cfactor = 4.0;
  // The property that last set the power: kvar makes kW and kvar the pair, kva makes the active
  // power kva times the power factor's size; kw (or none) derives the reactive power from pf at
  // the end of each statement; an allocated load derives it only at the end of a statement that
  // gives a power factor, and otherwise keeps the powers as they stand.
  bool kvar_mode = false;
  bool kva_mode = false;
  bool allocated = false;
  bool kw_given = false;
  bool pf_given = false;
  bool pf_in_statement = false;

  // The reactive power of the active power at the power factor.
  double kvar_of_pf() const {
    const double kvar_at = std::sqrt(1.0 / (pf * pf) - 1.0) * kw;
    return pf < 0 ? -kvar_at : kvar_at;
  }
  // Whether the reactive power is the one the power factor gives, so that the factor stands for it.
  bool follows_pf() const { return !kvar_mode && (!allocated || kvar == kvar_of_pf()); }
};

// The power property a load's property sets, if any.
enum class LoadPowerName : std::uint8_t { other, kw, kvar, pf, kva, xfkva, allocationfactor, shape, kwh, kwhdays,
                                          cfactor };

LoadPowerName load_power_name(std::string_view name) noexcept {
  if (name == "yearly" || name == "daily" || name == "duty") return LoadPowerName::shape;
  if (name == "kw") return LoadPowerName::kw;
  if (name == "kvar") return LoadPowerName::kvar;
  if (name == "pf") return LoadPowerName::pf;
  if (name == "kva") return LoadPowerName::kva;
  if (name == "xfkva") return LoadPowerName::xfkva;
  if (name == "allocationfactor") return LoadPowerName::allocationfactor;
  if (name == "kwh") return LoadPowerName::kwh;
  if (name == "kwhdays") return LoadPowerName::kwhdays;
  if (name == "cfactor") return LoadPowerName::cfactor;
  return LoadPowerName::other;
}

// By the place the execution matched the property's name at in the load keyword list, through a
// table made once from that list, or else by its name.
LoadPowerName load_power_name(const RawProperty& property) noexcept {
  static const std::array<LoadPowerName, 256> by_keyword = [] {
    std::array<LoadPowerName, 256> table{};
    if (const ClassKeywordList* list = find_class_keyword_list("load")) {
      for (std::size_t i = 0; i < list->keywords.size() && i < table.size(); ++i) {
        table[i] = load_power_name(list->keywords[i]);
      }
    }
    return table;
  }();
  if (property.keyword != RawProperty::k_no_keyword) return by_keyword[property.keyword];
  return property.name ? load_power_name(*property.name) : LoadPowerName::other;
}

// A load shape's power as OpenDSS takes it for a load when the shape says UseActual: the
// multiplier of the largest size (the first of them) and the reactive multiplier at its place, or
// the shape's Qmax; a shape that read no multipliers gives 1 and 0. Multipliers are read up to the
// point count stated before them (none without one).
struct ShapePower {
  double p = 1.0;
  double q = 0.0;
};

// What the load pass knows of one load shape: whether it says UseActual, and its power when the
// reader can tell it (a shape whose statements follow one another, as `~` lines follow their `New`,
// and whose multipliers are written in them or in data files read with the script); otherwise why
// not, and the loads that take their power from it are named in one finding per reason.
struct LoadShapeUse {
  std::size_t position = 0;
  bool use_actual = false;
  std::optional<ShapePower> power;
  std::string_view unread;
};

// Why the power of a UseActual shape is out of the reader's reach.
constexpr std::string_view k_shape_interleaved =
    "the shape is edited by statements among other objects' statements, which the reader does not order against "
    "theirs";
constexpr std::string_view k_shape_file_unread = "the shape's multipliers come from a file not read with the script";
constexpr std::string_view k_shape_value_unread =
    "a point count, interval, multiplier or Qmax of the shape does not evaluate";
constexpr std::string_view k_shape_property_unread =
    "the shape takes a copy, an action or a value by position, which the reader does not follow";
constexpr std::string_view k_shape_made_later =
    "the shape is made after the element, and the reader does not order its statements against the element's";

// The loads (or generators) whose power a UseActual shape sets in a way the reader cannot tell,
// each with the reason, in the order met.
struct UntoldPowers {
  std::vector<std::pair<std::string_view, std::string_view>> elements;

  void add(std::string_view element, std::string_view reason) {
    if (!elements.empty() && elements.back().first == element && elements.back().second == reason) return;
    elements.emplace_back(element, reason);
  }

  // One finding per reason: "{kind}s {names}: {what}, but {reason}; {kept}".
  void report(DssReadContext& context, std::string_view kind, std::string_view what, std::string_view kept) const {
    std::vector<std::string_view> reasons;
    for (const auto& [element, reason] : elements) {
      if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    }
    for (const std::string_view reason : reasons) {
      std::vector<std::string_view> names;
      for (const auto& [element, why] : elements) {
        if (why == reason && std::find(names.begin(), names.end(), element) == names.end()) names.push_back(element);
      }
      std::string listed;
      for (const std::string_view name : names) listed += core::str_cat(listed.empty() ? "" : ", ", name);
      add_finding(context, core::new_diagnostic(k_read_dss_retained_source_only,
                                                core::str_cat(kind, "s ", listed, ": ", what, ", but ", reason, "; ",
                                                              kept)));
    }
  }
};

// The property of the load shape keyword list that `written` names (OpenDSS's abbreviation rule:
// the first keyword it begins), or empty.
std::string_view load_shape_keyword(std::string_view written) noexcept {
  static constexpr std::array<std::string_view, 22> k_keywords{
      "npts",  "interval", "mult",      "hour",      "mean",  "stddev", "csvfile", "sngfile",
      "dblfile", "action", "qmult",     "useactual", "pmax",  "qmax",   "sinterval", "minterval",
      "pbase", "qbase",    "pmult",     "pqcsvfile", "memorymapping", "like"};
  if (written.empty()) return {};
  for (const std::string_view keyword : k_keywords) {
    if (keyword.size() >= written.size() && dss_equal_folded(keyword.substr(0, written.size()), written)) {
      return keyword;
    }
  }
  return {};
}

// How a multiplier array read from a file reads it: `(file=name)` with `col=` (or `column=`) and
// `header=`, `(sngfile=name)` or `(dblfile=name)`, each as OpenDSS takes it; none for another
// text. The file's name is at `file` in the value.
std::optional<DssFileNumbersForm> multiplier_file_form(std::string_view value, const DssDataFileName& file) {
  constexpr std::string_view blanks = " \t";
  const std::string_view before = value.substr(0, file.begin);
  const std::size_t opening = before.find_first_not_of(" \t([{\"'");
  if (opening == std::string_view::npos) return std::nullopt;
  std::string_view word = before.substr(opening);
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
  if (word.empty() || word.back() != '=') return std::nullopt;
  word.remove_suffix(1);
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
  DssFileNumbersForm form;
  if (dss_equal_folded(word, "sngfile")) form.kind = DssFileNumbersForm::Kind::singles;
  else if (dss_equal_folded(word, "dblfile")) form.kind = DssFileNumbersForm::Kind::doubles;
  else if (!dss_equal_folded(word, "file")) return std::nullopt;
  // The options after the name: `key=value` pairs apart by blanks or commas, then the closers.
  std::string_view rest = value.substr(std::min(value.size(), file.begin + file.size + (file.quoted ? 1 : 0)));
  const std::size_t closing = rest.find_last_not_of(" \t)]}\"'");
  rest = closing == std::string_view::npos ? std::string_view{} : rest.substr(0, closing + 1);
  while (!rest.empty()) {
    const std::size_t key_at = rest.find_first_not_of(" \t,");
    if (key_at == std::string_view::npos) break;
    rest.remove_prefix(key_at);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = rest.substr(0, equals);
    while (!key.empty() && blanks.find(key.back()) != std::string_view::npos) key.remove_suffix(1);
    rest.remove_prefix(equals + 1);
    const std::size_t value_at = rest.find_first_not_of(blanks);
    if (value_at == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(value_at);
    const std::size_t value_end = std::min(rest.find_first_of(" \t,"), rest.size());
    const std::string_view option = rest.substr(0, value_end);
    rest.remove_prefix(value_end);
    if (form.kind != DssFileNumbersForm::Kind::text) return std::nullopt;
    if (dss_equal_folded(key, "col") || dss_equal_folded(key, "column")) {
      const DssNumber column = eval_dss_number(option, false);
      if (!column.ok() || !(column.value >= 1) || column.value > 1e6 || column.value != std::floor(column.value)) {
        return std::nullopt;
      }
      form.column = static_cast<std::size_t>(column.value);
    } else if (dss_equal_folded(key, "header")) {
      const char first = option.empty() ? 'n' : core::ascii_lower(option.front());
      form.header = first == 'y' || first == 't';
    } else {
      return std::nullopt;
    }
  }
  return form;
}

LoadShapeUse load_shape_use(const RawObject& shape, std::size_t position, bool readdressed,
                            const DssVariables* variables, const DssDataFiles* files) {
  LoadShapeUse use;
  use.position = position;
  bool readable = true;
  const auto unread = [&](std::string_view reason) {
    if (readable) use.unread = reason;
    readable = false;
  };
  if (readdressed) unread(k_shape_interleaved);
  std::optional<double> points;
  std::vector<double> p;
  std::vector<double> q;
  std::optional<double> q_max;
  bool fixed_interval = true;
  // The numbers of a multiplier list, up to the point count; nothing for a list that is not all
  // numbers or that names a file.
  const auto point_count = [&points] { return points && *points > 0 ? static_cast<std::size_t>(*points) : 0; };
  // The bytes of the data file a value names, read with the script; none for a file not read.
  const auto file_bytes = [files](std::string_view value,
                                  const DssDataFileName& file) -> std::optional<std::string_view> {
    if (files == nullptr) return std::nullopt;
    const auto found = files->read.find(dss_data_file_key(value.substr(file.begin, file.size)));
    if (found == files->read.end()) return std::nullopt;
    return found->second->text();
  };
  // Why the last multiplier list came back empty-handed.
  std::string_view list_unread;
  const auto multipliers = [&](const RawProperty& property) -> std::optional<std::vector<double>> {
    std::vector<double> numbers;
    const std::size_t count = point_count();
    list_unread = k_shape_value_unread;
    if (property.value.find('=') != std::string_view::npos) {
      // Numbers read from a data file read with the script.
      const std::optional<DssDataFileName> file = find_dss_data_file(*property.name, property.value);
      if (!file) return std::nullopt;
      const std::optional<DssFileNumbersForm> form = multiplier_file_form(property.value, *file);
      const std::optional<std::string_view> bytes = file_bytes(property.value, *file);
      if (form && !bytes) list_unread = k_shape_file_unread;
      if (!form || !bytes) return std::nullopt;
      return read_dss_file_numbers(*bytes, *form, count);
    }
    for (const std::string& item : split_dss_list(property.value, variables)) {
      if (numbers.size() >= count) break;
      const DssNumber number = eval_dss_number(item, false, variables);
      if (!number.ok()) return std::nullopt;
      numbers.push_back(number.value);
    }
    return numbers;
  };
  for (const RawProperty& property : shape.properties) {
    const std::string_view keyword = property.name ? load_shape_keyword(*property.name) : std::string_view{};
    if (keyword == "useactual") {
      use.use_actual = !property.value.empty() && (core::ascii_lower(property.value.front()) == 'y' ||
                                                   core::ascii_lower(property.value.front()) == 't');
    } else if (keyword == "npts") {
      const DssNumber number = eval_dss_number(property.value, property.quoted, variables);
      if (number.ok() && number.value >= 0 && number.value < 1e9) points = std::floor(number.value);
      else unread(k_shape_value_unread);
    } else if (keyword == "mult" || keyword == "pmult" || keyword == "qmult") {
      std::optional<std::vector<double>> numbers = multipliers(property);
      if (!numbers) unread(list_unread);
      else (keyword == "qmult" ? q : p) = std::move(*numbers);
    } else if (keyword == "csvfile" || keyword == "sngfile" || keyword == "dblfile") {
      // The multipliers from a file, each point after its hour where the interval is 0; a CSV
      // file's further values are not read.
      const std::optional<DssDataFileName> file = find_dss_data_file(keyword, property.value);
      const std::optional<std::string_view> bytes = file ? file_bytes(property.value, *file) : std::nullopt;
      DssFileNumbersForm form;
      if (keyword == "csvfile") {
        form.column = fixed_interval ? 1 : 2;
      } else {
        form.kind = keyword == "sngfile" ? DssFileNumbersForm::Kind::singles : DssFileNumbersForm::Kind::doubles;
        form.stride = fixed_interval ? 1 : 2;
      }
      std::optional<std::vector<double>> numbers =
          bytes ? read_dss_file_numbers(*bytes, form, point_count()) : std::nullopt;
      if (!numbers) unread(bytes ? k_shape_value_unread : k_shape_file_unread);
      else p = std::move(*numbers);
    } else if (keyword == "interval" || keyword == "sinterval" || keyword == "minterval") {
      // An interval of 0 gives each point its hour.
      const DssNumber number = eval_dss_number(property.value, property.quoted, variables);
      if (number.ok()) fixed_interval = number.value != 0;
      else unread(k_shape_value_unread);
    } else if (keyword == "qmax") {
      const DssNumber number = eval_dss_number(property.value, property.quoted, variables);
      if (number.ok()) q_max = number.value;
      else unread(k_shape_value_unread);
    } else if (keyword == "hour" || keyword == "mean" || keyword == "stddev" || keyword == "pmax" || keyword == "pbase" ||
               keyword == "qbase") {
      // No part of the power a load takes from the shape.
    } else {
      // Files, actions, copies, positional values and names of no load shape property.
      unread(k_shape_property_unread);
    }
  }
  if (!readable) return use;
  ShapePower power;
  if (!p.empty()) {
    std::size_t largest = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
      if (std::abs(p[i]) > std::abs(p[largest])) largest = i;
    }
    power.p = p[largest];
    power.q = largest < q.size() ? q[largest] : 0.0;
  }
  if (q_max) power.q = *q_max;
  use.power = power;
  return use;
}

// The load shapes of a script by folded name, found once, when the first load names a shape.
class LoadShapes {
 public:
  explicit LoadShapes(const RawScript& script) : script_(script) {}

  // The shape a load's shape property names, or null.
  const LoadShapeUse* find(std::string_view name) {
    if (!built_) build();
    const auto found = shapes_.find(dss_fold(name));
    return found == shapes_.end() ? nullptr : &found->second;
  }

 private:
  void build() {
    built_ = true;
    for (std::size_t position = 0; position < script_.objects.size(); ++position) {
      const RawObject& object = script_.objects[position];
      if (object.class_name != "loadshape") continue;
      shapes_.insert_or_assign(dss_fold(object.name),
                               load_shape_use(object, position, script_.readdressed.contains(position),
                                              &script_.variables, script_.data_files.get()));
    }
  }

  const RawScript& script_;
  bool built_ = false;
  std::map<std::string, LoadShapeUse, std::less<>> shapes_;
};

// `copied`: the ranges of the load's properties that "like=" copied from another load. The copy
// takes that load's power as it stood, whatever the load was given before: the replay starts
// afresh where each range starts, the ranges being that load's own properties in its order.
// `shape_effect` tells what a shape property at a place of the load does (OpenDSS sets the load's
// kW and kvar from a UseActual shape when the property is assigned).
template <typename ShapeEffectAt>
LoadPower replay_load_power(const RawObject& object, DssReadContext& context, PropertyView& view,
                            std::span<const std::pair<std::uint32_t, std::uint32_t>> copied,
                            ShapeEffectAt&& shape_effect) {
  LoadPower power;
  const auto finish_statement = [&power] {
    if (power.allocated) {
      if (power.pf_in_statement) power.kvar = power.kvar_of_pf();
      else if (!power.kvar_made) power.kvar = LoadPower{}.kvar_of_pf();
    } else if (power.kvar_mode) {
      const double h = std::hypot(power.kw, power.kvar);
      if (h > 0) power.pf = (power.kw * power.kvar < 0) ? -(power.kw / h) : power.kw / h;
    } else {
      if (power.kva_mode) power.kw = power.kva * std::abs(power.pf);
      power.kvar = power.kvar_of_pf();
    }
    power.kvar_made = true;
    power.pf_in_statement = false;
  };
  const auto copy_starts = [copied](std::size_t at) {
    return std::any_of(copied.begin(), copied.end(), [at](const auto& range) { return range.first == at; });
  };
  // A power factor stated before a copy in its statement: OpenDSS's copy leaves the statement's
  // mark of it, so that the statement, ending after the copy, makes the kvar of the power factor.
  // The copied range is replayed in statements of its own; the mark is set again for the rest of
  // the statement after it (which begins where the range ends).
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::size_t marked_after = k_none;
  const auto enter_copy = [&](std::size_t at) {
    if (power.pf_in_statement) {
      for (const auto& range : copied) {
        if (range.first == at) marked_after = marked_after == k_none ? range.second : std::max<std::size_t>(marked_after, range.second);
      }
    }
    power = LoadPower{};
  };
  std::size_t begin = 0;
  const auto replay = [&](std::size_t end) {
    if (marked_after != k_none && begin == marked_after) {
      power.pf_in_statement = true;
      marked_after = k_none;
    }
    for (std::size_t i = begin; i < end; ++i) {
      // OpenDSS's copy takes the original's power but not the energy it was given by: after the
      // copied properties the energy, its days and its factor are a new load's again.
      if (std::any_of(copied.begin(), copied.end(), [i](const auto& range) { return range.second == i; })) {
        const LoadPower fresh;
        power.kwh = fresh.kwh;
        power.kwh_days = fresh.kwh_days;
        power.cfactor = fresh.cfactor;
      }
      if (copy_starts(i)) enter_copy(i);
      const RawProperty& property = object.properties[i];
      const LoadPowerName which = load_power_name(property);
      if (which == LoadPowerName::other) continue;
      if (which == LoadPowerName::shape) {
        const std::optional<ShapePower> shape = shape_effect(i, property);
        if (!shape) continue;
        // The shape's power replaces the load's: with the power factor kept where the load follows
        // one it was given, as the pair otherwise.
        power.kw = shape->p;
        power.kw_given = true;
        power.kva_mode = false;
        if (power.kvar_mode || power.allocated || !power.pf_given) {
          power.kvar = shape->q;
          power.kvar_made = true;
          power.kvar_mode = true;
          power.allocated = false;
        }
        continue;
      }
      const double held = which == LoadPowerName::kvar               ? power.kvar
                          : which == LoadPowerName::kw               ? power.kw
                          : which == LoadPowerName::kva              ? power.kva
                          : which == LoadPowerName::xfkva            ? power.xfkva
                          : which == LoadPowerName::allocationfactor ? power.allocation
                          : which == LoadPowerName::kwh              ? power.kwh
                          : which == LoadPowerName::kwhdays          ? power.kwh_days
                          : which == LoadPowerName::cfactor          ? power.cfactor
                                                                     : power.pf;
      const auto value = which == LoadPowerName::pf ? read_power_factor(context, view, &property, held)
                                                    : read_number(context, view, &property, held);
      if (!value) continue;
      if (which == LoadPowerName::pf) {
        power.pf = *value;
        power.pf_given = true;
        power.pf_in_statement = true;
        continue;
      }
      power.kvar_mode = which == LoadPowerName::kvar;
      power.kva_mode = which == LoadPowerName::kva;
      power.allocated = which == LoadPowerName::xfkva || which == LoadPowerName::allocationfactor;
      if (which == LoadPowerName::kwh || which == LoadPowerName::kwhdays || which == LoadPowerName::cfactor) {
        (which == LoadPowerName::kwh ? power.kwh : which == LoadPowerName::kwhdays ? power.kwh_days : power.cfactor) =
            *value;
        power.kw = power.kwh / (power.kwh_days * 24.0) * power.cfactor;
        power.kw_given = true;
      } else if (which == LoadPowerName::kvar) {
        power.kvar = *value;
        power.kvar_made = true;
      } else if (which == LoadPowerName::kw) {
        power.kw = *value;
        power.kw_given = true;
      } else if (which == LoadPowerName::kva) {
        power.kva = *value;
        power.kw_given = true;
      } else {
        (which == LoadPowerName::xfkva ? power.xfkva : power.allocation) = *value;
        if (power.xfkva > 0.0) {
          power.kw = power.xfkva * power.allocation * std::abs(power.pf);
          power.kvar = power.kvar_of_pf();
          power.kvar_made = true;
          power.kw_given = true;
        }
      }
    }
    // A copy of a load without properties ends the list.
    if (end == object.properties.size() && copy_starts(end)) enter_copy(end);
    finish_statement();
    begin = end;
  };
  for (std::uint64_t end : object.statement_ends) replay(std::min<std::size_t>(end, object.properties.size()));
  if (object.statement_ends.empty() || begin < object.properties.size()) replay(object.properties.size());
  return power;
}

// The extras of a load that hold only what the load pass sets (no property left unconsulted,
// none unusable), by what they were made from: a feeder's loads carry a few, and a load that
// carries one of them takes it without its entries being made again.
struct LoadExtrasSource {
  // The written connection, voltage and phase count (their texts, which a number's entry is made
  // from), the numbers read, and the power factor kept.
  const RawProperty* conn = nullptr;
  const RawProperty* kv = nullptr;
  const RawProperty* phases = nullptr;
  double kv_read = 0;
  std::uint64_t phases_read = 0;
  std::uint64_t model = 0;
  bool pf_kept = false;
  double pf = 0;
};

struct HeldLoadExtras {
  // A written value held: its text and whether it was quoted, or none written.
  struct Written {
    bool given = false;
    bool quoted = false;
    std::string text;
    explicit Written(const RawProperty* written = nullptr)
        : given(written != nullptr), quoted(given && written->quoted) {
      if (given) text.assign(written->value);
    }
    bool matches(const RawProperty* written) const noexcept {
      if (written == nullptr) return !given;
      return given && quoted == written->quoted && core::same_short_text(text, written->value);
    }
  };

  HeldLoadExtras() = default;
  HeldLoadExtras(const LoadExtrasSource& source, const Extras& made)
      : conn(source.conn), kv(source.kv), phases(source.phases),
        kv_read(std::bit_cast<std::uint64_t>(source.kv_read)), phases_read(source.phases_read),
        model(source.model), pf_kept(source.pf_kept),
        pf(source.pf_kept ? std::bit_cast<std::uint64_t>(source.pf) : 0), extras(made) {}

  bool matches(const LoadExtrasSource& source) const noexcept {
    return model == source.model && phases_read == source.phases_read &&
           kv_read == std::bit_cast<std::uint64_t>(source.kv_read) && pf_kept == source.pf_kept &&
           (!pf_kept || pf == std::bit_cast<std::uint64_t>(source.pf)) && conn.matches(source.conn) &&
           kv.matches(source.kv) && phases.matches(source.phases);
  }

  Written conn;
  Written kv;
  Written phases;
  std::uint64_t kv_read = 0;
  std::uint64_t phases_read = 0;
  std::uint64_t model = 0;
  bool pf_kept = false;
  std::uint64_t pf = 0;
  Extras extras;
};

}  // namespace

void read_loads(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  network.loads.reserve(network.loads.size() + script.of("load").size());
  BusSpec spec;  // its storage reused from load to load
  VoltageModelPool voltage_models;
  RecentEntries<HeldLoadExtras> recent_extras;
  // Most loads of a feeder write their phase count, voltage and model alike.
  RecentReadNumbers<std::optional<std::uint64_t>> phase_counts_read;
  RecentReadNumbers<std::optional<double>> voltages_read;
  RecentReadNumbers<std::optional<std::uint64_t>> models_read;
  enum Name : std::size_t {
    phases_name, conn_name, kv_name, kw_name, kvar_name, pf_name, model_name, bus1_name, zipv_name, kva_name,
    cvrwatts_name, cvrvars_name
  };
  PropertyNames<12> names{
      {"phases", "conn", "kv", "kw", "kvar", "pf", "model", "bus1", "zipv", "kva", "cvrwatts", "cvrvars"}};
  LoadShapes shapes{script.script()};
  // The loads whose power a UseActual shape sets in a way the reader cannot tell.
  UntoldPowers untold_loads;
  for (const RawObject* each : script.of("load")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    // A value found unusable is reported: no finding made for the load means none was noted.
    const std::uint64_t findings_before = context.findings.size() + context.dropped_findings;
    const std::string_view name = object.name;
    const RawProperty* const written_phases = names.get(view, phases_name);
    const auto counted = phase_counts_read.read(context, written_phases,
                                          [&] { return read_count_property(context, view, written_phases, 3); });
    if (!counted) mark_defaulted(context, "load", name, "phases");
    const std::size_t phases = counted.value_or(3);
    bool delta = false;
    const RawProperty* const conn = names.get(view, conn_name);
    if (conn != nullptr) delta = names_delta(conn->value);
    const RawProperty* const written_kv = names.get(view, kv_name);
    const std::optional<double> read_kv =
        voltages_read.read(context, written_kv, [&] { return read_number(context, view, written_kv, 12.47); });
    if (!read_kv) mark_defaulted(context, "load", name, "kv");
    const double kv = read_kv.value_or(12.47);
    const std::size_t position = static_cast<std::size_t>(&object - script.script().objects.data());
    // The shape properties naming a UseActual shape the reader cannot evaluate, by place.
    std::vector<std::size_t> untold_at;
    const LoadPower power = replay_load_power(
        object, context, view, script.like_ranges(object),
        [&](std::size_t at, const RawProperty& property) -> std::optional<ShapePower> {
          const LoadShapeUse* shape = shapes.find(property.value);
          // A shape made after the load is none OpenDSS has when the load's first statement names it.
          const bool first_statement = object.statement_ends.empty() || at < object.statement_ends[0];
          if (shape == nullptr || !shape->use_actual || (shape->position > position && first_statement)) {
            return std::nullopt;
          }
          if (!shape->power || shape->position > position) {
            untold_loads.add(name, shape->power ? k_shape_made_later : shape->unread);
            untold_at.push_back(at);
            return std::nullopt;
          }
          return shape->power;
        });
    if (!power.kw_given) mark_defaulted(context, "load", name, "kw");
    (void)names.get(view, kw_name);
    (void)names.get(view, kvar_name);
    (void)names.get(view, pf_name);
    (void)names.get(view, kva_name);
    const bool pf_kept = power.follows_pf();
    if (!power.pf_given && pf_kept) mark_defaulted(context, "load", name, "pf");
    const RawProperty* const written_model = names.get(view, model_name);
    std::uint64_t model =
        models_read.read(context, written_model, [&] { return read_count_property(context, view, written_model, 1); })
            .value_or(1);
    // OpenDSS takes a load model of 1 to 8 alone: any other number it refuses, and its compile
    // stops there with the load of model 1.
    if (const std::optional<StatedModel> stated = stated_model(context, written_model, 1, 8)) {
      if (stated->refused) {
        report_refused_model(context, *written_model, "load", name, 1, 8, "model 1, constant power");
      }
      model = static_cast<std::uint64_t>(stated->model);
    }
    const RawProperty* bus1 = names.get(view, bus1_name);
    read_bus_spec_into(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{}, spec);
    const std::size_t connected = (phases == 3 && delta) ? 3 : phases + 1;

    // Made in its place in the table (room for every load was set aside above).
    DistLoad& load = network.loads.emplace_back();
    load.name = name;
    load.bus = spec.name;
    load.terminal_map = build_terminal_map(context, spec, phases, connected, connected);
    load.configuration = phases == 1 ? DistConfiguration::single_phase
                                     : (delta ? DistConfiguration::delta : DistConfiguration::wye);
    // The CVR exponents are the model's own values (consulted before the extras are taken).
    double gamma_p = 1.0;
    double gamma_q = 2.0;
    if (model == 4) {
      gamma_p = read_number_or(context, view, names.get(view, cvrwatts_name), gamma_p);
      gamma_q = read_number_or(context, view, names.get(view, cvrvars_name), gamma_q);
    }
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    // Such a shape assigned after the load's last power property sets the power in OpenDSS: its
    // properties are named, to be written after the power the load keeps.
    if (!untold_at.empty()) {
      std::size_t last_power = 0;
      for (std::size_t at = 0; at < object.properties.size(); ++at) {
        const LoadPowerName which = load_power_name(object.properties[at]);
        if (which != LoadPowerName::other && which != LoadPowerName::shape) last_power = at + 1;
      }
      std::string after;
      for (const std::size_t at : untold_at) {
        const std::string_view shape_name = *object.properties[at].name;
        if (at < last_power || after.find(shape_name) != std::string::npos) continue;
        after += core::str_cat(after.empty() ? "" : " ", shape_name);
      }
      if (!after.empty()) extras.insert_or_assign_text(k_shape_applied_extra, after);
    }
    const double volts = (!delta && phases >= 2) ? kv * 1000.0 / 1.7320508075688772 : kv * 1000.0;
    if (model == 8 || model == 3 || model == 7) {
      // Models 3 (constant P, quadratic Q) and 7 (constant P, Q through a fixed reactance) are the
      // ZIP model whose active power is all constant power and reactive power all impedance.
      std::array<double, 6> coefficients{0.0, 0.0, 1.0, 1.0, 0.0, 0.0};
      bool coefficients_known = model != 8;
      if (model == 8) {
        const RawProperty* const zipv = names.get(view, zipv_name);
        const auto numbers = read_number_list(context, view, zipv, "no ZIP coefficients");
        if (numbers && numbers->size() >= 6) {
          std::copy_n(numbers->begin(), 6, coefficients.begin());
          coefficients_known = true;
        } else if (zipv == nullptr || numbers) {
          add_finding(context, core::new_diagnostic(
              k_read_dss_value_defaulted,
              core::str_cat("load ", name, ": model=8 ",
                            zipv == nullptr ? std::string{"without zipv"}
                                            : core::str_cat("with ", numbers->size(), " zipv values"),
                            " has no ZIP coefficients (OpenDSS refuses to solve it); the voltage model has none")));
        }
      }
      ZipModel zip;
      zip.v_nom = FloatList(phases, volts);
      if (coefficients_known) {
        zip.alpha_z = FloatList(phases, coefficients[0]);
        zip.alpha_i = FloatList(phases, coefficients[1]);
        zip.alpha_p = FloatList(phases, coefficients[2]);
        zip.beta_z = FloatList(phases, coefficients[3]);
        zip.beta_i = FloatList(phases, coefficients[4]);
        zip.beta_p = FloatList(phases, coefficients[5]);
      }
      load.voltage_model = voltage_models.share(std::move(zip));
    } else if (model == 4) {
      // The CVR model: active and reactive power each follow the voltage to their own exponent.
      load.voltage_model = voltage_models.share(
          ExponentialModel{FloatList(phases, volts), FloatList(phases, gamma_p), FloatList(phases, gamma_q)});
    } else if (model == 2) {
      load.voltage_model = voltage_models.share_uniform<ConstantImpedanceModel>(phases, volts);
    } else if (model == 5) {
      load.voltage_model = voltage_models.share_uniform<ConstantCurrentModel>(phases, volts);
    } else {
      load.voltage_model = voltage_models.share_uniform<ConstantPowerModel>(phases, volts);
    }
    // Extras of the pass's own entries alone are found among those of the loads read last.
    const bool keyed = extras.empty() && context.findings.size() + context.dropped_findings == findings_before;
    // The power factor is kept only when the reactive power follows from it.
    const LoadExtrasSource source{conn, written_kv, written_phases, kv, phases, model, pf_kept, power.pf};
    const HeldLoadExtras* const recent =
        keyed ? recent_extras.find([&source](const HeldLoadExtras& held) { return held.matches(source); }) : nullptr;
    if (recent != nullptr) {
      load.extras = recent->extras;
    } else {
      // Every name set here was consulted above, so none is among the extras the view gave: each
      // is set in name order, most often past the last one held.
      if (conn != nullptr) extras.insert_or_assign_text("conn", conn->value);
      extras.insert_or_assign("kv", written_kv != nullptr ? extra_value_of_text(*written_kv, context.variables)
                                                          : json_number(kv));
      if (model != 1) extras.insert_or_assign("model", json_integer(model));
      if (pf_kept) extras.insert_or_assign("pf", json_number(power.pf));
      extras.insert_or_assign("phases", written_phases != nullptr
                                            ? extra_value_of_text(*written_phases, context.variables)
                                            : json_integer(phases));
      load.extras = record_element_extras(context, view);
      if (keyed) recent_extras.remember(HeldLoadExtras{source, load.extras});
    }
    const double share = phases == 0 ? 0.0 : 1000.0 / static_cast<double>(phases);
    load.p_nom = FloatList(phases, power.kw * share);
    load.q_nom = FloatList(phases, power.kvar * share);
  }
  untold_loads.report(context, "load",
                      "a load shape they name says UseActual, which sets a load's kW and kvar from the shape when "
                      "the load names it",
                      "the loads keep the powers they state");
}

void read_generators(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  LoadShapes shapes{script.script()};
  // The generators whose power a UseActual shape sets in a way the reader cannot tell.
  UntoldPowers untold_generators;
  for (const RawObject* each : script.of("generator")) {
    const RawObject& object = *each;
    const std::size_t position = static_cast<std::size_t>(&object - script.script().objects.data());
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
      // As OpenDSS derives it: kvar takes the sign of kw (a motor's is negative), turned by a
      // negative power factor.
      if (pf != 0) kvar = (pf < 0 ? -1.0 : 1.0) * std::abs(std::tan(std::acos(pf))) * kw;
    };
    // OpenDSS's kvar limits and the kvar it holds: a power assigned sets the limits anew to twice
    // the kvar it makes (the kvar's sign where kvar itself is assigned, kW's otherwise, so a
    // negative one crosses them) and is held as it stands; at the end of each statement a model-3
    // generator brings the kvar it holds within the limits (above the upper one: the upper one;
    // else below the lower one: the lower one, so crossed limits turn it from one to the other
    // statement by statement), and another model gives the nominal kvar back.
    std::int64_t model = 1;
    double kvar_above = 120.0;
    double kvar_below = -120.0;
    bool limits_stated = false;
    double held_kvar = kvar;
    const RawProperty* refused_model = nullptr;
    const auto hold_kvar = [&] {
      if (model != 3) {
        held_kvar = kvar;
      } else if (held_kvar > kvar_above) {
        held_kvar = kvar_above;
      } else if (held_kvar < kvar_below) {
        held_kvar = kvar_below;
      }
    };
    std::size_t statement = 0;
    const auto limits_from = [&](double twice_of) {
      kvar_above = 2.0 * twice_of;
      kvar_below = -kvar_above;
      held_kvar = kvar;
    };
    // The kvar of kW at the power factor before a negative factor turns it.
    const auto kw_kvar = [&] { return pf != 0 ? std::abs(std::tan(std::acos(pf))) * kw : kvar; };
    for (std::size_t at = 0; at < object.properties.size(); ++at) {
      // The statements that ended before this property.
      for (; statement < object.statement_ends.size() && object.statement_ends[statement] <= at; ++statement) {
        hold_kvar();
      }
      const RawProperty& property = object.properties[at];
      if (!property.name) continue;
      const std::string_view property_name = *property.name;
      if (property_name == "model") {
        if (const std::optional<StatedModel> stated = stated_model(context, &property, 1, 7)) {
          if (stated->refused) {
            if (refused_model == nullptr) refused_model = &property;
            continue;
          }
          model = stated->model;
        }
        continue;
      }
      if (property_name == "maxkvar" || property_name == "minkvar") {
        const DssNumber limit = eval_dss_number(property.value, property.quoted, context.variables);
        if (!limit.ok() || std::isnan(limit.value)) continue;
        (property_name == "maxkvar" ? kvar_above : kvar_below) = limit.value;
        limits_stated = true;
        continue;
      }
      if (property_name == "yearly" || property_name == "daily" || property_name == "duty") {
        // OpenDSS sets a generator's kW and kvar from a UseActual shape when the generator names
        // it, as a stated kW and then kvar would.
        const LoadShapeUse* shape = shapes.find(property.value);
        const bool first_statement = object.statement_ends.empty() || at < object.statement_ends[0];
        if (shape == nullptr || !shape->use_actual || (shape->position > position && first_statement)) continue;
        if (!shape->power || shape->position > position) {
          untold_generators.add(name, shape->power ? k_shape_made_later : shape->unread);
          continue;
        }
        kw = shape->power->p;
        const double h = std::hypot(kw, shape->power->q);
        pf = h == 0 ? 1.0 : kw / h;
        if (kw * shape->power->q < 0) pf = -pf;
        kvar = shape->power->q;
        limits_from(kvar);
        kw_given = true;
        reactive_given = true;
        continue;
      }
      if (property_name != "kw" && property_name != "pf" && property_name != "kvar") continue;
      const double held = property_name == "kw" ? kw : (property_name == "pf" ? pf : kvar);
      const auto value = property_name == "pf" ? read_power_factor(context, view, &property, held)
                                               : read_number(context, view, &property, held);
      if (!value) continue;
      if (property_name == "kw") {
        kw = *value;
        kw_given = true;
        follow_power_factor();
        limits_from(kw_kvar());
      } else if (property_name == "pf") {
        pf = *value;
        reactive_given = true;
        follow_power_factor();
        limits_from(kw_kvar());
      } else {
        const double h = std::hypot(kw, *value);
        pf = h == 0 ? 1.0 : kw / h;
        if (kw * *value < 0) pf = -pf;
        kvar = *value;
        reactive_given = true;
        limits_from(kvar);
      }
    }
    for (; statement < std::max<std::size_t>(object.statement_ends.size(), 1); ++statement) hold_kvar();
    if (refused_model != nullptr) {
      report_refused_model(context, *refused_model, "generator", name, 1, 7, core::str_cat("model ", model));
    }
    if (!kw_given) mark_defaulted(context, "generator", name, "kw");
    if (!reactive_given) mark_defaulted(context, "generator", name, "kvar");
    (void)view.get("kw");
    (void)view.get("kvar");
    (void)view.get("pf");
    const double kv = numeric_property_or_default(context, view, "kv", "generator", name, 12.47);
    const RawProperty* written_max = view.get("maxkvar");
    const RawProperty* written_min = view.get("minkvar");
    // The limits OpenDSS holds, where they were stated or a model-3 generator solves within them;
    // a stated one that does not evaluate is kept as written.
    const auto limit = [&](const RawProperty* written, double held) -> std::optional<double> {
      const bool held_here = written != nullptr ? read_number(context, view, written, "no limit").has_value()
                                                : limits_stated || model == 3;
      return held_here ? std::optional(held) : std::nullopt;
    };
    const std::optional<double> max_kvar = limit(written_max, kvar_above);
    const std::optional<double> min_kvar = limit(written_min, kvar_below);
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
    generator.q_nom = FloatList(phases, held_kvar * share);
    if (min_kvar) generator.q_min = FloatList(phases, *min_kvar * share);
    if (max_kvar) generator.q_max = FloatList(phases, *max_kvar * share);
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    // The model in force, where OpenDSS refused a later one: a write states what it took.
    if (refused_model != nullptr) {
      if (model == 1) {
        extras.erase("model");
      } else {
        extras.insert_or_assign_text("model", std::to_string(model));
      }
    }
    retain_kv_phases_conn(context.variables, view, extras, kv, phases);
    generator.extras = record_element_extras(context, view);
    network.generators.push_back(std::move(generator));
  }
  untold_generators.report(context, "generator",
                           "a load shape they name says UseActual, which sets a generator's kW and kvar from the "
                           "shape when the generator names it",
                           "the generators keep the powers they state");
}

}  // namespace kelvane::dist::read_internal
