// The JIIDM writer.
#include "tx/format/xiidm/jiidm_writer.h"

#include "tx/format/xiidm/jiidm_convert.h"

namespace kelvane::tx::xiidm_jiidm {
namespace {

// The output of the one-pass conversion: bytes written at a cursor into room made ahead, so the
// pieces of a member cost no size check and no call each. Values that need escaping or another
// form go through a scratch string and the shared appenders.
class JsonOutput {
 public:
  explicit JsonOutput(std::size_t expected) { text_.reserve(expected); }

  // At least `count` writable bytes at the cursor.
  char* room(std::size_t count) {
    if (text_.size() - used_ < count) grow(count);
    return text_.data() + used_;
  }
  void advance(std::size_t count) { used_ += count; }

  void append(const char* bytes, std::size_t count) {
    std::memcpy(room(count), bytes, count);
    used_ += count;
  }
  void append(std::size_t count, char c) {
    std::memset(room(count), c, count);
    used_ += count;
  }
  JsonOutput& operator+=(std::string_view bytes) {
    append(bytes.data(), bytes.size());
    return *this;
  }
  JsonOutput& operator+=(char c) {
    *room(1) = c;
    ++used_;
    return *this;
  }
  void clear() { used_ = 0; }

  // Starts the next member of an object: ",\n" ("{\n" for the first), `blanks` blanks and `key`
  // (the key as a JSON string, then " : "). Gives the cursor past them, with room for `extra` more
  // bytes.
  // The blanks and the key go a word at a time, into room made a word longer than they are.
  char* start_member(bool& any, std::size_t blanks, const MemberKey& key, std::size_t extra = 0) {
    char* at = room(2 + blanks + key.size + extra + 16);
    at[0] = any ? ',' : '{';
    at[1] = '\n';
    any = true;
    char* const indentation = at + 2;
    for (std::size_t i = 0; i < blanks; i += 8) std::memcpy(indentation + i, "        ", 8);
    char* const text = indentation + blanks;
    for (std::size_t i = 0; i < key.size; i += 8) std::memcpy(text + i, key.bytes.data() + i, 8);
    used_ += 2 + blanks + key.size;
    return text + key.size;
  }

  // The text written, taken out.
  std::string take() {
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
  }

 private:
  // Room is made a step at a time inside the capacity reserved, so no more of it is touched than
  // the text needs.
  void grow(std::size_t count) {
    constexpr std::size_t k_step = std::size_t{1} << 16;
    const std::size_t wanted = used_ + count + k_step;
    if (wanted > text_.capacity()) text_.reserve(std::max(text_.capacity() * 2, wanted));
    text_.resize(wanted);
  }

  std::string text_;  // its size is the room made; the first `used_` bytes are written
  std::size_t used_ = 0;
};

using xiidm_jiidm::put_json_string;

// As append_json_string: a text without a byte to escape goes in as it is, between quotes.
void put_json_string(JsonOutput& out, std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end && !k_json_escaped[static_cast<unsigned char>(*p)]) ++p;
  if (p == end) {
    char* at = out.room(text.size() + 2);
    *at = '"';
    std::memcpy(at + 1, begin, text.size());
    at[text.size() + 1] = '"';
    out.advance(text.size() + 2);
    return;
  }
  std::string escaped;
  append_json_string(escaped, text);
  out += escaped;
}

// The writer's own XIIDM text converted without the XML reader. One pass over the text writes
// each object as its element opens and closes, which holds while the children of each group are
// adjacent (as the writer writes them); otherwise the text is tokenised into an element tree
// (offsets into the text) and each element's object is written once from it. Only the syntax the XIIDM writer produces is taken: its XML declaration,
// UTF-8 without tabs or carriage returns, ASCII names with at most one prefix, prefixes declared
// on the root, double-quoted attribute values, the references the writer escapes with, no comment,
// processing instruction, CDATA section or DTD, and text either blank or in an element without
// children. Anything else, and any value the conversion refuses, gives no result: the caller then
// converts through the XML reader, which words every refusal.
class DirectConverter {
 public:
  explicit DirectConverter(std::string_view xml) : doc_(xml) {}

  std::optional<std::string> run() {
    // The JSON text runs about a fifth longer than the XML.
    JsonOutput streamed_out(doc_.size() + doc_.size() / 4 + 64);
    const Streamed streamed = stream(streamed_out);
    if (streamed == Streamed::refused) return std::nullopt;
    if (streamed == Streamed::regrouped) {
      std::string out;
      out.reserve(doc_.size() + doc_.size() / 2);
      if (!tokenise()) return std::nullopt;
      levels_.resize(max_depth_ + 1);
      if (!write(out)) return std::nullopt;
      out += '\n';
      return out;
    }
    streamed_out += '\n';
    return streamed_out.take();
  }

 private:
  static constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t k_depth_limit = 4096;  // the XML reader's default
  static constexpr std::string_view k_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

