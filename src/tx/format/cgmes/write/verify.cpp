#include "tx/format/cgmes/write/verify.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/validation/text.h"
#include "core/xml/reader.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view k_md = "http://iec.ch/TC57/61970-552/ModelDescription/1#";

CaseError failure(std::string message) { return CaseError{CaseError::Emit{"CGMES", std::move(message)}}; }
// "generated CGMES file `{file}{what}{detail}".
CaseError failure_text(std::string_view file, std::string_view what, std::string_view detail) {
  return failure(core::str_cat("generated CGMES file `", file, what, detail));
}

struct VerifiedReference {
  std::string_view file;
  std::string_view label;
  std::string_view identifier;
};

// Keeps copies of identifier texts in large blocks; the views it hands out stay valid while it lives.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > capacity_ - used_) {
      capacity_ = std::max(k_block, text.size());
      blocks_.push_back(std::make_unique<char[]>(capacity_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr std::size_t k_block = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Definitions map identifiers to the file that defines them (lookups only).
using Definitions = std::unordered_map<std::string_view, std::string_view>;

class GraphSink final : public core::xml::EventSink {
 public:
  GraphSink(TextArena& arena, Definitions& objects, Definitions& models, std::vector<VerifiedReference>& references,
            std::vector<std::pair<std::string_view, std::string>>& dependencies)
      : arena_(arena), objects_(objects), models_(models), references_(references), dependencies_(dependencies) {}

  void start_file(std::string_view file) { file_ = file; }
  std::optional<CaseError>& error() { return error_; }

  bool on_start(const core::xml::StartElement& element) override {
    const bool md = element.namespace_uri == std::optional<std::string_view>{k_md};
    const bool full_model = md && element.local_name == "FullModel";
    const bool dependency = md && element.local_name == "Model.DependentOn";
    for (const core::xml::Attribute& attribute : element.attributes) {
      const std::size_t colon = attribute.name.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view prefix = attribute.name.substr(0, colon);
      if (prefix == "xmlns") continue;
      const std::optional<std::string_view> uri = element.scope != nullptr ? element.scope->lookup(prefix) : std::nullopt;
      if (uri != std::optional<std::string_view>{k_rdf}) continue;
      const std::string_view local = attribute.name.substr(colon + 1);
      const std::string_view value = attribute.value;
      if (local == "about" && full_model) {
        if (!value.starts_with("urn:uuid:")) {
          return fail(core::str_cat("generated CGMES FullModel in `", file_, "` has rdf:about `", value,
                                    "` instead of a urn:uuid identifier"));
        }
        if (!define(models_, "model UUID", value.substr(9))) return false;
      } else if (local == "about") {
        if (const auto identifier = parse_rdf_reference(value)) {
          references_.push_back(VerifiedReference{file_, "rdf:about", arena_.keep(*identifier)});
        }
      } else if (local == "ID") {
        if (!define(objects_, "mRID", value.starts_with('_') ? value.substr(1) : value)) return false;
      } else if (local == "resource" && dependency) {
        if (value.size() < 9 || !value.starts_with("urn:uuid:")) {
          return fail(core::str_cat("generated CGMES model dependency in `", file_, "` has rdf:resource `", value,
                                    "` instead of a urn:uuid identifier"));
        }
        dependencies_.emplace_back(file_, std::string{value.substr(9)});
      } else if (local == "resource") {
        if (const auto identifier = parse_rdf_reference(value)) {
          references_.push_back(VerifiedReference{file_, "rdf:resource", arena_.keep(*identifier)});
        }
      }
    }
    return true;
  }
  bool on_text(const core::xml::Text&) override { return true; }
  bool on_end(const core::xml::EndElement&) override { return true; }

 private:
  bool fail(std::string message) {
    error_ = failure(std::move(message));
    return false;
  }

  bool define(Definitions& map, std::string_view label, std::string_view identifier) {
    if (identifier.empty()) {
      return fail(core::str_cat("generated CGMES file `", file_, "` defines an empty ", label));
    }
    const auto found = map.find(identifier);
    if (found == map.end()) {
      map.emplace(arena_.keep(identifier), file_);
    } else {
      return fail(core::str_cat("generated CGMES defines ", label, " `", identifier, "` more than once: first in `",
                                found->second, "`, then in `", file_, "`"));
    }
    return true;
  }

  TextArena& arena_;
  Definitions& objects_;
  Definitions& models_;
  std::vector<VerifiedReference>& references_;
  std::vector<std::pair<std::string_view, std::string>>& dependencies_;
  std::string_view file_;
  std::optional<CaseError> error_;
};

// ---- The plain-form scan ----
//
// The writer's documents keep to a small part of XML: the UTF-8 declaration, prefixed names of
// ASCII letters, digits, '_', '.' and '-', double-quoted attribute values without references,
// tabs or line ends, the namespaces declared on the root alone, and text whose only references
// are the predefined entities and "&#13;". Within that part, well-formedness is a matter of the
// bytes, so one pass over them checks a document and picks out its identities as views into the
// text, with no events, attribute lists or copies. Anything outside that part, and every fault,
// makes the scan give up; the full reading above then gives the verdict and its message.

namespace plain {

constexpr std::size_t k_max_depth = 4096;  // the reader's default nesting limit
constexpr std::size_t k_max_attributes = 8;
constexpr std::string_view k_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

enum ByteClass : unsigned char {
  k_name_start = 1,  // may begin a name part
  k_name = 2,        // may continue a name
  k_text_stop = 4,   // ends a run of plain character data
  k_value_stop = 8,  // ends a run of a plain attribute value
};

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    unsigned char c = 0;
    const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (letter || b == '_') c |= k_name_start;
    if (letter || b == '_' || b == '.' || b == '-' || (b >= '0' && b <= '9')) c |= k_name;
    if (b == '<' || b == '&' || b == '>' || (b < 0x20 && b != '\t' && b != '\n') || b >= 0x7F) c |= k_text_stop;
    if (b == '"' || b == '<' || b == '&' || b < 0x20 || b >= 0x7F) c |= k_value_stop;
    classes[static_cast<std::size_t>(b)] = c;
  }
  return classes;
}
constexpr std::array<unsigned char, 256> k_classes = make_classes();

unsigned char byte_class(char c) noexcept { return k_classes[static_cast<unsigned char>(c)]; }

// The length of the UTF-8 sequence at `at` when it encodes a character XML 1.0 carries (U+FFFE
// and U+FFFF excluded); 0 otherwise.
std::size_t character_length(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(at) < 0x80) return 0;
  const std::size_t length = core::utf8_sequence_at(text, at);
  if (length == 3 && byte(at) == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE) return 0;
  return length;
}

