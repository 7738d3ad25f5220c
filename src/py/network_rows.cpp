// `_BalancedNetwork` record rows: summary rows built key by key from six element lists, and complete
// rows taken from the network's value tree for the other five, and the detailed connectivity rows.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "facade/stored/dto/balanced_network.h"
#include "facade/stored/dto/detailed_connectivity.h"
#include "py/conversions.h"
#include "py/diagnostic_classes.h"
#include "py/dict_items.h"
#include "py/network_members.h"

namespace kelvane::py {
namespace {

// The text of an enumeration value as a shared interned str (one table per enumeration type).
template <std::size_t N, class Enum>
PyObject* token_of(const std::array<std::string_view, N>& tokens, Enum value) {
  // This static is built once for each pair of `N` and `Enum`, from the array that the first call
  // passes; later calls ignore `tokens`. Give one enumeration type the same token array at each
  // call site, or a second array of equal length would be silently passed over.
  static const InternedTexts<N> texts{tokens};
  // The numeric value of the enumerator is the index, so the token array must list its texts in
  // enumerator order and the values must run from 0 to N - 1. The result is a plain pointer to the
  // shared str, which is why rows pass it to `.shared` and not to `.object`.
  return texts[static_cast<std::size_t>(value)];
}

// A new list of one row per record, in list order; empty with the exception pending after the first
// row that cannot be built (the rows built so far are dropped with the list).
template <class Record, class MakeRow>
ObjectRef rows_of(const tx::SharedList<Record>& records, MakeRow make_row) {
  // The list gets its full length first because PyList_SetItem can only fill a position that
  // already exists; it does not extend the list.
  ObjectRef list = new_list(static_cast<Py_ssize_t>(records.size()));
  Py_ssize_t position = 0;
  for (const Record& record : records) {
    ObjectRef row = make_row(record);
    if (!row) return {};
    // PyList_SetItem takes over the reference it is given, so the row is released into it. Passing
    // `row.get()` instead would let the destructor of `row` drop a reference that the list now
    // owns.
    PyList_SetItem(list.get(), position++, row.release());
  }
  return list;
}

// Summary rows of one element list of the handle's own network (never the calculation view).
template <auto List, class MakeRow>
ObjectRef summary_rows(PyObject* self, MakeRow make_row) {
  // Capturing by reference works because the lambda runs before `with_shared_network` returns. The
  // shared borrow lasts until the whole list is built, so the records cannot change hands halfway
  // through the loop, and a refused borrow gives an empty reference without any call to
  // `make_row`.
  return with_shared_network(self, [&](const BalancedNetworkHandle& handle) {
    return rows_of(handle.inner.value().tables().*List, make_row);
  });
}

// An empty vector gives an empty list, not None; in `cost_row` None is kept for a generator that
// has no cost at all.
ObjectRef float_list(const std::vector<double>& values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_float(values[i]).release());
  }
  return list;
}

// --- Buses, loads, shunts, switches ---

ObjectRef bus_row(const tx::Bus& bus) {
  // Values carry no key of their own: the first call on the row fills the first key, the second
  // call the second, and so on. Keep this table and the chain below in step, because swapping two
  // neighbouring numbers such as `vm` and `va` would still compile and only mislabel the data. The
  // static table lets each later row reuse the same key objects.
  static const DictKeys<10> keys{{"id", "kind", "vm", "va", "base_kv", "area", "zone", "vmax", "vmin", "uid"}};
  return DictRow(keys)
      .integer(bus.id)
      .shared(token_of(tx::k_bus_kind_tokens, bus.kind))
      .number(bus.vm)
      .number(bus.va)
      .number(bus.base_kv)
      .integer(bus.area)
      .integer(bus.zone)
      .number(bus.vmax)
      .number(bus.vmin)
      .optional_str(bus.uid)
      .finish();
}

// Loads that are out of service are listed too, with `in_service` false, so row positions match
// positions in the network's load list.
ObjectRef load_row(const tx::Load& load) {
  static const DictKeys<5> keys{{"bus", "p", "q", "in_service", "uid"}};
  return DictRow(keys).integer(load.bus).number(load.p).number(load.q).flag(load.in_service).optional_str(load.uid).finish();
}

ObjectRef shunt_row(const tx::Shunt& shunt) {
  static const DictKeys<6> keys{{"bus", "g", "b", "in_service", "section_count", "uid"}};
  // `optional_integer` is fed an optional of 64-bit unsigned type, so the stored count is widened
  // by hand. Absent and zero stay distinct: a stored 0 arrives as 0, while a missing count leaves
  // `section_count` empty.
  std::optional<std::uint64_t> section_count;
  if (shunt.section_count) section_count = *shunt.section_count;
  return DictRow(keys)
      .integer(shunt.bus)
      .number(shunt.g)
      .number(shunt.b)
      .flag(shunt.in_service)
      .optional_integer(section_count)
      .optional_str(shunt.uid)
      .finish();
}

