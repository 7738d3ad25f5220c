// JSON writers: indented and compact text, value-tree building, and walking held values into any writer.
#include "core/json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/float_text.h"
#include "core/source/huge_pages.h"

namespace kelvane::core::json {
namespace {

using internal::Tag;

// Escape text of each byte: empty for bytes copied unchanged.
struct EscapeTable {
  // True for the 34 bytes that JSON does not allow raw inside a string: the 32 control bytes, the
  // quote and the backslash. The SSE2 test in append_json_string covers the same set, so the two
  // must change together.
  std::array<bool, 256> special{};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) special[static_cast<size_t>(c)] = true;
    special['"'] = true;
    special['\\'] = true;
  }
};
constexpr EscapeTable k_escapes;

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      static constexpr char k_hex[] = "0123456789abcdef";
      const char text[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
      out.append(text, 6);
    }
  }
}

// Expects a value that has already failed std::isfinite. NaN is tested first because it compares
// false with 0 and would otherwise come out as "Infinity".
std::string_view non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Infinity" : "Infinity";
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  out += '"';
  const char* data = value.data();
  const size_t size = value.size();
  // Start of the bytes seen but not yet copied. For ab"c the run ab is appended at the quote, the
  // escape follows, run_start becomes 3, and the append after the loop copies c.
  size_t run_start = 0;
  size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while none of them needs an escape.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i limit = _mm_set1_epi8(0x1F);
    while (size - i >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      // Unsigned "below 0x20": the byte equals its minimum with 0x1F.
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, limit), chunk);
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        // Bit n of the mask stands for byte n of the chunk, so the count of trailing zeros is the
        // distance to the first special byte. A mask of 0x20 moves i on by 5, and the scalar code
        // below escapes that byte.
        i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
      i += 16;
    }
    // The block loop can end exactly at the end of the text, for instance with 32 plain bytes, and
    // data[i] would then be out of range.
    if (i >= size) break;
#endif
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (k_escapes.special[c]) {
      out.append(data + run_start, i - run_start);
      append_escape(out, c);
      run_start = i + 1;
    }
    ++i;
  }
  out.append(data + run_start, size - run_start);
  out += '"';
}

// ---- Writer ----

void Writer::value(Value root) {
  // An open container and the index of the child to visit next. The explicit stack takes the place
  // of recursion, so deep nesting costs heap memory and not call stack.
  struct Frame {
    Value container;
    size_t next;
  };
  std::vector<Frame> frames;
  Value current = root;
  while (true) {
    switch (current.kind()) {
      case ValueKind::null: null_value(); break;
      case ValueKind::boolean: bool_value(current.as_bool()); break;
      case ValueKind::number: {
        const Number number = current.as_number();
        switch (number.kind) {
          case NumberKind::u64: u64_value(number.u64); break;
          case NumberKind::i64: i64_value(number.i64); break;
          case NumberKind::f64: float_value(number.f64); break;
        }
        break;
      }
      case ValueKind::string: string_value(current.as_string()); break;
      case ValueKind::array:
        begin_array(current.size());
        frames.push_back({current, 0});
        break;
      case ValueKind::object:
        begin_object();
        frames.push_back({current, 0});
        break;
    }
    // Move on to the next value, closing finished containers.
    while (true) {
      // No container is open any more, so the root is complete. A scalar root gets here directly
      // after being written.
      if (frames.empty()) return;
      Frame& frame = frames.back();
      if (frame.next < frame.container.size()) {
        if (frame.container.is_array()) {
          current = frame.container.element(frame.next);
        } else {
          key(frame.container.member_name(frame.next));
          current = frame.container.member_value(frame.next);
        }
        // Advanced before leaving the loop, because visiting the child may push a frame and
        // reallocate the vector, which would leave this reference dangling.
        ++frame.next;
        break;
      }
      if (frame.container.is_array()) {
        end_array();
      } else {
        end_object();
      }
      frames.pop_back();
    }
  }
}

void Writer::float_list(const double* values, size_t count) {
  begin_array(count);
  for (size_t i = 0; i < count; ++i) float_value(values[i]);
  end_array();
}

// ---- TextWriter ----

TextWriter::TextWriter(Layout layout, size_t initial_capacity) : layout_(layout) {
  out_.reserve(initial_capacity);
  // Large room reserved up front is asked to be backed by huge pages (fewer page faults as it fills).
  advise_huge_pages(out_.data(), out_.capacity());
}

