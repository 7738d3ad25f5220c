"""Public feeders written back to OpenDSS: the IEEE 8500-node feeder (balanced and unbalanced
loads), EPRI circuit 7 and the IEEE European LV feeder with its load profiles are each read once,
written by `emit("dss")` of the read module and of its module document read back, and the written
folders compiled and solved by OpenDSSDirect.py in the source's control mode: every node's voltage
agrees with the source's solution within 1e-6 pu. EPRI's DPV feeder K1 (service codes Kron-reduced
twice) written from its read solves to the source's node phasors within 1e-6 of their bases, and
written both ways to its per-unit voltages, on the bus bases its `setkvbase` commands set."""

import pathlib

import pytest

import kelvane._kelvane as native
from dss_engine import emit_folder, solve_all, stored, worst_difference, worst_phasor_difference

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss"
FEEDERS = {
    "ieee8500": "ieee8500/Master.dss",
    "ieee8500_unbalanced": "ieee8500/Master-unbal.dss",
    "epri_ckt7": "epri_ckt7/Master_ckt7.dss",
    "ieee_lv": "ieee_lv/Master.dss",
}
ROADS = ("read", "stored")


@pytest.fixture(scope="module")
def feeders(tmp_path_factory):
    """Each feeder read once and written both ways; the solutions of source and writes, and the
    write reports."""
    root = tmp_path_factory.mktemp("feeders")
    scripts, reports = {}, {}
    for name, main in FEEDERS.items():
        source = PUBLIC / main
        read = K._parse_path(str(source))
        scripts[name, "source"] = source
        for road, module in zip(ROADS, (read, stored(read))):
            reports[name, road] = emit_folder(module, root / name / road)
            scripts[name, road] = root / name / road / "case.dss"
    solutions = solve_all(scripts.values())
    solved = {key: solutions[str(path)] for key, path in scripts.items()}
    # A source whose own solve does not converge in its control mode is compared with controls off.
    if not all(solved[name, "source"]["converged"] for name in FEEDERS):
        off = solve_all(scripts.values(), controls_off=True)
        for name in FEEDERS:
            if not solved[name, "source"]["converged"]:
                for road in ("source", *ROADS):
                    solved[name, road] = off[str(scripts[name, road])]
    return solved, reports


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name", FEEDERS)
def test_written_feeder_solves_to_the_source_node_voltages(feeders, name, road):
    solved, reports = feeders
    assert reports[name, road]["fidelity"] == "canonical"
    source, written = solved[name, "source"], solved[name, road]
    assert source["converged"] and written["converged"]
    assert written["mode"] == source["mode"]
    assert worst_difference(source, written) <= 1e-6
    assert source["shapes"] == written["shapes"]


def test_the_lv_feeder_profiles_are_written_beside_the_script(feeders):
    _, reports = feeders
    for road in ROADS:
        names = {a["name"].split("/", 1)[1] for a in reports["ieee_lv", road]["artifacts"]}
        profiles = {n for n in names if n.startswith("Daily_1min_100profiles/")}
        assert len(profiles) == 55 and "case.dss" in names


def test_the_k1_feeder_written_from_its_read_solves_to_the_source_phasors(tmp_path):
    # Its one-phase service lines take codes reduced to one conductor by two `kron=y` statements;
    # compared as phasors per unit of the source's bases, which its `setkvbase` commands set.
    source = PUBLIC / "epri_dpv_k1" / "Master_NoPV.dss"
    module = K._parse_path(str(source))
    assert not [d for d in module.diagnostics if "kron" in d.message or "refuses" in d.message]
    assert worst_phasor_difference(source, module, tmp_path) <= 1e-6


@pytest.mark.parametrize("road", ROADS)
def test_the_k1_feeder_written_solves_to_the_source_per_unit_voltages(tmp_path, road):
    # Its `setkvbase` commands give the 0.48 kV secondaries their bases after its CalcVoltageBases;
    # the written script sets them there too, so the engine reports the same per-unit values.
    source = PUBLIC / "epri_dpv_k1" / "Master_NoPV.dss"
    read = K._parse_path(str(source))
    report = emit_folder(read if road == "read" else stored(read), tmp_path)
    assert report["fidelity"] == "canonical"
    assert not [d for d in report["diagnostics"] if "setkvbase" in d.message.lower()]
    solved = solve_all([source, tmp_path / "case.dss"])
    theirs, ours = solved[str(source)], solved[str(tmp_path / "case.dss")]
    assert theirs["converged"] and ours["converged"]
    assert worst_difference(theirs, ours) <= 1e-6
