// Untyped objects from raw OpenDSS objects, and the kept text of objects a typed record stands for.
#include "dist/dss/untyped.h"

#include <map>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::dist {

// A property without a name keeps nullopt here, which `kept_objects_tree` later writes as null, so
// a value given by position stays one. Values are copied as text and never read as numbers.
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

// Writes the objects as JSON text and parses that text into the tree. A class `XYCurve` object
// `c1` with npts=2 and an unnamed 3 becomes {"xycurve":{"c1":[["npts","2"],[null,"3"]]}}.
// `kept_objects_of` reads this form back, so the two must change together.
core::json::ValueTree kept_objects_tree(std::span<const UntypedObject> objects) {
  // Class, then name: both keys ordered, as every object the records hold.
  std::map<std::string, std::map<std::string, const UntypedObject*>> by_class;
  // The class is folded but the name is not: `C1` and `c1` stay two entries, while a second object
  // of the same class and exact name replaces the first. The map holds pointers into `objects`,
  // which outlives it.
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
  // A text that does not parse gives an empty tree, with no error passed on to the caller.
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  return tree.ok() ? std::move(tree).value() : core::json::ValueTree{};
}

// The class is compared exactly, so `class_name` must already be lower case, and the objects
// returned carry that word, not the spelling they were read with.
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
      // One malformed pair or an empty name drops the whole object, since an object with a
      // property missing would mean something else. An empty property array is still accepted.
      bool usable = !object.name.empty();
      for (std::size_t p = 0; usable && p < props.size(); ++p) {
        const core::json::Value pair = props.element(p);
        // The size is tested before the elements are looked at, so a short pair is refused without
        // reading past its end.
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

namespace {

// The trailing space ends the number, so 1 followed by 12 cannot read as 11 followed by 2.
// Signatures are compared as text, so another number style would make every stored one differ.
void append_signature_number(std::string& out, double value) {
  core::json::append_float(out, value, core::json::FloatStyle::stored);
  out.push_back(' ');
}
// The brackets keep neighbouring lists apart: {1, 2} then {3} differs from {1} then {2, 3}.
void append_signature_list(std::string& out, const FloatList& values) {
  out.push_back('[');
  for (double value : values) append_signature_number(out, value);
  out += "] ";
}
template <class Enum>
void append_signature_choice(std::string& out, const std::optional<Enum>& value) {
  // The enumerator's number goes into the text, so renumbering an enum changes signatures already
  // stored. The dash tells an absent choice from enumerator 0.
  out += value ? std::to_string(static_cast<unsigned>(*value)) : std::string("-");
  out.push_back(' ');
}
void append_signature_optional(std::string& out, const std::optional<double>& value) {
  if (value) {
    append_signature_number(out, *value);
  } else {
    // The dash holds the place: without it, a value in only the first of two optional fields would
    // give the same text as one in only the second.
    out += "- ";
  }
}

}  // namespace

std::vector<std::string> control_profile_signatures(const MulticonductorNetworkTables& network) {
  std::map<std::string, std::size_t, std::less<>> positions;
  std::vector<std::string> signatures(network.control_profiles.size());
  for (std::size_t i = 0; i < network.control_profiles.size(); ++i) {
    const DistControlProfile& profile = network.control_profiles[i];
    // The first profile of a folded name takes the resources; a later one that differs only in
    // case still gets its values, but no names.
    positions.try_emplace(core::ascii_lower(profile.name), i);
    std::string& out = signatures[i];
    if (profile.power_factor) {
      out += "pf ";
      append_signature_number(out, profile.power_factor->pf);
    }
    if (const auto& vv = profile.volt_var) {
      out += "vv ";
      append_signature_choice(out, vv->voltage_reference);
      append_signature_list(out, vv->breakpoints);
      append_signature_list(out, vv->q_limits);
      append_signature_choice(out, vv->q_unit);
      append_signature_choice(out, vv->q_ref);
      append_signature_optional(out, vv->p_min_for_q);
      append_signature_optional(out, vv->p_min_for_q_max);
    }
    if (const auto& vw = profile.volt_watt) {
      out += "vw ";
      append_signature_choice(out, vw->voltage_reference);
      append_signature_list(out, vw->breakpoints);
      append_signature_list(out, vw->p_limits);
      append_signature_choice(out, vw->p_unit);
      append_signature_choice(out, vw->p_ref);
    }
    // Written even for a profile with no values, it parts them from the resource names: a power
    // factor of 0.95 on pv1 and pv2 gives a text like "pf 0.95 of pv1 pv2".
    out += "of";
  }
  for (const DistIbr& ibr : network.ibrs) {
    if (!ibr.control_profile) continue;
    const auto found = positions.find(core::ascii_lower(*ibr.control_profile));
    if (found == positions.end()) continue;
    // Names go in as spelled and in network order, so renaming or reordering the resources changes
    // the signature too.
    signatures[found->second] += " " + ibr.name;
  }
  return signatures;
}

}  // namespace kelvane::dist
