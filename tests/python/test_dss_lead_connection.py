"""OpenDSS's lead connection of a transformer with a delta winding (`leadlag=lead`): the record holds
it, and every road from the record solves as the engine solves the source: the script written from
the read and from its module document, a PowerModelsDistribution and a BMOPF document read back,
each compiled by OpenDSSDirect in a child process."""

import json
import pathlib

import pytest

import kelvane._kelvane as native
from dss_engine import emit_folder, solve_all, stored, through_document, worst_of

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss" / "pmprot"


def feeder(conns, leadlag):
    return ("Clear\nNew Circuit.c basekv=12.47 bus1=s pu=1.0\n"
            "New Line.l bus1=s bus2=a r1=0.1 x1=0.3 length=1 units=km\n"
            f"New Transformer.t phases=3 windings=2 buses=[a b] conns=[{conns}] kvs=[12.47 0.48] kvas=[500 500] "
            f"xhl=5 leadlag={leadlag}\n"
            "New Load.ld bus1=b kV=0.48 kW=100 kvar=20\n"
            "Set voltagebases=[12.47 0.48]\nCalcv\n")


CASES = {f"{conns.replace(' ', '_')}_{leadlag}": feeder(conns, leadlag)
         for conns in ("delta wye", "wye delta") for leadlag in ("lead", "lag", "euro")}
# The shared feeder up to its fault study; and its twin without the loads' voltage limits (under
# which its loads run, and which neither document holds) and the source's stated impedance (which a
# BMOPF document does not hold), for the roads through the documents.
SHARED = DATA / "ut_trans_2w_dy_lead.dss"
CASES["ut_trans_2w_dy_lead"] = SHARED.read_text().split("solve mode=faultstudy")[0]
CASES["ut_trans_2w_dy_lead_twin"] = (CASES["ut_trans_2w_dy_lead"].replace(" vminpu=0.8 vmaxpu=1.2", "")
                                     .replace("R1=0.0001 X1=0.0021 R0=0.00005 X0=0.00018", ""))
ROADS = ("read", "stored", "pmd-json", "bmopf-json@0.2.0")
OFF_ROAD = {("ut_trans_2w_dy_lead", "pmd-json"), ("ut_trans_2w_dy_lead", "bmopf-json@0.2.0")}


@pytest.fixture(scope="module")
def solved(tmp_path_factory):
    """Each case and its writes on every road, solved by one engine process: the phasors of the
    source and of each road."""
    root = tmp_path_factory.mktemp("lead")
    scripts, modules = {}, {}
    for name, text in CASES.items():
        source = root / name / "source" / "case.dss"
        source.parent.mkdir(parents=True)
        source.write_text(text)
        scripts[name, "source"] = source
        read = K._parse_path(str(source))
        modules[name] = read
        for road in ROADS:
            if road == "read":
                module = read
            elif road == "stored":
                module = stored(read)
            else:
                _, module = through_document(source, road, root / name / road / "document")
            emit_folder(module, root / name / road)
            scripts[name, road] = root / name / road / "case.dss"
    solutions = solve_all(list(scripts.values()))
    return {key: solutions[str(path)] for key, path in scripts.items()}, modules


def phasors(solution):
    assert solution["error"] is None, solution["error"]
    assert solution["converged"]
    return {node: complex(*v) for node, v in solution["phasors"].items()}


@pytest.mark.parametrize("name", CASES)
def test_the_record_holds_the_connection(solved, name):
    _, modules = solved
    data = json.loads(modules[name]._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    (transformer,) = data["transformers"]
    lead = name.endswith(("lead", "euro", "twin"))
    assert transformer.get("lead_lag", "lag") == ("lead" if lead else "lag")
    assert "leadlag" not in transformer["extras"]


@pytest.mark.parametrize(("name", "road"), [(name, road) for name in CASES for road in ROADS
                                            if (name, road) not in OFF_ROAD])
def test_every_road_solves_at_the_engines_angle(solved, name, road):
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    solutions, _ = solved
    theirs, ours = phasors(solutions[name, "source"]), phasors(solutions[name, road])
    assert sorted(theirs) == sorted(ours)
    base = {node: solutions[name, "source"]["volts"][node] / pu
            for node, pu in solutions[name, "source"]["vpu"].items() if pu > 0}
    assert worst_of({node: (v, base.get(node)) for node, v in theirs.items()}, ours) <= 1e-6


def test_the_records_admittance_is_the_engines():
    """The primitive admittance the record implies, as the engine builds it, is the engine's own (the
    shared feeder's transformer without its magnetising branch, which the record does not hold)."""
    from test_dss_elements import engine, matrix, same, transformer_admittance
    scripts = {name: text.replace("~ %noloadloss=5\n~ %imag=11\n", "") for name, text in CASES.items()}
    results = engine(list(scripts.values()))
    for (name, script), theirs in zip(scripts.items(), results):
        assert theirs["error"] is None, theirs["error"]
        data = json.loads(K._parse_memory(script.encode(), "case.dss", "dss")
                          ._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
        (transformer,) = data["transformers"]
        (y,) = [entry["y"] for entry in theirs["transformers"].values()]
        assert same(transformer_admittance(transformer), matrix(y)), name
