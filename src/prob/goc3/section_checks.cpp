// The GO Challenge 3 section checks.
#include "prob/goc3/section_checks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "prob/goc3/fields.h"
#include "prob/goc3/member_checks.h"
#include "prob/goc3/sections.h"

namespace kelvane::prob {

namespace json = core::json;

namespace {

// Checks the parsed GO Challenge 3 JSON document section by section and returns the first broken
// rule as an error message. Public validators pick a section and pass a per-record check to
// each_record, which labels the record and stops at the first failure. Inside a record check the
// order matters: unlisted members are refused, then member kinds are required, and then values are
// read and compared, because the read helpers assume the kind is already known. Rules that span
// records, such as zone membership, contingency branches and unique uids, first collect uids as
// views into the document and then compare against them.
std::string plain(double value) { return json::float_text(value, json::FloatStyle::plain); }

// A missing member turns into a default-constructed Value, so this lookup reports nothing itself.
// Callers that need an error for absence call require_goc3_member or require_goc3_members first.
json::Value member(json::Value object, std::string_view name) { return object.find(name).value_or(json::Value{}); }

// Meant for members whose number kind has already been required, since neither absence nor a wrong
// kind is reported from here.
double number(json::Value object, std::string_view name) { return member(object, name).as_number().as_double(); }

// Names a record by uid when it has one and by zero-based position otherwise, giving for example
// `network.bus[B7]` or `network.bus[3]`. Every message from a record check starts from this label.
std::string record_label(std::string_view path, const Goc3RecordView& view, std::size_t position) {
  if (view.uid) return core::str_cat(path, "[", *view.uid, "]");
  return core::str_cat(path, "[", position, "]");
}

// Uses the position rather than record_label, because an entry that is not an object has no uid
// member to name it by.
Goc3DecodeError not_an_object(std::string_view path, std::size_t position) {
  return goc3_message(core::str_cat("`", path, "[", position, "]` is not an object"));
}

// Tests how the number is held, not only its value: one held under another number kind fails even
// if it is whole and nonnegative. That is stricter than MemberKind::number and is used for count
// fields.
bool is_unsigned(json::Value value) {
  return value.is_number() && value.as_number().kind == json::NumberKind::u64;
}

// Runs `check` over every record of `parent.section`, labelled under "{prefix}.{section}".
template <class Check>
Goc3Result<void> each_record(json::Value parent, std::string_view prefix, std::string_view section, Check check) {
  const std::string path = core::str_cat(prefix, ".", section);
  const std::vector<Goc3RecordView> views = goc3_network_records(member(parent, section));
  for (std::size_t i = 0; i < views.size(); ++i) {
    // The object test comes before the check runs, because the checks go straight to looking up
    // members.
    if (!views[i].value.is_object()) return not_an_object(path, i);
    // The first failing record ends the walk, so a caller sees one error per section, that of the
    // lowest position.
    KEL_TRY(check(views[i].value, record_label(path, views[i], i)));
  }
  return {};
}

// Variant of each_record for sections under `network`. It fails first if `network` is missing or
// is not an object, so the check never runs without that parent.
template <class Check>
Goc3Result<void> each_network_record(json::Value document, std::string_view section, Check check) {
  KEL_ASSIGN_OR_RETURN(const json::Value network, goc3_top_object(document, "network"));
  return each_record(network, "network", section, check);
}

// ---- Buses and shunts ----

constexpr std::array<std::string_view, 17> k_bus_members{
    "uid",      "vm_ub",    "vm_lb", "active_reserve_uids", "reactive_reserve_uids", "area",
    "zone",     "longitude", "latitude", "city", "county", "state", "country", "con_loss_factor",
    "base_nom_volt", "type", "initial_status"};
// All seven names are also required by check_shunt, so a new optional shunt member would need an
// entry here and its own kind check there. The array size has to change with the list.
constexpr std::array<std::string_view, 7> k_shunt_members{"uid",     "bus",     "gs",           "bs",
                                                         "step_ub", "step_lb", "initial_status"};

// Checks one bus record: names, kinds, the voltage range, then the optional members. Each of the
// names in k_bus_members is covered either by the required list or by one of the two optional
// loops, so a name added to the list also needs a place in one of them.
Goc3Result<void> check_bus(json::Value record, const std::string& label) {
  KEL_TRY(reject_unlisted_goc3_members(record, label, k_bus_members));
  KEL_TRY(require_goc3_members(record, label,
                                    {{"uid", MemberKind::string},
                                     {"vm_ub", MemberKind::number},
                                     {"vm_lb", MemberKind::number},
                                     {"active_reserve_uids", MemberKind::string_array},
                                     {"reactive_reserve_uids", MemberKind::string_array},
                                     {"base_nom_volt", MemberKind::number},
                                     {"initial_status", MemberKind::object}}));
  // Read after the required list has confirmed that initial_status is an object, so the nested
  // checks below have something to search.
  const json::Value status = member(record, "initial_status");
  const std::string status_label = core::str_cat(label, ".initial_status");
  constexpr std::array<std::string_view, 2> k_status{"vm", "va"};
  KEL_TRY(reject_unlisted_goc3_members(status, status_label, k_status));
  KEL_TRY(require_goc3_members(status, status_label, {{"vm", MemberKind::number}, {"va", MemberKind::number}}));
  const double vm_lb = number(record, "vm_lb");
  const double vm_ub = number(record, "vm_ub");
  const double vm = number(status, "vm");
  if (vm_lb <= 0.0) return goc3_message(core::str_cat("`", label, ".vm_lb` must be greater than zero"));
  // Holding both sides also proves vm_lb <= vm_ub without a separate test. With vm_lb 0.95, vm 1.2
  // and vm_ub 1.1 the second comparison fails; with vm 1.0 both hold.
  if (vm_lb > vm || vm > vm_ub) {
    return goc3_message(core::str_cat("`", label, "` requires vm_lb <= initial_status.vm <= vm_ub; found ", plain(vm_lb),
                                      ", ", plain(vm), ", ", plain(vm_ub)));
  }
  // These descriptive members may be absent; when present only their kind is checked. They come
  // after the voltage tests, so a record with both faults reports the voltage one.
  for (const std::string_view name : {"area", "zone", "city", "county", "state", "country", "type"}) {
    KEL_TRY(check_goc3_optional_member(record, label, name, MemberKind::string));
  }
  for (const std::string_view name : {"longitude", "latitude", "con_loss_factor"}) {
    KEL_TRY(check_goc3_optional_member(record, label, name, MemberKind::number));
  }
  return {};
}

// Checks one shunt record. The steps are discrete, so they are required as integers and compared
// as std::int64_t instead of going through double like gs and bs would.
Goc3Result<void> check_shunt(json::Value record, const std::string& label) {
  KEL_TRY(reject_unlisted_goc3_members(record, label, k_shunt_members));
  KEL_TRY(require_goc3_members(record, label,
                                    {{"uid", MemberKind::string},
                                     {"bus", MemberKind::string},
                                     {"gs", MemberKind::number},
                                     {"bs", MemberKind::number},
                                     {"step_ub", MemberKind::integer},
                                     {"step_lb", MemberKind::integer},
                                     {"initial_status", MemberKind::object}}));
  const json::Value status = member(record, "initial_status");
  const std::string status_label = core::str_cat(label, ".initial_status");
  constexpr std::array<std::string_view, 1> k_status{"step"};
  KEL_TRY(reject_unlisted_goc3_members(status, status_label, k_status));
  KEL_TRY(require_goc3_member(status, status_label, "step", MemberKind::integer));
  // Conversion to std::int64_t can fail on its own, so its result is also passed up rather than
  // assumed good after the kind check.
  KEL_ASSIGN_OR_RETURN(const std::int64_t step_lb, json_integer_field(record, "step_lb"));
  KEL_ASSIGN_OR_RETURN(const std::int64_t step_ub, json_integer_field(record, "step_ub"));
  KEL_ASSIGN_OR_RETURN(const std::int64_t step, json_integer_field(status, "step"));
  // The three comparisons together give 0 <= step_lb <= step <= step_ub, and so also a nonnegative
  // step_ub. For example step_lb 0, step 3 and step_ub 2 is refused by the first comparison, while
  // step 2 passes.
  if (step > step_ub || step_lb < 0 || step_lb > step) {
    return goc3_message(core::str_cat("`", label, "` requires 0 <= step_lb <= initial_status.step <= step_ub"));
  }
  return {};
}

// ---- Devices ----

constexpr std::array<std::string_view, 36> k_device_members{
    "uid",          "bus",           "device_type",       "description",         "vm_setpoint",
    "nameplate_capacity", "startup_cost", "startup_states",   "shutdown_cost",       "startups_ub",
    "energy_req_ub", "energy_req_lb", "on_cost",           "in_service_time_lb",  "down_time_lb",
    "p_ramp_up_ub", "p_ramp_down_ub", "p_startup_ramp_ub", "p_shutdown_ramp_ub",  "initial_status",
    "q_linear_cap", "q_bound_cap",   "p_reg_res_up_ub",   "p_reg_res_down_ub",   "p_syn_res_ub",
    "p_nsyn_res_ub", "p_ramp_res_up_online_ub", "p_ramp_res_down_online_ub", "p_ramp_res_up_offline_ub",
    "p_ramp_res_down_offline_ub", "q_0", "beta", "q_0_ub", "q_0_lb", "beta_ub", "beta_lb"};
// Order matters here. The first three entries are costs, which may be negative, and check_device
// applies the nonnegative rule from index 3 onwards. A new cost must go in the leading group and
// the start index must move with it.
constexpr std::array<std::string_view, 17> k_device_numbers{
    "startup_cost",     "shutdown_cost",          "on_cost",         "in_service_time_lb",
    "down_time_lb",     "p_ramp_up_ub",           "p_ramp_down_ub",  "p_startup_ramp_ub",
    "p_shutdown_ramp_ub", "p_reg_res_up_ub",      "p_reg_res_down_ub", "p_syn_res_ub",
    "p_nsyn_res_ub",    "p_ramp_res_up_online_ub", "p_ramp_res_down_online_ub", "p_ramp_res_up_offline_ub",
    "p_ramp_res_down_offline_ub"};
// Serves as the allowed list for a device's initial_status; all five names are required by
// check_device as well.
constexpr std::array<std::string_view, 5> k_device_status{"on_status", "p", "q", "accu_down_time", "accu_up_time"};
// Works as both the allowed and the required list, since check_device_series demands each name in
// it. Adding a name therefore makes it mandatory in every device series record.
constexpr std::array<std::string_view, 18> k_series_members{
    "uid",  "on_status_ub", "on_status_lb", "p_ub", "p_lb", "q_ub", "q_lb", "cost",
    "p_reg_res_up_cost", "p_reg_res_down_cost", "p_syn_res_cost", "p_nsyn_res_cost",
    "p_ramp_res_up_online_cost", "p_ramp_res_down_online_cost", "p_ramp_res_up_offline_cost",
    "p_ramp_res_down_offline_cost", "q_res_up_cost", "q_res_down_cost"};

// Gives the kind for each name in k_series_members. Names not singled out here are treated as
// per-period number arrays, so a new series of 0/1 values must be added explicitly. `cost` is only
// an array at this level because its entries are nested lists, which check_device_series inspects
// itself.
MemberKind series_kind(std::string_view name) {
  if (name == "uid") return MemberKind::string;
  if (name == "on_status_ub" || name == "on_status_lb") return MemberKind::binary_array;
  if (name == "cost") return MemberKind::array;
  return MemberKind::number_array;
}

// Checks the time-independent record of one device. Kinds come first, then table shapes, then the
// initial status, and last the reactive capability options, so each stage can read values the
// earlier ones have vetted.
Goc3Result<void> check_device(json::Value record, const std::string& label) {
  KEL_TRY(reject_unlisted_goc3_members(record, label, k_device_members));
  KEL_TRY(require_goc3_members(record, label,
                                    {{"uid", MemberKind::string},
                                     {"bus", MemberKind::string},
                                     {"device_type", MemberKind::string},
                                     {"startup_states", MemberKind::array},
                                     {"startups_ub", MemberKind::array},
                                     {"energy_req_ub", MemberKind::array},
                                     {"energy_req_lb", MemberKind::array},
                                     {"initial_status", MemberKind::object},
                                     {"q_linear_cap", MemberKind::binary},
                                     {"q_bound_cap", MemberKind::binary}}));
  const std::string_view type = member(record, "device_type").as_string();
  if (type != "producer" && type != "consumer") {
    return goc3_message(core::str_cat("`", label, ".device_type` must be `producer` or `consumer`"));
  }
  // Only the kind is settled in this loop. The sign rule runs later over part of the same array,
  // because costs are exempt from it.
  for (const std::string_view name : k_device_numbers) {
    KEL_TRY(require_goc3_member(record, label, name, MemberKind::number));
  }
  KEL_TRY(check_goc3_optional_member(record, label, "description", MemberKind::string));
  KEL_TRY(check_goc3_optional_member(record, label, "vm_setpoint", MemberKind::number));
  KEL_TRY(check_goc3_optional_member(record, label, "nameplate_capacity", MemberKind::number));
  const auto context = [&](std::string_view name) { return core::str_cat(label, ".", name); };
  // Each startup state must be a pair of numbers. No ordering or sign rule is applied to the pairs
  // here.
  KEL_TRY(check_goc3_number_rows(member(record, "startup_states"), context("startup_states"), 2, false));
  KEL_TRY(check_goc3_number_rows(member(record, "startups_ub"), context("startups_ub"), 3, true));
  // Has to follow the row check on the same member, because the window check indexes entries 0 to
  // 2 of each row without testing the row length.
  KEL_TRY(check_goc3_time_windows(member(record, "startups_ub"), context("startups_ub"), true));
  // These rows have the same start, end, value shape as startups_ub, but the third entry is an
  // ordinary nonnegative number and not a count, hence the false flags.
  for (const std::string_view name : {"energy_req_ub", "energy_req_lb"}) {
    KEL_TRY(check_goc3_number_rows(member(record, name), context(name), 3, false));
    KEL_TRY(check_goc3_time_windows(member(record, name), context(name), false));
  }
  const json::Value status = member(record, "initial_status");
  const std::string status_label = context("initial_status");
  KEL_TRY(reject_unlisted_goc3_members(status, status_label, k_device_status));
  KEL_TRY(require_goc3_members(status, status_label,
                                    {{"on_status", MemberKind::binary},
                                     {"p", MemberKind::number},
                                     {"q", MemberKind::number},
                                     {"accu_down_time", MemberKind::number},
                                     {"accu_up_time", MemberKind::number}}));
  // Starts at 3 to skip startup_cost, shutdown_cost and on_cost. The remaining times, ramp limits
  // and reserve limits must be zero or more.
  for (std::size_t i = 3; i < k_device_numbers.size(); ++i) {
    KEL_TRY(require_goc3_nonnegative(record, label, k_device_numbers[i]));
  }
  // Reading the u64 field directly relies on the binary kind check above, which limits on_status
  // to 0 or 1.
  const std::uint64_t on = member(status, "on_status").as_number().u64;
  const double up = number(status, "accu_up_time");
  const double down = number(status, "accu_down_time");
  if (down < 0.0 || up < 0.0) {
    return goc3_message(core::str_cat("`", status_label, "` accumulated up and down times must be nonnegative"));
  }
  // Exactly one of the two accumulated times must be positive, and it must match on_status. With
  // on_status 1, up 5 and down 0 pass, while up 5 and down 2 fail. Both times at zero fail for
  // either status, so a device must have some history in its present state.
  const bool consistent = on == 1 ? (up > 0.0 && down == 0.0) : (down > 0.0 && up == 0.0);
  if (!consistent) {
    return goc3_message(core::str_cat("`", status_label, "` is inconsistent: on_status=", on,
                                      ", accu_up_time=", plain(up), ", accu_down_time=", plain(down)));
  }
  // Both switches at 0 is accepted; only both at 1 is refused. The test precedes the member group
  // checks, so the conflict is reported before any missing q_0 or beta member.
  if (member(record, "q_linear_cap").as_number().u64 == 1 && member(record, "q_bound_cap").as_number().u64 == 1) {
    return goc3_message(core::str_cat("`", label, "` reactive capability forms are mutually exclusive"));
  }
  // Ties each switch to its own members: they are required when the switch is 1 and must be absent
  // when it is 0. This is why k_device_members can list them all without making any of them
  // plainly required.
  KEL_TRY(require_goc3_switched_members(record, label, "q_linear_cap", {"q_0", "beta"}));
  KEL_TRY(require_goc3_switched_members(record, label, "q_bound_cap", {"q_0_ub", "q_0_lb", "beta_ub", "beta_lb"}));
  // The switch is tested first because the four bound members are only known to exist when it is
  // 1. Equal slopes keep the gap between the limits constant, so q_0_lb 0.5 over q_0_ub 0.2 with
  // both betas at 0.1 leaves no room at any power. With different slopes the limits can still
  // cross, so that case is let through.
  if (member(record, "q_bound_cap").as_number().u64 == 1 && number(record, "q_0_lb") > number(record, "q_0_ub") &&
      number(record, "beta_lb") == number(record, "beta_ub")) {
    return goc3_message(core::str_cat(
        "`", label, "` bounded reactive capability is empty: beta_lb equals beta_ub but q_0_lb exceeds q_0_ub"));
  }
  return {};
}

// Checks one device's per-period record against the expected number of periods. Kinds and lengths
// are settled for all series before the loops below index them by period, which is what keeps
// element(t) in range.
Goc3Result<void> check_device_series(json::Value record, const std::string& label, std::size_t periods) {
  KEL_TRY(reject_unlisted_goc3_members(record, label, k_series_members));
  for (const std::string_view name : k_series_members) {
    KEL_TRY(require_goc3_member(record, label, name, series_kind(name)));
  }
  for (const std::string_view name : k_series_members) {
    // uid is a string and has no period length. cost gets the same length test just after this
    // loop.
    if (name == "uid" || name == "cost") continue;
    const std::size_t length = member(record, name).size();
    if (length != periods) {
      return goc3_message(core::str_cat("`", label, ".", name, "` has ", length, " periods; expected ", periods));
    }
  }
  const json::Value cost = member(record, "cost");
  if (cost.size() != periods) {
    return goc3_message(core::str_cat("`", label, ".cost` has ", cost.size(), " periods; expected ", periods));
  }
  const json::Value p_lb = member(record, "p_lb");
  const json::Value p_ub = member(record, "p_ub");
  const json::Value q_lb = member(record, "q_lb");
  const json::Value q_ub = member(record, "q_ub");
  for (std::size_t t = 0; t < periods; ++t) {
    const double p_low = p_lb.element(t).as_number().as_double();
    const double p_high = p_ub.element(t).as_number().as_double();
    // Active power bounds must be ordered and nonnegative. With p_lb 0.2 and p_ub 0.1 the period
    // fails; equal bounds pass and fix the power.
    if (p_low < 0.0 || p_low > p_high) {
      return goc3_message(core::str_cat("`", label, "` period ", t, " requires 0 <= p_lb <= p_ub; found ", plain(p_low),
                                        ", ", plain(p_high)));
    }
    const double q_low = q_lb.element(t).as_number().as_double();
    const double q_high = q_ub.element(t).as_number().as_double();
    // Unlike active power, reactive power may be negative, so only the order of the bounds is
    // tested.
    if (q_low > q_high) {
      return goc3_message(core::str_cat("`", label, "` period ", t, " requires q_lb <= q_ub; found ", plain(q_low),
                                        ", ", plain(q_high)));
    }
    // The kind check on `cost` covered only the outer array, so the list for each period and the
    // blocks inside it still have to be examined here.
    const json::Value blocks = cost.element(t);
    if (!blocks.is_array()) return goc3_message(core::str_cat("`", label, ".cost[", t, "]` is not an array"));
    double total = 0.0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const json::Value block = blocks.element(b);
      const std::string block_label = core::str_cat(label, ".cost[", t, "][", b, "]");
      if (!block.is_array()) return goc3_message(core::str_cat("`", block_label, "` is not an array"));
      // The length is tested along with the kind, so that reading element 1 below is within the
      // block and yields a number.
      if (block.size() != 2 || !goc3_member_kind_accepts(MemberKind::number_array, block)) {
        return goc3_message(core::str_cat("`", block_label, "` must contain exactly two finite numbers"));
      }
      // Entry 1 of a block is its width in active power. Entry 0 only has to be a number and may
      // be negative.
      const double width = block.element(1).as_number().as_double();
      if (width < 0.0) return goc3_message(core::str_cat("`", block_label, "[1]` must be nonnegative"));
      total += width;
    }
    // The block widths must reach the upper power bound. Widths 0.4 and 0.3 cover 0.7, so a p_ub
    // of 0.6 passes and 0.8 fails. A period with no blocks covers 0 and passes only when p_ub is
    // 0.
    if (p_high > total) {
      return goc3_message(core::str_cat("`", label, ".cost[", t, "]` covers ", plain(total),
                                        " per unit active power but p_ub is ", plain(p_high)));
    }
  }
  const json::Value on_lb = member(record, "on_status_lb");
  const json::Value on_ub = member(record, "on_status_ub");
  for (std::size_t t = 0; t < periods; ++t) {
    // Both arrays hold only 0 or 1, so the single refused pair is a lower bound of 1 with an upper
    // bound of 0. These loops run last, so power and cost errors are reported first.
    if (on_lb.element(t).as_number().u64 > on_ub.element(t).as_number().u64) {
      return goc3_message(core::str_cat("`", label, "` has on_status_lb greater than on_status_ub"));
    }
  }
  return {};
}

// ---- Branches ----

constexpr std::array<std::string_view, 17> k_line_members{
    "uid",  "fr_bus", "to_bus", "r", "x", "b", "mva_ub_nom", "mva_ub_sht", "mva_ub_em", "connection_cost",
    "disconnection_cost", "initial_status", "additional_shunt", "g_fr", "b_fr", "g_to", "b_to"};
// Holds the AC line names plus tm_ub, tm_lb, ta_ub and ta_lb. Because the lists are separate, a
// tap or phase bound on an AC line is refused as unlisted.
constexpr std::array<std::string_view, 21> k_transformer_members{
    "uid",  "fr_bus", "to_bus", "r", "x", "b", "tm_ub", "tm_lb", "ta_ub", "ta_lb", "mva_ub_nom", "mva_ub_sht",
    "mva_ub_em", "connection_cost", "disconnection_cost", "initial_status", "additional_shunt", "g_fr", "b_fr",
    "g_to", "b_to"};
// All nine names are required by check_dc_line, so there are no optional DC line members.
constexpr std::array<std::string_view, 9> k_dc_members{"uid",       "fr_bus",    "to_bus",    "pdc_ub",        "qdc_fr_ub",
                                                      "qdc_fr_lb", "qdc_to_ub", "qdc_to_lb", "initial_status"};

// Only builds the message; the caller has already found the value out of range. It prints low,
// value and high in the same order as the stated inequality.
Goc3DecodeError outside_bounds(std::string_view label, std::string_view low_name, std::string_view value_name,
                               std::string_view high_name, double low, double value, double high) {
  return goc3_message(core::str_cat("`", label, "` requires ", low_name, " <= ", value_name, " <= ", high_name,
                                    "; found ", plain(low), ", ", plain(value), ", ", plain(high)));
}

// Shared by AC lines and two-winding transformers. The flag picks the allowed names for the record
// and its status, and the extra tap and phase rules at the end run for transformers only.
Goc3Result<void> check_branch(json::Value record, const std::string& label, bool transformer) {
  if (transformer) {
    KEL_TRY(reject_unlisted_goc3_members(record, label, k_transformer_members));
  } else {
    KEL_TRY(reject_unlisted_goc3_members(record, label, k_line_members));
  }
  KEL_TRY(require_goc3_members(record, label,
                                    {{"uid", MemberKind::string},
                                     {"fr_bus", MemberKind::string},
                                     {"to_bus", MemberKind::string},
                                     {"r", MemberKind::number},
                                     {"x", MemberKind::number},
                                     {"b", MemberKind::number},
                                     {"mva_ub_nom", MemberKind::number},
                                     {"mva_ub_em", MemberKind::number},
                                     {"connection_cost", MemberKind::number},
                                     {"disconnection_cost", MemberKind::number},
                                     {"initial_status", MemberKind::object},
                                     {"additional_shunt", MemberKind::binary}}));
  // The one branch rating that may be left out. It is checked for kind but not compared with the
  // nominal or emergency rating.
  KEL_TRY(check_goc3_optional_member(record, label, "mva_ub_sht", MemberKind::number));
  // With additional_shunt at 1 all four conductance and susceptance members must be numbers; at 0
  // none of them may appear.
  KEL_TRY(require_goc3_switched_members(record, label, "additional_shunt", {"g_fr", "b_fr", "g_to", "b_to"}));
  const json::Value status = member(record, "initial_status");
  const std::string status_label = core::str_cat(label, ".initial_status");
  constexpr std::array<std::string_view, 1> k_line_status{"on_status"};
  constexpr std::array<std::string_view, 3> k_transformer_status{"on_status", "tm", "ta"};
  if (transformer) {
    KEL_TRY(reject_unlisted_goc3_members(status, status_label, k_transformer_status));
  } else {
    KEL_TRY(reject_unlisted_goc3_members(status, status_label, k_line_status));
  }
  KEL_TRY(require_goc3_member(status, status_label, "on_status", MemberKind::binary));
  // Compares the two uids as text, so a branch that starts and ends at the same bus is refused.
  if (member(record, "fr_bus").as_string() == member(record, "to_bus").as_string()) {
    return goc3_message(core::str_cat("`", label, "` requires fr_bus and to_bus to differ"));
  }
  // One of the two may be zero: r 0 with x 0.1 passes. Only a branch with no series impedance at
  // all is refused.
  if (number(record, "r") == 0.0 && number(record, "x") == 0.0) {
    return goc3_message(core::str_cat("`", label, "` requires nonzero series resistance or reactance"));
  }
  const double nominal = number(record, "mva_ub_nom");
  const double emergency = number(record, "mva_ub_em");
  // Since the nominal rating must be positive and no larger than the emergency one, the emergency
  // rating is proved positive too. Ratings 100 and 120 pass, and equal ratings pass as well.
  if (nominal <= 0.0 || nominal > emergency) {
    return goc3_message(core::str_cat("`", label, "` requires 0 < mva_ub_nom <= mva_ub_em; found ", plain(nominal), ", ",
                                      plain(emergency)));
  }
  // An AC line is finished here. Everything below reads tm and ta members, which the allowed lists
  // do not permit on a line.
  if (!transformer) return {};
  // The transformer members are required only after the shared rules, so a fault common to both
  // branch types is reported ahead of a missing tap or phase bound.
  KEL_TRY(require_goc3_members(record, label,
                                    {{"tm_ub", MemberKind::number},
                                     {"tm_lb", MemberKind::number},
                                     {"ta_ub", MemberKind::number},
                                     {"ta_lb", MemberKind::number}}));
  KEL_TRY(require_goc3_members(status, status_label, {{"tm", MemberKind::number}, {"ta", MemberKind::number}}));
  const double tm_lb = number(record, "tm_lb");
  const double tm_ub = number(record, "tm_ub");
  const double ta_lb = number(record, "ta_lb");
  const double ta_ub = number(record, "ta_ub");
  const double tm = number(status, "tm");
  const double ta = number(status, "ta");
  // The tap ratio check below then forces the initial tm to be positive as well, since it may not
  // be less than tm_lb.
  if (tm_lb <= 0.0) return goc3_message(core::str_cat("`", label, ".tm_lb` must be greater than zero"));
  if (tm_lb > tm || tm > tm_ub) return outside_bounds(label, "tm_lb", "initial_status.tm", "tm_ub", tm_lb, tm, tm_ub);
  if (ta_lb > ta || ta > ta_ub) return outside_bounds(label, "ta_lb", "initial_status.ta", "ta_ub", ta_lb, ta, ta_ub);
  // By now each lower bound is known not to exceed its upper bound, so `>` means the range has
  // some width. At most one may: tm 0.9 to 1.1 with ta fixed at 0 passes, but the same tm range
  // with ta -0.1 to 0.1 is refused.
  if (tm_ub > tm_lb && ta_ub > ta_lb) {
    return goc3_message(core::str_cat("`", label, "` requires a fixed tap ratio or a fixed phase shift"));
  }
  return {};
}

// Checks one DC line: its end buses must differ, its initial power must lie within the limit, and
// each end's reactive range must contain both zero and the initial value.
Goc3Result<void> check_dc_line(json::Value record, const std::string& label) {
  KEL_TRY(reject_unlisted_goc3_members(record, label, k_dc_members));
  KEL_TRY(require_goc3_members(record, label,
                                    {{"uid", MemberKind::string},
                                     {"fr_bus", MemberKind::string},
                                     {"to_bus", MemberKind::string},
                                     {"pdc_ub", MemberKind::number},
                                     {"qdc_fr_ub", MemberKind::number},
                                     {"qdc_fr_lb", MemberKind::number},
                                     {"qdc_to_ub", MemberKind::number},
                                     {"qdc_to_lb", MemberKind::number},
                                     {"initial_status", MemberKind::object}}));
  const json::Value status = member(record, "initial_status");
  const std::string status_label = core::str_cat(label, ".initial_status");
  constexpr std::array<std::string_view, 3> k_status{"pdc_fr", "qdc_fr", "qdc_to"};
  KEL_TRY(reject_unlisted_goc3_members(status, status_label, k_status));
  KEL_TRY(require_goc3_members(
      status, status_label,
      {{"pdc_fr", MemberKind::number}, {"qdc_fr", MemberKind::number}, {"qdc_to", MemberKind::number}}));
  if (member(record, "fr_bus").as_string() == member(record, "to_bus").as_string()) {
    return goc3_message(core::str_cat("`", label, "` requires fr_bus and to_bus to differ"));
  }
  const double pdc_ub = number(record, "pdc_ub");
  const double pdc_fr = number(status, "pdc_fr");
  // One limit bounds flow in both directions, so pdc_ub 2 allows pdc_fr from -2 to 2. A negative
  // pdc_ub can never pass, because no value is both at least its opposite and at most itself.
  if (-pdc_ub > pdc_fr || pdc_fr > pdc_ub) {
    return goc3_message(core::str_cat("`", label, "` requires -pdc_ub <= initial_status.pdc_fr <= pdc_ub; found ",
                                      plain(pdc_ub), ", ", plain(pdc_fr)));
  }
  // Both ends follow the same rules, so member names are built from the suffix; `fr` gives
  // qdc_fr_lb, qdc_fr_ub and the status member qdc_fr. All of them were required as numbers above.
  for (const std::string_view end : {"fr", "to"}) {
    const std::string low_name = core::str_cat("qdc_", end, "_lb");
    const std::string high_name = core::str_cat("qdc_", end, "_ub");
    const double low = number(record, low_name);
    const double high = number(record, high_name);
    const double value = number(status, core::str_cat("qdc_", end));
    // Zero must be inside the range, which also proves low <= high. A range of 0.1 to 0.5 is
    // refused even if the initial value lies within it.
    if (low > 0.0 || 0.0 > high) {
      return goc3_message(core::str_cat("`", label, "` requires ", low_name, " <= 0 <= ", high_name, "; found ",
                                        plain(low), ", ", plain(high)));
    }
    if (low > value || value > high) {
      return outside_bounds(label, low_name, core::str_cat("initial_status.qdc_", end), high_name, low, value, high);
    }
  }
  return {};
}

// ---- Reserves ----

std::string compact_text(json::Value value) {
  // Writes the offending element back as compact JSON text for an error message, instead of
  // converting it to double and using plain.
  json::TextWriter writer(json::Layout::compact);
  writer.value(value);
  return writer.take();
}

// Requires the member to be a number array and then walks it, naming the first negative element by
// index. An empty array passes, so callers that need a certain length must test it themselves.
Goc3Result<void> require_nonnegative_series(json::Value object, std::string_view context, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const json::Value series, require_goc3_member(object, context, name, MemberKind::number_array));
  for (std::size_t i = 0; i < series.size(); ++i) {
    const json::Value element = series.element(i);
    // Continues only when the comparison holds, so anything that does not compare as zero or more
    // falls through to the error.
    if (element.as_number().as_double() >= 0.0) continue;
    return goc3_message(core::str_cat("`", context, ".", name, "[", i, "]` must be nonnegative, found ",
                                      compact_text(element)));
  }
  return {};
}

