/*
 * Checks the diagnostics emitted when a target format cannot carry something, and the note that
 * tells what grid exchange context a format drops. Diagnostics are looked up by family and slot,
 * and an entry can be mapped back to its slot within its family's vocabulary. The note is built
 * from what the network holds, so the tests add data step by step and compare the whole text.
 */
#include "tx/format/mod/emit_vocabulary.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/writer.h"
#include "core/validation/registry.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

TEST(EmitVocabulary, EveryTableFollowsTheRegistryRules) {
  // An empty result means that the registry check found no broken rule.
  EXPECT_TRUE(core::check_diagnostic_registry(emit_vocabulary_diagnostic_areas()).empty());
  // The first area holds one entry for each pairing of family and slot, so adding a family or a
  // slot changes the expected size by a whole row or column.
  EXPECT_EQ(emit_vocabulary_diagnostic_areas().front().entries.size(), k_emit_family_count * k_emit_slot_count);
}

TEST(EmitVocabulary, CodesAndSummariesFollowTheTemplate) {
  struct Case {
    EmitFamily family;
    EmitSlot slot;
    const char* code;
    const char* summary;
  };
  const Case cases[] = {
      {EmitFamily::psse, EmitSlot::field_dropped, "EMIT.PSSE.FIELD_DROPPED",
       "a field PSS/E .raw has no place for was dropped"},
      {EmitFamily::matpower, EmitSlot::reference_missing, "EMIT.MATPOWER.REFERENCE_MISSING",
       "the network has no reference bus, which MATPOWER .m consumers reject"},
      {EmitFamily::ucte, EmitSlot::value_truncated, "EMIT.UCTE.VALUE_TRUNCATED",
       "a value was shortened to the width UCTE-DEF .uct carries"},
      // The PyPSA label carries its own article: "the" appears once.
      {EmitFamily::pypsa, EmitSlot::extras_dropped, "EMIT.PYPSA.EXTRAS_DROPPED",
       "source format passthrough fields the PyPSA CSV folder writer does not replay were dropped"},
      {EmitFamily::pypsa, EmitSlot::element_relabeled, "EMIT.PYPSA.ELEMENT_RELABELED",
       "a normalized line reads as a transformer in the PyPSA CSV folder layout"},
      {EmitFamily::jiidm, EmitSlot::record_dropped, "EMIT.JIIDM.RECORD_DROPPED",
       "an element JIIDM 1.17 JSON does not model was dropped"},
  };
  for (const Case& c : cases) {
    const core::DiagnosticInfo& entry = emit_entry(c.family, c.slot);
    EXPECT_EQ(entry.code, c.code);
    EXPECT_EQ(entry.summary, c.summary);
    EXPECT_EQ(entry.severity, core::Severity::Warning);
    EXPECT_FALSE(entry.category.has_value());
    // The round trip must return the slot the entry was looked up with.
    EXPECT_EQ(emit_slot_of(emit_vocabulary(c.family), entry), c.slot);
  }
  // The reverse lookup is bound to one family: an entry of another family gives no slot, even
  // though both families have `field_dropped`.
  EXPECT_FALSE(emit_slot_of(emit_vocabulary(EmitFamily::xiidm), emit_entry(EmitFamily::jiidm, EmitSlot::field_dropped)));
}

TEST(GridExchangeNote, ListsWhatIsPresentInOrder) {
  BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  // Buses and a branch alone are not exchange context, so there is no note at all.
  EXPECT_FALSE(grid_exchange_context_note(network, "egret JSON").has_value());

  // Zero still counts as present: the field is listed because it is set, whatever its value.
  network.body_mut().case_metadata.forecast_distance = 0;
  network.body_mut().geo = GeoMeta{};
  EXPECT_EQ(grid_exchange_context_note(network, "egret JSON"),
            "egret JSON has no complete source-neutral grid exchange context; dropped case metadata fields "
            "`forecast_distance`, geographic coordinate reference metadata");

  // Generated uids are not the source's; a uid the source gave and an area uid are.
  assign_missing_uids(network);
  // The metadata set above keeps the note present, so it can be dereferenced here. Only the
  // identity part must be absent.
  EXPECT_EQ(grid_exchange_context_note(network, "x")->find("identity"), std::string::npos);
  // Replacing a generated uid makes it count as the source's. With the area uid below, that gives
  // the 2 in the expected text, while the uids still generated add nothing.
  buses_mut(network)[0].uid = "given";
  areas_mut(network).push_back(Area{});
  areas_mut(network).back().uid = "north";
  // Set after `forecast_distance` but listed before it: the note has a fixed order that does not
  // depend on the order of assignment.
  network.body_mut().case_metadata.case_date = "2024";
  network.body_mut().solver = SolverParams{};
  EXPECT_EQ(grid_exchange_context_note(network, "MATPOWER .m"),
            "MATPOWER .m has no complete source-neutral grid exchange context; dropped case metadata fields "
            "`case_date`, `forecast_distance`, 2 source-assigned stable component identity value(s), geographic "
            "coordinate reference metadata, solver and solution-control metadata");
}

TEST(GridExchangeNote, CountsDetailedConnectivityRecords) {
  BalancedNetwork network = fixtures::network_of({1});
  const ComponentId id = core::new_component_id("dc_node", "n1").value();
  DetailedConnectivity detail;
  // The three records share one id on purpose. The note counts records and not distinct ids, so
  // two voltage levels and one DC node give 3.
  detail.voltage_levels.push_back(VoltageLevel{.component = id});
  detail.voltage_levels.push_back(VoltageLevel{.component = id});
  detail.dc_nodes.push_back(DcNode{.component = id});
  network.body_mut().detailed_connectivity = SharedValue<DetailedConnectivity>(std::move(detail));
  EXPECT_EQ(grid_exchange_context_note(network, "L"),
            "L has no complete source-neutral grid exchange context; dropped the `detailed_connectivity` hierarchy "
            "and topology (3 record(s))");
  // Sizes are looked up by collection name, and a collection that got no records gives 0.
  EXPECT_EQ(detailed_connectivity_collection_size(network->detailed_connectivity->get(), "dc_nodes"), 1u);
  EXPECT_EQ(detailed_connectivity_collection_size(network->detailed_connectivity->get(), "dc_lines"), 0u);
}

}  // namespace
}  // namespace kelvane::tx
