// Writing AC SCUC solutions as GO Challenge 3 solution documents.
#include "prob/goc3/solution_writer.h"

#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "prob/solution/balanced.h"

namespace kelvane::prob {
namespace {

core::Error solution_shape_mismatch(std::string message) { return prob_error(k_build_solution_shape_mismatch, std::move(message)); }

// Column `column` of every row, in row order.
template <class Value>
std::vector<Value> column_of(const std::vector<std::vector<Value>>& table, std::size_t column) {
  std::vector<Value> out;
  out.reserve(table.size());
  for (const std::vector<Value>& row : table) out.push_back(row[column]);
  return out;
}

Goc3StatusList status_column(const ScucStatusSeries& table, std::size_t column) {
  Goc3StatusList out;
  out.reserve(table.size());
  for (const std::vector<bool>& row : table) out.push_back(row[column] ? 1 : 0);
  return out;
}

template <class Record, class Fill>
std::vector<Record> build_records(const std::vector<std::string_view>& uids, std::size_t first_column, Fill&& fill) {
  std::vector<Record> out;
  out.reserve(uids.size());
  for (std::size_t k = 0; k < uids.size(); ++k) {
    Record record;
    record.uid = std::string(uids[k]);
    fill(record, first_column + k);
    out.push_back(std::move(record));
  }
  return out;
}

using Identity = std::pair<std::string_view, std::string_view>;

std::string identity_text(const Identity& identity) {
  return core::str_cat(identity.first, "/", identity.second);
}

// The type word of a network branch: an AC line when both tap and shift equal 0.0.
std::string_view branch_type_word(const tx::Branch& branch) {
  return branch.tap == 0.0 && branch.shift == 0.0 ? "branch" : "transformer";
}

class IdentityCheck {
 public:
  explicit IdentityCheck(std::string_view label) : label_(label) {}

  template <class Entries>
  core::Result<void> instance_entries(const Entries& entries) {
    for (const auto& entry : entries) {
      const Identity identity{entry.id.component_type(), entry.id.local_id()};
      if (!instance_.insert(identity).second) {
        return solution_shape_mismatch(core::str_cat("GOC3 output ", label_, " table repeats component ", identity_text(identity)));
      }
    }
    return {};
  }

  core::Result<void> network_element(std::string_view type_word, const std::optional<std::string>& uid) {
    if (!uid) {
      return solution_shape_mismatch(
          core::str_cat("GOC3 output ", label_, " table requires every ", type_word, " to have a uid"));
    }
    const Identity identity{type_word, *uid};
    if (!network_.insert(identity).second) {
      return solution_shape_mismatch(core::str_cat("the instance network repeats ", identity_text(identity)));
    }
    return {};
  }

  core::Result<void> compare() const {
    const Identity* missing = first_outside(network_, instance_);
    const Identity* unexpected = first_outside(instance_, network_);
    const std::string head = core::str_cat("GOC3 output ", label_, " table ");
    if (missing && unexpected) {
      return solution_shape_mismatch(core::str_cat(head, "is missing ", identity_text(*missing), " and contains unexpected ",
                                                   identity_text(*unexpected)));
    }
    if (missing) return solution_shape_mismatch(core::str_cat(head, "is missing ", identity_text(*missing)));
    if (unexpected) return solution_shape_mismatch(core::str_cat(head, "contains unexpected ", identity_text(*unexpected)));
    return {};
  }

 private:
  static const Identity* first_outside(const std::set<Identity>& from, const std::set<Identity>& other) {
    for (const Identity& identity : from) {
      if (!other.contains(identity)) return &identity;
    }
    return nullptr;
  }

