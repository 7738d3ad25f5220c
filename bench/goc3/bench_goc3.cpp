// Time to write a GO Challenge 3 solution document from an AC SCUC solution, to decode it again, and
// to read it against its instance (every series matched to the elements by uid), over a synthetic
// network of n buses, n producers, n AC lines, n/10 transformers and n/10 DC lines,
// all-zero outputs, 24 and 48 intervals. Both walk every value once, so twice the intervals should
// cost about twice the time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "prob/goc3/solution_document.h"
#include "prob/goc3/solution_reader.h"
#include "prob/goc3/solution_writer.h"
#include "tx/network/balanced_network.h"

namespace prob = kelvane::prob;
namespace tx = kelvane::tx;

namespace {

// Takes the value straight out of the result, so the type and local id passed must form a valid
// component id; the callers below pass a fixed type name and a prefix with an index.
kelvane::core::ComponentId component(std::string type, std::string local_id) {
  return kelvane::core::new_component_id(std::move(type), std::move(local_id)).value();
}

// One row per interval and one column per element, each cell `Value{}`: 0.0, 0 or false. A width
// of 0 still gives `rows` rows, each of them empty.
template <class Value>
std::vector<std::vector<Value>> zeros(std::size_t rows, std::size_t width) {
  return std::vector<std::vector<Value>>(rows, std::vector<Value>(width, Value{}));
}

// Builds the instance first, then a solution that shares it, with table widths that follow the
// element counts put in the network. For n = 2,000 that is 2,000 buses, generators and lines, 200
// transformers and 200 DC lines.
prob::AcScucSolution synthetic_solution(std::size_t n, std::size_t intervals) {
  prob::AcScucInstance instance;
  tx::BalancedNetwork network = tx::new_balanced_network("bench");
  // Integer division, so an n below 10 gives no transformers and no DC lines.
  const std::size_t few = n / 10;
  for (std::size_t i = 0; i < n; ++i) {
    tx::buses_mut(network).emplace_back().uid = "bus_" + std::to_string(i);
    tx::generators_mut(network).emplace_back().uid = "sd_" + std::to_string(i);
    tx::Branch& line = tx::branches_mut(network).emplace_back();
    line.uid = "acl_" + std::to_string(i);
    // Lines and transformers share one branch table; apart from the uid prefix, the tap (0.0 here,
    // 1.0 below) is all that is set differently between them.
    line.tap = 0.0;
    // The local id repeats the generator's uid, which ties the device to its network element;
    // change both together.
    instance.inputs.devices.push_back(prob::ScucDevice{.id = component("generator", "sd_" + std::to_string(i))});
    instance.inputs.branch_switching_costs.push_back(
        prob::ScucBranchSwitchingCost{.id = component("branch", "acl_" + std::to_string(i))});
  }
  // Runs after the line loop, so in the branch table and in the switching costs all transformers
  // follow all lines.
  for (std::size_t i = 0; i < few; ++i) {
    tx::Branch& transformer = tx::branches_mut(network).emplace_back();
    transformer.uid = "xfr_" + std::to_string(i);
    transformer.tap = 1.0;
    instance.inputs.branch_switching_costs.push_back(
        prob::ScucBranchSwitchingCost{.id = component("transformer", "xfr_" + std::to_string(i))});
    instance.inputs.transformer_controls.push_back(
        prob::ScucTransformerControl{.id = component("transformer", "xfr_" + std::to_string(i))});
    tx::hvdc_mut(network).emplace_back().uid = "dcl_" + std::to_string(i);
  }
  // The network is moved in only once every element has been added; `network` must not be used
  // after this.
  instance.network = std::move(network);
  // The number of durations sets the number of intervals, and every output table below has that
  // same number of rows.
  instance.inputs.interval_durations.assign(intervals, 1.0);
  prob::AcScucSolution solution;
  // The instance becomes const and shared here, so it must be complete by now; main hands this
  // same pointer to the reader.
  solution.instance = std::make_shared<const prob::AcScucInstance>(std::move(instance));
  prob::ScucNetworkOutputs& o = solution.network_outputs;
  o.bus_vm = o.bus_va = zeros<double>(intervals, n);
  // The network has no shunts, so each interval has an empty row.
  o.shunt_step = zeros<std::int64_t>(intervals, 0);
  // Width n covers the lines alone; transformers have their own tables of width `few`.
  o.ac_line_on_status = zeros<bool>(intervals, n);
  o.transformer_tm = o.transformer_ta = zeros<double>(intervals, few);
  o.transformer_on_status = zeros<bool>(intervals, few);
  o.dc_line_pdc_fr = o.dc_line_qdc_fr = o.dc_line_qdc_to = zeros<double>(intervals, few);
  prob::ScucDeviceOutputs& d = solution.device_outputs;
  d.on_status = zeros<bool>(intervals, n);
  for (prob::ScucFloatSeries* table : {&d.p_on, &d.q, &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res,
                                       &d.p_nsyn_res, &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline,
                                       &d.p_ramp_res_down_online, &d.p_ramp_res_down_offline, &d.q_res_up,
                                       &d.q_res_down}) {
    *table = zeros<double>(intervals, n);
  }
  return solution;
}

// Keeps the smallest time, which is the run least disturbed by other work; with no repeats it
// would give 1e300.
double best_ms(int repeats, auto&& run) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best;
}

}  // namespace

int main() {
  const std::size_t n = 2000;
  for (std::size_t intervals : {24u, 48u}) {
    const prob::AcScucSolution solution = synthetic_solution(n, intervals);
    std::string text;
    // Each run replaces `text`, and the last one stays as input for both readings below.
    const double write_ms = best_ms(3, [&] { text = prob::emit_goc3_solution(solution).value(); });
    bool decoded = true;
    // Decodes the text without the instance. A failure ends the program before any figure for this
    // interval count is printed.
    const double read_ms = best_ms(3, [&] { decoded = prob::read_solution_document_text(text).ok(); });
    if (!decoded) return 1;
    bool matched = true;
    const double match_ms = best_ms(3, [&] {
      matched = prob::read_goc3_solution("solution.json", text, solution.instance).ok();
    });
    if (!matched) return 1;
    std::printf("goc3_solution_write_ms intervals=%zu elements=%zu bytes=%zu %.1f\n", intervals, n, text.size(),
                write_ms);
    std::printf("goc3_solution_read_ms intervals=%zu elements=%zu bytes=%zu %.1f\n", intervals, n, text.size(),
                read_ms);
    std::printf("goc3_solution_read_against_instance_ms intervals=%zu elements=%zu %.1f\n", intervals, n, match_ms);
  }
  return 0;
}
