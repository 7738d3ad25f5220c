// Codecs of the tagged unions of stored records, held as `std::variant`s of records with tables.
//
// Internally tagged: one object whose tag member (`kind`, `space`, ...) names the variant and whose
// other members are the variant's, written tag first:
//   {"kind": "pq", "p": 1.0, "q": 0.5}
// Read from an object (the tag anywhere among the members) or an array whose first element is the
// tag and whose rest is the variant in positional form. A variant without a table has no members.
// Externally tagged: an object whose one member's name is the variant, its value the content:
//   {"point": [1.0, 2.0]}
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/member_table.h"

namespace kelvane::facade {

namespace tagged_union_internal {

template <class Alternative>
json::Result<Alternative> read_alternative(json::Value members) {
  if constexpr (HasRecordTable<Alternative>) {
    // The tag member is unknown to the variant's table, so the variant's reader skips it.
    json::HeldReader held(members);
    return read_record<Alternative>(held);
  } else {
    (void)members;
    return Alternative{};
  }
}

template <class Variant, std::size_t I>
json::Result<Variant> read_variant_at(json::Value members) {
  using Alternative = std::variant_alternative_t<I, Variant>;
  KEL_ASSIGN_OR_RETURN(Alternative alternative, read_alternative<Alternative>(members));
  return Variant(std::in_place_index<I>, std::move(alternative));
}

template <class Variant, std::size_t... I>
json::Result<Variant> read_variant_members(std::size_t index, json::Value members, std::index_sequence<I...>) {
  using Reader = json::Result<Variant> (*)(json::Value);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_variant_at<Variant, I>...};
  return readers[index](members);
}

// The members after a leading tag streamed straight into the variant (see InternalTagCodec::read).
template <class Variant, std::size_t I>
json::Result<Variant> stream_variant_at(json::Reader& source, std::string_view tag_member) {
  using Alternative = std::variant_alternative_t<I, Variant>;
  if constexpr (HasRecordTable<Alternative>) {
    KEL_ASSIGN_OR_RETURN(Alternative alternative, read_record_rest<Alternative>(source, tag_member));
    return Variant(std::in_place_index<I>, std::move(alternative));
  } else {
    std::string_view name;
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, source.next_member_name(name));
      if (!more) break;
      if (name == tag_member) return json::duplicate_field(tag_member);
      KEL_TRY(source.read_colon());
      KEL_TRY(source.skip_value());
    }
    return Variant(std::in_place_index<I>);
  }
}

template <class Variant, std::size_t... I>
json::Result<Variant> stream_variant_members(json::Reader& source, std::string_view tag_member, std::size_t index,
                                             std::index_sequence<I...>) {
  using Reader = json::Result<Variant> (*)(json::Reader&, std::string_view);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&stream_variant_at<Variant, I>...};
  return readers[index](source, tag_member);
}

template <class Variant, class Codec, std::size_t I, class Source>
json::Result<Variant> read_content_at(Source& source) {
  KEL_ASSIGN_OR_RETURN(auto content, Codec::read(source));
  return Variant(std::in_place_index<I>, std::move(content));
}

// The tag of an internally tagged value: the variant's name; with `positions` (a held source) also
// its position as a non-negative integer.
json::Result<std::size_t> read_tag_value(json::Value tag, std::span<const std::string_view> variants,
                                         bool positions);

// An internally tagged value read from text in one pass: the tag where it stands (a string only:
// another kind is an invalid type "variant identifier", another name an unknown variant just past
// the string, a second tag member "duplicate field" at its colon), every other member held in
// document order (object form) or every element after the leading tag held in order (array form).
// Without a tag: "missing field `{tag}`" just past the closing brace or bracket. A value that is
// neither an object nor an array is an invalid type with `expectation`.
struct TaggedMembers {
  std::size_t index = 0;
  json::ValueTree rest;  // an object (object form) or an array (array form)
  bool positional = false;
};
json::Result<TaggedMembers> read_internally_tagged_text(json::Reader& reader, std::string_view tag_member,
                                                        std::span<const std::string_view> variants,
                                                        std::string_view expectation);

}  // namespace tagged_union_internal

