// The records of the multiconductor distribution network: plain structs and enumerations.
//
// Quantities are SI: watts, vars, volt-amperes, volts, ohms, siemens, radians. Records enforce no
// relation between members (list lengths, references, orderings); the consumers check what they
// rely on. Enumerations carry their stored tokens (`k_*_tokens`, indexed by the enumerator).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/records/boxed_optional.h"
#include "core/records/shared_block.h"
#include "core/records/shared_records.h"
#include "dist/model/shared_text.h"
#include "dist/model/terminal_list.h"

namespace kelvane::dist {

using Extras = core::Extras;
using CoordinateSource = core::CoordinateSource;
using FloatList = std::vector<double>;
using FloatMatrix = std::vector<std::vector<double>>;
using StringList = std::vector<std::string>;
using StringPair = std::pair<std::string, std::string>;
// Members most records lack, held apart so that the common record stays small.
using core::BoxedOptional;

// The format a network was read from.
using DistFormat = core::DistFormat;
using core::k_dist_format_tokens;

enum class DistConfiguration : std::uint8_t { wye, delta, single_phase };
inline constexpr std::array<std::string_view, 3> k_dist_configuration_tokens = {"wye", "delta", "single_phase"};

enum class WindingConnection : std::uint8_t { wye, delta };
inline constexpr std::array<std::string_view, 2> k_winding_connection_tokens = {"wye", "delta"};

// OpenDSS's two connections of a three-phase unit with a delta winding (`leadlag`): lag, the
// ANSI one, in which the high voltage side leads the low by 30 degrees, and lead, in which it lags
// by 30 degrees (each delta coil turned to the phase before instead of the phase after). A unit
// without a delta winding, or of one phase, is the same in both.
enum class DeltaShift : std::uint8_t { lag, lead };
inline constexpr std::array<std::string_view, 2> k_delta_shift_tokens = {"lag", "lead"};

enum class DistIbrTopology : std::uint8_t { single_phase, three_leg, four_leg };
inline constexpr std::array<std::string_view, 3> k_ibr_topology_tokens = {"SINGLE_PHASE", "THREE_LEG", "FOUR_LEG"};

enum class DistPrimeMover : std::uint8_t { pv, battery, generic, statcom, dstatcom };
inline constexpr std::array<std::string_view, 5> k_prime_mover_tokens = {"PV", "BATTERY", "GENERIC", "STATCOM",
                                                                         "DSTATCOM"};

enum class DistVoltageAggregation : std::uint8_t { per_phase, average };
inline constexpr std::array<std::string_view, 2> k_voltage_aggregation_tokens = {"PER_PHASE", "AVERAGE"};

enum class DistVoltageReference : std::uint8_t {
  pn_per_phase,
  pp_per_phase,
  pp_averaged,
  pg_averaged,
  pn_averaged,
  pg_per_phase
};
inline constexpr std::array<std::string_view, 6> k_voltage_reference_tokens = {
    "PN_PER_PHASE", "PP_PER_PHASE", "PP_AVERAGED", "PG_AVERAGED", "PN_AVERAGED", "PG_PER_PHASE"};

enum class VoltVarQUnit : std::uint8_t { va_fraction, var };
inline constexpr std::array<std::string_view, 2> k_volt_var_q_unit_tokens = {"VA_FRACTION", "VAR"};
enum class VoltVarQRef : std::uint8_t { var_max, var_available };
inline constexpr std::array<std::string_view, 2> k_volt_var_q_ref_tokens = {"VAR_MAX", "VAR_AVAILABLE"};
enum class VoltWattPUnit : std::uint8_t { va_fraction, w };
inline constexpr std::array<std::string_view, 2> k_volt_watt_p_unit_tokens = {"VA_FRACTION", "W"};
enum class VoltWattPRef : std::uint8_t { p_available, p_max, s_max };
inline constexpr std::array<std::string_view, 3> k_volt_watt_p_ref_tokens = {"P_AVAILABLE", "P_MAX", "S_MAX"};

// ---------------------------------------------------------------------------------------------
// Coordinates.

// A located point: a bus's location or one point of a line's route.
struct DistLocation {
  double x = 0;
  double y = 0;
  std::optional<CoordinateSource> kind;
  friend bool operator==(const DistLocation&, const DistLocation&) = default;
};

using DistCanvas = core::Canvas;

// The coordinate space of every location of the network: geographic, projected, diagram or
// unknown; `crs` belongs to the first two, `canvas` to the diagram space.
struct DistGeoMeta {
  core::CoordinateSpace space;
  std::optional<CoordinateSource> kind;
  friend bool operator==(const DistGeoMeta&, const DistGeoMeta&) = default;
};

// ---------------------------------------------------------------------------------------------
// Elements.

// A bus's limits are rarely given (an OpenDSS read sets none), so each is boxed.
struct DistBus {
  std::string id;
  TerminalList terminals;
  TerminalList grounded;
  BoxedOptional<double> v_min;
  BoxedOptional<double> v_max;
  BoxedOptional<FloatList> v_min_phase;
  BoxedOptional<FloatList> v_max_phase;
  BoxedOptional<FloatList> vpn_min;
  BoxedOptional<FloatList> vpn_max;
  BoxedOptional<FloatList> vpp_min;
  BoxedOptional<FloatList> vpp_max;
  BoxedOptional<double> vpos_min;
  BoxedOptional<double> vpos_max;
  BoxedOptional<double> vneg_max;
  BoxedOptional<double> vzero_max;
  BoxedOptional<double> vn_max;
  BoxedOptional<DistLocation> location;
  Extras extras;
  friend bool operator==(const DistBus&, const DistBus&) = default;
};

struct DistLineCode {
  std::string name;
  std::uint64_t n_conductors = 0;
  FloatMatrix r_series;
  FloatMatrix x_series;
  FloatMatrix g_from;
  FloatMatrix b_from;
  FloatMatrix g_to;
  FloatMatrix b_to;
  std::optional<FloatList> i_max;
  std::optional<FloatList> s_max;
  std::optional<std::string> source;
  Extras extras;
  friend bool operator==(const DistLineCode&, const DistLineCode&) = default;
};

struct DistLine {
  std::string name;
  std::string bus_from;
  std::string bus_to;
  TerminalList terminal_map_from;
  TerminalList terminal_map_to;
  // The line code's name: lines naming one code share its text.
  SharedText linecode;
  double length = 0;
  BoxedOptional<std::vector<DistLocation>> route;
  BoxedOptional<FloatList> i_max;
  BoxedOptional<FloatList> s_max;
  Extras extras;
  friend bool operator==(const DistLine&, const DistLine&) = default;
};

struct DistSwitch {
  std::string name;
  std::string bus_from;
  std::string bus_to;
  TerminalList terminal_map_from;
  TerminalList terminal_map_to;
  bool open = false;
  BoxedOptional<FloatList> i_max;
  Extras extras;
  friend bool operator==(const DistSwitch&, const DistSwitch&) = default;
};

struct DistWinding {
  std::string bus;
  TerminalList terminal_map;
  WindingConnection conn = WindingConnection::wye;
  double v_ref = 0;
  double s_rating = 0;
  double r_pct = 0;
  double tap = 1;
  std::optional<double> r_neutral;
  std::optional<double> x_neutral;
  friend bool operator==(const DistWinding&, const DistWinding&) = default;
};

struct DistTransformer {
  std::string name;
  std::vector<DistWinding> windings;
  // One reactance per pair of windings: (1,2), (1,3), ..., (n-1,n), in percent.
  FloatList xsc_pct;
  std::uint64_t phases = 0;
  DeltaShift lead_lag = DeltaShift::lag;
  Extras extras;
  friend bool operator==(const DistTransformer&, const DistTransformer&) = default;
};

// Load voltage models: the variant's lists, referred to `v_nom`.
struct ConstantPowerModel {
  FloatList v_nom;
  friend bool operator==(const ConstantPowerModel&, const ConstantPowerModel&) = default;
};
struct ConstantCurrentModel {
  FloatList v_nom;
  friend bool operator==(const ConstantCurrentModel&, const ConstantCurrentModel&) = default;
};
struct ConstantImpedanceModel {
  FloatList v_nom;
  friend bool operator==(const ConstantImpedanceModel&, const ConstantImpedanceModel&) = default;
};
struct ZipModel {
  FloatList v_nom;
  FloatList alpha_z;
  FloatList alpha_i;
  FloatList alpha_p;
  FloatList beta_z;
  FloatList beta_i;
  FloatList beta_p;
  friend bool operator==(const ZipModel&, const ZipModel&) = default;
};
struct ExponentialModel {
  FloatList v_nom;
  FloatList gamma_p;
  FloatList gamma_q;
  friend bool operator==(const ExponentialModel&, const ExponentialModel&) = default;
};
using DistLoadVoltageModel =
    std::variant<ConstantPowerModel, ConstantCurrentModel, ConstantImpedanceModel, ZipModel, ExponentialModel>;
inline constexpr std::array<std::string_view, 5> k_load_voltage_model_tokens = {
    "constant_power", "constant_current", "constant_impedance", "zip", "exponential"};

// A load's voltage model, held once and shared by the loads that carry the same one.
//
// The variant is as large as its largest kind (the ZIP model's seven lists), and a feeder's loads
// mostly carry one of a few models (a kind at the nominal voltage of their phases), so the model is
// held apart and a copy costs a count; a change through `edit` first gives the holder a model of
// its own. Unset, it is a constant power model with no voltages, as a default-made variant is. It
// reads like a `const DistLoadVoltageModel&` (and converts to one); assigning a model replaces it.
// Holders compare by the models they hold, whether shared or not.
class SharedVoltageModel {
  template <class U>
  static constexpr bool k_from_model = !std::is_same_v<std::remove_cvref_t<U>, SharedVoltageModel> &&
                                       std::is_constructible_v<DistLoadVoltageModel, U&&>;

