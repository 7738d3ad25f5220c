// The GO Challenge 3 member checks.
#include "prob/goc3/member_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/validation/text.h"

namespace kelvane::prob {

namespace json = core::json;

namespace {

// The test is made after conversion to a double, so a number that converts to infinity is refused
// although it is a JSON number.
bool finite_number(json::Value value) noexcept {
  return value.is_number() && std::isfinite(value.as_number().as_double());
}

bool binary_number(json::Value value) noexcept {
  if (!value.is_number()) return false;
  const json::Number number = value.as_number();
  return number.kind == json::NumberKind::u64 && number.u64 <= 1;
}

// Stops at the first element that fails. An empty array passes for any test, so a caller that
// needs at least one element must check the size itself. `test` must not throw, because the
// function is `noexcept`.
template <class Test>
bool all_elements(json::Value value, Test test) noexcept {
  if (!value.is_array()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!test(value.element(i))) return false;
  }
  return true;
}

Goc3DecodeError wrong_kind(std::string_view context, std::string_view member) {
  return goc3_message(core::str_cat("required `", context, ".", member, "` has the wrong JSON type or value"));
}

}  // namespace

bool goc3_member_kind_accepts(MemberKind kind, json::Value value) noexcept {
  switch (kind) {
    case MemberKind::string: return value.is_string();
    case MemberKind::number: return finite_number(value);
    case MemberKind::integer: {
      // The two integer kinds are judged apart: `i64` is in range by its type, while `u64` also
      // has to fit below the signed maximum. A caller that reads the number afterwards must
      // therefore handle both kinds.
      if (!value.is_number()) return false;
      const json::Number number = value.as_number();
      if (number.kind == json::NumberKind::i64) return true;
      return number.kind == json::NumberKind::u64 &&
             number.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case MemberKind::binary: return binary_number(value);
    case MemberKind::object: return value.is_object();
    case MemberKind::array: return value.is_array();
    case MemberKind::string_array: return all_elements(value, [](json::Value v) { return v.is_string(); });
    case MemberKind::number_array: return all_elements(value, finite_number);
    case MemberKind::binary_array: return all_elements(value, binary_number);
  }
  // Reached only by a `MemberKind` value that matches no enumerator; such a kind accepts nothing.
  return false;
}

Goc3Result<json::Value> require_goc3_member(json::Value object, std::string_view context, std::string_view member,
                                            MemberKind kind) {
  // Absence is settled before the kind, which gives it a message of its own and makes the
  // dereference below valid.
  const std::optional<json::Value> value = object.find(member);
  if (!value) return goc3_message(core::str_cat("missing required `", context, ".", member, "`"));
  if (!goc3_member_kind_accepts(kind, *value)) return wrong_kind(context, member);
  return *value;
}

// Stops at the first failing pair, so the order of the list decides which problem is reported when
// there are several. The values themselves are dropped; a caller that needs one has to look it up
// again.
Goc3Result<void> require_goc3_members(json::Value object, std::string_view context,
                                      std::initializer_list<std::pair<std::string_view, MemberKind>> members) {
  for (const auto& [member, kind] : members) {
    auto checked = require_goc3_member(object, context, member, kind);
    if (!checked.ok()) return std::move(checked).error();
  }
  return {};
}

Goc3Result<void> require_goc3_nonnegative(json::Value object, std::string_view context, std::string_view member) {
  KEL_ASSIGN_OR_RETURN(const json::Value value, require_goc3_member(object, context, member, MemberKind::number));
  // The `number` kind has already excluded NaN, which would slip past this comparison because
  // every ordering test on NaN is false.
  if (value.as_number().as_double() < 0.0) {
    return goc3_message(core::str_cat("`", context, ".", member, "` must be nonnegative"));
  }
  return {};
}

Goc3Result<json::Value> require_goc3_object_member(json::Value object, std::string_view context,
                                                   std::string_view member) {
  const std::optional<json::Value> value = object.find(member);
  // An absent member and one of another kind get the same message, unlike in
  // `require_goc3_member`.
  if (!value || !value->is_object()) {
    return goc3_message(core::str_cat("missing required object `", context, ".", member, "`"));
  }
  return *value;
}

Goc3Result<void> reject_unlisted_goc3_members(json::Value object, std::string_view context,
                                              std::span<const std::string_view> allowed) {
  std::optional<std::string_view> first;
  for (std::size_t m = 0; m < object.size(); ++m) {
    const std::string_view name = object.member_name(m);
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
    // Keeps the smallest unknown name and does not stop at the first, so the message does not
    // depend on the order of members in the document. With unknown members "zeta" and then
    // "alpha", it names "alpha".
    if (!first || name < *first) first = name;
  }
  if (first) return goc3_message(core::str_cat("`", context, "` contains unknown field `", *first, "`"));
  return {};
}

// Only the array itself is checked: an empty one passes, and the elements are left to the caller's
// later checks.
Goc3Result<void> require_goc3_array_section(json::Value object, std::string_view context, std::string_view member) {
  const std::optional<json::Value> value = object.find(member);
  if (!value) return goc3_message(core::str_cat("missing required section `", context, ".", member, "`"));
  if (!value->is_array()) return goc3_message(core::str_cat("required `", context, ".", member, "` is not an array"));
  return {};
}

Goc3Result<void> check_goc3_optional_member(json::Value object, std::string_view context, std::string_view member,
                                            MemberKind kind) {
  const std::optional<json::Value> value = object.find(member);
  // An absent member is accepted silently, so success does not mean the member can be read.
  if (value && !goc3_member_kind_accepts(kind, *value)) return wrong_kind(context, member);
  return {};
}

}  // namespace kelvane::prob
