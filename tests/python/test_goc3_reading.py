"""GO Challenge 3 reading: a problem document becomes an AC SCUC instance whose inputs are the
document's values, a folder holding a problem and a solution becomes an AC SCUC solution, the
solution writes back to the same bytes, and one-member edits are refused with exact messages."""

import copy
import json
import pathlib
import shutil

import pytest

import kelvane._kelvane as native
from test_scuc_documents import view_value

K = native._KelModule
CASE = pathlib.Path(__file__).resolve().parents[1] / "data" / "goc3" / "case"
PROBLEM = json.loads((CASE / "problem.json").read_text())
SOLUTION = json.loads((CASE / "solution.json").read_text())

RESERVE_OFFERS = [("p_reg_res_up_cost", "regulation_up"), ("p_reg_res_down_cost", "regulation_down"),
                  ("p_syn_res_cost", "synchronized"), ("p_nsyn_res_cost", "nonsynchronized"),
                  ("p_ramp_res_up_online_cost", "ramping_up_online"),
                  ("p_ramp_res_down_online_cost", "ramping_down_online"),
                  ("p_ramp_res_up_offline_cost", "ramping_up_offline"),
                  ("p_ramp_res_down_offline_cost", "ramping_down_offline"),
                  ("q_res_up_cost", "reactive_up"), ("q_res_down_cost", "reactive_down")]
RESERVE_LIMITS = [("p_reg_res_up_ub", "regulation_up"), ("p_reg_res_down_ub", "regulation_down"),
                  ("p_syn_res_ub", "synchronized"), ("p_nsyn_res_ub", "nonsynchronized"),
                  ("p_ramp_res_up_online_ub", "ramping_up_online"),
                  ("p_ramp_res_down_online_ub", "ramping_down_online"),
                  ("p_ramp_res_up_offline_ub", "ramping_up_offline"),
                  ("p_ramp_res_down_offline_ub", "ramping_down_offline")]


def cid(kind, uid):
    return {"component_type": kind, "local_id": uid}


