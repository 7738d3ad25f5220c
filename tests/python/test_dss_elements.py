"""OpenDSS elements as OpenDSSDirect compiles them: loads sized by their transformer's kVA and an
allocation factor, lines of another phase count or base frequency than their code, transformer
reactances (a stated zero included), capacitors by kvar, capacitance or steps with series
impedances, reactors given by resistance, reactance, kvar and a parallel resistance, PV systems'
ratings and output. Many small scripts are generated with their properties in
varied order, compiled by the engine beside our read, element by element, and the script we write
from the read is compiled again to the same elements. EPRI circuit 7 is compared load by load and
transformer by transformer. Classes we keep untyped and includes outside the case are reported."""

import json
import math
import pathlib
import random
import struct

import numpy as np
import pytest

import kelvane
import kelvane._kelvane as native

import dss_engine

K = native._KelModule
HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
CKT7 = DATA / "public" / "opendss" / "epri_ckt7" / "Master_ckt7.dss"
IEEE8500 = DATA / "public" / "opendss" / "ieee8500" / "Master.dss"
IOWA240 = DATA / "public" / "opendss" / "pmonm" / "network.iowa240.dss"

# Runs in a child process (the engine can fault): compiles each script (given on stdin, or a file
# named by the argument) as a compile does, stopping at the first error, and prints each load's
# power, each line's, transformer's, capacitor's and reactor's primitive admittance, each
# transformer's windings and each PV system's rating and output.
ENGINE = r"""
import json, os, sys
import opendssdirect as dss


def yprim():
    y = dss.CktElement.YPrim()
    return [list(y[0::2]), list(y[1::2])]


def elements():
    out = {"loads": {}, "lines": {}, "transformers": {}}
    for name in dss.Loads.AllNames():
        dss.Loads.Name(name)
        out["loads"][name] = [dss.Loads.kW(), dss.Loads.kvar()]
    for name in dss.Lines.AllNames():
        dss.Circuit.SetActiveElement("Line." + name)
        out["lines"][name] = {"conductors": dss.CktElement.NumConductors(), "y": yprim()}
    for name in dss.Transformers.AllNames():
        dss.Transformers.Name(name)
        windings = []
        for w in range(1, dss.Transformers.NumWindings() + 1):
            dss.Transformers.Wdg(w)
            windings.append([dss.Transformers.kV(), dss.Transformers.kVA(), dss.Transformers.R(),
                             dss.Transformers.Tap()])
        dss.Circuit.SetActiveElement("Transformer." + name)
        out["transformers"][name] = {"windings": windings, "y": yprim()}
    out["shunts"] = {}
    for kind, names in (("Capacitor", dss.Capacitors.AllNames()), ("Reactor", dss.Reactors.AllNames())):
        for name in names:
            dss.Circuit.SetActiveElement(kind + "." + name)
            out["shunts"][name] = {"conductors": dss.CktElement.NumConductors(), "y": yprim()}
    out["generators"] = {}
    for name in dss.Generators.AllNames():
        dss.Generators.Name(name)
        out["generators"][name] = [dss.Generators.kW(), dss.Generators.kvar()]
    out["pvs"] = {}
    for name in dss.PVsystems.AllNames():
        dss.PVsystems.Name(name)
        out["pvs"][name] = [dss.PVsystems.kVARated(), dss.PVsystems.kW()]
    return out


def run(rows):
    dss.Text.Command("Clear")
    for row in rows:
        try:
            dss.Text.Command(row)
        except Exception as failure:
            return {"error": str(failure)}
    dss.Text.Command("Set controlmode=off")
    try:
        dss.Solution.Solve()
    except Exception:
        pass
    return dict(error=None, **elements())


if len(sys.argv) > 1:
    path = os.path.abspath(sys.argv[1])
    os.chdir(os.path.dirname(path))
    print(json.dumps(run([f"Compile [{path}]"])))
else:
    print(json.dumps([run(script.splitlines()) for script in json.load(sys.stdin)]))
"""


def engine(scripts):
    return dss_engine.run(ENGINE, stdin=json.dumps(scripts), timeout=900)


