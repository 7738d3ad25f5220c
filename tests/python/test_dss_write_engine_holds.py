"""OpenDSS scripts whose meaning OpenDSSDirect.py decides, read and written as the engine holds them:
a three-phase switch line under a line code stated by its matrices keeps its own impedance; a
property given no value ends its statement and keeps what it held; a meter naming its element by
position follows the element's written name; a three-winding transformer stating no reactances
solves on the engine's short-circuit reactances. Each script and its writes (from the read module,
from its module document and through a PowerModelsDistribution document) are solved by the engine
in a child process."""

import json
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native
from dss_engine import SCRIPT_START, emit_folder, run, solve_all, stored, worst_difference

K = native._KelModule
SMARTDS = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss" / "smartds_disco"
BASES = "Set voltagebases=[12.47]\nCalcv\nSolve\n"
SOURCE = "Clear\nNew Circuit.c basekv=12.47 pu=1.0 bus1=src r1=1e-5 x1=1e-5 r0=1e-5 x0=1e-5\n"


def switch_case(code, phases=3):
    nodes = ".".join(str(k + 1) for k in range(phases))
    return (SOURCE + f"New Linecode.sw nphases={phases} units=km {code}\n"
            f"New Line.s1 Units=km Length=0.001 bus1=src.{nodes} bus2=b.{nodes} switch=y phases={phases} Linecode=sw\n"
            f"New Load.ld bus1=b.{nodes} phases={phases} kv=12.47 kw=3000 pf=0.9\n" + BASES)


DIAGONAL = "Rmatrix=(0.5 0 0 | 0 0.5 0 | 0 0 0.5) Xmatrix=(0.5 0 0 | 0 0.5 0 | 0 0 0.5)"
CASES = {
    # The switch keeps its own impedance under a three-phase code of matrices, with or without
    # mutual terms; a sequence code, a code ending in a sequence value and codes of one or two
    # phases apply.
    "switch_matrix_code": switch_case(DIAGONAL),
    "switch_mutual_matrix_code": switch_case("Rmatrix=(0.5 | 0.1 0.5 | 0.1 0.1 0.5) Xmatrix=(0.5 | 0.1 0.5 | 0.1 0.1 0.5)"),
    # The code's length unit applies: the switch's own impedance is per unit of it.
    "switch_matrix_code_then_length": SOURCE + f"New Linecode.sw nphases=3 units=km {DIAGONAL}\n"
                                      "New Line.s1 bus1=src bus2=b switch=y linecode=sw length=2 units=m\n"
                                      "New Load.ld bus1=b phases=3 kv=12.47 kw=3000 pf=0.9\n" + BASES,
    "switch_sequence_code": switch_case("r1=0.5 x1=0.5 r0=0.5 x0=0.5"),
    "switch_matrix_then_sequence": switch_case(DIAGONAL + " r1=0.3"),
    "switch_two_phase_matrix_code": switch_case("Rmatrix=(0.5 | 0.1 0.5) Xmatrix=(0.5 | 0.1 0.5)", 2),
    "switch_one_phase_matrix_code": switch_case("Rmatrix=(0.5) Xmatrix=(0.5)", 1),
    # No value: the statement ends there (a quoted empty value too, before other properties).
    "load_phases_empty": SOURCE + "New Load.ld bus1=src.1.2 kV=0.208 kW=10 kvar=2 Phases=\n" + BASES,
    "load_quoted_empty_ends_statement": SOURCE + 'New Load.ld bus1=src.1.2 kV=0.208 kW="" kvar=2 Phases=1\n' + BASES,
    "line_values_empty": SOURCE + "New Line.l bus1=src bus2=b r1=0.2 x1=0.4 length=2 units=km\n"
                                  "Edit Line.l length=\nLine.l.r0=\nNew Line.m bus1=b bus2=c r1=0.1 x0=\n"
                                  "New Load.ld bus1=c phases=3 kv=12.47 kw=500 kvar=100\n" + BASES,
    # A value left empty before another property: the engine reads that property's name as the
    # value, refuses it and drops the rest of the statement.
    "load_empty_before_property": SOURCE + "New Load.ld bus1=src.1.2 kV=0.208 kW=10 kvar=2 Phases=  model=2 kw=50\n"
                                  + BASES,
    "line_empty_before_property": SOURCE + "New Line.l bus1=src bus2=b r1=0.2 x1=0.4 length=2 units=km\n"
                                  "Edit Line.l length= normamps=555 r1=9\nNew Line.m bus1=b bus2=c r1=0.1 "
                                  "units=km length= normamps=555\nNew Load.ld bus1=c phases=3 kv=12.47 kw=500 kvar=100\n"
                                  + BASES,
    "generator_kw_empty": SOURCE + "New Generator.g bus1=src kv=12.47 kw=100 phases=1 phases=\n"
                                   "New Load.ld bus1=src phases=3 kv=12.47 kw=500 kvar=100\n" + BASES,
    # A meter naming its line by position; the line is written under another name.
    "meter_by_position": SOURCE + "New Line.l(r:a-b) bus1=src bus2=b r1=0.1 x1=0.2 length=1 units=km\n"
                                  "New energymeter.m3 Line.l(r:a-b)\n"
                                  "New Load.ld bus1=b phases=3 kv=12.47 kw=300 kvar=100\n" + BASES,
    # A three-winding transformer without reactances.
    "three_winding_defaults": SOURCE + "New Transformer.t phases=3 windings=3 buses=[src b c] "
                                       "kvs=[12.47 4.16 0.48] kvas=[1000 1000 1000]\n"
                                       "New Load.l2 bus1=b kv=4.16 kw=300\nNew Load.l3 bus1=c kv=0.48 kw=300\n"
                                       "Set voltagebases=[12.47 4.16 0.48]\nCalcv\nSolve\n",
}
FEEDERS = {"p1udt21301_twin": SMARTDS / "p1udt21301_twin" / "Master.dss", "p1udt5257": SMARTDS / "p1udt5257" / "Master.dss"}
ROADS = ("read", "stored", "pmd")
# The twin feeder's loads below 0.95 pu hold a lower vminpu, which the ENGINEERING load has no
# field for: on the PMD road its switches are checked against the engine's own matrices instead.
OFF_ROAD = {("p1udt21301_twin", "pmd")}
# Cases with a statement the engine refuses: a Redirect stops there, and the element the statement
# made is left as its refusal left it, so the engine's properties are what the cases are checked on.
REFUSED = ("load_empty_before_property", "line_empty_before_property")


