// Runtime to stored conversion of the balanced problem instances.
//
// A stored instance keeps the network (a further share, its missing element uids assigned on a
// copy when any is missing) and the instance's settings; what the builders derive from the
// network (the DC per-bus data) is never stored. The AC specifications are copied unchanged.
#pragma once

#include <optional>

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

core::Result<stored::DcPfInstance> encode_dc_pf_instance(const prob::DcPfInstance& instance);
core::Result<stored::AcPfInstance> encode_ac_pf_instance(const prob::AcPfInstance& instance);
core::Result<stored::DcOpfInstance> encode_dc_opf_instance(const prob::DcOpfInstance& instance);
core::Result<stored::AcOpfInstance> encode_ac_opf_instance(const prob::AcOpfInstance& instance);

// The stored value of an instance value; nothing when the value is not an instance. An initial
// operating point is not stored by this build: READ.MODULE.UNSUPPORTED "the module document value
// kind `kelvane.OperatingPoint<kelvane.BalancedNetwork>` is not available in this build".
std::optional<core::Result<stored::StoredValue>> runtime_instance_to_stored(const ModuleValue& value);

}  // namespace kelvane::facade
