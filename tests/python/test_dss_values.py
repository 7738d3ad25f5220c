"""OpenDSS element values as OpenDSS computes them: loads by kVA and their voltage models, sequence
susceptances and Kron-reduced line codes, stepped capacitors, transformer winding ratings, the property
names and positional order of the PV system, generator, inverter control and XY curve, classes
OpenDSS does not have. Each small script is compiled by OpenDSSDirect beside our read, and the script
we write from the read is compiled again and solved to the same node voltages."""

import json
import math
import subprocess
import sys

import numpy as np
import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule

# Runs in a child process (the engine can fault): compiles and solves a script and prints the
# element values the checks compare.
ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
try:
    dss.Text.Command(f"Redirect [{path}]")
    dss.Text.Command("Set Tolerance=0.0000000001")
    dss.Text.Command("Set MaxIterations=200")
    dss.Text.Command("Solve")
except Exception as failure:
    print(json.dumps({"error": str(failure)}))
    sys.exit(0)


def yprim():
    y = dss.CktElement.YPrim()
    return [[y[i], y[i + 1]] for i in range(0, len(y), 2)]


def listed(element, name):
    dss.Text.Command(f"? {element}.{name}")
    return [float(v) for v in dss.Text.Result().strip("[]() ").replace(",", " ").split()]


out = {"error": None, "converged": dss.Solution.Converged(), "nodes": dss.Circuit.AllNodeNames(),
       "volts": dss.Circuit.AllBusVolts(), "loads": {}, "capacitors": {}, "transformers": {}, "lines": {}}
for name in dss.Loads.AllNames():
    dss.Loads.Name(name)
    dss.Circuit.SetActiveElement("Load." + name)
    powers = dss.CktElement.Powers()
    out["loads"][name] = {"kw": dss.Loads.kW(), "kvar": dss.Loads.kvar(), "p": sum(powers[0::2]),
                          "q": sum(powers[1::2]), "volts": dss.CktElement.VoltagesMagAng()[0::2]}
out["generators"] = {}
for name in dss.Generators.AllNames():
    dss.Generators.Name(name)
    out["generators"][name] = {"kw": dss.Generators.kW(), "kvar": dss.Generators.kvar()}
for name in dss.Capacitors.AllNames():
    dss.Capacitors.Name(name)
    states = list(dss.Capacitors.States())
    dss.Circuit.SetActiveElement("Capacitor." + name)
    out["capacitors"][name] = {"kvar": listed("capacitor." + name, "kvar"), "states": states, "yprim": yprim()}
for name in dss.Transformers.AllNames():
    dss.Transformers.Name(name)
    windings = []
    for w in range(1, dss.Transformers.NumWindings() + 1):
        dss.Transformers.Wdg(w)
        windings.append([dss.Transformers.kVA(), dss.Transformers.R()])
    out["transformers"][name] = windings
for name in dss.Lines.AllNames():
    dss.Lines.Name(name)
    dss.Circuit.SetActiveElement("Line." + name)
    out["lines"][name] = {"phases": dss.Lines.Phases(), "r": dss.Lines.RMatrix(), "x": dss.Lines.XMatrix(),
                          "c": dss.Lines.CMatrix(), "length": dss.Lines.Length(), "yprim": yprim(),
                          "buses": [bus.split(".")[0] for bus in dss.CktElement.BusNames()],
                          "nodes": dss.CktElement.NodeOrder()}
print(json.dumps(out))
"""

HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"


def engine(path):
    result = dss_engine.run(ENGINE, str(path), timeout=300)
    assert result["error"] is None, result["error"]
    return result


def read(tmp_path, body, head=HEAD):
    """The script written to a file, our module of it and OpenDSSDirect's values of it."""
    script = tmp_path / "case.dss"
    script.write_text(head + body + "\n")
    return K._parse_path(str(script)), engine(script)


