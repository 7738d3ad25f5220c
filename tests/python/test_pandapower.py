"""pandapower JSON: the fixture and the public files of other tools read and checked against the
test's own parse of their tables (per-unit values computed here with numpy) and against pandapower's
own view of the same files; written documents loaded and solved by pandapower and compared with a
power flow computed here (numpy/scipy Newton-Raphson)."""

import io
import json
import math
import pathlib
import re

import numpy as np
import pandapower as pp
import pandapower.networks as pn
import pandas as pd
import pytest
import scipy.sparse as sp
import scipy.sparse.csgraph as csgraph
import scipy.sparse.linalg as spla

import kelvane._kelvane as native
import matrix_reference

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "pandapower"
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "pandapower"
FILES = [FIXTURES / "small.json"] + sorted(PUBLIC.glob("*.json"))


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def as_float(value):
    return {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}.get(value, value)


def tables(path):
    """The document's frames as {table: list of row dicts keyed by column, with `_index`}."""
    document = json.loads(path.read_text())
    members = document["_object"]
    if isinstance(members, str):
        members = json.loads(members)
    out = {"_members": members}
    for name, value in members.items():
        if isinstance(value, dict) and value.get("_class") == "DataFrame":
            split = json.loads(value["_object"])
            out[name] = [dict(zip(split["columns"], row), _index=index)
                         for row, index in zip(split["data"], split["index"])]
    return out


def number(row, column, default):
    value = row.get(column)
    return default if value is None or isinstance(value, (str, bool)) else float(value)


def expected_lines(frames, sn_mva, f_hz):
    """r, x, b of each line row on the network base."""
    kv = {row["_index"]: float(row["vn_kv"]) for row in frames["bus"]}
    rows = frames.get("line", [])
    base = np.array([kv[row["from_bus"]] ** 2 / sn_mva for row in rows])
    length = np.array([number(row, "length_km", 1.0) for row in rows])
    parallel = np.array([max(number(row, "parallel", 1.0), 0) or 1.0 for row in rows])
    r = length * np.array([number(row, "r_ohm_per_km", 0.0) for row in rows]) / base / parallel
    x = length * np.array([number(row, "x_ohm_per_km", 0.0) for row in rows]) / base / parallel
    b = length * np.array([number(row, "c_nf_per_km", 0.0) for row in rows]) * 1e-9 * 2 * np.pi * f_hz * base * parallel
    return r, x, b


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_tables_read_as_their_formulas_say(path):
    handle = K._parse_path(str(path))
    data = network(handle)
    frames = tables(path)
    members = frames["_members"]
    sn_mva = float(members.get("sn_mva", 1.0))
    f_hz = float(members.get("f_hz", 50.0))
    assert data["base_mva"] == sn_mva
    assert data["base_frequency"] == f_hz

    # The buses the read adds (the far side of an open switch) follow the source's.
    buses = data["buses"][: len(frames["bus"])]
    assert [bus["id"] for bus in buses] == [row["_index"] + 1 for row in frames["bus"]]
    assert all(bus["id"] > buses[-1]["id"] for bus in data["buses"][len(buses):])
    assert [bus["base_kv"] for bus in buses] == [float(row["vn_kv"]) for row in frames["bus"]]
    slack = {row["bus"] + 1 for row in frames.get("ext_grid", []) if row.get("in_service", True)}
    slack |= {row["bus"] + 1 for row in frames.get("gen", []) if row.get("slack")}
    in_service = {row["_index"] + 1 for row in frames["bus"] if row.get("in_service", True)}
    assert {bus["id"] for bus in buses if bus["kind"] == "REF"} == slack & in_service

    r, x, b = expected_lines(frames, sn_mva, f_hz)
    lines = data["branches"][: len(r)]
    np.testing.assert_allclose([line["r"] for line in lines], r, rtol=1e-12)
    np.testing.assert_allclose([line["x"] for line in lines], x, rtol=1e-12)
    np.testing.assert_allclose([line["b"] for line in lines], b, rtol=1e-12, atol=0)
    assert len(data["branches"]) == (len(r) + len(frames.get("trafo", [])) + len(frames.get("impedance", []))
                                     + 3 * len(frames.get("trafo3w", [])))

    loads = frames.get("load", [])
    np.testing.assert_allclose([load["p"] for load in data["loads"]],
                               [number(row, "p_mw", 0) * number(row, "scaling", 1.0) for row in loads], rtol=1e-12)
    tables_order = [frames.get(name, []) for name in ("gen", "ext_grid", "sgen")]
    assert len(data["generators"]) == sum(len(rows) for rows in tables_order)
    assert [gen["bus"] for gen in data["generators"]] == [row["bus"] + 1 for rows in tables_order for row in rows]
    codes = [d.code for d in handle.diagnostics]
    assert all(code.startswith("READ.PANDAPOWER.") for code in codes)


def test_fixture_findings_and_records():
    handle = K._parse_path(str(FIXTURES / "small.json"))
    data = network(handle)
    messages = [d.message for d in handle.diagnostics]
    assert ("`trafo3w`: 1 three-winding transformer(s) read as pandapower's power flow models them: a star bus of "
            "their own and three two-winding transformer branches (high-voltage side to star, star to medium- and to "
            "low-voltage side)") in messages
    switch = tables(FIXTURES / "small.json")["switch"][0]
    assert [(s["from"], s["to"], s["closed"]) for s in data["switches"]] == [
        (switch["bus"] + 1, switch["element"] + 1, switch["closed"])]
    assert any(m.startswith("`line`: ") and "`name` (1 rows)" in m for m in messages)
    assert data["geo"]["space"] == "geographic"
    assert data["buses"][0]["location"]["x"] == 5.0
    zip_load = data["loads"][0]["voltage_model"]
    row = tables(FIXTURES / "small.json")["load"][0]
    assert zip_load["kind"] == "zip"
    assert zip_load["p_constant_impedance"] == pytest.approx(row["const_z_p_percent"] * row["p_mw"] / 100)
    assert zip_load["p_constant_current"] == pytest.approx(row["const_i_p_percent"] * row["p_mw"] / 100)
    assert zip_load["q_constant_impedance"] == pytest.approx(row["const_z_q_percent"] * row["q_mvar"] / 100)
    assert len(data["storage"]) == 1 and len(data["hvdc"]) == 1 and len(data["shunts"]) == 1
    costs = [gen.get("cost") for gen in data["generators"]]
    assert costs[0]["model"] == 2 and costs[1]["model"] == 1
    assert data["source_format"] == "pandapower-json"


def test_read_case_refuses_with_the_readers_message():
    text = json.dumps({"_class": "pandapowerNet", "_object": {"sn_mva": 0, "bus": {}}})
    with pytest.raises(Exception, match=r"`sn_mva` is not a positive number \(`0`\)"):
        K._parse_memory(text.encode(), "case.json", None)


# ---- Against pandapower ----

