"""Geographic layers from Python: `parse_geo`, the two network handles' `to_geo_layer_json` and
`apply_geo_layer`, the "geo-json" read route, and layer modules written back as "geo.json"."""

import csv
import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
GEO = DATA / "geo"


def fixture_text(name):
    return (GEO / name).read_text(encoding="utf-8")


def as_text(data):
    return data if isinstance(data, str) else bytes(data).decode()


def features_of(document):
    return json.loads(document)["features"]


def case14(public_data):
    return K._parse_path(str(public_data / "matpower" / "pglib_opf_case14_ieee.m")).as_balanced_network()


# --- parse_geo ---


@pytest.mark.parametrize("name", ["buscoords.csv", "header.csv", "records.json", "features.geojson",
                                  "canonical.geojson"])
def test_parse_geo_returns_the_canonical_document_and_notes(name):
    result = native.parse_geo(fixture_text(name), name_hint=name)
    assert list(result) == ["geojson", "diagnostics"]
    document = json.loads(result["geojson"])
    assert document["type"] == "FeatureCollection"
    assert document["kelvane_geo"]["kelvane_version"] == native.__version__
    assert all(d.code.startswith("READ.GEO.") for d in result["diagnostics"])
    import geojson
    import shapely.geometry as shapely_geometry
    assert geojson.loads(result["geojson"]).is_valid
    for feature in document["features"]:
        assert shapely_geometry.shape(feature["geometry"]).is_valid


def test_parse_geo_reads_the_fixtures_as_an_independent_parse_does():
    result = native.parse_geo(fixture_text("buscoords.csv"))
    expected = {}
    for row in csv.reader((GEO / "buscoords.csv").read_text().splitlines()):
        fields = row[0].split() if len(row) == 1 else row
        try:
            expected[fields[0]] = [float(fields[1]), float(fields[2])]
        except (IndexError, ValueError):
            continue
    got = {f["properties"]["id"]: f["geometry"]["coordinates"] for f in features_of(result["geojson"])}
    assert got == expected
    assert [d.message for d in result["diagnostics"]] == [
        "skipped a buscoords row with fewer than 3 columns", "skipped a buscoords row with unparseable coordinates"]
    assert json.loads(result["geojson"])["kelvane_geo"]["space"] == "geographic"


def test_parse_geo_of_a_canonical_document_is_the_document():
    text = fixture_text("canonical.geojson").rstrip("\n")
    assert native.parse_geo(text)["geojson"] == text


def test_parse_geo_of_the_unknown_space_example():
    document = native.parse_geo('{"kelvane_geo": {"space": "unknown"}, "features": '
                                '[{"geometry": {"type": "Point", "coordinates": [1.5, -2]}}]}')["geojson"]
    assert document == (
        '{\n  "features": [\n    {\n      "geometry": {\n        "coordinates": [\n          1.5,\n          -2.0\n'
        '        ],\n        "type": "Point"\n      },\n      "properties": {\n        "target": "bus"\n      },\n'
        '      "type": "Feature"\n    }\n  ],\n  "kelvane_geo": {\n    "kelvane_version": "' + native.__version__ +
        '",\n    "space": "unknown"\n  },\n  "type": "FeatureCollection"\n}')


@pytest.mark.parametrize("text, hint, message", [
    ("", None, "no bus coordinates or branch routes found"),
    ('{"features": [{"properties": {"bus": 1}}]}', None, "no bus coordinates or branch routes found"),
    ('{"a": }', "x.geojson", "invalid JSON: expected value at line 1 column 7"),
])
def test_parse_geo_refusals(text, hint, message):
    with pytest.raises(native.KelvaneParseError) as caught:
        native.parse_geo(text, hint)
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value).endswith("geo layer read error: " + message)


def test_parse_geo_arguments():
    with pytest.raises(TypeError, match="text"):
        native.parse_geo(b"1,2,3")
    with pytest.raises(TypeError, match="name_hint"):
        native.parse_geo("1,2,3", name_hint=3)
    assert native.parse_geo("1,2,3", None) == native.parse_geo("1,2,3")


