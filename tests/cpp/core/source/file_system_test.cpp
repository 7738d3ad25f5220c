// The POSIX layer: no-follow opening, exclusive creation, non-replacing rename and tree removal.
#include "core/source/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kelvane::core::fs {
namespace {

using kelvane::testing::TempDir;

TEST(FileSystem, OpeningNeverFollowsAFinalLink) {
  TempDir dir;
  dir.write("d/file", "x");
  std::filesystem::create_symlink(dir / "d/file", dir / "file-link");
  std::filesystem::create_directory_symlink(dir / "d", dir / "dir-link");
  EXPECT_TRUE(open_file_no_follow(dir / "d/file").ok());
  // Both link targets exist and could be opened, so a failure here comes from the link itself and
  // not from a missing target.
  EXPECT_TRUE(is_symlink_refusal(open_file_no_follow(dir / "file-link").error()));
  EXPECT_TRUE(is_symlink_refusal(open_directory_no_follow(dir / "dir-link").error()));
  // A regular file is no link, so the directory open reports plain ENOTDIR.
  EXPECT_EQ(open_directory_no_follow(dir / "d/file").error().error_number, ENOTDIR);
  EXPECT_EQ(open_file_no_follow(dir / "missing").error().error_number, ENOENT);
  EXPECT_EQ(open_file_no_follow(dir / "file-link").error().text(), "symbolic link refused");

  auto parent = open_directory_no_follow(dir / "d");
  ASSERT_TRUE(parent.ok());
  // The bare name resolves against the open descriptor of `d`; the working directory plays no
  // part.
  EXPECT_TRUE(open_file_no_follow(parent.value().get(), "file").ok());
}

TEST(FileSystem, ExclusiveCreationAndNoReplaceRename) {
  TempDir dir;
  auto created = create_file_exclusive(AT_FDCWD, dir / "a");
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(write_all(created.value().get(), "content").ok());
  ASSERT_TRUE(sync_data(created.value().get()).ok());
  ASSERT_TRUE(created.value().close().ok());
  EXPECT_EQ(create_file_exclusive(AT_FDCWD, dir / "a").error().error_number, EEXIST);
  // The name is taken by a regular file, and that alone is enough to refuse a directory.
  EXPECT_EQ(make_directory_exclusive(AT_FDCWD, dir / "a").error().error_number, EEXIST);

  dir.write("b", "other");
  EXPECT_EQ(rename_no_replace(dir / "a", dir / "b").error().error_number, EEXIST);
  EXPECT_EQ(link_no_replace(dir / "a", dir / "b").error().error_number, EEXIST);
  // Succeeds only if the two refusals above left `a` in place and `c` is still free.
  EXPECT_TRUE(rename_no_replace(dir / "a", dir / "c").ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(FileSystem, DirectoriesAndTreeRemoval) {
  TempDir dir;
  // Doubled and trailing slashes add no empty component: this makes x, x/y and x/y/z.
  ASSERT_TRUE(make_directories(dir / "x/y//z/").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
  // Directories that already exist count as success, unlike with make_directory_exclusive.
  ASSERT_TRUE(make_directories(dir / "x/y").ok());
  dir.write("x/file", "");
  EXPECT_EQ(make_directories(dir / "x/file/sub").error().error_number, ENOTDIR);

  dir.write("outside/keep", "k");
  dir.write("tree/a/b/c", "c");
  // The link sits two levels down, so removal meets it while descending, not as the root it was
  // given.
  std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/a/link");
  ASSERT_TRUE(remove_tree(dir / "tree").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep"));  // the link was removed, not followed

  // The temporary result owns the descriptor until the full expression ends, which keeps it open
  // during the read.
  auto entries = read_directory_entries(open_directory_no_follow(dir / "x").value().get());
  ASSERT_TRUE(entries.ok());
  // The two are `y` and `file`: "." and ".." are left out, and `z` is not counted because the
  // listing does not descend.
  EXPECT_EQ(entries.value().size(), 2u);
}

}  // namespace
}  // namespace kelvane::core::fs