// Checks a reserve zone from its name list alone. The first name must be the string uid and all
// later ones are nonnegative numbers, so the order of the list passed in is part of the contract.
template <std::size_t N>
Goc3Result<void> check_zone(json::Value record, const std::string& label, const std::array<std::string_view, N>& names) {
  KEL_TRY(reject_unlisted_goc3_members(record, label, names));
  KEL_TRY(require_goc3_member(record, label, names[0], MemberKind::string));
  for (std::size_t i = 1; i < N; ++i) KEL_TRY(require_goc3_member(record, label, names[i], MemberKind::number));
  // A second pass, so that the number kind of every member is settled before any sign is tested.
  for (std::size_t i = 1; i < N; ++i) KEL_TRY(require_goc3_nonnegative(record, label, names[i]));
  return {};
}

// Checks the per-period record of a zone, which holds just a uid and two series. The caller
// supplies the two names, so active and reactive zones share this code.
Goc3Result<void> check_zone_series(json::Value record, const std::string& label, std::string_view up,
                                   std::string_view down, std::size_t periods) {
  const std::array<std::string_view, 3> names{"uid", up, down};
  KEL_TRY(reject_unlisted_goc3_members(record, label, names));
  KEL_TRY(require_goc3_members(
      record, label, {{"uid", MemberKind::string}, {up, MemberKind::number_array}, {down, MemberKind::number_array}}));
  for (const std::string_view name : {up, down}) {
    // Each series is tested for length before its signs, and the up series is finished before the
    // down series is looked at.
    const std::size_t length = member(record, name).size();
    if (length != periods) {
      return goc3_message(core::str_cat("`", label, ".", name, "` has ", length, " periods; expected ", periods));
    }
    KEL_TRY(require_nonnegative_series(record, label, name));
  }
  return {};
}

