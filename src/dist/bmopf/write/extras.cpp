// The BMOPF `extras` member, the per-version cost adjustments and the retained untyped objects.
#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "core/json/reader.h"
#include "dist/bmopf/geo_sidecar.h"
#include "dist/bmopf/write/write_internal.h"
#include "dist/convert/json_format_routines.h"

namespace kelvane::dist {
namespace {

// Classes that get a table named after the class: at the top level for 0.2.0, under `extras` for
// 0.1.0. `capacitor` is not in the list because it goes under `extras` in both versions. A name
// added here changes `is_placed` and `placement_of` together, so `report_unplaced_untyped` stops
// reporting that class.
constexpr std::array<std::string_view, 8> k_table_classes = {"ibr",       "dc_bus",      "dc_load",     "dc_branch",
                                                             "dc_source", "time_series", "dc_grounding", "control_profile"};
// Subtypes accepted after the `transformer.` prefix. An object of class `transformer.wye_delta`
// lands in the `wye_delta` table inside `transformer`; an unlisted subtype counts as unplaced.
constexpr std::array<std::string_view, 7> k_transformer_subtypes = {
    "single_phase", "center_tap", "wye_delta", "delta_wye", "n_winding", "single_phase_autotransformer",
    "open_delta_regulator"};
constexpr std::string_view k_transformer_prefix = "transformer.";

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A text that holds exactly one JSON value, with nothing around it but white space.
std::optional<BmopfJson> json_text_value(const std::string& text) {
  core::json::Result<core::json::ValueTree> parsed = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  if (!parsed.ok()) return std::nullopt;
  // The deep copy is taken while `parsed` still owns the tree, so the returned value does not
  // depend on the parse result.
  return BmopfJson::copy_of(parsed.value().root());
}

// The value written for one retained object, or nothing when it has none.
std::optional<BmopfJson> retained_value(const UntypedObject& object) {
  // One nameless property is the whole object held as JSON text: `{"p":1}` becomes an object with
  // the member `p`. Text that does not parse gives no value, and the caller then drops the record
  // with a finding.
  if (object.props.size() == 1 && !object.props.front().name) return json_text_value(object.props.front().value);
  BmopfJsonObject members;
  for (const UntypedProperty& property : object.props) {
    // A nameless value beside others has no member to go to. It is skipped here, and
    // `place_retained` reports it.
    if (!property.name) continue;
    std::optional<BmopfJson> value = json_text_value(property.value);
    // Text that parses keeps its JSON type, so `0.5` becomes a number and `[1,2]` an array; text
    // such as `abc` does not parse and is kept as a string. If a name is repeated, the last value
    // stays.
    members.insert_or_assign(*property.name, value ? std::move(*value) : BmopfJson::text(property.value));
  }
  // An object without a named property yields nothing rather than an empty element, so the caller
  // can report the loss.
  if (members.empty()) return std::nullopt;
  return BmopfJson::object(std::move(members));
}

// The slot for a retained object: the table is the member `member` of `*parent`, and `label` is
// its path for messages. The pointer stays valid while members are inserted, because a std::map
// does not move its nodes.
struct Placement {
  BmopfJsonObject* parent = nullptr;
  std::string member;
  std::string label;
};

// Picks the slot from the class name and the target version. It has a side effect for
// transformers: the `transformer` object is created in the document when it is not there yet.
std::optional<Placement> placement_of(BmopfWriter& writer, const UntypedObject& object, BmopfJsonObject& document,
                                      BmopfJsonObject& extras) {
  const std::string& cls = object.class_name;
  if (cls.starts_with(k_transformer_prefix)) {
    const std::string subtype = cls.substr(k_transformer_prefix.size());
    if (!contains(k_transformer_subtypes, subtype)) return std::nullopt;
    // An existing `transformer` object is kept, so retained subtypes join the transformers already
    // written.
    auto [slot, created] = document.try_emplace("transformer", BmopfJson::object());
    (void)created;
    BmopfJsonObject* transformers = slot->second.as_object();
    if (transformers == nullptr) return std::nullopt;  // the writer writes `transformer` only as an object
    return Placement{transformers, subtype, "transformer." + subtype};
  }
  if (cls == "capacitor") return Placement{&extras, cls, "extras." + cls};
  if (!contains(k_table_classes, cls)) return std::nullopt;
  if (writer.target_version == BmopfWriteVersion::v0_1_0) return Placement{&extras, cls, "extras." + cls};
  return Placement{&document, cls, cls};
}

// The class test of `placement_of` without its side effect. Both must accept the same classes: one
// accepted here but refused there would be skipped by `place_retained` and by
// `report_unplaced_untyped`, with no finding.
bool is_placed(const std::string& cls) {
  if (cls.starts_with(k_transformer_prefix)) return contains(k_transformer_subtypes, cls.substr(k_transformer_prefix.size()));
  return cls == "capacitor" || contains(k_table_classes, cls);
}

void place_retained(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document,
                    BmopfJsonObject& extras) {
  for (const UntypedObject& object : network.untyped) {
    // Left to `report_unplaced_untyped`, which uses the same test; a finding here as well would
    // report the object twice.
    if (!is_placed(object.class_name)) continue;
    const std::string label = object.class_name + " " + object.name;
    std::optional<BmopfJson> value = retained_value(object);
    if (!value) {
      push_bare_finding(writer, k_emit_bmopf_record_dropped,
                        label + ": the untyped BMOPF object carries no field this writer can place; dropped from the output");
      continue;
    }
    for (const UntypedProperty& property : object.props) {
      // A lone nameless property was already used whole by `retained_value`, so it is no loss.
      if (property.name || object.props.size() == 1) continue;
      push_writer_finding(writer.out, k_emit_bmopf_field_dropped, label,
                          label + ": the value `" + property.value +
                              "` has no field name; dropped from the output, the named fields beside it are kept");
    }
    std::optional<Placement> place = placement_of(writer, object, document, extras);
    if (!place) continue;
    auto [slot, created] = place->parent->try_emplace(place->member, BmopfJson::object());
    (void)created;
    BmopfJsonObject* target = slot->second.as_object();
    if (target == nullptr) {
      push_bare_finding(writer, k_emit_bmopf_record_dropped,
                        label + ": the `" + place->label + "` slot is not a table; dropped from the output");
      continue;
    }
    // Must be read before the insertion, after which the name is present in either case.
    const bool replaced = target->contains(object.name);
    target->insert_or_assign(object.name, std::move(*value));
    // Kept for a later write, but `extras` holds data, not elements (the inverter tables the older
    // schema keeps there aside): the network the document holds is without it.
    if (place->parent == &extras && object.class_name != "ibr" && object.class_name != "control_profile") {
      push_bare_finding(writer, k_emit_bmopf_record_dropped,
                        label + ": class is not represented in BMOPF; kept in `" + place->label +
                            "`, outside the network the document holds");
    }
    if (replaced) {
      push_bare_finding(writer, k_emit_bmopf_value_substituted,
                        label + ": the source `" + place->label +
                            "` carried an entry of the same name; the top-level object replaced it");
    }
  }
}

// A cost member named for the schema version: 0.2.0 writes `energy_cost_rate`; 0.1.0 moves a
// voltage source's cost members under `extras.voltage_source`.
void adjust_cost_members(BmopfWriter& writer, BmopfJsonObject& document, BmopfJsonObject& extras) {
  // The table name with the wording used in labels, such as `voltage source` for `voltage_source`.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_tables = {
      std::pair{"generator", "generator"}, std::pair{"ibr", "ibr"}, std::pair{"voltage_source", "voltage source"}};
  const bool v2 = writer.target_version == BmopfWriteVersion::v0_2_0;
  for (const auto& [table_name, word] : k_tables) {
    if (!v2 && table_name != "voltage_source") continue;
    const auto found = document.find(table_name);
    if (found == document.end() || !found->second.is_object()) continue;
    for (auto& [name, element] : *found->second.as_object()) {
      BmopfJsonObject* object = element.as_object();
      if (object == nullptr) continue;
      const std::string label = std::string(word) + " " + name;
      if (v2) {
        const auto cost = object->find("cost");
        if (cost == object->end()) continue;
        // The value is moved out first, because the erase that follows invalidates the `cost`
        // iterator.
        BmopfJson value = std::move(cost->second);
        object->erase(cost);
        const auto rate = object->find("energy_cost_rate");
        // Without a rate the member is simply renamed: `cost` [3] becomes `energy_cost_rate` [3].
        // With one, the written rate wins; an equal `cost` goes silently and a different one
        // raises a finding. The comparison is by number kind and bits, so an integer 3 and a float
        // 3.0 count as different.
        if (rate == object->end()) {
          object->emplace("energy_cost_rate", std::move(value));
        } else if (!(rate->second == value)) {
          push_writer_finding(writer.out, k_emit_bmopf_field_dropped, label,
                              label + ": `cost` differs from the written `energy_cost_rate`; dropped from the output");
        }
        continue;
      }
      // The two members move separately into the same record, so a source that states both has
      // both under `extras.voltage_source`.
      for (std::string_view key : {"cost", "energy_cost_rate"}) {
        const auto member = object->find(key);
        if (member == object->end()) continue;
        BmopfJson value = std::move(member->second);
        object->erase(member);
        auto [extension, created] = extras.try_emplace("voltage_source", BmopfJson::object());
        (void)created;
        BmopfJsonObject* records = extension->second.as_object();
        if (records == nullptr) {
          push_bare_finding(writer, k_emit_bmopf_field_dropped, "voltage-source extension is not an object");
          continue;
        }
        // A record already present under this name keeps its other fields; the moved member alone
        // is set or replaced.
        auto [record, made] = records->try_emplace(name, BmopfJson::object());
        (void)made;
        BmopfJsonObject* fields = record->second.as_object();
        if (fields == nullptr) {
          push_bare_finding(writer, k_emit_bmopf_field_dropped, "voltage-source extension record is not an object");
          continue;
        }
        fields->insert_or_assign(std::string(key), std::move(value));
        push_bare_finding(writer, k_emit_bmopf_retained_source_only,
                          "voltage source " + name + ": " + std::string(key) +
                              " retained in extras.voltage_source for BMOPF 0.1.0");
      }
    }
  }
}

}  // namespace

