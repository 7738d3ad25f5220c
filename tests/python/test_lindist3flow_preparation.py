"""LinDist3Flow instance documents under the preparation policies: what each policy prepares, what it
leaves for the strict slice to judge, and the preparation's refusals."""

import copy
import json
import pathlib

import pytest

import kelvane._kelvane as native
from test_instance_documents import data_first, read, text_of
from test_lindist3flow_documents import network_module

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "lindist"
PREFIX = "READ.MODULE.INVALID: "

LOWERED = [
    ("capacitor_lowered", "capacitor.C1", "shunt.__l3f-capacitor-C1", {}),
    ("neutral_kron_reduced", "network", "network", {"bus_count": 1}),
    ("open_switch_omitted", "switch.sw_open", None, {}),
    ("closed_switch_lowered", "switch.sw1", "line.__l3f-switch-sw1", {"flow_identity": "independent_contact_flow"}),
    ("line_shunt_lowered", "line.l2", "shunt.__l3f-line-l2-from-shunt", {}),
    ("line_shunt_lowered", "line.l2", "shunt.__l3f-line-l2-to-shunt", {}),
]
LOADS = [("load_approximated", f"load.{name}", f"load.{name}", {"method": "first_order_squared_voltage_at_nominal"})
         for name in ("ld_i", "ld_e", "ld_z")]
IBR = [
    ("ibr_approximated", "ibr.pv1", "generator.__l3f-ibr-pv1",
     {"control_profile": "vv1", "method": "static_dispatchable_generator"}),
    ("static_control_frozen", "control_profile.vv1", "generator.__l3f-ibr-pv1", {}),
]
REGULATOR = [("static_control_frozen", "RegControl.reg1", None, {})]


def prepare_network():
    return json.loads((DATA / "prepare.json").read_text())


def lindist_doc(network, unsupported):
    """A LinDist3Flow OPF instance document over the network with the given preparation policy."""
    base_doc = json.loads(text_of(network_module(network)._to_mc_ac_opf_instance()))
    doc = {key: base_doc[key] for key in ("schema", "version", "producer")}
    doc["value"] = {"type": "kelvane.LinDist3FlowOpfInstance",
                    "data": {"base": base_doc["value"]["data"],
                             "options": {"reference_policy": "auto", "unsupported": unsupported,
                                         "require_neutral_provenance": False}}}
    return doc


def actions(module):
    return [(a["kind"], a["source"], a["target"], a["details"])
            for a in module._lindist3flow_metadata()["preparation_actions"]]


def refusal(doc):
    with pytest.raises(native.KelvaneError) as caught:
        read(json.dumps(doc))
    assert caught.value.code == "READ.MODULE.INVALID"
    return str(caught.value)


def without(network, **members):
    """The network with the named lists emptied and every load at constant power."""
    out = copy.deepcopy(network)
    for member in members:
        out[member] = []
    for load in out["loads"]:
        load["voltage_model"] = {"model": "constant_power", "v_nom": [230.0]}
    return out


# The full fixture under each policy, and the parts of it each policy leaves for the strict slice.
FULL = [
    ("lower", "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT: load `ld_i` needs a current/exponential approximation "
              "outside the strict model"),
    ("approximate", "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT: the initial strict LinDist3Flow slice does not yet "
                    "compile 1 untyped object record(s)"),
]


@pytest.mark.parametrize("policy,refused", FULL, ids=[f[0] for f in FULL])
def test_what_a_policy_leaves_is_judged_by_the_slice(policy, refused):
    assert refusal(lindist_doc(prepare_network(), policy)) == PREFIX + refused


ACCEPTED = [
    ("lower", lambda n: without(n, ibrs=1, control_profiles=1, untyped=1), LOWERED),
    ("approximate", lambda n: dict(n, untyped=[n["untyped"][0]]), LOWERED + LOADS + IBR + REGULATOR),
    ("permissive", lambda n: n,
     LOWERED + LOADS + IBR + REGULATOR + [("untyped_object_omitted", "LoadShape.ls1", None, {})]),
]


@pytest.mark.parametrize("policy,edit,expected", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_documents_read_back_prepared(policy, edit, expected):
    network = edit(prepare_network())
    doc = lindist_doc(network, policy)
    text = json.dumps(doc)
    for form in (text, data_first(text)):
        module = read(form)
        metadata = module._lindist3flow_metadata()
        assert metadata["preparation_policy"] == policy
        assert actions(module) == expected
        # The formulation stands on the prepared network: no neutral, the switch a line.
        nodes = {f"{bus}/{terminal}" for bus, terminal in metadata["nodes"]}
        assert "b1/n" not in nodes and "b1/1" in nodes
        assert "__l3f-switch-sw1" in {row["line"] for row in metadata["conductors"]}
        # The document keeps the network it was given.
        written = json.loads(text_of(module))
        assert written["value"]["data"] == doc["value"]["data"]
        assert [s["name"] for s in written["value"]["data"]["base"]["network"]["switches"]] == ["sw_open", "sw1"]


def test_a_battery_without_active_bounds_fails_the_preparation():
    network = prepare_network()
    battery = dict(network["ibrs"][0], name="bat1", prime_mover="BATTERY", control_profile=None)
    network["ibrs"] = network["ibrs"] + [battery]
    assert refusal(lindist_doc(network, "approximate")) == (
        PREFIX + "BUILD.LINDIST3FLOW.PREPARATION_FAILED: LinDist3Flow preparation failed: IBR `bat1` supplies only "
                 "one side of its active-power bounds")


def test_a_reduction_failure_is_a_preparation_failure():
    network = prepare_network()
    network["buses"][1]["grounded"] = []
    assert refusal(lindist_doc(network, "lower")) == (
        PREFIX + "BUILD.LINDIST3FLOW.PREPARATION_FAILED: neutral Kron reduction failed: bus `b1` neutral terminal `n` "
                 "is not perfectly grounded; set allow_forced_ideal_ground only when idealizing it is intended")


def test_reject_keeps_the_instance_on_its_own_network():
    network = without(prepare_network(), ibrs=1, control_profiles=1, untyped=1, capacitors=1, switches=1)
    network["buses"] = network["buses"][:4]  # b4 hung from the switch
    network["loads"] = network["loads"][:2]
    network["buses"][1]["terminals"] = ["1", "2", "3"]
    network["buses"][1]["grounded"] = []
    network["linecodes"][1]["b_from"] = network["linecodes"][1]["b_to"] = network["linecodes"][0]["g_from"]
    doc = lindist_doc(network, "reject")
    module = read(json.dumps(doc))
    assert module._lindist3flow_metadata()["preparation_actions"] == []
    assert text_of(module) == text_of(read(text_of(module)))
    assert json.loads(text_of(module))["value"]["data"] == doc["value"]["data"]