std::string TextWriter::take() {
  std::string out = std::move(out_);
  // A moved-from string holds an unspecified value, so it is cleared explicitly. The three state
  // fields go back to their initial values, without which the next value would start with the
  // nesting and comma state of the last one.
  out_.clear();
  depth_ = 0;
  first_ = true;
  after_key_ = false;
  return out;
}

void TextWriter::newline_indent() {
  out_ += '\n';
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

// Writes what must stand between the previous output and a value: nothing after a member name or
// at the root, otherwise a comma unless the value is the first, and a fresh line in the indented
// layout. Compact [1,2] gets no comma before 1 and one before 2.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (layout_ == Layout::compact) {
    if (!first_) out_ += ',';
  } else {
    if (!first_) out_ += ',';
    newline_indent();
  }
  first_ = false;
}

// Does the comma and line work for the whole member, then sets after_key_ so that before_value
// leaves the value on the same line as its name.
void TextWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  if (layout_ == Layout::indented) newline_indent();
  first_ = false;
  append_json_string(out_, name);
  out_ += layout_ == Layout::compact ? ":" : ": ";
  after_key_ = true;
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  first_ = true;
}

void TextWriter::end_object() {
  // Lowered before the indent is written, so the closing brace lines up with the line that opened
  // the object. An object without members skips the new line and stays {}.
  --depth_;
  if (!first_ && layout_ == Layout::indented) newline_indent();
  out_ += '}';
  // The parent is now the innermost container and already holds this object, so its next child
  // needs a comma. This is why one flag is enough and no stack of flags is kept.
  first_ = false;
}

void TextWriter::begin_array(size_t) {
  before_value();
  out_ += '[';
  ++depth_;
  first_ = true;
}

void TextWriter::end_array() {
  --depth_;
  if (!first_ && layout_ == Layout::indented) newline_indent();
  out_ += ']';
  first_ = false;
}

void TextWriter::null_value() {
  before_value();
  out_ += "null";
}

