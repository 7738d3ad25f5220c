// The CGMES read driver: one gathered profile set read into a balanced network, with the reader's
// findings turned into diagnostics of the caller's read context whether the read succeeds or not.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/source/source.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/registry.h"
#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/mod/read_dispatch.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_cgmes_value_defaulted{
    "READ.CGMES.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value absent from the CGMES profile set was defaulted", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_cgmes_value_approximated{
    "READ.CGMES.VALUE_APPROXIMATED", core::Severity::Warning, std::nullopt,
    "a CGMES value was represented through an explicit approximation", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_cgmes_record_unmapped{
    "READ.CGMES.RECORD_UNMAPPED", core::Severity::Warning, std::nullopt,
    "a CGMES record has no representation in the balanced network model", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_cgmes_field_unmapped{
    "READ.CGMES.FIELD_UNMAPPED", core::Severity::Warning, std::nullopt,
    "a field on a mapped CGMES record has no representation in the balanced network model",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_cgmes_topology_calculated{
    "READ.CGMES.TOPOLOGY_CALCULATED", core::Severity::Remark, std::nullopt,
    "the set carries no TopologicalNode data, so buses were calculated from ConnectivityNodes and switch positions",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_cgmes_connectivity_insufficient{
    "READ.CGMES.CONNECTIVITY_INSUFFICIENT", core::Severity::Error, core::ErrorCategory::Parse,
    "the set carries neither TopologicalNode data nor enough connectivity to calculate buses",
    core::CodeStatus::active()};

inline constexpr core::DiagnosticInfo k_read_cgmes_model_missing{
    "READ.CGMES.MODEL_MISSING", core::Severity::Error, core::ErrorCategory::Parse,
    "a model the set's documents depend on is held by no document of the set", core::CodeStatus::active()};

// Every code the CGMES reader raises as a finding.
inline constexpr std::array<const core::DiagnosticInfo*, 7> k_cgmes_read_diagnostics{
    &k_read_cgmes_value_defaulted,     &k_read_cgmes_value_approximated,   &k_read_cgmes_record_unmapped,
    &k_read_cgmes_field_unmapped,      &k_read_cgmes_topology_calculated, &k_read_cgmes_connectivity_insufficient,
    &k_read_cgmes_model_missing};

// The registry area "tx.format.cgmes": the entries above.
std::span<const core::DiagnosticArea> cgmes_read_diagnostic_areas() noexcept;

// One finding of the reader: a message and its registered code.
struct CgmesFinding {
  std::string message;
  const core::DiagnosticInfo* code = nullptr;
};

// The reader's append-only finding list; notes on records the network cannot carry use
// `record_unmapped_code`.
struct CgmesFindings {
  std::vector<CgmesFinding> entries;
  const core::DiagnosticInfo* record_unmapped_code = &k_read_cgmes_record_unmapped;

  void add(const core::DiagnosticInfo& code, std::string message) {
    entries.push_back(CgmesFinding{std::move(message), &code});
  }
};

// Reads the set (taken over) into a network. Whatever the outcome, every finding becomes a
// diagnostic of `context` (its entry's severity, the message folded to one line, the context's
// current span attached) in the order found; the result is returned unchanged. The one exception:
// when the read fails and a document marked `utf8_unchecked` is not UTF-8, the first such document
// is refused as the gathering refuses it, and no finding is recorded.
CaseResult<BalancedNetwork> read_cgmes_profile_set(CgmesProfileSet set, std::optional<std::string> case_name,
                                                   ReaderContext& context);

// Collects the profile set of a directory, file or in-memory source and reads it with the case
// name the source's name gives.
CaseResult<BalancedNetwork> gather_cgmes_profile_set(const core::Source& source, ReaderContext& context);

// One buffer declared as CGMES: refused when it holds a declaration, else read as a one-document
// set named `name` ("profile.xml" when none), without a case name.
CaseResult<BalancedNetwork> read_cgmes_buffer(std::string_view bytes, std::optional<std::string_view> name,
                                              ReaderContext& context);

}  // namespace kelvane::tx