  struct Kind {
    std::string_view name;
    ElementKind* kind = nullptr;
    MemberKey group_member;  // the key of the group it joins in its parent
  };
  // One element: where its attributes are written, its content when it has no children, and its
  // links in the tree.
  struct Node {
    const Kind* kind = nullptr;
    std::uint32_t attributes_at = 0, attributes_end = 0;  // from the blank before the first attribute
    std::uint32_t text_at = 0, text_size = 0;
    std::uint32_t first_child = k_none, next_sibling = k_none, next_in_group = k_none;
  };
  struct Open {
    std::uint32_t index;
    std::string_view qualified;
    std::uint32_t last_child = k_none;
    bool marked = false;  // text other than blanks met
  };
  struct Attribute {
    std::string_view name, raw;  // the value between its quotes, references not expanded
    bool escaped = true;         // whether `raw` may hold a reference
    bool json_plain = false;     // whether `raw` is known to hold no reference and no byte JSON escapes
    std::uint32_t slot = k_none;  // its slot in the element kind's `seen`, when the scan found it
  };
  struct Group {
    std::string_view key;
    bool array = false;
    std::uint32_t first = k_none, last = k_none;
  };
  // An element whose children are being written: whether its object holds a member, the group
  // being written and the child of that group last written.
  struct Frame {
    bool any = false;
    std::size_t group = 0;
    std::uint32_t child = k_none;
  };
  struct Ranked {
    std::size_t rank;
    std::size_t slot;  // in the kind's `seen`
    std::string_view value;
    bool json_plain;   // as the attribute's
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  static bool blank(char c) { return c == ' ' || c == '\n'; }
  static bool all_blank(std::string_view text) {
    for (const char c : text) {
      if (c != ' ' && c != '\n') return false;
    }
    return true;
  }
  // The bytes that end the plain run of an attribute value: its closing quote, a reference, and
  // the bytes the taken syntax refuses there.
  // The scan stops as well at the bytes that need a look of their own: the other control
  // characters and the bytes of a character beyond ASCII (the characters check), and "\\" (which
  // JSON escapes).
  static bool value_stop(char c) {
    static constexpr auto k_table = [] {
      std::array<bool, 256> table{};
      for (const char stop : {'"', '&', '<', '\\'}) table[static_cast<unsigned char>(stop)] = true;
      for (int byte = 0; byte < 0x20; ++byte) table[static_cast<std::size_t>(byte)] = true;
      for (int byte = 0x80; byte < 0x100; ++byte) table[static_cast<std::size_t>(byte)] = true;
      return table;
    }();
    return k_table[static_cast<unsigned char>(c)];
  }
  // The flags of the value stops among eight bytes (the first flag read is exact).
  static std::uint64_t value_stops_in(std::uint64_t word) {
    using namespace core::xml::scan_words;
    return bytes_control_or_high(word) | bytes_equal(word, '"') | bytes_equal(word, '&') | bytes_equal(word, '<') |
           bytes_equal(word, '\\');
  }
  // The length of the character beyond ASCII at `at` when XML 1.0 carries it (as the characters
  // check takes it), else 0.
  std::size_t wide_character_at(std::size_t at) const {
    const std::size_t length = core::utf8_sequence_at(doc_, at);
    if (length == 3 && static_cast<unsigned char>(doc_[at]) == 0xEF && static_cast<unsigned char>(doc_[at + 1]) == 0xBF &&
        static_cast<unsigned char>(doc_[at + 2]) >= 0xBE) {
      return 0;
    }
    return length;
  }
  static constexpr bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool name_char(char c) {
    static constexpr auto k_table = [] {
      std::array<bool, 256> table{};
      for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        table[static_cast<std::size_t>(b)] = name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
      }
      return table;
    }();
    return k_table[static_cast<unsigned char>(c)];
  }

  // Every byte part of a character XML 1.0 carries; line feed the only control character.
  bool plain_characters() const { return plain_characters(0, doc_.size()); }
  // The same for the bytes from `from` up to `size`.
  bool plain_characters(std::size_t from, std::size_t size) const {
    std::size_t i = from;
    while (i < size) {
      // Eight bytes at a time while they are ASCII at or above U+0020, or line feeds.
      using core::xml::scan_words::k_highs, core::xml::scan_words::k_ones;
      constexpr std::uint64_t k_lows = 0x7F7F7F7F7F7F7F7FULL;
      while (i + 8 <= size) {
        const std::uint64_t word = core::xml::scan_words::load_word(doc_.data() + i);
        if ((word & k_highs) != 0) break;
        const std::uint64_t line_feeds = word ^ (k_ones * '\n');
        const std::uint64_t at_line_feed = ~(((line_feeds & k_lows) + k_lows) | line_feeds) & k_highs;
        const std::uint64_t lifted = word | (at_line_feed >> 2);  // a line feed becomes 0x2A
        if (((lifted - k_ones * 0x20) & ~lifted & k_highs) != 0) break;
        i += 8;
      }
      if (i >= size) break;
      const auto byte = static_cast<unsigned char>(doc_[i]);
      if ((byte >= 0x20 && byte < 0x80) || byte == '\n') {
        ++i;
        continue;
      }
      if (byte < 0x80) return false;
      const std::size_t length = core::utf8_sequence_at(doc_, i);
      if (length == 0) return false;
      if (length == 3 && byte == 0xEF && static_cast<unsigned char>(doc_[i + 1]) == 0xBF &&
          static_cast<unsigned char>(doc_[i + 2]) >= 0xBE) {
        return false;
      }
      i += length;
    }
    return true;
  }

