// Writing artifact inventories: path rules, layout checks, staging, flushing and the commit.
#include "core/output/artifacts.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/output/artifacts_internal.h"
#include "core/source/file_system.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

// Bounds the retries when staging names are already taken; any other failure to create the staging
// path ends the output at once.
constexpr int k_staging_attempts = 32;
// Stands in for the target's last component when that cannot be used inside a file name, as with
// "/" or "..".
constexpr std::string_view k_staging_fallback_name = "kelvane-output";

// Shared by all outputs of the process. Each attempt takes a number of its own, so parallel
// outputs to one target get different staging names.
std::atomic<std::uint64_t> staging_counter{0};

Error with_cause(Error error, const fs::OsError& os_error) {
  // A refused symbolic link is reported with error number 0, leaving the text to explain the
  // refusal.
  return attach_error_cause(std::move(error),
                            ErrorCause{os_error.text(), os_error.symlink_refused ? 0 : os_error.error_number});
}

// A staging failure of the operating system: the message the caller fixes, the cause, and the path
// and the system's reason as the details "path" and "reason", so that a refusal says where and why.
Error staging_error(std::string message, std::string_view path, const fs::OsError& os_error) {
  Error error = with_cause(new_error(k_emit_io_staging, std::move(message)), os_error);
  if (!error.diagnostics().empty()) {
    Diagnostic& diagnostic = error.diagnostics().front();
    (void)insert_diagnostic_detail(diagnostic, "path", DetailValue::string(utf8_lossy(path)));
    (void)insert_diagnostic_detail(diagnostic, "reason", DetailValue::string(os_error.text()));
  }
  return error;
}

bool is_reserved_device_stem(std::string_view stem) noexcept {
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (ascii_case_equal(stem, name)) return true;
  }
  // Matches COM0 to COM9 and LPT0 to LPT9 in any letter case. The length test keeps longer names
  // such as "com10" or "company" allowed.
  if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') {
    const std::string_view prefix = stem.substr(0, 3);
    return ascii_case_equal(prefix, "COM") || ascii_case_equal(prefix, "LPT");
  }
  return false;
}

