// The emit dispatcher.
#include "facade/write/emit.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "facade/collect/source_text.h"
#include "facade/lib/time_series.h"
#include "facade/write/balanced_emission.h"
#include "dist/bmopf/write/document.h"
#include "dist/convert/distribution_case.h"
#include "dist/dss/data_files.h"
#include "dist/dss/write/frame.h"
#include "dist/pmd/write.h"
#include "facade/write/same_format.h"
#include "prob/goc3/solution_writer.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/mon.h"
#include "tx/contingency/sub.h"
#include "tx/contingency/writable.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/gen_cost_policy.h"
#include "tx/format/mod/write_dispatch.h"
#include "tx/geo/reader.h"
#include "tx/geo/writer.h"

namespace kelvane::facade {
namespace {

// The size is written out, so a new entry means raising the 9 with it. More entries than the size
// do not compile, while fewer leave null pointers at the end of the array for whoever walks it.
constexpr std::array<const core::DiagnosticInfo*, 9> k_write_entries{
    &k_request_emit_unknown_format,         &k_request_emit_unsupported_value_type,
    &k_emit_calculation_data_omitted,       &k_emit_operating_point_data_omitted,
    &tx::k_transform_gen_cost_policy_applied, &tx::k_request_format_write_unsupported,
    &k_emit_solution_data_omitted,          &k_emit_relaxation_data_omitted,
    &k_emit_output_extension_mismatch};
// Lives in static storage because write_diagnostic_areas hands out a span over this array rather
// than a copy.
constexpr std::array<core::DiagnosticArea, 1> k_write_areas{core::DiagnosticArea{"facade.write", k_write_entries}};

constexpr std::string_view k_versioned_bmopf_prefix = "bmopf-json@";

// The warning for a path whose last name ends in the extension of other formats but not of the
// format written ("x.raw" for MATPOWER); none for a path without an extension, with one no format
// has, or with the written format's own.
std::optional<core::Diagnostic> extension_mismatch(std::string_view format, std::string_view path) {
  // A format name the registry does not know gives no warning here. The write that emit_path
  // starts afterwards decides what becomes of such a name.
  const std::optional<tx::FormatInfo> written = tx::lookup_format_info(format);
  if (!written) return std::nullopt;
  std::string_view name = path;
  // Only the last name counts, so dots in folder names are ignored: "runs.raw/case" is judged as
  // "case". A path ending in a slash leaves an empty name, which matches no extension.
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string lowered = core::ascii_lower(name);
  // True when the lowered name is at least one character, a dot and the extension. For "X.RAW" and
  // "raw", 5 > 4 holds and the character at 5 - 3 - 1 = 1 is the dot. ".raw" alone fails the
  // length test, and the same test keeps the index from running below zero.
  const auto has_extension = [&](std::string_view extension) {
    return lowered.size() > extension.size() + 1 && lowered.ends_with(extension) &&
           lowered[lowered.size() - extension.size() - 1] == '.';
  };
  // The written format's own extension settles the matter before the others are looked at. A
  // format with extension "json" written to "a.geo.json" therefore gives no warning, even though
  // the longer "geo.json" also fits.
  if (written->extension && has_extension(*written->extension)) return std::nullopt;
  std::string others;
  std::string_view seen;
  for (const tx::FormatToken token : tx::all_format_tokens()) {
    const tx::FormatInfo info = tx::format_info(token);
    if (!info.extension || !has_extension(*info.extension)) continue;
    // The longest extension the name ends with is the one it has ("geo.json" over "json").
    if (!seen.empty() && info.extension->size() < seen.size()) continue;
    // A longer match throws out the tokens gathered for a shorter one; an equally long match is
    // the same extension, so its token joins the list. For "a.geo.json", a "json" token seen first
    // is dropped once "geo.json" turns up, and later "json" tokens are skipped by the test above.
    if (info.extension->size() > seen.size()) others.clear();
    seen = *info.extension;
    if (!others.empty()) others += ", ";
    others += core::str_cat("`", info.token, "`");
  }
  if (others.empty()) return std::nullopt;
  // A format without an extension of its own is named by its token alone, as there is nothing to
  // put in the brackets.
  const std::string holds = written->extension ? core::str_cat("`", written->token, "` (.", *written->extension, ")")
                                               : core::str_cat("`", written->token, "`");
  // The name goes through utf8_lossy because a file name may hold bytes that are not UTF-8, while
  // the message is text.
  return core::new_diagnostic(k_emit_output_extension_mismatch,
                              core::str_cat("`", core::utf8_lossy(name), "` has the extension of ", others,
                                            ", but holds ", holds));
}

// Compares registry ids, not spellings, so each name the lookup resolves to the same format counts
// as equal. A name the registry does not know is equal to no token.
bool registry_token_is(std::string_view name, tx::FormatToken token) {
  const std::optional<tx::FormatInfo> info = tx::lookup_format_info(name);
  return info && info->id == token;
}

// Compared by spelling and not through the registry, in upper or lower case: "GridFM" passes,
// "gridfm2" fails on its length before a lowered copy is made.
bool is_gridfm_word(std::string_view name) { return name.size() == 6 && core::ascii_lower(name) == "gridfm"; }

// Step 2: a directory source in the target's directory format, copied file by file.
std::optional<core::Result<core::EmittedOutput>> copy_source_directory(const ModuleEnvelope& envelope,
                                                                       std::string_view target,
                                                                       const core::OutputTarget& output) {
  // The return value has three outcomes. None means this step does not apply and emit_module goes
  // on to the writers; a Result with an error means it applied and failed, which ends the emit; a
  // Result with a value means the folder was written.
  const core::Source* source = replayable_source(envelope);
  if (source == nullptr || !source->is_directory() || !source->declared_format()) return std::nullopt;
  const std::string& declared = source->declared_format()->text();
  // Source and target must belong to the same one of the three pairs. A CGMES directory with a
  // PyPSA target matches none of them and goes on to the writers.
  const bool same = (registry_token_is(declared, tx::FormatToken::pypsa_csv) &&
                     registry_token_is(target, tx::FormatToken::pypsa_csv)) ||
                    (registry_token_is(declared, tx::FormatToken::cgmes) &&
                     registry_token_is(target, tx::FormatToken::cgmes)) ||
                    (is_gridfm_word(declared) && is_gridfm_word(target));
  if (!same) return std::nullopt;
  // From here on a failure is returned, not turned into none. This differs from
  // copy_source_buffer, where an unreadable buffer lets the writer take over. The files are all
  // gathered before write_artifacts is called, so an unreadable one stops the emit before the
  // output is touched by it.
  auto listing = core::list_source_directory(*source);
  if (!listing.ok()) return core::Result<core::EmittedOutput>{std::move(listing).error()};
  std::vector<core::Artifact> artifacts;
  artifacts.reserve(listing.value().size());
  for (const std::string& entry : listing.value()) {
    auto child = core::acquire_child_buffer(*source, entry);
    if (!child.ok()) return core::Result<core::EmittedOutput>{std::move(child).error()};
    // The listing's entry serves both as the name to read and as the artifact's path, so the copy
    // keeps the names of the source folder. An entry that is no valid artifact path ends the emit.
    auto path = core::new_artifact_path(entry);
    if (!path.ok()) return core::Result<core::EmittedOutput>{std::move(path).error()};
    // The artifact gets its own copy of the text, since it is used after the child buffer of this
    // loop round is gone.
    artifacts.push_back(core::Artifact{std::move(path).value(), std::string{child.value()->text()}});
  }
  return core::write_artifacts(output, core::OutputLayout::Directory, core::OutputFidelity::ExactSameFormat,
                               std::move(artifacts), {});
}

// Step 3: one buffer in the target's format, copied as "case"; none when it cannot be read.
std::optional<core::Result<core::EmittedOutput>> copy_source_buffer(const ModuleEnvelope& envelope,
                                                                    std::string_view target,
                                                                    const core::OutputTarget& output) {
  // This test must stay ahead of the next line, which dereferences replayable_source without a
  // null check and relies on a match meaning that there is a source.
  if (!source_matches_target_format(envelope, target)) return std::nullopt;
  auto primary = core::acquire_primary_buffer(*replayable_source(envelope));
  if (!primary.ok()) return std::nullopt;
  std::vector<core::Artifact> artifacts;
  // The path result is unwrapped without a check because "case" is a fixed name, not input.
  artifacts.push_back(core::Artifact{std::move(core::new_artifact_path("case")).value(),
                                     std::string{primary.value()->text()}});
  return core::write_artifacts(output, core::OutputLayout::File, core::OutputFidelity::ExactSameFormat,
                               std::move(artifacts), {});
}

// A description set's side-file kind, artifact name and what its findings call it.
struct SideFile {
  // Compared with both the requested target and the source's declared format; the source is copied
  // only when the two agree with it.
  tx::PsseSidecarKind kind;
  std::string_view artifact;
  // Stands after "which a" in the substitution warning, so it has to read as a singular noun
  // phrase, such as "PSS/E subsystem file". Both views point at the string literals given in
  // emit_set and own nothing.
  std::string_view label;
};

// Writes one named text as a single-file output. The artifact name is unwrapped unchecked, so
// callers must pass a fixed valid name, as emit_geo_layer and emit_set do. An omitted diagnostics
// argument means an output without findings, which is how an unchanged source is written.
core::Result<core::EmittedOutput> write_side_file(std::string_view artifact, std::string text,
                                                  core::OutputFidelity fidelity, const core::OutputTarget& output,
                                                  std::vector<core::Diagnostic> diagnostics = {}) {
  std::vector<core::Artifact> artifacts;
  artifacts.push_back(core::Artifact{std::move(core::new_artifact_path(std::string{artifact})).value(), std::move(text)});
  return core::write_artifacts(output, core::OutputLayout::File, fidelity, std::move(artifacts),
                               std::move(diagnostics));
}

// EMIT.PSSE.VALUE_SUBSTITUTED once per kind of text the side file could not carry as it stood.
std::vector<core::Diagnostic> substitution_warnings(const std::vector<tx::TextSubstitution>& substituted,
                                                    std::string_view label) {
  // One warning per entry, in the order given. A count of 3 opens the message with "3 " followed
  // by the kind's words and "(s)". An empty list gives no warnings, so a set that needed no change
  // is written without findings.
  std::vector<core::Diagnostic> out;
  for (const tx::TextSubstitution& kind : substituted) {
    out.push_back(core::new_diagnostic(
        tx::emit_entry(tx::EmitFamily::psse, tx::EmitSlot::value_substituted),
        core::str_cat(kind.count, " ", kind.what, "(s) held a line break or both quote characters, which a ", label,
                      " cannot carry; written with blanks for line breaks and apostrophes for double quotes")));
  }
  return out;
}

// Step 4.12: a contingency, subsystem or monitored-element set, written as its own side file (the
// source copied when it is one buffer declared as that side file; otherwise the set's text, with
// the values its lines cannot carry substituted, see tx/contingency/writable.h), refused for every
// other target.
template <class Set, class Writer>
core::Result<core::EmittedOutput> emit_description_set(const ModuleEnvelope& envelope, const Set& set,
                                                       const SideFile& file, Writer write, std::string_view target,
                                                       const core::OutputTarget& output) {
  // Empty when the target names no PSS/E side file at all. An empty optional equals no kind, so
  // the comparison below then fails and the refusals further down tell the two situations apart.
  const std::optional<tx::PsseSidecarKind> wanted = tx::psse_sidecar_kind(target);
  const std::string_view token = tx::psse_sidecar_token(file.kind);
  if (wanted == file.kind) {
    const core::Source* source = replayable_source(envelope);
    // More than one acquired buffer rules out a copy, because a single side file could not hold
    // them all. The declared format must be of this very kind: a set read from another format is
    // written anew from its values.
    if (source != nullptr && core::acquired_buffers(*source).size() == 1 && source->declared_format() &&
        tx::psse_sidecar_kind(source->declared_format()->text()) == file.kind) {
      auto primary = core::acquire_primary_buffer(*source);
      // An unreadable source is no error here. Control falls out of this block and the set's text
      // is written instead, marked Canonical rather than ExactSameFormat.
      if (primary.ok()) {
        return write_side_file(file.artifact, std::string{primary.value()->text()},
                               core::OutputFidelity::ExactSameFormat, output);
      }
    }
    // make_writable edits the set in place, so it works on a copy and the module's own values keep
    // their original text. It has to run before the writer, which can then put each value on a
    // line as it stands.
    Set writable = set;
    const std::vector<tx::TextSubstitution> substituted = tx::make_writable(writable);
    return write_side_file(file.artifact, write(writable), core::OutputFidelity::Canonical, output,
                           substitution_warnings(substituted, file.label));
  }
  const std::string_view type = type_name(set);
  // The refusals go from the most telling to the most general: first a side file of another kind,
  // then a name nobody knows, then a known format for grid cases. A contingency set asked for as a
  // subsystem file gets the first and is told its own token.
  if (wanted) {
    return core::new_error(k_request_emit_unsupported_value_type,
                           core::str_cat(target, " names another PSS/E contingency analysis file, not ", type,
                                         "; write this one as `", token, "`"));
  }
  if (!tx::lookup_format_info(target)) return unrecognized_target_format_error(target);
  return core::new_error(k_request_emit_unsupported_value_type,
                         core::str_cat(target, " states a grid case, not ", type, "; write this file as `", token, "`"));
}

// Step 4.11: a geographic layer, written as its canonical GeoJSON document; refused for every other
// target.
core::Result<core::EmittedOutput> emit_geo_layer(const tx::GeoLayer& layer, std::string_view target,
                                                 const core::OutputTarget& output) {
  if (tx::is_geo_json_token(target)) {
    // A layer without features is refused as a read error of the layer, so no GeoJSON document
    // with an empty feature list is written.
    if (layer.features.empty()) {
      return tx::case_error_to_error(tx::CaseError{
          tx::CaseError::FormatRead{tx::k_geo_layer_label, "the network carries no coordinates to extract"}});
    }
    return write_side_file("geo.json", tx::write_geo_layer_json(layer), core::OutputFidelity::Canonical, output);
  }
  // Tested before the registry lookup so that this target gets its own explanation instead of one
  // of the general refusals below.
  if (tx::is_powerworld_display_token(target)) {
    return core::new_error(k_request_emit_unsupported_value_type,
                           core::str_cat(target, " names the PowerWorld display file, which has no writer; write the "
                                                 "layer as `geo-json`"));
  }
  if (!tx::lookup_format_info(target)) return unrecognized_target_format_error(target);
  return core::new_error(k_request_emit_unsupported_value_type,
                         core::str_cat(target, " states a grid case, not kelvane.GeoLayer; write a layer as `geo-json` "
                                               "or place it onto a case with apply_geo_layer"));
}

// The distribution writers of this build: OpenDSS, PowerModelsDistribution and BMOPF; a write to
// another distribution target that is not a replay names the target's token in
// REQUEST.FORMAT.WRITE_UNSUPPORTED.
dist::DistWriter distribution_writers(std::string token) {
  // The closure owns the token, so it does not depend on the caller's string staying alive while
  // the distribution writer holds it. The token is used only when the input's format is none of
  // the three handled here.
  return [token = std::move(token)](const dist::DistWriterInput& input) -> core::Result<dist::DistWriterOutput> {
    if (input.format == dist::DistFormat::dss) return dist::write_dss_case(input);
    if (input.format == dist::DistFormat::pmd_json) return dist::write_pmd_case(input);
    if (input.format == dist::DistFormat::bmopf_json) return dist::write_bmopf_case(input);
    return tx::writer_not_built_error(token);
  };
}

// Whether the read left out a file the script names (an include, a coordinate file): the script
// alone then names a file its folder does not hold.
bool names_files_not_read(const GeneralModule& module) {
  // Goes by the code text of the findings kept from the read. A new or renamed read code for a
  // file that was left out must be entered here too, or a script naming that file would count as
  // complete and be copied on its own. No findings gives false.
  return std::any_of(module.diagnostics().begin(), module.diagnostics().end(), [](const core::Diagnostic& d) {
    const std::string_view code = d.identity.code();
    return code == "READ.DSS.INCLUDE_REFUSED" || code == "READ.DSS.INCLUDE_LOAD_FAILED" ||
           code == "READ.DSS.INCLUDE_DEPTH_LIMIT" || code == "READ.DSS.INCLUDE_BUDGET";
  });
}

// A multiconductor network to a distribution target (a versioned BMOPF token never replays); the
// source is kept only for the module's own value, when it is the module's one source in the
// target's format. On success the extra diagnostics follow the writer's own.
core::Result<core::EmittedOutput> emit_multiconductor_network(const GeneralModule& module,
                                                              const dist::MulticonductorNetwork& network,
                                                              std::string_view target, const core::OutputTarget& output,
                                                              bool own_value, std::vector<core::Diagnostic> extra) {
  // Both ways of writing share these options; only the versioned branch changes them, so an
  // unversioned target is written with the defaults.
  dist::DistWriteOptions options;
  // A lambda called on the spot, so that each branch can return early while the extra diagnostics
  // are still added in one place below. It captures by reference, which holds because it does not
  // outlive this call.
  core::Result<core::EmittedOutput> written = [&]() -> core::Result<core::EmittedOutput> {
    if (target.starts_with(k_versioned_bmopf_prefix)) {
      options.bmopf_version = target.substr(k_versioned_bmopf_prefix.size()) == "0.2.0";
      // The null source forces the writer to run: a source declared as BMOPF says nothing here
      // about which version it is, so it is not given back for a versioned request.
      return dist::write_distribution_case(network, nullptr, dist::DistFormat::bmopf_json, options,
                                           distribution_writers(std::string(target)), output);
    }
    // Every other name is read as a distribution format; a transmission name is no target here.
    const std::optional<dist::DistFormat> format = dist::parse_dist_format(target);
    if (!format) return target_format_error(target, type_name(network));
    // A script that names data files is never given back alone: the write carries the files; nor
    // one that names a file the read could not take.
    const bool names_other_files = *format == dist::DistFormat::dss &&
                                   (dist::names_dss_data_files(network.tables()) || names_files_not_read(module));
    // Three conditions must hold together. For a calculation, an operating point or a solution
    // own_value is false, because the network passed in is not what the source text states and a
    // copy would lose the difference. The last condition can only fail for OpenDSS.
    const bool replayable = own_value && source_matches_target_format(module.envelope(), target) && !names_other_files;
    // A null source is how the distribution write learns that it must produce the text itself.
    const core::Source* source = replayable ? replayable_source(module.envelope()) : nullptr;
    return dist::write_distribution_case(network, source, *format, options,
                                         distribution_writers(std::string(dist::dist_format_token(*format))),
                                         output);
  }();
  // A failed write returns its error alone; the extra warnings speak of data left out of an output
  // that does not exist, so they are dropped.
  if (!written.ok()) return written;
  core::EmittedOutput outcome = std::move(written).value();
  for (core::Diagnostic& diagnostic : extra) outcome.diagnostics.push_back(std::move(diagnostic));
  return outcome;
}

// Only for a module whose kind is multiconductor_network: the pointer is dereferenced unchecked.
// This is the one caller that passes own_value as true, so the one through which a source can be
// replayed.
core::Result<core::EmittedOutput> emit_multiconductor(const GeneralModule& module, std::string_view target,
                                                      const core::OutputTarget& output) {
  return emit_multiconductor_network(module, *module.value().get_if<dist::MulticonductorNetwork>(), target, output,
                                     true, {});
}

// Refuses a value that no writer here takes. An unknown target is reported first, since the advice
// to emit an entry instead would not help with a misspelt format.
core::Error refuse_collection(const ModuleValue& value, std::string_view target) {
  if (!tx::lookup_format_info(target)) return unrecognized_target_format_error(target);
  const std::string_view type = type_name(value);
  core::Error refusal = unsupported_value_type_error(type, target);
  // A PyPSA folder or a GridFM dataset reads as a series or set of networks, which only its own
  // writer takes whole; its entries are networks that the other writers take, and the refusal
  // says how to reach them.
  const auto of_networks = [&](std::string_view collection) {
    // Compares the full type name, for example "kelvane.TimeSeries<kelvane.BalancedNetwork>". A
    // series of operating points or a single balanced operating point matches neither form and is
    // refused without a hint.
    return type == core::str_cat(collection, "<kelvane.BalancedNetwork>") ||
           type == core::str_cat(collection, "<kelvane.MulticonductorNetwork>");
  };
  std::string_view hint;
  if (of_networks("kelvane.TimeSeries")) {
    hint = "emit an entry instead: module.time_series[0] is a network module the other writers take";
  } else if (of_networks("kelvane.ScenarioSet")) {
    hint = "emit an entry instead: module.scenarios[0] is a network module the other writers take";
  }
  // The hint is an addition to the first diagnostic. When there is none to attach it to, or the
  // insertion fails, the refusal is still returned, which is why the result is discarded.
  if (!hint.empty() && !refusal.diagnostics().empty()) {
    (void)core::insert_diagnostic_detail(refusal.diagnostics().front(), "hint", core::DetailValue::string(hint));
  }
  return refusal;
}

// Picks the writer and side-file names by the type the value holds. The first two types are tested
// and the third is assumed, so this may be called only for the three set kinds that emit_module
// sends here.
core::Result<core::EmittedOutput> emit_set(const GeneralModule& module, std::string_view target,
                                           const core::OutputTarget& output) {
  const ModuleValue& value = module.value();
  if (const auto* set = value.get_if<tx::ContingencySet>()) {
    return emit_description_set(module.envelope(), *set,
                                {tx::PsseSidecarKind::contingency, "contingency.con", "PSS/E contingency file"},
                                tx::write_contingencies, target, output);
  }
  if (const auto* set = value.get_if<tx::SubsystemSet>()) {
    return emit_description_set(module.envelope(), *set,
                                {tx::PsseSidecarKind::subsystem, "subsystem.sub", "PSS/E subsystem file"},
                                tx::write_subsystems, target, output);
  }
  const auto& monitored = *value.get_if<tx::MonitoredSet>();
  return emit_description_set(module.envelope(), monitored,
                              {tx::PsseSidecarKind::monitored, "monitored.mon", "PSS/E monitored element file"},
                              tx::write_monitored_elements, target, output);
}

// The warning that a calculation's network is written without the rest of the calculation.
std::vector<core::Diagnostic> calculation_omitted_warning(const GeneralModule& module, std::string_view target) {
  // Returned as a list because the emit functions take their extra findings in that form and add
  // them only to an output that was written.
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
  // The pointer is dereferenced unchecked, so the module's kind must be one that carries a
  // balanced network; emit_module sends only such instance kinds here. The false passed below
  // marks a network that is not the module's own value, and only the balanced_network case passes
  // true.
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
  // The point's values are put into a network first and that network is then written. Replay is
  // turned off because the source text would not show those values in the target's terms, and the
  // diagnostics gathered on the way travel as the extra ones.
  PointNetwork written =
      multiconductor_operating_point_network(*module.value().get_if<prob::MulticonductorOperatingPoint>(), target);
  return emit_multiconductor_network(module, written.network, target, output, false, std::move(written.diagnostics));
}

// The values of a per-terminal quantity written into the list member of each element, one
// running position over all elements' terminals.
template <class Element>
void fill_terminal_values(std::vector<Element>& elements, dist::FloatList Element::*member,
                          const prob::QuantityRowView& view) {
  // Counts terminals across the whole element list, not per element. With two loads of 3 and 1
  // terminals, values 0 to 2 belong to the first and value 3 to the second.
  std::size_t position = 0;
  for (Element& element : elements) {
    dist::FloatList& list = element.*member;
    for (std::size_t terminal = 0; terminal < element.terminal_map.size(); ++terminal, ++position) {
      // A view that ends early stops the whole fill; the remaining terminals keep the values of
      // the network.
      if (position >= view.values.size()) return;
      // A list shorter than the terminal map is not grown: its surplus values are skipped, but
      // position still moves on, so the next element starts at its own first value.
      if (terminal < list.size()) list[terminal] = view.values[position];
    }
  }
}

// The SOCWR relaxation's instance network, after the warning that its values are not written.
core::Result<core::EmittedOutput> emit_relaxation_network(const GeneralModule& module, std::string_view target,
                                                          const core::OutputTarget& output) {
  std::vector<core::Diagnostic> warnings;
  warnings.push_back(core::new_diagnostic(
      k_emit_relaxation_data_omitted,
      core::str_cat(target, " cannot represent SOCWR W-space values or the objective lower bound; emitted the instance "
                            "network without treating the relaxation as an AC power flow solution")));
  // The network is passed on as the instance holds it. Unlike the power flow and OPF solutions, no
  // result is applied to it first, which is what the warning above tells the reader.
  const tx::BalancedNetwork network = *balanced_calculation_network(module.value());
  return emit_module_with_envelope(module, network, target, output, false, std::move(warnings));
}

// Shared by balanced and multiconductor solutions. It goes with each solution that is written as a
// network, whether or not the format happens to hold all of its values.
std::vector<core::Diagnostic> solution_omitted_warning(const GeneralModule& module, std::string_view target) {
  std::vector<core::Diagnostic> warnings;
  warnings.push_back(core::new_diagnostic(
      k_emit_solution_data_omitted,
      core::str_cat(target, " cannot represent every ", type_name(module.value()),
                    " result; emitted the network values it supports, while Kelvane IR retains the complete solution")));
  return warnings;
}

// Bus angles (and magnitudes) by bus number.
void apply_bus_results(tx::BalancedNetwork& network, const prob::SolutionIdentityIndex& index,
                       const prob::Column& angles, const prob::Column* magnitudes) {
  // An empty bus table returns before the mutable table is asked for.
  if (network->buses.size() == 0) return;
  for (tx::Bus& bus : tx::buses_mut(network)) {
    // Matched by bus number through the index, so the solution's columns may be in another order
    // than the network's buses. A bus the index does not know, or whose entry lies past the end of
    // the column, keeps the value it had.
    const auto found = index.buses.find(bus.id);
    if (found == index.buses.end() || found->second >= angles.size()) continue;
    bus.va = angles[found->second];
    // A DC solution passes null here and leaves the bus's own magnitude in place.
    if (magnitudes != nullptr && found->second < magnitudes->size()) bus.vm = (*magnitudes)[found->second];
  }
}

// Branch end flows by branch identity.
template <class Solution>
void apply_branch_flows(tx::BalancedNetwork& network, const Solution& solution) {
  // The labels are taken from this network, one per branch row, and looked up in the solution's
  // index. Rows are thus joined by identity, and reordered branches still get their own flows.
  const std::vector<std::string> identities = prob::branch_identity_labels(network);
  if (identities.empty()) return;
  std::vector<tx::Branch>& branches = tx::branches_mut(network);
  for (std::size_t row = 0; row < branches.size(); ++row) {
    const auto found = solution.identity_index.branches.find(identities[row]);
    if (found == solution.identity_index.branches.end()) continue;
    const std::size_t at = found->second;
    // The four end flows are stored together or not at all. If one column is too short for this
    // row, the branch keeps whatever solution it had, rather than getting a mix of computed and
    // missing flows.
    if (at >= solution.branch_from_active_flow.size() || at >= solution.branch_from_reactive_flow.size() ||
        at >= solution.branch_to_active_flow.size() || at >= solution.branch_to_reactive_flow.size()) {
      continue;
    }
    branches[row].solution = tx::BranchSolution{solution.branch_from_active_flow[at],
                                                solution.branch_from_reactive_flow[at],
                                                solution.branch_to_active_flow[at], solution.branch_to_reactive_flow[at]};
  }
}

// A power flow's dispatch, entry i to generator i.
void apply_dispatch(tx::BalancedNetwork& network, const std::optional<prob::GeneratorDispatch>& dispatch) {
  // A solution without a dispatch leaves the generators as the instance states them.
  if (!dispatch || network->generators.size() == 0) return;
  std::vector<tx::Generator>& generators = tx::generators_mut(network);
  // Joined by position, unlike the OPF results, so this relies on the dispatch being in the
  // network's generator order. The two columns are bounded separately: with three generators,
  // three active and no reactive values, each pg is replaced and each qg stays.
  for (std::size_t i = 0; i < generators.size() && i < dispatch->active.size(); ++i) generators[i].pg = dispatch->active[i];
  for (std::size_t i = 0; i < generators.size() && i < dispatch->reactive.size(); ++i) {
    generators[i].qg = dispatch->reactive[i];
  }
}

// An OPF's dispatch by generator identity.
void apply_generator_results(tx::BalancedNetwork& network, const prob::SolutionIdentityIndex& index,
                             const prob::Column& active, const prob::Column* reactive) {
  // Works like the branch flows: labels built from this network are looked up in the solution's
  // index. Generators without an entry keep their dispatch, and a null reactive column, as for a
  // DC OPF, leaves qg untouched.
  const std::vector<std::string> identities = prob::generator_identity_labels(network);
  if (identities.empty()) return;
  std::vector<tx::Generator>& generators = tx::generators_mut(network);
  for (std::size_t row = 0; row < generators.size(); ++row) {
    const auto found = index.generators.find(identities[row]);
    if (found == index.generators.end()) continue;
    if (found->second < active.size()) generators[row].pg = active[found->second];
    if (reactive != nullptr && found->second < reactive->size()) generators[row].qg = (*reactive)[found->second];
  }
}

template <class Solution>
core::Result<core::EmittedOutput> emit_solution_with_results(const GeneralModule& module, const Solution& solution,
                                                             std::string_view target,
                                                             const core::OutputTarget& output) {
  // The solution's type selects the apply_solution_to_network overload at compile time, so a new
  // solution type needs an overload before it can pass through here.
  return emit_balanced_solution_network(module, apply_solution_to_network(solution), target, output);
}

}  // namespace

// Puts one row of a point's table into a copy of its network and reports the quantities that found
// no place. Without a table or without columns the network comes back unchanged and without
// diagnostics.
PointNetwork multiconductor_operating_point_network(const prob::MulticonductorOperatingPoint& point,
                                                    std::string_view target) {
  using prob::MulticonductorQuantity;
  PointNetwork out{point.network, {}};
  if (!point.table || point.table->columns.empty()) return out;
  // Gives an empty optional when the table lacks the quantity. Each use below tests for that, so a
  // missing column leaves the network's value alone instead of setting it to zero.
  const auto view_of = [&](std::string_view name) { return prob::quantity_row_view(*point.table, name, point.row); };
  const auto values_of = [&](MulticonductorQuantity quantity) { return view_of(prob::quantity_name(quantity)); };
  const auto load_p = values_of(MulticonductorQuantity::load_active_power);
  const auto load_q = values_of(MulticonductorQuantity::load_reactive_power);
  const auto generator_p = values_of(MulticonductorQuantity::generator_active_power);
  const auto generator_q = values_of(MulticonductorQuantity::generator_reactive_power);
  // The switch states are found as the last name in the quantity list, not through the enum.
  // Adding a name after it, or reordering the list, would make this read another column.
  const auto switches = view_of(prob::k_multiconductor_quantity_names.back());
  // The network's tables are made mutable only when there is something to write into them.
  if (load_p || load_q || generator_p || generator_q || switches) {
    dist::MulticonductorNetworkTables& tables = dist::network_make_mut(out.network);
    if (load_p) fill_terminal_values(tables.loads, &dist::DistLoad::p_nom, *load_p);
    if (load_q) fill_terminal_values(tables.loads, &dist::DistLoad::q_nom, *load_q);
    if (generator_p) fill_terminal_values(tables.generators, &dist::DistGenerator::p_nom, *generator_p);
    if (generator_q) fill_terminal_values(tables.generators, &dist::DistGenerator::q_nom, *generator_q);
    if (switches) {
      const std::size_t count = std::min(tables.switches.size(), switches->values.size());
      // One value per switch by position, not per terminal. The field says open while the value
      // says closed, so the sense is turned round: 0 gives open = true, 1 or another nonzero value
      // gives open = false.
      for (std::size_t i = 0; i < count; ++i) tables.switches[i].open = switches->values[i] == 0.0;
    }
  }
  // Quantities that are reported but not written. The order here is the order in the message: a
  // table with angles and taps yields "terminal voltage angle, transformer tap".
  constexpr std::array<std::pair<MulticonductorQuantity, std::string_view>, 4> k_omitted{{
      {MulticonductorQuantity::terminal_voltage_magnitude, "terminal voltage magnitude"},
      {MulticonductorQuantity::terminal_voltage_angle, "terminal voltage angle"},
      {MulticonductorQuantity::transformer_tap, "transformer tap"},
      {MulticonductorQuantity::capacitor_steps, "capacitor steps"},
  }};
  std::string labels;
  for (const auto& [quantity, label] : k_omitted) {
    // Only a quantity that the table really holds is named, so a point without these columns
    // brings no warning.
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

namespace {

// Writes value i of the view into element i of the list, as far as both reach.
template <class Element, class Write>
void write_by_position(std::vector<Element>& elements, const prob::QuantityRowView& view, Write write) {
  // The shorter side sets the limit. With 5 elements and 3 values the last two elements keep what
  // they had; surplus values are ignored.
  const std::size_t count = std::min(elements.size(), view.values.size());
  for (std::size_t i = 0; i < count; ++i) write(elements[i], view.values[i]);
}

}  // namespace

// Joins values to elements by position in each table, where the OPF results are joined by
// identity. Each group below asks for its mutable table only if at least one of its quantities is
// present, and a missing quantity leaves that field as the network states it.
BalancedPointNetwork apply_operating_point(const prob::BalancedOperatingPoint& point, std::string_view label) {
  using prob::BalancedQuantity;
  using prob::BalancedStatusQuantity;
  BalancedPointNetwork out{point.network, {}};
  if (!point.table) return out;
  // Generic because it takes two enum types, the plain quantities and the status quantities; both
  // come back as optional views of numbers.
  const auto values = [&point](auto quantity) { return prob::quantity_values_at(point, quantity); };
  tx::BalancedNetwork& network = out.network;
  const auto vm = values(BalancedQuantity::bus_voltage_magnitude);
  const auto va = values(BalancedQuantity::bus_voltage_angle);
  if (vm || va) {
    std::vector<tx::Bus>& buses = tx::buses_mut(network);
    if (vm) write_by_position(buses, *vm, [](tx::Bus& bus, double value) { bus.vm = value; });
    // The factor is 180 divided by pi, so radians in the table become degrees on the bus: 0.1 is
    // stored as about 5.73.
    if (va) write_by_position(buses, *va, [](tx::Bus& bus, double value) { bus.va = value * 57.29577951308232; });
  }
  const auto pg = values(BalancedQuantity::generator_active_power);
  const auto qg = values(BalancedQuantity::generator_reactive_power);
  const auto vg = values(BalancedQuantity::generator_voltage_setpoint);
  const auto generator_status = values(BalancedStatusQuantity::generator_in_service);
  if (pg || qg || vg || generator_status) {
    std::vector<tx::Generator>& generators = tx::generators_mut(network);
    if (pg) write_by_position(generators, *pg, [](tx::Generator& g, double value) { g.pg = value; });
    if (qg) write_by_position(generators, *qg, [](tx::Generator& g, double value) { g.qg = value; });
    if (vg) write_by_position(generators, *vg, [](tx::Generator& g, double value) { g.vg = value; });
    if (generator_status) {
      // Status columns are numbers as well: 0 means out of service and every other value means in
      // service. Branches and switches below follow the same rule.
      write_by_position(generators, *generator_status, [](tx::Generator& g, double value) { g.in_service = value != 0.0; });
    }
  }
  const auto pd = values(BalancedQuantity::load_active_power);
  const auto qd = values(BalancedQuantity::load_reactive_power);
  if (pd || qd) {
    std::vector<tx::Load>& loads = tx::loads_mut(network);
    if (pd) write_by_position(loads, *pd, [](tx::Load& load, double value) { load.p = value; });
    if (qd) write_by_position(loads, *qd, [](tx::Load& load, double value) { load.q = value; });
  }
  const auto branch_status = values(BalancedStatusQuantity::branch_in_service);
  const auto tap = values(BalancedQuantity::branch_tap_ratio);
  const auto shift = values(BalancedQuantity::branch_phase_shift);
  if (branch_status || tap || shift) {
    std::vector<tx::Branch>& branches = tx::branches_mut(network);
    if (branch_status) {
      write_by_position(branches, *branch_status, [](tx::Branch& b, double value) { b.in_service = value != 0.0; });
    }
    if (tap) write_by_position(branches, *tap, [](tx::Branch& b, double value) { b.tap = value; });
    if (shift) write_by_position(branches, *shift, [](tx::Branch& b, double value) { b.shift = value; });
  }
  if (const auto closed = values(BalancedStatusQuantity::switch_closed)) {
    write_by_position(tx::switches_mut(network), *closed, [](tx::Switch& s, double value) { s.closed = value != 0.0; });
  }
  // The two injection columns are only tested for presence. One warning covers both, and label is
  // the name it puts in front as the thing that cannot hold them.
  if (values(BalancedQuantity::bus_active_injection) || values(BalancedQuantity::bus_reactive_injection)) {
    out.diagnostics.push_back(core::new_diagnostic(
        k_emit_operating_point_data_omitted,
        core::str_cat(label, " has no source-neutral field for net bus injection columns; emitted the other "
                             "operating point quantities")));
  }
  return out;
}

// Sets bus angles and the dispatch; voltage magnitudes and branch solutions stay as in the
// instance. The instance pointer must not be null, which holds for all four overloads.
tx::BalancedNetwork apply_solution_to_network(const prob::DcPfSolution& solution) {
  tx::BalancedNetwork network = solution.instance->network;
  apply_bus_results(network, solution.identity_index, solution.bus_voltage_angle, nullptr);
  apply_dispatch(network, solution.generator_dispatch);
  return network;
}

// Adds to the DC version the voltage magnitudes and the branch end flows. The dispatch is again
// optional and joined by position.
tx::BalancedNetwork apply_solution_to_network(const prob::AcPfSolution& solution) {
  tx::BalancedNetwork network = solution.instance->network;
  apply_bus_results(network, solution.identity_index, solution.bus_voltage_angle, &solution.bus_voltage_magnitude);
  apply_branch_flows(network, solution);
  apply_dispatch(network, solution.generator_dispatch);
  return network;
}

// Dispatch comes from the solution's own active power column and is joined by generator identity,
// not by position as in the power flow overloads. Magnitudes and reactive power stay as the
// instance has them.
tx::BalancedNetwork apply_solution_to_network(const prob::DcOpfSolution& solution) {
  tx::BalancedNetwork network = solution.instance->network;
  apply_bus_results(network, solution.identity_index, solution.bus_voltage_angle, nullptr);
  apply_generator_results(network, solution.identity_index, solution.generator_active_power, nullptr);
  return network;
}

// The fullest of the four: angles, magnitudes, branch end flows and both parts of the dispatch are
// replaced, each only where the index finds an entry.
tx::BalancedNetwork apply_solution_to_network(const prob::AcOpfSolution& solution) {
  tx::BalancedNetwork network = solution.instance->network;
  apply_bus_results(network, solution.identity_index, solution.bus_voltage_angle, &solution.bus_voltage_magnitude);
  apply_branch_flows(network, solution);
  apply_generator_results(network, solution.identity_index, solution.generator_active_power,
                          &solution.generator_reactive_power);
  return network;
}

// Takes the network as the caller prepared it and applies no results itself, so values such as bus
// angles must already be in it.
core::Result<core::EmittedOutput> emit_balanced_solution_network(const GeneralModule& module,
                                                                 const tx::BalancedNetwork& network,
                                                                 std::string_view target,
                                                                 const core::OutputTarget& output) {
  return emit_module_with_envelope(module, network, target, output, false, solution_omitted_warning(module, target));
}

// Differs from the calculation route only in the warning it adds; the network is written as given
// and the source is not replayed.
core::Result<core::EmittedOutput> emit_multiconductor_solution_network(const GeneralModule& module,
                                                                       const dist::MulticonductorNetwork& network,
                                                                       std::string_view target,
                                                                       const core::OutputTarget& output) {
  return emit_multiconductor_network(module, network, target, output, false, solution_omitted_warning(module, target));
}

// Tries the ways out in a fixed order: versioned BMOPF targets, a directory copied file by file,
// then the value's kind, where most kinds first try to copy a matching single source. Each step
// returns as soon as it applies, so moving one changes which output a module gets.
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
    // Null for a value without a multiconductor network, which then falls to the refusal below.
    // That refusal blames the value's type, since the version has already been accepted.
    if (const dist::MulticonductorNetwork* network = multiconductor_calculation_network(module.value())) {
      if (is_solution_kind(module.value().kind())) {
        return emit_multiconductor_solution_network(module, *network, target, output);
      }
      return emit_multiconductor_calculation_network(module, target, output);
    }
    return unsupported_value_type_error(type_name(module.value()), target);
  }
  // Comes before the kind is looked at, so a PyPSA or GridFM folder that was read as a series or
  // scenario set can still be copied whole, although the switch has no writer for such a value.
  if (auto copied = copy_source_directory(module.envelope(), target, output)) return std::move(*copied);

  const ModuleValue& value = module.value();
  switch (value.kind()) {
    case ModuleValueKind::balanced_network: {
      // No copy is tried at this point, in contrast to most cases below. The module's envelope
      // goes along with the network, and the true argument tells the callee that this network is
      // the module's own value.
      const tx::BalancedNetwork network = *value.get_if<tx::BalancedNetwork>();
      return emit_module_with_envelope(module, network, target, output, true, {});
    }
    case ModuleValueKind::multiconductor_network:
      // Called without trying copy_source_buffer first, because emit_multiconductor does its own
      // source check. That check also looks for data files an OpenDSS script names, and an early
      // copy here would hand out such a script without them.
      return emit_multiconductor(module, target, output);
    case ModuleValueKind::geo_layer:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_geo_layer(*value.get_if<tx::GeoLayer>(), target, output);
    case ModuleValueKind::contingency_set:
    case ModuleValueKind::subsystem_set:
    case ModuleValueKind::monitored_set:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_set(module, target, output);
    case ModuleValueKind::balanced_operating_point:
    case ModuleValueKind::time_series:
    case ModuleValueKind::scenario_set: {
      // For these kinds the copy is the only way to an output in this switch; whatever it does not
      // cover is refused.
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
      // A source already in the target's format keeps the whole calculation, so it is preferred to
      // writing the network alone with a warning that the rest is missing.
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_calculation_network(module, target, output);
    case ModuleValueKind::mc_ac_pf_instance:
    case ModuleValueKind::mc_ac_opf_instance:
    case ModuleValueKind::lindist3flow_pf_instance:
    case ModuleValueKind::lindist3flow_opf_instance:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_multiconductor_calculation_network(module, target, output);
    case ModuleValueKind::ac_scuc_instance: {
      // The copy must come before the goc3-json refusal below, so that an instance read from such
      // a document can still be given back.
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      // No GO Challenge 3 problem document is written from an instance; other targets take its network.
      const std::optional<tx::FormatInfo> format = tx::lookup_format_info(target);
      if (format && format->token == "goc3-json") return unsupported_value_type_error(type_name(value), target);
      return emit_calculation_network(module, target, output);
    }
    case ModuleValueKind::dc_pf_solution:
    case ModuleValueKind::ac_pf_solution:
    case ModuleValueKind::dc_opf_solution:
    case ModuleValueKind::ac_opf_solution:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      // Four kinds share this case, so the held type is found by trying each in turn. The last one
      // is dereferenced untested, which is right only while the labels above name exactly these
      // four kinds.
      if (const auto* solution = value.get_if<prob::DcPfSolution>()) {
        return emit_solution_with_results(module, *solution, target, output);
      }
      if (const auto* solution = value.get_if<prob::AcPfSolution>()) {
        return emit_solution_with_results(module, *solution, target, output);
      }
      if (const auto* solution = value.get_if<prob::DcOpfSolution>()) {
        return emit_solution_with_results(module, *solution, target, output);
      }
      return emit_solution_with_results(module, *value.get_if<prob::AcOpfSolution>(), target, output);
    case ModuleValueKind::socwr_opf_solution:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_relaxation_network(module, target, output);
    case ModuleValueKind::ac_scuc_solution: {
      // A GO Challenge 3 target is always the one solution document, written from the value.
      const std::optional<tx::FormatInfo> format = tx::lookup_format_info(target);
      // The test stands before the source copy, the reverse of the instance case. A source that
      // matches the target would otherwise be copied in place of the solution. Comparing the
      // registry's token lets other accepted spellings of the format through as well.
      if (format && format->token == "goc3-json") {
        // Returns the writer's error at once; no artifact exists yet, so nothing is written.
        KEL_ASSIGN_OR_RETURN(std::string text, prob::emit_goc3_solution(*value.get_if<prob::AcScucSolution>()));
        std::vector<core::Artifact> artifacts;
        artifacts.push_back(core::Artifact{core::new_artifact_path("solution.json").value(), std::move(text)});
        return core::write_artifacts(output, core::OutputLayout::File, core::OutputFidelity::Canonical,
                                     std::move(artifacts), {});
      }
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      // Passes the calculation's network straight on: there is no apply_solution_to_network
      // overload for this kind.
      return emit_balanced_solution_network(module, *balanced_calculation_network(value), target, output);
    }
    case ModuleValueKind::mc_ac_pf_solution:
    case ModuleValueKind::mc_ac_opf_solution:
    case ModuleValueKind::lindist3flow_pf_solution:
    case ModuleValueKind::lindist3flow_opf_solution:
      if (auto copied = copy_source_buffer(module.envelope(), target, output)) return std::move(*copied);
      return emit_multiconductor_solution_network(module, *multiconductor_calculation_network(value), target, output);
  }
  return refuse_collection(value, target);  // not reached: the switch names every kind
}

core::Result<core::EmittedOutput> emit_path(const GeneralModule& module, std::string_view format, std::string path) {
  // Worked out before the write because the path is moved into the output target on the next line
  // and is empty or unspecified afterwards.
  std::optional<core::Diagnostic> mismatch = extension_mismatch(format, path);
  core::Result<core::EmittedOutput> written = emit_module(module, format, core::OutputTarget::path(std::move(path)));
  // The warning describes what the file holds, so it is added only when the write succeeded, after
  // the findings of the writer. On failure the error is returned without it.
  if (written.ok() && mismatch) written.value().diagnostics.push_back(std::move(*mismatch));
  return written;
}

core::Result<core::EmittedOutput> emit_memory(const GeneralModule& module, std::string_view format) {
  // The output is rooted at the fixed name "case" and not at a path from the caller, so there is
  // no extension to compare with the format.
  KEL_ASSIGN_OR_RETURN(core::OutputTarget output, core::output_root_from_path("case"));
  return emit_module(module, format, output);
}

// The parameter hides the type_name function used elsewhere in this namespace; inside this body
// the name means the text passed in.
bool is_series_entry_type_name(std::string_view type_name) noexcept { return is_time_series_element_type(type_name); }

// The span refers to the constant array above, so it stays valid for the whole run and the caller
// has nothing to release.
std::span<const core::DiagnosticArea> write_diagnostic_areas() noexcept { return k_write_areas; }

}  // namespace kelvane::facade
