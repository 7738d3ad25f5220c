// The emit dispatcher.
#include "facade/write/emit.h"

#include <array>
#include <utility>
#include <vector>

#include "core/source/acquisition.h"
#include "facade/collect/source_text.h"
#include "facade/collect/time_series.h"
#include "facade/write/balanced_emission.h"
#include "facade/write/same_format.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/gen_cost_policy.h"
#include "tx/format/mod/write_dispatch.h"

namespace kelvane::facade {
namespace {

constexpr std::array<const core::DiagnosticInfo*, 4> k_write_entries{
    &k_request_emit_unknown_format, &k_request_emit_unsupported_value_type,
    &tx::k_transform_gen_cost_policy_applied, &tx::k_request_format_write_unsupported};
constexpr std::array<core::DiagnosticArea, 1> k_write_areas{core::DiagnosticArea{"facade.write", k_write_entries}};

constexpr std::string_view k_versioned_bmopf_prefix = "bmopf-json@";

bool registry_token_is(std::string_view name, tx::FormatToken token) {
  const std::optional<tx::FormatInfo> info = tx::lookup_format_info(name);
  return info && info->id == token;
}

bool is_gridfm_word(std::string_view name) { return name.size() == 6 && ascii_lower(name) == "gridfm"; }

// Step 2: a directory source in the target's directory format, copied file by file.
std::optional<core::Result<core::EmittedOutput>> copy_source_directory(const ModuleEnvelope& envelope,
                                                                       std::string_view target,
                                                                       const core::OutputTarget& output) {
  const core::Source* source = replayable_source(envelope);
  if (source == nullptr || !source->is_directory() || !source->declared_format()) return std::nullopt;
  const std::string& declared = source->declared_format()->text();
  const bool same = (registry_token_is(declared, tx::FormatToken::pypsa_csv) &&
                     registry_token_is(target, tx::FormatToken::pypsa_csv)) ||
                    (registry_token_is(declared, tx::FormatToken::cgmes) &&
                     registry_token_is(target, tx::FormatToken::cgmes)) ||
                    (is_gridfm_word(declared) && is_gridfm_word(target));
  if (!same) return std::nullopt;
  auto listing = core::list_source_directory(*source);
  if (!listing.ok()) return core::Result<core::EmittedOutput>{std::move(listing).error()};
  std::vector<core::Artifact> artifacts;
  artifacts.reserve(listing.value().size());
  for (const std::string& entry : listing.value()) {
    auto child = core::acquire_child_buffer(*source, entry);
    if (!child.ok()) return core::Result<core::EmittedOutput>{std::move(child).error()};
    auto path = core::new_artifact_path(entry);
    if (!path.ok()) return core::Result<core::EmittedOutput>{std::move(path).error()};
    artifacts.push_back(core::Artifact{std::move(path).value(), std::string{child.value()->text()}});
  }
  return core::write_artifacts(output, core::OutputLayout::Directory, core::OutputFidelity::ExactSameFormat,
                               std::move(artifacts), {});
}

// Step 3: one buffer in the target's format, copied as "case"; none when it cannot be read.
std::optional<core::Result<core::EmittedOutput>> copy_source_buffer(const ModuleEnvelope& envelope,
                                                                    std::string_view target,
                                                                    const core::OutputTarget& output) {
  if (!source_matches_target_format(envelope, target)) return std::nullopt;
  auto primary = core::acquire_primary_buffer(*replayable_source(envelope));
  if (!primary.ok()) return std::nullopt;
  std::vector<core::Artifact> artifacts;
  artifacts.push_back(core::Artifact{std::move(core::new_artifact_path("case")).value(),
                                     std::string{primary.value()->text()}});
  return core::write_artifacts(output, core::OutputLayout::File, core::OutputFidelity::ExactSameFormat,
                               std::move(artifacts), {});
}

core::Error refuse_collection(const ModuleValue& value, std::string_view target) {
  if (!tx::lookup_format_info(target)) return unrecognized_target_format_error(target);
  return unsupported_value_type_error(type_name(value), target);
}

}  // namespace

core::Result<core::EmittedOutput> emit_module(GeneralModule module, std::string_view target,
                                              const core::OutputTarget& output) {
  if (target.size() >= k_versioned_bmopf_prefix.size() && target.starts_with(k_versioned_bmopf_prefix)) {
    const std::string_view version = target.substr(k_versioned_bmopf_prefix.size());
    if (version != "0.1.0" && version != "0.2.0") return unrecognized_target_format_error(target);
    // Only multiconductor values are written as versioned BMOPF documents; this build has none.
    return unsupported_value_type_error(type_name(module.value()), target);
  }
  if (auto copied = copy_source_directory(module.envelope(), target, output)) return std::move(*copied);

  const ModuleValue& value = module.value();
  switch (value.kind()) {
    case ModuleValueKind::balanced_network: {
      const tx::BalancedNetwork network = *value.get_if<tx::BalancedNetwork>();
      return emit_module_with_envelope(module, network, target, output, true, {});
    }
    case ModuleValueKind::multiconductor_network:
      return refuse_collection(value, target);
    case ModuleValueKind::time_series:
    case ModuleValueKind::scenario_set: {
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return refuse_collection(value, target);
    }
  }
  return refuse_collection(value, target);  // not reached: the switch names every kind
}

core::Result<core::EmittedOutput> emit_path(const GeneralModule& module, std::string_view format, std::string path) {
  return emit_module(module, format, core::OutputTarget::path(std::move(path)));
}

core::Result<core::EmittedOutput> emit_memory(const GeneralModule& module, std::string_view format) {
  KEL_ASSIGN_OR_RETURN(core::OutputTarget output, core::output_root_from_path("case"));
  return emit_module(module, format, output);
}

bool is_series_entry_type_name(std::string_view type_name) noexcept { return is_time_series_element_type(type_name); }

std::span<const core::DiagnosticArea> write_diagnostic_areas() noexcept { return k_write_areas; }

}  // namespace kelvane::facade
