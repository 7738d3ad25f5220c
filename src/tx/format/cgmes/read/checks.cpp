// Releases, model headers, declared profiles and the connectivity check of a CGMES profile set.
#include "tx/format/cgmes/read/checks.h"

#include <algorithm>
#include <map>

#include "core/validation/text.h"
#include "tx/format/cgmes/settings.h"

namespace kelvane::tx {
namespace {

// Classifies profile URIs by the substrings they contain and builds the checks of a profile set on
// that. For single documents it finds the CIM release, reports header values that are dropped,
// keeps the first case date and network name, and names the profiles of documents to leave out.
// For the whole set it settles on one release and tests whether ConnectivityNodes can stand in for
// missing topology. Conditions that stop the read come back as errors; the rest become findings or
// note text.
bool contains(std::string_view text, std::string_view part) noexcept { return text.find(part) != std::string_view::npos; }

// The IEC's own CIM16 equipment profile (IEC 61970-452), the one CGMES 2.4.15 splits into its
// core, operation and short-circuit profiles: one document of it holds all three. Its topology,
// steady-state hypothesis and state variable profiles (IEC 61970-456) carry the names CGMES uses.
constexpr std::string_view k_iec_equipment_profile = "/61970-452/Equipment/";

// An IEC 61970-452 equipment URI passes both this test and the operation test below, so a document
// declaring just that URI counts as having core and operation data in check_bus_connectivity.
bool is_eq_core_profile(std::string_view uri) noexcept {
  return contains(uri, "/EquipmentCore/") || contains(uri, "/CIM/CoreEquipment") ||
         contains(uri, k_iec_equipment_profile);
}
bool is_eq_operation_profile(std::string_view uri) noexcept {
  return contains(uri, "/EquipmentOperation/") || contains(uri, "/CIM/Operation") ||
         contains(uri, k_iec_equipment_profile);
}
// The closing slash matters: without it an EquipmentBoundaryOperation URI would match too, and the
// two boundary tests could no longer be told apart.
bool is_eq_boundary_profile(std::string_view uri) noexcept { return contains(uri, "/EquipmentBoundary/"); }
bool is_eq_boundary_operation_profile(std::string_view uri) noexcept {
  return contains(uri, "/EquipmentBoundaryOperation/");
}
// With its closing slash, `/Topology/` does not match a URI containing `/TopologyBoundary/`, so
// such a URI does not count as TP data through that marker.
bool is_tp_profile(std::string_view uri) noexcept { return contains(uri, "/Topology/") || contains(uri, "/CIM/Topology"); }
bool is_presentation_profile(std::string_view uri) noexcept {
  return contains(uri, "DiagramLayout") || contains(uri, "GeographicalLocation") || contains(uri, "Dynamics");
}

// A profile whose documents hold data of the network the reader maps (or reports as presentation).
bool is_network_profile(std::string_view uri) noexcept {
  // Some markers lack a closing slash on purpose of breadth: `/EquipmentBoundary` here covers both
  // boundary equipment profiles, and `/Topology` also covers `/TopologyBoundary/`.
  for (const std::string_view marker :
       {"/EquipmentCore/", "/CIM/CoreEquipment", "/EquipmentOperation/", "/CIM/Operation", "/EquipmentShortCircuit/",
        "/CIM/ShortCircuit", "/EquipmentBoundary", "/Topology", "/SteadyStateHypothesis", "/StateVariables",
        "/61970-452/Equipment/"}) {
    if (contains(uri, marker)) return true;
  }
  return is_presentation_profile(uri);
}

// The keywords that name those profiles, where a header states keywords instead of profile URIs.
bool is_network_profile_keyword(std::string_view keyword) noexcept {
  // Keywords are compared whole and case counts, unlike the substring search for URIs; short names
  // such as `OP` or `GL` would otherwise turn up inside unrelated words.
  for (const std::string_view known :
       {"EQ", "EQ_OP", "OP", "SC", "EQ_SC", "EQ_BD", "EQBD", "BD", "TP", "TP_BD", "TPBD", "SSH", "SV", "DL", "GL", "DY"}) {
    if (keyword == known) return true;
  }
  return false;
}

// Any namespace prefix is accepted before `:conformsTo`, while `md:Model.profile` has to match in
// full.
bool is_profile_uri_property(std::string_view name) noexcept {
  return name == "md:Model.profile" || name.ends_with(":conformsTo");
}

// An EQ core profile of CGMES 3.0 or later: the core equipment base, and not below "{base}3.0".
bool is_cgmes3_core_profile(std::string_view uri) noexcept {
  // The prefix test comes first because the comparison below is plain text order and means
  // something only when both strings share the base. With the base in common, a URI going on with
  // "2.0" sorts below "3.0" and fails, while "3.0" itself and "3.0/1" pass.
  if (!is_eq_core_profile(uri) || !uri.starts_with(CGMES3_CORE_EQUIPMENT_PROFILE)) return false;
  const std::string threshold = core::str_cat(CGMES3_CORE_EQUIPMENT_PROFILE, "3.0");
  return uri.compare(threshold) >= 0;
}

// "[`a`, `b`, `c`]" of the first `shown` items, then " and {n} more" for the rest.
std::string listed(std::span<const std::string> items, std::size_t shown) {
  // An empty list would give "[``]", so callers make sure there is at least one item. With 7 items
  // and 5 shown, the text ends in " and 2 more".
  std::string text = "[`";
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i > 0) text += "`, `";
    text += items[i];
  }
  text += "`]";
  if (items.size() > shown) text += core::str_cat(" and ", std::to_string(items.size() - shown), " more");
  return text;
}

