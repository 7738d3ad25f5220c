// The PSLF .epc format: its label and the number rule of its writer.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::tx {

inline constexpr std::string_view k_pslf_label = "PSLF .epc";

// Appends a real as an .epc value: a finite value as the shortest decimal that reads back to it,
// positional, without a fraction when integral ("100", "0.0000001", "-0"); positive infinity as
// "10000000000", negative infinity as "-10000000000" and NaN as "0", each setting `non_finite`.
void append_epc_number(std::string& out, double value, bool& non_finite);

}  // namespace kelvane::tx
