// The module document: a module's lossless JSON file form (".kel.json", schema "kel-ir", version 2),
// written from a module and read back into one.
//
//   KEL_ASSIGN_OR_RETURN(std::string text, write_module_document(module));
//   KEL_ASSIGN_OR_RETURN(GeneralModule copy, read_module_document(text));
//
// Every failure is one error with one error diagnostic: READ.MODULE.INVALID (Data) for a document
// that claims this schema and version but is malformed or inconsistent, or a module whose document
// would be; READ.MODULE.UNSUPPORTED (Request) for a text that is not a module document, names
// another schema or version, or holds a value kind this build does not turn into a module value.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/output/artifacts.h"
#include "facade/lib/module_value.h"
#include "facade/stored/convert/operating_point_convert.h"
#include "facade/stored/convert/collection_convert.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/convert/selection_findings.h"
#include "facade/stored/dto/stored_module.h"

namespace kelvane::facade {

// The artifact name of a written document and the source name of an in-memory one.
inline constexpr std::string_view k_module_document_artifact_name = "module.kel.json";
inline constexpr std::string_view k_memory_module_document_name = "<memory>.kel.json";

// A written document larger than a read of it takes by default (the primary source limit).
inline constexpr core::DiagnosticInfo k_emit_module_primary_budget{
    "EMIT.MODULE.PRIMARY_BUDGET", core::Severity::Warning, std::nullopt,
    "the written module document is larger than the byte limit a read takes by default", core::CodeStatus::active()};

// The registry entries the module document raises (area "facade.module_document").
inline constexpr std::array<const core::DiagnosticInfo*, 5> k_module_document_diagnostics{
    &k_read_module_unsupported, &k_request_record_invalid_digest, &k_emit_module_record_cap,
    &k_read_module_selection_unmatched, &k_emit_module_primary_budget};

// The module as a document: the value converted (a balanced network with its missing element uids
// filled in on a copy), the envelope copied (diagnostics without id get "d0", "d1", ...), the
// consistency checks run (a failure: READ.MODULE.INVALID with the check's text, nothing written),
// then indented text with two spaces per level and no final line feed; empty lists and an empty
// extension map are left out. The module is not changed. Two writes of equal modules give
// identical bytes, in any process.
core::Result<std::string> write_module_document(const GeneralModule& module);

// The module of a document text (one leading byte-order mark skipped): one streaming read of the
// envelope, then the schema and version gate, the consistency checks and the validation. When the
// envelope cannot be read, the text is read again for its header alone to choose the refusal:
// - the header read fails: READ.MODULE.INVALID with its failure text and position;
// - no schema: READ.MODULE.UNSUPPORTED "the document is not Kelvane IR";
// - schema "kel-ir" and version 2: READ.MODULE.INVALID with the envelope read's failure text;
// - otherwise the gate's READ.MODULE.UNSUPPORTED (see `unsupported_module_error`).
// A readable document of another schema or version goes to the gate too; one of this schema and
// version whose value this build does not turn into a module value (its body read and checked
// first): READ.MODULE.UNSUPPORTED "the module document value kind `{tag}` is
// not available in this build".
core::Result<GeneralModule> read_module_document(std::string_view text);

// The module of a document given as bytes: one leading EF BB BF skipped, the rest must be UTF-8
// (else READ.MODULE.INVALID "Kelvane IR is not valid UTF-8: invalid utf-8 sequence of {n} bytes
// from index {i}" or "... incomplete utf-8 byte sequence from index {i}", {i} counted after the
// mark), then `read_module_document`.
core::Result<GeneralModule> read_module_document_bytes(std::span<const std::byte> bytes);

// Writes the document of the module as the one artifact "module.kel.json" (layout file, fidelity
// canonical) to the target: a path (staged and committed without replacing anything) or memory.
// A document larger than a read takes by default is written with the EMIT.MODULE.PRIMARY_BUDGET
// finding of `core::read_budget_finding`, which names the setting that raises the limit.
core::Result<core::EmittedOutput> serialize_module_document(const GeneralModule& module,
                                                            const core::OutputTarget& target);

// READ.MODULE.UNSUPPORTED "unsupported stored module `{schema}` version {version}{written_by}:
// {hint}": {version} the integer, the compact JSON text of another value, or "<none>";
// {written_by} " written by {producer}" when a producer text is given; {hint} "upgrade Kelvane to a
// release that supports this later IR version" for schema "kel-ir" and an integer version of 3 or
// more, else "this build reads `kel-ir` version 2; regenerate this document from its source data".
core::Error unsupported_module_error(std::string_view schema, const std::optional<stored::StoredVersion>& version,
                                     const std::optional<std::string>& producer);


}  // namespace kelvane::facade
