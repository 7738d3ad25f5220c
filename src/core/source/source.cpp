// Making sources from paths and memory, and reading a primary buffer under its byte limit.
#include "core/source/source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "core/source/acquisition.h"
#include "core/source/huge_pages.h"
#include "core/source/source_state_internal.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

// Turns a path or in-memory bytes into a Source over a shared SourceState, loading primary bytes
// before the Source is returned. A path is opened first and, once open, classified from its
// descriptor, so the check and the read concern the same file. Directories end in directory_source
// with no primary buffer; regular files go through read_source_buffer, which checks the size,
// reserves, reads and compares lengths. Memory sources skip the file system and check their buffer
// names instead. Later queries hand out shared references from the state, taking its lock where
// they read the table of acquired buffers.
constexpr std::uint64_t k_max_allocation_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A refused symbolic link has descriptive text but no errno value, so its cause carries the number
// 0.
Error with_source_cause(Error error, const fs::OsError& os_error) {
  return attach_error_cause(std::move(error),
                            ErrorCause{os_error.text(), os_error.symlink_refused ? 0 : os_error.error_number});
}

// The local static is initialised once even when several threads arrive together, and each caller
// gets its own copy to move from.
SourceId primary_source_id() {
  // "/input" passes the source id rule; the constructor cannot fail for it. Checked once, then copied.
  static const SourceId id = std::move(new_source_id(std::string{k_primary_source_id})).value();
  return id;
}

// Resolves the raw path bytes, while the message uses the lossy text because a path need not be
// UTF-8. The state's primary stays unset, which is why acquire_primary_buffer turns directories
// away.
Result<Source> directory_source(std::string_view path, std::shared_ptr<const std::string> name) {
  auto canonical = fs::canonical_path(std::string{path});
  if (!canonical.ok()) {
    return with_source_cause(new_error(k_read_io_metadata, str_cat("cannot open source `", utf8_lossy(path), "`")),
                             canonical.error());
  }
  auto state = std::make_shared<SourceState>();
  state->kind = SourceKind::Directory;
  state->base_directory = std::move(canonical).value();
  // A malformed environment setting falls back to the default here; opened_file_source reports it
  // as an error for a file.
  state->primary_limit = primary_byte_limit_from_environment();
  return Source{std::move(name), std::move(state)};
}

}  // namespace

// `size` must be below the largest size_t, or the extra byte would wrap the capacity to 0.
// read_source_buffer checks this before it reserves.
ReadStorage::ReadStorage(std::size_t size) : size_(size) {
  // One byte past the size: a read that fills it tells a file that grew.
  capacity_ = size + 1;
  // The characters are left uninitialised, so the pages are not written before the huge page hint
  // is given, and a large file is not cleared only to be overwritten.
  data_ = new char[capacity_];
  advise_huge_pages(data_, capacity_);
}

