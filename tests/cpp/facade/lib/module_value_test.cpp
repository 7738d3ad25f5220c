// Module values: kinds, type names, and a general module over a shared network.
#include "facade/lib/module_value.h"

#include <gtest/gtest.h>

#include "facade/lib/payload.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

// Kind and type name are both read back from the value held; the name of a series is built around
// the name of its elements.
TEST(ModuleValue, NetworkAndSeriesKinds) {
  const tx::BalancedNetwork network = tx::new_balanced_network("case");
  const ModuleValue value{network};
  EXPECT_EQ(value.kind(), ModuleValueKind::balanced_network);
  EXPECT_EQ(type_name(value), "kelvane.BalancedNetwork");

  // The two networks differ, but both carry the type name kelvane.BalancedNetwork, so the list
  // counts as one element type and the series is accepted with its two points.
  std::vector<ModuleValue> values{ModuleValue{network}, ModuleValue{tx::new_balanced_network("other")}};
  std::vector<TimePoint> points{TimePoint{"t0", std::nullopt}, TimePoint{"t1", std::nullopt}};
  ASSERT_OK_AND_ASSIGN(TimeSeries<ModuleValue> series, time_series_from_values(std::move(points), std::move(values)));
  const ModuleValue series_value{std::move(series)};
  EXPECT_EQ(series_value.kind(), ModuleValueKind::time_series);
  EXPECT_EQ(type_name(series_value), "kelvane.TimeSeries<kelvane.BalancedNetwork>");

  // A series of series is not a time series element.
  std::vector<ModuleValue> nested{series_value};
  ASSERT_ERROR("VALIDATE.COLLECTION.ELEMENT_TYPE",
               "Kelvane IR does not define a time series of `kelvane.TimeSeries<kelvane.BalancedNetwork>`",
               time_series_from_values(std::vector<TimePoint>{TimePoint{"t", std::nullopt}}, std::move(nested)));
}

TEST(ModuleValue, NetworkHandleRoundTripSharesTheNetwork) {
  GeneralModule general{ModuleValue{tx::new_balanced_network("case")}};
  ASSERT_OK(insert_module_extension(general, "org.tag", core::json::ValueTree{}));
  // held refers into the value inside general, so general must stay alive and keep its payload
  // until the last comparison.
  const tx::BalancedNetwork& held = *general.value().get_if<tx::BalancedNetwork>();
  ASSERT_OK_AND_ASSIGN(BalancedNetworkModule network_module, replace_module_payload(general, held));
  ASSERT_OK_AND_ASSIGN(GeneralModule back,
                       replace_module_payload(network_module, ModuleValue{network_module.value()}));
  // An equal network would not be enough: the body must be the very one general started with.
  EXPECT_TRUE(back.value().get_if<tx::BalancedNetwork>()->shares_body_with(held));
  // The one extension is org.tag, put in before either replacement.
  EXPECT_EQ(back.envelope().extensions().size(), 1u);
}

}  // namespace
}  // namespace kelvane::facade
