// Output artifacts: path rules, inventory checks, staging, commit without replacement, cleanup.
#include "core/output/artifacts.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/output/artifacts_internal.h"
#include "support/test_support.h"

namespace kelvane::core {
namespace {

using kelvane::testing::TempDir;
namespace internal = output_internal;

// Runs the artifact writer against memory roots and temporary directories and checks the returned
// output, the exact errors and what is left on disk. A path output is built under a hidden sibling
// staging name and then moved to its target by a step that refuses an existing entry. Tests reach
// the race and failure branches by swapping functions in the shared operations table, which
// OperationsGuard restores, or by lowering the process's file-size limit. Listing the directory
// afterwards shows whether staging entries were left behind.
Artifact artifact(std::string path, std::string data) {
  // The path must pass new_artifact_path, because its value is taken without a check. A name such
  // as "dir/con.txt" does pass here and is refused only later, by write_artifacts.
  return Artifact{std::move(new_artifact_path(std::move(path))).value(), std::move(data)};
}

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
  // the same as an empty file.
  std::ifstream in{path, std::ios::binary};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Lists a single level and includes hidden names, so a forgotten staging entry shows up. The set
// makes the result independent of directory order.
std::set<std::string> entries_of(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator{directory}) names.insert(entry.path().filename());
  return names;
}

// Restores the real commit and cleanup steps after a test replaced them.
struct OperationsGuard {
  // Declared at the start of a test, the guard also runs when an ASSERT returns early, so a
  // replaced step cannot leak into the next test.
  ~OperationsGuard() { internal::output_operations() = internal::default_output_operations(); }
};

Result<EmittedOutput> write_file(const std::string& target, std::vector<Artifact> inventory) {
  return write_artifacts(OutputTarget::path(target), OutputLayout::File, OutputFidelity::Canonical,
                         std::move(inventory), {});
}

TEST(ArtifactPaths, PortableRelativePaths) {
  const std::string segment255(255, 's');
  std::string path4096;
  while (path4096.size() < 4'096 - 256) path4096 += std::string(200, 's') + "/";
  // The loop stops after 20 rounds of 201 bytes, at 4,020, and 76 more letters reach 4,096
  // exactly. No segment goes over 255 bytes, so only the total length is at its limit.
  path4096 += std::string(4'096 - path4096.size(), 'e');
  ASSERT_EQ(path4096.size(), 4'096u);
  for (const std::string& good : {std::string{"a"}, std::string{"dir/x.raw"}, segment255, path4096,
                                  std::string{"\xC3\xA9t\xC3\xA9.csv"}, std::string{"a b/c d"}}) {
    EXPECT_TRUE(is_portable_artifact_path(good)) << good;
    EXPECT_OK(new_artifact_path(good));
  }
  // The first and third long cases are one byte over a limit: 4,097 in total and 256 in one
  // segment. The bytes C2 85 encode a control character above ASCII, and the last case needs its
  // explicit length to keep the NUL.
  for (const std::string& bad :
       {std::string{}, path4096 + "e", segment255 + "s", std::string{"a//b"}, std::string{"/a"}, std::string{"a/"},
        std::string{"a/./b"}, std::string{"a/../b"}, std::string{".."}, std::string{"a\\b"}, std::string{"a:b"},
        std::string{"a\tb"}, std::string{"a\x7F"}, std::string{"a\xC2\x85"}, std::string{"a\0b", 3}}) {
    EXPECT_FALSE(is_portable_artifact_path(bad)) << bad;
    ASSERT_ERROR("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH",
                 "artifact paths must be bounded portable relative paths with slash separators", new_artifact_path(bad));
  }
}

TEST(ArtifactPaths, CrossPlatformNames) {
  // Device names are refused in either case, in any segment and with any extension, as in
  // "x/aux.tar.gz". A segment that ends in a dot or a space is refused too.
  for (const char* bad : {"con.txt", "NUL", "Com1", "lpt9.log", "x/aux.tar.gz", "a./b", "a /b", "COM0", "LPT0",
                          "prn", "dir/name."}) {
    EXPECT_FALSE(is_cross_platform_path(bad)) << bad;
  }
  // A reserved word counts only when it is the whole name before the first dot, so "COM10", "nul1"
  // and "con_x.txt" are allowed.
  for (const char* good : {"COM10", "console", "nul1", "con_x.txt", "x/auxiliary.m", ".hidden"}) {
    EXPECT_TRUE(is_cross_platform_path(good)) << good;
  }
  // A root has to pass both checks: "con" fails on the platform rule, and "/abs" is refused
  // because it is not relative.
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH", "output root 'con' is not portable across platforms",
               output_root_from_path("con"));
  ASSERT_ERROR_CODE("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH", output_root_from_path("/abs"));
}

TEST(Inventory, ChecksBeforeTouchingTheDisk) {
  TempDir dir;
  const std::string target = dir / "out";
  const auto prefix = write_artifacts(OutputTarget::path(target), OutputLayout::Directory, OutputFidelity::Canonical,
                                      {artifact("a/b", "x"), artifact("a", "y")}, {});
  // "a" would have to be a file and a directory at once. It is found although "a/b" is listed
  // first.
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "output artifact 'a' is also a directory prefix", prefix);
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "a one file output must contain exactly one artifact",
               write_file(target, {artifact("a", ""), artifact("b", "")}));
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "a one file output must contain exactly one artifact",
               write_file(target, {}));
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "a directory output must contain at least one artifact",
               write_artifacts(OutputTarget::path(target), OutputLayout::Directory, OutputFidelity::Canonical, {}, {}));
  ASSERT_ERROR("REQUEST.OUTPUT.DUPLICATE_ARTIFACT", "duplicate output artifact 'x'",
               write_artifacts(OutputTarget::path(target), OutputLayout::Directory, OutputFidelity::Canonical,
                               {artifact("x", "1"), artifact("x", "2")}, {}));
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH", "output artifact 'dir/con.txt' is not portable across platforms",
               write_artifacts(OutputTarget::path(target), OutputLayout::Directory, OutputFidelity::Canonical,
                               {artifact("dir/con.txt", "1")}, {}));
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "output path cannot be empty", write_file("", {artifact("a", "")}));
  // A NUL would end the path early at the operating system: "out\0.m" must not write "out".
  const std::string with_nul = target + std::string{"\0.m", 3};
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "output path cannot hold a NUL byte",
               write_file(with_nul, {artifact("a", "")}));
  ASSERT_ERROR("REQUEST.OUTPUT.INVALID_LAYOUT", "output path cannot hold a NUL byte",
               write_artifacts(OutputTarget::path(dir / std::string{"sub\0dir/out", 11}), OutputLayout::Directory,
                               OutputFidelity::Canonical, {artifact("a", "")}, {}));
  // One check at the end covers all the refusals above: none of them may have created a target, a
  // parent directory or a staging entry.
  EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST(MemoryTarget, FinalNamesUnderTheRoot) {
  // A root made this way names the results without writing them, so written_paths stays empty and
  // the bytes come back in the output.
  ASSERT_OK_AND_ASSIGN(OutputTarget root, output_root_from_path("case"));
  const Diagnostic finding = new_diagnostic(k_emit_io_write, "passed through");
  ASSERT_OK_AND_ASSIGN(EmittedOutput directory,
                       write_artifacts(root, OutputLayout::Directory, OutputFidelity::ExactSameFormat,
                                       {artifact("x.raw", "X"), artifact("B/y.raw", "Y")}, {finding}));
  ASSERT_EQ(directory.artifacts.size(), 2u);
  // Artifacts come back sorted by byte, not in the order given, so the uppercase "B/y.raw"
  // precedes "x.raw".
  EXPECT_EQ(directory.artifacts[0].name.text(), "case/B/y.raw");
  EXPECT_EQ(directory.artifacts[1].name.text(), "case/x.raw");
  EXPECT_EQ(directory.artifacts[1].data, "X");
  EXPECT_EQ(directory.diagnostics, std::vector<Diagnostic>{finding});
  EXPECT_EQ(directory.target, root);
  EXPECT_TRUE(directory.written_paths.empty());
  EXPECT_EQ(fidelity_text(directory.fidelity), "exact_same_format");

  ASSERT_OK_AND_ASSIGN(EmittedOutput file, write_artifacts(root, OutputLayout::File, OutputFidelity::Canonical,
                                                           {artifact("x.raw", "X")}, {}));
  ASSERT_EQ(file.artifacts.size(), 1u);
  // With the file layout the root itself becomes the file's name, and the artifact's own path
  // "x.raw" is dropped.
  EXPECT_EQ(file.artifacts[0].name.text(), "case");
  EXPECT_EQ(layout_text(file.layout), "file");
}