// `Tokens`: the tags by alternative index; `Expectation`: "internally tagged enum {Name}".
template <class Variant, const std::string_view& TagMember, const auto& Tokens, const std::string_view& Expectation>
struct InternalTagCodec {
  static constexpr std::size_t count = std::variant_size_v<Variant>;
  static_assert(std::size(Tokens) == count, "one tag per alternative");
  static constexpr std::array<bool, count> k_has_members = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, count>{HasRecordTable<std::variant_alternative_t<I, Variant>>...};
  }(std::make_index_sequence<count>{});

  static void write(json::Writer& writer, const Variant& value) {
    writer.begin_object();
    writer.key(TagMember);
    writer.string_value(Tokens[value.index()]);
    std::visit(
        [&](const auto& alternative) {
          using Alternative = std::remove_cvref_t<decltype(alternative)>;
          if constexpr (HasRecordTable<Alternative>) write_members(writer, alternative);
        },
        value);
    writer.end_object();
  }

  // The variant's members from what was held beside its tag.
  static json::Result<Variant> read_members(std::size_t index, json::Value rest, bool positional) {
    // A variant without members takes nothing after its tag.
    if (positional && rest.size() > 0 && !k_has_members[index]) {
      return json::invalid_length(rest.size(), json::Expected::elements_in_sequence(0));
    }
    return tagged_union_internal::read_variant_members<Variant>(index, rest, std::make_index_sequence<count>{});
  }

  template <bool Positions>
  static json::Result<Variant> interpret(json::Value value) {
    const std::span<const std::string_view> tags(Tokens);
    if (value.is_object()) {
      std::optional<std::size_t> tag_at;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.member_name(i) != TagMember) continue;
        if (tag_at) return json::duplicate_field(TagMember);
        tag_at = i;
      }
      if (!tag_at) return json::missing_field(TagMember);
      KEL_ASSIGN_OR_RETURN(std::size_t index,
                                tagged_union_internal::read_tag_value(value.member_value(*tag_at), tags, Positions));
      return read_members(index, value, false);
    }
    if (value.size() == 0) return json::missing_field(TagMember);
    KEL_ASSIGN_OR_RETURN(std::size_t index, tagged_union_internal::read_tag_value(value.element(0), tags, Positions));
    json::ValueTree rest = held_array_tail(value, 1);
    return read_members(index, rest.root(), true);
  }

  template <class Source>
  static json::Result<Variant> read(Source& source) {
    if constexpr (std::is_same_v<Source, json::Reader>) {
      // Written tag first (as this codec writes), the members stream into the variant. Anything
      // else, and any failure, reads again from the start through the held members, which decide
      // every message and position.
      const json::Reader::Mark start = source.mark();
      if (std::optional<Variant> streamed = read_tag_first(source)) return std::move(*streamed);
      source.rewind(start);
      KEL_ASSIGN_OR_RETURN(tagged_union_internal::TaggedMembers held,
                                tagged_union_internal::read_internally_tagged_text(
                                    source, TagMember, std::span<const std::string_view>(Tokens), Expectation));
      json::Result<Variant> result = read_members(held.index, held.rest.root(), held.positional);
      if (!result.ok()) return source.locate(std::move(result).error());
      return result;
    } else {
      KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
      if (kind != json::ValueKind::object && kind != json::ValueKind::array) {
        KEL_TRY(source.begin_object(json::Expected(Expectation)));
      }
      KEL_ASSIGN_OR_RETURN(json::Value value, source.take_whole());
      return interpret<true>(value);
    }
  }

 private:
  static std::optional<Variant> read_tag_first(json::Reader& source) {
    json::Result<json::ValueKind> kind = source.peek_kind();
    if (!kind.ok() || kind.value() != json::ValueKind::object) return std::nullopt;
    if (!source.begin_object(json::Expected(Expectation)).ok()) return std::nullopt;
    std::string_view name;
    json::Result<bool> more = source.next_member_name(name);
    if (!more.ok() || !more.value() || name != TagMember || !source.read_colon().ok()) return std::nullopt;
    json::Result<std::string_view> word = source.read_string(json::k_expect_variant_identifier);
    if (!word.ok()) return std::nullopt;
    json::Result<std::size_t> index = json::match_variant(word.value(), std::span<const std::string_view>(Tokens));
    if (!index.ok()) return std::nullopt;
    // Members the variant passes over are read as holding them would read them.
    const json::Reader::SkipRules rules = source.skip_rules();
    source.set_skip_rules({.tree = true, .limited = true});
    json::Result<Variant> value = tagged_union_internal::stream_variant_members<Variant>(
        source, TagMember, index.value(), std::make_index_sequence<count>{});
    source.set_skip_rules(rules);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  }
};

// `Names`: the member name of each alternative; each alternative's content has its own codec.
template <class Variant, const auto& Names, class... Codecs>
struct ExternalTagCodec {
  static constexpr std::size_t count = std::variant_size_v<Variant>;
  static_assert(sizeof...(Codecs) == count && std::size(Names) == count, "one name and codec per alternative");

  static void write(json::Writer& writer, const Variant& value) {
    writer.begin_object();
    writer.key(Names[value.index()]);
    write_content(writer, value, std::make_index_sequence<count>{});
    writer.end_object();
  }

  template <class Source>
  static json::Result<Variant> read(Source& source) {
    KEL_TRY(source.begin_object(json::k_expect_map));
    std::string_view name;
    KEL_ASSIGN_OR_RETURN(bool more, source.next_member(name));
    if (!more) return source.locate(not_one_member());
    KEL_ASSIGN_OR_RETURN(std::size_t index, locate_tag(source, name));
    KEL_ASSIGN_OR_RETURN(Variant value, read_content(source, index, std::make_index_sequence<count>{}));
    KEL_ASSIGN_OR_RETURN(bool extra, source.next_member(name));
    if (extra) return source.locate(not_one_member());
    return value;
  }

 private:
  // An object without exactly one member, as every one-member object of the stored readers answers.
  static json::Error not_one_member() {
    return json::invalid_value(json::Unexpected::map(), json::Expected("map with a single key"));
  }

  template <class Source>
  static json::Result<std::size_t> locate_tag(Source& source, std::string_view name) {
    json::Result<std::size_t> index = json::match_variant(name, std::span<const std::string_view>(Names));
    if (!index.ok()) return source.locate(std::move(index).error());
    return index;
  }

  template <std::size_t... I>
  static void write_content(json::Writer& writer, const Variant& value, std::index_sequence<I...>) {
    ((value.index() == I ? (Codecs::write(writer, std::get<I>(value)), 0) : 0), ...);
  }

  template <class Source, std::size_t... I>
  static json::Result<Variant> read_content(Source& source, std::size_t index, std::index_sequence<I...>) {
    using Reader = json::Result<Variant> (*)(Source&);
    static constexpr std::array<Reader, count> readers = {
        &tagged_union_internal::read_content_at<Variant, std::tuple_element_t<I, std::tuple<Codecs...>>, I, Source>...};
    return readers[index](source);
  }
};

}  // namespace kelvane::facade
