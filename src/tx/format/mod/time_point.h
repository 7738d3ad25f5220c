// Time points of the series that the transmission readers build (PyPSA snapshots, Egret keys).
//
// Format ids and artifact paths of the transmission side are the core's `FormatId`
// (`core::new_format_id`) and `ArtifactPath` (`core::new_artifact_path`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_validate_time_point_invalid_label{
    "VALIDATE.TIME_POINT.INVALID_LABEL", core::Severity::Error, core::ErrorCategory::Data,
    "a time point label is empty, contains NUL, or exceeds its bound", core::CodeStatus::active()};

// Length of one step of a series.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// One time point of a time series: a label and an optional duration.
struct TimePoint {
  std::string label;
  std::optional<Duration> duration;
  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// A time point with the label (taken over as its storage) and no duration. A label that is empty,
// longer than 65,536 bytes or holds a NUL byte fails with VALIDATE.TIME_POINT.INVALID_LABEL
// "a time point label must be nonempty and bounded".
core::Result<TimePoint> new_time_point(std::string label);

}  // namespace kelvane::tx
