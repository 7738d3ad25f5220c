// Route findings.
#include "facade/collect/findings.h"

#include <utility>

namespace kelvane::facade {

namespace {

// Builds a warning from a catalogue entry and a message, gives it the collector's current span
// context and appends it. Both public functions pass through here and differ only in the entry, so
// findings keep the order of the calls.
void push_finding(RouteFindings& collector, const core::DiagnosticInfo& entry, std::string message) {
  core::Diagnostic finding = core::new_diagnostic(entry, std::move(message));
  finding = core::attach_finding_span(std::move(finding), collector.span_context);
  collector.findings.push_back(std::move(finding));
}

}  // namespace

void push_gridfm_default_finding(RouteFindings& collector, std::string message) {
  push_finding(collector, k_read_gridfm_value_defaulted, std::move(message));
}

void push_gridfm_dropped_finding(RouteFindings& collector, std::string message) {
  push_finding(collector, k_read_gridfm_field_dropped, std::move(message));
}

}  // namespace kelvane::facade
