// The type specifications of the class families, each defined in its family's file.
#pragma once

#include "py/classes.h"
#include "py/python.h"

namespace kelvane::py {

// `_BalancedNetwork`, `_MulticonductorNetwork` (network_classes.cpp).
PyType_Spec& network_class_spec(ClassId id);
// `_KelModule` (kel_module.cpp).
PyType_Spec& kel_module_class_spec();
// `ComponentId`, `Diagnostic`, `SourceSpan` (diagnostic_classes.cpp).
PyType_Spec& diagnostic_class_spec(ClassId id);
// The 21 `Scuc*` classes and `Residuals` (scuc_classes.cpp).
PyType_Spec& scuc_class_spec(ClassId id);
// `ActivePower`, `ReactivePower`, `ApparentPower` (power_classes.cpp).
PyType_Spec& power_class_spec(ClassId id);
// `OperatingPointUpdate`, `NetworkUpdate`, `CalculationUpdate`, `UpdateChange`, `UpdateReport`
// (update_classes.cpp).
PyType_Spec& update_class_spec(ClassId id);

}  // namespace kelvane::py
