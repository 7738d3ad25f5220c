// Untyped objects from raw OpenDSS objects, and the kept text of objects a typed record stands for.
#include "dist/dss/untyped.h"

#include <map>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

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

core::json::ValueTree kept_objects_tree(std::span<const UntypedObject> objects) {
  // Class, then name: both keys ordered, as every object the records hold.
  std::map<std::string, std::map<std::string, const UntypedObject*>> by_class;
  for (const UntypedObject& object : objects) by_class[core::ascii_lower(object.class_name)][object.name] = &object;
  std::string text = "{";
  for (const auto& [class_name, named] : by_class) {
    if (text.size() > 1) text.push_back(',');
    core::json::append_json_string(text, class_name);
    text += ":{";
    bool first_object = true;
    for (const auto& [name, object] : named) {
      if (!first_object) text.push_back(',');
      first_object = false;
      core::json::append_json_string(text, name);
      text += ":[";
      for (std::size_t i = 0; i < object->props.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.push_back('[');
        if (object->props[i].name) {
          core::json::append_json_string(text, *object->props[i].name);
        } else {
          text += "null";
        }
        text.push_back(',');
        core::json::append_json_string(text, object->props[i].value);
        text.push_back(']');
      }
      text.push_back(']');
    }
    text.push_back('}');
  }
  text.push_back('}');
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  return tree.ok() ? std::move(tree).value() : core::json::ValueTree{};
}

std::vector<UntypedObject> kept_objects_of(const core::json::Value& value, std::string_view class_name) {
  std::vector<UntypedObject> out;
  if (!value.is_object()) return out;
  for (std::size_t c = 0; c < value.size(); ++c) {
    if (value.member_name(c) != class_name) continue;
    const core::json::Value named = value.member_value(c);
    if (!named.is_object()) continue;
    for (std::size_t n = 0; n < named.size(); ++n) {
      const core::json::Value props = named.member_value(n);
      if (!props.is_array()) continue;
      UntypedObject object{std::string(class_name), std::string(named.member_name(n)), {}};
      bool usable = !object.name.empty();
      for (std::size_t p = 0; usable && p < props.size(); ++p) {
        const core::json::Value pair = props.element(p);
        if (!pair.is_array() || pair.size() != 2 || !pair.element(1).is_string() ||
            !(pair.element(0).is_string() || pair.element(0).is_null())) {
          usable = false;
          break;
        }
        UntypedProperty property;
        if (pair.element(0).is_string()) property.name = std::string(pair.element(0).as_string());
        property.value = std::string(pair.element(1).as_string());
        object.props.push_back(std::move(property));
      }
      if (usable) out.push_back(std::move(object));
    }
  }
  return out;
}

}  // namespace kelvane::dist
