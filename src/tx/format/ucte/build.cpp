// The UCTE-DEF network build: nodes into buses, areas, loads and generators; regulation records
// and special descriptions merged into the transformers; the network assembled.
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/json/writer.h"
#include "core/source/huge_pages.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/ucte/findings.h"
#include "tx/format/ucte/reader_internal.h"

namespace kelvane::tx::ucte_detail {
namespace {

// The limit, in MW or MVAr, for a generator that states none. UCTE counts generation as negative,
// so it is used as +9999 for a minimum and -9999 for a maximum until the signs are turned.
constexpr double k_unset_limit = 9999;

std::string quoted_build_id(const UcteElementId& id) { return ucte_quoted(format_ucte_element_id(id)); }

void node_finding(FindingCollector& findings, const core::DiagnosticInfo& entry, const NodeRecord& node,
                  std::string_view detail) {
  push_ucte_finding(findings, entry, node.position, core::str_cat("node ", ucte_quoted(node.code.text), " ", detail));
}

// An absent value writes no key at all, while a value that is stated but not finite keeps its key
// with a null. A reader of the extras can tell the two apart.
void put_ucte_number(core::json::TreeBuilder& builder, std::string_view key, std::optional<double> value) {
  if (!value) return;
  builder.key(key);
  if (std::isfinite(*value)) {
    builder.f64_number(*value);
  } else {
    builder.null_value();
  }
}

Extras bus_extras(const NodeRecord& node) {
  // Tests the same fields that are written below, so that a node with nothing to keep gets empty
  // extras and not an empty object. A field added below must be added here too, or a node that
  // states only that field loses it. A stated 0 counts as present.
  const bool any = node.name || node.status == 1 || node.plant_type || node.number(primary_control_static) ||
                   node.number(primary_control_power) || node.number(short_circuit_power) || node.number(xr_ratio);
  if (!any) return Extras{};
  core::json::TreeBuilder builder;
  builder.begin_object();
  if (node.name) {
    builder.key("ucte_geographical_name");
    builder.string_value(*node.name);
  }
  if (node.status == 1) {
    builder.key("ucte_node_status");
    builder.u64_value(1);
  }
  if (node.plant_type) {
    builder.key("ucte_power_plant_type");
    // The type is a single character, so the string is a view of length one on it.
    builder.string_value(std::string_view{&*node.plant_type, 1});
  }
  put_ucte_number(builder, "ucte_primary_control_static", node.number(primary_control_static));
  put_ucte_number(builder, "ucte_primary_control_power", node.number(primary_control_power));
  put_ucte_number(builder, "ucte_short_circuit_power", node.number(short_circuit_power));
  put_ucte_number(builder, "ucte_xr_ratio", node.number(xr_ratio));
  builder.end_object();
  return Extras{builder.finish()};
}

// The regulation objects and description lines read here are put into the entry by regulations()
// and special_descriptions(), so both must have run before. The order code is written for each
// transformer, so the object is never empty.
Extras transformer_extras(const BranchEntry& entry) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key("ucte_order_code");
  builder.string_value(entry.id.order);
  if (entry.equivalent) {
    builder.key("ucte_equivalent");
    builder.bool_value(true);
  }
  {
    put_ucte_number(builder, "ucte_rated_voltage_1", entry.rated_voltage_1);
    put_ucte_number(builder, "ucte_nominal_power", entry.nominal_power);
    if (entry.phase_regulation) {
      builder.key("ucte_phase_regulation");
      builder.value(entry.phase_regulation->root());
    }
    if (entry.angle_regulation) {
      builder.key("ucte_angle_regulation");
      builder.value(entry.angle_regulation->root());
    }
    if (!entry.special_descriptions.empty()) {
      builder.key("ucte_special_description");
      builder.begin_array(entry.special_descriptions.size());
      for (const std::string& line : entry.special_descriptions) builder.string_value(line);
      builder.end_array();
    }
  }
  builder.end_object();
  return Extras{builder.finish()};
}

Extras coupler_extras(const CouplerEntry& entry) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  if (entry.name) {
    builder.key("ucte_element_name");
    builder.string_value(*entry.name);
  }
  builder.key("ucte_order_code");
  builder.string_value(entry.order);
  builder.end_object();
  return Extras{builder.finish()};
}

