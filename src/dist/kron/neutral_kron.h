// Neutral Kron reduction of a distribution network: every bus loses its one neutral conductor,
// held at zero voltage. Lines keep the Schur complement of their series impedance on the neutral;
// shunt admittances, terminal maps, limits and bounds lose the neutral's row, column or entry.
//
// The pass never changes its input: it changes its own holder through copy-on-write access, so
// the caller's network is copied on the first change and stays as it was; a failure returns the
// error only.
#pragma once

#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "dist/collect/dist_error.h"
#include "dist/kron/kron_report.h"
#include "dist/model/network.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_transform_dist_neutral_kron_reduced{
    "TRANSFORM.DIST.NEUTRAL_KRON_REDUCED", core::Severity::Remark, std::nullopt,
    "an explicit grounded neutral was eliminated by Kron reduction", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_transform_dist_neutral_kron_forced_ground{
    "TRANSFORM.DIST.NEUTRAL_KRON_FORCED_GROUND", core::Severity::Warning, std::nullopt,
    "a neutral was treated as ideally grounded before Kron reduction", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_transform_dist_kron_untyped_retained{
    "TRANSFORM.DIST.KRON_UNTYPED_RETAINED", core::Severity::Warning, std::nullopt,
    "untyped source objects were retained unchanged through neutral reduction", core::CodeStatus::active()};

// The entries above (area "dist.kron").
std::span<const core::DiagnosticInfo* const> neutral_kron_diagnostics() noexcept;

struct NeutralKronOptions {
  // Bus id (matched ignoring ASCII case) to the terminal to eliminate there, in key byte order.
  std::map<std::string, std::string> neutral_overrides;
  // Eliminate a neutral the bus does not list as grounded, as if ideally grounded.
  bool allow_forced_ideal_ground = false;
};

struct KronReductionOutcome {
  KronReductionReport report;
  std::vector<core::Diagnostic> findings;  // one per eliminated neutral, then the untyped-object warning
  MulticonductorNetwork network;
};

// Reduces the network; the first failure is a `kron_reduction` error with its message. A network
// without any neutral comes back as the same shared record, with an empty report, no findings and
// no report member in its extras. Otherwise the report is stored as the extras member
// "kelvane_neutral_kron" (replacing one of that name) and "bmopf_terminal_conventions" loses the
// eliminated names from its "neutral" list.
std::variant<KronReductionOutcome, DistError> neutral_kron_reduce(MulticonductorNetwork network,
                                                                 const NeutralKronOptions& options = {});
// The same reduction without the report member in the extras, for a caller that writes the report
// there itself together with its own (the terminal conventions are still pruned).
std::variant<KronReductionOutcome, DistError> neutral_kron_reduce_unrecorded(MulticonductorNetwork network,
                                                                            const NeutralKronOptions& options = {});

// A line code with the conductor at `position` eliminated as the reduction eliminates a neutral
// (the Schur complement of the series impedance, the shunt matrices without its row and column,
// the same name, extras and limits, `source` "kron_reduction"); otherwise the failure's message.
std::variant<DistLineCode, std::string> kron_reduce_line_code(const DistLineCode& code, std::size_t position);

}  // namespace kelvane::dist
