"""What stands at a bus out of service (of kind ISOLATED) in a CGMES write: a TopologicalNode has no
status, so what is in service there is written disconnected (`ACDCTerminal.connected` false), at
node-breaker nodes too, and pypowsybl 1.16.1's load flow of the set leaves the bus dead, as
pandapower 3.5.6 leaves out a bus of MATPOWER type 4 and as pypowsybl solves the network with the
same elements disconnected by its own API."""

import numpy as np
import pypowsybl as pp
import pytest

from test_xiidm_isolated_buses import K, PUBLIC, THREE_WINDING, edited, isolate, matpower_text, runpp_voltages

NOTE = ("1 isolated bus(es) written without status: a CGMES TopologicalNode carries none, they read back as buses in "
        "service; the {} element(s) in service at them were written disconnected there, so that no bus out of service "
        "is energised")


def written(handle, tmp_path, name="set"):
    folder = tmp_path / name
    diagnostics = handle._emit_path("cgmes", str(folder))["diagnostics"]
    return pp.network.load(str(folder)), [d.message for d in diagnostics]


def level_names(peer):
    """The name of each voltage level, else its id."""
    levels = peer.get_voltage_levels()
    return {level: name or level for level, name in zip(levels.index, levels.name)}


def solve(peer, slack):
    """Solved tightly, every component, with the slack in the voltage level of that name: a CGMES set
    states its reference bus as an angle reference, and pypowsybl picks its slack on its own."""
    level = next(level for level, name in level_names(peer).items() if name == slack)
    parameters = pp.loadflow.Parameters(distributed_slack=False, component_mode=pp.loadflow.ComponentMode.ALL_CONNECTED,
                                        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                             "slackBusSelectionMode": "NAME", "slackBusesIds": level})
    statuses = {r.status for r in pp.loadflow.run_ac(peer, parameters)}
    assert pp.loadflow.ComponentStatus.CONVERGED in statuses
    assert pp.loadflow.ComponentStatus.FAILED not in statuses
    return peer


def voltages(peer):
    """Per-unit voltage of each energised bus, by the name of its voltage level."""
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels().nominal_v
    names = level_names(peer)
    return {names[level]: v / nominal[level] for level, v in zip(buses.voltage_level_id, buses.v_mag) if not np.isnan(v)}


def by_name(frame, name):
    return frame.loc[frame.name == name].iloc[0]


def test_an_isolated_bus_stays_dead_in_the_peer(tmp_path):
    """A bus-branch network: before, the generator and the branches at the type-4 bus stayed
    connected and the peer energised it."""
    peer, notes = written(K._parse_memory(matpower_text().encode(), "case.m", None), tmp_path)
    assert NOTE.format(3) in notes
    solve(peer, "VL1")
    assert not by_name(peer.get_generators(), "gen4-2").connected
    assert not by_name(peer.get_loads(), "load4-2").connected
    lines = peer.get_lines()
    assert not lines.loc[["3-4", "4-1"], ["connected1", "connected2"]].to_numpy().any()
    assert lines.loc[["1-2", "2-3"], ["connected1", "connected2"]].to_numpy().all()

    expected = runpp_voltages()
    ours = voltages(peer)
    assert np.isnan(expected[4]) and "VL4" not in ours
    assert sorted(ours) == ["VL1", "VL2", "VL3"]
    for bus in (1, 2, 3):
        assert ours[f"VL{bus}"] == pytest.approx(expected[bus], abs=1e-6)


def test_node_breaker_ends_at_an_isolated_bus_are_written_disconnected(tmp_path):
    """A CGMES terminal at a ConnectivityNode states its own connection: the load, the static var
    compensator and the line at the isolated bus are written disconnected (an IIDM write keeps
    them), and the peer solves the set as it solves the set of the whole network with those three
    disconnected by its own API."""
    source = PUBLIC / "four_substations_nb_v1_17.xiidm"
    peer, notes = written(edited(source, isolate(5)), tmp_path)
    assert NOTE.format(3) in notes
    solve(peer, "S1VL2")
    assert not by_name(peer.get_loads(), "load5-5").connected
    assert not by_name(peer.get_static_var_compensators(), "svc5-0").connected
    assert not peer.get_lines().loc["LINE_S3S4", ["connected1", "connected2"]].any()

    reference, _ = written(K._parse_path(str(source)), tmp_path, "whole")
    reference.update_loads(id=by_name(reference.get_loads(), "load5-5").name, connected=False)
    reference.update_static_var_compensators(id=by_name(reference.get_static_var_compensators(), "svc5-0").name,
                                             connected=False)
    reference.update_lines(id="LINE_S3S4", connected1=False, connected2=False)
    solve(reference, "S1VL2")
    ours, theirs = voltages(peer), voltages(reference)
    assert "S4VL1" not in ours and sorted(ours) == sorted(theirs)
    for level, v in theirs.items():
        assert ours[level] == pytest.approx(v, abs=1e-9), level


@pytest.mark.parametrize("isolated, connected", [({3}, (True, True, False)), ({2, 3}, (False, False, False))])
def test_a_three_winding_transformer_at_isolated_buses(isolated, connected, tmp_path):
    """One winding at an isolated bus is written open, the other two carrying power; with two, the
    transformer is written disconnected."""
    def edit(data):
        for record in data["buses"]:
            if record["id"] in isolated:
                record["kind"] = "ISOLATED"
    peer, _ = written(edited(THREE_WINDING, edit), tmp_path)
    solve(peer, "VL1")
    transformer = peer.get_3_windings_transformers().iloc[0]
    assert (transformer.connected1, transformer.connected2, transformer.connected3) == connected

    reference = pp.network.load(str(THREE_WINDING))
    reference.update_loads(id=[f"L{bus}" for bus in sorted(isolated)], connected=[False] * len(isolated))
    reference.update_3_windings_transformers(id="T3", connected1=connected[0], connected2=connected[1],
                                             connected3=connected[2])
    solve(reference, "VL1")
    ours, theirs = voltages(peer), voltages(reference)
    assert sorted(ours) == sorted(theirs)
    for level, v in theirs.items():
        assert ours[level] == pytest.approx(v, abs=1e-9), level
    loads = peer.get_loads()
    assert not loads.loc[loads.name.isin([f"L{bus}" for bus in isolated]), "connected"].any()