// uid has to stay first, because check_zone treats entry 0 as a string and the rest as numbers.
// The ramping entries here are costs only; the ramping amounts are per-period series checked by
// check_zone_series.
constexpr std::array<std::string_view, 11> k_active_zone_members{
    "uid", "REG_UP", "REG_DOWN", "SYN", "NSYN", "REG_UP_vio_cost", "REG_DOWN_vio_cost", "SYN_vio_cost",
    "NSYN_vio_cost", "RAMPING_RESERVE_UP_vio_cost", "RAMPING_RESERVE_DOWN_vio_cost"};
// Again uid comes first for check_zone. REACT_UP and REACT_DOWN themselves do not belong here, as
// they are per-period series.
constexpr std::array<std::string_view, 3> k_reactive_zone_members{"uid", "REACT_UP_vio_cost", "REACT_DOWN_vio_cost"};

// Collects the uids of one zone section for lookup. The set holds views, not copies, so the
// document text must outlive it.
std::set<std::string_view> zone_uids(json::Value network, std::string_view section) {
  std::set<std::string_view> uids;
  for (const Goc3RecordView& view : goc3_network_records(member(network, section))) {
    // Records without a string uid are skipped quietly here; require_unique_goc3_uids is the
    // function that turns such a uid into an error.
    if (const auto uid = view.value.find("uid"); uid && uid->is_string()) uids.insert(uid->as_string());
  }
  return uids;
}

}  // namespace

