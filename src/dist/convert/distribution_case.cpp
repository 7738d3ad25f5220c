// The distribution output front door: replay, deferred geometry, writer dispatch, artifacts.
#include "dist/convert/distribution_case.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/source/acquisition.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Writes a network in a target format, either by giving back its source text unchanged or by
// producing a canonical conversion. write_distribution_case tries the replay first, and only when
// that yields nothing does it check for blocking geometry issues and unsupported phase counts, run
// the writer and collect artifacts. Refusals come before anything is emitted. parse_dist_format
// supplies the accepted format spellings, both for callers and for the replay test.
constexpr std::array<const core::DiagnosticInfo*, 5> k_convert_entries{
    &k_build_dist_electrical_incomplete, &k_emit_dist_transformer_phases, &k_emit_bmopf_field_dropped,
    &k_emit_pmd_field_dropped, &k_emit_multiconductor_route_dropped};
constexpr std::array<core::DiagnosticArea, 1> k_convert_areas{core::DiagnosticArea{"dist.convert", k_convert_entries}};

// Transformers of any size are written by windings; a larger stated phase count than this (or
// than the longest winding terminal map) cannot be carried.
constexpr std::uint64_t k_phase_count_floor = 64;

// Tells whether the options leave the output as the source would have it; any departure rules out
// a replay. For dss that means no parameters and exactly "buscoords.csv" as coordinates file, so
// an unset file name also counts as a departure. PMD has no option that matters here.
bool default_options_for(DistFormat target, const DistWriteOptions& options) {
  switch (target) {
    case DistFormat::dss:
      return !options.dss_parameters && options.buscoords_file && *options.buscoords_file == "buscoords.csv";
    case DistFormat::bmopf_json:
      return options.bmopf_version && !options.bmopf_flag;
    case DistFormat::pmd_json:
      return true;
  }
  return false;
}

// The source text to give back unchanged, when the write is a replay.
std::optional<std::string> replay_text(const MulticonductorNetworkTables& network, const core::Source* source,
                                       DistFormat target, const DistWriteOptions& options) {
  if (!default_options_for(target, options) || source == nullptr) return std::nullopt;
  core::Result<core::SourceBufferRef> buffer = core::acquire_primary_buffer(*source);
  if (!buffer.ok()) return std::nullopt;
  // An undeclared source is not replayed, even if its format could be detected. A declared
  // spelling that does not parse gives nothing, which also compares unequal to the target.
  if (!source->declared_format() || parse_dist_format(source->declared_format()->text()) != target) {
    return std::nullopt;
  }
  // The declaration alone is not enough: the network must also record the target as the format it
  // came from.
  if (network.source_format != target) return std::nullopt;
  const std::string_view text = buffer.value()->text();
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

// Refuses the first transformer whose stated phases exceed both 64 and its longest terminal map.
// With a longest map of 4 terminals, 64 phases pass and 65 are refused; 70 phases pass if one
// winding maps 70 terminals. A transformer without windings is held to 64.
std::optional<core::Error> transformer_phase_refusal(const MulticonductorNetworkTables& network) {
  for (const DistTransformer& transformer : network.transformers) {
    std::uint64_t longest = 0;
    for (const DistWinding& winding : transformer.windings) {
      longest = std::max<std::uint64_t>(longest, winding.terminal_map.size());
    }
    if (transformer.phases > std::max(k_phase_count_floor, longest)) {
      return core::new_error(k_emit_dist_transformer_phases,
                             transformer.name + ": transformer states " + std::to_string(transformer.phases) +
                                 " phases; its windings carry at most " + std::to_string(longest) + " terminals");
    }
  }
  return std::nullopt;
}

// Takes the unchecked value, so pass only names known to be valid artifact paths, not text from a
// case or an option.
core::ArtifactPath fixed_artifact_path(std::string name) {
  core::Result<core::ArtifactPath> path = core::new_artifact_path(std::move(name));
  // Both fixed names are valid portable paths.
  return std::move(path).value();
}

}  // namespace

std::span<const core::DiagnosticArea> dist_convert_diagnostic_areas() noexcept { return k_convert_areas; }

// Ignores ASCII case and drops every "-" and "_" before comparing, so "BMOPF-JSON" and
// "bmopf_json" both become "bmopfjson". An empty name matches nothing.
std::optional<DistFormat> parse_dist_format(std::string_view name) noexcept {
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(core::ascii_lower(c));
  }
  if (folded == "dss" || folded == "opendss") return DistFormat::dss;
  if (folded == "bmopf" || folded == "bmopfjson") return DistFormat::bmopf_json;
  if (folded == "pmd" || folded == "pmdjson" || folded == "engineering") return DistFormat::pmd_json;
  return std::nullopt;
}

core::Result<core::EmittedOutput> write_distribution_case(const MulticonductorNetwork& network,
                                                          const core::Source* replay_source, DistFormat target,
                                                          const DistWriteOptions& options,
                                                          const DistWriter& writer,
                                                          const core::OutputTarget& output) {
  const MulticonductorNetworkTables& tables = network.tables();
  const bool directory = target == DistFormat::dss;
  const core::OutputLayout layout = directory ? core::OutputLayout::Directory : core::OutputLayout::File;
  std::string main_name = directory ? std::string(k_dss_folder_main_script) : "case";

  // Comes before the checks below, so a case that cannot be converted can still be given back in
  // its own format. A replay carries no findings, as no writer has run.
  if (std::optional<std::string> text = replay_text(tables, replay_source, target, options)) {
    std::vector<core::Artifact> artifacts;
    // Moving `main_name` here is fine although it is moved again further down, because this branch
    // always returns.
    artifacts.push_back(core::Artifact{fixed_artifact_path(std::move(main_name)), std::move(*text)});
    return core::write_artifacts(output, layout, core::OutputFidelity::ExactSameFormat, std::move(artifacts), {});
  }

  // Non-blocking issues are passed over without a finding here; the first blocking one stops the
  // conversion, since the writer would otherwise run on a network with incomplete electrical data.
  for (const ReadinessIssue& issue : deferred_geometry_issues(tables)) {
    if (!issue.blocking) continue;
    return core::new_error(k_build_dist_electrical_incomplete,
                           issue.element + ": " + issue.message +
                               "; retain the source module or provide explicit conductor impedances before canonical "
                               "conversion");
  }
  if (std::optional<core::Error> refused = transformer_phase_refusal(tables)) return std::move(*refused);

  KEL_ASSIGN_OR_RETURN(DistWriterOutput written, emit_distribution(tables, target, options, writer));
  std::vector<core::Artifact> artifacts;
  artifacts.push_back(core::Artifact{fixed_artifact_path(std::move(main_name)), std::move(written.text)});
  if (directory) {
    // Extra names come from the writer's output, so each is checked before it joins the folder.
    // One bad name fails the whole write, and nothing has been handed to the output by then.
    for (core::Artifact& extra : written.extra_artifacts) {
      if (!core::is_portable_artifact_path(extra.name.text())) {
        return core::new_error(core::k_request_output_invalid_artifact_path,
                               "artifact paths must be bounded portable relative paths with slash separators");
      }
      artifacts.push_back(std::move(extra));
    }
  }
  return core::write_artifacts(output, layout, core::OutputFidelity::Canonical, std::move(artifacts),
                               std::move(written.findings));
}

}  // namespace kelvane::dist
