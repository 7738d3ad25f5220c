"""GO Challenge 3 cases made from the small fixture: its network tiled k times (every uid suffixed
per copy, reserve zones and contingencies per copy) over a chosen number of intervals, and an
all-zero solution of such a problem."""

import copy
import json
import pathlib

FIXTURE = pathlib.Path(__file__).resolve().parents[1] / "data" / "goc3" / "case" / "problem.json"

SECTIONS = ["bus", "shunt", "simple_dispatchable_device", "ac_line", "two_winding_transformer", "dc_line",
            "active_zonal_reserve", "reactive_zonal_reserve"]
SERIES_SECTIONS = ["simple_dispatchable_device", "active_zonal_reserve", "reactive_zonal_reserve"]
BUS_MEMBERS = ["bus", "fr_bus", "to_bus"]
UID_LISTS = ["active_reserve_uids", "reactive_reserve_uids"]


def fixture():
    return json.loads(FIXTURE.read_text())


def _stretch(values, intervals):
    return [copy.deepcopy(values[t % len(values)]) for t in range(intervals)]


def tiled_problem(k, intervals, base=None):
    """The problem `base` (the fixture by default) with its network repeated `k` times over
    `intervals` intervals; per-interval values repeat the base's in turn."""
    base = base or fixture()
    periods = base["time_series_input"]["general"]["time_periods"]
    out = copy.deepcopy(base)
    net, ts = out["network"], out["time_series_input"]
    for name in SECTIONS:
        net[name] = []
    for name in SERIES_SECTIONS:
        ts[name] = []
    out["reliability"]["contingency"] = []
    ts["general"] = {"time_periods": intervals, "interval_duration": [1.0] * intervals}
    for c in range(k):
        suffix = f"_c{c}"
        for name in SECTIONS:
            for record in base["network"][name]:
                record = copy.deepcopy(record)
                record["uid"] += suffix
                for member in BUS_MEMBERS:
                    if member in record:
                        record[member] += suffix
                for member in UID_LISTS:
                    if member in record:
                        record[member] = [uid + suffix for uid in record[member]]
                if name == "bus" and c > 0:
                    record["type"] = "PQ"
                net[name].append(record)
        for name in SERIES_SECTIONS:
            for record in base["time_series_input"][name]:
                record = copy.deepcopy(record)
                record["uid"] += suffix
                for member, values in list(record.items()):
                    if isinstance(values, list) and len(values) == periods:
                        record[member] = _stretch(values, intervals)
                ts[name].append(record)
        for item in base["reliability"]["contingency"]:
            out["reliability"]["contingency"].append(
                {"uid": item["uid"] + suffix, "components": [uid + suffix for uid in item["components"]]})
    return out


def zero_solution(problem):
    """A solution naming every element of the problem with all-zero values."""
    net = problem["network"]
    zeros = [0.0] * problem["time_series_input"]["general"]["time_periods"]
    off = [0] * len(zeros)
    device_members = ["p_on", "q", "p_reg_res_up", "p_reg_res_down", "p_syn_res", "p_nsyn_res",
                      "p_ramp_res_up_online", "p_ramp_res_down_online", "p_ramp_res_up_offline",
                      "p_ramp_res_down_offline", "q_res_up", "q_res_down"]
    return {"time_series_output": {
        "bus": [{"uid": b["uid"], "vm": zeros, "va": zeros} for b in net["bus"]],
        "shunt": [{"uid": s["uid"], "step": off} for s in net["shunt"]],
        "simple_dispatchable_device": [dict({"uid": d["uid"], "on_status": off}, **{m: zeros for m in device_members})
                                       for d in net["simple_dispatchable_device"]],
        "ac_line": [{"uid": x["uid"], "on_status": off} for x in net["ac_line"]],
        "two_winding_transformer": [{"uid": x["uid"], "tm": zeros, "ta": zeros, "on_status": off}
                                    for x in net["two_winding_transformer"]],
        "dc_line": [{"uid": x["uid"], "pdc_fr": zeros, "qdc_fr": zeros, "qdc_to": zeros} for x in net["dc_line"]],
    }}
