// Section indexes and the network-side AC SCUC records of GO Challenge 3 problem documents.
#include "prob/goc3/sections.h"

#include <cmath>
#include <unordered_map>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "prob/goc3/fields.h"
#include "prob/goc3/projection.h"

namespace kelvane::prob {

namespace json = core::json;

namespace {

// A series member read as a number array: "{section} time series `{uid}` missing `{member}`" when absent.
Goc3Result<std::vector<double>> series_numbers(json::Value series, std::string_view section, std::string_view uid,
                                               std::string_view member) {
  // The section and uid arguments only feed the message. Conversion, and any failure on a value
  // that is present but is not a number array, is left to `json_number_array`.
  std::optional<json::Value> value = series.find(member);
  if (!value) return goc3_message(core::str_cat(section, " time series `", uid, "` missing `", member, "`"));
  return json_number_array(*value);
}

// Presence alone counts: the value is not looked at, so a member of any kind satisfies the filters
// built on this.
bool has_member(json::Value object, std::string_view member) { return object.find(member).has_value(); }

// The kind is tested before the text is read, so an absent member or one that is not a string
// gives false instead of an error. The comparison is exact, case included.
bool has_string(json::Value object, std::string_view member, std::string_view text) {
  std::optional<json::Value> value = object.find(member);
  return value && value->is_string() && value->as_string() == text;
}

// The string uid of every object item for which `matches` holds.
template <class Matches>
std::vector<std::string> filter_uids(json::Value items, Matches&& matches) {
  // This is the shared loop behind the `uids_with_...` and `..._uids_with_...` filters. Duplicates
  // stay in the result and items keep their document order.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size() && items.is_array(); ++i) {
    const json::Value item = items.element(i);
    // Non-objects are dropped before `matches` runs, because the predicates look members up on the
    // item and rely on it being an object.
    if (!item.is_object() || !matches(item)) continue;
    std::optional<json::Value> uid = item.find("uid");
    // A matching item without a string uid is passed over silently. These filters have no error
    // channel, so a result shorter than the number of matches is possible.
    if (uid && uid->is_string()) out.emplace_back(uid->as_string());
  }
  return out;
}

// The uids of the buses listing each zone in their `member` array, in bus order, each bus once per
// zone. One pass over the buses serves every zone of a section.
using ZoneBusIndex = std::unordered_map<std::string_view, std::vector<std::string_view>, core::SeededHash>;

// Inverts the bus-to-zones lists into zone-to-buses. With b1 listing [z1, z1, z2] and b2 listing
// [z1], the result is z1 -> [b1, b2] and z2 -> [b1]. Keys are views of the document text and
// values are views of the strings in `context.bus.order`, so both must stay alive and unmoved
// while the index is used.
ZoneBusIndex index_zone_buses(const Goc3DecodeContext& context, std::string_view member) {
  ZoneBusIndex index;
  // Walking `order` and not the hash map makes the bus lists follow document order, independent of
  // hashing.
  for (const std::string& bus_uid : context.bus.order) {
    auto found = context.bus.by_uid.find(bus_uid);
    if (found == context.bus.by_uid.end()) continue;
    std::optional<json::Value> zones = found->second.find(member);
    // A bus without the member, or with one that is not an array, belongs to no zone here; it is
    // not an error.
    if (!zones || !zones->is_array()) continue;
    for (std::size_t i = 0; i < zones->size(); ++i) {
      const json::Value zone = zones->element(i);
      if (!zone.is_string()) continue;
      std::vector<std::string_view>& buses = index[zone.as_string()];
      // Comparing addresses is enough: all entries made for one bus view the same string in
      // `order`, and buses are handled one at a time, so a repeat within a bus can only sit at the
      // back of the list. This breaks if the stored view comes from a temporary copy of the uid.
      if (buses.empty() || buses.back().data() != bus_uid.data()) buses.push_back(bus_uid);
    }
  }
  return index;
}

// Turns the indexed bus uids of one zone into component ids, keeping their order.
Goc3Result<std::vector<core::ComponentId>> zone_bus_ids(const ZoneBusIndex& index, std::string_view zone_uid) {
  std::vector<core::ComponentId> out;
  auto found = index.find(zone_uid);
  // A zone that no bus names gets an empty list and counts as success.
  if (found == index.end()) return out;
  out.reserve(found->second.size());
  for (std::string_view bus_uid : found->second) {
    KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id("bus", std::string(bus_uid)));
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace

// This step never fails. Items that are not objects still get a view, so positions match the array
// and `build_section_uid_index` can report the bad item. The uid is a view into the document,
// which must outlive the result.
std::vector<Goc3RecordView> goc3_network_records(json::Value section) {
  std::vector<Goc3RecordView> views;
  if (!section.is_array()) return views;
  views.reserve(section.size());
  for (std::size_t i = 0; i < section.size(); ++i) {
    const json::Value item = section.element(i);
    Goc3RecordView view{std::nullopt, item};
    if (item.is_object()) {
      std::optional<json::Value> uid = item.find("uid");
      // An empty uid is treated like an absent one, so the index builder later reports it as
      // missing.
      if (uid && uid->is_string() && !uid->as_string().empty()) view.uid = uid->as_string();
    }
    views.push_back(view);
  }
  return views;
}

// Keeps `order` and `by_uid` in step: each accepted uid is in both exactly once. The readers walk
// `order` and look each uid up in `by_uid`, so an edit that fills only one of them breaks them.
Goc3Result<SectionUidIndex> build_section_uid_index(std::string_view label, const std::vector<Goc3RecordView>& views) {
  SectionUidIndex index;
  index.order.reserve(views.size());
  index.by_uid.reserve(views.size());
  for (const Goc3RecordView& view : views) {
    if (!view.value.is_object()) return goc3_message(core::str_cat(label, " item is not an object"));
    if (!view.uid) return goc3_message(core::str_cat(label, " item missing `uid`"));
    // The insert doubles as the duplicate test. The entry starts with a default value and receives
    // the real object only after the test passes; `order` is extended last, so a repeated uid
    // never reaches it.
    auto [entry, inserted] = index.by_uid.try_emplace(std::string(*view.uid));
    if (!inserted) return goc3_message(core::str_cat("duplicate ", label, " uid `", *view.uid, "`"));
    entry->second = view.value;
    index.order.emplace_back(*view.uid);
  }
  return index;
}

Goc3Result<json::Value> lookup_uid(const SectionUidIndex& index, std::string_view uid) {
  // The map's transparent equality, paired with its hash, allows a lookup by view without building
  // a string.
  auto found = index.by_uid.find(uid);
  if (found == index.by_uid.end()) return goc3_message(core::str_cat("unknown uid `", uid, "`"));
  return found->second;
}

// Works from the index alone, so it needs `context.shunt` to be filled first; an empty section
// gives an empty list. Fields are read in a fixed order, which decides the message reported when
// several are bad.
Goc3Result<std::vector<ScucShunt>> read_goc3_shunts(const Goc3DecodeContext& context) {
  std::vector<ScucShunt> out;
  out.reserve(context.shunt.order.size());
  for (const std::string& uid : context.shunt.order) {
    KEL_ASSIGN_OR_RETURN(json::Value object, lookup_uid(context.shunt, uid));
    KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id("shunt", uid));
    ScucShunt shunt{.id = std::move(id)};
    KEL_ASSIGN_OR_RETURN(shunt.conductance_per_step, json_number_field(object, "gs"));
    KEL_ASSIGN_OR_RETURN(shunt.susceptance_per_step, json_number_field(object, "bs"));
    KEL_ASSIGN_OR_RETURN(shunt.step_min, json_integer_field(object, "step_lb"));
    KEL_ASSIGN_OR_RETURN(shunt.step_max, json_integer_field(object, "step_ub"));
    // The starting step sits in a nested status object, so that object is fetched first and `step`
    // is then read from it, not from the shunt itself.
    KEL_ASSIGN_OR_RETURN(json::Value initial, read_initial_status(object));
    KEL_ASSIGN_OR_RETURN(shunt.initial_step, json_integer_field(initial, "step"));
    out.push_back(std::move(shunt));
  }
  return out;
}

// Copies the four control bounds of each two-winding transformer. Lower and upper bounds are not
// compared with each other here.
Goc3Result<std::vector<ScucTransformerControl>> read_goc3_transformer_controls(const Goc3DecodeContext& context) {
  const SectionUidIndex& section = context.two_winding_transformer;
  std::vector<ScucTransformerControl> out;
  out.reserve(section.order.size());
  for (const std::string& uid : section.order) {
    KEL_ASSIGN_OR_RETURN(json::Value object, lookup_uid(section, uid));
    KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id("transformer", uid));
    ScucTransformerControl control{.id = std::move(id)};
    KEL_ASSIGN_OR_RETURN(control.tap_ratio_min, json_number_field(object, "tm_lb"));
    KEL_ASSIGN_OR_RETURN(control.tap_ratio_max, json_number_field(object, "tm_ub"));
    KEL_ASSIGN_OR_RETURN(control.phase_shift_min, json_number_field(object, "ta_lb"));
    KEL_ASSIGN_OR_RETURN(control.phase_shift_max, json_number_field(object, "ta_ub"));
    out.push_back(std::move(control));
  }
  return out;
}

