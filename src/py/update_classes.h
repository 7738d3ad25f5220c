// `OperatingPointUpdate`, `NetworkUpdate`, `CalculationUpdate`, `UpdateChange`, `UpdateReport`:
// typed updates as Python objects and the report of one application.
#pragma once

#include "prob/update/update.h"
#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// A new `UpdateReport` object holding the report.
ObjectRef new_update_report_object(prob::UpdateReport report);

// The update held by an object of the class (precondition: it is one).
const prob::OperatingPointUpdate& operating_point_update_of(PyObject* object);
const prob::NetworkUpdate& network_update_of(PyObject* object);
const prob::CalculationUpdate& calculation_update_of(PyObject* object);

}  // namespace kelvane::py
