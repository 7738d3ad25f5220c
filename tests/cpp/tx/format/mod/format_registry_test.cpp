/*
 * Fixes which names the format registry accepts and what each name resolves to. A name is first
 * folded, which lowers ASCII letters and drops hyphens and underscores, and the folded text must
 * then match as a whole. The tests follow that path from folding to alias codes, then to registry
 * entries, case formats with a PSS/E revision, side-file kinds and distribution formats. Several
 * tests cast an index to an enumerator, so the order of their tables must follow the numeric
 * values. Size checks against the registry's own counts make a new alias, token or case format
 * fail here until its table or list is updated.
 */
#include "tx/format/mod/format_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvane::tx {
namespace {

// Registry entry written out as the Python function returns it.
struct Entry {
  std::string token;
  std::optional<std::string> extension;
  bool is_directory;
  bool can_emit;
  // Compares member by member, so a new member is included in the comparison without further work.
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Reduces a lookup result to the four fields the tables list, copying the texts into owned
// strings. An unknown name stays nullopt.
std::optional<Entry> entry_of(std::string_view name) {
  const std::optional<FormatInfo> info = lookup_format_info(name);
  if (!info) return std::nullopt;
  std::optional<std::string> extension;
  // An absent extension stays absent and is not turned into empty text, so the two cannot be mixed
  // up in a comparison.
  if (info->extension) extension = std::string{*info->extension};
  return Entry{std::string{info->token}, extension, info->is_directory, info->can_emit};
}

// Puts an entry on one line, for example "(psse, raw, False, True)", so that a failed comparison
// prints both sides in full. An unknown name prints as None without brackets, which no known entry
// can produce.
std::string format_registry_describe(const std::optional<Entry>& entry) {
  if (!entry) return "None";
  return "(" + entry->token + ", " + entry->extension.value_or("None") + ", " +
         (entry->is_directory ? "True" : "False") + ", " + (entry->can_emit ? "True" : "False") + ")";
}

// The accepted folded names of each alias code, in code order.
struct AliasCase {
  // Cast to FormatAlias by the test, so it has to equal the numeric value of the enumerator.
  int code;
  const char* token;
  std::vector<const char*> names;
};
const std::vector<AliasCase>& alias_cases() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid for
  // all callers.
  static const std::vector<AliasCase> cases{
      {0, "matpower", {"m", "matpower"}},
      {1, "powermodels-json", {"pm", "powermodels", "powermodelsjson"}},
      {2, "egret-json", {"egret", "egretjson"}},
      {3, "psse", {"raw", "psse", "raw33", "psse33"}},
      {4, "psse34", {"raw34", "psse34"}},
      {5, "psse35", {"raw35", "psse35"}},
      {6, "psse-rawx", {"rawx", "psserawx"}},
      {7, "powerworld", {"aux", "powerworld"}},
      {8, "pandapower-json", {"pp", "pandapower", "pandapowerjson"}},
      {9, "pypsa-csv", {"pypsa", "pypsacsv"}},
      {10, "pslf", {"epc", "pslf", "pslfepc"}},
      {11, "pwb", {"pwb"}},
      {12, "gridfm", {"gridfm"}},
      {13, "goc3-json", {"c3", "go3", "goc3", "goc3json", "gochallenge3"}},
      {14, "brask-json", {"brask", "braskjson"}},
      {15, "opfdata-json",
       {"opfdata", "opfdatajson", "deepmindopfdata", "deepmindopfdatajson", "gridopt", "gridoptjson"}},
      {16, "xiidm", {"iidm", "xiidm"}},
      {17, "jiidm", {"jiidm"}},
      {18, "cgmes", {"cgmes"}},
      {19, "ucte", {"uct", "ucte", "uctedef"}},
      {20, "ieee-cdf", {"cdf", "ieeecdf"}},
  };
  return cases;
}

// Changes a to z and leaves every other byte as it is, with no dependence on the locale.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "-_" inserted after the first character and "_" appended: both vanish on folding.
std::string separated(std::string text) {
  // Position 1 exists only if the text has at least one character; for empty text insert would
  // throw. "raw33" becomes "r-_aw33_".
  text.insert(1, "-_");
  return text + "_";
}

TEST(FormatRegistry, FoldingLowersAsciiAndDropsSeparatorsOnly) {
  EXPECT_EQ(fold_format_name("GO_Challenge-3"), "gochallenge3");
  // A space is not a separator. It survives folding, so this spelling does not reach the
  // gochallenge3 alias that the underscore and hyphen form matches.
  EXPECT_EQ(fold_format_name("GO Challenge 3"), "go challenge 3");
  EXPECT_EQ(fold_format_name("Bmopf-JSON@0.1.0"), "bmopfjson@0.1.0");
  // The two bytes of the capital letter with an accent pass through unlowered, because folding
  // touches ASCII letters alone.
  EXPECT_EQ(fold_format_name("\xC3\x89-x_Y."), "\xC3\x89xy.");
  EXPECT_EQ(fold_format_name("--__"), "");
  EXPECT_EQ(fold_format_name(""), "");
}

TEST(FormatRegistry, EveryAliasNameResolvesToItsCode) {
  // Stops the test at once if the table and the registry differ in size; otherwise an alias
  // missing from the table would go unnoticed.
  ASSERT_EQ(alias_cases().size(), k_format_alias_count);
  for (const AliasCase& c : alias_cases()) {
    const auto alias = static_cast<FormatAlias>(c.code);
    EXPECT_EQ(format_alias_token(alias), c.token) << c.code;
    for (const char* name : c.names) {
      // Each name is tried as listed, in capitals and with separators added, such as "psse34",
      // "PSSE34" and "p-_sse34_". All three must fold to the same alias.
      for (const std::string& spelling : {std::string{name}, upper(name), separated(name)}) {
        EXPECT_EQ(parse_format_alias(spelling), alias) << spelling;
      }
    }
  }
}

TEST(FormatRegistry, AliasesMatchWholeFoldedNamesOnly) {
  // Neither a shortened name (matpowe) nor a lengthened one (matpowerx) matches. "dss" and "geo"
  // are accepted by other lookups tested below, but they are not aliases, so this parser gives
  // nothing for them.
  for (const char* name : {"", " m", "m ", "mat power", "matpowe", "matpowerx", "GO Challenge 3", "raw36",
                           "psse-rawx2", "ieee cdf", "json", "dss", "geo", "opfdata.json"}) {
    EXPECT_EQ(parse_format_alias(name), std::nullopt) << name;
  }
  // A name far longer than any alias folds to nothing known.
  EXPECT_EQ(parse_format_alias(std::string(200, 'm')), std::nullopt);
  // The 200 hyphens vanish and leave "m". Any length limit must therefore count the characters
  // that remain after folding, not those of the raw name.
  EXPECT_EQ(parse_format_alias(std::string(200, '-') + "m"), FormatAlias::matpower);
}

TEST(FormatRegistry, EveryTokenHasOneEntryAndResolvesToItself) {
  std::set<std::string_view> tokens;
  for (FormatToken token : all_format_tokens()) {
    const FormatInfo info = format_info(token);
    EXPECT_EQ(info.id, token);
    // insert reports false for a token already in the set, so two entries with the same token fail
    // here.
    EXPECT_TRUE(tokens.insert(info.token).second) << info.token;
    const std::optional<FormatInfo> looked_up = lookup_format_info(info.token);
    ASSERT_TRUE(looked_up.has_value()) << info.token;
    // Closes the circle: the entry found through its own token must equal the entry found through
    // its id in all fields.
    EXPECT_EQ(*looked_up, info);
  }
  EXPECT_EQ(tokens.size(), k_format_token_count);
}

TEST(FormatRegistry, LookupGivesTokenExtensionLayoutAndWritability) {
  using E = Entry;
  // Directory formats such as cgmes, pypsa-csv and gridfm have no file extension. The two fields
  // are independent, though: dss is a directory format that does have one.
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::optional<Entry> expected;
  };
  const Case cases[] = {
      {"psse", E{"psse", "raw", false, true}},
      {"RAW-34", E{"psse34", "raw", false, true}},
      {"raw35", E{"psse35", "raw", false, true}},
      {"raw33", E{"psse", "raw", false, true}},
      // A name means one format wherever it is given: the bare four-letter names too.
      {"rawx", E{"psse-rawx", "rawx", false, true}},
      {"RAWX", E{"psse-rawx", "rawx", false, true}},
      {"iidm", E{"xiidm", "xiidm", false, true}},
      {"IiDm", E{"xiidm", "xiidm", false, true}},
      {"psse-rawx", E{"psse-rawx", "rawx", false, true}},
      {"raw_x", E{"psse-rawx", "rawx", false, true}},
      {"x-iidm", E{"xiidm", "xiidm", false, true}},
      {"i_idm", E{"xiidm", "xiidm", false, true}},
      {"BMOPF-JSON@0.1.0", std::nullopt},
      {"bmopf-json@0.1.0", E{"bmopf-json@0.1.0", "json", false, true}},
      {"bmopf-json@0.2.0", E{"bmopf-json@0.2.0", "json", false, true}},
      {"bmopf-json@0.3.0", std::nullopt},
      {"bmopf_json", E{"bmopf-json", "json", false, true}},
      {"BMOPF", E{"bmopf-json", "json", false, true}},
      {"opendss", E{"dss", "dss", true, true}},
      {"DSS", E{"dss", "dss", true, true}},
      {"engineering", E{"pmd-json", "json", false, true}},
      {"pmd", E{"pmd-json", "json", false, true}},
      {"cgmes", E{"cgmes", none, true, true}},
      {"pypsa", E{"pypsa-csv", none, true, true}},
      {"PyPSA-CSV", E{"pypsa-csv", none, true, true}},
      {"grid_fm", E{"gridfm", none, true, true}},
      {"cdf", E{"ieee-cdf", "txt", false, false}},
      {"gridopt", E{"opfdata-json", "json", false, false}},
      {"pwb", E{"pwb", "pwb", false, false}},
      {"Geo_Layer", E{"geo-json", "geo.json", false, true}},
      {"geojson", E{"geo-json", "geo.json", false, true}},
      {"PowerWorld-Display", E{"powerworld-pwd", "pwd", false, false}},
      {"pwd", E{"powerworld-pwd", "pwd", false, false}},
      {"Contingency", E{"psse-con", "con", false, true}},
      {"sub", E{"psse-sub", "sub", false, true}},
      {"psse_mon", E{"psse-mon", "mon", false, true}},
      {"m", E{"matpower", "m", false, true}},
      {"pm", E{"powermodels-json", "json", false, true}},
      {"egret", E{"egret-json", "json", false, true}},
      {"aux", E{"powerworld", "aux", false, true}},
      {"pp", E{"pandapower-json", "json", false, true}},
      {"epc", E{"pslf", "epc", false, true}},
      {"GO_Challenge-3", E{"goc3-json", "json", false, false}},
      {"brask", E{"brask-json", "json", false, true}},
      {"jiidm", E{"jiidm", "jiidm", false, true}},
      {"UCTE-DEF", E{"ucte", "uct", false, true}},
      {"", std::nullopt},
      {" matpower", std::nullopt},
      {"mat power", std::nullopt},
      {"GO Challenge 3", std::nullopt},
      {"json", std::nullopt},
      {"kel-ir", std::nullopt},
  };
  for (const Case& c : cases) {
    // Compares the printed forms instead of the entries, so a mismatch shows readable text next to
    // the name that caused it.
    EXPECT_EQ(format_registry_describe(entry_of(c.name)), format_registry_describe(c.expected)) << c.name;
  }
}

