// The distribution output front door with a stub writer: replay, refusals and artifacts.
#include "dist/convert/distribution_case.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/reader.h"

#include "core/source/source.h"
#include "support/test_support.h"

namespace kelvane::dist {
namespace {

// A writer that writes the format's token, with one extra artifact of the given name.
DistWriter stub_writer(std::string extra = {}) {
  // The name is captured by value because the returned writer is called after this function's
  // parameter is gone.
  return [extra](const DistWriterInput& input) -> core::Result<DistWriterOutput> {
    DistWriterOutput out;
    // Echoing the token lets a test see which format the writer was asked for, and tell written
    // output from a replayed source.
    out.text = std::string(k_dist_format_tokens[static_cast<std::size_t>(input.format)]);
    if (!extra.empty()) out.extra_artifacts.push_back(core::Artifact{core::new_artifact_path(extra).value(), "x"});
    return out;
  };
}

core::OutputTarget memory_target() { return core::OutputTarget::memory(core::new_artifact_path("case").value()); }

// Passing nullopt gives a network that records no source format, which is one of the conditions
// that rule out a replay.
MulticonductorNetwork network_read_as(std::optional<DistFormat> format) {
  MulticonductorNetworkTables tables;
  tables.source_format = format;
  return MulticonductorNetwork(std::move(tables));
}

// The name stays case.dss whatever format is declared, so two sources made here from the same text
// differ in the declaration alone.
core::Source source_declared(std::string text, std::string format) {
  return core::with_declared_format(core::source_from_memory("case.dss", std::move(text)).value(),
                                    core::new_format_id(std::move(format)).value());
}

TEST(DistFormatNames, FoldedSpellings) {
  // Letter case is ignored and an underscore counts as a hyphen, so BMOPF_JSON is bmopf-json. The
  // name must match as a whole: a suffix such as "-x" or "@0.2.0" gives nullopt, as does an empty
  // name.
  const std::pair<std::string_view, std::optional<DistFormat>> cases[] = {
      {"OpenDSS", DistFormat::dss},   {"dss", DistFormat::dss},         {"BMOPF_JSON", DistFormat::bmopf_json},
      {"bmopf", DistFormat::bmopf_json}, {"pmd-json", DistFormat::pmd_json}, {"Engineering", DistFormat::pmd_json},
      {"pmd-json-x", std::nullopt},   {"bmopf-json@0.2.0", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(parse_dist_format(name), format) << name;
}

TEST(DistributionCase, ReplayGivesTheSourceBackOnlyWhenEverythingMatches) {
  // The byte order mark and the CRLF ending are there to be lost: a replay that decoded or
  // normalised the text would no longer equal it.
  const std::string text = "\xEF\xBB\xBFnew circuit.x\r\n";
  const core::Source dss = source_declared(text, "dss");
  // The source pointer is borrowed from the locals dss and pmd, which must outlive the table; null
  // means that no source is handed over.
  struct Case {
    const char* what;
    std::optional<DistFormat> network_format;
    const core::Source* source;
    DistFormat target;
    DistWriteOptions options;
    bool replayed;
  };
  DistWriteOptions other_coordinates;
  other_coordinates.buscoords_file = "xy.csv";
  const core::Source pmd = source_declared(text, "pmd");
  // The first row meets every condition for a replay and each later row changes exactly one of
  // them, so a failing row points to the condition that broke. Keep to one change per row when
  // adding more.
  const Case cases[] = {
      {"same format", DistFormat::dss, &dss, DistFormat::dss, {}, true},
      {"no source", DistFormat::dss, nullptr, DistFormat::dss, {}, false},
      {"other options", DistFormat::dss, &dss, DistFormat::dss, other_coordinates, false},
      {"other target", DistFormat::dss, &dss, DistFormat::pmd_json, {}, false},
      {"network without format", std::nullopt, &dss, DistFormat::dss, {}, false},
      {"declared other format", DistFormat::dss, &pmd, DistFormat::dss, {}, false},
  };
  for (const Case& c : cases) {
    core::Result<core::EmittedOutput> written = write_distribution_case(
        network_read_as(c.network_format), c.source, c.target, c.options, stub_writer(), memory_target());
    ASSERT_TRUE(written.ok()) << c.what;
    ASSERT_FALSE(written->artifacts.empty()) << c.what;
    // Fidelity and content are checked in both directions: a row that is not replayed must neither
    // claim ExactSameFormat nor return the source text, and the stub's token differs from that
    // text.
    EXPECT_EQ(written->fidelity == core::OutputFidelity::ExactSameFormat, c.replayed) << c.what;
    EXPECT_EQ(written->artifacts[0].data == text, c.replayed) << c.what;
  }
}

TEST(DistributionCase, DeferredGeometryRefusesEveryTargetButAReplay) {
  MulticonductorNetworkTables tables;
  tables.source_format = DistFormat::dss;
  DistLine typed;
  typed.name = "l1";
  // Wires comes first in the literal, but the objects are read in sorted order and the message
  // below lists geometry before wires.
  typed.extras = Extras(core::json::parse_value_tree(R"({"wires":1,"geometry":2})", core::json::ObjectOrder::sorted).value());
  tables.lines.push_back(typed);
  // The class "LINE" and the property "Geometry" are spelled in other letter cases on purpose,
  // since OpenDSS names ignore case.
  tables.untyped.push_back(UntypedObject{"LINE", "g1", {UntypedProperty{"Geometry", "x"}}});
  // A linecode with the same property is the contrast case: three objects carry geometry, yet only
  // two issues are expected.
  tables.untyped.push_back(UntypedObject{"linecode", "c1", {UntypedProperty{"geometry", "x"}}});
  const MulticonductorNetwork network(std::move(tables));

  ReadinessReport issues = check_conversion_readiness(network.tables());
  // This bare network may raise other readiness issues as well; dropping them keeps the count and
  // the index below tied to deferred geometry.
  std::erase_if(issues, [](const ReadinessIssue& issue) { return issue.code != k_readiness_geometry_deferred; });
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[1].message,
            "OpenDSS geometry-family properties [\"geometry\", \"wires\"] are deferred; no geometry-derived impedance "
            "may be assumed");
  // No source is passed, so even the dss target, which equals the network's own format, cannot be
  // a replay and must be refused.
  for (DistFormat target : {DistFormat::dss, DistFormat::bmopf_json, DistFormat::pmd_json}) {
    ASSERT_ERROR("BUILD.DIST.ELECTRICAL_INCOMPLETE",
                 "g1: source line geometry has no calculated conductor impedances or resolved terminal map; retain "
                 "the source module or provide explicit conductor impedances before canonical conversion",
                 write_distribution_case(network, nullptr, target, {}, stub_writer(), memory_target()));
  }
  const core::Source dss = source_declared("x", "dss");
  // With a source declared as dss and default options the text can be given back as it is, so no
  // impedances are needed and the same network is accepted.
  EXPECT_OK(write_distribution_case(network, &dss, DistFormat::dss, {}, stub_writer(), memory_target()));
}

TEST(DistributionCase, TransformerPhasesBeyondItsWindingsAreRefused) {
  MulticonductorNetworkTables tables;
  DistTransformer transformer;
  transformer.name = "t1";
  transformer.windings.resize(2);
  // Only the first winding is given terminals, 70 of them, so 70 phases sits exactly on the limit
  // and must still be accepted.
  transformer.windings[0].terminal_map = StringList(70, "1");
  transformer.phases = 70;
  tables.transformers.push_back(transformer);
  // The tables are copied here, not moved, because the test changes the phase count and uses them
  // again.
  EXPECT_OK(write_distribution_case(MulticonductorNetwork(tables), nullptr, DistFormat::pmd_json, {}, stub_writer(),
                                    memory_target()));
  // This is 18446744073709551615, where adding one wraps to 0 and a loop or allocation sized by it
  // could not finish. The count must be refused before it is used as a size.
  tables.transformers[0].phases = std::numeric_limits<std::uint64_t>::max();
  ASSERT_ERROR("EMIT.DIST.TRANSFORMER_PHASES",
               "t1: transformer states 18446744073709551615 phases; its windings carry at most 70 terminals",
               write_distribution_case(MulticonductorNetwork(tables), nullptr, DistFormat::pmd_json, {},
                                       stub_writer(), memory_target()));
}

TEST(DistributionCase, ArtifactsByFormat) {
  const MulticonductorNetwork network;
  core::Result<core::EmittedOutput> dss =
      write_distribution_case(network, nullptr, DistFormat::dss, {}, stub_writer("buscoords.csv"), memory_target());
  ASSERT_TRUE(dss.ok());
  // The two artifacts are the writer's main text and the extra buscoords.csv; the pmd run below
  // names no extra and gets one.
  ASSERT_EQ(dss->artifacts.size(), 2u);
  EXPECT_EQ(dss->fidelity, core::OutputFidelity::Canonical);
  core::Result<core::EmittedOutput> pmd =
      write_distribution_case(network, nullptr, DistFormat::pmd_json, {}, stub_writer(), memory_target());
  ASSERT_TRUE(pmd.ok());
  ASSERT_EQ(pmd->artifacts.size(), 1u);
  EXPECT_EQ(pmd->artifacts[0].data, "pmd-json");
}

}  // namespace
}  // namespace kelvane::dist
