// Stored records described once as member tables; the tables drive every writer and both readers.
//
// A record's table lists its members in member order: name, field, presence class and (where it
// differs from what the class implies) whether the positional form needs a value. From it follow
// the record's JSON shape (names, required members, positional rule), its reader over JSON text and
// over a held value (`read_record<R>(source)`, one template for both), and its writer into any
// `core::json::Writer` (indented text, compact text or a value tree: `write_record`).
//
//   template <> struct RecordTable<tx::Location> {
//     static constexpr std::string_view name = "Location";
//     static constexpr auto members = MemberList{
//         member<&tx::Location::x>("x", Presence::required),
//         member<&tx::Location::y>("y", Presence::required),
//         member<&tx::Location::kind>("kind", Presence::optional_omitted)};
//   };
//
// Each member's value goes through a codec: a type with `static Result<T> read(Source&)` for both
// sources and `static void write(Writer&, const T&)`. `DefaultCodec<T>` picks one by field type
// (integers, stored floats, booleans, texts, enumerations with token tables, lists, fixed arrays,
// nested records with tables); a member may name another codec (`PlainFloat`, or a hand-written one
// for a value the generic rules do not fit). Reading allocates nothing per member beyond the values
// themselves; member lookup is the JSON layer's length-first exact comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/stored_float.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/records/boxed_optional.h"
#include "core/validation/identifiers.h"
#include "core/validation/optional_text.h"
#include "tx/network/boxed_container.h"

namespace kelvane::facade {

namespace json = core::json;

// ---------------------------------------------------------------------------------------------
// Member classes.

enum class Presence : std::uint8_t {
  required,          // missing: "missing field `x`"; null: the value's own type error; always written
  optional_null,     // missing or null: absent; written as null when absent
  optional_omitted,  // missing or null: absent; not written when absent
  defaulted,         // missing: the record's default (its in-memory initial value); always written
  defaulted_sparse,  // missing: the default (empty); written only when not empty
};

// Whether the positional form needs a value for the member when the array ends before it.
enum class Positional : std::uint8_t {
  by_presence,    // required and optional_null members need one, the others take their outcome
  needed,         // needs a value (null allowed for an optional member)
  takes_outcome,  // takes its class's outcome
};

constexpr bool positional_needed(Presence presence, Positional positional) noexcept {
  switch (positional) {
    case Positional::needed:
      return true;
    case Positional::takes_outcome:
      return false;
    case Positional::by_presence:
      return presence == Presence::required || presence == Presence::optional_null;
  }
  return true;
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_optional<core::BoxedOptional<T>> : std::true_type {};
template <>
struct is_optional<core::OptionalComponentId> : std::true_type {};
template <>
struct is_optional<core::OptionalText> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T>
struct unwrap_optional {
  using type = T;
};
template <class T>
struct unwrap_optional<std::optional<T>> {
  using type = T;
};
template <class T>
struct unwrap_optional<core::BoxedOptional<T>> {
  using type = T;
};
template <>
struct unwrap_optional<core::OptionalComponentId> {
  using type = core::ComponentId;
};
template <>
struct unwrap_optional<core::OptionalText> {
  using type = std::string;
};

template <class>
struct member_pointer_traits;
template <class Record, class Field>
struct member_pointer_traits<Field Record::*> {
  using record = Record;
  using field = Field;
};

// The codec a field type reads and writes with, unless its member names another.
template <class T>
struct DefaultCodec;

template <auto Pointer, class Codec>
struct MemberEntry {
  using record = typename member_pointer_traits<decltype(Pointer)>::record;
  using field = typename member_pointer_traits<decltype(Pointer)>::field;
  using codec = Codec;
  static constexpr auto pointer = Pointer;

  std::string_view name;
  Presence presence;
  Positional positional;
};

// The members of a table in order: `MemberList{member<...>(...), ...}`. A flat list of its entries
// rather than a std::tuple, whose construction costs the compiler a great deal for every table in
// every unit that includes one. `member_count_v`, `member_at<I>` and `apply_members` reach it (and,
// for a table still written as a std::tuple, the tuple).
namespace member_table_internal {
template <std::size_t I, class Entry>
struct MemberSlot {
  Entry entry;
};
template <class Indices, class... Entries>
struct MemberSlots;
template <std::size_t... I, class... Entries>
struct MemberSlots<std::index_sequence<I...>, Entries...> : MemberSlot<I, Entries>... {
  constexpr explicit MemberSlots(const Entries&... entries) : MemberSlot<I, Entries>{entries}... {}
};
template <std::size_t I, class Entry>
constexpr const Entry& slot_entry(const MemberSlot<I, Entry>& slot) noexcept {
  return slot.entry;
}
}  // namespace member_table_internal

template <class... Entries>
struct MemberList : member_table_internal::MemberSlots<std::index_sequence_for<Entries...>, Entries...> {
  constexpr MemberList(const Entries&... entries)
      : member_table_internal::MemberSlots<std::index_sequence_for<Entries...>, Entries...>(entries...) {}
};
template <class... Entries>
MemberList(Entries...) -> MemberList<Entries...>;

template <class List>
struct member_count;
template <class... Entries>
struct member_count<MemberList<Entries...>> : std::integral_constant<std::size_t, sizeof...(Entries)> {};
template <class... Entries>
struct member_count<std::tuple<Entries...>> : std::integral_constant<std::size_t, sizeof...(Entries)> {};
template <class List>
inline constexpr std::size_t member_count_v = member_count<std::remove_cvref_t<List>>::value;

template <std::size_t I, class... Entries>
constexpr const auto& member_at(const MemberList<Entries...>& list) noexcept {
  return member_table_internal::slot_entry<I>(list);
}
template <std::size_t I, class... Entries>
constexpr const auto& member_at(const std::tuple<Entries...>& list) noexcept {
  return std::get<I>(list);
}

// Calls `f(entry...)` with every entry of the list, in member order.
template <class F, class List>
constexpr decltype(auto) apply_members(F&& f, const List& list) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return static_cast<F&&>(f)(member_at<I>(list)...);
  }(std::make_index_sequence<member_count_v<List>>{});
}

