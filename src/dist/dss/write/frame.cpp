// The OpenDSS script writer's frame: header, bus coordinates, sections in their fixed order,
// retained options and commands, voltage bases and the closing commands.
#include "dist/dss/write/frame.h"

#include <algorithm>
#include <cmath>

#include <deque>
#include <numbers>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/output/artifacts.h"
#include "core/source/source.h"
#include "core/validation/envelope_checks.h"
#include "dist/convert/distribution_case.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/data_files.h"
#include "dist/dss/lex.h"
#include "dist/dss/study_modes.h"
#include "dist/dss/values.h"
#include "dist/dss/write/references.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// Builds the OpenDSS script in one growing string and collects a finding for what the script
// cannot hold. write_dss_case loads a DssWriterState from its input and runs emit_dss, which
// settles the written names before any section, because elements, coordinates and commands spell
// their references through them. The network's kept commands are divided at study_start:
// report_commands handles the part before it, ahead of the script's Solve, and emit_study the
// rest, after it. Bus coordinates and data files wait beside the script and become artifacts at
// the end, when it is known which of them it names.
constexpr std::array<const core::DiagnosticInfo*, 8> k_dss_write_entries{
    &k_emit_dss_field_dropped,     &k_emit_dss_record_dropped,         &k_emit_dss_value_defaulted,
    &k_emit_dss_value_collapsed,   &k_emit_dss_value_substituted,      &k_emit_dss_extras_dropped,
    &k_emit_dss_terminal_order_unrepresentable, &k_emit_dss_primary_budget};
constexpr std::array<core::DiagnosticArea, 1> k_write_areas{core::DiagnosticArea{"dist.dss_write", k_dss_write_entries}};

// Caps how many renames a finding spells out. The finding still states the full count, so a
// network with thousands of renamed buses gives one short message.
constexpr std::size_t k_listed_renames = 5;

// Each delimiter character (both slashes of "//"; in a bus id also ".") as "_".
std::string without_delimiters(std::string_view text, bool bus_id) {
  std::string out(text);
  // The length never changes, so two different names can come out alike; settle makes the results
  // distinct. With "//" as the delimiter, "a//b" becomes "a__b", while the single slash in "a/b"
  // stays.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      out[i] = '_';
      out[i + 1] = '_';
      // Skips the second slash of the pair just replaced. In "a///b" the third slash is then
      // looked at on its own and stays, which gives "a__/b".
      ++i;
      continue;
    }
    const std::string_view one(&out[i], 1);
    if (one != "/" && has_dss_delimiters(one, bus_id)) out[i] = '_';
  }
  return out;
}

std::string listed_renames(const std::vector<std::pair<std::string, std::string>>& renamed) {
  std::string out;
  // Seven renames list the first five and end in ", …"; exactly five list all of them with no
  // mark.
  for (std::size_t i = 0; i < std::min(renamed.size(), k_listed_renames); ++i) {
    if (i > 0) out += ", ";
    out += "`" + renamed[i].first + "` as `" + renamed[i].second + "`";
  }
  if (renamed.size() > k_listed_renames) out += ", …";
  return out;
}

// Fills `coordinates` with the command line that loads the file and the file's content, and leaves
// it empty when nothing can be written. The command is not added to the script here, because it
// has to wait until the engine knows the buses; emit_dss places it.
void emit_bus_coordinates(DssWriterState& state, const MulticonductorNetworkTables& network,
                          std::optional<std::pair<std::string, std::string>>& coordinates) {
  const bool located = std::any_of(network.buses.begin(), network.buses.end(),
                                   [](const DistBus& bus) { return bus.location.has_value(); });
  // A missing file name matters only when there is a location to lose, so a network without
  // locations returns before the name is checked and raises no finding.
  if (!located) return;
  if (!state.buscoords_file) {
    raise_dss_finding(state, k_emit_dss_field_dropped, "typed bus locations have no OpenDSS buscoords filename; dropped");
    return;
  }
  if (state.buscoords_file->empty()) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      "typed bus locations have an empty OpenDSS buscoords filename; dropped");
    return;
  }
  // Works on a copy, since blank_line_breaks edits its argument and the finding has to quote the
  // name as it was given.
  std::string file_name = *state.buscoords_file;
  if (blank_line_breaks(file_name)) {
    raise_dss_finding(state, k_emit_dss_value_substituted,
                      "buscoords filename `" + *state.buscoords_file +
                          "` holds a line break; written with a blank in its place");
  }
  const DssQuotedValue spelled = quote_dss_value(file_name);
  if (!spelled.representable) {
    raise_dss_finding(state, k_emit_dss_value_substituted,
                      "buscoords filename `" + *state.buscoords_file +
                          "` contains every dss quote closer and splits when scanned bare; dropped");
    return;
  }
  // Geographic locations are written as OpenDSS reads them from `LatLongCoords`: latitude, then
  // longitude (the engine's x).
  const bool lat_long = network.geo && network.geo->space.kind == core::CoordinateSpaceKind::geographic;
  std::string text;
  for (const DistBus& bus : network.buses) {
    if (!bus.location) continue;
    // NaN or infinity has no usable spelling as a coordinate. Only this bus is skipped, and the
    // others still get their lines.
    if (!std::isfinite(bus.location->x) || !std::isfinite(bus.location->y)) {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        "bus " + bus.id + ": nonfinite location is not emitted to OpenDSS buscoords");
      continue;
    }
    // The id goes through the written names, so that the coordinate file and the script's elements
    // spell a renamed bus the same way. The findings keep the network's own id.
    const DssQuotedValue id = quote_dss_value(state.names.bus(bus.id));
    if (!id.representable) {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        "bus " + bus.id + ": id contains every dss quote closer and splits in buscoords; coordinates dropped");
      continue;
    }
    text += id.text;
    text.push_back(',');
    // A geographic location with x 8.5 and y 47.4 gives the values 47.4 then 8.5; in a planar
    // space, or when the network has no geo data, the order is x then y.
    append_dss_number(text, lat_long ? bus.location->y : bus.location->x);
    text.push_back(',');
    append_dss_number(text, lat_long ? bus.location->x : bus.location->y);
    text.push_back('\n');
  }
  // When each located bus was skipped, neither the file nor the command is produced, so the script
  // does not name an empty file.
  if (text.empty()) return;
  coordinates = std::pair{(lat_long ? "LatLongCoords " : "Buscoords ") + spelled.text + "\n", std::move(text)};
}

