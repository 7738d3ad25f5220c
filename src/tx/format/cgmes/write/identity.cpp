/*
 * Settles under which mRID an object is written and which name, short name and fictitious flag go
 * with it. An identifier that already reads as a UUID is kept verbatim; otherwise the mRID is
 * hashed from a kind and a local text, so equal input gives equal output without any stored table.
 * Component lookups go through an index of first records, which borrows from the metadata list and
 * must not outlive it. The metadata builder uses the same lookup for its keys, so an object finds
 * its names under the mRID it is written with.
 */
#include "tx/format/cgmes/write/identity.h"

#include <algorithm>

#include "core/identity/uuid.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/settings.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Built on the first call and then shared. Every computed mRID hangs on this namespace, so another
// base URL would change all of them.
const core::Uuid& identity_namespace() {
  static const core::Uuid name_space = core::name_based_uuid(core::k_uuid_namespace_url, identity_base_url);
  return name_space;
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The hyphens at 8, 13, 18 and 23 give the groups 8-4-4-4-12. The version and variant digits are
// not looked at.
bool is_hyphenated_uuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

const core::DiagnosticInfo& cgmes_identity_entry(EmitSlot slot) { return emit_entry(EmitFamily::cgmes, slot); }

// The first "cgmes" identifier of the record that parses as a UUID, else the computed identity.
std::string component_mrid_of(const ComponentMetadata* record, const ComponentId& component) {
  if (record != nullptr) {
    for (const ExternalIdentifier& identifier : record->external_identifiers) {
      if (is_cgmes_authority(identifier.authority) && parses_as_cgmes_uuid(identifier.value)) return identifier.value;
    }
  }
  // The component's text already holds its type, so a load `L1` is hashed as "load:load/L1", not
  // as the "load:L1" that a plain kind and uid would give.
  return cgmes_object_uuid(component.component_type(), component.to_string());
}

}  // namespace

bool is_cgmes_authority(const std::optional<std::string>& authority) noexcept {
  return authority && ascii_case_equal(*authority, "cgmes");
}

std::string cgmes_object_uuid(std::string_view kind, std::string_view local) {
  std::string name;
  name.reserve(kind.size() + 1 + local.size());
  name.append(kind).append(":").append(local);
  return core::uuid_text(core::name_based_uuid(identity_namespace(), name));
}

bool parses_as_cgmes_uuid(std::string_view text) noexcept {
  // Choosing by length first keeps the fixed offsets below in range: 38 is 36 plus two braces, 45
  // is 36 plus the nine characters of "urn:uuid:".
  switch (text.size()) {
    case 32:
      for (const char c : text) {
        if (!is_hex_digit(c)) return false;
      }
      return true;
    case 36: return is_hyphenated_uuid(text);
    case 38: return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45: return text.starts_with("urn:uuid:") && is_hyphenated_uuid(text.substr(9));
    default: return false;
  }
}

ComponentRecordIndex index_component_metadata(const std::vector<ComponentMetadata>& metadata) {
  ComponentRecordIndex index;
  for (const ComponentMetadata& record : metadata) {
    // An existing key is left alone, which is what makes the first record win. The keys are views,
    // so the records must neither move nor be destroyed while the index is in use.
    index.try_emplace({record.component.component_type(), record.component.local_id()}, &record);
  }
  return index;
}

const ComponentMetadata* first_component_record(const ComponentRecordIndex& index, const ComponentId& component) {
  const auto found = index.find({component.component_type(), component.local_id()});
  return found == index.end() ? nullptr : found->second;
}

std::string cgmes_component_mrid(const std::vector<ComponentMetadata>& metadata, const ComponentId& component) {
  // A linear scan, fit for a single lookup; code that asks for many components should build the
  // index and use the other overload.
  const auto first = std::find_if(metadata.begin(), metadata.end(),
                                  [&](const ComponentMetadata& record) { return record.component == component; });
  return component_mrid_of(first == metadata.end() ? nullptr : &*first, component);
}

