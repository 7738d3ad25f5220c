// The typed OpenDSS reader: set-up, the options, the passes over the raw objects in their fixed order
// (read_*.cpp, by element family) and the budget of findings.
#include "dist/dss/read.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/read_internal.h"
#include "dist/dss/study_modes.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

bool names_default_base_frequency(std::string_view option) { return names_dss_default_base_frequency(option); }

// The finding on a base frequency set after elements whose admittance depends on it: OpenDSS
// gives an element the base frequency in force when it makes it, and solves it at the last one,
// so that an element made before a later setting is solved at the new frequency on the impedance
// it was given at the old one (a capacitor's susceptance, a line's or reactor's reactance scale).
// The network takes every element's values at the last frequency: the finding names those made
// under another one that state no base frequency of their own, by class. None when there are none.
std::optional<std::string> late_base_frequency(const RawScript& script,
                                               std::span<const std::pair<std::size_t, double>> frequencies,
                                               double last) {
  static constexpr std::array<std::string_view, 6> k_classes{"vsource",   "line",    "linecode",
                                                             "capacitor", "reactor", "transformer"};
  if (frequencies.empty()) return std::nullopt;
  std::string listed;
  double made_at = 60.0;
  for (const std::string_view class_name : k_classes) {
    std::size_t count = 0;
    std::string names;
    std::size_t step = 0;
    double in_force = 60.0;
    for (std::size_t position = 0; position < script.objects.size(); ++position) {
      while (step < frequencies.size() && frequencies[step].first <= position) in_force = frequencies[step++].second;
      const RawObject& object = script.objects[position];
      if (in_force == last || object.class_name != class_name) continue;
      const bool own = std::any_of(object.properties.begin(), object.properties.end(),
                                   [](const RawProperty& property) { return property.name == "basefreq"; });
      if (own) continue;
      if (count == 0) made_at = in_force;
      if (count < 3) names += str_cat(count == 0 ? "" : ", ", object.name);
      ++count;
    }
    if (count == 0) continue;
    listed += str_cat(listed.empty() ? "" : "; ", count, " ", class_name, count == 1 ? " " : "s, the first ", names);
  }
  if (listed.empty()) return std::nullopt;
  using read_internal::plain;
  return str_cat("the base frequency is set to ", plain(last), " Hz after elements made at ", plain(made_at),
                 " Hz: OpenDSS solves them at ", plain(last), " Hz on the impedances they were given at ",
                 plain(made_at), " Hz (a capacitor's susceptance and a line's or reactor's reactance scale), while "
                 "the network takes their values at ", plain(last), " Hz (", listed, ")");
}

// The elements "like=" copied whose bus is the one their original names (their last `bus1` lies
// in a copied range), listed by class in script order ("loads b, c, capacitors d"); empty for
// none. OpenDSS copies no connection: such a copy stands on a bus of its own.
std::string copies_without_their_own_bus(const RawScript& script) {
  static constexpr std::array<std::string_view, 5> k_classes{"load", "generator", "capacitor", "reactor",
                                                             "pvsystem"};
  if (script.like_ranges.empty()) return {};
  std::vector<std::size_t> positions;
  for (const auto& [position, ranges] : script.like_ranges) {
    if (position >= script.objects.size() || ranges.empty()) continue;
    const RawObject& object = script.objects[position];
    if (std::find(k_classes.begin(), k_classes.end(), object.class_name) == k_classes.end()) continue;
    const auto last = std::find_if(object.properties.rbegin(), object.properties.rend(),
                                   [](const RawProperty& property) { return property.name == "bus1"; });
    if (last == object.properties.rend()) continue;
    const auto place = static_cast<std::size_t>(object.properties.rend() - last - 1);
    if (std::any_of(ranges.begin(), ranges.end(),
                    [place](const auto& range) { return range.first <= place && place < range.second; })) {
      positions.push_back(position);
    }
  }
  std::sort(positions.begin(), positions.end());
  std::string listed;
  for (const std::string_view class_name : k_classes) {
    bool first = true;
    for (const std::size_t position : positions) {
      const RawObject& object = script.objects[position];
      if (object.class_name != class_name) continue;
      listed += str_cat(listed.empty() ? "" : ", ", first ? str_cat(class_name, "s ") : std::string{}, object.name);
      first = false;
    }
  }
  return listed;
}

// The objects of a class whose typed pass has run: nothing reads their properties again, so a read
// that owns the script gives back their memory before the later passes allocate theirs.
void release_typed_objects(RawScript* owned, const RawScript& script, const read_internal::ScriptClasses& classes,
                           read_internal::TypedClass typed) {
  if (owned == nullptr) return;
  for (const RawObject* object : classes.of(typed)) {
    RawObject& released = owned->objects[static_cast<std::size_t>(object - script.objects.data())];
    std::vector<RawProperty>{}.swap(released.properties);
    released.statement_ends = {};
  }
}

// The raw objects' properties are many small blocks, freed pass by pass among blocks that stay:
// once a script's properties took sixteen pages or more, the pages they leave wholly free go back
// to the system before the buses are built, rather than staying resident to the end of the read
// (a 2,000-bus feeder's properties take some 600 KB, of which about 50 KB come back). A smaller
// script leaves too few such pages to be worth a walk over the heap.
void give_back_free_pages(std::uint64_t property_count) {
#if defined(__GLIBC__)
  constexpr std::uint64_t k_worth_giving_back = 64 * 1024;
  if (property_count * sizeof(RawProperty) >= k_worth_giving_back) malloc_trim(0);
#else
  (void)property_count;
#endif
}

// What the state commands (`Open`, `Close`, `Disable`, `Enable`), the `enabled` property and
// "like=" leave of the script's elements, each taken where it stands in the script: the objects
// out of service (by position, with the reason), the state of switch lines, and the commands
// whose effect the network carries in their place.
struct ElementStates {
  std::map<std::size_t, std::string> out_of_service;
  // Per switch line in service: whether a terminal is left open.
  std::map<std::size_t, bool> switch_open;
  // Per switch line in service that a switch control names: whether a terminal is left open once
  // the controls' settings and the commands are taken in turn, and the controls' settings at the
  // solve after them.
  std::map<std::size_t, bool> controlled_switch_open;
  // Per element: the finding on a command that opens or closes one conductor, which the network
  // cannot carry (the last such command).
  std::map<std::size_t, std::string> conductor_opened;
  // The commands whose effect a later statement undid (a `Disable` before `enabled=yes`).
  std::vector<bool> consumed_commands;
  // The commands that open or close a whole terminal of a switch line in service (the line's
  // position and the command's): the switch carries their effect once it is read.
  std::vector<std::pair<std::size_t, std::size_t>> switch_commands;
};

