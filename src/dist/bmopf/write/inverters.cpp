// The BMOPF inverter tables: control profiles and inverter-based resources.
#include <algorithm>
#include <array>

#include "dist/bmopf/write/write_internal.h"

namespace kelvane::dist {
namespace {

// Extras an IBR entry carries under their own names; every other extra is dropped.
constexpr std::array<std::string_view, 18> k_carried_ibr_extras = {
    "cost",           "dc_bus",         "p_dc_min",         "p_dc_max",        "dc_v_set",     "dc_p_ref",
    "dc_droop",       "r_filter",       "x_filter",         "dc_control",      "dc_deadband",  "time_series",
    "grid_forming",   "b_filter_shunt", "v_ref_internal",   "dc_link_coupled", "dc_terminal_map",
    "energy_cost_rate"};

// Uses the enumerator's value as the index into its word table, so the table must follow the order
// of the enum. Reordering one without the other would write a wrong but plausible word.
template <class Tokens, class Enum>
BmopfJson token(const Tokens& tokens, Enum value) {
  return BmopfJson::text(tokens[static_cast<std::size_t>(value)]);
}

}  // namespace

// Has to run before `emit_bmopf_ibrs`, which resolves its profile references through the keys
// recorded here. Without profiles the target is left untouched rather than given an empty table.
void emit_bmopf_control_profiles(BmopfWriter& writer, const MulticonductorNetworkTables& network,
                                 BmopfJsonObject& target) {
  if (network.control_profiles.empty()) return;
  BmopfJsonObject table;
  std::set<std::string, std::less<>> folded_keys;
  for (const DistControlProfile& profile : network.control_profiles) {
    BmopfJsonObject entry;
    // The three controls are independent: a profile may state several, and one that states none
    // still gets an entry, so references to it resolve.
    if (profile.power_factor) {
      BmopfJsonObject power_factor;
      power_factor["pf"] = finite_number_value(writer, profile.power_factor->pf, "power factor");
      entry["power_factor"] = BmopfJson::object(std::move(power_factor));
    }
    if (const std::optional<VoltVarControl>& curve = profile.volt_var) {
      BmopfJsonObject object;
      // Optional members are written when the record states them. Leaving them out keeps "not
      // stated" apart from a stated value.
      if (curve->voltage_reference) {
        object["voltage_reference"] = token(k_voltage_reference_tokens, *curve->voltage_reference);
      }
      object["breakpoints"] = finite_number_array(writer, curve->breakpoints, "volt_var breakpoints");
      object["q_limits"] = finite_number_array(writer, curve->q_limits, "volt_var q_limits");
      if (curve->q_unit) object["q_unit"] = token(k_volt_var_q_unit_tokens, *curve->q_unit);
      if (curve->q_ref) object["q_ref"] = token(k_volt_var_q_ref_tokens, *curve->q_ref);
      if (curve->p_min_for_q) {
        object["p_min_for_q"] = finite_number_value(writer, *curve->p_min_for_q, "volt_var p_min_for_q");
      }
      if (curve->p_min_for_q_max) {
        object["p_min_for_q_max"] = finite_number_value(writer, *curve->p_min_for_q_max, "volt_var p_min_for_q_max");
      }
      entry["volt_var"] = BmopfJson::object(std::move(object));
    }
    if (const std::optional<VoltWattControl>& curve = profile.volt_watt) {
      BmopfJsonObject object;
      if (curve->voltage_reference) {
        object["voltage_reference"] = token(k_voltage_reference_tokens, *curve->voltage_reference);
      }
      object["breakpoints"] = finite_number_array(writer, curve->breakpoints, "volt_watt breakpoints");
      object["p_limits"] = finite_number_array(writer, curve->p_limits, "volt_watt p_limits");
      if (curve->p_unit) object["p_unit"] = token(k_volt_watt_p_unit_tokens, *curve->p_unit);
      if (curve->p_ref) object["p_ref"] = token(k_volt_watt_p_ref_tokens, *curve->p_ref);
      entry["volt_watt"] = BmopfJson::object(std::move(object));
    }
    const core::json::Value extras = profile.extras.object();
    // Extras go in after the typed controls, so an object extra named `volt_var` would replace the
    // typed curve. An extra that is not an object is reported and left out.
    for (std::size_t i = 0; i < extras.size(); ++i) {
      const std::string_view key = extras.member_name(i);
      if (extras.member_value(i).is_object()) {
        entry.insert_or_assign(std::string(key), BmopfJson::copy_of(extras.member_value(i)));
      } else {
        push_bare_finding(writer, k_emit_bmopf_field_dropped,
                          "control_profile " + profile.name + ": extra `" + std::string(key) +
                              "` is not an object; dropped from the output");
      }
    }
    const std::string key =
        insert_unique(writer, table, "control_profile", profile.name, BmopfJson::object(std::move(entry)), &folded_keys);
    // Recorded under the profile's own name, so that a reference finds the entry even where the
    // table key is not that name.
    writer.control_profile_keys.record(profile.name, key);
  }
  target.insert_or_assign("control_profile", BmopfJson::object(std::move(table)));
}

// Reads what earlier steps left in the writer: bus keys, terminal roles and control profile keys.
// It must therefore follow the bus and control profile steps; otherwise references would be
// written as they stand and phases counted with the default roles.
void emit_bmopf_ibrs(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& target) {
  if (network.ibrs.empty()) return;
  BmopfJsonObject table;
  std::set<std::string, std::less<>> folded_keys;
  for (const DistIbr& stated : network.ibrs) {
    // A one-phase resource on two phase conductors states its values once per phase terminal, as
    // the schema asks (their sums are the resource's).
    const std::size_t terminal_phases = bmopf_phase_count(writer, stated.terminal_map);
    // Example: a single-phase resource on two phase terminals with `s_max` [10] and `i_max` [20]
    // is written with [5, 5] and [20, 20]. With one phase terminal, or with another topology, the
    // record is written as it stands.
    const bool spread = stated.topology == DistIbrTopology::single_phase && terminal_phases > 1;
    DistIbr spread_form;
    if (spread) {
      // The changes are made on a copy, since the network is read-only here; the copy is made just
      // when it is needed.
      spread_form = stated;
      spread_form.s_max = per_phase_terminal(spread_form.s_max, terminal_phases, true);
      for (auto* bound : {&spread_form.p_min, &spread_form.p_max, &spread_form.q_min, &spread_form.q_max}) {
        // The first dereference reaches the optional and the second its list. An absent bound
        // stays absent.
        if (*bound) **bound = per_phase_terminal(**bound, terminal_phases, true);
      }
      // Current is repeated, not divided: the current that enters at one conductor leaves at the
      // other, so the limit holds at both.
      if (spread_form.i_max) *spread_form.i_max = per_phase_terminal(*spread_form.i_max, terminal_phases, false);
    }
    const DistIbr& ibr = spread ? spread_form : stated;
    BmopfJsonObject entry;
    entry["bus"] = BmopfJson::text(bmopf_bus_key(writer, ibr.bus));
    entry["terminal_map"] = string_array(ibr.terminal_map);
    entry["topology"] = token(k_ibr_topology_tokens, ibr.topology);
    entry["prime_mover"] = token(k_prime_mover_tokens, ibr.prime_mover);
    entry["s_max"] = finite_number_array(writer, ibr.s_max, "ibr s_max");
    if (ibr.i_max) entry["i_max"] = finite_number_array(writer, *ibr.i_max, "ibr i_max");
    // A scalar for the whole resource, so it is not split over the terminals.
    if (ibr.p_avail) entry["p_avail"] = finite_number_value(writer, *ibr.p_avail, "ibr p_avail");
    if (ibr.p_min) entry["p_min"] = finite_number_array(writer, *ibr.p_min, "ibr p_min");
    if (ibr.p_max) entry["p_max"] = finite_number_array(writer, *ibr.p_max, "ibr p_max");
    if (ibr.q_min) entry["q_min"] = finite_number_array(writer, *ibr.q_min, "ibr q_min");
    if (ibr.q_max) entry["q_max"] = finite_number_array(writer, *ibr.q_max, "ibr q_max");
    if (ibr.control_profile) {
      // A profile name that was not recorded is written unchanged, because `key_for` falls back to
      // the reference itself.
      entry["control_profile"] = BmopfJson::text(writer.control_profile_keys.key_for(*ibr.control_profile));
    }
    if (ibr.voltage_aggregation) {
      entry["voltage_aggregation"] = token(k_voltage_aggregation_tokens, *ibr.voltage_aggregation);
    }
    const core::json::Value extras = ibr.extras.object();
    for (std::size_t i = 0; i < extras.size(); ++i) {
      const std::string_view key = extras.member_name(i);
      // None of the carried names is a member written above, so these insertions cannot overwrite
      // a typed value. A `cost` carried here is renamed later by `adjust_cost_members` when the
      // table is in a 0.2.0 document.
      if (std::find(k_carried_ibr_extras.begin(), k_carried_ibr_extras.end(), key) != k_carried_ibr_extras.end()) {
        entry.insert_or_assign(std::string(key), BmopfJson::copy_of(extras.member_value(i)));
      } else {
        push_bare_finding(writer, k_emit_bmopf_field_dropped,
                          "ibr " + ibr.name + ": extra `" + std::string(key) +
                              "` has no place in the BMOPF schema; dropped from the output");
      }
    }
    insert_unique(writer, table, "ibr", ibr.name, BmopfJson::object(std::move(entry)), &folded_keys);
  }
  // Replaces an `ibr` member already in the target, so retained `ibr` objects have to be merged
  // after this step, as `place_retained` does.
  target.insert_or_assign("ibr", BmopfJson::object(std::move(table)));
}

}  // namespace kelvane::dist
