// The defaulted-frequency finding and the extras and voltage-reference lookups.
#include "dist/shared/multiconductor_values.h"

#include <cmath>
#include <string>

#include "core/json/float_text.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Warns when a document leaves its frequency unstated although its line susceptance depends on it,
// and answers two small lookups. The warning walks the linecodes and stops at the first whose
// matrices hold a finite nonzero entry; zero, NaN and infinite entries do not count, nor does an
// empty matrix. The lookups share no state with it.
bool carries_susceptance(const FloatMatrix& matrix) {
  for (const FloatList& row : matrix) {
    for (double value : row) {
      if (std::isfinite(value) && value != 0.0) return true;
    }
  }
  return false;
}

}  // namespace

void report_defaulted_frequency(const MulticonductorNetworkTables& network, std::string_view member,
                                const SpanContext& span, std::vector<core::Diagnostic>& findings) {
  for (const DistLineCode& linecode : network.linecodes) {
    if (!carries_susceptance(linecode.b_from) && !carries_susceptance(linecode.b_to)) continue;
    core::Diagnostic finding = core::new_diagnostic(
        k_read_multiconductor_value_defaulted,
        core::str_cat("document states no ", member, " and carries line susceptance; read at ",
                      core::json::float_text(network.base_frequency, core::json::FloatStyle::plain), " Hz"));
    findings.push_back(finding_with_span(span, std::move(finding)));
    return;
  }
}

std::optional<core::json::Value> lookup_b_no_load_extra(const Extras& extras) { return extras.find("b_no_load"); }

std::string_view voltage_reference_value(DistVoltageReference reference) noexcept {
  // The enumerator's numeric value is the index, so the token table must keep the enumerators'
  // order.
  return k_voltage_reference_tokens[static_cast<std::size_t>(reference)];
}

}  // namespace kelvane::dist
