// Complex matrix difference.
#include "dist/kron/complex_matrix.h"

#include <algorithm>

namespace kelvane::dist {

// Builds the difference row by row; cutting rows and columns to the shorter operand keeps each
// index inside both, so {{1, 2}} minus {{3}} gives {{-2}}.
ComplexMatrix subtract_complex_matrices(const ComplexMatrix& a, const ComplexMatrix& b) {
  const std::size_t rows = std::min(a.size(), b.size());
  ComplexMatrix out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t columns = std::min(a[i].size(), b[i].size());
    out[i].reserve(columns);
    for (std::size_t j = 0; j < columns; ++j) {
      out[i].emplace_back(a[i][j].real() - b[i][j].real(), a[i][j].imag() - b[i][j].imag());
    }
  }
  return out;
}

}  // namespace kelvane::dist
