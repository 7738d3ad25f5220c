// The BMOPF tables copied from the network's records: terminal conventions, buses, line codes,
// lines, switches, capacitors, loads, generators, shunts and (consolidated) voltage sources.
#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "dist/bmopf/write/write_internal.h"
#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/switch_impedance.h"
#include "dist/model/terminal_roles.h"

namespace kelvane::dist {
namespace {

// The switch covers the enumerators; the return after it gives a defined result for a value
// outside them.
std::string_view configuration_text(DistConfiguration configuration) {
  switch (configuration) {
    case DistConfiguration::wye: return "WYE";
    case DistConfiguration::delta: return "DELTA";
    case DistConfiguration::single_phase: return "SINGLE_PHASE";
  }
  return "WYE";
}

// A voltage bound with a non-finite entry would read back as a bound of 0: it is left out.
bool bound_is_finite(BmopfWriter& writer, const FloatList& values, const std::string& label) {
  return emit_limit_vector(writer, values, label).has_value();
}

// Writes a per-phase or per-pair bound of a bus. A bound that is not stated and one refused as
// non-finite both leave the member out, the second through the check that also takes the label
// with the bus id.
void put_bus_bound_vector(BmopfWriter& writer, BmopfJsonObject& bus, const std::string& id, std::string_view member,
                          const std::optional<FloatList>& values) {
  if (!values) return;
  if (!bound_is_finite(writer, *values, "bus " + id + " " + std::string(member))) return;
  bus.insert_or_assign(std::string(member), finite_number_array(writer, *values, "bus " + std::string(member)));
}

void put_bus_bound_scalar(BmopfWriter& writer, BmopfJsonObject& bus, const std::string& id, std::string_view member,
                          std::optional<double> value) {
  if (!value) return;
  // The scalar is wrapped in a list of one so that it passes the same finiteness check as the
  // vectors, then written as a plain number.
  if (!bound_is_finite(writer, FloatList{*value}, "bus " + id + " " + std::string(member))) return;
  bus.insert_or_assign(std::string(member), finite_number_value(writer, *value, "bus " + std::string(member)));
}

// `v_min` or `v_max`: the scalar once per phase terminal, else the per-phase vector.
void put_phase_bound(BmopfWriter& writer, BmopfJsonObject& bus, const DistBus& record, std::string_view member,
                     std::optional<double> scalar, const std::optional<FloatList>& vector,
                     std::optional<core::json::Value> roles) {
  // The scalar has precedence over the vector, even when it is not finite: the member is then left
  // out and the vector is not tried.
  if (scalar) {
    // The count comes from the terminal roles. With terminals 1, 2, 3 and n, where n is neutral, a
    // scalar of 240 becomes [240, 240, 240].
    const std::size_t phases = phase_terminal_positions(record.terminals, roles).size();
    FloatList repeated(phases, *scalar);
    if (!bound_is_finite(writer, FloatList{*scalar}, "bus " + record.id + " " + std::string(member))) return;
    bus.insert_or_assign(std::string(member), finite_number_array(writer, repeated, member));
    return;
  }
  if (!vector) return;
  if (!bound_is_finite(writer, *vector, "bus " + record.id + " " + std::string(member))) return;
  bus.insert_or_assign(std::string(member), finite_number_array(writer, *vector, member));
}

// JSON has no NaN or infinity, so such a coordinate appears as null in the finding's details; a
// finite one keeps its stored float text.
core::DetailValue coordinate_detail(double value) {
  if (!std::isfinite(value)) return core::DetailValue::null();
  return core::DetailValue::from_json_text(core::json::float_text(value, core::json::FloatStyle::stored));
}

// ---- Voltage source consolidation ----

struct MergedMember {
  // The name and extras of a source folded into another, kept so that its dropped extras are still
  // reported under its own name.
  std::string name;
  Extras extras;
};

// One voltage source to write. `source` is a copy that consolidation may rewrite, and `merged` is
// empty for a source that absorbed no other.
struct EmissionSource {
  VoltageSource source;
  std::vector<MergedMember> merged;
};

// Phase number 0 to 2 of a one-character terminal name; `1`, `A` and `a` are the same phase. Names
// such as `n`, `4` or `10` give none. The terminal conventions of the document are not consulted
// here.
std::optional<std::size_t> phase_index(std::string_view terminal) {
  if (terminal.size() != 1) return std::nullopt;
  switch (terminal[0]) {
    case '1': case 'A': case 'a': return 0;
    case '2': case 'B': case 'b': return 1;
    case '3': case 'C': case 'c': return 2;
    default: return std::nullopt;
  }
}

// A source on one phase, reduced to what the merge needs. `other` is its second terminal, or empty
// when the source lists just one.
struct PhaseEntry {
  std::size_t phase = 0;
  std::string terminal;
  std::optional<std::string> other;
  double magnitude = 0;
  double angle = 0;
};

// Tells whether a source can take part in a merge, and extracts its phase. A source qualifies with
// one or two terminals of which exactly one is a phase, and without cost or power limits.
std::optional<PhaseEntry> phase_entry(const VoltageSource& source) {
  // Costs and power limits belong to the single source and could not be told apart in a merged
  // record, so a source that has them is not merged.
  if (source.energy_cost_rate) return std::nullopt;
  for (std::string_view key : {"p_min", "p_max", "q_min", "q_max", "cost", "energy_cost_rate"}) {
    if (source.extras.find(key)) return std::nullopt;
  }
  const StringList& map = source.terminal_map;
  if (map.empty() || map.size() > 2) return std::nullopt;
  std::optional<std::size_t> position;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (!phase_index(map[i])) continue;
    if (position) return std::nullopt;  // two phase terminals
    position = i;
  }
  if (!position) return std::nullopt;
  // Magnitudes and angles are matched to terminals by position. A list too short to reach the
  // phase terminal disqualifies the source instead of being read past its end.
  if (*position >= source.v_magnitude.size() || *position >= source.v_angle.size()) return std::nullopt;
  PhaseEntry entry;
  entry.phase = *phase_index(map[*position]);
  entry.terminal = map[*position];
  // With two terminals, `1 - *position` is the index of the other one. For the map {n, 2} the
  // position is 1, the phase is 1 and `other` is n.
  if (map.size() == 2) entry.other = map[1 - *position];
  entry.magnitude = source.v_magnitude[*position];
  entry.angle = source.v_angle[*position];
  return entry;
}

// The difference x - y in radians, brought into (-pi, pi] up to rounding. Example: x = -2pi/3 and
// y = 2pi/3 give -4pi/3; adding pi makes -pi/3, the correction below makes 5pi/3, and taking pi
// off leaves 2pi/3.
double wrapped_difference(double x, double y) {
  double r = std::fmod(x - y + std::numbers::pi, 2 * std::numbers::pi);
  // std::fmod keeps the sign of its first argument, so a negative remainder is lifted into the
  // range from 0 to 2pi.
  if (r < 0) r += 2 * std::numbers::pi;
  r -= std::numbers::pi;
  // -pi and pi are the same angle; settling on pi keeps rounding from deciding the sign for
  // opposite phasors.
  if (std::abs(r + std::numbers::pi) < 0x1p-52) r = std::numbers::pi;
  return r;
}

// Sorts a wrapped angle into classes: 0 for about equal, 1 for about a quarter turn, 2 and 3 for
// about +120 and -120 degrees, 4 for about opposite. Angles between the windows, such as 50
// degrees, have no class.
std::optional<int> angle_class(double r) {
  if (std::isnan(r)) return std::nullopt;
  const double m = std::abs(r);
  constexpr double pi = std::numbers::pi;
  if (m <= pi / 6) return 0;
  // Tested before the 120 degree window, which it overlaps: 100 degrees is within 15 of 90 and
  // within 30 of 120, and is taken as class 1.
  if (std::abs(m - pi / 2) <= pi / 12) return 1;
  if (std::abs(m - 2 * pi / 3) <= pi / 6) return r > 0 ? 2 : 3;
  if (std::abs(m - pi) <= pi / 12) return 4;
  return std::nullopt;
}

// Decides whether the phases look like one source. The entries must be in phase order, because the
// differences are taken around the cycle.
bool angles_balanced(const std::vector<PhaseEntry>& entries) {
  const auto good = [](std::optional<int> c) { return c && (*c == 0 || *c == 2 || *c == 3); };
  // Two phases may be about equal or about 120 degrees apart in either direction.
  if (entries.size() == 2) return good(angle_class(wrapped_difference(entries[0].angle, entries[1].angle)));
  if (entries.size() != 3) return false;
  const std::optional<int> a = angle_class(wrapped_difference(entries[0].angle, entries[1].angle));
  const std::optional<int> b = angle_class(wrapped_difference(entries[1].angle, entries[2].angle));
  const std::optional<int> c = angle_class(wrapped_difference(entries[2].angle, entries[0].angle));
  // Three phases need the same class all the way round. Angles 0, -120 and 120 give class 2 three
  // times, and the reverse sequence gives class 3 three times; 0, 0 and 120 give 0, 3 and 2 and
  // are refused.
  return good(a) && a == b && b == c;
}

// Joins the single-phase sources of a bus into one polyphase source where they fit together. A bus
// is merged whole or left as it is. The network is not changed, and the result keeps the order of
// its sources.
std::vector<EmissionSource> consolidate_voltage_sources(const MulticonductorNetworkTables& network) {
  std::vector<EmissionSource> records;
  records.reserve(network.sources.size());
  for (const VoltageSource& source : network.sources) records.push_back({source, {}});
  std::map<std::string, std::string> bus_ids;
  // Maps the lower-case id to the spelling of the bus record, so that a merged source names its
  // bus as the bus table does.
  for (const DistBus& bus : network.buses) bus_ids.insert_or_assign(core::ascii_lower(bus.id), bus.id);
  std::map<std::string, std::vector<std::size_t>> groups;
  // Bus names are compared without ASCII case, so sources on `Bus1` and `bus1` fall into one
  // group.
  for (std::size_t i = 0; i < network.sources.size(); ++i) groups[core::ascii_lower(network.sources[i].bus)].push_back(i);
  std::vector<bool> removed(records.size(), false);
  for (auto& [bus, members] : groups) {
    if (members.size() < 2) continue;
    // Name order makes the choice of the surviving source, and the order in which the others are
    // reported, independent of the input order. Equal names keep their network order.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return network.sources[a].name < network.sources[b].name;
    });
    std::vector<PhaseEntry> entries;
    bool clean = true;
    for (std::size_t index : members) {
      std::optional<PhaseEntry> entry = phase_entry(network.sources[index]);
      // One unsuitable source, or a second one on the same phase, rules out the whole bus; a
      // partial merge would still leave several sources there.
      if (!entry || std::any_of(entries.begin(), entries.end(),
                                [&](const PhaseEntry& e) { return e.phase == entry->phase; })) {
        clean = false;
        break;
      }
      entries.push_back(std::move(*entry));
    }
    if (!clean) continue;
    // `angles_balanced` relies on this order, and the merged terminal map is written in it.
    std::sort(entries.begin(), entries.end(), [](const PhaseEntry& a, const PhaseEntry& b) { return a.phase < b.phase; });
    const std::optional<std::string> neutral = entries.front().other;
    // Holds when the sources name the same second terminal, letter for letter, or when none of
    // them has one. A mix is not merged, since the result has room for one neutral.
    if (!std::all_of(entries.begin(), entries.end(), [&](const PhaseEntry& e) { return e.other == neutral; })) continue;
    if (!angles_balanced(entries)) continue;
    std::size_t primary = members.front();
    for (std::size_t index : members) {
      // The source called `source`, the name OpenDSS gives a circuit's own source, survives when
      // it is in the group; otherwise the first by name does.
      if (network.sources[index].name == "source") {
        primary = index;
        break;
      }
    }
    // Rewrites the copy in `records`. The values come from `entries`, so clearing the lists loses
    // nothing. Sources on {1, n}, {2, n} and {3, n} become one on {1, 2, 3, n} with four
    // magnitudes and four angles.
    EmissionSource& merged = records[primary];
    if (const auto id = bus_ids.find(bus); id != bus_ids.end()) merged.source.bus = id->second;
    merged.source.terminal_map.clear();
    merged.source.v_magnitude.clear();
    merged.source.v_angle.clear();
    for (const PhaseEntry& entry : entries) {
      merged.source.terminal_map.push_back(entry.terminal);
      merged.source.v_magnitude.push_back(entry.magnitude);
      merged.source.v_angle.push_back(entry.angle);
    }
    if (neutral) {
      // The shared terminal goes last with magnitude and angle 0, which keeps the three lists the
      // same length.
      merged.source.terminal_map.push_back(*neutral);
      merged.source.v_magnitude.push_back(0.0);
      merged.source.v_angle.push_back(0.0);
    }
    for (std::size_t index : members) {
      if (index == primary) continue;
      // The absorbed source leaves the output, but its extras travel with the survivor so that
      // they can still be tallied.
      merged.merged.push_back({network.sources[index].name, network.sources[index].extras});
      removed[index] = true;
    }
  }
  std::vector<EmissionSource> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!removed[i]) out.push_back(std::move(records[i]));
  }
  return out;
}

