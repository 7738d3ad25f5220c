// Referenced and child files below a source's base directory, and directory listings.
#include "core/source/acquisition.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kelvane::core {
namespace {

using kelvane::testing::TempDir;

// Puts a slash between segments and none in front, so {"a", "b"} gives "a/b" and no segments give
// an empty string.
std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& segment : segments) out += (out.empty() ? "" : "/") + segment;
  return out;
}

// `ftruncate` sets the length without writing data, so the tests get files of many megabytes
// cheaply; they read back as zeros. The helper returns void because ASSERT macros need that, and a
// failed one ends the helper, not the calling test.
void make_sparse_file(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(ReferencedNames, Normalisation) {
  struct Case {
    std::string name;
    std::string normalised;  // empty: refused with `code`
    std::string code;
  };
  // One "d" and 63 times "/d" make 64 segments, the deepest name that is accepted; the table adds
  // one more to cross the limit.
  const std::string deep = [] {
    std::string text = "d";
    for (int i = 1; i < 64; ++i) text += "/d";
    return text;
  }();
  // A backslash counts as a slash, so "\\a" is as absolute as "/a". "a/.." stays inside the root
  // but leaves no file name, while "a/../../b" steps above the root on the way and is refused
  // although it ends in a name. The name with a NUL is given its length, since a plain literal
  // would stop at "a".
  const Case cases[] = {
      {"a/./b", "a/b", ""},
      {"a//b", "a/b", ""},
      {"a\\b", "a/b", ""},
      {"x/../a/b", "a/b", ""},
      {"a/", "a", ""},
      {deep, deep, ""},
      {deep + "/d", "", "READ.IO.REFERENCE_BUDGET"},
      {"a/..", "", "REQUEST.SOURCE.INVALID_PATH"},
      {"../a", "", "REQUEST.SOURCE.ESCAPES_ROOT"},
      {"a/../../b", "", "REQUEST.SOURCE.ESCAPES_ROOT"},
      {"/a", "", "REQUEST.SOURCE.INVALID_PATH"},
      {"\\a", "", "REQUEST.SOURCE.INVALID_PATH"},
      {"a:b", "", "REQUEST.SOURCE.INVALID_PATH"},
      {"", "", "REQUEST.SOURCE.INVALID_PATH"},
      {std::string{"a\0b", 3}, "", "REQUEST.SOURCE.INVALID_PATH"},
      {std::string(4'097, 'a'), "", "REQUEST.SOURCE.INVALID_PATH"},
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_referenced_name(c.name);
    if (c.code.empty()) {
      ASSERT_TRUE(resolved.ok()) << c.name << ": " << display_error(resolved.error());
      EXPECT_EQ(joined(resolved.value()), c.normalised);
    } else {
      ASSERT_ERROR_CODE(c.code, resolved);
    }
  }
  // The message quotes the name as the caller wrote it, not its normalised form.
  ASSERT_ERROR("REQUEST.SOURCE.INVALID_PATH", "referenced name `a/..` does not name a file",
               resolve_referenced_name("a/.."));
  ASSERT_ERROR("REQUEST.SOURCE.ESCAPES_ROOT", "referenced name `../a` resolves outside the acquisition root",
               resolve_referenced_name("../a"));
  ASSERT_ERROR("REQUEST.SOURCE.INVALID_PATH", "referenced name `a:b` is not a portable relative path",
               resolve_referenced_name("a:b"));
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET", "referenced name `" + deep + "/d` nests more than 64 levels deep",
               resolve_referenced_name(deep + "/d"));
  ASSERT_ERROR("REQUEST.SOURCE.INVALID_PATH", "a referenced name must be a nonempty bounded relative path",
               resolve_referenced_name("/a"));
}

// Buffers are recorded under the normalised name. The first read stores "a/b"; the file then
// changes on disk, yet the other spellings return the same buffer with the old text, so a source
// sees one content per file throughout.
TEST(ReferencedFiles, EquivalentNamesAreReadOnce) {
  TempDir dir;
  dir.write("case.dss", "redirect a/b");
  dir.write("a/b", "first");
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.dss"));
  ASSERT_OK_AND_ASSIGN(SourceBufferRef first, acquire_referenced_buffer(source, "a/./b"));
  EXPECT_EQ(first->source_id().text(), "a/b");
  EXPECT_EQ(first->name(), "a/b");
  EXPECT_EQ(first->directories(), std::vector<std::string>{"a"});
  dir.write("a/b", "changed afterwards");
  for (const char* name : {"a//b", "a\\b", "x/../a/b"}) {
    ASSERT_OK_AND_ASSIGN(SourceBufferRef again, acquire_referenced_buffer(source, name));
    EXPECT_EQ(again, first) << name;
  }
  EXPECT_EQ(first->text(), "first");
}

// Acquired as b, then a, but listed by name after the primary input, which comes first as
// "/input". The primary is also part of the count of 3.
TEST(ReferencedFiles, AcquiredBuffersInNameOrder) {
  TempDir dir;
  dir.write("case.dss", "x");
  dir.write("a", "A");
  dir.write("b", "B");
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.dss"));
  ASSERT_OK(acquire_referenced_buffer(source, "b"));
  ASSERT_OK(acquire_referenced_buffer(source, "a"));
  const auto buffers = acquired_buffers(source);
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[0]->source_id().text(), "/input");
  EXPECT_EQ(buffers[1]->text(), "A");
  EXPECT_EQ(buffers[2]->text(), "B");
  EXPECT_NE(debug_string(source).find(", acquired_buffer_count: 3, .. }"), std::string::npos);
}

// One link is the last step of a name and the other a directory on the way. Both lead to a file
// inside the root and are refused all the same: the rule is about crossing a link, not about where
// it ends.
TEST(ReferencedFiles, SymbolicLinksAnywhereBelowTheRootAreRefused) {
  TempDir dir;
  dir.write("case.dss", "x");
  dir.write("real/file.txt", "r");
  std::filesystem::create_symlink(dir / "real/file.txt", dir / "link.txt");
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.dss"));
  for (const char* name : {"link.txt", "linked/file.txt"}) {
    const auto refused = acquire_referenced_buffer(source, name);
    ASSERT_ERROR("REQUEST.SOURCE.SYMLINK_REFUSED", std::string{"referenced file `"} + name + "` crosses a symbolic link",
                 refused);
    EXPECT_NE(refused.error().retained_source(), nullptr);
  }
  ASSERT_ERROR("READ.IO.OPEN", "cannot open referenced file `none.txt`", acquire_referenced_buffer(source, "none.txt"));
  // Nothing failed was recorded.
  EXPECT_EQ(acquired_buffers(source).size(), 1u);
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so the call must
  // refuse it without blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_ERROR_CODE("REQUEST.SOURCE.NOT_A_FILE", acquire_referenced_buffer(source, "pipe"));
}

// The files f0 to f4096 are one more than the budget, and empty, so the byte budget plays no part.
// The last line shows that child and referenced lookups share one record: f17 came in as a child
// and is served by the other call with the budget used up.
TEST(ReferencedFiles, CountBudget) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  for (int i = 0; i <= 4'096; ++i) dir.write("f" + std::to_string(i), "");
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir.path().string()));
  for (int i = 0; i < 4'096; ++i) ASSERT_OK(acquire_child_buffer(source, "f" + std::to_string(i)));
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET", "this source already acquired 4096 referenced files",
               acquire_child_buffer(source, "f4096"));
  EXPECT_OK(acquire_referenced_buffer(source, "f17"));  // acquired before: still served
}

