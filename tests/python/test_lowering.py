"""The multiconductor-to-balanced lowering and its readiness report, checked against numpy."""

import json
import math
import pathlib
import re

import numpy as np
import pytest

import kelvane
import kelvane._kelvane as native

import dss_engine
import power_flow

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
LOWERING = DATA / "lowering"
FEEDER = LOWERING / "feeder4w.json"
DSS_FEEDER = DATA / "dss" / "feeder" / "feeder.dss"
PREFIX = "TRANSFORM.MULTI_TO_BALANCED."

C = 1.0 / np.sqrt(3.0)
A = np.exp(2j * np.pi / 3.0)
FORTESCUE = C * np.array([[1, 1, 1], [1, A * A, A], [1, A, A * A]])


# ---- Building and reading modules ----

def module_of(network, history=()):
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
                "value": {"type": "kelvane.MulticonductorNetwork", "data": network}}
    if history:
        document["history"] = [{"id": h, "kind": "parse", "name": "read"} for h in history]
    return K._deserialize_memory(json.dumps(document).encode())


def feeder():
    return json.loads(FEEDER.read_text())


def document(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])


def plain(value):
    """Numbers as the library's messages write them: shortest digits, positional, no '.0'."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return np.format_float_positional(value, unique=True, trim="-")


# ---- The numbers, computed here from the multiconductor records ----

def positive_sequence(magnitudes, angles):
    phasors = np.array(magnitudes[:3]) * np.exp(1j * np.array(angles[:3]))
    return C * (phasors[0] + A * phasors[1] + A * A * phasors[2])


def kron(matrix, active, neutral):
    zpp = matrix[np.ix_(active, active)]
    if not neutral:
        return zpp
    zpn, znp, znn = matrix[np.ix_(active, neutral)], matrix[np.ix_(neutral, active)], matrix[np.ix_(neutral, neutral)]
    return zpp - zpn @ np.linalg.inv(znn) @ znp


def sequence(matrix):
    return FORTESCUE.conj().T @ matrix @ FORTESCUE


def coupling_norm(z012):
    off = z012[~np.eye(3, dtype=bool)]
    return float(np.sqrt(np.sum(np.abs(off) ** 2)))


def close(actual, expected, scale=1.0):
    return actual == pytest.approx(expected, rel=1e-12, abs=1e-15 * scale)


@pytest.fixture(scope="module")
def lowered_feeder():
    network = feeder()
    module = module_of(network)
    before = document(module)
    lowered = module.lower_to_balanced()
    assert document(module) == before
    return network, lowered, document(lowered)


def expected_line(network, line, base_volts):
    code = next(c for c in network["linecodes"] if c["name"].lower() == line["linecode"].lower())
    length = line["length"]
    active, neutral = [0, 1, 2], [3]
    z_base = base_volts ** 2 / 100e6
    parts = {}
    for label, real, imag in (("series impedance", "r_series", "x_series"),
                              ("from shunt admittance", "g_from", "b_from"),
                              ("to shunt admittance", "g_to", "b_to")):
        matrix = (np.array(code[real]) + 1j * np.array(code[imag])) * length
        parts[label] = sequence(kron(matrix, active, neutral))
    z1 = parts["series impedance"][1, 1]
    y_from = parts["from shunt admittance"][1, 1]
    y_to = parts["to shunt admittance"][1, 1]
    branch = {"r": z1.real / z_base, "x": z1.imag / z_base, "g_fr": y_from.real * z_base,
              "b_fr": y_from.imag * z_base, "g_to": y_to.real * z_base, "b_to": y_to.imag * z_base,
              "rate": math.sqrt(3) * base_volts * min(code["i_max"][:3]) / 1e6}
    couplings = [(label, coupling_norm(z012)) for label, z012 in parts.items() if coupling_norm(z012) > 1e-9]
    return code["name"], branch, couplings


def test_feeder_values_match_numpy(lowered_feeder):
    network, lowered, doc = lowered_feeder
    assert lowered._type_name == "kelvane.BalancedNetwork"
    data = doc["value"]["data"]
    assert data["name"] == "lowered-multiconductor"
    assert data["source_format"] == "in-memory"
    assert data["base_mva"] == 100.0

    source = network["sources"][0]
    v1 = positive_sequence(source["v_magnitude"], source["v_angle"])
    base = abs(v1)

    buses = data["buses"]
    assert [b["id"] for b in buses] == [1, 2, 3, 4, 5]
    assert [b["kind"] for b in buses] == ["REF", "PQ", "PV", "PQ", "PQ"]
    assert [b["name"] for b in buses] == ["src", "b1", "b2", "b3", "lv"]
    assert [b["extras"] for b in buses] == [{"multiconductor_bus_id": n} for n in ("src", "b1", "b2", "b3", "lv")]
    for b in buses[:4]:
        assert close(b["base_kv"], base / 1000.0)
    assert buses[4]["base_kv"] == 0.48
    assert close(buses[0]["vm"], 1.0)
    assert buses[0]["va"] == pytest.approx(np.degrees(np.angle(v1)), abs=1e-12)
    assert all((b["vm"], b["va"], b["vmin"], b["vmax"]) == (1.0, 0.0, 0.9, 1.1) for b in buses[1:])

    branches = data["branches"]
    assert [(b["from"], b["to"]) for b in branches] == [(1, 2), (2, 3), (3, 5)]
    expected_couplings = []
    for branch, line in zip(branches, network["lines"]):
        code_name, expected, couplings = expected_line(network, line, base)
        expected_couplings += [(code_name, label, norm) for label, norm in couplings]
        for key in ("r", "x"):
            assert close(branch[key], expected[key]), key
        charging = branch["charging"]
        for key in ("g_fr", "b_fr", "g_to", "b_to"):
            assert close(charging[key], expected[key], 1e-6), key
        assert close(branch["b"], expected["b_fr"] + expected["b_to"])
        assert branch["rate_a"] == branch["rate_b"] == branch["rate_c"]
        assert close(branch["rate_a"], expected["rate"])
        assert (branch["tap"], branch["shift"], branch["angmin"], branch["angmax"]) == (0.0, 0.0, -360.0, 360.0)
        assert branch["extras"] == {"multiconductor_line": line["name"]}

    transformer = network["transformers"][0]
    high, low = transformer["windings"]
    tap = (high["tap"] * high["v_ref"] / base) / (low["tap"] * low["v_ref"] / 480.0)
    # The series impedance sits behind the ratio: on the low winding's tapped voltage over its bus base.
    k = (low["tap"] * low["v_ref"] / 480.0) ** 2 * 100e6 / high["s_rating"]
    t_branch = branches[2]
    assert close(t_branch["tap"], tap)
    assert t_branch["shift"] == 30.0
    # Both windings' resistances stand on the first winding's rating, as OpenDSS takes them.
    assert close(t_branch["r"], (low["r_pct"] + high["r_pct"]) / 100 * k)
    assert close(t_branch["x"], transformer["xsc_pct"][0] / 100 * k)
    assert t_branch["rate_a"] == 0.5 and t_branch["b"] == 0.0
    assert t_branch["extras"] == {"multiconductor_transformer": "t1"}

    loads = data["loads"]
    assert [(l["bus"], l["extras"]) for l in loads] == [(2, {"multiconductor_load": "ld_zip"}),
                                                         (5, {"multiconductor_load": "ld_pq"})]
    for load, source_load in zip(loads, network["loads"]):
        assert close(load["p"], sum(source_load["p_nom"]) / 1e6)
        assert close(load["q"], sum(source_load["q_nom"]) / 1e6)
        assert "voltage_model" not in load or load["voltage_model"] is None

    (shunt,) = data["shunts"]
    assert shunt["bus"] == 3
    assert close(shunt["g"], 0.001 / 3 * base ** 2 / 1e6)
    assert close(shunt["b"], 0.002 / 3 * base ** 2 / 1e6)
    assert shunt["extras"] == {"multiconductor_shunt": "sh1"}

    (generator,) = data["generators"]
    assert generator["bus"] == 3
    assert close(generator["pg"], 0.015) and close(generator["qg"], 0.003)
    assert (generator["pmin"], generator["pmax"]) == (generator["pg"], generator["pg"])
    assert (generator["qmin"], generator["qmax"]) == (generator["qg"], generator["qg"])
    assert (generator["vg"], generator["mbase"]) == (1.0, 100.0)

    # The coupling remarks carry the dropped norm.
    remarks = [d for d in lowered.diagnostics if d.code == PREFIX + "SEQUENCE_COUPLING_DROPPED"]
    assert len(remarks) == len(expected_couplings) == 6
    for remark, (code_name, label, norm) in zip(remarks, expected_couplings):
        assert remark.message == (f"linecode {code_name} {label} has nonzero sequence coupling; "
                                  "the balanced model keeps the positive-sequence diagonal")
        assert remark.details["sequence_coupling_norm"] == pytest.approx(norm, rel=1e-9)


def test_feeder_history_and_findings(lowered_feeder):
    network, lowered, doc = lowered_feeder
    (entry,) = doc["history"]
    assert (entry["id"], entry["kind"], entry["name"]) == ("multiconductor-to-balanced", "transform", "to_balanced")
    assert (entry["input_type"], entry["output_type"]) == ("kelvane.MulticonductorNetwork", "kelvane.BalancedNetwork")
    assert entry["parameters"] == {"base_mva": 100.0, "convention": "fortescue_power_invariant"}
    assert doc["producer"] == {"name": "kelvane", "version": "0.11.4"}

    source = network["sources"][0]
    base = abs(positive_sequence(source["v_magnitude"], source["v_angle"]))
    tap = (12470.0 / base) / 1.0
    couplings = []
    for line in network["lines"]:
        code_name, _, found = expected_line(network, line, base)
        couplings += [(code_name, label) for label, _ in found]
    number = r"(-?[0-9.]+)"
    expected = [
        "sequence transform convention: FortescuePowerInvariant",
        "balanced power base: 100 MVA",
        "balanced bus ids are synthesized from multiconductor bus order",
        "closed switch sw1 merged bus b2x into bus b2 and was removed; no impedance was invented for it",
        (rf"voltage base synthesized from source vs positive-sequence voltage: {number} kV line-to-line", base / 1000),
        (rf"transformer t1 lowered as a balanced branch with tap {number} and the ANSI 30 degree connection shift "
         r"\(high voltage side leads\)", round(tap, 6)),
        "transformer t1: both windings' resistances and the reactance are taken on the first winding's 500.000 kVA "
        "rating, as OpenDSS takes them (the second winding is rated 750.000 kVA)",
        "approximation: Kron reduction of neutral conductor before sequence transform",
        "approximation: wire-coordinate branch and shunt matrices are projected to positive sequence",
        "approximation: phase injection records are aggregated into scalar balanced injections",
        "approximation: units are converted from W/var/V/ohm/siemens/radians to MW/MVAr/per-unit/degrees",
    ] + [
        (rf"approximation: linecode {name} {label} has sequence coupling norm {number}; "
         r"positive-sequence diagonal retained", None) for name, label in couplings
    ] + [
        "approximation: shunt sh1 has 1 active terminal(s); diagonal admittance projected with missing phases as zero",
        "bus B2x merged into bus b2",
        "switch sw1 removed by its bus merge",
    ]
    assumptions = entry["assumptions"]
    assert len(assumptions) == len(expected)
    for note, want in zip(assumptions, expected):
        if isinstance(want, str):
            assert note == want
        else:
            pattern, value = want
            match = re.fullmatch(pattern, note)
            assert match, note
            if value is not None:
                assert float(match.group(1)) == pytest.approx(value, rel=1e-12)
    assert f"tap {tap:.6f} " in assumptions[5]

    assert entry["losses"] == [
        "open switches dropped from balanced model",
        "bus b3 voltage base defaulted to the reference base",
        "bus src voltage bounds defaulted to 0.9/1.1 p.u.",
        "bus b1 voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees",
        "bus b1 voltage bounds defaulted to 0.9/1.1 p.u.",
        "bus b2 voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees",
        "bus b2 voltage bounds defaulted to 0.9/1.1 p.u.",
        "bus b3 voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees",
        "bus b3 voltage bounds defaulted to 0.9/1.1 p.u.",
        "bus lv voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees",
        "bus lv voltage bounds defaulted to 0.9/1.1 p.u.",
        "load ld_zip voltage model dropped; balanced load is constant power",
        "generator g1 p_min defaulted to pg",
        "generator g1 p_max defaulted to pg",
        "generator g1 q_min defaulted to qg",
        "generator g1 q_max defaulted to qg",
        "capacitor c1 dropped: a rated bank has no balanced shunt equivalent",
    ]
    codes = [d["code"] for d in doc["diagnostics"]]
    assert codes == ([PREFIX + "KRON_REDUCTION_REQUIRED", PREFIX + "DROPPED_OPEN_SWITCH"]
                     + [PREFIX + "SEQUENCE_COUPLING_DROPPED"] * len(couplings)
                     + [PREFIX + "DROPPED_LOAD_VOLTAGE_MODEL", PREFIX + "ELEMENT_LEFT_OUT"])
    assert all("target" not in d for d in doc["diagnostics"])
    assert "source_map" not in doc or not doc["source_map"]


def test_named_network_keeps_its_name_and_base_is_recorded():
    network = feeder()
    network["name"] = "brookfield"
    doc = document(module_of(network).lower_to_balanced(base_mva=12.5))
    assert doc["value"]["data"]["name"] == "brookfield"
    assert doc["value"]["data"]["base_mva"] == 12.5
    entry = doc["history"][-1]
    assert entry["parameters"] == {"base_mva": 12.5, "convention": "fortescue_power_invariant"}
    assert entry["assumptions"][1] == "balanced power base: 12.5 MVA"
    assert doc["value"]["data"]["generators"][0]["mbase"] == 12.5


# ---- Readiness ----

def three_wire():
    """A source bus and one bus on a three-wire line: nothing stands in the lowering's way."""
    network = json.loads((LOWERING / "two_phase_bus.json").read_text())
    network["buses"].pop()
    return network


