// GO Challenge 3 problem decoding.
#include "prob/goc3/problem_decoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "prob/goc3/fields.h"
#include "prob/goc3/member_checks.h"
#include "prob/goc3/projection.h"
#include "prob/goc3/section_checks.h"
#include "prob/goc3/sections.h"

namespace kelvane::prob {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 3> k_top_members{"network", "time_series_input", "reliability"};
// The names allowed under `network`. Being listed here only permits a member; whether it must be
// present is decided by the separate checks in `validate_document`.
constexpr std::array<std::string_view, 11> k_network_members{
    "general",         "violation_cost", "bus",     "shunt",
    "simple_dispatchable_device",        "ac_line", "two_winding_transformer",
    "dc_line",         "active_zonal_reserve",      "reactive_zonal_reserve",
    "development"};
constexpr std::array<std::string_view, 5> k_time_series_sections{"general", "simple_dispatchable_device",
                                                          "active_zonal_reserve", "reactive_zonal_reserve",
                                                          "development"};
constexpr std::array<std::string_view, 1> k_reliability_members{"contingency"};
// `base_norm_mva` must stay last: `validate_general` checks every entry but the last as an
// optional string, and this one is a required number. A new text member has to be inserted before
// it.
constexpr std::array<std::string_view, 11> k_general_members{
    "timestamp_start", "timestamp_stop", "season",     "electricity_demand", "vre_availability", "solar_availability",
    "wind_availability", "weather_temperature", "day_type", "net_load",       "base_norm_mva"};
constexpr std::array<std::string_view, 4> k_violation_members{"p_bus_vio_cost", "q_bus_vio_cost", "s_vio_cost",
                                                             "e_vio_cost"};
// The members of `network` that must be present as arrays. `general` and `violation_cost` are
// objects with checks of their own, and `development` may be absent.
constexpr std::array<std::string_view, 8> k_network_sections{
    "bus",     "shunt",   "simple_dispatchable_device", "ac_line", "two_winding_transformer",
    "dc_line", "active_zonal_reserve", "reactive_zonal_reserve"};
// The sections that occur under both `network` and `time_series_input`. Besides the array check,
// this list drives the comparison of uid sets between the two.
constexpr std::array<std::string_view, 3> k_series_sections{"simple_dispatchable_device", "active_zonal_reserve",
                                                           "reactive_zonal_reserve"};
constexpr std::array<std::string_view, 2> k_time_series_general_members{"time_periods", "interval_duration"};


// Names a record by its uid where there is one, as in `network.bus[b1]`, and otherwise by its
// zero-based position, as in `network.bus[3]`.
std::string decoder_record_label(std::string_view path, const Goc3RecordView& view, std::size_t position) {
  if (view.uid) return core::str_cat(path, "[", *view.uid, "]");
  return core::str_cat(path, "[", position, "]");
}

Goc3DecodeError decoder_not_an_object(std::string_view path, std::size_t position) {
  return goc3_message(core::str_cat("`", path, "[", position, "]` is not an object"));
}

// An absent member becomes a default-constructed value and raises no error, so a missing section
// would go unreported here. Its callers run after `validate_document` has checked the presence of
// what they ask for.
json::Value decoder_member(json::Value object, std::string_view name) { return object.find(name).value_or(json::Value{}); }

// ---- The uid sets of a network section and its time series ----

// "[" then each uid as a JSON string, separated by ", ", then "]".
std::string quoted_list(const std::vector<std::string_view>& uids) {
  std::string out = "[";
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i > 0) out += ", ";
    // The JSON writer adds the quotes and escapes the content, so a uid that itself holds a quote
    // or a comma cannot blur the borders between entries.
    json::TextWriter writer(json::Layout::compact);
    writer.string_value(uids[i]);
    out += writer.take();
  }
  out += "]";
  return out;
}

