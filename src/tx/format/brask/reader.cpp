// The Brask JSON reader: header checks and findings, then buses, shunts, loads, branches and links.
#include "tx/format/brask/reader.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/format/brask/findings.h"
#include "tx/format/brask/generators.h"
#include "tx/format/brask/members.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// Builds a balanced network from Brask JSON text. `read_brask_json` checks the header first, then
// has `report_brask_document` record what survives in the source text alone, then reads the tables
// section by section and finally checks the references between them. The first error ends the
// read, but findings recorded before it remain with the collector. The kind tables, the
// retained-data tests and `MemberSurvey` serve the report and leave the network untouched, so they
// must be kept in step with the readers.
constexpr std::array<std::string_view, 17> k_retained_sections = {
    "facts_devices",    "topology",         "controls",          "area_schedules",        "interfaces",
    "flowgates",        "market_data",      "pumped_hydro_units", "combined_cycle_plants", "dispatchable_loads",
    "induction_machines", "power_injections", "breaker_ratings",  "conditional_limits",    "nomograms",
    "cim",              "metadata"};

// The members each object kind defines (read, retained-only, or written by the writer and ignored
// on reading). Any other member that carries data is reported.
struct ObjectKind {
  // The names are never destroyed: a read may still be running while the process exits.
  ObjectKind(std::string_view kind_label, std::initializer_list<std::string_view> names)
      : label(kind_label), members(*new std::set<std::string_view>(names)) {}
  // Part of the survey's key and of the finding's text, so two kinds with the same label would be
  // merged into one finding.
  std::string_view label;
  const std::set<std::string_view>& members;
};

// When a reader starts to use a new member, its name has to be added to the table of its kind;
// otherwise a document carrying it gets a finding that the value is retained only in the source
// text, although it was read.
const ObjectKind k_top_kind{"document", {"format", "schema_version", "meta", "network", "solution", "dispatch"}};
const ObjectKind k_meta_kind{"meta", {"producer", "profile"}};
// Contains the names of `k_retained_sections` as well, so such a section is reported once, in the
// list of sections, and not a second time as an undefined member.
const ObjectKind k_network_kind{
    "network",
    {"name", "base_mva", "freq_hz", "buses", "fixed_shunts", "loads", "branches", "generators", "hvdc",
     "facts_devices", "topology", "controls", "area_schedules", "interfaces", "flowgates", "market_data",
     "pumped_hydro_units", "combined_cycle_plants", "dispatchable_loads", "induction_machines", "power_injections",
     "breaker_ratings", "conditional_limits", "nomograms", "cim", "metadata"}};
// `id` and `island_id` are known names that `read_buses` does not use: a bus is identified by
// `number`. Listing them here keeps them out of the findings.
const ObjectKind k_bus_kind{
    "bus",
    {"id", "number", "bus_type", "voltage_magnitude_pu", "voltage_angle_rad", "base_kv", "voltage_max_pu",
     "voltage_min_pu", "area", "zone", "name", "shunt_conductance_mw", "shunt_susceptance_mvar", "island_id"}};
const ObjectKind k_fixed_shunt_kind{
    "fixed_shunt", {"id", "bus", "g_mw", "conductance_mw", "b_mvar", "susceptance_mvar", "in_service", "shunt_type"}};
const ObjectKind k_load_kind{
    "load",
    {"id", "bus", "active_power_demand_mw", "reactive_power_demand_mvar", "in_service", "zip_p_impedance_frac",
     "zip_p_current_frac", "zip_p_power_frac", "zip_q_impedance_frac", "zip_q_current_frac", "zip_q_power_frac",
     "freq_sensitivity_p_pct_per_hz", "freq_sensitivity_q_pct_per_hz", "frac_static", "frac_motor_a",
     "frac_motor_b", "frac_motor_c", "frac_motor_d", "frac_electronic", "conforming", "connection", "owners",
     "load_class"}};
const ObjectKind k_branch_kind{
    "branch",
    {"id", "from_bus", "to_bus", "branch_type", "r", "x", "b", "tap", "phase_shift_rad", "rating_a_mva",
     "rating_b_mva", "rating_c_mva", "in_service", "angle_diff_min_rad", "angle_diff_max_rad", "g_shunt_from", "g_fr",
     "b_shunt_from", "b_fr", "g_shunt_to", "g_to", "b_shunt_to", "b_to", "current_rating_a", "c_rating_a",
     "current_rating_b", "c_rating_b", "current_rating_c", "c_rating_c", "pf_mw", "pf", "qf_mvar", "qf", "pt_mw",
     "pt", "qt_mvar", "qt", "g_pi", "g_mag", "b_mag", "bi0", "bj0", "gi0", "gj0", "r_temp_coeff",
     "skin_effect_alpha", "cost_startup", "cost_shutdown", "tap_step", "phase_step_rad", "tap_min", "tap_max",
     "phase_min_rad", "phase_max_rad", "opf_control", "owners", "zero_sequence", "bypassed", "delta_connected",
     "phase_mode", "tap_mode", "circuit"}};
// Covers what `read_generator_entry` reads and what `generator_has_retained_data` tests, so a
// retained name such as `ramping` is counted by that test and not reported again as undefined.
const ObjectKind k_generator_kind{
    "generator",
    {"id", "bus", "p", "pg", "q", "qg", "pmax", "pmin", "qmax", "qmin", "in_service", "voltage_setpoint_pu",
     "machine_base_mva", "voltage_regulated", "reg_bus", "agc_participation_factor", "cost", "storage",
     "commitment", "ramping", "market", "reserve_offers", "qualifications", "emission_rates", "fuel_type",
     "machine_id", "commitment_status", "ramp_down_curve", "ramp_up_curve", "min_down_time_hr", "min_up_time_hr",
     "hours_offline", "hours_online", "quick_start", "grid_forming", "curtailable", "gen_type", "pfr_eligible"}};