Goc3Result<std::vector<core::ComponentId>> collect_zone_buses(const Goc3DecodeContext& context,
                                                              std::string_view zone_uid, std::string_view member) {
  // Builds the index for every zone and then uses one entry of it. Callers with many zones should
  // do as the reserve zone readers do: build the index once and query it per zone.
  return zone_bus_ids(index_zone_buses(context, member), zone_uid);
}

// Joins three sources for each zone: the fixed record, the time series record with the same uid,
// and the buses that name the zone. Output order follows the fixed section.
Goc3Result<std::vector<ScucActiveReserveZone>> read_goc3_active_reserve_zones(const Goc3DecodeContext& context) {
  constexpr std::string_view k_section = "active_zonal_reserve";
  std::vector<ScucActiveReserveZone> out;
  out.reserve(context.active_zonal_reserve.order.size());
  // Built once before the loop, so the buses are scanned one time however many zones there are.
  const ZoneBusIndex zone_buses = index_zone_buses(context, "active_reserve_uids");
  for (const std::string& uid : context.active_zonal_reserve.order) {
    KEL_ASSIGN_OR_RETURN(json::Value fixed, lookup_uid(context.active_zonal_reserve, uid));
    // The join is by uid, so the series section may list its zones in another order. A zone
    // without a series record ends the read with the unknown uid message; a series record without
    // a fixed zone is simply not visited.
    KEL_ASSIGN_OR_RETURN(json::Value series, lookup_uid(context.active_zonal_reserve_series, uid));
    KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id("active_reserve_zone", uid));
    ScucActiveReserveZone zone{.id = std::move(id)};
    KEL_ASSIGN_OR_RETURN(zone.buses, zone_bus_ids(zone_buses, uid));
    KEL_ASSIGN_OR_RETURN(zone.regulation_up_requirement_fraction, json_number_field(fixed, "REG_UP"));
    KEL_ASSIGN_OR_RETURN(zone.regulation_down_requirement_fraction, json_number_field(fixed, "REG_DOWN"));
    KEL_ASSIGN_OR_RETURN(zone.synchronized_requirement_fraction, json_number_field(fixed, "SYN"));
    KEL_ASSIGN_OR_RETURN(zone.nonsynchronized_requirement_fraction, json_number_field(fixed, "NSYN"));
    // The fractions come from the fixed record as single numbers, while the ramping requirements
    // are arrays from the series record. Their length is not compared with `time_periods` here.
    KEL_ASSIGN_OR_RETURN(zone.ramping_up_requirement, series_numbers(series, k_section, uid, "RAMPING_RESERVE_UP"));
    KEL_ASSIGN_OR_RETURN(zone.ramping_down_requirement,
                         series_numbers(series, k_section, uid, "RAMPING_RESERVE_DOWN"));
    KEL_ASSIGN_OR_RETURN(zone.regulation_up_violation_cost, json_number_field(fixed, "REG_UP_vio_cost"));
    KEL_ASSIGN_OR_RETURN(zone.regulation_down_violation_cost, json_number_field(fixed, "REG_DOWN_vio_cost"));
    KEL_ASSIGN_OR_RETURN(zone.synchronized_violation_cost, json_number_field(fixed, "SYN_vio_cost"));
    KEL_ASSIGN_OR_RETURN(zone.nonsynchronized_violation_cost, json_number_field(fixed, "NSYN_vio_cost"));
    KEL_ASSIGN_OR_RETURN(zone.ramping_up_violation_cost, json_number_field(fixed, "RAMPING_RESERVE_UP_vio_cost"));
    KEL_ASSIGN_OR_RETURN(zone.ramping_down_violation_cost, json_number_field(fixed, "RAMPING_RESERVE_DOWN_vio_cost"));
    out.push_back(std::move(zone));
  }
  return out;
}

