// The element emitter of the XIIDM writer: one document's emitters over the shared writer state.
// Its members are defined by element family: emit_content.cpp (entry points and terminal helpers),
// emit_dc.cpp (DC detail), emit_containers.cpp (substations, voltage levels and their topology),
// emit_injections.cpp (injections, boundary and tie lines, areas, HVDC lines) and emit_branches.cpp
// (ratings, lines and transformers).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/xiidm/emit_content.h"
#include "tx/format/egret/lookups.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/emit_checks.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/node_numbering.h"

namespace kelvane::tx::xiidm_emit {

inline constexpr double k_machine_epsilon = 2.220446049250313e-16;

inline const core::DiagnosticInfo& xiidm_entry(EmitSlot slot) { return emit_entry(EmitFamily::xiidm, slot); }

inline OptionalComponentId identity_of(std::string_view type, const std::optional<std::string>& uid) {
  if (!uid) return std::nullopt;
  auto id = core::new_component_id(std::string(type), *uid);
  if (!id.ok()) return std::nullopt;
  return std::move(id).value();
}

inline bool nonzero(double value) { return !(value == 0.0); }  // a NaN counts as not zero

inline std::string_view energy_source_text(EnergySource source) {
  switch (source) {
    case EnergySource::hydro: return "HYDRO";
    case EnergySource::nuclear: return "NUCLEAR";
    case EnergySource::wind: return "WIND";
    case EnergySource::thermal: return "THERMAL";
    case EnergySource::solar: return "SOLAR";
    case EnergySource::other: return "OTHER";
  }
  return "OTHER";
}

inline std::string_view switch_kind_text(TopologySwitchKind kind) {
  switch (kind) {
    case TopologySwitchKind::breaker: return "BREAKER";
    case TopologySwitchKind::disconnector: return "DISCONNECTOR";
    case TopologySwitchKind::load_break_switch: return "LOAD_BREAK_SWITCH";
  }
  return "BREAKER";
}

inline std::string_view control_mode_text(TransformerControlMode mode) {
  switch (mode) {
    case TransformerControlMode::fixed: return "fixed tap control";
    case TransformerControlMode::voltage: return "voltage control";
    case TransformerControlMode::reactive_flow: return "reactive power flow control";
    case TransformerControlMode::active_flow: return "active power flow control";
    case TransformerControlMode::dc_line_quantity: return "DC line quantity control";
    case TransformerControlMode::asymmetric_active_flow: return "asymmetric active power flow control";
  }
  return "fixed tap control";
}

inline void append_int(std::string& out, std::int64_t value) { out += std::to_string(value); }

// One document's emitters over the shared writer state.
class Emitter {
 public:
  Emitter(XiidmContentWriter& writer, const XiidmElementFilter& filter)
      : w_(writer), index_(writer.index), state_(writer.state), out_(writer.state.out), filter_(filter) {}
  void content();
  // Converters without an AC terminal have no voltage level to be written in.
  void unplaced_converters();

  // ---- terminal helpers ----
  std::string connection(const ComponentId& equipment, std::uint8_t number, bool numbered, bool level_id = true);
  // The same attributes appended to a tag.
  // `open` writes a bus-breaker terminal disconnected whatever its record states (a three-winding
  // transformer's open winding).
  void append_connection(std::string& tag, const ComponentId& equipment, std::uint8_t number, bool numbered,
                         bool level_id = true, bool open = false);
  // Counts `in_service` false where every written terminal of the element is connected.
  void note_service(const ComponentId& id, bool in_service, std::uint8_t sides);
  void put_unless_omitted(std::string& tag, const ComponentId& id, OmittedFieldKind kind, std::string_view name,
                          double value, bool required);
  void terminal_reference(std::string_view name, const TerminalReference& reference, int blanks = 8);
  // Whether the document holds the terminal a regulating terminal names (switches, junctions and
  // DC records have terminal records but no XIIDM terminal).
  bool reference_held(const TerminalReference& reference) const;
  // A regulating terminal: `reference` where the document holds that element's terminal, else the
  // element's own terminal `local`, counted for one VALUE_SUBSTITUTED note.
  void regulating_reference(std::string_view name, const TerminalReference& reference,
                            const TerminalReference& local, int blanks = 8);
  void report_substituted_references();
  // Ends a start tag: "/>" without child lines, else ">" with the alias and property lines (the
  // caller then writes its children and `close`). Returns whether the element stays open.
  bool end_start_tag(std::string& tag, const ComponentMetadata* metadata, bool own_children);
  void close(int blanks, std::string_view name);

