// Typed-literal checks and property merging while a CGMES set is merged; notes on the header and
// object values that the network does not carry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// The enumerators run from 0 to 5, and cached_value_type stores them in a signed byte where -1
// means that a name has no type. New enumerators must therefore keep values from 0 to 127.
enum class ValueType : unsigned char { finite, signed32, unsigned32, positive32, ordinal, boolean };

// One table row: attributes that share a declaring class and a value type. A class has several
// rows when its attributes differ in type, as TapChanger does for its boolean, signed32 and finite
// attributes.
struct TypedAttributes {
  std::string_view class_part;
  ValueType type;
  // An initializer_list does not own its elements. The rows stay valid because they are
  // initialised directly in an array at namespace scope, which gives the element arrays the same
  // lifetime as the table; a row copied out of a temporary would dangle.
  std::initializer_list<std::string_view> attributes;
};

// The value type of each typed CGMES attribute, by declaring class.
const TypedAttributes k_typed_attributes[] = {
    {"ACDCTerminal", ValueType::boolean, {"connected"}},
    {"Equipment", ValueType::boolean, {"aggregate", "inService"}},
    {"EquivalentInjection", ValueType::boolean, {"regulationCapability", "regulationStatus"}},
    {"IdentifiedObject", ValueType::boolean, {"isFictitious"}},
    {"LoadResponseCharacteristic", ValueType::boolean, {"exponentModel"}},
    {"OperationalLimitType", ValueType::boolean, {"isInfiniteDuration"}},
    {"RegulatingCondEq", ValueType::boolean, {"controlEnabled"}},
    {"RegulatingControl", ValueType::boolean, {"discrete", "enabled"}},
    {"SeriesCompensator", ValueType::boolean, {"varistorPresent"}},
    {"SvStatus", ValueType::boolean, {"inService"}},
    {"Switch", ValueType::boolean, {"normalOpen", "open", "retained"}},
    {"TapChanger", ValueType::boolean, {"controlEnabled", "ltcFlag"}},
    {"TapChanger", ValueType::signed32, {"highStep", "lowStep", "neutralStep", "normalStep"}},
    {"TapChangerTablePoint", ValueType::signed32, {"step"}},
    {"ACDCConverter", ValueType::unsigned32, {"numberOfValves"}},
    {"ShuntCompensator", ValueType::unsigned32, {"maximumSections", "normalSections"}},
    {"NonlinearShuntCompensatorPoint", ValueType::positive32, {"sectionNumber"}},
    {"ACDCTerminal", ValueType::ordinal, {"sequenceNumber"}},
    {"Terminal", ValueType::ordinal, {"sequenceNumber"}},
    {"TransformerEnd", ValueType::ordinal, {"endNumber"}},
      {"ACDCConverter",
     ValueType::finite,
     {"baseS", "idc", "idleLoss", "maxP", "maxUdc", "minP", "minUdc", "p", "poleLossP", "q", "ratedUdc",
      "resistiveLoss", "switchingLoss", "targetPpcc", "targetUdc", "uc", "udc", "valveU0"}},
    {"ACLineSegment", ValueType::finite, {"bch", "gch", "r", "x"}},
    {"BaseFrequency", ValueType::finite, {"frequency"}},
    {"BaseVoltage", ValueType::finite, {"nominalVoltage"}},
      {"CsConverter",
     ValueType::finite,
     {"alpha", "gamma", "maxAlpha", "maxGamma", "minAlpha", "minGamma", "ratedIdc", "targetAlpha", "targetGamma",
      "targetIdc"}},
    {"CurveData", ValueType::finite, {"xvalue", "y1value", "y2value"}},
    {"DCConductingEquipment", ValueType::finite, {"ratedUdc"}},
    {"DCGround", ValueType::finite, {"inductance", "r"}},
    {"DCLineSegment", ValueType::finite, {"capacitance", "inductance", "length", "resistance"}},
    {"DCSeriesDevice", ValueType::finite, {"inductance", "ratedUdc", "resistance"}},
    {"EnergyConsumer", ValueType::finite, {"p", "q"}},
    {"EnergySource", ValueType::finite, {"activePower", "reactivePower"}},
    {"EquivalentBranch", ValueType::finite, {"r", "r21", "x", "x21"}},
    {"EquivalentInjection", ValueType::finite, {"maxP", "maxQ", "minP", "minQ", "p", "q", "regulationTarget"}},
    {"EquivalentShunt", ValueType::finite, {"b", "g"}},
    {"ExternalNetworkInjection", ValueType::finite, {"maxP", "maxQ", "minP", "minQ", "p", "q"}},
    {"GeneratingUnit", ValueType::finite, {"initialP", "maxOperatingP", "minOperatingP", "nominalP", "normalPF"}},
    {"LinearShuntCompensator", ValueType::finite, {"bPerSection", "gPerSection"}},
      {"LoadResponseCharacteristic",
     ValueType::finite,
     {"pConstantCurrent", "pConstantImpedance", "pConstantPower", "pVoltageExponent", "qConstantCurrent",
      "qConstantImpedance", "qConstantPower", "qVoltageExponent"}},
    {"NonlinearShuntCompensatorPoint", ValueType::finite, {"b", "g"}},
    {"OperationalLimitType", ValueType::finite, {"acceptableDuration"}},
    {"PhaseTapChanger", ValueType::finite, {"xStepMax", "xStepMin"}},
    {"PhaseTapChangerAsymmetrical", ValueType::finite, {"windingConnectionAngle"}},
    {"PhaseTapChangerLinear", ValueType::finite, {"stepPhaseShiftIncrement", "xMax", "xMin"}},
    {"PhaseTapChangerNonLinear", ValueType::finite, {"voltageStepIncrement", "xMax", "xMin"}},
    {"PhaseTapChangerSymmetrical", ValueType::finite, {"stepPhaseShiftIncrement"}},
    {"PhaseTapChangerTablePoint", ValueType::finite, {"angle"}},
    {"PowerTransformerEnd", ValueType::finite, {"b", "g", "r", "ratedU", "x"}},
    {"RatioTapChanger", ValueType::finite, {"stepVoltageIncrement"}},
    {"RegulatingControl", ValueType::finite, {"targetDeadband", "targetValue"}},
    {"RotatingMachine", ValueType::finite, {"p", "q", "ratedS"}},
    {"SeriesCompensator", ValueType::finite, {"r", "r0", "varistorRatedCurrent", "varistorVoltageThreshold", "x", "x0"}},
    {"ShuntCompensator", ValueType::finite, {"sections"}},
    {"StaticVarCompensator", ValueType::finite, {"capacitiveRating", "inductiveRating", "p", "q", "voltageSetPoint"}},
    {"SvPowerFlow", ValueType::finite, {"p", "q"}},
    {"SvShuntCompensatorSections", ValueType::finite, {"sections"}},
    {"SvTapStep", ValueType::finite, {"position"}},
    {"SvVoltage", ValueType::finite, {"angle", "v"}},
    {"Switch", ValueType::finite, {"ratedCurrent"}},
    {"SynchronousMachine", ValueType::finite, {"maxQ", "minQ", "referencePriority"}},
    {"TapChanger", ValueType::finite, {"step"}},
    {"TapChangerTablePoint", ValueType::finite, {"b", "g", "r", "ratio", "x"}},
    {"VoltageLevel", ValueType::finite, {"highVoltageLimit", "lowVoltageLimit"}},
      {"VsConverter",
     ValueType::finite,
     {"delta", "droop", "droopCompensation", "maxModulationIndex", "maxValveCurrent", "qShare", "targetQpcc",
      "targetUpcc", "uf", "uv"}},
};

