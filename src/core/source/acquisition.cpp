// Referenced and child buffers below a source's base directory, and directory listings.
#include "core/source/acquisition.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/output/artifacts.h"
#include "core/source/file_system.h"
#include "core/source/source_state_internal.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

// Adds the operating system's text and error number to the coded error as its cause. For a refused
// symbolic link the number passed is 0, so the cause rests on the text "symbolic link refused"
// alone.
Error with_acquisition_cause(Error error, const fs::OsError& os_error) {
  return attach_error_cause(std::move(error),
                            ErrorCause{os_error.text(), os_error.symlink_refused ? 0 : os_error.error_number});
}

// Joins the first `count` segments with "/", so {"a", "b"} with 2 gives "a/b" and a count of 0
// gives the empty string. The result is the cache key in acquire_relative_buffer, while
// list_directory_state takes the empty result to mean the root.
std::string join_segments(const std::vector<std::string>& segments, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += segments[i];
  }
  return joined;
}

Error entry_budget_error() {
  return new_error(k_read_io_reference_budget,
                   str_cat("the source directory holds more than ", k_max_listing_entries, " entries"));
}

// Opens the base directory once in the life of the state. Called with the state's lock held.
Result<std::string> verify_source_root(AcquisitionTable& table, const std::string& base_directory) {
  // A failed open leaves `verified_root` unset, so the next call tries again; after a success the
  // stored path is returned without touching the file system.
  if (table.verified_root) return *table.verified_root;
  auto opened = fs::open_directory_no_follow(base_directory);
  if (!opened.ok()) {
    return with_acquisition_cause(new_error(k_read_io_open, str_cat("cannot open source `", utf8_lossy(base_directory), "`")),
                                  opened.error());
  }
  (void)opened.value().close();
  table.verified_root = base_directory;
  return base_directory;
}

// Opens segments[0..n-1] as directories, each relative to the one opened before, and the last
// segment as a file, never following a symbolic link.
fs::OsResult<fs::UniqueFd> open_below(const std::string& root, const std::vector<std::string>& segments) {
  // `segments` must not be empty, because the last element is read without a check. For {"a", "b",
  // "c.dss"} this opens the root, then "a" in it, then "b" in "a", and at last the file in "b".
  auto opened = fs::open_directory_no_follow(root);
  if (!opened.ok()) return opened.error();
  fs::UniqueFd parent = std::move(opened).value();
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    auto child = fs::open_directory_no_follow(parent.get(), segments[i]);
    if (!child.ok()) return child.error();
    // The child has to be open before this assignment, which closes the previous parent. However
    // deep the path goes, the walk holds at most two directory descriptors at a time.
    parent = std::move(child).value();
  }
  return fs::open_file_no_follow(parent.get(), segments.back());
}

