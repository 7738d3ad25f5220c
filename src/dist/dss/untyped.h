// Raw OpenDSS objects kept whole as untyped objects of the multiconductor network, and the kept
// text of the objects a typed record stands for.
#pragma once

#include <span>
#include <string>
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

// The extras key under which a control profile with kept objects records what they stand for:
// the profile's typed values and the resources it controls, as `control_profile_signatures`
// gives them when the profile is read. The kept objects are written back only while the profile
// still gives that text (its value is as read); otherwise the writer works from the typed values.
inline constexpr std::string_view k_dss_kept_for_key = "dss_kept_for";
// Per control profile of the network (by position): its typed values and the names of the
// resources whose `control_profile` names it (ASCII case ignored), in network order, as one text.
std::vector<std::string> control_profile_signatures(const MulticonductorNetworkTables& network);

}  // namespace kelvane::dist