// Adds nothing to the script: it only raises findings for what a bus holds beyond its id and
// location.
void report_bus_data(DssWriterState& state, const DistBus& bus) {
  const core::json::Value extras = bus.extras.object();
  if (extras.is_object()) {
    for (std::size_t i = 0; i < extras.size(); ++i) {
      const std::string_view key = extras.member_name(i);
      // Extras named `x` and `y` are passed over without a finding; any other key gets one of its
      // own.
      if (key == "x" || key == "y") continue;
      raise_dss_finding(state, k_emit_dss_extras_dropped,
                        "bus " + bus.id + ": extra `" + std::string(key) + "` is not regenerated in canonical dss output");
    }
  }
  // Pairs the name of each bound with whether it is set. `v_min` and `v_max` also cover their
  // per-phase forms, so a bus that has both forms gets one finding for the pair.
  const std::array<std::pair<std::string_view, bool>, 11> groups{{
      {"v_min", bus.v_min || bus.v_min_phase},
      {"v_max", bus.v_max || bus.v_max_phase},
      {"vpn_min", bus.vpn_min.has_value()},
      {"vpn_max", bus.vpn_max.has_value()},
      {"vpp_min", bus.vpp_min.has_value()},
      {"vpp_max", bus.vpp_max.has_value()},
      {"vpos_min", bus.vpos_min.has_value()},
      {"vpos_max", bus.vpos_max.has_value()},
      {"vneg_max", bus.vneg_max.has_value()},
      {"vzero_max", bus.vzero_max.has_value()},
      {"vn_max", bus.vn_max.has_value()},
  }};
  for (const auto& [group, set] : groups) {
    if (!set) continue;
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      "bus " + bus.id + ": `" + std::string(group) + "` voltage bounds have no dss expression; dropped");
  }
}

// Whether an option name is OpenDSS's `VoltageBases` (or an abbreviation the engine accepts).
bool is_voltage_bases_option(std::string_view folded) {
  // Expects lower case. Any leading part of the word matches, such as "volt" or "voltageb", and so
  // would an empty name, which is why both callers rule out empty names first.
  return folded.size() <= 12 && std::string_view("voltagebases").starts_with(folded);
}

void emit_options(DssWriterState& state, const MulticonductorNetworkTables& network) {
  for (const auto& [name, value] : network.options) {
    if (name.empty()) {
      raise_dss_finding(state, k_emit_dss_record_dropped,
                        "option `" + value + "` has no name; not regenerated in canonical dss output");
      continue;
    }
    const std::string folded = core::ascii_lower(name);
    // These two are written elsewhere: the voltage bases by emit_voltage_bases and the base
    // frequency in the script's header. Eight letters are required because "default" alone also
    // begins other OpenDSS options such as DefaultDaily; "defaultb" is the first prefix that tells
    // them apart.
    if (is_voltage_bases_option(folded) ||
        (folded.size() >= 8 && std::string_view("defaultbasefrequency").starts_with(folded))) {
      continue;
    }
    // The name is written bare, so a delimiter in it would split the command. A value can be put
    // in quotes instead, which is why the two are checked differently.
    if (has_dss_delimiters(name, false)) {
      raise_dss_finding(state, k_emit_dss_record_dropped,
                        "option `" + name + "` has a name dss cannot carry; not regenerated in canonical dss output");
      continue;
    }
    std::string text = value;
    if (blank_line_breaks(text)) {
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        "option `" + name + "`: value holds a line break; written with a blank in its place");
    }
    const DssQuotedValue spelled = quote_dss_value(text);
    if (!spelled.representable) {
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        "option `" + name + "`: value `" + value +
                            "` contains every dss quote closer and splits when scanned bare; dropped");
      continue;
    }
    state.script += "Set " + name + "=" + spelled.text + "\n";
  }
}

// The voltage bases the network states (the last `Set VoltageBases` of its script), as written.
std::optional<std::string> stated_voltage_bases(const MulticonductorNetworkTables& network) {
  // Overwritten by each usable entry, so the last one wins. An entry that is blank or cannot be
  // written leaves the earlier one standing.
  std::optional<std::string> stated;
  for (const auto& [name, value] : network.options) {
    if (name.empty() || !is_voltage_bases_option(core::ascii_lower(name))) continue;
    std::string text = value;
    // A line break would end the Set command in the middle of its list, so it becomes a blank
    // before the brackets are looked at.
    blank_line_breaks(text);
    // Written as an array: one enclosing pair of brackets the text may still carry is taken off.
    std::string_view inner = text;
    const bool enclosed = inner.size() >= 2 && ((inner.front() == '[' && inner.back() == ']') ||
                                                (inner.front() == '(' && inner.back() == ')'));
    // "(115 12.47)" loses its parentheses here and is written as "[115 12.47]" below.
    if (enclosed) {
      inner = inner.substr(1, inner.size() - 2);
    }
    // A list of nothing but blanks, tabs and commas, such as "[ , ]", states no base and is passed
    // over.
    if (inner.find_first_not_of(" \t,") == std::string_view::npos) continue;
    // Brackets left inside mean that the outer two were not one pair: "[1] [2]" leaves "1] [2",
    // and wrapping that again would break the array. The text is then quoted as a whole, with its
    // own brackets.
    if (inner.find_first_of("[]") == std::string_view::npos) {
      stated = "[" + std::string(inner) + "]";
    } else if (const DssQuotedValue spelled = quote_dss_value(text); spelled.representable) {
      stated = spelled.text;
    }
  }
  return stated;
}

// The `SetKVBase` commands of the circuit, written around the voltage bases: CalcVoltageBases sets
// every bus's base anew, so those a later CalcVoltageBases of the script undid come before the
// written one and the others after it.
struct KvBaseLines {
  // Both members hold complete command lines, each with its line break, in the order of the
  // network's commands; they are empty when there are none.
  std::string before_bases;
  std::string after_bases;
};