TEST(FormatRegistry, CaseFormatNames) {
  using C = CaseFormat;
  // Two expected columns because two parsers are tested. They agree on all the rows here, and
  // keeping them apart lets one change without the other.
  struct Case {
    const char* name;
    std::optional<CaseFormatName> case_format;
    std::optional<CaseFormatName> reader_format;
  };
  // "RAW" carries no revision and is read as 33. The names from pypsa to dss near the end are
  // known to the registry lookup but give no case format, so a known name does not imply a case
  // format.
  const Case cases[] = {
      {"matpower", CaseFormatName{C::matpower}, CaseFormatName{C::matpower}},
      {"RAW", CaseFormatName{C::psse, 33}, CaseFormatName{C::psse, 33}},
      {"psse34", CaseFormatName{C::psse, 34}, CaseFormatName{C::psse, 34}},
      {"raw-35", CaseFormatName{C::psse, 35}, CaseFormatName{C::psse, 35}},
      {"rawx", CaseFormatName{C::psse_rawx}, CaseFormatName{C::psse_rawx}},
      {"RawX", CaseFormatName{C::psse_rawx}, CaseFormatName{C::psse_rawx}},
      {"psse-rawx", CaseFormatName{C::psse_rawx}, CaseFormatName{C::psse_rawx}},
      {"iidm", CaseFormatName{C::xiidm}, CaseFormatName{C::xiidm}},
      {"xiidm", CaseFormatName{C::xiidm}, CaseFormatName{C::xiidm}},
      {"jiidm", CaseFormatName{C::jiidm}, CaseFormatName{C::jiidm}},
      {"pp", CaseFormatName{C::pandapower_json}, CaseFormatName{C::pandapower_json}},
      {"goc3", CaseFormatName{C::goc3_json}, CaseFormatName{C::goc3_json}},
      {"opfdata", CaseFormatName{C::opfdata_json}, CaseFormatName{C::opfdata_json}},
      {"uct", CaseFormatName{C::ucte}, CaseFormatName{C::ucte}},
      {"cgmes", CaseFormatName{C::cgmes}, CaseFormatName{C::cgmes}},
      {"pypsa", std::nullopt, std::nullopt},
      {"pwb", std::nullopt, std::nullopt},
      {"gridfm", std::nullopt, std::nullopt},
      {"cdf", std::nullopt, std::nullopt},
      {"dss", std::nullopt, std::nullopt},
      {"nonsense", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_case_format_name(c.name), c.case_format) << c.name;
    EXPECT_EQ(parse_reader_format_name(c.name), c.reader_format) << c.name;
  }
}

