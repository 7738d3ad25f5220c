// Stored records of sets and geographic layers: points and coordinate spaces.
#include "facade/stored/dto/set_records.h"

#include <span>
#include <type_traits>
#include <utility>

#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/tagged_union.h"

namespace kelvane::facade::stored {
namespace {

constexpr std::string_view k_space_member = "space";
// Shared by the early refusal in CoordinateSpaceCodec::read and the object check in
// interpret_space, so both report the same expectation.
constexpr std::string_view k_expect_coordinate_space = "internally tagged enum CoordinateSpace";

// The member of that name, refusing a second one.
json::Result<std::optional<json::Value>> single_set_member(json::Value object, std::string_view name) {
  // The scan goes on after a match, because a repeat can come later in the object. A second member
  // is refused even when its value equals the first, and an empty optional means the name never
  // occurred.
  std::optional<json::Value> found;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) != name) continue;
    if (found) return json::duplicate_field(name);
    found = object.member_value(i);
  }
  return found;
}

// The member a variant of the space takes ("crs" or "canvas"), null meaning absent.
json::Status read_space_member(json::Value value, tx::CoordinateSpace& out) {
  // A null leaves crs or canvas unset, so it reads back like a missing member and write then
  // leaves it out.
  if (value.is_null()) return {};
  json::HeldReader held(value);
  // The kind must be set before this call. Whatever is not a diagram is read as a crs string, so
  // interpret_space has to keep the unknown kind away from here.
  if (out.kind == tx::CoordinateSpaceKind::diagram) {
    KEL_ASSIGN_OR_RETURN(tx::Canvas canvas, read_record<tx::Canvas>(held));
    out.canvas = std::move(canvas);
  } else {
    KEL_ASSIGN_OR_RETURN(std::string text, DefaultCodec<std::string>::read(held));
    out.crs = std::move(text);
  }
  return {};
}

// The object form takes "space" anywhere and the variant's one member by name, skipping the others;
// the array form is the tag, then at most that one member. `positions`: the tag may also be the
// variant's position (a held value only).
json::Result<tx::CoordinateSpace> interpret_space(json::Value value, bool positions) {
  const std::span<const std::string_view> tags(tx::k_coordinate_space_tokens);
  tx::CoordinateSpace out;
  const auto take_tag = [&](json::Value tag) -> json::Status {
    KEL_ASSIGN_OR_RETURN(std::size_t index, tagged_union_internal::read_tag_value(tag, tags, positions));
    // The tag's index becomes the enum value, so k_coordinate_space_tokens must list its tokens in
    // enumerator order; write indexes the same table the other way.
    out.kind = static_cast<tx::CoordinateSpaceKind>(index);
    return {};
  };
  if (value.is_array()) {
    if (value.size() == 0) return json::missing_field(k_space_member);
    KEL_TRY(take_tag(value.element(0)));
    const std::size_t rest = value.size() - 1;
    // For a projected space given as three elements, rest is 2 and takes is 1, so the array is
    // refused with length 2: the tag is not counted. An unknown space takes nothing after its tag.
    const std::size_t takes = out.kind == tx::CoordinateSpaceKind::unknown ? 0 : 1;
    if (rest > takes) return json::invalid_length(rest, json::Expected::elements_in_sequence(takes));
    if (rest == 1) KEL_TRY(read_space_member(value.element(1), out));
    return out;
  }
  if (!value.is_object()) return invalid_type_of(value, json::Expected(k_expect_coordinate_space));
  KEL_ASSIGN_OR_RETURN(std::optional<json::Value> tag, single_set_member(value, k_space_member));
  if (!tag) return json::missing_field(k_space_member);
  // The tag is settled first, wherever it stands in the object, since it decides which other
  // member is looked up.
  KEL_TRY(take_tag(*tag));
  if (out.kind == tx::CoordinateSpaceKind::unknown) return out;
  // A crs on a diagram, or a canvas on a projected space, is never looked up, so it is skipped
  // even if repeated.
  const std::string_view name = out.kind == tx::CoordinateSpaceKind::diagram ? "canvas" : "crs";
  KEL_ASSIGN_OR_RETURN(std::optional<json::Value> member, single_set_member(value, name));
  if (member) KEL_TRY(read_space_member(*member, out));
  return out;
}

}  // namespace

void GeoPointCodec::write(json::Writer& writer, const GeoPoint& point) {
  writer.begin_array(2);
  writer.float_value(point[0]);
  writer.float_value(point[1]);
  writer.end_array();
}

// Scalars are turned away at the peek, before anything is held; begin_object is called there for
// the error it returns. Objects and arrays are held whole, because the tag may follow the member
// it governs.
template <class Source>
json::Result<tx::CoordinateSpace> CoordinateSpaceCodec::read(Source& source) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  if (kind != json::ValueKind::object && kind != json::ValueKind::array) {
    KEL_TRY(source.begin_object(json::Expected(k_expect_coordinate_space)));
  }
  constexpr bool k_positions = std::is_same_v<Source, json::HeldReader>;
  return with_held_value(source, [](json::Value value) { return interpret_space(value, k_positions); });
}

// The body of read lives in this source file, so other files can link against just these two
// sources. A further source type needs its own line here.
template json::Result<tx::CoordinateSpace> CoordinateSpaceCodec::read<json::Reader>(json::Reader&);
template json::Result<tx::CoordinateSpace> CoordinateSpaceCodec::read<json::HeldReader>(json::HeldReader&);

void CoordinateSpaceCodec::write(json::Writer& writer, const tx::CoordinateSpace& space) {
  writer.begin_object();
  writer.key(k_space_member);
  writer.string_value(tx::k_coordinate_space_tokens[static_cast<std::size_t>(space.kind)]);
  switch (space.kind) {
    case tx::CoordinateSpaceKind::geographic:
    case tx::CoordinateSpaceKind::projected:
      // Which member is written depends on the kind alone: a canvas left on a projected space is
      // dropped, and a missing crs leaves just the tag.
      if (space.crs) {
        writer.key("crs");
        writer.string_value(*space.crs);
      }
      break;
    case tx::CoordinateSpaceKind::diagram:
      if (space.canvas) {
        writer.key("canvas");
        write_record(writer, *space.canvas);
      }
      break;
    case tx::CoordinateSpaceKind::unknown:
      break;
  }
  writer.end_object();
}

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

// These definitions pair with the extern template lines at the end of the header. A record listed
// there but not here would leave its users with unresolved symbols at link time.
KELVANE_RECORD_CODE(template, stored::GeoLayer);
KELVANE_RECORD_CODE(template, stored::ContingencySet);
KELVANE_RECORD_CODE(template, stored::SubsystemSet);
KELVANE_RECORD_CODE(template, stored::MonitoredSet);

}  // namespace kelvane::facade
