/*
 * Reads a PowerWorld .aux text into a BalancedNetwork in stages. The text is split into lines,
 * scanned for header comments and parsed into sections; route_section merges DATA rows into five
 * tables and counts what has no place in the model, which report_leftovers turns into findings.
 * Then the tables are converted row by row, buses first because their labels resolve bus
 * references of the other kinds. After that bus kinds are adjusted, the network is built,
 * generator ids are attached, references are checked and islands without a slack get one. A
 * conversion error ends the read.
 */
#include "tx/format/powerworld/auxiliary_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validation/envelope_checks.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_utilities.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/powerworld/auxiliary_fields.h"
#include "tx/format/powerworld/auxiliary_syntax.h"
#include "tx/format/powerworld/auxiliary_writer.h"
#include "tx/format/powerworld/findings.h"
#include "tx/indexed/island_references.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_retained_tail = "retained only in source text for same-format writeback";
// Longer lists of unread field names are cut to this many, with the rest given as a count.
constexpr std::size_t k_listed_field_names = 10;

enum class Table : std::uint8_t { bus, load, shunt, generator, branch };

// Compares letter case exactly, as the field readers do, so a column spelled busnum is reported as
// unread even though section types are matched without case.
bool is_powerworld_read_field(Table table, std::string_view field) {
  const auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), field) != std::end(list); };
  switch (table) {
    case Table::bus: return in(k_aux_bus_fields);
    case Table::load: return in(k_aux_load_fields);
    case Table::shunt: return in(k_aux_shunt_fields);
    case Table::generator: return in(k_aux_generator_fields);
    case Table::branch: return in(k_aux_branch_fields);
  }
  return false;
}

// Looser than the field readers, which match case exactly; route_section uses it to decide whether
// a Bus section may create rows.
bool has_field_ignoring_case(const AuxDataSection& section, std::string_view name) {
  return std::any_of(section.fields.begin(), section.fields.end(),
                     [&](const std::string& field) { return ascii_case_equal(field, name); });
}