@pytest.mark.parametrize("case", ["example_simple", "case9", "case30", "mv_oberrhein"])
def test_peer_networks_saved_by_pandapower(case, tmp_path):
    net = getattr(pn, case)()
    path = tmp_path / f"{case}.json"
    pp.to_json(net, str(path))
    check_against_peer(pp.from_json(str(path)), path)


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_public_files_agree_with_pandapower(path):
    check_against_peer(pp.from_json(str(path)), path)


def check_against_peer(net, path):
    data = network(K._parse_path(str(path)))
    buses = data["buses"][: len(net.bus)]
    assert [bus["id"] for bus in buses] == [int(i) + 1 for i in net.bus.index]
    assert all(bus["id"] > int(net.bus.index.max()) + 1 for bus in data["buses"][len(net.bus):])
    np.testing.assert_array_equal([bus["base_kv"] for bus in buses], net.bus.vn_kv.to_numpy(float))
    kv = net.bus.vn_kv.loc[net.line.from_bus].to_numpy(float)
    base = kv**2 / net.sn_mva
    parallel = np.where(net.line.parallel.to_numpy(float) > 0, net.line.parallel.to_numpy(float), 1.0)
    length = net.line.length_km.to_numpy(float)
    lines = data["branches"][: len(net.line)]
    np.testing.assert_allclose([b["r"] for b in lines], length * net.line.r_ohm_per_km.to_numpy(float) / base / parallel, rtol=1e-12)
    np.testing.assert_allclose([b["x"] for b in lines], length * net.line.x_ohm_per_km.to_numpy(float) / base / parallel, rtol=1e-12)
    np.testing.assert_allclose([b["b"] for b in lines],
                               length * net.line.c_nf_per_km.to_numpy(float) * 1e-9 * 2 * np.pi * net.f_hz * base * parallel,
                               rtol=1e-12)
    np.testing.assert_allclose([load["p"] for load in data["loads"]],
                               (net.load.p_mw * net.load.scaling).to_numpy(float), rtol=1e-12)
    np.testing.assert_allclose([load["q"] for load in data["loads"]],
                               (net.load.q_mvar * net.load.scaling).to_numpy(float), rtol=1e-12)
    buses = [int(b) + 1 for table in (net.gen, net.ext_grid, net.sgen) for b in table.bus]
    assert [gen["bus"] for gen in data["generators"]] == buses
    np.testing.assert_allclose([gen["pg"] for gen in data["generators"][: len(net.gen)]],
                               (net.gen.p_mw * net.gen.scaling).to_numpy(float), rtol=1e-12)


# ---- Written documents ----

MATPOWER_CASES = sorted((PUBLIC.parent / "matpower").glob("*.m"))


def emit(handle):
    report = handle._emit_memory("pandapower-json")
    return report["artifacts"][0]["data"], report["diagnostics"]


def read_text(text):
    return K._parse_memory(text.encode() if isinstance(text, str) else text, "case.json", "pandapower-json")


def close(a, b, tolerance=1e-9):
    a, b = as_float(a), as_float(b)
    if a == b:
        return True
    return abs(a - b) <= tolerance * max(abs(a), abs(b))


def frames_of(text):
    members = json.loads(text)["_object"]
    return {name: json.loads(value["_object"]) for name, value in members.items()
            if isinstance(value, dict) and value.get("_class") == "DataFrame"}


@pytest.mark.parametrize("path", MATPOWER_CASES, ids=lambda p: p.name)
def test_matpower_cases_round_trip(path):
    original = network(K._parse_path(str(path)))
    text, _ = emit(K._parse_path(str(path)))
    handle = read_text(text)
    back = network(handle)

    assert [b["id"] for b in back["buses"]] == [b["id"] for b in original["buses"]]
    for a, b in zip(original["buses"], back["buses"]):
        assert b["base_kv"] == (a["base_kv"] if as_float(a["base_kv"]) > 0 else 1.0)
        assert (b["vmin"], b["vmax"], b["zone"]) == (a["vmin"], a["vmax"], a["zone"])

    assert len(back["branches"]) == len(original["branches"])
    kv = {b["id"]: (b["base_kv"] if as_float(b["base_kv"]) > 0 else 1.0) for b in original["buses"]}
    lines = [a for a in original["branches"] if a["tap"] == 0 and a["shift"] == 0 and kv[a["from"]] == kv[a["to"]]]
    trafos = [a for a in original["branches"] if a not in lines]
    for a, b in zip(lines + trafos, back["branches"]):
        assert (a["from"], a["to"], a["in_service"]) == (b["from"], b["to"], b["in_service"])
        assert close(a["r"], b["r"]) and close(a["x"], b["x"]) and close(a["shift"], b["shift"])
        assert close(a["tap"] if a["tap"] != 0 or a in lines else 1.0, b["tap"])
    for a, b in zip(lines, back["branches"]):
        assert close(a["b"], b["b"])
    charged = sum((as_float(a["b"]) != 0) * (2 if a.get("charging") is None else 1) for a in trafos)
    assert len(back["shunts"]) >= len(original["shunts"])
    if not any(a.get("charging") for a in trafos):
        assert len(back["shunts"]) == len(original["shunts"]) + charged

    assert [(l["bus"], l["p"], l["q"]) for l in back["loads"]] == [(l["bus"], l["p"], l["q"]) for l in original["loads"]]
    # pandapower keeps generators per table, read back in the order gen, ext_grid (the generators of
    # reference buses), sgen (those that hold no bus voltage: regulation off, or at a PQ bus, where
    # MATPOWER takes them as fixed P and Q).
    kinds = {b["id"]: b["kind"] for b in original["buses"]}
    tables = [2 if not g["voltage_regulation_on"] or kinds[g["bus"]] == "PQ" else 1 if kinds[g["bus"]] == "REF"
              else 0 for g in original["generators"]]
    in_tables = sorted(zip(tables, original["generators"]), key=lambda pair: pair[0])
    generators = back["generators"]
    assert len(generators) == len(in_tables)
    for (table, a), b in zip(in_tables, generators):
        for field in ("bus", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "mbase", "in_service"):
            assert a[field] == b[field], field
        assert (b["vg"], b["voltage_regulation_on"]) == ((1.0, False) if table == 2 else (a["vg"], True))
        if a.get("cost") and a["cost"]["model"] == 2 and len(a["cost"]["coeffs"]) == 3:
            assert b["cost"]["coeffs"] == a["cost"]["coeffs"]

    # A second write gives the same tables.
    again, _ = emit(handle)
    first, second = frames_of(text), frames_of(again)
    assert sorted(first) == sorted(second)
    for name in first:
        assert first[name]["columns"] == second[name]["columns"]
        assert len(first[name]["data"]) == len(second[name]["data"])
        for row_a, row_b in zip(first[name]["data"], second[name]["data"]):
            for x, y in zip(row_a, row_b):
                if isinstance(x, float) and isinstance(y, float):
                    assert close(x, y, 1e-12), (name, x, y)
                else:
                    assert x == y, (name, x, y)


