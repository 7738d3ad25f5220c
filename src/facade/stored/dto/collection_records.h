// Stored records of collections: component identities, bounded float lists, operating-point
// quantity collections, time points, and the bodies of operating points, time series and scenario
// sets, generic over the network kind they hold.
//
// Every record here is described once by its member table; the table drives the indented writer,
// the value tree and both readers. Unknown members are refused (the stored `ComponentId` alone
// skips them). Lists are bounded while they are read: once an element has been read and the list
// already holds its maximum, "a stored record carries more than {N} {noun}"; a held list reserves
// at most the smaller of the elements present and its bound. The nouns and bounds are arguments of
// the list readers; the codecs carry the ones the module document uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/stored_float.h"
#include "core/json/writer.h"
#include "facade/stored/dto/balanced_network.h"
#include "facade/stored/dto/envelope_records.h"
#include "facade/stored/dto/member_table.h"
#include "tx/format/mod/time_point.h"
#include "dist/model/network.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade::stored {

// ---- Bounds ----
inline constexpr std::string_view k_collection_entries_noun = "collection entries";
inline constexpr std::uint64_t k_max_collection_entries = 65'536;
inline constexpr std::string_view k_operating_point_values_noun = "operating point values";
inline constexpr std::string_view k_operating_point_identities_noun = "operating point identities";
inline constexpr std::uint64_t k_max_operating_point_values = 4'194'304;
inline constexpr std::string_view k_quantity_name_noun = "operating point quantity name";
inline constexpr std::uint64_t k_quantity_name_bytes = 65'536;
inline constexpr std::uint64_t k_max_operating_point_quantities = 64;
// What the quantity collection reader expects where another JSON kind stands.
inline constexpr std::string_view k_expect_quantity_collection = "at most 64 operating point quantities";

// The tag member of most internally tagged unions.
inline constexpr std::string_view k_kind_member = "kind";

// ---- Plain codecs ----

using facade::U64Codec;

// A signed 64-bit integer, "i64" where another kind stands.
struct I64Codec {
  template <class Source>
  static json::Result<std::int64_t> read(Source& source) {
    return source.read_i64(json::k_expect_i64);
  }
  static void write(json::Writer& writer, std::int64_t value) { writer.i64_value(value); }
};

// A stored float read by the element rule (list elements and a few optional members).
struct ElementFloat {
  template <class Source>
  static json::Result<double> read(Source& source) {
    return json::read_stored_float(source, json::FloatRule::element);
  }
  static void write(json::Writer& writer, double value) { writer.float_value(value); }
};

// ---- Component identities ----

// The stored identity of a network component. The reader applies no length or character rule
// (the network model does when it builds an identity) and skips unknown members.
struct StoredComponentId {
  std::string component_type;
  std::string local_id;
  friend bool operator==(const StoredComponentId&, const StoredComponentId&) = default;
};

// ---- Bounded lists ----

// A list of stored floats (element rule) of at most `bound` elements.
template <class Source>
json::Result<std::vector<double>> read_bounded_f64_list(Source& source, std::string_view noun, std::uint64_t bound) {
  std::vector<double> out;
  KEL_TRY(json::read_bounded_list(source, noun, bound, out,
                                       [](Source& at) { return json::read_stored_float(at, json::FloatRule::element); }));
  return out;
}

// Null gives no list; anything else is a list of "operating point values" (4,194,304 at most).
template <class Source>
json::Result<std::optional<std::vector<double>>> read_optional_operating_point_values(Source& source) {
  KEL_ASSIGN_OR_RETURN(bool is_null, source.try_null());
  if (is_null) return std::optional<std::vector<double>>{};
  KEL_ASSIGN_OR_RETURN(std::vector<double> values,
                            read_bounded_f64_list(source, k_operating_point_values_noun, k_max_operating_point_values));
  return std::optional<std::vector<double>>{std::move(values)};
}

// Records of one table, each read in its object or positional form with unknown members refused.
template <class R, class Source>
json::Result<std::vector<R>> read_record_list(Source& source, std::string_view noun, std::uint64_t bound) {
  std::vector<R> out;
  KEL_TRY(json::read_bounded_list(source, noun, bound, out, [](Source& at) { return read_strict_record<R>(at); }));
  return out;
}