// "Class.attribute" to its value type, sorted by name.
const std::vector<std::pair<std::string, ValueType>>& typed_table() {
  // Never destroyed: a read may still be running while the process exits.
  static const std::vector<std::pair<std::string, ValueType>>& table = *new std::vector<std::pair<std::string, ValueType>>([] {
    // Each row is spread into one entry per attribute, so the row for TapChangerTablePoint with
    // signed32 and "step" becomes the pair "TapChangerTablePoint.step" and signed32. The whole
    // table is built once, on the first call.
    std::vector<std::pair<std::string, ValueType>> entries;
    for (const TypedAttributes& entry : k_typed_attributes) {
      for (std::string_view attribute : entry.attributes) {
        entries.emplace_back(core::str_cat(entry.class_part, ".", attribute), entry.type);
      }
    }
    // The binary search in value_type_of depends on this order. Pairs compare by name first and by
    // type second, so a name entered under two types would resolve to the type declared earlier in
    // ValueType.
    std::sort(entries.begin(), entries.end());
    return entries;
  }());
  return table;
}

// `dot` must be the position of a '.' in `name`; the caller passes the first one. The part before
// it is the class that declares the attribute, which need not be the class of the object: a
// Breaker states "Switch.open".
std::optional<ValueType> value_type_of(std::string_view name, std::size_t dot) {
  const std::string_view class_part = name.substr(0, dot);
  const std::string_view attribute = name.substr(dot + 1);
  // Limit classes are recognised by their ending instead of by table rows, so "CurrentLimit.value"
  // and "ActivePowerLimit.normalValue" are both finite numbers without being listed. Other
  // attributes of such a class still go through the table.
  if (class_part.size() >= 5 && class_part.ends_with("Limit") && (attribute == "value" || attribute == "normalValue")) {
    return ValueType::finite;
  }
  const auto& table = typed_table();
  // The comparison takes the key as a view, so a lookup builds no string.
  const auto found = std::lower_bound(table.begin(), table.end(), name,
                                      [](const auto& entry, std::string_view key) { return entry.first < key; });
  // The search gives the first entry that is not less than the name, which for an unlisted name is
  // its neighbour or the end. Only an exact match counts; an unlisted name has no type and its
  // value goes unchecked.
  if (found == table.end() || found->first != name) return std::nullopt;
  return found->second;
}

