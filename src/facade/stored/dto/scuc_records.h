// Stored form of an AC security-constrained unit commitment's inputs (`ScucInputs` and every
// record nested in it): the problem layer's records, each described once by its member table.
//
// Every member is always written, in table order; none is omitted and none is written as null.
// Floats are stored floats (the lists too, element by element), integers plain JSON integers,
// component identities objects {component_type, local_id}. Every member is required on reading;
// a member name a record does not have is skipped with its value, whatever it holds (the
// instance body around the inputs refuses them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/member_table.h"
#include "facade/stored/dto/tagged_union.h"
#include "prob/scuc/records.h"

namespace kelvane::facade::stored {

using prob::ScucActiveReserveZone;
using prob::ScucBranchSwitchingCost;
using prob::ScucContingency;
using prob::ScucDevice;
using prob::ScucDeviceKind;
using prob::ScucDevicePeriod;
using prob::ScucEnergyCostBlock;
using prob::ScucEnergyRequirement;
using prob::ScucInitialCommitment;
using prob::ScucInputs;
using prob::ScucRampLimits;
using prob::ScucReactiveBounded;
using prob::ScucReactiveCapability;
using prob::ScucReactiveLinear;
using prob::ScucReactiveNone;
using prob::ScucReactiveReserveZone;
using prob::ScucReserveCosts;
using prob::ScucReserveLimits;
using prob::ScucShunt;
using prob::ScucStartupCostAdjustment;
using prob::ScucStartupLimit;
using prob::ScucTransformerControl;
using prob::ScucViolationCosts;

// Maps the unit commitment records to and from JSON through compile-time tables instead of a
// hand-written reader and writer for each record. A table pairs each stored name with a member
// pointer, and the member's codec comes from its type unless the entry names one. The root table
// for the inputs leads to the tables of devices, shunts, zones and the rest, which lead in turn to
// their own nested records. The reactive capability is the exception in shape: its tag stands
// inside the object beside the variant's members, so the tag selects the table. Tokens, names and
// table order together make up the stored format, and changing any of them changes what is
// written.
inline constexpr std::array<std::string_view, 2> k_scuc_device_kind_tokens = {"producer", "consumer"};
// Tags of the three forms of the capability. The array is handed to the tag codec as a template
// argument, so it has to be a constant with static storage, and the position of a token matters as
// well as its text.
inline constexpr std::array<std::string_view, 3> k_scuc_reactive_capability_tokens = {"none", "linear", "bounded"};

// The member of the `linear` form named by `length` bytes at `name` (exact, case-sensitive, no byte
// read past `length`): 0 `reactive_power_at_zero_active_power`, 1 `slope`, 2 any other name (a
// member the form does not have, skipped by its reader).
constexpr std::uint8_t match_scuc_reactive_capability_linear_field(const char* name, std::size_t length) noexcept {
  // The two names have different lengths, 5 and 35, so the length alone leaves at most one
  // candidate and a single comparison settles it. "slope" gives 1, "Slope" has the right length
  // but fails the comparison and gives 2, and "slope_min" with length 9 gives 2 without any
  // comparison. A new member of the same length as one of these would need a second comparison in
  // that branch.
  constexpr std::string_view slope = "slope";
  constexpr std::string_view zero = "reactive_power_at_zero_active_power";
  // The view takes the length as given, so `name` needs no terminating zero.
  const std::string_view given(name, length);
  if (length == slope.size()) return given == slope ? 1 : 2;
  if (length == zero.size()) return given == zero ? 0 : 2;
  return 2;
}

// Completes the error message when the value has the wrong shape. It is a named constant because
// the codec takes it as a template argument.
inline constexpr std::string_view k_expect_scuc_reactive_capability = "internally tagged enum ScucReactiveCapability";

// A list of stored floats, unbounded; each element is read as a float member is ("a number or one
// of ..." where another string stands, the float null message for null).
struct FloatListValueCodec {
  // Elements are appended to a local vector, and the first one that fails ends the read with its
  // error, so the caller gets either the whole list or none of it. An empty array gives an empty
  // vector.
  template <class Source>
  static json::Result<std::vector<double>> read(Source& source) {
    std::vector<double> out;
    KEL_TRY(json::read_list(source, out, [](Source& at) { return json::read_stored_float(at, json::FloatRule::value); }));
    return out;
  }
  // Writes the whole list in one call. An empty vector passes length 0, in which case its data
  // pointer must not be read.
  static void write(json::Writer& writer, const std::vector<double>& values) {
    writer.float_list(values.data(), values.size());
  }
};

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// The head of an AC SCUC record's table: its name ("struct {Type}") and `R` for the member
// pointers; unknown members are skipped.
#define KELVANE_SCUC_TABLE(Type)                \
  static constexpr std::string_view name = #Type; \
  using R = stored::Type

// Gives the device kind its two texts. As a default codec it applies wherever the type appears, so
// the `kind` entry in the device table names no codec.
template <>
struct DefaultCodec<stored::ScucDeviceKind> : EnumCodec<stored::ScucDeviceKind, stored::k_scuc_device_kind_tokens> {};
// Joins tag member, tokens and expectation text for the capability. The tag sits in the same
// object as the variant's members, unlike the reactive limits, which keep theirs in a separate
// `limits` object.
template <>
struct DefaultCodec<stored::ScucReactiveCapability>
    : InternalTagCodec<stored::ScucReactiveCapability, stored::k_kind_member, stored::k_scuc_reactive_capability_tokens,
                       stored::k_expect_scuc_reactive_capability> {};

template <>
struct RecordTable<stored::ScucStartupCostAdjustment> {
  // Expands to the name "ScucStartupCostAdjustment" and to R as an alias of the record in
  // `stored`. The macro leaves off its last semicolon, so the line using it supplies one. It takes
  // the bare type name because that text becomes the record's name in messages.
  KELVANE_SCUC_TABLE(ScucStartupCostAdjustment);
  static constexpr auto members = MemberList{member<&R::cost>("cost", Presence::required),
                                             member<&R::maximum_down_time>("maximum_down_time", Presence::required)};
};

template <>
struct RecordTable<stored::ScucStartupLimit> {
  KELVANE_SCUC_TABLE(ScucStartupLimit);
  // The count names its codec explicitly, so it is stored as an unsigned 64-bit integer, while the
  // two times follow their member type. The table does not check that the start comes before the
  // end.
  static constexpr auto members =
      MemberList{member<&R::start_time>("start_time", Presence::required),
                 member<&R::end_time>("end_time", Presence::required),
                 member<&R::maximum_startups, stored::U64Codec>("maximum_startups", Presence::required)};
};

template <>
struct RecordTable<stored::ScucEnergyRequirement> {
  KELVANE_SCUC_TABLE(ScucEnergyRequirement);
  // The same time window as in the startup limit, with an energy amount in place of a count.
  static constexpr auto members = MemberList{member<&R::start_time>("start_time", Presence::required),
                                             member<&R::end_time>("end_time", Presence::required),
                                             member<&R::energy>("energy", Presence::required)};
};

template <>
struct RecordTable<stored::ScucRampLimits> {
  KELVANE_SCUC_TABLE(ScucRampLimits);
  // All four limits must be given, even where two are equal: nothing here derives `startup` from
  // `up` or `shutdown` from `down`.
  static constexpr auto members =
      MemberList{member<&R::up>("up", Presence::required), member<&R::down>("down", Presence::required),
                 member<&R::startup>("startup", Presence::required), member<&R::shutdown>("shutdown", Presence::required)};
};

template <>
struct RecordTable<stored::ScucReserveLimits> {
  KELVANE_SCUC_TABLE(ScucReserveLimits);
  // These eight names return in the same order at the head of the reserve costs table, so a
  // product added or renamed here most likely needs the same change there.
  static constexpr auto members = MemberList{
      member<&R::regulation_up>("regulation_up", Presence::required),
      member<&R::regulation_down>("regulation_down", Presence::required),
      member<&R::synchronized>("synchronized", Presence::required),
      member<&R::nonsynchronized>("nonsynchronized", Presence::required),
      member<&R::ramping_up_online>("ramping_up_online", Presence::required),
      member<&R::ramping_down_online>("ramping_down_online", Presence::required),
      member<&R::ramping_up_offline>("ramping_up_offline", Presence::required),
      member<&R::ramping_down_offline>("ramping_down_offline", Presence::required)};
};

template <>
struct RecordTable<stored::ScucInitialCommitment> {
  KELVANE_SCUC_TABLE(ScucInitialCommitment);
  // Both times are stored, and the table does not require one of them to be zero.
  static constexpr auto members =
      MemberList{member<&R::accumulated_up_time>("accumulated_up_time", Presence::required),
                 member<&R::accumulated_down_time>("accumulated_down_time", Presence::required)};
};

// Variants of the reactive capability: the tag member is skipped by their readers.
template <>
struct RecordTable<stored::ScucReactiveLinear> {
  // Written out instead of using the macro, because the name shown in messages is a phrase with a
  // scope in it and not the bare type name.
  static constexpr std::string_view name = "variant ScucReactiveCapability::Linear";
  using R = stored::ScucReactiveLinear;
  // Replaces the table's name lookup with the hand-written matcher. The index returned must be the
  // position in `members` below, 0 for the value at zero active power and 1 for the slope;
  // swapping the entries without changing the matcher would read each number into the other
  // member.
  static constexpr json::RecordShape::Matcher match = [](std::string_view member) noexcept -> std::optional<std::size_t> {
    const std::uint8_t index = stored::match_scuc_reactive_capability_linear_field(member.data(), member.size());
    // The matcher's 2 stands for an unknown name and must not leave here as an index, since the
    // table has only positions 0 and 1. An empty result makes the reader skip the member, and the
    // tag itself takes this way.
    if (index == 2) return std::nullopt;
    return index;
  };
  static constexpr auto members = MemberList{
      member<&R::reactive_power_at_zero_active_power>("reactive_power_at_zero_active_power", Presence::required),
      member<&R::slope>("slope", Presence::required)};
};

template <>
struct RecordTable<stored::ScucReactiveBounded> {
  static constexpr std::string_view name = "variant ScucReactiveCapability::Bounded";
  using R = stored::ScucReactiveBounded;
  // The bounded form has a minimum and a maximum for each of the two numbers of the linear form.
  // No matcher is given, so names are looked up from the entries themselves.
  static constexpr auto members = MemberList{
      member<&R::reactive_power_at_zero_active_power_min>("reactive_power_at_zero_active_power_min",
                                                          Presence::required),
      member<&R::reactive_power_at_zero_active_power_max>("reactive_power_at_zero_active_power_max",
                                                          Presence::required),
      member<&R::slope_min>("slope_min", Presence::required), member<&R::slope_max>("slope_max", Presence::required)};
};

template <>
struct RecordTable<stored::ScucEnergyCostBlock> {
  KELVANE_SCUC_TABLE(ScucEnergyCostBlock);
  // Cost first, then size. A swap of the member pointers would still compile if both have the same
  // type, so each pointer has to be checked against its text.
  static constexpr auto members = MemberList{member<&R::marginal_cost>("marginal_cost", Presence::required),
                                             member<&R::block_size>("block_size", Presence::required)};
};

template <>
struct RecordTable<stored::ScucReserveCosts> {
  KELVANE_SCUC_TABLE(ScucReserveCosts);
  // Begins with the eight names of the reserve limits and adds `reactive_up` and `reactive_down`,
  // which have a cost here but no entry in the limits table.
  static constexpr auto members = MemberList{
      member<&R::regulation_up>("regulation_up", Presence::required),
      member<&R::regulation_down>("regulation_down", Presence::required),
      member<&R::synchronized>("synchronized", Presence::required),
      member<&R::nonsynchronized>("nonsynchronized", Presence::required),
      member<&R::ramping_up_online>("ramping_up_online", Presence::required),
      member<&R::ramping_down_online>("ramping_down_online", Presence::required),
      member<&R::ramping_up_offline>("ramping_up_offline", Presence::required),
      member<&R::ramping_down_offline>("ramping_down_offline", Presence::required),
      member<&R::reactive_up>("reactive_up", Presence::required),
      member<&R::reactive_down>("reactive_down", Presence::required)};
};

template <>
struct RecordTable<stored::ScucDevicePeriod> {
  KELVANE_SCUC_TABLE(ScucDevicePeriod);
  // What a device may do and what it costs in one period: status, active and reactive bounds as
  // minimum and maximum pairs, then the nested cost blocks and reserve costs. A fixed value has to
  // be stored as two equal bounds, because neither side may be left out.
  static constexpr auto members =
      MemberList{member<&R::on_status_min>("on_status_min", Presence::required),
                 member<&R::on_status_max>("on_status_max", Presence::required),
                 member<&R::active_power_min>("active_power_min", Presence::required),
                 member<&R::active_power_max>("active_power_max", Presence::required),
                 member<&R::reactive_power_min>("reactive_power_min", Presence::required),
                 member<&R::reactive_power_max>("reactive_power_max", Presence::required),
                 member<&R::energy_cost_blocks>("energy_cost_blocks", Presence::required),
                 member<&R::reserve_costs>("reserve_costs", Presence::required)};
};

template <>
struct RecordTable<stored::ScucDevice> {
  KELVANE_SCUC_TABLE(ScucDevice);
  // Starting record for the reader, with a placeholder identity until the real one is read. Since
  // `id` is required, a record without it is refused and the placeholder does not pass for a real
  // identity. The members not named in the braces take their default initializers or are
  // value-initialized.
  static R blank() { return R{.id = placeholder_component_id()}; }
  // Largest table of the set, joining single values, nested records and the per-period data at the
  // end. Being required covers the nested parts too: a device with nothing to say for one of them
  // must still store the member, and leaving out its key makes the whole device fail to read.
  static constexpr auto members =
      MemberList{member<&R::id>("id", Presence::required),
                 member<&R::kind>("kind", Presence::required),
                 member<&R::on_cost>("on_cost", Presence::required),
                 member<&R::startup_cost>("startup_cost", Presence::required),
                 member<&R::startup_cost_adjustments>("startup_cost_adjustments", Presence::required),
                 member<&R::shutdown_cost>("shutdown_cost", Presence::required),
                 member<&R::startup_limits>("startup_limits", Presence::required),
                 member<&R::energy_upper_bounds>("energy_upper_bounds", Presence::required),
                 member<&R::energy_lower_bounds>("energy_lower_bounds", Presence::required),
                 member<&R::minimum_up_time>("minimum_up_time", Presence::required),
                 member<&R::minimum_down_time>("minimum_down_time", Presence::required),
                 member<&R::ramp_limits>("ramp_limits", Presence::required),
                 member<&R::reserve_limits>("reserve_limits", Presence::required),
                 member<&R::initial_on_status>("initial_on_status", Presence::required),
                 member<&R::initial_commitment>("initial_commitment", Presence::required),
                 member<&R::reactive_capability>("reactive_capability", Presence::required),
                 member<&R::periods>("periods", Presence::required)};
};

template <>
struct RecordTable<stored::ScucShunt> {
  KELVANE_SCUC_TABLE(ScucShunt);
  // Same arrangement as for a device: the placeholder identity lasts only until the required `id`
  // has been read.
  static R blank() { return R{.id = placeholder_component_id()}; }
  // The step range and the initial step are stored side by side, and the table does not test that
  // the initial step lies within the range. The two admittance values are per step, so they are
  // not totals for the shunt.
  static constexpr auto members =
      MemberList{member<&R::id>("id", Presence::required),
                 member<&R::conductance_per_step>("conductance_per_step", Presence::required),
                 member<&R::susceptance_per_step>("susceptance_per_step", Presence::required),
                 member<&R::step_min>("step_min", Presence::required),
                 member<&R::step_max>("step_max", Presence::required),
                 member<&R::initial_step>("initial_step", Presence::required)};
};

template <>
struct RecordTable<stored::ScucBranchSwitchingCost> {
  KELVANE_SCUC_TABLE(ScucBranchSwitchingCost);
  static R blank() { return R{.id = placeholder_component_id()}; }
  // Connecting and disconnecting have separate costs, and both are required, so a cost that does
  // not apply has to be stored as a number and cannot be left out.
  static constexpr auto members =
      MemberList{member<&R::id>("id", Presence::required),
                 member<&R::connection_cost>("connection_cost", Presence::required),
                 member<&R::disconnection_cost>("disconnection_cost", Presence::required)};
};

template <>
struct RecordTable<stored::ScucTransformerControl> {
  KELVANE_SCUC_TABLE(ScucTransformerControl);
  static R blank() { return R{.id = placeholder_component_id()}; }
  // Tap ratio and phase shift each have a minimum and a maximum. A control that varies only one of
  // them still has to store the other pair.
  static constexpr auto members = MemberList{member<&R::id>("id", Presence::required),
                                             member<&R::tap_ratio_min>("tap_ratio_min", Presence::required),
                                             member<&R::tap_ratio_max>("tap_ratio_max", Presence::required),
                                             member<&R::phase_shift_min>("phase_shift_min", Presence::required),
                                             member<&R::phase_shift_max>("phase_shift_max", Presence::required)};
};

template <>
struct RecordTable<stored::ScucActiveReserveZone> {
  KELVANE_SCUC_TABLE(ScucActiveReserveZone);
  static R blank() { return R{.id = placeholder_component_id()}; }
  // Two kinds of requirement meet here. The regulation, synchronized and nonsynchronized ones are
  // stored as fractions, with the codec taken from the member type, while the two ramping ones are
  // lists that name the float list codec. Each of the six has its own violation cost, in the same
  // order, so a new product needs a requirement entry and a cost entry.
  static constexpr auto members = MemberList{
      member<&R::id>("id", Presence::required),
      member<&R::buses>("buses", Presence::required),
      member<&R::regulation_up_requirement_fraction>("regulation_up_requirement_fraction", Presence::required),
      member<&R::regulation_down_requirement_fraction>("regulation_down_requirement_fraction", Presence::required),
      member<&R::synchronized_requirement_fraction>("synchronized_requirement_fraction", Presence::required),
      member<&R::nonsynchronized_requirement_fraction>("nonsynchronized_requirement_fraction", Presence::required),
      member<&R::ramping_up_requirement, stored::FloatListValueCodec>("ramping_up_requirement", Presence::required),
      member<&R::ramping_down_requirement, stored::FloatListValueCodec>("ramping_down_requirement", Presence::required),
      member<&R::regulation_up_violation_cost>("regulation_up_violation_cost", Presence::required),
      member<&R::regulation_down_violation_cost>("regulation_down_violation_cost", Presence::required),
      member<&R::synchronized_violation_cost>("synchronized_violation_cost", Presence::required),
      member<&R::nonsynchronized_violation_cost>("nonsynchronized_violation_cost", Presence::required),
      member<&R::ramping_up_violation_cost>("ramping_up_violation_cost", Presence::required),
      member<&R::ramping_down_violation_cost>("ramping_down_violation_cost", Presence::required)};
};

template <>
struct RecordTable<stored::ScucReactiveReserveZone> {
  KELVANE_SCUC_TABLE(ScucReactiveReserveZone);
  static R blank() { return R{.id = placeholder_component_id()}; }
  // Both reactive requirements are lists, as the ramping ones of the active zone are, and they
  // name the same codec. Without it the codec would be chosen by the member type alone. Each
  // violation cost is a single member that applies beside its list.
  static constexpr auto members =
      MemberList{member<&R::id>("id", Presence::required),
                 member<&R::buses>("buses", Presence::required),
                 member<&R::reactive_up_requirement, stored::FloatListValueCodec>("reactive_up_requirement", Presence::required),
                 member<&R::reactive_down_requirement, stored::FloatListValueCodec>("reactive_down_requirement", Presence::required),
                 member<&R::reactive_up_violation_cost>("reactive_up_violation_cost", Presence::required),
                 member<&R::reactive_down_violation_cost>("reactive_down_violation_cost", Presence::required)};
};

template <>
struct RecordTable<stored::ScucContingency> {
  KELVANE_SCUC_TABLE(ScucContingency);
  static R blank() { return R{.id = placeholder_component_id()}; }
  // A contingency is its own identity plus the components it names. The table only carries those
  // identities and does not check that they exist elsewhere in the inputs.
  static constexpr auto members = MemberList{member<&R::id>("id", Presence::required),
                                             member<&R::components>("components", Presence::required)};
};

template <>
struct RecordTable<stored::ScucViolationCosts> {
  KELVANE_SCUC_TABLE(ScucViolationCosts);
  // Costs that belong to the problem as a whole. Violation costs of the reserves are stored in
  // their zones instead, so a change to how reserves are priced belongs there.
  static constexpr auto members =
      MemberList{member<&R::active_power_balance>("active_power_balance", Presence::required),
                 member<&R::reactive_power_balance>("reactive_power_balance", Presence::required),
                 member<&R::branch_thermal_limit>("branch_thermal_limit", Presence::required),
                 member<&R::energy_requirement>("energy_requirement", Presence::required)};
};

template <>
struct RecordTable<stored::ScucInputs> {
  KELVANE_SCUC_TABLE(ScucInputs);
  // Root of the stored inputs, with `interval_durations` first and read as stored floats. An empty
  // list of durations is stored as [] and accepted by the list codec, but a missing key is
  // refused. The table does not compare the number of durations with the length of any per-period
  // list in the devices or zones.
  static constexpr auto members =
      MemberList{member<&R::interval_durations, stored::FloatListValueCodec>("interval_durations", Presence::required),
                 member<&R::devices>("devices", Presence::required),
                 member<&R::shunts>("shunts", Presence::required),
                 member<&R::branch_switching_costs>("branch_switching_costs", Presence::required),
                 member<&R::transformer_controls>("transformer_controls", Presence::required),
                 member<&R::active_reserve_zones>("active_reserve_zones", Presence::required),
                 member<&R::reactive_reserve_zones>("reactive_reserve_zones", Presence::required),
                 member<&R::contingencies>("contingencies", Presence::required),
                 member<&R::violation_costs>("violation_costs", Presence::required)};
};

#undef KELVANE_SCUC_TABLE

}  // namespace kelvane::facade