// The target without trailing slashes ("/" stays "/").
std::string_view trim_trailing_slashes(std::string_view path) noexcept {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Gives "a" for "a/b/", "/" for "/x", and an empty string for "x". Callers must treat empty as the
// current directory, since it is not a path that can be opened.
std::string directory_part(std::string_view target) {
  const std::string_view path = trim_trailing_slashes(target);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string{path.substr(0, slash)};
}

// Avoids a doubled slash when the directory already ends in one, as "/" or a target given as
// "out/" does. An empty directory yields the bare name, not a path at the root.
std::string join_path(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string{name};
  if (directory.back() == '/') return str_cat(directory, name);
  return str_cat(directory, "/", name);
}

// Used by the early existence test and by the commit alike, so a caller sees the same error
// whether the target was there from the start or appeared during writing.
Error collision_error(std::string_view target) {
  return new_error(k_request_output_collision, str_cat("output target '", utf8_lossy(target), "' already exists"));
}

// The layout decides how staging is removed: a directory goes with everything already written into
// it, a single file is just unlinked.
fs::OsStatus default_remove_staging(const std::string& path, OutputLayout layout) {
  return layout == OutputLayout::Directory ? fs::remove_tree(path) : fs::remove_file(path);
}

// Ends a failed output after staging: closes the staging file, removes the staging path and
// returns `error`, or EMIT.IO.CLEANUP followed by `error`'s diagnostics when removal fails.
Error discard_staging(std::optional<fs::UniqueFd>& open_file, const std::string& staging, OutputLayout layout,
                      Error error) {
  // Closed before removal, and a failure to close is ignored because the content is being thrown
  // away and the error that led here matters more.
  if (open_file) {
    (void)open_file->close();
    open_file.reset();
  }
  auto removed = output_internal::output_operations().remove_staging(staging, layout);
  if (removed.ok()) return error;
  // The text of the first error is put into the message here, before the loop below moves its
  // diagnostics out.
  Error cleanup = with_cause(new_error(k_emit_io_cleanup, str_cat("output failed and staging path '",
                                                                  utf8_lossy(staging), "' could not be removed: ",
                                                                  display_error(error))),
                             removed.error());
  // Appended after the cleanup diagnostic, so the caller learns both that a staging path was left
  // behind and why the output failed in the first place.
  for (Diagnostic& diagnostic : into_diagnostics(std::move(error))) cleanup.diagnostics().push_back(std::move(diagnostic));
  return cleanup;
}

// Writes the whole content and flushes it to the storage device.
Result<void> write_and_flush_artifact(int fd, const Artifact& artifact) {
  auto written = fs::write_all(fd, artifact.data);
  if (!written.ok()) {
    return with_cause(
        new_error(k_emit_io_write, str_cat("cannot write output artifact '", artifact.name.text(), "'")),
        written.error());
  }
  // Flushed while still under the staging name. Otherwise the commit could give the final name to
  // a file whose bytes have not reached the device, and a crash would leave it cut short.
  auto flushed = fs::sync_data(fd);
  if (!flushed.ok()) {
    return with_cause(
        new_error(k_emit_io_write, str_cat("cannot flush output artifact '", artifact.name.text(), "'")),
        flushed.error());
  }
  return {};
}

// Writes one artifact below the open staging directory, creating its directories.
Result<void> write_artifact_below(int staging_fd, const Artifact& artifact) {
  const std::string& path = artifact.name.text();
  std::optional<fs::UniqueFd> parent;
  std::size_t start = 0;
  std::size_t slash = path.find('/');
  while (slash != std::string::npos) {
    const std::string segment = path.substr(start, slash - start);
    // Read afresh on each turn, because the descriptor in parent is replaced once the next
    // directory is open.
    const int parent_fd = parent ? parent->get() : staging_fd;
    auto made = fs::make_directory_exclusive(parent_fd, segment);
    std::optional<fs::OsError> failure;
    // An existing directory is expected here, since an earlier artifact may share the prefix:
    // "a/y" finds the a that "a/x" made.
    if (!made.ok() && made.error().error_number != EEXIST) failure = made.error();
    if (!failure) {
      auto opened = fs::open_directory_no_follow(parent_fd, segment);
      if (opened.ok()) {
        parent = std::move(opened).value();
      } else {
        failure = opened.error();
      }
    }
    if (failure) {
      return with_cause(new_error(k_emit_io_write, str_cat("cannot create directory for artifact '", path, "'")),
                        *failure);
    }
    start = slash + 1;
    slash = path.find('/', start);
  }
  // Creation is exclusive, so an entry that already has this name is reported as an error and not
  // overwritten. After the loop, start is the offset of the last segment, or 0 for a path without
  // a slash.
  auto file = fs::create_file_exclusive(parent ? parent->get() : staging_fd, path.substr(start));
  if (!file.ok()) {
    return with_cause(new_error(k_emit_io_write, str_cat("cannot create output artifact '", path, "'")), file.error());
  }
  KEL_TRY(write_and_flush_artifact(file.value().get(), artifact));
  // Closed by hand because some file systems report a failed write only at this point, and a
  // destructor could not pass that on.
  auto closed = file.value().close();
  if (!closed.ok()) {
    return with_cause(new_error(k_emit_io_write, str_cat("cannot write output artifact '", path, "'")),
                      closed.error());
  }
  return {};
}

// Inventory checks that precede any file-system access; sorts the inventory by path.
Result<void> check_inventory(OutputLayout layout, std::vector<Artifact>& inventory) {
  if (inventory.empty()) {
    return new_error(k_request_output_invalid_layout, layout == OutputLayout::Directory
                                                          ? "a directory output must contain at least one artifact"
                                                          : "a one file output must contain exactly one artifact");
  }
  if (layout == OutputLayout::File && inventory.size() > 1) {
    return new_error(k_request_output_invalid_layout, "a one file output must contain exactly one artifact");
  }
  // The byte-wise order serves the checks below: duplicates become neighbours and a path can be
  // found by binary search. It is also the order in which artifacts are written and returned.
  std::sort(inventory.begin(), inventory.end(),
            [](const Artifact& a, const Artifact& b) { return a.name.text() < b.name.text(); });
  for (std::size_t i = 0; i < inventory.size(); ++i) {
    const std::string& path = inventory[i].name.text();
    if (!is_cross_platform_path(path)) {
      return new_error(k_request_output_invalid_artifact_path,
                       str_cat("output artifact '", path, "' is not portable across platforms"));
    }
    // Comparing with the previous entry is enough, because sorting has put equal paths side by
    // side.
    if (i > 0 && inventory[i - 1].name.text() == path) {
      return new_error(k_request_output_duplicate_artifact, str_cat("duplicate output artifact '", path, "'"));
    }
  }
  const auto is_artifact_path = [&](std::string_view path) {
    auto found = std::lower_bound(inventory.begin(), inventory.end(), path,
                                  [](const Artifact& a, std::string_view p) { return a.name.text() < p; });
    return found != inventory.end() && found->name.text() == path;
  };
  // Looks up each parent of each path, so "a/b/c" tests "a" and then "a/b". Comparing neighbours
  // would not do: "a", "a-b" and "a/b" sort in that order, as '-' comes before '/', and the
  // conflict is between the first and the third.
  for (const Artifact& artifact : inventory) {
    const std::string_view path = artifact.name.text();
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (is_artifact_path(path.substr(0, slash))) {
        return new_error(k_request_output_invalid_layout,
                         str_cat("output artifact '", path.substr(0, slash), "' is also a directory prefix"));
      }
    }
  }
  return {};
}

