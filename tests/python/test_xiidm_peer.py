"""XIIDM and JIIDM reading cross-checked with pypowsybl (skipped where it is not installed)."""

import json
import pathlib

import pytest

import pypowsybl as pp

import kelvane._kelvane as native  # noqa: E402

K = native._KelModule
SHARED = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data"
VERSIONS = ["1.0", "1.5", "1.10", "1.17"]
EXAMPLES = {
    "eurostag": pp.network.create_eurostag_tutorial_example1_network,
    "ieee14": pp.network.create_ieee14,
}


def payload(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def remarks(handle):
    return [d.code for d in handle.diagnostics].count("READ.XIIDM.VERSION_COMPATIBILITY")


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """Files the peer writes from its example networks: (example, version or "jiidm") to path."""
    folder = tmp_path_factory.mktemp("peer")
    files = {}
    for name, create in EXAMPLES.items():
        network = create()
        for version in VERSIONS:
            path = folder / f"{name}_{version.replace('.', '_')}.xiidm"
            network.save(str(path), format="XIIDM", parameters={"iidm.export.xml.version": version})
            files[(name, version)] = path
        path = folder / f"{name}.jiidm"
        network.save(str(path), format="JIIDM")
        files[(name, "jiidm")] = path
    return files


def public_files():
    return sorted((SHARED / "xiidm").glob("*.xiidm")) + sorted((SHARED / "jiidm").glob("*.jiidm"))


def check_against_peer(path):
    handle = K._parse_path(str(path))
    net = payload(handle)
    peer = pp.network.load(str(path))
    head = path.read_bytes()[:4096]
    version_17 = b"/schema/iidm/1_17" in head or b'"version" : "1.17"' in head
    assert remarks(handle) == (0 if version_17 else 1)
    bus_breaker = all(level == "BUS_BREAKER" for level in peer.get_voltage_levels(all_attributes=True)["topology_kind"])
    if bus_breaker:
        assert len(net["buses"]) == len(peer.get_buses())
    loads = peer.get_loads()
    own_loads = [load for load in net["loads"] if load["uid"] in set(loads.index)]
    assert sum(load["p"] for load in own_loads) == pytest.approx(loads["p0"].sum(), rel=1e-12)
    assert sum(load["q"] for load in own_loads) == pytest.approx(loads["q0"].sum(), rel=1e-12)
    generators = peer.get_generators()
    own_generators = [g for g in net["generators"] if g["uid"] in set(generators.index)]
    assert sum(g["pg"] for g in own_generators) == pytest.approx(generators["target_p"].sum(), rel=1e-12)
    lines = peer.get_lines()
    levels = peer.get_voltage_levels()["nominal_v"]
    branches = {b["uid"]: b for b in net["branches"]}
    for line_id, line in lines.iterrows():
        v1, v2 = levels[line["voltage_level1_id"]], levels[line["voltage_level2_id"]]
        ours = branches[line_id]
        assert ours["r"] * v1 * v2 / 100 == pytest.approx(line["r"], rel=1e-9)
        assert ours["x"] * v1 * v2 / 100 == pytest.approx(line["x"], rel=1e-9)
    return net


@pytest.mark.parametrize("path", public_files(), ids=lambda p: p.name)
def test_public_files_agree_with_the_peer(path):
    check_against_peer(path)


@pytest.mark.parametrize("example", sorted(EXAMPLES))
@pytest.mark.parametrize("version", VERSIONS + ["jiidm"])
def test_peer_written_files(written, example, version):
    check_against_peer(written[(example, version)])


@pytest.mark.parametrize("example", sorted(EXAMPLES))
def test_xml_and_json_forms_give_equal_networks(written, example):
    xml = payload(K._parse_path(str(written[(example, "1.17")])))
    json_form = payload(K._parse_path(str(written[(example, "jiidm")])))
    assert xml.pop("source_format") == "xiidm" and json_form.pop("source_format") == "jiidm"
    assert xml == json_form


def test_fixtures_agree_with_the_peer():
    fixtures = pathlib.Path(__file__).resolve().parents[1] / "data" / "xiidm"
    for name in ("bus_breaker.xiidm", "tie_line_v1_0.xiidm", "tie_line_v1_10.xiidm"):
        check_against_peer(fixtures / name)
