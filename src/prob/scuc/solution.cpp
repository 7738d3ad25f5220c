// Shape and finiteness checks of AC SCUC solutions.
#include "prob/scuc/solution.h"

#include <cmath>
#include <utility>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// Decides whether AC SCUC output tables fit the instance they belong to, and lists the uids that
// name their columns. The builder takes column counts and the horizon from the instance, puts
// every series through the shape check and float series through a finiteness check too, and
// assembles the solution after all have passed. The first mismatch is the error returned. The uid
// lists read the same records, with the same type filter, as the counts, so uid i belongs to
// column i.
core::Error mismatch(std::string message) { return prob_error(k_build_solution_shape_mismatch, std::move(message)); }

template <class Value>
core::Result<void> check_shape(std::string_view label, const std::vector<std::vector<Value>>& series,
                               std::size_t horizon, std::size_t components) {
  // Must come before the row count test: with a horizon of 2, a series that was not reported would
  // otherwise fail as 0 rows against 2.
  if (series.empty()) return {};
  if (series.size() != horizon) {
    return mismatch(core::str_cat(label, " carries ", series.size(), " time rows; the instance states ", horizon,
                                  " intervals"));
  }
  // Rows are measured one by one, so a ragged table is caught: with 3 components, rows of 3 and 2
  // values fail at time row 1.
  for (std::size_t t = 0; t < series.size(); ++t) {
    if (series[t].size() != components) {
      return mismatch(core::str_cat(label, " time row ", t, " carries ", series[t].size(),
                                    " values; the instance states ", components, " components"));
    }
  }
  return {};
}

// As a non-template, this overload wins over the template below for float series, so the element
// type alone selects the finiteness check. The shape goes first, so a NaN in a misshapen table is
// reported as a shape error.
core::Result<void> check_series(std::string_view label, const ScucFloatSeries& series, std::size_t horizon,
                                std::size_t components) {
  KEL_TRY(check_shape(label, series, horizon, components));
  for (std::size_t t = 0; t < series.size(); ++t) {
    for (std::size_t i = 0; i < series[t].size(); ++i) {
      const double value = series[t][i];
      if (!std::isfinite(value)) {
        return mismatch(core::str_cat(label, "[", t, "][", i, "] is not finite: ",
                                      core::json::float_text(value, core::json::FloatStyle::plain)));
      }
    }
  }
  return {};
}

// Bool and integer values have no non-finite state, so the shape is the whole check for status and
// step series.
template <class Value>
core::Result<void> check_series(std::string_view label, const std::vector<std::vector<Value>>& series,
                                std::size_t horizon, std::size_t components) {
  return check_shape(label, series, horizon, components);
}

struct Counts {
  std::size_t buses = 0;
  std::size_t shunts = 0;
  std::size_t ac_lines = 0;
  std::size_t transformers = 0;
  std::size_t dc_lines = 0;
  std::size_t devices = 0;
};

// AC line and transformer columns exist only for branches with a switching cost record, not for
// each branch of the network. Costs for branch/1, branch/2 and transformer/1 give 2 AC lines and 1
// transformer; a repeated identity counts again.
Counts count_components(const AcScucInstance& instance) {
  Counts counts;
  counts.buses = instance.network->buses.size();
  counts.dc_lines = instance.network->hvdc.size();
  counts.shunts = instance.inputs.shunts.size();
  counts.devices = instance.inputs.devices.size();
  for (const ScucBranchSwitchingCost& cost : instance.inputs.branch_switching_costs) {
    const std::string& type = cost.id.component_type();
    if (type == "branch") ++counts.ac_lines;
    if (type == "transformer") ++counts.transformers;
  }
  return counts;
}

