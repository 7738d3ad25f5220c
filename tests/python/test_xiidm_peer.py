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


# ---- Generators regulating a bus of another voltage level ----

PSSE_FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "psse"
REMOTE_CASES = [PUBLIC / "psse" / "micro_grid_assmb_v33.raw", PSSE_FIXTURES / "remote_regulation_rev33.raw"]


def solved_bus_voltages(path, numbered):
    """pypowsybl's AC load flow of a file: the per-unit magnitude and the angle (degrees) of each
    bus, by PSS/E bus number (`numbered` gives it from a bus-breaker bus row)."""
    import pypowsybl.loadflow as lf
    network = pp.network.load(str(path))
    # One slack bus takes the mismatch, that of the largest generator where the file names none (our
    # CGMES sets state no slack terminal), so that every file is solved with the same slack.
    parameters = lf.Parameters(distributed_slack=False,
                               provider_parameters={"slackBusSelectionMode": "LARGEST_GENERATOR"})
    assert lf.run_ac(network, parameters)[0].status == lf.ComponentStatus.CONVERGED
    levels = network.get_voltage_levels(all_attributes=True)
    buses = network.get_bus_breaker_view_buses(all_attributes=True)
    return {numbered(identity, row, levels): (row.v_mag / levels.loc[row.voltage_level_id, "nominal_v"], row.v_angle)
            for identity, row in buses.iterrows() if not np.isnan(row.v_mag)}


def raw_number(identity, row, levels):
    return int(identity.removeprefix("B"))


def written_number(identity, row, levels):
    # Our IIDM buses are "kelvane-bus-{n}"; our CGMES voltage levels keep the read names "VL{n}".
    if identity.startswith("kelvane-bus-"):
        return int(identity.removeprefix("kelvane-bus-"))
    return int(levels.loc[row.voltage_level_id, "name"].removeprefix("VL"))


