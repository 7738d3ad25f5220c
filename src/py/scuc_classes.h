// The 22 read-only AC SCUC view classes (`Residuals` and the `Scuc*` classes): each object holds
// its own copy of one record and converts a field on every attribute read.
#pragma once

#include "py/object_ref.h"
#include "py/scuc_records.h"

namespace kelvane::py {

// New view objects for the accessors of the module handle.
ObjectRef new_scuc_inputs_object(scuc::Inputs inputs);
ObjectRef new_residuals_object(scuc::Residuals residuals);
ObjectRef new_scuc_network_outputs_object(scuc::NetworkOutputs outputs);
ObjectRef new_scuc_device_outputs_object(scuc::DeviceOutputs outputs);

}  // namespace kelvane::py
