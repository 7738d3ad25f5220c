// The indexes of the CGMES network assembly and the lookups the equipment builders use.
#include "tx/format/cgmes/read/context.h"

#include <algorithm>
#include <compare>
#include <string>
#include <tuple>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/profile_set.h"

namespace kelvane::tx {
namespace {

// Builds the tables of the network assembly and answers the equipment builders from them: which
// bus a terminal is on, whether equipment is in service, and what power it injects. Most tables
// are indexed by an object's position in the store, so they fit only the store they were built
// from. Absence is a marker in the table, namely k_no_cgmes_position for positions, -1 for flags
// and 0 for bus numbers, and look-ups test it before using an entry. For status the solved value
// wins over the stated one, while for power the solved flow only fills what is not stated. Many
// look-ups also mark the properties they read as consumed, so removing a read can change the
// unmapped-value findings.
std::uint32_t target_or_none(const std::optional<CgmesReferenceHit>& reference) {
  return reference && reference->resolved() ? static_cast<std::uint32_t>(reference->target) : k_no_cgmes_position;
}

std::string_view context_identity_at(const CgmesObjectStore& store, std::size_t position) {
  return store.objects()[position].identity;
}

std::string_view boolean_text(bool value) { return value ? "true" : "false"; }

// "Some(12.0)" / "None": optional numbers as the authority note writes them.
std::string optional_debug_text(const std::optional<double>& value) {
  if (!value) return "None";
  return core::str_cat("Some(", core::json::float_text(*value, core::json::FloatStyle::repr), ")");
}

}  // namespace

std::span<const std::uint32_t> TerminalIndex::terminals_of(std::size_t equipment) const noexcept {
  // There is one more offset than there are objects, so the last object still has an end to read.
  // The test also covers an index that was never built, whose offsets are empty.
  if (equipment + 1 >= offsets.size()) return {};
  return std::span<const std::uint32_t>(terminals).subspan(offsets[equipment], offsets[equipment + 1] - offsets[equipment]);
}

std::optional<std::size_t> TerminalIndex::node_of_terminal(std::size_t terminal) const noexcept {
  if (terminal >= terminal_nodes.size() || terminal_nodes[terminal] == k_no_cgmes_position) return std::nullopt;
  return terminal_nodes[terminal];
}

std::optional<CgmesReferenceHit> terminal_node_at(const CgmesObjectStore& store, std::size_t terminal) {
  // A direct reference wins even when its target is not resolved. The connectivity node is then
  // not tried, and the terminal index records no node for the terminal.
  if (std::optional<CgmesReferenceHit> node = read_reference_at(store, terminal, "Terminal.TopologicalNode")) return node;
  const std::optional<CgmesReferenceHit> connectivity = read_reference_at(store, terminal, "Terminal.ConnectivityNode");
  if (!connectivity) return std::nullopt;
  if (!connectivity->resolved()) return std::nullopt;
  if (std::optional<CgmesReferenceHit> node =
          read_reference_at(store, connectivity->target, "ConnectivityNode.TopologicalNode")) {
    return node;
  }
  // Here the connectivity node itself stands in for the missing topological node, so a node
  // position in the terminal index may belong to a ConnectivityNode even when buses are not
  // calculated.
  if (is_boundary_connectivity_node(store, connectivity->target)) return connectivity;
  return std::nullopt;
}

bool is_boundary_connectivity_node(const CgmesObjectStore& store, std::size_t node) {
  if (class_at(store, node) != "ConnectivityNode") return false;
  // A node that names a topological node is represented by that one, so it must not count as a
  // boundary node of its own.
  if (read_reference_at(store, node, "ConnectivityNode.TopologicalNode")) return false;
  const std::optional<CgmesReferenceHit> container =
      read_reference_at(store, node, "ConnectivityNode.ConnectivityNodeContainer");
  // What marks the boundary is the container: a connectivity node held directly by a Line rather
  // than by, say, a voltage level.
  return container && container->resolved() && class_at(store, container->target) == "Line";
}

// Works on identities and, unlike terminal_node_at, has no boundary fallback: when the
// connectivity node names no topological node the result is empty. It also does not test whether
// the references resolve.
std::optional<std::string_view> terminal_node(const CgmesObjectStore& store, std::string_view terminal) {
  if (const auto node = read_reference(store, terminal, "Terminal.TopologicalNode")) return node;
  const std::optional<std::string_view> connectivity = read_reference(store, terminal, "Terminal.ConnectivityNode");
  if (!connectivity) return std::nullopt;
  return read_reference(store, *connectivity, "ConnectivityNode.TopologicalNode");
}

CaseResult<TerminalIndex> build_terminal_index(const CgmesObjectStore& store, bool calculated) {
  const std::size_t object_count = store.objects().size();
  TerminalIndex index;
  // Both tables cover every object, not just terminals, so a store position can index them
  // directly. Objects of other classes keep the absent markers.
  index.terminal_nodes.assign(object_count, k_no_cgmes_position);
  index.terminal_connected.assign(object_count, -1);
  // (equipment, sequence number, load rank, terminal): sorted once, then laid out by equipment.
  struct Entry {
    std::uint32_t equipment;
    double sequence;
    std::uint32_t terminal;
  };
  std::vector<Entry> entries;
  for (const std::size_t position : objects_of_class(store, "Terminal")) {
    // A terminal without equipment is left out of the equipment layout only; its node and
    // connected flag are still recorded below.
    if (const std::optional<CgmesReferenceHit> equipment =
            read_reference_at(store, position, "Terminal.ConductingEquipment")) {
      // The number is read before the equipment's position is tested, so an unreadable one fails
      // the build even when the equipment is not resolved.
      CaseResult<std::optional<double>> sequence = read_number_at(store, position, "ACDCTerminal.sequenceNumber");
      if (!sequence.ok()) return std::move(sequence).error();
      if (!sequence.value()) {
        sequence = read_number_at(store, position, "Terminal.sequenceNumber");
        if (!sequence.ok()) return std::move(sequence).error();
      }
      const std::uint32_t equipment_position = target_or_none(equipment);
      if (equipment_position != k_no_cgmes_position) {
        // A missing number counts as 1. Such a terminal comes before one numbered 2, and shares
        // load order with one that states 1.
        entries.push_back(Entry{equipment_position, sequence.value().value_or(1.0), static_cast<std::uint32_t>(position)});
      }
    }
    // With calculated buses the table holds connectivity nodes, and a topological node reference
    // is ignored. Otherwise it holds the node found through terminal_node_at.
    const std::optional<CgmesReferenceHit> node = calculated
                                                      ? read_reference_at(store, position, "Terminal.ConnectivityNode")
                                                      : terminal_node_at(store, position);
    index.terminal_nodes[position] = target_or_none(node);
    CaseResult<std::optional<bool>> connected = read_boolean_at(store, position, "ACDCTerminal.connected");
    if (!connected.ok()) return std::move(connected).error();
    // Unstated stays at -1, which is different from a stated false. The shared flag lets
    // equipment_in_service skip its terminal scan when no terminal states anything.
    if (connected.value()) {
      index.terminal_connected[position] = *connected.value() ? 1 : 0;
      index.any_connected_stated = true;
    }
  }
  // Terminals were visited in load order, so a stable sort by (equipment, sequence) keeps load order
  // among equal sequence numbers; sequence numbers compare in the total order of 64-bit floats.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.equipment != b.equipment) return a.equipment < b.equipment;
    // A plain less-than would not be a valid sort order if a NaN got in, as NaN compares false
    // with everything; strong_order places it consistently.
    return std::strong_order(a.sequence, b.sequence) < 0;
  });
  index.offsets.assign(object_count + 1, 0);
  // Counts go one slot to the right so that the running sum turns them into start offsets. Three
  // objects with 2, 0 and 1 terminals give 0, 2, 0, 1 and then 0, 2, 2, 3: the first owns entries
  // 0 and 1, the second none, the third entry 2.
  for (const Entry& entry : entries) ++index.offsets[entry.equipment + 1];
  for (std::size_t i = 0; i < object_count; ++i) index.offsets[i + 1] += index.offsets[i];
  index.terminals.reserve(entries.size());
  // The entries are already sorted by equipment, so appending them in order fills exactly the
  // ranges the offsets describe.
  for (const Entry& entry : entries) index.terminals.push_back(entry.terminal);
  return index;
}

