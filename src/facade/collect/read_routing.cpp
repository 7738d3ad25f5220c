// The read router.
#include "facade/collect/read_routing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/source/acquisition.h"
#include "core/source/source.h"
#include "core/validation/text.h"
#include "dist/bmopf/read/entry.h"
#include "dist/collect/case_format.h"
#include "dist/convert/distribution_case.h"
#include "dist/dss/data_files.h"
#include "dist/dss/read.h"
#include "dist/pmd/read.h"
#include "facade/collect/read_result.h"
#include "facade/collect/read_routes.h"
#include "facade/collect/source_probe.h"
#include "facade/collect/source_text.h"
#include "facade/lib/format_names.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/read_dispatch.h"

namespace kelvane::facade {
namespace {

using Family = ReadRoute::Family;

ReadRoute route(Family family) {
  ReadRoute answer;
  answer.family = family;
  return answer;
}

ReadRoute transmission(std::optional<tx::JsonClassification> hint = std::nullopt) {
  ReadRoute answer;
  answer.hint = std::move(hint);
  return answer;
}

ReadRoute distribution(std::optional<tx::DistFormat> format) {
  ReadRoute answer = route(Family::distribution);
  answer.distribution = format;
  return answer;
}

ReadRoute sidecar(tx::PsseSidecarKind kind) {
  ReadRoute answer = route(Family::psse_sidecar);
  answer.sidecar = kind;
  return answer;
}

ReadRoute for_declared(std::string_view declared) {
  if (tx::is_geo_json_token(declared) || tx::is_powerworld_display_token(declared)) {
    return route(Family::geo_or_display);
  }
  if (const auto kind = tx::psse_sidecar_kind(declared)) return sidecar(*kind);
  if (tx::parse_dist_format(declared)) return distribution(std::nullopt);
  if (is_pypsa_token(declared)) return route(Family::pypsa);
  if (tx::parse_format_alias(declared) == tx::FormatAlias::gridfm) return route(Family::gridfm);
  if (const auto format = tx::parse_case_format_name(declared)) {
    switch (format->format) {
      case tx::CaseFormat::opfdata_json: return route(Family::opfdata);
      case tx::CaseFormat::goc3_json: return route(Family::goc3);
      case tx::CaseFormat::egret_json: return route(Family::egret);
      case tx::CaseFormat::powermodels_json:
      case tx::CaseFormat::psse:
      case tx::CaseFormat::psse_rawx:
      case tx::CaseFormat::powerworld:
      case tx::CaseFormat::pandapower_json:
      case tx::CaseFormat::matpower:
      case tx::CaseFormat::pslf:
      case tx::CaseFormat::brask_json:
      case tx::CaseFormat::xiidm:
      case tx::CaseFormat::jiidm:
      case tx::CaseFormat::cgmes:
      case tx::CaseFormat::ucte: break;
    }
  }
  return transmission();
}

// Whether a folder holds the main script the OpenDSS writer names.
bool holds_dss_main_script(const core::Source& source) {
  return core::acquire_child_buffer(source, dist::k_dss_folder_main_script).ok();
}

ReadRoute for_directory(const core::Source& source) {
  auto listing = core::list_source_directory(source);
  if (listing.ok()) {
    for (const std::string& entry : listing.value()) {
      if (name_extension(entry) != "json") continue;
      auto child = core::acquire_child_buffer(source, entry);
      if (!child.ok()) continue;
      auto roots = sniff_goc3_document(child.value()->name(), child.value()->text());
      if (!roots.ok() || !roots.value()) continue;
      const Goc3Roots& found = *roots.value();
      if (found.is_problem() || found.is_solution() || found.is_both()) return route(Family::goc3);
    }
  }
  if (core::acquire_child_buffer(source, "network.csv").ok()) return route(Family::pypsa);
  if (holds_dss_main_script(source)) return distribution(tx::DistFormat::dss);
  auto again = core::list_source_directory(source);
  if (!again.ok()) return transmission();
  for (const std::string& entry : again.value()) {
    constexpr std::string_view suffix = "bus_data.parquet";
    if (entry.size() >= 16 && std::string_view{entry}.ends_with(suffix) &&
        std::count(entry.begin(), entry.end(), '/') < 3) {
      return route(Family::gridfm);
    }
    // A bus table written as a folder of partitions.
    const std::size_t folder = entry.find("bus_data.parquet/");
    if (folder != std::string::npos && std::count(entry.begin(), entry.begin() + folder, '/') < 3) {
      return route(Family::gridfm);
    }
  }
  return transmission();
}

bool names_geo_json(std::string_view source_name) {
  constexpr std::string_view suffix = "geo.json";
  if (source_name.size() < suffix.size() ||
      !core::ascii_case_equal(source_name.substr(source_name.size() - suffix.size()), suffix)) {
    return false;
  }
  if (source_name.size() == suffix.size()) return true;
  const char before = source_name[source_name.size() - suffix.size() - 1];
  return before == '-' || before == '.' || before == '/' || before == '\\' || before == '_';
}

core::Result<ReadRoute> for_file(const core::Source& source) {
  const std::optional<std::string> extension = name_extension(source.name());
  if (names_geo_json(source.name())) return route(Family::geo_or_display);
  // Compared as a view: a name of another length is told apart by its length alone.
  const std::string_view ext = extension ? std::string_view(*extension) : std::string_view();
  if (extension) {
    if (ext == "m") return transmission();
    if (ext == "dss") return distribution(tx::DistFormat::dss);
    if (ext == "pwd") return route(Family::geo_or_display);
    if (ext == "con") return sidecar(tx::PsseSidecarKind::contingency);
    if (ext == "sub") return sidecar(tx::PsseSidecarKind::subsystem);
    if (ext == "mon") return sidecar(tx::PsseSidecarKind::monitored);
    if (ext == "raw" || ext == "aux" || ext == "epc" || ext == "pwb" || ext == "uct") return transmission();
    if (ext == "json") return route_json_source(source);
    if (ext == "geojson") return route(Family::geo_or_display);
  }
  // Content test: a text whose first character after white space opens a JSON value.
  auto buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) return transmission();
  if (!buffer.value()->is_valid_utf8()) return transmission();
  const std::string_view text = without_utf8_bom(buffer.value()->text());
  const std::optional<char32_t> first = first_character_after_white_space(text, true);
  if (first == U'[' || first == U'{') return route_json_source(source);
  return transmission();
}

core::Error invalid_path(std::string message) {
  return core::new_error(core::k_request_source_invalid_path, std::move(message));
}

// The source rebuilt around an acquisition root: the case file stays the primary buffer, and
// names it references resolve below the root.
core::Result<core::Source> anchor_at_root(const core::Source& source, const std::string& root) {
  if (source.kind() != core::SourceKind::File) return invalid_path("an acquisition root applies to a file source");
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) {
    const int error_number = errno;
    return core::attach_error_cause(
        core::new_error(core::k_read_io_metadata, core::str_cat("cannot open source `", root, "`")),
        core::ErrorCause::from_os_error(error_number));
  }
  const std::string canonical_root{resolved};
  const std::string case_directory = source.base_directory() ? *source.base_directory() : std::string{};
  std::string_view below;
  if (case_directory == canonical_root) {
    below = {};
  } else {
    const std::string prefix = canonical_root.ends_with('/') ? canonical_root : canonical_root + "/";
    if (!case_directory.starts_with(prefix)) {
      return invalid_path(core::str_cat("the case file directory ", case_directory,
                                        " is outside the requested acquisition root ", canonical_root));
    }
    below = std::string_view{case_directory}.substr(prefix.size());
  }
  std::vector<std::string> components;
  while (!below.empty()) {
    const std::size_t slash = below.find('/');
    const std::string_view component = below.substr(0, slash);
    if (!core::is_plain_path_component(component) || !core::is_valid_utf8(component) || component.size() > 4'096) {
      return invalid_path("the acquisition root does not resolve to a plain prefix of the case directory");
    }
    components.emplace_back(component);
    below = slash == std::string_view::npos ? std::string_view{} : below.substr(slash + 1);
  }
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef primary, core::acquire_primary_buffer(source));
  core::SourceBufferRef anchored =
      core::new_source_buffer(primary->source_id(), primary->name(), primary->shared_bytes(), std::move(components));
  core::Source rebuilt = core::new_file_source(source.name(), canonical_root, std::move(anchored));
  if (source.declared_format()) rebuilt = core::with_declared_format(std::move(rebuilt), *source.declared_format());
  return rebuilt;
}

