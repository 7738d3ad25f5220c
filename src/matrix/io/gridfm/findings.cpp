// What a GridFM export drops, folds, replaces or derives, counted over the batch.
#include "matrix/io/gridfm/export.h"

#include <cmath>

#include "core/validation/text.h"
#include "tx/network/identity_hash.h"

namespace kelvane::matrix {
namespace {

// Goes through the batch once, adding what each snapshot would lose to numbered tally slots, then
// turns the tallies into warnings. A slot's number is also the number of its message row, and this
// is the only link between the counting loop and the text table, so the two must change together.
// Slots 19 and 20 come from the caller's counts, and row 22 stands for the list of element kinds
// without a table. Tallies are sums over the batch: one named branch present in three snapshots
// counts three times.
constexpr double k_charging_tolerance = 2.220446049250313e-16;  // 2^-52
// The square of this is 2^-1022, the smallest normal double, so below it r*r + x*x is no longer a
// normal number to divide by.
constexpr double k_findings_zero_impedance = 1.4916681462400413e-154;    // 2^-511

// True when |value| is within the tolerance; NaN never is.
bool within(double value, double tolerance) { return std::fabs(value) <= tolerance; }

// A uid listed in generated_uids is not a loss, since the source never stated it. The set is
// dereferenced only when the record has a uid, so it must exist by then.
bool dropped_uid(const std::optional<std::string>& uid, const tx::BalancedNetworkTables& network) {
  return uid && !network.generated_uids->contains(*uid);
}

bool caps_stated(const tx::GeneratorCaps& c) {
  return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc || c.ramp_10 || c.ramp_30 ||
         c.ramp_q || c.apf;
}

// Sized 27 so that message numbers 1 to 26 index it directly; slots 0 and 22 stay at zero.
struct Counts {
  std::uint64_t values[27] = {};
};

// Buses named by two or more of the qualifying records.
template <class Records, class Qualifies>
std::uint64_t folded_buses(const Records& records, Qualifies qualifies) {
  tx::BusMap<std::uint64_t> per_bus;
  std::uint64_t folded = 0;
  for (const auto& record : records) {
    if (!qualifies(record)) continue;
    // A bus is counted at the moment its tally reaches two, so further records there add nothing:
    // records at buses 7, 7, 7 and 9 give one folded bus.
    if (++per_bus[record.bus] == 2) ++folded;
  }
  return folded;
}

}  // namespace

std::vector<core::Diagnostic> collect_gridfm_fidelity_findings(const std::vector<GridfmPreparedSnapshot>& snapshots,
                                                               bool ybus_use_taps, bool ybus_use_shifts,
                                                               std::uint64_t missing_cost_gens,
                                                               std::uint64_t unsupported_cost_gens) {
  Counts c;
  // Element kinds without a table, in the order they were first met.
  static constexpr std::string_view k_kinds[] = {"static VAR compensator", "switch", "storage",
                                                 "HVDC",                   "three-winding transformer", "area"};
  // Besides holding the sums, a zero here tells the loop below that the kind has not been met yet.
  std::uint64_t kind_totals[6] = {};
  std::vector<std::size_t> kind_order;
  for (const GridfmPreparedSnapshot& s : snapshots) {
    const tx::BalancedNetworkTables& n = s.indexed.tables();
    const tx::IndexCore& index = s.indexed.index();
    for (std::size_t k = 0; k < n.buses.size(); ++k) {
      const tx::Bus& bus = n.buses[k];
      // The table writes the position k, so only ids that already run 1, 2, 3 in order pass as
      // unchanged. Ids 10, 20, 30 count three times.
      if (bus.id != k + 1) ++c.values[1];
      if (bus.kind == tx::BusKind::isolated) ++c.values[2];
      // One row counts once, however many of these fields it carries.
      if (bus.area != 0 || bus.zone != 0 || bus.name || dropped_uid(bus.uid, n) || bus.location || bus.evhi ||
          bus.evlo || !bus.extras.empty()) {
        ++c.values[3];
      }
    }
    // This filter and the test for slot 5 are exact opposites, so a load is either a candidate for
    // folding or counted as having no row, never both.
    c.values[4] += folded_buses(n.loads, [](const tx::Load& l) { return l.in_service && !(l.p == 0.0 && l.q == 0.0); });
    for (const tx::Load& load : n.loads) {
      if (!load.in_service || (load.p == 0.0 && load.q == 0.0)) ++c.values[5];
      if (load.voltage_model || dropped_uid(load.uid, n) || !load.extras.empty()) ++c.values[6];
    }
    // Shunts follow the load scheme: the filter here is the opposite of the test for slot 8.
    c.values[7] += folded_buses(n.shunts, [](const tx::Shunt& h) { return h.in_service && !(h.g == 0.0 && h.b == 0.0); });
    for (const tx::Shunt& shunt : n.shunts) {
      if (!shunt.in_service || (shunt.g == 0.0 && shunt.b == 0.0)) ++c.values[8];
      if (shunt.section_count || shunt.control || dropped_uid(shunt.uid, n) || !shunt.extras.empty()) ++c.values[9];
    }
    for (const tx::Branch& branch : n.branches) {
      if (branch.name || dropped_uid(branch.uid, n) || branch.route || branch.control || !branch.extras.empty()) {
        ++c.values[10];
      }
      if (branch.rate_b != 0.0 || branch.rate_c != 0.0 || !branch.rating_sets.empty() || branch.current_ratings) {
        ++c.values[11];
      }
      // Only the sum of the two ends reaches the table, so conductance or unequal halves are lost:
      // b_fr 0.02 with b_to 0.03 differs by 0.01 and counts. A NaN counts too, because it is never
      // within the tolerance.
      if (branch.charging && (!within(branch.charging->g_fr, k_charging_tolerance) ||
                              !within(branch.charging->g_to, k_charging_tolerance) ||
                              !within(branch.charging->b_fr - branch.charging->b_to, k_charging_tolerance))) {
        ++c.values[12];
      }
      // The branch table writes a tap of 0 as 1.0, so a stated 1.0 with no shift looks the same as
      // a plain line there.
      if (branch.tap == 1.0 && branch.shift == 0.0) ++c.values[13];
      if (!branch.solution) ++c.values[14];
      // hypot finds the magnitude without the underflow that squaring r and x directly would meet
      // at this size.
      if (branch.in_service && std::hypot(branch.r, branch.x) < k_findings_zero_impedance) ++c.values[15];
      // Taps of 0 and 1 both stand for a ratio of one, so ignoring them changes no admittance; a
      // tap of 0.98 counts.
      if (!ybus_use_taps && branch.tap != 0.0 && branch.tap != 1.0) ++c.values[25];
      if (!ybus_use_shifts && branch.shift != 0.0) ++c.values[26];
    }
    for (const tx::Generator& gen : n.generators) {
      if (gen.energy_source != tx::EnergySource::other || caps_stated(gen.caps) || !gen.voltage_regulation_on ||
          gen.regulating_terminal || gen.regulated_bus || gen.active_power_control || dropped_uid(gen.uid, n)) {
        ++c.values[16];
      }
      // A generator whose bus is not in the index has no voltage to compare with and is passed
      // over here.
      if (const std::optional<std::uint64_t> at = index.position_of(gen.bus)) {
        if (!within(gen.vg - n.buses[*at].vm, 1e-12)) ++c.values[17];
      }
      if (!within(gen.mbase - n.base_mva, 1e-9)) ++c.values[18];
      // Missing and unrepresentable costs belong to slots 19 and 20, so only costs whose
      // coefficients survive are looked at. A two-coefficient cost counts, since it reads back
      // with three.
      if (gen.cost && is_representable_cost(*gen.cost) &&
          (gen.cost->ncost != 3 || gen.cost->coeffs.size() != 3 || gen.cost->startup != 0.0 ||
           gen.cost->shutdown != 0.0)) {
        ++c.values[21];
      }
    }
    // The order must match k_kinds, because the same position picks the name and the count.
    const std::size_t kind_counts[6] = {n.static_var_compensators.size(), n.switches.size(), n.storage.size(),
                                        n.hvdc.size(), n.transformers_3w.size(), n.areas.size()};
    for (std::size_t k = 0; k < 6; ++k) {
      if (kind_counts[k] == 0) continue;
      // Tested before the sum grows, so a kind is listed once. With 2 switches in the first
      // snapshot, then 3 switches and 1 storage, the order is switch, storage with totals 5 and 1.
      if (kind_totals[k] == 0) kind_order.push_back(k);
      kind_totals[k] += kind_counts[k];
    }
    const tx::CaseMetadata& meta = n.case_metadata;
    if (n.geo || meta.case_date || meta.forecast_distance || meta.source_model_format ||
        meta.minimum_validation_level || n.detailed_connectivity || n.solver) {
      ++c.values[23];
    }
    if (!within(n.base_frequency - 60.0, 1e-9)) ++c.values[24];
  }
  // Assigned rather than added, as the caller passes totals for the whole batch.
  c.values[19] = missing_cost_gens;
  c.values[20] = unsupported_cost_gens;

  struct Row {
    int number;
    const core::DiagnosticInfo* entry;
    std::string_view text;
  };
  // The order of the rows is the order of the warnings. Row 22 has no text because its messages
  // are built from the kind names.
  static constexpr Row k_rows[] = {
      {1, &k_emit_gridfm_value_substituted, "bus row(s) use source ids that GridFM replaces with dense zero-based bus indices"},
      {2, &k_emit_gridfm_value_substituted, "isolated bus row(s) have no GridFM bus-type column and read back as PQ"},
      {3, &k_emit_gridfm_field_dropped,
       "bus row(s) carry area, zone, name, uid, location, emergency voltage, or extra fields that GridFM bus_data "
       "does not store"},
      {4, &k_emit_gridfm_value_collapsed, "bus row(s) combine several in-service load records into the Pd and Qd nodal totals"},
      {5, &k_emit_gridfm_field_dropped,
       "load record(s) are out of service or zero-valued and therefore have no distinct GridFM row"},
      {6, &k_emit_gridfm_field_dropped,
       "load record(s) carry a voltage model, uid, or extra fields that GridFM bus_data does not store"},
      {7, &k_emit_gridfm_value_collapsed, "bus row(s) combine several in-service shunt records into the GS and BS nodal totals"},
      {8, &k_emit_gridfm_field_dropped,
       "shunt record(s) are out of service or zero-valued and therefore have no distinct GridFM row"},
      {9, &k_emit_gridfm_field_dropped,
       "shunt record(s) carry section, control, uid, or extra fields that GridFM bus_data does not store"},
      {10, &k_emit_gridfm_field_dropped,
       "branch row(s) carry name, uid, route, control, or extra fields that GridFM branch_data does not store"},
      {11, &k_emit_gridfm_field_dropped,
       "branch row(s) carry rate_b, rate_c, named MVA ratings, or current ratings while GridFM stores only rate_a"},
      {12, &k_emit_gridfm_value_substituted,
       "branch row(s) have asymmetric or conductive terminal charging that GridFM replaces with one total susceptance"},
      {13, &k_emit_gridfm_value_substituted,
       "unity-ratio, zero-shift transformer row(s) are indistinguishable from lines in GridFM branch_data"},
      {14, &k_emit_gridfm_value_defaulted,
       "branch row(s) have no stated solution, so GridFM pf, qf, pt, and qt are evaluated from the stored voltages"},
      {15, &k_emit_gridfm_value_defaulted,
       "zero-impedance branch row(s) use zero admittance values because finite Y entries cannot be derived"},
      {16, &k_emit_gridfm_field_dropped,
       "generator row(s) carry energy source, capability, regulation, active-power control, or uid fields that "
       "GridFM gen_data does not store"},
      {17, &k_emit_gridfm_value_substituted,
       "generator voltage setpoint(s) differ from the connected bus Vm that GridFM uses on read"},
      {18, &k_emit_gridfm_value_substituted,
       "generator mbase value(s) differ from the system base_mva that GridFM uses on read"},
      {19, &k_emit_gridfm_value_defaulted,
       "generator row(s) have no cost, so the required GridFM cp0, cp1, and cp2 values are written as zero"},
      {20, &k_emit_gridfm_value_substituted,
       "generator cost row(s) are not polynomial curves of degree at most two and are replaced by zero GridFM "
       "coefficients"},
      {21, &k_emit_gridfm_value_substituted,
       "representable generator cost row(s) lose startup, shutdown, or their original coefficient count in GridFM's "
       "fixed quadratic columns"},
      {22, &k_emit_gridfm_field_dropped, ""},
      {23, &k_emit_gridfm_field_dropped,
       "snapshot(s) carry geographic, case, detailed-connectivity, or solver metadata that GridFM does not store"},
      {24, &k_emit_gridfm_field_dropped,
       "snapshot(s) use a nondefault base frequency while GridFM has no base-frequency field"},
      {25, &k_emit_gridfm_value_substituted,
       "branch row(s) retain tap values but the requested GridFM admittance tables ignore them"},
      {26, &k_emit_gridfm_value_substituted,
       "branch row(s) retain phase shifts but the requested GridFM admittance tables ignore them"},
  };
  std::vector<core::Diagnostic> findings;
  for (const Row& row : k_rows) {
    // Expands into one warning for each kind met, in first-met order, at this fixed place among
    // the others.
    if (row.number == 22) {
      for (std::size_t k : kind_order) {
        findings.push_back(core::new_diagnostic(
            *row.entry, core::str_cat(kind_totals[k], " ", k_kinds[k], " record(s) have no GridFM table")));
      }
      continue;
    }
    const std::uint64_t count = c.values[row.number];
    if (count == 0) continue;
    findings.push_back(core::new_diagnostic(*row.entry, core::str_cat(count, " ", row.text)));
  }
  return findings;
}

}  // namespace kelvane::matrix
