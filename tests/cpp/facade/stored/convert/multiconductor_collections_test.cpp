// Time series and scenario sets of multiconductor networks between their runtime values, their
// stored records and module documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/lib/time_series.h"
#include "facade/lib/value_builders.h"
#include "facade/stored/convert/collection_convert.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/document/module_document.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using MulticonductorCollectionsStoredKind = stored::StoredValueKind;
using StoredMcSeries = stored::StoredTimeSeries<dist::MulticonductorNetwork>;

// Both directions expect this code here: a runtime value that cannot be stored and a stored record
// that cannot become a runtime value. Only the entry cap is tested under a different code.
constexpr std::string_view k_multiconductor_collections_invalid = "READ.MODULE.INVALID";

// Binary mode keeps the bytes as they are on disk, because the round trip compares the whole text.
// A file that cannot be opened gives an empty string and no error, so a test that wants a clear
// failure has to check for that itself.
std::string kind_fixture(const std::string& name) {
  std::ifstream file(fs::path(KELVANE_TEST_DATA_DIR) / "stored" / "kinds" / name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Reads one stored value and then lets the reader finish, so an error reported at either step is
// returned in place of the value.
json::Result<stored::StoredValue> read_stored(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(stored::StoredValue value, stored::read_stored_value_text(reader));
  KEL_TRY(reader.finish());
  return value;
}

// The layout has to stay indented: the output is compared with the text of the fixture files,
// whitespace included.
std::string multiconductor_collections_write_pretty(const stored::StoredValue& value) {
  json::TextWriter writer(json::Layout::indented);
  stored::write_stored_value(writer, value);
  return writer.take();
}

// The network of the multiconductor kind fixture.
dist::MulticonductorNetwork feeder() {
  // Each call reads and parses the fixture again, so the tests call this once and copy the network
  // into their values.
  json::Result<stored::StoredValue> value = read_stored(kind_fixture("MulticonductorNetwork.json"));
  EXPECT_TRUE(value.ok());
  return *value->multiconductor_network();
}

// The compact stored text of a network (its NaN members compare equal there).
std::string multiconductor_collections_compact(const dist::MulticonductorNetwork& network) {
  json::TextWriter writer(json::Layout::compact);
  stored::NetworkCodec<dist::MulticonductorNetwork>::write(writer, network);
  return writer.take();
}

// These points carry a label only; the duration stays unset.
tx::TimePoint multiconductor_collections_point(std::string label) { return tx::TimePoint{std::move(label), std::nullopt}; }

// The type strings are fixed here and not derived from `values`, so a series can declare
// multiconductor networks and still hold something else, which the refusal test relies on. The
// labels `t0`, `t1` and so on are made before `values` is moved away, since the loop needs its
// size.
TimeSeries<ModuleValue> multiconductor_collections_feeder_series(std::vector<ModuleValue> values) {
  std::vector<tx::TimePoint> points;
  for (std::size_t i = 0; i < values.size(); ++i) points.push_back(multiconductor_collections_point("t" + std::to_string(i)));
  return TimeSeries<ModuleValue>{"kelvane.MulticonductorNetwork", "kelvane.TimeSeries<kelvane.MulticonductorNetwork>",
                                 std::make_shared<const std::vector<tx::TimePoint>>(std::move(points)),
                                 std::make_shared<const std::vector<ModuleValue>>(std::move(values))};
}

// The ID is unwrapped without a check, so callers must pass one that `new_scenario_id` accepts.
ScenarioEntry<ModuleValue> multiconductor_collections_scenario(std::string id, std::optional<double> probability, ModuleValue value) {
  return ScenarioEntry<ModuleValue>{probability, std::move(new_scenario_id(std::move(id))).value(), std::move(value)};
}

// Follows each fixture from text to stored value, runtime value, stored value and text again; the
// final text must equal the file byte for byte.
TEST(MulticonductorCollections, StoredFixturesBecomeRuntimeValuesAndWriteBackUnchanged) {
  struct Case {
    const char* fixture;
    const char* type;
    std::size_t entries;
  };
  // `entries` counts the outer collection only. In the third case it is the number of scenarios,
  // not the number of time points in the series they hold.
  const Case cases[] = {
      {"TimeSeries_of_MulticonductorNetwork.json", "kelvane.TimeSeries<kelvane.MulticonductorNetwork>", 2},
      {"ScenarioSet_of_MulticonductorNetwork.json", "kelvane.ScenarioSet<kelvane.MulticonductorNetwork>", 2},
      {"ScenarioSet_of_TimeSeries_of_MulticonductorNetwork.json",
       "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>", 2},
  };
  const dist::MulticonductorNetwork network = feeder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = kind_fixture(c.fixture);
    // Catches a missing fixture, which would otherwise show up as a confusing parse error.
    ASSERT_FALSE(text.empty());
    json::Result<stored::StoredValue> stored_value = read_stored(text);
    ASSERT_TRUE(stored_value.ok()) << stored_value.error().text();
    ASSERT_OK_AND_ASSIGN(ModuleValue runtime, stored_to_runtime_value(std::move(stored_value).value()));
    EXPECT_EQ(type_name(runtime), c.type);
    // Only the first case is a series, and its entries are compared one by one with the single
    // network fixture. Both scenario sets take the other branch, where just the count is checked;
    // their contents are covered by the text comparison at the end.
    if (const auto* series = runtime.get_if<TimeSeries<ModuleValue>>()) {
      ASSERT_EQ(series->size(), c.entries);
      for (const ModuleValue& entry : *series->values) {
        ASSERT_NE(entry.get_if<dist::MulticonductorNetwork>(), nullptr);
        EXPECT_EQ(multiconductor_collections_compact(*entry.get_if<dist::MulticonductorNetwork>()), multiconductor_collections_compact(network));
      }
    } else {
      const auto* set = runtime.get_if<ScenarioSetValue<ModuleValue>>();
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->size(), c.entries);
    }
    ASSERT_OK_AND_ASSIGN(stored::StoredValue again, runtime_to_stored_value(runtime));
    EXPECT_EQ(multiconductor_collections_write_pretty(again), text);
  }
}

