// One GO Challenge 3 simple dispatchable device, from its network record and its time-series
// record, as an AC SCUC device.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "prob/goc3/decode_error.h"
#include "prob/goc3/sections.h"
#include "prob/scuc/records.h"

namespace kelvane::prob {

// Looks the uid up in the device index, then in the device time-series index; needs `initial_status`
// to be an object; decides the kind ("load/{uid}" for the device type "consumer", "generator/{uid}"
// otherwise); reads costs, start-up states and limits, energy requirements, minimum times, ramp and
// reserve limits, the initial status, the reactive capability and one period per time period, in
// that order. Numbers are taken as floats whatever their JSON kind; nothing is range-checked.
Goc3Result<ScucDevice> project_goc3_device(const Goc3DecodeContext& context, std::string_view uid);

// The reactive capability of a device record from `q_linear_cap` and `q_bound_cap` (each the integer
// 0 or 1): linear (`q_0`, `beta`), bounded (`q_0_lb`, `q_0_ub`, `beta_lb`, `beta_ub`) or none; both
// set fails with "simple_dispatchable_device `{uid}` selects two reactive capability forms".
Goc3Result<ScucReactiveCapability> read_reactive_capability(core::json::Value device, std::string_view uid);

// The seventeen series of one device's time-series record, in record order; the ten reserve offers
// in the order of `ScucReserveCosts` (regulation up, regulation down, synchronized,
// non-synchronized, ramping up and down online, ramping up and down offline, reactive up, down).
struct Goc3DeviceSeries {
  std::vector<bool> on_status_lb;
  std::vector<bool> on_status_ub;
  std::vector<double> p_lb;
  std::vector<double> p_ub;
  std::vector<double> q_lb;
  std::vector<double> q_ub;
  std::vector<std::vector<ScucEnergyCostBlock>> cost;
  std::array<std::vector<double>, 10> reserve_costs;
};

// The series read from a time-series record, each needing `periods` entries (messages below).
Goc3Result<Goc3DeviceSeries> read_goc3_device_series(core::json::Value series, std::string_view uid,
                                                     std::size_t periods);
// One period record per index from `start` up to `end` (excluded), each from that entry of every
// series (the cost blocks copied); none when `end` is not above `start`. Every series must hold
// `end` entries.
std::vector<ScucDevicePeriod> project_goc3_device_periods(const Goc3DeviceSeries& series, std::size_t start,
                                                          std::size_t end);

// One period per time period from a device's time-series record: `on_status_lb`, `on_status_ub`,
// `p_lb`, `p_ub`, `q_lb`, `q_ub`, `cost` and the ten reserve cost arrays, each needing `periods`
// entries ("simple_dispatchable_device time series `{uid}` `{member}` has {n} periods; expected
// {H}"); a missing member fails with "simple_dispatchable_device time series `{uid}` missing
// `{member}`".
Goc3Result<std::vector<ScucDevicePeriod>> build_device_periods(core::json::Value series, std::string_view uid,
                                                               std::size_t periods);

}  // namespace kelvane::prob
