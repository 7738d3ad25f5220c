// Operational limits: branch ratings, operational limit groups and voltage-level limits.
#include "tx/format/cgmes/read/limits.h"

#include "tx/format/cgmes/read/detail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// A temporary limit allowed for this long or less counts as a short one (rating C).
constexpr double k_short_duration_seconds = 60.0;

// The rated limit classes, in the order the limit groups read them.
constexpr std::array<std::string_view, 3> k_rated_limit_classes{"CurrentLimit", "ActivePowerLimit",
                                                                "ApparentPowerLimit"};

// An absent class name is never a rated class. The comparison is exact, including letter case.
bool is_rated_limit_class(std::optional<std::string_view> class_name) {
  return class_name && std::find(k_rated_limit_classes.begin(), k_rated_limit_classes.end(), *class_name) !=
                           k_rated_limit_classes.end();
}

// `{class}.{primary}`, else `{class}.{fallback}`.
CaseResult<std::optional<double>> limit_value(const CgmesObjectStore& store, std::string_view limit,
                                              std::string_view class_name, std::string_view primary,
                                              std::string_view fallback) {
  // The property name is put together from the class, for example `CurrentLimit.value`. The
  // fallback is read only when the primary is absent; an error on the primary is returned without
  // trying it. Callers choose the order: branch ratings prefer `value`, limit groups and voltage
  // limits prefer `normalValue`.
  CaseResult<std::optional<double>> value = read_number(store, limit, core::str_cat(class_name, ".", primary));
  if (!value.ok() || value.value()) return value;
  return read_number(store, limit, core::str_cat(class_name, ".", fallback));
}

void lower_rating(double& rating, double value) {
  // A rating of 0 means that none is set yet, so it must not win as the smallest number. From 0,
  // the values 500, 400 and 450 lead to 500, 400 and again 400.
  if (rating == 0.0 || rating > value) rating = value;
}

// ---- Limit groups ----

struct LimitTarget {
  // The side counts from 1 and is the terminal number of the equipment.
  core::ComponentId equipment;
  std::uint8_t side = 1;
};

CaseResult<core::ComponentId> equipment_component(const CgmesObjectStore& store, std::string_view equipment) {
  return cgmes_component_id(component_kind_of_class(class_of(store, equipment)), equipment);
}

// The targets of a limit set; none when it names neither a terminal nor an equipment.
CaseResult<std::optional<std::vector<LimitTarget>>> limit_set_targets(const CgmesReaderContext& context,
                                                                      std::string_view limit_set) {
  const CgmesObjectStore& store = context.store;
  std::vector<LimitTarget> targets;
  // A terminal reference takes precedence; the equipment reference is looked at only when there is
  // none.
  if (const auto terminal = read_reference(store, limit_set, "OperationalLimitSet.Terminal")) {
    KEL_ASSIGN_OR_RETURN(const std::optional<TerminalReference> reference, terminal_reference(store, *terminal));
    // A terminal that yields no reference leaves the list empty, which differs from returning
    // none: the caller then builds no group, but does not note a missing target either.
    if (reference) targets.push_back(LimitTarget{reference->equipment, reference->terminal});
    return std::optional{std::move(targets)};
  }
  const std::optional<std::string_view> equipment = read_reference(store, limit_set, "OperationalLimitSet.Equipment");
  if (!equipment) return std::optional<std::vector<LimitTarget>>{};
  KEL_ASSIGN_OR_RETURN(const core::ComponentId component, equipment_component(store, *equipment));
  // A limit set on the equipment applies at each of its terminals, so a two-terminal line gets
  // sides 1 and 2. Equipment without terminals still gets side 1, as its limits would be lost
  // otherwise.
  const std::size_t count = std::max<std::size_t>(terminals_of(context, *equipment).size(), 1);
  for (std::size_t side = 1; side <= count; ++side) {
    // The side is stored in eight bits; the clamp keeps a large count from wrapping round to a
    // small side number.
    targets.push_back(LimitTarget{component, static_cast<std::uint8_t>(std::min<std::size_t>(side, 255))});
  }
  return std::optional{std::move(targets)};
}

