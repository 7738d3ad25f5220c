"""The balanced network handle: scalars, counts, topology, normalised copies, repr and record rows.

Real MATPOWER cases are checked against the test's own numpy parse of their matrices and a scipy
component count; small networks are written as module documents by the helpers below.
"""

import json
import math
import pathlib
import re

import numpy as np
import pytest
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components

import kelvane._kelvane as native

K = native._KelModule
N = native._BalancedNetwork
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
THREE_WINDING = DATA / "network" / "three_winding.raw"
LOCATED = DATA / "psse" / "sections_rev33.raw"

# --- Networks written as module documents ---


def bus(id, kind="PQ", **fields):
    return {"id": id, "kind": kind, "vm": 1.0, "va": 0.0, "base_kv": 100.0, "vmax": 1.1, "vmin": 0.9,
            "area": 1, "zone": 1, "extras": {}, **fields}


def branch(f, t, in_service=True, **fields):
    return {"from": f, "to": t, "r": 0.01, "x": 0.1, "b": 0.0, "rate_a": 0.0, "rate_b": 0.0, "rate_c": 0.0,
            "tap": 0.0, "shift": 0.0, "in_service": in_service, "angmin": -360.0, "angmax": 360.0, "extras": {},
            **fields}


def generator(at, **fields):
    return {"bus": at, "pg": 10.0, "qg": 0.0, "pmax": 50.0, "pmin": 0.0, "qmax": 20.0, "qmin": -20.0,
            "vg": 1.0, "mbase": 100.0, "in_service": True, **fields}


def storage(at, **fields):
    values = dict.fromkeys(["ps", "qs", "energy", "energy_rating", "charge_rating", "discharge_rating",
                            "charge_efficiency", "discharge_efficiency", "thermal_rating", "qmin", "qmax", "r",
                            "x", "p_loss", "q_loss"], 0.0)
    return {"bus": at, **values, "in_service": True, "extras": {}, **fields}


def hvdc(f, t, **fields):
    values = dict.fromkeys(["pf", "pt", "qf", "qt", "vf", "vt", "pmin", "pmax", "qminf", "qmaxf", "qmint",
                            "qmaxt", "loss0", "loss1"], 0.0)
    return {"from": f, "to": t, "in_service": True, **values, "extras": {}, **fields}


def document(sources=(), diagnostics=(), **data):
    body = {"name": "case", "base_mva": 100.0, "buses": [], "loads": [], "shunts": [], "branches": [],
            "generators": [], "storage": [], "hvdc": [], "source_format": "matpower", **data}
    doc = {"schema": "kel-ir", "version": 2, "producer": {"name": "tests", "version": "1"},
           "value": {"type": "kelvane.BalancedNetwork", "data": body}}
    if sources:
        doc["sources"] = list(sources)
    if diagnostics:
        doc["diagnostics"] = list(diagnostics)
    return K._deserialize_memory(json.dumps(doc).encode())


def network(**data):
    return document(**data).as_balanced_network()


# --- Class shape ---


def test_docstrings_and_signatures():
    assert N.n_islands.__doc__ == "The number of connected components, in power system terminology."
    assert N.reference_bus_index.__text_signature__ == "($self)"
    assert N.reference_bus_index.__doc__.endswith("one reference bus is present; for the multi-reference case use\n"
                                                  ":meth:`reference_bus_indices`.")
    assert N.reference_bus_indices.__doc__.startswith("Dense `[0, n)` indices of every reference (slack) bus")
    assert N.calc_connectivity_report.__text_signature__ == "($self)"
    assert N.to_normalized.__doc__ == (
        "A normalized, computation-ready copy of this case: per unit, radians,\nout-of-service filtered, bus types\n"
        "canonicalized. The raw case is unchanged; the result carries no retained\nsource, so writing it serializes "
        "the per-unit model rather than echoing.")
    assert N.to_normalized_with_options.__text_signature__ == (
        "($self, *, clamp_angle_bounds=False, angle_bound_pad=None)")
    assert N.storage.__doc__ == ("Complete storage rows using the balanced model's own serialized field\nnames. "
                                 "Returning copies keeps the native network immutable.")
    assert N.areas.__doc__ == "Complete area rows using the balanced model's own serialized field\nnames."
    for undocumented in ("name", "n_buses", "is_radial", "buses", "branches", "static_var_compensators"):
        assert getattr(N, undocumented).__doc__ is None, undocumented


