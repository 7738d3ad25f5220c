// The matrix, sensitivity and DC operator methods of `_BalancedNetwork`.
#pragma once

#include <span>

#include "py/python.h"

namespace kelvane::py {

// The method-table entries (without the end mark): `ybus_parts`, `bprime`, `bdoubleprime`,
// `lacpf`, `adjacency`, `ptdf`, `lodf`, `_matrix_index_map` and the DC operator methods
// `calc_dc_index_map`, `calc_incidence_matrix`, `calc_branch_susceptances`,
// `calc_branch_flow_matrix`, `calc_bus_susceptance_matrix`, `calc_branch_phase_shift_injection`,
// `calc_bus_phase_shift_injection`, `calc_branch_flow_dc`, `calc_bus_injection_dc` and
// `weighted_laplacian`.
std::span<const PyMethodDef> network_matrix_methods();

}  // namespace kelvane::py