@pytest.mark.parametrize("target", ["xiidm", "jiidm", "cgmes"])
@pytest.mark.parametrize("path", REMOTE_CASES, ids=lambda p: p.name)
def test_remote_voltage_regulation_solves_as_the_raw(tmp_path, path, target):
    """A generator whose IREG names a bus of another voltage level regulates it through a terminal of
    an element there, at that bus's target: pypowsybl's load flow of each write converges to its
    solution of the RAW itself within 1e-4 pu."""
    expected = solved_bus_voltages(path, raw_number)
    handle = K._deserialize_memory(K._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    out = tmp_path / ("set" if target == "cgmes" else f"case.{target}")
    report = handle._emit_path(target, str(out))
    assert not [d for d in report["diagnostics"] if "regulat" in d.message]
    got = solved_bus_voltages(out, written_number)
    assert sorted(got) == sorted(expected)
    reference = min(expected)
    for number, (vm, va) in expected.items():
        assert got[number][0] == pytest.approx(vm, abs=1e-4), number
        assert got[number][1] - got[reference][1] == pytest.approx(va - expected[reference][1], abs=1e-2), number


@pytest.mark.parametrize("target", ["xiidm", "jiidm", "cgmes"])
def test_remote_regulation_without_an_element_there_keeps_its_own_terminal(tmp_path, target):
    """With no element at the regulated bus to name, the generator holds its own terminal at its
    bus's voltage in the source's solution, and the finding says so."""
    text = (PSSE_FIXTURES / "remote_regulation_rev33.raw").read_text()
    text = text.replace("    2,'1 ',1,   1,   1,    80.000", "    1,'1 ',1,   1,   1,    80.000")
    text = text.replace("1.00000,   0.0000,1.10000,0.90000,1.10000,0.90000\n0 / END OF BUS DATA",
                        "1.03000,   2.0000,1.10000,0.90000,1.10000,0.90000\n0 / END OF BUS DATA")
    handle = K._parse_memory(text.encode(), "remote.raw", "psse")
    out = tmp_path / ("set" if target == "cgmes" else f"case.{target}")
    report = handle._emit_path(target, str(out))
    found = [(d.code, d.message) for d in report["diagnostics"] if "regulates bus" in d.message]
    assert len(found) == 1 and found[0][0].endswith(".VALUE_SUBSTITUTED")
    assert found[0][1].endswith("regulates bus 2, where no element is written to name as its regulating terminal; "
                                "it regulates its own terminal at 14.214 kV, its bus's voltage in the network's "
                                "solution")
    network = pp.network.load(str(out))
    generators = network.get_generators(all_attributes=True)
    held = generators[generators.target_p == 60.0]
    assert list(held.target_v) == pytest.approx([14.214])
    assert list(held.regulated_element_id) == list(held.index)


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_switched_shunt_without_blocks_loads_in_both_readers(tmp_path, target):
    """A PSS/E switched shunt row with no N/B pairs is written with one section holding its
    admittance (as pypowsybl reads the RAW): our reader and pypowsybl load the write."""
    text = (PSSE_FIXTURES / "remote_regulation_rev33.raw").read_text().replace(
        "BEGIN SWITCHED SHUNT DATA\n", "BEGIN SWITCHED SHUNT DATA\n    2, 0, 0, 1, 1.05, 0.95, 0, 100.0, '        ', 0.0\n")
    raw = tmp_path / "blockless.raw"
    raw.write_text(text)
    out = tmp_path / f"case.{target}"
    report = K._parse_path(str(raw))._emit_path(target, str(out))
    assert [(d.code, d.message) for d in report["diagnostics"] if "blocks" in d.message] == [
        ("EMIT.XIIDM.VALUE_DEFAULTED", "1 switched shunt(s) have no blocks, while an IIDM shunt has at least one "
                                       "section; each was written with one section holding its admittance")]
    back = payload(K._parse_path(str(out)))["shunts"]
    assert [(s["bus"], s["g"], s["b"], s["control"]["blocks"]) for s in back] == [
        (2, 0.0, 0.0, [{"steps": 1, "g": 0.0, "b": 0.0}])]
    written, source = pp.network.load(str(out)), pp.network.load(str(raw))
    columns = ["g", "b", "max_section_count"]
    assert written.get_shunt_compensators()[columns].values.tolist() == \
        source.get_shunt_compensators()[columns].values.tolist() == [[0.0, 0.0, 1]]


# ---- Node-breaker terminals disconnected in the case ----

CROSSING = pathlib.Path(__file__).resolve().parents[1] / "data" / "cgmes" / "crossing_levels"


def peer_connections(path):
    """pypowsybl's connected flag of every terminal of the lines, transformers, loads and generators."""
    network = pp.network.load(str(path))
    flags = {}
    for table in (network.get_lines(), network.get_2_windings_transformers()):
        for identity, row in table.iterrows():
            flags[identity] = (bool(row.connected1), bool(row.connected2))
    for table in (network.get_loads(), network.get_generators()):
        for identity, row in table.iterrows():
            flags[identity] = (bool(row.connected),)
    return flags


def element_states(handle):
    net = payload(handle)
    return ({b["uid"]: (b["from"], b["to"], b["in_service"]) for b in net["branches"]},
            {g["uid"]: (g["bus"], g["in_service"]) for g in net["generators"]},
            {l["uid"]: (l["bus"], l["in_service"]) for l in net["loads"]},
            sorted(b["id"] for b in net["buses"]))


# The terminals disconnected beside the unit transformer's (`tr_t2`, as published): the load on the
# node that joins two levels, and the series compensator's end in a level with a breaker.
@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("also", [(), ("load_t",), ("sc_t1",)], ids=["published", "load", "compensator"])
def test_disconnected_node_breaker_terminals_are_written_disconnected(tmp_path, target, also):
    """A node-breaker terminal disconnected in the case reads back disconnected: the write reads back
    with the same elements in and out of service at the same buses, and pypowsybl reads every terminal
    of the write connected or not as it reads the set itself."""
    folder = tmp_path / "set"
    folder.mkdir()
    for path in CROSSING.iterdir():
        text = path.read_text()
        for terminal in also:
            text = text.replace(f'<cim:Terminal rdf:about="#_{terminal}">\n    <cim:ACDCTerminal.connected>true',
                                f'<cim:Terminal rdf:about="#_{terminal}">\n    <cim:ACDCTerminal.connected>false')
        (folder / path.name).write_text(text)
    source = K._parse_path(str(folder))
    expected = element_states(source)
    # A branch in service with one terminal disconnected has that end on a bus of its own (named
    # after the terminal), which the branch alone reaches.
    aside = {b["uid"]: b["id"] for b in payload(source)["buses"]}
    assert expected[0]["tr"] == (2, aside["tr_t2"], True)
    assert expected[2]["load"][1] is not ("load_t" in also)
    assert expected[0]["sc"][2] is True
    assert (expected[0]["sc"][0] == aside.get("sc_t1")) is ("sc_t1" in also)
    out = tmp_path / f"case.{target}"
    source._emit_path(target, str(out))
    # The IIDM reader holds a branch connected at one end only out of service there.
    opened = {"tr", "sc"} if "sc_t1" in also else {"tr"}
    expected[0].update({uid: (*expected[0][uid][:2], False) for uid in opened})
    assert element_states(K._parse_path(str(out))) == expected
    # The border line is a boundary line of the peer's set, and a line of the write.
    written, read = peer_connections(out), peer_connections(folder)
    assert written["line"] == (True, True)
    del written["line"]
    assert written == read and sorted(read) == ["g1", "g2", "load", "sc", "tr"]


def test_a_disconnected_terminal_at_a_node_no_calculated_bus_lists_is_reported(tmp_path):
    """Without calculated buses no record can keep the unit transformer's lone node on its bus: it is
    written at a node of its own, which pypowsybl reads disconnected and which reads back here as a
    bus of its own with the terminal disconnected, the transformer out of service as in the set; one
    finding says so."""
    document = json.loads(K._parse_path(str(CROSSING))._serialize_memory()["artifacts"][0]["data"])
    data = document["value"]["data"]
    data["detailed_connectivity"]["calculated_buses"] = []
    # The transformer out of service at the unit's bus, not in service to its open end's own bus
    # as the CGMES reader holds it.
    (aside,) = [b["id"] for b in data["buses"] if b["uid"] == "tr_t2"]
    data["buses"] = [b for b in data["buses"] if b["id"] != aside]
    (tr,) = [b for b in data["branches"] if b["uid"] == "tr"]
    tr.update({"to": 4, "in_service": False})
    out = tmp_path / "case.xiidm"
    report = K._deserialize_memory(json.dumps(document).encode())._emit_path("xiidm", str(out))
    assert [d.message for d in report["diagnostics"] if "no calculated bus lists" in d.message] == [
        "1 disconnected node breaker terminal(s) stand at a node that no calculated bus lists; each was written at a "
        "node of its own, which reads back as a bus of its own with the terminal disconnected"]
    peer = pp.network.load(str(out)).get_2_windings_transformers()
    assert (bool(peer.loc["tr", "connected1"]), bool(peer.loc["tr", "connected2"])) == (True, False)
    again = element_states(K._parse_path(str(out)))
    assert again[0]["tr"] == (2, 5, False) and again[3] == [1, 2, 3, 4, 5]


# ---- Node-breaker elements cut off by open switches ----

NODE_BREAKER_RAWX = PUBLIC / "rawx" / "IEEE_14_bus_nodeBreaker_rev35.rawx"


def disconnected_ends(network):
    """The lines and two-winding transformers pypowsybl reads with an end disconnected, and the
    loads and generators it reads disconnected, each as its id."""
    out = set()
    for table in (network.get_lines(), network.get_2_windings_transformers()):
        out |= {i for i, row in table.iterrows() if not (row.connected1 and row.connected2)}
    for table in (network.get_loads(), network.get_generators()):
        out |= {i for i, row in table.iterrows() if not row.connected}
    return out


def in_service_totals(net):
    """The number of branches in service and the active power of the loads in service."""
    return (sum(b["in_service"] for b in net["branches"]), sum(l["p"] for l in net["loads"] if l["in_service"]))


@pytest.mark.parametrize("action, cut", [
    (lambda n: n.disconnect("L-1-2-1 "), {"L-1-2-1 "}),
    (lambda n: n.open_switch("VL1-Sw-1-3-1 "), {"L-1-2-1 "}),
    (lambda n: n.open_switch("VL2-Sw-1-8-1 "), {"B2-L1 "}),
    (lambda n: [n.disconnect("L-1-2-1 "), n.open_switch("VL2-Sw-1-8-1 ")], {"L-1-2-1 ", "B2-L1 "}),
], ids=["line-both-ends", "line-one-end", "load", "line-and-load"])
def test_elements_their_breakers_cut_off_are_out_of_service(tmp_path, action, cut):
    """A line or load whose breakers are open reads out of service, as pypowsybl reads it
    disconnected: the buses and the admittance matrix are pypowsybl's, one island, the DC
    sensitivities run; every write carries it out of service and loads in pypowsybl so."""
    from peer_matrices import assert_same_physical_network
    source = pp.network.load(str(NODE_BREAKER_RAWX))
    action(source)
    path = tmp_path / "open.xiidm"
    source.save(str(path), format="XIIDM")
    peer = pp.network.load(str(path))
    assert disconnected_ends(peer) == cut
    handle = K._parse_path(str(path))
    assert_same_physical_network(handle, peer)
    net = payload(handle)
    states = {r["uid"]: r["in_service"] for kind in ("branches", "loads", "generators") for r in net[kind]}
    assert {uid for uid, on in states.items() if not on} == cut
    balanced = handle.as_balanced_network()
    assert (balanced.n_buses, balanced.n_islands) == (len(peer.get_buses()), 1)
    n_buses, n_branches = balanced.n_buses, sum(b["in_service"] for b in net["branches"])
    assert balanced.ptdf()[3] == (n_branches, n_buses) and balanced.lodf()[3] == (n_branches, n_branches)
    for target, name in (("jiidm", "case.jiidm"), ("psse35", "case.raw"), ("rawx", "case.rawx"),
                         ("matpower", "case.m"), ("cgmes", "set")):
        out = tmp_path / name
        handle._emit_path(target, str(out))
        back = K._parse_path(str(out))
        assert back.as_balanced_network().n_buses == n_buses, target
        assert in_service_totals(payload(back)) == pytest.approx(in_service_totals(net)), target
        if target != "matpower":
            written = pp.network.load(str(out))
            assert len(written.get_buses()) == n_buses and len(disconnected_ends(written)) == len(cut), target


def shunt_mvar_by_bus(network):
    """pypowsybl's shunt susceptance at the current section, in Mvar at nominal voltage, by the
    nominal voltage and the bus's own voltage (the keys our writes and the source share)."""
    nominal = network.get_voltage_levels()["nominal_v"]
    buses = network.get_buses()
    shunts = network.get_shunt_compensators()
    return sorted((round(buses.loc[s.bus_id, "v_mag"], 6), s.b * nominal[s.voltage_level_id] ** 2)
                  for _, s in shunts.iterrows())


SWITCHED_SHUNTS = PUBLIC / "psse" / "SwitchedShunt.raw"


def test_non_linear_shunt_sections_state_totals(tmp_path):
    """An IIDM non-linear section states the shunt's admittance with it and every section before it
    in service: pypowsybl's XIIDM of a RAW with switched shunts of several blocks reads with the
    RAW's BINIT (-10 and -5 Mvar) and pypowsybl's admittance matrix, and our XIIDM and JIIDM of the
    RAW load in pypowsybl with the admittances of pypowsybl's own import of it."""
    from peer_matrices import assert_same_physical_network
    source = pp.network.load(str(SWITCHED_SHUNTS))
    path = tmp_path / "peer.xiidm"
    source.save(str(path), format="XIIDM")
    handle = K._parse_path(str(path))
    assert sorted(s["b"] for s in payload(handle)["shunts"]) == pytest.approx([-10.0, -5.0])
    # The three-winding transformer's star impedances of 1e-4 ohm leave its entries good to 1e-5.
    assert_same_physical_network(handle, pp.network.load(str(path)), rtol=1e-5)
    expected = shunt_mvar_by_bus(source)
    assert sorted(b for _, b in expected) == pytest.approx([-10.0, -5.0])
    ours = K._parse_path(str(SWITCHED_SHUNTS))
    for target in ("xiidm", "jiidm"):
        out = tmp_path / f"case.{target}"
        ours._emit_path(target, str(out))
        written = pp.network.load(str(out))
        got = shunt_mvar_by_bus(written)
        assert [v for v, _ in got] == [v for v, _ in expected], target
        assert [b for _, b in got] == pytest.approx([b for _, b in expected], rel=1e-9), target
        assert sorted(s["b"] for s in payload(K._parse_path(str(out)))["shunts"]) == pytest.approx([-10.0, -5.0])
        assert_same_physical_network(K._parse_path(str(out)), written, rtol=1e-5)


# ---- Set points a case states no voltage for ----

NO_SLACK = pathlib.Path(__file__).resolve().parents[1] / "data" / "xiidm" / "no_slack_fixed_generators.xiidm"


@pytest.mark.parametrize("solved", [True, False], ids=["solved", "unsolved"])
@pytest.mark.parametrize("target, name", [("psse33", "case.raw"), ("psse35", "case.raw"), ("rawx", "case.rawx"),
                                          ("matpower", "case.m")])
def test_buses_held_without_a_stated_voltage_get_their_solved_voltage(tmp_path, target, name, solved):
    """An IIDM case with no slack whose generators do not regulate (targetV 0): the reference bus the
    read takes (G1's) is held at its voltage in the case's solution (1.0 pu where it states none),
    never at 0 pu, with one finding; G2 regulates nothing, so its bus is a load bus and its set point,
    which nothing reads, is written as stated. pypowsybl loads the write with the buses and
    admittances of its own import of the case, G1 holding that voltage."""
    from peer_matrices import assert_same_physical_network
    case = tmp_path / "source.xiidm"
    text = NO_SLACK.read_text()
    case.write_text(text if solved else text.replace(' v="390.0" angle="0.0"', ""))
    source = pp.network.load(str(case))
    held = 390 / 380 if solved else 1.0
    handle = K._parse_path(str(case))
    assert [b["kind"] for b in payload(handle)["buses"]] == ["REF", "PQ", "PQ"]
    out = tmp_path / name
    report = handle._emit_path(target, str(out))
    found = [d for d in report["diagnostics"] if "no usable voltage set point" in d.message]
    assert len(found) == 1 and found[0].code.endswith(".VALUE_SUBSTITUTED")
    back = payload(K._parse_path(str(out)))
    assert [(b["kind"], g["vg"]) for g in back["generators"] for b in back["buses"] if b["id"] == g["bus"]] == \
        pytest.approx([("REF", held), ("PQ", 0.0)])
    if target == "matpower":
        return
    written = pp.network.load(str(out))
    generators = written.get_generators(all_attributes=True)
    levels = written.get_voltage_levels()["nominal_v"]
    assert [(g.voltage_regulator_on, g.target_v / levels[g.voltage_level_id]) for _, g in generators.iterrows()] == \
        pytest.approx([(True, held), (False, 0.0)])
    assert_same_physical_network(handle, written, by_number=True)
    assert len(source.get_buses()) == len(written.get_buses())


# ---- Node-breaker terminal records of equipment a case lacks ----

NODE_BREAKER_RAW = PUBLIC / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw"
MACHINE_TERMINAL = "\t\t1,\t5,\t'M', '1 '"
MACHINE_2 = "    2,'1 ',    40.000,    43.556,    50.000,   -40.000,1.04500,    0,    0,"


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("regulated", [False, True], ids=["alone", "regulated"])
def test_a_terminal_record_of_missing_equipment_is_left_out(tmp_path, target, regulated):
    """A substation terminal record naming a machine the case lacks ('99' where bus 1's machine is
    '1 '), and in one case the node a machine at bus 2 regulates through NREG: the record is left
    out of the write with one finding, the regulation goes through an element at bus 1; the write
    reads back here and in pypowsybl with the buses and admittances of pypowsybl's import of the
    unchanged case."""
    from peer_matrices import assert_same_physical_network
    text = NODE_BREAKER_RAW.read_text()
    assert MACHINE_TERMINAL in text and MACHINE_2 in text
    text = text.replace(MACHINE_TERMINAL, "\t\t1,\t5,\t'M', '99'")
    if regulated:
        text = text.replace(MACHINE_2, MACHINE_2.replace("    0,    0,", "    1,    5,"))
    raw = tmp_path / "case.raw"
    raw.write_text(text)
    out = tmp_path / f"case.{target}"
    report = K._parse_path(str(raw))._emit_path(target, str(out))
    notes = [(d.code, d.message) for d in report["diagnostics"] if "terminal record" in d.message]
    assert notes[0] == ("EMIT.XIIDM.RECORD_DROPPED", "1 terminal record(s) name equipment the network does not hold, "
                        "which an IIDM document cannot state; each was left out: `M.0.0.1.99`")
    assert [code for code, _ in notes[1:]] == (["EMIT.XIIDM.VALUE_SUBSTITUTED"] if regulated else [])
    back = K._parse_path(str(out))
    written = pp.network.load(str(out))
    assert_same_physical_network(back, written)
    # pypowsybl refuses the changed case; its import of the unchanged one, bus n paired with the bus
    # of its bus-breaker bus "B{n}" or of its voltage level "VL{n}".
    from peer_matrices import our_ybus, peer_ybus
    peer = pp.network.load(str(NODE_BREAKER_RAW))
    views = peer.get_bus_breaker_view_buses()
    pairs = {int(i[1:]): row.bus_id for i, row in views.iterrows() if i.startswith("B")}
    pairs.update({int(row.voltage_level_id[2:]): row.bus_id for i, row in views.iterrows() if not i.startswith("B")})
    peer_ids, peer_y = peer_ybus(peer)
    our_ids, our_y = our_ybus(K._parse_path(str(raw)))
    assert sorted(our_ids) == sorted(pairs) and sorted(pairs.values()) == sorted(peer_ids)
    order = [peer_ids.index(pairs[bus]) for bus in our_ids]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y, theirs, rtol=0, atol=1e-9 * np.abs(theirs).max())
    assert back.as_balanced_network().n_buses == len(peer.get_buses())
    if regulated:
        generators = written.get_generators(all_attributes=True)
        at_bus_2 = generators[generators.target_p == 40.0]
        assert list(at_bus_2.regulated_element_id) == list(generators.index[generators.target_p == 232.392])


