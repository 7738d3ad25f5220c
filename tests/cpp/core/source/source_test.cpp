// Input sources: file, directory and memory sources, the primary byte limit and refusals.
#include "core/source/source.h"

#include "core/source/huge_pages.h"
#include "core/validation/text.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kelvane::core {
namespace {

using kelvane::testing::TempDir;

// Sets KELVANE_MAX_PRIMARY_BYTES for one scope and restores the previous state.
class ScopedLimit {
 public:
  explicit ScopedLimit(const char* value) {
    if (const char* old = std::getenv("KELVANE_MAX_PRIMARY_BYTES")) previous_ = old;
    if (value) {
      ::setenv("KELVANE_MAX_PRIMARY_BYTES", value, 1);
    } else {
      ::unsetenv("KELVANE_MAX_PRIMARY_BYTES");
    }
  }
  ~ScopedLimit() {
    if (previous_) {
      ::setenv("KELVANE_MAX_PRIMARY_BYTES", previous_->c_str(), 1);
    } else {
      ::unsetenv("KELVANE_MAX_PRIMARY_BYTES");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(PrimaryLimit, ParsesDigitsOnly) {
  EXPECT_EQ(read_max_primary_bytes(std::nullopt).value(), 67'108'864u);
  EXPECT_EQ(read_max_primary_bytes("0064").value(), 64u);
  EXPECT_EQ(read_max_primary_bytes("9223372036854775807").value(), 9'223'372'036'854'775'807u);
  for (const char* bad : {"0", "+100", " 100", "100 ", "", "9223372036854775808", "18446744073709551616",
                          "99999999999999999999999", "-1", "1e3", "\xEF\xBC\x91"}) {
    ASSERT_ERROR("REQUEST.SOURCE.INVALID_LIMIT",
                 "KELVANE_MAX_PRIMARY_BYTES must be a positive decimal byte count within this platform's allocation "
                 "limit",
                 read_max_primary_bytes(std::string_view{bad}));
  }
}

TEST(FileSource, ReadsThePrimaryBuffer) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  dir.write("case.m", "\xEF\xBB\xBFmpc");
  ScopedLimit unset{nullptr};
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.m"));
  EXPECT_EQ(source.kind(), SourceKind::File);
  EXPECT_EQ(source.name(), dir / "case.m");
  EXPECT_FALSE(source.declared_format());
  ASSERT_NE(source.base_directory(), nullptr);
  EXPECT_EQ(*source.base_directory(), std::filesystem::canonical(dir.path()).string());
  ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
  EXPECT_EQ(primary->source_id().text(), "/input");
  EXPECT_EQ(primary->name(), dir / "case.m");
  EXPECT_EQ(primary->size(), 6u);
  EXPECT_TRUE(primary->directories().empty());
  EXPECT_EQ(strip_utf8_bom(*primary), "mpc");
  const auto buffers = acquired_buffers(source);
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_EQ(buffers[0], primary);
  EXPECT_EQ(debug_string(source), "Source { name: \"" + (dir / "case.m") +
                                      "\", is_directory: false, declared_format: None, acquired_buffer_count: 1, .. }");
}

// Changes the working directory for one scope and restores it.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& to) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// The base directory is the canonical directory of the file however the path spells it: plainly,
// through a linked directory, with ".", ".." or doubled slashes, absolute or from the working
// directory (itself reached through a link).
TEST(FileSource, BaseDirectoryIsTheCanonicalParentOfEverySpelling) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  dir.write("top.m", "top");
  dir.write("sub/case.m", "case");
  dir.write("sub/deep/inner.m", "inner");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "sublink");
  const std::string root = std::filesystem::canonical(dir.path()).string();
  const std::string sub = root + "/sub";
  const std::string deep = sub + "/deep";
  struct Case {
    std::string path;
    std::string base;
    std::size_t size;
  };
  const std::vector<Case> absolute = {
      {dir / "top.m", root, 3},
      {dir / "sub/case.m", sub, 4},
      {dir / "sub/deep/inner.m", deep, 5},
      {dir / "sublink/case.m", sub, 4},
      {dir / "sublink/deep/inner.m", deep, 5},
      {dir.path().string() + "/./sub/case.m", sub, 4},
      {dir.path().string() + "/sub/deep/../case.m", sub, 4},
      {dir.path().string() + "//sub//case.m", sub, 4},
  };
  for (const Case& c : absolute) {
    ASSERT_OK_AND_ASSIGN(Source source, source_from_path(c.path));
    ASSERT_NE(source.base_directory(), nullptr) << c.path;
    EXPECT_EQ(*source.base_directory(), c.base) << c.path;
    EXPECT_EQ(*source.base_directory(), std::filesystem::canonical(std::filesystem::path{c.path}.parent_path()).string())
        << c.path;
    ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
    EXPECT_EQ(primary->size(), c.size) << c.path;
  }
  const std::vector<Case> relative = {
      {"case.m", sub, 4},          {"deep/inner.m", deep, 5}, {"./case.m", sub, 4},
      {"deep/../case.m", sub, 4}, {"deep//inner.m", deep, 5}, {"../sublink/deep/inner.m", deep, 5},
      {"../top.m", root, 3},
  };
  for (const std::filesystem::path& working : {dir.path() / "sub", dir.path() / "sublink"}) {
    ScopedWorkingDirectory scope{working};
    for (const Case& c : relative) {
      ASSERT_OK_AND_ASSIGN(Source source, source_from_path(c.path));
      EXPECT_EQ(source.name(), c.path);
      ASSERT_NE(source.base_directory(), nullptr) << c.path;
      EXPECT_EQ(*source.base_directory(), c.base) << working << " " << c.path;
      ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
      EXPECT_EQ(primary->size(), c.size) << c.path;
    }
  }
  {
    ScopedWorkingDirectory scope{std::filesystem::path{"/"}};
    const std::string from_root = dir.path().string().substr(1) + "/sub/case.m";
    ASSERT_OK_AND_ASSIGN(Source source, source_from_path(from_root));
    EXPECT_EQ(*source.base_directory(), sub);
  }
}

// Files are read into storage of exactly their length, whatever that length is.
TEST(FileSource, ReadsFilesOfEveryLengthWhole) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  ScopedLimit unset{nullptr};
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{5} << 20,
                                    (std::size_t{8} << 20) + 1, (std::size_t{3} << 20) + 7}) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 23);
    dir.write("case.m", text);
    ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.m"));
    ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
    EXPECT_EQ(primary->size(), length);
    EXPECT_TRUE(primary->text() == text) << length << " bytes";
  }
}

