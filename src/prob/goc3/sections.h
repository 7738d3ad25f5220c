// AC SCUC inputs from the sections of a GO Challenge 3 problem document: per-section uid indexes,
// the network-side records (shunts, transformer controls, reserve zones, contingencies), the devices
// through the device projection, and the filters the problem reader uses to find records by the
// members they carry. Values are copied as the document states them; no unit is converted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/validation/envelope_checks.h"
#include "prob/goc3/decode_error.h"
#include "prob/scuc/records.h"

namespace kelvane::prob {

// One item of a section as the decoder hands it over: its `uid` text when it has one.
struct Goc3RecordView {
  std::optional<std::string_view> uid;
  core::json::Value value;
};

// The record views of a section array: each item with the text of its `uid` member when that is a
// non-empty string.
// A value that is not an array gives no views.
std::vector<Goc3RecordView> goc3_network_records(core::json::Value section);

// The uid index of one section: uids in document order, and each item's object. The objects are
// views into the document, which must outlive the index (it lives only while the inputs are built).
struct SectionUidIndex {
  std::vector<std::string> order;
  std::unordered_map<std::string, core::json::Value, core::SeededHash, std::equal_to<>> by_uid;
};

// Fails with "{label} item is not an object", "{label} item missing `uid`" or "duplicate {label} uid
// `{uid}`" at the first offending view; nothing of a partial index is kept.
Goc3Result<SectionUidIndex> build_section_uid_index(std::string_view label, const std::vector<Goc3RecordView>& views);
// The object indexed under `uid`, or "unknown uid `{uid}`".
Goc3Result<core::json::Value> lookup_uid(const SectionUidIndex& index, std::string_view uid);

// What the section operations read: the section indexes and the number of time periods.
struct Goc3DecodeContext {
  SectionUidIndex bus;
  SectionUidIndex shunt;
  SectionUidIndex ac_line;
  SectionUidIndex two_winding_transformer;
  SectionUidIndex dc_line;
  SectionUidIndex simple_dispatchable_device;
  SectionUidIndex simple_dispatchable_device_series;
  SectionUidIndex active_zonal_reserve;
  SectionUidIndex active_zonal_reserve_series;
  SectionUidIndex reactive_zonal_reserve;
  SectionUidIndex reactive_zonal_reserve_series;
  std::size_t time_periods = 0;
};

// One record per uid of the section's index, in index order; the first failure ends the list.
// Shunts: `gs`, `bs` as numbers, `step_lb`, `step_ub` and `initial_status.step` as integers.
Goc3Result<std::vector<ScucShunt>> read_goc3_shunts(const Goc3DecodeContext& context);
// Transformer controls: `tm_lb`, `tm_ub`, `ta_lb`, `ta_ub`.
Goc3Result<std::vector<ScucTransformerControl>> read_goc3_transformer_controls(const Goc3DecodeContext& context);
// Active zones: fractions `REG_UP`, `REG_DOWN`, `SYN`, `NSYN`; then the series' `RAMPING_RESERVE_UP`
// and `RAMPING_RESERVE_DOWN` ("active_zonal_reserve time series `{uid}` missing `{member}`"); then
// the six violation costs.
Goc3Result<std::vector<ScucActiveReserveZone>> read_goc3_active_reserve_zones(const Goc3DecodeContext& context);
// Reactive zones: the series' `REACT_UP`, `REACT_DOWN`; then `REACT_UP_vio_cost`, `REACT_DOWN_vio_cost`.
Goc3Result<std::vector<ScucReactiveReserveZone>> read_goc3_reactive_reserve_zones(const Goc3DecodeContext& context);
// The devices, each through `project_goc3_device`.
Goc3Result<std::vector<ScucDevice>> read_goc3_devices(const Goc3DecodeContext& context);
// The items of `reliability.contingency` (an array), in order. Components are looked up among the
// AC lines ("branch"), then the two-winding transformers ("transformer"), then the DC lines ("hvdc").
Goc3Result<std::vector<ScucContingency>> read_goc3_contingencies(const Goc3DecodeContext& context,
                                                                 core::json::Value items);

// "bus/{uid}" for every bus, in bus order, whose `member` is an array holding the zone uid as a
// string; other members and elements are passed over.
Goc3Result<std::vector<core::ComponentId>> collect_zone_buses(const Goc3DecodeContext& context,
                                                              std::string_view zone_uid, std::string_view member);

// The entries of a device's `startups_ub` (an array): [start time, end time, count]. Fails with
// "simple_dispatchable_device `{uid}` `startups_ub[{i}]` is not an array", "... has {n} fields;
// expected 3", or "... must hold two finite numbers and a nonnegative integer".
Goc3Result<std::vector<ScucStartupLimit>> read_startup_limits(std::string_view device_uid, core::json::Value entries);
// The elements of a device's `cost` (an array), one per interval: each an array of [c_en, p_max]
// blocks ("expected an array of cost blocks"; "expected a 2-element `[c_en, p_max]` cost block, got
// {n} elements").
Goc3Result<std::vector<std::vector<ScucEnergyCostBlock>>> read_cost_periods(core::json::Value periods);

// The uid of every item of a time-series section, in order; an item is labelled "{label}[{key}]"
// with its key text when given, else "{label}[{i}]". Fails with "`{item label}` is not an object"
// or the required-field messages for `uid`.
Goc3Result<std::vector<std::string>> series_item_uids(std::string_view label, core::json::Value items,
                                                      const std::vector<std::string>* keys = nullptr);

// Fixed decoder failures.
Goc3DecodeError missing_reliability_error();
Goc3DecodeError missing_contingency_array_error();
Goc3DecodeError negative_time_periods_error();
Goc3DecodeError cost_block_not_array_error(std::string_view label, std::size_t interval, std::size_t block);

// Presence filters over the items of a section: the string `uid` of every object item that matches.
// Any section: the items that have `member`, whatever its value.
std::vector<std::string> uids_with_member(core::json::Value items, std::string_view member);
// Over `network.bus`: only `longitude`, only `latitude`, `con_loss_factor`.
std::vector<std::string> uids_with_longitude_only(core::json::Value items);
std::vector<std::string> uids_with_latitude_only(core::json::Value items);
std::vector<std::string> uids_with_con_loss_factor(core::json::Value items);
// Over `network.simple_dispatchable_device`: `device_type` "consumer" or "producer" with
// `description`; "consumer" with the given member.
std::vector<std::string> consumer_uids_with_description(core::json::Value items);
std::vector<std::string> producer_uids_with_description(core::json::Value items);
std::vector<std::string> consumer_uids_with_member(core::json::Value items, std::string_view member);

}  // namespace kelvane::prob