def data_of(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def read(script):
    module = K._parse_memory(script.encode(), "case.dss")
    return module, data_of(module)


def written(module):
    """The script the writer makes from the module's value (not a replay of the source)."""
    value = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    report = value._emit_memory("dss")
    (main,) = [a for a in report["artifacts"] if a["name"].endswith(".dss")]
    return main["data"].decode()


def matrix(pairs):
    values = np.array(pairs[0]) + 1j * np.array(pairs[1])
    n = math.isqrt(len(values))
    return values.reshape(n, n)


def same(a, b, relative=1e-6):
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    scale = max(np.abs(a).max(), np.abs(b).max(), 1e-300)
    return np.abs(a - b).max() <= relative * scale


def agree(ours, theirs, relative=1e-9):
    if math.isnan(theirs):
        return math.isnan(ours)
    return abs(ours - theirs) <= relative * max(abs(theirs), 1.0)


def kilo(values):
    """The total of a list of stored floats (a non-finite one held as its name), in kilo-units."""
    return sum(float(v) for v in values) / 1000


def run_generated(make, count, compare):
    """Reads `count` generated scripts, compiles them and the scripts written from our reads in the
    engine, and collects `compare`'s faults per script."""
    scripts = [make(seed) for seed in range(count)]
    reads = [read(script) for script in scripts]
    rewritten = [written(module) for module, _ in reads]
    results = engine(scripts + rewritten)
    failed = {}
    for seed, ((module, data), theirs, again) in enumerate(zip(reads, results[:count], results[count:])):
        faults = compare(module, data, theirs, again)
        if faults:
            failed[seed] = (faults, scripts[seed])
    assert not failed, f"{count - len(failed)} of {count} scripts agree; {failed}"


# ---- Loads sized by xfkVA and AllocationFactor ----

LOAD_VALUES = {"kw": ["20", "35.5", "100"], "kvar": ["5", "-8", "0", "30"], "pf": ["0.9", "0.85", "-0.95", "1"],
               "kva": ["40", "75"], "xfkva": ["25", "50", "112.5", "0"],
               "allocationfactor": ["0.3", "0.5", "1.2", "0", "(0.25 2 *)"]}
LOAD_SPELLINGS = {"kw": "kW", "kvar": "kvar", "pf": "pf", "kva": "kVA", "xfkva": "xfkVA",
                  "allocationfactor": "AllocationFactor"}


def load_script(seed):
    """Loads of one or three phases and several models, whose powers come from kW, kvar, pf, kVA,
    xfkVA and AllocationFactor in random order over the New statement, Edits and property
    assignments (`Load.x.AllocationFactor=...`), and now and then a copy of one."""
    rng = random.Random(seed)

    def values(count):
        names = [rng.choice(sorted(LOAD_VALUES)) for _ in range(count)]
        return " ".join(f"{LOAD_SPELLINGS[n]}={rng.choice(LOAD_VALUES[n])}" for n in names)

    rows = []
    for k in range(rng.randint(1, 3)):
        phases = rng.choice([1, 3])
        where = "bus1=s.1 kv=7.2" if phases == 1 else "bus1=s kv=12.47" + rng.choice(["", " conn=delta"])
        model = rng.choice(["", " model=2", " model=5", " model=4 cvrwatts=0.8 cvrvars=3"])
        rows.append(f"New Load.d{k} phases={phases} {where}{model} {values(rng.randint(0, 4))}")
        for _ in range(rng.randint(0, 3)):
            if rng.random() < 0.4:
                name = rng.choice(["allocationfactor", "xfkva", "pf", "kw"])
                rows.append(f"Load.d{k}.{LOAD_SPELLINGS[name]}={rng.choice(LOAD_VALUES[name])}")
            else:
                rows.append(f"Edit Load.d{k} {values(rng.randint(1, 3))}")
    if rng.random() < 0.3:
        # Values before the copy too: the copy replaces them, but a power factor stated before it
        # still marks the statement, which makes the kvar of the power factor when it ends.
        before = values(rng.randint(0, 2)) + " " if rng.random() < 0.5 else ""
        rows.append(f"New Load.copy {before}like=d0 {values(rng.randint(0, 2))}")
    return HEAD + "\n".join(rows) + "\n"


def compare_loads(module, data, theirs, again):
    assert theirs["error"] is None, theirs["error"]
    ours = {load["name"].lower(): load for load in data["loads"]}
    faults = []
    if sorted(ours) != sorted(theirs["loads"]):
        return ["load names"]
    for name, (kw, kvar) in theirs["loads"].items():
        load = ours[name]
        if not (agree(kilo(load["p_nom"]), kw) and agree(kilo(load["q_nom"]), kvar)):
            faults.append(f"load {name}: ours {kilo(load['p_nom'])}, {kilo(load['q_nom'])}; engine {kw}, {kvar}")
        if again["error"] is not None or not all(agree(a, b) for a, b in zip(again["loads"].get(name, []),
                                                                             (kw, kvar))):
            faults.append(f"load {name} written")
    return faults


GENERATED_LOADS = 80


def test_generated_load_powers_agree_with_the_engine():
    run_generated(load_script, GENERATED_LOADS, compare_loads)


# Copies stated after values of the copy's own: a power factor before the copy marks the
# statement, so that an allocation factor after it leaves the kvar of the power factor copied.
COPIED_LOADS = [
    "New Load.o bus1=s kv=12.47 kvar=24.37 kw=74.62\nNew Load.d bus1=s kv=12.47 pf=0.842 like=o kw=50.11 "
    "allocationfactor=0.23",
    "New Load.o bus1=s kv=12.47 kw=74.62 kvar=24.37\nNew Load.d bus1=s kv=12.47 pf=0.842 like=o kw=50.11 "
    "allocationfactor=0.23\nNew Load.e like=d kw=5 allocationfactor=0.5",
    "New Load.o bus1=s kv=12.47 kvar=24.37 kw=74.62\nNew Load.d bus1=s kv=12.47 like=o kw=50.11 allocationfactor=0.23",
    "New Load.o bus1=s kv=12.47 kw=74.62 pf=0.9\nNew Load.d bus1=s kv=12.47 kvar=3 pf=0.7 like=o allocationfactor=0.4",
]


def test_copied_load_powers_agree_with_the_engine():
    run_generated(lambda k: HEAD + COPIED_LOADS[k] + "\n", len(COPIED_LOADS), compare_loads)


# Loads given by their energy: kW is kWh over kWhdays x 24 hours, times Cfactor, set at each of the
# three as a stated kW would be, in whatever order they come beside kW, kvar, pf and the sizing; a
# copy takes the power but not the energy. The written load states its energy before its power,
# which then stands whatever set it last in the source.
ENERGY_LOADS = [
    "New Load.a bus1=s kv=12.47 kWh=1000 kWhdays=30 pf=0.9",
    "New Load.a bus1=s kv=12.47 kWhdays=30 kWh=1000 pf=0.9\nEdit Load.a Cfactor=2",
    "New Load.a bus1=s kv=12.47 kWhdays=30 cfactor=3\nNew Load.b phases=1 bus1=s.2 kv=7.2 kWh=(500 2 *)",
    "New Load.a bus1=s kv=12.47 kWh=1000 kvar=3\nNew Load.b bus1=s kv=12.47 kWh=1000 kvar=3 kWhdays=15",
    "New Load.a bus1=s kv=12.47 kWh=1000\nEdit Load.a kvar=3\nEdit Load.a kWhdays=15",
    "New Load.a bus1=s kv=12.47 kWh=1000 kW=7\nNew Load.b bus1=s kv=12.47 kW=7 kWh=1000 cfactor=2.5",
    "New Load.a bus1=s kv=12.47 kWh=1000 xfkVA=100\nNew Load.b bus1=s kv=12.47 xfkVA=100 kWh=1000 pf=-0.9",
    "New Load.a bus1=s kv=12.47 kWh=1000 kWhdays=10 pf=0.8\nNew Load.b like=a\nNew Load.c like=a kWhdays=20",
]


@pytest.mark.parametrize("loads", ENERGY_LOADS)
def test_loads_given_by_their_energy_agree_with_the_engine(loads):
    script = HEAD + loads + "\n"
    module, data = read(script)
    (theirs, again) = engine([script, written(module)])
    faults = compare_loads(module, data, theirs, again)
    assert not faults, faults


def test_the_repro_energy_load_takes_the_engines_power():
    module, data = read(HEAD + "New Load.a bus1=s kWh=1000 kWhdays=30 pf=0.9\n")
    (load,) = data["loads"]
    kw = 1000 / (30 * 24) * 4
    assert kilo(load["p_nom"]) == pytest.approx(kw, rel=1e-12)
    assert kilo(load["q_nom"]) == pytest.approx(kw * math.tan(math.acos(0.9)), rel=1e-12)


@pytest.mark.parametrize("model, refused", [
    ("0", True), ("9", True), ("-1", True), ("8.6", True), ("3.0", False), ("(2 1 +)", False), ("8", False),
    # The number rounded half to even, as the engine's parser rounds it.
    ("8.4", False), ("0.5", True), ("8.5", False),
])
def test_a_load_model_the_engine_refuses_is_named(model, refused):
    # OpenDSS takes the models 1 to 8 alone; it refuses any other number and stops its compile
    # there, with the load of model 1.
    script = HEAD + f"New Load.S4c Bus1=s.3 Phases=1 Conn=Wye Model={model} kV=2.4 kW=40.0 kvar=20.0\n"
    module, data = read(script)
    (theirs,) = engine([script])
    named = [d for d in module.diagnostics if "OpenDSS refuses model=" in d.message]
    assert (theirs["error"] is not None) == refused, theirs["error"]
    if refused:
        assert "Model" in theirs["error"] and "not a valid value" in theirs["error"]
        (finding,) = named
        assert finding.code == "READ.DSS.VALUE_UNSUPPORTED"
        assert finding.message.startswith(f"load S4c: OpenDSS refuses model={model} (a load model is 1 to 8")
        (load,) = data["loads"]
        assert load["voltage_model"]["model"] == "constant_power" and "model" not in load["extras"]
    else:
        assert named == []


@pytest.mark.parametrize("body, kw, kvar", [
    # The allocation factor set after the load's statement sizes it at the power factor then given.
    ("xfkVA=50 pf=0.9\nLoad.ld.AllocationFactor=0.5", 22.5, 10.897247),
    # In the statement that sizes it, the load takes the power factor in force before it.
    ("xfkVA=50 pf=0.9", 22.0, 10.655086),
    ("pf=0.9 xfkVA=50", 22.5, 10.897247),
    ("xfkVA=50 kW=20", 20.0, 10.794856),
])
def test_load_sized_by_its_transformer_kva(body, kw, kvar):
    script = (HEAD + "New Transformer.t phases=1 buses=[s.1 b.1] kvs=[7.2 0.24] kvas=[50 50] xhl=2\n"
              "New Load.ld phases=1 bus1=b.1 kv=0.24 " + body + "\n")
    module, data = read(script)
    (load,) = data["loads"]
    assert sum(load["p_nom"]) / 1000 == pytest.approx(kw, rel=1e-6)
    assert sum(load["q_nom"]) / 1000 == pytest.approx(kvar, rel=1e-6)
    # The sizing stays with the load, and the written load carries the power read.
    assert "xfkva" in load["extras"]
    line = next(row for row in written(module).splitlines() if row.startswith("New Load.ld "))
    assert line.index("xfkva=") < line.index(" kw=")


# ---- Lines of another phase count or base frequency than their code ----

LINE_CODES = [
    "New Linecode.s3 nphases=3 r1=0.1 x1=0.4 r0=0.3 x0=1.2 c1=10 c0=5 units=km",
    "New Linecode.s1 nphases=1 r1=0.2 x1=0.5 r0=0.4 x0=1.1 c1=9 c0=4 units=kft",
    "New Linecode.s2 nphases=2 r1=0.15 x1=0.45 r0=0.35 x0=1.3 b1=3 b0=1 units=mi",
    "New Linecode.f3 nphases=3 r1=0.1 x1=0.4 r0=0.3 x0=1.2 c1=10 c0=5 units=km basefreq=50",
    "New Linecode.e3 nphases=3 r1=0.1 x1=0.4 r0=0.3 x0=1.2 c1=10 c0=5 units=km rg=0.05 xg=0.3 rho=200",
    "New Linecode.m3 nphases=3 rmatrix=[0.3 | 0.1 0.3 | 0.1 0.1 0.3] xmatrix=[0.9 | 0.3 0.9 | 0.3 0.3 0.9] "
    "cmatrix=[10 | -2 10 | -2 -2 10] units=km",
]
LINE_VALUES = ["basefreq=50", "basefreq=40", "basefreq=60", "rg=0.03", "xg=0.2", "xg=0", "rho=300", "r1=0.25",
               "x1=0.7", "c1=12", "b1=4"]


def line_script(seed):
    """Lines naming codes of one, two and three phases, by sequence values or matrices, of another
    base frequency or earth return, with a phase count, a base frequency, earth-return values and
    values of their own at random places in the New statement or an Edit; lines of their own values
    at another base frequency; copies of them."""
    rng = random.Random(seed)
    rows = list(LINE_CODES)
    units = ["km", "kft", "mi", "m"]
    for k in range(rng.randint(2, 4)):
        parts = [f"linecode={rng.choice(['s3', 's1', 's2', 'f3', 'e3', 'm3'])}", f"length={rng.choice([1, 2, 0.5])}"]
        if rng.random() < 0.7:
            parts.append(f"units={rng.choice(units)}")
        extra = rng.sample(LINE_VALUES, rng.randint(0, 2))
        if rng.random() < 0.5:
            extra.append(f"phases={rng.randint(1, 3)}")
        for item in extra:
            parts.insert(rng.randint(0, len(parts)), item)
        rows.append(f"New Line.l{k} bus1=s bus2=n{k} " + " ".join(parts))
        if rng.random() < 0.3:
            rows.append(f"Edit Line.l{k} {rng.choice(LINE_VALUES + ['phases=1', 'phases=2'])}")
    for k in range(rng.randint(0, 2)):
        own = rng.sample(["r1=0.2", "x1=0.9", "r0=0.4", "x0=1.5", "c1=11", "c0=4", "b1=5"], rng.randint(1, 4))
        own.insert(rng.randint(0, len(own)), rng.choice(["basefreq=50", "basefreq=400", "xg=0.3 basefreq=50"]))
        if rng.random() < 0.5:
            own.insert(rng.randint(0, len(own)), f"phases={rng.randint(1, 3)}")
        rows.append(f"New Line.o{k} bus1=s bus2=o{k} length=2 units=km " + " ".join(own))
        if rng.random() < 0.3:
            rows.append(f"Edit Line.o{k} phases={rng.randint(1, 3)}")
    if rng.random() < 0.4:
        # A unit stated before the copy stays the copy's (OpenDSS copies no length unit).
        before = rng.choice(["", "", "units=kft ", "units=mi length=2 "])
        after = rng.choice(["", "basefreq=50", "length=3", "xg=0.1", "length=0.54 linecode=s3", "units=m length=300"])
        rows.append(f"New Line.cp bus1=s bus2=cp {before}like=l0 {after}")
    return HEAD + "\n".join(rows) + "\n"


def our_line_admittance(data):
    """Each line's primitive admittance as our record implies it (series impedance and half the
    shunt at each end), the conductors of its two ends in order."""
    codes = {code["name"].lower(): code for code in data["linecodes"]}
    out = {}
    for line in data["lines"]:
        code = codes[line["linecode"].lower()]
        y = np.linalg.inv((np.array(code["r_series"]) + 1j * np.array(code["x_series"])) * line["length"])
        shunt = 1j * np.array(code["b_from"]) * line["length"]
        out[line["name"].lower()] = np.block([[y + shunt, -y], [-y, y + shunt]])
    return out


REFUSED_PHASES = "OpenDSS refuses phases="


def compare_lines(module, data, theirs, again):
    messages = [d.message for d in module.diagnostics]
    if theirs["error"] is not None:
        # OpenDSS stops at a phase count a code of matrices does not have; we read on and say so.
        refused = "Illegal change of number of phases" in theirs["error"]
        return [] if refused and any(REFUSED_PHASES in m for m in messages) else [theirs["error"]]
    if any(REFUSED_PHASES in m for m in messages):
        return ["refusal reported where the engine compiled"]
    ours = our_line_admittance(data)
    faults = []
    for name, entry in theirs["lines"].items():
        y = matrix(entry["y"])
        if name not in ours or not same(ours[name], y):
            faults.append(f"line {name}")
        elif again["error"] is not None or not same(matrix(again["lines"][name]["y"]), y):
            faults.append(f"line {name} written")
    return faults


GENERATED_LINES = 80


def test_generated_line_admittances_agree_with_the_engine():
    run_generated(line_script, GENERATED_LINES, compare_lines)


# Copies of a line stated after a unit of the copy's own: OpenDSS copies no length unit, so the
# copy's length and a code it names later are in its own.
COPIED_LINES = [
    "New Linecode.lc nphases=3 r1=0.1 x1=0.3 units=km\nNew Line.o bus1=s bus2=n length=1 units=km\n"
    "New Line.l bus1=s bus2=n units=kft like=o length=0.54 linecode=lc",
    "New Linecode.lc nphases=3 r1=0.1 x1=0.3 units=km\nNew Line.o bus1=s bus2=n length=1 units=km\n"
    "New Line.l bus1=s bus2=n units=kft like=o length=0.54",
    "New Linecode.lc nphases=3 r1=0.1 x1=0.3 units=km\nNew Line.o bus1=s bus2=n length=1 units=km linecode=lc\n"
    "New Line.l bus1=s bus2=n units=mi like=o length=0.2\nNew Line.m bus1=s bus2=n like=l units=kft",
    "New Line.o bus1=s bus2=n length=1 r1=0.1 x1=0.4 units=km\nNew Line.l bus1=s bus2=n units=kft like=o length=0.54 "
    "r1=0.2",
    # A copy of a line of its own sequence values that states one of its own makes its matrices of
    # the copied values and its own.
    "New Line.o bus1=s bus2=n r1=0.3 x1=0.6 length=2\nNew Line.l like=o bus1=s bus2=c r1=0.3\n"
    "New Line.m like=o bus1=s bus2=d c1=5",
    "New Line.o bus1=s bus2=n rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] length=2\n"
    "New Line.l like=o bus1=s bus2=c",
]


CODE_MATRICES = "rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6]"


# OpenDSS's copy of a line code that stands by its matrices takes its conductors (those a reduction
# left), sequence values and ratings, and makes its matrices anew of the sequence values, with no
# length unit: such copies are named, and keep the original's matrices (so do those that state
# matrices again, which OpenDSS takes beside the others made anew). A copy of a code standing by its
# sequence values, or that states one, is the engine's; the write is the read. `named`: what the
# finding names; `differs`: whether the engine's line of the copy `ty` differs from ours.
@pytest.mark.parametrize("codes, named, differs", [
    (f"New Linecode.tx nphases=3 {CODE_MATRICES} units=kft\nNew Linecode.ty like=tx", "linecode ty", True),
    (f"New Linecode.tx nphases=3 {CODE_MATRICES} units=kft neutral=3 kron=yes\nNew Linecode.ty like=tx",
     "linecode ty", True),
    (f"New Linecode.tx nphases=3 {CODE_MATRICES} units=kft\nNew Linecode.tz like=tx\nNew Linecode.ty like=tz r1=0.4",
     "linecode tz", False),
    (f"New Linecode.tx nphases=3 {CODE_MATRICES} units=kft\nNew Linecode.ty like=tx {CODE_MATRICES}", "linecode ty",
     False),
    ("New Linecode.tx nphases=3 r1=0.2 x1=0.5 units=kft emergamps=300\nNew Linecode.ty like=tx", None, False),
    (f"New Linecode.tx nphases=3 {CODE_MATRICES} units=kft r1=0.3\nNew Linecode.ty like=tx", None, False),
], ids=["matrices", "reduced", "copy-of-copy", "restated", "sequence-rating", "sequence-after-matrices"])
@pytest.mark.parametrize("unit", [" units=kft", ""])
def test_copied_line_codes_are_the_engines_or_named(codes, named, differs, unit):
    nodes = ".1.2" if "kron" in codes else ""
    script = HEAD + codes + f"\nNew Line.l bus1=s{nodes} bus2=b{nodes} linecode=ty length=1.5{unit}\n"
    module, data = read(script)
    found = [d.message for d in module.diagnostics if "copies a line code (like=)" in d.message]
    (theirs, again) = engine([script, written(module)])
    assert theirs["error"] is None and again["error"] is None, (theirs["error"], again["error"])
    ours = our_line_admittance(data)["l"]
    assert same(ours, matrix(again["lines"]["l"]["y"]))
    assert same(ours, matrix(theirs["lines"]["l"]["y"])) != differs
    if named is None:
        assert found == []
    else:
        assert len(found) == 1 and found[0].startswith(f"{named}: copies a line code (like=) that stands by its "
                                                       "matrices; OpenDSS's copy takes")


def test_a_copy_of_a_line_of_its_own_sequence_values_is_named():
    # OpenDSS gives it a new line's matrices until it states a sequence value of its own; a copy
    # that states one, or copies a line of a code or matrices, is the engine's.
    script = (HEAD + "New Line.o bus1=s bus2=n r1=0.3 x1=0.6 r0=0.5 x0=1.2 length=2\n"
              "New Line.a like=o bus1=s bus2=a\nNew Line.b like=o bus1=s bus2=b x1=0.7\n"
              "New Line.c like=a bus1=s bus2=c\n")
    module, data = read(script)
    (finding,) = [d for d in module.diagnostics if "copies a line (like=)" in d.message]
    assert finding.code == "READ.DSS.VALUE_UNSUPPORTED"
    assert finding.message.startswith("lines a, c: copies a line (like=) whose impedances are its own sequence values")
    (theirs,) = engine([script])
    ours = our_line_admittance(data)
    assert same(ours["o"], matrix(theirs["lines"]["o"]["y"])) and same(ours["b"], matrix(theirs["lines"]["b"]["y"]))
    assert not same(ours["a"], matrix(theirs["lines"]["a"]["y"]))


# Prints the first bus (without nodes) of each element the script on stdin names, as the engine
# connects it.
FIRST_BUSES = r"""
import json, sys
import opendssdirect as dss
script, elements = json.load(sys.stdin)
dss.Text.Command("Clear")
for row in script.splitlines():
    dss.Text.Command(row)
buses = {}
for element in elements:
    dss.Circuit.SetActiveElement(element)
    buses[element] = dss.CktElement.BusNames()[0].split(".")[0]
print(json.dumps(buses))
"""


def test_copies_that_name_no_bus_of_their_own_are_named():
    # OpenDSS copies no connection: a copy is on a bus it names itself, before or after the copy,
    # or else on a new bus named after it. A load's own bus is the reader's too; where the copy
    # names none, the reader keeps the original's and says so.
    script = (HEAD + "New Load.a bus1=s kw=5\nNew Load.b like=a kw=6\nNew Load.c bus1=x like=a\n"
              "New Load.d like=a bus1=y\nNew Capacitor.c1 bus1=s kvar=100\nNew Capacitor.c2 like=c1\n"
              "New Generator.g1 bus1=s kv=12.47 kw=10\nNew Generator.g2 like=g1\n")
    elements = ["Load.b", "Load.c", "Load.d", "Capacitor.c2", "Generator.g2"]
    theirs = dss_engine.run(FIRST_BUSES, stdin=json.dumps([script, elements]), timeout=300)
    assert theirs == {"Load.b": "b_1", "Load.c": "x", "Load.d": "y", "Capacitor.c2": "c2_1", "Generator.g2": "g2_1"}
    module, data = read(script)
    buses = {load["name"]: load["bus"] for load in data["loads"]}
    assert (buses["c"], buses["d"]) == ("x", "y")
    (finding,) = [d for d in module.diagnostics if "names its bus only in the copy" in d.message]
    assert finding.code == "READ.DSS.VALUE_UNSUPPORTED"
    assert finding.message.startswith("loads b, generators g2, capacitors c2: each copies another (like=)")


def test_copied_line_admittances_agree_with_the_engine():
    run_generated(lambda k: HEAD + COPIED_LINES[k] + "\n", len(COPIED_LINES), compare_lines)


@pytest.mark.parametrize("line, r, x", [
    # A one-phase line on a three-phase code of sequence values: the positive-sequence values.
    ("linecode=lc phases=1", 0.1, 0.4),
    # The code named after the phase count gives its own three phases.
    ("phases=1 linecode=lc", None, None),
])
def test_line_of_fewer_phases_than_its_code(line, r, x):
    script = (HEAD + "New Linecode.lc nphases=3 r1=0.1 x1=0.4 r0=0.3 x0=1.2 c1=10 c0=5 units=km\n"
              f"New Line.l1 bus1=s.1 bus2=n.1 {line} length=5 units=km\n")
    _, data = read(script)
    (ours,) = data["lines"]
    (code,) = [c for c in data["linecodes"] if c["name"] == ours["linecode"]]
    if r is None:
        assert ours["linecode"] == "lc" and code["n_conductors"] == 3
        return
    assert code["n_conductors"] == 1 and len(ours["terminal_map_from"]) == 1
    assert code["r_series"][0][0] * 1000 == pytest.approx(r, rel=1e-12)
    assert code["x_series"][0][0] * 1000 == pytest.approx(x, rel=1e-12)


def test_phase_count_refused_by_the_engine_is_reported_and_the_code_kept():
    script = (HEAD + "New Linecode.lm nphases=3 rmatrix=[0.3 | 0.1 0.3 | 0.1 0.1 0.3] "
              "xmatrix=[0.9 | 0.3 0.9 | 0.3 0.3 0.9] units=km\n"
              "New Line.l1 bus1=s.1 bus2=n.1 linecode=lm phases=1 length=5 units=km\n")
    module, data = read(script)
    (ours,) = data["lines"]
    assert ours["linecode"] == "lm" and len(ours["terminal_map_from"]) == 3
    (finding,) = [d for d in module.diagnostics if REFUSED_PHASES in d.message]
    assert finding.code == "READ.DSS.VALUE_UNSUPPORTED" and finding.message.startswith("line l1: ")
    (result,) = engine([script])
    assert "Illegal change of number of phases" in result["error"]


def test_line_base_frequency_is_carsons_correction():
    # A line's own base frequency, computed here from OpenDSS's earth-return model: the reactance
    # scales by the frequency ratio after Carson's term at the line's coefficient (fixed at the
    # circuit's 60 Hz) is taken off, and the resistance gains Rg times the ratio less one.
    script = (HEAD + "New Linecode.a nphases=3 r1=0.2 x1=1.0 r0=0.2 x0=1.0 c1=0 c0=0 units=km\n"
              "New Line.L bus1=s bus2=n linecode=a basefreq=50 length=1 units=km\n")
    _, data = read(script)
    (line,) = data["lines"]
    (code,) = [c for c in data["linecodes"] if c["name"] == line["linecode"]]
    ratio = 60 / 50
    coefficient = 0.155081 / math.log(658.5 * math.sqrt(100 / 60))
    r = 0.2 + 0.01805 * (ratio - 1)
    x = (1.0 - 0.5 * coefficient * math.log(ratio)) * ratio
    assert code["r_series"][0][0] * 1000 == pytest.approx(r, rel=1e-12)
    assert code["x_series"][0][0] * 1000 == pytest.approx(x, rel=1e-12)
    assert "basefreq" not in line["extras"]


# ---- Transformer windings and reactances ----

def transformer_admittance(transformer):
    """The primitive admittance our transformer record implies, as OpenDSS builds one from its
    windings and short-circuit reactances: the leakage of the windings to the first one on its
    rating, each winding's coil between its phase and neutral (wye) or its phase and the next phase
    (delta; the phase before when the first winding is delta and the second wye, and the other way
    round in the lead connection), and the antifloat
    admittance of one part per million of the first winding's rating to ground on each conductor."""
    phases = transformer["phases"]
    windings = transformer["windings"]
    n = len(windings)
    per_phase = windings[0]["s_rating"] / phases
    r = [w["r_pct"] / 100 for w in windings]
    x = iter(transformer["xsc_pct"])
    pair = {(i, j): next(x) / 100 for i in range(n) for j in range(i + 1, n)}
    z = {key: complex(r[key[0]] + r[key[1]], value) / per_phase for key, value in pair.items()}
    zb = np.zeros((n - 1, n - 1), complex)
    for i in range(1, n):
        zb[i - 1, i - 1] = z[(0, i)]
    for i in range(1, n):
        for j in range(i + 1, n):
            zb[i - 1, j - 1] = zb[j - 1, i - 1] = 0.5 * (z[(0, i)] + z[(0, j)] - z[(i, j)])
    incidence = np.hstack([-np.ones((n - 1, 1)), np.eye(n - 1)])
    one_volt = incidence.T @ np.linalg.inv(zb) @ incidence
    coil = np.array([w["v_ref"] / (math.sqrt(3) if w["conn"] == "wye" and phases > 1 else 1) for w in windings])
    per_coil = one_volt / np.outer(coil * [w["tap"] for w in windings], coil * [w["tap"] for w in windings])
    conductors = phases + 1
    step = -1 if windings[0]["conn"] == "delta" and windings[1]["conn"] == "wye" else 1
    if transformer.get("lead_lag") == "lead":
        step = -step
    y = np.zeros((n * conductors, n * conductors), complex)
    for p in range(phases):
        connect = np.zeros((n, n * conductors))
        for k, w in enumerate(windings):
            other = phases if w["conn"] == "wye" else ((p + step) % phases if phases > 1 else 1)
            connect[k, k * conductors + p] += 1
            connect[k, k * conductors + other] -= 1
        y += connect.T @ per_coil @ connect
    for k, w in enumerate(windings):
        ground = 1e-6 * per_phase / coil[k] ** 2
        at = k * conductors
        if w["conn"] == "wye":
            y[range(at, at + phases), range(at, at + phases)] -= 0.5j * ground
            y[at + phases, at + phases] -= 0.5j * ground * (phases + 1)
        else:
            y[range(at, at + phases), range(at, at + phases)] -= 1j * ground
    return y


REACTANCES = ["0", "2.5", "7", "12"]


def transformer_script(seed):
    """Transformers of two or three windings, one or three phases, whose ratings, connections,
    resistances, taps and reactances (xhl, xht, xlt, x12, x13, x23 and xscarray, zeros among them)
    come in random order over the New statement and Edits."""
    rng = random.Random(seed)
    rows = []
    for k in range(rng.randint(1, 3)):
        n, phases = rng.choice([2, 3]), rng.choice([1, 3])
        nodes = ".1" if phases == 1 else ""
        buses = ", ".join(["s" + nodes] + [f"w{k}{i}{nodes}" for i in range(1, n)])
        primary = "7.2" if phases == 1 else "12.47"
        kvs = " ".join([primary] + [rng.choice(["0.48", "4.16", "0.24"]) for _ in range(1, n)])
        choices = [f"kvas=({' '.join(rng.choice(['50', '300', '500']) for _ in range(n))})",
                   f"%rs=({' '.join(rng.choice(['0.2', '0.6', '1']) for _ in range(n))})",
                   f"taps=({' '.join(rng.choice(['1', '1.025', '0.975']) for _ in range(n))})",
                   f"xscarray=[{' '.join(rng.choice(REACTANCES) for _ in range(n * (n - 1) // 2))}]"]
        choices += [f"{name}={rng.choice(REACTANCES)}" for name in ("xhl", "xht", "xlt", "x12", "x13", "x23")]
        if phases == 3:
            choices.append(f"conns=({' '.join(rng.choice(['wye', 'delta']) for _ in range(n))})")
            choices.append(f"leadlag={rng.choice(['lead', 'lag', 'Euro', 'ansi'])}")
        picked = rng.sample(choices, rng.randint(1, 5))
        cut = rng.randint(0, len(picked))
        rows.append(f"New Transformer.t{k} phases={phases} windings={n} buses=({buses}) kvs=({kvs}) "
                    + " ".join(picked[:cut]))
        if picked[cut:]:
            rows.append(f"Edit Transformer.t{k} " + " ".join(picked[cut:]))
    return HEAD + "\n".join(rows) + "\n"


def compare_transformers(module, data, theirs, again):
    assert theirs["error"] is None, theirs["error"]
    ours = {t["name"].lower(): t for t in data["transformers"]}
    faults = []
    for name, entry in theirs["transformers"].items():
        transformer = ours[name]
        windings = [[w["v_ref"] / 1000, w["s_rating"] / 1000, w["r_pct"], w["tap"]]
                    for w in transformer["windings"]]
        if len(windings) != len(entry["windings"]) or not all(
                agree(a, b) for ours_w, theirs_w in zip(windings, entry["windings"]) for a, b in zip(ours_w, theirs_w)):
            faults.append(f"transformer {name} windings: ours {windings}, engine {entry['windings']}")
            continue
        y = matrix(entry["y"])
        if not same(transformer_admittance(transformer), y):
            faults.append(f"transformer {name} admittance (xsc {transformer['xsc_pct']})")
        elif again["error"] is not None or not same(matrix(again["transformers"][name]["y"]), y):
            faults.append(f"transformer {name} written")
    return faults


GENERATED_TRANSFORMERS = 80


def test_generated_transformers_agree_with_the_engine():
    run_generated(transformer_script, GENERATED_TRANSFORMERS, compare_transformers)


@pytest.mark.parametrize("body, xsc, zeros", [
    # None stated: the engine's admittance is that of 7, 30 and 30 % (its XHT of 35 is not used).
    ("windings=3", [7.0, 30.0, 30.0], None),
    ("windings=3 xhl=0 xht=0 xlt=0", [700.0, 3500.0, 3000.0], "`xhl` as 700 %, `xht` as 3500 %, `xlt` as 3000 %"),
    ("windings=3 x12=0", [700.0, 35.0, 30.0], "`xhl` as 700 %"),
    ("windings=3 x13=0 x23=0", [7.0, 0.0, 0.0], None),
    ("windings=3 xscarray=[0 0 0]", [0.0, 0.0, 0.0], None),
    ("windings=2 xhl=5\nEdit Transformer.t1 xhl=0", [700.0], "`xhl` as 700 %"),
])
def test_transformer_reactances_as_the_engine_reads_them(body, xsc, zeros):
    buses = "s, b1, b2" if body.startswith("windings=3") else "s, b1"
    script = HEAD + f"New Transformer.t1 phases=3 buses=({buses}) {body}\n"
    module, data = read(script)
    (transformer,) = data["transformers"]
    assert transformer["xsc_pct"] == xsc
    reported = [d for d in module.diagnostics if "zero reactance" in d.message]
    if zeros is None:
        assert not reported
    else:
        (finding,) = reported
        assert finding.code == "READ.DSS.VALUE_DEFAULTED" and zeros in finding.message
    (result,) = engine([script])
    assert same(transformer_admittance(transformer), matrix(result["transformers"]["t1"]["y"]))


# ---- Capacitors, reactors and PV systems ----

def shunt_admittances(data):
    """Each shunt's admittance on its own terminals, by name."""
    return {shunt["name"].lower(): np.array(shunt["g"]) + 1j * np.array(shunt["b"]) for shunt in data["shunts"]}


CHANGED_IN_WRITING = ("EMIT.DSS.VALUE_COLLAPSED", "EMIT.DSS.RECORD_DROPPED")


def write_findings(module):
    """The messages of the findings by which the writer says it changed or dropped a value."""
    value = K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])
    return [d.message for d in value._emit_memory("dss")["diagnostics"] if d.code in CHANGED_IN_WRITING]