// The set holds views of the uid text, so it must not outlive the JSON values it was read from. A
// repeated uid is kept once and therefore does not make two sets differ. The first record that is
// not an object, or that lacks a string uid, ends the read.
Goc3Result<std::set<std::string_view>> uid_set(json::Value section, std::string_view path) {
  std::set<std::string_view> uids;
  const std::vector<Goc3RecordView> views = goc3_network_records(section);
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (!views[i].value.is_object()) return decoder_not_an_object(path, i);
    const std::string label = decoder_record_label(path, views[i], i);
    KEL_ASSIGN_OR_RETURN(const json::Value uid, require_goc3_member(views[i].value, label, "uid", MemberKind::string));
    uids.insert(uid.as_string());
  }
  return uids;
}

// Both sides must name exactly the same uids, in any order. With network uids a and b and series
// uids b and c, the message lists "a" as missing and "c" as extra.
Goc3Result<void> require_matching_uid_sets(json::Value network, json::Value series, std::string_view section) {
  const std::string network_label = core::str_cat("network.", section);
  const std::string series_label = core::str_cat("time_series_input.", section);
  KEL_ASSIGN_OR_RETURN(const std::set<std::string_view> network_uids, uid_set(decoder_member(network, section), network_label));
  KEL_ASSIGN_OR_RETURN(const std::set<std::string_view> series_uids, uid_set(decoder_member(series, section), series_label));
  if (network_uids == series_uids) return {};
  std::vector<std::string_view> missing;
  std::vector<std::string_view> extra;
  // `set_difference` needs both ranges sorted alike, which iterating a `std::set` provides. The
  // uids in the message therefore come out in sorted order, not in document order.
  std::set_difference(network_uids.begin(), network_uids.end(), series_uids.begin(), series_uids.end(),
                      std::back_inserter(missing));
  std::set_difference(series_uids.begin(), series_uids.end(), network_uids.begin(), network_uids.end(),
                      std::back_inserter(extra));
  return goc3_message(core::str_cat("`", network_label, "` and `", series_label,
                                    "` uid sets differ; missing time series ", quoted_list(missing),
                                    ", extra time series ", quoted_list(extra)));
}

// ---- Validation ----

Goc3Result<void> validate_general(json::Value network) {
  KEL_ASSIGN_OR_RETURN(const json::Value general, require_goc3_object_member(network, "network", "general"));
  KEL_TRY(reject_unlisted_goc3_members(general, "network.general", k_general_members));
  // With 11 names the loop covers indexes 0 to 9 and leaves out `base_norm_mva`, which is required
  // and numeric and is checked further down.
  for (std::size_t i = 0; i + 1 < k_general_members.size(); ++i) {
    KEL_TRY(check_goc3_optional_member(general, "network.general", k_general_members[i], MemberKind::string));
  }
  const std::optional<json::Value> start = general.find("timestamp_start");
  const std::optional<json::Value> stop = general.find("timestamp_stop");
  // The stamps are compared as text, so the result follows time only when both are written in the
  // same fixed-width form. Equal stamps are refused. When either one is absent, nothing is
  // compared.
  if (start && stop && start->is_string() && stop->is_string() && !(start->as_string() < stop->as_string())) {
    return goc3_message(core::str_cat("`network.general` requires timestamp_start < timestamp_stop; found `",
                                      start->as_string(), "`, `", stop->as_string(), "`"));
  }
  KEL_ASSIGN_OR_RETURN(const json::Value base,
                       require_goc3_member(general, "network.general", "base_norm_mva", MemberKind::number));
  // The value is known to be finite by now, so this test leaves only positive finite numbers; zero
  // is refused along with negatives.
  if (base.as_number().as_double() <= 0.0) {
    return goc3_message("`network.general.base_norm_mva` must be greater than zero");
  }
  return {};
}

Goc3Result<void> validate_violation_costs(json::Value network) {
  KEL_ASSIGN_OR_RETURN(const json::Value costs, require_goc3_object_member(network, "network", "violation_cost"));
  KEL_TRY(reject_unlisted_goc3_members(costs, "network.violation_cost", k_violation_members));
  // All four costs are checked for presence and kind before any sign is looked at, so a missing
  // `e_vio_cost` is reported ahead of a negative `p_bus_vio_cost`. Zero is an accepted cost.
  KEL_TRY(require_goc3_members(costs, "network.violation_cost",
                                    {{"p_bus_vio_cost", MemberKind::number},
                                     {"q_bus_vio_cost", MemberKind::number},
                                     {"s_vio_cost", MemberKind::number},
                                     {"e_vio_cost", MemberKind::number}}));
  for (const std::string_view name : k_violation_members) {
    KEL_TRY(require_goc3_nonnegative(costs, "network.violation_cost", name));
  }
  return {};
}

