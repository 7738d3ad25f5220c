// IIDM identifier lists.
#include "tx/format/xiidm/id_lists.h"

#include "tx/format/xiidm/attributes.h"

namespace kelvane::tx {

// One pass over the text with two flags: `inside` is true between quotes, `item_start` until the
// current item has had its first character or quote. For example, a,"b,""c" gives the two items a
// and b,"c: the second comma is copied because `inside` is true.
CaseResult<std::vector<std::string>> parse_quoted_id_list(std::string_view text) {
  std::vector<std::string> ids;
  std::string item;
  bool inside = false;
  bool item_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inside) {
      if (c != '"') {
        item += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        item += '"';
        // Steps over the second quote of the pair, which would otherwise be taken as the closing
        // one.
        ++i;
      } else {
        inside = false;
      }
      continue;
    }
    if (c == ',') {
      ids.push_back(std::move(item));
      item.clear();
      item_start = true;
    } else if (c == '"') {
      if (!item_start) return xiidm_error("selected operational limits group list contains an unexpected quote");
      inside = true;
      item_start = false;
    } else {
      item += c;
      item_start = false;
    }
  }
  if (inside) return xiidm_error("selected operational limits group list contains an unclosed quote");
  // The last item has no comma after it, so it is stored here; a, therefore gives a and an empty
  // identifier.
  ids.push_back(std::move(item));
  return ids;
}

std::string join_quoted_id_list(const std::vector<std::string_view>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    const std::string_view id = ids[i];
    // An empty identifier needs no quotes and adds nothing, so a list of one empty identifier
    // gives the same text as an empty list.
    if (id.find_first_of(",\"\r\n") == std::string_view::npos) {
      text += id;
      continue;
    }
    text += '"';
    for (const char c : id) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace kelvane::tx
