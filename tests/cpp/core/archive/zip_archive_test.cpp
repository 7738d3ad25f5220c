/*
 * Tests the archive reader on small ZIP files built in memory, whose headers can be made to
 * disagree with their data or with each other. The tests fix at which stage a bad archive is
 * refused: when it is opened, when an entry is opened, or when the entry's data is read. They also
 * compare the reasons given, so a change of wording in the reader shows up here. Cases that must
 * be accepted stand beside the refusals, to keep the checks from becoming too strict.
 */
#include "core/archive/zip_archive.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace kelvane::core {
namespace {

using kelvane::testing::build_zip;
using kelvane::testing::deflated_entry;
using kelvane::testing::stored_entry;
using kelvane::testing::ZipTestEntry;

// Reads an entry with one call of up to 1 MiB, enough for the data used here. On failure it
// returns whatever was appended so far and stores the reason; on success `reason` is left alone,
// so a caller's empty string stays empty. It uses EXPECT because a gtest ASSERT cannot be used in
// a function that returns a value.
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
  // The upper 16 bits of this field hold the Unix file mode, here a symbolic link with full
  // permissions. The value has to come through unchanged for a caller to recognise links.
  link.external_attributes = 0120777u << 16;
  // The third name is given with its length of 8, since a plain C string would end at the NUL
  // after "EQ".
  const std::string bytes = build_zip({stored_entry("EQ.xml", "<rdf:RDF/>"), deflated_entry("sub/TP.xml", "topology"),
                                       stored_entry(std::string("EQ\0x.xml", 8), "nul"), link});
  ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
  ASSERT_TRUE(opened.ok()) << opened.error().reason;
  const ZipArchive& archive = opened.value();
  // Stops the test here if the count is wrong, as the indexes used below would then make no sense.
  ASSERT_EQ(archive.entry_count(), 4u);
  const ZipEntryFacts deflated = archive.entry_facts(1).value();
  EXPECT_EQ(deflated.name, "sub/TP.xml");
  EXPECT_EQ(deflated.uncompressed_size, 8u);
  // The compressed size is the larger one here, 13 against 8, so swapping the two fields would
  // fail the test.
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
  // Each read appends to `out` and returns the number of bytes added: 4 of the 8 first, then the
  // remaining 4 although 100 were asked for, then 0. Reaching the end is a successful read of
  // nothing, not an error.
  EXPECT_EQ(reader.read(out, 4).value(), 4u);
  EXPECT_EQ(out, "abcd");
  EXPECT_EQ(reader.read(out, 100).value(), 4u);
  EXPECT_EQ(out, "abcdefgh");
  EXPECT_EQ(reader.read(out, 100).value(), 0u);
}

TEST(ZipArchive, WrongChecksumIsReportedAtTheEndOfTheData) {
  ZipTestEntry entry = stored_entry("EQ.xml", "content");
  // Replaces the entry's real checksum. The archive and the entry still open, because the mismatch
  // can only be seen once the data has been read.
  entry.crc = 1234;
  const std::string bytes = build_zip({entry});
  ZipArchive archive = std::move(ZipArchive::open(bytes)).value();
  std::string reason;
  read_all(archive, 0, &reason);
  EXPECT_EQ(reason, "Invalid checksum");
}

TEST(ZipArchive, RefusesEncryptedAndOtherMethodsBeforeDecoding) {
  ZipTestEntry encrypted = stored_entry("EQ.xml", "secret");
  // Bit 0 of the flags marks an entry as encrypted; method 12 below is bzip2. Both archives
  // entries are refused one by one, so the plain third entry must still open.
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
  // The empty string and the 19-byte text are shorter than the 22 bytes of an end record. The last
  // input is long enough but holds no signature to find.
  for (const std::string& bytes : {std::string{}, std::string("PK\x03\x04 not an archive"), std::string(100, 'x')}) {
    ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().reason.empty());
  }
}

TEST(ZipArchive, CentralDirectoryNamesKeepTheirBytesAndFlags) {
  ZipTestEntry flagged = stored_entry("\xC3\xBC.xml", "x");
  // Bit 11 of the flags declares the name to be UTF-8. It is returned beside the name, whose bytes
  // are not converted.
  flagged.flags = 0x0800;
  const std::string bytes = build_zip({stored_entry("a", ""), flagged});
  std::vector<std::string> names;
  std::vector<bool> utf8;
  ASSERT_TRUE(read_central_directory_names(bytes, names, utf8));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "\xC3\xBC.xml"}));
  EXPECT_EQ(utf8, (std::vector<bool>{false, true}));
  // Cutting 30 bytes removes the 22-byte end record and the last 8 bytes of the directory before
  // it.
  EXPECT_FALSE(read_central_directory_names(bytes.substr(0, bytes.size() - 30), names, utf8));
}