# ---- Node-breaker levels given in and out of byte order ----

def node_breaker_levels(level_ids):
    """A JIIDM document of one substation whose node-breaker levels come in the order given: each has
    a busbar section at node 0, a load behind a closed breaker (node 2) and one behind an open
    breaker (node 4)."""
    levels = [{
        "id": level, "nominalV": 225.0, "topologyKind": "NODE_BREAKER",
        "nodeBreakerTopology": {
            "busbarSections": [{"id": f"{level}_BBS", "node": 0}],
            "switches": [{"id": f"{level}_ON_BR", "kind": "BREAKER", "open": False, "node1": 0, "node2": 2},
                         {"id": f"{level}_OFF_BR", "kind": "BREAKER", "open": True, "node1": 0, "node2": 4}]},
        "loads": [{"id": f"{level}_ON", "loadType": "UNDEFINED", "p0": 1.0, "q0": 0.5, "node": 2},
                  {"id": f"{level}_OFF", "loadType": "UNDEFINED", "p0": 2.0, "q0": 0.5, "node": 4}]}
        for level in level_ids]
    return {"version": "1.17", "id": "levels", "caseDate": "2026-01-15T10:00:00.000Z", "forecastDistance": 0,
            "sourceFormat": "test", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
            "substations": [{"id": "S", "voltageLevels": levels}]}