def test_properties_are_read_only():
    handle = network(buses=[bus(1, "REF")])
    for name in ("name", "n_buses", "buses", "is_radial", "storage"):
        with pytest.raises(AttributeError):
            setattr(handle, name, 1)


# --- Scalars, counts and repr ---


def test_scalars_and_counts_of_a_read_case():
    handle = K._parse_path(str(LOCATED)).as_balanced_network()
    assert (handle.name, handle.base_mva, handle.base_frequency, handle.source_format) == (
        "SECTIONS TEST CASE", 100.0, 60.0, "psse")
    counts = {name: getattr(handle, "n_" + name) for name in (
        "buses", "branches", "generators", "loads", "shunts", "static_var_compensators", "switches", "storage",
        "hvdc", "transformers_3w", "areas")}
    rows = {name: len(getattr(handle, name)) for name in counts}
    assert counts == rows
    assert counts["transformers_3w"] == 1 and counts["hvdc"] == 2 and counts["areas"] == 2


@pytest.mark.parametrize("name, shown", [
    ("plain", '"plain"'),
    ('say "hi"', r'"say \"hi\""'),
    ("back\\slash", r'"back\\slash"'),
    ("tab\tcr\rlf\nnul\0", r'"tab\tcr\rlf\nnul\0"'),
    ("bell\x07", r'"bell\u{7}"'),
    ("café", '"café"'),
])
def test_repr_quotes_the_name(name, shown):
    handle = network(name=name, buses=[bus(1), bus(2)], branches=[branch(1, 2)], generators=[generator(1)])
    assert repr(handle) == f"BalancedNetwork(name={shown}, n_buses=2, n_branches=1, n_generators=1)"


# --- Topology ---

TOPOLOGY_CASES = [
    # buses, branches, switches: n_islands, is_radial, isolated buses
    ("no bus", [], [], [], 0, True, []),
    ("one bus", [bus(1)], [], [], 1, True, [0]),
    ("parallel pair", [bus(1), bus(2)], [branch(1, 2), branch(1, 2)], [], 1, False, []),
    ("one of the pair out", [bus(1), bus(2)], [branch(1, 2), branch(1, 2, False)], [], 1, True, []),
    ("both out", [bus(1), bus(2)], [branch(1, 2, False), branch(2, 1, False)], [], 2, True, [0, 1]),
    # A closed switch joins its two buses into one bus of the calculation; an open one joins nothing.
    ("closed switch only", [bus(1), bus(2)], [], [{"from": 1, "to": 2, "closed": True, "extras": {}}], 1, True, [0]),
    ("open switch only", [bus(1), bus(2)], [], [{"from": 1, "to": 2, "closed": False, "extras": {}}], 2, True,
     [0, 1]),
    ("closed switch beside a line", [bus(1), bus(2), bus(3)], [branch(1, 2), branch(2, 3)],
     [{"from": 3, "to": 1, "closed": True, "extras": {}}], 1, False, []),
    ("self loop", [bus(1), bus(2)], [branch(1, 1)], [], 2, False, [1]),
    ("out-of-service bus", [bus(1), bus(2, "ISOLATED"), bus(3)], [branch(1, 3)], [], 2, True, [1]),
]


@pytest.mark.parametrize("label, buses, branches, switches, islands, radial, isolated", TOPOLOGY_CASES,
                         ids=[case[0] for case in TOPOLOGY_CASES])
def test_topology(label, buses, branches, switches, islands, radial, isolated):
    handle = network(buses=buses, branches=branches, switches=switches)
    assert handle.n_islands == islands
    assert handle.is_radial is radial
    report = handle.calc_connectivity_report()
    assert list(report) == ["n_buses", "n_branches_in_service", "n_components", "isolated_buses"]
    merged = sum(s["closed"] for s in switches)  # each closed switch here joins two buses not yet joined
    assert report == {"n_buses": len(buses) - merged, "n_branches_in_service": sum(b["in_service"] for b in branches),
                      "n_components": islands, "isolated_buses": isolated}


