"""BMOPF documents (schema 0.1.0 and 0.2.0) through the front door: the rows and findings of the
test feeders, the numbers the reader derives (recomputed here with numpy from the document), the
document round trip and the cases the reader must report rather than drop."""

import json
import math
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "bmopf"
FEEDER = DATA / "feeder.json"
LEGACY = DATA / "legacy_0_1_0.json"
SQRT3 = math.sqrt(3.0)


def stored_data(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def read_text(text, name="case.json"):
    return K._parse_memory(text.encode() if isinstance(text, str) else text, name, "bmopf")


def findings(module):
    return [(d.code, d.message) for d in module.diagnostics]


def by_name(rows, key="name"):
    return {row[key]: row for row in rows}


@pytest.fixture(scope="module")
def feeder():
    return K._parse_path(str(FEEDER))


@pytest.fixture(scope="module")
def document():
    return json.loads(FEEDER.read_text())


def test_feeder_reads_with_its_rows_and_findings(feeder):
    assert feeder._type_name == "kelvane.MulticonductorNetwork"
    assert findings(feeder) == [
        ("READ.BMOPF.RETAINED_SOURCE_ONLY", "bus members `geo` (1 element(s)), `site` (1 element(s)) (2 names, 2 "
                                            "members in all) are outside the schema; kept in extras"),
        ("READ.BMOPF.RETAINED_SOURCE_ONLY",
         "top level `dc_bus` has no typed Kelvane representation; kept as named JSON data"),
        ("READ.BMOPF.VALUE_INFERRED", "line L2: inline impedance matrices read into synthesized linecode `L2`"),
        ("READ.BMOPF.RETAINED_SOURCE_ONLY", "line L1: `geo` is outside the schema; kept in extras"),
        ("READ.BMOPF.TRANSFORMER_OPEN_DELTA_SPLIT",
         "transformer reg1: open_delta_regulator (connection ABBC) reads as legs `reg1` and `reg1:leg2`"),
    ]
    data = stored_data(feeder)
    assert data["source_format"] == "bmopf-json" and data["name"] == "Thirteen Bus Test Feeder"
    assert data["base_frequency"] == 60.0
    assert [b["id"] for b in data["buses"]] == ["auto_out", "b1", "b2", "b3", "b4", "d2", "lv", "nw2", "nw3",
                                                "reg_out", "source", "sp", "spare"]
    assert [lc["name"] for lc in data["linecodes"]] == ["lc3", "L2"]
    assert [line["linecode"] for line in data["lines"]] == ["lc3", "L2"]
    assert [t["name"] for t in data["transformers"]] == ["t_ct", "t_dw", "t_nw", "reg1", "reg1:leg2", "t_sp",
                                                         "t_auto", "t_wd"]
    assert [t["extras"]["bmopf_subtype"] for t in data["transformers"]] == [
        "center_tap", "delta_wye", "n_winding", "open_delta_regulator", "open_delta_regulator", "single_phase",
        "single_phase_autotransformer", "wye_delta"]
    assert {load["name"]: load["voltage_model"]["model"] for load in data["loads"]} == {
        "ld_exp": "exponential", "ld_i": "constant_current", "ld_p": "constant_power",
        "ld_z": "constant_impedance", "ld_zip": "zip"}
    assert [(s["name"], s["bus"]) for s in data["sources"]] == [("vs_a", "source"), ("vs_b", "source")]
    assert [i["name"] for i in data["ibrs"]] == ["pv1", "bat1"]
    assert [c["name"] for c in data["control_profiles"]] == ["cp1", "cp2"]
    assert data["untyped"] == [{"class": "dc_bus", "name": "dc1",
                                "props": [[None, '{"terminal_names":["p","n"],"v_dc_nom":[400,400]}']]}]
    assert data["switches"][0]["open"] is False
    assert data["extras"]["bmopf_extras"] == {"geojson": json.loads(FEEDER.read_text())["extras"]["geojson"],
                                              "operator": "Example Utility"}
    assert data["geo"] == {"space": "geographic", "crs": "EPSG:4326", "kind": "source"}
    buses = by_name(data["buses"], "id")
    assert buses["b1"]["location"] == {"x": -105.005, "y": 39.705, "kind": "source"}
    assert buses["source"]["location"] == {"x": -105.0, "y": 39.7, "kind": "source"}
    assert buses["b3"]["location"] == {"x": -105.01, "y": 39.71}
    assert buses["b1"]["v_min"] == 6500.0 and buses["b1"]["v_max_phase"] == [7900.0, 7800.0, 7900.0]
    lines = by_name(data["lines"])
    assert [p["x"] for p in lines["L2"]["route"]] == [-105.005, -105.008, -105.01]


def triangle_matrix(element, prefix, n):
    """The matrix an element states as one triangle, completed by symmetry."""
    lower = np.zeros((n, n))
    for r in range(n):
        for c in range(n):
            if f"{prefix}_{r + 1}_{c + 1}" in element:
                lower[r, c] = element[f"{prefix}_{r + 1}_{c + 1}"]
    return np.tril(lower) + np.tril(lower, -1).T


def test_line_code_matrices_as_stated(feeder, document):
    stated = document["linecode"]["lc3"]
    lc3 = by_name(stored_data(feeder)["linecodes"])["lc3"]
    assert lc3["n_conductors"] == 3
    for prefix, field in [("R_series", "r_series"), ("X_series", "x_series"), ("B_from", "b_from"),
                          ("B_to", "b_to"), ("G_from", "g_from")]:
        np.testing.assert_array_equal(np.array(lc3[field]), triangle_matrix(stated, prefix, 3))
    shunt = stored_data(feeder)["shunts"][0]
    np.testing.assert_array_equal(np.array(shunt["b"]), triangle_matrix(document["shunt"]["sh1"], "B", 3))


def test_transformer_impedances_in_percent(feeder, document):
    table = document["transformer"]
    transformers = by_name(stored_data(feeder)["transformers"])

    wd = table["wye_delta"]["t_wd"]
    z = wd["v_nom_from"] ** 2 / wd["s_rating"]
    t = transformers["t_wd"]
    assert [w["conn"] for w in t["windings"]] == ["wye", "delta"] and t["phases"] == 3
    np.testing.assert_allclose([w["r_pct"] for w in t["windings"]], [wd["r_series"] / z * 50] * 2, rtol=1e-14)
    np.testing.assert_allclose(t["xsc_pct"], [wd["x_series"] / z * 100], rtol=1e-14)

    sp = table["single_phase"]["t_sp"]
    z_from, z_to = (np.array([sp["v_nom_from"], sp["v_nom_to"]]) ** 2) / sp["s_rating"]
    t = transformers["t_sp"]
    np.testing.assert_allclose([w["r_pct"] for w in t["windings"]],
                               [sp["r_series_from"] / z_from * 100, sp["r_series_to"] / z_to * 100], rtol=1e-14)
    np.testing.assert_allclose(t["xsc_pct"], [100 * (sp["x_series_from"] / z_from + sp["x_series_to"] / z_to)],
                               rtol=1e-14)

    ct = transformers["t_ct"]
    assert [w["terminal_map"] for w in ct["windings"]] == [["1", "4"], ["1", "n"], ["n", "2"]]
    assert [w["v_ref"] for w in ct["windings"]] == [7200.0, 120.0, 120.0]
    assert len(ct["xsc_pct"]) == 3

    # The n-winding transformer: resistances on each winding's base, reactances on the first's.
    nw = table["n_winding"]["t_nw"]
    t = transformers["t_nw"]
    phases = [3, 3, 3]
    expected_r = [w["r_winding"] / (q * w["v_nom"] ** 2 / nw["s_rating"]) * 100 for w, q in zip(nw["windings"], phases)]
    np.testing.assert_allclose([w["r_pct"] for w in t["windings"]], expected_r, rtol=1e-12)
    np.testing.assert_allclose([w["v_ref"] for w in t["windings"]], [7200 * SQRT3, 277 * SQRT3, 480], rtol=1e-15)
    z_base = 3 * 7200.0 ** 2 / nw["s_rating"]
    np.testing.assert_allclose(t["xsc_pct"], [nw["x_sc"][k] / z_base * 100 for k in ("1_2", "1_3", "2_3")],
                               rtol=1e-12)
    assert t["extras"]["bmopf_delta_rolls"] == {"3": -1}
    assert t["extras"]["bmopf_winding_metadata"] == {"1": {"tap_ratio_max": 1.1}}

    # Regulator legs and the autotransformer: voltage bases from the buses' bands.
    reg = table["open_delta_regulator"]["reg1"]
    vpp = (11800 + 13140) / 2
    z = vpp ** 2 / reg["s_rating"]
    for name, pair, tap in [("reg1", ["1", "2"], 1.0125), ("reg1:leg2", ["2", "3"], 0.99375)]:
        leg = transformers[name]
        assert [w["terminal_map"] for w in leg["windings"]] == [pair, pair]
        assert [w["v_ref"] for w in leg["windings"]] == [vpp, vpp]
        assert leg["windings"][1]["tap"] == tap
        np.testing.assert_allclose(leg["windings"][0]["r_pct"], reg["r_series_from"] / z * 100, rtol=1e-14)
        np.testing.assert_allclose(leg["xsc_pct"], [reg["x_series_from"] / z * 100], rtol=1e-14)
    auto = transformers["t_auto"]
    vpn = (6840 + 7560) / 2
    assert [w["v_ref"] for w in auto["windings"]] == [vpn, vpn]
    assert auto["windings"][1]["tap"] == 1.0125
    assert auto["extras"]["regulator_type"] == "B"


def test_feeder_survives_a_module_document_round_trip(feeder):
    text = feeder._serialize_memory()["artifacts"][0]["data"]
    again = K._deserialize_memory(text)
    assert again._type_name == "kelvane.MulticonductorNetwork"
    assert stored_data(again) == stored_data(feeder)
    assert again._serialize_memory()["artifacts"][0]["data"] == text


def test_schema_0_1_0_document(feeder):
    legacy = K._parse_path(str(LEGACY))
    assert findings(legacy) == [
        ("READ.BMOPF.VALUE_INFERRED",
         "bus src: legacy vsym_min/vsym_max arrays mapped to the per-sequence scalars assuming "
         "zero/positive/negative order")]
    data = stored_data(legacy)
    assert data["base_frequency"] == 50.0
    assert data["geo"] == {"space": "geographic", "kind": "source"}
    src = by_name(data["buses"], "id")["src"]
    assert (src["vzero_max"], src["vpos_max"], src["vneg_max"], src["vpos_min"]) == (0.02, 1.1, 0.03, 0.9)
    assert data["extras"]["bmopf_meta"]["schema_version"] == "0.1.0"


@pytest.mark.parametrize("text, code, message", [
    ("[]", "PARSE.DIST.MALFORMED", "malformed BMOPF JSON: top level is not an object"),
    ('{"bus": ', "PARSE.DIST.MALFORMED", "malformed BMOPF JSON: "),
])
def test_refusals(text, code, message):
    with pytest.raises(Exception) as failure:
        read_text(text)
    assert failure.value.code == code
    assert message in str(failure.value)


def test_empty_document_reads_as_an_empty_network():
    module = read_text("{}")
    assert [code for code, _ in findings(module)] == ["READ.BMOPF.SCHEMA_ABSENT"]
    data = stored_data(module)
    assert data["base_frequency"] == 60.0 and data["buses"] == [] and data["source_format"] == "bmopf-json"


@pytest.mark.parametrize("document, code, message", [
    ({"meta": {"$schema": "https://raw.githubusercontent.com/bmopf-community/bmopf-json-schema/refs/tags/0.2.0/schema/0.2.0/bmopf-network-schema/bmopf-network.schema.json", "schema_version": "0.1.0"}},
     "READ.BMOPF.SCHEMA_MISMATCH", 'meta.schema_version "0.1.0" disagrees with the 0.2.0 schema URI'),
    ({"ibr": {"INV1": {}}, "extras": {"ibr": {"INV1": {}}}}, "READ.BMOPF.RECORD_DROPPED",
     "ibr INV1: the document declares this name at the top level and under `extras`; the second copy is dropped"),
    ({"bus": {"b": 1}}, "READ.BMOPF.RECORD_DROPPED", "bus: 1 element(s) are not objects and were dropped: b"),
    ({"transformer": {"n_winding": {"t": {"windings": [{}, {}], "x_sc": {"2_1": 1}}}}},
     "READ.BMOPF.SEMANTIC_INVALID",
     "transformer.n_winding.t.x_sc.2_1: expected winding pair i_j with 1 <= i < j <= winding count"),
    ({"transformer": {"open_delta_regulator": {"r": {"connection": "CABA", "tap": [1.0, 0]}}}},
     "READ.BMOPF.SEMANTIC_INVALID", "transformer.open_delta_regulator.r: tap must be positive and consistent with "
     "its bounds"),
])
def test_reported_not_dropped(document, code, message):
    module = read_text(json.dumps(document))
    assert (code, message) in findings(module)


def test_repeated_member_keeps_the_last_value_and_is_reported():
    module = read_text('{"bus": {"b": {"terminal_names": ["1"]}, "b": {"terminal_names": ["1", "2"]}}}')
    assert stored_data(module)["buses"][0]["terminals"] == ["1", "2"]
    assert ("READ.BMOPF.FIELD_DROPPED", "/bus: `b` is given 2 times; the earlier value(s) were not read") in (
        findings(module))


def test_detected_without_a_declared_format():
    module = K._parse_memory(b'{"line": {}, "linecode": {}}', "case.json")
    assert module._type_name == "kelvane.MulticonductorNetwork"
    assert stored_data(module)["source_format"] == "bmopf-json"


@pytest.mark.parametrize("token", ["bmopf-json@0.1.0", "bmopf-json@0.2.0"])
def test_written_document_reads_back_with_its_buses_lines_and_locations(feeder, token):
    out = feeder._emit_memory(token)
    text = out["artifacts"][0]["data"]
    text = text.encode() if isinstance(text, str) else bytes(text)
    written = json.loads(text)
    assert "geojson" in written["extras"]
    back = stored_data(read_text(text.decode(), "back.json"))
    original = stored_data(feeder)
    for table, key in (("buses", "id"), ("lines", "name")):
        assert sorted(by_name(back[table], key)) == sorted(by_name(original[table], key))
    for bus_id, bus in by_name(original["buses"], "id").items():
        location = by_name(back["buses"], "id")[bus_id].get("location")
        if "location" in bus:
            assert (location["x"], location["y"]) == (bus["location"]["x"], bus["location"]["y"])


# ---- Every module a read makes can be saved ----

def bmopf_malformed(folder):
    document = {"meta": {"$schema": "x/0.2.0/y", "frequency": "60"},
                "bus": {"b1": {"terminal_names": ["1"], "v_min": "low", "v_max": [[1]]}},
                "linecode": {"lc": {"R_series_1_1": "x"}},
                "transformer": {"n_winding": {"t1": {"windings": [{"v_nom": None}]}}},
                "extras": {"x": {"v_min": "no"}}}
    path = folder / "case.json"
    path.write_text(json.dumps(document))
    return path, "bmopf-json"


def pmd_malformed(folder):
    path = folder / "case.json"
    path.write_text('{"data_model": "ENGINEERING", "bus": {"b": {"vm_lb": "low", "terminals": [1, "x", null]}},'
                    ' "load": {"l": {"bus": "b", "pd_nom": "much", "note": {"a": 1, "a": 2}}}}')
    return path, "pmd-json"


def geo_malformed(folder):
    path = folder / "layer.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"bus": 1}, "geometry": {"type": "Point", "coordinates": ["east", 1.0]}},
        {"type": "Feature", "properties": {"bus": 2}, "geometry": {"type": "Point", "coordinates": [1.0, 2.0]}}]}))
    return path, "geo-json"


def gridfm_malformed(folder):
    import test_gridfm
    bus = test_gridfm.bus_rows()
    bus[0]["Vm"] = float("nan")
    bus[1]["vn_kv"] = float("inf")
    return test_gridfm.write_dataset(folder / "set", bus=bus, meta={"case_name": "three", "base_mva": "high"}), None


@pytest.mark.parametrize("fixture", [bmopf_malformed, pmd_malformed, geo_malformed, gridfm_malformed],
                         ids=lambda f: f.__name__)
def test_module_read_from_malformed_values_can_be_saved(fixture, tmp_path):
    path, declared = fixture(tmp_path)
    module = K._parse_path(str(path), declared)
    assert module.diagnostics
    text = module._serialize_memory()["artifacts"][0]["data"]
    again = K._deserialize_memory(text)
    assert again._serialize_memory()["artifacts"][0]["data"] == text