def expected_inputs(doc):
    """The AC SCUC inputs a problem document states, worked out from its JSON alone."""
    net, ts = doc["network"], doc["time_series_input"]
    series = {s["uid"]: s for s in ts["simple_dispatchable_device"]}
    floats = lambda xs: [float(x) for x in xs]  # noqa: E731
    devices = []
    for d in net["simple_dispatchable_device"]:
        s = series[d["uid"]]
        consumer = d["device_type"] == "consumer"
        if d["q_linear_cap"]:
            cap = {"kind": "linear", "reactive_power_at_zero_active_power": float(d["q_0"]), "slope": float(d["beta"])}
        elif d["q_bound_cap"]:
            cap = {"kind": "bounded", "reactive_power_at_zero_active_power_min": float(d["q_0_lb"]),
                   "reactive_power_at_zero_active_power_max": float(d["q_0_ub"]),
                   "slope_min": float(d["beta_lb"]), "slope_max": float(d["beta_ub"])}
        else:
            cap = {"kind": "none"}
        periods = []
        for t in range(ts["general"]["time_periods"]):
            periods.append({
                "on_status_min": bool(s["on_status_lb"][t]), "on_status_max": bool(s["on_status_ub"][t]),
                "active_power_min": float(s["p_lb"][t]), "active_power_max": float(s["p_ub"][t]),
                "reactive_power_min": float(s["q_lb"][t]), "reactive_power_max": float(s["q_ub"][t]),
                "energy_cost_blocks": [{"marginal_cost": float(c), "block_size": float(p)} for c, p in s["cost"][t]],
                "reserve_costs": {name: float(s[member][t]) for member, name in RESERVE_OFFERS},
            })
        devices.append({
            "id": cid("load" if consumer else "generator", d["uid"]),
            "kind": "consumer" if consumer else "producer",
            "on_cost": float(d["on_cost"]), "startup_cost": float(d["startup_cost"]),
            "startup_cost_adjustments": [{"cost": float(c), "maximum_down_time": float(m)}
                                         for c, m in d["startup_states"]],
            "shutdown_cost": float(d["shutdown_cost"]),
            "startup_limits": [{"start_time": float(a), "end_time": float(b), "maximum_startups": n}
                               for a, b, n in d["startups_ub"]],
            "energy_upper_bounds": [dict(zip(("start_time", "end_time", "energy"), floats(r)))
                                    for r in d["energy_req_ub"]],
            "energy_lower_bounds": [dict(zip(("start_time", "end_time", "energy"), floats(r)))
                                    for r in d["energy_req_lb"]],
            "minimum_up_time": float(d["in_service_time_lb"]), "minimum_down_time": float(d["down_time_lb"]),
            "ramp_limits": {"up": float(d["p_ramp_up_ub"]), "down": float(d["p_ramp_down_ub"]),
                            "startup": float(d["p_startup_ramp_ub"]), "shutdown": float(d["p_shutdown_ramp_ub"])},
            "reserve_limits": {name: float(d[member]) for member, name in RESERVE_LIMITS},
            "initial_on_status": bool(d["initial_status"]["on_status"]),
            "initial_commitment": {"accumulated_up_time": float(d["initial_status"]["accu_up_time"]),
                                   "accumulated_down_time": float(d["initial_status"]["accu_down_time"])},
            "reactive_capability": cap,
            "periods": periods,
        })
    zone_buses = lambda member, uid: [cid("bus", b["uid"]) for b in net["bus"] if uid in b[member]]  # noqa: E731
    active_series = {z["uid"]: z for z in ts["active_zonal_reserve"]}
    reactive_series = {z["uid"]: z for z in ts["reactive_zonal_reserve"]}
    kinds = {**{x["uid"]: "branch" for x in net["ac_line"]},
             **{x["uid"]: "transformer" for x in net["two_winding_transformer"]},
             **{x["uid"]: "hvdc" for x in net["dc_line"]}}
    return {
        "interval_durations": floats(ts["general"]["interval_duration"]),
        "devices": devices,
        "shunts": [{"id": cid("shunt", s["uid"]), "conductance_per_step": float(s["gs"]),
                    "susceptance_per_step": float(s["bs"]), "step_min": s["step_lb"], "step_max": s["step_ub"],
                    "initial_step": s["initial_status"]["step"]} for s in net["shunt"]],
        "branch_switching_costs": [{"id": cid(kind, x["uid"]), "connection_cost": float(x["connection_cost"]),
                                    "disconnection_cost": float(x["disconnection_cost"])}
                                   for kind, section in (("branch", "ac_line"), ("transformer", "two_winding_transformer"))
                                   for x in net[section]],
        "transformer_controls": [{"id": cid("transformer", x["uid"]), "tap_ratio_min": float(x["tm_lb"]),
                                  "tap_ratio_max": float(x["tm_ub"]), "phase_shift_min": float(x["ta_lb"]),
                                  "phase_shift_max": float(x["ta_ub"])} for x in net["two_winding_transformer"]],
        "active_reserve_zones": [{
            "id": cid("active_reserve_zone", z["uid"]), "buses": zone_buses("active_reserve_uids", z["uid"]),
            "regulation_up_requirement_fraction": float(z["REG_UP"]),
            "regulation_down_requirement_fraction": float(z["REG_DOWN"]),
            "synchronized_requirement_fraction": float(z["SYN"]),
            "nonsynchronized_requirement_fraction": float(z["NSYN"]),
            "ramping_up_requirement": floats(active_series[z["uid"]]["RAMPING_RESERVE_UP"]),
            "ramping_down_requirement": floats(active_series[z["uid"]]["RAMPING_RESERVE_DOWN"]),
            "regulation_up_violation_cost": float(z["REG_UP_vio_cost"]),
            "regulation_down_violation_cost": float(z["REG_DOWN_vio_cost"]),
            "synchronized_violation_cost": float(z["SYN_vio_cost"]),
            "nonsynchronized_violation_cost": float(z["NSYN_vio_cost"]),
            "ramping_up_violation_cost": float(z["RAMPING_RESERVE_UP_vio_cost"]),
            "ramping_down_violation_cost": float(z["RAMPING_RESERVE_DOWN_vio_cost"]),
        } for z in net["active_zonal_reserve"]],
        "reactive_reserve_zones": [{
            "id": cid("reactive_reserve_zone", z["uid"]), "buses": zone_buses("reactive_reserve_uids", z["uid"]),
            "reactive_up_requirement": floats(reactive_series[z["uid"]]["REACT_UP"]),
            "reactive_down_requirement": floats(reactive_series[z["uid"]]["REACT_DOWN"]),
            "reactive_up_violation_cost": float(z["REACT_UP_vio_cost"]),
            "reactive_down_violation_cost": float(z["REACT_DOWN_vio_cost"]),
        } for z in net["reactive_zonal_reserve"]],
        "contingencies": [{"id": cid("contingency", c["uid"]), "components": [cid(kinds[u], u) for u in c["components"]]}
                          for c in doc["reliability"]["contingency"]],
        "violation_costs": {"active_power_balance": float(net["violation_cost"]["p_bus_vio_cost"]),
                            "reactive_power_balance": float(net["violation_cost"]["q_bus_vio_cost"]),
                            "branch_thermal_limit": float(net["violation_cost"]["s_vio_cost"]),
                            "energy_requirement": float(net["violation_cost"]["e_vio_cost"])},
    }


