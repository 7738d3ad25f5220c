// Envelope checks: producer identity, seeded identity indexes, span, key and history rules.
#include "core/validation/envelope_checks.h"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstring>
#include <new>

#include "core/validation/text.h"
#include "core/version.h"

namespace kelvane::core {
namespace {

// Indexes record and source ids and checks spans, keys and history values before an envelope keeps
// them. Both indexes hash ids with SipHash under one key made per process, though a source index
// compares ids directly while it is small. Span checks look the source up in that index, so
// sources must be inserted before spans naming them are checked. Refusals come back as coded
// errors, including failed allocations inside the two index inserts.
struct SipKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

SipKey make_process_key() noexcept {
  std::array<std::uint64_t, 2> words{};
  // A failure (-1) and a short read both differ from the 16 bytes wanted, and both words are then
  // overwritten, so a partly filled key is not used.
  if (::getrandom(words.data(), sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
    // No entropy source: fall back to the clock and an address, still different per process.
    words[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[1] = reinterpret_cast<std::uintptr_t>(&words) ^ 0x9E3779B97F4A7C15ull;
  }
  return SipKey{words[0], words[1]};
}

const SipKey& process_key() noexcept {
  // Built once, at the first hash, and fixed from then on: a key that changed would make ids
  // already stored in a hash container unfindable.
  static const SipKey key = make_process_key();
  return key;
}

// `b` must lie in 1..63, since a shift by 64 is undefined; the rounds use 13, 16, 17, 21 and 32.
constexpr std::uint64_t rotate_left(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of `data` under `key`.
std::uint64_t siphash13(const SipKey& key, std::string_view data) noexcept {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ key.k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ key.k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ key.k1;
  const auto round = [&] {
    v0 += v1; v1 = rotate_left(v1, 13); v1 ^= v0; v0 = rotate_left(v0, 32);
    v2 += v3; v3 = rotate_left(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotate_left(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotate_left(v1, 17); v1 ^= v2; v2 = rotate_left(v2, 32);
  };
  const std::size_t length = data.size();
  // Clears the low three bits to give the bytes that fill whole words: a length of 10 gives 8,
  // leaving two for the last word.
  const std::size_t whole = length & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Assembles the word low byte first by shifting, so the result does not depend on the host's
    // byte order or on the alignment of `data`.
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + b])) << (8 * b);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The top byte holds the length modulo 256. At most seven tail bytes remain, reaching no higher
  // than bit 55, so they never overlap it.
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
  for (std::size_t i = whole; i < length; ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

Error record_too_large(std::string_view noun) {
  return new_error(k_request_record_too_large,
                   str_cat("a history entry carries more than ", k_max_history_parameters, " ", noun));
}

}  // namespace

ProducerIdentity new_producer_identity() {
  return ProducerIdentity{std::string{k_producer_name}, std::string{k_release_version}};
}

std::size_t SeededHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(siphash13(process_key(), text));
}

IdentityIndex::IdentityIndex(const IdentityIndex& other)
    : ids_(other.ids_ != nullptr ? std::make_unique<Set>(*other.ids_) : nullptr) {}

IdentityIndex& IdentityIndex::operator=(const IdentityIndex& other) {
  // The new set is complete before the old one is released, so a failed allocation leaves this
  // index as it was.
  if (this != &other) ids_ = other.ids_ != nullptr ? std::make_unique<Set>(*other.ids_) : nullptr;
  return *this;
}

IdentityIndex::~IdentityIndex() = default;

Result<bool> IdentityIndex::insert(std::string_view id) {
  // Tested before anything is allocated, so a duplicate neither creates the set nor can fail for
  // lack of memory.
  if (contains(id)) return false;
  try {
    if (ids_ == nullptr) ids_ = std::make_unique<Set>();
    ids_->emplace(id);
  } catch (const std::bad_alloc&) {
    return identity_index_reserve_error(ErrorCause::allocation_failure());
  }
  return true;
}

SourceIndex::SourceIndex(const SourceIndex& other)
    : sources_(other.sources_), by_id_(other.by_id_ != nullptr ? std::make_unique<ById>(*other.by_id_) : nullptr) {}

SourceIndex& SourceIndex::operator=(const SourceIndex& other) {
  if (this != &other) {
    // Copies both members aside first, then moves them in together; a throw while copying cannot
    // leave the list and the hash index out of step.
    SourceIndex copy{other};
    *this = std::move(copy);
  }
  return *this;
}

SourceIndex::~SourceIndex() = default;

const SourceIndex::Entry* SourceIndex::find(std::string_view source_id) const noexcept {
  if (by_id_ != nullptr) {
    const auto found = by_id_->find(source_id);
    // The map holds a place in `sources_`, not the envelope position kept in the entry. The
    // returned pointer goes into the vector, whose growth may move it.
    return found == by_id_->end() ? nullptr : &sources_[found->second].entry;
  }
  for (const Source& source : sources_) {
    if (source.id == source_id) return &source.entry;
  }
  return nullptr;
}

Result<bool> SourceIndex::insert(const SourceId& source_id, std::size_t position, std::uint64_t byte_length) {
  if (find(source_id.text()) != nullptr) return false;
  try {
    // The hash index is made whole before the list grows, so that a refusal changes nothing.
    if (by_id_ == nullptr && sources_.size() == k_scanned_sources) {
      auto by_id = std::make_unique<ById>();
      by_id->reserve(2 * k_scanned_sources);
      for (std::size_t i = 0; i < sources_.size(); ++i) by_id->emplace(sources_[i].id, i);
      by_id_ = std::move(by_id);
    }
    if (by_id_ != nullptr) {
      // The id goes into the map first, with the place the list is about to fill.
      const auto placed = by_id_->emplace(source_id.text(), sources_.size()).first;
      try {
        sources_.push_back(Source{source_id.text(), Entry{position, byte_length}});
      } catch (const std::bad_alloc&) {
        // Takes the id back out so the map never points past the end of the list; the rethrow
        // reaches the outer handler, which turns it into the error result.
        by_id_->erase(placed);
        throw;
      }
    } else {
      sources_.push_back(Source{source_id.text(), Entry{position, byte_length}});
    }
  } catch (const std::bad_alloc&) {
    return identity_index_reserve_error(ErrorCause::allocation_failure());
  }
  return true;
}

Result<void> check_source_span(const SourceSpan& span, const SourceIndex& index, std::size_t source_count) {
  const SourceIndex::Entry* entry = index.find(span.source().text());
  // An indexed source counts as unknown when its position is not below the count: with
  // `source_count` 3, position 3 is refused.
  if (entry == nullptr || entry->position >= source_count) {
    return new_error(k_request_record_invalid_span,
                     str_cat("source span refers to unknown source `", span.source().text(), "`"));
  }
  // Testing the end is enough, because a span is never reversed. The end is exclusive, so with a
  // length of 100, 90..100 passes and 90..101 fails.
  if (span.byte_end() > entry->byte_length) {
    return new_error(k_request_record_invalid_span,
                     str_cat("source span end ", span.byte_end(), " exceeds source `", span.source().text(),
                             "` length ", entry->byte_length));
  }
  return {};
}

Error identity_index_reserve_error(ErrorCause cause) {
  return attach_error_cause(new_error(k_request_record_allocation_refused, "cannot reserve the record identity index"),
                            std::move(cause));
}

Error module_limit_error(std::string_view noun, std::size_t maximum) {
  return new_error(k_request_record_too_large, str_cat("the module already holds the maximum ", maximum, " ", noun));
}

bool is_namespaced_extension_key(std::string_view key) noexcept {
  // Must come first: it refuses the empty key, on which `front` and `back` would be undefined.
  if (!is_bounded_identifier(key)) return false;
  if (key.front() == '.' || key.back() == '.') return false;
  if (key.find('.') == std::string_view::npos) return false;
  // With the outer dots already excluded, only a double dot can make an empty segment: `a.b`
  // passes, `a..b` does not.
  return key.find("..") == std::string_view::npos;
}

Result<void> check_history_parameter_count(std::size_t count) {
  // Judges a finished count, so exactly 256 passes.
  if (count > k_max_history_parameters) return record_too_large("parameters");
  return {};
}

Result<void> check_history_parameter_key(std::string_view key) {
  if (!is_bounded_identifier(key)) {
    return new_error(k_request_record_invalid_identifier, "a history parameter key must be nonempty and bounded");
  }
  return {};
}

Result<void> check_history_assumptions(std::vector<std::string>& notes, std::string note, std::string_view noun) {
  // Judges the count before appending, hence `>=`: with 255 held the 256th note is accepted, with
  // 256 held the next is refused.
  if (notes.size() >= k_max_history_notes) return record_too_large(noun);
  if (!is_bounded_identifier(note)) {
    return new_error(k_request_record_invalid_identifier,
                     str_cat("a history ", noun, " note must be nonempty and bounded"));
  }
  notes.push_back(std::move(note));
  return {};
}

Result<std::string> check_history_value_type(std::string value_type) {
  if (!is_bounded_identifier(value_type)) {
    return new_error(k_request_record_invalid_identifier, "a history value type must be nonempty and bounded");
  }
  return value_type;
}

}  // namespace kelvane::core