// These phrases complete "expected ..." in the message of check_typed_values, and they have to
// state the same ranges that accepts() enforces.
std::string_view describe(ValueType type) noexcept {
  switch (type) {
    case ValueType::finite: return "a finite number";
    case ValueType::signed32: return "an integer from -2147483648 through 2147483647";
    case ValueType::unsigned32: return "an integer from 0 through 4294967295";
    case ValueType::positive32: return "an integer from 1 through 4294967295";
    case ValueType::ordinal: return "an integer from 1 through 255";
    case ValueType::boolean: return "true, false, 1, or 0";
  }
  return "";
}

// A sign, then at most fifteen digits with at most one '.' among them, at least one digit: the
// number rule reads each such text as an exact finite value (every digit fits a 53-bit integer),
// so a finite number is accepted without working the value out.
bool is_short_plain_decimal(std::string_view text) noexcept {
  // One sign at most is removed, and the emptiness test comes first because front() on an empty
  // view is undefined.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::size_t digits = 0;
  std::size_t fraction = 0;
  // The callback counts digits and answers false at the sixteenth. Fifteen digits give at most
  // 999,999,999,999,999, well below 2^53 = 9,007,199,254,740,992. A false result here does not
  // refuse the value: accepts() then works it out with the full number parser. The fraction count
  // is not used.
  return read_plain_decimal(text, fraction, [&digits](unsigned) { return ++digits <= 15; });
}

// Whether the text is a valid literal of the type. White space around it is ignored, and booleans
// are settled by spelling before any number is parsed.
bool accepts(ValueType type, std::string_view text) {
  text = core::trim_white_space(text);
  // The shortcut serves only the finite type, because the integer types need the value itself for
  // their range.
  if (type == ValueType::finite && is_short_plain_decimal(text)) return true;
  if (type == ValueType::boolean) {
    // Three letter cases of each word are accepted, along with the digits; a mixed spelling such
    // as "tRUE" is refused.
    return text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
           text == "FALSE" || text == "1" || text == "0";
  }
  const std::optional<double> value = parse_number_cell(text);
  // Text that is no number and values that are infinite or NaN are refused for every numeric type.
  // The rounding and range tests below can thus rely on a finite value.
  if (!value || !std::isfinite(*value)) return false;
  if (type == ValueType::finite) return true;
  // Integers are judged by value, not by spelling: a value of 12.5 truncates to 12 and is refused,
  // while one equal to 12 passes even if it was written with a fraction of zero.
  if (std::trunc(*value) != *value) return false;
  // The ranges are compared as doubles, which hold all these bounds exactly, so a huge value is
  // refused without ever being cast to an integer it would overflow. For an ordinal, 0 and 256
  // fail while 1 and 255 pass. The finite and boolean types have returned before this point.
  switch (type) {
    case ValueType::signed32: return *value >= -2147483648.0 && *value <= 2147483647.0;
    case ValueType::unsigned32: return *value >= 0 && *value <= 4294967295.0;
    case ValueType::positive32: return *value >= 1 && *value <= 4294967295.0;
    case ValueType::ordinal: return *value >= 1 && *value <= 255;
    default: return true;
  }
}

