#include "tx/network/star_expansion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/validation/text.h"
#include "tx/network/bus_references.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

constexpr std::uint64_t k_max_bus = std::numeric_limits<std::uint64_t>::max();

CaseError exhausted() {
  return CaseError::FormatRead{"network", "bus id space exhausted for star expansion"};
}

// One winding's series impedance of the star: half of (zi + zj) - zk, member by member.
Impedance star_leg(const Impedance& a, const Impedance& b, const Impedance& subtracted) {
  Impedance leg;
  leg.r = ((a.r + b.r) - subtracted.r) * 0.5;
  leg.x = ((a.x + b.x) - subtracted.x) * 0.5;
  return leg;
}

// The legs of windings 1, 2 and 3; `z` holds the pairs 1-2, 2-3, 3-1.
std::array<Impedance, 3> star_legs(const Transformer3W& transformer) {
  const auto& z = transformer.z;
  return {star_leg(z[0], z[2], z[1]), star_leg(z[0], z[1], z[2]), star_leg(z[1], z[2], z[0])};
}

// A leg is zero where its magnitude is below 1e-12 of the larger of the other two: the difference
// of pair impedances that sum exactly (X31 = X12 + X23) leaves only round-off behind.
constexpr double k_zero_leg = 1e-12;

bool zero_leg(const std::array<Impedance, 3>& legs, std::size_t k) {
  const double own = std::hypot(legs[k].r, legs[k].x);
  const double others = std::max(std::hypot(legs[(k + 1) % 3].r, legs[(k + 1) % 3].x),
                                 std::hypot(legs[(k + 2) % 3].r, legs[(k + 2) % 3].x));
  return own < k_zero_leg * others;
}

// A winding's ratio as the calculations take it: a tap of 0 stands for 1.
double ratio_of(const Winding& winding) { return winding.tap == 0.0 ? 1.0 : winding.tap; }

// The star bus's base voltage: the first winding's rated voltage, or, where the source states none
// (PSS/E's NOMV 0 stands for the winding bus's base), the base voltage of the first winding's bus.
class StarBaseVoltage {
 public:
  explicit StarBaseVoltage(const SharedList<Bus>& buses) : buses_(buses) {}

  double of(const Transformer3W& transformer) {
    const Winding& first = transformer.windings[0];
    if (first.nominal_kv > 0.0 || std::isnan(first.nominal_kv)) return first.nominal_kv;
    if (!built_) {
      for (const Bus& bus : buses_) base_kv_.try_emplace(bus.id, bus.base_kv);
      built_ = true;
    }
    const auto found = base_kv_.find(first.bus);
    return found != base_kv_.end() && found->second > 0.0 ? found->second : first.nominal_kv;
  }

 private:
  const SharedList<Bus>& buses_;
  BusMap<double> base_kv_;
  bool built_ = false;
};

Bus star_bus(const Transformer3W& transformer, std::uint64_t number, double base_kv) {
  Bus bus;
  bus.id = number;
  bus.kind = BusKind::pq;
  bus.vm = transformer.star_vm;
  bus.va = transformer.star_va;
  bus.base_kv = base_kv;
  bus.vmax = 1.1;
  bus.vmin = 0.9;
  bus.area = 0;
  bus.zone = 0;
  bus.name = transformer.name;
  bus.uid = transformer.uid;
  return bus;
}

Branch star_branch(const Transformer3W& transformer, std::size_t winding_index, const Impedance& leg,
                   std::uint64_t star, const std::string& label) {
  const Winding& winding = transformer.windings[winding_index];
  Branch branch;
  branch.from = winding.bus;
  branch.to = star;
  branch.r = leg.r;
  branch.x = leg.x;
  branch.b = 0.0;
  branch.rate_a = winding.rate_a;
  branch.rate_b = winding.rate_b;
  branch.rate_c = winding.rate_c;
  branch.tap = winding.tap;
  branch.shift = winding.shift;
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  branch.in_service = transformer.in_service && open_winding(transformer) != winding_index;
  branch.control = winding.control;
  branch.uid = core::str_cat(label, "/winding:", winding_index + 1);
  return branch;
}

// The leg of winding `i` where the star point is the bus of winding `hub`, whose leg is zero: that
// winding's ideal ratio a = t e^{j shift} puts the star at its bus's voltage over a, so the leg runs to
// that bus with the ratio a_i / a and the impedance z_i |a|^2, which gives both buses the currents the
// star did. A zero leg stays zero.
Branch joined_branch(const Transformer3W& transformer, std::size_t i, std::size_t hub, const Impedance& leg,
                     bool zero, const std::string& label) {
  const Winding& joined = transformer.windings[hub];
  const double ratio = ratio_of(joined);
  const double scale = ratio * ratio;
  Impedance folded;
  if (!zero) {
    folded.r = leg.r * scale;
    folded.x = leg.x * scale;
  }
  Branch branch = star_branch(transformer, i, folded, joined.bus, label);
  branch.shift = transformer.windings[i].shift - joined.shift;
  // A joined winding at ratio 1 leaves the leg's tap as stated (a tap of 0 stays 0).
  if (ratio == 1.0) return branch;
  branch.tap = ratio_of(transformer.windings[i]) / ratio;
  if (branch.control) {
    branch.control->tap_min /= ratio;
    branch.control->tap_max /= ratio;
  }
  return branch;
}

