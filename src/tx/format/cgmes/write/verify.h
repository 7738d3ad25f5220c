// The check that a written CGMES profile set forms one consistent RDF graph, run on the finished
// documents before they are handed back.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"

namespace kelvane::tx {

struct CgmesArtifact {
  std::string name;
  std::string content;
};

// The identifier of a local reference: what follows "#_" (one character at least), else what follows
// "#", else what follows "urn:uuid:" in a text of ten characters or more; none for anything else.
std::optional<std::string_view> parse_rdf_reference(std::string_view text) noexcept;

// Reads the documents (EQ, TP, SSH, SV) as XML and fails, with an `Emit` "CGMES" error, on a
// document type declaration, an XML error, a FullModel not named "urn:uuid:...", an mRID or model
// identity defined twice or empty, a local reference to no defined object, or a model dependency
// on no model of the set.
CaseResult<void> check_emitted_profile_set(std::span<const CgmesArtifact> artifacts);

}  // namespace kelvane::tx
