// Typed OpenDSS passes of line codes, lines and switches, and of the switch controls that open them.
#include "dist/dss/read_internal.h"

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/untyped.h"
#include "dist/kron/neutral_kron.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

namespace {

// Whether a line code asks for its neutral to be eliminated (`kron` of "y..." or "t...", OpenDSS's
// yes), without consulting the property: its text stays in the extras.
bool kron_asked(const PropertyView& view) {
  const RawProperty* const kron = view.peek("kron");
  if (kron == nullptr || kron->value.empty()) return false;
  const char first = core::ascii_lower(kron->value.front());
  return first == 'y' || first == 't';
}

// The position of the conductor `kron` eliminates among n: the `neutral` written before it (from
// 1), else the last, as OpenDSS reduces the code when it meets `kron`.
std::size_t kron_neutral_position(DssReadContext& context, PropertyView& view, std::size_t n) {
  const RawProperty* const kron = view.peek("kron");
  const RawProperty* const neutral = view.get("neutral");
  if (neutral == nullptr || kron == nullptr || !std::less<const RawProperty*>{}(neutral, kron)) return n - 1;
  const auto counted = read_count_property(context, view, neutral, n);
  return counted && *counted >= 1 && *counted <= n ? static_cast<std::size_t>(*counted - 1) : n - 1;
}

}  // namespace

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
    ImpedanceMatrices matrices = read_impedance_matrices(context, view, n, "linecode", name, frequency);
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
    // `kron=yes` eliminates the last conductor (the neutral, held at zero voltage) as OpenDSS does;
    // the mark stays in the extras, and the lines of the code have one phase less.
    if (kron_asked(view) && n > 1) {
      // The one rating of the code's conductors is the rating of those it keeps.
      code.i_max = std::nullopt;
      std::variant<DistLineCode, std::string> reduced =
          kron_reduce_line_code(code, kron_neutral_position(context, view, n));
      code.i_max = FloatList(n, emergency);
      if (DistLineCode* made = std::get_if<DistLineCode>(&reduced)) {
        made->source.reset();
        made->i_max = FloatList(n - 1, emergency);
        code = std::move(*made);
        codes.by_name.insert_or_assign(dss_fold(name), LineCodeRegister::Code{unit, n - 1});
      } else {
        add_finding(context, core::new_diagnostic(
            k_read_dss_value_unsupported,
            str_cat("linecode ", name, ": kron=yes does not reduce (", std::get<std::string>(reduced),
                    "); the code keeps its ", n, " conductors")));
      }
    }
  }
}

namespace {

// The line codes the lines name, by the text each line writes: a feeder's lines name a few codes,
// most of them written alike by every line that names them. The last few texts met are held with
// the declared code each names and one shared copy of the text, so that a text met again is
// neither folded, looked up nor copied. (The texts are views of the script's text store.)
class NamedCodes {
 public:
  explicit NamedCodes(const LineCodeRegister& codes) noexcept : codes_(codes) {}

  // The place held for a written code name; the declared code it names is `code_of`.
  std::size_t find(std::string_view written) {
    const std::size_t held = std::min(held_, named_.size());
    for (std::size_t i = 0; i < held; ++i) {
      if (core::same_short_text(named_[i].written, written)) return i;
    }
    const std::size_t at = held_++ % named_.size();
    Named& made = named_[at];
    made.written = written;
    DssFoldBuffer folded;
    const auto found = codes_.by_name.find(folded.fold(written));
    made.code = found != codes_.by_name.end() ? &found->second : nullptr;
    made.text = SharedText{};
    made.text_made = false;
    return at;
  }
  // The declared code named at `at`, null for a name no code declares.
  const LineCodeRegister::Code* code_of(std::size_t at) const noexcept { return named_[at].code; }
  // The shared copy of the text held at `at`, made the first time it is asked for.
  const SharedText& text_of(std::size_t at) {
    Named& named = named_[at];
    if (!named.text_made) {
      named.text = SharedText{named.written};
      named.text_made = true;
    }
    return named.text;
  }