core::Result<GeneralModule> read_transmission(const core::Source& source, std::optional<tx::JsonClassification> hint) {
  core::Result<TransmissionRead> read = read_case_from_source(source, std::move(hint));
  if (!read.ok()) return std::move(read).error();
  return module_from_network(std::move(read).value());
}

// An OpenDSS case: the main script executed with the files it names read through the source, then
// typed into a multiconductor network. Content never fails the read; a script that is not UTF-8
// reads as windows-1252, with one finding.
core::Result<GeneralModule> read_dss_case(const core::Source& source) {
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_primary_buffer(source));
  // Includes resolve next to the main script; a script anchored below an acquisition root is
  // confined to that root rather than to its own directory.
  dist::RawScript script;
  dist::IncludeState state;
  state.include_source = source;
  std::string directory;
  for (const std::string& component : buffer->directories()) {
    if (!directory.empty()) directory += '/';
    directory += component;
  }
  if (!directory.empty()) state.containment_kind = dist::ContainmentKind::IncludeRoot;
  state.include_stack.back().directory = std::move(directory);
  // The raw model keeps views of the buffer's text (or of its windows-1252 reading), and what holds
  // it with them. Findings name the main script as the caller named it (its path, or the in-memory
  // name); spans keep the source id.
  const dist::DssScriptText text =
      dist::decode_dss_script(script, without_utf8_bom(buffer->text()), buffer, source.name());
  dist::parse_dss_raw(script, state, text.text, source.name(), text.owner);
  dist::report_dss_case_without_circuit(script, state, source.name());
  // The data files the script names travel with the network, so that a write of any copy of it
  // can put them beside its script.
  const std::shared_ptr<const dist::DssDataFiles> data_files = script.data_files;
  dist::DssReadResult read = dist::read_dss(std::move(script));
  if (data_files) dist::attach_dss_data_files(dist::network_make_mut(read.network), *data_files);
  return assemble_read_module(ModuleValue{std::move(read.network)}, source, std::move(read.findings));
}