def write_case(folder, problem=None, solution=None, problem_bytes=None):
    folder.mkdir(parents=True, exist_ok=True)
    if problem is not None or problem_bytes is not None:
        data = problem_bytes if problem_bytes is not None else json.dumps(problem).encode()
        (folder / "problem.json").write_bytes(data)
    if solution is not None:
        (folder / "solution.json").write_text(json.dumps(solution))
    return folder


def refusal(path, fmt=None):
    with pytest.raises(native.KelvaneError) as raised:
        K._parse_path(str(path), fmt)
    code = raised.value.code
    text = str(raised.value)
    assert text.startswith(code + ": ")
    return code, text[len(code) + 2:]


def test_problem_reads_as_instance_with_the_document_inputs():
    module = K._parse_path(str(CASE / "problem.json"))
    assert module._type_name == "kelvane.AcScucInstance"
    assert view_value(module._ac_scuc_inputs()) == expected_inputs(PROBLEM)
    # `season` and `net_load` stand in the document in that order and are named in list order.
    assert [(d.code, d.message) for d in module.diagnostics] == [
        ("READ.GOC3.RETAINED_SOURCE_ONLY", "optional network.general fields retained in source only: season, net_load")]


def test_network_of_the_problem(tmp_path):
    network = K._parse_path(str(CASE / "problem.json"))._balanced_calculation_network()
    artifact = K.from_balanced_network(network)._serialize_memory()["artifacts"][0]["data"]
    doc = json.loads(artifact)["value"]["data"]
    base = PROBLEM["network"]["general"]["base_norm_mva"]
    assert [b["uid"] for b in doc["buses"]] == ["bus_0", "bus_1", "bus_2"]
    assert [b["id"] for b in doc["buses"]] == [1, 2, 3]
    generator, = doc["generators"]
    blocks = PROBLEM["time_series_input"]["simple_dispatchable_device"][0]["cost"][0]
    points, x, y = [0.0, 0.0], 0.0, 0.0
    for cost, size in blocks:
        x, y = x + size * base, y + size * cost
        points += [x, y]
    assert generator["cost"]["coeffs"] == pytest.approx(points)
    assert generator["pmax"] == pytest.approx(base * 0.75)
    load, = doc["loads"]
    assert (load["p"], load["q"]) == pytest.approx((70.0, 20.0))
    assert [b["uid"] for b in doc["branches"]] == ["line_1", "xf_1"]
    link, = doc["hvdc"]
    assert (link["pmin"], link["pmax"], link["pf"], link["pt"]) == pytest.approx((-50.0, 50.0, 10.0, -10.0))


def test_byte_order_mark_reads_like_the_plain_file(tmp_path):
    data = (CASE / "problem.json").read_bytes()
    path = tmp_path / "bom" / "problem.json"
    write_case(path.parent, problem_bytes=b"\xef\xbb\xbf" + data)
    plain = K._parse_path(str(CASE / "problem.json"))
    marked = K._parse_path(str(path))
    assert view_value(marked._ac_scuc_inputs()) == view_value(plain._ac_scuc_inputs())


def test_pair_reads_as_solution_and_writes_back_the_same_bytes(tmp_path):
    module = K._parse_path(str(CASE))
    assert module._type_name == "kelvane.AcScucSolution"
    report = module._emit_memory("goc3-json")
    artifact, = report["artifacts"]
    assert (artifact["name"], report["layout"]) == ("case", "file") and report["diagnostics"] == []
    text = artifact["data"].decode() if isinstance(artifact["data"], bytes) else artifact["data"]
    assert json.loads(text) == SOLUTION
    # Integral floats keep ".0"; statuses and steps stay integers.
    assert '"vm": [\n          1.0,' in text and '"step": [\n          1,' in text
    # Read the problem with the written artifact and write again: the same bytes.
    folder = tmp_path / "again"
    folder.mkdir()
    shutil.copy(CASE / "problem.json", folder / "problem.json")
    (folder / "solution.json").write_text(text)
    again = K._parse_path(str(folder))._emit_memory("goc3-json")
    assert again["artifacts"][0]["data"] == artifact["data"]