// Absent and present-but-not-an-object give the same error, so a caller that gets a value can
// search it for members straight away.
Goc3Result<json::Value> goc3_top_object(json::Value document, std::string_view name) {
  const std::optional<json::Value> value = document.find(name);
  if (!value || !value->is_object()) {
    return goc3_message(core::str_cat("GO Challenge 3 JSON read error: missing object `", name, "`"));
  }
  return *value;
}

Goc3Result<void> validate_goc3_buses(json::Value document) { return each_network_record(document, "bus", check_bus); }

Goc3Result<void> validate_goc3_shunts(json::Value document) {
  return each_network_record(document, "shunt", check_shunt);
}

// Checks the static device records first and the per-period ones second, so a fault in the former
// hides any in the latter. `periods` is the length each series must have.
Goc3Result<void> validate_goc3_devices(json::Value document, std::size_t periods) {
  KEL_TRY(each_network_record(document, "simple_dispatchable_device", check_device));
  const json::Value series = member(document, "time_series_input");
  return each_record(series, "time_series_input", "simple_dispatchable_device",
                     [periods](json::Value record, const std::string& label) {
                       return check_device_series(record, label, periods);
                     });
}

// The caller must pair the section with the right flag, since the flag alone decides which member
// list and which rules apply.
Goc3Result<void> validate_goc3_ac_branches(json::Value document, std::string_view section, bool transformer) {
  return each_network_record(document, section, [transformer](json::Value record, const std::string& label) {
    return check_branch(record, label, transformer);
  });
}

