// The findings on retained content a fresh profile set has no place for, raised before any
// document is written.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {
namespace {

// An absent projection becomes the word "none", so the boundary and tie line messages keep their
// shape and never hold an empty pair of backquotes.
std::string component_or_none(const OptionalComponentId& component) {
  return component ? component->to_string() : std::string{"none"};
}

// Builds one text per stated field, in a fixed order, and returns an empty list when none is
// stated; the subnetwork notes test for that. `with_date` is false for the network's own metadata,
// so a network case date raises no note here, while a subnetwork's date is listed.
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

// Metadata keys that raise no note. Adding a key silences its finding, so a key belongs here only
// while the writer accounts for it elsewhere; removing one brings the note back for each record
// that holds it. The size is spelled out: an extra entry without raising it fails to compile, and
// a missing one leaves an empty view at the end.
constexpr std::array<std::string_view, 27> k_mapped_metadata_keys = {
    "cgmes_class",
    "SvStatus.inService",
    "Equipment.aggregate",
    "SeriesCompensator.r0",
    "SeriesCompensator.x0",
    "SeriesCompensator.varistorPresent",
    "SeriesCompensator.varistorRatedCurrent",
    "SeriesCompensator.varistorVoltageThreshold",
    "RegulatingControl.mode",
    "RegulatingControl.enabled",
    "RegulatingControl.discrete",
    "RegulatingControl.targetValue",
    "RegulatingControl.targetDeadband",
    "RegulatingControl.targetValueUnitMultiplier",
    "RegulatingCondEq.controlEnabled",
    "RegulatingCondEq.RegulatingControl",
    "GeneratingUnit.initialP",
    "GeneratingUnit.nominalP",
    "GeneratingUnit.genControlSource",
    "RotatingMachine.GeneratingUnit",
    "SynchronousMachine.type",
    "SynchronousMachine.operatingMode",
    "SynchronousMachine.referencePriority",
    "TransformerEnd.endNumber",
    "PowerTransformerEnd.PowerTransformer",
    "IdentifiedObject.description",
    "kelvane.cgmes.sv_voltage_authority_mismatch",
};

// The match is on the whole key and is case-sensitive: "RegulatingControl.mode" is found, while
// "RegulatingControl" or "regulatingcontrol.mode" is not and would be reported.
bool mapped_metadata_key(std::string_view key) {
  return std::find(k_mapped_metadata_keys.begin(), k_mapped_metadata_keys.end(), key) != k_mapped_metadata_keys.end();
}

// The polarity of a plain DC terminal: CGMES states one only for converter terminals.
void report_dc_terminal_polarity(NoteList& findings, std::string_view class_name, const ComponentId& device,
                                 std::uint32_t default_sequence, const DcTerminal& terminal) {
  // Most of the work is in this test: a terminal that states no polarity loses nothing, so callers
  // can pass each terminal without checking first.
  if (!terminal.polarity) return;
  // The terminal is named by its own component when it has one, else by the device and a number.
  // With no component and no sequence number, the second terminal of device `D` reads `D:2`; a
  // stated sequence number of 5 would give `D:5`.
  const std::string text =
      terminal.component ? terminal.component->to_string()
                         : core::str_cat(device.to_string(), ":", terminal.sequence_number.value_or(default_sequence));
  // The token is looked up by the enumerator's numeric value, so `k_dc_polarity_tokens` has to
  // stay in the order of the polarity enum.
  push_coded_note(findings, entry(EmitSlot::field_dropped),
                  core::str_cat(class_name, " `", device.to_string(), "` DC terminal `", text, "` has polarity `",
                                k_dc_polarity_tokens[static_cast<std::size_t>(*terminal.polarity)],
                                "`; CGMES defines ACDCConverterDCTerminal.polarity only for converter terminals"));
}

// Whether the two valve voltages differ beyond rounding; never when either is NaN.
bool valve_voltages_conflict(double uf, double uv) {
  if (std::isnan(uf) || std::isnan(uv)) return false;
  // The tolerance is relative to the larger magnitude, with a floor of 1e-9 so that it does not
  // shrink to nothing near zero. For 320 and 320.0000001 the difference of 1e-7 is under 3.2e-7
  // and passes as rounding; for 320 and 320.001 it is 1e-3 and counts as a conflict.
  return std::fabs(uf - uv) > 1e-9 * std::max(1.0, std::max(std::fabs(uf), std::fabs(uv)));
}

// The local ids of a list's elements: each one's uid, else "{bus}-{position}".
template <class Records>
std::unordered_set<std::string> element_ids(const Records& records) {
  // The position is the zero-based index in the whole list, counting elements that have a uid as
  // well: a third element on bus 5 without a uid gets "5-2" even if the first two carry uids.
  // Filtering or reordering the list before this call would change the ids and break the match
  // with the omitted-field records. Equal ids collapse into one entry.
  std::unordered_set<std::string> ids;
  ids.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    ids.insert(record.uid ? std::string{*record.uid} : core::str_cat(record.bus, "-", i));
  }
  return ids;
}