// Starts from values built in code, so no fixture fixes the expected text. The document is read
// and written a second time, and the two texts are compared with each other.
TEST(MulticonductorCollections, RuntimeValuesRoundTripThroughModuleDocuments) {
  const dist::MulticonductorNetwork network = feeder();
  const TimeSeries<ModuleValue> series = multiconductor_collections_feeder_series({ModuleValue(network), ModuleValue(network)});
  std::vector<ScenarioEntry<ModuleValue>> networks;
  // This set gives every entry a probability, 0.5 + 0.5 = 1, while the set of series leaves it
  // unset, so both forms pass through a document.
  networks.push_back(multiconductor_collections_scenario("a", 0.5, ModuleValue(network)));
  networks.push_back(multiconductor_collections_scenario("b", 0.5, ModuleValue(network)));
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> network_set, build_scenario_set(std::move(networks)));
  std::vector<ScenarioEntry<ModuleValue>> series_entries;
  series_entries.push_back(multiconductor_collections_scenario("s", std::nullopt, ModuleValue(series)));
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> series_set, build_scenario_set(std::move(series_entries)));

  for (const ModuleValue& value : {ModuleValue(series), ModuleValue(network_set), ModuleValue(series_set)}) {
    SCOPED_TRACE(std::string(type_name(value)));
    ASSERT_OK_AND_ASSIGN(std::string document, write_module_document(GeneralModule{value}));
    ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document(document));
    EXPECT_EQ(type_name(read.value()), type_name(value));
    ASSERT_OK_AND_ASSIGN(std::string again, write_module_document(read));
    EXPECT_EQ(again, document);
  }
}