def compare_shunts(module, data, theirs, again):
    """Each capacitor's and reactor's admittance against the bus-side block of the engine's
    primitive admittance, read and written (or the write's finding names what it changed). The
    engine inverts a delta's matrix with series impedance numerically, to about 1e-6."""
    assert theirs["error"] is None, theirs["error"]
    ours = shunt_admittances(data)
    faults = []
    said = None
    if sorted(ours) != sorted(theirs["shunts"]):
        return [f"shunt names: ours {sorted(ours)}, engine {sorted(theirs['shunts'])}"]
    for name, entry in theirs["shunts"].items():
        c = entry["conductors"]
        y = matrix(entry["y"])[:c, :c]
        tolerance = 1e-5 if np.count_nonzero(y - np.diag(np.diag(y))) else 1e-9
        if not same(ours[name], y, tolerance):
            faults.append(f"shunt {name}: ours {ours[name].diagonal()}, engine {y.diagonal()}")
            continue
        rewritten = again["shunts"].get(name) if again["error"] is None else None
        if rewritten is None or not same(matrix(rewritten["y"])[:rewritten["conductors"], :rewritten["conductors"]],
                                         y, tolerance):
            said = write_findings(module) if said is None else said
            if not any(message.lower().startswith(f"shunt {name}:") for message in said):
                faults.append(f"shunt {name} written")
    return faults


