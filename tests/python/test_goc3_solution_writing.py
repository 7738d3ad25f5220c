"""GO Challenge 3 solution writing from an AC SCUC solution module: the one artifact "solution.json",
each element's values under its uid in interval order, the same bytes on every write, and the
refusal of a solution whose tables do not name the network's elements."""

import copy
import json
import pathlib

import pytest

import kelvane._kelvane as native
from test_instance_documents import read
from test_module_documents import render

KINDS = pathlib.Path(__file__).resolve().parents[1] / "data" / "stored" / "kinds"


def scuc_value():
    return json.loads((KINDS / "AcScucSolution.json").read_text())


def module_of(value):
    return read(render({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"}, "value": value}))


def without_loads(value):
    """The fixture with its network loads taken out, so every network device has an input entry."""
    out = copy.deepcopy(value)
    network = out["data"]["instance"]["network"]
    load_uids = {load["uid"] for load in network["loads"]}
    network["loads"] = []
    network["generated_uids"] = [uid for uid in network["generated_uids"] if uid not in load_uids]
    # Every table carries one row per interval, empty rows where the network has no element.
    intervals = len(out["data"]["instance"]["inputs"]["interval_durations"])
    for name in ("dc_line_pdc_fr", "dc_line_qdc_fr", "dc_line_qdc_to"):
        out["data"]["network_outputs"][name] = [[] for _ in range(intervals)]
    return out


def columns(table, k):
    return [row[k] for row in table]


def test_solution_written_under_element_uids():
    value = without_loads(scuc_value())
    module = module_of(value)
    report = module._emit_memory("goc3-json")
    # The one solution document is a file, as the format's own layout has it.
    assert [a["name"] for a in report["artifacts"]] == ["case"] and report["layout"] == "file"
    assert report["diagnostics"] == []
    data = report["artifacts"][0]["data"]
    text = data.decode() if isinstance(data, bytes) else data
    assert text.endswith("}\n") and not text.endswith("\n\n")
    series = json.loads(text)["time_series_output"]
    body = value["data"]
    network, inputs = body["instance"]["network"], body["instance"]["inputs"]
    outputs, devices = body["network_outputs"], body["device_outputs"]
    assert [b["uid"] for b in series["bus"]] == [b["uid"] for b in network["buses"]]
    for k, bus in enumerate(series["bus"]):
        assert bus["vm"] == columns(outputs["bus_vm"], k)
        assert bus["va"] == columns(outputs["bus_va"], k)
    assert [d["uid"] for d in series["simple_dispatchable_device"]] == [d["id"]["local_id"] for d in inputs["devices"]]
    for k, device in enumerate(series["simple_dispatchable_device"]):
        assert device["on_status"] == [int(v) for v in columns(devices["on_status"], k)]
        for name in ("p_on", "q", "q_res_down", "p_ramp_res_down_offline"):
            assert device[name] == columns(devices[name], k)
    lines = [c["id"]["local_id"] for c in inputs["branch_switching_costs"] if c["id"]["component_type"] == "branch"]
    assert [line["uid"] for line in series["ac_line"]] == lines
    assert series["dc_line"] == [] and series["shunt"] == []
    # Integral floats keep their ".0"; the same module writes the same bytes.
    assert "1.0" in text
    assert module._emit_memory("c3")["artifacts"][0]["data"] == data


def test_solution_refused_when_a_network_device_has_no_entry():
    module = module_of(scuc_value())
    with pytest.raises(native.KelvaneError) as raised:
        module._emit_memory("goc3-json")
    assert raised.value.code == "BUILD.SOLUTION.SHAPE_MISMATCH"
    assert str(raised.value).endswith("GOC3 output simple_dispatchable_device table is missing load/bus-2")


def test_solution_written_to_a_file(tmp_path):
    module = module_of(without_loads(scuc_value()))
    target = tmp_path / "out" / "solution.json"
    module._emit_path("goc3-json", str(target))
    assert sorted(p.name for p in target.parent.iterdir()) == ["solution.json"] and target.is_file()
    data = module._emit_memory("goc3-json")["artifacts"][0]["data"]
    expected = data.encode() if isinstance(data, str) else data
    assert target.read_bytes() == expected