// A zero leg is a closed switch only where its winding has no ratio or shift to carry.
bool switchable(const Winding& winding) { return ratio_of(winding) == 1.0 && winding.shift == 0.0; }

Switch star_switch(const Transformer3W& transformer, std::size_t winding_index, std::uint64_t star,
                   const std::string& label) {
  const Winding& winding = transformer.windings[winding_index];
  Switch item;
  item.from = winding.bus;
  item.to = star;
  item.closed = true;
  if (winding.rate_a > 0.0) item.thermal_rating = winding.rate_a;
  item.uid = core::str_cat(label, "/winding:", winding_index + 1);
  return item;
}

// The magnetising admittance stands behind winding 1's ratio, on that winding's side of its leg
// impedance (IIDM's leg 1 shunt; PSS/E's MAG1/MAG2 at the winding 1 bus): through the ideal ratio
// t e^{j shift} that node is winding 1's bus itself, which sees the admittance over t^2. With winding
// 1 stated open the admittance hangs from the star through the open leg: it stays at the star point.
Shunt magnetising_shunt(const Transformer3W& transformer, std::uint64_t star, double scale) {
  Shunt shunt;
  double ratio = 1.0;
  shunt.bus = star;
  if (open_winding(transformer) != 0) {
    shunt.bus = transformer.windings[0].bus;
    ratio = ratio_of(transformer.windings[0]);
  }
  shunt.g = transformer.mag_g * scale / (ratio * ratio);
  shunt.b = transformer.mag_b * scale / (ratio * ratio);
  shunt.in_service = true;
  return shunt;
}

}  // namespace

std::optional<std::size_t> zero_leg_winding(const Transformer3W& transformer) {
  const std::array<Impedance, 3> legs = star_legs(transformer);
  const std::optional<std::size_t> open = open_winding(transformer);
  for (std::size_t k = 0; k < 3; ++k) {
    if (open != k && zero_leg(legs, k)) return k;
  }
  return std::nullopt;
}

std::optional<std::size_t> open_winding(const Transformer3W& transformer) {
  const auto stat = transformer.extras.find(k_open_winding_extra);
  if (!stat || !stat->is_number()) return std::nullopt;
  const core::json::Number number = stat->as_number();
  if (number.kind == core::json::NumberKind::f64) return std::nullopt;
  const double value = number.as_double();
  if (value == 2.0) return 1;
  if (value == 3.0) return 2;
  if (value == 4.0) return 0;
  return std::nullopt;
}

std::int64_t open_winding_status(std::size_t winding_index) noexcept {
  return winding_index == 0 ? 4 : static_cast<std::int64_t>(winding_index) + 1;
}

