/*
 * Checks the path from a source to a parsed module or a refusal. A source's declared format, name
 * and content, or its folder layout, first give a route, and the route then leads to a reader
 * whose result is assembled with its diagnostics, source records and format. Small inputs go
 * through the separate steps as well as through the whole parse, so a failure here can be placed
 * at one step. Refusals are pinned by code and mostly by message, which makes the wording part of
 * the contract. Tables hold most cases, and each row is traced by a label or by its input.
 */
#include "facade/collect/read_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/source/acquisition.h"
#include "facade/collect/read_result.h"
#include "facade/collect/read_routes.h"
#include "facade/collect/source_probe.h"
#include "facade/collect/source_text.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using Family = ReadRoute::Family;
using kelvane::testing::first_code;
using kelvane::testing::first_message;
using kelvane::testing::TempDir;

// All three root keys are needed for the text to count as a problem document, while their values
// may be empty. The route table passes this text on through data() as a C string, which works
// because the view covers a whole literal with its terminating NUL.
constexpr std::string_view k_goc3_problem =
    R"({"network": {"ac_line": []}, "time_series_input": {}, "reliability": {}})";
constexpr std::string_view k_goc3_solution = R"({"time_series_output": {}})";
// Valid JSON that is not a case: the tests expect it to be refused with a pointer to deserialize,
// both by the route alone and by the full parse.
constexpr std::string_view k_module_document = R"({"schema": "kel-ir", "version": 2})";

// Without a declared format the source is left undeclared, so that its name and bytes decide the
// route. An empty string would not mean the same, since it would still be handed to
// declare_source_format.
core::Source memory(std::string name, std::string bytes, std::optional<std::string> declared = std::nullopt) {
  core::Source source = std::move(core::source_from_memory(std::move(name), std::move(bytes))).value();
  if (declared) source = std::move(declare_source_format(std::move(source), std::move(*declared))).value();
  return source;
}

// Only the path goes into the source, not the files, so callers keep the TempDir in scope until
// they have finished with the source.
core::Source directory(const TempDir& dir, std::optional<std::string> declared = std::nullopt) {
  core::Source source = std::move(core::source_from_path(dir.path().string())).value();
  if (declared) source = std::move(declare_source_format(std::move(source), std::move(*declared))).value();
  return source;
}

// One row of the route table. The content is a C string and therefore ends at its first NUL byte;
// content with an embedded NUL would need a std::string field.
struct RouteCase {
  const char* name;
  const char* bytes;
  const char* declared;  // nullptr: nothing declared
  Family family;
  // Left out of a row, this is a claim too: the loop then requires that the route carries no hint.
  // Add it to a row whose content is to be recognized as JSON in a transmission route.
  std::optional<tx::JsonFamily> hint = std::nullopt;
};

