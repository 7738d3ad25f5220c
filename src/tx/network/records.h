// The records of the balanced transmission network: plain structs and enumerations, one per element kind.
//
// Records hold exactly their members; an absent optional value is `std::nullopt`, never a sentinel.
// Optional sub-records most elements lack are boxed (core/records/boxed_optional.h), so that the
// common element stays small.
// Enumerations carry their stored tokens (`k_*_tokens`, indexed by the enumerator's value). Powers
// are in MW and MVAr, voltages in per unit, angles in degrees and base voltages in kV, except in a
// network whose `source_format` is `normalized` (per unit on `base_mva`, radians).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/records/boxed_optional.h"
#include "core/records/shared_records.h"
#include "core/validation/identifiers.h"
#include "tx/network/shared_list.h"
#include "tx/network/uid_set.h"

namespace kelvane::tx {

using ComponentId = core::ComponentId;
using OptionalComponentId = core::OptionalComponentId;
using core::BoxedOptional;

// The detailed connectivity container (tx/network/detailed_connectivity.h).
struct DetailedConnectivity;

// Token of an enumerator: its position in the token table of its enumeration.
template <class Enum, std::size_t N>
constexpr std::string_view token_of(Enum value, const std::array<std::string_view, N>& tokens) noexcept {
  return tokens[static_cast<std::size_t>(value)];
}

// ---------------------------------------------------------------------------------------------
// Shared members.

// Free data kept with a record and never interpreted (shared with the multiconductor records).
using Extras = core::Extras;

// Provenance of coordinates.
using CoordinateSource = core::CoordinateSource;
using core::k_coordinate_source_tokens;

// A geographic position: a bus's location, or one point of a branch's route.
struct Location {
  double x = 0;
  double y = 0;
  std::optional<CoordinateSource> kind;
  friend bool operator==(const Location&, const Location&) = default;
};

// One terminal of one piece of equipment.
struct TerminalReference {
  ComponentId equipment;
  std::uint8_t terminal = 0;
  friend bool operator==(const TerminalReference&, const TerminalReference&) = default;
};

// ---------------------------------------------------------------------------------------------
// Buses, areas, solver settings.

enum class BusKind : std::uint8_t { pq, pv, ref, isolated };
inline constexpr std::array<std::string_view, 4> k_bus_kind_tokens = {"PQ", "PV", "REF", "ISOLATED"};

struct Bus {
  std::uint64_t id = 0;
  BusKind kind = BusKind::pq;
  double vm = 1.0;
  double va = 0.0;
  double base_kv = 0.0;
  double vmax = 1.1;
  double vmin = 0.9;
  std::optional<double> evhi;
  std::optional<double> evlo;
  std::uint64_t area = 1;
  std::uint64_t zone = 1;
  std::optional<std::string> name;
  std::optional<std::string> uid;
  BoxedOptional<Location> location;
  Extras extras;
  friend bool operator==(const Bus&, const Bus&) = default;
};

struct Area {
  std::uint64_t number = 0;
  std::optional<std::uint64_t> slack_bus;
  double net_interchange = 0.0;
  double tolerance = 0.0;
  std::optional<std::string> name;
  std::optional<std::string> uid;
  std::optional<std::string> area_type;
  friend bool operator==(const Area&, const Area&) = default;
};

struct SolverParams {
  std::optional<double> newton_tolerance;
  std::optional<std::uint32_t> max_iterations;
  std::optional<double> zero_impedance_threshold;
  std::optional<bool> adjust_taps;
  std::optional<bool> adjust_area_interchange;
  std::optional<bool> adjust_phase_shift;
  std::optional<bool> adjust_dc_taps;
  std::optional<bool> adjust_switched_shunt;
  friend bool operator==(const SolverParams&, const SolverParams&) = default;
};

// ---------------------------------------------------------------------------------------------
// Loads, shunts, static var compensators.

// Voltage dependence of a load: the demand does not depend on voltage.
struct ConstantPowerLoadModel {
  friend bool operator==(const ConstantPowerLoadModel&, const ConstantPowerLoadModel&) = default;
};
// Constant-power, constant-current and constant-impedance components: the active and reactive
// power each draws at nominal voltage (MW and MVAr, positive for power drawn, so an inductive
// constant-impedance part has a positive `q_constant_impedance`). The three of each kind add up to
// the load's `p` and `q`; readers of formats that sign a part otherwise (PSS/E's YQ) convert it.
struct ZipLoadModel {
  double p_constant_power = 0;
  double q_constant_power = 0;
  double p_constant_current = 0;
  double q_constant_current = 0;
  double p_constant_impedance = 0;
  double q_constant_impedance = 0;
  std::optional<double> v_nom;
  std::optional<std::int32_t> load_type;
  std::optional<double> scaling;
  friend bool operator==(const ZipLoadModel&, const ZipLoadModel&) = default;
};
struct ExponentialLoadModel {
  double p = 0;
  double q = 0;
  std::optional<double> v_nom;
  double gamma_p = 0;
  double gamma_q = 0;
  friend bool operator==(const ExponentialLoadModel&, const ExponentialLoadModel&) = default;
};
// The variant's index is its tag: "constant_power", "zip", "exponential".
using LoadVoltageModel = std::variant<ConstantPowerLoadModel, ZipLoadModel, ExponentialLoadModel>;
inline constexpr std::array<std::string_view, 3> k_load_voltage_model_tokens = {"constant_power", "zip",
                                                                                "exponential"};

struct Load {
  std::uint64_t bus = 0;
  double p = 0;
  double q = 0;
  BoxedOptional<LoadVoltageModel> voltage_model;
  bool in_service = true;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const Load&, const Load&) = default;
};

