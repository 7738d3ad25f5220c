// The inverter-based resource and control profile tables of BMOPF documents.
#include "dist/bmopf/read/inverters.h"

#include <set>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Reads the inverter and control profile tables of a BMOPF document into the network held by the
// shared context. Each reader first collects the names already in the network, then walks its
// records, drops repeated names and appends one entry per remaining record. Enumerated texts are
// turned into enum values through token arrays. Unrecognised members take one of two paths: those
// of a record itself are kept in the entry's extras, while those inside a control setting are
// dropped and reported together once the walk is done.
constexpr std::array<std::string_view, 13> k_ibr_known = {
    "bus",   "terminal_map", "topology", "prime_mover",     "s_max",              "i_max", "p_avail",
    "p_min", "p_max",        "q_min",    "q_max",           "control_profile", "voltage_aggregation"};
// A name listed here is left out of the profile's extras, so a new setting needs both an entry
// here and code that reads it.
constexpr std::array<std::string_view, 3> k_profile_known = {"power_factor", "volt_var", "volt_watt"};
constexpr std::array<std::string_view, 1> k_power_factor_fields = {"pf"};
constexpr std::array<std::string_view, 7> k_volt_var_fields = {
    "voltage_reference", "breakpoints", "q_limits", "q_unit", "q_ref", "p_min_for_q", "p_min_for_q_max"};
constexpr std::array<std::string_view, 5> k_volt_watt_fields = {"voltage_reference", "breakpoints", "p_limits",
                                                                "p_unit", "p_ref"};

using NameSet = std::set<std::string, std::less<>>;

// Whether the record is a second copy of a name already read (ASCII case ignored), reported.
bool drop_repeated_bmopf_name(BmopfReadContext& context, std::string_view table, std::string_view name,
                              const NameSet& names) {
  // The set must hold lower-case names, which is why both readers lower each name before inserting
  // it. Once "PV1" is read, "pv1" is found here and dropped, so the first copy wins.
  if (!names.contains(core::ascii_lower(name))) return false;
  context.add(k_read_bmopf_record_dropped,
              core::str_cat(table, " ", name,
                            ": the document declares this name at the top level and under `extras`; the second "
                            "copy is dropped"));
  return true;
}

// Gives nothing when no index comes back, which leaves it to the caller to choose a default or
// keep the field empty.
template <class Enum, std::size_t N>
std::optional<Enum> read_enum(BmopfReadContext& context, OptionalValue value, std::string_view label,
                              const std::array<std::string_view, N>& names) {
  const std::optional<std::size_t> index = read_optional_bmopf_enum(label, value, names, context.span, context.findings);
  if (!index) return std::nullopt;
  // The position in the token array becomes the enum value directly: a match on the third token
  // gives the enumerator with value 2. Each token array must therefore list its texts in the order
  // of the enumerators, and inserting a token in the middle would shift the meaning of those after
  // it.
  return static_cast<Enum>(*index);
}

// Every member of the record outside `known`, copied without a finding.
Extras kept_members(const BmopfObject& record, std::span<const std::string_view> known) {
  // A record with `bus`, `s_max` and `colour`, read against the inverter list, keeps only
  // `colour`. A field that gains its own reading code must also join the known list, or it would
  // be stored twice.
  ExtrasDraft extras;
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (std::find(known.begin(), known.end(), record.name(i)) == known.end()) {
      extras.set(std::string(record.name(i)), record.value(i));
    }
  }
  return extras.finish();
}

// Members of a control setting with no field: noted as "{profile}.{setting}.{member}".
void note_unread(std::vector<std::string>& unread, std::string_view profile, std::string_view setting,
                 const BmopfObject& members, std::span<const std::string_view> fields) {
  // Only collects labels and adds no finding itself. An unknown member `slope` in the volt_var
  // setting of profile p1 is noted as "p1.volt_var.slope".
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (std::find(fields.begin(), fields.end(), members.name(i)) == fields.end()) {
      unread.push_back(core::str_cat(profile, ".", setting, ".", members.name(i)));
    }
  }
}

}  // namespace

void read_bmopf_ibr_table(BmopfReadContext& context, Value table) {
  NameSet names;
  // Starting from the inverters already in the network lets a second call for another table detect
  // names read by the first.
  for (const DistIbr& ibr : context.network->ibrs) names.insert(core::ascii_lower(ibr.name));
  walk_bmopf_elements(context, "ibr", table, [&](std::string_view name, const BmopfObject& record) {
    if (drop_repeated_bmopf_name(context, "ibr", name, names)) return;
    // Added during the walk, so a later record of this same table that differs only in case is
    // dropped as well.
    names.insert(core::ascii_lower(name));
    const std::string label = core::str_cat("ibr ", name);
    DistIbr ibr;
    // A topology that yields no value falls back to single_phase, and the prime mover below falls
    // back to generic. The voltage aggregation has no such default and stays empty.
    ibr.topology = read_enum<DistIbrTopology>(context, record.find("topology"), label + " topology",
                                              k_ibr_topology_tokens)
                       .value_or(DistIbrTopology::single_phase);
    ibr.prime_mover = read_enum<DistPrimeMover>(context, record.find("prime_mover"), label + " prime_mover",
                                                k_prime_mover_tokens)
                          .value_or(DistPrimeMover::generic);
    ibr.extras = kept_members(record, k_ibr_known);
    ibr.name = std::string(name);
    ibr.bus = string_or_empty(record.find("bus"));
    ibr.terminal_map = read_string_list(record.find("terminal_map"));
    ibr.s_max = number_list_or_empty(record.find("s_max"));
    ibr.i_max = number_list(record.find("i_max"));
    ibr.p_avail = scalar_number(record.find("p_avail"));
    ibr.p_min = number_list(record.find("p_min"));
    ibr.p_max = number_list(record.find("p_max"));
    ibr.q_min = number_list(record.find("q_min"));
    ibr.q_max = number_list(record.find("q_max"));
    ibr.control_profile = optional_string(record.find("control_profile"));
    ibr.voltage_aggregation = read_enum<DistVoltageAggregation>(
        context, record.find("voltage_aggregation"), label + " voltage_aggregation", k_voltage_aggregation_tokens);
    // The entry is appended only once all its fields are filled, so table order follows the order
    // in which records are walked.
    context.tables().ibrs.push_back(std::move(ibr));
  });
}