// One member of a table: `member<&Record::field>("name", Presence::...)`, or with a codec of its
// own `member<&Record::field, Codec>(...)`.
template <auto Pointer, class Codec = void>
constexpr auto member(std::string_view name, Presence presence, Positional positional = Positional::by_presence) {
  using Field = typename member_pointer_traits<decltype(Pointer)>::field;
  using Value = typename unwrap_optional<Field>::type;
  using Chosen = std::conditional_t<std::is_void_v<Codec>, DefaultCodec<Value>, Codec>;
  return MemberEntry<Pointer, Chosen>{name, presence, positional};
}

// Specialised per record: `name` (as in "struct {name}") and `members` (a `MemberList` of `member(...)`).
// A record that is not default-constructible also gives `static R blank()`, the value reading
// starts from (every member it cannot default is required, so reading never returns it unfilled).
template <class R>
struct RecordTable;

template <class R>
concept HasRecordTable = requires {
  RecordTable<R>::name;
  RecordTable<R>::members;
};

// The head of a table of a record in `facade::stored` whose reader refuses unknown members:
// its name ("struct {Type}") and `R` for the member pointers.
#define KELVANE_STRICT_TABLE(Type)                                              \
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse; \
  static constexpr std::string_view name = #Type;                               \
  using R = stored::Type

// The same head for a record whose reader skips members it does not know.
#define KELVANE_SKIPPING_TABLE(Type)            \
  static constexpr std::string_view name = #Type; \
  using R = stored::Type

// Shape, names and rules derived from a record's table.
template <class R>
struct RecordLayout {
  static constexpr auto& members = RecordTable<R>::members;
  static constexpr std::size_t count = member_count_v<decltype(RecordTable<R>::members)>;
  static_assert(count <= 64, "stored records have at most 64 members");

  static constexpr std::array<std::string_view, count> names = [] {
    std::array<std::string_view, count> out{};
    apply_members([&](const auto&... entry) {
      std::size_t i = 0;
      ((out[i++] = entry.name), ...);
    }, RecordTable<R>::members);
    return out;
  }();