// A limit's acceptable duration in whole seconds, with a note when it had to be changed.
CaseResult<std::uint64_t> acceptable_duration_seconds(const CgmesObjectStore& store, std::string_view limit_type,
                                                      std::string_view class_name, std::string_view limit,
                                                      CgmesFindings& findings) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> stated,
                       read_number(store, limit_type, "OperationalLimitType.acceptableDuration"));
  // A limit type without a duration gives 0 seconds and no note, as no stated value was changed.
  if (!stated) return std::uint64_t{0};
  const double rounded = std::round(*stated);
  // Two to the power of 64 is exact as a double, whereas the largest 64-bit integer is not and
  // would be rounded up to it. The bound is therefore exclusive.
  constexpr double k_two_to_64 = 18446744073709551616.0;
  // These tests have to precede the cast below, because converting a double outside the integer's
  // range is undefined. The sign is tested on the stated value, so -0.4 is caught although it
  // rounds to zero.
  if (!std::isfinite(*stated) || *stated < 0.0 || rounded >= k_two_to_64) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat(class_name, " `", limit, "` uses OperationalLimitType.acceptableDuration=",
                               cgmes_number_text(*stated),
                               " seconds, which cannot be represented as a nonnegative whole-second duration; Kelvane "
                               "retains the limit with 0 seconds and fresh CGMES emits 0"));
    return std::uint64_t{0};
  }
  const auto seconds = static_cast<std::uint64_t>(rounded);
  // Halves round away from zero: 59.5 becomes 60 and is noted, while 60.0 passes without a note.
  if (rounded != *stated) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat(class_name, " `", limit, "` uses OperationalLimitType.acceptableDuration=",
                               cgmes_number_text(*stated), " seconds; Kelvane rounds it to ", seconds,
                               " whole seconds and fresh CGMES emits the rounded value"));
  }
  return seconds;
}

// ---- Voltage limits ----

// The voltage limits met for one voltage level.
struct VoltageLimitEntry {
  // Holds the tightest bounds seen so far, the highest low and the lowest high. An empty bound
  // means that no record of that kind was accepted.
  std::optional<double> low;
  std::optional<double> high;
  // Views of the accepted records' identities, kept for the messages. They point into the object
  // store, which has to outlive the entry.
  std::vector<std::string_view> limits;
};

// The voltage level a voltage limit's set applies to: its terminal's container, else its
// equipment's container; only a VoltageLevel counts.
std::optional<std::string_view> limit_set_voltage_level(const CgmesObjectStore& store, std::string_view limit_set) {
  std::optional<std::string_view> container;
  // When the set names a terminal, only that terminal's container counts. The equipment is not
  // tried as a substitute if the terminal leads to no container.
  if (const auto terminal = read_reference(store, limit_set, "OperationalLimitSet.Terminal")) {
    container = terminal_container(store, *terminal);
  } else if (const auto equipment = read_reference(store, limit_set, "OperationalLimitSet.Equipment")) {
    if (const auto held = read_reference(store, *equipment, "Equipment.EquipmentContainer")) {
      container = resolve_bay_container(store, *held);
    }
  }
  // A container without a known class fails this comparison as well, so the caller gets either a
  // real VoltageLevel or nothing.
  if (!container || class_of(store, *container) != std::optional<std::string_view>("VoltageLevel")) return std::nullopt;
  return container;
}