Goc3Result<void> validate_goc3_dc_lines(json::Value document) {
  return each_network_record(document, "dc_line", check_dc_line);
}

// Works through active zones and then reactive zones, each time the static record before its
// series. Fixed requirements and violation costs sit under `network`, while ramping and reactive
// amounts vary by period and sit under `time_series_input`.
Goc3Result<void> validate_goc3_zonal_reserves(json::Value document, std::size_t periods) {
  KEL_ASSIGN_OR_RETURN(const json::Value network, goc3_top_object(document, "network"));
  const json::Value series = member(document, "time_series_input");
  KEL_TRY(each_record(network, "network", "active_zonal_reserve", [](json::Value record, const std::string& label) {
    return check_zone(record, label, k_active_zone_members);
  }));
  KEL_TRY(each_record(series, "time_series_input", "active_zonal_reserve",
                           [periods](json::Value record, const std::string& label) {
                             return check_zone_series(record, label, "RAMPING_RESERVE_UP", "RAMPING_RESERVE_DOWN",
                                                      periods);
                           }));
  KEL_TRY(each_record(network, "network", "reactive_zonal_reserve",
                           [](json::Value record, const std::string& label) {
                             return check_zone(record, label, k_reactive_zone_members);
                           }));
  return each_record(series, "time_series_input", "reactive_zonal_reserve",
                     [periods](json::Value record, const std::string& label) {
                       return check_zone_series(record, label, "REACT_UP", "REACT_DOWN", periods);
                     });
}