# --- Balanced networks ---


def test_balanced_layer_round_trip_on_case14(public_data):
    network = case14(public_data)
    assert features_of(network.to_geo_layer_json()) == []
    sidecar = "\n".join(f"{i},{-105 + i / 10},{39 + i / 100}" for i in range(1, 15))
    placed, report = network.apply_geo_layer(sidecar)
    assert report == {"matched_buses": 14, "matched_branches": 0, "unmatched_features": 0, "unlocated_buses": 0,
                      "unlocated_branches": network.n_branches, "notes": []}
    # The original handle keeps no location.
    assert features_of(network.to_geo_layer_json()) == []
    layer = placed.to_geo_layer_json()
    features = features_of(layer)
    assert [f["properties"]["uid"] for f in features] == [row["uid"] for row in network.buses]
    assert [f["geometry"]["coordinates"] for f in features] == [[-105 + i / 10, 39 + i / 100] for i in range(1, 15)]
    # Placed again on the unplaced network, the layer matches every feature by uid, without a note.
    again, report = network.apply_geo_layer(layer, name_hint="layer.geojson")
    assert report == {"matched_buses": 14, "matched_branches": 0, "unmatched_features": 0, "unlocated_buses": 0,
                      "unlocated_branches": network.n_branches, "notes": []}
    assert again.to_geo_layer_json() == layer


def generated_network(n, names):
    buses = [{"id": i, "name": names[i * len(names) // (n + 1)] + str(i), "kind": "REF" if i == 1 else "PQ",
              "vm": 1.0, "va": 0.0, "base_kv": 100.0, "vmax": 1.1, "vmin": 0.9, "area": 1, "zone": 1, "extras": {}}
             for i in range(1, n + 1)]
    branches = [{"from": i, "to": i % n + 1, "r": 0.01, "x": 0.1, "b": 0.0, "rate_a": 0.0, "rate_b": 0.0,
                 "rate_c": 0.0, "tap": 0.0, "shift": 0.0, "in_service": True, "angmin": -360.0, "angmax": 360.0,
                 "extras": {}} for i in range(1, n + 1)]
    body = {"name": "generated", "base_mva": 100.0, "buses": buses, "loads": [], "shunts": [], "branches": branches,
            "generators": [], "storage": [], "hvdc": [], "source_format": "matpower"}
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "test", "version": "1"},
                "value": {"type": "kelvane.BalancedNetwork", "data": body}}
    return K._deserialize_memory(json.dumps(document).encode()).as_balanced_network()