def through_pmd(module):
    """The module written as a PowerModelsDistribution document and read back."""
    text = stored(module)._emit_memory("pmd-json")["artifacts"][0]["data"]
    return K._parse_memory(text, "case.json", "pmd-json")


@pytest.fixture(scope="module")
def solved(tmp_path_factory):
    """Each case and feeder, and its writes on every road, solved by one engine process."""
    root = tmp_path_factory.mktemp("holds")
    sources = dict(FEEDERS)
    for name, text in CASES.items():
        sources[name] = root / name / "source" / "case.dss"
        sources[name].parent.mkdir(parents=True)
        sources[name].write_text(text)
    scripts, modules = {}, {}
    for name, source in sources.items():
        scripts[name, "source"] = source
        read = K._parse_path(str(source))
        for road, module in zip(ROADS, (read, stored(read), through_pmd(read))):
            emit_folder(module, root / name / road)
            scripts[name, road] = root / name / road / "case.dss"
            modules[name, road] = module
    solutions = solve_all(list(scripts.values()))
    return {key: solutions[str(path)] for key, path in scripts.items()}, modules


@pytest.mark.parametrize(("name", "road"),
                         [(name, road) for road in ROADS for name in [*CASES, *FEEDERS]
                          if (name, road) not in OFF_ROAD and name not in REFUSED])
def test_written_script_solves_as_the_source(solved, name, road):
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    solutions, _ = solved
    assert solutions[name, "source"]["converged"] and solutions[name, road]["converged"]
    source, ours = solutions[name, "source"], solutions[name, road]
    assert worst_difference(source, ours) <= 1e-6 if road != "pmd" else worst_volts_difference(source, ours) <= 1e-6


def worst_volts_difference(source, written):
    """The largest node voltage difference per unit of the source's base: a network read from a
    PMD document can state other voltage bases than its source."""
    worst_difference(source, written)
    return max(abs(v - written["volts"][node]) * source["vpu"][node] / v
               for node, v in source["volts"].items() if v > 0)


