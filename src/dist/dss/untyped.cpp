// Untyped objects from raw OpenDSS objects.
#include "dist/dss/untyped.h"

namespace kelvane::dist {

UntypedObject untyped_object_from_raw(const RawObject& object) {
  UntypedObject untyped;
  untyped.class_name = object.class_name;
  untyped.name = object.name;
  untyped.props.reserve(object.properties.size());
  for (const RawProperty& property : object.properties) {
    untyped.props.push_back(UntypedProperty{
        property.name ? std::optional<std::string>{*property.name} : std::nullopt, std::string{property.value}});
  }
  return untyped;
}

}  // namespace kelvane::dist
