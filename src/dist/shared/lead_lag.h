// OpenDSS's lead connection of a transformer (its `leadlag` extra) written to a document whose
// transformers know the lag connection only (PMD, BMOPF).
//
// The lead connection shifts a three-phase unit with a delta winding by 60 degrees against the
// lag one; the same unit with its phases taken in the order 1, 3, 2 on every winding is a lag unit
// that solves to the same phasors. A unit without a delta winding, or of one phase, is the same
// in both connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dist/model/records.h"

namespace kelvane::dist {

enum class LeadLagForm : std::uint8_t {
  absent,      // no `leadlag` extra
  lag,         // the lag connection, or a lead one that changes nothing on this unit
  relabelled,  // lead, written as the unit in lag form with its phases in the order 1, 3, 2
  unplaced,    // a lead the lag form cannot give (not one delta or wye of three phases per
               // winding), or a text OpenDSS does not read
};

// How the transformer's `leadlag` extra reaches a lag-only document. OpenDSS reads "lead", "lag"
// (any letter case) and the leading letters of "euro" (lead) and "ansi" (lag, also the empty
// text).
LeadLagForm lead_lag_form(const DistTransformer& transformer);

// The connection an OpenDSS `leadlag` text states, or nothing for a text OpenDSS refuses.
std::optional<DeltaShift> stated_delta_shift(std::string_view text);

// The transformer to write for `lag` and `relabelled`: without its `leadlag` extra, and for
// `relabelled` with the second and third terminal of every winding swapped. Nothing for the other
// forms (the transformer is written as it is).
std::optional<DistTransformer> lag_form_transformer(const DistTransformer& transformer);

}  // namespace kelvane::dist