// The number of tap positions for `n` steps to either side of the neutral one: 2 * 16 + 1 = 33 for
// an `n` of 16 or -16. The sign is removed in unsigned arithmetic, because negating the smallest
// 64-bit integer would overflow.
std::uint32_t tap_positions(std::int64_t n) {
  const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  constexpr std::uint64_t k_max = std::numeric_limits<std::uint32_t>::max();
  // From half the 32-bit range on, the result is held at the largest value, so a huge count cannot
  // wrap around to a small one.
  if (magnitude >= k_max / 2) return static_cast<std::uint32_t>(k_max);
  return static_cast<std::uint32_t>(2 * magnitude + 1);
}

double magnitude_of(std::int64_t n) { return std::fabs(static_cast<double>(n)); }

// The angle (radians) and ratio of an angle regulation at tap `tap` over the phase ratio `a`.
std::pair<double, double> angle_at(const AngleRegulation& angle, double tap, double a) {
  // `du` is the voltage step in percent per tap, so `t` is the added voltage as a fraction. The
  // callers make sure that `du` and `theta` are stated before they come here.
  const double t = tap * *angle.du / 100.0;
  const double theta = *angle.theta / k_degrees_per_radian;
  // Asymmetric: a voltage of length `t` at angle `theta` is added to one of length `a`, and the
  // sum gives the angle and the ratio. Ten taps of 1 % at 90 degrees with `a` = 1 give atan2(0.1,
  // 1), about 5.71 degrees, and a ratio of about 1.005.
  if (!angle.symmetric) {
    return {std::atan2(t * std::sin(theta), t * std::cos(theta) + a),
            std::hypot(t * std::sin(theta), t * std::cos(theta) + a)};
  }
  // Symmetric: the added voltage is split in two halves, `s` being half of its crosswise part.
  // With `a` = 1, `k` is 1, so both angles are equal and the ratio stays 1: ten taps of 1 % at 90
  // degrees give 2 * atan2(0.05, 1), about 5.72 degrees. `a` must not be zero, which the caller
  // ensures.
  const double k = 2.0 / a - 1.0;
  const double s = t * std::sin(theta) * 0.5;
  const double phi = std::atan2(s, t * std::cos(theta) + 1.0) + std::atan2(k * s, t * std::cos(theta) + 1.0);
  return {phi, a * std::sqrt((k * s * s * k + 1.0) / (s * s + 1.0))};
}

// Keeps references to the parsed tables and the findings, so both must outlive it. The methods
// change the tables in place: regulations and descriptions are stored in the transformer entries,
// which build_ucte_network turns into branches afterwards.
class NetworkBuild {
 public:
  NetworkBuild(Tables& tables, FindingCollector& findings) : tables_(tables), findings_(findings) {}

  void nodes(std::vector<Area>& areas, std::vector<Bus>& buses, std::vector<Generator>& generators,
             std::vector<Load>& loads);
  void regulations();
  void special_descriptions();
  void summaries();

 private:
  void generator(const NodeRecord& node, std::uint64_t bus, double base_kv, bool regulating,
                 std::vector<Generator>& generators);
  void regulate(BranchEntry& entry, RegulationRecord& record);

  Tables& tables_;
  FindingCollector& findings_;
};

