"""Multiconductor AC instances derived from distribution network modules: the readiness gate, the
history entry, refusals, documents and emission."""

import json
import pathlib
import shutil

import pytest

import kelvane
import kelvane._kelvane as native
from test_instances import check_transform_outcome

K = native._KelModule
FEEDER = pathlib.Path(__file__).resolve().parents[1] / "data" / "dss" / "feeder"
TRANSFORMS = {"to_mc_ac_pf_instance": "kelvane.McAcPfInstance", "to_mc_ac_opf_instance": "kelvane.McAcOpfInstance"}
GEOMETRY_LINE = "New Line.L05 bus1=b06 bus2=b07 geometry=Pole4 length=500 units=ft\n"


def derive(module, transform):
    return getattr(module, "_" + transform)()


def document(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])


def from_document(doc):
    return K._deserialize_memory(json.dumps(doc).encode())


@pytest.fixture
def feeder_with_geometry():
    return K._parse_path(str(FEEDER / "feeder.dss"))


@pytest.fixture
def feeder(tmp_path):
    """The Brookfield feeder without its one line given by a conductor geometry."""
    copy = tmp_path / "feeder"
    shutil.copytree(FEEDER, copy)
    lines = copy / "network" / "lines.dss"
    text = lines.read_text()
    assert GEOMETRY_LINE in text
    lines.write_text(text.replace(GEOMETRY_LINE, ""))
    return K._parse_path(str(copy / "feeder.dss"))


def test_geometry_line_is_refused_at_the_readiness_gate(feeder_with_geometry):
    before = document(feeder_with_geometry)
    for transform in TRANSFORMS:
        with pytest.raises(kelvane.KelvaneDataError) as raised:
            derive(feeder_with_geometry, transform)
        assert raised.value.code == "BUILD.DIST.ELECTRICAL_INCOMPLETE"
        assert ("READINESS.DSS.GEOMETRY_DEFERRED L05: source line geometry has no calculated conductor impedances "
                "or resolved terminal map") in str(raised.value)
    assert document(feeder_with_geometry) == before


def test_instances_of_the_feeder(feeder):
    source_doc = document(feeder)
    network = source_doc["value"]["data"]
    for transform, type_name in TRANSFORMS.items():
        derived = derive(feeder, transform)
        assert derived._type_name == type_name
        doc = document(derived)
        assert doc["producer"] == {"name": "kelvane", "version": "0.11.4"}
        assert doc["sources"] == source_doc["sources"]
        assert doc["history"] == [{"id": transform, "kind": "transform", "name": transform,
                                   "input_type": "kelvane.MulticonductorNetwork", "output_type": type_name}]
        assert [d["code"] for d in doc["diagnostics"]] == [d["code"] for d in source_doc["diagnostics"]]
        assert all("target" not in d for d in doc["diagnostics"])
        data = doc["value"]["data"]
        assert data["network"] == network
        assert "initial_point" not in data
        if transform == "to_mc_ac_opf_instance":
            assert list(data) == ["network", "objective", "constraints"]
            assert data["objective"] == {"terms": [{"term": "active_power_dispatch_cost"}]}
            assert data["constraints"] == {family: {"select": "all"} for family in (
                "terminal_voltage_bounds", "conductor_limits", "generator_capability")}
        else:
            assert list(data) == ["network"]
        # The input stays a network; a second call records the same id.
        assert feeder._type_name == "kelvane.MulticonductorNetwork"
        assert document(derive(feeder, transform))["history"][0]["id"] == transform


def test_documents_read_back_to_instances(feeder):
    for transform, type_name in TRANSFORMS.items():
        doc = document(derive(feeder, transform))
        again = from_document(doc)
        assert again._type_name == type_name
        assert document(again) == doc
    # A stored OPF keeps its own choices over the builder's defaults.
    doc = document(derive(feeder, "to_mc_ac_opf_instance"))
    doc["value"]["data"]["objective"] = {}
    doc["value"]["data"]["constraints"]["conductor_limits"] = {"select": "none"}
    doc["value"]["data"]["constraints"]["generator_capability"] = {"select": "only", "identities": ["generator/g1"]}
    assert document(from_document(doc))["value"]["data"] == doc["value"]["data"]


