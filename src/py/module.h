// Entry point of the native module; everything else of the binding hangs off the execution step.
#pragma once

#include "py/python.h"

extern "C" PyMODINIT_FUNC PyInit__kelvane();