@pytest.mark.parametrize("kinds, positions", [
    ([], []),
    (["PQ", "PV"], []),
    (["PQ", "REF", "PV"], [1]),
    (["REF", "PQ", "REF"], [0, 2]),
])
def test_reference_buses(kinds, positions):
    handle = network(buses=[bus(i + 1, kind) for i, kind in enumerate(kinds)])
    assert handle.reference_bus_indices() == positions
    if len(positions) == 1:
        assert handle.reference_bus_index() == positions[0]
        return
    with pytest.raises(native.KelvaneDataError) as caught:
        handle.reference_bus_index()
    assert caught.value.code == "BUILD.INDEX.REFERENCE_BUS_COUNT"
    assert str(caught.value) == f"expected exactly one reference (slack) bus, found {len(positions)}"


def test_three_winding_transformer_is_a_star_in_the_calculation_view():
    handle = K._parse_path(str(THREE_WINDING)).as_balanced_network()
    assert (handle.n_buses, handle.n_branches, handle.n_transformers_3w) == (3, 0, 1)
    assert handle.calc_connectivity_report() == {"n_buses": 4, "n_branches_in_service": 3, "n_components": 1,
                                                 "isolated_buses": []}
    assert handle.n_islands == 1 and handle.is_radial is True
    assert handle.reference_bus_indices() == [0] and handle.reference_bus_index() == 0
    # Rows show the network's own records only.
    assert [row["id"] for row in handle.buses] == [1, 2, 3] and handle.branches == []
    (transformer,) = handle.transformers_3w
    assert [winding["bus"] for winding in transformer["windings"]] == [1, 2, 3]
    assert transformer["in_service"] is True and len(transformer["z"]) == 3


# --- Real cases against numpy and scipy ---


def matpower_matrix(text, name):
    body = re.search(rf"mpc\.{name}\s*=\s*\[(.*?)\];", text, re.S).group(1)
    rows = []
    for line in body.splitlines():
        for piece in line.split("%")[0].split(";"):
            if piece.strip():
                rows.append([float(cell) for cell in piece.split()])
    return np.array(rows)


MATPOWER_CASES = ["case14.m", "pglib_opf_case14_ieee.m", "pglib_opf_case30_ieee.m", "pglib_opf_case118_ieee.m",
                  "pglib_opf_case300_ieee.m", "pglib_opf_case1354_pegase.m", "pglib_opf_case2746wp_k.m",
                  "pglib_opf_case2869_pegase.m", "pglib_opf_case10000_goc.m"]


def parsed_case(path):
    text = path.read_text()
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([^;]+);", text).group(1))
    return base, matpower_matrix(text, "bus"), matpower_matrix(text, "branch"), matpower_matrix(text, "gen")


def test_every_public_matpower_case_is_checked(public_data):
    assert sorted(path.name for path in (public_data / "matpower").glob("*.m")) == sorted(MATPOWER_CASES)


KINDS = {1: "PQ", 2: "PV", 3: "REF", 4: "ISOLATED"}


def column(rows, key):
    return np.array([row[key] for row in rows], dtype=float)


