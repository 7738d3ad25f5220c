"""Module documents of AC SCUC instances: a document built over a public case round-trips by both
reading routes, its inputs read back through `_ac_scuc_inputs()`, and the instance checks refuse
inputs that do not fit the network as READ.MODULE.INVALID."""

import copy
import json
import math

import pytest

import kelvane._kelvane as native
from conftest import PUBLIC_DATA
from test_instance_documents import data_first, read, text_of

K = native._KelModule
CASE = "pglib_opf_case118_ieee.m"
INTERVALS = 24
INSTANCE = "kelvane.AcScucInstance"


def component(kind, uid):
    return {"component_type": kind, "local_id": uid}


def reserve(names, scale):
    return {name: scale * (i + 1) for i, name in enumerate(names)}


RESERVE_LIMITS = ["regulation_up", "regulation_down", "synchronized", "nonsynchronized", "ramping_up_online",
                  "ramping_down_online", "ramping_up_offline", "ramping_down_offline"]
RESERVE_COSTS = RESERVE_LIMITS + ["reactive_up", "reactive_down"]
CAPABILITIES = [
    {"kind": "none"},
    {"kind": "linear", "reactive_power_at_zero_active_power": -0.25, "slope": 0.5},
    {"kind": "bounded", "reactive_power_at_zero_active_power_min": -1.0,
     "reactive_power_at_zero_active_power_max": "Infinity", "slope_min": 0.0, "slope_max": 0.75},
]


def device(uid, index):
    p_max = 0.5 + index
    periods = []
    for t in range(INTERVALS):
        periods.append({
            "on_status_min": t == 0 and index % 2 == 0,
            "on_status_max": True,
            "active_power_min": 0.0,
            "active_power_max": p_max + t / 8,
            "reactive_power_min": -p_max,
            "reactive_power_max": p_max,
            "energy_cost_blocks": [{"marginal_cost": 10.0 + index, "block_size": p_max / 2},
                                   {"marginal_cost": "Infinity", "block_size": p_max / 2}],
            "reserve_costs": reserve(RESERVE_COSTS, 0.125),
        })
    return {
        "id": component("generator", uid),
        "kind": "producer",
        "on_cost": "Infinity" if index % 3 == 0 else 1.5 * index,
        "startup_cost": 100.0,
        "startup_cost_adjustments": [{"cost": -10.0, "maximum_down_time": 4.0}],
        "shutdown_cost": 0.0,
        "startup_limits": [{"start_time": 0.0, "end_time": 24.0, "maximum_startups": index % 4}],
        "energy_upper_bounds": [{"start_time": 0.0, "end_time": 12.0, "energy": "Infinity"}],
        "energy_lower_bounds": [],
        "minimum_up_time": 2.0,
        "minimum_down_time": 1.0,
        "ramp_limits": {"up": p_max, "down": p_max, "startup": p_max, "shutdown": p_max},
        "reserve_limits": reserve(RESERVE_LIMITS, 0.5),
        "initial_on_status": index % 2 == 1,
        "initial_commitment": {"accumulated_up_time": float(index % 5), "accumulated_down_time": 0.0},
        "reactive_capability": CAPABILITIES[index % 3],
        "periods": periods,
    }


def scuc_inputs(network):
    buses = [component("bus", bus["uid"]) for bus in network["buses"]]
    branches = [branch["uid"] for branch in network["branches"]]
    return {
        "interval_durations": [1.0] * (INTERVALS - 1) + [0.25],
        "devices": [device(g["uid"], i) for i, g in enumerate(network["generators"])],
        "shunts": [],
        "branch_switching_costs": [{"id": component("branch", uid), "connection_cost": 5.0,
                                    "disconnection_cost": "Infinity"} for uid in branches[:3]],
        "transformer_controls": [],
        "active_reserve_zones": [{
            "id": component("active_reserve_zone", "A1"), "buses": buses,
            "regulation_up_requirement_fraction": 0.1, "regulation_down_requirement_fraction": 0.1,
            "synchronized_requirement_fraction": 0.05, "nonsynchronized_requirement_fraction": 0.0,
            "ramping_up_requirement": [float(t) for t in range(INTERVALS)],
            "ramping_down_requirement": [0.0] * INTERVALS,
            "regulation_up_violation_cost": "Infinity", "regulation_down_violation_cost": 1000.0,
            "synchronized_violation_cost": 1000.0, "nonsynchronized_violation_cost": 1000.0,
            "ramping_up_violation_cost": 1000.0, "ramping_down_violation_cost": 1000.0}],
        "reactive_reserve_zones": [{
            "id": component("reactive_reserve_zone", "R1"), "buses": buses[:5],
            "reactive_up_requirement": [0.5] * INTERVALS, "reactive_down_requirement": [0.5] * INTERVALS,
            "reactive_up_violation_cost": "Infinity", "reactive_down_violation_cost": 1000.0}],
        "contingencies": [{"id": component("contingency", "k-" + uid), "components": [component("branch", uid)]}
                          for uid in branches],
        "violation_costs": {"active_power_balance": "Infinity", "reactive_power_balance": 1.0e6,
                            "branch_thermal_limit": 1.0e5, "energy_requirement": "Infinity"},
    }