// `big` leaves 10 bytes of the budget. Eleven more are refused and cost nothing, since ten still
// fit afterwards. As `big` and `ten` fill the budget exactly, the one byte of the primary file is
// not counted against it.
TEST(ReferencedFiles, ByteBudget) {
  TempDir dir;
  dir.write("case.dss", "x");
  make_sparse_file(dir / "big", 67'108'864 - 10);
  dir.write("eleven", "01234567890");
  dir.write("ten", "0123456789");
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.dss"));
  ASSERT_OK(acquire_referenced_buffer(source, "big"));
  const auto refused = acquire_referenced_buffer(source, "eleven");
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET",
               "referenced file `eleven` would take this source past its 67108864 byte acquisition budget", refused);
  // The bytes the source would hold, and the setting that raises its budget.
  const auto& details = refused.error().diagnostics().front().details;
  EXPECT_EQ(details.at("setting").json_text(), "\"KELVANE_MAX_PRIMARY_BYTES\"");
  // The total the source would have reached, not the size of the refused file: 67,108,854 + 11 =
  // 67,108,865, one byte over.
  EXPECT_EQ(details.at("bytes_needed").json_text(), std::to_string(67'108'864 - 10 + 11));
  EXPECT_OK(acquire_referenced_buffer(source, "ten"));  // exactly fills what remains
}