// Each record has to pass every test before it touches `entries`. One that fails is reported and
// skipped, and only a read error ends the collection.
CaseResult<void> collect_voltage_limits(const CgmesObjectStore& store, CgmesRelease release,
                                        CgmesIdentityMap<VoltageLimitEntry>& entries, CgmesFindings& findings) {
  // The code is taken from the findings object and not named here, so the caller decides under
  // which code unmapped records are reported.
  const auto unmapped = [&](std::string message) { findings.add(*findings.record_unmapped_code, std::move(message)); };
  for (const std::size_t position : objects_of_class(store, "VoltageLimit")) {
    const std::string_view limit = store.objects()[position].identity;
    const std::optional<std::string_view> limit_set = read_reference(store, limit, "OperationalLimit.OperationalLimitSet");
    if (!limit_set) {
      unmapped(core::str_cat("VoltageLimit `", limit, "` has no OperationalLimitSet and was not mapped"));
      continue;
    }
    const std::optional<std::string_view> voltage_level = limit_set_voltage_level(store, *limit_set);
    if (!voltage_level) {
      unmapped(core::str_cat("VoltageLimit `", limit, "` in OperationalLimitSet `", *limit_set,
                             "` does not target equipment or a terminal in one VoltageLevel and was not mapped"));
      continue;
    }
    const std::optional<std::string_view> limit_type = read_reference(store, limit, "OperationalLimit.OperationalLimitType");
    if (!limit_type) {
      unmapped(core::str_cat("VoltageLimit `", limit, "` has no OperationalLimitType and was not mapped"));
      continue;
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> value,
                         limit_value(store, limit, "VoltageLimit", "normalValue", "value"));
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // values.
    if (!value || !(*value > 0.0)) {
      unmapped(core::str_cat("VoltageLimit `", limit, "` has no finite positive normalValue or value and was not mapped"));
      continue;
    }
    const std::optional<std::string_view> kind = limit_type_kind(store, *limit_type, release);
    // Letter case is ignored here, unlike in the kind tests of `apply_operational_limits`.
    const bool low = kind && ascii_case_equal(*kind, "lowVoltage");
    const bool high = kind && ascii_case_equal(*kind, "highVoltage");
    if (!low && !high) {
      unmapped(core::str_cat("VoltageLimit `", limit, "` has OperationalLimitType kind `", kind.value_or("missing"),
                             "` instead of lowVoltage or highVoltage and was not mapped"));
      continue;
    }
    // The entry is created only now, after the last test, so each level in the map has at least
    // one accepted limit and a non-empty identity list for the messages.
    VoltageLimitEntry& entry = entries[std::string(*voltage_level)];
    // Several records narrow the range: lows of 95 and 98 kV give 98, highs of 120 and 118 kV give
    // 118.
    if (low) entry.low = entry.low ? std::max(*entry.low, *value) : *value;
    if (high) entry.high = entry.high ? std::min(*entry.high, *value) : *value;
    entry.limits.push_back(limit);
  }
  return {};
}

std::string joined_identities(std::span<const std::string_view> identities) {
  std::string text;
  for (const std::string_view identity : identities) {
    if (!text.empty()) text += ", ";
    text += identity;
  }
  return text;
}

// A missing operand means "no bound" and not zero, so the other one is returned as it is; none
// results only when both are missing.
std::optional<double> larger(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::optional<double> smaller(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

void narrow_voltage_level(VoltageLevel& level, const VoltageLimitEntry* entry, CgmesFindings& findings) {
  const std::string_view identity = level.component.local_id();
  // The level's own pair is settled first. If it contradicts itself, both bounds are dropped, and
  // the limit records below are then combined with an open range instead of being measured against
  // bad values.
  if (level.low_voltage_limit_kv && level.high_voltage_limit_kv &&
      *level.low_voltage_limit_kv > *level.high_voltage_limit_kv) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat("VoltageLevel `", identity, "` declares lowVoltageLimit ",
                               cgmes_number_text(*level.low_voltage_limit_kv), " kV above highVoltageLimit ",
                               cgmes_number_text(*level.high_voltage_limit_kv),
                               " kV; both inconsistent VoltageLevel limits were ignored"));
    level.low_voltage_limit_kv.reset();
    level.high_voltage_limit_kv.reset();
  }
  // Placed after the check of the level's own pair, so that levels without any limit record still
  // go through that check.
  if (!entry) return;
  const std::string limits = joined_identities(entry->limits);
  // A pair that contradicts itself is dropped whole, since nothing tells which half is right. The
  // level's own range stays as it is.
  if (entry->low && entry->high && *entry->low > *entry->high) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("VoltageLimit records [", limits, "] for VoltageLevel `", identity,
                               "` form an inconsistent pair: low ", cgmes_number_text(*entry->low),
                               " kV is above high ", cgmes_number_text(*entry->high), " kV; the pair was not mapped"));
    return;
  }
  const std::optional<double> low = larger(level.low_voltage_limit_kv, entry->low);
  const std::optional<double> high = smaller(level.high_voltage_limit_kv, entry->high);
  // Catches records that are consistent in themselves but not with the level. With a level range
  // of 90 to 110 kV and a record low of 115, the combined low of 115 lies above 110, and the level
  // keeps 90 to 110. Equal bounds are accepted.
  if (low && high && *high < *low) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("VoltageLimit records [", limits, "] conflict with the valid VoltageLevel `", identity,
                               "` range; the VoltageLimit records were not mapped"));
    return;
  }
  // Both bounds are assigned together after the last test, so a rejected combination never leaves
  // the level half changed.
  level.low_voltage_limit_kv = low;
  level.high_voltage_limit_kv = high;
  findings.add(k_read_cgmes_value_approximated,
               core::str_cat("VoltageLimit records [", limits, "] were combined with VoltageLevel `", identity,
                             "` into its most restrictive valid lowVoltageLimit/highVoltageLimit pair; fresh CGMES "
                             "emission writes the resulting VoltageLevel fields rather than the individual "
                             "VoltageLimit records"));
}

}  // namespace

