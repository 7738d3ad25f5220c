// The mark of a reference bus a reader chose itself.
#include "tx/network/reference_mark.h"

#include <string>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::tx {

namespace {

// The extras of a bus that carries the mark alone, parsed once and shared by every such bus.
// Never destroyed: a read may still be running while the process exits.
const core::Extras& mark_alone() {
  static const core::Extras& mark = *new core::Extras([] {
    auto tree = core::json::parse_value_tree(
        core::str_cat("{\"", k_xiidm_reference_extra, "\":\"", k_xiidm_reference_defaulted, "\"}"),
        core::json::ObjectOrder::sorted);
    return tree.ok() ? std::move(tree).value() : core::json::ValueTree{};
  }());
  return mark;
}

}  // namespace

void mark_defaulted_reference(Bus& bus) {
  if (bus.extras.empty()) {
    bus.extras = mark_alone();
    return;
  }
  std::string text = core::str_cat("{\"", k_xiidm_reference_extra, "\":\"", k_xiidm_reference_defaulted, "\"");
  // Other members are kept; the object is sorted on parsing, and a repeated name keeps the mark.
  const std::string held = core::json::to_json_text(bus.extras.object(), core::json::Layout::compact);
  text = core::str_cat("{", held.substr(1, held.size() - 2), ",", text.substr(1), "}");
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  if (tree.ok()) bus.extras = core::Extras(std::move(tree).value());
}

bool is_defaulted_reference(const Bus& bus) noexcept {
  const auto mark = bus.extras.find(k_xiidm_reference_extra);
  return mark && mark->is_string() && mark->as_string() == k_xiidm_reference_defaulted;
}

}  // namespace kelvane::tx