// Returns whether a Calcvoltagebases was written. On false, `before_bases` is already in the
// script but `after_bases` is not, and the caller has to add it after Solve.
bool emit_voltage_bases(DssWriterState& state, const MulticonductorNetworkTables& network,
                        const KvBaseLines& kv_bases) {
  state.script += kv_bases.before_bases;
  // The bases the network holds decide every per-unit voltage the engine reports; they are rebuilt
  // from the buses' voltages only when the network states none.
  if (const std::optional<std::string> stated = stated_voltage_bases(network)) {
    // The later SetKVBase lines have to follow Calcvoltagebases, which would otherwise overwrite
    // the bases they set.
    state.script += "Set VoltageBases=" + *stated + "\nCalcvoltagebases\n" + kv_bases.after_bases;
    return true;
  }
  std::vector<double> values;
  const std::map<std::string, double>& estimates = dss_voltage_estimates(state);
  values.reserve(estimates.size());
  // Turns a phase to neutral estimate in volts into a line to line base in kV: 7200 V times
  // 1.7320508 over 1000 gives about 12.47 kV.
  for (const auto& [bus, estimate] : estimates) values.push_back(estimate * std::numbers::sqrt3 / 1000);
  std::sort(values.begin(), values.end());
  std::vector<double> kept;
  // Sorting has put equal voltages next to each other, so comparing with the last kept value is
  // enough. A hundred buses at 7200 V give one base; values closer than 1e-9 kV count as the same,
  // which absorbs rounding.
  for (double v : values) {
    if (kept.empty() || std::abs(v - kept.back()) >= 1e-9) kept.push_back(v);
  }
  // With no estimates there is no base to state. An empty array is not written, and false tells
  // the caller to place its commands after Solve.
  if (kept.empty()) return false;
  std::string line = "Set VoltageBases=[";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) line += ", ";
    append_dss_number(line, kept[i]);
  }
  line += "]\nCalcvoltagebases\n";
  state.script += line + kv_bases.after_bases;
  return true;
}

// Whether a command sets the state of the element it names: `Open`, `Close`, `Disable`, `Enable`.
bool is_state_command(std::string_view name) {
  return dss_equal_folded(name, "open") || dss_equal_folded(name, "close") || dss_equal_folded(name, "disable") ||
         dss_equal_folded(name, "enable");
}

// The key of an element by class and name, ASCII case ignored.
std::string element_key(std::string_view class_name, std::string_view name) {
  std::string key = dss_fold(class_name);
  // The zero byte keeps the two parts apart: without it class "ab" with name "c" and class "a"
  // with name "bc" would share a key.
  key.push_back('\0');
  key += dss_fold(name);
  return key;
}

// The untyped objects written as elements, controls or meters, by `element_key`.
using UntypedElementKeys = std::unordered_set<std::string, core::SeededHash, std::equal_to<>>;

UntypedElementKeys untyped_element_keys(const MulticonductorNetworkTables& network) {
  UntypedElementKeys keys;
  for (const UntypedObject& object : network.untyped) {
    // Uses the same test of the class name as emit_untyped_object, so that no state command is
    // kept for an object which that method refuses to write.
    if (!is_dss_element_class(dss_fold(object.class_name)) || has_dss_delimiters(object.class_name, false)) continue;
    keys.insert(element_key(object.class_name, object.name));
  }
  return keys;
}

// Whether a state command names an element written as an untyped object (one of `untyped`): the
// command then still holds its state, and is written after it.
bool states_untyped_element(const UntypedElementKeys& untyped, std::string_view arguments) {
  // Takes the text up to the first blank or tab, or all of it when there is none: "Line.l1 1"
  // gives "Line.l1". Arguments that begin with a blank give an empty target, which names no
  // element.
  const std::string_view target = arguments.substr(0, arguments.find_first_of(" \t"));
  const std::size_t dot = target.find('.');
  if (dot == std::string_view::npos) return false;
  // The split is at the first dot, so a name may hold further dots: "Line.a.b" is class "Line" and
  // name "a.b".
  return untyped.contains(element_key(target.substr(0, dot), target.substr(dot + 1)));
}

// Where the network's study begins among its commands: right after the `Solve` before its first
// `set` command (the reader keeps the options of a study, in harmonics or dynamics mode, among the
// commands that follow the power flow it starts from) or before the `Solve` that sets that mode
// itself. None: every command acts on the circuit.
std::size_t study_start(const MulticonductorNetworkTables& network) {
  const auto& commands = network.commands;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    const bool solve = dss_equal_folded(commands[index].first, "solve");
    if (!dss_equal_folded(commands[index].first, "set") && !(solve && dss_solve_starts_study(commands[index].second))) {
      continue;
    }
    while (index > 0 && !dss_equal_folded(commands[index - 1].first, "solve")) --index;
    return index;
  }
  return commands.size();
}

void report_dropped_command(DssWriterState& state, const std::string& name, const std::string& arguments) {
  const std::string value = arguments.empty() ? name : name + " " + arguments;
  raise_dss_finding(state, k_emit_dss_record_dropped,
                    "command `" + value + "` is not regenerated in canonical dss output");
}

