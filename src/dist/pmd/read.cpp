// The PowerModelsDistribution ENGINEERING JSON reader: the document frame and the table dispatch.
#include "dist/pmd/read.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/source/huge_pages.h"
#include "core/validation/text.h"
#include "dist/bmopf/finish_read.h"
#include "dist/convert/shared_routines.h"
#include "dist/pmd/tables.h"
#include "dist/shared/multiconductor_values.h"

namespace kelvane::dist {
namespace {

using core::json::Value;

using TableReader = void (*)(PmdReadContext&, const std::string&, const PmdObject&);

// The typed tables in their reading order (the line table has its own state).
constexpr std::array<std::string_view, 9> k_typed_tables = {"bus",  "linecode",  "line",           "switch",     "load",
                                                            "generator", "shunt", "voltage_source", "transformer"};
// Top-level members that are not tables.
constexpr std::array<std::string_view, 6> k_document_members = {"conductor_ids", "data_model", "files",
                                                                "name",          "per_unit",   "settings"};

// The last return takes every name not tested above, so callers may pass only names from
// k_typed_tables. "line" must not come here either: read_table leaves the reader null for it and
// calls read_pmd_line instead.
TableReader reader_of(std::string_view table) {
  if (table == "bus") return read_pmd_bus;
  if (table == "linecode") return read_pmd_linecode_entry;
  if (table == "switch") return read_pmd_switch;
  if (table == "load") return read_pmd_load;
  if (table == "generator") return read_pmd_generator;
  if (table == "shunt") return read_pmd_shunt;
  if (table == "voltage_source") return read_pmd_voltage_source;
  return read_pmd_transformer;
}

// Room in the network's list that the table fills for `count` more elements.
void reserve_for_table(MulticonductorNetworkTables& network, std::string_view table, std::size_t count) {
  // The count is added to the current size because the list may already hold elements. It is only
  // a size hint, and it includes entries that read_table later drops as non-objects.
  const auto more = [count](auto& list) { core::reserve_large(list, list.size() + count); };
  if (table == "bus") more(network.buses);
  if (table == "line") more(network.lines);
  if (table == "linecode") more(network.linecodes);
  if (table == "switch") more(network.switches);
  if (table == "load") more(network.loads);
  if (table == "generator") more(network.generators);
  if (table == "shunt") more(network.shunts);
  if (table == "voltage_source") more(network.sources);
  if (table == "transformer") more(network.transformers);
}

bool is_typed_table(std::string_view name) {
  return std::find(k_typed_tables.begin(), k_typed_tables.end(), name) != k_typed_tables.end();
}

// The last member of that name of an object (a cheap look-up for the neutral inference).
std::optional<Value> last_member(Value object, std::string_view name) {
  // The scan runs to the end and overwrites earlier hits, so a repeated name resolves to its last
  // value, as in PmdObject, without building a sorted index for each element.
  std::optional<Value> found;
  if (!object.is_object()) return found;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) == name) found = object.member_value(i);
  }
  return found;
}

// The match is exact and case-sensitive; an absent or non-string configuration is not wye.
bool is_wye(std::optional<Value> configuration) {
  return configuration && configuration->is_string() && configuration->as_string() == "WYE";
}