enum class SwitchedShuntMode : std::uint8_t { locked, continuous, discrete };
inline constexpr std::array<std::string_view, 3> k_switched_shunt_mode_tokens = {"locked", "continuous",
                                                                                 "discrete"};

// One switchable block of a switched shunt: `steps` steps of `g` and `b` each.
struct ShuntBlock {
  std::uint32_t steps = 0;
  double g = 0;
  double b = 0;
  friend bool operator==(const ShuntBlock&, const ShuntBlock&) = default;
};

struct SwitchedShuntControl {
  SwitchedShuntMode mode = SwitchedShuntMode::locked;
  double vhigh = 0;
  double vlow = 0;
  std::optional<std::uint64_t> control_bus;
  std::optional<TerminalReference> regulating_terminal;
  double rmpct = 0;
  std::vector<ShuntBlock> blocks;
  friend bool operator==(const SwitchedShuntControl&, const SwitchedShuntControl&) = default;
};

struct Shunt {
  std::uint64_t bus = 0;
  double g = 0;
  double b = 0;
  bool in_service = true;
  std::optional<std::uint32_t> section_count;
  BoxedOptional<SwitchedShuntControl> control;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const Shunt&, const Shunt&) = default;
};

enum class SvcRegulationMode : std::uint8_t { voltage, reactive_power };
inline constexpr std::array<std::string_view, 2> k_svc_regulation_mode_tokens = {"voltage", "reactive_power"};

struct StaticVarCompensator {
  std::uint64_t bus = 0;
  double b_min_siemens = 0;
  double b_max_siemens = 0;
  double voltage_setpoint_kv = 0;
  double reactive_power_setpoint_mvar = 0;
  SvcRegulationMode regulation_mode = SvcRegulationMode::voltage;
  bool regulating = false;
  std::optional<TerminalReference> regulating_terminal;
  double p = 0;
  double q = 0;
  bool in_service = true;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const StaticVarCompensator&, const StaticVarCompensator&) = default;
};

// ---------------------------------------------------------------------------------------------
// Branches and switches.

struct BranchCharging {
  double g_fr = 0;
  double b_fr = 0;
  double g_to = 0;
  double b_to = 0;
  friend bool operator==(const BranchCharging&, const BranchCharging&) = default;
};

struct BranchRatingSet {
  std::string name;
  double rate_mva = 0;
  friend bool operator==(const BranchRatingSet&, const BranchRatingSet&) = default;
};