@pytest.fixture(scope="module")
def case():
    path = PUBLIC_DATA / "matpower" / CASE
    network_doc = json.loads(text_of(K._parse_path(str(path))))
    doc = copy.deepcopy(network_doc)
    network = network_doc["value"]["data"]
    doc["value"] = {"type": INSTANCE, "data": {"network": network, "inputs": scuc_inputs(network)}}
    return network_doc, doc


def test_case_instance_round_trips_by_both_routes(case):
    network_doc, doc = case
    module = read(json.dumps(doc))
    assert module._type_name == INSTANCE
    text = text_of(module)
    written = json.loads(text)
    assert written["value"]["type"] == INSTANCE
    assert list(written["value"]["data"]) == ["network", "inputs"]
    assert written["value"]["data"]["network"] == network_doc["value"]["data"]
    assert written["value"]["data"]["inputs"] == doc["value"]["data"]["inputs"]
    inputs = written["value"]["data"]["inputs"]
    assert len(inputs["devices"]) == len(network_doc["value"]["data"]["generators"])
    assert len(inputs["contingencies"]) == len(network_doc["value"]["data"]["branches"])
    assert all(len(d["periods"]) == INTERVALS for d in inputs["devices"])
    for form in (text, data_first(text)):
        back = read(form)
        assert back._type_name == INSTANCE
        assert text_of(back) == text


def view_value(value):
    """A view object, tuple or number as the JSON value its stored form holds."""
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        if math.isnan(value):
            return "NaN"
        if math.isinf(value):
            return "Infinity" if value > 0 else "-Infinity"
        return value
    if isinstance(value, tuple):
        return [view_value(v) for v in value]
    if type(value).__name__ == "ComponentId":
        return component(value.component_type, value.local_id)
    fields = [name for name in vars(type(value)) if not name.startswith("__")]
    out = {name: view_value(getattr(value, name)) for name in fields}
    if type(value).__name__ == "ScucReactiveCapability":
        out = {name: v for name, v in out.items() if v is not None}
    return out


def test_ac_scuc_inputs_equal_the_document(case):
    _, doc = case
    module = read(json.dumps(doc))
    inputs = module._ac_scuc_inputs()
    assert type(inputs) is native.ScucInputs
    assert view_value(inputs) == doc["value"]["data"]["inputs"]
    assert module._ac_scuc_inputs() is not inputs
    assert K._ac_scuc_inputs.__text_signature__ == "($self)"
    assert K._ac_scuc_inputs.__doc__.endswith(
        "The source neutral scheduling, reserve, and contingency inputs of an\n"
        "AC security constrained unit commitment instance.")
    network = K._parse_path(str(PUBLIC_DATA / "matpower" / CASE))
    with pytest.raises(TypeError, match=r"^kelvane\.BalancedNetwork is not an AC security constrained unit "
                                        r"commitment instance$"):
        network._ac_scuc_inputs()
    with pytest.raises(TypeError):
        module._ac_scuc_inputs(1)


def test_calculation_network_and_emission(case):
    network_doc, doc = case
    module = read(json.dumps(doc))
    network = module._balanced_calculation_network()
    assert type(network) is native._BalancedNetwork
    assert json.loads(text_of(K.from_balanced_network(network)))["value"]["data"] == network_doc["value"]["data"]
    plain = read(json.dumps(network_doc))._emit_memory("matpower")
    report = module._emit_memory("matpower")
    assert [a["data"] for a in report["artifacts"]] == [a["data"] for a in plain["artifacts"]]
    *rest, warning = report["diagnostics"]
    assert [repr(d) for d in rest] == [repr(d) for d in plain["diagnostics"]]
    assert warning.code == "EMIT.CALCULATION.DATA_OMITTED" and warning.severity == "warning"
    assert warning.message == ("matpower represents a grid case, not the complete kelvane.AcScucInstance; "
                               "emitted its electrical network")
    for target in ("goc3-json", "c3"):
        with pytest.raises(native.KelvaneError) as raised:
            module._emit_memory(target)
        assert raised.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"