// Returns the part after the last dot as a view into the argument, so the argument's storage must
// stay alive. "LimitKind.patl" gives "patl", and text without a dot is returned whole. Trailing
// dots go first, as the last piece would be empty otherwise.
std::string_view cgmes_enumeration_value(std::string_view reference) noexcept {
  while (reference.ends_with('.')) reference.remove_suffix(1);
  if (const std::size_t dot = reference.rfind('.'); dot != std::string_view::npos) reference.remove_prefix(dot + 1);
  return reference;
}

std::optional<std::string_view> limit_type_kind(const CgmesObjectStore& store, std::string_view limit_type,
                                                CgmesRelease release) {
  // The kind lives under a different property and namespace prefix depending on the release;
  // looking up the wrong one would make every limit appear to have no kind.
  const std::string_view property = release == CgmesRelease::Cim100 ? "eu:OperationalLimitType.kind"
                                                                    : "entsoe:OperationalLimitType.limitType";
  const std::optional<std::string_view> target = read_reference(store, limit_type, property);
  if (!target) return std::nullopt;
  return cgmes_enumeration_value(*target);
}

// Lowers `ratings` in place, so values already there take part in the minimum. Limits that cannot
// be used are skipped without a finding; the notes come from `read_class_limits`, which reads the
// same classes for the limit groups.
CaseResult<void> apply_operational_limits(const CgmesObjectStore& store, std::span<const std::string_view> identities,
                                          double kv, CgmesRelease release, BranchRatings& ratings) {
  const std::span<const CgmesObject> objects = store.objects();
  std::vector<std::size_t> sets;
  for (const std::string_view identity : identities) {
    // A set may hang on a terminal or on the equipment, and `identities` can hold both kinds, so
    // both references are followed for each identity. The same set can therefore be collected more
    // than once.
    for (const std::size_t set : referrer_positions(store, "OperationalLimitSet.Terminal", identity)) sets.push_back(set);
    for (const std::size_t set : referrer_positions(store, "OperationalLimitSet.Equipment", identity)) sets.push_back(set);
  }
  if (sets.size() > 1) {
    // In identity order; one identity is one position.
    std::sort(sets.begin(), sets.end(),
              [&](std::size_t a, std::size_t b) { return objects[a].identity < objects[b].identity; });
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  }
  const std::string_view kind_property =
      release == CgmesRelease::Cim100 ? "eu:OperationalLimitType.kind" : "entsoe:OperationalLimitType.limitType";
  for (const std::size_t set : sets) {
    // The lookup follows a property and not a class, so objects of other classes that carry the
    // same reference are filtered out here.
    if (class_at(store, set) != "OperationalLimitSet") continue;
    for (const std::size_t limit :
         referrer_positions(store, "OperationalLimit.OperationalLimitSet", objects[set].identity)) {
      const std::string_view class_name = class_at(store, limit);
      if (!is_rated_limit_class(class_name)) continue;
      // The hit carries the target's position, which lets the reads below go straight to the limit
      // type instead of searching for its identity again.
      const std::optional<CgmesReferenceHit> limit_type =
          read_reference_at(store, limit, "OperationalLimit.OperationalLimitType");
      if (!limit_type) continue;
      std::optional<std::string_view> kind;
      // An unresolved reference has no target to read from. The kind then stays empty and the
      // limit is passed over below.
      if (limit_type->resolved()) {
        if (const auto target = read_reference_at(store, limit_type->target, kind_property)) {
          kind = cgmes_enumeration_value(target->identity);
        }
      }
      const std::string_view limit_identity = objects[limit].identity;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> stated,
                           limit_value(store, limit_identity, class_name, "value", "normalValue"));
      double value = stated.value_or(0.0);
      // A current limit in amperes is turned into three-phase MVA at the given voltage: 1000 A at
      // 110 kV gives 1.732 * 110 * 1000 / 1000, about 190.5 MVA. Active and apparent power limits
      // are used as they are, so all three classes compete for the same rating.
      if (class_name == "CurrentLimit") value = kv * k_sqrt3 * value / 1000.0;
      // The value is read before this test, so a read error ends the call even for a limit that
      // has no kind.
      if (!kind) continue;
      if (*kind == "patl") {
        lower_rating(ratings.rate_a, value);
      } else if (*kind == "tatl") {
        std::optional<double> duration;
        if (limit_type->resolved()) {
          KEL_ASSIGN_OR_RETURN(duration,
                               read_number_at(store, limit_type->target, "OperationalLimitType.acceptableDuration"));
        }
        // The duration picks between two ratings: 60 seconds or less lowers rating C, 900 seconds
        // lowers rating B. A missing duration counts as a long one and goes to B.
        lower_rating(duration && *duration <= k_short_duration_seconds ? ratings.rate_c : ratings.rate_b, value);
      } else if (*kind == "tc" || *kind == "tct") {
        // These two kinds go to rating C whatever duration their type states.
        lower_rating(ratings.rate_c, value);
      }
    }
  }
  return {};
}

