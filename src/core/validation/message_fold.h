// Folding a message to one line under a bound the caller chooses.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane::core {

// `flatten_message_text` under another bound than the 16,384 bytes of the messages the system
// composes: a result over `bound` bytes is cut to at most `bound` - 3 bytes at a character boundary
// and "…" appended. A message read from a document passes the document's own bound, so that it is
// kept whole. Never fails.
std::string flatten_message_text_within(std::string message, std::size_t bound);

}  // namespace kelvane::core