@pytest.mark.parametrize("level_ids", [["VL10", "VL9"], ["VL9", "VL10"], ["VLB", "VLA", "VLC"], ["VLC", "VLB", "VLA"]])
def test_node_breaker_levels_out_of_byte_order_keep_each_terminal_on_its_bus(tmp_path, level_ids):
    """Each level's nodes are found by level and node whatever the order of the levels: the load
    behind the closed breaker stands on its busbar's bus in service, the one behind the open breaker
    is kept on that bus out of service, as pypowsybl connects them; the buses are numbered in the
    levels' order."""
    path = tmp_path / "levels.jiidm"
    path.write_text(json.dumps(node_breaker_levels(level_ids)))
    net = payload(K._parse_path(str(path)))
    names = {bus["id"]: bus["name"] for bus in net["buses"]}
    assert list(names.values()) == [f"{level}_BBS" for level in level_ids]
    loads = {load["uid"]: (names[load["bus"]], load["in_service"]) for load in net["loads"]}
    assert loads == {f"{level}_{state}": (f"{level}_BBS", state == "ON") for level in level_ids for state in ("ON", "OFF")}
    peer = pp.network.load(str(path)).get_loads()
    assert {uid: bool(peer.loc[uid, "connected"]) for uid in loads} == {uid: up for uid, (_, up) in loads.items()}
    # The detail lists the nodes by level id, byte-wise, then by number.
    assert [node["component"]["local_id"] for node in net["detailed_connectivity"]["connectivity_nodes"]] == [
        f"{level}/{node}" for level in sorted(level_ids) for node in (0, 2, 4)]