// A distribution JSON document (PowerModelsDistribution ENGINEERING, or BMOPF of schema 0.1.0 or
// 0.2.0): the text (one byte-order mark dropped, UTF-8) read into a multiconductor network by the
// format's reader, which refuses only text that is not such a document.
using DistJsonReader = std::variant<dist::MulticonductorNetwork, dist::DistError> (*)(std::string_view,
                                                                                     std::vector<core::Diagnostic>&);
core::Result<GeneralModule> read_dist_json_case(const core::Source& source, DistJsonReader reader) {
  core::Result<core::SourceBufferRef> buffer = core::acquire_primary_buffer(source);
  if (!buffer.ok()) {
    return dist::dist_error_to_error(dist::DistError::format_read("case text", core::display_error(buffer.error())), {},
                                     source);
  }
  const std::string_view text = without_utf8_bom(buffer.value()->text());
  if (auto fault = utf8_error_description(text)) {
    return dist::dist_error_to_error(dist::DistError::format_read("case text", "not valid UTF-8: " + *fault), {}, source);
  }
  std::vector<core::Diagnostic> findings;
  std::variant<dist::MulticonductorNetwork, dist::DistError> read = reader(text, findings);
  if (const dist::DistError* error = std::get_if<dist::DistError>(&read)) {
    return dist::dist_error_to_error(*error, std::move(findings), source);
  }
  return assemble_read_module(ModuleValue{std::get<dist::MulticonductorNetwork>(std::move(read))}, source,
                              std::move(findings));
}

// An OpenDSS folder: its main script read as the case file, the files it names resolving inside the
// folder, and the declared format kept.
core::Result<GeneralModule> read_dss_folder(const core::Source& folder) {
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef child, core::acquire_child_buffer(folder, dist::k_dss_folder_main_script));
  std::string name = folder.name();
  if (!name.ends_with('/')) name += '/';
  name += dist::k_dss_folder_main_script;
  KEL_ASSIGN_OR_RETURN(core::SourceId primary_id, core::new_source_id(std::string{core::k_primary_source_id}));
  core::SourceBufferRef primary = core::new_source_buffer(std::move(primary_id), name, child->shared_bytes(), {});
  core::Source script = core::new_file_source(std::move(name), *folder.base_directory(), std::move(primary));
  if (folder.declared_format()) script = core::with_declared_format(std::move(script), *folder.declared_format());
  return read_dss_case(script);
}