// Whether an OpenDSS yes/no text says no.
bool state_says_no(std::string_view text) noexcept {
  return !text.empty() && std::string_view{"nf0"}.find(core::ascii_lower(text.front())) != std::string_view::npos;
}

// Whether the object says "switch=yes" (its last assignment).
bool names_switch_line(const RawObject& object) {
  if (object.class_name != "line") return false;
  bool yes = false;
  for (const RawProperty& property : object.properties) {
    if (property.name == "switch" && !property.value.empty()) {
      yes = std::string_view{"1ty"}.find(core::ascii_lower(property.value.front())) != std::string_view::npos;
    }
  }
  return yes;
}

// Whether objects of a class take the state commands and `enabled`: OpenDSS's circuit elements,
// controls and meters do; line codes and curves are data other objects refer to, and OpenDSS
// ignores a state command that names one.
bool takes_element_state(std::string_view class_name) {
  return read_internal::typed_class_index(class_name) < read_internal::k_typed_classes.size() &&
         class_name != "linecode" && class_name != "xycurve";
}

// The terminals of an element of the class, where the class fixes their count.
std::optional<std::uint64_t> fixed_terminal_count(std::string_view class_name) {
  if (class_name == "line" || class_name == "capacitor" || class_name == "reactor" || class_name == "vsource") {
    return 2;
  }
  if (class_name == "load" || class_name == "generator" || class_name == "pvsystem") return 1;
  return std::nullopt;
}

// A whole-number argument of a state command as OpenDSS reads it: the nearest integer (halves to
// even), or nothing for a value beyond the integers it reads (an infinite one included). A text
// that does not evaluate reads as `fallback`.
std::optional<double> command_integer(const std::string& text, double fallback) {
  const DssNumber number = eval_dss_number(text, false);
  if (!number.ok()) {
    if (number.error->kind == DssNumberError::Kind::NotFinite) return std::nullopt;
    return fallback;
  }
  if (!std::isfinite(number.value) || std::abs(number.value) >= 0x1p62) return std::nullopt;
  return std::nearbyint(number.value);
}

// One `Open` or `Close` of a whole terminal (or a switch control's setting): the terminal it
// names, or none for the element's active terminal (the one named last, the first at the start).
struct TerminalSetting {
  std::optional<std::uint64_t> terminal;
  bool open = false;
};

// The terminals the settings leave open, in ascending order.
std::vector<std::uint64_t> open_terminals(std::span<const TerminalSetting> settings) {
  std::map<std::uint64_t, bool> terminals;
  std::uint64_t active = 1;
  for (const TerminalSetting& setting : settings) {
    active = setting.terminal.value_or(active);
    terminals[active] = setting.open;
  }
  std::vector<std::uint64_t> open;
  for (const auto& [terminal, is_open] : terminals) {
    if (is_open) open.push_back(terminal);
  }
  return open;
}

// What a switch control does to its switch, as OpenDSS runs it: its properties in written order
// set its switch at once (`state`, and `reset=yes`, which unlocks it and sets its normal state),
// each where its statement stands among the commands; and at the solve, a control in service and
// not locked sets its switch to the last state, action or normal state it was given, unless that
// is the state it holds itself (closed until a `state` or `reset` sets it, whatever commands did
// to the switch). While locked it takes no new state or action, and `state` sets the switch to the
// action it kept. The caller drops the solve's setting of a
// control out of service.
struct SwitchControlRun {
  // (commands before, control statement) of each setting made at once, and the setting.
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, TerminalSetting>> at_once;
  std::optional<TerminalSetting> at_solve;
};

SwitchControlRun run_switch_control(const RawObject& control, const std::vector<std::size_t>& places,
                                    const RawScript& script) {
  SwitchControlRun run;
  const auto says_open = [](std::string_view text) { return !text.empty() && core::ascii_lower(text.front()) == 'o'; };
  const auto says_yes = [](std::string_view text) {
    return !text.empty() && (core::ascii_lower(text.front()) == 'y' || core::ascii_lower(text.front()) == 't');
  };
  std::uint64_t terminal = 1;
  // The state the control holds, its normal state (the first action until one is given), and the
  // action it carries out at the solve.
  bool held_open = false;
  bool normal_open = false;
  bool normal_given = false;
  bool action_open = false;
  bool locked = false;
  std::size_t place = 0;
  for (std::size_t at = 0; at < control.properties.size(); ++at) {
    while (place < places.size() && script.control_statements[places[place]].properties <= at) ++place;
    if (place == places.size()) break;
    const RawControlStatement& statement = script.control_statements[places[place]];
    const RawProperty& property = control.properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    const auto set_now = [&](bool open) {
      run.at_once.emplace_back(std::pair{statement.commands, places[place]}, TerminalSetting{terminal, open});
    };
    if (name == "switchedterm") {
      const DssNumber value = eval_dss_number(property.value, property.quoted, &script.variables);
      if (value.ok() && value.value >= 1 && value.value < 0x1p31) {
        terminal = static_cast<std::uint64_t>(std::nearbyint(value.value));
      }
    } else if (name == "lock") {
      locked = says_yes(property.value);
    } else if (name == "reset" && says_yes(property.value)) {
      locked = false;
      held_open = normal_open;
      set_now(held_open);
    } else if (name == "action" || name == "normal" || name == "state") {
      // A locked control keeps its action; `state` then sets the switch to that action.
      if (!locked) action_open = says_open(property.value);
      if (name == "normal" || (name == "action" && !normal_given)) normal_open = action_open;
      if (name == "normal") normal_given = true;
      if (name == "state") {
        held_open = action_open;
        set_now(held_open);
      }
    }
  }
  if (!locked && action_open != held_open) run.at_solve = TerminalSetting{terminal, action_open};
  return run;
}

