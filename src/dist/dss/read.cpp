// The typed OpenDSS reader: set-up, the options, the passes over the raw objects in their fixed order
// (read_*.cpp, by element family) and the budget of findings.
#include "dist/dss/read.h"

#include <algorithm>
#include <map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/read_internal.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

// Whether an option name abbreviates "defaultbasefrequency" to at least eight characters.
bool names_default_base_frequency(std::string_view option) {
  constexpr std::string_view full = "defaultbasefrequency";
  return option.size() >= 8 && option.size() <= full.size() && full.starts_with(option);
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

// What the state commands (`Open`, `Close`, `Disable`, `Enable`) and the `enabled` property leave
// of the script's elements, in written order: the objects out of service (by position, with the
// reason), the state of switch lines, and the commands those states now carry.
struct ElementStates {
  std::map<std::size_t, std::string> out_of_service;
  // Per switch line: whether a terminal is left open.
  std::map<std::size_t, bool> switch_open;
  // Per switch line: the conductors opened alone, which the switch cannot carry.
  std::map<std::size_t, std::string> conductor_opened;
  std::vector<bool> consumed_commands;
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

ElementStates read_element_states(const RawScript& script) {
  ElementStates states;
  states.consumed_commands.assign(script.commands.size(), false);
  // The `enabled` property, its last assignment outside what "like=" copied (a copy of a disabled
  // element is enabled).
  const auto names_enabled = [](const RawProperty& property) { return property.name == "enabled"; };
  for (std::size_t position = 0; position < script.objects.size(); ++position) {
    const RawObject& object = script.objects[position];
    // Most objects write no `enabled`: that is looked at first.
    const auto first = std::find_if(object.properties.begin(), object.properties.end(), names_enabled);
    if (first == object.properties.end()) continue;
    if (read_internal::typed_class_index(object.class_name) >= read_internal::k_typed_classes.size()) continue;
    const auto copied = script.like_ranges.find(position);
    std::optional<bool> enabled;
    for (auto at = static_cast<std::size_t>(first - object.properties.begin()); at < object.properties.size(); ++at) {
      const RawProperty& property = object.properties[at];
      if (property.name != "enabled") continue;
      if (copied != script.like_ranges.end() &&
          std::any_of(copied->second.begin(), copied->second.end(),
                      [at](const auto& range) { return at >= range.first && at < range.second; })) {
        continue;
      }
      enabled = !state_says_no(property.value);
    }
    if (enabled == false) states.out_of_service[position] = "enabled=no";
  }
  std::map<std::size_t, std::map<std::uint64_t, bool>> open_terminals;
  for (std::size_t index = 0; index < script.commands.size(); ++index) {
    const RawCommand& command = script.commands[index];
    const bool open = command.command == "open";
    const bool close = command.command == "close";
    const bool disable = command.command == "disable";
    if (!open && !close && !disable && command.command != "enable") continue;
    DssLexer lexer{command.text, 0, &script.variables};
    std::vector<std::string> values;
    while (auto parameter = next_dss_parameter(lexer)) {
      if (!parameter->name && parameter->value.empty()) break;
      values.push_back(std::move(parameter->value));
    }
    if (values.empty()) continue;
    const std::size_t dot = values[0].find('.');
    if (dot == std::string::npos) continue;
    const std::optional<std::size_t> found =
        script.object_index.find(dss_fold(std::string_view{values[0]}.substr(0, dot)),
                                 std::string_view{values[0]}.substr(dot + 1));
    if (!found) continue;
    const RawObject& object = script.objects[*found];
    if (read_internal::typed_class_index(object.class_name) >= read_internal::k_typed_classes.size()) continue;
    if (!open && !close) {
      if (disable) states.out_of_service[*found] = "`Disable`";
      else states.out_of_service.erase(*found);
      continue;
    }
    const auto whole = [](const std::string& text, std::uint64_t fallback) {
      const DssNumber number = eval_dss_number(text, false);
      return number.ok() && number.value >= 0 ? static_cast<std::uint64_t>(number.value) : fallback;
    };
    const std::uint64_t terminal = values.size() > 1 ? whole(values[1], 1) : 1;
    const std::uint64_t conductor = values.size() > 2 ? whole(values[2], 0) : 0;
    if (names_switch_line(object)) {
      if (conductor != 0) {
        states.conductor_opened[*found] = str_cat(command.command, " ", command.text);
        continue;
      }
      open_terminals[*found][terminal] = open;
      states.consumed_commands[index] = true;
      continue;
    }
    if (open) {
      states.out_of_service.try_emplace(*found, str_cat("`Open` of terminal ", terminal));
    }
  }
  for (const auto& [position, terminals] : open_terminals) {
    states.switch_open[position] =
        std::any_of(terminals.begin(), terminals.end(), [](const auto& terminal) { return terminal.second; });
  }
  return states;
}

// Sets the switches' state the commands left, and reports conductors opened alone.
void apply_switch_states(const RawScript& script, const ElementStates& states, DssReadContext& context,
                         MulticonductorNetworkTables& network) {
  if (states.switch_open.empty() && states.conductor_opened.empty()) return;
  const read_internal::FoldedNameIndex switches{network.switches};
  for (const auto& [position, open] : states.switch_open) {
    if (const std::optional<std::size_t> found = switches.find(script.objects[position].name)) {
      network.switches[*found].open = open;
    }
  }
  for (const auto& [position, command] : states.conductor_opened) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_value_unsupported,
        str_cat("line ", script.objects[position].name, ": `", command,
                "` opens one conductor, and a switch opens all of them or none; the switch state is kept")));
  }
}

