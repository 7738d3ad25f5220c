#include "tx/format/powerworld/auxiliary_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/pandapower/numbered_entry.h"
#include "tx/format/powerworld/auxiliary_fields.h"
#include "tx/format/powerworld/auxiliary_syntax.h"
#include "tx/format/powerworld/findings.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_retained_tail = "retained only in source text for same-format writeback";
constexpr std::size_t k_listed_field_names = 10;

enum class Table : std::uint8_t { bus, load, shunt, generator, branch };

// The fields each table's conversion reads (or keeps as extras); any other field of a section of
// that table is reported as not modelled.
constexpr std::string_view k_bus_fields[] = {
    "BusNum", "Number", "BusName", "Name", "Latitude:1", "Longitude:1", "Latitude", "Longitude", "SubNum",
    "SubNumber", "OwnerNum", "OwnerNumber", "BANumber", "BusCat", "BusSlack", "Slack", "BusPUVolt", "Vpu",
    "BusAngle", "Vangle", "BusNomVolt", "NomkV", "BusVoltLimHigh:1", "LimitHighA", "BusVMax", "BusVoltLimLow:1",
    "LimitLowA", "BusVMin", "AreaNum", "AreaNumber", "ZoneNum", "ZoneNumber", "BusName_NomVolt"};
constexpr std::string_view k_load_fields[] = {
    "BusNum", "BusName_NomVolt", "LoadID", "ID", "LoadMW", "LoadMVR", "LoadSMW", "SMW", "LoadSMVR", "SMvar",
    "LoadIMW", "IMW", "LoadIMVR", "IMvar", "LoadZMW", "ZMW", "LoadZMVR", "ZMvar", "LoadStatus", "Status"};
constexpr std::string_view k_shunt_fields[] = {"BusNum", "BusName_NomVolt", "ShuntID", "ID", "SSCMode",
                                               "ShuntMode", "ShuntMW", "SSNMW", "MWNom", "ShuntMVR",
                                               "SSNMVR", "MvarNom", "ShuntStatus", "SSStatus", "Status"};
constexpr std::string_view k_generator_fields[] = {
    "BusNum", "BusName_NomVolt", "GenID", "ID", "GenMW", "GenMWSetPoint", "MWSetPoint", "GenMVR", "GenMvrSetPoint",
    "MvarSetPoint", "GenMWMax", "MWMax", "GenMWMin", "MWMin", "GenMVRMax", "MvarMax", "GenMVRMin", "MvarMin",
    "GenVoltSet", "VoltSet", "GenMVABase", "MVABase", "GenStatus", "Status", "GenCostModel", "GenFuelCost",
    "GenIOD", "GenIOC", "GenIOB", "GenFixedCost"};
constexpr std::string_view k_branch_fields[] = {
    "BusNum", "BusNumFrom", "BusName_NomVolt", "BusNum:1", "BusNumTo", "BusName_NomVolt:1", "LineCircuit",
    "Circuit", "BranchDeviceType", "LineLength", "LineTap:1", "Tapxfbase", "LineXFRatio", "LineTap", "LinePhase",
    "Phase", "LineR", "LineR:1", "R", "Rxfbase", "LineX", "LineX:1", "X", "Xxfbase", "LineC", "LineC:1", "B",
    "Bxfbase", "LineAMVA", "LimitMVAA", "LineAMVA:1", "LineBMVA", "LimitMVAB", "LineAMVA:2", "LineCMVA",
    "LimitMVAC", "LineStatus", "Status"};

bool is_read_field(Table table, std::string_view field) {
  const auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), field) != std::end(list); };
  switch (table) {
    case Table::bus: return in(k_bus_fields);
    case Table::load: return in(k_load_fields);
    case Table::shunt: return in(k_shunt_fields);
    case Table::generator: return in(k_generator_fields);
    case Table::branch: return in(k_branch_fields);
  }
  return false;
}