// The switch lines in service that switch controls name: their state once the controls'
// settings and the commands on the line are taken in script order, then the controls' settings
// at the solve. Gives the lines' states in `states.controlled_switch_open`.
void order_switch_controls(const RawScript& script,
                           const std::map<std::size_t, std::vector<std::pair<std::size_t, TerminalSetting>>>& settings,
                           ElementStates& states) {
  if (script.control_statements.empty()) return;
  // Each control's statements, in script order: their place in the list.
  std::map<std::size_t, std::vector<std::size_t>> statements;
  for (std::size_t at = 0; at < script.control_statements.size(); ++at) {
    statements[script.control_statements[at].object].push_back(at);
  }
  // Per line: (commands before, control statement) and the setting, for each control that sets
  // it, and the settings at the solve in control order.
  struct Controlled {
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, TerminalSetting>> in_turn;
    std::vector<TerminalSetting> at_solve;
  };
  std::map<std::size_t, Controlled> controlled;
  for (const auto& [position, places] : statements) {
    if (position >= script.objects.size()) continue;
    const RawObject& control = script.objects[position];
    if (control.class_name != "swtcontrol") continue;
    const RawProperty* switched = nullptr;
    for (const RawProperty& property : control.properties) {
      if (property.name == "switchedobj") switched = &property;
    }
    if (switched == nullptr) continue;
    std::string_view target = switched->value;
    if (const std::size_t dot = target.find('.');
        dot != std::string_view::npos && dss_equal_folded(target.substr(0, dot), "line")) {
      target.remove_prefix(dot + 1);
    }
    const std::optional<std::size_t> line = script.object_index.find("line", target);
    if (!line || *line >= script.objects.size() || states.out_of_service.contains(*line) ||
        !names_switch_line(script.objects[*line])) {
      continue;
    }
    // A control out of service still sets its switch at once; it does nothing at the solve.
    SwitchControlRun run = run_switch_control(control, places, script);
    if (states.out_of_service.contains(position)) run.at_solve.reset();
    Controlled& entry = controlled[*line];
    entry.in_turn.insert(entry.in_turn.end(), run.at_once.begin(), run.at_once.end());
    if (run.at_solve) entry.at_solve.push_back(*run.at_solve);
  }
  for (auto& [line, entry] : controlled) {
    // A command acts after the control statements made before it.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, TerminalSetting>> merged = std::move(entry.in_turn);
    if (const auto commands = settings.find(line); commands != settings.end()) {
      for (const auto& [command, setting] : commands->second) {
        merged.emplace_back(std::pair{command, script.control_statements.size()}, setting);
      }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TerminalSetting> in_turn;
    in_turn.reserve(merged.size() + entry.at_solve.size());
    for (const auto& each : merged) in_turn.push_back(each.second);
    in_turn.insert(in_turn.end(), entry.at_solve.begin(), entry.at_solve.end());
    states.controlled_switch_open[line] = !open_terminals(in_turn).empty();
  }
}

// Where a study in a mode that starts from a solved power flow (harmonics, dynamics) begins: at the
// first command after the last `Solve` before the option that sets the mode (by `Set`, or on a
// `Solve` line, which then is the study's first command). The circuit is the one that power flow
// solved; what follows is the study, kept in order among the commands. None when no such mode
// follows a solve (the commands then all act on the circuit).
std::optional<std::size_t> find_study_start(const RawScript& script) {
  // The first command whose line sets the mode, and the first option that does (by the count of
  // commands before it): whichever comes first in the script.
  std::optional<std::size_t> setter;
  for (std::size_t index = 0; index < script.commands.size(); ++index) {
    const RawCommand& command = script.commands[index];
    if (command.command == "solve" && !command.text.empty() && dss_solve_starts_study(command.text)) {
      setter = index;
      break;
    }
  }
  for (const RawOption& option : script.options) {
    if (setter && option.commands > *setter) break;
    if (!dss_option_starts_study(option.name, option.value)) continue;
    setter = std::min(option.commands, script.commands.size());
    break;
  }
  if (!setter) return std::nullopt;
  for (std::size_t index = *setter; index > 0; --index) {
    if (script.commands[index - 1].command == "solve") return index;
  }
  return std::nullopt;
}

// An option of a study as the command that sets it: "{name}={value}", the value quoted where it
// holds a delimiter.
std::string study_option_text(const RawOption& option) {
  std::string value = option.value;
  if (option.quoted || value.find_first_of(" \t,=()[]{}") != std::string::npos) {
    value = value.find('"') == std::string::npos ? str_cat("\"", value, "\"") : str_cat("(", value, ")");
  }
  return option.name.empty() ? value : str_cat(option.name, "=", value);
}

// The objects a statement addressed after the power flow a study starts from, as a list of at most
// twenty names ("and n more" beyond), with their count. None when no statement came after it.
std::optional<std::pair<std::string, std::size_t>> edited_objects(const RawScript& script, std::size_t study_start) {
  const auto first = std::find_if(
      script.statements_after_solve.begin(), script.statements_after_solve.end(),
      [study_start](const RawScript::SolvedStatement& statement) { return statement.commands >= study_start; });
  if (first == script.statements_after_solve.end()) return std::nullopt;
  constexpr std::size_t k_named = 20;
  std::vector<bool> seen(script.objects.size(), false);
  std::string names;
  std::size_t count = 0;
  for (auto statement = first; statement != script.statements_after_solve.end(); ++statement) {
    if (statement->object >= seen.size() || seen[statement->object]) continue;
    seen[statement->object] = true;
    if (count++ < k_named) {
      const RawObject& object = script.objects[statement->object];
      names += str_cat(names.empty() ? "" : ", ", object.class_name, ".", object.name);
    }
  }
  if (count > k_named) names += str_cat(" and ", count - k_named, " more");
  return std::pair{std::move(names), count};
}

// The finding on the objects a statement addressed after the power flow a study starts from: the
// network holds each as it stood after its last statement, so the written power flow solves those
// values and the study starts from that state.
std::string edited_after_power_flow(const std::pair<std::string, std::size_t>& edited) {
  const auto& [names, count] = edited;
  return str_cat(count == 1 ? "object " : "objects ", names, count == 1 ? " is" : " are",
                 " edited after the power flow the study starts from; the network holds ",
                 count == 1 ? "its values" : "their values",
                 " after the edit, so the power flow written solves them and the study starts from that state");
}

// The statement that sets a study's mode, as written ("set mode=dynamics", "solve mode=dyn ..."),
// and whether that mode is dynamics; with the count of the study's statements (its options and
// commands, from `study_start` on).
struct StudySetter {
  std::string text;
  bool dynamics = false;
  std::size_t statements = 0;
};

StudySetter study_setter(const RawScript& script, std::size_t study_start) {
  StudySetter setter;
  bool found = false;
  auto option = std::find_if(script.options.begin(), script.options.end(),
                             [study_start](const RawOption& each) { return each.commands >= study_start; });
  setter.statements = static_cast<std::size_t>(script.options.end() - option);
  for (std::size_t index = study_start; index <= script.commands.size(); ++index) {
    // An option kept after k commands stands before command k.
    for (; option != script.options.end() && option->commands <= index; ++option) {
      if (found || !dss_option_starts_study(option->name, option->value)) continue;
      found = true;
      setter.text = str_cat("set ", core::display_cut(study_option_text(*option)));
      setter.dynamics = dss_option_starts_dynamics(option->name, option->value);
    }
    if (index == script.commands.size()) break;
    ++setter.statements;
    const RawCommand& command = script.commands[index];
    if (found || command.command != "solve" || !dss_solve_starts_study(command.text)) continue;
    found = true;
    setter.text = str_cat("solve ", core::display_cut(command.text));
    setter.dynamics = dss_solve_starts_dynamics(command.text);
  }
  return setter;
}

// The finding on a dynamics study that starts from a state the network does not hold (the
// statements named merged into its power flow, or edited after it): the engine sets the study up
// from the state its power flow reached, which a write of the one circuit does not reproduce, so
// the study's statements are not kept.
std::string dynamics_study_left_out(const StudySetter& setter,
                                    const std::optional<std::pair<std::string, std::size_t>>& edited, bool merged) {
  std::string reason;
  if (merged) reason = "the statements between the solves before it are merged";
  if (edited) {
    reason += str_cat(reason.empty() ? "" : ", and ", edited->second == 1 ? "object " : "objects ", edited->first,
                      edited->second == 1 ? " is" : " are", " edited after its power flow");
  }
  return str_cat("the dynamics study from `", setter.text, "` (", setter.statements,
                 setter.statements == 1 ? " statement" : " statements",
                 ") starts from a state the network does not hold (", reason,
                 "); the study is not kept: the network holds the circuit as the last statement left it, which a "
                 "write solves as a power flow");
}

// Whether an option between two snapshot solves leaves the circuit's state as it was: the voltage
// bases, the base frequency, or the snapshot mode itself.
bool keeps_snapshot_state(const RawOption& option) {
  constexpr std::string_view bases = "voltagebases";
  constexpr std::string_view frequency = "basefrequency";
  const std::string_view name = option.name;
  if (!name.empty() && name.size() <= bases.size() && bases.starts_with(name)) return true;
  if (names_default_base_frequency(name) || (name.size() >= 5 && frequency.starts_with(name))) return true;
  return !name.empty() && std::string_view("mode").starts_with(name) && dss_fold(option.value).starts_with('s');
}

// The finding on a script that solves again after its first power flow with statements between
// its solves: the network holds one circuit, as the last statement left it, and a write solves it
// once. It names the statements merged. In a mode whose solves each move on (daily, yearly, duty
// cycle...) every statement counts, and the solves themselves are merged when none comes between
// them; in snapshot mode, the state changes: an edit of an object the circuit held at the first
// solve, a state command (`Open`, `Close`, `Disable`, `Enable`) and an option other than the
// voltage bases, the base frequency and the snapshot mode (the objects a script adds between
// snapshot solves are solved as it adds them). Only the commands before `end` count (a study starts
// there). None when the script solves once, or in snapshot mode with no state change between.
std::optional<std::string> merged_solves(const RawScript& script, std::size_t end) {
  const auto& commands = script.commands;
  end = std::min(end, commands.size());
  const auto first = std::find_if(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(end),
                                  [](const RawCommand& command) { return command.command == "solve"; });
  if (first == commands.begin() + static_cast<std::ptrdiff_t>(end)) return std::nullopt;
  const std::size_t first_solve = static_cast<std::size_t>(first - commands.begin());
  bool stepping = false;
  std::size_t last_solve = first_solve;
  for (std::size_t index = first_solve; index < end; ++index) {
    if (commands[index].command != "solve") continue;
    last_solve = index;
    stepping = stepping || dss_solve_sets_stepping_mode(commands[index].text);
  }
  for (const RawOption& option : script.options) {
    if (option.commands > last_solve) break;
    stepping = stepping || dss_option_sets_stepping_mode(option.name, option.value);
  }
  if (last_solve == first_solve) return std::nullopt;
  // What came between the first solve and the last (a statement or option after k commands were
  // kept stands before command k).
  constexpr std::size_t k_named = 20;
  std::vector<std::string> merged;
  std::size_t count = 0;
  const auto name = [&](std::string text) {
    if (count++ < k_named) merged.push_back(str_cat("`", text, "`"));
  };
  std::vector<bool> seen(script.objects.size(), false);
  for (const RawScript::SolvedStatement& statement : script.statements_after_solve) {
    if (statement.commands <= first_solve || statement.commands > last_solve) continue;
    if (statement.object >= seen.size() || seen[statement.object]) continue;
    if (!stepping && statement.object >= script.objects_at_first_solve) continue;
    seen[statement.object] = true;
    const RawObject& object = script.objects[statement.object];
    name(str_cat("edit ", object.class_name, ".", object.name));
  }
  for (std::size_t index = first_solve + 1; index < last_solve; ++index) {
    if (is_dss_state_command(commands[index].command)) {
      name(str_cat(commands[index].command, " ", core::display_cut(commands[index].text)));
    }
  }
  for (const RawOption& option : script.options) {
    if (option.commands > first_solve && option.commands <= last_solve && (stepping || !keeps_snapshot_state(option))) {
      name(str_cat("set ", core::display_cut(study_option_text(option))));
    }
  }
  if (!stepping && count == 0) return std::nullopt;
  std::size_t solves = 0;
  for (std::size_t index = first_solve + 1; index <= last_solve; ++index) solves += commands[index].command == "solve";
  const std::string head =
      str_cat("the script solves ", solves + 1, stepping ? " times in a mode that moves on at each solve; "
                                                         : " times in snapshot mode; ");
  const std::string tail = stepping ? " once in that mode" : " once";
  if (count == 0) return str_cat(head, "the network holds its circuit, which a write solves", tail);
  std::string listed;
  for (const std::string& each : merged) listed += str_cat(listed.empty() ? "" : ", ", each);
  if (count > k_named) listed += str_cat(" and ", count - k_named, " more");
  return str_cat(head, listed, " between its solves ", count == 1 ? "is" : "are",
                 " merged: the network holds one circuit, as the last statement left it, which a write solves", tail);
}

// Whether an option only sets how the engine shows or exports what it solved.
bool sets_output_only(const RawOption& option) {
  const std::string_view name = option.name;
  if (name.starts_with("show") || name.starts_with("mark")) return true;
  for (const std::string_view output : {"datapath", "defaulteditor", "editor"}) {
    if (name.size() >= 4 && output.starts_with(name)) return true;
  }
  return false;
}

// The finding on a script whose statements after its last solve change the circuit it solved:
// an edit of an object it held at that solve, a state command, an option other than those that
// keep the state or only show it (in a mode whose solves each move on, every statement). The
// network holds the circuit as the last statement left it, which a write solves, while the
// script's own solution came before them. None when the script never solves or nothing after its
// last solve changes the circuit.
std::optional<std::string> changed_after_last_solve(const RawScript& script) {
  const auto& commands = script.commands;
  const auto last = std::find_if(commands.rbegin(), commands.rend(),
                                 [](const RawCommand& command) { return command.command == "solve"; });
  if (last == commands.rend()) return std::nullopt;
  const std::size_t last_solve = static_cast<std::size_t>(commands.rend() - last) - 1;
  bool stepping = false;
  std::size_t solves = 0;
  for (std::size_t index = 0; index <= last_solve; ++index) {
    if (commands[index].command != "solve") continue;
    ++solves;
    stepping = stepping || dss_solve_sets_stepping_mode(commands[index].text);
  }
  for (const RawOption& option : script.options) {
    if (option.commands > last_solve) break;
    stepping = stepping || dss_option_sets_stepping_mode(option.name, option.value);
  }
  constexpr std::size_t k_named = 20;
  std::vector<std::string> changed;
  std::size_t count = 0;
  const auto name = [&](std::string text) {
    if (count++ < k_named) changed.push_back(str_cat("`", text, "`"));
  };
  std::vector<bool> seen(script.objects.size(), false);
  for (const RawScript::SolvedStatement& statement : script.statements_after_solve) {
    if (statement.commands <= last_solve || statement.object >= seen.size() || seen[statement.object]) continue;
    if (!stepping && statement.object >= script.objects_at_last_solve) continue;
    seen[statement.object] = true;
    const RawObject& object = script.objects[statement.object];
    name(str_cat("edit ", object.class_name, ".", object.name));
  }
  for (std::size_t index = last_solve + 1; index < commands.size(); ++index) {
    if (is_dss_state_command(commands[index].command)) {
      name(str_cat(commands[index].command, " ", core::display_cut(commands[index].text)));
    }
  }
  for (const RawOption& option : script.options) {
    if (option.commands > last_solve && (stepping || (!keeps_snapshot_state(option) && !sets_output_only(option)))) {
      name(str_cat("set ", core::display_cut(study_option_text(option))));
    }
  }
  if (count == 0) return std::nullopt;
  std::string listed;
  for (const std::string& each : changed) listed += str_cat(listed.empty() ? "" : ", ", each);
  if (count > k_named) listed += str_cat(" and ", count - k_named, " more");
  return str_cat("the script solves ", solves, solves == 1 ? " time" : " times",
                 stepping ? " in a mode that moves on at each solve; " : " in snapshot mode; ", listed,
                 " after its last solve ", count == 1 ? "is" : "are",
                 " merged: the network holds one circuit, as the last statement left it, which a write solves, while "
                 "the script's solved state came before ",
                 count == 1 ? "it" : "them");
}

ElementStates read_element_states(const RawScript& script, std::size_t study_start) {
  ElementStates states;
  states.consumed_commands.assign(script.commands.size(), false);
  // The state commands by the element they named when they ran, each element's in script order;
  // those of a study are no part of the circuit's state.
  std::vector<std::pair<std::size_t, std::size_t>> named;
  for (std::size_t index = 0; index < std::min(study_start, script.commands.size()); ++index) {
    const RawCommand& command = script.commands[index];
    if (!command.object || *command.object >= script.objects.size() || !is_dss_state_command(command.command)) continue;
    if (!takes_element_state(script.objects[*command.object].class_name)) continue;
    named.emplace_back(*command.object, index);
  }
  std::sort(named.begin(), named.end());
  // Per switch line in service: the whole-terminal commands on it, in script order.
  std::map<std::size_t, std::vector<std::pair<std::size_t, TerminalSetting>>> switch_settings;
  auto next = named.begin();
  std::vector<std::size_t> in_effect;
  std::vector<std::pair<std::size_t, TerminalSetting>> settings;
  for (std::size_t position = 0; position < script.objects.size(); ++position) {
    const RawObject& object = script.objects[position];
    const auto first = next;
    while (next != named.end() && next->first == position) ++next;
    const std::span<const std::pair<std::size_t, std::size_t>> commands{first, next};
    // Most objects are named by no state command and write no `enabled`: they stay in service.
    if (commands.empty() && std::none_of(object.properties.begin(), object.properties.end(), [](const RawProperty& p) {
          return p.name == "enabled";
        })) {
      continue;
    }
    if (!takes_element_state(object.class_name)) continue;
    const auto copied = script.like_ranges.find(position);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> copies =
        copied == script.like_ranges.end() ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{}
                                           : read_internal::outer_copies(copied->second);
    bool enabled = true;
    bool disabled_by_command = false;
    // The `Disable` and `Enable` commands whose effect stands until a later statement sets the state.
    in_effect.clear();
    settings.clear();
    const std::optional<std::uint64_t> terminal_count = fixed_terminal_count(object.class_name);
    const bool is_switch = !commands.empty() && names_switch_line(object);
    auto command = commands.begin();
    // Runs the commands made before property `before` was assigned.
    const auto run_commands = [&](std::uint64_t before) {
      for (; command != commands.end() && script.commands[command->second].properties <= before; ++command) {
        const std::size_t index = command->second;
        const RawCommand& raw = script.commands[index];
        if (raw.command == "disable" || raw.command == "enable") {
          enabled = raw.command == "enable";
          disabled_by_command = !enabled;
          in_effect.push_back(index);
          continue;
        }
        DssLexer lexer{raw.text, 0, &script.variables};
        std::vector<std::string> values;
        while (auto parameter = next_dss_parameter(lexer)) {
          if (!parameter->name && parameter->value.empty()) break;
          values.push_back(std::move(parameter->value));
        }
        std::optional<std::uint64_t> terminal;
        if (const std::optional<double> named_terminal = values.size() > 1 ? command_integer(values[1], 1) : 1.0;
            named_terminal && *named_terminal >= 1 &&
            *named_terminal <= static_cast<double>(terminal_count.value_or(std::uint64_t{1} << 31))) {
          terminal = static_cast<std::uint64_t>(*named_terminal);
        }
        // A conductor beyond the integers OpenDSS reads is read as none, the whole terminal.
        const std::optional<double> conductor = values.size() > 2 ? command_integer(values[2], 0) : 0.0;
        if (conductor && *conductor != 0) {
          const std::string written = str_cat(raw.command, " ", raw.text);
          states.conductor_opened[position] =
              is_switch
                  ? str_cat("line ", object.name, ": `", written,
                            "` opens one conductor, and a switch opens all of them or none; the switch state is kept")
                  : str_cat(object.class_name, " ", object.name, ": `", written,
                            "` opens one conductor, and the network holds an element whole, in service or out of "
                            "it; the element's state is kept");
          continue;
        }
        settings.emplace_back(index, TerminalSetting{terminal, raw.command == "open"});
      }
    };
    const auto undo_commands_in_effect = [&] {
      for (const std::size_t index : in_effect) states.consumed_commands[index] = true;
      in_effect.clear();
    };
    auto copy = copies.begin();
    for (std::size_t at = 0;;) {
      run_commands(at);
      if (copy != copies.end() && copy->first <= at) {
        // "like=" makes the element enabled, whatever its state before and the original's; the
        // properties it copied say nothing of the state.
        enabled = true;
        disabled_by_command = false;
        undo_commands_in_effect();
        at = std::max<std::size_t>(at, copy->second);
        ++copy;
        continue;
      }
      if (at >= object.properties.size()) break;
      const RawProperty& property = object.properties[at];
      if (property.name == "enabled") {
        enabled = !state_says_no(property.value);
        disabled_by_command = false;
        undo_commands_in_effect();
      }
      ++at;
    }
    run_commands(std::numeric_limits<std::uint64_t>::max());
    if (!enabled) {
      states.out_of_service[position] = disabled_by_command ? "`Disable`" : "enabled=no";
      continue;
    }
    if (settings.empty()) continue;
    std::vector<TerminalSetting> in_turn;
    in_turn.reserve(settings.size());
    for (const auto& each : settings) in_turn.push_back(each.second);
    const std::vector<std::uint64_t> open = open_terminals(in_turn);
    if (is_switch) {
      states.switch_open[position] = !open.empty();
      for (const auto& each : settings) states.switch_commands.emplace_back(position, each.first);
      switch_settings[position] = settings;
    } else if (!open.empty()) {
      states.out_of_service[position] = str_cat("`Open` of terminal ", open.front());
    }
  }
  order_switch_controls(script, switch_settings, states);
  return states;
}

// Sets the switches' state the commands left, notes the commands the switches now carry, and
// reports conductors opened alone.
void apply_switch_states(const RawScript& script, ElementStates& states, DssReadContext& context,
                         MulticonductorNetworkTables& network) {
  if (!states.switch_open.empty()) {
    const read_internal::FoldedNameIndex switches{network.switches};
    std::set<std::size_t> read;
    for (const auto& [position, open] : states.switch_open) {
      if (const std::optional<std::size_t> found = switches.find(script.objects[position].name)) {
        network.switches[*found].open = open;
        read.insert(position);
      }
    }
    for (const auto& [position, command] : states.switch_commands) {
      if (read.contains(position)) states.consumed_commands[command] = true;
    }
  }
  for (const auto& [position, message] : states.conductor_opened) {
    add_finding(context, core::new_diagnostic(k_read_dss_value_unsupported, message));
  }
}

// Sets the state of the switches a switch control and commands set in turn, over what the control
// alone set.
void apply_controlled_switch_states(const RawScript& script, const ElementStates& states,
                                    MulticonductorNetworkTables& network) {
  if (states.controlled_switch_open.empty()) return;
  const read_internal::FoldedNameIndex switches{network.switches};
  for (const auto& [position, open] : states.controlled_switch_open) {
    if (const std::optional<std::size_t> found = switches.find(script.objects[position].name)) {
      network.switches[*found].open = open;
    }
  }
}

// The bus specification of a typed end: the bus and its terminals.
std::string written_line_end(std::string_view bus, const TerminalList& terminals) {
  std::string text{bus};
  for (const std::string& terminal : terminals) text += str_cat(".", terminal);
  return text;
}

// The properties of a line whose meaning depends on those before them (the line code, the
// length unit, switch=yes): a kept line states them before those, where they change nothing, as
// they changed nothing where the line was read from them.
constexpr std::array<std::string_view, 14> k_kept_line_order_dependent{
    "b0", "b1", "c0", "c1", "cmatrix", "length", "linecode", "r0", "r1", "rmatrix", "units", "x0", "x1", "xmatrix"};

// The text of an extra as a property value; nothing for a value no property holds.
std::optional<std::string> extra_text(const core::json::Value& value) {
  if (value.is_string()) return std::string{value.as_string()};
  if (value.is_number()) return read_internal::plain(value.as_number().as_double());
  return std::nullopt;
}

// The lines out of service, taken out of the network's lines and switches as read and kept as
// untyped lines of those values: the code they were read with (their own where they have one),
// their length in metres, their rating and other values, and the state OpenDSS gave them.
void keep_lines_out_of_service(const RawScript& script, const ElementStates& states,
                               const std::vector<std::pair<std::size_t, std::string>>& lines_out,
                               DssReadContext& context, MulticonductorNetworkTables& network,
                               read_internal::LineCodeRegister& codes) {
  if (lines_out.empty()) return;
  const read_internal::FoldedNameIndex lines{network.lines};
  const read_internal::FoldedNameIndex switches{network.switches};
  std::vector<bool> line_taken(network.lines.size(), false);
  std::vector<bool> switch_taken(network.switches.size(), false);
  for (const auto& [position, message] : lines_out) {
    const std::string_view name = script.objects[position].name;
    const std::string& reason = states.out_of_service.at(position);
    const bool disabled = reason.starts_with("`Disable`") || reason == "enabled=no";
    UntypedObject kept;
    kept.class_name = "line";
    kept.name = name;
    const auto add = [&kept](std::string property, std::string value) {
      kept.props.push_back(UntypedProperty{std::move(property), std::move(value)});
    };
    // The extras beside the typed values: those whose meaning depends on order first, the others
    // after the typed values. The state is the one the line is kept with.
    const auto add_extras = [&add](const Extras& extras, bool order_dependent, std::string_view stated) {
      const core::json::Value object = extras.object();
      if (!object.is_object()) return;
      for (std::size_t i = 0; i < object.size(); ++i) {
        const std::string_view key = object.member_name(i);
        if (key == "enabled" || key == "bus1" || key == "bus2" || key == "phases" || key == "switch" ||
            key == "like" || key == k_switch_applied_extra || key == stated) {
          continue;
        }
        const bool dependent = std::find(k_kept_line_order_dependent.begin(), k_kept_line_order_dependent.end(),
                                         key) != k_kept_line_order_dependent.end();
        if (dependent != order_dependent) continue;
        if (std::optional<std::string> text = extra_text(object.member_value(i))) {
          add(std::string{key}, std::move(*text));
        }
      }
    };
    if (const std::optional<std::size_t> found = lines.find(name)) {
      const DistLine& line = network.lines[*found];
      add("bus1", written_line_end(line.bus_from, line.terminal_map_from));
      add("bus2", written_line_end(line.bus_to, line.terminal_map_to));
      add("phases", str_cat(line.terminal_map_from.size()));
      // The length unit the line states is in its length in metres.
      add_extras(line.extras, true, "units");
      add("linecode", std::string{line.linecode.str()});
      add("length", read_internal::plain(line.length));
      add("units", "m");
      const bool rated = line.i_max && !line.i_max->empty();
      if (rated) add("emergamps", read_internal::plain(line.i_max->front()));
      add_extras(line.extras, false, rated ? "emergamps" : "");
      line_taken[*found] = true;
    } else if (const std::optional<std::size_t> found_switch = switches.find(name)) {
      const DistSwitch& line_switch = network.switches[*found_switch];
      add("bus1", written_line_end(line_switch.bus_from, line_switch.terminal_map_from));
      add("bus2", written_line_end(line_switch.bus_to, line_switch.terminal_map_to));
      add("phases", str_cat(line_switch.terminal_map_from.size()));
      add_extras(line_switch.extras, true, {});
      add("switch", "yes");
      const auto defaulted = context.defaulted.find(str_cat("line.", name));
      const bool rating_defaulted =
          defaulted != context.defaulted.end() &&
          std::find(defaulted->second.begin(), defaulted->second.end(), "emergamps") != defaulted->second.end();
      const bool rated = line_switch.i_max && !line_switch.i_max->empty() && !rating_defaulted;
      if (rated) add("emergamps", read_internal::plain(line_switch.i_max->front()));
      add_extras(line_switch.extras, false, rated ? "emergamps" : "");
      switch_taken[*found_switch] = true;
    } else {
      // Not read as a line (its geometry is not resolved): kept as written.
      continue;
    }
    if (disabled) add("enabled", "no");
    add_finding(context, core::new_diagnostic(k_read_dss_object_untyped, message));
    network.untyped.push_back(std::move(kept));
  }
  // A line taken out names its code as it did: one naming no code of the script is reported now,
  // as the lines that stay are when the network is completed.
  DssFoldBuffer buffer;
  for (const std::size_t place : codes.lines_of_other_codes) {
    const DistLine& line = network.lines[place];
    if (!line_taken[place] || codes.inline_names.contains(buffer.fold(line.linecode))) continue;
    add_finding(context, core::new_diagnostic(k_read_dss_linecode_unknown, str_cat("line ", line.name,
                                                                                   " references unknown linecode `",
                                                                                   line.linecode, "`")));
  }
  // The lines that stay move up in one pass; the lines naming another code keep their places.
  std::vector<std::size_t> moved_to(network.lines.size(), 0);
  std::size_t kept_lines = 0;
  for (std::size_t at = 0; at < network.lines.size(); ++at) {
    moved_to[at] = kept_lines;
    if (line_taken[at]) continue;
    if (kept_lines != at) network.lines[kept_lines] = std::move(network.lines[at]);
    ++kept_lines;
  }
  network.lines.erase(network.lines.begin() + static_cast<std::ptrdiff_t>(kept_lines), network.lines.end());
  std::size_t kept_places = 0;
  for (const std::size_t place : codes.lines_of_other_codes) {
    if (!line_taken[place]) codes.lines_of_other_codes[kept_places++] = moved_to[place];
  }
  codes.lines_of_other_codes.resize(kept_places);
  std::size_t kept_switches = 0;
  for (std::size_t at = 0; at < network.switches.size(); ++at) {
    if (switch_taken[at]) continue;
    if (kept_switches != at) network.switches[kept_switches] = std::move(network.switches[at]);
    ++kept_switches;
  }
  network.switches.erase(network.switches.begin() + static_cast<std::ptrdiff_t>(kept_switches),
                         network.switches.end());
}

// The read of `script`; `owned` is the same script when the caller gives it up, or null.
DssReadResult read_typed_script(const RawScript& script, RawScript* owned) {
  using namespace read_internal;
  // Found by name before the read gives the script's index back.
  const std::optional<std::size_t> study = find_study_start(script);
  const std::size_t study_start = study.value_or(script.commands.size() + 1);
  ElementStates states = read_element_states(script, study_start);
  const std::optional<std::pair<std::string, std::size_t>> edited_names =
      study ? edited_objects(script, study_start) : std::nullopt;
  std::optional<std::string> merged = merged_solves(script, study ? study_start : script.commands.size());
  // What a study's statements change after the power flow it starts from is named with the study.
  std::optional<std::string> changed_after = study ? std::nullopt : changed_after_last_solve(script);
  std::optional<std::string> edited =
      edited_names ? std::optional(edited_after_power_flow(*edited_names)) : std::nullopt;
  // A dynamics study set up from a state the network does not hold is not kept.
  std::optional<std::string> study_left_out;
  if (study && (edited_names || merged)) {
    if (const StudySetter setter = study_setter(script, study_start); setter.dynamics) {
      study_left_out = dynamics_study_left_out(setter, edited_names, merged.has_value());
      edited.reset();
    }
  }
  DssReadContext context;
  if (owned != nullptr) {
    context.findings = std::move(owned->findings);
    // The findings' message texts serve the raw model's own checks; nothing reads them from here on.
    std::vector<std::string>{}.swap(owned->messages);
    context.owned_script = owned;
    // The typed passes find objects by class, never by name.
    owned->object_index.clear();
  } else {
    context.findings = script.findings;
  }
  context.variables = &script.variables;
  // The findings of the read end in one module: room is left for the note on those dropped.
  context.finding_room = core::k_max_module_diagnostics - 1;
  if (edited) add_finding(context, core::new_diagnostic(k_read_dss_value_unsupported, std::move(*edited)));
  if (merged) add_finding(context, core::new_diagnostic(k_read_dss_value_unsupported, std::move(*merged)));
  if (changed_after) {
    add_finding(context, core::new_diagnostic(k_read_dss_value_unsupported, std::move(*changed_after)));
  }
  if (study_left_out) {
    add_finding(context, core::new_diagnostic(k_read_dss_value_unsupported, std::move(*study_left_out)));
  }

  // The network is built in place in the holder that the result hands on.
  MulticonductorNetwork holder;
  MulticonductorNetworkTables& network = network_make_mut(holder);
  network.name = script.circuit;
  network.base_frequency = 60.0;
  network.source_format = DistFormat::dss;
  // Each base frequency set, with the count of objects made before it.
  std::vector<std::pair<std::size_t, double>> frequencies;
  for (const RawOption& option : script.options) {
    if (option.commands < study_start) network.options.emplace_back(option.name, option.value);
    if (!names_default_base_frequency(option.name)) continue;
    const DssNumber number = eval_dss_number(option.value, option.quoted, context.variables);
    if (number.ok()) {
      network.base_frequency = number.value;
      frequencies.emplace_back(option.objects, number.value);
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
  if (std::optional<std::string> late = late_base_frequency(script, frequencies, network.base_frequency)) {
    add_finding(context, core::new_diagnostic(k_read_dss_value_unsupported, std::move(*late)));
  }
  // Most objects name a bus of their own (a feeder's lines one each): the register's table is
  // sized for that once, rather than grown and filled again as the buses come.
  context.buses.reserve(script.objects.size());
  // The line codes' register serves the typed passes and the check of the lines' code names.
  LineCodeRegister codes;
  {
    // The class lists serve the typed passes alone: they go before the buses are built.
    // Elements out of service are no part of the circuit OpenDSS solves: they are kept whole, as
    // untyped objects the writer gives back with their state.
    // A line is read first, and kept as the line it is (its code, its length in metres), so that
    // its properties keep their meaning beside the codes as written.
    std::vector<bool> excluded(script.objects.size(), false);
    std::vector<std::pair<std::size_t, std::string>> lines_out;
    for (const auto& [position, reason] : states.out_of_service) {
      const RawObject& object = script.objects[position];
      const std::string message =
          str_cat(object.class_name, " ", object.name, ": out of service (", reason,
                  "); the network has no state for it, so it is kept untyped, outside the network");
      if (object.class_name == "line") {
        lines_out.emplace_back(position, message);
        continue;
      }
      excluded[position] = true;
      keep_untyped(context, network, object, message);
    }
    const ScriptClasses classes{script, &excluded};
    const std::string copies_connected_elsewhere = copies_without_their_own_bus(script);
    // A pass runs only when the script has objects of its class: a pass over none adds nothing and
    // finds nothing, and most scripts use a few of the classes.
    // A class's raw objects are given back as soon as its pass has read them.
    const auto pass = [&](TypedClass typed, auto&& read) {
      if (!classes.has(typed)) return;
      read();
      release_typed_objects(owned, script, classes, typed);
    };
    pass("linecode", [&] { read_linecodes(classes, context, network, codes); });
    pass("vsource", [&] { read_voltage_sources(classes, context, network); });
    pass("line", [&] { read_lines(classes, context, network, codes); });
    apply_switch_states(script, states, context, network);
    keep_lines_out_of_service(script, states, lines_out, context, network, codes);
    pass("transformer", [&] { read_transformers(classes, context, network); });
    pass("load", [&] { read_loads(classes, context, network); });
    pass("capacitor", [&] { read_capacitors(classes, context, network); });
    pass("reactor", [&] { read_reactors(classes, context, network); });
    if (classes.has("generator")) read_generators(classes, context, network);
    // The inverter controls refer to the PV systems and the curves read with them.
    read_dss_controls(classes, context, network);
    read_switch_controls(classes, context, network);
    apply_controlled_switch_states(script, states, network);
    if (classes.has("regcontrol")) read_regulator_controls(classes, context, network);
    if (!copies_connected_elsewhere.empty()) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_value_unsupported,
          str_cat(copies_connected_elsewhere,
                  ": each copies another (like=) and names its bus only in the copy; OpenDSS copies no connection, "
                  "and connects such a copy to a bus it names itself, before or after the copy, or else to a new bus "
                  "named after it (`{name}_1`), while the reader connects it to the bus its original names")));
    }
  }
  // The commands whose effect the network now carries (the switches' state) or that a later
  // statement undid are not kept beside it.
  // The options a study sets are kept among its commands, as `set` commands in their place.
  auto study_option = std::find_if(script.options.begin(), script.options.end(),
                                   [study_start](const RawOption& option) { return option.commands >= study_start; });
  // A study left out ends the commands kept where it starts.
  const std::size_t kept_commands = study_left_out ? study_start : script.commands.size();
  if (study_left_out) study_option = script.options.end();
  for (std::size_t index = 0; index <= kept_commands; ++index) {
    for (; study_option != script.options.end() && study_option->commands <= index; ++study_option) {
      network.commands.emplace_back("set", study_option_text(*study_option));
    }
    if (index == kept_commands) break;
    if (states.consumed_commands[index]) continue;
    network.commands.emplace_back(script.commands[index].command, script.commands[index].text);
  }
  keep_other_classes_untyped(script, context, network);
  // No pass reads a raw object again, nor finds a bus by name: a read that owns the script gives
  // back the objects' memory and the register's table before the buses are built.
  if (owned != nullptr) {
    std::vector<RawObject>{}.swap(owned->objects);
    context.buses.release_lookup();
    give_back_free_pages(owned->property_count);
  }
  complete_network(script, context, network, codes);

  if (context.dropped_findings > 0) {
    context.findings.push_back(core::new_diagnostic(
        k_read_dss_value_clamped, str_cat("the read's findings reached the supported maximum of ",
                                          core::k_max_module_diagnostics, "; ", context.dropped_findings,
                                          " further findings were dropped")));
  }
  // The register's entries move over whole: the network holds nothing under their names yet.
  network.defaulted_properties.merge(context.defaulted);
  return DssReadResult{std::move(holder), std::move(context.findings)};
}

}  // namespace

DssReadResult read_dss(const RawScript& script) { return read_typed_script(script, nullptr); }

DssReadResult read_dss(RawScript&& script) {
  DssReadResult result = read_typed_script(script, &script);
  // What the passes left of the script goes now; the caller keeps a moved-from script.
  { const RawScript released = std::move(script); }
  return result;
}

}  // namespace kelvane::dist