// A folder given to the distribution readers: an OpenDSS folder reads; any other is refused.
core::Result<GeneralModule> read_distribution_folder(const core::Source& folder, std::optional<tx::DistFormat> format) {
  if (!format && folder.declared_format()) format = tx::parse_dist_format(folder.declared_format()->text());
  const bool dss = !format || *format == tx::DistFormat::dss;
  if (dss && holds_dss_main_script(folder)) return read_dss_folder(folder);
  std::string message =
      dss ? core::str_cat(folder.name(), " is a directory with no ", dist::k_dss_folder_main_script,
                          ": an OpenDSS folder holds its main script under that name; pass the main script itself to "
                          "read another")
          : core::str_cat(folder.name(), " is a directory, and a ", tx::distribution_format_token(*format),
                          " case is one file; pass the case file");
  return core::new_error(dist::k_request_dist_format_unknown, std::move(message));
}

core::Result<GeneralModule> read_distribution(core::Source declared, std::optional<tx::DistFormat> format) {
  if (declared.is_directory()) return read_distribution_folder(declared, format);
  std::string_view token;
  if (format) {
    token = tx::distribution_format_token(*format);
    if (!declared.declared_format()) {
      KEL_ASSIGN_OR_RETURN(declared, declare_source_format(std::move(declared), std::string{token}));
    }
  } else {
    // The front door settles the format: a directory, an unknown declared format or extension, or
    // a JSON document of no distribution format leaves as its own error.
    dist::FormatChoice choice = dist::choose_dist_format(declared);
    if (const dist::DistError* error = std::get_if<dist::DistError>(&choice)) {
      return dist::dist_error_to_error(*error, {}, declared);
    }
    token = tx::distribution_format_token(std::get<dist::DistFormat>(choice));
  }
  if (token == "dss") return read_dss_case(declared);
  if (token == "pmd-json") return read_dist_json_case(declared, dist::read_pmd_document);
  if (token == "bmopf-json") return read_dist_json_case(declared, dist::read_bmopf_document);
  // The other distribution readers are not part of this build.
  return transmission_read_error(declared, tx::reader_not_built_error(token.empty() ? "distribution" : token));
}

}  // namespace

core::Result<ReadRoute> route_json_source(const core::Source& source) {
  KEL_ASSIGN_OR_RETURN(core::SourceBufferRef buffer, core::acquire_primary_buffer(source));
  if (!buffer->is_valid_utf8()) return transmission();
  const std::string_view text = without_utf8_bom(buffer->text());
  // A document that begins as an Egret case is parsed whole once: its tree gives the classification
  // and goes to the Egret reader. Other text, and text that does not parse, is classified as text.
  std::shared_ptr<const core::json::ValueTree> document;
  if (tx::begins_like_egret_document(text)) {
    core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text);
    if (parsed.ok()) document = std::make_shared<const core::json::ValueTree>(std::move(parsed).value());
  }
  const tx::JsonClassification classification =
      document ? tx::classify_json_document(text, document->root()) : tx::classify_json_text(text);
  switch (classification.family()) {
    case tx::JsonFamily::module:
      return core::new_error(k_request_parse_kelvane_ir,
                             "Kelvane IR is not a grid exchange format; call deserialize(source)");
    case tx::JsonFamily::distribution: return distribution(classification.distribution_format());
    case tx::JsonFamily::transmission: {
      const tx::FormatAlias alias = *classification.transmission_format();
      // An OPFData document recognised by its content reads as a plain network; only a request that
      // declares the format asks for the AC OPF solution.
      if (alias == tx::FormatAlias::goc3_json) return route(Family::goc3);
      if (alias == tx::FormatAlias::egret_json) {
        ReadRoute egret = route(Family::egret);
        egret.hint = classification;
        egret.document = std::move(document);
        return egret;
      }
      return transmission(classification);
    }
    case tx::JsonFamily::ambiguous:
    case tx::JsonFamily::unknown: return transmission(classification);
  }
  return transmission(classification);  // not reached: the switch names every family
}

core::Result<ReadRoute> route_source_format(const core::Source& source) {
  if (source.declared_format()) return for_declared(source.declared_format()->text());
  if (source.is_directory()) return for_directory(source);
  return for_file(source);
}

