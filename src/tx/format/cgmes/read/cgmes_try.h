// Early return of a failed CaseResult in the CGMES network builders.
#pragma once

#include <utility>

// Evaluates a CaseResult expression and returns its CaseError from the enclosing function on failure.
#define KEL_CGMES_TRY(expr)                           \
  do {                                                \
    if (auto kel_cgmes_result_ = (expr); !kel_cgmes_result_.ok()) { \
      return std::move(kel_cgmes_result_).error();    \
    }                                                 \
  } while (false)