def test_buses_zero_and_one_write_as_two_buses():
    case = "function mpc = c\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n0 3 0 0 0 0 1 1 0 110 1 1.1 0.9;\n1 1 10 0 0 0 1 1 0 110 1 1.1 0.9;\n];\nmpc.gen = [0 0 0 10 -10 1 100 1 100 0];\nmpc.branch = [0 1 0.01 0.1 0 0 0 0 0 0 1 -360 360];\n"
    written, diagnostics = emit(K._parse_memory(case.encode(), "c.m", "matpower"))
    messages = [d.message for d in diagnostics if d.code == "EMIT.PANDAPOWER.VALUE_SUBSTITUTED"]
    assert messages == ["1 bus number(s) cannot be written as their number minus one and take another index: "
                        "bus 0 reads back as 2"]
    back = network(read_text(written))
    assert [b["id"] for b in back["buses"]] == [2, 1]
    assert (back["branches"][0]["from"], back["branches"][0]["to"]) == (2, 1)
    # A lone bus 0 keeps index 0 and reads back as bus 1.
    lone = case.replace("1 1 10 0 0 0 1 1 0 110 1 1.1 0.9;\n", "").replace("[0 1 0.01 0.1 0 0 0 0 0 0 1 -360 360]", "[]")
    written, diagnostics = emit(K._parse_memory(lone.encode(), "c.m", "matpower"))
    assert [d.message for d in diagnostics if d.code == "EMIT.PANDAPOWER.VALUE_SUBSTITUTED"] == [
        "1 bus number(s) cannot be written as their number minus one and take another index: bus 0 reads back as 1"]
    assert [b["id"] for b in network(read_text(written))["buses"]] == [1]


def test_module_document_of_a_read_network_reads_back_equal():
    handle = K._parse_path(str(FIXTURES / "small.json"))
    document = handle._serialize_memory()["artifacts"][0]["data"]
    assert K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"] == document


# ---- Written documents solved by pandapower ----

def admittance(n, branches, shunts):
    """The bus admittance matrix (MATPOWER's makeYbus) of (f, t, r, x, y_fr, y_to, tap, shift) rows."""
    f, t, r, x, y_fr, y_to, tap, shift = (np.array(c) for c in zip(*branches)) if branches else [np.zeros(0)] * 8
    ys = 1.0 / (r + 1j * x)
    tau = np.where(tap == 0, 1.0, tap) * np.exp(1j * np.radians(shift))
    rows = np.r_[f, f, t, t].astype(int)
    cols = np.r_[f, t, f, t].astype(int)
    values = np.r_[(ys + y_fr) / (tau * np.conj(tau)), -ys / np.conj(tau), -ys / tau, ys + y_to]
    return (sp.csr_matrix((values, (rows, cols)), shape=(n, n)) + sp.diags(shunts)).tocsr()


class NoSolution(AssertionError):
    pass


def power_flow(n, base_mva, branches, shunts, injections, zip_loads, ref, pv, v0, tolerance=1e-8):
    """Newton-Raphson in polar form, MATPOWER conventions, over bus positions 0..n-1.

    branches: (f, t, r, x, y_fr, y_to, tap, shift_degrees); shunts: admittance per bus (p.u.);
    injections: complex constant-power injection per bus (p.u.); zip_loads: (current, impedance)
    complex load shares per bus drawn at |V| and |V|^2 (p.u.); ref, pv: bus positions; v0: start.
    """
    y = admittance(n, branches, shunts)
    f, t, r, x, y_fr, y_to, tap, shift = (np.array(c) for c in zip(*branches)) if branches else [np.zeros(0)] * 8
    current, impedance = zip_loads
    pvpq = np.r_[pv, np.setdiff1d(np.arange(n), np.r_[ref, pv])].astype(int)
    pq = pvpq[len(pv):]
    # Start from the magnitudes given and the angles of a DC power flow (phase shifts included).
    b = 1.0 / (np.where(x == 0, 1e-6, x) * np.where(tap == 0, 1.0, tap))
    incidence = sp.csr_matrix((np.r_[np.ones(len(f)), -np.ones(len(t))],
                               (np.r_[np.arange(len(f)), np.arange(len(t))], np.r_[f, t].astype(int))), shape=(len(f), n))
    bbus = (incidence.T @ sp.diags(b) @ incidence).tocsr()
    power = injections.real - incidence.T @ (b * -np.radians(shift))
    theta = np.zeros(n)
    theta[ref] = np.angle(v0[ref])
    if len(pvpq):
        theta[pvpq] = spla.spsolve(bbus[pvpq][:, pvpq].tocsc(), power[pvpq] - bbus[pvpq][:, ref] @ theta[ref])
    v = np.abs(v0) * np.exp(1j * theta)
    for _ in range(40):
        vm = np.abs(v)
        mismatch = v * np.conj(y @ v) - injections + current * vm + impedance * vm**2
        residual = np.r_[mismatch[pvpq].real, mismatch[pq].imag]
        if np.max(np.abs(residual)) < tolerance:
            return v
        ibus = y @ v
        unit = sp.diags(v / vm)
        ds_dvm = sp.diags(v) @ (y @ unit).conj() + sp.diags(np.conj(ibus)) @ unit
        ds_dvm = ds_dvm + sp.diags(current + 2 * impedance * vm)
        ds_dva = 1j * sp.diags(v) @ (sp.diags(ibus) - y @ sp.diags(v)).conj()
        ds_dvm, ds_dva = ds_dvm.tocsr(), ds_dva.tocsr()
        jacobian = sp.bmat([[ds_dva[pvpq][:, pvpq].real, ds_dvm[pvpq][:, pq].real],
                            [ds_dva[pq][:, pvpq].imag, ds_dvm[pq][:, pq].imag]], format="csc")
        step = spla.spsolve(jacobian, -residual)
        va, vm = np.angle(v), np.abs(v)
        va[pvpq] += step[: len(pvpq)]
        vm[pq] += step[len(pvpq):]
        v = vm * np.exp(1j * va)
    raise NoSolution(y)