// Both bus ends and the open or closed state are required, while the two ratings and the four
// flows are optional one by one: a switch may state `pf` and leave `qf` out. Python sees the ends
// as `from_id` and `to_id`, although the fields are `from` and `to`.
ObjectRef switch_row(const tx::Switch& element) {
  static const DictKeys<10> keys{
      {"from_id", "to_id", "closed", "thermal_rating", "current_rating", "pf", "qf", "pt", "qt", "uid"}};
  return DictRow(keys)
      .integer(element.from)
      .integer(element.to)
      .flag(element.closed)
      .optional_number(element.thermal_rating)
      .optional_number(element.current_rating)
      .optional_number(element.pf)
      .optional_number(element.qf)
      .optional_number(element.pt)
      .optional_number(element.qt)
      .optional_str(element.uid)
      .finish();
}

// --- Branches ---

ObjectRef rating_set_rows(const std::vector<tx::BranchRatingSet>& sets) {
  // A branch without rating sets yields an empty list, so Python code can loop over `rating_sets`
  // with no test for None.
  static const DictKeys<2> keys{{"name", "rate_mva"}};
  ObjectRef list = new_list(static_cast<Py_ssize_t>(sets.size()));
  for (std::size_t i = 0; i < sets.size(); ++i) {
    ObjectRef row = DictRow(keys).str(sets[i].name).number(sets[i].rate_mva).finish();
    // Stopping here keeps the exception of the failed row pending and hands `branch_row` an empty
    // reference, which it passes on in turn.
    if (!row) return {};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return list;
}

// None is a real object and so tests true, whereas an empty reference means that building failed.
// Callers rely on this difference: a branch without a control passes their check and gets None
// under its key.
ObjectRef control_row(const std::optional<tx::TransformerControl>& control) {
  if (!control) return new_none();
  static const DictKeys<12> keys{{"mode", "enabled", "controlled_bus", "controlled_bus_on_winding_side",
                                  "regulating_terminal", "tap_min", "tap_max", "band_min", "band_max",
                                  "tap_position_count", "mva_base", "winding_connection_angle"}};
  // The nested dictionary is made before the row is started, so its failure can be returned at
  // once; inside the chain below there is no place to test it.
  ObjectRef terminal = component_identity_to_py_dict(control->regulating_terminal);
  if (!terminal) return {};
  // One key differs from its field: `tap_position_count` is filled from `ntp`. The fields that may
  // be missing are `controlled_bus` and `winding_connection_angle`, and the rest are written as
  // stored.
  return DictRow(keys)
      .shared(token_of(tx::k_transformer_control_mode_tokens, control->mode))
      .flag(control->enabled)
      .optional_integer(control->controlled_bus)
      .flag(control->controlled_bus_on_winding_side)
      .object(std::move(terminal))
      .number(control->tap_min)
      .number(control->tap_max)
      .number(control->band_min)
      .number(control->band_max)
      .integer(control->ntp)
      .number(control->mva_base)
      .optional_number(control->winding_connection_angle)
      .finish();
}

// Computes the charging first, then the two nested objects, then a row of 28 values in key order.
// Optional groups such as ratings and solution do not change the shape of the row, so each branch
// has the same keys whatever it states.
ObjectRef branch_row(const tx::Branch& branch) {
  static const DictKeys<28> keys{{"name",       "from_id",    "to_id",      "r",          "x",
                                  "b",          "g_fr",       "b_fr",       "g_to",       "b_to",
                                  "rate_a",     "rate_b",     "rate_c",     "rating_sets", "c_rating_a",
                                  "c_rating_b", "c_rating_c", "tap",        "shift",      "in_service",
                                  "angmin",     "angmax",     "control",    "pf",         "qf",
                                  "pt",         "qt",         "uid"}};
  // Per-terminal charging as stated, else the total susceptance split evenly between the ends.
  const tx::BranchCharging charging =
      branch.charging ? *branch.charging : tx::BranchCharging{0.0, branch.b * 0.5, 0.0, branch.b * 0.5};
  // Both nested objects are finished and checked before the row begins, and are then moved into
  // it, so an early return here leaves no half-filled row behind.
  ObjectRef rating_sets = rating_set_rows(branch.rating_sets);
  if (!rating_sets) return {};
  ObjectRef control = control_row(branch.control);
  if (!control) return {};
  const auto& ratings = branch.current_ratings;
  const auto& solution = branch.solution;
  // The three current ratings share one optional record, so they are present or absent together.
  // The pointer to member picks the field, which keeps the presence test in one place.
  auto rating = [&](double tx::BranchCurrentRatings::*member) -> std::optional<double> {
    if (!ratings) return std::nullopt;
    return (*ratings).*member;
  };
  // Same scheme for the four flows: a branch without a solution gives an empty optional for `pf`,
  // `qf`, `pt` and `qt` alike, which keeps it apart from a solved branch whose flow is 0.0.
  auto flow = [&](double tx::BranchSolution::*member) -> std::optional<double> {
    if (!solution) return std::nullopt;
    return (*solution).*member;
  };
  // The `b` entry is the sum of the two terminal values, not `branch.b` itself. With no charging
  // record, a `b` of 0.04 becomes 0.02 at each end and sums back to 0.04. With a record of 0.01
  // and 0.03 the row also shows 0.04, and `branch.b` is not consulted, so `b`, `b_fr` and `b_to`
  // agree with each other.
  return DictRow(keys)
      .optional_str(branch.name)
      .integer(branch.from)
      .integer(branch.to)
      .number(branch.r)
      .number(branch.x)
      .number(charging.b_fr + charging.b_to)
      .number(charging.g_fr)
      .number(charging.b_fr)
      .number(charging.g_to)
      .number(charging.b_to)
      .number(branch.rate_a)
      .number(branch.rate_b)
      .number(branch.rate_c)
      .object(std::move(rating_sets))
      .optional_number(rating(&tx::BranchCurrentRatings::c_rating_a))
      .optional_number(rating(&tx::BranchCurrentRatings::c_rating_b))
      .optional_number(rating(&tx::BranchCurrentRatings::c_rating_c))
      .number(branch.tap)
      .number(branch.shift)
      .flag(branch.in_service)
      .number(branch.angmin)
      .number(branch.angmax)
      .object(std::move(control))
      .optional_number(flow(&tx::BranchSolution::pf))
      .optional_number(flow(&tx::BranchSolution::qf))
      .optional_number(flow(&tx::BranchSolution::pt))
      .optional_number(flow(&tx::BranchSolution::qt))
      .optional_str(branch.uid)
      .finish();
}

// --- Generators ---

ObjectRef caps_list(const tx::GeneratorCaps& caps) {
  // The caps reach Python as a bare list, so the position alone tells which value is which: `pc1`
  // is at index 0 and `apf` at index 10. Reordering this array would change the meaning for every
  // reader. It holds pointers, which stay valid because `caps` outlives the call.
  const std::array<const std::optional<double>*, 11> values{
      &caps.pc1,      &caps.pc2,     &caps.qc1min,  &caps.qc1max, &caps.qc2min, &caps.qc2max,
      &caps.ramp_agc, &caps.ramp_10, &caps.ramp_30, &caps.ramp_q, &caps.apf};
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::optional<double>& value = *values[i];
    // A missing value takes its place as None so that later ones do not shift. If only `ramp_30`
    // is set, the list still has 11 items, with the number at index 8 and None in the other ten.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), (value ? new_float(*value) : new_none()).release());
  }
  return list;
}

