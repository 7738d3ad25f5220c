// The values the XIIDM writer mends before writing, so that what it writes reads back.
#include "tx/format/xiidm/readback_repairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validation/identifiers.h"
#include "core/validation/text.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/emission_index.h"
#include "tx/format/xiidm/emit_text.h"
#include "tx/format/xiidm/level_joins.h"
#include "tx/format/xiidm/node_numbering.h"
#include "tx/format/xiidm/readback_internal.h"
#include "tx/network/bus_renumbering.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace xiidm_readback {
namespace {

// Names the writer gives to what it derives. `generated_name` reserves the first as a whole and
// the second when a bus number follows it, so that no renamed or kept record id collides with
// them.
constexpr std::string_view k_generated_substation = "kelvane-substation";
constexpr std::string_view k_generated_level_prefix = "kelvane-vl-";

const core::DiagnosticInfo& note_entry(EmitSlot slot) { return emit_entry(EmitFamily::xiidm, slot); }

CaseError emit_error(std::string message) {
  return CaseError{CaseError::Emit{k_xiidm_emit_label, std::move(message)}};
}

// ---- The pass.

// One count of mended values, reported as one note.
struct Tally {
  EmitSlot slot;
  std::size_t count = 0;
  std::string text;  // the note after the count
};

// One class serves both the look and the mending, so the two cannot disagree on what is broken.
// Without `apply` it changes nothing and gives up at the first finding; with it, each step mends
// in place and leaves a tally. It gathers ids, plans and counts as it goes, so an object is good
// for one run.
class Pass {
 public:
  Pass(BalancedNetwork& network, bool apply) : network_(network), apply_(apply) {}

  // The order matters. Switches turned into lines must exist before ids are claimed; aliases are
  // checked against the claimed ids; levels get their buses before terminals are connected to
  // them; and the reactive pairs swapped in `mend_injections` are reported by
  // `mend_reactive_limit_records`. Only the identifier step can refuse the network.
  CaseResult<void> run() {
    // Decided once, before any edit. True when the detail states voltage levels, or when there are
    // no buses to derive levels from; a detail without levels beside 20 buses gives false. Since
    // it is true only where a detail exists, steps that test it may use `detail()` without a null
    // check.
    own_hierarchy_ = detail() != nullptr && (!detail()->voltage_levels.empty() || network_->buses.empty());
    mend_area_numbers();
    mend_switches_between_areas();
    // A look that has found something already has its answer, so it skips the costly claiming of
    // ids.
    if (stopped()) return {};
    if (auto named = mend_identifiers(); !named.ok()) return named;
    if (stopped()) return {};
    mend_aliases();
    mend_case_metadata();
    mend_voltage_levels();
    mend_buses();
    mend_substation_tags();
    mend_injections();
    mend_reactive_limit_records();
    mend_ratings();
    mend_limit_groups();
    mend_tap_changers();
    mend_tie_lines();
    mend_subnetwork_members();
    mend_terminals_of_missing_equipment();
    mend_regulating_terminals();
    return {};
  }

  bool found() const noexcept { return found_; }

  // Notes come out in the order the steps tallied them, each opening with its count, as in "3
  // area(s) repeat the number of an earlier area".
  void report(FindingCollector& notes) {
    for (Tally& tally : tallies_) {
      if (tally.count == 0) continue;
      record_finding(notes, note_entry(tally.slot), core::str_cat(tally.count, " ", tally.text));
    }
  }

 private:
  // False throughout a mending run, so that run goes through every step even after findings.
  bool stopped() const noexcept { return !apply_ && found_; }

  const DetailedConnectivity* detail() const {
    const auto& held = network_->detailed_connectivity;
    return held ? &held->get() : nullptr;
  }
  // Must be called only where `detail()` is not null, as the result is dereferenced at once. The
  // steps look through `detail()` first and use this reference once they write.
  DetailedConnectivity& detail_mut() { return *detailed_connectivity_mut(network_); }

  void tally(EmitSlot slot, std::size_t count, std::string text) {
    // Steps may tally without asking whether they mended anything: a zero count, which is also
    // what a look yields, leaves no note.
    if (count == 0) return;
    tallies_.push_back(Tally{slot, count, std::move(text)});
  }

  // Mends every record of a network list that `broken` finds, with `mend`; the count mended.
  template <class T, class Broken, class Mend>
  std::size_t mend_records(SharedList<T> BalancedNetworkTables::*member, Broken broken, Mend mend) {
    if (stopped()) return 0;
    // The records are tested through the read-only view first, so a list with nothing to mend is
    // never opened for writing. In a look the finding is kept in `found_` while the returned count
    // stays 0.
    const std::vector<T>& records = (network_.tables().*member).get();
    if (std::none_of(records.begin(), records.end(), broken)) return 0;
    found_ = true;
    if (!apply_) return 0;
    std::size_t count = 0;
    // The list is written whole, so that the omitted-field marks of its records stay.
    for (T& record : (network_.body_mut().*member).edit()) {
      if (broken(record)) {
        mend(record);
        ++count;
      }
    }
    return count;
  }

  // The same for a list of the detailed connectivity.
  template <class T, class Broken, class Mend>
  std::size_t mend_detail(std::vector<T> DetailedConnectivity::*member, Broken broken, Mend mend) {
    // A network without detailed connectivity counts as having nothing to mend here, so callers
    // need no check of their own.
    if (stopped() || detail() == nullptr) return 0;
    const std::vector<T>& records = detail()->*member;
    if (std::none_of(records.begin(), records.end(), broken)) return 0;
    found_ = true;
    if (!apply_) return 0;
    std::size_t count = 0;
    for (T& record : detail_mut().*member) {
      if (broken(record)) {
        mend(record);
        ++count;
      }
    }
    return count;
  }

  // ---- Areas: the balanced records join buses to areas by number, and one number names one area.
  void mend_area_numbers() {
    const std::vector<Area>& areas = network_->areas.get();
    // A single area has nothing to repeat. Otherwise the numbers are gathered along with the
    // highest one, from which new numbers are counted up.
    if (areas.size() < 2) return;
    std::set<std::uint64_t> seen;
    std::uint64_t highest = 0;
    bool repeated = false;
    for (const Area& area : areas) {
      // The insertion stands before the `||` so that it runs for every area, also after the first
      // repeat has been seen; later picks of new numbers rely on the full set.
      repeated = !seen.insert(area.number).second || repeated;
      highest = std::max(highest, area.number);
    }
    if (!repeated) return;
    found_ = true;
    if (!apply_) return;
    // A new number names no area the buses already name.
    for (const Bus& bus : network_->buses) seen.insert(bus.area);
    // A second set is needed because `seen` already holds every number and could not tell the
    // first area of a number from a repeat.
    std::set<std::uint64_t> kept;
    std::size_t count = 0;
    for (Area& area : network_.body_mut().areas.edit()) {
      if (kept.insert(area.number).second) continue;
      // Areas 1, 2, 2 with a bus that names area 3 start from highest 2: 3 is passed over as
      // taken, and the second area 2 becomes 4. Past the largest 64-bit value the count wraps to 0
      // and the search goes on from there.
      do {
        ++highest;
      } while (seen.contains(highest));
      area.number = highest;
      seen.insert(highest);
      kept.insert(highest);
      ++count;
    }
    tally(EmitSlot::value_substituted, count,
          "area(s) repeat the number of an earlier area, and a bus names its area by number; each was written "
          "under a number of its own, with no voltage level of its own");
  }

  // ---- Switches: an IIDM switch joins two buses or nodes of its own voltage level, and a voltage
  // level lies in one area of a type. A hierarchy derived from the buses puts the buses a switch
  // joins in one level, so an open switch between areas is written as an open line of zero
  // impedance, which leaves each area's buses a level of their own.
  void mend_switches_between_areas() {
    // Applies only to a derived hierarchy; a stated one is handled by
    // `mend_levels_across_switches`. It runs before `mend_identifiers`, so the lines made here
    // have their ids checked along with the other branches.
    if (stopped() || own_hierarchy_ || !has_switches_between_areas(network_.tables())) return;
    found_ = true;
    if (!apply_) return;
    auto [count, first] = switches_between_areas_as_lines(network_);
    tally(EmitSlot::value_substituted, count,
          core::str_cat("open switch(es) join buses of two areas, while an IIDM voltage level lies in one area of a "
                        "type and a switch joins buses of its own level; each was written as a line of zero "
                        "impedance out of service between the areas' levels: `",
                        first, "`"));
  }

  // A stated hierarchy whose switches end in another level than their own (a source whose nodes
  // each have a level of their own) has the levels they join written as one.
  void mend_levels_across_switches() {
    // Called after the nominal voltages have been mended, because the nominal voltage takes part
    // in whether two levels can be joined. Joining and leaving out are tallied apart, as the first
    // keeps the switch and the second loses it.
    if (stopped() || !own_hierarchy_ || !has_switches_across_levels(*detail())) return;
    found_ = true;
    if (!apply_) return;
    const LevelJoins joins = join_levels_across_switches(detail_mut());
    tally(EmitSlot::value_collapsed, joins.joined,
          core::str_cat("voltage level(s) are joined to another by switches, while an IIDM switch joins buses or "
                        "nodes of its own level; each was written into the first level of its group (",
                        joins.groups, " group(s)): `", joins.first_joined, "` into `", joins.first_kept, "`"));
    tally(EmitSlot::record_dropped, joins.dropped,
          core::str_cat("switch(es) join voltage levels of another topology kind or nominal voltage, which no IIDM "
                        "switch can join; each was left out: `",
                        joins.first_dropped, "`"));
  }

  // ---- Identifiers: one XIIDM document gives every identifiable an id of its own.