TEST(PathTarget, WritesOneFile) {
  TempDir dir;
  // Neither parent directory exists yet, so the write has to create both.
  const std::string target = dir / "nested/parents/case.m";
  ASSERT_OK_AND_ASSIGN(EmittedOutput output, write_file(target, {artifact("case.m", "mpc = 1;")}));
  EXPECT_EQ(output.written_paths, std::vector<std::string>{target});
  EXPECT_EQ(read_file(target), "mpc = 1;");
  // The hidden staging sibling must be gone once the target is in place.
  EXPECT_EQ(entries_of(dir.path() / "nested/parents"), std::set<std::string>{"case.m"});
}

TEST(PathTarget, WritesADirectory) {
  TempDir dir;
  const std::string target = dir / "case";
  ASSERT_OK_AND_ASSIGN(EmittedOutput output,
                       write_artifacts(OutputTarget::path(target), OutputLayout::Directory, OutputFidelity::Canonical,
                                       {artifact("b.csv", "b"), artifact("A/deep/x.csv", "x"), artifact("a", "lower")},
                                       {}));
  // The written paths follow the sorted artifact order, with "A" before "a" and "b".
  EXPECT_EQ(output.written_paths,
            (std::vector<std::string>{target + "/A/deep/x.csv", target + "/a", target + "/b.csv"}));
  EXPECT_EQ(read_file(target + "/A/deep/x.csv"), "x");
  EXPECT_EQ(read_file(target + "/a"), "lower");
  EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"case"});
}

