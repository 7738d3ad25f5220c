// The BMOPF JSON reader (schema versions 0.1.0 and 0.2.0).
//
//   std::vector<core::Diagnostic> findings;
//   std::variant<MulticonductorNetwork, DistError> read = read_bmopf_document(text, findings);
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/validation/diagnostic.h"
#include "dist/bmopf/read/values.h"
#include "dist/collect/dist_error.h"
#include "dist/model/network.h"

namespace kelvane::dist {

// Reads the document into a fresh network (source format bmopf-json, 60 Hz unless the document
// states a base frequency) and appends every finding of the read. Only text that is not JSON (the
// parser's message and position) and a top level that is not an object are refused, as DistError
// Json "BMOPF"; everything else is read, defaulted or kept, and reported.
std::variant<MulticonductorNetwork, DistError> read_bmopf_document(std::string_view text,
                                                                   std::vector<core::Diagnostic>& findings);

// The version a `$schema` identifier names: "0.1.0", "0.2.0" or nothing.
std::optional<std::string_view> bmopf_schema_table(std::string_view identifier) noexcept;

// ---- Checks the semantic validation shares ----

// One READ.BMOPF.SEMANTIC_INVALID "{path}: {message}".
void report_semantic_invalid(BmopfReadContext& context, std::string_view path, std::string_view message);
// When the object's member is an array of none of the allowed lengths: "{path}.{member}: expected
// array length [{allowed}], found {length}".
void check_array_length(BmopfReadContext& context, const BmopfObject& object, std::string_view member,
                        std::span<const std::size_t> allowed, std::string_view path);
// The number of phase terminals among the names under the document's terminal conventions.
std::size_t phase_terminal_count(const StringList& names, OptionalValue conventions);

}  // namespace kelvane::dist
