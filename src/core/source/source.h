// Input sources: the `Source` handle, its acquired `SourceBuffer`s and the reading of a primary buffer.
//
// A `Source` is a file path, a directory path or named bytes in memory. It is cheap to copy; all
// copies share one state, which only grows: referenced and child buffers acquired below the base
// directory (source/acquisition.h) are cached by normalised name and read once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/source/file_system.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/identifiers.h"

namespace kelvane::core {

// --- Registry entries of source acquisition (shared with source/acquisition.h) ---

inline constexpr DiagnosticInfo k_read_io_open{"READ.IO.OPEN", Severity::Error, ErrorCategory::Io,
                                               "a source buffer could not be opened", CodeStatus::active()};
inline constexpr DiagnosticInfo k_read_io_metadata{"READ.IO.METADATA", Severity::Error, ErrorCategory::Io,
                                                   "source metadata could not be read", CodeStatus::active()};
inline constexpr DiagnosticInfo k_read_io_read{"READ.IO.READ", Severity::Error, ErrorCategory::Io,
                                               "a source buffer could not be read completely",
                                               CodeStatus::active()};
inline constexpr DiagnosticInfo k_read_io_allocation_refused{
    "READ.IO.ALLOCATION_REFUSED", Severity::Error, ErrorCategory::Io,
    "memory for a source buffer could not be reserved", CodeStatus::active()};
inline constexpr DiagnosticInfo k_read_io_primary_budget{"READ.IO.PRIMARY_BUDGET", Severity::Error,
                                                         ErrorCategory::Io,
                                                         "a primary source exceeds its byte limit",
                                                         CodeStatus::active()};
inline constexpr DiagnosticInfo k_read_io_reference_budget{
    "READ.IO.REFERENCE_BUDGET", Severity::Error, ErrorCategory::Io,
    "acquiring another referenced file would pass the source acquisition budget", CodeStatus::active()};
inline constexpr DiagnosticInfo k_read_io_source_changed{
    "READ.IO.SOURCE_CHANGED", Severity::Error, ErrorCategory::Io,
    "a source buffer changed while it was being acquired", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_invalid_path{
    "REQUEST.SOURCE.INVALID_PATH", Severity::Error, ErrorCategory::Request,
    "a source path is empty or does not name a regular file or directory", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_invalid_name{
    "REQUEST.SOURCE.INVALID_NAME", Severity::Error, ErrorCategory::Request,
    "an in-memory source name is empty, contains NUL, or exceeds its bound", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_invalid_limit{
    "REQUEST.SOURCE.INVALID_LIMIT", Severity::Error, ErrorCategory::Request,
    "the primary source byte limit is invalid", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_symlink_refused{
    "REQUEST.SOURCE.SYMLINK_REFUSED", Severity::Error, ErrorCategory::Request,
    "source acquisition refused a symbolic link", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_not_a_file{
    "REQUEST.SOURCE.NOT_A_FILE", Severity::Error, ErrorCategory::Request,
    "source acquisition refused an entry that is not a regular file", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_source_directory_required{
    "REQUEST.SOURCE.DIRECTORY_REQUIRED", Severity::Error, ErrorCategory::Request,
    "a named child buffer was requested from a single-buffer source", CodeStatus::active()};

// --- Limits ---

inline constexpr std::string_view k_max_primary_bytes_variable = "KELVANE_MAX_PRIMARY_BYTES";
inline constexpr std::uint64_t k_default_max_primary_bytes = 67'108'864;
inline constexpr std::string_view k_primary_source_id = "/input";

// Storage a file is read into, of the size asked for and one byte more, its content unset.
class ReadStorage {
 public:
  ReadStorage() = default;
  explicit ReadStorage(std::size_t size);
  ReadStorage(ReadStorage&& other) noexcept;
  ReadStorage& operator=(ReadStorage&& other) noexcept;
  ReadStorage(const ReadStorage&) = delete;
  ReadStorage& operator=(const ReadStorage&) = delete;
  ~ReadStorage();

  char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  void release() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The content of a buffer: bytes handed over as a string (memory sources), read from a file into
// storage that nothing filled before (a file of many megabytes is not written twice), or bytes
// that stay where their owner keeps them (a caller's immutable bytes, read without a copy).
class ByteBuffer {
 public:
  explicit ByteBuffer(std::string text) noexcept : text_(std::move(text)) {}
  // `size` bytes of storage to read into through `data()`, their content unset until then, with
  // room for one byte more (a read past the end tells a file that grew).
  static ByteBuffer for_reading(std::size_t size);
  // A copy of `bytes` in such storage.
  static ByteBuffer copy_of(std::string_view bytes);
  // `bytes` where they are. `owner` keeps them alive and unchanged for as long as the buffer
  // lives; the buffer lets it go when it ends. Such a buffer is never written through `data()`.
  static ByteBuffer borrowing(std::string_view bytes, std::shared_ptr<const void> owner) noexcept;

  // The storage to fill of a buffer made by `for_reading`.
  char* data() noexcept { return read_ ? read_.data() : text_.data(); }
  const char* data() const noexcept {
    return read_ ? read_.data() : owner_ ? borrowed_.data() : text_.data();
  }
  std::size_t size() const noexcept { return read_ ? read_.size() : owner_ ? borrowed_.size() : text_.size(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  friend bool operator==(const ByteBuffer& buffer, std::string_view text) noexcept { return buffer.view() == text; }

 private:
  ByteBuffer() = default;
  std::string text_;
  ReadStorage read_;
  std::string_view borrowed_;
  std::shared_ptr<const void> owner_;
};

// The content of a buffer, read once and shared.
using SharedBytes = std::shared_ptr<const ByteBuffer>;

// One acquired input buffer; immutable and shared by reference counting.
class SourceBuffer {
 public:
  SourceBuffer(SourceId source_id, std::string name, SharedBytes bytes, std::vector<std::string> directories)
      : source_id_(std::move(source_id)),
        name_(std::move(name)),
        bytes_(std::move(bytes)),
        directories_(std::move(directories)) {}

  // "/input" for a primary buffer, the normalised relative name for a referenced or child buffer.
  const SourceId& source_id() const noexcept { return source_id_; }
  // The source's name for a primary buffer, the normalised relative name otherwise.
  const std::string& name() const noexcept { return name_; }
  std::string_view text() const noexcept { return bytes_->view(); }
  std::span<const std::byte> bytes() const noexcept { return std::as_bytes(std::span{bytes_->data(), bytes_->size()}); }
  std::size_t size() const noexcept { return bytes_->size(); }
  const SharedBytes& shared_bytes() const noexcept { return bytes_; }
  // Whether the bytes are valid UTF-8 (a leading byte-order mark is itself valid UTF-8): checked
  // on the first call, so that every step of a read that asks checks the bytes once.
  bool is_valid_utf8() const noexcept;
  // Directory segments from the source's base directory to this buffer; a reader resolving a
  // reference made inside the buffer prefixes them to the referenced name.
  const std::vector<std::string>& directories() const noexcept { return directories_; }

 private:
  SourceId source_id_;
  std::string name_;
  SharedBytes bytes_;
  std::vector<std::string> directories_;
  // 0 before the first check, then 1 for valid UTF-8 and 2 for bytes that are not.
  mutable std::atomic<std::uint8_t> utf8_state_{0};
};

using SourceBufferRef = std::shared_ptr<const SourceBuffer>;

// A shared buffer; `bytes` must not be null.
SourceBufferRef new_source_buffer(SourceId source_id, std::string name, SharedBytes bytes,
                                  std::vector<std::string> directories);

enum class SourceKind : std::uint8_t { Memory, File, Directory };

// Shared state of a source; defined by the source implementation.
struct SourceState;

class Source {
 public:
  // The path as the caller gave it (ill-formed UTF-8 replaced by U+FFFD), or the in-memory name.
  const std::string& name() const noexcept { return *name_; }
  SourceKind kind() const noexcept;
  bool is_directory() const noexcept { return kind() == SourceKind::Directory; }
  const std::optional<FormatId>& declared_format() const noexcept { return declared_format_; }
  // The absolute canonical base directory of a File or Directory source; nullptr for Memory.
  const std::string* base_directory() const noexcept;

  // For the source implementation.
  Source(std::shared_ptr<const std::string> name, std::shared_ptr<SourceState> state)
      : name_(std::move(name)), state_(std::move(state)) {}
  const std::shared_ptr<SourceState>& state() const noexcept { return state_; }

 private:
  friend Source with_declared_format(Source source, FormatId format);
  std::shared_ptr<const std::string> name_;
  std::shared_ptr<SourceState> state_;
  std::optional<FormatId> declared_format_;
};

// --- Making a source ---

// A case file or a directory. An empty path: REQUEST.SOURCE.INVALID_PATH "source path cannot be
// empty"; one holding a NUL byte: the same code, "source path cannot hold a NUL byte", before any
// file is opened. A symbolic link: REQUEST.SOURCE.SYMLINK_REFUSED "source `{}` is a symbolic link". A
// directory path makes a Directory source. A FIFO, socket or device is refused without blocking
// (REQUEST.SOURCE.NOT_A_FILE). A case file is read whole under `KELVANE_MAX_PRIMARY_BYTES` (read
// at every call, and kept with the source) into the primary buffer "/input"; its base directory is
// its canonical parent.
Result<Source> source_from_path(std::string_view path);

// Bytes in memory under a name of 1 to 65,536 bytes without NUL (else REQUEST.SOURCE.INVALID_NAME
// "an in-memory source requires a nonempty bounded name"); no named buffers.
Result<Source> source_from_memory(std::string name, std::string bytes);
// The same with bytes held in a buffer (a large copy made with `ByteBuffer::copy_of`, or bytes
// borrowed from their owner).
Result<Source> source_from_memory(std::string name, ByteBuffer bytes);

// As `source_from_memory`, with named buffers that `acquire_referenced_buffer` and
// `list_source_directory` serve. Each name must already be a normalised relative name (the form
// `resolve_referenced_name` gives); otherwise its normalisation failure is returned, or
// REQUEST.SOURCE.INVALID_PATH "referenced name `{}` is not a portable relative path".
Result<Source> source_from_memory_with_buffers(std::string name, std::string bytes,
                                               std::map<std::string, std::string> named_buffers);

// A File source around an existing primary buffer with a fresh acquisition table; used when a
// file source is rebuilt around an acquisition root. `base_directory` must be absolute and canonical.
Source new_file_source(std::string name, std::string base_directory, SourceBufferRef primary);

// The Directory source of the canonical form of `path` (READ.IO.METADATA "cannot open source `{}`"
// with cause when it cannot be made canonical). The source is named by `path`.
Result<Source> new_directory_source(std::string_view path);

// The same source with its declared format replaced (copies made before keep theirs).
Source with_declared_format(Source source, FormatId format);

// --- Using a source ---

// The primary buffer of a Memory or File source; a Directory source is refused with
// REQUEST.SOURCE.DIRECTORY_REQUIRED "a directory source has no implicit primary buffer", the
// source retained on the error.
Result<SourceBufferRef> acquire_primary_buffer(const Source& source);

// Memory: the primary buffer, then the named buffers in name order. File: the primary buffer,
// then the acquired buffers in name order. Directory: the acquired buffers in name order.
std::vector<SourceBufferRef> acquired_buffers(const Source& source);

// The bytes without a leading UTF-8 byte order mark (EF BB BF), as a view into the same bytes.
std::string_view strip_utf8_bom(const SourceBuffer& buffer) noexcept;

// Debug form: Source { name: "...", is_directory: false, declared_format: None,
// acquired_buffer_count: 1, .. }
std::string debug_string(const Source& source);

// --- Building blocks ---

enum class BufferPurpose : std::uint8_t { Primary, Referenced };

// The primary byte limit from the variable's value (nothing when unset: 67,108,864). The value
// must be ASCII digits only (no sign or white space; leading zeros allowed) of a number from 1 to
// 9,223,372,036,854,775,807; otherwise REQUEST.SOURCE.INVALID_LIMIT "KELVANE_MAX_PRIMARY_BYTES
// must be a positive decimal byte count within this platform's allocation limit".
Result<std::uint64_t> read_max_primary_bytes(std::optional<std::string_view> value);
// The same for the current value of the environment variable.
Result<std::uint64_t> read_max_primary_bytes_from_environment();
// The limit the environment sets now; the default when the variable is unset or invalid.
std::uint64_t primary_byte_limit_from_environment();
// The primary byte limit the environment set when the source was made (the default when it set
// none or an invalid one). The files a source refers to are held to budgets drawn from it.
std::uint64_t primary_byte_limit(const Source& source) noexcept;

// READ.IO.PRIMARY_BUDGET "primary source `{name}` exceeds its {limit} byte limit", with the details
// `setting` (KELVANE_MAX_PRIMARY_BYTES, which raises the limit) and `bytes_needed` (`size`): the
// refusal of a primary source larger than its limit, from a file or from memory alike.
Error primary_budget_error(std::string_view name, std::uint64_t limit, std::uint64_t size);

// The `setting` and `bytes_needed` details of a refusal for size (READ.IO.PRIMARY_BUDGET or
// READ.IO.REFERENCE_BUDGET), for a finding that restates the refusal; none for any other error.
DiagnosticDetails size_refusal_details(const Error& error);

// The finding a writer gives for an output of `bytes` bytes that a read of it refuses at the default
// limit (more than `budget`, by default 67,108,864): "{subject} holds {bytes} bytes{unit}, more than
// the {budget} byte limit {reader} takes by default; read it with KELVANE_MAX_PRIMARY_BYTES set to
// at least {bytes}", coded with `entry`, with the details `setting` (the variable's name) and
// `bytes_needed`, as a read refused for size states them. None up to the budget.
std::optional<Diagnostic> read_budget_finding(const DiagnosticInfo& entry, std::string_view subject,
                                              std::string_view unit, std::string_view reader, std::uint64_t bytes,
                                              std::uint64_t budget = k_default_max_primary_bytes);

// Reads a whole open file (closed whatever the outcome): refuses anything that is not a regular
// file (REQUEST.SOURCE.NOT_A_FILE), a size over `limit` (READ.IO.PRIMARY_BUDGET, or for a
// referenced buffer READ.IO.REFERENCE_BUDGET naming the source's whole `budget`; both with the
// details `setting` and `bytes_needed`), and a length
// that changes while reading (READ.IO.SOURCE_CHANGED). `name` is the buffer's display name.
Result<SharedBytes> read_source_buffer(fs::UniqueFd file, std::string_view name, BufferPurpose purpose,
                                       std::uint64_t limit, std::uint64_t budget = k_default_max_primary_bytes);
// The same for a file whose metadata was just taken from the open descriptor.
Result<SharedBytes> read_source_buffer(fs::UniqueFd file, const struct stat& status, std::string_view name,
                                       BufferPurpose purpose, std::uint64_t limit,
                                       std::uint64_t budget = k_default_max_primary_bytes);

// The absolute canonical directory containing a case file ("." when the path has no directory
// part); READ.IO.METADATA "cannot open source `{}`" (the directory) with cause on failure.
Result<std::string> canonical_parent_directory(std::string_view path);

}  // namespace kelvane::core
