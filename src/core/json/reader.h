// The pull reader over an in-memory UTF-8 JSON text: one value at a time, positioned at a value.
//
// The reader never allocates per value: a string without escapes is a view into the text; an
// escaped one is decoded into a scratch buffer that the next read reuses. Nesting is limited to
// `k_max_depth` open arrays and objects ("recursion limit exceeded" when a 128th opens); skipping
// a value walks it with an explicit stack and no limit. Every failure carries the position where
// the reader stopped: syntax failures point at the character that stopped it (end of text for
// EOF), value failures just past the offending value (at the bracket of a refused array or
// object).
//
// Typical record reading:
//   KEL_TRY(reader.begin_object());
//   std::string_view key;
//   while (true) {
//     KEL_ASSIGN_OR_RETURN(bool more, reader.next_member(key));
//     if (!more) break;
//     ... read the value with read_u64, read_string, skip_value ...
//   }
//   KEL_TRY(reader.finish());   // for the document's root value only
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace kelvane::core::json {

// Every byte's kind of value plus one (0: no value begins with it), read in one load rather than a
// jump through cases.
inline constexpr auto k_value_kind_of_byte = [] {
  struct Table {
    std::uint8_t kinds[256] = {};
  } table;
  const auto mark = [&](char byte, ValueKind kind) {
    table.kinds[static_cast<unsigned char>(byte)] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1);
  };
  mark('"', ValueKind::string);
  mark('-', ValueKind::number);
  for (char digit = '0'; digit <= '9'; ++digit) mark(digit, ValueKind::number);
  mark('t', ValueKind::boolean);
  mark('f', ValueKind::boolean);
  mark('n', ValueKind::null);
  mark('[', ValueKind::array);
  mark('{', ValueKind::object);
  return table;
}();

// The kind of the value whose text begins with `first`, or none when no value begins so.
[[gnu::always_inline]] inline std::optional<ValueKind> value_kind_of_first(char first) noexcept {
  const std::uint8_t kind = k_value_kind_of_byte.kinds[static_cast<unsigned char>(first)];
  if (kind == 0) return std::nullopt;
  return static_cast<ValueKind>(kind - 1);
}

enum class FloatRule : unsigned char;
class TreeBuilder;

// The numbers a reader takes: JSON's alone, where `NaN` starts no value ("expected value") and
// `-Infinity` is an invalid number; or also the bare `NaN`, `Infinity` and `-Infinity` that Python's
// `json` writes for floats that are not finite, each read as an f64 of that value (other spellings
// fail as a broken literal, "expected ident", where the word stops matching).
enum class NumberWords : unsigned char { json, python_non_finite };

class Reader {
 public:
  // Arrays and objects may be open this deep; opening one more fails.
  static constexpr int k_max_depth = 127;

  // The text must outlive the reader and every view it returns.
  explicit Reader(std::string_view text, NumberWords words = NumberWords::json) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- Looking ahead ----
  // Skips blanks and tells the kind of the next value without consuming it. End of text fails
  // with "EOF while parsing a value", a character that starts no value with "expected value".
  Result<ValueKind> peek_kind();
  // Skips blanks; when the next value is the literal null, consumes it and gives true. Otherwise
  // gives false and consumes nothing (a broken literal fails with "expected ident").
  Result<bool> try_null();

  // ---- Scalars ----
  // Every typed read refuses a value of another JSON kind with "invalid type: {found}, expected
  // {expected}"; a refused string is read through, a refused array or object is not entered.
  Result<Number> read_number(Expected expected = k_expect_f64);
  // The text of a number as written, its syntax checked as `read_number` checks it but nothing
  // converted: a number too large for a double is not refused here (read it with `read_number`
  // where that matters).
  Result<std::string_view> read_number_text(Expected expected = k_expect_f64);
  // Escapes decoded. The view lives until the next read of a value.
  Result<std::string_view> read_string(Expected expected = k_expect_string);
  Result<bool> read_bool(Expected expected = k_expect_bool);
  Status read_null(Expected expected = k_expect_unit);
  // Integers of a range: a number of another kind is refused as an invalid type (a float) or an
  // invalid value (an integer outside the range).
  Result<uint64_t> read_u64(Expected expected = k_expect_u64);
  Result<uint32_t> read_u32(Expected expected = k_expect_u32);
  Result<uint8_t> read_u8(Expected expected = k_expect_u8);
  Result<int64_t> read_i64(Expected expected = k_expect_i64);
  Result<int32_t> read_i32(Expected expected = k_expect_i32);
  // The plain float rule: any JSON number, as the nearest double; anything else (null and strings
  // included) refused as an invalid type.
  Result<double> read_f64(Expected expected = k_expect_f64);
  // Reads any scalar whole and describes it, or describes an array or object ("sequence", "map")
  // without entering it. For building messages about a value of the wrong kind.
  Result<Unexpected> read_unexpected();