// Whether a kept `cost` value states the same numbers as the energy cost rate.
bool cost_matches(core::json::Value cost, const FloatList& rate) {
  // A plain number matches a rate list of one entry. The comparison is made on doubles, so an
  // integer 3 equals a rate of 3.0, unlike the stricter equality used in `adjust_cost_members`.
  if (cost.is_number()) return rate.size() == 1 && cost.as_number().as_double() == rate.front();
  if (!cost.is_array() || cost.size() != rate.size()) return false;
  for (std::size_t i = 0; i < rate.size(); ++i) {
    if (!cost.element(i).is_number() || cost.element(i).as_number().as_double() != rate[i]) return false;
  }
  return true;
}

// ---- Element tables ----

// The number of values a load lists per quantity, as the reader checks them: one per phase of a wye
// (its terminals but the last), one per terminal pair of a delta, one for a single-phase load.
std::size_t load_value_count(const DistLoad& load) {
  const std::size_t t = load.terminal_map.size();
  switch (load.configuration) {
    // The test for 0 is needed because the size is unsigned and 0 - 1 would wrap to a huge count.
    // Four terminals give 3 values.
    case DistConfiguration::wye: return t == 0 ? 0 : t - 1;
    // The number of terminal pairs: three terminals give 3 values, two give 1.
    case DistConfiguration::delta: return t == 0 ? 0 : t * (t - 1) / 2;
    case DistConfiguration::single_phase: return 1;
  }
  return t;  // not reached: the switch names every configuration
}

