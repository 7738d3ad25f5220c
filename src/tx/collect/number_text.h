// Numbers as the transmission side writes them into messages.
#pragma once

#include <string>

namespace kelvane::tx {

// Appends a float in the message form (the plain style of core/json/float_text.h): the shortest decimal that reads back to the same value,
// always positional (never an exponent), a whole value without a fraction ("100", "-0"), a
// not-a-number as "NaN" and infinities as "inf" and "-inf". 1e-7 gives "0.0000001".
void append_message_float(std::string& out, double value);

// The message form of a float as a new text.
std::string message_float(double value);

}  // namespace kelvane::tx
