// Held value trees: node decoding, member lookup, RFC 6901 pointers, equality.
#include "core/json/value.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/json/value_internal.h"

namespace kelvane::core::json {

using internal::Tag;

ValueTree::ValueTree() : nodes_{Node{0, internal::header(Tag::null, 0)}} {}

namespace {
const ValueTree::Node& node_of(const std::vector<ValueTree::Node>& nodes, size_t index) { return nodes[index]; }
}  // namespace

ValueKind Value::kind() const noexcept {
  if (tree_ == nullptr) return ValueKind::null;
  switch (internal::tag_of(node_of(tree_->nodes_, index_))) {
    case Tag::null: return ValueKind::null;
    case Tag::false_value:
    case Tag::true_value: return ValueKind::boolean;
    case Tag::u64:
    case Tag::i64:
    case Tag::f64: return ValueKind::number;
    case Tag::string: return ValueKind::string;
    case Tag::array: return ValueKind::array;
    case Tag::object: return ValueKind::object;
  }
  return ValueKind::null;
}

bool Value::as_bool() const noexcept { return internal::tag_of(tree_->nodes_[index_]) == Tag::true_value; }

Number Value::as_number() const noexcept {
  const auto& node = tree_->nodes_[index_];
  switch (internal::tag_of(node)) {
    case Tag::u64: return Number::from_u64(node.payload);
    case Tag::i64: return Number::from_i64(static_cast<int64_t>(node.payload));
    case Tag::f64: return Number::from_f64(std::bit_cast<double>(node.payload));
    default: return Number{};
  }
}

std::string_view Value::as_string() const noexcept {
  const auto& node = tree_->nodes_[index_];
  return std::string_view(tree_->arena_.data() + node.payload, internal::length_of(node));
}

size_t Value::size() const noexcept {
  if (tree_ == nullptr) return 0;
  const auto& node = tree_->nodes_[index_];
  const Tag tag = internal::tag_of(node);
  return (tag == Tag::array || tag == Tag::object) ? internal::length_of(node) : 0;
}

Value Value::element(size_t index) const noexcept {
  return Value{tree_, tree_->nodes_[index_].payload + index};
}

std::string_view Value::member_name(size_t index) const noexcept {
  return Value{tree_, tree_->nodes_[index_].payload + 2 * index}.as_string();
}

Value Value::member_value(size_t index) const noexcept {
  return Value{tree_, tree_->nodes_[index_].payload + 2 * index + 1};
}

bool Value::is_sorted_object() const noexcept {
  return tree_ != nullptr && (tree_->nodes_[index_].header & internal::k_sorted_flag) != 0;
}

std::optional<Value> Value::find(std::string_view name) const noexcept {
  if (kind() != ValueKind::object) return std::nullopt;
  const size_t count = size();
  if (is_sorted_object()) {
    size_t low = 0, high = count;
    while (low < high) {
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
    if (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
  }
  return true;
}

std::optional<Value> Value::at_pointer(std::string_view pointer) const {
  if (!is_json_pointer(pointer)) return std::nullopt;
  Value current = *this;
  std::string token;
  size_t at = 0;
  while (at < pointer.size()) {
    ++at;  // the '/'
    const size_t end = std::min(pointer.find('/', at), pointer.size());
    const std::string_view raw = pointer.substr(at, end - at);
    at = end;
    token.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~') {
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
        return std::nullopt;
    }
  }
  return current;
}

bool operator==(const Value& a, const Value& b) noexcept {
  std::vector<std::pair<Value, Value>> pending{{a, b}};
  while (!pending.empty()) {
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
          if (x.member_name(i) != y.member_name(i)) return false;
          pending.emplace_back(x.member_value(i), y.member_value(i));
        }
        break;
    }
  }
  return true;
}

}  // namespace kelvane::core::json