// Checks that each zone a bus names exists. The zone uids are gathered once before the buses are
// walked, so each name costs one set lookup.
Goc3Result<void> validate_goc3_reserve_membership(json::Value document) {
  KEL_ASSIGN_OR_RETURN(const json::Value network, goc3_top_object(document, "network"));
  const std::set<std::string_view> active = zone_uids(network, "active_zonal_reserve");
  const std::set<std::string_view> reactive = zone_uids(network, "reactive_zonal_reserve");
  return each_record(network, "network", "bus", [&](json::Value record, const std::string& label) -> Goc3Result<void> {
    // Each list is matched only against its own kind of zone, so a reactive zone named in
    // active_reserve_uids is unknown even though it exists. An empty list passes.
    const std::pair<std::string_view, const std::set<std::string_view>*> lists[] = {
        {"active_reserve_uids", &active}, {"reactive_reserve_uids", &reactive}};
    for (const auto& [name, zones] : lists) {
      KEL_ASSIGN_OR_RETURN(const json::Value entries, require_goc3_member(record, label, name, MemberKind::string_array));
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view zone = entries.element(i).as_string();
        if (zones->contains(zone)) continue;
        return goc3_message(core::str_cat("`", label, ".", name, "` names unknown reserve zone `", zone, "`"));
      }
    }
    return {};
  });
}

