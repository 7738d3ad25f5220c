// The GO Challenge 3 solution reader.
#include "prob/goc3/solution_reader.h"

#include <optional>
#include <utility>

#include "prob/goc3/solution_writer.h"

namespace kelvane::prob {

namespace {

// Supports matching a document to its instance by uid: uids are gathered per section, checked for
// repeats, and then used to arrange each series in the instance's element order. The result holds
// views into the elements' own uids, so the elements must outlive the list. A single element
// without a uid refuses the whole read, since no document record could be matched to it. The noun
// serves only the message.
template <class Element>
core::Result<std::vector<std::string_view>> network_uids(const std::vector<Element>& elements, std::string_view noun) {
  std::vector<std::string_view> out;
  out.reserve(elements.size());
  for (const Element& element : elements) {
    if (!element.uid) {
      return prob_error_str(tx::k_read_goc3_invalid_document,
                            core::str_cat("the instance contains a ", noun, " without a uid"));
    }
    out.push_back(*element.uid);
  }
  return out;
}

}  // namespace

Goc3DerivedStatus derive_startup_shutdown_status(const ScucStatusSeries& on_status,
                                                 const std::vector<ScucDevice>& devices) {
  Goc3DerivedStatus out;
  // Both tables start as all false with one row per interval and one column per device, so only
  // real transitions have to be set.
  out.startup.assign(on_status.size(), std::vector<bool>(devices.size(), false));
  out.shutdown.assign(on_status.size(), std::vector<bool>(devices.size(), false));
  for (std::size_t t = 0; t < on_status.size(); ++t) {
    // A status row shorter than the device list ends the loop early and leaves the remaining flags
    // false. Column j is paired with devices[j] by position, so both must be in the same device
    // order.
    for (std::size_t j = 0; j < devices.size() && j < on_status[t].size(); ++j) {
      const bool current = on_status[t][j];
      // The first interval has no row before it and uses the device's initial status. For a device
      // initially on with statuses 1, 0, 1, interval 0 sets nothing, interval 1 sets shutdown and
      // interval 2 sets startup.
      const bool previous = t == 0 ? devices[j].initial_on_status : static_cast<bool>(on_status[t - 1][j]);
      // The two flags need opposite values of current, so they can never both be true for one
      // device and interval.
      out.startup[t][j] = current && !previous;
      out.shutdown[t][j] = !current && previous;
    }
  }
  return out;
}

core::Result<AcScucSolution> read_goc3_solution(std::string_view name, std::string_view text,
                                                std::shared_ptr<const AcScucInstance> instance) {
  // The mark has to go before the reader sees the text, as it is not part of the JSON grammar.
  // Positions in later error messages therefore count from the character after it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  core::json::Result<SolutionDocument> read = read_solution_document_text(text);
  if (!read.ok()) return prob_error(tx::k_parse_goc3_malformed, core::str_cat(name, ": ", read.error().text()));
  // This refers into the decode result, which must stay in scope until the last series has been
  // copied out.
  const TimeSeriesOutput& document = read.value().time_series_output;

  const AcScucInstance& problem = *instance;
  // One duration per interval, so this count is the length that every series in the document must
  // have.
  const std::size_t periods = problem.inputs.interval_durations.size();
  KEL_ASSIGN_OR_RETURN(std::vector<std::string_view> bus_uids, network_uids(problem.network->buses.get(), "bus"));
  KEL_ASSIGN_OR_RETURN(std::vector<std::string_view> dc_line_uids,
                       network_uids(problem.network->hvdc.get(), "dc_line"));
  // The order of this list matters: the aliases below pick the sections out by index.
  std::vector<Goc3UidSection> sections{
      {"bus", std::move(bus_uids)},
      {"shunt", scuc_shunt_uids(problem)},
      {"simple_dispatchable_device", scuc_device_uids(problem)},
      {"ac_line", scuc_ac_line_uids(problem)},
      {"two_winding_transformer", scuc_transformer_uids(problem)},
      {"dc_line", std::move(dc_line_uids)},
  };
  // Runs before any matching because read_goc3_output_series detects repeats only among the
  // document's records. A uid repeated within an instance section would otherwise take the same
  // record's values for two columns.
  if (std::optional<std::string> repeated = find_repeated_goc3_uid(sections)) {
    return prob_error(tx::k_read_goc3_invalid_document, std::move(*repeated));
  }
  const auto& bus = sections[0].uids;
  const auto& shunt = sections[1].uids;
  const auto& device = sections[2].uids;
  const auto& ac_line = sections[3].uids;
  const auto& transformer = sections[4].uids;
  const auto& dc_line = sections[5].uids;

  ScucNetworkOutputs network;
  ScucDeviceOutputs devices;
  // Each call returns rows by interval and columns by instance order, whatever the document's
  // order. If the instance has buses A, B and the document lists B [1.02, 1.03] before A [1.00,
  // 1.01], the rows are [1.00, 1.02] and [1.01, 1.03]. The uid checks run again for each quantity,
  // so a uid fault in a section shows up at its first one. The accessor returns a reference to
  // avoid copying the record's vector.
  KEL_ASSIGN_OR_RETURN(network.bus_vm, (read_goc3_output_series<double>("bus", "vm", document.bus, bus, periods,
                                                                         [](const BusOutput& r) -> auto& { return r.vm; })));
  KEL_ASSIGN_OR_RETURN(network.bus_va, (read_goc3_output_series<double>("bus", "va", document.bus, bus, periods,
                                                                         [](const BusOutput& r) -> auto& { return r.va; })));
  // Steps stay 64-bit integers, so the finiteness check that applies to float series is compiled
  // out.
  KEL_ASSIGN_OR_RETURN(network.shunt_step,
                       (read_goc3_output_series<std::int64_t>("shunt", "step", document.shunt, shunt, periods,
                                                              [](const ShuntOutput& r) -> auto& { return r.step; })));
  // Status bytes become bool here; the decoder has already limited them to 0 and 1.
  KEL_ASSIGN_OR_RETURN(network.ac_line_on_status,
                       (read_goc3_output_series<bool>("ac_line", "on_status", document.ac_line, ac_line, periods,
                                                      [](const AcLineOutput& r) -> auto& { return r.on_status; })));
  const auto& transformers = document.two_winding_transformer;
  KEL_ASSIGN_OR_RETURN(network.transformer_tm,
                       (read_goc3_output_series<double>("two_winding_transformer", "tm", transformers, transformer,
                                                        periods, [](const TransformerOutput& r) -> auto& { return r.tm; })));
  KEL_ASSIGN_OR_RETURN(network.transformer_ta,
                       (read_goc3_output_series<double>("two_winding_transformer", "ta", transformers, transformer,
                                                        periods, [](const TransformerOutput& r) -> auto& { return r.ta; })));
  KEL_ASSIGN_OR_RETURN(network.transformer_on_status,
                       (read_goc3_output_series<bool>("two_winding_transformer", "on_status", transformers, transformer,
                                                      periods,
                                                      [](const TransformerOutput& r) -> auto& { return r.on_status; })));
  KEL_ASSIGN_OR_RETURN(network.dc_line_pdc_fr,
                       (read_goc3_output_series<double>("dc_line", "pdc_fr", document.dc_line, dc_line, periods,
                                                        [](const DcLineOutput& r) -> auto& { return r.pdc_fr; })));
  KEL_ASSIGN_OR_RETURN(network.dc_line_qdc_fr,
                       (read_goc3_output_series<double>("dc_line", "qdc_fr", document.dc_line, dc_line, periods,
                                                        [](const DcLineOutput& r) -> auto& { return r.qdc_fr; })));
  KEL_ASSIGN_OR_RETURN(network.dc_line_qdc_to,
                       (read_goc3_output_series<double>("dc_line", "qdc_to", document.dc_line, dc_line, periods,
                                                        [](const DcLineOutput& r) -> auto& { return r.qdc_to; })));
  const auto& records = document.simple_dispatchable_device;
  constexpr std::string_view k_device = "simple_dispatchable_device";
  // Must be read before the start-up and shut-down statuses can be derived, and it is also the
  // step that checks the device uids against the instance.
  KEL_ASSIGN_OR_RETURN(devices.on_status,
                       (read_goc3_output_series<bool>(k_device, "on_status", records, device, periods,
                                                      [](const DeviceOutput& r) -> auto& { return r.on_status; })));
  // The columns of on_status follow scuc_device_uids while the initial statuses follow
  // inputs.devices, so this call relies on both listing the devices in the same order.
  Goc3DerivedStatus derived = derive_startup_shutdown_status(devices.on_status, problem.inputs.devices);
  devices.startup_status = std::move(derived.startup);
  devices.shutdown_status = std::move(derived.shutdown);
  using Member = std::vector<double> DeviceOutput::*;
  // Each row ties a field name to its source member and its destination member. All sources share
  // one type and so do all destinations, so a wrong pairing would compile and silently fill the
  // wrong series. Row order decides only which faulty quantity is reported first.
  const std::pair<std::string_view, std::pair<Member, ScucFloatSeries ScucDeviceOutputs::*>> k_device_series[] = {
      {"p_on", {&DeviceOutput::p_on, &ScucDeviceOutputs::p_on}},
      {"q", {&DeviceOutput::q, &ScucDeviceOutputs::q}},
      {"p_reg_res_up", {&DeviceOutput::p_reg_res_up, &ScucDeviceOutputs::p_reg_res_up}},
      {"p_reg_res_down", {&DeviceOutput::p_reg_res_down, &ScucDeviceOutputs::p_reg_res_down}},
      {"p_syn_res", {&DeviceOutput::p_syn_res, &ScucDeviceOutputs::p_syn_res}},
      {"p_nsyn_res", {&DeviceOutput::p_nsyn_res, &ScucDeviceOutputs::p_nsyn_res}},
      {"p_ramp_res_up_online", {&DeviceOutput::p_ramp_res_up_online, &ScucDeviceOutputs::p_ramp_res_up_online}},
      {"p_ramp_res_up_offline", {&DeviceOutput::p_ramp_res_up_offline, &ScucDeviceOutputs::p_ramp_res_up_offline}},
      {"p_ramp_res_down_online", {&DeviceOutput::p_ramp_res_down_online, &ScucDeviceOutputs::p_ramp_res_down_online}},
      {"p_ramp_res_down_offline",
       {&DeviceOutput::p_ramp_res_down_offline, &ScucDeviceOutputs::p_ramp_res_down_offline}},
      {"q_res_up", {&DeviceOutput::q_res_up, &ScucDeviceOutputs::q_res_up}},
      {"q_res_down", {&DeviceOutput::q_res_down, &ScucDeviceOutputs::q_res_down}},
  };
  for (const auto& [quantity, members] : k_device_series) {
    // The member pointer is copied into a plain local so that the accessor below can capture it by
    // value.
    const Member field = members.first;
    // A refusal part way through returns immediately, and the series already stored are discarded
    // with the local devices object.
    KEL_ASSIGN_OR_RETURN(devices.*(members.second),
                         (read_goc3_output_series<double>(k_device, quantity, records, device, periods,
                                                          [field](const DeviceOutput& r) -> auto& { return r.*field; })));
  }
  // Ownership of the instance is given up only here, after the last use of problem and of the uid
  // views that depend on it. The final nullopt stands for the absent objective.
  return build_ac_scuc_solution(std::move(instance), Termination::not_reported, std::move(network),
                                std::move(devices), std::nullopt);
}

}  // namespace kelvane::prob
