// The PSS/E .raw writer: a balanced network as the text of a revision 33, 34 or 35 case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/format/psse/substation.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The case text and the writer's findings, in the order raised; with the PSS/E type code and
// identifier each element was written under, by component identity.
struct PsseRawText {
  std::string text;
  std::vector<core::Diagnostic> findings;
  PsseWrittenIdentities identities;
};

// Writes the network as a .raw case of `revision` (33, 34 or 35; the caller refuses others and a
// `base_mva` that is not positive and finite). `standalone` is true for a .raw file; the RAWX
// writer runs it with false, which leaves out the system switching device records, the substation
// block and the note on switching-device rating set names. Never fails: what the layout cannot
// carry is defaulted, replaced or dropped, and reported as EMIT.PSSE findings (none has a span).
// The text ends with the line "Q".
PsseRawText write_psse_raw(const BalancedNetwork& network, std::uint32_t revision, bool standalone);

// A PSS/E transformer record states its magnetising admittance at the winding-1 bus only. Moves the
// to-side admittance of every transformer of `network` (a working copy) into a fixed shunt at its to
// bus (`move_to_side_admittances`) and gives the one EMIT.PSSE.VALUE_SUBSTITUTED finding that says
// so, or none when no transformer has one. `write_psse_raw` does this on its own copy; the RAWX
// writer does it on the copy its substation tables are made from.
std::optional<core::Diagnostic> move_psse_to_side_admittances(BalancedNetwork& network);

// Refuses a network holding a bus number the .raw text cannot carry, before anything is written:
// 0, which a reader takes for the end of the bus data section, and a number the reader does not
// read back as itself (bus numbers are read as reals below 2^63, so above 2^53 only some survive).
// The error is `Emit` {"PSS/E .raw", "bus {n} cannot be written: ..."} naming the first such bus.
CaseResult<void> check_psse_bus_numbers(const BalancedNetwork& network);

// The revision a .raw text states in its identification record (33 when REV is not stated); fails
// with "empty file" when the text has no line that is not blank or a "@" comment, and with the
// reader's refusal of an unsupported REV.
CaseResult<std::uint32_t> read_psse_revision(std::string_view text);

}  // namespace kelvane::tx