// Checks each contingency for its allowed members and for a single outage that names a known
// branch.
Goc3Result<void> validate_goc3_contingencies(json::Value document) {
  KEL_ASSIGN_OR_RETURN(const json::Value network, goc3_top_object(document, "network"));
  std::set<std::string_view> branches;
  // All three branch types go into one set, because a contingency names its component by uid alone
  // and does not say which section it is in.
  for (const std::string_view section : {"ac_line", "two_winding_transformer", "dc_line"}) {
    for (const Goc3RecordView& view : goc3_network_records(member(network, section))) {
      if (const auto uid = view.value.find("uid"); uid && uid->is_string()) branches.insert(uid->as_string());
    }
  }
  const json::Value items = member(member(document, "reliability"), "contingency");
  constexpr std::array<std::string_view, 2> k_members{"uid", "components"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value item = items.element(i);
    // Contingencies are labelled by position even when they have a uid, unlike the records handled
    // by each_record.
    const std::string label = core::str_cat("reliability.contingency[", i, "]");
    if (!item.is_object()) return not_an_object("reliability.contingency", i);
    KEL_TRY(reject_unlisted_goc3_members(item, label, k_members));
    KEL_TRY(require_goc3_member(item, label, "uid", MemberKind::string));
    KEL_ASSIGN_OR_RETURN(const json::Value components,
                         require_goc3_member(item, label, "components", MemberKind::string_array));
    // Both an empty list and a list of two or more are refused. Passing this test is also what
    // makes reading element 0 below valid.
    if (components.size() != 1) {
      return goc3_message(core::str_cat("`", label, ".components` has ", components.size(),
                                        " entries; Challenge 3 requires exactly one branch outage"));
    }
    const std::string_view component = components.element(0).as_string();
    if (!branches.contains(component)) {
      return goc3_message(core::str_cat("`", label, ".components` names `", component,
                                        "`, which is not an AC line, transformer, or DC line"));
    }
  }
  return {};
}

