// The AC SCUC solution: per-interval network state and device schedules over an AC SCUC instance,
// with the check that every reported series fits the instance, and the component uids of the
// GO Challenge 3 output tables.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/scuc/instance.h"
#include "prob/scuc/records.h"
#include "prob/solution/balanced.h"

namespace kelvane::prob {

struct AcScucSolution {
  std::shared_ptr<const AcScucInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  std::optional<double> objective;
  ScucNetworkOutputs network_outputs;
  ScucDeviceOutputs device_outputs;
};

// Checks every series in member order, network outputs first: a series without rows passes;
// otherwise it needs one row per interval ("{label} carries {r} time rows; the instance states {H}
// intervals"), each row one value per component of its list ("{label} time row {t} carries {n}
// values; the instance states {c} components"), and a float series only finite values once its
// shape passed ("{label}[{t}][{i}] is not finite: {value}"). Component lists: the network's buses
// and HVDC links, the instance's shunts and devices, and its branch switching costs of type "branch"
// (AC lines) and "transformer". Failures are BUILD.SOLUTION.SHAPE_MISMATCH; residuals and producer
// are left absent.
core::Result<AcScucSolution> build_ac_scuc_solution(std::shared_ptr<const AcScucInstance> instance,
                                                    Termination termination, ScucNetworkOutputs network_outputs,
                                                    ScucDeviceOutputs device_outputs, std::optional<double> objective);

// Local ids of the instance's shunts and devices, in list order (views into the instance).
std::vector<std::string_view> scuc_shunt_uids(const AcScucInstance& instance);
std::vector<std::string_view> scuc_device_uids(const AcScucInstance& instance);
// Local ids of the branch switching costs of component type "branch" ("transformer"), in list order.
std::vector<std::string_view> scuc_ac_line_uids(const AcScucInstance& instance);
std::vector<std::string_view> scuc_transformer_uids(const AcScucInstance& instance);

// A JSON writer's failure while writing GO Challenge 3 output, as BUILD.SOLUTION.SHAPE_MISMATCH
// "cannot encode GOC3 output JSON: {writer message}".
core::Error goc3_output_encode_error(std::string_view writer_message);

}  // namespace kelvane::prob