  // ---- Containers ----
  // Opens an array (anything else: invalid type). Counts one nesting level.
  Status begin_array(Expected expected = k_expect_sequence);
  // True when another element follows (the reader is then at it); false after the closing bracket
  // has been consumed, which closes the level.
  Result<bool> next_element();
  // Opens an object (anything else: invalid type). Counts one nesting level.
  Status begin_object(Expected expected = k_expect_map);
  // True with the member's name (escapes decoded; the view lives until the next member name) when
  // another member follows, the colon consumed and the reader at the value; false after the closing
  // brace has been consumed.
  Result<bool> next_member(std::string_view& name);
  // As next_member for a caller that gives up at any failure: false when next_member would fail
  // (the failure is not kept), otherwise true with next_member's answer in `more`.
  bool try_next_member(std::string_view& name, bool& more);
  // The usual member taken in one go: a separator (none before the first), a name without escapes
  // and its colon, the reader then at the value. False, the reader left where it stood, for
  // anything else (the end of the object and failures included), which `next_member` reads.
  // `expected`, a plain name the caller takes to come next (or empty), is compared in place before
  // the name's run is scanned. Defined in line in plain_member.h for the record readers.
  bool next_plain_member(std::string_view& name, std::string_view expected = {}) noexcept;
  // As next_member, but stops after the name at its first non-blank character, before the colon,
  // so that a member can be refused at that position; `read_colon` then continues.
  Result<bool> next_member_name(std::string_view& name);
  Status read_colon();
  // Closes the innermost object at its closing brace; anything else fails with "expected value"
  // (for the one-member object form of an enumeration word).
  Status end_object();
  // Reads past one value of any kind, checking its syntax fully; nests without limit.
  Status skip_value();
  // After the root value: only blanks may remain ("trailing characters" otherwise).
  Status finish();
  // Moves past one array or object by its brackets and string quotes alone, checking nothing else:
  // for passing over text that is read later (see `mark`). False, the reader moved past blanks only,
  // when no array or object is at the reader or the text ends before it closes.
  bool pass_over_container() noexcept;
  // Inside an array, the number of its elements that are arrays or objects and the bytes from the
  // reader to its closing bracket, told by brackets and string quotes alone without moving or
  // checking anything else: a capacity to reserve, never a count to rely on. Both zero when the
  // array does not close, and when its elements turn out to take more than `bytes_per_element`
  // bytes of text each (the walk stops there: few long elements gain little from the count).
  struct ElementsAhead {
    size_t containers = 0;
    size_t bytes = 0;
  };
  ElementsAhead container_elements_ahead(size_t bytes_per_element = SIZE_MAX) const noexcept;
  // While on, skip_value reads a value as `read_held_value_tree` does (the same refusals at the
  // same places, numbers out of range included; nested to any depth) without building anything.
  void set_tree_rules_for_skips(bool on) noexcept { tree_skips_ = on; }
  // How skip_value reads: plainly, by the tree rules, or by the tree rules and the nesting limit
  // (exactly as `read_value_into` would read the value).
  struct SkipRules {
    bool tree = false;
    bool limited = false;
  };
  SkipRules skip_rules() const noexcept { return SkipRules{tree_skips_, tree_skips_limited_}; }
  void set_skip_rules(SkipRules rules) noexcept {
    tree_skips_ = rules.tree;
    tree_skips_limited_ = rules.limited;
  }

  // ---- Marks ----
  // A place of the reader (offset, open levels, whether the innermost container has had a member
  // or element yet): rewinding to it reads the same text again from there.
  struct Mark {
    size_t offset = 0;
    int depth = 0;
    bool first = false;
  };
  Mark mark() const noexcept { return Mark{pos_, depth_, first_}; }
  void rewind(const Mark& mark) noexcept {
    pos_ = mark.offset;
    depth_ = mark.depth;
    first_ = mark.first;
  }

