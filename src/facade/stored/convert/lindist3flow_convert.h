// Stored records of the LinDist3Flow instances: the base as given and the build options.
#pragma once

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

// The base (network shared, unchanged; objective and constraints copied) and the options. A base
// holding an initial point is refused: multiconductor operating points have no stored form in this
// build.
core::Result<stored::LinDist3FlowOpfInstance<dist::MulticonductorNetwork>> encode_lindist3flow_opf_instance(
    const prob::LinDist3FlowOpfInstance& instance);
core::Result<stored::LinDist3FlowPfInstance<dist::MulticonductorNetwork>> encode_lindist3flow_pf_instance(
    const prob::LinDist3FlowPfInstance& instance);

}  // namespace kelvane::facade