struct BranchCurrentRatings {
  double c_rating_a = 0;
  double c_rating_b = 0;
  double c_rating_c = 0;
  friend bool operator==(const BranchCurrentRatings&, const BranchCurrentRatings&) = default;
};

struct BranchSolution {
  double pf = 0;
  double qf = 0;
  double pt = 0;
  double qt = 0;
  friend bool operator==(const BranchSolution&, const BranchSolution&) = default;
};

enum class TransformerControlMode : std::uint8_t {
  fixed,
  voltage,
  reactive_flow,
  active_flow,
  dc_line_quantity,
  asymmetric_active_flow,
};
inline constexpr std::array<std::string_view, 6> k_transformer_control_mode_tokens = {
    "fixed", "voltage", "reactive_flow", "active_flow", "dc_line_quantity", "asymmetric_active_flow"};

// Tap or phase control of a transformer branch or of one winding of a three-winding transformer.
struct TransformerControl {
  TransformerControlMode mode = TransformerControlMode::fixed;
  bool enabled = false;
  std::optional<std::uint64_t> controlled_bus;
  bool controlled_bus_on_winding_side = false;
  std::optional<TerminalReference> regulating_terminal;
  double tap_min = 0;
  double tap_max = 0;
  double band_min = 0;
  double band_max = 0;
  std::uint32_t ntp = 0;
  double mva_base = 0;
  std::optional<double> winding_connection_angle;
  friend bool operator==(const TransformerControl&, const TransformerControl&) = default;
};

// A line or two-winding transformer (MATPOWER branch columns: per unit impedances on the
// network's base, MVA ratings, degrees).
struct Branch {
  std::optional<std::string> name;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  double r = 0;
  double x = 0;
  double b = 0;
  BoxedOptional<BranchCharging> charging;
  double rate_a = 0;
  double rate_b = 0;
  double rate_c = 0;
  std::vector<BranchRatingSet> rating_sets;
  BoxedOptional<BranchCurrentRatings> current_ratings;
  double tap = 0;
  double shift = 0;
  bool in_service = true;
  double angmin = -360;
  double angmax = 360;
  BoxedOptional<TransformerControl> control;
  BoxedOptional<BranchSolution> solution;
  std::optional<std::string> uid;
  BoxedOptional<std::vector<Location>> route;
  Extras extras;
  friend bool operator==(const Branch&, const Branch&) = default;
};

struct Switch {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool closed = true;
  std::optional<double> thermal_rating;
  std::optional<double> current_rating;
  std::optional<double> pf;
  std::optional<double> qf;
  std::optional<double> pt;
  std::optional<double> qt;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const Switch&, const Switch&) = default;
};

// ---------------------------------------------------------------------------------------------
// Generators and storage.

enum class EnergySource : std::uint8_t { hydro, nuclear, wind, thermal, solar, other };
inline constexpr std::array<std::string_view, 6> k_energy_source_tokens = {"hydro",   "nuclear", "wind",
                                                                           "thermal", "solar",   "other"};

// A cost curve (MATPOWER gencost row): model 1 piecewise linear (flat MW, cost pairs), model 2
// polynomial (highest power first). Other model codes are carried unchanged.
struct GenCost {
  std::uint8_t model = 2;
  double startup = 0;
  double shutdown = 0;
  std::uint64_t ncost = 0;
  std::vector<double> coeffs;
  friend bool operator==(const GenCost&, const GenCost&) = default;
};

// Whether the coefficient list is as long as `ncost` states: two values per point for model 1,
// `ncost` coefficients for every other model. A cost row of any other length does not read back.
inline bool cost_coefficients_match(const GenCost& cost) noexcept {
  const std::uint64_t listed = cost.coeffs.size();
  if (cost.model != 1) return listed == cost.ncost;
  return listed % 2 == 0 && listed / 2 == cost.ncost;
}

// Capability-curve, ramping and participation data; each member present or absent on its own.
struct GeneratorCaps {
  std::optional<double> pc1;
  std::optional<double> pc2;
  std::optional<double> qc1min;
  std::optional<double> qc1max;
  std::optional<double> qc2min;
  std::optional<double> qc2max;
  std::optional<double> ramp_agc;
  std::optional<double> ramp_10;
  std::optional<double> ramp_30;
  std::optional<double> ramp_q;
  std::optional<double> apf;
  friend bool operator==(const GeneratorCaps&, const GeneratorCaps&) = default;
};