template <const std::string_view& Noun, std::uint64_t Bound>
struct FloatListCodec {
  template <class Source>
  static json::Result<std::vector<double>> read(Source& source) {
    return read_bounded_f64_list(source, Noun, Bound);
  }
  static void write(json::Writer& writer, const std::vector<double>& values) {
    writer.float_list(values.data(), values.size());
  }
  static bool is_empty(const std::vector<double>& values) noexcept { return values.empty(); }
};
using OperatingPointValuesCodec = FloatListCodec<k_operating_point_values_noun, k_max_operating_point_values>;
using IdentityListCodec = BoundedListCodec<RecordIdentifierCodec, std::string, k_operating_point_identities_noun,
                                           k_max_operating_point_values>;

// ---- Operating-point quantities ----

// The identities of one quantity's components. The list is immutable once built, so equal lists
// read one after another (the entries of a series name the same components) share one copy: the
// reader keeps the earlier list when the text repeats it, and comparisons of two shared lists stop
// at the pointer.
class IdentityList {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  IdentityList() = default;
  IdentityList(std::vector<std::string> identities)  // NOLINT: a plain list converts
      : list_(identities.empty() ? nullptr
                                 : std::make_shared<const std::vector<std::string>>(std::move(identities))) {}
  IdentityList(std::initializer_list<std::string> identities) : IdentityList(std::vector<std::string>(identities)) {}

  const std::vector<std::string>& list() const noexcept { return list_ ? *list_ : empty_list(); }
  operator const std::vector<std::string>&() const noexcept { return list(); }  // NOLINT

  std::size_t size() const noexcept { return list().size(); }
  bool empty() const noexcept { return list().empty(); }
  const_iterator begin() const noexcept { return list().begin(); }
  const_iterator end() const noexcept { return list().end(); }
  const std::string& operator[](std::size_t i) const noexcept { return list()[i]; }
  // Whether both hold the one stored list (two empty lists count as one).
  bool shares_with(const IdentityList& other) const noexcept { return list_ == other.list_; }

  friend bool operator==(const IdentityList& a, const IdentityList& b) {
    return a.shares_with(b) || a.list() == b.list();
  }
  friend bool operator==(const IdentityList& a, const std::vector<std::string>& b) { return a.list() == b; }