// What the read leaves out, gathered while the sections are routed and reported once per kind.
struct Leftovers {
  // Ordered maps and sets give the names in byte order, whatever the order of the sections in the
  // text.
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

// Turns the counts gathered by route_section into findings and stays silent for kinds whose count
// is zero. Unread fields get one finding per object type instead of one for all types together.
void report_leftovers(const Leftovers& left, FindingCollector& findings) {
  // Unmodelled object types and SUBDATA blocks make one finding each, however many names there are.
  if (left.types.size() == 1) {
    const auto& [type, rows] = *left.types.begin();
    report(findings, core::str_cat("PowerWorld .aux DATA ", type, " has ", rows,
                                   " row(s) not modeled in BalancedNetwork; ", k_retained_tail));
  } else if (!left.types.empty()) {
    core::FoldedItems types;
    for (const auto& [type, rows] : left.types) types.add(core::str_cat(type, " (", rows, " row(s))"));
    report(findings, core::str_cat("PowerWorld .aux DATA of ", types.count(), " object types, ", types.samples(),
                                   ", not modeled in BalancedNetwork; ", k_retained_tail));
  }
  if (left.scripts > 0) {
    report(findings, core::str_cat("PowerWorld .aux has ", left.scripts,
                                   " SCRIPT section(s), not run and not modeled in BalancedNetwork; ", k_retained_tail));
  }
  if (left.subdata.size() == 1) {
    const auto& [name, blocks] = *left.subdata.begin();
    report(findings, core::str_cat("PowerWorld .aux SUBDATA ", name, " has ", blocks,
                                   " block(s) not modeled in BalancedNetwork; ", k_retained_tail));
  } else if (!left.subdata.empty()) {
    core::FoldedItems names;
    for (const auto& [name, blocks] : left.subdata) names.add(core::str_cat(name, " (", blocks, " block(s))"));
    report(findings, core::str_cat("PowerWorld .aux SUBDATA of ", names.count(), " names, ", names.samples(),
                                   ", not modeled in BalancedNetwork; ", k_retained_tail));
  }
  for (const auto& [type, names] : left.fields) {
    std::string listed;
    std::size_t count = 0;
    for (const std::string& name : names) {
      // The set is in byte order, so of twelve names the first ten in that order are listed,
      // followed by "and 2 more".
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
// Only lines that hold one of the two marks can say either, so only those are looked at.
void read_header_comments(std::string_view text, const std::vector<std::string_view>& lines, std::string& name,
                          double& base_mva) {
  constexpr std::string_view k_base = "// baseMVA ";
  constexpr std::string_view k_export = "kelvane export: ";
  std::vector<std::size_t> marked;
  for (const std::string_view mark : {k_base, k_export}) {
    // The search restarts one character after a hit, so a line that holds a mark twice is entered
    // twice; the unique call below removes the repeat.
    for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
      const char* const position = text.data() + at;
      // Finds the last line that starts at or before the hit. This needs the lines to be views
      // into this same text in ascending order; with copied lines the comparison would be between
      // unrelated pointers.
      const auto line = std::upper_bound(lines.begin(), lines.end(), position,
                                         [](const char* p, std::string_view l) { return p < l.data(); });
      marked.push_back(static_cast<std::size_t>(line - lines.begin()) - 1);
    }
  }
  // Back into file order, as the baseMVA hits were gathered ahead of the export hits. Later lines
  // can then overwrite earlier ones, and unique finds equal indexes side by side.
  std::sort(marked.begin(), marked.end());
  marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
  for (const std::size_t index : marked) {
    const std::string_view trimmed = trim_white_space(lines[index]);
    // The base mark counts only at the start of the trimmed line. Either mark with nothing after
    // it has lost its final blank to the trim and no longer matches, so the earlier value stays,
    // as it does when the text after the base mark is no number.
    if (trimmed.substr(0, k_base.size()) == k_base) {
      if (const auto value = parse_aux_real(trimmed.substr(k_base.size()))) base_mva = *value;
    } else if (const std::size_t at = trimmed.find(k_export); at != std::string_view::npos) {
      name = std::string{trim_white_space(trimmed.substr(at + k_export.size()))};
    }
  }
}

struct Tables {
  // Each inner list holds the alternative columns for one part of a row's identity. A branch has
  // three parts, from bus, to bus and circuit, and its bus parts can be given by number or by
  // label.
  AuxTable bus{k_aux_bus_fields, {{"BusNum", "Number"}}};
  AuxTable load{k_aux_load_fields, {{"BusNum", "BusName_NomVolt"}, {"LoadID", "ID"}}};
  AuxTable shunt{k_aux_shunt_fields, {{"BusNum", "BusName_NomVolt"}, {"ShuntID", "ID"}}};
  AuxTable generator{k_aux_generator_fields, {{"BusNum", "BusName_NomVolt"}, {"GenID", "ID"}}};
  AuxTable branch{k_aux_branch_fields, {{"BusNum", "BusNumFrom", "BusName_NomVolt"},
                                        {"BusNum:1", "BusNumTo", "BusName_NomVolt:1"},
                                        {"LineCircuit", "Circuit"}}};
};

// Sends one DATA section to its table, with type names compared without case. Sections arrive in
// file order and merge reports its skipped rows at once, so a Transformer section can add only to
// branches merged before it.
void route_section(const AuxDataSection& section, Tables& tables, Leftovers& left, FindingCollector& findings) {
  if (section.open_quote_line) {
    record_finding(findings, k_read_powerworld_source_malformed,
                   core::str_cat("line ", *section.open_quote_line, ": a double quote left open in a value line of "
                                 "PowerWorld .aux DATA ",
                                 section.object_type, " runs to the end of the line"));
  }
  // Counted before the object type is looked at, so blocks inside sections of unmodelled types are
  // reported too.
  for (const auto& [row, block] : section.flat_subdata) ++left.subdata[std::string{block.name}];
  const std::size_t rows = section.flat_rows;
  const auto is = [&](std::string_view type) { return ascii_case_equal(section.object_type, type); };
  AuxTable* table = nullptr;
  // This default has no effect on unmodelled types, which return before kind is read.
  Table kind = Table::bus;
  bool create = true;
  if (is("bus")) {
    table = &tables.bus;
    // convert_powerworld_bus fails on a row without an id. A section with no number column
    // therefore may not create rows, and the rows it skips are counted instead of ending the read.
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
    // Both types share one table, but a Transformer section may not add branches of its own; its
    // rows without a partner are counted below.
    create = is("branch");
  }
  if (table == nullptr) {
    // A section without rows lost nothing, so its type is not listed.
    if (rows != 0) left.types[section.object_type] += rows;
    return;
  }
  const std::size_t skipped = table->merge(section.fields, section.flat_values, rows, create);
  if (kind == Table::bus) left.bus_rows_unkeyed += skipped;
  if (is("transformer")) left.transformer_rows_unmatched += skipped;
  // Field names are gathered only when at least one row entered a table; otherwise there were no
  // rows, or they are already counted as a whole.
  if (rows == 0 || skipped == rows) return;
  for (const std::string& field : section.fields) {
    if (!is_powerworld_read_field(kind, field)) left.fields[section.object_type].insert(field);
  }
}

CaseError aux_error(std::string message) {
  return CaseError{CaseError::FormatRead{k_powerworld_aux_label, std::move(message)}};
}

// `kind_stated` is set when BusCat names one of the four kinds.
CaseResult<Bus> convert_powerworld_bus(const AuxRecord& record, AuxBusLabels& labels, bool& kind_stated) {
  Bus bus;
  // BusNum and Number are asked for in two calls because first_present_field stops at a blank, and
  // a blank BusNum must still let Number decide. id_field follows the choice so that an error
  // names the right column.
  std::string_view id_field = "BusNum";
  auto id_text = first_present_field(record, {bus_field("BusNum")});
  if (!id_text) {
    id_field = "Number";
    id_text = first_present_field(record, {bus_field("Number")});
  }
  if (!id_text) return aux_error("Bus block row missing a numeric BusNum/Number");
  KEL_ASSIGN_OR_RETURN(bus.id, parse_aux_bus_id(id_field, *id_text));
  if (const auto name = first_present_field(record, {bus_field("BusName"),
                                                     bus_field("Name")})) bus.name = std::string{*name};
  // These remember by name which pair became the location. They stay empty when neither pair is
  // usable, and then every non-blank coordinate text is kept as an extra.
  std::string_view latitude_used;
  std::string_view longitude_used;
  for (const auto& [latitude, longitude] :
       {std::pair<AuxField, AuxField>{bus_field("Latitude:1"), bus_field("Longitude:1")},
        std::pair<AuxField, AuxField>{bus_field("Latitude"), bus_field("Longitude")}}) {
    const auto y_text = first_present_field(record, {latitude});
    const auto x_text = first_present_field(record, {longitude});
    // A pair counts only as a whole: with Latitude:1 given and Longitude:1 blank, the loop goes on
    // to Latitude and Longitude, and the lone Latitude:1 ends up in the extras.
    if (!y_text || !x_text) continue;
    const auto y = parse_aux_real(*y_text);
    const auto x = parse_aux_real(*x_text);
    // parse_aux_real accepts inf and nan, so finiteness is tested separately. Unusable coordinate
    // text is not an error; it is kept as an extra instead.
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) continue;
    // Longitude goes first as x, latitude second as y.
    bus.location = Location{*x, *y, std::nullopt};
    latitude_used = latitude.name;
    longitude_used = longitude.name;
    break;
  }
  AuxTextExtras extras;
  retain_text_extras(record, {bus_field("SubNum"), bus_field("SubNumber"), bus_field("OwnerNum"),
                              bus_field("OwnerNumber"), bus_field("BANumber")},
                     extras);
  for (const AuxField field :
       {bus_field("Latitude:1"), bus_field("Longitude:1"), bus_field("Latitude"), bus_field("Longitude")}) {
    if (field.name != latitude_used && field.name != longitude_used) retain_text_extras(record, {field}, extras);
  }
  bus.extras = aux_extras(extras);
  const auto category = record.find(bus_field("BusCat"));
  const std::string_view cat = category ? core::trim_white_space(*category) : std::string_view{};
  // Compared with letter case, so a lower-case pv does not count as stated.
  // promote_generator_buses leaves stated buses alone, while an unstated one may still become pv.
  kind_stated = cat == "PQ" || cat == "PV" || cat == "Slack" || cat == "Disconnected";
  if (cat == "PV") {
    bus.kind = BusKind::pv;
  } else if (cat == "Slack") {
    bus.kind = BusKind::ref;
  } else if (cat == "Disconnected") {
    bus.kind = BusKind::isolated;
  } else if (const auto slack = first_present_field(record, {bus_field("BusSlack"), bus_field("Slack")});
             slack && ascii_case_equal(*slack, "yes")) {
    // BusSlack is read for any BusCat other than the three tested above, PQ included. A bus made
    // ref this way may have kind_stated false, yet it stays ref because promotion changes pq buses
    // only.
    bus.kind = BusKind::ref;
  } else {
    bus.kind = BusKind::pq;
  }
  KEL_ASSIGN_OR_RETURN(bus.vm, first_number_field(record, {bus_field("BusPUVolt"), bus_field("Vpu")}, 1.0));
  KEL_ASSIGN_OR_RETURN(bus.va, first_number_field(record, {bus_field("BusAngle"), bus_field("Vangle")}, 0.0));
  KEL_ASSIGN_OR_RETURN(bus.base_kv, first_number_field(record, {bus_field("BusNomVolt"), bus_field("NomkV")}, 0.0));
  KEL_ASSIGN_OR_RETURN(bus.vmax, first_number_field(record, {bus_field("BusVoltLimHigh:1"), bus_field("LimitHighA"),
                                                       bus_field("BusVMax")}, 1.1));
  KEL_ASSIGN_OR_RETURN(bus.vmin, first_number_field(record, {bus_field("BusVoltLimLow:1"), bus_field("LimitLowA"),
                                                       bus_field("BusVMin")}, 0.9));
  KEL_ASSIGN_OR_RETURN(const auto area, first_bus_id_field(record, {bus_field("AreaNum"), bus_field("AreaNumber")}));
  KEL_ASSIGN_OR_RETURN(const auto zone, first_bus_id_field(record, {bus_field("ZoneNum"), bus_field("ZoneNumber")}));
  // A missing area or zone becomes 0, the same value that a stated 0 gives.
  bus.area = area.value_or(0);
  bus.zone = zone.value_or(0);
  if (const auto label = first_present_field(record, {bus_field("BusName_NomVolt")})) {
    // A later bus with the same label replaces the earlier entry. The key is trimmed, as is the
    // text that resolve_aux_bus looks up.
    labels.insert_or_assign(std::string{*label}, bus.id);
  }
  return bus;
}

CaseResult<Load> convert_powerworld_load(const AuxRecord& record, std::size_t index, const AuxBusLabels& labels) {
  Load load;
  AuxTextExtras extras;
  // One total field is enough to choose this path: the component fields are then not read, and a
  // missing partner total counts as 0.
  if (record.has(load_field("LoadMW")) || record.has(load_field("LoadMVR"))) {
    KEL_ASSIGN_OR_RETURN(load.p, parse_aux_number_field(record, load_field("LoadMW"), 0.0));
    KEL_ASSIGN_OR_RETURN(load.q, parse_aux_number_field(record, load_field("LoadMVR"), 0.0));
  } else {
    KEL_ASSIGN_OR_RETURN(const double sp, first_number_field(record, {load_field("LoadSMW"), load_field("SMW")}, 0.0));
    KEL_ASSIGN_OR_RETURN(const double sq, first_number_field(record, {load_field("LoadSMVR"), load_field("SMvar")}, 0.0));
    KEL_ASSIGN_OR_RETURN(const double ip, first_number_field(record, {load_field("LoadIMW"), load_field("IMW")}, 0.0));
    KEL_ASSIGN_OR_RETURN(const double iq, first_number_field(record, {load_field("LoadIMVR"), load_field("IMvar")}, 0.0));
    KEL_ASSIGN_OR_RETURN(const double zp, first_number_field(record, {load_field("LoadZMW"), load_field("ZMW")}, 0.0));
    KEL_ASSIGN_OR_RETURN(const double zq, first_number_field(record, {load_field("LoadZMVR"), load_field("ZMvar")}, 0.0));
    // The three parts are summed as they stand: S 10, I 5 and Z 2 give a load of 17. The sum loses
    // the split, so the component texts are kept when a current or impedance part is nonzero; a
    // load of constant power alone needs none.
    load.p = (sp + ip) + zp;
    load.q = (sq + iq) + zq;
    // A NaN compares unequal to zero, so it counts as a voltage-dependent part.
    if (ip != 0.0 || iq != 0.0 || zp != 0.0 || zq != 0.0) {
      retain_text_extras(record, {load_field("LoadSMW"), load_field("LoadSMVR"), load_field("LoadIMW"),
                                  load_field("LoadIMVR"), load_field("LoadZMW"), load_field("LoadZMVR")}, extras);
    }
  }
  retain_text_extras(record, {load_field("LoadID"), load_field("ID")}, extras);
  // The position is that in the whole load table, not among the loads of one bus: the first load
  // drops an id of 1, while a second load with id 1 keeps it.
  extras.drop_position({"LoadID", "ID"}, index + 1);
  load.extras = aux_extras(extras);
  KEL_ASSIGN_OR_RETURN(load.bus, resolve_aux_bus(record, {load_field("BusNum")}, {load_field("BusName_NomVolt")}, labels));
  KEL_ASSIGN_OR_RETURN(load.in_service, parse_aux_status(record, {load_field("LoadStatus"), load_field("Status")}));
  return load;
}

// As for loads, an identifier that restates the table position is dropped, while the mode texts
// stay in the extras. The MW and Mvar values go into g and b without scaling by the base MVA.
CaseResult<Shunt> convert_powerworld_shunt(const AuxRecord& record, std::size_t index, const AuxBusLabels& labels) {
  Shunt shunt;
  AuxTextExtras extras;
  retain_text_extras(record, {shunt_field("ShuntID"), shunt_field("ID"), shunt_field("SSCMode"),
                              shunt_field("ShuntMode")}, extras);
  extras.drop_position({"ShuntID", "ID"}, index + 1);
  shunt.extras = aux_extras(extras);
  KEL_ASSIGN_OR_RETURN(shunt.bus, resolve_aux_bus(record, {shunt_field("BusNum")}, {shunt_field("BusName_NomVolt")}, labels));
  KEL_ASSIGN_OR_RETURN(shunt.g, first_number_field(record, {shunt_field("ShuntMW"), shunt_field("SSNMW"),
                                                      shunt_field("MWNom")}, 0.0));
  KEL_ASSIGN_OR_RETURN(shunt.b, first_number_field(record, {shunt_field("ShuntMVR"), shunt_field("SSNMVR"),
                                                      shunt_field("MvarNom")}, 0.0));
  KEL_ASSIGN_OR_RETURN(shunt.in_service, parse_aux_status(record, {shunt_field("ShuntStatus"), shunt_field("SSStatus"),
                                                             shunt_field("Status")}));
  return shunt;
}

CaseResult<Generator> convert_powerworld_generator(const AuxRecord& record, const AuxBusLabels& labels) {
  Generator generator;
  KEL_ASSIGN_OR_RETURN(generator.bus, resolve_aux_bus(record, {generator_field("BusNum")},
                                                {generator_field("BusName_NomVolt")}, labels));
  // The names are in order of preference: GenMW wins over the set points, which serve when it is
  // absent or blank. The reactive power below follows the same pattern.
  KEL_ASSIGN_OR_RETURN(generator.pg, first_number_field(record, {generator_field("GenMW"), generator_field("GenMWSetPoint"),
                                                           generator_field("MWSetPoint")}, 0.0));
  KEL_ASSIGN_OR_RETURN(generator.qg, first_number_field(record, {generator_field("GenMVR"), generator_field("GenMvrSetPoint"),
                                                           generator_field("MvarSetPoint")}, 0.0));
  KEL_ASSIGN_OR_RETURN(generator.pmax, first_number_field(record, {generator_field("GenMWMax"), generator_field("MWMax")},
                                                    0.0));
  KEL_ASSIGN_OR_RETURN(generator.pmin, first_number_field(record, {generator_field("GenMWMin"), generator_field("MWMin")},
                                                    0.0));
  KEL_ASSIGN_OR_RETURN(generator.qmax, first_number_field(record, {generator_field("GenMVRMax"), generator_field("MvarMax")},
                                                    0.0));
  KEL_ASSIGN_OR_RETURN(generator.qmin, first_number_field(record, {generator_field("GenMVRMin"), generator_field("MvarMin")},
                                                    0.0));
  KEL_ASSIGN_OR_RETURN(generator.vg, first_number_field(record, {generator_field("GenVoltSet"), generator_field("VoltSet")},
                                                  1.0));
  KEL_ASSIGN_OR_RETURN(generator.mbase, first_number_field(record, {generator_field("GenMVABase"),
                                                              generator_field("MVABase")}, 100.0));
  KEL_ASSIGN_OR_RETURN(generator.in_service, parse_aux_status(record, {generator_field("GenStatus"),
                                                                 generator_field("Status")}));
  // A malformed coefficient of a cubic cost fails the read, but a model other than cubic just
  // leaves the cost unset.
  KEL_ASSIGN_OR_RETURN(generator.cost, read_aux_generator_cost(record));
  generator.energy_source = EnergySource::other;
  // AVR off: PowerWorld holds the machine's reactive power instead of a voltage.
  const auto avr = first_present_field(record, {generator_field("GenAVRAble")});
  // Only the word "no" turns regulation off; a missing, blank or different value leaves it on.
  // promote_generator_buses uses this flag to decide whether the generator can make its bus pv.
  generator.voltage_regulation_on = !(avr && ascii_case_equal(core::trim_white_space(*avr), "no"));
  return generator;
}

bool is_zero(double value) noexcept { return value == 0.0; }  // NaN is not zero

// How many branches each ordered bus pair has had so far: an open-addressed table (a power of two
// of slots, at most half full) probed by the seeded hash of the pair.
class PairCounts {
 public:
  // Takes an upper bound on the distinct pairs; the caller passes the number of branch rows. Ten
  // rows ask for 20 slots and get 32. Since at least half of the slots stay free, the probe loop
  // in next must meet its own pair or a free slot, and so it ends.
  explicit PairCounts(std::size_t pairs) {
    std::size_t wanted = 16;
    while (wanted < 2 * pairs) wanted *= 2;
    slots_.resize(wanted);
  }

  // The count of the pair, one more than before.
  std::uint64_t next(std::uint64_t from, std::uint64_t to) noexcept {
    // Both numbers are hashed as one run of 16 bytes; an array of two such integers has no padding
    // that could differ between equal pairs.
    const std::uint64_t pair[2] = {from, to};
    const std::size_t hash = core::SeededHash{}(std::string_view(reinterpret_cast<const char*>(pair), sizeof pair));
    const std::size_t mask = slots_.size() - 1;
    // Linear probing, with the mask wrapping the index back to the start; that works because the
    // slot count is a power of two.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      // A count of 0 marks a free slot, which is claimed here so that the comparison after it
      // succeeds. The direction matters: branches 1-2, 1-2 and 2-1 get the counts 1, 2 and 1.
      if (slot.count == 0) slot.from = from, slot.to = to;
      if (slot.from == from && slot.to == to) return ++slot.count;
    }
  }

 private:
  struct Slot {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t count = 0;
  };
  std::vector<Slot> slots_;
};

// The order of steps matters: the ordinal needs both buses resolved, tap and shift must be known
// before the device type can be dropped, and the extras are built after the last drop. Rows must
// come in table order and once each, as a call advances the count of its pair.
CaseResult<Branch> convert_powerworld_branch(const AuxRecord& record, const AuxBusLabels& labels, PairCounts& ordinals) {
  Branch branch;
  const auto device = first_present_field(record, {branch_field("BranchDeviceType")});
  const bool transformer = device && *device == "Transformer";
  KEL_ASSIGN_OR_RETURN(branch.from, resolve_aux_bus(record, {branch_field("BusNum"), branch_field("BusNumFrom")},
                                              {branch_field("BusName_NomVolt")}, labels));
  KEL_ASSIGN_OR_RETURN(branch.to, resolve_aux_bus(record, {branch_field("BusNum:1"), branch_field("BusNumTo")},
                                            {branch_field("BusName_NomVolt:1")}, labels));
  const std::uint64_t ordinal = ordinals.next(branch.from, branch.to);
  AuxTextExtras extras;
  // Either spelling is stored under LineCircuit, so the position check below needs one key. A
  // LineCircuit that is present decides even when blank, and the text is stored untrimmed.
  if (const auto circuit = record.find(branch_field("LineCircuit"))) {
    extras.set("LineCircuit", *circuit);
  } else if (const auto other = record.find(branch_field("Circuit"))) {
    extras.set("LineCircuit", *other);
  }
  retain_text_extras(record, {branch_field("BranchDeviceType"), branch_field("LineLength")}, extras);
  KEL_ASSIGN_OR_RETURN(const double tap,
                 first_number_field(record, {branch_field("LineTap:1"), branch_field("Tapxfbase"),
                                             branch_field("LineXFRatio"), branch_field("LineTap")},
                                    1.0));
  // The tap is read for lines as well, so a malformed one fails the read, but for them it is then
  // replaced by 0. A transformer without any tap field gets 1.
  branch.tap = transformer ? tap : 0.0;
  KEL_ASSIGN_OR_RETURN(branch.shift, first_number_field(record, {branch_field("LinePhase"), branch_field("Phase")}, 0.0));
  if (const auto kept = extras.find("BranchDeviceType")) {
    // The device type stays in the extras only where tap and shift do not imply it. A Line with
    // tap 0 and shift 0 drops the word, as does a Transformer with tap 1; a Line with a shift of
    // 30 keeps it.
    const bool plain = is_zero(branch.tap) && is_zero(branch.shift);
    if ((*kept == "Line" && plain) || (*kept == "Transformer" && !plain)) extras.erase("BranchDeviceType");
  }
  // Here the text is compared with the count within the bus pair, not with the table position: the
  // second branch from 5 to 6 drops circuit 2, while a lone branch with circuit 2 keeps it.
  extras.drop_position({"LineCircuit"}, ordinal);
  branch.extras = aux_extras(extras);
  KEL_ASSIGN_OR_RETURN(branch.r, first_number_field(record, {branch_field("LineR"), branch_field("LineR:1"),
                                                       branch_field("R"), branch_field("Rxfbase")}, 0.0));
  KEL_ASSIGN_OR_RETURN(branch.x, first_number_field(record, {branch_field("LineX"), branch_field("LineX:1"),
                                                       branch_field("X"), branch_field("Xxfbase")}, 0.0));
  KEL_ASSIGN_OR_RETURN(branch.b, first_number_field(record, {branch_field("LineC"), branch_field("LineC:1"),
                                                       branch_field("B"), branch_field("Bxfbase")}, 0.0));
  KEL_ASSIGN_OR_RETURN(branch.rate_a, first_number_field(record, {branch_field("LineAMVA"), branch_field("LimitMVAA")}, 0.0));
  // LineAMVA:1 is the second rating, not another spelling of LineAMVA, so it must stay out of the
  // list for rate_a. The same holds for LineAMVA:2 and rate_c.
  KEL_ASSIGN_OR_RETURN(branch.rate_b, first_number_field(record, {branch_field("LineAMVA:1"), branch_field("LineBMVA"),
                                                            branch_field("LimitMVAB")}, 0.0));
  KEL_ASSIGN_OR_RETURN(branch.rate_c, first_number_field(record, {branch_field("LineAMVA:2"), branch_field("LineCMVA"),
                                                            branch_field("LimitMVAC")}, 0.0));
  KEL_ASSIGN_OR_RETURN(branch.in_service, parse_aux_status(record, {branch_field("LineStatus"), branch_field("Status")}));
  // None of the fields read for a branch gives angle limits, so a full turn either way is set.
  branch.angmin = -360.0;
  branch.angmax = 360.0;
  return branch;
}

// Generators whose identifier is not their 1-based position, which the writer gives back by
// itself: their positions and identifiers.
std::vector<std::pair<std::size_t, std::string>> generator_ids_to_keep(const AuxTable& records) {
  std::vector<std::pair<std::size_t, std::string>> kept;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const auto id = first_present_field(records.record(index), {generator_field("GenID"), generator_field("ID")});
    // Compared as text, so 01 at position 1 is kept. The index also fits the generator list,
    // because the conversion adds one generator per row in the same order.
    if (id && *id != std::to_string(index + 1)) kept.emplace_back(index, std::string{*id});
  }
  return kept;
}


}  // namespace

