// The typed OpenDSS reader: a raw script model becomes a multiconductor network and findings.
#pragma once

#include <vector>

#include "core/validation/diagnostic.h"
#include "dist/dss/raw.h"
#include "dist/model/network.h"

namespace kelvane::dist {

struct DssReadResult {
  MulticonductorNetwork network;
  // The raw parse's findings first, then the typed reader's (which carry no source span).
  std::vector<core::Diagnostic> findings;
};

// Reads the raw model into a network. Never fails: what cannot be typed is defaulted, kept in
// extras or kept whole as an untyped object, and reported.
DssReadResult read_dss(const RawScript& script);
// The same read of a script the caller gives up: the memory of each class's raw objects is given
// back once its typed pass has run, and the rest when the read ends: the script is left moved
// from, to be destroyed or assigned anew.
DssReadResult read_dss(RawScript&& script);

}  // namespace kelvane::dist
