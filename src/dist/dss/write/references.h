// The objects an OpenDSS property names (shapes, curves, codes, wire data, geometries, spectra,
// controlled elements), and the order that puts every object of the script after the objects it
// names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dist/dss/write/frame.h"

namespace kelvane::dist {

// One object a property value names: its class (ASCII lower case) and its name as written.
struct DssNamedObject {
  std::string class_name;
  std::string name;
  friend bool operator==(const DssNamedObject&, const DssNamedObject&) = default;
};

// The objects a property of an object of the class names, in written order: a single name or a
// list of names of the class the property takes (a shape, a curve, a code...), or "class.name"
// references to circuit elements; nothing for a property that names no object. Class and
// property are matched ignoring ASCII case.
// The property a kept object's value at `at`, written without a name, stands for, where that is
// the element a control or meter names first; none otherwise.
std::optional<std::string_view> dss_property_by_position(std::string_view class_name,
                                                         std::span<const UntypedProperty> props, std::size_t at);

std::vector<DssNamedObject> dss_named_objects(std::string_view class_name, std::string_view property,
                                              std::string_view value);

// `value` of a property of an object of the class with each object it names that the script
// writes under another name (one that holds a delimiter) named so; with `held_only`, only the
// objects the network holds (any other name stays as it is, and is quoted as written).
std::string with_written_names(const DssWriterState& state, std::string_view class_name, std::string_view property,
                               std::string value, bool held_only);

// Classes of objects that hold data other objects name, and of circuit elements, controls and
// meters, that the writer writes as kept (class words in lower case).
bool is_dss_data_class(std::string_view class_name) noexcept;
bool is_dss_element_class(std::string_view class_name) noexcept;

// Where the script holds its objects, the earliest first: kept data objects that need no circuit
// come before it, those that do (line codes, geometries) right after the sources, then the typed
// sections, then the kept elements, controls and meters.
enum class DssPlace : std::uint8_t { before_circuit, after_sources, typed, after_elements };

// The kept objects of each place in the order they are written: stored order, except that an
// object follows the kept objects of its place it names. A name the script does not define, and
// one the order cannot put first (a later place, a cycle), raises one EMIT.DSS.FIELD_DROPPED
// finding per reference. Sets the state's table of defined objects for `report_typed_references`.
struct DssKeptOrder {
  std::vector<const UntypedObject*> before_circuit;
  std::vector<const UntypedObject*> after_sources;
  std::vector<const UntypedObject*> after_elements;
};
DssKeptOrder order_kept_objects(DssWriterState& state, const MulticonductorNetworkTables& network);

// Enters an object the writer adds to the script (a derived code) among the defined objects.
void define_dss_object(DssWriterState& state, std::string_view class_name, std::string_view name, DssPlace place);

// Reports the names a kept property of a typed element gives that the script does not define
// before it (once per element, property and name); `at` is where the element is written (after
// every object of that place).
void report_typed_references(DssWriterState& state, std::string_view class_name, std::string_view name,
                             std::string_view property, std::string_view value, DssPlace at = DssPlace::typed);

}  // namespace kelvane::dist
