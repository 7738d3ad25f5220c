"""CGMES 3.0 profile sets written from balanced networks: the folder of four documents, its
findings, byte-identical output across processes, and pypowsybl reading our sets with the values
the network states."""

import json
import math
import os
import pathlib
import subprocess
import sys
import uuid

import pytest

import kelvane._kelvane as native

K = native._KelModule
CASES = ["pglib_opf_case14_ieee.m", "pglib_opf_case118_ieee.m", "pglib_opf_case1354_pegase.m"]


def write(handle, folder):
    report = handle._emit_path("cgmes", str(folder))
    return {pathlib.Path(a["name"]).name.rsplit("_", 1)[1]: pathlib.Path(a["path"]) for a in report["artifacts"]}, report


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def test_folder_of_four_documents_named_after_the_model_set(shared_data, tmp_path):
    handle = K._parse_path(str(shared_data / "matpower" / CASES[0]))
    files, report = write(handle, tmp_path / "set")
    assert sorted(files) == ["EQ.xml", "SSH.xml", "SV.xml", "TP.xml"]
    assert report["layout"] == "directory"
    name = network(handle)["name"] or "case"
    base = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")
    model_set = f"kelvane_{uuid.uuid5(base, 'model_set:' + name)}"
    assert sorted(p.name for p in (tmp_path / "set").iterdir()) == sorted(f"{model_set}_{p}" for p in files)
    codes = [d.code for d in report["diagnostics"]]
    assert all(code.startswith("EMIT.CGMES.") for code in codes)
    assert codes[-1] == "EMIT.CGMES.VALUE_DEFAULTED"  # no case date


def test_two_processes_with_other_hash_seeds_write_the_same_bytes(shared_data, tmp_path):
    script = (
        "import sys, kelvane._kelvane as n\n"
        "n._KelModule._parse_path(sys.argv[1])._emit_path('cgmes', sys.argv[2])\n"
    )
    outputs = []
    for seed in ("1", "2"):
        folder = tmp_path / f"run{seed}"
        env = dict(os.environ, PYTHONHASHSEED=seed)
        subprocess.run([sys.executable, "-c", script, str(shared_data / "matpower" / CASES[1]), str(folder)],
                       check=True, env=env)
        outputs.append({p.name: p.read_bytes() for p in folder.iterdir()})
    assert outputs[0] == outputs[1]


@pytest.mark.parametrize("case", CASES)
def test_pypowsybl_reads_our_sets(shared_data, tmp_path, case):
    pn = pytest.importorskip("pypowsybl.network")
    handle = K._parse_path(str(shared_data / "matpower" / case))
    data = network(handle)
    write(handle, tmp_path / "set")
    peer = pn.load(str(tmp_path / "set"))
    buses = {b["id"]: b for b in data["buses"]}
    assert len(peer.get_bus_breaker_view_buses()) == len(data["buses"])
    base = uuid.uuid5(uuid.NAMESPACE_URL, "https://kelvane.org/cgmes")

    def mrid(kind, local):
        return str(uuid.uuid5(base, f"{kind}:{local}"))

    branches = data["branches"]
    transformers = [b for b in branches if b["tap"] != 0 or b["shift"] != 0]
    assert len(peer.get_2_windings_transformers()) == len(transformers)
    lines = peer.get_lines()
    mva = data["base_mva"]
    for i, branch in enumerate(branches):
        if branch["tap"] != 0 or branch["shift"] != 0:
            continue
        line = lines.loc[mrid("branch", branch.get("uid") or f"{branch['from']}-{branch['to']}-{i}")]
        zbase = buses[branch["from"]]["base_kv"] ** 2 / mva
        assert math.isclose(line["x"], branch["x"] * zbase, rel_tol=1e-9)
        assert math.isclose(line["r"], branch["r"] * zbase, rel_tol=1e-9, abs_tol=1e-15)
    loads = peer.get_loads()
    for i, load in enumerate(data["loads"]):
        row = loads.loc[mrid("load", load.get("uid") or f"{load['bus']}-{i}")]
        assert math.isclose(row["p0"], load["p"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(row["q0"], load["q"], rel_tol=1e-9, abs_tol=1e-12)
    generators = peer.get_generators()
    for i, generator in enumerate(data["generators"]):
        row = generators.loc[mrid("generator", generator.get("uid") or f"{generator['bus']}-{i}")]
        assert math.isclose(row["target_p"], generator["pg"], rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(row["target_v"], generator["vg"] * buses[generator["bus"]]["base_kv"], rel_tol=1e-9)
    assert str(peer.case_date).startswith("2000-01-01 00:00:00")


@pytest.mark.parametrize("case", CASES[:2])
def test_our_reader_reads_our_sets_back(shared_data, tmp_path, case):
    """Everything the writer puts in a set reads back through the CGMES reader with the network's values."""
    handle = K._parse_path(str(shared_data / "matpower" / case))
    write(handle, tmp_path / "set")
    back = network(K._parse_path(str(tmp_path / "set")))
    source = network(handle)
    for family in ("buses", "loads", "generators", "branches", "shunts"):
        assert len(back[family]) == len(source[family]), family
    assert [b["base_kv"] for b in back["buses"]] == [b["base_kv"] for b in source["buses"]]
    assert [b["kind"] for b in back["buses"]] == [b["kind"] for b in source["buses"]]
    key = ("r", "x", "b", "tap", "shift", "rate_a")
    # The reader lists lines first and transformers after them: compare in one order.
    order = lambda branch: (branch["from"], branch["to"], round(branch["x"], 9), round(branch["r"], 9))
    for ours, theirs in zip(sorted(back["branches"], key=order), sorted(source["branches"], key=order)):
        assert (ours["from"], ours["to"]) == (theirs["from"], theirs["to"])
        for name in key:
            assert ours[name] == pytest.approx(theirs[name], rel=1e-9, abs=1e-12), name
    for ours, theirs in zip(back["loads"], source["loads"]):
        assert (ours["bus"], ours["p"], ours["q"]) == pytest.approx((theirs["bus"], theirs["p"], theirs["q"]), rel=1e-12)
    for ours, theirs in zip(back["generators"], source["generators"]):
        for name in ("bus", "pg", "qg", "vg", "pmax", "pmin", "qmax", "qmin"):
            assert ours[name] == pytest.approx(theirs[name], rel=1e-9, abs=1e-12), name
