// The emit dispatcher.
#include "facade/write/emit.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "facade/collect/source_text.h"
#include "facade/lib/time_series.h"
#include "facade/write/balanced_emission.h"
#include "dist/convert/distribution_case.h"
#include "facade/write/same_format.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/mon.h"
#include "tx/contingency/sub.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/gen_cost_policy.h"
#include "tx/format/mod/write_dispatch.h"

namespace kelvane::facade {
namespace {

constexpr std::array<const core::DiagnosticInfo*, 6> k_write_entries{
    &k_request_emit_unknown_format,         &k_request_emit_unsupported_value_type,
    &k_emit_calculation_data_omitted,       &k_emit_operating_point_data_omitted,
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

// A description set's side-file kind, token and artifact name.
struct SideFile {
  tx::PsseSidecarKind kind;
  std::string_view artifact;
};

core::Result<core::EmittedOutput> write_side_file(std::string_view artifact, std::string text,
                                                  core::OutputFidelity fidelity, const core::OutputTarget& output) {
  std::vector<core::Artifact> artifacts;
  artifacts.push_back(core::Artifact{std::move(core::new_artifact_path(std::string{artifact})).value(), std::move(text)});
  return core::write_artifacts(output, core::OutputLayout::File, fidelity, std::move(artifacts), {});
}

// Step 4.12: a contingency, subsystem or monitored-element set, written as its own side file (the
// source copied when it is one buffer declared as that side file), refused for every other target.
template <class Set, class Writer>
core::Result<core::EmittedOutput> emit_description_set(const ModuleEnvelope& envelope, const Set& set,
                                                       const SideFile& file, Writer write, std::string_view target,
                                                       const core::OutputTarget& output) {
  const std::optional<tx::PsseSidecarKind> wanted = tx::psse_sidecar_kind(target);
  const std::string_view token = tx::psse_sidecar_token(file.kind);
  if (wanted == file.kind) {
    const core::Source* source = replayable_source(envelope);
    if (source != nullptr && core::acquired_buffers(*source).size() == 1 && source->declared_format() &&
        tx::psse_sidecar_kind(source->declared_format()->text()) == file.kind) {
      auto primary = core::acquire_primary_buffer(*source);
      if (primary.ok()) {
        return write_side_file(file.artifact, std::string{primary.value()->text()},
                               core::OutputFidelity::ExactSameFormat, output);
      }
    }
    return write_side_file(file.artifact, write(set), core::OutputFidelity::Canonical, output);
  }
  const std::string_view type = type_name(set);
  if (wanted) {
    return core::new_error(k_request_emit_unsupported_value_type,
                           core::str_cat(target, " names another PSS/E contingency analysis file, not ", type,
                                         "; write this one as `", token, "`"));
  }
  if (!tx::lookup_format_info(target)) return unrecognized_target_format_error(target);
  return core::new_error(k_request_emit_unsupported_value_type,
                         core::str_cat(target, " states a grid case, not ", type, "; write this file as `", token, "`"));
}

// The distribution writers are not part of this build: every write that is not a replay names the
// target's token in REQUEST.FORMAT.WRITE_UNSUPPORTED.
dist::DistWriter unbuilt_distribution_writers(std::string token) {
  return [token = std::move(token)](const dist::DistWriterInput&) -> core::Result<dist::DistWriterOutput> {
    return tx::writer_not_built_error(token);
  };
}

// A multiconductor network to a distribution target (a versioned BMOPF token never replays); the
// source is kept only for the module's own value, when it is the module's one source in the
// target's format. On success the extra diagnostics follow the writer's own.
core::Result<core::EmittedOutput> emit_multiconductor_network(const GeneralModule& module,
                                                              const dist::MulticonductorNetwork& network,
                                                              std::string_view target, const core::OutputTarget& output,
                                                              bool own_value, std::vector<core::Diagnostic> extra) {
  dist::DistWriteOptions options;
  core::Result<core::EmittedOutput> written = [&]() -> core::Result<core::EmittedOutput> {
    if (target.starts_with(k_versioned_bmopf_prefix)) {
      options.bmopf_version = target.substr(k_versioned_bmopf_prefix.size()) == "0.2.0";
      return dist::write_distribution_case(network, nullptr, dist::DistFormat::bmopf_json, options,
                                           unbuilt_distribution_writers(std::string(target)), output);
    }
    // Every other name is read as a distribution format; a transmission name is no target here.
    const std::optional<dist::DistFormat> format = dist::parse_dist_format(target);
    if (!format) return target_format_error(target, type_name(network));
    const core::Source* source = own_value && source_matches_target_format(module.envelope(), target)
                                     ? replayable_source(module.envelope())
                                     : nullptr;
    return dist::write_distribution_case(network, source, *format, options,
                                         unbuilt_distribution_writers(std::string(dist::dist_format_token(*format))),
                                         output);
  }();
  if (!written.ok()) return written;
  core::EmittedOutput outcome = std::move(written).value();
  for (core::Diagnostic& diagnostic : extra) outcome.diagnostics.push_back(std::move(diagnostic));
  return outcome;
}

core::Result<core::EmittedOutput> emit_multiconductor(const GeneralModule& module, std::string_view target,
                                                      const core::OutputTarget& output) {
  return emit_multiconductor_network(module, *module.value().get_if<dist::MulticonductorNetwork>(), target, output,
                                     true, {});
}

core::Error refuse_collection(const ModuleValue& value, std::string_view target) {
  if (!tx::lookup_format_info(target)) return unrecognized_target_format_error(target);
  return unsupported_value_type_error(type_name(value), target);
}

core::Result<core::EmittedOutput> emit_set(const GeneralModule& module, std::string_view target,
                                           const core::OutputTarget& output) {
  const ModuleValue& value = module.value();
  if (const auto* set = value.get_if<tx::ContingencySet>()) {
    return emit_description_set(module.envelope(), *set, {tx::PsseSidecarKind::contingency, "contingency.con"},
                                tx::write_contingencies, target, output);
  }
  if (const auto* set = value.get_if<tx::SubsystemSet>()) {
    return emit_description_set(module.envelope(), *set, {tx::PsseSidecarKind::subsystem, "subsystem.sub"},
                                tx::write_subsystems, target, output);
  }
  const auto& monitored = *value.get_if<tx::MonitoredSet>();
  return emit_description_set(module.envelope(), monitored, {tx::PsseSidecarKind::monitored, "monitored.mon"},
                              tx::write_monitored_elements, target, output);
}

// The warning that a calculation's network is written without the rest of the calculation.
std::vector<core::Diagnostic> calculation_omitted_warning(const GeneralModule& module, std::string_view target) {
  std::vector<core::Diagnostic> warnings;
  warnings.push_back(core::new_diagnostic(
      k_emit_calculation_data_omitted,
      core::str_cat(target, " represents a grid case, not the complete ", type_name(module.value()),
                    "; emitted its electrical network")));
  return warnings;
}

// A calculation written to a grid case format: its network, after one warning that the rest of the
// calculation is not written.
core::Result<core::EmittedOutput> emit_calculation_network(const GeneralModule& module, std::string_view target,
                                                           const core::OutputTarget& output) {
  const tx::BalancedNetwork network = *balanced_calculation_network(module.value());
  return emit_module_with_envelope(module, network, target, output, false, calculation_omitted_warning(module, target));
}

// A multiconductor calculation written to a distribution format: its network, after the same
// warning.
core::Result<core::EmittedOutput> emit_multiconductor_calculation_network(const GeneralModule& module,
                                                                          std::string_view target,
                                                                          const core::OutputTarget& output) {
  const dist::MulticonductorNetwork network = *multiconductor_calculation_network(module.value());
  return emit_multiconductor_network(module, network, target, output, false,
                                     calculation_omitted_warning(module, target));
}

// A multiconductor operating point written to a distribution format: its network with the
// point's values, after the warning for what the network cannot hold.
core::Result<core::EmittedOutput> emit_multiconductor_point(const GeneralModule& module, std::string_view target,
                                                            const core::OutputTarget& output) {
  PointNetwork written =
      multiconductor_operating_point_network(*module.value().get_if<prob::MulticonductorOperatingPoint>(), target);
  return emit_multiconductor_network(module, written.network, target, output, false, std::move(written.diagnostics));
}

// The values of a per-terminal quantity written into the list member of each element, one
// running position over all elements' terminals.
template <class Element>
void fill_terminal_values(std::vector<Element>& elements, dist::FloatList Element::*member,
                          const prob::QuantityRowView& view) {
  std::size_t position = 0;
  for (Element& element : elements) {
    dist::FloatList& list = element.*member;
    for (std::size_t terminal = 0; terminal < element.terminal_map.size(); ++terminal, ++position) {
      if (position >= view.values.size()) return;
      if (terminal < list.size()) list[terminal] = view.values[position];
    }
  }
}

}  // namespace

PointNetwork multiconductor_operating_point_network(const prob::MulticonductorOperatingPoint& point,
                                                    std::string_view target) {
  using prob::MulticonductorQuantity;
  PointNetwork out{point.network, {}};
  if (!point.table || point.table->columns.empty()) return out;
  const auto view_of = [&](std::string_view name) { return prob::quantity_row_view(*point.table, name, point.row); };
  const auto values_of = [&](MulticonductorQuantity quantity) { return view_of(prob::quantity_name(quantity)); };
  const auto load_p = values_of(MulticonductorQuantity::load_active_power);
  const auto load_q = values_of(MulticonductorQuantity::load_reactive_power);
  const auto generator_p = values_of(MulticonductorQuantity::generator_active_power);
  const auto generator_q = values_of(MulticonductorQuantity::generator_reactive_power);
  const auto switches = view_of(prob::k_multiconductor_quantity_names.back());
  if (load_p || load_q || generator_p || generator_q || switches) {
    dist::MulticonductorNetworkTables& tables = dist::network_make_mut(out.network);
    if (load_p) fill_terminal_values(tables.loads, &dist::DistLoad::p_nom, *load_p);
    if (load_q) fill_terminal_values(tables.loads, &dist::DistLoad::q_nom, *load_q);
    if (generator_p) fill_terminal_values(tables.generators, &dist::DistGenerator::p_nom, *generator_p);
    if (generator_q) fill_terminal_values(tables.generators, &dist::DistGenerator::q_nom, *generator_q);
    if (switches) {
      const std::size_t count = std::min(tables.switches.size(), switches->values.size());
      for (std::size_t i = 0; i < count; ++i) tables.switches[i].open = switches->values[i] == 0.0;
    }
  }
  constexpr std::array<std::pair<MulticonductorQuantity, std::string_view>, 4> k_omitted{{
      {MulticonductorQuantity::terminal_voltage_magnitude, "terminal voltage magnitude"},
      {MulticonductorQuantity::terminal_voltage_angle, "terminal voltage angle"},
      {MulticonductorQuantity::transformer_tap, "transformer tap"},
      {MulticonductorQuantity::capacitor_steps, "capacitor steps"},
  }};
  std::string labels;
  for (const auto& [quantity, label] : k_omitted) {
    if (!values_of(quantity)) continue;
    if (!labels.empty()) labels += ", ";
    labels += label;
  }
  if (!labels.empty()) {
    out.diagnostics.push_back(core::new_diagnostic(
        k_emit_operating_point_data_omitted,
        core::str_cat(target, " cannot represent these operating point quantities in the source-neutral network model: ",
                      labels, "; emitted the other quantities")));
  }
  return out;
}

core::Result<core::EmittedOutput> emit_module(GeneralModule module, std::string_view target,
                                              const core::OutputTarget& output) {
  if (target.size() >= k_versioned_bmopf_prefix.size() && target.starts_with(k_versioned_bmopf_prefix)) {
    const std::string_view version = target.substr(k_versioned_bmopf_prefix.size());
    if (version != "0.1.0" && version != "0.2.0") return unrecognized_target_format_error(target);
    // Only multiconductor values are written as versioned BMOPF documents.
    if (module.value().kind() == ModuleValueKind::multiconductor_network) {
      return emit_multiconductor(module, target, output);
    }
    if (module.value().kind() == ModuleValueKind::multiconductor_operating_point) {
      return emit_multiconductor_point(module, target, output);
    }
    if (multiconductor_calculation_network(module.value()) != nullptr) {
      return emit_multiconductor_calculation_network(module, target, output);
    }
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
      return emit_multiconductor(module, target, output);
    case ModuleValueKind::contingency_set:
    case ModuleValueKind::subsystem_set:
    case ModuleValueKind::monitored_set:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_set(module, target, output);
    case ModuleValueKind::balanced_operating_point:
    case ModuleValueKind::time_series:
    case ModuleValueKind::scenario_set: {
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return refuse_collection(value, target);
    }
    case ModuleValueKind::multiconductor_operating_point:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_multiconductor_point(module, target, output);
    case ModuleValueKind::dc_pf_instance:
    case ModuleValueKind::ac_pf_instance:
    case ModuleValueKind::dc_opf_instance:
    case ModuleValueKind::ac_opf_instance:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_calculation_network(module, target, output);
    case ModuleValueKind::mc_ac_pf_instance:
    case ModuleValueKind::mc_ac_opf_instance:
    case ModuleValueKind::lindist3flow_pf_instance:
    case ModuleValueKind::lindist3flow_opf_instance:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_multiconductor_calculation_network(module, target, output);
    case ModuleValueKind::ac_scuc_instance: {
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      // No GO Challenge 3 problem document is written from an instance; other targets take its network.
      const std::optional<tx::FormatInfo> format = tx::lookup_format_info(target);
      if (format && format->token == "goc3-json") return unsupported_value_type_error(type_name(value), target);
      return emit_calculation_network(module, target, output);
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
