/*
 * Turns one balanced network into four CGMES profile documents and a list of findings. A copy of
 * the network is repaired first, then section writers fill the document bodies and the ledger
 * through one shared context, and finally each body gets its header. The sections run in a fixed
 * order, with ledger checks between them so that a NaN in a required value ends the run with an
 * error. Adjustments and losses that do not stop the run become notes, which are turned into
 * diagnostics once the finished set has been verified.
 */
#include "tx/format/cgmes/write/driver.h"

#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/source/source.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/cgmes/write/context.h"
#include "tx/format/mod/cim_xml.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/network/reference_check.h"
#include "tx/network/reference_dispatch.h"

namespace kelvane::tx {
namespace {

using cgmes_write::CgmesWriteContext;

// The date is also spelled out in the note of `cgmes_case_date`, so the two must change together.
constexpr std::string_view k_default_date = "2000-01-01T00:00:00Z";

// Rejects NaN and both infinities as well as zero and negative values.
bool driver_positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// The repairs made before anything is written, on a private copy when any is needed.
CaseResult<BalancedNetwork> prepare(const BalancedNetwork& network, NoteList& findings) {
  // Runs on the network as given, before any repair, so an invalid reference is reported as an
  // error and nothing is written.
  if (auto checked = check_network_references(network, "network"); !checked.ok()) {
    return cgmes_write::emit_error(core::str_cat("network validation failed before CGMES emission: ",
                                    display_case_error(checked.error())));
  }
  // Both counts are taken from the input before anything is repaired, because the repaired copy no
  // longer shows which values were replaced. The notes further down depend on them.
  const auto missing = join_ids_for_warning(network->buses.get());
  const std::size_t infinite = count_infinite_limits(network);
  BalancedNetwork prepared = network;
  if (missing || infinite > 0) {
    if (missing) {
      for (Bus& bus : buses_mut(prepared)) {
        // One kV is a placeholder base that keeps the conversion to physical units defined. On a
        // 100 MVA base it makes one per unit of impedance 1 * 1 / 100 = 0.01 ohm, so the resulting
        // ohm values follow from the placeholder and not from a stated voltage.
        if (!driver_positive_finite(bus.base_kv)) bus.base_kv = 1.0;
      }
    }
    if (infinite > 0) replace_infinite_limits(prepared);
  }
  // A reference generator at zero output below its minimum is written at its minimum: PowSyBl would
  // take it for a stopped unit.
  if (has_stopped_looking_reference_generator(network.tables())) {
    // Changes the copy and returns what it changed, which the note then describes.
    const HeldReferences held = hold_reference_generators_at_minimum(prepared);
    push_coded_note(findings, cgmes_write::entry(EmitSlot::value_substituted), reference_generators_note(held));
  }
  if (const auto& detailed = network->detailed_connectivity) {
    // Terminals, limits and tap changers of transformers, two- and three-winding alike, are found
    // under the branch type; the ones a reader named otherwise are renamed first.
    if (auto renamed = with_transformer_identities(network->branches.get(), network->transformers_3w.get(),
                                                   detailed->get(), k_branch_type)) {
      *detailed_connectivity_mut(prepared) = std::move(*renamed);
    }
    // A voltage level without a usable nominal voltage ends the run, unlike a bus, which is given
    // 1 kV above. A level at 0 kV gives an error that names the component and the value.
    for (const VoltageLevel& level : detailed->get().voltage_levels) {
      if (!driver_positive_finite(level.nominal_kv)) {
        return cgmes_write::emit_error(core::str_cat("VoltageLevel ", level.component.to_string(),
                                        " has nonpositive or nonfinite nominal_kv ", cgmes_write::decimal(level.nominal_kv),
                                        "; CGMES emission requires an exact positive voltage base"));
      }
    }
  }
  if (infinite > 0) {
    push_coded_note(findings, cgmes_write::entry(EmitSlot::value_substituted),
                    core::str_cat(infinite,
                                  " unbounded reactive limit(s) written as the largest finite double: a CGMES "
                                  "SynchronousMachine states minQ and maxQ as numbers and has no spelling for an "
                                  "absent bound, which is how PowSybl states one"));
  }
  // `first` is the number of buses and `second` the joined list of their ids.
  if (missing) {
    push_coded_note(findings, cgmes_write::entry(EmitSlot::value_substituted),
                    core::str_cat(missing->first,
                                  " bus(es) state no nominal voltage; a CGMES BaseVoltage requires one, so each was "
                                  "written at 1 kV, on which the ohm, siemens, and kV values are computed: bus ",
                                  missing->second));
  }
  return prepared;
}

// Adds notes about input that the documents do not carry and writes nothing into the documents
// themselves. It must run before the findings are converted at the end of `emit_cgmes`.
void write_closing_notes(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  if (const std::size_t isolated = context.isolated.bus_count(); isolated > 0) {
    push_coded_note(context.findings, cgmes_write::entry(EmitSlot::field_dropped),
                    isolated_buses_note(isolated,
                                        "a CGMES TopologicalNode carries none, they read back as buses in service",
                                        context.opened_at_isolated));
  }
  if (context.detailed != nullptr && !context.detailed->equipment_reactive_limits.empty()) {
    // The views point at the uids in the network tables, which outlive this set. A generator
    // without a uid is not entered, so no limits can match it.
    std::unordered_set<std::string_view> generators;
    for (const Generator& generator : network.generators) {
      if (generator.uid) generators.insert(*generator.uid);
    }
    std::set<ComponentId> converters;
    for (const VoltageSourceConverter& converter : context.detailed->voltage_source_converters) {
      converters.insert(converter.component);
    }
    for (const EquipmentReactiveLimits& limits : context.detailed->equipment_reactive_limits) {
      const ComponentId& equipment = limits.equipment;
      // Generators are matched by local id and converters by their whole component id. Any other
      // equipment type gives false and gets a note, as do limits whose generator or converter is
      // not in the sets.
      const bool carried =
          equipment.component_type() == k_generator_type ? generators.contains(equipment.local_id())
          : equipment.component_type() == "voltage_source_converter" && converters.contains(equipment);
      if (carried) continue;
      push_note(context.findings,
                core::str_cat("equipment reactive limits for `", limits.equipment.to_string(),
                              "` were not emitted: a CGMES ReactiveCapabilityCurve attaches to a synchronous machine "
                              "or a power electronics connection, and no CGMES record states the ",
                              limits.equipment.component_type(), " they bound"));
    }
  }
  // Each link gets its own note. One without a uid is named by its position counted from 1, so
  // index 0 reads `row 1`.
  for (std::size_t i = 0; i < network.hvdc.size(); ++i) {
    const Hvdc& link = network.hvdc[i];
    push_note(context.findings,
              core::str_cat("HVDC line `", link.uid ? *link.uid : core::str_cat("row ", i + 1),
                            "` is a two terminal calculation record, not a physical CGMES DC network, and was not "
                            "emitted. It has no DCConverterUnit operating mode and containment, DC node and terminal "
                            "polarity identities, or ground or metallic return topology; its optional resistance, "
                            "nominal voltage, converter technology, setpoints, and loss factors are insufficient to "
                            "construct those standard records without inventing data. Use the source neutral "
                            "detailed DC equipment records for CGMES emission"));
  }
  // A zero count adds no note, so the calls below need no test of their own.
  const auto group = [&](std::size_t count, std::string_view label, std::string_view reason) {
    if (count > 0) push_note(context.findings, core::str_cat(count, " ", label, "(s) dropped: ", reason));
  };
  group(network.storage.size(), "storage unit",
        "a CGMES BatteryUnit states an installed capacity and a charge state and no state              of charge "
        "bound, energy capacity, or charge and discharge efficiency");
  group(network.areas.size(), "area record",
        "a CGMES ControlArea states a net interchange and a tolerance, and CGMES states no              control area "
        "membership for a node and no area swing bus");
  // The solver block is optional and single, so its presence is turned into a count of 1 or 0.
  group(network.solver ? 1 : 0, "solver-parameter block",
        "CGMES describes equipment, topology, and state and has no class for the parameters              of a power "
        "flow calculation");
}

// Combines two ways a section can fail: the error it returns, and a NaN that a value writer could
// only record in the ledger because it returns nothing. The section's own error takes precedence.
// Passing `{}` as the section checks the ledger alone.
CaseResult<void> checked_cgmes_section(const CgmesWriteContext& context, CaseResult<void> section) {
  if (!section.ok()) return section;
  if (const auto& failure = context.ledger.failure()) return cgmes_write::emit_error(*failure);
  return {};
}

}  // namespace

std::optional<core::Diagnostic> cgmes_set_size_finding(std::uint64_t bytes, std::uint64_t budget) {
  return core::read_budget_finding(cgmes_write::entry(EmitSlot::reference_missing), "the profile set", " of XML",
                                   "a CGMES read", bytes, budget);
}

// A date in the case is returned as it stands, without parsing. Only an absent one is replaced,
// and that adds a note, so this must be called while findings are still being collected.
std::string cgmes_case_date(const BalancedNetwork& network, NoteList& findings) {
  if (network->case_metadata.case_date) return *network->case_metadata.case_date;
  push_coded_note(findings, cgmes_write::entry(EmitSlot::value_defaulted),
                  "case date is absent; CGMES Model.scenarioTime and Model.created use 2000-01-01T00:00:00Z");
  return std::string{k_default_date};
}

CaseResult<CgmesOutput> emit_cgmes(const BalancedNetwork& network) {
  NoteList notes(cgmes_write::entry(EmitSlot::record_dropped));
  // From here on the writers work on the repaired copy and not on `network`. It has to outlive the
  // context, because `detailed` and `tables` refer into it.
  KEL_ASSIGN_OR_RETURN(const BalancedNetwork prepared, prepare(network, notes));
  const DetailedConnectivity* detailed =
      prepared->detailed_connectivity ? &prepared->detailed_connectivity->get() : nullptr;
  IdentityMetadata metadata = build_identity_metadata(detailed, notes);
  // The notes gathered so far move into the context, so later ones must go to `context.findings`
  // and no longer to `notes`.
  CgmesWriteContext context(prepared, std::move(metadata), std::move(notes));
  const BalancedNetworkTables& tables = *prepared;
  context.bus_positions.reserve(tables.buses.size());
  // The documents of a large network run to tens of megabytes: room for them up front spares the
  // copies and fresh pages of a buffer that doubles (room never written is never touched).
  std::size_t rows = tables.buses.size() + tables.branches.size() + 3 * tables.transformers_3w.size() +
                     tables.generators.size() + tables.loads.size() + tables.shunts.size() + tables.switches.size() +
                     tables.static_var_compensators.size();
  if (detailed != nullptr) rows += detailed->terminals.size() + detailed->component_metadata.size();
  // The row count is a rough size estimate: 1000 rows reserve 4,096,000 bytes for EQ and 1,024,000
  // for each of the other three. A low estimate costs some regrowth but does not limit the output.
  context.eq.reserve(rows * 4096);
  for (CimDocument* document : {&context.tp, &context.ssh, &context.sv}) document->reserve(rows * 1024);
  // `try_emplace` keeps an existing entry, so if an id occurred twice, the first position would
  // stand.
  for (std::size_t i = 0; i < tables.buses.size(); ++i) context.bus_positions.try_emplace(tables.buses[i].id, i);

  cgmes_write::write_content_findings(context);
  // Only the returned error is tested here. The ledger keeps its first failure, so anything
  // recorded by now would still be found by the next section check.
  if (auto done = cgmes_write::project_topology(context); !done.ok()) return std::move(done).error();
  if (auto done = checked_cgmes_section(context, cgmes_write::write_containers_and_nodes(context)); !done.ok()) {
    return std::move(done).error();
  }
  if (auto done = checked_cgmes_section(context, cgmes_write::write_node_equipment(context)); !done.ok()) {
    return std::move(done).error();
  }
  if (auto done = checked_cgmes_section(context, cgmes_write::write_detailed_switches(context)); !done.ok()) {
    return std::move(done).error();
  }
  if (auto done = checked_cgmes_section(context, cgmes_write::write_dc_network(context)); !done.ok()) return std::move(done).error();
  cgmes_write::write_loads(context);
  // `write_loads` returns nothing, so an empty result is passed to look at the ledger alone.
  if (auto done = checked_cgmes_section(context, {}); !done.ok()) return std::move(done).error();
  if (auto done = checked_cgmes_section(context, cgmes_write::write_generators(context)); !done.ok()) return std::move(done).error();
  if (auto done = checked_cgmes_section(context, cgmes_write::write_storage_shunts_and_compensators(context)); !done.ok()) {
    return std::move(done).error();
  }
  // Has no check of its own; a NaN recorded here is caught by the check after `write_branches`.
  cgmes_write::write_balanced_switches(context);
  if (auto done = checked_cgmes_section(context, cgmes_write::write_branches(context)); !done.ok()) return std::move(done).error();
  cgmes_write::write_detailed_limit_groups(context);
  cgmes_write::write_limit_types(context);
  // Limit types and limits are collected in their own buffers and joined to EQ only now, after the
  // branch and limit writers have run. Types go in ahead of the limits. Anything added to either
  // buffer after this point would not reach the output.
  context.eq.append(context.limit_types);
  context.eq.append(context.limits);
  // `append` copied the text, so taking and dropping the body frees the duplicate before the large
  // documents are assembled.
  context.limit_types.take_body();
  context.limits.take_body();
  // Covers the two limit writers above, which return nothing.
  if (auto done = checked_cgmes_section(context, {}); !done.ok()) return std::move(done).error();
  cgmes_write::write_island(context);
  write_closing_notes(context);

  // An unnamed network is called `case`, which then feeds the model ids, the file names and the
  // description in the headers.
  const std::string local_name = tables.name.empty() ? std::string{"case"} : tables.name;
  const std::string model_set = core::str_cat("kelvane_", cgmes_object_uuid("model_set", local_name));
  // The four ids are derived from the same set name and differ in the profile suffix, which keeps
  // the models of one set apart.
  const std::string eq_model = cgmes_object_uuid("model", core::str_cat(model_set, ":EQ"));
  const std::string tp_model = cgmes_object_uuid("model", core::str_cat(model_set, ":TP"));
  const std::string ssh_model = cgmes_object_uuid("model", core::str_cat(model_set, ":SSH"));
  const std::string sv_model = cgmes_object_uuid("model", core::str_cat(model_set, ":SV"));
  // The name goes into the headers as the description without passing through `CimDocument::text`,
  // so its replaced characters are counted here. They are counted once although four headers carry
  // the name, and before the report so that the finding includes them.
  context.ledger.note_replaced_characters(xml_forbidden_character_count(local_name), "md:FullModel");
  context.ledger.report(context.findings);
  // May add a note of its own, so it has to come before the findings are converted. All four
  // headers share the one result.
  const std::string created = cgmes_case_date(prepared, context.findings);

  const CgmesNamespaces& namespaces = cgmes_namespaces();
  // EQ depends on nothing, TP and SSH each name EQ, and SV names TP and SSH and so reaches EQ
  // through them.
  const std::string eq_only[] = {eq_model};
  const std::string sv_dependencies[] = {tp_model, ssh_model};
  CgmesOutput output;
  output.artifacts.reserve(4);
  // `take_body` moves the text out, so each body can be used for one artifact only.
  output.artifacts.push_back(CgmesArtifact{
      core::str_cat(model_set, "_EQ.xml"),
      write_cgmes_header(namespaces, namespaces.eq_profile, eq_model, local_name, created, {}, context.eq.take_body())});
  output.artifacts.push_back(CgmesArtifact{
      core::str_cat(model_set, "_TP.xml"),
      write_cgmes_header(namespaces, namespaces.tp_profile, tp_model, local_name, created, eq_only, context.tp.take_body())});
  output.artifacts.push_back(CgmesArtifact{core::str_cat(model_set, "_SSH.xml"),
                                           write_cgmes_header(namespaces, namespaces.ssh_profile, ssh_model, local_name,
                                                              created, eq_only, context.ssh.take_body())});
  output.artifacts.push_back(CgmesArtifact{core::str_cat(model_set, "_SV.xml"),
                                           write_cgmes_header(namespaces, namespaces.sv_profile, sv_model, local_name,
                                                              created, sv_dependencies, context.sv.take_body())});
  // Checks the complete set, headers included. On failure the caller gets only the error, without
  // the artifacts or the findings.
  if (auto verified = check_emitted_profile_set(output.artifacts); !verified.ok()) return std::move(verified).error();
  output.findings.reserve(context.findings.notes.size());
  // Messages are moved out, which leaves the notes in the context spent. Their order is kept, so
  // those from `prepare` come first.
  for (auto& [message, code] : context.findings.notes) {
    output.findings.push_back(core::new_diagnostic(*code, std::move(message)));
  }
  std::uint64_t bytes = 0;
  for (const CgmesArtifact& artifact : output.artifacts) bytes += artifact.content.size();
  // A set that draws this finding is still returned in full; the size adds a diagnostic and does
  // not fail the run.
  if (std::optional<core::Diagnostic> large = cgmes_set_size_finding(bytes, MAX_CGMES_PROFILE_BYTES)) {
    output.findings.push_back(std::move(*large));
  }
  return output;
}

}  // namespace kelvane::tx