// Looks the joined name up in the source's table and otherwise opens, reads and records the file.
// The lock is held across the reading too, so two threads asking for the same name read the file
// once and the second gets the recorded buffer. The count and byte totals change after everything
// else has succeeded, so a failed acquisition uses up none of the budget.
Result<SourceBufferRef> acquire_relative_buffer(SourceState& state, std::vector<std::string> segments) {
  const std::string key = join_segments(segments, segments.size());
  std::lock_guard guard{state.lock};
  AcquisitionTable& table = state.table;
  // The lookup comes before the budget check: a buffer acquired earlier stays available when the
  // source has reached its 4,096 buffers.
  if (auto found = table.acquired.find(key); found != table.acquired.end()) return found->second;
  if (table.count >= k_max_referenced_buffers) {
    return new_error(k_read_io_reference_budget,
                     str_cat("this source already acquired ", k_max_referenced_buffers, " referenced files"));
  }
  KEL_ASSIGN_OR_RETURN(const std::string root, verify_source_root(table, state.base_directory));
  const std::uint64_t budget = referenced_byte_budget(state.primary_limit);
  // The subtraction is unsigned, so a spent budget is turned into 0 here instead of wrapping to a
  // huge allowance. With a budget of 67,108,864 and 67,000,000 bytes already held, the next file
  // may use 108,864.
  const std::uint64_t remaining = table.bytes >= budget ? 0 : budget - table.bytes;
  // Both callers pass segments from resolve_referenced_name, which applies the same test.
  // Repeating it here ties the rule to the open below: no segment holding a separator or ".."
  // reaches it, as such a segment would step past the level-by-level walk.
  for (const std::string& segment : segments) {
    if (!is_plain_path_component(segment)) {
      return new_error(k_request_source_invalid_path,
                       str_cat("referenced name `", utf8_lossy(key), "` is not a portable relative path"));
    }
  }
  auto file = open_below(root, segments);
  if (!file.ok()) {
    // The symbolic link case is tested first, since it has its own code and its error need not
    // carry a meaningful system number.
    if (fs::is_symlink_refusal(file.error())) {
      return new_error(k_request_source_symlink_refused,
                       str_cat("referenced file `", utf8_lossy(key), "` crosses a symbolic link"));
    }
    if (file.error().error_number == ENXIO) {
      // A socket or a device without a driver: no regular file to read.
      return new_error(k_request_source_not_a_file, str_cat("source buffer `", utf8_lossy(key), "` is not a regular file"));
    }
    return with_acquisition_cause(new_error(k_read_io_open, str_cat("cannot open referenced file `", utf8_lossy(key), "`")),
                                  file.error());
  }
  KEL_ASSIGN_OR_RETURN(SharedBytes bytes,
                       read_source_buffer(std::move(file).value(), key, BufferPurpose::Referenced, remaining, budget));
  KEL_ASSIGN_OR_RETURN(SourceId id, new_source_id(key));
  // Dropping the file name leaves the segments of the directory that holds the file, and these are
  // what the buffer receives. The full name lives on in `key`, which was joined before this point.
  segments.pop_back();
  // The size is read before `bytes` is moved into the buffer in the next statement, because the
  // moved-from handle could no longer supply it.
  const std::uint64_t size = bytes->size();
  SourceBufferRef buffer = new_source_buffer(std::move(id), key, std::move(bytes), std::move(segments));
  table.acquired.emplace(key, buffer);
  table.count += 1;
  table.bytes += size;
  return buffer;
}