const ObjectKind k_storage_kind{
    "storage",
    {"efficiency", "energy_capacity_mwh", "soc_max_mwh", "soc_initial_mwh", "charge_efficiency",
     "discharge_efficiency", "current_rating", "variable_cost_per_mwh", "degradation_cost_per_mwh",
     "self_schedule_mw", "chemistry", "dispatch_mode", "soc_min_mwh"}};
const ObjectKind k_hvdc_kind{"hvdc", {"links"}};
const ObjectKind k_link_kind{
    "hvdc link",
    {"id", "name", "technology", "rectifier", "inverter", "converter1", "converter2", "scheduled_setpoint",
     "scheduled_setpoint_mw", "p_dc_min_mw", "p_dc_max_mw", "mode", "scheduled_voltage_kv", "resistance_ohm"}};
const ObjectKind k_converter_kind{
    "hvdc converter",
    {"id", "bus", "in_service", "dc_setpoint", "ac_setpoint", "q_min_mvar", "q_max_mvar", "loss_constant_mw",
     "loss_linear", "n_bridges", "alpha_min", "alpha_max", "base_voltage_kv", "commutation_reactance_ohm",
     "commutation_resistance_ohm", "tap", "tap_min", "tap_max", "tap_step", "turns_ratio"}};

// The first two belong to lcc links and the last two to vsc links. The report looks under all
// four, whatever technology the link states.
constexpr std::array<std::string_view, 4> k_converter_names = {"rectifier", "inverter", "converter1", "converter2"};

// Undefined members that carry data, by object kind and name, with the number of objects; and
// member names given more than once in one object, with the most times one object gives them.
struct MemberSurvey {
  // Sorted by label first, so the names of one kind lie next to each other; the grouping loop in
  // `report_brask_document` depends on that.
  std::map<std::pair<std::string_view, std::string>, std::size_t> undefined;
  // Holds a maximum, not a sum: a name given three times in one object and twice in another is
  // stored as 3.
  std::map<std::string, std::size_t> repeated;

  // With a null `kind` the search for undefined members is skipped and repeats alone are counted.
  // Values that are not objects are ignored, so a malformed document raises no error here.
  void visit(Value object, const ObjectKind* kind) {
    if (!object.is_object()) return;
    const std::size_t n = object.size();
    if (kind != nullptr) {
      // Count an object once per name, by the last occurrence: the undefined members sorted by name
      // (stably, so the last of a run is the last in the object), one pass over the runs.
      std::vector<std::pair<std::string_view, std::size_t>> names;
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view name = object.member_name(i);
        // The index is kept beside the name so that the value of this very occurrence can be
        // fetched after sorting.
        if (!kind->members.contains(name)) names.emplace_back(name, i);
      }
      std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i + 1 < names.size() && names[i + 1].first == names[i].first) continue;
        // An undefined member that is null, false, zero or empty is passed over. The map entry
        // starts at zero when it is first touched.
        if (brask::carries_data(object.member_value(names[i].second))) ++undefined[{kind->label, std::string(names[i].first)}];
      }
    }
    if (n < 2) return;
    std::vector<std::string_view> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) names.push_back(object.member_name(i));
    // Sorting puts equal names side by side, so one pass finds the repeats: a, b, b, b gives one
    // run of length 3. The order within the object does not matter for counting, so a stable sort
    // is not needed here.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && names[j] == names[i]) ++j;
      if (j - i > 1) {
        std::size_t& times = repeated[std::string(names[i])];
        times = std::max(times, j - i);
      }
      // Continues after the whole run, so a repeated name is looked at once per object.
      i = j;
    }
  }

  void visit_array(std::optional<Value> array, const ObjectKind& kind) {
    // An absent section or one of the wrong kind is skipped; the section's reader decides whether
    // that is an error.
    if (!array || !array->is_array()) return;
    for (std::size_t i = 0; i < array->size(); ++i) visit(array->element(i), &kind);
  }

  // Repeated names anywhere below `value` (objects the reader does not type included), walked
  // with an explicit stack.
  void visit_repeats_below(Value value) {
    // The pending values live on the heap, so deep nesting does not use up the call stack. The
    // visiting order differs from the document's, which is harmless because the result is a sorted
    // map of maxima.
    std::vector<Value> stack{value};
    while (!stack.empty()) {
      const Value v = stack.back();
      stack.pop_back();
      if (v.is_object()) {
        visit_repeats_only(v);
        // Follows all the members, including earlier occurrences that a later one of the same name
        // overrides.
        for (std::size_t i = 0; i < v.size(); ++i) stack.push_back(v.member_value(i));
      } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) stack.push_back(v.element(i));
      }
    }
  }

 private:
  void visit_repeats_only(Value object) { visit(object, nullptr); }
};

// Tells whether a load states something `Load` has no field for. Values that equal the usual
// default do not count, so a document that spells out its defaults causes no finding.
bool load_has_retained_data(Value load) {
  for (std::string_view name : {"freq_sensitivity_p_pct_per_hz", "freq_sensitivity_q_pct_per_hz"}) {
    if (brask::number_differs(load, name, 0.0)) return true;
  }
  // A fully static load is the plain case, so 1 means no data for this fraction, while the motor
  // and electronic fractions below have 0 as theirs.
  if (brask::number_differs(load, "frac_static", 1.0)) return true;
  for (std::string_view name : {"frac_motor_a", "frac_motor_b", "frac_motor_c", "frac_motor_d", "frac_electronic"}) {
    if (brask::number_differs(load, name, 0.0)) return true;
  }
  if (const std::optional<Value> conforming = brask::member(load, "conforming")) {
    // The test is turned round for this flag: true is the ordinary case, so a stated false, or 0
    // as a number, is what counts as data. An absent flag counts as conforming.
    if (conforming->is_bool() && !conforming->as_bool()) return true;
    if (conforming->is_number() && conforming->as_number().as_double() == 0.0) return true;
  }
  if (brask::string_differs(load, "connection", "WyeGrounded")) return true;
  return brask::member_has_data(load, "owners") || brask::member_has_data(load, "load_class");
}

