#include "tx/format/pandapower/numbered_entry.h"

#include <string>
#include <vector>

#include "core/json/writer.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {

void find_numbered_entry(core::Extras& extras, std::initializer_list<std::string_view> names, std::size_t index) {
  if (extras.empty()) return;
  const std::string ordinal = std::to_string(static_cast<unsigned long long>(index) + 1);
  const core::json::Value object = extras.object();
  std::vector<bool> removed(object.size(), false);
  bool any = false;
  for (std::size_t member = 0; member < object.size(); ++member) {
    const core::json::Value value = object.member_value(member);
    if (!value.is_string() || trim_white_space(value.as_string()) != ordinal) continue;
    for (std::string_view name : names) {
      if (object.member_name(member) == name) {
        removed[member] = true;
        any = true;
      }
    }
  }
  if (!any) return;
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (std::size_t member = 0; member < object.size(); ++member) {
    if (removed[member]) continue;
    builder.key(object.member_name(member));
    builder.value(object.member_value(member));
  }
  builder.end_object();
  extras = core::Extras{builder.finish()};
}

}  // namespace kelvane::tx