@pytest.mark.parametrize("name", MATPOWER_CASES)
def test_matpower_rows_and_topology_match_numpy(public_data, name):
    path = public_data / "matpower" / name
    base, bus_m, branch_m, gen_m = parsed_case(path)
    handle = K._parse_path(str(path)).as_balanced_network()
    assert handle.base_mva == base
    assert handle.detailed_connectivity is None

    buses = handle.buses
    assert [row["id"] for row in buses] == bus_m[:, 0].astype(int).tolist()
    assert [row["kind"] for row in buses] == [KINDS[int(code)] for code in bus_m[:, 1]]
    for key, col in (("vm", 7), ("va", 8), ("base_kv", 9), ("vmax", 11), ("vmin", 12)):
        np.testing.assert_array_equal(column(buses, key), bus_m[:, col], err_msg=key)
    for key, col in (("area", 6), ("zone", 10)):
        assert [row[key] for row in buses] == bus_m[:, col].astype(int).tolist()

    with_load = (bus_m[:, 2] != 0) | (bus_m[:, 3] != 0)
    loads = handle.loads
    assert [row["bus"] for row in loads] == bus_m[with_load, 0].astype(int).tolist()
    np.testing.assert_array_equal(column(loads, "p"), bus_m[with_load, 2])
    np.testing.assert_array_equal(column(loads, "q"), bus_m[with_load, 3])
    assert [row["in_service"] for row in loads] == (bus_m[with_load, 1] != 4).tolist()

    branches = handle.branches
    assert [(row["from_id"], row["to_id"]) for row in branches] == [
        (int(f), int(t)) for f, t in branch_m[:, :2]]
    for key, col in (("r", 2), ("x", 3), ("b", 4), ("rate_a", 5), ("rate_b", 6), ("rate_c", 7), ("tap", 8),
                     ("shift", 9), ("angmin", 11), ("angmax", 12)):
        np.testing.assert_array_equal(column(branches, key), branch_m[:, col], err_msg=key)
    np.testing.assert_array_equal(column(branches, "b_fr"), branch_m[:, 4] / 2)
    np.testing.assert_array_equal(column(branches, "b_to"), branch_m[:, 4] / 2)
    assert not column(branches, "g_fr").any() and not column(branches, "g_to").any()
    assert [row["in_service"] for row in branches] == (branch_m[:, 10] == 1).tolist()

    generators = handle.generators
    assert [row["bus"] for row in generators] == gen_m[:, 0].astype(int).tolist()
    for key, col in (("pg", 1), ("qg", 2), ("qmax", 3), ("qmin", 4), ("vg", 5), ("mbase", 6), ("pmax", 8),
                     ("pmin", 9)):
        np.testing.assert_array_equal(column(generators, key), gen_m[:, col], err_msg=key)
    assert [row["in_service"] for row in generators] == (gen_m[:, 7] == 1).tolist()
    caps = np.array([[math.nan if value is None else value for value in row["caps"]] for row in generators])
    expected_caps = np.full((len(generators), 11), math.nan)
    stated = min(gen_m.shape[1], 21) - 10
    expected_caps[:, :stated] = gen_m[:, 10:10 + stated]
    np.testing.assert_array_equal(caps, expected_caps)

    # Topology over the in-service branches of the parse.
    position = {int(number): index for index, number in enumerate(bus_m[:, 0])}
    live = branch_m[branch_m[:, 10] == 1]
    rows = np.array([position[int(f)] for f in live[:, 0]], dtype=int)
    cols = np.array([position[int(t)] for t in live[:, 1]], dtype=int)
    n = len(bus_m)
    graph = coo_matrix((np.ones(len(rows)), (rows, cols)), shape=(n, n))
    components, _ = connected_components(graph, directed=False)
    assert handle.n_islands == components
    assert handle.is_radial is (len(live) == n - components)
    degree = np.bincount(np.concatenate([rows, cols]), minlength=n)
    assert handle.calc_connectivity_report() == {
        "n_buses": n, "n_branches_in_service": len(live), "n_components": components,
        "isolated_buses": np.flatnonzero(degree == 0).tolist()}
    assert handle.reference_bus_indices() == np.flatnonzero(bus_m[:, 1] == 3).tolist()


@pytest.mark.parametrize("name", ["pglib_opf_case118_ieee.m", "pglib_opf_case1354_pegase.m"])
def test_normalized_case_is_per_unit_in_radians(public_data, name):
    path = public_data / "matpower" / name
    base, bus_m, _, _ = parsed_case(path)
    raw = K._parse_path(str(path)).as_balanced_network()
    before = raw.buses
    normalized = raw.to_normalized()
    assert raw.buses == before and raw.source_format == "matpower"
    assert normalized.source_format == "normalized"

    kept = bus_m[:, 1] != 4
    buses = normalized.buses
    assert [row["id"] for row in buses] == bus_m[kept, 0].astype(int).tolist()
    np.testing.assert_allclose(column(buses, "va"), np.deg2rad(bus_m[kept, 8]), rtol=1e-15, atol=0)

    with_load = kept & ((bus_m[:, 2] != 0) | (bus_m[:, 3] != 0))
    loads = normalized.loads
    assert [row["bus"] for row in loads] == bus_m[with_load, 0].astype(int).tolist()
    np.testing.assert_allclose(column(loads, "p"), bus_m[with_load, 2] / base, rtol=1e-15, atol=0)
    np.testing.assert_allclose(column(loads, "q"), bus_m[with_load, 3] / base, rtol=1e-15, atol=0)

    with_shunt = kept & ((bus_m[:, 4] != 0) | (bus_m[:, 5] != 0))
    shunts = normalized.shunts
    assert [row["bus"] for row in shunts] == bus_m[with_shunt, 0].astype(int).tolist()
    np.testing.assert_allclose(column(shunts, "g"), bus_m[with_shunt, 4] / base, rtol=1e-15, atol=0)
    np.testing.assert_allclose(column(shunts, "b"), bus_m[with_shunt, 5] / base, rtol=1e-15, atol=0)