Result<EmittedOutput> write_to_memory(const OutputTarget& target, OutputLayout layout, OutputFidelity fidelity,
                                      std::vector<Artifact> inventory, std::vector<Diagnostic> diagnostics) {
  // Each artifact is renamed to its full output path: "a.json" under the target "out" becomes
  // "out/a.json". In the file layout the single artifact takes the target's name and loses its
  // own.
  for (Artifact& artifact : inventory) {
    std::string final_path = layout == OutputLayout::Directory ? str_cat(target.text(), "/", artifact.name.text())
                                                               : target.text();
    // Checked again because a joined path can exceed the length limit even when both of its parts
    // were within it.
    KEL_ASSIGN_OR_RETURN(artifact.name, new_artifact_path(std::move(final_path)));
  }
  return EmittedOutput{std::move(diagnostics), target, std::move(inventory), {}, layout, fidelity};
}

// Builds the complete output under a temporary sibling name and moves it to the target in one
// step, so that a reader sees no half-written output there. Once staging exists, each failure has
// to go through discard_staging, or the temporary entry would be left behind.
Result<EmittedOutput> write_to_path(const OutputTarget& target, OutputLayout layout, OutputFidelity fidelity,
                                    std::vector<Artifact> inventory, std::vector<Diagnostic> diagnostics) {
  const std::string& target_path = target.text();
  if (target_path.empty()) return new_error(k_request_output_invalid_layout, "output path cannot be empty");
  // The operating system would end the path at the NUL and write somewhere else.
  if (target_path.find('\0') != std::string::npos) {
    return new_error(k_request_output_invalid_layout, "output path cannot hold a NUL byte");
  }
  const std::string parent = directory_part(target_path);
  // Empty means the target lies in the current directory, where there is nothing to create.
  if (!parent.empty()) {
    auto made = fs::make_directories(parent);
    if (!made.ok()) {
      return staging_error(str_cat("cannot create output parent '", utf8_lossy(parent), "'"), parent, made.error());
    }
  }
  // An early refusal that saves writing everything for nothing. It does not decide the matter, as
  // the target may still appear later; the rename at the commit does.
  if (fs::link_status(target_path).ok()) return collision_error(target_path);

  // Staging: a fresh sibling name, retried while earlier names exist.
  std::string staging;
  std::optional<fs::UniqueFd> staging_file;
  bool staged = false;
  for (int attempt = 0; attempt < k_staging_attempts && !staged; ++attempt) {
    // Built anew on each turn, since the counter moves on and the previous name is known to be
    // taken.
    staging = output_internal::staging_path_for(target_path, fs::process_id(), staging_counter.fetch_add(1));
    if (layout == OutputLayout::Directory) {
      // Exclusive creation both tests the name and claims it in one step. A separate test
      // beforehand would leave room for another process to take the name in between.
      auto made = fs::make_directory_exclusive(AT_FDCWD, staging);
      if (made.ok()) {
        staged = true;
      } else if (made.error().error_number != EEXIST) {
        return staging_error("cannot create sibling output staging path", staging, made.error());
      }
    } else {
      auto created = fs::create_file_exclusive(AT_FDCWD, staging);
      if (created.ok()) {
        staging_file = std::move(created).value();
        staged = true;
      } else if (created.error().error_number != EEXIST) {
        return staging_error("cannot create sibling output staging path", staging, created.error());
      }
    }
  }
  if (!staged) return new_error(k_emit_io_staging, "could not choose an unused sibling output staging path");

  // Writing.
  if (layout == OutputLayout::Directory) {
    // The artifacts are created relative to this descriptor and not by path, so they land in the
    // directory opened here even if its name is changed meanwhile.
    auto staging_directory = fs::open_directory_no_follow(staging);
    if (!staging_directory.ok()) {
      return discard_staging(
          staging_file, staging, layout,
          with_cause(new_error(k_emit_io_write,
                               str_cat("cannot create directory for artifact '", inventory.front().name.text(), "'")),
                     staging_directory.error()));
    }
    for (const Artifact& artifact : inventory) {
      auto written = write_artifact_below(staging_directory.value().get(), artifact);
      if (!written.ok()) return discard_staging(staging_file, staging, layout, std::move(written).error());
    }
  } else {
    auto written = write_and_flush_artifact(staging_file->get(), inventory.front());
    if (!written.ok()) return discard_staging(staging_file, staging, layout, std::move(written).error());
    // Closed before the commit, so that a write error reported on closing can still stop the
    // output while the target name does not exist.
    auto closed = staging_file->close();
    // Emptied before the result is examined, so that discard_staging does not close the same
    // descriptor a second time.
    staging_file.reset();
    if (!closed.ok()) {
      return discard_staging(
          staging_file, staging, layout,
          with_cause(new_error(k_emit_io_write,
                               str_cat("cannot write output artifact '", inventory.front().name.text(), "'")),
                     closed.error()));
    }
  }

  // Commit.
  const auto& operations = output_internal::output_operations();
  // The name changes in one step and the call refuses an existing target, so of two outputs racing
  // for one name the later fails instead of replacing the first.
  auto renamed = operations.rename_no_replace(staging, target_path);
  if (!renamed.ok()) {
    const fs::OsError& failure = renamed.error();
    // Something has appeared at the target since the early test. ENOTEMPTY is the other code a
    // rename onto a directory with content can give.
    if (failure.error_number == EEXIST || failure.error_number == ENOTEMPTY) {
      return discard_staging(staging_file, staging, layout, collision_error(target_path));
    }
    if (fs::is_no_replace_unsupported(failure)) {
      // Directories have no fallback, because ordinary file systems do not allow hard links to
      // them, and a plain rename could replace an empty directory made by someone else.
      if (layout == OutputLayout::Directory) {
        return discard_staging(
            staging_file, staging, layout,
            with_cause(new_error(k_emit_io_commit,
                                 str_cat("this filesystem has no rename that refuses an existing entry; a directory "
                                         "output at '",
                                         utf8_lossy(target_path),
                                         "' cannot be committed without risking replacement of a concurrently "
                                         "created target")),
                       failure));
      }
      // A hard link also fails when the target exists, so it keeps the rule of not replacing
      // anything. Afterwards the file has two names, and the staging one is removed below.
      auto linked = operations.link_no_replace(staging, target_path);
      if (!linked.ok()) {
        if (linked.error().error_number == EEXIST) {
          return discard_staging(staging_file, staging, layout, collision_error(target_path));
        }
        return discard_staging(
            staging_file, staging, layout,
            with_cause(new_error(k_emit_io_commit,
                                 str_cat("this filesystem cannot commit '", utf8_lossy(target_path),
                                         "' without risking replacement of a concurrently created target")),
                       linked.error()));
      }
      (void)fs::remove_file(staging);  // the output is complete; a stale staging name is harmless
    } else {
      return discard_staging(staging_file, staging, layout,
                             with_cause(new_error(k_emit_io_commit,
                                                  str_cat("cannot move complete staging output '", utf8_lossy(staging),
                                                          "' into '", utf8_lossy(target_path), "'")),
                                        failure));
    }
  }

  std::vector<std::string> written_paths;
  if (layout == OutputLayout::File) {
    written_paths.push_back(target_path);
  } else {
    written_paths.reserve(inventory.size());
    for (const Artifact& artifact : inventory) written_paths.push_back(join_path(target_path, artifact.name.text()));
  }
  // The inventory field stays empty, as the content is now on disk and the paths stand for it. For
  // a memory target it is the other way round.
  return EmittedOutput{std::move(diagnostics), target, {}, std::move(written_paths), layout, fidelity};
}

}  // namespace