// Follows the same join as the active zones, but both requirements come from the series and the
// fixed record supplies only the violation costs.
Goc3Result<std::vector<ScucReactiveReserveZone>> read_goc3_reactive_reserve_zones(const Goc3DecodeContext& context) {
  constexpr std::string_view k_section = "reactive_zonal_reserve";
  std::vector<ScucReactiveReserveZone> out;
  out.reserve(context.reactive_zonal_reserve.order.size());
  const ZoneBusIndex zone_buses = index_zone_buses(context, "reactive_reserve_uids");
  for (const std::string& uid : context.reactive_zonal_reserve.order) {
    KEL_ASSIGN_OR_RETURN(json::Value fixed, lookup_uid(context.reactive_zonal_reserve, uid));
    KEL_ASSIGN_OR_RETURN(json::Value series, lookup_uid(context.reactive_zonal_reserve_series, uid));
    KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id("reactive_reserve_zone", uid));
    ScucReactiveReserveZone zone{.id = std::move(id)};
    KEL_ASSIGN_OR_RETURN(zone.buses, zone_bus_ids(zone_buses, uid));
    KEL_ASSIGN_OR_RETURN(zone.reactive_up_requirement, series_numbers(series, k_section, uid, "REACT_UP"));
    KEL_ASSIGN_OR_RETURN(zone.reactive_down_requirement, series_numbers(series, k_section, uid, "REACT_DOWN"));
    KEL_ASSIGN_OR_RETURN(zone.reactive_up_violation_cost, json_number_field(fixed, "REACT_UP_vio_cost"));
    KEL_ASSIGN_OR_RETURN(zone.reactive_down_violation_cost, json_number_field(fixed, "REACT_DOWN_vio_cost"));
    out.push_back(std::move(zone));
  }
  return out;
}