  static constexpr std::array<json::MemberRule, count> rules = [] {
    std::array<json::MemberRule, count> out{};
    apply_members([&](const auto&... entry) {
      std::size_t i = 0;
      ((out[i++] = json::MemberRule{entry.name, entry.presence == Presence::required,
                                    positional_needed(entry.presence, entry.positional)}),
       ...);
    }, RecordTable<R>::members);
    return out;
  }();

  // What the reader does with a member the table does not list: skipped, unless the table says
  // `static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;`.
  static constexpr json::UnknownMembers unknown = [] {
    if constexpr (requires { RecordTable<R>::unknown; }) {
      return RecordTable<R>::unknown;
    } else {
      return json::UnknownMembers::skip;
    }
  }();

  // A table may resolve member names with a matcher of its own (`static constexpr json::RecordShape::Matcher match`).
  static constexpr json::RecordShape::Matcher match = [] {
    if constexpr (requires { RecordTable<R>::match; }) {
      return RecordTable<R>::match;
    } else {
      return json::RecordShape::Matcher{nullptr};
    }
  }();

  // A table may name the whole expectation of its messages (`static constexpr std::string_view expectation`).
  static constexpr std::string_view expectation = [] {
    if constexpr (requires { RecordTable<R>::expectation; }) {
      return std::string_view(RecordTable<R>::expectation);
    } else {
      return std::string_view();
    }
  }();

  static constexpr std::uint64_t required_in_object = [] {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (rules[i].required_in_object) out |= std::uint64_t{1} << i;
    }
    return out;
  }();

  static constexpr json::RecordShape shape{RecordTable<R>::name, std::span<const json::MemberRule>(rules), unknown,
                                           match, expectation, required_in_object, true};
};

template <class R>
R blank_record() {
  if constexpr (requires { RecordTable<R>::blank(); }) {
    return RecordTable<R>::blank();
  } else {
    return R{};
  }
}

// ---------------------------------------------------------------------------------------------
// Reading.

namespace member_table_internal {

template <class R, std::size_t I, class Source>
json::Status read_member(Source& source, R& record) {
  const auto& entry = member_at<I>(RecordTable<R>::members);
  using Entry = std::remove_cvref_t<decltype(entry)>;
  using Field = typename Entry::field;
  auto& field = record.*(Entry::pointer);
  if constexpr (is_optional_v<Field>) {
    KEL_ASSIGN_OR_RETURN(bool is_null, source.try_null());
    if (is_null) {
      field.reset();
      return {};
    }
  }
  KEL_ASSIGN_OR_RETURN(auto value, Entry::codec::read(source));
  field = std::move(value);
  return {};
}

template <class R, class Source, std::size_t... I>
constexpr auto member_readers(std::index_sequence<I...>) {
  using Reader = json::Status (*)(Source&, R&);
  return std::array<Reader, sizeof...(I)>{&read_member<R, I, Source>...};
}

}  // namespace member_table_internal

// Reads one record in the object or positional form (see json::RecordReader for the messages)
// into `record`, which holds the record's blank value (`blank_record<R>()`); on a failure it holds
// what was read before it.
template <class R, class Source>
json::Status read_record_into(Source& source, R& record) {
  using Layout = RecordLayout<R>;
  static constexpr auto readers =
      member_table_internal::member_readers<R, Source>(std::make_index_sequence<Layout::count>{});
  json::RecordReader<Source> reader(source, Layout::shape);
  KEL_TRY(reader.open());
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, reader.next());
    if (index == json::RecordReader<Source>::k_end) return {};
    KEL_TRY(readers[index](source, record));
  }
}

// Reads one record as a value of its own.
template <class R, class Source>
json::Result<R> read_record(Source& source) {
  R record = blank_record<R>();
  KEL_TRY(read_record_into(source, record));
  return record;
}

