// Fixed-column fields of IEEE Common Data Format cards and the probe that recognises a CDF text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace kelvane::tx {

// The characters of the line from column `first` to column `last` (counted in characters from 1,
// inclusive), trimmed of white space. Nothing when the line ends before column `first` or the
// trimmed text is empty; a line that ends inside the range gives what is there.
std::optional<std::string_view> cdf_field(std::string_view line, std::size_t first, std::size_t last);

// Whether an undeclared text looks like an IEEE CDF case: after an optional UTF-8 byte order
// mark (bytes that are not UTF-8 read as windows-1252) either its first line is a title card (bytes 3 and 6 are
// "/" and columns 32-37 hold a finite number) or its first non-blank following line starts with
// "bus data" in any ASCII case.
bool looks_like_ieee_cdf_text(std::string_view bytes);

// The same over the outcome of acquiring the primary buffer: a failed acquisition is no CDF.
bool looks_like_ieee_cdf(const core::Result<std::string_view>& primary);

}  // namespace kelvane::tx
