// The JIIDM stream: a document of the writers' shape replayed into the walk while it is read.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/plain_run.h"
#include "core/json/reader.h"
#include "tx/format/xiidm/jiidm_shared.h"
#include "tx/format/xiidm/reader.h"

namespace kelvane::tx {
namespace {

// Whether a JSON integer text of `digits` (no sign, no leading zero) fits the reader's integers:
// below 2^64, or at most 2^63 when negative.
bool jiidm_integer_fits(std::string_view digits, bool negative) noexcept {
  const std::string_view limit = negative ? std::string_view("9223372036854775808") : "18446744073709551615";
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// Appends the attribute text of the number written `written` in the document (its syntax
// checked): what `append_jiidm_number_text` gives for the number read from it, mostly without
// building the number. When `as_written` is given and that text is `written` itself, it is set and
// nothing is appended. False when the number is beyond the doubles.
bool append_written_jiidm_number(std::string& out, std::string_view written, bool* as_written = nullptr) {
  const bool negative = written.starts_with('-');
  const std::string_view digits = written.substr(negative ? 1 : 0);
  // The syntax is checked: a number without a point or an exponent is an integer.
  bool integer = true;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      integer = false;
      break;
    }
  }
  if (integer) {
    // An integer stands as written; "-0" reads as the double -0.0.
    if (digits != "0" || !negative) {
      if (jiidm_integer_fits(digits, negative)) {
        if (as_written != nullptr) {
          *as_written = true;
        } else {
          out += written;
        }
        return true;
      }
    }
  } else if (core::json::append_stored_text_of_decimal(out, written, as_written)) {
    return true;
  }
  core::json::Reader reader(written);
  const core::json::Result<core::json::Number> number = reader.read_number();
  if (!number.ok()) return false;
  append_jiidm_number_text(out, *number, written);
  return true;
}

// Replays a JIIDM document while it is read, for the shape writers give it: in every object the
// scalars, lists of scalars and `content` come before the objects and lists of objects, and in the
// root `version` and `extensionVersions` come before the first of those. The walk then gets the
// events of the value tree's replay, in the same order, without the tree. A document of another
// shape, and any document something refuses (the JSON, the walk), makes `run` give up: the caller
// reads it again through its value tree, which gives the refusal that comes first.
class JiidmStream {
 public:
  JiidmStream(std::string_view text, XiidmReadState& state, FindingCollector& findings)
      : text_(text), reader_(text), state_(state), findings_(findings) {
    // Values passed over are read by the value tree's rules, so that they are refused alike.
    reader_.set_skip_rules(core::json::Reader::SkipRules{true, true});
    // Names and texts read from the document itself are kept as places in it by the records.
    event_.attributes.hold(text);
  }

  // True when the whole document has been replayed into the state.
  bool run() {
    const core::json::Result<core::json::ValueKind> kind = reader_.peek_kind();
    if (!kind.ok() || *kind != core::json::ValueKind::object) return false;
    return object("network", {}, 1) && reader_.finish().ok();
  }

 private:
  using Kind = core::json::ValueKind;

  // Whether a view lies in the document (not in one of the reader's buffers, which the next read
  // reuses).
  bool in_document(std::string_view view) const noexcept {
    const std::less_equal<const char*> at_most;
    return at_most(text_.data(), view.data()) && at_most(view.data() + view.size(), text_.data() + text_.size());
  }

  // The kind of the value at the reader, told from the text as `peek_kind` tells it, the reader
  // moved past the blanks before it as `peek_kind` moves it, as the table's byte (one more than the
  // kind, which stays in a register where an optional kind would not): 0 where `peek_kind` fails
  // (the stream then gives up). `at` is left at the value's first byte.
  static constexpr std::uint8_t code_of(Kind kind) noexcept {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1);
  }
  [[gnu::always_inline]] std::uint8_t kind_at(std::size_t& at) noexcept {
    const std::size_t from = reader_.offset();
    at = from;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    while (at < size && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) ++at;
    if (at == size) return 0;
    if (at != from) move_to(at);
    return core::json::k_value_kind_of_byte.kinds[static_cast<unsigned char>(text[at])];
  }

  // The first byte from `p` that is not a blank (the end of the text when none). Writers put no
  // blank or one around colons, and a line feed and an indentation after commas.
  static bool is_blank(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  [[gnu::always_inline]] const char* past_blanks(const char* p) const noexcept {
    const char* const end = text_.data() + text_.size();
    if (p < end && !is_blank(*p)) return p;
    if (end - p >= 2 && !is_blank(p[1])) return p + 1;
    return core::json::past_indentation(p, end);
  }

  // Moves the reader to `offset` at its depth, as past a value taken from the text.
  [[gnu::always_inline]] void move_to(std::size_t offset) noexcept {
    core::json::Reader::Mark at = reader_.mark();
    at.offset = offset;
    reader_.rewind(at);
  }

  // Whether the four bytes at `p` (which lie in the text) begin with the writers' " : ", in one look.
  [[gnu::always_inline]] static bool writers_colon(const char* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) return (word & 0x00FF'FFFFu) == 0x20'3A'20u;
    return p[0] == ' ' && p[1] == ':' && p[2] == ' ';
  }

  // The quote that follows the spaces from `p` when it lies within sixteen bytes (the first byte past
  // the spaces is a quote); null otherwise, for `past_indentation`.
  [[gnu::always_inline]] static const char* quote_past_spaces(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    if (end - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned others =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')))) & 0xFFFFu;
      if (others != 0) {
        const char* const first = p + __builtin_ctz(others);
        if (*first == '"') return first;
      }
    }
#else
    (void)p;
    (void)end;
#endif
    return nullptr;
  }

  // Whether the `length` (one to fifteen) bytes at `p` are the spaces of an indentation the caller
  // foresaw, closed by a quote, with sixteen bytes to look at (false otherwise).
  [[gnu::always_inline]] static bool foreseen_indentation(const char* p, const char* end, std::size_t length) noexcept {
#if defined(__SSE2__)
    if (length - 1 < 15 && end - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i quotes = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
      const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' '))));
      const unsigned run = (1u << length) - 1;
      return (~spaces & run) == 0 && ((static_cast<unsigned>(_mm_movemask_epi8(quotes)) >> length) & 1u) != 0;
    }