CAPACITOR_VALUES = {"kvar": ["300", "600", "900", "[450 450]"], "cuf": ["5", "3.2", "[2 2]"], "numsteps": ["2", "3"],
                    "r": ["1", "0.5", "[1 2]"], "xl": ["2", "4", "-1"], "harm": ["5", "3", "[5 0]"],
                    "states": ["[1 0]", "[1 1 0]", "[0 1 1]"]}


def capacitor_script(seed):
    """Capacitors of one or three phases, wye or delta, rated by kvar or by capacitance, of one or
    several steps, with a series resistance, reactance or tuning, the properties in random order
    over the New statement and an Edit; now and then one given by its capacitance matrix. Steps
    are rated alike, and a delta has one step (OpenDSS builds every step from the first step's
    rating, and each delta step onto those before it: both are reported, see below)."""
    rng = random.Random(seed)
    rows = []
    for k in range(rng.randint(1, 3)):
        where = rng.choice(["bus1=s.1 phases=1 kv=7.2", "bus1=s phases=3 kv=12.47", "bus1=s phases=3 kv=12.47 conn=delta",
                            "bus1=s.1.2 phases=1 kv=12.47 conn=delta"])
        if rng.random() < 0.15 and "delta" not in where:
            matrix_text = "[4]" if "phases=1" in where else rng.choice(["[5 | -1 5 | -1 -1 5]", "[3 0 0 | 0 3 0 | 0 0 3]"])
            rows.append(f"New Capacitor.c{k} {where} cmatrix={matrix_text}")
            continue
        names = rng.sample(sorted(CAPACITOR_VALUES), rng.randint(1, 4))
        if "delta" in where:
            names = [n for n in names if n != "numsteps"] or ["kvar"]
        # A step count is set once, before any list (OpenDSS leaves steps it adds to a count of
        # several unset).
        if "numsteps" in names:
            names.remove("numsteps")
            names.insert(rng.randint(0, len(names)), "numsteps")
            steps = rng.choice(CAPACITOR_VALUES["numsteps"])
            after = names[names.index("numsteps") + 1:]
        else:
            steps, after = None, []
        parts = []
        for name in names:
            if name == "numsteps":
                parts.append(f"numsteps={steps}")
                continue
            value = rng.choice(CAPACITOR_VALUES[name])
            if name in ("kvar", "cuf") and name in after:
                value = "[" + " ".join([value.strip("[]").split()[0]] * int(steps)) + "]"
            parts.append(f"{name}={value}")
        split = rng.randint(1, len(parts))
        rows.append(f"New Capacitor.c{k} {where} " + " ".join(parts[:split]))
        if parts[split:]:
            rows.append(f"Edit Capacitor.c{k} " + " ".join(parts[split:]))
    return HEAD + "\n".join(rows) + "\n"


