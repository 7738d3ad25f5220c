// The Egret JSON writer: the network's records as element maps, then the findings.
#include "tx/format/egret/writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/format/egret/findings.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/indexed/union_find.h"
#include "tx/network/to_side_admittance.h"

namespace kelvane::tx {
namespace {

using core::json::TreeBuilder;

// The non-finite numbers met while writing, by member name. Egret's models take every bound but a
// branch rating as a number (a null fails their arithmetic) and JSON has no infinity, so an
// infinite value is written as the largest finite double with its sign; a NaN is written as null.
struct NonFinite {
  // Member names only, each held once however many records wrote a null there. The set is ordered,
  // so the finding made from it does not depend on the order of writing.
  std::set<std::string, std::less<>> nulls;
  // Counts values, not records: a cost curve with two infinite numbers adds 2 under `p_cost`.
  std::map<std::string, std::size_t, std::less<>> widened;

  // Only infinities are changed and counted; minus infinity becomes the most negative finite
  // double. A NaN fails the `isinf` test and is returned as it came, so a caller that wants it
  // reported has to add the name to `nulls` itself, as `egret_number` does.
  double finite(std::string_view name, double value) {
    if (!std::isinf(value)) return value;
    ++widened[std::string(name)];
    return std::copysign(std::numeric_limits<double>::max(), value);
  }
};

// Writes one key and its number into the object that is open. The value that goes out is the one
// `finite` returns, so every infinity passing through here is both replaced and counted.
void egret_number(TreeBuilder& out, NonFinite& seen, std::string_view name, double value) {
  out.key(name);
  if (std::isnan(value)) seen.nulls.emplace(name);
  out.plain_float_value(seen.finite(name, value));
}
// A branch rating: null is Egret's "no rating" (its models read the member by name and leave the
// flow unbounded when it is null), which is what a rating of 0 and an infinite one mean here.
void rating(TreeBuilder& out, NonFinite& seen, std::string_view name, double value) {
  // A finite rating other than zero is an ordinary number. Everything else ends as null: 0, NaN
  // and either infinity. An infinite rating therefore never reaches `finite` and is not counted in
  // `widened`, unlike an infinite `p_max`.
  if (std::isfinite(value) && value != 0.0) {
    egret_number(out, seen, name, value);
    return;
  }
  // A rating of 0 becomes null without a finding, since null says the same thing. NaN and infinity
  // compare unequal to 0, so their member name is recorded.
  if (value != 0.0) seen.nulls.emplace(name);
  out.key(name);
  out.null_value();
}
void text(TreeBuilder& out, std::string_view name, std::string_view value) {
  out.key(name);
  out.string_value(value);
}
// Integers go out as JSON strings, not numbers. Bus references depend on this: the `bus`,
// `from_bus` and `to_bus` texts have to equal the keys of the bus map, which come from the same
// `std::to_string` of the id.
void decimal(TreeBuilder& out, std::string_view name, std::uint64_t value) { text(out, name, std::to_string(value)); }
void flag(TreeBuilder& out, std::string_view name, bool value) {
  out.key(name);
  out.bool_value(value);
}

std::string_view bus_type(BusKind kind) {
  switch (kind) {
    case BusKind::pq: return "PQ";
    case BusKind::pv: return "PV";
    case BusKind::ref: return "ref";
    case BusKind::isolated: return "isolated";
  }
  // Reached only by a value outside the four enumerators, which is then written as an ordinary
  // load bus.
  return "PQ";
}

// Opens a named object, lets `write` fill it and closes it again. `write` must close whatever it
// opens, or the end here would close the wrong object. A table without records still gives its
// element kind, as an empty object.
template <class Write>
void element_map(TreeBuilder& out, std::string_view name, Write&& write) {
  out.key(name);
  out.begin_object();
  write();
  out.end_object();
}

// Writes into the generator object the caller has open: first the `p_cost` curve, then the fixed
// costs beside it. Any model other than 1 is treated as a polynomial, so the caller must let only
// models 1 and 2 through.
void write_egret_cost(TreeBuilder& out, NonFinite& seen, const GenCost& cost) {
  out.key("p_cost");
  out.begin_object();
  text(out, "cost_curve_type", cost.model == 1 ? "piecewise" : "polynomial");
  text(out, "data_type", "cost_curve");
  out.key("values");
  if (cost.model == 1) {
    // Coefficients of a piecewise curve lie flat as pairs: six numbers make three points, with
    // point 1 taken from indexes 2 and 3.
    const std::size_t points = cost.coeffs.size() / 2;
    out.begin_array(points);
    for (std::size_t i = 0; i < points; ++i) {
      out.begin_array(2);
      out.plain_float_value(seen.finite("p_cost", cost.coeffs[2 * i]));
      out.plain_float_value(seen.finite("p_cost", cost.coeffs[2 * i + 1]));
      out.end_array();
    }
    out.end_array();
  } else {
    const std::size_t n = cost.coeffs.size();
    out.begin_object();
    // Coefficients are stored from the highest power down and each is keyed by its exponent. For
    // {0.01, 20, 100}, n is 3 and the keys are "2", "1" and "0", so 100 is the constant term. An
    // infinite or NaN coefficient is recorded under its exponent, not under `p_cost`.
    for (std::size_t k = 0; k < n; ++k) egret_number(out, seen, std::to_string(n - 1 - k), cost.coeffs[k]);
    out.end_object();
  }
  out.end_object();
  // A shutdown or startup cost of 0 is left out altogether, not written as 0. NaN differs from 0,
  // so it is written and noted as a null member.
  if (cost.shutdown != 0.0) egret_number(out, seen, "shutdown_cost", cost.shutdown);
  if (cost.startup != 0.0) egret_number(out, seen, "startup_cost", cost.startup);
}

template <class Records, class Test>
std::size_t count_egret_records(const Records& records, Test&& test) {
  std::size_t count = 0;
  for (const auto& record : records) count += test(record) ? 1 : 0;
  return count;
}

// Decides whether `p_load` and `q_load` alone lose something. An exponential model always counts.
// A ZIP model counts only if it has a constant current or constant impedance part, or one of
// `v_nom`, `load_type` and `scaling`; one with constant power alone is not reported.
bool voltage_dependent(const Load& load) {
  if (!load.voltage_model) return false;
  if (std::holds_alternative<ExponentialLoadModel>(*load.voltage_model)) return true;
  const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model);
  if (zip == nullptr) return false;
  return zip->p_constant_current != 0.0 || zip->q_constant_current != 0.0 || zip->p_constant_impedance != 0.0 ||
         zip->q_constant_impedance != 0.0 || zip->v_nom || zip->load_type || zip->scaling;
}

// One match is enough, so a generator with several of these columns adds 1 to the count in the
// finding.
bool has_caps(const Generator& g) {
  const GeneratorCaps& c = g.caps;
  return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc || c.ramp_10 || c.ramp_30 ||
         c.ramp_q || c.apf;
}

void note(FindingCollector& findings, const EmitVocabulary& vocabulary, EmitSlot slot, std::string message) {
  record_finding(findings, emit_entry(vocabulary, slot), std::move(message));
}

// One note names the members written as null; one per member counts the infinite values written
// as the largest finite double.
void report_non_finite(FindingCollector& findings, const EmitVocabulary& vocabulary, const NonFinite& seen) {
  // Must run after the last number has been written, because it reads the totals that the writing
  // helpers gather in `seen`.
  note_null_members(vocabulary, seen.nulls, findings);
  for (const auto& [name, count] : seen.widened) {
    note(findings, vocabulary, EmitSlot::not_a_number,
         core::str_cat(count, " infinite `", name,
                       "` value(s) written as the largest finite double with their sign: egret JSON has no "
                       "infinity, and Egret's models need a number there"));
  }
}

// Egret's system holds one reference bus. With reference buses in several islands (or several in
// one), the one written is the first of the island with the most buses, as the island whose angles
// matter most; each island's angles are otherwise free, and its power balance is its own.
struct WrittenReference {
  // Points into the network's own bus table, so it is valid only while that table is. Null when no
  // bus is a reference.
  const Bus* bus = nullptr;
  std::size_t references = 0;    // buses of kind REF
  std::size_t islands = 0;       // islands holding one or more of them
  // Filled in only when there are two or more references. With one or none the island search is
  // skipped and this stays 0, so it may be read only after checking `references`.
  std::size_t island_buses = 0;  // the buses of the island of `bus`
};

// Islands are found by joining the ends of in-service branches. DC links and 3-winding
// transformers join nothing, so two AC areas tied only by a DC link count as two islands. The cost
// of the search is paid only when there is a choice between references.
WrittenReference written_reference(const BalancedNetworkTables& tables) {
  WrittenReference result;
  const std::size_t count = tables.buses.size();
  std::unordered_map<std::uint64_t, std::uint32_t> positions;
  for (std::size_t i = 0; i < count; ++i) {
    if (tables.buses[i].kind == BusKind::ref) {
      ++result.references;
      result.bus = &tables.buses[i];
    }
    // `emplace` keeps the first entry, so if an id occurs twice, branches naming it are tied to
    // the earlier bus.
    positions.emplace(tables.buses[i].id, static_cast<std::uint32_t>(i));
  }
  // With one reference the bus found in the loop is the answer and its island count is 1; with
  // none, both counts are 0.
  if (result.references < 2) {
    if (result.references == 0) result.bus = nullptr;
    result.islands = result.references;
    return result;
  }
  UnionFind sets(static_cast<std::uint32_t>(count));
  for (const Branch& branch : tables.branches) {
    const auto from = positions.find(branch.from);
    const auto to = positions.find(branch.to);
    // Both ends must be known before they are united; a branch naming an id that is not in the bus
    // table is passed over here.
    if (branch.in_service && from != positions.end() && to != positions.end()) sets.unite(from->second, to->second);
  }
  std::vector<std::size_t> size(count, 0);
  // Sizes gather at the root position of each set, so `size` may be read only with a value from
  // `sets.find`; other positions stay 0.
  for (std::uint32_t i = 0; i < count; ++i) ++size[sets.find(i)];
  std::vector<bool> counted(count, false);
  // The first loop left the last reference in table order here. It is cleared so that the first
  // candidate below is taken whatever its size.
  result.bus = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (tables.buses[i].kind != BusKind::ref) continue;
    const std::uint32_t root = sets.find(i);
    // The root is marked on its first reference, so an island with three references is counted
    // once.
    if (!counted[root]) ++result.islands;
    counted[root] = true;
    // The strict comparison keeps the earlier bus on a tie. With references in islands of 3, 5 and
    // 5 buses, the second is chosen; a further reference in that same island does not replace it,
    // since its size is equal.
    if (result.bus == nullptr || size[root] > result.island_buses) {
      result.bus = &tables.buses[i];
      result.island_buses = size[root];
    }
  }
  return result;
}

}  // namespace

