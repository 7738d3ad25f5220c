"""The network matrices of the public MATPOWER cases against independent numpy/scipy computations."""

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import kelvane._kelvane as native
from matrix_reference import (
    FORMULAS,
    DcModel,
    SensitivityModel,
    adjacency,
    admittance,
    assert_close,
    bdoubleprime,
    bprime,
    bridges,
    check_coo,
    dense,
    lacpf,
    plain_decimal,
    read_case,
)

SMALL = ("14_ieee", "30_ieee", "118_ieee", "300_ieee")
SHIFTED = ("1354_pegase", "2869_pegase")


def case_path(public_data, name):
    return public_data / "matpower" / f"pglib_opf_case{name}.m"


@pytest.fixture(scope="module")
def loaded():
    """Case name -> (network handle, parsed case), read once per module."""
    cache = {}

    def load(public_data, name):
        if name not in cache:
            path = case_path(public_data, name)
            network = native._KelModule._parse_path(str(path)).as_balanced_network()
            cache[name] = (network, read_case(path))
        return cache[name]

    return load


@pytest.mark.parametrize("name", SMALL)
def test_admittance_fast_decoupled_linear_ac_and_adjacency(public_data, loaded, name):
    network, case = loaded(public_data, name)
    for taps, shifts in ((True, True), (False, True), (True, False)):
        g, b = network.ybus_parts(include_taps=taps, include_shifts=shifts)
        expected = admittance(case, taps=taps, shifts=shifts)
        assert_close(dense(g), expected.real)
        assert_close(dense(b), expected.imag)
        assert_close(dense(network.lacpf(include_taps=taps, include_shifts=shifts)), lacpf(case, taps, shifts))
    for scheme in ("bx", "xb"):
        assert_close(dense(network.bprime(scheme)), bprime(case, scheme))
        assert_close(dense(network.bdoubleprime(scheme)), bdoubleprime(case, scheme))
    assert np.array_equal(dense(network.adjacency()), adjacency(case))


@pytest.mark.parametrize("name", SMALL)
@pytest.mark.parametrize("formula", FORMULAS)
def test_dc_operators(public_data, loaded, name, formula):
    network, case = loaded(public_data, name)
    model = DcModel.of(case, formula)
    index = network.calc_dc_index_map(formula)
    assert index["bus_ids"] == [int(number) for number in case.bus[:, 0]]
    assert index["branch_rows"] == model.rows.tolist()
    assert index["skipped_branch_rows"] == []
    assert_close(dense(network.calc_incidence_matrix(formula)), model.incidence().toarray())
    assert_close(network.calc_branch_susceptances(formula), model.b)
    assert_close(dense(network.calc_branch_flow_matrix(formula)), model.flow_matrix().toarray())
    bus_matrix = dense(network.calc_bus_susceptance_matrix(formula))
    assert_close(bus_matrix, model.bus_matrix().toarray())
    assert_close(dense(network.weighted_laplacian(formula)), -model.bus_matrix().toarray())
    assert_close(network.calc_branch_phase_shift_injection(formula), model.branch_shift())
    assert_close(network.calc_bus_phase_shift_injection(formula=formula), model.bus_shift())
    angles = np.random.default_rng(len(case.bus)).uniform(-0.5, 0.5, case.n)
    assert_close(network.calc_branch_flow_dc(angles.tolist(), formula), model.flows(angles))
    assert_close(network.calc_bus_injection_dc(tuple(angles), formula), model.injections(angles))


@pytest.mark.parametrize("name", SHIFTED)
@pytest.mark.parametrize("formula", FORMULAS)
def test_phase_shifters_flows_and_injections(public_data, loaded, name, formula):
    network, case = loaded(public_data, name)
    model = DcModel.of(case, formula)
    shifts = network.calc_branch_phase_shift_injection(formula)
    assert_close(shifts, model.branch_shift())
    assert (np.count_nonzero(shifts) > 0) == (formula != "reactance_only")
    assert_close(network.calc_bus_phase_shift_injection(formula), model.bus_shift())
    angles = np.random.default_rng(7).uniform(-0.3, 0.3, case.n)
    assert_close(network.calc_branch_flow_dc(angles, formula), model.flows(angles))
    assert_close(network.calc_bus_injection_dc(angles, formula), model.injections(angles))
    zero = [0.0] * case.n
    assert network.calc_branch_flow_dc(zero, formula) == shifts