bool is_portable_artifact_path(std::string_view text) noexcept {
  if (text.empty() || text.size() > k_max_artifact_path_bytes || text.front() == '/') return false;
  if (!is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The colon and the backslash are ordinary bytes in POSIX names, but on Windows they mark
    // drives or streams and separate directories.
    if (byte == '\0' || byte == ':' || byte == '\\' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are encoded C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    // The empty-segment test refuses "a//b" and also a trailing slash, since "a/" ends in a
    // segment of length zero. Refusing ".." keeps a joined path from climbing out of its
    // directory.
    if (segment.empty() || segment.size() > k_max_artifact_segment_bytes || segment == "." || segment == "..") {
      return false;
    }
    if (end == text.size()) return true;
    start = end + 1;
  }
}

// Covers just the naming rules of Windows, on top of is_portable_artifact_path: empty or overlong
// segments are not refused here, so a caller needs both checks.
bool is_cross_platform_path(std::string_view path) noexcept {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    // Windows drops trailing dots and spaces, so "a." and "a" would end up as the same file.
    if (!segment.empty() && (segment.back() == ' ' || segment.back() == '.')) return false;
    // A device name stays reserved whatever extension follows, so just the part before the first
    // dot is compared: "nul.txt" is refused, "null.txt" is not.
    if (is_reserved_device_stem(segment.substr(0, segment.find('.')))) return false;
    start = end + 1;
  }
  return true;
}