CaseResult<std::optional<BalancedNetwork>> expand_three_winding_stars(const BalancedNetwork& network,
                                                                      StarNumbers above, StarZeroLegs zero_legs) {
  const BalancedNetworkTables& body = network.tables();
  if (body.transformers_3w.empty()) return std::optional<BalancedNetwork>{};

  const double scale = body.source_format == SourceFormat::normalized ? 1.0 : body.base_mva;
  std::uint64_t first_star = 1;
  if (above == StarNumbers::above_every_reference) {
    bool any = false;
    std::uint64_t largest = 0;
    for_each_bus_reference(body, BusReferenceScope{.bus_numbers = true, .detail = true}, [&](std::uint64_t bus) {
      any = true;
      largest = std::max(largest, bus);
    });
    if (any) {
      if (largest == k_max_bus) return exhausted();
      first_star = largest + 1;
    }
  } else if (!body.buses.empty()) {
    std::uint64_t largest = 0;
    for (const Bus& bus : body.buses) largest = std::max(largest, bus.id);
    if (largest == k_max_bus) return exhausted();
    first_star = largest + 1;
  }

  StarBaseVoltage base_voltage(body.buses);
  std::vector<Bus> new_buses;
  std::vector<Branch> new_branches;
  std::vector<Shunt> new_shunts;
  std::vector<Switch> new_switches;
  std::uint64_t stars_built = 0;
  std::uint64_t position = 0;
  for (const Transformer3W& transformer : body.transformers_3w) {
    const std::uint64_t q = position++;
    if (!transformer.in_service) continue;
    const std::string label = transformer.uid ? *transformer.uid : core::str_cat("transformers_3w:", q);
    const std::array<Impedance, 3> legs = star_legs(transformer);
    const std::optional<std::size_t> hub = zero_leg_winding(transformer);
    // A closed switch from the winding bus to the star bus keeps the star's own bus.
    const bool switched = hub && zero_legs == StarZeroLegs::switched && switchable(transformer.windings[*hub]);
    std::uint64_t star = 0;
    if (hub && !switched) {
      // A zero leg joins the star point to its winding's bus: no star bus, and no branch of a
      // round-off impedance the calculations would invert.
      star = transformer.windings[*hub].bus;
      for (std::size_t k = 0; k < 3; ++k) {
        if (k != *hub) new_branches.push_back(joined_branch(transformer, k, *hub, legs[k], zero_leg(legs, k), label));
      }
    } else {
      const std::uint64_t j = stars_built++;
      if (j > k_max_bus - first_star) return exhausted();
      star = first_star + j;
      new_buses.push_back(star_bus(transformer, star, base_voltage.of(transformer)));
      // Any other zero leg (an open winding's, or a second one beside the switch) is a branch of zero impedance.
      for (std::size_t k = 0; k < 3; ++k) {
        if (switched && k == *hub) {
          new_switches.push_back(star_switch(transformer, k, star, label));
        } else {
          new_branches.push_back(star_branch(transformer, k, zero_leg(legs, k) ? Impedance{} : legs[k], star, label));
        }
      }
    }
    // A magnetising admittance that is not a number counts as present.
    if (transformer.mag_g != 0.0 || transformer.mag_b != 0.0) new_shunts.push_back(magnetising_shunt(transformer, star, scale));
  }

  BalancedNetwork expanded = network;
  if (!new_buses.empty()) {
    std::vector<Bus>& buses = buses_mut(expanded);
    buses.insert(buses.end(), std::make_move_iterator(new_buses.begin()), std::make_move_iterator(new_buses.end()));
  }
  if (!new_branches.empty()) {
    std::vector<Branch>& branches = branches_mut(expanded);
    branches.insert(branches.end(), std::make_move_iterator(new_branches.begin()),
                    std::make_move_iterator(new_branches.end()));
  }
  if (!new_switches.empty()) {
    std::vector<Switch>& switches = switches_mut(expanded);
    switches.insert(switches.end(), std::make_move_iterator(new_switches.begin()),
                    std::make_move_iterator(new_switches.end()));
  }
  if (!new_shunts.empty()) {
    std::vector<Shunt>& shunts = shunts_mut(expanded);
    shunts.insert(shunts.end(), std::make_move_iterator(new_shunts.begin()), std::make_move_iterator(new_shunts.end()));
  }
  // Every three-winding transformer leaves the copy; a fresh empty list spares copying the old one.
  expanded.body_mut().transformers_3w.set({});
  return std::optional<BalancedNetwork>{std::move(expanded)};
}

CaseResult<StarWriteView> star_write_view(const BalancedNetwork& network, StarZeroLegs zero_legs) {
  StarWriteView view;
  const auto& transformers = network->transformers_3w;
  if (transformers.empty()) return view;
  for (const Transformer3W& transformer : transformers) {
    ++(transformer.in_service ? view.stars : view.left_out);
    const std::optional<std::size_t> hub = transformer.in_service ? zero_leg_winding(transformer) : std::nullopt;
    if (!hub) continue;
    ++(zero_legs == StarZeroLegs::switched && switchable(transformer.windings[*hub]) ? view.switched : view.joined);
  }
  auto expanded = expand_three_winding_stars(network, StarNumbers::above_every_reference, zero_legs);
  if (!expanded.ok()) return std::move(expanded).error();
  view.expanded = std::move(*expanded.value());
  return view;
}

std::optional<std::string> star_written_message(std::size_t stars, std::string_view target, std::size_t joined,
                                                std::size_t switched) {
  if (stars == 0) return std::nullopt;
  std::string zero_legs;
  if (joined > 0) {
    zero_legs = core::str_cat("; ", joined, " of them with a star leg of zero impedance, whose star point is that "
                              "winding's bus: no star bus, and the other two branches run to that bus");
  }
  if (switched > 0) {
    zero_legs += core::str_cat("; ", switched, " of them with a star leg of zero impedance, written as a closed "
                               "switch from that winding's bus to the star bus");
  }
  return core::str_cat(stars,
                       " three-winding transformer(s) written as their star expansion, as the calculations build it: "
                       "a star bus each (numbered above every bus, at the first winding's base voltage) and three "
                       "two-winding branches from the winding buses to it",
                       zero_legs, " (", target, ")");
}

std::optional<std::string> star_left_out_message(std::size_t left_out, std::string_view target) {
  if (left_out == 0) return std::nullopt;
  return core::str_cat(left_out, " 3-winding transformer(s) out of service dropped (", target, ")");
}

}  // namespace kelvane::tx