def test_readiness_of_a_clean_network_is_exact():
    module = module_of(three_wire())
    assert module.lowering_readiness_json() == (
        '{"approximations":[],"assumptions":["sequence transform convention: FortescuePowerInvariant"],'
        '"base_mva":100.0,"convention":"fortescue_power_invariant","diagnostics":[],"ready":true}')


@pytest.mark.parametrize("base_mva, stored, shown", [
    (float("nan"), None, "NaN"), (-5.0, -5.0, "-5"), (0.0, 0.0, "0"), (float("inf"), None, "inf")])
def test_readiness_of_an_invalid_base(base_mva, stored, shown):
    text = module_of(three_wire()).lowering_readiness_json(base_mva)
    report = json.loads(text)
    assert report["base_mva"] == stored and report["ready"] is False
    (finding,) = report["diagnostics"]
    assert finding["code"] == PREFIX + "INVALID_BASE_MVA" and finding["target"] is None
    assert finding["message"].endswith("got " + shown)
    if base_mva == -5.0:
        assert '"base_mva":-5.0' in text


def test_readiness_keeps_targets_and_remarks():
    report = json.loads(module_of(feeder()).lowering_readiness_json())
    assert report["ready"] is True
    assert report["approximations"] == ["Kron reduction of neutral conductor before sequence transform"]
    assert report["diagnostics"] == [
        {"code": PREFIX + "KRON_REDUCTION_REQUIRED",
         "message": "neutral conductors require Kron reduction before the sequence transform",
         "severity": "remark", "target": None},
        {"code": PREFIX + "DROPPED_OPEN_SWITCH",
         "message": "open switch sw2 is dropped by multiconductor to balanced lowering",
         "severity": "remark", "target": "/switches/1"}]


