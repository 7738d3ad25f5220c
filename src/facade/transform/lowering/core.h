// The lowering core: voltage bases, merged balanced buses, the element passes with their
// checkpoints, the assembled and validated balanced network, and the history entry.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/validation/diagnostic.h"
#include "dist/model/records.h"
#include "facade/lib/history.h"
#include "facade/transform/lowering/context.h"
#include "facade/transform/lowering/plan.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade::lowering {

inline constexpr core::DiagnosticInfo k_unknown_source_bus{
    "TRANSFORM.MULTI_TO_BALANCED.UNKNOWN_SOURCE_BUS", core::Severity::Error, std::nullopt,
    "a voltage source references a bus the payload does not declare", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_invalid_phase_reference{
    "TRANSFORM.MULTI_TO_BALANCED.INVALID_PHASE_REFERENCE", core::Severity::Error, std::nullopt,
    "a phase reference names a conductor the element does not have", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_balanced_value_domain{
    "TRANSFORM.MULTI_TO_BALANCED.BALANCED_VALUE_DOMAIN", core::Severity::Warning, std::nullopt,
    "a lowered value is outside the domain the balanced model states", core::CodeStatus::active()};

// The refusal of a whole lowering: every finding collected so far, in order, and the base.
struct LoweringRefusal {
  std::vector<core::Diagnostic> diagnostics;
  double base_mva = 0;
};

struct LoweringResult {
  tx::BalancedNetwork network;
  std::vector<core::Diagnostic> diagnostics;
  HistoryEntry entry;
  std::map<std::string, std::string, std::less<>> merged_buses;
  std::vector<std::string> removed_switches;
};

// One base link per lowerable transformer whose winding buses are both declared.
struct TransformerBaseLink {
  std::size_t first_bus = 0;
  std::size_t second_bus = 0;
  double first_v_ref = 0;
  double second_v_ref = 0;
};
std::vector<TransformerBaseLink> transformer_base_links(const dist::MulticonductorNetworkTables& network,
                                                        const LoweringContext& context, const NameLookup& lookup);

// Runs the core over a context built for this network; consumes the context.
std::variant<LoweringResult, LoweringRefusal> run_lowering_core(const dist::MulticonductorNetworkTables& network,
                                                                LoweringContext context);

}  // namespace kelvane::facade::lowering
