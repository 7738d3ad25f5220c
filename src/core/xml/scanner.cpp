// The XML layer's own scanner over a UTF-8 buffer: one checking pass, then one delivering pass.
#include "core/xml/scanner.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/xml/encoding.h"

namespace kelvane::core::xml {

namespace {

constexpr std::string_view k_xml_namespace = "http://www.w3.org/XML/1998/namespace";

// Byte classes of the scanner.
enum : std::uint8_t {
  k_name_start = 1,  // ASCII letter, '_' or ':'
  k_name = 2,        // a name start, a digit, '.' or '-'
  k_space = 4,       // space, tab, line feed, carriage return
  k_text_stop = 8,   // '<', '&', ']', carriage return: character data needs a look
  k_value_stop = 16, // '<', '&', tab, line feed, carriage return: an attribute value needs a look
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
    for (const char c : {'<', '&', ']', '\r'}) of[static_cast<unsigned char>(c)] |= k_text_stop;
    for (const char c : {'<', '&', '\t', '\n', '\r'}) of[static_cast<unsigned char>(c)] |= k_value_stop;
  }
};
constexpr ByteClasses k_classes;

inline bool has(char c, std::uint8_t cls) noexcept { return (k_classes.of[static_cast<unsigned char>(c)] & cls) != 0; }

inline bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Whether every byte is part of a UTF-8 encoded XML 1.0 character: no control character but tab,
// line feed and carriage return, no overlong form, surrogate, U+FFFE or U+FFFF.
bool all_xml_characters(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  constexpr std::uint64_t k_high = 0x8080808080808080ULL;
  constexpr std::uint64_t k_twenty = 0x2020202020202020ULL;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // No high bit and no byte below 0x20: eight plain characters.
      if ((word & k_high) == 0 && ((word - k_twenty) & ~word & k_high) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    const std::ptrdiff_t left = end - p;
    if (c >= 0xC2 && c <= 0xDF) {
      if (left < 2 || !is_continuation(p[1])) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;                  // overlong
      if (c == 0xED && p[1] > 0x9F) return false;                  // surrogate
      if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return false; // U+FFFE, U+FFFF
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && p[1] > 0x8F) return false;  // beyond U+10FFFF
      p += 4;
    } else {
      return false;
    }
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

struct RawAttribute {
  std::string_view name;
  std::string_view raw;  // between the quotes
  bool plain = true;     // no reference and no white space but spaces: the value is `raw` itself
};

// One pass over the body. The checking pass (`Deliver` false) answers whether the body is in the
// scanner's shape and well formed; the delivering pass assumes so and hands the events over.
template <bool Deliver>
class Pass {
 public:
  Pass(std::string_view body, EventSink* sink, const ReaderOptions& options)
      : body_(body), p_(body.data()), end_(body.data() + body.size()), sink_(sink), options_(options) {}

  // Checking: whether the document is taken. Delivering: always true.
  bool run() {
    if (!prolog()) return false;
    if (!content()) return false;
    return Deliver || epilog();
  }

  std::optional<XmlFailure> take_failure() { return std::move(failure_); }

 private:
  std::uint64_t offset(const char* at) const { return static_cast<std::uint64_t>(at - body_.data()); }
  bool starts(std::string_view word) const {
    return static_cast<std::size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0;
  }
  void skip_space() {
    while (p_ < end_ && has(*p_, k_space)) ++p_;
  }

  // A name at the cursor (ASCII); empty when there is none.
  std::string_view name() {
    const char* start = p_;
    if (p_ >= end_ || !has(*p_, k_name_start)) return {};
    ++p_;
    while (p_ < end_ && has(*p_, k_name)) ++p_;
    // A name going on in non-ASCII characters is left to expat.
    if (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80) return {};
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  // `<?xml version="1.0" [encoding="name"] [standalone="yes|no"] ?>` at the very start.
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

  // "<!--" ... "-->" with no "--" inside.
  bool comment() {
    p_ += 4;
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    const std::size_t dashes = rest.find("--");
    if (dashes == std::string_view::npos || dashes + 2 >= rest.size() || rest[dashes + 2] != '>') return false;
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

  // The attributes of a start tag and its end ("/>" or ">"), the cursor after the name.
  bool tag_rest(bool& empty) {
    raw_.clear();
    while (true) {
      const char* before = p_;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == '>') {
        ++p_;
        empty = false;
        return true;
      }
      if (*p_ == '/') {
        if (end_ - p_ < 2 || p_[1] != '>') return false;
        p_ += 2;
        empty = true;
        return true;
      }
      if (p_ == before) return false;  // attributes are separated by white space
      const std::string_view attribute_name = name();
      if (attribute_name.empty()) return false;
      skip_space();
      if (p_ >= end_ || *p_ != '=') return false;
      ++p_;
      skip_space();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const char quote = *p_++;
      const char* start = p_;
      bool plain = true;
      while (true) {
        while (p_ < end_ && *p_ != quote && !has(*p_, k_value_stop)) ++p_;
        if (p_ >= end_) return false;
        if (*p_ == quote) break;
        if (*p_ == '<') return false;
        plain = false;
        if (*p_ == '&') {
          if constexpr (!Deliver) {
            scratch_.clear();
            if (!reference(scratch_)) return false;
          } else {
            ++p_;
          }
          continue;
        }
        ++p_;
      }
      const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      if constexpr (!Deliver) {
        for (const RawAttribute& earlier : raw_) {
          if (earlier.name == attribute_name) return false;
        }
      }
      raw_.push_back(RawAttribute{attribute_name, raw, plain});
    }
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
    if (!sink_->on_text(Text{text, TextKind::characters, pending_position_})) {
      fail(XmlFailureKind::stopped, {}, pending_position_, where);
      return false;
    }
    return true;
  }

  bool name_parts(std::string_view qualified, std::string_view& prefix, std::string_view& local,
                  std::optional<std::string_view>& uri, std::uint64_t at) {
    const std::size_t colon = qualified.rfind(':');
    prefix = colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
    local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    uri = resolve(prefix);
    if (prefix.empty() || uri || options_.undeclared_prefix_unbound) return true;
    fail(XmlFailureKind::undeclared_prefix, std::string(prefix), at, at);
    return false;
  }

  // The prefix last resolved is remembered until a declaration comes or goes.
  std::optional<std::string_view> resolve(std::string_view prefix) {
    const std::size_t bindings = ScopeAccess::bindings(scope_).size();
    if (!cache_valid_ || cache_bindings_ != bindings || prefix != cache_prefix_) {
      cache_uri_ = resolve_prefix(scope_, prefix);
      cache_prefix_ = prefix;
      cache_bindings_ = bindings;
      cache_valid_ = true;
    }
    return cache_uri_;
  }

  bool deliver_start(std::string_view qualified, bool empty, std::uint64_t at) {
    if (!flush(at)) return false;
    // Values needing work are normalised into one buffer first, then viewed.
    values_.clear();
    spans_.clear();
    for (const RawAttribute& raw : raw_) {
      const std::size_t start = values_.size();
      if (!raw.plain) append_value(values_, raw.raw);
      spans_.emplace_back(start, values_.size() - start);
    }
    attributes_.clear();
    auto& bindings = ScopeAccess::bindings(scope_);
    marks_.push_back(bindings.size());
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      const RawAttribute& raw = raw_[i];
      const std::string_view value =
          raw.plain ? raw.raw : std::string_view(values_).substr(spans_[i].first, spans_[i].second);
      attributes_.push_back(Attribute{raw.name, value, options_.raw_attribute_values ? raw.raw : std::string_view{}});
      if (raw.name == "xmlns") {
        bindings.emplace_back(std::string(), std::string(value));
        cache_valid_ = false;
      } else if (raw.name.starts_with("xmlns:")) {
        bindings.emplace_back(std::string(raw.name.substr(6)), std::string(value));
        cache_valid_ = false;
      }
    }
    StartElement element;
    element.qualified_name = qualified;
    element.empty = empty;
    element.position = at;
    element.attributes = attributes_;
    element.scope = &scope_;
    if (!name_parts(qualified, element.prefix, element.local_name, element.namespace_uri, at)) return false;
    if (!sink_->on_start(element)) {
      fail(XmlFailureKind::stopped, {}, at, at);
      return false;
    }
    if (empty) pop_scope();
    return true;
  }

  void pop_scope() {
    if (ScopeAccess::bindings(scope_).size() != marks_.back()) cache_valid_ = false;
    ScopeAccess::bindings(scope_).resize(marks_.back());
    marks_.pop_back();
  }

  bool deliver_end(std::string_view qualified, std::uint64_t at) {
    if (!flush(at)) return false;
    EndElement element;
    element.qualified_name = qualified;
    element.position = at;
    std::string_view prefix;
    if (!name_parts(qualified, prefix, element.local_name, element.namespace_uri, at)) return false;
    const bool go_on = sink_->on_end(element);
    pop_scope();
    if (!go_on) {
      fail(XmlFailureKind::stopped, {}, at, at);
      return false;
    }
    return true;
  }

  // From the root's start tag to the end of its end tag. Checking: whether it is well formed.
  // Delivering: false once a failure is recorded.
  bool content() {
    std::uint32_t depth = 0;
    while (true) {
      // Character data up to the next markup or reference.
      const char* run = p_;
      bool carriage_return = false;
      while (true) {
        while (p_ < end_ && !has(*p_, k_text_stop)) ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '\r') {
          carriage_return = true;
          ++p_;
          continue;
        }
        if (*p_ == ']') {
          if constexpr (!Deliver) {
            if (end_ - p_ >= 3 && p_[1] == ']' && p_[2] == '>') return false;
          }
          ++p_;
          continue;
        }
        break;
      }
      if (depth == 0 && p_ != run) return false;  // nothing stands before the root
      if constexpr (Deliver) add_text(run, p_, carriage_return);
      const char* at = p_;
      if (*p_ == '&') {
        if constexpr (!Deliver) {
          scratch_.clear();
          if (!reference(scratch_)) return false;
        } else {
          reference_text_.clear();
          reference(reference_text_);
          if (!flush(offset(at))) return false;
          if (!sink_->on_text(Text{reference_text_, TextKind::reference, offset(at)})) {
            fail(XmlFailureKind::stopped, {}, offset(at), offset(at));
            return false;
          }
        }
        continue;
      }
      // '<'
      if (end_ - p_ < 2) return false;
      const char next = p_[1];
      if (next == '/') {
        if (depth == 0) return false;
        p_ += 2;
        const std::string_view qualified = name();
        if (qualified.empty()) return false;
        skip_space();
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
        if constexpr (!Deliver) {
          if (open_.back() != qualified) return false;
          open_.pop_back();
        } else {
          if (!deliver_end(qualified, offset(at))) return false;
        }
        if (--depth == 0) return true;
        continue;
      }
      if (next == '!') {
        if (depth == 0 || !starts("<!--")) return false;  // CDATA sections and the like go to expat
        if (!comment()) return false;
        continue;
      }
      if (next == '?') return false;
      ++p_;
      const std::string_view qualified = name();
      if (qualified.empty()) return false;
      bool empty = false;
      if (!tag_rest(empty)) return false;
      if constexpr (!Deliver) {
        if (depth >= options_.max_depth) return false;
        if (!empty) open_.push_back(qualified);
      } else {
        if (!deliver_start(qualified, empty, offset(at))) return false;
      }
      if (empty) {
        if (depth == 0) return true;
      } else {
        ++depth;
      }
    }
  }

  std::string_view body_;
  const char* p_;
  const char* end_;
  EventSink* sink_;
  const ReaderOptions& options_;
  std::vector<std::string_view> open_;
  std::vector<RawAttribute> raw_;
  std::string scratch_;
  std::string values_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::string reference_text_;
  std::vector<Attribute> attributes_;
  NamespaceScope scope_;
  std::vector<std::size_t> marks_;
  bool has_pending_ = false;
  bool pending_owned_ = false;
  std::string_view pending_view_;
  std::string pending_;
  std::uint64_t pending_position_ = 0;
  std::optional<XmlFailure> failure_;
  bool cache_valid_ = false;
  std::size_t cache_bindings_ = 0;
  std::string_view cache_prefix_;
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
  if (!all_xml_characters(body)) return {};
  {
    Pass<false> check(body, nullptr, options);
    if (!check.run()) return {};
  }
  Pass<true> deliver(body, &sink, options);
  deliver.run();
  return ScanOutcome{true, deliver.take_failure()};
}

}  // namespace kelvane::core::xml