// A voltage or exponent that the record holds once stands for every one of the load's values.
FloatList load_values_for_count(const FloatList& values, std::size_t count) {
  // A `v_nom` of [230] for a load with 3 values becomes [230, 230, 230]. Lists of other lengths go
  // through unchanged, even when they do not match the count.
  if (values.size() == 1 && count > 1) return FloatList(count, values.front());
  return values;
}

// Writes the load table and collects, along the way, the loads whose OpenDSS model has no form of
// its own, so that they are reported together at the end. Bus references need the keys recorded by
// `emit_bmopf_buses`.
void emit_loads(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  if (network.loads.empty()) return;
  BmopfJsonObject table;
  // The loads of OpenDSS models 6 and 7, which OpenDSS solves otherwise once written.
  std::array<std::vector<std::string_view>, 2> lost;
  for (const DistLoad& load : network.loads) {
    const std::string label = "load " + load.name;
    const std::size_t count = load_value_count(load);
    // An OpenDSS model 3 load is the exponential load of exponents 0 and 2, which OpenDSS also
    // solves as model 3 outside vminpu..vmaxpu; models 6 and 7 have no form of their own.
    const std::uint64_t beyond = dss_load_model_beyond(load);
    // Index 0 holds the names for model 6 and index 1 those for model 7; the message loop at the
    // end relies on that. The views point into `network`, which outlives them.
    if (beyond == 6 || beyond == 7) lost[beyond == 6 ? 0 : 1].push_back(load.name);
    BmopfJsonObject object;
    object["bus"] = BmopfJson::text(bmopf_bus_key(writer, load.bus));
    object["terminal_map"] = string_array(load.terminal_map);
    object["configuration"] = BmopfJson::text(configuration_text(load.configuration));
    object["p_nom"] = finite_number_array(writer, load.p_nom, "load p_nom");
    object["q_nom"] = finite_number_array(writer, load.q_nom, "load q_nom");
    // Used for the voltages and model coefficients, which may be held once for the whole load.
    // `p_nom` and `q_nom` do not pass through it and are written with the entries they have.
    const auto put = [&](std::string_view member, const FloatList& values) {
      object.insert_or_assign(std::string(member), finite_number_array(writer, load_values_for_count(values, count),
                                                                       label + " " + std::string(member)));
    };
    std::visit(
        [&](const auto& model) {
          using Model = std::decay_t<decltype(model)>;
          if constexpr (std::is_same_v<Model, ConstantPowerModel>) {
            object["model"] = BmopfJson::text("CONSTANT_POWER");
            // Constant power does not depend on voltage, so an empty `v_nom` is left out here; the
            // other models write the member in any case.
            if (!model.v_nom.empty()) put("v_nom", model.v_nom);
          } else if constexpr (std::is_same_v<Model, ConstantCurrentModel>) {
            object["model"] = BmopfJson::text("CONSTANT_CURRENT");
            put("v_nom", model.v_nom);
          } else if constexpr (std::is_same_v<Model, ConstantImpedanceModel>) {
            object["model"] = BmopfJson::text("CONSTANT_IMPEDANCE");
            put("v_nom", model.v_nom);
          } else if constexpr (std::is_same_v<Model, ZipModel>) {
            // A ZIP record that stands for OpenDSS model 3 is written in its exponential form:
            // exponent 0 keeps the active power constant, and exponent 2 makes the reactive power
            // follow the square of the voltage.
            if (beyond == 3) {
              object["model"] = BmopfJson::text("EXPONENTIAL");
              put("v_nom", model.v_nom);
              // The exponents take the lengths of the ZIP lists they replace; `put` then widens a
              // single entry to the load's count.
              put("gamma_p", FloatList(model.alpha_p.size(), 0.0));
              put("gamma_q", FloatList(model.beta_z.size(), 2.0));
              return;
            }
            object["model"] = BmopfJson::text("ZIP");
            put("v_nom", model.v_nom);
            put("alpha_z", model.alpha_z);
            put("alpha_i", model.alpha_i);
            put("alpha_p", model.alpha_p);
            put("beta_z", model.beta_z);
            put("beta_i", model.beta_i);
            put("beta_p", model.beta_p);
          } else {
            object["model"] = BmopfJson::text("EXPONENTIAL");
            put("v_nom", model.v_nom);
            put("gamma_p", model.gamma_p);
            put("gamma_q", model.gamma_q);
          }
        },
        load.voltage_model.get());
    // The OpenDSS model number the voltage model states is no field lost.
    register_dropped_extras(writer, load.extras, label, dss_load_model_agrees(load) ? "model" : "");
    insert_unique(writer, table, "load", load.name, BmopfJson::object(std::move(object)));
  }
  document.insert_or_assign("load", BmopfJson::object(std::move(table)));
  // One finding per model lists the loads concerned, instead of one finding per load.
  for (std::size_t i = 0; i < lost.size(); ++i) {
    if (lost[i].empty()) continue;
    push_bare_finding(writer, k_emit_bmopf_value_substituted,
                      dss_load_model_lost_message(i == 0 ? 6 : 7, lost[i], "BMOPF",
                                                  i == 0 ? "CONSTANT_POWER" : "ZIP"));
  }
}