#else
    (void)p;
    (void)end;
    (void)length;
#endif
    return false;
  }

  // Whether the `size` (one to `k_known_member_size`) bytes at `p` are those at `known`, with
  // `k_known_member_size` bytes to look at from each: the first 32 in one look, the rest in another.
  [[gnu::always_inline]] static bool same_bytes(const char* p, const char* known, std::size_t size) noexcept {
#if defined(__SSE2__)
    const auto same = [&](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(known + at))))));
    };
    std::uint64_t equal = same(0) | same(16) << 16;
    if (size > 32) equal |= same(32) << 32;
    return (~equal & ((std::uint64_t{1} << size) - 1)) == 0;
#else
    return std::memcmp(p, known, size) == 0;
#endif
  }

  // Opens the array or object whose bracket is at the reader as `begin_array` or `begin_object`
  // opens it: false where they fail.
  [[gnu::always_inline]] bool open(char bracket) {
    const core::json::Reader::Mark at = reader_.mark();
    if (at.offset < text_.size() && text_[at.offset] == bracket && at.depth < core::json::Reader::k_max_depth) {
      reader_.rewind(core::json::Reader::Mark{at.offset + 1, at.depth + 1, true});
      return true;
    }
    return (bracket == '[' ? reader_.begin_array() : reader_.begin_object()).ok();
  }

  // As `next_element`: true with the reader at the next element, false past the closing bracket;
  // none where `next_element` fails. A plainly written step is taken in one look at the text.
  [[gnu::always_inline]] std::optional<bool> next_element() {
    const char* const text = text_.data();
    const char* const end = text + text_.size();
    const core::json::Reader::Mark at = reader_.mark();
    const auto at_element = [&](const char* p) {
      reader_.rewind(core::json::Reader::Mark{static_cast<std::size_t>(p - text), at.depth, false});
    };
    const char* p = text + at.offset;
    // The writers' "}, {" between the objects of a list.
    if (!at.first && end - p >= 3 && p[0] == ',' && p[1] == ' ' && p[2] == '{') {
      at_element(p + 2);
      return true;
    }
    p = past_blanks(p);
    if (p != end) {
      if (*p == ']') {
        reader_.rewind(core::json::Reader::Mark{static_cast<std::size_t>(p + 1 - text), at.depth - 1, false});
        return false;
      }
      if (at.first) {
        at_element(p);
        return true;
      }
      if (*p == ',') {
        p = past_blanks(p + 1);
        if (p != end && *p != ']') {
          at_element(p);
          return true;
        }
      }
    }
    const core::json::Result<bool> more = reader_.next_element();
    if (!more.ok()) return std::nullopt;
    return *more;
  }

  // The next step of the object at the reader when it is written plainly, taken in one look at the
  // text: a member (blanks, the comma after a member, blanks, a name of plain ASCII in quotes,
  // blanks, the colon, blanks and a byte a value begins with), the reader then at its value as
  // `try_next_member` and `kind_at` leave it; or the closing brace, consumed as `try_next_member`
  // consumes it. Anything else (escapes in the name, faults, the end of the text) is `other`, the
  // reader untouched, for the reader's own steps.
  enum class Step { member, end, other };
  [[gnu::always_inline]] Step plain_step(std::string_view& member, std::size_t& value_at, Kind& kind) noexcept {
    const char* const text = text_.data();
    const char* const end = text + text_.size();
    const core::json::Reader::Mark at = reader_.mark();
    const char* p = text + at.offset;
    // A value just read is mostly followed by the comma at once, and the comma by a line feed and
    // the indentation of the next name.
    if (at.first || p == end || *p != ',') {
      p = past_blanks(p);
      if (p == end) return Step::other;
      if (*p == '}') {
        reader_.rewind(core::json::Reader::Mark{static_cast<std::size_t>(p + 1 - text), at.depth - 1, false});
        return Step::end;
      }
      if (!at.first) {
        if (*p != ',') return Step::other;
        p = past_blanks(p + 1);
      }
    } else {
      ++p;
      p = p != end && *p == '\n' ? core::json::past_indentation(p, end) : past_blanks(p);
    }
    if (p == end || *p != '"') return Step::other;
    const char* const name = p + 1;
    const std::size_t run = core::json::plain_string_run(name, end);
    if (run == core::json::k_no_plain_string) return Step::other;
    p = name + run + 1;
    if (end - p >= 4 && writers_colon(p)) {
      // The writers' " : "; a blank after it is no value's first byte, and leaves the step to the
      // reader.
      p += 3;
    } else {
      p = past_blanks(p);
      if (p == end || *p != ':') return Step::other;
      p = past_blanks(p + 1);
      if (p == end) return Step::other;
    }
    // The table's byte itself, which stays in a register where an optional kind would not.
    const std::uint8_t first = core::json::k_value_kind_of_byte.kinds[static_cast<unsigned char>(*p)];
    if (first == 0) return Step::other;
    member = std::string_view(name, run);
    value_at = static_cast<std::size_t>(p - text);
    kind = static_cast<Kind>(first - 1);
    reader_.rewind(core::json::Reader::Mark{value_at, at.depth, false});
    return Step::member;
  }

  // The length of the number at `at` when `read_number_text` would give it as an integer of up to
  // eighteen digits, or as a positional decimal (a sign, whole digits without a leading zero but a
  // lone "0", a point and fraction digits, no exponent after them) that `jiidm_number_is_stored_text`
  // takes as its stored text: numbers that are their attribute text as written. 0 for any other
  // number, which the reader then reads.
  [[gnu::always_inline]] std::size_t stored_number_length(std::size_t at) const noexcept {
    const char* const begin = text_.data() + at;
    const char* const end = text_.data() + text_.size();
    const char* p = begin;
    if (p < end && *p == '-') ++p;
    const char* const whole = p;
    const std::size_t whole_size = core::json::digit_run(whole, end);
    p += whole_size;
    // A leading zero stands alone; "01" is the reader's to refuse.
    if (whole_size == 0 || (*whole == '0' && whole_size != 1)) return 0;
    if (p == end || *p != '.') {
      // An integer of up to eighteen digits, within the reader's integers, stands as written; "-0"
      // reads as the double -0.0.
      if (p != end && (*p == 'e' || *p == 'E')) return 0;
      if (whole_size > 18 || (*whole == '0' && begin != whole)) return 0;
      return static_cast<std::size_t>(p - begin);
    }
    const char* const fraction = ++p;
    const std::size_t fraction_size = core::json::digit_run(fraction, end);
    p += fraction_size;
    if (fraction_size == 0 || (p < end && (*p == 'e' || *p == 'E'))) return 0;
    return jiidm_stored_decimal_digits(std::string_view(whole, whole_size), std::string_view(fraction, fraction_size))
               ? static_cast<std::size_t>(p - begin)
               : 0;
  }

  // The length of the number at `at` when it is written by the JSON number syntax (a sign, whole
  // digits without a leading zero but a lone "0", fraction digits after a point, an exponent of
  // digits after "e" or "E" and a sign), as `read_number_text` reads it; 0 for anything else, which
  // the reader then reads.
  std::size_t number_length(std::size_t at) const noexcept {
    const char* const begin = text_.data() + at;
    const char* const end = text_.data() + text_.size();
    const auto digits = [end](const char* p) {
      while (p < end && *p >= '0' && *p <= '9') ++p;
      return p;
    };
    const char* p = begin;
    if (p < end && *p == '-') ++p;
    const char* const whole = p;
    p = digits(p);
    if (p == whole || (*whole == '0' && p - whole != 1)) return 0;
    if (p < end && *p == '.') {
      const char* const fraction = p + 1;
      p = digits(fraction);
      if (p == fraction) return 0;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      const char* const exponent = p;
      p = digits(exponent);
      if (p == exponent) return 0;
    }
    return static_cast<std::size_t>(p - begin);
  }

  // The length of the number at `at` when it is a decimal with an exponent whose digits tell its
  // stored text alone (a sign, whole digits of which the first is not 0, fraction digits after a
  // point, "e" or "E", a sign and one to three digits; at most fifteen digits before the exponent,
  // the first digit's power of ten within the normal doubles), as line susceptances are mostly
  // written ("2.911E-5"); its stored text is then laid out in `laid_out_`. 0 for any other number,
  // which `append_stored_text_of_decimal` or the reader then reads.
  std::size_t exponent_number_length(std::size_t at) {
    const char* const begin = text_.data() + at;
    const char* const end = text_.data() + text_.size();
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const whole = p;
    const std::size_t whole_size = core::json::digit_run(whole, end);
    if (whole_size == 0 || *whole == '0') return 0;
    p += whole_size;
    const char* fraction = p;
    std::size_t fraction_size = 0;
    if (p < end && *p == '.') {
      fraction = ++p;
      fraction_size = core::json::digit_run(fraction, end);
      if (fraction_size == 0) return 0;
      p += fraction_size;
    }
    if (whole_size + fraction_size > 15 || p == end || (*p != 'e' && *p != 'E')) return 0;
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    const char* const exponent = p;
    int stated = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (p - exponent == 3) return 0;
      stated = stated * 10 + (*p++ - '0');
    }
    if (p == exponent) return 0;
    const int first_exponent = static_cast<int>(whole_size) - 1 + (negative_exponent ? -stated : stated);
    if (first_exponent < -307 || first_exponent > 307) return 0;
    // The digits side by side, in two sixteen-byte copies where the text runs on that far.
    char digits[32];
    if (end - whole >= 32) {
      std::memcpy(digits, whole, 16);
      std::memcpy(digits + whole_size, fraction, 16);
    } else {
      std::copy(whole, whole + whole_size, digits);
      std::copy(fraction, fraction + fraction_size, digits + whole_size);
    }
    // The first digit is not 0, so the last significant one is found before the start.
    int count = static_cast<int>(whole_size + fraction_size);
    while (digits[count - 1] == '0') --count;
    if (first_exponent < 0 && first_exponent >= -5) {
      // Mostly a small value (a line's susceptance), laid out as `format_stored_digits` lays it out:
      // "0.", the zeros before the first digit, and the digits (copied sixteen at once, the room
      // being far larger).
      char* at = laid_out_;
      if (negative) *at++ = '-';
      std::memcpy(at, "0.0000", 6);
      at += 1 - first_exponent;
      std::memcpy(at, digits, 16);
      laid_out_size_ = static_cast<std::size_t>(at + count - laid_out_);
      return static_cast<std::size_t>(p - begin);
    }
    laid_out_size_ = core::json::format_stored_digits(negative, digits, count, first_exponent, laid_out_);
    return static_cast<std::size_t>(p - begin);
  }

  // The length of the literal true or false at `at`, as `read_bool` reads it; 0 for anything else.
  std::size_t literal_length(std::size_t at) const noexcept {
    const std::string_view rest = text_.substr(at, 5);
    if (rest.starts_with("true")) return 4;
    return rest == "false" ? 5 : 0;
  }

  // The text of the string whose opening quote is at `at` when it holds only printable ASCII up to
  // its closing quote (no escape, no control character, no byte of 0x80 and above); none otherwise.
  [[gnu::always_inline]] std::optional<std::string_view> plain_string_at(std::size_t at) const noexcept {
    const char* const begin = text_.data() + at + 1;
    const char* const end = text_.data() + text_.size();
    const std::size_t run = core::json::plain_string_run(begin, end);
    if (run == core::json::k_no_plain_string) return std::nullopt;
    return std::string_view(begin, run);
  }

  // An attribute of member `name` whose text the caller appends next.
  void open_attribute(std::string_view name) {
    PendingAttribute entry{name, 0, 0, true};
    if (!in_document(name)) {
      entry.name_at = texts_.size();
      texts_ += name;
    }
    entry.at = texts_.size();
    pending_.push_back(entry);
  }
  void close_attribute() { pending_.back().size = texts_.size() - pending_.back().at; }

  // The attributes of an object go straight into the start event while they are few; a name seen
  // before (the map's bits of its names tell which may have been) replaces its value in place, which
  // keeps its first place and its last text. Past `k_direct_attributes`, and for the root (whose
  // namespace attribute comes first but is known last), they are kept as pending texts instead.
  static constexpr std::size_t k_direct_attributes = 32;
  struct Attributes {
    bool pending = false;
  };

  // A new name of an object of few attributes is appended here, with no more than the look at the
  // map's name bits; everything else is `add_other_attribute`'s, kept apart so that this step saves
  // few registers.
  [[gnu::noinline]] void add_attribute(Attributes& attributes, std::string_view name, std::string_view value) {
    AttributeMap& map = event_.attributes;
    if (!attributes.pending && map.size() != k_direct_attributes && map.append_if_new(name, value)) return;
    add_other_attribute(attributes, name, value);
  }

  [[gnu::noinline]] void add_other_attribute(Attributes& attributes, std::string_view name, std::string_view value) {
    AttributeMap& map = event_.attributes;
    if (!attributes.pending && map.size() == k_direct_attributes) {
      // The pending texts are cleared as an object takes them, which few do.
      pending_.clear();
      texts_.clear();
      for (std::size_t i = 0; i < map.size(); ++i) {
        open_attribute(map.name(i));
        texts_ += map.value(i);
        close_attribute();
      }
      attributes.pending = true;
    }
    if (attributes.pending) {
      open_attribute(name);
      texts_ += value;
      close_attribute();
      return;
    }
    // The name's bit is already set (`add_attribute` comes here only then): the name may have been seen.
    if (map.has_entry(name)) {
      map.set(name, value);
      return;
    }
    map.append(name, value);
  }

  // Takes the number at `at` as the member's attribute without the reader when its text tells its
  // stored text: most numbers of a document are positional decimals that are their stored text
  // already, taken in one look at the text; a decimal with an exponent (or of more digits) has its
  // stored text from its digits. The reader is moved past a number taken; false leaves the number
  // to the reader.
  bool take_number_in_place(Attributes& attributes, std::string_view member, std::size_t at) {
    std::string_view text;
    std::size_t length = stored_number_length(at);
    if (length != 0) {
      text = std::string_view(text_.data() + at, length);
    } else if ((length = other_number_in_place(at, text)) == 0) {
      return false;
    }
    move_to(at + length);
    add_attribute(attributes, member, text);
    return true;
  }

  // For a number at `at` that is not its stored text as written: its length, with its attribute
  // text in `text` (a view of the document, of `laid_out_` or of `value_`), when a decimal with an
  // exponent or of more digits gives it from its digits; 0 leaves the number to the reader.
  [[gnu::noinline]] std::size_t other_number_in_place(std::size_t at, std::string_view& text) {
    std::size_t length = exponent_number_length(at);
    if (length != 0) {
      const std::string_view written(text_.data() + at, length);
      const std::string_view laid_out(laid_out_, laid_out_size_);
      text = written == laid_out ? written : laid_out;
      return length;
    }
    length = number_length(at);
    if (length == 0) return 0;
    const std::string_view written(text_.data() + at, length);
    value_.clear();
    bool as_written = false;
    if (!core::json::append_stored_text_of_decimal(value_, written, &as_written)) return 0;
    text = as_written || written == value_ ? written : std::string_view(value_);
    return length;
  }

  // The leading scalar members of an object below the root as the writers lay them out (after the
  // brace or a value: a comma, a line feed and an indentation, a name of plain ASCII in quotes,
  // " : " and the value), taken in one pass over the text, the reader left alone until the run
  // stops: plain strings, true and false, and numbers whose attribute text is known without the
  // reader are added as the member loop adds them. The run stops at the first member it does not
  // take: `member` with the reader at its value, as `plain_step` leaves it, when that member is
  // written so; `end` past the closing brace; `other`, the reader past the last value taken, for
  // the member loop's own steps.
  [[gnu::always_inline]] Step scalar_members(std::string_view element, Attributes& attributes,
                                              std::string_view& member, std::size_t& value_at, Kind& kind) {
    const char* const text = text_.data();
    const char* const end = text + text_.size();
    const core::json::Reader::Mark at = reader_.mark();
    const char* p = text + at.offset;
    bool first = at.first;
    // As `add_attribute`, for names and texts that lie in the document: `direct` counts the entries
    // of the map while it takes them itself (`k_direct_attributes` once they are pending texts).
    AttributeMap& map = event_.attributes;
    std::size_t direct = attributes.pending ? k_direct_attributes : map.size();
    const auto add_other = [&](std::string_view name, std::string_view value) {
      add_other_attribute(attributes, name, value);
      direct = attributes.pending ? k_direct_attributes : map.size();
    };
    // `bit_place` is the name's place among the map's name bits, kept with the guess.
    const auto add_document_attribute = [&](std::string_view name, std::string_view value, std::uint8_t bit_place) {
      // The document is the map's held text (a streamed document is far below its bound).
      if (direct != k_direct_attributes && map.append_held_if_new(name, value, bit_place)) {
        ++direct;
      } else {
        add_other(name, value);
      }
    };
    // The closing brace at `q`, consumed as `plain_step` consumes it.
    const auto closed = [&](const char* q) {
      reader_.rewind(core::json::Reader::Mark{static_cast<std::size_t>(q + 1 - text), at.depth - 1, false});
      return Step::end;
    };
    std::size_t indentation = 0;
    // Elements of a kind mostly repeat their members' names in one order and at one indentation:
    // the bytes from the comma (or the first member's line feed) to the value of the member the
    // last element of this kind had at this place are a guess at the next one's, taken once the
    // bytes here are found the same (a guess only: an element of another kind whose name falls in
    // the same row may have left it). (The members past a row's last place share its last entry.)
    const std::size_t row = known_row(element);
    std::uint8_t* const known_sizes = known_sizes_[row].data();
    const char** const known_at = known_at_[row].data();
    std::uint8_t* const known_names = known_name_sizes_[row].data();
    std::uint8_t* const known_bits = known_bit_places_[row].data();
    std::size_t index = 0;
    while (true) {
      const char* q = p;
      const std::size_t place = index < k_known_members ? index : k_known_members - 1;
      ++index;
      const char* name = nullptr;
      std::size_t run = 0;
      std::uint8_t bit_place = 0;
      const std::size_t known_size = known_sizes[place];
      const bool room = end - p >= static_cast<std::ptrdiff_t>(k_known_member_size);
      std::size_t shifted_size = 0;
      // The member as the guess at `at` gives it, `size` bytes from its start to its value.
      const auto take_guess = [&](std::size_t at, std::size_t size) {
        q = p + size;
        run = known_names[at];
        bit_place = known_bits[at];
        name = q - 4 - run;
      };
      if (known_size != 0 && room && same_bytes(p, known_at[place], known_size)) {
        take_guess(place, known_size);
      } else if (known_size != 0 && room && !first && place + 1 < k_known_members &&
                 (shifted_size = known_sizes[place + 1]) != 0 && same_bytes(p, known_at[place + 1], shifted_size)) {
        // The element lacks a member the last one of its kind had here (a switch without
        // `retained` after a breaker): the next place's guess holds, and the places after it.
        take_guess(place + 1, shifted_size);
        ++index;
      } else {
        if (!first) {
          if (q == end) break;
          if (*q != ',') {
            // The closing brace after the last value, on a line of its own.
            if (*q == '\n' && (q = core::json::past_indentation(q, end)) != end && *q == '}') return closed(q);
            break;
          }
          ++q;
        }
        if (q == end || *q != '\n') break;
        // The members of an object stand at one indentation: once a member has shown it, the next
        // name's quote is where it says, and the look at the spaces before it only confirms that (the
        // name is read without waiting for the look). Mostly the name's quote follows the
        // indentation's spaces within sixteen bytes; where it does not, the first byte past the blanks
        // is looked at.
        if (foreseen_indentation(q + 1, end, indentation)) {
          q += 1 + indentation;
        } else if (const char* const quote = quote_past_spaces(q + 1, end); quote != nullptr) {
          indentation = static_cast<std::size_t>(quote - (q + 1));
          q = quote;
        } else {
          q = core::json::past_indentation(q, end);
          if (q == end) break;
          if (*q != '"') {
            // A brace closes an empty object; after a comma it is the reader's to refuse.
            if (first && *q == '}') return closed(q);
            break;
          }
        }
        name = q + 1;
        run = core::json::plain_string_run(name, end);
        if (run == core::json::k_no_plain_string) break;
        q = name + run + 1;
        if (end - q < 4 || !writers_colon(q)) break;
        q += 3;
        const std::size_t size = static_cast<std::size_t>(q - p);
        const bool kept = size <= k_known_member_size;
        known_at[place] = p;
        known_sizes[place] = kept ? static_cast<std::uint8_t>(size) : 0;
        known_names[place] = kept ? static_cast<std::uint8_t>(run) : 0;
        bit_place = AttributeMap::name_bit_place(std::string_view(name, run));
        known_bits[place] = bit_place;
      }
      const std::uint8_t code = core::json::k_value_kind_of_byte.kinds[static_cast<unsigned char>(*q)];
      if (code == 0) break;
      const std::string_view name_view(name, run);
      const std::size_t value = static_cast<std::size_t>(q - text);
      if (code == code_of(Kind::string)) {
        // `content` is the element's text, the member loop's to take.
        const std::size_t string_run = core::json::plain_string_run(q + 1, end);
        if (string_run != core::json::k_no_plain_string && !(run == 7 && name_view == "content")) {
          add_document_attribute(name_view, std::string_view(q + 1, string_run), bit_place);
          p = q + string_run + 2;
          first = false;
          continue;
        }
      } else if (code == code_of(Kind::number)) {
        if (const std::size_t length = stored_number_length(value); length != 0) {
          add_document_attribute(name_view, std::string_view(q, length), bit_place);
          p = q + length;
          first = false;
          continue;
        }
        std::string_view number;
        if (const std::size_t length = other_number_in_place(value, number); length != 0) {
          // A text laid out apart: copied by the map.
          if (direct != k_direct_attributes && map.append_if_new(name_view, number, bit_place)) {
            ++direct;
          } else {
            add_other(name_view, number);
          }
          p = q + length;
          first = false;
          continue;
        }
      } else if (code == code_of(Kind::boolean)) {
        if (const std::size_t length = literal_length(value); length != 0) {
          add_document_attribute(name_view, std::string_view(q, length), bit_place);
          p = q + length;
          first = false;
          continue;
        }
      }
      member = name_view;
      value_at = value;
      kind = static_cast<Kind>(code - 1);
      reader_.rewind(core::json::Reader::Mark{value, at.depth, false});
      return Step::member;
    }
    if (!first) reader_.rewind(core::json::Reader::Mark{static_cast<std::size_t>(p - text), at.depth, false});
    return Step::other;
  }

  // Appends the text of the scalar at the reader.
  bool scalar_text(Kind kind, std::string& out) {
    switch (kind) {
      case Kind::null: return reader_.read_null().ok();
      case Kind::boolean: {
        const core::json::Result<bool> value = reader_.read_bool();
        if (!value.ok()) return false;
        out += *value ? "true" : "false";
        return true;
      }
      case Kind::string: {
        const core::json::Result<std::string_view> value = reader_.read_string();
        if (!value.ok()) return false;
        out += *value;
        return true;
      }
      case Kind::number: {
        const core::json::Result<std::string_view> written = reader_.read_number_text();
        return written.ok() && append_written_jiidm_number(out, *written);
      }
      default: return false;
    }
  }

  // A list of scalars, the reader at its first item: one attribute text, the items joined. Strings
  // of plain ASCII are taken as views of the document, and a list of one item that needs no quotes
  // is that item's text as it stands.
  bool scalar_list(Attributes& attributes, std::string_view member) {
    value_.clear();
    for (bool first = true;; first = false) {
      std::size_t at = 0;
      const std::uint8_t code = kind_at(at);
      if (code == 0 || code == code_of(Kind::array) || code == code_of(Kind::object)) return false;
      const Kind kind = static_cast<Kind>(code - 1);
      std::string_view item;
      std::optional<std::string_view> plain;
      std::size_t length = 0;
      if (kind == Kind::string && (plain = plain_string_at(at))) {
        move_to(at + plain->size() + 2);
        item = *plain;
      } else if (kind == Kind::number && (length = stored_number_length(at)) != 0) {
        // A number that is its attribute text as written (the node numbers of a bus) is taken from
        // the document, the reader moved past it.
        move_to(at + length);
        item = std::string_view(text_.data() + at, length);
      } else {
        item_.clear();
        if (!scalar_text(kind, item_)) return false;
        item = item_;
      }
      const std::optional<bool> more = next_element();
      if (!more) return false;
      if (first && !*more && plain && !jiidm_list_item_needs_quotes(item)) {
        add_attribute(attributes, member, item);
        return true;
      }
      if (!first) value_ += ',';
      if (length != 0) {
        // A number's text needs no quotes.
        value_ += item;
      } else {
        append_jiidm_list_item(value_, item);
      }
      if (!*more) break;
    }
    add_attribute(attributes, member, value_);
    return true;
  }

  // The root's `extensionVersions` list, the reader at it.
  bool extension_versions() {
    if (!reader_.begin_array().ok()) return false;
    while (true) {
      core::json::Result<bool> more = reader_.next_element();
      if (!more.ok()) return false;
      if (!*more) return true;
      const core::json::Result<Kind> kind = reader_.peek_kind();
      if (!kind.ok() || *kind != Kind::object || !reader_.begin_object().ok()) return false;
      std::optional<std::string> name, version;
      std::string_view member;
      while (true) {
        more = reader_.next_member(member);
        if (!more.ok()) return false;
        if (!*more) break;
        std::optional<std::string>* field = member == "extensionName" ? &name : member == "version" ? &version : nullptr;
        if (field != nullptr && !*field) {
          // The first member of the name counts; it must be a string.
          const core::json::Result<std::string_view> text = reader_.read_string();
          if (!text.ok()) return false;
          field->emplace(*text);
        } else if (!reader_.skip_value().ok()) {
          return false;
        }
      }
      if (!name || !version) return false;
      extension_versions_.insert_or_assign(std::move(*name), std::move(*version));
    }
  }

  // Handles the root members the replay does not carry and notes `minimumValidationLevel`:
  // true when the member has been read.
  bool root_member(std::string_view member, Kind kind, bool started, bool& read) {
    read = true;
    if (member == "version") {
      if (version_) return reader_.skip_value().ok();
      if (kind != Kind::string) return false;
      const core::json::Result<std::string_view> text = reader_.read_string();
      if (!text.ok()) return false;
      version_.emplace(*text);
      return true;
    }
    if (member == "extensionVersions") {
      if (extension_versions_seen_) return reader_.skip_value().ok();
      extension_versions_seen_ = true;
      // Extensions already replayed would have missed the versions.
      if (started) return false;
      return kind == Kind::array ? extension_versions() : reader_.skip_value().ok();
    }
    read = false;
    if (member == "minimumValidationLevel" && !level_seen_) {
      level_seen_ = true;
      level_pending_ = kind == Kind::string;
    }
    return true;
  }

  // The start event, once the object's attributes are all known; the root's namespace is the
  // document's, known only then.
  bool start(std::string_view name, std::string_view namespace_uri, std::uint32_t depth,
             const Attributes& attributes, bool has_content, std::string_view content) {
    if (!attributes.pending) {
      event_.local_name = name;
      event_.namespace_uri = namespace_uri;
      return handle_start(has_content, content);
    }
    if (depth == 1) {
      if (!version_) return false;
      document_namespace_ = jiidm_document_namespace(*version_, equipment_level_);
      pending_.front().at = texts_.size();
      texts_ += document_namespace_;
      pending_.front().size = document_namespace_.size();
    }
    for (PendingAttribute& entry : pending_) {
      if (entry.name_at != std::string::npos) entry.name = std::string_view(texts_).substr(entry.name_at, entry.name.size());
    }
    resolve_repeats(pending_, order_);
    fill_jiidm_start_event(event_, name, depth == 1 ? std::string_view(document_namespace_) : namespace_uri, pending_,
                           texts_);
    return handle_start(has_content, content);
  }

  // The element's text, when it has one, is `content`. (A flag and a view rather than an optional,
  // which the compiler would put together in memory from its parts for each object.)
  bool handle_start(bool has_content, std::string_view content) {
    if (!handle_xiidm_start(state_, event_, findings_).ok()) return false;
    if (has_content) handle_xiidm_text(state_, content);
    return true;
  }

  // The namespace of the extension `name`, made once for each name and kept for the whole read: the
  // versions it depends on are all known before the first extension (a document that lists them
  // later is left to the tree).
  // The first names met are looked for among their views first, lengths before bytes: a document
  // holds extensions of few names, each many times, and the map's look compares whole names.
  std::string_view extension_namespace_of(std::string_view name) {
    for (std::size_t i = 0; i < first_extension_count_; ++i) {
      const auto& [known, namespace_uri] = first_extensions_[i];
      if (known.size() == name.size() && std::memcmp(known.data(), name.data(), name.size()) == 0) return namespace_uri;
    }
    auto found = extension_namespaces_.find(name);
    if (found == extension_namespaces_.end()) {
      found = extension_namespaces_.emplace(std::string(name), extension_namespace(extension_versions_, name)).first;
      if (first_extension_count_ < first_extensions_.size()) {
        first_extensions_[first_extension_count_++] = {found->first, found->second};
      }
    }
    return found->second;
  }

  // One object, the reader at it, replayed as the element `name` of `namespace_uri` (the root's is
  // the document's).
  [[gnu::flatten]] bool object(std::string_view name, std::string_view namespace_uri, std::uint32_t depth) {
    if (depth > k_iidm_nesting_limit || !open('{')) return false;
    event_.attributes.clear();
    Attributes attributes;
    // The root's namespace attribute comes first; its text is known at the start.
    if (depth == 1) {
      attributes.pending = true;
      pending_.clear();
      texts_.clear();
      // Room for the root's few attributes, taken once.
      pending_.reserve(16);
      texts_.reserve(256);
      pending_.push_back(PendingAttribute{"xmlns:iidm", 0, 0, true});
    }
    bool has_content = false;
    std::string_view content;
    bool started = false;
    const bool extension = name.size() == 9 && name == "extension";
    // The steps give the member's name through memory; it is taken from there once, as two words,
    // rather than copied whole from the halves they have just stored.
    std::string_view stepped;
    // Below the root, the object's leading scalars are taken in one run; the member it stops at, if
    // it has read one, is the loop's first.
    std::size_t handed_at = 0;
    Kind handed_kind = Kind::null;
    Step handed = depth != 1 ? scalar_members(name, attributes, stepped, handed_at, handed_kind) : Step::other;
    while (true) {
      std::size_t value_at = handed_at;
      Kind kind = handed_kind;
      Step step = handed;
      if (step == Step::other) {
        step = plain_step(stepped, value_at, kind);
      } else {
        handed = Step::other;
      }
      // The steps of this file give names that lie in the document; the reader's may give one it
      // decoded into a buffer of its own.
      bool by_reader = false;
      if (step == Step::end) {
        break;
      } else if (step == Step::other) {
        by_reader = true;
        bool more = false;
        if (!reader_.try_next_member(stepped, more)) return false;
        if (!more) break;
        const std::uint8_t told = kind_at(value_at);
        if (told == 0) return false;
        kind = static_cast<Kind>(told - 1);
      }
      std::string_view member(stepped.data(), stepped.size());
      if (depth == 1) {
        bool read = false;
        if (!root_member(member, kind, started, read)) return false;
        if (read) continue;
      }
      if (kind == Kind::null) {
        if (!reader_.read_null().ok()) return false;
        continue;
      }
      if (kind != Kind::array && kind != Kind::object) {
        // An attribute after a child: the start event has gone without it.
        if (started) return false;
        if (kind == Kind::string && member.size() == 7 && member == "content") {
          // A plain text is a view of the document as the reader would give it.
          if (const std::optional<std::string_view> plain = plain_string_at(value_at)) {
            move_to(value_at + plain->size() + 2);
            has_content = true;
            content = *plain;
            continue;
          }
          const core::json::Result<std::string_view> text = reader_.read_string();
          if (!text.ok()) return false;
          has_content = true;
          if (in_document(*text)) {
            content = *text;
          } else {
            content_.assign(*text);
            content = content_;
          }
          continue;
        }
        if (kind == Kind::string) {
          // A string of plain ASCII up to its closing quote is read as the reader reads it, a view of
          // the document; any other is the reader's.
          if (const std::optional<std::string_view> plain = plain_string_at(value_at)) {
            move_to(value_at + plain->size() + 2);
            add_attribute(attributes, member, *plain);
          } else {
            const core::json::Result<std::string_view> text = reader_.read_string();
            if (!text.ok()) return false;
            add_attribute(attributes, member, *text);
          }
        } else if (kind == Kind::number) {
          if (!take_number_in_place(attributes, member, value_at)) {
            const core::json::Result<std::string_view> written = reader_.read_number_text();
            if (!written.ok()) return false;
            // Most numbers of a document are positional decimals that are their stored text already.
            if (jiidm_number_is_stored_text(*written)) {
              add_attribute(attributes, member, *written);
            } else {
              value_.clear();
              bool as_written = false;
              if (!append_written_jiidm_number(value_, *written, &as_written)) return false;
              // A number written as its attribute text is given from the document.
              add_attribute(attributes, member, as_written || *written == value_ ? *written : std::string_view(value_));
            }
          }
        } else if (const std::size_t length = literal_length(value_at); length != 0) {
          // true and false are their attribute texts as written: taken from the document, the reader
          // moved past them.
          move_to(value_at + length);
          add_attribute(attributes, member, std::string_view(text_.data() + value_at, length));
        } else {
          value_.clear();
          if (!scalar_text(kind, value_)) return false;
          // A literal written as its attribute text is given from the document.
          const std::string_view written = text_.substr(value_at, reader_.offset() - value_at);
          add_attribute(attributes, member, written == value_ ? written : std::string_view(value_));
        }
        if (level_pending_) {
          level_pending_ = false;
          equipment_level_ = std::string_view(texts_).substr(pending_.back().at) == "EQUIPMENT";
        }
        continue;
      }
      const bool list = kind == Kind::array;
      if (list) {
        std::uint8_t first = 0;
        const core::json::Reader::Mark bracket = reader_.mark();
        if (text_.size() - value_at >= 3 && text_[value_at + 1] == ' ' && text_[value_at + 2] == '{' &&
            bracket.depth < core::json::Reader::k_max_depth) {
          // The writers' "[ {" opening a list of objects: the reader at its first item, as the steps
          // below leave it.
          reader_.rewind(core::json::Reader::Mark{value_at + 2, bracket.depth + 1, false});
          first = code_of(Kind::object);
        } else {
          if (!open('[')) return false;
          const std::optional<bool> any = next_element();
          if (!any) return false;
          if (!*any) continue;
          std::size_t first_at = 0;
          first = kind_at(first_at);
        }
        if (first == 0 || first == code_of(Kind::array)) return false;
        if (first != code_of(Kind::object)) {
          if (started || !scalar_list(attributes, member)) return false;
          continue;
        }
      }
      if (!started && !start(name, namespace_uri, depth, attributes, has_content, content)) return false;
      started = true;
      // A name decoded from escapes lives in the reader's buffer until the next member.
      // (Held as optionals, which cost nothing to drop for the usual member that needs neither.)
      std::optional<std::string> owned;
      if (by_reader && !in_document(member)) member = owned.emplace(member);
      std::string_view child_namespace = depth == 1 ? std::string_view(document_namespace_) : namespace_uri;
      if (extension) child_namespace = extension_namespace_of(member);
      if (!list) {
        if (!object(member, child_namespace, depth + 1)) return false;
        continue;
      }
      const std::string_view child = element_name_of(member);
      while (true) {
        // The steps that take "[ {" and "}, {" leave the reader at the item's brace itself.
        const std::size_t item = reader_.offset();
        std::size_t item_at = 0;
        if (!(item < text_.size() && text_[item] == '{') && kind_at(item_at) != code_of(Kind::object)) return false;
        if (!object(child, child_namespace, depth + 1)) return false;
        const std::optional<bool> next = next_element();
        if (!next) return false;
        if (!*next) break;
      }
    }
    if (!started && !start(name, namespace_uri, depth, attributes, has_content, content)) return false;
    return handle_xiidm_end(state_, name, findings_).ok();
  }

  std::string_view text_;
  core::json::Reader reader_;
  XiidmReadState& state_;
  FindingCollector& findings_;
  std::optional<std::string> version_;
  bool extension_versions_seen_ = false;
  bool level_seen_ = false;
  bool level_pending_ = false;  // the next attribute text is the first `minimumValidationLevel` string
  bool equipment_level_ = false;
  std::string document_namespace_;
  JiidmExtensionVersions extension_versions_;
  // The namespaces of the extensions met, by name (a map's texts stay where they are as it grows).
  std::map<std::string, std::string, std::less<>> extension_namespaces_;
  // Views of the map's first entries, name and namespace.
  std::array<std::pair<std::string_view, std::string_view>, 8> first_extensions_;
  std::size_t first_extension_count_ = 0;
  // Room reused from one element to the next: an element's start event is handled before its first
  // child is read.
  std::vector<PendingAttribute> pending_;
  std::vector<std::size_t> order_;
  std::string texts_;
  std::string item_;
  std::string value_;
  // The stored text `exponent_number_length` lays out.
  char laid_out_[core::json::k_float_text_capacity];
  std::size_t laid_out_size_ = 0;
  std::string content_;
  XiidmStartEvent event_;
  // The leading members of the last element read of each kind (by rows of their names), as
  // `scalar_members` guesses the next one's from them: the bytes from a member's start to its
  // value (0: not known), where they began in the document, the bytes of the name among them and
  // the place of the name's bit in an attribute map (read only where the size is known, and left
  // unset until then).
  static constexpr std::size_t k_known_rows = 128;
  static constexpr std::size_t k_known_members = 32;
  static constexpr std::size_t k_known_member_size = 48;
  // The row of an element's name: by its length and three of its bytes (few of the IIDM names share
  // one).
  static std::size_t known_row(std::string_view element) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(element[i])); };
    if (element.empty()) return 0;
    return (element.size() * 3 + byte(0) * 5 + byte(element.size() / 2) * 5 + byte(element.size() - 1) * 14) %
           k_known_rows;
  }
  std::array<std::array<std::uint8_t, k_known_members>, k_known_rows> known_sizes_{};
  std::array<std::array<const char*, k_known_members>, k_known_rows> known_at_;
  std::array<std::array<std::uint8_t, k_known_members>, k_known_rows> known_name_sizes_;
  std::array<std::array<std::uint8_t, k_known_members>, k_known_rows> known_bit_places_;
};

}  // namespace

std::optional<CaseResult<BalancedNetwork>> read_jiidm_streamed(std::string_view text, FindingCollector& findings) {
  if (text.size() > k_iidm_input_limit) return std::nullopt;
  // What the walk records is taken back when the document is left to the tree.
  const std::size_t recorded = findings.findings.size();
  const std::optional<SourceCursor> cursor = findings.source_cursor;
  XiidmReadState state;
  reserve_read_state(state, text.size());
  state.json_input = true;
  if (JiidmStream(text, state, findings).run()) return with_jiidm_label(finish_xiidm_document(std::move(state), findings));
  findings.findings.erase(findings.findings.begin() + static_cast<std::ptrdiff_t>(recorded), findings.findings.end());
  findings.source_cursor = cursor;
  return std::nullopt;
}

}  // namespace kelvane::tx
