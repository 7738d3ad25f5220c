// A CGMES store and reader context built from inline RDF/XML, for tests of the network builders.
//
// Buses are made simply here (one per TopologicalNode in load order, nominal voltage from its
// BaseVoltage, else 0), so that a builder can be tested without the bus stage of the assembly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/load.h"
#include "tx/format/cgmes/read/store.h"

namespace kelvane::tx::cgmes_test {

inline constexpr std::string_view k_cim100_namespaces =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:cim='http://iec.ch/TC57/CIM100#' "
    "xmlns:md='http://iec.ch/TC57/61970-552/ModelDescription/1#' "
    "xmlns:eu='http://iec.ch/TC57/CIM100-European#'";
inline constexpr std::string_view k_cim16_namespaces =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:cim='http://iec.ch/TC57/2013/CIM-schema-cim16#' "
    "xmlns:md='http://iec.ch/TC57/61970-552/ModelDescription/1#' "
    "xmlns:entsoe='http://entsoe.eu/CIM/SchemaExtension/3/1#'";

// One RDF/XML document holding `body` (objects written with the `cim:` prefix).
inline std::string rdf_document(std::string_view body, bool cim16 = false) {
  return core::str_cat("<rdf:RDF ", cim16 ? k_cim16_namespaces : k_cim100_namespaces, ">", body, "</rdf:RDF>");
}

struct AssemblyFixture {
  CgmesObjectStore store;
  TerminalIndex terminals;
  std::vector<std::int8_t> sv_status;
  SvPowerFlows flows;
  std::vector<Bus> buses;
  CgmesBusMaps maps;
  std::vector<CalculatedBusEntry> calculated_buses;
  CgmesFindings findings;
  bool calculated = false;

  CgmesReaderContext context() {
    return CgmesReaderContext{store, buses,      terminals, sv_status,        flows.by_terminal, flows.values,
                              maps,  calculated, calculated_buses, findings};
  }

  // The finding messages, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const CgmesFinding& finding : findings.entries) texts.push_back(finding.message);
    return texts;
  }
};

// Loads the documents (each a whole RDF/XML text) into one store and builds the terminal index,
// SvStatus and SvPowerFlow maps and simple topological-node buses. Fails the test on a load error.
inline std::unique_ptr<AssemblyFixture> assembly_fixture(const std::vector<std::string>& documents) {
  auto fixture = std::make_unique<AssemblyFixture>();
  std::size_t number = 0;
  for (const std::string& text : documents) {
    CaseResult<CgmesDocument> document =
        load_cgmes_document(CgmesProfileDocument{core::str_cat("doc", ++number, ".xml"), text});
    if (!document.ok()) {
      ADD_FAILURE() << display_case_error(document.error());
      return fixture;
    }
    std::optional<std::string_view> authority;
    if (document.value().header && document.value().header->modeling_authority_set) {
      authority = *document.value().header->modeling_authority_set;
    }
    CaseResult<void> merged = merge_document_objects(fixture->store, std::move(document.value().objects), authority);
    if (!merged.ok()) {
      ADD_FAILURE() << display_case_error(merged.error());
      return fixture;
    }
  }
  CgmesObjectStore& store = fixture->store;
  fixture->calculated = objects_of_class(store, "TopologicalNode").empty();
  CaseResult<TerminalIndex> terminals = build_terminal_index(store, fixture->calculated);
  CaseResult<std::vector<std::int8_t>> statuses = read_sv_statuses(store);
  CaseResult<SvPowerFlows> flows = read_sv_power_flows(store, fixture->findings);
  if (!terminals.ok() || !statuses.ok() || !flows.ok()) {
    ADD_FAILURE() << "the fixture's terminals, SvStatus or SvPowerFlow records do not read";
    return fixture;
  }
  fixture->terminals = std::move(terminals).value();
  fixture->sv_status = std::move(statuses).value();
  fixture->flows = std::move(flows).value();
  fixture->maps.node_bus_numbers.assign(store.objects().size(), 0);
  const std::string_view node_class = fixture->calculated ? "ConnectivityNode" : "TopologicalNode";
  const std::string_view voltage_property =
      fixture->calculated ? "ConnectivityNode.ConnectivityNodeContainer" : "TopologicalNode.BaseVoltage";
  for (const std::size_t position : objects_of_class(store, node_class)) {
    const std::string_view node = store.objects()[position].identity;
    double kv = 0.0;
    std::optional<std::string_view> base = read_reference(store, node, voltage_property);
    if (base && fixture->calculated) base = read_reference(store, *base, "VoltageLevel.BaseVoltage");
    if (base) {
      CaseResult<std::optional<double>> nominal = read_number(store, *base, "BaseVoltage.nominalVoltage");
      if (nominal.ok() && nominal.value()) kv = *nominal.value();
    }
    Bus bus;
    bus.id = fixture->buses.size() + 1;
    bus.base_kv = kv;
    bus.name = object_name(store, node);
    fixture->buses.push_back(bus);
    fixture->maps.node_bus_numbers[position] = bus.id;
    fixture->maps.bus_nominal_kv.push_back(kv);
  }
  return fixture;
}

inline std::unique_ptr<AssemblyFixture> assembly_fixture(std::string_view body, bool cim16 = false) {
  return assembly_fixture(std::vector<std::string>{rdf_document(body, cim16)});
}

}  // namespace kelvane::tx::cgmes_test