// Reads the remaining members of an object the caller opened (and read its own members of) as
// one record in object form; a member named `stop` fails as a duplicate field.
template <class R>
json::Result<R> read_record_rest(json::Reader& source, std::string_view stop) {
  using Layout = RecordLayout<R>;
  static constexpr auto readers =
      member_table_internal::member_readers<R, json::Reader>(std::make_index_sequence<Layout::count>{});
  json::RecordReader<json::Reader> reader(source, Layout::shape);
  reader.resume_object(stop);
  R record = blank_record<R>();
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, reader.next());
    if (index == json::RecordReader<json::Reader>::k_end) break;
    KEL_TRY(readers[index](source, record));
  }
  return record;
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace member_table_internal {

template <class Entry, class R>
void write_member(json::Writer& writer, const R& record, const Entry& entry) {
  using Field = typename Entry::field;
  const auto& field = record.*(Entry::pointer);
  if constexpr (is_optional_v<Field>) {
    if (!field) {
      if (entry.presence == Presence::optional_null) {
        writer.key(entry.name);
        writer.null_value();
      }
      return;
    }
    writer.key(entry.name);
    Entry::codec::write(writer, *field);
  } else {
    if constexpr (requires { Entry::codec::is_empty(field); }) {
      if (entry.presence == Presence::defaulted_sparse && Entry::codec::is_empty(field)) return;
    }
    writer.key(entry.name);
    Entry::codec::write(writer, field);
  }
}

}  // namespace member_table_internal

// Writes the record's members (without the enclosing braces), in member order.
template <class R>
void write_members(json::Writer& writer, const R& record) {
  apply_members([&](const auto&... entry) { (member_table_internal::write_member(writer, record, entry), ...); },
                RecordTable<R>::members);
}

// Writes the record as one object.
template <class R>
void write_record(json::Writer& writer, const R& record) {
  writer.begin_object();
  write_members(writer, record);
  writer.end_object();
}

// The reader over both sources and the writer of a record, compiled in one unit
// (`KELVANE_RECORD_CODE(template, R);` in the record's .cpp) and only declared to every other unit
// that includes its table (`KELVANE_RECORD_CODE(extern template, R);` in its header).
#define KELVANE_RECORD_CODE(Instantiation, ...)                                                              \
  Instantiation json::Status read_record_into<__VA_ARGS__, json::Reader>(json::Reader&, __VA_ARGS__&);         \
  Instantiation json::Status read_record_into<__VA_ARGS__, json::HeldReader>(json::HeldReader&, __VA_ARGS__&); \
  Instantiation json::Result<__VA_ARGS__> read_record<__VA_ARGS__, json::Reader>(json::Reader&);               \
  Instantiation json::Result<__VA_ARGS__> read_record<__VA_ARGS__, json::HeldReader>(json::HeldReader&);       \
  Instantiation void write_record<__VA_ARGS__>(json::Writer&, const __VA_ARGS__&)

// ---------------------------------------------------------------------------------------------
// Codecs of plain values.

// Failure at the source's position for an error built without one.
template <class Source>
json::Error located(const Source& source, json::Error error) {
  return source.locate(std::move(error));
}

// "trailing characters" where a fixed-size array holds more values than it may.
json::Error trailing_characters(const json::Reader& reader);

struct UnsignedCodec {
  template <class Source>
  static json::Result<std::uint64_t> read(Source& source) {
    return source.read_u64(json::k_expect_usize);
  }
  static void write(json::Writer& writer, std::uint64_t value) { writer.u64_value(value); }
};
template <>
struct DefaultCodec<std::uint64_t> : UnsignedCodec {};

// An unsigned 64-bit integer that is a quantity of its own rather than a count, "u64" where
// another kind stands.
struct U64Codec {
  template <class Source>
  static json::Result<std::uint64_t> read(Source& source) {
    return source.read_u64(json::k_expect_u64);
  }
  static void write(json::Writer& writer, std::uint64_t value) { writer.u64_value(value); }
};

template <>
struct DefaultCodec<std::uint32_t> {
  template <class Source>
  static json::Result<std::uint32_t> read(Source& source) {
    return source.read_u32(json::k_expect_u32);
  }
  static void write(json::Writer& writer, std::uint32_t value) { writer.u64_value(value); }
};

template <>
struct DefaultCodec<std::uint8_t> {
  template <class Source>
  static json::Result<std::uint8_t> read(Source& source) {
    return source.read_u8(json::k_expect_u8);
  }
  static void write(json::Writer& writer, std::uint8_t value) { writer.u64_value(value); }
};

template <>
struct DefaultCodec<std::int32_t> {
  template <class Source>
  static json::Result<std::int32_t> read(Source& source) {
    return source.read_i32(json::k_expect_i32);
  }
  static void write(json::Writer& writer, std::int32_t value) { writer.i64_value(value); }
};

