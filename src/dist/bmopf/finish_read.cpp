// The reference check that ends a distribution JSON read.
#include "dist/bmopf/finish_read.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/text.h"
#include "dist/convert/json_format_routines.h"
#include "dist/convert/shared_routines.h"
#include "dist/shared/text_index.h"

namespace kelvane::dist {

// Checks the bus and line-code references of a network that has been read and appends a diagnostic
// for each one that leads nowhere. It first builds two sets of folded names, then passes the bus
// references through one local check that collects problem texts in table order, and goes over the
// lines a second time for their line codes. Only at the end do the collected texts become
// findings, all with the same span, so entries already in `findings` stay as they were.
void finish_json_dist_read(const MulticonductorNetworkTables& network, const SpanContext& span,
                           std::vector<core::Diagnostic>& findings) {
  // The lower-cased bus ids in one open-addressed index: ids without a capital are viewed, the
  // others held folded (room reserved once, so the views stay put).
  const auto has_capital = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  std::vector<std::string> folded_ids;
  folded_ids.reserve(network.buses.size());
  TextIndex bus_ids;
  bus_ids.reserve(network.buses.size());
  for (const DistBus& bus : network.buses) {
    // "Bus1" is stored as "bus1", so the references "BUS1" and "bus1" both reach it; bytes outside
    // A to Z are compared as they are.
    if (has_capital(bus.id)) {
      bus_ids.insert(folded_ids.emplace_back(core::ascii_lower(bus.id)));
    } else {
      bus_ids.insert(bus.id);
    }
  }
  // Stays empty: the shared check is called only once the index lookup has failed, so it needs no
  // real ids to call the reference undefined.
  const std::set<std::string, std::less<>> no_bus_ids;
  std::set<std::string> linecode_names;
  for (const DistLineCode& linecode : network.linecodes) linecode_names.insert(core::ascii_lower(linecode.name));

  std::vector<std::string> problems;
  // The label string is built only for a failing reference, which keeps the common case free of
  // that work.
  const auto check = [&](std::string_view kind, const std::string& name, std::string_view member,
                         const std::string& reference) {
    // A known bus needs no label; any other reference is reported as the shared check words it.
    if (!reference.empty()) {
      const bool known = has_capital(reference) ? bus_ids.find(core::ascii_lower(reference)).has_value()
                                                : bus_ids.find(reference).has_value();
      if (known) return;
    }
    check_bus_reference(problems, no_bus_ids, std::string(kind) + " " + name, member, reference);
  };
  for (const DistLine& line : network.lines) {
    check("line", line.name, "bus_from", line.bus_from);
    check("line", line.name, "bus_to", line.bus_to);
  }
  for (const DistSwitch& element : network.switches) {
    check("switch", element.name, "bus_from", element.bus_from);
    check("switch", element.name, "bus_to", element.bus_to);
  }
  for (const DistTransformer& transformer : network.transformers) {
    // Windings share the transformer's label, so two bad windings give two problems under one
    // name.
    for (const DistWinding& winding : transformer.windings) check("transformer", transformer.name, "bus", winding.bus);
  }
  for (const DistLoad& element : network.loads) check("load", element.name, "bus", element.bus);
  for (const DistGenerator& element : network.generators) check("generator", element.name, "bus", element.bus);
  for (const DistShunt& element : network.shunts) check("shunt", element.name, "bus", element.bus);
  for (const DistCapacitor& element : network.capacitors) check("capacitor", element.name, "bus", element.bus);
  for (const DistIbr& element : network.ibrs) check("ibr", element.name, "bus", element.bus);
  for (const VoltageSource& element : network.sources) check("voltage_source", element.name, "bus", element.bus);
  for (const DistLine& line : network.lines) {
    // Empty is tested before the lookup so that a missing code gets its own wording.
    if (line.linecode.empty()) {
      problems.push_back("line " + line.name + ": `linecode` reference is empty or missing");
    } else if (!linecode_names.contains(core::ascii_lower(line.linecode))) {
      problems.push_back("line " + line.name + ": references undefined linecode `" + line.linecode + "`");
    }
  }
  // The texts are moved out, which leaves `problems` with no further use.
  for (std::string& problem : problems) {
    findings.push_back(
        finding_with_span(span, core::new_diagnostic(k_validate_multiconductor_reference_undefined, std::move(problem))));
  }
}

}  // namespace kelvane::dist
