// Record, enumeration, free-value and bounded readers, instantiated for text and held values.
#include "core/json/record.h"

#include <cstring>
#include <type_traits>

#include "core/json/plain_member.h"
#include "core/json/writer.h"
#include "core/validation/short_text.h"

namespace kelvane::core::json {

std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view name) noexcept {
  for (size_t i = 0; i < names.size(); ++i) {
    if (core::same_short_text(names[i], name)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> RecordShape::find(std::string_view member) const noexcept {
  for (size_t i = 0; i < members.size(); ++i) {
    if (core::same_short_text(members[i].name, member)) return i;
  }
  return std::nullopt;
}

std::vector<std::string_view> RecordShape::names() const {
  std::vector<std::string_view> out;
  out.reserve(members.size());
  for (const MemberRule& member : members) out.push_back(member.name);
  return out;
}

// ---- Records ----

template <class Source>
Status RecordReader<Source>::open() {
  KEL_ASSIGN_OR_RETURN(ValueKind kind, source_.peek_kind());
  if (kind == ValueKind::array) {
    positional_ = true;
    return source_.begin_array(shape_.expected());
  }
  return source_.begin_object(shape_.expected());
}

// Members usually come in member order, some left out: the member expected next is tried first,
// then those after it, then those before it (names are distinct, so the order of the tries never
// changes the answer).
template <class Source>
size_t RecordReader<Source>::member_index(std::string_view name) const noexcept {
  if (shape_.match != nullptr) {
    const std::optional<size_t> matched = shape_.match(name);
    return matched ? *matched : k_end;
  }
  const size_t count = shape_.members.size();
  for (size_t i = expected_next_; i < count; ++i) {
    if (core::same_short_text(shape_.members[i].name, name)) return i;
  }
  for (size_t i = 0; i < expected_next_ && i < count; ++i) {
    if (core::same_short_text(shape_.members[i].name, name)) return i;
  }
  return k_end;
}

// Over text, the usual member in one step (`Reader::next_plain_member`), its name first compared
// with the member that comes next in member order: true with its name and index (k_end for a name
// the record does not have), false when the member is not of the usual form.
template <class Source>
[[gnu::always_inline]] inline bool RecordReader<Source>::take_plain_member(std::string_view& name, size_t& index)
  requires std::is_same_v<Source, Reader>
{
  const std::string_view expected =
      expected_next_ < shape_.members.size() ? shape_.members[expected_next_].name : std::string_view();
  if (!source_.next_plain_member(name, expected)) return false;
  index = shape_.match == nullptr && !expected.empty() && core::same_short_text(expected, name) ? expected_next_
                                                                                                 : member_index(name);
  return true;
}

template <class Source>
Result<size_t> RecordReader<Source>::next() {
  if constexpr (std::is_same_v<Source, Reader>) {
    // Over text the usual member, a name of the record not given before and its colon, is taken
    // in one step, its name first compared with the member that comes next in member order.
    // Anything else is read again from where it starts by the steps of `next_in_steps`.
    if (!positional_ && stop_.empty()) {
      const Reader::Mark before = source_.mark();
      std::string_view name;
      size_t index = k_end;
      if (take_plain_member(name, index)) {
        if (index != k_end && !seen(index)) {
          seen_[index / 64] |= uint64_t{1} << (index % 64);
          expected_next_ = index + 1;
          return index;
        }
      }
      source_.rewind(before);
    }
  }
  return next_in_steps();
}

template <class Source>
Result<size_t> RecordReader<Source>::next_in_steps() {
  if (positional_) {
    KEL_ASSIGN_OR_RETURN(bool more, source_.next_element());
    if (!more) {
      KEL_TRY(finish());
      return k_end;
    }
    const size_t index = given_++;
    if (index >= shape_.members.size()) {
      if constexpr (std::is_same_v<Source, HeldReader>) {
        return invalid_length(index + 1 + source_.remaining_elements(),
                              Expected::elements_in_sequence(shape_.members.size()));
      } else {
        return source_.locate_at_next_character(Error::make(std::string(syntax_text(Syntax::trailing_characters))));
      }
    }
    seen_[index / 64] |= uint64_t{1} << (index % 64);
    return index;
  }
  std::string_view name;
  while (true) {
    if constexpr (std::is_same_v<Source, Reader>) {
      // Over text the usual member, a name of the record not given before and its colon, is taken
      // in one step (its name first compared with the member that comes next in member order), and
      // so is an unknown one that is skipped. Anything else, the end of the object among them, is
      // read again from where it starts by the steps below, which refuse it where they always do.
      const Reader::Mark before = source_.mark();
      size_t index = k_end;
      if (take_plain_member(name, index)) {
        if (stop_.empty() || name != stop_) {
          if (index != k_end && !seen(index)) {
            seen_[index / 64] |= uint64_t{1} << (index % 64);
            expected_next_ = index + 1;
            return index;
          }
          if (index == k_end && shape_.unknown == UnknownMembers::skip) {
            KEL_TRY(source_.skip_value());
            continue;
          }
        }
      }
      source_.rewind(before);
    }
    KEL_ASSIGN_OR_RETURN(bool more, source_.next_member_name(name));
    if (!more) {
      KEL_TRY(finish());
      return k_end;
    }
    if (!stop_.empty() && name == stop_) return source_.locate_at_next_character(duplicate_field(name));
    const size_t found = member_index(name);
    const std::optional<size_t> index = found == k_end ? std::nullopt : std::optional<size_t>(found);
    if (!index) {
      if (shape_.unknown == UnknownMembers::refuse) {
        const std::vector<std::string_view> names = shape_.names();
        return source_.locate_at_next_character(unknown_field(name, names));
      }
      KEL_TRY(source_.read_colon());
      KEL_TRY(source_.skip_value());
      continue;
    }
    if (seen(*index)) return source_.locate_at_next_character(duplicate_field(name));
    seen_[*index / 64] |= uint64_t{1} << (*index % 64);
    expected_next_ = *index + 1;
    KEL_TRY(source_.read_colon());
    return *index;
  }
}

template <class Source>
Status RecordReader<Source>::finish() {
  const size_t count = shape_.members.size();
  if (positional_) {
    for (size_t i = given_; i < count; ++i) {
      if (shape_.members[i].required_in_array) {
        return source_.locate(invalid_length(i, shape_.expected_with_count()));
      }
    }
    return {};
  }
  if (shape_.required_in_object_known) {
    const uint64_t missing = shape_.required_in_object & ~seen_[0];
    if (missing == 0) return {};
    return source_.locate(missing_field(shape_.members[static_cast<size_t>(__builtin_ctzll(missing))].name));
  }
  for (size_t i = 0; i < count; ++i) {
    if (shape_.members[i].required_in_object && !seen(i)) return source_.locate(missing_field(shape_.members[i].name));
  }
  return {};
}

template class RecordReader<Reader>;
template class RecordReader<HeldReader>;

// ---- Enumerations ----

Result<size_t> match_variant(std::string_view word, std::span<const std::string_view> variants) {
  if (auto index = find_name(variants, word)) return *index;
  return unknown_variant(word, variants);
}

template <class Source>
Result<size_t> read_variant(Source& source, std::span<const std::string_view> variants) {
  KEL_ASSIGN_OR_RETURN(ValueKind kind, source.peek_kind());
  if (kind == ValueKind::string) {
    KEL_ASSIGN_OR_RETURN(std::string_view word, source.read_string(k_expect_variant_identifier));
    auto index = match_variant(word, variants);
    if (!index.ok()) return source.locate(std::move(index).error());
    return index;
  }
  if (kind != ValueKind::object) {
    // Refused as an invalid type with the variant expectation.
    auto refused = source.read_string(k_expect_variant_identifier);
    return std::move(refused).error();
  }
  KEL_TRY(source.begin_object(k_expect_variant_identifier));
  std::string_view word;
  KEL_ASSIGN_OR_RETURN(bool more, source.next_member_name(word));
  if (!more) return source.locate(Error::make(std::string(syntax_text(Syntax::expected_value))));
  auto index = match_variant(word, variants);
  if (!index.ok()) return source.locate_at_next_character(std::move(index).error());
  KEL_TRY(source.read_colon());
  KEL_TRY(source.read_null(k_expect_unit));
  KEL_TRY(source.end_object());
  return index;
}

template Result<size_t> read_variant<Reader>(Reader&, std::span<const std::string_view>);
template Result<size_t> read_variant<HeldReader>(HeldReader&, std::span<const std::string_view>);

// ---- Free values and bounds ----

template <>
Result<ValueTree> read_free_value<Reader>(Reader& source) {
  return read_value_tree(source, ObjectOrder::sorted);
}

template <>
Result<ValueTree> read_free_value<HeldReader>(HeldReader& source) {
  KEL_ASSIGN_OR_RETURN(Value value, source.take_whole());
  TreeBuilder builder(ObjectOrder::sorted);
  builder.value(value);
  return builder.finish();
}

template <class Source>
Result<std::string_view> read_bounded_string(Source& source, std::string_view noun, uint64_t bound) {
  KEL_ASSIGN_OR_RETURN(std::string_view text, source.read_string(Expected::bytes_at_most(bound, noun)));
  if (text.size() > bound) return source.locate(bytes_exceeded(bound, noun));
  return text;
}

template Result<std::string_view> read_bounded_string<Reader>(Reader&, std::string_view, uint64_t);
template Result<std::string_view> read_bounded_string<HeldReader>(HeldReader&, std::string_view, uint64_t);

template <class Source>
Result<std::string> read_retained_text(Source& source, uint64_t bound) {
  KEL_ASSIGN_OR_RETURN(std::string_view text, source.read_string(Expected::retained_up_to(bound)));
  if (text.size() <= bound) return std::string(text);
  size_t cut = static_cast<size_t>(bound);
  // Step back over continuation bytes until the cut starts a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

template Result<std::string> read_retained_text<Reader>(Reader&, uint64_t);
template Result<std::string> read_retained_text<HeldReader>(HeldReader&, uint64_t);

template <class Source>
Result<KeyMap> read_bounded_key_map(Source& source, std::string_view noun, uint64_t bound) {
  KeyMap out;
  KEL_TRY(read_bounded_key_map_members(
      source, noun, bound, [&] { return out.size(); },
      [&](std::string key, Source& at) -> Status {
        KEL_ASSIGN_OR_RETURN(ValueTree value, read_free_value(at));
        out.insert_or_assign(std::move(key), std::move(value));
        return {};
      }));
  return out;
}

template Result<KeyMap> read_bounded_key_map<Reader>(Reader&, std::string_view, uint64_t);
template Result<KeyMap> read_bounded_key_map<HeldReader>(HeldReader&, std::string_view, uint64_t);

}  // namespace kelvane::core::json
