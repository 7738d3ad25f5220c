// pandapower element tables: the split payload as pandas writes it, laid out as a value tree in one
// pass over the text.
#include "tx/format/pandapower/split_payload.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fast_float/fast_float.h>

#include "core/json/plain_run.h"
#include "core/json/reader.h"
#include "core/json/tree_assembler.h"
#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

using core::json::Number;
using core::json::TreeAssembler;
using Node = core::json::ValueTree::Node;

constexpr std::string_view k_columns_open = "{\"columns\":[";
constexpr std::string_view k_index_open = ",\"index\":[";
constexpr std::string_view k_data_open = ",\"data\":[";

// The text pandas' `to_json(orient="split")` writes: no blanks, the three members in that order,
// flat rows of scalars. Each read answers false at anything else, and the caller reads the text
// with the general parser instead, which gives its own answer (a value or a refusal) for it.
class SplitScanner {
 public:
  SplitScanner(std::string_view text, TreeAssembler& out) noexcept
      : text_(text), p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool take(std::string_view word) noexcept {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  // A literal word, compared by its known length in line.
  template <std::size_t N>
  bool take_word(const char (&word)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) return false;
    p_ += length;
    return true;
  }
  // One character, as `take` of a one-character word.
  bool take(char c) noexcept {
    if (p_ >= end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool at_end() const noexcept { return p_ == end_; }

  // The elements of an array whose opening bracket is taken, each pushed as a node, the closing
  // bracket taken too; `strings_only` for the column names.
  bool elements(std::size_t& count, bool strings_only) {
    count = 0;
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      // Each element is pushed where it is read, straight into the tree's nodes.
      if (strings_only ? !(p_ < end_ && *p_ == '"' && string()) : !scalar()) return false;
      ++count;
      if (p_ >= end_) return false;
      const char c = *p_++;
      if (c == ',') continue;
      return c == ']';
    }
  }

 private:
  bool scalar() {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': return string();
      case 'n': out_.push(TreeAssembler::null_node()); return take_word("null");
      case 't': out_.push(TreeAssembler::bool_node(true)); return take_word("true");
      case 'f': out_.push(TreeAssembler::bool_node(false)); return take_word("false");
      case 'N':
        out_.push(TreeAssembler::number_node(Number::from_f64(std::numeric_limits<double>::quiet_NaN())));
        return take_word("NaN");
      case 'I':
        out_.push(TreeAssembler::number_node(Number::from_f64(std::numeric_limits<double>::infinity())));
        return take_word("Infinity");
      default: return number();
    }
  }

  // A string with its escapes decoded; a `\u` escape, a control character and a byte that starts
  // no UTF-8 sequence are left to the general parser.
  bool string() {
    ++p_;  // the opening quote
    const char* run = p_;
    bool copied = false;
    while (true) {
      p_ += core::json::plain_run(p_, end_);
      if (p_ >= end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        TreeAssembler::Text text;
        if (copied) {
          scratch_.append(run, p_);
          text = out_.text(scratch_);
        } else {
          text = out_.text(std::string_view(run, static_cast<std::size_t>(p_ - run)));
        }
        ++p_;
        out_.push(TreeAssembler::string_node(text));
        return true;
      }
      if (c >= 0x80) {
        const std::size_t length = core::utf8_sequence_at(text_, static_cast<std::size_t>(p_ - text_.data()));
        if (length == 0) return false;
        p_ += length;
        continue;
      }
      if (c != '\\' || end_ - p_ < 2) return false;
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(run, p_);
      char decoded = 0;
      switch (p_[1]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        default: return false;
      }
      scratch_ += decoded;
      p_ += 2;
      run = p_;
    }
  }

  static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