template <>
struct DefaultCodec<std::int64_t> {
  template <class Source>
  static json::Result<std::int64_t> read(Source& source) {
    return source.read_i64(json::k_expect_i64);
  }
  static void write(json::Writer& writer, std::int64_t value) { writer.i64_value(value); }
};

// A float member under the stored float convention (null refused with the float null message).
struct StoredFloat {
  template <class Source>
  static json::Result<double> read(Source& source) {
    return json::read_stored_float(source, json::FloatRule::value);
  }
  static void write(json::Writer& writer, double value) { writer.float_value(value); }
};
template <>
struct DefaultCodec<double> : StoredFloat {};

// A float meant as a plain number but written as a stored float: the three non-finite strings are
// accepted, everything else but a number is refused as an invalid type "f64".
struct PlainFloat {
  template <class Source>
  static json::Result<double> read(Source& source) {
    return json::read_stored_float(source, json::FloatRule::plain);
  }
  static void write(json::Writer& writer, double value) { writer.float_value(value); }
};

template <>
struct DefaultCodec<bool> {
  template <class Source>
  static json::Result<bool> read(Source& source) {
    return source.read_bool(json::k_expect_bool);
  }
  static void write(json::Writer& writer, bool value) { writer.bool_value(value); }
};

template <>
struct DefaultCodec<std::string> {
  template <class Source>
  static json::Result<std::string> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(std::string_view text, source.read_string(json::k_expect_string));
    return std::string(text);
  }
  static void write(json::Writer& writer, std::string_view value) { writer.string_value(value); }
};

// Over text an enumeration word is a string or a one-member object: any other value (null
// included) fails with "expected value" at its first character.
json::Status refuse_non_word(json::Reader& reader);

// Tag enumerations: a string naming the tag, or an object whose one member is the tag with the
// value null (a held value may hold {} there too; another value: "expected unit"). Any other kind
// is refused: over text with "expected value" at its first character, from a held value as an
// invalid type "string or map" (an object without exactly one member as an invalid value "map with
// a single key").
json::Result<std::size_t> read_tag(json::Reader& source, std::span<const std::string_view> tags);
json::Result<std::size_t> read_tag(json::HeldReader& source, std::span<const std::string_view> tags);

// An enumeration stored as one of its tokens (a string, or a one-member object {"token": null}).
// Over text another kind is an invalid type "variant identifier"; from a held value the tag rules
// above hold ({} beside the token accepted, "string or map", "map with a single key").
template <class Enum, const auto& Tokens>
struct EnumCodec {
  static constexpr std::span<const std::string_view> tokens{Tokens};

  template <class Source>
  static json::Result<Enum> read(Source& source) {
    std::size_t index = 0;
    if constexpr (std::is_same_v<Source, json::HeldReader>) {
      KEL_ASSIGN_OR_RETURN(index, read_tag(source, tokens));
    } else {
      KEL_ASSIGN_OR_RETURN(index, json::read_variant(source, tokens));
    }
    return static_cast<Enum>(index);
  }
  static void write(json::Writer& writer, Enum value) {
    writer.string_value(tokens[static_cast<std::size_t>(value)]);
  }
};

// An enumeration read by the tag rules on both roads: over text any value other than a string or a
// one-member object (null included) fails with "expected value" (the enumeration members of
// element records, tags and modes).
template <class Enum, const auto& Tokens>
struct TagCodec {
  template <class Source>
  static json::Result<Enum> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, read_tag(source, std::span<const std::string_view>(Tokens)));
    return static_cast<Enum>(index);
  }
  static void write(json::Writer& writer, Enum value) {
    writer.string_value(Tokens[static_cast<std::size_t>(value)]);
  }
};

// The tag of an adjacently tagged record (the `kind` beside its content): the variant's name, or a
// one-member object naming it with the value null (a held value may give {} there too). Over text
// any other value is an invalid type "variant identifier"; never a position.
json::Result<std::size_t> read_adjacent_tag(json::Reader& source, std::span<const std::string_view> tags);
json::Result<std::size_t> read_adjacent_tag(json::HeldReader& source, std::span<const std::string_view> tags);

