// The PowerModelsDistribution ENGINEERING JSON writer: a network as one document value, and the
// distribution writer that serialises it.
#pragma once

#include "core/error.h"
#include "core/json/value.h"
#include "dist/convert/writer_dispatch.h"
#include "dist/pmd/conventions.h"

namespace kelvane::dist {

// The document of the network: data_model, name, files, settings (replayed or generated),
// conductor_ids and the bus, linecode, line, switch, load, generator, shunt, voltage_source and
// transformer tables. Table keys and references are names in Unicode lower case, made unique with
// "_{k}" (EMIT.PMD.VALUE_SUBSTITUTED per table). Never fails; what the document cannot carry
// becomes an EMIT.PMD finding in the context.
core::json::ValueTree emit_pmd_json(PmdWriteContext& context, const MulticonductorNetworkTables& network);

// The dispatch's writer: the document as indented JSON text and one line feed, with its findings.
core::Result<DistWriterOutput> write_pmd_case(const DistWriterInput& input);

}  // namespace kelvane::dist