// Tells whether a branch states something `Branch` has no field for, each member measured against
// its own neutral value: 0 for the listed quantities, 1 for the tap bounds, "fixed" for the two
// modes and "1" for the circuit.
bool branch_has_retained_data(Value branch) {
  for (std::string_view name : {"g_pi", "g_mag", "b_mag", "bi0", "bj0", "gi0", "gj0", "r_temp_coeff",
                                "skin_effect_alpha", "cost_startup", "cost_shutdown", "tap_step", "phase_step_rad"}) {
    if (brask::number_differs(branch, name, 0.0)) return true;
  }
  // The phase bounds have no neutral value but zero, so the general test for data is enough.
  if (brask::member_has_data(branch, "phase_min_rad") || brask::member_has_data(branch, "phase_max_rad")) return true;
  if (brask::number_differs(branch, "tap_min", 1.0) || brask::number_differs(branch, "tap_max", 1.0)) return true;
  if (brask::true_or_nonzero(branch, "bypassed") || brask::true_or_nonzero(branch, "delta_connected")) return true;
  if (brask::string_differs(branch, "phase_mode", "fixed") || brask::string_differs(branch, "tap_mode", "fixed")) return true;
  if (brask::string_differs(branch, "circuit", "1")) return true;
  return brask::member_has_data(branch, "opf_control") || brask::member_has_data(branch, "owners") ||
         brask::member_has_data(branch, "zero_sequence");
}

bool link_has_retained_data(Value link) {
  if (brask::number_differs(link, "scheduled_voltage_kv", 0.0) || brask::number_differs(link, "resistance_ohm", 0.0)) return true;
  // Pairs each converter detail with the value that counts as nothing stated: an `alpha_min` of 5
  // is ignored and one of 15 is counted.
  static constexpr std::array<std::pair<std::string_view, double>, 11> k_details = {{
      {"n_bridges", 1.0}, {"alpha_min", 5.0}, {"alpha_max", 90.0}, {"base_voltage_kv", 0.0},
      {"commutation_reactance_ohm", 0.0}, {"commutation_resistance_ohm", 0.0}, {"tap", 1.0}, {"tap_min", 0.9},
      {"tap_max", 1.1}, {"tap_step", 0.00625}, {"turns_ratio", 1.0}}};
  for (std::string_view converter_name : k_converter_names) {
    const std::optional<Value> converter = brask::member(link, converter_name);
    // Most links have two of the four converters, and the missing ones are skipped; so is one that
    // is not an object, which `read_link` refuses if it needs it.
    if (!converter || !converter->is_object()) continue;
    for (const auto& [name, no_data] : k_details) {
      if (brask::number_differs(*converter, name, no_data)) return true;
    }
  }
  return false;
}

// Counts the entries of one array that pass `test` and adds a single message with the total, or
// none when the total is zero. `object` is optional so that a missing `hvdc` can be passed on
// directly.
template <class Test>
void report_retained_records(std::vector<std::string>& messages, std::optional<Value> object, std::string_view array,
                             std::string_view description, Test test) {
  if (!object) return;
  const std::optional<Value> entries = brask::member(*object, array);
  if (!entries || !entries->is_array()) return;
  std::size_t count = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value entry = entries->element(i);
    // The kind is checked first because this runs before the entries are read, so an element may
    // still be anything.
    if (entry.is_object() && test(entry)) ++count;
  }
  if (count > 0) messages.push_back(core::str_cat(count, " Brask ", description));
}