  // The name at `p`: its end, its prefix (empty without one) and local part; null when it is not
  // a name of the taken syntax.
  static const char* scan_name(const char* p, const char* end, std::string_view& prefix, std::string_view& local) {
    if (p >= end || !name_start(*p)) return nullptr;
    const char* start = p;
    while (p < end && name_char(*p)) ++p;
    prefix = {};
    if (p < end && *p == ':') {
      prefix = std::string_view(start, static_cast<std::size_t>(p - start));
      start = ++p;
      if (p >= end || !name_start(*p)) return nullptr;
      while (p < end && name_char(*p)) ++p;
      if (p < end && *p == ':') return nullptr;
    }
    local = std::string_view(start, static_cast<std::size_t>(p - start));
    return p;
  }

  // The attribute of a tokenised tag at `at` (its leading blank): the attribute and where the next
  // one starts.
  std::size_t attribute_at(std::size_t at, Attribute& attribute) const {
    const std::size_t name_at = at + 1;
    const std::size_t equals = doc_.find('=', name_at);
    const std::size_t value_at = equals + 2;
    const std::size_t quote = doc_.find('"', value_at);
    attribute.name = doc_.substr(name_at, equals - name_at);
    attribute.raw = doc_.substr(value_at, quote - value_at);
    return quote + 1;
  }

  bool declared(std::string_view prefix) const {
    return std::find(prefixes_.begin(), prefixes_.end(), prefix) != prefixes_.end();
  }
  // The same for the prefix of an element name, which mostly repeats the one last found.
  bool declared_element_prefix(std::string_view prefix) {
    if (!last_prefix_.empty() && prefix == last_prefix_) return true;
    if (!declared(prefix)) return false;
    last_prefix_ = prefix;
    return true;
  }

  const Kind* kind_of(std::string_view name) {
    auto found = kinds_.find(name);
    if (found == kinds_.end()) {
      ElementKind kind;
      kind.order = attribute_order(name);
      kind.plural = plural_key(name);
      found = kinds_.emplace(std::string(name), std::pair{std::move(kind), Kind{}}).first;
      Kind& made = found->second.second;
      made.name = found->first;
      made.kind = &found->second.first;
      made.group_member = member_key(made.kind->plural ? *made.kind->plural : made.name);
    }
    return &found->second.second;
  }

  // The kind of an element name, from the kinds met last when it is one of them.
  const Kind* cached_kind_of(std::string_view name) {
    if (name.empty()) return kind_of(name);
    const std::size_t line =
        (name.size() * 7 + static_cast<unsigned char>(name.front()) * 3 + static_cast<unsigned char>(name.back())) %
        k_kind_lines;
    const Kind* cached = kind_lines_[line];
    if (cached != nullptr && cached->name.size() == name.size() &&
        std::equal(name.begin(), name.end(), cached->name.data())) {
      return cached;
    }
    const Kind* kind = kind_of(name);
    kind_lines_[line] = kind;
    return kind;
  }

  // A start tag as scanned: its name, the range of its attributes (from the blank before the
  // first; the attributes themselves in `spans_`) and whether it is empty.
  struct Tag {
    std::string_view qualified, prefix, local;
    std::size_t attributes_at = 0, attributes_end = 0;
    bool empty = false;
  };

  // The start tag at `at` (just past "<") in the taken syntax, `root` when no element is open; `at`
  // moves past it.
  bool scan_start_tag(std::size_t& at, bool root, Tag& tag) {
    return scan_tag_name(at, tag) && scan_attributes(at, root, tag, nullptr);
  }

  // The name of the start tag at `at` (just past "<"); `at` moves past it.
  bool scan_tag_name(std::size_t& at, Tag& tag) const {
    const char* const begin = doc_.data();
    const char* const p = scan_name(begin + at, begin + doc_.size(), tag.prefix, tag.local);
    if (p == nullptr) return false;
    tag.qualified = std::string_view(begin + at, static_cast<std::size_t>(p - (begin + at)));
    at = static_cast<std::size_t>(p - begin);
    return true;
  }

