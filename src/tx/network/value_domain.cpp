/*
 * Walks the bus list and then the generator list once, testing two values of each element and
 * turning every one outside its range into a warning. The scan chooses the range and the
 * replacement value, while one helper builds the message, the target path and the details from
 * them. A repair is only proposed: the network comes in as const and stays as it is.
 */
#include "tx/network/value_domain.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

// JSON has no literal for NaN or infinity, so a non-finite number becomes null here; the message
// still prints it through `message_float`.
core::DetailValue number_detail(double value) {
  if (!std::isfinite(value)) return core::DetailValue::null();
  return core::DetailValue::from_json_text(core::json::float_text(value, core::json::FloatStyle::stored));
}

core::Diagnostic finding(std::string_view collection, std::uint64_t position, const std::string& element,
                         std::string_view field, double value, std::string_view reason, double repaired) {
  core::Diagnostic diagnostic = core::new_diagnostic(
      k_validate_balanced_value_domain,
      core::str_cat(element, ": `", field, "` is ", message_float(value), " (", reason, "); the repair sets ",
                    message_float(repaired)));
  // The target is a short locator without NUL and the keys are fixed: neither step can fail.
  auto targeted =
      core::new_diagnostic_target(std::move(diagnostic), core::str_cat("/", collection, "/", position, "/", field));
  core::DiagnosticDetails details;
  details.emplace("element", core::DetailValue::string(element));
  details.emplace("field", core::DetailValue::string(field));
  details.emplace("value", number_detail(value));
  details.emplace("repaired_value", number_detail(repaired));
  details.emplace("reason", core::DetailValue::string(reason));
  auto detailed = core::set_diagnostic_details(std::move(targeted).value(), std::move(details));
  return std::move(detailed).value();
}

}  // namespace

std::vector<core::Diagnostic> scan_value_domain(const BalancedNetwork& network) {
  const BalancedNetworkTables& body = network.tables();
  std::vector<core::Diagnostic> findings;
  std::uint64_t position = 0;
  for (const Bus& bus : body.buses) {
    const std::string label = core::str_cat("bus ", bus.id);
    // The range test is negated so that NaN, for which both comparisons are false, is reported
    // too; 0.0 is reported and 2.0 is not.
    if (!(bus.vm > 0.0 && bus.vm <= 2.0)) {
      findings.push_back(
          finding("buses", position, label, "vm", bus.vm, "voltage magnitude outside [0, 2] p.u.", 1.0));
    }
    if (!std::isfinite(bus.va) || std::fabs(bus.va) > 2000.0) {
      findings.push_back(finding("buses", position, label, "va", bus.va, "voltage angle outside ±2000°", 0.0));
    }
    ++position;
  }
  // Positions restart at zero because a target counts within its own list, as in
  // /generators/0/mbase.
  position = 0;
  for (const Generator& generator : body.generators) {
    const std::string label = core::str_cat("generator at bus ", generator.bus);
    // The proposed repair is the network's own base, which is not tested here; should it be
    // non-finite, `repaired_value` becomes null.
    if (!(std::isfinite(generator.mbase) && generator.mbase > 0.0)) {
      findings.push_back(finding("generators", position, label, "mbase", generator.mbase,
                                 "non-positive generator MVA base", body.base_mva));
    }
    if (!(std::isfinite(generator.vg) && generator.vg > 0.0)) {
      findings.push_back(
          finding("generators", position, label, "vg", generator.vg, "non-positive voltage setpoint", 1.0));
    }
    ++position;
  }
  return findings;
}

}  // namespace kelvane::tx