def test_a_large_balanced_layer_is_the_canonical_document():
    # Long enough to reach Python in pieces; the names widen the text from ASCII up to astral characters.
    n = 20_000
    network = generated_network(n, ["plain", "Bü", "中文", "😀"])
    sidecar = "\n".join(f"{i},{-120 + (i % 1000) * 0.05:.6f},{30 + (i // 1000) * 0.01:.6f}" for i in range(1, n + 1))
    routes = json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, i], [0.5, i + 0.25], [1, i + 1]]},
         "properties": {"from": i, "to": i % n + 1}} for i in range(1, n + 1)]})
    placed, _ = network.apply_geo_layer(sidecar)
    placed, report = placed.apply_geo_layer(routes)
    assert report["matched_branches"] == n
    layer = placed.to_geo_layer_json()
    assert native.parse_geo(layer)["geojson"] == layer
    features = features_of(layer)
    assert len(features) == 2 * n
    assert [f["properties"]["name"] for f in features[:n:n // 4]] == ["plain1", "Bü5001", "中文10001", "😀15001"]
    assert features[-1]["geometry"]["coordinates"] == [[0, n], [0.5, n + 0.25], [1, n + 1]]


def test_balanced_placement_of_routes_and_notes(public_data):
    network = case14(public_data)
    branches = network.branches
    sidecar = json.dumps({"type": "FeatureCollection", "crs": "EPSG:3857", "features": [
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [5, 5], [10, 0]]},
         "properties": {"from": branches[3]["to_id"], "to": branches[3]["from_id"]}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 1]}, "properties": {"id": "+7"}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [2, 2]}, "properties": {"id": "007"}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [3, 3]},
         "properties": {"target": "substation", "name": "S"}},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": []}},
    ]})
    placed, report = network.apply_geo_layer(sidecar)
    assert report == {"matched_buses": 2, "matched_branches": 1, "unmatched_features": 1, "unlocated_buses": 13,
                      "unlocated_branches": network.n_branches - 1,
                      "notes": ["1 substation feature(s) not applied; join them with apply_substation_points"]}
    document = json.loads(placed.to_geo_layer_json())
    assert document["kelvane_geo"] == {"crs": "EPSG:3857", "kelvane_version": native.__version__,
                                       "space": "projected"}
    bus7, route = document["features"]
    assert bus7["properties"]["id"] == "7" and bus7["geometry"]["coordinates"] == [2.0, 2.0]
    assert route["properties"]["from"] == str(branches[3]["from_id"])
    assert route["properties"]["uid"] == branches[3]["uid"]
    assert route["geometry"]["coordinates"] == [[0, 0], [5, 5], [10, 0]]
    # The reader's note follows the network's own diagnostics on the placed copy.
    module = K.from_balanced_network(placed)
    assert [d.message for d in module.diagnostics][-1] == "skipped unsupported GeoJSON geometry `Polygon`"


def test_balanced_placed_copy_keeps_the_handles_diagnostics_then_the_readers(public_data):
    network = case14(public_data)
    before = [d.message for d in K.from_balanced_network(network).diagnostics]
    placed, _ = network.apply_geo_layer("1,1,1\n2,2\n,3,3", "coords.csv")
    after = [d.message for d in K.from_balanced_network(placed).diagnostics]
    assert after == before + ["skipped a buscoords row with fewer than 3 columns",
                              "skipped 1 buscoords row(s) with an empty bus"]


def test_refused_sidecar_leaves_the_handle(public_data):
    network = case14(public_data)
    with pytest.raises(native.KelvaneParseError) as caught:
        network.apply_geo_layer("nothing here")
    assert "no bus coordinates or branch routes found" in str(caught.value)
    with pytest.raises(TypeError, match="text"):
        network.apply_geo_layer(b"1,2,3")
    nothing, report = network.apply_geo_layer("999,1,1")
    assert (report["matched_buses"], report["matched_branches"], report["unmatched_features"]) == (0, 0, 1)
    assert features_of(nothing.to_geo_layer_json()) == []


def test_method_signatures():
    for cls in (native._BalancedNetwork, native._MulticonductorNetwork):
        assert cls.to_geo_layer_json.__text_signature__ == "($self)"
        assert cls.apply_geo_layer.__text_signature__ == "($self, text, name_hint=None)"
        assert cls.to_geo_layer_json.__doc__ == "Transform this network's coordinates to the canonical GeoJSON layer."


# --- Multiconductor networks ---


def test_multiconductor_placement_keeps_the_readers_locations():
    module = K._parse_path(str(GEO / "feeder.dss"))
    network = module.as_multiconductor_network()
    assert network.source_format() == "dss"
    sidecar = fixture_text("feeder_buscoords.csv")
    placed, report = network.apply_geo_layer(sidecar, "buscoords.csv")
    assert report == {"matched_buses": 3, "matched_branches": 0, "unmatched_features": 0, "unlocated_buses": 0,
                      "unlocated_branches": 2, "notes": []}
    expected = {row[0].lower(): [float(row[1]), float(row[2])] for row in csv.reader(sidecar.splitlines())}
    got = {bus["id"]: [bus["location"]["x"], bus["location"]["y"]] for bus in placed.buses()}
    assert got == expected
    # The placed copy has no source format (it is never replayed) and carries only the reader's notes.
    assert placed.source_format() is None
    assert K.from_multiconductor_network(placed).diagnostics == []
    # The handle is unchanged; its layer placed on itself keeps every location.
    assert network.source_format() == "dss"
    assert all(bus.get("location") is None for bus in network.buses())
    layer = placed.to_geo_layer_json()
    again, report = placed.apply_geo_layer(layer)
    assert (report["matched_buses"], report["unmatched_features"], report["notes"]) == (3, 0, [])
    assert again.buses() == placed.buses()
    assert again.to_geo_layer_json() == layer