  // A number as the JSON reader reads it: a non-negative integer as u64, a negative one as i64
  // (minus zero as the float -0.0), anything else as the nearest double. The values settled by one
  // exact operation are taken here, the others through the reader itself.
  bool number() {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ < end_ && *p_ == 'I') {
        out_.push(TreeAssembler::number_node(Number::from_f64(-std::numeric_limits<double>::infinity())));
        return take_word("Infinity");
      }
    }
    if (p_ >= end_) return false;
    std::uint64_t significand = 0;
    std::size_t significant = 0;
    std::int64_t exponent = 0;
    // The digits are walked from a local cursor (left in `p_` once taken), each run counted once
    // at its end: more than 19 significant digits in all go to the reader. The text ends with its
    // closing brace (see `read_split_payload`), so a run of digits ends before the text does and
    // the digit loops need not look for its end.
    const char* p = p_;
    const char* const end = end_;
    if (*p == '0') {
      ++p;
      if (p < end && is_digit(*p)) return false;
    } else if (is_digit(*p)) {
      const char* const first = p;
      while (is_digit(*p)) {  // the closing brace stops it before the end
        significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
      significant = static_cast<std::size_t>(p - first);
      if (significant > 19) return by_reader(start);
    } else {
      return false;
    }
    bool integral = true;
    if (p < end && *p == '.') {
      integral = false;
      ++p;
      if (p >= end || !is_digit(*p)) return false;
      if (significand == 0) {
        while (*p == '0') {  // leading zeros
          --exponent;
          ++p;
        }
      }
      const char* const first = p;
      while (is_digit(*p)) {  // the closing brace stops it before the end
        significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
      significant += static_cast<std::size_t>(p - first);
      if (significant > 19) return by_reader(start);
      exponent -= p - first;
    }
    p_ = p;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      bool negative_exponent = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
      if (p_ >= end_ || !is_digit(*p_)) return false;
      std::int64_t stated = 0;
      while (is_digit(*p_)) {
        if (stated > 1000) return by_reader(start);
        stated = stated * 10 + (*p_ - '0');
        ++p_;
      }
      exponent += negative_exponent ? -stated : stated;
    }
    if (integral) {
      // At most 19 digits: no u64 overflow.
      if (!negative) {
        out_.push(TreeAssembler::number_node(Number::from_u64(significand)));
      } else if (significand == 0) {
        out_.push(TreeAssembler::number_node(Number::from_f64(-0.0)));
      } else if (significand <= (std::uint64_t{1} << 63)) {
        out_.push(TreeAssembler::number_node(Number::from_i64(static_cast<std::int64_t>(0 - significand))));
      } else {
        return by_reader(start);
      }
      return true;
    }
    // A significand below 2^53 and a power of ten up to 22 are both exact doubles, so one
    // multiplication or division rounds correctly.
    static constexpr double k_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (significand < (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      double value = static_cast<double>(significand);
      if (significand != 0 && exponent != 0) {
        value = exponent < 0 ? value / k_powers[-exponent] : value * k_powers[exponent];
      }
      out_.push(TreeAssembler::number_node(Number::from_f64(negative ? -value : value)));
      return true;
    }
    return rounded(start, negative, significand, exponent);
  }

  // The digits taken, rounded by the full conversion's own step for a significand of at most 19
  // digits, as the reader rounds them; what that step cannot settle goes to the reader. Out of
  // line, so that the common numbers above take a short path.
  [[gnu::noinline]] bool rounded(const char* start, bool negative, std::uint64_t significand, std::int64_t exponent) {
    const fast_float::adjusted_mantissa rounded =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, significand);
    if (rounded.power2 < 0) return by_reader(start);
    double value = 0;
    fast_float::to_float(negative, rounded, value);
    if (std::isinf(value)) return false;  // out of range: the general parse refuses it
    out_.push(TreeAssembler::number_node(Number::from_f64(value)));
    return true;
  }

  // The number from `start` read by the JSON reader (its text taken as far as the number syntax
  // goes); false when the reader refuses it.
  [[gnu::noinline]] bool by_reader(const char* start) {
    p_ = start;
    if (p_ < end_ && *p_ == '-') ++p_;
    while (p_ < end_ && (is_digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-')) ++p_;
    core::json::Reader reader(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    core::json::Result<Number> number = reader.read_number();
    if (!number.ok() || !reader.finish().ok()) return false;
    out_.push(TreeAssembler::number_node(number.value()));
    return true;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  TreeAssembler& out_;
  std::string scratch_;
};

// The most room a kept payload storage may hold: a larger one is let go.
constexpr std::size_t k_kept_storage_bytes = std::size_t{32} << 20;

core::json::ValueTree& kept_storage() noexcept {
  thread_local core::json::ValueTree storage;
  return storage;
}

}  // namespace

core::json::ValueTree take_payload_storage() noexcept { return std::exchange(kept_storage(), core::json::ValueTree()); }

void keep_payload_storage(core::json::ValueTree&& tree) noexcept {
  const std::size_t bytes = TreeAssembler::storage_bytes(tree);
  core::json::ValueTree& kept = kept_storage();
  if (bytes <= k_kept_storage_bytes && bytes > TreeAssembler::storage_bytes(kept)) kept = std::move(tree);
}

std::optional<core::json::ValueTree> read_split_payload(std::string_view text) {
  // The payload closes with its brace, the last byte of the text: the scanner's digit loops stop there.
  if (text.empty() || text.back() != '}') return std::nullopt;
  TreeAssembler out(take_payload_storage(), 0, 0);
  SplitScanner scanner(text, out);
  if (!scanner.take(k_columns_open)) return std::nullopt;
  // The root object's members by name: columns, data, index; their values set once read.
  const TreeAssembler::Text columns_name = out.text("columns");
  const TreeAssembler::Text data_name = out.text("data");
  const TreeAssembler::Text index_name = out.text("index");
  for (const TreeAssembler::Text name : {columns_name, data_name, index_name}) {
    out.push_member(name, TreeAssembler::null_node());
  }
  const std::size_t columns_first = out.next_index();
  std::size_t columns = 0;
  if (!scanner.elements(columns, true) || !scanner.take(k_index_open)) return std::nullopt;
  const std::size_t index_first = out.next_index();
  std::size_t index = 0;
  if (!scanner.elements(index, false) || !scanner.take(k_data_open)) return std::nullopt;
  // Room for a row of every column per index label, and the rows' own nodes: never more than the
  // text can hold (each cell takes at least two of its bytes).
  out.reserve(out.next_index() + std::min(index * (columns + 1), text.size() / 2 + index), text.size() / 16);
  std::vector<Node> rows;
  rows.reserve(index);
  if (!scanner.take(']')) {
    while (true) {
      if (!scanner.take('[')) return std::nullopt;
      const std::size_t first = out.next_index();
      std::size_t cells = 0;
      if (!scanner.elements(cells, false)) return std::nullopt;
      rows.push_back(TreeAssembler::array_node(first, cells));
      if (scanner.take(',')) continue;
      if (scanner.take(']')) break;
      return std::nullopt;
    }
  }
  if (!scanner.take('}') || !scanner.at_end()) return std::nullopt;
  const std::size_t rows_first = out.next_index();
  for (const Node& row : rows) out.push(row);
  out.set(1, TreeAssembler::array_node(columns_first, columns));
  out.set(3, TreeAssembler::array_node(rows_first, rows.size()));
  out.set(5, TreeAssembler::array_node(index_first, index));
  return std::move(out).finish(TreeAssembler::sorted_object_node(0, 3));
}

}  // namespace kelvane::tx
