// Stored records of the LinDist3Flow instances (the base as given and the build options) and the
// runtime instances rebuilt from them.
#pragma once

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

using StoredLinDist3FlowOpfInstance = stored::LinDist3FlowOpfInstance<dist::MulticonductorNetwork>;
using StoredLinDist3FlowPfInstance = stored::LinDist3FlowPfInstance<dist::MulticonductorNetwork>;

// The base as the multiconductor OPF encoder stores it (network shared, unchanged; objective and
// constraints copied; an initial point as its quantity map) and the options copied. The prepared
// base is never stored: reading back prepares the network again. An initial point's encoding
// failure is returned unchanged.
core::Result<StoredLinDist3FlowOpfInstance> encode_lindist3flow_opf_instance(
    const prob::LinDist3FlowOpfInstance& instance);
core::Result<StoredLinDist3FlowPfInstance> encode_lindist3flow_pf_instance(const prob::LinDist3FlowPfInstance& instance);

// The base decoded as a multiconductor OPF instance (its errors unchanged), then
// `build_lindist3flow_instance` with the stored options; the builder's refusal comes as
// READ.MODULE.INVALID "{code}: {message}".
core::Result<prob::LinDist3FlowOpfInstance> decode_lindist3flow_opf_instance(StoredLinDist3FlowOpfInstance stored);

// The formulation decoded as above, then the fixed-dispatch rule on it: no objective terms,
// `conductor_limits` none, `generator_capability` all (tested in this order; else
// BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED "a fixed-dispatch formulation must have no objective,
// enforce every generator's fixed capability bounds, and monitor rather than enforce conductor
// limits"), then `check_fixed_dispatch` on the prepared network. Both refusals come as
// READ.MODULE.INVALID "{code}: {message}".
core::Result<prob::LinDist3FlowPfInstance> decode_lindist3flow_pf_instance(StoredLinDist3FlowPfInstance stored);

}  // namespace kelvane::facade
