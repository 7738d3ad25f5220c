// Raw OpenDSS objects kept whole as untyped objects of the multiconductor network, and the kept
// text of the objects a typed record stands for.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "dist/dss/raw.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// The class, the name and every property in stored order (name when it has one, value text).
UntypedObject untyped_object_from_raw(const RawObject& object);

// The extras key under which a typed record keeps the objects it was read from as written (an
// inverter control and the curves it names), and their form there: by lower-case class word, by
// name, the properties in stored order as [name or null, value] pairs.
inline constexpr std::string_view k_dss_kept_objects_key = "dss_kept";
core::json::ValueTree kept_objects_tree(std::span<const UntypedObject> objects);
// The kept objects of one lower-case class word; an entry of another form is passed over.
std::vector<UntypedObject> kept_objects_of(const core::json::Value& value, std::string_view class_name);

}  // namespace kelvane::dist