CaseResult<std::vector<std::int8_t>> read_sv_statuses(const CgmesObjectStore& store) {
  // One entry per object: -1 for no solved status, 0 for out of service, 1 for in service.
  std::vector<std::int8_t> statuses(store.objects().size(), -1);
  for (const std::size_t position : objects_of_class(store, "SvStatus")) {
    const std::optional<CgmesReferenceHit> equipment =
        read_reference_at(store, position, "SvStatus.ConductingEquipment");
    if (!equipment) {
      return cgmes_read_error(
          core::str_cat("SvStatus ", object_name_at(store, position), " has no SvStatus.ConductingEquipment reference"));
    }
    CaseResult<std::optional<bool>> in_service = read_boolean_at(store, position, "SvStatus.inService");
    if (!in_service.ok()) return std::move(in_service).error();
    if (!in_service.value()) {
      return cgmes_read_error(
          core::str_cat("SvStatus ", object_name_at(store, position), " has no boolean SvStatus.inService value"));
    }
    const std::uint32_t target = target_or_none(equipment);
    // A status whose equipment is not resolved has no slot and is dropped. This comes after the
    // checks above, so an incomplete record is an error even then.
    if (target == k_no_cgmes_position) continue;
    const std::int8_t value = *in_service.value() ? 1 : 0;
    // Repeated records are accepted while they agree; a true and a false for the same equipment
    // fail the read, as neither could be preferred.
    if (statuses[target] != -1 && statuses[target] != value) {
      return cgmes_read_error(core::str_cat("conducting equipment ", object_name_at(store, target),
                                            " has conflicting SvStatus.inService values"));
    }
    statuses[target] = value;
  }
  return statuses;
}