// The local ids of the elements whose assignments the writer can suppress, by list.
struct SuppressibleElements {
  // Walks all three lists in full and copies each id into its own string, which is why the caller
  // builds this at most once per run.
  explicit SuppressibleElements(const BalancedNetworkTables& network)
      : loads(element_ids(network.loads)), generators(element_ids(network.generators)),
        shunts(element_ids(network.shunts)) {}
  // The ids carry no component type, so the sets stay separate: a load and a generator may both be
  // "7-0", and one must not vouch for the other.
  std::unordered_set<std::string> loads;
  std::unordered_set<std::string> generators;
  std::unordered_set<std::string> shunts;
};

// Whether the writer can suppress the assignment an omitted-field record names.
bool suppressible(const SuppressibleElements& elements, const OmittedField& mark) {
  const std::string& type = mark.component.component_type();
  const std::string local{mark.component.local_id()};
  // A mark counts only when its field fits the component type and the element exists in that list.
  // An active power mark fits a load or a generator, but a voltage setpoint mark on a load is not
  // suppressible even when the load exists.
  switch (mark.field) {
    case OmittedFieldKind::active_power:
    case OmittedFieldKind::reactive_power:
      return (type == "load" && elements.loads.contains(local)) ||
             (type == "generator" && elements.generators.contains(local));
    case OmittedFieldKind::voltage_setpoint:
    case OmittedFieldKind::rated_apparent_power:
      return type == "generator" && elements.generators.contains(local);
    case OmittedFieldKind::shunt_conductance_per_section:
      return type == "shunt" && elements.shunts.contains(local);
  }
  // Reached by a field kind without a case above: it counts as not suppressible, so its record is
  // reported rather than passed over in silence.
  return false;
}

}  // namespace

