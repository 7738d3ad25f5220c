/*
 * Turns a balanced network into UCTE-DEF text plus findings about what the format could not carry.
 * Node codes are assigned first, since the bus index, the country blocks and the element ids rest
 * on them; then nodes, branches and switches go into section buffers that are joined in block
 * order. Per-unit values become ohm, microsiemens, kV and ampere on the way. Losses are counted or
 * noted while records are written and become findings in one pass, which must therefore run last.
 * A pair of nodes without a free order code ends the whole write with an error.
 */
#include "tx/format/ucte/writer.h"

#include <cmath>
#include <set>

#include "core/validation/text.h"
#include "tx/collect/findings.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/ucte/codes.h"
#include "tx/format/ucte/layout.h"
#include "tx/geo/position_index.h"

namespace kelvane::tx {
namespace {

constexpr double k_pi = 3.141592653589793;

const core::DiagnosticInfo& ucte_emit_entry(EmitSlot slot) { return emit_entry(EmitFamily::ucte, slot); }

// ---- Retained extras ----

std::optional<double> extra_number(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->as_number().as_double();
}

// Accepts only numbers stored as integers: 3 reads as 3, while 3.0 held as a floating value reads
// as none, and so does an unsigned value above INT64_MAX.
std::optional<std::int64_t> integer_of(const core::json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const core::json::Number number = value.as_number();
  if (number.kind == core::json::NumberKind::i64) return number.i64;
  if (number.kind == core::json::NumberKind::u64 && number.u64 <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(number.u64);
  }
  return std::nullopt;
}

std::optional<std::string_view> extra_text(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// The first character (UTF-8 bytes) of a retained string, when it holds one.
std::optional<std::string_view> first_character(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  // The length is at least one byte, so a byte that starts no UTF-8 sequence still yields a piece
  // of text.
  const std::size_t length = std::max<std::size_t>(core::utf8_sequence_at(*text, 0), 1);
  return text->substr(0, length);
}

std::optional<double> member_number(const core::json::Value& object, std::string_view key) {
  const auto value = object.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->as_number().as_double();
}

std::optional<std::int64_t> member_integer(const core::json::Value& object, std::string_view key) {
  const auto value = object.find(key);
  if (!value) return std::nullopt;
  return integer_of(*value);
}

// Saturates because casting an out of range double to an integer is undefined: 151.9 gives 152 and
// 1e30 gives INT64_MAX. The lower bound is INT64_MIN + 1 so that callers can take the absolute
// value without overflow.
std::int64_t rounded(double value) {
  const double r = std::round(value);  // halves away from zero
  // The negated comparison also catches NaN, which comes out as the lower bound.
  if (!(r > -9.2e18)) return r > 0 ? INT64_MAX : INT64_MIN + 1;
  if (r > 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(r);
}

// ---- Regulation ----

struct Phase {
  double du = 0;
  // Steps on each side of the neutral position. A derived `np` is clamped to -n to n; a retained
  // one is taken as stored.
  std::int64_t n = 0;
  std::int64_t np = 0;
  std::optional<double> u;
};

// A voltage of np * du percent added at `theta` degrees. `symmetric` chooses between the two
// formulas of regulation_ratio and between SYMM and ASYM in the record.
struct Angle {
  double du = 0;
  double theta = 0;
  std::int64_t n = 0;
  std::int64_t np = 0;
  std::optional<double> p;
  bool symmetric = false;
};

struct Regulation {
  std::optional<Phase> phase;
  std::optional<Angle> angle;
};

// Tallies of what records lose or change, raised while they are written and read in findings(); a
// new member has no effect until it is reported there.
struct Counts {
  std::size_t multi_generator_buses = 0;
  std::size_t generators_out = 0;
  std::size_t loads_out = 0;
  std::size_t merged_loads = 0;
  std::size_t merged_load_buses = 0;
  std::size_t isolated = 0;
  std::size_t pv_without_generation = 0;
  std::size_t line_conductance = 0;
  std::size_t unequal_susceptance = 0;
  std::size_t transformer_to_admittance = 0;
  std::size_t targets_dropped = 0;
  std::size_t taps_between = 0;
  std::size_t relabeled = 0;
  std::size_t extra_ratings = 0;
  std::size_t switches_skipped = 0;
  std::size_t self_branches = 0;
  std::size_t dangling = 0;
  std::size_t description_elements = 0;
};

// Rebuilds the regulation kept in the extras. A part that lacks one of its required numbers is
// ignored as a whole; the targets `u` and `p` may be absent. None, which lets the caller derive a
// regulation, is returned only when neither part is usable, so one usable part also stops the
// derivation of the other.
std::optional<Regulation> retained_regulation(const Extras& extras) {
  Regulation regulation;
  if (const auto phase = extras.find("ucte_phase_regulation"); phase && phase->is_object()) {
    const auto du = member_number(*phase, "du");
    const auto n = member_integer(*phase, "n");
    const auto np = member_integer(*phase, "np");
    if (du && n && np) regulation.phase = Phase{*du, *n, *np, member_number(*phase, "u")};
  }
  if (const auto angle = extras.find("ucte_angle_regulation"); angle && angle->is_object()) {
    const auto du = member_number(*angle, "du");
    const auto theta = member_number(*angle, "theta");
    const auto n = member_integer(*angle, "n");
    const auto np = member_integer(*angle, "np");
    if (du && theta && n && np) {
      const auto type = angle->find("type");
      const bool symmetric = type && type->is_string() && type->as_string() == "SYMM";
      regulation.angle = Angle{*du, *theta, *n, *np, member_number(*angle, "p"), symmetric};
    }
  }
  if (!regulation.phase && !regulation.angle) return std::nullopt;
  return regulation;
}

// No phase regulation counts as ratio 1. With np = -3 and du = 1.25 the ratio is 1 - 0.0375 =
// 0.9625.
double phase_ratio(const std::optional<Phase>& phase) {
  return phase ? 1.0 + static_cast<double>(phase->np) * phase->du / 100.0 : 1.0;
}

// A fixed phase shift repeats every 360 degrees; the regulation states it in (-180, 180].
double wrapped_shift(double degrees) {
  // std::remainder gives -180 to 180: 190 becomes -170, and 540 becomes -180, which is turned into
  // 180 so that one shift has one spelling. NaN and infinite input give NaN, which the caller
  // filters out with isfinite.
  const double wrapped = std::remainder(degrees, 360.0);
  return wrapped == -180.0 ? 180.0 : wrapped;
}

// Builds a regulation from the branch's own control and shift: the tap range becomes a phase
// regulation, the shift a symmetric 90 degree angle regulation. `tap` must already have 0 replaced
// by 1. A tap between two positions keeps its value in the file, because the caller divides the
// ratio stated here out of rated voltage 2.
Regulation derived_regulation(const Branch& branch, double tap, double v_from, Counts& counts) {
  Regulation regulation;
  if (const TransformerControl* control = branch.control ? &*branch.control : nullptr;
      control && control->mode == TransformerControlMode::voltage && control->ntp >= 3 &&
      control->tap_max > control->tap_min) {
    // Step and middle of the tap range. For 0.9 to 1.1 in 33 positions, s is 0.00625 and m is 1,
    // so du is 0.625 and n is 16; a tap of 1.025 lies 4 steps up and gives np = 4, a ratio of 1 +
    // 4 * 0.625 / 100 = 1.025.
    const double s = (control->tap_max - control->tap_min) / static_cast<double>(control->ntp - 1);
    const double m = (control->tap_min + control->tap_max) / 2.0;
    if (s > 0 && m > 0) {
      Phase phase;
      phase.du = s / m * 100.0;
      phase.n = static_cast<std::int64_t>((control->ntp - 1) / 2);
      const double position = std::round((tap - m) / s);
      // NaN is set to the middle position here because rounded() would turn it into the lowest
      // integer.
      const std::int64_t p = std::isnan(position) ? 0 : rounded(position);
      phase.np = std::clamp(p, -phase.n, phase.n);
      // The unclamped position is tested, so a tap on the step grid but outside the range is
      // counted too.
      if (std::fabs(tap - (m + static_cast<double>(p) * s)) > 1e-9 || std::llabs(p) > phase.n) ++counts.taps_between;
      if (control->enabled) {
        // The target belongs to the regulated winding, so only a control of the `from` bus, stated
        // or by default, keeps one: a band of 0.98 to 1.02 on 380 kV gives 380 kV.
        if (!control->controlled_bus || *control->controlled_bus == branch.from) {
          phase.u = (control->band_min + control->band_max) / 2.0 * v_from;
        } else {
          ++counts.targets_dropped;
        }
      }
      regulation.phase = phase;
    }
  }
  const double shift = wrapped_shift(branch.shift);
  if (std::isfinite(shift) && shift != 0) {
    // Solves for tau = du / 200, the half step that makes a symmetric regulation turn the voltage
    // by theta: atan(tau) + atan(k * tau) = theta. The phase part must be settled first because
    // its ratio enters k. The sign of the shift is left out here and carried by np.
    const double theta = std::fabs(shift) * k_pi / 180.0;
    const double k = 2.0 / phase_ratio(regulation.phase) - 1.0;
    double tau = std::tan(theta / 2.0);
    // At ratio 1, k is 1 and the starting value tan(theta / 2) is already the solution: 30 degrees
    // gives 0.268, so du is 53.6. For other ratios eight Newton steps refine it. A ratio of 2 or
    // more, or one not above 0, gives no positive finite k, and the starting value stays.
    if (k > 0 && std::isfinite(k)) {
      for (int step = 0; step < 8; ++step) {
        tau -= (std::atan(tau) + std::atan(k * tau) - theta) / (1.0 / (1.0 + tau * tau) + k / (1.0 + k * k * tau * tau));
      }
    }
    regulation.angle = Angle{200.0 * tau, 90.0, 1, shift > 0 ? 1 : -1, std::nullopt, true};
  }
  return regulation;
}

// The ratio the regulation adds to the rated voltages at its current position. Since branch_record
// divides it out of rated voltage 2, these formulas must agree with those a reader applies, or the
// total ratio changes on the way.
double regulation_ratio(const Regulation& regulation) {
  const double rho_p = phase_ratio(regulation.phase);
  if (!regulation.angle) return rho_p;
  const Angle& angle = *regulation.angle;
  const double a = static_cast<double>(angle.np) * angle.du / 100.0;
  const double theta = angle.theta / k_degrees_per_radian;
  // With no phase part k is 1 and the root is 1, so a pure symmetric phase shift leaves the
  // magnitude alone.
  if (angle.symmetric) {
    const double h = a * std::sin(theta) / 2.0;
    const double k = 2.0 / rho_p - 1.0;
    return rho_p * std::sqrt((k * k * h * h + 1.0) / (h * h + 1.0));
  }
  // Asymmetric: the added voltage is summed as a vector. Ratio 1 with a = 0.1 at 90 degrees gives
  // sqrt(0.01 + 1) = 1.005.
  const double x = a * std::sin(theta);
  const double y = rho_p + a * std::cos(theta);
  return std::sqrt(x * x + y * y);
}

// Holds the state of one write. Tallies and section buffers are not reset, so an object serves a
// single call of write(). The per-bus vectors are parallel: entry i of each belongs to bus i of
// the table.
class UcteWriter {
 public:
  explicit UcteWriter(const BalancedNetwork& network) : tables_(network.tables()) {}

  CaseResult<CaseText> write();

 private:
  void index_buses();
  void node_record(std::size_t index);
  CaseResult<void> branch_record(const Branch& branch);
  CaseResult<void> coupler_record(const Switch& coupler);
  void findings();
  void finding(EmitSlot slot, std::string message) { record_finding(findings_, ucte_emit_entry(slot), std::move(message)); }
  // Records an element written with a reactance the readers raise to the format's floor.
  void note_reactance_floor(const std::string& element, double x) {
    if (std::fabs(x) < 0.05) notes_.below_floor.push_back(core::str_cat(element, " (", message_float(x), " ohm)"));
  }

  // A reference, not a copy: the network must outlive the writer. The generator pointers below
  // point into it as well.
  const BalancedNetworkTables& tables_;
  UcteWriteNotes notes_;
  Counts counts_;
  std::vector<UcteNodeCode> codes_;
  std::vector<double> level_kv_;
  FlatPositionMap<std::uint64_t, SeededBusHash> bus_index_;  // bus id -> position; the first of a repeated id
  std::vector<std::pair<double, double>> load_sums_;
  std::vector<std::vector<const Generator*>> generators_at_;
  // The first generator of each bus, in service or not; used only for the plant type letter.
  std::vector<const Generator*> first_generator_at_;
  std::vector<std::string> limit_notes_;
  std::vector<std::string> shifts_beyond_field_;
  // Lines, transformers and couplers all draw their order codes from this one register, since
  // their element ids have the same form.
  UcteTakenIds taken_;
  std::string nodes_;
  std::string lines_;
  // Coupler records, joined to the end of lines_ because both kinds stand in the ##L block.
  std::vector<std::string> couplers_;
  std::string transformers_;
  std::string regulations_;
  std::string descriptions_;
  FindingCollector findings_;
};

void append_line(std::string& out, FixedColumnLine line) {
  out += std::move(line).finish();
  out += '\n';
}

// Needs codes_ filled, since a bus without a positive base kV takes its voltage from its code.
// When a bus id repeats, loads, generators and branches attach to the first bus with that id,
// while the later one still gets a node record of its own.
void UcteWriter::index_buses() {
  const std::vector<Bus>& buses = tables_.buses.get();
  bus_index_.reserve(buses.size());
  level_kv_.resize(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) {
    bus_index_.insert(buses[i].id, i, RepeatedKey::keep_first);
    // Zero, negative and NaN values all fall to the level's nominal voltage; branch_record divides
    // by this value.
    level_kv_[i] = buses[i].base_kv > 0 ? buses[i].base_kv : codes_[i].level_kv();
  }
  load_sums_.assign(buses.size(), {0.0, 0.0});
  std::vector<std::size_t> loads_at(buses.size(), 0);
  for (const Load& load : tables_.loads) {
    if (!load.in_service) {
      ++counts_.loads_out;
      continue;
    }
    const auto found = bus_index_.find(load.bus);
    if (!found) continue;
    load_sums_[*found].first += load.p;
    load_sums_[*found].second += load.q;
    ++loads_at[*found];
  }
  // Only buses with two or more loads count as merged: 1, 3 and 2 loads on three buses give 5
  // merged loads on 2 buses.
  for (const std::size_t n : loads_at) {
    if (n < 2) continue;
    ++counts_.merged_load_buses;
    counts_.merged_loads += n;
  }
  generators_at_.resize(buses.size());
  first_generator_at_.assign(buses.size(), nullptr);
  for (const Generator& generator : tables_.generators) {
    const auto found = bus_index_.find(generator.bus);
    // Recorded before the in_service test, so a bus whose only generator is out of service still
    // keeps its plant type letter.
    if (found && first_generator_at_[*found] == nullptr) {
      first_generator_at_[*found] = &generator;
    }
    if (!generator.in_service) {
      ++counts_.generators_out;
      continue;
    }
    if (found) generators_at_[*found].push_back(&generator);
  }
}

// Writes one node in fixed columns to nodes_, from the sums index_buses() made. Generation takes
// the opposite sign of the network's, so 60 MW produced is written as -60, while loads keep their
// sign.
void UcteWriter::node_record(std::size_t index) {
  const Bus& bus = tables_.buses[index];
  const UcteNodeCode& code = codes_[index];
  const double kv = level_kv_[index];
  const std::vector<const Generator*>& generators = generators_at_[index];
  FixedColumnLine line;
  line.put_at_column(0, code.text);
  if (const auto name = extra_text(bus.extras, "ucte_geographical_name")) {
    put_ucte_text_field(line, notes_, 9, *name);
  } else if (bus.name) {
    // A bus name that is just the node code in use is left out, since the code already opens the
    // record; a name that parses to another code is still written.
    const auto spelled = parse_ucte_node_code(*bus.name);
    if (!spelled || spelled->text != code.text) put_ucte_text_field(line, notes_, 9, *bus.name);
  }
  const auto status = bus.extras.find("ucte_node_status");
  line.put_at_column(22, status && integer_of(*status) == 1 ? "1" : "0");
  switch (bus.kind) {
    case BusKind::pq: line.put_at_column(24, "0"); break;
    case BusKind::pv:
      // A node of type 2 holds its voltage by generation of its own: a bus whose generators are all
      // out of service (and dropped) holds none.
      if (generators.empty()) {
        line.put_at_column(24, "0");
        ++counts_.pv_without_generation;
      } else {
        line.put_at_column(24, "2");
      }
      break;
    case BusKind::ref: line.put_at_column(24, "3"); break;
    case BusKind::isolated:
      line.put_at_column(24, "0");
      ++counts_.isolated;
      break;
  }
  // The set point of the first in service generator that regulates goes before the bus voltage: vg
  // 1.05 on 380 kV gives 399 kV. Without one, a positive finite bus.vm is used; otherwise the
  // field stays blank.
  const Generator* regulating = nullptr;
  if (bus.kind == BusKind::pv || bus.kind == BusKind::ref) {
    for (const Generator* generator : generators) {
      if (generator->voltage_regulation_on) {
        regulating = generator;
        break;
      }
    }
  }
  if (regulating) {
    put_ucte_real_field(line, notes_, 26, 32, regulating->vg * kv, "voltage reference");
  } else if (bus.vm > 0 && std::isfinite(bus.vm)) {
    put_ucte_real_field(line, notes_, 26, 32, bus.vm * kv, "voltage reference");
  }
  put_ucte_real_field(line, notes_, 33, 40, load_sums_[index].first, "active load");
  put_ucte_real_field(line, notes_, 41, 48, load_sums_[index].second, "reactive load");
  // Zero generation with blank limits states no generation in the sense of states_generation, so a
  // type 0 node written this way hosts no generator for the reader.
  if (generators.empty()) {
    put_ucte_real_field(line, notes_, 49, 56, 0.0, "active power generation");
    put_ucte_real_field(line, notes_, 57, 64, 0.0, "reactive power generation");
  } else {
    if (generators.size() >= 2) ++counts_.multi_generator_buses;
    double pg = 0, qg = 0, pmin = 0, pmax = 0, qmin = 0, qmax = 0;
    for (const Generator* generator : generators) {
      pg += generator->pg;
      qg += generator->qg;
      pmin += generator->pmin;
      pmax += generator->pmax;
      qmin += generator->qmin;
      qmax += generator->qmax;
    }
    // Negation flips the order of a pair: limits of 0 to 100 MW become a minimum of 0 and a
    // maximum of -100. The minimum is then the larger number, and the comparisons below run that
    // way round.
    const double a = -pmin, b = -pmax, c = -qmin, d = -qmax, p = -pg, q = -qg;
    // Each limit moves just far enough to hold the dispatch. For pmin 20 and pg 10, a is -20 and p
    // is -10, so the minimum becomes -10; for pmax 100 and pg 120 the maximum becomes -120. With
    // pg 0 the active minimum is left alone, so a unit at rest keeps its stated -20.
    const double written_min_p = pg != 0 && p > a ? p : a;
    const double written_max_p = p < b ? p : b;
    const double written_min_q = q > c ? q : c;
    const double written_max_q = q < d ? q : d;
    put_ucte_real_field(line, notes_, 49, 56, p, "active power generation");
    put_ucte_real_field(line, notes_, 57, 64, q, "reactive power generation");
    put_ucte_real_field(line, notes_, 65, 72, written_min_p, "minimum permissible active power generation");
    put_ucte_real_field(line, notes_, 73, 80, written_max_p, "maximum permissible active power generation");
    put_ucte_real_field(line, notes_, 81, 88, written_min_q, "minimum permissible reactive power generation");
    put_ucte_real_field(line, notes_, 89, 96, written_max_q, "maximum permissible reactive power generation");
    if (!(written_min_p == a) || !(written_max_p == b) || !(written_min_q == c) || !(written_max_q == d)) {
      const auto f = [](double value) { return message_float(value); };
      limit_notes_.push_back(core::str_cat("bus ", bus.id, " limits P [", f(a), ", ", f(b), "] and Q [", f(c), ", ",
                                           f(d), "] became P [", f(written_min_p), ", ", f(written_max_p),
                                           "] and Q [", f(written_min_q), ", ", f(written_max_q),
                                           "] in the UCTE generation sign convention"));
    }
  }
  if (const auto value = extra_number(bus.extras, "ucte_primary_control_static")) {
    put_ucte_real_field(line, notes_, 97, 102, *value, "static of primary control");
  }
  if (const auto value = extra_number(bus.extras, "ucte_primary_control_power")) {
    put_ucte_real_field(line, notes_, 103, 110, *value, "nominal power for primary control");
  }
  if (const auto value = extra_number(bus.extras, "ucte_short_circuit_power")) {
    put_ucte_real_field(line, notes_, 111, 118, *value, "three phase short circuit power");
  }
  if (const auto value = extra_number(bus.extras, "ucte_xr_ratio")) {
    put_ucte_real_field(line, notes_, 119, 126, *value, "X/R ratio");
  }
  const auto stated = first_character(extra_text(bus.extras, "ucte_power_plant_type"));
  // A retained letter counts only when it is one byte from this list; otherwise the type comes
  // from the energy source. With neither, column 127 stays blank.
  if (stated && stated->size() == 1 && std::string_view{"CFGHLNOW"}.find(stated->front()) != std::string_view::npos) {
    line.put_at_column(127, *stated);
  } else if (const Generator* first = first_generator_at_[index]) {
    // Indexed by the numeric value of the energy source, so the letters must follow the order of
    // its enumerators, and a new one needs a letter here. Solar and other share F.
    static constexpr std::string_view k_types = "HNWCFF";  // hydro, nuclear, wind, thermal, solar, other
    line.put_at_column(127, k_types.substr(static_cast<std::size_t>(first->energy_source), 1));
  }
  append_line(nodes_, std::move(line));
}

// Writes a branch as an ##L line, or as a ##T transformer with its ##R and ##TT records. A branch
// with an unknown bus or with both ends on one bus is counted and skipped, which still returns
// success.
CaseResult<void> UcteWriter::branch_record(const Branch& branch) {
  const auto from = bus_index_.find(branch.from);
  const auto to = bus_index_.find(branch.to);
  if (!from || !to) {
    ++counts_.dangling;
    return {};
  }
  if (branch.from == branch.to) {
    ++counts_.self_branches;
    return {};
  }
  const UcteNodeCode& from_code = codes_[*from];
  const UcteNodeCode& to_code = codes_[*to];
  const double v_from = level_kv_[*from];
  const double v_to = level_kv_[*to];
  // Per-unit values are stated on the case's own MVA base; the file carries ohm and siemens.
  const double z = v_to * v_to / tables_.base_mva;
  // Turns MVA into ampere as rate * 1000 / c. At 380 kV c is 658.2, so 100 MVA is 151.9 A, written
  // as 152.
  const double c = v_to * k_sqrt3;
  // The mere presence of the key makes the branch a transformer, even between equal voltages
  // without tap or shift.
  const bool has_rated_voltage = branch.extras.find("ucte_rated_voltage_1").has_value();
  // A line record has no place for a ratio, shift or control and supposes one voltage, so each
  // condition must hold. Tap 0 means no transformer; a tap of exactly 1 makes one.
  const bool line = branch.tap == 0 && branch.shift == 0 && from_code.level() == to_code.level() &&
                    std::fabs(v_from - v_to) <= 1e-9 && !branch.control && !has_rated_voltage;
  if (!line && branch.tap == 0 && branch.shift == 0 && !branch.control) ++counts_.relabeled;
  const auto equivalent = branch.extras.find("ucte_equivalent");
  const bool is_equivalent = equivalent && equivalent->is_bool() && equivalent->as_bool();
  // The digit holds two facts: 0 and 8 are a real element in and out of service, 1 and 9 an
  // equivalent one.
  const std::string_view status = branch.in_service ? (is_equivalent ? "1" : "0") : (is_equivalent ? "9" : "8");
  // Without stated charging, branch.b is split evenly and there is no conductance. Stated charging
  // replaces all four values, and branch.b is then ignored.
  double g_fr = 0, b_fr = branch.b / 2.0, g_to = 0, b_to = branch.b / 2.0;
  if (const BranchCharging* charging = branch.charging ? &*branch.charging : nullptr) {
    g_fr = charging->g_fr;
    b_fr = charging->b_fr;
    g_to = charging->g_to;
    b_to = charging->b_to;
  }
  if (line && (std::fabs(g_fr) > k_epsilon || std::fabs(g_to) > k_epsilon)) ++counts_.line_conductance;
  if (!line && (std::fabs(g_to) > k_epsilon || std::fabs(b_to) > k_epsilon)) ++counts_.transformer_to_admittance;
  // A further rating counts as lost only when it is not near zero and differs from rate_a, so
  // three equal ratings raise nothing.
  if ((std::fabs(branch.rate_b) > k_epsilon && std::fabs(branch.rate_b - branch.rate_a) > k_epsilon) ||
      (std::fabs(branch.rate_c) > k_epsilon && std::fabs(branch.rate_c - branch.rate_a) > k_epsilon)) {
    ++counts_.extra_ratings;
  }
  // A current rating in ampere wins over rate_a, which has to be converted from MVA. With neither
  // positive the column stays blank rather than 0.
  std::optional<std::int64_t> limit;
  if (const BranchCurrentRatings* ratings = branch.current_ratings ? &*branch.current_ratings : nullptr; ratings && ratings->c_rating_a > 0) {
    limit = rounded(ratings->c_rating_a);
  } else if (branch.rate_a > 0) {
    limit = rounded(branch.rate_a * 1000.0 / c);
  }
  const auto preferred = first_character(extra_text(branch.extras, "ucte_order_code"));

  if (line) {
    const std::optional<std::string> order = taken_.pick(*from, *to, preferred);
    if (!order) {
      return CaseError{CaseError::Emit{k_ucte_label, core::str_cat("no free order code for a line from bus ", branch.from,
                                                                   " to bus ", branch.to)}};
    }
    const std::string identity = format_ucte_element_id(UcteElementId{from_code, to_code, *order});
    FixedColumnLine record;
    record.put_at_column(0, identity);
    record.put_at_column(20, status);
    // The factor z is v_to squared over the MVA base: at 380 kV on 100 MVA it is 1444, so x = 0.01
    // becomes 14.44 ohm.
    put_ucte_real_field(record, notes_, 22, 28, branch.r * z, "resistance");
    put_ucte_real_field(record, notes_, 29, 35, branch.x * z, "reactance");
    note_reactance_floor(identity, branch.x * z);
    // Dividing by z gives siemens and 1e6 makes it microsiemens: a total of 0.1 on z = 1444
    // becomes 69.25.
    put_ucte_real_field(record, notes_, 36, 44, (b_fr + b_to) / z * 1e6, "susceptance");
    if (limit) put_ucte_integer_field(record, notes_, 45, 51, *limit, "current limit");
    if (branch.name) put_ucte_text_field(record, notes_, 52, *branch.name);
    if (std::fabs(b_fr - b_to) > k_epsilon) ++counts_.unequal_susceptance;
    append_line(lines_, std::move(record));
    return {};
  }

  // Node 2 is the regulated winding, which the network calls `from`. The id therefore starts with
  // the `to` node, in the register as well as in the record.
  const std::optional<std::string> order = taken_.pick(*to, *from, preferred);
  if (!order) {
    return CaseError{CaseError::Emit{k_ucte_label, core::str_cat("no free order code for a transformer from bus ",
                                                                 branch.from, " to bus ", branch.to)}};
  }
  const UcteElementId id{to_code, from_code, *order};
  const std::string identity = format_ucte_element_id(id);
  const double t = branch.tap == 0 ? 1.0 : branch.tap;
  const std::optional<Regulation> retained = retained_regulation(branch.extras);
  // A retained regulation stops the derivation, so the counts for taps and targets are raised only
  // by derived ones.
  const Regulation regulation = retained ? *retained : derived_regulation(branch, t, v_from, counts_);
  // Near 180 degrees the voltage step outgrows its five columns and the written angle falls short.
  if (!retained && regulation.angle && !format_fixed_width_real(regulation.angle->du, 5)) {
    shifts_beyond_field_.push_back(
        core::str_cat(identity, " (", message_float(branch.shift), " degrees)"));
  }
  const double rho = regulation_ratio(regulation);
  const std::optional<double> rated = extra_number(branch.extras, "ucte_rated_voltage_1");
  const double u1 = rated && *rated > 0 ? *rated : v_to;
  FixedColumnLine record;
  record.put_at_column(0, identity);
  record.put_at_column(20, status);
  put_ucte_real_field(record, notes_, 22, 27, u1, "rated voltage 1");
  // Rated voltage 2 carries the part of the tap that the regulation does not. From 380 to 220 kV
  // with tap 1.025 and regulation ratio 1.025 it is 380; with no regulation it is 389.5. Without
  // the division by rho the tap would count twice.
  put_ucte_real_field(record, notes_, 28, 33, u1 / v_to * v_from * t / rho, "rated voltage 2");
  if (const auto nominal = extra_number(branch.extras, "ucte_nominal_power")) {
    put_ucte_real_field(record, notes_, 34, 39, *nominal, "nominal power");
  } else if (branch.control && branch.control->mva_base > 0) {
    put_ucte_real_field(record, notes_, 34, 39, branch.control->mva_base, "nominal power");
  }
  put_ucte_real_field(record, notes_, 40, 46, branch.r * z, "resistance");
  put_ucte_real_field(record, notes_, 47, 53, branch.x * z, "reactance");
  note_reactance_floor(identity, branch.x * z);
  put_ucte_real_field(record, notes_, 54, 62, (b_fr + b_to) / z * 1e6, "susceptance");
  put_ucte_real_field(record, notes_, 63, 69, (g_fr + g_to) / z * 1e6, "conductance");
  if (limit) put_ucte_integer_field(record, notes_, 70, 76, *limit, "current limit");
  if (branch.name) put_ucte_text_field(record, notes_, 77, *branch.name);
  append_line(transformers_, std::move(record));

  // A transformer without regulation gets no ##R record. Where only one part exists, the columns
  // of the other stay blank.
  if (regulation.phase || regulation.angle) {
    FixedColumnLine rows;
    rows.put_at_column(0, identity);
    if (const auto& phase = regulation.phase) {
      put_ucte_real_field(rows, notes_, 20, 25, phase->du, "phase regulation voltage step");
      put_ucte_integer_field(rows, notes_, 26, 28, phase->n, "phase regulation tap count");
      put_ucte_integer_field(rows, notes_, 29, 32, phase->np, "phase regulation tap position");
      if (phase->u) put_ucte_real_field(rows, notes_, 33, 38, *phase->u, "phase regulation voltage target");
    }
    if (const auto& angle = regulation.angle) {
      put_ucte_real_field(rows, notes_, 39, 44, angle->du, "angle regulation voltage step");
      put_ucte_real_field(rows, notes_, 45, 50, angle->theta, "angle regulation angle");
      put_ucte_integer_field(rows, notes_, 51, 53, angle->n, "angle regulation tap count");
      put_ucte_integer_field(rows, notes_, 54, 57, angle->np, "angle regulation tap position");
      if (angle->p) put_ucte_real_field(rows, notes_, 58, 63, *angle->p, "angle regulation active power target");
      rows.put_at_column(64, angle->symmetric ? "SYMM" : "ASYM");
    }
    append_line(regulations_, std::move(rows));
  }

  // The first 19 characters of a retained description are taken as its old element id. They are
  // cut off and the id of this write is put in their place, because node and order codes may have
  // been assigned anew. A text of 19 characters or fewer leaves a record with the id alone.
  if (const auto kept = branch.extras.find("ucte_special_description"); kept && kept->is_array()) {
    for (std::size_t i = 0; i < kept->size(); ++i) {
      const core::json::Value element = kept->element(i);
      if (!element.is_string()) {
        ++counts_.description_elements;
        continue;
      }
      const std::string_view text = element.as_string();
      std::size_t skipped = 0;
      std::size_t at = 0;
      // Counts characters, not bytes, so a multi-byte character is not cut in two. Each step is at
      // least one byte, so malformed text cannot stall the loop.
      while (at < text.size() && skipped < 19) {
        at += std::max<std::size_t>(core::utf8_sequence_at(text, at), 1);
        ++skipped;
      }
      FixedColumnLine description;
      description.put_at_column(0, identity);
      std::string rest{text.substr(at)};
      // Free text never carries a line break into the file: it would start records of its own.
      if (std::optional<std::string> replaced = sanitize_text_field(rest, "", ' ')) {
        rest = std::move(*replaced);
        ++notes_.names_with_line_breaks;
      }
      description.put_at_column(19, rest);
      append_line(descriptions_, std::move(description));
    }
  }
  return {};
}

// Writes a switch as a coupler record. The nodes must be distinct and of one voltage level; other
// switches are counted and skipped.
CaseResult<void> UcteWriter::coupler_record(const Switch& coupler) {
  const auto from = bus_index_.find(coupler.from);
  const auto to = bus_index_.find(coupler.to);
  if (!from || !to) {
    ++counts_.dangling;
    return {};
  }
  const UcteNodeCode& from_code = codes_[*from];
  const UcteNodeCode& to_code = codes_[*to];
  if (coupler.from == coupler.to || from_code.level() != to_code.level()) {
    ++counts_.switches_skipped;
    return {};
  }
  const std::optional<std::string> order =
      taken_.pick(*from, *to, first_character(extra_text(coupler.extras, "ucte_order_code")));
  if (!order) {
    return CaseError{CaseError::Emit{k_ucte_label, core::str_cat("no free order code for a busbar coupler from bus ",
                                                                 coupler.from, " to bus ", coupler.to)}};
  }
  FixedColumnLine record;
  record.put_at_column(0, format_ucte_element_id(UcteElementId{from_code, to_code, *order}));
  // Within ##L the status tells a coupler from a line: 2 is closed, 7 is open.
  record.put_at_column(20, coupler.closed ? "2" : "7");
  // One text fills the resistance, reactance and susceptance columns, which start at 22, 29 and
  // 36, so its spacing must follow the line layout.
  record.put_at_column(22, "0.0000 0.0000 0.000000");
  std::optional<std::int64_t> limit;
  if (coupler.current_rating && *coupler.current_rating > 0) {
    limit = rounded(*coupler.current_rating);
  } else if (coupler.thermal_rating && *coupler.thermal_rating > 0) {
    limit = rounded(*coupler.thermal_rating * 1000.0 / (level_kv_[*to] * k_sqrt3));
  }
  if (limit) put_ucte_integer_field(record, notes_, 45, 51, *limit, "current limit");
  if (const auto name = extra_text(coupler.extras, "ucte_element_name")) put_ucte_text_field(record, notes_, 52, *name);
  couplers_.push_back(std::move(record).finish());
  return {};
}

// The order of steps matters: codes before the index, nodes grouped by country, branches before
// couplers, findings last. An error returns at once and discards the text and findings gathered so
// far.
CaseResult<CaseText> UcteWriter::write() {
  CaseResult<std::vector<UcteNodeCode>> codes = assign_ucte_node_codes(tables_.buses.get(), tables_.areas.get(), notes_);
  if (!codes.ok()) return std::move(codes).error();
  codes_ = std::move(codes).value();
  index_buses();
  taken_.reserve(codes_.size(), tables_.branches.size() + tables_.switches.size());

  std::string text = "##C 2007.05.01\nkelvane export: ";
  // The fallback to the name itself applies when sanitize_text_field had nothing to replace. A
  // line break in the name would otherwise begin a new line within the comment block.
  text += sanitize_text_field(tables_.name, "", ' ').value_or(tables_.name);
  text += "\n##N\n";
  std::string countries;
  for (const UcteNodeCode& code : codes_) {
    // One letter per country in order of first use, so a country whose buses are scattered through
    // the table still gets a single ##Z block.
    if (countries.find(code.country()) == std::string::npos) countries += code.country();
  }
  for (const char country : countries) {
    text += "##Z";
    // Relies on every assigned node code starting with a letter that has a country code.
    text += *ucte_country_code(static_cast<unsigned char>(country));
    text += '\n';
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      if (codes_[i].country() == country) node_record(i);
    }
    text += nodes_;
    nodes_.clear();
  }
  // Branches pick their order codes before switches do, so between the same nodes a branch has
  // first claim on a retained code.
  for (const Branch& branch : tables_.branches) {
    if (CaseResult<void> written = branch_record(branch); !written.ok()) return std::move(written).error();
  }
  for (const Switch& coupler : tables_.switches) {
    if (CaseResult<void> written = coupler_record(coupler); !written.ok()) return std::move(written).error();
  }
  for (std::string& coupler : couplers_) {
    lines_ += coupler;
    lines_ += '\n';
  }
  text.reserve(text.size() + lines_.size() + transformers_.size() + regulations_.size() + descriptions_.size() + 20);
  // The ##L, ##T and ##R headings are written even when their blocks are empty; ##TT below appears
  // only with content.
  for (const std::string_view part : {std::string_view{"##L\n"}, std::string_view{lines_}, std::string_view{"##T\n"},
                                      std::string_view{transformers_}, std::string_view{"##R\n"},
                                      std::string_view{regulations_}}) {
    text += part;
  }
  if (!descriptions_.empty()) {
    text += "##TT\n";
    text += descriptions_;
  }
  findings();
  return CaseText{std::move(text), std::move(findings_.findings), true};
}

// Reports the notes and tallies of the record passes first, then losses read straight from the
// tables. Most findings give one total for the file; buses and elements are named only where a
// list was kept.
void UcteWriter::findings() {
  if (!limit_notes_.empty()) {
    finding(EmitSlot::value_substituted,
            core::str_cat(limit_notes_.size(),
                          " bus generation limit set(s) did not contain the dispatch and were widened before UCTE "
                          "emission, matching UCTE consistency rules: ",
                          abbreviate_name_list(limit_notes_)));
  }
  if (!notes_.node_codes.empty()) {
    finding(EmitSlot::value_substituted,
            core::str_cat(notes_.node_codes.size(),
                          " bus name(s) are not UCTE node codes; each was given <country letter of the area's ISO "
                          "name, else the area number's UCTE country in ISO order><bus id in base 36, five "
                          "characters><voltage level digit><busbar 1, bumped on collision>: ",
                          abbreviate_name_list(notes_.node_codes)));
  }
  if (!notes_.off_level.empty()) {
    finding(EmitSlot::value_substituted,
            core::str_cat(notes_.off_level.size(),
                          " bus(es) have a base kV that is not one of the ten UCTE voltage levels and were written "
                          "under the nearest level; ohm, kV, and MW values stay physical, so a re-read expresses them "
                          "per unit on the level's nominal voltage: ",
                          abbreviate_name_list(notes_.off_level)));
  }
  if (!notes_.below_floor.empty()) {
    finding(EmitSlot::value_substituted,
            core::str_cat(notes_.below_floor.size(),
                          " element(s) were written with a reactance below the 0.05 ohm floor that UCTE importers "
                          "apply, so a re-read raises each to 0.05 ohm: ",
                          abbreviate_name_list(notes_.below_floor)));
  }
  if (!notes_.no_kv.empty()) {
    finding(EmitSlot::value_defaulted,
            core::str_cat(notes_.no_kv.size(),
                          " bus(es) state no positive base kV; each was written at its voltage level's nominal "
                          "voltage, which the physical ohm and kV values are computed on: ",
                          abbreviate_name_list(notes_.no_kv)));
  }
  if (notes_.names_shortened > 0) {
    finding(EmitSlot::value_truncated,
            core::str_cat(notes_.names_shortened, " name(s) shortened to the 12 characters a UCTE name field holds"));
  }
  if (notes_.names_with_line_breaks > 0) {
    finding(EmitSlot::value_substituted, core::str_cat(notes_.names_with_line_breaks,
                                                       " name(s) contained a line break that was replaced with a space"));
  }
  if (!notes_.clamps.empty()) {
    finding(EmitSlot::value_substituted,
            core::str_cat(notes_.clamps.size(), " value(s) do not fit their fixed width field and were clamped: ",
                          abbreviate_name_list(notes_.clamps)));
  }
  if (!shifts_beyond_field_.empty()) {
    finding(EmitSlot::value_substituted,
            core::str_cat(shifts_beyond_field_.size(),
                          " transformer phase shift(s) lie too near 180 degrees for the five column voltage step of "
                          "a symmetric 90 degree angle regulation, and were written at the largest angle it states: ",
                          abbreviate_name_list(shifts_beyond_field_)));
  }
  if (notes_.non_finite > 0) {
    finding(EmitSlot::not_a_number,
            core::str_cat(notes_.non_finite, " non-finite value(s) left blank: UCTE-DEF has no Inf or NaN"));
  }
  const auto count = [&](std::size_t n, EmitSlot slot, std::string_view text) {
    if (n > 0) finding(slot, core::str_cat(n, text));
  };
  count(counts_.multi_generator_buses, EmitSlot::value_collapsed,
        " bus(es) host several in service generators; a UCTE node carries one generation record, so their set "
        "points and limits were summed");
  if (counts_.merged_load_buses > 0) {
    finding(EmitSlot::value_collapsed,
            core::str_cat(counts_.merged_loads, " in service load(s) at ", counts_.merged_load_buses,
                          " bus(es) merged: a UCTE node carries one load record, so their powers were summed"));
  }
  count(counts_.generators_out, EmitSlot::record_dropped,
        " out of service generator(s) dropped: a UCTE node record has no generator status");
  count(counts_.loads_out, EmitSlot::record_dropped,
        " out of service load(s) dropped: a UCTE node record has no load status");
  count(counts_.isolated, EmitSlot::value_collapsed,
        " isolated bus(es) written as PQ nodes: UCTE-DEF has no isolated node type");
  count(counts_.pv_without_generation, EmitSlot::value_substituted,
        " voltage-controlled bus(es) without a generator in service written as PQ nodes: a UCTE node of type 2 "
        "regulates its voltage with generation of its own, which a reader would create there");
  count(counts_.line_conductance, EmitSlot::field_dropped,
        " line(s) carry terminal conductance, which a UCTE line record has no field for; dropped");
  count(counts_.unequal_susceptance, EmitSlot::value_collapsed,
        " line(s) carry unequal terminal susceptance; a UCTE line states one total that reads back split evenly");
  count(counts_.transformer_to_admittance, EmitSlot::value_collapsed,
        " transformer(s) carry admittance on the non regulated winding side; a UCTE transformer states one "
        "magnetizing admittance that reads back on the regulated side");
  count(counts_.targets_dropped, EmitSlot::field_dropped,
        " transformer(s) regulate the voltage of a bus other than their regulated winding; a UCTE phase regulation "
        "targets that winding, so the target was dropped");
  count(counts_.taps_between, EmitSlot::value_collapsed,
        " transformer tap ratio(s) sit between the positions of their tap range and were written at the nearest "
        "position");
  count(counts_.relabeled, EmitSlot::element_relabeled,
        " line(s) join two voltage levels or bases and were written as transformers with nominal rated voltages");
  count(counts_.extra_ratings, EmitSlot::field_dropped,
        " branch(es) carry rate_b or rate_c; a UCTE element has one permanent current limit, so they were dropped");
  count(counts_.switches_skipped, EmitSlot::record_dropped,
        " switch(es) join two voltage levels or one bus to itself; a UCTE busbar coupler joins two nodes of one "
        "level, so they were dropped");
  count(counts_.self_branches, EmitSlot::record_dropped, " branch(es) join a bus to itself; dropped");
  count(counts_.dangling, EmitSlot::record_dropped,
        " branch(es) or switch(es) name a bus the network does not hold; dropped");
  warn_dropped_rating_sets(emit_vocabulary(EmitFamily::ucte), "UCTE-DEF", tables_.branches.get(), findings_);

  struct Dropped {
    std::size_t size;
    std::string_view kind;
    std::string_view reason;
  };
  const Dropped dropped[] = {
      {tables_.shunts.size(), "shunt(s)", "UCTE-DEF has no shunt record"},
      {tables_.static_var_compensators.size(), "static VAR compensator(s)", "UCTE-DEF has no such record"},
      {tables_.hvdc.size(), "HVDC link(s)", "UCTE-DEF has no DC record"},
      {tables_.storage.size(), "storage unit(s)", "UCTE-DEF has no storage record"},
      {tables_.transformers_3w.size(), "three winding transformer(s)", "UCTE-DEF has two winding transformers only"},
  };
  // No record is written from these tables, so the size of each is the number of records lost.
  for (const Dropped& list : dropped) {
    if (list.size > 0) finding(EmitSlot::record_dropped, core::str_cat(list.size, " ", list.kind, " dropped: ", list.reason));
  }

  bool cost = false;
  bool caps = false;
  std::size_t remote = 0;
  // Cost and capability columns are reported once if a single generator has them, in service or
  // not; remote regulation is counted per generator and only for those in service.
  for (const Generator& generator : tables_.generators) {
    cost = cost || generator.cost.has_value();
    caps = caps || !(generator.caps == GeneratorCaps{});
    if (generator.in_service && generator.regulated_bus && *generator.regulated_bus != generator.bus) ++remote;
  }
  if (cost) finding(EmitSlot::field_dropped, "generator cost curves dropped: UCTE-DEF has no cost data");
  if (caps) finding(EmitSlot::field_dropped, "generator ramp/capability columns dropped: UCTE-DEF has no equivalent fields");
  count(remote, EmitSlot::field_dropped,
        " generator(s) regulate a remote bus; a UCTE node regulates its own voltage, so the remote target was dropped");
  bool angle_limits = false;
  std::size_t solutions = 0;
  for (const Branch& branch : tables_.branches) {
    // Limits at or beyond -360 and 360 do not restrict the angle and are not reported.
    angle_limits = angle_limits || branch.angmin > -360 || branch.angmax < 360;
    solutions += branch.solution ? 1 : 0;
  }
  if (angle_limits) {
    finding(EmitSlot::field_dropped, "branch angle limits (angmin/angmax) dropped: UCTE element records carry none");
  }
  count(solutions, EmitSlot::field_dropped, " branch solution value set(s) dropped: UCTE-DEF carries no flow results");
  std::size_t angles = 0;
  std::size_t bands = 0;
  for (const Bus& bus : tables_.buses) {
    angles += bus.va != 0 ? 1 : 0;
    // A band of exactly 0.9 to 1.1 with neither evhi nor evlo set is taken as the default, so it
    // is not reported as a loss.
    bands += (!(bus.vmax == 1.1 && bus.vmin == 0.9) || bus.evhi || bus.evlo) ? 1 : 0;
  }
  count(angles, EmitSlot::field_dropped, " bus voltage angle(s) dropped: a UCTE node states a voltage reference magnitude only");
  count(bands, EmitSlot::field_dropped, " bus voltage band(s) dropped: a UCTE node has no voltage limit fields");
  std::size_t models = 0;
  for (const Load& load : tables_.loads) models += load.voltage_model ? 1 : 0;
  count(models, EmitSlot::field_dropped, " load voltage model(s) dropped: a UCTE node states constant power only");
  std::size_t interchanges = 0;
  for (const Area& area : tables_.areas) {
    interchanges += (area.net_interchange != 0 || area.tolerance != 0 || area.slack_bus) ? 1 : 0;
  }
  count(interchanges, EmitSlot::field_dropped,
        " area interchange record(s) dropped: fresh UCTE output writes no ##E block");
  // The physical values were computed on the network's real base, so a re-read on 100 MVA changes
  // the per-unit numbers, not the ohms.
  if (std::fabs(tables_.base_mva - 100.0) > 1e-9) {
    finding(EmitSlot::value_substituted,
            core::str_cat("system base ", message_float(tables_.base_mva),
                          " MVA not written: UCTE-DEF states physical units, so a re-read uses 100 MVA"));
  }

  std::set<std::string, std::less<>> names;
  std::size_t holding = 0;
  // Collects extras that have no place in the file. `holding` counts elements, not fields: one bus
  // with three such fields adds up to 3 names but only 1 element.
  const auto scan = [&](const auto& records) {
    for (const auto& record : records) {
      const core::json::Value extras = record.extras.object();
      bool any = false;
      for (std::size_t i = 0; i < record.extras.size(); ++i) {
        const std::string_view name = extras.member_name(i);
        // Keys with this prefix are the format's own, so they are not reported as foreign fields.
        if (name.starts_with("ucte_")) continue;
        names.emplace(name);
        any = true;
      }
      holding += any ? 1 : 0;
    }
  };
  scan(tables_.buses);
  scan(tables_.loads);
  scan(tables_.shunts);
  scan(tables_.branches);
  scan(tables_.switches);
  scan(tables_.storage);
  scan(tables_.hvdc);
  scan(tables_.transformers_3w);
  if (holding > 0) {
    // Lists the first six names in the set's alphabetical order. The separator closes one pair of
    // backquotes and opens the next, the outer pair being part of the message; with 8 names " and
    // 2 more" follows.
    std::string listed;
    std::size_t shown = 0;
    for (const std::string& name : names) {
      if (shown == 6) break;
      if (shown++ > 0) listed += "`, `";
      listed += name;
    }
    const std::string more = names.size() > 6 ? core::str_cat(" and ", names.size() - 6, " more") : std::string{};
    finding(EmitSlot::extras_dropped, core::str_cat(holding, " element(s) state field(s) `", listed, "`", more,
                                                    " that no UCTE-DEF record holds; dropped"));
  }
  count(counts_.description_elements, EmitSlot::field_dropped,
        " special description element(s) are not text; dropped");
}

}  // namespace

// The writer lives only for this call, so its reference to the network stays valid and each write
// starts from empty state.
CaseResult<CaseText> emit_ucte(const BalancedNetwork& network) { return UcteWriter{network}.write(); }

}  // namespace kelvane::tx