@pytest.mark.parametrize("name", SMALL)
def test_ptdf_and_lodf_in_full_on_the_dense_path(public_data, loaded, name):
    network, case = loaded(public_data, name)
    model = SensitivityModel.of(case)
    expected_ptdf = model.ptdf()
    ptdf = dense(network.ptdf(solver="dense"))
    assert_close(ptdf, expected_ptdf, rtol=1e-10)
    flags = bridges(case.n, model.f, model.t)
    expected_lodf = model.lodf_columns(expected_ptdf, range(len(model.f)), flags)
    lodf = dense(network.lodf(solver="dense"))
    assert_close(lodf, expected_lodf, rtol=1e-9)
    # Islanding outages (bridges, and rows that carry a whole transfer) hold only their -1.
    self_share = ptdf[np.arange(len(model.f)), model.f] - ptdf[np.arange(len(model.f)), model.t]
    islanding = flags | (np.abs(1.0 - self_share) < 1e-9)
    assert islanding.any()
    for o in np.flatnonzero(islanding):
        column = lodf[:, o]
        assert column[o] == -1.0 and np.count_nonzero(column) == 1
    # "auto" takes the dense path on these cases and gives the same matrices.
    assert network.ptdf() == network.ptdf(solver="dense")


@pytest.mark.parametrize("name", SMALL[:3])
def test_sparse_path_equals_the_dense_path(public_data, loaded, name):
    network, _ = loaded(public_data, name)
    for method in (network.ptdf, network.lodf):
        dense_result = dense(method(solver="dense"))
        sparse_result = dense(method(solver="sparse"))
        np.testing.assert_allclose(sparse_result, dense_result, rtol=0, atol=1e-9)


def test_series_capacitor_needs_the_dense_path(public_data, loaded):
    network, case = loaded(public_data, "300_ieee")
    model = SensitivityModel.of(case)
    first = int(np.flatnonzero(model.b <= 0)[0])
    with pytest.raises(native.KelvaneDataError) as caught:
        network.ptdf(solver="sparse")
    assert caught.value.code == "BUILD.SENSITIVITY.INVALID_OPTION"
    assert str(caught.value) == (
        "invalid DC sensitivity option: the sparse sensitivity solver requires positive finite branch "
        f"susceptances; branch {first} has {plain_decimal(model.b[first])}; use solver=dense for nonsingular "
        "indefinite cases")
    assert_close(dense(network.ptdf(solver="dense")), model.ptdf(), rtol=1e-10)


def test_sparse_path_on_a_large_case(public_data, loaded):
    network, case = loaded(public_data, "1354_pegase")
    model = SensitivityModel.of(case)
    ptdf = dense(network.ptdf())  # "auto": 1,353 grounded buses take the sparse path
    expected = model.ptdf()
    np.testing.assert_allclose(ptdf, expected, rtol=0, atol=1e-9 * np.abs(expected).max())

    lodf = check_coo(network.lodf()).tocsc()
    grounded, keep = model.grounded()
    factor = spla.splu(grounded)
    reduced = np.full(case.n, -1)
    reduced[keep] = np.arange(len(keep))
    flags = bridges(case.n, model.f, model.t)
    columns = np.random.default_rng(1354).choice(len(model.f), size=50, replace=False)
    for o in columns:
        rhs = np.zeros(len(keep))
        if reduced[model.f[o]] >= 0:
            rhs[reduced[model.f[o]]] += 1.0
        if reduced[model.t[o]] >= 0:
            rhs[reduced[model.t[o]]] -= 1.0
        z = np.zeros(case.n)
        z[keep] = factor.solve(rhs)
        transfer = model.b * (z[model.f] - z[model.t])
        expected_column = np.zeros(len(model.f))
        if not flags[o] and abs(1.0 - transfer[o]) >= 1e-9:
            expected_column = transfer / (1.0 - transfer[o])
        expected_column[o] = -1.0
        np.testing.assert_allclose(lodf[:, o].toarray().ravel(), expected_column, rtol=0, atol=1e-8)