// Reads of files of many lengths in turn, and from several threads at once, each see exactly their
// own bytes: a shorter file after a longer one shows none of the longer one's tail.
TEST(FileSource, EachReadHoldsOnlyItsOwnBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  ScopedLimit unset{nullptr};
  const auto text_of = [](std::size_t length, char first) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + i % 7);
    return text;
  };
  const std::size_t lengths[] = {100'000, 90'000, 100'000, 120'000, 10, 0, 2'000'000, 1'900'000, 17 << 20, 20 << 20, (17 << 20) - 3, 5};
  for (std::size_t round = 0; round < std::size(lengths); ++round) {
    const std::string text = text_of(lengths[round], static_cast<char>('a' + round));
    dir.write("case.m", text);
    ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "case.m"));
    ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
    EXPECT_TRUE(primary->text() == text) << "round " << round;
  }
  for (int t = 0; t < 4; ++t) dir.write("t" + std::to_string(t) + ".m", text_of(50'000 + 1'000 * t, static_cast<char>('A' + t)));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string expected = text_of(50'000 + 1'000 * t, static_cast<char>('A' + t));
      for (int i = 0; i < 200; ++i) {
        auto source = source_from_path(dir / ("t" + std::to_string(t) + ".m"));
        if (!source.ok()) {
          ++wrong;
          continue;
        }
        auto primary = acquire_primary_buffer(source.value());
        if (!primary.ok() || primary.value()->text() != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(FileSource, PrimaryByteLimitFromTheEnvironment) {
  TempDir dir;
  dir.write("exact", "1234");
  dir.write("over", "12345");
  ScopedLimit four{"4"};
  ASSERT_OK_AND_ASSIGN(Source exact, source_from_path(dir / "exact"));
  EXPECT_EQ(acquire_primary_buffer(exact).value()->text(), "1234");
  const auto over = source_from_path(dir / "over");
  ASSERT_ERROR("READ.IO.PRIMARY_BUDGET", "primary source `" + (dir / "over") + "` exceeds its 4 byte limit", over);
  EXPECT_EQ(over.error().category(), ErrorCategory::Io);
  // What raises the limit, and to what, travels with the refusal.
  const auto& details = over.error().diagnostics().front().details;
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details.at("setting").json_text(), "\"KELVANE_MAX_PRIMARY_BYTES\"");
  EXPECT_EQ(details.at("bytes_needed").json_text(), "5");
  ScopedLimit signed_limit{"+100"};
  ASSERT_ERROR_CODE("REQUEST.SOURCE.INVALID_LIMIT", source_from_path(dir / "exact"));
}

TEST(FileSource, RefusesLinksAndUnopenablePaths) {
  TempDir dir;
  dir.write("case.m", "x");
  std::filesystem::create_symlink(dir / "case.m", dir / "link.m");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  std::filesystem::create_directory_symlink(dir.path(), dir / "dirlink");
  for (const char* link : {"link.m", "dangling", "dirlink"}) {
    const auto refused = source_from_path(dir / link);
    ASSERT_ERROR("REQUEST.SOURCE.SYMLINK_REFUSED", "source `" + (dir / link) + "` is a symbolic link", refused);
    EXPECT_EQ(refused.error().cause(), nullptr);
  }
  // A final link is refused also behind a linked directory, or spelled with "." and "..".
  for (const std::string& link : {dir / "dirlink/link.m", dir / "dirlink/dirlink/dangling", dir / "./link.m",
                                  dir / "dirlink/./link.m"}) {
    ASSERT_ERROR("REQUEST.SOURCE.SYMLINK_REFUSED", "source `" + link + "` is a symbolic link", source_from_path(link));
  }
  for (const std::string& absent : {dir / "absent.m", dir / "absent/case.m", dir / "dirlink/absent.m"}) {
    const auto missing = source_from_path(absent);
    ASSERT_ERROR("READ.IO.OPEN", "cannot open source `" + absent + "`", missing);
    ASSERT_NE(missing.error().cause(), nullptr);
    EXPECT_EQ(missing.error().cause()->os_error, ENOENT);
  }
  // A file where a directory should be.
  const auto not_directory = source_from_path(dir / "case.m/x.m");
  ASSERT_ERROR("READ.IO.OPEN", "cannot open source `" + (dir / "case.m/x.m") + "`", not_directory);
  ASSERT_NE(not_directory.error().cause(), nullptr);
  EXPECT_EQ(not_directory.error().cause()->os_error, ENOTDIR);
  ASSERT_ERROR("REQUEST.SOURCE.INVALID_PATH", "source path cannot be empty", source_from_path(""));
  // "case.m\0x" would open "case.m" at the operating system; a directory before the NUL likewise.
  for (const std::string& path : {dir / std::string{"case.m\0x", 8}, dir.path().string() + std::string{"\0", 1}}) {
    ASSERT_ERROR("REQUEST.SOURCE.INVALID_PATH", "source path cannot hold a NUL byte", source_from_path(path));
  }
}

TEST(FileSource, RefusesFifosSocketsAndDevicesWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Nobody writes to the FIFO: a blocking open would hang here.
  ASSERT_ERROR("REQUEST.SOURCE.NOT_A_FILE", "source buffer `" + (dir / "pipe") + "` is not a regular file",
               source_from_path(dir / "pipe"));
  ASSERT_ERROR_CODE("REQUEST.SOURCE.NOT_A_FILE", source_from_path("/dev/null"));

  const std::string socket_path = dir / "sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_ERROR_CODE("REQUEST.SOURCE.NOT_A_FILE", source_from_path(socket_path));
  ::close(fd);
}

TEST(FileSource, DetectsALengthThatChangesWhileReading) {
  // procfs reports size 0 for files with content: the file "grew" after its metadata was read.
  const auto grew = source_from_path("/proc/self/status");
  ASSERT_ERROR("READ.IO.SOURCE_CHANGED", "source buffer `/proc/self/status` changed length while it was read", grew);
  // sysfs reports a page for short attributes: the file "shrank".
  const char* shrinking = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (::access(shrinking, R_OK) != 0) GTEST_SKIP() << "no sysfs attribute to read";
  ASSERT_ERROR_CODE("READ.IO.SOURCE_CHANGED", source_from_path(shrinking));
}

TEST(ReadSourceBuffer, ReferencedBudgetNamesTheWholeBudget) {
  TempDir dir;
  dir.write("ref.dss", "0123456789");
  auto file = fs::open_file_no_follow(dir / "ref.dss");
  ASSERT_TRUE(file.ok());
  ASSERT_ERROR("READ.IO.REFERENCE_BUDGET",
               "referenced file `ref.dss` would take this source past its 67108864 byte acquisition budget",
               read_source_buffer(std::move(file).value(), "ref.dss", BufferPurpose::Referenced, 9));
  auto again = fs::open_file_no_follow(dir / "ref.dss");
  ASSERT_OK_AND_ASSIGN(SharedBytes bytes,
                       read_source_buffer(std::move(again).value(), "ref.dss", BufferPurpose::Referenced, 10));
  EXPECT_EQ(*bytes, "0123456789");
}

// The metadata taken before the read is what the read is checked against: a file that grew or
// shrank after it (by a single byte, or to nothing) is refused; one that kept its length is read whole.
// Files of a few megabytes are checked alike: shrunk near the start or by a byte, or grown by a byte.
TEST(ReadSourceBuffer, LengthCheckedAgainstTheMetadataTakenBefore) {
  TempDir dir;
  struct Case {
    std::string before;
    std::string after;
  };
  const auto varied = [](std::size_t length, char first) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + i % 13);
    return text;
  };
  const std::size_t large = (std::size_t{6} << 20) + 12'345;
  const Case cases[] = {{"0123456789", "0123456789"},  {"0123456789", "0123456789A"},
                        {"0123456789", "012345678"},   {"", "x"},
                        {"0123", ""},                  {std::string(70'000, 'a'), std::string(70'001, 'b')},
                        {varied(large, 'a'), varied(large, 'A')},     {varied(large, 'a'), varied(large + 1, 'A')},
                        {varied(large, 'a'), varied(large - 1, 'A')}, {varied(large, 'a'), varied(100'000, 'A')}};
  for (const Case& c : cases) {
    dir.write("case.dss", c.before);
    auto file = fs::open_file_no_follow(dir / "case.dss");
    ASSERT_TRUE(file.ok());
    auto status = fs::file_status(file.value().get());
    ASSERT_TRUE(status.ok());
    dir.write("case.dss", c.after);  // the same file, rewritten in place
    const auto read = read_source_buffer(std::move(file).value(), status.value(), "case.dss", BufferPurpose::Primary,
                                         k_default_max_primary_bytes);
    if (c.after.size() == c.before.size()) {
      ASSERT_TRUE(read.ok()) << c.before.size();
      EXPECT_TRUE(*read.value() == c.after);
    } else {
      ASSERT_ERROR("READ.IO.SOURCE_CHANGED", "source buffer `case.dss` changed length while it was read", read);
    }
  }
}

TEST(DirectorySource, DirectoryPathsMakeDirectorySources) {
  TempDir dir;
  dir.write("sub/a.csv", "a");
  ASSERT_OK_AND_ASSIGN(Source source, source_from_path(dir / "sub"));
  EXPECT_TRUE(source.is_directory());
  EXPECT_EQ(*source.base_directory(), std::filesystem::canonical(dir.path() / "sub").string());
  EXPECT_TRUE(acquired_buffers(source).empty());
  const auto primary = acquire_primary_buffer(source);
  ASSERT_ERROR("REQUEST.SOURCE.DIRECTORY_REQUIRED", "a directory source has no implicit primary buffer", primary);
  ASSERT_NE(primary.error().retained_source(), nullptr);
  EXPECT_TRUE(primary.error().retained_source()->is_directory());
}

TEST(DirectorySource, CanonicalParentOfARelativePath) {
  ASSERT_OK_AND_ASSIGN(const std::string parent, canonical_parent_directory("case.m"));
  EXPECT_EQ(parent, std::filesystem::canonical(std::filesystem::current_path()).string());
  ASSERT_ERROR("READ.IO.METADATA", "cannot open source `/no/such/dir`", canonical_parent_directory("/no/such/dir/x"));
}

TEST(MemorySource, NamesBuffersAndFormat) {
  ASSERT_OK_AND_ASSIGN(Source source, source_from_memory("case.raw", "0, 100.0"));
  EXPECT_EQ(source.kind(), SourceKind::Memory);
  EXPECT_EQ(source.base_directory(), nullptr);
  ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
  EXPECT_EQ(primary->source_id().text(), "/input");
  EXPECT_EQ(primary->name(), "case.raw");
  EXPECT_EQ(primary->text(), "0, 100.0");

  ASSERT_OK_AND_ASSIGN(FormatId format, new_format_id("psse-raw"));
  const Source declared = with_declared_format(source, format);
  EXPECT_EQ(declared.declared_format(), format);
  EXPECT_FALSE(source.declared_format());  // the copy made before keeps its own
  EXPECT_EQ(acquire_primary_buffer(declared).value(), primary);  // the state is shared

  EXPECT_OK(source_from_memory(std::string(65'536, 'n'), ""));
  for (const std::string& bad : {std::string{}, std::string(65'537, 'n'), std::string{"a\0", 2}}) {
    ASSERT_ERROR("REQUEST.SOURCE.INVALID_NAME", "an in-memory source requires a nonempty bounded name",
                 source_from_memory(bad, "x"));
  }
}

// Bytes copied into read storage name and hold the same as bytes handed over as a string, a large
// copy included (its storage carries the huge page hint).
TEST(MemorySource, CopiedBytesReadAsHandedOverBytes) {
  std::string large(k_huge_page_buffer_bytes + 4099, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  for (const std::string& bytes : {std::string{}, std::string{"0, 100.0"}, large}) {
    ASSERT_OK_AND_ASSIGN(Source source, source_from_memory("case.raw", ByteBuffer::copy_of(bytes)));
    EXPECT_EQ(source.kind(), SourceKind::Memory);
    ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
    EXPECT_EQ(primary->source_id().text(), "/input");
    EXPECT_EQ(primary->name(), "case.raw");
    EXPECT_TRUE(primary->text() == bytes) << bytes.size() << " bytes";
    EXPECT_TRUE(acquired_buffers(source).size() == 1);
  }
  ASSERT_ERROR("REQUEST.SOURCE.INVALID_NAME", "an in-memory source requires a nonempty bounded name",
               source_from_memory("", ByteBuffer::copy_of("x")));
}

// Borrowed bytes are read where they lie, and their owner is let go only when the source and every
// buffer acquired from it have ended.
TEST(MemorySource, BorrowedBytesAreReadInPlaceAndReleasedWithTheLastBuffer) {
  const std::string bytes = "0, 100.0 / END OF BUS DATA";
  bool released = false;
  std::shared_ptr<const void> owner(&bytes, [&released](const void*) { released = true; });
  SourceBufferRef primary;
  {
    ASSERT_OK_AND_ASSIGN(Source source, source_from_memory("case.raw", ByteBuffer::borrowing(bytes, std::move(owner))));
    ASSERT_OK_AND_ASSIGN(primary, acquire_primary_buffer(source));
    EXPECT_EQ(primary->text().data(), bytes.data());
    EXPECT_EQ(primary->text(), bytes);
    EXPECT_EQ(primary->size(), bytes.size());
  }
  EXPECT_FALSE(released);
  primary.reset();
  EXPECT_TRUE(released);

  // A refused source lets its owner go too.
  released = false;
  EXPECT_FALSE(source_from_memory("", ByteBuffer::borrowing(bytes, std::shared_ptr<const void>(
                                            &bytes, [&released](const void*) { released = true; })))
                   .ok());
  EXPECT_TRUE(released);
}

TEST(MemorySource, NamedBuffersAreListedByName) {
  ASSERT_OK_AND_ASSIGN(Source source, source_from_memory_with_buffers(
                                          "case", "main", {{"b.csv", "b"}, {"a/x.csv", "x"}, {"B.csv", "B"}}));
  const auto buffers = acquired_buffers(source);
  ASSERT_EQ(buffers.size(), 4u);
  EXPECT_EQ(buffers[0]->source_id().text(), "/input");
  EXPECT_EQ(buffers[1]->name(), "B.csv");
  EXPECT_EQ(buffers[2]->name(), "a/x.csv");
  EXPECT_EQ(buffers[2]->directories(), std::vector<std::string>{"a"});
  EXPECT_EQ(buffers[3]->source_id().text(), "b.csv");
  ASSERT_ERROR_CODE("REQUEST.SOURCE.INVALID_PATH", source_from_memory_with_buffers("case", "", {{"a//b", ""}}));
}

// A buffer of several megabytes is valid UTF-8 exactly when its text is, wherever in it a fault or a
// wide character stands.
TEST(SourceBufferUtf8, ALargeBufferIsValidExactlyWhenItsWholeTextIs) {
  const std::size_t length = std::size_t{8} << 20;
  // Four-byte characters throughout, and ASCII throughout, each with one place changed.
  std::string wide;
  wide.reserve(length);
  while (wide.size() + 4 <= length) wide += "\xF0\x9F\x98\x80";
  const auto with = [](std::string text, std::size_t at, std::string_view bytes) {
    text.replace(at, bytes.size(), bytes);
    return text;
  };
  const std::string ascii(length, 'a');
  const std::size_t eighth = length / 8;
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {ascii, true},
      {wide, true},
      {with(ascii, eighth - 1, "\xC3\xA9"), true},           // a character across an eighth of the text
      {with(ascii, eighth - 1, "\xC3"), false},              // a lead byte cut off by ASCII
      {with(ascii, eighth, "\x80\x80\x80\x80"), false},      // four continuation bytes in a row
      {with(ascii, eighth + 1, "\x80"), false},              // a lone continuation byte
      {with(wide, 3 * eighth, "\xFF"), false},               // a byte UTF-8 never holds
      {with(ascii, length - 1, "\xE2"), false},              // a sequence cut off by the end
      {with(wide, 5 * eighth + 2, "a"), false},              // a four-byte character broken inside
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    ASSERT_EQ(is_valid_utf8(cases[c].text), cases[c].valid) << "case " << c;
    ASSERT_OK_AND_ASSIGN(Source source, source_from_memory("case.xiidm", cases[c].text));
    ASSERT_OK_AND_ASSIGN(SourceBufferRef primary, acquire_primary_buffer(source));
    EXPECT_EQ(primary->is_valid_utf8(), cases[c].valid) << "case " << c;
  }
}

TEST(Utf8Bom, OnlyACompleteMarkIsStripped) {
  ASSERT_OK_AND_ASSIGN(Source whole, source_from_memory("m", "\xEF\xBB\xBF" "x"));
  EXPECT_EQ(strip_utf8_bom(*acquire_primary_buffer(whole).value()), "x");
  ASSERT_OK_AND_ASSIGN(Source partial, source_from_memory("m", "\xEF\xBB"));
  EXPECT_EQ(strip_utf8_bom(*acquire_primary_buffer(partial).value()), "\xEF\xBB");
}

}  // namespace
}  // namespace kelvane::core
