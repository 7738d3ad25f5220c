"""OpenDSS scripts read as OpenDSS runs them: properties in written order, `like=`, state commands,
the source's impedance; each element checked against OpenDSSDirect, then written and compiled again."""

import json
import math
import random

import numpy as np
import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
CODES = ("New Linecode.lc0 nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 c1=12 c0=6 units=km\n"
         "New Linecode.lm nphases=3 rmatrix=[0.3 | 0.1 0.3 | 0.1 0.1 0.3] xmatrix=[0.9 | 0.3 0.9 | 0.3 0.3 0.9] "
         "cmatrix=[10 | -2 10 | -2 -2 10] units=km\n"
         "New Linecode.lk nphases=3 r1=0.2 x1=0.5 r0=0.6 x0=1.5 units=kft\n")

# Runs in a child process (the engine can fault): compiles and solves a script and prints each
# line's and source's admittance, whether each line is enabled and open, its rating and buses, and
# the node voltages.
ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
dss.Text.Command("Set controlmode=off")
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Solution.Solve()
out = {"elements": {}, "nodes": dss.Circuit.AllNodeNames(), "vmag": dss.Circuit.AllBusVMag()}
for name in dss.Circuit.AllElementNames():
    dss.Circuit.SetActiveElement(name)
    kind = name.split(".")[0].lower()
    if kind not in ("line", "vsource"):
        continue
    entry = {"enabled": dss.CktElement.Enabled(), "conductors": dss.CktElement.NumConductors(),
             "emergamps": dss.CktElement.EmergAmps(), "buses": dss.CktElement.BusNames()}
    if entry["enabled"]:
        entry["y"] = dss.CktElement.YPrim()
        entry["open"] = [dss.CktElement.IsOpen(t, 0) for t in (1, 2)]
    out["elements"][name.lower()] = entry
print(json.dumps(out))
"""


def engine(script, tmp_path, name="case.dss"):
    path = tmp_path / name
    path.write_text(script)
    return dss_engine.run(ENGINE, str(path), timeout=300)


def read(script):
    module = K._parse_memory(script.encode(), "case.dss")
    data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    return module, data


def written(module):
    """The script the writer makes from the module's value (not a replay of the source)."""
    value = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    report = value._emit_memory("dss")
    (main,) = [a for a in report["artifacts"] if a["name"].endswith(".dss")]
    return main["data"].decode(), report


