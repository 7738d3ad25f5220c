// The MATPOWER reader: the text of a `.m` case to a balanced network.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/matpower/case_text.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The label of MATPOWER read failures ("MATPOWER read error: ...").
inline constexpr std::string_view k_matpower_format_label = "MATPOWER";

// Reads a MATPOWER case: `baseMVA`, `bus` and `branch` (required), then `gen` with `gencost`,
// `storage`, `areas`, `dcline`, `dclinecost`, `bus_name` and PowerModels' `switch` table (F_BUS,
// T_BUS, PSW, QSW, STATE, THERMAL_RATING, STATUS: closed when STATE and STATUS are 1); every other
// statement is ignored.
// Buses come with their loads and shunts (one each, when PD/QD or GS/BS is not zero; out of
// service on a type-4 bus), generators with their cost rows. No unit is converted and nothing is
// retained. The network is named `case_name` when given, else after the `function` line, else
// "case"; `base_frequency` is 60 and `source_format` "matpower". This form records no findings.
//
// The first malformed statement or row ends the read with a `CaseError` (MATPOWER kinds, the cost
// count mismatches, or the reference check's "MATPOWER" format read error) and nothing of the
// network is returned. With a span slot the failure's byte range is left in it (none for a missing
// field or a reference failure); after a successful read the slot is empty.
CaseResult<BalancedNetwork> read_matpower(std::string_view case_text, std::optional<std::string_view> case_name,
                                          MatpowerSpanSlot* span_slot);

// The same for a caller with a findings context. A successful read records what it does not carry
// into the network, one READ.MATPOWER.FIELD_DROPPED warning per kind, spanning the statement (or
// line) concerned when the context has a source cursor: per matrix section, the rows holding
// columns past those mapped (bus 13, branch 13, gen 21, storage 17, areas 2, dcline 17, switch 7); cost rows
// holding values other than 0 past their NCOST columns; the reactive power rows of a two-block
// `gencost`; a `gencost` without `gen`; a `bus_name` whose count differs from the buses; then the
// assignments passed over (fields not read, assignments to part of a field such as
// `mpc.reserves.zones`) and the later assignments of a field that is read. An indexed assignment to
// a table after the table (`mpc.branch(:, [BR_R BR_X]) = ...`, as cases that convert their units in
// code have) changes values the network holds as stated: one READ.MATPOWER.STATEMENT_UNAPPLIED error
// each, naming the columns, its message led by "{file}, line {n}: " (the cursor's display name) or
// "line {n}: " when the text has no name. A part assignment in a block the text turns off (`if fixed`
// after `fixed = 0;`) runs in MATLAB neither, and is not reported.
// `version` holds no data and is not reported. A failure records nothing; its byte range
// (offsets into `case_text`) is left as the cursor's current span, which is otherwise emptied.
CaseResult<BalancedNetwork> read_matpower(std::string_view case_text, std::optional<std::string_view> case_name,
                                          FindingCollector& context);

// An identifier column's value as an identifier: accepted when 0 <= value < 2^63 and truncated
// toward zero (12.7 gives 12); otherwise `BadId` for the section and row with the text "`{label}`
// value {value} is outside the id range 0..2^63". `label` and `section` must be literals.
CaseResult<std::uint64_t> matpower_id_from_value(double value, std::string_view label, std::string_view section,
                                                 std::uint64_t row);

}  // namespace kelvane::tx
