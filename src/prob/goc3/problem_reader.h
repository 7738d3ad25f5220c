// The GO Challenge 3 problem reader: one problem document as an AC SCUC instance, with the network
// part's findings and notes on optional members the typed records cannot carry.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/validation/diagnostic.h"
#include "prob/goc3/decode_error.h"
#include "prob/scuc/instance.h"

namespace kelvane::prob {

struct Goc3ProblemRead {
  AcScucInstance instance;
  std::vector<core::Diagnostic> findings;  // the network part's, then the retained-member notes
};

// `text` is the document's text (already valid UTF-8, a byte-order mark removed); `name` the
// buffer's name. The network part fails with its case error's code and "{name}: {text}"; decoding
// with PARSE.GOC3.MALFORMED ("invalid GOC3 JSON: ..."), the case error's code ("invalid GOC3
// source: ...") or READ.GOC3.INVALID_DOCUMENT (the message); the instance check with its own
// error. On failure nothing else is returned.
core::Result<Goc3ProblemRead> read_goc3_problem(std::string_view name, std::string_view text);

// The error of a decoding failure, by its kind.
core::Error goc3_decode_failure(Goc3DecodeError error);

// The retained-member notes of a decoded document, in their fixed order.
std::vector<core::Diagnostic> goc3_retained_member_notes(core::json::Value document);

}  // namespace kelvane::prob
