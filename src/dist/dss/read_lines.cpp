// Typed OpenDSS passes of line codes, lines and switches, and of the switch controls that open them.
#include "dist/dss/read_internal.h"

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/untyped.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

void read_linecodes(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                    LineCodeRegister& codes) {
  network.linecodes.reserve(network.linecodes.size() + script.of("linecode").size());
  for (const RawObject* each : script.of("linecode")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto counted = read_count_property(context, view, view.get("nphases"), 3);
    if (!counted) mark_defaulted(context, "linecode", name, "nphases");
    const std::size_t n = counted.value_or(3);
    const RawProperty* units = view.get("units");
    const std::optional<double> unit =
        read_length_units(context, units ? std::optional<std::string_view>{units->value} : std::nullopt, "linecode",
                          name);
    const double u = unit.value_or(1.0);
    codes.by_name.insert_or_assign(dss_fold(name), LineCodeRegister::Code{unit, n});
    const double frequency = read_number_or(context, view, view.get("basefreq"), network.base_frequency);
    ImpedanceMatrices matrices = read_impedance_matrices(context, view, n, "linecode", name);
    if (matrices.none_given) mark_defaulted(context, "linecode", name, "rmatrix");
    const double susceptance = 2.0 * k_pi * frequency * 1e-9 / u * 0.5;
    const double emergency = numeric_property_or_default(context, view, "emergamps", "linecode", name, 600.0);

    // Made in its place in the table (room for every code was set aside above).
    DistLineCode& code = network.linecodes.emplace_back();
    code.name = name;
    code.n_conductors = n;
    code.b_to = scale_matrix(std::move(matrices.c), susceptance);
    code.b_from = code.b_to;
    zero_matrix_into(code.g_to, n);
    code.g_from = code.g_to;
    code.i_max = FloatList(n, emergency);
    // Built in the context's storage for an element's extras, which the next code reuses.
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    if (units) put_text(extras, "units", units->value);
    for (const auto& [property, written] : matrices.unusable) put_text(extras, property, written);
    code.extras = record_element_extras(context, view);
    code.r_series = scale_matrix(std::move(matrices.r), 1.0 / u);
    code.x_series = scale_matrix(std::move(matrices.x), 1.0 / u);
  }
}

namespace {

// The phase count of a line: its own "phases", or its code's when the code was named last. The
// declared code the line names is left in `code`, null when it names none or an unknown one.
std::size_t line_phase_count(const RawObject& object, DssReadContext& context, PropertyView& view,
                             const LineCodeRegister& codes, const LineCodeRegister::Code*& code) {
  const RawProperty* written_phases = view.get("phases");
  std::optional<std::uint64_t> from_code;
  code = nullptr;
  if (const RawProperty* named = view.get("linecode")) {
    DssFoldBuffer folded;
    if (const auto found = codes.by_name.find(folded.fold(named->value)); found != codes.by_name.end()) {
      code = &found->second;
      from_code = code->phases;
    }
  }
  const std::optional<std::uint64_t> phases =
      read_count_property(context, view, written_phases, from_code.value_or(3));
  bool code_named_last = false;
  for (auto it = object.properties.rbegin(); it != object.properties.rend(); ++it) {
    if (!it->name) continue;
    const std::string_view written = *it->name;
    if (written == "linecode" || written == "phases") {
      code_named_last = written == "linecode";
      break;
    }
  }
  if (phases) return (from_code && code_named_last) ? *from_code : *phases;
  return from_code.value_or(3);
}

// Whether a property name is one of the geometry family: "geometry", "spacing", "wires",
// "cncables" or "tscables" (told apart by their lengths and first letters, then compared whole).
bool names_geometry_property(std::string_view name) noexcept {
  if (name.size() < 5) return false;
  switch (name.front()) {
    case 'w':
      return name == "wires";
    case 's':
      return name == "spacing";
    case 'g':
      return name == "geometry";
    case 'c':
      return name == "cncables";
    case 't':
      return name == "tscables";
    default:
      return false;
  }
}

// Whether the line assigns any property of the geometry family: one look at each of its
// properties rather than a look-up per name of the family.
bool assigns_geometry(const RawObject& object) noexcept {
  for (const RawProperty& property : object.properties) {
    if (property.name && names_geometry_property(*property.name)) return true;
  }
  return false;
}

}  // namespace

