// The GO Challenge 3 device projection.
#include "prob/goc3/projection.h"

#include <array>
#include <optional>
#include <string>

#include "core/validation/text.h"
#include "prob/goc3/fields.h"

namespace kelvane::prob {

namespace json = core::json;

namespace {

// The two labels tell the reader of a message whether the device's network record or its
// time-series record is at fault.
constexpr std::string_view k_device_label = "simple_dispatchable_device";
constexpr std::string_view k_series_label = "simple_dispatchable_device time series";

// Checks presence only; the callers test the kind of the value themselves.
Goc3Result<json::Value> required_member(json::Value object, std::string_view uid, std::string_view member) {
  std::optional<json::Value> value = object.find(member);
  if (!value) return goc3_message(core::str_cat(k_device_label, " `", uid, "` missing `", member, "`"));
  return *value;
}

// An absent member and a value other than the integers 0 and 1 give the same message. `flag` is
// used only after `is_binary_integer` has accepted the value.
Goc3Result<bool> binary_flag(json::Value object, std::string_view uid, std::string_view member) {
  std::optional<json::Value> value = object.find(member);
  bool flag = false;
  if (!value || !is_binary_integer(*value, flag)) {
    return goc3_message(core::str_cat(k_device_label, " `", uid, "` `", member, "` is not 0 or 1"));
  }
  return flag;
}

// Applies the same test as `binary_flag`, but to the initial status record and with a fixed
// message that names no uid.
Goc3Result<bool> initial_on_status(json::Value initial) {
  std::optional<json::Value> value = initial.find("on_status");
  bool flag = false;
  if (!value || !is_binary_integer(*value, flag)) return goc3_message("missing binary integer field `on_status`");
  return flag;
}

// The entries of a list member, each an array of exactly `fields` numbers.
Goc3Result<std::vector<std::vector<double>>> number_entries(json::Value list, std::string_view uid,
                                                            std::string_view member, std::size_t fields,
                                                            std::string_view count_word) {
  // An empty array passes and gives an empty result; only another JSON kind is refused here.
  if (!list.is_array()) return goc3_message(core::str_cat(k_device_label, " `", uid, "` `", member, "` is not an array"));
  std::vector<std::vector<double>> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::Value entry = list.element(i);
    // This check is what lets the callers index an entry from 0 to `fields` - 1 without a test of
    // their own. The message prints only `count_word`, so a caller must pass the word for the same
    // number, as in 3 and "three".
    if (!entry.is_array() || entry.size() != fields) {
      return goc3_message(
          core::str_cat(k_device_label, " `", uid, "` `", member, "` entry does not have ", count_word, " fields"));
    }
    // A failure here is passed on as it stands; `json_number_array` is given neither the uid nor
    // the member name.
    KEL_ASSIGN_OR_RETURN(std::vector<double> numbers, json_number_array(entry));
    out.push_back(std::move(numbers));
  }
  return out;
}

// Serves both the upper and the lower bounds, which differ only in the member name. The member
// must be present, but it may be an empty array.
Goc3Result<std::vector<ScucEnergyRequirement>> energy_requirements(json::Value device, std::string_view uid,
                                                                   std::string_view member) {
  KEL_ASSIGN_OR_RETURN(json::Value list, required_member(device, uid, member));
  KEL_ASSIGN_OR_RETURN(std::vector<std::vector<double>> entries, number_entries(list, uid, member, 3, "three"));
  std::vector<ScucEnergyRequirement> out;
  out.reserve(entries.size());
  // The values are assigned by position, so [0, 8, 40] becomes `ScucEnergyRequirement{0, 8, 40}`.
  // All three are doubles, so reordering the fields of that struct would still compile and
  // silently swap their meaning.
  for (const std::vector<double>& entry : entries) out.push_back(ScucEnergyRequirement{entry[0], entry[1], entry[2]});
  return out;
}

// A series member that must be present; its period count is checked by the caller.
Goc3Result<json::Value> series_member(json::Value series, std::string_view uid, std::string_view member) {
  std::optional<json::Value> value = series.find(member);
  if (!value) return goc3_message(core::str_cat(k_series_label, " `", uid, "` missing `", member, "`"));
  return *value;
}

// Both a shorter and a longer series are refused: 47 entries for 48 periods give "has 47 periods;
// expected 48", and so would 49 with its own count.
Goc3Result<void> require_periods(std::string_view uid, std::string_view member, std::size_t count,
                                 std::size_t periods) {
  if (count == periods) return {};
  return goc3_message(
      core::str_cat(k_series_label, " `", uid, "` `", member, "` has ", count, " periods; expected ", periods));
}

// The entries are read before they are counted, so a series with both a bad flag and a wrong
// length reports the bad flag.
Goc3Result<std::vector<bool>> series_flags(json::Value series, std::string_view uid, std::string_view member,
                                           std::size_t periods) {
  KEL_ASSIGN_OR_RETURN(json::Value value, series_member(series, uid, member));
  const std::string name = core::str_cat(k_series_label, " `", uid, "` `", member, "`");
  if (!value.is_array()) return goc3_message(core::str_cat(name, " is not an array"));
  KEL_ASSIGN_OR_RETURN(std::vector<bool> flags, read_binary_flags(value, name));
  KEL_TRY(require_periods(uid, member, flags.size(), periods));
  return flags;
}

// The counterpart of `series_flags` for numbers. It makes no array check of its own, and a failure
// of `json_number_array` comes before the period count here too.
Goc3Result<std::vector<double>> projected_series_numbers(json::Value series, std::string_view uid, std::string_view member,
                                                         std::size_t periods) {
  KEL_ASSIGN_OR_RETURN(json::Value value, series_member(series, uid, member));
  KEL_ASSIGN_OR_RETURN(std::vector<double> numbers, json_number_array(value));
  KEL_TRY(require_periods(uid, member, numbers.size(), periods));
  return numbers;
}

// The reserve offers of a period, member by member, in the order of `ScucReserveCosts`.
constexpr std::array<std::pair<std::string_view, double ScucReserveCosts::*>, 10> k_reserve_costs{{
    {"p_reg_res_up_cost", &ScucReserveCosts::regulation_up},
    {"p_reg_res_down_cost", &ScucReserveCosts::regulation_down},
    {"p_syn_res_cost", &ScucReserveCosts::synchronized},
    {"p_nsyn_res_cost", &ScucReserveCosts::nonsynchronized},
    {"p_ramp_res_up_online_cost", &ScucReserveCosts::ramping_up_online},
    {"p_ramp_res_down_online_cost", &ScucReserveCosts::ramping_down_online},
    {"p_ramp_res_up_offline_cost", &ScucReserveCosts::ramping_up_offline},
    {"p_ramp_res_down_offline_cost", &ScucReserveCosts::ramping_down_offline},
    {"q_res_up_cost", &ScucReserveCosts::reactive_up},
    {"q_res_down_cost", &ScucReserveCosts::reactive_down},
}};

}  // namespace