bool has_field_ignoring_case(const AuxDataSection& section, std::string_view name) {
  return std::any_of(section.fields.begin(), section.fields.end(),
                     [&](const std::string& field) { return ascii_case_equal(field, name); });
}

// What the read leaves out, gathered while the sections are routed and reported once per kind.
struct Leftovers {
  std::map<std::string, std::uint64_t> types;  // unmodelled object types, rows
  std::uint64_t scripts = 0;
  std::map<std::string, std::uint64_t> subdata;  // block name, blocks
  std::map<std::string, std::set<std::string>> fields;  // object type, unread field names
  std::uint64_t bus_rows_unkeyed = 0;
  std::uint64_t transformer_rows_unmatched = 0;
};

void report(FindingCollector& findings, std::string message) {
  record_finding(findings, k_read_powerworld_retained_source_only, std::move(message));
}

void report_leftovers(const Leftovers& left, FindingCollector& findings) {
  for (const auto& [type, rows] : left.types) {
    report(findings, core::str_cat("PowerWorld .aux DATA ", type, " has ", rows,
                                   " row(s) not modeled in BalancedNetwork; ", k_retained_tail));
  }
  if (left.scripts > 0) {
    report(findings, core::str_cat("PowerWorld .aux has ", left.scripts,
                                   " SCRIPT section(s), not run and not modeled in BalancedNetwork; ", k_retained_tail));
  }
  for (const auto& [name, blocks] : left.subdata) {
    report(findings, core::str_cat("PowerWorld .aux SUBDATA ", name, " has ", blocks,
                                   " block(s) not modeled in BalancedNetwork; ", k_retained_tail));
  }
  for (const auto& [type, names] : left.fields) {
    std::string listed;
    std::size_t count = 0;
    for (const std::string& name : names) {
      if (count++ == k_listed_field_names) break;
      if (!listed.empty()) listed += ", ";
      listed += name;
    }
    if (names.size() > k_listed_field_names) {
      listed += core::str_cat(" and ", names.size() - k_listed_field_names, " more");
    }
    report(findings, core::str_cat("PowerWorld .aux DATA ", type, " field(s) ", listed,
                                   " not modeled in BalancedNetwork; ", k_retained_tail));
  }
  if (left.bus_rows_unkeyed > 0) {
    report(findings, core::str_cat("PowerWorld .aux DATA Bus has ", left.bus_rows_unkeyed,
                                   " row(s) in sections without a BusNum or Number field, not modeled in "
                                   "BalancedNetwork; ",
                                   k_retained_tail));
  }
  if (left.transformer_rows_unmatched > 0) {
    report(findings, core::str_cat("PowerWorld .aux DATA Transformer has ", left.transformer_rows_unmatched,
                                   " row(s) matching no branch, not modeled in BalancedNetwork; ", k_retained_tail));
  }
}

// The header comments: "// baseMVA {real}" and "... kelvane export: {name}"; the last one wins.
void read_header_comments(const std::vector<std::string_view>& lines, std::string& name, double& base_mva) {
  constexpr std::string_view k_base = "// baseMVA ";
  constexpr std::string_view k_export = "kelvane export: ";
  for (std::string_view line : lines) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.substr(0, k_base.size()) == k_base) {
      if (const auto value = parse_aux_real(trimmed.substr(k_base.size()))) base_mva = *value;
    } else if (const std::size_t at = trimmed.find(k_export); at != std::string_view::npos) {
      name = std::string{trim_white_space(trimmed.substr(at + k_export.size()))};
    }
  }
}

