"""Module documents of balanced problem instances read back: real cases, initial points, edited documents."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native
from test_instances import TRANSFORMS, TYPES, expected_ac_specifications, matpower_cases

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "instances"
CASE3 = DATA / "case3.m"


def text_of(module):
    return module._serialize_memory()["artifacts"][0]["data"]


def read(text):
    return K._deserialize_memory(text.encode() if isinstance(text, str) else text)


def data_first(text):
    """The same document with the typed value's `data` member written before its `type`."""
    doc = json.loads(text)
    value = doc["value"]
    doc["value"] = {"data": value["data"], "type": value["type"]}
    return json.dumps(doc)


def instance_doc(path, transform):
    return json.loads(text_of(getattr(K._parse_path(str(path)), "_" + transform)()))


def refusal(doc):
    with pytest.raises(native.KelvaneError) as caught:
        read(json.dumps(doc))
    return str(caught.value)


def test_every_public_case_round_trips_by_both_routes(public_data):
    for path in matpower_cases(public_data):
        module = K._parse_path(str(path))
        network_value = json.loads(text_of(module))["value"]["data"]
        for transform in TRANSFORMS:
            text = text_of(getattr(module, "_" + transform)())
            doc = json.loads(text)
            assert doc["value"]["type"] == TYPES[transform]
            assert doc["value"]["data"]["network"] == network_value, (path.name, transform)
            for form in (text, data_first(text)):
                back = read(form)
                assert back._type_name == TYPES[transform]
                assert text_of(back) == text, (path.name, transform)
            if transform == "to_ac_pf_instance":
                got = json.loads(text_of(read(data_first(text))))["value"]["data"]["specifications"]
                want = expected_ac_specifications(path.read_text())
                assert [s["kind"] for s in got] == [s["kind"] for s in want], path.name
                for g, w in zip(got, want):
                    for key in w.keys() - {"kind"}:
                        assert g[key] == pytest.approx(w[key], rel=1e-12, abs=1e-9), (path.name, g, w)


def with_initial_point(doc, quantities):
    doc["value"]["data"]["initial_point"] = {"quantities": quantities}
    return doc


def bus_numbers(doc):
    return [str(bus["id"]) for bus in doc["value"]["data"]["network"]["buses"]]


def test_initial_points_read_back_exact_in_name_order():
    for transform in TRANSFORMS:
        doc = instance_doc(CASE3, transform)
        buses = bus_numbers(doc)
        vm = [1.02, 1.0100000000000002, 0.98]
        va = [-0.0, -0.03490658503988659, "-Infinity"]
        edited = with_initial_point(doc, {"bus_voltage_magnitude": {"identities": buses, "values": vm},
                                          "bus_voltage_angle": {"identities": buses, "values": va}})
        for form in (json.dumps(edited), data_first(json.dumps(edited))):
            written = text_of(read(form))
            point = json.loads(written)["value"]["data"]["initial_point"]["quantities"]
            assert list(point) == ["bus_voltage_angle", "bus_voltage_magnitude"], transform
            assert point["bus_voltage_magnitude"] == {"identities": buses, "values": vm}
            assert point["bus_voltage_angle"]["values"] == va
            assert math.copysign(1.0, point["bus_voltage_angle"]["values"][0]) == -1.0
            assert text_of(read(written)) == written


def edit_network_kinds(doc, kind):
    for bus in doc["value"]["data"]["network"]["buses"]:
        bus["kind"] = kind
    return doc


EDITS = [
    ("reordered identities", "to_ac_opf_instance",
     lambda d: with_initial_point(d, {"bus_voltage_magnitude": {"identities": ["2", "1", "3"],
                                                                "values": [1.0, 1.0, 1.0]}}),
     "READ.MODULE.INVALID: quantity `bus_voltage_magnitude` identity 0 is `2`; the network resolves `1` at that "
     "position"),
    ("unknown quantity", "to_dc_pf_instance",
     lambda d: with_initial_point(d, {"bus_voltage": {"identities": [], "values": []}}),
     "READ.MODULE.INVALID: `bus_voltage` is not a balanced operating point quantity"),
    ("formula in another case", "to_dc_pf_instance",
     lambda d: d["value"]["data"].update(approximation="Series_Susceptance") or d,
     "READ.MODULE.INVALID: unknown branch susceptance formula `Series_Susceptance`"),
    ("formula with a blank", "to_dc_opf_instance",
     lambda d: d["value"]["data"].update(approximation=" reactance_only") or d,
     "READ.MODULE.INVALID: unknown branch susceptance formula ` reactance_only`"),
    ("formula kept", "to_dc_pf_instance",
     lambda d: d["value"]["data"].update(approximation="reactance_only") or d, None),
    ("two specifications on three buses", "to_ac_pf_instance",
     lambda d: d["value"]["data"].update(specifications=d["value"]["data"]["specifications"][:2]) or d,
     "READ.MODULE.INVALID: BUILD.INSTANCE.SHAPE_MISMATCH: AC power flow specifications carry 2 rows; the network "
     "has 3 buses"),
    ("specifications without a reference", "to_ac_pf_instance",
     lambda d: d["value"]["data"].update(specifications=[{"kind": "isolated"}] * 3) or d,
     "READ.MODULE.INVALID: BUILD.INSTANCE.NO_REFERENCE_BUS: the AC power flow specifications state no reference "
     "(slack) bus"),
    ("no reference bus before the formula", "to_dc_pf_instance",
     lambda d: edit_network_kinds(d, "PQ")["value"]["data"].update(approximation="unknown") or d,
     "READ.MODULE.INVALID: BUILD.INSTANCE.NO_REFERENCE_BUS: the network states no reference (slack) bus"),
    ("no generator to dispatch", "to_ac_opf_instance",
     lambda d: d["value"]["data"]["network"].update(generators=[]) or d,
     "READ.MODULE.INVALID: BUILD.INSTANCE.NO_GENERATORS: the network has no in service generator for the problem "
     "to dispatch"),
    ("selection identities kept as stored", "to_ac_opf_instance",
     lambda d: d["value"]["data"]["constraints"].update(
         thermal_limits={"select": "only", "identities": ["branch/none-such", "branch/x/y"]}) or d, None),
    ("no objective terms", "to_dc_opf_instance",
     lambda d: d["value"]["data"].update(objective={}) or d, None),
    ("faulty network", "to_ac_opf_instance",
     lambda d: d["value"]["data"]["network"]["loads"].append(
         dict(d["value"]["data"]["network"]["loads"][0], bus=99)) or d,
     "READ.MODULE.INVALID: decoded network fails validation: "),
]


@pytest.mark.parametrize("name,transform,edit,outcome", EDITS, ids=[e[0] for e in EDITS])
def test_edited_documents(name, transform, edit, outcome):
    doc = edit(instance_doc(CASE3, transform))
    if outcome is None:
        written = text_of(read(json.dumps(doc)))
        assert json.loads(written)["value"]["data"] == doc["value"]["data"]
        assert text_of(read(data_first(written))) == written
    else:
        for form in (doc, json.loads(data_first(json.dumps(doc)))):
            assert refusal(form).startswith(outcome), name