 private:
  struct Named {
    std::string_view written;
    const LineCodeRegister::Code* code = nullptr;
    SharedText text;
    bool text_made = false;
  };
  const LineCodeRegister& codes_;
  std::array<Named, 8> named_{};
  std::size_t held_ = 0;
};

// The ends of the lines read last, each with its bus specification and terminal map. A feeder's
// lines meet end to end and branch from one bus, so that many ends write a bus as one of the last
// few ends wrote it. An end written alike with as many phases names the same bus with the same
// nodes: registering them again would change nothing in the bus register, and its terminal map is
// the one made before. An end naming a node that is not a node number is reported for each line
// that writes it, so it is read again every time.
class LineEnds {
 public:
  struct End {
    std::string_view written;  // a view of the script's text store
    // The bus: a view of the written text, or of `spec` for a text of an unusual form.
    std::string_view name;
    BusSpec spec;
    TerminalList map;
  };

  // The end of `phases` phases written `written`, read now unless one is held alike; a new one
  // takes the place held longest, other than that of `kept` (the line's other end).
  const End& read(DssReadContext& context, const PropertyView& view, std::string_view written, std::size_t phases,
                  const End* kept) {
    // The ends are looked through from the one read last, by their keys first.
    const std::uint64_t key = key_of(written.size(), phases);
    for (std::size_t k = 1; k <= ends_.size(); ++k) {
      const std::size_t at = (next_ + ends_.size() - k) % ends_.size();
      if (keys_[at] == key && core::same_short_bytes(ends_[at].written.data(), written.data(), written.size())) {
        return ends_[at];
      }
    }
    std::size_t at = next_;
    if (&ends_[at] == kept) at = (at + 1) % ends_.size();
    next_ = (at + 1) % ends_.size();
    End& end = ends_[at];
    end.written = written;
    // A text of the usual form is read in place; any other through the full rule, which reports it.
    if (ShortBusSpec short_spec; read_short_bus_spec(written, short_spec)) {
      end.name = short_spec.name;
      end.map = build_terminal_map(context, short_spec.name, {short_spec.nodes.data(), short_spec.count}, phases,
                                   phases, phases);
      keys_[at] = key;
      return end;
    }
    read_bus_spec_into(context, view, written, end.spec);
    end.name = end.spec.name;
    end.map = build_terminal_map(context, end.spec, phases, phases, phases);
    const bool readable =
        std::none_of(end.spec.nodes.begin(), end.spec.nodes.end(), [](std::int32_t node) { return node < 0; });
    keys_[at] = readable ? key : k_not_held;
    return end;
  }

 private:
  // The key of an end held: its text's length and its phase count (at most 64), which no key of a
  // place not held equals.
  static constexpr std::uint64_t k_not_held = 0;
  static std::uint64_t key_of(std::size_t size, std::size_t phases) noexcept {
    return (static_cast<std::uint64_t>(size) << 8 | static_cast<std::uint64_t>(phases)) | (std::uint64_t{1} << 63);
  }
  std::array<End, 8> ends_{};
  std::array<std::uint64_t, 8> keys_{};
  std::size_t next_ = 0;
};

// The findings a read has made so far, kept or dropped: a reader that leaves it unchanged
// reported nothing.
std::uint64_t findings_made(const DssReadContext& context) noexcept {
  return context.findings.size() + context.dropped_findings;
}

// What the last line read from a value most lines write alike ("phases=3", "units=ft"), and the
// extras it got: a value written as the last one was gives what that one gave, without being read
// again, when reading it reported nothing. (The texts are views of the script's text store.)
class RepeatedValues {
 public:
  // The phase count written `written`, read now unless one of the last few was written alike (a
  // feeder's lines alternate between a few counts).
  std::optional<std::uint64_t> phases(DssReadContext& context, PropertyView& view, const RawProperty* written,
                                      std::uint64_t kept) {
    if (written != nullptr) {
      for (const CountRead& read : counts_) {
        if (read.read && read.quoted == written->quoted && core::same_short_text(read.text, written->value)) {
          return read.count;
        }
      }
    }
    const std::uint64_t before = findings_made(context);
    const std::optional<std::uint64_t> phases = read_count_property(context, view, written, kept);
    if (written != nullptr && phases && findings_made(context) == before) {
      counts_[next_count_] = CountRead{written->value, written->quoted, true, *phases};
      next_count_ = (next_count_ + 1) % counts_.size();
    }
    return phases;
  }