struct ActivePowerControl {
  bool participate = false;
  std::optional<double> droop_percent;
  std::optional<double> participation_factor;
  std::optional<double> minimum_target_active_power_mw;
  std::optional<double> maximum_target_active_power_mw;
  friend bool operator==(const ActivePowerControl&, const ActivePowerControl&) = default;
};

// A generator carries no extras.
struct Generator {
  std::uint64_t bus = 0;
  EnergySource energy_source = EnergySource::other;
  double pg = 0;
  double qg = 0;
  double pmax = 0;
  double pmin = 0;
  double qmax = 0;
  double qmin = 0;
  double vg = 1.0;
  double mbase = 100.0;
  bool in_service = true;
  std::optional<GenCost> cost;
  GeneratorCaps caps;
  bool voltage_regulation_on = true;
  std::optional<TerminalReference> regulating_terminal;
  std::optional<std::uint64_t> regulated_bus;
  std::optional<ActivePowerControl> active_power_control;
  // Whether an optimal dispatch may move the output within the limits (pandapower's
  // `controllable`), as the source states it; none where it states nothing.
  std::optional<bool> controllable;
  std::optional<std::string> uid;
  friend bool operator==(const Generator&, const Generator&) = default;
};

struct Storage {
  std::uint64_t bus = 0;
  double ps = 0;
  double qs = 0;
  double energy = 0;
  double energy_rating = 0;
  double charge_rating = 0;
  double discharge_rating = 0;
  double charge_efficiency = 1;
  double discharge_efficiency = 1;
  double thermal_rating = 0;
  std::optional<double> current_rating;
  double qmin = 0;
  double qmax = 0;
  double r = 0;
  double x = 0;
  double p_loss = 0;
  double q_loss = 0;
  bool in_service = true;
  std::optional<ActivePowerControl> active_power_control;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const Storage&, const Storage&) = default;
};

// ---------------------------------------------------------------------------------------------
// HVDC links and three-winding transformers.

enum class HvdcConvertersMode : std::uint8_t { side1_rectifier_side2_inverter, side1_inverter_side2_rectifier };
inline constexpr std::array<std::string_view, 2> k_hvdc_converters_mode_tokens = {
    "side1_rectifier_side2_inverter", "side1_inverter_side2_rectifier"};

enum class HvdcConverterKind : std::uint8_t { vsc, lcc };
inline constexpr std::array<std::string_view, 2> k_hvdc_converter_kind_tokens = {"vsc", "lcc"};

struct HvdcConverter {
  ComponentId component;
  HvdcConverterKind kind = HvdcConverterKind::vsc;
  double loss_factor_percent = 0;
  std::optional<bool> voltage_regulator_on;
  std::optional<double> voltage_setpoint_kv;
  std::optional<double> reactive_power_setpoint_mvar;
  std::optional<double> power_factor;
  std::optional<TerminalReference> regulating_terminal;
  friend bool operator==(const HvdcConverter&, const HvdcConverter&) = default;
};

// A two-terminal DC link (MATPOWER dcline columns); side 1 is `from`, side 2 is `to`.
struct Hvdc {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool in_service = true;
  double pf = 0;
  double pt = 0;
  double qf = 0;
  double qt = 0;
  double vf = 1.0;
  double vt = 1.0;
  double pmin = 0;
  double pmax = 0;
  double qminf = 0;
  double qmaxf = 0;
  double qmint = 0;
  double qmaxt = 0;
  double loss0 = 0;
  double loss1 = 0;
  std::optional<double> resistance_ohm;
  std::optional<double> nominal_voltage_kv;
  std::optional<HvdcConvertersMode> converters_mode;
  std::optional<HvdcConverter> converter1;
  std::optional<HvdcConverter> converter2;
  std::optional<GenCost> cost;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const Hvdc&, const Hvdc&) = default;
};