// A pq bus becomes pv when a generator that is in service and regulates voltage sits on it, unless
// the source stated the bus kind. Ref and isolated buses stay as they are. kind_stated runs
// parallel to buses; where it is shorter, the remaining buses count as unstated.
void promote_generator_buses(std::vector<Bus>& buses, const std::vector<Generator>& generators,
                             const std::vector<bool>& kind_stated) {
  std::unordered_set<std::uint64_t> hosts;
  for (const Generator& generator : generators) {
    if (generator.in_service && generator.voltage_regulation_on) hosts.insert(generator.bus);
  }
  for (std::size_t i = 0; i < buses.size(); ++i) {
    Bus& bus = buses[i];
    if (i < kind_stated.size() && kind_stated[i]) continue;
    if (bus.kind == BusKind::pq && hosts.count(bus.id) > 0) bus.kind = BusKind::pv;
  }
}

CaseResult<BalancedNetwork> read_powerworld_aux(std::string_view text, std::optional<std::string_view> case_name,
                                                FindingCollector& findings) {
  // An export name in the header comments replaces this, even when the caller gave a case name.
  std::string name = case_name ? std::string{*case_name} : std::string{"case"};
  double base_mva = 100.0;
  const std::vector<std::string_view> lines = split_aux_lines(text);
  read_header_comments(text, lines, name, base_mva);

  auto parsed = parse_aux_sections(lines, AuxRowLayout::flat);
  if (!parsed.ok()) return std::move(parsed).error();
  const AuxSections& sections = parsed.value();
  const bool has_data = std::any_of(sections.sections.begin(), sections.sections.end(), [](const AuxSection& s) {
    return std::holds_alternative<AuxDataSection>(s);
  });
  // Script sections alone do not make a case: a text without DATA is refused, not read as an empty
  // network.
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
  // Reported before the conversion, so these findings are there even when a row below fails.
  report_leftovers(left, findings);

  // Filled by the bus loop and read by the loops after it, so buses have to come first. As the
  // tables are complete by now, a load may name the label of a bus that stands later in the text.
  AuxBusLabels labels;
  std::vector<Bus> buses;
  std::vector<bool> kind_stated(tables.bus.size(), false);
  buses.reserve(tables.bus.size());
  for (std::size_t index = 0; index < tables.bus.size(); ++index) {
    bool stated = false;
    KEL_ASSIGN_OR_RETURN(Bus bus, convert_powerworld_bus(tables.bus.record(index), labels, stated));
    kind_stated[index] = stated;
    buses.push_back(std::move(bus));
  }
  std::vector<Load> loads;
  loads.reserve(tables.load.size());
  for (std::size_t index = 0; index < tables.load.size(); ++index) {
    KEL_ASSIGN_OR_RETURN(Load load, convert_powerworld_load(tables.load.record(index), index, labels));
    loads.push_back(std::move(load));
  }
  std::vector<Shunt> shunts;
  shunts.reserve(tables.shunt.size());
  for (std::size_t index = 0; index < tables.shunt.size(); ++index) {
    KEL_ASSIGN_OR_RETURN(Shunt shunt, convert_powerworld_shunt(tables.shunt.record(index), index, labels));
    shunts.push_back(std::move(shunt));
  }
  std::vector<std::pair<std::size_t, std::string>> generator_ids = generator_ids_to_keep(tables.generator);
  std::vector<Generator> generators;
  generators.reserve(tables.generator.size());
  for (std::size_t index = 0; index < tables.generator.size(); ++index) {
    KEL_ASSIGN_OR_RETURN(Generator generator, convert_powerworld_generator(tables.generator.record(index), labels));
    generators.push_back(std::move(generator));
  }
  std::vector<Branch> branches;
  branches.reserve(tables.branch.size());
  // One counter for the whole table; a new one per row would give every branch the ordinal 1.
  PairCounts ordinals(tables.branch.size());
  for (std::size_t index = 0; index < tables.branch.size(); ++index) {
    KEL_ASSIGN_OR_RETURN(Branch branch, convert_powerworld_branch(tables.branch.record(index), labels, ordinals));
    branches.push_back(std::move(branch));
  }

  // Needs the finished generator list, and must run before buses is moved into the network tables
  // below.
  promote_generator_buses(buses, generators, kind_stated);
  BalancedNetworkTables body;
  body.name = std::move(name);
  body.base_mva = base_mva;
  body.base_frequency = 60.0;
  body.source_format = SourceFormat::powerworld;
  body.generated_uids.set(UidSet{});
  // Looks at the buses while they are still in the local list, which the next line empties. When
  // no coordinate space can be inferred, geo is left unset.
  if (const auto space = infer_bus_coordinate_space(buses)) body.geo = GeoMeta{CoordinateSpace{*space, {}, {}}, {}};
  body.buses = SharedList<Bus>(std::move(buses));
  body.loads = SharedList<Load>(std::move(loads));
  body.shunts = SharedList<Shunt>(std::move(shunts));
  body.generators = SharedList<Generator>(std::move(generators));
  body.branches = SharedList<Branch>(std::move(branches));
  BalancedNetwork network{std::move(body)};
  // The identifiers are attached by position, so the generators must already be in the network.
  if (!generator_ids.empty()) {
    auto kept = keep_generator_ids(network, k_powerworld_aux_label, k_aux_generator_id_property, std::move(generator_ids));
    if (!kept.ok()) return std::move(kept).error();
  }
  // resolve_aux_bus returns a stated bus number without looking it up, so this check must come
  // before the network is handed out. It also precedes the choice of island references.
  if (auto checked = check_network_references(network, k_powerworld_aux_label); !checked.ok()) {
    return std::move(checked).error();
  }
  // An island whose buses state no slack takes the bus of its largest generator as its reference.
  for (const IslandReference& island : assign_island_references(network)) {
    // The reference is already assigned at this point; the finding records the choice, since the
    // source did not state it.
    record_finding(findings, k_read_powerworld_value_defaulted,
                   core::str_cat("no bus states BusCat \"Slack\" or BusSlack \"YES\" there: ",
                                 island_reference_note(network.tables(), island)));
  }
  return network;
}

}  // namespace kelvane::tx