void NetworkBuild::nodes(std::vector<Area>& areas, std::vector<Bus>& buses, std::vector<Generator>& generators,
                         std::vector<Load>& loads) {
  // Holds the area number for each country letter, with 0 for a letter not met yet. Areas are thus
  // created when their first node appears and numbered from 1 in that order. The mask on the index
  // keeps it inside the 128 entries.
  std::array<std::uint64_t, 128> area_of_letter{};
  core::reserve_large(buses, tables_.nodes.size());
  // The tables are sized once (a large case would otherwise hold up to twice its loads), from the
  // counts the line pass kept.
  core::reserve_large(loads, tables_.load_count);
  core::reserve_large(generators, tables_.generator_count);
  for (std::size_t index = 0; index < tables_.nodes.size(); ++index) {
    const NodeRecord& node = tables_.nodes[index];
    // Bus numbers follow the node order and start at 1.
    const std::uint64_t id = index + 1;
    const char letter = node.code.country();
    const std::string_view code = *ucte_country_code(static_cast<unsigned char>(letter));
    std::uint64_t& area = area_of_letter[static_cast<unsigned char>(letter) & 0x7F];
    if (area == 0) {
      Area record;
      record.number = areas.size() + 1;
      record.name = std::string{code};
      record.area_type = letter == 'X' ? "CrossBorder" : "ControlArea";
      areas.push_back(std::move(record));
      // The record was just added, so the size equals the number it was given above.
      area = areas.size();
    }
    // A country heading that disagrees with the letter in the node code is only reported. The area
    // has already been chosen by the letter.
    if (!ascii_case_equal(node.country, code)) {
      node_finding(findings_, k_read_ucte_value_substituted, node,
                   core::str_cat("sits under ##Z", node.country, " but its country letter ",
                                 ucte_quoted_char(static_cast<unsigned char>(letter)), " means ", code,
                                 "; the letter decides the area"));
    }
    const std::optional<double> reference = node.number(voltage_reference);
    Bus bus;
    bus.id = id;
    bus.name = node.code.text;
    bus.base_kv = node.code.level_kv();
    // The reference is in kV and becomes a per-unit value: 399 kV on a 380 kV bus gives 1.05.
    // Without a positive reference the bus starts at 1.0.
    bus.vm = reference && *reference > 0 ? *reference / bus.base_kv : 1.0;
    bus.area = area;
    bus.zone = 1;
    bus.extras = bus_extras(node);

    bool has_generator = false;
    bool regulating = false;
    if (!node.type) {
      node_finding(findings_, k_read_ucte_value_defaulted, node, "states no type code; read as PQ");
    } else if (*node.type == 1) {
      node_finding(findings_, k_read_ucte_value_substituted, node,
                   "has type code 1 (Q and angle constant), which the balanced model has no bus type for; read as PQ");
    } else if (*node.type >= 2) {
      // Types 2 and above host a generator even when the voltage reference is missing or below
      // 0.0001 kV. In that case the bus keeps its default kind and the generator does not
      // regulate.
      has_generator = true;
      if (reference && *reference >= 1e-4) {
        // Type 2 holds active power and voltage. The types above it become the reference bus.
        bus.kind = *node.type == 2 ? BusKind::pv : BusKind::ref;
        regulating = true;
      } else {
        node_finding(findings_, k_read_ucte_value_substituted, node,
                     "regulates voltage but states no voltage reference; read as PQ");
      }
    }
    // A node that is not of a regulating type still gets a generator if its generation fields say
    // so.
    if (!has_generator) has_generator = states_generation(node);
    if (has_generator) generator(node, id, bus.base_kv, regulating, generators);
    if (hosts_load(node)) {
      Load load;
      load.bus = id;
      // One of the two powers may be missing on a node that counts as a load; it is then read as 0
      // without a finding.
      load.p = node.number(active_load).value_or(0.0);
      load.q = node.number(reactive_load).value_or(0.0);
      loads.push_back(std::move(load));
    }
    // The bus is moved into the list last, since the generator above still needs its base voltage.
    buses.push_back(std::move(bus));
  }
}

