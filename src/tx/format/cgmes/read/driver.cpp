// The CGMES read driver.
#include "tx/format/cgmes/read/driver.h"

#include <algorithm>
#include <utility>

#include "core/source/source.h"
#include "core/validation/diagnostic.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/assembly.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/load.h"

namespace kelvane::tx {
namespace {

constexpr std::array<core::DiagnosticArea, 1> k_cgmes_read_areas{core::DiagnosticArea{"tx.format.cgmes", k_cgmes_read_diagnostics}};

// What a set whose references do not all resolve lacks: the boundary set (no document declares a
// boundary profile), and the models its headers' `Model.DependentOn` name that no header of the
// set is, in the order first named.
struct MissingModels {
  bool boundary = false;
  std::vector<std::string> models;
};

// The models named in `dependencies` that `held` does not hold, each once, in the order first
// named: sorted copies find both the held models and the repeats, so that a set whose headers
// name many models costs no more than the sort.
std::vector<std::string> models_not_held(std::vector<std::string> held, std::vector<std::string> dependencies) {
  std::sort(held.begin(), held.end());
  std::vector<std::size_t> order(dependencies.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return dependencies[a] < dependencies[b]; });
  std::vector<bool> kept(dependencies.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string& model = dependencies[order[k]];
    const bool repeat = k > 0 && dependencies[order[k - 1]] == model;
    if (!repeat && !std::binary_search(held.begin(), held.end(), model)) kept[order[k]] = true;
  }
  std::vector<std::string> models;
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    if (kept[i]) models.push_back(std::move(dependencies[i]));
  }
  return models;
}

