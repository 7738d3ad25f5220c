/*
 * Covers the error for a format name that is not recognised, small path and text conversions, and
 * the creation of a bus from voltage-level data. The unknown-format error has two forms: a
 * distribution name gets a pointer to another entry function, and any other name gets the list of
 * accepted names. The bus test grows one vector over several calls, and the returned numbers count
 * upward with it.
 */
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
    // get_if returns a pointer. Reading through it is valid because the ASSERT above has fixed the
    // kind.
    const std::string& text = error.get_if<CaseError::UnknownFormat>()->name;
    // The `name` field holds a whole message that starts with the resolved token, so "OpenDSS"
    // leads to text beginning with `dss`.
    EXPECT_TRUE(text.starts_with(c.token)) << text;
    EXPECT_NE(text.find("distribution format"), std::string::npos);
    EXPECT_NE(text.find("kelvane::parse"), std::string::npos);
  }
}

TEST(UnknownFormatError, OtherNamesListTheAcceptedNames) {
  // The spelling must reach the message unfolded, with its capitals and underscore.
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
  // A path that climbs out with .. is refused, as is an empty one.
  EXPECT_FALSE(artifact_path_or_none("../x").has_value());
  EXPECT_FALSE(artifact_path_or_none("").has_value());
  EXPECT_EQ(utf8_text_or_none(std::string_view{"abc"}), std::optional<std::string>{"abc"});
  // The byte 0xFF never occurs in valid UTF-8, so this single byte is enough to make the
  // conversion give nothing.
  const std::array<std::byte, 1> lone{std::byte{0xFF}};
  EXPECT_EQ(utf8_text_or_none(std::span<const std::byte>{lone}), std::nullopt);
}

}  // namespace
}  // namespace kelvane::tx

namespace kelvane::tx {
namespace {

TEST(PushVoltageLevelBus, NumbersAndPerUnitValues) {
  std::vector<Bus> buses;
  const VoltageLevelVoltages level{220.0, std::nullopt, 242.0};
  // The returned number counts from 1, so it is one more than the position in the vector.
  EXPECT_EQ(push_voltage_level_bus(buses, level, BusVoltageState{231.0, -3.5}, std::string{"N1"}), 1u);
  EXPECT_EQ(push_voltage_level_bus(buses, level, BusVoltageState{231.0, std::nullopt}, std::nullopt), 2u);
  EXPECT_DOUBLE_EQ(buses[0].vm, 231.0 / 220.0);
  EXPECT_EQ(buses[0].va, -3.5);
  EXPECT_EQ(buses[0].vmax, 1.1);  // only a high limit
  // With no low limit given, vmin takes 0.9.
  EXPECT_EQ(buses[0].vmin, 0.9);
  EXPECT_EQ(buses[0].base_kv, 220.0);
  EXPECT_EQ(buses[0].name, std::optional<std::string>{"N1"});
  EXPECT_EQ(buses[0].uid, std::optional<std::string>{"N1"});
  EXPECT_EQ(buses[0].area, 1u);
  // The second bus has a magnitude but no angle. The pair is used only when complete, so 231.0 is
  // dropped too and the bus starts at 1.0 and 0.0.
  EXPECT_EQ(buses[1].vm, 1.0);
  EXPECT_EQ(buses[1].va, 0.0);
  EXPECT_FALSE(buses[1].uid.has_value());
  push_voltage_level_bus(buses, VoltageLevelVoltages{400.0, 380.0, 420.0}, BusVoltageState{}, std::nullopt);
  // Limits are divided by the nominal voltage: 380/400 is 0.95 and 420/400 is 1.05.
  EXPECT_DOUBLE_EQ(buses[2].vmin, 0.95);
  EXPECT_DOUBLE_EQ(buses[2].vmax, 1.05);
}

}  // namespace
}  // namespace kelvane::tx
