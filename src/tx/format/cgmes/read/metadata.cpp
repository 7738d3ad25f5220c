// Component metadata of CGMES objects.
#include "tx/format/cgmes/read/metadata.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/buses.h"
#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/read/component_kinds.h"

namespace kelvane::tx {
namespace {

// Classes whose records name their CIM class, so that a writer can restate it.
constexpr std::array<std::string_view, 18> k_named_classes{
    "Fuse",           "Switch",         "Jumper",          "Breaker",
    "ConformLoad",    "Disconnector",   "StationSupply",   "EnergyConsumer",
    "NonConformLoad", "LoadBreakSwitch", "GroundDisconnector", "ExternalNetworkInjection",
    "DisconnectingCircuitBreaker", "PowerTransformer", "SeriesCompensator", "PowerTransformerEnd",
    "EnergySource",   "AsynchronousMachine"};

// Operational limit objects; in the library's own sets the limit groups carry them.
constexpr std::array<std::string_view, 5> k_limit_classes{"CurrentLimit", "ActivePowerLimit", "ApparentPowerLimit",
                                                          "OperationalLimitSet", "OperationalLimitType"};

// A case-sensitive linear scan, meant for the short class lists above. The lookup in
// `k_named_classes` goes through `ClassTraitsCache`, so it is not repeated for a run of objects
// sharing one class text.
template <std::size_t N>
bool contains_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view entry : names) {
    if (entry == name) return true;
  }
  return false;
}

// Reads properties of one object (or of its regulating control) into the metadata map; every
// value taken is marked consumed, a value of the other kind is passed over.
class PropertyCollector {
 public:
  // Keeps references to both arguments, so the map must outlive the collector and may be moved
  // away only after the last call on it.
  PropertyCollector(const CgmesObjectStore& store, PropertyMap& properties) : store_(store), properties_(properties) {}

  // The literal text as stated.
  void literal(std::size_t object, std::string_view property) {
    if (const PropertyHit* hit = take(object, property, false)) {
      properties_.insert_or_assign(std::string{property}, std::string(hit->value->text));
    }
  }
  // The same for a property already found (none: the object has no such property).
  void literal(const std::optional<PropertyHit>& found, std::string_view property) {
    // Takes a hit from `common_properties`, which spares a second search through the object's
    // properties.
    if (!found || found->value->is_reference()) return;
    mark_consumed(store_, found->object, found->property);
    properties_.insert_or_assign(std::string{property}, std::string(found->value->text));
  }
  // The target; returned so that a caller can follow it.
  std::optional<CgmesReferenceHit> reference(std::size_t object, std::string_view property) {
    const std::optional<CgmesReferenceHit> hit = read_reference_at(store_, object, property);
    if (!hit) return std::nullopt;
    // Stores the identity even when it resolves to no loaded object; a caller that wants to follow
    // it has to check `resolved()` first.
    properties_.insert_or_assign(std::string{property}, std::string(hit->identity));
    return hit;
  }
  std::optional<CgmesReferenceHit> reference(const std::optional<PropertyHit>& found, std::string_view property) {
    if (!found) return std::nullopt;
    const std::optional<CgmesReferenceHit> hit = read_reference_of(store_, *found);
    if (!hit) return std::nullopt;
    properties_.insert_or_assign(std::string{property}, std::string(hit->identity));
    return hit;
  }
  // "{enumeration}.{value}", the value being the text after the reference's last '.'.
  void enumeration(std::size_t object, std::string_view property, std::string_view enumeration) {
    const PropertyHit* hit = take(object, property, true);
    if (!hit) return;
    std::string_view value = hit->value->text;
    // The stated prefix is dropped and the caller's enumeration put in its place: a reference
    // ending in "SynchronousMachineKind.generator" leaves "generator", stored as
    // "SynchronousMachineKind.generator". Text without a dot is kept whole.
    if (const std::size_t dot = value.rfind('.'); dot != std::string_view::npos) value.remove_prefix(dot + 1);
    properties_.insert_or_assign(std::string{property}, core::str_cat(enumeration, ".", value));
  }
  CaseResult<void> number(std::size_t object, std::string_view property) {
    // Unlike `literal`, this parses the value and stores it as rewritten by `cgmes_number_text`,
    // so the text may differ from the one stated, and a failed read is returned to the caller.
    KEL_ASSIGN_OR_RETURN(const std::optional<double> value, read_number_at(store_, object, property));
    if (value) properties_.insert_or_assign(std::string{property}, cgmes_number_text(*value));
    return {};
  }
  CaseResult<void> boolean(std::size_t object, std::string_view property) {
    // Parsed as well, so the map holds exactly "true" or "false", and a failed read is passed on.
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> value, read_boolean_at(store_, object, property));
    if (value) properties_.insert_or_assign(std::string{property}, *value ? "true" : "false");
    return {};
  }
  // For values that are not copied from a property, such as the class name; nothing is marked
  // consumed. Like the other methods it replaces an earlier value under the same key.
  void set(std::string key, std::string value) { properties_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  // The property when it is of the wanted kind, marked consumed.
  const PropertyHit* take(std::size_t object, std::string_view property, bool want_reference) {
    hit_ = find_property_at(store_, object, property);
    // A value of the wrong kind is left unconsumed, so passing it over here does not hide it from
    // whoever looks at the consumed marks.
    if (!hit_ || hit_->value->is_reference() != want_reference) return nullptr;
    mark_consumed(store_, hit_->object, hit_->property);
    return &*hit_;
  }

  const CgmesObjectStore& store_;
  PropertyMap& properties_;
  // Backs the pointer `take` returns, which is therefore good only until the next call of `take`.
  std::optional<PropertyHit> hit_;
};

