// The operational limit groups of the detailed connectivity: one limit set per group with its
// current, active power and apparent power limits, and the limit types they use.
#include <cmath>
#include <map>
#include <set>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {
namespace {

// The finiteness test matters for positive infinity, which would pass the comparison alone; NaN,
// zero and negative values are refused as well.
bool limit_positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// Finds or adds the limit type for a kind, duration and infinite flag, so that limits agreeing on
// all three share one type across sets and limit classes. The identifier derives from those same
// values, for example `tatl:600:false`, and so does not depend on the order of registration. The
// returned reference points into the context's list, which later calls can grow; both callers copy
// it into a string at once.
const std::string& register_limit_type(CgmesWriteContext& context, std::string_view kind, std::uint64_t duration,
                                       bool infinite) {
  for (const auto& [mrid, known_kind, known_duration, known_infinite] : context.source_limit_types) {
    if (known_kind == kind && known_duration == duration && known_infinite == infinite) return mrid;
  }
  context.source_limit_types.emplace_back(
      cgmes_object_uuid("source_limit_type", core::str_cat(kind, ":", duration, ":", infinite ? "true" : "false")), kind,
      duration, infinite);
  return std::get<0>(context.source_limit_types.back());
}

// Writes one limit object that points to its set and type by identifier. The class name also forms
// the value property, so CurrentLimit yields `CurrentLimit.normalValue`. The caller has already
// checked the value.
void write_limit(CgmesWriteContext& context, std::string_view class_name, std::string_view set, std::string_view mrid,
                 std::string_view name, std::string_view type, bool fictitious, double value) {
  CimDocument& limits = context.limits;
  limits.open_named(class_name, mrid, name);
  // The flag is written only when true; a limit without it is not fictitious.
  if (fictitious) limits.boolean("IdentifiedObject.isFictitious", true);
  limits.local_ref("OperationalLimit.OperationalLimitSet", set);
  limits.local_ref("OperationalLimit.OperationalLimitType", type);
  limits.number(core::str_cat(class_name, ".normalValue"), value);
  limits.close(class_name);
}

// Writes the limits of one class for one set. A refused value costs only that limit and leaves a
// note, while the others are still written. The class name is part of each limit identifier
// because up to three classes share the same set.
void write_limit_set_limits(CgmesWriteContext& context, std::string_view set, std::string_view class_name,
                            const LimitSet& record) {
  if (const auto& permanent = record.permanent_limit) {
    if (limit_positive_finite(*permanent)) {
      // A permanent limit has no time bound, which is expressed as duration 0 with the infinite
      // flag set.
      const std::string type = register_limit_type(context, "patl", 0, true);
      write_limit(context, class_name, set,
                  cgmes_object_uuid("source_limit", core::str_cat(set, ":", class_name, ":permanent")),
                  record.permanent_limit_name ? std::string_view{*record.permanent_limit_name} : "PATL", type, false,
                  *permanent);
    } else {
      push_note(context.findings, core::str_cat("operational limit set `", set, "` ", class_name, " permanent limit `",
                                                decimal(*permanent),
                                                "` was not emitted because a CGMES limit must be positive and finite"));
    }
  }
  for (std::size_t i = 0; i < record.temporary_limits.size(); ++i) {
    const TemporaryLimit& limit = record.temporary_limits[i];
    const std::uint64_t duration = limit.acceptable_duration_seconds;
    if (!limit_positive_finite(limit.value)) {
      push_note(context.findings,
                core::str_cat("operational limit set `", set, "` ", class_name, " temporary limit `", limit.name,
                              "` with value `", decimal(limit.value), "` and duration ", duration,
                              " seconds was not emitted because a CGMES limit must be positive and finite"));
      continue;
    }
    // The type is registered only after the value check, so a refused limit adds no type that
    // nothing refers to.
    const std::string type = register_limit_type(context, "tatl", duration, false);
    // The index keeps two limits of equal duration apart. It counts refused entries too: if entry
    // 0 is NaN and entry 1 is 100, both at 600 seconds, the one written has a key ending in
    // `:temporary:600:1`.
    write_limit(context, class_name, set,
                cgmes_object_uuid("source_limit", core::str_cat(set, ":", class_name, ":temporary:", duration, ":", i)),
                limit.name, type, limit.fictitious, limit.value);
  }
}

}  // namespace

