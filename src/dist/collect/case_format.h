// Settling the format of a distribution case: declared, from the file name, or detected on the
// JSON top level.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/source/source.h"
#include "dist/collect/dist_error.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// A format or the error that settles none.
using FormatChoice = std::variant<DistFormat, DistError>;

// The distribution format of a JSON text: leading U+FEFF characters skipped, the top level read
// once for its member names. A text that is not well-formed JSON selects BMOPF (whose reader then
// reports it); `data_model` selects PowerModelsDistribution; `bus` beside a distribution element
// table selects BMOPF. Otherwise DistError::json("distribution", "not a recognized distribution
// document: {reason}. ...").
FormatChoice detect_dist_json_format(std::string_view text);

// The case text of a buffer: one leading UTF-8 byte-order mark dropped; otherwise not UTF-8 is
// DistError::format_read("case text", "not valid UTF-8: ...").
std::variant<std::string_view, DistError> case_text(std::string_view buffer);

// The format of the source: a directory is refused, a declared format must be one of the accepted
// spellings, otherwise the extension decides ("dss"; "json" by detection over the primary buffer;
// anything else, or none, is an unknown format carrying the lower-cased extension).
FormatChoice choose_dist_format(const core::Source& source);

}  // namespace kelvane::dist