// The findings of data kept only in the source text, and of undefined or repeated members.
void report_brask_document(Value root, std::optional<std::string_view> profile, Value network, FindingCollector& context) {
  // Messages are gathered first and recorded together further down, which puts them under one code
  // in a fixed order: profiles, sections, records, undefined members.
  std::vector<std::string> messages;
  // An absent profile compares unequal to both names, and then the presence of data alone decides.
  const bool results = profile == "results";
  // A "results" profile gives both this message and the next even when the members are empty; a
  // "dispatch" profile gives this one alone unless a solution is there too.
  if (profile == "dispatch" || results || brask::member_has_data(root, "dispatch")) {
    messages.emplace_back("Brask dispatch profile data retained only in source text");
  }
  if (results || brask::member_has_data(root, "solution")) {
    messages.emplace_back("Brask solution profile data retained only in source text");
  }
  std::string sections;
  for (std::string_view name : k_retained_sections) {
    // Empty or null sections are left out, so a document that lists its sections without content
    // is not reported.
    if (!brask::member_has_data(network, name)) continue;
    if (!sections.empty()) sections += ", ";
    sections += name;
  }
  if (!sections.empty()) messages.push_back(core::str_cat("Brask network sections retained only in source text: ", sections));
  report_retained_records(messages, network, "loads",
                          "load composition, frequency, classification, or ownership fields retained only in source "
                          "text",
                          load_has_retained_data);
  report_retained_records(messages, network, "branches",
                          "branch control, phase shifter bounds, sequence, thermal, cost, or circuit metadata "
                          "retained only in source text",
                          branch_has_retained_data);
  report_retained_records(messages, network, "generators",
                          "generator commitment, ramping, fuel, market, reserve, emission, classification, or richer "
                          "storage fields retained only in source text",
                          brask::generator_has_retained_data);
  const std::optional<Value> hvdc = brask::member(network, "hvdc");
  if (hvdc && hvdc->is_object()) {
    report_retained_records(messages, hvdc, "links",
                            "HVDC link(s) state converter or control detail (firing angles, converter transformer "
                            "taps, commutation impedance, DC voltage schedule) the balanced model does not carry",
                            link_has_retained_data);
  }

  // Typed pass: objects are checked against the table of their kind. Its undefined members are
  // used below, while the repeats that are reported come from the second survey.
  MemberSurvey survey;
  survey.visit(root, &k_top_kind);
  // Dereferenced without a test because `read_brask_json` has already required `meta` to be an
  // object; this function must not be called before that check.
  survey.visit(*brask::member(root, "meta"), &k_meta_kind);
  survey.visit(network, &k_network_kind);
  survey.visit_array(brask::member(network, "buses"), k_bus_kind);
  survey.visit_array(brask::member(network, "fixed_shunts"), k_fixed_shunt_kind);
  survey.visit_array(brask::member(network, "loads"), k_load_kind);
  survey.visit_array(brask::member(network, "branches"), k_branch_kind);
  survey.visit_array(brask::member(network, "generators"), k_generator_kind);
  if (const std::optional<Value> generators = brask::member(network, "generators"); generators && generators->is_array()) {
    for (std::size_t i = 0; i < generators->size(); ++i) {
      // Storage objects sit inside the generator entries, so they need a loop of their own.
      // Looking up a name in an element that is not an object gives none, and `visit` ignores a
      // null storage.
      if (const std::optional<Value> storage = brask::member(generators->element(i), "storage")) {
        survey.visit(*storage, &k_storage_kind);
      }
    }
  }
  if (hvdc && hvdc->is_object()) {
    survey.visit(*hvdc, &k_hvdc_kind);
    const std::optional<Value> links = brask::member(*hvdc, "links");
    survey.visit_array(links, k_link_kind);
    if (links && links->is_array()) {
      for (std::size_t i = 0; i < links->size(); ++i) {
        // Absent converters are skipped, so a link contributes those it really has.
        for (std::string_view name : k_converter_names) {
          if (const std::optional<Value> converter = brask::member(links->element(i), name)) {
            survey.visit(*converter, &k_converter_kind);
          }
        }
      }
    }
  }
  // Repeats inside members the reader reads through (costs, points, storage objects and the rest)
  // are found by one walk of the whole document; the typed objects above counted theirs already.
  MemberSurvey repeats;
  // Starts at the root and so covers the typed objects again; using a separate survey keeps the
  // two sets of counts from mixing.
  repeats.visit_repeats_below(root);
  // One finding per object kind, however many names it leaves undefined.
  for (auto at = survey.undefined.begin(); at != survey.undefined.end();) {
    // The inner loop moves `at` past the names of this label, which is why the outer loop has no
    // increment. The label is copied out first because `at` may reach the end.
    const std::string_view label = at->first.first;
    core::FoldedItems names;
    for (; at != survey.undefined.end() && at->first.first == label; ++at) {
      names.add(core::str_cat("`", at->first.second, "` (", at->second, " element(s))"));
    }
    messages.push_back(names.count() == 1
                           ? core::str_cat("Brask ", label, " member ", names.samples(), " retained only in source text")
                           : core::str_cat("Brask ", label, " members ", names.samples(), " (", names.count(),
                                           " names) retained only in source text"));
  }

  for (std::string& message : messages) {
    record_finding(context, k_read_brask_retained_source_only, std::move(message));
  }
  // One finding per name for the whole document, with the highest number of times a single object
  // gives it, not one finding per object.
  for (const auto& [name, times] : repeats.repeated) {
    record_finding(context, k_read_brask_field_dropped,
                   core::str_cat("`", name, "` is given ", times, " times; the earlier value(s) were not read"));
  }
}

// Reads the buses and also appends to `shunts`, since Brask can state a shunt on the bus record
// itself while the network keeps shunts in a list of their own.
CaseResult<std::vector<Bus>> read_buses(Value network, std::vector<Shunt>& shunts) {
  // The one equipment section that must be present; an empty array is accepted and gives no buses.
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> entries, brask::array_member(network, "buses", true));
  std::vector<Bus> buses;
  buses.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value entry = entries->element(i);
    if (!entry.is_object()) return brask::read_error("bus record is not a JSON object");
    Bus bus;
    // The identity is `number`, the value other records refer to; without it the read fails.
    KEL_ASSIGN_OR_RETURN(bus.id, brask::integer_member(entry, "number"));
    KEL_ASSIGN_OR_RETURN(const double g, brask::number_member(entry, "shunt_conductance_mw", 0.0));
    KEL_ASSIGN_OR_RETURN(const double b, brask::number_member(entry, "shunt_susceptance_mvar", 0.0));
    // A missing type leaves the default kind, while a string that is not one of these exact
    // spellings is an error.
    if (const std::optional<std::string_view> type = brask::string_member(entry, "bus_type")) {
      if (*type == "PQ") bus.kind = BusKind::pq;
      else if (*type == "PV") bus.kind = BusKind::pv;
      else if (*type == "REF" || *type == "Ref" || *type == "Slack") bus.kind = BusKind::ref;
      else if (*type == "Isolated") bus.kind = BusKind::isolated;
      else return brask::read_error(core::str_cat("unknown bus_type `", *type, "`"));
    }
    KEL_ASSIGN_OR_RETURN(bus.vm, brask::number_member(entry, "voltage_magnitude_pu", 1.0));
    KEL_ASSIGN_OR_RETURN(const double va, brask::number_member(entry, "voltage_angle_rad", 0.0));
    // Brask states angles in radians and the network holds degrees: about 0.5236 rad becomes 30.
    bus.va = va * k_degrees_per_radian;
    KEL_ASSIGN_OR_RETURN(bus.base_kv, brask::number_member(entry, "base_kv", 0.0));
    KEL_ASSIGN_OR_RETURN(bus.vmax, brask::number_member(entry, "voltage_max_pu", 1.1));
    KEL_ASSIGN_OR_RETURN(bus.vmin, brask::number_member(entry, "voltage_min_pu", 0.9));
    KEL_ASSIGN_OR_RETURN(bus.area, brask::integer_or_one(entry, "area"));
    KEL_ASSIGN_OR_RETURN(bus.zone, brask::integer_or_one(entry, "zone"));
    // An empty name is treated like a missing one and leaves `bus.name` unset.
    if (const std::optional<std::string_view> name = brask::string_member(entry, "name"); name && !name->empty()) {
      bus.name = std::string(*name);
    }
    // One non-zero part is enough for a shunt. The comparison with zero is exact because an
    // unstated part is exactly the 0.0 fallback.
    if (g != 0.0 || b != 0.0) {
      Shunt shunt;
      shunt.bus = bus.id;
      shunt.g = g;
      shunt.b = b;
      shunts.push_back(std::move(shunt));
    }
    buses.push_back(std::move(bus));
  }
  return buses;
}