def matpower_voltages(path):
    """Bus voltages of a MATPOWER case, from its own text, by bus number."""
    text = path.read_text()
    case = matrix_reference.read_case(path)
    bus, branch, gen = case.bus, case.branch, matrix_reference._matrix(text, "gen")
    position = {int(number): i for i, number in enumerate(bus[:, 0])}
    on = branch[branch[:, 10] != 0]
    branches = [(position[int(b[0])], position[int(b[1])], b[2], b[3], 0.5j * b[4], 0.5j * b[4], b[8], b[9]) for b in on]
    live = gen[gen[:, 7] > 0]
    injections = -(bus[:, 2] + 1j * bus[:, 3]) / case.base_mva
    np.add.at(injections, [position[int(g[0])] for g in live], (live[:, 1] + 1j * live[:, 2]) / case.base_mva)
    v0 = bus[:, 7] * np.exp(1j * np.radians(bus[:, 8]))
    regulated = {position[int(g[0])]: g[5] for g in live}
    for i, vg in regulated.items():
        v0[i] = vg * np.exp(1j * np.angle(v0[i]))
    ref = np.array([i for i in regulated if bus[i, 1] == 3], dtype=int)
    pv = np.array(sorted(i for i in regulated if bus[i, 1] == 2), dtype=int)
    if not len(ref) and len(pv):  # MATPOWER's rule: the first PV bus becomes the reference
        ref, pv = pv[:1], pv[1:]
    zeros = np.zeros(len(bus))
    shunts = (bus[:, 4] + 1j * bus[:, 5]) / case.base_mva
    try:
        v = power_flow(len(bus), case.base_mva, branches, shunts, injections, (zeros, zeros), ref, pv, v0)
    except NoSolution:
        return None, admittance(len(bus), branches, shunts), [int(number) for number in bus[:, 0]]
    return {int(number): v[i] for i, number in enumerate(bus[:, 0])}, None, None


def fused_buses(data):
    """Each bus number to the first bus, in bus order, of the group closed switches join it to, and
    the network's buses with one bus per group, of the strongest kind in it (REF, PV, PQ, ISOLATED)."""
    parent = {b["id"]: b["id"] for b in data["buses"]}

    def root(bus):
        while parent[bus] != bus:
            parent[bus] = parent[parent[bus]]
            bus = parent[bus]
        return bus

    for switch in data.get("switches") or []:
        if switch["closed"] and switch["from"] in parent and switch["to"] in parent:
            parent[root(switch["from"])] = root(switch["to"])
    first, strength = {}, {"REF": 3, "PV": 2, "PQ": 1, "ISOLATED": 0}
    for bus in data["buses"]:
        group = first.setdefault(root(bus["id"]), dict(bus))
        if strength[bus["kind"]] > strength[group["kind"]]:
            group["kind"] = bus["kind"]
    into = {bus["id"]: first[root(bus["id"])]["id"] for bus in data["buses"]}
    return into, list(first.values())


def network_voltages(data):
    """Bus voltages of a network value (its module document), by bus number; the buses closed
    switches join are one bus."""
    into, fused = fused_buses(data)
    buses = [b for b in fused if b["kind"] != "ISOLATED"]
    position = {b["id"]: i for i, b in enumerate(buses)}
    position = {number: position[group] for number, group in into.items() if group in position}
    base = data["base_mva"]
    branches = []
    for b in data["branches"]:
        if not b["in_service"] or b["from"] not in position or b["to"] not in position:
            continue
        ends = b["charging"] or {"g_fr": 0, "b_fr": b["b"] / 2, "g_to": 0, "b_to": b["b"] / 2}
        branches.append((position[b["from"]], position[b["to"]], b["r"], b["x"], ends["g_fr"] + 1j * ends["b_fr"],
                         ends["g_to"] + 1j * ends["b_to"], b["tap"], b["shift"]))
    n = len(buses)
    shunts, injections = np.zeros(n, complex), np.zeros(n, complex)
    current, impedance = np.zeros(n, complex), np.zeros(n, complex)
    for shunt in data["shunts"]:
        if shunt["in_service"] and shunt["bus"] in position:
            shunts[position[shunt["bus"]]] += (shunt["g"] + 1j * shunt["b"]) / base
    for load in data["loads"]:
        if not load["in_service"] or load["bus"] not in position:
            continue
        at, model = position[load["bus"]], load["voltage_model"]
        if model and model["kind"] == "zip":
            injections[at] -= (model["p_constant_power"] + 1j * model["q_constant_power"]) / base
            current[at] += (model["p_constant_current"] + 1j * model["q_constant_current"]) / base
            impedance[at] += (model["p_constant_impedance"] + 1j * model["q_constant_impedance"]) / base
        else:
            injections[at] -= (load["p"] + 1j * load["q"]) / base
    for unit in data["storage"]:  # pandapower's sign: a positive power charges the unit
        if unit["in_service"] and unit["bus"] in position:
            injections[position[unit["bus"]]] -= (unit["ps"] + 1j * unit["qs"]) / base
    assert not data["hvdc"]
    v0 = np.array([b["vm"] * np.exp(1j * np.radians(b["va"])) for b in buses])
    regulated = {}
    for g in data["generators"]:
        if not g["in_service"] or g["bus"] not in position:
            continue
        at = position[g["bus"]]
        injections[at] += (as_float(g["pg"]) + 1j * as_float(g["qg"])) / base
        if g["voltage_regulation_on"]:
            regulated[at] = g["vg"]
    for at, vg in regulated.items():
        v0[at] = vg * np.exp(1j * np.angle(v0[at]))
    ref = np.array([i for i in regulated if buses[i]["kind"] == "REF"], dtype=int)
    pv = np.array([i for i in regulated if buses[i]["kind"] != "REF"], dtype=int)
    # Buses without a path to a reference bus are not solved (pandapower leaves them unsupplied).
    graph = admittance(n, branches, np.zeros(n))
    _, component = csgraph.connected_components(graph != 0, directed=False)
    energized = np.isin(component, component[ref])
    keep = np.flatnonzero(energized)
    renumber = -np.ones(n, dtype=int)
    renumber[keep] = np.arange(len(keep))
    branches = [(renumber[b[0]], renumber[b[1]], *b[2:]) for b in branches if energized[b[0]]]
    v = power_flow(len(keep), base, branches, shunts[keep], injections[keep], (current[keep], impedance[keep]),
                   renumber[ref], renumber[pv[energized[pv]]], v0[keep])
    solved = {buses[i]["id"]: v[k] for k, i in enumerate(keep)}
    return {number: solved[group] for number, group in into.items() if group in solved}


