// Route findings.
#include "facade/collect/findings.h"

#include <utility>

namespace kelvane::facade {

void push_gridfm_default_finding(RouteFindings& collector, std::string message) {
  core::Diagnostic finding = core::new_diagnostic(k_read_gridfm_value_defaulted, std::move(message));
  finding = core::attach_finding_span(std::move(finding), collector.span_context);
  collector.findings.push_back(std::move(finding));
}

}  // namespace kelvane::facade
