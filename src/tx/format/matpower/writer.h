// The MATPOWER writer: a balanced network as the text of one canonical `.m` case file.
#pragma once

#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// The label the MATPOWER writer names its target with in findings.
inline constexpr std::string_view k_matpower_emit_label = "MATPOWER .m";

// Writes the network as a MATPOWER case (version 2): the function line, `baseMVA`, the bus block
// (loads and shunts summed per bus), bus names when any bus has one, branches, then areas,
// generators, generator costs, DC lines, DC line costs and storage when the network has them.
// Values are tab separated, one row per line, numbers in their shortest round-trip decimal form
// without exponent ("NaN", "inf", "-inf" when not finite); no unit is converted.
//
// Returns the text with its findings (`diagnostics`, in the order raised) and `canonical` true.
// Never fails and never changes the network. Everything the text cannot carry is reported once
// per kind with an EMIT.MATPOWER warning (without span): switches, three-winding transformers and
// static var compensators, out-of-service loads and shunts (except at isolated buses, whose rows
// carry them and read back out of service), collapsed loads, shunts and charging, emergency voltage
// bands, current ratings, rating sets, solved flows, voltage-dependent load models, partial cost
// tables, extras, area attributes, branch names and controls, generator control and source data,
// HVDC converter detail, and names that had to be rewritten. The dispatcher adds the reference
// bus, frequency, coordinate and grid-exchange notes.
CaseText write_matpower(const BalancedNetwork& network);

// Refuses, before anything is written, a network whose text the MATPOWER reader would refuse or
// read as other values, with `CaseError::Emit` ("MATPOWER .m") naming the first element at fault:
// - an identifier read back as another number: the reader takes every value as a real and an
//   identifier only below 2^63, so a bus number, bus area or zone, area number or area reference
//   bus of 2^63 or more, or one that a double does not hold exactly (above 2^53);
// - a generator or DC line cost whose coefficient list is not as long as its `ncost` states
//   (`cost_coefficients_match`), which would be written as a row of another length.
// The base MVA is checked by the dispatcher.
CaseResult<void> check_matpower_writable(const BalancedNetwork& network);

// The function name made from a network name: every character that is not an ASCII letter or
// digit becomes one `_`; a result that is empty or does not start with a letter gets a leading `c`.
std::string matpower_function_name(std::string_view network_name);

}  // namespace kelvane::tx