// The horizon: T and the checked durations. Nothing is sized from T before the durations agree.
Goc3Result<std::size_t> validate_horizon(json::Value series) {
  KEL_ASSIGN_OR_RETURN(const json::Value general, require_goc3_object_member(series, "time_series_input", "general"));
  KEL_TRY(reject_unlisted_goc3_members(general, "time_series_input.general", k_time_series_general_members));
  KEL_ASSIGN_OR_RETURN(const json::Value periods, require_goc3_member(general, "time_series_input.general",
                                                                      "time_periods", MemberKind::integer));
  const json::Number number = periods.as_number();
  // The `integer` kind lets signed numbers through, so -3 is stopped here with its own message,
  // while 0 goes on to the check for a positive count.
  if (number.kind == json::NumberKind::i64 && number.i64 < 0) {
    return goc3_message("`time_series_input.general.time_periods` is negative");
  }
  const std::uint64_t count = number.kind == json::NumberKind::u64 ? number.u64 : 0;
  if (count == 0) return goc3_message("`time_series_input.general.time_periods` must be greater than zero");
  KEL_ASSIGN_OR_RETURN(const json::Value durations, require_goc3_member(general, "time_series_input.general",
                                                                        "interval_duration", MemberKind::number_array));
  // The declared count has to be backed by actual array elements. A document that states 24
  // periods but lists 23 durations fails here, and so does a huge count with a short list, before
  // any later check works with that count.
  if (durations.size() != count) {
    return goc3_message(core::str_cat("`time_series_input.general.interval_duration` has ", durations.size(),
                                      " periods; expected ", count));
  }
  for (std::size_t i = 0; i < durations.size(); ++i) {
    // Every duration must be strictly positive. The `number_array` kind has already made each
    // element a finite number, so `as_number` applies to all of them.
    if (durations.element(i).as_number().as_double() <= 0.0) {
      return goc3_message("`time_series_input.general.interval_duration` values must be greater than zero");
    }
  }
  // The cast loses nothing, because the count was just found equal to the size of an array held in
  // memory.
  return static_cast<std::size_t>(count);
}

// Works from the outside in: allowed names and container kinds first, then the records, then the
// relations between sections. The later checks lean on the earlier ones, and the first failure is
// the one reported, so moving a line can change both what is assumed and which message a faulty
// document gets.
Goc3Result<void> validate_document(json::Value document) {
  KEL_TRY(reject_unlisted_goc3_members(document, "root", k_top_members));
  KEL_ASSIGN_OR_RETURN(const json::Value network, goc3_top_object(document, "network"));
  KEL_ASSIGN_OR_RETURN(const json::Value series, goc3_top_object(document, "time_series_input"));
  const std::optional<json::Value> reliability = document.find("reliability");
  // An absent `reliability` and one that is not an object share a single error, built by its own
  // function and not by `goc3_top_object`.
  if (!reliability || !reliability->is_object()) return missing_reliability_error();
  KEL_TRY(reject_unlisted_goc3_members(network, "network", k_network_members));
  KEL_TRY(reject_unlisted_goc3_members(series, "time_series_input", k_time_series_sections));
  KEL_TRY(reject_unlisted_goc3_members(*reliability, "reliability", k_reliability_members));
  // `development` is optional on both sides. Only its being an object is checked here, and
  // `build_inputs` does not read it.
  KEL_TRY(check_goc3_optional_member(network, "network", "development", MemberKind::object));
  KEL_TRY(check_goc3_optional_member(series, "time_series_input", "development", MemberKind::object));
  KEL_TRY(validate_general(network));
  KEL_TRY(validate_violation_costs(network));
  // A section without records still has to be written as an empty array; leaving it out is an
  // error.
  for (const std::string_view section : k_network_sections) {
    KEL_TRY(require_goc3_array_section(network, "network", section));
  }
  // The horizon comes before the device and zonal reserve checks because both take the number of
  // periods as an argument.
  KEL_ASSIGN_OR_RETURN(const std::size_t periods, validate_horizon(series));
  for (const std::string_view section : k_series_sections) {
    KEL_TRY(require_goc3_array_section(series, "time_series_input", section));
  }
  // Contingencies must be present as an array, but an empty one passes this step.
  const std::optional<json::Value> contingencies = reliability->find("contingency");
  if (!contingencies) return goc3_message("missing required section `reliability.contingency`");
  if (!contingencies->is_array()) return goc3_message("required `reliability.contingency` is not an array");
  KEL_TRY(validate_goc3_buses(document));
  KEL_TRY(validate_goc3_shunts(document));
  KEL_TRY(validate_goc3_devices(document, periods));
  KEL_TRY(validate_goc3_ac_branches(document, "ac_line", false));
  KEL_TRY(validate_goc3_ac_branches(document, "two_winding_transformer", true));
  KEL_TRY(validate_goc3_dc_lines(document));
  KEL_TRY(validate_goc3_zonal_reserves(document, periods));
  KEL_TRY(require_unique_goc3_uids(document));
  KEL_TRY(validate_goc3_reserve_membership(document));
  KEL_TRY(validate_goc3_contingencies(document));
  // Runs after the array checks above, since `uid_set` reads each section through `decoder_member`
  // and could not tell an absent one from a present one.
  for (const std::string_view section : k_series_sections) {
    KEL_TRY(require_matching_uid_sets(network, series, section));
  }
  return {};
}