// Reads the network and its detailed connectivity directly and changes nothing in the context but
// `findings`, so it needs none of the context's lookups to be filled. Notes come out in list
// order, section by section, which makes the order of the loops the order of the report.
void write_content_findings(CgmesWriteContext& context) {
  NoteList& findings = context.findings;
  // The pointer is null when the network has no detailed connectivity; only the case metadata and
  // system base checks at the end then run.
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
      // Tests whether a number is stated, not its value, so node number 0 is reported too.
      if (!node.node_number) continue;
      push_coded_note(findings, entry(EmitSlot::field_dropped),
                      core::str_cat("ConnectivityNode `", node.component.to_string(), "` has source node number ",
                                    *node.node_number,
                                    "; CGMES identifies connectivity nodes by mRID and has no node number field"));
    }
    for (const DcNode& node : detailed->dc_nodes) {
      // The two voltages are checked independently, so one node can raise two notes, each with its
      // own reason.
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
    // Ground and busbar have a single DC terminal, so the fallback number is 1; the two-ended
    // devices below pass 1 and 2 to keep their unnamed terminals apart in the messages.
    for (const DcGround& device : detailed->dc_grounds) {
      report_dc_terminal_polarity(findings, "DCGround", device.component, 1, device.dc_terminal);
    }
    for (const DcBusbar& device : detailed->dc_busbars) {
      report_dc_terminal_polarity(findings, "DCBusbar", device.component, 1, device.dc_terminal);
    }
    for (const DcLine& device : detailed->dc_lines) {
      report_dc_terminal_polarity(findings, "DCLineSegment", device.component, 1, device.dc_terminal1);
      report_dc_terminal_polarity(findings, "DCLineSegment", device.component, 2, device.dc_terminal2);
    }
    for (const DcSeriesDevice& device : detailed->dc_series_devices) {
      report_dc_terminal_polarity(findings, "DCSeriesDevice", device.component, 1, device.dc_terminal1);
      report_dc_terminal_polarity(findings, "DCSeriesDevice", device.component, 2, device.dc_terminal2);
    }
    for (const DcSwitch& device : detailed->dc_switches) {
      report_dc_terminal_polarity(findings, "DCSwitch", device.component, 1, device.dc_terminal1);
      report_dc_terminal_polarity(findings, "DCSwitch", device.component, 2, device.dc_terminal2);
    }
    for (const VoltageSourceConverter& converter : detailed->voltage_source_converters) {
      // The presence tests come first because the comparison dereferences both values. A converter
      // that states only one of them raises no note here.
      if (!converter.uf_kv || !converter.uv_kv || !valve_voltages_conflict(*converter.uf_kv, *converter.uv_kv)) continue;
      push_coded_note(findings, entry(EmitSlot::value_substituted),
                      core::str_cat("VsConverter `", converter.component.to_string(), "` has conflicting valve voltages uf=",
                                    decimal(*converter.uf_kv), " kV and uv=", decimal(*converter.uv_kv),
                                    " kV; CGMES 3.0 (CIM100) writes VsConverter.uv=", decimal(*converter.uv_kv),
                                    " kV and does not emit VsConverter.uf=", decimal(*converter.uf_kv), " kV"));
    }
    // Works record by record: a component with two metadata records is reported for the unmapped
    // keys of both. The note names the key but not its value.
    for (const ComponentMetadata& record : detailed->component_metadata) {
      for (const auto& [key, value] : record.properties) {
        if (mapped_metadata_key(key)) continue;
        push_coded_note(findings, entry(EmitSlot::field_dropped),
                        core::str_cat("component `", record.component.to_string(), "` metadata property `", key,
                                      "` has no fresh CGMES mapping"));
      }
    }
    // Unlike component metadata, group properties are not held against the mapped keys, so each
    // one is reported, even under a key that list contains.
    for (const OperationalLimitGroup& group : detailed->operational_limit_groups) {
      for (const auto& [key, value] : group.properties) {
        push_coded_note(findings, entry(EmitSlot::field_dropped),
                        core::str_cat("operational limit group `", group.id, "` on equipment `",
                                      group.equipment.to_string(), "` metadata property `", key,
                                      "` has no fresh CGMES mapping"));
      }
    }
    std::optional<SuppressibleElements> elements;
    // The id sets are built only when there are marks to check. The loop below dereferences
    // `elements` without a test, which holds because its body runs only if the same list is not
    // empty; keep the two conditions together.
    if (!detailed->omitted_fields.empty()) elements.emplace(*context.network);
    for (const OmittedField& mark : detailed->omitted_fields) {
      // A mark the writer can act on is no loss and stays silent; only marks without effect go on
      // to the note.
      if (suppressible(*elements, mark)) continue;
      push_coded_note(findings, entry(EmitSlot::field_dropped),
                      core::str_cat("omitted field record for component `", mark.component.to_string(), "` field `",
                                    k_omitted_field_kind_tokens[static_cast<std::size_t>(mark.field)],
                                    "` does not match a CGMES assignment the writer can suppress and has no effect on "
                                    "fresh output"));
    }
    for (const Subnetwork& subnetwork : detailed->subnetworks) {
      // Each subnetwork gets a note even without metadata, because its grouping is lost in any
      // case; the metadata only changes the wording. A forecast distance of 60 and nothing else
      // reads "subnetwork case metadata [forecast_distance=60]".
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
  // Here each stated field gets a note of its own, where a subnetwork's fields are joined into
  // one.
  for (const std::string& text : describe_case_metadata(network.case_metadata, false)) {
    push_coded_note(findings, entry(EmitSlot::field_dropped),
                    core::str_cat("network case metadata `", text,
                                  "` has no field in the fresh CGMES EQ, TP, SSH, or SV FullModel headers"));
  }
  // Per-unit values depend on the base, so a different one changes the numbers though not the
  // physical quantities: 0.5 per unit of power on a 50 MVA base is 25 MVA, which reads back as
  // 0.25 on 100 MVA. The small tolerance keeps a base that is 100 but for rounding from raising
  // the note.
  if (std::fabs(network.base_mva - 100.0) > 1e-9) {
    push_coded_note(findings, entry(EmitSlot::value_collapsed),
                    core::str_cat("system base ", decimal(network.base_mva),
                                  " MVA: CGMES carries no MVA base, so a reparse lands per-unit values on 100 MVA"));
  }
}

}  // namespace kelvane::tx::cgmes_write
