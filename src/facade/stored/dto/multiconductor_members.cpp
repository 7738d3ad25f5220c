// The stored multiconductor network's members, read from their member table.
#include "facade/stored/dto/multiconductor_members.h"

#include <span>
#include <type_traits>

#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/held_values.h"

namespace kelvane::facade {

namespace {

// Maps a stored multiconductor network record to and from JSON through a table that pairs each key
// with a field, a codec and a rule for absence. read_multiconductor_network_text hands the reader
// to the generic read_record, which is driven by that table. Element lists and `geo` are checked
// only for their outer JSON kind and then kept as value trees, while command and option pairs are
// decoded into strings. The coordinate source reader at the end stands apart from the table and
// works on a name that has already been extracted.
constexpr std::string_view k_pair_expectation = "a tuple of size 2";

// An element list, held as the array it was read as.
struct HeldListCodec {
  // Checks only that the value is an array; its elements are kept uninterpreted, so a malformed
  // element record is not reported here.
  template <class Source>
  static json::Result<json::ValueTree> read(Source& source) {
    KEL_JSON_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
    // begin_array is called only when the kind is wrong, to produce the type error. A real array
    // must stay unopened, because hold_value takes the whole value from its start.
    if (kind != json::ValueKind::array) KEL_JSON_TRY(source.begin_array(json::k_expect_sequence));
    return hold_value(source);
  }
  static void write(json::Writer& writer, const json::ValueTree& list) { writer.value(list.root()); }
};

// The multiconductor network's `geo`, held until its own reader interprets it.
struct HeldGeoCodec {
  template <class Source>
  static json::Result<json::ValueTree> read(Source& source) {
    KEL_JSON_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
    // Same pattern as the list codec: an object is left unopened for hold_value, and any other
    // kind goes to begin_object for an error naming the expected structure.
    if (kind != json::ValueKind::object) KEL_JSON_TRY(source.begin_object(json::Expected::structure("DistGeoMeta")));
    return hold_value(source);
  }
  static void write(json::Writer& writer, const json::ValueTree& geo) { writer.value(geo.root()); }
};

// A pair of texts stored as an array of exactly two strings.
struct TextPairCodec {
  using Pair = std::pair<std::string, std::string>;