TEST(FormatRegistry, CaseFormatTokensAndAliasMapping) {
  // Dispatcher order and tokens.
  const char* tokens[] = {"powermodels-json", "egret-json", "psse",  "psse-rawx", "powerworld",
                          "pandapower-json",  "matpower",   "pslf",  "goc3-json", "brask-json",
                          "opfdata-json",     "xiidm",      "jiidm", "cgmes",     "ucte"};
  // Must come before the loop, which indexes the array up to k_case_format_count and would read
  // past its end if the array were shorter.
  ASSERT_EQ(std::size(tokens), k_case_format_count);
  for (std::size_t i = 0; i < k_case_format_count; ++i) {
    // The place in the array is the numeric value of the enumerator, so reordering either one
    // breaks this check.
    EXPECT_EQ(case_format_token(static_cast<CaseFormat>(i)), tokens[i]);
  }
  EXPECT_EQ(case_format_name_token({CaseFormat::psse, 34}), "psse34");
  EXPECT_EQ(case_format_name_token({CaseFormat::psse, 35}), "psse35");
  // Revision 33 is written without a number, which matches reading a bare "psse" as 33.
  EXPECT_EQ(case_format_name_token({CaseFormat::psse, 33}), "psse");
  // Every alias with a dispatcher format keeps its token through the mapping.
  for (std::size_t code = 0; code < k_format_alias_count; ++code) {
    const auto alias = static_cast<FormatAlias>(code);
    const std::optional<CaseFormatName> format = alias_case_format(alias);
    // Four aliases have no case format. The check works both ways: an alias in this list must map
    // to nothing, and any other must map to something, so giving one of the four a case format
    // means editing this list.
    const bool outside = alias == FormatAlias::pypsa_csv || alias == FormatAlias::pwb ||
                         alias == FormatAlias::gridfm || alias == FormatAlias::ieee_cdf;
    ASSERT_EQ(format.has_value(), !outside) << code;
    if (format) {
      // For PSS/E the revision has to survive the mapping, or the psse34 alias would come back
      // with the token "psse".
      EXPECT_EQ(case_format_name_token(*format), format_alias_token(alias));
    }
  }
}