GENERATED_CAPACITORS = 80


def test_generated_capacitor_admittances_agree_with_the_engine():
    run_generated(capacitor_script, GENERATED_CAPACITORS, compare_shunts)


REACTOR_VALUES = {"kvar": ["50", "100", "200"], "kv": ["12.47", "13.2"], "r": ["10", "0.5", "0"], "x": ["20", "100"],
                  "rp": ["5000", "1000"], "parallel": ["yes"], "lmh": ["10", "150"]}


def reactor_rows(rng, k, where, names):
    """Reactor k at `where`, given the named properties (a resistance of 0 alone gets a reactance),
    split at random between its New statement and an Edit."""
    parts = [f"{name}={rng.choice(REACTOR_VALUES[name])}" for name in names]
    if parts == ["r=0"]:
        parts.append("x=20")
    split = rng.randint(1, len(parts))
    rows = [f"New Reactor.r{k} {where} " + " ".join(parts[:split])]
    if parts[split:]:
        rows.append(f"Edit Reactor.r{k} " + " ".join(parts[split:]))
    return rows


def reactor_script(seed):
    """Reactors to ground of one or three phases, wye or delta, given by kvar, by resistance alone
    (the reactance is the kvar's), by resistance and reactance or inductance, with a parallel resistance, in
    random order over the New statement and an Edit, the kvar now before the reactance and now
    after it."""
    rng = random.Random(seed)
    rows = []
    for k in range(rng.randint(1, 3)):
        where = rng.choice(["bus1=s.1 bus2=s.0 phases=1", "bus1=s bus2=s.0.0.0", "bus1=s bus2=s.0.0.0 conn=delta",
                            "bus1=s"])
        names = rng.sample(sorted(REACTOR_VALUES), rng.randint(1, 4))
        if where == "bus1=s":
            # A reactor without a second bus is typed by its kvar alone.
            names = [n for n in names if n not in ("r", "x", "lmh")] or ["kvar"]
        rows += reactor_rows(rng, k, where, names)
    return HEAD + "\n".join(rows) + "\n"


GENERATED_REACTORS = 80


def test_generated_reactor_admittances_agree_with_the_engine():
    run_generated(reactor_script, GENERATED_REACTORS, compare_shunts)


def series_reactor_script(seed):
    """Series reactors of one, two or three phases between the source bus and a bus of their own,
    given by kvar (at a kv), by resistance alone, by resistance and reactance or inductance, with a
    parallel resistance, in random order over the New statement and an Edit."""
    rng = random.Random(seed)
    rows = []
    for k in range(rng.randint(1, 3)):
        where = rng.choice([f"bus1=s.1 bus2=a{k}.1 phases=1", f"bus1=s bus2=a{k}", f"bus1=s.1.2 bus2=a{k}.2.3 phases=2"])
        names = rng.sample(sorted(REACTOR_VALUES), rng.randint(1, 4))
        rows += reactor_rows(rng, k, where, names)
    return HEAD + "\n".join(rows) + "\n"


def compare_series_reactors(module, data, theirs, again):
    """Each series reactor is a line of its impedance: the admittance that impedance gives between
    the two ends is the engine's primitive admittance of the reactor, read and written."""
    assert theirs["error"] is None, theirs["error"]
    assert again["error"] is None, again["error"]
    codes = {code["name"]: code for code in data["linecodes"]}
    lines = {line["name"].lower(): line for line in data["lines"]}
    faults = []
    if sorted(lines) != sorted(theirs["shunts"]) or data["shunts"] or data["untyped"]:
        return [f"reactors: lines {sorted(lines)}, engine {sorted(theirs['shunts'])}"]
    for name, entry in theirs["shunts"].items():
        line = lines[name]
        code = codes[line["linecode"]]
        z = (np.array(code["r_series"]) + 1j * np.array(code["x_series"])) * line["length"]
        y = np.linalg.inv(z)
        ours = np.block([[y, -y], [-y, y]])
        for what, solved in (("read", entry), ("written", again["shunts"].get(name))):
            if solved is None or not same(ours, matrix(solved["y"]), 1e-9):
                faults.append(f"reactor {name} {what}")
    return faults


def test_generated_series_reactor_admittances_agree_with_the_engine():
    run_generated(series_reactor_script, GENERATED_REACTORS, compare_series_reactors)


PV_VALUES = {"pmpp": ["1000", "300", "50"], "kva": ["1200", "800", "400"], "irradiance": ["1", "0.9", "0.5", "1.3"],
             "%pmpp": ["60", "100", "150", "30"], "pf": ["1"]}
PV_SPELLINGS = {"pmpp": "Pmpp", "kva": "kVA", "irradiance": "irradiance", "%pmpp": "%Pmpp", "pf": "pf"}
CUT_OFF = "where OpenDSS may keep the inverter off"


def pv_script(seed):
    """PV systems of one or three phases whose rating, Pmpp, irradiance and %Pmpp are stated in
    random order over the New statement and an Edit, some left to OpenDSS's defaults."""
    rng = random.Random(seed)
    rows = []
    for k in range(rng.randint(1, 3)):
        where = rng.choice(["bus1=s.1 phases=1 kv=7.2", "bus1=s phases=3 kv=12.47"])
        names = rng.sample(sorted(PV_VALUES), rng.randint(0, 4))
        parts = [f"{PV_SPELLINGS[name]}={rng.choice(PV_VALUES[name])}" for name in names]
        split = rng.randint(0, len(parts))
        rows.append(f"New PVSystem.pv{k} {where} " + " ".join(parts[:split]))
        if parts[split:]:
            rows.append(f"Edit PVSystem.pv{k} " + " ".join(parts[split:]))
    return HEAD + "\n".join(rows) + "\n"


def compare_pvs(module, data, theirs, again):
    """Each PV system's rating (kVA) and, at unity power factor, its output: the available power
    within the rating; where the panel gives less than the inverter's cut-in, the finding says so
    and the engine delivers nothing."""
    assert theirs["error"] is None, theirs["error"]
    ours = {ibr["name"].lower(): ibr for ibr in data["ibrs"]}
    cut_off = {d.message.split()[1].rstrip(":").lower() for d in module.diagnostics if CUT_OFF in d.message}
    faults = []
    for name, (kva, kw) in theirs["pvs"].items():
        ibr = ours[name]
        rating = kilo(ibr["s_max"])
        output = min(float(ibr["p_avail"]) / 1000, rating)
        if name in cut_off:
            expected = [0.0, output]
        else:
            expected = [output]
        if not agree(rating, kva) or not any(agree(kw, value, 1e-9) for value in expected):
            faults.append(f"pv {name}: ours {rating} kVA, {expected} kW; engine {kva}, {kw}")
            continue
        # The writer states the available power as the panel's Pmpp at full irradiance: where
        # that falls below the cut-in (20 % of the rating) the written inverter stays off.
        written_off = float(ibr["p_avail"]) / 1000 < 0.2 * rating
        rewritten = again["pvs"].get(name) if again["error"] is None else None
        if rewritten is None or not agree(rewritten[0], kva) or not (
                agree(rewritten[1], kw) or (written_off and rewritten[1] == 0)):
            faults.append(f"pv {name} written: {rewritten}")
    return faults


GENERATED_PVS = 80


def test_generated_pv_ratings_and_output_agree_with_the_engine():
    run_generated(pv_script, GENERATED_PVS, compare_pvs)


A1_CIRCUIT = ("Clear\nNew Circuit.c basekv=13.8 bus1=s\nNew Line.l1 bus1=s bus2=a r1=0.1 x1=0.3 length=1 units=km\n"
              "{}\nNew Load.ld bus1=a kv=13.8 kw=2000 kvar=300\nSet voltagebases=[13.8]\nCalcvoltagebases\n")


@pytest.mark.parametrize("script, compare", [
    # Pmpp without kVA: OpenDSS's 500 kVA rating caps the output.
    (A1_CIRCUIT.format("New PVSystem.pv phases=3 bus1=a Pmpp=1000 kV=13.8 irradiance=1 pf=1"), compare_pvs),
    # %Pmpp and irradiance below 1: the smaller limit holds.
    (A1_CIRCUIT.format("New PVSystem.pv phases=3 bus1=a Pmpp=1000 kVA=1200 kV=13.8 irradiance=0.9 %Pmpp=60 pf=1"),
     compare_pvs),
    (A1_CIRCUIT.format("New PVSystem.pv phases=3 bus1=a Pmpp=1000 kVA=1200 kV=13.8 irradiance=0.5 %Pmpp=60 pf=1"),
     compare_pvs),
    # A reactor to ground by its resistance alone keeps the reactance of its default kvar.
    (HEAD + "New Reactor.rg bus1=s.1 bus2=s.0 phases=1 R=10\n", compare_shunts),
    (HEAD + "New Reactor.rp bus1=s kvar=100 kv=12.47 Rp=5000\n", compare_shunts),
    (HEAD + "New Capacitor.c bus1=s.1 phases=1 kv=7.2 cuf=5\n", compare_shunts),
    (HEAD + "New Capacitor.c bus1=s phases=3 kv=12.47 cmatrix=[5 | -1 5 | -1 -1 5]\n", compare_shunts),
    (HEAD + "New Capacitor.c bus1=s kvar=900 R=1 XL=2\n", compare_shunts),
], ids=["pmpp-without-kva", "irradiance-0.9-pmpp-60", "irradiance-0.5-pmpp-60", "reactor-r", "reactor-rp",
        "capacitor-cuf", "capacitor-cmatrix", "capacitor-series"])
def test_rating_and_impedance_forms_agree_with_the_engine(script, compare):
    module, data = read(script)
    theirs, again = engine([script, written(module)])
    assert not compare(module, data, theirs, again)


