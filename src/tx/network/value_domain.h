// Value-domain findings: bus and generator values that no power-flow model accepts.
#pragma once

#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_validate_balanced_value_domain{
    "VALIDATE.BALANCED.VALUE_DOMAIN", core::Severity::Warning, std::nullopt,
    "a balanced payload value is outside the domain the model states", core::CodeStatus::active()};

// One warning per offending value, buses first (`vm` then `va` of each), then generators (`mbase`
// then `vg` of each): a bus `vm` not in (0, 2], a bus `va` beyond ±2000 degrees or not finite, a
// generator `mbase` or `vg` that is not a finite positive number. Each finding's message is
// "{element}: `{field}` is {value} ({reason}); the repair sets {repaired}", its target
// "/{collection}/{position}/{field}" and its details "element", "field", "value", "repaired_value"
// (null when not finite) and "reason". Changes nothing; never fails.
std::vector<core::Diagnostic> scan_value_domain(const BalancedNetwork& network);

}  // namespace kelvane::tx
