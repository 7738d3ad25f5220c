// A thin POSIX layer: opening without following symbolic links, exclusive creation, flushing,
// non-replacing renames and tree removal. Failures are operating-system error values.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::core::fs {

// An operating-system failure: its errno value, or the refusal of a symbolic link.
struct OsError {
  int error_number = 0;
  bool symlink_refused = false;

  static OsError from_errno(int error_number) { return OsError{error_number, false}; }
  static OsError symlink() { return OsError{0, true}; }
  // "symbolic link refused", or the strerror text of the error number.
  std::string text() const;
};

// A value or an OsError.
template <class T>
class OsResult {
 public:
  OsResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  OsResult(OsError error) : storage_(std::in_place_index<1>, error) {}
  bool ok() const noexcept { return storage_.index() == 0; }
  T& value() & noexcept { return *std::get_if<0>(&storage_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&storage_)); }
  const OsError& error() const noexcept { return *std::get_if<1>(&storage_); }

 private:
  std::variant<T, OsError> storage_;
};

struct Done {};
using OsStatus = OsResult<Done>;

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now; reports a failure of close.
  OsStatus close();

 private:
  int fd_ = -1;
};

// Opens for reading without following a final symbolic link (refused with `OsError::symlink()`),
// without blocking on FIFOs or devices and without becoming a controlling terminal. `directory_fd`
// is a directory to resolve `path` against (AT_FDCWD for the working directory).
OsResult<UniqueFd> open_file_no_follow(int directory_fd, const std::string& path);
OsResult<UniqueFd> open_file_no_follow(const std::string& path);

// Opens a directory without following a final symbolic link: a link gives `OsError::symlink()`,
// an entry that is not a directory ENOTDIR.
OsResult<UniqueFd> open_directory_no_follow(int directory_fd, const std::string& path);
OsResult<UniqueFd> open_directory_no_follow(const std::string& path);

// True for the symbolic-link refusal of the two openers above.
inline bool is_symlink_refusal(const OsError& error) noexcept { return error.symlink_refused; }

// Metadata of an open file, and of a path without following a final link.
OsResult<struct stat> file_status(int fd);
OsResult<struct stat> link_status(const std::string& path);
OsResult<struct stat> link_status_at(int directory_fd, const std::string& name);

// Absolute path with every symbolic link resolved.
OsResult<std::string> canonical_path(const std::string& path);

// Opens for reading like `open_file_no_follow`, but refuses (ELOOP) a symbolic link anywhere in the
// path, not only at its end; ENOSYS where the system cannot tell.
OsResult<UniqueFd> open_file_no_symlinks(const std::string& path);
// The working directory's absolute path (one without symbolic links).
OsResult<std::string> working_directory();

// Reads up to `size` bytes, repeating reads interrupted by a signal; returns the count read
// (short only at end of file).
OsResult<std::size_t> read_fully(int fd, char* data, std::size_t size);

// Reads a regular file whose metadata gave `expected` bytes into `data`, which has room for one
// byte more, repeating reads interrupted by a signal; returns the count read: `expected` when the
// file ends there, one more when it grew, less when it shrank. A read of a regular file that stops
// short of what it asked for ends at the end of the file (below the size at which the kernel ends
// reads short by itself), so a file of the size its metadata gave takes one read.
OsResult<std::size_t> read_regular_file(int fd, char* data, std::size_t expected);

// One entry of a directory ("." and ".." excluded).
struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // a directory that is not a symbolic link
};
// All entries of an open directory, in the order the file system gives them. The descriptor is
// duplicated; the caller's stays open.
OsResult<std::vector<DirectoryEntry>> read_directory_entries(int directory_fd);

// Creates one directory, failing with EEXIST when the entry exists.
OsStatus make_directory_exclusive(int directory_fd, const std::string& path);
// Creates a directory and every missing ancestor; existing directories are fine.
OsStatus make_directories(const std::string& path);
// Creates a file for writing, failing with EEXIST when the entry exists; never follows a link.
OsResult<UniqueFd> create_file_exclusive(int directory_fd, const std::string& path);

// Writes all bytes, repeating interrupted writes; a write that accepts nothing fails with EIO.
OsStatus write_all(int fd, std::string_view data);
// Flushes the file's data to the storage device.
OsStatus sync_data(int fd);

// Renames, failing with EEXIST (or ENOTEMPTY) when the target exists. When the file system has
// no such rename the error is EINVAL, ENOSYS or EOPNOTSUPP (see `is_no_replace_unsupported`).
OsStatus rename_no_replace(const std::string& from, const std::string& to);
bool is_no_replace_unsupported(const OsError& error) noexcept;
// Gives `from` a second name `to`, failing with EEXIST when `to` exists.
OsStatus link_no_replace(const std::string& from, const std::string& to);

// Removes one file (never a directory).
OsStatus remove_file(const std::string& path);
// Removes a directory and everything in it without following symbolic links.
OsStatus remove_tree(const std::string& path);

std::uint64_t process_id() noexcept;

}  // namespace kelvane::core::fs