struct Winding {
  std::uint64_t bus = 0;
  double tap = 1.0;
  double shift = 0;
  double nominal_kv = 0;
  double rate_a = 0;
  double rate_b = 0;
  double rate_c = 0;
  std::optional<TransformerControl> control;
  friend bool operator==(const Winding&, const Winding&) = default;
};

// Series impedance of a winding pair, per unit on the network's base; `base_mva` is the pair base
// the source stated, carried but never used to rescale.
struct Impedance {
  double r = 0;
  double x = 0;
  double base_mva = 0;
  friend bool operator==(const Impedance&, const Impedance&) = default;
};

// Windings 1, 2, 3; `z` holds the pairs 1-2, 2-3, 3-1.
struct Transformer3W {
  std::array<Winding, 3> windings{};
  std::array<Impedance, 3> z{};
  double star_vm = 1.0;
  double star_va = 0;
  double mag_g = 0;
  double mag_b = 0;
  bool in_service = true;
  std::optional<std::string> name;
  std::optional<std::string> uid;
  Extras extras;
  friend bool operator==(const Transformer3W&, const Transformer3W&) = default;
};

// ---------------------------------------------------------------------------------------------
// The network record.

// IIDM network attributes of a case.
struct CaseMetadata {
  std::optional<std::string> case_date;
  std::optional<std::int32_t> forecast_distance;
  std::optional<std::string> source_model_format;
  std::optional<std::string> minimum_validation_level;
  friend bool operator==(const CaseMetadata&, const CaseMetadata&) = default;
};

using CoordinateSpaceKind = core::CoordinateSpaceKind;
using core::k_coordinate_space_tokens;
using Canvas = core::Canvas;
using CoordinateSpace = core::CoordinateSpace;

// The network's `geo`: its coordinate space and the provenance of its locations.
struct GeoMeta {
  CoordinateSpace space;
  std::optional<CoordinateSource> kind;
  friend bool operator==(const GeoMeta&, const GeoMeta&) = default;
};

enum class SourceFormat : std::uint8_t {
  matpower,
  powermodels_json,
  egret_json,
  psse,
  psse_rawx,
  powerworld,
  pandapower_json,
  pslf,
  powerworld_pwb,
  in_memory,
  normalized,
  gridfm,
  pypsa_csv,
  goc3_json,
  brask_json,
  opfdata_json,
  xiidm,
  jiidm,
  cgmes,
  ucte,
  ieee_cdf,
};
inline constexpr std::array<std::string_view, 21> k_source_format_tokens = {
    "matpower",  "powermodels-json", "egret-json", "psse",         "psse-rawx",  "powerworld",   "pandapower-json",
    "pslf",      "powerworld-pwb",   "in-memory",  "normalized",   "gridfm",     "pypsa-csv",    "goc3-json",
    "brask-json", "opfdata-json",    "xiidm",      "jiidm",        "cgmes",      "ucte",         "ieee-cdf"};

// The whole balanced network. Element lists and `generated_uids` are copy-on-write holders, so
// copies of a network share unchanged lists.
struct BalancedNetworkTables {
  std::string name;
  double base_mva = 100.0;
  double base_frequency = 60.0;
  std::optional<GeoMeta> geo;
  CaseMetadata case_metadata;
  // Node-breaker and bus-breaker detail (tx/network/detailed_connectivity.h), shared between
  // copies of the network until one of them changes it.
  std::optional<SharedValue<DetailedConnectivity>> detailed_connectivity;
  // Uids that were generated rather than given by the source.
  SharedValue<UidSet> generated_uids;
  SharedList<Bus> buses;
  SharedList<Load> loads;
  SharedList<Shunt> shunts;
  SharedList<StaticVarCompensator> static_var_compensators;
  SharedList<Branch> branches;
  SharedList<Switch> switches;
  SharedList<Generator> generators;
  SharedList<Storage> storage;
  SharedList<Hvdc> hvdc;
  SharedList<Transformer3W> transformers_3w;
  SharedList<Area> areas;
  std::optional<SolverParams> solver;
  SourceFormat source_format = SourceFormat::in_memory;
};

}  // namespace kelvane::tx
