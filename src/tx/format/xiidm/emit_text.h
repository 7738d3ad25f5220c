// The text primitives of the XIIDM writer: escaped data text, the identifiable attributes, alias
// and property lines, and numeric attributes that never carry a NaN or an infinity.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

inline constexpr std::string_view k_xiidm_emit_label = "XIIDM XML";

// What one XIIDM emission accumulates besides its text: the notes, the values the text and number
// rules replaced (reported once per kind when the document is finished), and the first refusal met
// while writing (the emission then returns it and no text).
struct XiidmEmitState {
  std::string out;
  FindingCollector notes;
  std::map<std::string, std::size_t, std::less<>> nan_omitted;          // attribute name to count
  std::map<std::string, std::size_t, std::less<>> infinity_substituted;  // attribute name to count
  std::size_t unsupported_characters = 0;  // XML 1.0 cannot carry them
  std::size_t invalid_utf8 = 0;            // bytes that are not UTF-8
  std::optional<CaseError> refusal;
};

// Appends the text escaped for an attribute value or element content: the five XML special
// characters as entities ("&" first, so a stored "&lt;" becomes "&amp;lt;"), tab, line feed and
// carriage return as character references (a reader would turn them into blanks otherwise), and
// U+FFFD for characters XML 1.0 cannot carry (other C0 controls, U+FFFE, U+FFFF) and for bytes
// that are not UTF-8, each counted in the state.
void append_xiidm_text(std::string& out, std::string_view text, XiidmEmitState& state);
std::string escape_xiidm_text(std::string_view text, XiidmEmitState& state);

// ` name="{}"` when the metadata names the component, then ` fictitious="true"` when it says so.
std::string identifiable_attributes(const ComponentMetadata* metadata, XiidmEmitState& state);
// The same, with `fallback` as the name when the metadata names none.
std::string identifiable_attributes_or_name(const ComponentMetadata* metadata,
                                            const std::optional<std::string>& fallback, XiidmEmitState& state);

// Whether the metadata adds child lines (aliases, external identifiers or properties).
bool has_child_lines(const ComponentMetadata* metadata) noexcept;
// One `iidm:alias` line per alias and per external identifier (the authority as `type`), then the
// property lines, at `indent` blanks.
void write_aliases_and_properties(const ComponentMetadata* metadata, int indent, XiidmEmitState& state);
// One `iidm:property` line per entry, in byte order of the name.
void write_properties(const PropertyMap& properties, int indent, XiidmEmitState& state);

// Appends ` {name}="{value}"` for a value the document requires. An infinity is written as the
// largest finite double with its sign (counted); a NaN records the refusal "cannot emit `{}`: `{}`
// is not a number" (element id, attribute) and writes nothing.
void put_required_number(std::string& tag, std::string_view name, double value, std::string_view element,
                         XiidmEmitState& state);
// Appends ` {name}="{value}"` for an optional value; a non-finite one is left out (counted).
void put_optional_number(std::string& tag, std::string_view name, double value, XiidmEmitState& state);
// Appends ` {name}="{value}"` with the value escaped.
void put_text(std::string& tag, std::string_view name, std::string_view value, XiidmEmitState& state);

// The NOT_A_NUMBER notes (one per attribute name and kind, with the count) and the
// VALUE_SUBSTITUTED notes of the text rules, appended to the state's notes.
void append_value_notes(XiidmEmitState& state);

// The room a start tag is given when it is begun: most tags with their attributes fit, so the
// attributes are appended without the tag growing a few times over.
inline constexpr std::size_t k_tag_room = 256;

// A start tag begun with `texts` one after another, given the room k_tag_room.
template <class... Texts>
std::string begin_tag(const Texts&... texts) {
  std::string tag;
  tag.reserve(k_tag_room);
  ((tag += std::string_view(texts)), ...);
  return tag;
}

// A start tag begun with `opening`, its ` id="{id}"` and the identifiable attributes of
// `metadata`, given the room k_tag_room.
std::string begin_identified_tag(std::string_view opening, std::string_view id, const ComponentMetadata* metadata,
                                 XiidmEmitState& state);

// Appends the blank run of an indentation.
inline void indent(std::string& out, int blanks) { out.append(static_cast<std::size_t>(blanks), ' '); }

}  // namespace kelvane::tx