// Same length and equal entry by entry. NaN differs from itself, so lists that contain it do not
// count as equal.
bool equal_lists(const FloatList& a, const FloatList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Writes one pair of limits, active or reactive, from explicit bounds or from the setpoint. The
// schema has no setpoint field, so a setpoint without bounds is expressed as equal limits.
void put_generator_bounds(BmopfWriter& writer, BmopfJsonObject& object, const std::string& label, std::string_view min_key,
                          std::string_view max_key, const std::optional<FloatList>& lower,
                          const std::optional<FloatList>& upper, const FloatList& setpoint) {
  if (!lower && !upper) {
    if (setpoint.empty()) return;
    // Equal lower and upper limits fix the output: a setpoint of [5] gives a minimum of [5] and a
    // maximum of [5].
    object.insert_or_assign(std::string(min_key), finite_number_array(writer, setpoint, min_key));
    object.insert_or_assign(std::string(max_key), finite_number_array(writer, setpoint, max_key));
    return;
  }
  // When both bounds already equal the setpoint, nothing is lost, so no finding is raised.
  const bool pinned = lower && upper && equal_lists(*lower, setpoint) && equal_lists(*upper, setpoint);
  // A setpoint of zeros carries nothing worth a finding. The negated comparison also counts NaN as
  // nonzero.
  const bool nonzero = std::any_of(setpoint.begin(), setpoint.end(), [](double v) { return !(v == 0.0); });
  if (!setpoint.empty() && nonzero && !pinned) {
    push_writer_finding(writer.out, k_emit_bmopf_field_dropped, label,
                        label + ": explicit " + std::string(min_key) + "/" + std::string(max_key) +
                            " bounds win over the setpoint, which has no BMOPF field");
  }
  // The two sides are independent: one may be missing, or be refused by the limit check, while the
  // other is still written.
  if (lower) {
    if (auto values = emit_limit_vector(writer, *lower, label + " " + std::string(min_key))) {
      object.insert_or_assign(std::string(min_key), std::move(*values));
    }
  }
  if (upper) {
    if (auto values = emit_limit_vector(writer, *upper, label + " " + std::string(max_key))) {
      object.insert_or_assign(std::string(max_key), std::move(*values));
    }
  }
}

// Writes the generator table. Values may first be spread over the phase terminals, and the limits,
// costs and lists below are all read from that form. Needs the bus keys and terminal roles set by
// `emit_bmopf_buses`.
void emit_generators(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  if (network.generators.empty()) return;
  BmopfJsonObject table;
  for (const DistGenerator& stated : network.generators) {
    const std::string label = "generator " + stated.name;
    // A one-phase generator on two phase conductors states its values once per phase terminal,
    // as the schema asks; the reader takes them back as one.
    const std::size_t terminal_phases = bmopf_phase_count(writer, stated.terminal_map);
    // A two-terminal delta has a single phase pair, so it is treated like a single-phase
    // generator. A setpoint of [10] on two phase terminals becomes [5, 5], whose sum is still 10.
    const bool spread = terminal_phases > 1 && (stated.configuration == DistConfiguration::single_phase ||
                                                (stated.configuration == DistConfiguration::delta &&
                                                 stated.terminal_map.size() == 2));
    DistGenerator spread_form;
    if (spread) {
      spread_form = stated;
      for (FloatList* list : {&spread_form.p_nom, &spread_form.q_nom}) {
        *list = per_phase_terminal(*list, terminal_phases, true);
      }
      for (auto* bound :
           {&spread_form.p_min, &spread_form.p_max, &spread_form.q_min, &spread_form.q_max, &spread_form.s_max}) {
        // Limits on power are divided like the setpoints, so setpoint and bounds stay comparable
        // in `put_generator_bounds`.
        if (*bound) **bound = per_phase_terminal(**bound, terminal_phases, true);
      }
      // The current limit is repeated, since the same current passes through both conductors.
      if (spread_form.i_max) *spread_form.i_max = per_phase_terminal(*spread_form.i_max, terminal_phases, false);
    }
    const DistGenerator& generator = spread ? spread_form : stated;
    BmopfJsonObject object;
    put_generator_bounds(writer, object, label, "p_min", "p_max", generator.p_min, generator.p_max, generator.p_nom);
    put_generator_bounds(writer, object, label, "q_min", "q_max", generator.q_min, generator.q_max, generator.q_nom);
    // The number of cost entries follows the active power list, after spreading. Without one it
    // falls back to the number of terminals, and then to 1, so a defaulted cost is not an empty
    // list.
    std::size_t phases = generator.p_nom.size();
    if (phases == 0) phases = generator.terminal_map.size();
    if (phases == 0) phases = 1;
    FloatList cost;
    if (!generator.cost) {
      push_bare_finding(writer, k_emit_bmopf_value_defaulted, label + ": no generation cost in the source; emitted cost 0");
      cost.assign(phases, 0.0);
    } else if (generator.cost->size() == 1) {
      // A single cost is repeated, not divided as the powers are: a cost of [3] with two power
      // entries becomes [3, 3].
      cost.assign(phases, generator.cost->front());
    } else {
      cost = *generator.cost;
      // A list of another length is written unchanged with a finding, because there is no rule for
      // matching its entries to phases.
      if (cost.size() != phases) {
        push_bare_finding(writer, k_emit_bmopf_value_substituted,
                          label + ": cost states " + std::to_string(cost.size()) + " entries for " +
                              std::to_string(phases) + " phases; emitted as stated");
      }
    }
    // Written as `cost` for both versions; `adjust_cost_members` renames it to `energy_cost_rate`
    // later for 0.2.0.
    object["cost"] = finite_number_array(writer, cost, "generator cost");
    if (generator.s_max) {
      if (auto values = emit_limit_vector(writer, *generator.s_max, label + " s_max")) object["s_max"] = std::move(*values);
    }
    if (generator.i_max) {
      if (auto values = emit_limit_vector(writer, *generator.i_max, label + " i_max")) object["i_max"] = std::move(*values);
    }
    object["bus"] = BmopfJson::text(bmopf_bus_key(writer, generator.bus));
    object["configuration"] = BmopfJson::text(configuration_text(generator.configuration));
    object["terminal_map"] = string_array(generator.terminal_map);
    if (generator.configuration == DistConfiguration::delta) {
      push_bare_finding(writer, k_emit_bmopf_value_substituted,
                        label + ": the BMOPF formulation covers WYE generators; DELTA emitted as written");
    }
    register_dropped_extras(writer, generator.extras, label);
    insert_unique(writer, table, "generator", generator.name, BmopfJson::object(std::move(object)));
  }
  document.insert_or_assign("generator", BmopfJson::object(std::move(table)));
}

// Writes the shunt table with conductance and susceptance as matrices of one common size.
void emit_shunts(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  if (network.shunts.empty()) return;
  BmopfJsonObject table;
  for (const DistShunt& shunt : network.shunts) {
    BmopfJsonObject object;
    object["bus"] = BmopfJson::text(bmopf_bus_key(writer, shunt.bus));
    object["terminal_map"] = string_array(shunt.terminal_map);
    // The larger of the two sizes, and at least 1. A shunt with an empty G and a 3 by 3 B gets two
    // matrices of size 3; one with neither gets size 1.
    const std::size_t n = std::max<std::size_t>({shunt.g.size(), shunt.b.size(), 1});
    if (shunt.g.empty() && shunt.b.empty()) {
      push_bare_finding(writer, k_emit_bmopf_value_defaulted,
                        "shunt " + shunt.name + ": no admittance matrix; emitted as 1 conductor zero admittance");
    } else if (shunt.g.empty() || shunt.b.empty()) {
      push_bare_finding(writer, k_emit_bmopf_value_defaulted,
                        "shunt " + shunt.name + ": G and B sizes disagree; the empty one emitted as zeros");
    }
    emit_square_matrix(writer, object, "G", shunt.g, n, shunt.name);
    emit_square_matrix(writer, object, "B", shunt.b, n, shunt.name);
    register_dropped_extras(writer, shunt.extras, "shunt " + shunt.name);
    insert_unique(writer, table, "shunt", shunt.name, BmopfJson::object(std::move(object)));
  }
  document.insert_or_assign("shunt", BmopfJson::object(std::move(table)));
}

// The extras of a source without the listed keys.
Extras extras_without(const Extras& extras, std::initializer_list<std::string_view> keys) {
  const core::json::Value object = extras.object();
  // Extras that hold no object come back as empty extras.
  if (!object.is_object()) return {};
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view name = object.member_name(i);
    if (std::find(keys.begin(), keys.end(), name) != keys.end()) continue;
    builder.key(name);
    builder.value(object.member_value(i));
  }
  builder.end_object();
  return Extras(builder.finish());
}