# ---- Refusals ----

REFUSALS = [
    ("two_phase_bus.json", "AMBIGUOUS_TERMINAL_MAP",
     "bus b2 has two active terminals; no unique positive sequence projection is defined", "/buses/2/terminals"),
    ("two_conductor_source.json", "MISSING_PHASE_REFERENCE",
     "multiconductor to balanced lowering requires a three phase voltage source reference", None),
    ("unknown_linecode.json", "UNKNOWN_LINECODE", "line l1 references unknown linecode `missing`", "/lines/0/linecode"),
    ("wye_wye_transformer.json", "UNSUPPORTED_TRANSFORMER",
     "transformer t1 states a Wye-Wye connection; only wye_delta and delta_wye lower, with their representable "
     "thirty degree shift", "/transformers/0"),
    ("nonfinite_line_length.json", "NONFINITE_LINE_LENGTH",
     "line l1 has no finite length (inf), so its impedance cannot be scaled", "/lines/0/length"),
    ("rated_closed_switch.json", "RATED_CLOSED_SWITCH",
     "closed switch s1 carries a finite ampacity; merging its buses would remove the branch flow the limit "
     "constrains", "/switches/0"),
    ("switch_v_min_conflict.json", "SWITCH_MERGE_CONFLICT",
     "closed switch s1 joins buses stating different v_min bounds (6500 and 6400)", "/switches/0"),
]