TEST(ReferencedFiles, ByteBudgetFollowsAHigherPrimaryLimit) {
  const char* previous = std::getenv("KELVANE_MAX_PRIMARY_BYTES");
  // Copied into a string because the pointer from `getenv` may no longer be valid once `setenv`
  // changes the variable.
  const std::optional<std::string> saved = previous ? std::optional<std::string>{previous} : std::nullopt;
  TempDir dir;
  dir.write("case.dss", "x");
  make_sparse_file(dir / "big", 67'108'864 - 10);
  make_sparse_file(dir / "more", 40'000'000);
  dir.write("eleven", "01234567890");
  ::setenv("KELVANE_MAX_PRIMARY_BYTES", "100000000", 1);
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.dss"));
  EXPECT_OK(acquire_referenced_buffer(source, "big"));
  // Brings the total to 67,108,865, one byte past the default budget, so this passes only if the
  // higher limit is in force. `more` would make it 107,108,865 and exceed that as well.
  EXPECT_OK(acquire_referenced_buffer(source, "eleven"));
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET",
               "referenced file `more` would take this source past its 100000000 byte acquisition budget",
               acquire_referenced_buffer(source, "more"));
  // The source keeps the limit it was made under: a later setting changes only later sources.
  ::setenv("KELVANE_MAX_PRIMARY_BYTES", "1000", 1);
  EXPECT_EQ(primary_byte_limit(source), 100'000'000u);
  // The new source needs a primary file within the lower limit; this one has 11 bytes against
  // 1,000.
  ASSERT_OK_AND_ASSIGN(Source lower, source_from_path(dir / "eleven"));
  EXPECT_EQ(primary_byte_limit(lower), 1'000u);
  EXPECT_EQ(referenced_byte_budget(primary_byte_limit(lower)), 67'108'864u);  // a lower limit leaves the default
  // The environment belongs to the whole process, so later tests would see the change. A variable
  // that was not set before is removed, not set to an empty string.
  if (saved) {
    ::setenv("KELVANE_MAX_PRIMARY_BYTES", saved->c_str(), 1);
  } else {
    ::unsetenv("KELVANE_MAX_PRIMARY_BYTES");
  }
}

TEST(ChildBuffers, OnlyForDirectorySources) {
  TempDir dir;
  dir.write("case/network.csv", "n");
  dir.write("file.m", "m");
  ASSERT_OK_AND_ASSIGN(Source directory, source_from_path(dir / "case"));
  ASSERT_OK_AND_ASSIGN(SourceBufferRef child, acquire_child_buffer(directory, "network.csv"));
  EXPECT_EQ(child->text(), "n");
  // file.m exists just above the directory, so the refusal comes from the name leaving the root
  // and not from a failed open.
  const auto escape = acquire_child_buffer(directory, "../file.m");
  ASSERT_ERROR_CODE("REQUEST.SOURCE.ESCAPES_ROOT", escape);
  EXPECT_NE(escape.error().retained_source(), nullptr);

  // A file source can read referenced files beside it, but it has no children to name or list.
  ASSERT_OK_AND_ASSIGN(Source file, source_from_path(dir / "file.m"));
  const auto refused = acquire_child_buffer(file, "x");
  ASSERT_ERROR("REQUEST.SOURCE.DIRECTORY_REQUIRED", "named child buffers require a directory source", refused);
  EXPECT_NE(refused.error().retained_source(), nullptr);
  ASSERT_ERROR("REQUEST.SOURCE.DIRECTORY_REQUIRED", "entry listing requires a directory source",
               list_source_directory(file));
}

// A memory source never falls back to the disk: a name it was not given is an unknown buffer.
// Listing one without buffers gives an empty list, where a file source gives an error.
TEST(MemoryReferences, NamedBuffersOnly) {
  ASSERT_OK_AND_ASSIGN(Source bare, source_from_memory("case", "x"));
  ASSERT_OK_AND_ASSIGN(std::vector<std::string> none, list_source_directory(bare));
  EXPECT_TRUE(none.empty());
  // The message has the normalised `lines.dss`, without the "./" that was asked for.
  const auto unknown = acquire_referenced_buffer(bare, "./lines.dss");
  ASSERT_ERROR("REQUEST.SOURCE.UNKNOWN_BUFFER", "referenced buffer `lines.dss` was not supplied to this in-memory source",
               unknown);
  EXPECT_NE(unknown.error().retained_source(), nullptr);
  // A bad name fails before normalisation ends, without the source.
  EXPECT_EQ(acquire_referenced_buffer(bare, "../x").error().retained_source(), nullptr);

  // Supplied buffers are found by the same normalised names as files, and the listing shows them
  // but not the primary "case".
  ASSERT_OK_AND_ASSIGN(Source named, source_from_memory_with_buffers("case", "x", {{"sub/lines.dss", "l"}}));
  ASSERT_OK_AND_ASSIGN(SourceBufferRef lines, acquire_referenced_buffer(named, "sub//lines.dss"));
  EXPECT_EQ(lines->text(), "l");
  EXPECT_EQ(list_source_directory(named).value(), std::vector<std::string>{"sub/lines.dss"});
}