// Writes the sources after consolidation. The table is written even when it is empty, together
// with the finding that a source is missing.
void emit_voltage_sources(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  const std::vector<EmissionSource> records = consolidate_voltage_sources(network);
  if (records.empty()) {
    push_bare_finding(writer, k_emit_bmopf_source_count, "network has no voltage source; BMOPF requires exactly one");
  }
  BmopfJsonObject table;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const VoltageSource& source = records[k].source;
    const std::string label = "voltage source " + source.name;
    // The first source is accepted as the one expected; each further one gets a finding that
    // states the total, and is still written.
    if (k >= 1) {
      push_bare_finding(writer, k_emit_bmopf_source_count,
                        label + ": the BMOPF formulation expects exactly one source; this network has " +
                            std::to_string(records.size()));
    }
    BmopfJsonObject object;
    object["v_magnitude"] = finite_number_array(writer, source.v_magnitude, "voltage_source v_magnitude");
    object["v_angle"] = finite_number_array(writer, source.v_angle, "voltage_source v_angle");
    object["bus"] = BmopfJson::text(bmopf_bus_key(writer, source.bus));
    object["terminal_map"] = string_array(source.terminal_map);
    // A working copy from which the members written below are removed, so that
    // `register_dropped_extras` sees just what is really left over.
    Extras kept = source.extras;
    if (source.energy_cost_rate) {
      object["energy_cost_rate"] =
          finite_number_array(writer, *source.energy_cost_rate, "voltage source energy cost rate");
      // The typed rate wins over a `cost` kept in the extras. A `cost` with the same numbers is
      // dropped silently; a different one raises a finding.
      if (const std::optional<core::json::Value> cost = kept.find("cost");
          cost && !cost_matches(*cost, *source.energy_cost_rate)) {
        push_writer_finding(writer.out, k_emit_bmopf_field_dropped, label,
                            label + ": `cost` differs from the written `energy_cost_rate`; dropped from the output");
      }
      kept = extras_without(kept, {"energy_cost_rate", "cost"});
    }
    // Reached with a `cost` just when there is no typed rate, because the branch above strips it.
    // The value is copied as it stands, and `adjust_cost_members` names or moves it for the
    // version.
    if (const std::optional<core::json::Value> cost = kept.find("cost")) {
      object["cost"] = BmopfJson::copy_of(*cost);
      kept = extras_without(kept, {"cost"});
    }
    register_dropped_extras(writer, kept, label);
    // Extras of the absorbed sources are registered under those sources' names, not under that of
    // the survivor.
    for (const MergedMember& member : records[k].merged) {
      register_dropped_extras(writer, member.extras, "voltage source " + member.name);
    }
    insert_unique(writer, table, "voltage source", source.name, BmopfJson::object(std::move(object)));
  }
  document.insert_or_assign("voltage_source", BmopfJson::object(std::move(table)));
}

}  // namespace