def through_module_document(handle):
    """The value of a read as a module document read again: the writer works from the value."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def loaded_by_pandapower(text, tmp_path):
    written = tmp_path / "written.json"
    written.write_bytes(text if isinstance(text, bytes) else text.encode())
    return pp.from_json(str(written))


def solved_by_pandapower(text, tmp_path):
    net = loaded_by_pandapower(text, tmp_path)
    pp.runpp(net, calculate_voltage_angles=True, max_iteration=30, tolerance_mva=1e-10)
    assert net.converged
    return net, net.res_bus.vm_pu * np.exp(1j * np.radians(net.res_bus.va_degree))


def pandapower_admittance(net, numbers):
    """pandapower's own bus admittance matrix of a loaded network (per unit on its sn_mva), in the
    order of the given bus numbers (index = number - 1)."""
    with pytest.raises(pp.LoadflowNotConverged):
        pp.runpp(net, calculate_voltage_angles=True, max_iteration=30)
    from pandapower.pypower.makeYbus import makeYbus

    ppc = net._ppc
    y, _, _ = makeYbus(ppc["baseMVA"], ppc["bus"], ppc["branch"])
    order = net._pd2ppc_lookups["bus"][[number - 1 for number in numbers]]
    return y.tocsr()[order][:, order]


def peer_network_file(name, tmp_path):
    path = tmp_path / f"{name}.json"
    pp.to_json(getattr(pn, name)(), str(path))
    return path


MATPOWER_FIXTURES = FIXTURES.parent / "matpower"
WRITTEN_CASES = ([pytest.param(("network", name), id=name) for name in ("case9", "case14", "case30", "case57")]
                 + [pytest.param(("pandapower", path), id=path.name) for path in sorted(PUBLIC.glob("*.json"))]
                 + [pytest.param(("matpower", path), id=path.name) for path in MATPOWER_CASES]
                 + [pytest.param(("matpower", MATPOWER_FIXTURES / name), id=name)
                    for name in ("pq_bus_generator.m", "reference_out_of_service.m")])


@pytest.mark.parametrize("case", WRITTEN_CASES)
def test_written_file_runs_in_pandapower(case, tmp_path):
    """pandapower loads every written document and solves it to the power flow of the network written
    (for a MATPOWER case, computed from the case text itself) within 1e-6 pu."""
    kind, source = case
    path = peer_network_file(source, tmp_path) if kind == "network" else source
    handle = through_module_document(K._parse_path(str(path)))
    expected, matrix, numbers = matpower_voltages(path) if kind == "matpower" else (
        network_voltages(network(handle)), None, None)
    text, _ = emit(handle)
    assert b"const_z_percent" not in (text if isinstance(text, bytes) else text.encode())
    if expected is None:
        # A case without a power flow from its own start (pglib's flat profile): neither pandapower
        # nor the reference converges, so the written network's matrix is compared instead.
        got = pandapower_admittance(loaded_by_pandapower(text, tmp_path), numbers)
        difference = abs(got - matrix)
        assert difference.max() <= 1e-9 * abs(matrix).max()
        return
    net, voltages = solved_by_pandapower(text, tmp_path)
    index = {number: number - 1 for number in expected}
    got = voltages.loc[list(index.values())].to_numpy()
    np.testing.assert_allclose(got, list(expected.values()), rtol=0, atol=1e-6)


def matpower_case(bus, gen, branch):
    rows = lambda table: ";\n".join(" ".join(str(v) for v in row) for row in table)
    return (f"function mpc = c\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n{rows(bus)};\n];\n"
            f"mpc.gen = [\n{rows(gen)};\n];\nmpc.branch = [\n{rows(branch)};\n];\n").encode()


LINE = [0.01, 0.1, 0.02, 0, 0, 0, 0, 0, 1, -360, 360]


def test_pq_bus_generators_are_static_generators_with_their_output(tmp_path):
    """A generator on a PQ bus is an `sgen` with its P and Q (the bus is not held at its Vg), and the
    finding says that it reads back with its regulation off."""
    handle = K._parse_path(str(MATPOWER_FIXTURES / "pq_bus_generator.m"))
    text, diagnostics = emit(handle)
    net = loaded_by_pandapower(text, tmp_path)
    assert (len(net.gen), len(net.ext_grid), len(net.sgen)) == (0, 1, 1)
    assert net.sgen[["bus", "p_mw", "q_mvar"]].to_numpy().tolist() == [[2, 40.0, 10.0]]
    assert ("EMIT.PANDAPOWER.FIELD_DROPPED", "1 generator(s) at PQ buses written as static generators (sgen) with "
            "their P and Q, as MATPOWER holds them: they read back with voltage regulation off") in [
        (d.code, d.message) for d in diagnostics]
    back = network(read_text(text))
    assert [(g["bus"], g["voltage_regulation_on"]) for g in back["generators"]] == [(1, True), (3, False)]
    assert [b["kind"] for b in back["buses"]] == ["REF", "PQ", "PQ"]


def test_generators_with_two_set_points_on_one_bus_write_one(tmp_path):
    """pandapower refuses two voltage set points at a bus: the first in-service generator's is
    written for all of them, and pandapower holds the bus there."""
    bus = [[1, 3, 0, 0, 0, 0, 1, 1, 0, 230, 1, 1.1, 0.9], [2, 2, 50, 20, 0, 0, 1, 1, 0, 230, 1, 1.1, 0.9]]
    gen = [[1, 0, 0, 300, -300, 1.0, 100, 1, 300, 0], [2, 10, 0, 50, -50, 1.02, 100, 0, 60, 0],
           [2, 10, 0, 50, -50, 1.03, 100, 1, 60, 0], [2, 5, 0, 50, -50, 1.04, 100, 1, 60, 0]]
    handle = K._parse_memory(matpower_case(bus, gen, [[1, 2] + LINE]), "c.m", "matpower")
    text, diagnostics = emit(handle)
    assert [(d.code, d.message) for d in diagnostics if "set point" in d.message] == [
        ("EMIT.PANDAPOWER.VALUE_SUBSTITUTED", "1 generator voltage set point(s) written as the set point of the first "
         "in-service generator at their bus: pandapower holds one voltage set point per bus")]
    net, voltages = solved_by_pandapower(text, tmp_path)
    assert net.gen.vm_pu.tolist() == [1.02, 1.03, 1.03]
    assert abs(abs(voltages[1]) - 1.03) < 1e-9


def test_generators_beside_the_first_at_the_reference_bus_lose_their_set_point_with_a_finding(tmp_path):
    """Every voltage-holding generator of a reference bus is an ext_grid row, and pandapower's power
    flow shares the balance among them: the set points of those after the first are not held.
    Before, no finding said so."""
    bus = [[1, 3, 0, 0, 0, 0, 1, 1, 0, 230, 1, 1.1, 0.9], [2, 1, 150, 20, 0, 0, 1, 1, 0, 230, 1, 1.1, 0.9]]
    gen = [[1, 20, 0, 300, -300, 1.0, 100, 1, 300, 0], [1, 60, 0, 300, -300, 1.0, 100, 0, 300, 0],
           [1, 70, 0, 300, -300, 1.0, 100, 1, 300, 0], [1, 40.5, 0, 300, -300, 1.0, 100, 1, 300, 0]]
    handle = K._parse_memory(matpower_case(bus, gen, [[1, 2] + LINE]), "c.m", "matpower")
    text, diagnostics = emit(handle)
    assert [(d.code, d.message) for d in diagnostics if "ext_grid rows, whose" in d.message] == [
        ("EMIT.PANDAPOWER.FIELD_DROPPED", "2 generator(s) at a reference bus beside its first in-service one written "
         "as ext_grid rows, whose active power set points pandapower's power flow does not hold (its external grids "
         "share the balance): generator `bus-1-3` (bus 1, 70 MW), `bus-1-4` (bus 1, 40.5 MW)")]
    net, _ = solved_by_pandapower(text, tmp_path)
    assert len(net.ext_grid) == 4
    assert not np.isclose(net.res_ext_grid.p_mw[net.ext_grid.in_service].to_numpy(), [20, 70, 40.5]).all()


@pytest.mark.parametrize(("bus_types", "finding"), [
    ((3, 1, 2), ("EMIT.PANDAPOWER.VALUE_SUBSTITUTED", "reference bus(es) 1 have only out-of-service generators; bus "
                 "3, the first voltage-controlled bus with an in-service generator, is written as the slack (ext_grid), "
                 "as MATPOWER takes it as the reference")),
    ((3, 1, 1), ("EMIT.PANDAPOWER.REFERENCE_MISSING", "reference bus(es) 1 have only out-of-service generators and no "
                 "other bus has an in-service voltage-controlling generator: the pandapower net has no slack and "
                 "pandapower does not solve it")),
])
def test_reference_bus_whose_generators_are_out_of_service(bus_types, finding, tmp_path):
    bus = [[i + 1, kind, 20 * i, 5 * i, 0, 0, 1, 1, 0, 230, 1, 1.1, 0.9] for i, kind in enumerate(bus_types)]
    gen = [[1, 0, 0, 300, -300, 1.0, 100, 0, 300, 0], [3, 30, 5, 300, -300, 1.02, 100, 1, 300, 0]]
    handle = K._parse_memory(matpower_case(bus, gen, [[1, 2] + LINE, [2, 3] + LINE]), "c.m", "matpower")
    text, diagnostics = emit(handle)
    assert finding in [(d.code, d.message) for d in diagnostics]
    net = loaded_by_pandapower(text, tmp_path)
    if finding[0] == "EMIT.PANDAPOWER.REFERENCE_MISSING":
        with pytest.raises(UserWarning, match="No reference bus is available"):
            pp.runpp(net)
    else:
        assert net.ext_grid[["bus", "in_service"]].to_numpy().tolist() == [[0, False], [2, True]]
        pp.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-10)
        assert abs(net.res_bus.vm_pu[2] - 1.02) < 1e-9


def mixed_generation_network():
    """A pandapower network with every kind of generating element: a slack at an angle, a PV gen,
    static generators (one at the slack's bus), a storage unit charging, and a ZIP load."""
    net = pp.create_empty_network(sn_mva=10)
    buses = [pp.create_bus(net, vn_kv=kv) for kv in (110, 110, 20, 20, 20)]
    pp.create_ext_grid(net, buses[0], vm_pu=1.02, va_degree=-7.5, max_p_mw=80, min_p_mw=-80)
    pp.create_line_from_parameters(net, buses[0], buses[1], 12, 0.06, 0.4, 9, 0.6)
    pp.create_transformer_from_parameters(net, buses[1], buses[2], 40, 110, 20, 0.4, 12, 0, 0, shift_degree=0)
    pp.create_line_from_parameters(net, buses[2], buses[3], 4, 0.2, 0.35, 220, 0.3)
    pp.create_line_from_parameters(net, buses[3], buses[4], 3, 0.2, 0.35, 220, 0.3)
    pp.create_gen(net, buses[4], p_mw=6, vm_pu=1.01, min_q_mvar=-5, max_q_mvar=5, sn_mva=12)
    pp.create_sgen(net, buses[3], p_mw=3.5, q_mvar=-1.2, max_p_mw=4, min_p_mw=0, max_q_mvar=2, min_q_mvar=-2)
    pp.create_sgen(net, buses[0], p_mw=1.0, q_mvar=0.5)
    pp.create_storage(net, buses[2], p_mw=2.0, q_mvar=0.3, max_e_mwh=8, soc_percent=40, max_p_mw=3, min_p_mw=-3,
                      sn_mva=4)
    pp.create_load(net, buses[3], p_mw=9, q_mvar=3, const_z_p_percent=30, const_i_p_percent=20,
                   const_z_q_percent=10, const_i_q_percent=40)
    pp.create_load(net, buses[4], p_mw=4, q_mvar=1)
    return net


def test_static_generators_slack_and_storage_keep_their_tables_and_power_flow(tmp_path):
    net = mixed_generation_network()
    source = tmp_path / "source.json"
    pp.to_json(net, str(source))
    handle = through_module_document(K._parse_path(str(source)))
    text, diagnostics = emit(handle)
    written = loaded_by_pandapower(text, tmp_path)
    assert [len(written[t]) for t in ("ext_grid", "gen", "sgen", "storage")] == [1, 1, 2, 1]
    assert written.ext_grid.iloc[0][["vm_pu", "va_degree", "max_p_mw", "min_p_mw"]].tolist() == [1.02, -7.5, 80, -80]
    for table, columns in {"sgen": ["bus", "p_mw", "q_mvar", "in_service"],
                           "gen": ["bus", "p_mw", "vm_pu", "min_q_mvar", "max_q_mvar", "sn_mva"],
                           "storage": ["bus", "p_mw", "q_mvar", "sn_mva", "max_e_mwh", "soc_percent", "max_p_mw",
                                       "min_p_mw"]}.items():
        np.testing.assert_allclose(written[table][columns].to_numpy(float), net[table][columns].to_numpy(float),
                                   rtol=1e-12, err_msg=table)
    pp.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-10)
    pp.runpp(written, calculate_voltage_angles=True, tolerance_mva=1e-10)
    np.testing.assert_allclose(written.res_bus.vm_pu.to_numpy(), net.res_bus.vm_pu.to_numpy(), rtol=0, atol=1e-6)
    np.testing.assert_allclose(written.res_bus.va_degree.to_numpy(), net.res_bus.va_degree.to_numpy(), rtol=0,
                               atol=1e-5)
    # Read back, each generator is the one written.
    again = network(read_text(text))
    first = network(handle)
    assert again["generators"] == first["generators"]
    assert [b["va"] for b in again["buses"]] == [b["va"] for b in first["buses"]]
    storage_fields = ("bus", "ps", "qs", "energy_rating", "charge_rating", "discharge_rating", "thermal_rating")
    for a, b in zip(first["storage"], again["storage"]):
        assert all(close(a[k], b[k], 1e-12) for k in storage_fields)
    codes = [d.code for d in diagnostics]
    assert "EMIT.PANDAPOWER.RECORD_DROPPED" not in codes


