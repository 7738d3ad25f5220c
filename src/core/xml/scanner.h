// The XML layer's own scanner: a UTF-8 document read straight from its buffer, without expat.
//
// The scanner takes the documents that are plainly well formed in the common shape: an optional
// XML declaration (version 1.0, an ASCII encoding name, standalone yes or no), comments, elements
// with ASCII names, attributes, character data and the predefined entities and character
// references. It reads the document once, checking each token (every byte a valid UTF-8 XML
// character, every tag and reference well formed, names matched, attributes unique, the nesting
// within the limit) before it delivers the token's events, exactly as the expat session would:
// the same runs of text, the same positions, the same attribute values. At the first thing outside
// that shape, or at any fault, it declines the document, having delivered exactly the events
// expat delivers before reaching that place; the expat session then reads the document, passing
// over that many events, so the sink sees one stream of events and every refusal keeps its kind,
// message and place.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/xml/reader.h"

namespace kelvane::core::xml {

class ScopeAccess {
 public:
  static auto& bindings(NamespaceScope& scope) { return scope.bindings_; }
};

// The namespace bound to a prefix in the scope ("xml" is always bound); none when undeclared or
// unbound by an empty URI.
std::optional<std::string_view> resolve_prefix(const NamespaceScope& scope, std::string_view prefix);

// What the scanner made of a document: declined (`taken` false), or read, with the first failure
// (an undeclared prefix or a stopping sink) if there was one. `delivered` counts the events the
// sink was given; for a declined document they are the first events of expat's reading.
struct ScanOutcome {
  bool taken = false;
  std::optional<XmlFailure> failure;
  std::uint64_t delivered = 0;
};

// Reads a UTF-8 body (the byte-order mark already skipped, declarations already refused).
ScanOutcome scan_utf8_document(std::string_view body, EventSink& sink, const ReaderOptions& options);

// The expat session on its own, for comparing the two readers: the same contract as `read_xml`.
std::optional<XmlFailure> read_xml_with_expat(std::string_view bytes, EventSink& sink, const ReaderOptions& options);

}  // namespace kelvane::core::xml