// Passes the whole context to `project_goc3_device`, one uid at a time, and keeps the section's
// order. One device that fails to project discards the list.
Goc3Result<std::vector<ScucDevice>> read_goc3_devices(const Goc3DecodeContext& context) {
  std::vector<ScucDevice> out;
  out.reserve(context.simple_dispatchable_device.order.size());
  for (const std::string& uid : context.simple_dispatchable_device.order) {
    KEL_ASSIGN_OR_RETURN(ScucDevice device, project_goc3_device(context, uid));
    out.push_back(std::move(device));
  }
  return out;
}

Goc3Result<std::vector<ScucContingency>> read_goc3_contingencies(const Goc3DecodeContext& context,
                                                                 json::Value items) {
  // Pairs a section index with the type text used in component ids. It points into the caller's
  // context and owns nothing.
  struct BranchSection {
    const SectionUidIndex* index;
    std::string_view type;
  };
  // The array order is the search priority. A uid present both as an AC line and as a DC line
  // resolves to "branch", since the search stops at the first hit.
  const BranchSection sections[] = {
      {&context.ac_line, "branch"}, {&context.two_winding_transformer, "transformer"}, {&context.dc_line, "hvdc"}};
  std::vector<ScucContingency> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value item = items.element(i);
    if (!item.is_object()) return goc3_message("reliability.contingency item is not an object");
    std::optional<json::Value> uid_value = item.find("uid");
    if (!uid_value || !uid_value->is_string()) return goc3_message("missing string field `uid`");
    const std::string_view uid = uid_value->as_string();
    std::optional<json::Value> components = item.find("components");
    if (!components) return goc3_message(core::str_cat("contingency `", uid, "` missing `components`"));
    if (!components->is_array()) {
      return goc3_message(core::str_cat("contingency `", uid, "` `components` is not an array"));
    }
    // Members keep the order of `components`, repeats included. An empty array gives a contingency
    // with no members; the number of outages is not tested here.
    std::vector<core::ComponentId> members;
    members.reserve(components->size());
    for (std::size_t k = 0; k < components->size(); ++k) {
      const json::Value component = components->element(k);
      if (!component.is_string()) {
        return goc3_message(core::str_cat("contingency `", uid, "` contains a component identity that is not a string"));
      }
      const std::string_view text = component.as_string();
      const BranchSection* found = nullptr;
      for (const BranchSection& section : sections) {
        if (section.index->by_uid.find(text) != section.index->by_uid.end()) {
          found = &section;
          break;
        }
      }
      // A name found in none of the three sections fails the whole read, so a uid of a bus or
      // device cannot slip in as an outage.
      if (found == nullptr) {
        return goc3_message(core::str_cat("contingency `", uid, "` names unknown branch `", text, "`"));
      }
      KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id(std::string(found->type), std::string(text)));
      members.push_back(std::move(id));
    }
    KEL_ASSIGN_OR_RETURN(core::ComponentId id, goc3_component_id("contingency", std::string(uid)));
    out.push_back(ScucContingency{std::move(id), std::move(members)});
  }
  return out;
}

