// Writing a transmission case to a path or to memory.
#include "facade/write/case_output.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "facade/collect/source_text.h"
#include "tx/format/cgmes/write/driver.h"
#include "tx/format/mod/write_dispatch.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/writer.h"
#include "tx/format/pypsa/writer.h"
#include "tx/indexed/bus_merge.h"
#include "tx/network/star_expansion.h"

namespace kelvane::facade {
namespace {

using core::OutputFidelity;
using core::OutputLayout;

core::ArtifactPath fixed_path(std::string_view name) {
  // The fixed artifact names are valid portable paths, so this cannot fail.
  return std::move(core::new_artifact_path(std::string{name})).value();
}

core::Result<core::EmittedOutput> write_one(const core::OutputTarget& output, std::string_view name, std::string bytes,
                                            OutputFidelity fidelity, std::vector<core::Diagnostic> diagnostics) {
  std::vector<core::Artifact> artifacts;
  artifacts.push_back(core::Artifact{fixed_path(name), std::move(bytes)});
  return core::write_artifacts(output, OutputLayout::File, fidelity, std::move(artifacts), std::move(diagnostics));
}

// A CGMES source copied through, when the module's source is one: a directory file by file, or
// one buffer under its own name ("case.zip" when that name is no portable artifact path). The one
// buffer lands at a path that ends in its own extension (an archive at "set.zip") as that file;
// at any other path (a folder's name) it is written inside a folder of that name, since a reader
// recognises an archive or document by its extension and a folder by the files it holds.
std::optional<core::Result<core::EmittedOutput>> copy_cgmes_source(const core::Source& source,
                                                                   const core::OutputTarget& output) {
  if (!source.declared_format() || source.declared_format()->text() != "cgmes") return std::nullopt;
  if (source.is_directory()) {
    auto listing = core::list_source_directory(source);
    if (!listing.ok()) return core::Result<core::EmittedOutput>{std::move(listing).error()};
    std::vector<core::Artifact> artifacts;
    for (const std::string& entry : listing.value()) {
      auto child = core::acquire_child_buffer(source, entry);
      if (!child.ok()) return core::Result<core::EmittedOutput>{std::move(child).error()};
      auto path = core::new_artifact_path(entry);
      if (!path.ok()) return core::Result<core::EmittedOutput>{std::move(path).error()};
      artifacts.push_back(core::Artifact{std::move(path).value(), std::string{child.value()->text()}});
    }
    return core::write_artifacts(output, OutputLayout::Directory, OutputFidelity::ExactSameFormat,
                                 std::move(artifacts), {});
  }
  if (core::acquired_buffers(source).size() != 1) return std::nullopt;
  auto primary = core::acquire_primary_buffer(source);
  if (!primary.ok()) return core::Result<core::EmittedOutput>{std::move(primary).error()};
  const std::string_view component = final_component(source.name());
  auto name = core::is_valid_utf8(component) ? core::new_artifact_path(std::string{component})
                                             : core::new_artifact_path(std::string{});
  core::ArtifactPath artifact = name.ok() ? std::move(name).value() : fixed_path("case.zip");
  const std::optional<std::string> extension = name_extension(artifact.text());
  const bool folder = output.kind() == core::OutputTarget::Kind::Path && extension &&
                      name_extension(output.text()) != extension;
  std::vector<core::Artifact> artifacts;
  artifacts.push_back(core::Artifact{std::move(artifact), std::string{primary.value()->text()}});
  return core::write_artifacts(output, folder ? OutputLayout::Directory : OutputLayout::File,
                               OutputFidelity::ExactSameFormat, std::move(artifacts), {});
}

// The declared format of the source names the target's dispatcher format.
bool declared_names(const core::Source& source, tx::CaseFormat format) {
  if (!source.declared_format()) return false;
  const auto declared = tx::parse_case_format_name(source.declared_format()->text());
  return declared && declared->format == format;
}

// The revision a PSS/E source text states (after a byte-order mark, when it is UTF-8), if any.
std::optional<std::uint32_t> source_revision(std::string_view bytes) {
  const std::string_view text = without_utf8_bom(bytes);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  tx::CaseResult<std::uint32_t> revision = tx::read_psse_revision(text);
  if (!revision.ok()) return std::nullopt;
  return revision.value();
}

// The CGMES profile set of a network, written as a directory of its four documents.
core::Result<core::EmittedOutput> write_cgmes_set(const tx::BalancedNetwork& network, const core::OutputTarget& output,
                                                  std::vector<core::Diagnostic> diagnostics) {
  tx::CaseResult<tx::CgmesOutput> written = tx::emit_cgmes(network);
  if (!written.ok()) return tx::case_error_to_error(std::move(written).error());
  std::vector<core::Artifact> artifacts;
  for (tx::CgmesArtifact& artifact : written.value().artifacts) {
    // The CGMES writer emits portable fixed names.
    artifacts.push_back(core::Artifact{fixed_path(artifact.name), std::move(artifact.content)});
  }
  for (core::Diagnostic& finding : written.value().findings) diagnostics.push_back(std::move(finding));
  return core::write_artifacts(output, OutputLayout::Directory, OutputFidelity::Canonical, std::move(artifacts),
                               std::move(diagnostics));
}

core::Result<tx::CaseText> run_write_case(const tx::BalancedNetwork& network, tx::CaseFormatName target) {
  if (!tx::case_format_writer_built(target.format)) {
    return tx::writer_not_built_error(tx::case_format_name_token(target));
  }
  tx::CaseResult<tx::CaseText> text = tx::write_case(network, target);
  if (!text.ok()) return tx::case_error_to_error(std::move(text).error());
  return std::move(text).value();
}

}  // namespace

core::Result<core::EmittedOutput> write_case_to_path(const BalancedNetworkModule& module, tx::CaseFormatName target,
                                                     const CaseWriteOptions& options,
                                                     const core::OutputTarget& output) {
  const tx::BalancedNetwork& network = module.value();
  const std::optional<core::Source>& source = module.envelope().retained_source();
  const bool policy = options.gen_cost_policy.in_force();

  if (target.format == tx::CaseFormat::cgmes) {
    if (policy) {
      auto patched = tx::apply_gen_cost_policy(network, options.gen_cost_policy);
      if (!patched.ok()) return tx::case_error_to_error(std::move(patched).error());
      return write_cgmes_set(patched.value().first, output, std::move(patched.value().second));
    }
    if (source) {
      if (auto copied = copy_cgmes_source(*source, output)) return std::move(*copied);
    }
    return write_cgmes_set(network, output, {});
  }

  const bool iidm = target.format == tx::CaseFormat::xiidm || target.format == tx::CaseFormat::jiidm;
  if (iidm && !policy && source && declared_names(*source, target.format) &&
      core::acquired_buffers(*source).size() == 1) {
    KEL_ASSIGN_OR_RETURN(core::SourceBufferRef primary, core::acquire_primary_buffer(*source));
    return write_one(output, target.format == tx::CaseFormat::xiidm ? "case.xiidm" : "case.jiidm",
                     std::string{primary->text()}, OutputFidelity::ExactSameFormat, {});
  }

  if (policy) {
    auto patched = tx::apply_gen_cost_policy(network, options.gen_cost_policy);
    if (!patched.ok()) return tx::case_error_to_error(std::move(patched).error());
    KEL_ASSIGN_OR_RETURN(tx::CaseText text, run_write_case(patched.value().first, target));
    std::vector<core::Diagnostic> diagnostics = std::move(patched.value().second);
    for (core::Diagnostic& diagnostic : text.diagnostics) diagnostics.push_back(std::move(diagnostic));
    return write_one(output, "case", std::move(text.text),
                     text.canonical ? OutputFidelity::Canonical : OutputFidelity::ExactSameFormat,
                     std::move(diagnostics));
  }

  // A base no per-unit value can be formed from (`baseMVA = 100/0;`) is an error of the read: the
  // source is not replayed as an exact write of such a value.
  const double base = network->base_mva;
  if (source && std::isfinite(base) && base > 0.0) {
    auto primary = core::acquire_primary_buffer(*source);
    if (primary.ok() && declared_names(*source, target.format) && core::is_valid_utf8(primary.value()->text())) {
      // A PSS/E source is copied only when its text states the target revision.
      const bool copy = target.format != tx::CaseFormat::psse ||
                        source_revision(primary.value()->text()) == std::optional<std::uint32_t>{target.psse_revision};
      if (copy) {
        return write_one(output, "case", std::string{primary.value()->text()}, OutputFidelity::ExactSameFormat, {});
      }
    }
  }

  KEL_ASSIGN_OR_RETURN(tx::CaseText text, run_write_case(network, target));
  if (source && target.format == tx::CaseFormat::psse && network->source_format == tx::SourceFormat::psse) {
    auto primary = core::acquire_primary_buffer(*source);
    const std::optional<std::uint32_t> revision =
        primary.ok() ? source_revision(primary.value()->text()) : std::nullopt;
    if (revision && *revision > target.psse_revision) {
      text.diagnostics.push_back(core::new_diagnostic(
          tx::k_emit_psse_downgraded,
          core::str_cat("PSS/E source is revision ", *revision, " but the emission target is revision ",
                        target.psse_revision, "; the older layout drops fields the source carried (emit as psse",
                        *revision, " to keep them)")));
    }
  }
  return write_one(output, "case", std::move(text.text),
                   text.canonical ? OutputFidelity::Canonical : OutputFidelity::ExactSameFormat,
                   std::move(text.diagnostics));
}

core::Result<core::EmittedOutput> write_pypsa_case_to_path(const BalancedNetworkModule& module,
                                                           const CaseWriteOptions& options,
                                                           const core::OutputTarget& output) {
  tx::BalancedNetwork network = module.value();
  std::vector<core::Diagnostic> diagnostics;
  if (options.gen_cost_policy.in_force()) {
    auto patched = tx::apply_gen_cost_policy(network, options.gen_cost_policy);
    if (!patched.ok()) return tx::case_error_to_error(std::move(patched).error());
    network = std::move(patched.value().first);
    diagnostics = std::move(patched.value().second);
  }
  // PyPSA has no switch: the buses closed switches join are written as one.
  // Nor a branch of no impedance, which its power flow divides by: such a branch is a closed switch.
  const tx::BusBranchView view =
      tx::bus_branch_view(network, tx::BusBranchLevels::merged, tx::ZeroImpedanceBranches::switched);
  // Nor a three-winding transformer: each is written as its star expansion.
  auto stars = tx::star_write_view(view.network_of(network));
  if (!stars.ok()) return tx::case_error_to_error(std::move(stars).error());
  tx::PypsaCsvOutput written = tx::write_pypsa_csv(stars.value().network_of(view.network_of(network)));
  for (core::Diagnostic& finding : written.findings) diagnostics.push_back(std::move(finding));
  const auto note = [&](tx::EmitSlot slot, std::optional<std::string> message) {
    if (message) diagnostics.push_back(core::new_diagnostic(tx::emit_entry(tx::EmitFamily::pypsa, slot), std::move(*message)));
  };
  note(tx::EmitSlot::value_collapsed, tx::jumper_message(view, "PyPSA's power flow divides by a branch's impedance"));
  note(tx::EmitSlot::value_collapsed, tx::bus_merge_message(view, "the PyPSA CSV folder has no switch component"));
  constexpr std::string_view k_no_three_winding = "the PyPSA CSV folder has no three-winding transformer component";
  note(tx::EmitSlot::value_substituted, tx::star_written_message(stars.value().stars, k_no_three_winding, stars.value().joined));
  note(tx::EmitSlot::record_dropped, tx::star_left_out_message(stars.value().left_out, k_no_three_winding));
  return core::write_artifacts(output, OutputLayout::Directory, OutputFidelity::Canonical,
                               tx::pypsa_csv_artifacts(std::move(written.files)), std::move(diagnostics));
}

}  // namespace kelvane::facade