std::string cgmes_component_mrid(const ComponentRecordIndex& records, const ComponentId& component) {
  return component_mrid_of(first_component_record(records, component), component);
}

bool is_plain_rdf_identifier(std::string_view text) noexcept {
  // The check below holds for an empty range, so empty text has to be refused here.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::string cgmes_uid_mrid(std::string_view kind, std::string_view fallback_local,
                           const std::optional<std::string>& uid) {
  if (!uid) return cgmes_object_uuid(kind, fallback_local);
  if (parses_as_cgmes_uuid(*uid)) return *uid;
  // A branch keeps its own identifier, so a line or transformer read back is the one written; the
  // identifier can meet no other object's, as every other one written is a UUID.
  if (kind == "branch" && is_plain_rdf_identifier(*uid)) return *uid;
  // For example, uid `L1` stays `L1` for a branch but is hashed as "load:L1" for a load; a branch
  // uid `L 1` is hashed too, because of its space.
  return cgmes_object_uuid(kind, *uid);
}

std::string cgmes_terminal_mrid(const ComponentRecordIndex& records, const Terminal* terminal,
                                std::string_view equipment_mrid, unsigned number) {
  if (terminal != nullptr && terminal->component) return cgmes_component_mrid(records, *terminal->component);
  // The terminal's identity follows the equipment's: terminal 2 of equipment X is hashed from
  // "terminal:X:2".
  return cgmes_object_uuid("terminal", core::str_cat(equipment_mrid, ":", number));
}

IdentityMetadata build_identity_metadata(const DetailedConnectivity* detailed, NoteList& findings) {
  IdentityMetadata metadata;
  if (detailed == nullptr) return metadata;
  const ComponentRecordIndex records = index_component_metadata(detailed->component_metadata);
  for (const ComponentMetadata& record : detailed->component_metadata) {
    const std::string component = record.component.to_string();
    std::optional<std::string> short_name;
    // The short names are settled in a pass of their own, so their findings come before those on
    // other aliases.
    for (const ComponentAlias& alias : record.aliases) {
      if (alias.alias_type != std::optional<std::string>{"short_name"}) continue;
      if (!short_name) {
        short_name = alias.value;
        continue;
      }
      push_coded_note(findings, cgmes_identity_entry(EmitSlot::field_dropped),
                      core::str_cat("component `", component, "` has more than one CGMES short name; emitted `",
                                    *short_name, "` and omitted `", alias.value, "`"));
    }
    for (const ComponentAlias& alias : record.aliases) {
      if (alias.alias_type == std::optional<std::string>{"short_name"}) continue;
      push_coded_note(findings, cgmes_identity_entry(EmitSlot::field_dropped),
                      core::str_cat("component `", component, "` alias `", alias.value, "` of type `",
                                    alias.alias_type.value_or("unspecified"),
                                    "` has no CGMES IdentifiedObject.shortName mapping"));
    }
    for (const ExternalIdentifier& identifier : record.external_identifiers) {
      if (is_cgmes_authority(identifier.authority)) {
        if (parses_as_cgmes_uuid(identifier.value)) continue;
        push_coded_note(findings, cgmes_identity_entry(EmitSlot::value_substituted),
                        core::str_cat("component `", component, "` has non-UUID CGMES identifier `", identifier.value,
                                      "`; fresh CGMES uses a deterministic UUID"));
      } else {
        push_coded_note(findings, cgmes_identity_entry(EmitSlot::field_dropped),
                        core::str_cat("component `", component, "` external identifier `", identifier.value,
                                      "` from authority `", identifier.authority.value_or("unspecified"),
                                      "` has no CGMES IdentifiedObject field"));
      }
    }
    // The key comes from the component's first record while the values come from the current one,
    // so a second record of a component replaces the whole entry. The short name is moved out only
    // now, after its last use in a finding.
    metadata.insert_or_assign(cgmes_component_mrid(records, record.component),
                              IdentityMetadataEntry{record.name.owned(), std::move(short_name), record.fictitious});
  }
  return metadata;
}

}  // namespace kelvane::tx
