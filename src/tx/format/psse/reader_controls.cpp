// Control references of a PSS/E read, settled once every record is read: node references become
// regulating terminals, and pointers to buses the case does not declare are dropped.
#include <set>

#include "core/validation/text.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/reader_internal.h"

namespace kelvane::tx::psse_detail {

// Works through the pending entries by index into the network's element lists, so those lists must
// keep the order they had when the entries were recorded. An entry that finds no terminal yields a
// finding and the pass goes on; nothing here fails the read.
void resolve_psse_pending_nodes(BalancedNetwork& network, const std::vector<PendingPsseNode>& pending,
                                FindingCollector& context) {
  if (pending.empty()) return;
  std::optional<PsseConnectivity> connectivity;
  // Parsed once and shared by all entries. When the network holds no detailed connectivity this
  // stays empty, and every entry ends in the finding below.
  if (network->detailed_connectivity) connectivity = parse_psse_connectivity(network->detailed_connectivity->get());
  for (const PendingPsseNode& entry : pending) {
    std::string label;
    std::uint64_t regulated = 0;
    // Points at the terminal field of the element chosen by the switch, so the lookup and the
    // assignment after it are written once for all kinds. It is used only within the same pass of
    // the loop.
    std::optional<TerminalReference>* slot = nullptr;
    switch (entry.kind) {
      case 0: {
        Generator& generator = generators_mut(network)[entry.element];
        label = core::str_cat("PSS/E generator at bus ", generator.bus);
        // Without a remote bus the machine regulates its own: at bus 5 with no regulated bus the
        // node is looked up at 5, with regulated bus 12 at 12.
        regulated = generator.regulated_bus.value_or(generator.bus);
        slot = &generator.regulating_terminal;
        break;
      }
      case 1: {
        Shunt& shunt = shunts_mut(network)[entry.element];
        label = core::str_cat("PSS/E switched shunt at bus ", shunt.bus);
        // An entry of this kind must name a shunt that has a control block, because the block is
        // dereferenced here and in the slot. The transformer cases below have the same
        // precondition.
        regulated = shunt.control->control_bus.value_or(shunt.bus);
        slot = &shunt.control->regulating_terminal;
        break;
      }
      case 2: {
        Branch& branch = branches_mut(network)[entry.element];
        label = core::str_cat("PSS/E two winding transformer ", branch.from, "-", branch.to);
        // A transformer without a controlled bus falls back to its from side.
        regulated = branch.control->controlled_bus.value_or(branch.from);
        slot = &branch.control->regulating_terminal;
        break;
      }
      default: {
        Winding& winding = transformers_3w_mut(network)[entry.element].windings[entry.winding];
        // The winding index counts from 0 and the message from 1, so index 2 prints as 3. The
        // addition also promotes the 8-bit value to int, so it is a number that is printed.
        label = core::str_cat("PSS/E three winding transformer winding ", entry.winding + 1, " at bus ", winding.bus);
        regulated = winding.control->controlled_bus.value_or(winding.bus);
        slot = &winding.control->regulating_terminal;
        break;
      }
    }
    std::optional<TerminalReference> terminal;
    if (connectivity) terminal = find_psse_substation_node(*connectivity, regulated, entry.node);
    if (terminal) {
      *slot = std::move(terminal);
    } else {
      // The slot keeps the value it had, since it is assigned only when a terminal was found.
      record_finding(context, k_read_psse_reference_dropped,
                     core::str_cat(label, ": node ", entry.node, " at regulated bus ", regulated,
                                   " has no detailed connectivity terminal"));
    }
  }
}

// Resets the same bus fields that the node resolution reads. A pointer dropped before that pass
// would make it fall back to the element's own bus, so the order of the two changes the result.
void drop_missing_psse_control_buses(BalancedNetwork& network, FindingCollector& context) {
  std::set<std::uint64_t> declared;
  for (const Bus& bus : network->buses) declared.insert(bus.id);
  // An unset pointer does not count as missing, so elements without remote control pass through
  // without a finding.
  const auto missing = [&](const std::optional<std::uint64_t>& bus) { return bus && !declared.contains(*bus); };

  // Lists are written only when a pointer is really dropped, so clean networks are not copied.
  {
    for (std::size_t n = 0; n < network->generators.size(); ++n) {
      if (!missing(network->generators[n].regulated_bus)) continue;
      Generator& generator = generators_mut(network)[n];
      // The message dereferences the pointer, so it has to be built before the reset below.
      record_finding(context, k_read_psse_reference_dropped,
                     core::str_cat("PSS/E GENERATOR DATA record ", n + 1, " at bus ", generator.bus,
                                   ": IREG references missing bus id ", *generator.regulated_bus,
                                   "; dropped remote voltage control"));
      generator.regulated_bus.reset();
    }
  }
  {
    for (std::size_t n = 0; n < network->branches.size(); ++n) {
      // The control test comes first because the second operand dereferences the block.
      if (!network->branches[n].control || !missing(network->branches[n].control->controlled_bus)) continue;
      Branch& branch = branches_mut(network)[n];
      record_finding(context, k_read_psse_reference_dropped,
                     core::str_cat("PSS/E TRANSFORMER DATA record ", n + 1, " (", branch.from, "-", branch.to,
                                   "): CONT references missing bus id ", *branch.control->controlled_bus,
                                   "; dropped transformer control pointer"));
      branch.control->controlled_bus.reset();
      // The side flag qualifies the controlled bus, so it is cleared with it. The rest of the
      // control block stays in place.
      branch.control->controlled_bus_on_winding_side = false;
    }
  }
  {
    for (std::size_t n = 0; n < network->transformers_3w.size(); ++n) {
      for (std::size_t k = 0; k < 3; ++k) {
        // A read-only look at the winding. Once the mutable list has been requested the code uses
        // the new reference instead, as that request may copy the list.
        const Winding& held = network->transformers_3w[n].windings[k];
        if (!held.control || !missing(held.control->controlled_bus)) continue;
        Winding& winding = transformers_3w_mut(network)[n].windings[k];
        record_finding(context, k_read_psse_reference_dropped,
                       core::str_cat("PSS/E TRANSFORMER DATA record ", n + 1, " winding ", k + 1, " at bus ",
                                     winding.bus, ": CONT references missing bus id ",
                                     *winding.control->controlled_bus, "; dropped transformer control pointer"));
        winding.control->controlled_bus.reset();
        winding.control->controlled_bus_on_winding_side = false;
      }
    }
  }
  {
    for (std::size_t n = 0; n < network->shunts.size(); ++n) {
      if (!network->shunts[n].control || !missing(network->shunts[n].control->control_bus)) continue;
      Shunt& shunt = shunts_mut(network)[n];
      record_finding(context, k_read_psse_reference_dropped,
                     core::str_cat("PSS/E SWITCHED SHUNT DATA record ", n + 1, " at bus ", shunt.bus,
                                   ": SWREM references missing bus id ", *shunt.control->control_bus,
                                   "; dropped switched shunt control pointer"));
      shunt.control->control_bus.reset();
    }
  }
  {
    for (std::size_t n = 0; n < network->areas.size(); ++n) {
      // Only the swing pointer is at stake here; an area that loses it keeps its number and its
      // other data.
      if (!missing(network->areas[n].slack_bus)) continue;
      Area& area = areas_mut(network)[n];
      record_finding(context, k_read_psse_reference_dropped,
                     core::str_cat("PSS/E AREA DATA record ", n + 1, " area ", area.number,
                                   ": ISW references missing bus id ", *area.slack_bus,
                                   "; dropped area swing pointer"));
      area.slack_bus.reset();
    }
  }
}

}  // namespace kelvane::tx::psse_detail