// Appends to the list `read_buses` has started. The returned true carries no information; it gives
// the result type a value so that errors can travel the same way as in the other readers.
CaseResult<bool> read_fixed_shunts(Value network, std::vector<Shunt>& shunts) {
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> entries, brask::array_member(network, "fixed_shunts", false));
  if (!entries) return true;
  // Makes room for the entries already there plus the new ones; shunts taken from bus records stay
  // in front.
  shunts.reserve(shunts.size() + entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value entry = entries->element(i);
    if (!entry.is_object()) return brask::read_error("fixed_shunt record is not a JSON object");
    Shunt shunt;
    KEL_ASSIGN_OR_RETURN(shunt.bus, brask::integer_member(entry, "bus"));
    KEL_ASSIGN_OR_RETURN(shunt.g, brask::aliased_number(entry, "g_mw", "conductance_mw", 0.0));
    KEL_ASSIGN_OR_RETURN(shunt.b, brask::aliased_number(entry, "b_mvar", "susceptance_mvar", 0.0));
    KEL_ASSIGN_OR_RETURN(shunt.in_service, brask::flag_member(entry, "in_service"));
    shunts.push_back(std::move(shunt));
  }
  return true;
}

CaseResult<std::vector<Load>> read_loads(Value network) {
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> entries, brask::array_member(network, "loads", false));
  std::vector<Load> loads;
  // An absent or null section means no loads, not an error.
  if (!entries) return loads;
  loads.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value entry = entries->element(i);
    if (!entry.is_object()) return brask::read_error("load record is not a JSON object");
    Load load;
    KEL_ASSIGN_OR_RETURN(load.p, brask::number_member(entry, "active_power_demand_mw", 0.0));
    KEL_ASSIGN_OR_RETURN(load.q, brask::number_member(entry, "reactive_power_demand_mvar", 0.0));
    KEL_ASSIGN_OR_RETURN(load.bus, brask::integer_member(entry, "bus"));
    KEL_ASSIGN_OR_RETURN(const double zp, brask::number_member(entry, "zip_p_impedance_frac", 0.0));
    KEL_ASSIGN_OR_RETURN(const double ip, brask::number_member(entry, "zip_p_current_frac", 0.0));
    // The power fractions default to 1 and the others to 0, so a load without any ZIP member comes
    // out as pure constant power.
    KEL_ASSIGN_OR_RETURN(const double pp, brask::number_member(entry, "zip_p_power_frac", 1.0));
    KEL_ASSIGN_OR_RETURN(const double zq, brask::number_member(entry, "zip_q_impedance_frac", 0.0));
    KEL_ASSIGN_OR_RETURN(const double iq, brask::number_member(entry, "zip_q_current_frac", 0.0));
    KEL_ASSIGN_OR_RETURN(const double pq, brask::number_member(entry, "zip_q_power_frac", 1.0));
    KEL_ASSIGN_OR_RETURN(load.in_service, brask::flag_member(entry, "in_service"));
    // A load within rounding of pure constant power gets no voltage model, so `p` and `q` alone
    // describe it. All six fractions must agree; a departure in the reactive part alone is enough
    // to create the model.
    const bool constant_power = std::fabs(zp) <= 1e-12 && std::fabs(ip) <= 1e-12 && std::fabs(iq) <= 1e-12 &&
                                std::fabs(zq) <= 1e-12 && std::fabs(pp - 1.0) <= 1e-12 &&
                                std::fabs(pq - 1.0) <= 1e-12;
    if (!constant_power) {
      ZipLoadModel zip;
      // Turns fractions into amounts: with `p` 80 and fractions of 0.5 power, 0.3 current and 0.2
      // impedance the parts are 40, 24 and 16. The fractions are used as given, and `load.p` and
      // `load.q` keep the full demand.
      zip.p_constant_power = pp * load.p;
      zip.p_constant_current = ip * load.p;
      zip.p_constant_impedance = zp * load.p;
      zip.q_constant_power = pq * load.q;
      zip.q_constant_current = iq * load.q;
      zip.q_constant_impedance = zq * load.q;
      load.voltage_model = LoadVoltageModel{std::move(zip)};
    }
    loads.push_back(std::move(load));
  }
  return loads;
}