void TextWriter::bool_value(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextWriter::u64_value(uint64_t value) {
  before_value();
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // need not be looked at.
  char buffer[24];
  out_.append(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void TextWriter::i64_value(int64_t value) {
  before_value();
  char buffer[24];
  out_.append(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void TextWriter::float_value(double value) {
  before_value();
  if (std::isfinite(value)) {
    char buffer[k_float_text_capacity];
    out_.append(buffer, format_float(value, FloatStyle::stored, buffer));
  } else {
    out_ += '"';
    out_ += non_finite_text(value);
    out_ += '"';
  }
}

void TextWriter::plain_float_value(double value) { float_value(value); }

void TextWriter::styled_float_value(double value, FloatStyle style) {
  // Tested ahead of before_value, since null_value calls that itself; calling it twice would write
  // a second comma inside an array.
  if (!std::isfinite(value)) {
    null_value();
    return;
  }
  before_value();
  char buffer[k_float_text_capacity];
  out_.append(buffer, format_float(value, style, buffer));
}

void TextWriter::string_value(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

// ---- TreeBuilder ----

TreeBuilder::TreeBuilder(ObjectOrder order, NonFiniteFloats floats) : order_(order), floats_(floats) {}

// Remembers where the children will begin among the pending nodes. Names and values then pile up
// from there until close moves them into the tree.
void TreeBuilder::begin_object() { frames_.push_back(Frame{pending_.size()}); }
void TreeBuilder::end_object() { close(true); }
void TreeBuilder::begin_array(size_t count_hint) {
  frames_.push_back(Frame{pending_.size()});
  // The elements wait side by side among the pending values: room for all of them at once, never
  // less than doubling, so that many small arrays do not each reallocate.
  const size_t wanted = pending_.size() + count_hint;
  if (wanted > pending_.capacity()) pending_.reserve(std::max(wanted, 2 * pending_.capacity()));
}
void TreeBuilder::end_array() { close(false); }
void TreeBuilder::float_value(double value) {
  if (std::isfinite(value) || floats_ == NonFiniteFloats::numbers) {
    f64_number(value);
  } else {
    push_string(non_finite_text(value));
  }
}
void TreeBuilder::plain_float_value(double value) {
  if (std::isfinite(value) || floats_ == NonFiniteFloats::numbers) {
    f64_number(value);
  } else {
    null_value();
  }
}

namespace {
// Objects of at most this many members are sorted by insertion.
constexpr size_t k_small_object = 32;
}  // namespace

// Moves the children of the innermost container from pending_ to the end of the tree's nodes and
// leaves one container node in their place. Inner containers close first, so children are placed
// before the node that refers to them.
void TreeBuilder::close(bool object) {
  const size_t start = frames_.back().start;
  frames_.pop_back();
  const size_t children = pending_.size() - start;
  const uint64_t first = tree_.nodes_.size();
  // An object's children alternate between name and value, so six pending nodes are three members.
  uint64_t count = object ? children / 2 : children;
  uint64_t flags = 0;
  if (object && order_ == ObjectOrder::sorted) {
    flags = internal::k_sorted_flag;
    const char* arena = tree_.arena_.data();
    auto name = [&](size_t member) {
      const Node& node = pending_[start + 2 * member];
      return std::string_view(arena + node.payload, internal::length_of(node));
    };
    bool ascending = true;
    // The comparison is strict, so a repeated name also fails it and goes to the path below that
    // drops duplicates.
    for (size_t i = 1; i < count && ascending; ++i) ascending = name(i - 1) < name(i);
    if (ascending) {
      tree_.nodes_.append(pending_.data() + start, pending_.data() + pending_.size());
    } else {
      // Sorts member numbers instead of nodes, which keeps each name with its value. Both sorts
      // are stable, so equal names stay in insertion order and the last one written can be told
      // apart.
      sort_scratch_.resize(count);
      for (size_t i = 0; i < count; ++i) sort_scratch_[i] = i;
      const auto before = [&](size_t a, size_t b) { return name(a) < name(b); };
      if (count <= k_small_object) {
        // A record's few members: a stable insertion sort, without the merge sort's buffer.
        for (size_t i = 1; i < count; ++i) {
          const size_t member = sort_scratch_[i];
          size_t at = i;
          for (; at > 0 && before(member, sort_scratch_[at - 1]); --at) sort_scratch_[at] = sort_scratch_[at - 1];
          sort_scratch_[at] = member;
        }
      } else {
        std::stable_sort(sort_scratch_.begin(), sort_scratch_.end(), before);
      }
      uint64_t kept = 0;
      for (size_t i = 0; i < count; ++i) {
        // Of equal names (adjacent, in insertion order) keep the last.
        if (i + 1 < count && name(sort_scratch_[i]) == name(sort_scratch_[i + 1])) continue;
        tree_.nodes_.push_back(pending_[start + 2 * sort_scratch_[i]]);
        tree_.nodes_.push_back(pending_[start + 2 * sort_scratch_[i] + 1]);
        ++kept;
      }
      count = kept;
    }
  } else {
    tree_.nodes_.append(pending_.data() + start, pending_.data() + pending_.size());
  }
  pending_.truncate(start);
  // The container becomes a single pending child of its parent, pointing at its first node. A
  // sorted object of two members has the header 0x218: length 2 from bit 8 up, the flag 0x10 and
  // the tag 8.
  pending_.push_back(Node{first, internal::header(object ? Tag::object : Tag::array, count) | flags});
}

namespace {

// Gives back spare capacity left by growth when it is more than a quarter of what is held, so
// that a tree that lives on is sized by what it holds.
template <class Storage>
void fit_to_size(Storage& storage) {
  // With 100 items held, a capacity of 130 is trimmed because 30 spare exceeds 25, while 120 is
  // left alone to save a reallocation.
  if (storage.capacity() - storage.size() > storage.size() / 4) storage.shrink_to_fit();
}

}  // namespace

ValueTree TreeBuilder::finish() {
  // If nothing was written the tree holds null, so there is a node to take as root.
  if (pending_.empty()) null_value();
  tree_.root_ = pending_.back();
  pending_.clear();
  frames_.clear();
  fit_to_size(tree_.nodes_);
  fit_to_size(tree_.arena_);
  ValueTree out = std::move(tree_);
  tree_ = ValueTree();
  return out;
}

std::string to_json_text(Value value, Layout layout) {
  TextWriter writer(layout);
  writer.value(value);
  return writer.take();
}

}  // namespace kelvane::core::json