def test_pv_output_scaled_by_an_efficiency_curve_is_reported():
    script = (HEAD + "New XYCurve.eff npts=4 xarray=[.1 .2 .4 1.0] yarray=[.86 .9 .93 .97]\n"
              "New PVSystem.pv phases=3 bus1=s Pmpp=1000 kVA=1200 irradiance=1 pf=1 EffCurve=eff\n")
    module, data = read(script)
    (finding,) = [d for d in module.diagnostics if "scales its output" in d.message]
    assert finding.code == "READ.DSS.RETAINED_SOURCE_ONLY" and "`effcurve`" in finding.message
    (ibr,) = data["ibrs"]
    assert float(ibr["p_avail"]) == pytest.approx(1e6) and ibr["extras"]["effcurve"] == "eff"
    # The engine's output: the panel's power times the efficiency at its share of the rating.
    (theirs,) = engine([script])
    assert theirs["pvs"]["pv"][1] == pytest.approx(1000 * np.interp(1000 / 1200, [.1, .2, .4, 1], [.86, .9, .93, .97]))


def engine_steps_admittance(steps, delta):
    """What the engine builds of a capacitor's steps in service (admittances in step order): every
    step from the first step's rating, and a delta's step matrices each onto those before it."""
    count = len(steps)
    return sum((count - k if delta else 1) * steps[0] for k in range(count))


