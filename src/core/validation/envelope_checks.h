// Checks the module envelope applies to what it records: spans against known sources, identity
// indexes for duplicate ids, extension keys, history parameters, notes and value types.
//
// The envelope itself (sources, source map, history, extensions) belongs to the module; this
// header gives it its building blocks: the producer identity, seeded identity indexes and the
// bounded checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/identifiers.h"

namespace kelvane::core {

inline constexpr DiagnosticInfo k_request_record_allocation_refused{
    "REQUEST.RECORD.ALLOCATION_REFUSED", Severity::Error, ErrorCategory::Request,
    "the record identity index cannot reserve memory for the stated count", CodeStatus::active()};

inline constexpr std::string_view k_producer_name = "kelvane";

// Bounds of the module's collections and of one history entry.
inline constexpr std::size_t k_max_module_sources = 262'144;
inline constexpr std::size_t k_max_module_source_map_entries = 262'144;
inline constexpr std::size_t k_max_module_diagnostics = 262'144;
inline constexpr std::size_t k_max_module_history_entries = 65'536;
inline constexpr std::size_t k_max_history_parameters = 256;
inline constexpr std::size_t k_max_history_notes = 256;

// Producer of a fresh envelope: "kelvane" and the release version.
struct ProducerIdentity {
  std::string name;
  std::string version;
  friend bool operator==(const ProducerIdentity&, const ProducerIdentity&) = default;
};
ProducerIdentity new_producer_identity();

// Hash of outside identifiers keyed per process at random (SipHash-1-3); iteration order of the
// containers using it is never relied upon.
struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept;
};

// The seeded hash of the envelope's indexes. Not noexcept on purpose: the standard library then
// keeps each entry's hash in its node, so a move of the envelope (several in every read) and the
// growth of an index never hash an id again.
struct StoredSeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return SeededHash{}(text); }
};

// A set of ids (diagnostic ids or history ids) for duplicate detection; byte-wise equality.
// Most modules record none (a read's findings carry no ids), so the set is made at the first
// insertion: until then the index is one null pointer to move, copy and drop.
class IdentityIndex {
 public:
  IdentityIndex() noexcept = default;
  IdentityIndex(const IdentityIndex& other);
  IdentityIndex(IdentityIndex&&) noexcept = default;
  IdentityIndex& operator=(const IdentityIndex& other);
  IdentityIndex& operator=(IdentityIndex&&) noexcept = default;
  ~IdentityIndex();

  bool contains(std::string_view id) const noexcept { return ids_ != nullptr && ids_->find(id) != ids_->end(); }
  std::size_t size() const noexcept { return ids_ != nullptr ? ids_->size() : 0; }
  // Records the id; false when it was already present. A refused reservation is returned as
  // `identity_index_reserve_error`.
  Result<bool> insert(std::string_view id);

 private:
  using Set = std::unordered_set<std::string, StoredSeededHash, std::equal_to<>>;
  std::unique_ptr<Set> ids_;
};

// Source id to the source's position in the envelope's list and its byte length.
//
// A module names one source or a few: the ids are held in insertion order and compared in turn,
// with no hashing; past `k_scanned_sources` a hash index by id is kept beside them.
class SourceIndex {
 public:
  struct Entry {
    std::size_t position = 0;
    std::uint64_t byte_length = 0;
  };
  SourceIndex() noexcept = default;
  SourceIndex(const SourceIndex& other);
  SourceIndex(SourceIndex&&) noexcept = default;
  SourceIndex& operator=(const SourceIndex& other);
  SourceIndex& operator=(SourceIndex&&) noexcept = default;
  ~SourceIndex();

  // Nullptr when the id is unknown. The entry is valid until the next `insert`.
  const Entry* find(std::string_view source_id) const noexcept;
  bool empty() const noexcept { return sources_.empty(); }
  std::size_t size() const noexcept { return sources_.size(); }
  // Records a source; false when the id is already present (nothing changes then).
  Result<bool> insert(const SourceId& source_id, std::size_t position, std::uint64_t byte_length);

  // The count of sources found by comparing every id.
  static constexpr std::size_t k_scanned_sources = 16;

 private:
  struct Source {
    std::string id;
    Entry entry;
  };
  using ById = std::unordered_map<std::string, std::size_t, StoredSeededHash, std::equal_to<>>;
  std::vector<Source> sources_;
  // Place in `sources_` by id, once there are more than `k_scanned_sources`.
  std::unique_ptr<ById> by_id_;
};

// Accepts a span whose source is indexed at a position below `source_count` and whose end does
// not pass that source's byte length. Failures (REQUEST.RECORD.INVALID_SPAN): "source span refers
// to unknown source `{}`", "source span end {} exceeds source `{}` length {}".
Result<void> check_source_span(const SourceSpan& span, const SourceIndex& index, std::size_t source_count);

// REQUEST.RECORD.ALLOCATION_REFUSED "cannot reserve the record identity index" with the cause.
Error identity_index_reserve_error(ErrorCause cause);

// REQUEST.RECORD.TOO_LARGE "the module already holds the maximum {maximum} {noun}".
Error module_limit_error(std::string_view noun, std::size_t maximum);

// 1 to 65,536 bytes, no NUL, neither first nor last byte ".", at least one ".", no empty segment.
bool is_namespaced_extension_key(std::string_view key) noexcept;

// History parameters: more than 256 keys fails with REQUEST.RECORD.TOO_LARGE "a history entry
// carries more than 256 parameters" (keys unexamined); then the first key, ascending, that is
// empty, over 65,536 bytes or holds NUL fails with REQUEST.RECORD.INVALID_IDENTIFIER "a history
// parameter key must be nonempty and bounded". Values are not examined. `ParameterMap` is an
// ordered map with text keys; on success the caller replaces the entry's parameters with it.
Result<void> check_history_parameter_count(std::size_t count);
Result<void> check_history_parameter_key(std::string_view key);
template <class ParameterMap>
Result<void> check_history_parameters(const ParameterMap& parameters) {
  KEL_TRY(check_history_parameter_count(parameters.size()));
  for (const auto& entry : parameters) KEL_TRY(check_history_parameter_key(entry.first));
  return {};
}

// Appends a note to `notes` ("assumptions" or "losses" by `noun`). The count is tested first:
// 256 held fails with REQUEST.RECORD.TOO_LARGE "a history entry carries more than 256 {noun}";
// a note that is empty, over 65,536 bytes or holds NUL fails with
// REQUEST.RECORD.INVALID_IDENTIFIER "a history {noun} note must be nonempty and bounded".
// The list is unchanged on failure.
Result<void> check_history_assumptions(std::vector<std::string>& notes, std::string note, std::string_view noun);

// A value type (`input_type` / `output_type`) of 1 to 65,536 bytes without NUL, returned
// unchanged; else REQUEST.RECORD.INVALID_IDENTIFIER "a history value type must be nonempty and bounded".
Result<std::string> check_history_value_type(std::string value_type);

}  // namespace kelvane::core