// The first position from `at` whose byte ends a run of plain character data (`value` false) or
// of a plain attribute value (`value` true); the size when none does.
template <bool value>
std::size_t run_end(std::string_view text, std::size_t at) noexcept {
  const char* const data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line = _mm_set1_epi8('\n');
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i less = _mm_set1_epi8('<');
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i closing = _mm_set1_epi8(value ? '"' : '>');
  while (at + 16 <= size) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // Signed, so the bytes from 0x80 on count as below the space too.
    __m128i stop = _mm_cmplt_epi8(chunk, space);
    if constexpr (!value) {
      stop = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, tab), _mm_cmpeq_epi8(chunk, line)), stop);
    }
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(chunk, del), _mm_cmpeq_epi8(chunk, less)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(chunk, ampersand), _mm_cmpeq_epi8(chunk, closing)));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  const unsigned char stop = value ? k_value_stop : k_text_stop;
  while (at < size && !(byte_class(data[at]) & stop)) ++at;
  return at;
}

// The first position from `at` whose byte cannot continue a name; the size when none does.
std::size_t name_end(std::string_view text, std::size_t at) noexcept {
  const char* const data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i before_a = _mm_set1_epi8('a' - 1);
  const __m128i after_z = _mm_set1_epi8('z' + 1);
  const __m128i before_0 = _mm_set1_epi8('0' - 1);
  const __m128i after_9 = _mm_set1_epi8('9' + 1);
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i dot = _mm_set1_epi8('.');
  const __m128i hyphen = _mm_set1_epi8('-');
  while (at + 16 <= size) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // Setting 0x20 folds the capital letters onto the small ones and nothing else onto them.
    const __m128i folded = _mm_or_si128(chunk, lower);
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, before_a), _mm_cmplt_epi8(folded, after_z));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(chunk, before_0), _mm_cmplt_epi8(chunk, after_9));
    const __m128i mark = _mm_or_si128(_mm_cmpeq_epi8(chunk, underscore),
                                      _mm_or_si128(_mm_cmpeq_epi8(chunk, dot), _mm_cmpeq_epi8(chunk, hyphen)));
    const int mask = ~_mm_movemask_epi8(_mm_or_si128(letter, _mm_or_si128(digit, mark))) & 0xFFFF;
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < size && (byte_class(data[at]) & k_name)) ++at;
  return at;
}

