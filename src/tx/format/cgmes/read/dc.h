// The DC side of a CGMES set: converter units, DC nodes, grounds, busbars, line segments, series
// devices, switches and the AC/DC converters, as records of the detailed connectivity. The
// balanced network gets nothing from them (no HVDC link is formed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// The DC terminals of each DC conducting equipment: numbered terminals first in ascending
// sequence number (ties keep discovery order: every DCTerminal before every
// ACDCConverterDCTerminal, each in load order), unnumbered ones after them by identity.
struct DcTerminalIndex {
  CgmesIdentityMap<std::vector<std::string_view>> terminals;

  // The equipment's terminal at that position, if it has one.
  std::optional<std::string_view> terminal_at(std::string_view equipment, std::size_t position) const;
  // How many DC terminals the equipment has.
  std::size_t count(std::string_view equipment) const;
};

struct DcNetworkRecords {
  std::vector<DcConverterUnit> dc_converter_units;
  std::vector<DcTopologicalNode> dc_topological_nodes;
  std::vector<DcNode> dc_nodes;
  std::vector<DcGround> dc_grounds;
  std::vector<DcBusbar> dc_busbars;
  std::vector<DcLine> dc_lines;
  std::vector<DcSeriesDevice> dc_series_devices;
  std::vector<DcSwitch> dc_switches;
  std::vector<VoltageSourceConverter> voltage_source_converters;
  std::vector<LineCommutatedConverter> line_commutated_converters;
};

// Every DC record of the set, each list in load order. Malformed values, an absent or unknown
// converter unit operation mode, an unknown polarity and an underivable 2.4.15 rated voltage fail;
// equipment short of DC terminals is skipped with a RECORD_UNMAPPED finding.
CaseResult<DcNetworkRecords> map_dc_network(const CgmesObjectStore& store, CgmesFindings& findings,
                                            CgmesRelease release);

// The index over the `DCTerminal` and `ACDCConverterDCTerminal` objects (their equipment
// references are marked consumed).
CaseResult<DcTerminalIndex> build_dc_terminal_index(const CgmesObjectStore& store);

// The equipment's DC terminal at position 0 or 1; nothing when it has none there.
CaseResult<std::optional<DcTerminal>> read_dc_terminal(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                                       std::string_view equipment, std::size_t position);

// A whole number property (already range-checked while the documents merged) as unsigned 32-bit.
CaseResult<std::optional<std::uint32_t>> read_unsigned(const CgmesObjectStore& store, std::string_view identity,
                                                       std::string_view property);

// The `Equipment.EquipmentContainer` of an object as a component of its class's kind; nothing when
// absent or a literal.
CaseResult<OptionalComponentId> read_equipment_container(const CgmesObjectStore& store,
                                                                std::string_view identity);

// Reads numbers of one object into optional members: `read(slot, property)` sets the slot to the
// number, or leaves it absent; a malformed value is the error of `read_number`.
struct DcNumberReader {
  const CgmesObjectStore& store;
  std::string_view identity;

  CaseResult<void> operator()(std::optional<double>& slot, std::string_view property) const;
};


// ---- AC/DC converters ----

// Appends the VsConverter, then the CsConverter records; converters short of DC terminals are
// skipped with a finding.
CaseResult<void> map_dc_converters(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                   CgmesFindings& findings, std::vector<VoltageSourceConverter>& voltage_source,
                                   std::vector<LineCommutatedConverter>& line_commutated);

// `{class}.pPccControl` through the class's table; an unknown value is a finding and nothing.
std::optional<ConverterControlMode> read_converter_control_mode(const CgmesObjectStore& store,
                                                                std::string_view converter,
                                                                std::string_view class_name, CgmesFindings& findings);

// The converter's PCC terminal as (equipment, sequence number); nothing when any piece is missing.
CaseResult<std::optional<TerminalReference>> read_pcc_terminal(const CgmesObjectStore& store,
                                                               std::string_view converter);

std::optional<ConverterOperatingMode> read_lcc_operating_mode(const CgmesObjectStore& store,
                                                              std::string_view converter, CgmesFindings& findings);

// `VsConverter.qPccControl`: voltagePcc is true, reactivePcc false, anything else a finding.
std::optional<bool> read_vsc_q_pcc_control(const CgmesObjectStore& store, std::string_view converter,
                                           CgmesFindings& findings);

CaseResult<std::optional<ReactiveCapabilityCurve>> read_vsc_capability_curve(const CgmesObjectStore& store,
                                                                             std::string_view converter,
                                                                             CgmesFindings& findings);

// ---- Rated DC voltage of CGMES 2.4.15 equipment that states none ----

// The one positive `ACDCConverter.ratedUdc` the unit's VsConverters and CsConverters agree on.
CaseResult<double> unit_rated_dc_voltage(const CgmesObjectStore& store, std::string_view class_label,
                                         std::string_view equipment, std::string_view unit);

// From the converter unit that contains the ground, with a VALUE_APPROXIMATED finding.
CaseResult<double> derive_ground_rated_dc_voltage(const CgmesObjectStore& store, std::string_view ground,
                                                  CgmesFindings& findings);

// From the converter units of the segment's two end nodes, which must agree, with a finding.
CaseResult<double> derive_line_rated_dc_voltage(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                                std::string_view segment, CgmesFindings& findings);

}  // namespace kelvane::tx