  // The length unit written `written` (null for none) of the line `name`, read now unless the
  // last one was written alike.
  std::optional<double> length_unit(DssReadContext& context, const RawProperty* written, std::string_view name) {
    if (written == nullptr) return std::nullopt;
    if (unit_read_ && core::same_short_text(unit_text_, written->value)) return unit_;
    const std::uint64_t before = findings_made(context);
    unit_ = read_length_units(context, std::string_view{written->value}, "line", name);
    unit_read_ = findings_made(context) == before;
    unit_text_ = written->value;
    return unit_;
  }

  // The extras of a line whose properties were all consulted: its written units alone (`units`,
  // null for none), made now unless the last such line wrote them alike.
  const Extras& units_extras(DssReadContext& context, const PropertyView& view, const RawProperty* units) {
    const std::string_view text = units != nullptr ? std::string_view{units->value} : std::string_view{};
    if (extras_made_ && extras_with_units_ == (units != nullptr) && core::same_short_text(extras_units_, text)) {
      return extras_;
    }
    DssExtras& extras = context.element_extras;
    extras.clear();
    if (units) put_text(extras, "units", units->value);
    extras_ = record_element_extras(context, view);
    extras_made_ = true;
    extras_with_units_ = units != nullptr;
    extras_units_ = text;
    return extras_;
  }