# --- Normalised copies: options, failures and the diagnostics they carry ---


def normalizable():
    return network(buses=[bus(1, "REF"), bus(2)], branches=[branch(1, 2, angmin=-120.0, angmax=120.0)],
                   generators=[generator(1)])


@pytest.mark.parametrize("kwargs", [
    {},
    {"clamp_angle_bounds": False, "angle_bound_pad": -5.0},
    {"clamp_angle_bounds": True, "angle_bound_pad": 1.57},
    {"clamp_angle_bounds": np.bool_(True)},
    {"clamp_angle_bounds": True, "angle_bound_pad": 1},
    {"clamp_angle_bounds": True, "angle_bound_pad": np.float64(0.5)},
    {"angle_bound_pad": None},
])
def test_accepted_options(kwargs):
    copy = normalizable().to_normalized_with_options(**kwargs)
    assert type(copy) is N and copy.source_format == "normalized"


def test_clamping_uses_the_pad():
    clamped = normalizable().to_normalized_with_options(clamp_angle_bounds=True, angle_bound_pad=1)
    (row,) = clamped.branches
    assert (row["angmin"], row["angmax"]) == (-1.0, 1.0)
    (default,) = normalizable().to_normalized_with_options(clamp_angle_bounds=True).branches
    assert (default["angmin"], default["angmax"]) == (-1.0472, 1.0472)
    (unclamped,) = normalizable().to_normalized().branches
    assert unclamped["angmax"] == pytest.approx(math.radians(120.0))


@pytest.mark.parametrize("pad, shown", [
    (-5.0, "-5"), (0.0, "0"), (1.5707963267948966, "1.5707963267948966"), (2.0, "2"), (math.nan, "NaN"),
    (math.inf, "inf"), (-math.inf, "-inf"),
])
def test_refused_pads(pad, shown):
    with pytest.raises(native.KelvaneDataError) as caught:
        normalizable().to_normalized_with_options(clamp_angle_bounds=True, angle_bound_pad=pad)
    assert caught.value.code == "CANONICALIZE.NORMALIZE.INVALID_OPTION"
    assert str(caught.value) == f"invalid normalize option `angle_bound_pad`: {shown}"


@pytest.mark.parametrize("call, parameter", [
    (lambda h: h.to_normalized_with_options(clamp_angle_bounds=1), "clamp_angle_bounds"),
    (lambda h: h.to_normalized_with_options(clamp_angle_bounds=None), "clamp_angle_bounds"),
    (lambda h: h.to_normalized_with_options(angle_bound_pad="1.0"), "angle_bound_pad"),
    (lambda h: h.to_normalized_with_options(True), None),
    (lambda h: h.to_normalized_with_options(pad=1.0), None),
    (lambda h: h.to_normalized(1), None),
])
def test_argument_errors(call, parameter):
    with pytest.raises(TypeError) as caught:
        call(normalizable())
    assert not hasattr(caught.value, "code")
    if parameter:
        assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_a_failing_float_conversion_is_passed_on():
    class Broken:
        def __float__(self):
            raise ZeroDivisionError("no float here")

    with pytest.raises(ZeroDivisionError):
        normalizable().to_normalized_with_options(angle_bound_pad=Broken())


@pytest.mark.parametrize("data, code, message", [
    ({"base_mva": 0.0}, "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA", "base MVA must be a positive, finite number, got 0"),
    ({"base_mva": "NaN"}, "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA",
     "base MVA must be a positive, finite number, got NaN"),
    ({"generators": []}, "CANONICALIZE.NORMALIZE.NO_REFERENCE_BUS",
     "cannot establish a reference bus: a reference bus must host an in-service generator, and this case has none"),
])
def test_normalisation_failures(data, code, message):
    handle = network(**{"buses": [bus(1), bus(2)], "branches": [branch(1, 2)], "generators": [generator(1)],
                        **data})
    for call in (handle.to_normalized, handle.to_normalized_with_options):
        with pytest.raises(native.KelvaneDataError) as caught:
            call()
        assert caught.value.code == code and str(caught.value) == message


def spans_of(diagnostics):
    return [list(diagnostic.spans) for diagnostic in diagnostics]


