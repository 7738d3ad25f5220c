// The mark of the reference bus the IIDM reader chose itself.
#include "tx/format/xiidm/reference_mark.h"

#include <string>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::tx {

void mark_defaulted_reference(Bus& bus) {
  std::string text = core::str_cat("{\"", k_xiidm_reference_extra, "\":\"", k_xiidm_reference_defaulted, "\"");
  // Other members are kept; the object is sorted on parsing, and a repeated name keeps the mark.
  if (!bus.extras.empty()) {
    const std::string held = core::json::to_json_text(bus.extras.object(), core::json::Layout::compact);
    text = core::str_cat("{", held.substr(1, held.size() - 2), ",", text.substr(1));
  }
  text += "}";
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  if (tree.ok()) bus.extras = core::Extras(std::move(tree).value());
}

bool is_defaulted_reference(const Bus& bus) noexcept {
  const auto mark = bus.extras.find(k_xiidm_reference_extra);
  return mark && mark->is_string() && mark->as_string() == k_xiidm_reference_defaulted;
}

}  // namespace kelvane::tx