// A `SetKVBase` command as OpenDSS runs it: its first value names the bus and its second gives the
// base in kV, phase to neutral when that parameter is named `kVLN` and line to line otherwise. The
// line names the bus as written; none when the command gives no bus or no number.
std::optional<std::string> kv_base_line(const DssWriterState& state, std::string_view arguments) {
  // Rejected before lexing, since a line break inside the arguments would carry over into a second
  // script line. On each empty result the callers report the command as dropped.
  if (arguments.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  DssLexer lexer{arguments};
  const std::optional<DssParameter> bus = next_dss_parameter(lexer);
  const std::optional<DssParameter> base = next_dss_parameter(lexer);
  if (!bus || bus->value.empty() || !base) return std::nullopt;
  // The value is evaluated as a dss number and written out again from the result, so the line
  // holds a plain number even where the argument was an expression.
  const DssNumber kv = eval_dss_number(base->value, base->quoted);
  if (!kv.ok()) return std::nullopt;
  // Only the name of the second value decides: "671 kVLN=2.4" is written with kVLN, while "671
  // 4.16", which has no name there, is written with kVLL.
  const bool phase_to_neutral = base->name && dss_equal_folded(*base->name, "kvln");
  std::string line = "SetKVBase bus=" + state.names.bus(bus->value) + (phase_to_neutral ? " kVLN=" : " kVLL=");
  append_dss_number(line, kv.value);
  line.push_back('\n');
  return line;
}

// Deals with the commands before the study. State commands of untyped elements go straight into
// the script, SetKVBase lines are returned for emit_voltage_bases to place, bare solves and
// voltage base calculations are left to the script's own, and the rest is reported.
KvBaseLines report_commands(DssWriterState& state, const MulticonductorNetworkTables& network) {
  KvBaseLines kv_bases;
  // Found once, when a state command comes.
  std::optional<UntypedElementKeys> untyped;
  const std::size_t study = study_start(network);
  // One past the last calculation, or 0 when there is none. For SetKVBase, CalcVoltageBases,
  // SetKVBase it becomes 2: the command at index 0 goes before the written bases and the one at
  // index 2 after them. With 0, all of them go after.
  std::size_t last_calculation = 0;
  for (std::size_t index = 0; index < study; ++index) {
    if (dss_equal_folded(network.commands[index].first, "calcvoltagebases")) last_calculation = index + 1;
  }
  for (std::size_t index = 0; index < study; ++index) {
    const auto& [name, arguments] = network.commands[index];
    // The script's own Solve stands for the power flow's; options given on a Solve line are not.
    if ((dss_equal_folded(name, "solve") && arguments.empty()) || dss_equal_folded(name, "calcvoltagebases")) continue;
    if (dss_equal_folded(name, "setkvbase")) {
      // A command that cannot be read falls through to the report at the end of the loop.
      if (const std::optional<std::string> line = kv_base_line(state, arguments)) {
        (index < last_calculation ? kv_bases.before_bases : kv_bases.after_bases) += *line;
        continue;
      }
    }
    if (is_state_command(name)) {
      if (!untyped) untyped = untyped_element_keys(network);
      // A state command for any other element, or one that holds a line break, is not written and
      // ends up in the report.
      if (states_untyped_element(*untyped, arguments) && arguments.find_first_of("\r\n") == std::string::npos) {
        // The element as the script writes its name.
        const std::size_t end = std::min(arguments.find_first_of(" \t"), arguments.size());
        const std::size_t dot = arguments.find('.');
        const std::string class_word = dss_fold(std::string_view(arguments).substr(0, dot));
        const std::string element = state.names.element(class_word, arguments.substr(dot + 1, end - dot - 1));
        state.script += name + " " + arguments.substr(0, dot + 1) + element + arguments.substr(end) + "\n";
        continue;
      }
    }
    report_dropped_command(state, name, arguments);
  }
  return kv_bases;
}

// The study after the power flow the script solves, in its order: the options it sets, its solves
// and the state and voltage base commands between them. What writes no study step (an export, a
// plot) is reported.
void emit_study(DssWriterState& state, const MulticonductorNetworkTables& network) {
  // Starts at the same index at which report_commands stops, so each command is handled by exactly
  // one of the two. The method has to run after the script's Solve is written, since the study
  // builds on that power flow.
  for (std::size_t index = study_start(network); index < network.commands.size(); ++index) {
    const auto& [name, arguments] = network.commands[index];
    if (dss_equal_folded(name, "setkvbase")) {
      if (const std::optional<std::string> line = kv_base_line(state, arguments)) {
        state.script += *line;
        continue;
      }
    }
    // The test for an empty name also protects the access to its first character below. A
    // SetKVBase that could not be read is not a step, so it is reported here.
    const bool step = !name.empty() && (dss_equal_folded(name, "set") || dss_equal_folded(name, "solve") ||
                      dss_equal_folded(name, "calcvoltagebases") || is_state_command(name));
    if (!step || arguments.find_first_of("\r\n") != std::string::npos) {
      report_dropped_command(state, name, arguments);
      continue;
    }
    // Gives the command word one spelling, so "CALCVOLTAGEBASES" becomes "Calcvoltagebases"; the
    // arguments are left as they are.
    std::string line(1, static_cast<char>(core::ascii_upper(name.front())));
    line += core::ascii_lower(std::string_view(name).substr(1));
    if (!arguments.empty()) line += " " + arguments;
    state.script += line + "\n";
  }
}

// One untyped object as the reader kept it: its class, its name and every property in stored order.
void emit_untyped_object(DssWriterState& state, const UntypedObject& object) {
  const std::string label = object.class_name + " " + object.name;
  if (has_dss_delimiters(object.class_name, false)) {
    raise_dss_finding(state, k_emit_dss_record_dropped,
                      label + ": untyped object has a class dss cannot carry; not regenerated in canonical dss output");
    return;
  }
  // The properties are built before anything is appended, so an object that cannot be written
  // leaves no half line in the script. The finding was already raised when this comes back empty.
  std::optional<std::string> properties = untyped_property_text(state, object);
  if (!properties) return;
  // The class keeps its own case in the script, but the written name is looked up under the folded
  // class, which is how DssWrittenNames files it.
  state.script +=
      "New " + object.class_name + "." + state.names.element(dss_fold(object.class_name), object.name) + *properties +
      "\n";
}

}  // namespace

// Gives the properties as one text, each with a blank in front, so it can follow the object's name
// directly: kv 4.16 and phases 3 give " kv=4.16 phases=3" when neither value needs quotes. No
// properties give an empty text. Nothing at all means the object has to be left out, and a finding
// has been raised for it.
std::optional<std::string> untyped_property_text(DssWriterState& state, const UntypedObject& object) {
  const std::string label = object.class_name + " " + object.name;
  std::string line;
  for (std::size_t at = 0; at < object.props.size(); ++at) {
    const UntypedProperty& property = object.props[at];
    // The order of the steps matters: file names and element names are replaced first, then line
    // breaks are blanked, and quoting comes last, because it has to judge the text that is really
    // written.
    std::string text = written_data_file_names(state, label, property.name.value_or(std::string{}), property.value);
    // An element the script writes under another name (one that holds a delimiter) is named so,
    // whether the property names it or the value stands in the property's place.
    if (property.name) {
      text = with_written_names(state, object.class_name, *property.name, std::move(text), false);
    } else if (const std::optional<std::string_view> placed =
                   dss_property_by_position(object.class_name, object.props, at)) {
      text = with_written_names(state, object.class_name, *placed, std::move(text), false);
    }
    if (blank_line_breaks(text)) {
      raise_dss_finding(state, k_emit_dss_value_substituted,
                        label + ": property value holds a line break; written with a blank in its place");
    }
    const DssQuotedValue spelled = quote_dss_value(text);
    // One property that cannot be written gives up the whole object. Leaving out just that one
    // would move any unnamed values after it to another position, where OpenDSS reads them as
    // other properties.
    if (!spelled.representable || (property.name && has_dss_delimiters(*property.name, false))) {
      raise_dss_finding(state, k_emit_dss_record_dropped,
                        label + ": a property value splits when scanned; untyped object not regenerated in canonical "
                                "dss output");
      return std::nullopt;
    }
    line += ' ';
    if (property.name) line += *property.name + "=";
    line += spelled.text;
  }
  return line;
}

