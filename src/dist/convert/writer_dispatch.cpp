// The distribution writer dispatch.
#include "dist/convert/writer_dispatch.h"

#include <array>
#include <tuple>
#include <utility>

#include "dist/convert/shared_routines.h"
#include "dist/convert/writer_tables.h"

namespace kelvane::dist {
namespace {

// Wraps one writer call with the preparation and the findings that depend on the target format.
// emit_distribution fills only the side tables its format needs, runs the writer on them, then
// merges the findings in a fixed order: its own leading ones, the writer's, the dropped fields,
// the routes. dropped_field_finding turns one entry of the writer's dropped field map into a
// single finding, however many elements carried the field. This limit caps the names listed there,
// not the count.
constexpr std::size_t k_listed_elements = 100;

constexpr std::array<const core::DiagnosticInfo*, 3> k_dispatch_entries{
    &k_emit_bmopf_field_dropped, &k_emit_pmd_field_dropped, &k_emit_multiconductor_route_dropped};

core::Diagnostic dropped_field_finding(const std::string& field, const std::vector<std::string>& elements) {
  const std::size_t count = elements.size();
  std::string message = count == 1 ? elements.front() + ": `" + field +
                                         "` has no place in the BMOPF schema; dropped from the output"
                                   : "`" + field + "` has no place in the BMOPF schema; dropped from " +
                                         std::to_string(count) + " elements";
  core::Diagnostic finding = core::new_diagnostic(k_emit_bmopf_field_dropped, std::move(message));
  std::string listed = "[";
  for (std::size_t i = 0; i < std::min(count, k_listed_elements); ++i) {
    if (i > 0) listed += ",";
    // json_text quotes and escapes the name, so the joined pieces form a valid JSON array.
    listed += core::DetailValue::string(elements[i]).json_text();
  }
  listed += "]";
  core::DiagnosticDetails details;
  details.emplace("count", core::DetailValue::unsigned_integer(count));
  details.emplace("elements", core::DetailValue::from_json_text(std::move(listed)));
  // With 250 elements, count says 250, the list holds the first 100 and this flag marks the list
  // as partial.
  if (count > k_listed_elements) details.emplace("elements_truncated", core::DetailValue::boolean(true));
  details.emplace("field", core::DetailValue::string(field));
  core::Result<core::Diagnostic> detailed = core::set_diagnostic_details(std::move(finding), std::move(details));
  // The details above stay within the record bounds.
  finding = std::move(detailed).value();
  // A target names one element, so it is set only when the field was dropped from a single one. It
  // comes after the details, so that a dropped_target_bytes detail joins them.
  if (count == 1) bound_diagnostic_target(finding, elements.front());
  return finding;
}

}  // namespace

std::span<const core::DiagnosticInfo* const> writer_dispatch_diagnostics() noexcept { return k_dispatch_entries; }

core::Result<DistWriterOutput> emit_distribution(const MulticonductorNetworkTables& network, DistFormat format,
                                                 const DistWriteOptions& options, const DistWriter& writer) {
  // The input refers to the caller's network and options and lives only for this call, so a writer
  // must not keep it.
  DistWriterInput input{network, format, options, {}, {}, {}, {}};
  std::vector<core::Diagnostic> leading;
  switch (format) {
    case DistFormat::dss:
      std::tie(input.grounded_by_bus, input.terminals_by_bus) = grounded_and_terminals_by_bus(network);
      // Needs the grounded table from the line above, which decides how single-phase windings are
      // read.
      input.bus_voltage_map = bus_voltage_map(network, input.grounded_by_bus);
      break;
    case DistFormat::pmd_json:
      input.terminal_number_map = terminal_number_map(network);
      for (const VoltageSource& source : network.sources) {
        if (!source.energy_cost_rate) continue;
        leading.push_back(core::new_diagnostic(k_emit_pmd_field_dropped,
                                               "voltage source " + source.name + ": energy_cost_rate has no target field"));
      }
      break;
    case DistFormat::bmopf_json:
      break;
  }
  // A refusal returns here, and the leading findings gathered so far are discarded with it.
  KEL_ASSIGN_OR_RETURN(DistWriterOutput output, writer(input));
  if (!leading.empty()) {
    // The writer's findings are appended to the leading ones and the joined list moved back, which
    // keeps the dispatch's findings first.
    for (core::Diagnostic& finding : output.findings) leading.push_back(std::move(finding));
    output.findings = std::move(leading);
  }
  if (format == DistFormat::bmopf_json) {
    // The map iterates in key order, so the findings come out sorted by field name.
    for (const auto& [field, elements] : output.dropped_fields) {
      output.findings.push_back(dropped_field_finding(field, elements));
    }
  } else {
    // Further artifacts survive for OpenDSS; for PowerModelsDistribution the list is emptied,
    // whatever the writer returned.
    output.extra_artifacts = format == DistFormat::dss ? std::move(output.extra_artifacts) : std::vector<core::Artifact>{};
  }
  // Cleared for every format: the entries have become findings for BMOPF and are not reported for
  // the others.
  output.dropped_fields.clear();
  std::size_t routes = 0;
  for (const DistLine& line : network.lines) routes += line.route ? 1 : 0;
  if (routes > 0) {
    output.findings.push_back(core::new_diagnostic(
        k_emit_multiconductor_route_dropped, std::to_string(routes) + " line route(s) dropped: " +
                                                 std::string(k_dist_format_tokens[static_cast<std::size_t>(format)]) +
                                                 " has no polyline field"));
  }
  return output;
}

}  // namespace kelvane::dist
