// The OPFData JSON network reader: checks of what the document leaves open, then the network.
#include "tx/format/opfdata/reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/format/opfdata/document.h"
#include "tx/format/opfdata/findings.h"
#include "tx/network/non_finite_tally.h"

namespace kelvane::tx {
namespace {


constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

CaseError refuse(std::string message) {
  return CaseError{CaseError::FormatRead{k_opfdata_label, std::move(message)}};
}

CaseError length_mismatch(std::string_view label, std::string_view first, std::size_t first_count,
                          std::string_view second, std::size_t second_count) {
  return refuse(core::str_cat("`", label, "` length mismatch: `", first, "` has ", first_count, " rows but `", second,
                              "` has ", second_count));
}

// The length tests come first because the loop indexes `receivers` with positions of `senders`,
// and later code does the same with the features. Indices count from 0, so with 14 buses 13 is the
// highest accepted. An empty table passes.
std::optional<CaseError> check_edges(std::string_view label, const std::vector<std::uint64_t>& senders,
                                     const std::vector<std::uint64_t>& receivers, std::size_t features,
                                     std::size_t buses) {
  if (senders.size() != receivers.size()) {
    return length_mismatch(label, "senders", senders.size(), "receivers", receivers.size());
  }
  if (senders.size() != features) return length_mismatch(label, "senders", senders.size(), "features", features);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    if (senders[i] >= buses || receivers[i] >= buses) {
      return refuse(core::str_cat("`", label, "` row ", i, " references bus indices (", senders[i], ", ", receivers[i],
                                  ") but there are ", buses, " buses"));
    }
  }
  return std::nullopt;
}

// The grid table must have passed `check_edges` already, as the loop relies on its two lists being
// equally long. Rows must match one by one because grid row i is later paired with solution row i:
// the same edges in another order, or an edge with its ends swapped, are refused.
template <std::size_t K>
std::optional<CaseError> check_solution_edges(std::string_view label, const opfdata::BranchEdges<K>& grid,
                                              const opfdata::SolutionBranchEdges& solution, std::size_t buses) {
  if (auto failed = check_edges(label, solution.senders, solution.receivers, solution.features.size(), buses)) {
    return failed;
  }
  if (grid.senders.size() != solution.senders.size()) {
    return length_mismatch(label, "grid edges", grid.senders.size(), "solution edges", solution.senders.size());
  }
  for (std::size_t i = 0; i < grid.senders.size(); ++i) {
    if (grid.senders[i] != solution.senders[i] || grid.receivers[i] != solution.receivers[i]) {
      return refuse(core::str_cat("`", label, "` row ", i, " topology differs between grid (", grid.senders[i], ", ",
                                  grid.receivers[i], ") and solution (", solution.senders[i], ", ",
                                  solution.receivers[i], ")"));
    }
  }
  return std::nullopt;
}

// Turns a link table, which may list its nodes in any order, into a vector indexed by node row
// that holds bus ids from 1. With two node rows, the links 1 to 4 and 0 to 0 give {1, 5}. A node
// must have exactly one link, while several nodes may share a bus.
CaseResult<std::vector<std::uint64_t>> resolve_links(std::string_view label, const opfdata::LinkEdges& links,
                                                     std::size_t node_rows, std::size_t buses) {
  if (links.senders.size() != links.receivers.size()) {
    return length_mismatch(label, "senders", links.senders.size(), "receivers", links.receivers.size());
  }
  if (links.senders.size() != node_rows) return length_mismatch(label, "links", links.senders.size(), "node rows", node_rows);
  constexpr std::uint64_t k_unlinked = 0;  // bus numbers start at 1
  std::vector<std::uint64_t> bus_of(node_rows, k_unlinked);
  for (std::size_t i = 0; i < links.senders.size(); ++i) {
    const std::uint64_t node = links.senders[i];
    const std::uint64_t bus = links.receivers[i];
    if (node >= node_rows) {
      return refuse(core::str_cat("`", label, "` row ", i, " references node index ", node, " but there are ",
                                  node_rows, " node rows"));
    }
    if (bus >= buses) {
      return refuse(core::str_cat("`", label, "` row ", i, " references bus index ", bus, " but there are ", buses,
                                  " buses"));
    }
    if (bus_of[node] != k_unlinked) {
      return refuse(core::str_cat("`", label, "` contains more than one link for node index ", node));
    }
    // Adding 1 is what lets 0 mean "not linked yet"; with plain indices a link to bus index 0
    // would look unset.
    bus_of[node] = bus + 1;
  }
  for (std::size_t node = 0; node < node_rows; ++node) {
    if (bus_of[node] == k_unlinked) return refuse(core::str_cat("`", label, "` has no link for node index ", node));
  }
  return bus_of;
}

// One finding covers all extra members of one object, in the ascending order of the map. The
// object's path goes in front of each name, while an empty label marks the top-level object and
// leaves the name bare. Only names are reported, not values.
void report_unlisted(std::string_view label, const opfdata::OtherMembers& members, FindingCollector& context) {
  if (members.empty()) return;
  std::string names;
  for (const auto& [name, value] : members) {
    if (!names.empty()) names += ", ";
    names += label.empty() ? core::str_cat("`", name, "`") : core::str_cat("`", label, ".", name, "`");
  }
  record_finding(context, k_read_opfdata_field_dropped,
                 core::str_cat("OPFData fields ", names,
                               " are not part of the published schema; they remain in the retained source but are "
                               "not represented in the canonical snapshot"));
}

// Builds a line or a transformer, with its ends numbered from 1. `ratings` must point at three
// consecutive values, rate_a first. Ratings and flows are multiplied by `base` and angle limits
// turn from radians into degrees, while r, x and the susceptances are kept as given. The products
// go through `tally` under the names of the table and field.
Branch make_branch(std::uint64_t sender, std::uint64_t receiver, double r, double x, double b_fr, double b_to,
                   const double* ratings, double angmin, double angmax, double base, const opfdata::Row<4>& flows,
                   std::string_view table, NonFiniteTally& tally) {
  const auto pu = [&](std::string_view field, double value) { return tally.scaled(table, field, value, base); };
  Branch branch;
  branch.from = sender + 1;
  branch.to = receiver + 1;
  branch.r = r;
  branch.x = x;
  branch.b = b_fr + b_to;
  branch.charging = BranchCharging{0.0, b_fr, 0.0, b_to};
  branch.rate_a = pu("rate_a", ratings[0]);
  branch.rate_b = pu("rate_b", ratings[1]);
  branch.rate_c = pu("rate_c", ratings[2]);
  branch.angmin = tally.scaled(table, "angmin", angmin, k_degrees_per_radian);
  branch.angmax = tally.scaled(table, "angmax", angmax, k_degrees_per_radian);
  // Lines keep these zeros; the transformer loop overwrites both after the call.
  branch.tap = 0.0;
  branch.shift = 0.0;
  // Solution rows hold the to end first (pt, qt, pf, qf), so positions 2 and 3 fill the from end.
  branch.solution = BranchSolution{pu("pf", flows[2]), pu("qf", flows[3]), pu("pt", flows[0]), pu("qt", flows[1])};
  return branch;
}

}  // namespace