// Loads, checks and merges every document of the set, then hands the store to the network
// assembly. A document whose UTF-8 the gathering left unchecked stays in the set, whole, until it
// has been read to its end (which checks every byte of it), and is then given up there.
CaseResult<BalancedNetwork> read_cgmes(CgmesProfileSet& set, const std::optional<std::string>& case_name,
                                       CgmesFindings& findings, MissingModels& missing) {
  CgmesReadState state;
  UnmappedProfileDocuments unmapped;
  std::vector<std::string> held_models;
  std::vector<std::string> dependencies;
  std::vector<std::string> seen_profiles;
  struct {
    std::size_t documents = 0;
    std::size_t objects = 0;
    std::string first;
    std::vector<std::string> classes;
  } catalogues;
  std::size_t copies = 0;
  std::string first_copy;
  for (const CgmesProfileDocument& profile : set) {
    if (!profile.identical_copies.empty() && copies == 0) {
      first_copy = core::str_cat("`", profile.identical_copies.front(), "`, the same bytes as `", profile.name, "`");
    }
    copies += profile.identical_copies.size();
  }
  if (copies > 0) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(copies, " document(s) of the set repeat another under the same name byte for byte (first ",
                               first_copy, "); each was read once"));
  }
  for (CgmesProfileDocument& profile : set) {
    // The loaded document keeps the text: its objects are views into it.
    CaseResult<CgmesDocument> loaded =
        profile.utf8_unchecked
            ? load_cgmes_document(CgmesProfileDocument{profile.name, {}, profile.shared, profile.shared_text})
            : load_cgmes_document(std::move(profile));
    if (!loaded.ok()) return std::move(loaded).error();
    if (profile.utf8_unchecked) profile = CgmesProfileDocument{};
    CgmesDocument document = std::move(loaded).value();
    if (document.header) {
      for (const std::string& uri : document.header->profiles) {
        if (std::find(seen_profiles.begin(), seen_profiles.end(), uri) == seen_profiles.end()) {
          seen_profiles.push_back(uri);
        }
      }
    }
    // A document of profiles the network is not read from (network-code profiles archived beside
    // the grid) is left out before its objects, release or models can meet the set's.
    if (std::vector<std::string> profiles = unmapped_document_profiles(document); !profiles.empty()) {
      unmapped.note(std::move(profiles), document);
      continue;
    }
    // A document of RDF in no CIM namespace and without a model header is no profile of the set (a
    // DCAT catalogue of its datasets, a manifest): its objects describe the documents, not the grid.
    if (!document.header && document.cim_namespaces.empty() && !document.objects.empty()) {
      if (catalogues.documents++ == 0) catalogues.first = document.name;
      catalogues.objects += document.objects.size();
      for (const CgmesObject& object : document.objects) {
        if (std::find(catalogues.classes.begin(), catalogues.classes.end(), object.class_name) ==
            catalogues.classes.end()) {
          catalogues.classes.emplace_back(object.class_name);
        }
      }
      continue;
    }
    if (document.foreign_references > 0) {
      findings.add(k_read_cgmes_value_approximated,
                   core::str_cat("`", document.name, "` has ", document.foreign_references,
                                 " rdf:resource reference(s) into another model's namespace (first `",
                                 document.first_foreign_reference,
                                 "`); each was resolved to the object of this set with the identity after its last "
                                 "'#', and nothing outside the set was read"));
    }
    CaseResult<std::optional<CgmesRelease>> release = document_release(document.cim_namespaces);
    if (!release.ok()) return std::move(release).error();
    if (const std::optional<CgmesRelease> declared = release.value();
        declared && std::find(state.releases.begin(), state.releases.end(), *declared) == state.releases.end()) {
      state.releases.push_back(*declared);
    }
    std::optional<std::string_view> authority;
    if (document.header) {
      const CgmesModelHeader& header = *document.header;
      if (header.identity) held_models.emplace_back(normalize_rdf_identity(*header.identity));
      for (const std::string& model : header.dependent_on) dependencies.emplace_back(normalize_rdf_identity(model));
      report_model_header(document.name, header, findings);
      retain_case_date_and_name(state, document.name, header, findings);
      if (is_presentation_document(header)) {
        state.presentation_notes.push_back(presentation_note(document));
        continue;
      }
      const DeclaredProfiles declared = declared_profiles(header.profiles);
      state.eq_declared = state.eq_declared || declared.eq;
      state.tp_declared = state.tp_declared || declared.tp;
      state.profile_lists.push_back(header.profiles);
      if (header.modeling_authority_set) authority = *header.modeling_authority_set;
    }
    CaseResult<void> merged = merge_document_objects(state.store, std::move(document.objects), authority);
    if (!merged.ok()) return std::move(merged).error();
  }
  unmapped.report(findings);
  if (catalogues.documents > 0) {
    std::string classes;
    for (const std::string& name : catalogues.classes) classes += core::str_cat(classes.empty() ? "`" : "`, `", name);
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(catalogues.documents, " document(s) without a model header and without CIM content "
                               "(first `", catalogues.first, "`) hold ", catalogues.objects, " RDF object(s) of ",
                               classes, "`: no profile of the set (a catalogue of its datasets or other metadata); "
                               "they were left out, and their identities and values do not count in the set"));
  }
  link_reference_values(state.store);
  CaseResult<CgmesRelease> release = decide_release(state.releases);
  if (!release.ok()) return std::move(release).error();
  // Without EQ data every reference into equipment would be missing: that is refused first, by
  // what is missing.
  const auto report_presentation_notes = [&] {
    for (std::string& note : state.presentation_notes) findings.add(*findings.record_unmapped_code, std::move(note));
  };
  if (!state.eq_declared) {
    report_presentation_notes();
    return missing_eq_error(seen_profiles);
  }
  const bool calculated = objects_of_class(state.store, "TopologicalNode").empty();
  std::vector<DroppedStateRecords> dropped;
  if (CaseResult<void> references = check_reference_targets(state.store, !calculated, dropped); !references.ok()) {
    missing.boundary = std::none_of(state.profile_lists.begin(), state.profile_lists.end(), [](const auto& profiles) {
      return std::any_of(profiles.begin(), profiles.end(),
                         [](const std::string& uri) { return uri.find("/EquipmentBoundary") != std::string::npos; });
    });
    missing.models = models_not_held(std::move(held_models), std::move(dependencies));
    return std::move(references).error();
  }
  for (const DroppedStateRecords& records : dropped) {
    const std::string_view kind = records.property.substr(0, records.property.find('.'));
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(records.count, " ", kind, " record(s) name in ", records.property,
                               " an object no document of the set holds (first `", records.first_record, "` names `",
                               records.first_target, "`); they observe nothing of the network and were left out"));
  }
  report_presentation_notes();
  if (calculated) {
    CaseResult<void> connectivity =
        check_bus_connectivity(state.store, state.profile_lists, state.tp_declared, findings);
    if (!connectivity.ok()) return std::move(connectivity).error();
  }
  return assemble_cgmes_network(std::move(state.store), release.value(), calculated, state.network_name, state.case_date,
                                case_name, findings);
}

}  // namespace

