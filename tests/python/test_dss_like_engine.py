"""`like=` copies as the engine holds them: a copy takes its original's values at the moment of the
copy, whatever chain of copies made the original. Each kind of chain is compiled by OpenDSSDirect
beside our read and compared element by element, and the written script compiled again solves as
the source; long chains are read in full (no copy refused at a ceiling). A transformer's copy takes
what the engine's copy takes, loads, generators, PV systems and capacitors copied onto again and again hold
the engine's values, and the default base frequency set before a `Clear` stands after it.
Each script is compiled in an engine process of its own."""

import math
import re

import numpy

import pytest

import dss_like_kinds
import kelvane
import test_dss_like_chains as chains
import test_dss_order as order
import test_dss_values as values
import dss_engine
from dss_engine import emit_folder, solve_all, stored

HEAD = dss_like_kinds.HEAD
KINDS = dss_like_kinds.KINDS
LOAD_KINDS = dss_like_kinds.LOAD_KINDS
lines_over_alternating_kron_codes = dss_like_kinds.lines_over_alternating_kron_codes


def with_load(script):
    last = max(int(name[1:]) for name in re.findall(r"bus2=(b\d+)", script))
    return script + f"New Load.d bus1=b{last} kv=12.47 kw=300 kvar=100\nSet voltagebases=[12.47]\nCalcvoltagebases\n"


def line_names(script):
    return [name.lower() for name in re.findall(r"(?m)^New Line\.(\S+)", script)]


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_of_chain_reads_as_the_engine_and_writes_what_it_solves(kind, tmp_path):
    script = with_load(KINDS[kind](24))
    module, _, theirs = chains.line_chain_checked(script, tmp_path, line_names(script))
    assert not [d for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]
    order.check_written_voltages(module, theirs, tmp_path)