def test_start_up_and_shut_down_follow_the_on_status():
    outputs = K._parse_path(str(CASE))._ac_scuc_solution_device_outputs()
    initial = [bool(d["initial_status"]["on_status"]) for d in PROBLEM["network"]["simple_dispatchable_device"]]
    on = [[bool(d["on_status"][t]) for d in SOLUTION["time_series_output"]["simple_dispatchable_device"]]
          for t in range(2)]
    before = [initial] + on[:-1]
    startup = [[now and not was for now, was in zip(row, prev)] for row, prev in zip(on, before)]
    shutdown = [[was and not now for now, was in zip(row, prev)] for row, prev in zip(on, before)]
    assert [list(r) for r in outputs.startup_status] == startup
    assert [list(r) for r in outputs.shutdown_status] == shutdown


def drop(path):
    def edit(doc):
        *parents, last = path
        target = doc
        for key in parents:
            target = target[key]
        del target[last]
    return edit


def put(path, value):
    def edit(doc):
        *parents, last = path
        target = doc
        for key in parents:
            target = target[key]
        target[last] = value
    return edit


PROBLEM_REFUSALS = [
    (put(["metadata"], {}), "READ.GOC3.INVALID_DOCUMENT", "`root` contains unknown field `metadata`"),
    (drop(["network", "violation_cost", "e_vio_cost"]), "READ.GOC3.INVALID_DOCUMENT",
     "missing required `network.violation_cost.e_vio_cost`"),
    (put(["network", "violation_cost", "s_vio_cost"], -1), "READ.GOC3.INVALID_DOCUMENT",
     "`network.violation_cost.s_vio_cost` must be nonnegative"),
    (put(["network", "general", "season"], 3), "READ.GOC3.INVALID_DOCUMENT",
     "required `network.general.season` has the wrong JSON type or value"),
    (put(["time_series_input", "general", "time_periods"], 0), "READ.GOC3.INVALID_DOCUMENT",
     "`time_series_input.general.time_periods` must be greater than zero"),
    (put(["time_series_input", "general", "time_periods"], 10 ** 12), "READ.GOC3.INVALID_DOCUMENT",
     "`time_series_input.general.interval_duration` has 2 periods; expected 1000000000000"),
    (put(["time_series_input", "general", "interval_duration"], [1, 0]), "READ.GOC3.INVALID_DOCUMENT",
     "`time_series_input.general.interval_duration` values must be greater than zero"),
    (put(["reliability"], []), "READ.GOC3.INVALID_DOCUMENT", "missing required object `reliability`"),
    (put(["network", "bus", 1, "initial_status", "vm"], 1.2), "READ.GOC3.INVALID_DOCUMENT",
     "`network.bus[bus_1]` requires vm_lb <= initial_status.vm <= vm_ub; found 0.9, 1.2, 1.1"),
    (put(["network", "shunt", 0, "step_ub"], 1.0), "READ.GOC3.INVALID_DOCUMENT",
     "required `network.shunt[sh_1].step_ub` has the wrong JSON type or value"),
    (put(["network", "shunt", 0, "uid"], "bus_1"), "READ.GOC3.INVALID_DOCUMENT",
     "component uid `bus_1` is repeated at `network.bus[bus_1]` and `network.shunt[bus_1]`"),
    (put(["time_series_input", "simple_dispatchable_device", 1, "uid"], "load_2"), "READ.GOC3.INVALID_DOCUMENT",
     "`network.simple_dispatchable_device` and `time_series_input.simple_dispatchable_device` uid sets differ; "
     "missing time series [\"load_1\"], extra time series [\"load_2\"]"),
    (put(["network", "general", "base_norm_mva"], "100"), "PARSE.SOURCE.MALFORMED",
     "/problem.json: GO Challenge 3 JSON read error: missing required number `network.general.base_norm_mva`"),
    (put(["network", "ac_line", 0, "to_bus"], "bus_9"), "PARSE.SOURCE.MALFORMED",
     "/problem.json: GO Challenge 3 JSON read error: unknown bus uid `bus_9`"),
    (put(["network", "general", "base_norm_mva"], 0), "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA",
     "/problem.json: base MVA must be a positive, finite number, got 0"),
]


