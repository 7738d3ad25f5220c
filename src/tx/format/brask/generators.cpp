// Brask generator entries, storage units and costs.
#include "tx/format/brask/generators.h"

#include <array>
#include <cmath>
#include <string>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/brask/members.h"
#include "tx/format/mod/format_helpers.h"

namespace kelvane::tx::brask {
namespace {

using core::json::Value;

// Turns one entry of the Brask generator array into a `Generator` or a `Storage`, and separately
// tells whether an entry carries data the network has no field for. The generator fields are read
// first, because a storage unit takes its bus, power, limits and status from them. A cost goes
// through `read_cost`, which leaves piecewise curves to `read_points`; the first member that
// cannot be read ends the entry with an error. The retained-data test returns a plain yes or no
// and raises no error, so it can run on entries that have not been read yet.
constexpr std::array<std::string_view, 15> k_generator_retained = {
    "commitment",       "ramping",         "market",         "reserve_offers", "qualifications",
    "emission_rates",   "fuel_type",       "machine_id",     "commitment_status", "ramp_down_curve",
    "ramp_up_curve",    "min_down_time_hr", "min_up_time_hr", "hours_offline",  "hours_online"};

// Absent or null members count as no data, and so do the three numbers at zero and the dispatch
// mode `CostMinimization`.
bool storage_has_retained_data(Value storage) {
  for (std::string_view name : {"variable_cost_per_mwh", "degradation_cost_per_mwh", "self_schedule_mw"}) {
    if (number_differs(storage, name, 0.0)) return true;
  }
  return member_has_data(storage, "chemistry") || string_differs(storage, "dispatch_mode", "CostMinimization");
}

// Flattens the curve into alternating MW and value: the points [0, 0] and [50, 1000] become 0, 0,
// 50, 1000. `read_cost` relies on this layout when it halves the length to get the point count.
CaseResult<std::vector<double>> read_points(Value curve) {
  // Asked for as required, so a missing or null array is an error here and `points` can be
  // dereferenced below.
  KEL_ASSIGN_OR_RETURN(const std::optional<Value> points, array_member(curve, "points", true));
  std::vector<double> coeffs;
  // The cap of 65536 points limits the memory reserved up front, not the curve; a longer one grows
  // as it is filled.
  coeffs.reserve(2 * std::min<std::size_t>(points->size(), 1u << 16));
  for (std::size_t i = 0; i < points->size(); ++i) {
    const Value point = points->element(i);
    if (!point.is_array()) return brask_cost_point_error();
    if (point.size() != 2) return read_error("piecewise cost point must have two elements");
    KEL_ASSIGN_OR_RETURN(const double mw, read_number(point.element(0), "piecewise cost MW"));
    KEL_ASSIGN_OR_RETURN(const double value, read_number(point.element(1), "piecewise cost value"));
    coeffs.push_back(mw);
    coeffs.push_back(value);
  }
  return coeffs;
}

// A held copy of the entry without its `storage` member, or none when nothing else remains.
std::optional<core::json::ValueTree> entry_without_storage(Value entry) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  bool any = false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    // Leaves out each occurrence of `storage`, repeats included; the other members keep their
    // order.
    if (entry.member_name(i) == "storage") continue;
    builder.key(entry.member_name(i));
    builder.value(entry.member_value(i));
    any = true;
  }
  builder.end_object();
  core::json::ValueTree tree = builder.finish();
  if (!any) return std::nullopt;
  return tree;
}

}  // namespace

CaseResult<GenCost> read_cost(Value cost) {
  if (!cost.is_object()) return read_error("generator cost is not a JSON object");
  GenCost out;
  Value curve;
  // `member` also returns a null value, so a null `Polynomial` is refused as a non-object and does
  // not fall through to the piecewise names.
  if (const std::optional<Value> polynomial = member(cost, "Polynomial")) {
    if (!polynomial->is_object()) return read_error("Polynomial cost is not a JSON object");
    curve = *polynomial;
    KEL_ASSIGN_OR_RETURN(const std::optional<Value> coeffs, array_member(curve, "coeffs", true));
    out.model = 2;
    out.coeffs.reserve(std::min<std::size_t>(coeffs->size(), 1u << 16));
    for (std::size_t i = 0; i < coeffs->size(); ++i) {
      KEL_ASSIGN_OR_RETURN(const double c, read_number(coeffs->element(i), core::str_cat("coeffs[", i, "]")));
      out.coeffs.push_back(c);
    }
    // For a polynomial the count is the number of coefficients: 0.01, 20, 100 gives 3. The
    // piecewise branch counts points instead.
    out.ncost = out.coeffs.size();
  } else {
    std::optional<Value> piecewise = member(cost, "PiecewiseLinear");
    // The second name is looked up when the first is absent; a `PiecewiseLinear` of the wrong kind
    // is an error even if `Piecewise` is there.
    if (!piecewise) piecewise = member(cost, "Piecewise");
    if (!piecewise) return read_error("unsupported generator cost curve");
    if (!piecewise->is_object()) return read_error("PiecewiseLinear cost is not a JSON object");
    curve = *piecewise;
    KEL_ASSIGN_OR_RETURN(out.coeffs, read_points(curve));
    out.model = 1;
    // Two numbers per point, so three points give six coefficients and a count of 3.
    out.ncost = out.coeffs.size() / 2;
  }
  // Startup and shutdown come from inside the curve object, not from the `cost` object around it;
  // both branches above set `curve` for this.
  KEL_ASSIGN_OR_RETURN(out.startup, number_member(curve, "startup", 0.0));
  KEL_ASSIGN_OR_RETURN(out.shutdown, number_member(curve, "shutdown", 0.0));
  return out;
}