// The first value offered wins, so the outcome depends on the order in which documents are passed.
// An absent value changes nothing, an equal one is silent, and each differing one adds a finding
// that compares it with the first, not with the previous document.
void retain(std::optional<std::string>& kept, const std::optional<std::string>& value, std::string_view document,
            std::string_view property, std::string_view retained, std::string_view kept_what, CgmesFindings& findings) {
  if (!value) return;
  if (!kept) {
    kept = *value;
  } else if (*kept != *value) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat("FullModel `", property, "` in `", document, "` is `", *value,
                               "`, which conflicts with the retained ", retained, " `", *kept, "`; Kelvane keeps the first declared ",
                               kept_what));
  }
}

}  // namespace

std::string_view cgmes_release_label(CgmesRelease release) noexcept {
  return release == CgmesRelease::Cim16 ? "CGMES 2.4.15 (CIM16)" : "CGMES 3.0 (CIM100)";
}

// An empty optional means that no namespace carries either marker, which is a success and not an
// error; decide_release is what rejects a set without any release.
CaseResult<std::optional<CgmesRelease>> document_release(std::span<const std::string> cim_namespaces) {
  const auto has = [&](std::string_view marker) {
    return std::any_of(cim_namespaces.begin(), cim_namespaces.end(),
                       [&](const std::string& uri) { return contains(uri, marker); });
  };
  // Mixed namespaces are refused before either release is looked for. Past this test at most one
  // marker is present, so the order of the two loops below does not affect the result.
  if (has("CIM-schema-cim16") && has("CIM100")) {
    std::string all;
    for (const std::string& uri : cim_namespaces) all += (all.empty() ? "" : ", ") + uri;
    return cgmes_read_error(core::str_cat("one CGMES XML document mixes CIM16 and CIM100 namespaces: ", all));
  }
  for (const std::string& uri : cim_namespaces) {
    if (contains(uri, "CIM100")) return std::optional<CgmesRelease>(CgmesRelease::Cim100);
  }
  for (const std::string& uri : cim_namespaces) {
    if (contains(uri, "CIM-schema-cim16")) return std::optional<CgmesRelease>(CgmesRelease::Cim16);
  }
  return std::optional<CgmesRelease>{};
}

