// Tests of the data files an OpenDSS script names: the names in property values, their reading
// under the include containment and the bytes the network carries.
#include "dist/dss/data_files.h"

#include <gtest/gtest.h>

#include "core/source/acquisition.h"
#include "dist/dss/read.h"
#include "support/test_support.h"

namespace kelvane::dist {
namespace {

using kelvane::testing::TempDir;

std::optional<std::string> named_file(std::string_view property, std::string_view value) {
  const std::optional<DssDataFileName> file = find_dss_data_file(property, value);
  if (!file) return std::nullopt;
  return std::string(value.substr(file->begin, file->size));
}

TEST(DssDataFiles, NamesInPropertyValues) {
  EXPECT_EQ(named_file("mult", "file=shape.csv"), "shape.csv");
  EXPECT_EQ(named_file("mult", " File = a/b.csv col=2"), "a/b.csv");
  EXPECT_EQ(named_file("qmult", "sngfile=q.sng"), "q.sng");
  EXPECT_EQ(named_file("mult", "DblFile=\"with blank.dbl\""), "with blank.dbl");
  EXPECT_EQ(named_file("CSVFile", "curve.csv"), "curve.csv");
  EXPECT_EQ(named_file("pqcsvfile", "[pq.csv]"), "pq.csv");
  EXPECT_EQ(named_file("mult", "0.5 1.0"), std::nullopt);
  EXPECT_EQ(named_file("mult", "profile=x"), std::nullopt);
  EXPECT_EQ(named_file("kw", "10"), std::nullopt);
  EXPECT_TRUE(find_dss_data_file("mult", "file=\"x.csv\"")->quoted);
  EXPECT_EQ(dss_data_file_key("a\\.\\b\\..\\c.csv"), "a/c.csv");
  EXPECT_EQ(dss_data_file_key("../x.csv"), "../x.csv");
}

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
  state.include_source = *source;
  auto primary = core::acquire_primary_buffer(*source);
  parse_dss_raw(script, state, (*primary)->text(), "/input");
  const std::shared_ptr<const DssDataFiles> files = script.data_files;
  DssReadResult read = read_dss(std::move(script));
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
      if (property.name == "mult" || property.name == "csvfile") values[object.name] = property.value;
    }
  }
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"a", "file=shared.csv"},
                                                        {"b", "file=shared.csv"},
                                                        {"c", "file=../escape.csv"},
                                                        {"d", "file=gone.csv"},
                                                        {"e", "sub/own.csv"},
                                                        {"f", "file=../escape.csv"}}));
  const auto carried = carried_dss_data_files(read.network);
  EXPECT_EQ(carried, (std::map<std::string, std::string, std::less<>>{{"shared.csv", "1\n"}, {"sub/own.csv", "2\n"}}));
}

TEST(DssDataFiles, BytesThatAreNotTextTravelIntact) {
  TempDir folder;
  const std::string bytes("\x00\x00\x80\x3f\xff\xfe\x01", 7);
  folder.write("case.dss", "New Circuit.c\nNew Loadshape.s npts=1 sngfile=s.sng\n");
  folder.write("s.sng", bytes);
  const Read read = read_case(folder, "case.dss");
  EXPECT_TRUE(read.findings.empty());
  const std::optional<core::json::Value> held = read.network.extras.find(k_dss_data_files_extra);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->find("s.sng")->find("base64").has_value());
  EXPECT_EQ(carried_dss_data_files(read.network).at("s.sng"), bytes);
}

}  // namespace
}  // namespace kelvane::dist
