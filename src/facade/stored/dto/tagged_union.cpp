// Tagged unions of stored records: the tag word of an internally tagged value.
#include "facade/stored/dto/tagged_union.h"

namespace kelvane::facade::tagged_union_internal {

json::Result<std::size_t> read_tag_value(json::Value tag, std::span<const std::string_view> variants) {
  if (!tag.is_string()) return invalid_type_of(tag, json::k_expect_variant_identifier);
  return json::match_variant(tag.as_string(), variants);
}

}  // namespace kelvane::facade::tagged_union_internal
