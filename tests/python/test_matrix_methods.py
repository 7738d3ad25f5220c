"""Matrix, sensitivity and DC operator methods of the balanced network handle: signatures, option
texts, argument and network failures, and their results on small cases written for these tests."""

import os
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native
from matrix_reference import DcModel, admittance, assert_close, dense, read_case
from test_leaks import COUNTED, assert_kept_nothing, growth_over

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "matrix"
N = native._BalancedNetwork


def network(name):
    return native._KelModule._parse_path(str(DATA / name)).as_balanced_network()


@pytest.fixture(scope="module")
def meshed():
    return network("tap_and_impedance.m")


@pytest.fixture(scope="module")
def ring():
    return network("zero_impedance.m")


OPERATOR_METHODS = ("calc_dc_index_map", "calc_incidence_matrix", "calc_branch_susceptances",
                    "calc_branch_flow_matrix", "calc_bus_susceptance_matrix", "calc_branch_phase_shift_injection",
                    "calc_bus_phase_shift_injection")


@pytest.mark.parametrize("name, signature, doc", [
    ("ybus_parts", "($self, *, include_taps=True, include_shifts=True, skip_zero_impedance=False)",
     "`(Re(Y_bus), Im(Y_bus))` as two COO tuples. `skip_zero_impedance` as\nin `bprime`."),
    ("bprime", "($self, scheme=None, *, skip_zero_impedance=False)",
     "MATPOWER FDPF Bp matrix. `skip_zero_impedance=False` refuses a zero\nimpedance branch (`r` and `x` both "
     "zero); pass `True` to drop it\ninstead."),
    ("bdoubleprime", "($self, scheme=None, *, skip_zero_impedance=False)",
     "MATPOWER FDPF Bpp matrix. `skip_zero_impedance` as in `bprime`."),
    ("lacpf", "($self, *, include_taps=True, include_shifts=True, skip_zero_impedance=False)",
     "`skip_zero_impedance` as in `bprime`."),
    ("adjacency", "($self)", None),
    ("ptdf", "($self, formula=None, solver=None)", None),
    ("lodf", "($self, formula=None, solver=None)", None),
    ("_matrix_index_map", "($self, *, zero_resistance=False, skip_zero_impedance=False)",
     "Analysis identities for graph, sensitivity and admittance matrices."),
    ("calc_dc_index_map", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate the bus and branch axes the DC calculations share."),
    ("calc_incidence_matrix", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate the PowerModels branch by bus incidence matrix."),
    ("calc_branch_susceptances", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate the per branch susceptances."),
    ("calc_branch_flow_matrix", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate `Bf = diag(b) A`, branches by buses."),
    ("calc_bus_susceptance_matrix", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate `B = A' diag(b) A`, buses by buses."),
    ("calc_branch_phase_shift_injection", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate `b .* shift` in branch order."),
    ("calc_bus_phase_shift_injection", '($self, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate `A' (b .* shift)` in bus order."),
    ("calc_branch_flow_dc",
     '($self, voltage_angles, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate `-Bf * va + b .* shift` in active branch order."),
    ("calc_bus_injection_dc",
     '($self, voltage_angles, formula="series_susceptance", *, skip_zero_impedance=False)',
     "Calculate `-B * va + p_shift` in bus order."),
    ("weighted_laplacian", "($self, formula=None)", "Weighted Laplacian `L = -B` for the chosen formula."),
])
def test_signatures_and_docstrings(name, signature, doc):
    method = getattr(N, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


@pytest.mark.parametrize("call, message, note", [
    (lambda n: n.ybus_parts(True), "_BalancedNetwork.ybus_parts() takes 0 positional arguments but 1 was given",
     None),
    (lambda n: n.ybus_parts(include_taps=1), "'int' object is not an instance of 'bool'", "include_taps"),
    (lambda n: n.lacpf(include_shifts=None), "'None' is not an instance of 'bool'", "include_shifts"),
    (lambda n: n.bprime("xb", True), "_BalancedNetwork.bprime() takes from 0 to 1 positional arguments but 2 were "
     "given", None),
    (lambda n: n.bprime(scheme=3), "'int' object is not an instance of 'str'", "scheme"),
    (lambda n: n.bdoubleprime(skip_zero_impedance="yes"), "'str' object is not an instance of 'bool'",
     "skip_zero_impedance"),
    (lambda n: n.adjacency(1), "_BalancedNetwork.adjacency() takes no arguments (1 given)", None),
    (lambda n: n.ptdf(solver=b"dense"), "'bytes' object is not an instance of 'str'", "solver"),
    (lambda n: n._matrix_index_map(zero_resistance=0), "'int' object is not an instance of 'bool'",
     "zero_resistance"),
    (lambda n: n.calc_bus_susceptance_matrix(None), "'None' is not an instance of 'str'", "formula"),
    (lambda n: n.calc_dc_index_map(formula=None), "'None' is not an instance of 'str'", "formula"),
    (lambda n: n.calc_incidence_matrix(skip_zero_impedance=1), "'int' object is not an instance of 'bool'",
     "skip_zero_impedance"),
    (lambda n: n.calc_branch_flow_dc(), "_BalancedNetwork.calc_branch_flow_dc() missing 1 required positional "
     "argument: 'voltage_angles'", None),
    (lambda n: n.calc_bus_injection_dc("0.1"), "a str cannot be read as a sequence of items", "voltage_angles"),
    (lambda n: n.calc_branch_flow_dc(0.1), "'float' object is not an instance of 'Sequence'", "voltage_angles"),
    (lambda n: n.calc_branch_flow_dc([0.1, "x", 0, 0]), "must be real number, not str", "voltage_angles"),
    (lambda n: n.calc_branch_flow_dc([0, 0, 0, 0], None), "'None' is not an instance of 'str'", "formula"),
    (lambda n: n.weighted_laplacian(formula=1.5), "'float' object is not an instance of 'str'", "formula"),
    (lambda n: n.weighted_laplacian(skip_zero_impedance=False),
     "_BalancedNetwork.weighted_laplacian() got an unexpected keyword argument 'skip_zero_impedance'", None),
])
def test_argument_failures(meshed, call, message, note):
    with pytest.raises(TypeError) as caught:
        call(meshed)
    assert str(caught.value) == message
    assert not hasattr(caught.value, "code")
    if note:
        assert caught.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("call, message", [
    (lambda n: n.bprime("fdxb"), "unknown scheme \"fdxb\"; expected 'bx' or 'xb'"),
    (lambda n: n.bdoubleprime("xb "), "unknown scheme \"xb \"; expected 'bx' or 'xb'"),
    (lambda n: n.bprime("FD-X\tB"), "unknown scheme \"fdx\\tb\"; expected 'bx' or 'xb'"),
    (lambda n: n.ptdf("Series_Susceptance"), "unknown branch susceptance formula \"Series_Susceptance\"; expected "
     "'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'"),
    (lambda n: n.lodf("reactance", "nonsense"), "unknown branch susceptance formula \"reactance\"; expected "
     "'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'"),
    (lambda n: n.ptdf(solver=""), "unknown solver \"\"; expected 'auto', 'dense', or 'sparse'"),
    (lambda n: n.lodf(solver="Super-LU"), "unknown solver \"superlu\"; expected 'auto', 'dense', or 'sparse'"),
    (lambda n: n.calc_branch_susceptances("REACTANCE_ONLY"), "unknown branch susceptance formula "
     "\"REACTANCE_ONLY\"; expected 'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'"),
    (lambda n: n.weighted_laplacian("tap_adjusted_reactance\n"), "unknown branch susceptance formula "
     "\"tap_adjusted_reactance\\n\"; expected 'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'"),
])
def test_unknown_option_texts(call, message):
    # The options are read before the network is looked at: even one without a reference bus.
    for name in ("tap_and_impedance.m", "no_reference.m"):
        with pytest.raises(ValueError) as caught:
            call(network(name))
        assert str(caught.value) == message
        assert type(caught.value) is ValueError and not hasattr(caught.value, "code")


def test_option_spellings_select_the_same_matrices(meshed):
    stars = network("three_winding.raw")
    for scheme in ("XB", "x-b", "X_B", "_x-B_"):
        assert meshed.bprime(scheme) == meshed.bprime("xb")
        assert stars.bdoubleprime(scheme=scheme) == stars.bdoubleprime("xb")
    assert stars.bdoubleprime() == stars.bdoubleprime("bx") != stars.bdoubleprime("xb")
    assert meshed.bprime() == meshed.bprime(None) == meshed.bprime("bx") == meshed.bprime("B-X")
    assert meshed.bprime("xb") != meshed.bprime("bx")
    for solver in ("Dense", "DENSE", "d-e_n-s_e"):
        assert meshed.ptdf(solver=solver) == meshed.ptdf(None, "dense")
    assert meshed.lodf("series_susceptance", "Sparse")[3] == meshed.lodf()[3]
    assert meshed.weighted_laplacian(None) == meshed.weighted_laplacian() == \
        meshed.weighted_laplacian("series_susceptance")


def test_small_case_results(meshed):
    case = read_case(DATA / "tap_and_impedance.m")
    g, b = meshed.ybus_parts(include_taps=False)
    assert g[3] == b[3] == (4, 4)
    expected = admittance(case, taps=False)
    assert_close(dense(g), expected.real)
    assert_close(dense(b), expected.imag)
    assert meshed.lacpf(include_taps=False)[3] == (8, 8)
    assert dense(meshed.adjacency()).tolist() == [[0, 1, 1, 0], [1, 0, 1, 0], [1, 1, 0, 1], [0, 0, 1, 0]]

    bus_matrix = meshed.calc_bus_susceptance_matrix()
    laplacian = meshed.weighted_laplacian()
    assert laplacian[1:] == bus_matrix[1:]
    assert laplacian[0] == [-value for value in bus_matrix[0]]
    model = DcModel.of(case)
    assert meshed.calc_dc_index_map() == {
        "bus_ids": [1, 2, 3, 4], "branch_rows": [0, 1, 2, 4], "branch_ids": ["1-2", "2-3", "1-3", "3-4-2"],
        "skipped_branch_rows": []}
    assert list(meshed.calc_dc_index_map()) == ["bus_ids", "branch_rows", "branch_ids", "skipped_branch_rows"]
    assert meshed._matrix_index_map() == {"bus_ids": [1, 2, 3, 4], "branch_ids": ["1-2", "2-3", "1-3", "3-4-2"],
                                          "skipped_branch_rows": [], "merged_buses": [], "split_buses": []}
    zero = [0.0] * 4
    assert meshed.calc_branch_flow_dc(zero) == meshed.calc_branch_phase_shift_injection()
    assert meshed.calc_bus_injection_dc(voltage_angles=zero) == meshed.calc_bus_phase_shift_injection()
    assert_close(meshed.calc_bus_phase_shift_injection(), model.bus_shift())
    assert meshed.calc_bus_phase_shift_injection("reactance_only") == [0.0] * 4

    ptdf = meshed.ptdf()
    lodf = meshed.lodf()
    assert ptdf[3] == (4, 4) and lodf[3] == (4, 4)
    # Branch 3-4 is the only link of bus 4: a bridge whose LODF column holds only its -1.
    column = dense(lodf)[:, 3]
    assert column.tolist() == [0.0, 0.0, 0.0, -1.0]


@pytest.mark.parametrize("call", [
    lambda n: n.ybus_parts(),
    lambda n: n.bdoubleprime(),
    lambda n: n.lacpf(),
    lambda n: n.ptdf(formula="tap_adjusted_reactance"),
    lambda n: n.lodf("tap_adjusted_reactance", "sparse"),
])
def test_degenerate_tap(meshed, call):
    with pytest.raises(native.KelvaneDataError) as caught:
        call(meshed)
    assert caught.value.code == "BUILD.BRANCH.DEGENERATE_TAP"
    assert str(caught.value).startswith("branch row 1 has a tap ratio of 0.000")
    assert str(caught.value).endswith("1 too small to divide by")


def test_degenerate_tap_where_taps_are_not_used(meshed):
    assert meshed.ybus_parts(include_taps=False)
    assert meshed.bprime() and meshed.lacpf(include_taps=False) and meshed.ptdf()
    with pytest.raises(native.KelvaneDataError) as caught:
        meshed.calc_branch_susceptances("tap_adjusted_reactance")
    assert caught.value.code == "BUILD.OPERATOR.NOT_A_NUMBER"
    assert str(caught.value) == ("BUILD.OPERATOR.NOT_A_NUMBER: branch `2-3` states a tap the selected formula "
                                 "cannot divide by")


def test_zero_impedance_branch(ring):
    zero_impedance = ("BUILD.OPERATOR.ZERO_IMPEDANCE: zero impedance branch `2-3` has no finite DC operator row; "
                      "resolve it explicitly with merge_zero_impedance_buses or build with skip_zero_impedance")
    for name in OPERATOR_METHODS + ("weighted_laplacian",):
        with pytest.raises(native.KelvaneDataError) as caught:
            getattr(ring, name)()
        assert caught.value.code == "BUILD.OPERATOR.ZERO_IMPEDANCE" and str(caught.value) == zero_impedance
    index = ring.calc_dc_index_map(skip_zero_impedance=True)
    assert index["skipped_branch_rows"] == [1]
    assert index["branch_rows"] == [0, 3] and index["branch_ids"] == ["1-2", "1-3"]
    assert ring.calc_incidence_matrix(skip_zero_impedance=True)[3] == (2, 3)

    assert ring._matrix_index_map()["branch_ids"] == ["1-2", "2-3", "1-3"]
    assert ring._matrix_index_map(skip_zero_impedance=True) == {
        "bus_ids": [1, 2, 3], "branch_ids": ["1-2", "1-3"], "skipped_branch_rows": [1], "merged_buses": [], "split_buses": []}

    for call in (lambda: ring.ybus_parts(), lambda: ring.bprime("xb"), lambda: ring.ptdf()):
        with pytest.raises(native.KelvaneDataError) as caught:
            call()
        assert caught.value.code == "BUILD.BRANCH.ZERO_IMPEDANCE"
        assert str(caught.value) == "branch row 1 has a zero matrix denominator under the selected build options"
    g, b = ring.ybus_parts(skip_zero_impedance=True)
    assert b[3] == (3, 3)
    assert dense(ring.adjacency())[1, 2] == 1.0


def test_network_without_a_reference_bus():
    handle = network("no_reference.m")
    message = "BUILD.INSTANCE.NO_REFERENCE_BUS: the network states no reference (slack) bus"
    calls = [lambda n, name=name: getattr(n, name)() for name in OPERATOR_METHODS]
    calls += [lambda n: n.weighted_laplacian(), lambda n: n.calc_branch_flow_dc([0.0]),
              lambda n: n.calc_bus_injection_dc([], "reactance_only", skip_zero_impedance=True)]
    for call in calls:
        with pytest.raises(native.KelvaneDataError) as caught:
            call(handle)
        assert caught.value.code == "BUILD.INSTANCE.NO_REFERENCE_BUS" and str(caught.value) == message
    with pytest.raises(native.KelvaneDataError) as caught:
        handle.ptdf()
    assert caught.value.code == "BUILD.INDEX.UNGROUNDED_COMPONENT"
    # Matrices that need no reference bus are built.
    assert handle.ybus_parts()[0][3] == (3, 3)


def test_ungrounded_islands():
    # Buses 3-4 form an island without a reference; bus 5, which no branch reaches, needs none.
    handle = network("islands.m")
    for call in (handle.ptdf, handle.lodf, lambda: handle.ptdf(solver="sparse")):
        with pytest.raises(native.KelvaneDataError) as caught:
            call()
        assert caught.value.code == "BUILD.INDEX.UNGROUNDED_COMPONENT"
        assert str(caught.value) == ("1 connected component(s) have no reference (slack) bus to ground; DC "
                                     "sensitivities need at least one reference per island")
    assert handle.calc_bus_susceptance_matrix()[3] == (5, 5)


def test_a_bus_no_branch_reaches_needs_no_reference(tmp_path):
    # The islands case with its second branch out of service: buses 3, 4 and 5 stand alone. Their
    # PTDF columns are empty; the one branch carries every injection at bus 2 to the reference.
    text = (DATA / "islands.m").read_text()
    row = "3\t4\t0.01\t0.2\t0.02\t0\t0\t0\t0\t0\t1\t-360\t360;"
    assert row in text
    case = tmp_path / "islands.m"
    case.write_text(text.replace(row, row.replace("\t1\t-360", "\t0\t-360")))
    handle = native._KelModule._parse_path(str(case)).as_balanced_network()
    for solver in ("dense", "sparse"):
        ptdf = dense(handle.ptdf(solver=solver))
        np.testing.assert_allclose(ptdf, [[0, -1, 0, 0, 0]], atol=1e-15)
        assert dense(handle.lodf(solver=solver)).tolist() == [[-1.0]]


def test_voltage_angles_follow_the_bus_axis(meshed):
    for length in (3, 5):
        for method in (meshed.calc_branch_flow_dc, meshed.calc_bus_injection_dc):
            with pytest.raises(native.KelvaneDataError) as caught:
                method([0.0] * length)
            assert caught.value.code == "BUILD.INSTANCE.SHAPE_MISMATCH"
            assert str(caught.value) == (f"BUILD.INSTANCE.SHAPE_MISMATCH: voltage_angles has length {length}; "
                                         "expected 4 for the bus axis")
    # Any sequence of numbers that float() accepts.
    angles = np.array([0.1, 0, -0.1, 0.2])
    expected = meshed.calc_branch_flow_dc(angles.tolist())
    assert meshed.calc_branch_flow_dc(angles) == expected
    assert meshed.calc_branch_flow_dc(voltage_angles=(0.1, 0, -0.1, 0.2)) == expected


def test_three_winding_transformers_are_expanded_into_stars():
    handle = network("three_winding.raw")
    index = handle.calc_dc_index_map()
    assert index["bus_ids"] == [1, 2, 3, 4, 5, 6]
    assert index["branch_ids"][-3:] == ["3-4-5/winding:1", "3-4-5/winding:2", "3-4-5/winding:3"]
    assert handle._matrix_index_map()["bus_ids"] == [1, 2, 3, 4, 5, 6]
    for parts in handle.ybus_parts():
        assert parts[3] == (6, 6)
    assert handle.bprime()[3] == handle.adjacency()[3] == (6, 6)
    assert handle.lacpf()[3] == (12, 12)
    ptdf = dense(handle.ptdf())
    assert ptdf.shape == (6, 6)
    # Buses 4 and 5 hang on the star bus: an injection at bus 4 leaves over winding 2, towards the star.
    assert ptdf[4, 3] == pytest.approx(1.0, abs=1e-12)
    assert handle.lodf()[3] == (6, 6)
    with pytest.raises(native.KelvaneDataError, match="expected 6 for the bus axis"):
        handle.calc_bus_injection_dc([0.0] * 5)
    assert len(handle.calc_bus_injection_dc([0.0] * 6)) == 6


def test_calls_leave_the_handle_unchanged(meshed):
    before = meshed._matrix_index_map()
    first = meshed.calc_bus_susceptance_matrix("reactance_only")
    for _ in range(3):
        meshed.ptdf()
        meshed.calc_dc_index_map()
    assert meshed._matrix_index_map() == before
    assert meshed.calc_bus_susceptance_matrix("reactance_only") == first


def matrix_round(handle, ring):
    handle.ybus_parts()
    handle.bprime("xb")
    handle.lacpf()
    handle.ptdf(solver="sparse")
    handle.lodf()
    handle.calc_dc_index_map()
    handle.calc_bus_injection_dc([0.01] * 118)
    handle.weighted_laplacian("reactance_only")
    for failing in (lambda: ring.ptdf(), lambda: ring.calc_incidence_matrix(), lambda: handle.bprime("fdxb"),
                    lambda: handle.calc_branch_flow_dc([0.0])):
        try:
            failing()
        except (native.KelvaneError, ValueError):
            pass


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's quarantine holds freed memory on purpose")
@COUNTED
def test_repeated_matrix_calls_do_not_grow(public_data, ring):
    handle = native._KelModule._parse_path(str(public_data / "matpower" / "pglib_opf_case118_ieee.m")) \
        .as_balanced_network()
    growth = growth_over(lambda: matrix_round(handle, ring), 20, 150)
    # One leaked LODF of this case per round would add well over 30 MB.
    assert_kept_nothing(growth, 150, 1024 * 1024)