// Both separators count on every platform, and the later one wins: `a/b\c.tar.gz` gives the
// component `c.tar.gz`, the extension `gz` and the case name `c.tar`. Extensions come back in
// lower case. A leading dot starts no extension, so `.hidden` has none.
TEST(SourceText, NamePartsAfterTheLastSeparatorOfEitherKind) {
  struct NameCase {
    std::string_view name;
    std::string_view component;
    std::optional<std::string> extension;
    // Empty only for `<memory>`. When the last component is empty or starts with a dot, the case
    // name is the whole source name, as in `dir/` or `dir/.hidden`, so even the empty name yields
    // an empty string and not a missing value.
    std::optional<std::string> case_name;
  };
  const NameCase cases[] = {
      {"case.JIIDM", "case.JIIDM", "jiidm", "case"},
      {"/data/grid/case.xiidm", "case.xiidm", "xiidm", "case"},
      {"C:\\data\\case.m", "case.m", "m", "case"},
      {"a\\b/c.d\\e.raw", "e.raw", "raw", "e"},
      {"a/b\\c.tar.gz", "c.tar.gz", "gz", "c.tar"},
      {"x\\y/z.UCT", "z.UCT", "uct", "z"},
      {"dir/", "", std::nullopt, "dir/"},
      {"dir\\", "", std::nullopt, "dir\\"},
      {"/", "", std::nullopt, "/"},
      {"", "", std::nullopt, ""},
      {"plain", "plain", std::nullopt, "plain"},
      {"dir/.hidden", ".hidden", std::nullopt, "dir/.hidden"},
      {"dir/..", "..", std::nullopt, "dir/.."},
      {"<memory>", "<memory>", std::nullopt, std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(final_component(c.name), c.component) << c.name;
    EXPECT_EQ(name_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(case_name_of_source(c.name), c.case_name) << c.name;
  }
}

// A declared format decides without regard to the content, which is why `anything` will do as
// bytes. The geo name rule takes `geo.json` in any letter case at the start of the file name or
// after `-`, `_` or `.`; `mygeo.json` fails it, and `eo.json` is shorter than the suffix itself.
// Without a telling extension, content counts as JSON when a brace or bracket follows optional
// byte-order marks and white space; a stray 0xFF before the brace prevents that. The hint
// `unknown` means JSON whose family the content does not show.
TEST(RouteSourceFormat, FilesAndBuffersByDeclaredNameExtensionAndContent) {
  const RouteCase cases[] = {
      {"bus-geo.json", "{}", nullptr, Family::geo_or_display},
      {"layers/geo.json", "{}", nullptr, Family::geo_or_display},
      {"GEO.JSON", "{}", nullptr, Family::geo_or_display},
      {"mygeo.json", "{}", nullptr, Family::transmission, tx::JsonFamily::unknown},
      {"dir\\Feeder_Geo.Json", "{}", nullptr, Family::geo_or_display},
      {"case.geo.json", "{}", nullptr, Family::geo_or_display},
      {"eo.json", "{}", nullptr, Family::transmission, tx::JsonFamily::unknown},
      {"case.JSON", "{}", nullptr, Family::transmission, tx::JsonFamily::unknown},
      {"case.Dss", "", nullptr, Family::distribution},
      {"case.m", "function mpc = case", nullptr, Family::transmission},
      {"case.raw", "", nullptr, Family::transmission},
      {"case.txt", " \n {\"a\": 1}", nullptr, Family::transmission, tx::JsonFamily::unknown},
      {"case.txt", "1 2 3", nullptr, Family::transmission},
      {"data", "\xEF\xBB\xBF\xEF\xBB\xBF\n [ ]", nullptr, Family::transmission, tx::JsonFamily::unknown},
      {"data", "\xFF{", nullptr, Family::transmission},
      {"x.con", "", nullptr, Family::psse_sidecar},
      {"x.pwd", "", nullptr, Family::geo_or_display},
      {"x.geojson", "", nullptr, Family::geo_or_display},
      {"problem.json", k_goc3_problem.data(), nullptr, Family::goc3},
      {"data", "anything", "pmd-json", Family::distribution},
      {"data", "anything", "psse-con", Family::psse_sidecar},
      {"data", "anything", "geojson", Family::geo_or_display},
      {"data", "anything", "xiidm", Family::transmission},
      {"data", "anything", "gridfm", Family::gridfm},
      // Every spelling the registry takes names the format (the folded name, not the letters).
      {"data", "anything", "grid-fm", Family::gridfm},
      {"data", "anything", "pypsa", Family::pypsa},
      {"data", "anything", "egret", Family::egret},
      {"data", "anything", "goc3", Family::goc3},
      {"data", "anything", "opfdata", Family::opfdata},
      {"case.m", "anything", "matpower", Family::transmission},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string{c.name} + " / " + (c.declared ? c.declared : "-"));
    // A null pointer must become nullopt before it reaches memory, because building a std::string
    // from a null pointer is undefined behaviour.
    const core::Source source = memory(c.name, c.bytes, c.declared ? std::optional<std::string>{c.declared} : std::nullopt);
    auto route = route_source_format(source);
    ASSERT_OK(route);
    EXPECT_EQ(route->family, c.family);
    if (c.hint) {
      // A fatal check, since the next line reads through the optional and would be undefined on an
      // empty one.
      ASSERT_TRUE(route->hint.has_value());
      EXPECT_EQ(route->hint->family(), *c.hint);
    } else {
      EXPECT_FALSE(route->hint.has_value());
    }
  }
  // The table compares families only. A family with several members needs its member checked as
  // well, here the kind of PSS/E sidecar, and the upper-case extension shows that letter case does
  // not matter for it.
  auto sidecar = route_source_format(memory("x.MON", ""));
  ASSERT_OK(sidecar);
  EXPECT_EQ(sidecar->sidecar, tx::PsseSidecarKind::monitored);
  // The distribution family likewise covers several formats, and the route has to name the one
  // that the extension stands for.
  auto dss = route_source_format(memory("case.dss", ""));
  ASSERT_OK(dss);
  EXPECT_EQ(dss->distribution, tx::DistFormat::dss);
}

// The refusal comes from the route itself, before any reader is chosen, although the `.json` name
// would otherwise lead to the transmission family, as it does for `{}`.
TEST(RouteSourceFormat, ModuleDocumentsAreRefused) {
  auto route = route_source_format(memory("module.json", std::string{k_module_document}));
  ASSERT_FALSE(route.ok());
  EXPECT_EQ(first_code(route.error()), "REQUEST.PARSE.KELVANE_IR");
  EXPECT_EQ(first_message(route.error()), "Kelvane IR is not a grid exchange format; call deserialize(source)");
}

// The rows fix an order of precedence: a GO Challenge 3 document wins over network.csv, and
// network.csv wins over a GridFM table. The GridFM table is found in `raw` directly under the
// folder or one level further down, but not at `a/b/c`. An empty or unrecognized folder is no
// error at this step; it routes to the transmission family, and the later read refuses it.
TEST(RouteSourceFormat, DirectoriesByLayout) {
  struct DirCase {
    // Relative path and content of each file to create. The last path also labels a failed row, so
    // put the file that matters most at the end.
    std::vector<std::pair<const char*, std::string_view>> files;
    Family family;
  };
  const DirCase cases[] = {
      {{}, Family::transmission},
      {{{"network.csv", "name\nx\n"}}, Family::pypsa},
      {{{"network.csv", "name\nx\n"}, {"problem.json", k_goc3_problem}}, Family::goc3},
      {{{"solution.JSON", k_goc3_solution}}, Family::goc3},
      {{{"broken.json", "{\"network\": "}}, Family::transmission},  // malformed JSON is passed over
      {{{"network.csv", "name\nx\n"}, {"bus_data.parquet", ""}}, Family::pypsa},
      {{{"raw/bus_data.parquet", ""}}, Family::gridfm},
      {{{"case14/raw/bus_data.parquet", ""}}, Family::gridfm},
      {{{"a/b/c/bus_data.parquet", ""}}, Family::transmission},
  };
  for (const DirCase& c : cases) {
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    auto route = route_source_format(directory(dir));
    ASSERT_OK(route);
    // The label tests for an empty list first, because back() on an empty vector is undefined and
    // the first row has no files.
    EXPECT_EQ(route->family, c.family) << (c.files.empty() ? "empty" : c.files.back().first);
  }
}

// Columns are counted in bytes from 1, after any byte-order mark. In `{"a": "x` the x is byte 8,
// so the bad byte behind it is at column 9, with or without the mark. A lead byte followed by
// something that cannot continue it is reported as an invalid sequence; one at the very end of the
// text is reported as incomplete. The truncated `{"network": ` holds 12 bytes, hence the
// end-of-file error at column 12.
TEST(ParseSource, RefusalsCarryTheirCodes) {
  struct RefusalCase {
    const char* name;
    // An owning string, unlike the bytes in the route table, because one row builds its content
    // from a string_view constant.
    std::string bytes;
    const char* declared;
    const char* code;
    const char* message;
  };
  const RefusalCase cases[] = {
      {"case.txt", "hello", nullptr, "REQUEST.FORMAT.UNKNOWN",
       "unknown or unsupported case format: cannot infer from source name with extension `txt`; declare a source "
       "format"},
      {"data", "hello", nullptr, "REQUEST.FORMAT.UNKNOWN",
       "unknown or unsupported case format: cannot infer from source name with no extension; declare a source format"},
      {"case.json", "{}", nullptr, "REQUEST.FORMAT.UNKNOWN",
       "unknown or unsupported case format: cannot infer JSON format; pass an explicit source format"},
      {"module.json", std::string{k_module_document}, nullptr, "REQUEST.PARSE.KELVANE_IR",
       "Kelvane IR is not a grid exchange format; call deserialize(source)"},
      // The route checks a case text once; in a format whose text must be UTF-8 (a JSON one) bytes
      // that are not still stop the read, found after a byte-order mark, whether the format comes
      // from the name or is declared.
      {"case.json", "{\"a\": \"x\xE9\"}", "powermodels-json", "PARSE.SOURCE.MALFORMED",
       "case text read error: not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 column 9; the file must "
       "be UTF-8"},
      {"case.json", "\xEF\xBB\xBF" "{\"a\": \"x\xC3", "powermodels-json", "PARSE.SOURCE.MALFORMED",
       "case text read error: not valid UTF-8: incomplete utf-8 byte sequence at line 1 column 9; the file must be "
       "UTF-8"},
      {"case", "\xC3(", "pandapower-json", "PARSE.SOURCE.MALFORMED",
       "case text read error: not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 column 1; the file must "
       "be UTF-8"},
      {"case.raw", "x", "pypsa", "REQUEST.FORMAT.UNKNOWN",
       "unknown or unsupported case format: a PyPSA CSV case is a directory holding a network.csv; open the folder "
       "as the source"},
      {"case", "{}", "goc3-json", "READ.GOC3.PROBLEM_REQUIRED",
       "the source contains neither a GO Challenge 3 problem file nor a solution file"},
      {"case", "{\"network\": ", "goc3-json", "PARSE.GOC3.MALFORMED",
       "case: EOF while parsing a value at line 1 column 12"},
      {"x.mon", "caf\xE9!", nullptr, "READ.MON.NOT_TEXT",
       "a PSS/E monitored element file is not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 column 4; the "
       "file must be UTF-8"},
      {"layer.geojson", "\xC3", nullptr, "READ.GEO.NOT_TEXT",
       "a geographic layer document is not valid UTF-8: incomplete utf-8 byte sequence at line 1 column 1; the file "
       "must be UTF-8"},
      {"case.m", "x", "xx-y", "REQUEST.FORMAT.UNKNOWN",
       "unknown or unsupported case format: xx-y; accepted names: matpower/m, powermodels-json/powermodels/pm, "
       "egret-json/egret, psse/raw, psse34, psse35, psse-rawx/rawx, powerworld/aux, pandapower-json/pandapower/pp, "
       "pslf/epc, pypsa-csv/pypsa, pwb, goc3-json/goc3, brask-json/brask, opfdata-json/opfdata/gridopt, xiidm/iidm, "
       "jiidm, cgmes, ucte/uct, ieee-cdf/cdf"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the public entry point, so a row may be refused by the declaration, the route,
    // the text check or the reader; the expected code tells which one it was.
    auto module = parse_memory(c.bytes, c.name, c.declared ? std::optional<std::string_view>{c.declared} : std::nullopt);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_code(module.error()), c.code);
    EXPECT_EQ(first_message(module.error()), c.message);
  }
  // A line-based text format reads such bytes as windows-1252, with one warning, and the read goes
  // on to what its content gives.
  for (const auto& [bytes, declared] : {std::pair<std::string, const char*>{"function mpc = x\xE9\n", nullptr},
                                        {"\xEF\xBB\xBF" "function mpc = x\xC3", nullptr},
                                        {"\xC3(", "matpower"}}) {
    SCOPED_TRACE(bytes);
    auto module = parse_memory(bytes, "case.m", declared ? std::optional<std::string_view>{declared} : std::nullopt);
    ASSERT_FALSE(module.ok());
    // The substitution itself does not stop the read. These texts hold no usable case, so the
    // error has to come from the MATPOWER reader, which proves that the text got that far.
    EXPECT_EQ(first_code(module.error()), "PARSE.MATPOWER.MALFORMED");
    const auto& diagnostics = module.error().diagnostics();
    // The error and the warning sit in the same list, so the warning is counted by its code and
    // not by the size of the list. A count of 1 also guards against the text being decoded, and
    // reported, twice.
    EXPECT_EQ(std::count_if(diagnostics.begin(), diagnostics.end(),
                            [](const core::Diagnostic& d) { return d.code() == "READ.MATPOWER.VALUE_SUBSTITUTED"; }),
              1);
  }
  // The blank makes this name malformed as an identifier, which has a code of its own. A
  // well-formed name that no format answers to, such as `xx-y` above, gets REQUEST.FORMAT.UNKNOWN
  // instead.
  auto invalid = parse_memory("x", "case.m", "Bad Name");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(first_code(invalid.error()), "REQUEST.FORMAT.INVALID_ID");
}

// Bad rows are tolerated as long as something remains. The first row, split at blanks, has the
// three columns it needs and becomes a feature; the second, split at its comma, has two and is
// skipped with one diagnostic. Text that gives no coordinates or routes at all is an error.
TEST(ParseSource, GeographicSidecarsReadIntoLayers) {
  auto module = parse_memory("1 10.5 20.25\n2,1", "buscoords", "geo");
  ASSERT_TRUE(module.ok());
  // The value can hold different kinds of module, and get_if returns null for the wrong kind, so
  // this has to stop the test before the pointer is used.
  ASSERT_NE(module.value().value().get_if<tx::GeoLayer>(), nullptr);
  EXPECT_EQ(module.value().value().get_if<tx::GeoLayer>()->features.size(), 1u);
  ASSERT_EQ(module.value().diagnostics().size(), 1u);
  EXPECT_EQ(module.value().diagnostics()[0].message, "skipped a buscoords row with fewer than 3 columns");
  auto refused = parse_memory("x", "case", "geo");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_code(refused.error()), "PARSE.SOURCE.MALFORMED");
  EXPECT_EQ(first_message(refused.error()), "geo layer read error: no bus coordinates or branch routes found");
}