template <class Enum, const auto& Tokens>
struct AdjacentTagCodec {
  template <class Source>
  static json::Result<Enum> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(std::size_t index,
                              read_adjacent_tag(source, std::span<const std::string_view>(Tokens)));
    return static_cast<Enum>(index);
  }
  static void write(json::Writer& writer, Enum value) {
    writer.string_value(Tokens[static_cast<std::size_t>(value)]);
  }
};

template <class R>
struct RecordCodec;

// A list of values in document order; an empty list is "[]". Anything but an array is refused
// with "invalid type: ..., expected a sequence".
template <class ElementCodec, class Element>
struct ListCodec {
  template <class Source>
  static json::Result<std::vector<Element>> read(Source& source) {
    std::vector<Element> out;
    if constexpr (std::is_base_of_v<RecordCodec<Element>, ElementCodec>) {
      // Records are read where they are kept, not moved there.
      KEL_TRY(source.begin_array(json::k_expect_sequence));
      json::detail::reserve_for(source, SIZE_MAX, out);
      while (true) {
        KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
        if (!more) return out;
        out.push_back(blank_record<Element>());
        KEL_TRY(read_record_into(source, out.back()));
      }
    } else {
      KEL_TRY(json::read_list(source, out, [](Source& s) { return ElementCodec::read(s); }));
    }
    return out;
  }
  static void write(json::Writer& writer, const std::vector<Element>& values) {
    writer.begin_array(values.size());
    for (const Element& value : values) ElementCodec::write(writer, value);
    writer.end_array();
  }
  static bool is_empty(const std::vector<Element>& values) noexcept { return values.empty(); }
};
template <class T>
struct DefaultCodec<std::vector<T>> : ListCodec<DefaultCodec<T>, T> {};

// A container held apart from its record reads and writes as the container it holds.
template <class C>
struct DefaultCodec<tx::BoxedContainer<C>> {
  template <class Source>
  static json::Result<C> read(Source& source) {
    return DefaultCodec<C>::read(source);
  }
  static void write(json::Writer& writer, const tx::BoxedContainer<C>& values) {
    DefaultCodec<C>::write(writer, values.value());
  }
  static bool is_empty(const tx::BoxedContainer<C>& values) noexcept { return values.empty(); }
};

// Exactly N values: fewer fail with "invalid length n, expected an array of length N"; more are
// "trailing characters" over text and "invalid length n, expected N elements in sequence" when held.
template <class ElementCodec, class Element, std::size_t N>
struct FixedArrayCodec {
  static constexpr std::string_view expectation() {
    static_assert(N == 3, "the stored records hold fixed arrays of three");
    return "an array of length 3";
  }

  template <class Source>
  static json::Result<std::array<Element, N>> read(Source& source) {
    KEL_TRY(source.begin_array(json::Expected(expectation())));
    std::array<Element, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
      if (!more) return located(source, json::invalid_length(i, json::Expected(expectation())));
      KEL_ASSIGN_OR_RETURN(out[i], ElementCodec::read(source));
    }
    if constexpr (std::is_same_v<Source, json::Reader>) {
      KEL_ASSIGN_OR_RETURN(bool extra, source.next_element());
      if (extra) return trailing_characters(source);
    } else {
      std::size_t extra = source.remaining_elements();
      if (extra > 0) return json::invalid_length(N + extra, json::Expected::elements_in_sequence(N));
      KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
      (void)more;
    }
    return out;
  }
  static void write(json::Writer& writer, const std::array<Element, N>& values) {
    writer.begin_array(N);
    for (const Element& value : values) ElementCodec::write(writer, value);
    writer.end_array();
  }
};
template <class T, std::size_t N>
struct DefaultCodec<std::array<T, N>> : FixedArrayCodec<DefaultCodec<T>, T, N> {};

// A nested record with a table.
template <class R>
struct RecordCodec {
  template <class Source>
  static json::Result<R> read(Source& source) {
    return read_record<R>(source);
  }
  static void write(json::Writer& writer, const R& value) { write_record(writer, value); }
};
template <class R>
  requires HasRecordTable<R>
struct DefaultCodec<R> : RecordCodec<R> {};

}  // namespace kelvane::facade
