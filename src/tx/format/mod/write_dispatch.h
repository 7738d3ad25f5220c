// The transmission write dispatcher: one balanced network as the text of one transmission case
// format, with the notes every writer of a family shares (no reference bus, a base frequency or
// coordinates the target has no place for, normalized lines read as transformers, the grid
// exchange context).
#pragma once

#include <cstdint>

#include "core/error.h"
#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/mod/format_registry.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Whether the writer of a format is part of this build (true for the formats that have no writer
// at all, which `write_case` refuses with their own error).
bool case_format_writer_built(CaseFormat format) noexcept;

// REQUEST.FORMAT.WRITE_UNSUPPORTED "`{token}` writing is not available in this build", for a
// writer that is not part of this build.
core::Error writer_not_built_error(std::string_view token);

// The code table of a writable target (psse-rawx uses the PSS/E table); none for goc3-json,
// opfdata-json and cgmes.
std::optional<EmitFamily> case_format_family(CaseFormat format) noexcept;

// Writes the network in the target format. Refusals before any writer runs: goc3-json,
// opfdata-json and cgmes have no writer here (`WriteUnsupported`); psse checks its revision (33,
// 34 or 35, else `Emit` {"PSS/E .raw", "unsupported revision {r}; emission supports only revisions
// 33, 34, and 35"}) and then, like psse-rawx, matpower and powerworld, the base MVA (positive and finite, else
// `InvalidBaseMva`); matpower then checks that its identifiers and costs read back as themselves
// (`check_matpower_writable`). A writer's failure is returned unchanged. After a writer succeeded the notes
// follow its findings, in this order: relabelled lines (a normalized network, every target but
// matpower), a missing reference bus (powermodels-json, psse, psse-rawx, pandapower-json,
// matpower, pslf, brask-json), the base frequency, coordinates, pslf transformer charging, and the
// grid exchange context. Targets that hold no switch (matpower, pslf, powerworld, egret-json,
// brask-json, psse before 35), and psse 35 and psse-rawx, whose closed switching devices readers
// that ignore them would split, are written from `bus_branch_view`, and the merge's finding comes
// before the notes. Targets that hold no three-winding record (matpower, powermodels-json,
// egret-json, pandapower-json, brask-json, ucte, powerworld) are then written from
// `star_write_view`: each in-service three-winding transformer as its star expansion, with one
// finding counting them (VALUE_SUBSTITUTED) and one counting the out-of-service ones left out
// (RECORD_DROPPED), after the merge's. The network is only read.
CaseResult<CaseText> write_case(const BalancedNetwork& network, CaseFormatName target);

// The notes of `write_case` for a text a writer produced for the target, appended to it.
void append_write_notes(const BalancedNetwork& network, CaseFormat target, CaseText& text);

}  // namespace kelvane::tx