void read_bmopf_control_profile_table(BmopfReadContext& context, Value table) {
  NameSet names;
  for (const DistControlProfile& profile : context.network->control_profiles) names.insert(core::ascii_lower(profile.name));
  // Shared by every record of the walk, so that the dropped members of the whole table end up in
  // one finding instead of one per profile.
  std::vector<std::string> unread;
  walk_bmopf_elements(context, "control_profile", table, [&](std::string_view name, const BmopfObject& record) {
    if (drop_repeated_bmopf_name(context, "control_profile", name, names)) return;
    names.insert(core::ascii_lower(name));
    const std::string label = core::str_cat("control_profile ", name);
    DistControlProfile profile;
    profile.name = std::string(name);
    if (const OptionalValue power_factor = record.find("power_factor"); power_factor && power_factor->is_object()) {
      const BmopfObject members(*power_factor);
      // The control is set only when `pf` yields a number: 0.95 gives a control of 0.95, while an
      // object without `pf` leaves it unset. Its other members are noted either way.
      if (const std::optional<double> pf = scalar_number(members.find("pf"))) profile.power_factor = PowerFactorControl{*pf};
      note_unread(unread, name, "power_factor", members, k_power_factor_fields);
    }
    // Unlike the power factor, this control is stored whenever the setting is an object, even an
    // empty one. The profile then states that the setting is present although its fields hold no
    // values.
    if (const OptionalValue volt_var = record.find("volt_var"); volt_var && volt_var->is_object()) {
      const BmopfObject members(*volt_var);
      const std::string prefix = label + " volt_var ";
      VoltVarControl control;
      control.voltage_reference = read_enum<DistVoltageReference>(
          context, members.find("voltage_reference"), prefix + "voltage_reference", k_voltage_reference_tokens);
      control.breakpoints = number_list_or_empty(members.find("breakpoints"));
      control.q_limits = number_list_or_empty(members.find("q_limits"));
      control.q_unit = read_enum<VoltVarQUnit>(context, members.find("q_unit"), prefix + "q_unit",
                                               k_volt_var_q_unit_tokens);
      control.q_ref = read_enum<VoltVarQRef>(context, members.find("q_ref"), prefix + "q_ref", k_volt_var_q_ref_tokens);
      control.p_min_for_q = scalar_number(members.find("p_min_for_q"));
      control.p_min_for_q_max = scalar_number(members.find("p_min_for_q_max"));
      profile.volt_var = std::move(control);
      note_unread(unread, name, "volt_var", members, k_volt_var_fields);
    }
    // Follows the volt_var steps with limits, unit and reference for p instead of q. The settings
    // are tested independently, so one profile can carry all three.
    if (const OptionalValue volt_watt = record.find("volt_watt"); volt_watt && volt_watt->is_object()) {
      const BmopfObject members(*volt_watt);
      const std::string prefix = label + " volt_watt ";
      VoltWattControl control;
      control.voltage_reference = read_enum<DistVoltageReference>(
          context, members.find("voltage_reference"), prefix + "voltage_reference", k_voltage_reference_tokens);
      control.breakpoints = number_list_or_empty(members.find("breakpoints"));
      control.p_limits = number_list_or_empty(members.find("p_limits"));
      control.p_unit = read_enum<VoltWattPUnit>(context, members.find("p_unit"), prefix + "p_unit",
                                                k_volt_watt_p_unit_tokens);
      control.p_ref = read_enum<VoltWattPRef>(context, members.find("p_ref"), prefix + "p_ref",
                                              k_volt_watt_p_ref_tokens);
      profile.volt_watt = std::move(control);
      note_unread(unread, name, "volt_watt", members, k_volt_watt_fields);
    }
    profile.extras = kept_members(record, k_profile_known);
    context.tables().control_profiles.push_back(std::move(profile));
  });
  // Runs after the walk because the count and the names cover every profile. A table without
  // unread members adds no finding here.
  if (!unread.empty()) {
    context.add(k_read_bmopf_field_dropped,
                core::str_cat("control_profile: ", unread.size(),
                              " member(s) of power_factor, volt_var or volt_watt have no field and were dropped: ",
                              first_names(unread)));
  }
}

}  // namespace kelvane::dist