std::span<const core::DiagnosticArea> cgmes_read_diagnostic_areas() noexcept { return k_cgmes_read_areas; }

CaseResult<BalancedNetwork> read_cgmes_profile_set(CgmesProfileSet set, std::optional<std::string> case_name,
                                                   ReaderContext& context) {
  CgmesFindings findings;
  MissingModels missing;
  CaseResult<BalancedNetwork> read = read_cgmes(set, case_name, findings, missing);
  if (!read.ok()) {
    // A document the gathering admitted unchecked that is not UTF-8 is refused as the gathering
    // refuses it: before anything the read found.
    if (std::optional<CaseError> refusal = unchecked_utf8_refusal(set)) return std::move(*refusal);
    if (missing.boundary || !missing.models.empty()) {
      // A reference to an object no document holds, in a set without its boundary set or without
      // a model its headers depend on: the refusal keeps its message and says in its details what
      // to add and where; where the headers name the models missing, a finding of its own says it
      // in words.
      const std::string hint =
          missing.boundary
              ? "the boundary set (the EQ_BD document, and TP_BD for CGMES 2.4.15) is missing; it belongs beside the "
                "case: put the boundary archive (or its documents) in the same folder as the case's archive and "
                "read the folder"
              : "the models named are missing; they belong beside the case: put their archive (or documents) in the "
                "same folder as the case's archive and read the folder";
      core::Error refusal = case_error_to_error(read.error());
      core::Diagnostic restated = refusal.diagnostics().front();
      (void)core::insert_diagnostic_detail(restated, "hint", core::DetailValue::string(hint));
      if (!missing.models.empty()) {
        std::string listed = "[";
        std::string named;
        for (const std::string& model : missing.models) {
          if (listed.size() > 1) listed += ",";
          listed += core::DetailValue::string(model).json_text();
          named += core::str_cat(named.empty() ? "`" : "`, `", model);
        }
        listed += "]";
        (void)core::insert_diagnostic_detail(restated, "missing_models",
                                             core::DetailValue::from_json_text(std::move(listed)));
        findings.add(k_read_cgmes_model_missing,
                     core::str_cat("the documents' Model.DependentOn name ", missing.models.size(),
                                   " model(s) that no document of the set holds (", named, "`): ", hint));
      }
      context.findings.push_back(std::move(restated));
    }
  }
  set.clear();
  for (CgmesFinding& finding : findings.entries) {
    record_finding(context, *finding.code, std::move(finding.message));
  }
  return read;
}

CaseResult<BalancedNetwork> gather_cgmes_profile_set(const core::Source& source, ReaderContext& context) {
  std::uint64_t bytes_needed = 0;
  CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(source, &bytes_needed, true);
  if (!set.ok()) {
    if (bytes_needed > 0) {
      // How to read a set this large: the refusal restated as the byte-budget refusal a file past
      // its limit gets, with the setting that raises the limit and the bytes the set needs at
      // least; the read's refusal takes its code and details.
      core::Error refusal = case_error_to_error(set.error());
      core::Diagnostic restated =
          core::new_diagnostic(core::k_read_io_primary_budget, refusal.diagnostics().front().message);
      (void)core::insert_diagnostic_detail(restated, "setting",
                                           core::DetailValue::string(core::k_max_primary_bytes_variable));
      (void)core::insert_diagnostic_detail(restated, "bytes_needed", core::DetailValue::unsigned_integer(bytes_needed));
      context.findings.push_back(std::move(restated));
    }
    return std::move(set).error();
  }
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
