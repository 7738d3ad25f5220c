// Loading one CGMES RDF/XML document: its objects, its model header and the CIM namespaces its
// element names use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/cgmes/read/store.h"

namespace kelvane::tx {

// The `md:FullModel` header of one document. Every value is text, a reference keeping its
// normalised identity; a later single value replaces an earlier one.
struct CgmesModelHeader {
  std::optional<std::string> identity;
  std::vector<std::string> profiles;
  std::vector<std::string> dependent_on;
  std::optional<std::string> modeling_authority_set;
  std::optional<std::string> description;
  std::optional<std::string> scenario_time;
  std::optional<std::string> created;
  std::optional<std::string> version;
  std::vector<CgmesProperty> other_properties;
  std::vector<std::string> nested_properties;  // header properties holding further elements
};

// A loaded document. Its objects and header values are views into the document's text, which the
// arena of `objects` keeps, and into texts the loader wrote there.
struct CgmesDocument {
  std::string name;
  CgmesObjectList objects;  // document order
  std::optional<CgmesModelHeader> header;
  std::vector<std::string> cim_namespaces;  // byte order, each once
  // `rdf:resource` values whose text before the last '#' is neither empty nor the document's own
  // `xml:base`: references into another model's namespace, resolved by identity like the others.
  std::size_t foreign_references = 0;
  std::string first_foreign_reference;
};

// Nesting allowed in a document: opening element 4,097 fails.
inline constexpr std::uint32_t MAX_CGMES_XML_DEPTH = 4'096;

// The RDF syntax and model description namespaces.
inline constexpr std::string_view RDF_NAMESPACE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view MODEL_DESCRIPTION_NAMESPACE = "http://iec.ch/TC57/61970-552/ModelDescription/1#";

// The name an element is known by: the local name alone for no namespace and CIM namespaces
// (which are added to `cim_namespaces`), "md:", "entsoe:", "eu:" or "rdf:" before it for the model
// description, ENTSO-E, European and RDF namespaces, else the namespace's last segment and ':'.
std::string map_element_name(std::optional<std::string_view> namespace_uri, std::string_view local_name,
                             std::vector<std::string>& cim_namespaces);

// Parses one document, whose text the loaded document keeps. Every failure is `FormatRead`
// {"CGMES", ...}; the document's release is checked at its end (one document never mixes CIM16
// and CIM100).
CaseResult<CgmesDocument> load_cgmes_document(CgmesProfileDocument document);

}  // namespace kelvane::tx