 private:
  static const std::vector<std::string>& empty_list() noexcept {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<std::string>> list_;
};

// One quantity: the identities of the components and, position by position, their values. The
// reader does not compare the two counts (the module document check does).
struct StoredQuantity {
  IdentityList identities;
  std::vector<double> values;
  friend bool operator==(const StoredQuantity&, const StoredQuantity&) = default;
};

// Quantities by name, names in byte-wise ascending order.
using QuantityCollection = std::map<std::string, StoredQuantity, std::less<>>;

// An object of at most 64 quantities: a name of more than 65,536 bytes fails with "a stored
// operating point quantity name exceeds 65536 bytes"; a name beyond the 64th fails with "a stored
// operating point carries more than 64 quantities" before its value is read (before the duplicate
// test too); a repeated name with "duplicate operating point quantity `{name}`". Another JSON kind:
// invalid type, "at most 64 operating point quantities". Written in name order; "{}" when empty.
struct QuantitiesCodec {
  template <class Source>
  static json::Result<QuantityCollection> read(Source& source) {
    return read(source, nullptr);
  }
  // The same read, given the collection read just before (an earlier entry of the same list), or
  // null: a quantity whose identities repeat that collection's list of the same name (or, failing
  // that, the list of the quantity read before it here) shares it instead of holding a copy.
  template <class Source>
  static json::Result<QuantityCollection> read(Source& source, const QuantityCollection* previous);
  static void write(json::Writer& writer, const QuantityCollection& quantities);
};

// The single member `quantities`: an operating-point time series' assignment and an instance's
// initial point.
struct StoredOperatingPointAssignment {
  QuantityCollection quantities;
  friend bool operator==(const StoredOperatingPointAssignment&, const StoredOperatingPointAssignment&) = default;
};

// One scenario of an operating-point scenario set.
struct StoredOperatingPointScenario {
  std::string id;
  std::optional<double> probability;
  QuantityCollection quantities;
  friend bool operator==(const StoredOperatingPointScenario&, const StoredOperatingPointScenario&) = default;
};

// ---- Networks ----

// The codec of one network kind: a body read from text or a held value and written where a value
// is expected. Specialised per network kind.
template <class Network>
struct NetworkCodec;

template <>
struct NetworkCodec<tx::BalancedNetwork> {
  static json::Result<tx::BalancedNetwork> read(json::Reader& reader);
  static json::Result<tx::BalancedNetwork> read(json::HeldReader& reader);
  static void write(json::Writer& writer, const tx::BalancedNetwork& network);
};

template <>
struct NetworkCodec<dist::MulticonductorNetwork> {
  static json::Result<dist::MulticonductorNetwork> read(json::Reader& reader);
  static json::Result<dist::MulticonductorNetwork> read(json::HeldReader& reader);
  static void write(json::Writer& writer, const dist::MulticonductorNetwork& network);
};

// A list of shared networks of at most `bound` elements.
template <class Network, class Source>
json::Result<std::vector<Network>> read_network_collection(Source& source, std::string_view noun, std::uint64_t bound) {
  std::vector<Network> out;
  KEL_TRY(
      json::read_bounded_list(source, noun, bound, out, [](Source& at) { return NetworkCodec<Network>::read(at); }));
  return out;
}

// Null gives no network; anything else is read by the network reader of its kind, whose failure
// is returned unchanged.
template <class Network, class Source>
json::Result<std::optional<Network>> read_optional_network(Source& source) {
  KEL_ASSIGN_OR_RETURN(bool is_null, source.try_null());
  if (is_null) return std::optional<Network>{};
  KEL_ASSIGN_OR_RETURN(Network network, NetworkCodec<Network>::read(source));
  return std::optional<Network>{std::move(network)};
}

// Whether the value at the reader is not null; the value is skipped whole, whatever its kind (a
// broken literal fails with "expected ident").
inline json::Result<bool> read_member_presence_text(json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return false;
  KEL_TRY(reader.skip_value());
  return true;
}

// ---- Operating points, time series and scenario sets ----

template <class Network>
struct StoredOperatingPoint {
  Network network;
  QuantityCollection quantities;
};

template <class Network>
struct StoredTimeSeries {
  std::vector<tx::TimePoint> time_points;
  std::vector<Network> values;
};

template <class Network>
struct StoredOperatingPointTimeSeries {
  std::optional<Network> network;
  std::vector<tx::TimePoint> time_points;
  std::vector<StoredOperatingPointAssignment> values;
};

// One scenario: a network, a time series of networks or an operating-point time series.
template <class Value>
struct StoredScenario {
  std::string id;
  std::optional<double> probability;
  Value value;
};

template <class Value>
struct StoredScenarioSet {
  std::vector<StoredScenario<Value>> scenarios;
};

template <class Network>
struct StoredOperatingPointScenarioSet {
  std::optional<Network> network;
  std::vector<StoredOperatingPointScenario> scenarios;
};

// ---- Codecs of the lists ----

template <class R, const std::string_view& Noun, std::uint64_t Bound>
using RecordListCodec = BoundedListCodec<StrictRecordCodec<R>, R, Noun, Bound>;

using TimePointListCodec = RecordListCodec<tx::TimePoint, k_collection_entries_noun, k_max_collection_entries>;
// The assignments of an operating-point series; each is read with the one before it as its
// quantities' earlier collection (see QuantitiesCodec).
struct AssignmentListCodec {
  template <class Source>
  static json::Result<std::vector<StoredOperatingPointAssignment>> read(Source& source);
  static void write(json::Writer& writer, const std::vector<StoredOperatingPointAssignment>& values) {
    RecordListCodec<StoredOperatingPointAssignment, k_collection_entries_noun, k_max_collection_entries>::write(writer,
                                                                                                               values);
  }
  static bool is_empty(const std::vector<StoredOperatingPointAssignment>& values) noexcept { return values.empty(); }
};
using OperatingPointScenarioListCodec =
    RecordListCodec<StoredOperatingPointScenario, k_collection_entries_noun, k_max_collection_entries>;

template <class Network>
struct NetworkListCodec {
  template <class Source>
  static json::Result<std::vector<Network>> read(Source& source) {
    return read_network_collection<Network>(source, k_collection_entries_noun, k_max_collection_entries);
  }
  static void write(json::Writer& writer, const std::vector<Network>& values) {
    writer.begin_array(values.size());
    for (const Network& value : values) NetworkCodec<Network>::write(writer, value);
    writer.end_array();
  }
};

template <class Value>
using ScenarioListCodec = RecordListCodec<StoredScenario<Value>, k_collection_entries_noun, k_max_collection_entries>;

// ---- Named list readers (the noun and bound given by the caller) ----

template <class Source>
json::Result<std::vector<tx::TimePoint>> read_time_point_list(Source& source, std::string_view noun,
                                                              std::uint64_t bound) {
  return read_record_list<tx::TimePoint>(source, noun, bound);
}
template <class Source>
json::Result<std::vector<StoredOperatingPointScenario>> read_operating_point_scenarios(Source& source,
                                                                                       std::string_view noun,
                                                                                       std::uint64_t bound) {
  return read_record_list<StoredOperatingPointScenario>(source, noun, bound);
}
template <class Source>
json::Result<std::vector<StoredOperatingPointAssignment>> read_bounded_record_list(Source& source,
                                                                                   std::string_view noun,
                                                                                   std::uint64_t bound) {
  return read_record_list<StoredOperatingPointAssignment>(source, noun, bound);
}
template <class Value, class Source>
json::Result<std::vector<StoredScenario<Value>>> read_scenario_list(Source& source, std::string_view noun,
                                                                    std::uint64_t bound) {
  return read_record_list<StoredScenario<Value>>(source, noun, bound);
}
template <class Source>
json::Result<std::vector<std::string>> read_operating_point_identities(Source& source, std::string_view noun,
                                                                       std::uint64_t bound) {
  std::vector<std::string> out;
  KEL_TRY(json::read_bounded_list(source, noun, bound, out, [](Source& at) {
    return RecordIdentifierCodec::read(at);
  }));
  return out;
}
template <class Source>
json::Result<QuantityCollection> read_stored_quantities(Source& source) {
  return QuantitiesCodec::read(source);
}
template <class Source>
json::Result<StoredComponentId> read_component_id(Source& source) {
  return read_record<StoredComponentId>(source);
}

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

template <>
struct DefaultCodec<tx::BalancedNetwork> : stored::NetworkCodec<tx::BalancedNetwork> {};
template <>
struct DefaultCodec<dist::MulticonductorNetwork> : stored::NetworkCodec<dist::MulticonductorNetwork> {};
template <>
struct DefaultCodec<stored::QuantityCollection> : stored::QuantitiesCodec {};

template <>
struct RecordTable<stored::StoredComponentId> {
  static constexpr std::string_view name = "ComponentId";
  static constexpr auto members = MemberList{
      member<&stored::StoredComponentId::component_type>("component_type", Presence::required),
      member<&stored::StoredComponentId::local_id>("local_id", Presence::required)};
};

template <>
struct RecordTable<stored::StoredQuantity> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredQuantity";
  static constexpr auto members = MemberList{
      member<&stored::StoredQuantity::identities, stored::IdentityListCodec>("identities", Presence::required),
      member<&stored::StoredQuantity::values, stored::OperatingPointValuesCodec>("values", Presence::required)};
};

