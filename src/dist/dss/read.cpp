// The typed OpenDSS reader: set-up, the options, the passes over the raw objects in their fixed order
// (read_*.cpp, by element family) and the budget of findings.
#include "dist/dss/read.h"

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

// The read of `script`; `owned` is the same script when the caller gives it up, or null.
DssReadResult read_typed_script(const RawScript& script, RawScript* owned) {
  using namespace read_internal;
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
  for (const RawCommand& command : script.commands) network.commands.emplace_back(command.command, command.text);

  // Most objects name a bus of their own (a feeder's lines one each): the register's table is
  // sized for that once, rather than grown and filled again as the buses come.
  context.buses.reserve(script.objects.size());
  // The line codes' register serves the typed passes and the check of the lines' code names.
  LineCodeRegister codes;
  {
    // The class lists serve the typed passes alone: they go before the buses are built.
    const ScriptClasses classes{script};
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