def test_normalized_copies_keep_located_diagnostics_and_serialise():
    module = K._parse_path(str(LOCATED))
    source = module.diagnostics
    assert any(diagnostic.spans for diagnostic in source)
    handle = module.as_balanced_network()

    plain = K.from_balanced_network(handle.to_normalized())
    assert plain.diagnostics == source and spans_of(plain.diagnostics) == spans_of(source)

    with_notes = K.from_balanced_network(
        handle.to_normalized_with_options(clamp_angle_bounds=True)).diagnostics
    assert with_notes[:len(source)] == source
    notes = with_notes[len(source):]
    assert notes and {note.code for note in notes} <= {
        "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED", "CANONICALIZE.NORMALIZE.GEN_COST_ABSENT"}
    assert not any(note.spans for note in notes)

    text = plain._serialize_memory()["artifacts"][0]["data"]
    stored = json.loads(text)
    assert stored["producer"] == {"name": "kelvane", "version": "0.11.4"}
    assert [entry["id"] for entry in stored["sources"]] == ["/input"]
    assert "history" not in stored and "extensions" not in stored and "source_map" not in stored
    assert stored["value"]["data"]["source_format"] == "normalized"
    again = K._deserialize_memory(text)
    assert spans_of(again.diagnostics) == spans_of(source)


def test_diagnostics_lose_only_targets_the_copy_no_longer_has():
    sources = [{"id": "/input", "name": "case.m", "byte_length": 50},
               {"id": "side.csv", "name": "side.csv", "byte_length": 50},
               {"id": "unused.csv", "name": "unused.csv", "byte_length": 50}]
    diagnostic = {"severity": "warning", "code": "READ.PSSE.FIELD_DROPPED", "message": "m"}
    located = [{**diagnostic, "id": "d0", "target": "/buses/0", "spans": [
                    {"source": "side.csv", "byte_start": 1, "byte_end": 5}]},
               {**diagnostic, "id": "d1", "target": "/buses/2"},
               {**diagnostic, "id": "d2", "target": "/areas/0"}]
    module = document(sources=sources, diagnostics=located,
                      buses=[bus(1, "REF"), bus(2), bus(3, "ISOLATED")], branches=[branch(1, 2)],
                      generators=[generator(1)], areas=[{"number": 1, "net_interchange": 0.0, "tolerance": 0.0}])
    copy = K.from_balanced_network(module.as_balanced_network().to_normalized())
    assert [d.target for d in copy.diagnostics] == ["/buses/0", None, None]
    assert copy.diagnostics[0].spans == module.diagnostics[0].spans
    stored = json.loads(copy._serialize_memory()["artifacts"][0]["data"])
    assert [entry["id"] for entry in stored["sources"]] == ["side.csv"]


def test_a_case_without_diagnostics_gives_a_bare_envelope():
    copy = K.from_balanced_network(normalizable().to_normalized_with_options(clamp_angle_bounds=False))
    stored = json.loads(copy._serialize_memory()["artifacts"][0]["data"])
    assert "sources" not in stored and "history" not in stored
    assert [d.code for d in copy.diagnostics] == ["CANONICALIZE.NORMALIZE.GEN_COST_ABSENT"]
    assert K.from_balanced_network(normalizable().to_normalized()).diagnostics == []


# --- Summary rows ---