// Tests for presence, not content, so a member that is null also counts. `read_branch` uses it to
// decide whether an optional group exists at all.
bool any_member(Value object, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (brask::member(object, name)) return true;
  }
  return false;
}

CaseResult<Branch> read_branch(Value entry) {
  Branch branch;
  KEL_ASSIGN_OR_RETURN(const double tap, brask::number_member(entry, "tap", 1.0));
  const std::optional<std::string_view> type = brask::string_member(entry, "branch_type");
  // A branch without a type counts as a line.
  const bool line = !type || *type == "Line";
  // A line at unity ratio is stored with tap 0, while another type at 1.0 keeps 1.0, so the two
  // can still be told apart. A line with a tap of 1.05 keeps it.
  branch.tap = line && std::fabs(tap - 1.0) < 1e-12 ? 0.0 : tap;
  KEL_ASSIGN_OR_RETURN(const double shift, brask::number_member(entry, "phase_shift_rad", 0.0));
  branch.shift = shift * k_degrees_per_radian;
  // Read ahead of the charging group, which needs it for its fallbacks.
  KEL_ASSIGN_OR_RETURN(branch.b, brask::number_member(entry, "b", 0.0));
  KEL_ASSIGN_OR_RETURN(branch.from, brask::integer_member(entry, "from_bus"));
  KEL_ASSIGN_OR_RETURN(branch.to, brask::integer_member(entry, "to_bus"));
  KEL_ASSIGN_OR_RETURN(branch.r, brask::number_member(entry, "r", 0.0));
  KEL_ASSIGN_OR_RETURN(branch.x, brask::number_member(entry, "x", 0.0));
  // The group is created as soon as one of the names appears; otherwise `charging` stays unset and
  // `b` alone describes the branch.
  if (any_member(entry, {"g_shunt_from", "g_fr", "b_shunt_from", "b_fr", "g_shunt_to", "g_to", "b_shunt_to", "b_to"})) {
    BranchCharging charging;
    KEL_ASSIGN_OR_RETURN(charging.g_fr, brask::aliased_number(entry, "g_shunt_from", "g_fr", 0.0));
    // Half of the total goes to an end that states no value. With `b` 0.04 and a `b_shunt_from` of
    // 0.03, the from end gets 0.03 and the to end 0.02.
    KEL_ASSIGN_OR_RETURN(charging.b_fr, brask::aliased_number(entry, "b_shunt_from", "b_fr", 0.5 * branch.b));
    KEL_ASSIGN_OR_RETURN(charging.g_to, brask::aliased_number(entry, "g_shunt_to", "g_to", 0.0));
    KEL_ASSIGN_OR_RETURN(charging.b_to, brask::aliased_number(entry, "b_shunt_to", "b_to", 0.5 * branch.b));
    branch.charging = charging;
  }
  KEL_ASSIGN_OR_RETURN(branch.rate_a, brask::number_member(entry, "rating_a_mva", 0.0));
  KEL_ASSIGN_OR_RETURN(branch.rate_b, brask::number_member(entry, "rating_b_mva", 0.0));
  KEL_ASSIGN_OR_RETURN(branch.rate_c, brask::number_member(entry, "rating_c_mva", 0.0));
  // One current rating is enough to create the group; those not stated become 0.
  if (any_member(entry, {"current_rating_a", "c_rating_a", "current_rating_b", "c_rating_b", "current_rating_c",
                         "c_rating_c"})) {
    BranchCurrentRatings ratings;
    KEL_ASSIGN_OR_RETURN(ratings.c_rating_a, brask::aliased_number(entry, "current_rating_a", "c_rating_a", 0.0));
    KEL_ASSIGN_OR_RETURN(ratings.c_rating_b, brask::aliased_number(entry, "current_rating_b", "c_rating_b", 0.0));
    KEL_ASSIGN_OR_RETURN(ratings.c_rating_c, brask::aliased_number(entry, "current_rating_c", "c_rating_c", 0.0));
    branch.current_ratings = ratings;
  }
  KEL_ASSIGN_OR_RETURN(branch.in_service, brask::flag_member(entry, "in_service"));
  // The fallbacks are in radians like the members, since both pass through the conversion below;
  // without stated limits the range is -360 to 360 degrees.
  KEL_ASSIGN_OR_RETURN(const double angmin, brask::number_member(entry, "angle_diff_min_rad", -k_two_pi));
  KEL_ASSIGN_OR_RETURN(const double angmax, brask::number_member(entry, "angle_diff_max_rad", k_two_pi));
  branch.angmin = angmin * k_degrees_per_radian;
  branch.angmax = angmax * k_degrees_per_radian;
  // Flows are taken over when at least one is present, and the missing ones then read as 0.
  // Without any, the branch carries no solution, which differs from a solution of zeros.
  if (any_member(entry, {"pf_mw", "pf", "qf_mvar", "qf", "pt_mw", "pt", "qt_mvar", "qt"})) {
    BranchSolution flows;
    KEL_ASSIGN_OR_RETURN(flows.pf, brask::aliased_number(entry, "pf_mw", "pf", 0.0));
    KEL_ASSIGN_OR_RETURN(flows.qf, brask::aliased_number(entry, "qf_mvar", "qf", 0.0));
    KEL_ASSIGN_OR_RETURN(flows.pt, brask::aliased_number(entry, "pt_mw", "pt", 0.0));
    KEL_ASSIGN_OR_RETURN(flows.qt, brask::aliased_number(entry, "qt_mvar", "qt", 0.0));
    branch.solution = flows;
  }
  return branch;
}

