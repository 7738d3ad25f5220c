// The checks in which the GO Challenge 3 problem decoder states what a document must hold: a member
// present and of a kind, a non-negative number, an object or array member, and no member outside
// an allowed list. Messages name the member as "{context}.{member}".
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "core/json/value.h"
#include "prob/goc3/decode_error.h"

namespace kelvane::prob {

enum class MemberKind : std::uint8_t {
  string,        // any string
  number,        // any number finite as a float
  integer,       // an integer in the signed 64-bit range (2.0 refused)
  binary,        // the unsigned integers 0 and 1
  object,
  array,         // whatever it holds
  string_array,  // strings only
  number_array,  // numbers finite as floats only
  binary_array,  // 0 and 1 only
};

// Whether the value is of the kind.
bool goc3_member_kind_accepts(MemberKind kind, core::json::Value value) noexcept;

// The member when present and of the kind: "missing required `{context}.{member}`", "required
// `{context}.{member}` has the wrong JSON type or value".
Goc3Result<core::json::Value> require_goc3_member(core::json::Value object, std::string_view context,
                                                  std::string_view member, MemberKind kind);
// `require_goc3_member` for each pair in order.
Goc3Result<void> require_goc3_members(core::json::Value object, std::string_view context,
                                      std::initializer_list<std::pair<std::string_view, MemberKind>> members);
// A number not below zero (-0.0 passes): "`{context}.{member}` must be nonnegative".
Goc3Result<void> require_goc3_nonnegative(core::json::Value object, std::string_view context, std::string_view member);
// "missing required object `{context}.{member}`" when absent or not an object.
Goc3Result<core::json::Value> require_goc3_object_member(core::json::Value object, std::string_view context,
                                                         std::string_view member);
// The byte-wise first member name outside `allowed`: "`{context}` contains unknown field `{name}`".
Goc3Result<void> reject_unlisted_goc3_members(core::json::Value object, std::string_view context,
                                              std::span<const std::string_view> allowed);
// "missing required section `{context}.{member}`", "required `{context}.{member}` is not an array".
Goc3Result<void> require_goc3_array_section(core::json::Value object, std::string_view context,
                                            std::string_view member);
// A member that may be absent; when present it must be of the kind (the wrong-kind message).
Goc3Result<void> check_goc3_optional_member(core::json::Value object, std::string_view context,
                                            std::string_view member, MemberKind kind);

}  // namespace kelvane::prob
