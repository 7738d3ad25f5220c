// The checks around loading a CGMES profile set: the release of each document and of the set, the
// model-header notes, the case date and name, presentation-only documents, the declared profiles,
// the connectivity needed to calculate buses; the typed-literal check and property merging of each
// object; and the notes on header and object values that the network does not carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/load.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/format/cgmes/read/text_address_cache.h"

namespace kelvane::tx {

enum class CgmesRelease : unsigned char { Cim16, Cim100 };

// "CGMES 2.4.15 (CIM16)" / "CGMES 3.0 (CIM100)".
std::string_view cgmes_release_label(CgmesRelease release) noexcept;

// The running state of one read.
struct CgmesReadState {
  CgmesObjectStore store;
  std::vector<CgmesRelease> releases;  // first-declared order, each once
  bool eq_declared = false;
  bool tp_declared = false;
  std::vector<std::vector<std::string>> profile_lists;  // per merged document with a header
  std::optional<std::string> case_date;
  std::optional<std::string> network_name;
  std::vector<std::string> presentation_notes;
};

// ---- Releases, headers and profiles ----

// The release the document's CIM namespaces declare: none, one, or the mixed-namespace failure.
CaseResult<std::optional<CgmesRelease>> document_release(std::span<const std::string> cim_namespaces);

// The header's notes (none when it states the library's own authority), then its unmapped values.
void report_model_header(std::string_view document, const CgmesModelHeader& header, CgmesFindings& findings);

// Keeps the first scenario time and description; a later different one is a note.
void retain_case_date_and_name(CgmesReadState& state, std::string_view document, const CgmesModelHeader& header,
                               CgmesFindings& findings);

// A header whose profiles, at least one, are all diagram, geographical or dynamics profiles.
bool is_presentation_document(const CgmesModelHeader& header) noexcept;
std::string presentation_note(const CgmesDocument& document);

// The profiles a document declares when the reader maps none of them (the network-code profiles
// of assessed elements, contingencies, remedial actions and the like): the profile URIs its header
// states (`Model.profile`, `conformsTo`), else its keywords; empty when it declares a profile of
// the network's own (equipment, topology, steady-state hypothesis, state variables, boundary,
// diagram, geographical or dynamics) or declares none.
std::vector<std::string> unmapped_document_profiles(const CgmesDocument& document);

// Documents of profiles the reader maps none of, left out of the set: one finding per profile.
class UnmappedProfileDocuments {
 public:
  void note(std::vector<std::string> profiles, const CgmesDocument& document);
  void report(CgmesFindings& findings) const;

 private:
  struct Profile {
    std::string profiles;  // the declared profiles, joined
    std::string first_document;
    std::size_t documents = 0;
    std::size_t objects = 0;
  };
  std::vector<Profile> profiles_;
};

struct DeclaredProfiles {
  bool eq = false;
  bool tp = false;
};
DeclaredProfiles declared_profiles(std::span<const std::string> profiles) noexcept;

// The set's one release, or the none / several failure.
CaseResult<CgmesRelease> decide_release(std::span<const CgmesRelease> releases);

// "CGMES profile set is missing required EQ profile data", saying that no document is of an EQ
// profile and which profiles the documents' headers state (`seen_profiles`, each once).
CaseError missing_eq_error(std::span<const std::string> seen_profiles);

// For a set without TopologicalNode records: whether buses can be calculated from connectivity
// nodes; the failure is also a CONNECTIVITY_INSUFFICIENT finding.
CaseResult<void> check_bus_connectivity(const CgmesObjectStore& store,
                                        std::span<const std::vector<std::string>> profile_lists, bool tp_declared,
                                        CgmesFindings& findings);

// ---- Object values ----

// The value types of the property names of one document, each name looked up once: the value
// type's code, or -1 for none.
struct CgmesTypedNames : TextAddressCache<std::int8_t, 1024> {};

// Every literal of a property with a CGMES value type must be of that type. `names`, when given,
// is the cache of the document the properties come from.
CaseResult<void> check_typed_values(std::string_view class_name, std::string_view identity,
                                    std::span<const CgmesProperty> properties, CgmesTypedNames* names = nullptr);

// Appends the new properties to an object's list: a repeated equal value is dropped, a repeated
// multi-valued property appended, any other repeated name with another value fails. `first`,
// when given, maps names to their first position in `list` and is kept up to date.
CaseResult<void> merge_properties(std::string_view identity, std::vector<CgmesProperty>& list,
                                  std::vector<CgmesProperty> additions, TextMap<std::size_t>* first = nullptr);

// The header properties the reader does not use, and those written as nested RDF/XML.
void report_unmapped_header_values(std::string_view document, const CgmesModelHeader& header,
                                   CgmesFindings& findings);

// The classes the network assembly maps.
bool is_mapped_class(std::string_view class_name) noexcept;

// `is_mapped_class` for a run of objects: the objects of one class in a document share one
// class-name text, so the answer for the text asked for last is kept by its address.
class MappedClassCache {
 public:
  bool is_mapped(std::string_view class_name) noexcept {
    if (!filled_ || class_name.data() != last_.data() || class_name.size() != last_.size()) {
      last_ = class_name;
      mapped_ = is_mapped_class(class_name);
      filled_ = true;
    }
    return mapped_;
  }

 private:
  std::string_view last_;
  bool mapped_ = false;
  bool filled_ = false;
};

// Once the network is built: objects of unmapped classes, mRIDs that disagree with the identity,
// and every value of a mapped object that no read consumed.
void report_unmapped_fields(const CgmesObjectStore& store, CgmesFindings& findings);

}  // namespace kelvane::tx