CaseResult<SvPowerFlows> read_sv_power_flows(const CgmesObjectStore& store, CgmesFindings& findings) {
  SvPowerFlows flows;
  // Each entry is an index into the list of values, not a flow, so only terminals with a complete
  // observation take up space there.
  flows.by_terminal.assign(store.objects().size(), k_no_cgmes_position);
  for (const std::size_t position : objects_of_class(store, "SvPowerFlow")) {
    const std::string_view flow = context_identity_at(store, position);
    const std::optional<CgmesReferenceHit> terminal_hit = read_reference_at(store, position, "SvPowerFlow.Terminal");
    if (!terminal_hit) continue;
    const std::string_view terminal = terminal_hit->identity;
    CaseResult<std::optional<double>> p = read_number_at(store, position, "SvPowerFlow.p");
    if (!p.ok()) return std::move(p).error();
    CaseResult<std::optional<double>> q = read_number_at(store, position, "SvPowerFlow.q");
    if (!q.ok()) return std::move(q).error();
    if (const std::optional<std::string_view> flow_authority = authority_at(store, position);
        flow_authority && store.one_authority()) {
      // The equipment's authority, where it has one, is the flow's. Only the reference's mark is
      // left to take, and the terminal index took it on every Terminal already.
      if (terminal_hit->resolved() && class_at(store, terminal_hit->target) != "Terminal") {
        (void)read_reference_at(store, terminal_hit->target, "Terminal.ConductingEquipment");
      }
    } else if (flow_authority) {
      const std::optional<CgmesReferenceHit> equipment_hit =
          terminal_hit->resolved() ? read_reference_at(store, terminal_hit->target, "Terminal.ConductingEquipment")
                                   : std::nullopt;
      const std::optional<std::string_view> equipment =
          equipment_hit ? std::optional<std::string_view>(equipment_hit->identity) : std::nullopt;
      const std::optional<std::string_view> equipment_authority =
          equipment_hit && equipment_hit->resolved() ? authority_at(store, equipment_hit->target) : std::nullopt;
      // A mismatch needs both authorities to be known. When the flow or the equipment states none,
      // the observation is taken as it is.
      if (equipment_authority && *equipment_authority != *flow_authority) {
        // A record with neither p nor q has nothing to lose, so it is passed over without a
        // finding.
        if (p.value() || q.value()) {
          findings.add(*findings.record_unmapped_code,
                       core::str_cat("SvPowerFlow `", flow, "` for terminal `", terminal,
                                     "` belongs to modelingAuthoritySet `", *flow_authority,
                                     "`, while conducting equipment `", *equipment, "` belongs to `",
                                     *equipment_authority, "`; its p=", optional_debug_text(p.value()),
                                     " MW and q=", optional_debug_text(q.value()),
                                     " MVAr observations were not mapped to the other authority's equipment results"));
        }
        continue;
      }
    }
    // Only a complete pair is stored, which lets read_injection_values take either half from a
    // slot without further tests. A record with neither value matches none of the three branches
    // and leaves no note.
    if (p.value() && q.value()) {
      const std::uint32_t target = target_or_none(terminal_hit);
      if (target == k_no_cgmes_position) continue;
      const SvPowerFlow value{*p.value(), *q.value()};
      std::uint32_t& slot = flows.by_terminal[target];
      if (slot != k_no_cgmes_position) {
        const SvPowerFlow& earlier = flows.values[slot];
        // The comparison is exact: a repeat of the same pair is ignored, but 10 and 10.0001 MW for
        // one terminal fail the read.
        if (earlier.p != value.p || earlier.q != value.q) {
          return cgmes_read_error(core::str_cat("Terminal `", terminal, "` has conflicting SvPowerFlow observations"));
        }
        continue;
      }
      // The slot must be set before the push, while the size is still the index the new value will
      // get.
      slot = static_cast<std::uint32_t>(flows.values.size());
      flows.values.push_back(value);
    } else if (p.value()) {
      findings.add(*findings.record_unmapped_code,
                   core::str_cat("SvPowerFlow `", flow, "` for terminal `", terminal, "` has active power ",
                                 cgmes_number_text(*p.value()),
                                 " MW but no reactive power; CGMES requires both p and q, so the partial "
                                 "observation was not mapped"));
    } else if (q.value()) {
      findings.add(*findings.record_unmapped_code,
                   core::str_cat("SvPowerFlow `", flow, "` for terminal `", terminal, "` has reactive power ",
                                 cgmes_number_text(*q.value()),
                                 " MVAr but no active power; CGMES requires both p and q, so the partial "
                                 "observation was not mapped"));
    }
  }
  return flows;
}