def test_generators_that_change_table_order_are_reported():
    case = ("function mpc = c\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n1 3 0 0 0 0 1 1 0 110 1 1.1 0.9;\n"
            "2 2 10 0 0 0 1 1 0 110 1 1.1 0.9;\n];\nmpc.gen = [1 0 0 10 -10 1.01 250 1 100 0; 2 5 0 10 -10 1 100 1 50 0];\n"
            "mpc.branch = [1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360];\n")
    text, diagnostics = emit(K._parse_memory(case.encode(), "c.m", "matpower"))
    messages = [d.message for d in diagnostics if d.code == "EMIT.PANDAPOWER.VALUE_COLLAPSED"]
    assert messages == ["2 generator(s) change position: pandapower keeps generators in the tables gen, ext_grid and "
                        "sgen, which read back in that order"]
    back = network(read_text(text))["generators"]
    assert [(g["bus"], g["mbase"], g["vg"]) for g in back] == [(2, 100.0, 1.0), (1, 250.0, 1.01)]


def test_capability_columns_message(public_data):
    handle = K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m"))
    document = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    document["value"]["data"]["generators"][0]["caps"] = {"ramp_10": 5.0}
    _, diagnostics = emit(K._deserialize_memory(json.dumps(document).encode()))
    assert ("generator capability/ramp columns dropped for 1 generator(s): pandapower gen tables have no MATPOWER "
            "capability columns") in [d.message for d in diagnostics if d.code == "EMIT.PANDAPOWER.FIELD_DROPPED"]


