"""XIIDM and JIIDM reading cross-checked with pypowsybl (skipped where it is not installed)."""

import json
import pathlib

import numpy as np
import pytest

import pypowsybl as pp

import kelvane._kelvane as native  # noqa: E402

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"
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
    return sorted((PUBLIC / "xiidm").glob("*.xiidm")) + sorted((PUBLIC / "jiidm").glob("*.jiidm"))


def check_against_peer(path):
    handle = K._parse_path(str(path))
    net = payload(handle)
    peer = pp.network.load(str(path))
    head = path.read_bytes()[:4096]
    version_17 = b"/schema/iidm/1_17" in head or b'"version" : "1.17"' in head
    assert remarks(handle) == (0 if version_17 else 1)
    bus_breaker = all(level == "BUS_BREAKER" for level in peer.get_voltage_levels(all_attributes=True)["topology_kind"])
    if bus_breaker:
        # Each unpaired dangling line adds its boundary bus.
        dangling = peer.get_boundary_lines()
        unpaired = int((~dangling["paired"]).sum()) if len(dangling) else 0
        assert len(net["buses"]) == len(peer.get_buses()) + unpaired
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


def solved_micro_grid(tmp_path):
    """The peer's MicroGrid BE network, solved by the peer's own load flow and saved as XIIDM."""
    network = pp.network.create_micro_grid_be_network()
    pp.loadflow.run_ac(network)
    path = tmp_path / "micro_grid_be.xiidm"
    network.save(str(path), format="XIIDM")
    return network, path


def test_unpaired_dangling_lines_are_boundary_branches_the_solved_state_confirms(tmp_path):
    peer, path = solved_micro_grid(tmp_path)
    handle = K._parse_path(str(path))
    net = payload(handle)
    dangling = peer.get_boundary_lines(all_attributes=True)
    assert len(dangling) > 0 and not dangling["paired"].any()
    levels = peer.get_voltage_levels()["nominal_v"]
    buses = {b["id"]: b for b in net["buses"]}
    branches = {b["uid"]: b for b in net["branches"]}
    loads = {l["uid"]: l for l in net["loads"]}
    lines = {b["component"]["local_id"]: b for b in net["detailed_connectivity"]["boundary_lines"]}
    for line_id, line in dangling.iterrows():
        kv = levels[line["voltage_level_id"]]
        branch = branches[f"{line_id}/line"]
        network_bus, boundary = buses[branch["from"]], buses[branch["to"]]
        # The boundary bus is the line's own, named by its pairing key, at the line's nominal voltage.
        assert boundary["uid"] == f"{line_id}/boundary" and boundary["name"] == line["pairing_key"]
        assert boundary["base_kv"] == network_bus["base_kv"] == kv
        assert loads[line_id]["bus"] == boundary["id"]
        assert (loads[line_id]["p"], loads[line_id]["q"]) == (line["p0"], line["q0"])
        assert lines[line_id]["calculation_load"]["local_id"] == line_id
        # Series impedance and the whole shunt at the network end, per unit on 100 MVA.
        zb = kv * kv / 100
        assert branch["r"] * zb == pytest.approx(line["r"], rel=1e-12)
        assert branch["x"] * zb == pytest.approx(line["x"], rel=1e-12)
        charging = branch["charging"]
        assert charging["g_fr"] / zb == pytest.approx(line["g"], rel=1e-12)
        assert charging["b_fr"] / zb == pytest.approx(line["b"], rel=1e-12)
        assert charging["g_to"] == charging["b_to"] == 0
        # The flows: the terminal's at the network end, the boundary's draw at the other.
        assert branch["solution"] == {"pf": line["p"], "qf": line["q"], "pt": -line["p0"], "qt": -line["q0"]}
        # The peer's solved state: the voltage at the network end and the flow into the line give,
        # across the line, the boundary voltage, and the power delivered there is p0 + j q0.
        v1 = network_bus["vm"] * np.exp(1j * np.radians(network_bus["va"]))
        v2 = boundary["vm"] * np.exp(1j * np.radians(boundary["va"]))
        z = complex(line["r"], line["x"]) / zb
        y = complex(line["g"], line["b"]) * zb
        current = np.conj(complex(line["p"], line["q"]) / 100 / v1)
        np.testing.assert_allclose(v2, v1 - z * (current - y * v1), rtol=0, atol=1e-12)
        delivered = v2 * np.conj(current - y * v1) * 100
        assert delivered.real == pytest.approx(line["p0"], abs=1e-3)
        assert delivered.imag == pytest.approx(line["q0"], abs=1e-3)
        # The peer's own boundary voltage of the line.
        assert boundary["vm"] == pytest.approx(line["boundary_v_mag"] / kv, abs=1e-9)
        assert boundary["va"] == pytest.approx(line["boundary_v_angle"], abs=1e-7)


def test_unpaired_dangling_lines_survive_a_write(tmp_path):
    """What we write from the read network, the peer loads with the same dangling lines and no
    element in their place; read again, it is the network we wrote."""
    peer, path = solved_micro_grid(tmp_path)
    net = payload(K._parse_path(str(path)))
    data = net["detailed_connectivity"]
    handle = K._deserialize_memory(K._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    out = tmp_path / "written.xiidm"
    handle._emit_path("xiidm", str(out))
    again = pp.network.load(str(out))
    columns = ["r", "x", "g", "b", "p0", "q0", "pairing_key", "voltage_level_id"]
    expected = peer.get_boundary_lines()[columns].sort_index()
    written = again.get_boundary_lines()[columns].sort_index()
    assert list(written.index) == list(expected.index)
    for column in columns:
        if written[column].dtype.kind == "f":
            np.testing.assert_allclose(written[column], expected[column], rtol=1e-12, atol=0)
        else:
            assert list(written[column]) == list(expected[column])
    assert len(again.get_lines()) == len(peer.get_lines())
    assert len(again.get_loads()) == len(peer.get_loads())
    assert len(again.get_generators()) == len(peer.get_generators())
    assert len(again.get_buses()) == len(peer.get_buses())
    back = payload(K._parse_path(str(out)))
    for kind in ("buses", "branches", "loads", "generators"):
        assert len(back[kind]) == len(net[kind]), kind
    assert back["detailed_connectivity"]["boundary_lines"] == data["boundary_lines"]