namespace {

// Kept objects are written as kept, each where the script defines what it names (references.h).
void emit_kept_objects(DssWriterState& state, const std::vector<const UntypedObject*>& objects) {
  for (const UntypedObject* object : objects) emit_untyped_object(state, *object);
  // A blank line closes the group; an empty group adds nothing.
  if (!objects.empty()) state.script.push_back('\n');
}

// Kept objects of classes OpenDSS does not know are reported.
void report_unknown_kept_objects(DssWriterState& state, const MulticonductorNetworkTables& network) {
  for (const UntypedObject& object : network.untyped) {
    const std::string folded = dss_fold(object.class_name);
    if (is_dss_data_class(folded) || is_dss_element_class(folded)) continue;
    raise_dss_finding(state, k_emit_dss_record_dropped,
                      object.class_name + " " + object.name + ": untyped object is not regenerated in canonical dss output");
  }
}

// Turns the counters kept in the state into one finding per kind, instead of one per element. It
// has to run after the sections, or the counts would still be incomplete.
void report_counted_drops(DssWriterState& state) {
  if (state.uneven_shunt_linecodes > 0) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      std::to_string(state.uneven_shunt_linecodes) +
                          " linecode(s): `g_to` or `b_to` differs from the from end; dss splits one shunt evenly "
                          "between the ends and the from end was written");
  }
  if (state.linecode_power_limits > 0) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      std::to_string(state.linecode_power_limits) +
                          " linecode(s): `s_max` is an apparent power limit and dss Linecode states current ratings "
                          "only; dropped");
  }
  if (state.pmd_statuses > 0) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      std::to_string(state.pmd_statuses) +
                          " element(s): `pmd_status` has no dss expression; written enabled");
  }
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const core::DiagnosticArea> dss_write_diagnostic_areas() noexcept { return k_write_areas; }

namespace {

// Whether a path is the script's, the coordinate file's or another data file's, or a file where
// another path needs a folder (or a folder where another needs a file), ASCII case ignored.
bool taken_path(const DssWriterState& state, std::string_view path) {
  const std::string folded = core::ascii_lower(path);
  // `other` has to be in lower case already, as data_file_paths stores its entries. "data/a"
  // clashes with "data/a/b.csv", since "a" would have to be both a file and a folder, but not with
  // "data/ab.csv", where no slash follows.
  const auto file_or_folder = [&](std::string_view other) {
    return other == folded || (other.size() > folded.size() && other.starts_with(folded) && other[folded.size()] == '/') ||
           (folded.size() > other.size() && folded.starts_with(other) && folded[other.size()] == '/');
  };
  if (file_or_folder(k_dss_folder_main_script)) return true;
  if (state.buscoords_file && file_or_folder(core::ascii_lower(*state.buscoords_file))) return true;
  return std::any_of(state.data_file_paths.begin(), state.data_file_paths.end(), file_or_folder);
}

// The name a carried file is written under: its own when that is a portable path inside the
// written folder that the script can write bare, else "data/" and its last part (characters
// other than letters, digits, ".", "-" and "_" as "_"), made unique with "_2", "_3"...
std::string data_file_path(DssWriterState& state, std::string_view name) {
  // Call it once per file: the path it returns is entered as taken, so a second call for the same
  // name would meet its own entry and get another path. written_data_file_names keeps the result
  // for this reason.
  std::string path(name);
  if (!core::is_portable_artifact_path(path) || !core::is_cross_platform_path(path) ||
      has_dss_delimiters(path, false) || taken_path(state, path)) {
    // The part after the last slash, or the whole name when it has no slash.
    std::string last(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
    for (char& c : last) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
      if (!plain) c = '_';
    }
    while (!last.empty() && last.back() == '.') last.pop_back();
    // A name left empty, or one that starts with a dot, gets a stem: ".csv" becomes "file.csv".
    if (last.empty() || last.front() == '.') last.insert(0, "file");
    // Splits at the first dot, so the number goes before the whole extension: "a.tar.gz" becomes
    // "a_2.tar.gz".
    const std::size_t dot = last.find('.');
    const std::string stem = last.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string{} : last.substr(dot);
    path = "data/" + last;
    // Tries the plain path first and counts up from 2 until one is free and also accepted as a
    // cross-platform path.
    for (std::size_t k = 2; taken_path(state, path) || !core::is_cross_platform_path(path); ++k) {
      path = "data/" + stem + "_" + std::to_string(k) + extension;
    }
  }
  // Reserves the path in lower case, so that files named later cannot take it in another case.
  state.data_file_paths.insert(core::ascii_lower(path));
  return path;
}

}  // namespace

std::string written_data_file_names(DssWriterState& state, std::string_view label, std::string_view property,
                                    std::string text) {
  // Finds the part of the value that names a file and replaces only that part. A value that names
  // none comes back unchanged.
  const std::optional<DssDataFileName> file = find_dss_data_file(property, text);
  if (!file || file->size == 0) return text;
  const std::string written_name = text.substr(file->begin, file->size);
  const std::string key = dss_data_file_key(written_name);
  const auto found = state.data_files.find(key);
  if (found == state.data_files.end()) {
    // The insertion succeeds only the first time, so a missing file gives one finding however many
    // properties name it, with the label of the first.
    if (state.missing_data_files.insert(key).second) {
      raise_dss_finding(state, k_emit_dss_field_dropped,
                        std::string(label) + ": `" + std::string(property) + "` names the data file `" + written_name +
                            "`, which the network does not carry; the written script names a file its folder does "
                            "not hold");
    }
    return text;
  }
  // The first reference chooses the path and later ones reuse it. Setting it also marks the file
  // for output: emit_dss writes as artifacts only those data files that have a written path.
  if (!found->second.written) found->second.written = data_file_path(state, key);
  std::string path = *found->second.written;
  if (path == written_name) return text;
  if (!file->quoted && path.find_first_of(" \t,") != std::string::npos) path = "\"" + path + "\"";
  // If "(file=old.csv)" is to name "data/old.csv", the name begins at 6 and is 7 long, so "(file="
  // and ")" are kept around the new path.
  return text.substr(0, file->begin) + path + text.substr(file->begin + file->size);
}

const std::map<std::string, double>& dss_voltage_estimates(const DssWriterState& state) {
  // The caller's table, when there is one, replaces the state's own completely; the two are not
  // merged.
  return state.caller_voltage_estimates != nullptr ? *state.caller_voltage_estimates : state.bus_voltage_estimates;
}