Result<ArtifactPath> new_artifact_path(std::string text) {
  if (!is_portable_artifact_path(text)) {
    return new_error(k_request_output_invalid_artifact_path,
                     "artifact paths must be bounded portable relative paths with slash separators");
  }
  return ArtifactPath{std::move(text)};
}

std::string_view layout_text(OutputLayout layout) noexcept {
  return layout == OutputLayout::Directory ? "directory" : "file";
}

std::string_view fidelity_text(OutputFidelity fidelity) noexcept {
  return fidelity == OutputFidelity::Canonical ? "canonical" : "exact_same_format";
}

// Applies the cross-platform rules to the root as well, because write_artifacts checks artifact
// names but not the target they are joined to.
Result<OutputTarget> output_root_from_path(std::string root) {
  KEL_ASSIGN_OR_RETURN(ArtifactPath path, new_artifact_path(std::move(root)));
  if (!is_cross_platform_path(path.text())) {
    return new_error(k_request_output_invalid_artifact_path,
                     str_cat("output root '", path.text(), "' is not portable across platforms"));
  }
  return OutputTarget::memory(std::move(path));
}

Result<EmittedOutput> write_artifacts(const OutputTarget& target, OutputLayout layout, OutputFidelity fidelity,
                                      std::vector<Artifact> inventory, std::vector<Diagnostic> diagnostics) {
  // Must come before either writer: both rely on an inventory that is not empty, and on exactly
  // one artifact in the file layout, when they take its front element or give it the target's
  // name.
  KEL_TRY(check_inventory(layout, inventory));
  if (target.kind() == OutputTarget::Kind::Memory) {
    return write_to_memory(target, layout, fidelity, std::move(inventory), std::move(diagnostics));
  }
  return write_to_path(target, layout, fidelity, std::move(inventory), std::move(diagnostics));
}

namespace output_internal {

// Gives "out/.report.json.kelvane-tmp-42-7" for the target "out/report.json", process 42 and
// counter 7. The name stays in the target's own directory because a rename or a hard link cannot
// cross file systems.
std::string staging_path_for(std::string_view target, std::uint64_t process_id, std::uint64_t counter) {
  const std::string_view path = trim_trailing_slashes(target);
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) last = k_staging_fallback_name;
  std::string directory = directory_part(target);
  // Makes the current directory explicit, so the target "report.json" is staged under "./".
  if (directory.empty()) directory.assign(1, '.');
  return join_path(directory, str_cat(".", last, ".kelvane-tmp-", process_id, "-", counter));
}

// Reads the number the next attempt will take without using it up; another thread may take it
// first.
std::uint64_t peek_staging_counter() noexcept { return staging_counter.load(); }

OutputOperations default_output_operations() noexcept {
  return OutputOperations{&fs::rename_no_replace, &fs::link_no_replace, &default_remove_staging};
}

// One table for the whole process, set to the defaults on first use. It is returned by reference,
// so an operation replaced through it takes effect for the commits and cleanups that follow.
OutputOperations& output_operations() noexcept {
  static OutputOperations operations = default_output_operations();
  return operations;
}

}  // namespace output_internal
}  // namespace kelvane::core
