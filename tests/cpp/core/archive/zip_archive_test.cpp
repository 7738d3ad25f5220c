#include "core/archive/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace kelvane::core {
namespace {

using testing::build_zip;
using testing::deflated_entry;
using testing::stored_entry;
using testing::ZipTestEntry;

std::string read_all(const ZipArchive& archive, std::size_t index, std::string* reason = nullptr) {
  ArchiveResult<ZipEntryReader> reader = archive.open_entry(index);
  EXPECT_TRUE(reader.ok());
  std::string out;
  ArchiveResult<std::size_t> read = reader.value().read(out, 1 << 20);
  if (!read.ok() && reason) *reason = read.error().reason;
  return out;
}

TEST(ZipArchive, ListsCentralDirectoryFactsAndReadsStoredAndDeflatedEntries) {
  ZipTestEntry link = stored_entry("link.xml", "EQ.xml");
  link.external_attributes = 0120777u << 16;
  const std::string bytes = build_zip({stored_entry("EQ.xml", "<rdf:RDF/>"), deflated_entry("sub/TP.xml", "topology"),
                                       stored_entry(std::string("EQ\0x.xml", 8), "nul"), link});
  ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
  ASSERT_TRUE(opened.ok()) << opened.error().reason;
  const ZipArchive& archive = opened.value();
  ASSERT_EQ(archive.entry_count(), 4u);
  const ZipEntryFacts deflated = archive.entry_facts(1).value();
  EXPECT_EQ(deflated.name, "sub/TP.xml");
  EXPECT_EQ(deflated.uncompressed_size, 8u);
  EXPECT_EQ(deflated.compressed_size, 13u);
  // The NUL inside a name arrives as it stands in the central directory.
  EXPECT_EQ(archive.entry_facts(2).value().name, std::string("EQ\0x.xml", 8));
  EXPECT_EQ(archive.entry_facts(3).value().external_attributes, 0120777u << 16);
  EXPECT_EQ(read_all(archive, 0), "<rdf:RDF/>");
  EXPECT_EQ(read_all(archive, 1), "topology");
}

TEST(ZipArchive, ReadsInPiecesUpToTheRequestedCount) {
  const std::string bytes = build_zip({deflated_entry("a.xml", "abcdefgh")});
  ZipArchive archive = std::move(ZipArchive::open(bytes)).value();
  ZipEntryReader reader = std::move(archive.open_entry(0)).value();
  std::string out;
  EXPECT_EQ(reader.read(out, 4).value(), 4u);
  EXPECT_EQ(out, "abcd");
  EXPECT_EQ(reader.read(out, 100).value(), 4u);
  EXPECT_EQ(out, "abcdefgh");
  EXPECT_EQ(reader.read(out, 100).value(), 0u);
}

TEST(ZipArchive, WrongChecksumIsReportedAtTheEndOfTheData) {
  ZipTestEntry entry = stored_entry("EQ.xml", "content");
  entry.crc = 1234;
  const std::string bytes = build_zip({entry});
  ZipArchive archive = std::move(ZipArchive::open(bytes)).value();
  std::string reason;
  read_all(archive, 0, &reason);
  EXPECT_EQ(reason, "Invalid checksum");
}

TEST(ZipArchive, RefusesEncryptedAndOtherMethodsBeforeDecoding) {
  ZipTestEntry encrypted = stored_entry("EQ.xml", "secret");
  encrypted.flags = 1;
  ZipTestEntry bzip2 = stored_entry("TP.xml", "BZh9");
  bzip2.method = 12;
  const std::string bytes = build_zip({encrypted, bzip2, stored_entry("SV.xml", "ok")});
  ZipArchive archive = std::move(ZipArchive::open(bytes)).value();
  EXPECT_FALSE(archive.open_entry(0).ok());
  EXPECT_FALSE(archive.open_entry(1).ok());
  EXPECT_TRUE(archive.open_entry(2).ok());
}

TEST(ZipArchive, RefusesBytesWithoutACentralDirectory) {
  for (const std::string& bytes : {std::string{}, std::string("PK\x03\x04 not an archive"), std::string(100, 'x')}) {
    ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().reason.empty());
  }
}

TEST(ZipArchive, CentralDirectoryNamesKeepTheirBytesAndFlags) {
  ZipTestEntry flagged = stored_entry("\xC3\xBC.xml", "x");
  flagged.flags = 0x0800;
  const std::string bytes = build_zip({stored_entry("a", ""), flagged});
  std::vector<std::string> names;
  std::vector<bool> utf8;
  ASSERT_TRUE(read_central_directory_names(bytes, names, utf8));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "\xC3\xBC.xml"}));
  EXPECT_EQ(utf8, (std::vector<bool>{false, true}));
  EXPECT_FALSE(read_central_directory_names(bytes.substr(0, bytes.size() - 30), names, utf8));
}

}  // namespace
}  // namespace kelvane::core