// The literal text of a property found, marked consumed; nothing for a reference or an absent property.
std::optional<std::string> consumed_literal(const CgmesObjectStore& store, const std::optional<PropertyHit>& hit) {
  // Hands the text to the caller instead of the property map, for values that have their own place
  // in the record: the name and the short name.
  if (!hit || hit->value->is_reference()) return std::nullopt;
  mark_consumed(store, hit->object, hit->property);
  return std::string(hit->value->text);
}

// The first of each property every object's record reads, found in one pass over its properties.
struct CommonProperties {
  std::optional<PropertyHit> control_enabled;  // RegulatingCondEq.controlEnabled
  std::optional<PropertyHit> control;          // RegulatingCondEq.RegulatingControl
  std::optional<PropertyHit> name;             // IdentifiedObject.name
  std::optional<PropertyHit> container;        // Equipment.EquipmentContainer
  std::optional<PropertyHit> short_name;       // IdentifiedObject.shortName
  std::optional<PropertyHit> fictitious;       // IdentifiedObject.isFictitious
};

// The hits point at values inside the store, so they may be used only while the object's property
// list stays unchanged. Nothing is marked consumed here; that happens when a hit is read.
CommonProperties common_properties(const CgmesObjectStore& store, std::size_t object) {
  // The six names differ in length, so the length says which one a name can be.
  const auto is = [](std::string_view name, std::string_view wanted) {
    // Compares `wanted.size()` bytes without looking at the length of `name`. This holds only
    // because each case label equals the length of the name tested under it; a wrong label would
    // read past the end or accept a mere prefix.
    return std::memcmp(name.data(), wanted.data(), wanted.size()) == 0;
  };
  const std::vector<CgmesProperty>& properties = store.objects()[object].properties;
  CommonProperties found;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::string_view name = properties[i].name;
    std::optional<PropertyHit>* slot = nullptr;
    // Each label is the full length of its name, for instance 16 + 1 + 4 = 21 for
    // "IdentifiedObject.name". A further property of a length already listed needs a second test
    // within the same case.
    switch (name.size()) {
      case 31:
        if (is(name, "RegulatingCondEq.controlEnabled")) slot = &found.control_enabled;
        break;
      case 34:
        if (is(name, "RegulatingCondEq.RegulatingControl")) slot = &found.control;
        break;
      case 21:
        if (is(name, "IdentifiedObject.name")) slot = &found.name;
        break;
      case 28:
        if (is(name, "Equipment.EquipmentContainer")) slot = &found.container;
        break;
      case 26:
        if (is(name, "IdentifiedObject.shortName")) slot = &found.short_name;
        break;
      case 29:
        if (is(name, "IdentifiedObject.isFictitious")) slot = &found.fictitious;
        break;
      default:
        break;
    }
    // The first occurrence wins, as a filled slot is not replaced. The position `i` is kept so
    // that `mark_consumed` can later mark exactly this property.
    if (slot != nullptr && !*slot) *slot = PropertyHit{object, i, &properties[i].value};
  }
  return found;
}

// What a record takes from its object's class name, worked out once per class-name text: the
// objects of one class in a document share one text, so the last one asked for is kept by address.
struct ClassTraits {
  // Chooses the one group of class-specific properties to read. It is independent of `named`:
  // "SeriesCompensator" has both, while "SynchronousMachine" has its own values but is not in
  // `k_named_classes`.
  enum class Values : unsigned char { other, series_compensator, synchronous_machine, transformer_end };
  bool named = false;            // one of `k_named_classes`
  Values values = Values::other;
  bool generating_unit = false;  // ends with "GeneratingUnit"
};

