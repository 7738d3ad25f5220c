"""GO Challenge 3 reading beside the peer GO-3-data-model (`datamodel`, which needs pydantic < 2
and so lives only in the benchmark environment; these tests skip without it): the peer loads every
problem we read and agrees with us on the horizon, the devices, the switching costs and the
contingencies; it loads the solution we write; and what it refuses, we refuse too."""

import copy
import json

import pytest

import kelvane._kelvane as native
from goc3_cases import FIXTURE, fixture, tiled_problem, zero_solution

import datamodel.input.data as peer_input
import datamodel.output.data as peer_output

K = native._KelModule


def write(folder, problem, solution=None):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "problem.json").write_text(json.dumps(problem))
    if solution is not None:
        (folder / "solution.json").write_text(json.dumps(solution))
    return folder


def ours(path):
    """Our reading of a problem: the inputs' view and the network's stored document."""
    module = K._parse_path(str(path))
    network = module._balanced_calculation_network()
    doc = json.loads(K.from_balanced_network(network)._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    return module._ac_scuc_inputs(), doc


@pytest.mark.parametrize("k, intervals", [(1, 2), (4, 24)])
def test_peer_agrees_with_our_reading(tmp_path, k, intervals):
    problem = fixture() if k == 1 else tiled_problem(k, intervals)
    path = write(tmp_path / "case", problem) / "problem.json"
    inputs, network = ours(path)
    peer = peer_input.InputDataFile.load(str(path))

    assert list(inputs.interval_durations) == list(peer.time_series_input.general.interval_duration)
    assert len(inputs.interval_durations) == peer.time_series_input.general.time_periods

    bus_uid = {b["id"]: b["uid"] for b in network["buses"]}
    our_bus = {g["uid"]: bus_uid[g["bus"]] for g in network["generators"]}
    our_bus.update({l["uid"]: bus_uid[l["bus"]] for l in network["loads"]})
    peer_series = {s.uid: s for s in peer.time_series_input.simple_dispatchable_device}
    peer_devices = peer.network.simple_dispatchable_device
    assert [d.id.local_id for d in inputs.devices] == [d.uid for d in peer_devices]
    for device, peer_device in zip(inputs.devices, peer_devices):
        assert our_bus[device.id.local_id] == peer_device.bus
        assert device.kind == peer_device.device_type
        assert int(device.initial_on_status) == peer_device.initial_status.on_status
        blocks = [len(p.energy_cost_blocks) for p in device.periods]
        assert blocks == [len(period) for period in peer_series[peer_device.uid].cost]

    peer_costs = [(x.uid, x.connection_cost, x.disconnection_cost)
                  for x in list(peer.network.ac_line) + list(peer.network.two_winding_transformer)]
    assert [(c.id.local_id, c.connection_cost, c.disconnection_cost) for c in inputs.branch_switching_costs] == peer_costs
    assert [(c.id.local_id, [x.local_id for x in c.components]) for c in inputs.contingencies] == [
        (c.uid, list(c.components)) for c in peer.reliability.contingency]


def test_peer_loads_the_solutions_we_write(tmp_path):
    for name, problem in (("fixture", fixture()), ("tiled", tiled_problem(3, 24))):
        solution = zero_solution(problem) if name == "tiled" else None
        folder = write(tmp_path / name, problem, solution)
        if solution is None:
            (folder / "solution.json").write_text((FIXTURE.parent / "solution.json").read_text())
        artifact = K._parse_path(str(folder))._emit_memory("goc3-json")["artifacts"][0]["data"]
        written = tmp_path / f"{name}_written.json"
        written.write_bytes(artifact if isinstance(artifact, bytes) else artifact.encode())
        loaded = peer_output.OutputDataFile.load(str(written))
        assert len(loaded.time_series_output.bus) == len(problem["network"]["bus"])


def drop(section, member):
    def edit(doc):
        del doc["network"][section][member]
    return edit


def retype(path, value):
    def edit(doc):
        target = doc
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return edit


EDITS = [
    drop("violation_cost", "e_vio_cost"),
    drop("general", "base_norm_mva"),
    retype(["network", "violation_cost", "p_bus_vio_cost"], "high"),
    retype(["network", "bus", 0, "vm_ub"], None),
    retype(["time_series_input", "general", "time_periods"], "2"),
    retype(["network", "shunt", 0, "step_ub"], "2"),
    retype(["network", "ac_line", 0, "additional_shunt"], "no"),
    retype(["reliability", "contingency", 0, "components"], "line_1"),
]


@pytest.mark.parametrize("edit", EDITS)
def test_what_the_peer_refuses_we_refuse(tmp_path, edit):
    problem = copy.deepcopy(fixture())
    edit(problem)
    path = write(tmp_path / "case", problem) / "problem.json"
    with pytest.raises(Exception):
        peer_input.InputDataFile.load(str(path))
    with pytest.raises(native.KelvaneError) as raised:
        K._parse_path(str(path))
    assert raised.value.code.split(".")[0] in ("READ", "PARSE")