// Short texts compared in place.
bool same(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// An identity and its hash, taken while its bytes are at hand.
struct Key {
  std::string_view text;
  std::size_t hash = 0;
};

Key key(std::string_view text) noexcept { return Key{text, std::hash<std::string_view>{}(text)}; }

// What the documents define and reference, as views into their texts.
struct Graph {
  std::vector<Key> objects;
  std::vector<Key> models;
  std::vector<Key> references;
  std::vector<Key> dependencies;
};

class Scan {
 public:
  Scan(std::string_view text, Graph& graph) : text_(text), graph_(graph) {}

  // True when the document is in the plain form and raises no fault of its own.
  bool run() {
    if (!text_.starts_with(k_declaration)) return false;
    at_ = k_declaration.size();
    bool root_done = false;
    while (true) {
      if (open_.empty()) {
        skip_space();
        if (at_ == text_.size()) return root_done;
        if (root_done || text_[at_] != '<') return false;
      } else if (!skip_text() || at_ == text_.size()) {
        return false;
      }
      // At a '<'.
      if (at_ + 1 >= text_.size()) return false;
      const char next = text_[at_ + 1];
      if (next == '/') {
        if (!end_tag()) return false;
        root_done = open_.empty();
      } else if (next == '?' || next == '!') {
        return false;
      } else {
        const bool root = open_.empty();
        bool empty = false;
        if (!start_tag(root, empty)) return false;
        root_done = root && empty;
      }
    }
  }

 private:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };
  // A namespace the root declares.
  struct Binding {
    std::string_view prefix;
    bool rdf = false;
    bool md = false;
  };

  std::size_t skip_space() noexcept {
    const std::size_t start = at_;
    std::size_t at = at_;
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\n' || text_[at] == '\t')) ++at;
    at_ = at;
    return at - start;
  }

  // A name of one or two parts split by a ':'; empty when there is none at the position.
  std::string_view name() noexcept {
    const std::size_t start = at_;
    const std::size_t size = text_.size();
    std::size_t at = at_;
    bool colon = false;
    while (true) {
      if (at >= size || !(byte_class(text_[at]) & k_name_start)) return {};
      at = name_end(text_, at + 1);
      if (colon || at >= size || text_[at] != ':') break;
      colon = true;
      ++at;
    }
    at_ = at;
    return text_.substr(start, at - start);
  }

  // Character data up to the next '<' (or the end).
  bool skip_text() noexcept {
    while (true) {
      at_ = run_end<false>(text_, at_);
      if (at_ >= text_.size()) return true;
      const char c = text_[at_];
      if (c == '<') return true;
      if (c == '&') {
        const std::string_view rest = text_.substr(at_);
        std::size_t length = 0;
        for (const std::string_view reference : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#13;"}) {
          if (rest.starts_with(reference)) length = reference.size();
        }
        if (length == 0) return false;
        at_ += length;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) return false;
      const std::size_t length = character_length(text_, at_);
      if (length == 0) return false;
      at_ += length;
    }
  }

  // A double-quoted value without references, tabs or line ends; none otherwise.
  std::optional<std::string_view> value() noexcept {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t start = ++at_;
    while (true) {
      at_ = run_end<true>(text_, at_);
      if (at_ >= text_.size()) return std::nullopt;
      const char c = text_[at_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x80) return std::nullopt;
      const std::size_t length = character_length(text_, at_);
      if (length == 0) return std::nullopt;
      at_ += length;
    }
    return text_.substr(start, at_++ - start);
  }

  bool end_tag() {
    at_ += 2;
    const std::string_view closed = name();
    if (closed.empty()) return false;
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '>') return false;
    ++at_;
    if (open_.empty() || !same(open_.back(), closed)) return false;
    open_.pop_back();
    return true;
  }

  const Binding* lookup(std::string_view prefix) const noexcept {
    for (const Binding& binding : bindings_) {
      if (same(binding.prefix, prefix)) return &binding;
    }
    return nullptr;
  }

  bool start_tag(bool root, bool& empty) {
    if (open_.size() >= k_max_depth) return false;
    ++at_;
    const std::string_view element = name();
    if (element.empty()) return false;
    std::size_t count = 0;
    while (true) {
      const bool space = skip_space() > 0;
      if (at_ >= text_.size()) return false;
      const char c = text_[at_];
      if (c == '>') {
        ++at_;
        break;
      }
      if (c == '/') {
        if (at_ + 1 >= text_.size() || text_[at_ + 1] != '>') return false;
        at_ += 2;
        empty = true;
        break;
      }
      if (!space || count == k_max_attributes) return false;
      const std::string_view attribute = name();
      if (attribute.empty() || at_ >= text_.size() || text_[at_] != '=') return false;
      ++at_;
      const std::optional<std::string_view> written = value();
      if (!written) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (same(attributes_[i].name, attribute)) return false;
      }
      attributes_[count++] = Attribute{attribute, *written};
    }
    if (root) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view attribute = attributes_[i].name;
        if (!attribute.starts_with("xmlns:")) continue;
        if (attributes_[i].value.empty() || attribute == "xmlns:xml") return false;
        bindings_.push_back(Binding{attribute.substr(6), attributes_[i].value == k_rdf, attributes_[i].value == k_md});
      }
    }
    const std::size_t colon = element.find(':');
    const Binding* space = nullptr;
    if (colon != std::string_view::npos) {
      space = lookup(element.substr(0, colon));
      if (space == nullptr) return false;
    }
    const std::string_view local = colon == std::string_view::npos ? element : element.substr(colon + 1);
    const bool md = space != nullptr && space->md;
    const bool full_model = md && same(local, "FullModel");
    const bool dependency = md && same(local, "Model.DependentOn");
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view attribute = attributes_[i].name;
      const std::size_t split = attribute.find(':');
      if (split == std::string_view::npos) {
        if (same(attribute, "xmlns")) return false;
        continue;
      }
      const std::string_view prefix = attribute.substr(0, split);
      if (same(prefix, "xmlns")) {
        if (!root) return false;
        continue;
      }
      const Binding* bound = lookup(prefix);
      if (bound == nullptr || !bound->rdf) continue;
      const std::string_view property = attribute.substr(split + 1);
      const std::string_view value = attributes_[i].value;
      if (same(property, "about") && full_model) {
        if (!value.starts_with("urn:uuid:") || value.size() == 9) return false;
        graph_.models.push_back(key(value.substr(9)));
      } else if (same(property, "ID")) {
        const std::string_view identifier = value.starts_with('_') ? value.substr(1) : value;
        if (identifier.empty()) return false;
        graph_.objects.push_back(key(identifier));
      } else if (same(property, "resource") && dependency) {
        if (!value.starts_with("urn:uuid:")) return false;
        graph_.dependencies.push_back(key(value.substr(9)));
      } else if (same(property, "about") || same(property, "resource")) {
        if (const auto identifier = parse_rdf_reference(value)) graph_.references.push_back(key(*identifier));
      }
    }
    if (!empty) open_.push_back(element);
    return true;
  }

  std::string_view text_;
  Graph& graph_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
  std::vector<Binding> bindings_;
  std::array<Attribute, k_max_attributes> attributes_{};
};