// Each block feeds the single byte `x`, which none of the formats accepts, and tells from the
// refusal which reader received it. A change in routing would therefore show up here as another
// reader's message. Both ways of choosing a format are used: an extension and a declared name.
TEST(ParseSource, FormatsWithoutReaderInThisBuildAreRefusedByName) {
  // The PowerWorld display is read as a layer: bytes that are no display are refused by its reader.
  for (const auto& [name, declared] : {std::pair<const char*, const char*>{"case", "pwd"}, {"view.PWD", nullptr}}) {
    SCOPED_TRACE(name);
    auto module = parse_memory("x", name, declared ? std::optional<std::string_view>{declared} : std::nullopt);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_code(module.error()), "PARSE.SOURCE.MALFORMED");
    EXPECT_EQ(first_message(module.error()),
              "PowerWorld .pwd read error: not a recognized PowerWorld display file (header word 0; the probed saves "
              "all carry 50)");
  }
  // CGMES is gathered: a ZIP-named source that is no archive is refused by the archive intake.
  auto cgmes = parse_memory("x", "case.zip", std::nullopt);
  ASSERT_FALSE(cgmes.ok());
  EXPECT_EQ(first_code(cgmes.error()), "PARSE.SOURCE.MALFORMED");
  // The message carries the source name, so the archive can be identified even though the source
  // was read from memory.
  EXPECT_EQ(first_message(cgmes.error()), "CGMES read error: cannot read archive case.zip: Not a zip archive");
  // UCTE-DEF is read: text that holds no key line is refused by its reader.
  auto ucte = parse_memory("x", "case.uct", std::nullopt);
  ASSERT_FALSE(ucte.ok());
  EXPECT_EQ(first_code(ucte.error()), "PARSE.SOURCE.MALFORMED");
  EXPECT_EQ(first_message(ucte.error()),
            "UCTE-DEF .uct read error: line 1: expected a ## key line before the first record");
  // PowerModelsDistribution is read: text that is no JSON document is refused by its reader.
  auto pmd = parse_memory("x", "case", std::optional<std::string_view>{"pmd"});
  ASSERT_FALSE(pmd.ok());
  EXPECT_EQ(first_code(pmd.error()), "PARSE.DIST.MALFORMED");
  EXPECT_EQ(first_message(pmd.error()), "malformed PMD JSON: expected value at line 1 column 1");
  // XIIDM and JIIDM are read: text that is no IIDM document is refused by their reader.
  for (const auto& [name, label] : {std::pair{"case.xiidm", "XIIDM XML read error: "},
                                     std::pair{"case.jiidm", "JIIDM JSON read error: "}}) {
    auto iidm = parse_memory("x", name, std::nullopt);
    ASSERT_FALSE(iidm.ok());
    EXPECT_EQ(first_code(iidm.error()), "PARSE.SOURCE.MALFORMED");
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // message starts with the label. What follows the label is left open, and the message is
    // printed on failure.
    EXPECT_EQ(first_message(iidm.error()).rfind(label, 0), 0u) << first_message(iidm.error());
  }
  // Egret JSON is read: text that is no JSON document is refused by its reader.
  auto egret = parse_memory("x", "case", std::optional<std::string_view>{"egret"});
  ASSERT_FALSE(egret.ok());
  EXPECT_EQ(first_code(egret.error()), "PARSE.SOURCE.MALFORMED");
  // Compared as a prefix only: the reader, the parser's complaint and its position are fixed,
  // while any text after them may change.
  EXPECT_EQ(first_message(egret.error()).rfind("egret JSON read error: expected value at line 1 column 1", 0), 0u);
  // RAWX is read: text that is no JSON document is refused by its reader.
  auto rawx = parse_memory("x", "case.rawx", std::nullopt);
  ASSERT_FALSE(rawx.ok());
  EXPECT_EQ(first_code(rawx.error()), "PARSE.SOURCE.MALFORMED");
  // The prefix stops before the parser's own complaint, which can change without breaking this
  // test.
  EXPECT_EQ(first_message(rawx.error()).rfind("PSS/E RAWX 35 read error: invalid JSON: ", 0), 0u);
  // OPFData is read when declared: text that is no JSON document is refused by its reader.
  auto opfdata = parse_memory("x", "case", "opfdata");
  ASSERT_FALSE(opfdata.ok());
  EXPECT_EQ(first_code(opfdata.error()), "PARSE.SOURCE.MALFORMED");
  EXPECT_EQ(first_message(opfdata.error()).rfind("DeepMind OPFData JSON read error: invalid OPFData schema: ", 0), 0u);
}