// `ncost` and the coefficients are passed on as stored and are not compared here, so the length of
// `coeffs` is whatever the vector holds, including zero.
ObjectRef cost_row(const std::optional<tx::GenCost>& cost) {
  if (!cost) return new_none();
  static const DictKeys<5> keys{{"model", "startup", "shutdown", "ncost", "coeffs"}};
  return DictRow(keys)
      .integer(cost->model)
      .number(cost->startup)
      .number(cost->shutdown)
      .integer(cost->ncost)
      .object(float_list(cost->coeffs))
      .finish();
}

// None for the whole entry means the generator has no such record. A record that exists but leaves
// its numbers out still gives a dictionary, with `participate` as its one required value.
ObjectRef active_power_control_row(const std::optional<tx::ActivePowerControl>& control) {
  if (!control) return new_none();
  static const DictKeys<5> keys{{"participate", "droop_percent", "participation_factor",
                                 "minimum_target_active_power_mw", "maximum_target_active_power_mw"}};
  return DictRow(keys)
      .flag(control->participate)
      .optional_number(control->droop_percent)
      .optional_number(control->participation_factor)
      .optional_number(control->minimum_target_active_power_mw)
      .optional_number(control->maximum_target_active_power_mw)
      .finish();
}

ObjectRef generator_row(const tx::Generator& generator) {
  static const DictKeys<18> keys{{"bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg",
                                  "mbase", "in_service", "voltage_regulation_on", "regulated_bus",
                                  "regulating_terminal", "caps", "cost", "active_power_control", "uid"}};
  // The terminal, the cost and the active power control can each fail with an exception pending,
  // so they are built one at a time and checked before any is moved into the row.
  ObjectRef terminal = component_identity_to_py_dict(generator.regulating_terminal);
  if (!terminal) return {};
  ObjectRef cost = cost_row(generator.cost);
  if (!cost) return {};
  ObjectRef active_power_control = active_power_control_row(generator.active_power_control);
  if (!active_power_control) return {};
  // The nested entries differ when nothing is stated: `caps` is then a list of 11 None values,
  // while `cost` and `active_power_control` are None themselves.
  return DictRow(keys)
      .integer(generator.bus)
      .shared(token_of(tx::k_energy_source_tokens, generator.energy_source))
      .number(generator.pg)
      .number(generator.qg)
      .number(generator.pmax)
      .number(generator.pmin)
      .number(generator.qmax)
      .number(generator.qmin)
      .number(generator.vg)
      .number(generator.mbase)
      .flag(generator.in_service)
      .flag(generator.voltage_regulation_on)
      .optional_integer(generator.regulated_bus)
      .object(std::move(terminal))
      .object(caps_list(generator.caps))
      .object(std::move(cost))
      .object(std::move(active_power_control))
      .optional_str(generator.uid)
      .finish();
}

