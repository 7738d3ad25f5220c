// Member tables of the reactive-limit records (names, shapes and writers).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "facade/stored/dto/member_table.h"
#include "tx/network/reactive_limits.h"

namespace kelvane::facade {

// Tags of the two variants, in variant order, and the curve styles.
inline constexpr std::array<std::string_view, 2> k_reactive_limits_tokens = {"min_max", "capability_curve"};
// These texts are the stored form itself: changing one makes values already stored under the old
// text unreadable.
inline constexpr std::array<std::string_view, 2> k_curve_style_tokens = {"constant_y_value", "straight_line_y_values"};

// Text properties: an object whose member values are texts, a repeated key keeping its last value.
struct TextPropertiesCodec {
  template <class Source>
  static json::Result<tx::PropertyMap> read(Source& source) {
    tx::PropertyMap properties;
    KEL_TRY(source.begin_object(json::k_expect_map));
    std::string_view name;
    std::string key;
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, source.next_member(name));
      if (!more) break;
      // The name is only a view, so it is copied before the value is read, which moves the source
      // on.
      key.assign(name);
      KEL_ASSIGN_OR_RETURN(std::string_view text, source.read_string(json::k_expect_string));
      // Assigning, not plain inserting, is what lets the last value win: {"a": "1", "a": "2"} ends
      // as a = "2".
      properties.insert_or_assign(key, std::string(text));
    }
    return properties;
  }
  static void write(json::Writer& writer, const tx::PropertyMap& properties) {
    writer.begin_object();
    for (const auto& [key, text] : properties) {
      writer.key(key);
      writer.string_value(text);
    }
    writer.end_object();
  }
};
// This specialization and the next must stand before the first use of the codecs for these types,
// which the tables below lead to.
template <>
struct DefaultCodec<tx::PropertyMap> : TextPropertiesCodec {};

template <>
struct DefaultCodec<tx::CurveStyle> : TagCodec<tx::CurveStyle, k_curve_style_tokens> {};

template <>
struct RecordTable<tx::MinMaxReactiveLimits> {
  using M = tx::MinMaxReactiveLimits;
  static constexpr std::string_view name = "MinMaxReactiveLimits";
  // The two bounds must be present, while `properties` may be left out. The table does not compare
  // minimum with maximum.
  static constexpr auto members = MemberList{
      member<&M::minimum_reactive_power_mvar>("minimum_reactive_power_mvar", Presence::required),
      member<&M::maximum_reactive_power_mvar>("maximum_reactive_power_mvar", Presence::required),
      member<&M::properties>("properties", Presence::defaulted),
  };
};

template <>
struct RecordTable<tx::ReactiveCapabilityCurve> {
  using C = tx::ReactiveCapabilityCurve;
  static constexpr std::string_view name = "ReactiveCapabilityCurve";
  // Table order puts `points` last, after the style and the properties. Each point is described by
  // its own table below.
  static constexpr auto members = MemberList{
      member<&C::curve_style>("curve_style", Presence::required),
      member<&C::properties>("properties", Presence::defaulted),
      member<&C::points>("points", Presence::required),
  };
};

template <>
struct RecordTable<tx::ReactiveCapabilityCurvePoint> {
  using P = tx::ReactiveCapabilityCurvePoint;
  static constexpr std::string_view name = "ReactiveCapabilityCurvePoint";
  // A point carries its own `properties`, apart from those of the curve, and they may be left out
  // as well.
  static constexpr auto members = MemberList{
      member<&P::active_power_mw>("active_power_mw", Presence::required),
      member<&P::minimum_reactive_power_mvar>("minimum_reactive_power_mvar", Presence::required),
      member<&P::maximum_reactive_power_mvar>("maximum_reactive_power_mvar", Presence::required),
      member<&P::properties>("properties", Presence::defaulted),
  };
};

}  // namespace kelvane::facade