// Works in the sign of the file, where generation is negative, and turns the signs only when the
// generator is filled in. Up to then a maximum is the smaller number and a minimum the larger. A
// power of -300 with limits 0 and -500 becomes 300 MW between 0 and 500.
void NetworkBuild::generator(const NodeRecord& node, std::uint64_t bus, double base_kv, bool regulating,
                             std::vector<Generator>& generators) {
  const auto limit_finding = [&](std::string detail) {
    node_finding(findings_, k_read_ucte_value_substituted, node, detail);
  };
  const auto stated_p = node.number(active_generation);
  if (!stated_p) {
    node_finding(findings_, k_read_ucte_value_defaulted, node, "hosts a generator with no active power; read as 0 MW");
  }
  const double p = stated_p.value_or(0.0);
  double pmin = node.number(minimum_active_generation).value_or(k_unset_limit);
  double pmax = node.number(maximum_active_generation).value_or(-k_unset_limit);
  // In the file's sign the minimum should be the larger number, so this order means that the two
  // limits were given the wrong way round. The swap has to come before the checks against the
  // power.
  if (pmin < pmax) {
    limit_finding(core::str_cat("active power limits ", message_float(pmin), " and ", message_float(pmax),
                                " MW are inverted; swapped"));
    std::swap(pmin, pmax);
  }
  // With a power of -600 and a maximum of -500, the unit produces 100 MW more than it may. The
  // stated power wins and the limit moves to -600.
  if (p < pmax) {
    limit_finding(core::str_cat("active power ", message_float(p), " MW exceeds the maximum permissible generation ",
                                message_float(pmax), " MW; the limit follows the value"));
    pmax = p;
  }
  // A power of 0 is left out on purpose: a unit at rest with a minimum of -100 would otherwise
  // look as if it ran below its minimum, and the limit would be lost.
  if (p != 0 && p > pmin) {
    limit_finding(core::str_cat("active power ", message_float(p), " MW is under the minimum permissible generation ",
                                message_float(pmin), " MW; the limit follows the value"));
    pmin = p;
  }
  const auto stated_q = node.number(reactive_generation);
  // A generator that regulates voltage may leave out its reactive power without a finding.
  if (!stated_q && !regulating) {
    node_finding(findings_, k_read_ucte_value_defaulted, node,
                 "hosts a generator that does not regulate voltage and states no reactive power; read as 0 MVAr");
  }
  const double q = stated_q.value_or(0.0);
  double qmin = node.number(minimum_reactive_generation).value_or(k_unset_limit);
  double qmax = node.number(maximum_reactive_generation).value_or(-k_unset_limit);
  if (qmin < qmax) {
    limit_finding(core::str_cat("reactive power limits ", message_float(qmin), " and ", message_float(qmax),
                                " MVAr are inverted; swapped"));
    std::swap(qmin, qmax);
  }
  // For a regulating generator that states no reactive power, the 0 is only a filler and must not
  // move the limits. With limits of -50 and -200, it would otherwise pull the minimum up to 0.
  if (stated_q || !regulating) {
    if (q < qmax) {
      limit_finding(core::str_cat("reactive power ", message_float(q),
                                  " MVAr exceeds the maximum permissible generation ", message_float(qmax),
                                  " MVAr; the limit follows the value"));
      qmax = q;
    }
    if (qmin < q) {
      limit_finding(core::str_cat("reactive power ", message_float(q),
                                  " MVAr is under the minimum permissible generation ", message_float(qmin),
                                  " MVAr; the limit follows the value"));
      qmin = q;
    }
  }
  // Tested after the limits have followed the power. Limits of -50 and -50 with a power of -60
  // have already become -50 and -60 and are kept; with a power of -50 they are still equal and
  // give way to the defaults.
  if (qmin == qmax) {
    limit_finding(core::str_cat("reactive power limits are both ", message_float(qmin),
                                " MVAr; read as the +/-9999 MVAr defaults"));
    qmin = k_unset_limit;
    qmax = -k_unset_limit;
  }
  Generator generator;
  generator.bus = bus;
  // From here on generation is positive, as the network model has it. The limits keep their names,
  // because turning the sign also turns their order.
  generator.pg = -p;
  generator.qg = -q;
  generator.pmax = -pmax;
  generator.pmin = -pmin;
  generator.qmax = -qmax;
  generator.qmin = -qmin;
  // `regulating` is set only when the node states a voltage reference, so the value is there to
  // read.
  generator.vg = regulating ? *node.number(voltage_reference) / base_kv : 1.0;
  generator.mbase = 100;
  generator.in_service = true;
  generator.voltage_regulation_on = regulating;
  // A missing plant type is read as 'F', which has no case of its own and so ends up as `other`.
  switch (node.plant_type.value_or('F')) {
    case 'H': generator.energy_source = EnergySource::hydro; break;
    case 'N': generator.energy_source = EnergySource::nuclear; break;
    case 'W': generator.energy_source = EnergySource::wind; break;
    case 'C': case 'G': case 'L': case 'O': generator.energy_source = EnergySource::thermal; break;
    default: generator.energy_source = EnergySource::other; break;
  }
  generators.push_back(std::move(generator));
}

