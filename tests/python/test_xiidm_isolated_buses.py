"""What stands at a bus out of service (of kind ISOLATED) in an XIIDM or JIIDM write: an IIDM bus has
no status, so its ends are written disconnected there, and pypowsybl 1.16.1's load flow of the write
leaves the bus dead, as pandapower 3.5.6 leaves out a bus of MATPOWER type 4."""

import json
import pathlib

import numpy as np
import pandapower as pdp
from pandapower.converter.pypower.from_ppc import from_ppc
import pypowsybl as pp
import pytest

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
PUBLIC = DATA / "public" / "xiidm"
THREE_WINDING = DATA / "xiidm" / "three_winding_tap_changers.xiidm"

# Bus 4 is isolated and holds a generator in service and a load (which the MATPOWER reader takes out
# of service); the branches 3-4 and 4-1 are in service (without charging: pandapower would keep a line's charging at its live end).
BUS = [[1, 3, 0, 0, 0, 0, 1, 1.02, 0, 110, 1, 1.1, 0.9],
       [2, 1, 30, 10, 0, 5, 1, 1, 0, 110, 1, 1.1, 0.9],
       [3, 2, 20, 5, 0, 0, 1, 1, 0, 110, 1, 1.1, 0.9],
       [4, 4, 15, 5, 0, 0, 1, 1, 0, 110, 1, 1.1, 0.9]]
GEN = [[1, 0, 0, 300, -300, 1.02, 100, 1, 300, 0], [3, 10, 0, 50, -50, 1.01, 100, 1, 50, 0],
       [4, 10, 0, 50, -50, 1.0, 100, 1, 50, 0]]
BRANCH = [[1, 2, 0.01, 0.05, 0.02, 100, 100, 100, 0, 0, 1, -360, 360],
          [2, 3, 0.02, 0.06, 0.03, 100, 100, 100, 0, 0, 1, -360, 360],
          [3, 4, 0.01, 0.04, 0.0, 100, 100, 100, 0, 0, 1, -360, 360],
          [4, 1, 0.01, 0.04, 0.0, 100, 100, 100, 0, 0, 1, -360, 360]]
EXTENSIONS = {"xiidm": "xiidm", "jiidm": "jiidm"}
ISOLATED_NOTE = ("1 isolated bus(es) written without status: an IIDM bus carries none, they read back as PQ buses; the "
                 "{} element(s) in service at them were written disconnected there, so that no bus out of service is "
                 "energised")


def matpower_text():
    rows = lambda table: "; ".join(" ".join(str(x) for x in row) for row in table)
    return (f"function mpc = isolated\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [{rows(BUS)}];\n"
            f"mpc.gen = [{rows(GEN)}];\nmpc.branch = [{rows(BRANCH)}];\n")


def runpp_voltages():
    """pandapower's per-unit voltages of the case, by bus index (NaN where it leaves a bus out)."""
    ppc = {"version": "2", "baseMVA": 100.0, "bus": np.array(BUS, float), "gen": np.array(GEN, float),
           "branch": np.array(BRANCH, float)}
    net = from_ppc(ppc, f_hz=50, validate_conversion=False)
    pdp.runpp(net, tolerance_mva=1e-10)
    return net.res_bus.vm_pu