std::vector<std::string_view> terminals_of(const CgmesReaderContext& context, std::string_view equipment) {
  std::vector<std::string_view> identities;
  const std::optional<std::size_t> position = context.store.position_of(equipment);
  // Unknown equipment gives an empty list, the same answer as equipment without terminals.
  // Otherwise the order is that of the sequence numbers.
  if (!position) return identities;
  for (const std::uint32_t terminal : context.terminals.terminals_of(*position)) {
    identities.push_back(context_identity_at(context.store, terminal));
  }
  return identities;
}

std::optional<std::string_view> node_of_terminal(const CgmesReaderContext& context, std::string_view terminal) {
  const std::optional<std::size_t> position = context.store.position_of(terminal);
  if (!position) return std::nullopt;
  const std::optional<std::size_t> node = context.terminals.node_of_terminal(*position);
  if (!node) return std::nullopt;
  return context_identity_at(context.store, *node);
}

CaseResult<std::optional<bool>> stated_equipment_status(const CgmesReaderContext& context, std::string_view equipment) {
  const std::optional<std::size_t> position = context.store.position_of(equipment);
  const std::int8_t status =
      position && *position < context.sv_status.size() ? context.sv_status[*position] : std::int8_t{-1};
  // The stated value is read even when a solved status will decide. That marks it consumed and
  // makes the disagreement below visible.
  CaseResult<std::optional<bool>> stated = read_boolean(context.store, equipment, "Equipment.inService");
  if (!stated.ok()) return std::move(stated).error();
  // The solved status decides whenever there is one: solved false with stated true gives false and
  // a note. Without it the stated value is returned, which may be nothing.
  if (status != -1) {
    const bool solved = status == 1;
    if (stated.value() && *stated.value() != solved) {
      context.findings.add(k_read_cgmes_value_approximated,
                           core::str_cat("equipment `", equipment, "` has SvStatus.inService=", boolean_text(solved),
                                         " but SSH Equipment.inService=", boolean_text(*stated.value()),
                                         "; Kelvane used the solved SvStatus value"));
    }
    return std::optional<bool>(solved);
  }
  return stated.value();
}