// An output series added to the records needs a line here too, or it would enter the solution
// unchecked.
core::Result<void> check_outputs(const Counts& c, std::size_t h, const ScucNetworkOutputs& n,
                                 const ScucDeviceOutputs& d) {
  KEL_TRY(check_series("bus vm", n.bus_vm, h, c.buses));
  KEL_TRY(check_series("bus va", n.bus_va, h, c.buses));
  KEL_TRY(check_series("shunt step", n.shunt_step, h, c.shunts));
  KEL_TRY(check_series("ac line on status", n.ac_line_on_status, h, c.ac_lines));
  KEL_TRY(check_series("transformer tm", n.transformer_tm, h, c.transformers));
  KEL_TRY(check_series("transformer ta", n.transformer_ta, h, c.transformers));
  KEL_TRY(check_series("transformer on status", n.transformer_on_status, h, c.transformers));
  KEL_TRY(check_series("dc line pdc_fr", n.dc_line_pdc_fr, h, c.dc_lines));
  KEL_TRY(check_series("dc line qdc_fr", n.dc_line_qdc_fr, h, c.dc_lines));
  KEL_TRY(check_series("dc line qdc_to", n.dc_line_qdc_to, h, c.dc_lines));
  KEL_TRY(check_series("device on status", d.on_status, h, c.devices));
  KEL_TRY(check_series("device startup status", d.startup_status, h, c.devices));
  KEL_TRY(check_series("device shutdown status", d.shutdown_status, h, c.devices));
  KEL_TRY(check_series("device p_on", d.p_on, h, c.devices));
  KEL_TRY(check_series("device q", d.q, h, c.devices));
  KEL_TRY(check_series("device p_reg_res_up", d.p_reg_res_up, h, c.devices));
  KEL_TRY(check_series("device p_reg_res_down", d.p_reg_res_down, h, c.devices));
  KEL_TRY(check_series("device p_syn_res", d.p_syn_res, h, c.devices));
  KEL_TRY(check_series("device p_nsyn_res", d.p_nsyn_res, h, c.devices));
  KEL_TRY(check_series("device p_ramp_res_up_online", d.p_ramp_res_up_online, h, c.devices));
  KEL_TRY(check_series("device p_ramp_res_up_offline", d.p_ramp_res_up_offline, h, c.devices));
  KEL_TRY(check_series("device p_ramp_res_down_online", d.p_ramp_res_down_online, h, c.devices));
  KEL_TRY(check_series("device p_ramp_res_down_offline", d.p_ramp_res_down_offline, h, c.devices));
  KEL_TRY(check_series("device q_res_up", d.q_res_up, h, c.devices));
  KEL_TRY(check_series("device q_res_down", d.q_res_down, h, c.devices));
  return {};
}

template <class Record>
std::vector<std::string_view> local_ids(const std::vector<Record>& records) {
  std::vector<std::string_view> out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(record.id.local_id());
  return out;
}

// The type test must stay the same as in count_components; if the two differ, uids no longer line
// up with the columns.
std::vector<std::string_view> switching_uids_of_type(const AcScucInstance& instance, std::string_view type) {
  std::vector<std::string_view> out;
  for (const ScucBranchSwitchingCost& cost : instance.inputs.branch_switching_costs) {
    if (cost.id.component_type() == type) out.push_back(cost.id.local_id());
  }
  return out;
}

}  // namespace

// The instance must not be null: it is dereferenced for the counts and the horizon without a test.
core::Result<AcScucSolution> build_ac_scuc_solution(std::shared_ptr<const AcScucInstance> instance,
                                                    Termination termination, ScucNetworkOutputs network_outputs,
                                                    ScucDeviceOutputs device_outputs, std::optional<double> objective) {
  KEL_TRY(check_outputs(count_components(*instance), instance->inputs.interval_durations.size(), network_outputs,
                        device_outputs));
  // Moves start only here because the checks above still read the instance and the tables through
  // these parameters.
  AcScucSolution solution;
  solution.instance = std::move(instance);
  solution.termination = termination;
  solution.objective = objective;
  solution.network_outputs = std::move(network_outputs);
  solution.device_outputs = std::move(device_outputs);
  return solution;
}

std::vector<std::string_view> scuc_shunt_uids(const AcScucInstance& instance) {
  return local_ids(instance.inputs.shunts);
}
std::vector<std::string_view> scuc_device_uids(const AcScucInstance& instance) {
  return local_ids(instance.inputs.devices);
}
std::vector<std::string_view> scuc_ac_line_uids(const AcScucInstance& instance) {
  return switching_uids_of_type(instance, "branch");
}
std::vector<std::string_view> scuc_transformer_uids(const AcScucInstance& instance) {
  return switching_uids_of_type(instance, "transformer");
}

core::Error goc3_output_encode_error(std::string_view writer_message) {
  return mismatch(core::str_cat("cannot encode GOC3 output JSON: ", writer_message));
}

}  // namespace kelvane::prob