// Both flags must be present and valid even when the first already selects a form, since they are
// read before either is acted on.
Goc3Result<ScucReactiveCapability> read_reactive_capability(json::Value device, std::string_view uid) {
  KEL_ASSIGN_OR_RETURN(bool linear, binary_flag(device, uid, "q_linear_cap"));
  KEL_ASSIGN_OR_RETURN(bool bounded, binary_flag(device, uid, "q_bound_cap"));
  if (linear && bounded) {
    return goc3_message(core::str_cat(k_device_label, " `", uid, "` selects two reactive capability forms"));
  }
  // Only the members of the selected form are read. With `q_linear_cap` 1 and `q_bound_cap` 0,
  // `q_0` and `beta` are required, while a missing or malformed `q_0_lb` goes unnoticed.
  if (linear) {
    ScucReactiveLinear form;
    KEL_ASSIGN_OR_RETURN(form.reactive_power_at_zero_active_power, json_number_field(device, "q_0"));
    KEL_ASSIGN_OR_RETURN(form.slope, json_number_field(device, "beta"));
    return ScucReactiveCapability(form);
  }
  if (bounded) {
    ScucReactiveBounded form;
    KEL_ASSIGN_OR_RETURN(form.reactive_power_at_zero_active_power_min, json_number_field(device, "q_0_lb"));
    KEL_ASSIGN_OR_RETURN(form.reactive_power_at_zero_active_power_max, json_number_field(device, "q_0_ub"));
    KEL_ASSIGN_OR_RETURN(form.slope_min, json_number_field(device, "beta_lb"));
    KEL_ASSIGN_OR_RETURN(form.slope_max, json_number_field(device, "beta_ub"));
    return ScucReactiveCapability(form);
  }
  // Reached when both flags are 0, which is a valid choice and not an error.
  return ScucReactiveCapability(ScucReactiveNone{});
}

