// Tagged unions of stored records: the tag word of an internally tagged value.
#include "facade/stored/dto/tagged_union.h"

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::facade::tagged_union_internal {

// Reads the parts of an internally tagged value: which variant its tag names, and the members that
// belong to that variant. A tag already held as a value is resolved directly, while text is walked
// once, with the tag resolved where it stands and everything else gathered into a tree. That tree
// and the variant's index go back to the codec, which builds the variant from them.
json::Result<std::size_t> read_tag_value(json::Value tag, std::span<const std::string_view> variants,
                                         bool positions) {
  if (positions && tag.is_number() && tag.as_number().kind == json::NumberKind::u64) {
    const std::uint64_t position = tag.as_number().u64;
    // With three variants, position 2 is accepted and 3 is refused. Numbers of another kind skip
    // this branch and fail the string check below.
    if (position >= variants.size()) {
      return json::invalid_value(json::Unexpected::unsigned_integer(position),
                                 json::Expected(json::Expected::Form::variant_index, {}, variants.size()));
    }
    return static_cast<std::size_t>(position);
  }
  if (!tag.is_string()) return invalid_type_of(tag, json::k_expect_variant_identifier);
  return json::match_variant(tag.as_string(), variants);
}

json::Result<TaggedMembers> read_internally_tagged_text(json::Reader& reader, std::string_view tag_member,
                                                        std::span<const std::string_view> variants,
                                                        std::string_view expectation) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  TaggedMembers out;
  json::TreeBuilder rest(json::ObjectOrder::document);
  const auto read_tag = [&]() -> json::Result<std::size_t> {
    KEL_ASSIGN_OR_RETURN(std::string_view word, reader.read_string(json::k_expect_variant_identifier));
    json::Result<std::size_t> index = json::match_variant(word, variants);
    // The error takes its position from the reader, so it is located before another read moves on.
    if (!index.ok()) return reader.locate(std::move(index).error());
    return index;
  };
  if (kind == json::ValueKind::array) {
    out.positional = true;
    KEL_TRY(reader.begin_array(json::Expected(expectation)));
    KEL_ASSIGN_OR_RETURN(bool has_tag, reader.next_element());
    if (!has_tag) return reader.locate(json::missing_field(tag_member));
    KEL_ASSIGN_OR_RETURN(out.index, read_tag());
    // The tag is already consumed, so the held array starts at the variant's own first element:
    // ["pq", 1.0, 0.5] leaves [1.0, 0.5].
    rest.begin_array();
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, reader.next_element());
      if (!more) break;
      KEL_TRY(json::read_value_into(reader, rest));
    }
    rest.end_array();
    out.rest = rest.finish();
    return out;
  }
  // Scalars also arrive here, and this call turns them into the invalid type error.
  KEL_TRY(reader.begin_object(json::Expected(expectation)));
  bool tagged = false;
  rest.begin_object();
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, reader.next_member_name(name));
    if (!more) break;
    if (name == tag_member) {
      if (tagged) return reader.locate_at_next_character(json::duplicate_field(tag_member));
      KEL_TRY(reader.read_colon());
      KEL_ASSIGN_OR_RETURN(out.index, read_tag());
      tagged = true;
      continue;
    }
    rest.key(name);
    KEL_TRY(reader.read_colon());
    KEL_TRY(json::read_value_into(reader, rest));
  }
  // Known only once the object has ended, since the tag may be its last member.
  if (!tagged) return reader.locate(json::missing_field(tag_member));
  rest.end_object();
  out.rest = rest.finish();
  return out;
}

}  // namespace kelvane::facade::tagged_union_internal
