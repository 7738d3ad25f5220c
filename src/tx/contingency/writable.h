// Texts of a description set that its line-based writer cannot carry, made writable before the set
// is written: a line break (line feed or carriage return) in a name, circuit, identifier or
// unrecognized statement becomes a blank, and in a quoted value holding both quote characters
// (which no quoting reads back) each double quote becomes an apostrophe. Retained statements keep
// their line feeds (they are source lines), and so does an unrecognized dispatch block
// (`is_dispatch_block`). Sets read from text never hold such values; sets read from a module
// document can.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tx/contingency/records.h"

namespace kelvane::tx {

// One kind of value that was changed ("case name", "circuit", ...) and how many values of it.
struct TextSubstitution {
  std::string_view what;
  std::size_t count = 0;
};

// Changes the set in place; the kinds that had changed values, each once, in a fixed order.
std::vector<TextSubstitution> make_writable(ContingencySet& set);
std::vector<TextSubstitution> make_writable(SubsystemSet& set);
std::vector<TextSubstitution> make_writable(MonitoredSet& set);

}  // namespace kelvane::tx