def test_stored_initial_points_are_checked_against_the_network(feeder):
    doc = document(derive(feeder, "to_mc_ac_pf_instance"))
    buses = doc["value"]["data"]["network"]["buses"]
    identities = [f"{bus['id']}/{terminal}" for bus in buses for terminal in bus["terminals"]]
    point = {"quantities": {"terminal_voltage_angle": {"identities": list(identities),
                                                       "values": [0.5 * i for i in range(len(identities))]}}}
    doc["value"]["data"]["initial_point"] = point
    assert document(from_document(doc))["value"]["data"]["initial_point"] == point

    doc["value"]["data"]["initial_point"]["quantities"]["terminal_voltage_angle"]["identities"][0] = "nowhere/1"
    with pytest.raises(kelvane.KelvaneError) as raised:
        from_document(doc)
    assert raised.value.code == "READ.MODULE.INVALID"
    assert f"quantity `terminal_voltage_angle` identity 0 is `nowhere/1`; the network resolves `{identities[0]}`" in str(
        raised.value)

    doc["value"]["data"]["initial_point"] = {"quantities": {"bus_voltage_angle": {"identities": [], "values": []}}}
    with pytest.raises(kelvane.KelvaneError) as raised:
        from_document(doc)
    assert "`bus_voltage_angle` is not a multiconductor operating point quantity" in str(raised.value)

    # Switch states are on/off values.
    switches = [element["name"] for element in doc["value"]["data"]["network"]["switches"]]
    assert switches
    for values, refusal in (([1.0] * len(switches), None), ([0.5] * len(switches), "0.5")):
        doc["value"]["data"]["initial_point"] = {"quantities": {"switch_closed": {"identities": switches,
                                                                                  "values": values}}}
        if refusal is None:
            assert document(from_document(doc))["value"]["data"]["initial_point"] == doc["value"]["data"][
                "initial_point"]
            continue
        with pytest.raises(kelvane.KelvaneError) as raised:
            from_document(doc)
        assert f"boolean operating point quantity `switch_closed` contains {refusal}; expected 0 or 1" in str(
            raised.value)


def test_stored_instances_are_built_again(feeder):
    for transform in TRANSFORMS:
        doc = document(derive(feeder, transform))
        doc["value"]["data"]["network"]["sources"] = []
        with pytest.raises(kelvane.KelvaneError) as raised:
            from_document(doc)
        assert raised.value.code == "READ.MODULE.INVALID"
        assert ("BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to anchor the "
                "calculation") in str(raised.value)


def test_a_network_without_a_voltage_source_is_refused(feeder):
    doc = document(feeder)
    doc["value"]["data"]["sources"] = []
    sourceless = from_document(doc)
    for transform in TRANSFORMS:
        with pytest.raises(kelvane.KelvaneDataError) as raised:
            derive(sourceless, transform)
        assert raised.value.code == "BUILD.INSTANCE.SHAPE_MISMATCH"
        assert "the multiconductor network states no voltage source to anchor the calculation" in str(raised.value)