// The lengths and indices that tie one table to another are checked before the network is built,
// so the later loops index without tests. Grid rows supply parameters and limits, solution rows
// the operating point. The finished lists are read once more for the solution columns and only
// then moved into the tables, an order that must stay.
CaseResult<OpfdataRead> read_opfdata(std::string_view text, std::optional<std::string_view> case_name,
                                     FindingCollector& context) {
  core::json::Result<opfdata::Document> parsed = opfdata::parse_opfdata_document(text);
  if (!parsed.ok()) {
    const core::json::Error& error = parsed.error();
    return refuse(core::str_cat("invalid OPFData schema: ", error.has_position() ? error.text() : error.message()));
  }
  const opfdata::Document& document = parsed.value();
  const opfdata::Grid& grid = document.grid;
  const opfdata::Solution& solution = document.solution;

  const auto& outer = grid.context;
  // The tests run left to right, so an inner list is looked at only when the outer one has an
  // entry. The two sizes for the message take the same care: `[]` reports [0, 0, 0] and `[[[100.0,
  // 1.0]]]` reports [1, 1, 2].
  if (outer.size() != 1 || outer[0].size() != 1 || outer[0][0].size() != 1) {
    const std::size_t middle = outer.empty() ? 0 : outer[0].size();
    const std::size_t inner = outer.empty() || outer[0].empty() ? 0 : outer[0][0].size();
    return refuse(core::str_cat("`grid.context` must have shape [1, 1, 1], got outer lengths [", outer.size(), ", ",
                                middle, ", ", inner, "]"));
  }
  const double base = outer[0][0][0];
  // This value multiplies the power quantities and divides the cost coefficients, so zero or
  // infinity would spoil both. The negated comparison is true for a NaN as well.
  if (!(base > 0.0) || !std::isfinite(base)) {
    return refuse(core::str_cat("`grid.context` baseMVA must be positive and finite, got ", message_float(base)));
  }

  const std::size_t n = grid.nodes.bus.size();
  if (n != solution.nodes.bus.size()) {
    return length_mismatch("nodes.bus", "grid rows", n, "solution rows", solution.nodes.bus.size());
  }
  const std::size_t generator_rows = grid.nodes.generator.size();
  if (generator_rows != solution.nodes.generator.size()) {
    return length_mismatch("nodes.generator", "grid rows", generator_rows, "solution rows",
                           solution.nodes.generator.size());
  }
  const opfdata::AcLineEdges& lines = grid.edges.ac_line;
  const opfdata::TransformerEdges& transformers = grid.edges.transformer;
  if (auto failed = check_edges("grid.edges.ac_line", lines.senders, lines.receivers, lines.features.size(), n)) {
    return std::move(*failed);
  }
  if (auto failed = check_edges("grid.edges.transformer", transformers.senders, transformers.receivers,
                                transformers.features.size(), n)) {
    return std::move(*failed);
  }
  if (auto failed = check_solution_edges("solution.edges.ac_line", lines, solution.edges.ac_line, n)) {
    return std::move(*failed);
  }
  if (auto failed = check_solution_edges("solution.edges.transformer", transformers, solution.edges.transformer, n)) {
    return std::move(*failed);
  }
  KEL_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> generator_buses,
                       resolve_links("grid.edges.generator_link", grid.edges.generator_link, generator_rows, n));
  KEL_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> load_buses,
                       resolve_links("grid.edges.load_link", grid.edges.load_link, grid.nodes.load.size(), n));
  KEL_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> shunt_buses,
                       resolve_links("grid.edges.shunt_link", grid.edges.shunt_link, grid.nodes.shunt.size(), n));

  // Recorded after the checks above but before the bus types are tested, so a refusal for a bus
  // type leaves these findings in the caller's collector.
  report_unlisted("", document.other_members, context);
  report_unlisted("grid", grid.other_members, context);
  report_unlisted("grid.nodes", grid.nodes.other_members, context);
  report_unlisted("grid.edges", grid.edges.other_members, context);
  report_unlisted("grid.edges.ac_line", lines.other_members, context);
  report_unlisted("grid.edges.transformer", transformers.other_members, context);
  report_unlisted("grid.edges.generator_link", grid.edges.generator_link.other_members, context);
  report_unlisted("grid.edges.load_link", grid.edges.load_link.other_members, context);
  report_unlisted("grid.edges.shunt_link", grid.edges.shunt_link.other_members, context);
  report_unlisted("solution", solution.other_members, context);
  report_unlisted("solution.nodes", solution.nodes.other_members, context);
  report_unlisted("solution.edges", solution.edges.other_members, context);
  report_unlisted("solution.edges.ac_line", solution.edges.ac_line.other_members, context);
  report_unlisted("solution.edges.transformer", solution.edges.transformer.other_members, context);
  report_unlisted("metadata", document.metadata.other_members, context);

  std::vector<Bus> buses;
  for (std::size_t i = 0; i < n; ++i) {
    const opfdata::Row<4>& row = grid.nodes.bus[i];
    Bus bus;
    // The type arrives as a floating-point number and must match exactly: 2.5 is refused, not
    // rounded.
    const double type = row[1];
    if (type == 1.0) bus.kind = BusKind::pq;
    else if (type == 2.0) bus.kind = BusKind::pv;
    else if (type == 3.0) bus.kind = BusKind::ref;
    else if (type == 4.0) bus.kind = BusKind::isolated;
    else {
      return refuse(core::str_cat("`grid.nodes.bus` row ", i, " has invalid bus type ", message_float(type),
                                  "; expected 1, 2, 3, or 4"));
    }
    // Ids are positions plus 1, the numbering that `resolve_links` and `make_branch` also produce,
    // so `buses[id - 1]` finds a bus again.
    bus.id = i + 1;
    bus.base_kv = row[0];
    bus.vmin = row[2];
    bus.vmax = row[3];
    // Solution bus rows hold the angle first, in radians, then the magnitude: 0.1 becomes about
    // 5.73 degrees.
    bus.va = solution.nodes.bus[i][0] * k_degrees_per_radian;
    bus.vm = solution.nodes.bus[i][1];
    bus.area = 1;
    bus.zone = 1;
    buses.push_back(std::move(bus));
  }

  // The per-unit values times baseMVA; a product that overflows is reported.
  NonFiniteTally overflows;
  const auto pu = [&](std::string_view table, std::string_view field, double value) {
    return overflows.scaled(table, field, value, base);
  };
  OpfdataParsedSolution parsed_solution;
  std::vector<Generator> generators(generator_rows);
  parsed_solution.initial_generator_pg.reserve(generator_rows);
  parsed_solution.initial_generator_qg.reserve(generator_rows);
  parsed_solution.initial_generator_vg.reserve(generator_rows);
  for (std::size_t i = 0; i < generator_rows; ++i) {
    const opfdata::Row<11>& row = grid.nodes.generator[i];
    Generator& g = generators[i];
    g.bus = generator_buses[i];
    g.energy_source = EnergySource::other;
    // The solved output is used here; the grid row's own pg and qg go to the initial columns
    // below. With a base of 100, 0.5 becomes 50 MW.
    g.pg = pu("generator", "pg", solution.nodes.generator[i][0]);
    g.qg = pu("generator", "qg", solution.nodes.generator[i][1]);
    g.mbase = row[0];
    g.pmin = pu("generator", "pmin", row[2]);
    g.pmax = pu("generator", "pmax", row[3]);
    g.qmin = pu("generator", "qmin", row[5]);
    g.qmax = pu("generator", "qmax", row[6]);
    // The set point is the solved voltage of the generator's bus, so the bus loop must have run
    // before. The grid row's value at position 7 is kept only as an initial value.
    g.vg = buses[g.bus - 1].vm;
    g.in_service = true;
    g.voltage_regulation_on = true;
    // The source polynomial takes per-unit power, the network's takes MW. Replacing p by P / base
    // divides the square term by base squared and the linear term by base. With a base of 100,
    // 1100 and 500 become 0.11 and 5; at 50 MW both forms give 275 + 250 plus the constant.
    g.cost = GenCost{2, 0.0, 0.0, 3, {row[8] / (base * base), row[9] / base, row[10]}};
    parsed_solution.initial_generator_pg.push_back(pu("generator", "pg", row[1]));
    parsed_solution.initial_generator_qg.push_back(pu("generator", "qg", row[4]));
    parsed_solution.initial_generator_vg.push_back(row[7]);
  }
  std::vector<Load> loads(grid.nodes.load.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    loads[i].bus = load_buses[i];
    loads[i].p = pu("load", "pd", grid.nodes.load[i][0]);
    loads[i].q = pu("load", "qd", grid.nodes.load[i][1]);
  }
  std::vector<Shunt> shunts(grid.nodes.shunt.size());
  for (std::size_t i = 0; i < shunts.size(); ++i) {
    shunts[i].bus = shunt_buses[i];
    // Shunt rows hold the susceptance before the conductance, so position 0 goes to b and position
    // 1 to g.
    shunts[i].b = pu("shunt", "bs", grid.nodes.shunt[i][0]);
    shunts[i].g = pu("shunt", "gs", grid.nodes.shunt[i][1]);
  }
  std::vector<Branch> branches;
  branches.reserve(lines.features.size() + transformers.features.size());
  for (std::size_t i = 0; i < lines.features.size(); ++i) {
    const opfdata::Row<9>& f = lines.features[i];
    // Line rows hold the angle limits at 0 and 1, the end susceptances at 2 and 3, r and x at 4
    // and 5, and the ratings at 6 to 8.
    branches.push_back(make_branch(lines.senders[i], lines.receivers[i], f[4], f[5], f[2], f[3], &f[6], f[0], f[1],
                                   base, solution.edges.ac_line.features[i], "ac_line", overflows));
  }
  for (std::size_t i = 0; i < transformers.features.size(); ++i) {
    const opfdata::Row<11>& f = transformers.features[i];
    // Transformer rows have another layout: r and x at 2 and 3, ratings at 4 to 6, tap and shift
    // at 7 and 8, end susceptances at 9 and 10. The line positions would compile here too, but mix
    // up the values.
    Branch branch = make_branch(transformers.senders[i], transformers.receivers[i], f[2], f[3], f[9], f[10], &f[4],
                                f[0], f[1], base, solution.edges.transformer.features[i], "transformer", overflows);
    branch.tap = f[7];
    branch.shift = overflows.scaled("transformer", "shift", f[8], k_degrees_per_radian);
    // Transformers follow all lines: with 3 lines, transformer row 0 lands at position 3, and the
    // flow columns below keep that order.
    branches.push_back(std::move(branch));
  }

  if (generator_rows > 0) {
    record_finding(context, k_read_opfdata_retained_source_only,
                   "OPFData generator pg/qg/vg grid features are solver initial values; the canonical snapshot uses "
                   "solved pg/qg and terminal-bus voltage, so the initial values are carried in the parsed "
                   "solution's initial generator columns instead of the network snapshot");
  }
  record_finding(context, k_read_opfdata_value_inferred,
                 core::str_cat("OPFData does not carry original bus IDs/names, areas/zones, or base frequency; "
                               "synthesized IDs 1..",
                               n, ", area/zone 1, and 60 Hz"));

  // Recomputes the cost from the per-unit dispatch and the raw coefficients, so `base` does not
  // enter. The document's own objective is what gets stored; a difference is only reported.
  double evaluated = 0.0;
  for (std::size_t i = 0; i < generator_rows; ++i) {
    const opfdata::Row<11>& row = grid.nodes.generator[i];
    const double pg = solution.nodes.generator[i][0];
    evaluated += row[8] * pg * pg + row[9] * pg + row[10];
  }
  const double objective = document.metadata.objective;
  // The tolerance is relative, with a floor: near 2000 a gap of 2e-5 passes, while for values
  // below 1 the limit is 1e-8. The finite tests are needed because two equal infinities subtract
  // to a NaN, and a comparison with a NaN is false, so nothing would be reported.
  if (!std::isfinite(evaluated) || !std::isfinite(objective) ||
      std::fabs(evaluated - objective) > std::max({std::fabs(evaluated), std::fabs(objective), 1.0}) * 1e-8) {
    record_finding(context, k_read_opfdata_field_dropped,
                   core::str_cat("`metadata.objective` is ", message_float(objective),
                                 ", but the solved generator dispatch and costs evaluate to ",
                                 message_float(evaluated)));
  }

  // The columns must be copied before the moves into `tables` further down, which take the
  // contents of these lists.
  for (const Bus& bus : buses) {
    parsed_solution.bus_vm.push_back(bus.vm);
    parsed_solution.bus_va.push_back(bus.va);
  }
  for (const Branch& branch : branches) {
    parsed_solution.branch_pf.push_back(branch.solution ? branch.solution->pf : k_nan);
    parsed_solution.branch_qf.push_back(branch.solution ? branch.solution->qf : k_nan);
    parsed_solution.branch_pt.push_back(branch.solution ? branch.solution->pt : k_nan);
    parsed_solution.branch_qt.push_back(branch.solution ? branch.solution->qt : k_nan);
  }
  for (const Generator& g : generators) {
    parsed_solution.generator_pg.push_back(g.pg);
    parsed_solution.generator_qg.push_back(g.qg);
  }
  parsed_solution.objective = objective;
  // The tally is handed over only after the last scaled value, so overflow findings follow the
  // others.
  for (core::Diagnostic& finding : overflows.findings()) context.findings.push_back(std::move(finding));

  BalancedNetworkTables tables;
  tables.name = case_name ? std::string(*case_name) : std::string("opfdata");
  tables.base_mva = base;
  tables.base_frequency = 60.0;
  tables.source_format = SourceFormat::opfdata_json;
  tables.buses = SharedList<Bus>(std::move(buses));
  tables.generators = SharedList<Generator>(std::move(generators));
  tables.loads = SharedList<Load>(std::move(loads));
  tables.shunts = SharedList<Shunt>(std::move(shunts));
  tables.branches = SharedList<Branch>(std::move(branches));
  return OpfdataRead{BalancedNetwork(std::move(tables)), std::move(parsed_solution)};
}

// The collector is local, so on a refusal its findings are dropped and only the error comes back.
// No case name is passed, which gives the network the name "opfdata".
CaseResult<OpfdataSnapshot> read_opfdata_snapshot(std::string_view text) {
  FindingCollector context;
  KEL_ASSIGN_OR_RETURN(OpfdataRead read, read_opfdata(text, std::nullopt, context));
  return OpfdataSnapshot{std::move(read), std::move(context.findings)};
}

}  // namespace kelvane::tx
