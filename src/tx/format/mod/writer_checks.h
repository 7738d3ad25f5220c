// Checks the transmission writers share: text fields that must not break a record's syntax, area
// tables and rating sets a target cannot hold, infinite limits in formats without infinity, JSON
// cases whose non-finite numbers become null, and the coordinate space of located buses.
//
// Each note takes its code from the caller's `EmitVocabulary` (a fixed slot per check) and is
// appended to the caller's findings with the collector's span, when it has one. Nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// The text with every carriage return, line feed and delimiter replaced by `replacement`, or none
// when the text holds none of them (no copy is made then). Delimiters and the replacement are
// ASCII, so the scan works on bytes and leaves multi-byte characters intact.
std::optional<std::string> sanitize_text_field(std::string_view text, std::string_view delimiters,
                                               char replacement);

// AREAS_DROPPED, at most one note. A target without bus area numbers: "{n} area record(s) dropped:
// {label} writes neither an area table nor a bus area number" ("record" when n is 1). A target with
// them: the names of the area fields stated by any area ("classification", "interchange tolerance",
// "name", "scheduled net interchange", "source identity", "swing bus", ascending), as "the area
// record states {names}: ..." for one area or "{k} of {n} area records state {names}: ..." with
// "{label} bus rows carry the area number, but {label} has no record for the area's attributes".
void warn_dropped_area_fields(const EmitVocabulary& table, std::string_view label, bool keeps_area_numbers,
                              const BalancedNetwork& network, FindingCollector& findings);

// RATING_SET_DROPPED, one note per rating set of every branch (positions from 1): "branch {i}
// ({from} to {to}) rating set {name}={MVA} MVA dropped: {label} has no field for branch rating sets
// beyond rate_a, rate_b, and rate_c".
void warn_dropped_rating_sets(const EmitVocabulary& table, std::string_view label, const std::vector<Branch>& branches,
                              FindingCollector& findings);

// The note of `warn_dropped_extras` for `holding` records and the distinct member names.
void note_dropped_extras(const EmitVocabulary& table, std::string_view label, std::string_view kind,
                         std::size_t holding, const std::set<std::string, std::less<>>& names,
                         FindingCollector& findings);
// EXTRAS_DROPPED for one element list, at most one note: the records holding extras other than the
// `written` members (which the writer writes itself), naming up to five distinct members (ascending):
// "{n} {kind} record(s) carry extras the {label} writer does not replay, dropped: `a`, `b`" with
// " and {k} more" past five.
template <class Records>
void warn_dropped_extras(const EmitVocabulary& table, std::string_view label, const Records& records,
                         std::string_view kind, std::span<const std::string_view> written,
                         FindingCollector& findings) {
  std::set<std::string, std::less<>> names;
  std::size_t holding = 0;
  for (const auto& record : records) {
    const core::json::Value extras = record.extras.object();
    bool any = false;
    for (std::size_t i = 0; i < record.extras.size(); ++i) {
      const std::string_view name = extras.member_name(i);
      bool kept = false;
      for (const std::string_view w : written) kept = kept || w == name;
      if (kept) continue;
      names.emplace(name);
      any = true;
    }
    holding += any ? 1 : 0;
  }
  if (holding == 0) return;
  note_dropped_extras(table, label, kind, holding, names, findings);
}

// One NOT_A_NUMBER note "non-finite numeric values written as JSON null in field(s): {names}" (the
// names ascending, joined by ", "); nothing when `names` is empty.
void note_null_members(const EmitVocabulary& table, const std::set<std::string, std::less<>>& names,
                       FindingCollector& findings);

// The object as indented JSON text with the findings. Members whose value is null, at any depth,
// are named once (ascending) in one NOT_A_NUMBER note "non-finite numeric values written as JSON
// null in field(s): {names}" appended to the findings first. `canonical` is true.
CaseText serialize_case_json(const EmitVocabulary& table, const core::json::Value& object, FindingCollector findings);

// The buses whose base kV is not a positive finite number: their count and the ids of the first
// five joined by ", " (", ..." appended when there are six or more); none when no bus qualifies.
std::optional<std::pair<std::size_t, std::string>> join_ids_for_warning(const std::vector<Bus>& buses);

// The generator qmax/qmin, storage qmin/qmax and HVDC qminf/qmaxf/qmint/qmaxt values that are
// plus or minus infinity (NaN is not counted).
std::size_t count_infinite_limits(const BalancedNetwork& network);
// Replaces each such value by the largest finite double of the same sign, through the
// copy-on-write accessors (a shared network is copied first). Lists without one are not touched.
void replace_infinite_limits(BalancedNetwork& network);

// None when no bus has a location; geographic when every located bus lies within |x| <= 180 and
// |y| <= 90; unknown otherwise (a NaN coordinate is outside).
std::optional<CoordinateSpaceKind> infer_bus_coordinate_space(const std::vector<Bus>& buses);

// An element terminal at each bus that a generator regulating that bus from another one can name
// as its regulating terminal: the first load there, else the first shunt, else the first generator
// (an element in service before one out of service, each with a uid). Buses without such an
// element are not in the map.
BusMap<TerminalReference> regulating_terminals_by_bus(const BalancedNetworkTables& network);

// Whether a write to a format that marks voltage regulation per generator (IIDM's
// `voltageRegulatorOn`, CGMES's RegulatingControl) writes the generator regulating: its own flag,
// unless it is in service at a load bus (`own_bus`, null where the network holds none). A generator
// at a PQ bus injects its stated reactive power and regulates nothing, as MATPOWER's bus types and
// PSS/E's type 1 buses take it, so such a write holds it at its `qg`. One out of service keeps its
// flag: its bus is a load bus because it holds nothing, not because it would not regulate.
bool writes_regulating(const Generator& generator, const Bus* own_bus) noexcept;

// The voltage target in kV of a generator that regulates another bus when no regulating terminal
// can be written there, so that it holds its own terminal: its own bus's voltage in the network's
// solution (`vm` times own kV) where that is a positive finite number, else its own kV times its set
// point; `from_solution` tells which.
struct LocalVoltageTarget {
  double kv = 0;
  bool from_solution = false;
};
LocalVoltageTarget local_voltage_target(const Generator& generator, const Bus* own_bus, double own_kv);

// The voltage set point (per unit) to write for each generator, in list order. A generator at a
// reference or PV bus whose `vg` is no voltage to hold (not a positive finite number) gets the
// voltage in the network's solution of the bus it holds (the bus it regulates when
// `at_regulated_bus` and that bus is in the network, else its own), or 1.0 where that is not a
// positive finite number; every other generator keeps its `vg`. One VALUE_SUBSTITUTED note names
// the substitutions: "{n} generator(s) at reference or PV buses state no usable voltage set point
// (`vg` {value}); each was written with its bus's voltage in the network's solution, or 1.0 pu
// where it has none, as {label} holds the bus at it: bus {b} at {v} pu, ..." (five at most, then
// ", ...").
std::vector<double> usable_voltage_set_points(const EmitVocabulary& table, std::string_view label,
                                              const BalancedNetworkTables& network, bool at_regulated_bus,
                                              FindingCollector& findings);

}  // namespace kelvane::tx