// Reads a little-endian number by starting at its last byte: the bytes 34 12 give 0x1234. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended into the result.
std::uint64_t le_at(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

TEST(ZipArchive, RefusesASecondDirectoryHiddenInTheEndRecordComment) {
  // The hidden directory names each entry's data after the other entry.
  const std::string plain = build_zip({stored_entry("EQ.xml", "eq"), stored_entry("SV.xml", "sv")});
  // An end record without a comment is 22 bytes long and closes the file; the directory's offset
  // stands 16 bytes into it.
  const std::size_t end = plain.size() - 22;
  const std::size_t central_at = static_cast<std::size_t>(le_at(plain, end + 16, 4));
  std::string central = plain.substr(central_at, end - central_at);
  // Both positions are looked up before either name is replaced, since a search for "SV.xml" after
  // the first replacement would find the wrong entry. The names have equal length, so the second
  // position stays valid.
  const std::size_t first = central.find("EQ.xml");
  const std::size_t second = central.find("SV.xml");
  central.replace(first, 6, "SV.xml");
  central.replace(second, 6, "EQ.xml");
  std::string hidden = central + plain.substr(end, 22);
  const std::size_t hidden_end = central.size();
  // The hidden directory will start exactly at `plain.size()`, so its end record must state that
  // offset. Two bytes are enough for an archive of this size, and the upper two are zero.
  hidden.replace(hidden_end + 16, 4, std::string{static_cast<char>(plain.size() & 0xFF),
                                                 static_cast<char>((plain.size() >> 8) & 0xFF), '\0', '\0'});
  // The last two bytes of the plain archive are its comment length. Writing the size of `hidden`
  // there turns everything appended afterwards into the comment of the first end record, so both
  // directories can be found in one file.
  std::string bytes = plain.substr(0, plain.size() - 2);
  testing::put_le(bytes, hidden.size(), 2);
  bytes += hidden;
  ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
  // Either outcome is allowed: refusal with the exact reason, or an archive whose names match
  // their contents. Pairing the name "EQ.xml" with "sv" would mean that two directories were
  // mixed.
  if (opened.ok()) {
    // Accepted only when the names and the contents come from one directory.
    const ZipArchive& archive = opened.value();
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
      const std::string name = archive.entry_facts(i).value().name;
      EXPECT_EQ(read_all(archive, i), name == "EQ.xml" ? "eq" : "sv") << name;
    }
  } else {
    EXPECT_EQ(opened.error().reason,
              "the archive holds two central directories that disagree on entry 0 (SV.xml or EQ.xml)");
  }
}