// Holds a single entry, so it pays off when objects of one class follow each other. The reference
// returned by `of` shows other traits once a different class name is asked for.
class ClassTraitsCache {
 public:
  const ClassTraits& of(std::string_view class_name) noexcept {
    // Compares address and length, not characters. Equal text at another address is merely worked
    // out again with the same result. The text behind the last name must stay alive and unchanged
    // while the cache is used, or a reused address would return the traits of another class.
    if (!filled_ || class_name.data() != last_.data() || class_name.size() != last_.size()) {
      last_ = class_name;
      filled_ = true;
      traits_.named = contains_name(k_named_classes, class_name);
      traits_.values = class_name == "SeriesCompensator"     ? ClassTraits::Values::series_compensator
                       : class_name == "SynchronousMachine"  ? ClassTraits::Values::synchronous_machine
                       : class_name == "PowerTransformerEnd" ? ClassTraits::Values::transformer_end
                                                             : ClassTraits::Values::other;
      // A suffix test, so "HydroGeneratingUnit" and a plain "GeneratingUnit" both count.
      traits_.generating_unit = class_name.ends_with("GeneratingUnit");
    }
    return traits_;
  }

 private:
  std::string_view last_;
  ClassTraits traits_;
  // Keeps the initial empty view from matching a class name before any traits have been worked
  // out.
  bool filled_ = false;
};

// Runs three steps: values of the object's own class, values of its regulating control, and values
// of a generating unit. Only the parsed numbers and booleans can fail; literals, references and
// enumerations that are absent or of the other kind are just left out.
CaseResult<void> collect_class_values(std::size_t object, std::string_view class_name, const ClassTraits& traits,
                                      const CommonProperties& common, PropertyCollector& collect) {
  if (traits.named) collect.set("cgmes_class", std::string{class_name});
  if (traits.values == ClassTraits::Values::series_compensator) {
    for (const std::string_view property : {"SeriesCompensator.r0", "SeriesCompensator.x0",
                                            "SeriesCompensator.varistorRatedCurrent",
                                            "SeriesCompensator.varistorVoltageThreshold"}) {
      KEL_CGMES_TRY(collect.number(object, property));
    }
    KEL_CGMES_TRY(collect.boolean(object, "SeriesCompensator.varistorPresent"));
  } else if (traits.values == ClassTraits::Values::synchronous_machine) {
    collect.reference(object, "RotatingMachine.GeneratingUnit");
    collect.enumeration(object, "SynchronousMachine.type", "SynchronousMachineKind");
    collect.enumeration(object, "SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode");
    // Kept as text for the record, while `map_generating_machines` reads the same property as a
    // number to choose the reference bus.
    collect.literal(object, "SynchronousMachine.referencePriority");
  } else if (traits.values == ClassTraits::Values::transformer_end) {
    collect.reference(object, "PowerTransformerEnd.PowerTransformer");
    collect.literal(object, "TransformerEnd.endNumber");
  }
  // Asked for whatever the class is; an object without the property adds nothing.
  collect.literal(common.control_enabled, "RegulatingCondEq.controlEnabled");
  // The control's settings are copied into the record of the equipment that refers to it, so
  // objects sharing one control each receive a copy. If the control is not among the loaded
  // objects, only its identity is recorded.
  if (const std::optional<CgmesReferenceHit> control =
          collect.reference(common.control, "RegulatingCondEq.RegulatingControl");
      control && control->resolved()) {
    // Read from the control object, not from `object`, and as plain text, so a malformed target
    // value does not fail the record.
    for (const std::string_view property : {"RegulatingControl.discrete", "RegulatingControl.enabled",
                                            "RegulatingControl.targetDeadband", "RegulatingControl.targetValue"}) {
      collect.literal(control->target, property);
    }
    collect.enumeration(control->target, "RegulatingControl.mode", "RegulatingControlModeKind");
    collect.enumeration(control->target, "RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier");
  }
  if (traits.generating_unit) {
    // Set here because the generating unit classes are not in `k_named_classes`, so the first step
    // has not named them.
    collect.set("cgmes_class", std::string{class_name});
    for (const std::string_view property :
         {"IdentifiedObject.description", "GeneratingUnit.initialP", "GeneratingUnit.nominalP"}) {
      collect.literal(object, property);
    }
    KEL_CGMES_TRY(collect.boolean(object, "Equipment.aggregate"));
    collect.enumeration(object, "GeneratingUnit.genControlSource", "GeneratorControlSource");
  }
  return {};
}

// The kinds of the objects' classes and of their containers' classes, asked for in turn, and what
// the objects' classes add to their records.
struct MetadataKinds {
  ComponentKindCache objects;
  ComponentKindCache containers;
  ClassTraitsCache traits;
};