// The properties that may hold several different values on one object. merge_properties appends
// their further values, whereas a second, different value of any other property is a conflict.
bool is_multi_valued(std::string_view name) noexcept {
  return name == "ConnectivityNode.Terminals" || name == "TopologicalNode.ConnectivityNodes" ||
         name == "TopologicalIsland.TopologicalNodes" || name == "DCTopologicalIsland.DCTopologicalNodes";
}

// Equal property names: names of one class share their leading "Class." and mostly differ in
// their last letters, which are looked at first.
bool same_name(std::string_view a, std::string_view b) noexcept {
  // The cheap tests come first: length, last letter, then the address, since equal lengths at the
  // same address are the same characters. The emptiness test guards back(), which is undefined on
  // an empty name.
  return a.size() == b.size() && (a.empty() || a.back() == b.back()) && (a.data() == b.data() || a == b);
}

// Whether no name of the list is repeated.
bool distinct_property_names(std::span<const CgmesProperty> properties) noexcept {
  // Every pair is compared, which needs no allocation but grows with the square of the count: 10
  // properties take up to 45 comparisons. A list of none or one is distinct.
  for (std::size_t i = 1; i < properties.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (same_name(properties[i].name, properties[j].name)) return false;
    }
  }
  return true;
}

// The kind is spelled out so that a conflict between a reference and a text with the same
// characters can still be understood from the message.
std::string rendered(const PropertyValue& value) {
  return core::str_cat(value.is_reference() ? "reference `" : "text `", value.text, "`");
}

// The names are in no sorted order and are searched linearly. The array size has to follow the
// list: with too few names the remaining elements would be empty views, and an empty class name
// would then count as mapped.
constexpr std::array<std::string_view, 85> k_mapped_classes{
    "TopologicalNode", "ConnectivityNode", "Terminal", "BaseVoltage", "BaseFrequency", "SvVoltage", "SvPowerFlow",
    "SvStatus", "SvTapStep", "SvShuntCompensatorSections", "TopologicalIsland", "ACLineSegment", "SeriesCompensator",
    "PowerTransformer", "PowerTransformerEnd", "RatioTapChanger", "PhaseTapChangerLinear", "PhaseTapChangerNonLinear",
    "PhaseTapChangerSymmetrical", "PhaseTapChangerAsymmetrical", "PhaseTapChangerTabular", "RatioTapChangerTable",
    "RatioTapChangerTablePoint", "PhaseTapChangerTable", "PhaseTapChangerTablePoint", "SynchronousMachine",
    "GeneratingUnit", "ThermalGeneratingUnit", "HydroGeneratingUnit", "WindGeneratingUnit", "SolarGeneratingUnit",
    "NuclearGeneratingUnit", "ExternalNetworkInjection", "LinearShuntCompensator", "EquivalentInjection",
    "StaticVarCompensator", "DCConverterUnit", "DCNode", "DCTopologicalNode", "DCTerminal", "ACDCConverterDCTerminal",
    "DCGround", "DCBusbar", "DCLine", "DCLineSegment", "DCSeriesDevice", "DCSwitch", "DCBreaker", "DCDisconnector",
    "VsConverter", "CsConverter", "VsCapabilityCurve", "ReactiveCapabilityCurve", "CurveData", "Junction", "Fuse",
    "Switch", "Jumper", "Breaker", "Substation", "ConformLoad", "Disconnector", "CurrentLimit", "VoltageLimit",
    "VoltageLevel", "StationSupply", "BusbarSection", "EnergyConsumer", "NonConformLoad", "LoadBreakSwitch",
    "ActivePowerLimit", "RegulatingControl", "TapChangerControl", "GroundDisconnector", "ApparentPowerLimit",
    "OperationalLimitSet", "OperationalLimitType", "NonlinearShuntCompensator", "LoadResponseCharacteristic",
    "DisconnectingCircuitBreaker", "NonlinearShuntCompensatorPoint", "EnergySource", "AsynchronousMachine",
    "EquivalentBranch", "EquivalentShunt",
};