// An unknown command is not fatal in a script. `frobnicate` yields the one diagnostic, and the
// circuit from the line before it is still returned, whether the format comes from the `.dss`
// extension or from the declared name `opendss`.
TEST(ParseSource, OpenDssScriptsReadIntoMulticonductorNetworks) {
  for (const auto& [name, declared] : {std::pair<const char*, const char*>{"case.dss", nullptr}, {"case", "opendss"}}) {
    SCOPED_TRACE(name);
    auto module = parse_memory("New Circuit.C basekv=12.47\nfrobnicate\n", name,
                               declared ? std::optional<std::string_view>{declared} : std::nullopt);
    ASSERT_OK(module);
    EXPECT_EQ(type_name(module->value()), "kelvane.MulticonductorNetwork");
    ASSERT_EQ(module->diagnostics().size(), 1u);
  }
}

// The folder's content matters less than the declaration here. With `pmd-json` declared the folder
// is refused even though it holds a case.dss, and with `dss` declared a lone feeder.dss is not
// taken as the main script. With nothing declared, an unrelated file gives the same refusal as an
// empty folder.
TEST(ParseSource, DirectoryRefusalNamesTheSourceAndTheFolderFormats) {
  constexpr std::string_view folder_formats =
      "a PyPSA CSV folder (holding a network.csv), a CGMES set, a GridFM dataset, a GO Challenge 3 folder, or an "
      "OpenDSS folder (holding a case.dss)";
  struct Case {
    const char* label;
    // Null leaves the folder empty, and the loop tests for that before it writes.
    const char* file;  // a file the folder holds, or none
    std::optional<std::string_view> declared;
    const char* code;
    // The path of the temporary folder is not known when the table is written, so only the text
    // behind it can be stated; the loop joins the two.
    std::string tail;  // the message after the folder's path
  };
  const Case cases[] = {
      {"empty", nullptr, std::nullopt, "REQUEST.FORMAT.UNKNOWN",
       core::str_cat(" is a directory holding none of the folder formats: ", folder_formats, "; pass a case file")},
      {"foreign", "notes.txt", std::nullopt, "REQUEST.FORMAT.UNKNOWN",
       core::str_cat(" is a directory holding none of the folder formats: ", folder_formats, "; pass a case file")},
      {"declared file format", "notes.txt", "matpower", "REQUEST.FORMAT.UNKNOWN",
       core::str_cat(" is a directory, and matpower is not read from a folder; the folder formats are ",
                     folder_formats, "; pass a case file")},
      {"OpenDSS without its main script", "feeder.dss", "dss", "REQUEST.DIST_FORMAT.UNKNOWN",
       " is a directory with no case.dss: an OpenDSS folder holds its main script under that name; pass the main "
       "script itself to read another"},
      {"one-file distribution format", "case.dss", "pmd-json", "REQUEST.DIST_FORMAT.UNKNOWN",
       " is a directory, and a pmd-json case is one file; pass the case file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.file != nullptr) dir.write(c.file, "Clear\n");
    auto module = parse_path(dir.path().string(), c.declared);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_code(module.error()), c.code);
    const std::string message = first_message(module.error());
    // Only the end of the message is compared: the path and the tail. Any wording in front of the
    // path is left open, since the rows do not share one error code.
    EXPECT_TRUE(message.ends_with(dir.path().string() + c.tail)) << message;
    // Several formats can be read from a folder, so no refusal may claim that one of them is the
    // only one.
    EXPECT_EQ(message.find("only directory case format"), std::string::npos);
  }
}

