// The XML layer's own scanner: a UTF-8 document read straight from its buffer, without expat.
//
// The scanner takes the documents that are plainly well formed in the common shape: an optional
// XML declaration (version 1.0, an ASCII encoding name, standalone yes or no), comments, elements
// with ASCII names, attributes, character data and the predefined entities and character
// references. It first checks the whole document (every byte a valid UTF-8 XML character, every
// tag and reference well formed, names matched, attributes unique, the nesting within the limit)
// and only then delivers the events, exactly as the expat session would: the same runs of text,
// the same positions, the same attribute values. A document outside that shape, or one with any
// fault, is declined before a single event is delivered, and the expat session reads it instead,
// so every refusal keeps its kind, message and place.
#pragma once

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

// What the scanner made of a document: declined (`taken` false: nothing was delivered), or read,
// with the first failure (an undeclared prefix or a stopping sink) if there was one.
struct ScanOutcome {
  bool taken = false;
  std::optional<XmlFailure> failure;
};

// Reads a UTF-8 body (the byte-order mark already skipped, declarations already refused).
ScanOutcome scan_utf8_document(std::string_view body, EventSink& sink, const ReaderOptions& options);

// The expat session on its own, for comparing the two readers: the same contract as `read_xml`.
std::optional<XmlFailure> read_xml_with_expat(std::string_view bytes, EventSink& sink, const ReaderOptions& options);

}  // namespace kelvane::core::xml