// A set of keys, open addressing over a power-of-two table. The first slots of a batch are fetched
// a few keys ahead of their probe: the table is far larger than the caches.
class KeySet {
 public:
  explicit KeySet(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
  }

  // Adds every key; false as soon as one is in already.
  bool insert_all(std::span<const Key> keys) { return each<true>(keys); }
  // Whether every key is in.
  bool contains_all(std::span<const Key> keys) { return each<false>(keys); }

 private:
  struct Slot {
    const char* data = nullptr;  // none for a free slot (keys are never empty)
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
  };
  static constexpr std::size_t k_ahead = 8;

  template <bool insert>
  bool each(std::span<const Key> keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + k_ahead < keys.size()) __builtin_prefetch(&slots_[keys[i + k_ahead].hash & mask_]);
      if (!probe<insert>(keys[i])) return false;
    }
    return true;
  }

  // Insert: true when the key was new. Lookup: true when the key is in.
  template <bool insert>
  bool probe(const Key& key) {
    const std::string_view text = key.text;
    if (text.empty() || text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto size = static_cast<std::uint32_t>(text.size());
    const auto short_hash = static_cast<std::uint32_t>(key.hash);
    for (std::size_t at = key.hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.data == nullptr) {
        if constexpr (insert) slot = Slot{text.data(), size, short_hash};
        return insert;
      }
      if (slot.hash == short_hash && slot.size == size && std::memcmp(slot.data, text.data(), size) == 0) {
        return !insert;
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// True when every document is in the plain form and the set passes every check.
bool passes(std::span<const CgmesArtifact> artifacts) {
  Graph graph;
  std::size_t bytes = 0;
  for (const CgmesArtifact& artifact : artifacts) bytes += artifact.content.size();
  graph.objects.reserve(bytes / 256);
  graph.references.reserve(bytes / 128);
  for (const CgmesArtifact& artifact : artifacts) {
    if (!Scan(artifact.content, graph).run()) return false;
  }
  KeySet objects(graph.objects.size());
  if (!objects.insert_all(graph.objects) || !objects.contains_all(graph.references)) return false;
  KeySet models(graph.models.size());
  return models.insert_all(graph.models) && models.contains_all(graph.dependencies);
}

}  // namespace plain

// ---- Failures of the full reading ----

// Where a failure of the XML reader stands in the document: inside a start tag after the element's
// name (its attribute list), inside one attribute's quoted value, or anywhere else. The bytes
// before the failure have been read without fault, so a plain walk over them finds the place.
enum class FailurePlace : unsigned char { elsewhere, attributes, attribute_value };

FailurePlace failure_place(std::string_view text, std::uint64_t at) noexcept {
  if (at >= text.size()) return FailurePlace::elsewhere;
  const auto skip_past = [&](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
  };
  std::size_t i = 0;
  while (i <= at) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    std::size_t end = 0;
    if (rest.starts_with("<!--")) {
      end = skip_past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      end = skip_past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      end = skip_past(i + 2, "?>");
    } else if (rest.starts_with("</") || rest.starts_with("<!")) {
      end = skip_past(i + 2, ">");
    } else {
      // A start tag: its name, then attributes up to the closing '>' outside quotes.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r' &&
             text[j] != '/' && text[j] != '>') {
        ++j;
      }
      if (at < j) return FailurePlace::elsewhere;
      while (j < text.size() && text[j] != '>') {
        if (text[j] == '"' || text[j] == '\'') {
          const std::size_t close = text.find(text[j], j + 1);
          if (at > j && (close == std::string_view::npos || at <= close)) return FailurePlace::attribute_value;
          if (close == std::string_view::npos) return FailurePlace::attributes;
          j = close;
        }
        if (at <= j) return FailurePlace::attributes;
        ++j;
      }
      if (at <= j) return FailurePlace::attributes;
      end = j + 1;
    }
    if (at < end) return FailurePlace::elsewhere;
    i = end;
  }
  return FailurePlace::elsewhere;
}

