// Tagged unions of stored records: the tag word of an internally tagged value.
#include "facade/stored/dto/tagged_union.h"

namespace kelvane::facade::tagged_union_internal {

json::Result<std::size_t> read_tag_value(json::Value tag, std::span<const std::string_view> variants,
                                         bool positions) {
  if (positions && tag.is_number() && tag.as_number().kind == json::NumberKind::u64) {
    const std::uint64_t position = tag.as_number().u64;
    if (position >= variants.size()) {
      return json::invalid_value(json::Unexpected::unsigned_integer(position),
                                 json::Expected(json::Expected::Form::variant_index, {}, variants.size()));
    }
    return static_cast<std::size_t>(position);
  }
  if (!tag.is_string()) return invalid_type_of(tag, json::k_expect_variant_identifier);
  return json::match_variant(tag.as_string(), variants);
}

}  // namespace kelvane::facade::tagged_union_internal
