"""Values a script states that the OpenDSS writer must carry on both roads: series reactors, a line
code whose capacitance matrix is a triangle of fewer conductors than it has, a source's base power
(which sizes the ideal source model's impedance) and a voltage base that is an expression over a
script variable. Each case is read, written by `emit("dss")` of the read module and of its module
document read back, and solved by OpenDSSDirect.py beside the source."""

import json
import pathlib
import re

import pytest

import kelvane._kelvane as native
from dss_engine import emit_folder, solve_all, stored, worst_difference

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
IMYD = DATA / "public" / "opendss" / "cimhub_ieee4" / "IMYD.dss"
SERIES_REACTORS = DATA / "pmd" / "round_trips" / "series_reactors.dss"

BASES = "Set voltagebases=[12.47]\nCalcvoltagebases\nSolve\n"

CASES = {
    # A source, a series reactor of resistance and reactance, a line and a load.
    "reactor_r_and_x": "Clear\nNew Circuit.c basekv=12.47 pu=1.0 MVAsc1=1e6 MVAsc3=1e6\n"
                       "New Reactor.r1 bus1=sourcebus bus2=a r=0.5 x=2 normamps=400\n"
                       "New Line.l1 bus1=a bus2=b r1=0.1 x1=0.3 length=1 units=km\n"
                       "New Load.ld bus1=b phases=3 kv=12.47 kw=1000 kvar=300\n" + BASES,
    "reactor_x_only": "Clear\nNew Circuit.c basekv=12.47\n"
                      "New Reactor.r1 bus1=sourcebus bus2=a x=1.5\n"
                      "New Line.l1 bus1=a bus2=b r1=0.1 x1=0.3 length=1 units=km\n"
                      "New Load.ld bus1=b phases=3 kv=12.47 kw=1000 kvar=300\n" + BASES,
    "series_reactors": SERIES_REACTORS.read_text() + "Solve\n",
    # Four conductors, the capacitance stated for three of them.
    "short_cmatrix": "Clear\nNew Circuit.c basekv=12.47 pu=1.0 MVAsc1=1e6 MVAsc3=1e6\n"
                     "New Linecode.lc nphases=4 units=mi rmatrix=(.281 | .095 .281 | .095 .095 .281 | .095 .095 .095 .687) "
                     "xmatrix=(1.383 | .727 1.383 | .852 .78 1.383 | .737 .749 .762 1.546) "
                     "cmatrix=(2.849 | -0.922454 3.00287 | -0.353318 -0.587272 2.70828)\n"
                     "New Line.l1 bus1=sourcebus.1.2.3.0 bus2=b.1.2.3.4 linecode=lc length=5 units=mi\n"
                     "New Load.ld bus1=b.1.2.3.4 phases=3 kv=12.47 kw=300 pf=0.9\n" + BASES,
    "imyd": IMYD.read_text(),
    # The ideal model's impedance is puZideal on the source's base power.
    "base_mva_ideal": "Clear\nNew Circuit.c basekv=345 pu=1.0 phases=3 Model=ideal puZideal=[1e-7 0.01] BaseMVA=2220\n"
                      "New Line.l1 bus1=sourcebus bus2=b r1=0 x1=10 r0=0 x0=10 c1=0 c0=0 length=1 units=none\n"
                      "New Load.ld bus1=b phases=3 kv=345 kw=500000 pf=1\n"
                      "Set voltagebases=[345]\nCalcvoltagebases\nSolve\n",
    "base_mva_per_unit": "Clear\nNew Circuit.c basekv=115 BaseMVA=50 puZ1=[0.01 0.1] puZ0=[0.02 0.2]\n"
                         "New Line.l1 bus1=sourcebus bus2=b r1=1 x1=3 r0=2 x0=6 c1=0 c0=0 length=1 units=none\n"
                         "New Load.ld bus1=b phases=3 kv=115 kw=20000 pf=0.9\n"
                         "Set voltagebases=[115]\nCalcvoltagebases\nSolve\n",
    "rpn_voltage_base": "Clear\nVar @MV1=12.47\nNew Circuit.c basekv=115 pu=1.0 MVAsc1=1e6 MVAsc3=1e6\n"
                        "New Transformer.t phases=3 windings=2 buses=[sourcebus b] conns=[delta wye] "
                        "kvs=[115 12.47] kvas=[5000 5000] xhl=8\n"
                        "New Load.ld bus1=b phases=3 kv=12.47 kw=1000 pf=0.9\n"
                        "Set voltagebases=[115 (@MV1 1 *)]\nCalcvoltagebases\nSolve\n",
}
ROADS = ("read", "stored")


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """Every case written on both roads, all solved by one engine process: the solutions, and the
    written script of each case and road."""
    root = tmp_path_factory.mktemp("roads")
    scripts, texts = [], {}
    for name, text in CASES.items():
        source = root / name / "source" / "case.dss"
        source.parent.mkdir(parents=True)
        source.write_text(text)
        scripts.append(source)
        read = K._parse_path(str(source))
        for road, module in zip(ROADS, (read, stored(read))):
            emit_folder(module, root / name / road)
            scripts.append(root / name / road / "case.dss")
            texts[name, road] = scripts[-1].read_text()
    solutions = solve_all(scripts)
    return {(path.parts[-3], path.parts[-2]): solutions[str(path)] for path in scripts}, texts


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name", CASES)
def test_the_write_solves_as_its_source(written, name, road):
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    solutions, _ = written
    source, ours = solutions[name, "source"], solutions[name, road]
    assert source["converged"] and ours["converged"]
    assert worst_difference(source, ours) <= 1e-6


def test_what_the_document_road_writes(written):
    """Written from the value: a series reactor as a reactor again, one capacitance matrix per line
    code (in metres, the unit written), the base power beside the ideal model, the voltage base as
    the number its expression gives."""
    _, texts = written
    reactor = [line for line in texts["reactor_r_and_x", "stored"].splitlines() if line.startswith("New Reactor.")]
    assert reactor == ["New Reactor.r1 bus1=sourcebus.1.2.3 bus2=a.1.2.3 phases=3 r=0.5 x=2 emergamps=600 "
                       "normamps=400"]
    assert "_reactor_" not in texts["reactor_r_and_x", "stored"]
    for name in ("short_cmatrix", "imyd"):
        codes = [line for line in texts[name, "stored"].splitlines() if line.startswith("New Linecode.")]
        assert codes and all(line.count("cmatrix=") == 1 and " units=m " in line for line in codes), name
    [circuit] = [line for line in texts["base_mva_ideal", "stored"].splitlines() if line.startswith("New Circuit.")]
    assert re.search(r" basemva=2220\b", circuit) and " model=ideal" in circuit
    assert "Set VoltageBases=[115 12.47]" in texts["rpn_voltage_base", "stored"]


def test_a_short_capacitance_triangle_reads_as_the_engine_takes_it():
    """OpenDSS takes the entries of a triangle that stops short and zeros for the rest: the read
    states no finding for it, and the fourth conductor has no capacitance."""
    module = K._parse_memory(CASES["short_cmatrix"].encode(), "case.dss")
    assert [d.message for d in module.diagnostics if "cmatrix" in d.message] == []
    [code] = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["linecodes"][:1]
    assert code["name"] == "lc"
    assert [row[3] for row in code["b_from"]] == [0.0] * 4
    assert code["b_from"][0][0] == pytest.approx(2.849e-9 * 2 * 3.141592653589793 * 60 / 1609.344 / 2, rel=1e-12)
