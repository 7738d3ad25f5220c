// Raw OpenDSS objects kept whole as untyped objects of the multiconductor network.
#pragma once

#include "dist/dss/raw.h"
#include "dist/model/records.h"

namespace kelvane::dist {

// The class, the name and every property in stored order (name when it has one, value text).
UntypedObject untyped_object_from_raw(const RawObject& object);

}  // namespace kelvane::dist