CaseResult<bool> equipment_in_service(const CgmesReaderContext& context, std::string_view equipment) {
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> stated, stated_equipment_status(context, equipment));
  // An explicit status ends the matter, so equipment stated in service stays so even with a
  // disconnected terminal.
  if (stated) return *stated;
  const std::optional<std::size_t> position = context.store.position_of(equipment);
  if (!position || !context.terminals.any_connected_stated) return true;
  for (const std::uint32_t terminal : context.terminals.terminals_of(*position)) {
    // One terminal stated as disconnected is enough to take the equipment out. Unstated terminals,
    // at -1, do not count as open.
    if (context.terminals.terminal_connected[terminal] == 0) return false;
  }
  return true;
}

std::optional<std::uint64_t> node_bus(const CgmesReaderContext& context, std::string_view node) {
  // With calculated buses a node has no bus through this function, whatever the table holds.
  // terminal_bus has no such test and works in both modes.
  if (context.calculated) return std::nullopt;
  const std::optional<std::size_t> position = context.store.position_of(node);
  if (!position || *position >= context.bus_maps.node_bus_numbers.size()) return std::nullopt;
  const std::uint64_t bus = context.bus_maps.node_bus_numbers[*position];
  if (bus == 0) return std::nullopt;
  return bus;
}

bool terminal_disconnected(const CgmesReaderContext& context, std::string_view terminal) {
  const std::optional<std::size_t> position = context.store.position_of(terminal);
  // True only for a stated false. An unknown terminal and one that states nothing both count as
  // connected.
  return position && *position < context.terminals.terminal_connected.size() &&
         context.terminals.terminal_connected[*position] == 0;
}

CaseResult<bool> branch_in_service(const CgmesReaderContext& context, std::string_view equipment,
                                   const std::array<std::optional<std::string_view>, 2>& terminals, std::size_t branch,
                                   std::vector<OpenBranchEnd>& open_ends) {
  const std::array<bool, 2> open{terminals[0] && terminal_disconnected(context, *terminals[0]),
                                 terminals[1] && terminal_disconnected(context, *terminals[1])};
  // With no given end open, the general rule for equipment applies. It must not be used below,
  // since without an explicit status it would take a branch out for a single open terminal.
  if (!open[0] && !open[1]) return equipment_in_service(context, equipment);
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> stated, stated_equipment_status(context, equipment));
  // Both ends open, or a status of false, puts the branch out of service and records no open end.
  // A missing status counts as in service, so a branch with only its second terminal disconnected
  // stays in.
  if ((open[0] && open[1]) || !stated.value_or(true)) return false;
  // In service with one terminal disconnected: that end is open and the other carries what the
  // branch puts at it (a line's charging, a transformer's magnetising admittance).
  open_ends.push_back(OpenBranchEnd{branch, open[1], *terminals[open[1] ? 1 : 0]});
  return true;
}

std::optional<std::uint64_t> terminal_bus(const CgmesReaderContext& context, std::string_view equipment,
                                          std::size_t n) {
  const std::optional<std::size_t> position = context.store.position_of(equipment);
  if (!position) return std::nullopt;
  const std::span<const std::uint32_t> terminals = context.terminals.terminals_of(*position);
  // The count starts at 0 in sequence order, so 1 asks for the second terminal; equipment with a
  // single terminal has no answer to that.
  if (n >= terminals.size()) return std::nullopt;
  const std::optional<std::size_t> node = context.terminals.node_of_terminal(terminals[n]);
  if (!node || *node >= context.bus_maps.node_bus_numbers.size()) return std::nullopt;
  const std::uint64_t bus = context.bus_maps.node_bus_numbers[*node];
  // Zero marks a node without a bus, so it must not leave this function as a bus number.
  if (bus == 0) return std::nullopt;
  return bus;
}

double bus_base_kv(const CgmesReaderContext& context, std::uint64_t bus) {
  // Bus numbers start at 1 and the table at 0, so bus 3 reads element 2. Testing for 0 first keeps
  // the subtraction from wrapping around; 0.0 is the answer for a number outside the table.
  if (bus == 0 || bus > context.bus_maps.bus_nominal_kv.size()) return 0.0;
  return context.bus_maps.bus_nominal_kv[bus - 1];
}

