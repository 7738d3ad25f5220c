// Complex matrices of the Kron reduction, held as rows of complex numbers (rows may differ in
// length), and their element-wise difference.
#pragma once

#include <complex>
#include <vector>

namespace kelvane::dist {

using ComplexMatrix = std::vector<std::vector<std::complex<double>>>;

// A minus B over their common shape: min(rows) rows, row i of min(length of A's row i, length of
// B's row i) elements, each the difference of real and of imaginary parts. Elements outside the
// common shape are ignored.
ComplexMatrix subtract_complex_matrices(const ComplexMatrix& a, const ComplexMatrix& b);

}  // namespace kelvane::dist
