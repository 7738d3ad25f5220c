// The end of the transmission read road: a reader's network, or its failure, turned into what the
// read road hands on (the module's records and the network), or the library's one `Error`.
#pragma once

#include "core/error.h"
#include "core/source/source.h"
#include "facade/lib/module.h"
#include "facade/lib/module_value.h"
#include "tx/collect/case_error.h"
#include "tx/format/mod/read_dispatch.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// What the source probe learnt about the format a read is recorded under; the first flag that is
// set decides (rawx, jiidm, xiidm, cgmes), else a declared format stays, else the network's own
// source format.
struct RecordedFormatFlags {
  bool rawx = false;
  bool xiidm = false;
  bool jiidm = false;
  bool cgmes = false;
};

// A read network with the records of its module.
struct TransmissionRead {
  ModuleRecords records;
  tx::BalancedNetwork network;
};

// Success: the network gets uids for its elements that have none; the records hold one source
// descriptor per buffer acquired from the source (recorded format as its `format`), root
// aggregated source-map entries of at most 256 spans each, the source as retained source with the
// value marked as read, and the context's findings as diagnostics; no history entry. An insertion
// refused by the module's limits and identity rules ends the read with that error alone.
//
// Failure: one error diagnostic of the case error's kind with its display text; when the context
// located the failure, the span (start and end shifted by the context's base offset) on every
// error-severity diagnostic (a reversed span is dropped); then the context's findings, in order;
// the case error as cause and the source as retained source.
core::Result<TransmissionRead> assemble_transmission_read(const core::Source& source, const RecordedFormatFlags& flags,
                                                          tx::ReaderContext context,
                                                          tx::CaseResult<tx::BalancedNetwork> outcome);

// The module of a read network: the network as value with the read's records.
GeneralModule module_from_network(TransmissionRead&& read);

// The error of a transmission failure met outside a reader (the probe's refusals): the case error
// coded by its kind, with the case error as cause and the source as retained source.
core::Error transmission_read_error(const core::Source& source, tx::CaseError error);

}  // namespace kelvane::facade