TEST(DirectoryListing, SortedFilesOnlyAndCached) {
  TempDir dir;
  dir.write("case/a.csv", "");
  dir.write("case/B.csv", "");
  dir.write("case/sub/deeper/x.csv", "");
  std::filesystem::create_directories(dir.path() / "case/empty");
  std::filesystem::create_directory_symlink(dir / "case/sub", dir / "case/sublink");
  // The byte 0xFF cannot occur in UTF-8. This file is left out of the listing without an error,
  // unlike the names in the next test, which fail the whole listing.
  const std::string bad_name = dir / "case/\xFF.csv";
  ASSERT_GE(::creat(bad_name.c_str(), 0644), 0);
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case"));
  ASSERT_OK_AND_ASSIGN(std::vector<std::string> listing, list_source_directory(source));
  // The order is by byte value, so "B" (0x42) comes before "a" (0x61). The empty directory leaves
  // no entry, and the link to a directory is listed by its own name without being followed.
  EXPECT_EQ(listing, (std::vector<std::string>{"B.csv", "a.csv", "sub/deeper/x.csv", "sublink"}));
  // A listing is taken once per source: a file added later does not appear, so repeated calls
  // agree.
  dir.write("case/new.csv", "");
  EXPECT_EQ(list_source_directory(source).value(), listing);
  ASSERT_ERROR("REQUEST.SOURCE.SYMLINK_REFUSED", "referenced file `sublink/deeper/x.csv` crosses a symbolic link",
               acquire_child_buffer(source, "sublink/deeper/x.csv"));
}

// One unusable name refuses the listing as a whole. Each name gets a fresh directory, so neither
// failure can hide the other.
TEST(DirectoryListing, NamesMustBePortable) {
  for (const char* name : {"a:b.csv", "tab\there"}) {
    TempDir dir;
    dir.write(std::string{"case/"} + name, "");
    ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case"));
    ASSERT_ERROR("REQUEST.OUTPUT.INVALID_ARTIFACT_PATH",
                 "artifact paths must be bounded portable relative paths with slash separators",
                 list_source_directory(source));
  }
}

TEST(DirectoryListing, EntryBudget) {
  TempDir dir;
  for (int i = 0; i < 4'096; ++i) dir.write("full/f" + std::to_string(i), "");
  ASSERT_OK_AND_ASSIGN(Source full, source_from_path(dir / "full"));
  ASSERT_OK_AND_ASSIGN(std::vector<std::string> listing, list_source_directory(full));
  EXPECT_EQ(listing.size(), 4'096u);

  dir.write("full/one-more", "");
  // A new source is needed to see the extra file, because `full` already has its listing cached.
  ASSERT_OK_AND_ASSIGN(Source over, source_from_path(dir / "full"));
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET", "the source directory holds more than 4096 entries",
               list_source_directory(over));

}

TEST(DirectoryListing, DepthLimit) {
  TempDir dir;
  std::string path = "case";
  // 63 directories and the file f make 64 levels below the root, the most allowed. The listed path
  // therefore has 63 slashes.
  for (int i = 0; i < 63; ++i) path += "/d";
  dir.write(path + "/f", "");
  ASSERT_OK_AND_ASSIGN(Source ok, source_from_path(dir / "case"));
  ASSERT_OK_AND_ASSIGN(std::vector<std::string> listing, list_source_directory(ok));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(std::count(listing[0].begin(), listing[0].end(), '/'), 63);

  // The new directory sits beside f on level 64 and is empty. It is refused all the same: a file
  // may stand on the last level, but a directory may not.
  std::filesystem::create_directories(dir.path() / (path + "/d"));
  ASSERT_OK_AND_ASSIGN(Source deep, source_from_path(dir / "case"));
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET", "the source directory nests more than 64 levels deep",
               list_source_directory(deep));
}

}  // namespace
}  // namespace kelvane::core