TEST(FormatRegistry, SideFileDisplayAndGeoPredicates) {
  for (const char* name : {"geo", "GEO", "geo-layer", "Geo_Layer", "geojson", "geo-json"}) {
    EXPECT_TRUE(is_geo_json_token(name)) << name;
  }
  // "geo.json" is the file extension of the format, not one of its names: the dot survives
  // folding, as the space does in "geo json".
  for (const char* name : {"geo.json", "geo json", "geographic", ""}) {
    EXPECT_FALSE(is_geo_json_token(name)) << name;
  }
  for (const char* name : {"pwd", "PWD", "powerworld-pwd", "PowerWorld_Display"}) {
    EXPECT_TRUE(is_powerworld_display_token(name)) << name;
  }
  // This name belongs to the case format; the display format needs pwd or the word display in the
  // name.
  EXPECT_FALSE(is_powerworld_display_token("powerworld"));

  struct Case {
    const char* name;
    std::optional<PsseSidecarKind> kind;
  };
  // Each kind answers to its short form, the form with psse in front and one full word. Close
  // relatives are refused: "contingencies" is not "contingency", and "monitor" is not "monitored".
  const Case cases[] = {
      {"con", PsseSidecarKind::contingency},  {"psse-con", PsseSidecarKind::contingency},
      {"Contingency", PsseSidecarKind::contingency}, {"SUB", PsseSidecarKind::subsystem},
      {"psse_sub", PsseSidecarKind::subsystem}, {"subsystem", PsseSidecarKind::subsystem},
      {"mon", PsseSidecarKind::monitored},    {"PSSE-MON", PsseSidecarKind::monitored},
      {"monitored", PsseSidecarKind::monitored}, {"contingencies", std::nullopt},
      {"monitor", std::nullopt},             {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psse_sidecar_kind(c.name), c.kind) << c.name;
  }
  // These tokens are themselves accepted names in the table above, so a kind written out as its
  // token can be read back.
  EXPECT_EQ(psse_sidecar_token(PsseSidecarKind::contingency), "psse-con");
  EXPECT_EQ(psse_sidecar_token(PsseSidecarKind::subsystem), "psse-sub");
  EXPECT_EQ(psse_sidecar_token(PsseSidecarKind::monitored), "psse-mon");
}

