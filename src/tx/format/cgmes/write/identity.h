// Identities of the objects the CGMES writer emits: name-based version 5 UUIDs in the writer's own
// namespace, identifiers retained from the source, and the names, short names and fictitious flags
// that a read network kept for them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/collect/findings.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// The mRID of kind and local text: the version 5 UUID of "{kind}:{local}" in the namespace named by
// `identity_base_url`, as 36 lower-case hexadecimal digits in groups 8-4-4-4-12.
std::string cgmes_object_uuid(std::string_view kind, std::string_view local);

// Whether a text is a UUID as an mRID may be written: 32 hexadecimal digits, the hyphenated form,
// the hyphenated form in braces, or "urn:uuid:" followed by the hyphenated form (digits of either
// case).
bool parses_as_cgmes_uuid(std::string_view text) noexcept;

// Whether an external identifier's authority is "cgmes" (ASCII letters of either case).
bool is_cgmes_authority(const std::optional<std::string>& authority) noexcept;

// The first metadata record of each component, by component type and local id (views into the
// records).
using ComponentRecordIndex = std::map<std::pair<std::string_view, std::string_view>, const ComponentMetadata*>;
ComponentRecordIndex index_component_metadata(const std::vector<ComponentMetadata>& metadata);
const ComponentMetadata* first_component_record(const ComponentRecordIndex& index, const ComponentId& component);

// The mRID of a component named by the detailed connectivity: the first "cgmes" identifier of its
// first metadata record that parses as a UUID (verbatim), else the computed identity of kind
// component type over "{type}/{local id}".
std::string cgmes_component_mrid(const std::vector<ComponentMetadata>& metadata, const ComponentId& component);
std::string cgmes_component_mrid(const ComponentRecordIndex& records, const ComponentId& component);

// Whether a text may stand after "_" in an rdf:ID as it is: ASCII letters, digits, "_", "-", ".".
bool is_plain_rdf_identifier(std::string_view text) noexcept;

// The mRID of a record that may carry its own identifier: the uid verbatim when it parses as a
// UUID, or when the record is a branch and the uid is a plain rdf:ID text; the computed identity
// over the uid otherwise, and over the fallback without a uid.
std::string cgmes_uid_mrid(std::string_view kind, std::string_view fallback_local,
                           const std::optional<std::string>& uid);

// The mRID of an equipment's terminal `number`: the terminal record's own component when the
// record states one, else the computed identity of kind "terminal" over "{equipment mRID}:{number}".
std::string cgmes_terminal_mrid(const ComponentRecordIndex& records, const Terminal* terminal,
                                std::string_view equipment_mrid, unsigned number);

// Name, short name and fictitious flag that an emitted object carries as its first properties.
struct IdentityMetadataEntry {
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  bool fictitious = false;
};

// Keyed by mRID; only looked up, never walked, so its order never reaches a document.
using IdentityMetadata = std::unordered_map<std::string, IdentityMetadataEntry>;

// The identity metadata of the detailed connectivity's component records (the last record of an
// mRID wins), with a finding for every alias and external identifier that has no CGMES place:
// FIELD_DROPPED for further short names, aliases of other types and identifiers of other
// authorities, VALUE_SUBSTITUTED for a "cgmes" identifier that is not a UUID. Empty without
// detailed connectivity.
IdentityMetadata build_identity_metadata(const DetailedConnectivity* detailed, NoteList& findings);

}  // namespace kelvane::tx
