// The XML layer's own scanner over a UTF-8 buffer: one pass that checks and delivers.
#include "core/xml/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/validation/short_text.h"
#include "core/xml/encoding.h"
#include "core/xml/scanner_internal.h"

namespace kelvane::core::xml {

namespace {

constexpr std::string_view k_xml_namespace = "http://www.w3.org/XML/1998/namespace";

// Byte classes of the scanner.
enum : std::uint8_t {
  k_name_start = 1,  // ASCII letter, '_' or ':'
  k_name = 2,        // a name start, a digit, '.' or '-'
  k_space = 4,       // space, tab, line feed, carriage return
};

struct ByteClasses {
  std::uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] |= k_name_start | k_name;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] |= k_name_start | k_name;
    of[static_cast<unsigned char>('_')] |= k_name_start | k_name;
    of[static_cast<unsigned char>(':')] |= k_name_start | k_name;
    for (int c = '0'; c <= '9'; ++c) of[c] |= k_name;
    of[static_cast<unsigned char>('.')] |= k_name;
    of[static_cast<unsigned char>('-')] |= k_name;
    for (const char c : {' ', '\t', '\n', '\r'}) of[static_cast<unsigned char>(c)] |= k_space;
  }
};
constexpr ByteClasses k_classes;

inline bool has(char c, std::uint8_t cls) noexcept { return (k_classes.of[static_cast<unsigned char>(c)] & cls) != 0; }

