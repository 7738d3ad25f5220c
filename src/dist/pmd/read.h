// The PowerModelsDistribution ENGINEERING JSON reader.
//
//   std::vector<core::Diagnostic> findings;
//   std::variant<MulticonductorNetwork, DistError> read = read_pmd_document(text, findings);
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "dist/collect/dist_error.h"
#include "dist/model/network.h"
#include "dist/pmd/conventions.h"

namespace kelvane::dist {

// Reads the document into a fresh network (source format pmd-json, 60 Hz unless the settings
// state a base frequency) and appends its findings, then the reference findings. Only three
// cases refuse the text, as DistError Json "PMD": text that is not JSON (the parser's message and
// position), "top level is not an object", and a `data_model` string other than ENGINEERING.
std::variant<MulticonductorNetwork, DistError> read_pmd_document(std::string_view text,
                                                                 std::vector<core::Diagnostic>& findings);

// Fills the context's network from the document's top level: the neutral terminal inference,
// name, settings and replay members, the nine typed tables in their fixed order, the untyped
// tables and the defaulted base frequency.
void read_pmd_json(PmdReadContext& context, core::json::Value root);

}  // namespace kelvane::dist