TEST(PathTarget, NeverReplacesAnExistingTarget) {
  TempDir dir;
  dir.write("file", "keep");
  std::filesystem::create_directory(dir.path() / "directory");
  // The link points at nothing, so a test that follows links would report the name as free. The
  // target counts as taken because the entry itself exists.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"file", "directory", "dangling"}) {
    ASSERT_ERROR("REQUEST.OUTPUT.COLLISION", "output target '" + (dir / name) + "' already exists",
                 write_file(dir / name, {artifact("x", "new")}));
  }
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"file", "directory", "dangling"}));
}

TEST(Staging, SiblingNames) {
  // The name is a dot, the target's file name, a fixed tag, the process id and the counter, placed
  // in the same parent directory. A trailing slash is ignored, and a bare name gets "./" as its
  // parent. "/" has no file name and the byte FF is not valid UTF-8, so both fall back to
  // "kelvane-output".
  EXPECT_EQ(internal::staging_path_for("/tmp/out/case.m", 4242, 0), "/tmp/out/.case.m.kelvane-tmp-4242-0");
  EXPECT_EQ(internal::staging_path_for("case.m", 7, 3), "./.case.m.kelvane-tmp-7-3");
  EXPECT_EQ(internal::staging_path_for("/out/dir/", 1, 2), "/out/.dir.kelvane-tmp-1-2");
  EXPECT_EQ(internal::staging_path_for("/", 1, 2), "/.kelvane-output.kelvane-tmp-1-2");
  EXPECT_EQ(internal::staging_path_for("x/\xFF", 1, 2), "x/.kelvane-output.kelvane-tmp-1-2");
}