CaseResult<void> equipment_branch_ratings(const CgmesReaderContext& context, std::string_view equipment, double kv,
                                          CgmesRelease release, BranchRatings& ratings) {
  // Limits may be attached to either end or to the equipment itself, so all of these identities
  // are searched in one call. That way a set reached by two routes is still applied once.
  std::vector<std::string_view> identities = terminals_of(context, equipment);
  identities.push_back(equipment);
  return apply_operational_limits(context.store, identities, kv, release, ratings);
}

// Reads the limits of one class out of one set. Skipped records are reported, and none is returned
// when no record was kept, so the caller can tell an absent class from an empty limit set.
CaseResult<std::optional<LimitSet>> read_class_limits(const CgmesObjectStore& store, std::string_view limit_set,
                                                      std::string_view class_name, CgmesRelease release,
                                                      CgmesFindings& findings) {
  LimitSet limits;
  bool retained = false;
  for (const std::string_view limit : referrers(store, "OperationalLimit.OperationalLimitSet", limit_set)) {
    if (class_of(store, limit) != std::optional<std::string_view>(class_name)) continue;
    const std::optional<std::string_view> limit_type =
        read_reference(store, limit, "OperationalLimit.OperationalLimitType");
    if (!limit_type) {
      findings.add(*findings.record_unmapped_code,
                   core::str_cat(class_name, " `", limit, "` has no OperationalLimitType and was not retained"));
      continue;
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> value,
                         limit_value(store, limit, class_name, "normalValue", "value"));
    // NaN fails the comparison too, so it is dropped along with missing, zero and negative values.
    if (!value || !(*value > 0.0)) {
      findings.add(*findings.record_unmapped_code,
                   core::str_cat(class_name, " `", limit,
                                 "` has a missing, nonfinite, or nonpositive value and was not retained"));
      continue;
    }
    const std::optional<std::string_view> kind = limit_type_kind(store, *limit_type, release);
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> infinite,
                         read_boolean(store, *limit_type, "OperationalLimitType.isInfiniteDuration"));
    // The explicit flag outranks the kind. Only without it does the kind decide, and a limit with
    // neither is temporary. A flag of true on a type of kind `tatl` gives a permanent limit, with
    // the disagreement noted below.
    const bool permanent = infinite ? *infinite : kind == std::optional<std::string_view>("patl");
    std::string name = object_name(store, limit);
    const std::string_view expected = permanent ? "patl" : "tatl";
    // A limit without a kind is not noted, as there is no stated kind to differ from. Kinds beyond
    // the two expected ones are: a temporary limit of kind `tct` is kept, with a note that `tatl`
    // will be written.
    if (kind && !ascii_case_equal(*kind, expected)) {
      findings.add(k_read_cgmes_value_approximated,
                   core::str_cat(class_name, " `", limit, "` uses OperationalLimitType kind `", *kind,
                                 "`; Kelvane retains it as a ", permanent ? "permanent" : "temporary",
                                 " limit and fresh CGMES emits kind `", expected, "`"));
    }
    retained = true;
    if (permanent) {
      // The model has room for one permanent limit per class, so the first is taken without a note
      // and later ones have to compete with it.
      if (!limits.permanent_limit) {
        limits.permanent_limit = *value;
        limits.permanent_limit_name = std::move(name);
        continue;
      }
      findings.add(k_read_cgmes_value_approximated,
                   core::str_cat("OperationalLimitSet `", limit_set, "` contains several permanent ", class_name,
                                 " values; the smallest is retained"));
      // The name moves together with the value, so the pair always comes from one record. After
      // 800 and 750 the result is 750 with the second name; on a tie the first name stays.
      if (*value < *limits.permanent_limit) {
        limits.permanent_limit = *value;
        limits.permanent_limit_name = std::move(name);
      }
      continue;
    }
    // Read for temporary limits only, so a permanent limit never causes a note about its duration.
    KEL_ASSIGN_OR_RETURN(const std::uint64_t seconds,
                         acceptable_duration_seconds(store, *limit_type, class_name, limit, findings));
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> fictitious,
                         read_boolean(store, limit, "IdentifiedObject.isFictitious"));
    // Temporary limits are all kept, in the order they are met, and are neither merged nor reduced
    // to the smallest. A missing fictitious flag counts as false.
    limits.temporary_limits.push_back(TemporaryLimit{std::move(name), *value, seconds, fictitious.value_or(false)});
  }
  if (!retained) return std::optional<LimitSet>{};
  return std::optional{std::move(limits)};
}