  // The holder tag of an id: 0 for the ids that are never renamed, else the renamable kind + 1.
  static std::uint8_t tag_of(Renamable kind) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1); }

  // Takes `text`'s read-back form; false when it is taken already. A text that outlives the pass
  // and reads back as written is held as a view: the records are not written while the pass
  // looks (the mending writes them only after every id is claimed).
  bool take(std::string_view text, std::uint8_t tag, bool stable) {
    // Keeping a view saves a copy per id on a look. A mending run copies instead, since the
    // renaming later overwrites the very texts the views would point to.
    if (stable && !apply_ && read_back_unchanged(text)) return taken_.try_emplace(text, tag).second;
    // Ids are compared in the form a reader gets, so two that differ as stored but read back alike
    // count as the same id.
    std::string form = read_back_form(text);
    if (taken_.contains(form)) return false;
    // `held_` is a deque because appending to it leaves the earlier strings in place, and the keys
    // of `taken_` are views into them.
    return taken_.try_emplace(held_.emplace_back(std::move(form)), tag).second;
  }

  // Expects a text already in read-back form, which is how `taken_` stores its keys.
  bool free_id(std::string_view form) const { return !taken_.contains(form) && !generated_name(form); }

  // Ids the writer may give the substation, voltage levels and buses it derives from buses.
  bool generated_name(std::string_view id) const {
    if (id == k_generated_substation) return true;
    std::string_view digits;
    // The level prefix is reserved in both modes, but the bus name prefix only where buses are
    // derived; with a stated hierarchy an id of that form is an ordinary one.
    if (id.starts_with(k_generated_level_prefix)) {
      digits = id.substr(k_generated_level_prefix.size());
    } else if (!own_hierarchy_ && id.starts_with(k_written_bus_name_prefix)) {
      digits = id.substr(k_written_bus_name_prefix.size());
    } else {
      return false;
    }
    // The largest 64-bit number has 20 digits. A leading zero rules a text out, since the number
    // would not be written that way: "kelvane-vl-012" is not reserved even where bus 12 exists.
    if (digits.empty() || digits.size() > 20 || digits.front() == '0') return false;
    std::uint64_t number = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 still
      // gives the largest 64-bit value, while for a digit 6 the bound drops to 1844674407370955160
      // and the text is turned down.
      if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      number = number * 10 + digit;
    }
    // The set of bus numbers is built only once an id has the generated form, which most networks
    // never need; it is then kept for later ids.
    if (!bus_numbers_) {
      bus_numbers_.emplace();
      for (const Bus& bus : network_->buses) bus_numbers_->insert(bus.id);
    }
    // Only numbers of buses that exist are reserved: "kelvane-vl-12" stays free for a record in a
    // network without a bus 12.
    return bus_numbers_->contains(number);
  }

  // The id one renamable record is written under: its own when it is free, else with "_", "_2",
  // "_3" ... appended; cut first to the identifier bound a reader keeps. The first record of a
  // type and local id keeps the detail that names them (its terminals, metadata, limits ...): a
  // later record that repeats both is renamed alone.
  void claim(Renamable kind, std::size_t index, std::string_view id, bool stable) {
    const std::uint8_t tag = tag_of(kind);
    // The bound applies to the read-back form, whose length may differ from that of the stored
    // text; the form is built only when the two differ.
    const bool fits = read_back_unchanged(id) ? id.size() <= core::k_max_identifier_bytes
                                              : read_back_form(id).size() <= core::k_max_identifier_bytes;
    // The usual path: the id fits and is free. `take` comes last in the condition because it
    // claims the id, which must not happen for an id that is about to be replaced.
    if (fits && !generated_name(id) && take(id, tag, stable)) return;
    std::string_view text = id;
    if (!fits) {
      // The longest suffix is "_" with a 20-digit number, 21 bytes, so a cut id with any suffix
      // still lies within the bound.
      constexpr std::size_t k_room = 24;  // for a suffix
      text = cut_to_read_back_bound(id, core::k_max_identifier_bytes - k_room);
    }
    // Built from the id as stored, not as cut, because the references that have to follow still
    // hold the old text.
    std::string key = key_of(renamable_type(kind), id);
    const auto holder = taken_.find(read_back_form(id));
    // Decides whether references follow. A second load "L1" finds the id held under its own tag,
    // so the first load keeps the terminals and the second is renamed with an empty `old_key`. A
    // generator "G1" that meets a load "G1" finds another tag, so its terminals follow it to
    // "G1_".
    const bool same_key = holder != taken_.end() && holder->second == tag && read_back_unchanged(id);
    // Only the first plan for a key may own it; a further record with the same type and id is
    // renamed without moving the references again.
    const bool owns = !same_key && planned_keys_.insert(key).second;
    std::string written(text);
    // A cut id may be free as it stands and then gets no suffix. Otherwise "L1" tries "L1_", then
    // "L1_2", "L1_3" and so on until one is neither claimed nor reserved.
    if (!free_id(read_back_form(written))) {
      const std::string base(text);
      written = base + "_";
      for (std::size_t n = 2; !free_id(read_back_form(written)); ++n) written = core::str_cat(base, "_", n);
    }
    // Claimed as unstable, so that the text is copied: `written` is moved into the plan on the
    // next line, and a view of it would not last.
    take(written, tag, false);
    renames_.push_back(PlannedRename{kind, index, std::move(written), owns ? std::move(key) : std::string(), !fits});
  }

  // Fixed ids, never renamed: two of them alike refuse the write.
  CaseResult<void> fix(std::string_view id) {
    // The tag 0 keeps a later renamable record from taking the holder for one of its own kind.
    if (take(id, 0, true)) return {};
    return emit_error(core::str_cat("duplicate or empty XIIDM identifier `", id, "`"));
  }

  CaseResult<void> mend_identifiers() {
    // Ids are claimed in order of precedence, and whoever comes first keeps its id: fixed records
    // of the detail, then equipment, then busbar sections, buses and switches, then subnetworks or
    // nothing, then converter stations, areas and the network. Moving a block changes which of two
    // equal ids gets the suffix.
    const BalancedNetworkTables& t = network_.tables();
    // Room for about one id per record, three per HVDC link (the link and its two stations), so
    // that the map seldom has to grow while ids are claimed.
    taken_.reserve(t.loads.size() + t.generators.size() + t.storage.size() + t.shunts.size() +
                   t.static_var_compensators.size() + t.branches.size() + t.transformers_3w.size() +
                   3 * t.hvdc.size() + t.areas.size() + t.switches.size() + 16);
    const DetailedConnectivity* own = own_hierarchy_ ? detail() : nullptr;
    // Records the writer does not write under their own id: the calculation records of boundary
    // and tie lines.
    TextSet unwritten;
    if (own != nullptr) {
      for (const Substation& substation : own->substations) KEL_TRY(fix(substation.component.local_id()));
      for (const VoltageLevel& level : own->voltage_levels) KEL_TRY(fix(level.component.local_id()));
      for (const BoundaryLine& line : own->boundary_lines) {
        KEL_TRY(fix(line.component.local_id()));
        // These loads, generators and branches stand for parts of boundary or tie lines in the
        // calculation. If they claimed ids, a record that is written could be renamed for the sake
        // of one that is not.
        if (line.calculation_load) unwritten.insert(component_key(*line.calculation_load));
        if (line.calculation_generator) unwritten.insert(component_key(*line.calculation_generator));
      }
      for (const TieLine& tie : own->tie_lines) {
        KEL_TRY(fix(tie.component.local_id()));
        if (tie.calculation_branch) unwritten.insert(component_key(*tie.calculation_branch));
      }
      if (!own->boundary_lines.empty()) {
        for (const std::string& uid : find_boundary_calculation(t, *own).branch_uids) unwritten.insert(key_of("branch", uid));
      }
      for (const auto& converter : own->voltage_source_converters) KEL_TRY(fix(converter.component.local_id()));
      for (const auto& converter : own->line_commutated_converters) KEL_TRY(fix(converter.component.local_id()));
      for (const DcNode& node : own->dc_nodes) KEL_TRY(fix(node.component.local_id()));
      for (const DcGround& ground : own->dc_grounds) KEL_TRY(fix(ground.component.local_id()));
      for (const DcLine& line : own->dc_lines) KEL_TRY(fix(line.component.local_id()));
      for (const DcSwitch& sw : own->dc_switches) KEL_TRY(fix(sw.component.local_id()));
    }
    const auto claim_uids = [&](Renamable kind, const auto& records) {
      const std::string_view type = renamable_type(kind);
      for (std::size_t i = 0; i < records.size(); ++i) {
        const std::optional<std::string>& uid = records[i].uid;
        // Records without a uid, or with one that is not a bounded identifier, are passed over and
        // claim nothing.
        if (!uid || !core::is_bounded_identifier(*uid)) continue;
        if (!unwritten.empty() && unwritten.contains(key_of(type, *uid))) continue;
        claim(kind, i, *uid, true);
      }
    };
    claim_uids(Renamable::load, t.loads.get());
    claim_uids(Renamable::generator, t.generators.get());
    claim_uids(Renamable::storage, t.storage.get());
    claim_uids(Renamable::shunt, t.shunts.get());
    claim_uids(Renamable::static_var_compensator, t.static_var_compensators.get());
    claim_uids(Renamable::branch, t.branches.get());
    claim_uids(Renamable::transformer_3w, t.transformers_3w.get());
    claim_uids(Renamable::hvdc, t.hvdc.get());
    // Busbar sections, bus-breaker buses and switches yield to equipment: the emission index
    // renames them where they repeat an equipment id. What comes after yields to them.
    if (own != nullptr) {
      for (const BusbarSection& section : own->busbar_sections) take(section.component.local_id(), 0, true);
      for (const BusBreakerBus& bus : own->bus_breaker_buses) take(bus.component.local_id(), 0, true);
      for (const TopologySwitch& sw : own->switches) take(sw.component.local_id(), 0, true);
      for (std::size_t i = 0; i < own->subnetworks.size(); ++i) {
        claim(Renamable::subnetwork, i, own->subnetworks[i].component.local_id(), true);
      }
    } else {
      for (const Switch& sw : t.switches) {
        if (sw.uid) take(*sw.uid, 0, true);
      }
    }
    const std::vector<Hvdc>& links = t.hvdc.get();
    // The first stations of all links claim before any second station, so between a first and a
    // second station with one id, the first keeps it whatever the order of the links.
    for (const bool second : {false, true}) {
      for (std::size_t i = 0; i < links.size(); ++i) {
        const std::optional<HvdcConverter>& station = second ? links[i].converter2 : links[i].converter1;
        if (station) claim(second ? Renamable::station2 : Renamable::station1, i, station->component.local_id(), true);
      }
    }
    for (std::size_t i = 0; i < t.areas.size(); ++i) {
      const Area& area = t.areas.get()[i];
      // An area without a uid is claimed under "A" and its number, "A7" for area 7. This relies on
      // `mend_area_numbers` having made the numbers distinct. The made text is kept in `held_`
      // because no record holds it.
      if (area.uid) {
        if (core::is_bounded_identifier(*area.uid)) claim(Renamable::area, i, *area.uid, true);
      } else {
        claim(Renamable::area, i, held_.emplace_back(core::str_cat("A", area.number)), true);
      }
    }
    // The network's own id comes last: it is the one free text among them.
    claim(Renamable::network, 0, t.name.empty() ? k_xiidm_default_network_id : std::string_view(t.name), true);
    // Plans exist only for ids that have to change, so no plan means that every claimed id is
    // written as it stands.
    if (renames_.empty()) return {};
    found_ = true;
    if (apply_) apply_renames();
    return {};
  }

  // Carries out the plans in three places: the uids of the network's lists, the identities in the
  // detail, and the terminal references in the network's records. Plans address records by
  // position, so no list may be reordered between the claiming and this point.
  void apply_renames() {
    std::map<std::string, std::size_t, std::less<>> renamed;
    std::map<std::string, std::size_t, std::less<>> cut;
    Renames references;
    BalancedNetworkTables& body = network_.body_mut();
    for (const PlannedRename& plan : renames_) {
      ++(plan.truncated ? cut : renamed)[std::string(renamable_kind_text(plan.kind))];
      // A plan without an old key changes its own record only; the first record with that identity
      // goes on holding the references.
      if (!plan.old_key.empty()) references.insert_or_assign(plan.old_key, plan.written);
    }
    // Each list is made private once, then renamed in place.
    const auto rename_all = [&](Renamable kind, auto& list) {
      bool any = false;
      for (const PlannedRename& plan : renames_) any = any || plan.kind == kind;
      // Leaves a list alone when no plan concerns it, so it is not opened for writing without
      // need.
      if (!any) return;
      auto& records = list.edit();
      for (const PlannedRename& plan : renames_) {
        if (plan.kind == kind) records[plan.index].uid = plan.written;
      }
    };
    rename_all(Renamable::area, body.areas);
    rename_all(Renamable::load, body.loads);
    rename_all(Renamable::generator, body.generators);
    rename_all(Renamable::storage, body.storage);
    rename_all(Renamable::shunt, body.shunts);
    rename_all(Renamable::static_var_compensator, body.static_var_compensators);
    rename_all(Renamable::branch, body.branches);
    rename_all(Renamable::transformer_3w, body.transformers_3w);
    rename_all(Renamable::hvdc, body.hvdc);
    bool stations = false;
    for (const PlannedRename& plan : renames_) {
      stations = stations || plan.kind == Renamable::station1 || plan.kind == Renamable::station2;
    }
    // Stations made for a repeated one: the terminal of the one they repeat, where its level holds
    // their own link's bus.
    std::vector<Terminal> station_terminals;
    if (stations) {
      std::vector<Hvdc>& links = body.hvdc.edit();
      for (const PlannedRename& plan : renames_) {
        if (plan.kind != Renamable::station1 && plan.kind != Renamable::station2) continue;
        const bool first = plan.kind == Renamable::station1;
        std::optional<HvdcConverter>& station = first ? links[plan.index].converter1 : links[plan.index].converter2;
        auto made = core::new_component_id("hvdc_converter", plan.written);
        if (!made.ok()) continue;
        // An empty old key means that another station keeps this identity and its terminals, so
        // the renamed one would be left with none. It gets a copy of that terminal, provided the
        // level holds this link's own bus on the matching side.
        if (plan.old_key.empty()) {
          // Looked up under the old identity, so this must come before the station's component is
          // replaced below.
          if (auto terminal = repeated_station_terminal(station->component, first ? links[plan.index].from
                                                                                   : links[plan.index].to)) {
            terminal->equipment = made.value();
            station_terminals.push_back(std::move(*terminal));
          }
        }
        station->component = std::move(made).value();
      }
    }
    for (const PlannedRename& plan : renames_) {
      if (plan.kind == Renamable::network) body.name = plan.written;
    }
    if (detail() != nullptr) {
      DetailedConnectivity& held = detail_mut();
      // Runs before the copied station terminals are added, so the new identities they carry are
      // not themselves looked up among the old names.
      if (!references.empty()) rename_in_detail(held, references);
      for (Terminal& terminal : station_terminals) held.terminals.push_back(std::move(terminal));
      // A subnetwork that repeats another's identity is renamed alone.
      for (const PlannedRename& plan : renames_) {
        // Subnetworks with an old key have just been renamed by `rename_in_detail`; only those
        // whose references stay with another subnetwork are left to do.
        if (plan.kind != Renamable::subnetwork || !plan.old_key.empty()) continue;
        auto made = core::new_component_id("subnetwork", plan.written);
        if (made.ok()) held.subnetworks[plan.index].component = std::move(made).value();
      }
    }
    if (!references.empty()) rename_references(body, references);
    for (const auto& [kind, count] : renamed) {
      tally(EmitSlot::value_substituted, count,
            core::str_cat(kind, " id(s) repeat an id the document already holds; each was written with a suffix "
                                "\"_\" (then \"_2\", \"_3\" ...) that makes it unique"));
    }
    for (const auto& [kind, count] : cut) {
      tally(EmitSlot::value_truncated, count,
            core::str_cat(kind, " id(s) exceed the ", core::k_max_identifier_bytes,
                          " bytes an IIDM reader keeps of an identifier; each was written cut to its first "
                          "characters within that bound, then made unique"));
    }
  }

  // The terminal of `station` in a level that lists `bus`, or none.
  std::optional<Terminal> repeated_station_terminal(const ComponentId& station, std::uint64_t bus) const {
    const DetailedConnectivity* held = detail();
    if (held == nullptr) return std::nullopt;
    for (const Terminal& terminal : held->terminals) {
      // A converter station has one side, so only a record for terminal 1 can be its terminal.
      if (terminal.terminal != 1 || !(terminal.equipment == station)) continue;
      for (const VoltageLevel& level : held->voltage_levels) {
        // Both tests are needed: the terminal must lie in this level, and the level must list the
        // bus the link ends at. A terminal is returned as a copy, which the caller gives a new
        // identity.
        if (level.component == terminal.voltage_level &&
            std::find(level.buses.begin(), level.buses.end(), bus) != level.buses.end()) {
          return terminal;
        }
      }
    }
    return std::nullopt;
  }

  // The terminal references of the network's records that name a renamed element.
  static void rename_references(BalancedNetworkTables& body, const Renames& renames) {
    // Each `references_of` names where one kind of record keeps its terminal references. It is
    // called twice, on read-only records to see whether any name changed and then on writable ones
    // to change them, which is why its parameters are `auto`. A list without a renamed reference
    // is not opened for writing.
    const auto rename_in = [&](auto& list, auto references_of) {
      bool any = false;
      for (const auto& record : list.get()) {
        references_of(record, [&](const std::optional<TerminalReference>& reference) {
          any = any || names_renamed(reference, renames);
        });
      }
      if (!any) return;
      for (auto& record : list.edit()) {
        references_of(record, [&](std::optional<TerminalReference>& reference) { rename_reference(reference, renames); });
      }
    };
    rename_in(body.generators, [](auto& g, auto&& visit) { visit(g.regulating_terminal); });
    rename_in(body.static_var_compensators, [](auto& s, auto&& visit) { visit(s.regulating_terminal); });
    rename_in(body.shunts, [](auto& s, auto&& visit) {
      if (s.control) visit(s.control->regulating_terminal);
    });
    rename_in(body.branches, [](auto& b, auto&& visit) {
      if (b.control) visit(b.control->regulating_terminal);
    });
    rename_in(body.transformers_3w, [](auto& t, auto&& visit) {
      // Each winding has a control of its own, so one transformer can hold several references.
      for (auto& winding : t.windings) {
        if (winding.control) visit(winding.control->regulating_terminal);
      }
    });
    rename_in(body.hvdc, [](auto& link, auto&& visit) {
      if (link.converter1) visit(link.converter1->regulating_terminal);
      if (link.converter2) visit(link.converter2->regulating_terminal);
    });
  }

  // PowSyBl holds aliases in the index of ids: an alias that is empty, or that repeats the id or
  // an alias of another element, is refused (one that repeats the element's own id is not).
  void mend_aliases() {
    // Needs the claimed ids in `taken_` and, in a mending run, the renamed identities in the
    // metadata, so it comes after `mend_identifiers`.
    if (stopped() || detail() == nullptr) return;
    const DetailedConnectivity& held = *detail();
    // The ids the emission index writes under their own names (it renames them where they
    // repeat), then the aliases met so far, each with the metadata record that holds it.
    constexpr std::size_t k_no_record = static_cast<std::size_t>(-1);
    // Maps a read-back form to the metadata record that used it first. The mark for no record
    // equals no position, so an alias equal to one of the ids entered below is turned down for
    // each record but the one that bears that id.
    std::unordered_map<std::string, std::size_t, LongTextHash, std::equal_to<>> seen;
    if (own_hierarchy_) {
      for (const BusbarSection& section : held.busbar_sections) seen.try_emplace(read_back_form(section.component.local_id()), k_no_record);
      for (const BusBreakerBus& bus : held.bus_breaker_buses) seen.try_emplace(read_back_form(bus.component.local_id()), k_no_record);
      for (const TopologySwitch& sw : held.switches) seen.try_emplace(read_back_form(sw.component.local_id()), k_no_record);
    }
    std::size_t record = 0;
    std::string own_form;
    const auto kept = [&](std::string_view value) {
      if (value.empty()) return false;
      std::string form = read_back_form(value);
      // Must stand before the test of `taken_`: the element's own id is claimed there as well, and
      // an alias that merely repeats it is allowed.
      if (form == own_form) return true;
      if (taken_.contains(form)) return false;
      const auto [at, added] = seen.try_emplace(std::move(form), record);
      // A value met again within the same record is kept; only one that an earlier record already
      // holds is turned down.
      return added || at->second == record;
    };
    // Per metadata record, the positions of its aliases, then its external identifiers, to leave out.
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> drops;
    for (std::size_t m = 0; m < held.component_metadata.size(); ++m) {
      const ComponentMetadata& metadata = held.component_metadata[m];
      if (metadata.aliases.empty() && metadata.external_identifiers.empty()) continue;
      record = m;
      own_form = read_back_form(metadata.component.local_id());
      std::vector<std::size_t> positions;
      // Aliases and external identifiers are counted in one sequence. With 2 aliases, position 3
      // is the second external identifier, which the mending below finds again as 3 - 2 = 1.
      std::size_t at = 0;
      for (const ComponentAlias& alias : metadata.aliases) {
        if (!kept(alias.value)) positions.push_back(at);
        ++at;
      }
      for (const ExternalIdentifier& external : metadata.external_identifiers) {
        if (!kept(external.value)) positions.push_back(at);
        ++at;
      }
      if (!positions.empty()) drops.emplace_back(m, std::move(positions));
    }
    if (drops.empty()) return;
    found_ = true;
    if (!apply_) return;
    std::size_t dropped = 0;
    std::vector<ComponentMetadata>& records = detail_mut().component_metadata;
    for (const auto& [m, positions] : drops) {
      ComponentMetadata& metadata = records[m];
      const std::size_t aliases = metadata.aliases.size();
      std::vector<ComponentAlias> kept_aliases;
      std::vector<ExternalIdentifier> kept_external;
      std::size_t next = 0;
      for (std::size_t at = 0; at < aliases + metadata.external_identifiers.size(); ++at) {
        // The positions were collected in rising order, so one cursor is enough to tell which
        // entries to leave out.
        if (next < positions.size() && positions[next] == at) {
          ++next;
          ++dropped;
          continue;
        }
        if (at < aliases) {
          kept_aliases.push_back(metadata.aliases[at]);
        } else {
          kept_external.push_back(metadata.external_identifiers[at - aliases]);
        }
      }
      metadata.aliases = std::move(kept_aliases);
      metadata.external_identifiers = std::move(kept_external);
    }
    tally(EmitSlot::field_dropped, dropped,
          "alias(es) not written: empty, or repeating the id or an alias of another element, which an IIDM "
          "network refuses (it keeps ids and aliases in one index)");
  }

  // ---- The network's attributes.

  static bool known_level(const std::optional<std::string>& level) {
    // A missing level is accepted: there is no value to write that could be wrong.
    return !level || *level == k_xiidm_equipment_level || *level == k_xiidm_steady_state_level;
  }

  void mend_case_metadata() {
    if (stopped()) return;
    const auto broken_distance = [](const CaseMetadata& m) { return m.forecast_distance && *m.forecast_distance < 0; };
    std::size_t distances = 0;
    std::size_t levels = 0;
    std::string first_level;
    // Tests each value itself, so it may be called on metadata that is in order. The first unknown
    // level is kept for the note before it is overwritten.
    const auto mend = [&](CaseMetadata& m) {
      if (broken_distance(m)) {
        m.forecast_distance = 0;
        ++distances;
      }
      if (!known_level(m.minimum_validation_level)) {
        if (first_level.empty()) first_level = *m.minimum_validation_level;
        m.minimum_validation_level = std::string(k_xiidm_steady_state_level);
        ++levels;
      }
    };
    const CaseMetadata& root = network_->case_metadata;
    // The network's own metadata and that of the subnetworks are checked one after the other, and
    // both count into the same two notes.
    if (broken_distance(root) || !known_level(root.minimum_validation_level)) {
      found_ = true;
      if (apply_) mend(network_.body_mut().case_metadata);
    }
    if (detail() != nullptr) {
      const auto& subnetworks = detail()->subnetworks;
      const bool any = std::any_of(subnetworks.begin(), subnetworks.end(), [&](const Subnetwork& s) {
        return broken_distance(s.case_metadata) || !known_level(s.case_metadata.minimum_validation_level);
      });
      if (any) {
        found_ = true;
        if (apply_) {
          for (Subnetwork& subnetwork : detail_mut().subnetworks) mend(subnetwork.case_metadata);
        }
      }
    }
    tally(EmitSlot::value_substituted, distances,
          "negative forecast distance(s) written as 0: an IIDM `forecastDistance` is not negative");
    tally(EmitSlot::value_substituted, levels,
          core::str_cat("validation level(s) name no IIDM validation level (`EQUIPMENT` or `", k_xiidm_steady_state_level,
                        "`); each was written as `", k_xiidm_steady_state_level, "`: `", first_level, "`"));
  }

  // ---- Voltage levels and buses.

  void mend_voltage_levels() {
    // A derived hierarchy has no stated levels to mend; its limits are seen to in `mend_buses`.
    if (stopped() || !own_hierarchy_) return;
    BusMap<double> kv;
    bool kv_built = false;
    const auto level_kv = [&](const VoltageLevel& level) {
      // The map from bus to voltage is built when the first level without a usable voltage asks
      // for it, then reused for the others.
      if (!kv_built) {
        for (const Bus& bus : network_->buses) kv.try_emplace(bus.id, bus.base_kv);
        kv_built = true;
      }
      // The first listed bus with a usable voltage decides. If the first bus states none and the
      // second states 110, the level gets 110; a level with no such bus gets 1.
      for (const std::uint64_t number : level.buses) {
        const auto found = kv.find(number);
        if (found != kv.end() && xiidm_usable_kv(found->second)) return found->second;
      }
      return 1.0;
    };
    const std::size_t nominal = mend_detail(
        &DetailedConnectivity::voltage_levels, [](const VoltageLevel& level) { return !xiidm_usable_kv(level.nominal_kv); },
        [&](VoltageLevel& level) { level.nominal_kv = level_kv(level); });
    tally(EmitSlot::value_substituted, nominal,
          "voltage level(s) state no usable nominal voltage, which an IIDM voltage level requires; each was written "
          "at the nominal voltage of its buses (1 kV when they state none)");
    const std::size_t negative = mend_detail(
        &DetailedConnectivity::voltage_levels,
        [](const VoltageLevel& level) { return level.low_voltage_limit_kv && *level.low_voltage_limit_kv < 0; },
        [](VoltageLevel& level) { level.low_voltage_limit_kv = 0.0; });
    const std::size_t reversed = mend_detail(
        &DetailedConnectivity::voltage_levels,
        [](const VoltageLevel& level) {
          return level.low_voltage_limit_kv && level.high_voltage_limit_kv &&
                 *level.low_voltage_limit_kv > *level.high_voltage_limit_kv;
        },
        [](VoltageLevel& level) { std::swap(*level.low_voltage_limit_kv, *level.high_voltage_limit_kv); });
    note_voltage_limits(negative, reversed);
    // These three depend on each other: levels are joined first, levels still without a
    // bus-breaker bus then get some, and only after that can the unconnected terminals find a bus
    // to be connected to.
    mend_levels_across_switches();
    mend_empty_bus_breaker_levels();
    mend_unconnected_terminals();
  }

  // Shared by the stated levels and, through `mend_buses`, the limits of a derived hierarchy, so
  // both report in the same words.
  void note_voltage_limits(std::size_t negative, std::size_t reversed) {
    tally(EmitSlot::value_substituted, negative,
          "negative low voltage limit(s) written as 0: an IIDM voltage level's `lowVoltageLimit` is not negative");
    tally(EmitSlot::value_substituted, reversed,
          "voltage limit pair(s) state the low limit above the high one, which an IIDM voltage level refuses; each "
          "was written swapped");
  }

  // A bus-breaker level is read through its buses: one that has none, and lists no bus of the
  // network, is written as a node-breaker level without nodes; one that lists buses gets a
  // bus-breaker bus for each (its terminals are then connected by mend_unconnected_terminals).
  void mend_empty_bus_breaker_levels() {
    if (stopped()) return;
    const DetailedConnectivity& held = *detail();
    TextSet configured;
    for (const BusBreakerBus& bus : held.bus_breaker_buses) configured.insert(component_key(bus.voltage_level));
    std::vector<std::size_t> empty;
    for (std::size_t i = 0; i < held.voltage_levels.size(); ++i) {
      const VoltageLevel& level = held.voltage_levels[i];
      // A level counts as empty when no bus-breaker bus names it, whatever its list of network
      // buses says; that list then decides which of the two mendings it gets.
      if (level.topology_kind == TopologyKind::bus_breaker && !configured.contains(component_key(level.component))) {
        empty.push_back(i);
      }
    }
    if (empty.empty()) return;
    found_ = true;
    if (!apply_) return;
    DetailedConnectivity& changed = detail_mut();
    std::size_t node_breaker = 0;
    std::size_t given_buses = 0;
    TextSet names;
    // Ids already in use by bus-breaker buses, so that a made one cannot repeat them.
    for (const BusBreakerBus& bus : changed.bus_breaker_buses) names.emplace(bus.component.local_id());
    for (const std::size_t i : empty) {
      VoltageLevel& level = changed.voltage_levels[i];
      if (level.buses.empty()) {
        level.topology_kind = TopologyKind::node_breaker;
        ++node_breaker;
        continue;
      }
      ++given_buses;
      for (const std::uint64_t number : level.buses) {
        // Level "VL1" listing bus 12 gets "VL1-bus-12", with "_" appended as often as it takes to
        // be unique.
        std::string local = core::str_cat(level.component.local_id(), "-bus-", number);
        while (!names.insert(local).second) local += "_";
        auto id = core::new_component_id("bus", local);
        if (!id.ok()) continue;
        // `calculated_bus` has to be filled in: `mend_unconnected_terminals` finds the new bus by
        // its level and this number.
        changed.bus_breaker_buses.push_back(BusBreakerBus{.component = std::move(id).value(),
                                                          .voltage_level = level.component, .calculated_bus = number});
      }
    }
    tally(EmitSlot::value_substituted, node_breaker,
          "bus-breaker voltage level(s) hold no bus, which an IIDM reader refuses; each was written as a "
          "node-breaker voltage level without nodes");
    tally(EmitSlot::value_defaulted, given_buses,
          "bus-breaker voltage level(s) hold no bus-breaker bus for the buses they list, which an IIDM reader "
          "refuses; each was written with one bus-breaker bus per listed bus");
  }

  // A terminal names its bus-breaker bus or its node. One that names neither is connected at the
  // bus-breaker bus of its element's bus in its level; one of a single-terminal element in a
  // node-breaker level is left to the writer, which gives such an element a node of its own.
  void mend_unconnected_terminals() {
    if (stopped() || !own_hierarchy_) return;
    // A terminal with a connectable bus alone is a disconnected one with a known place, so it does
    // not count as unconnected.
    const auto unconnected = [](const Terminal& t) { return !t.bus && !t.connectable_bus && !t.node; };
    const auto& terminals = detail()->terminals;
    if (std::none_of(terminals.begin(), terminals.end(), unconnected)) return;
    found_ = true;
    if (!apply_) return;
    // The network bus at each side of an element, with 0 for sides it does not have. Converter
    // stations and busbar sections are not entered, so their terminals pass through unchanged.
    TextMap<std::array<std::uint64_t, 3>> ends;
    const BalancedNetworkTables& t = network_.tables();
    const auto add = [&](std::string_view type, const std::optional<std::string>& uid, std::array<std::uint64_t, 3> buses) {
      if (uid) ends.insert_or_assign(key_of(type, *uid), buses);
    };
    for (const Load& r : t.loads) add("load", r.uid, {r.bus, 0, 0});
    for (const Generator& r : t.generators) add("generator", r.uid, {r.bus, 0, 0});
    for (const Storage& r : t.storage) add("storage", r.uid, {r.bus, 0, 0});
    for (const Shunt& r : t.shunts) add("shunt", r.uid, {r.bus, 0, 0});
    for (const StaticVarCompensator& r : t.static_var_compensators) add("static_var_compensator", r.uid, {r.bus, 0, 0});
    for (const Branch& r : t.branches) add("branch", r.uid, {r.from, r.to, 0});
    for (const Transformer3W& r : t.transformers_3w) {
      add("transformer_3w", r.uid, {r.windings[0].bus, r.windings[1].bus, r.windings[2].bus});
    }
    DetailedConnectivity& changed = detail_mut();
    TextMap<TopologyKind> kinds;
    for (const VoltageLevel& level : changed.voltage_levels) kinds.insert_or_assign(component_key(level.component), level.topology_kind);
    TextMap<ComponentId> configured;  // (level, calculated bus) to its first bus-breaker bus
    for (const BusBreakerBus& bus : changed.bus_breaker_buses) {
      // Several bus-breaker buses may belong to one calculated bus; the first in the list is the
      // one terminals are connected to.
      if (bus.calculated_bus) configured.try_emplace(core::str_cat(component_key(bus.voltage_level), "#", *bus.calculated_bus), bus.component);
    }
    std::size_t connected = 0;
    std::size_t remade = 0;
    std::vector<Terminal> kept;
    kept.reserve(changed.terminals.size());
    for (Terminal& terminal : changed.terminals) {
      if (unconnected(terminal)) {
        const auto kind = kinds.find(component_key(terminal.voltage_level));
        const auto end = ends.find(component_key(terminal.equipment));
        if (kind != kinds.end() && kind->second == TopologyKind::node_breaker) {
          // The record is dropped so that the writer makes the node. This is limited to elements
          // of one side that the network holds; a branch end in a node-breaker level keeps its
          // record as it is.
          if (side_count(terminal.equipment.component_type()) == 1 && end != ends.end()) {
            ++remade;
            continue;
          }
        } else if (end != ends.end() && terminal.terminal >= 1 && terminal.terminal <= 3) {
          // Sides count from 1. For terminal 2 of a branch from bus 5 to bus 8 this reads index 1
          // and gives 8, which is then looked up within the terminal's own level.
          const std::uint64_t number = end->second[terminal.terminal - 1];
          const auto bus = configured.find(core::str_cat(component_key(terminal.voltage_level), "#", number));
          if (bus != configured.end()) {
            terminal.connectable_bus = bus->second;
            // The connectable bus is set in either case, while `bus` is set only for a connected
            // terminal, so a disconnected one stays disconnected and still has a place.
            if (terminal.connected) terminal.bus = bus->second;
            ++connected;
          }
        }
      }
      kept.push_back(std::move(terminal));
    }
    changed.terminals = std::move(kept);
    tally(EmitSlot::value_defaulted, connected + remade,
          "terminal(s) name no bus and no node, which an IIDM reader refuses; each was connected at its element's "
          "bus");
  }

  void mend_buses() {
    // A negative magnitude is the same phasor as its opposite turned by half a turn.
    const auto turned = [](double degrees) {
      // An angle of 30 becomes 210 and then -150, and -30 becomes 150, so an angle from -180 to
      // 180 ends within that range again.
      double angle = degrees + 180.0;
      if (angle > 180.0) angle -= 360.0;
      return angle;
    };
    std::size_t negative = mend_records(
        &BalancedNetworkTables::buses, [](const Bus& bus) { return bus.vm < 0; },
        [&](Bus& bus) {
          bus.vm = -bus.vm;
          bus.va = turned(bus.va);
        });
    // The detail states voltages of its own for the same buses. They are turned in the same manner
    // and counted in the same note.
    if (own_hierarchy_) {
      negative += mend_detail(
          &DetailedConnectivity::bus_breaker_buses, [](const BusBreakerBus& bus) { return bus.voltage_kv && *bus.voltage_kv < 0; },
          [&](BusBreakerBus& bus) {
            bus.voltage_kv = -*bus.voltage_kv;
            if (bus.angle_degrees) bus.angle_degrees = turned(*bus.angle_degrees);
          });
      negative += mend_detail(
          &DetailedConnectivity::calculated_buses, [](const CalculatedBus& bus) { return bus.voltage_kv && *bus.voltage_kv < 0; },
          [&](CalculatedBus& bus) {
            bus.voltage_kv = -*bus.voltage_kv;
            if (bus.angle_degrees) bus.angle_degrees = turned(*bus.angle_degrees);
          });
    }
    tally(EmitSlot::value_substituted, negative,
          "bus voltage(s) of negative magnitude, which an IIDM bus refuses, written as the same phasor: the "
          "magnitude with the angle turned by 180 degrees");
    // With a stated hierarchy the limits come from the voltage levels, which `mend_voltage_levels`
    // has already put in order.
    if (own_hierarchy_) return;
    // A hierarchy derived from the buses takes each level's limits from its buses.
    const std::size_t low = mend_records(
        &BalancedNetworkTables::buses, [](const Bus& bus) { return bus.vmin < 0; }, [](Bus& bus) { bus.vmin = 0; });
    const std::size_t reversed = mend_records(
        &BalancedNetworkTables::buses, [](const Bus& bus) { return bus.vmin > bus.vmax; },
        [](Bus& bus) { std::swap(bus.vmin, bus.vmax); });
    note_voltage_limits(low, reversed);
  }

  // The reader splits `geographicalTags` at commas and keeps no empty tag; the JSON form quotes
  // none. A tag holding a comma or a double quote has them replaced by "_"; an empty one is left out.
  void mend_substation_tags() {
    if (!own_hierarchy_) return;
    const auto unreadable = [](const std::string& tag) {
      return tag.empty() || tag.find_first_of(",\"") != std::string::npos;
    };
    std::size_t replaced = 0;
    std::size_t dropped = 0;
    // The count of substations is not used: the notes count tags, of which one substation can have
    // several mended. The tag "north,east" becomes "north_east".
    mend_detail(
        &DetailedConnectivity::substations,
        [&](const Substation& s) { return std::any_of(s.geographical_tags.begin(), s.geographical_tags.end(), unreadable); },
        [&](Substation& s) {
          std::vector<std::string> kept;
          for (std::string& tag : s.geographical_tags) {
            if (tag.empty()) {
              ++dropped;
              continue;
            }
            if (tag.find_first_of(",\"") != std::string::npos) {
              std::replace(tag.begin(), tag.end(), ',', '_');
              std::replace(tag.begin(), tag.end(), '"', '_');
              ++replaced;
            }
            kept.push_back(std::move(tag));
          }
          s.geographical_tags = std::move(kept);
        });
    tally(EmitSlot::value_substituted, replaced,
          "geographical tag(s) hold a comma or a double quote, which XIIDM's tag list cannot carry; each was "
          "written with \"_\" in their place");
    tally(EmitSlot::field_dropped, dropped, "empty geographical tag(s) not written: an IIDM tag list holds none");
  }

  // ---- Injections.

  void mend_injections() {
    // Both comparisons are false when a limit is not a number, so such pairs stay as they are.
    const auto reactive_reversed = [](double low, double high) { return low > high; };
    std::size_t reactive = mend_records(
        &BalancedNetworkTables::generators, [&](const Generator& g) { return reactive_reversed(g.qmin, g.qmax); },
        [](Generator& g) { std::swap(g.qmin, g.qmax); });
    reactive += mend_records(
        &BalancedNetworkTables::storage, [&](const Storage& s) { return reactive_reversed(s.qmin, s.qmax); },
        [](Storage& s) { std::swap(s.qmin, s.qmax); });
    // Kept for `mend_reactive_limit_records`, which reports these swaps together with those of the
    // detail's own limits in one note.
    reactive_pairs_ += reactive;
    std::size_t active = mend_records(
        &BalancedNetworkTables::generators, [](const Generator& g) { return g.pmin > g.pmax; },
        [](Generator& g) { std::swap(g.pmin, g.pmax); });
    // A battery is written from -charge rating to discharge rating.
    const auto battery_min = [](const Storage& s) { return s.charge_rating == 0.0 ? 0.0 : -s.charge_rating; };
    active += mend_records(
        &BalancedNetworkTables::storage, [&](const Storage& s) { return battery_min(s) > s.discharge_rating; },
        [&](Storage& s) {
          // The swap is made on the range as written. A charge rating of -20 with a discharge
          // rating of 10 stands for 20 to 10; the charge rating becomes -10 and the discharge
          // rating 20, which is written as 10 to 20. Both values are read before either is
          // changed.
          const double low = s.discharge_rating;
          const double high = battery_min(s);
          s.charge_rating = low == 0.0 ? 0.0 : -low;
          s.discharge_rating = high;
        });
    tally(EmitSlot::value_substituted, active,
          "active power limit pair(s) state minP above maxP, which IIDM refuses; each was written swapped");
    // Targets of active power control lie within the element's limits.
    const auto outside = [](const std::optional<ActivePowerControl>& control, double low, double high) {
      // `std::clamp` needs its bounds in order. The pairs were swapped above, so this leaves out
      // only limits that are not numbers, in which case the targets are not judged.
      if (!control || !(low <= high)) return false;
      const auto out = [&](const std::optional<double>& target) { return target && (*target < low || *target > high); };
      return out(control->minimum_target_active_power_mw) || out(control->maximum_target_active_power_mw);
    };
    const auto clamp_targets = [](std::optional<ActivePowerControl>& control, double low, double high) {
      for (std::optional<double>* target : {&control->minimum_target_active_power_mw, &control->maximum_target_active_power_mw}) {
        // With limits 0 and 100 a target of 120 becomes 100. Each target is moved on its own, and
        // one that is not finite stays as stated.
        if (*target && std::isfinite(**target)) **target = std::clamp(**target, low, high);
      }
    };
    std::size_t targets = mend_records(
        &BalancedNetworkTables::generators, [&](const Generator& g) { return outside(g.active_power_control, g.pmin, g.pmax); },
        [&](Generator& g) { clamp_targets(g.active_power_control, g.pmin, g.pmax); });
    targets += mend_records(
        &BalancedNetworkTables::storage,
        [&](const Storage& s) { return outside(s.active_power_control, battery_min(s), s.discharge_rating); },
        [&](Storage& s) { clamp_targets(s.active_power_control, battery_min(s), s.discharge_rating); });
    tally(EmitSlot::value_substituted, targets,
          "activePowerControl target(s) lie outside the element's minP and maxP, which an IIDM reader refuses; "
          "each was written at the nearest limit");
    // A generator that regulates voltage states a positive setpoint; where the source leaves the
    // setpoint out (an omitted-field mark) none is written.
    TextSet omitted;
    // The uids compared with these marks were settled by `mend_identifiers`, which renames the
    // marks along with the generators.
    if (const DetailedConnectivity* held = detail()) {
      for (const OmittedField& mark : held->omitted_fields) {
        if (mark.field == OmittedFieldKind::voltage_setpoint && mark.component.component_type() == "generator") {
          omitted.emplace(mark.component.local_id());
        }
      }
    }
    // The setpoint itself is left in place and only the regulation is switched off. A marked
    // generator is skipped, as its setpoint value was not stated by the source.
    const std::size_t setpoints = mend_records(
        &BalancedNetworkTables::generators,
        [&](const Generator& g) { return g.voltage_regulation_on && g.vg <= 0 && !(g.uid && omitted.contains(*g.uid)); },
        [](Generator& g) { g.voltage_regulation_on = false; });
    tally(EmitSlot::value_substituted, setpoints,
          "generator(s) regulate voltage to a setpoint of 0 or less, which IIDM refuses; each was written with "
          "`voltageRegulatorOn=\"false\"` at its reactive power setpoint");
    // A shunt's section count is at most its maximum: 1 for a fixed shunt, the sections of its
    // blocks for a switched one.
    const auto maximum_sections = [](const Shunt& s) -> std::uint64_t {
      // Blocks of 2 and 3 steps allow 5 sections. The sum is taken in 64 bits and brought back to
      // the width of the section count when it is stored.
      if (!s.control) return 1;
      std::uint64_t total = 0;
      for (const ShuntBlock& block : s.control->blocks) total += block.steps;
      return total;
    };
    // A switched shunt without blocks is not compared here, as its sum would be 0.
    const std::size_t sections = mend_records(
        &BalancedNetworkTables::shunts,
        [&](const Shunt& s) {
          return s.section_count && (!s.control || !s.control->blocks.empty()) && *s.section_count > maximum_sections(s);
        },
        [&](Shunt& s) { s.section_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(maximum_sections(s), UINT32_MAX)); });
    tally(EmitSlot::value_substituted, sections,
          "shunt section count(s) exceed the shunt's sections, which IIDM refuses; each was written as its "
          "maximum section count");
    // A switched shunt without blocks (a PSS/E row with no N/B pairs) has no section, and an IIDM
    // shunt has at least one: it gets one holding its own admittance, as PowSyBl reads such a row.
    const std::size_t blockless = mend_records(
        &BalancedNetworkTables::shunts, [](const Shunt& s) { return s.control && s.control->blocks.empty(); },
        [](Shunt& s) { s.control->blocks.push_back(ShuntBlock{1, s.g, s.b}); });
    tally(EmitSlot::value_defaulted, blockless,
          "switched shunt(s) have no blocks, while an IIDM shunt has at least one section; each was written with one "
          "section holding its admittance");
  }

  // Reactive limits the detail states for an element (and for boundary line generation): the
  // pairs ordered, and a capability curve of fewer than two points, which IIDM refuses, written as
  // the minimum and maximum its point states.
  void mend_reactive_limit_records() {
    // The limits are either a minimum and maximum or a curve, so what is not the one is read as
    // the other. A curve counts as reversed as soon as one of its points is.
    const auto reversed_curve = [](const ReactiveLimits& limits) {
      if (const auto* range = std::get_if<MinMaxReactiveLimits>(&limits)) {
        return range->minimum_reactive_power_mvar > range->maximum_reactive_power_mvar;
      }
      const auto& curve = std::get<ReactiveCapabilityCurve>(limits);
      return std::any_of(curve.points.begin(), curve.points.end(), [](const ReactiveCapabilityCurvePoint& p) {
        return p.minimum_reactive_power_mvar > p.maximum_reactive_power_mvar;
      });
    };
    const auto short_curve = [](const ReactiveLimits& limits) {
      const auto* curve = std::get_if<ReactiveCapabilityCurve>(&limits);
      if (curve == nullptr) return false;
      if (curve->points.size() < 2) return true;
      // Two points at one active power count as a short curve as well. Sorting a copy brings equal
      // powers side by side and leaves the order of the points untouched.
      std::vector<double> powers;
      for (const ReactiveCapabilityCurvePoint& point : curve->points) powers.push_back(point.active_power_mw);
      std::sort(powers.begin(), powers.end());
      return std::adjacent_find(powers.begin(), powers.end()) != powers.end();
    };
    std::size_t pairs = 0;
    std::size_t curves = 0;
    std::size_t empty = 0;
    std::size_t repeated_points = 0;
    // The steps build on each other: repeated points go first, the pairs of the points that remain
    // are ordered, and only then is the number of points judged, since the first step may have
    // left just one.
    const auto mend = [&](ReactiveLimits& limits) {
      if (auto* range = std::get_if<MinMaxReactiveLimits>(&limits)) {
        if (range->minimum_reactive_power_mvar > range->maximum_reactive_power_mvar) {
          std::swap(range->minimum_reactive_power_mvar, range->maximum_reactive_power_mvar);
          ++pairs;
        }
        return;
      }
      auto& curve = std::get<ReactiveCapabilityCurve>(limits);
      // One point per active power: a later point at the power of an earlier one is left out.
      std::vector<double> powers;
      // The list of powers is captured by reference, so it is shared even if the algorithm copies
      // the predicate. The first point at each power is the one that stays.
      const auto repeated = std::remove_if(curve.points.begin(), curve.points.end(), [&](const ReactiveCapabilityCurvePoint& p) {
        if (std::find(powers.begin(), powers.end(), p.active_power_mw) != powers.end()) return true;
        powers.push_back(p.active_power_mw);
        return false;
      });
      repeated_points += static_cast<std::size_t>(curve.points.end() - repeated);
      curve.points.erase(repeated, curve.points.end());
      for (ReactiveCapabilityCurvePoint& point : curve.points) {
        if (point.minimum_reactive_power_mvar > point.maximum_reactive_power_mvar) {
          std::swap(point.minimum_reactive_power_mvar, point.maximum_reactive_power_mvar);
          ++pairs;
        }
      }
      if (curve.points.size() == 1) {
        // The point and the curve's properties are moved out before `limits` is assigned, because
        // the assignment destroys the curve that `curve` refers to. Two points that both state 50
        // MW end here: one was left out above, and the other becomes a plain minimum and maximum.
        ReactiveCapabilityCurvePoint point = std::move(curve.points.front());
        PropertyMap properties = std::move(curve.properties);
        // `try_emplace` does not overwrite, so where the curve and its point have a property of
        // the same name, the curve's value stays.
        for (auto& [name, value] : point.properties) properties.try_emplace(name, std::move(value));
        limits = MinMaxReactiveLimits{point.minimum_reactive_power_mvar, point.maximum_reactive_power_mvar,
                                      std::move(properties)};
        ++curves;
      }
    };
    mend_detail(
        &DetailedConnectivity::equipment_reactive_limits,
        [&](const EquipmentReactiveLimits& e) { return reversed_curve(e.limits) || short_curve(e.limits); },
        [&](EquipmentReactiveLimits& e) { mend(e.limits); });
    mend_detail(
        &DetailedConnectivity::boundary_lines,
        [&](const BoundaryLine& line) {
          return line.generation && line.generation->reactive_limits &&
                 (reversed_curve(*line.generation->reactive_limits) || short_curve(*line.generation->reactive_limits));
        },
        [&](BoundaryLine& line) { mend(*line.generation->reactive_limits); });
    // A curve without points says nothing: the element's own limits are written instead.
    if (apply_ && detail() != nullptr) {
      const auto& held = detail()->equipment_reactive_limits;
      const auto no_points = [](const EquipmentReactiveLimits& e) {
        const auto* curve = std::get_if<ReactiveCapabilityCurve>(&e.limits);
        return curve != nullptr && curve->points.empty();
      };
      if (std::any_of(held.begin(), held.end(), no_points)) {
        auto& list = detail_mut().equipment_reactive_limits;
        const auto start = std::remove_if(list.begin(), list.end(), no_points);
        empty = static_cast<std::size_t>(list.end() - start);
        list.erase(start, list.end());
      }
    }
    // Joins the swaps made on generators and batteries in `mend_injections` with those made here.
    tally(EmitSlot::value_substituted, reactive_pairs_ + pairs,
          "reactive limit pair(s) state minQ above maxQ, which IIDM refuses; each was written swapped");
    tally(EmitSlot::field_dropped, repeated_points,
          "reactive capability curve point(s) not written: each repeats the active power of an earlier point of "
          "its curve, which IIDM refuses");
    tally(EmitSlot::value_substituted, curves,
          "reactive capability curve(s) of one point, which IIDM refuses, written as the minimum and maximum "
          "reactive limits of that point");
    tally(EmitSlot::field_dropped, empty,
          "reactive capability curve(s) without points not written: the element's own reactive limits were "
          "written instead");
  }

  // ---- Ratings and limits.

  void mend_ratings() {
    // Counts elements, not ratings: a branch with three negative ratings adds 1.
    std::size_t count = 0;
    const auto negative = [](double value) { return value < 0; };
    count += mend_records(
        &BalancedNetworkTables::branches,
        [&](const Branch& b) {
          return negative(b.rate_a) || negative(b.rate_b) || negative(b.rate_c) ||
                 (b.current_ratings && (negative(b.current_ratings->c_rating_a) || negative(b.current_ratings->c_rating_b) ||
                                        negative(b.current_ratings->c_rating_c))) ||
                 std::any_of(b.rating_sets.begin(), b.rating_sets.end(),
                             [&](const BranchRatingSet& set) { return negative(set.rate_mva); });
        },
        [&](Branch& b) {
          // The three base ratings and the current ratings are fixed fields, so a negative one is
          // set to 0; an entry of the rating sets can be removed altogether.
          for (double* rate : {&b.rate_a, &b.rate_b, &b.rate_c}) {
            if (negative(*rate)) *rate = 0;
          }
          if (b.current_ratings) {
            BranchCurrentRatings& c = *b.current_ratings;
            for (double* rate : {&c.c_rating_a, &c.c_rating_b, &c.c_rating_c}) {
              if (negative(*rate)) *rate = 0;
            }
          }
          std::erase_if(b.rating_sets, [&](const BranchRatingSet& set) { return negative(set.rate_mva); });
        });
    count += mend_records(
        &BalancedNetworkTables::transformers_3w,
        [&](const Transformer3W& t) {
          return std::any_of(t.windings.begin(), t.windings.end(), [&](const Winding& w) {
            return negative(w.rate_a) || negative(w.rate_b) || negative(w.rate_c);
          });
        },
        [&](Transformer3W& t) {
          for (Winding& w : t.windings) {
            for (double* rate : {&w.rate_a, &w.rate_b, &w.rate_c}) {
              if (negative(*rate)) *rate = 0;
            }
          }
        });
    tally(EmitSlot::field_dropped, count,
          "element(s) state a negative rating, which an IIDM limit cannot be; those ratings were not written");
  }

  void mend_limit_groups() {
    const auto broken_set = [](const BoxedOptional<LimitSet>& set) {
      if (!set) return false;
      if (set->permanent_limit && *set->permanent_limit < 0) return true;
      return std::any_of(set->temporary_limits.begin(), set->temporary_limits.end(),
                         [](const TemporaryLimit& limit) { return limit.value < 0; });
    };
    // Unlike the ratings, these are counted one by one, since a group can hold a current, an
    // active power and an apparent power set with several limits each.
    std::size_t permanent = 0;
    std::size_t temporary = 0;
    const auto mend_set = [&](BoxedOptional<LimitSet>& boxed) {
      if (!boxed) return;
      LimitSet& set = *boxed;
      if (set.permanent_limit && *set.permanent_limit < 0) {
        // Only the permanent limit is cleared; the temporary limits that are not negative stay in
        // the set.
        set.permanent_limit.reset();
        ++permanent;
      }
      temporary += std::erase_if(set.temporary_limits, [](const TemporaryLimit& limit) { return limit.value < 0; });
    };
    mend_detail(
        &DetailedConnectivity::operational_limit_groups,
        [&](const OperationalLimitGroup& g) {
          return broken_set(g.current_limits) || broken_set(g.active_power_limits) || broken_set(g.apparent_power_limits);
        },
        [&](OperationalLimitGroup& g) {
          mend_set(g.current_limits);
          mend_set(g.active_power_limits);
          mend_set(g.apparent_power_limits);
        });
    tally(EmitSlot::field_dropped, permanent,
          "negative permanent limit(s) not written, which an IIDM limit cannot be (a limit set without one is left "
          "out)");
    tally(EmitSlot::field_dropped, temporary,
          "negative temporary limit(s) not written, which an IIDM limit cannot be");
    // A group is read by its id, which is not empty: an unnamed one gets "kelvane-limits" (then
    // "_2", "_3" ...), unique among the groups of its element's side.
    if (stopped() || detail() == nullptr) return;
    const auto& groups = detail()->operational_limit_groups;
    if (std::none_of(groups.begin(), groups.end(), [](const OperationalLimitGroup& g) { return g.id.empty(); })) return;
    found_ = true;
    if (!apply_) return;
    // The key joins element and side, so a name has to be unique only there: the groups at the two
    // ends of one line may both be called "kelvane-limits".
    const auto side_key = [](const OperationalLimitGroup& g) {
      return core::str_cat(component_key(g.equipment), "#", static_cast<int>(g.terminal), "#");
    };
    std::vector<OperationalLimitGroup>& changed = detail_mut().operational_limit_groups;
    TextSet names;
    // All present names are entered before any is given, so that a group further down the list
    // that already bears the name is not repeated.
    for (const OperationalLimitGroup& g : changed) names.insert(side_key(g) + g.id);
    std::size_t named = 0;
    for (OperationalLimitGroup& g : changed) {
      if (!g.id.empty()) continue;
      const std::string side = side_key(g);
      std::string name = "kelvane-limits";
      // Two unnamed groups on one side become "kelvane-limits" and "kelvane-limits_2".
      for (std::size_t n = 2; names.contains(side + name); ++n) name = core::str_cat("kelvane-limits_", n);
      names.insert(side + name);
      g.id = std::move(name);
      ++named;
    }
    tally(EmitSlot::value_defaulted, named,
          "operational limits group(s) have an empty id, which an IIDM reader refuses; each was written as "
          "`kelvane-limits`");
  }

  // ---- Tap changers.

  void mend_tap_changers() {
    // A deadband of -2 becomes 2, and the regulation itself goes on unchanged.
    const std::size_t deadbands = mend_detail(
        &DetailedConnectivity::tap_changers, [](const TapChanger& c) { return c.target_deadband && *c.target_deadband < 0; },
        [](TapChanger& c) { c.target_deadband = -*c.target_deadband; });
    tally(EmitSlot::value_substituted, deadbands,
          "tap changer target deadband(s) are negative, which IIDM refuses; each was written as its magnitude");
    // Only a ratio tap changer in voltage mode is concerned; for other modes a target of 0 or less
    // is left alone. The value stays in the record and just the regulating flag is cleared.
    const std::size_t targets = mend_detail(
        &DetailedConnectivity::tap_changers,
        [](const TapChanger& c) {
          return c.regulating && c.kind == TapChangerKind::ratio && c.regulation_mode == TapRegulationMode::voltage &&
                 c.regulation_value && *c.regulation_value <= 0;
        },
        [](TapChanger& c) { c.regulating = false; });
    tally(EmitSlot::value_substituted, targets,
          "ratio tap changer(s) regulate voltage to a target of 0 or less, which IIDM refuses; each was written "
          "as not regulating");
  }

  // ---- Tie lines: a boundary line is the half of one tie line at most.
  void mend_tie_lines() {
    if (stopped() || !own_hierarchy_) return;
    // Gives one flag per tie line to drop, or an empty list when there is nothing to drop, which
    // is what the check below relies on.
    const auto shared = [](const std::vector<TieLine>& ties) {
      TextSet halves;
      std::vector<bool> drop(ties.size(), false);
      bool any = false;
      for (std::size_t i = 0; i < ties.size(); ++i) {
        const std::string one = component_key(ties[i].boundary_line1);
        const std::string two = component_key(ties[i].boundary_line2);
        // A dropped tie line does not claim its halves. Of the ties A-B, B-C and C-D the second is
        // dropped for B, and the third stays because C is still free.
        if (halves.contains(one) || halves.contains(two)) {
          drop[i] = true;
          any = true;
          continue;
        }
        halves.insert(one);
        halves.insert(two);
      }
      return any ? drop : std::vector<bool>{};
    };
    if (shared(detail()->tie_lines).empty()) return;
    found_ = true;
    if (!apply_) return;
    std::vector<TieLine>& ties = detail_mut().tie_lines;
    const std::vector<bool> drop = shared(ties);
    std::vector<TieLine> kept;
    for (std::size_t i = 0; i < ties.size(); ++i) {
      if (!drop[i]) kept.push_back(std::move(ties[i]));
    }
    // Must be read before `ties` is replaced: the moved-from entries still count in its size.
    const std::size_t dropped = ties.size() - kept.size();
    ties = std::move(kept);
    tally(EmitSlot::record_dropped, dropped,
          "tie line(s) not written: each names a boundary line an earlier tie line already joins, and a boundary "
          "line is the half of one tie line");
  }

  // ---- Subnetworks: an element is written inside its container, so a member whose voltage level
  // (or whose substation, for a voltage level) lies outside its subnetwork is written in the
  // parent network instead, where its container is.
  void mend_subnetwork_members() {
    if (stopped() || !own_hierarchy_ || detail()->subnetworks.empty()) return;
    const DetailedConnectivity& held = *detail();
    TextMap<std::string> substation_of;
    for (const VoltageLevel& level : held.voltage_levels) {
      if (level.substation) substation_of.insert_or_assign(component_key(level.component), component_key(*level.substation));
    }
    // One entry per terminal, so a branch has the levels of its ends and a three-winding
    // transformer those of its windings.
    TextMap<std::vector<std::string>> levels_of;
    for (const Terminal& terminal : held.terminals) {
      levels_of[component_key(terminal.equipment)].push_back(component_key(terminal.voltage_level));
    }
    // Per subnetwork, the positions of the members to leave out.
    std::vector<std::vector<std::size_t>> outside(held.subnetworks.size());
    bool any = false;
    for (std::size_t k = 0; k < held.subnetworks.size(); ++k) {
      const std::vector<ComponentId>& members = held.subnetworks[k].components;
      TextSet kept;
      for (const ComponentId& member : members) kept.insert(component_key(member));
      std::vector<bool> out(members.size(), false);
      // Repeats until a round leaves nothing out, since leaving out a container can leave its
      // contents outside in turn. A level whose substation is not a member goes first, then the
      // load in that level, whichever order they are listed in. Each further round needs another
      // member left out, so the loop ends.
      for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (out[i]) continue;
          const std::string key = component_key(members[i]);
          bool contained = true;
          if (members[i].component_type() == "voltage_level") {
            const auto substation = substation_of.find(key);
            // A level that states no substation has no container to miss and stays a member.
            contained = substation == substation_of.end() || kept.contains(substation->second);
          } else if (const auto levels = levels_of.find(key); levels != levels_of.end()) {
            // Every end has to lie inside, so a line with one end in another subnetwork is moved
            // to the parent. A member without terminals is not judged and stays.
            contained = std::all_of(levels->second.begin(), levels->second.end(),
                                    [&](const std::string& level) { return kept.contains(level); });
          }
          if (contained) continue;
          out[i] = true;
          kept.erase(key);
          changed = true;
        }
      }
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (out[i]) outside[k].push_back(i);
      }
      any = any || !outside[k].empty();
    }
    if (!any) return;
    found_ = true;
    if (!apply_) return;
    std::size_t moved = 0;
    std::vector<Subnetwork>& subnetworks = detail_mut().subnetworks;
    for (std::size_t k = 0; k < subnetworks.size(); ++k) {
      if (outside[k].empty()) continue;
      std::vector<ComponentId> members;
      std::size_t next = 0;
      for (std::size_t i = 0; i < subnetworks[k].components.size(); ++i) {
        // The positions rise, so a single cursor walks along with the members.
        if (next < outside[k].size() && outside[k][next] == i) {
          ++next;
          continue;
        }
        members.push_back(std::move(subnetworks[k].components[i]));
      }
      // Taken before the assignment below, while the list still has its former size.
      moved += subnetworks[k].components.size() - members.size();
      subnetworks[k].components = std::move(members);
    }
    tally(EmitSlot::value_collapsed, moved,
          "subnetwork member(s) have their voltage level or substation outside their subnetwork, and an IIDM "
          "element is written inside its container; each was written in the parent network");
  }

  // ---- Terminals of equipment the network does not hold (a source's terminal record for an
  // element it lacks): IIDM states a terminal only on its element, so the record is left out, and
  // a regulated point named by it is regulated through the element's own bus instead.
  void mend_terminals_of_missing_equipment() {
    if (stopped() || detail() == nullptr) return;
    // Only these types are checked against the network's tables; terminals of converter stations
    // or busbar sections are never taken for missing. The type "equipment" is not among those
    // `visit_element_uids` reports, so a terminal with it always counts as missing.
    static constexpr std::array<std::string_view, 8> k_element_types = {
        "equipment", "load", "generator", "storage", "shunt", "static_var_compensator", "branch", "transformer_3w"};
    const auto typed = [](const ComponentId& equipment) {
      return std::find(k_element_types.begin(), k_element_types.end(), equipment.component_type()) !=
             k_element_types.end();
    };
    const auto& terminals = detail()->terminals;
    // Saves building the set of held elements when no terminal has one of the checked types.
    if (std::none_of(terminals.begin(), terminals.end(), [&](const Terminal& r) { return typed(r.equipment); })) return;
    TextSet held;
    const auto hold = [&](std::string_view type, const std::optional<std::string>& uid) {
      if (uid) held.insert(key_of(type, *uid));
    };
    visit_element_uids(hold);
    const auto missing = [&](const ComponentId& equipment) {
      return typed(equipment) && !held.contains(component_key(equipment));
    };
    if (std::none_of(terminals.begin(), terminals.end(), [&](const Terminal& r) { return missing(r.equipment); })) return;
    found_ = true;
    if (!apply_) return;
    std::vector<std::string> dropped;
    TextSet dropped_keys;
    std::vector<Terminal>& changed = detail_mut().terminals;
    std::vector<Terminal> kept;
    kept.reserve(changed.size());
    for (Terminal& terminal : changed) {
      if (!missing(terminal.equipment)) {
        kept.push_back(std::move(terminal));
        continue;
      }
      // An element with several terminal records is listed once, while the note counts the
      // records.
      if (dropped_keys.insert(component_key(terminal.equipment)).second) dropped.emplace_back(terminal.equipment.local_id());
    }
    const std::size_t records = changed.size() - kept.size();
    changed = std::move(kept);
    std::string sample;
    // Names at most five elements; ", ..." follows in the note when there are more.
    for (std::size_t i = 0; i < dropped.size() && i < 5; ++i) sample += core::str_cat(i == 0 ? "`" : ", `", dropped[i], "`");
    tally(EmitSlot::record_dropped, records,
          core::str_cat("terminal record(s) name equipment the network does not hold, which an IIDM document cannot "
                        "state; each was left out: ",
                        sample, dropped.size() > 5 ? ", ..." : ""));
    const auto names_dropped = [&](const std::optional<TerminalReference>& reference) {
      return reference && dropped_keys.contains(component_key(reference->equipment));
    };
    // Done after the terminals have been left out, because a reference to one of them would name
    // something the document no longer states. Generators, compensators, shunts and tap changers
    // all count into one note.
    std::size_t references = clear_regulating_terminals(names_dropped);
    references += mend_detail(
        &DetailedConnectivity::tap_changers, [&](const TapChanger& r) { return names_dropped(r.regulation_terminal); },
        [](TapChanger& r) { r.regulation_terminal.reset(); });
    tally(EmitSlot::value_substituted, references,
          "regulating terminal(s) name a terminal record left out; each element regulates its regulated bus through "
          "an element written there, else its own terminal");
  }

  // Calls `visit(type, uid)` for each element of the tables a terminal record can name.
  template <typename Visit>
  void visit_element_uids(const Visit& visit) const {
    const BalancedNetworkTables& t = network_.tables();
    // The type strings must be those that component keys are built with, as the callers make
    // lookup keys from them.
    for (const Load& r : t.loads) visit("load", r.uid);
    for (const Generator& r : t.generators) visit("generator", r.uid);
    for (const Storage& r : t.storage) visit("storage", r.uid);
    for (const Shunt& r : t.shunts) visit("shunt", r.uid);
    for (const StaticVarCompensator& r : t.static_var_compensators) visit("static_var_compensator", r.uid);
    for (const Branch& r : t.branches) visit("branch", r.uid);
    for (const Transformer3W& r : t.transformers_3w) visit("transformer_3w", r.uid);
  }

  // Clears each regulating terminal of a generator, compensator or controlled shunt that `names`
  // picks, and counts them.
  template <typename Names>
  std::size_t clear_regulating_terminals(const Names& names) {
    // Built on `mend_records`, so during a look it records a finding, changes nothing and returns
    // 0.
    std::size_t count = 0;
    count += mend_records(
        &BalancedNetworkTables::generators, [&](const Generator& g) { return names(g.regulating_terminal); },
        [](Generator& g) { g.regulating_terminal.reset(); });
    count += mend_records(
        &BalancedNetworkTables::static_var_compensators,
        [&](const StaticVarCompensator& s) { return names(s.regulating_terminal); },
        [](StaticVarCompensator& s) { s.regulating_terminal.reset(); });
    count += mend_records(
        &BalancedNetworkTables::shunts, [&](const Shunt& s) { return s.control && names(s.control->regulating_terminal); },
        [](Shunt& s) { s.control->regulating_terminal.reset(); });
    return count;
  }

  // ---- Terminal references: each names an element the document holds, at one of its sides. A
  // network with detailed connectivity has its references checked against the terminals it
  // declares, which refuses the write; one without is mended here.
  void mend_regulating_terminals() {
    if (stopped() || detail() != nullptr) return;
    const BalancedNetworkTables& t = network_.tables();
    const auto any_reference = [](const auto& records, auto reference_of) {
      return std::any_of(records.begin(), records.end(), [&](const auto& r) { return reference_of(r) != nullptr; });
    };
    // A cheap test first: a network without regulating terminals on these records needs no map of
    // its elements.
    const bool referenced =
        any_reference(t.generators.get(), [](const Generator& g) { return g.regulating_terminal ? &*g.regulating_terminal : nullptr; }) ||
        any_reference(t.static_var_compensators.get(),
                      [](const StaticVarCompensator& s) { return s.regulating_terminal ? &*s.regulating_terminal : nullptr; }) ||
        any_reference(t.shunts.get(), [](const Shunt& s) {
          return s.control && s.control->regulating_terminal ? &*s.control->regulating_terminal : nullptr;
        });
    if (!referenced) return;
    TextMap<int> sides;
    const auto hold = [&](std::string_view type, const std::optional<std::string>& uid) {
      // Elements whose uid is not a bounded identifier are not entered, so a reference to one
      // counts as dangling.
      if (uid && core::is_bounded_identifier(*uid)) sides.insert_or_assign(key_of(type, *uid), side_count(type));
    };
    visit_element_uids(hold);
    for (const Hvdc& link : t.hvdc) {
      // Converter stations are not among the visited elements, so they are added here, with their
      // single side.
      for (const auto* station : {&link.converter1, &link.converter2}) {
        if (*station) sides.insert_or_assign(component_key((*station)->component), 1);
      }
    }
    const auto dangling = [&](const std::optional<TerminalReference>& reference) {
      if (!reference) return false;
      const auto found = sides.find(component_key(reference->equipment));
      // Terminal 2 of a branch is accepted, while terminal 2 of a load is not, as a load has one
      // side. A reference to an unknown element is dangling whatever side it names.
      return found == sides.end() || reference->terminal < 1 || reference->terminal > found->second;
    };
    const std::size_t count = clear_regulating_terminals(dangling);
    tally(EmitSlot::field_dropped, count,
          "regulating terminal(s) name an element or a side the document does not hold, which an IIDM reader "
          "refuses; each element regulates at its own terminal");
  }

  // Held by reference: the network must outlive the pass, and a mending run writes straight into
  // it.
  BalancedNetwork& network_;
  const bool apply_;
  bool found_ = false;
  bool own_hierarchy_ = false;
  std::size_t reactive_pairs_ = 0;
  // Read-back forms of the ids claimed, with their holder tags; forms not held by a record in `held_`.
  std::unordered_map<std::string_view, std::uint8_t, LongTextHash, std::equal_to<>> taken_;
  std::deque<std::string> held_;
  // Old keys that already have a plan owning them, so that the references of one identity follow
  // one new id.
  TextSet planned_keys_;
  mutable std::optional<BusSet> bus_numbers_;  // built at the first id that needs it
  // Filled by `claim` on both kinds of run, but carried out by `apply_renames` only when mending.
  std::vector<PlannedRename> renames_;
  std::vector<Tally> tallies_;
};

}  // namespace
}  // namespace xiidm_readback

bool needs_readback_repairs(const BalancedNetwork& network) {
  // The pass reads through a handle that shares the caller's body and never writes it.
  BalancedNetwork shared = network;
  xiidm_readback::Pass pass{shared, false};
  // A refusal counts as needing repairs, which sends the caller on to `mend_for_readback`, where
  // the same refusal comes back as an error with its message.
  if (!pass.run().ok()) return true;
  return pass.found();
}

// Notes are recorded only after the whole pass has succeeded. An error can come after area numbers
// and switches have already been changed, so the network passed in is then partly mended and has
// no notes to show for it.
CaseResult<void> mend_for_readback(BalancedNetwork& network, FindingCollector& notes) {
  xiidm_readback::Pass pass{network, true};
  if (auto result = pass.run(); !result.ok()) return result;
  pass.report(notes);
  return {};
}

}  // namespace kelvane::tx