void report_model_header(std::string_view document, const CgmesModelHeader& header, CgmesFindings& findings) {
  // A header without an authority also differs from the constant, so its values are reported. For
  // Kelvane's own authority these notes are skipped, but the call at the end of the function runs
  // for every header.
  if (header.modeling_authority_set != OWN_MODELING_AUTHORITY_SET) {
    const core::DiagnosticInfo& code = k_read_cgmes_field_unmapped;
    if (header.identity) {
      findings.add(code, core::str_cat("FullModel RDF identity `", *header.identity, "` in `", document,
                                       "` is not retained in the electrical model; fresh CGMES emission assigns a "
                                       "deterministic FullModel identity"));
    }
    if (header.modeling_authority_set) {
      findings.add(code, core::str_cat("FullModel property `Model.modelingAuthoritySet` in `", document, "` is `",
                                       *header.modeling_authority_set,
                                       "`; it identifies the authority of the records this document defines during "
                                       "boundary and state variable checks and is not retained in the electrical "
                                       "model, so fresh CGMES emission states Kelvane's own modeling authority"));
    }
    if (header.created) {
      findings.add(code, core::str_cat("FullModel property `Model.created` in `", document, "` is `", *header.created,
                                       "` and is not retained; `Model.scenarioTime`, when present, remains the "
                                       "network case date"));
    }
    if (header.version) {
      findings.add(code, core::str_cat("FullModel property `Model.version` in `", document, "` is `", *header.version,
                                       "` and is not retained; fresh CGMES emission writes its own document version"));
    }
    if (!header.dependent_on.empty()) {
      findings.add(code, core::str_cat("FullModel in `", document, "` has ", std::to_string(header.dependent_on.size()),
                                       " `Model.DependentOn` reference(s) ", listed(header.dependent_on, 5),
                                       "; the merged electrical model does not retain profile document dependencies "
                                       "and fresh emission rebuilds them"));
    }
  }
  report_unmapped_header_values(document, header, findings);
}

// The state carries the kept values from one document to the next, so the same state has to be
// passed for the whole set for conflicts to be noticed.
void retain_case_date_and_name(CgmesReadState& state, std::string_view document, const CgmesModelHeader& header,
                               CgmesFindings& findings) {
  retain(state.case_date, header.scenario_time, document, "Model.scenarioTime", "case date", "scenario time",
         findings);
  retain(state.network_name, header.description, document, "Model.description", "network name", "description",
         findings);
}

bool is_presentation_document(const CgmesModelHeader& header) noexcept {
  // all_of is true for an empty list, so without the first test a header that states no profile
  // would pass as presentation data. One profile of another kind is enough to make the result
  // false.
  return !header.profiles.empty() &&
         std::all_of(header.profiles.begin(), header.profiles.end(),
                     [](const std::string& uri) { return is_presentation_profile(uri); });
}

std::string presentation_note(const CgmesDocument& document) {
  // The ordered map lists the classes by name, so the note does not depend on the order of objects
  // in the document.
  std::map<std::string_view, std::vector<std::string>> classes;
  for (const CgmesObject& object : document.objects) {
    std::vector<std::string>& identities = classes[object.class_name];
    // Four real identities are enough because listed shows three. Later entries are empty strings
    // that keep the size right: for 6 objects the vector holds four names and two blanks, and the
    // text shows three names and " and 3 more".
    if (identities.size() < 4) identities.emplace_back(object.identity);
    else identities.emplace_back();  // counted, never shown
  }
  std::string parts;
  for (const auto& [class_name, identities] : classes) {
    if (!parts.empty()) parts += "; ";
    parts += core::str_cat(class_name, ": ", std::to_string(identities.size()), " ", listed(identities, 3));
  }
  std::string profiles;
  if (document.header) {
    for (const std::string& profile : document.header->profiles) profiles += (profiles.empty() ? "" : ", ") + profile;
  }
  return core::str_cat("`", document.name, "` profiles [", profiles, "] contain ",
                       std::to_string(document.objects.size()),
                       " presentation/dynamics object(s) that are not mapped (", parts, ")");
}