// Treats uids as one namespace across eight network sections and the contingencies, so a bus and a
// shunt may not share one. Records in `time_series_input` are not walked, so a uid repeated there
// does not count as a duplicate.
Goc3Result<void> require_unique_goc3_uids(json::Value document) {
  // Maps each uid to the label where it was first seen, so the error can name both places. The
  // keys are views into the document, while the locations are owned strings.
  std::unordered_map<std::string_view, std::string, core::SeededHash, std::equal_to<>> seen;
  const auto insert = [&](std::string_view uid, std::string location) -> Goc3Result<void> {
    // try_emplace leaves an existing entry alone, so on a repeat `at` points to the first
    // location. Passing `location` without a move keeps it usable for the second half of the
    // message.
    const auto [at, inserted] = seen.try_emplace(uid, location);
    if (inserted) return {};
    return goc3_message(core::str_cat("component uid `", uid, "` is repeated at `", at->second, "` and `", location, "`"));
  };
  KEL_ASSIGN_OR_RETURN(const json::Value network, goc3_top_object(document, "network"));
  for (const std::string_view section : {"bus", "shunt", "simple_dispatchable_device", "ac_line",
                                         "two_winding_transformer", "dc_line", "active_zonal_reserve",
                                         "reactive_zonal_reserve"}) {
    KEL_TRY(each_record(network, "network", section,
                             [&](json::Value record, const std::string& label) -> Goc3Result<void> {
                               // The uid is required here even though the section checks also
                               // demand it, so this function can run without relying on them
                               // having run before.
                               KEL_ASSIGN_OR_RETURN(const json::Value uid,
                                                    require_goc3_member(record, label, "uid", MemberKind::string));
                               return insert(uid.as_string(), label);
                             }));
  }
  // Missing `reliability` and a missing `contingency` array have their own errors, raised only
  // after the network sections have been searched for duplicates.
  const std::optional<json::Value> reliability = document.find("reliability");
  if (!reliability || !reliability->is_object()) return missing_reliability_error();
  const std::optional<json::Value> contingencies = reliability->find("contingency");
  if (!contingencies || !contingencies->is_array()) return missing_contingency_array_error();
  for (std::size_t i = 0; i < contingencies->size(); ++i) {
    const json::Value item = contingencies->element(i);
    if (!item.is_object()) return not_an_object("reliability.contingency", i);
    std::string location = core::str_cat("reliability.contingency[", i, "]");
    KEL_ASSIGN_OR_RETURN(const json::Value uid, require_goc3_member(item, location, "uid", MemberKind::string));
    // The location is moved only now because the uid lookup just above still needs it as its
    // context.
    KEL_TRY(insert(uid.as_string(), std::move(location)));
  }
  return {};
}

// Checks the shape of a table: an array of rows, each with exactly `width` entries of the right
// kind. An empty table passes. Values are left to check_goc3_time_windows, which depends on this
// having succeeded.
Goc3Result<void> check_goc3_number_rows(json::Value rows, std::string_view context, std::size_t width,
                                        bool count_last) {
  if (!rows.is_array()) return goc3_message(core::str_cat("`", context, "` is not an array"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Value row = rows.element(i);
    if (!row.is_array()) return goc3_message(core::str_cat("`", context, "[", i, "]` is not an array"));
    // Also protects the loop below, which reads entries up to width - 1.
    if (row.size() != width) {
      return goc3_message(core::str_cat("`", context, "[", i, "]` has ", row.size(), " fields; expected ", width));
    }
    for (std::size_t j = 0; j < width; ++j) {
      const json::Value entry = row.element(j);
      // Only the last column can be a count. With width 3 and count_last set, entries 0 and 1 may
      // be any numbers, while entry 2 must be held as an unsigned integer.
      const bool ok = (count_last && j + 1 == width) ? is_unsigned(entry)
                                                      : goc3_member_kind_accepts(MemberKind::number, entry);
      if (!ok) return goc3_message(core::str_cat("`", context, "[", i, "][", j, "]` has the wrong JSON type or value"));
    }
  }
  return {};
}

// Needs rows already passed by check_goc3_number_rows with width 3, as entries 0 to 2 are read
// without a test. The flag should match the count_last used there.
Goc3Result<void> check_goc3_time_windows(json::Value rows, std::string_view context, bool count_value) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Value row = rows.element(i);
    const double start = row.element(0).as_number().as_double();
    const double end = row.element(1).as_number().as_double();
    // Start and end may be equal. A row of 0, 24, 4 passes, while 6, 2, 4 is refused because the
    // start is after the end.
    if (start < 0.0 || start > end) {
      return goc3_message(core::str_cat("`", context, "[", i, "]` requires 0 <= start time <= end time; found ",
                                        plain(start), ", ", plain(end)));
    }
    const json::Value value = row.element(2);
    // For a count, being held as unsigned already means it is not negative; otherwise the value is
    // compared with zero.
    const bool ok = count_value ? is_unsigned(value) : value.as_number().as_double() >= 0.0;
    if (!ok) return goc3_message(core::str_cat("`", context, "[", i, "][2]` must be nonnegative"));
  }
  return {};
}

// Enforces an all-or-nothing group tied to a 0/1 switch. The switch must itself be present, so
// leaving it out is an error and does not count as 0.
Goc3Result<void> require_goc3_switched_members(json::Value object, std::string_view context,
                                               std::string_view switch_member,
                                               std::initializer_list<std::string_view> group) {
  KEL_ASSIGN_OR_RETURN(const json::Value flag, require_goc3_member(object, context, switch_member, MemberKind::binary));
  const bool on = flag.as_number().u64 == 1;
  for (const std::string_view name : group) {
    if (on) {
      KEL_TRY(require_goc3_member(object, context, name, MemberKind::number));
    } else if (object.find(name)) {
      return goc3_message(core::str_cat("`", context, ".", name, "` is present while `", context, ".", switch_member,
                                        "` is 0"));
    }
  }
  return {};
}

}  // namespace kelvane::prob
