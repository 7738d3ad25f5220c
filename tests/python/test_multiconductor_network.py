"""Multiconductor networks: module documents, the network handle, its rows and its graph."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
FIXTURE = pathlib.Path(__file__).resolve().parents[1] / "data" / "stored" / "multiconductor_network.json"


def document_around(network_text):
    """A module document whose value is the given network text (indented as the writer does)."""
    body = network_text.rstrip("\n").replace("\n", "\n    ")
    return (
        "{\n"
        '  "schema": "kel-ir",\n'
        '  "version": 2,\n'
        '  "producer": {\n'
        '    "name": "kelvane",\n'
        '    "version": "0.11.4"\n'
        "  },\n"
        '  "value": {\n'
        '    "type": "kelvane.MulticonductorNetwork",\n'
        '    "data": ' + body + "\n"
        "  }\n"
        "}"
    ).encode()


@pytest.fixture
def document():
    return document_around(FIXTURE.read_text())


@pytest.fixture
def network(document):
    return K._deserialize_memory(document).as_multiconductor_network()


def test_document_reads_and_writes_back_byte_for_byte(document):
    module = K._deserialize_memory(document)
    assert module._type_name == "kelvane.MulticonductorNetwork"
    assert module._serialize_memory()["artifacts"][0]["data"] == document
    handle = module.as_multiconductor_network()
    again = K.from_multiconductor_network(handle)
    assert again._serialize_memory()["artifacts"][0]["data"] == document


def test_scalars_counts_and_repr(network):
    assert network.name() == 'feeder "A"\t\x01'
    assert network.source_format() == "dss"
    assert network.base_frequency() == 50.0
    counts = [network.n_buses(), network.n_line_codes(), network.n_lines(), network.n_switches(),
              network.n_transformers(), network.n_loads(), network.n_generators(), network.n_ibrs(),
              network.n_control_profiles(), network.n_shunts(), network.n_capacitors(),
              network.n_voltage_sources(), network.n_untyped_objects()]
    assert counts == [2, 2, 2, 2, 2, 5, 2, 2, 3, 1, 1, 2, 2]
    assert repr(network) == "MulticonductorNetwork(n_buses=2, n_lines=2, n_transformers=2, n_loads=5)"


ROW_GETTERS = [
    ("buses", "buses"), ("line_codes", "linecodes"), ("lines", "lines"), ("switches", "switches"),
    ("transformers", "transformers"), ("loads", "loads"), ("generators", "generators"), ("ibrs", "ibrs"),
    ("control_profiles", "control_profiles"), ("shunts", "shunts"), ("capacitors", "capacitors"),
    ("voltage_sources", "sources"), ("untyped_objects", "untyped"),
]


def sorted_keys(value):
    if isinstance(value, dict):
        return {key: sorted_keys(value[key]) for key in sorted(value, key=lambda k: k.encode())}
    if isinstance(value, list):
        return [sorted_keys(item) for item in value]
    return value


@pytest.mark.parametrize("getter, member", ROW_GETTERS)
def test_rows_are_the_stored_records_keyed_in_byte_order(network, getter, member):
    stored = json.loads(FIXTURE.read_text())[member]
    rows = getattr(network, getter)()
    assert rows == sorted_keys(stored)

    def keys_in_byte_order(value):
        if isinstance(value, dict):
            assert list(value) == sorted(value, key=lambda k: k.encode())
            for item in value.values():
                keys_in_byte_order(item)
        elif isinstance(value, list):
            for item in value:
                keys_in_byte_order(item)

    keys_in_byte_order(rows)
    assert getattr(network, getter)() is not rows  # every call builds fresh rows


def test_row_values(network):
    bus = network.buses()[0]
    assert list(bus)[:3] == ["extras", "grounded", "id"]
    assert bus["v_max"] == "NaN"
    second = network.buses()[1]
    assert "v_min_phase" not in second and second["v_min"] is None
    assert network.line_codes()[0]["n_conductors"] == 2 and type(network.line_codes()[0]["n_conductors"]) is int
    assert network.line_codes()[0]["i_max"][0] == "Infinity"
    assert "i_max" not in network.lines()[1] and network.lines()[0]["length"] == 1.0
    assert network.untyped_objects()[0]["props"][1] == [None, "0.5"]
    assert network.generators()[1]["p_min"] is None and "s_max" not in network.generators()[1]


def empty_network_text(**members):
    network = {"name": None, "base_frequency": 60.0}
    for member in ("buses", "linecodes", "lines", "switches", "transformers", "loads", "generators", "shunts",
                   "sources", "untyped", "commands", "options"):
        network[member] = []
    network.update(members)
    network["source_format"] = None
    network["extras"] = {}
    return json.dumps(network, indent=2)


def test_empty_lists_and_absent_members():
    network = K._deserialize_memory(document_around(empty_network_text())).as_multiconductor_network()
    assert network.ibrs() == [] and network.capacitors() == [] and network.control_profiles() == []
    assert network.switches() == []
    assert network.name() is None and network.source_format() is None
    assert network.graph_json() == '{"buses":[],"edges":[]}'


def test_graph_json_worked_example():
    text = empty_network_text(
        buses=[
            {"id": "SourceBus", "terminals": ["1", "2", "3"], "grounded": [], "location": {"x": -1.5, "y": 2.25},
             "extras": {}},
            {"id": "b2", "terminals": ["1", "2", "3", "4"], "grounded": ["4"], "extras": {}},
        ],
        lines=[{"name": "L1", "bus_from": "sourcebus", "bus_to": "B2", "terminal_map_from": ["1", "2", "3"],
                "terminal_map_to": ["1", "2", "3"], "linecode": "lc", "length": 1.0, "extras": {}}],
        loads=[{"name": "ld1", "bus": "b2", "terminal_map": ["1"], "configuration": "wye", "p_nom": [750.0],
                "q_nom": [0.0], "voltage_model": {"model": "constant_power", "v_nom": [230.0]}, "extras": {}}],
        sources=[{"name": "src", "bus": "SourceBus", "terminal_map": ["1", "2", "3"], "v_magnitude": [1.0],
                  "v_angle": [0.0], "extras": {}}],
    )
    network = K._deserialize_memory(document_around(text)).as_multiconductor_network()
    graph = json.loads(network.graph_json())
    source_bus, b2 = graph["buses"]
    assert source_bus["xy"] == [-1.5, 2.25] and source_bus["has_source"] is True
    assert source_bus["terminal_attachments"] == {t: [{"kind": "source", "id": "src"}] for t in "123"}
    assert "xy" not in b2 and math.isclose(b2["load_kw"], 0.75) and b2["gen_kw"] == 0.0
    assert b2["terminal_attachments"] == {"1": [{"kind": "load", "id": "ld1"}], "2": [], "3": [], "4": []}
    assert graph["edges"] == [{"kind": "line", "id": "L1", "from": "SourceBus", "to": "b2",
                               "conductors": [["1", "1"], ["2", "2"], ["3", "3"]], "closed": True, "n_phases": 3}]


@pytest.mark.parametrize("change, message", [
    (lambda n: n["switches"][0].pop("open"), "missing field `open`"),
    (lambda n: n["switches"][0].__setitem__("open", 1), "invalid type: integer `1`, expected a boolean"),
    (lambda n: n["switches"].__setitem__(0, ["s", "a", "b", ["1"], ["1"], False, None]),
     "invalid length 7, expected struct DistSwitch with 8 elements"),
    (lambda n: n["loads"][0].__setitem__("configuration", "Wye"),
     "unknown variant `Wye`, expected one of `wye`, `delta`, `single_phase`"),
])
def test_document_errors(change, message):
    network = json.loads(FIXTURE.read_text())
    change(network)
    with pytest.raises(Exception) as failure:
        K._deserialize_memory(document_around(json.dumps(network, indent=2)))
    assert getattr(failure.value, "code", None) == "READ.MODULE.INVALID"
    assert message in str(failure.value)


def test_as_multiconductor_network_refuses_another_kind():
    balanced = K._parse_path(str(pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"))
    with pytest.raises(Exception, match="as_multiconductor_network takes a multiconductor network"):
        balanced.as_multiconductor_network()
    with pytest.raises(TypeError):
        K.from_multiconductor_network(balanced)


@pytest.mark.parametrize("target, version", [("bmopf-json", "0.2.0"), ("bmopf-json@0.1.0", "0.1.0"),
                                             ("bmopf-json@0.2.0", "0.2.0")])
def test_bmopf_writes_state_the_chosen_version(document, target, version):
    module = K._deserialize_memory(document)
    report = module._emit_memory(target)
    text = report["artifacts"][0]["data"]
    meta = json.loads(text.decode() if isinstance(text, bytes) else text)["meta"]
    assert f"/{version}/" in meta["$schema"]
    assert meta.get("schema_version") == ("0.2.0" if version == "0.2.0" else None)


@pytest.mark.parametrize("target", ["dss", "pmd-json", "bmopf-json", "bmopf-json@0.2.0"])
def test_deferred_line_geometry_refuses_every_distribution_target(target):
    network = json.loads(FIXTURE.read_text())
    network["untyped"].append({"class": "Line", "name": "geo1", "props": [[None, "x"], ["Geometry", "g1"]]})
    module = K._deserialize_memory(document_around(json.dumps(network, indent=2)))
    with pytest.raises(Exception) as failure:
        module._emit_memory(target)
    assert failure.value.code == "BUILD.DIST.ELECTRICAL_INCOMPLETE"
    assert str(failure.value).endswith(
        "geo1: source line geometry has no calculated conductor impedances or resolved terminal map; retain the "
        "source module or provide explicit conductor impedances before canonical conversion")


def test_transmission_targets_are_no_distribution_target(document):
    with pytest.raises(Exception) as failure:
        K._deserialize_memory(document)._emit_memory("matpower")
    assert failure.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"
    assert "matpower cannot carry a `kelvane.MulticonductorNetwork` value" in str(failure.value)


def test_distribution_target_spellings_fold(document):
    module = K._deserialize_memory(document)
    folded = module._emit_memory("OpenDSS")
    assert folded["fidelity"] == "canonical"
    assert folded["artifacts"] == module._emit_memory("dss")["artifacts"]


def test_body_before_its_tag_is_read_through_the_held_route(document):
    text = document.decode()
    head, body = text.split('    "type": "kelvane.MulticonductorNetwork",\n')
    data = body.rstrip().removesuffix("}").rstrip().removesuffix("}")
    reordered = head + data + ',\n    "type": "kelvane.MulticonductorNetwork"\n  }\n}'
    assert reordered.index('"data"') < reordered.index('"type": "kelvane.MulticonductorNetwork"')
    module = K._deserialize_memory(reordered.encode())
    assert module._serialize_memory()["artifacts"][0]["data"] == document
    broken = reordered.replace('"open": true', '"open": 1')
    with pytest.raises(Exception) as failure:
        K._deserialize_memory(broken.encode())
    assert "invalid type: integer `1`, expected a boolean" in str(failure.value)


def test_time_series_of_multiconductor_networks(document):
    module = K._deserialize_memory(document)
    series = K._from_time_series([module, module], [("a", 1.0), ("b", 2.0)])
    assert series._type_name == "kelvane.TimeSeries<kelvane.MulticonductorNetwork>"
    entry = series._time_series_get(1).as_multiconductor_network()
    assert entry.n_loads() == 5 and entry.buses() == module.as_multiconductor_network().buses()


def test_collections_of_multiconductor_networks_round_trip_through_documents(document):
    module = K._deserialize_memory(document)
    series = K._from_time_series([module, module], [("a", 1.0), ("b", 2.0)])
    scenarios = K._from_scenario_set([module, module], ["low", "high"], {"low": 0.25, "high": 0.75})
    nested = K._from_scenario_set([series], ["only"])
    for handle, type_name in [
        (series, "kelvane.TimeSeries<kelvane.MulticonductorNetwork>"),
        (scenarios, "kelvane.ScenarioSet<kelvane.MulticonductorNetwork>"),
        (nested, "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>"),
    ]:
        written = handle._serialize_memory()["artifacts"][0]["data"]
        parsed = json.loads(written)
        assert parsed["value"]["type"] == type_name
        back = K._deserialize_memory(written)
        assert back._type_name == type_name
        assert back._serialize_memory()["artifacts"][0]["data"] == written
    stored_series = json.loads(series._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert [point["label"] for point in stored_series["time_points"]] == ["a", "b"]
    assert stored_series["values"][0] == json.loads(document)["value"]["data"]
    back = K._deserialize_memory(series._serialize_memory()["artifacts"][0]["data"])
    entry = back._time_series_get(1).as_multiconductor_network()
    assert entry.buses() == module.as_multiconductor_network().buses()
