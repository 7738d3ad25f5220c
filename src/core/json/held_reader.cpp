// The held-value twin of the pull reader: the same reads and messages over a value tree.
#include "core/json/held_reader.h"

#include <limits>
#include <utility>

#include "core/json/reader.h"

namespace kelvane::core::json {
namespace {

// Integers keep their plain wording, while floats and strings go through held() for the wording of
// buffered values. A string result only views the value's text, so the message has to be built
// while that text is alive.
Unexpected describe_value(Value value) {
  switch (value.kind()) {
    case ValueKind::null: return Unexpected::null();
    case ValueKind::boolean: return Unexpected::boolean(value.as_bool());
    case ValueKind::number: {
      const Number number = value.as_number();
      switch (number.kind) {
        case NumberKind::u64: return Unexpected::unsigned_integer(number.u64);
        case NumberKind::i64: return Unexpected::signed_integer(number.i64);
        case NumberKind::f64: return Unexpected::floating(number.f64).held();
      }
      break;
    }
    case ValueKind::string: return Unexpected::string(value.as_string()).held();
    case ValueKind::array: return Unexpected::sequence();
    case ValueKind::object: return Unexpected::map();
  }
  // Reached only if a kind matches no case above, or a number's kind matches none of the inner
  // ones.
  return Unexpected::null();
}

// The failure of a read when no value is pending, for instance a second read after the first one
// consumed it. Like every failure built here, it carries no position.
Error no_value() { return Error::make(std::string(syntax_text(Syntax::expected_value))); }

Error recursion_limit() { return Error::make(std::string(syntax_text(Syntax::recursion_limit))); }

constexpr size_t k_max_depth = static_cast<size_t>(Reader::k_max_depth);

// Whether `value` opens arrays or objects more than `levels` deep; walked with an explicit stack.
bool nests_deeper_than(Value value, size_t levels) {
  // An empty container still opens one level, so it is too deep only when no level is left; a
  // scalar opens none.
  if (value.size() == 0) return value.is_array() || value.is_object() ? levels == 0 : false;
  // (container, next child) of the containers open in the walk; the stack's size is the depth.
  std::vector<std::pair<Value, size_t>> open;
  open.emplace_back(value, 0);
  while (!open.empty()) {
    // With levels = 1, [[1]] puts the outer array on the stack (size 1, allowed), then the inner
    // one (size 2), and the answer is true.
    if (open.size() > levels) return true;
    auto& [container, next] = open.back();
    if (next == container.size()) {
      open.pop_back();
      continue;
    }
    const Value child = container.is_array() ? container.element(next) : container.member_value(next);
    // Advance before the push below: emplace_back may reallocate the stack and leave `container`
    // and `next` dangling.
    ++next;
    if (child.is_array() || child.is_object()) open.emplace_back(child, 0);
  }
  return false;
}

}  // namespace

HeldReader::HeldReader(Value value, size_t depth) noexcept : current_(value), depth_(depth) {}

// Only the flag is cleared; current_ keeps the value, which lets failing reads clear the flag
// first and describe the value afterwards.
Value HeldReader::take() noexcept {
  has_current_ = false;
  return current_;
}

// Hands over a whole subtree without opening frames, so the nesting limit that begin_array and
// begin_object apply level by level is checked here in one walk.
Result<Value> HeldReader::take_whole() {
  if (!has_current_) return no_value();
  // The sizes are unsigned, so the subtraction must not run at or past the limit. With room 0 a
  // scalar still passes, but even an empty array is refused.
  const size_t room = depth() >= k_max_depth ? 0 : k_max_depth - depth();
  if (nests_deeper_than(current_, room)) {
    has_current_ = false;
    return recursion_limit();
  }
  return take();
}

// Shared by the typed reads. A value of the wrong kind is consumed as well, so a retry reports
// "expected value" instead of the same mismatch.
Result<Value> HeldReader::next_value(ValueKind kind, const Expected& expected) {
  if (!has_current_) return no_value();
  if (current_.kind() != kind) {
    has_current_ = false;
    return invalid_type(describe_value(current_), expected);
  }
  return take();
}

Result<ValueKind> HeldReader::peek_kind() {
  if (!has_current_) return no_value();
  return current_.kind();
}

Result<bool> HeldReader::try_null() {
  // A missing value gives false here, not a failure, and a value of another kind stays pending for
  // the next read.
  if (!has_current_ || !current_.is_null()) return false;
  take();
  return true;
}

Result<Unexpected> HeldReader::read_unexpected() {
  if (!has_current_) return no_value();
  return describe_value(take());
}

Result<Number> HeldReader::read_number(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Value value, next_value(ValueKind::number, expected));
  return value.as_number();
}

Result<std::string_view> HeldReader::read_string(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Value value, next_value(ValueKind::string, expected));
  return value.as_string();
}

Result<bool> HeldReader::read_bool(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Value value, next_value(ValueKind::boolean, expected));
  return value.as_bool();
}

Status HeldReader::read_null(Expected expected) {
  auto value = next_value(ValueKind::null, expected);
  if (!value.ok()) return std::move(value).error();
  return {};
}

