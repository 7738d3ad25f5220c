// IIDM identifier lists: several identifiers in one attribute value (the selected operational
// limits groups of an element's sides).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"

namespace kelvane::tx {

// Items separated by ","; an item that starts with a double quote is quoted (a doubled quote inside
// stands for one, commas included); text after a closing quote joins the item. The empty text is one
// empty identifier. Refusals (`FormatRead` "XIIDM XML"): "selected operational limits group list
// contains an unexpected quote" and "... contains an unclosed quote".
CaseResult<std::vector<std::string>> parse_quoted_id_list(std::string_view text);

// The identifiers joined by ","; one holding a comma, a double quote, a carriage return or a line
// feed is quoted with its quotes doubled. Reads back as the same list (the empty list excepted).
std::string join_quoted_id_list(const std::vector<std::string_view>& ids);

}  // namespace kelvane::tx