// --- Complete rows ---

// The member `member` of the network's value tree as Python objects; only that member is written.
// Its floats reach Python as floats whatever their value, as in the summary rows (an infinite
// limit is `inf`, never the text a stored document writes for it).
ObjectRef complete_rows(PyObject* self, std::string_view member) {
  // `member` is a view captured by value; the callers below pass string literals, so the text
  // outlives the call.
  return with_shared_network(self, [member](const BalancedNetworkHandle& handle) {
    // The tree is a local that owns the values, and `tree.root()` is read while it still exists.
    // Convert to Python objects before leaving this lambda and do not return anything that points
    // into the tree.
    const core::json::ValueTree tree = facade::write_balanced_network_member_value(
        handle.inner.value().tables(), member, core::json::NonFiniteFloats::numbers);
    // The same name is used to write the member and to find it under the root, so the two steps
    // cannot drift apart.
    return json_member_to_python(tree.root(), member);
  });
}

}  // namespace

// The element list is a template argument, fixed at compile time, and the row function is an
// ordinary argument. Another summary collection needs just a row function and one line like these.
ObjectRef bus_rows(PyObject* self) { return summary_rows<&tx::BalancedNetworkTables::buses>(self, bus_row); }
ObjectRef load_rows(PyObject* self) { return summary_rows<&tx::BalancedNetworkTables::loads>(self, load_row); }
ObjectRef shunt_rows(PyObject* self) { return summary_rows<&tx::BalancedNetworkTables::shunts>(self, shunt_row); }
ObjectRef branch_rows(PyObject* self) { return summary_rows<&tx::BalancedNetworkTables::branches>(self, branch_row); }
ObjectRef switch_rows(PyObject* self) { return summary_rows<&tx::BalancedNetworkTables::switches>(self, switch_row); }
ObjectRef generator_rows(PyObject* self) {
  return summary_rows<&tx::BalancedNetworkTables::generators>(self, generator_row);
}

ObjectRef detailed_connectivity_rows(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) {
    const auto& connectivity = handle.inner.value().tables().detailed_connectivity;
    // None stands for a network without these records and leaves no exception pending, unlike the
    // empty reference that a refused borrow gives.
    if (!connectivity) return new_none();
    // This writer follows the plain float convention, in contrast to `complete_rows`, which asks
    // for non-finite floats as numbers. An infinite value is therefore None here but `inf` in the
    // rows of storage units or areas.
    const core::json::ValueTree tree = facade::write_detailed_connectivity_plain_value(connectivity->get());
    // The whole tree is converted, not one named member as in `complete_rows`, because the root
    // itself is the result.
    return json_value_to_py(tree.root());
  });
}

// The literals in these five functions are member names of the network's value tree, not the
// Python names, and the two need not match: `transformer_3w_rows` reads `transformers_3w`.
// Changing a literal changes which member is written and looked up.
ObjectRef static_var_compensator_rows(PyObject* self) { return complete_rows(self, "static_var_compensators"); }
ObjectRef storage_rows(PyObject* self) { return complete_rows(self, "storage"); }
ObjectRef hvdc_rows(PyObject* self) { return complete_rows(self, "hvdc"); }
ObjectRef transformer_3w_rows(PyObject* self) { return complete_rows(self, "transformers_3w"); }
ObjectRef area_rows(PyObject* self) { return complete_rows(self, "areas"); }

}  // namespace kelvane::py