// Values that the library's own writer states and the network keeps elsewhere.
bool is_own_writer_exclusion(std::string_view class_name, std::string_view property) noexcept {
  // Pairs match the object's exact class, not its relatives: "Equipment.inService" is passed over
  // on a GeneratingUnit but still reported on a ThermalGeneratingUnit when nothing consumed it.
  static constexpr std::pair<std::string_view, std::string_view> k_exclusions[] = {
      {"Substation", "Substation.Region"},
      {"GeneratingUnit", "Equipment.inService"},
      {"TopologicalIsland", "TopologicalIsland.TopologicalNodes"},
      {"OperationalLimitType", "IdentifiedObject.name"},
      {"OperationalLimitType", "OperationalLimitType.direction"},
      {"LinearShuntCompensator", "ShuntCompensator.nomU"},
      {"LinearShuntCompensator", "ShuntCompensator.normalSections"},
  };
  return std::any_of(std::begin(k_exclusions), std::end(k_exclusions),
                     [&](const auto& pair) { return pair.first == class_name && pair.second == property; });
}

// "`name` (count), ..." in byte order of the names, and the total.
std::pair<std::size_t, std::string> counted_names(const std::map<std::string, std::size_t>& counts) {
  // The map's ordering makes the text the same whatever order the names were met in. Counts of 2
  // for a and 1 for b give the total 3 and the text "`a` (2), `b` (1)"; an empty map gives 0 and
  // an empty text.
  std::size_t total = 0;
  std::string text;
  for (const auto& [name, count] : counts) {
    total += count;
    text += core::str_cat(text.empty() ? "" : ", ", "`", name, "` (", std::to_string(count), ")");
  }
  return {total, text};
}

}  // namespace

namespace {

// The value type of a property name, from the document's cache when there is one.
std::optional<ValueType> cached_value_type(std::string_view name, CgmesTypedNames* names) {
  const auto look_up = [&]() -> std::optional<ValueType> {
    // The first '.' separates class from attribute. A name without one cannot be in the table and
    // has no type.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return value_type_of(name, dot);
  };
  // Without a cache the table is searched for each property.
  if (names == nullptr) return look_up();
  // The answer for an untyped name is -1 instead of nothing, so the cache can remember those names
  // as well and spare them the repeated search.
  const std::int8_t code = names->answer(name, [&](std::string_view) {
    const std::optional<ValueType> type = look_up();
    return type ? static_cast<std::int8_t>(*type) : std::int8_t{-1};
  });
  if (code < 0) return std::nullopt;
  return static_cast<ValueType>(code);
}

}  // namespace

// Checks the properties in order and stops at the first bad one. `class_name` and `identity` serve
// only the message; the type comes from the property name alone. Names without a known type pass
// unchecked.
CaseResult<void> check_typed_values(std::string_view class_name, std::string_view identity,
                                    std::span<const CgmesProperty> properties, CgmesTypedNames* names) {
  for (const CgmesProperty& property : properties) {
    const std::string_view name = property.name;
    const std::optional<ValueType> type = cached_value_type(name, names);
    if (!type) continue;
    // This test has to precede accepts(), which sees only the text and would judge a reference as
    // if it were a literal.
    if (property.value.is_reference()) {
      return cgmes_read_error(core::str_cat(class_name, " `", identity, "` property ", name,
                                            " is an RDF resource reference, not a typed literal"));
    }
    if (!accepts(*type, property.value.text)) {
      return cgmes_read_error(core::str_cat(class_name, " `", identity, "` property ", name, " has invalid value `",
                                            property.value.text, "`; expected ", describe(*type)));
    }
  }
  return {};
}

