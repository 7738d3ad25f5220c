// POSIX implementation of the file-system layer.
#include "core/source/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>

namespace kelvane::core::fs {
namespace {

// Call this straight after the failing system call, since any later call may overwrite errno.
OsError last_error() { return OsError::from_errno(errno); }

// After an open refused with O_NOFOLLOW (ELOOP, or ENOTDIR with O_DIRECTORY), tells whether the
// final component really is a symbolic link; a loop in the prefix stays the original failure.
OsError refine_no_follow_failure(int directory_fd, const std::string& path, int error_number) {
  // A refused link shows up as ELOOP or ENOTDIR on Linux and as EMLINK on some other systems.
  // These codes have other causes too, so the entry itself is examined. The number comes in as a
  // parameter because fstatat may change errno, and it is what the caller gets if no link is
  // found.
  if (error_number == ELOOP || error_number == ENOTDIR || error_number == EMLINK) {
    struct stat status {};
    if (::fstatat(directory_fd, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
      return OsError::symlink();
    }
  }
  return OsError::from_errno(error_number);
}

// Reads into `data` until `room` bytes are in, the file ends, or a read leaves exactly `enough` in,
// repeating reads interrupted by a signal; returns the count read.
OsResult<std::size_t> read_until(int fd, char* data, std::size_t room, std::size_t enough) {
  // `enough` must not exceed `room`. A count below `enough` means that the file ended early, which
  // is not reported as an error.
  std::size_t done = 0;
  while (done < room) {
    const ssize_t got = ::read(fd, data + done, room - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (done == enough) break;
  }
  return done;
}

// Closing the stream also closes the descriptor given to fdopendir.
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

std::string OsError::text() const {
  if (symlink_refused) return "symbolic link refused";
  return std::strerror(error_number);
}

// Closes the descriptor held so far, then takes the other's and leaves -1 there, so one object
// owns each descriptor. The self-test keeps an object assigned to itself from closing its own
// descriptor.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// An error from close is lost here; code that needs to know about it calls close() first, after
// which the destructor has nothing left to do.
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

OsStatus UniqueFd::close() {
  if (fd_ < 0) return Done{};
  // The member is cleared before the call, so neither a second close() nor the destructor touches
  // the number again, even if this close fails. By then another thread may have been given the
  // same number.
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports EINTR; it must not be retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return Done{};
}

OsResult<UniqueFd> open_file_no_follow(int directory_fd, const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. O_NOFOLLOW guards the last component of the path
  // and no other, which is why open_below passes one segment at a time.
  const int fd = ::openat(directory_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refine_no_follow_failure(directory_fd, path, errno);
  return UniqueFd{fd};
}

OsResult<UniqueFd> open_file_no_follow(const std::string& path) { return open_file_no_follow(AT_FDCWD, path); }

OsResult<UniqueFd> open_directory_no_follow(int directory_fd, const std::string& path) {
  const int fd = ::openat(directory_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refine_no_follow_failure(directory_fd, path, errno);
  return UniqueFd{fd};
}

OsResult<UniqueFd> open_directory_no_follow(const std::string& path) {
  return open_directory_no_follow(AT_FDCWD, path);
}

OsResult<struct stat> file_status(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  return status;
}

OsResult<struct stat> link_status(const std::string& path) { return link_status_at(AT_FDCWD, path); }

// Describes the entry itself: for a symbolic link the status is that of the link, not of its
// target.
OsResult<struct stat> link_status_at(int directory_fd, const std::string& name) {
  struct stat status {};
  if (::fstatat(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return status;
}

OsResult<std::string> canonical_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free and not delete. It resolves symbolic links and fails if a component does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved{::realpath(path.c_str(), nullptr), &std::free};
  if (!resolved) return last_error();
  return std::string{resolved.get()};
}

OsResult<UniqueFd> open_file_no_symlinks(const std::string& path) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  // The structure starts zeroed because the kernel rejects unknown nonzero fields, and the size
  // passed below tells it which layout is in use. RESOLVE_NO_SYMLINKS covers every component,
  // unlike O_NOFOLLOW. A kernel without the call reports ENOSYS, the same error as the other
  // branch.
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return last_error();
  return UniqueFd{static_cast<int>(fd)};
#else
  (void)path;
  return OsError::from_errno(ENOSYS);
#endif
}

OsResult<std::string> working_directory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return last_error();
  return std::string{buffer};
}

OsResult<std::size_t> read_fully(int fd, char* data, std::size_t size) { return read_until(fd, data, size, size); }

// `data` needs room for expected + 1 bytes. The extra byte reveals a file that grew: for an
// expected 100, a return of 100 matches, 101 means there is more, and less means it shrank. Up to
// the limit below, a read that brings the count to exactly 100 ends the loop without another call.
OsResult<std::size_t> read_regular_file(int fd, char* data, std::size_t expected) {
  // A read stopping short of the byte past the expected end ends at the end of the file. Linux
  // ends a read of about 2 GiB or more short wherever the file ends: a file that large confirms
  // its end with a read of its own.
  constexpr std::size_t k_one_read_limit = std::size_t{1} << 30;
  return read_until(fd, data, expected + 1, expected < k_one_read_limit ? expected : expected + 1);
}

OsResult<std::vector<DirectoryEntry>> read_directory_entries(int directory_fd) {
  // The stream takes over the descriptor it is given, so it gets a duplicate and the caller's
  // stays open. Both share one read position, hence the rewind before reading, without which a
  // second listing of the same descriptor could come back empty.
  const int duplicate = ::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return last_error();
  std::unique_ptr<DIR, DirCloser> dir{::fdopendir(duplicate)};
  if (!dir) {
    // The error is captured before close, which could replace errno.
    const OsError error = last_error();
    ::close(duplicate);
    return error;
  }
  ::rewinddir(dir.get());
  std::vector<DirectoryEntry> entries;
  while (true) {
    // readdir returns null both at the end and on failure, and errno tells the two apart only if
    // it was cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return last_error();
      break;
    }
    const std::string_view name{entry->d_name};
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems do not report a type, so the entry is looked up. The lookup does not
    // follow links, which matches d_type: a link to a directory is not marked as a directory
    // either way.
    if (entry->d_type == DT_UNKNOWN) {
      auto status = link_status_at(directory_fd, std::string{name});
      if (!status.ok()) return status.error();
      is_directory = S_ISDIR(status.value().st_mode);
    }
    entries.push_back(DirectoryEntry{std::string{name}, is_directory});
  }
  return entries;
}

OsStatus make_directory_exclusive(int directory_fd, const std::string& path) {
  if (::mkdirat(directory_fd, path.c_str(), 0777) != 0) return last_error();
  return Done{};
}

// Creates each prefix in turn: "/x//y" tries "/x" and then "/x//y", skipping the empty prefix and
// "/x/". Creating first and examining afterwards tolerates another process making the same
// directory meanwhile. After a failure, directories already made stay.
OsStatus make_directories(const std::string& path) {
  if (path.empty()) return Done{};
  std::string prefix;
  prefix.reserve(path.size());
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t slash = path.find('/', position);
    if (slash == std::string::npos) slash = path.size();
    prefix.assign(path, 0, slash);
    position = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error_number = errno;
    if (error_number == EEXIST) {
      struct stat status {};
      // An existing entry is fine when it is (or leads to) a directory.
      if (::stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
      return OsError::from_errno(ENOTDIR);
    }
    return OsError::from_errno(error_number);
  }
  return Done{};
}

OsResult<UniqueFd> create_file_exclusive(int directory_fd, const std::string& path) {
  // O_EXCL makes the test for an existing name and the creation one step; an existing entry, even
  // a dangling link, gives EEXIST.
  const int fd = ::openat(directory_fd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  return UniqueFd{fd};
}

OsStatus write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write that accepts nothing would repeat forever, so it is reported as EIO.
    if (wrote == 0) return OsError::from_errno(EIO);
    done += static_cast<std::size_t>(wrote);
  }
  return Done{};
}

OsStatus sync_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return Done{};
}

// Fails with EEXIST if `to` exists. Where the call or flag is not available, the error is one that
// is_no_replace_unsupported recognises, so a caller can choose another way.
OsStatus rename_no_replace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) != 0) {
    return last_error();
  }
  return Done{};
