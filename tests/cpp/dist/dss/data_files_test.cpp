// Tests of the data files an OpenDSS script names: the names in property values, their reading
// under the include containment and the bytes the network carries.
#include "dist/dss/data_files.h"

#include <gtest/gtest.h>

#include <bit>

#include "core/source/acquisition.h"
#include "dist/dss/read.h"
#include "support/test_support.h"

namespace kelvane::dist {
namespace {

using kelvane::testing::TempDir;

// Cuts the name out of the value by the returned begin and size, so the cases below check the
// reported range itself. Gives nullopt when the value names no file.
std::optional<std::string> named_file(std::string_view property, std::string_view value) {
  const std::optional<DssDataFileName> file = find_dss_data_file(property, value);
  if (!file) return std::nullopt;
  return std::string(value.substr(file->begin, file->size));
}

TEST(DssDataFiles, NamesInPropertyValues) {
  EXPECT_EQ(named_file("mult", "file=shape.csv"), "shape.csv");
  // Blanks around the keyword and the equals sign are skipped, and an unquoted name ends at the
  // next blank, so col=2 stays out of it.
  EXPECT_EQ(named_file("mult", " File = a/b.csv col=2"), "a/b.csv");
  EXPECT_EQ(named_file("qmult", "sngfile=q.sng"), "q.sng");
  EXPECT_EQ(named_file("mult", "DblFile=\"with blank.dbl\""), "with blank.dbl");
  // Here the property itself announces a file, so the whole value is the name, less any enclosing
  // brackets.
  EXPECT_EQ(named_file("CSVFile", "curve.csv"), "curve.csv");
  EXPECT_EQ(named_file("pqcsvfile", "[pq.csv]"), "pq.csv");
  EXPECT_EQ(named_file("mult", "0.5 1.0"), std::nullopt);
  // The keyword has to match as a whole word: profile merely ends in file.
  EXPECT_EQ(named_file("mult", "profile=x"), std::nullopt);
  EXPECT_EQ(named_file("kw", "10"), std::nullopt);
  EXPECT_TRUE(find_dss_data_file("mult", "file=\"x.csv\"")->quoted);
  // Backslashes become slashes, a "." step drops out and b is cancelled by the ".." after it. A
  // leading ".." has nothing to cancel and stays, as the next case shows.
  EXPECT_EQ(dss_data_file_key("a\\.\\b\\..\\c.csv"), "a/c.csv");
  EXPECT_EQ(dss_data_file_key("../x.csv"), "../x.csv");
}

// The numbers a shape reads from a file: a text field of each line (a blank line or a missing
// field reads 0), binary values after their hours, and no more points than asked for.
TEST(DssDataFiles, NumbersReadAsTheEngineReadsThem) {
  using Kind = DssFileNumbersForm::Kind;
  // Packs the values lowest byte first by shifting, so the bytes do not depend on the host's byte
  // order: 1.0 as a single is 0x3F800000 and gives 00 00 80 3F.
  const auto binary = [](std::initializer_list<double> values, bool singles) {
    std::string bytes;
    for (const double value : values) {
      if (singles) {
        const auto word = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((word >> (8 * k)) & 0xFF));
      } else {
        const auto word = std::bit_cast<std::uint64_t>(value);
        for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((word >> (8 * k)) & 0xFF));
      }
    }
    return bytes;
  };
  // A nullopt in numbers means the text could not be read as numbers, while an empty vector is a
  // read that found no whole value.
  struct Case {
    std::string bytes;
    DssFileNumbersForm form;
    std::size_t count;
    std::optional<std::vector<double>> numbers;
  };
  // In the second case the header line is skipped and column 3 gives 2 and 1.8, then 0 for the
  // line that has one field. In the first binary case the doubles go in pairs of hour and value,
  // so 0, 7, 1, -9.5 gives 7 and -9.5, and the lone hour 2 gives no point. Five bytes of a double
  // give nothing.
  const std::vector<Case> cases{
      {"1\n4.25, 9\n\n2\n", {}, 9, std::vector<double>{1, 4.25, 0, 2}},
      {"t,p,q\r\n0,7,2\r\n1 -9.5\t1.8\r\n2\n", {Kind::text, 3, true, 1}, 9, std::vector<double>{2, 1.8, 0}},
      {"0, 7\n1, 8\n2, 9\n", {Kind::text, 2, false, 1}, 2, std::vector<double>{7, 8}},
      {"p\n7\n", {}, 9, std::nullopt},
      {"7;1\n", {}, 9, std::nullopt},
      {binary({0, 7, 1, -9.5, 2}, false), {Kind::doubles, 1, false, 2}, 9, std::vector<double>{7, -9.5}},
      {binary({7, -9.5, 6.5}, true), {Kind::singles, 1, false, 1}, 2, std::vector<double>{7, -9.5}},
      {binary({7}, false).substr(0, 5), {Kind::doubles, 1, false, 1}, 9, std::vector<double>{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_dss_file_numbers(c.bytes, c.form, c.count), c.numbers) << c.bytes;
  }
}

// The network with its data files attached, and the include findings as "code: message" in the
// order they were reported.
struct Read {
  MulticonductorNetworkTables network;
  std::vector<std::string> findings;
};

// Reads the main script of the folder as the front door does, with the data files attached.
Read read_case(const TempDir& folder, std::string_view main) {
  auto source = core::source_from_path(folder / main);
  EXPECT_TRUE(source.ok());
  RawScript script;
  IncludeState state;
  // Set before parsing, because the files that the script names are read through this source.
  state.include_source = *source;
  auto primary = core::acquire_primary_buffer(*source);
  parse_dss_raw(script, state, (*primary)->text(), "/input");
  // Takes its own share of the files before the script is moved into read_dss.
  const std::shared_ptr<const DssDataFiles> files = script.data_files;
  DssReadResult read = read_dss(std::move(script));
  // Attaching writes into the network, so it works on a clone that can then be moved out.
  MulticonductorNetworkTables network = clone_network(read.network.tables());
  attach_dss_data_files(network, *files);
  Read out{std::move(network), {}};
  for (const core::Diagnostic& finding : read.findings) {
    if (finding.code().starts_with("READ.DSS.INCLUDE")) out.findings.push_back(std::string(finding.code()) + ": " + finding.message);
  }
  return out;
}

TEST(DssDataFiles, ReadRelativeToTheScriptThatNamesThemAndCarriedOnce) {
  TempDir folder;
  folder.write("case.dss",
               "New Circuit.c\nRedirect sub/shapes.dss\nNew Loadshape.b npts=1 mult=(file=shared.csv)\n"
               "New Loadshape.c npts=1 mult=(file=../escape.csv)\nNew Loadshape.d npts=1 mult=(file=gone.csv)\n"
               "New Loadshape.f npts=1 mult=(file=../escape.csv) qmult=(file=gone.csv)\n");
  // The first name climbs out of sub to the shared.csv that the main script also names; the second
  // stays within sub.
  folder.write("sub/shapes.dss", "New Loadshape.a npts=1 mult=(file=..\\shared.csv)\nNew Loadshape.e npts=1 csvfile=own.csv\n");
  folder.write("shared.csv", "1\n");
  folder.write("sub/own.csv", "2\n");
  folder.write("bin.sng", std::string("\x00\x00\x80\x3f", 4));
  const Read read = read_case(folder, "case.dss");
  ASSERT_EQ(read.findings.size(), 2u);
  EXPECT_TRUE(read.findings[0].starts_with("READ.DSS.INCLUDE_REFUSED: /input:4: data file ../escape.csv: refused"));
  EXPECT_TRUE(read.findings[1].starts_with("READ.DSS.INCLUDE_LOAD_FAILED: /input:5: data file gone.csv: "));
  std::map<std::string, std::string> values;
  for (const UntypedObject& object : read.network.untyped) {
    for (const UntypedProperty& property : object.props) {
      // The qmult of Loadshape.f is passed over, since the map holds one value for each object.
      if (property.name == "mult" || property.name == "csvfile") values[object.name] = property.value;
    }
  }
  // Names that were read are rewritten relative to the main script's folder, so own.csv becomes
  // sub/own.csv. Names that were refused or failed to load stay as written.
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"a", "file=shared.csv"},
                                                        {"b", "file=shared.csv"},
                                                        {"c", "file=../escape.csv"},
                                                        {"d", "file=gone.csv"},
                                                        {"e", "sub/own.csv"},
                                                        {"f", "file=../escape.csv"}}));
  const auto carried = carried_dss_data_files(read.network);
  // Two shapes share shared.csv but it is carried under one key, and the files that could not be
  // read have no entry.
  EXPECT_EQ(carried, (std::map<std::string, std::string, std::less<>>{{"shared.csv", "1\n"}, {"sub/own.csv", "2\n"}}));
}

TEST(DssDataFiles, BytesThatAreNotTextTravelIntact) {
  TempDir folder;
  // The length is given because the first byte is zero, where a plain literal would end. The bytes
  // FF FE are not valid UTF-8.
  const std::string bytes("\x00\x00\x80\x3f\xff\xfe\x01", 7);
  folder.write("case.dss", "New Circuit.c\nNew Loadshape.s npts=1 sngfile=s.sng\n");
  folder.write("s.sng", bytes);
  const Read read = read_case(folder, "case.dss");
  EXPECT_TRUE(read.findings.empty());
  const std::optional<core::json::Value> held = read.network.extras.find(k_dss_data_files_extra);
  ASSERT_TRUE(held.has_value());
  // Such bytes cannot stand in a JSON string as they are, so the entry holds them as base64, and
  // the carried files give them back decoded.
  EXPECT_TRUE(held->find("s.sng")->find("base64").has_value());
  EXPECT_EQ(carried_dss_data_files(read.network).at("s.sng"), bytes);
}

}  // namespace
}  // namespace kelvane::dist
