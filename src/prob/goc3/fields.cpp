// Kind-preserving member readers of GO Challenge 3 sections.
#include "prob/goc3/fields.h"

#include <limits>

#include "core/validation/text.h"

namespace kelvane::prob {

namespace json = core::json;

Goc3Result<double> json_number_field(json::Value object, std::string_view key) {
  std::optional<json::Value> member = object.find(key);
  // Absence and a wrong kind share one message, so a string such as "5" is also reported as
  // missing.
  if (!member || !member->is_number()) return goc3_message(core::str_cat("missing numeric field `", key, "`"));
  return member->as_number().as_double();
}

Goc3Result<std::int64_t> json_integer_field(json::Value object, std::string_view key) {
  std::optional<json::Value> member = object.find(key);
  if (member && member->is_number()) {
    const json::Number number = member->as_number();
    if (number.kind == json::NumberKind::i64) return number.i64;
    // Unsigned values pass only up to 9223372036854775807. One more falls through to the error
    // below, where the cast would otherwise have produced a negative number.
    if (number.kind == json::NumberKind::u64 &&
        number.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number.u64);
    }
  }
  return goc3_message(core::str_cat("missing integer field `", key, "`"));
}

Goc3Result<json::Value> read_initial_status(json::Value object) {
  std::optional<json::Value> member = object.find("initial_status");
  if (!member || !member->is_object()) return goc3_message("missing object field `initial_status`");
  return *member;
}

// An empty array gives an empty vector. The first element that is not a number ends the read, and
// the values gathered so far are discarded.
Goc3Result<std::vector<double>> json_number_array(json::Value value) {
  if (!value.is_array()) return goc3_message("expected an array of numbers");
  std::vector<double> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json::Value element = value.element(i);
    if (!element.is_number()) return goc3_message("expected a number");
    out.push_back(element.as_number().as_double());
  }
  return out;
}

Goc3Result<std::vector<std::vector<double>>> read_number_arrays(json::Value elements) {
  if (!elements.is_array()) return goc3_message("expected an array of arrays");
  std::vector<std::vector<double>> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // The inner arrays may differ in length, as no common length is demanded here. A failure
    // inside one of them is returned unchanged, so its message does not say which array it was.
    KEL_ASSIGN_OR_RETURN(std::vector<double> numbers, json_number_array(elements.element(i)));
    out.push_back(std::move(numbers));
  }
  return out;
}

Goc3Result<json::Value> json_required_field(json::Value object, std::string_view label, std::string_view field,
                                            json::ValueKind kind) {
  std::optional<json::Value> member = object.find(field);
  if (!member) return goc3_message(core::str_cat("missing required `", label, ".", field, "`"));
  // The kinds must be equal, with no conversion between them. Absence was answered above with its
  // own message, so the two cases stay distinguishable.
  if (member->kind() != kind) {
    return goc3_message(core::str_cat("required `", label, ".", field, "` has the wrong JSON type or value"));
  }
  return *member;
}

// `flag` is written only when the result is true; on false it keeps the caller's value. A number
// held as `i64` or as a float is refused whatever its value, so 1.0 does not count as 1.
bool is_binary_integer(json::Value value, bool& flag) noexcept {
  if (!value.is_number()) return false;
  const json::Number number = value.as_number();
  if (number.kind != json::NumberKind::u64 || number.u64 > 1) return false;
  flag = number.u64 == 1;
  return true;
}

Goc3Result<std::vector<bool>> read_binary_flags(json::Value array, std::string_view name) {
  // The kind of `array` is not tested here, so the caller has to establish that it is an array.
  std::vector<bool> out;
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    bool flag = false;
    if (!is_binary_integer(array.element(i), flag)) {
      return goc3_message(core::str_cat(name, "[", i, "] is not the binary integer 0 or 1"));
    }
    out.push_back(flag);
  }
  return out;
}

}  // namespace kelvane::prob
