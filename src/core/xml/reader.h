// The XML event reader: one in-memory document streamed as start, text and end events, by our own
// scanner (core/xml/scanner.h) where the document is plainly well formed UTF-8, by expat otherwise.
//
// Before expat sees a byte the reader refuses document type and entity declarations (a case-blind
// search of the whole buffer for "<!DOCTYPE" and "<!ENTITY", comments included) and decides the
// encoding: a byte-order mark or the first bytes, then the `encoding` of the XML declaration (a
// WHATWG label). UTF-8, the WHATWG single-byte encodings and x-user-defined are read; every other
// encoding is refused. Expat is then given that encoding (single-byte ones through its
// unknown-encoding handler, so "ISO-8859-1" reads as windows-1252), no DTD is processed, no
// external or parameter entity is ever loaded, and a document type declaration stops the parser
// should one pass the search. Bad bytes and undeclared entities are refused anywhere.
//
// Namespace prefixes are resolved by the reader's own scope stack (`xmlns` attributes stay in the
// attribute list); a prefix without a declaration in scope is refused unless the caller asks for
// it to come back unbound. An empty-element tag is
// one start event with the `empty` flag and no end event. Character data is delivered as written
// in runs between markup; a general entity or character reference is its own `reference` event.
// Positions are byte offsets into the buffer after a skipped byte-order mark, taken where expat
// began the event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/encoding.h"

namespace kelvane::core::xml {

struct Attribute {
  std::string_view name;   // as written, prefix included ("id", "xmlns:iidm")
  std::string_view value;  // decoded and normalised as XML 1.0 does for CDATA attributes
  // With `ReaderOptions::raw_attribute_values`: the value as the start tag writes it, between its
  // quotes, in UTF-8 (no reference expanded, no white space normalised); empty otherwise.
  std::string_view raw_value;
};

// The namespace declarations in scope at the current element.
class NamespaceScope {
 public:
  // The URI bound to the prefix ("" for the default namespace); none when it is not declared.
  std::optional<std::string_view> lookup(std::string_view prefix) const noexcept;

 private:
  friend class ScopeAccess;
  std::vector<std::pair<std::string, std::string>> bindings_;  // innermost last; an empty URI unbinds
};

struct StartElement {
  std::string_view qualified_name;
  std::string_view prefix;      // empty without one
  std::string_view local_name;  // after the last ':'
  std::optional<std::string_view> namespace_uri;
  std::span<const Attribute> attributes;  // document order
  bool empty = false;                     // written as one tag ending in "/>"
  std::uint64_t position = 0;
  const NamespaceScope* scope = nullptr;  // the declarations in scope, this element's included
};

struct EndElement {
  std::string_view qualified_name;
  std::string_view local_name;
  std::optional<std::string_view> namespace_uri;
  std::uint64_t position = 0;
};

enum class TextKind : std::uint8_t {
  characters,  // character data (a CDATA section's content included)
  reference,   // the replacement text of one entity or character reference
};

struct Text {
  std::string_view text;
  TextKind kind = TextKind::characters;
  std::uint64_t position = 0;
};

// Receives the events in document order. Returning false stops the reader, which then reports
// `XmlFailureKind::stopped`; the sink keeps its own reason.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool on_start(const StartElement& element) = 0;
  virtual bool on_text(const Text& text) = 0;
  virtual bool on_end(const EndElement& element) = 0;
};

struct ReaderOptions {
  // Open elements allowed; a start or empty-element tag beyond it is refused.
  std::uint32_t max_depth = 4096;
  // An element prefix without a declaration in scope leaves the name without a namespace
  // instead of refusing the document.
  bool undeclared_prefix_unbound = false;
  // Every attribute also carries its value as written (`Attribute::raw_value`).
  bool raw_attribute_values = false;
  // A CDATA section's content is delivered as written, its line ends not normalised.
  bool raw_cdata = false;
};

enum class XmlFailureKind : std::uint8_t {
  declarations,          // a document type or entity declaration
  unsupported_encoding,  // detail: the declared label as written, or the detected encoding's name
  malformed_encoding_declaration,  // detail: why the declaration's `encoding` attribute cannot be read
  encoding_name_not_utf8,          // detail: the UTF-8 decoder's description of the declared name
  syntax,                // detail: expat's description with line and column
  decode,                // detail: the encoding's name (bytes it cannot decode)
  undefined_entity,      // a reference other than the predefined entities and character references
  undeclared_prefix,     // detail: the prefix
  nesting,               // detail: empty; the limit is the caller's
  stopped,               // the sink returned false
};

struct XmlFailure {
  XmlFailureKind kind = XmlFailureKind::syntax;
  std::string detail;
  std::uint64_t position = 0;
  // Where the parser stood (lines and columns from 1); 0 for failures found before parsing.
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// True when the bytes hold "<!DOCTYPE" or "<!ENTITY" in any letter case, outside comments and
// CDATA sections (whose text declares nothing).
bool has_declaration_markup(std::string_view bytes) noexcept;

// The encoding the reader will use for the bytes, or the refusal (declarations are not checked
// here). `mark_length` tells how many leading bytes the reader skips.
struct EncodingDecision {
  Encoding encoding;
  std::size_t mark_length = 0;
};
std::optional<XmlFailure> decide_encoding(std::string_view bytes, EncodingDecision& decision);

// Reads the whole document into the sink; nothing on success, else the first failure.
std::optional<XmlFailure> read_xml(std::string_view bytes, EventSink& sink, const ReaderOptions& options = {});

// The replacement text of a general entity reference name (the text between "&" and ";"): the
// five predefined entities and decimal or hexadecimal character references of a Unicode scalar
// value; none for anything else.
std::optional<std::string> resolve_xml_entity(std::string_view name);

}  // namespace kelvane::core::xml