// The result is the profile names under which a document is left out. It is empty both when a
// network profile is declared and when nothing is declared at all, so a document that states no
// profile is not treated as foreign.
std::vector<std::string> unmapped_document_profiles(const CgmesDocument& document) {
  std::vector<std::string> uris;
  std::vector<std::string> keywords;
  // A profile URI may be stated as a literal or as a resource; a keyword is a literal.
  const auto declare = [&](std::string_view name, const PropertyValue& value) {
    const std::string_view text = core::trim_white_space(value.text);
    if (text.empty()) return;
    // URIs and keywords are collected apart because keywords count only when no URI was found.
    if (is_profile_uri_property(name)) uris.emplace_back(text);
    else if (name == "dcat:keyword" && !value.is_reference()) keywords.emplace_back(text);
  };
  // When a header exists, its properties alone decide and dcat:Dataset objects in the document are
  // not consulted.
  if (document.header) {
    for (const std::string& uri : document.header->profiles) uris.push_back(uri);
    for (const CgmesProperty& property : document.header->other_properties) declare(property.name, property.value);
  } else {
    // A header stated as a dataset description rather than a FullModel.
    for (const CgmesObject& object : document.objects) {
      if (object.class_name != "dcat:Dataset") continue;
      for (const CgmesProperty& property : object.properties) declare(property.name, property.value);
    }
  }
  if (!uris.empty()) {
    // A single network profile among several keeps the document; otherwise every URI is returned
    // and keywords are ignored, even if one of them is `EQ`.
    if (std::any_of(uris.begin(), uris.end(), [](const std::string& uri) { return is_network_profile(uri); })) return {};
    return uris;
  }
  if (std::any_of(keywords.begin(), keywords.end(),
                  [](const std::string& keyword) { return is_network_profile_keyword(keyword); })) {
    return {};
  }
  return keywords;
}

// Documents are grouped by the joined text, so the same profiles in another order form a separate
// group. The separator contains the inner backticks and report adds the outer ones, so two
// profiles print as `a`, `b`. The name of the first document in a group is kept, and later ones
// only raise the counts.
void UnmappedProfileDocuments::note(std::vector<std::string> profiles, const CgmesDocument& document) {
  std::string joined;
  for (const std::string& profile : profiles) joined += core::str_cat(joined.empty() ? "" : "`, `", profile);
  for (Profile& profile : profiles_) {
    if (profile.profiles == joined) {
      ++profile.documents;
      profile.objects += document.objects.size();
      return;
    }
  }
  profiles_.push_back(Profile{std::move(joined), document.name, 1, document.objects.size()});
}

// Gives one finding per group rather than per document, in the order the groups were first noted.
// The finding code is dereferenced untested, so it must be set whenever a document has been noted.
void UnmappedProfileDocuments::report(CgmesFindings& findings) const {
  for (const Profile& profile : profiles_) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(profile.documents, " document(s) of profile `", profile.profiles, "` (first `",
                               profile.first_document, "`) hold ", profile.objects,
                               " object(s) of no profile the network is read from; they were left out, and their "
                               "identities, references, models and release do not count in the set"));
  }
}

// The flags accumulate over all URIs given, so one match anywhere sets them. An
// `/EquipmentBoundary/` URI alone sets neither, and a boundary document cannot pass for the EQ
// data.
DeclaredProfiles declared_profiles(std::span<const std::string> profiles) noexcept {
  DeclaredProfiles declared;
  for (const std::string& uri : profiles) {
    declared.eq = declared.eq || is_eq_core_profile(uri);
    declared.tp = declared.tp || is_tp_profile(uri);
  }
  return declared;
}

// Entries are counted, not compared, so the caller has to pass each release once: two entries of
// Cim16 would be reported as more than one release.
CaseResult<CgmesRelease> decide_release(std::span<const CgmesRelease> releases) {
  if (releases.empty()) return cgmes_read_error("no file declares a CIM16/CIM100 namespace; not a CGMES set");
  if (releases.size() > 1) {
    std::string labels;
    for (CgmesRelease release : releases) {
      labels += core::str_cat(labels.empty() ? "" : ", ", cgmes_release_label(release));
    }
    return cgmes_read_error(core::str_cat("one profile set declares more than one CGMES release: ", labels));
  }
  return releases.front();
}