CaseResult<std::vector<Branch>> read_brask_branches(Value network) {
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> entries, brask::array_member(network, "branches", false));
  std::vector<Branch> branches;
  if (!entries) return branches;
  branches.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value entry = entries->element(i);
    if (!entry.is_object()) return brask::read_error("branch record is not a JSON object");
    // One unreadable branch fails the whole section; entries are not skipped.
    KEL_ASSIGN_OR_RETURN(Branch branch, read_branch(entry));
    branches.push_back(std::move(branch));
  }
  return branches;
}

CaseResult<Hvdc> read_link(Value link) {
  // Used when the link states no technology, so such a link is expected to have a rectifier and an
  // inverter.
  std::string_view technology = "lcc";
  if (const std::optional<std::string_view> given = brask::string_member(link, "technology")) technology = *given;
  // Names of the converter members for the from and the to end; the rest of the function does not
  // depend on the technology.
  std::string_view sending;
  std::string_view receiving;
  if (technology == "lcc" || technology == "Lcc" || technology == "LCC") {
    sending = "rectifier";
    receiving = "inverter";
  } else if (technology == "vsc" || technology == "Vsc" || technology == "VSC") {
    sending = "converter1";
    receiving = "converter2";
  } else {
    return brask::read_error(core::str_cat("unsupported hvdc technology `", technology, "`"));
  }
  // Both ends are required, because the link's two buses are read from them.
  KEL_ASSIGN_OR_RETURN(const Value c1, brask::object_member(link, sending));
  KEL_ASSIGN_OR_RETURN(const Value c2, brask::object_member(link, receiving));
  Hvdc hvdc;
  KEL_ASSIGN_OR_RETURN(hvdc.from, brask::integer_member(c1, "bus"));
  KEL_ASSIGN_OR_RETURN(hvdc.to, brask::integer_member(c2, "bus"));
  KEL_ASSIGN_OR_RETURN(const double dc_setpoint, brask::number_member(c1, "dc_setpoint", 0.0));
  // The setpoint is searched for in three places: `scheduled_setpoint`, then
  // `scheduled_setpoint_mw`, then the first converter's `dc_setpoint`, with 0 if none is stated.
  // It has to be known before the limits, whose fallbacks use it.
  KEL_ASSIGN_OR_RETURN(const double s, brask::aliased_number(link, "scheduled_setpoint", "scheduled_setpoint_mw", dc_setpoint));
  // Unstated limits span from zero to the setpoint: 200 gives 0 to 200, and -200 gives -200 to 0.
  KEL_ASSIGN_OR_RETURN(hvdc.pmin, brask::number_member(link, "p_dc_min_mw", s < 0.0 ? s : 0.0));
  KEL_ASSIGN_OR_RETURN(hvdc.pmax, brask::number_member(link, "p_dc_max_mw", s > 0.0 ? s : 0.0));
  // A blocked link is out of service whatever its converters say, and their flags are not read.
  if (brask::string_member(link, "mode") == std::optional<std::string_view>("Blocked")) {
    hvdc.in_service = false;
  } else {
    KEL_ASSIGN_OR_RETURN(hvdc.in_service, brask::flag_member(c1, "in_service"));
    // The link runs only if both converters do; the second flag is not read when the first is
    // already off.
    if (hvdc.in_service) {
      KEL_ASSIGN_OR_RETURN(hvdc.in_service, brask::flag_member(c2, "in_service"));
    }
  }
  KEL_ASSIGN_OR_RETURN(const double loss_constant_1, brask::number_member(c1, "loss_constant_mw", 0.0));
  KEL_ASSIGN_OR_RETURN(const double loss_constant_2, brask::number_member(c2, "loss_constant_mw", 0.0));
  KEL_ASSIGN_OR_RETURN(const double loss_linear_1, brask::number_member(c1, "loss_linear", 0.0));
  KEL_ASSIGN_OR_RETURN(const double loss_linear_2, brask::number_member(c2, "loss_linear", 0.0));
  // The link has one loss model, so the constant and the linear parts of the two converters are
  // added.
  hvdc.loss0 = loss_constant_1 + loss_constant_2;
  hvdc.loss1 = loss_linear_1 + loss_linear_2;
  // From here on the first converter fills the from side and the second the to side.
  KEL_ASSIGN_OR_RETURN(hvdc.vf, brask::number_member(c1, "ac_setpoint", 1.0));
  KEL_ASSIGN_OR_RETURN(hvdc.vt, brask::number_member(c2, "ac_setpoint", 1.0));
  KEL_ASSIGN_OR_RETURN(hvdc.qminf, brask::number_member(c1, "q_min_mvar", 0.0));
  KEL_ASSIGN_OR_RETURN(hvdc.qmaxf, brask::number_member(c1, "q_max_mvar", 0.0));
  KEL_ASSIGN_OR_RETURN(hvdc.qmint, brask::number_member(c2, "q_min_mvar", 0.0));
  KEL_ASSIGN_OR_RETURN(hvdc.qmaxt, brask::number_member(c2, "q_max_mvar", 0.0));
  hvdc.pf = s;
  // The receiving end gets the setpoint less the losses: with 100 sent, constants of 0.5 each and
  // linear factors of 0.01 each, it is 100 - 1 - 2 = 97.
  hvdc.pt = s - hvdc.loss0 - s * hvdc.loss1;
  return hvdc;
}

CaseResult<std::vector<Hvdc>> read_links(Value network) {
  std::vector<Hvdc> links;
  const std::optional<Value> hvdc = brask::present_member(network, "hvdc");
  // A null `hvdc` is the same as none, while any other value that is not an object is an error.
  if (!hvdc) return links;
  if (!hvdc->is_object()) return brask::read_error("hvdc is not a JSON object");
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> entries, brask::array_member(*hvdc, "links", false));
  if (!entries) return links;
  links.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Value entry = entries->element(i);
    if (!entry.is_object()) return brask::read_error("hvdc link is not a JSON object");
    KEL_ASSIGN_OR_RETURN(Hvdc link, read_link(entry));
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace

// Header checks come first and in a fixed order, so a document of another kind is refused before
// any finding is recorded. `case_name` is a fallback for the network's name.
CaseResult<BalancedNetwork> read_brask_json(std::string_view text, std::optional<std::string_view> case_name,
                                            FindingCollector& context) {
  core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text);
  if (!parsed.ok()) {
    const core::json::Error& error = parsed.error();
    return brask::read_error(error.has_position() ? error.text() : error.message());
  }
  // The members used below are all reached from this root, so `parsed`, which holds the tree, has
  // to stay in scope until the network is built.
  const Value root = parsed.value().root();
  if (!root.is_object()) return brask::read_error("top level is not a JSON object");
  const std::optional<std::string_view> format = brask::string_member(root, "format");
  // A `format` that is present but not a string ends here too, because `string_member` does not
  // tell the two cases apart.
  if (!format) return brask::read_error("missing string `format`");
  if (*format != "brask-json") {
    return brask::read_error(core::str_cat("unsupported `format` value `", *format, "`; expected `brask-json`"));
  }
  const std::optional<std::string_view> schema = brask::string_member(root, "schema_version");
  if (!schema) return brask::read_error("missing string `schema_version`");
  // The version has to match exactly; other versions are refused, not read on trial.
  if (*schema != "0.1.0") {
    return brask::read_error(core::str_cat("unsupported `schema_version` value `", *schema, "`; expected `0.1.0`"));
  }
  KEL_ASSIGN_OR_RETURN(const Value meta, brask::object_member(root, "meta"));
  // The producer may be missing, but one that is stated must be this one.
  if (const std::optional<std::string_view> producer = brask::string_member(meta, "producer"); producer && *producer != "brask") {
    return brask::read_error(core::str_cat("unsupported `meta.producer` value `", *producer, "`"));
  }
  const std::optional<std::string_view> profile = brask::string_member(meta, "profile");
  // A missing profile is accepted. The profile affects the findings alone; the network is read in
  // the same way for all three.
  if (profile && *profile != "network" && *profile != "results" && *profile != "dispatch") {
    return brask::read_error(core::str_cat("unsupported `meta.profile` value `", *profile, "`"));
  }
  KEL_ASSIGN_OR_RETURN(const Value network, brask::object_member(root, "network"));
  // Runs before the tables are read, so its findings are recorded even if a later section fails.
  // It must follow the `meta` check, on which it depends.
  report_brask_document(root, profile, network, context);

  // Shared by the two calls below: the first adds shunts stated on buses, the second adds the
  // separate fixed shunts behind them.
  std::vector<Shunt> shunts;
  KEL_ASSIGN_OR_RETURN(std::vector<Bus> buses, read_buses(network, shunts));
  KEL_ASSIGN_OR_RETURN(const bool shunts_read, read_fixed_shunts(network, shunts));
  (void)shunts_read;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  // The section is optional. Its entries end up in two tables, so the position of a unit in a
  // table can differ from its position in the document once storage units are mixed in.
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> entries, brask::array_member(network, "generators", false));
  if (entries) {
    for (std::size_t i = 0; i < entries->size(); ++i) {
      KEL_ASSIGN_OR_RETURN(auto unit, brask::read_generator_entry(entries->element(i)));
      if (Generator* generator = std::get_if<Generator>(&unit)) {
        generators.push_back(std::move(*generator));
      } else {
        // A variant of two alternatives that is not a `Generator` must hold a `Storage`, so
        // `std::get` cannot throw here.
        storage.push_back(std::move(std::get<Storage>(unit)));
      }
    }
  }
  BalancedNetworkTables tables;
  // The document's own name wins if it is not empty, then the caller's name, then the fixed word
  // "case".
  if (const std::optional<std::string_view> name = brask::string_member(network, "name"); name && !name->empty()) {
    tables.name = std::string(*name);
  } else {
    tables.name = case_name ? std::string(*case_name) : std::string("case");
  }
  KEL_ASSIGN_OR_RETURN(tables.base_mva, brask::number_member(network, "base_mva", 100.0));
  KEL_ASSIGN_OR_RETURN(tables.base_frequency, brask::number_member(network, "freq_hz", 60.0));
  KEL_ASSIGN_OR_RETURN(std::vector<Load> loads, read_loads(network));
  KEL_ASSIGN_OR_RETURN(std::vector<Branch> branches, read_brask_branches(network));
  KEL_ASSIGN_OR_RETURN(std::vector<Hvdc> links, read_links(network));
  // The lists are handed over by move, so the local vectors must not be used after this point.
  tables.buses = SharedList<Bus>(std::move(buses));
  tables.shunts = SharedList<Shunt>(std::move(shunts));
  tables.loads = SharedList<Load>(std::move(loads));
  tables.branches = SharedList<Branch>(std::move(branches));
  tables.generators = SharedList<Generator>(std::move(generators));
  tables.storage = SharedList<Storage>(std::move(storage));
  tables.hvdc = SharedList<Hvdc>(std::move(links));
  tables.source_format = SourceFormat::brask_json;
  BalancedNetwork result(std::move(tables));
  // Checked last, on the finished network, because records may refer to buses from any table. A
  // failure returns the error in place of the network.
  if (auto checked = check_network_references(result, k_brask_label); !checked.ok()) return std::move(checked).error();
  return result;
}

}  // namespace kelvane::tx