// The source is left with a null pointer and zero sizes, so its destructor frees nothing and the
// block has one owner.
ReadStorage::ReadStorage(ReadStorage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ReadStorage& ReadStorage::operator=(ReadStorage&& other) noexcept {
  // Without this test a self-move would free the block and then take back a null pointer.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ReadStorage::~ReadStorage() { release(); }

// Leaves the empty state behind, so a second call is harmless: delete[] on null does nothing.
void ReadStorage::release() noexcept {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// The contents are indeterminate until the caller fills them; size() already reports the full
// size, not the count filled so far.
ByteBuffer ByteBuffer::for_reading(std::size_t size) {
  ByteBuffer buffer;
  buffer.read_ = ReadStorage(size);
  return buffer;
}

ByteBuffer ByteBuffer::copy_of(std::string_view bytes) {
  ByteBuffer buffer = for_reading(bytes.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

// Nothing is copied. The buffer keeps `owner` alive along with itself; with a null owner, the
// caller must keep the bytes in place for as long as the buffer is used.
ByteBuffer ByteBuffer::borrowing(std::string_view bytes, std::shared_ptr<const void> owner) noexcept {
  ByteBuffer buffer;
  buffer.borrowed_ = bytes;
  buffer.owner_ = std::move(owner);
  return buffer;
}

// Caches the answer: 0 is not checked yet, 1 valid, 2 invalid. Two threads may both find 0 and
// both scan, but they store the same result. Relaxed order is enough because the value announces
// no other data.
bool SourceBuffer::is_valid_utf8() const noexcept {
  std::uint8_t state = utf8_state_.load(std::memory_order_relaxed);
  if (state == 0) {
    state = core::is_valid_utf8(text()) ? 1 : 2;
    utf8_state_.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}

SourceBufferRef new_source_buffer(SourceId source_id, std::string name, SharedBytes bytes,
                                  std::vector<std::string> directories) {
  return std::make_shared<const SourceBuffer>(std::move(source_id), std::move(name), std::move(bytes),
                                              std::move(directories));
}

SourceKind Source::kind() const noexcept { return state_->kind; }

// Null for a memory source. Otherwise the pointer leads into the shared state, so it is good only
// while some Source keeps that state alive.
const std::string* Source::base_directory() const noexcept {
  return state_->kind == SourceKind::Memory ? nullptr : &state_->base_directory;
}

// An absent value means the default, but a present and empty one is refused. Only digits are
// taken, so signs, spaces and unit suffixes fail, while leading zeros are accepted: "0064" gives
// 64.
Result<std::uint64_t> read_max_primary_bytes(std::optional<std::string_view> value) {
  if (!value) return k_default_max_primary_bytes;
  const auto refuse = [] {
    return new_error(k_request_source_invalid_limit,
                     "KELVANE_MAX_PRIMARY_BYTES must be a positive decimal byte count within this platform's "
                     "allocation limit");
  };
  if (value->empty()) return refuse();
  std::uint64_t limit = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return refuse();
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum never passes the maximum 9223372036854775807. With
    // limit 922337203685477580, the digit 7 gives a bound of 922337203685477580 and is accepted;
    // the digit 8 lowers the bound to 922337203685477579 and is refused.
    if (limit > (k_max_allocation_bytes - digit) / 10) return refuse();
    limit = limit * 10 + digit;
  }
  // Catches "0" and "000", which pass the digit loop.
  if (limit == 0) return refuse();
  return limit;
}

Result<std::uint64_t> read_max_primary_bytes_from_environment() {
  // The name spelled with its terminating NUL where it is compiled, not copied for each read.
  static constexpr char k_variable[] = "KELVANE_MAX_PRIMARY_BYTES";
  // Stops the build if this literal and the constant quoted in messages and details ever differ.
  static_assert(std::string_view(k_variable) == k_max_primary_bytes_variable);
  const char* value = std::getenv(k_variable);
  if (value == nullptr) return read_max_primary_bytes(std::nullopt);
  return read_max_primary_bytes(std::string_view{value});
}

// For callers that have no way to report a bad setting: any refusal becomes the default limit.
std::uint64_t primary_byte_limit_from_environment() {
  auto limit = read_max_primary_bytes_from_environment();
  return limit.ok() ? limit.value() : k_default_max_primary_bytes;
}

std::uint64_t primary_byte_limit(const Source& source) noexcept { return source.state()->primary_limit; }

// `size` is the whole size needed, not the excess, since it becomes "bytes_needed".
// size_refusal_details looks up the same two keys, so they must be renamed together.
Error primary_budget_error(std::string_view name, std::uint64_t limit, std::uint64_t size) {
  Error refused = new_error(k_read_io_primary_budget, str_cat("primary source `", name, "` exceeds its ", limit,
                                                              " byte limit"));
  (void)insert_diagnostic_detail(refused.diagnostics().front(), "setting", DetailValue::string(k_max_primary_bytes_variable));
  (void)insert_diagnostic_detail(refused.diagnostics().front(), "bytes_needed", DetailValue::unsigned_integer(size));
  return refused;
}

// Copies the limit advice out of a size refusal so that it can be attached elsewhere. Only the
// first diagnostic is examined, and any other kind of error gives empty details.
DiagnosticDetails size_refusal_details(const Error& error) {
  DiagnosticDetails details;
  if (error.diagnostics().empty()) return details;
  const Diagnostic& refused = error.diagnostics().front();
  // Entries are compared by address, so a refusal must have been made from one of these two
  // objects themselves.
  if (refused.info() != &k_read_io_primary_budget && refused.info() != &k_read_io_reference_budget) return details;
  for (const std::string_view name : {std::string_view{"setting"}, std::string_view{"bytes_needed"}}) {
    if (const auto found = refused.details.find(name); found != refused.details.end()) details.insert(*found);
  }
  return details;
}

// A size equal to the budget gives no finding. `unit` is joined directly after "bytes", so a
// nonempty one must bring its own leading space.
std::optional<Diagnostic> read_budget_finding(const DiagnosticInfo& entry, std::string_view subject,
                                              std::string_view unit, std::string_view reader, std::uint64_t bytes,
                                              std::uint64_t budget) {
  if (bytes <= budget) return std::nullopt;
  Diagnostic finding = new_diagnostic(
      entry, str_cat(subject, " holds ", bytes, " bytes", unit, ", more than the ", budget, " byte limit ", reader,
                     " takes by default; read it with ", k_max_primary_bytes_variable, " set to at least ", bytes));
  (void)insert_diagnostic_detail(finding, "setting", DetailValue::string(k_max_primary_bytes_variable));
  (void)insert_diagnostic_detail(finding, "bytes_needed", DetailValue::unsigned_integer(bytes));
  return finding;
}

// Takes the metadata from the descriptor rather than the name, so a file replaced at that path
// meanwhile cannot be measured in place of the open one. The descriptor is owned here and closes
// on every return.
Result<SharedBytes> read_source_buffer(fs::UniqueFd file, std::string_view name, BufferPurpose purpose,
                                       std::uint64_t limit, std::uint64_t budget) {
  auto status = fs::file_status(file.get());
  if (!status.ok()) {
    return with_source_cause(new_error(k_read_io_metadata, str_cat("cannot inspect source buffer `", name, "`")),
                             status.error());
  }
  return read_source_buffer(std::move(file), status.value(), name, purpose, limit, budget);
}

// `status` must describe `file` itself, as its size fixes the reservation and the later length
// check. `limit` is what this one buffer may hold; `budget` is the total for the source and
// matters only when a referenced file is refused.
Result<SharedBytes> read_source_buffer(fs::UniqueFd file, const struct stat& status, std::string_view name,
                                       BufferPurpose purpose, std::uint64_t limit, std::uint64_t budget) {
  // Comes first because st_size is a byte count to rely on only for a regular file, and
  // read_regular_file expects one.
  if (!S_ISREG(status.st_mode)) {
    return new_error(k_request_source_not_a_file, str_cat("source buffer `", name, "` is not a regular file"));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > limit) {
    // The bytes the source would need go in the details, for a caller that tells the user how far
    // to raise the limit.
    const bool referenced = purpose == BufferPurpose::Referenced;
    Error refused = referenced ? new_error(k_read_io_reference_budget,
                                           str_cat("referenced file `", name, "` would take this source past its ",
                                                   budget, " byte acquisition budget"))
                               : primary_budget_error(name, limit, size);
    if (referenced) {
      // The limit of a referenced file is what remains of the budget, so the difference is what is
      // already used. With budget 100, limit 30 and size 50, 70 bytes are used and 120 are needed.
      // The comparison keeps the unsigned subtraction from wrapping.
      const std::uint64_t acquired = budget > limit ? budget - limit : 0;
      (void)insert_diagnostic_detail(refused.diagnostics().front(), "setting",
                                     DetailValue::string(k_max_primary_bytes_variable));
      (void)insert_diagnostic_detail(refused.diagnostics().front(), "bytes_needed",
                                     DetailValue::unsigned_integer(acquired + size));
    }
    return refused;
  }
  const auto refuse_reservation = [&] {
    return attach_error_cause(
        new_error(k_read_io_allocation_refused, str_cat("cannot reserve ", size, " bytes for source buffer `", name, "`")),
        ErrorCause::allocation_failure());
  };
  // Must precede the cast to size_t, which could cut a 64-bit size short on a narrower platform.
  // The string bound also leaves room for the extra byte that ReadStorage adds.
  if (size > k_max_allocation_bytes || size > std::string{}.max_size()) return refuse_reservation();
  std::shared_ptr<ByteBuffer> content;
  // Covers both the byte block and the shared object around it, so either allocation failing
  // becomes an ordinary error.
  try {
    // One reservation for the file's bytes.
    content = std::make_shared<ByteBuffer>(ByteBuffer::for_reading(static_cast<std::size_t>(size)));
  } catch (const std::bad_alloc&) {
    return refuse_reservation();
  }
  // The byte past the size, when there is one, tells a file that grew after its metadata was read.
  auto got = fs::read_regular_file(file.get(), content->data(), content->size());
  if (!got.ok()) {
    return with_source_cause(new_error(k_read_io_read, str_cat("cannot read source buffer `", name, "`")), got.error());
  }
  // For a size of 10, a count of 11 means the file grew and 7 that it shrank. Either way the bytes
  // are dropped instead of being passed on as a partial file.
  if (got.value() != size) {
    return new_error(k_read_io_source_changed, str_cat("source buffer `", name, "` changed length while it was read"));
  }
  return SharedBytes{std::move(content)};
}

namespace {

// The directory part of a path: "." when it has none, "/" for a file at the root.
std::string parent_directory_of(std::string_view path) {
  // The last slash found by a search from the end over the whole run of bytes.
  const void* found = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  // A bare "case.txt" lies in the working directory.
  if (found == nullptr) return ".";
  const auto slash = static_cast<std::size_t>(static_cast<const char*>(found) - path.data());
  // For "/case.txt" the cut would leave an empty string, so the root is named explicitly.
  if (slash == 0) return "/";
  return std::string{path.substr(0, slash)};
}

}  // namespace

// Splits off the last component before resolving, so a link in the directory part is followed but
// the file name itself is never looked up.
Result<std::string> canonical_parent_directory(std::string_view path) {
  const std::string directory = parent_directory_of(path);
  auto canonical = fs::canonical_path(directory);
  if (!canonical.ok()) {
    return with_source_cause(new_error(k_read_io_metadata, str_cat("cannot open source `", utf8_lossy(directory), "`")),
                             canonical.error());
  }
  return std::move(canonical).value();
}

// The caller vouches that the path names a directory; here it is only resolved, and fails if that
// cannot be done.
Result<Source> new_directory_source(std::string_view path) {
  return directory_source(path, std::make_shared<const std::string>(utf8_lossy(path)));
}

// Takes every part as given: the directory is not resolved, and `primary` is what
// acquire_primary_buffer will return. The byte limit keeps the initial value of SourceState.
Source new_file_source(std::string name, std::string base_directory, SourceBufferRef primary) {
  auto state = std::make_shared<SourceState>();
  state->kind = SourceKind::File;
  state->base_directory = std::move(base_directory);
  state->primary = std::move(primary);
  return Source{std::make_shared<const std::string>(std::move(name)), std::move(state)};
}

namespace {

// Whether a path names its file plainly: a nonempty last component, and no empty, "." or ".."
// component (a leading slash aside). Opened without passing a symbolic link, such a path's
// directory part is its own canonical form (after the working directory when it is relative).
bool is_plain_path(std::string_view path) noexcept {
  // front() needs a nonempty path, which source_from_path has ensured. One slash is dropped, so
  // "/a/b" is plain, while "//a" still begins with an empty component and is not.
  if (path.front() == '/') path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    // Also rejects a trailing slash: "a/" yields "a" and then an empty last component.
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// The canonical directory of a plain path whose file was opened without passing a symbolic link.
Result<std::string> plain_parent_directory(std::string_view path) {
  // An absolute plain path is already canonical, so cutting off the file name is enough and costs
  // no look-up.
  if (path.front() == '/') return parent_directory_of(path);
  auto working = fs::working_directory();
  // Without a working directory to build on, falls back to full resolution, which also supplies
  // the error if that fails.
  if (!working.ok()) return canonical_parent_directory(path);
  std::string directory = std::move(working).value();
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    // The working directory may be "/", where another slash would give "//a". From "/work", the
    // path "a/b.txt" gives "/work/a" and "b.txt" gives "/work".
    if (directory.back() != '/') directory += '/';
    directory += path.substr(0, slash);
  }
  return directory;
}

// The source of a file opened from `path`; `plain` when the path is plain and the file was opened
// without passing a symbolic link.
Result<Source> opened_file_source(std::string_view path, std::shared_ptr<const std::string> name, fs::UniqueFd file,
                                  bool plain) {
  auto status = fs::file_status(file.get());
  if (!status.ok()) {
    return with_source_cause(new_error(k_read_io_metadata, str_cat("cannot open source `", *name, "`")), status.error());
  }
  // A directory can be opened for reading too, so it is sorted out here, before read_source_buffer
  // would refuse it as not a regular file.
  if (S_ISDIR(status.value().st_mode)) {
    (void)file.close();
    return directory_source(path, std::move(name));
  }
  // Read before the file's bytes, so a malformed setting is reported without loading anything. The
  // same value is stored in the state below.
  KEL_ASSIGN_OR_RETURN(const std::uint64_t limit, read_max_primary_bytes_from_environment());
  KEL_ASSIGN_OR_RETURN(SharedBytes bytes,
                       read_source_buffer(std::move(file), status.value(), *name, BufferPurpose::Primary, limit));
  KEL_ASSIGN_OR_RETURN(std::string base_directory,
                       plain ? plain_parent_directory(path) : canonical_parent_directory(path));
  auto state = std::make_shared<SourceState>();
  state->kind = SourceKind::File;
  state->base_directory = std::move(base_directory);
  state->primary_limit = limit;
  // Copies the name, so this must stay ahead of the return that moves the shared pointer away.
  state->primary = new_source_buffer(primary_source_id(), *name, std::move(bytes), {});
  return Source{std::move(name), std::move(state)};
}

}  // namespace

Result<Source> source_from_path(std::string_view path) {
  // is_plain_path and the functions after it look at the first character, so the empty path has to
  // be refused first.
  if (path.empty()) return new_error(k_request_source_invalid_path, "source path cannot be empty");
  // The operating system would end the path at the NUL and open another file.
  if (path.find('\0') != std::string_view::npos) {
    return new_error(k_request_source_invalid_path, "source path cannot hold a NUL byte");
  }
  const std::string path_text{path};
  auto name = std::make_shared<const std::string>(utf8_lossy(path));
  // A plain path opened without passing a symbolic link needs no resolution of its directory, one
  // look-up per component. Any failure there, a link on the way included, takes the general way
  // below, with its errors.
  if (is_plain_path(path)) {
    auto opened = fs::open_file_no_symlinks(path_text);
    if (opened.ok()) return opened_file_source(path, std::move(name), std::move(opened).value(), true);
  }
  auto opened = fs::open_file_no_follow(path_text);
  if (!opened.ok()) {
    // Only a link in the last component is refused. Links among the directories are followed by
    // this open and resolved later by canonical_parent_directory.
    if (fs::is_symlink_refusal(opened.error())) {
      return new_error(k_request_source_symlink_refused, str_cat("source `", *name, "` is a symbolic link"));
    }
    // Looks at the entry itself to explain the failed open. A directory without read permission,
    // for one, cannot be opened but can still be resolved, so it remains a usable source.
    auto status = fs::link_status(path_text);
    if (status.ok() && S_ISDIR(status.value().st_mode)) return directory_source(path, std::move(name));
    // A socket or a device without a driver cannot be opened at all; it is still no case file.
    if (status.ok() && !S_ISREG(status.value().st_mode)) {
      return new_error(k_request_source_not_a_file, str_cat("source buffer `", *name, "` is not a regular file"));
    }
    // Reports the failure of the open, not that of the status look-up, which only served to choose
    // the message.
    return with_source_cause(new_error(k_read_io_open, str_cat("cannot open source `", *name, "`")), opened.error());
  }
  return opened_file_source(path, std::move(name), std::move(opened).value(), false);
}

namespace {

// Builds everything or nothing: the first bad name returns its error and the partly filled state
// is discarded. The map is taken by value, so the buffers' bytes can be moved out of it.
Result<Source> memory_source(std::string name, SharedBytes bytes, std::map<std::string, std::string> named_buffers) {
  if (!is_bounded_identifier(name)) {
    return new_error(k_request_source_invalid_name, "an in-memory source requires a nonempty bounded name");
  }
  auto state = std::make_shared<SourceState>();
  state->kind = SourceKind::Memory;
  state->primary_limit = primary_byte_limit_from_environment();
  for (auto& [buffer_name, buffer_bytes] : named_buffers) {
    KEL_ASSIGN_OR_RETURN(std::vector<std::string> segments, resolve_referenced_name(buffer_name));
    std::string normalised;
    for (const std::string& segment : segments) normalised += normalised.empty() ? segment : "/" + segment;
    // Segments "a" and "b" join to "a/b". A name that differs from its joined form is refused, so
    // each buffer is stored under exactly the spelling the caller gave.
    if (normalised != buffer_name) {
      return new_error(k_request_source_invalid_path,
                       str_cat("referenced name `", buffer_name, "` is not a portable relative path"));
    }
    KEL_ASSIGN_OR_RETURN(SourceId id, new_source_id(buffer_name));
    // The last segment is the file name; what remains is the buffer's directories, so "a/b/c.txt"
    // keeps "a" and "b". This must follow the join above, which needs all segments.
    segments.pop_back();
    auto buffer = new_source_buffer(std::move(id), buffer_name,
                                    std::make_shared<const ByteBuffer>(std::move(buffer_bytes)), std::move(segments));
    state->named.emplace(buffer_name, std::move(buffer));
  }
  auto shared_name = std::make_shared<const std::string>(std::move(name));
  // Uses the name before the return moves the pointer, and gives the primary the same fixed id as
  // a file's primary.
  state->primary = new_source_buffer(primary_source_id(), *shared_name, std::move(bytes), {});
  return Source{std::move(shared_name), std::move(state)};
}

}  // namespace

Result<Source> source_from_memory(std::string name, std::string bytes) {
  return source_from_memory_with_buffers(std::move(name), std::move(bytes), {});
}

Result<Source> source_from_memory(std::string name, ByteBuffer bytes) {
  return memory_source(std::move(name), std::make_shared<const ByteBuffer>(std::move(bytes)), {});
}

Result<Source> source_from_memory_with_buffers(std::string name, std::string bytes,
                                               std::map<std::string, std::string> named_buffers) {
  return memory_source(std::move(name), std::make_shared<const ByteBuffer>(std::move(bytes)),
                       std::move(named_buffers));
}

// The format is kept in the Source object, not in the shared state, so other Source objects over
// the same state keep their own.
Source with_declared_format(Source source, FormatId format) {
  source.declared_format_ = std::move(format);
  return source;
}

// Performs no reading: file and memory sources were given their primary when they were made. The
// refusal for a directory carries the source along with the error.
Result<SourceBufferRef> acquire_primary_buffer(const Source& source) {
  if (source.kind() == SourceKind::Directory) {
    return set_retained_source(
        new_error(k_request_source_directory_required, "a directory source has no implicit primary buffer"), source);
  }
  return source.state()->primary;
}

// Returns the primary first, when there is one, then the others in the order of their container.
// The result holds shared references, so it stays usable after the lock is released.
std::vector<SourceBufferRef> acquired_buffers(const Source& source) {
  SourceState& state = *source.state();
  std::vector<SourceBufferRef> buffers;
  // memory_source fills these buffers before it hands out the Source, so they are read without the
  // lock.
  if (state.kind == SourceKind::Memory) {
    buffers.reserve(1 + state.named.size());
    buffers.push_back(state.primary);
    for (const auto& [name, buffer] : state.named) buffers.push_back(buffer);
    return buffers;
  }
  // Held through both the count and the copy, so the table cannot change between them under the
  // same lock.
  std::lock_guard guard{state.lock};
  buffers.reserve(1 + state.table.acquired.size());
  if (state.kind == SourceKind::File) buffers.push_back(state.primary);
  for (const auto& [name, buffer] : state.table.acquired) buffers.push_back(buffer);
  return buffers;
}

// Removes at most one mark and leaves the buffer unchanged, so position 0 of the returned view is
// position 3 of the buffer when a mark was present. The view must not outlive the buffer.
std::string_view strip_utf8_bom(const SourceBuffer& buffer) noexcept {
  std::string_view text = buffer.text();
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// Counts through acquired_buffers, so for file and directory sources this takes the state's lock
// and copies the list of references.
std::string debug_string(const Source& source) {
  std::string out = str_cat("Source { name: \"", source.name(), "\", is_directory: ", source.is_directory(),
                            ", declared_format: ");
  out += source.declared_format() ? str_cat("Some(", debug_string(*source.declared_format()), ")")
                                  : std::string{"None"};
  out += str_cat(", acquired_buffer_count: ", acquired_buffers(source).size(), ", .. }");
  return out;
}

}  // namespace kelvane::core