struct Tables {
  KeyedRowTable bus{KeyGroups{{"BusNum", "Number"}}};
  KeyedRowTable load{KeyGroups{{"BusNum", "BusName_NomVolt"}, {"LoadID", "ID"}}};
  KeyedRowTable shunt{KeyGroups{{"BusNum", "BusName_NomVolt"}, {"ShuntID", "ID"}}};
  KeyedRowTable generator{KeyGroups{{"BusNum", "BusName_NomVolt"}, {"GenID", "ID"}}};
  KeyedRowTable branch{KeyGroups{{"BusNum", "BusNumFrom", "BusName_NomVolt"},
                                 {"BusNum:1", "BusNumTo", "BusName_NomVolt:1"},
                                 {"LineCircuit", "Circuit"}}};
};

const std::vector<std::string_view>& row_values(const AuxRow& row) { return row.values; }

void route_section(const AuxDataSection& section, Tables& tables, Leftovers& left, FindingCollector& findings) {
  if (section.open_quote_line) {
    record_finding(findings, k_read_powerworld_source_malformed,
                   core::str_cat("line ", *section.open_quote_line, ": a double quote left open in a value line of "
                                 "PowerWorld .aux DATA ",
                                 section.object_type, " runs to the end of the line"));
  }
  for (const AuxRow& row : section.rows) {
    for (const AuxSubdata& block : row.subdata) ++left.subdata[std::string{block.name}];
  }
  const auto is = [&](std::string_view type) { return ascii_case_equal(section.object_type, type); };
  KeyedRowTable* table = nullptr;
  Table kind = Table::bus;
  bool create = true;
  if (is("bus")) {
    table = &tables.bus;
    create = has_field_ignoring_case(section, "busnum") || has_field_ignoring_case(section, "number");
  } else if (is("load")) {
    table = &tables.load;
    kind = Table::load;
  } else if (is("shunt")) {
    table = &tables.shunt;
    kind = Table::shunt;
  } else if (is("gen")) {
    table = &tables.generator;
    kind = Table::generator;
  } else if (is("branch") || is("transformer")) {
    table = &tables.branch;
    kind = Table::branch;
    create = is("branch");
  }
  if (table == nullptr) {
    if (!section.rows.empty()) left.types[section.object_type] += section.rows.size();
    return;
  }
  const std::size_t skipped = table->merge_rows(section.fields, section.rows, create, row_values);
  if (kind == Table::bus) left.bus_rows_unkeyed += skipped;
  if (is("transformer")) left.transformer_rows_unmatched += skipped;
  if (section.rows.empty() || skipped == section.rows.size()) return;
  for (const std::string& field : section.fields) {
    if (!is_read_field(kind, field)) left.fields[section.object_type].insert(field);
  }
}

#define AUX_TRY_ASSIGN(lhs, expr)                              \
  auto KEL_CONCAT_(aux_result_, __LINE__) = (expr);            \
  if (!KEL_CONCAT_(aux_result_, __LINE__).ok()) {              \
    return std::move(KEL_CONCAT_(aux_result_, __LINE__)).error(); \
  }                                                            \
  lhs = std::move(KEL_CONCAT_(aux_result_, __LINE__)).value()

CaseError aux_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_powerworld_aux_label, std::move(message)}};
}