const DssBusTables& dss_bus_tables(DssWriterState& state, std::string_view bus) {
  DssBusIndex& index = state.bus_index;
  // The index is built on the first call and holds pointers into the three tables, so they have to
  // be complete by then and must not change afterwards.
  if (!index.built) {
    const auto& grounded_table =
        state.caller_grounded_terminals != nullptr ? *state.caller_grounded_terminals : state.bus_grounded_terminals;
    const auto& terminal_table = state.caller_terminals != nullptr ? *state.caller_terminals : state.bus_terminals;
    const auto& estimate_table = dss_voltage_estimates(state);
    // There are at least as many different keys as the largest table has, so this is a lower bound
    // for the space; the index can still grow past it.
    const std::size_t most = std::max({grounded_table.size(), terminal_table.size(), estimate_table.size()});
    index.keys.reserve(most);
    index.tables.reserve(most);
    // The three tables hold their keys in the same ascending order, so they are walked side by
    // side and each key is entered once.
    auto grounded = grounded_table.begin();
    auto terminals = terminal_table.begin();
    auto estimate = estimate_table.begin();
    // With grounded a and c, terminals a and b, and estimate b, the rounds handle a (grounded and
    // terminals), b (terminals and estimate) and c (grounded). Each round moves on every table
    // that holds the lowest key, so the loop ends and a bus missing from a table keeps no pointer
    // to it.
    while (grounded != grounded_table.end() || terminals != terminal_table.end() ||
           estimate != estimate_table.end()) {
      std::optional<std::string_view> key;
      const auto lowest = [&key](std::string_view candidate) {
        if (!key || candidate < *key) key = candidate;
      };
      if (grounded != grounded_table.end()) lowest(grounded->first);
      if (terminals != terminal_table.end()) lowest(terminals->first);
      if (estimate != estimate_table.end()) lowest(estimate->first);
      const auto [number, added] = index.keys.insert(*key);
      // Keeps the entry's place in `tables` equal to the number its key was given. The reference
      // below is taken only after this, because growing the vector can move its elements.
      if (added) index.tables.emplace_back();
      DssBusTables& tables = index.tables[number];
      if (grounded != grounded_table.end() && grounded->first == *key) tables.grounded = &(grounded++)->second;
      if (terminals != terminal_table.end() && terminals->first == *key) tables.terminals = &(terminals++)->second;
      if (estimate != estimate_table.end() && estimate->first == *key) tables.estimate = &(estimate++)->second;
    }
    index.built = true;
  }
  for (const auto& [id, tables] : state.recent_buses) {
    // Compares the exact spelling, which spares folding a bus that was asked for recently. The
    // null test passes over slots not used yet, whose blank id would otherwise match an empty bus.
    if (tables != nullptr && id == bus) return *tables;
  }
  // Static, so a reference to it can be returned. A bus that is in no table gets this entry, and
  // that answer is remembered as well.
  static const DssBusTables k_none;
  const DssBusTables* tables = &k_none;
  DssFoldBuffer buffer;
  // The id is folded before the search, so a bus is found in whatever case it is written.
  if (const std::optional<std::size_t> number = index.keys.find(buffer.fold(bus))) tables = &index.tables[*number];
  auto& slot = state.recent_buses[state.recent_next];
  slot.first.assign(bus);
  slot.second = tables;
  // The slots are reused in turn, so the oldest entry is replaced. References handed out earlier
  // stay valid, since they refer to the index and not to the slot.
  state.recent_next = (state.recent_next + 1) % state.recent_buses.size();
  return *tables;
}

void raise_dss_finding(DssWriterState& state, const core::DiagnosticInfo& entry, std::string message) {
  state.findings.push_back(core::new_diagnostic(entry, std::move(message)));
}

// For callers that have not worked out which lines become reactors; emit_dss already has that list
// and passes it to the other constructor.
DssWrittenNames::DssWrittenNames(const MulticonductorNetworkTables& network)
    : DssWrittenNames(network, lines_written_as_reactors(network)) {}

// `reactors` needs one entry per line, in the order of the lines. The constructor gathers the
// names of each class, then the bus ids, and settles a written name for those that hold a
// delimiter; names without one are not stored, and lookups return them unchanged.
DssWrittenNames::DssWrittenNames(const MulticonductorNetworkTables& network, const std::vector<bool>& reactors) {
  const auto delimited = [](const std::string& name) { return has_dss_delimiters(name, false); };
  // Each class's names in order, with whether the name is an object's own (a line's linecode is a
  // reference to one).
  std::map<std::string, std::vector<std::pair<const std::string*, bool>>, std::less<>> classes;
  // A named local, because the table below holds pointers to names and this one has to live as
  // long as the table.
  const std::string circuit = network.name.value_or("converted");
  classes["circuit"].emplace_back(&circuit, true);
  for (const VoltageSource& source : network.sources) classes["vsource"].emplace_back(&source.name, true);
  // Linecodes are entered ahead of the lines that refer to them, so a typed code is settled before
  // a reference to it, perhaps in another case, is looked up.
  for (const DistLineCode& code : network.linecodes) classes["linecode"].emplace_back(&code.name, true);
  for (std::size_t i = 0; i < network.lines.size(); ++i) {
    const DistLine& line = network.lines[i];
    classes[reactors[i] ? "reactor" : "line"].emplace_back(&line.name, true);
    classes["linecode"].emplace_back(&line.linecode.str(), false);
  }
  // Switches share the class word "line" with the lines, so a generated name is kept clear of
  // both.
  for (const DistSwitch& element : network.switches) classes["line"].emplace_back(&element.name, true);
  for (const DistTransformer& transformer : network.transformers) {
    classes["transformer"].emplace_back(&transformer.name, true);
  }
  // A load's phase pieces take its name, "_" and a terminal: they need their own written names
  // only when the load's name or one of its terminals holds a delimiter.
  std::deque<std::string> pieces;
  const bool pieces_delimited = std::any_of(network.loads.begin(), network.loads.end(), [&](const DistLoad& load) {
    return delimited(load.name) || std::any_of(load.terminal_map.begin(), load.terminal_map.end(), delimited);
  });
  for (const DistLoad& load : network.loads) {
    classes["load"].emplace_back(&load.name, true);
    if (!pieces_delimited) continue;
    for (const std::string& terminal : load.terminal_map) {
      pieces.push_back(load_piece_name(load.name, terminal));
      // The pointer stays good as more pieces are added, because a deque does not move its
      // elements when it grows at the end; in a vector it could dangle.
      classes["load"].emplace_back(&pieces.back(), true);
    }
  }
  for (const DistGenerator& generator : network.generators) classes["generator"].emplace_back(&generator.name, true);
  for (const DistIbr& ibr : network.ibrs) {
    // Entered under both class words, so a lookup under either one finds a written name. The
    // shunts below are treated the same way, as capacitor and reactor.
    classes["generator"].emplace_back(&ibr.name, true);
    classes["pvsystem"].emplace_back(&ibr.name, true);
  }
  for (const DistCapacitor& capacitor : network.capacitors) classes["capacitor"].emplace_back(&capacitor.name, true);
  for (const DistShunt& shunt : network.shunts) {
    classes["capacitor"].emplace_back(&shunt.name, true);
    classes["reactor"].emplace_back(&shunt.name, true);
  }
  // Kept objects are written under their names too, and the references to them follow.
  for (const UntypedObject& object : network.untyped) {
    if (has_dss_delimiters(object.class_name, false)) continue;
    classes[dss_fold(object.class_name)].emplace_back(&object.name, true);
  }
  for (const auto& [class_word, names] : classes) {
    // A class without a delimiter in its names needs no table, which spares an ordinary network
    // the work.
    if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return delimited(*n.first); })) continue;
    Taken taken;
    taken.reserve(names.size());
    // All names of the class are marked as taken before the first is settled. If "a//b" and "a__b"
    // both occur, the first cannot become "a__b" even when the second comes later, and is written
    // as "a__b_1".
    for (const auto& [name, own] : names) taken.insert(core::ascii_lower(*name));
    for (const auto& [name, own] : names) settle(class_word, *name, taken, false, own);
  }

  // The buses' own ids first, then the ids the elements name.
  std::vector<const std::string*> buses;
  for (const DistBus& bus : network.buses) buses.push_back(&bus.id);
  // Entries below this index are the buses' own ids and count as definitions; the ones after it
  // are references from elements.
  const std::size_t own_ids = buses.size();
  for (const DistLine& line : network.lines) {
    buses.push_back(&line.bus_from);
    buses.push_back(&line.bus_to);
  }
  for (const DistSwitch& element : network.switches) {
    buses.push_back(&element.bus_from);
    buses.push_back(&element.bus_to);
  }
  for (const DistTransformer& transformer : network.transformers) {
    for (const DistWinding& winding : transformer.windings) buses.push_back(&winding.bus);
  }
  for (const DistLoad& load : network.loads) buses.push_back(&load.bus);
  for (const DistGenerator& generator : network.generators) buses.push_back(&generator.bus);
  for (const DistIbr& ibr : network.ibrs) buses.push_back(&ibr.bus);
  for (const DistCapacitor& capacitor : network.capacitors) buses.push_back(&capacitor.bus);
  for (const DistShunt& shunt : network.shunts) buses.push_back(&shunt.bus);
  for (const VoltageSource& source : network.sources) buses.push_back(&source.bus);
  if (std::any_of(buses.begin(), buses.end(), [](const std::string* id) { return has_dss_delimiters(*id, true); })) {
    Taken taken;
    taken.reserve(buses.size());
    for (const std::string* id : buses) taken.insert(core::ascii_lower(*id));
    // Buses are filed under an empty class word, the same one that the `bus` lookup uses.
    for (std::size_t i = 0; i < buses.size(); ++i) settle("", *buses[i], taken, true, i < own_ids);
  }
}