// Terminal names that elements end on as their neutral, sorted and unique.
std::set<std::string> inferred_neutrals(const PmdObject& root) {
  // Works on the raw document because its result is needed before any table is read. Elements of
  // the wrong shape are skipped here without a finding. The set removes duplicates and gives the
  // same order whatever order the elements come in.
  std::set<std::string> neutrals;
  const auto entries = [&](std::string_view table, auto&& visit) {
    const std::optional<Value> members = root.find(table);
    if (!members || !members->is_object()) return;
    for (std::size_t i = 0; i < members->size(); ++i) {
      if (members->member_value(i).is_object()) visit(members->member_value(i));
    }
  };
  // The last terminal of a list of that many names (only that name is made).
  const auto last_terminal = [&](std::optional<Value> list, auto&& counted) {
    // The predicate must reject a count of 0, because the next line indexes size() - 1. All the
    // predicates passed below do.
    if (!list || !list->is_array() || !counted(list->size())) return;
    neutrals.insert(pmd_terminal_name(list->element(list->size() - 1)));
  };
  const auto ends_on_neutral = [&](Value element) {
    if (!is_wye(last_member(element, "configuration"))) return;
    // Two or four terminals on a wye element are read as phases plus neutral: [1, 2, 3, 4] gives
    // "4", while [1, 2, 3] gives nothing.
    last_terminal(last_member(element, "connections"), [](std::size_t count) { return count == 2 || count == 4; });
  };
  entries("load", ends_on_neutral);
  entries("generator", ends_on_neutral);
  entries("voltage_source", [&](Value element) {
    if (!is_wye(last_member(element, "configuration"))) return;
    const std::optional<Value> vm = last_member(element, "vm");
    if (!vm || !vm->is_array() || vm->size() == 0) return;
    const Value last = vm->element(vm->size() - 1);
    // For a source the sign of a neutral is a last voltage magnitude of exactly zero, not the
    // number of terminals. With `vm` [0.23, 0.23, 0.23, 0] and connections [1, 2, 3, 4] the
    // neutral is "4"; without that zero the source adds none.
    if (!last.is_number() || last.as_number().as_double() != 0.0) return;
    last_terminal(last_member(element, "connections"), [](std::size_t count) { return count > 0; });
  });
  entries("shunt", ends_on_neutral);
  entries("transformer", [&](Value element) {
    const std::optional<Value> configuration = last_member(element, "configuration");
    const std::optional<Value> connections = last_member(element, "connections");
    if (!configuration || !connections || !configuration->is_array() || !connections->is_array()) return;
    // Configuration and connections are paired by winding, up to the shorter list. For ["DELTA",
    // "WYE"] with [[1, 2, 3], [1, 2, 3, 4]] only the second winding counts, and it adds "4".
    const std::size_t n = std::min(configuration->size(), connections->size());
    for (std::size_t i = 0; i < n; ++i) {
      const Value winding = connections->element(i);
      if (!is_wye(configuration->element(i)) || !winding.is_array()) continue;
      last_terminal(winding, [](std::size_t count) { return count == 2 || count == 4; });
    }
  });
  return neutrals;
}

// Builds a separate tree with sorted members, so the text compact_text makes from it does not
// depend on the member order in the document.
core::json::ValueTree sorted_copy(Value value) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.value(value);
  return builder.finish();
}

std::string compact_text(Value value) { return core::json::to_json_text(sorted_copy(value).root(), core::json::Layout::compact); }

// With limit 3, five names give "a, b, c, ..."; passing the list's own size as the limit prints
// all of them without the ellipsis.
std::string names_list(const std::vector<std::string>& names, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) out += (i > 0 ? ", " : "") + names[i];
  if (names.size() > limit) out += ", ...";
  return out;
}

// The unit factors are fixed, so a document stating other units is reported.
void report_unit_settings(PmdReadContext& context, const PmdObject& settings) {
  for (std::string_view member : {"power_scale_factor", "voltage_scale_factor"}) {
    const std::optional<Value> value = settings.find(member);
    // An absent factor is accepted, and so is any spelling of the number 1000, such as 1e3. The
    // string "1000" is reported. The finding is the only effect: nothing is rescaled.
    if (!value || (value->is_number() && value->as_number().as_double() == 1000.0)) continue;
    context.add(k_read_pmd_source_malformed, core::str_cat("settings: ", member, " is ", compact_text(*value),
                                                           "; values were read as kW, kvar and kV"));
  }
}

// Reads one table, element by element. A non-null `lines` selects the line reader and carries its
// state from one line to the next; otherwise reader_of picks the function. Findings about
// malformed and repeated members are tallied in the context and raised once, after the last
// element.
void read_table(PmdReadContext& context, std::string_view table, Value members, LineTableState* lines) {
  // Elements are visited in byte order of their names, so "10" comes before "2", and a repeated
  // name is read once, with its last value.
  const PmdObject entries(members);
  context.table = table;
  // Until the first element is reached, the table stands in as the element, so names repeated in
  // the table itself are tallied under the table's name.
  context.element = table;
  if (!entries.repeats().empty()) context.note_repeats(entries);
  const TableReader reader = lines != nullptr ? nullptr : reader_of(table);
  reserve_for_table(network_make_mut(context.network), table, entries.size());
  std::vector<std::string> dropped;
  std::string name;
  // The name and the object view live outside the loop so that their storage is reused from one
  // element to the next.
  PmdObject object;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value entry = entries.value(i);
    if (!entry.is_object()) {
      dropped.emplace_back(entries.name(i));
      continue;
    }
    name.assign(entries.name(i));
    // context.element is a view into `name`, so it has to be set again after each assignment,
    // before anything is noted for the new element.
    context.element = name;
    object.assign(entry);
    if (!object.repeats().empty()) context.note_repeats(object);
    context.note_nested_repeats(object);
    if (lines != nullptr) {
      read_pmd_line(context, *lines, name, object);
    } else {
      reader(context, name, object);
    }
  }
  // `name` is about to go out of scope, and the context must not keep a view into it.
  context.element = {};
  // Raises this table's tallies and clears them; otherwise they would be counted into the next
  // table.
  context.close_table();
  if (!dropped.empty()) {
    context.add(k_read_pmd_record_dropped,
                core::str_cat(table, ": ", dropped.size(), dropped.size() == 1 ? " entry is" : " entries are",
                              " not an object; dropped (", names_list(dropped, 3), ")"));
  }
}

}  // namespace