// The reader places a reference it cannot resolve in an attribute value at the start of the tag;
// the position of the first '&' inside a quoted value of that tag, or `at` unchanged.
std::uint64_t reference_in_tag(std::string_view text, std::uint64_t at) noexcept {
  if (at >= text.size() || text[at] != '<') return at;
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      if (c == '&') return i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  return at;
}

// The reader's own account of a failure, with where it stands.
std::string reader_text(const core::xml::XmlFailure& failure) {
  using Kind = core::xml::XmlFailureKind;
  const std::string where = core::str_cat(" at line ", failure.line, " column ", failure.column);
  switch (failure.kind) {
    case Kind::syntax: return failure.detail;
    case Kind::decode:
      return core::str_cat("cannot decode input using ", failure.detail, ": invalid byte sequence", where);
    case Kind::undefined_entity: return core::str_cat("undeclared or external entity reference", where);
    case Kind::undeclared_prefix:
      return core::str_cat("namespace prefix `", failure.detail, "` is not declared", where);
    case Kind::nesting: return core::str_cat("nesting exceeds ", plain::k_max_depth, " elements", where);
    case Kind::unsupported_encoding: return core::str_cat("unsupported encoding `", failure.detail, "`");
    case Kind::malformed_encoding_declaration:
      return core::str_cat("malformed encoding declaration: ", failure.detail);
    case Kind::encoding_name_not_utf8: return core::str_cat("encoding name is not valid ASCII: ", failure.detail);
    case Kind::declarations:
    case Kind::stopped: break;
  }
  return failure.detail;
}