// Adds `additions` to an object's properties: a repeated equal value is dropped, and a differing
// one is an error unless the property is multi-valued. `first`, when given, maps each name to the
// position of its first value and must already cover everything in `list`, because names missing
// from it are taken as new. On a conflict the additions before it have already been merged.
CaseResult<void> merge_properties(std::string_view identity, std::vector<CgmesProperty>& list,
                                  std::vector<CgmesProperty> additions, TextMap<std::size_t>* first) {
  // The shortcut is barred when there is an index, since moving the whole list in would leave the
  // index without these names.
  if (list.empty() && first == nullptr) {
    // The first description of an object whose names are all distinct is kept as it is.
    if (distinct_property_names(additions)) {
      list = std::move(additions);
      return {};
    }
    // Reached only when the additions repeat a name among themselves; they then go through the
    // loop one by one, and the list cannot outgrow this reservation.
    list.reserve(additions.size());
  }
  for (CgmesProperty& property : additions) {
    std::optional<std::size_t> existing;
    if (first != nullptr) {
      if (const auto found = first->find(std::string_view(property.name)); found != first->end()) existing = found->second;
    } else {
      // Names of one class share their leading "Class." and mostly differ in their last letters.
      const std::string_view name = property.name;
      // Without an index the list is scanned from the front, so a multi-valued property is found
      // at its first value, the same position the index keeps.
      const auto found = std::find_if(list.begin(), list.end(), [&](const CgmesProperty& other) {
        return other.name.size() == name.size() && (name.empty() || other.name.back() == name.back()) &&
               (other.name.data() == name.data() || other.name == name);
      });
      if (found != list.end()) existing = static_cast<std::size_t>(found - list.begin());
    }
    if (existing) {
      // This reference points into `list`, so it may be used only before the push_back below,
      // which can move the elements.
      const PropertyValue& earlier = list[*existing].value;
      if (earlier == property.value) continue;
      if (!is_multi_valued(property.name)) {
        return cgmes_read_error(core::str_cat("RDF object `", identity, "` assigns conflicting `", property.name,
                                              "` values: ", rendered(earlier), " and ", rendered(property.value)));
      }
    } else if (first != nullptr) {
      // The current size is the position the property is about to take, so this must come before
      // the push_back. It must also precede the move, which may leave the name empty. Further
      // values of a multi-valued name do not change the entry.
      first->emplace(property.name, list.size());
    }
    list.push_back(std::move(property));
  }
  return {};
}

// Adds at most two findings per document header: one for plain properties that were not used, one
// for properties written as nested structures, of which only the names are known here. A header
// with neither adds nothing.
void report_unmapped_header_values(std::string_view document, const CgmesModelHeader& header,
                                   CgmesFindings& findings) {
  if (!header.other_properties.empty()) {
    std::map<std::string, std::size_t> counts;
    // Counting by name folds repeats together: a property stated three times appears once with
    // (3), and adds 3 to the total.
    for (const CgmesProperty& property : header.other_properties) ++counts[std::string(property.name)];
    const auto [total, names] = counted_names(counts);
    findings.add(k_read_cgmes_field_unmapped,
                 core::str_cat("FullModel in `", document, "` has ", std::to_string(total),
                               " unmapped property value(s): ", names, "; fresh CGMES emission omits them"));
  }
  if (!header.nested_properties.empty()) {
    std::map<std::string, std::size_t> counts;
    for (const std::string& name : header.nested_properties) ++counts[name];
    const auto [total, names] = counted_names(counts);
    findings.add(k_read_cgmes_field_unmapped,
                 core::str_cat("FullModel in `", document, "` has ", std::to_string(total),
                               " property value(s) encoded as nested RDF/XML: ", names,
                               "; a header property reaches the electrical model as one text value and a nested "
                               "structure has no such spelling"));
  }
}

// The name must match exactly; a subclass that is not listed counts as unmapped even if its parent
// is listed.
bool is_mapped_class(std::string_view class_name) noexcept {
  return std::find(k_mapped_classes.begin(), k_mapped_classes.end(), class_name) != k_mapped_classes.end();
}