// Has to run before `emit_bmopf_buses`, which reads the terminal roles back from the document.
// Without this member, phases would be counted with the default roles.
void emit_bmopf_terminal_conventions(BmopfWriter& /*writer*/, const MulticonductorNetworkTables& network,
                                     BmopfJsonObject& document) {
  // Conventions kept from the source are written as they are and take the place of the derived
  // ones.
  if (const std::optional<core::json::Value> kept = network.extras.find("bmopf_terminal_conventions");
      kept && kept->is_object()) {
    document.insert_or_assign("terminal_conventions", BmopfJson::copy_of(*kept));
    return;
  }
  const std::vector<std::string> non_phase = non_phase_terminals(network.buses);
  const std::set<std::string, std::less<>> neutral_names(non_phase.begin(), non_phase.end());
  StringList phase;
  StringList neutral;
  std::set<std::string, std::less<>> seen;
  for (const DistBus& bus : network.buses) {
    for (const std::string& terminal : bus.terminals) {
      // A name is classified once, at its first appearance over the buses, so the lists hold no
      // duplicates and follow the order of appearance. Buses {1, 2, n} and {2, 3} give phases 1,
      // 2, 3 and, if n is not a phase terminal, neutral n.
      if (!seen.insert(terminal).second) continue;
      (neutral_names.contains(terminal) ? neutral : phase).push_back(terminal);
    }
  }
  // Without terminals there is nothing to state, and the member is left out rather than written
  // with two empty lists.
  if (phase.empty() && neutral.empty()) return;
  BmopfJsonObject conventions;
  conventions["phase"] = string_array(phase);
  conventions["neutral"] = string_array(neutral);
  document.insert_or_assign("terminal_conventions", BmopfJson::object(std::move(conventions)));
}

// Counts the phase conductors of a terminal map using the roles stored by `emit_bmopf_buses`.
// Called earlier than that, it would count with the default roles.
std::size_t bmopf_phase_count(const BmopfWriter& writer, const TerminalList& terminal_map) {
  const std::optional<core::json::Value> roles =
      writer.terminal_roles ? std::optional<core::json::Value>(writer.terminal_roles->root()) : std::nullopt;
  return phase_terminal_positions(terminal_map, roles).size();
}

// Turns a value held once into one per phase terminal. With two phases, [10] becomes [5, 5] when
// `split` is set, as for powers, and [10, 10] otherwise, as for currents. Lists that already have
// several entries, and a single phase, go through unchanged.
FloatList per_phase_terminal(const FloatList& values, std::size_t phases, bool split) {
  if (values.size() != 1 || phases < 2) return values;
  return FloatList(phases, split ? values.front() / static_cast<double>(phases) : values.front());
}