// ---- Build ----

Goc3Result<SectionUidIndex> section_index(json::Value parent, std::string_view section, std::string_view label) {
  // `label` is separate from `section` because the network and the time series use the same
  // section name; the label keeps the two indexes apart.
  return build_section_uid_index(label, goc3_network_records(decoder_member(parent, section)));
}

// AC lines come first under the type "branch", then transformers under "transformer", each in the
// `order` of its index. With lines l1 and l2 and transformer t1, the result holds l1, l2, t1.
Goc3Result<std::vector<ScucBranchSwitchingCost>> read_switching_costs(const Goc3DecodeContext& context) {
  std::vector<ScucBranchSwitchingCost> out;
  out.reserve(context.ac_line.order.size() + context.two_winding_transformer.order.size());
  const std::pair<const SectionUidIndex*, std::string_view> groups[] = {
      {&context.ac_line, "branch"}, {&context.two_winding_transformer, "transformer"}};
  for (const auto& [index, type] : groups) {
    for (const std::string& uid : index->order) {
      // The record is fetched by uid because `order` holds only the uids. A failed lookup, a
      // refused identity or a missing cost ends the whole read, and no partial list is returned.
      KEL_ASSIGN_OR_RETURN(const json::Value record, lookup_uid(*index, uid));
      KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id(std::string(type), uid));
      KEL_ASSIGN_OR_RETURN(const double connection, json_number_field(record, "connection_cost"));
      KEL_ASSIGN_OR_RETURN(const double disconnection, json_number_field(record, "disconnection_cost"));
      out.push_back(ScucBranchSwitchingCost{std::move(id), connection, disconnection});
    }
  }
  return out;
}