// The three passes cover no declaration, `dss` and `opendss`, which must all find case.dss by its
// name. The line L1 is defined only in the included file, so finding it shows that the relative
// Redirect was followed from the main script into the subfolder.
TEST(ParseSource, OpenDssFolderReadsItsMainScriptWithIncludesInside) {
  for (const std::optional<std::string_view> declared : {std::optional<std::string_view>{}, {"dss"}, {"opendss"}}) {
    SCOPED_TRACE(declared.value_or("(none)"));
    TempDir dir;
    dir.write("case.dss", "Clear\nNew Circuit.C basekv=12.47 bus1=a\nRedirect lines/lines.dss\nSolve\n");
    dir.write("lines/lines.dss", "New Line.L1 bus1=a bus2=b length=2 units=km\n");
    auto module = parse_path(dir.path().string(), declared);
    ASSERT_OK(module);
    EXPECT_EQ(type_name(module->value()), "kelvane.MulticonductorNetwork");
    const auto* network = module->value().get_if<dist::MulticonductorNetwork>();
    ASSERT_NE(network, nullptr);
    // Checked fatally before element 0 is read below, as indexing an empty table would be
    // undefined.
    ASSERT_EQ(network->tables().lines.size(), 1u);
    EXPECT_EQ(network->tables().lines[0].name, "L1");
    // Lengths are stored in metres: 2 with units=km becomes 2 * 1000 = 2000.
    EXPECT_DOUBLE_EQ(network->tables().lines[0].length, 2000.0);
  }
}

// Each block makes its own TempDir, so files from one case cannot pair with those of the next.
// Together they cover two problems, a solution alone, one file with both sets of roots, and a
// proper pair.
TEST(ParseSource, GoChallengeSourcesPairTheirFiles) {
  {
    TempDir dir;
    // `b.json` is written before `a.json`, yet the message names `a.json` first, so the order of
    // the names does not follow the order of writing. The README is not JSON and must not disturb
    // the search.
    dir.write("b.json", k_goc3_problem);
    dir.write("a.json", k_goc3_problem);
    dir.write("README", "not json");
    auto module = parse_path(dir.path().string(), std::nullopt);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_code(module.error()), "READ.GOC3.AMBIGUOUS_DOCUMENTS");
    EXPECT_EQ(first_message(module.error()),
              "GO Challenge 3 source contains both `a.json` and `b.json` as problem data files");
  }
  {
    TempDir dir;
    dir.write("only.json", k_goc3_solution);
    auto module = parse_path(dir.path().string(), std::nullopt);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_message(module.error()),
              "a GO Challenge 3 solution file requires the matching problem file in the same source");
  }
  {
    TempDir dir;
    // The roots are plain numbers here: the refusal depends on which keys are present, not on
    // whether their values make sense.
    dir.write("all.json", R"({"network": 1, "time_series_input": 1, "reliability": 1, "time_series_output": 1})");
    auto module = parse_path(dir.path().string(), std::nullopt);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_message(module.error()), "all.json contains both the GO Challenge 3 problem and solution roots");
  }
  {
    TempDir dir;
    // The names are only for the reader of this test; the files are told apart by their root keys,
    // as `a.json`, `b.json` and `only.json` show above.
    dir.write("problem.json", k_goc3_problem);
    dir.write("solution.json", k_goc3_solution);
    auto module = parse_path(dir.path().string(), std::nullopt);
    ASSERT_FALSE(module.ok());
    // The pair goes to the problem reader, which refuses a network without a base.
    EXPECT_EQ(first_code(module.error()), "PARSE.SOURCE.MALFORMED");
    // The problem text has a `network` with nothing but `ac_line`, so the first thing the reader
    // misses is the base value. The message opens with the file name, which tells the user which
    // file of the pair is at fault.
    EXPECT_EQ(first_message(module.error()),
              "problem.json: GO Challenge 3 JSON read error: missing required number "
              "`network.general.base_norm_mva`");
  }
}