 public:
  SharedVoltageModel() noexcept = default;
  template <class U>
    requires k_from_model<U>
  SharedVoltageModel(U&& model) : held_(DistLoadVoltageModel(std::forward<U>(model))) {}
  template <class U>
    requires k_from_model<U>
  SharedVoltageModel& operator=(U&& model) {
    held_.set(DistLoadVoltageModel(std::forward<U>(model)));
    return *this;
  }

  const DistLoadVoltageModel& get() const noexcept {
    const DistLoadVoltageModel* const held = held_.get();
    return held != nullptr ? *held : default_model();
  }
  operator const DistLoadVoltageModel&() const noexcept { return get(); }
  const DistLoadVoltageModel& operator*() const noexcept { return get(); }
  const DistLoadVoltageModel* operator->() const noexcept { return &get(); }
  // The kind held: the variant's index.
  std::size_t index() const noexcept { return get().index(); }

  // The model of this holder only, to change in place.
  DistLoadVoltageModel& edit() { return held_.edit(); }
  // Whether both hold one model, not only equal ones.
  bool shares_with(const SharedVoltageModel& other) const noexcept { return held_.shares_with(other.held_); }

  friend bool operator==(const SharedVoltageModel& a, const SharedVoltageModel& b) { return a.get() == b.get(); }
  friend bool operator==(const SharedVoltageModel& a, const DistLoadVoltageModel& b) { return a.get() == b; }

