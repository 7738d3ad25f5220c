// The transmission end of the read road: which transmission reader reads a source (declared name,
// directory layout, file extension, content sniffing, JSON markers, in that order of trust), the
// refusals of what is not a transmission case, and the read itself.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json/value.h"
#include "core/source/source.h"
#include "facade/collect/read_result.h"
#include "tx/collect/case_error.h"
#include "tx/format/mod/json_case_classifier.h"

namespace kelvane::facade {

// Reads a transmission case from the source, the route's JSON classification of the primary text
// carried when it made one. Every refusal and reader failure becomes the `Error` of
// `assemble_transmission_read`: REQUEST.FORMAT.UNKNOWN for a refused format choice, the reader's
// code otherwise, located and with the findings made before the failure. Probing itself is silent:
// failed listings, unreadable children and malformed JSON lead to the next test.
// `document`: the primary text, found to be valid UTF-8 and then parsed whole (document order) by
// the route, for a reader that takes it (Egret); the text is then neither checked nor parsed again.
core::Result<TransmissionRead> read_case_from_source(const core::Source& source,
                                                     std::optional<tx::JsonClassification> classification,
                                                     const core::json::ValueTree* document = nullptr);

// The dispatcher format of a classified JSON text, or the `UnknownFormat` refusal of its family:
// "JSON is Kelvane IR; decode it with `deserialize` rather than the grid exchange format parser",
// "cannot infer JSON format; pass an explicit source format", "ambiguous JSON markers; pass an
// explicit source format", "JSON looks like distribution `{token}`; use the distribution parser or
// pass an explicit transmission format", and for a transmission format the classifier never gives,
// "JSON classifier returned non-JSON transmission format `{token}`".
tx::CaseResult<tx::CaseFormat> classify_json_source(const tx::JsonClassification& classification);

// Folded "pypsa" or "pypsacsv".
bool is_pypsa_token(std::string_view name);

// `UnknownFormat` for a declared name no transmission table knows: a distribution format name gets
// "`{token}` is a distribution format, and this parser reads only balanced transmission formats;
// parse it through the one module family (`kelvane::parse`, `parse` in the language bindings)
// which routes distribution formats"; any other "{name}; accepted names: {list}".
tx::CaseError unrecognised_format_error(std::string_view name);

}  // namespace kelvane::facade