// Stops at the first member that fails, so the order of the reads decides which message is
// reported. On success every series holds exactly `periods` entries, and
// `project_goc3_device_periods` relies on that when it indexes them.
Goc3Result<Goc3DeviceSeries> read_goc3_device_series(json::Value series, std::string_view uid, std::size_t periods) {
  Goc3DeviceSeries out;
  KEL_ASSIGN_OR_RETURN(out.on_status_lb, series_flags(series, uid, "on_status_lb", periods));
  KEL_ASSIGN_OR_RETURN(out.on_status_ub, series_flags(series, uid, "on_status_ub", periods));
  KEL_ASSIGN_OR_RETURN(out.p_lb, projected_series_numbers(series, uid, "p_lb", periods));
  KEL_ASSIGN_OR_RETURN(out.p_ub, projected_series_numbers(series, uid, "p_ub", periods));
  KEL_ASSIGN_OR_RETURN(out.q_lb, projected_series_numbers(series, uid, "q_lb", periods));
  KEL_ASSIGN_OR_RETURN(out.q_ub, projected_series_numbers(series, uid, "q_ub", periods));
  KEL_ASSIGN_OR_RETURN(json::Value cost, series_member(series, uid, "cost"));
  // The cost series is an array of periods, each with its own list of blocks, so it cannot go
  // through `projected_series_numbers` and repeats the presence, kind and count checks here.
  if (!cost.is_array()) return goc3_message("expected an array of cost periods");
  KEL_ASSIGN_OR_RETURN(out.cost, read_cost_periods(cost));
  KEL_TRY(require_periods(uid, "cost", out.cost.size(), periods));
  // Position k in `reserve_costs` belongs to row k of `k_reserve_costs`, and the projection below
  // uses the same table to read it back. The rows can change order without harm, but a new row
  // also needs a larger array in `Goc3DeviceSeries`.
  for (std::size_t k = 0; k < k_reserve_costs.size(); ++k) {
    KEL_ASSIGN_OR_RETURN(out.reserve_costs[k], projected_series_numbers(series, uid, k_reserve_costs[k].first, periods));
  }
  return out;
}

// The indexing below is unchecked, so a series shorter than `end` would be read out of bounds. A
// `start` of 2 and an `end` of 5 give three records, taken from entries 2, 3 and 4.
std::vector<ScucDevicePeriod> project_goc3_device_periods(const Goc3DeviceSeries& series, std::size_t start,
                                                          std::size_t end) {
  std::vector<ScucDevicePeriod> out;
  // Besides giving the empty result, this keeps the unsigned subtraction below from wrapping: with
  // `start` 3 and `end` 2 it would ask `reserve` for an enormous size.
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t t = start; t < end; ++t) {
    // The record is filled in place through this reference, which is renewed on each pass. The
    // space reserved above means that adding records does not move the earlier ones.
    ScucDevicePeriod& period = out.emplace_back();
    period.on_status_min = series.on_status_lb[t];
    period.on_status_max = series.on_status_ub[t];
    period.active_power_min = series.p_lb[t];
    period.active_power_max = series.p_ub[t];
    period.reactive_power_min = series.q_lb[t];
    period.reactive_power_max = series.q_ub[t];
    period.energy_cost_blocks = series.cost[t];
    for (std::size_t k = 0; k < k_reserve_costs.size(); ++k) {
      // The table's second column is a pointer to a member, so row 0 writes the
      // `p_reg_res_up_cost` value of period t into `regulation_up`.
      period.reserve_costs.*(k_reserve_costs[k].second) = series.reserve_costs[k][t];
    }
  }
  return out;
}

// Reads and checks the whole record before building any period, so a fault in the last series
// leaves no partial list. The count checks in the reading step make the range from 0 to `periods`
// valid for the projection.
Goc3Result<std::vector<ScucDevicePeriod>> build_device_periods(json::Value series, std::string_view uid,
                                                               std::size_t periods) {
  KEL_ASSIGN_OR_RETURN(const Goc3DeviceSeries read, read_goc3_device_series(series, uid, periods));
  return project_goc3_device_periods(read, 0, periods);
}