 private:
  static const DistLoadVoltageModel& default_model() noexcept {
    // Never destroyed: a read may still be running while the process exits.
    static const DistLoadVoltageModel& k_default = *new DistLoadVoltageModel;
    return k_default;
  }

  core::SharedBlock<DistLoadVoltageModel> held_;
};

struct DistLoad {
  std::string name;
  std::string bus;
  TerminalList terminal_map;
  DistConfiguration configuration = DistConfiguration::wye;
  FloatList p_nom;
  FloatList q_nom;
  SharedVoltageModel voltage_model;
  Extras extras;
  friend bool operator==(const DistLoad&, const DistLoad&) = default;
};

struct DistGenerator {
  std::string name;
  std::string bus;
  TerminalList terminal_map;
  DistConfiguration configuration = DistConfiguration::wye;
  FloatList p_nom;
  FloatList q_nom;
  std::optional<FloatList> p_min;
  std::optional<FloatList> p_max;
  std::optional<FloatList> q_min;
  std::optional<FloatList> q_max;
  std::optional<FloatList> cost;
  std::optional<FloatList> s_max;
  std::optional<FloatList> i_max;
  Extras extras;
  friend bool operator==(const DistGenerator&, const DistGenerator&) = default;
};

struct DistIbr {
  std::string name;
  std::string bus;
  TerminalList terminal_map;
  DistIbrTopology topology = DistIbrTopology::single_phase;
  DistPrimeMover prime_mover = DistPrimeMover::pv;
  FloatList s_max;
  std::optional<FloatList> i_max;
  std::optional<double> p_avail;
  std::optional<FloatList> p_min;
  std::optional<FloatList> p_max;
  std::optional<FloatList> q_min;
  std::optional<FloatList> q_max;
  std::optional<std::string> control_profile;
  std::optional<DistVoltageAggregation> voltage_aggregation;
  Extras extras;
  friend bool operator==(const DistIbr&, const DistIbr&) = default;
};

struct PowerFactorControl {
  double pf = 1;
  friend bool operator==(const PowerFactorControl&, const PowerFactorControl&) = default;
};

struct VoltVarControl {
  std::optional<DistVoltageReference> voltage_reference;
  FloatList breakpoints;
  FloatList q_limits;
  std::optional<VoltVarQUnit> q_unit;
  std::optional<VoltVarQRef> q_ref;
  std::optional<double> p_min_for_q;
  std::optional<double> p_min_for_q_max;
  friend bool operator==(const VoltVarControl&, const VoltVarControl&) = default;
};

struct VoltWattControl {
  std::optional<DistVoltageReference> voltage_reference;
  FloatList breakpoints;
  FloatList p_limits;
  std::optional<VoltWattPUnit> p_unit;
  std::optional<VoltWattPRef> p_ref;
  friend bool operator==(const VoltWattControl&, const VoltWattControl&) = default;
};

struct DistControlProfile {
  std::string name;
  std::optional<PowerFactorControl> power_factor;
  std::optional<VoltVarControl> volt_var;
  std::optional<VoltWattControl> volt_watt;
  Extras extras;
  friend bool operator==(const DistControlProfile&, const DistControlProfile&) = default;
};

struct DistShunt {
  std::string name;
  std::string bus;
  TerminalList terminal_map;
  FloatMatrix g;
  FloatMatrix b;
  Extras extras;
  friend bool operator==(const DistShunt&, const DistShunt&) = default;
};

struct DistCapacitor {
  std::string name;
  std::string bus;
  TerminalList terminal_map;
  DistConfiguration configuration = DistConfiguration::wye;
  double q_rated = 0;
  double v_nom = 0;
  Extras extras;
  friend bool operator==(const DistCapacitor&, const DistCapacitor&) = default;
};

struct VoltageSource {
  std::string name;
  std::string bus;
  TerminalList terminal_map;
  FloatList v_magnitude;
  FloatList v_angle;
  std::optional<FloatList> energy_cost_rate;
  Extras extras;
  friend bool operator==(const VoltageSource&, const VoltageSource&) = default;
};

// One retained property of an untyped object: its name (none when given by position) and value.
struct UntypedProperty {
  std::optional<std::string> name;
  std::string value;
  friend bool operator==(const UntypedProperty&, const UntypedProperty&) = default;
};

// An element a reader kept without a typed model.
struct UntypedObject {
  std::string class_name;
  std::string name;
  std::vector<UntypedProperty> props;
  friend bool operator==(const UntypedObject&, const UntypedObject&) = default;
};

// ---------------------------------------------------------------------------------------------
// The network record: twenty stored members plus the properties a reader defaulted (not stored).
struct MulticonductorNetworkTables {
  std::optional<std::string> name;
  double base_frequency = 60.0;
  std::optional<DistGeoMeta> geo;
  std::vector<DistBus> buses;
  std::vector<DistLineCode> linecodes;
  std::vector<DistLine> lines;
  std::vector<DistSwitch> switches;
  std::vector<DistTransformer> transformers;
  std::vector<DistLoad> loads;
  std::vector<DistGenerator> generators;
  std::vector<DistIbr> ibrs;
  std::vector<DistControlProfile> control_profiles;
  std::vector<DistShunt> shunts;
  std::vector<DistCapacitor> capacitors;
  std::vector<VoltageSource> sources;
  std::vector<UntypedObject> untyped;
  std::vector<StringPair> commands;
  std::vector<StringPair> options;
  std::optional<DistFormat> source_format;
  Extras extras;
  // Per source object ("{class}.{name}"), the properties a reader filled with a default because
  // the source left them out, in the order first defaulted. Never stored.
  std::map<std::string, std::vector<std::string>> defaulted_properties;
};

std::string_view dist_format_token(DistFormat format) noexcept;

}  // namespace kelvane::dist