  // The attributes of the start tag whose name `scan_tag_name` took, up to the tag's end; `at` moves
  // past it. With the element's kind, the attribute the kind met next after the last one found is
  // tried first: a name the kind has met is a name of the taken syntax, and its slot is kept.
  bool scan_attributes(std::size_t& at, bool root, Tag& tag, ElementKind* kind) {
    spans_.clear();
    const char* const begin = doc_.data();
    const char* const end = begin + doc_.size();
    const char* p = begin + at;
    tag.attributes_at = at;
    tag.empty = false;
    while (true) {
      if (p >= end) return false;
      const char c = *p;
      if (c == '>' || c == '/') {
        tag.attributes_end = static_cast<std::size_t>(p - begin);
        if (c == '/') {
          if (p + 1 >= end || p[1] != '>') return false;
          tag.empty = true;
          ++p;
        }
        ++p;
        break;
      }
      if (c != ' ') return false;
      std::string_view attribute_prefix, attribute_local;
      const char* const name_at = p + 1;
      const char* name_end = nullptr;
      std::uint32_t slot = k_none;
      if (kind != nullptr && !kind->seen.empty()) {
        const std::string& expected = kind->seen[kind->cursor].name;
        if (static_cast<std::size_t>(end - name_at) > expected.size() && name_at[expected.size()] == '=' &&
            std::memcmp(name_at, expected.data(), expected.size()) == 0) {
          name_end = name_at + expected.size();
          attribute_local = std::string_view(name_at, expected.size());
          slot = static_cast<std::uint32_t>(kind->cursor);
          kind->cursor = kind->cursor + 1 == kind->seen.size() ? 0 : kind->cursor + 1;
        }
      }
      if (name_end == nullptr) {
        name_end = scan_name(name_at, end, attribute_prefix, attribute_local);
        if (name_end == nullptr) return false;
      }
      p = name_end;
      if (p + 1 >= end || p[0] != '=' || p[1] != '"') return false;
      p += 2;
      const char* const value_at = p;
      bool escaped = false;
      bool backslash = false;
      while (true) {
        while (p + 8 <= end) {
          if (const std::uint64_t stops = value_stops_in(core::xml::scan_words::load_word(p)); stops != 0) {
            p += core::xml::scan_words::first_flag(stops);
            break;
          }
          p += 8;
        }
        while (p < end && !value_stop(*p)) ++p;
        if (p >= end) return false;
        const char v = *p;
        if (v == '"') break;
        if (v == '&') {
          escaped = true;  // a reference
          ++p;
        } else if (v == '\\') {
          backslash = true;
          ++p;
        } else if (static_cast<unsigned char>(v) >= 0x80) {
          const std::size_t length = wide_character_at(static_cast<std::size_t>(p - begin));
          if (length == 0) return false;
          p += length;
        } else {
          return false;  // "<", or a control character (a line break would be normalised to a blank)
        }
      }
      const std::string_view value(value_at, static_cast<std::size_t>(p - value_at));
      spans_.push_back(Attribute{std::string_view(name_at, static_cast<std::size_t>(name_end - name_at)), value,
                                 escaped, !escaped && !backslash, slot});
      ++p;
      // A name the kind has met is not a declaration.
      const bool declaration = slot == k_none && (attribute_prefix.empty() ? attribute_local == "xmlns"
                                                                           : attribute_prefix == "xmlns");
      if (declaration) {
        if (!root || escaped || value == "http://www.w3.org/XML/1998/namespace" ||
            value == "http://www.w3.org/2000/xmlns/") {
          return false;
        }
        if (attribute_prefix.empty()) {
          if (default_declared_) return false;
          default_declared_ = true;
        } else {
          if (value.empty() || attribute_local == "xml" || attribute_local == "xmlns" || declared(attribute_local)) {
            return false;
          }
          prefixes_.push_back(attribute_local);
        }
      } else if (!attribute_prefix.empty()) {
        return false;
      }
    }
    at = static_cast<std::size_t>(p - begin);
    return tag.prefix.empty() || declared_element_prefix(tag.prefix);
  }

  // The start tag at `at` (just past "<") as a node of the tree; `at` moves past it.
  bool start_tag(std::size_t& at, std::vector<Open>& open) {
    if (open.size() + 1 > k_depth_limit) return false;
    const bool root = open.empty();
    Tag tag;
    if (!scan_start_tag(at, root, tag)) return false;
    Node node;
    node.attributes_at = static_cast<std::uint32_t>(tag.attributes_at);
    node.attributes_end = static_cast<std::uint32_t>(tag.attributes_end);
    const std::string_view local = tag.local;
    // Siblings mostly repeat a kind.
    if (!root && open.back().last_child != k_none && nodes_[open.back().last_child].kind->name == local) {
      node.kind = nodes_[open.back().last_child].kind;
    } else {
      node.kind = kind_of(local);
    }
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    if (!root) {
      Open& parent = open.back();
      if (parent.marked) return false;
      if (parent.last_child == k_none) {
        nodes_[parent.index].first_child = index;
      } else {
        nodes_[parent.last_child].next_sibling = index;
      }
      parent.last_child = index;
    }
    node.text_at = static_cast<std::uint32_t>(at);
    nodes_.push_back(node);
    if (!tag.empty) {
      open.push_back(Open{index, tag.qualified});
      max_depth_ = std::max(max_depth_, open.size());
    }
    return true;
  }

  // How the one-pass conversion ended: the document written, the document needing the tree (a
  // child joins a group of its parent that later children interrupted), or refused.
  enum class Streamed : std::uint8_t { written, regrouped, refused };