void read_lines(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                LineCodeRegister& codes) {
  network.lines.reserve(network.lines.size() + script.of("line").size());
  // The two ends' specifications, their storage reused from line to line.
  BusSpec from;
  BusSpec to;
  // The line code names written last, each held once for the lines that write it alike (a feeder's
  // lines name a few codes): a name met again is found among them without an allocation.
  std::array<std::pair<std::string_view, SharedText>, 8> code_names;
  std::size_t code_names_held = 0;
  const auto shared_code_name = [&](std::string_view written) -> const SharedText& {
    for (std::size_t i = 0; i < std::min(code_names_held, code_names.size()); ++i) {
      if (code_names[i].first == written) return code_names[i].second;
    }
    std::pair<std::string_view, SharedText>& made = code_names[code_names_held++ % code_names.size()];
    made = {written, SharedText{written}};
    return made.second;
  };
  for (const RawObject* each : script.of("line")) {
    const RawObject& object = *each;
    const ConsumedObject consumed{context, object};
    PropertyView view{object};
    const std::string_view name = object.name;
    if (assigns_geometry(object)) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_geometry_unresolved,
          str_cat("line ", name, ": geometry-derived conductor impedances are unresolved; the complete source object "
                                 "is retained without a synthetic linecode or terminal map")));
      network.untyped.push_back(untyped_object_from_raw(object));
      continue;
    }
    const LineCodeRegister::Code* declared_code = nullptr;
    const std::size_t n = line_phase_count(object, context, view, codes, declared_code);
    const RawProperty* bus1 = view.get("bus1");
    const RawProperty* bus2 = view.get("bus2");
    read_bus_spec_into(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{}, from);
    read_bus_spec_into(context, view, bus2 ? std::string_view{bus2->value} : std::string_view{}, to);
    TerminalList map_from = build_terminal_map(context, from, n, n, n);
    TerminalList map_to = build_terminal_map(context, to, n, n, n);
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
      line_switch.extras = record_extras(context, view, std::move(extras));
      network.switches.push_back(std::move(line_switch));
      continue;
    }
    const RawProperty* units = view.get("units");
    const std::optional<double> line_unit =
        read_length_units(context, units ? std::optional<std::string_view>{units->value} : std::nullopt, "line", name);
    const double written_length = numeric_property_or_default(context, view, "length", "line", name, 1.0);

    // Made in its place in the table (room for every line was set aside above).
    DistLine& line = network.lines.emplace_back();
    line.name = name;
    line.bus_from = from.name;
    line.bus_to = to.name;
    line.terminal_map_from = std::move(map_from);
    line.terminal_map_to = std::move(map_to);
    UnusableMatrices unusable_matrices;
    double factor = 1.0;
    if (const RawProperty* code = view.get("linecode")) {
      if (declared_code != nullptr && declared_code->length_unit) {
        factor = line_unit.value_or(*declared_code->length_unit);
      }
      line.linecode = shared_code_name(code->value);
      if (declared_code == nullptr) codes.lines_of_other_codes.push_back(network.lines.size() - 1);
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
      inline_code.b_to =
          scale_matrix(std::move(matrices.c), 2.0 * k_pi * network.base_frequency * 1e-9 / factor * 0.5);
      inline_code.b_from = inline_code.b_to;
      zero_matrix_into(inline_code.g_to, n);
      inline_code.g_from = inline_code.g_to;
      inline_code.r_series = scale_matrix(std::move(matrices.r), 1.0 / factor);
      inline_code.x_series = scale_matrix(std::move(matrices.x), 1.0 / factor);
      inline_code.i_max = FloatList(n, numeric_property_or_default(context, view, "emergamps", "line", name, 600.0));
      line.linecode = inline_code.name;
      codes.inline_names.insert(dss_fold(inline_code.name));
      network.linecodes.push_back(std::move(inline_code));
      unusable_matrices = std::move(matrices.unusable);
    }
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    if (units) put_text(extras, "units", units->value);
    for (const auto& [property, text] : unusable_matrices) put_text(extras, property, text);
    line.extras = record_element_extras(context, view);
    line.length = written_length * factor;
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

}  // namespace kelvane::dist::read_internal
