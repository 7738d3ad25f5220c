"""Egret JSON: public MATPOWER cases written and read back, the public Egret documents of other tools
read and checked against the test's own parse of their JSON, the time-keyed road, and cross-checks
with the peer Egret."""

import json
import math
import pathlib
import re

import sys

import pyomo.environ as pe
import pytest
from egret.data.model_data import ModelData
from egret.models.acopf import create_psv_acopf_model
from egret.models.dcopf import create_btheta_dcopf_model
from egret.parsers.matpower_parser import create_ModelData

import kelvane._kelvane as native

K = native._KelModule
ROOT = pathlib.Path(__file__).resolve().parents[2]
PUBLIC = ROOT / "tests" / "data" / "public"
MATPOWER_CASES = sorted((PUBLIC / "matpower").glob("*.m"))
EGRET = PUBLIC / "egret"
FIXTURES = ROOT / "tests" / "data" / "egret"

# The fields an Egret document carries, by collection.
CARRIED = {
    "buses": ("id", "kind", "vm", "va", "base_kv", "vmax", "vmin", "area", "zone"),
    "loads": ("bus", "p", "q", "in_service"),
    "branches": ("from", "to", "r", "x", "b", "rate_a", "rate_b", "rate_c", "tap", "shift", "in_service", "angmin",
                 "angmax"),
    "generators": ("bus", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase", "in_service", "cost"),
    "hvdc": ("from", "to", "in_service", "pf", "pt", "qf", "qt", "vf", "vt", "pmin", "pmax", "loss0", "loss1"),
}


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def emit(handle):
    report = handle._emit_memory("egret-json")
    return report["artifacts"][0]["data"], [d.code for d in report["diagnostics"]]


def read(data, format="egret-json"):
    return K._parse_memory(data, "case.json", format)


def as_float(value):
    return {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}.get(value, value)


def mismatches(a, b, path="", tolerance=1e-12):
    """Paths where two JSON values differ; floats within `tolerance` relative."""
    if isinstance(a, dict) and isinstance(b, dict):
        return [m for key in sorted(set(a) | set(b)) for m in mismatches(a.get(key), b.get(key), f"{path}/{key}")]
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return [f"{path}: length {len(a)} != {len(b)}"]
        return [m for i, (x, y) in enumerate(zip(a, b)) for m in mismatches(x, y, f"{path}/{i}", tolerance)]
    a, b = as_float(a), as_float(b)
    if isinstance(a, float) or isinstance(b, float):
        if isinstance(a, bool) or isinstance(b, bool) or not isinstance(a, (int, float)) or not isinstance(b, (int, float)):
            return [f"{path}: {a!r} != {b!r}"]
        if a == b or (math.isnan(a) and math.isnan(b)) or abs(a - b) <= tolerance * max(abs(a), abs(b)):
            return []
        return [f"{path}: {a!r} != {b!r}"]
    return [] if a == b else [f"{path}: {a!r} != {b!r}"]


def carried(data):
    out = {"base_mva": data["base_mva"]}
    for collection, fields in CARRIED.items():
        out[collection] = [{k: record.get(k) for k in fields} for record in data[collection]]
    return out


@pytest.mark.parametrize("case", MATPOWER_CASES, ids=lambda p: p.stem)
def test_public_matpower_cases_round_trip(case):
    first = K._parse_path(str(case))
    written, codes = emit(first)
    assert "EMIT.EGRET.NOT_A_NUMBER" not in codes
    back = read(written)
    assert mismatches(carried(network(first)), carried(network(back))) == []
    # Written again from what was read: the same bytes.
    assert emit(back)[0] == written


def own_parse(document):
    """Buses, loads and generators of an Egret snapshot document, converted by hand in natural order."""
    def key(name):
        digits = len(name) - len(name.rstrip("0123456789"))
        value = int(name[len(name) - digits:]) if digits else None
        return (value if value is not None and value < 2**63 - 1 else 2**63 - 1, name.encode())

    def ordered(kind):
        rows = document["elements"].get(kind, {})
        return [rows[name] for name in sorted(rows, key=key)]

    kinds = {"PV": "PV", "ref": "REF", "isolated": "ISOLATED"}
    buses = [{"id": int(name), "kind": kinds.get(row.get("matpower_bustype"), "PQ"), "vm": row.get("vm", 1.0),
              "va": row.get("va", 0.0), "base_kv": row.get("base_kv", 0.0)}
             for name, row in sorted(document["elements"]["bus"].items(), key=lambda item: key(item[0]))]
    loads = [{"bus": int(float(row["bus"])), "p": row.get("p_load", 0.0), "q": row.get("q_load", 0.0)}
             for row in ordered("load")]
    generators = [{"bus": int(float(row["bus"])), "pg": row.get("pg", 0.0), "pmax": row.get("p_max", 0.0),
                   "vg": row.get("vg", 1.0)} for row in ordered("generator")]
    return {"buses": buses, "loads": loads, "generators": generators}


@pytest.mark.parametrize("name", ["pglib_opf_case14_ieee.json", "hvdc_test_case3.json"])
def test_public_documents_agree_with_their_own_parse(name):
    path = EGRET / name
    expected = own_parse(json.loads(path.read_bytes()))
    data = network(K._parse_path(str(path)))
    got = {collection: [{k: record[k] for k in rows[0]} for record in data[collection]] if rows else []
           for collection, rows in expected.items()}
    assert mismatches(expected, got) == []


CURVE_FINDING = ("generator start-up cost curve(s) of [time, cost] pairs not read: the generator record holds one "
                 "start-up cost, so `startup_cost` reads as 0")


def startup_costs(data):
    return [(g.get("cost") or {}).get("startup", 0.0) for g in data["generators"]]


def test_a_unit_commitment_document_reads_all_but_its_startup_curves():
    path = EGRET / "tiny_uc_1.json"
    series = K._parse_path(str(path))
    peer = ModelData.read(str(path))
    assert series._time_series_len() == len(peer.data["system"]["time_keys"])
    first = series._time_series_get(0)
    data = network(first)
    # The generators the peer reads, in natural name order, at the first time key.
    generators = dict(peer.elements(element_type="generator"))
    assert len(data["generators"]) == len(generators) == 7
    assert [g["pmax"] for g in data["generators"]] == [float(generators[name]["p_max"]) for name in sorted(generators)]
    assert startup_costs(data) == [0.0] * 7
    loads = dict(peer.elements(element_type="load"))
    assert sum(load["p"] for load in data["loads"]) == pytest.approx(
        sum(row["p_load"]["values"][0] for row in loads.values()))
    messages = [d.message for d in first.diagnostics if d.code == "READ.EGRET.FIELD_DROPPED"]
    assert [m for m in messages if "start-up" in m] == ["7 " + CURVE_FINDING]


def test_a_startup_curve_is_reported_and_a_startup_number_kept(tmp_path):
    path = FIXTURES / "startup_curve.json"
    handle = K._parse_path(str(path))
    data = network(handle)
    peer = dict(ModelData.read(str(path)).elements(element_type="generator"))
    assert [g["pg"] for g in data["generators"]] == [peer[name]["pg"] for name in ("curve", "plain")]
    assert startup_costs(data) == [0.0, peer["plain"]["startup_cost"]]
    assert [(d.code, d.message) for d in handle.diagnostics if "start-up" in d.message] == [
        ("READ.EGRET.FIELD_DROPPED", "1 " + CURVE_FINDING)]
    # Written from the value, the document the peer reads keeps the start-up number.
    written, _ = emit(K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"]))
    target = tmp_path / "written.json"
    target.write_bytes(written)
    costs = sorted(row.get("startup_cost", 0.0) for _, row in ModelData.read(str(target)).elements(element_type="generator"))
    assert costs == [0.0, 75.0]


NAMED = {"system": {"baseMVA": 100.0},
         "elements": {"bus": {"Bus2": {"matpower_bustype": "PQ", "base_kv": 20.0}, "Bus1": {"matpower_bustype": "ref"},
                              "Bus10": {"matpower_bustype": "PV", "name": "north"}},
                      "load": {"L1": {"bus": "Bus2", "p_load": 30.0, "q_load": 5.0}},
                      "branch": {"b1": {"from_bus": "Bus1", "to_bus": "Bus2", "resistance": 0.01, "reactance": 0.1,
                                        "branch_type": "line"},
                                 "b2": {"from_bus": "Bus2", "to_bus": "Bus10", "resistance": 0.02, "reactance": 0.2,
                                        "branch_type": "line"}},
                      "generator": {"G1": {"bus": "Bus1", "pg": 20.0}, "G2": {"bus": "Bus10", "pg": 10.0}}}}


def test_named_buses_are_numbered_in_document_order_and_keep_their_names(tmp_path):
    path = tmp_path / "named.json"
    path.write_text(json.dumps(NAMED))
    handle = K._parse_path(str(path))
    data = network(handle)
    numbers = {bus["uid"]: bus["id"] for bus in data["buses"]}
    # The peer reads the same buses by the same names.
    peer = ModelData.read(str(path))
    assert sorted(numbers) == sorted(name for name, _ in peer.elements(element_type="bus"))
    assert numbers == {"Bus2": 1, "Bus1": 2, "Bus10": 3}
    assert [bus["name"] for bus in data["buses"]] == ["Bus1", "Bus2", "north"]  # natural name order
    peer_branches = {name: (row["from_bus"], row["to_bus"]) for name, row in peer.elements(element_type="branch")}
    assert [(b["from"], b["to"]) for b in data["branches"]] == [
        (numbers[f], numbers[t]) for f, t in (peer_branches["b1"], peer_branches["b2"])]
    assert [g["bus"] for g in data["generators"]] == [numbers["Bus1"], numbers["Bus10"]]
    assert [(l["bus"], l["p"]) for l in data["loads"]] == [(numbers["Bus2"], 30.0)]
    assert [d.code for d in handle.diagnostics].count("READ.EGRET.NAME_REMAPPED") == 1


@pytest.mark.parametrize("change, message", [
    (lambda doc: doc["elements"]["load"]["L1"].update(bus="Bus7"), '`bus` names no bus of the document: "Bus7"'),
    (lambda doc: doc["elements"]["load"]["L1"].update(bus=3.5), "`bus` names no bus of the document: 3.5"),
])
def test_references_to_named_buses_that_name_none_are_refused(change, message):
    document = json.loads(json.dumps(NAMED))
    change(document)
    with pytest.raises(Exception, match=re.escape(message)):
        read(json.dumps(document).encode())


def test_numeric_bus_names_keep_their_numbers():
    document = {"system": {"baseMVA": 100.0}, "elements": {"bus": {"7": {}, "3": {}}, "load": {"1": {"bus": 7}}}}
    handle = read(json.dumps(document).encode())
    assert [b["id"] for b in network(handle)["buses"]] == [3, 7]
    assert not [d for d in handle.diagnostics if d.code == "READ.EGRET.NAME_REMAPPED"]


def test_the_time_keyed_fixture_reads_as_a_series_of_three_networks():
    series = K._parse_path(str(FIXTURES / "time_keyed.json"))
    assert series._type_name == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    assert series._time_series_len() == 3
    loads = [network(series._time_series_get(i))["loads"][0]["p"] for i in range(3)]
    assert loads == [50.0, 60.0, 70.5]


def test_a_declared_time_keyed_document_in_memory_is_a_series_too():
    series = read((FIXTURES / "time_keyed.json").read_bytes())
    assert series._time_series_len() == 3


def test_a_repeated_p_load_is_refused_on_both_roads(tmp_path):
    text = (FIXTURES / "time_keyed.json").read_text().replace('"q_load": 10.0', '"q_load": 10.0, "p_load": 1.0')
    (tmp_path / "keyed.json").write_text(text)
    with pytest.raises(Exception, match="duplicate field `p_load`"):
        K._parse_path(str(tmp_path / "keyed.json"))
    snapshot = text.replace('"time_keys": ["t1", "t2", "t3"], ', "").replace(
        '{"data_type": "time_series", "values": [50.0, 60.0, 70.5]}', "50.0")
    with pytest.raises(Exception, match="duplicate field `p_load`"):
        read(snapshot.encode())


EGRET_TEXT = '{"system": {"baseMVA": 100}, "elements": {"bus": {"1": {}}%s}}'
# Text that is no JSON at all cannot be classified: the refusal is the syntax error where it stands.
NOT_JSON = "PARSE.SOURCE.MALFORMED: JSON read error: "
MALFORMED = "PARSE.SOURCE.MALFORMED: egret JSON read error: "


@pytest.mark.parametrize("text, undeclared, declared", [
    ('{"system": {"baseMVA": 100}, "elements": {"bus": {"1": {,}}}}', NOT_JSON + "key must be a string at line 1 column 57",
     MALFORMED + "key must be a string at line 1 column 57"),
    ('{"system": {"baseMVA": 100, "time_keys": ["a"]}, "elements": {"bus": {"1": {,}}}}',
     NOT_JSON + "key must be a string at line 1 column 77", MALFORMED + "key must be a string at line 1 column 77"),
    # Past the limits of a held document, inside a member the classification only scans.
    (EGRET_TEXT % (', "storage": ' + "[" * 200 + "]" * 200), MALFORMED + "recursion limit exceeded at line 1 column 197",
     None),
    (EGRET_TEXT % ', "storage": {"s": {"e": 1e999}}', MALFORMED + "number out of range at line 1 column 88", None),
], ids=["malformed", "malformed time-keyed", "deep", "number out of range"])
def test_egret_sections_in_text_that_does_not_parse_are_refused_as_before(tmp_path, text, undeclared, declared):
    path = tmp_path / "case.json"
    path.write_text(text)
    for format, message in ((None, undeclared), ("egret-json", declared or undeclared)):
        with pytest.raises(Exception) as refused:
            K._parse_path(str(path), format) if format else K._parse_path(str(path))
        assert str(refused.value) == message


@pytest.mark.parametrize("rows, message", [
    ('"bus": {"1": {"vm": 1,\n "vm": 2}}', "duplicate field `vm` at line 3 column 6"),
    ('"bus": {"1": [1, 2]}', "invalid type: sequence, expected struct BusRow at line 2 column 28"),
])
def test_record_refusals_carry_their_place_in_the_text(tmp_path, rows, message):
    text = '{"system": {"baseMVA": 100},\n "elements": {%s}}' % rows
    (tmp_path / "case.json").write_text(text)
    for refused in (lambda: K._parse_path(str(tmp_path / "case.json")),
                    lambda: K._parse_path(str(tmp_path / "case.json"), "egret-json"), lambda: read(text.encode())):
        with pytest.raises(Exception) as error:
            refused()
        assert str(error.value) == MALFORMED + message


def test_a_document_parsed_by_the_route_reads_as_one_read_from_memory(tmp_path):
    text = (FIXTURES / "snapshot.json").read_bytes()
    (tmp_path / "snapshot.json").write_bytes(text)
    for handle in (K._parse_path(str(tmp_path / "snapshot.json")), K._parse_path(str(tmp_path / "snapshot.json"),
                                                                               "egret-json")):
        assert network(handle) == network(read(text))
        assert [d.message for d in handle.diagnostics] == [d.message for d in read(text).diagnostics]


def test_the_snapshot_fixture_reports_what_it_drops():
    handle = read((FIXTURES / "snapshot.json").read_bytes())
    assert [d.code for d in handle.diagnostics] == ["READ.EGRET.FIELD_DROPPED"] * 3
    # Written from the value (not replayed), the extras the reader kept are reported, not written.
    again = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    written, codes = emit(again)
    assert codes.count("EMIT.EGRET.EXTRAS_DROPPED") == 4
    assert b"owner" not in written


# ---- The peer ----

def peer_elements(path):
    """What the peer reads from a document: its base and, per kind, (name, scalar members) pairs."""
    md = ModelData.read(str(path))
    out = {}
    for kind in ("bus", "load", "branch", "generator"):
        out[kind] = [[name, {k: v for k, v in row.items() if isinstance(v, (int, float, str, bool))}]
                     for name, row in md.elements(element_type=kind)]
    return {"baseMVA": md.data["system"]["baseMVA"], "elements": out}


@pytest.mark.parametrize("case", [c for c in MATPOWER_CASES if "10000" not in c.name], ids=lambda p: p.stem)
def test_peer_written_documents_read_like_the_matpower_case(case, tmp_path):
    target = tmp_path / "case.json"
    create_ModelData(str(case)).write(str(target))
    ours = carried(network(K._parse_path(str(target))))
    matpower = carried(network(K._parse_path(str(case))))
    # Egret states no per-bus loads of zero and names its own shunts; compare what it carries.
    for collection in ("buses", "branches", "generators", "hvdc"):
        assert mismatches(matpower[collection], ours[collection]) == [], collection


def test_our_written_document_loads_in_the_peer(tmp_path, public_data):
    case = public_data / "matpower" / "pglib_opf_case30_ieee.m"
    first = K._parse_path(str(case))
    written, _ = emit(first)
    target = tmp_path / "ours.json"
    target.write_bytes(written)
    peer = peer_elements(target)
    data = network(first)
    assert peer["baseMVA"] == data["base_mva"]
    buses = {int(name): row for name, row in peer["elements"]["bus"]}
    for bus in data["buses"]:
        assert mismatches(buses[bus["id"]]["vm"], bus["vm"]) == []
        assert mismatches(buses[bus["id"]]["base_kv"], bus["base_kv"]) == []
    generators = [row for _, row in peer["elements"]["generator"]]
    assert sorted(g["pg"] for g in generators) == sorted(g["pg"] for g in data["generators"])


# ---- Unbounded values ----

LARGEST = sys.float_info.max
WIDENED = ("value(s) written as the largest finite double with their sign: egret JSON has no infinity, and Egret's "
           "models need a number there")


def test_unbounded_reactive_limits_reach_egret_as_the_largest_finite_bounds(tmp_path):
    # An IIDM generator without reactive limits is unbounded; Egret's models take bounds as numbers.
    first = K._parse_path(str(FIXTURES / "unbounded_reactive_limits.xiidm"))
    held = network(first)["generators"][0]
    assert (held["qmin"], held["qmax"]) == ("-Infinity", "Infinity")
    report = first._emit_memory("egret-json")
    written = report["artifacts"][0]["data"]
    notes = [d.message for d in report["diagnostics"] if d.code == "EMIT.EGRET.NOT_A_NUMBER"]
    assert notes == [f"1 infinite `q_max` {WIDENED}", f"1 infinite `q_min` {WIDENED}"]
    back = network(read(written))["generators"][0]
    assert (back["qmin"], back["qmax"]) == (-LARGEST, LARGEST)
    assert back["pmax"] == held["pmax"]
    # The peer builds its AC OPF with these bounds; per unit they stay far beyond the values from which
    # Ipopt (1e19) and HiGHS (1e20) take a bound as infinite.
    target = tmp_path / "unbounded.json"
    target.write_bytes(written)
    md = ModelData.read(str(target))
    # The IIDM case has no costs, which Egret's OPF models require.
    for row in md.data["elements"]["generator"].values():
        row["p_cost"] = {"data_type": "cost_curve", "cost_curve_type": "polynomial", "values": {"0": 0.0, "1": 10.0}}
    model, _ = create_psv_acopf_model(md)
    (qg,) = model.qg.values()
    assert qg.lb == -LARGEST / md.data["system"]["baseMVA"] and qg.ub == LARGEST / md.data["system"]["baseMVA"]
    assert qg.value == 0.0


def dcopf_cost(md):
    """The optimum of Egret's DC OPF for the case, with its costs cut to their linear terms (HiGHS, through
    pyomo, takes linear objectives)."""
    for row in md.data["elements"]["generator"].values():
        row["p_cost"]["values"] = {k: v for k, v in row["p_cost"]["values"].items() if int(k) < 2}
    model, _ = create_btheta_dcopf_model(md)
    result = pe.SolverFactory("appsi_highs").solve(model)
    assert str(result.solver.termination_condition) == "optimal"
    (objective,) = model.component_data_objects(pe.Objective, active=True)
    return pe.value(objective)


@pytest.mark.parametrize("case, unbounded", [("case14.m", None), ("pglib_opf_case118_ieee.m", 0)])
def test_our_written_document_solves_in_the_peer_like_its_own_parse(case, unbounded, tmp_path):
    """Egret's DC OPF of our write equals that of its own parse of the MATPOWER case. Branches without a
    rating (all of case14's) state `rating_long_term` as null, which Egret's models read by name; an
    unbounded generator (the first of case118, where the line ratings then bind) is solved as Egret solves
    it with a maximum above the whole load."""
    path = PUBLIC / "matpower" / case
    reference = create_ModelData(str(path))
    first = K._parse_path(str(path))
    if unbounded is not None:
        document = json.loads(first._serialize_memory()["artifacts"][0]["data"])
        document["value"]["data"]["generators"][unbounded]["pmax"] = "Infinity"
        first = K._deserialize_memory(json.dumps(document).encode())
        reference.data["elements"]["generator"][str(unbounded + 1)]["p_max"] = 1e5
        bounded = dcopf_cost(create_ModelData(str(path)))
    target = tmp_path / "ours.json"
    target.write_bytes(emit(first)[0])
    expected = dcopf_cost(reference)
    assert dcopf_cost(ModelData.read(str(target))) == pytest.approx(expected, rel=1e-9)
    if unbounded is not None:
        assert expected < bounded * (1 - 1e-3)  # the maximum binds in the case as stated


def test_dc_branch_ratings_are_the_links_limits_both_ways(tmp_path):
    """Egret's own DC branches state their flow limit as `rating_long_term` only: read as the limits
    -50..50 MW (before, 0 and 0, which a MATPOWER write carried as a link held at 0 MW), and written
    back so that Egret's DC OPF of the write equals that of the source (before, it raised KeyError:
    our dc_branch rows had no `rating_long_term`)."""
    path = EGRET / "hvdc_test_case3.json"
    handle = K._parse_path(str(path))
    assert [(link["pmin"], link["pmax"]) for link in network(handle)["hvdc"]] == [(-50.0, 50.0)]
    matpower = handle._emit_memory("matpower")["artifacts"][0]["data"].decode()
    assert re.search(r"mpc\.dcline = \[\s*3\s+2\s+1(\s+\S+){6}\s+-50\s+50\s", matpower)
    stored = K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    target = tmp_path / "ours.json"
    data, codes = emit(stored)
    target.write_bytes(data)
    assert [row["rating_long_term"] for row in json.loads(data)["elements"]["dc_branch"].values()] == [50.0]
    assert "EMIT.EGRET.VALUE_COLLAPSED" not in codes
    assert dcopf_cost(ModelData.read(str(target))) == pytest.approx(dcopf_cost(ModelData.read(str(path))), rel=1e-9)


def test_one_way_link_limits_are_widened_to_egret_s_symmetric_rating():
    """A MATPOWER DC line of PMIN 0 and PMAX 30: Egret bounds a dc_branch alike both ways."""
    text = (PUBLIC / "matpower" / "case14.m").read_text() + (
        "mpc.dcline = [\n\t2\t3\t1\t10\t8.9\t0\t0\t1.01\t1\t0\t30\t-10\t10\t-10\t10\t0\t0;\n];\n")
    report = K._parse_memory(text.encode(), "case14.m")._emit_memory("egret-json")
    rows = json.loads(report["artifacts"][0]["data"])["elements"]["dc_branch"]
    assert [(row["pmin"], row["pmax"], row["rating_long_term"]) for row in rows.values()] == [(0.0, 30.0, 30.0)]
    assert [d.message for d in report["diagnostics"] if d.code == "EMIT.EGRET.VALUE_COLLAPSED"] == [
        "1 DC line(s) whose PMIN is not -PMAX written with `rating_long_term` the larger of their magnitudes: "
        "Egret's models bound a dc_branch's flow alike in both directions"]


def test_a_cost_without_terms_is_written_and_read_back_as_egret_reads_it(tmp_path):
    """A MATPOWER cost row with NCOST 0 costs nothing: the write states a polynomial without terms, which
    Egret solves as its own parse of the case, and which our reader reads back."""
    text = (PUBLIC / "matpower" / "case14.m").read_text().replace("\t2\t0\t0\t3\t0.25\t20\t0;", "\t2\t0\t0\t0;")
    path = tmp_path / "case14.m"
    path.write_text(text)
    data, _ = emit(K._parse_path(str(path)))
    target = tmp_path / "ours.json"
    target.write_bytes(data)
    assert json.loads(data)["elements"]["generator"]["2"]["p_cost"] == {
        "data_type": "cost_curve", "cost_curve_type": "polynomial", "values": {}}
    back = network(read(data))
    assert [(g["cost"]["model"], g["cost"]["ncost"], g["cost"]["coeffs"]) for g in back["generators"]][:3] == [
        (2, 3, [0.0430292599, 20.0, 0.0]), (2, 0, []), (2, 3, [0.01, 40.0, 0.0])]
    assert dcopf_cost(ModelData.read(str(target))) == pytest.approx(dcopf_cost(create_ModelData(str(path))),
                                                                   rel=1e-9)


def test_a_reference_bus_per_island_is_written_so_that_egrets_dc_opf_runs(tmp_path):
    """case5_2grids_MC.m holds three islands once its DC grid is left out, each with a reference bus,
    and Egret's system names one: the write names the first of the largest island, with a finding,
    and Egret's DC OPF of it runs (before, it raised KeyError 'reference_bus') to the optimum of Egret's
    own parse of the case, which keeps the last reference bus it meets."""
    path = PUBLIC / "matpower" / "pmmcdc" / "case5_2grids_MC.m"
    report = K._parse_path(str(path))._emit_memory("egret-json")
    document = json.loads(report["artifacts"][0]["data"])
    assert (document["system"]["reference_bus"], document["system"]["reference_bus_angle"]) == ("1", 0.0)
    assert [(d.code, d.message) for d in report["diagnostics"] if "reference" in d.message] == [
        ("EMIT.EGRET.REFERENCE_MISSING", "3 reference buses (BusType::Ref) in 3 island(s), and system.reference_bus "
         "names one: bus 1 of the largest island (5 bus(es)) written; Egret's models fix no voltage angle at the "
         "others")]
    # Egret's parser wants the function's name to be the file's stem; this one's ends in "()".
    own = tmp_path / path.name
    own.write_text(path.read_text().replace(f"{path.stem}()", path.stem, 1))
    reference = create_ModelData(str(own))
    assert reference.data["system"]["reference_bus"] == "11"
    assert dcopf_cost(ModelData(document)) == pytest.approx(dcopf_cost(reference), rel=1e-9)


def egret_ybus(path):
    """(bus numbers, Y in per unit) of an Egret document, built with Egret's own branch model
    (`calculate_y_matrix_from_branch`) and its fixed shunts."""
    import numpy as np
    from egret.model_library.transmission.tx_calc import calculate_y_matrix_from_branch

    data = ModelData.read(str(path))
    base = data.data["system"]["baseMVA"]
    ids = sorted(int(name) for name, _ in data.elements(element_type="bus"))
    at = {bus: k for k, bus in enumerate(ids)}
    y = np.zeros((len(ids), len(ids)), complex)
    for _, branch in data.elements(element_type="branch"):
        if not branch["in_service"]:
            continue
        m = calculate_y_matrix_from_branch(branch)
        f, t = at[int(branch["from_bus"])], at[int(branch["to_bus"])]
        # Entries by (current part, voltage part): of a real current, G is the real voltage's entry and
        # -B the imaginary one's.
        for row, column, current, voltage in ((f, f, "ifr", "vf"), (f, t, "ifr", "vt"), (t, f, "itr", "vf"),
                                              (t, t, "itr", "vt")):
            y[row, column] += m[(current, voltage + "r")] - 1j * m[(current, voltage + "j")]
    for _, shunt in data.elements(element_type="shunt"):
        y[at[int(shunt["bus"])], at[int(shunt["bus"])]] += (shunt["gs"] + 1j * shunt["bs"]) / base
    return ids, y


@pytest.mark.parametrize("case", ["ieee14_cgmes_2_4_15", "entsoe_smallgrid_2_4_15_reduced"])
def test_uneven_branch_charging_is_written_as_shunts_that_keep_egrets_admittance_matrix(case, tmp_path):
    """These CGMES sets give transformer legs uneven terminal charging (ieee14's leg 7-8: 1.45 pu at bus 7,
    -2.95 pu at bus 8), which an Egret branch, with one charging susceptance split evenly, folded into
    another network. Written as fixed shunts at the end buses, the admittance matrix Egret builds from
    the document is the library's own of the read."""
    import numpy as np
    from peer_matrices import _our_per_unit_ybus

    handle = K._parse_path(str(PUBLIC / "cgmes" / case))
    report = handle._emit_path("egret-json", str(tmp_path / "case.json"))
    moved = [d for d in report["diagnostics"] if "written without charging susceptance" in d.message]
    assert len(moved) == 1 and moved[0].code == "EMIT.EGRET.VALUE_SUBSTITUTED"
    _, ids, ours = _our_per_unit_ybus(handle)
    written_ids, y = egret_ybus(tmp_path / "case.json")
    order = [written_ids.index(bus) for bus in ids]
    np.testing.assert_allclose(y[np.ix_(order, order)], ours, rtol=0, atol=1e-9)