// Builds the whole tree in one pass, `elements` first and then `system`, while findings gather on
// the side. What can be told from one record is noted as it is written; what concerns whole tables
// is checked between the two objects. The tree becomes text only at the end.
CaseText write_egret_json(const BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  const EmitVocabulary& vocabulary = emit_vocabulary(EmitFamily::egret);
  FindingCollector findings;
  TreeBuilder out(core::json::ObjectOrder::sorted);
  NonFinite seen;
  auto number = [&](std::string_view name, double value) { egret_number(out, seen, name, value); };
  out.begin_object();
  out.key("elements");
  out.begin_object();
  element_map(out, "bus", [&] {
    for (const Bus& bus : tables.buses) {
      // The key is the id itself, so buses with equal ids would share a key. Other records find
      // their bus by this text.
      out.key(std::to_string(bus.id));
      out.begin_object();
      decimal(out, "area", bus.area);
      number("base_kv", bus.base_kv);
      text(out, "matpower_bustype", bus_type(bus.kind));
      if (bus.name) text(out, "name", *bus.name);
      number("v_max", bus.vmax);
      number("v_min", bus.vmin);
      number("va", bus.va);
      number("vm", bus.vm);
      decimal(out, "zone", bus.zone);
      out.end_object();
    }
  });
  element_map(out, "load", [&] {
    std::size_t i = 0;
    for (const Load& load : tables.loads) {
      // Numbered from 1 by table position. The reader takes elements in natural order of their
      // trailing digits, so `load_10` comes after `load_2` and the table order survives a round
      // trip.
      out.key(core::str_cat("load_", ++i));
      out.begin_object();
      decimal(out, "bus", load.bus);
      flag(out, "in_service", load.in_service);
      number("p_load", load.p);
      number("q_load", load.q);
      out.end_object();
    }
  });
  // A branch carries one charging susceptance, split evenly. The terminal admittances of an in-service
  // branch that states conductance or uneven charging stand between its ends and ground, so they are
  // written as shunts at its end buses (the from end's inside the tap, as egret's branch model places it).
  const auto charging_as_shunts = [](const Branch& branch) { return uneven_charging_as_end_shunts(branch).has_value(); };
  element_map(out, "shunt", [&] {
    std::size_t i = 0;
    // Shares the counter `i` between the table's shunts and those made from branch ends, so no two
    // get the same name. With two table shunts, the first one made from a branch is `shunt_3`.
    const auto shunt_record = [&](std::uint64_t bus, double g, double b) {
      out.key(core::str_cat("shunt_", ++i));
      out.begin_object();
      number("bs", b);
      decimal(out, "bus", bus);
      number("gs", g);
      text(out, "shunt_type", "fixed");
      out.end_object();
    };
    for (const Shunt& shunt : tables.shunts) shunt_record(shunt.bus, shunt.g, shunt.b);
    // Branch end admittances are on the system base while the shunt table's values are written
    // unscaled, so the former are multiplied up: with a base of 100, a `b_from` of 0.02 is written
    // as a `bs` of 2.
    const double base = tables.base_mva;
    for (const Branch& branch : tables.branches) {
      // The same function decides in the branch map whether `charging_susceptance` is 0. The two
      // must keep agreeing: otherwise a branch's charging would appear twice, or not at all.
      const std::optional<EndShunts> ends = uneven_charging_as_end_shunts(branch);
      if (!ends) continue;
      // Each end is tested by itself, so a branch with admittance at one end only adds one shunt.
      if (ends->g_from != 0.0 || ends->b_from != 0.0) shunt_record(branch.from, ends->g_from * base, ends->b_from * base);
      if (ends->g_to != 0.0 || ends->b_to != 0.0) shunt_record(branch.to, ends->g_to * base, ends->b_to * base);
    }
  });
  element_map(out, "branch", [&] {
    std::size_t i = 0;
    for (const Branch& branch : tables.branches) {
      out.key(std::to_string(++i));
      out.begin_object();
      number("angle_diff_max", branch.angmax);
      number("angle_diff_min", branch.angmin);
      // A branch is a line only if both values are exactly 0. A stated tap of 1.0 makes it a
      // transformer, though its ratio changes nothing.
      const bool line = branch.tap == 0.0 && branch.shift == 0.0;
      text(out, "branch_type", line ? "line" : "transformer");
      // Three cases: 0 when the end shunts already carry the charging; the sum of the two stated
      // ends, so 0.01 and 0.03 on an out-of-service branch give 0.04; otherwise `branch.b`, halved
      // and added back, so 0.04 stays 0.04.
      const double charging = charging_as_shunts(branch) ? 0.0
                              : branch.charging       ? branch.charging->b_fr + branch.charging->b_to
                                                      : branch.b * 0.5 + branch.b * 0.5;
      number("charging_susceptance", charging);
      decimal(out, "from_bus", branch.from);
      flag(out, "in_service", branch.in_service);
      // The emergency and short-term ratings are omitted when 0, whereas `rating_long_term` is
      // always present and becomes null when 0.
      if (branch.rate_c != 0.0) rating(out, seen, "rating_emergency", branch.rate_c);
      rating(out, seen, "rating_long_term", branch.rate_a);
      if (branch.rate_b != 0.0) rating(out, seen, "rating_short_term", branch.rate_b);
      number("reactance", branch.x);
      number("resistance", branch.r);
      decimal(out, "to_bus", branch.to);
      if (!line) {
        number("transformer_phase_shift", branch.shift);
        // A stored tap of 0 stands for the nominal ratio, so a pure phase shifter with tap 0 and
        // shift 30 is written with ratio 1.0. Writing the 0 itself would state a ratio of zero.
        number("transformer_tap_ratio", branch.tap == 0.0 ? 1.0 : branch.tap);
      }
      out.end_object();
    }
  });
  element_map(out, "generator", [&] {
    std::size_t i = 0;
    for (const Generator& generator : tables.generators) {
      out.key(std::to_string(++i));
      out.begin_object();
      decimal(out, "bus", generator.bus);
      text(out, "generator_type", "thermal");
      flag(out, "in_service", generator.in_service);
      number("mbase", generator.mbase);
      if (generator.cost) {
        // Guards `write_egret_cost`, which can't tell an unknown model from a polynomial. With
        // another model number only the cost is lost: the generator is still written, startup and
        // shutdown costs being dropped along with the curve.
        if (generator.cost->model == 1 || generator.cost->model == 2) {
          write_egret_cost(out, seen, *generator.cost);
        } else {
          note(findings, vocabulary, EmitSlot::field_dropped,
               core::str_cat("generator at bus ", generator.bus,
                             " has a cost model egret's writer can't express; cost dropped"));
        }
      }
      number("p_max", generator.pmax);
      number("p_min", generator.pmin);
      number("pg", generator.pg);
      number("q_max", generator.qmax);
      number("q_min", generator.qmin);
      number("qg", generator.qg);
      number("vg", generator.vg);
      out.end_object();
    }
  });
  if (const std::size_t capped = count_egret_records(tables.generators, has_caps); capped > 0) {
    note(findings, vocabulary, EmitSlot::field_dropped,
         core::str_cat("generator capability/ramp columns dropped for ", capped,
                       " generator(s): an egret generator dictionary states no reactive capability curve point and "
                       "no MATPOWER ramp column"));
  }
  // Declared outside the lambda because the finding is made once, after the map is closed, with
  // the total over all links.
  std::size_t asymmetric_links = 0;
  element_map(out, "dc_branch", [&] {
    std::size_t i = 0;
    for (const Hvdc& link : tables.hvdc) {
      // Recorded for each link, unlike the asymmetric limits below, which are totalled into one
      // finding.
      if (link.cost) {
        note(findings, vocabulary, EmitSlot::field_dropped,
             core::str_cat("dcline ", link.from, " -> ", link.to,
                           " cost curve dropped: egret dc_branch records carry no cost"));
      }
      out.key(std::to_string(++i));
      out.begin_object();
      decimal(out, "from_bus", link.from);
      flag(out, "in_service", link.in_service);
      number("loss0", link.loss0);
      number("loss_factor", link.loss1);
      number("pf", link.pf);
      number("pmax", link.pmax);
      number("pmin", link.pmin);
      number("pt", link.pt);
      number("qf", link.qf);
      number("qmaxf", link.qmaxf);
      number("qmaxt", link.qmaxt);
      number("qminf", link.qminf);
      number("qmint", link.qmint);
      number("qt", link.qt);
      // Egret's models bound a DC branch's flow by `rating_long_term` either way (and need the
      // member): the larger of the limits' magnitudes.
      const bool stated = !std::isnan(link.pmin) && !std::isnan(link.pmax);
      // Limits of -100 and 150 give 150. If either limit is NaN the rating is NaN too, which
      // `number` writes as null and records; testing first keeps `std::max` from picking a result
      // that depends on argument order.
      number("rating_long_term", stated ? std::max(std::abs(link.pmin), std::abs(link.pmax))
                                        : std::numeric_limits<double>::quiet_NaN());
      // Limits of -100 and 100 lose nothing and are not counted; -100 and 150, or 0 and 100, are.
      // Links with a NaN limit are left out, since they have no rating to compare.
      if (stated && link.pmin != -link.pmax) ++asymmetric_links;
      decimal(out, "to_bus", link.to);
      number("vf", link.vf);
      number("vt", link.vt);
      out.end_object();
    }
  });
  if (asymmetric_links > 0) {
    note(findings, vocabulary, EmitSlot::value_collapsed,
         core::str_cat(asymmetric_links,
                       " DC line(s) whose PMIN is not -PMAX written with `rating_long_term` the larger of their "
                       "magnitudes: Egret's models bound a dc_branch's flow alike in both directions"));
  }
  // Closes `elements` only. The root object stays open for `system`, which is written after the
  // checks.
  out.end_object();

  // Network-wide checks.
  warn_dropped_area_fields(vocabulary, k_egret_label, true, network, findings);
  // These records have no element map above, so the finding is the only trace of them in the
  // result.
  if (!tables.transformers_3w.empty()) {
    note(findings, vocabulary, EmitSlot::record_dropped,
         core::str_cat(tables.transformers_3w.size(),
                       " 3-winding transformer(s) dropped: an egret branch dictionary states two buses, so a three "
                       "winding record needs the star bus and three branches a projection would synthesize"));
  }
  // The count serves only as a yes or no here; the message gives no number.
  if (count_egret_records(tables.buses, [](const Bus& bus) { return bus.evhi || bus.evlo; }) > 0) {
    note(findings, vocabulary, EmitSlot::field_dropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: an egret bus dictionary states one v_min/v_max pair");
  }
  if (!tables.storage.empty()) {
    note(findings, vocabulary, EmitSlot::record_dropped,
         core::str_cat(tables.storage.size(),
                       " storage unit(s) dropped: an egret storage dictionary states an energy capacity and charge "
                       "and discharge efficiencies, which the balanced storage record does not state"));
  }
  if (const std::size_t dependent = count_egret_records(tables.loads, voltage_dependent); dependent > 0) {
    note(findings, vocabulary, EmitSlot::field_dropped,
         core::str_cat(dependent,
                       " voltage dependent load model(s) dropped: egret load records carry static p_load/q_load only"));
  }
  // Uses the very test that chose the zero charging in the branch map, so the number reported is
  // the number of branches written that way.
  if (const std::size_t n = count_egret_records(tables.branches, charging_as_shunts); n > 0) {
    note(findings, vocabulary, EmitSlot::value_substituted,
         core::str_cat(n,
                       " branch(es) with conductance or uneven terminal charging written without charging "
                       "susceptance, their terminal admittances written as fixed shunts at their end buses: an egret "
                       "branch carries one susceptance, split evenly (Y_bus exact)"));
  }
  // Out of service: the admittances of a branch that carries none.
  if (const std::size_t n = count_egret_records(tables.branches, [](const Branch& b) { return !b.in_service && has_uneven_charging(b); });
      n > 0) {
    note(findings, vocabulary, EmitSlot::value_collapsed,
         core::str_cat(n,
                       " branch terminal admittance record(s) collapsed to total susceptance: egret branches cannot "
                       "carry conductance or asymmetric terminal charging"));
  }
  if (const std::size_t n = count_egret_records(tables.branches, [](const Branch& b) { return b.current_ratings.has_value(); });
      n > 0) {
    note(findings, vocabulary, EmitSlot::field_dropped,
         core::str_cat(n, " branch current rating record(s) dropped: an egret branch dictionary states its rating in "
                          "MVA"));
  }
  warn_dropped_rating_sets(vocabulary, k_egret_label, tables.branches.get(), findings);
  if (const std::size_t n = count_egret_records(tables.branches, [](const Branch& b) { return b.solution.has_value(); }); n > 0) {
    note(findings, vocabulary, EmitSlot::field_dropped,
         core::str_cat(n,
                       " branch solution value set(s) dropped: an egret branch dictionary states case data, and its "
                       "flow fields belong to a solution the ModelData holds separately"));
  }
  // Kinds the format has no element for, and extras it does not replay.
  if (!tables.static_var_compensators.empty()) {
    note(findings, vocabulary, EmitSlot::record_dropped,
         core::str_cat(tables.static_var_compensators.size(),
                       " static var compensator(s) dropped: egret JSON has no static var compensator element"));
  }
  if (!tables.switches.empty()) {
    note(findings, vocabulary, EmitSlot::record_dropped,
         core::str_cat(tables.switches.size(), " switch(es) dropped: egret JSON has no switch element"));
  }
  // An empty list of written names: none of the extras of the four tables below is put out. These
  // include members the reader did not know and kept on the record.
  constexpr std::array<std::string_view, 0> k_none{};
  warn_dropped_extras(vocabulary, k_egret_label, tables.buses, "bus", k_none, findings);
  warn_dropped_extras(vocabulary, k_egret_label, tables.loads, "load", k_none, findings);
  warn_dropped_extras(vocabulary, k_egret_label, tables.shunts, "shunt", k_none, findings);
  warn_dropped_extras(vocabulary, k_egret_label, tables.branches, "branch", k_none, findings);
  // A DC branch's rating is written from its limits, which an Egret read takes from it.
  constexpr std::array<std::string_view, 1> k_hvdc_written{"rating_long_term"};
  warn_dropped_extras(vocabulary, k_egret_label, tables.hvdc, "HVDC link", k_hvdc_written, findings);

  out.key("system");
  out.begin_object();
  number("baseMVA", tables.base_mva);
  const WrittenReference reference = written_reference(tables);
  // Without a reference bus both members are absent, not null.
  if (reference.bus != nullptr) {
    decimal(out, "reference_bus", reference.bus->id);
    number("reference_bus_angle", reference.bus->va);
  }
  // Exactly one reference gives no finding. With several, the message may use `reference.bus` and
  // `island_buses`, since the island search has then run and chosen a bus.
  if (reference.bus == nullptr || reference.references > 1) {
    note(findings, vocabulary, EmitSlot::reference_missing,
         reference.bus == nullptr
             ? std::string("no single reference bus (BusType::Ref); system.reference_bus omitted")
             : core::str_cat(reference.references, " reference buses (BusType::Ref) in ", reference.islands,
                             " island(s), and system.reference_bus names one: bus ", reference.bus->id,
                             " of the largest island (", reference.island_buses,
                             " bus(es)) written; Egret's models fix no voltage angle at the others"));
  }
  out.end_object();
  out.end_object();
  const core::json::ValueTree document = out.finish();
  // Placed after `system` because `baseMVA` and `reference_bus_angle` also go through `number` and
  // can add to `seen`. An infinite angle at the chosen bus is thus counted under `va` and again
  // under `reference_bus_angle`.
  report_non_finite(findings, vocabulary, seen);
  // The findings are moved out, so nothing may be recorded after this point.
  return CaseText{core::json::to_json_text(document.root(), core::json::Layout::indented),
                  std::move(findings.findings), true};
}

}  // namespace kelvane::tx