// Regulation records find their transformer by the formatted element identifier, the key of the
// index. A record with no match is reported and skipped, and the rest go on.
void NetworkBuild::regulations() {
  for (RegulationRecord& record : tables_.regulations) {
    const auto found = tables_.transformer_index.find(format_ucte_element_id(record.id));
    if (found == tables_.transformer_index.end()) {
      push_ucte_finding(findings_, k_read_ucte_reference_dropped, record.position,
                        core::str_cat("##R regulation names transformer ", quoted_build_id(record.id),
                                      ", which the ##T block does not declare; dropped"));
      continue;
    }
    regulate(tables_.transformers[found->second], record);
  }
}

// First decides which of the two regulations are complete, then turns them into one tap ratio, one
// phase shift and one control. An incomplete one is reported and ignored without affecting the
// other.
void NetworkBuild::regulate(BranchEntry& entry, RegulationRecord& record) {
  const std::string element = quoted_build_id(record.id);  // regulation records are few
  PhaseRegulation& phase = record.phase;
  AngleRegulation& angle = record.angle;
  bool phase_usable = false;
  if (phase.present) {
    // Written as a negated test so that NaN is caught as well. Only the voltage target is dropped
    // here; the regulation can still set the tap ratio.
    if (phase.u && !(*phase.u > 0)) {
      push_ucte_finding(findings_, k_read_ucte_value_substituted, record.position,
                        core::str_cat("phase regulation of ", element, " has voltage target ", message_float(*phase.u),
                                      " kV, which is not positive; the target is dropped"));
      phase.u.reset();
    }
    // The tap position must be stated but may be 0, the neutral tap, whereas a tap count of 0
    // leaves nothing to regulate.
    phase_usable = phase.n != 0 && phase.np && phase.du;
    if (!phase_usable) {
      push_ucte_finding(findings_, k_read_ucte_value_substituted, record.position,
                        core::str_cat("phase regulation of ", element,
                                      " is incomplete (needs a nonzero tap count, a tap position, and a voltage "
                                      "step); dropped"));
    }
  }
  bool angle_usable = false;
  if (angle.present) {
    angle_usable = angle.du && angle.theta && angle.np && angle.n != 0;
    if (!angle_usable) {
      push_ucte_finding(findings_, k_read_ucte_value_substituted, record.position,
                        core::str_cat("angle regulation of ", element,
                                      " is incomplete (needs a nonzero tap count, a tap position, a voltage step, "
                                      "and an angle); dropped"));
    } else if (!angle.type_stated) {
      push_ucte_finding(findings_, k_read_ucte_value_defaulted, record.position,
                        core::str_cat("angle regulation of ", element, " states no type; read as ASYM"));
    }
  }
  // With nothing usable, the transformer keeps its tap and gets no control and no regulation
  // extras.
  if (!phase_usable && !angle_usable) return;

  Branch& branch = entry.branch;
  // The ratio from the transformer record itself. The regulation multiplies it, so it is read
  // before the tap is written back at the end.
  const double t0 = branch.tap;
  TransformerControl control;
  control.controlled_bus = branch.from;
  // Starting values. The tap range and position count are replaced below by whichever regulation
  // is usable, but the band of 0.9 to 1.1 stays if no target is stated.
  control.tap_min = 0.9;
  control.tap_max = 1.1;
  control.band_min = 0.9;
  control.band_max = 1.1;
  control.ntp = 33;
  control.mva_base = entry.nominal_power.value_or(0.0);

  double a = 1.0;
  if (phase_usable) {
    const double du = *phase.du;
    // The ratio at the present tap: position -3 with a step of 1.5 % gives 1 - 0.045 = 0.955.
    a = 1.0 + static_cast<double>(*phase.np) * du / 100.0;
    // A ratio of zero or less cannot be used, and the angle formula divides by it. The neutral 1.0
    // takes its place, while the range and the target below are still set.
    if (!(a > 0)) {
      push_ucte_finding(findings_, k_read_ucte_value_substituted, record.position,
                        core::str_cat("phase regulation of ", element, " at tap ", *phase.np, " with step ",
                                      message_float(du), " % gives a non positive ratio; the ratio is ignored"));
      a = 1.0;
    }
    control.ntp = tap_positions(phase.n);
    // The range spans the full tap count to both sides around the transformer's own ratio. With a
    // ratio of 1, 10 taps and a step of 1.5 %, it runs from 0.85 to 1.15 in 21 positions.
    control.tap_min = t0 * (1.0 - magnitude_of(phase.n) * du / 100.0);
    control.tap_max = t0 * (1.0 + magnitude_of(phase.n) * du / 100.0);
    // Only a stated target switches the voltage control on. The band shrinks to that one value,
    // divided by the base voltage: 399 kV over 380 kV gives 1.05.
    if (phase.u) {
      control.mode = TransformerControlMode::voltage;
      control.enabled = true;
      control.band_min = control.band_max = *phase.u / entry.base_kv;
    }
    // The regulation's own figures are kept for the transformer extras, because the control above
    // holds them only in converted form. A target that is absent or was dropped is written as
    // null.
    core::json::TreeBuilder builder;
    builder.begin_object();
    builder.key("du");
    builder.f64_number(du);
    builder.key("n");
    builder.i64_value(phase.n);
    builder.key("np");
    builder.i64_value(*phase.np);
    builder.key("u");
    if (phase.u) {
      builder.f64_number(*phase.u);
    } else {
      builder.null_value();
    }
    builder.end_object();
    entry.phase_regulation = builder.finish();
  }
  // Starts from the phase ratio, so it still holds if there is no angle regulation or its result
  // is rejected.
  double ratio = a;
  if (angle_usable) {
    const auto [phi, rho] = angle_at(angle, static_cast<double>(*angle.np), a);
    // The added voltage can cancel the ratio, and extreme figures can overflow. Then neither the
    // shift nor the ratio is taken over, and the branch keeps what it had.
    if (rho > 0 && std::isfinite(rho)) {
      branch.shift = phi * k_degrees_per_radian;
      ratio = rho;
    } else {
      push_ucte_finding(findings_, k_read_ucte_value_substituted, record.position,
                        core::str_cat("angle regulation of ", element, " at tap ", *angle.np,
                                      " gives a degenerate ratio; the regulation is ignored"));
    }
    // A control has room for one range only. If both regulations are usable, the range and target
    // of the phase regulation stay, and the angle regulation is seen only in the shift, the ratio
    // and the extras.
    if (!phase_usable) {
      const double reach = magnitude_of(angle.n);
      control.ntp = tap_positions(angle.n);
      // For a pure angle regulation the limits are angles in degrees, not ratios. They are
      // computed at the two end taps with a ratio of 1: 10 taps of 1 % at 90 degrees, symmetric,
      // give about -5.72 to 5.72.
      control.tap_min = angle_at(angle, -reach, 1.0).first * k_degrees_per_radian;
      control.tap_max = angle_at(angle, reach, 1.0).first * k_degrees_per_radian;
      if (angle.p) {
        control.mode = TransformerControlMode::active_flow;
        // The power target is recorded, but the control stays switched off, unlike a voltage
        // target.
        control.enabled = false;
        // The sign is turned, as it is for generation, and both ends of the band take the same
        // power: a target of -200 gives 200.
        control.band_min = control.band_max = -*angle.p;
      }
    }
    core::json::TreeBuilder builder;
    builder.begin_object();
    builder.key("du");
    builder.f64_number(*angle.du);
    builder.key("n");
    builder.i64_value(angle.n);
    builder.key("np");
    builder.i64_value(*angle.np);
    builder.key("p");
    if (angle.p) {
      builder.f64_number(*angle.p);
    } else {
      builder.null_value();
    }
    builder.key("theta");
    builder.f64_number(*angle.theta);
    builder.key("type");
    builder.string_value(angle.symmetric ? "SYMM" : "ASYM");
    builder.end_object();
    entry.angle_regulation = builder.finish();
  }
  // Both regulations are in `ratio` by now, since the angle formula took the phase ratio as its
  // input.
  branch.tap = t0 * ratio;
  branch.control = control;
}