def test_summary_row_keys_and_values():
    handle = network(
        buses=[bus(7, "PV", vm="NaN", uid="b7")],
        loads=[{"bus": 7, "p": 1.5, "q": -0.5, "in_service": False, "extras": {}}],
        shunts=[{"bus": 7, "g": 0.0, "b": 19.0, "in_service": True, "section_count": 3, "extras": {}}],
        switches=[{"from": 7, "to": 7, "closed": False, "pf": 2.0, "extras": {}}],
        generators=[generator(7, caps={"ramp_30": 4.0}, cost={"model": 2, "startup": 1.0, "shutdown": 0.5,
                                                              "ncost": 2, "coeffs": [3.0, 4.0]},
                              active_power_control={"participate": True, "droop_percent": 4.0},
                              regulating_terminal={"equipment": {"component_type": "bus", "local_id": "b7"},
                                                   "terminal": 1}, regulated_bus=7)])
    (row,) = handle.buses
    assert list(row) == ["id", "kind", "vm", "va", "base_kv", "area", "zone", "vmax", "vmin", "uid"]
    assert row["id"] == 7 and row["kind"] == "PV" and row["uid"] == "b7"
    assert type(row["vm"]) is float and math.isnan(row["vm"])
    # A decoded network carries generated identifiers for the elements that had none.
    (load,) = handle.loads
    assert load == {"bus": 7, "p": 1.5, "q": -0.5, "in_service": False, "uid": load["uid"]}
    (shunt,) = handle.shunts
    assert shunt == {"bus": 7, "g": 0.0, "b": 19.0, "in_service": True, "section_count": 3, "uid": shunt["uid"]}
    (switch,) = handle.switches
    assert switch == {"from_id": 7, "to_id": 7, "closed": False, "thermal_rating": None, "current_rating": None,
                      "pf": 2.0, "qf": None, "pt": None, "qt": None, "uid": switch["uid"]}
    assert all(type(row["uid"]) is str for row in (load, shunt, switch))
    (gen,) = handle.generators
    assert list(gen) == ["bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase",
                         "in_service", "voltage_regulation_on", "regulated_bus", "regulating_terminal", "caps",
                         "cost", "active_power_control", "uid"]
    assert gen["caps"] == [None] * 8 + [4.0, None, None]
    assert list(gen["cost"].items()) == [("model", 2), ("startup", 1.0), ("shutdown", 0.5), ("ncost", 2),
                                         ("coeffs", [3.0, 4.0])]
    assert list(gen["active_power_control"].items()) == [
        ("participate", True), ("droop_percent", 4.0), ("participation_factor", None),
        ("minimum_target_active_power_mw", None), ("maximum_target_active_power_mw", None)]
    assert list(gen["regulating_terminal"].items()) == [
        ("equipment", {"component_type": "bus", "local_id": "b7"}), ("terminal", 1)]
    assert gen["regulated_bus"] == 7 and gen["energy_source"] == "other"


def test_a_generator_without_optional_data():
    (gen,) = network(buses=[bus(1)], generators=[generator(1)]).generators
    assert gen["caps"] == [None] * 11 and gen["cost"] is None and gen["active_power_control"] is None
    assert gen["regulating_terminal"] is None and gen["regulated_bus"] is None


CONTROL = {"mode": "voltage", "enabled": True, "controlled_bus": None, "tap_min": 0.9, "tap_max": 1.1,
           "band_min": 0.98, "band_max": 1.02, "ntp": 33, "mva_base": 100.0}


def test_branch_rows():
    handle = network(buses=[bus(1), bus(2)], branches=[
        branch(1, 2, b=0.04, name="line"),
        branch(1, 2, b=0.1, x=0.2, charging={"g_fr": 0.001, "b_fr": 0.02, "g_to": 0.0, "b_to": 0.03},
               control=CONTROL, solution={"pf": 1.0, "qf": 2.0, "pt": -1.0, "qt": -2.0},
               current_ratings={"c_rating_a": 5.0, "c_rating_b": 6.0, "c_rating_c": 7.0},
               rating_sets=[{"name": "summer", "rate_mva": 90.0}], uid="x"),
    ])
    split, charged = handle.branches
    assert list(split) == ["name", "from_id", "to_id", "r", "x", "b", "g_fr", "b_fr", "g_to", "b_to", "rate_a",
                           "rate_b", "rate_c", "rating_sets", "c_rating_a", "c_rating_b", "c_rating_c", "tap",
                           "shift", "in_service", "angmin", "angmax", "control", "pf", "qf", "pt", "qt", "uid"]
    assert (split["b"], split["g_fr"], split["b_fr"], split["g_to"], split["b_to"]) == (0.04, 0.0, 0.02, 0.0, 0.02)
    assert split["name"] == "line" and split["rating_sets"] == [] and split["control"] is None
    assert all(split[key] is None for key in ("pf", "qf", "pt", "qt", "c_rating_a", "c_rating_b", "c_rating_c"))
    assert (charged["b"], charged["g_fr"], charged["b_fr"], charged["g_to"], charged["b_to"]) == (
        0.05, 0.001, 0.02, 0.0, 0.03)
    assert 0.1 not in charged.values()
    assert charged["rating_sets"] == [{"name": "summer", "rate_mva": 90.0}]
    assert (charged["c_rating_a"], charged["pf"], charged["qt"], charged["uid"]) == (5.0, 1.0, -2.0, "x")
    assert list(charged["control"].items()) == [
        ("mode", "voltage"), ("enabled", True), ("controlled_bus", None), ("controlled_bus_on_winding_side", False),
        ("regulating_terminal", None), ("tap_min", 0.9), ("tap_max", 1.1), ("band_min", 0.98), ("band_max", 1.02),
        ("tap_position_count", 33), ("mva_base", 100.0), ("winding_connection_angle", None)]