TEST(Staging, SkipsNamesThatExist) {
  TempDir dir;
  const std::string target = dir / "case.m";
  // Peeking does not advance the counter, so the test can work out the name that the next write
  // will try first.
  const std::uint64_t next = internal::peek_staging_counter();
  const std::string taken = internal::staging_path_for(target, fs::process_id(), next);
  dir.write(std::filesystem::path{taken}.filename().string(), "left by an earlier run");
  ASSERT_OK(write_file(target, {artifact("case.m", "new")}));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(taken), "left by an earlier run");
  // One number went to the occupied name and one to the name that worked. The older file is
  // skipped, not reused or removed.
  EXPECT_EQ(internal::peek_staging_counter(), next + 2);

  const std::uint64_t first = internal::peek_staging_counter();
  // Occupying 32 names in a row, starting from the next counter value, uses up the attempts. The
  // write then fails with a staging error and does not touch the target.
  for (std::uint64_t i = 0; i < 32; ++i) {
    dir.write(std::filesystem::path{internal::staging_path_for(dir / "other", fs::process_id(), first + i)}
                  .filename()
                  .string(),
              "");
  }
  ASSERT_ERROR("EMIT.IO.STAGING", "could not choose an unused sibling output staging path",
               write_file(dir / "other", {artifact("x", "")}));
  EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

// Commit steps that let a competitor create the target first.
std::string competitor_target;
// The target is passed through a global because the operations table holds plain function
// pointers, which cannot capture it.
fs::OsStatus rename_after_competitor(const std::string& from, const std::string& to) {
  // The temporary stream closes at the end of this statement, so the competitor's file is complete
  // before the real rename runs.
  std::ofstream{competitor_target} << "competitor";
  return fs::rename_no_replace(from, to);
}
// EINVAL makes the commit act as if the filesystem had no rename that refuses an existing entry.
fs::OsStatus rename_unsupported(const std::string&, const std::string&) { return fs::OsError::from_errno(EINVAL); }
fs::OsStatus link_after_competitor(const std::string& from, const std::string& to) {
  std::ofstream{competitor_target} << "competitor";
  return fs::link_no_replace(from, to);
}
fs::OsStatus removal_refused(const std::string&, OutputLayout) { return fs::OsError::from_errno(EBUSY); }

TEST(Commit, ATargetCreatedMeanwhileIsNotReplaced) {
  OperationsGuard guard;
  TempDir dir;
  competitor_target = dir / "case.m";
  // The competitor appears only inside the commit step, so an earlier look at the target finds
  // nothing and the rename itself has to detect the collision.
  internal::output_operations().rename_no_replace = &rename_after_competitor;
  ASSERT_ERROR("REQUEST.OUTPUT.COLLISION", "output target '" + competitor_target + "' already exists",
               write_file(competitor_target, {artifact("case.m", "ours")}));
  EXPECT_EQ(read_file(competitor_target), "competitor");
  EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"case.m"});  // staging removed

  // The same replacement step is still installed. The competitor creates a plain file where the
  // staged directory should go, and the staged tree must be removed again.
  competitor_target = dir / "case";
  ASSERT_ERROR_CODE("REQUEST.OUTPUT.COLLISION",
                    write_artifacts(OutputTarget::path(competitor_target), OutputLayout::Directory,
                                    OutputFidelity::Canonical, {artifact("d/x", "ours")}, {}));
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"case.m", "case"}));
}

TEST(Commit, HardLinkWhereNoReplaceRenameIsMissing) {
  OperationsGuard guard;
  TempDir dir;
  internal::output_operations().rename_no_replace = &rename_unsupported;
  // With the rename unsupported, a single file is committed through a hard link. The staging name
  // must then be removed, since a link leaves both names in place.
  ASSERT_OK(write_file(dir / "linked.m", {artifact("linked.m", "via link")}));
  EXPECT_EQ(read_file(dir / "linked.m"), "via link");
  EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"linked.m"});

  competitor_target = dir / "raced.m";
  // A hard link also refuses an existing name, so the fallback detects the race just as the rename
  // does.
  internal::output_operations().link_no_replace = &link_after_competitor;
  ASSERT_ERROR_CODE("REQUEST.OUTPUT.COLLISION", write_file(competitor_target, {artifact("raced.m", "ours")}));
  EXPECT_EQ(read_file(competitor_target), "competitor");
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"linked.m", "raced.m"}));

  const std::string directory_target = dir / "case";
  // Directories cannot be hard linked, so this layout has no fallback and reports an error instead
  // of using a rename that might replace something.
  ASSERT_ERROR("EMIT.IO.COMMIT",
               "this filesystem has no rename that refuses an existing entry; a directory output at '" +
                   directory_target + "' cannot be committed without risking replacement of a concurrently created target",
               write_artifacts(OutputTarget::path(directory_target), OutputLayout::Directory,
                               OutputFidelity::Canonical, {artifact("x", "")}, {}));
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"linked.m", "raced.m"}));
}

