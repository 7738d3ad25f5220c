// Stored records of sets and geographic layers: points and coordinate spaces.
#include "facade/stored/dto/set_records.h"

#include <span>
#include <utility>

#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/held_values.h"

namespace kelvane::facade::stored {
namespace {

constexpr std::string_view k_space_member = "space";
constexpr std::string_view k_expect_coordinate_space = "internally tagged enum CoordinateSpace";

// The member of that name, refusing a second one.
json::Result<std::optional<json::Value>> single_member(json::Value object, std::string_view name) {
  std::optional<json::Value> found;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) != name) continue;
    if (found) return json::duplicate_field(name);
    found = object.member_value(i);
  }
  return found;
}

json::Result<tx::CoordinateSpace> interpret_space(json::Value value) {
  if (!value.is_object()) return invalid_type_of(value, json::Expected(k_expect_coordinate_space));
  tx::CoordinateSpace out;
  KEL_JSON_ASSIGN_OR_RETURN(std::optional<json::Value> tag, single_member(value, k_space_member));
  if (!tag) return json::missing_field(k_space_member);
  {
    json::HeldReader held(*tag);
    KEL_JSON_ASSIGN_OR_RETURN(std::size_t index, json::read_variant(held, std::span<const std::string_view>(
                                                                              tx::k_coordinate_space_tokens)));
    out.kind = static_cast<tx::CoordinateSpaceKind>(index);
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string_view name = value.member_name(i);
    if (name == k_space_member) continue;
    const bool takes_crs =
        out.kind == tx::CoordinateSpaceKind::geographic || out.kind == tx::CoordinateSpaceKind::projected;
    const bool known = (takes_crs && name == "crs") || (out.kind == tx::CoordinateSpaceKind::diagram && name == "canvas");
    if (!known) {
      std::string_view names[2] = {k_space_member, takes_crs ? std::string_view("crs") : std::string_view("canvas")};
      const std::size_t count = out.kind == tx::CoordinateSpaceKind::unknown ? 1 : 2;
      return json::unknown_field(name, std::span<const std::string_view>(names, count));
    }
  }
  if (out.kind == tx::CoordinateSpaceKind::diagram) {
    KEL_JSON_ASSIGN_OR_RETURN(std::optional<json::Value> canvas, single_member(value, "canvas"));
    if (canvas && !canvas->is_null()) {
      json::HeldReader held(*canvas);
      KEL_JSON_ASSIGN_OR_RETURN(tx::Canvas read, read_record<tx::Canvas>(held));
      out.canvas = std::move(read);
    }
  } else if (out.kind != tx::CoordinateSpaceKind::unknown) {
    KEL_JSON_ASSIGN_OR_RETURN(std::optional<json::Value> crs, single_member(value, "crs"));
    if (crs && !crs->is_null()) {
      json::HeldReader held(*crs);
      KEL_JSON_ASSIGN_OR_RETURN(std::string text, DefaultCodec<std::string>::read(held));
      out.crs = std::move(text);
    }
  }
  return out;
}

}  // namespace

void GeoPointCodec::write(json::Writer& writer, const GeoPoint& point) {
  writer.begin_array(2);
  writer.float_value(point[0]);
  writer.float_value(point[1]);
  writer.end_array();
}

template <class Source>
json::Result<tx::CoordinateSpace> CoordinateSpaceCodec::read(Source& source) {
  KEL_JSON_ASSIGN_OR_RETURN(json::ValueKind kind, source.peek_kind());
  if (kind != json::ValueKind::object) KEL_JSON_TRY(source.begin_object(json::Expected(k_expect_coordinate_space)));
  return with_held_value(source, interpret_space);
}

template json::Result<tx::CoordinateSpace> CoordinateSpaceCodec::read<json::Reader>(json::Reader&);
template json::Result<tx::CoordinateSpace> CoordinateSpaceCodec::read<json::HeldReader>(json::HeldReader&);

void CoordinateSpaceCodec::write(json::Writer& writer, const tx::CoordinateSpace& space) {
  writer.begin_object();
  writer.key(k_space_member);
  writer.string_value(tx::k_coordinate_space_tokens[static_cast<std::size_t>(space.kind)]);
  switch (space.kind) {
    case tx::CoordinateSpaceKind::geographic:
    case tx::CoordinateSpaceKind::projected:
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