void NetworkBuild::special_descriptions() {
  // Without records there is nothing to sum up, so the block finding at the end is not raised.
  if (tables_.descriptions.empty()) return;
  // A set, so that a transformer with several description lines is named once in the summary, and
  // in sorted order.
  std::set<std::string> named;
  BlockSpan span;
  for (const SpecialDescription& description : tables_.descriptions) {
    named.insert(description.id);
    span.add(description.position);
    const auto found = tables_.transformer_index.find(description.id);
    if (found != tables_.transformer_index.end()) {
      // The lines are collected in record order, and transformer_extras later writes them as an
      // array.
      tables_.transformers[found->second].special_descriptions.push_back(description.line);
      continue;
    }
    push_ucte_finding(findings_, k_read_ucte_reference_dropped, description.position,
                      core::str_cat("##TT special description names transformer ", ucte_quoted(description.id),
                                    ", which the ##T block does not declare; kept in the retained source only"));
  }
  std::string identities;
  for (const std::string& id : named) {
    if (!identities.empty()) identities += ", ";
    identities += ucte_quoted(id);
  }
  // Raised once for the block, after the findings for unknown transformers. Its count covers those
  // records too, as the span takes in each one before the lookup.
  push_block_finding(findings_, k_read_ucte_retained_source_only, span,
                     core::str_cat("##TT block: ", span.count, " special transformer description record(s) for ",
                                   identities,
                                   " have no typed field; they survive in the retained source and in the "
                                   "transformer extras `ucte_special_description`, which only fresh UCTE output "
                                   "replays"));
}