inline bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 encoded XML 1.0 character starting with the byte of 0x80 or above at
// `p`, or 0 when there is none: no overlong form, surrogate, U+FFFE or U+FFFF, nothing cut short.
std::size_t scan_multibyte_length(const char* at, const char* end) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const unsigned char c = *p;
  const std::ptrdiff_t left = end - at;
  if (c >= 0xC2 && c <= 0xDF) {
    return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;                  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;                  // surrogate
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0; // U+FFFE, U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Whether every byte is part of a UTF-8 encoded XML 1.0 character: no control character but tab,
// line feed and carriage return.
bool all_xml_characters(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    const std::size_t length = scan_multibyte_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// The replacement text of a reference's name (between "&" and ";"), appended to `out`: the five
// predefined entities and character references of XML characters; false for anything else.
bool append_reference(std::string_view name, std::string& out) {
  if (name.empty()) return false;
  if (name[0] != '#') {
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else return false;
    return true;
  }
  std::string_view digits = name.substr(1);
  const bool hex = !digits.empty() && digits[0] == 'x';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else return false;
    value = value * (hex ? 16u : 10u) + digit;
    if (value > 0x10FFFF) return false;
  }
  const bool character = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                         (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
  if (!character) return false;
  append_utf8(out, static_cast<char32_t>(value));
  return true;
}

// The line (from 1) and column (characters, from 1) of a byte offset, counting line ends as XML
// does (carriage return and line feed together are one).
void locate(std::string_view body, std::uint64_t at, XmlFailure& failure) {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  const std::uint64_t end = std::min<std::uint64_t>(at, body.size());
  for (std::uint64_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (c == '\r') {
      ++line;
      column = 0;
      if (i + 1 < end && body[i + 1] == '\n') ++i;
    } else if (!is_continuation(c)) {
      ++column;
    }
  }
  failure.line = line;
  failure.column = column + 1;
}

// The scanner over the body, checking and delivering in the same pass. Every token is checked
// whole before its event goes out, and character data only goes out at the markup after it, so a
// document it declines has had delivered exactly the events expat delivers before reaching the
// same place: the expat session then reads the document again and passes over that many events.
class OnePassScanner {
 public:
  OnePassScanner(std::string_view body, EventSink& sink, const ReaderOptions& options)
      : body_(body), p_(body.data()), end_(body.data() + body.size()), sink_(sink), options_(options) {
    // The last byte of the body that is no name byte: a name begun before it ends at it at the
    // latest, so its bytes are read without a look at the end of the body.
    name_fence_ = end_;
    while (name_fence_ != p_ && has(name_fence_[-1], k_name)) --name_fence_;
    name_fence_ = name_fence_ == p_ ? p_ : name_fence_ - 1;
  }

  ScanOutcome run() {
    const bool read = prolog() && content() && epilog();
    if (failure_) return ScanOutcome{true, std::move(failure_), delivered_};
    if (!read) return ScanOutcome{false, std::nullopt, delivered_};
    return ScanOutcome{true, std::nullopt, delivered_};
  }

 private:
  // An open element: its name as written split at its last ':'. The declarations in scope are
  // the same at its end tag, so the prefix resolves there as it did at the start.
  struct OpenElement {
    std::string_view qualified;
    std::string_view prefix;
    std::string_view local;
    std::size_t mark;  // the declarations in scope before its own
  };

  std::uint64_t offset(const char* at) const { return static_cast<std::uint64_t>(at - body_.data()); }
  std::span<Attribute> attributes() noexcept { return std::span<Attribute>(attributes_.data(), attribute_count_); }
  bool starts(std::string_view word) const {
    return static_cast<std::size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0;
  }
  void skip_space() {
    while (p_ < end_ && has(*p_, k_space)) ++p_;
  }

  // A name at the cursor (ASCII); empty when there is none. `colon_` is left at its last ':'.
  // In line at its caller, the tag name.
  [[gnu::always_inline]] std::string_view name() {
    const char* start = p_;
    colon_ = nullptr;
    if (p_ >= end_ || !has(*p_, k_name_start)) return {};
    p_ = find_name_end(p_, end_, colon_);
    // A name going on in non-ASCII characters is left to expat.
    if (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80) return {};
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  // `<?xml version="1.0" [encoding="name"] [standalone="yes|no"] ?>` at the very start: the
  // values taken are ASCII, so every byte of it is checked.
  bool declaration() {
    p_ += 5;  // "<?xml"
    const auto pseudo_attribute = [&](std::string_view key, std::string_view& value) {
      const char* before = p_;
      skip_space();
      if (p_ == before || !starts(key)) {
        p_ = before;
        return false;
      }
      p_ += key.size();
      skip_space();
      if (p_ >= end_ || *p_ != '=') return false;
      ++p_;
      skip_space();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const char quote = *p_++;
      const char* start = p_;
      while (p_ < end_ && *p_ != quote && *p_ != '<' && *p_ != '>') ++p_;
      if (p_ >= end_ || *p_ != quote) return false;
      value = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    };
    std::string_view value;
    if (!pseudo_attribute("version", value) || value != "1.0") return false;
    const char* mark = p_;
    if (pseudo_attribute("encoding", value)) {
      if (value.empty() || !((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))) {
        return false;
      }
      for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
      }
      mark = p_;
    } else {
      p_ = mark;
    }
    if (pseudo_attribute("standalone", value)) {
      if (value != "yes" && value != "no") return false;
    } else {
      p_ = mark;
    }
    skip_space();
    if (!starts("?>")) return false;
    p_ += 2;
    return true;
  }

  // "<!--" ... "-->" with no "--" inside and only XML characters.
  bool comment() {
    p_ += 4;
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    const std::size_t dashes = rest.find("--");
    if (dashes == std::string_view::npos || dashes + 2 >= rest.size() || rest[dashes + 2] != '>') return false;
    if (!all_xml_characters(rest.substr(0, dashes))) return false;
    p_ += dashes + 3;
    return true;
  }

  // Up to the root's start tag (the cursor left on its "<").
  bool prolog() {
    if (starts("<?xml") && end_ - p_ > 5 && has(p_[5], k_space)) {
      if (!declaration()) return false;
    }
    while (true) {
      skip_space();
      if (starts("<!--")) {
        if (!comment()) return false;
        continue;
      }
      if (p_ < end_ && *p_ == '<' && end_ - p_ > 1 && has(p_[1], k_name_start)) return true;
      return false;
    }
  }

  // After the root: white space and comments only.
  bool epilog() {
    while (true) {
      skip_space();
      if (p_ >= end_) return true;
      if (!starts("<!--") || !comment()) return false;
    }
  }

  // A reference at the cursor ("&"), its replacement appended to `out`.
  bool reference(std::string& out) {
    const char* start = ++p_;
    while (p_ < end_ && *p_ != ';' && (has(*p_, k_name) || *p_ == '#')) ++p_;
    if (p_ >= end_ || *p_ != ';') return false;
    const std::string_view ref(start, static_cast<std::size_t>(p_ - start));
    // An entity name must be a name; a character reference '#' then digits.
    if (ref.empty() || (ref[0] != '#' && !has(ref[0], k_name_start))) return false;
    if (ref[0] != '#' && ref.find('#') != std::string_view::npos) return false;
    ++p_;
    return append_reference(ref, out);
  }

  // An attribute value after its opening quote, up to and over the closing one; `plain` false
  // when it holds a reference or white space other than spaces.
  template <char Quote>
  bool attribute_value(bool& plain) {
    while (true) {
      p_ = find_value_stop<Quote>(p_, end_);
      if (p_ >= end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == static_cast<unsigned char>(Quote)) {
        ++p_;
        return true;
      }
      if (c == '<') return false;
      if (c == '&') {
        plain = false;
        scratch_.clear();
        if (!reference(scratch_)) return false;
        continue;
      }
      if (c < 0x80) {
        if (c != '\t' && c != '\n' && c != '\r') return false;
        plain = false;
        ++p_;
        continue;
      }
      const std::size_t length = scan_multibyte_length(p_, end_);
      if (length == 0) return false;
      p_ += length;
    }
  }

  // The attributes of a start tag and its end ("/>" or ">"), the cursor after the name. Each goes
  // into the event's list as written; `deliver_start` then puts right the values needing work.
  // The cursor, the list and its count are kept in locals while the tag is read; a value that is
  // not one plain run up to its quote is read on by `attribute_value` from the cursor.
  bool tag_rest(bool& empty) {
    unplain_.clear();
    declares_ = false;
    std::uint64_t names_seen = 0;
    const char* p = p_;
    const char* const end = end_;
    const char* const fence = name_fence_;
    const bool keep_raw = options_.raw_attribute_values;
    Attribute* slots = attributes_.data();
    std::size_t count = 0;
    while (true) {
      // Mostly one space and a name byte, both before the fence: straight to the name. Else any
      // white space, then the tag's end or a name after at least one byte of it.
      if (p + 1 < fence && *p == ' ' && has(p[1], k_name_start)) [[likely]] {
        ++p;
      } else {
        const char* before = p;
        while (p < end && has(*p, k_space)) ++p;
        if (p >= end) return false;
        const char c = *p;
        if (c == '>' || c == '/') {
          if (c == '/') {
            if (end - p < 2 || p[1] != '>') return false;
            p += 2;
          } else {
            ++p;
          }
          empty = c == '/';
          p_ = p;
          attribute_count_ = count;
          return names_distinct();
        }
        if (p == before) return false;  // attributes are separated by white space
        if (!has(c, k_name_start)) return false;
      }
      // The name (ASCII): a name begun before the fence ends at it at the latest.
      const char c = *p;
      const char* const name_start = p;
      if (p < fence) {
        ++p;
        while (has(*p, k_name)) ++p;
      } else {
        const char* colon = nullptr;
        p = find_name_end(p, end, colon);
      }
      // A name going on in non-ASCII characters is left to expat.
      if (p < end && static_cast<unsigned char>(*p) >= 0x80) return false;
      const std::string_view attribute_name(name_start, static_cast<std::size_t>(p - name_start));
      char quote;
      if (end - p >= 2 && p[0] == '=' && (p[1] == '"' || p[1] == '\'')) [[likely]] {
        quote = p[1];
        p += 2;
      } else {
        if (p < end && *p != '=') {
          while (p < end && has(*p, k_space)) ++p;
        }
        if (p >= end || *p != '=') return false;
        ++p;
        if (p < end && *p != '"' && *p != '\'') {
          while (p < end && has(*p, k_space)) ++p;
        }
        if (p >= end || (*p != '"' && *p != '\'')) return false;
        quote = *p++;
      }
      const char* const start = p;
      bool plain = true;
      if (quote == '"') {
        p = find_value_stop<'"'>(p, end);
        if (p < end && *p == '"') {
          ++p;
        } else {
          p_ = p;
          if (!attribute_value<'"'>(plain)) return false;
          p = p_;
        }
      } else {
        p = find_value_stop<'\''>(p, end);
        if (p < end && *p == '\'') {
          ++p;
        } else {
          p_ = p;
          if (!attribute_value<'\''>(plain)) return false;
          p = p_;
        }
      }
      const std::string_view raw(start, static_cast<std::size_t>(p - 1 - start));
      // A name can repeat an earlier one only when its length and end bytes were seen together.
      // Past a few dozen names the filter is full and the tag's names are compared sorted at its end.
      if (count < k_names_compared_in_turn) {
        const std::size_t slot = attribute_name.size() * 4 + static_cast<unsigned char>(attribute_name.back()) * 2 +
                                 static_cast<unsigned char>(c);
        const std::uint64_t key = std::uint64_t{1} << (slot & 63);
        if ((names_seen & key) != 0) {
          for (std::size_t i = 0; i < count; ++i) {
            if (core::same_short_text(slots[i].name, attribute_name)) return false;
          }
        }
        names_seen |= key;
      }
      if (!plain) unplain_.push_back(static_cast<std::uint32_t>(count));
      if (c == 'x' && attribute_name.size() >= 5 && std::memcmp(name_start, "xmlns", 5) == 0) [[unlikely]] {
        declares_ = true;
      }
      // The list keeps its room from one tag to the next: an attribute is mostly three stores.
      if (count == attribute_room_) [[unlikely]] {
        attributes_.resize(attribute_room_ * 2 + 16);
        attribute_room_ = attributes_.size();
        slots = attributes_.data();
      }
      // Without raw values asked for, no slot's raw value is ever set: it stays empty.
      Attribute& slot = slots[count++];
      slot.name = attribute_name;
      slot.value = raw;
      if (keep_raw) slot.raw_value = raw;
    }
  }

  // Whether a tag with more names than are compared one by one repeats none of them; a repeat is
  // left to expat, which reports it.
  bool names_distinct() {
    if (attribute_count_ <= k_names_compared_in_turn) return true;
    sorted_names_.clear();
    sorted_names_.reserve(attribute_count_);
    for (const Attribute& attribute : attributes()) sorted_names_.push_back(attribute.name);
    std::sort(sorted_names_.begin(), sorted_names_.end());
    return std::adjacent_find(sorted_names_.begin(), sorted_names_.end()) == sorted_names_.end();
  }

  // An attribute value normalised as XML 1.0 does for CDATA attributes.
  void append_value(std::string& out, std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '&') {
        const std::size_t semicolon = raw.find(';', i);
        append_reference(raw.substr(i + 1, semicolon - i - 1), out);
        i = semicolon;
      } else if (c == '\r') {
        out += ' ';
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      } else if (c == '\t' || c == '\n') {
        out += ' ';
      } else {
        out += c;
      }
    }
  }

  void fail(XmlFailureKind kind, std::string detail, std::uint64_t at, std::uint64_t where) {
    if (failure_) return;
    failure_ = XmlFailure{kind, std::move(detail), at};
    locate(body_, where, *failure_);
  }

  // Pending character data: a view of the buffer while it is one clean run, else owned text.
  void add_text(const char* start, const char* stop, bool carriage_return) {
    if (start == stop) return;
    const std::string_view piece(start, static_cast<std::size_t>(stop - start));
    if (!has_pending_) {
      has_pending_ = true;
      pending_position_ = offset(start);
      if (!carriage_return) {
        pending_view_ = piece;
        pending_owned_ = false;
        return;
      }
      pending_.clear();
      pending_owned_ = true;
    } else if (!pending_owned_) {
      pending_.assign(pending_view_);
      pending_owned_ = true;
    }
    if (!carriage_return) {
      pending_.append(piece);
      return;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\r') {
        pending_ += '\n';
        if (i + 1 < piece.size() && piece[i + 1] == '\n') ++i;
      } else {
        pending_ += piece[i];
      }
    }
  }

  // Hands pending text over; false when the sink stops (`where` is the event that flushed it).
  bool flush(std::uint64_t where) {
    if (!has_pending_) return true;
    has_pending_ = false;
    const std::string_view text = pending_owned_ ? std::string_view(pending_) : pending_view_;
    ++delivered_;
    if (!sink_.on_text(Text{text, TextKind::characters, pending_position_})) {
      fail(XmlFailureKind::stopped, {}, pending_position_, where);
      return false;
    }
    return true;
  }

  // The prefix last resolved is remembered until a declaration comes or goes (both put the
  // memory out of use), with its first eight bytes in one word. In line, the look at what is
  // remembered: the same bytes of the body (an end tag after its own start tag), or one eight-byte
  // look when the prefix has eight bytes of the body from its start, or byte by byte; a prefix
  // resolved afresh is out of line.
  [[gnu::always_inline]] std::optional<std::string_view> resolve(std::string_view prefix) {
    const std::size_t size = prefix.size();
    if (cache_valid_ && size == cache_prefix_.size()) {
      if (size == 0 || prefix.data() == cache_prefix_.data()) return cache_uri_;
      if (size <= 8 && end_ - prefix.data() >= 8) {
        const unsigned after = static_cast<unsigned>(8 * (8 - size));  // the bits of the bytes past the prefix
        if (((scan_words::load_word(prefix.data()) ^ cache_word_) << after) == 0) return cache_uri_;
      } else if (core::same_short_text(prefix, cache_prefix_)) {
        return cache_uri_;
      }
    }
    return resolve_afresh(prefix);
  }

  [[gnu::noinline]] std::optional<std::string_view> resolve_afresh(std::string_view prefix) {
    cache_uri_ = resolve_prefix(scope_, prefix);
    cache_prefix_ = prefix;
    char first[8] = {};
    // An empty prefix may have no place at all.
    if (!prefix.empty()) std::memcpy(first, prefix.data(), std::min<std::size_t>(prefix.size(), 8));
    cache_word_ = scan_words::load_word(first);
    cache_valid_ = true;
    return cache_uri_;
  }

  // Delivers a start tag already checked whole; `colon` is the last ':' of its name or null.
  bool deliver_start(std::string_view qualified, const char* colon, bool empty, std::uint64_t at) {
    if (!flush(at)) return false;
    // Values needing work are normalised into one buffer first, then viewed.
    if (!unplain_.empty()) {
      values_.clear();
      spans_.clear();
      for (const std::uint32_t i : unplain_) {
        const std::size_t start = values_.size();
        append_value(values_, attributes_[i].value);
        spans_.emplace_back(start, values_.size() - start);
      }
      for (std::size_t k = 0; k < unplain_.size(); ++k) {
        attributes_[unplain_[k]].value = std::string_view(values_).substr(spans_[k].first, spans_[k].second);
      }
    }
    auto& bindings = ScopeAccess::bindings(scope_);
    const std::size_t mark = bindings.size();  // the declarations in scope before this element's
    if (declares_) {
      for (const Attribute& attribute : attributes()) {
        const std::string_view name = attribute.name;
        if (name.size() < 5 || !name.starts_with("xmlns")) continue;
        if (name.size() == 5) {
          bindings.emplace_back(std::string(), std::string(attribute.value));
          cache_valid_ = false;
        } else if (name[5] == ':') {
          bindings.emplace_back(std::string(name.substr(6)), std::string(attribute.value));
          cache_valid_ = false;
        }
      }
    }
    std::string_view prefix;
    std::string_view local = qualified;
    if (colon != nullptr) {
      const std::size_t cut = static_cast<std::size_t>(colon - qualified.data());
      prefix = std::string_view(qualified.data(), cut);
      local = std::string_view(colon + 1, qualified.size() - cut - 1);
    }
    const StartElement element{qualified, prefix, local, resolve(prefix), attributes(), empty, at, &scope_};
    if (!element.prefix.empty() && !element.namespace_uri && !options_.undeclared_prefix_unbound) {
      fail(XmlFailureKind::undeclared_prefix, std::string(element.prefix), at, at);
      return false;
    }
    ++delivered_;
    if (!sink_.on_start(element)) {
      fail(XmlFailureKind::stopped, {}, at, at);
      return false;
    }
    if (empty) {
      pop_scope(mark);
    } else {
      open_.push_back(OpenElement{qualified, element.prefix, element.local_name, mark});
    }
    return true;
  }

  void pop_scope(std::size_t mark) {
    auto& bindings = ScopeAccess::bindings(scope_);
    if (bindings.size() != mark) {
      cache_valid_ = false;
      bindings.resize(mark);
    }
  }

  bool deliver_end(std::uint64_t at) {
    if (!flush(at)) return false;
    const OpenElement& open = open_.back();
    const EndElement element{open.qualified, open.local, resolve(open.prefix), at};
    ++delivered_;
    const bool go_on = sink_.on_end(element);
    pop_scope(open.mark);
    open_.pop_back();
    if (!go_on) {
      fail(XmlFailureKind::stopped, {}, at, at);
      return false;
    }
    return true;
  }

  // Character data from the cursor up to the next markup or reference (the cursor left on it);
  // false at the end of the body or at anything character data cannot hold.
  bool text_run(bool& carriage_return) {
    while (true) {
      p_ = find_text_stop(p_, end_);
      if (p_ >= end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '<' || c == '&') return true;
      if (c == ']') {
        if (end_ - p_ >= 3 && p_[1] == ']' && p_[2] == '>') return false;
        ++p_;
      } else if (c == '\r') {
        carriage_return = true;
        ++p_;
      } else if (c == '\n' || c == '\t') {
        ++p_;
      } else if (c < 0x80) {
        return false;
      } else {
        const std::size_t length = scan_multibyte_length(p_, end_);
        if (length == 0) return false;
        p_ += length;
      }
    }
  }

  // From the root's start tag to the end of its end tag; false when declined or failed.
  bool content() {
    while (true) {
      const char* run = p_;
      bool carriage_return = false;
      // Indentation, a line feed and spaces, is passed over eight bytes at a time; character data
      // that goes on past it is read on from there.
      if (p_ < end_ && *p_ == '\n') {
        const char* q = p_ + 1;
        while (end_ - q >= 8) {
          const std::uint64_t differ = scan_words::load_word(q) ^ (scan_words::k_ones * ' ');
          if (differ != 0) {
            q += scan_words::first_flag(differ);
            break;
          }
          q += 8;
        }
        while (q < end_ && *q == ' ') ++q;
        p_ = q;
      }
      if ((p_ >= end_ || *p_ != '<') && !text_run(carriage_return)) return false;
      if (open_.empty() && p_ != run) return false;  // nothing stands before the root
      add_text(run, p_, carriage_return);
      const char* at = p_;
      if (*p_ == '&') {
        reference_text_.clear();
        if (!reference(reference_text_)) return false;
        if (!flush(offset(at))) return false;
        ++delivered_;
        if (!sink_.on_text(Text{reference_text_, TextKind::reference, offset(at)})) {
          fail(XmlFailureKind::stopped, {}, offset(at), offset(at));
          return false;
        }
        continue;
      }
      // '<'
      if (end_ - p_ < 2) return false;
      const char next = p_[1];
      if (next == '/') {
        if (open_.empty()) return false;
        p_ += 2;
        // The open element's name, and no name byte after it.
        const std::string_view open_name = open_.back().qualified;
        if (static_cast<std::size_t>(end_ - p_) < open_name.size() ||
            !core::same_short_bytes(p_, open_name.data(), open_name.size())) {
          return false;
        }
        p_ += open_name.size();
        if (p_ < end_ && (has(*p_, k_name) || static_cast<unsigned char>(*p_) >= 0x80)) return false;
        skip_space();
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
        if (!deliver_end(offset(at))) return false;
        if (open_.empty()) return true;
        continue;
      }
      if (next == '!') {
        if (open_.empty() || !starts("<!--")) return false;  // CDATA sections and the like go to expat
        if (!comment()) return false;
        continue;
      }
      if (next == '?') return false;
      ++p_;
      const std::string_view qualified = name();
      if (qualified.empty()) return false;
      const char* colon = colon_;
      bool empty = false;
      if (!tag_rest(empty)) return false;
      if (open_.size() >= options_.max_depth) return false;
      const bool root = open_.empty();
      if (!deliver_start(qualified, colon, empty, offset(at))) return false;
      if (empty && root) return true;
    }
  }

  std::string_view body_;
  const char* p_;
  const char* end_;
  EventSink& sink_;
  const ReaderOptions& options_;
  const char* name_fence_ = nullptr;
  const char* colon_ = nullptr;
  static constexpr std::size_t k_names_compared_in_turn = 32;
  std::vector<std::string_view> sorted_names_;
  std::uint64_t delivered_ = 0;
  std::vector<OpenElement> open_;
  // The attributes of the start tag at hand whose values hold a reference or white space other
  // than spaces (their value is then normalised from the text as written), and whether any name
  // begins with "xmlns".
  std::vector<std::uint32_t> unplain_;
  bool declares_ = false;
  std::string scratch_;
  std::string values_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::string reference_text_;
  // The attributes of the start tag at hand are the first `attribute_count_` of `attributes_`.
  std::vector<Attribute> attributes_;
  std::size_t attribute_count_ = 0;
  std::size_t attribute_room_ = 0;  // the size of `attributes_`
  NamespaceScope scope_;
  bool has_pending_ = false;
  bool pending_owned_ = false;
  std::string_view pending_view_;
  std::string pending_;
  std::uint64_t pending_position_ = 0;
  std::optional<XmlFailure> failure_;
  bool cache_valid_ = false;
  std::string_view cache_prefix_;
  std::uint64_t cache_word_ = 0;
  std::optional<std::string_view> cache_uri_;
};

}  // namespace

std::optional<std::string_view> resolve_prefix(const NamespaceScope& scope, std::string_view prefix) {
  if (prefix == "xml") return k_xml_namespace;
  const std::optional<std::string_view> bound = scope.lookup(prefix);
  if (bound && bound->empty()) return std::nullopt;
  return bound;
}

ScanOutcome scan_utf8_document(std::string_view body, EventSink& sink, const ReaderOptions& options) {
  return OnePassScanner(body, sink, options).run();
}

}  // namespace kelvane::core::xml
