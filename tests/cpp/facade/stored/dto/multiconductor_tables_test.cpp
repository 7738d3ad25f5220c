// The member tables of the stored multiconductor records: every member's name, position and presence.
#include "facade/stored/dto/multiconductor_tables.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace kelvane::facade {
namespace {

// What a member's table entry gives, in the words of the record rules: "required" (refused when
// absent, needed in the array form), "optional" (none when absent or null, needed in the array form),
// "optional and defaulted" (none when absent or null, may be left off the end of the array form) and
// "defaulted" (takes its default when absent, may be left off the end of the array form).
template <class Field>
std::string presence_of(const json::MemberRule& rule) {
  // The object rule is looked at first. A member that must be in the object is "required" whatever
  // its field type; "required, may be left off" would mean the array form is laxer than the object
  // form. No expected row uses that phrase, so a table entry with such a rule makes the test fail.
  if (rule.required_in_object) return rule.required_in_array ? "required" : "required, may be left off";
  // Reached only when the object may omit the member. The field type then decides between none and
  // a default value: an optional field gives "optional", as for cost of a generator. The other
  // phrase has no expected row either and so marks an unexpected combination.
  if (rule.required_in_array) return is_optional_v<Field> ? "optional" : "defaulted, needed in the array form";
  // Both flags are off here, as for geo (optional field) and ibrs (a list that defaults to empty).
  return is_optional_v<Field> ? "optional and defaulted" : "defaulted";
}

using Key = std::pair<std::string, std::string>;  // record, member
// What the real tables say about one member, stored under its record and member name so that rows
// can be looked up in any order.
struct MulticonductorTablesEntry {
  // Counted from zero, and equal to the index of the member's value in the array form.
  std::size_t position;
  std::string presence;
};

// Reads one record's table into the two shared maps. apply_members hands all entries to the lambda
// at once, and the fold over the comma operator takes them from left to right, so position follows
// the order of the table. Each step looks up the rule at position before increasing it; if the
// increment came first, every member would be paired with its neighbour's rule and the last lookup
// would run past the end.
template <class R>
void collect(std::map<Key, MulticonductorTablesEntry>& out, std::map<std::string, std::size_t>& counts) {
  using Layout = RecordLayout<R>;
  // The name comes from the table and not from the C++ type. The two can differ:
  // ConstantPowerModel is listed as "variant DistLoadVoltageModel::ConstantPower", and the rows
  // must use that form.
  const std::string record(RecordTable<R>::name);
  // The count is taken from the layout and not from the map entries, so a member name that appears
  // twice in a table, and overwrites its own entry, still shows as a count that is too high.
  counts[record] = Layout::count;
  std::size_t position = 0;
  apply_members(
      [&](const auto&... entry) {
        ((out[{record, std::string(entry.name)}] =
              MulticonductorTablesEntry{position, presence_of<typename std::remove_cvref_t<decltype(entry)>::field>(Layout::rules[position])},
          ++position),
         ...);
      },
      RecordTable<R>::members);
}

// One expected member, written out by hand so that the check does not derive its expectation from
// the tables it tests.
struct Row {
  std::string_view record;
  std::string_view member;
  std::size_t position;
  std::string_view presence;
};

// These four phrases must match the strings built by presence_of letter for letter, as they are
// compared as text.
constexpr std::string_view k_req = "required";
constexpr std::string_view k_opt = "optional";
constexpr std::string_view k_opt_def = "optional and defaulted";
constexpr std::string_view k_def = "defaulted";

// Positions restart at 0 for each record and are part of the stored format, since the array form
// has no names: moving a member changes how existing arrays are read. Presence and position work
// together. In DistSwitch, i_max at 6 may be defaulted but extras at 7 is required, so a full
// array still needs eight values. In DistTransformer the defaulted lead_lag stands last, after
// extras at 4, so an array of five values is enough. A new member needs a row here, or the count
// check fails.
const Row k_rows[] = {
    {"DistLineCode", "name", 0, k_req},
    {"DistLineCode", "n_conductors", 1, k_req},
    {"DistLineCode", "r_series", 2, k_req},
    {"DistLineCode", "x_series", 3, k_req},
    {"DistLineCode", "g_from", 4, k_req},
    {"DistLineCode", "b_from", 5, k_req},
    {"DistLineCode", "g_to", 6, k_req},
    {"DistLineCode", "b_to", 7, k_req},
    {"DistLineCode", "i_max", 8, k_opt_def},
    {"DistLineCode", "s_max", 9, k_opt_def},
    {"DistLineCode", "source", 10, k_opt_def},
    {"DistLineCode", "extras", 11, k_req},

    {"DistLine", "name", 0, k_req},
    {"DistLine", "bus_from", 1, k_req},
    {"DistLine", "bus_to", 2, k_req},
    {"DistLine", "terminal_map_from", 3, k_req},
    {"DistLine", "terminal_map_to", 4, k_req},
    {"DistLine", "linecode", 5, k_req},
    {"DistLine", "length", 6, k_req},
    {"DistLine", "route", 7, k_opt_def},
    {"DistLine", "i_max", 8, k_opt_def},
    {"DistLine", "s_max", 9, k_opt_def},
    {"DistLine", "extras", 10, k_req},

    {"DistSwitch", "name", 0, k_req},
    {"DistSwitch", "bus_from", 1, k_req},
    {"DistSwitch", "bus_to", 2, k_req},
    {"DistSwitch", "terminal_map_from", 3, k_req},
    {"DistSwitch", "terminal_map_to", 4, k_req},
    {"DistSwitch", "open", 5, k_req},
    {"DistSwitch", "i_max", 6, k_opt_def},
    {"DistSwitch", "extras", 7, k_req},

    {"DistTransformer", "name", 0, k_req},
    {"DistTransformer", "windings", 1, k_req},
    {"DistTransformer", "xsc_pct", 2, k_req},
    {"DistTransformer", "phases", 3, k_req},
    {"DistTransformer", "extras", 4, k_req},
    {"DistTransformer", "lead_lag", 5, k_def},

    {"DistWinding", "bus", 0, k_req},
    {"DistWinding", "terminal_map", 1, k_req},
    {"DistWinding", "conn", 2, k_req},
    {"DistWinding", "v_ref", 3, k_req},
    {"DistWinding", "s_rating", 4, k_req},
    {"DistWinding", "r_pct", 5, k_req},
    {"DistWinding", "tap", 6, k_req},
    {"DistWinding", "r_neutral", 7, k_opt_def},
    {"DistWinding", "x_neutral", 8, k_opt_def},

    {"DistCapacitor", "name", 0, k_req},
    {"DistCapacitor", "bus", 1, k_req},
    {"DistCapacitor", "terminal_map", 2, k_req},
    {"DistCapacitor", "configuration", 3, k_req},
    {"DistCapacitor", "q_rated", 4, k_req},
    {"DistCapacitor", "v_nom", 5, k_req},
    {"DistCapacitor", "extras", 6, k_req},

    {"DistShunt", "name", 0, k_req},
    {"DistShunt", "bus", 1, k_req},
    {"DistShunt", "terminal_map", 2, k_req},
    {"DistShunt", "g", 3, k_req},
    {"DistShunt", "b", 4, k_req},
    {"DistShunt", "extras", 5, k_req},

    {"DistLoad", "name", 0, k_req},
    {"DistLoad", "bus", 1, k_req},
    {"DistLoad", "terminal_map", 2, k_req},
    {"DistLoad", "configuration", 3, k_req},
    {"DistLoad", "p_nom", 4, k_req},
    {"DistLoad", "q_nom", 5, k_req},
    {"DistLoad", "voltage_model", 6, k_req},
    {"DistLoad", "extras", 7, k_req},

    {"variant DistLoadVoltageModel::ConstantPower", "v_nom", 0, k_req},
    {"variant DistLoadVoltageModel::ConstantCurrent", "v_nom", 0, k_req},
    {"variant DistLoadVoltageModel::ConstantImpedance", "v_nom", 0, k_req},
    {"variant DistLoadVoltageModel::Zip", "v_nom", 0, k_req},
    {"variant DistLoadVoltageModel::Zip", "alpha_z", 1, k_req},
    {"variant DistLoadVoltageModel::Zip", "alpha_i", 2, k_req},
    {"variant DistLoadVoltageModel::Zip", "alpha_p", 3, k_req},
    {"variant DistLoadVoltageModel::Zip", "beta_z", 4, k_req},
    {"variant DistLoadVoltageModel::Zip", "beta_i", 5, k_req},
    {"variant DistLoadVoltageModel::Zip", "beta_p", 6, k_req},
    {"variant DistLoadVoltageModel::Exponential", "v_nom", 0, k_req},
    {"variant DistLoadVoltageModel::Exponential", "gamma_p", 1, k_req},
    {"variant DistLoadVoltageModel::Exponential", "gamma_q", 2, k_req},

    {"DistGenerator", "name", 0, k_req},
    {"DistGenerator", "bus", 1, k_req},
    {"DistGenerator", "terminal_map", 2, k_req},
    {"DistGenerator", "configuration", 3, k_req},
    {"DistGenerator", "p_nom", 4, k_req},
    {"DistGenerator", "q_nom", 5, k_req},
    {"DistGenerator", "p_min", 6, k_opt_def},
    {"DistGenerator", "p_max", 7, k_opt_def},
    {"DistGenerator", "q_min", 8, k_opt_def},
    {"DistGenerator", "q_max", 9, k_opt_def},
    {"DistGenerator", "cost", 10, k_opt},
    {"DistGenerator", "s_max", 11, k_opt_def},
    {"DistGenerator", "i_max", 12, k_opt_def},
    {"DistGenerator", "extras", 13, k_req},

    {"VoltageSource", "name", 0, k_req},
    {"VoltageSource", "bus", 1, k_req},
    {"VoltageSource", "terminal_map", 2, k_req},
    {"VoltageSource", "v_magnitude", 3, k_req},
    {"VoltageSource", "v_angle", 4, k_req},
    {"VoltageSource", "energy_cost_rate", 5, k_opt_def},
    {"VoltageSource", "extras", 6, k_req},

    {"DistIbr", "name", 0, k_req},
    {"DistIbr", "bus", 1, k_req},
    {"DistIbr", "terminal_map", 2, k_req},
    {"DistIbr", "topology", 3, k_req},
    {"DistIbr", "prime_mover", 4, k_req},
    {"DistIbr", "s_max", 5, k_req},
    {"DistIbr", "i_max", 6, k_opt_def},
    {"DistIbr", "p_avail", 7, k_opt},
    {"DistIbr", "p_min", 8, k_opt_def},
    {"DistIbr", "p_max", 9, k_opt_def},
    {"DistIbr", "q_min", 10, k_opt_def},
    {"DistIbr", "q_max", 11, k_opt_def},
    {"DistIbr", "control_profile", 12, k_opt},
    {"DistIbr", "voltage_aggregation", 13, k_opt},
    {"DistIbr", "extras", 14, k_req},

    {"DistControlProfile", "name", 0, k_req},
    {"DistControlProfile", "power_factor", 1, k_opt},
    {"DistControlProfile", "volt_var", 2, k_opt},
    {"DistControlProfile", "volt_watt", 3, k_opt},
    {"DistControlProfile", "extras", 4, k_req},

    {"PowerFactorControl", "pf", 0, k_req},

    {"VoltVarControl", "voltage_reference", 0, k_opt},
    {"VoltVarControl", "breakpoints", 1, k_req},
    {"VoltVarControl", "q_limits", 2, k_req},
    {"VoltVarControl", "q_unit", 3, k_opt},
    {"VoltVarControl", "q_ref", 4, k_opt},
    {"VoltVarControl", "p_min_for_q", 5, k_opt},
    {"VoltVarControl", "p_min_for_q_max", 6, k_opt},

    {"VoltWattControl", "voltage_reference", 0, k_opt},
    {"VoltWattControl", "breakpoints", 1, k_req},
    {"VoltWattControl", "p_limits", 2, k_req},
    {"VoltWattControl", "p_unit", 3, k_opt},
    {"VoltWattControl", "p_ref", 4, k_opt},

    {"UntypedObject", "class", 0, k_req},
    {"UntypedObject", "name", 1, k_req},
    {"UntypedObject", "props", 2, k_req},

    {"MulticonductorNetworkTables", "name", 0, k_opt},
    {"MulticonductorNetworkTables", "base_frequency", 1, k_req},
    {"MulticonductorNetworkTables", "geo", 2, k_opt_def},
    {"MulticonductorNetworkTables", "buses", 3, k_req},
    {"MulticonductorNetworkTables", "linecodes", 4, k_req},
    {"MulticonductorNetworkTables", "lines", 5, k_req},
    {"MulticonductorNetworkTables", "switches", 6, k_req},
    {"MulticonductorNetworkTables", "transformers", 7, k_req},
    {"MulticonductorNetworkTables", "loads", 8, k_req},
    {"MulticonductorNetworkTables", "generators", 9, k_req},
    {"MulticonductorNetworkTables", "ibrs", 10, k_def},
    {"MulticonductorNetworkTables", "control_profiles", 11, k_def},
    {"MulticonductorNetworkTables", "shunts", 12, k_req},
    {"MulticonductorNetworkTables", "capacitors", 13, k_def},
    {"MulticonductorNetworkTables", "sources", 14, k_req},
    {"MulticonductorNetworkTables", "untyped", 15, k_req},
    {"MulticonductorNetworkTables", "commands", 16, k_req},
    {"MulticonductorNetworkTables", "options", 17, k_req},
    {"MulticonductorNetworkTables", "source_format", 18, k_opt},
    {"MulticonductorNetworkTables", "extras", 19, k_req},
};

TEST(MulticonductorTables, EveryMemberHasItsPositionAndPresence) {
  // Both maps are filled by all the collect calls before any row is checked. A record type that is
  // not collected here has no entries, so each of its rows would be reported as a missing member.
  std::map<Key, MulticonductorTablesEntry> tables;
  std::map<std::string, std::size_t> counts;
  collect<dist::DistLineCode>(tables, counts);
  collect<dist::DistLine>(tables, counts);
  collect<dist::DistSwitch>(tables, counts);
  collect<dist::DistTransformer>(tables, counts);
  collect<dist::DistWinding>(tables, counts);
  collect<dist::DistCapacitor>(tables, counts);
  collect<dist::DistShunt>(tables, counts);
  collect<dist::DistLoad>(tables, counts);
  // The five voltage model variants have tables of their own, holding just their data members. The
  // tag that selects the variant is not a table member, which is why v_nom has position 0 in each
  // of them.
  collect<dist::ConstantPowerModel>(tables, counts);
  collect<dist::ConstantCurrentModel>(tables, counts);
  collect<dist::ConstantImpedanceModel>(tables, counts);
  collect<dist::ZipModel>(tables, counts);
  collect<dist::ExponentialModel>(tables, counts);
  collect<dist::DistGenerator>(tables, counts);
  collect<dist::VoltageSource>(tables, counts);
  collect<dist::DistIbr>(tables, counts);
  collect<dist::DistControlProfile>(tables, counts);
  collect<dist::PowerFactorControl>(tables, counts);
  collect<dist::VoltVarControl>(tables, counts);
  collect<dist::VoltWattControl>(tables, counts);
  collect<dist::UntypedObject>(tables, counts);
  collect<dist::MulticonductorNetworkTables>(tables, counts);

  // Counts the rows per record while they are checked, to be compared with the table sizes at the
  // end. The lookups alone find rows without a member; the counts find the reverse, a member
  // without a row. If a table had nine members for DistSwitch and the rows still eight, every
  // lookup would pass and only the counts would differ. A record that is collected but has no rows
  // is found as well, because its name is then in one map only.
  std::map<std::string, std::size_t> expected_counts;
  for (const Row& row : k_rows) {
    // Counted before the lookup, so a row whose member is not found is still part of the total.
    ++expected_counts[std::string(row.record)];
    const auto found = tables.find({std::string(row.record), std::string(row.member)});
    if (found == tables.end()) {
      // ADD_FAILURE records the problem and lets the loop go on, so one run lists all missing
      // members. The continue is needed because found points at no entry and must not be
      // dereferenced below.
      ADD_FAILURE() << row.record << " has no member `" << row.member << "`";
      continue;
    }
    // Position and presence are checked apart, so the output tells whether a member was moved or
    // had its rule changed. Inserting a member in the middle of a record shows as a position
    // failure for each row after it.
    EXPECT_EQ(found->second.position, row.position) << row.record << "." << row.member;
    EXPECT_EQ(found->second.presence, row.presence) << row.record << "." << row.member;
  }
  // No member beyond the rows.
  EXPECT_EQ(counts, expected_counts);
}

}  // namespace
}  // namespace kelvane::facade
