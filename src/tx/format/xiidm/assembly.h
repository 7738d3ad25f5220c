// The network builder of the IIDM reader: a walked document into a `BalancedNetwork` with its
// `DetailedConnectivity`.
#pragma once

#include "tx/collect/findings.h"
#include "tx/format/xiidm/document.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Buses from the bus calculation (reference bus from the slackTerminal extension, else the first
// in-service generator's bus, else the first bus), loads, generators, batteries, shunts, static
// VAR compensators, lines, transformers with their tap changers and ratings, tie and boundary
// lines, HVDC links, switches between calculated buses and areas; the hierarchy, terminals,
// switches, limit groups, tap changers, metadata and DC detail in the detailed connectivity.
// `source_format` is "jiidm" for JSON input, else "xiidm". Refusals are `FormatRead` "XIIDM XML".
// The component metadata moves into the detailed connectivity; the rest of the document is only read.
CaseResult<BalancedNetwork> build_xiidm_network(XiidmReadState& document, FindingCollector& findings);

}  // namespace kelvane::tx