CaseResult<Bus> convert_bus(const AuxRecord& record, AuxBusLabels& labels) {
  Bus bus;
  std::string_view id_field = "BusNum";
  auto id_text = first_present_field(record, {"BusNum"});
  if (!id_text) {
    id_field = "Number";
    id_text = first_present_field(record, {"Number"});
  }
  if (!id_text) return aux_error("Bus block row missing a numeric BusNum/Number");
  AUX_TRY_ASSIGN(bus.id, parse_aux_bus_id(id_field, *id_text));
  if (const auto name = first_present_field(record, {"BusName", "Name"})) bus.name = std::string{*name};
  std::string_view latitude_used;
  std::string_view longitude_used;
  for (const auto& [latitude, longitude] : {std::pair<std::string_view, std::string_view>{"Latitude:1", "Longitude:1"},
                                           std::pair<std::string_view, std::string_view>{"Latitude", "Longitude"}}) {
    const auto y_text = first_present_field(record, {latitude});
    const auto x_text = first_present_field(record, {longitude});
    if (!y_text || !x_text) continue;
    const auto y = parse_aux_real(*y_text);
    const auto x = parse_aux_real(*x_text);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) continue;
    bus.location = Location{*x, *y, std::nullopt};
    latitude_used = latitude;
    longitude_used = longitude;
    break;
  }
  AuxTextExtras extras;
  retain_text_extras(record, {"SubNum", "SubNumber", "OwnerNum", "OwnerNumber", "BANumber"}, extras);
  for (std::string_view name : {"Latitude:1", "Longitude:1", "Latitude", "Longitude"}) {
    if (name != latitude_used && name != longitude_used) retain_text_extras(record, {name}, extras);
  }
  bus.extras = aux_extras(extras);
  const auto category = record.find("BusCat");
  const std::string_view cat = category ? trim_white_space(*category) : std::string_view{};
  if (cat == "PV") {
    bus.kind = BusKind::pv;
  } else if (cat == "Slack") {
    bus.kind = BusKind::ref;
  } else if (cat == "Disconnected") {
    bus.kind = BusKind::isolated;
  } else if (const auto slack = first_present_field(record, {"BusSlack", "Slack"});
             slack && ascii_case_equal(*slack, "yes")) {
    bus.kind = BusKind::ref;
  } else {
    bus.kind = BusKind::pq;
  }
  AUX_TRY_ASSIGN(bus.vm, first_number_field(record, {"BusPUVolt", "Vpu"}, 1.0));
  AUX_TRY_ASSIGN(bus.va, first_number_field(record, {"BusAngle", "Vangle"}, 0.0));
  AUX_TRY_ASSIGN(bus.base_kv, first_number_field(record, {"BusNomVolt", "NomkV"}, 0.0));
  AUX_TRY_ASSIGN(bus.vmax, first_number_field(record, {"BusVoltLimHigh:1", "LimitHighA", "BusVMax"}, 1.1));
  AUX_TRY_ASSIGN(bus.vmin, first_number_field(record, {"BusVoltLimLow:1", "LimitLowA", "BusVMin"}, 0.9));
  AUX_TRY_ASSIGN(const auto area, first_bus_id_field(record, {"AreaNum", "AreaNumber"}));
  AUX_TRY_ASSIGN(const auto zone, first_bus_id_field(record, {"ZoneNum", "ZoneNumber"}));
  bus.area = area.value_or(0);
  bus.zone = zone.value_or(0);
  if (const auto label = first_present_field(record, {"BusName_NomVolt"})) {
    labels.insert_or_assign(std::string{*label}, bus.id);
  }
  return bus;
}

CaseResult<Load> convert_load(const AuxRecord& record, std::size_t index, const AuxBusLabels& labels) {
  Load load;
  AuxTextExtras extras;
  if (record.has("LoadMW") || record.has("LoadMVR")) {
    AUX_TRY_ASSIGN(load.p, parse_aux_number_field(record, "LoadMW", 0.0));
    AUX_TRY_ASSIGN(load.q, parse_aux_number_field(record, "LoadMVR", 0.0));
  } else {
    AUX_TRY_ASSIGN(const double sp, first_number_field(record, {"LoadSMW", "SMW"}, 0.0));
    AUX_TRY_ASSIGN(const double sq, first_number_field(record, {"LoadSMVR", "SMvar"}, 0.0));
    AUX_TRY_ASSIGN(const double ip, first_number_field(record, {"LoadIMW", "IMW"}, 0.0));
    AUX_TRY_ASSIGN(const double iq, first_number_field(record, {"LoadIMVR", "IMvar"}, 0.0));
    AUX_TRY_ASSIGN(const double zp, first_number_field(record, {"LoadZMW", "ZMW"}, 0.0));
    AUX_TRY_ASSIGN(const double zq, first_number_field(record, {"LoadZMVR", "ZMvar"}, 0.0));
    load.p = (sp + ip) + zp;
    load.q = (sq + iq) + zq;
    // A NaN compares unequal to zero, so it counts as a voltage-dependent part.
    if (ip != 0.0 || iq != 0.0 || zp != 0.0 || zq != 0.0) {
      retain_text_extras(record, {"LoadSMW", "LoadSMVR", "LoadIMW", "LoadIMVR", "LoadZMW", "LoadZMVR"}, extras);
    }
  }
  retain_text_extras(record, {"LoadID", "ID"}, extras);
  find_numbered_entry(extras, {"LoadID", "ID"}, index);
  load.extras = aux_extras(extras);
  AUX_TRY_ASSIGN(load.bus, resolve_aux_bus(record, {"BusNum"}, {"BusName_NomVolt"}, labels));
  AUX_TRY_ASSIGN(load.in_service, parse_aux_status(record, {"LoadStatus", "Status"}));
  return load;
}

