// The CGMES 3.0 writer: one balanced network as the four documents (EQ, TP, SSH, SV) of a profile
// set, with the findings of what the set cannot carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/cgmes/write/verify.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

struct CgmesOutput {
  // "{model set}_EQ.xml", "_TP.xml", "_SSH.xml", "_SV.xml", in that order.
  std::vector<CgmesArtifact> artifacts;
  // EMIT.CGMES warnings in the order raised.
  std::vector<core::Diagnostic> findings;
};

// Writes the network afresh, one Substation, VoltageLevel, ConnectivityNode and TopologicalNode per
// bus, the equipment of every element list in list order, and the state variables. Identities are
// name-based version 5 UUIDs (or UUID-valued uids and retained identifiers), the creation time is
// the case date (or 2000-01-01T00:00:00Z): the same network always gives the same bytes. The
// caller's network is never changed: buses without a usable base kV (written at 1 kV) and infinite
// reactive limits are repaired on a private copy.
//
// Fails with `Emit` "CGMES" when the references do not resolve ("network validation failed before
// CGMES emission: ..."), a detailed VoltageLevel has no positive finite nominal kV, a required value
// is NaN ("cannot emit {class} `{mRID}`: `{property}` is not a finite number"), a section cannot
// place a value (a missing bus, an unresolvable regulating terminal, an invalid active power
// control, a shunt section count beyond its blocks), or the written set is not one consistent
// RDF graph. Nothing is returned then. A set larger than a CGMES read's default byte limit is
// written with the finding of `cgmes_set_size_finding` last.
CaseResult<CgmesOutput> emit_cgmes(const BalancedNetwork& network);

// The finding for a written set of `bytes` bytes of XML when that is more than `budget`, the byte
// limit a CGMES read takes by default (64 MiB): EMIT.CGMES.REFERENCE_MISSING "the profile set holds
// {bytes} bytes of XML, more than the {budget} byte limit a CGMES read takes by default; read it with
// KELVANE_MAX_PRIMARY_BYTES set to at least {bytes}", with the details `setting` (the variable's
// name) and `bytes_needed`, as a read refused for size states them. None up to the budget.
std::optional<core::Diagnostic> cgmes_set_size_finding(std::uint64_t bytes, std::uint64_t budget);

// The case date of the network, or "2000-01-01T00:00:00Z" after a VALUE_DEFAULTED note.
std::string cgmes_case_date(const BalancedNetwork& network, NoteList& findings);

}  // namespace kelvane::tx