template <>
struct RecordTable<tx::Duration> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "Duration";
  static constexpr auto members = MemberList{member<&tx::Duration::secs, stored::U64Codec>("secs", Presence::required),
                                             member<&tx::Duration::nanos>("nanos", Presence::required)};
};

template <>
struct RecordTable<tx::TimePoint> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "TimePoint";
  static constexpr auto members = MemberList{
      member<&tx::TimePoint::label, stored::RecordIdentifierCodec>("label", Presence::required),
      member<&tx::TimePoint::duration, stored::StrictRecordCodec<tx::Duration>>("duration", Presence::optional_omitted,
                                                                                 Positional::needed)};
};

template <>
struct RecordTable<stored::StoredOperatingPointAssignment> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredOperatingPointAssignment";
  static constexpr auto members =
      MemberList{member<&stored::StoredOperatingPointAssignment::quantities>("quantities", Presence::required)};
};

template <>
struct RecordTable<stored::StoredOperatingPointScenario> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredOperatingPointScenario";
  static constexpr auto members = MemberList{
      member<&stored::StoredOperatingPointScenario::id, stored::RecordIdentifierCodec>("id", Presence::required),
      member<&stored::StoredOperatingPointScenario::probability, stored::ElementFloat>(
          "probability", Presence::optional_omitted, Positional::needed),
      member<&stored::StoredOperatingPointScenario::quantities>("quantities", Presence::required)};
};