// Each failing step returns at once and the partly filled device is discarded. Moving a read
// changes which message a device with several faults reports.
Goc3Result<ScucDevice> project_goc3_device(const Goc3DecodeContext& context, std::string_view uid) {
  KEL_ASSIGN_OR_RETURN(json::Value device, lookup_uid(context.simple_dispatchable_device, uid));
  KEL_ASSIGN_OR_RETURN(json::Value series, lookup_uid(context.simple_dispatchable_device_series, uid));
  // Read before the other members although its fields are used only near the end, so a bad
  // `initial_status` is reported ahead of any bad cost or limit.
  KEL_ASSIGN_OR_RETURN(json::Value initial, read_initial_status(device));

  std::optional<json::Value> device_type = device.find("device_type");
  // A missing `device_type`, one that is not a string and any string other than "consumer" all
  // count as a producer, without an error. The kind is tested before `as_string` is called.
  const bool consumer = device_type && device_type->is_string() && device_type->as_string() == "consumer";
  // The id prefix and `out.kind` both come from `consumer`, so they cannot disagree: uid `sd_1`
  // becomes either "load/sd_1" with the consumer kind or "generator/sd_1" with the producer kind.
  KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id(consumer ? "load" : "generator", std::string(uid)));
  ScucDevice out{.id = std::move(id)};
  out.kind = consumer ? ScucDeviceKind::consumer : ScucDeviceKind::producer;

  KEL_ASSIGN_OR_RETURN(out.on_cost, json_number_field(device, "on_cost"));
  KEL_ASSIGN_OR_RETURN(out.startup_cost, json_number_field(device, "startup_cost"));
  KEL_ASSIGN_OR_RETURN(json::Value startup_states, required_member(device, uid, "startup_states"));
  KEL_ASSIGN_OR_RETURN(std::vector<std::vector<double>> states,
                       number_entries(startup_states, uid, "startup_states", 2, "two"));
  out.startup_cost_adjustments.reserve(states.size());
  for (const std::vector<double>& state : states) {
    // Both indexes exist because `number_entries` was asked for exactly two fields. The pair is
    // assigned by position, so [-50, 4] becomes `ScucStartupCostAdjustment{-50, 4}`, in the order
    // of the document.
    out.startup_cost_adjustments.push_back(ScucStartupCostAdjustment{state[0], state[1]});
  }
  KEL_ASSIGN_OR_RETURN(out.shutdown_cost, json_number_field(device, "shutdown_cost"));
  KEL_ASSIGN_OR_RETURN(json::Value startups, required_member(device, uid, "startups_ub"));
  // Checked here so that the message names the device and the member before the value is handed to
  // `read_startup_limits`.
  if (!startups.is_array()) {
    return goc3_message(core::str_cat(k_device_label, " `", uid, "` `startups_ub` is not an array"));
  }
  KEL_ASSIGN_OR_RETURN(out.startup_limits, read_startup_limits(uid, startups));
  KEL_ASSIGN_OR_RETURN(out.energy_upper_bounds, energy_requirements(device, uid, "energy_req_ub"));
  KEL_ASSIGN_OR_RETURN(out.energy_lower_bounds, energy_requirements(device, uid, "energy_req_lb"));
  KEL_ASSIGN_OR_RETURN(out.minimum_up_time, json_number_field(device, "in_service_time_lb"));
  KEL_ASSIGN_OR_RETURN(out.minimum_down_time, json_number_field(device, "down_time_lb"));

  // A reference into `out`, so the assignments below fill the returned device directly.
  ScucRampLimits& ramp = out.ramp_limits;
  KEL_ASSIGN_OR_RETURN(ramp.up, json_number_field(device, "p_ramp_up_ub"));
  KEL_ASSIGN_OR_RETURN(ramp.down, json_number_field(device, "p_ramp_down_ub"));
  KEL_ASSIGN_OR_RETURN(ramp.startup, json_number_field(device, "p_startup_ramp_ub"));
  KEL_ASSIGN_OR_RETURN(ramp.shutdown, json_number_field(device, "p_shutdown_ramp_ub"));

  // Eight limits are read here, against ten reserve cost series per device: the two reactive
  // offers have costs but no limit among these members.
  ScucReserveLimits& reserve = out.reserve_limits;
  KEL_ASSIGN_OR_RETURN(reserve.regulation_up, json_number_field(device, "p_reg_res_up_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.regulation_down, json_number_field(device, "p_reg_res_down_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.synchronized, json_number_field(device, "p_syn_res_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.nonsynchronized, json_number_field(device, "p_nsyn_res_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.ramping_up_online, json_number_field(device, "p_ramp_res_up_online_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.ramping_down_online, json_number_field(device, "p_ramp_res_down_online_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.ramping_up_offline, json_number_field(device, "p_ramp_res_up_offline_ub"));
  KEL_ASSIGN_OR_RETURN(reserve.ramping_down_offline, json_number_field(device, "p_ramp_res_down_offline_ub"));

  // The next three values come from the `initial_status` object and not from the device record
  // itself.
  KEL_ASSIGN_OR_RETURN(out.initial_on_status, initial_on_status(initial));
  KEL_ASSIGN_OR_RETURN(out.initial_commitment.accumulated_up_time, json_number_field(initial, "accu_up_time"));
  KEL_ASSIGN_OR_RETURN(out.initial_commitment.accumulated_down_time, json_number_field(initial, "accu_down_time"));

  KEL_ASSIGN_OR_RETURN(out.reactive_capability, read_reactive_capability(device, uid));
  // `context.time_periods` is the length that every series of the device must match exactly.
  KEL_ASSIGN_OR_RETURN(out.periods, build_device_periods(series, uid, context.time_periods));
  return out;
}

}  // namespace kelvane::prob
