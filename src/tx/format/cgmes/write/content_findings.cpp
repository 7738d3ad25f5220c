// The findings on retained content a fresh profile set has no place for, raised before any
// document is written.
#include <cmath>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {
namespace {

std::string component_or_none(const std::optional<ComponentId>& component) {
  return component ? component->to_string() : std::string{"none"};
}

std::vector<std::string> describe_case_metadata(const CaseMetadata& metadata, bool with_date) {
  std::vector<std::string> texts;
  if (with_date && metadata.case_date) texts.push_back(core::str_cat("case_date=`", *metadata.case_date, "`"));
  if (metadata.forecast_distance) texts.push_back(core::str_cat("forecast_distance=", *metadata.forecast_distance));
  if (metadata.source_model_format) {
    texts.push_back(core::str_cat("source_model_format=`", *metadata.source_model_format, "`"));
  }
  if (metadata.minimum_validation_level) {
    texts.push_back(core::str_cat("minimum_validation_level=`", *metadata.minimum_validation_level, "`"));
  }
  return texts;
}

}  // namespace

void write_content_findings(CgmesWriteContext& context) {
  NoteList& findings = context.findings;
  if (const DetailedConnectivity* detailed = context.detailed) {
    for (const BoundaryLine& line : detailed->boundary_lines) {
      push_coded_note(findings, entry(EmitSlot::record_dropped),
                      core::str_cat("BoundaryLine `", line.component.to_string(),
                                    "` is retained in Kelvane detailed connectivity but fresh CGMES does not emit EQBD "
                                    "or TPBD boundary records; its balanced calculation projections are load `",
                                    component_or_none(line.calculation_load), "` and generator `",
                                    component_or_none(line.calculation_generator), "`"));
    }
    for (const TieLine& line : detailed->tie_lines) {
      push_coded_note(findings, entry(EmitSlot::record_dropped),
                      core::str_cat("TieLine `", line.component.to_string(), "` joining BoundaryLines `",
                                    line.boundary_line1.to_string(), "` and `", line.boundary_line2.to_string(),
                                    "` is retained in Kelvane detailed connectivity but fresh CGMES emits neither the "
                                    "TieLine nor its boundary records; its balanced calculation projection is branch `",
                                    component_or_none(line.calculation_branch), "`"));
    }
    for (const ConnectivityNode& node : detailed->connectivity_nodes) {
      if (!node.node_number) continue;
      push_coded_note(findings, entry(EmitSlot::field_dropped),
                      core::str_cat("ConnectivityNode `", node.component.to_string(), "` has source node number ",
                                    *node.node_number,
                                    "; CGMES identifies connectivity nodes by mRID and has no node number field"));
    }
    for (const DcNode& node : detailed->dc_nodes) {
      if (node.nominal_voltage_kv) {
        push_coded_note(findings, entry(EmitSlot::field_dropped),
                        core::str_cat("DCNode `", node.component.to_string(), "` has nominal_voltage_kv=",
                                      decimal(*node.nominal_voltage_kv), "; CGMES DCNode has no nominal voltage field"));
      }
      if (node.voltage_kv) {
        push_coded_note(findings, entry(EmitSlot::field_dropped),
                        core::str_cat("DCNode `", node.component.to_string(), "` has voltage_kv=",
                                      decimal(*node.voltage_kv),
                                      "; the emitted EQ, TP, SSH, and SV profiles have no DCNode voltage field"));
      }
    }
    for (const Subnetwork& subnetwork : detailed->subnetworks) {
      const std::vector<std::string> texts = describe_case_metadata(subnetwork.case_metadata, true);
      std::string description = "no subnetwork case metadata";
      if (!texts.empty()) {
        description = "subnetwork case metadata [";
        for (std::size_t i = 0; i < texts.size(); ++i) description += core::str_cat(i > 0 ? ", " : "", texts[i]);
        description += "]";
      }
      push_coded_note(findings, entry(EmitSlot::value_collapsed),
                      core::str_cat("subnetwork `", subnetwork.component.to_string(), "` with parent `",
                                    subnetwork.parent.to_string(), "` and ", subnetwork.components.size(),
                                    " component reference(s) is flattened into the single fresh CGMES model set; its "
                                    "component grouping and ",
                                    description, " are not emitted separately"));
    }
  }
  const BalancedNetworkTables& network = *context.network;
  for (const std::string& text : describe_case_metadata(network.case_metadata, false)) {
    push_coded_note(findings, entry(EmitSlot::field_dropped),
                    core::str_cat("network case metadata `", text,
                                  "` has no field in the fresh CGMES EQ, TP, SSH, or SV FullModel headers"));
  }
  if (!(std::fabs(network.base_mva - 100.0) <= 1e-9)) {
    push_coded_note(findings, entry(EmitSlot::value_collapsed),
                    core::str_cat("system base ", decimal(network.base_mva),
                                  " MVA: CGMES carries no MVA base, so a reparse lands per-unit values on 100 MVA"));
  }
}

}  // namespace kelvane::tx::cgmes_write
