// Numbered-entry helper shared by readers that keep source fields of an element: identifier
// fields that merely restate the element's ordinal are not worth keeping.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "core/records/shared_records.h"

namespace kelvane::tx {

// Removes each named entry of `extras` whose value is a JSON string that, trimmed of white space,
// equals the decimal text of `index` + 1 byte for byte. Entries of other kinds, other texts and
// absent names are left alone.
void find_numbered_entry(core::Extras& extras, std::initializer_list<std::string_view> names, std::size_t index);

// The same over source fields still held as texts (every entry a string), before they become extras.
void find_numbered_entry(std::map<std::string, std::string, std::less<>>& fields,
                         std::initializer_list<std::string_view> names, std::size_t index);

}  // namespace kelvane::tx