// Exchanges and comments have no place in the network, so nothing is stored here. Each block that
// has records is reported in a single finding.
void NetworkBuild::summaries() {
  if (!tables_.exchanges.empty()) {
    std::string items;
    for (const std::string& item : tables_.exchanges) {
      if (!items.empty()) items += "; ";
      items += item;
    }
    push_block_finding(findings_, k_read_ucte_retained_source_only, tables_.exchange_span,
                       core::str_cat("##E block: ", tables_.exchanges.size(), " scheduled exchange record(s) (", items,
                                     ") have no typed field; they survive in the retained source only and no other "
                                     "target carries them"));
  }
  if (tables_.comment_span.count > 0) {
    push_block_finding(findings_, k_read_ucte_retained_source_only, tables_.comment_span,
                       core::str_cat("##C block: ", tables_.comment_span.count,
                                     " comment line(s) have no typed field; they survive in the retained source only"));
  }
}

// An empty text also passes, so the caller has to make sure of the length. case_date_of does that
// by checking the size of the name first.
bool digits(std::string_view text) noexcept {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Does no checks of its own: the text must be digits and short enough for an int. Here it gets two
// digits at a time, so the result is at most 99.
int number_of(std::string_view text) noexcept {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// "YYYY-MM-DDThh:mm" of a case name that begins "YYYYMMDD_hhmm", with a valid month, day, hour and minute.
std::optional<std::string> case_date_of(std::string_view name) {
  // The length is tested first, which makes the character at index 8 and both slices valid. Text
  // after the thirteenth character is ignored.
  if (name.size() < 13 || name[8] != '_' || !digits(name.substr(0, 8)) || !digits(name.substr(9, 4))) {
    return std::nullopt;
  }
  const int month = number_of(name.substr(4, 2));
  const int day = number_of(name.substr(6, 2));
  const int hour = number_of(name.substr(9, 2));
  const int minute = number_of(name.substr(11, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
  // Passes on the pieces of text and not the numbers, so that leading zeros are kept.
  return format_ucte_case_time(name.substr(0, 4), name.substr(4, 2), name.substr(6, 2), name.substr(9, 2),
                               name.substr(11, 2));
}

}  // namespace

const Extras& SharedLineExtras::of(char order, bool equivalent) {
  // Two slots per order code, the plain line first and the equivalent one after it: code '1',
  // character 49, uses slots 98 and 99.
  Extras& held = held_[static_cast<unsigned char>(order) * 2 + (equivalent ? 1 : 0)];
  // The object is built on the first request for a slot, and later lines with the same pair get
  // the same one. Empty can mark an unfilled slot because a built object holds at least the order
  // code.
  if (held.empty()) {
    core::json::TreeBuilder builder;
    builder.begin_object();
    builder.key("ucte_order_code");
    builder.string_value(std::string_view{&order, 1});
    if (equivalent) {
      builder.key("ucte_equivalent");
      builder.bool_value(true);
    }
    builder.end_object();
    held = Extras{builder.finish()};
  }
  return held;
}

// Uses up the tables: nodes are released and lines, transformers and couplers are moved out, so
// they cannot be built from a second time.
BalancedNetwork build_ucte_network(Tables& tables, std::optional<std::string_view> case_name,
                                   FindingCollector& findings) {
  NetworkBuild build{tables, findings};
  std::vector<Area> areas;
  std::vector<Bus> buses;
  std::vector<Generator> generators;
  std::vector<Load> loads;
  build.nodes(areas, buses, generators, loads);
  // The later steps do not read the node records, so their memory is released before the branch
  // and switch lists are built.
  tables.nodes = std::vector<NodeRecord>{};  // `= {}` would keep the block
  // Regulations and descriptions reach the transformers through an index into the table, so both
  // must run before the loop below moves the branches out.
  build.regulations();
  build.special_descriptions();
  build.summaries();

  // The line branches are made by the line pass, in the list they are handed on in.
  std::vector<Branch> branches = std::move(tables.lines);
  // Lines come first in the branch list and transformers follow in table order. The space for both
  // is reserved at once, so the lines are moved at most one time.
  branches.reserve(branches.size() + tables.transformers.size());
  for (BranchEntry& entry : tables.transformers) {
    // The extras are made at this point because only now does the entry hold its regulations and
    // descriptions. They must be in the branch before it is moved.
    entry.branch.extras = transformer_extras(entry);
    branches.push_back(std::move(entry.branch));
  }
  std::vector<Switch> switches;
  switches.reserve(tables.couplers.size());
  for (CouplerEntry& entry : tables.couplers) {
    entry.coupler.extras = coupler_extras(entry);
    switches.push_back(std::move(entry.coupler));
  }

  // A case without a name is called "ucte". The base of 100 MVA matches the machine base given to
  // each generator above.
  BalancedNetwork network = new_balanced_network_with_base(case_name.value_or("ucte"), 100.0);
  BalancedNetworkTables& body = network.body_mut();
  body.base_frequency = 50.0;
  body.source_format = SourceFormat::ucte;
  // The date is read from the case name alone. A name that does not start with a valid date and
  // time leaves it empty.
  if (case_name) body.case_metadata.case_date = case_date_of(*case_name);
  buses_mut(network) = std::move(buses);
  loads_mut(network) = std::move(loads);
  generators_mut(network) = std::move(generators);
  branches_mut(network) = std::move(branches);
  switches_mut(network) = std::move(switches);
  areas_mut(network) = std::move(areas);
  return network;
}

}  // namespace kelvane::tx::ucte_detail