  std::string_view label_;
  std::set<Identity> instance_;
  std::set<Identity> network_;
};

core::Result<void> check_identities(const AcScucInstance& instance) {
  const tx::BalancedNetworkTables& network = *instance.network;
  {
    IdentityCheck check("simple_dispatchable_device");
    KEL_TRY(check.instance_entries(instance.inputs.devices));
    for (const tx::Generator& generator : network.generators.get()) KEL_TRY(check.network_element("generator", generator.uid));
    for (const tx::Load& load : network.loads.get()) KEL_TRY(check.network_element("load", load.uid));
    KEL_TRY(check.compare());
  }
  {
    IdentityCheck check("shunt");
    KEL_TRY(check.instance_entries(instance.inputs.shunts));
    for (const tx::Shunt& shunt : network.shunts.get()) KEL_TRY(check.network_element("shunt", shunt.uid));
    KEL_TRY(check.compare());
  }
  {
    IdentityCheck check("AC line and transformer switching cost");
    KEL_TRY(check.instance_entries(instance.inputs.branch_switching_costs));
    for (const tx::Branch& branch : network.branches.get()) {
      KEL_TRY(check.network_element(branch_type_word(branch), branch.uid));
    }
    KEL_TRY(check.compare());
  }
  {
    IdentityCheck check("two_winding_transformer control");
    KEL_TRY(check.instance_entries(instance.inputs.transformer_controls));
    for (const tx::Branch& branch : network.branches.get()) {
      if (branch_type_word(branch) == "transformer") KEL_TRY(check.network_element("transformer", branch.uid));
    }
    KEL_TRY(check.compare());
  }
  return {};
}

std::size_t count_switching_type(const AcScucInstance& instance, std::string_view type) {
  std::size_t count = 0;
  for (const ScucBranchSwitchingCost& cost : instance.inputs.branch_switching_costs) {
    if (cost.id.component_type() == type) ++count;
  }
  return count;
}

core::Result<void> check_shapes(const AcScucSolution& solution) {
  const AcScucInstance& instance = *solution.instance;
  const ScucNetworkOutputs& n = solution.network_outputs;
  const ScucDeviceOutputs& d = solution.device_outputs;
  const std::size_t t = instance.inputs.interval_durations.size();
  const std::size_t buses = instance.network->buses.size();
  const std::size_t shunts = instance.inputs.shunts.size();
  const std::size_t lines = count_switching_type(instance, "branch");
  const std::size_t transformers = count_switching_type(instance, "transformer");
  const std::size_t links = instance.network->hvdc.size();
  const std::size_t devices = instance.inputs.devices.size();
  KEL_TRY(check_goc3_output_float_series("bus.vm", n.bus_vm, t, buses));
  KEL_TRY(check_goc3_output_float_series("bus.va", n.bus_va, t, buses));
  KEL_TRY(check_goc3_output_shape("shunt.step", n.shunt_step, t, shunts));
  KEL_TRY(check_goc3_output_shape("ac_line.on_status", n.ac_line_on_status, t, lines));
  KEL_TRY(check_goc3_output_float_series("two_winding_transformer.tm", n.transformer_tm, t, transformers));
  KEL_TRY(check_goc3_output_float_series("two_winding_transformer.ta", n.transformer_ta, t, transformers));
  KEL_TRY(check_goc3_output_shape("two_winding_transformer.on_status", n.transformer_on_status, t, transformers));
  KEL_TRY(check_goc3_output_float_series("dc_line.pdc_fr", n.dc_line_pdc_fr, t, links));
  KEL_TRY(check_goc3_output_float_series("dc_line.qdc_fr", n.dc_line_qdc_fr, t, links));
  KEL_TRY(check_goc3_output_float_series("dc_line.qdc_to", n.dc_line_qdc_to, t, links));
  KEL_TRY(check_goc3_output_shape("simple_dispatchable_device.on_status", d.on_status, t, devices));
  const std::pair<std::string_view, const ScucFloatSeries*> device_tables[] = {
      {"simple_dispatchable_device.p_on", &d.p_on},
      {"simple_dispatchable_device.q", &d.q},
      {"simple_dispatchable_device.p_reg_res_up", &d.p_reg_res_up},
      {"simple_dispatchable_device.p_reg_res_down", &d.p_reg_res_down},
      {"simple_dispatchable_device.p_syn_res", &d.p_syn_res},
      {"simple_dispatchable_device.p_nsyn_res", &d.p_nsyn_res},
      {"simple_dispatchable_device.p_ramp_res_up_online", &d.p_ramp_res_up_online},
      {"simple_dispatchable_device.p_ramp_res_down_online", &d.p_ramp_res_down_online},
      {"simple_dispatchable_device.p_ramp_res_up_offline", &d.p_ramp_res_up_offline},
      {"simple_dispatchable_device.p_ramp_res_down_offline", &d.p_ramp_res_down_offline},
      {"simple_dispatchable_device.q_res_up", &d.q_res_up},
      {"simple_dispatchable_device.q_res_down", &d.q_res_down}};
  for (const auto& [name, table] : device_tables) KEL_TRY(check_goc3_output_float_series(name, *table, t, devices));
  return {};
}

template <class Element>
core::Result<std::vector<std::string_view>> written_network_uids(const std::vector<Element>& elements,
                                                                 std::string_view noun) {
  std::vector<std::string_view> out;
  out.reserve(elements.size());
  for (const Element& element : elements) {
    if (!element.uid) return solution_shape_mismatch(core::str_cat("the instance contains a ", noun, " without a uid"));
    out.push_back(*element.uid);
  }
  return out;
}

}  // namespace

template <class Value>
core::Result<void> check_goc3_output_shape(std::string_view name, const std::vector<std::vector<Value>>& table,
                                           std::size_t rows, std::size_t columns) {
  if (table.size() != rows) {
    return solution_shape_mismatch(core::str_cat(name, " carries ", table.size(), " time rows; GOC3 output requires ", rows));
  }
  for (std::size_t t = 0; t < table.size(); ++t) {
    if (table[t].size() != columns) {
      return solution_shape_mismatch(core::str_cat(name, " time row ", t, " carries ", table[t].size(),
                                                   " values; GOC3 output requires ", columns));
    }
  }
  return {};
}
template core::Result<void> check_goc3_output_shape(std::string_view, const ScucStatusSeries&, std::size_t,
                                                    std::size_t);
template core::Result<void> check_goc3_output_shape(std::string_view, const ScucStepSeries&, std::size_t,
                                                    std::size_t);

core::Result<void> check_goc3_output_float_series(std::string_view name, const ScucFloatSeries& table,
                                                  std::size_t rows, std::size_t columns) {
  KEL_TRY(check_goc3_output_shape(name, table, rows, columns));
  for (std::size_t t = 0; t < table.size(); ++t) {
    for (std::size_t i = 0; i < table[t].size(); ++i) {
      const double value = table[t][i];
      if (std::isfinite(value)) continue;
      const std::string_view shown = std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
      return solution_shape_mismatch(core::str_cat(name, "[", t, "][", i, "] is not finite: ", shown));
    }
  }
  return {};
}

std::optional<std::string> find_repeated_goc3_uid(const std::vector<Goc3UidSection>& sections) {
  std::unordered_map<std::string_view, std::string_view, core::SeededHash, std::equal_to<>> first_section;
  for (const Goc3UidSection& section : sections) {
    for (std::string_view uid : section.uids) {
      const auto [entry, inserted] = first_section.emplace(uid, section.section);
      if (!inserted) {
        return core::str_cat("GOC3 output uid `", uid, "` is repeated in ", entry->second, " and ", section.section);
      }
    }
  }
  return std::nullopt;
}

std::vector<BusOutput> build_goc3_bus_outputs(const std::vector<std::string_view>& uids, std::size_t first_column,
                                              const ScucNetworkOutputs& outputs) {
  return build_records<BusOutput>(uids, first_column, [&](BusOutput& r, std::size_t c) {
    r.vm = column_of(outputs.bus_vm, c);
    r.va = column_of(outputs.bus_va, c);
  });
}

std::vector<ShuntOutput> build_goc3_shunt_outputs(const std::vector<std::string_view>& uids,
                                                  std::size_t first_column, const ScucNetworkOutputs& outputs) {
  return build_records<ShuntOutput>(uids, first_column,
                                    [&](ShuntOutput& r, std::size_t c) { r.step = column_of(outputs.shunt_step, c); });
}

std::vector<AcLineOutput> build_goc3_ac_line_outputs(const std::vector<std::string_view>& uids,
                                                     std::size_t first_column, const ScucNetworkOutputs& outputs) {
  return build_records<AcLineOutput>(uids, first_column, [&](AcLineOutput& r, std::size_t c) {
    r.on_status = status_column(outputs.ac_line_on_status, c);
  });
}

std::vector<TransformerOutput> build_goc3_transformer_outputs(const std::vector<std::string_view>& uids,
                                                              std::size_t first_column,
                                                              const ScucNetworkOutputs& outputs) {
  return build_records<TransformerOutput>(uids, first_column, [&](TransformerOutput& r, std::size_t c) {
    r.tm = column_of(outputs.transformer_tm, c);
    r.ta = column_of(outputs.transformer_ta, c);
    r.on_status = status_column(outputs.transformer_on_status, c);
  });
}

std::vector<DcLineOutput> build_goc3_dc_line_outputs(const std::vector<std::string_view>& uids,
                                                     std::size_t first_column, const ScucNetworkOutputs& outputs) {
  return build_records<DcLineOutput>(uids, first_column, [&](DcLineOutput& r, std::size_t c) {
    r.pdc_fr = column_of(outputs.dc_line_pdc_fr, c);
    r.qdc_fr = column_of(outputs.dc_line_qdc_fr, c);
    r.qdc_to = column_of(outputs.dc_line_qdc_to, c);
  });
}

std::vector<DeviceOutput> build_goc3_device_outputs(const std::vector<std::string_view>& uids,
                                                    std::size_t first_column, const ScucDeviceOutputs& outputs) {
  return build_records<DeviceOutput>(uids, first_column, [&](DeviceOutput& r, std::size_t c) {
    r.on_status = status_column(outputs.on_status, c);
    r.p_on = column_of(outputs.p_on, c);
    r.q = column_of(outputs.q, c);
    r.p_reg_res_up = column_of(outputs.p_reg_res_up, c);
    r.p_reg_res_down = column_of(outputs.p_reg_res_down, c);
    r.p_syn_res = column_of(outputs.p_syn_res, c);
    r.p_nsyn_res = column_of(outputs.p_nsyn_res, c);
    r.p_ramp_res_up_online = column_of(outputs.p_ramp_res_up_online, c);
    r.p_ramp_res_down_online = column_of(outputs.p_ramp_res_down_online, c);
    r.p_ramp_res_up_offline = column_of(outputs.p_ramp_res_up_offline, c);
    r.p_ramp_res_down_offline = column_of(outputs.p_ramp_res_down_offline, c);
    r.q_res_up = column_of(outputs.q_res_up, c);
    r.q_res_down = column_of(outputs.q_res_down, c);
  });
}

core::Result<std::string> emit_goc3_solution(const AcScucSolution& solution) {
  const AcScucInstance& instance = *solution.instance;
  KEL_TRY(check_identities(instance));
  KEL_TRY(check_shapes(solution));
  KEL_ASSIGN_OR_RETURN(std::vector<std::string_view> bus_uids, written_network_uids(instance.network->buses.get(), "bus"));
  std::vector<std::string_view> shunt_uids = scuc_shunt_uids(instance);
  std::vector<std::string_view> ac_line_uids = scuc_ac_line_uids(instance);
  std::vector<std::string_view> transformer_uids = scuc_transformer_uids(instance);
  KEL_ASSIGN_OR_RETURN(std::vector<std::string_view> dc_line_uids,
                       written_network_uids(instance.network->hvdc.get(), "dc_line"));
  std::vector<std::string_view> device_uids = scuc_device_uids(instance);
  std::vector<Goc3UidSection> sections;
  sections.push_back({"bus", std::move(bus_uids)});
  sections.push_back({"shunt", std::move(shunt_uids)});
  sections.push_back({"simple_dispatchable_device", std::move(device_uids)});
  sections.push_back({"ac_line", std::move(ac_line_uids)});
  sections.push_back({"two_winding_transformer", std::move(transformer_uids)});
  sections.push_back({"dc_line", std::move(dc_line_uids)});
  if (std::optional<std::string> repeated = find_repeated_goc3_uid(sections)) return solution_shape_mismatch(std::move(*repeated));

  SolutionDocument document;
  TimeSeriesOutput& out = document.time_series_output;
  out.bus = build_goc3_bus_outputs(sections[0].uids, 0, solution.network_outputs);
  out.shunt = build_goc3_shunt_outputs(sections[1].uids, 0, solution.network_outputs);
  out.simple_dispatchable_device = build_goc3_device_outputs(sections[2].uids, 0, solution.device_outputs);
  out.ac_line = build_goc3_ac_line_outputs(sections[3].uids, 0, solution.network_outputs);
  out.two_winding_transformer = build_goc3_transformer_outputs(sections[4].uids, 0, solution.network_outputs);
  out.dc_line = build_goc3_dc_line_outputs(sections[5].uids, 0, solution.network_outputs);
  std::string text = write_goc3_solution_text(document);
  text.push_back('\n');
  return text;
}

}  // namespace kelvane::prob