def data_of(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def node_voltages(result):
    volts = result["volts"]
    return {node: complex(volts[2 * i], volts[2 * i + 1]) for i, node in enumerate(result["nodes"])}


def assert_written_script_solves_alike(module, source, tmp_path):
    """The script written from the module's value (not replayed) solves to the source's node voltages."""
    canonical = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    folder = tmp_path / "written"
    folder.mkdir()
    for artifact in canonical._emit_memory("dss")["artifacts"]:
        (folder / artifact["name"].split("/")[-1]).write_bytes(artifact["data"])
    again = engine(folder / "case.dss")
    ours, theirs = node_voltages(source), node_voltages(again)
    assert sorted(ours) == sorted(theirs)
    base = 12470 / math.sqrt(3)
    for node, v in ours.items():
        assert abs(abs(v) - abs(theirs[node])) / base <= 1e-6, (node, abs(v), abs(theirs[node]))
    return again


def complex_matrix(pairs):
    values = np.array([complex(re, im) for re, im in pairs])
    n = math.isqrt(len(values))
    return values.reshape(n, n)


def assert_line_is_the_engines(module, source, name, conductors):
    """The one line's conductors, and its primitive admittance made of its code, are OpenDSS's."""
    data = data_of(module)
    (ours,) = data["lines"]
    (linecode,) = [c for c in data["linecodes"] if c["name"] == ours["linecode"]]
    theirs = source["lines"][name]
    assert theirs["phases"] == linecode["n_conductors"] == len(ours["terminal_map_from"]) == conductors
    z = (np.array(linecode["r_series"]) + 1j * np.array(linecode["x_series"])) * ours["length"]
    shunt = 1j * np.array(linecode["b_from"]) * ours["length"]
    y_series = np.linalg.inv(z)
    yprim = np.block([[y_series + shunt, -y_series], [-y_series, y_series + shunt]])
    assert np.allclose(yprim, complex_matrix(theirs["yprim"]), rtol=1e-6, atol=1e-9 * abs(yprim).max())


# ---- Loads by kVA and power factor ----

@pytest.mark.parametrize("load", [
    "kva=300 pf=0.85",
    "pf=0.85 kva=300",
    "kva=300 pf=-0.85",
    "kva=300 pf=0.85 kw=100",
    "kw=100 kva=300 pf=0.85",
    "kva=300 kvar=50",
    "kvar=50 kva=300",
    "kw=100 kvar=50 kva=300",
    "kva=300",
    "kw=50 pf=0.9\nEdit Load.ld kva=200",
    "kva=300 pf=0.9\nEdit Load.ld kw=50",
    "kw=100 kvar=50\nEdit Load.ld kva=200",
])
def test_load_power_follows_the_engine(load, tmp_path):
    module, source = read(tmp_path, "New Load.ld bus1=s phases=3 kv=12.47 " + load)
    (ours,) = data_of(module)["loads"]
    theirs = source["loads"]["ld"]
    assert sum(ours["p_nom"]) / 1000 == pytest.approx(theirs["kw"], rel=1e-9)
    assert sum(ours["q_nom"]) / 1000 == pytest.approx(theirs["kvar"], rel=1e-9, abs=1e-9)
    assert not [d for d in module.diagnostics if "kva" in d.message]
    assert_written_script_solves_alike(module, source, tmp_path)


# A copy takes the original's power as it stands, whatever the copy was given before `like=`;
# what it is given after applies to the copied power. Each load of every case is checked.
@pytest.mark.parametrize("loads", [
    "New Load.x0 bus1=s kv=12.47\nNew Load.x5 bus1=s kv=12.47 kva=100 like=x0",
    "New Load.x0 bus1=s kv=12.47 kw=50 kvar=20\nNew Load.x5 bus1=s kv=12.47 kw=100 like=x0",
    "New Load.x0 bus1=s kv=12.47 kw=80\nNew Load.x5 bus1=s kv=12.47 pf=0.7 like=x0",
    "New Load.x0 bus1=s kv=12.47 kw=50 kvar=20\nNew Load.x5 bus1=s kv=12.47 like=x0 pf=0.9",
    "New Load.x0 bus1=s kv=12.47 kw=50 pf=0.8\nNew Load.x5 bus1=s kv=12.47 pf=0.9 like=x0 kw=70",
    "New Load.x0 bus1=s kv=12.47 kva=80 pf=0.8\nNew Load.x5 bus1=s kv=12.47 kw=20 like=x0 pf=0.9",
    "New Load.x0 bus1=s kv=12.47 kw=50 kvar=20\nNew Load.x5 bus1=s kv=12.47 kva=9 like=x0 kw=70",
    "New Load.x0 bus1=s kv=12.47 kva=80 pf=0.8\nNew Load.x5 bus1=s kv=12.47 kvar=3 like=x0\nEdit Load.x5 pf=0.5",
    "New Load.x0 bus1=s kv=12.47 kw=50 kvar=20\nEdit Load.x0 pf=0.7\n"
    "New Load.x1 bus1=s kv=12.47 kvar=5 like=x0\nNew Load.x2 bus1=s kv=12.47 kw=300 like=x1 pf=0.6\n"
    "New Load.x3 bus1=s kv=12.47 kva=10 like=x2\nEdit Load.x3 kw=40",
])
def test_load_copy_takes_the_original_power(loads, tmp_path):
    module, source = read(tmp_path, loads)
    ours = {load["name"]: load for load in data_of(module)["loads"]}
    assert sorted(ours) == sorted(source["loads"])
    for name, theirs in source["loads"].items():
        assert sum(ours[name]["p_nom"]) / 1000 == pytest.approx(theirs["kw"], rel=1e-9), name
        assert sum(ours[name]["q_nom"]) / 1000 == pytest.approx(theirs["kvar"], rel=1e-9, abs=1e-9), name
    assert_written_script_solves_alike(module, source, tmp_path)


# ---- Generators by power factor ----

@pytest.mark.parametrize("generator", [
    "kw=100",
    # A motor as a negative generator: its kvar from the power factor takes the sign of its kW.
    "kw=-100",
    "kw=-100 pf=0.9",
    "pf=0.9 kw=-100",
    "kw=-100 pf=-0.9",
    "kw=100 pf=-0.9",
    "kw=-18.65 kva=25",
    "kw=-100 kvar=20",
    "kw=-100 kvar=20 pf=0.8",
])
def test_generator_power_follows_the_engine(generator, tmp_path):
    module, source = read(tmp_path, "New Generator.g bus1=s phases=3 kv=12.47 " + generator)
    (ours,) = data_of(module)["generators"]
    theirs = source["generators"]["g"]
    assert sum(ours["p_nom"]) / 1000 == pytest.approx(theirs["kw"], rel=1e-9)
    assert sum(ours["q_nom"]) / 1000 == pytest.approx(theirs["kvar"], rel=1e-9, abs=1e-9)
    assert_written_script_solves_alike(module, source, tmp_path)


# ---- Load voltage models ----

SAGGED = "Clear\nNew Circuit.c basekv=12.47 bus1=s pu=0.93 r1=0.5 x1=1 r0=0.5 x0=1\n"


def model_powers(model, p_nom, q_nom, v):
    """Our voltage model's active and reactive power at per-unit voltage v, computed here."""
    kind = model["model"]
    if kind == "constant_power":
        return p_nom, q_nom
    if kind == "constant_impedance":
        return p_nom * v * v, q_nom * v * v
    if kind == "constant_current":
        return p_nom * v, q_nom * v
    if kind == "zip":
        p = p_nom * (model["alpha_z"][0] * v * v + model["alpha_i"][0] * v + model["alpha_p"][0])
        q = q_nom * (model["beta_z"][0] * v * v + model["beta_i"][0] * v + model["beta_p"][0])
        return p, q
    assert kind == "exponential"
    return p_nom * v ** model["gamma_p"][0], q_nom * v ** model["gamma_q"][0]


@pytest.mark.parametrize("model, kind", [
    ("model=1", "constant_power"),
    ("model=2", "constant_impedance"),
    ("model=3", "zip"),
    ("model=4", "exponential"),
    ("model=4 cvrwatts=0.8 cvrvars=3", "exponential"),
    ("model=5", "constant_current"),
    ("model=6", "constant_power"),
    ("model=7", "zip"),
    ("model=8 zipv=[0.2 0.3 0.5 0.6 0.1 0.3 0]", "zip"),
])
def test_load_voltage_model_gives_the_engine_powers(model, kind, tmp_path):
    module, source = read(tmp_path, "New Load.ld bus1=s phases=3 kv=12.47 kw=100 kvar=30 vminpu=0.5 " + model,
                          head=SAGGED)
    (ours,) = data_of(module)["loads"]
    theirs = source["loads"]["ld"]
    voltage_model = ours["voltage_model"]
    assert voltage_model["model"] == kind
    p = q = 0.0
    for k in range(3):
        v = theirs["volts"][k] / voltage_model["v_nom"][k]
        pk, qk = model_powers(voltage_model, ours["p_nom"][k], ours["q_nom"][k], v)
        p, q = p + pk, q + qk
    assert p / 1000 == pytest.approx(theirs["p"], rel=1e-6)
    assert q / 1000 == pytest.approx(theirs["q"], rel=1e-6)
    assert_written_script_solves_alike(module, source, tmp_path)


def test_zip_model_without_coefficients_is_reported(tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(HEAD + "New Load.ld bus1=s phases=3 kv=12.47 kw=100 kvar=30 model=8\n")
    module = K._parse_path(str(script))
    assert [(d.code, d.message) for d in module.diagnostics] == [
        ("READ.DSS.VALUE_DEFAULTED", "load ld: model=8 without zipv has no ZIP coefficients (OpenDSS refuses to "
                                     "solve it); the voltage model has none")]
    assert data_of(module)["loads"][0]["voltage_model"]["alpha_z"] == []


# ---- Line codes: sequence susceptances and Kron reduction ----

@pytest.mark.parametrize("code", [
    "r1=0.1 x1=0.4 r0=0.4 x0=1.2 b1=5 b0=2 units=kft",
    "r1=0.1 x1=0.4 r0=0.4 x0=1.2 c1=10 b1=5 units=km",
    "r1=0.1 x1=0.4 r0=0.4 x0=1.2 b1=5 c1=10 b0=2 units=km",
    "r1=0.1 x1=0.4 r0=0.4 x0=1.2 b0=3 units=mi",
])
def test_sequence_susceptance_gives_the_engine_capacitance(code, tmp_path):
    module, source = read(tmp_path, f"New Linecode.lc nphases=3 {code}\n"
                                    "New Line.l bus1=s bus2=n linecode=lc length=2 units=mi\n"
                                    "New Load.ld bus1=n phases=3 kv=12.47 kw=500 kvar=100")
    data = data_of(module)
    (line,) = data["lines"]
    (linecode,) = [c for c in data["linecodes"] if c["name"] == line["linecode"]]
    theirs = source["lines"]["l"]
    # YPrim of the line from our code: series (R + jX)^-1 and half the shunt at each end.
    z = (np.array(linecode["r_series"]) + 1j * np.array(linecode["x_series"])) * line["length"]
    shunt = 1j * np.array(linecode["b_from"]) * line["length"]
    y_series = np.linalg.inv(z)
    ours = np.block([[y_series + shunt, -y_series], [-y_series, y_series + shunt]])
    assert np.allclose(ours, complex_matrix(theirs["yprim"]), rtol=1e-6, atol=1e-12 * abs(ours).max())
    assert_written_script_solves_alike(module, source, tmp_path)


KRON_R = [[0.3, 0.1, 0.1, 0.1], [0.1, 0.3, 0.1, 0.1], [0.1, 0.1, 0.3, 0.1], [0.1, 0.1, 0.1, 0.5]]
KRON_X = [[0.9, 0.3, 0.3, 0.3], [0.3, 0.9, 0.3, 0.3], [0.3, 0.3, 0.9, 0.3], [0.3, 0.3, 0.3, 1.1]]
KRON_C = [[10, -2, -2, -1], [-2, 10, -2, -1], [-2, -2, 10, -1], [-1, -1, -1, 8]]


def lower_triangle(matrix):
    return "[" + " | ".join(" ".join(str(v) for v in row[:i + 1]) for i, row in enumerate(matrix)) + "]"


@pytest.mark.parametrize("neutral, properties", [
    (3, "kron=yes"),
    (0, "neutral=1 kron=yes"),
    (3, "kron=yes neutral=1"),
])
def test_kron_line_code_is_the_engine_three_phase_line(neutral, properties, tmp_path):
    # The neutral's row and column moved to `neutral`.
    order = [k for k in range(3)]
    order.insert(neutral, 3)
    permuted = [np.array(m)[np.ix_(order, order)].tolist() for m in (KRON_R, KRON_X, KRON_C)]
    module, source = read(tmp_path, f"New Linecode.lc4 nphases=4 rmatrix={lower_triangle(permuted[0])} "
                                    f"xmatrix={lower_triangle(permuted[1])} cmatrix={lower_triangle(permuted[2])} "
                                    f"units=km {properties}\n"
                                    "New Line.l1 bus1=s bus2=b linecode=lc4 length=1 units=km\n"
                                    "New Load.ld bus1=b phases=3 kv=12.47 kw=400 kvar=100")
    data = data_of(module)
    (line,) = data["lines"]
    (code,) = data["linecodes"]
    assert code["n_conductors"] == 3 and code["extras"]["kron"] == "yes"
    assert line["terminal_map_from"] == line["terminal_map_to"] == ["1", "2", "3"]
    # The Schur complement of the series impedance on the neutral, computed here.
    z = np.array(permuted[0]) + 1j * np.array(permuted[1])
    kept = [k for k in range(4) if k != neutral]
    reduced = z[np.ix_(kept, kept)] - np.outer(z[kept, neutral], z[neutral, kept]) / z[neutral, neutral]
    ours = (np.array(code["r_series"]) + 1j * np.array(code["x_series"])) * 1000
    assert np.allclose(ours, reduced, rtol=1e-12)
    theirs = source["lines"]["l1"]
    assert theirs["phases"] == 3
    assert np.allclose(np.array(theirs["r"]).reshape(3, 3), reduced.real, rtol=1e-9)
    assert np.allclose(np.array(theirs["x"]).reshape(3, 3), reduced.imag, rtol=1e-9)
    shunt = 1j * np.array(code["b_from"]) * line["length"]
    y_series = np.linalg.inv(ours * line["length"] / 1000)
    yprim = np.block([[y_series + shunt, -y_series], [-y_series, y_series + shunt]])
    assert np.allclose(yprim, complex_matrix(theirs["yprim"]), rtol=1e-6)
    assert_written_script_solves_alike(module, source, tmp_path)


KRON_MATRICES = f"rmatrix={lower_triangle(KRON_R)} xmatrix={lower_triangle(KRON_X)} cmatrix={lower_triangle(KRON_C)}"
KRON_SEQUENCE = "r1=0.2 x1=0.5 r0=0.6 x0=1.5 c1=10 c0=5"


@pytest.mark.parametrize("code, line, conductors", [
    # Reduced when `kron` meets a code standing by matrices; a line's own values then apply over
    # the reduced matrices, as over any code's.
    (f"{KRON_MATRICES} kron=yes", "", 3),
    (f"{KRON_MATRICES} kron=yes", "xmatrix=[1 | 0.4 1 | 0.4 0.4 1]", 3),
    (f"{KRON_MATRICES} kron=yes", "rmatrix=[0.5 | 0.1 0.5 | 0.1 0.1 0.5] cmatrix=[9 | -2 9 | -2 -2 9]", 3),
    (f"{KRON_MATRICES} kron=yes", "c1=20", 3),
    (f"{KRON_MATRICES} kron=yes kron=no", "", 3),
    (f"{KRON_MATRICES} neutral=2 kron=yes", "c1=20", 3),
    # Left whole when the code stands by its sequence values, or takes its matrices after `kron`.
    (f"{KRON_SEQUENCE} kron=yes", "", 4),
    (f"{KRON_SEQUENCE} kron=yes", "x1=0.9", 4),
    (f"{KRON_SEQUENCE} kron=yes neutral=1", "", 4),
    (f"kron=yes {KRON_MATRICES}", "", 4),
    # A code stating some of its matrices reduces the others as its sequence values made them,
    # those of the last statement that made them anew (a `c0` alone makes none anew).
    (f"rmatrix={lower_triangle(KRON_R)} xmatrix={lower_triangle(KRON_X)} kron=yes", "", 3),
    (f"c0=4 rmatrix={lower_triangle(KRON_R)} kron=yes", "", 3),
    (f"{KRON_SEQUENCE} xmatrix={lower_triangle(KRON_X)} kron=yes", "", 3),
])
def test_kron_reduces_the_codes_the_engine_reduces(code, line, conductors, tmp_path):
    module, source = read(tmp_path, f"New Linecode.k nphases=4 units=km {code}\n"
                                    f"New Line.l1 bus1=s bus2=b linecode=k length=2 units=km {line}\n"
                                    "New Load.ld bus1=b phases=3 kv=12.47 kw=400 kvar=100")
    assert_line_is_the_engines(module, source, "l1", conductors)
    assert_written_script_solves_alike(module, source, tmp_path)


TRIPLEX = ("nphases=3 rmatrix=[0.20 0.018 0.018 | 0.018 0.20 0.018 | 0.018 0.018 0.20] "
           "xmatrix=[0.286 0.254 0.246 | 0.254 0.286 0.254 | 0.246 0.254 0.286] cmatrix=[15 | -12 15 | -12 -12 15] "
           "units=kft")


KRON_STATEMENTS = [
    # EPRI's triplex service codes: each `kron=yes` eliminates the conductor `neutral` names then.
    ("~ neutral=2 kron=yes\n~ neutral=2 kron=yes", 1),
    ("~ neutral=1\n~ kron=y\n~ neutral=1\n~ kron=y", 1),
    ("~ neutral=2 kron=yes\n~ neutral=2 kron=yes\n~ kron=yes", 1),
    # A reduction leaves no neutral named: the next `kron` needs a `neutral` of its own.
    ("~ kron=yes\n~ kron=yes", 2),
    ("~ neutral=2 kron=yes\n~ kron=yes", 2),
    # Matrices stated after a reduction are of the conductors left; sequence values make the
    # matrices anew at that count, and the code no longer reduces.
    ("~ kron=yes\n~ rmatrix=[0.3 | 0.01 0.3] xmatrix=[0.2 | 0.1 0.2]\n~ neutral=1 kron=yes", 1),
    ("~ kron=yes r1=0.1\n~ neutral=1 kron=yes", 2),
]


# A one-phase line takes the code after its phase count (the code's count wins), or states its
# phase count after a one-phase code (EPRI's form; OpenDSS refuses it after a code of more).
@pytest.mark.parametrize("statements, conductors, line", [
    (statements, conductors, line) for statements, conductors in KRON_STATEMENTS
    for line in ["phases=1 bus1=s.1 bus2=b.1 linecode=tx", "bus1=s.1 bus2=b.1 linecode=tx phases=1"][:3 - conductors]
])
def test_a_code_reduced_at_each_kron_is_the_engine_line(statements, conductors, line, tmp_path):
    module, source = read(tmp_path, f"New Linecode.tx {TRIPLEX}\n{statements}\n"
                                    f"New Line.l {line} length=0.1 units=kft\n"
                                    "New Load.ld phases=1 bus1=b.1 kv=7.2 kw=5 kvar=1")
    assert not [d for d in module.diagnostics if "refuses" in d.message]
    data = data_of(module)
    (ours,) = data["lines"]
    (linecode,) = [c for c in data["linecodes"] if c["name"] == ours["linecode"]]
    theirs = source["lines"]["l"]
    assert theirs["phases"] == linecode["n_conductors"] == len(ours["terminal_map_from"]) == conductors
    assert [ours["bus_from"], ours["bus_to"]] == theirs["buses"]
    assert [int(node) for node in ours["terminal_map_from"] + ours["terminal_map_to"]] == theirs["nodes"]
    z = (np.array(linecode["r_series"]) + 1j * np.array(linecode["x_series"])) * ours["length"]
    shunt = 1j * np.array(linecode["b_from"]) * ours["length"]
    y_series = np.linalg.inv(z)
    yprim = np.block([[y_series + shunt, -y_series], [-y_series, y_series + shunt]])
    assert np.allclose(yprim, complex_matrix(theirs["yprim"]), rtol=1e-6, atol=1e-9 * abs(yprim).max())
    assert_written_script_solves_alike(module, source, tmp_path)


def test_kron_on_a_conductor_the_code_lacks_is_reported_and_the_code_kept(tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(HEAD + f"New Linecode.tx {TRIPLEX}\n~ neutral=5 kron=yes\n")
    module = K._parse_path(str(script))
    (code,) = data_of(module)["linecodes"]
    assert code["n_conductors"] == 3
    (finding,) = [d for d in module.diagnostics if "kron=yes does not reduce" in d.message]
    assert finding.code == "READ.DSS.VALUE_UNSUPPORTED" and "conductor 5 is not among its 3" in finding.message
    failed = dss_engine.run(ENGINE, str(script), timeout=300)
    assert "Kron Reduction failed" in failed["error"]


TRIPLEX_MATRICES = TRIPLEX.removeprefix("nphases=3 ").removesuffix(" units=kft")


# A phase count stated on a code, even the count it has, makes it anew of its sequence values with
# that many conductors and its last as the neutral: after `kron=yes` the code has its conductors
# back, by its sequence values (its defaults where it stated none), and matrices stated after the
# count are of that many conductors.
@pytest.mark.parametrize("statements, conductors", [
    ("~ neutral=3 kron=yes\nEdit Linecode.tx nphases=3", 3),
    (f"~ neutral=3 kron=yes\nEdit Linecode.tx nphases=3 {TRIPLEX_MATRICES}", 3),
    (f"~ neutral=3 kron=yes\nEdit Linecode.tx nphases=3 {TRIPLEX_MATRICES} kron=yes", 2),
    ("~ r1=0.2 x1=0.5\n~ neutral=3 kron=yes\nEdit Linecode.tx nphases=2", 2),
    ("~ nphases=3", 3),
    (f"~ neutral=3 kron=yes nphases=3 {TRIPLEX_MATRICES} neutral=2 kron=yes", 2),
])
def test_a_phase_count_restated_after_kron_remakes_the_code_as_the_engine_does(statements, conductors, tmp_path):
    module, source = read(tmp_path, f"New Linecode.tx {TRIPLEX}\n{statements}\n"
                                    "New Line.l bus1=s bus2=b linecode=tx length=0.1 units=kft")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.RETAINED_SOURCE_ONLY"
                and "linecode" in d.message]
    assert_line_is_the_engines(module, source, "l", conductors)


EDITED_CODE = "New Linecode.lc nphases=3 r1=0.1 x1=0.2 r0=0.3 x0=0.6 units=km\n"
EDITED_LINE = "New Line.l bus1=s bus2=b linecode=lc length=1 units=km\n"


# OpenDSS's line takes its code's values when it names the code: a later statement on the code
# changes none of the lines that named it before. `edits`: the statements after the line, and the
# lines named in the finding.
@pytest.mark.parametrize("code, edits, named", [
    (EDITED_CODE, "Edit Linecode.lc r1=0.5\n", ["l"]),
    (f"New Linecode.lc {TRIPLEX}\n", "Edit Linecode.lc neutral=3 kron=yes\n", ["l"]),
    (EDITED_CODE, "New Line.m bus1=s bus2=c linecode=lc length=2 units=km\nLinecode.lc.x1=0.4\n~ r1=0.3\n", ["l", "m"]),
    (EDITED_CODE, "Edit Line.l linecode=lc\n", []),
    (EDITED_CODE, "New Linecode.other r1=0.2\nEdit Line.l linecode=other\nEdit Linecode.lc r1=0.5\n", []),
    # A line named between two edits is named once, as is a line that named the code twice.
    (EDITED_CODE, "Edit Linecode.lc r1=0.5\nNew Line.m bus1=s bus2=c linecode=lc length=2 units=km\n"
                  "Edit Linecode.lc x1=0.3\nEdit Linecode.lc r0=0.4\n", ["l", "m"]),
    (EDITED_CODE, "Edit Line.l linecode=lc\nEdit Linecode.lc r1=0.5\n", ["l"]),
])
def test_a_code_edited_after_its_line_named_it_is_named(code, edits, named, tmp_path):
    module, source = read(tmp_path, code + EDITED_LINE + edits)
    found = [d for d in module.diagnostics if "edited after" in d.message]
    if not named:
        assert found == []
        return
    (finding,) = found
    assert finding.code == "READ.DSS.VALUE_UNSUPPORTED"
    lines = ", ".join(named)
    assert finding.message.startswith(f"linecode lc: edited after line{'s' if len(named) > 1 else ''} {lines} "
                                      "named it")
    # The engine's line is the line of the code as it stood: the script without the edits reads to it.
    before = K._parse_memory((HEAD + code + EDITED_LINE).encode(), "case.dss")
    (line,) = data_of(before)["lines"]
    (linecode,) = [c for c in data_of(before)["linecodes"] if c["name"] == line["linecode"]]
    theirs = source["lines"]["l"]
    assert theirs["phases"] == linecode["n_conductors"] == 3
    z = (np.array(linecode["r_series"]) + 1j * np.array(linecode["x_series"])) * line["length"]
    shunt = 1j * np.array(linecode["b_from"]) * line["length"]
    y_series = np.linalg.inv(z)
    yprim = np.block([[y_series + shunt, -y_series], [-y_series, y_series + shunt]])
    assert np.allclose(yprim, complex_matrix(theirs["yprim"]), rtol=1e-6, atol=1e-9 * abs(yprim).max())


def test_failed_reductions_are_reported_once_per_cause_with_their_count():
    # One finding for each cause, naming its codes once each and counting the reductions.
    rows = [f"New Linecode.a {TRIPLEX}", "~ neutral=5 kron=yes", "~ neutral=5 kron=yes", f"New Linecode.b {TRIPLEX}",
            "~ neutral=5 kron=yes", "~ neutral=4 kron=yes", "~ neutral=5 kron=yes"]
    module = K._parse_memory((HEAD + "\n".join(rows) + "\n").encode(), "case.dss")
    found = [d for d in module.diagnostics if "kron=yes does not reduce" in d.message]
    assert [d.code for d in found] == ["READ.DSS.VALUE_UNSUPPORTED"] * 2
    assert found[0].message.startswith("linecodes a, b: kron=yes does not reduce (conductor 5 is not among its 3; "
                                       "4 times); OpenDSS stops its compile at such a reduction")
    assert found[1].message.startswith("linecode b: kron=yes does not reduce (conductor 4 is not among its 3);")


# ---- Capacitors of several steps ----

ENGINE_VERSION = "OpenDSSDirect.py 0.9.4 (DSS C-API 0.14.5)"


@pytest.mark.parametrize("capacitor, total", [
    ("numsteps=2 kvar=[100 200]", 300),
    ("numsteps=2 kvar=[100 200] states=[1 0]", 100),
    ("numsteps=2 kvar=[100 200] states=[0 1]", 200),
    ("numsteps=2 states=[0 1] kvar=[100 200]", 200),
    ("numsteps=3 kvar=[100 200]", 300),
    ("kvar=600 numsteps=3", 600),
    ("kvar=[100 200] numsteps=2", 100),
    ("numsteps=2", 1200),
    ("numsteps=3 kvar=[100 200 400]\nEdit Capacitor.c1 numsteps=2", 300),
    ("numsteps=2 kvar=[100 200] states=[0 0]", 0),
])
def test_capacitor_is_the_sum_of_its_steps_in(capacitor, total, tmp_path):
    module, source = read(tmp_path, "New Capacitor.c1 bus1=s phases=3 kv=12.47 " + capacitor + "\n"
                                    "New Line.l bus1=s bus2=b r1=0.5 x1=1 r0=1 x0=2 c1=3 c0=1 length=1 units=km\n"
                                    "New Capacitor.c2 bus1=b phases=3 kv=12.47 " + capacitor)
    (shunt, _) = data_of(module)["shunts"]
    theirs = source["capacitors"]["c1"]
    # The engine's own steps and states, summed here.
    steps_in = sum(k for k, s in zip(theirs["kvar"], theirs["states"]) if s)
    assert steps_in == pytest.approx(total)
    kvar = shunt["b"][0][0] * (12470 / math.sqrt(3)) ** 2 * 3 / 1000
    assert kvar == pytest.approx(total, rel=1e-9, abs=1e-9)
    if len(theirs["kvar"]) > 1:
        assert shunt["extras"]["numsteps"] == len(theirs["kvar"])
    # Written with its steps, the script compiles to the same capacitors.
    assert_written_script_solves_alike(module, source, tmp_path)


@pytest.mark.parametrize("capacitor", [
    "kvar=600 numsteps=3",
    "numsteps=2",
    pytest.param("numsteps=2 kvar=[100 200]", marks=pytest.mark.xfail(
        reason=f"{ENGINE_VERSION} builds every step's capacitance from the first step's kvar", strict=True)),
])
def test_capacitor_admittance_is_the_engine_yprim(capacitor, tmp_path):
    module, source = read(tmp_path, "New Capacitor.c1 bus1=s phases=3 kv=12.47 " + capacitor)
    (shunt,) = data_of(module)["shunts"]
    theirs = complex_matrix(source["capacitors"]["c1"]["yprim"])
    assert shunt["b"][0][0] == pytest.approx(theirs[0, 0].imag, rel=1e-6)


# Shunts OpenDSS builds otherwise than their form reads: a delta whose phase count is restated
# at the count it has (after `conn=delta`) is built on a wye's conductors with its last branch to
# ground, and a capacitance matrix tuned by `harm` has no admittance in the engine. Each is kept
# untyped with its finding, and written as read the engine builds it alike; the regular orders
# are typed.
@pytest.mark.parametrize("shunt, untyped", [
    ("Capacitor.c bus1=b conn=delta phases=3 kvar=1200 kv=12.47", "restated after conn=delta"),
    ("Capacitor.c bus1=b conn=delta kvar=1200 kv=12.47\nEdit Capacitor.c phases=3", "restated after conn=delta"),
    ("Capacitor.c bus1=b phases=3 conn=delta phases=3 kvar=1200 kv=12.47", "restated after conn=delta"),
    ("Reactor.c bus1=b conn=delta phases=3 kvar=1200 kv=12.47", "restated after conn=delta"),
    ("Capacitor.c bus1=b phases=3 kv=12.47 cmatrix=[10 | 0 10 | 0 0 10] harm=5", "series tuning (`harm`)"),
    ("Capacitor.c bus1=b phases=3 conn=delta kvar=1200 kv=12.47", None),
    ("Capacitor.c bus1=b phases=2 conn=delta phases=3 kvar=1200 kv=12.47", None),
    ("Capacitor.c bus1=b conn=delta phases=3 conn=delta kvar=1200 kv=12.47", None),
    ("Reactor.c bus1=b phases=3 conn=delta kvar=1200 kv=12.47", None),
    ("Capacitor.c bus1=b phases=3 kv=12.47 cmatrix=[10 | 0 10 | 0 0 10] harm=5 xl=0", None),
])
def test_shunt_the_engine_builds_otherwise_is_kept_untyped(shunt, untyped, tmp_path):
    module, source = read(tmp_path, "New Line.l bus1=s bus2=b r1=0.5 x1=1 length=1\n"
                                    "New Load.ld bus1=b kv=12.47 kw=500 kvar=100\nNew " + shunt)
    shunts = data_of(module)["shunts"]
    findings = [d for d in module.diagnostics if d.code == "READ.DSS.OBJECT_UNTYPED"]
    if untyped is None:
        assert len(shunts) == 1 and not findings
    else:
        (finding,) = findings
        assert not shunts and untyped in finding.message and finding.message.startswith(shunt.split(".")[0].lower())
    assert_written_script_solves_alike(module, source, tmp_path)


# ---- Transformer windings ----

@pytest.mark.parametrize("body", [
    "phases=3 windings=2 xhl=5\n~ wdg=1 bus=s conn=delta kv=12.47 kva=500\n~ wdg=2 bus=lv conn=wye kv=0.48",
    "buses=(s lv) conns=(delta wye) kvs=(12.47 0.48) kva=750 xhl=5 %r=1",
    "kva=750 buses=(s lv) conns=(delta wye) kvs=(12.47 0.48) xhl=5",
    "phases=3 windings=2 xhl=5\n~ wdg=1 bus=s conn=delta kv=12.47 kva=750 %r=1\n~ wdg=2 bus=lv kv=0.48 %r=0.7",
    "phases=3 windings=2 xhl=5\n~ wdg=2 bus=lv kv=0.48 kva=300\n~ wdg=1 bus=s conn=delta kv=12.47 kva=750",
    "phases=3 windings=3 xhl=5 xht=6 xlt=4\n~ wdg=1 bus=s conn=delta kv=12.47 kva=750\n~ wdg=2 bus=m kv=4.16\n"
    "~ wdg=3 bus=lv kv=0.48 kva=100",
    "phases=3 windings=3 buses=(s m lv) kvs=(12.47 4.16 0.48) kvas=(300 200 100) %r=0.9 kva=50",
    "phases=3 windings=3 buses=(s m lv) kvs=(12.47 4.16 0.48) wdg=2 kva=200 %r=0.3\n~ wdg=1 kva=100 %r=0.1",
    "buses=(s lv) kvs=(12.47 0.48) kvas=(300 200) %loadloss=1 %r=0.9",
])
def test_transformer_windings_follow_the_engine(body, tmp_path):
    module, source = read(tmp_path, "New Transformer.t1 " + body + "\n"
                                    "New Load.ld bus1=lv phases=3 kv=0.48 kw=40 kvar=10")
    (transformer,) = data_of(module)["transformers"]
    ours = [value for w in transformer["windings"] for value in (w["s_rating"] / 1000, w["r_pct"])]
    assert ours == pytest.approx([value for pair in source["transformers"]["t1"] for value in pair], rel=1e-12)
    assert_written_script_solves_alike(module, source, tmp_path)


def test_magnetising_branch_is_reported_once_naming_the_transformers(tmp_path):
    module, source = read(tmp_path, "\n".join(
        f"New Transformer.{name} phases=3 windings=2 buses=(s {name}) conns=(delta wye) kvs=(12.47 0.48) "
        f"kvas=(500 500) xhl=5 {extra}" for name, extra in [("t1", "%noloadloss=0.3 %imag=1"), ("t2", "%imag=0"),
                                                             ("t3", "%noloadloss=0.2")]))
    assert [(d.code, d.message) for d in module.diagnostics] == [(
        "READ.DSS.RETAINED_SOURCE_ONLY",
        "2 transformer(s) state a magnetising branch (%noloadloss, %imag) the transformer record has no place for; "
        "the network leaves it out and the texts are kept in extras: t1, t3")]
    assert data_of(module)["transformers"][0]["extras"]["%imag"] == "1"
    # OpenDSS's winding values for these are the plain ones.
    assert source["transformers"]["t1"] == [[500, 0.2], [500, 0.2]]


# ---- Classes OpenDSS does not have ----

def test_element_of_an_unknown_class_is_reported(tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(HEAD + "New Lnie.l1 bus1=s bus2=b1 r1=0.1 x1=0.2\nNew Fuse.f1 MonitoredObj=Line.l1\n"
                             "New Line.l2 bus1=s bus2=b2\n")
    module = K._parse_path(str(script))
    messages = [(d.code, d.message) for d in module.diagnostics]
    assert ("READ.DSS.OBJECT_UNTYPED",
            "`lnie.l1`: OpenDSS has no class `lnie`; kept untyped, and the element is not in the network") in messages
    # A fuse is of a class OpenDSS has: it is reported as a class the network does not model.
    assert [m for m in messages if "fuse" in m[1]] == [
        ("READ.DSS.OBJECT_UNTYPED", "1 `fuse` object(s), the first `f1`, are kept untyped: the network does not "
                                    "model the class, so what OpenDSS does with them is not in the network")]
    # OpenDSS stops on the class it does not know.
    done = subprocess.run([sys.executable, "-c", "import sys, opendssdirect as dss\n"
                           "dss.Text.Command('Clear')\n"
                           "try:\n    dss.Text.Command('Redirect [' + sys.argv[1] + ']')\n"
                           "except Exception as e:\n    print(e)\n", str(script)],
                          capture_output=True, text=True, check=True, env=dss_engine.peer_environment())
    assert "lnie" in done.stdout.lower()


# ---- A PMD wye capacitor written to OpenDSS ----

def pmd_wye_shunt(bs):
    return {
        "data_model": "ENGINEERING", "name": "wye", "per_unit": False, "conductor_ids": [1, 2, 3, 4],
        "settings": {"base_frequency": 60.0, "power_scale_factor": 1000.0, "sbase_default": 1000.0,
                     "vbases_default": {"primary": 7.199557856794634}, "voltage_scale_factor": 1000.0},
        "bus": {"primary": {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.0], "xg": [0.0],
                            "status": "ENABLED"}},
        "voltage_source": {"source": {"bus": "primary", "connections": [1, 2, 3, 4], "configuration": "WYE",
                                      "vm": [7.199557856794634] * 3 + [0.0], "va": [0.0, -120.0, 120.0, 0.0]}},
        "shunt": {"c1": {"bus": "primary", "connections": [1, 2, 3, 4], "model": "CAPACITOR", "dispatchable": "NO",
                         "gs": [[0.0] * 4 for _ in range(4)], "bs": bs}},
    }


def star_matrix(y):
    return [[y, 0, 0, -y], [0, y, 0, -y], [0, 0, y, -y], [-y, -y, -y, 3 * y]]


def test_pmd_wye_shunt_is_written_as_a_wye_capacitor(tmp_path):
    module = K._parse_memory(json.dumps(pmd_wye_shunt(star_matrix(0.004))).encode(), "wye.json")
    report = module._emit_memory("dss")
    (script,) = [a["data"].decode() for a in report["artifacts"] if a["name"].endswith(".dss")]
    (capacitor,) = [line for line in script.splitlines() if line.startswith("New Capacitor.")]
    kvar = 3 * 0.004 * 7199.557856794634 ** 2 / 1000
    assert capacitor.startswith("New Capacitor.c1 bus1=primary.1.2.3.0 phases=3 conn=wye kv=12.47")
    assert float(capacitor.split("kvar=")[1].split()[0]) == pytest.approx(kvar, rel=1e-9)
    assert not [d for d in report["diagnostics"] if d.code == "EMIT.DSS.VALUE_COLLAPSED"]
    (tmp_path / "case.dss").write_text(script)
    theirs = complex_matrix(engine(tmp_path / "case.dss")["capacitors"]["c1"]["yprim"])
    # 0.004 S from each phase to the grounded star point.
    assert [theirs[k, k].imag for k in range(3)] == pytest.approx([0.004] * 3, rel=1e-9)
    (again,) = data_of(K._parse_path(str(tmp_path / "case.dss")))["shunts"]
    assert [again["b"][k][k] for k in range(3)] == pytest.approx([0.004] * 3, rel=1e-9)


def test_pmd_shunt_with_no_capacitor_form_keeps_its_finding():
    bs = star_matrix(0.004)
    bs[0][1] = bs[1][0] = 0.001
    module = K._parse_memory(json.dumps(pmd_wye_shunt(bs)).encode(), "wye.json")
    messages = [d.message for d in module._emit_memory("dss")["diagnostics"]]
    assert "shunt c1: off diagonal susceptance has no capacitor expression; only the diagonal is regenerated" in messages


# ---- Property names and positional order of the DER classes ----

# Runs in a child process: the engine's property names of one object of each class, and, for each
# script on stdin, the values the engine holds for the asked properties after compiling it.
PROPERTIES = r"""
import json, sys
import opendssdirect as dss
asked = json.loads(sys.stdin.read())
dss.Text.Command("Clear")
dss.Text.Command("New Circuit.c basekv=12.47 bus1=s")
names = {}
for cls in asked["classes"]:
    dss.Text.Command(f"New {cls}.probe")
    dss.Circuit.SetActiveElement(f"{cls}.probe")
    names[cls] = [name.lower() for name in dss.Element.AllPropertyNames()]
values = []
for script, element, properties in asked["cases"]:
    dss.Text.Command("Clear")
    dss.Text.Command("New Circuit.c basekv=12.47 bus1=s")
    for line in script.splitlines():
        dss.Text.Command(line)
    found = {}
    for name in properties:
        dss.Text.Command(f"? {element}.{name}")
        found[name] = dss.Text.Result()
    values.append(found)
refused = []
for i, (cls, assignment) in enumerate(asked["spellings"]):
    dss.Text.Command(f"New {cls}.spelt{i}")
    try:
        dss.Text.Command(f"Edit {cls}.spelt{i} {assignment}")
        refused.append(False)
    except Exception:
        refused.append(True)
print(json.dumps({"names": names, "values": values, "refused": refused}))
"""

DER_CLASSES = ["pvsystem", "generator", "invcontrol", "xycurve"]
MARKER = "0.4321"


def kept_properties(data, name):
    """The properties of the element `name` that the read keeps as written, by their name."""
    kept = {}
    for table in ("generators", "ibrs"):
        for element in data.get(table, []):
            if element["name"] == name:
                kept.update(element["extras"])
    for profile in data.get("control_profiles", []):
        for objects in profile["extras"].get("dss_kept", {}).values():
            kept.update(dict(objects.get(name, [])))
    for element in data.get("untyped", []):
        if element["name"] == name:
            kept.update(dict(element["props"]))
    return kept


POSITIONAL = [
    # (script, element, the properties compared with the engine)
    ("New PVSystem.pv bus1=s kv=12.47 irradiance=1 pmpp=100 40 kva=200", "pvsystem.pv", ["%pmpp"]),
    ("New PVSystem.pv bus1=s kv=12.47 %r=7 3 1", "pvsystem.pv", ["%r", "%x", "model"]),
    ("New XYcurve.vv npts=2 xarray=[0.9 1.1] yarray=[1 -1]\n"
     "New PVSystem.pv bus1=s kv=12.47 pmpp=100 kva=100\n"
     "New InvControl.ic derlist=[pvsystem.pv] mode=voltvar vvc_curve1=vv deltaq_factor=0.5 0.002",
     "invcontrol.ic", ["voltagechangetolerance"]),
    ("New XYcurve.vv npts=2 xarray=[0.9 1.1] yarray=[1 -1]\n"
     "New PVSystem.pv bus1=s kv=12.47 pmpp=100 kva=100\n"
     "New InvControl.ic derlist=[pvsystem.pv] mode=voltvar vvc_curve1=vv voltagechangetolerance=0.002",
     "invcontrol.ic", ["voltagechangetolerance"]),
]


@pytest.fixture(scope="module")
def engine_properties():
    asked = {"classes": DER_CLASSES, "cases": POSITIONAL, "spellings": SPELLINGS}
    return dss_engine.run(PROPERTIES, stdin=json.dumps(asked), timeout=300)


def unknown_or_misplaced(module):
    return [d.message for d in module.diagnostics
            if d.code == "READ.DSS.PROPERTY_UNKNOWN" or "beyond the last" in d.message]


@pytest.mark.parametrize("cls", DER_CLASSES)
def test_each_engine_property_is_known_by_name_and_position(cls, engine_properties):
    names = [name for name in engine_properties["names"][cls] if name != "like"]
    head = {"xycurve": "npts=2 xarray=[0 1] yarray=[1 1]"}.get(cls, "")
    # Each property written by name, and each reached positionally from the one before it.
    lines = [f"New {cls}.n{i} {head} {name}={MARKER}" for i, name in enumerate(names)]
    lines += [f"New {cls}.p{i} {before}=1 {MARKER}" for i, before in enumerate(names[:-1])]
    invcontrol = "New XYcurve.vv npts=2 xarray=[0.9 1.1] yarray=[1 -1]\n"
    module = K._parse_memory((HEAD + invcontrol + "\n".join(lines) + "\n").encode(), "case.dss")
    assert unknown_or_misplaced(module) == []
    # Where the read keeps a property as written, the value sits under the engine's name.
    data = data_of(module)
    landed = 0
    for i, name in enumerate(names):
        for kept in (kept_properties(data, f"n{i}"), kept_properties(data, f"p{i - 1}") if i else {}):
            at = [key for key, value in kept.items() if str(value) == MARKER]
            if at:
                assert at == [name], (cls, name, at)
                landed += 1
    assert landed > 0


@pytest.mark.parametrize("case", range(len(POSITIONAL)))
def test_positional_values_land_where_the_engine_puts_them(case, engine_properties):
    script, element, properties = POSITIONAL[case]
    module = K._parse_memory((HEAD + script + "\n").encode(), "case.dss")
    assert unknown_or_misplaced(module) == []
    theirs = {name: float(value) for name, value in engine_properties["values"][case].items()}
    data = data_of(module)
    kept = kept_properties(data, element.split(".")[1])
    for name, value in theirs.items():
        if name == "%pmpp":
            (pv,) = data["ibrs"]
            assert sum(pv["p_max"]) == pytest.approx(100e3 * value / 100)
        else:
            assert float(kept[name]) == pytest.approx(value), (name, kept)


# Spellings an older reader took for these properties, and near misses of the engine's names.
SPELLINGS = [("PVSystem", "pctpmpp=50"), ("PVSystem", "ptcurve=c"), ("PVSystem", "kvarlimit=5"),
             ("PVSystem", "user_model=x"), ("PVSystem", "duty_start=1"), ("PVSystem", "pctcutin=5"),
             ("InvControl", "volt_watt_curve=c"), ("InvControl", "armingtime=1"),
             ("InvControl", "voltagechange_tolerance=0.1"), ("InvControl", "rateofchange_mode=inactive"),
             ("Generator", "rneut=1"), ("Generator", "xneut=1"), ("PVSystem", "%cutin=5"),
             ("InvControl", "voltagechange=0.1"), ("XYcurve", "xsh=0.5")]


@pytest.mark.parametrize("case", range(len(SPELLINGS)))
def test_spellings_are_known_as_the_engine_knows_them(case, engine_properties):
    cls, assignment = SPELLINGS[case]
    module = K._parse_memory((HEAD + f"New {cls}.spelt {assignment}\n").encode(), "case.dss")
    unknown = [d for d in module.diagnostics if d.code == "READ.DSS.PROPERTY_UNKNOWN"]
    assert len(unknown) == engine_properties["refused"][case], (assignment, [d.message for d in unknown])