def frame_member(columns, data, index):
    return {"_class": "DataFrame", "_module": "pandas.core.frame", "orient": "split",
            "_object": json.dumps({"columns": columns, "data": data, "index": index})}


BUS_FRAME = frame_member(["name", "vn_kv", "min_vm_pu"], [["b0", 110.0, 0.95], ["b1", 110.0, 0.95]], [0, 1])
LOAD_FRAME = frame_member(["bus", "p_mw", "q_mvar"], [[1, 5.0, 1.0]], [0])


def pandapower_text(members):
    """A pandapower document from (name, value) pairs, repeated names kept."""
    inner = ", ".join(f"{json.dumps(name)}: {json.dumps(value)}" for name, value in members)
    return ('{"_class": "pandapowerNet", "_module": "pandapower.auxiliary", "_object": {' + inner + "}}").encode()


REPEATED = [
    pytest.param([("f_hz", 60.0), ("f_hz", 50.0)], "pandapower network member `f_hz` is given 2 times; the earlier "
                 "value(s) were dropped", {"base_frequency": 50.0}, id="network value"),
    pytest.param([("load", LOAD_FRAME), ("load", frame_member(["bus", "p_mw"], [[0, 7.0]], [0]))],
                 "pandapower network member `load` is given 2 times; the earlier value(s) were dropped",
                 {"loads": [(1, 7.0)]}, id="second table"),
    pytest.param([("load", frame_member(["bus", "p_mw", "zz", "zz", "p_mw"], [[0, 1.0, "a", "b", 2.0]], [0]))],
                 "`load` table: column `p_mw` is given 2 times; one value per row is read and the others were dropped",
                 {"loads": [(1, 1.0)], "extras": {"zz": "b"}}, id="repeated columns"),
]


@pytest.mark.parametrize("members, message, expected", REPEATED)
def test_repeated_names_keep_the_value_the_reader_reads_and_say_so(members, message, expected):
    handle = K._parse_memory(pandapower_text([("bus", BUS_FRAME)] + members), "case.json", "pandapower-json")
    found = [d.message for d in handle.diagnostics if d.code == "READ.PANDAPOWER.FIELD_DROPPED"]
    assert message in found
    assert len([m for m in found if "given" in m]) == (2 if "extras" in expected else 1)
    data = network(handle)
    if "base_frequency" in expected:
        assert data["base_frequency"] == expected["base_frequency"]
    if "loads" in expected:
        assert [(l["bus"], l["p"]) for l in data["loads"]] == expected["loads"]
    if "extras" in expected:
        assert data["loads"][0]["extras"] == expected["extras"]


@pytest.mark.parametrize("row, cells", [(["b0", 110.0], 2), (["b0", 110.0, 0.95, 1], 4)], ids=["short", "long"])
def test_rows_of_another_length_than_the_columns_are_refused(row, cells):
    columns = ["name", "vn_kv", "min_vm_pu"]
    bus = frame_member(columns, [row, ["b1", 110.0, 0.95]], [0, 1])
    if cells > len(columns):  # pandas refuses a row longer than the columns too
        with pytest.raises(ValueError):
            pd.read_json(io.StringIO(bus["_object"]), orient="split")
    with pytest.raises(Exception, match=rf"`bus` table: row 0 has {cells} cell\(s\) for 3 column\(s\)"):
        K._parse_memory(pandapower_text([("bus", bus)]), "case.json", "pandapower-json")


# ---- Transformer magnetising ----

def magnetising_network():
    """Two transformers with iron losses and magnetising current: one at rated voltages with the
    default winding split, one off the bus voltages with a low-voltage tap and its own split."""
    net = pp.create_empty_network(sn_mva=100)
    hv, lv, lv2 = (pp.create_bus(net, kv) for kv in (110, 20, 20))
    pp.create_ext_grid(net, hv, vm_pu=1.0)
    pp.create_transformer_from_parameters(net, hv, lv, sn_mva=40, vn_hv_kv=110, vn_lv_kv=20, vkr_percent=0.3,
                                          vk_percent=12, pfe_kw=30, i0_percent=2.0,
                                          leakage_resistance_ratio_hv=0.5, leakage_reactance_ratio_hv=0.5)
    pp.create_transformer_from_parameters(net, hv, lv2, sn_mva=25, vn_hv_kv=115, vn_lv_kv=21, vkr_percent=0.5,
                                          vk_percent=10, pfe_kw=45, i0_percent=3.5, tap_side="lv", tap_neutral=0,
                                          tap_pos=-2, tap_step_percent=1.25, tap_changer_type="Ratio",
                                          leakage_resistance_ratio_hv=0.3, leakage_reactance_ratio_hv=0.8)
    pp.create_load(net, lv, p_mw=20, q_mvar=5)
    pp.create_load(net, lv2, p_mw=12, q_mvar=4)
    return net


def our_admittance(data):
    """The bus admittance matrix of a network value, built here from its branches and shunts."""
    position = {b["id"]: i for i, b in enumerate(data["buses"])}
    y = np.zeros((len(position), len(position)), complex)
    for b in data["branches"]:
        if not b["in_service"]:
            continue
        ends = b["charging"] or {"g_fr": 0, "b_fr": b["b"] / 2, "g_to": 0, "b_to": b["b"] / 2}
        ys = 1 / (b["r"] + 1j * b["x"])
        t = (b["tap"] or 1.0) * np.exp(1j * np.radians(b["shift"]))
        f, k = position[b["from"]], position[b["to"]]
        y[f, f] += (ys + ends["g_fr"] + 1j * ends["b_fr"]) / abs(t) ** 2
        y[f, k] -= ys / np.conj(t)
        y[k, f] -= ys / t
        y[k, k] += ys + ends["g_to"] + 1j * ends["b_to"]
    for s in data["shunts"]:
        if s["in_service"]:
            y[position[s["bus"]], position[s["bus"]]] += (s["g"] + 1j * s["b"]) / data["base_mva"]
    return y