// Each row becomes one limit: a row [0, 24, 3] whose count is held as an unsigned integer gives
// start 0, end 24 and count 3. The end is not compared with the start here, and an empty array
// gives no limits.
Goc3Result<std::vector<ScucStartupLimit>> read_startup_limits(std::string_view device_uid, json::Value entries) {
  std::vector<ScucStartupLimit> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json::Value entry = entries.element(i);
    // Ends with a space because each message below continues the sentence directly.
    const std::string prefix = core::str_cat("simple_dispatchable_device `", device_uid, "` `startups_ub[", i, "]` ");
    if (!entry.is_array()) return goc3_message(core::str_cat(prefix, "is not an array"));
    // The size must be settled before elements 0 to 2 are taken.
    if (entry.size() != 3) return goc3_message(core::str_cat(prefix, "has ", entry.size(), " fields; expected 3"));
    const json::Value start = entry.element(0);
    const json::Value end = entry.element(1);
    const json::Value count = entry.element(2);
    // The order matters: `as_number` is reached only once both values are known to be numbers.
    const bool times_ok = start.is_number() && end.is_number() && std::isfinite(start.as_number().as_double()) &&
                          std::isfinite(end.as_number().as_double());
    // The count must be stored as an unsigned integer. A number of any other kind is refused even
    // when its value is whole, which also ensures that the `u64` member read below is the one in
    // use.
    if (!times_ok || !count.is_number() || count.as_number().kind != json::NumberKind::u64) {
      return goc3_message(core::str_cat(prefix, "must hold two finite numbers and a nonnegative integer"));
    }
    out.push_back(ScucStartupLimit{start.as_number().as_double(), end.as_number().as_double(), count.as_number().u64});
  }
  return out;
}