// Expects an object as root and a network that already holds its default frequency. The order of
// the steps matters: settings come before the tables, since susceptances are scaled by the
// frequency, and the typed tables come before the closing frequency report, which takes the filled
// network.
void read_pmd_json(PmdReadContext& context, Value root_value) {
  const PmdObject root(root_value);
  MulticonductorNetworkTables& network = network_make_mut(context.network);
  context.table = "document";
  context.element = "document";
  if (!root.repeats().empty()) context.note_repeats(root);

  // 1. Neutral terminals of the elements, before any table.
  const std::set<std::string> neutrals = inferred_neutrals(root);
  ExtrasDraft network_extras;
  // The conventions entry is written only when a neutral was found, so its absence means that none
  // was inferred, not that the list is empty.
  if (!neutrals.empty()) {
    core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
    builder.begin_object();
    builder.key("neutral");
    builder.begin_array(neutrals.size());
    for (const std::string& neutral : neutrals) builder.string_value(neutral);
    builder.end_array();
    builder.end_object();
    network_extras.set_tree("bmopf_terminal_conventions", builder.finish());
  }
  // 2. Name.
  if (std::optional<Value> name = root.find("name")) {
    if (name->is_string()) {
      network.name = std::string(name->as_string());
    } else if (!name->is_null()) {
      context.note_malformed("name", "a string");
    }
  }
  // 3. Settings.
  bool frequency_stated = false;
  std::vector<std::string> dropped_members;
  if (std::optional<Value> settings = root.find("settings")) {
    if (settings->is_object()) {
      const PmdObject members(*settings);
      if (std::optional<Value> frequency = members.find("base_frequency")) {
        // Any other kind leaves both the default frequency and the unset flag in place, so the
        // defaulted-frequency report in step 7 still runs.
        if (frequency->is_number()) {
          network.base_frequency = frequency->as_number().as_double();
          frequency_stated = true;
        } else {
          context.note_malformed("settings.base_frequency", "a number");
        }
      }
      report_unit_settings(context, members);
      network_extras.set_tree("pmd_settings", sorted_copy(*settings));
      // Repeats inside the settings are tallied under their own name, then the element is set back
      // for the notes that follow.
      context.element = "settings";
      if (!members.repeats().empty()) context.note_repeats(members);
      context.note_nested_repeats(members);
      context.element = "document";
    } else {
      // Held back rather than reported here, so that step 6 can name it together with the other
      // dropped top-level members in one finding.
      dropped_members.emplace_back("settings");
    }
  }
  // 4. Members kept for a later write.
  for (std::string_view member : {"data_model", "files", "conductor_ids", "per_unit"}) {
    if (std::optional<Value> value = root.find(member)) network_extras.set("pmd_" + std::string(member), *value);
  }
  // Only a literal true is reported, and the values are still read in the usual units. The member
  // itself was kept in the extras by the loop above, whatever its value.
  if (std::optional<Value> per_unit = root.find("per_unit"); per_unit && per_unit->is_bool() && per_unit->as_bool()) {
    context.add(k_read_pmd_source_malformed, "settings: per_unit is true; values were read as kW, kvar and kV");
  }
  network.extras = network_extras.finish();
  // The document's own tallies have to be raised before read_table changes the table name, or they
  // would be reported under the first typed table.
  context.close_table();

  // 5. The typed tables in their fixed order.
  for (std::string_view table : k_typed_tables) {
    const std::optional<Value> members = root.find(table);
    if (!members) continue;
    // A typed name with a value of the wrong kind is reported here and then skipped in step 6, so
    // it yields one finding, not two.
    if (!members->is_object()) {
      context.add(k_read_pmd_record_dropped,
                  core::str_cat(table, ": the table is not an object of elements; 1 table dropped"));
      continue;
    }
    if (table == "line") {
      LineTableState state;
      // Seeds the taken names with the linecodes already read, which works because "linecode"
      // comes before "line" in k_typed_tables. Lowercasing makes `LC1` and `lc1` count as the same
      // name.
      for (const DistLineCode& linecode : context.network->linecodes) state.taken.insert(core::ascii_lower(linecode.name));
      read_table(context, table, *members, &state);
    } else {
      read_table(context, table, *members, nullptr);
    }
  }

  // 6. Tables the model does not type, kept as untyped objects.
  for (std::size_t i = 0; i < root.size(); ++i) {
    const std::string_view member = root.name(i);
    const Value value = root.value(i);
    // Members dealt with in earlier steps are passed over, including a `settings` that was not an
    // object, which would otherwise be listed twice.
    if (is_typed_table(member) || member == "name" || member == "settings") continue;
    if (!value.is_object()) {
      const bool document_member =
          std::find(k_document_members.begin(), k_document_members.end(), member) != k_document_members.end();
      // A scalar or array under a known document member passes silently, such as `per_unit` false;
      // under any other name, such as a string member `comment`, it is listed as dropped.
      if (!document_member) dropped_members.emplace_back(member);
      continue;
    }
    context.add(k_read_pmd_retained_source_only,
                core::str_cat("ENGINEERING `", member, "` components are not typed; kept untyped"));
    std::vector<UntypedObject>& untyped = network_make_mut(context.network).untyped;
    const PmdObject entries(value);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      UntypedObject object;
      object.class_name = std::string(member);
      object.name = std::string(entries.name(k));
      // The whole entry becomes a single property without a name, holding its compact JSON with
      // sorted members: {"b":1,"a":2} is kept as {"a":2,"b":1}. An entry need not be an object
      // here, unlike in the typed tables.
      object.props.push_back({std::nullopt, compact_text(entries.value(k))});
      untyped.push_back(std::move(object));
    }
  }
  if (!dropped_members.empty()) {
    // Sorting is needed because `settings` may have been added in step 3, ahead of names that come
    // before it.
    std::sort(dropped_members.begin(), dropped_members.end());
    context.add(k_read_pmd_record_dropped,
                core::str_cat("document: top-level members ", names_list(dropped_members, dropped_members.size()),
                              " are not objects of elements; dropped"));
  }

  // 7. Susceptance read at a frequency the document never stated.
  if (!frequency_stated) {
    report_defaulted_frequency(*context.network, "settings.base_frequency", context.span, context.findings);
  }
}