CaseResult<std::vector<OperationalLimitGroup>> read_limit_groups(const CgmesReaderContext& context,
                                                                 CgmesRelease release, CgmesFindings& findings) {
  const CgmesObjectStore& store = context.store;
  // Notes are collected in a separate list and reach the caller's list only after the last set was
  // read. If a read error ends the method early, the caller's findings stay as they were.
  CgmesFindings found;
  // The separate list starts with the default code, so the caller's choice has to be carried over
  // before the first note.
  found.record_unmapped_code = findings.record_unmapped_code;
  std::vector<OperationalLimitGroup> groups;
  for (const std::size_t position : objects_of_class(store, "OperationalLimitSet")) {
    const std::string_view limit_set = store.objects()[position].identity;
    KEL_ASSIGN_OR_RETURN(const std::optional<std::vector<LimitTarget>> targets,
                         limit_set_targets(context, limit_set));
    if (!targets) {
      found.add(*found.record_unmapped_code,
                core::str_cat("OperationalLimitSet `", limit_set, "` has neither a Terminal nor Equipment target"));
      continue;
    }
    // The slots follow the order of `k_rated_limit_classes`: 0 current, 1 active power, 2 apparent
    // power. The assignments to the group below rely on this, so both must change together.
    std::array<std::optional<LimitSet>, 3> limits;
    for (std::size_t i = 0; i < k_rated_limit_classes.size(); ++i) {
      KEL_ASSIGN_OR_RETURN(limits[i], read_class_limits(store, limit_set, k_rated_limit_classes[i], release, found));
    }
    // A set that kept no rated limit, for instance one holding only voltage limits, produces no
    // group.
    if (!limits[0] && !limits[1] && !limits[2]) continue;
    // Each target gets its own copy of the limits under the same id. A set on a two-terminal line
    // becomes two groups, so an id is unique only together with equipment and terminal.
    for (const LimitTarget& target : *targets) {
      OperationalLimitGroup group{.equipment = target.equipment, .terminal = target.side, .id = std::string(limit_set)};
      group.current_limits = limits[0];
      group.active_power_limits = limits[1];
      group.apparent_power_limits = limits[2];
      groups.push_back(std::move(group));
    }
  }
  for (CgmesFinding& finding : found.entries) findings.entries.push_back(std::move(finding));
  return groups;
}

CaseResult<void> apply_voltage_limits(const CgmesObjectStore& store, CgmesRelease release,
                                      std::vector<VoltageLevel>& voltage_levels, CgmesFindings& findings) {
  CgmesIdentityMap<VoltageLimitEntry> entries;
  // All records are collected before any level is changed: the tightest bound is known only at the
  // end, and a read error here leaves every level untouched.
  if (auto collected = collect_voltage_limits(store, release, entries, findings); !collected.ok()) return collected;
  for (VoltageLevel& level : voltage_levels) {
    const auto entry = entries.find(level.component.local_id());
    // Levels without a record are passed on with a null entry instead of being skipped, because
    // their own declared range still has to be checked.
    narrow_voltage_level(level, entry == entries.end() ? nullptr : &entry->second, findings);
  }
  return {};
}

}  // namespace kelvane::tx