CaseResult<std::pair<double, double>> read_injection_pq(const CgmesReaderContext& context,
                                                        std::string_view equipment, std::string_view prefix) {
  // The prefix serves twice, as the start of both property names and as the label in findings:
  // EnergyConsumer reads EnergyConsumer.p and EnergyConsumer.q.
  return read_injection_values(context, equipment, prefix, core::str_cat(prefix, ".p"), core::str_cat(prefix, ".q"));
}

CaseResult<std::pair<double, double>> read_injection_values(const CgmesReaderContext& context,
                                                            std::string_view equipment, std::string_view prefix,
                                                            std::string_view p_property,
                                                            std::string_view q_property) {
  CaseResult<std::optional<double>> p = read_number(context.store, equipment, p_property);
  if (!p.ok()) return std::move(p).error();
  CaseResult<std::optional<double>> q = read_number(context.store, equipment, q_property);
  if (!q.ok()) return std::move(q).error();
  // With both values stated the solved flow is not looked at, so a difference between the two goes
  // unreported here.
  if (p.value() && q.value()) return std::pair{*p.value(), *q.value()};
  std::optional<SvPowerFlow> solved;
  if (const std::optional<std::size_t> position = context.store.position_of(equipment)) {
    // The first terminal in sequence order that has a solved flow supplies both numbers; flows of
    // several terminals are not added up.
    for (const std::uint32_t terminal : context.terminals.terminals_of(*position)) {
      const std::uint32_t slot =
          terminal < context.sv_power_flows.size() ? context.sv_power_flows[terminal] : k_no_cgmes_position;
      if (slot != k_no_cgmes_position) {
        solved = context.sv_power_flow_values[slot];
        break;
      }
    }
  }
  const std::string lead = core::str_cat(prefix, " `", equipment, "` has ");
  CgmesFindings& findings = context.findings;
  // Only q is stated from here on. It is kept, and just p is filled in: with q = 5 and a solved
  // flow of 12 MW and 4 MVAr the result is 12 and 5.
  if (q.value()) {
    const std::string q_text = cgmes_number_text(*q.value());
    if (solved) {
      findings.add(k_read_cgmes_value_approximated,
                   core::str_cat(lead, "SSH q=", q_text, " MVAr but no SSH p assignment; Kelvane kept q and used p=",
                                 cgmes_number_text(solved->p), " MW from its SvPowerFlow terminal result"));
      return std::pair{solved->p, *q.value()};
    }
    findings.add(k_read_cgmes_value_defaulted,
                 core::str_cat(lead, "SSH q=", q_text,
                               " MVAr but no p assignment or complete SvPowerFlow terminal result; p was defaulted "
                               "to 0 MW"));
    // Without a solved flow the missing half becomes zero and is noted as defaulted, not
    // approximated, so the two cases can be told apart by their code.
    return std::pair{0.0, *q.value()};
  }
  // The mirror case: p is kept, and q comes from the solved flow or becomes zero.
  if (p.value()) {
    const std::string p_text = cgmes_number_text(*p.value());
    if (solved) {
      findings.add(k_read_cgmes_value_approximated,
                   core::str_cat(lead, "SSH p=", p_text, " MW but no SSH q assignment; Kelvane kept p and used q=",
                                 cgmes_number_text(solved->q), " MVAr from its SvPowerFlow terminal result"));
      return std::pair{*p.value(), solved->q};
    }
    findings.add(k_read_cgmes_value_defaulted,
                 core::str_cat(lead, "SSH p=", p_text,
                               " MW but no q assignment or complete SvPowerFlow terminal result; q was defaulted "
                               "to 0 MVAr"));
    return std::pair{*p.value(), 0.0};
  }
  if (solved) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat(lead, "no SSH p or q assignment; Kelvane used its complete SvPowerFlow terminal result p=",
                               cgmes_number_text(solved->p), " MW and q=", cgmes_number_text(solved->q), " MVAr"));
    return std::pair{solved->p, solved->q};
  }
  findings.add(k_read_cgmes_value_defaulted,
               core::str_cat(lead,
                             "neither SSH p/q assignments nor a complete SvPowerFlow terminal result; p and q were "
                             "defaulted to zero"));
  // Missing power is not a failure. The equipment is still mapped, with zero injection, and the
  // finding is the only trace of it.
  return std::pair{0.0, 0.0};
}

std::string cgmes_number_text(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

}  // namespace kelvane::tx
