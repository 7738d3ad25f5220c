// Readers and writer of reactive limits, for JSON text and held values.
#include "facade/stored/dto/reactive_limits.h"

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/reactive_limits_tables.h"

namespace kelvane::facade {

namespace {

constexpr std::string_view k_adjacent_expectation = "adjacently tagged enum ReactiveLimits";
// Room reserved at most for a held list of points; a longer list grows while it is read.
constexpr std::size_t k_max_reserved_points = 21845;

// Floats read with the kind known follow the stored convention; limits held before their kind
// must hold JSON numbers.
enum class Floats : std::uint8_t { stored, numbers_only };

template <Floats F, class Source>
json::Result<double> read_limit_float(Source& source) {
  if constexpr (F == Floats::stored) {
    return json::read_stored_float(source, json::FloatRule::value);
  } else {
    return source.read_f64(json::k_expect_f64);
  }
}

template <class Source>
json::Result<tx::CurveStyle> read_curve_style(Source& source) {
  const std::span<const std::string_view> styles(k_curve_style_tokens);
  if constexpr (std::is_same_v<Source, json::Reader>) {
    KEL_JSON_ASSIGN_OR_RETURN(std::size_t index, json::read_variant(source, styles));
    return static_cast<tx::CurveStyle>(index);
  } else {
    json::Value value = source.take();
    std::size_t index = 0;
    if (value.is_string()) {
      KEL_JSON_ASSIGN_OR_RETURN(index, json::match_variant(value.as_string(), styles));
    } else if (value.is_object()) {
      if (value.size() != 1) return json::invalid_value(json::Unexpected::map(), json::Expected("map with a single key"));
      KEL_JSON_ASSIGN_OR_RETURN(index, json::match_variant(value.member_name(0), styles));
      if (!value.member_value(0).is_null()) return invalid_type_of(value.member_value(0), json::k_expect_unit);
    } else {
      return invalid_type_of(value, json::Expected("string or map"));
    }
    return static_cast<tx::CurveStyle>(index);
  }
}

template <Floats F, class Source>
json::Result<tx::MinMaxReactiveLimits> read_min_max(Source& source) {
  json::RecordReader<Source> record(source, RecordLayout<tx::MinMaxReactiveLimits>::shape);
  KEL_JSON_TRY(record.open());
  tx::MinMaxReactiveLimits out;
  while (true) {
    KEL_JSON_ASSIGN_OR_RETURN(std::size_t index, record.next());
    if (index == json::RecordReader<Source>::k_end) break;
    switch (index) {
      case 0: {
        KEL_JSON_ASSIGN_OR_RETURN(out.minimum_reactive_power_mvar, read_limit_float<F>(source));
        break;
      }
      case 1: {
        KEL_JSON_ASSIGN_OR_RETURN(out.maximum_reactive_power_mvar, read_limit_float<F>(source));
        break;
      }
      default: {
        KEL_JSON_ASSIGN_OR_RETURN(out.properties, TextPropertiesCodec::read(source));
        break;
      }
    }
  }
  return out;
}

template <Floats F, class Source>
json::Result<tx::ReactiveCapabilityCurvePoint> read_point(Source& source) {
  json::RecordReader<Source> record(source, RecordLayout<tx::ReactiveCapabilityCurvePoint>::shape);
  KEL_JSON_TRY(record.open());
  tx::ReactiveCapabilityCurvePoint out;
  while (true) {
    KEL_JSON_ASSIGN_OR_RETURN(std::size_t index, record.next());
    if (index == json::RecordReader<Source>::k_end) break;
    switch (index) {
      case 0: {
        KEL_JSON_ASSIGN_OR_RETURN(out.active_power_mw, read_limit_float<F>(source));
        break;
      }
      case 1: {
        KEL_JSON_ASSIGN_OR_RETURN(out.minimum_reactive_power_mvar, read_limit_float<F>(source));
        break;
      }
      case 2: {
        KEL_JSON_ASSIGN_OR_RETURN(out.maximum_reactive_power_mvar, read_limit_float<F>(source));
        break;
      }
      default: {
        KEL_JSON_ASSIGN_OR_RETURN(out.properties, TextPropertiesCodec::read(source));
        break;
      }
    }
  }
  return out;
}

template <Floats F, class Source>
json::Result<std::vector<tx::ReactiveCapabilityCurvePoint>> read_points(Source& source) {
  std::vector<tx::ReactiveCapabilityCurvePoint> points;
  KEL_JSON_TRY(source.begin_array(json::k_expect_sequence));
  if constexpr (std::is_same_v<Source, json::HeldReader>) {
    points.reserve(std::min(source.remaining_elements(), k_max_reserved_points));
  }
  while (true) {
    KEL_JSON_ASSIGN_OR_RETURN(bool more, source.next_element());
    if (!more) break;
    KEL_JSON_ASSIGN_OR_RETURN(tx::ReactiveCapabilityCurvePoint point, read_point<F>(source));
    points.push_back(std::move(point));
  }
  return points;
}

template <Floats F, class Source>
json::Result<tx::ReactiveCapabilityCurve> read_curve(Source& source) {
  json::RecordReader<Source> record(source, RecordLayout<tx::ReactiveCapabilityCurve>::shape);
  KEL_JSON_TRY(record.open());
  tx::ReactiveCapabilityCurve out;
  while (true) {
    KEL_JSON_ASSIGN_OR_RETURN(std::size_t index, record.next());
    if (index == json::RecordReader<Source>::k_end) break;
    switch (index) {
      case 0: {
        KEL_JSON_ASSIGN_OR_RETURN(out.curve_style, read_curve_style(source));
        break;
      }
      case 1: {
        KEL_JSON_ASSIGN_OR_RETURN(out.properties, TextPropertiesCodec::read(source));
        break;
      }
      default: {
        KEL_JSON_ASSIGN_OR_RETURN(out.points, read_points<F>(source));
        break;
      }
    }
  }
  return out;
}

template <Floats F, class Source>
json::Result<tx::ReactiveLimits> read_variant_limits(std::size_t variant, Source& source) {
  if (variant == 0) {
    KEL_JSON_ASSIGN_OR_RETURN(tx::MinMaxReactiveLimits limits, read_min_max<F>(source));
    return tx::ReactiveLimits(std::move(limits));
  }
  KEL_JSON_ASSIGN_OR_RETURN(tx::ReactiveCapabilityCurve curve, read_curve<F>(source));
  return tx::ReactiveLimits(std::move(curve));
}

template <class Source>
json::Result<tx::ReactiveLimits> read_reactive_limits(Source& source) {
  const std::span<const std::string_view> kinds(k_reactive_limits_tokens);
  const json::Expected adjacent(k_adjacent_expectation);
  KEL_JSON_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());