CaseResult<Shunt> convert_shunt(const AuxRecord& record, std::size_t index, const AuxBusLabels& labels) {
  Shunt shunt;
  AuxTextExtras extras;
  retain_text_extras(record, {"ShuntID", "ID", "SSCMode", "ShuntMode"}, extras);
  find_numbered_entry(extras, {"ShuntID", "ID"}, index);
  shunt.extras = aux_extras(extras);
  AUX_TRY_ASSIGN(shunt.bus, resolve_aux_bus(record, {"BusNum"}, {"BusName_NomVolt"}, labels));
  AUX_TRY_ASSIGN(shunt.g, first_number_field(record, {"ShuntMW", "SSNMW", "MWNom"}, 0.0));
  AUX_TRY_ASSIGN(shunt.b, first_number_field(record, {"ShuntMVR", "SSNMVR", "MvarNom"}, 0.0));
  AUX_TRY_ASSIGN(shunt.in_service, parse_aux_status(record, {"ShuntStatus", "SSStatus", "Status"}));
  return shunt;
}

CaseResult<Generator> convert_generator(const AuxRecord& record, const AuxBusLabels& labels) {
  Generator generator;
  AUX_TRY_ASSIGN(generator.bus, resolve_aux_bus(record, {"BusNum"}, {"BusName_NomVolt"}, labels));
  AUX_TRY_ASSIGN(generator.pg, first_number_field(record, {"GenMW", "GenMWSetPoint", "MWSetPoint"}, 0.0));
  AUX_TRY_ASSIGN(generator.qg, first_number_field(record, {"GenMVR", "GenMvrSetPoint", "MvarSetPoint"}, 0.0));
  AUX_TRY_ASSIGN(generator.pmax, first_number_field(record, {"GenMWMax", "MWMax"}, 0.0));
  AUX_TRY_ASSIGN(generator.pmin, first_number_field(record, {"GenMWMin", "MWMin"}, 0.0));
  AUX_TRY_ASSIGN(generator.qmax, first_number_field(record, {"GenMVRMax", "MvarMax"}, 0.0));
  AUX_TRY_ASSIGN(generator.qmin, first_number_field(record, {"GenMVRMin", "MvarMin"}, 0.0));
  AUX_TRY_ASSIGN(generator.vg, first_number_field(record, {"GenVoltSet", "VoltSet"}, 1.0));
  AUX_TRY_ASSIGN(generator.mbase, first_number_field(record, {"GenMVABase", "MVABase"}, 100.0));
  AUX_TRY_ASSIGN(generator.in_service, parse_aux_status(record, {"GenStatus", "Status"}));
  AUX_TRY_ASSIGN(generator.cost, read_aux_generator_cost(record));
  generator.energy_source = EnergySource::other;
  generator.voltage_regulation_on = true;
  return generator;
}

bool is_zero(double value) noexcept { return value == 0.0; }  // NaN is not zero

