// The two solution paths of the sensitivities, shared by sensitivity.cpp and the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "matrix/matrix/laplacian.h"
#include "matrix/matrix/matrix_error.h"
#include "matrix/matrix/sensitivity.h"
#include "matrix/matrix/triplet.h"

namespace kelvane::matrix::internal {

// Below this distance from 1 a row's transfer self-sensitivity marks it as islanding.
inline constexpr double k_islanding_tolerance = 1e-9;

// The dense PTDF (M x L, row-major) from the grounded matrix: a packed Cholesky factorisation, or,
// when a pivot is not accepted, Gauss-Jordan elimination with partial pivoting (SingularNetwork
// when no pivot is usable).
MatrixResult<std::vector<double>> dense_ptdf(const CsrMatrix& grounded, const SensitivityBranches& branches,
                                             const GroundedAxis& axis);

// The stored form of a dense PTDF: entries whose magnitude exceeds the tolerance, row by row.
CsrMatrix store_dense_ptdf(const std::vector<double>& ptdf, std::uint64_t rows, std::uint64_t cols,
                           double drop_tolerance);

// The LODF from the dense PTDF, row by row, without any dense M x M array.
CsrMatrix lodf_from_ptdf(const std::vector<double>& ptdf, const SensitivityBranches& branches,
                         const std::vector<bool>& bridges, double drop_tolerance);

// The sparse path: checks the susceptances, factorises the grounded matrix once and fills the
// matrices `outputs` asks for row by row (the other stays an empty 0 x 0 matrix), the blocks of
// solves spread over threads. The report's stage times are filled in.
MatrixResult<std::pair<CsrMatrix, CsrMatrix>> sparse_sensitivities(const SensitivityBranches& branches,
                                                                   const GroundedAxis& axis, double drop_tolerance,
                                                                   SensitivityOutputs outputs,
                                                                   SensitivityReport& report);

// The sparse path for one matrix, solved block by block on the caller's thread, its rows handed to
// `sink` in order as each block is solved. Checks and failures as `sparse_sensitivities`.
MatrixResult<SensitivityReport> sparse_sensitivity_rows(const SensitivityBranches& branches, const GroundedAxis& axis,
                                                        double drop_tolerance, SensitivityMatrixKind kind,
                                                        SensitivityRowSink& sink);

// Seconds since `start` on the steady clock.
double seconds_since(std::chrono::steady_clock::time_point start) noexcept;

}  // namespace kelvane::matrix::internal