  // ---- Position ----
  // Byte offset of the reader in the text.
  size_t offset() const noexcept { return pos_; }
  // Position of the reader (the column of the last consumed byte).
  Position position() const noexcept;
  // Open arrays and objects.
  int depth() const noexcept { return depth_; }
  std::string_view text() const noexcept { return std::string_view(begin_, static_cast<size_t>(end_ - begin_)); }
  // Gives `error` the reader's position unless it has one: for failures of held values read on
  // behalf of this reader.
  Error locate(Error error) const noexcept;
  // Gives `error` the position of the character under the reader (the end of the text at its
  // end) unless it has one: for refusing a member name at the first non-blank character after it.
  Error locate_at_next_character(Error error) const noexcept;

 private:
  friend Status read_value_into(Reader& reader, TreeBuilder& builder);
  friend Result<ValueTree> read_held_value_tree(Reader& reader);
  // `limited`: opening an array or object past `k_max_depth` fails.
  template <class Sink>
  Status walk_value(Sink& sink, bool limited);
  friend Result<double> read_stored_float(Reader& reader, FloatRule rule);

  // Skips blanks; false at the end of the text.
  [[gnu::always_inline]] bool skip_blanks() noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    if (begin_ + pos_ < end_) {
      const char c = begin_[pos_];
      if (!blank(c)) return true;
      // The one space after a colon or a separator, the usual blank of indented text.
      if (c == ' ' && begin_ + pos_ + 1 < end_ && !blank(begin_[pos_ + 1])) {
        ++pos_;
        return true;
      }
    }
    return skip_blank_run();
  }
  bool skip_blank_run() noexcept;
  // As skip_blanks, the line feed and spaces of indented text taken in line (plain_member.h).
  bool skip_indentation() noexcept;
  Error fail_at(Syntax syntax, size_t end_offset) const;
  Error fail_here(Syntax syntax) const;   // at the character under the reader (or the end)
  Error fail_value(Error error) const;    // just past the value the reader consumed
  Error refuse(const Expected& expected);  // a value of the wrong kind: invalid type
  // Scanners of one token at the reader: true on success; on failure the error waits in
  // `failure_` for `take_failure`. The Result forms wrap them.
  bool scan_string_into(std::string& scratch, std::string_view& out);
  // A string value handed to the builder, an escaped one decoded straight into its text.
  bool scan_string_into_tree(TreeBuilder& builder);
  struct StringScratch;
  struct TreeTextScratch;
  template <class Buffer>
  bool scan_string_onto(Buffer& scratch, std::string_view& out);
  bool scan_number_into(Number& out, bool convert);
  bool scan_literal_word(std::string_view word);
  // With Python's words on, whether one of them may begin at `c` (after a `-`, only `Infinity`).
  bool starts_number_word(char c) const noexcept {
    return words_ == NumberWords::python_non_finite && (c == 'N' || c == 'I');
  }
  bool scan_number_word(Number& out, bool negative);
  bool fail(Error error);
  Error take_failure();
  Result<std::string_view> scan_string(std::string& scratch);
  Status skip_string();
  Result<Number> scan_number(bool convert);
  Status scan_literal(std::string_view word);
  Status open_level();
  void open_level_unlimited() noexcept;
  Status skip_container_value();

  const char* begin_;
  const char* end_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool first_ = false;  // no element or member read yet in the innermost open container
  bool tree_skips_ = false;
  bool tree_skips_limited_ = false;
  NumberWords words_ = NumberWords::json;
  std::optional<Error> failure_;
  std::string scratch_;
  std::string key_scratch_;
  std::vector<char> skip_stack_;
};

// Reads one value of any kind into a tree (the reader's nesting limit applies). The document
// order keeps repeated members; the sorted order keeps the last. The tree's storage is sized by
// what the value holds.
Result<ValueTree> read_value_tree(Reader& reader, ObjectOrder order);
// Reads one value of any kind as the next value written to `builder` (in the builder's order).
Status read_value_into(Reader& reader, TreeBuilder& builder);
// Reads one value of any kind into a tree in document order, nested to any depth: for a value held
// before it is known which of its parts a record reads. A `HeldReader` given the reader's depth at
// the value applies the nesting limit to the parts that are read.
Result<ValueTree> read_held_value_tree(Reader& reader);
// A whole document: one value and nothing but blanks after it.
Result<ValueTree> parse_value_tree(std::string_view text, ObjectOrder order = ObjectOrder::document,
                                   NumberWords words = NumberWords::json);

}  // namespace kelvane::core::json
