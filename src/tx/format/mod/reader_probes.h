// Small decisions of the case readers: default circuits, PyPSA nominal powers, the GO Challenge 3
// network name and the default of an unstated IIDM voltage-regulation attribute.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "tx/format/mod/csv_table.h"

namespace kelvane::tx {

// The circuit text itself unless it is absent or, trimmed of white space, equals "1".
std::optional<std::string_view> non_default_circuit(std::optional<std::string_view> circuit);

// One nominal power per generator row, in row order: the row's `p_nom` by the number rule, else
// PyPSA's default 0. An absent table gives an empty list.
std::vector<double> generator_nominal_powers(const CsvTable* generators);

// The explicit text when given; otherwise the string member "uid" of the object member "general"
// of `network`; otherwise nothing.
std::optional<std::string> goc3_general_uid(std::optional<std::string_view> explicit_uid,
                                            std::optional<core::json::Value> network);

// Stores "false" under `key` when the attribute map has no entry there; an existing entry stays.
template <class AttributeMap>
void default_attribute_false(AttributeMap& attributes, const typename AttributeMap::key_type& key) {
  attributes.try_emplace(key, "false");
}

}  // namespace kelvane::tx