namespace {

// The key of a name of a class word in the written-name tables.
std::string class_key(std::string_view class_word, std::string_view name) {
  std::string key;
  key.reserve(class_word.size() + 1 + name.size());
  key.append(class_word);
  key.push_back('\0');
  key.append(name);
  return key;
}

}  // namespace

void DssWrittenNames::settle(std::string_view class_word, const std::string& name, Taken& taken, bool bus_id,
                             bool definition) {
  if (!has_dss_delimiters(name, bus_id)) return;
  const std::string own = bus_id ? std::string() : class_key(class_word, name);
  // The same id comes up again for each element on a bus; once it is settled, repeats end here.
  if (bus_id ? buses_.contains(name) : elements_.contains(own)) return;
  // OpenDSS matches names ignoring case: a reference spelt in another case than the object it
  // names is written under that object's name.
  const std::string folded = class_key(class_word, core::ascii_lower(name));
  if (!definition) {
    // If the bus "A//1" was settled as "A__1", a load that refers to "a//1" is given "A__1" too,
    // instead of a new name that would be a different bus. A reference that matches no definition
    // goes on and gets a name of its own.
    if (const auto found = folded_.find(folded); found != folded_.end()) {
      if (bus_id) {
        buses_.emplace(name, found->second);
      } else {
        elements_.emplace(own, found->second);
      }
      return;
    }
  }
  const std::string base = without_delimiters(name, bus_id);
  std::string written = base;
  std::string written_folded = core::ascii_lower(written);
  // Compares in lower case, since OpenDSS would take names that differ only in case as one.
  for (std::size_t k = 1; taken.contains(written_folded); ++k) {
    written = base + "_" + std::to_string(k);
    written_folded = core::ascii_lower(written);
  }
  taken.insert(std::move(written_folded));
  // The first name settled keeps this entry. With the definitions "A//1" and "a//1", the first is
  // written as "A__1" and the second as "a__1_1"; a third spelling then leads to the first.
  folded_.try_emplace(folded, written);
  if (bus_id) {
    buses_.emplace(name, written);
    // Filled only when a new written name is made, so the count in the finding does not include
    // references that took over another's name.
    bus_list_.emplace_back(name, written);
  } else {
    elements_.emplace(own, written);
    element_list_.emplace_back(std::string(class_word) + " " + name, written);
  }
}

// Looks for the exact spelling first, then ignores case. `class_word` has to be in lower case, as
// the constructor files it.
std::string DssWrittenNames::element(std::string_view class_word, const std::string& name) const {
  if (!has_dss_delimiters(name, false)) return name;
  if (const auto found = elements_.find(class_key(class_word, name)); found != elements_.end()) {
    return found->second;
  }
  const auto folded = folded_.find(class_key(class_word, core::ascii_lower(name)));
  // A name the network did not hold still gets its delimiters replaced, so the script can be
  // scanned, but it is not checked against other names.
  return folded == folded_.end() ? without_delimiters(name, false) : folded->second;
}

// Differs from `element` in its empty result, which means that the name needs no change or is not
// known here; no replacement is made up.
std::optional<std::string> DssWrittenNames::renamed(std::string_view class_word, const std::string& name) const {
  if (!has_dss_delimiters(name, false)) return std::nullopt;
  if (const auto found = elements_.find(class_key(class_word, name)); found != elements_.end()) {
    return found->second;
  }
  const auto folded = folded_.find(class_key(class_word, core::ascii_lower(name)));
  return folded == folded_.end() ? std::nullopt : std::optional(folded->second);
}

