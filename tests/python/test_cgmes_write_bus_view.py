"""CGMES sets written from bus-branch and node-breaker sources, as pypowsybl's bus view forms them:
every bus of the source is a bus of the set, every branch end the source connects is connected, and
pypowsybl's AC load flow of the set is its load flow of the source."""

import json
import pathlib
import re

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule

# (file under tests/data/public, whether pypowsybl reads the source itself)
SOURCES = [
    ("ucte/tapPositionsRange.uct", True),  # transformers alone at their buses
    ("xiidm/testNetworkNodeBreaker_v1_17.xiidm", True),  # three-winding transformers behind breakers
    ("xiidm/eurostag-line-split-bb-l.xml", True),  # a line split at nodes joined by internal connections
    ("matpower/pglib_opf_case1354_pegase.m", False),
    ("matpower/pglib_opf_case10000_goc.m", False),  # 584 buses that hold one branch end alone
]


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def branch_ends(peer):
    """(branch ends, connected branch ends) of lines, two- and three-winding transformers."""
    ends = connected = 0
    for frame, sides in ((peer.get_lines(), "12"), (peer.get_2_windings_transformers(), "12"),
                         (peer.get_3_windings_transformers(), "123")):
        for side in sides:
            ends += len(frame)
            connected += int(frame[f"connected{side}"].sum())
    return ends, connected


def matpower_table(text, name):
    """The rows of one matrix of a MATPOWER case, as lists of numbers."""
    body = re.search(r"mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S).group(1)
    rows = [line.split("%")[0].strip().rstrip(";").split() for line in body.splitlines()]
    return [[float(v) for v in row] for row in rows if row]


def source_view(public_data, name, peer_reads):
    """(buses, branch ends, connected branch ends) of the source: pypowsybl's own import where it
    reads the format, else counted from the MATPOWER tables (branch status is column 11)."""
    import pypowsybl.network as pn
    path = public_data / name
    if peer_reads:
        peer = pn.load(str(path))
        return (len(peer.get_buses()), *branch_ends(peer))
    text = path.read_text()
    branches = matpower_table(text, "branch")
    return len(matpower_table(text, "bus")), 2 * len(branches), 2 * sum(row[10] != 0 for row in branches)


def joined_buses(data):
    """The buses of a network with those that closed switches join counted once."""
    leader = {b["id"]: b["id"] for b in data["buses"]}

    def root(bus):
        while leader[bus] != bus:
            bus = leader[bus]
        return bus
    for switch in data["switches"]:
        if switch["closed"]:
            leader[root(switch["from"])] = root(switch["to"])
    return len({root(bus) for bus in leader})


@pytest.mark.parametrize("name, peer_reads", SOURCES)
def test_each_source_bus_and_connected_end_loads_in_pypowsybl(public_data, tmp_path, monkeypatch, name, peer_reads):
    import pypowsybl.network as pn
    handle = K._parse_path(str(public_data / name))
    handle._emit_path("cgmes", str(tmp_path / "set"))
    peer = pn.load(str(tmp_path / "set"))
    buses, ends, connected = source_view(public_data, name, peer_reads)
    assert (len(peer.get_buses()), *branch_ends(peer)) == (buses, ends, connected)
    # Our own reader reads the set back (the largest one past the default read budget) with the
    # network's buses and branches; bus-breaker buses that a retained closed switch joins are two
    # TopologicalNodes there, as the set states them.
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(1 << 28))
    source, back = network(handle), network(K._parse_path(str(tmp_path / "set")))
    assert joined_buses(back) == joined_buses(source)
    for family in ("branches", "transformers_3w", "loads", "generators"):
        assert len(back[family]) == len(source[family]), family
    assert {b["base_kv"] for b in back["buses"]} == {b["base_kv"] for b in source["buses"]}


def solved_state(peer):
    """After pypowsybl's AC load flow: the sorted per-unit bus voltages, the sorted angle spans of
    the branches and the sorted branch end flows in per unit of 100 MVA (NaN where a bus is in an
    island without a source). Compared as multisets, since the set names buses and branches anew."""
    import pypowsybl.loadflow as lf
    parameters = lf.Parameters(provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                    "slackBusPMaxMismatch": "1e-6"})
    statuses = {r.status for r in lf.run_ac(peer, parameters)}
    buses, nominal = peer.get_buses(), peer.get_voltage_levels()["nominal_v"]
    magnitudes = np.sort(buses.v_mag.to_numpy() / nominal[buses.voltage_level_id].to_numpy())
    angle = np.radians(buses.v_angle)
    spans, flows = [], []
    for frame in (peer.get_lines(), peer.get_2_windings_transformers()):
        spans += list(np.abs(angle.reindex(frame.bus1_id).to_numpy() - angle.reindex(frame.bus2_id).to_numpy()))
        flows += list(frame[["p1", "p2", "q1", "q2"]].to_numpy().ravel() / 100)
    return statuses, magnitudes, np.sort(spans), np.sort(flows)


@pytest.mark.parametrize("name", ["ucte/tapPositionsRange.uct", "xiidm/eurostag-line-split-bb-l.xml"])
def test_pypowsybl_load_flow_of_the_set_is_that_of_the_source(public_data, tmp_path, name):
    import pypowsybl.loadflow as lf
    import pypowsybl.network as pn
    K._parse_path(str(public_data / name))._emit_path("cgmes", str(tmp_path / "set"))
    source = solved_state(pn.load(str(public_data / name)))
    written = solved_state(pn.load(str(tmp_path / "set")))
    assert lf.ComponentStatus.CONVERGED in source[0] and source[0] == written[0]
    # Voltages and angles within 1e-6 pu; the flows follow from them (a 1e-8 rad angle across a 33
    # ohm line at 380 kV is 4e-7 pu), so they are held to 1e-5 pu.
    for theirs, ours, tolerance in zip(source[1:], written[1:], (1e-6, 1e-6, 1e-5)):
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=tolerance)


def test_three_winding_transformers_stand_on_the_buses_of_their_breakers(public_data, tmp_path):
    """Each winding of the node-breaker source's three-winding transformers is on the bus of the
    voltage level it is in, as in pypowsybl's import of the source (the source has no load flow to
    compare: pypowsybl finds nothing to calculate)."""
    import pypowsybl.network as pn
    name = "xiidm/testNetworkNodeBreaker_v1_17.xiidm"
    K._parse_path(str(public_data / name))._emit_path("cgmes", str(tmp_path / "set"))

    def windings(peer):
        levels = peer.get_voltage_levels()["name"].replace("", np.nan).fillna(
            peer.get_voltage_levels().index.to_series())
        frame = peer.get_3_windings_transformers()
        frame = frame.set_index(frame["name"].where(frame["name"] != "", frame.index))
        buses = peer.get_buses()
        # Each winding as (its level, the number of equipment ends on its bus).
        on_bus = {}
        for family in (peer.get_lines(), peer.get_2_windings_transformers()):
            for side in "12":
                for bus in family[f"bus{side}_id"]:
                    on_bus[bus] = on_bus.get(bus, 0) + 1
        for side in "123":
            for bus in frame[f"bus{side}_id"]:
                on_bus[bus] = on_bus.get(bus, 0) + 1
        assert all(bus in buses.index for side in "123" for bus in frame[f"bus{side}_id"])
        return {(t, side): (levels[frame.loc[t, f"voltage_level{side}_id"]], on_bus[frame.loc[t, f"bus{side}_id"]])
                for t in frame.index for side in "123"}

    assert windings(pn.load(str(tmp_path / "set"))) == windings(pn.load(str(public_data / name)))