@pytest.mark.parametrize("name, code, message, target", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusal_leaves_the_handle_unchanged(name, code, message, target):
    module = module_of(json.loads((LOWERING / name).read_text()))
    before = module._serialize_memory()
    with pytest.raises(kelvane.KelvaneDataError) as raised:
        module.lower_to_balanced()
    assert str(raised.value) == message
    assert raised.value.code == PREFIX + code
    first_error = next(d for d in raised.value.diagnostics if d.severity == "error")
    assert (first_error.code, first_error.severity, first_error.message, first_error.target) == (
        PREFIX + code, "error", message, target)
    assert module._serialize_memory() == before
    plan_level = code != "NONFINITE_LINE_LENGTH"
    assert json.loads(module.lowering_readiness_json())["ready"] is (not plan_level)


def test_refusal_names_the_first_error_not_a_leading_remark():
    network = feeder()
    network["sources"] = []
    with pytest.raises(kelvane.KelvaneDataError) as raised:
        module_of(network).lower_to_balanced()
    assert raised.value.code == PREFIX + "MISSING_PHASE_REFERENCE"
    assert [d.code for d in raised.value.diagnostics] == [
        PREFIX + "KRON_REDUCTION_REQUIRED", PREFIX + "MISSING_PHASE_REFERENCE", PREFIX + "DROPPED_OPEN_SWITCH"]
    assert raised.value.diagnostics[0].severity == "remark"


def test_balanced_module_is_refused_with_the_kind_error():
    balanced = module_of(feeder()).lower_to_balanced()
    message = ("the module carries a kelvane.BalancedNetwork value; the balanced lowering takes a multiconductor "
               "network")
    for call in (balanced.lower_to_balanced, balanced.lowering_readiness_json):
        with pytest.raises(kelvane.KelvaneError) as raised:
            call()
        assert type(raised.value) is kelvane.KelvaneError
        assert raised.value.code == PREFIX + "WRONG_MODEL_KIND"
        assert message in str(raised.value)


def test_base_mva_argument_must_be_a_float():
    module = module_of(three_wire())
    with pytest.raises(TypeError):
        module.lower_to_balanced("100")
    with pytest.raises(TypeError):
        module.lowering_readiness_json(base_mva=None)


# ---- History ----

def test_history_ids_and_record_cap():
    network = three_wire()
    doc = document(module_of(network, ["multiconductor-to-balanced", "multiconductor-to-balanced-2"])
                   .lower_to_balanced())
    assert [h["id"] for h in doc["history"]] == [
        "multiconductor-to-balanced", "multiconductor-to-balanced-2", "multiconductor-to-balanced-3"]
    almost = module_of(network, [f"h{i}" for i in range(65_535)])
    assert len(document(almost.lower_to_balanced())["history"]) == 65_536
    full = module_of(network, [f"h{i}" for i in range(65_536)])
    with pytest.raises(kelvane.KelvaneDataError) as raised:
        full.lower_to_balanced()
    assert raised.value.code == PREFIX + "RECORD_CAP"
    assert str(raised.value) == ("the module cannot hold the lowering's findings and history entry; export a fresh "
                                 "module before lowering")


def test_assumption_notes_are_capped():
    network = three_wire()
    # Two lines on a coupled linecode (one note each) and 97 merging switches (three notes each):
    # 7 + 2 + 3 × 97 = 300 assumption notes.
    network["linecodes"][0]["r_series"][0][0] = 4e-4
    network["lines"].append(dict(network["lines"][0], name="l2"))
    for i in range(97):
        network["buses"].append({"id": f"m{i}", "terminals": ["1", "2", "3"], "grounded": [], "extras": {}})
        network["switches"].append({"name": f"s{i}", "bus_from": "b1", "bus_to": f"m{i}",
                                    "terminal_map_from": ["1", "2", "3"], "terminal_map_to": ["1", "2", "3"],
                                    "open": False, "extras": {}})
    assumptions = document(module_of(network).lower_to_balanced())["history"][-1]["assumptions"]
    assert len(assumptions) == 256
    assert assumptions[-1] == "45 more assumptions elided"


# ---- The OpenDSS feeder: every obstacle of the plan ----

def fold(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def independent_plan(network, base_mva=100.0):
    """The plan's checks, written out again from the records."""
    findings = []

    def add(code, message, target=None, severity="error"):
        findings.append({"code": PREFIX + code, "message": message, "severity": severity, "target": target})

    buses = network["buses"]
    grounded = {t for b in buses for t in b.get("grounded", [])}
    first_bus = {}
    for b in buses:
        first_bus.setdefault(fold(b["id"]), b)
    codes = {}
    for c in network["linecodes"]:
        codes.setdefault(fold(c["name"]), c)

    def neutral(name, bus):
        return name in ("0", "n", "N") or (bus is not None and name in bus.get("grounded", [])) or name in grounded

    def active(tmap, bus):
        return [t for t in tmap if not neutral(t, bus)]

    if not (math.isfinite(base_mva) and base_mva > 0):
        add("INVALID_BASE_MVA",
            f"base_mva must be positive and finite for multiconductor to balanced lowering; got {plain(base_mva)}")
    has_neutral = False
    for i, b in enumerate(buses):
        if (b.get("v_min") is None and b.get("v_min_phase") is not None) or (
                b.get("v_max") is None and b.get("v_max_phase") is not None):
            add("UNSUPPORTED_OBJECT",
                f"bus {b['id']} has nonuniform phase voltage bounds that a balanced bus cannot represent", f"/buses/{i}")
        n = len(active(b["terminals"], b))
        has_neutral |= n < len(b["terminals"])
        target = f"/buses/{i}/terminals"
        if n < 2:
            add("UNSUPPORTED_CONDUCTOR_SET",
                f"bus {b['id']} has {n} active terminal; multiconductor to balanced lowering starts with three phase "
                "input", target)
        elif n == 2:
            add("AMBIGUOUS_TERMINAL_MAP",
                f"bus {b['id']} has two active terminals; no unique positive sequence projection is defined", target)
        elif n > 3:
            add("UNSUPPORTED_CONDUCTOR_SET",
                f"bus {b['id']} has {n} active terminals; multiconductor to balanced lowering starts with three "
                "phase input", target)
    if has_neutral:
        add("KRON_REDUCTION_REQUIRED", "neutral conductors require Kron reduction before the sequence transform",
            severity="remark")
    if not any(len(active(s["terminal_map"], first_bus.get(fold(s["bus"])))) == 3 for s in network["sources"]):
        add("MISSING_PHASE_REFERENCE", "multiconductor to balanced lowering requires a three phase voltage source "
            "reference")
    for i, line in enumerate(network["lines"]):
        for end, bus_key in (("terminal_map_from", "bus_from"), ("terminal_map_to", "bus_to")):
            n = len(active(line[end], first_bus.get(fold(line[bus_key]))))
            if n != 3:
                add("UNSUPPORTED_CONDUCTOR_SET",
                    f"line {line['name']} {end} has {n} active terminal(s); balanced branch lowering requires three "
                    "active phase conductors", f"/lines/{i}/{end}")
    for i, line in enumerate(network["lines"]):
        target = f"/lines/{i}/linecode"
        code = codes.get(fold(line["linecode"]))
        if code is None:
            add("UNKNOWN_LINECODE", f"line {line['name']} references unknown linecode `{line['linecode']}`", target)
            continue
        n = code["n_conductors"]
        if n != len(line["terminal_map_from"]) or n != len(line["terminal_map_to"]):
            add("LINECODE_TERMINAL_MISMATCH",
                f"line {line['name']} uses linecode {code['name']} with {n} conductor(s), but its terminal maps have "
                f"{len(line['terminal_map_from'])} and {len(line['terminal_map_to'])} terminal(s)", target)
        if any(len(code[m]) != n or any(len(row) != n for row in code[m])
               for m in ("r_series", "x_series", "g_from", "b_from", "g_to", "b_to")):
            add("INVALID_LINECODE_MATRIX", f"linecode {code['name']} does not carry square {n} conductor matrices",
                target)
    source_buses = {fold(s["bus"]) for s in network["sources"]}
    for i, s in enumerate(network["switches"]):
        target = f"/switches/{i}"
        if s["open"]:
            add("DROPPED_OPEN_SWITCH", f"open switch {s['name']} is dropped by multiconductor to balanced lowering",
                target, "remark")
            continue
        if any(isinstance(v, float) and math.isfinite(v) for v in (s.get("i_max") or [])):
            add("RATED_CLOSED_SWITCH", f"closed switch {s['name']} carries a finite ampacity; merging its buses would "
                "remove the branch flow the limit constrains", target)
        f, t = first_bus.get(fold(s["bus_from"])), first_bus.get(fold(s["bus_to"]))
        if f is None or t is None:
            add("UNKNOWN_BUS", f"switch {s['name']} references unknown bus "
                f"{s['bus_from'] if f is None else s['bus_to']}", target)
            continue
        if [fold(x) for x in active(s["terminal_map_from"], f)] != [fold(x) for x in active(s["terminal_map_to"], t)]:
            add("SWITCH_TERMINAL_MISMATCH", f"closed switch {s['name']} does not map identical conductors on both "
                "ends, so its buses are not electrically identical", target)
        if fold(s["bus_from"]) == fold(s["bus_to"]):
            continue
        if fold(s["bus_from"]) in source_buses and fold(s["bus_to"]) in source_buses:
            add("SWITCH_MERGE_CONFLICT", f"closed switch {s['name']} joins two buses that both carry voltage source "
                "references", target)
        for bound in ("v_min", "v_max"):
            a, b = f.get(bound), t.get(bound)
            if a is not None and b is not None and abs(a - b) > max(abs(a), abs(b), 1.0) * 2.0 ** -52:
                add("SWITCH_MERGE_CONFLICT", f"closed switch {s['name']} joins buses stating different {bound} "
                    f"bounds ({plain(a)} and {plain(b)})", target)
    for i, t in enumerate(network["transformers"]):
        reason = transformer_reason(t, first_bus, active)
        if reason:
            add("UNSUPPORTED_TRANSFORMER", f"transformer {t['name']} {reason}", f"/transformers/{i}")
    for i, u in enumerate(network["untyped"]):
        add("UNSUPPORTED_OBJECT", f"{u['class']} {u['name']} is preserved as an untyped object and cannot be lowered",
            f"/untyped/{i}")
    return findings


def transformer_reason(t, first_bus, active):
    def finite_positive(v):
        return isinstance(v, (int, float)) and math.isfinite(v) and v > 0

    windings = t["windings"]
    if t["phases"] != 3:
        return f"has {t['phases']} phases; only a three phase transformer lowers"
    if len(windings) != 2:
        return f"has {len(windings)} windings; only a two winding transformer lowers"
    if windings[0]["conn"] == windings[1]["conn"]:
        name = windings[0]["conn"].capitalize()
        return (f"states a {name}-{name} connection; only wye_delta and delta_wye lower, with their representable "
                "thirty degree shift")
    for w in windings:
        bus = first_bus.get(fold(w["bus"]))
        if bus is None:
            return f"references unknown bus {w['bus']}"
        n = len(active(w["terminal_map"], bus))
        if n != 3:
            return f"winding on bus {w['bus']} maps {n} active conductors; a full three phase map is required"
        if not finite_positive(w["v_ref"]):
            return f"winding on bus {w['bus']} has no finite positive voltage rating"
        if not (math.isfinite(w["r_pct"]) and w["r_pct"] >= 0):
            return f"winding on bus {w['bus']} has no finite nonnegative resistance"
        if not finite_positive(w["tap"]):
            return f"winding on bus {w['bus']} has no finite positive tap"
    if not finite_positive(windings[0]["s_rating"]):
        return "has no finite positive power rating"
    if not finite_positive(windings[1]["s_rating"]):
        return "has no finite positive low winding power rating"
    xsc = t["xsc_pct"]
    if not xsc or not math.isfinite(xsc[0]) or xsc[0] < 0:
        return "states no finite short circuit reactance"
    return None


def test_dss_feeder_readiness_lists_every_obstacle():
    module = K._parse_path(str(DSS_FEEDER))
    network = document(module)["value"]["data"]
    report = json.loads(module.lowering_readiness_json())
    expected = independent_plan(network)
    assert report["diagnostics"] == expected
    assert report["ready"] is (not any(f["severity"] == "error" for f in expected))
    assert len(expected) > 3
    assert {f["code"] for f in expected} >= {PREFIX + "UNSUPPORTED_TRANSFORMER", PREFIX + "UNSUPPORTED_OBJECT"}


# ---- The network of a balanced operating point ----

def test_operating_point_network_writes_the_point_on_a_copy():
    series = K._parse_path(str(DATA / "pypsa" / "results"))
    point_doc = json.loads(series._time_series_get(1)._serialize_memory()["artifacts"][0]["data"])
    data = point_doc["value"]["data"]
    quantities = data["quantities"]
    buses = [str(b["id"]) for b in data["network"]["buses"]]
    quantities["bus_voltage_angle"] = {"identities": buses, "values": [0.5] + [0.0] * (len(buses) - 1)}
    point = K._deserialize_memory(json.dumps(point_doc).encode())
    own_before = point._serialize_memory()
    network = point._operating_point_network()
    assert network.buses[0]["va"] == 28.64788975654116
    assert point._serialize_memory() == own_before
    assert document(point)["value"]["data"]["network"]["buses"][0]["va"] == data["network"]["buses"][0]["va"]
    with pytest.raises(TypeError):
        module_of(three_wire())._operating_point_network()


# ---- Values that do not lower to finite numbers ----

def with_linecode_entry(member, row, column, value):
    def change(network):
        network["linecodes"][0][member][row][column] = value
    return change


def with_shunt_entry(value):
    def change(network):
        network["shunts"][0]["b"][0][0] = value
    return change


def with_source_magnitude(value):
    def change(network):
        network["sources"][0]["v_magnitude"][:3] = [value] * 3
    return change


NONFINITE = [
    ("nan_resistance", with_linecode_entry("r_series", 0, 0, "NaN"), "INVALID_LINECODE_MATRIX",
     "linecode LC4 series impedance cannot be lowered: line l1 lowers to a non-finite `r`", "/lines/0/linecode"),
    ("infinite_neutral", with_linecode_entry("x_series", 3, 3, "Infinity"), "INVALID_LINECODE_MATRIX",
     "linecode LC4 series impedance cannot be lowered: line l1 lowers to a non-finite `r`", "/lines/0/linecode"),
    ("overflowing_base", with_source_magnitude(1e308), "INVALID_LINECODE_MATRIX",
     "linecode LC4 series impedance cannot be lowered: line l1 has no finite impedance base", "/lines/0/linecode"),
    ("nan_shunt", with_shunt_entry("NaN"), "INVALID_SHUNT_MATRIX",
     "shunt sh1 cannot be lowered: its admittance lowers to a non-finite value", "/shunts/0"),
]


@pytest.mark.parametrize("change, code, message, target", [c[1:] for c in NONFINITE], ids=[c[0] for c in NONFINITE])
def test_values_that_lower_to_non_finite_numbers_refuse_the_lowering(change, code, message, target):
    network = feeder()
    change(network)
    module = module_of(network)
    with pytest.raises(kelvane.KelvaneDataError) as raised:
        module.lower_to_balanced()
    assert raised.value.code == PREFIX + code
    first_error = next(d for d in raised.value.diagnostics if d.severity == "error")
    assert (first_error.code, first_error.severity, first_error.message, first_error.target) == (
        PREFIX + code, "error", message, target)


# ---- The source behind its impedance, and elements out of service, against OpenDSSDirect ----

ENGINE_PHASORS = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
dss.Text.Command("Set voltagebases=[12.47]")
dss.Text.Command("Calcvoltagebases")
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Text.Command("Solve")
out = {}
for bus in dss.Circuit.AllBusNames():
    dss.Circuit.SetActiveBus(bus)
    magnitude, angle = dss.Bus.puVmagAngle()[:2]
    out[bus] = [magnitude, angle]
print(json.dumps(out))
"""


def engine_phasors(path):
    import subprocess
    import sys
    return {bus: m * np.exp(1j * math.radians(a))
            for bus, (m, a) in dss_engine.run(ENGINE_PHASORS, path, timeout=300).items()}


def newton_raphson(lowered, unit_kv=12.47, injections=None):
    """Bus name to complex voltage (per unit of `unit_kv`) of the lowered network: a Newton-Raphson
    power flow over the library's own admittance matrix, REF buses held, loads constant power, a
    PV bus held at the set point `vg` of its generator. With `injections` (a dict), each bus's
    complex injection in MVA into the network is put in it by name."""
    data = document(lowered)["value"]["data"]
    network = lowered.as_balanced_network()
    (gv, gr, gc, shape), (bv, br, bc, _) = network.ybus_parts()
    y = np.zeros(shape, complex)
    np.add.at(y, (gr, gc), gv)
    np.add.at(y, (br, bc), 1j * np.array(bv))
    ids = network._matrix_index_map()["bus_ids"]
    buses = {bus["id"]: bus for bus in data["buses"]}
    at = {bus: i for i, bus in enumerate(ids)}
    n = len(ids)
    demand = np.zeros(n, complex)
    for load in data["loads"]:
        demand[at[load["bus"]]] += complex(load["p"], load["q"]) / data["base_mva"]
    magnitude = {b: buses[b]["vm"] for b in ids}
    for generator in data["generators"]:
        demand[at[generator["bus"]]] -= generator["pg"] / data["base_mva"]
        magnitude[generator["bus"]] = generator["vg"]
    start = np.array([magnitude[b] * np.exp(1j * math.radians(buses[b]["va"])) for b in ids])
    free = [i for i, b in enumerate(ids) if buses[b]["kind"] != "REF"]
    held = [i for i in free if buses[ids[i]]["kind"] == "PV"]
    assert all(buses[ids[i]]["kind"] in ("PQ", "PV") for i in free)
    v = power_flow.newton_raphson(y, start, demand, free, held=held)
    if injections is not None:
        injections.update({buses[b]["name"]: complex(v[at[b]] * np.conj(y[at[b]] @ v)) * data["base_mva"]
                           for b in ids})
    return {buses[b]["name"]: v[at[b]] * buses[b]["base_kv"] / unit_kv for b in ids}


SOURCE_IMPEDANCE = {
    # A weak source: 0.5 + j3 ohm.
    "stated": "Clear\nNew Circuit.s basekv=12.47 pu=1.0 phases=3 bus1=src R1=0.5 X1=3 R0=0.5 X0=3\n"
              "New Line.L1 bus1=src bus2=b phases=3 r1=0.1 x1=0.2 r0=0.3 x0=0.6 c1=0 c0=0 length=1 units=km\n"
              "New Load.L bus1=b phases=3 kv=12.47 kw=3000 kvar=1000 model=1 vminpu=0.6 vmaxpu=1.4\n",
    # OpenDSS's own short-circuit defaults, a source angle and a feeder of two lines.
    "defaulted": "Clear\nNew Circuit.s basekv=12.47 pu=1.03 angle=20 bus1=src\n"
                 "New Line.L1 bus1=src bus2=a r1=0.2 x1=0.5 r0=0.6 x0=1.5 c1=0 c0=0 length=2 units=km\n"
                 "New Line.L2 bus1=a bus2=b r1=0.2 x1=0.5 r0=0.6 x0=1.5 c1=0 c0=0 length=3 units=km\n"
                 "New Load.A bus1=a phases=3 kv=12.47 kw=1500 kvar=600 model=1 vminpu=0.6 vmaxpu=1.4\n"
                 "New Load.B bus1=b phases=3 kv=12.47 kw=2500 kvar=900 model=1 vminpu=0.6 vmaxpu=1.4\n",
}


@pytest.mark.parametrize("case", SOURCE_IMPEDANCE)
def test_lowered_source_stands_behind_its_impedance_as_the_engine_solves_it(case, tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(SOURCE_IMPEDANCE[case])
    lowered = K._parse_path(str(script)).lower_to_balanced(100.0)
    theirs = engine_phasors(script)
    ours = newton_raphson(lowered)
    assert sorted(ours) == sorted([*theirs, "source/source"])
    for bus, phasor in theirs.items():
        assert abs(ours[bus] - phasor) <= 1e-5, (bus, ours[bus], phasor)
    # The reference holds the source's voltage behind a branch of its positive-sequence impedance.
    data = document(lowered)["value"]["data"]
    branch = next(b for b in data["branches"] if b["extras"] == {"multiconductor_source": "source"})
    source = document(K._parse_path(str(script)))["value"]["data"]["sources"][0]["extras"]
    reference = next(b for b in data["buses"] if b["kind"] == "REF")
    assert reference["name"] == "source/source" and branch["from"] == reference["id"]
    base = (reference["base_kv"] * 1000) ** 2 / 100e6
    assert branch["r"] == pytest.approx(source["r1"] / base, rel=1e-12)
    assert branch["x"] == pytest.approx(source["x1"] / base, rel=1e-12)
    notes = " ".join(document(lowered)["history"][-1]["assumptions"])
    assert "voltage source source held at bus" in notes


# Positive-sequence phasors (per unit of the bus base) of every bus, and each generator's complex
# power in kVA, as OpenDSS solves a three-phase script.
ENGINE_SEQUENCE = r"""
import cmath, json, os, sys
import opendssdirect as dss
path = os.path.abspath(sys.argv[1])
os.chdir(os.path.dirname(path))
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Text.Command("Set MaxIterations=200")
dss.Text.Command("Solve")
assert dss.Solution.Converged()
a = cmath.exp(2j * cmath.pi / 3)
buses = {}
for bus in dss.Circuit.AllBusNames():
    dss.Circuit.SetActiveBus(bus)
    parts = dss.Bus.Voltages()
    va, vb, vc = (complex(parts[2 * k], parts[2 * k + 1]) for k in range(3))
    v1 = (va + a * vb + a * a * vc) / 3 / (dss.Bus.kVBase() * 1000)
    buses[bus] = [v1.real, v1.imag]
generators = {}
for name in dss.Generators.AllNames():
    dss.Circuit.SetActiveElement(f"Generator.{name}")
    powers = dss.CktElement.Powers()
    generators[name] = [-sum(powers[0:6:2]), -sum(powers[1:6:2])]
print(json.dumps({"buses": buses, "generators": generators}))
"""

# A meshed 115 kV network after Stevenson's power-flow example: a generator of model 3 (a PV bus
# in OpenDSS) at bus 3 holds its Vpu of its own rated kV, within its reactive limits.
STEVENSON = ("Clear\nNew Circuit.stev basekv=115 pu=1.0 phases=3 bus1=1 MVAsc3=2000 MVAsc1=2100\n"
             "New Line.l12 bus1=1 bus2=2 phases=3 r1=2 x1=10 r0=6 x0=30 c1=0 c0=0 length=5 units=km\n"
             "New Line.l13 bus1=1 bus2=3 phases=3 r1=1.5 x1=8 r0=4.5 x0=24 c1=0 c0=0 length=5 units=km\n"
             "New Line.l23 bus1=2 bus2=3 phases=3 r1=2.5 x1=12 r0=7.5 x0=36 c1=0 c0=0 length=5 units=km\n"
             "New Load.l2 bus1=2 phases=3 kv=115 kw=80000 kvar=30000 model=1 vminpu=0.6 vmaxpu=1.4\n"
             "New Load.l3 bus1=3 phases=3 kv=115 kw=40000 kvar=10000 model=1 vminpu=0.6 vmaxpu=1.4\n"
             "New Generator.Bus3 phases=3 bus1=3 {rating} kW=100000 model=3 maxkvar=60000 minkvar=-45000\n"
             "Set voltagebases=[115]\nCalcvoltagebases\n")


@pytest.mark.parametrize("rating, set_point", [
    ("kV=115 Vpu=1.04", 1.04),
    # A machine rated 110 kV on the 115 kV bus: its Vpu is of its own rating.
    ("kV=110 Vpu=1.06", 1.06 * 110 / 115),
    ("kV=120", 120 / 115),
])
def test_a_lowered_generator_holds_its_set_point_as_the_engine_solves_it(rating, set_point, tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(STEVENSON.format(rating=rating))
    lowered = K._parse_path(str(script)).lower_to_balanced(100.0)
    data = document(lowered)["value"]["data"]
    (generator,) = data["generators"]
    bus_3 = next(b for b in data["buses"] if b["name"] == "3")
    assert (bus_3["kind"], generator["bus"]) == ("PV", bus_3["id"])
    assert generator["vg"] == pytest.approx(set_point, rel=1e-12)
    theirs = dss_engine.run(ENGINE_SEQUENCE, script, timeout=300)
    injections = {}
    ours = newton_raphson(lowered, unit_kv=115, injections=injections)
    assert abs(complex(*theirs["buses"]["3"])) == pytest.approx(set_point, abs=1e-8)
    for bus, (re, im) in theirs["buses"].items():
        assert abs(ours[bus] - complex(re, im)) <= 1e-6, (bus, ours[bus], complex(re, im))
    # The reactive power that holds it is the engine's, and within the machine's limits.
    (p, q), = theirs["generators"].values()
    held = injections["3"] + complex(40, 10)
    assert held == pytest.approx(complex(p, q) / 1000, abs=1e-4)
    assert generator["qmin"] < held.imag < generator["qmax"]


def test_inverters_the_lowering_leaves_out_are_named(tmp_path):
    """Photovoltaic systems have no balanced record: the lowering goes on without them, and names
    each, in a finding and in the history's losses."""
    script = tmp_path / "case.dss"
    script.write_text(STEVENSON.format(rating="kV=115 Vpu=1.04") +
                      "New PVSystem.roof phases=3 bus1=2 kv=115 kva=20000 pmpp=18000 irradiance=1 pf=1\n"
                      "New PVSystem.farm phases=3 bus1=3 kv=115 kva=6000 pmpp=5000 irradiance=0.8\n")
    lowered = K._parse_path(str(script)).lower_to_balanced(100.0)
    left_out = [(d.severity, d.message) for d in lowered.diagnostics if d.code == PREFIX + "ELEMENT_LEFT_OUT"]
    assert left_out == [
        ("warning", f"ibr {name} ({kind}) at bus {bus} has no balanced record and is left out of the lowered network, "
         "its injection with it") for name, kind, bus in [("roof", "PV", "2"), ("farm", "PV", "3")]]
    losses = document(lowered)["history"][-1]["losses"]
    assert [loss for loss in losses if loss.startswith("ibr ")] == [
        "ibr roof (PV) dropped: an inverter has no balanced record",
        "ibr farm (PV) dropped: an inverter has no balanced record"]
    data = document(lowered)["value"]["data"]
    assert len(data["generators"]) == 1 and len(data["loads"]) == 2


OUT_OF_SERVICE = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n" \
    "New Line.l0 bus1=s bus2=n0 r1=0.1 x1=0.3 r0=0.3 x0=0.9 length=1 units=km\n" \
    "New Line.l1 bus1=s bus2=n1 r1=0.1 x1=0.3 r0=0.3 x0=0.9 length=1 units=km\n" \
    "{state}\n" \
    "New Load.ld bus1=n1 phases=3 kv=12.47 kw=100 kvar=20\n"


@pytest.mark.parametrize("state, lines, buses, notes", [
    ("Edit Line.l0 enabled=no", ["l1"], {"s", "n1"},
     ["line l0 is out of service (enabled=no)", "bus n0 is reached only by elements out of service"]),
    ("Disable Line.l0", ["l1"], {"s", "n1"},
     ["line l0 is out of service (`Disable`)", "bus n0 is reached only by elements out of service"]),
    ("New Load.off bus1=n1 phases=3 kv=12.47 kw=900 kvar=90 enabled=no", ["l0", "l1"], {"s", "n0", "n1"},
     ["load off is out of service (enabled=no)"]),
    ("New Line.l2 bus1=n1 bus2=n2 length=1 enabled=no\nNew Load.far bus1=n2 kw=5\nDisable Load.far",
     ["l0", "l1"], {"s", "n0", "n1"},
     ["line l2 is out of service (enabled=no)", "load far is out of service (`Disable`)",
      "bus n2 is reached only by elements out of service"]),
])
def test_elements_out_of_service_are_left_out_of_the_lowered_network(state, lines, buses, notes, tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(OUT_OF_SERVICE.format(state=state))
    module = K._parse_path(str(script))
    assert json.loads(module.lowering_readiness_json())["ready"]
    lowered = module.lower_to_balanced(100.0)
    data = document(lowered)["value"]["data"]
    lowered_lines = [b["extras"]["multiconductor_line"] for b in data["branches"] if "multiconductor_line" in b["extras"]]
    assert lowered_lines == lines and len(data["branches"]) == len(lines) + 1
    assert {b["name"] for b in data["buses"]} == buses | {"source/source"}
    assert [load["extras"]["multiconductor_load"] for load in data["loads"]] == ["ld"]
    losses = document(lowered)["history"][-1]["losses"]
    for note in notes:
        assert sum(loss.startswith(note) and loss.endswith("left out of the lowered network") for loss in losses) == 1
    # The engine solves the circuit without them: the lowered voltages agree.
    theirs = engine_phasors(script)
    ours = newton_raphson(lowered)
    assert sorted(theirs) == sorted(buses)
    for bus, phasor in theirs.items():
        assert abs(ours[bus] - phasor) <= 1e-5, (bus, ours[bus], phasor)


RS = [[0.4, 0.1, 0.1, 0.0], [0.1, 0.4, 0.1, 0.0], [0.1, 0.1, 0.4, 0.0], [0.0, 0.0, 0.0, 0.0]]
XS = [[2.0, 0.5, 0.6, 0.0], [0.5, 2.1, 0.5, 0.0], [0.6, 0.5, 2.0, 0.0], [0.0, 0.0, 0.0, 0.0]]


@pytest.mark.parametrize("extras, z1", [
    ({"r1": 0.3, "x1": 1.7}, 0.3 + 1.7j),
    # Phase matrices: the positive-sequence entry of their Fortescue transform over the phases.
    ({"rs": RS, "xs": XS}, sequence((np.array(RS) + 1j * np.array(XS))[:3, :3])[1, 1]),
    ({"r1": 0.0, "x1": 0.0}, None),
    ({"r1": "0.3", "x1": 1.7}, None),
    ({}, None),
])
def test_source_impedance_of_the_source_record(extras, z1):
    network = feeder()
    network["sources"][0]["extras"] = extras
    data = document(module_of(network).lower_to_balanced())["value"]["data"]
    behind = [b for b in data["branches"] if "multiconductor_source" in b["extras"]]
    references = [b for b in data["buses"] if b["kind"] == "REF"]
    assert len(references) == 1
    if z1 is None:
        # Without an impedance the reference stands at the source's bus, as before.
        assert not behind and references[0]["name"] == "src"
        return
    source_bus = next(b for b in data["buses"] if b["name"] == "src")
    assert source_bus["kind"] == "PQ" and references[0]["name"] == "vs/source"
    assert references[0]["id"] == max(b["id"] for b in data["buses"])
    assert [(b["from"], b["to"]) for b in behind] == [(references[0]["id"], source_bus["id"])]
    base = (source_bus["base_kv"] * 1000) ** 2 / data["base_mva"] / 1e6
    assert complex(behind[0]["r"], behind[0]["x"]) == pytest.approx(z1 / base, rel=1e-12)
    assert (references[0]["vm"], references[0]["va"]) == (source_bus["vm"], source_bus["va"])


# ---- Delta-wye transformers against OpenDSSDirect: the connection shift, lag and lead, and windings
# of unequal ratings (OpenDSS takes both windings' %R and the reactance on the first's rating) ----

def transformer_solved_as_the_engine(tmp_path, transformer, kw=100, kvar=20):
    """The engine's positive-sequence phasors (per unit) of a source, a line, `transformer` (on
    buses a and b) and a load, which the lowered network's solve gives at every bus to 1e-6."""
    script = tmp_path / "case.dss"
    script.write_text("Clear\nNew Circuit.c basekv=12.47 bus1=s pu=1.0\n"
                      "New Line.l bus1=s bus2=a r1=0.1 x1=0.3 c1=0 c0=0 length=1 units=km\n"
                      f"New Transformer.t phases=3 windings=2 buses=[a b] kvs=[12.47 0.48] {transformer}\n"
                      f"New Load.ld bus1=b kV=0.48 kW={kw} kvar={kvar} model=1 vminpu=0.6 vmaxpu=1.4\n"
                      "Set voltagebases=[12.47 0.48]\nCalcvoltagebases\n")
    lowered = K._parse_path(str(script)).lower_to_balanced(100.0)
    theirs = dss_engine.run(ENGINE_SEQUENCE, script, timeout=300)
    ours = newton_raphson(lowered, unit_kv=1.0)
    base = {bus["name"]: bus["base_kv"] for bus in document(lowered)["value"]["data"]["buses"]}
    for bus, (re, im) in theirs["buses"].items():
        assert abs(ours[bus] / base[bus] - complex(re, im)) <= 1e-6, (bus, ours[bus] / base[bus], complex(re, im))
    return theirs


@pytest.mark.parametrize("conns", ["delta wye", "wye delta"])
@pytest.mark.parametrize("leadlag", ["lag", "lead"])
def test_a_lowered_transformer_shifts_as_its_connection(conns, leadlag, tmp_path):
    """The lag connection has the high voltage side lead by 30 degrees and the lead connection has
    it lag: the lowered branch's shift gives the engine's positive-sequence phasor at every bus."""
    theirs = transformer_solved_as_the_engine(tmp_path, f"conns=[{conns}] kvas=[500 500] xhl=5 leadlag={leadlag}")
    shift = np.degrees(np.angle(complex(*theirs["buses"]["b"]) / complex(*theirs["buses"]["a"])))
    assert shift == pytest.approx(-30 if leadlag == "lag" else 30, abs=2)


@pytest.mark.parametrize("ratings", ["kvas=[500 250] %rs=[1 2] xhl=4", "kvas=[300 600] %rs=[0.8 1.6] xhl=7",
                                     "kvas=[500 500] %rs=[0.5 3] xhl=5"])
def test_a_lowered_transformer_of_unequal_ratings_solves_as_the_engine(ratings, tmp_path):
    transformer_solved_as_the_engine(tmp_path, f"conns=[delta wye] {ratings}", kw=300, kvar=100)