@pytest.mark.parametrize("edit, code, message", PROBLEM_REFUSALS)
def test_one_member_edits_of_the_problem_are_refused(tmp_path, edit, code, message):
    doc = copy.deepcopy(PROBLEM)
    edit(doc)
    got_code, got_message = refusal(write_case(tmp_path / "case", doc) / "problem.json")
    assert got_code == code
    # The network part's messages begin with the buffer's name (the path given).
    assert got_message.endswith(message) if message.startswith("/") else got_message == message


@pytest.mark.parametrize("data, where", [
    (b'{"network": {}, "time_series_input": {}, "reliability": {},}', "trailing comma at line 1 column 60"),
    ((CASE / "problem.json").read_bytes().replace(b"Winter", b"Wint\xffr"), "invalid unicode code point at line 4 column 19"),
])
def test_problem_that_is_not_json_names_line_and_column(tmp_path, data, where):
    folder = write_case(tmp_path / "case", problem_bytes=data)
    code, message = refusal(folder / "problem.json", "goc3-json")
    assert (code, message) == ("PARSE.GOC3.MALFORMED", f"{folder / 'problem.json'}: {where}")


SOLUTION_REFUSALS = [
    (lambda s: s["time_series_output"]["bus"].pop(), "READ.GOC3.INVALID_DOCUMENT",
     "bus omits required uid `bus_2`"),
    (lambda s: s["time_series_output"]["bus"].append(copy.deepcopy(s["time_series_output"]["bus"][0])),
     "READ.GOC3.INVALID_DOCUMENT", "bus contains duplicate uid `bus_0`"),
    (lambda s: s["time_series_output"]["shunt"][0].update(uid="other_problem"), "READ.GOC3.INVALID_DOCUMENT",
     "shunt names unknown uid `other_problem`"),
    (lambda s: s["time_series_output"]["dc_line"][0]["pdc_fr"].append(0.0), "READ.GOC3.INVALID_DOCUMENT",
     "dc_line uid `dc_1` field `pdc_fr` carries 3 values; the instance states 2 intervals"),
    (lambda s: s["time_series_output"]["ac_line"][0]["on_status"].__setitem__(0, 2), "PARSE.GOC3.MALFORMED", None),
    (lambda s: s.update(extra=1), "PARSE.GOC3.MALFORMED", None),
]


@pytest.mark.parametrize("edit, code, message", SOLUTION_REFUSALS)
def test_solutions_that_do_not_name_the_problem_elements_are_refused(tmp_path, edit, code, message):
    solution = copy.deepcopy(SOLUTION)
    edit(solution)
    folder = write_case(tmp_path / "case", solution=solution)
    shutil.copy(CASE / "problem.json", folder / "problem.json")
    got_code, got_message = refusal(folder)
    assert got_code == code
    if message is None:
        assert got_message.startswith("solution.json: ") and " at line 1 column " in got_message
    else:
        assert got_message == message


def test_solution_alone_asks_for_its_problem(tmp_path):
    folder = write_case(tmp_path / "case", solution=SOLUTION)
    assert refusal(folder)[0] == "READ.GOC3.PROBLEM_REQUIRED"


@pytest.mark.parametrize("solution", [5, [], "solution", None], ids=["number", "empty array", "text", "null"])
def test_a_solution_file_without_solution_roots_is_reported(tmp_path, solution):
    folder = write_case(tmp_path / "case", problem=PROBLEM)
    (folder / "solution.json").write_text(json.dumps(solution))
    module = K._parse_path(str(folder))
    assert module._type_name == "kelvane.AcScucInstance"
    passed = [d.message for d in module.diagnostics if "was not read" in d.message]
    assert passed == ["GO Challenge 3 source file `solution.json` holds neither the problem nor the solution roots; "
                      "it was not read"]
    assert [d.code for d in module.diagnostics if d.message in passed] == ["READ.GOC3.RETAINED_SOURCE_ONLY"]


def test_a_positional_solution_reads_as_its_first_root_and_is_reported(tmp_path):
    # A top-level array names the roots by position, so one element is a `network` root alone.
    folder = write_case(tmp_path / "case", problem=PROBLEM)
    (folder / "solution.json").write_text(json.dumps([SOLUTION["time_series_output"]]))
    module = K._parse_path(str(folder))
    assert module._type_name == "kelvane.AcScucInstance"
    assert any("`solution.json` holds neither" in d.message for d in module.diagnostics)
    # The pair still reads as a solution, and then nothing is reported.
    paired = K._parse_path(str(write_case(tmp_path / "pair", problem=PROBLEM, solution=SOLUTION)))
    assert paired._type_name == "kelvane.AcScucSolution"
    assert not any("was not read" in d.message for d in paired.diagnostics)