@pytest.mark.parametrize("capacitor, steps_kvar, delta", [
    # One kvar after the step count: OpenDSS lists the steps 900, 0, 0 and solves three of 900.
    ("numsteps=3 kvar=900", [900, 0, 0], False),
    ("numsteps=2 kvar=[100 200]", [100, 200], False),
    ("conn=delta numsteps=2 kvar=[300 300]", [300, 300], True),
])
def test_capacitor_steps_the_engine_solves_otherwise_are_read_as_their_sum_and_reported(capacitor, steps_kvar,
                                                                                       delta):
    script = HEAD + f"New Capacitor.c bus1=s phases=3 kv=12.47 {capacitor}\n"
    module, data = read(script)
    ours = shunt_admittances(data)["c"]
    volts = 12470 if delta else 12470 / math.sqrt(3)
    per_step = [kvar * 1000 / 3 / volts ** 2 for kvar in steps_kvar]
    # Ours: the sum of the steps, on each phase to ground or each branch of the delta.
    assert ours[0, 0].imag == pytest.approx(sum(per_step) * (2 if delta else 1), rel=1e-12)
    messages = [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_UNSUPPORTED"]
    assert messages and all(m.startswith("capacitor c: OpenDSS ") for m in messages)
    (theirs,) = engine([script])
    c = theirs["shunts"]["c"]["conductors"]
    y = matrix(theirs["shunts"]["c"]["y"])[:c, :c]
    assert y[0, 0].imag == pytest.approx(engine_steps_admittance(per_step, delta) * (2 if delta else 1), rel=1e-9)


# ---- EPRI circuit 7, load by load and transformer by transformer ----

@pytest.fixture(scope="module")
def ckt7():
    module = K._parse_path(str(CKT7))
    result = dss_engine.run(ENGINE, str(CKT7), timeout=900)
    assert result["error"] is None, result["error"]
    return module, data_of(module), result


def loads_agree(data, theirs, count):
    ours = {load["name"].lower(): load for load in data["loads"]}
    assert sorted(ours) == sorted(theirs["loads"]) and len(ours) == count
    for name, (kw, kvar) in theirs["loads"].items():
        assert sum(ours[name]["p_nom"]) / 1000 == pytest.approx(kw, rel=1e-6), name
        assert sum(ours[name]["q_nom"]) / 1000 == pytest.approx(kvar, rel=1e-6, abs=1e-9), name


def test_circuit_7_loads_agree_with_the_engine(ckt7):
    _, data, theirs = ckt7
    loads_agree(data, theirs, 906)
    assert sum(kw for kw, _ in theirs["loads"].values()) == pytest.approx(76607.93, rel=1e-6)


def test_8500_node_feeder_loads_agree_with_the_engine():
    # Its service loads sit behind the split-phase transformers their codes make.
    module = K._parse_path(str(IEEE8500))
    theirs = dss_engine.run(ENGINE, str(IEEE8500), timeout=900)
    assert theirs["error"] is None, theirs["error"]
    loads_agree(data_of(module), theirs, 1_177)


def test_circuit_7_transformers_agree_with_the_engine(ckt7):
    module, data, theirs = ckt7
    ours = {t["name"].lower(): t for t in data["transformers"]}
    assert sorted(ours) == sorted(theirs["transformers"])
    # The magnetising branch has no place in the record: the one finding names every transformer
    # that states one, and the others' admittance is the engine's.
    (magnetised,) = [d.message for d in module.diagnostics if "state a magnetising branch" in d.message]
    named = {name.strip().lower() for name in magnetised.split(": ", 1)[1].split(",")}
    for name, entry in theirs["transformers"].items():
        transformer = ours[name]
        windings = [[w["v_ref"] / 1000, w["s_rating"] / 1000, w["r_pct"], w["tap"]]
                    for w in transformer["windings"]]
        assert np.allclose(windings, entry["windings"], rtol=1e-6, atol=0), name
        if name not in named:
            assert same(transformer_admittance(transformer), matrix(entry["y"])), name
    assert len(named) == 158


# ---- Classes kept untyped ----

def test_each_untyped_class_is_reported_once_with_its_count_and_first_object():
    script = (HEAD + "New Line.l bus1=s bus2=n r1=0.1 x1=0.3\nNew Capacitor.c1 bus1=n kvar=100\n"
              "New CapControl.cc1 element=Line.l capacitor=c1 type=voltage\n"
              "New CapControl.cc2 element=Line.l capacitor=c1 type=current\n"
              "New Fault.f1 bus1=n phases=1\nNew Storage.st bus1=n kwrated=50\n"
              "New WireData.w1 rac=0.3\nNew Loadshape.ls npts=2 mult=[1 2]\n")
    module, data = read(script)
    untyped = [d.message for d in module.diagnostics if d.code == "READ.DSS.OBJECT_UNTYPED"]
    assert untyped == [
        f"{count} `{cls}` object(s), the first `{first}`, are kept untyped: the network does not model the class, "
        "so what OpenDSS does with them is not in the network"
        for count, cls, first in ((2, "capcontrol", "cc1"), (1, "fault", "f1"), (1, "storage", "st"))]
    # Wire data serves the lines that name it; load shapes keep their own finding.
    assert not [m for m in untyped if "wiredata" in m]
    assert [d for d in module.diagnostics if "`loadshape` object(s) are outside" in d.message]
    assert [(u["class"], u["name"]) for u in data["untyped"]] == [
        ("capcontrol", "cc1"), ("capcontrol", "cc2"), ("fault", "f1"), ("storage", "st"), ("wiredata", "w1"),
        ("loadshape", "ls")]


# ---- Includes outside the case ----

@pytest.mark.parametrize("root, place", [(None, "the case directory"), ("feeders", "the include root")])
def test_refused_include_names_the_include_root_argument(tmp_path, root, place):
    # The public IEEE feeders each redirect to the line codes beside their folders.
    (tmp_path / "feeders" / "13bus").mkdir(parents=True)
    (tmp_path / "feeders" / "IEEELineCodes.DSS").write_text("New Linecode.c1 nphases=3 r1=0.1 x1=0.3 units=km\n")
    case = tmp_path / "feeders" / "13bus" / "master.dss"
    redirect = "../IEEELineCodes.DSS" if root is None else "../../IEEELineCodes.DSS"
    if root is not None:
        (tmp_path / "IEEELineCodes.DSS").write_text("New Linecode.c1 nphases=3 r1=0.1 x1=0.3 units=km\n")
    case.write_text(HEAD + f"redirect {redirect}\nNew Line.l bus1=s bus2=n linecode=c1 length=1\n")
    module = kelvane.parse(case) if root is None else kelvane.parse(case, include_root=tmp_path / root)
    (refused,) = [d for d in module.diagnostics if d.code == "READ.DSS.INCLUDE_REFUSED"]
    assert refused.message.endswith(f"redirect {redirect}: refused; include escapes {place}")
    assert refused.details["argument"] == "include_root"
    assert "include_root" in refused.details["hint"] and "kelvane.parse" in refused.details["hint"]
    # The folder above the case, passed as the include root, reads the library.
    rooted = kelvane.parse(case, include_root=tmp_path)
    assert not [d for d in rooted.diagnostics if d.code in ("READ.DSS.INCLUDE_REFUSED", "READ.DSS.LINECODE_UNKNOWN")]


MISSING_INCLUDE = ("Clear\nNew Circuit.c basekv=12.47 pu=1.0 phases=3 bus1=src\nRedirect linecodes_missing.dss\n"
                   "New Line.l1 bus1=src bus2=a phases=3 linecode=lc1 length=1\n"
                   "New Load.ld bus1=a phases=3 kv=12.47 kw=100 pf=0.95\n")


def test_an_include_that_cannot_be_opened_marks_the_module_incomplete(tmp_path):
    # The engine refuses the script; the read keeps what it could and says, with an error finding,
    # that input was left out of the value.
    case = tmp_path / "case.dss"
    case.write_text(MISSING_INCLUDE)
    assert "(#243)" in dss_engine.solve_all([case])[str(case)]["error"]
    module = kelvane.parse(case)
    (failed,) = [d for d in module.diagnostics if d.code == "READ.DSS.INCLUDE_LOAD_FAILED"]
    assert failed.severity == "error" and "linecodes_missing.dss" in failed.message
    assert [d for d in module.diagnostics if d.severity == "error"] == [failed]
    # Every writer either refuses the module or names the missing code in what it writes, so that
    # its reader finds the dangling reference rather than a line of made-up impedance.
    for target in ("dss", "pmd-json", "bmopf-json", "bmopf-json@0.2.0"):
        try:
            report = module.emit(target)
        except kelvane.KelvaneError:
            continue
        texts = [a["data"].decode() if isinstance(a["data"], bytes) else str(a["data"]) for a in report["artifacts"]]
        assert any("lc1" in text for text in texts), target
        if target in ("pmd-json", "bmopf-json"):
            again = kelvane.parse(report["artifacts"][0]["data"], target)
            assert [d for d in again.diagnostics if "lc1" in d.message or "linecode" in d.message], target
    # A missing data file leaves input out as well.
    (tmp_path / "shaped.dss").write_text(HEAD + "New Loadshape.gone npts=2 interval=1 mult=(file=gone.csv)\n")
    (gone,) = [d for d in kelvane.parse(tmp_path / "shaped.dss").diagnostics if d.code == "READ.DSS.INCLUDE_LOAD_FAILED"]
    assert gone.severity == "error"


# ---- Loads whose shape says UseActual ----

SHAPES = ("New Loadshape.s1 npts=4 interval=1 mult=(1 6.9985 3 2) qmult=(0.5 2.5612 1 2) useactual=yes\n"
          "New Loadshape.s2 npts=3 interval=1 mult=(1 -4 3) useactual=yes\n"
          "New Loadshape.s3 npts=3 interval=1 mult=(0.5 0.9 0.7) useactual=no\n"
          "New Loadshape.s4 np=3 int=1 m=[1 5 3] q=(9 1 2) u=t\n"
          "New Loadshape.s5 interval=1 mult=(3 2 9) useactual=yes\n"
          "New Loadshape.s6 npts=3 interval=1 mult=(1 9 3) qmax=3 pmax=4 useactual=yes\n"
          # Multipliers on continuation lines, as feeders often write them.
          "New Loadshape.s7 npts=3 interval=1 useactual=yes\n~ pmult=(2 8.5 3)\n~ qmult=(1 3.25 2)\n")


@pytest.mark.parametrize("loads", [
    "New Load.a bus1=s kv=12.47 kw=7 kvar=2 duty=s1",
    "New Load.a bus1=s kv=12.47 kw=7 kvar=2 yearly=s1\nNew Load.b bus1=s kv=12.47 kw=7 kvar=2 daily=S1",
    "New Load.a bus1=s kv=12.47 kw=7 pf=0.9 yearly=s2\nNew Load.b bus1=s kv=12.47 kw=7 kvar=2 yearly=s2",
    "New Load.a bus1=s kv=12.47 kw=7 kvar=2 yearly=s3\nNew Load.b bus1=s kv=12.47 kva=10 pf=0.8 yearly=s1",
    "New Load.a bus1=s kv=12.47 yearly=s1 kw=7 kvar=2\nNew Load.b bus1=s kv=12.47 kw=7 kvar=2 yearly=s1\n"
    "Edit Load.b kw=9",
    "New Load.a bus1=s kv=12.47 kw=7 kvar=2 yearly=s1 daily=s2\nNew Load.b bus1=s kv=12.47 kw=7 daily=s4",
    "New Load.a bus1=s kv=12.47 xfkva=50 allocationfactor=0.5 yearly=s1\n"
    "New Load.b phases=1 bus1=s.1 kv=7.2 kw=3 kvar=1 duty=s5\nNew Load.c bus1=s kv=12.47 kw=7 kvar=2 yearly=s6",
    "New Load.a bus1=s kv=12.47 kw=7 kvar=2\nEdit Load.a yearly=s1 pf=0.95\nNew Load.b like=a kw=3",
    "New Load.a bus1=s kv=12.47 kw=7 kvar=2 daily=s7\nNew Load.b bus1=s kv=12.47 kw=7 pf=0.9 yearly=s7",
], ids=["duty", "yearly-daily", "negative", "useactual-no", "order", "last-shape", "allocated", "edit-copy",
        "continued"])
def test_loads_take_their_power_from_a_use_actual_shape_as_the_engine_does(loads):
    script = HEAD + SHAPES + loads + "\n"
    module, data = read(script)
    (theirs, again) = engine([script, written(module)])
    faults = compare_loads(module, data, theirs, again)
    assert not faults, faults
    assert not [d for d in module.diagnostics if "UseActual" in d.message]


def compare_generators(module, data, theirs, again):
    assert theirs["error"] is None, theirs["error"]
    ours = {generator["name"].lower(): generator for generator in data["generators"]}
    if sorted(ours) != sorted(theirs["generators"]):
        return ["generator names"]
    faults = []
    for name, (kw, kvar) in theirs["generators"].items():
        generator = ours[name]
        if not (agree(kilo(generator["p_nom"]), kw) and agree(kilo(generator["q_nom"]), kvar)):
            faults.append(f"generator {name}: ours {kilo(generator['p_nom'])}, {kilo(generator['q_nom'])}; "
                          f"engine {kw}, {kvar}")
        if again["error"] is not None or not all(agree(a, b) for a, b in zip(again["generators"].get(name, []),
                                                                             (kw, kvar))):
            faults.append(f"generator {name} written")
    return faults


# The written generator names its shape before its power, which then stands whatever set it last
# in the source.
@pytest.mark.parametrize("generators", [
    "New Generator.g bus1=s kv=12.47 kw=100 pf=0.9 daily=s1",
    "New Generator.g bus1=s kv=12.47 daily=s1 kw=100 pf=0.9\nNew Generator.h bus1=s kv=12.47 kw=100 daily=s1 pf=0.9",
    "New Generator.g bus1=s kv=12.47 kw=100 daily=s2 kvar=5\nNew Generator.h bus1=s kv=12.47 kw=100 yearly=s3",
    "New Generator.g phases=1 bus1=s.1 kv=7.2 kw=10 duty=s4\nNew Generator.h bus1=s kv=12.47 kw=10 yearly=s5",
    "New Generator.g bus1=s kv=12.47 kw=100 pf=0.9 daily=s6\nEdit Generator.g kw=50",
    "New Generator.g bus1=s kv=12.47 kw=100 pf=0.9\nEdit Generator.g daily=s1\nNew Generator.h like=g bus1=s",
], ids=["after", "before-between", "negative-useactual-no", "abbreviated-no-points", "edited", "edit-copy"])
def test_generators_take_their_power_from_a_use_actual_shape_as_the_engine_does(generators):
    script = HEAD + SHAPES + generators + "\n"
    module, data = read(script)
    (theirs, again) = engine([script, written(module)])
    faults = compare_generators(module, data, theirs, again)
    assert not faults, faults
    assert not [d for d in module.diagnostics if "UseActual" in d.message]


def test_the_repro_generator_takes_the_shapes_power():
    module, data = read(HEAD + "New Loadshape.sh npts=2 minterval=60 mult=[7 6.5] qmult=[2 1.8] useactual=yes\n"
                        "New Generator.g bus1=s kv=12.47 kw=100 pf=0.9 daily=sh\n")
    (generator,) = data["generators"]
    assert (kilo(generator["p_nom"]), kilo(generator["q_nom"])) == pytest.approx((7, 2), rel=1e-12)


def test_generators_on_a_use_actual_shape_the_reader_cannot_evaluate_are_named():
    module, data = read(HEAD + "New Loadshape.e npts=3 interval=1 mult=(1 9 3)\nNew Loadshape.z npts=1 mult=(1)\nEdit Loadshape.e useactual=yes\n"
                        "New Generator.g bus1=s kv=12.47 kw=100 pf=0.9 daily=e\n")
    (named,) = [d for d in module.diagnostics if "UseActual" in d.message]
    assert named.code == "READ.DSS.RETAINED_SOURCE_ONLY"
    assert named.message.startswith("generators g: a load shape they name says UseActual")
    assert "the shape is edited by statements among other objects' statements" in named.message
    (generator,) = data["generators"]
    assert kilo(generator["p_nom"]) == pytest.approx(100)


def test_the_repro_load_takes_the_shapes_power():
    module, data = read(HEAD + SHAPES + "New Load.ld bus1=s kv=12.47 kw=7 kvar=2 yearly=s1\n")
    (load,) = data["loads"]
    assert (kilo(load["p_nom"]), kilo(load["q_nom"])) == pytest.approx((6.9985, 2.5612), rel=1e-12)


def test_use_actual_shapes_read_from_files_and_those_that_cannot_be_told(tmp_path):
    # A shape takes its multipliers from a text file read with the script; a shape edited again
    # after another object's statement cannot be ordered against the load, and the loads that name
    # it keep their stated power, named in one finding with that reason.
    (tmp_path / "m.csv").write_text("1\n4.25, 9\n\n2\n-3\n")
    (tmp_path / "case.dss").write_text(
        HEAD + "New Loadshape.f npts=4 interval=1 mult=(file=m.csv) qmult=(0.5 0.25 3 1) useactual=yes\n"
        + "New Loadshape.e npts=3 interval=1 mult=(1 9 3)\nNew Loadshape.z npts=1 mult=(1)\nEdit Loadshape.e useactual=yes\n" +
        "New Loadshape.n npts=3 interval=1 mult=(file=m.csv)\n"
        "New Load.a bus1=s kv=12.47 kw=7 kvar=2 yearly=f\nNew Load.b bus1=s kv=12.47 kw=7 kvar=2 yearly=e\n"
        "New Load.c bus1=s kv=12.47 kw=7 pf=0.9 yearly=n\nNew Load.d bus1=s kv=12.47 kw=7 pf=0.9 duty=f\n"
        "New Load.g bus1=s kv=12.47 kw=7 kvar=2 daily=e\n")
    module = K._parse_path(str(tmp_path / "case.dss"))
    (named,) = [d for d in module.diagnostics if "UseActual" in d.message]
    assert named.code == "READ.DSS.RETAINED_SOURCE_ONLY"
    assert named.message.startswith("loads b, g: a load shape they name says UseActual")
    assert "the shape is edited by statements among other objects' statements" in named.message
    ours = {load["name"]: (kilo(load["p_nom"]), kilo(load["q_nom"])) for load in data_of(module)["loads"]}
    theirs = dss_engine.run(ENGINE, str(tmp_path / "case.dss"), timeout=900)
    assert theirs["error"] is None, theirs["error"]
    for name, (kw, kvar) in theirs["loads"].items():
        if name in ("b", "g"):
            assert ours[name] == pytest.approx((7, 2))
        else:
            assert ours[name] == pytest.approx((kw, kvar), rel=1e-9), name
    assert ours["a"] == pytest.approx((4.25, 0.25))


def test_the_iowa_feeder_loads_take_their_shapes_power():
    """The Iowa 240-bus feeder's loads name UseActual shapes whose multipliers stand on continuation
    lines: each load, and so the feeder's total, takes the engine's power."""
    module = K._parse_path(str(IOWA240))
    assert not [d for d in module.diagnostics if "UseActual" in d.message]
    ours = {load["name"].lower(): (kilo(load["p_nom"]), kilo(load["q_nom"])) for load in data_of(module)["loads"]}
    theirs = dss_engine.run(ENGINE, str(IOWA240), timeout=900)
    assert theirs["error"] is None, theirs["error"]
    assert sorted(ours) == sorted(theirs["loads"])
    for name, (kw, kvar) in theirs["loads"].items():
        assert ours[name] == pytest.approx((kw, kvar), rel=1e-9), name
    total = [sum(power[k] for power in theirs["loads"].values()) for k in (0, 1)]
    assert [sum(power[k] for power in ours.values()) for k in (0, 1)] == pytest.approx(total, rel=1e-12)
    assert total[0] == pytest.approx(2184.8, abs=0.05)


def write_shape_files(folder):
    """Multiplier files of three points (7, -9.5, 6.5 and reactive 2, 1.8, 1) in each form a shape
    reads them from: binary doubles and singles, alone or after each point's hour, and text."""
    (folder / "p.dbl").write_bytes(struct.pack("<3d", 7.0, -9.5, 6.5))
    (folder / "q.dbl").write_bytes(struct.pack("<3d", 2.0, 1.8, 1.0))
    (folder / "p.sng").write_bytes(struct.pack("<3f", 7.0, -9.5, 6.5))
    (folder / "hours.dbl").write_bytes(struct.pack("<6d", 0, 7.0, 1, -9.5, 2, 6.5))
    (folder / "hours.sng").write_bytes(struct.pack("<6f", 0, 7.0, 1, -9.5, 2, 6.5))
    (folder / "pq.csv").write_text("7.0, 2.0\n-9.5, 1.8\n6.5, 1.0\n")
    (folder / "hours.csv").write_text("0, 7.0\n\n2, 6.5\n")
    (folder / "table.csv").write_text("t,p,q\n0,7.0,2.0\n1 -9.5 1.8\n2\t6.5\n")


@pytest.mark.parametrize("shape", [
    "npts=2 minterval=60 mult=(dblfile=p.dbl) qmult=(dblfile=q.dbl)",
    "npts=3 mult=(sngfile=p.sng) qmult=[dblfile=q.dbl]",
    "npts=3 dblfile=p.dbl",
    "npts=3 sinterval=0 dblfile=hours.dbl",
    "npts=3 interval=0 sngfile=hours.sng",
    "npts=3 sngfile=p.sng qmult=(dblfile=q.dbl)",
    "npts=3 csvfile=pq.csv",
    "npts=3 interval=0 csvfile=hours.csv",
    "npts=3 mult=(file=table.csv, col=2, header=yes) qmult=(file=table.csv col=3 header=yes)",
    "npts=3 mult=(file=pq.csv column=1) qmult=(file=pq.csv, column=2)",
    "npts=5 mult=(file=hours.csv col=2)",
    "mult=(dblfile=p.dbl) npts=3",
])
def test_a_use_actual_shape_read_from_a_data_file_gives_the_engine_power(shape, tmp_path):
    # Each load takes the shape's power as OpenDSS does at the shape property (one after its
    # stated power, one before it), and the folder written from the read solves as the source.
    write_shape_files(tmp_path)
    source = tmp_path / "case.dss"
    source.write_text(HEAD + f"New Loadshape.sh {shape} useactual=yes\n"
                      "New Line.l1 bus1=s bus2=a r1=0.1 x1=0.3 length=1 units=km\n"
                      "New Load.ld bus1=a kv=12.47 kw=1.2 kvar=0.3 duty=sh\n"
                      "New Load.st bus1=a kv=12.47 yearly=sh kw=1.2 kvar=0.3\n"
                      "Set voltagebases=[12.47]\nCalcv\nSolve\n")
    module = K._parse_path(str(source))
    assert not [d for d in module.diagnostics if "UseActual" in d.message]
    theirs = dss_engine.run(ENGINE, str(source), timeout=300)
    assert theirs["error"] is None, theirs["error"]
    ours = {load["name"]: (kilo(load["p_nom"]), kilo(load["q_nom"])) for load in data_of(module)["loads"]}
    assert sorted(ours) == sorted(theirs["loads"])
    for name, power in theirs["loads"].items():
        assert ours[name] == pytest.approx(tuple(power), rel=1e-7, abs=1e-12), name
    assert ours["st"] == pytest.approx((1.2, 0.3))
    written = tmp_path / "written"
    dss_engine.emit_folder(module, written)
    solved = dss_engine.solve_all([source, written / "case.dss"])
    assert dss_engine.worst_difference(solved[str(source)], solved[str(written / "case.dss")]) <= 1e-6


def test_a_use_actual_shape_the_reader_cannot_evaluate_is_written_after_the_power(tmp_path):
    # A shape edited after another object's statement cannot be ordered against the loads: each keeps
    # its stated power under the finding, and the write names the shape where the source did, so
    # that OpenDSS sets the power from it (after the power) or not (before it) as in the source.
    source = tmp_path / "case.dss"
    source.write_text(HEAD + "New Loadshape.e npts=3 interval=1 mult=(1 9 3) qmult=(1 4 1)\n"
                      "New Loadshape.z npts=1 mult=(1)\nEdit Loadshape.e useactual=yes\n"
                      "New Line.l1 bus1=s bus2=a r1=0.1 x1=0.3 length=1 units=km\n"
                      "New Load.after bus1=a kv=12.47 kw=7 kvar=2 daily=e\n"
                      "New Load.before bus1=a kv=12.47 duty=e kw=7 kvar=2\n"
                      "Set voltagebases=[12.47]\nCalcv\nSolve\n")
    module = K._parse_path(str(source))
    (named,) = [d for d in module.diagnostics if "UseActual" in d.message]
    assert named.message.startswith("loads after, before: ")
    script = written(module)
    assert "kvar=2 daily=e" in script and "duty=e kw=" in script
    emitted = tmp_path / "written"
    dss_engine.emit_folder(module, emitted)
    solved = dss_engine.solve_all([source, emitted / "case.dss"])
    assert dss_engine.worst_difference(solved[str(source)], solved[str(emitted / "case.dss")]) <= 1e-6


# ---- Lines in the positive-sequence circuit model (Set cktmodel=positive) ----

def positive_line_script(seed):
    """A generated line script whose circuit is positive-sequence from the start."""
    return line_script(seed).replace(HEAD, HEAD + "Set cktmodel=positive\n", 1)


def compare_positive_lines(module, data, theirs, again):
    """`compare_lines`, with no line named as read otherwise than the engine reads it."""
    named = [d.message for d in module.diagnostics if "cktmodel" in d.message]
    return named + compare_lines(module, data, theirs, again)


def test_generated_lines_in_the_positive_sequence_model_agree_with_the_engine():
    run_generated(positive_line_script, GENERATED_LINES, compare_positive_lines)


SEQUENCE_CODE = "New Linecode.lc nphases=3 r1=0.1 x1=0.3 r0=0.4 x0=1.2 c1=3.4 c0=1.6 units=km\n"
MATRIX_LINE = ("New Line.m bus1=s bus2=c phases=3 rmatrix=[0.3 |0.1 0.3|0.1 0.1 0.3] xmatrix=[1 |0.4 1|0.4 0.4 1] "
               "length=2 units=km\n")
CODE_LINE = "New Line.l bus1=s bus2=b phases=3 linecode=lc length=2 units=km\n"
OWN_LINE = "New Line.q bus1=s bus2=d phases=2 r1=0.1 x1=0.3 r0=0.4 x0=1.2 c1=3.4 length=2 units=km\n"
POSITIVE = "Set cktmodel=positive\n"


@pytest.mark.parametrize("rows", [
    POSITIVE + SEQUENCE_CODE + CODE_LINE + MATRIX_LINE + OWN_LINE,
    SEQUENCE_CODE + CODE_LINE + MATRIX_LINE + OWN_LINE + POSITIVE,
    SEQUENCE_CODE + POSITIVE + CODE_LINE + MATRIX_LINE + OWN_LINE + "Set cktmodel=multiphase\n",
    SEQUENCE_CODE + CODE_LINE + "Set ckt=Pos\n" + MATRIX_LINE + OWN_LINE,
    POSITIVE + "Clear\n" + HEAD.split("\n", 1)[1] + SEQUENCE_CODE + CODE_LINE + OWN_LINE,
], ids=["from-the-start", "at-the-end", "back-to-multiphase", "between", "cleared"])
def test_lines_follow_the_circuit_model_where_the_engine_applies_it(rows):
    script = HEAD + rows
    module, data = read(script)
    (theirs, again) = engine([script, written(module)])
    faults = compare_lines(module, data, theirs, again)
    assert not faults, faults
    assert not [d for d in module.diagnostics if "cktmodel" in d.message]


def test_lines_whose_circuit_model_the_reader_cannot_order_are_named():
    script = (HEAD + SEQUENCE_CODE + "New Line.l bus1=s bus2=b phases=3 length=2 units=km\n" + POSITIVE
              + "Edit Line.l linecode=lc\n" + CODE_LINE.replace("Line.l ", "Line.k ")
              + "New Line.r like=k bus2=e\n")
    module, data = read(script)
    (ordered, changed) = [d for d in module.diagnostics if "cktmodel" in d.message]
    assert changed.code == "READ.DSS.VALUE_UNSUPPORTED" and changed.message.startswith("lines l: `Set cktmodel` "
                                                                                        "changed")
    assert ordered.code == "READ.DSS.VALUE_UNSUPPORTED"
    assert ordered.message.startswith("lines r: each copies a line while `Set cktmodel` changed the circuit model")
    # The line made after the change is read as the engine reads it.
    (theirs,) = engine([script])
    assert same(our_line_admittance(data)["k"], matrix(theirs["lines"]["k"]["y"]))


# ---- The base frequency set after the elements ----

LATE_FREQUENCY = ("Clear\nNew Circuit.c basekv=0.4 pu=1.0\n"
                  "New Line.l bus1=sourcebus bus2=b r1=0.1 x1=0.1 length=1\n"
                  "New Capacitor.c1 bus1=b phases=3 kvar=20 kv=0.4\n"
                  "New Capacitor.c2 bus1=b phases=3 kvar=20 kv=0.4 basefreq=50\n")


@pytest.mark.parametrize("late", [True, False])
def test_a_base_frequency_set_after_the_elements_names_those_it_changes(late):
    """OpenDSS gives an element the base frequency in force when it makes it: set after them, the
    elements are solved at the new frequency on the values they were given at the old one (the
    capacitor's susceptance five sixths of the one stated). The finding names them; set before
    them, there is none and the network holds the engine's values."""
    setting = "Set DefaultBaseFrequency=50\n"
    script = LATE_FREQUENCY + setting if late else LATE_FREQUENCY.replace("Clear\n", "Clear\n" + setting)
    module, data = read(script)
    (theirs,) = engine([script])
    assert theirs["error"] is None, theirs["error"]
    ours = shunt_admittances(data)
    stated = matrix(theirs["shunts"]["c2"]["y"])[:3, :3]
    assert same(ours["c2"], stated)
    engine_c1 = matrix(theirs["shunts"]["c1"]["y"])[:3, :3]
    named = [d for d in module.diagnostics if "base frequency is set to 50 Hz after" in d.message]
    if late:
        assert same(engine_c1, ours["c1"] * 50 / 60)
        (finding,) = named
        assert finding.code == "READ.DSS.VALUE_UNSUPPORTED"
        assert "made at 60 Hz" in finding.message
        assert "(1 vsource source; 1 line l; 1 capacitor c1)" in finding.message
    else:
        assert same(engine_c1, ours["c1"])
        assert not named
