// Generic readers of stored records over either source: JSON text (`Reader`) or a held value
// (`HeldReader`). One record description drives both roads with the same messages.
//
//   constexpr MemberRule k_location_members[] = {
//       member_required("x"), member_required("y"), member_defaulted("kind")};
//   constexpr RecordShape k_location{"Location", k_location_members};
//
//   template <class Source>
//   Result<Location> read_location(Source& source) {
//     RecordReader<Source> record(source, k_location);
//     KEL_TRY(record.open());
//     Location out;
//     while (true) {
//       KEL_ASSIGN_OR_RETURN(size_t member, record.next());
//       if (member == record.k_end) break;
//       switch (member) { case 0: ... read_stored_float(source) ...; }
//     }
//     return out;
//   }
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace kelvane::core::json {

// ---------------------------------------------------------------------------------------------
// Name lookup: exact byte comparison, by length first.

// Index of `name` among `names` (exact, case-sensitive), or nothing.
std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view name) noexcept;

// ---------------------------------------------------------------------------------------------
// Records.

struct MemberRule {
  std::string_view name;
  // Absent from the object form: "missing field `name`".
  bool required_in_object = true;
  // Absent from the end of the positional form: "invalid length n, expected struct R with M elements".
  bool required_in_array = true;
};
// Required in both forms.
constexpr MemberRule member_required(std::string_view name) noexcept { return {name, true, true}; }
// May be absent from an object (reads as absent); needed in the positional form.
constexpr MemberRule member_optional(std::string_view name) noexcept { return {name, false, true}; }
// May be absent from both forms (takes its default).
constexpr MemberRule member_defaulted(std::string_view name) noexcept { return {name, false, false}; }

enum class UnknownMembers : uint8_t {
  skip,    // read past the value and discard it
  refuse,  // "unknown field `x`, expected {all members}"
};

struct RecordShape {
  static constexpr size_t k_max_members = 256;
  // A record's own member matcher: the member's index, or nothing for a name it does not have.
  using Matcher = std::optional<size_t> (*)(std::string_view name) noexcept;

  std::string_view name;                // the record's type name, as in "struct Bus"
  std::span<const MemberRule> members;  // in member order (also the positional order)
  UnknownMembers unknown = UnknownMembers::skip;
  Matcher match = nullptr;              // when set, resolves every member name instead of the list
  // When set, the whole expectation of the record's invalid-type and invalid-length messages in
  // place of "struct {Name}" and "struct {Name} with {M} elements" (a tagged union stored as a
  // record, such as "adjacently tagged enum {Name}").
  std::string_view expectation = {};
  // When known (a record of at most 64 members), bit i set when member i is required in the object
  // form: the record's end is checked in one step.
  uint64_t required_in_object = 0;
  bool required_in_object_known = false;

  Expected expected() const noexcept {
    return expectation.empty() ? Expected::structure(name) : Expected(expectation);
  }
  Expected expected_with_count() const noexcept {
    return expectation.empty() ? Expected::structure_with(name, members.size()) : Expected(expectation);
  }

  std::optional<size_t> find(std::string_view member) const noexcept;
  std::vector<std::string_view> names() const;
};

// Pulls a record member by member, in object form (members by name, any order) or positional form
// (an array of the member values in member order).
template <class Source>
class RecordReader {
 public:
  static constexpr size_t k_end = static_cast<size_t>(-1);

  RecordReader(Source& source, const RecordShape& shape) noexcept : source_(source), shape_(shape) {}

  // Opens the record: an object or an array; any other value fails as an invalid type with the
  // expectation "struct {Name}". Counts one nesting level.
  Status open();
  // The index of the next member, the source positioned at its value (which the caller must read
  // or skip), or k_end after the closing brace or bracket once the record is complete.
  //   object form: unknown members are skipped (or refused); a member given twice fails with
  //     "duplicate field `x`" before its value is read; at the end the first member required in an
  //     object and not read fails with "missing field `x`".
  //   positional form: members in order; at the end the first member needed in an array and not
  //     given fails with "invalid length {its index}, expected struct {Name} with {M} elements";
  //     more elements than members fail with "trailing characters" (text) or "invalid length
  //     {given}, expected {M} elements in sequence" (held).
  Result<size_t> next();
  // Takes over an object whose opening brace (and perhaps some members) the caller already read;
  // a later member named `stop` then fails `next()` as a duplicate field, for callers that read
  // the record on behalf of an object they own.
  void resume_object(std::string_view stop) noexcept {
    positional_ = false;
    stop_ = stop;
  }