 private:
  struct CountRead {
    std::string_view text;
    bool quoted = false;
    bool read = false;
    std::uint64_t count = 0;
  };
  std::array<CountRead, 4> counts_{};
  std::size_t next_count_ = 0;
  std::string_view unit_text_;
  bool unit_read_ = false;
  std::optional<double> unit_;
  std::string_view extras_units_;
  bool extras_with_units_ = false;
  bool extras_made_ = false;
  Extras extras_;
};

// The length written on a line (its `length` property, null when it writes none), as
// `numeric_property_or_default` reads it: a value that evaluates (as nearly every one does) is read
// where it stands, any other through the reader that reports it.
double line_length(DssReadContext& context, PropertyView& view, std::string_view name, const RawProperty* length) {
  if (length != nullptr) {
    if (const DssNumber number = eval_dss_number(length->value, length->quoted, context.variables); number.ok()) {
      return number.value;
    }
  }
  if (const std::optional<double> value = read_number(context, view, length, 1.0)) return *value;
  mark_defaulted(context, "line", name, "length");
  return 1.0;
}

// The names a line is asked for, by their places in the class's keyword list.
enum LineName : std::size_t { phases_name, linecode_name, bus1_name, bus2_name, switch_name, units_name, length_name,
                              emergamps_name };
using LineNames = PropertyNames<8>;

// The phase count of a line: its own "phases", or its code's when the code was named last. The
// line's "linecode" property is left in `named` (null when it names none), and the place of its
// text among `codes` in `named_at`.
std::size_t line_phase_count(DssReadContext& context, const RawObject& object, PropertyView& view, LineNames& names,
                             NamedCodes& codes, RepeatedValues& repeated, const RawProperty*& named,
                             std::size_t& named_at) {
  const RawProperty* written_phases = names.get(view, phases_name);
  std::optional<std::uint64_t> from_code;
  named = names.get(view, linecode_name);
  if (named != nullptr) {
    named_at = codes.find(named->value);
    if (const LineCodeRegister::Code* code = codes.code_of(named_at)) from_code = code->phases;
  }
  const std::optional<std::uint64_t> phases = repeated.phases(context, view, written_phases, from_code.value_or(3));
  if (!phases) return from_code.value_or(3);
  // The view holds the last assignment of each name, in the object's own list of properties: of
  // the two, the later one stands later in that list.
  const auto position = [&object](const RawProperty* property) {
    return static_cast<std::size_t>(property - object.properties.data());
  };
  const bool code_named_last = from_code && (written_phases == nullptr || position(named) > position(written_phases));
  return code_named_last ? *from_code : *phases;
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
  LineEnds ends;
  NamedCodes named_codes{codes};
  RepeatedValues repeated;
  LineNames names{{"phases", "linecode", "bus1", "bus2", "switch", "units", "length", "emergamps"}};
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
    const RawProperty* code = nullptr;
    std::size_t code_at = 0;
    const std::size_t n = line_phase_count(context, object, view, names, named_codes, repeated, code, code_at);
    const RawProperty* bus1 = names.get(view, bus1_name);
    const RawProperty* bus2 = names.get(view, bus2_name);
    const LineEnds::End& from =
        ends.read(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{}, n, nullptr);
    const LineEnds::End& to =
        ends.read(context, view, bus2 ? std::string_view{bus2->value} : std::string_view{}, n, &from);
    const RawProperty* switch_flag = names.get(view, switch_name);
    const bool is_switch = switch_flag != nullptr && !switch_flag->value.empty() &&
                           std::string_view{"1ty"}.find(core::ascii_lower(switch_flag->value.front())) !=
                               std::string_view::npos;
    if (is_switch) {
      DistSwitch line_switch;
      line_switch.name = name;
      line_switch.bus_from = from.name;
      line_switch.bus_to = to.name;
      line_switch.terminal_map_from = TerminalList{from.map};
      line_switch.terminal_map_to = TerminalList{to.map};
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
    const RawProperty* units = names.get(view, units_name);
    const std::optional<double> line_unit = repeated.length_unit(context, units, name);
    const double written_length = line_length(context, view, name, names.get(view, length_name));

    // Made in its place in the table (room for every line was set aside above).
    DistLine& line = network.lines.emplace_back();
    // Appended to the new line's empty texts: the plain copy of a short text, where an assignment
    // goes through the general replacement.
    line.name.append(name);
    line.bus_from.append(from.name);
    line.bus_to.append(to.name);
    line.terminal_map_from = TerminalList{from.map};
    line.terminal_map_to = TerminalList{to.map};
    UnusableMatrices unusable_matrices;
    double factor = 1.0;
    if (code != nullptr) {
      const LineCodeRegister::Code* const declared_code = named_codes.code_of(code_at);
      if (declared_code != nullptr && declared_code->length_unit) {
        factor = line_unit.value_or(*declared_code->length_unit);
      }
      line.linecode = named_codes.text_of(code_at);
      if (declared_code == nullptr) codes.lines_of_other_codes.push_back(network.lines.size() - 1);
      // Most lines take their code's rating: one that writes none reads nothing here.
      if (const RawProperty* rating = names.get(view, emergamps_name)) {
        if (const auto value = read_number(context, view, rating, "the line code's rating")) {
          line.i_max = FloatList(n, *value);
        }
      }
    } else {
      factor = line_unit.value_or(1.0);
      ImpedanceMatrices matrices = read_impedance_matrices(context, view, n, "line", name, network.base_frequency);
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
    if (unusable_matrices.empty() && view.leaves_no_extras()) {
      line.extras = repeated.units_extras(context, view, units);
    } else {
      DssExtras& extras = context.element_extras;
      view.extras_into(extras);
      if (units) put_text(extras, "units", units->value);
      for (const auto& [property, text] : unusable_matrices) put_text(extras, property, text);
      line.extras = record_element_extras(context, view);
    }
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