ENGINE_VALUES = r"""
import json, sys
import opendssdirect as dss
out = {}
for name, text in json.loads(sys.stdin.read()).items():
    dss.Text.Command("Clear")
    for line in text.splitlines():
        if line.strip() and not line.startswith(("Solve", "Calcv", "Set")):
            try:
                dss.Text.Command(line)
            except Exception:
                pass  # a refused statement holds what came before the refusal
    values = {}
    for query in ("load.ld.phases", "load.ld.kw", "load.ld.kvar", "line.l.length", "line.l.r0", "line.m.x0",
                  "line.l.phases", "line.m.phases", "line.m.length", "line.l.normamps", "line.m.normamps",
                  "generator.g.phases", "generator.g.kw", "transformer.t.xscarray"):
        try:
            dss.Text.Command("? " + query)
            values[query] = dss.Text.Result()
        except Exception:
            pass
    out[name] = values
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def engine_values():
    return run(ENGINE_VALUES, stdin=json.dumps(CASES))


def data_of(name):
    module = K._parse_memory(CASES[name].encode(), "case.dss", "dss")
    return module, json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


@pytest.mark.parametrize("name", ["load_phases_empty", "load_quoted_empty_ends_statement",
                                  "load_empty_before_property"])
def test_a_load_property_with_no_value_keeps_what_it_held(engine_values, name):
    module, data = data_of(name)
    load = data["loads"][0]
    held = engine_values[name]
    assert len(load["p_nom"]) == int(held["load.ld.phases"])
    assert sum(load["p_nom"]) / 1000 == pytest.approx(float(held["load.ld.kw"]), rel=1e-12)
    assert sum(load["q_nom"]) / 1000 == pytest.approx(float(held["load.ld.kvar"]), rel=1e-9)
    assert [d.code for d in module.diagnostics if "has no value" in d.message] == ["READ.DSS.VALUE_DEFAULTED"]


def test_line_and_generator_properties_with_no_value_keep_what_they_held(engine_values):
    module, data = data_of("line_values_empty")
    held = engine_values["line_values_empty"]
    line = next(line for line in data["lines"] if line["name"] == "l")
    assert line["length"] == pytest.approx(float(held["line.l.length"]) * 1000)
    assert len([d for d in module.diagnostics if "has no value" in d.message]) == 3
    module, data = data_of("line_empty_before_property")
    held = engine_values["line_empty_before_property"]
    for name in ("l", "m"):
        line = next(line for line in data["lines"] if line["name"] == name)
        code = next(code for code in data["linecodes"] if code["name"] == line["linecode"])
        assert len(code["r_series"]) == int(held[f"line.{name}.phases"])
        assert line["length"] == pytest.approx(float(held[f"line.{name}.length"]) * 1000)
        assert float(line.get("extras", {}).get("normamps", held[f"line.{name}.normamps"])) == pytest.approx(
            float(held[f"line.{name}.normamps"]))
    assert len([d for d in module.diagnostics if "has no value" in d.message]) == 2
    _, data = data_of("generator_kw_empty")
    generator = data["generators"][0]
    assert len(generator["p_nom"]) == int(engine_values["generator_kw_empty"]["generator.g.phases"])
    assert sum(generator["p_nom"]) / 1000 == pytest.approx(float(engine_values["generator_kw_empty"]["generator.g.kw"]))


def test_three_winding_reactances_are_the_engines(engine_values):
    _, data = data_of("three_winding_defaults")
    held = [float(x) for x in engine_values["three_winding_defaults"]["transformer.t.xscarray"].strip("[] ").split()]
    assert data["transformers"][0]["xsc_pct"] == pytest.approx(held, rel=1e-9)


def test_the_switch_under_a_matrix_code_is_said_to_keep_its_impedance():
    module, _ = data_of("switch_matrix_code")
    assert any("keeps the switch's own impedance" in d.message for d in module.diagnostics)
    findings = stored(module)._emit_memory("dss")["diagnostics"]
    assert any("keeps the switch's own impedance" in f.message for f in findings)


@pytest.mark.parametrize("token", ["pmd-json", "bmopf-json@0.2.0"])
def test_the_feeder_load_after_an_empty_phase_count_keeps_its_power_in_documents(token):
    """Through either document and back, the load whose statement ends `Phases=` keeps three phases
    and its 10.65 kW."""
    read = K._parse_path(str(FEEDERS["p1udt5257"]))
    text = stored(read)._emit_memory(token)["artifacts"][0]["data"]
    back = K._parse_memory(text if isinstance(text, bytes) else text.encode(), "case.json", token.split("@")[0])
    data = json.loads(back._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    load = next(load for load in data["loads"] if load["name"] == "load_p1ulv61813")
    assert len(load["p_nom"]) == 3
    assert sum(load["p_nom"]) == pytest.approx(10654.448891277351, rel=1e-12)


# The series impedance of every switch line, from the engine's primitive admittance: the inverse
# of its from-side block (the switch's own capacitance is some nine orders below it).
SWITCH_IMPEDANCES = SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
out = {}
for name in dss.Lines.AllNames():
    dss.Lines.Name(name)
    if dss.Lines.IsSwitch():
        dss.Circuit.SetActiveElement("Line." + name)
        out[name] = [dss.CktElement.NumConductors(), list(dss.CktElement.YPrim())]
print(json.dumps(out))
"""


def test_the_feeder_switches_keep_their_impedance_in_documents():
    """Each switch of the twin feeder, written to a PMD document, holds the series impedance the
    engine holds for it (each under a one- or three-phase line code after switch=y); the BMOPF
    write, whose switch has no impedance, says once for how many it is not carried."""
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    held = run(SWITCH_IMPEDANCES, FEEDERS["p1udt21301_twin"])
    read = K._parse_path(str(FEEDERS["p1udt21301_twin"]))
    document = json.loads(stored(read)._emit_memory("pmd-json")["artifacts"][0]["data"])
    assert len(document["switch"]) == len(held) == 83
    for name, (n, flat) in held.items():
        y = (np.array(flat[0::2]) + 1j * np.array(flat[1::2])).reshape(2 * n, 2 * n)
        z = np.linalg.inv(y[:n, :n])
        switch = document["switch"][name.lower()]
        ours = np.array(switch["rs"]).T + 1j * np.array(switch["xs"]).T
        assert np.allclose(ours, z, rtol=1e-6, atol=1e-6 * abs(z).max()), name
    findings = stored(read)._emit_memory("bmopf-json@0.2.0")["diagnostics"]
    said = [f.message for f in findings if "impedance is not carried" in f.message]
    assert said == [f"{len(held)} switches hold a series impedance (a line code, length or unit after switch=y), "
                    "which the BMOPF switch has no field for; the impedance is not carried"]