// Walks the tree below the base directory with an explicit stack instead of recursion, and caches
// the sorted result. It holds the same lock as acquire_relative_buffer, so a long listing delays
// acquisitions from that source and the other way round. Any error ends the walk without setting
// the cache, so a later call starts afresh.
Result<std::vector<std::string>> list_directory_state(SourceState& state) {
  std::lock_guard guard{state.lock};
  if (state.listing) return *state.listing;
  KEL_ASSIGN_OR_RETURN(const std::string root, verify_source_root(state.table, state.base_directory));
  auto opened_root = fs::open_directory_no_follow(root);
  if (!opened_root.ok()) {
    return with_acquisition_cause(new_error(k_read_io_metadata, "cannot list the source directory root"), opened_root.error());
  }

  // A directory to visit: its parent (kept open while children wait) and its segments.
  struct Pending {
    // Siblings share one descriptor through this pointer. It closes once the last waiting child
    // has been taken off the stack and neither `next` nor `current` refers to it.
    std::shared_ptr<fs::UniqueFd> parent;
    std::vector<std::string> segments;
  };
  std::vector<std::string> listed;
  // Equals the number of entries on `stack`. Waiting directories count towards the 4,096 entry
  // limit together with the files listed so far, but a directory stops counting when its visit
  // begins.
  std::size_t pending = 0;
  std::vector<Pending> stack;
  auto current = std::make_shared<fs::UniqueFd>(std::move(opened_root).value());
  std::vector<std::string> segments;

  while (true) {
    const std::string relative = join_segments(segments, segments.size());
    if (listed.size() + pending > k_max_listing_entries - 1) return entry_budget_error();
    // The check above guarantees at least 1 here, so the subtraction cannot wrap. With 4,000 files
    // listed and 90 directories waiting, this directory may contribute 6 entries.
    const std::size_t allowance = k_max_listing_entries - listed.size() - pending;
    auto entries = fs::read_directory_entries(current->get());
    if (!entries.ok()) {
      return with_acquisition_cause(
          new_error(k_read_io_metadata, str_cat("cannot list source directory `", utf8_lossy(relative), "`")),
          entries.error());
    }
    // Counts the whole directory before any name is moved or turned into an artifact path, so an
    // oversized directory fails on its budget and not on the form of one of its names.
    std::size_t counted = 0;
    for (const fs::DirectoryEntry& entry : entries.value()) {
      // Names that are not valid UTF-8 are passed over without an error: they are not counted or
      // listed, and such a directory is not entered. The second loop has to skip the same names
      // for the count to hold.
      if (!is_valid_utf8(entry.name)) continue;
      if (++counted > allowance) return entry_budget_error();
    }
    std::vector<std::string> remembered;
    for (fs::DirectoryEntry& entry : entries.value()) {
      if (!is_valid_utf8(entry.name)) continue;
      if (listed.size() + pending + remembered.size() > k_max_listing_entries - 1) return entry_budget_error();
      if (entry.is_directory) {
        // A directory must leave room for a file name below it. From a directory of 62 segments a
        // subdirectory of 63 is still accepted, and its files have 64, the limit
        // resolve_referenced_name sets as well. From 63 segments a further subdirectory is
        // refused, even if it is empty.
        if (segments.size() > k_max_referenced_segments - 2) {
          return new_error(k_read_io_reference_budget, str_cat("the source directory nests more than ",
                                                               k_max_referenced_segments, " levels deep"));
        }
        remembered.push_back(std::move(entry.name));
      } else {
        std::string path = relative.empty() ? entry.name : str_cat(relative, "/", entry.name);
        // One file name that new_artifact_path rejects fails the whole listing; it is not skipped
        // like a name with invalid UTF-8.
        KEL_ASSIGN_OR_RETURN(ArtifactPath artifact, new_artifact_path(std::move(path)));
        listed.push_back(artifact.text());
      }
    }
    pending += remembered.size();
    // Each child gets its own copy of the segments and a share of the open parent, since
    // `segments` and `current` are replaced when the next directory is visited.
    for (std::string& name : remembered) {
      std::vector<std::string> child = segments;
      child.push_back(std::move(name));
      stack.push_back(Pending{current, std::move(child)});
    }
    if (stack.empty()) break;

    // The entry pushed last is visited first. The order of visits does not show in the result,
    // because the list is sorted at the end.
    Pending next = std::move(stack.back());
    stack.pop_back();
    pending -= 1;
    segments = std::move(next.segments);
    const std::string child_relative = join_segments(segments, segments.size());
    // A directory name is tested when its turn comes, before it is opened. A name with ":" or a
    // backslash therefore ends the listing with an error.
    if (!is_plain_path_component(segments.back())) {
      return new_error(k_request_output_invalid_artifact_path,
                       "artifact paths must be bounded portable relative paths with slash separators");
    }
    auto opened = fs::open_directory_no_follow(next.parent->get(), segments.back());
    if (!opened.ok()) {
      if (fs::is_symlink_refusal(opened.error())) {
        return new_error(k_request_source_symlink_refused,
                         str_cat("source directory `", child_relative, "` crosses a symbolic link"));
      }
      return with_acquisition_cause(new_error(k_read_io_metadata, str_cat("cannot list source directory `", child_relative, "`")),
                                    opened.error());
    }
    current = std::make_shared<fs::UniqueFd>(std::move(opened).value());
  }
  // Directory entries arrive in whatever order the file system gives, so this sort is what makes
  // the listing repeatable. std::string compares as unsigned bytes, which puts "B" before "a".
  std::sort(listed.begin(), listed.end());
  state.listing = listed;
  return listed;
}

}  // namespace

// The explicit length of 4 makes the closing NUL part of the searched set; without it the literal
// would end at ":". Refusing ":" also rules out drive prefixes such as "C:".
bool is_plain_path_component(std::string_view segment) noexcept {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return segment.find_first_of(std::string_view{"/\\:\0", 4}) == std::string_view::npos;
}