def test_multiconductor_reader_with_its_own_coordinates(test_data):
    network = K._parse_path(str(test_data / "dss" / "feeder" / "feeder.dss")).as_multiconductor_network()
    layer = network.to_geo_layer_json()
    placed, report = network.apply_geo_layer(layer)
    assert report["unmatched_features"] == 0 and report["notes"] == []
    assert placed.buses() == network.buses()
    substation, report = network.apply_geo_layer(
        '{"features": [{"geometry": {"type": "Point", "coordinates": [0, 0]}, '
        '"properties": {"target": "substation"}}], "kelvane_geo": {"space": "unknown"}}')
    assert report["notes"] == ["1 substation feature(s) not applied: the multiconductor model has no substation join"]
    assert substation.to_geo_layer_json() == layer


# --- Layer modules ---


def test_geo_json_read_route_and_emission(tmp_path):
    path = tmp_path / "layer.geojson"
    path.write_text(fixture_text("features.geojson"))
    module = K._parse_path(str(path), "geo-json")
    assert module._type_name == "kelvane.GeoLayer"
    assert [d.code for d in module.diagnostics] == ["READ.GEO.SOURCE_MALFORMED"] * 2
    copied = module._copy()
    assert copied._type_name == "kelvane.GeoLayer"
    # A layer read from its file and the same layer without its source write one canonical document.
    stored = json.loads(copied._serialize_memory()["artifacts"][0]["data"])
    bare = {member: stored[member] for member in ("schema", "version", "producer", "value")}
    fresh = K._deserialize_memory(json.dumps(bare).encode())
    assert fresh.diagnostics == []
    assert as_text(copied._emit_memory("geo-json")["artifacts"][0]["data"]) == as_text(
        fresh._emit_memory("geo-json")["artifacts"][0]["data"])
    out = fresh._emit_memory("geo-json")
    assert len(out["artifacts"]) == 1 and (out["layout"], out["fidelity"]) == ("file", "canonical")
    assert as_text(out["artifacts"][0]["data"]) == native.parse_geo(fixture_text("features.geojson"))["geojson"]
    fresh._emit_path("geo-json", str(tmp_path / "geo.json"))
    assert (tmp_path / "geo.json").read_text() == as_text(out["artifacts"][0]["data"])
    with pytest.raises(native.KelvaneError) as caught:
        fresh._emit_memory("pwd")
    assert str(caught.value).endswith(
        "pwd names the PowerWorld display file, which has no writer; write the layer as `geo-json`")
    with pytest.raises(native.KelvaneError) as caught:
        fresh._emit_memory("matpower")
    assert caught.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"


def test_a_point_without_properties_reads_back(tmp_path):
    # The reader keeps a keyless point; its saved layer must read back with it.
    text = json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1.5, 2.5]}},
        {"type": "Feature", "properties": {"bus": 1}, "geometry": {"type": "Point", "coordinates": [3, 4]}}]})
    path = tmp_path / "layer.geojson"
    path.write_text(text)
    module = K._parse_path(str(path), "geo-json")
    saved = module._serialize_memory()["artifacts"][0]["data"]
    back = K._deserialize_memory(saved)
    assert back._type_name == "kelvane.GeoLayer"
    features = json.loads(back._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["features"]
    assert len(features) == 2
    assert as_text(back._emit_memory("geo-json")["artifacts"][0]["data"]) == as_text(
        module._emit_memory("geo-json")["artifacts"][0]["data"])


def test_a_layer_without_features_is_not_emitted():
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"},
                "value": {"type": "kelvane.GeoLayer", "data": {"space": {"space": "unknown"}}}}
    empty = K._deserialize_memory(json.dumps(document).encode())
    with pytest.raises(native.KelvaneParseError) as caught:
        empty._emit_memory("geo-json")
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value).endswith("geo layer read error: the network carries no coordinates to extract")


