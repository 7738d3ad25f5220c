// Coordinate source identifiers.
#include "tx/format/egret/coordinate_source.h"

#include <span>

namespace kelvane::tx {
namespace {

// Turns a JSON value into the description an invalid-type error carries. Scalars bring their
// content along, while arrays and objects are described by their kind alone.
core::json::Unexpected unexpected_of(core::json::Value value) {
  using core::json::Unexpected;
  switch (value.kind()) {
    case core::json::ValueKind::null: return Unexpected::null();
    case core::json::ValueKind::boolean: return Unexpected::boolean(value.as_bool());
    // The three number kinds stay apart, so the error describes a number in the form in which the
    // document held it.
    case core::json::ValueKind::number: {
      const core::json::Number number = value.as_number();
      if (number.kind == core::json::NumberKind::u64) return Unexpected::unsigned_integer(number.u64);
      if (number.kind == core::json::NumberKind::i64) return Unexpected::signed_integer(number.i64);
      return Unexpected::floating(number.f64);
    }
    case core::json::ValueKind::string: return Unexpected::string(value.as_string());
    case core::json::ValueKind::array: return Unexpected::sequence();
    case core::json::ValueKind::object: return Unexpected::map();
  }
  return Unexpected::null();
}

}  // namespace

// The name is checked before `member_value`, so an unknown name gives the unknown-variant error
// even when the value beside it is not null.
core::json::Result<CoordinateSource> match_coordinate_source(std::string_view name,
                                                             std::optional<core::json::Value> member_value) {
  const std::span<const std::string_view> names(k_coordinate_source_tokens);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    if (member_value && !member_value->is_null()) {
      return core::json::invalid_type(unexpected_of(*member_value),
                                      core::json::Expected(core::json::k_expect_unit));
    }
    // The index doubles as the enumerator, so `k_coordinate_source_tokens` must list its names in
    // the numeric order of `CoordinateSource`.
    return static_cast<CoordinateSource>(i);
  }
  return core::json::unknown_variant(name, names);
}

}  // namespace kelvane::tx
