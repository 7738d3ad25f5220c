// Items of one kind that a reader does not carry, folded into one finding.
#include "core/validation/folded_items.h"

#include "core/validation/text.h"

namespace kelvane::core {

void FoldedItems::add(std::string_view text) {
  ++count_;
  if (kept_.size() < k_kept) kept_.emplace_back(text);
}

std::string FoldedItems::samples() const {
  std::string out;
  for (const std::string& text : kept_) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  if (count_ > kept_.size()) out += str_cat(" and ", count_ - kept_.size(), " more");
  return out;
}

}  // namespace kelvane::core
