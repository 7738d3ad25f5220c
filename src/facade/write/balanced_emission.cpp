// Emission of a balanced network with its module's envelope.
#include "facade/write/balanced_emission.h"

#include <utility>

#include "facade/lib/payload.h"
#include "facade/write/case_output.h"
#include "facade/write/same_format.h"
#include "matrix/io/gridfm/export.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/write_dispatch.h"

namespace kelvane::facade {
namespace {

core::Result<core::EmittedOutput> with_extra(core::Result<core::EmittedOutput> outcome,
                                             std::vector<core::Diagnostic> extra) {
  if (!outcome.ok()) return outcome;
  for (core::Diagnostic& diagnostic : extra) outcome.value().diagnostics.push_back(std::move(diagnostic));
  return outcome;
}

}  // namespace

core::Result<core::EmittedOutput> emit_module_with_envelope(const GeneralModule& module, const tx::BalancedNetwork& network,
                                                            std::string_view target, const core::OutputTarget& output,
                                                            bool own_value, std::vector<core::Diagnostic> extra) {
  // Steps 1 to 6: the envelope under the module's rules (each insertion checks its limit, ids and
  // spans, in the order sources, source map, diagnostics, history, extensions).
  KEL_ASSIGN_OR_RETURN(ModuleRecords records, copy_module_records(module.records()));
  // Step 7: a derived network never carries the source; the module's own value carries it only
  // into its own format, and only while it is still the value read from it. A .raw source goes to
  // every .raw revision: the path writer copies it into its own revision and notes a downgrade.
  const bool keeps_source = own_value && (source_matches_target_format(module.envelope(), target) ||
                                          psse_source_for_psse_target(module.envelope(), target));
  if (!keeps_source) {
    records.envelope().set_retained_source(std::nullopt);
    records.envelope().set_value_as_read(false);
  }
  const BalancedNetworkModule emitted{network, std::move(records)};

  const std::optional<tx::FormatInfo> info = tx::lookup_format_info(target);
  if (info && info->id == tx::FormatToken::pypsa_csv) {
    return with_extra(write_pypsa_case_to_path(emitted, CaseWriteOptions{}, output), std::move(extra));
  }
  if (info && info->id == tx::FormatToken::gridfm) {
    // One snapshot (scenario 0) with the default export options.
    auto exported = matrix::write_gridfm_dataset({matrix::GridfmSnapshot{network, 0}}, matrix::GridfmExportOptions{});
    if (!exported.ok()) return matrix::matrix_error_to_error(exported.error());
    matrix::GridfmExport& written = exported.value();
    return with_extra(core::write_artifacts(output, core::OutputLayout::Directory, core::OutputFidelity::Canonical,
                                            std::move(written.artifacts), std::move(written.findings)),
                      std::move(extra));
  }
  const std::optional<tx::CaseFormatName> format = tx::parse_case_format_name(target);
  if (!format) return target_format_error(target, type_name(network));
  return with_extra(write_case_to_path(emitted, *format, CaseWriteOptions{}, output), std::move(extra));
}

}  // namespace kelvane::facade