  // One element open in the one-pass conversion.
  struct StreamOpen {
    std::string_view qualified;
    const Kind* kind = nullptr;
    std::size_t text_at = 0;       // where its text starts
    std::size_t groups_begin = 0;  // its first group in `stream_groups_`
    const Kind* last_kind = nullptr;  // the kind of its last child
    bool any = false;              // whether its object holds a member
    bool children = false;
    bool marked = false;           // text other than blanks met
  };
  struct StreamGroup {
    std::string_view key;
    bool array = false;
  };

  // The character data from `at` up to the next "<" (or the end of the text), which `end` is set to:
  // blank, or content, or refused as content (it holds "]]>").
  enum class TextRun { blank, content, refused };
  TextRun text_run(std::size_t at, std::size_t& end) const {
    // Mostly the line break and indentation before a tag.
    const char* p = doc_.data() + at;
    const char* const stop = doc_.data() + doc_.size();
    if (p < stop && *p == '\n') ++p;
    while (p + 8 <= stop) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word != 0x2020202020202020ULL) break;
      p += 8;
    }
    while (p < stop && (*p == ' ' || *p == '\n')) ++p;
    if (p == stop || *p == '<') {
      end = static_cast<std::size_t>(p - doc_.data());
      return TextRun::blank;
    }
    const void* found = std::memchr(doc_.data() + at, '<', doc_.size() - at);
    end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - doc_.data()) : doc_.size();
    const std::string_view text = doc_.substr(at, end - at);
    if (all_blank(text)) return TextRun::blank;
    return text.find("]]>") != std::string_view::npos ? TextRun::refused : TextRun::content;
  }

  // Whether the end tag whose "/" is at `at` closes `qualified`; `at` is then just past its ">".
  bool end_tag_of(std::size_t& at, std::string_view qualified) const {
    ++at;
    if (doc_.compare(at, qualified.size(), qualified) != 0) return false;
    at += qualified.size();
    if (at >= doc_.size() || doc_[at] != '>') return false;
    ++at;
    return true;
  }

  // The document in one pass over the text, each object written as its element opens and closes.
  // Children join their parent's groups as they come, which gives the tree's document whenever
  // each group's children are adjacent; the first child that would join an earlier group stops the
  // pass (the tree then gathers them). Takes and refuses the syntax the tokeniser does.
  Streamed stream(JsonOutput& out) {
    // The characters are checked where they are met: names and markup are ASCII of their own, the
    // scan of an attribute value checks its bytes, and element content is checked below.
    if (doc_.size() >= k_none || !doc_.starts_with(k_declaration)) return Streamed::refused;
    std::vector<StreamOpen> open;
    stream_groups_.clear();
    std::size_t at = k_declaration.size();
    bool closed = false;
    while (at < doc_.size()) {
      std::size_t text_end = 0;
      if (const TextRun run = text_run(at, text_end); run != TextRun::blank) {
        if (run == TextRun::refused || open.empty() || open.back().children) return Streamed::refused;
        if (!plain_characters(at, text_end)) return Streamed::refused;
        open.back().marked = true;
      }
      at = text_end;
      if (at == doc_.size()) break;
      if (closed || ++at >= doc_.size()) return Streamed::refused;
      if (doc_[at] == '/') {
        if (open.empty()) return Streamed::refused;
        const StreamOpen& closing = open.back();
        const std::size_t end_tag_at = at - 1;
        if (!end_tag_of(at, closing.qualified)) return Streamed::refused;
        const std::size_t indentation = 2 * (open.size() - 1);
        bool any = closing.any;
        if (closing.children) {
          if (stream_groups_.back().array) out += " ]";
          stream_groups_.resize(closing.groups_begin);
        } else {
          if (!content(doc_.substr(closing.text_at, end_tag_at - closing.text_at), text_)) return Streamed::refused;
          if (!text_.empty()) {
            open_member(out, any, indentation, "content");
            put_json_string(out, text_);
          }
        }
        close_member_object(out, any, indentation);
        open.pop_back();
        closed = open.empty();
        continue;
      }
      if (doc_[at] == '!' || doc_[at] == '?') return Streamed::refused;
      if (open.size() + 1 > k_depth_limit) return Streamed::refused;
      Tag tag;
      if (!scan_tag_name(at, tag)) return Streamed::refused;
      // Siblings mostly repeat a kind.
      const Kind* kind = !open.empty() && open.back().last_kind != nullptr && open.back().last_kind->name == tag.local
                             ? open.back().last_kind
                             : cached_kind_of(tag.local);
      if (!scan_attributes(at, open.empty(), tag, kind->kind)) return Streamed::refused;
      if (!open.empty()) {
        StreamOpen& parent = open.back();
        parent.last_kind = kind;
        if (parent.marked) return Streamed::refused;
        const auto plural = kind->kind->plural;
        const std::string_view key = plural ? *plural : kind->name;
        // A plural key joins the first group of its key when that is an array; a single child, or
        // a plural key first taken by a single child, starts a group of its own.
        std::size_t target = stream_groups_.size();
        if (plural) {
          for (std::size_t g = parent.groups_begin; g < stream_groups_.size(); ++g) {
            if (stream_groups_[g].key != key) continue;
            if (stream_groups_[g].array) target = g;
            break;
          }
        }
        if (target == stream_groups_.size()) {
          if (parent.children && stream_groups_.back().array) out += " ]";
          stream_groups_.push_back(StreamGroup{key, plural.has_value()});
          out.start_member(parent.any, 2 * (open.size() - 1) + 2, kind->group_member);
          if (plural) out += "[ ";
        } else if (target + 1 != stream_groups_.size()) {
          return Streamed::regrouped;
        } else {
          out += ", ";
        }
        parent.children = true;
      }
      const std::size_t indentation = 2 * open.size();
      bool any = false;
      if (open.empty()) root_version(indentation, any, out);
      if (!convert_attributes(*kind, indentation, any, out)) {
        return Streamed::refused;
      }
      if (tag.empty) {
        close_member_object(out, any, indentation);
      } else {
        open.push_back(StreamOpen{tag.qualified, kind, at, stream_groups_.size(), nullptr, any});
      }
      closed = open.empty();
    }
    return closed ? Streamed::written : Streamed::refused;
  }

  bool tokenise() {
    prefixes_.clear();
    last_prefix_ = {};
    default_declared_ = false;
    if (doc_.size() >= k_none || !doc_.starts_with(k_declaration) || !plain_characters()) return false;
    std::vector<Open> open;
    std::size_t at = k_declaration.size();
    bool closed = false;
    while (at < doc_.size()) {
      std::size_t text_end = 0;
      if (const TextRun run = text_run(at, text_end); run != TextRun::blank) {
        if (run == TextRun::refused || open.empty() || open.back().last_child != k_none) return false;
        open.back().marked = true;
      }
      at = text_end;
      if (at == doc_.size()) break;
      if (closed || ++at >= doc_.size()) return false;
      if (doc_[at] == '/') {
        if (open.empty()) return false;
        const Open& closing = open.back();
        const std::size_t end_tag_at = at - 1;
        if (!end_tag_of(at, closing.qualified)) return false;
        Node& node = nodes_[closing.index];
        if (node.first_child == k_none) node.text_size = static_cast<std::uint32_t>(end_tag_at - node.text_at);
        open.pop_back();
        closed = open.empty();
        continue;
      }
      if (doc_[at] == '!' || doc_[at] == '?') return false;
      if (!start_tag(at, open)) return false;
      closed = open.empty();
    }
    return closed;
  }

  // The replacement of the reference at `at` (just past "&") and its length with "&" and ";".
  static std::optional<std::pair<char, std::size_t>> reference(std::string_view text, std::size_t at) {
    static constexpr std::pair<std::string_view, char> k_references[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''},
        {"#9;", '\t'}, {"#10;", '\n'}, {"#13;", '\r'}};
    const std::string_view rest = text.substr(at);
    for (const auto& [name, replacement] : k_references) {
      if (rest.starts_with(name)) return std::pair{replacement, name.size() + 1};
    }
    return std::nullopt;
  }

  // An attribute value with its references expanded.
  static bool expand(std::string_view raw, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < raw.size()) {
      const std::size_t next = std::min(raw.find('&', i), raw.size());
      out.append(raw.substr(i, next - i));
      i = next;
      if (i == raw.size()) break;
      const auto replaced = reference(raw, i + 1);
      if (!replaced) return false;
      out += replaced->first;
      i += replaced->second;
    }
    return true;
  }

  // Element content as the converter keeps it from the reader's events: the leading blanks of the
  // character data dropped, and those after the last reference or other character.
  static bool content(std::string_view raw, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < raw.size() && blank(raw[i])) ++i;
    std::size_t kept = 0;
    while (i < raw.size()) {
      const char c = raw[i];
      if (c == '&') {
        const auto replaced = reference(raw, i + 1);
        if (!replaced) return false;
        out += replaced->first;
        kept = out.size();
        i += replaced->second;
        continue;
      }
      out += c;
      if (!blank(c)) kept = out.size();
      ++i;
    }
    out.resize(kept);
    return true;
  }

  // The attributes of a start tag from the blank before the first to the tag's end, into `spans_`.
  void rescan_attributes(std::size_t from, std::size_t to) {
    spans_.clear();
    std::size_t at = from;
    while (at < to) {
      Attribute attribute;
      at = attribute_at(at, attribute);
      spans_.push_back(attribute);
    }
  }

  // Whether a typed value is its own token (a string then between quotes): a string without a
  // byte to escape, a canonical integer, a boolean, a number with neither exponent nor sign other
  // than "-". Those are the values append_typed copies as they are.
  static bool plain_typed(std::string_view value, JiidmType type) {
    const char* const begin = value.data();
    const char* const end = begin + value.size();
    switch (type) {
      case JiidmType::string: {
        const char* p = begin;
        while (p < end && !k_json_escaped[static_cast<unsigned char>(*p)]) ++p;
        return p == end;
      }
      case JiidmType::number: {
        if (value.size() >= 309) return false;
        const char* p = begin;
        if (p < end && *p == '-') ++p;
        if (p == end || *p < '0' || *p > '9') return false;
        if (*p == '0') {
          ++p;
        } else {
          while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (p < end && *p == '.') {
          ++p;
          if (p == end || *p < '0' || *p > '9') return false;
          while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        return p == end;
      }
      case JiidmType::integer: return canonical_integer(value);
      case JiidmType::boolean: return value == "true" || value == "false";
      case JiidmType::string_list:
      case JiidmType::integer_list: return false;
    }
    return false;
  }

  // The typed attributes of the start tag in `spans_`.
  template <class Out>
  bool convert_attributes(const Kind& of, std::size_t indentation, bool& any, Out& out) {
    ElementKind& kind = *of.kind;
    const std::string_view element = of.name;
    if (ranked_.size() < spans_.size()) ranked_.resize(spans_.size());
    std::size_t ranked_count = 0;
    ++mark_;
    std::size_t position = 0;
    bool sorted = true;  // ranks differ, so the order is kept when each exceeds the one before
    for (const Attribute& attribute : spans_) {
      if (attribute.name.starts_with("xmlns") && (attribute.name.size() == 5 || attribute.name[5] == ':')) continue;
      AttributeSlot& slot = attribute.slot != k_none ? kind.seen[attribute.slot] : slot_of(kind, element, attribute.name);
      if (slot.mark == mark_) return false;  // a repeated attribute is not XML, which the reader words
      slot.mark = mark_;
      std::string_view value = attribute.raw;
      if (attribute.escaped && value.find('&') != std::string_view::npos) {
        if (values_.size() <= position) values_.resize(position + 1);
        if (!expand(attribute.raw, values_[position])) return false;
        value = values_[position];
      }
      const std::size_t rank = slot.rank == kind.order.size() ? kind.order.size() + position : slot.rank;
      if (ranked_count > 0 && ranked_[ranked_count - 1].rank > rank) sorted = false;
      ranked_[ranked_count++] =
          Ranked{rank, static_cast<std::size_t>(&slot - kind.seen.data()), value, attribute.json_plain};
      ++position;
    }
    if (!sorted) insertion_sort_by_rank(ranked_.data(), ranked_count);
    const std::size_t blanks = indentation + 2;
    for (std::size_t r = 0; r < ranked_count; ++r) {
      const Ranked& attribute = ranked_[r];
      const AttributeSlot& slot = kind.seen[attribute.slot];
      if (!slot.type) return false;
      const std::string_view value = attribute.value;
      if constexpr (std::is_same_v<Out, JsonOutput>) {
        if (*slot.type == JiidmType::string ? attribute.json_plain || plain_typed(value, JiidmType::string)
                                            : plain_typed(value, *slot.type)) {
          if (*slot.type == JiidmType::string) {
            char* at = out.start_member(any, blanks, slot.member, value.size() + 2);
            *at = '"';
            std::memcpy(at + 1, value.data(), value.size());
            at[value.size() + 1] = '"';
            out.advance(value.size() + 2);
          } else {
            char* at = out.start_member(any, blanks, slot.member, value.size());
            std::memcpy(at, value.data(), value.size());
            out.advance(value.size());
          }
          continue;
        }
        if (*slot.type == JiidmType::string_list && attribute.json_plain &&
            value.find(',') == std::string_view::npos) {
          // One id, unquoted.
          char* at = out.start_member(any, blanks, slot.member, value.size() + 6);
          std::memcpy(at, "[ \"", 3);
          std::memcpy(at + 3, value.data(), value.size());
          std::memcpy(at + 3 + value.size(), "\" ]", 3);
          out.advance(value.size() + 6);
          continue;
        }
        out.start_member(any, blanks, slot.member);
        scratch_.clear();
        if (!append_typed(scratch_, element, slot.name, value, *slot.type).ok()) return false;
        out += scratch_;
      } else {
        out.append(any ? ",\n" : "{\n", 2);
        any = true;
        out.append(blanks, ' ');
        out += slot.member.text();
        if (!append_typed(out, element, slot.name, value, *slot.type).ok()) return false;
      }
    }
    return true;
  }

  // "version" and the "extensionVersions" of the root's extension namespaces.
  template <class Out>
  void root_version(std::size_t indentation, bool& any, Out& out) const {
    open_member(out, any, indentation, "version");
    out += "\"1.17\"";
    bool listed = false;
    for (const Attribute& attribute : spans_) {
      if (attribute.name != "xmlns" && !attribute.name.starts_with("xmlns:")) continue;
      const auto extension = extension_of(attribute.raw);
      if (!extension) continue;
      if (!listed) {
        open_member(out, any, indentation, "extensionVersions");
        out += "[ ";
        listed = true;
      } else {
        out += ", ";
      }
      const std::size_t inner = indentation + 2;
      out += "{\n";
      out.append(inner + 2, ' ');
      out += "\"extensionName\" : ";
      put_json_string(out, extension->first);
      out += ",\n";
      out.append(inner + 2, ' ');
      out += "\"version\" : ";
      put_json_string(out, extension->second);
      out += '\n';
      out.append(inner, ' ');
      out += '}';
    }
    if (listed) out += " ]";
  }

  // Starts the object of one element: its typed attributes, then its content, which ends the object
  // of an element without children; an element with children is gathered into groups by key in
  // the order each key first appears, and pushed for the walk to write them.
  bool open_object(std::uint32_t index, std::string& out) {
    const Node& node = nodes_[index];
    const std::size_t depth = frames_.size();
    const std::size_t indentation = 2 * depth;
    bool any = false;
    rescan_attributes(node.attributes_at, node.attributes_end);
    if (depth == 0) root_version(indentation, any, out);
    if (!convert_attributes(*node.kind, indentation, any, out)) return false;
    if (node.first_child == k_none) {
      if (!content(doc_.substr(node.text_at, node.text_size), text_)) return false;
      if (!text_.empty()) {
        open_member(out, any, indentation, "content");
        append_json_string(out, text_);
      }
      close_member_object(out, any, indentation);
      return true;
    }
    std::vector<Group>& groups = levels_[depth];
    groups.clear();
    for (std::uint32_t child = node.first_child; child != k_none; child = nodes_[child].next_sibling) {
      Node& item = nodes_[child];
      item.next_in_group = k_none;
      Group* target = nullptr;
      if (const auto plural = item.kind->kind->plural) {
        // A plural key first taken by a single child starts a group of its own.
        for (Group& group : groups) {
          if (group.key != *plural) continue;
          if (group.array) target = &group;
          break;
        }
        if (target == nullptr) target = &groups.emplace_back(Group{*plural, true});
      } else {
        target = &groups.emplace_back(Group{item.kind->name, false});
      }
      if (target->last == k_none) {
        target->first = child;
      } else {
        nodes_[target->last].next_in_group = child;
      }
      target->last = child;
    }
    frames_.push_back(Frame{any, 0, k_none});
    return true;
  }

  // The document: the root's object, each element's children written group by group into their
  // parent's members. The open elements are a stack of their own, so nesting costs no call depth.
  bool write(std::string& out) {
    frames_.clear();
    frames_.reserve(max_depth_ + 1);
    if (!open_object(0, out)) return false;
    while (!frames_.empty()) {
      const std::size_t depth = frames_.size() - 1;
      const std::size_t indentation = 2 * depth;
      Frame& frame = frames_.back();
      const std::vector<Group>& groups = levels_[depth];
      std::uint32_t next = k_none;
      if (frame.child == k_none) {
        if (frame.group == groups.size()) {
          close_member_object(out, frame.any, indentation);
          frames_.pop_back();
          continue;
        }
        const Group& group = groups[frame.group];
        open_member(out, frame.any, indentation, group.key);
        if (group.array) out += "[ ";
        next = group.first;
      } else {
        next = nodes_[frame.child].next_in_group;
        if (next == k_none) {
          if (groups[frame.group].array) out += " ]";
          ++frame.group;
          frame.child = k_none;
          continue;
        }
        out += ", ";
      }
      frame.child = next;  // the frame is not used past this point: opening may push another
      if (!open_object(next, out)) return false;
    }
    return true;
  }

  std::string_view doc_;
  std::vector<Node> nodes_;
  std::vector<std::string_view> prefixes_;
  std::string_view last_prefix_;  // the element prefix last found declared
  bool default_declared_ = false;
  std::size_t max_depth_ = 0;
  std::unordered_map<std::string, std::pair<ElementKind, Kind>, NameHash, std::equal_to<>> kinds_;
  static constexpr std::size_t k_kind_lines = 64;
  std::array<const Kind*, k_kind_lines> kind_lines_{};  // kinds met, by a digest of their name
  std::vector<std::vector<Group>> levels_;  // the groups of the element written at each depth
  std::vector<Frame> frames_;                // the elements whose children are being written
  std::vector<StreamGroup> stream_groups_;   // the groups of the open elements of the one-pass conversion
  std::vector<Attribute> spans_;             // the attributes of the start tag being converted
  std::vector<Ranked> ranked_;
  std::vector<std::string> values_;
  std::string text_;
  std::string scratch_;  // a typed value that is not its own text
  std::uint64_t mark_ = 0;
};

}  // namespace
}  // namespace kelvane::tx::xiidm_jiidm

namespace kelvane::tx {
std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  using xiidm_jiidm::k_json_escaped;
  static constexpr char k_hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!k_json_escaped[byte]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += k_hex[byte >> 4];
        out += k_hex[byte & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

CaseResult<std::string> convert_xiidm_to_jiidm(std::string_view xiidm) {
  if (std::optional<std::string> direct = xiidm_jiidm::DirectConverter(xiidm).run()) return std::move(*direct);
  return convert_xiidm_to_jiidm_through_xml(xiidm);
}


CaseResult<CaseText> emit_jiidm(const BalancedNetwork& network) {
  auto xml = emit_xiidm(network);
  if (!xml.ok()) return std::move(xml).error();
  auto json = convert_xiidm_to_jiidm(xml.value().text);
  if (!json.ok()) return std::move(json).error();
  return CaseText{std::move(json).value(), std::move(xml.value().diagnostics), true};
}

}  // namespace kelvane::tx