  // ---- DC detail ----
  void dc_node_reference(std::string& tag, std::string_view name, const DcTerminal& terminal);
  static void put_flag(std::string& tag, std::string_view name, bool value);
  static void put_present(std::string& tag, std::string_view name, const std::optional<double>& value, XiidmEmitState& state);
  // Ends a network-level DC element: "/>" without alias and property lines, else the lines and the
  // end tag.
  void end_dc_element(std::string& tag, const ComponentMetadata* metadata, std::string_view name);
  // DC nodes, switches, grounds and lines, each family whole before the next.
  void dc_detail_network();
  static std::string_view converter_control_text(ConverterControlMode mode);
  // The converter's AC terminals (no voltage level id) and the values of its DC terminals.
  std::string converter_terminals(const ComponentId& id, const DcTerminal& first, const DcTerminal& second);
  void pcc_terminal(const ComponentId& owner, const TerminalReference& reference);
  void droop_curve(const std::optional<DroopCurve>& curve, const std::string& id);
  template <class Converter>
  void write_dc_converter(const Converter& converter);

  // ---- substations and voltage levels ----
  void substations();
  void write_substation(const Substation& substation);
  void write_voltage_level(const VoltageLevel& level);

  // ---- topology ----
  void node_breaker_topology(const ComponentId& level, const XiidmLevelContents& contents);
  // The calculated buses of a node-breaker level, one per group of joined nodes.
  void write_calculated_buses(const ComponentId& level, const XiidmLevelContents& contents);
  void bus_breaker_topology(const XiidmLevelContents& contents);
  void write_switch(const TopologySwitch& sw, const std::string& ends);

  // ---- injections ----
  OptionalComponentId selected(std::string_view type, std::string_view kind, const std::optional<std::string>& uid);
  // A load the container selection chose.
  void write_load(const Load& load);
  void reactive_limits(const ComponentId& id, double qmin, double qmax);
  void write_reactive_limits(const ReactiveLimits& limits, const ComponentId& id);
  // A generator the container selection chose.
  void write_generator(const Generator& generator, const VoltageLevel& level);
  void write_battery(const Storage& unit);
  static bool close_to(double a, double b);
  static std::optional<std::uint32_t> section_count_of(double g, double b, const std::vector<ShuntBlock>& blocks);
  void fixed_shunt_model(const ComponentId& id, double g, double b, double v2, bool g_omitted);
  void write_shunt(const Shunt& shunt, const VoltageLevel& level);
  void write_static_var_compensator(const StaticVarCompensator& svc);
  void write_converter_station(const Hvdc& link, int side, const VoltageLevel& level);
  void write_boundary_line(const BoundaryLine& line);
  void tie_lines();
  void areas();
  void hvdc_lines();

  // ---- branches ----
  std::string flows(const ComponentId& id, const Branch& branch);
  static bool has_ratings(const Branch& branch);
  std::string selected_groups(const ComponentId& id, const Branch& branch);
  void limit_set(std::string_view element, const LimitSet& set, int blanks = 8, std::string_view owner = {});
  void rating_limits(std::string_view element, double permanent, double b, double c, std::string_view owner = {});
  void branch_limit_groups(const ComponentId& id, const Branch& branch);
  void stored_limit_groups(const std::vector<const OperationalLimitGroup*>& groups);
  void generated_limit_groups(const ComponentId& id, const Branch& branch);
  void report_dropped_branch_data(const std::string& uid, const Branch& branch);
  void lines();
  void write_line(const ComponentId& id, const Branch& branch);
  // `shift` is the phase shift (degrees) of the side the changer stands at, which tells the sense
  // its angles are stated in. `inverted` writes each step's rho as its inverse: a table held with
  // the ratio of the winding's own side (as CGMES states it) where IIDM states the leg's ratio.
  void tap_changer(const TapChanger& changer, const ComponentId& transformer, std::string_view suffix = {},
                   double shift = 0, bool inverted = false);
  void write_two_winding_transformer(const Branch& branch);
  void write_three_winding_transformer(const Transformer3W& transformer);
  void uncontained_three_winding_transformers();

 private:
  XiidmContentWriter& w_;
  const XiidmEmissionIndex& index_;
  XiidmEmitState& state_;
  std::string& out_;
  const XiidmElementFilter& filter_;
  TextSet placed_3w_;
  // The terminal a generator regulating each bus from another one names (built when first needed).
  std::optional<BusMap<TerminalReference>> regulating_terminals_;
  std::size_t substituted_references_ = 0;
  std::string first_substituted_reference_;
  // A written element terminal at the bus for a remote regulating terminal, or none.
  std::optional<TerminalReference> regulating_terminal_at(std::uint64_t bus);
  // Open windings written connected since the last report, and the first such transformer.
  std::size_t open_windings_dropped_ = 0;
  std::string first_open_winding_dropped_;
};

}  // namespace kelvane::tx::xiidm_emit