// The outer position is the interval number, so an interval with no blocks still adds an empty
// list and later intervals keep their index. For example, [[[20, 50], [30, 80]], []] gives two
// blocks for interval 0 and none for interval 1.
Goc3Result<std::vector<std::vector<ScucEnergyCostBlock>>> read_cost_periods(json::Value periods) {
  std::vector<std::vector<ScucEnergyCostBlock>> out;
  out.reserve(periods.size());
  for (std::size_t t = 0; t < periods.size(); ++t) {
    const json::Value interval = periods.element(t);
    if (!interval.is_array()) return goc3_message("expected an array of cost blocks");
    std::vector<ScucEnergyCostBlock> blocks;
    blocks.reserve(interval.size());
    for (std::size_t k = 0; k < interval.size(); ++k) {
      KEL_ASSIGN_OR_RETURN(std::vector<double> block, json_number_array(interval.element(k)));
      if (block.size() != 2) {
        return goc3_message(
            core::str_cat("expected a 2-element `[c_en, p_max]` cost block, got ", block.size(), " elements"));
      }
      // Position carries the meaning: element 0 is `c_en` and element 1 is `p_max`. Blocks keep
      // document order and are not sorted by cost.
      blocks.push_back(ScucEnergyCostBlock{block[0], block[1]});
    }
    out.push_back(std::move(blocks));
  }
  return out;
}

// `keys` is optional and only affects labels in messages; the returned uids come from the items
// themselves. Repeated uids are not rejected here.
Goc3Result<std::vector<std::string>> series_item_uids(std::string_view label, json::Value items,
                                                      const std::vector<std::string>* keys) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The choice is made for each item, so a key list shorter than the items is allowed. With
    // label `s`, keys [a] and two items, the labels are `s[a]` and `s[1]`.
    const std::string item_label = keys != nullptr && i < keys->size() ? core::str_cat(label, "[", (*keys)[i], "]")
                                                                       : core::str_cat(label, "[", i, "]");
    const json::Value item = items.element(i);
    if (!item.is_object()) return goc3_message(core::str_cat("`", item_label, "` is not an object"));
    KEL_ASSIGN_OR_RETURN(json::Value uid, json_required_field(item, item_label, "uid", json::ValueKind::string));
    out.emplace_back(uid.as_string());
  }
  return out;
}

Goc3DecodeError missing_reliability_error() { return goc3_message("missing required object `reliability`"); }
Goc3DecodeError missing_contingency_array_error() {
  return goc3_message("missing required array `reliability.contingency`");
}
Goc3DecodeError negative_time_periods_error() {
  return goc3_message("`time_series_input.general.time_periods` is negative");
}
// Both positions count from zero: label `d`, interval 2 and block 0 give "`d.cost[2][0]` is not an
// array".
Goc3DecodeError cost_block_not_array_error(std::string_view label, std::size_t interval, std::size_t block) {
  return goc3_message(core::str_cat("`", label, ".cost[", interval, "][", block, "]` is not an array"));
}

// Reports half-given coordinates: a record with both members or with neither is not listed.
// Together with `uids_with_latitude_only` it covers both ways a pair can be incomplete.
std::vector<std::string> uids_with_longitude_only(json::Value items) {
  return filter_uids(items, [](json::Value item) { return has_member(item, "longitude") && !has_member(item, "latitude"); });
}
std::vector<std::string> uids_with_latitude_only(json::Value items) {
  return filter_uids(items, [](json::Value item) { return has_member(item, "latitude") && !has_member(item, "longitude"); });
}
std::vector<std::string> uids_with_member(json::Value items, std::string_view member) {
  // The lambda holds a view of `member`, which is sufficient because `filter_uids` finishes with
  // it before returning.
  return filter_uids(items, [member](json::Value item) { return has_member(item, member); });
}
std::vector<std::string> uids_with_con_loss_factor(json::Value items) {
  return filter_uids(items, [](json::Value item) { return has_member(item, "con_loss_factor"); });
}
// Both conditions must hold on the same item. An item whose `device_type` is missing or is not a
// string is in neither this list nor the producer one.
std::vector<std::string> consumer_uids_with_description(json::Value items) {
  return filter_uids(items, [](json::Value item) {
    return has_string(item, "device_type", "consumer") && has_member(item, "description");
  });
}
std::vector<std::string> producer_uids_with_description(json::Value items) {
  return filter_uids(items, [](json::Value item) {
    return has_string(item, "device_type", "producer") && has_member(item, "description");
  });
}
std::vector<std::string> consumer_uids_with_member(json::Value items, std::string_view member) {
  return filter_uids(
      items, [member](json::Value item) { return has_string(item, "device_type", "consumer") && has_member(item, member); });
}

}  // namespace kelvane::prob