// The empty case has its own wording because listed needs at least one item. Up to 12 profiles are
// named; with 14, the text ends in " and 2 more".
CaseError missing_eq_error(std::span<const std::string> seen_profiles) {
  const std::string seen = seen_profiles.empty()
                               ? std::string("no document states a profile in its model header")
                               : core::str_cat("the profiles the documents state are ", listed(seen_profiles, 12));
  return cgmes_read_error(core::str_cat("CGMES profile set is missing required EQ profile data: no document of the "
                                        "set is of an EQ profile; ",
                                        seen));
}

// Succeeds only when the set has ConnectivityNodes, at least one Terminal refers to one, and no
// profile list describes bus branch equipment. Both wordings of the failure say that
// TopologicalNode records are lacking, so the check belongs to sets without them; tp_declared
// changes just that wording, not the verdict.
CaseResult<void> check_bus_connectivity(const CgmesObjectStore& store,
                                        std::span<const std::vector<std::string>> profile_lists, bool tp_declared,
                                        CgmesFindings& findings) {
  const std::size_t nodes = objects_of_class(store, "ConnectivityNode").size();
  const std::span<const std::size_t> terminals = objects_of_class(store, "Terminal");
  std::size_t referencing = 0;
  for (const std::size_t terminal : terminals) {
    const std::optional<PropertyHit> hit =
        find_property(store, store.objects()[terminal].identity, "Terminal.ConnectivityNode");
    // A value stated as a literal does not count as a connection. A reference counts by its form
    // alone, since its target is not looked up here. The property is marked as consumed even if
    // the check fails afterwards.
    if (!hit || !hit->value->is_reference()) continue;
    mark_consumed(store, hit->object, hit->property);
    ++referencing;
  }
  // Stays true when nodes exist and every EQ core profile is of CGMES 3, or none is declared; the
  // profile lists are then not examined further. One older core profile in any list is enough to
  // require the test below.
  bool node_breaker = nodes > 0;
  for (const std::vector<std::string>& profiles : profile_lists) {
    for (const std::string& uri : profiles) {
      if (is_eq_core_profile(uri) && !is_cgmes3_core_profile(uri)) node_breaker = false;
    }
  }
  std::optional<std::string> detail;
  if (!node_breaker) {
    for (const std::vector<std::string>& profiles : profile_lists) {
      const auto any = [&](bool (*test)(std::string_view) noexcept) {
        return std::any_of(profiles.begin(), profiles.end(), [&](const std::string& uri) { return test(uri); });
      };
      // Core and operation profiles have to appear in the same list. If one list has only
      // EquipmentCore and another only EquipmentOperation, the first already fails, even though
      // the set as a whole declares both. Boundary equipment is paired with its operation profile
      // in the same way.
      if ((any(is_eq_core_profile) && !any(is_eq_operation_profile)) ||
          (any(is_eq_boundary_profile) && !any(is_eq_boundary_operation_profile))) {
        detail = core::str_cat(
            "the declared profiles describe bus branch equipment (no EquipmentOperation or CGMES 3 CoreEquipment "
            "profile with ConnectivityNodes), so nothing states which terminals share a bus; the set has ",
            std::to_string(nodes), " ConnectivityNode record(s)");
        break;
      }
    }
  }
  if (!detail) {
    // Acceptable profiles are not enough, as the records must bear them out. With 40 nodes and 90
    // terminals of which none refers to a node, the check fails and the text names the 90
    // terminals; with no nodes it says so instead.
    if (nodes > 0 && referencing > 0) return {};
    detail = nodes > 0 ? core::str_cat("none of the ", std::to_string(terminals.size()),
                                       " Terminal record(s) references a ConnectivityNode")
                       : std::string("the node breaker profiles define no ConnectivityNode records");
  }
  const std::string_view reason = tp_declared ? "the TP profile data defines no TopologicalNode records"
                                              : "the set declares no TP profile data";
  std::string message = core::str_cat(reason, " and buses cannot be calculated: ", *detail,
                                      "; a TP profile, or an EQ profile with ConnectivityNode connectivity and switch "
                                      "positions, is required");
  // The finding is added before the message is moved into the error, because the string's content
  // cannot be relied on after the move. Both therefore carry the same text.
  findings.add(k_read_cgmes_connectivity_insufficient, message);
  return cgmes_read_error(std::move(message));
}

}  // namespace kelvane::tx
