/*
 * Drops identifier fields that only repeat an element's position, either by erasing from a text
 * map in place or by marking matching JSON members and rebuilding the extras without them, with
 * one shared text test deciding both.
 */
#include "tx/format/pandapower/numbered_entry.h"

#include <string>
#include <vector>

#include "core/json/writer.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Whether the text, trimmed, is the decimal ordinal of the 0-based index.
bool restates_ordinal(std::string_view text, std::size_t index) {
  // The comparison is on text, not on number: for index 4, " 5 " matches, while "05" and "5.0" do
  // not and are kept.
  return trim_white_space(text) == std::to_string(static_cast<unsigned long long>(index) + 1);
}

}  // namespace

void find_numbered_entry(std::map<std::string, std::string, std::less<>>& fields,
                         std::initializer_list<std::string_view> names, std::size_t index) {
  for (std::string_view name : names) {
    const auto found = fields.find(name);
    // Erasing invalidates `found`, so each name does its own lookup; a name listed twice is simply
    // absent the second time.
    if (found != fields.end() && restates_ordinal(found->second, index)) fields.erase(found);
  }
}

void find_numbered_entry(core::Extras& extras, std::initializer_list<std::string_view> names, std::size_t index) {
  if (extras.empty()) return;
  const core::json::Value object = extras.object();
  std::vector<bool> removed(object.size(), false);
  bool any = false;
  for (std::size_t member = 0; member < object.size(); ++member) {
    const core::json::Value value = object.member_value(member);
    if (!value.is_string() || !restates_ordinal(value.as_string(), index)) continue;
    for (std::string_view name : names) {
      if (object.member_name(member) == name) {
        removed[member] = true;
        any = true;
      }
    }
  }
  // Without a match the extras keep their existing tree.
  if (!any) return;
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (std::size_t member = 0; member < object.size(); ++member) {
    if (removed[member]) continue;
    builder.key(object.member_name(member));
    builder.value(object.member_value(member));
  }
  builder.end_object();
  // Assigned only once copying from `object`, which came from these same extras, is done; if every
  // member was removed, the new tree is an empty object.
  extras = core::Extras{builder.finish()};
}

}  // namespace kelvane::tx