CaseResult<std::variant<Generator, Storage>> read_generator_entry(Value entry) {
  if (!entry.is_object()) return read_error("generator record is not a JSON object");
  Generator g;
  // Taken from a JSON number and ignored in any other form, so a string here neither fails the
  // entry nor changes the default.
  if (const std::optional<Value> apf = member(entry, "agc_participation_factor"); apf && apf->is_number()) {
    g.caps.apf = apf->as_number().as_double();
  }
  // The one member read here that has no fallback: an absent or null `bus` fails the entry.
  KEL_ASSIGN_OR_RETURN(g.bus, integer_member(entry, "bus"));
  KEL_ASSIGN_OR_RETURN(g.pg, aliased_number(entry, "p", "pg", 0.0));
  KEL_ASSIGN_OR_RETURN(g.qg, aliased_number(entry, "q", "qg", 0.0));
  KEL_ASSIGN_OR_RETURN(g.pmax, number_member(entry, "pmax", 0.0));
  KEL_ASSIGN_OR_RETURN(g.pmin, number_member(entry, "pmin", 0.0));
  KEL_ASSIGN_OR_RETURN(g.qmax, number_member(entry, "qmax", 0.0));
  KEL_ASSIGN_OR_RETURN(g.qmin, number_member(entry, "qmin", 0.0));
  KEL_ASSIGN_OR_RETURN(g.in_service, flag_member(entry, "in_service"));
  KEL_ASSIGN_OR_RETURN(g.vg, number_member(entry, "voltage_setpoint_pu", 1.0));
  KEL_ASSIGN_OR_RETURN(g.mbase, number_member(entry, "machine_base_mva", 0.0));
  // An absent or null cost leaves `g.cost` unset, while a cost that is present has to be readable
  // or the entry fails, for a storage unit too.
  if (const std::optional<Value> cost = present_member(entry, "cost")) {
    KEL_ASSIGN_OR_RETURN(GenCost read, read_cost(*cost));
    g.cost = std::move(read);
  }
  KEL_ASSIGN_OR_RETURN(g.voltage_regulation_on, flag_member(entry, "voltage_regulated"));
  KEL_ASSIGN_OR_RETURN(g.regulated_bus, optional_integer(entry, "reg_bus"));
  // The entry's `fuel_type` is not interpreted; it is one of the names in `k_generator_retained`.
  g.energy_source = EnergySource::other;

  const std::optional<Value> storage = present_member(entry, "storage");
  if (!storage) return std::variant<Generator, Storage>{std::move(g)};
  if (!storage->is_object()) return read_error("storage params is not a JSON object");
  KEL_ASSIGN_OR_RETURN(const double efficiency, number_member(*storage, "efficiency", 1.0));
  // Splits a round-trip efficiency evenly over the two directions: 0.81 gives 0.9 for charging and
  // 0.9 for discharging. A negative value falls back to 1.0, as its square root would be NaN. The
  // root serves as the fallback for the two separate members read below.
  const double root = efficiency < 0.0 ? 1.0 : std::sqrt(efficiency);
  Storage s;
  s.bus = g.bus;
  s.ps = g.pg;
  s.qs = g.qg;
  KEL_ASSIGN_OR_RETURN(s.energy_rating, aliased_number(*storage, "energy_capacity_mwh", "soc_max_mwh", 0.0));
  KEL_ASSIGN_OR_RETURN(s.energy, number_member(*storage, "soc_initial_mwh", 0.0));
  KEL_ASSIGN_OR_RETURN(s.charge_efficiency, number_member(*storage, "charge_efficiency", root));
  KEL_ASSIGN_OR_RETURN(s.discharge_efficiency, number_member(*storage, "discharge_efficiency", root));
  if (const std::optional<Value> rating = present_member(*storage, "current_rating")) {
    KEL_ASSIGN_OR_RETURN(const double current, read_number(*rating, "current_rating"));
    s.current_rating = current;
  }
  // Charging is negative generator power, so the limits change sign and are clamped at zero. With
  // `pmin` -40 and `pmax` 50 the unit charges at up to 40, discharges at up to 50 and has a
  // thermal rating of 50; a `pmin` of 10 gives a charge rating of 0.
  s.charge_rating = g.pmin < 0.0 ? -g.pmin : 0.0;
  s.discharge_rating = g.pmax > 0.0 ? g.pmax : 0.0;
  s.thermal_rating = std::max(std::fabs(g.pmax), std::fabs(g.pmin));
  s.qmin = g.qmin;
  s.qmax = g.qmax;
  s.in_service = g.in_service;

  // Keeps the source members with the unit, the generator part and the storage part under separate
  // keys, so values without a field of their own, such as the cost or the chemistry, stay
  // available.
  core::json::TreeBuilder builder;
  builder.begin_object();
  if (std::optional<core::json::ValueTree> rest = entry_without_storage(entry)) {
    builder.key("brask_generator");
    builder.value(rest->root());
  }
  builder.key("brask_storage");
  builder.value(*storage);
  builder.end_object();
  s.extras = Extras(builder.finish());
  return std::variant<Generator, Storage>{std::move(s)};
}

bool generator_has_retained_data(Value entry) {
  for (std::string_view name : k_generator_retained) {
    if (member_has_data(entry, name)) return true;
  }
  // A stated false or zero is the same as leaving these flags out.
  for (std::string_view name : {"quick_start", "grid_forming", "curtailable"}) {
    if (true_or_nonzero(entry, name)) return true;
  }
  if (string_differs(entry, "gen_type", "Synchronous")) return true;
  // A `storage` that is not an object adds nothing here; `read_generator_entry` is where it is
  // refused.
  const std::optional<Value> storage = member(entry, "storage");
  return storage && storage->is_object() && storage_has_retained_data(*storage);
}

}  // namespace kelvane::tx::brask