// Works on the text alone and never consults the file system. "a/./b/../c" becomes {"a", "c"},
// whether or not "b" exists.
Result<std::vector<std::string>> resolve_referenced_name(std::string_view name) {
  if (name.empty() || name.size() > k_max_referenced_name_bytes || name.find('\0') != std::string_view::npos ||
      name.front() == '/' || name.front() == '\\') {
    return new_error(k_request_source_invalid_path, "a referenced name must be a nonempty bounded relative path");
  }
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound is inclusive and `start` moves one past the end after the last piece, which ends the
  // loop. For "a/" the second round finds an empty piece at position 2 and skips it, so a trailing
  // or doubled separator does no harm.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // Tested at every step, not on the final result: "a/../../b" fails at its second "..",
      // although a name follows it.
      if (segments.empty()) {
        return new_error(k_request_source_escapes_root, str_cat("referenced name `", utf8_lossy(name),
                                                                "` resolves outside the acquisition root"));
      }
      segments.pop_back();
      continue;
    }
    if (!is_plain_path_component(piece)) {
      return new_error(k_request_source_invalid_path,
                       str_cat("referenced name `", utf8_lossy(name), "` is not a portable relative path"));
    }
    segments.emplace_back(piece);
  }
  if (segments.empty()) {
    return new_error(k_request_source_invalid_path, str_cat("referenced name `", utf8_lossy(name), "` does not name a file"));
  }
  // Depth is measured after "." and ".." are resolved, so a long name that folds back to 64
  // segments or fewer passes.
  if (segments.size() > k_max_referenced_segments) {
    return new_error(k_read_io_reference_budget, str_cat("referenced name `", utf8_lossy(name), "` nests more than ",
                                                         k_max_referenced_segments, " levels deep"));
  }
  return segments;
}

std::uint64_t referenced_byte_budget(std::uint64_t primary_limit) noexcept {
  return std::max(primary_limit, k_max_referenced_bytes);
}

// Memory sources look the name up among their supplied buffers, and other kinds read below the
// base directory. Both use the normalised name, so "x/../b.dss" finds a supplied buffer called
// "b.dss".
Result<SourceBufferRef> acquire_referenced_buffer(const Source& source, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(std::vector<std::string> segments, resolve_referenced_name(name));
  SourceState& state = *source.state();
  if (state.kind == SourceKind::Memory) {
    const std::string key = join_segments(segments, segments.size());
    if (auto found = state.named.find(key); found != state.named.end()) return found->second;
    return set_retained_source(
        new_error(k_request_source_unknown_buffer,
                  str_cat("referenced buffer `", utf8_lossy(key), "` was not supplied to this in-memory source")),
        source);
  }
  auto buffer = acquire_relative_buffer(state, std::move(segments));
  if (!buffer.ok()) return set_retained_source(std::move(buffer).error(), source);
  return buffer;
}

Result<SourceBufferRef> acquire_child_buffer(const Source& source, std::string_view name) {
  SourceState& state = *source.state();
  if (state.kind != SourceKind::Directory) {
    return set_retained_source(
        new_error(k_request_source_directory_required, "named child buffers require a directory source"), source);
  }
  // KEL_ASSIGN_OR_RETURN would return the bare error, so the failure is handled by hand here to
  // attach the source first.
  auto segments = resolve_referenced_name(name);
  if (!segments.ok()) return set_retained_source(std::move(segments).error(), source);
  auto buffer = acquire_relative_buffer(state, std::move(segments).value());
  if (!buffer.ok()) return set_retained_source(std::move(buffer).error(), source);
  return buffer;
}

Result<std::vector<std::string>> list_source_directory(const Source& source) {
  SourceState& state = *source.state();
  switch (state.kind) {
    case SourceKind::Memory: {
      std::vector<std::string> names;
      names.reserve(state.named.size());
      for (const auto& [name, buffer] : state.named) {
        KEL_ASSIGN_OR_RETURN(ArtifactPath path, new_artifact_path(name));
        names.push_back(path.text());
      }
      return names;
    }
    case SourceKind::File:
      return set_retained_source(
          new_error(k_request_source_directory_required, "entry listing requires a directory source"), source);
    case SourceKind::Directory:
      return list_directory_state(state);
  }
  return std::vector<std::string>{};
}

}  // namespace kelvane::core