CaseResult<Branch> convert_branch(const AuxRecord& record, const AuxBusLabels& labels,
                                  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>& ordinals) {
  Branch branch;
  const auto device = first_present_field(record, {"BranchDeviceType"});
  const bool transformer = device && *device == "Transformer";
  AUX_TRY_ASSIGN(branch.from, resolve_aux_bus(record, {"BusNum", "BusNumFrom"}, {"BusName_NomVolt"}, labels));
  AUX_TRY_ASSIGN(branch.to, resolve_aux_bus(record, {"BusNum:1", "BusNumTo"}, {"BusName_NomVolt:1"}, labels));
  const std::uint64_t ordinal = ++ordinals[{branch.from, branch.to}];
  AuxTextExtras extras;
  if (const auto circuit = record.find("LineCircuit")) {
    extras.insert_or_assign("LineCircuit", std::string{*circuit});
  } else if (const auto other = record.find("Circuit")) {
    extras.insert_or_assign("LineCircuit", std::string{*other});
  }
  retain_text_extras(record, {"BranchDeviceType", "LineLength"}, extras);
  AUX_TRY_ASSIGN(const double tap, first_number_field(record, {"LineTap:1", "Tapxfbase", "LineXFRatio", "LineTap"}, 1.0));
  branch.tap = transformer ? tap : 0.0;
  AUX_TRY_ASSIGN(branch.shift, first_number_field(record, {"LinePhase", "Phase"}, 0.0));
  if (const auto kept = extras.find("BranchDeviceType"); kept != extras.end()) {
    const bool plain = is_zero(branch.tap) && is_zero(branch.shift);
    if ((kept->second == "Line" && plain) || (kept->second == "Transformer" && !plain)) extras.erase(kept);
  }
  find_numbered_entry(extras, {"LineCircuit"}, ordinal - 1);
  branch.extras = aux_extras(extras);
  AUX_TRY_ASSIGN(branch.r, first_number_field(record, {"LineR", "LineR:1", "R", "Rxfbase"}, 0.0));
  AUX_TRY_ASSIGN(branch.x, first_number_field(record, {"LineX", "LineX:1", "X", "Xxfbase"}, 0.0));
  AUX_TRY_ASSIGN(branch.b, first_number_field(record, {"LineC", "LineC:1", "B", "Bxfbase"}, 0.0));
  AUX_TRY_ASSIGN(branch.rate_a, first_number_field(record, {"LineAMVA", "LimitMVAA"}, 0.0));
  AUX_TRY_ASSIGN(branch.rate_b, first_number_field(record, {"LineAMVA:1", "LineBMVA", "LimitMVAB"}, 0.0));
  AUX_TRY_ASSIGN(branch.rate_c, first_number_field(record, {"LineAMVA:2", "LineCMVA", "LimitMVAC"}, 0.0));
  AUX_TRY_ASSIGN(branch.in_service, parse_aux_status(record, {"LineStatus", "Status"}));
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  return branch;
}

// Generators whose identifier is not their 1-based position: the network keeps no generator
// identifier, so only the position survives.
std::uint64_t count_unkept_generator_ids(const std::vector<KeyedRowEntry>& records) {
  std::uint64_t count = 0;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const auto id = first_present_field(records[index], {"GenID", "ID"});
    if (id && *id != std::to_string(index + 1)) ++count;
  }
  return count;
}

}  // namespace

void promote_generator_buses(std::vector<Bus>& buses, const std::vector<Generator>& generators) {
  std::unordered_set<std::uint64_t> hosts;
  for (const Generator& generator : generators) {
    if (generator.in_service) hosts.insert(generator.bus);
  }
  for (Bus& bus : buses) {
    if (bus.kind == BusKind::pq && hosts.count(bus.id) > 0) bus.kind = BusKind::pv;
  }
}