@pytest.mark.parametrize(
    "case, transform, outcome",
    [
        ("pf", "to_mc_ac_pf_instance", ("copy", None)),
        ("opf", "to_mc_ac_opf_instance", ("copy", None)),
        ("pf", "to_mc_ac_opf_instance", ("error", "to_mc_ac_opf_instance requires kelvane.MulticonductorNetwork; "
                                                  "the module contains kelvane.McAcPfInstance")),
        ("balanced", "to_mc_ac_pf_instance", ("error", "to_mc_ac_pf_instance requires kelvane.MulticonductorNetwork; "
                                                       "the module contains kelvane.BalancedNetwork")),
        ("network", "to_dc_pf_instance", ("error", "to_dc_pf_instance requires kelvane.BalancedNetwork; "
                                                   "the module contains kelvane.MulticonductorNetwork")),
        ("opf", "to_ac_opf_instance", ("error", "to_ac_opf_instance requires kelvane.BalancedNetwork; "
                                                "the module contains kelvane.McAcOpfInstance")),
        (["to_mc_ac_pf_instance"], "to_mc_ac_pf_instance", ("id", "to_mc_ac_pf_instance-2")),
        (["to_mc_ac_opf_instance", "to_mc_ac_opf_instance-2"], "to_mc_ac_opf_instance",
         ("id", "to_mc_ac_opf_instance-3")),
        (["to_mc_ac_pf_instance-2"], "to_mc_ac_pf_instance", ("id", "to_mc_ac_pf_instance")),
        (65535, "to_mc_ac_opf_instance", ("length", 65536)),
        (65536, "to_mc_ac_pf_instance", ("too-large", "the module already holds the maximum 65536 history entries")),
    ],
)
def test_transform_edges(feeder, case, transform, outcome):
    if case in ("pf", "opf"):
        module = derive(feeder, "to_mc_ac_pf_instance" if case == "pf" else "to_mc_ac_opf_instance")
    elif case == "network":
        module = feeder
    elif case == "balanced":
        module = K._parse_path(str(pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"))
    else:
        doc = document(feeder)
        ids = [f"e{i}" for i in range(case)] if isinstance(case, int) else case
        doc["history"] = [{"id": i, "kind": "edit", "name": "edit"} for i in ids]
        module = from_document(doc)
    check_transform_outcome(module, transform, outcome, lambda held: held._serialize_memory()["artifacts"][0]["data"])


@pytest.mark.parametrize("target", ["dss", "bmopf-json", "bmopf-json@0.2.0", "matpower", "nonsense"])
def test_emitting_an_instance_takes_the_network_road(feeder, target):
    # The network as read from a document has no source to replay, as an instance's network.
    network = from_document(document(feeder))
    if target in ("dss", "bmopf-json", "bmopf-json@0.2.0"):
        # The OpenDSS and BMOPF writers are built: the instance writes its network's document.
        expected = network._emit_memory(target)
        for transform in TRANSFORMS:
            assert derive(feeder, transform)._emit_memory(target)["artifacts"] == expected["artifacts"]
        return
    with pytest.raises(kelvane.KelvaneError) as expected:
        network._emit_memory(target)
    for transform in TRANSFORMS:
        with pytest.raises(kelvane.KelvaneError) as raised:
            derive(feeder, transform)._emit_memory(target)
        assert raised.value.code == expected.value.code
        assert str(raised.value) == str(expected.value)


def test_multiconductor_calculation_network(feeder):
    direct = feeder.as_multiconductor_network()
    for transform in TRANSFORMS:
        network = derive(feeder, transform)._multiconductor_calculation_network()
        assert type(network) is native._MulticonductorNetwork
        assert repr(network) == repr(direct)
        assert K.from_multiconductor_network(network)._type_name == "kelvane.MulticonductorNetwork"
    with pytest.raises(TypeError, match=r"^kelvane\.MulticonductorNetwork does not contain a multiconductor "
                                        r"calculation$"):
        feeder._multiconductor_calculation_network()
    balanced_instance = K._parse_path(
        str(pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"))
    with pytest.raises(TypeError, match=r"^kelvane\.BalancedNetwork does not contain a multiconductor calculation$"):
        balanced_instance._multiconductor_calculation_network()
    for name in ("_multiconductor_calculation_network", "_to_mc_ac_pf_instance", "_to_mc_ac_opf_instance"):
        assert getattr(K, name).__text_signature__ == "($self)"
    assert K._multiconductor_calculation_network.__doc__.endswith(
        "The multiconductor network shared by a multiconductor calculation\ninstance or solution.")
