// Readers and writer of reactive limits, for JSON text and held values.
#include "facade/stored/dto/reactive_limits.h"

#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/reactive_limits_tables.h"

namespace kelvane::facade {

namespace {

// Reads and writes reactive limits stored as a tag plus its limits, with one code path serving
// both JSON text and held values. The read entry points hand their source to a shared template,
// which finds the tag and lets the tag's index choose the record table for the limits. Limits that
// come before the tag are parked in a value tree and read through the held road once the tag is
// known. Writing needs no such step, as it puts the tag first.
constexpr std::string_view k_adjacent_expectation = "adjacently tagged enum ReactiveLimits";

// The limits of a known variant, from text or from a held value (limits met before their kind):
// the records' own tables, so both roads read the same stored floats with the same messages.
template <class Source>
json::Result<tx::ReactiveLimits> read_variant_limits(std::size_t variant, Source& source) {
  // Index 0 is min_max; any other index is read as a curve, so a third tag would need its own
  // branch here.
  if (variant == 0) {
    KEL_ASSIGN_OR_RETURN(tx::MinMaxReactiveLimits limits, read_record<tx::MinMaxReactiveLimits>(source));
    return limits;
  }
  KEL_ASSIGN_OR_RETURN(tx::ReactiveCapabilityCurve curve, read_record<tx::ReactiveCapabilityCurve>(source));
  return curve;
}

template <class Source>
json::Result<tx::ReactiveLimits> read_reactive_limits(Source& source) {
  const std::span<const std::string_view> kinds(k_reactive_limits_tokens);
  const json::Expected adjacent(k_adjacent_expectation);
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());

  if (kind == json::ValueKind::array) {
    KEL_TRY(source.begin_array(adjacent));
    KEL_ASSIGN_OR_RETURN(bool has_kind, source.next_element());
    // An empty array is refused with length 0, and ["min_max"] further down with length 1.
    if (!has_kind) return located(source, json::invalid_length(0, adjacent));
    KEL_ASSIGN_OR_RETURN(std::size_t variant, read_adjacent_tag(source, kinds));
    KEL_ASSIGN_OR_RETURN(bool has_limits, source.next_element());
    if (!has_limits) return located(source, json::invalid_length(1, adjacent));
    KEL_ASSIGN_OR_RETURN(tx::ReactiveLimits limits, read_variant_limits(variant, source));
    // The roads differ on surplus elements. Text stops at the third one and reports trailing
    // characters; a held array knows its size, so [kind, limits, 1, 2] gives extra = 2 and reports
    // length 4.
    if constexpr (std::is_same_v<Source, json::Reader>) {
      KEL_ASSIGN_OR_RETURN(bool extra, source.next_element());
      if (extra) return trailing_characters(source);
    } else {
      const std::size_t extra = source.remaining_elements();
      if (extra > 0) return json::invalid_length(2 + extra, json::Expected::elements_in_sequence(2));
      KEL_ASSIGN_OR_RETURN(bool closed, source.next_element());
      (void)closed;
    }
    return limits;
  }

  KEL_TRY(source.begin_object(adjacent));
  std::optional<std::size_t> variant;
  std::optional<tx::ReactiveLimits> limits;
  // Filled only while `limits` has been met and `kind` has not.
  std::optional<json::ValueTree> held_limits;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, source.next_member_name(name));
    if (!more) break;
    if (name == "kind") {
      if (variant) return source.locate_at_next_character(json::duplicate_field("kind"));
      KEL_TRY(source.read_colon());
      KEL_ASSIGN_OR_RETURN(variant, read_adjacent_tag(source, kinds));
      if (held_limits) {
        json::Result<tx::ReactiveLimits> read = read_adjacent_reactive_limits_buffered(*variant, held_limits->root());
        if (!read.ok()) return located(source, std::move(read).error());
        limits = std::move(read).value();
        held_limits.reset();
      }
    } else if (name == "limits") {
      // Both places are tested, since an earlier `limits` member may be read already or still be
      // held.
      if (limits || held_limits) return source.locate_at_next_character(json::duplicate_field("limits"));
      KEL_TRY(source.read_colon());
      if (variant) {
        KEL_ASSIGN_OR_RETURN(limits, read_variant_limits(*variant, source));
      } else {
        KEL_ASSIGN_OR_RETURN(held_limits, hold_value(source));
      }
    } else {
      KEL_TRY(source.read_colon());
      KEL_TRY(source.skip_value());
    }
  }
  // `kind` is tested first, so {} and an object with `limits` alone both report `kind`. Past this
  // test nothing is held any more, and empty limits mean that the member never came.
  if (!variant) return located(source, json::missing_field("kind"));
  if (!limits) return located(source, json::missing_field("limits"));
  return std::move(*limits);
}

}  // namespace

// Reads either variant, not only curves.
json::Result<tx::ReactiveLimits> read_reactive_capability_curve_text(json::Reader& reader) {
  return read_reactive_limits(reader);
}

json::Result<tx::ReactiveLimits> read_reactive_capability_curve_buffered(json::Value value) {
  json::HeldReader held(value);
  return read_reactive_limits(held);
}

json::Result<tx::ReactiveLimits> read_adjacent_reactive_limits_buffered(std::size_t variant, json::Value limits) {
  json::HeldReader held(limits);
  return read_variant_limits(variant, held);
}

json::Result<std::vector<tx::ReactiveCapabilityCurvePoint>> read_capability_curve_points_buffered(
    json::Value points) {
  json::HeldReader held(points);
  return DefaultCodec<std::vector<tx::ReactiveCapabilityCurvePoint>>::read(held);
}

void write_reactive_limits(json::Writer& writer, const tx::ReactiveLimits& limits) {
  writer.begin_object();
  writer.key("kind");
  // The variant's index picks the tag, so the token array must keep the order of the variant's
  // alternatives.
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
