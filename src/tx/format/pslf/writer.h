// The PSLF .epc writer: a balanced network as the text of one .epc case.
#pragma once

#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as an .epc case: the title, comments and solution parameter blocks, the bus
// section, then the load, shunt, line, transformer, generator, DC converter and DC line sections
// that have elements, and "end". Never fails: what the layout cannot carry is defaulted, replaced
// or dropped and reported as EMIT.PSLF findings (none has a span), the loss report last. The caller
// refuses a `base_mva` that is not positive and finite. Every line ends with a line feed.
CaseText write_pslf_epc(const BalancedNetwork& network);

}  // namespace kelvane::tx