  // Works on both JSON text and other sources such as value trees; the two differ only in how
  // surplus elements are reported.
  template <class Source>
  static json::Result<Pair> read(Source& source) {
    const json::Expected expected(k_pair_expectation);
    KEL_JSON_TRY(source.begin_array(expected));
    Pair pair;
    std::string* slots[2] = {&pair.first, &pair.second};
    for (std::size_t i = 0; i < 2; ++i) {
      KEL_JSON_ASSIGN_OR_RETURN(bool more, source.next_element());
      // Here i is the number of strings already read, so ["a"] fails at i = 1 and is reported as
      // length 1.
      if (!more) return located(source, json::invalid_length(i, expected));
      KEL_JSON_ASSIGN_OR_RETURN(std::string_view text, source.read_string(json::k_expect_string));
      slots[i]->assign(text);
    }
    // Text cannot tell how many elements follow, so one surplus element is enough to fail, without
    // a total.
    if constexpr (std::is_same_v<Source, json::Reader>) {
      KEL_JSON_ASSIGN_OR_RETURN(bool extra, source.next_element());
      if (extra) return trailing_characters(source);
    } else {
      const std::size_t extra = source.remaining_elements();
      // A source that knows its remaining count reports the full length: three elements leave
      // extra = 1, giving 2 + 1 = 3.
      if (extra > 0) return json::invalid_length(2 + extra, expected);
      // With nothing left, this call is made to step past the end of the array; its result carries
      // no information.
      KEL_JSON_ASSIGN_OR_RETURN(bool closed, source.next_element());
      (void)closed;
    }
    return pair;
  }
  static void write(json::Writer& writer, const Pair& pair) {
    writer.begin_array(2);
    writer.string_value(pair.first);
    writer.string_value(pair.second);
    writer.end_array();
  }
};

using TextPairListCodec = ListCodec<TextPairCodec, TextPairCodec::Pair>;

}  // namespace

// Gives `source_format` its codec, since its table entry names none. Tokens pair with enumerators
// by position, so "bmopf-json" at index 1 is DistFormat::bmopf_json; keep both lists in the same
// order.
template <>
struct DefaultCodec<DistFormat> : EnumCodec<DistFormat, k_dist_format_tokens> {};

template <>
struct RecordTable<HeldMulticonductorNetworkTables> {
  using M = HeldMulticonductorNetworkTables;
  static constexpr std::string_view name = "MulticonductorNetworkTables";
  // Entry order is part of the format: it fixes the positions in the array form and which missing
  // required member is reported first. Moving or inserting an entry changes both.
  static constexpr auto members = std::tuple{
      member<&M::name>("name", Presence::optional_null),
      member<&M::base_frequency>("base_frequency", Presence::required),
      member<&M::geo, HeldGeoCodec>("geo", Presence::optional_null),
      member<&M::buses, HeldListCodec>("buses", Presence::required),
      member<&M::linecodes, HeldListCodec>("linecodes", Presence::required),
      member<&M::lines, HeldListCodec>("lines", Presence::required),
      member<&M::switches, HeldListCodec>("switches", Presence::required),
      member<&M::transformers, HeldListCodec>("transformers", Presence::required),
      member<&M::loads, HeldListCodec>("loads", Presence::required),
      member<&M::generators, HeldListCodec>("generators", Presence::required),
      member<&M::ibrs, HeldListCodec>("ibrs", Presence::defaulted),
      member<&M::control_profiles, HeldListCodec>("control_profiles", Presence::defaulted),
      member<&M::shunts, HeldListCodec>("shunts", Presence::required),
      member<&M::capacitors, HeldListCodec>("capacitors", Presence::defaulted),
      member<&M::sources, HeldListCodec>("sources", Presence::required),
      member<&M::untyped, HeldListCodec>("untyped", Presence::required),
      member<&M::commands, TextPairListCodec>("commands", Presence::required),
      member<&M::options, TextPairListCodec>("options", Presence::required),
      member<&M::source_format>("source_format", Presence::optional_null),
      member<&M::extras>("extras", Presence::required),
  };
  // Lists left out of the object are empty arrays, not nulls.
  static M blank() {
    M tables;
    json::ValueTree empty = empty_array();
    // A new held list must be added here too, or it starts as a default-constructed tree instead
    // of an empty array. `commands` and `options` are vectors and already start empty.
    for (json::ValueTree* list : {&tables.buses, &tables.linecodes, &tables.lines, &tables.switches,
                                  &tables.transformers, &tables.loads, &tables.generators, &tables.ibrs,
                                  &tables.control_profiles, &tables.shunts, &tables.capacitors, &tables.sources,
                                  &tables.untyped}) {
      *list = empty;
    }
    return tables;
  }
  static json::ValueTree empty_array() {
    json::TreeBuilder builder(json::ObjectOrder::document);
    builder.begin_array();
    builder.end_array();
    return builder.finish();
  }
};

json::Result<HeldMulticonductorNetworkTables> read_multiconductor_network_text(json::Reader& reader) {
  return read_record<HeldMulticonductorNetworkTables>(reader);
}

json::Result<tx::CoordinateSource> read_coordinate_source_value(std::string_view name,
                                                                std::optional<json::Value> value) {
  // The name is matched before the value is looked at, so an unknown name is the error reported
  // even when the value is wrong as well.
  KEL_JSON_ASSIGN_OR_RETURN(std::size_t index,
                            json::match_variant(name, std::span<const std::string_view>(tx::k_coordinate_source_tokens)));
  if (value && !value->is_null()) return invalid_type_of(*value, json::Expected("unit variant"));
  // The cast relies on the enumerators being numbered from zero in token order.
  return static_cast<tx::CoordinateSource>(index);
}

}  // namespace kelvane::facade