// Notes what the loaded objects state but the network does not hold. It relies on the `consumed`
// marks, so it has to run after the objects have been converted; earlier, values still to be used
// would be reported as lost. Objects of unmapped classes are counted by class, and unused values
// are grouped by class and property, so a large set yields a few findings instead of one per
// value.
void report_unmapped_fields(const CgmesObjectStore& store, CgmesFindings& findings) {
  // The exceptions for the library's own output apply only when no other authority occurs in the
  // set. A mixed set, or one with no own authority, gets the full report.
  const bool own_writer = store.own_authority_seen() && !store.other_authority_seen();
  // `values` counts statements and `identities` counts objects, so one object that states a
  // property twice adds 2 to the first and 1 to the second. The identities are views into the
  // store.
  struct Group {
    std::size_t values = 0;
    std::vector<std::string_view> identities;
  };
  // Ordered maps keep the findings in byte order of the names, independent of the order in which
  // the documents were loaded.
  std::map<std::string_view, std::size_t> unmapped_classes;
  // Unmapped classes whose objects state literal values of their own (an EnergySource's power): those
  // values are reported field by field below, and the class note does not claim there are none.
  std::set<std::string_view> classes_with_values;
  std::map<std::pair<std::string_view, std::string_view>, Group> groups;
  const auto add_to_group = [&](const CgmesObject& object, const CgmesProperty& property) {
    Group& group = groups[{object.class_name, property.name}];
    ++group.values;
    // Looking at the last identity is enough, because objects are visited one after another and
    // all values of one object arrive together.
    if (group.identities.empty() || group.identities.back() != object.identity) {
      group.identities.push_back(object.identity);
    }
  };
  const std::span<const CgmesObject> objects = store.objects();
  MappedClassCache mapped;
  for (std::size_t position = 0; position < objects.size(); ++position) {
    const CgmesObject& object = objects[position];
    if (!mapped.is_mapped(object.class_name)) {
      // In a set of the library's own making, region objects are left out entirely, not even
      // counted as unmapped.
      if (own_writer && (object.class_name == "GeographicalRegion" || object.class_name == "SubGeographicalRegion")) {
        continue;
      }
      ++unmapped_classes[object.class_name];
      for (const CgmesProperty& property : object.properties) {
        // References and the IdentifiedObject properties do not count as values of the object's
        // own: the class finding already says that identity metadata is retained. The `consumed`
        // mark plays no part for unmapped classes.
        if (property.value.is_reference() || property.name.starts_with("IdentifiedObject.")) continue;
        classes_with_values.insert(object.class_name);
        add_to_group(object, property);
      }
      continue;
    }
    for (std::size_t p = 0; p < object.properties.size(); ++p) {
      if (object.properties[p].value.consumed) continue;
      const CgmesProperty& property = object.properties[p];
      if (own_writer && is_own_writer_exclusion(object.class_name, property.name)) continue;
      if (property.name == "IdentifiedObject.mRID") {
        // An mRID that repeats the RDF identity loses nothing, so it is silent. The text is
        // trimmed and normalised first because the store's identity is compared in that form; an
        // mRID given as a reference is always reported.
        if (!property.value.is_reference() &&
            normalize_rdf_identity(trim_white_space(property.value.text)) == object.identity) {
          continue;
        }
        // A deviating mRID gets a finding of its own, since the message has to show both
        // identities.
        findings.add(k_read_cgmes_field_unmapped,
                     core::str_cat(object.class_name, " `", object.identity, "` property `IdentifiedObject.mRID` is ",
                                   rendered(property.value), ", but its RDF identity is `", object.identity,
                                   "`; a CIM object has one identity in the balanced calculation view, taken from the "
                                   "RDF identity, and fresh CGMES output replaces this mRID"));
        // Without this the mRID would be reported a second time in its field group.
        continue;
      }
      add_to_group(object, property);
    }
  }
  for (const auto& [class_name, count] : unmapped_classes) {
    // The class finding has two wordings. When the class has entries in `groups`, the text must
    // not say that its objects state no electrical value, and it points to the field findings that
    // the next loop adds. `record_unmapped_code` is dereferenced in both branches, so it must be
    // set whenever the set holds an unmapped class.
    if (classes_with_values.contains(class_name)) {
      findings.add(*findings.record_unmapped_code,
                   core::str_cat(std::to_string(count), " ", class_name,
                                 " object(s) have no representation in the balanced calculation view; their identity "
                                 "metadata is retained and the values they state are not (listed below)"));
      continue;
    }
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(std::to_string(count), " ", class_name,
                               " object(s) state no electrical value and no container the balanced calculation view "
                               "holds; their identity metadata is retained and nothing else"));
  }
  // Groups come out by class name and then by property name, after all class findings.
  for (const auto& [key, group] : groups) {
    std::string shown;
    // At most five identities are shown and the rest are counted: seven objects give five names
    // followed by " and 2 more". The separator closes and reopens the backticks, while the message
    // supplies the outermost pair, so a and b read [`a`, `b`].
    for (std::size_t i = 0; i < group.identities.size() && i < 5; ++i) {
      shown += core::str_cat(i == 0 ? "" : "`, `", group.identities[i]);
    }
    const std::string more = group.identities.size() > 5
                                 ? core::str_cat(" and ", std::to_string(group.identities.size() - 5), " more")
                                 : std::string();
    findings.add(k_read_cgmes_field_unmapped,
                 core::str_cat(std::to_string(group.identities.size()), " ", key.first, " object(s) state ",
                               std::to_string(group.values), " `", key.second,
                               "` value(s) that no field of the balanced calculation view holds (objects: [`", shown,
                               "`]", more, "); fresh CGMES output omits this field"));
  }
}

}  // namespace kelvane::tx