  bool positional() const noexcept { return positional_; }
  // Whether the member was given (null included).
  bool seen(size_t index) const noexcept { return (seen_[index / 64] >> (index % 64)) & 1u; }

 private:
  Status finish();
  // `next` by its general steps, for every member its one step does not take.
  [[gnu::noinline]] Result<size_t> next_in_steps();
  // The index of the member named `name`, or k_end.
  size_t member_index(std::string_view name) const noexcept;
  // Over text, the usual member in one step (see record.cpp).
  bool take_plain_member(std::string_view& name, size_t& index)
    requires std::is_same_v<Source, Reader>;
  Source& source_;
  const RecordShape& shape_;
  bool positional_ = false;
  size_t given_ = 0;
  size_t expected_next_ = 0;  // members usually come in member order: tried first
  std::string_view stop_;
  std::array<uint64_t, RecordShape::k_max_members / 64> seen_{};
};

// ---------------------------------------------------------------------------------------------
// Enumerations of words: a string, or an object whose one member is the word with the value null.

// The index of the variant. Another word fails with "unknown variant `x`, expected {names}"; a
// one-member object whose value is not null as an invalid type with expectation "unit"; any other
// kind as an invalid type with expectation "variant identifier".
template <class Source>
Result<size_t> read_variant(Source& source, std::span<const std::string_view> variants);
// The same lookup for a word already read (positioned by the caller).
Result<size_t> match_variant(std::string_view word, std::span<const std::string_view> variants);

// ---------------------------------------------------------------------------------------------
// Free values and bounded readers.

// Any JSON value as an owned tree, objects by ascending name with the last repeated name kept.
// Over text the reader's nesting limit applies.
template <class Source>
Result<ValueTree> read_free_value(Source& source);
template <>
Result<ValueTree> read_free_value<Reader>(Reader& source);
template <>
Result<ValueTree> read_free_value<HeldReader>(HeldReader& source);
// A string of at most `bound` bytes after unescaping ("a stored {noun} exceeds {bound} bytes");
// another kind fails as an invalid type with "a {noun} of at most {bound} bytes". The view lives
// until the next read.
template <class Source>
Result<std::string_view> read_bounded_string(Source& source, std::string_view noun, uint64_t bound);
// A string kept up to `bound` bytes: a longer one is cut at the largest character boundary not
// beyond `bound`. Another kind: invalid type "a string retained up to {bound} bytes".
template <class Source>
Result<std::string> read_retained_text(Source& source, uint64_t bound);
// An object of text keys to free values with at most `bound` distinct keys, each key 1 to 65,536
// bytes without NUL: "a stored {noun} exceeds 65536 bytes", "a stored record carries an invalid
// {noun} key", and "a stored record carries more than {bound} {noun}" before the value of a new
// key beyond the bound is read. A repeated key replaces the earlier value. Another kind: invalid
// type "an object of at most {bound} {noun}". Each value is held as its own free-value tree
// (`read_free_value`); the map keeps the keys in ascending byte order.
using KeyMap = std::map<std::string, ValueTree, std::less<>>;
template <class Source>
Result<KeyMap> read_bounded_key_map(Source& source, std::string_view noun, uint64_t bound);
// The same rules with the caller's map: `held()` tells how many distinct keys the map holds and
// `read_value(std::string key, source)` (a Status) reads and stores the value of each member.
template <class Source, class Held, class ReadValue>
Status read_bounded_key_map_members(Source& source, std::string_view noun, uint64_t bound, Held&& held,
                                    ReadValue&& read_value);

// A list of at most `bound` elements: `read_element(source)` gives each element (a Result<T>);
// once an element has been read and the list already holds `bound`, the read fails with
// "a stored record carries more than {bound} {noun}". Another kind: invalid type "a sequence of at
// most {bound} {noun}". Held lists reserve the smallest of the elements present, the bound and
// 1 MiB worth of elements.
template <class Source, class T, class ReadElement>
Status read_bounded_list(Source& source, std::string_view noun, uint64_t bound, std::vector<T>& out,
                         ReadElement&& read_element);