CaseResult<BalancedNetwork> read_powerworld_aux(std::string_view text, std::optional<std::string_view> case_name,
                                                FindingCollector& findings) {
  std::string name = case_name ? std::string{*case_name} : std::string{"case"};
  double base_mva = 100.0;
  const std::vector<std::string_view> lines = split_aux_lines(text);
  read_header_comments(lines, name, base_mva);

  auto parsed = parse_aux_sections(lines);
  if (!parsed.ok()) return std::move(parsed).error();
  const AuxSections& sections = parsed.value();
  const bool has_data = std::any_of(sections.sections.begin(), sections.sections.end(), [](const AuxSection& s) {
    return std::holds_alternative<AuxDataSection>(s);
  });
  if (!has_data) return aux_error("no DATA blocks found");

  Tables tables;
  Leftovers left;
  for (const AuxSection& section : sections.sections) {
    if (const auto* data = std::get_if<AuxDataSection>(&section)) {
      route_section(*data, tables, left, findings);
    } else {
      ++left.scripts;
    }
  }
  report_leftovers(left, findings);
  if (const std::uint64_t unkept = count_unkept_generator_ids(tables.generator.entries()); unkept > 0) {
    report(findings, core::str_cat("PowerWorld .aux DATA Gen has ", unkept,
                                   " generator identifier(s) (GenID) other than the generator's position, not "
                                   "modeled in BalancedNetwork; ",
                                   k_retained_tail));
  }

  AuxBusLabels labels;
  std::vector<Bus> buses;
  buses.reserve(tables.bus.entries().size());
  for (const AuxRecord& record : tables.bus.entries()) {
    AUX_TRY_ASSIGN(Bus bus, convert_bus(record, labels));
    buses.push_back(std::move(bus));
  }
  std::vector<Load> loads;
  loads.reserve(tables.load.entries().size());
  for (std::size_t index = 0; index < tables.load.entries().size(); ++index) {
    AUX_TRY_ASSIGN(Load load, convert_load(tables.load.entries()[index], index, labels));
    loads.push_back(std::move(load));
  }
  std::vector<Shunt> shunts;
  shunts.reserve(tables.shunt.entries().size());
  for (std::size_t index = 0; index < tables.shunt.entries().size(); ++index) {
    AUX_TRY_ASSIGN(Shunt shunt, convert_shunt(tables.shunt.entries()[index], index, labels));
    shunts.push_back(std::move(shunt));
  }
  std::vector<Generator> generators;
  generators.reserve(tables.generator.entries().size());
  for (const AuxRecord& record : tables.generator.entries()) {
    AUX_TRY_ASSIGN(Generator generator, convert_generator(record, labels));
    generators.push_back(std::move(generator));
  }
  std::vector<Branch> branches;
  branches.reserve(tables.branch.entries().size());
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> ordinals;
  for (const AuxRecord& record : tables.branch.entries()) {
    AUX_TRY_ASSIGN(Branch branch, convert_branch(record, labels, ordinals));
    branches.push_back(std::move(branch));
  }

  promote_generator_buses(buses, generators);
  BalancedNetworkTables body;
  body.name = std::move(name);
  body.base_mva = base_mva;
  body.base_frequency = 60.0;
  body.source_format = SourceFormat::powerworld;
  body.generated_uids.set(UidSet{});
  if (const auto space = infer_bus_coordinate_space(buses)) body.geo = GeoMeta{CoordinateSpace{*space, {}, {}}, {}};
  body.buses = SharedList<Bus>(std::move(buses));
  body.loads = SharedList<Load>(std::move(loads));
  body.shunts = SharedList<Shunt>(std::move(shunts));
  body.generators = SharedList<Generator>(std::move(generators));
  body.branches = SharedList<Branch>(std::move(branches));
  BalancedNetwork network{std::move(body)};
  if (auto checked = check_network_references(network, k_powerworld_aux_label); !checked.ok()) {
    return std::move(checked).error();
  }
  return network;
}

}  // namespace kelvane::tx