// Stores the terminal roles first and then writes the buses, recording the key of each. Later
// steps depend on both, so this has to come after the terminal conventions and before the tables
// that refer to buses.
void emit_bmopf_buses(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  // The bus step and the elements read the conventions the document states (none: the default
  // roles).
  writer.terminal_roles.reset();
  if (const auto found = document.find("terminal_conventions"); found != document.end()) {
    // The conventions were built as `BmopfJson`, while the role functions take a
    // `core::json::Value`. Writing them on a tree builder converts one into the other, and the
    // writer keeps the tree for later counts.
    core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
    write_bmopf_json(builder, found->second);
    writer.terminal_roles = builder.finish();
  }
  const std::optional<core::json::Value> roles =
      writer.terminal_roles ? std::optional<core::json::Value>(writer.terminal_roles->root()) : std::nullopt;
  BmopfJsonObject table;
  for (const DistBus& record : network.buses) {
    BmopfJsonObject bus;
    bus["terminal_names"] = string_array(record.terminals);
    // Left out when no terminal is grounded, so an empty list does not appear.
    if (!record.grounded.empty()) bus["perfectly_grounded_terminals"] = string_array(record.grounded);
    put_phase_bound(writer, bus, record, "v_min", record.v_min, record.v_min_phase, roles);
    put_phase_bound(writer, bus, record, "v_max", record.v_max, record.v_max_phase, roles);
    put_bus_bound_vector(writer, bus, record.id, "vpn_min", record.vpn_min);
    put_bus_bound_vector(writer, bus, record.id, "vpn_max", record.vpn_max);
    put_bus_bound_vector(writer, bus, record.id, "vpp_min", record.vpp_min);
    put_bus_bound_vector(writer, bus, record.id, "vpp_max", record.vpp_max);
    put_bus_bound_scalar(writer, bus, record.id, "vpos_min", record.vpos_min);
    put_bus_bound_scalar(writer, bus, record.id, "vpos_max", record.vpos_max);
    put_bus_bound_scalar(writer, bus, record.id, "vneg_max", record.vneg_max);
    put_bus_bound_scalar(writer, bus, record.id, "vzero_max", record.vzero_max);
    put_bus_bound_scalar(writer, bus, record.id, "vn_max", record.vn_max);
    // The bus entry has no member for the location, which is carried by the geographic sidecar in
    // `extras`. This step just reports coordinates that cannot be carried there.
    if (record.location && (!std::isfinite(record.location->x) || !std::isfinite(record.location->y))) {
      core::DiagnosticDetails details;
      details.emplace("bus", core::DetailValue::string(record.id));
      details.emplace("x", coordinate_detail(record.location->x));
      details.emplace("y", coordinate_detail(record.location->y));
      push_writer_finding(writer.out, k_emit_bmopf_bus_location_dropped, "bus " + record.id,
                          "bus " + record.id + ": nonfinite location cannot be written to GeoJSON", std::move(details));
    }
    register_dropped_extras(writer, record.extras, "bus " + record.id);
    const std::string key = insert_unique(writer, table, "bus", record.id, BmopfJson::object(std::move(bus)));
    // Recorded under the id of the record, so that references resolve to the key actually used in
    // the table.
    writer.bus_keys.record(record.id, key);
  }
  // Written even when the network has no buses, unlike the tables that return early.
  document.insert_or_assign("bus", BmopfJson::object(std::move(table)));
}

// The first element of a name wins in both maps; later ones with the same name, or the same name
// in other case, do not change existing references.
void BmopfTableKeys::record(std::string_view name, const std::string& key) {
  if (!exact_.contains(name)) exact_.emplace(std::string(name), key);
  folded_.try_emplace(core::ascii_lower(name), key);
}

// The exact name is tried first so that `a` and `A`, both recorded, each find their own key. With
// `Bus1` alone recorded, `BUS1` finds it through the folded map. A reference that matches neither
// is returned unchanged.
std::string BmopfTableKeys::key_for(std::string_view reference) const {
  if (const auto found = exact_.find(reference); found != exact_.end()) return found->second;
  if (const auto found = folded_.find(core::ascii_lower(reference)); found != folded_.end()) return found->second;
  return std::string(reference);
}

std::string bmopf_bus_key(const BmopfWriter& writer, std::string_view bus) { return writer.bus_keys.key_for(bus); }