// Appends the record of one object, the kinds of class names taken from the caller's caches; on
// a failure the last record may be incomplete.
CaseResult<void> append_metadata(const CgmesObjectStore& store, std::size_t object,
                                 const std::vector<std::int8_t>& sv_status, MetadataKinds& kinds,
                                 std::vector<ComponentMetadata>& records) {
  const CgmesObject& source = store.objects()[object];
  const std::string_view identity = source.identity;
  const std::string_view class_name = source.class_name;
  PropertyMap properties;
  PropertyCollector collect(store, properties);
  const CommonProperties common = common_properties(store, object);
  KEL_CGMES_TRY(collect_class_values(object, class_name, kinds.traits.of(class_name), common, collect));
  // The vector is indexed by object position and may be shorter than the object list; -1 stands
  // for no status. With {1, -1, 0}, object 0 gets "true", object 2 gets "false", and objects 1 and
  // 3 get no entry.
  if (object < sv_status.size() && sv_status[object] != -1) {
    collect.set("SvStatus.inService", sv_status[object] == 1 ? "true" : "false");
  }
  // The class is tested first, so the voltage lookup runs only for topological nodes.
  if (class_name == "TopologicalNode" && find_sv_voltage_authority_mismatch(store, identity)) {
    collect.set("kelvane.cgmes.sv_voltage_authority_mismatch", "true");
  }

  CaseResult<ComponentId> component = cgmes_component_id(kinds.objects.kind_of(class_name), identity);
  if (!component.ok()) return std::move(component).error();
  // Failures up to here leave `records` untouched; a later one leaves this record half filled. The
  // reference stays good because nothing more is appended before the function returns.
  ComponentMetadata& record = records.emplace_back(std::move(component).value());
  record.name = consumed_literal(store, common.name);
  // The container hit is tested before it is dereferenced, as an object may state no container;
  // `equipment_container` then keeps its default.
  if (const std::optional<CgmesReferenceHit> container =
          common.container ? read_reference_of(store, *common.container) : std::nullopt) {
    // A container that was not loaded has no class to look up, so it gets the kind given for an
    // absent class, and the record still names it by its identity.
    const std::string_view container_kind = container->resolved()
                                                ? kinds.containers.kind_of(class_at(store, container->target))
                                                : component_kind_of_class(std::nullopt);
    KEL_ASSIGN_OR_RETURN(record.equipment_container, cgmes_component_id(container_kind, container->identity));
  }
  if (std::optional<std::string> short_name = consumed_literal(store, common.short_name)) {
    record.aliases.push_back(ComponentAlias{std::move(*short_name), "short_name"});
  }
  record.external_identifiers.push_back(ExternalIdentifier{std::string{identity}, "CGMES"});
  std::optional<bool> fictitious;
  // An absent property counts as not fictitious, through the `value_or(false)` below, but a value
  // that fails to parse as a boolean is an error.
  if (common.fictitious) {
    KEL_ASSIGN_OR_RETURN(fictitious, read_boolean_of(store, *common.fictitious, "IdentifiedObject.isFictitious"));
  }
  record.fictitious = fictitious.value_or(false);
  // Must come after the last use of `collect`, which writes into this same map.
  record.properties = std::move(properties);
  return {};
}

}  // namespace

CaseResult<ComponentMetadata> component_metadata_of(const CgmesObjectStore& store, std::size_t object,
                                                    const std::vector<std::int8_t>& sv_status) {
  // The caches start empty and serve this one record only; `collect_component_metadata` shares one
  // set across all objects.
  MetadataKinds kinds;
  std::vector<ComponentMetadata> record;
  KEL_CGMES_TRY(append_metadata(store, object, sv_status, kinds, record));
  // `front()` is valid here because a successful `append_metadata` has appended exactly one
  // record.
  return std::move(record.front());
}

CaseResult<std::vector<ComponentMetadata>> collect_component_metadata(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  // Both conditions count: if another authority was seen as well, or the own one was not, the
  // limit objects get records like any other object.
  const bool own_set_only = store.own_authority_seen() && !store.other_authority_seen();
  std::vector<ComponentMetadata> records;
  // An upper bound: skipped limit objects leave some of the capacity unused.
  records.reserve(store.objects().size());
  MetadataKinds kinds;
  // Records follow store order, but once a limit object is skipped, a record's index no longer
  // equals its object's position; match them by identity instead.
  for (std::size_t object = 0; object < store.objects().size(); ++object) {
    if (own_set_only && contains_name(k_limit_classes, store.objects()[object].class_name)) continue;
    // The first failure returns its error and drops the records gathered so far, so an incomplete
    // last record never reaches the caller.
    KEL_CGMES_TRY(append_metadata(store, object, context.sv_status, kinds, records));
  }
  return records;
}

}  // namespace kelvane::tx