TEST(FormatRegistry, DistFormatNames) {
  struct Case {
    const char* name;
    std::optional<DistFormat> format;
  };
  const Case cases[] = {
      {"dss", DistFormat::dss},           {"OpenDSS", DistFormat::dss},
      {"open_dss", DistFormat::dss},      {"pmd", DistFormat::pmd_json},
      {"PMD-JSON", DistFormat::pmd_json}, {"Engineering", DistFormat::pmd_json},
      {"bmopf", DistFormat::bmopf_json},  {"bmopf_json", DistFormat::bmopf_json},
      {"bmopf-json@0.1.0", std::nullopt},         {"matpower", std::nullopt},
      {"open dss", std::nullopt},                 {"", std::nullopt},
  };
  // Two functions parse the same names and must give the same answer, so both are held to one
  // expected value.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_distribution_format_name(c.name), c.format) << c.name;
    EXPECT_EQ(parse_dist_format(c.name), c.format) << c.name;
  }
  // Indexed in the order dss, bmopf-json, pmd-json (the order the distribution side keeps).
  EXPECT_EQ(distribution_format_token(static_cast<DistFormat>(0)), "dss");
  EXPECT_EQ(distribution_format_token(static_cast<DistFormat>(1)), "bmopf-json");
  EXPECT_EQ(distribution_format_token(static_cast<DistFormat>(2)), "pmd-json");
}

}  // namespace
}  // namespace kelvane::tx