// Lowers the file-size limit so that writes fail for real (EFBIG), restoring it afterwards.
class SmallFileLimit {
 public:
  // The limit applies to the whole process, so an instance should live only around the write under
  // test.
  explicit SmallFileLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. When it is ignored, the oversized write returns EFBIG,
    // which the code under test can report.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit keeps its saved value, so the destructor can
    // raise the soft one again without privileges.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // The handler comes back after the limit, so there is no moment when the low limit is active
    // and the signal can end the process.
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(Writing, AFailedWriteLeavesNothingBehind) {
  TempDir dir;
  {
    SmallFileLimit limit{4};
    const auto failed = write_file(dir / "case.m", {artifact("case.m", "more than four bytes")});
    ASSERT_ERROR("EMIT.IO.WRITE", "cannot write output artifact 'case.m'", failed);
    ASSERT_NE(failed.error().cause(), nullptr);
    // The system error travels as the cause, which shows that the write failed because of the
    // limit and not for some other reason.
    EXPECT_EQ(failed.error().cause()->os_error, EFBIG);
    // "a.csv" holds two bytes and fits, so the failure comes with part of the staged tree already
    // written, and cleanup has to remove the file and directories as well.
    ASSERT_ERROR("EMIT.IO.WRITE", "cannot write output artifact 'sub/big.csv'",
                 write_artifacts(OutputTarget::path(dir / "case"), OutputLayout::Directory, OutputFidelity::Canonical,
                                 {artifact("a.csv", "ok"), artifact("sub/big.csv", "too large")}, {}));
  }
  EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST(Writing, CleanupFailureIsReportedFirst) {
  OperationsGuard guard;
  TempDir dir;
  internal::output_operations().remove_staging = &removal_refused;
  // The staging name is worked out before the write, because the write advances the counter.
  const std::uint64_t counter = internal::peek_staging_counter();
  const std::string staging = internal::staging_path_for(dir / "case.m", fs::process_id(), counter);
  // The lambda confines the limit to the write, so the checks below run with normal file sizes.
  Result<EmittedOutput> failed = [&] {
    SmallFileLimit limit{4};
    return write_file(dir / "case.m", {artifact("case.m", "more than four bytes")});
  }();
  ASSERT_FALSE(failed.ok());
  const Error& error = failed.error();
  ASSERT_EQ(error.diagnostics().size(), 2u);
  // The cleanup failure comes first because it names the path that is left for someone to remove.
  // Its message includes the original failure, which also follows as a diagnostic of its own.
  EXPECT_EQ(error.diagnostics()[0].code(), "EMIT.IO.CLEANUP");
  EXPECT_EQ(error.diagnostics()[0].message, "output failed and staging path '" + staging +
                                                "' could not be removed: EMIT.IO.WRITE: cannot write output artifact "
                                                "'case.m'");
  EXPECT_EQ(error.diagnostics()[1].code(), "EMIT.IO.WRITE");
  ASSERT_NE(error.cause(), nullptr);
  // The cause belongs to the cleanup failure, so it is EBUSY from the refused removal and not the
  // EFBIG that started it.
  EXPECT_EQ(error.cause()->os_error, EBUSY);
  EXPECT_TRUE(std::filesystem::exists(staging));
}

}  // namespace
}  // namespace kelvane::core
