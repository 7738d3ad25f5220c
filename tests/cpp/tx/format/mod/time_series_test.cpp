/*
 * Checks that a time series is built only from lists of equal length, that two empty lists are
 * accepted, and that copies share their lists.
 */
#include "tx/format/mod/time_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::tx {
namespace {

std::vector<TimePoint> time_series_points(std::initializer_list<const char*> labels) {
  std::vector<TimePoint> out;
  for (const char* label : labels) out.push_back(TimePoint{label, std::nullopt});
  return out;
}

TEST(TimeSeries, OneConstructorChecksTheShape) {
  // The value type is spelled out because empty braces give nothing to deduce it from. Both list
  // pointers must be usable even for an empty series.
  auto empty = new_time_series<int>({}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->time_points->empty());
  EXPECT_TRUE(empty->values->empty());

  auto series = new_time_series(time_series_points({"a", "b", "c"}), std::vector<std::string>{"x", "y", "z"});
  ASSERT_TRUE(series.ok());
  EXPECT_EQ((*series->time_points)[2].label, "c");
  EXPECT_EQ(*series->values, (std::vector<std::string>{"x", "y", "z"}));
  const TimeSeries<std::string> copy = *series;
  EXPECT_EQ(copy.values.get(), series->values.get());  // copies share both lists
  EXPECT_EQ(copy.time_points.get(), series->time_points.get());

  auto mismatch = new_time_series(time_series_points({"a", "b", "c"}), std::vector<int>{1, 2});
  ASSERT_FALSE(mismatch.ok());
  ASSERT_EQ(mismatch.error().diagnostics().size(), 1u);
  // Compares addresses: the diagnostic must point at the registered entry itself, not at an equal
  // one.
  EXPECT_EQ(mismatch.error().diagnostics()[0].info(), &k_validate_time_series_shape);
  EXPECT_EQ(core::display_error(mismatch.error()),
            "VALIDATE.TIME_SERIES.SHAPE: time series has 2 values for 3 time points");
  EXPECT_EQ(mismatch.error().category(), core::ErrorCategory::Data);
}

}  // namespace
}  // namespace kelvane::tx