Result<uint64_t> HeldReader::read_u64(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  switch (number.kind) {
    case NumberKind::u64: return number.u64;
    // Refused whatever its value: -3 read as "u64" gives "invalid value: integer `-3`, expected
    // u64". A float is a type mismatch instead, even a whole one such as 5.0.
    case NumberKind::i64: return invalid_value(Unexpected::signed_integer(number.i64), expected);
    case NumberKind::f64: return invalid_type(Unexpected::floating(number.f64).held(), expected);
  }
  return uint64_t{0};
}

Result<uint32_t> HeldReader::read_u32(Expected expected) {
  KEL_ASSIGN_OR_RETURN(uint64_t value, read_u64(expected));
  if (value > std::numeric_limits<uint32_t>::max()) return invalid_value(Unexpected::unsigned_integer(value), expected);
  return static_cast<uint32_t>(value);
}

Result<uint8_t> HeldReader::read_u8(Expected expected) {
  KEL_ASSIGN_OR_RETURN(uint64_t value, read_u64(expected));
  // 255 passes; 256 fails as an invalid value, and the number is already consumed by then.
  if (value > std::numeric_limits<uint8_t>::max()) return invalid_value(Unexpected::unsigned_integer(value), expected);
  return static_cast<uint8_t>(value);
}

Result<int64_t> HeldReader::read_i64(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  switch (number.kind) {
    case NumberKind::u64:
      // Compared as unsigned before the cast, so 9223372036854775808 is refused and never turns
      // negative.
      if (number.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return invalid_value(Unexpected::unsigned_integer(number.u64), expected);
      }
      return static_cast<int64_t>(number.u64);
    case NumberKind::i64: return number.i64;
    case NumberKind::f64: return invalid_type(Unexpected::floating(number.f64).held(), expected);
  }
  return int64_t{0};
}

Result<int32_t> HeldReader::read_i32(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  switch (number.kind) {
    case NumberKind::u64:
      if (number.u64 > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return invalid_value(Unexpected::unsigned_integer(number.u64), expected);
      }
      return static_cast<int32_t>(number.u64);
    case NumberKind::i64:
      // Only the lower bound is tested, which relies on the i64 kind not carrying values above the
      // int32_t maximum.
      if (number.i64 < std::numeric_limits<int32_t>::min()) {
        return invalid_value(Unexpected::signed_integer(number.i64), expected);
      }
      return static_cast<int32_t>(number.i64);
    case NumberKind::f64: return invalid_type(Unexpected::floating(number.f64).held(), expected);
  }
  return int32_t{0};
}

// Accepts integers as well as floats, unlike the integer reads, which refuse floats.
Result<double> HeldReader::read_f64(Expected expected) {
  KEL_ASSIGN_OR_RETURN(Number number, read_number(expected));
  return number.as_double();
}

Status HeldReader::begin_array(Expected expected) {
  auto value = next_value(ValueKind::array, expected);
  if (!value.ok()) return std::move(value).error();
  // The array is already consumed when the limit refuses it, and no frame is pushed.
  if (depth() >= k_max_depth) return recursion_limit();
  frames_.push_back(Frame{*value, 0});
  return {};
}

// Needs an open frame. The call that returns false also closes the array, so one more call would
// act on the enclosing container. For [7, 8] the results are true, true, false.
Result<bool> HeldReader::next_element() {
  Frame& frame = frames_.back();
  if (frame.next >= frame.container.size()) {
    frames_.pop_back();
    return false;
  }
  // Replaces whatever was pending, so an element the caller did not read is silently passed over.
  current_ = frame.container.element(frame.next++);
  has_current_ = true;
  return true;
}

Status HeldReader::begin_object(Expected expected) {
  auto value = next_value(ValueKind::object, expected);
  if (!value.ok()) return std::move(value).error();
  if (depth() >= k_max_depth) return recursion_limit();
  frames_.push_back(Frame{*value, 0});
  return {};
}

Result<bool> HeldReader::next_member(std::string_view& name) {
  Frame& frame = frames_.back();
  if (frame.next >= frame.container.size()) {
    frames_.pop_back();
    return false;
  }
  // Must come before the next line, whose increment would otherwise pair this value with the
  // following member's name. At the end of the object `name` is left untouched.
  name = frame.container.member_name(frame.next);
  current_ = frame.container.member_value(frame.next++);
  has_current_ = true;
  return true;
}

// The value is already at hand in a tree, so it becomes pending together with its name.
Result<bool> HeldReader::next_member_name(std::string_view& name) { return next_member(name); }

// Closes an object whose members were all handed out, for callers that stop before next_member
// returns false; after that false the frame is already gone. With members left it fails and the
// frame stays open.
Status HeldReader::end_object() {
  if (remaining_elements() != 0) return no_value();
  frames_.pop_back();
  return {};
}

// Drops the pending value with everything nested in it, without walking it or checking its depth.
Status HeldReader::skip_value() {
  if (!has_current_) return no_value();
  take();
  return {};
}

// Counts what the innermost container has not handed out yet, excluding the pending element: 2
// after the first next_element on [1, 2, 3]. `next` never passes the size, so the subtraction
// cannot wrap.
size_t HeldReader::remaining_elements() const noexcept {
  if (frames_.empty()) return 0;
  const Frame& frame = frames_.back();
  return frame.container.size() - frame.next;
}

}  // namespace kelvane::core::json