// Returns an error for text that does not parse, a root that is not an object, or a stated model
// other than ENGINEERING. Each of these is checked before any reading starts, so `findings` is
// unchanged on failure.
std::variant<MulticonductorNetwork, DistError> read_pmd_document(std::string_view text,
                                                                 std::vector<core::Diagnostic>& findings) {
  core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text);
  if (!parsed.ok()) return DistError::json("PMD", parsed.error().text());
  // The values handed to read_pmd_json are handles into this tree, so it has to outlive that call.
  const core::json::ValueTree& tree = parsed.value();
  const Value root = tree.root();
  if (!root.is_object()) return DistError::json("PMD", "top level is not an object");
  // A document with no `data_model`, or one that is not a string, is accepted; only a string
  // naming another model is refused, with case ignored.
  if (std::optional<Value> model = last_member(root, "data_model"); model && model->is_string()) {
    if (!core::ascii_case_equal(model->as_string(), "ENGINEERING")) {
      return DistError::json(
          "PMD", core::str_cat("`data_model` is `", model->as_string(),
                               "`; this reader supports the ENGINEERING model (convert MATHEMATICAL output back with "
                               "PowerModelsDistribution.transform_solution or export the ENGINEERING model)"));
    }
  }
  PmdReadContext context;
  {
    MulticonductorNetworkTables& network = network_make_mut(context.network);
    // The default must be in place before read_pmd_json, which replaces it only when the settings
    // state a number.
    network.base_frequency = 60.0;
    network.source_format = DistFormat::pmd_json;
  }
  read_pmd_json(context, root);
  // The reader's findings are appended after those the caller already had, and before the
  // finishing step is given the same list.
  for (core::Diagnostic& finding : context.findings) findings.push_back(std::move(finding));
  finish_json_dist_read(*context.network, context.span, findings);
  return std::move(context.network);
}

}  // namespace kelvane::dist
