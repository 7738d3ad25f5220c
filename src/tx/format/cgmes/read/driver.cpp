// The CGMES read driver.
#include "tx/format/cgmes/read/driver.h"

#include <utility>

#include "core/validation/diagnostic.h"

namespace kelvane::tx {
namespace {

constexpr std::array<core::DiagnosticArea, 1> k_areas{core::DiagnosticArea{"tx.format.cgmes", k_cgmes_read_diagnostics}};

// The read itself. The set's RDF/XML documents reach the network through the network assembly,
// which this build does not include.
CaseResult<BalancedNetwork> read_cgmes(CgmesProfileSet set, const std::optional<std::string>& case_name,
                                       CgmesFindings& findings) {
  static_cast<void>(set);
  static_cast<void>(case_name);
  static_cast<void>(findings);
  return cgmes_assembly_not_built_error();
}

}  // namespace

std::span<const core::DiagnosticArea> cgmes_read_diagnostic_areas() noexcept { return k_areas; }

CaseError cgmes_assembly_not_built_error() {
  return cgmes_read_error("CGMES network assembly is not available in this build");
}

CaseResult<BalancedNetwork> read_cgmes_profile_set(CgmesProfileSet set, std::optional<std::string> case_name,
                                                   ReaderContext& context) {
  CgmesFindings findings;
  CaseResult<BalancedNetwork> read = read_cgmes(std::move(set), case_name, findings);
  for (CgmesFinding& finding : findings.entries) {
    record_finding(context, *finding.code, std::move(finding.message));
  }
  return read;
}

CaseResult<BalancedNetwork> gather_cgmes_profile_set(const core::Source& source, ReaderContext& context) {
  CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(source);
  if (!set.ok()) return std::move(set).error();
  return read_cgmes_profile_set(std::move(set).value(), cgmes_case_name(source.name()), context);
}

CaseResult<BalancedNetwork> read_cgmes_buffer(std::string_view bytes, std::optional<std::string_view> name,
                                              ReaderContext& context) {
  if (CaseResult<void> declared = reject_cgmes_dtd(bytes); !declared.ok()) return std::move(declared).error();
  CgmesProfileSet set;
  set.push_back(CgmesProfileDocument{std::string{name.value_or("profile.xml")}, std::string{bytes}});
  return read_cgmes_profile_set(std::move(set), std::nullopt, context);
}

}  // namespace kelvane::tx
