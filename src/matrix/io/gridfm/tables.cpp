// The bus, generator, branch and bus-admittance tables of a GridFM dataset.
#include "matrix/io/gridfm/export.h"

#include <cmath>
#include <complex>
#include <utility>

#include "matrix/matrix/ybus.h"

namespace kelvane::matrix {
namespace {

// Turns the prepared snapshots into column vectors, one set per table, and packs each set into a
// record batch. Snapshots are stacked in input order and elements keep their order inside each,
// with the scenario id repeated on every row. Buses are written as zero-based positions in their
// own snapshot, which lets rows of different tables be joined by scenario and bus. The builders
// run one after another and the first error ends the build. The branch and bus-admittance tables
// take the same tap and shift switches, so their admittances follow one convention.
constexpr double k_degrees = 0.017453292519943295;  // pi / 180

using Columns = std::vector<std::pair<std::string, ColumnArray>>;

// The switches are inverted here: use_taps false becomes unit_taps true. Skipping zero impedance
// lets such a branch come back without an admittance, a case the branch table handles by writing
// zeros.
YbusOptions table_ybus_options(bool use_taps, bool use_shifts) {
  YbusOptions options;
  options.unit_taps = !use_taps;
  options.zero_shifts = !use_shifts;
  options.skip_zero_impedance = true;
  return options;
}

// The position is the element's place in its own snapshot, not its row in the stacked table.
tx::CaseError unknown_bus(std::uint64_t bus, std::uint64_t position) {
  return tx::CaseError{tx::CaseError::UnknownBus{bus, position}};
}

// `scenarios` needs one id for each row, the same length as every column.
MatrixResult<RecordBatch> batch_of(Columns columns, const std::vector<std::int64_t>& scenarios) {
  return gridfm_record_batch(prepend_scenario_columns(std::move(columns), scenarios));
}

// Works in two steps for each snapshot: generation is first summed per bus, then one row is
// written per bus from those sums, the index's load and shunt totals and the bus record.
MatrixResult<RecordBatch> bus_table(const std::vector<GridfmPreparedSnapshot>& snapshots) {
  std::size_t rows = 0;
  for (const GridfmPreparedSnapshot& s : snapshots) rows += s.indexed.tables().buses.size();
  std::vector<std::int64_t> scenario, bus, pq, pv, ref;
  std::vector<double> pd, qd, pg, qg, vm, va, vn_kv, vmin, vmax, gs, bs;
  for (auto* column : {&scenario, &bus, &pq, &pv, &ref}) column->reserve(rows);
  for (auto* column : {&pd, &qd, &pg, &qg, &vm, &va, &vn_kv, &vmin, &vmax, &gs, &bs}) column->reserve(rows);
  for (const GridfmPreparedSnapshot& s : snapshots) {
    const tx::BalancedNetworkTables& n = s.indexed.tables();
    const tx::IndexCore& index = s.indexed.index();
    // Fresh zeros for each snapshot, so generation from one scenario does not run into the next.
    std::vector<double> gen_p(n.buses.size(), 0.0);
    std::vector<double> gen_q(n.buses.size(), 0.0);
    for (const tx::Generator& gen : n.generators) {
      // Units out of service add nothing: 50 and 30 MW running with 20 MW switched off gives a Pg
      // of 80.
      if (!gen.in_service) continue;
      const std::optional<std::uint64_t> at = index.position_of(gen.bus);
      // Skipping does not hide the problem, because gen_table runs next in build_gridfm_tables and
      // fails on the same generator.
      if (!at) continue;
      gen_p[*at] += gen.pg;
      gen_q[*at] += gen.qg;
    }
    for (std::size_t k = 0; k < n.buses.size(); ++k) {
      const tx::Bus& record = n.buses[k];
      scenario.push_back(s.scenario_id);
      bus.push_back(static_cast<std::int64_t>(k));
      // The index totals are laid out by bus position, so k reads the same bus here as in n.buses.
      pd.push_back(index.load_p[k]);
      qd.push_back(index.load_q[k]);
      pg.push_back(gen_p[k]);
      qg.push_back(gen_q[k]);
      vm.push_back(record.vm);
      va.push_back(record.va);
      // At most one of the three flags is set. An isolated bus gets 0 in all of them.
      pq.push_back(record.kind == tx::BusKind::pq ? 1 : 0);
      pv.push_back(record.kind == tx::BusKind::pv ? 1 : 0);
      ref.push_back(record.kind == tx::BusKind::ref ? 1 : 0);
      vn_kv.push_back(record.base_kv);
      vmin.push_back(record.vmin);
      vmax.push_back(record.vmax);
      // Shunts are written per unit while loads and generation keep their own units: a shunt of 19
      // on a base of 100 becomes 0.19. The base must not be zero.
      gs.push_back(index.shunt_g[k] / n.base_mva);
      bs.push_back(index.shunt_b[k] / n.base_mva);
    }
  }
  Columns columns;
  columns.emplace_back("bus", std::move(bus));
  columns.emplace_back("Pd", std::move(pd));
  columns.emplace_back("Qd", std::move(qd));
  columns.emplace_back("Pg", std::move(pg));
  columns.emplace_back("Qg", std::move(qg));
  columns.emplace_back("Vm", std::move(vm));
  columns.emplace_back("Va", std::move(va));
  columns.emplace_back("PQ", std::move(pq));
  columns.emplace_back("PV", std::move(pv));
  columns.emplace_back("REF", std::move(ref));
  columns.emplace_back("vn_kv", std::move(vn_kv));
  columns.emplace_back("min_vm_pu", std::move(vmin));
  columns.emplace_back("max_vm_pu", std::move(vmax));
  columns.emplace_back("GS", std::move(gs));
  columns.emplace_back("BS", std::move(bs));
  return batch_of(std::move(columns), scenario);
}

// Writes a row for every generator, including those out of service, which are marked by the
// in_service column.
MatrixResult<RecordBatch> gen_table(const std::vector<GridfmPreparedSnapshot>& snapshots) {
  std::size_t rows = 0;
  for (const GridfmPreparedSnapshot& s : snapshots) rows += s.indexed.tables().generators.size();
  std::vector<std::int64_t> scenario, idx, bus, in_service, slack;
  std::vector<double> p, q, pmin, pmax, qmin, qmax, cp0, cp1, cp2;
  for (auto* column : {&scenario, &idx, &bus, &in_service, &slack}) column->reserve(rows);
  for (auto* column : {&p, &q, &pmin, &pmax, &qmin, &qmax, &cp0, &cp1, &cp2}) column->reserve(rows);
  for (const GridfmPreparedSnapshot& s : snapshots) {
    const tx::BalancedNetworkTables& n = s.indexed.tables();
    for (std::size_t position = 0; position < n.generators.size(); ++position) {
      const tx::Generator& gen = n.generators[position];
      const std::optional<std::uint64_t> at = s.indexed.index().position_of(gen.bus);
      // A row cannot be written without a bus position, so one generator at an unknown bus fails
      // the whole table.
      if (!at) return unknown_bus(gen.bus, position);
      scenario.push_back(s.scenario_id);
      // Starts again at 0 in each snapshot, so a row is identified by scenario and idx together.
      idx.push_back(static_cast<std::int64_t>(position));
      bus.push_back(static_cast<std::int64_t>(*at));
      p.push_back(gen.pg);
      q.push_back(gen.qg);
      pmin.push_back(gen.pmin);
      pmax.push_back(gen.pmax);
      qmin.push_back(gen.qmin);
      qmax.push_back(gen.qmax);
      // A missing cost, or one that does not fit three coefficients, comes back as zeros, so the
      // columns stay filled.
      const QuadraticCost cost = quadratic_cost_coefficients(gen.cost);
      cp0.push_back(cost.cp0);
      cp1.push_back(cost.cp1);
      cp2.push_back(cost.cp2);
      in_service.push_back(gen.in_service ? 1 : 0);
      // Marks every generator at the reference bus, so several rows of one scenario can carry a 1.
      slack.push_back(*at == s.reference_bus ? 1 : 0);
    }
  }
  Columns columns;
  columns.emplace_back("idx", std::move(idx));
  columns.emplace_back("bus", std::move(bus));
  columns.emplace_back("p_mw", std::move(p));
  columns.emplace_back("q_mvar", std::move(q));
  columns.emplace_back("min_p_mw", std::move(pmin));
  columns.emplace_back("max_p_mw", std::move(pmax));
  columns.emplace_back("min_q_mvar", std::move(qmin));
  columns.emplace_back("max_q_mvar", std::move(qmax));
  columns.emplace_back("cp0_eur", std::move(cp0));
  columns.emplace_back("cp1_eur_per_mw", std::move(cp1));
  columns.emplace_back("cp2_eur_per_mw2", std::move(cp2));
  columns.emplace_back("in_service", std::move(in_service));
  columns.emplace_back("is_slack_gen", std::move(slack));
  return batch_of(std::move(columns), scenario);
}

// Writes the bus-admittance matrix as one row per nonzero entry, by joining the separately stored
// G and B matrices row by row.
MatrixResult<RecordBatch> ybus_table(const std::vector<GridfmPreparedSnapshot>& snapshots, bool use_taps,
                                     bool use_shifts) {
  std::size_t expected = 0;
  for (const GridfmPreparedSnapshot& s : snapshots) {
    // Room for one diagonal entry per bus and four entries per branch: 3 buses and 3 branches
    // reserve 15. It is only a reserve, and the real row count comes from the merge.
    expected += s.indexed.tables().buses.size() + 4 * s.indexed.tables().branches.size();
  }
  std::vector<std::int64_t> scenario, index1, index2;
  std::vector<double> g_values, b_values;
  for (auto* column : {&scenario, &index1, &index2}) column->reserve(expected);
  g_values.reserve(expected);
  b_values.reserve(expected);
  const YbusOptions options = table_ybus_options(use_taps, use_shifts);
  for (const GridfmPreparedSnapshot& s : snapshots) {
    auto parts = build_ybus_parts(s.indexed, options);
    if (!parts.ok()) return std::move(parts).error();
    const CsrMatrix& g = parts.value().g;
    const CsrMatrix& b = parts.value().b;
    for (std::uint64_t row = 0; row < g.rows; ++row) {
      std::uint64_t i = g.row_offsets[row];
      std::uint64_t j = b.row_offsets[row];
      const std::uint64_t i_end = g.row_offsets[row + 1];
      const std::uint64_t j_end = b.row_offsets[row + 1];
      // G and B may hold different columns, so two cursors walk the row together. This needs
      // ascending column indices in both. G columns 0, 2 and B columns 0, 1 give entries at 0, 1
      // and 2, with a zero for the part that is absent.
      while (i < i_end || j < j_end) {
        // A finished side reports the largest integer, so it always loses the minimum. The loop
        // condition keeps at least one side unfinished, so col is a real column.
        const std::uint64_t gc = i < i_end ? g.col_indices[i] : UINT64_MAX;
        const std::uint64_t bc = j < j_end ? b.col_indices[j] : UINT64_MAX;
        const std::uint64_t col = std::min(gc, bc);
        // A cursor moves only when its column was taken; when both match, both move. This is what
        // makes the loop end.
        const double gv = gc == col ? g.values[i++] : 0.0;
        const double bv = bc == col ? b.values[j++] : 0.0;
        // Entries that are stored but zero in both parts are left out. The test comes after the
        // cursors have moved, so continuing cannot repeat the same entry.
        if (gv == 0.0 && bv == 0.0) continue;
        scenario.push_back(s.scenario_id);
        index1.push_back(static_cast<std::int64_t>(row));
        index2.push_back(static_cast<std::int64_t>(col));
        g_values.push_back(gv);
        b_values.push_back(bv);
      }
    }
  }
  Columns columns;
  columns.emplace_back("index1", std::move(index1));
  columns.emplace_back("index2", std::move(index2));
  columns.emplace_back("G", std::move(g_values));
  columns.emplace_back("B", std::move(b_values));
  return batch_of(std::move(columns), scenario);
}

}  // namespace

// The ids are copied into both new columns, while the other columns are moved and keep their
// order.
std::vector<std::pair<std::string, ColumnArray>> prepend_scenario_columns(
    std::vector<std::pair<std::string, ColumnArray>> columns, const std::vector<std::int64_t>& scenarios) {
  std::vector<std::pair<std::string, ColumnArray>> out;
  out.reserve(columns.size() + 2);
  out.emplace_back("scenario", scenarios);
  out.emplace_back("load_scenario_idx", scenarios);
  for (auto& column : columns) out.push_back(std::move(column));
  return out;
}

// Writes one row per branch with its end positions, its four admittance terms, its flows at both
// ends and its limits. Flows come from the stated solution if there is one, otherwise from the bus
// voltages and the same admittances as in the row.
MatrixResult<RecordBatch> build_gridfm_branch_table(const std::vector<GridfmPreparedSnapshot>& snapshots,
                                                    bool ybus_use_taps, bool ybus_use_shifts) {
  std::size_t rows = 0;
  for (const GridfmPreparedSnapshot& s : snapshots) rows += s.indexed.tables().branches.size();
  std::vector<std::int64_t> scenario, idx, from_bus, to_bus, status;
  std::vector<double> pf, qf, pt, qt, r, x, b, yff_r, yff_i, yft_r, yft_i, ytf_r, ytf_i, ytt_r, ytt_i, tap, shift,
      ang_min, ang_max, rate_a;
  for (auto* column : {&scenario, &idx, &from_bus, &to_bus, &status}) column->reserve(rows);
  for (auto* column : {&pf, &qf, &pt, &qt, &r, &x, &b, &yff_r, &yff_i, &yft_r, &yft_i, &ytf_r, &ytf_i, &ytt_r, &ytt_i,
                       &tap, &shift, &ang_min, &ang_max, &rate_a}) {
    column->reserve(rows);
  }
  const YbusOptions options = table_ybus_options(ybus_use_taps, ybus_use_shifts);
  for (const GridfmPreparedSnapshot& s : snapshots) {
    const tx::BalancedNetworkTables& n = s.indexed.tables();
    const tx::IndexCore& index = s.indexed.index();
    std::vector<std::complex<double>> voltage;
    voltage.reserve(n.buses.size());
    // Turns magnitude and angle in degrees into complex voltages, stored by bus position so that
    // *f and *t index them directly.
    for (const tx::Bus& bus : n.buses) {
      const double angle = bus.va * k_degrees;
      voltage.emplace_back(bus.vm * std::cos(angle), bus.vm * std::sin(angle));
    }
    for (std::size_t p = 0; p < n.branches.size(); ++p) {
      const tx::Branch& branch = n.branches[p];
      const std::optional<std::uint64_t> f = index.position_of(branch.from);
      if (!f) return unknown_bus(branch.from, p);
      const std::optional<std::uint64_t> t = index.position_of(branch.to);
      if (!t) return unknown_bus(branch.to, p);
      scenario.push_back(s.scenario_id);
      idx.push_back(static_cast<std::int64_t>(p));
      from_bus.push_back(static_cast<std::int64_t>(*f));
      to_bus.push_back(static_cast<std::int64_t>(*t));
      // The stored shift is in degrees and the admittance takes radians.
      const double angle = ybus_use_shifts ? branch.shift * k_degrees : 0.0;
      auto admittance = branch_admittance(branch, options, angle, p);
      if (!admittance.ok()) return std::move(admittance).error();
      // There are three outcomes: an error ends the table, an empty value means the branch was
      // skipped for zero impedance, and otherwise the four terms are present.
      const std::optional<BranchAdmittance>& y = admittance.value();
      // The default has zero terms, which keeps the row and its column lengths intact for a
      // skipped branch.
      const BranchAdmittance a = y.value_or(BranchAdmittance{});
      yff_r.push_back(a.yff.real());
      yff_i.push_back(a.yff.imag());
      yft_r.push_back(a.yft.real());
      yft_i.push_back(a.yft.imag());
      ytf_r.push_back(a.ytf.real());
      ytf_i.push_back(a.ytf.imag());
      ytt_r.push_back(a.ytt.real());
      ytt_i.push_back(a.ytt.imag());
      // A stated solution wins even for a branch out of service. Without one, flows are computed
      // only when the branch is in service and has an admittance; the rest get zeros.
      if (branch.solution) {
        pf.push_back(branch.solution->pf);
        qf.push_back(branch.solution->qf);
        pt.push_back(branch.solution->pt);
        qt.push_back(branch.solution->qt);
      } else if (y && branch.in_service) {
        const std::complex<double> vf = voltage[*f];
        const std::complex<double> vt = voltage[*t];
        // Power is voltage times the conjugate of the current entering at that end. With r 0, x
        // 0.1, no charging, voltages of 1 and the to bus 0.1 rad behind, the from current is 0.998
        // - 0.05i, so on a base of 100 pf is about 99.8 and qf about 5.0.
        const std::complex<double> sf = vf * std::conj(a.yff * vf + a.yft * vt);
        const std::complex<double> st = vt * std::conj(a.ytf * vf + a.ytt * vt);
        pf.push_back(sf.real() * n.base_mva);
        qf.push_back(sf.imag() * n.base_mva);
        pt.push_back(st.real() * n.base_mva);
        qt.push_back(st.imag() * n.base_mva);
      } else {
        for (auto* column : {&pf, &qf, &pt, &qt}) column->push_back(0.0);
      }
      r.push_back(branch.r);
      x.push_back(branch.x);
      // Both forms give the total of the two ends: b_fr 0.01 and b_to 0.03 make 0.04, and without
      // a charging record b counts as half at each end.
      b.push_back(branch.charging ? branch.charging->b_fr + branch.charging->b_to : branch.b / 2 + branch.b / 2);
      // A stored tap of 0 means no transformer ratio and is written as 1.0. The tap and shift
      // columns ignore the two switches, which affect only admittances and the flows computed from
      // them.
      tap.push_back(branch.tap == 0.0 ? 1.0 : branch.tap);
      shift.push_back(branch.shift);
      ang_min.push_back(branch.angmin);
      ang_max.push_back(branch.angmax);
      rate_a.push_back(branch.rate_a);
      status.push_back(branch.in_service ? 1 : 0);
    }
  }
  Columns columns;
  columns.emplace_back("idx", std::move(idx));
  columns.emplace_back("from_bus", std::move(from_bus));
  columns.emplace_back("to_bus", std::move(to_bus));
  columns.emplace_back("pf", std::move(pf));
  columns.emplace_back("qf", std::move(qf));
  columns.emplace_back("pt", std::move(pt));
  columns.emplace_back("qt", std::move(qt));
  columns.emplace_back("r", std::move(r));
  columns.emplace_back("x", std::move(x));
  columns.emplace_back("b", std::move(b));
  columns.emplace_back("Yff_r", std::move(yff_r));
  columns.emplace_back("Yff_i", std::move(yff_i));
  columns.emplace_back("Yft_r", std::move(yft_r));
  columns.emplace_back("Yft_i", std::move(yft_i));
  columns.emplace_back("Ytf_r", std::move(ytf_r));
  columns.emplace_back("Ytf_i", std::move(ytf_i));
  columns.emplace_back("Ytt_r", std::move(ytt_r));
  columns.emplace_back("Ytt_i", std::move(ytt_i));
  columns.emplace_back("tap", std::move(tap));
  columns.emplace_back("shift", std::move(shift));
  columns.emplace_back("ang_min", std::move(ang_min));
  columns.emplace_back("ang_max", std::move(ang_max));
  columns.emplace_back("rate_a", std::move(rate_a));
  columns.emplace_back("br_status", std::move(status));
  return batch_of(std::move(columns), scenario);
}

// The bus-admittance table comes last and is optional. An error in any table returns at once, so
// the caller never receives a partial set.
MatrixResult<GridfmTables> build_gridfm_tables(const std::vector<GridfmPreparedSnapshot>& snapshots,
                                               const GridfmExportOptions& options) {
  auto bus = bus_table(snapshots);
  if (!bus.ok()) return std::move(bus).error();
  auto gen = gen_table(snapshots);
  if (!gen.ok()) return std::move(gen).error();
  auto branch = build_gridfm_branch_table(snapshots, options.ybus_use_taps, options.ybus_use_shifts);
  if (!branch.ok()) return std::move(branch).error();
  GridfmTables tables{std::move(bus).value(), std::move(gen).value(), std::move(branch).value(), std::nullopt};
  if (options.include_ybus) {
    auto y_bus = ybus_table(snapshots, options.ybus_use_taps, options.ybus_use_shifts);
    if (!y_bus.ok()) return std::move(y_bus).error();
    tables.y_bus = std::move(y_bus).value();
  }
  return tables;
}

}  // namespace kelvane::matrix