def solved_voltages(net):
    pp.runpp(net, calculate_voltage_angles=True, max_iteration=30, tolerance_mva=1e-10)
    assert net.converged
    return (net.res_bus.vm_pu * np.exp(1j * np.radians(net.res_bus.va_degree))).to_numpy()


def test_transformer_magnetising_reads_as_pandapowers_own_admittance(tmp_path):
    net = magnetising_network()
    path = tmp_path / "magnetising.json"
    pp.to_json(net, str(path))
    data = network(K._parse_path(str(path)))
    peer = pp.from_json(str(path))
    solved_voltages(peer)
    from pandapower.pypower.makeYbus import makeYbus

    ppc = peer._ppc
    expected, _, _ = makeYbus(ppc["baseMVA"], ppc["bus"], ppc["branch"])
    order = peer._pd2ppc_lookups["bus"][peer.bus.index]
    expected = expected.toarray()[np.ix_(order, order)]
    np.testing.assert_allclose(our_admittance(data), expected, rtol=0, atol=1e-10 * abs(expected).max())
    # Both terminals carry part of the magnetising branch.
    for branch in data["branches"]:
        assert branch["charging"]["b_fr"] < 0 and branch["charging"]["b_to"] < 0


def test_transformer_magnetising_solves_alike_through_read_write_and_reread(tmp_path):
    net = magnetising_network()
    path = tmp_path / "magnetising.json"
    pp.to_json(net, str(path))
    expected = solved_voltages(pp.from_json(str(path)))
    handle = K._parse_path(str(path))
    for _ in range(2):
        text, diagnostics = emit(through_module_document(handle))
        frames = frames_of(text)
        # The magnetising stays in the transformer rows: no bus shunt stands in for it.
        assert "shunt" not in frames or not frames["shunt"]["data"]
        trafo = [dict(zip(frames["trafo"]["columns"], row)) for row in frames["trafo"]["data"]]
        assert all(row["pfe_kw"] > 0 and row["i0_percent"] > 0 for row in trafo)
        _, voltages = solved_by_pandapower(text, tmp_path)
        np.testing.assert_allclose(voltages.to_numpy(), expected, rtol=0, atol=1e-6)
        handle = read_text(text)
        assert abs(our_admittance(network(handle)) - our_admittance(network(K._parse_path(str(path))))).max() < 1e-9


UNRATED_TRANSFORMER_CASE = b"""function mpc = unrated
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [1 3 0 0 0 0 1 1 0 110 1 1.1 0.9; 2 1 20 5 0 0 1 1 0 20 1 1.1 0.9; 3 1 10 2 0 0 1 1 0 20 1 1.1 0.9];
mpc.gen = [1 0 0 100 -100 1.0 100 1 100 0];
mpc.branch = [1 2 0.002 0.05 0 0 0 0 1.0 0 1 -360 360; 1 3 0.002 0.05 0 40 0 0 1.02 0 1 -360 360];
"""


def test_a_transformer_without_a_rating_reads_back_without_one(tmp_path):
    """MATPOWER's rate_a 0 (no limit): pandapower states it as max_loading_percent 0, which its own
    conversion turns into RATE_A 0, MATPOWER's "no limit"; a rated transformer keeps its rating."""
    from pandapower.converter.pypower.to_ppc import to_ppc
    from pandapower.pypower.idx_brch import RATE_A

    handle = K._parse_memory(UNRATED_TRANSFORMER_CASE, "unrated.m")
    text, _ = emit(handle)
    back = network(read_text(text))
    assert [branch["rate_a"] for branch in back["branches"]] == [0.0, 40.0]
    net = loaded_by_pandapower(text, tmp_path)
    assert list(net.trafo.max_loading_percent) == [0.0, 100.0]
    ppc = to_ppc(net, init="flat")
    np.testing.assert_allclose(ppc["branch"][:, RATE_A], [0.0, 40.0], rtol=0, atol=1e-12)


def split_frame(columns, index, data):
    return {"_module": "pandas.core.frame", "_class": "DataFrame", "orient": "split",
            "_object": json.dumps({"columns": columns, "index": index, "data": data})}


def bus_and_line_document(bus_index, lines):
    """A network of buses (index, vn_kv) and lines (from, to) of 2 km at 0.1 + j0.4 ohm/km."""
    line_columns = ["from_bus", "to_bus", "length_km", "r_ohm_per_km", "x_ohm_per_km", "c_nf_per_km", "max_i_ka"]
    members = {
        "bus": split_frame(["vn_kv", "in_service"], [index for index, _ in bus_index],
                           [[kv, True] for _, kv in bus_index]),
        "line": split_frame(line_columns, list(range(len(lines))),
                            [[a, b, 2.0, 0.1, 0.4, 0.0, 1.0] for a, b in lines]),
        "sn_mva": 100.0, "f_hz": 50.0,
    }
    return json.dumps({"_module": "pandapower.auxiliary", "_class": "pandapowerNet", "_object": members})


# Bus indexes from 0 up, sparse and near 2^63, in any order: each line finds its buses by index and
# takes the base voltage of its own from bus.
@pytest.mark.parametrize("indexes", [[0, 1, 2], [3, 10**12, 0], [2**62, 7, 2**40], [5, 4, 70000]],
                         ids=["dense", "mixed", "sparse", "beyond-table-size"])
def test_bus_indexes_near_and_far_resolve_each_line(indexes):
    voltages = [110.0, 20.0, 380.0]
    lines = [(indexes[0], indexes[2]), (indexes[2], indexes[1]), (indexes[1], indexes[0])]
    data = network(read_text(bus_and_line_document(list(zip(indexes, voltages)), lines)))
    assert [bus["id"] for bus in data["buses"]] == [index + 1 for index in indexes]
    kv = dict(zip(indexes, voltages))
    for branch, (a, b) in zip(data["branches"], lines):
        assert (branch["from"], branch["to"]) == (a + 1, b + 1)
        assert close(branch["r"], 2.0 * 0.1 / (kv[a] ** 2 / 100.0))
        assert close(branch["x"], 2.0 * 0.4 / (kv[a] ** 2 / 100.0))


@pytest.mark.parametrize("bus_index, lines, message", [
    ([(0, 110.0), (1, 110.0), (0, 20.0)], [(0, 1)], "`bus` table: duplicate index 0"),
    ([(10**12, 110.0), (1, 110.0), (10**12, 20.0)], [(1, 10**12)], "`bus` table: duplicate index 1000000000000"),
    ([(0, 110.0), (1, 110.0)], [(0, 2)], "points to unknown bus 2"),
    ([(0, 110.0), (1, 110.0)], [(10**12, 1)], "points to unknown bus 1000000000000"),
], ids=["duplicate-near", "duplicate-far", "unknown-near", "unknown-far"])
def test_bus_index_refusals(bus_index, lines, message):
    with pytest.raises(Exception, match=re.escape(message)):
        read_text(bus_and_line_document(bus_index, lines))