  if (kind == json::ValueKind::array) {
    KEL_JSON_TRY(source.begin_array(adjacent));
    KEL_JSON_ASSIGN_OR_RETURN(bool has_kind, source.next_element());
    if (!has_kind) return located(source, json::invalid_length(0, adjacent));
    KEL_JSON_ASSIGN_OR_RETURN(std::size_t variant, json::read_variant(source, kinds));
    KEL_JSON_ASSIGN_OR_RETURN(bool has_limits, source.next_element());
    if (!has_limits) return located(source, json::invalid_length(1, adjacent));
    KEL_JSON_ASSIGN_OR_RETURN(tx::ReactiveLimits limits, read_variant_limits<Floats::stored>(variant, source));
    if constexpr (std::is_same_v<Source, json::Reader>) {
      KEL_JSON_ASSIGN_OR_RETURN(bool extra, source.next_element());
      if (extra) return trailing_characters(source);
    } else {
      const std::size_t extra = source.remaining_elements();
      if (extra > 0) return json::invalid_length(2 + extra, json::Expected::elements_in_sequence(2));
      KEL_JSON_ASSIGN_OR_RETURN(bool closed, source.next_element());
      (void)closed;
    }
    return limits;
  }

  KEL_JSON_TRY(source.begin_object(adjacent));
  std::optional<std::size_t> variant;
  std::optional<tx::ReactiveLimits> limits;
  std::optional<json::ValueTree> held_limits;
  std::string_view name;
  while (true) {
    KEL_JSON_ASSIGN_OR_RETURN(bool more, source.next_member_name(name));
    if (!more) break;
    if (name == "kind") {
      if (variant) return located(source, json::duplicate_field("kind"));
      KEL_JSON_TRY(source.read_colon());
      KEL_JSON_ASSIGN_OR_RETURN(variant, json::read_variant(source, kinds));
      if (held_limits) {
        json::Result<tx::ReactiveLimits> read = read_adjacent_reactive_limits_buffered(*variant, held_limits->root());
        if (!read.ok()) return located(source, std::move(read).error());
        limits = std::move(read).value();
        held_limits.reset();
      }
    } else if (name == "limits") {
      if (limits || held_limits) return located(source, json::duplicate_field("limits"));
      KEL_JSON_TRY(source.read_colon());
      if (variant) {
        KEL_JSON_ASSIGN_OR_RETURN(limits, read_variant_limits<Floats::stored>(*variant, source));
      } else {
        KEL_JSON_ASSIGN_OR_RETURN(held_limits, hold_value(source));
      }
    } else {
      KEL_JSON_TRY(source.read_colon());
      KEL_JSON_TRY(source.skip_value());
    }
  }
  if (!variant) return located(source, json::missing_field("kind"));
  if (!limits) return located(source, json::missing_field("limits"));
  return std::move(*limits);
}

}  // namespace

json::Result<tx::ReactiveLimits> read_reactive_capability_curve_text(json::Reader& reader) {
  return read_reactive_limits(reader);
}

json::Result<tx::ReactiveLimits> read_reactive_capability_curve_buffered(json::Value value) {
  json::HeldReader held(value);
  return read_reactive_limits(held);
}

json::Result<tx::ReactiveLimits> read_adjacent_reactive_limits_buffered(std::size_t variant, json::Value limits) {
  json::HeldReader held(limits);
  return read_variant_limits<Floats::numbers_only>(variant, held);
}

json::Result<std::vector<tx::ReactiveCapabilityCurvePoint>> read_capability_curve_points_buffered(
    json::Value points) {
  json::HeldReader held(points);
  return read_points<Floats::numbers_only>(held);
}

void write_reactive_limits(json::Writer& writer, const tx::ReactiveLimits& limits) {
  writer.begin_object();
  writer.key("kind");
  writer.string_value(k_reactive_limits_tokens[limits.index()]);
  writer.key("limits");
  if (const auto* min_max = std::get_if<tx::MinMaxReactiveLimits>(&limits)) {
    write_record(writer, *min_max);
  } else {
    write_record(writer, std::get<tx::ReactiveCapabilityCurve>(limits));
  }
  writer.end_object();
}

}  // namespace kelvane::facade