def edited(doc, edit):
    out = copy.deepcopy(doc)
    edit(out["value"]["data"]["inputs"], out["value"]["data"]["network"])
    return out


def first_generator(network):
    return network["generators"][0]["uid"]


def set_member(path, value):
    def edit(inputs, _network):
        target = inputs
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return edit


# The instance checks, in their order, each refusing one edited document.
REFUSALS = [
    ("no interval", set_member(["interval_durations"], []),
     lambda n: "the AC SCUC horizon must contain positive finite interval durations"),
    ("an infinite interval", set_member(["interval_durations", 3], "Infinity"),
     lambda n: "the AC SCUC horizon must contain positive finite interval durations"),
    ("a device short of one period", lambda i, n: i["devices"][0]["periods"].pop(),
     lambda n: f"device generator/{first_generator(n)} has 23 intervals; expected 24"),
    ("a repeated device", lambda i, n: i["devices"].append(copy.deepcopy(i["devices"][0])),
     lambda n: f"component identity generator/{first_generator(n)} is repeated"),
    ("a consumer on a generator", set_member(["devices", 0, "kind"], "consumer"),
     lambda n: f"device generator/{first_generator(n)} has no matching component in the balanced network"),
    ("an unknown generator", set_member(["devices", 0, "id", "local_id"], "nowhere"),
     lambda n: "device generator/nowhere has no matching component in the balanced network"),
    ("a zone short of one interval", lambda i, n: i["active_reserve_zones"][0]["ramping_up_requirement"].pop(),
     lambda n: "active_reserve_zone/A1 ramping up requirement has 23 intervals; expected 24"),
    ("a zone bus that is no bus", set_member(["reactive_reserve_zones", 0, "buses", 0, "local_id"], "nowhere"),
     lambda n: "reserve zone bus bus/nowhere has no matching bus in the balanced network"),
    ("an empty contingency", set_member(["contingencies", 0, "components"], []),
     lambda n: f"contingency contingency/k-{n['branches'][0]['uid']} contains no component"),
    ("a contingency on no branch", set_member(["contingencies", 1, "components", 0, "local_id"], "nowhere"),
     lambda n: "branch/nowhere has no matching branch in the balanced network"),
]


@pytest.mark.parametrize("name, edit, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_instance_refusals_come_as_module_invalid(case, name, edit, message):
    _, doc = case
    bad = edited(doc, edit)
    expected = "READ.MODULE.INVALID: BUILD.INSTANCE.SHAPE_MISMATCH: " + message(bad["value"]["data"]["network"])
    text = json.dumps(bad)
    for form in (text, data_first(text)):
        with pytest.raises(native.KelvaneError) as raised:
            read(form)
        assert raised.value.code == "READ.MODULE.INVALID"
        assert str(raised.value) == expected, name


def test_reader_refusals_name_the_member(case):
    _, doc = case
    cases = [
        (lambda i, n: i.pop("violation_costs"), "missing field `violation_costs`"),
        (set_member(["devices", 0, "on_cost"], None), "a floating point value cannot be null"),
        (set_member(["devices", 0, "kind"], "Producer"), "unknown variant `Producer`, expected `producer` or `consumer`"),
    ]
    for edit, fragment in cases:
        text = json.dumps(edited(doc, edit))
        for form in (text, data_first(text)):
            with pytest.raises(native.KelvaneError) as raised:
                read(form)
            assert fragment in str(raised.value)
    # Members the inputs records do not have are skipped; the instance body refuses them.
    extra = edited(doc, lambda i, n: (i.update(note=[1, {"x": None}]), i["devices"][0].update(label="g")))
    assert text_of(read(json.dumps(extra))) == text_of(read(json.dumps(doc)))
    body = copy.deepcopy(doc)
    body["value"]["data"]["note"] = 1
    with pytest.raises(native.KelvaneError) as raised:
        read(json.dumps(body))
    assert "unknown field `note`, expected `network` or `inputs`" in str(raised.value)