def engine_matrix(entry):
    flat = np.array(entry["y"])
    size = int(round(math.sqrt(len(flat) // 2)))
    return (flat[0::2] + 1j * flat[1::2]).reshape(size, size)


def line_admittance(data, name, omega):
    """Our line's series impedance and per-end shunt admittance, both ends' nodes in map order."""
    (line,) = [line for line in data["lines"] if line["name"] == name]
    (code,) = [code for code in data["linecodes"] if code["name"].lower() == line["linecode"].lower()]
    z = (np.array(code["r_series"]) + 1j * np.array(code["x_series"])) * line["length"]
    shunt = 1j * np.array(code["b_from"]) * line["length"]
    return z, shunt


def engine_line(entry):
    """The engine line's series impedance and per-end shunt from its primitive admittance, and the
    size of the admittance the shunt was taken out of (a short line's shunt is a small difference
    of large entries: its rounding is that size times the double's precision)."""
    y = engine_matrix(entry)
    n = entry["conductors"]
    return np.linalg.inv(-y[:n, n:]), y[:n, :n] + y[:n, n:], np.abs(y).max()


def same(a, b, relative=1e-6, floor=0.0):
    scale = max(np.abs(a).max(), np.abs(b).max(), 1e-300)
    return np.abs(np.asarray(a) - np.asarray(b)).max() <= max(relative * scale, floor)


def check_lines(script, tmp_path, names):
    theirs = engine(script, tmp_path)
    module, data = read(script)
    omega = 2 * math.pi * data["base_frequency"]
    for name in names:
        z, shunt = line_admittance(data, name, omega)
        z_engine, shunt_engine, size = engine_line(theirs["elements"]["line." + name])
        assert same(z, z_engine), (name, z, z_engine)
        assert same(shunt, shunt_engine, floor=1e-13 * size), (name, shunt, shunt_engine)
    return module, theirs


def check_written_voltages(module, source, tmp_path):
    """The written script, compiled again, solves to the source's node voltages (1e-6 pu)."""
    text, report = written(module)
    again = engine(text, tmp_path, "written.dss")
    ours = dict(zip(again["nodes"], again["vmag"]))
    for node, v in zip(source["nodes"], source["vmag"]):
        base = 12470 / math.sqrt(3)
        assert abs(ours.get(node, 0.0) - v) <= 1e-6 * base, (node, v, ours.get(node))
    return text, report


# ---- A line's impedances in written order over its line code ----

@pytest.mark.parametrize("line", [
    "linecode=lc0 r1=0.33 x1=0.77 length=1 units=km",
    "r1=0.5 x1=0.9 linecode=lc0 length=1 units=km",
    "linecode=lc0 length=2 units=ft r1=0.33 x1=0.77",
    "units=ft linecode=lc0 length=2 r1=0.33",
    "linecode=lc0 r1=0.5 length=1 units=ft",
    "linecode=lc0 length=1 units=km rmatrix=[1 | 0.1 1 | 0.1 0.1 1]",
    "linecode=lc0 length=1 units=ft c1=20",
    "linecode=lc0 length=3 units=ft b1=5",
    "linecode=lm length=1 units=km x1=2",
    "linecode=lk length=2 units=mi\nEdit Line.l x0=2",
    "linecode=lk length=500 units=ft",
    "r1=0.5 x1=0.9 length=1 units=km",
    "r1=0.5 x1=0.9 r0=0.8 x0=2 length=300 units=ft",
    # A unit stated again after the line's own values: they stay per the first, the length is in
    # the last.
    "r1=0.5 x1=0.9 length=1000 units=km\nEdit Line.l units=m",
    "linecode=lc0 r1=0.5 length=1000 units=km\nEdit Line.l units=m",
    "r1=0.5 x1=0.9 c1=10 length=1000 units=mi units=kft units=m",
    "r1=0.5 x1=0.9 length=0.5 units=m units=km",
    "rmatrix=[1 | 0.1 1 | 0.1 0.1 1] length=0.001 units=m units=km",
    "linecode=lc0 cmatrix=[9 | -2 9 | -2 -2 9] length=1000 units=km units=ft",
    "r1=0.5 x1=0.9 length=1000 units=km units=none units=m",
    "units=km r1=0.5 x1=0.9 length=1 units=m",
    "r1=0.5 x1=0.9 length=2 units=km units=m r1=0.6",
])
def test_line_impedances_follow_the_written_order(line, tmp_path):
    script = HEAD + CODES + "New Line.l bus1=s bus2=n " + line + "\nNew Load.d bus1=n kv=12.47 kw=500 kvar=200\n"
    module, source = check_lines(script, tmp_path, ["l"])
    text, _ = check_written_voltages(module, source, tmp_path)
    # The line's own values are written once, from the typed value, never after its length unit.
    assert "r1=" not in text.split("New Line.l ")[1].splitlines()[0]


def test_a_line_naming_codes_in_turn_takes_the_last_one(tmp_path):
    # Eight lines of eight codes, then one that names a ninth code and then the first again.
    codes = "".join(f"New Linecode.c{k} nphases=3 r1=0.{k + 1} x1=0.{k + 3} r0=0.{k + 2} x0=1.{k} units=km\n"
                    for k in range(1, 10))
    lines = "".join(f"New Line.l{k} bus1=s bus2=n{k} linecode=c{k} length=1 units=km\n" for k in range(1, 9))
    script = HEAD + codes + lines + "New Line.x bus1=s bus2=x linecode=c9 x1=1 linecode=c1 length=2 units=km\n"
    check_lines(script, tmp_path, ["x", "l1", "l8"])


LIKE = HEAD + """New Linecode.lk nphases=3 r1=0.2 x1=0.5 r0=0.6 x0=1.5 units=kft
New Linecode.lc1 nphases=1 r1=0.1 x1=0.4 r0=0.4 x0=1.2 units=kft
New Line.l1 bus1=s.3 bus2=n1.3 phases=1 linecode=lc1 length=1 units=km
New Line.l2 like=l1 bus1=s.3 bus2=n2.3 length=300 units=ft
New Line.l3 like=l1 bus1=s.3 bus2=n3.3 length=300
New Line.c bus1=s bus2=c linecode=lk length=3 units=kft
New Line.e like=c bus2=e length=2
New Line.f like=e bus2=f units=mi
New Load.d1 bus1=n2.3 phases=1 kv=7.2 kw=50
New Load.d3 bus1=e kv=12.47 kw=300 kvar=100
"""


def test_like_copies_the_values_per_unit_length_and_not_the_units(tmp_path):
    module, source = check_lines(LIKE, tmp_path, ["l1", "l2", "l3", "c", "e", "f"])
    check_written_voltages(module, source, tmp_path)


@pytest.mark.xfail(strict=True, reason="DSS C-API 0.14.5 (OpenDSSDirect.py 0.9.4): a copy of a line with "
                                       "sequence impedances of its own gets the default impedance matrices while "
                                       "it reports the original's r1 and x1; the copy keeps the original's values")
def test_like_of_a_line_with_its_own_impedances(tmp_path):
    script = HEAD + ("New Line.a bus1=s bus2=a r1=0.2 x1=0.6 c1=9 c0=4 length=2 units=km\n"
                     "New Line.b like=a bus2=b length=500 units=m\n")
    check_lines(script, tmp_path, ["a", "b"])


@pytest.mark.parametrize("copy", [
    "linecode=lc0 like=o length=300 units=mi",
    "units=ft linecode=lc0 like=o length=300 units=mi",
    "linecode=lc0 units=km like=o length=300 units=m",
    "linecode=lm like=o length=300 units=mi units=m",
    "linecode=lk units=mi like=o length=300",
    "linecode=lc0 like=o length=300 units=mi\nEdit Line.c units=ft",
    "linecode=lc0 like=o length=300",
    "linecode=lc0 like=o length=300 units=none",
    "linecode=lc0 like=o r1=0.4 length=300 units=mi",
])
def test_like_keeps_the_length_unit_of_the_copying_line_code(copy, tmp_path):
    # The copied values are per the unit of the code the copying line named before the copy.
    script = HEAD + CODES + ("New Line.o bus1=s bus2=o linecode=lk length=1 units=km\n"
                             "New Line.c bus1=s bus2=n " + copy + "\nNew Load.d bus1=n kv=12.47 kw=500 kvar=200\n")
    module, source = check_lines(script, tmp_path, ["o", "c"])
    check_written_voltages(module, source, tmp_path)


# The rating and the buses a line ends with: `linecode=` gives the code's rating, `like=` the
# copied line's and none of its connection, `emergamps=` its own; the last of them stands.
RATED = HEAD + CODES + """New Linecode.lr nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km emergamps=300
New Line.p bus1=s bus2=n0 linecode=lr length=1 units=km
New Line.o bus1=s bus2=n0 linecode=lm length=2 units=km emergamps=150
"""


@pytest.mark.parametrize("line", [
    "bus1=s bus2=n linecode=lr length=1 units=km r1=0.2",
    "bus1=s bus2=n linecode=lr normamps=100 r1=0.2 length=1 units=km",
    "bus1=s bus2=n emergamps=100 linecode=lr length=1 units=km",
    "bus1=s bus2=n emergamps=100 linecode=lr r1=0.2 length=1 units=km",
    "bus1=s bus2=n linecode=lr r1=0.2 emergamps=100 length=1 units=km",
    "bus1=s bus2=n linecode=lr emergamps=100 linecode=lk length=1 units=km x1=0.7",
    "like=p bus1=s bus2=n",
    "like=p bus1=s bus2=n emergamps=70",
    "bus1=s bus2=n emergamps=80 like=p",
    "bus1=s bus2=n emergamps=80 like=o",
    "bus1=s bus2=n like=p linecode=lm",
    "bus1=s bus2=n like=o length=3",
    "bus1=s like=p bus2=n",
    "bus1=x bus2=n like=p bus1=s",
    "bus1=s bus2=n linecode=lr like=o\nEdit Line.l r1=0.4",
])
def test_rating_and_buses_follow_the_written_order(line, tmp_path):
    script = RATED + "New Line.l " + line + "\nNew Load.d bus1=n kv=12.47 kw=500 kvar=200\n"
    module, source = check_lines(script, tmp_path, ["l"])
    data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    (ours,) = [each for each in data["lines"] if each["name"] == "l"]
    (code,) = [each for each in data["linecodes"] if each["name"].lower() == ours["linecode"].lower()]
    theirs = source["elements"]["line.l"]
    assert (ours.get("i_max") or code["i_max"])[0] == theirs["emergamps"]
    assert [ours["bus_from"], ours["bus_to"]] == [bus.split(".")[0] for bus in theirs["buses"]]
    text, _ = check_written_voltages(module, source, tmp_path)
    assert engine(text, tmp_path, "again.dss")["elements"]["line.l"]["emergamps"] == theirs["emergamps"]


# ---- The source's impedance ----

@pytest.mark.parametrize("edit", [
    "",
    "Edit Vsource.source r1=0.3 x1=1.7",
    "Edit Vsource.source mvasc3=300 mvasc1=250",
    "Edit Vsource.source isc3=10000 isc1=9000",
    "Edit Vsource.source x1r1=8 x0r0=5",
    "Edit Vsource.source z1=[0.3 1.7] z0=[0.5 2]",
    "Edit Vsource.source r0=0.5 x0=2\nEdit Vsource.source basekv=13.8",
    "Edit Vsource.source basekv=13.8 mvasc3=500",
    "Edit Vsource.source z1=[0.3 1.7]",
    "Edit Vsource.source r0=0.5\nEdit Vsource.source z1=[0.3 1.7]",
    "Edit Vsource.source z0=[0.5 2]\nEdit Vsource.source mvasc3=300\nEdit Vsource.source z1=[0.3 1.7]",
    "Edit Vsource.source puz0=[0.03 0.2]",
    "Edit Vsource.source mvasc3=300\nEdit Vsource.source puz0=[0.03 0.2]\nEdit Vsource.source basekv=13.8",
    "Edit Vsource.source puz1=[0.01 0.1]\nEdit Vsource.source mvasc3=300",
    "Edit Vsource.source puz1=[0.01 0.1]\nEdit Vsource.source isc3=9000",
    "Edit Vsource.source puz1=[0.01 0.1]\nEdit Vsource.source r1=0.3",
    "Edit Vsource.source puz1=[0.01 0.1]\nEdit Vsource.source mvasc3=300 r1=0.3",
    "Edit Vsource.source puz1=[0.01 0.1] puz0=[0.03 0.2]\nEdit Vsource.source basemva=50",
])
def test_source_impedance_is_the_one_opendss_computes(edit, tmp_path):
    script = ("Clear\nNew Circuit.c basekv=13.2 bus1=s\n" + edit + "\n"
              "New Line.l bus1=s bus2=n r1=0.1 x1=0.3 c1=0 c0=0 length=1 units=km\n"
              "New Load.d bus1=n kv=13.2 kw=1000 kvar=300\n")
    source = engine(script, tmp_path)
    module, data = read(script)
    (ours,) = data["sources"]
    extras = ours["extras"]
    z1 = extras["r1"] + 1j * extras["x1"]
    z0 = extras["r0"] + 1j * extras["x0"]
    zs, zm = (2 * z1 + z0) / 3, (z0 - z1) / 3
    z = np.full((3, 3), zm) + np.eye(3) * (zs - zm)
    y = engine_matrix(source["elements"]["vsource.source"])
    assert same(np.linalg.inv(z), y[:3, :3]), (np.linalg.inv(z)[0, 0], y[0, 0])
    text, _ = check_written_voltages(module, source, tmp_path)
    (circuit,) = [row for row in text.splitlines() if row.startswith("New Circuit.")]
    assert " r0=" in circuit and "mvasc" not in text


# OpenDSS refuses the first three texts; a list of another length than two it reads with missing
# entries 0 and extra ones dropped, which we report and keep as well.
@pytest.mark.parametrize("stated, name", [
    ("mvasc3=abc", "mvasc3"),
    ("isc1=@nowhere", "isc1"),
    ("puz1=xyz", "puz1"),
    ("z1=[0.3]", "z1"),
    ("z0=[0.5 2 1]", "z0"),
])
def test_unusable_short_circuit_text_is_reported_and_kept(stated, name, tmp_path):
    # The impedance is the one OpenDSS computes without the text.
    script = "Clear\nNew Circuit.c basekv=13.2 bus1=s\nEdit Vsource.source mvasc3=500 " + stated + "\n"
    source = engine(script.replace(stated, ""), tmp_path)
    module, data = read(script)
    (ours,) = data["sources"]
    (finding,) = [d for d in module.diagnostics if f"`{name}`" in d.message]
    assert finding.code == "READ.DSS.VALUE_DEFAULTED" and "vsource source" in finding.message
    assert name in ours["extras"]
    z1e, z0e, _ = engine_sequence(source["elements"]["vsource.source"])
    extras = ours["extras"]
    assert same([extras["r1"] + 1j * extras["x1"], extras["r0"] + 1j * extras["x0"]], [z1e, z0e], 1e-9)


# ---- The source's short-circuit values in any order, New and Edit, against the engine ----

SOURCE_VALUES = {
    "mvasc3": ["100", "300", "1000", "2000"], "mvasc1": ["100", "300", "1000", "2100"],
    "isc3": ["5000", "9000", "20000", "40000"], "isc1": ["5000", "9000", "20000", "40000"],
    "r1": ["0.1", "0.3", "0.5"], "x1": ["0.9", "1.7", "2.5"], "r0": ["0.2", "0.4", "0.6"],
    "x0": ["1.1", "1.9", "2.9"], "z1": ["[0.1 0.9]", "[0.3 1.7]"], "z0": ["[0.2 1.1]", "[0.6 2.9]"],
    "z2": ["[0.1 0.9]", "[0.5 2.3]"], "puz1": ["[0.005 0.05]", "[0.01 0.1]"],
    "puz0": ["[0.02 0.08]", "[0.03 0.2]"], "puz2": ["[0.005 0.05]", "[0.04 0.15]"],
    "basekv": ["12.47", "13.2", "13.8"], "basemva": ["10", "50", "100"], "x1r1": ["2", "4", "8"],
    "x0r0": ["2", "3", "6"],
}


def source_script(seed):
    """The circuit's source, and now and then a second one, given a few short-circuit values per
    statement in random order, in the New statement and in Edits after it."""
    rng = random.Random(seed)

    def values():
        names = rng.sample(sorted(SOURCE_VALUES), rng.randint(1, 4))
        return " ".join(f"{name}={rng.choice(SOURCE_VALUES[name])}" for name in names)

    rows = ["Clear", "New Circuit.c basekv=12.47 bus1=s " + values()]
    rows += [f"Edit Vsource.source {values()}" for _ in range(rng.randint(0, 4))]
    if rng.random() < 0.4:
        rows.append("New Vsource.b bus1=b " + values())
        rows += [f"Edit Vsource.b {values()}" for _ in range(rng.randint(0, 2))]
    return "\n".join(rows) + "\n"


# Runs in a child process: each script's sources' admittances, or the engine's error.
SOURCES_ENGINE = r"""
import json, sys
import opendssdirect as dss
out = []
for script in json.load(sys.stdin):
    dss.Text.Command("Clear")
    try:
        for row in script.splitlines():
            dss.Text.Command(row)
        dss.Solution.Solve()
    except Exception as failure:
        out.append({"error": str(failure)})
        continue
    sources = {}
    for name in dss.Vsources.AllNames():
        dss.Circuit.SetActiveElement("Vsource." + name)
        sources[name.lower()] = {"y": dss.CktElement.YPrim()}
    out.append({"error": None, "sources": sources})
print(json.dumps(out))
"""

ROTATION = np.exp(2j * np.pi / 3)
SEQUENCES = np.array([[1, 1, 1], [1, ROTATION ** 2, ROTATION], [1, ROTATION, ROTATION ** 2]])


def engine_sequence(entry):
    """The engine source's positive-, zero- and negative-sequence impedances from its admittance.
    OpenDSS's matrix of a source whose two impedances differ has the positive-sequence one where
    this rotation puts the negative-sequence one."""
    z = np.linalg.inv(engine_matrix(entry)[:3, :3])
    sequence = np.linalg.inv(SEQUENCES) @ z @ SEQUENCES
    return sequence[2, 2], sequence[0, 0], sequence[1, 1]


SOURCE_SCRIPTS = 48


def test_source_values_in_any_order_give_the_engine_impedance():
    scripts = [source_script(seed) for seed in range(SOURCE_SCRIPTS)]
    reads = [read(script) for script in scripts]
    rewritten = [written(module)[0] for module, _ in reads]
    results = dss_engine.run(SOURCES_ENGINE, stdin=json.dumps(scripts + rewritten))
    theirs, again = results[:SOURCE_SCRIPTS], results[SOURCE_SCRIPTS:]
    compared = 0
    for seed, ((module, data), result, rewritten_result) in enumerate(zip(reads, theirs, again)):
        messages = [d.message for d in module.diagnostics]
        label = (seed, scripts[seed])
        # The engine refuses short-circuit values with no real zero-sequence resistance; we report them.
        unsolvable = any("no real zero-sequence resistance" in m for m in messages)
        assert unsolvable == (result["error"] is not None), (label, result["error"])
        if unsolvable:
            continue
        assert sorted(s["name"] for s in data["sources"]) == sorted(result["sources"]), label
        for ours in data["sources"]:
            name = ours["name"]
            z1e, z0e, z2e = engine_sequence(result["sources"][name])
            # The source carries one impedance for both sequences: one that differs is reported.
            unbalanced = any(m.startswith(f"vsource {name}: the negative-sequence") for m in messages)
            assert unbalanced == (abs(z2e - z1e) > 1e-6 * abs(z1e)), (label, name, z1e, z2e)
            extras = ours["extras"]
            z1, z0 = extras["r1"] + 1j * extras["x1"], extras["r0"] + 1j * extras["x0"]
            # OpenDSS builds an unbalanced source's phase matrix with its rotation rounded (about
            # 5e-7 of the impedance); a balanced one comes back to the double's precision.
            relative = 1e-4 if unbalanced else 1e-9
            assert same([z1, z0], [z1e, z0e], relative), (label, name, z1, z1e, z0, z0e)
            if unbalanced:
                continue
            compared += 1
            # The written script's source is the same.
            assert rewritten_result["error"] is None, (label, rewritten_result["error"])
            z1w, z0w, z2w = engine_sequence(rewritten_result["sources"][name])
            assert same([z1w, z0w, z2w], [z1e, z0e, z2e], 1e-9), (label, name)
    assert compared >= SOURCE_SCRIPTS, compared


# ---- Base frequencies other than the network's ----

SEQUENCE_CODE = "r1=0.1 x1=0.4 r0=0.3 x0=1.2 c1=10 c0=5 units=km"
MATRICES = ("rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2] xmatrix=[0.6 | 0.2 0.6 | 0.2 0.2 0.6] "
            "cmatrix=[10 | -2 10 | -2 -2 10]")


# OpenDSS solves at the default base frequency: a code's values at its own are carried over with
# the earth-return correction, and a susceptance is read at the frequency in force where it stands.
@pytest.mark.parametrize("code, line", [
    (f"{SEQUENCE_CODE} basefreq=50", "length=1 units=km"),
    (f"basefreq=50 {SEQUENCE_CODE}", "length=300 units=m"),
    (f"basefreq=50 {MATRICES} units=km", "length=1 units=kft"),
    (f"{MATRICES} units=mi basefreq=50", "length=2 units=mi"),
    ("r1=0.1 x1=0.4 r0=0.3 x0=1.2 b1=5 b0=2 basefreq=50 units=km rho=300", "length=2 units=km"),
    ("basefreq=50 r1=0.1 x1=0.4 r0=0.3 x0=1.2 b1=5 b0=2 units=km rg=0.05 xg=0.2", "length=2 units=mi"),
    (f"{SEQUENCE_CODE} basefreq=50", "length=1 units=km r1=0.2"),
    (f"{SEQUENCE_CODE} basefreq=50", "length=1 units=km b1=7"),
    (f"{MATRICES} units=km basefreq=50", "length=1 units=km x1=2"),
    (f"{SEQUENCE_CODE} basefreq=400", "length=1 units=km"),
    (f"{SEQUENCE_CODE} basefreq=60", "length=1 units=km"),
])
def test_line_code_of_another_base_frequency_solves_as_in_the_engine(code, line, tmp_path):
    script = (HEAD + f"New Linecode.lf nphases=3 {code}\nNew Line.l bus1=s bus2=n linecode=lf {line}\n"
              "New Load.d bus1=n kv=12.47 kw=500 kvar=200\n")
    module, source = check_lines(script, tmp_path, ["l"])
    text, _ = check_written_voltages(module, source, tmp_path)
    assert " basefreq=" not in text.lower()


def test_line_code_frequency_shift_is_carsons_correction():
    # The shift computed here from OpenDSS's earth-return model: Rg = 0.01805 and Xg = 0.155081 ohms
    # per unit length, rho = 100 ohm-metres.
    _, data = read(HEAD + f"New Linecode.lf nphases=3 {SEQUENCE_CODE} basefreq=50\n")
    (code,) = data["linecodes"]
    scale = 60 / 50
    reactance = 0.5 * 0.155081 / math.log(658.5 * math.sqrt(100 / 50)) * math.log(scale)
    zs, zm = (2 * 0.1 + 0.3) / 3, (0.3 - 0.1) / 3
    xs, xm = (2 * 0.4 + 1.2) / 3, (1.2 - 0.4) / 3
    r = np.full((3, 3), zm + 0.01805 * (scale - 1)) + np.eye(3) * (zs - zm)
    x = (np.full((3, 3), xm - reactance) + np.eye(3) * (xs - xm)) * scale
    assert np.allclose(np.array(code["r_series"]) * 1000, r, rtol=1e-12)
    assert np.allclose(np.array(code["x_series"]) * 1000, x, rtol=1e-12)
    cs, cm = (2 * 10 + 5) / 3, (5 - 10) / 3
    b = (np.full((3, 3), cm) + np.eye(3) * (cs - cm)) * 1e-9 * 2 * math.pi * 60 / 1000 / 2
    assert np.allclose(np.array(code["b_from"]), b, rtol=1e-12)


@pytest.mark.parametrize("circuit", [
    "New Circuit.c bus1=s pu=1 z1=[0.5 0.6] z0=[0.7 0.4] basefreq=50 basekv=11",
    "New Circuit.c bus1=s basefreq=50 pu=1 z1=[0.5 0.6] z0=[0.7 0.4] basekv=11",
    "New Circuit.c bus1=s basekv=11 basefreq=50 mvasc3=100 mvasc1=90",
    "New Circuit.c bus1=s basekv=11 basefreq=50 puz1=[0.01 0.1] puz0=[0.02 0.2]",
    "New Circuit.c bus1=s basekv=11 isc3=4000 isc1=3500 x1r1=6 basefreq=25",
    "New Circuit.c bus1=s basekv=11 z1=[0.5 0.6]\nEdit Vsource.source basefreq=50",
    "Set DefaultBaseFrequency=50\nNew Circuit.c bus1=s pu=1 z1=[0.5 0.6] z0=[0.7 0.4] basefreq=50 basekv=11",
    "Set DefaultBaseFrequency=50\nNew Circuit.c bus1=s pu=1 z1=[0.5 0.6] z0=[0.7 0.4] basefreq=60 basekv=11",
])
def test_source_of_another_base_frequency_is_solved_at_the_network_frequency(circuit, tmp_path):
    script = ("Clear\n" + circuit + "\nNew Line.l bus1=s bus2=n r1=0.1 x1=0.3 c1=0 c0=0 length=1 units=km\n"
              "New Load.d bus1=n kv=11 kw=1000 kvar=300\n")
    source = engine(script, tmp_path)
    module, data = read(script)
    (ours,) = data["sources"]
    extras = ours["extras"]
    z1e, z0e, _ = engine_sequence(source["elements"]["vsource.source"])
    assert same([extras["r1"] + 1j * extras["x1"], extras["r0"] + 1j * extras["x0"]], [z1e, z0e], 1e-9)
    assert "basefreq" not in extras
    text, _ = written(module)
    again = engine(text, tmp_path, "written.dss")
    for node, v in zip(source["nodes"], source["vmag"]):
        assert abs(dict(zip(again["nodes"], again["vmag"]))[node] - v) <= 1e-6 * 11000 / math.sqrt(3), node


# ---- Sequence values after matrices ----

# On a line code each statement applies its properties in turn: a matrix replaces its own, and a
# statement that ends with a sequence value after its last matrix makes all three matrices anew
# from the sequence values, OpenDSS's defaults for those the code never stated.
@pytest.mark.parametrize("code, line", [
    (f"{MATRICES}\n~ r1=0.1 x1=0.4 units=km", ""),
    (f"{MATRICES} r1=0.1 x1=0.4 units=km", ""),
    (f"{MATRICES} units=km r1=0.1 x1=0.4 r0=0.3 x0=1.2", ""),
    (f"{MATRICES} units=km c1=12", ""),
    (f"{MATRICES} units=km b1=5", ""),
    (f"r0=0.5 {MATRICES} units=km r1=0.1", ""),
    (f"{MATRICES} units=km\nEdit Linecode.lc r1=0.1", ""),
    # A matrix after the sequence values in the same statement keeps the matrices.
    (f"rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2] r1=0.1 x1=0.4 xmatrix=[0.6 | 0.2 0.6 | 0.2 0.2 0.6] units=km", ""),
    ("rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2] r1=0.1 x1=0.4\n~ xmatrix=[0.6 | 0.2 0.6 | 0.2 0.2 0.6] units=km", ""),
    (f"r1=0.1 x1=0.4 units=km\n~ rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2]", ""),
    (f"r1=0.1 x1=0.4 {MATRICES} units=km", ""),
    # A line over such a code.
    (f"{MATRICES} r1=0.1 units=km", "x1=2"),
    (f"{MATRICES} units=km\n~ x0=2", "c1=20"),
])
def test_line_code_sequence_values_after_matrices_follow_the_engine(code, line, tmp_path):
    script = (HEAD + f"New Linecode.lc nphases=3 {code}\nNew Line.l bus1=s bus2=n linecode=lc length=1 units=km {line}\n"
              "New Load.d bus1=n kv=12.47 kw=500 kvar=200\n")
    module, source = check_lines(script, tmp_path, ["l"])
    check_written_voltages(module, source, tmp_path)


@pytest.mark.parametrize("code", [
    "rmatrix=[0.3] units=km",
    "rmatrix=[0.3] r1=0.1 units=km",
    "r1=0.1 rmatrix=[0.3] units=km",
    "rmatrix=[0.3] units=km b1=4",
    "r1=0.1 x1=0.3 units=km",
])
def test_one_phase_code_follows_the_engine(code, tmp_path):
    script = (HEAD + f"New Linecode.lc nphases=1 {code}\n"
              "New Line.l bus1=s.1 bus2=n.1 phases=1 linecode=lc length=2 units=km\n"
              "New Load.d bus1=n.1 phases=1 kv=7.2 kw=100 kvar=20\n")
    module, source = check_lines(script, tmp_path, ["l"])
    check_written_voltages(module, source, tmp_path)


# A line that states a sequence value anywhere takes every matrix from its sequence values.
@pytest.mark.parametrize("line", [
    f"{MATRICES} length=1 units=km\nEdit Line.l r1=0.5",
    f"{MATRICES} length=1 units=km\nEdit Line.l x0=2",
    f"{MATRICES} length=1 units=km\nEdit Line.l c1=20",
    f"{MATRICES} length=1 units=km\nEdit Line.l b1=5",
    f"{MATRICES} length=1 units=km r1=0.5",
    f"r1=0.5 {MATRICES} length=1 units=km",
    "rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2] r1=0.5 xmatrix=[0.6 | 0.2 0.6 | 0.2 0.2 0.6] length=1 units=km",
    "r1=0.5 length=1 units=km\nEdit Line.l rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2]",
    f"{MATRICES} length=1 units=kft\nEdit Line.l r1=0.5",
    f"{MATRICES} length=1\nEdit Line.l r1=0.5 units=kft",
    f"r1=0.3 x1=0.7 c1=11 {MATRICES} length=1 units=km\nEdit Line.l r0=0.5",
    f"{MATRICES} length=1 units=km\nEdit Line.l length=2",
])
def test_line_sequence_values_with_matrices_follow_the_engine(line, tmp_path):
    script = HEAD + "New Line.l bus1=s bus2=n " + line + "\nNew Load.d bus1=n kv=12.47 kw=500 kvar=200\n"
    module, source = check_lines(script, tmp_path, ["l"])
    check_written_voltages(module, source, tmp_path)


# ---- State commands and disabled elements ----

STATES = HEAD + """New Line.sw1 bus1=s bus2=a phases=3 switch=yes
Open Line.sw1 1
New Line.sw2 bus1=s bus2=b phases=3 switch=yes
Open Line.sw2 2
Close Line.sw2 2
New Line.sw3 bus1=s bus2=c phases=3 switch=yes
Disable Line.sw3
New Line.l1 bus1=s bus2=d r1=0.1 x1=0.3 length=1 units=km
Open Line.l1 2
New Line.l0 bus1=s bus2=e r1=0.1 x1=0.3 length=1 units=km
Edit Line.l0 enabled=no
New Line.l2 like=l0 bus2=f
New Load.la bus1=a kv=12.47 kw=100 kvar=20
New Load.lb bus1=b kv=12.47 kw=100 kvar=20
New Load.lc bus1=c kv=12.47 kw=100 kvar=20
New Load.ld bus1=d kv=12.47 kw=100 kvar=20
New Load.le bus1=e kv=12.47 kw=100 kvar=20
New Load.lf bus1=f kv=12.47 kw=100 kvar=20
New Load.lg bus1=s kv=12.47 kw=300 kvar=90
Disable Load.lg
"""


def test_state_commands_and_disabled_elements_follow_the_engine(tmp_path):
    source = engine(STATES, tmp_path)
    module, data = read(STATES)
    elements = source["elements"]
    switches = {s["name"]: s for s in data["switches"]}
    assert sorted(switches) == ["sw1", "sw2"]
    for name, switch in switches.items():
        assert switch["open"] == any(elements["line." + name]["open"]), name
    lines = {line["name"] for line in data["lines"]}
    untyped = {o["name"] for o in data["untyped"] if o["class"] == "line"}
    for name in ("sw3", "l1", "l0", "l2"):
        engine_in = elements["line." + name]["enabled"] and not any(elements["line." + name].get("open", [False]))
        assert (name in lines or name in switches) == engine_in, name
        assert (name in untyped) == (not engine_in), name
    messages = [d.message for d in module.diagnostics if "out of service" in d.message]
    assert len(messages) == 4 and any("Disable" in m for m in messages) and any("Open" in m for m in messages)
    # A disabled element of another kind is out of the network too.
    assert "lg" not in {load["name"] for load in data["loads"]}
    assert ["load", "lg"] in [[o["class"], o["name"]] for o in data["untyped"]]
    text, _ = check_written_voltages(module, source, tmp_path)
    assert "open line.l1 2" in text.lower() and "open line.sw1" not in text.lower()


# ---- State commands in script order, element by element ----

# Runs in a child process: compiles a script (no solve) and prints, per element, whether it is
# enabled and which conductors of each terminal are open, and for lines the ratings and fault rate.
STATE_ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
out = {}
for name in dss.Circuit.AllElementNames():
    dss.Circuit.SetActiveElement(name)
    element = dss.CktElement
    entry = {"enabled": element.Enabled(),
             "open": [[element.IsOpen(t, c) for c in range(1, element.NumConductors() + 1)]
                      for t in range(1, element.NumTerminals() + 1)]}
    if name.lower().startswith("line."):
        for key in ("normamps", "emergamps", "faultrate"):
            dss.Text.Command(f"? {name}.{key}")
            entry[key] = float(dss.Text.Result())
    out[name.lower()] = entry
print(json.dumps(out))
"""


def element_states(script, tmp_path, name):
    path = tmp_path / name
    path.write_text(script)
    return dss_engine.run(STATE_ENGINE, str(path), timeout=300)


STATE_BASE = HEAD + """New Linecode.lc nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km
New XYCurve.xy npts=2 xarray=[0 1] yarray=[0 1]
New Line.a bus1=s bus2=n linecode=lc length=1 units=km normamps=400 emergamps=500 faultrate=0.3
New Line.b bus1=s bus2=m r1=0.1 x1=0.3 length=1 units=km
New Line.s1 bus1=s bus2=w phases=3 switch=yes normamps=100
New Load.la bus1=n kv=12.47 kw=100 kvar=20
New Load.lb bus1=m kv=12.47 kw=100 kvar=20
New Load.lw bus1=w kv=12.47 kw=100 kvar=20
"""
CONTROL = "New SwtControl.c1 switchedobj=line.s1 state=open\n"


@pytest.mark.parametrize("commands", [
    # A later command or property undoes an earlier one; `Enable` closes no terminal.
    "Open Line.a 2\nClose Line.a 2",
    "Disable Line.b\nEdit Line.b enabled=yes",
    "Disable Load.lb\nEdit Load.lb enabled=yes",
    "Disable Load.lb\nEnable Load.lb\nEdit Load.lb enabled=no",
    "Edit Line.b enabled=no\nEnable Line.b",
    "Open Line.a 2\nEnable Line.a",
    "Open Line.a 2\nDisable Line.a\nEnable Line.a",
    # "like=" enables the copy, unless the copy is disabled after it.
    "New Line.c enabled=no like=a bus1=s bus2=m",
    "New Line.c like=a enabled=no bus1=s bus2=m",
    "New Load.lc enabled=no like=la bus1=m",
    "New Load.lc like=la enabled=no bus1=m",
    "Disable Line.b\nEdit Line.b like=a bus1=s bus2=m",
    # Line codes and curves take no state.
    "Disable Linecode.lc\nDisable XYCurve.xy",
    # A switch control sets its switch where its state is stated, among the commands.
    CONTROL + "Close Line.s1 1",
    "Close Line.s1 1\n" + CONTROL,
    "Open Line.s1 1\nNew SwtControl.c1 switchedobj=line.s1",
    "Open Line.s1 2\nNew SwtControl.c1 switchedobj=line.s1 state=close",
    # Terminal numbers as OpenDSS reads them: rounded, and out of range the terminal named last.
    "Open Line.a 1e30",
    "Open Line.a 1.7",
    "Open Line.a 2\nClose Line.a 3",
    "Open Line.a 2 1e30",
    "Open Line.s1 inf",
    # Out of service with every value kept, and a switch's state with it.
    "Disable Line.a",
    "Disable Line.b",
    "Open Line.s1 1\nDisable Line.s1",
    "Open Line.a 1\nEdit Line.a normamps=300",
])
def test_state_commands_take_effect_in_script_order(commands, tmp_path):
    script = STATE_BASE + commands + "\n"
    theirs = element_states(script, tmp_path, "case.dss")
    module, data = read(script)
    lines = {line["name"] for line in data["lines"]}
    switches = {s["name"]: s["open"] for s in data["switches"]}
    loads = {load["name"] for load in data["loads"]}
    untyped = {(o["class"], o["name"]) for o in data["untyped"]}
    for key, entry in theirs.items():
        kind, name = key.split(".", 1)
        if kind not in ("line", "load"):
            continue
        wholly_open = any(all(terminal) for terminal in entry["open"])
        if name in switches:
            assert entry["enabled"] and switches[name] == wholly_open, (key, entry)
            continue
        in_service = entry["enabled"] and not wholly_open
        assert (name in (lines if kind == "line" else loads)) == in_service, (key, entry)
        assert ((kind, name) in untyped) != in_service, (key, entry)
    assert not any(d.code == "READ.DSS.LINECODE_UNKNOWN" for d in module.diagnostics)
    # The written script compiles to the same states and values.
    text, _ = written(module)
    again = element_states(text, tmp_path, "written.dss")
    for key, entry in theirs.items():
        if key.split(".")[0] not in ("line", "load"):
            continue
        other = again[key]
        assert other["enabled"] == entry["enabled"], (key, entry, other)
        if key.startswith("line.s1"):
            # Written, the switch is opened at its first terminal.
            assert any(map(any, other["open"])) == any(map(any, entry["open"])), (key, entry, other)
        else:
            assert other["open"] == entry["open"], (key, entry, other)
        for value in ("normamps", "emergamps", "faultrate"):
            assert other.get(value) == entry.get(value), (key, value, entry, other)


@pytest.mark.parametrize("commands, kept", [
    ("Open Line.b 1 2", "line b"),
    ("Open Line.a 2 1\nClose Line.a 2 1", "line a"),
    ("Open Line.s1 1 3", "line s1"),
])
def test_one_conductor_opened_is_reported_and_the_element_stays(commands, kept, tmp_path):
    script = STATE_BASE + commands + "\n"
    theirs = element_states(script, tmp_path, "case.dss")
    module, data = read(script)
    name = kept.split()[1]
    # OpenDSS opens the one conductor and leaves the element in service.
    entry = theirs["line." + name]
    assert entry["enabled"] and not any(all(terminal) for terminal in entry["open"])
    assert name in {line["name"] for line in data["lines"]} | {s["name"] for s in data["switches"]}
    (finding,) = [d for d in module.diagnostics if d.code == "READ.DSS.VALUE_UNSUPPORTED"]
    assert finding.message.startswith(kept + ": `" + commands.splitlines()[-1].lower().split()[0])
    assert "opens one conductor" in finding.message


# ---- Switch controls, as the solve leaves their switches ----

# Runs in a child process: compiles a script, solves it in the engine's own control mode and prints
# whether each terminal of each line is open.
SOLVED_SWITCH_ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
try:
    dss.Solution.Solve()
except Exception as failure:
    print(json.dumps({"error": str(failure)}))
    sys.exit(0)
out = {}
for name in dss.Lines.AllNames():
    dss.Circuit.SetActiveElement("Line." + name)
    out[name.lower()] = [dss.CktElement.IsOpen(t, 0) for t in (1, 2)]
print(json.dumps(out))
"""


def solved_switches(script, tmp_path, name, refused_ok=False):
    """Each line's open terminals after the engine's solve; None where the engine refuses to solve
    the script and `refused_ok` allows it."""
    path = tmp_path / name
    path.write_text(script)
    result = dss_engine.run(SOLVED_SWITCH_ENGINE, str(path), timeout=300)
    if refused_ok and "error" in result:
        return None
    assert "error" not in result, result
    return result


SWITCHED = HEAD + "New Line.sw bus1=s bus2=b switch=yes\nNew Line.tw bus1=s bus2=c switch=yes\n"
SWITCHED_LOADS = "New Load.ld bus1=b kv=12.47 kw=100 kvar=20\nNew Load.lc bus1=c kv=12.47 kw=100 kvar=20\n"


# A control's state, action or normal state, the last given, is carried out at the solve unless it
# is the state the control holds; `state` and `reset` set the switch at once; a locked control
# takes none of them.
@pytest.mark.parametrize("before, control, after", [
    ("", "action=close normal=open", ""),
    ("", "action=open normal=close", ""),
    ("", "action=open lock=yes", ""),
    ("", "lock=yes action=open", ""),
    ("Open Line.sw 1", "normal=close", ""),
    ("Open Line.sw 1", "action=close", ""),
    ("Open Line.sw 1", "state=close", ""),
    ("", "state=open", ""),
    ("", "action=open", ""),
    ("", "normal=open", ""),
    ("", "normal=open action=close", ""),
    ("Close Line.sw 1", "action=open", ""),
    ("", "action=open delay=0", ""),
    ("", "action=o", ""),
    ("", "state=close normal=open", ""),
    ("", "state=open action=close", ""),
    ("", "lock=yes state=open", ""),
    ("", "state=open lock=yes", ""),
    ("", "action=open", "Close Line.sw 1"),
    ("", "state=open", "Close Line.sw 1"),
    ("", "action=close", "Open Line.sw 1"),
    ("", "lock=yes\n~ action=open\n~ lock=no", ""),
    ("", "action=open lock=yes", "Edit SwtControl.c1 lock=no"),
    ("", "normal=close", "Edit SwtControl.c1 action=open"),
    ("", "state=open", "Edit SwtControl.c1 normal=close"),
    ("Open Line.sw 1", "lock=yes state=open", ""),
    ("", "action=open lock=yes state=close", ""),
    ("", "state=open lock=yes state=close", ""),
    ("", "lock=yes normal=open lock=no", ""),
    ("", "action=open lock=yes action=close", ""),
    ("", "normal=open reset=yes", ""),
    ("", "action=open reset=yes", ""),
    ("Open Line.sw 1", "reset=yes", ""),
    ("", "action=open enabled=no", ""),
    ("", "state=open enabled=no", ""),
    ("", "action=open", "Disable SwtControl.c1"),
    ("", "SwitchedTerm=2 action=open", ""),
    ("Open Line.sw 2", "action=close", ""),
    # A second control on another switch, and one more on the same switch.
    ("", "action=open", "New SwtControl.c2 SwitchedObj=Line.tw SwitchedTerm=1 action=open"),
    ("", "action=open", "New SwtControl.c2 SwitchedObj=Line.sw"),
    ("", "state=open", "New SwtControl.c2 SwitchedObj=Line.sw action=close"),
])
def test_switch_control_leaves_the_switch_as_the_solve_does(before, control, after, tmp_path):
    script = (SWITCHED + (before + "\n" if before else "") +
              f"New SwtControl.c1 SwitchedObj=Line.sw {control}\n" + (after + "\n" if after else "") +
              SWITCHED_LOADS)
    theirs = solved_switches(script, tmp_path, "case.dss")
    module, data = read(script)
    ours = {switch["name"]: switch["open"] for switch in data["switches"]}
    assert ours == {name: any(terminals) for name, terminals in theirs.items()}
    text, _ = written(module)
    again = solved_switches(text, tmp_path, "written.dss")
    assert {name: any(terminals) for name, terminals in again.items()} == ours


def switch_control_script(seed):
    """A switch with commands on it before and after a control given a few of its settings in
    random order, over one or two statements."""
    rng = random.Random(seed)
    settings = rng.sample(["action=open", "action=close", "normal=open", "normal=close", "state=open",
                           "state=close", "lock=yes", "lock=no", "reset=yes"], rng.randint(1, 4))
    cut = rng.randint(1, len(settings))
    rows = [SWITCHED.rstrip("\n")]
    rows.append(rng.choice(["", "", "Open Line.sw 1", "Close Line.sw 1", "Open Line.sw 2"]))
    rows.append("New SwtControl.c1 SwitchedObj=Line.sw " + " ".join(settings[:cut]))
    if settings[cut:]:
        rows.append(rng.choice(["~ ", "Edit SwtControl.c1 "]) + " ".join(settings[cut:]))
    rows.append(rng.choice(["", "", "Open Line.sw 1", "Close Line.sw 1"]))
    return "\n".join(row for row in rows if row) + "\n" + SWITCHED_LOADS


SWITCH_CONTROL_SCRIPTS = 30


def test_generated_switch_controls_agree_with_the_engine(tmp_path):
    failed = {}
    solved = 0
    for seed in range(SWITCH_CONTROL_SCRIPTS):
        script = switch_control_script(seed)
        # The engine's control loop does not settle for some (a reset before a normal state).
        engine_switches = solved_switches(script, tmp_path, "case.dss", refused_ok=True)
        if engine_switches is None:
            continue
        solved += 1
        theirs = {name: any(terminals) for name, terminals in engine_switches.items()}
        module, data = read(script)
        ours = {switch["name"]: switch["open"] for switch in data["switches"]}
        text, _ = written(module)
        again = {name: any(terminals) for name, terminals in solved_switches(text, tmp_path, "written.dss").items()}
        if ours != theirs or again != theirs:
            failed[seed] = (ours, theirs, again)
    assert solved >= SWITCH_CONTROL_SCRIPTS * 3 // 4
    assert not failed, f"{solved - len(failed)} of {solved} agree; {failed}"


# ---- Kept texts the writer cannot place ----

@pytest.mark.parametrize("line, kept", [
    ("length=@len units=kft", "length"),
    ("r1=0.1 x1=0.3 cmatrix=cmatri length=2 units=kft", "cmatrix"),
    ("linecode=lk rmatrix=[1 2] length=2", "rmatrix"),
])
def test_kept_text_is_not_written_after_the_typed_value(line, kept, tmp_path):
    script = HEAD + CODES + "New Line.l bus1=s bus2=n " + line + "\nNew Load.d bus1=n kv=12.47 kw=500 kvar=200\n"
    module, data = read(script)
    text, report = written(module)
    written_line = [row for row in text.splitlines() if row.startswith("New Line.l ")][0]
    assert f"{kept}=" not in written_line.split("units=m", 1)[1]
    assert any(f"`{kept}`" in d.message and d.code == "EMIT.DSS.EXTRAS_DROPPED" for d in report["diagnostics"])
    # The re-read gives the line we read.
    again = json.loads(K._parse_memory(text.encode(), "again.dss")._serialize_memory()["artifacts"][0]["data"])
    (before,) = data["lines"]
    (after,) = again["value"]["data"]["lines"]
    assert after["length"] == pytest.approx(before["length"], rel=1e-12)


# ---- A generated comparison: many small scripts with these features, element by element ----

def generated_script(seed):
    """A small feeder of lines over codes with their own impedances in every order, copies, units,
    state commands and a source given in one of its forms."""
    rng = random.Random(seed)
    rows = ["Clear", "New Circuit.c basekv=12.47 bus1=s"]
    rows.append(rng.choice(["", "Edit Vsource.source r1=0.3 x1=1.7", "Edit Vsource.source mvasc3=300 mvasc1=250",
                            "Edit Vsource.source isc3=9000 isc1=8000", "Edit Vsource.source x1r1=6 x0r0=2",
                            "Edit Vsource.source r0=0.2 x0=0.9", "Edit Vsource.source z1=[0.2 1.1] z0=[0.4 1.6]"]))
    rows += CODES.splitlines()
    units = ["km", "kft", "ft", "m", "mi"]
    overrides = ["r1=0.33", "x1=0.77", "r0=0.5", "x0=1.9", "c1=14", "c0=5", "b1=4",
                 "rmatrix=[0.5 | 0.1 0.5 | 0.1 0.1 0.5]", "xmatrix=[1 | 0.4 1 | 0.4 0.4 1]",
                 "cmatrix=[9 | -2 9 | -2 -2 9]"]
    code_lines = []
    for k in range(rng.randint(3, 6)):
        name, bus = f"l{k}", f"n{k}"
        parts = [f"linecode={rng.choice(['lc0', 'lm', 'lk'])}", f"length={rng.choice([1, 2, 0.5, 300])}"]
        if rng.random() < 0.8:
            parts.append(f"units={rng.choice(units)}")
        extra = rng.sample(overrides, rng.randint(0, 2))
        for item in extra:
            parts.insert(rng.randint(0, len(parts)), item)
        rows.append(f"New Line.{name} bus1=s bus2={bus} " + " ".join(parts))
        if not extra and not any(p.startswith("r1") for p in parts):
            code_lines.append(name)
        if rng.random() < 0.2:
            rows.append(f"Edit Line.{name} {rng.choice(overrides)}")
        rows.append(f"New Load.d{k} bus1={bus} kv=12.47 kw={rng.randint(50, 400)} kvar={rng.randint(10, 150)}")
    for k, original in enumerate(code_lines[:2]):
        copy = f"cp{k}"
        tail = rng.choice(["", f" length={rng.choice([2, 400])}", f" units={rng.choice(units)}",
                           f" length=3 units={rng.choice(units)}"])
        rows.append(f"New Line.{copy} like={original} bus1=s bus2=m{k}{tail}")
        rows.append(f"New Load.m{k} bus1=m{k} kv=12.47 kw=100 kvar=30")
    for k in range(rng.randint(1, 3)):
        rows.append(f"New Line.sw{k} bus1=s bus2=w{k} phases=3 switch=yes")
        rows.append(f"New Load.w{k} bus1=w{k} kv=12.47 kw=80 kvar=20")
        for _ in range(rng.randint(0, 2)):
            rows.append(f"{rng.choice(['Open', 'Close'])} Line.sw{k} {rng.choice([1, 2])}")
    state = rng.choice(["", "Disable Line.l0", "Edit Line.l1 enabled=no", "Open Line.l0 2", "Disable Line.sw0",
                        "Disable Load.d0"])
    if state:
        rows.append(state)
    return "\n".join(row for row in rows if row) + "\n"


def compare_generated(script, tmp_path):
    """The faults of our read and write of one script, against the engine: none when all agree."""
    faults = []
    source = engine(script, tmp_path)
    module, data = read(script)
    omega = 2 * math.pi * data["base_frequency"]
    ours = {line["name"] for line in data["lines"]}
    switches = {s["name"]: s for s in data["switches"]}
    for key, entry in source["elements"].items():
        kind, name = key.split(".", 1)
        if kind == "vsource":
            extras = data["sources"][0]["extras"]
            if "r0" not in extras:
                faults.append("source impedance missing")
                continue
            z1, z0 = extras["r1"] + 1j * extras["x1"], extras["r0"] + 1j * extras["x0"]
            zs, zm = (2 * z1 + z0) / 3, (z0 - z1) / 3
            z = np.full((3, 3), zm) + np.eye(3) * (zs - zm)
            if not same(np.linalg.inv(z), engine_matrix(entry)[:3, :3]):
                faults.append("source admittance")
            continue
        in_service = entry["enabled"] and (name.startswith("sw") or not any(entry.get("open", [False])))
        if name in switches:
            if not in_service or switches[name]["open"] != any(entry["open"]):
                faults.append(f"switch {name} state")
            continue
        if (name in ours) != in_service:
            faults.append(f"line {name} in service")
            continue
        if not in_service:
            continue
        if name in ours:
            z, shunt = line_admittance(data, name, omega)
            z_engine, shunt_engine, size = engine_line(entry)
            if not (same(z, z_engine) and same(shunt, shunt_engine, floor=1e-13 * size)):
                faults.append(f"line {name} admittance")
    text, _ = written(module)
    again = engine(text, tmp_path, "written.dss")
    voltages = dict(zip(again["nodes"], again["vmag"]))
    if any(abs(voltages.get(node, 0.0) - v) > 1e-6 * 12470 / math.sqrt(3)
           for node, v in zip(source["nodes"], source["vmag"])):
        faults.append("written script voltages")
    return faults


GENERATED = 40


def test_generated_scripts_agree_with_the_engine(tmp_path):
    failed = {}
    for seed in range(GENERATED):
        folder = tmp_path / str(seed)
        folder.mkdir()
        faults = compare_generated(generated_script(seed), folder)
        if faults:
            failed[seed] = faults
    assert not failed, f"{GENERATED - len(failed)} of {GENERATED} scripts agree; {failed}"


def frequency_and_matrix_script(seed):
    """Line codes whose base frequency, matrices and sequence values come in random order over one
    or two statements, lines over them with values of their own, lines of their own matrices given
    sequence values in an Edit, and a source of another base frequency now and then."""
    rng = random.Random(seed)
    rows = ["Clear", "New Circuit.c basekv=12.47 bus1=s" + rng.choice(["", "", " basefreq=50 r1=0.2 x1=0.9"])]
    code_values = ["r1=0.1", "x1=0.4", "r0=0.3", "x0=1.2", "c1=10", "c0=5", "b1=4", "basefreq=50", "basefreq=50",
                   "rmatrix=[0.2 | 0.05 0.2 | 0.05 0.05 0.2]", "xmatrix=[0.6 | 0.2 0.6 | 0.2 0.2 0.6]",
                   "cmatrix=[10 | -2 10 | -2 -2 10]", "rho=300", "units=km", "units=kft"]
    line_values = ["r1=0.33", "x1=0.77", "x0=1.9", "c1=14", "b1=5", "xmatrix=[1 | 0.4 1 | 0.4 0.4 1]"]
    units = ["km", "kft", "m", "mi"]
    for k in range(rng.randint(2, 3)):
        values = rng.sample(code_values, rng.randint(2, 7))
        cut = rng.randint(0, len(values))
        rows.append(f"New Linecode.c{k} nphases=3 " + " ".join(values[:cut]))
        if values[cut:]:
            rows.append("~ " + " ".join(values[cut:]))
    for k in range(rng.randint(2, 4)):
        parts = [f"linecode=c{rng.randint(0, 1)}", f"length={rng.choice([1, 2, 300])}", f"units={rng.choice(units)}"]
        for value in rng.sample(line_values, rng.choice([0, 0, 1, 2])):
            parts.insert(rng.randint(1, len(parts)), value)
        rows.append(f"New Line.l{k} bus1=s bus2=n{k} " + " ".join(parts))
        rows.append(f"New Load.d{k} bus1=n{k} kv=12.47 kw={rng.randint(50, 400)} kvar={rng.randint(10, 150)}")
    for k in range(rng.randint(0, 2)):
        rows.append(f"New Line.m{k} bus1=s bus2=m{k} {MATRICES} length={rng.choice([1, 2])} units={rng.choice(units)}")
        rows.append(f"Edit Line.m{k} " + " ".join(rng.sample(["r1=0.5", "x0=2", "c1=20", "b1=5", "length=3"],
                                                          rng.randint(1, 2))))
        rows.append(f"New Load.e{k} bus1=m{k} kv=12.47 kw=100 kvar=30")
    return "\n".join(rows) + "\n"


FREQUENCY_AND_MATRIX_SCRIPTS = 30


def test_generated_frequency_and_matrix_scripts_agree_with_the_engine(tmp_path):
    failed = {}
    for seed in range(FREQUENCY_AND_MATRIX_SCRIPTS):
        folder = tmp_path / str(seed)
        folder.mkdir()
        faults = compare_generated(frequency_and_matrix_script(seed), folder)
        if faults:
            failed[seed] = faults
    assert not failed, f"{FREQUENCY_AND_MATRIX_SCRIPTS - len(failed)} of {FREQUENCY_AND_MATRIX_SCRIPTS} agree; {failed}"


# ---- Redirect of a name without its extension ----

@pytest.mark.parametrize(("written", "held"), [
    ("codes", "codes.dss"),
    ("lib/codes", "lib/codes.dss"),
    # A file of the name as written is opened before its `.dss` twin.
    ("codes", "codes"),
])
def test_redirect_opens_the_dss_file_of_a_name_without_extension(written, held, tmp_path):
    """OpenDSS opens `name.dss` when `name` does not exist; the codes it defines reach the line, in
    the case folder and inside the include root alike."""
    case = tmp_path / "case"
    (case / "lib").mkdir(parents=True)
    (case / held).write_text("New Linecode.lcx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\n")
    if held == "codes":
        (case / "codes.dss").write_text("New Linecode.lcx nphases=3 r1=0.7 x1=0.9 units=km\n")
    script = HEAD + f"Redirect {written}\nNew Line.l bus1=s bus2=a linecode=lcx length=1 units=km\n" \
                    "New Load.d bus1=a kv=12.47 kw=500 kvar=200\n"
    main = case / "m.dss"
    main.write_text(script)
    theirs = dss_engine.run(ENGINE, str(main), timeout=300)
    for module in (K._parse_path(str(main)), K._parse_path(str(main), include_root=str(tmp_path))):
        assert not [d for d in module.diagnostics if "INCLUDE" in d.code], module.diagnostics
        data = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
        z, shunt = line_admittance(data, "l", 0.0)
        z_engine, shunt_engine, size = engine_line(theirs["elements"]["line.l"])
        assert same(z, z_engine), (z, z_engine)
        assert same(shunt, shunt_engine, floor=1e-13 * size)