def test_geo_json_route_refuses_bytes_that_are_not_text(tmp_path):
    path = tmp_path / "layer.geojson"
    path.write_bytes(b"1,2,\xff")
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_path(str(path), "geo-json")
    assert caught.value.code == "READ.GEO.NOT_TEXT"


def test_coordinates_survive_as_floats():
    result = native.parse_geo("1,1e16,-0.0000012")
    coordinates = features_of(result["geojson"])[0]["geometry"]["coordinates"]
    assert coordinates == [1e16, -1.2e-6]
    assert '"1e16"' not in result["geojson"] and "1e16," in result["geojson"]
    assert math.copysign(1, json.loads(native.parse_geo("1,-0.0,0")["geojson"])["features"][0]["geometry"]
                         ["coordinates"][0]) == -1


def point(coordinates, **properties):
    return {"type": "Feature", "geometry": {"type": "Point", "coordinates": coordinates}, "properties": properties}


REPEATED = "bus(es) given more than once at different coordinates"


@pytest.mark.parametrize("text, named", [
    ("1,10,20\n2,5,5\n1,11,21\n1,12,22\n", ["1"]),
    ("1,10,20\n1,10,20\n2,5,5\n", []),
    (json.dumps({"features": [point([1, 1], id="7"), point([2, 2], id="7"), point([3, 3], name="Seven"),
                              point([4, 4], name="Seven"), point([5, 5], id="8"), point([5, 5], id="8")]}),
     ["7", "Seven"]),
    # One key text per bus: substations, and points whose keys differ, are not compared.
    (json.dumps({"features": [point([1, 1], target="substation", id="7"), point([2, 2], target="substation", id="7"),
                              point([1, 1], id="7", name="a"), point([2, 2], id="7", name="b")]}), []),
    ("\n".join(f"{k},{k},{k}\n{k},{k + 1},{k}" for k in range(1, 8)), [str(k) for k in range(1, 6)]),
], ids=["csv", "same-place", "geojson-ids-and-names", "distinct-keys", "many"])
def test_a_bus_placed_twice_at_different_coordinates_gives_one_note(text, named):
    result = native.parse_geo(text)
    notes = [d for d in result["diagnostics"] if REPEATED in d.message]
    if not named:
        assert notes == []
        return
    # An independent count of the keys that came with more than one position.
    positions = {}
    for f in features_of(result["geojson"]):
        if f["properties"].get("target", "bus") == "bus":
            key = (f["properties"].get("id"), f["properties"].get("name"))
            positions.setdefault(key, set()).add(tuple(f["geometry"]["coordinates"]))
    count = sum(len(p) > 1 for p in positions.values())
    samples = ", ".join(f"`{n}`" for n in named) + (f" and {count - len(named)} more" if count > len(named) else "")
    [note] = notes
    assert note.code == "READ.GEO.SOURCE_MALFORMED" and note.severity == "warning"
    assert note.message == (f"{count} {REPEATED}: {samples}; placing the layer keeps the last position of each")


def test_the_last_of_repeated_bus_positions_is_placed(public_data):
    placed, report = case14(public_data).apply_geo_layer("3,1,1\n3,2,2\n3,3,4\n")
    assert report["matched_buses"] == 3
    [bus3] = [f for f in features_of(placed.to_geo_layer_json()) if f["properties"]["id"] == "3"]
    assert bus3["geometry"]["coordinates"] == [3.0, 4.0]