def solve(peer):
    parameters = pp.loadflow.Parameters(distributed_slack=False, component_mode=pp.loadflow.ComponentMode.ALL_CONNECTED,
                                        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12"})
    statuses = {r.status for r in pp.loadflow.run_ac(peer, parameters)}
    assert pp.loadflow.ComponentStatus.CONVERGED in statuses
    assert pp.loadflow.ComponentStatus.FAILED not in statuses
    return peer


def load_flow(handle, target, tmp_path):
    out = tmp_path / f"written.{EXTENSIONS[target]}"
    diagnostics = handle._emit_path(target, str(out))["diagnostics"]
    return solve(pp.network.load(str(out))), [d.message for d in diagnostics]


def voltages_by_level(peer):
    buses = peer.get_buses()
    nominal = peer.get_voltage_levels()["nominal_v"]
    return {level: v / nominal[level] for level, v in zip(buses.voltage_level_id, buses.v_mag)}


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_an_isolated_bus_stays_dead_in_the_peer(target, tmp_path):
    """Before, its generator and branches stayed connected: the peer energised it."""
    handle = K._parse_memory(matpower_text().encode(), "case.m", None)
    peer, notes = load_flow(handle, target, tmp_path)
    assert ISOLATED_NOTE.format(3) in notes
    assert not peer.get_generators().loc["bus-4-2", "connected"]
    assert not peer.get_loads().loc["bus-4", "connected"]
    lines = peer.get_lines()
    assert not lines.loc[["3-4", "4-1"], ["connected1", "connected2"]].to_numpy().any()
    assert lines.loc[["1-2", "2-3"], ["connected1", "connected2"]].to_numpy().all()

    expected = runpp_voltages()
    ours = voltages_by_level(peer)
    assert np.isnan(expected[4]) and np.isnan(ours.get("kelvane-vl-4", np.nan))
    for bus in (1, 2, 3):
        assert ours[f"kelvane-vl-{bus}"] == pytest.approx(expected[bus], abs=1e-6)


def edited(path, edit):
    handle = K._parse_path(str(path))
    stored = json.loads(handle._serialize_memory()["artifacts"][0]["data"])
    edit(stored["value"]["data"])
    return K._deserialize_memory(json.dumps(stored).encode())


def isolate(bus):
    def edit(data):
        next(record for record in data["buses"] if record["id"] == bus)["kind"] = "ISOLATED"
    return edit


def test_a_bus_breaker_hierarchy_writes_the_ends_at_an_isolated_bus_disconnected(tmp_path):
    """PowSyBl's Eurostag tutorial with its load bus isolated: the load and the transformer feeding it
    are written disconnected, and the peer serves no load."""
    peer, notes = load_flow(edited(PUBLIC / "eurostag_tutorial_v1_17.xiidm", isolate(4)), "xiidm", tmp_path)
    assert ISOLATED_NOTE.format(2) in notes
    assert not peer.get_loads().loc["LOAD", "connected"]
    transformer = peer.get_2_windings_transformers().loc["NHV2_NLOAD"]
    assert not transformer.connected1 and not transformer.connected2
    assert np.isnan(voltages_by_level(peer).get("VLLOAD", np.nan))


def test_a_node_breaker_end_at_an_isolated_bus_is_reported(tmp_path):
    """A node-breaker terminal connects through its level's switches, which the writer does not open:
    the ends at an isolated bus (a load, a static var compensator and a line) stay connected, with a
    finding that counts them."""
    handle = edited(PUBLIC / "four_substations_nb_v1_17.xiidm", isolate(5))
    notes = [d.message for d in handle._emit_memory("xiidm")["diagnostics"]]
    assert [n for n in notes if "isolated" in n] == [
        "1 isolated bus(es) written without status: an IIDM bus carries none, they read back as PQ buses",
        "3 element(s) in service at isolated buses written connected: their terminal is at a node-breaker node, which "
        "connects through the level's switches, first `LD6`"]


@pytest.mark.parametrize("isolated, connected", [({3}, (True, True, False)), ({2, 3}, (False, False, False))])
def test_a_three_winding_transformer_at_isolated_buses(isolated, connected, tmp_path):
    """One winding at an isolated bus is written open, the other two carrying power; with two, the
    transformer is written disconnected. pypowsybl solves the write as it solves the source with the
    same ends disconnected by its own API."""
    def edit(data):
        for record in data["buses"]:
            if record["id"] in isolated:
                record["kind"] = "ISOLATED"
    peer, _ = load_flow(edited(THREE_WINDING, edit), "xiidm", tmp_path)
    transformer = peer.get_3_windings_transformers().loc["T3"]
    assert (transformer.connected1, transformer.connected2, transformer.connected3) == connected

    reference = pp.network.load(str(THREE_WINDING))
    reference.update_loads(id=[f"L{bus}" for bus in sorted(isolated)], connected=[False] * len(isolated))
    reference.update_3_windings_transformers(id="T3", connected1=connected[0], connected2=connected[1],
                                             connected3=connected[2])
    solve(reference)
    for name in ("VL1", "VL2", "VL3"):
        ours, theirs = voltages_by_level(peer).get(name, np.nan), voltages_by_level(reference).get(name, np.nan)
        assert ours == pytest.approx(theirs, abs=1e-9, nan_ok=True), name
    assert not peer.get_loads().loc[[f"L{bus}" for bus in isolated], "connected"].any()