def test_rows_are_fresh_copies():
    handle = network(buses=[bus(1)], hvdc=[hvdc(1, 1)])
    first = handle.buses
    first[0]["vm"] = 5.0
    assert handle.buses[0]["vm"] == 1.0 and handle.buses is not handle.buses
    links = handle.hvdc
    assert links == handle.hvdc and links[0] is not handle.hvdc[0]
    links[0]["pmax"] = 1.0
    assert handle.hvdc[0]["pmax"] == 0.0


# --- Complete rows ---


def test_complete_rows_follow_the_value_tree():
    handle = network(
        buses=[bus(1)],
        storage=[storage(1, energy="NaN", qmax="Infinity", extras={"b": -3, "a": 2.5, "c": "NaN"})],
        hvdc=[hvdc(1, 1, pmax="Infinity", pmin="-Infinity")],
        areas=[{"number": 4, "net_interchange": 1.5, "tolerance": 0.1, "area_type": "x"}])
    (unit,) = handle.storage
    assert list(unit) == sorted(unit) and list(unit).index("p_loss") < list(unit).index("ps")
    # Floats that are not finite reach Python as floats, as in the summary rows; a text in the
    # extras stays a text.
    assert math.isnan(unit["energy"]) and unit["qmax"] == math.inf and unit["current_rating"] is None
    assert "active_power_control" not in unit
    assert list(unit["extras"].items()) == [("a", 2.5), ("b", -3), ("c", "NaN")]
    (link,) = handle.hvdc
    assert link["pmax"] == math.inf and link["pmin"] == -math.inf and link["cost"] is None
    assert link["pmax"] * 0.5 == math.inf
    assert not {"converter1", "converter2", "converters_mode", "resistance_ohm"} & set(link)
    (area,) = handle.areas
    assert list(area.items()) == [("area_type", "x"), ("name", None), ("net_interchange", 1.5), ("number", 4),
                                  ("slack_bus", None), ("tolerance", 0.1)]
    assert handle.static_var_compensators == [] and handle.transformers_3w == []


def test_complete_rows_of_a_read_case():
    handle = K._parse_path(str(LOCATED)).as_balanced_network()
    (transformer,) = handle.transformers_3w
    assert list(transformer) == ["extras", "in_service", "mag_b", "mag_g", "name", "star_va", "star_vm", "uid",
                                 "windings", "z"]
    assert [list(z) for z in transformer["z"]] == [["base_mva", "r", "x"]] * 3
    assert "control" not in transformer["windings"][0] and "control" in transformer["windings"][1]
    assert [area["number"] for area in handle.areas] == [1, 2]
    assert all("extras" not in area for area in handle.areas)


# --- Source spans ---


def test_source_span_comparison():
    sources = [{"id": "/input", "name": "case.m", "byte_length": 10},
               {"id": "side.csv", "name": "side.csv", "byte_length": 10},
               {"id": "SIDE.csv", "name": "SIDE.csv", "byte_length": 10}]
    diagnostic = {"severity": "warning", "code": "READ.PSSE.FIELD_DROPPED", "message": "m"}
    module = document(sources=sources, diagnostics=[
        {**diagnostic, "id": "d0", "spans": [{"source": "side.csv", "byte_start": 1, "byte_end": 2}]},
        {**diagnostic, "id": "d1", "spans": [{"source": "side.csv", "byte_start": 1, "byte_end": 2},
                                             {"source": "SIDE.csv", "byte_start": 1, "byte_end": 2},
                                             {"source": "side.csv", "byte_start": 1, "byte_end": 3}]}])
    first, second = module.diagnostics
    span = first.spans[0]
    same, other_case, longer = second.spans
    assert span is not same and span == same and not span != same
    assert span != other_case and span != longer
    assert span != ("side.csv", 1, 2) and not span == ("side.csv", 1, 2)
    assert span.__eq__(("side.csv", 1, 2)) is NotImplemented
    with pytest.raises(TypeError):
        sorted([same, span])
    with pytest.raises(TypeError):
        span < same  # noqa: B015
