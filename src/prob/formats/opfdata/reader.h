// The OPFData problem reader: an OPFData snapshot as a solved AC OPF with its instance.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/validation/diagnostic.h"
#include "prob/solution/balanced.h"

namespace kelvane::prob {

struct OpfdataSolutionRead {
  AcOpfSolution solution;
  std::vector<core::Diagnostic> findings;  // the network reader's, in the order raised
};

// Reads the snapshot (`tx::read_opfdata_snapshot`; a refusal becomes PARSE.SOURCE.MALFORMED with
// its display text) and builds the AC OPF instance of its network (BUILD.INSTANCE refusals: no
// reference bus, no in-service generator) with the solver's starting generator values as the
// initial point (one time point "solver initial"), and the solution: termination "not_reported",
// the solved vectors of the document, bus injections from in-service generation and demand, the
// stated objective and residuals recomputed as the largest active and reactive mismatch over the
// buses (injections minus shunt terms minus the stated branch flows).
core::Result<OpfdataSolutionRead> read_opfdata_solution(std::string_view text);

}  // namespace kelvane::prob