// The bus specification of a typed end: the bus and its terminals.
std::string written_line_end(std::string_view bus, const TerminalList& terminals) {
  std::string text{bus};
  for (const std::string& terminal : terminals) text += str_cat(".", terminal);
  return text;
}

// The lines out of service, taken out of the network's lines and switches as read and kept as
// untyped lines of those values: the code they were read with (their own where they have one),
// their length in metres, and the state OpenDSS gave them.
void keep_lines_out_of_service(const RawScript& script, const ElementStates& states,
                               const std::vector<std::pair<std::size_t, std::string>>& lines_out,
                               DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const auto& [position, message] : lines_out) {
    const std::string_view name = script.objects[position].name;
    const bool disabled = states.out_of_service.at(position).starts_with("`Disable`") ||
                          states.out_of_service.at(position) == "enabled=no";
    UntypedObject kept;
    kept.class_name = "line";
    kept.name = name;
    const auto add = [&kept](std::string property, std::string value) {
      kept.props.push_back(UntypedProperty{std::move(property), std::move(value)});
    };
    const auto line = std::find_if(network.lines.rbegin(), network.lines.rend(),
                                   [&](const DistLine& each) { return dss_equal_folded(each.name, name); });
    const auto line_switch = std::find_if(network.switches.rbegin(), network.switches.rend(),
                                          [&](const DistSwitch& each) { return dss_equal_folded(each.name, name); });
    if (line != network.lines.rend()) {
      add("bus1", written_line_end(line->bus_from, line->terminal_map_from));
      add("bus2", written_line_end(line->bus_to, line->terminal_map_to));
      add("phases", str_cat(line->terminal_map_from.size()));
      add("linecode", std::string{line->linecode.str()});
      add("length", read_internal::plain(line->length));
      add("units", "m");
      network.lines.erase(std::next(line).base());
    } else if (line_switch != network.switches.rend()) {
      add("bus1", written_line_end(line_switch->bus_from, line_switch->terminal_map_from));
      add("bus2", written_line_end(line_switch->bus_to, line_switch->terminal_map_to));
      add("phases", str_cat(line_switch->terminal_map_from.size()));
      add("switch", "yes");
      network.switches.erase(std::next(line_switch).base());
    } else {
      // Not read as a line (its geometry is not resolved): kept as written.
      continue;
    }
    if (disabled) add("enabled", "no");
    add_finding(context, core::new_diagnostic(k_read_dss_object_untyped, message));
    network.untyped.push_back(std::move(kept));
  }
}

// The read of `script`; `owned` is the same script when the caller gives it up, or null.
DssReadResult read_typed_script(const RawScript& script, RawScript* owned) {
  using namespace read_internal;
  // Found by name before the read gives the script's index back.
  const ElementStates states = read_element_states(script);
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

  // The network is built in place in the holder that the result hands on.
  MulticonductorNetwork holder;
  MulticonductorNetworkTables& network = network_make_mut(holder);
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
  // The commands whose effect the switches now carry are not kept beside them.
  for (std::size_t index = 0; index < script.commands.size(); ++index) {
    if (states.consumed_commands[index]) continue;
    network.commands.emplace_back(script.commands[index].command, script.commands[index].text);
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
    keep_lines_out_of_service(script, states, lines_out, context, network);
    pass("transformer", [&] { read_transformers(classes, context, network); });
    pass("load", [&] { read_loads(classes, context, network); });
    pass("capacitor", [&] { read_capacitors(classes, context, network); });
    pass("reactor", [&] { read_reactors(classes, context, network); });
    if (classes.has("generator")) read_generators(classes, context, network);
    // The inverter controls refer to the PV systems and the curves read with them.
    read_dss_controls(classes, context, network);
    read_switch_controls(classes, context, network);
    if (classes.has("regcontrol")) read_regulator_controls(classes, context, network);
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
