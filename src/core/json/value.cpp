// Held value trees: node decoding, member lookup, RFC 6901 pointers, equality.
#include "core/json/value.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvane::core::json {

// `root_` has no initializer of its own, so it must be set here for `kind()` to read a defined
// tag.
ValueTree::ValueTree() : root_{0, internal::header(internal::Tag::null, 0)} {}

ValueTree ValueTree::empty_container(ValueKind kind, ObjectOrder order) noexcept {
  ValueTree tree;
  if (kind == ValueKind::object) {
    // The flag is kept even with no members, so `is_sorted_object()` still tells the requested
    // order. The zero payload is never followed, since the child count is zero.
    const uint64_t flags = order == ObjectOrder::sorted ? internal::k_sorted_flag : 0;
    tree.root_ = Node{0, internal::header(internal::Tag::object, 0) | flags};
  } else {
    tree.root_ = Node{0, internal::header(internal::Tag::array, 0)};
  }
  return tree;
}

std::optional<Value> Value::find(std::string_view name) const noexcept {
  if (kind() != ValueKind::object) return std::nullopt;
  const size_t count = size();
  // The flag is trusted: names out of order under it would make the search miss members. `compare`
  // orders chars as unsigned bytes, which matches the byte-wise order.
  if (is_sorted_object()) {
    size_t low = 0, high = count;
    while (low < high) {
      // The range is half open. With 5 members the first probe is 2; if the name sorts later, low
      // becomes 3 and the next probe is 4.
      const size_t mid = low + (high - low) / 2;
      const int order = member_name(mid).compare(name);
      if (order == 0) return member_value(mid);
      if (order < 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return std::nullopt;
  }
  // Document order may repeat names, so the scan runs from the front: for {"a":1,"a":2} it finds
  // 1.
  for (size_t i = 0; i < count; ++i) {
    if (member_name(i) == name) return member_value(i);
  }
  return std::nullopt;
}

bool is_json_pointer(std::string_view pointer) noexcept {
  if (pointer.empty()) return true;
  if (pointer.front() != '/') return false;
  for (size_t i = 0; i < pointer.size(); ++i) {
    if (pointer[i] != '~') continue;
    // The length test comes first, so a trailing `~` is refused without reading past the end.
    if (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
  }
  return true;
}

std::optional<Value> Value::at_pointer(std::string_view pointer) const {
  // The loop below relies on this check: a non-empty pointer starts with '/', and each `~` has a 0
  // or 1 after it.
  if (!is_json_pointer(pointer)) return std::nullopt;
  Value current = *this;
  std::string token;
  size_t at = 0;
  while (at < pointer.size()) {
    ++at;  // the '/'
    // The last token has no '/' after it, and `min` turns npos into the pointer's end. "/a/" ends
    // with an empty token, which looks up a member named "".
    const size_t end = std::min(pointer.find('/', at), pointer.size());
    const std::string_view raw = pointer.substr(at, end - at);
    at = end;
    token.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~') {
        // Decoding in one pass keeps an unescaped `~` from joining the next character: "~01"
        // becomes "~1", not "/".
        token += raw[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        token += raw[i];
      }
    }
    switch (current.kind()) {
      case ValueKind::object: {
        auto member = current.find(token);
        if (!member) return std::nullopt;
        current = *member;
        break;
      }
      case ValueKind::array: {
        // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum
        // below cannot overflow.
        if (token.empty() || token.size() > 19) return std::nullopt;
        if (token.size() > 1 && token[0] == '0') return std::nullopt;
        uint64_t index = 0;
        for (char c : token) {
          if (c < '0' || c > '9') return std::nullopt;
          index = index * 10 + static_cast<uint64_t>(c - '0');
        }
        if (index >= current.size()) return std::nullopt;
        current = current.element(static_cast<size_t>(index));
        break;
      }
      default:
        // A scalar has no children, so a pointer with tokens left finds nothing.
        return std::nullopt;
    }
  }
  return current;
}

bool operator==(const Value& a, const Value& b) noexcept {
  // Pairs wait on a heap stack instead of in recursive calls, so deep nesting does not use up the
  // call stack.
  std::vector<std::pair<Value, Value>> pending{{a, b}};
  while (!pending.empty()) {
    // Copied out, not referenced, because the pop and the later pushes would invalidate a
    // reference.
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case ValueKind::null:
        break;
      case ValueKind::boolean:
        if (x.as_bool() != y.as_bool()) return false;
        break;
      case ValueKind::number: {
        const Number m = x.as_number(), n = y.as_number();
        // Comparing through `u64` compares the raw bits: 0.0 and -0.0 differ, and so do integer 1
        // and float 1.0.
        if (m.kind != n.kind || m.u64 != n.u64) return false;
        break;
      }
      case ValueKind::string:
        if (x.as_string() != y.as_string()) return false;
        break;
      case ValueKind::array:
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) pending.emplace_back(x.element(i), y.element(i));
        break;
      case ValueKind::object:
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
          // Members are matched by position, so {"a":1,"b":2} and {"b":2,"a":1} held in document
          // order are unequal.
          if (x.member_name(i) != y.member_name(i)) return false;
          pending.emplace_back(x.member_value(i), y.member_value(i));
        }
        break;
    }
  }
  return true;
}

}  // namespace kelvane::core::json