// The declared element type is compared with what the entries really hold when a collection is
// converted to its stored form.
TEST(MulticonductorCollections, EntriesOfAnotherKindAreRefused) {
  const dist::MulticonductorNetwork network = feeder();
  const ModuleValue balanced(tx::new_balanced_network("b"));
  // The first entry fits the declaration and the second does not, so a check of the first entry
  // alone would miss this.
  ASSERT_ERROR(k_multiconductor_collections_invalid,
               "collection declares `kelvane.MulticonductorNetwork` elements but contains `kelvane.BalancedNetwork`",
               runtime_to_stored_value(ModuleValue(multiconductor_collections_feeder_series({ModuleValue(network), balanced}))));

  std::vector<ScenarioEntry<ModuleValue>> entries;
  entries.push_back(multiconductor_collections_scenario("a", std::nullopt, ModuleValue(network)));
  ASSERT_OK_AND_ASSIGN(ScenarioSetValue<ModuleValue> set, build_scenario_set(std::move(entries)));
  // Both strings are changed together so that they still agree with each other; the entry is then
  // the only thing that contradicts them.
  set.element_type = "kelvane.TimeSeries<kelvane.MulticonductorNetwork>";
  set.type_name = "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>";
  ASSERT_ERROR(k_multiconductor_collections_invalid,
               "collection declares `kelvane.TimeSeries<kelvane.MulticonductorNetwork>` elements but contains "
               "`kelvane.MulticonductorNetwork`",
               runtime_to_stored_value(ModuleValue(set)));

  // 65,537 is 65,536 + 1, the smallest count that is refused. Every entry has the declared kind,
  // so the size is the only reason for the refusal.
  ASSERT_ERROR("EMIT.MODULE.RECORD_CAP",
               "a stored record would carry 65537 collection entries; Kelvane IR reads at most 65536",
               runtime_to_stored_value(ModuleValue(multiconductor_collections_feeder_series(std::vector<ModuleValue>(65'537, ModuleValue(network))))));
}

// These records are built in memory and never pass through the JSON reader, so the refusals must
// come from the conversion itself.
TEST(MulticonductorCollections, StoredRecordsAreCheckedOnTheWayIn) {
  const dist::MulticonductorNetwork network = feeder();
  StoredMcSeries uneven;
  // Two labels stand against one value, which gives the 1 and the 2 in the expected message.
  uneven.time_points = {multiconductor_collections_point("a"), multiconductor_collections_point("b")};
  uneven.values = {network};
  ASSERT_ERROR(k_multiconductor_collections_invalid, "VALIDATE.TIME_SERIES.SHAPE: time series has 1 values for 2 time points",
               stored_to_runtime_value(stored::StoredValue::of<MulticonductorCollectionsStoredKind::multiconductor_time_series>(uneven)));

  // The entries are identical and their network is valid, so the repeated ID is the only fault.
  stored::StoredScenarioSet<dist::MulticonductorNetwork> repeated;
  repeated.scenarios.push_back({"x", std::nullopt, network});
  repeated.scenarios.push_back({"x", std::nullopt, network});
  ASSERT_ERROR(k_multiconductor_collections_invalid, "VALIDATE.SCENARIO.DUPLICATE_ID: duplicate scenario ID `x`",
               stored_to_runtime_value(stored::StoredValue::of<MulticonductorCollectionsStoredKind::multiconductor_scenario_set>(repeated)));

  // A series inside a scenario set gets the same shape check as one on its own, and the message
  // does not name the scenario.
  stored::StoredScenarioSet<StoredMcSeries> nested;
  nested.scenarios.push_back({"s", std::nullopt, uneven});
  ASSERT_ERROR(k_multiconductor_collections_invalid, "VALIDATE.TIME_SERIES.SHAPE: time series has 1 values for 2 time points",
               stored_to_runtime_value(
                   stored::StoredValue::of<MulticonductorCollectionsStoredKind::multiconductor_time_series_scenario_set>(nested)));
}

}  // namespace
}  // namespace kelvane::facade