TEST(ZipArchive, EntryInflatingPastItsStatedSizeIsRefusedThere) {
  ZipTestEntry liar = deflated_entry("big.xml", std::string(60'000, 'x'));
  // The directory states 100 bytes while the data inflates to 60,000. The archive and the entry
  // open, and the read is what fails.
  liar.declared_uncompressed = 100;
  const std::string bytes = build_zip({liar});
  ZipArchive archive = std::move(ZipArchive::open(bytes)).value();
  ZipEntryReader reader = std::move(archive.open_entry(0)).value();
  std::string out;
  const ArchiveResult<std::size_t> read = reader.read(out, 1 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().reason, "entry big.xml inflates past the 100 bytes its directory states");
  // One byte beyond the stated size is enough to notice the excess, so no more than 101 bytes may
  // reach the output.
  EXPECT_LE(out.size(), 101u);
  // An entry of exactly its stated size reads whole.
  EXPECT_EQ(read_all(std::move(ZipArchive::open(build_zip({deflated_entry("a.xml", "abc")}))).value(), 0), "abc");
}

TEST(ZipArchive, MisleadingLibraryTextsGiveReasonsNamingTheEntry) {
  ZipTestEntry oversized = stored_entry("EQ.xml", "eq");
  // The archive really has 112 bytes: 38 for the local header, name and data, 52 for the directory
  // entry and 22 for the end record. The stated million therefore runs far past its end.
  oversized.declared_compressed = 1'000'000;
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {build_zip({stored_entry("EQ.xml", "a"), stored_entry("EQ.xml", "b")}),
       "the archive holds two entries named EQ.xml"},
      {build_zip({oversized}), "entry EQ.xml states 1000000 compressed bytes at offset 0, past the end of the "
                               "archive's 112 bytes"},
  };
  for (const auto& c : cases) {
    const ArchiveResult<ZipArchive> opened = ZipArchive::open(c.bytes);
    ASSERT_FALSE(opened.ok()) << c.reason;
    EXPECT_EQ(opened.error().reason, c.reason);
  }
}

// Entries whose CRC and sizes follow their data (flag bit 3): the directory's values count, and a
// local header that states some of them anyway is accepted when each is zero or the directory's;
// anything else the local header gets wrong still refuses the archive.
TEST(ZipArchive, DataDescriptorEntriesReadByTheDirectorysSizes) {
  const std::string content = "<rdf:RDF>descriptor</rdf:RDF>";
  const std::uint32_t crc = kelvane::testing::zip_crc32(content);
  const auto size = static_cast<std::uint32_t>(content.size());
  // `local` gives the local header's own CRC, compressed size and uncompressed size, in that
  // order, while the directory keeps the true values. The last argument says whether a descriptor
  // follows the data.
  const auto entry = [&](std::uint16_t flags, std::array<std::uint32_t, 3> local, bool descriptor = true) {
    ZipTestEntry e = deflated_entry("EQ.xml", content);
    e.flags = flags;
    e.local_stated = local;
    e.descriptor = descriptor;
    return e;
  };
  // Deflating the same content once more gives the size that the case with all values equal has to
  // state.
  const auto compressed = static_cast<std::uint32_t>(deflated_entry("EQ.xml", content).data->size());
  ZipTestEntry renamed = entry(0x8, {0, 0, size});
  renamed.local_name = "SV.xml";
  ZipTestEntry wrong_crc = entry(0x8, {0, 0, size});
  // Flipping one bit guarantees a different checksum. The local header states zero for it, so the
  // archive opens and the error appears only on reading.
  wrong_crc.crc = crc ^ 1;
  const struct {
    const char* what;
    ZipTestEntry entry;
    std::string reason;  // empty: the archive opens and the entry reads whole
  } cases[] = {
      {"the uncompressed size stated (a streaming writer)", entry(0x8, {0, 0, size}), ""},
      {"every value stated and equal", entry(0x8, {crc, compressed, size}), ""},
      {"nothing stated", entry(0x8, {0, 0, 0}), ""},
      {"the CRC alone stated", entry(0x8, {crc, 0, 0}), ""},
      {"the central CRC wrong", wrong_crc, "Invalid checksum"},
      {"a stated size that differs", entry(0x8, {0, 0, size + 1}), "Zip archive inconsistent"},
      {"a stated CRC that differs", entry(0x8, {crc ^ 1, 0, size}), "Zip archive inconsistent"},
      {"sizes omitted without the flag", entry(0, {0, 0, size}, false), "Zip archive inconsistent"},
      {"another local name", renamed, "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry under test comes second, so its local header does not start at offset 0, and the
    // entry before it shows that its neighbour still reads normally.
    const std::string bytes = build_zip({stored_entry("TP.xml", "tp"), c.entry});
    ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
    // This reason belongs to opening, so there is no archive left to read from; "Invalid checksum"
    // goes on to the read below.
    if (c.reason == "Zip archive inconsistent") {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().reason, c.reason);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().reason;
    EXPECT_EQ(read_all(opened.value(), 0), "tp");
    std::string reason;
    const std::string read = read_all(opened.value(), 1, &reason);
    EXPECT_EQ(reason, c.reason);
    if (c.reason.empty()) {
      EXPECT_EQ(read, content);
    }
  }
}

// Local headers that carry a ZIP64 extra field and ask for version 4.5 where the directory asks
// for 2.0 (PowerFactory's archives): the extra's sizes count only where the local header's size
// field holds 0xFFFFFFFF; whatever else the local header gets wrong still refuses the archive.
TEST(ZipArchive, LocalZip64ExtraCountsOnlyWhereTheHeaderPointsToIt) {
  const std::string content = "<rdf:RDF>zip64 extra</rdf:RDF>";
  const auto size = static_cast<std::uint32_t>(content.size());
  const std::uint32_t crc = kelvane::testing::zip_crc32(content);
  // Builds a ZIP64 extra field of 20 bytes: the identifier, a data length of 16, then two 8-byte
  // sizes. The uncompressed size comes first here, whereas the local header states the compressed
  // one first.
  const auto zip64_extra = [](std::uint64_t uncompressed, std::uint64_t compressed) {
    std::string extra;
    kelvane::testing::put_le(extra, 0x0001, 2);
    kelvane::testing::put_le(extra, 16, 2);
    kelvane::testing::put_le(extra, uncompressed, 8);
    kelvane::testing::put_le(extra, compressed, 8);
    return extra;
  };
  const std::string zeros = zip64_extra(0, 0);
  // Version 45 means 4.5, the first to know ZIP64. The local header gets the version and the extra
  // field, and the other fields change only where a case sets them.
  const auto entry = [&](std::string extra, std::uint16_t version = 45, bool deflated = false) {
    ZipTestEntry e = deflated ? deflated_entry("EQ.xml", content) : stored_entry("EQ.xml", content);
    e.local_version = version;
    e.local_extra = std::move(extra);
    return e;
  };
  ZipTestEntry pointed = entry(zip64_extra(size, size));
  // Both size fields at 0xFFFFFFFF send the reader to the extra field. The entry is stored, so its
  // two sizes are equal.
  pointed.local_stated = std::array<std::uint32_t, 3>{crc, 0xFFFF'FFFF, 0xFFFF'FFFF};
  ZipTestEntry pointed_wrong = entry(zip64_extra(size + 1, size));
  pointed_wrong.local_stated = std::array<std::uint32_t, 3>{crc, 0xFFFF'FFFF, 0xFFFF'FFFF};
  // This extra field has room for the uncompressed size only, although the header sends the reader
  // there for both.
  std::string one_size;
  kelvane::testing::put_le(one_size, 0x0001, 2);
  kelvane::testing::put_le(one_size, 8, 2);
  kelvane::testing::put_le(one_size, size, 8);
  ZipTestEntry pointed_short = entry(one_size);
  pointed_short.local_stated = std::array<std::uint32_t, 3>{crc, 0xFFFF'FFFF, 0xFFFF'FFFF};
  ZipTestEntry lying_size = entry(zeros);
  // Neither size is 0xFFFFFFFF, so the header's own values count, and the second is one more than
  // the directory's.
  lying_size.local_stated = std::array<std::uint32_t, 3>{crc, size, size + 1};
  ZipTestEntry other_time = entry(zeros);
  other_time.local_modified = 0x5A21'0000;
  ZipTestEntry renamed = entry(zeros);
  renamed.local_name = "SV.xml";
  // Two of the extras are shaped by hand. The five bytes before `zeros` form a complete field with
  // one byte of data, so the reader has to step over it to reach the ZIP64 field. Cutting `zeros`
  // to 12 bytes leaves 8 bytes of data where its header announces 16.
  const struct {
    const char* what;
    ZipTestEntry entry;
    bool opens;
  } cases[] = {
      {"an extra of zeros beside the real sizes (stored)", entry(zeros), true},
      {"an extra of zeros beside the real sizes (deflated)", entry(zeros, 45, true), true},
      {"an extra of zeros after other extra fields", entry(std::string("\x55\x54\x01\x00\x01", 5) + zeros), true},
      {"sizes in the extra where the header points to it", pointed, true},
      {"the extra stating a size the directory does not", pointed_wrong, false},
      {"the header pointing to an extra too short for both sizes", pointed_short, false},
      {"a local size that differs from the directory's", lying_size, false},
      {"a later version without a ZIP64 extra", entry(""), false},
      {"a version past ZIP64's", entry(zeros, 63), false},
      {"an extra field running past its block", entry(zeros.substr(0, 12)), false},
      {"another local modification time", other_time, false},
      {"another local name", renamed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipTestEntry other = stored_entry("TP.xml", "tp");
    // The neighbour carries the same extra of zeros that the first case accepts, so a refusal
    // comes from the entry under test.
    other.local_version = 45;
    other.local_extra = zeros;
    const std::string bytes = build_zip({other, c.entry});
    ArchiveResult<ZipArchive> opened = ZipArchive::open(bytes);
    if (!c.opens) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().reason, "Zip archive inconsistent");
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().reason;
    EXPECT_EQ(read_all(opened.value(), 0), "tp");
    std::string reason;
    EXPECT_EQ(read_all(opened.value(), 1, &reason), content);
    // An empty reason shows that the read ended without an error, which matching content alone
    // would not prove.
    EXPECT_EQ(reason, "");
  }
}

}  // namespace
}  // namespace kelvane::core