// Gives the caller its own copy of the extras kept from the source, free to change without
// touching the network. Missing or non-object extras start as an empty object.
BmopfJsonObject start_bmopf_extras(const MulticonductorNetworkTables& network) {
  const std::optional<core::json::Value> kept = network.extras.find("bmopf_extras");
  if (!kept || !kept->is_object()) return {};
  BmopfJson copy = BmopfJson::copy_of(*kept);
  return std::move(*copy.as_object());
}

// Completes `extras` in an order that matters. Slots are made tables before retained objects go
// into them, and costs are adjusted after placement so that retained `ibr` objects are covered
// too. The element tables must already be in `document`: written later, they would replace the
// retained entries.
void finish_bmopf_extras(BmopfWriter& writer, const MulticonductorNetworkTables& network, BmopfJsonObject& document,
                         BmopfJsonObject& extras) {
  const std::vector<std::string> classes =
      retained_bmopf_table_classes(network, writer.target_version == BmopfWriteVersion::v0_2_0);
  // The set visits a repeated class once and in name order, so the findings do not depend on the
  // order of the records.
  for (const std::string& cls : std::set<std::string>(classes.begin(), classes.end())) {
    const auto slot = extras.find(cls);
    if (slot == extras.end() || slot->second.is_object()) continue;
    push_bare_finding(writer, k_emit_bmopf_value_substituted,
                      "extras `" + cls + "`: the source value is not a table; replaced by the top-level `" + cls +
                          "` objects");
    slot->second = BmopfJson::object();
  }
  place_retained(writer, network, document, extras);
  if (!writer.transformer_extras.empty()) {
    extras.insert_or_assign("transformer", BmopfJson::object(std::move(writer.transformer_extras)));
    // A moved-from map is valid but its content is unspecified; clearing it leaves the context
    // with a definite empty extension.
    writer.transformer_extras.clear();
  }
  adjust_cost_members(writer, document, extras);
  // A new sidecar replaces a `geojson` member kept from the source; when none is produced, the
  // kept member stays.
  if (std::optional<core::json::ValueTree> geojson = write_bmopf_geo_sidecar(network)) {
    extras.insert_or_assign("geojson", BmopfJson::copy_of(geojson->root()));
  }
}

// The counterpart of `place_retained`: it handles just the objects that `is_placed` refuses, so an
// object gets its dropped-class finding here or its placement there, not both.
void report_unplaced_untyped(BmopfWriter& writer, const std::vector<UntypedObject>& untyped) {
  for (const UntypedObject& object : untyped) {
    if (is_placed(object.class_name)) continue;
    const std::string label = object.class_name + " " + object.name;
    std::string message = label + ": class is not represented in BMOPF; dropped from the output";
    // These two classes have diagnostic codes of their own and carry class and name as details;
    // other classes share the general dropped-record code.
    if (object.class_name == "autotrans" || object.class_name == "regcontrol") {
      core::DiagnosticDetails details;
      details.emplace("class", core::DetailValue::string(object.class_name));
      details.emplace("name", core::DetailValue::string(object.name));
      push_writer_finding(writer.out,
                          object.class_name == "autotrans" ? k_emit_bmopf_autotransformer_dropped
                                                           : k_emit_bmopf_regcontrol_dropped,
                          label, std::move(message), std::move(details));
    } else {
      push_bare_finding(writer, k_emit_bmopf_record_dropped, std::move(message));
    }
  }
}

}  // namespace kelvane::dist
