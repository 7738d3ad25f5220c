// The section emitters of the OpenDSS script writer, called by `emit_dss` in its fixed order.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dist/dss/write/frame.h"

namespace kelvane::dist {

// The bus reference "{id}.{node}.{node}...": a grounded terminal is node 0, a numeric terminal
// keeps its text, any other terminal is written by its position on the bus (reported).
std::string format_bus_nodes(DssWriterState& state, std::string_view bus, const StringList& terminals);

// Circuit and voltage sources, then an empty line.
void emit_dss_sources(DssWriterState& state, const MulticonductorNetworkTables& network);
// One "New Linecode." line; `omega_nano` is 2π × base frequency × 1e-9.
void emit_dss_linecode(DssWriterState& state, const DistLineCode& code, std::string_view written_name,
                       double omega_nano);
// The line codes switches take after switch=y, in sequence form (where their matrices have one).
void emit_dss_switch_linecodes(DssWriterState& state, const MulticonductorNetworkTables& network,
                               double omega_nano);
// The linecodes that lines with a grounded return moved last need, then an empty line.
void emit_dss_derived_linecodes(DssWriterState& state, const MulticonductorNetworkTables& network,
                                double omega_nano);
// Whether each line (by place) read from an OpenDSS series reactor is written as that reactor: its
// code joins no two phases and holds no shunt admittance. The codes are indexed once by name.
std::vector<bool> lines_written_as_reactors(const MulticonductorNetworkTables& network);
// The folded names of the line codes that only lines written as reactors name: not written.
std::set<std::string, std::less<>> reactor_only_linecodes(const MulticonductorNetworkTables& network,
                                                          const std::vector<bool>& reactors);
// Lines, then an empty line; switches with their switch controls, then an empty line.
void emit_dss_lines(DssWriterState& state, const MulticonductorNetworkTables& network);
void emit_dss_switches(DssWriterState& state, const MulticonductorNetworkTables& network);
// Transformers, then an empty line.
void emit_dss_transformer(DssWriterState& state, const std::vector<DistTransformer>& transformers);
// Loads (split into phase pieces where needed), then an empty line.
void emit_dss_loads(DssWriterState& state, const std::vector<DistLoad>& loads);
// Shunts, then an empty line; capacitors and generators.
void emit_dss_shunts(DssWriterState& state, const std::vector<DistShunt>& shunts);
void emit_dss_capacitors(DssWriterState& state, const std::vector<DistCapacitor>& capacitors);
void emit_dss_generators(DssWriterState& state, const std::vector<DistGenerator>& generators);
// The curves of the inverter controls kept as read (before the circuit: they are data), then an
// empty line when there are any.
void emit_dss_control_curves(DssWriterState& state, const MulticonductorNetworkTables& network);
// PVSystems (or Generators), curves and inverter controls; an empty line when there are any.
void emit_dss_ibrs(DssWriterState& state, const MulticonductorNetworkTables& network);
// The inverter controls kept as read that name other elements than PV systems, or none while the
// network keeps storage or untyped PV systems (after the kept elements: OpenDSS takes the elements
// such a control holds when it is defined); an empty line when there are any.
void emit_dss_element_controls(DssWriterState& state, const MulticonductorNetworkTables& network);

// " name=value" for each property of an untyped object in stored order; nothing (reported) when
// the object cannot be written.
std::optional<std::string> untyped_property_text(DssWriterState& state, const UntypedObject& object);

// The name a load phase piece gets: the load's name, "_" and the phase terminal.
std::string load_piece_name(std::string_view load, std::string_view terminal);

}  // namespace kelvane::dist
