// GO Challenge 3 problem decoding: the parsed problem document, validated as a whole (stopping at
// the first violation with one message), then indexed by uid and built into AC SCUC inputs.
#pragma once

#include "core/json/value.h"
#include "prob/goc3/decode_error.h"
#include "prob/scuc/records.h"

namespace kelvane::prob {

// The AC SCUC inputs of the document. Validation runs first: the top level and its three objects
// with their allowed members, `network.general` (optional strings, timestamps in order, a positive
// `base_norm_mva`), the four non-negative violation costs, the sections as arrays, the horizon
// (`time_periods` above zero, as many positive `interval_duration` values), every section's records
// (section_checks.h), uids unique across the network sections and the contingencies, and the same
// uid sets in the device and reserve sections of `network` and `time_series_input`. Only then are the sections
// indexed by uid and the inputs built. Every refusal is a message.
Goc3Result<ScucInputs> decode_goc3_problem(core::json::Value document);

}  // namespace kelvane::prob