template <class Network>
struct RecordTable<stored::StoredOperatingPoint<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredOperatingPoint";
  static constexpr auto members =
      MemberList{member<&stored::StoredOperatingPoint<Network>::network>("network", Presence::required),
                 member<&stored::StoredOperatingPoint<Network>::quantities>("quantities", Presence::required)};
};

template <class Network>
struct RecordTable<stored::StoredTimeSeries<Network>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredTimeSeries";
  static constexpr auto members = MemberList{
      member<&stored::StoredTimeSeries<Network>::time_points, stored::TimePointListCodec>("time_points",
                                                                                          Presence::required),
      member<&stored::StoredTimeSeries<Network>::values, stored::NetworkListCodec<Network>>("values",
                                                                                            Presence::required)};
};

template <class Network>
struct RecordTable<stored::StoredOperatingPointTimeSeries<Network>> {
  using R = stored::StoredOperatingPointTimeSeries<Network>;
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredOperatingPointTimeSeries";
  static constexpr auto members =
      MemberList{member<&R::network>("network", Presence::optional_omitted, Positional::needed),
                 member<&R::time_points, stored::TimePointListCodec>("time_points", Presence::required),
                 member<&R::values, stored::AssignmentListCodec>("values", Presence::required)};
};

template <class Value>
struct RecordTable<stored::StoredScenario<Value>> {
  using R = stored::StoredScenario<Value>;
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredScenario";
  static constexpr auto members = MemberList{
      member<&R::id, stored::RecordIdentifierCodec>("id", Presence::required),
      member<&R::probability, stored::ElementFloat>("probability", Presence::optional_omitted, Positional::needed),
      member<&R::value>("value", Presence::required)};
};

template <class Value>
struct RecordTable<stored::StoredScenarioSet<Value>> {
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredScenarioSet";
  static constexpr auto members = MemberList{
      member<&stored::StoredScenarioSet<Value>::scenarios, stored::ScenarioListCodec<Value>>("scenarios",
                                                                                             Presence::required)};
};

template <class Network>
struct RecordTable<stored::StoredOperatingPointScenarioSet<Network>> {
  using R = stored::StoredOperatingPointScenarioSet<Network>;
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StoredOperatingPointScenarioSet";
  static constexpr auto members = MemberList{
      member<&R::network>("network", Presence::optional_omitted, Positional::needed),
      member<&R::scenarios, stored::OperatingPointScenarioListCodec>("scenarios", Presence::required)};
};

// The value bodies of this header are read and written by code compiled once, in collection_records.cpp.
KELVANE_RECORD_CODE(extern template, stored::StoredOperatingPoint<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredTimeSeries<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredScenarioSet<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredOperatingPointScenarioSet<tx::BalancedNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredScenarioSet<stored::StoredTimeSeries<tx::BalancedNetwork>>);
KELVANE_RECORD_CODE(extern template, stored::StoredScenarioSet<stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>>);
KELVANE_RECORD_CODE(extern template, stored::StoredOperatingPoint<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredTimeSeries<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredScenarioSet<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredOperatingPointScenarioSet<dist::MulticonductorNetwork>);
KELVANE_RECORD_CODE(extern template, stored::StoredScenarioSet<stored::StoredTimeSeries<dist::MulticonductorNetwork>>);
KELVANE_RECORD_CODE(extern template, stored::StoredScenarioSet<stored::StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>>);

}  // namespace kelvane::facade

// ---- Quantity collection readers (after the record tables they use) ----