#else
  (void)from;
  (void)to;
  return OsError::from_errno(ENOSYS);
#endif
}

bool is_no_replace_unsupported(const OsError& error) noexcept {
  return !error.symlink_refused &&
         (error.error_number == EINVAL || error.error_number == ENOSYS || error.error_number == EOPNOTSUPP);
}

// Also refuses an existing `to`, but leaves the file under both names, so a move is complete after
// `from` is removed.
OsStatus link_no_replace(const std::string& from, const std::string& to) {
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return last_error();
  return Done{};
}

OsStatus remove_file(const std::string& path) {
  if (::unlinkat(AT_FDCWD, path.c_str(), 0) != 0) return last_error();
  return Done{};
}

// A directory is met twice: first to push its entries, then, once they are gone, to be removed by
// rmdir. The first failure stops the work and leaves the rest of the tree in place.
OsStatus remove_tree(const std::string& path) {
  // Depth-first with an explicit stack of paths; entries are examined without following links.
  struct Pending {
    std::string path;
    bool expanded;
  };
  std::vector<Pending> stack{{path, false}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.expanded) {
      if (::rmdir(top.path.c_str()) != 0) return last_error();
      stack.pop_back();
      continue;
    }
    auto status = link_status(top.path);
    if (!status.ok()) return status.error();
    if (!S_ISDIR(status.value().st_mode)) {
      if (::unlink(top.path.c_str()) != 0) return last_error();
      stack.pop_back();
      continue;
    }
    top.expanded = true;
    // `top` refers into the vector and dangles once push_back reallocates, so the path is copied
    // and the flag set before the entries are pushed.
    const std::string directory = top.path;
    auto handle = open_directory_no_follow(directory);
    if (!handle.ok()) return handle.error();
    auto entries = read_directory_entries(handle.value().get());
    if (!entries.ok()) return entries.error();
    for (const DirectoryEntry& entry : entries.value()) {
      stack.push_back(Pending{directory + "/" + entry.name, false});
    }
  }
  return Done{};
}

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace kelvane::core::fs