// Follows the same steps as `element`, with "." counted as a delimiter too, because OpenDSS
// separates a bus from its nodes with it.
std::string DssWrittenNames::bus(const std::string& id) const {
  if (!has_dss_delimiters(id, true)) return id;
  if (const auto found = buses_.find(id); found != buses_.end()) return found->second;
  const auto folded = folded_.find(class_key("", core::ascii_lower(id)));
  return folded == folded_.end() ? without_delimiters(id, true) : folded->second;
}

void emit_dss(DssWriterState& state, const MulticonductorNetworkTables& network) {
  // Has to come before the names, because it decides whether a line's name is filed under
  // "reactor" or "line".
  state.reactor_lines = lines_written_as_reactors(network);
  state.names = DssWrittenNames(network, state.reactor_lines);
  // Clear removes any circuit loaded before, and the frequency is set before the new circuit is
  // created, so that its elements start from it.
  state.script += "Clear\nSet DefaultBaseFrequency=" + dss_number(network.base_frequency) + "\n\n";
  for (const VoltageSource& source : network.sources) {
    if (!source.energy_cost_rate) continue;
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      "voltage source " + source.name + ": energy_cost_rate has no target field");
  }
  if (const auto& renamed = state.names.renamed_elements(); !renamed.empty()) {
    raise_dss_finding(state, k_emit_dss_value_substituted,
                      std::to_string(renamed.size()) +
                          " element name(s) hold characters dss reads as delimiters; written with \"_\" in their place: " +
                          listed_renames(renamed));
  }
  if (const auto& renamed = state.names.renamed_buses(); !renamed.empty()) {
    raise_dss_finding(state, k_emit_dss_value_substituted,
                      std::to_string(renamed.size()) +
                          " bus id(s) hold characters dss reads as delimiters; written with \"_\" in their place: " +
                          listed_renames(renamed));
  }
  std::optional<std::pair<std::string, std::string>> coordinates;
  emit_bus_coordinates(state, network, coordinates);
  // The files have to be in the state before the sections run; otherwise each property that names
  // one would be reported as naming a missing file. The empty path means that nothing refers to
  // the file yet.
  for (auto& [name, bytes] : carried_dss_data_files(network)) {
    state.data_files.emplace(name, DssWriterState::DataFile{std::move(bytes), std::nullopt});
  }
  const DssKeptOrder kept = order_kept_objects(state, network);
  emit_kept_objects(state, kept.before_circuit);
  emit_dss_control_curves(state, network);
  emit_dss_sources(state, network);
  emit_kept_objects(state, kept.after_sources);
  // Angular frequency times 1e-9, the factor from a capacitance in nF to its susceptance in S: at
  // 60 Hz about 3.77e-7.
  const double omega_nano = 6.283185307179586 * network.base_frequency * 1e-9;
  const std::set<std::string, std::less<>> reactor_codes = reactor_only_linecodes(network, state.reactor_lines);
  for (const DistLineCode& code : network.linecodes) {
    // Codes used only by lines that are written as reactors are left out, as no written line
    // refers to them. The test for an empty set spares folding each name.
    if (!reactor_codes.empty() && reactor_codes.contains(dss_fold(code.name))) continue;
    emit_dss_linecode(state, code, state.names.element("linecode", code.name), omega_nano);
  }
  // The linecodes come before the lines and switches, since OpenDSS has to know a code when an
  // element names it. For the same reason the controls come after the elements they act on.
  emit_dss_switch_linecodes(state, network, omega_nano);
  emit_dss_derived_linecodes(state, network, omega_nano);
  emit_dss_lines(state, network);
  emit_dss_switches(state, network);
  emit_dss_transformer(state, network.transformers);
  emit_dss_loads(state, network.loads);
  emit_dss_shunts(state, network.shunts);
  emit_dss_capacitors(state, network.capacitors);
  emit_dss_generators(state, network.generators);
  emit_dss_ibrs(state, network);
  emit_kept_objects(state, kept.after_elements);
  emit_dss_element_controls(state, network);
  report_unknown_kept_objects(state, network);
  for (const DistBus& bus : network.buses) report_bus_data(state, bus);
  report_counted_drops(state);
  state.script.push_back('\n');
  emit_options(state, network);
  // Also appends the state commands of untyped elements to the script, so it has to run after
  // those elements are written and before Solve.
  const KvBaseLines kv_bases = report_commands(state, network);
  // The engine places coordinates and bus bases only on buses it knows: after the voltage bases,
  // else after Solve.
  const bool bases = emit_voltage_bases(state, network, kv_bases);
  if (bases && coordinates) state.script += coordinates->first;
  state.script += "Solve\n";
  // Without a Calcvoltagebases these lines were not written yet; after Solve the engine knows the
  // buses they name.
  if (!bases) state.script += kv_bases.after_bases;
  if (!bases && coordinates) state.script += coordinates->first;
  emit_study(state, network);
  // The file name is sure to be set here, because emit_bus_coordinates fills `coordinates` only
  // after checking it.
  if (coordinates) state.artifacts.emplace_back(*state.buscoords_file, std::move(coordinates->second));
  for (auto& [name, file] : state.data_files) {
    // Data files that no written property named are left out of the output.
    if (file.written) state.artifacts.emplace_back(*file.written, std::move(file.bytes));
  }
}

core::Result<DistWriterOutput> write_dss_case(const DistWriterInput& input) {
  DssWriterState state;
  state.buscoords_file = input.options.buscoords_file;
  state.load_voltage_window = input.options.dss_parameters;
  // The state keeps pointers to the input's tables and does not copy them; `input` outlives the
  // state, which is local to this call.
  state.caller_grounded_terminals = &input.grounded_by_bus;
  state.caller_terminals = &input.terminals_by_bus;
  state.caller_voltage_estimates = &input.bus_voltage_map;
  emit_dss(state, input.network);
  DistWriterOutput output;
  output.text = std::move(state.script);
  output.findings = std::move(state.findings);
  // A script its own read refuses by default says how to read it.
  if (auto large = core::read_budget_finding(k_emit_dss_primary_budget, "the OpenDSS script", "", "a read",
                                             output.text.size())) {
    output.findings.push_back(std::move(*large));
  }
  for (auto& [name, text] : state.artifacts) {
    core::Result<core::ArtifactPath> path = core::new_artifact_path(name);
    // A bad path, such as a coordinate file name from the options that is not portable, fails the
    // whole write with an error instead of a finding, and no script is returned.
    if (!path.ok()) {
      return core::new_error(core::k_request_output_invalid_artifact_path,
                             "artifact paths must be bounded portable relative paths with slash separators");
    }
    output.extra_artifacts.push_back(core::Artifact{std::move(path).value(), std::move(text)});
  }
  return output;
}

}  // namespace kelvane::dist
