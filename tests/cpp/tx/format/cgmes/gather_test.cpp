/*
 * Checks how a source becomes a CGMES profile set, from recognising it to collecting its documents
 * and refusing bad ones. Sources are made in memory, from temporary folders or from public data,
 * and helper functions turn the result into one string, either the joined document names or the
 * failure text, so a table can expect either. Lower-level tests fill a `CgmesGathering` directly,
 * because its byte total, limit and names carry over from one document or archive to the next. The
 * byte limit can come from an environment variable of the process, so tests that raise it do so
 * through a scoped object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/source/source.h"
#include "core/validation/text.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "tx/format/cgmes/read/detect.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/load.h"
#include "tx/format/cgmes/read/profile_set.h"

namespace kelvane::tx {
namespace {

using kelvane::testing::build_zip;
using kelvane::testing::deflated_entry;
using kelvane::testing::stored_entry;
using kelvane::testing::TempDir;
using kelvane::testing::ZipTestEntry;

constexpr std::string_view k_header =
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:cim=\"http://iec.ch/TC57/2013/CIM-schema-cim16#\"><md:FullModel rdf:about=\"urn:uuid:1\"/></rdf:RDF>";

std::string gather_failure_text(const CaseError& error) { return display_case_error(error); }
std::string cgmes_failure(std::string_view message) { return core::str_cat("CGMES read error: ", message); }

core::Source memory_source(std::string name, std::string bytes) {
  return std::move(core::source_from_memory(std::move(name), std::move(bytes))).value();
}

core::Source folder_source(const TempDir& dir) { return std::move(core::source_from_path(dir.path().string())).value(); }

// The gathered names, or the failure text.
std::string gather_outcome(const core::Source& source) {
  // Names are joined with commas in the order of the set, so a comparison checks the order of
  // gathering as well as the members. A failure comes back through the same string, with its
  // `CGMES read error: ` prefix.
  CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(source);
  if (!set.ok()) return gather_failure_text(set.error());
  std::string names;
  for (const CgmesProfileDocument& document : set.value()) names += (names.empty() ? "" : ",") + document.name;
  return names;
}

std::string zip_outcome(const std::vector<ZipTestEntry>& entries) {
  return gather_outcome(memory_source("set.zip", build_zip(entries)));
}

// Sets KELVANE_MAX_PRIMARY_BYTES while it lives.
class PrimaryLimit {
 public:
  // The setting belongs to the whole process and replaces an earlier value. The destructor removes
  // it instead of putting the earlier value back, so nesting two of these would lose the outer
  // one.
  explicit PrimaryLimit(const char* value) { ::setenv("KELVANE_MAX_PRIMARY_BYTES", value, 1); }
  ~PrimaryLimit() { ::unsetenv("KELVANE_MAX_PRIMARY_BYTES"); }
};

TEST(CgmesNames, ExtensionKindsAndCaseNames) {
  using K = CgmesExtensionKind;
  // The last path part decides, with `/` and `\` both as separators, and case is ignored. A part
  // that is nothing but `.xml` has no extension. A trailing `.` is passed over, so `x.xml/.` is
  // XML, while `..` has no extension.
  const std::pair<std::string_view, std::optional<K>> kinds[] = {
      {"EQ.XML", K::xml},     {"set.Zip", K::zip},    {"a/b\\c.xml", K::xml}, {"a.xmlx", std::nullopt},
      {"a.", std::nullopt},   {"a.z1p", std::nullopt}, {".xml", std::nullopt}, {"dir/.xml", std::nullopt},
      {"x.xml/.", K::xml},    {"x.xml/..", std::nullopt}, {"", std::nullopt},  {"a.\xC3\xBCx", std::nullopt},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(cgmes_extension_kind(name), kind) << name;
  const std::pair<std::string_view, std::optional<std::string>> case_names[] = {
      {"grid/north.case.zip", "north.case"}, {"set/", "set"}, {".zip", ".zip"}, {"grid/..", std::nullopt},
      {"EQ", "EQ"},                          {"/", std::nullopt},
  };
  for (const auto& [name, expected] : case_names) EXPECT_EQ(cgmes_case_name(name), expected) << name;
}

TEST(CgmesGathering, DeclarationSearch) {
  // The flag says whether the text passes. The search works on raw bytes and not on parsed XML: a
  // declaration inside a comment, CDATA or an attribute is refused too, in mixed letter case as
  // well. The keyword has to follow `<!` at once, so `<! DOCTYPE` passes, and so does the cut-off
  // `<!doctyp`.
  const std::pair<std::string_view, bool> cases[] = {
      {"<!-- <!DocType x> --><rdf:RDF/>", false},
      {"<!-- <! DOCTYPE x> --><rdf:RDF/>", true},
      {"<![CDATA[<!eNtItY]]>", false},
      {"<a b='<!doctype'/>", false},
      {"\xFF\xFE<!ENTITY", false},
      {"<!doctyp", true},
      // Every "<!" is looked at, whatever marks come before and between.
      {"<!x><!DOCTYPE a>", false},
      {"a!b!<!--x--><!entity", false},
      {"!doctype !entity", true},
      {"!", true},
      {"<!", true},
      {"<a>!<!-- -->!</a>", true},
      {"<<!Entity", false},
  };
  for (const auto& [text, passes] : cases) EXPECT_EQ(reject_cgmes_dtd(text).ok(), passes) << text;
  // A document that is not UTF-8 and declares an entity is refused for the declaration.
  EXPECT_EQ(gather_outcome(memory_source("EQ.xml", "\xFF<!ENTITY x>")),
            cgmes_failure("CGMES XML must not contain a DTD or entity declaration"));
}

TEST(CgmesGathering, AdmissionLimitsInOrder) {
  CgmesGathering gathering;
  // Distinct names are needed to fill the count, as equal names with equal bytes would merge into
  // one document. `0.xml` to `4095.xml` are accepted and the next one is refused.
  for (std::size_t i = 0; i < MAX_CGMES_DOCUMENTS; ++i) {
    ASSERT_TRUE(add_cgmes_profile_document(gathering, "d", core::str_cat(i, ".xml"), "").ok());
  }
  EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(gathering, "d", "last.xml", "").error()),
            cgmes_failure("CGMES profile set contains more than 4096 XML documents"));

  CgmesGathering sized;
  // One byte short of the limit, so the single space added next lands exactly on it. The limit
  // itself is allowed; one byte more is not.
  const std::string big(MAX_CGMES_PROFILE_BYTES - 1, ' ');
  ASSERT_TRUE(add_cgmes_profile_document(sized, "big.xml", "big.xml", big).ok());
  ASSERT_TRUE(add_cgmes_profile_document(sized, "one.xml", "one.xml", " ").ok());
  EXPECT_EQ(sized.total_bytes, MAX_CGMES_PROFILE_BYTES);
  // One byte more fails for the size even though the document would also fail later checks.
  EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(sized, "bad.xml", "big.xml", "\xFF").error()),
            cgmes_failure("CGMES profile data exceeds the 64 MiB input limit"));

  // Names are compared with `\` read as `/` and letter case folded, so `sub\EQ.xml` and
  // `SUB/eq.XML` are the same name. The bytes differ here, which makes it a refusal, and the
  // message gives the later name as it was spelled.
  CgmesGathering named;
  ASSERT_TRUE(add_cgmes_profile_document(named, "x", "sub\\EQ.xml", "").ok());
  EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(named, "y", "SUB/eq.XML", "<a/>").error()),
            cgmes_failure("CGMES profile set contains duplicate normalized name SUB/eq.XML"));
  // The same bytes under the same name are the same document, taken once.
  EXPECT_TRUE(add_cgmes_profile_document(named, "v", "Sub/Eq.xml", "").ok());
  EXPECT_EQ(named.documents.size(), 1U);
  EXPECT_EQ(named.documents.front().identical_copies, std::vector<std::string>{"v"});
  // Folding covers ASCII letters only: the capital and the small u with umlaut, C3 9C and C3 BC,
  // stay two names.
  EXPECT_TRUE(add_cgmes_profile_document(named, "z", "sub/\xC3\x9C.xml", "").ok());
  EXPECT_TRUE(add_cgmes_profile_document(named, "w", "sub/\xC3\xBC.xml", "").ok());
  // E2 opens a three-byte sequence and the text ends after two of them, so it is incomplete, at
  // column 3 after `ab`. In the next case C3 is followed by `(`, which can't continue it, so the
  // sequence is invalid, at column 2.
  EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(named, "bad.xml", "bad.xml", "ab\xE2\x82").error()),
            cgmes_failure("bad.xml is not UTF-8 XML: incomplete utf-8 byte sequence at line 1 column 3; the file must be UTF-8"));
  EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(named, "bad2.xml", "bad2.xml", "a\xC3(").error()),
            cgmes_failure("bad2.xml is not UTF-8 XML: invalid utf-8 sequence of 1 bytes at line 1 column 2; the file must be UTF-8"));
}

TEST(CgmesGathering, SingleSources) {
  const std::string archive = build_zip({stored_entry("EQ.xml", std::string{k_header})});
  // Content can make a source an archive, and so can its name: `case.dat` holds a ZIP behind a
  // byte order mark and is opened as one, while `case.zip` with plain XML still goes to the
  // archive reader and fails. `two` and `eq.txt` show that a single document needs no XML
  // extension.
  const std::pair<core::Source, std::string> cases[] = {
      {memory_source("case.dat", "\xEF\xBB\xBF" + archive), "case.dat/EQ.xml"},
      {memory_source("case.zip", "<rdf:RDF/>"), ""},
      {memory_source("bom.xml", "\xEF\xBB\xBF"), "bom.xml"},
      {memory_source("two", "ab"), "two"},
      {memory_source("eq.txt", std::string{k_header}), "eq.txt"},
  };
  EXPECT_EQ(gather_outcome(cases[0].first), cases[0].second);
  EXPECT_TRUE(gather_outcome(cases[1].first).starts_with(cgmes_failure("cannot read archive case.zip: ")));
  for (std::size_t i = 2; i < std::size(cases); ++i) EXPECT_EQ(gather_outcome(cases[i].first), cases[i].second);
  CaseResult<CgmesProfileSet> bom = collect_cgmes_profile_set(cases[2].first);
  EXPECT_EQ(bom.value().front().content(), "");
  CaseResult<CgmesProfileSet> two = collect_cgmes_profile_set(cases[3].first);
  EXPECT_EQ(two.value().front().content(), "ab");
}

TEST(CgmesGathering, Folders) {
  TempDir dir;
  // In a folder the extension decides: `.xml` counts as a name without one, and `notes.txt` is
  // passed over, so this folder has no documents, even though `.xml` holds a good header.
  dir.write(".xml", std::string{k_header});
  dir.write("notes.txt", "x");
  EXPECT_EQ(gather_outcome(folder_source(dir)), cgmes_failure("the source contains no CGMES XML profile documents"));
  dir.write("EQ.xml", "\xEF\xBB\xBF<a/>");
  dir.write("empty.xml", "");
  dir.write("sub/EQ.xml", "<b/>");
  EXPECT_EQ(gather_outcome(folder_source(dir)), "EQ.xml,empty.xml,sub/EQ.xml");
  CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(folder_source(dir));
  EXPECT_EQ(set.value().front().content(), "<a/>");
  // Archives in a folder add to the same set, and their entries are compared by the name inside
  // the archive. `set.zip` comes before `sub/`, so its `sub/eq.xml` is taken first and the
  // folder's `sub/EQ.xml` is the one refused.
  dir.write("set.zip", build_zip({stored_entry("sub/eq.xml", "<c/>")}));
  EXPECT_EQ(gather_outcome(folder_source(dir)), cgmes_failure("CGMES profile set contains duplicate normalized name sub/EQ.xml"));
  // Needs a file system that tells letter case apart, so that the two writes make two files. With
  // equal bytes they count as one document, under the name that sorts first; with different bytes
  // they are a duplicate.
  TempDir cased;
  cased.write("EQ.xml", "<a/>");
  cased.write("eq.XML", "<a/>");
  EXPECT_EQ(gather_outcome(folder_source(cased)), "EQ.xml");
  cased.write("eq.XML", "<b/>");
  EXPECT_EQ(gather_outcome(folder_source(cased)), cgmes_failure("CGMES profile set contains duplicate normalized name eq.XML"));
}

TEST(CgmesZipIntake, EntryRules) {
  // ZIP keeps the Unix file mode in the upper 16 bits of the external attributes. 0120777 is a
  // symbolic link and is refused; 0140777 is a socket and is read like a plain file.
  auto with_attributes = [](std::string name, std::uint32_t mode) {
    ZipTestEntry entry = stored_entry(std::move(name), "<a/>");
    entry.external_attributes = mode << 16;
    return entry;
  };
  auto with_sizes = [](std::string name, std::uint32_t compressed, std::uint32_t uncompressed) {
    ZipTestEntry entry = deflated_entry(std::move(name), "abcd");
    entry.declared_compressed = compressed;
    entry.declared_uncompressed = uncompressed;
    return entry;
  };
  // The wrong checksum shows whether an entry was decompressed and checked at all: `EQ.xml` fails
  // on it, while `notes.txt` is passed over without a complaint.
  auto with_crc = [](std::string name) {
    ZipTestEntry entry = stored_entry(std::move(name), "<a/>");
    entry.crc = 7;
    return entry;
  };
  // Bit 0 of the flags marks an entry as encrypted. A directory holds no document, yet an
  // encrypted one still makes the whole archive fail.
  ZipTestEntry encrypted_directory = stored_entry("dir/", "");
  encrypted_directory.flags = 1;
  ZipTestEntry bzip2 = stored_entry("EQ.xml", "BZh91AY&SY");
  bzip2.method = 12;
  const std::string inner = build_zip({stored_entry("x.xml", "<a/>")});
  const std::string artifact_message =
      "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH: artifact paths must be bounded portable relative paths with slash "
      "separators";
  // An empty expectation stands for a set without XML documents. The size cases show a ratio limit
  // of 200: 9 packed bytes may state 9 * 200 = 1800 bytes but not 1801, and 0 packed bytes can't
  // state 4. An entry counts as a nested archive by its content, so `readme.txt` is refused, while
  // `inner.zip` holding plain text is passed over and the three bytes of `tiny.xml` are too few to
  // tell. Names with a NUL byte need explicit lengths, 8 and 34, or the string would end there.
  const std::pair<std::vector<ZipTestEntry>, std::string> cases[] = {
      {{stored_entry("../", ""), stored_entry("EQ.xml", "<a/>")}, "set.zip/EQ.xml"},
      {{stored_entry("../EQ.xml", "<a/>")}, cgmes_failure("unsafe archive entry name ../EQ.xml")},
      {{stored_entry("./EQ.xml", "<a/>")}, cgmes_failure("unsafe archive entry name ./EQ.xml")},
      {{stored_entry("/EQ.xml", "<a/>")}, cgmes_failure("unsafe archive entry name /EQ.xml")},
      {{stored_entry("a:EQ.xml", "<a/>")}, cgmes_failure("unsafe archive entry name a:EQ.xml")},
      {{stored_entry(std::string("EQ\0x.xml", 8), "<a/>")},
       cgmes_failure(std::string("unsafe archive entry name EQ\0x.xml", 34))},
      {{stored_entry("a//EQ.xml", "<a/>")}, cgmes_failure(artifact_message)},
      {{stored_entry("a/./EQ.xml", "<a/>")}, cgmes_failure(artifact_message)},
      {{stored_entry("", "")}, cgmes_failure(artifact_message)},
      {{with_attributes("EQ.xml", 0120777)}, cgmes_failure("archive set.zip contains symbolic link EQ.xml")},
      {{with_attributes("EQ.xml", 0140777)}, "set.zip/EQ.xml"},
      {{with_sizes("data.bin", 9, 1800)}, ""},
      {{with_sizes("data.bin", 9, 1801)}, cgmes_failure("archive entry data.bin exceeds the CGMES decompression limits")},
      {{with_sizes("data.bin", 0, 4)}, cgmes_failure("archive entry data.bin exceeds the CGMES decompression limits")},
      {{stored_entry("empty.xml", "")}, "set.zip/empty.xml"},
      {{stored_entry("EQ.xml", "<a/>"), encrypted_directory},
       cgmes_failure("cannot read entry 1 from set.zip: Encryption method not supported")},
      {{bzip2}, cgmes_failure("cannot read entry 0 from set.zip: Compression method not supported")},
      {{with_crc("EQ.xml")}, cgmes_failure("cannot decompress EQ.xml: Invalid checksum")},
      {{with_crc("notes.txt"), stored_entry("EQ.xml", "<a/>")}, "set.zip/EQ.xml"},
      {{stored_entry("EQ.xml", inner)}, cgmes_failure("archive set.zip contains nested archive EQ.xml")},
      {{stored_entry("readme.txt", inner)}, cgmes_failure("archive set.zip contains nested archive readme.txt")},
      {{stored_entry("inner.zip", "not an archive"), stored_entry("tiny.xml", "PK\x03")}, "set.zip/tiny.xml"},
      {{stored_entry("EQ.xml", "<a/>"), stored_entry("eq.xml", "<b/>")},
       cgmes_failure("CGMES profile set contains duplicate normalized name eq.xml")},
      {{stored_entry("EQ.xml", "<a/>"), stored_entry("eq.xml", "<a/>")}, "set.zip/EQ.xml"},
      {{stored_entry("d/EQ.xml", "\xEF\xBB\xBF<a/>")}, "set.zip/d/EQ.xml"},
  };
  for (const auto& [entries, expected] : cases) {
    const std::string outcome = zip_outcome(entries);
    if (expected.empty()) {
      EXPECT_EQ(outcome, cgmes_failure("the source contains no CGMES XML profile documents"));
    } else {
      EXPECT_EQ(outcome, expected) << entries.front().name;
    }
  }
  // Entries of an archive keep their byte order mark, whereas files in a folder and single sources
  // lose it, so `content()` can come in both forms.
  CaseResult<CgmesProfileSet> bom =
      collect_cgmes_profile_set(memory_source("set.zip", build_zip({stored_entry("EQ.xml", "\xEF\xBB\xBF<a/>")})));
  EXPECT_EQ(bom.value().front().content(), "\xEF\xBB\xBF<a/>");
}

TEST(CgmesZipIntake, EntryCountAndArchiveSize) {
  std::vector<ZipTestEntry> entries;
  // Directories count as entries: 4096 of them and one document make 4097. Taking one directory
  // away leaves exactly 4096, which is allowed.
  for (int i = 0; i < 4096; ++i) entries.push_back(stored_entry(core::str_cat("d", i, "/"), ""));
  entries.push_back(stored_entry("EQ.xml", "<a/>"));
  EXPECT_EQ(zip_outcome(entries), cgmes_failure("archive set.zip contains more than 4096 entries"));
  entries.erase(entries.begin());
  EXPECT_EQ(zip_outcome(entries), "set.zip/EQ.xml");
  // An archive one byte over the limit is refused before it is parsed.
  const std::string over(MAX_CGMES_PROFILE_BYTES + 1, 'x');
  EXPECT_EQ(gather_outcome(memory_source("big.zip", over)),
            cgmes_failure("archive big.zip exceeds the 67108864 byte input limit"));
}

// A file of `size` bytes.
void write_file(const std::string& path, std::size_t size, char fill) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper alone, which has to return void for that; the test
  // that called it goes on.
  ASSERT_NE(file, nullptr);
  const std::string block(1 << 20, fill);
  for (std::size_t written = 0; written < size;) {
    const std::size_t piece = std::min(block.size(), size - written);
    ASSERT_EQ(std::fwrite(block.data(), 1, piece, file), piece);
    written += piece;
  }
  std::fclose(file);
}

TEST(CgmesGathering, SizeRefusalsOfFoldersSayWhatTheSetNeeds) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  write_file(dir / "a_EQ.xml", MAX_CGMES_PROFILE_BYTES / 2, ' ');
  write_file(dir / "b_TP.xml", MAX_CGMES_PROFILE_BYTES / 2 + 1, ' ');
  // The source's own budget is met first; the refusal is the set's, with the bytes it needs.
  std::uint64_t needed = 0;
  CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(folder_source(dir), &needed);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(gather_failure_text(set.error()), cgmes_failure("CGMES profile data exceeds the 64 MiB input limit"));
  EXPECT_EQ(needed, MAX_CGMES_PROFILE_BYTES + 1);
  // The read restates the refusal with the setting and the bytes in its details.
  ReaderContext context;
  CaseResult<BalancedNetwork> read = gather_cgmes_profile_set(folder_source(dir), context);
  ASSERT_FALSE(read.ok());
  ASSERT_EQ(context.findings.size(), 1u);
  const core::Diagnostic& restated = context.findings[0];
  EXPECT_EQ(restated.message, "CGMES read error: CGMES profile data exceeds the 64 MiB input limit");
  EXPECT_EQ(restated.severity, core::Severity::Error);
  EXPECT_EQ(restated.details.at("setting").json_text(), "\"KELVANE_MAX_PRIMARY_BYTES\"");
  EXPECT_EQ(restated.details.at("bytes_needed").json_text(), std::to_string(MAX_CGMES_PROFILE_BYTES + 1));
  // A set within the raised limit gathers.
  const PrimaryLimit raised("134217728");
  EXPECT_EQ(gather_outcome(folder_source(dir)), "a_EQ.xml,b_TP.xml");
}

TEST(CgmesGathering, UnicodeLeftToTheReadIsRefusedAsTheGatheringRefusesIt) {
  const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + std::string(k_header);
  // The closing tag does not match, but the bytes are valid UTF-8, so gathering accepts the
  // document and loading refuses it.
  const std::string malformed = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><a></b></rdf:RDF>";
  const std::string in_comment = std::string(k_header) + "<!-- \xFF -->";
  const std::string in_cdata = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><a><![CDATA[\xC0\x80]]></a></rdf:RDF>";
  const std::string cut_short = std::string(k_header) + "\xE2\x82";
  const std::string declared = "<!DOCTYPE r>" + std::string(k_header);
  // The declared encoding does not excuse the byte E9: the expected refusal is still the one for
  // text that is not UTF-8.
  const std::string single_byte = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + std::string(k_header) + "<!-- \xE9 -->";
  // The malformed document's own refusal, as loading it alone gives it.
  const std::string malformed_refusal =
      gather_failure_text(load_cgmes_document(CgmesProfileDocument{"a_EQ.xml", malformed}).error());
  // Works out the position from the text instead of fixing numbers, so the documents can change.
  // `bad` has to occur in `text`, and its first occurrence has to be the first faulty byte.
  const auto invalid_at = [](std::string_view name, const std::string& text, std::string_view bad) {
    const core::TextPosition at = core::text_position_of(text, text.find(bad));
    return cgmes_failure(core::str_cat(name, " is not UTF-8 XML: invalid utf-8 sequence of 1 bytes at line ", at.line,
                                       " column ", at.column, "; the file must be UTF-8"));
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // listed in name order
    std::string refusal;
  };
  const Case cases[] = {
      // A later document that is not UTF-8 is refused before an earlier one's malformed XML.
      {{{"a_EQ.xml", malformed}, {"b_TP.xml", in_comment}}, invalid_at("b_TP.xml", in_comment, "\xFF")},
      // Bytes that the reader's own scanner leaves to expat, and a sequence cut short at the end.
      {{{"a_EQ.xml", in_cdata}}, invalid_at("a_EQ.xml", in_cdata, "\xC0")},
      {{{"a_EQ.xml", good}, {"b_TP.xml", cut_short}},
       cgmes_failure(core::str_cat("b_TP.xml is not UTF-8 XML: incomplete utf-8 byte sequence at line ",
                                   core::text_position_of(cut_short, cut_short.size() - 2).line, " column ",
                                   core::text_position_of(cut_short, cut_short.size() - 2).column,
                                   "; the file must be UTF-8"))},
      // An earlier document that is not UTF-8 is refused before a later one's declaration.
      {{{"a_EQ.xml", in_comment}, {"b_TP.xml", declared}}, invalid_at("a_EQ.xml", in_comment, "\xFF")},
      // A document the reader reads in another encoding is checked while gathering.
      {{{"a_EQ.xml", malformed}, {"b_TP.xml", single_byte}}, invalid_at("b_TP.xml", single_byte, "\xE9")},
      // Valid UTF-8 throughout: the read's own refusal stands.
      {{{"a_EQ.xml", malformed}, {"b_TP.xml", good}}, malformed_refusal},
  };
  for (const Case& test : cases) {
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    for (const auto& [name, text] : test.files) dir.write(name, text);
    // The read refuses the set as a gathering that checks every document does, with nothing else
    // recorded.
    ReaderContext context;
    CaseResult<BalancedNetwork> read = gather_cgmes_profile_set(folder_source(dir), context);
    ASSERT_FALSE(read.ok()) << test.refusal;
    EXPECT_EQ(gather_failure_text(read.error()), test.refusal);
    EXPECT_TRUE(context.findings.empty()) << test.refusal;
    // Just the encoding refusals can be compared with a plain gathering, since that one does not
    // parse the XML and would accept the malformed document.
    if (test.refusal.find("not UTF-8") != std::string::npos) {
      EXPECT_EQ(gather_outcome(folder_source(dir)), test.refusal);
    }
  }
  // Which documents a gathering for the read leaves unchecked: those read from files as UTF-8.
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  dir.write("a_EQ.xml", good);
  dir.write("b_TP.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + std::string(k_header));
  // The third argument leaves the UTF-8 check of such files to the read and marks them
  // `utf8_unchecked`. `b_TP.xml` states another encoding, so it is checked at once and not marked.
  CaseResult<CgmesProfileSet> marked = collect_cgmes_profile_set(folder_source(dir), nullptr, true);
  ASSERT_TRUE(marked.ok());
  EXPECT_TRUE(marked.value()[0].utf8_unchecked);
  EXPECT_FALSE(marked.value()[1].utf8_unchecked);
  EXPECT_FALSE(unchecked_utf8_refusal(marked.value()));
  CaseResult<CgmesProfileSet> checked = collect_cgmes_profile_set(folder_source(dir));
  ASSERT_TRUE(checked.ok());
  EXPECT_FALSE(checked.value()[0].utf8_unchecked);
}

TEST(CgmesZipIntake, EntriesBeyondTheBudget) {
  // Declared within the limits, yet beyond what the set has left.
  ZipTestEntry second = deflated_entry("TP.xml", "<a/>");
  // The entry states 20 bytes where the set has 10 left. Its real content, 4 bytes, would fit, so
  // it is the stated size that is held against the budget; 20 from 9 packed bytes is within the
  // ratio limit.
  second.declared_uncompressed = 20;
  second.declared_compressed = 9;
  CgmesGathering gathering;
  gathering.total_bytes = MAX_CGMES_PROFILE_BYTES - 10;
  EXPECT_EQ(gather_failure_text(read_cgmes_zip(gathering, "set.zip", build_zip({second})).error()),
            cgmes_failure("CGMES profile data exceeds the 64 MiB input limit"));
  // An entry that understates its size is refused one byte past the size it states.
  ZipTestEntry bomb = stored_entry("EQ.xml", std::string(64, 'a'));
  // States 8 bytes but holds 64. The 8 fit into the 16 left, so the entry gets past the budget
  // check and the refusal comes while it is read, at the stated size.
  bomb.declared_uncompressed = 8;
  bomb.declared_compressed = 64;
  CgmesGathering nearly_full;
  nearly_full.total_bytes = MAX_CGMES_PROFILE_BYTES - 16;
  const CaseResult<void> refused = read_cgmes_zip(nearly_full, "set.zip", build_zip({bomb}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(gather_failure_text(refused.error()),
            cgmes_failure("cannot decompress EQ.xml: entry EQ.xml inflates past the 8 bytes its directory states"));
}

TEST(CgmesZipIntake, RaisedPrimaryLimitRaisesEveryBudget) {
  TempDir dir;
  const std::string big(MAX_CGMES_PROFILE_BYTES, ' ');
  dir.write("EQ.xml", big);
  dir.write("TP.xml", "<a/>");
  // The files of one folder share the source's budget, the set's limit: going past it is the set's refusal.
  EXPECT_EQ(gather_outcome(folder_source(dir)), cgmes_failure("CGMES profile data exceeds the 64 MiB input limit"));
  CgmesGathering gathering;
  ASSERT_TRUE(add_cgmes_profile_document(gathering, "EQ.xml", "EQ.xml", big).ok());
  EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(gathering, "TP.xml", "TP.xml", "<a/>").error()),
            cgmes_failure("CGMES profile data exceeds the 64 MiB input limit"));
  {
    PrimaryLimit raised{"100000000"};
    EXPECT_EQ(gather_outcome(folder_source(dir)), "EQ.xml,TP.xml");
  }
  {
    // Two bytes above the default, so 67108864 + 4 still goes over. The message then gives bytes,
    // since the limit is no longer the 64 MiB one.
    PrimaryLimit raised{"67108866"};
    EXPECT_EQ(cgmes_byte_limit(core::primary_byte_limit_from_environment()), 67'108'866u);
    dir.write("SV.xml", "<a/>");
    EXPECT_EQ(gather_outcome(folder_source(dir)),
              cgmes_failure("CGMES profile data exceeds the 67108866 byte input limit"));
    CgmesGathering gathering;
    gathering.byte_limit = cgmes_byte_limit(core::primary_byte_limit_from_environment());
    ASSERT_TRUE(add_cgmes_profile_document(gathering, "EQ.xml", "EQ.xml", big).ok());
    EXPECT_EQ(gather_failure_text(add_cgmes_profile_document(gathering, "TP.xml", "TP.xml", "<a/>").error()),
              cgmes_failure("CGMES profile data exceeds the 67108866 byte input limit"));
    // One byte over the raised limit, and not an archive at all; the size is refused before the
    // contents are looked at.
    EXPECT_EQ(gather_failure_text(read_cgmes_zip(gathering, "big.zip", std::string(67'108'867, 'x')).error()),
              cgmes_failure("archive big.zip exceeds the 67108866 byte input limit"));
  }
}

TEST(CgmesDetection, NamesAndMarkers) {
  const std::string header{k_header};
  const std::string cim100 =
      "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\"><md:FullModel rdf:about=\"#_1\"/></rdf:RDF>";
  // For XML the name has to end in `.xml` and the three marks have to appear in the first bytes,
  // in exact case; in `late.xml` they begin too near the end of that window. For `.zip` the name
  // is enough, even with no bytes. Marks of both CIM releases together are accepted.
  const std::pair<core::Source, bool> cases[] = {
      {memory_source("case.xml", header), true},
      {memory_source("case.xml", "\xEF\xBB\xBF" + cim100), true},
      {memory_source("case.txt", header), false},
      {memory_source("case.rdf", header), false},
      {memory_source("case.zip", ""), true},
      {memory_source("lower.xml", "<rdf:rdf CIM-schema-cim16 FullModel>"), false},
      {memory_source("nofull.xml", "<rdf:RDF CIM-schema-cim16>"), false},
      {memory_source("late.xml", std::string(CGMES_SNIFF_BYTES - 10, ' ') + header), false},
      {memory_source("both.xml", "rdf:RDF CIM-schema-cim16 CIM100# FullModel"), true},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(is_cgmes_source(source), expected) << source.name();
  const std::string markers = "rdf:RDF CIM100# FullModel";
  // The marks end on the last byte of the window here and are found; one more space pushes the
  // final letter out and they are not.
  EXPECT_TRUE(has_cgmes_markers(std::string(CGMES_SNIFF_BYTES - markers.size(), ' ') + markers));
  EXPECT_FALSE(has_cgmes_markers(std::string(CGMES_SNIFF_BYTES - markers.size() + 1, ' ') + markers));

  TempDir zipped;
  zipped.write("notes.txt", header);
  zipped.write("a.ZIP", "");
  EXPECT_TRUE(is_cgmes_source(folder_source(zipped)));
  TempDir late;
  late.write("EQ.xml", "\xEF\xBB\xBF" + std::string(CGMES_SNIFF_BYTES, ' ') + header);
  EXPECT_FALSE(is_cgmes_source(folder_source(late)));
  late.write("TP.xml", header);
  // One matching XML file is enough; `EQ.xml` still has its marks too late.
  EXPECT_TRUE(is_cgmes_source(folder_source(late)));
}

TEST(CgmesGathering, PeerExportsAsFoldersAndArchives) {
  const std::filesystem::path root = kelvane::testing::public_data_dir() / "cgmes";
  for (const char* folder : {"ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "four_substations_node_breaker_cgmes_3_0"}) {
    SCOPED_TRACE(folder);
    const core::Source source = std::move(core::source_from_path((root / folder).string())).value();
    EXPECT_TRUE(is_cgmes_source(source));
    CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(source);
    ASSERT_TRUE(set.ok()) << gather_failure_text(set.error());
    ASSERT_EQ(set.value().size(), 4u);
    for (const CgmesProfileDocument& document : set.value()) EXPECT_TRUE(has_cgmes_markers(document.content()));
  }
  const core::Source zipped = std::move(core::source_from_path((root / "ieee14_cgmes_3_0.zip").string())).value();
  EXPECT_TRUE(is_cgmes_source(zipped));
  CaseResult<CgmesProfileSet> set = collect_cgmes_profile_set(zipped);
  ASSERT_TRUE(set.ok()) << gather_failure_text(set.error());
  ASSERT_EQ(set.value().size(), 4u);
  // The archive's documents are the folder's, byte for byte.
  const core::Source folder =
      std::move(core::source_from_path((root / "ieee14_cgmes_3_0").string())).value();
  CaseResult<CgmesProfileSet> unpacked = collect_cgmes_profile_set(folder);
  ASSERT_TRUE(unpacked.ok());
  for (const CgmesProfileDocument& document : set.value()) {
    const std::string member = document.name.substr(document.name.rfind('/') + 1);
    const auto same = std::find_if(unpacked.value().begin(), unpacked.value().end(),
                                   [&](const CgmesProfileDocument& other) { return other.name == member; });
    // Has to stop the test on a missing document, because `same` is dereferenced next.
    ASSERT_NE(same, unpacked.value().end()) << document.name;
    EXPECT_EQ(same->content(), document.content()) << document.name;
  }
}

}  // namespace
}  // namespace kelvane::tx
