"""PSS/E load components against the file's own solved state and the peer: YQ is the reactive part
of a constant admittance (negative for an inductive load), so the load draws QL + IQ·V - YQ·V²."""

import json

import numpy as np
import pypowsybl as pp
import pytest

import kelvane

# A case of ZIP loads (inductive and capacitive constant-admittance parts, constant-current parts, a
# fixed shunt) whose bus voltages and generator outputs were solved with the drawn reactive power
# QL + IQ·V - YQ·V² by a Newton solve of the RAW tables written for the purpose, independent of the
# reader.
SOLVED = "psse/zip_loads_solved_rev33.raw"


def document(module):
    return json.loads(module._native._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def bus_mismatch(module, flip_admittance_q=False):
    """|S_generated - S_drawn(V) - V·conj(Y·V)| in MVA at every bus, from the admittance matrix the
    network gives, its loads' components at the stored voltages and its generators' outputs."""
    network = module.network
    (g, rows, cols, shape), (b, b_rows, b_cols, _) = network.ybus_parts()
    y = np.zeros(shape, complex)
    np.add.at(y, (rows, cols), g)
    np.add.at(y, (b_rows, b_cols), 1j * np.asarray(b))
    ids = network.matrix_index_map()["bus_ids"]
    at = {bus: k for k, bus in enumerate(ids)}
    buses = {bus["id"]: bus for bus in network.buses}
    v = np.array([buses[i]["vm"] * np.exp(1j * np.radians(buses[i]["va"])) for i in ids])
    data = document(module)
    base = data["base_mva"]
    net = np.zeros(len(ids), complex)
    for generator in network.generators:
        if generator["in_service"]:
            net[at[generator["bus"]]] += complex(generator["pg"], generator["qg"]) / base
    for load in data["loads"]:
        model = load["voltage_model"]
        assert model["kind"] == "zip"
        vm = abs(v[at[load["bus"]]])
        q_admittance = -model["q_constant_impedance"] if flip_admittance_q else model["q_constant_impedance"]
        p = model["p_constant_power"] + model["p_constant_current"] * vm + model["p_constant_impedance"] * vm ** 2
        q = model["q_constant_power"] + model["q_constant_current"] * vm + q_admittance * vm ** 2
        assert load["p"] == pytest.approx(model["p_constant_power"] + model["p_constant_current"]
                                          + model["p_constant_impedance"], abs=1e-12)
        assert load["q"] == pytest.approx(model["q_constant_power"] + model["q_constant_current"]
                                          + model["q_constant_impedance"], abs=1e-12)
        net[at[load["bus"]]] -= complex(p, q) / base
    return np.abs(net - v * np.conj(y @ v)) * base


def from_value(path):
    """The network read from `path`, as a module without the source text (so that writes run the
    writer rather than echo the source)."""
    return kelvane.deserialize(kelvane.parse(str(path))._native._serialize_memory()["artifacts"][0]["data"])


def written(module, target, tmp_path):
    suffix = "rawx" if target == "psse-rawx" else "raw"
    path = tmp_path / f"written.{suffix}"
    path.write_bytes(module._native._emit_memory(target)["artifacts"][0]["data"])
    return path


@pytest.mark.parametrize("target", [None, "psse", "psse34", "psse35", "psse-rawx"])
def test_the_stored_solution_holds_with_the_formats_sign(test_data, tmp_path, target):
    """The file's voltages meet its loads and generation only when YQ counts against the drawn
    reactive power (the other sign leaves 100 MVA and more); every PSS/E write reads back to the
    same balance."""
    module = kelvane.parse(str(test_data / SOLVED))
    if target is not None:
        module = kelvane.parse(str(written(from_value(test_data / SOLVED), target, tmp_path)))
    assert bus_mismatch(module).max() < 1e-6
    assert bus_mismatch(module, flip_admittance_q=True).max() > 100.0


def raw_load_fields(text):
    """The load records of a RAW text, as lists of field texts."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if "BEGIN LOAD DATA" in line) + 1
    end = next(i for i in range(start, len(lines)) if lines[i].startswith("0 /"))
    return [[field.strip() for field in line.split(",")] for line in lines[start:end]]


@pytest.mark.parametrize("target", ["psse", "psse34", "psse35"])
def test_a_raw_write_keeps_the_records_components(test_data, target):
    source = (test_data / SOLVED).read_text()
    text = from_value(test_data / SOLVED)._native._emit_memory(target)["artifacts"][0]["data"].decode()
    assert [[float(f) for f in fields[5:11]] for fields in raw_load_fields(text)] == \
        [[float(f) for f in fields[5:11]] for fields in raw_load_fields(source)]


def test_a_rawx_write_keeps_the_records_components(test_data):
    source = raw_load_fields((test_data / SOLVED).read_text())
    table = json.loads(from_value(test_data / SOLVED)._native._emit_memory("psse-rawx")["artifacts"][0]["data"])
    table = table["network"]["load"]
    rows = [dict(zip(table["fields"], row)) for row in table["data"]]
    names = ["pl", "ql", "ip", "iq", "yp", "yq"]
    assert [[row[name] for name in names] for row in rows] == [[float(f) for f in fields[5:11]] for fields in source]


REPRO_HEAD = """0, 100.00, 33, 0, 1, 60.00
repro

1,'A', 138.0,3,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
2,'B', 138.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
"""
REPRO_TAIL = """0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1', 50.0,0.0, 999.0,-999.0, 1.0,0, 100.0, 0.0,1.0, 0.0,0.0, 1.0, 1,100.0, 999.0,-999.0, 1,1.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1,2,'1', 0.01,0.1,0.02, 0.0,0.0,0.0, 0.0,0.0,0.0,0.0, 1,1,0.0,1,1.0
0 / END OF BRANCH DATA
Q
"""

PEER_ADDS_YQ = pytest.mark.xfail(
    strict=True,
    reason="pypowsybl 1.16.1 adds YQ to the load's q0 as drawn power (q0 = QL + IQ + YQ), against the format's "
           "definition of YQ (negative for an inductive load) and the solved state of files that state it")

# (load record's PL, QL, IP, IQ, YP, YQ; drawn p and q at 1 pu; whether the peer adds YQ)
LOADS = [
    ("0.0,0.0, 0.0,0.0, 0.0,-100.0", 0.0, 100.0, True),
    ("0.0,0.0, 0.0,0.0, 0.0,40.0", 0.0, -40.0, True),
    ("10.0,5.0, 2.0,3.0, 4.0,-20.0", 16.0, 28.0, True),
    ("10.0,5.0, 2.0,3.0, 4.0,0.0", 16.0, 8.0, False),
]
LOAD_IDS = ["inductive admittance", "capacitive admittance", "all three parts", "no reactive admittance"]


def repro(tmp_path, components):
    path = tmp_path / "repro.raw"
    path.write_text(REPRO_HEAD + f"2,'1',1,1,1, {components}, 1,1\n" + REPRO_TAIL)
    return path


@pytest.mark.parametrize("components, p, q, _", LOADS, ids=LOAD_IDS)
def test_the_load_draws_its_parts_at_1_pu(tmp_path, components, p, q, _):
    (load,) = kelvane.parse(str(repro(tmp_path, components))).network.loads
    assert (load["p"], load["q"]) == pytest.approx((p, q), abs=1e-12)


@pytest.mark.parametrize("components, p, q", [
    pytest.param(c, p, q, marks=[PEER_ADDS_YQ] if adds else [], id=name) for (c, p, q, adds), name in zip(LOADS, LOAD_IDS)])
def test_the_peer_reads_the_load_we_read(tmp_path, components, p, q):
    path = repro(tmp_path, components)
    (load,) = kelvane.parse(str(path)).network.loads
    peer = pp.network.load(str(path)).get_loads()
    assert (peer["p0"].iloc[0], peer["q0"].iloc[0]) == pytest.approx((load["p"], load["q"]), abs=1e-9)
