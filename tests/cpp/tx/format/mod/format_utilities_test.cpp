#include "tx/format/mod/format_utilities.h"

#include <gtest/gtest.h>

#include <array>

namespace kelvane::tx {
namespace {

TEST(UnknownFormatError, DistributionNamesPointToTheParseEntry) {
  struct Case {
    const char* name;
    const char* token;
  };
  const Case cases[] = {{"OpenDSS", "`dss`"},     {"open_dss", "`dss`"},       {"dss", "`dss`"},
                        {"PMD-JSON", "`pmd-json`"}, {"Engineering", "`pmd-json`"}, {"bmopf_json", "`bmopf-json`"}};
  for (const Case& c : cases) {
    const CaseError error = unknown_format_error(c.name);
    ASSERT_EQ(error.kind(), CaseErrorKind::UnknownFormat);
    const std::string& text = error.get_if<CaseError::UnknownFormat>()->name;
    EXPECT_TRUE(text.starts_with(c.token)) << text;
    EXPECT_NE(text.find("distribution format"), std::string::npos);
    EXPECT_NE(text.find("kelvane::parse"), std::string::npos);
  }
}

TEST(UnknownFormatError, OtherNamesListTheAcceptedNames) {
  const CaseError error = unknown_format_error("Foo_Bar");
  EXPECT_EQ(display_case_error(error),
            "unknown or unsupported case format: Foo_Bar; accepted names: matpower/m, "
            "powermodels-json/powermodels/pm, egret-json/egret, psse/raw, psse34, psse35, psse-rawx/rawx, "
            "powerworld/aux, pandapower-json/pandapower/pp, pslf/epc, pypsa-csv/pypsa, pwb, goc3-json/goc3, "
            "brask-json/brask, opfdata-json/opfdata/gridopt, xiidm/iidm, jiidm, cgmes, ucte/uct, ieee-cdf/cdf");
  EXPECT_EQ(case_error_to_error(error).diagnostics()[0].code(), "REQUEST.FORMAT.UNKNOWN");
}

TEST(FormatUtilities, PathsAndText) {
  EXPECT_EQ(case_zip_artifact_path().text(), "case.zip");
  ASSERT_TRUE(artifact_path_or_none("out/case.m").has_value());
  EXPECT_EQ(artifact_path_or_none("out/case.m")->text(), "out/case.m");
  EXPECT_FALSE(artifact_path_or_none("../x").has_value());
  EXPECT_FALSE(artifact_path_or_none("").has_value());
  EXPECT_EQ(utf8_text_or_none(std::string_view{"abc"}), std::optional<std::string>{"abc"});
  const std::array<std::byte, 1> lone{std::byte{0xFF}};
  EXPECT_EQ(utf8_text_or_none(std::span<const std::byte>{lone}), std::nullopt);
}

}  // namespace
}  // namespace kelvane::tx