// Three results are possible: an error for broken text, an empty optional for JSON that is no such
// document, and a set of roots. In an object, a null `time_series_output` counts as absent, but 0
// counts as present. In an array, position decides: three elements make a problem, a fourth after
// three nulls makes a solution, and five are malformed. A repeated key is not an error but yields
// no document.
TEST(SniffGoc3Document, RootsAndShapes) {
  struct Case {
    const char* text;
    // When true, the loop checks the error and moves on, so the remaining fields of the row are
    // not looked at.
    bool malformed;
    std::optional<bool> problem;  // none: not a document
    bool solution = false;
    // Excludes the other two: a text with both sets of roots is expected to answer false to
    // is_problem and is_solution.
    bool both = false;
  };
  const Case cases[] = {
      {R"({"network": {}, "time_series_input": [], "reliability": 1})", false, true},
      {R"({"network": {}, "time_series_input": [], "reliability": 1, "time_series_output": null})", false, true},
      {R"({"network": {}, "time_series_input": [], "reliability": 1, "time_series_output": 2})", false, false, false,
       true},
      {R"({"time_series_output": {}})", false, false, true},
      {R"({"other": [1, 2]})", false, false},
      {R"([{}, {}, {}])", false, true},
      {R"([null, null, null, {}])", false, false, true},
      {R"([1, 2, 3, 4, 5])", true, std::nullopt},
      {R"({"network": 1, "network": 2})", false, std::nullopt},
      {R"("text")", false, std::nullopt},
      {"", true, std::nullopt},
      {"{} x", true, std::nullopt},
      {"\xEF\xBB\xBF{\"time_series_output\": 0}", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto roots = sniff_goc3_document("file.json", c.text);
    if (c.malformed) {
      ASSERT_FALSE(roots.ok());
      EXPECT_EQ(first_code(roots.error()), "PARSE.GOC3.MALFORMED");
      // The name passed in comes first in the message, so a folder with many files still shows
      // which one is broken.
      EXPECT_EQ(first_message(roots.error()).rfind("file.json: ", 0), 0u);
      continue;
    }
    ASSERT_OK(roots);
    if (!c.problem) {
      // The call succeeded and its content is empty, which is different from the error above: a
      // caller can pass over such a file without reporting it.
      EXPECT_FALSE(roots->has_value());
      continue;
    }
    ASSERT_TRUE(roots->has_value());
    EXPECT_EQ((*roots)->is_problem(), *c.problem);
    EXPECT_EQ((*roots)->is_solution(), c.solution);
    EXPECT_EQ((*roots)->is_both(), c.both);
  }
}

// This entry point returns transmission networks only, and sources of other kinds must be turned
// away with a hint on where to go. The content is `{}` in each row, so name and declaration alone
// make the difference. The alias `engineering` is reported under its main name `pmd-json`, and
// `snap.PT` shows that the extension is matched in any letter case.
TEST(ReadCaseFromSource, ProbeRefusals) {
  struct Case {
    const char* name;
    const char* declared;
    const char* message;
  };
  const Case cases[] = {
      {"case", "geojson",
       "a PowerWorld .pwd is display data, not a BalancedNetwork case; `kelvane::parse` reads it as kelvane.GeoLayer"},
      {"case.pwd", nullptr,
       "a PowerWorld .pwd is display data, not a BalancedNetwork case; `kelvane::parse` reads it as kelvane.GeoLayer"},
      {"case", "dss",
       "`dss` is a distribution format, and this parser reads only balanced transmission formats; parse it through "
       "the one module family (`kelvane::parse`, `parse` in the language bindings) which routes distribution formats"},
      {"case", "engineering",
       "`pmd-json` is a distribution format, and this parser reads only balanced transmission formats; parse it "
       "through the one module family (`kelvane::parse`, `parse` in the language bindings) which routes distribution "
       "formats"},
      {"snap.PT", "opfdata",
       "OPFData .pt tensor caches and .tar.gz archives are not case files; extract and parse an example_N.json source "
       "file"},
      {"case", "goc3",
       "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain AcScucInstance or AcScucSolution"},
      {"case.dss", nullptr,
       "`dss` is a distribution format, and this parser reads only balanced transmission formats; parse it through "
       "the one module family (`kelvane::parse`, `parse` in the language bindings) which routes distribution formats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Source source = memory(c.name, "{}", c.declared ? std::optional<std::string>{c.declared} : std::nullopt);
    // No route is computed first, so no JSON hint is given; the refusal has to come from the probe
    // inside this call.
    auto read = read_case_from_source(source, std::nullopt);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(first_code(read.error()), "REQUEST.FORMAT.UNKNOWN");
    EXPECT_EQ(first_message(read.error()), "unknown or unsupported case format: " + std::string{c.message});
    // The error keeps the source alive, so that a caller can still show the text a diagnostic
    // refers to.
    EXPECT_NE(read.error().retained_source(), nullptr);
  }
}

// The probe tells a CGMES file by the name's last component and the recorded format by the first
// of rawx, jiidm, xiidm and cgmes that holds: names whose last component is empty or "." still
// reach the CGMES reader through their earlier components, other extensions never do.
TEST(ReadCaseFromSource, ReaderAndRecordedFormatByNameAndContent) {
  // A file that cannot be opened gives an empty string and no error, which is why both results are
  // tested for emptiness before use. Binary mode keeps the bytes exactly as stored, without
  // newline conversion.
  const auto fixture = [](const char* name) {
    std::ifstream in(std::string{KELVANE_TEST_DATA_DIR} + "/xiidm/" + name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const std::string jiidm = fixture("bus_breaker.jiidm");
  const std::string xiidm = fixture("bus_breaker.xiidm");
  ASSERT_FALSE(jiidm.empty());
  ASSERT_FALSE(xiidm.empty());
  const std::string cgmes =
      R"(<?xml version="1.0"?><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" )"
      R"(xmlns:cim="http://iec.ch/TC57/2013/CIM-schema-cim16#"><md:FullModel rdf:about="urn:uuid:1"/></rdf:RDF>)";
  // The sample's `cim` namespace is not one that the reader accepts. This refusal is thus the sign
  // that the CGMES reader was reached, without the need for a complete data set.
  const std::string not_cgmes = "CGMES read error: no file declares a CIM16/CIM100 namespace; not a CGMES set";
  struct Case {
    const char* name;
    // Points at one of the strings above, so the rows share the text instead of copying it; those
    // strings must stay in scope and unmoved while the table is in use.
    const std::string* bytes;
    const char* declared;
    std::string outcome;  // the recorded format of a read, or the start of the refusal's message
  };
  const Case cases[] = {
      {"case.jiidm", &jiidm, nullptr, "jiidm"},
      {"dir\\CASE.JIIDM", &jiidm, nullptr, "jiidm"},
      {"case.json", &jiidm, nullptr, "jiidm"},
      {"case", &jiidm, "jiidm", "jiidm"},
      {"case.xiidm", &xiidm, nullptr, "xiidm"},
      {"case.iidm", &xiidm, nullptr, "xiidm"},
      {"case.xml", &xiidm, nullptr, "xiidm"},
      {"case.data", &xiidm, "xiidm", "xiidm"},
      {"set.XML", &cgmes, nullptr, not_cgmes},
      {"a/b\\set.Zip", &cgmes, nullptr, "CGMES read error: cannot read archive"},
      {"set.xml/", &cgmes, nullptr, not_cgmes},
      {"set.xml\\.", &cgmes, nullptr, not_cgmes},
      {"set.jiidm", &cgmes, nullptr, "JIIDM JSON read error"},
      {"set.xml.txt", &cgmes, nullptr, "unknown or unsupported case format: cannot infer"},
      {"set.xmls", &cgmes, nullptr, "unknown or unsupported case format: cannot infer"},
      {"set/..", &cgmes, nullptr, "unknown or unsupported case format: cannot infer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Source source =
        memory(c.name, *c.bytes, c.declared ? std::optional<std::string>{c.declared} : std::nullopt);
    auto route = route_source_format(source);
    ASSERT_OK(route);
    // The hint found by the route is passed on, as the name `case.json` says nothing about which
    // JSON format the content has.
    auto read = read_case_from_source(source, route->hint);
    // Either branch can fail a row that went the wrong way. If a row expecting `jiidm` is refused,
    // its message does not start with that word, and if a row expecting a refusal is read, its
    // recorded format does not equal the message.
    if (read.ok()) {
      ASSERT_EQ(read->records.envelope().sources().size(), 1u);
      ASSERT_TRUE(read->records.envelope().sources()[0].format.has_value());
      EXPECT_EQ(read->records.envelope().sources()[0].format->text(), c.outcome);
    } else {
      EXPECT_TRUE(first_message(read.error()).starts_with(c.outcome)) << first_message(read.error());
    }
  }
}

// Only a transmission result that names a JSON format can become a case format. Each other
// classification turns into an error that says what to do instead, including `psse34`, which is a
// transmission format but not a JSON one.
TEST(ClassifyJsonSource, EveryFamily) {
  EXPECT_EQ(classify_json_source(tx::JsonClassification::transmission(tx::FormatAlias::jiidm)).value(),
            tx::CaseFormat::jiidm);
  // Calls error() without a check, so it is meant only for classifications that are refused; the
  // accepted one is compared directly above.
  const auto display = [](tx::JsonClassification c) { return tx::display_case_error(classify_json_source(c).error()); };
  EXPECT_EQ(display(tx::JsonClassification::module_document()),
            "unknown or unsupported case format: JSON is Kelvane IR; decode it with `deserialize` rather than the grid "
            "exchange format parser");
  EXPECT_EQ(display(tx::JsonClassification::ambiguous()),
            "unknown or unsupported case format: ambiguous JSON markers; pass an explicit source format");
  EXPECT_EQ(display(tx::JsonClassification::distribution(tx::DistFormat::bmopf_json)),
            "unknown or unsupported case format: JSON looks like distribution `bmopf-json`; use the distribution "
            "parser or pass an explicit transmission format");
  EXPECT_EQ(display(tx::JsonClassification::transmission(tx::FormatAlias::psse34)),
            "unknown or unsupported case format: JSON classifier returned non-JSON transmission format `psse34`");
}

// The cursor's range is relative to its base offset, which is added to both ends: 3 + 10 = 13 and
// 3 + 14 = 17. The base equals the length of the byte-order mark at the start of this source, so
// the span counts bytes of the stored file and not of the text behind the mark.
TEST(AssembleTransmissionRead, FailureIsLocatedAndCarriesEarlierFindings) {
  const core::Source source = memory("case.m", "\xEF\xBB\xBF" "0123456789abcdefghij");
  ASSERT_OK(core::acquire_primary_buffer(source));
  tx::ReaderContext context;
  context.source_cursor = tx::SourceCursor{"/input", 3, std::pair<std::uint64_t, std::uint64_t>{10, 14}};
  // Stands for a finding made before the reader failed. It must survive the failure and come
  // second, behind the error, because callers that show only the first diagnostic should show the
  // cause of the refusal.
  context.findings.push_back(core::new_diagnostic(tx::k_read_ieee_cdf_source_malformed, "earlier"));
  auto read = assemble_transmission_read(source, {}, std::move(context),
                                         tx::CaseError{tx::CaseError::FormatRead{"MATPOWER .m", "bad row"}});
  ASSERT_FALSE(read.ok());
  const auto& diagnostics = read.error().diagnostics();
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code(), "PARSE.SOURCE.MALFORMED");
  EXPECT_EQ(diagnostics[0].message, "MATPOWER .m read error: bad row");
  ASSERT_EQ(diagnostics[0].spans.size(), 1u);
  EXPECT_EQ(diagnostics[0].spans[0].byte_start(), 13u);
  EXPECT_EQ(diagnostics[0].spans[0].byte_end(), 17u);
  EXPECT_EQ(diagnostics[1].message, "earlier");
  EXPECT_NE(read.error().retained_source(), nullptr);
  EXPECT_NE(read.error().cause(), nullptr);
}

// The recorded name is the last component of the path, and the format is the declared spelling
// `m`, not the main name `matpower`. The bus is added without a uid and has one afterwards, so
// assembly fills it in.
TEST(AssembleTransmissionRead, SuccessRecordsSourcesAndFormat) {
  const core::Source source = memory("dir/case.m", "abc", "m");
  ASSERT_OK(core::acquire_primary_buffer(source));
  tx::BalancedNetwork network = tx::new_balanced_network("case");
  tx::Bus bus;
  bus.id = 1;
  tx::buses_mut(network).push_back(bus);
  // The network is passed as an lvalue because the same one is needed again for the RAWX read at
  // the end.
  auto read = assemble_transmission_read(source, {}, tx::ReaderContext{}, network);
  ASSERT_OK(read);
  const auto& sources = read->records.envelope().sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "case.m");
  EXPECT_EQ(sources[0].byte_length, 3u);
  EXPECT_EQ(sources[0].format->text(), "m");  // a declared format is recorded as declared
  EXPECT_TRUE(read->records.envelope().value_as_read());
  EXPECT_TRUE(read->network->buses[0].uid.has_value());
  ASSERT_EQ(read->records.envelope().source_map().size(), 1u);
  // The read result is moved from here, so every check on its records and network has to stand
  // before this line.
  const GeneralModule module = module_from_network(std::move(read).value());
  EXPECT_EQ(type_name(module.value()), "kelvane.BalancedNetwork");
  EXPECT_TRUE(module.envelope().history().empty());

  // The reader's flag outranks the declaration: the source is declared as `psse35`, but with rawx
  // set the record says `psse-rawx`.
  RecordedFormatFlags rawx;
  rawx.rawx = true;
  auto recorded = assemble_transmission_read(memory("case.rawx", "x", "psse35"), rawx, tx::ReaderContext{}, network);
  ASSERT_OK(recorded);
  EXPECT_EQ(recorded->records.envelope().sources()[0].format->text(), "psse-rawx");
}

// The same folder format gives three kinds of module, depending on what the folder holds: a single
// network, a series of networks, or a series of operating points. The type name tells them apart.
TEST(ParseSource, PypsaFoldersReadAsNetworksOrSeries) {
  const std::string data = KELVANE_TEST_DATA_DIR;
  auto grid = parse_path(data + "/pypsa/grid", std::nullopt);
  ASSERT_OK(grid);
  EXPECT_EQ(type_name(grid->value()), "kelvane.BalancedNetwork");
  EXPECT_TRUE(grid->envelope().value_as_read());
  ASSERT_FALSE(grid->envelope().sources().empty());
  for (const SourceDescriptor& descriptor : grid->envelope().sources()) {
    EXPECT_EQ(descriptor.format->text(), "pypsa-csv");
  }
  EXPECT_EQ(grid->envelope().source_map().size(), 1u);
  // One source map entry covers the whole network and has as many spans as there are recorded
  // source files.
  EXPECT_EQ(grid->envelope().source_map()[0].spans().size(), grid->envelope().sources().size());

  auto series = parse_path(data + "/pypsa/series", std::nullopt);
  ASSERT_OK(series);
  EXPECT_EQ(type_name(series->value()), "kelvane.TimeSeries<kelvane.BalancedNetwork>");
  // The elements are held as ModuleValue, whatever they contain, so the same get_if serves both
  // kinds of series; the element type shows only in the type name above.
  const auto* values = series->value().get_if<TimeSeries<ModuleValue>>();
  ASSERT_NE(values, nullptr);
  // Values and time points run in parallel, one value for each point, so the two lengths must
  // agree.
  EXPECT_EQ(values->size(), values->time_points->size());
  EXPECT_GT(values->size(), 1u);

  // A folder of result series only reads as a series of operating points, one per snapshot.
  auto results = parse_path(data + "/pypsa/results", std::nullopt);
  ASSERT_OK(results);
  EXPECT_EQ(type_name(results->value()), "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>");
  const auto* points = results->value().get_if<TimeSeries<ModuleValue>>();
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->size(), 2u);
}

// The same reader must be reached from a folder, with or without a declaration, from a ZIP archive
// and from one XML file. Only success is asserted, not the content of the network.
TEST(ParseSource, CgmesSetsAreGatheredFromFoldersAndArchives) {
  const std::string root = (kelvane::testing::public_data_dir() / "cgmes").string();
  struct Case {
    std::string path;
    std::optional<std::string_view> declared;
  };
  const Case cases[] = {{root + "/ieee14_cgmes_2_4_15", std::nullopt},
                        {root + "/ieee14_cgmes_3_0", "cgmes"},
                        {root + "/ieee14_cgmes_3_0.zip", std::nullopt},
                        {root + "/ieee14_cgmes_3_0/ieee14_EQ.xml", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The equipment document alone reads too: its buses are calculated from its ConnectivityNodes.
    EXPECT_TRUE(parse_path(c.path, c.declared).ok());
  }
}

// The limit for includes is the acquisition root, not the folder of the main script.
// `../shared.dss` leaves `cases` but stays inside `root` and is read; `../../outside.dss` leaves
// `root` and is refused, although the file exists. The refusal is a diagnostic and not an error,
// so the lines L1 and L2 are kept.
TEST(ParseSource, OpenDssIncludesUnderAnAcquisitionRoot) {
  TempDir dir;
  dir.write("root/cases/main.dss",
            "New Circuit.c bus1=a\nRedirect lines.dss\nRedirect ../shared.dss\nRedirect ../../outside.dss\n");
  dir.write("root/cases/lines.dss", "New Line.L1 bus1=a bus2=b\n");
  dir.write("root/shared.dss", "New Line.L2 bus1=b bus2=c\n");
  dir.write("outside.dss", "New Line.L3 bus1=c bus2=d\n");
  core::Source file = std::move(core::source_from_path(dir / "root/cases/main.dss")).value();
  ParseOptions options;
  options.acquisition_root = dir / "root";
  auto module = parse_source(file, options);
  ASSERT_OK(module);
  const auto& network = std::get<dist::MulticonductorNetwork>(module->value().variant());
  // Two lines and not three: L3, from the file outside the root, must not get in. The order
  // follows the Redirect commands, which puts L2 at index 1.
  ASSERT_EQ(network->lines.size(), 2u);
  EXPECT_EQ(network->lines[1].name, "L2");
  ASSERT_EQ(module->diagnostics().size(), 1u);
  // The message names the main script by the path it was read from.
  EXPECT_EQ(module->diagnostics()[0].message,
            (dir / "root/cases/main.dss") + ":4: redirect ../../outside.dss: refused; include escapes the include root");
}

// The folder is refused even though the root is that same folder, so it is the kind of source that
// counts and not the location. The other cases use one file and change only the root, which must
// be set again before each parse.
TEST(ParseSource, AcquisitionRootAppliesToFileSourcesOnly) {
  TempDir dir;
  dir.write("cases/sub/case.txt", "hello");
  core::Source directory_source = directory(dir);
  ParseOptions options;
  options.acquisition_root = dir.path().string();
  auto refused = parse_source(directory_source, options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_message(refused.error()), "an acquisition root applies to a file source");

  core::Source file = std::move(core::source_from_path(dir / "cases/sub/case.txt")).value();
  // This path does not exist, so the root fails when it is looked up, before it can be compared
  // with the file's location.
  options.acquisition_root = dir / "cases/sub/deeper";
  auto missing = parse_source(file, options);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(first_code(missing.error()), "READ.IO.METADATA");

  // Writing a file creates the folder `other`, so this root does exist and the refusal can come
  // only from the file lying elsewhere.
  dir.write("other/x", "");
  options.acquisition_root = dir / "other";
  auto outside = parse_source(file, options);
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(first_message(outside.error()).find("is outside the requested acquisition root"), std::string::npos);

  // Under the root the read goes on (and is refused by the probe for its content).
  options.acquisition_root = dir / "cases";
  // `sub` lies between the root and the file, so the root need not be the file's own folder. The
  // format error shows that the root check was passed.
  auto anchored = parse_source(file, options);
  ASSERT_FALSE(anchored.ok());
  EXPECT_EQ(first_message(anchored.error()),
            "unknown or unsupported case format: cannot infer from source name with extension `txt`; declare a source "
            "format");
}

}  // namespace
}  // namespace kelvane::facade