namespace kelvane::facade::stored {

namespace collection_internal {

// A list of identities by the rules of IdentityListCodec. While the elements repeat `hint` none is
// copied; a list equal to `hint` is returned as `hint` itself.
template <class Source>
json::Result<IdentityList> read_identities(Source& source, const IdentityList* hint) {
  if (!hint || hint->empty()) {
    KEL_ASSIGN_OR_RETURN(std::vector<std::string> read, IdentityListCodec::read(source));
    return IdentityList(std::move(read));
  }
  constexpr std::uint64_t bound = k_max_operating_point_values;
  constexpr std::string_view noun = k_operating_point_identities_noun;
  KEL_TRY(source.begin_array(json::Expected::sequence_at_most(bound, noun)));
  const std::vector<std::string>& expected = hint->list();
  std::vector<std::string> out;  // used once the list departs from the hint
  std::size_t count = 0;
  bool repeats = true;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_element());
    if (!more) break;
    KEL_ASSIGN_OR_RETURN(std::string_view text,
                         json::read_bounded_string(source, k_record_identifier_noun, k_record_identifier_bytes));
    if (count >= bound) return source.locate(json::count_exceeded(bound, noun));
    if (repeats && count < expected.size() && text == expected[count]) {
      ++count;
      continue;
    }
    if (repeats) {
      out.reserve(std::max(expected.size(), count + 1));
      out.assign(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(count));
      repeats = false;
    }
    out.emplace_back(text);
    ++count;
  }
  if (!repeats) return IdentityList(std::move(out));
  if (count == expected.size()) return *hint;
  return IdentityList(std::vector<std::string>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(count)));
}

// One StoredQuantity (the strict record of its table), the identities read against `hint`.
template <class Source>
json::Result<StoredQuantity> read_quantity(Source& source, const IdentityList* hint) {
  json::RecordReader<Source> reader(source, StrictRecordLayout<StoredQuantity>::shape);
  KEL_TRY(reader.open());
  StoredQuantity quantity;
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, reader.next());
    if (index == json::RecordReader<Source>::k_end) break;
    if (index == 0) {  // the members in table order: identities, values
      KEL_ASSIGN_OR_RETURN(quantity.identities, read_identities(source, hint));
    } else {
      // By the rules of OperatingPointValuesCodec, with room for as many values as the hint has.
      std::vector<double> values;
      if (hint) values.reserve(hint->size());
      KEL_TRY(json::read_bounded_list(source, k_operating_point_values_noun, k_max_operating_point_values, values,
                                      [](Source& at) { return json::read_stored_float(at, json::FloatRule::element); }));
      quantity.values = std::move(values);
    }
  }
  return quantity;
}

// One StoredOperatingPointAssignment (the strict record of its table).
template <class Source>
json::Result<StoredOperatingPointAssignment> read_assignment(Source& source, const QuantityCollection* previous) {
  json::RecordReader<Source> reader(source, StrictRecordLayout<StoredOperatingPointAssignment>::shape);
  KEL_TRY(reader.open());
  StoredOperatingPointAssignment assignment;
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, reader.next());
    if (index == json::RecordReader<Source>::k_end) break;
    KEL_ASSIGN_OR_RETURN(assignment.quantities, QuantitiesCodec::read(source, previous));
  }
  return assignment;
}

}  // namespace collection_internal

template <class Source>
json::Result<QuantityCollection> QuantitiesCodec::read(Source& source, const QuantityCollection* previous) {
  KEL_TRY(source.begin_object(json::Expected(k_expect_quantity_collection)));
  QuantityCollection out;
  const IdentityList* last = nullptr;  // the identities of the quantity read before
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_member_name(name));
    if (!more) return out;
    if (name.size() > k_quantity_name_bytes) {
      return source.locate(json::bytes_exceeded(k_quantity_name_bytes, k_quantity_name_noun));
    }
    if (out.size() >= k_max_operating_point_quantities) {
      return source.locate(json::custom("a stored operating point carries more than 64 quantities"));
    }
    std::string key(name);
    KEL_TRY(source.read_colon());
    const IdentityList* hint = last;
    if (previous) {
      if (auto same = previous->find(key); same != previous->end()) hint = &same->second.identities;
    }
    KEL_ASSIGN_OR_RETURN(StoredQuantity quantity, collection_internal::read_quantity(source, hint));
    auto [at, inserted] = out.try_emplace(std::move(key), std::move(quantity));
    if (!inserted) return source.locate(json::custom("duplicate operating point quantity `" + at->first + "`"));
    last = &at->second.identities;
  }
}

template <class Source>
json::Result<std::vector<StoredOperatingPointAssignment>> AssignmentListCodec::read(Source& source) {
  std::vector<StoredOperatingPointAssignment> out;
  KEL_TRY(json::read_bounded_list(source, k_collection_entries_noun, k_max_collection_entries, out, [&out](Source& at) {
    return collection_internal::read_assignment(at, out.empty() ? nullptr : &out.back().quantities);
  }));
  return out;
}

}  // namespace kelvane::facade::stored