// The verdict on a document the reader refused: a DTD, an attribute it cannot parse, an RDF
// attribute value it cannot decode, or any other XML fault.
CaseError refused_document(std::string_view file, std::string_view text, const core::xml::XmlFailure& failure) {
  using Kind = core::xml::XmlFailureKind;
  if (failure.kind == Kind::declarations) return failure_text(file, "` contains a DTD", "");
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // the reader counts after the mark
  const std::uint64_t at =
      failure.kind == Kind::undefined_entity ? reference_in_tag(text, failure.position) : failure.position;
  const FailurePlace place = failure_place(text, at);
  const bool undecodable = failure.kind == Kind::decode || failure.kind == Kind::undefined_entity;
  if (undecodable && place == FailurePlace::attribute_value) {
    return failure_text(file, "` has an invalid RDF attribute value: ", reader_text(failure));
  }
  if (failure.kind == Kind::syntax && place != FailurePlace::elsewhere) {
    return failure_text(file, "` has an invalid XML attribute: ", reader_text(failure));
  }
  return failure_text(file, "` is not valid XML during RDF graph validation: ", reader_text(failure));
}

}  // namespace

std::optional<std::string_view> parse_rdf_reference(std::string_view text) noexcept {
  if (text.size() > 2 && text.starts_with("#_")) return text.substr(2);
  if (text.size() > 1 && text.starts_with('#')) return text.substr(1);
  if (text.size() >= 10 && text.starts_with("urn:uuid:")) return text.substr(9);
  return std::nullopt;
}

CaseResult<void> check_emitted_profile_set(std::span<const CgmesArtifact> artifacts) {
  // The writer's own documents keep to the plain form; the full reading judges anything else.
  if (plain::passes(artifacts)) return {};
  std::size_t bytes = 0;
  for (const CgmesArtifact& artifact : artifacts) bytes += artifact.content.size();
  TextArena arena;
  Definitions objects;
  objects.reserve(bytes / 256);
  Definitions models;
  std::vector<VerifiedReference> references;
  references.reserve(bytes / 128);
  std::vector<std::pair<std::string_view, std::string>> dependencies;
  GraphSink sink(arena, objects, models, references, dependencies);
  for (const CgmesArtifact& artifact : artifacts) {
    sink.start_file(artifact.name);
    const std::optional<core::xml::XmlFailure> read = core::xml::read_xml(artifact.content, sink);
    if (!read) continue;
    if (sink.error()) return std::move(*sink.error());
    return refused_document(artifact.name, artifact.content, *read);
  }
  for (const VerifiedReference& reference : references) {
    if (!objects.contains(reference.identifier)) {
      return failure(core::str_cat("generated CGMES file `", reference.file, "` contains a dangling ", reference.label,
                                   " reference to `", reference.identifier, "`"));
    }
  }
  for (const auto& [file, identifier] : dependencies) {
    if (!models.contains(identifier)) {
      return failure(core::str_cat("generated CGMES file `", file,
                                   "` contains a dangling model dependency reference to `", identifier, "`"));
    }
  }
  return {};
}

}  // namespace kelvane::tx