// Writes line codes, lines and switches. The line codes come first because lines look up their
// keys, and the bus keys must have been recorded earlier. A table without records is not written.
void emit_bmopf_branch_tables(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  if (!network.linecodes.empty()) {
    BmopfJsonObject table;
    for (const DistLineCode& code : network.linecodes) {
      const std::string label = "linecode " + code.name;
      if (code.r_series.empty() && code.x_series.empty()) {
        push_bare_finding(writer, k_emit_bmopf_value_defaulted,
                          label + ": no series matrix; emitted as 1 conductor zero impedance");
      } else if (code.r_series.empty() || code.x_series.empty()) {
        push_bare_finding(writer, k_emit_bmopf_value_defaulted,
                          label + ": R_series and X_series sizes disagree; the empty one emitted as zeros");
      }
      // Both series matrices get the larger size, and at least 1. An empty resistance beside a 3
      // by 3 reactance therefore becomes 3 by 3 as well.
      const std::size_t n = std::max<std::size_t>({code.r_series.size(), code.x_series.size(), 1});
      BmopfJsonObject object;
      emit_square_matrix(writer, object, "R_series", code.r_series, n, code.name);
      emit_square_matrix(writer, object, "X_series", code.x_series, n, code.name);
      emit_matrix_entries(writer, object, "G_from", code.g_from, code.name);
      emit_matrix_entries(writer, object, "G_to", code.g_to, code.name);
      emit_matrix_entries(writer, object, "B_from", code.b_from, code.name);
      emit_matrix_entries(writer, object, "B_to", code.b_to, code.name);
      if (code.i_max) {
        if (auto values = emit_limit_vector(writer, *code.i_max, label + " i_max")) object["i_max"] = std::move(*values);
      }
      if (code.s_max) {
        if (auto values = emit_limit_vector(writer, *code.s_max, label + " s_max")) object["s_max"] = std::move(*values);
      }
      if (code.source) object["source"] = BmopfJson::text(*code.source);
      register_dropped_extras(writer, code.extras, label);
      const std::string key = insert_unique(writer, table, "linecode", code.name, BmopfJson::object(std::move(object)));
      writer.linecode_keys.record(code.name, key);
    }
    document.insert_or_assign("linecode", BmopfJson::object(std::move(table)));
  }
  if (!network.lines.empty()) {
    BmopfJsonObject table;
    for (const DistLine& line : network.lines) {
      const std::string label = "line " + line.name;
      BmopfJsonObject object;
      object["length"] = finite_number_value(writer, line.length, "line length");
      // Resolved through the recorded keys, since the reference may differ from the code's name in
      // case, and the key may differ from the name.
      object["linecode"] = BmopfJson::text(writer.linecode_keys.key_for(line.linecode));
      object["bus_from"] = BmopfJson::text(bmopf_bus_key(writer, line.bus_from));
      object["bus_to"] = BmopfJson::text(bmopf_bus_key(writer, line.bus_to));
      object["terminal_map_from"] = string_array(line.terminal_map_from);
      object["terminal_map_to"] = string_array(line.terminal_map_to);
      if (line.i_max) {
        if (auto values = emit_limit_vector(writer, *line.i_max, label + " i_max")) object["i_max"] = std::move(*values);
      }
      if (line.s_max) {
        if (auto values = emit_limit_vector(writer, *line.s_max, label + " s_max")) object["s_max"] = std::move(*values);
      }
      // The class a line read from an OpenDSS series reactor names is what the line is: a branch.
      register_dropped_extras(writer, line.extras, label, "class");
      insert_unique(writer, table, "line", line.name, BmopfJson::object(std::move(object)));
    }
    document.insert_or_assign("line", BmopfJson::object(std::move(table)));
  }
  if (!network.switches.empty()) {
    BmopfJsonObject table;
    // A switch record has no impedance: a switch read from an OpenDSS line that holds one (its line
    // code, length and unit after switch=y) is written without it.
    std::map<std::string, const DistLineCode*> codes;
    // The first code of a name wins, as it does in `BmopfTableKeys`, and names are compared
    // without ASCII case. The pointers refer to records in `network`.
    for (const DistLineCode& code : network.linecodes) codes.try_emplace(core::ascii_lower(code.name), &code);
    std::size_t impedances = 0;
    for (const DistSwitch& element : network.switches) {
      const std::string label = "switch " + element.name;
      const DistLineCode* code = nullptr;
      // `code` stays null when the switch names no line code or names one the network does not
      // have; the impedance test is still made, with that null.
      if (const std::optional<std::string> name = dss_switch_applied_linecode(element)) {
        if (const auto found = codes.find(core::ascii_lower(*name)); found != codes.end()) code = found->second;
      }
      // Counted, not reported one by one: a single finding after the loop gives the number of
      // switches.
      if (dss_switch_series_impedance(element, code)) ++impedances;
      BmopfJsonObject object;
      object["bus_from"] = BmopfJson::text(bmopf_bus_key(writer, element.bus_from));
      object["bus_to"] = BmopfJson::text(bmopf_bus_key(writer, element.bus_to));
      object["terminal_map_from"] = string_array(element.terminal_map_from);
      object["terminal_map_to"] = string_array(element.terminal_map_to);
      // The flag is stored as a JSON boolean, true for an open switch.
      object["open_switch"] = BmopfJson{element.open};
      if (element.i_max) {
        if (auto values = emit_limit_vector(writer, *element.i_max, label + " i_max")) object["i_max"] = std::move(*values);
      }
      register_dropped_extras(writer, element.extras, label);
      insert_unique(writer, table, "switch", element.name, BmopfJson::object(std::move(object)));
    }
    if (impedances > 0) {
      core::DiagnosticDetails details;
      details.emplace("switches", core::DetailValue::unsigned_integer(impedances));
      push_writer_finding(writer.out, k_emit_bmopf_field_dropped, "switch",
                          std::to_string(impedances) + (impedances == 1 ? " switch holds" : " switches hold") +
                              " a series impedance (a line code, length or unit after switch=y), which the BMOPF "
                              "switch has no field for; the impedance is not carried",
                          std::move(details));
    }
    document.insert_or_assign("switch", BmopfJson::object(std::move(table)));
  }
}

// Writes the load, generator, shunt and voltage source tables. The order fixes the sequence of the
// findings, not the layout of the document, whose members are kept in name order. The bus step
// must have run, for the keys and the phase roles.
void emit_bmopf_element_tables(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  emit_loads(writer, network, document);
  emit_generators(writer, network, document);
  emit_shunts(writer, network, document);
  emit_voltage_sources(writer, network, document);
}

// Kept apart from the other element tables so that the caller decides whether and where capacitors
// are written: `document` is whatever object it passes. Bus references need the recorded bus keys,
// and a network without capacitors leaves the object untouched.
void emit_bmopf_capacitors(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document) {
  if (network.capacitors.empty()) return;
  BmopfJsonObject table;
  for (const DistCapacitor& capacitor : network.capacitors) {
    BmopfJsonObject object;
    object["bus"] = BmopfJson::text(bmopf_bus_key(writer, capacitor.bus));
    object["terminal_map"] = string_array(capacitor.terminal_map);
    object["configuration"] = BmopfJson::text(configuration_text(capacitor.configuration));
    // The rated power is one number for the whole capacitor, so it is not spread over the phases.
    object["q_rated"] = finite_number_value(writer, capacitor.q_rated, "capacitor q_rated");
    object["v_nom"] = finite_number_value(writer, capacitor.v_nom, "capacitor v_nom");
    register_dropped_extras(writer, capacitor.extras, "capacitor " + capacitor.name);
    insert_unique(writer, table, "capacitor", capacitor.name, BmopfJson::object(std::move(object)));
  }
  document.insert_or_assign("capacitor", BmopfJson::object(std::move(table)));
}

}  // namespace kelvane::dist
