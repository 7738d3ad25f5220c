// Operational limits: branch ratings, operational limit groups and voltage-level limits.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

CaseResult<std::vector<OperationalLimitGroup>> read_limit_groups(const CgmesReaderContext& context,
                                                                 CgmesRelease release, CgmesFindings& findings);

// Narrows the voltage levels' ranges by their voltage limits.
CaseResult<void> apply_voltage_limits(const CgmesObjectStore& store, CgmesRelease release,
                                      std::vector<VoltageLevel>& voltage_levels, CgmesFindings& findings);

// ---- Ratings of branches and windings ----

// The thermal ratings in MVA of one branch or winding: permanent limits give A, temporary limits
// B, short temporary (60 s or less) and tripping limits C. 0 means unrated.
struct BranchRatings {
  double rate_a = 0.0;
  double rate_b = 0.0;
  double rate_c = 0.0;
};

// Folds the active power, apparent power and current limits of the limit sets attached to each
// identity (terminal or equipment) into the ratings, keeping the smallest value per rating;
// currents become MVA at `kv`. Limits without a type or of another kind do not count; a stated
// value that is not a finite number fails.
CaseResult<void> apply_operational_limits(const CgmesObjectStore& store, std::span<const std::string_view> identities,
                                          double kv, CgmesRelease release, BranchRatings& ratings);

// The same over the equipment's terminals (in sequence order), then the equipment itself.
CaseResult<void> equipment_branch_ratings(const CgmesReaderContext& context, std::string_view equipment, double kv,
                                          CgmesRelease release, BranchRatings& ratings);

// ---- Limit sets ----

// The kind of a limit type ("patl", "tatl", "highVoltage" ...): the enumeration value its
// `eu:OperationalLimitType.kind` (3.0) or `entsoe:OperationalLimitType.limitType` (2.4.15) refers
// to; none when the property is absent or a literal.
std::optional<std::string_view> limit_type_kind(const CgmesObjectStore& store, std::string_view limit_type,
                                                CgmesRelease release);

// The retained limits of one class ("CurrentLimit", "ActivePowerLimit", "ApparentPowerLimit") of a
// limit set; none when no limit of that class was retained. Limits left out are findings.
CaseResult<std::optional<LimitSet>> read_class_limits(const CgmesObjectStore& store, std::string_view limit_set,
                                                      std::string_view class_name, CgmesRelease release,
                                                      CgmesFindings& findings);

// The value of a CIM enumeration reference: the text after its last '.', an empty piece after a
// trailing '.' not counted ("LimitTypeKind.patl" gives "patl").
std::string_view cgmes_enumeration_value(std::string_view reference) noexcept;

}  // namespace kelvane::tx