core::Result<GeneralModule> parse_source(core::Source source, const ParseOptions& options) {
  if (options.acquisition_root) {
    KEL_ASSIGN_OR_RETURN(source, anchor_at_root(source, *options.acquisition_root));
  }
  if (options.declared_format) source = core::with_declared_format(std::move(source), *options.declared_format);
  KEL_ASSIGN_OR_RETURN(const ReadRoute chosen, route_source_format(source));
  switch (chosen.family) {
    case Family::transmission: return read_transmission(source, chosen.hint);
    case Family::distribution: return read_distribution(std::move(source), chosen.distribution);
    case Family::goc3: return read_goc3_case(source);
    case Family::opfdata: return read_opfdata_case(source);
    case Family::pypsa: return read_pypsa_case(source);
    case Family::egret: return read_egret_case(source, chosen.hint, chosen.document);
    case Family::geo_or_display: return read_geo_or_display(source);
    case Family::gridfm: return read_gridfm_case(source);
    case Family::psse_sidecar: return read_psse_sidecar(source, chosen.sidecar);
  }
  return read_transmission(source, chosen.hint);  // not reached: the switch names every family
}

core::Error refused_path_source(std::string_view path, std::optional<std::string_view> format, core::Error error) {
  const core::Diagnostic* refused = error.diagnostics().empty() ? nullptr : &error.diagnostics().front();
  const bool cgmes = !format || tx::parse_format_alias(*format) == tx::FormatAlias::cgmes;
  if (refused == nullptr || refused->info() != &core::k_read_io_primary_budget || !cgmes ||
      tx::cgmes_extension_kind(path) != tx::CgmesExtensionKind::zip) {
    return error;
  }
  // Refused as the archive it is, with the code of every byte-budget refusal.
  const core::Error as_archive = tx::case_error_to_error(
      tx::cgmes_read_error(tx::cgmes_archive_limit_message(core::utf8_lossy(path),
                                      tx::cgmes_byte_limit(core::primary_byte_limit_from_environment()))));
  core::Error archive = core::new_error(core::k_read_io_primary_budget, as_archive.diagnostics().front().message);
  core::Diagnostic& diagnostic = archive.diagnostics().front();
  (void)core::insert_diagnostic_detail(diagnostic, "setting", core::DetailValue::string(core::k_max_primary_bytes_variable));
  if (const auto needed = refused->details.find("bytes_needed"); needed != refused->details.end()) {
    (void)core::insert_diagnostic_detail(diagnostic, "bytes_needed", needed->second);
  }
  return archive;
}

core::Result<FormatId> declared_format_id(std::string_view name) {
  core::Result<FormatId> grammar = new_format_id(std::string{name});
  if (const std::optional<tx::FormatInfo> info = tx::lookup_format_info(name); info && tx::format_can_be_read(info->id)) {
    // A name in the format grammar is recorded as given (a source declared "m" says "m").
    if (grammar.ok()) return grammar;
    return new_format_id(std::string{info->token});
  }
  if (!grammar.ok()) return with_accepted_format_names(std::move(grammar).error(), FormatUse::read);
  return with_accepted_format_names(tx::case_error_to_error(unrecognised_format_error(name)), FormatUse::read);
}

core::Result<GeneralModule> parse_path(std::string_view path, std::optional<std::string_view> format) {
  core::Result<core::Source> made = core::source_from_path(path);
  if (!made.ok()) return refused_path_source(path, format, std::move(made).error());
  core::Source source = std::move(made).value();
  ParseOptions options;
  if (format) {
    KEL_ASSIGN_OR_RETURN(FormatId declared, declared_format_id(*format));
    options.declared_format = std::move(declared);
  }
  return parse_source(std::move(source), options);
}

core::Result<GeneralModule> parse_memory(std::string bytes, std::string name, std::optional<std::string_view> format) {
  KEL_ASSIGN_OR_RETURN(core::Source source, core::source_from_memory(std::move(name), std::move(bytes)));
  ParseOptions options;
  if (format) {
    KEL_ASSIGN_OR_RETURN(FormatId declared, declared_format_id(*format));
    options.declared_format = std::move(declared);
  }
  return parse_source(std::move(source), options);
}

}  // namespace kelvane::facade
