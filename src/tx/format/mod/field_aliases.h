// Field lookup by accepted names in the input records of geographic sidecars (CSV rows, JSON
// records, GeoJSON feature properties): a bus key stated as "bus", "busid" or "busnumber", a
// longitude as "lon", "lng" or "longitude". The alias lists and the normalisation of field names
// belong to the callers.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace kelvane::tx {

// One input record: field name to JSON value. The values are views: the trees they point into
// outlive the record.
using FieldRecord = std::map<std::string, core::json::Value, std::less<>>;

// The value under the first alias, in list order, that the record holds (names compared byte for
// byte); none when it holds none of them.
std::optional<core::json::Value> find_alias_value(const FieldRecord& record, std::span<const std::string_view> aliases);

// The text of that value: a number as the JSON writer prints it (101.5, 101.0 for the float 101,
// integers in decimal), a string trimmed of white space (none when nothing remains); none for any
// other value or when no alias is held. A later alias is never tried once an earlier one is held.
std::optional<std::string> format_element_key(const FieldRecord& record, std::span<const std::string_view> aliases);

}  // namespace kelvane::tx