@pytest.mark.parametrize("kind", KINDS)
def test_a_long_chain_is_read_in_full(kind):
    """Past the length at which copies of copies once met the script's property ceiling."""
    module = kelvane.parse(KINDS[kind](6_000).encode(), "dss", name="chain.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]


def test_a_long_chain_over_alternating_kron_codes_holds_the_engines_lengths(tmp_path):
    script = with_load(lines_over_alternating_kron_codes(2_500))
    module, data, theirs = chains.line_chain_checked(script, tmp_path, [f"l{k}" for k in range(0, 2_500, 97)])
    assert {line["length"] for line in data["lines"]} == {100.0}


# A line code's copy takes no length unit: it keeps its own, stated before the copy or after it,
# or has none (its values then are per the line's unit).
@pytest.mark.parametrize("copy", ["like=a", "units=mi like=a", "like=a units=mi", "units=m like=a units=kft",
                                  "like=a\nEdit Linecode.b like=a", "units=mi like=a\n~ like=a"])
def test_a_line_code_copy_keeps_its_own_length_unit(copy, tmp_path):
    script = with_load(HEAD + "New Linecode.a nphases=3 r1=0.1 x1=0.3 c1=10 units=kft\n"
                       f"New Linecode.b {copy}\n"
                       "New Line.la bus1=b0 bus2=b1 linecode=a length=1 units=km\n"
                       "New Line.lb bus1=b1 bus2=b2 linecode=b length=1 units=km\n")
    module, _, theirs = chains.line_chain_checked(script, tmp_path, ["la", "lb"])
    order.check_written_voltages(module, theirs, tmp_path)


# ---- What a transformer's copy takes ----

TRANSFORMER_HEAD = ("Clear\nNew Circuit.c basekv=12.47 bus1=s pu=1.0\n"
                    "New Line.l bus1=s bus2=a r1=0.1 x1=0.3 length=1 units=km\n")
TRANSFORMER_TAIL = ("New Load.ld bus1=b kV=0.48 kW=100 kvar=20\nNew Load.ld2 like=ld bus1=c kw=50\n"
                    "Set voltagebases=[12.47 0.48]\nCalcv\n")


@pytest.mark.parametrize("original, copy", [
    ("leadlag=lead", ""),
    ("%imag=2", ""),
    ("%imag=2 leadlag=lead %noloadloss=0.4", ""),
    # What the copy states itself before the copy stands.
    ("leadlag=lead", "leadlag=lead"),
    ("%imag=2", "%imag=3"),
    ("", "leadlag=lead %imag=1"),
], ids=["lead", "imag", "lead-imag-loss", "own-lead", "own-imag", "own-only"])
def test_a_transformer_copy_takes_what_the_engines_copy_takes(original, copy, tmp_path):
    script = (TRANSFORMER_HEAD
              + f"New Transformer.t1 phases=3 windings=2 buses=[a b] conns=[delta wye] kvs=[12.47 0.48] "
                f"kvas=[500 500] xhl=5 {original}\n"
              + f"New Transformer.t2 {copy} like=t1 buses=[a c]\n" + TRANSFORMER_TAIL)
    assert_document_road_solves_as_the_source(script, tmp_path)


def assert_document_road_solves_as_the_source(script, tmp_path):
    """The script and the write of its module document, each solved by an engine process of its
    own (the engine keeps its base frequency across `Clear`): the same node phasors to 1e-6 pu."""
    source = tmp_path / "source" / "case.dss"
    source.parent.mkdir(parents=True)
    source.write_text(script)
    read = kelvane._kelvane._KelModule._parse_path(str(source))
    emit_folder(stored(read), tmp_path / "document")
    (theirs,) = solve_all([source]).values()
    (ours,) = solve_all([tmp_path / "document" / "case.dss"]).values()
    for solution in (theirs, ours):
        assert solution["error"] is None and solution["converged"], solution.get("error")
    assert sorted(theirs["phasors"]) == sorted(ours["phasors"])
    base = {node: theirs["volts"][node] / theirs["vpu"][node] for node in theirs["vpu"] if theirs["vpu"][node] > 0}
    worst = max(abs(complex(*theirs["phasors"][node]) - complex(*ours["phasors"][node])) / volts
                for node, volts in base.items())
    assert worst <= 1e-6, worst
    return read


# ---- The default base frequency across `Clear` ----

def test_the_default_base_frequency_set_before_clear_stands_after_it(tmp_path):
    script = ("Set DefaultBaseFrequency=50\nClear\nNew Circuit.c basekv=12.47 bus1=s pu=1.0\n"
              "New Line.l bus1=s bus2=a r1=0.1 x1=0.3 c1=300 c0=200 length=10 units=km\n"
              "New Capacitor.cap bus1=a kvar=600 kv=12.47\n"
              "New Load.ld bus1=a kv=12.47 kw=1000 kvar=300\nSet voltagebases=[12.47]\nCalcv\n")
    read = assert_document_road_solves_as_the_source(script, tmp_path)
    data = order.read(script)[1]
    assert data["base_frequency"] == 50.0
    theirs = order.engine(script, tmp_path, "engine.dss")
    # The line's shunt at 50 Hz, as the engine builds it.
    z, shunt = order.line_admittance(data, "l", 2 * math.pi * 50.0)
    z_engine, shunt_engine, size = order.engine_line(theirs["elements"]["line.l"])
    assert order.same(z, z_engine) and order.same(shunt, shunt_engine, floor=1e-13 * size)
    assert not [d for d in read.diagnostics if "base frequency" in d.message]


# ---- A load copied onto again and again ----

# A load copied onto again and again takes the original's powers each time as the engine does.
# Each link names its bus after its copy (one named only before it is read at the original's bus,
# and named by a finding).
@pytest.mark.parametrize("link", [
    "Edit Load.x like=a kw=5 bus1=n",
    "Edit Load.x kvar=2 pf=0.7 like=a bus1=n",
    "Edit Load.x model=2 like=a kvar=4 bus1=n",
    "Edit Load.x like=a\n~ kvar=7 model=2 bus1=n",
    "Edit Load.x bus1=m like=a kw=6 bus1=n",
])
def test_a_load_copied_onto_again_and_again_is_the_engines(link, tmp_path):
    body = ("New Line.l bus1=s bus2=n r1=0.1 x1=0.3 length=1 units=km\n"
            "New Load.a bus1=s kv=12.47 kw=10 kvar=3 model=1 vminpu=0.8\n"
            "New Load.x bus1=n kv=12.47 kw=1 pf=0.8 model=5 status=fixed\n" + (link + "\n") * 30
            + "Set voltagebases=[12.47]\nCalcvoltagebases")
    chains.loads_checked(body, tmp_path)
    module, source = values.read(tmp_path, body)
    ours = {load["name"]: load for load in values.data_of(module)["loads"]}
    assert ours["x"]["bus"] == "n"
    values.assert_written_script_solves_alike(module, source, tmp_path)



# ---- One load copied onto again and again: each load's values as the engine's `?` gives them ----

# Compiles the script named on the command line (no solve) and prints each load's kW, kvar, power
# factor and bus as the engine's `?` command gives them after the script.
LOAD_PROPERTIES = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
out = {}
for name in dss.Loads.AllNames():
    values = {}
    for prop in ("kw", "kvar", "pf", "bus1"):
        dss.Text.Command(f"? load.{name}.{prop}")
        values[prop] = dss.Text.Result()
    out[name] = values
print(json.dumps(out))
"""


def assert_loads_hold_the_engines_values(script, tmp_path):
    path = tmp_path / "loads.dss"
    path.write_text(script)
    theirs = dss_engine.run(LOAD_PROPERTIES, str(path), timeout=300)
    module = kelvane._kelvane._KelModule._parse_path(str(path))
    ours = {load["name"].lower(): load for load in values.data_of(module)["loads"]}
    assert sorted(ours) == sorted(theirs)
    for name, engine_values in theirs.items():
        kw, kvar = sum(ours[name]["p_nom"]) / 1000, sum(ours[name]["q_nom"]) / 1000
        pf = math.copysign(kw / math.hypot(kw, kvar), kw * kvar) if kvar else 1.0
        assert kw == pytest.approx(float(engine_values["kw"]), rel=1e-9), name
        assert kvar == pytest.approx(float(engine_values["kvar"]), rel=1e-9, abs=1e-9), name
        assert pf == pytest.approx(float(engine_values["pf"]), rel=1e-9), name
        assert ours[name]["bus"] == engine_values["bus1"].split(".")[0].lower(), name
    return module


# The engine's compile stops at a `New` of a load that exists ("Duplicate new element definition"):
# the chain by `New` is read in full below, but compared by `Edit` alone.
def test_a_load_chain_holds_the_engines_values_and_writes_what_it_solves(tmp_path):
    assert_chain_holds_the_engines_values_and_solves(dss_like_kinds.one_load_edited_again(24),
                                                     assert_loads_hold_the_engines_values, tmp_path)


# A chain's elements hold the engine's values (as `check` compares them), none of its copies is
# refused, and its document-road write solves as the source.
def assert_chain_holds_the_engines_values_and_solves(script, check, tmp_path):
    module = check(script, tmp_path)
    assert not [d for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]
    module, source = values.read(tmp_path, script, head="")
    values.assert_written_script_solves_alike(module, source, tmp_path)


# Copies onto a load that held values before: the copy sets all but the load's bus and energy, and
# a power factor stated before it in its statement still marks the statement (the later allocation
# or kW makes the kvar of the copied power factor). The load's own model, status and power go.
@pytest.mark.parametrize("link", [
    "Edit Load.b like=a",
    "Edit Load.b pf=0.7 like=a kw=6",
    "Edit Load.b pf=0.7 like=a allocationfactor=0.3 xfkva=40",
    "Edit Load.b pf=0.7 like=a like=a kw=6",
    "Edit Load.b kvar=4 like=a pf=0.6 like=a allocationfactor=0.3",
    "Edit Load.b like=a\n~ kw=7 pf=0.95",
    "Edit Load.b model=2 kw=8 like=a kvar=1",
    "Edit Load.b bus1=b1 like=a",
])
def test_each_copy_onto_a_load_holds_the_engines_values(link, tmp_path):
    script = dss_like_kinds.LOAD_HEAD + f"{link}\n" * 3 + dss_like_kinds.LOAD_TAIL
    assert_loads_hold_the_engines_values(script, tmp_path)


@pytest.mark.parametrize("kind", LOAD_KINDS)
def test_a_load_copied_onto_many_times_is_read_in_full(kind):
    module = kelvane.parse(LOAD_KINDS[kind](32_000).encode(), "dss", name="copies.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]
    (load,) = [load for load in module.as_multiconductor_network().loads() if load["name"] == "b"]
    assert load["bus"] == "b1"


# ---- Generators, PV systems and capacitors copied onto again and again ----

INJECTION_KINDS = dss_like_kinds.INJECTION_KINDS

# Compiles the script named on the command line (no solve) and prints, of each generator, PV system
# and capacitor, the values the engine's `?` command gives after the script.
INJECTION_PROPERTIES = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
out = {}
for cls, names, props in (("generator", dss.Generators.AllNames(), ("kw", "kvar", "bus1")),
                          ("pvsystem", dss.PVsystems.AllNames(), ("pmpp", "kva", "pf", "bus1")),
                          ("capacitor", dss.Capacitors.AllNames(), ("kvar", "kv", "bus1"))):
    for name in names:
        values = {}
        for prop in props:
            dss.Text.Command(f"? {cls}.{name}.{prop}")
            values[prop] = dss.Text.Result()
        out[f"{cls}.{name}"] = values
print(json.dumps(out), flush=True)
# The engine can fault as it frees a PV system at exit, after the values are out.
os._exit(0)
"""


def first_number(text):
    return float(text.strip("[] ").split()[0])


def assert_injections_hold_the_engines_values(script, tmp_path):
    path = tmp_path / "injections.dss"
    path.write_text(script)
    theirs = dss_engine.run(INJECTION_PROPERTIES, str(path), timeout=300)
    module = kelvane._kelvane._KelModule._parse_path(str(path))
    data = values.data_of(module)
    ours = {f"generator.{g['name'].lower()}": g for g in data["generators"]}
    ours |= {f"pvsystem.{p['name'].lower()}": p for p in data["ibrs"]}
    ours |= {f"capacitor.{c['name'].lower()}": c for c in data["shunts"]}
    assert sorted(ours) == sorted(theirs)
    for key, engine in theirs.items():
        element = ours[key]
        assert element["bus"] == engine["bus1"].split(".")[0].lower(), key
        if key.startswith("generator."):
            assert sum(element["p_nom"]) / 1000 == pytest.approx(float(engine["kw"]), rel=1e-9), key
            assert sum(element["q_nom"]) / 1000 == pytest.approx(float(engine["kvar"]), rel=1e-9, abs=1e-9), key
        elif key.startswith("pvsystem."):
            assert sum(element["s_max"]) / 1000 == pytest.approx(float(engine["kva"]), rel=1e-9), key
            profile = next(p for p in data["control_profiles"] if p["name"] == element["control_profile"])
            assert profile["power_factor"]["pf"] == pytest.approx(float(engine["pf"]), rel=1e-9), key
        else:
            kv, kvar = float(engine["kv"]), first_number(engine["kvar"])
            # The capacitor's reactive power at its rated voltage, balanced, wye or delta alike.
            volts = kv * 1e3 / math.sqrt(3) * numpy.exp(-2j * math.pi / 3 * numpy.arange(len(element["b"])))
            reactive = (volts.conj() @ numpy.array(element["b"]) @ volts).real
            assert reactive / 1e3 == pytest.approx(kvar, rel=1e-9), key
    return module


def test_each_injection_chain_holds_the_engines_values_and_writes_what_it_solves(tmp_path):
    script = "".join([dss_like_kinds.INJECTION_HEAD]
                     + [make(8).removeprefix(dss_like_kinds.INJECTION_HEAD).removesuffix(dss_like_kinds.LOAD_TAIL)
                        for make in INJECTION_KINDS.values()] + [dss_like_kinds.LOAD_TAIL])
    assert_chain_holds_the_engines_values_and_solves(script, assert_injections_hold_the_engines_values, tmp_path)


# Copies onto a generator, PV system or capacitor that held values of its own: the copy sets all
# but the few the engine's copy leaves, and what the statement states before or after the copy
# stands in its order.
@pytest.mark.parametrize("link", [
    "Edit Generator.b like=a bus1=b1",
    "Edit Generator.b kvar=3 like=a kw=6 bus1=b1",
    "Edit Generator.b pf=0.7 like=a kw=6 bus1=b1",
    "Edit Generator.b kw=9 like=a pf=0.8 bus1=b1",
    "Edit Generator.b like=a bus1=b1\n~ kvar=2",
    "Edit Generator.b like=a bus1=b1\nEdit Generator.b kw=3",
    "Edit PVSystem.b like=a bus1=b1",
    "Edit PVSystem.b kva=20 like=a pmpp=30 bus1=b1",
    "Edit PVSystem.b like=a pf=0.85 bus1=b1",
    "Edit Capacitor.b like=a bus1=b1",
    "Edit Capacitor.b kvar=50 like=a kv=12 bus1=b1",
])
def test_each_copy_onto_an_injection_holds_the_engines_values(link, tmp_path):
    script = dss_like_kinds.INJECTION_HEAD + f"{link}\n" * 3 + dss_like_kinds.LOAD_TAIL
    assert_injections_hold_the_engines_values(script, tmp_path)


@pytest.mark.parametrize("kind", INJECTION_KINDS)
def test_an_injection_copied_onto_many_times_is_read_in_full(kind):
    module = kelvane.parse(INJECTION_KINDS[kind](32_000).encode(), "dss", name="copies.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]