// With a terminal the lookup is for that exact terminal; without one, it is for the equipment as a
// whole.
bool has_detailed_limit_group(const CgmesWriteContext& context, std::string_view type, std::string_view local_id,
                              std::optional<unsigned> terminal) {
  return terminal ? context.limit_group_terminals.contains({type, local_id, *terminal})
                  : context.limit_group_equipment.contains({type, local_id});
}

void write_detailed_limit_groups(CgmesWriteContext& context) {
  if (context.detailed == nullptr) return;
  const std::vector<OperationalLimitGroup>& groups = context.detailed->operational_limit_groups;
  // Identifiers are counted over all groups before any is written, since the first of two
  // duplicates must be qualified as well. The keys are views into the group strings, which must
  // stay unchanged while the map is in use.
  std::map<std::string_view, std::size_t> occurrences;
  for (const OperationalLimitGroup& group : groups) ++occurrences[group.id];
  // Boundary and tie lines are not written (their findings come with the content findings), so
  // their limit groups have no terminal to name.
  std::set<ComponentId> unwritten;
  for (const BoundaryLine& line : context.detailed->boundary_lines) unwritten.insert(line.component);
  for (const TieLine& line : context.detailed->tie_lines) unwritten.insert(line.component);
  for (const OperationalLimitGroup& group : groups) {
    // Tested ahead of the equipment lookup, so that such a group is reported with this reason and
    // gets a single note.
    if (unwritten.contains(group.equipment)) {
      push_note(context.findings, core::str_cat("operational limit group `", group.id, "` of `",
                                                group.equipment.to_string(),
                                                "`, which fresh CGMES does not emit, was not emitted"));
      continue;
    }
    const std::optional<std::string> equipment = equipment_mrid(context, group.equipment);
    if (!equipment) {
      push_note(context.findings, core::str_cat("operational limit group `", group.id, "` targets unknown equipment `",
                                                group.equipment.to_string(), "` and was not emitted"));
      continue;
    }
    if (group.terminal == 0) {
      push_note(context.findings,
                core::str_cat("operational limit group `", group.id, "` has terminal 0 and was not emitted"));
      continue;
    }
    // A group identifier used once stands alone. When two groups share one, each is prefixed with
    // its equipment and terminal, so the same name at terminals 1 and 2 of a line gives two
    // different sets.
    const std::string local = occurrences[group.id] == 1 ? group.id
                                                          : core::str_cat(group.equipment.to_string(), ":",
                                                                          static_cast<unsigned>(group.terminal), ":",
                                                                          group.id);
    const std::string set = cgmes_uid_mrid("source_limit_set", local, local);
    // A group with none of the three limit records is skipped without a note. Only the presence of
    // a record counts here; its values are checked later.
    if (!group.current_limits && !group.active_power_limits && !group.apparent_power_limits) continue;
    // When the reference does not resolve, the terminal identifier is derived from the equipment
    // identifier and the terminal number.
    const std::optional<std::string> terminal =
        resolve_regulating_terminal(context, TerminalReference{group.equipment, group.terminal});
    context.limits.open("OperationalLimitSet", set);
    context.limits.local_ref("OperationalLimitSet.Terminal",
                             terminal ? *terminal
                                      : cgmes_object_uuid("terminal", core::str_cat(*equipment, ":",
                                                                                    static_cast<unsigned>(group.terminal))));
    // The set is closed before its limits are written because they are separate objects that refer
    // back to it, not nested elements.
    context.limits.close("OperationalLimitSet");
    if (group.current_limits) write_limit_set_limits(context, set, "CurrentLimit", *group.current_limits);
    if (group.active_power_limits) write_limit_set_limits(context, set, "ActivePowerLimit", *group.active_power_limits);
    if (group.apparent_power_limits) {
      write_limit_set_limits(context, set, "ApparentPowerLimit", *group.apparent_power_limits);
    }
    // Reached only for groups that were written, so the note reports the loss of the selection
    // alone and not of the limits.
    if (group.selected) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("operational limit group `", group.id,
                                    "`: CGMES has no selected-group property; all groups were emitted"));
    }
  }
}

}  // namespace kelvane::tx::cgmes_write