// Fills one context with an index per section and then hands it to the section readers. It repeats
// few of the checks made during validation, so it must run only on a document that
// `validate_document` has accepted.
Goc3Result<ScucInputs> build_inputs(json::Value document) {
  const json::Value network = decoder_member(document, "network");
  const json::Value series = decoder_member(document, "time_series_input");
  const json::Value contingencies = decoder_member(decoder_member(document, "reliability"), "contingency");
  const json::Value costs = decoder_member(network, "violation_cost");

  ScucInputs inputs;
  KEL_ASSIGN_OR_RETURN(inputs.interval_durations,
                       json_number_array(decoder_member(decoder_member(series, "general"), "interval_duration")));
  Goc3DecodeContext context;
  // The number of periods is taken from the durations; `validate_horizon` has already matched
  // their count to `time_periods`.
  context.time_periods = inputs.interval_durations.size();
  const std::vector<Goc3RecordView> buses = goc3_network_records(decoder_member(network, "bus"));
  // Buses are the one section for which this function insists on at least one record. The others
  // go straight to `section_index`.
  if (buses.empty()) return goc3_message("missing non-empty `network.bus`");
  KEL_ASSIGN_OR_RETURN(context.bus, build_section_uid_index("bus", buses));
  KEL_ASSIGN_OR_RETURN(context.shunt, section_index(network, "shunt", "shunt"));
  KEL_ASSIGN_OR_RETURN(context.ac_line, section_index(network, "ac_line", "ac_line"));
  KEL_ASSIGN_OR_RETURN(context.two_winding_transformer,
                       section_index(network, "two_winding_transformer", "two_winding_transformer"));
  KEL_ASSIGN_OR_RETURN(context.dc_line, section_index(network, "dc_line", "dc_line"));
  KEL_ASSIGN_OR_RETURN(context.simple_dispatchable_device,
                       section_index(network, "simple_dispatchable_device", "simple_dispatchable_device"));
  // Devices and both reserve kinds get two indexes, one for the network records and one for the
  // time series records, since the same uid appears in both places.
  KEL_ASSIGN_OR_RETURN(context.simple_dispatchable_device_series,
                       section_index(series, "simple_dispatchable_device", "simple_dispatchable_device time series"));
  KEL_ASSIGN_OR_RETURN(context.active_zonal_reserve,
                       section_index(network, "active_zonal_reserve", "active_zonal_reserve"));
  KEL_ASSIGN_OR_RETURN(context.active_zonal_reserve_series,
                       section_index(series, "active_zonal_reserve", "active_zonal_reserve time series"));
  KEL_ASSIGN_OR_RETURN(context.reactive_zonal_reserve,
                       section_index(network, "reactive_zonal_reserve", "reactive_zonal_reserve"));
  KEL_ASSIGN_OR_RETURN(context.reactive_zonal_reserve_series,
                       section_index(series, "reactive_zonal_reserve", "reactive_zonal_reserve time series"));

  // The readers start only once every index is filled, because they all receive the same context
  // and may look up uids in any section of it. If one fails, the partly filled inputs are dropped
  // and only the error is returned.
  KEL_ASSIGN_OR_RETURN(inputs.devices, read_goc3_devices(context));
  KEL_ASSIGN_OR_RETURN(inputs.shunts, read_goc3_shunts(context));
  KEL_ASSIGN_OR_RETURN(inputs.branch_switching_costs, read_switching_costs(context));
  KEL_ASSIGN_OR_RETURN(inputs.transformer_controls, read_goc3_transformer_controls(context));
  KEL_ASSIGN_OR_RETURN(inputs.active_reserve_zones, read_goc3_active_reserve_zones(context));
  KEL_ASSIGN_OR_RETURN(inputs.reactive_reserve_zones, read_goc3_reactive_reserve_zones(context));
  KEL_ASSIGN_OR_RETURN(inputs.contingencies, read_goc3_contingencies(context, contingencies));
  // Validation has already found these four costs finite and not negative, so only their presence
  // as numbers is tested again here.
  KEL_ASSIGN_OR_RETURN(inputs.violation_costs.active_power_balance, json_number_field(costs, "p_bus_vio_cost"));
  KEL_ASSIGN_OR_RETURN(inputs.violation_costs.reactive_power_balance, json_number_field(costs, "q_bus_vio_cost"));
  KEL_ASSIGN_OR_RETURN(inputs.violation_costs.branch_thermal_limit, json_number_field(costs, "s_vio_cost"));
  KEL_ASSIGN_OR_RETURN(inputs.violation_costs.energy_requirement, json_number_field(costs, "e_vio_cost"));
  return inputs;
}

}  // namespace

// The order matters: building reads absent members as default values, so a gap in the document is
// reported properly only if validation has run first.
Goc3Result<ScucInputs> decode_goc3_problem(json::Value document) {
  KEL_TRY(validate_document(document));
  return build_inputs(document);
}

}  // namespace kelvane::prob
