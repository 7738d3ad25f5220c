// Time series from caller values.
#include "facade/lib/time_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvane::facade {
namespace {

// A value that reports a structural type name, as module values do.
struct Tagged {
  std::string type;
};
// The view points into value.type, so it is good only while that value lives and is not changed.
std::string_view type_name(const Tagged& value) { return value.type; }

constexpr const char* k_balanced = "kelvane.BalancedNetwork";
constexpr const char* k_multi = "kelvane.MulticonductorNetwork";

// Labels count up from t0: points(2) gives t0 and t1, with the second field left empty.
std::vector<TimePoint> points(std::size_t count) {
  std::vector<TimePoint> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(TimePoint{"t" + std::to_string(i), std::nullopt});
  return list;
}

// Takes names rather than Tagged values, so that a table row can list its types in braces, or
// none.
std::vector<Tagged> values(std::vector<const char*> types) {
  std::vector<Tagged> list;
  for (const char* type : types) list.push_back(Tagged{type});
  return list;
}

TEST(TimeSeriesFromValues, OneValue) {
  // The element type is not passed in: it is taken from the values, and the series name wraps it.
  ASSERT_OK_AND_ASSIGN(TimeSeries<Tagged> series, time_series_from_values(points(1), values({k_balanced})));
  EXPECT_EQ(series.element_type, k_balanced);
  EXPECT_EQ(series.type_name, "kelvane.TimeSeries<kelvane.BalancedNetwork>");
  EXPECT_EQ(series.size(), 1u);
  EXPECT_EQ((*series.time_points)[0].label, "t0");
}

TEST(TimeSeriesFromValues, ElementTypes) {
  for (const char* type : {"kelvane.BalancedNetwork", "kelvane.MulticonductorNetwork",
                           "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
                           "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>"}) {
    EXPECT_TRUE(is_time_series_element_type(type)) << type;
  }
  // The name must match exactly: a series is refused as an element, and so are a change of case
  // and a single trailing space.
  for (const char* type : {"kelvane.DcPfInstance", "kelvane.TimeSeries<kelvane.BalancedNetwork>",
                           "kelvane.balancednetwork", "kelvane.BalancedNetwork "}) {
    EXPECT_FALSE(is_time_series_element_type(type)) << type;
  }
}

TEST(TimeSeriesFromValues, RefusalsInOrder) {
  struct Case {
    std::size_t point_count;
    std::vector<const char*> types;
    const char* code;
    const char* message;
  };
  // Rows that break two rules fix the order. No values for 2 points reports EMPTY, not SHAPE. An
  // unsupported first type with 2 values for 1 point reports that type, not the mixture or the
  // shape. SHAPE comes up with 3 values of one supported type for 2 points. The last row shows
  // that operating points over different networks are different types.
  const Case cases[] = {
      {2, {}, "VALIDATE.COLLECTION.EMPTY", "a time series needs at least one value to infer its element type"},
      {3, {k_balanced, k_balanced, k_multi}, "VALIDATE.COLLECTION.ELEMENT_TYPE",
       "collection starts with `kelvane.BalancedNetwork` but also contains `kelvane.MulticonductorNetwork`"},
      {1, {"kelvane.DcPfInstance", k_balanced}, "VALIDATE.COLLECTION.ELEMENT_TYPE",
       "Kelvane IR does not define a time series of `kelvane.DcPfInstance`"},
      {2, {k_balanced, k_balanced, k_balanced}, "VALIDATE.TIME_SERIES.SHAPE", "time series has 3 values for 2 time points"},
      {2, {"kelvane.OperatingPoint<kelvane.BalancedNetwork>", "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>"},
       "VALIDATE.COLLECTION.ELEMENT_TYPE",
       "collection starts with `kelvane.OperatingPoint<kelvane.BalancedNetwork>` but also contains "
       "`kelvane.OperatingPoint<kelvane.MulticonductorNetwork>`"},
  };
  for (const Case& c : cases) {
    auto result = time_series_from_values(points(c.point_count), values(c.types));
    ASSERT_ERROR(c.code, c.message, result);
    EXPECT_EQ(result.error().category(), core::ErrorCategory::Data);
  }
}

}  // namespace
}  // namespace kelvane::facade
