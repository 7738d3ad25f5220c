// The XIIDM writer: one balanced network as an IIDM 1.17 network document in XML.
#pragma once

#include "tx/collect/case_error.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Writes the network as an XIIDM 1.17 document with its EMIT.XIIDM notes. Missing uids, unusable
// bus voltages (written at 1 kV) and infinite reactive limits are completed on a working copy;
// the caller's network is never changed. Values an IIDM reader refuses (repeated or overlong ids,
// reversed limit pairs, negative limits, a level without nominal voltage or bus ...) are mended on
// that copy too, each kind noted once with its count (readback_repairs.h). A network without a
// substation and voltage-level hierarchy gets one derived from its buses; a network's own hierarchy is first checked for what
// XIIDM cannot carry (notes) or express (DC busbars, DC series devices and junctions refuse it).
// Reactive curves, DC detail and tap steps are checked before any text. Refusals are `Emit`
// "XIIDM XML" (among them "network
// validation failed before XIIDM emission: {}" and "cannot emit `{}`: `{}` is not a number" for a
// NaN the document requires); nothing is returned with a refusal.
CaseResult<CaseText> emit_xiidm(const BalancedNetwork& network);

}  // namespace kelvane::tx