// A list without bound: "a sequence" expected. Held lists reserve the smaller of the elements present
// and 1 MiB worth of elements.
template <class Source, class T, class ReadElement>
Status read_list(Source& source, std::vector<T>& out, ReadElement&& read_element, Expected expected = k_expect_sequence);

// ---------------------------------------------------------------------------------------------
// Template definitions of the list readers (the rest is instantiated for Reader and HeldReader).

namespace detail {
// Room reserved ahead of reading is capped at this many bytes of elements; a longer list grows.
inline constexpr size_t k_max_reserved_bytes = size_t{1} << 20;
template <class T>
void reserve_for(HeldReader& source, size_t limit, std::vector<T>& out) {
  constexpr size_t k_max_reserved = std::max<size_t>(1, k_max_reserved_bytes / sizeof(T));
  out.reserve(std::min({source.remaining_elements(), limit, k_max_reserved}));
}
// Over text, a list of elements this large (records) takes the room of the arrays and objects
// ahead in it, told by their brackets, so that a long table is laid out once rather than moved at
// every doubling; the room is never more than a few times the bytes of text the list spans. The
// count is given up for elements whose text is many times their size (records holding long lists
// of their own), which are few for their text and cheap to move.
inline constexpr size_t k_counted_element_bytes = 64;
inline constexpr size_t k_reserved_bytes_per_text_byte = 4;
inline constexpr size_t k_counted_text_bytes_per_element_byte = 16;
template <class T>
void reserve_for(Reader& source, size_t limit, std::vector<T>& out) {
  if constexpr (sizeof(T) >= k_counted_element_bytes) {
    const Reader::ElementsAhead ahead =
        source.container_elements_ahead(k_counted_text_bytes_per_element_byte * sizeof(T));
    const size_t room = ahead.bytes * k_reserved_bytes_per_text_byte / sizeof(T);
    core::reserve_large(out, std::min({ahead.containers, limit, room}));
  }
}
}  // namespace detail

template <class Source, class T, class ReadElement>
Status read_bounded_list(Source& source, std::string_view noun, uint64_t bound, std::vector<T>& out,
                         ReadElement&& read_element) {
  KEL_TRY(source.begin_array(Expected::sequence_at_most(bound, noun)));
  detail::reserve_for(source, static_cast<size_t>(std::min<uint64_t>(bound, SIZE_MAX)), out);
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
    if (!more) return {};
    KEL_ASSIGN_OR_RETURN(T element, read_element(source));
    if (out.size() >= bound) return source.locate(count_exceeded(bound, noun));
    out.push_back(std::move(element));
  }
}

template <class Source, class Held, class ReadValue>
Status read_bounded_key_map_members(Source& source, std::string_view noun, uint64_t bound, Held&& held,
                                    ReadValue&& read_value) {
  constexpr uint64_t k_key_bytes = 65536;
  KEL_TRY(source.begin_object(Expected::object_at_most(bound, noun)));
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_member_name(name));
    if (!more) return {};
    if (name.size() > k_key_bytes) return source.locate(bytes_exceeded(k_key_bytes, noun));
    if (name.empty() || name.find('\0') != std::string_view::npos) return source.locate(invalid_key(noun));
    // A full map refuses the next member before its value is read, even one that repeats a key.
    if (held() >= bound) return source.locate(count_exceeded(bound, noun));
    std::string key(name);
    KEL_TRY(source.read_colon());
    KEL_TRY(read_value(std::move(key), source));
  }
}

template <class Source, class T, class ReadElement>
Status read_list(Source& source, std::vector<T>& out, ReadElement&& read_element, Expected expected) {
  KEL_TRY(source.begin_array(expected));
  detail::reserve_for(source, SIZE_MAX, out);
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
    if (!more) return {};
    KEL_ASSIGN_OR_RETURN(T element, read_element(source));
    out.push_back(std::move(element));
  }
}

}  // namespace kelvane::core::json
