"""XIIDM and JIIDM reading: the fixtures through `_parse_path`, findings, detail and round trips."""

import json
import pathlib
import re

import numpy as np
import pytest

import kelvane._kelvane as native

K = native._KelModule
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "xiidm"
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"


def read(name):
    return K._parse_path(str(FIXTURES / name))


def payload(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def codes(handle):
    return [d.code for d in handle.diagnostics]


def by_uid(records):
    return {record["uid"]: record for record in records}


def test_bus_breaker_fixture():
    handle = read("bus_breaker.xiidm")
    net = payload(handle)
    assert codes(handle) == []
    assert net["source_format"] == "xiidm" and net["name"] == "bus_breaker"
    buses = {bus["name"]: bus for bus in net["buses"]}
    assert list(buses) == ["A", "B", "C", "D"]
    assert [bus["kind"] for bus in net["buses"]] == ["REF", "PQ", "PQ", "PQ"]
    np.testing.assert_allclose([buses[n]["vm"] for n in "ABCD"], [404 / 400, 402 / 400, 398 / 400, 151 / 150])
    assert buses["A"]["vmax"] == pytest.approx(420 / 400) and buses["A"]["vmin"] == pytest.approx(380 / 400)
    # The open coupler stays a switch between the two buses of VL1.
    assert [(s["from"], s["to"], s["closed"], s["uid"]) for s in net["switches"]] == [(1, 2, False, "COUPLER")]

    branches = by_uid(net["branches"])
    line = branches["L1"]
    scale = 100 / (400 * 400)
    assert line["r"] == pytest.approx(3.2 * scale) and line["x"] == pytest.approx(32 * scale)
    assert line["charging"]["b_fr"] == pytest.approx(0.00011 * 400 ** 2 / 100)
    assert line["rate_a"] == 700 and line["rating_sets"] == [{"name": "WINTER", "rate_mva": 800.0}]
    assert line["current_ratings"] == {"c_rating_a": 1000.0, "c_rating_b": 1200.0, "c_rating_c": 1400.0}
    assert line["solution"] == {"pf": 420.0, "qf": 15.0, "pt": -415.0, "qt": -5.0}
    # The transformer is on its third step (tap position 1 from -1): rho 1.05, r +2 %, x -1 %.
    transformer = branches["T1"]
    zb = 150 ** 2 / 100
    rho = (150 / 150) / (400 / 400) * 1.05
    assert transformer["tap"] == pytest.approx(1 / rho)
    assert transformer["r"] == pytest.approx(0.5 * 1.02 / zb) and transformer["x"] == pytest.approx(24 * 0.99 / zb)
    assert transformer["charging"]["g_fr"] == pytest.approx(1e-6 * zb)

    generator = net["generators"][0]
    assert (generator["qmin"], generator["qmax"], generator["energy_source"]) == (-300, 350, "nuclear")
    assert generator["vg"] == pytest.approx(404 / 400)
    shunt = net["shunts"][0]
    assert shunt["b"] == pytest.approx(0.0004 * 150 ** 2) and shunt["g"] == pytest.approx(0.00001 * 150 ** 2)
    assert shunt["section_count"] == 1
    assert shunt["control"]["blocks"] == [{"steps": 2, "g": pytest.approx(0.225), "b": pytest.approx(9.0)}]
    assert sorted((load["uid"], load["p"], load["q"], load["bus"]) for load in net["loads"]) == [
        ("LB", 80.0, 10.0, 2), ("LD", 300.0, 90.0, 4)]


def test_bus_breaker_detail():
    detail = payload(read("bus_breaker.xiidm"))["detailed_connectivity"]
    assert [v["component"]["local_id"] for v in detail["voltage_levels"]] == ["VL1", "VL2", "VL3"]
    assert [b["component"]["local_id"] for b in detail["bus_breaker_buses"]] == ["A", "B", "C", "D"]
    changer = detail["tap_changers"][0]
    assert [s["position"] for s in changer["steps"]] == [-1, 0, 1]
    assert changer["regulation_terminal"] == {"equipment": {"component_type": "branch", "local_id": "T1"}, "terminal": 2}
    generator = next(m for m in detail["component_metadata"] if m["component"]["local_id"] == "G1")
    assert generator["aliases"] == [{"value": "Gen & One", "alias_type": "code"}]
    assert generator["properties"] == {"owner": "plant"}
    groups = [(g["terminal"], g["id"], g["selected"]) for g in detail["operational_limit_groups"]]
    assert groups == [(1, "SUMMER", True), (2, "SUMMER", True), (2, "WINTER", False)]


# The bus-breaker buses of the detail stand by bus id whatever order their levels give them, each with
# its level and its stated voltage; levels declared out of their ids' order find their buses too.
@pytest.mark.parametrize("renames", [{}, {b"A": b"Z"}, {b"VL1": b"VL9"}, {b"A": b"Z", b"VL1": b"VL9"}])
def test_bus_breaker_buses_by_id(renames):
    text = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    for old, new in renames.items():
        text = text.replace(b'"' + old + b'"', b'"' + new + b'"')

    def name(text):
        return renames.get(text.encode(), text.encode()).decode()

    stated = {name("A"): (name("VL1"), 404.0), name("B"): (name("VL1"), 402.0), "C": ("VL2", 398.0), "D": ("VL3", 151.0)}
    net = payload(K._parse_memory(text, "case.xiidm", "xiidm"))
    buses = net["detailed_connectivity"]["bus_breaker_buses"]
    assert [b["component"]["local_id"] for b in buses] == sorted(stated)
    assert {b["component"]["local_id"]: (b["voltage_level"]["local_id"], b["voltage_kv"]) for b in buses} == stated
    numbers = {bus["id"] for bus in net["buses"]}
    assert all(b["calculated_bus"] in numbers for b in buses)
    assert [v["component"]["local_id"] for v in net["detailed_connectivity"]["voltage_levels"]] == \
        [name("VL1"), "VL2", "VL3"]


def test_jiidm_twin_reads_the_same_network():
    xml, json_form = payload(read("bus_breaker.xiidm")), payload(read("bus_breaker.jiidm"))
    assert json_form.pop("source_format") == "jiidm" and xml.pop("source_format") == "xiidm"
    assert json_form == xml


@pytest.mark.parametrize("path", [FIXTURES / "node_breaker.xiidm", FIXTURES / "node_breaker_equipment.xiidm",
                                  PUBLIC / "xiidm" / "four_substations_nb_ext_v1_17.xiidm",
                                  PUBLIC / "xiidm" / "testNetworkNodeBreaker_v1_17.xiidm"])
@pytest.mark.parametrize("spread", [3, 1000])
def test_node_numbers_spread_apart_give_the_same_network(path, spread, tmp_path):
    """Only the order of a level's node numbers shapes its buses: the same document with every node n
    renumbered n * spread + 7 (gaps between the numbers, or numbers far past the count of nodes) reads
    as the same network, with the nodes and the buses named after a node taking the new numbers."""
    def moved(number):
        return int(number) * spread + 7

    text = path.read_text()
    renumbered = re.sub(r'\b(node[123]?)="(\d+)"', lambda m: f'{m.group(1)}="{moved(m.group(2))}"', text)
    renumbered = re.sub(r'\bnodes="([\d,]+)"',
                        lambda m: 'nodes="' + ",".join(str(moved(n)) for n in m.group(1).split(",")) + '"', renumbered)
    assert renumbered != text
    (tmp_path / path.name).write_text(renumbered)
    original, spread_out = K._parse_path(str(path)), K._parse_path(str(tmp_path / path.name))
    base = payload(original)
    levels = {level["component"]["local_id"] for level in base["detailed_connectivity"]["voltage_levels"]}
    assert base["detailed_connectivity"]["connectivity_nodes"]

    def renamed(value, key=None):
        if isinstance(value, dict):
            return {k: renamed(v, k) for k, v in value.items()}
        if isinstance(value, list):
            return [renamed(v) for v in value]
        if key == "node_number":
            return moved(value)
        if isinstance(value, str) and (named := re.fullmatch(r"(.+)/(\d+)", value)) and named.group(1) in levels:
            return f"{named.group(1)}/{moved(named.group(2))}"
        return value

    assert payload(spread_out) == renamed(base)
    assert codes(spread_out) == codes(original)


def test_node_breaker_fixture():
    handle = read("node_breaker.xiidm")
    net = payload(handle)
    names = [bus["name"] for bus in net["buses"]]
    # VL1's spare breaker is open: node 10 is a bus of its own.
    assert names == ["BBS1", "VL1/10", "BBS3", "BBS4", "BBS5"]
    # Each level lists its calculated buses once, however many of its nodes they join.
    assert [(level["component"]["local_id"], level["buses"]) for level in
            net["detailed_connectivity"]["voltage_levels"]] == [("VL1", [1, 2]), ("VL2", [3]), ("VL3", [4]), ("VL4", [5])]
    assert codes(handle).count("READ.XIIDM.VALUE_DEFAULTED") == 5
    storage = net["storage"][0]
    assert storage["active_power_control"] == {
        "participate": True, "droop_percent": 4.0, "participation_factor": 1.5,
        "minimum_target_active_power_mw": -30.0, "maximum_target_active_power_mw": 40.0}
    assert (storage["charge_rating"], storage["discharge_rating"]) == (50, 50)
    shunt = net["shunts"][0]
    # A section states the shunt's total with it and the sections before it in service.
    assert (shunt["g"], shunt["b"]) == pytest.approx((0.0002 * 400, 0.015 * 400))
    assert [block["steps"] for block in shunt["control"]["blocks"]] == [1, 1, 1]
    assert [block["b"] for block in shunt["control"]["blocks"]] == pytest.approx([0.01 * 400, 0.005 * 400, 0.005 * 400])
    svc = net["static_var_compensators"][0]
    assert svc["regulating"] and svc["b_max_siemens"] == 0.002

    transformer = net["transformers_3w"][0]
    zb = 400 ** 2 / 100
    # Leg 2's ratio tap changer stands at rho 1.02 (star over bus voltage): the per-unit tap at its
    # bus is the inverse.
    assert [w["tap"] for w in transformer["windings"]] == pytest.approx([1.0, 1 / 1.02, 21 / 20])
    assert transformer["z"][0]["x"] == pytest.approx((20 + 10) / zb)
    assert transformer["z"][2]["r"] == pytest.approx((0.4 + 0.1) / zb)

    links = by_uid(net["hvdc"])
    vsc = links["HV1"]
    assert (vsc["from"], vsc["to"]) == (1, 5)
    loss0 = 1.5 * (200 / 320) ** 2
    assert vsc["loss0"] == pytest.approx(loss0) and vsc["loss1"] == pytest.approx(0.022)
    assert vsc["pt"] == pytest.approx(200 - loss0 - 200 * 0.022)
    assert vsc["vf"] == pytest.approx(405 / 400) and vsc["qt"] == 10
    lcc = links["HV2"]
    assert (lcc["from"], lcc["to"], lcc["converters_mode"]) == (5, 1, "side1_inverter_side2_rectifier")
    assert lcc["converter1"]["power_factor"] == 0.8 and lcc["converter1"]["kind"] == "lcc"

    detail = net["detailed_connectivity"]
    assert len(detail["busbar_sections"]) == 5
    assert detail["internal_connections"][0]["node2"]["local_id"] == "VL1/3"
    assert [n["component"]["local_id"] for n in detail["connectivity_nodes"]][:3] == ["VL1/0", "VL1/1", "VL1/3"]
    assert detail["tap_changers"][0]["winding"] == 2


@pytest.mark.parametrize("name", ["tie_line_v1_0.xiidm", "tie_line_v1_10.xiidm"])
def test_tie_lines(name):
    handle = read(name)
    net = payload(handle)
    assert codes(handle).count("READ.XIIDM.VERSION_COMPATIBILITY") == 1
    tie = by_uid(net["branches"])["TL"]
    scale = 100 / (380 * 380)
    assert tie["r"] == pytest.approx(2.5 * scale) and tie["x"] == pytest.approx(22 * scale)
    assert tie["current_ratings"]["c_rating_a"] == 1400 if name.endswith("1_0.xiidm") else 1500
    detail = net["detailed_connectivity"]
    assert [t["component"]["local_id"] for t in detail["tie_lines"]] == ["TL"]
    pairs = {b["component"]["local_id"]: b["pairing_key"] for b in detail["boundary_lines"]}
    assert pairs["TL_A"] == "XNODE1"


def test_tie_line_ratings_take_both_halves_limit_groups():
    text = (FIXTURES / "tie_line_v1_10.xiidm").read_text()
    text = text.replace(
        '<iidm:currentLimits permanentLimit="1500.0"/>',
        '<iidm:currentLimits permanentLimit="1500.0">'
        '<iidm:temporaryLimit name="10\'" acceptableDuration="600" value="1700.0"/>'
        '<iidm:temporaryLimit name="1\'" acceptableDuration="60" value="1900.0"/></iidm:currentLimits>')
    text = text.replace(
        'ucteXnodeCode="XNODE1" bus="BB" connectableBus="BB"/>',
        'ucteXnodeCode="XNODE1" bus="BB" connectableBus="BB"><iidm:currentLimits permanentLimit="1450.0">'
        '<iidm:temporaryLimit name="10\'" acceptableDuration="600" value="1600.0"/></iidm:currentLimits></iidm:danglingLine>')
    net = payload(K._parse_memory(text.encode(), "tie_line.xiidm"))
    # Each rating is the smaller of the two halves' limits for that duration; only one half states 1'.
    ratings = by_uid(net["branches"])["TL"]["current_ratings"]
    assert (ratings["c_rating_a"], ratings["c_rating_b"], ratings["c_rating_c"]) == (1450, 1600, 1900)
    groups = {g["equipment"]["local_id"]: g["current_limits"] for g in net["detailed_connectivity"]["operational_limit_groups"]}
    assert [limit["value"] for limit in groups["TL_A"]["temporary_limits"]] == [1700, 1900]
    assert groups["TL_B"]["permanent_limit"] == 1450


def test_tie_line_ratings_pass_over_limits_without_value():
    text = (FIXTURES / "tie_line_v1_10.xiidm").read_text()
    old = '<iidm:currentLimits permanentLimit="1500.0"/>'
    assert text.count(old) == 1
    text = text.replace(old, '<iidm:currentLimits permanentLimit="1500.0">'
                        '<iidm:temporaryLimit name="20\'" acceptableDuration="1200"/>'
                        '<iidm:temporaryLimit name="10\'" acceptableDuration="600" value="1700.0"/></iidm:currentLimits>')
    net = payload(K._parse_memory(text.encode(), "tie_line.xiidm"))
    ratings = by_uid(net["branches"])["TL"]["current_ratings"]
    assert (ratings["c_rating_a"], ratings["c_rating_b"], ratings["c_rating_c"]) == (1500, 1700, 0)
    (group,) = [g for g in net["detailed_connectivity"]["operational_limit_groups"] if g["equipment"]["local_id"] == "TL_A"]
    assert [t["value"] for t in group["current_limits"]["temporary_limits"]] == [1.7976931348623157e308, 1700]


def test_unpaired_boundary_line_becomes_load_and_generator():
    handle = read("tie_line_v1_10.xiidm")
    net = payload(handle)
    assert "READ.XIIDM.CALCULATION_VIEW" in codes(handle)
    assert by_uid(net["loads"])["DL_OPEN"]["p"] == 25
    generator = by_uid(net["generators"])["DL_OPEN"]
    assert (generator["pg"], generator["pmax"], generator["vg"]) == (10, 50, 1.0)
    # Both stand at the line's boundary bus, beyond the line's impedance; the line has no solved
    # boundary flow, as the generation there is not a known injection.
    boundary = by_uid(net["buses"])["DL_OPEN/boundary"]
    line = by_uid(net["branches"])["DL_OPEN/line"]
    assert by_uid(net["loads"])["DL_OPEN"]["bus"] == generator["bus"] == line["to"] == boundary["id"]
    assert line["from"] != boundary["id"] and line.get("solution") is None


@pytest.mark.parametrize("name", ["bus_breaker.xiidm", "node_breaker.xiidm", "tie_line_v1_0.xiidm", "bus_breaker.jiidm"])
def test_module_document_round_trip(name):
    handle = read(name)
    document = handle._serialize_memory()["artifacts"][0]["data"]
    restored = K._deserialize_memory(document)
    assert restored._serialize_memory()["artifacts"][0]["data"] == document


def test_refusals_name_the_label():
    with pytest.raises(Exception) as caught:
        K._parse_memory(b"<iidm:network xmlns:iidm='http://www.powsybl.org/schema/iidm/1_17'/>", "case.xiidm")
    assert "XIIDM XML read error: missing required attribute `id`" in str(caught.value)
    with pytest.raises(Exception) as caught:
        K._parse_memory(b'{"version": "1.17", "id": "n", "x": ' + b"[" * 200 + b"]" * 200 + b"}", "case.jiidm")
    assert "malformed JIIDM JSON: recursion limit exceeded" in str(caught.value)


@pytest.mark.parametrize("name", ["network.iidm", "network.IIDM", "network", "network.txt", "network.bak"])
@pytest.mark.parametrize("fixture", ["bus_breaker.xiidm", "node_breaker.xiidm"])
def test_iidm_xml_reads_by_path_whatever_its_extension(tmp_path, fixture, name):
    """Dynamic-simulation tools name their IIDM networks `*.iidm`: IIDM XML content reads by path as
    XIIDM under any name, to the network the `.xiidm` name gives."""
    path = tmp_path / name
    path.write_bytes((FIXTURES / fixture).read_bytes())
    assert payload(K._parse_path(str(path))) == payload(read(fixture))


@pytest.mark.parametrize("name, content, what", [
    ("notes.iidm", b"<?xml version='1.0'?><notes/>", "extension `iidm`"),
    ("notes.iidm", b"hello", "extension `iidm`"),
    ("notes", b"<network xmlns='urn:other'/>", "no extension"),
])
def test_content_not_recognised_under_an_unknown_name_is_refused(tmp_path, name, content, what):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(Exception) as caught:
        K._parse_path(str(path))
    assert f"cannot infer from source name with {what}; declare a source format" in str(caught.value)


@pytest.mark.parametrize("path", sorted((PUBLIC / "xiidm").glob("*.xiidm")) + sorted((PUBLIC / "jiidm").glob("*.jiidm")),
                         ids=lambda p: p.name)
def test_public_files_read(path):
    handle = K._parse_path(str(path))
    remarks = codes(handle).count("READ.XIIDM.VERSION_COMPATIBILITY")
    assert remarks == (0 if "1_17" in path.name else 1)
    assert payload(handle)["buses"]


def xiidm_refusal(text):
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_memory(text, "case.xiidm", "xiidm")
    prefix = "PARSE.SOURCE.MALFORMED: XIIDM XML read error: "
    assert str(caught.value).startswith(prefix), str(caught.value)
    return str(caught.value)[len(prefix):]


# The HVDC links of the node-breaker fixture with one attribute of a link or of a station changed,
# and the refusal each gives: the first wrong value in the order the link reads them.
HVDC_STATION_VSC1 = 'id="VSC1" voltageRegulatorOn="true" lossFactor="1.1"'
HVDC_STATION_VSC2 = 'id="VSC2" voltageRegulatorOn="false" lossFactor="1.1"'


@pytest.mark.parametrize("old, new, refusal", [
    ('converterStation1="VSC1" ', "", "missing required attribute `converterStation1`"),
    ('converterStation2="VSC2"', 'converterStation2=""', "missing required attribute `converterStation2`"),
    ('converterStation1="VSC1"', 'converterStation1="NOPE"', "HVDC line `HV1` references missing converter station `NOPE`"),
    ('convertersMode="SIDE_1_RECTIFIER_SIDE_2_INVERTER"', 'convertersMode="BOTH"', "HVDC line `HV1` has unknown convertersMode `BOTH`"),
    ('activePowerSetpoint="200.0"', 'activePowerSetpoint="lots"', "attribute `activePowerSetpoint` is not a number: `lots`"),
    (' activePowerSetpoint="200.0"', "", "HVDC line `HV1` is missing required numeric attribute `activePowerSetpoint`"),
    ('maxP="400.0"', 'maxP="inf"', "attribute `maxP` is not finite: `inf`"),
    ('nominalV="320.0" ', "", "missing required numeric attribute `nominalV`"),
    ('id="HV1" r="1.5"', 'id="HV1" r="-1"', "HVDC line `HV1` has a negative power/resistance or nonpositive nominal voltage"),
    (HVDC_STATION_VSC2, 'id="VSC2" voltageRegulatorOn="false"', "missing required numeric attribute `lossFactor`"),
    (HVDC_STATION_VSC1, HVDC_STATION_VSC1.replace('"1.1"', '"x1"'), "attribute `lossFactor` is not a number: `x1`"),
    (HVDC_STATION_VSC2, HVDC_STATION_VSC2 + ' q="q"', "attribute `q` is not a number: `q`"),
    (HVDC_STATION_VSC2, HVDC_STATION_VSC2 + ' p="-" q="3"', "attribute `p` is not a number: `-`"),
    ('reactivePowerSetpoint="10.0"', 'reactivePowerSetpoint="?"', "attribute `reactivePowerSetpoint` is not a number: `?`"),
    ('voltageSetpoint="405.0"', 'voltageSetpoint="high"', "attribute `voltageSetpoint` is not a number: `high`"),
    ('id="VSC1" voltageRegulatorOn="true"', 'id="VSC1" voltageRegulatorOn="yes"', "attribute `voltageRegulatorOn` is not a boolean: `yes`"),
    ('id="VSC1" voltageRegulatorOn="true"', 'id="VSC1"', "missing required `voltageRegulatorOn` attribute"),
    ('powerFactor="0.8" ', "", "missing required numeric attribute `powerFactor`"),
    ('powerFactor="0.85"', 'powerFactor="n/a"', "attribute `powerFactor` is not a number: `n/a`"),
])
def test_hvdc_link_refusals(old, new, refusal):
    source = (FIXTURES / "node_breaker.xiidm").read_text()
    assert source.count(old) == 1
    assert xiidm_refusal(source.replace(old, new).encode()) == refusal


def test_hvdc_link_naming_one_station_twice_reads_both_ends_from_it():
    source = (FIXTURES / "node_breaker.xiidm").read_text().replace('converterStation2="VSC2"', 'converterStation2="VSC1"')
    link = by_uid(payload(K._parse_memory(source.encode(), "case.xiidm", "xiidm"))["hvdc"])["HV1"]
    # HV1: 200 MW at 320 kV through 1.5 ohm, both ends at VSC1 (loss factor 1.1 %, 405 kV held at 400 kV).
    p, loss0, loss1 = 200.0, 1.5 * (200.0 / 320.0) ** 2, 2 * 1.1 / 100
    assert link["pf"] == p and link["pt"] == pytest.approx(p - loss0 - p * loss1)
    assert link["vf"] == link["vt"] == pytest.approx(405.0 / 400.0)
    assert link["converter1"] == link["converter2"]


# The selected limit groups of a line's side 2, read with the one identifier list syntax.
@pytest.mark.parametrize("value, refusal", [
    (b'SUMMER,a&quot;b', "selected operational limits group list contains an unexpected quote"),
    (b'&quot;ab', "selected operational limits group list contains an unclosed quote"),
    (b'&quot;SUMMER&quot;,&quot;S', "selected operational limits group list contains an unclosed quote"),
    (b'&quot;SUM&quot;MER', None),
    (b'&quot;SUMMER&quot;', None),
    (b'SUMMER,SUMMER', None),
    (b'', "equipment `L1` selects missing operational limits group `` on side 2"),
    (b'SUMMER,', "equipment `L1` selects missing operational limits group `` on side 2"),
    (b'&quot;SUM&quot;&quot;MER&quot;', 'equipment `L1` selects missing operational limits group `SUM"MER` on side 2'),
    (b' SUMMER', "equipment `L1` selects missing operational limits group ` SUMMER` on side 2"),
])
def test_selected_limit_group_lists(value, refusal):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    attribute = b'selectedOperationalLimitsGroupIds2="SUMMER"'
    assert attribute in source
    text = source.replace(attribute, b'selectedOperationalLimitsGroupIds2="' + value + b'"')
    if refusal is None:
        ratings = by_uid(payload(K._parse_memory(text, "case.xiidm", "xiidm"))["branches"])["L1"]["current_ratings"]
        assert ratings == by_uid(payload(read("bus_breaker.xiidm"))["branches"])["L1"]["current_ratings"]
    else:
        assert xiidm_refusal(text) == refusal


# Which of a line's limit groups its detail marks selected: the groups each side's attribute names.
@pytest.mark.parametrize("side1, side2, selected", [
    (b'selectedOperationalLimitsGroupIds1="SUMMER"', b'selectedOperationalLimitsGroupIds2="SUMMER"', [True, True, False]),
    (b'selectedOperationalLimitsGroupIds1="SUMMER"', b'selectedOperationalLimitsGroupIds2="WINTER"', [True, False, True]),
    (b'selectedOperationalLimitsGroupIds1="SUMMER"', b'selectedOperationalLimitsGroupIds2="WINTER,SUMMER"',
     [True, True, True]),
    (b'', b'selectedOperationalLimitsGroupIds2="WINTER"', [False, False, True]),
    (b'selectedOperationalLimitsGroupId1="SUMMER"', b'selectedOperationalLimitsGroupId2="WINTER"', [True, False, True]),
    # The list holds over the single name where a side states both.
    (b'', b'selectedOperationalLimitsGroupId2="SUMMER" selectedOperationalLimitsGroupIds2="WINTER"',
     [False, False, True]),
    (b'', b'', [False, False, False]),
])
def test_selected_limit_groups_in_detail(side1, side2, selected):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    old1, old2 = b'selectedOperationalLimitsGroupIds1="SUMMER"', b'selectedOperationalLimitsGroupIds2="SUMMER"'
    assert source.count(old1) == 1 and source.count(old2) == 1
    text = source.replace(old1, side1).replace(old2, side2)
    groups = payload(K._parse_memory(text, "case.xiidm", "xiidm"))["detailed_connectivity"]["operational_limit_groups"]
    assert [(g["terminal"], g["id"]) for g in groups] == [(1, "SUMMER"), (2, "SUMMER"), (2, "WINTER")]
    assert [g["selected"] for g in groups] == selected


# Temporary limits of a line's unselected group (read by the detail alone) and of a selected one (read
# by the ratings first): kept in the group's record as stated, or refused with the limit's name.
@pytest.mark.parametrize("group, limit, refusal", [
    (b"WINTER", b'name="T" acceptableDuration="60" value="900.0"', None),
    (b"WINTER", b'name="T" value="900.0"', None),
    (b"WINTER", b'name="T" acceptableDuration="-1" value="900.0"', "temporary limit `T` has a negative acceptableDuration"),
    (b"WINTER", b'name="T" acceptableDuration="60" value="-0.5"', "temporary limit `T` has a negative value"),
    (b"SUMMER", b'name="T" acceptableDuration="-1" value="900.0"',
     "equipment `L1` temporary limit `T` has a negative acceptableDuration"),
    (b"SUMMER", b'name="T" acceptableDuration="60" value="-0.5"', "equipment `L1` temporary limit `T` has a negative value"),
])
def test_temporary_limits_of_limit_groups(group, limit, refusal):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    old = b'<iidm:operationalLimitsGroup2 id="' + group + b'">\n      <iidm:apparentPowerLimits permanentLimit="'
    assert source.count(old) == 1
    at = source.index(old) + len(old)
    end = source.index(b'"/>', at)
    text = source[:end] + b'"><iidm:temporaryLimit ' + limit + b"/></iidm:apparentPowerLimits>" + source[end + 3:]
    if refusal is not None:
        assert xiidm_refusal(text) == refusal
        return
    groups = payload(K._parse_memory(text, "case.xiidm", "xiidm"))["detailed_connectivity"]["operational_limit_groups"]
    assert [(g["terminal"], g["id"], g["selected"]) for g in groups] == [(1, "SUMMER", True), (2, "SUMMER", True),
                                                                        (2, "WINTER", False)]
    (stated,) = groups[2]["apparent_power_limits"]["temporary_limits"]
    # An unstated duration is the longest one a limit can have (2**31 - 1 seconds).
    duration = 60 if b"acceptableDuration" in limit else 2**31 - 1
    assert (stated["name"], stated["value"], stated["acceptable_duration_seconds"]) == ("T", 900.0, duration)
    assert groups[2]["apparent_power_limits"]["permanent_limit"] == 800.0


# Temporary limits stated without a value, at any place in a list, in the selected apparent power group
# of a line's side 2 and in the unselected one: the ratings and rating sets pass them over, the detail
# keeps them with the largest number; a limit stated with that number itself is a rating like any other.
UNSTATED = object()
LARGEST = 1.7976931348623157e308


@pytest.mark.parametrize("limits", [
    [("A", 600, UNSTATED), ("B", 60, 950.0)],
    [("A", 600, 990.0), ("B", UNSTATED, UNSTATED), ("C", 60, 970.0)],
    [("A", UNSTATED, 990.0), ("B", 600, UNSTATED), ("C", 600, 940.0), ("D", 60, UNSTATED)],
    [("A", 600, LARGEST), ("B", 60, UNSTATED)],
    [("A", 600, UNSTATED), ("B", 60, UNSTATED)],
])
def test_temporary_limits_without_value(limits):
    def element(name, duration, value):
        text = f'<iidm:temporaryLimit name="{name}"'
        if duration is not UNSTATED:
            text += f' acceptableDuration="{duration}"'
        if value is not UNSTATED:
            text += f' value="{value!r}"'
        return text + "/>"

    body = "".join(element(*limit) for limit in limits)
    source = (FIXTURES / "bus_breaker.xiidm").read_text()
    for permanent in ("700.0", "800.0"):
        old = f'<iidm:apparentPowerLimits permanentLimit="{permanent}"/>'
        assert source.count(old) == 1
        source = source.replace(old, f'<iidm:apparentPowerLimits permanentLimit="{permanent}">{body}</iidm:apparentPowerLimits>')
    net = payload(K._parse_memory(source.encode(), "case.xiidm", "xiidm"))
    line = by_uid(net["branches"])["L1"]
    durations = [2**31 - 1 if duration is UNSTATED else duration for _, duration, _ in limits]
    valued = {}
    for (_, _, value), duration in zip(limits, durations):
        if value is not UNSTATED:
            valued[duration] = min(value, valued.get(duration, value))
    longest = [valued[d] for d in sorted(valued, reverse=True)] + [0.0, 0.0]
    assert (line["rate_a"], line["rate_b"], line["rate_c"]) == (700.0, longest[0], longest[1])
    sets = {"WINTER": 800.0}
    for (name, _, value), duration in zip(limits, durations):
        if value is not UNSTATED:
            sets[f"WINTER {name} ({duration} s)"] = value
    assert line["rating_sets"] == [{"name": name, "rate_mva": sets[name]} for name in sorted(sets)]
    groups = net["detailed_connectivity"]["operational_limit_groups"]
    for group in groups[1:]:
        kept = group["apparent_power_limits"]["temporary_limits"]
        assert [(t["name"], t["acceptable_duration_seconds"], t["value"]) for t in kept] == [
            (name, duration, LARGEST if value is UNSTATED else value)
            for (name, _, value), duration in zip(limits, durations)]


# Refused numbers and connections of a line and a load, each named by the attribute the readers take:
# a side's suffixed name first, the plain name on side 1 when the suffixed one is absent.
@pytest.mark.parametrize("old, new, refusal", [
    (b' r="3.2"', b' r="abc"', "attribute `r` is not a number: `abc`"),
    (b' r="3.2"', b'', "missing required numeric attribute `r`"),
    (b' x="32.0"', b' x="1e999"', "attribute `x` is not finite: `1e999`"),
    (b' b1="0.00011"', b' b1="0.1.1"', "attribute `b1` is not a number: `0.1.1`"),
    (b' g2="0.0"', b' g2="inf"', "attribute `g2` is not finite: `inf`"),
    (b' p1="420.0"', b' p1="x"', "attribute `p1` is not a number: `x`"),
    (b' q2="-5.0"', b' q2="-inf"', "attribute `q2` is not finite: `-inf`"),
    (b' q0="10.0" bus="B"', b' q0="10.0" p="abc" bus="B"', "attribute `p` is not a number: `abc`"),
    (b' q0="10.0" bus="B"', b' q0="10.0" p="5" p1="1e999" bus="B"', "attribute `p1` is not finite: `1e999`"),
    (b' q0="10.0" bus="B"', b' q0="10.0" q="-" bus="B"', "attribute `q` is not a number: `-`"),
    (b' q0="10.0" bus="B"', b' q0="10.0" node="x" bus="B"', "attribute `node` is not an integer: `x`"),
    (b' q0="10.0" bus="B" connectableBus="B"', b' q0="10.0"', "terminal 1 has no bus, connectableBus, or node"),
    # The sides of a line or transformer: each side's voltage level and connection under its own names.
    (b' voltageLevelId1="VL1" bus1="A"', b' bus1="A"', "missing required attribute `voltageLevelId1`"),
    (b' voltageLevelId2="VL2" bus2="C"', b' voltageLevelId2="" bus2="C"', "missing required attribute `voltageLevelId2`"),
    (b' voltageLevelId2="VL2" bus2="C"', b' voltageLevelId2="VLX" bus2="C"',
     "equipment `L1` terminal 2 references missing voltage level `VLX`"),
    (b' voltageLevelId1="VL1" bus1="A"', b' voltageLevelId1="VL2" bus1="A"', "voltage level `VL2` references missing bus `A`"),
    (b' bus2="D" connectableBus2="D"', b'', "terminal 2 has no bus, connectableBus, or node"),
    (b' bus2="D" connectableBus2="D"', b' bus="D" connectableBus="D"', "terminal 2 has no bus, connectableBus, or node"),
    (b' bus2="C" connectableBus2="C"', b' connectableBus2="Z"', "voltage level `VL2` references missing bus `Z`"),
    (b' bus1="A" connectableBus1="A"', b' bus="A" node1="x"', "attribute `node1` is not an integer: `x`"),
    (b' bus1="C" connectableBus1="C"', b' bus1="C" node2="x"', "attribute `node2` is not an integer: `x`"),
    (b' p2="-415.0"', b' p2="-415.0" p="x"', None),
    (b' q1="15.0"', b' q1="1e999"', "attribute `q1` is not finite: `1e999`"),
])
def test_refused_line_and_terminal_attributes(old, new, refusal):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    assert source.count(old) == 1, old
    text = source.replace(old, new)
    if refusal is None:
        # A plain name beside a side's own is not read.
        assert payload(K._parse_memory(text, "case.xiidm", "xiidm")) == payload(read("bus_breaker.xiidm"))
    else:
        assert xiidm_refusal(text) == refusal


# A terminal naming a node of a level that has no such node is refused, whether the document has no
# node at all or other levels have that node number.
BUS_BREAKER_LEVEL = (b'  <iidm:substation id="S2" country="NL">\n',
                     b'  <iidm:substation id="S2" country="NL">\n'
                     b'    <iidm:voltageLevel id="VL9" nominalV="400.0" topologyKind="BUS_BREAKER">\n'
                     b'      <iidm:busBreakerTopology><iidm:bus id="X"/></iidm:busBreakerTopology>\n'
                     b'      <iidm:load id="LX" loadType="UNDEFINED" p0="1.0" q0="0.0" NODE/>\n'
                     b'    </iidm:voltageLevel>\n')


@pytest.mark.parametrize("fixture, edits, refusal", [
    ("bus_breaker.xiidm", [(b'p0="80.0" q0="10.0" bus="B" connectableBus="B"', b'p0="80.0" q0="10.0" node="0"')],
     "voltage level `VL1` references missing node `0`"),
    ("node_breaker.xiidm", [(BUS_BREAKER_LEVEL[0], BUS_BREAKER_LEVEL[1].replace(b"NODE", b'node="0"'))],
     "voltage level `VL9` references missing node `0`"),
    ("node_breaker.xiidm", [(BUS_BREAKER_LEVEL[0], BUS_BREAKER_LEVEL[1].replace(b"NODE", b'node="7"'))],
     "voltage level `VL9` references missing node `7`"),
    ("node_breaker.xiidm", [(BUS_BREAKER_LEVEL[0], BUS_BREAKER_LEVEL[1].replace(b"NODE", b'bus="X" connectableBus="X"'))],
     None),
])
def test_terminal_at_a_node_its_level_lacks(fixture, edits, refusal):
    text = (FIXTURES / fixture).read_bytes()
    for old, new in edits:
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    if refusal is None:
        net = payload(K._parse_memory(text, "case.xiidm", "xiidm"))
        assert "LX" in [load["uid"] for load in net["loads"]]
    else:
        assert xiidm_refusal(text) == refusal


def many_levels(n):
    """n substations of one bus-breaker level each, the level with one or two buses and a load."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" '
             'id="many" caseDate="2026-01-15T10:00:00.000Z" forecastDistance="0" sourceFormat="test" '
             'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">']
    for i in range(n):
        buses = "".join(f'<iidm:bus id="B{i}{s}"/>' for s in ("ab" if i % 3 else "a"))
        parts.append(f'<iidm:substation id="S{i}"><iidm:voltageLevel id="VL{i}" nominalV="400.0" topologyKind="BUS_BREAKER">'
                     f'<iidm:busBreakerTopology>{buses}</iidm:busBreakerTopology>'
                     f'<iidm:load id="L{i}" loadType="UNDEFINED" p0="1.0" q0="0.0" bus="B{i}a" connectableBus="B{i}a"/>'
                     '</iidm:voltageLevel></iidm:substation>')
    parts.append("</iidm:network>")
    return "".join(parts).encode()


# Small and larger documents (their substations, levels and buses found by two ways) give each
# element of the detail its own identity and its container's.
@pytest.mark.parametrize("n", [1, 16, 18, 40])
def test_many_levels_keep_their_identities(n):
    detail = payload(K._parse_memory(many_levels(n), "case.xiidm", "xiidm"))["detailed_connectivity"]
    ids = lambda records: [r["component"]["local_id"] for r in records]
    assert ids(detail["substations"]) == [f"S{i}" for i in range(n)]
    assert ids(detail["voltage_levels"]) == [f"VL{i}" for i in range(n)]
    assert [v["substation"]["local_id"] for v in detail["voltage_levels"]] == [f"S{i}" for i in range(n)]
    buses = sorted((f"B{i}{s}", f"VL{i}") for i in range(n) for s in ("ab" if i % 3 else "a"))
    assert sorted((b["component"]["local_id"], b["voltage_level"]["local_id"]) for b in detail["bus_breaker_buses"]) == buses
    assert all(b["component"]["component_type"] == "bus" for b in detail["bus_breaker_buses"])


def crowded_levels(n, buses):
    """n substations of one bus-breaker level each with `buses` buses, a load on the first and a line to
    the next level: the equipment records stand far apart among the other records."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" '
             'id="crowded" caseDate="2026-01-15T10:00:00.000Z" forecastDistance="0" sourceFormat="test" '
             'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">']
    for i in range(n):
        topology = "".join(f'<iidm:bus id="B{i}_{k}"/>' for k in range(buses))
        parts.append(f'<iidm:substation id="S{i}"><iidm:voltageLevel id="VL{i}" nominalV="400.0" topologyKind="BUS_BREAKER">'
                     f'<iidm:busBreakerTopology>{topology}</iidm:busBreakerTopology>'
                     f'<iidm:load id="L{i}" loadType="UNDEFINED" p0="1.0" q0="0.0" bus="B{i}_0" connectableBus="B{i}_0"/>'
                     '</iidm:voltageLevel></iidm:substation>')
    for i in range(n - 1):
        parts.append(f'<iidm:line id="LN{i}" r="1.0" x="10.0" g1="0.0" b1="0.0" g2="0.0" b2="0.0" voltageLevelId1="VL{i}" '
                     f'bus1="B{i}_1" connectableBus1="B{i}_1" voltageLevelId2="VL{i + 1}" bus2="B{i + 1}_2" '
                     f'connectableBus2="B{i + 1}_2"/>')
    parts.append("</iidm:network>")
    return "".join(parts).encode()


# Each terminal names its own equipment and level, however many records stand between the
# equipment records, in documents small and large.
@pytest.mark.parametrize("n, buses", [(2, 3), (30, 12), (70, 3)])
def test_terminals_name_their_own_equipment_among_many_records(n, buses):
    detail = payload(K._parse_memory(crowded_levels(n, buses), "case.xiidm", "xiidm"))["detailed_connectivity"]
    expected = [("load", f"L{i}", 1, f"VL{i}", f"B{i}_0") for i in range(n)]
    expected += [("branch", f"LN{i}", side, f"VL{i + side - 1}", f"B{i + side - 1}_{side}")
                 for i in range(n - 1) for side in (1, 2)]
    assert sorted((t["equipment"]["component_type"], t["equipment"]["local_id"], t["terminal"],
                   t["voltage_level"]["local_id"], t["bus"]["local_id"]) for t in detail["terminals"]) == sorted(expected)


def switched_levels(n, switches):
    """n substations of one node-breaker level each: a busbar section at node 0, `switches` switches
    from it to nodes 1, 2, ... (every third open) and a load at the last."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" '
             'id="switched" caseDate="2026-01-15T10:00:00.000Z" forecastDistance="0" sourceFormat="test" '
             'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">']
    for i in range(n):
        elements = "".join(f'<iidm:switch id="SW{i}_{k}" kind="BREAKER" retained="false" open="{str(k % 3 == 2).lower()}" '
                           f'node1="0" node2="{k + 1}"/>' for k in range(switches))
        parts.append(f'<iidm:substation id="S{i}"><iidm:voltageLevel id="VL{i}" nominalV="400.0" topologyKind="NODE_BREAKER">'
                     f'<iidm:nodeBreakerTopology><iidm:busbarSection id="BBS{i}" node="0"/>{elements}</iidm:nodeBreakerTopology>'
                     f'<iidm:load id="L{i}" loadType="UNDEFINED" p0="1.0" q0="0.0" node="{switches}"/>'
                     '</iidm:voltageLevel></iidm:substation>')
    parts.append("</iidm:network>")
    return "".join(parts).encode()


# Each switch of the detail keeps its own identity, level, ends and state, in documents small and large.
@pytest.mark.parametrize("n, switches", [(2, 3), (40, 5)])
def test_switches_keep_their_own_identities(n, switches):
    detail = payload(K._parse_memory(switched_levels(n, switches), "case.xiidm", "xiidm"))["detailed_connectivity"]
    got = sorted((s["component"]["component_type"], s["component"]["local_id"], s["voltage_level"]["local_id"],
                  s["endpoint1"]["component"]["local_id"], s["endpoint2"]["component"]["local_id"], s["open"])
                 for s in detail["switches"])
    assert got == sorted(("switch", f"SW{i}_{k}", f"VL{i}", f"VL{i}/0", f"VL{i}/{k + 1}", k % 3 == 2)
                         for i in range(n) for k in range(switches))


# A tap changer's steps take positions from its low position on; a position past the 32-bit range
# is refused.
@pytest.mark.parametrize("low, positions, refusal", [
    ("-1", [-1, 0, 1], None),
    ("2147483645", [2147483645, 2147483646, 2147483647], None),
    ("2147483646", None, "tap changer step position overflows i32"),
])
def test_tap_step_positions_from_the_low_position(low, positions, refusal):
    text = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    old = b'<iidm:ratioTapChanger lowTapPosition="-1" tapPosition="1"'
    assert text.count(old) == 1
    text = text.replace(old, f'<iidm:ratioTapChanger lowTapPosition="{low}" tapPosition="{low}"'.encode())
    if refusal is not None:
        assert xiidm_refusal(text) == refusal
        return
    changers = payload(K._parse_memory(text, "case.xiidm", "xiidm"))["detailed_connectivity"]["tap_changers"]
    assert [[step["position"] for step in changer["steps"]] for changer in changers] == [positions]


# Flows a side states under its suffixed name win over the plain names; the plain ones serve side 1
# only when the suffixed one is absent.
@pytest.mark.parametrize("flows, expected", [
    (b' p="12.5" q="-3.25"', (12.5, -3.25)),
    (b' p1="7.0" q1="0.5" p="12.5" q="-3.25"', (7.0, 0.5)),
    (b' p="12.5" q1="0.5"', (12.5, 0.5)),
    (b'', (None, None)),
])
def test_terminal_flow_names(flows, expected):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    old = b' q0="10.0" bus="B"'
    text = source.replace(old, b' q0="10.0"' + flows + b' bus="B"')
    terminals = payload(K._parse_memory(text, "case.xiidm", "xiidm"))["detailed_connectivity"]["terminals"]
    (load,) = [t for t in terminals if t["equipment"]["local_id"] == "LB"]
    assert (load.get("active_power_mw"), load.get("reactive_power_mvar")) == expected


LEGACY_TIE = (FIXTURES / "tie_line_v1_0.xiidm").read_bytes()
TIE_FLOWS = b'xnodeP_1="0.0" xnodeQ_1="0.0"'
TIE_FLOWS_2 = b'xnodeP_2="0.0" xnodeQ_2="0.0"'


def legacy_tie(*edits):
    text = LEGACY_TIE
    for old, new in edits:
        assert old in text, old
        text = text.replace(old, new)
    return text


def boundary_lines(text):
    handle = K._parse_memory(text, "case.xiidm", "xiidm")
    lines = payload(handle)["detailed_connectivity"]["boundary_lines"]
    return handle, {b["component"]["local_id"]: b for b in lines}


def flow_warnings(handle):
    return [d.message for d in handle.diagnostics
            if d.code == "READ.XIIDM.FIELD_UNMAPPED" and "boundary flows" in d.message]


def warning(n):
    return (f"XIIDM tie line `TL` states boundary flows `xnodeP_{n}`/`xnodeQ_{n}`; PowSybl recomputes them from "
            "the half lines and fresh output omits them")


# The old tie line form: each row edits the fixture and names the warnings it gives.
@pytest.mark.parametrize("edits, warnings", [
    ([], [warning(1), warning(2)]),
    ([(TIE_FLOWS, b''), (TIE_FLOWS_2, b'')], []),
    ([(TIE_FLOWS, b'xnodeP_1="7"'), (TIE_FLOWS_2, b'')], [warning(1)]),
    ([(TIE_FLOWS, b''), (TIE_FLOWS_2, b'xnodeP_2="7" xnodeQ_2="3"')], [warning(2)]),
], ids=["fixture", "no flows", "first half P", "second half P and Q"])
def test_legacy_tie_line_boundary_flows_are_noted_not_injected(edits, warnings):
    handle, lines = boundary_lines(legacy_tie(*edits))
    assert flow_warnings(handle) == warnings
    for line in lines.values():
        assert line["active_power_setpoint_mw"] == 0 and line["reactive_power_setpoint_mvar"] == 0


def test_legacy_tie_line_halves_take_the_summed_admittances():
    _, lines = boundary_lines(legacy_tie((b'g1_1="0.0"', b'g1_1="0.5"'), (b'g2_1="0.0"', b'g2_1="0.25"'),
                                         (b'r_1="1.0"', b'r_1="1e-3"')))
    assert lines["TL_A"]["conductance_siemens"] == 0.75
    assert lines["TL_A"]["resistance_ohm"] == 0.001
    assert lines["TL_A"]["susceptance_siemens"] == 0.00005 + 0.00005
    assert (lines["TL_B"]["conductance_siemens"], lines["TL_B"]["susceptance_siemens"]) == (0.0, 0.00004 + 0.00004)


@pytest.mark.parametrize("edits, refusal", [
    ([(b' g2_2="0.0"', b'')], "missing required numeric attribute `g2_2`"),
    ([(b' b1_1="0.00005"', b'')], "missing required numeric attribute `b1_1`"),
    ([(b' r_1="1.0"', b'')], "missing required attribute `r_1`"),
    ([(b' x_2="12.0"', b'')], "missing required attribute `x_2`"),
    ([(b' voltageLevelId2="VLB"', b'')], "missing required attribute `voltageLevelId2`"),
    ([(b' id_1="TL_A"', b'')], "missing required attribute `id_1`"),
    ([(b'g1_2="0.0"', b'g1_2="x"')], None),
    ([(b'id_2="TL_B"', b'id_2="TL_A"')], "duplicate or empty XIIDM identifier `TL_A`"),
    ([(b'id_2="TL_B"', b'id_2="TL"')], "duplicate or empty XIIDM identifier `TL`"),
], ids=["g2_2", "b1_1", "r_1", "x_2", "voltageLevelId2", "id_1", "g1_2 not a number", "halves alike", "half as tie"])
def test_legacy_tie_line_refusals_name_the_suffixed_attribute(edits, refusal):
    message = xiidm_refusal(legacy_tie(*edits))
    if refusal is None:
        assert "g1_2" in message, message
    else:
        assert message.startswith(refusal), message


def test_legacy_tie_line_without_xnode_code_pairs_neither_half():
    _, lines = boundary_lines(legacy_tie((b' ucteXnodeCode="XNODE1"', b'')))
    assert [line.get("pairing_key") for line in lines.values()] == [None, None]


# Configured buses whose levels and ids the document gives out of byte order, two of them joined by a
# closed switch: each is numbered by its level's components in document order (a component named by
# its first bus), and the detail lists them by id, byte-wise.
def test_configured_buses_out_of_byte_order():
    handle = read("configured_bus_order.xiidm")
    data = payload(handle)
    assert [(bus["id"], bus["uid"], bus["vm"]) for bus in data["buses"]] == [
        (1, "B2", 226.0 / 225.0), (2, "B10", 227.0 / 225.0), (3, "A9", 225.5 / 225.0), (4, "A10", 224.5 / 225.0)]
    assert {load["uid"]: (load["bus"], load["in_service"]) for load in data["loads"]} == {
        "L_B1": (2, True), "L_B2": (1, True), "L_B10": (2, False), "L_A10": (4, True), "L_A9": (3, True)}
    assert [(branch["from"], branch["to"]) for branch in data["branches"]] == [(2, 4)]
    detail = data["detailed_connectivity"]
    assert [(bus["component"]["local_id"], bus["voltage_level"]["local_id"], bus["calculated_bus"])
            for bus in detail["bus_breaker_buses"]] == [
        ("A10", "VL10", 4), ("A9", "VL10", 3), ("B1", "VL9", 2), ("B10", "VL9", 2), ("B2", "VL9", 1)]
    assert [(level["component"]["local_id"], level["buses"]) for level in detail["voltage_levels"]] == [
        ("VL9", [1, 2]), ("VL10", [3, 4])]
    # One terminal per side, records in document order, each naming its own level and buses.
    local = lambda identity: identity and identity["local_id"]  # noqa: E731
    assert [(t["equipment"]["local_id"], t["terminal"], local(t["voltage_level"]), local(t.get("bus")),
             local(t.get("connectable_bus")), t["connected"]) for t in detail["terminals"]] == [
        ("L_B1", 1, "VL9", "B1", "B1", True), ("L_B2", 1, "VL9", "B2", "B2", True),
        ("L_B10", 1, "VL9", None, "B10", False), ("L_A10", 1, "VL10", "A10", "A10", True),
        ("L_A9", 1, "VL10", "A9", "A9", True), ("LN", 1, "VL9", "B1", "B1", True), ("LN", 2, "VL10", "A10", "A10", True)]
    assert "2 configured buses in voltage level `VL9` form one energized calculation bus" in [
        d.message for d in handle.diagnostics]


def chain_network(count):
    """A JIIDM document of `count` substations, each with one bus and one load, joined in a chain of lines."""
    substations = [{"id": f"S{i}", "voltageLevels": [{
        "id": f"VL{i}", "nominalV": 225.0, "topologyKind": "BUS_BREAKER",
        "busBreakerTopology": {"buses": [{"id": f"B{i}", "v": 225.0 + i % 7, "angle": -0.5 * (i % 5)}]},
        "loads": [{"id": f"L{i}", "loadType": "UNDEFINED", "p0": 1.0 + i, "q0": 0.5, "bus": f"B{i}",
                   "connectableBus": f"B{i}"}]}]} for i in range(count)]
    substations[0]["voltageLevels"][0]["generators"] = [{
        "id": "G0", "energySource": "HYDRO", "minP": 0.0, "maxP": 500.0, "voltageRegulatorOn": True,
        "targetP": 100.0, "targetV": 226.0, "bus": "B0", "connectableBus": "B0"}]
    lines = [{"id": f"LN{i}", "r": 1.0, "x": 10.0 + i, "g1": 0.0, "b1": 0.0, "g2": 0.0, "b2": 0.0,
              "voltageLevelId1": f"VL{i}", "bus1": f"B{i}", "connectableBus1": f"B{i}",
              "voltageLevelId2": f"VL{i + 1}", "bus2": f"B{i + 1}", "connectableBus2": f"B{i + 1}"}
             for i in range(count - 1)]
    return {"version": "1.17", "id": "chain", "caseDate": "2026-01-15T10:00:00.000Z", "forecastDistance": 0,
            "sourceFormat": "test", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
            "substations": substations, "lines": lines}


def xml_element(name, record, blank):
    """The IIDM XML element of one JIIDM object: scalar members as attributes, the others as children."""
    plural = {"substations": "substation", "voltageLevels": "voltageLevel", "buses": "bus", "loads": "load",
              "generators": "generator", "lines": "line"}
    attributes = "".join(f' {key}="{str(value).lower() if isinstance(value, bool) else value}"'
                         for key, value in record.items() if not isinstance(value, (dict, list)))
    children = ""
    for key, value in record.items():
        if isinstance(value, dict):
            children += xml_element(key, value, blank)
        elif isinstance(value, list):
            children += "".join(xml_element(plural[key], item, blank) for item in value)
    return f"{blank}<iidm:{name}{attributes}>{children}{blank}</iidm:{name}>"


# Levels of 1, 8 and 9 configured buses (the short runs looked through, the longer one hashed), given
# in an order where a level follows the one before it in the document and where it does not, with a
# line back to an earlier level: every bus keeps its stated values, and every terminal its bus.
@pytest.mark.parametrize("order", [[0, 1, 2], [2, 0, 1], [1, 2, 0]])
def test_configured_buses_found_in_their_levels(tmp_path, order):
    sizes = [1, 8, 9]
    levels = [{"id": f"VL{k}", "nominalV": 225.0, "topologyKind": "BUS_BREAKER",
               "busBreakerTopology": {"buses": [{"id": f"B{k}_{j}", "v": 220.0 + 10 * k + j, "angle": -j / 4}
                                                for j in reversed(range(sizes[k]))]},
               "loads": [{"id": f"L{k}_{j}", "loadType": "UNDEFINED", "p0": 1.0 + j, "q0": 0.0,
                          "bus": f"B{k}_{j}", "connectableBus": f"B{k}_{j}"} for j in range(sizes[k])]}
              for k in range(3)]
    document = {"version": "1.17", "id": "levels", "caseDate": "2026-01-15T10:00:00.000Z", "forecastDistance": 0,
                "sourceFormat": "test", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
                "substations": [{"id": f"S{k}", "voltageLevels": [levels[k]]} for k in order],
                "lines": [{"id": f"LN{a}{b}", "r": 1.0, "x": 10.0, "voltageLevelId1": f"VL{a}", "bus1": f"B{a}_0",
                           "connectableBus1": f"B{a}_0", "voltageLevelId2": f"VL{b}", "bus2": f"B{b}_{sizes[b] - 1}",
                           "connectableBus2": f"B{b}_{sizes[b] - 1}"} for a, b in ((0, 1), (1, 2), (2, 0))]}
    path = tmp_path / "levels.jiidm"
    path.write_text(json.dumps(document))
    data = payload(K._parse_path(str(path)))
    detail = data["detailed_connectivity"]
    stated = {f"B{k}_{j}": (f"VL{k}", 220.0 + 10 * k + j, -j / 4) for k in range(3) for j in range(sizes[k])}
    assert {bus["component"]["local_id"]: (bus["voltage_level"]["local_id"], bus["voltage_kv"], bus["angle_degrees"])
            for bus in detail["bus_breaker_buses"]} == stated
    number = {bus["uid"]: bus["id"] for bus in data["buses"]}
    assert {load["uid"]: load["bus"] for load in data["loads"]} == {
        f"L{k}_{j}": number[f"B{k}_{j}"] for k in range(3) for j in range(sizes[k])}
    assert {branch["uid"]: (branch["from"], branch["to"]) for branch in data["branches"]} == {
        f"LN{a}{b}": (number[f"B{a}_0"], number[f"B{b}_{sizes[b] - 1}"]) for a, b in ((0, 1), (1, 2), (2, 0))}
    for terminal in detail["terminals"]:
        bus = terminal["bus"]["local_id"]
        assert terminal["voltage_level"]["local_id"] == stated[bus][0]
        assert terminal["connectable_bus"]["local_id"] == bus


@pytest.mark.parametrize("form", ["xiidm", "jiidm"])
def test_record_lists_past_the_room_taken_for_the_text(tmp_path, form):
    # The reader takes room for its record lists by the size of the text: the same network read from
    # a dense text (its lists growing past that room) and from one padded with blanks (lists within
    # it) must come out the same.
    count = 400
    document = chain_network(count)
    texts = {}
    for name, blank in (("dense", ""), ("padded", " " * 400)):
        if form == "jiidm":
            text = json.dumps(document, separators=(",", ":")) if not blank else json.dumps(document, indent=200)
        else:
            body = dict(document)
            version = body.pop("version")
            assert version == "1.17"
            root = xml_element("network", body, blank).replace(
                "<iidm:network", '<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17"', 1)
            text = '<?xml version="1.0" encoding="UTF-8"?>' + root
        path = tmp_path / f"{name}.{form}"
        path.write_text(text)
        texts[name] = path
    assert texts["padded"].stat().st_size > 8 * texts["dense"].stat().st_size
    dense, padded = (payload(K._parse_path(str(texts[name]))) for name in ("dense", "padded"))
    assert dense == padded
    assert [bus["uid"] for bus in dense["buses"]] == [f"B{i}" for i in range(count)]
    assert [(load["uid"], load["bus"], load["p"]) for load in dense["loads"]] == [
        (f"L{i}", i + 1, 1.0 + i) for i in range(count)]
    # Ohms on the 225 kV base of 100 MVA.
    base = 225.0 ** 2 / 100
    assert [(branch["uid"], branch["from"], branch["to"]) for branch in dense["branches"]] == [
        (f"LN{i}", i + 1, i + 2) for i in range(count - 1)]
    assert np.allclose([branch["x"] for branch in dense["branches"]], [(10.0 + i) / base for i in range(count - 1)])
    metadata = dense["detailed_connectivity"]["component_metadata"]
    # Substations, levels, buses and loads, the lines, the generator and the network.
    assert len(metadata) == 4 * count + (count - 1) + 2
    assert [(m["component"]["component_type"], m["component"]["local_id"]) for m in metadata] == sorted(
        (m["component"]["component_type"], m["component"]["local_id"]) for m in metadata)


@pytest.mark.parametrize("rho", ["0.5", "0.963", "1.0", "1.03"])
@pytest.mark.parametrize("form", ["xiidm", "jiidm"])
def test_three_winding_legs_with_ratio_tap_changers_agree_with_the_peer(tmp_path, rho, form):
    """The leg ratio of IIDM is star over bus voltage (rho ratedU0 / ratedU_leg): the matrix of our read
    is the peer's, bus for bus, in siemens, whatever the step's rho."""
    import pypowsybl as pp
    from peer_matrices import assert_same_physical_network
    text = (FIXTURES / "node_breaker_equipment.xiidm").read_text()
    assert text.count('rho="1.03"') == 1  # the current step of leg 3's ratio tap changer
    text = text.replace('rho="1.03"', f'rho="{rho}"')
    path = tmp_path / "three_winding.xiidm"
    path.write_text(text)
    peer = pp.network.load(str(path))
    if form == "jiidm":
        path = tmp_path / "three_winding.jiidm"
        peer.save(str(path), format="JIIDM")
    handle = K._parse_path(str(path))
    tap = payload(handle)["transformers_3w"][0]["windings"][2]["tap"]
    assert tap == pytest.approx((21 / 20) / float(rho), rel=1e-12)
    assert_same_physical_network(handle, peer)


@pytest.mark.parametrize("form", ["XIIDM", "JIIDM"])
def test_the_peers_empty_network_reads_as_an_empty_network(tmp_path, form):
    """PowSybl writes a network made in memory with `sourceFormat=""` and no voltage level."""
    import pypowsybl as pp
    path = tmp_path / f"empty.{form.lower()}"
    pp.network.create_empty("empty").save(str(path), format=form)
    handle = K._parse_path(str(path))
    net = payload(handle)
    assert net["name"] == "empty" and net["case_metadata"]["source_model_format"] == ""
    assert net["buses"] == [] and net["branches"] == [] and net["loads"] == []
    # Written again, both readers take it.
    out = tmp_path / f"again.{form.lower()}"
    handle._emit_path(form.lower(), str(out))
    assert payload(K._parse_path(str(out)))["buses"] == []
    assert len(pp.network.load(str(out)).get_buses()) == 0


def test_an_absent_source_format_is_still_missing():
    text = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    assert b'sourceFormat="test"' in text
    assert xiidm_refusal(text.replace(b'sourceFormat="test"', b'')).startswith(
        "missing required attribute `sourceFormat` (element `network` `bus_breaker` at byte ")
    empty = payload(K._parse_memory(text.replace(b'sourceFormat="test"', b'sourceFormat=""'), "case.xiidm", "xiidm"))
    assert empty["case_metadata"]["source_model_format"] == ""


def properties_of(handle):
    """{local id: properties} of every component with properties."""
    metadata = payload(handle)["detailed_connectivity"]["component_metadata"]
    return {m["component"]["local_id"]: m["properties"] for m in metadata if m["properties"]}


CRAC = PUBLIC / "xiidm" / "pypowsybl_samples" / "fb-constraint-crac-network.xiidm"


@pytest.mark.parametrize("form", ["xiidm", "jiidm"])
@pytest.mark.parametrize("edit", [None, ("name=\"geographicalName\"", "name=\"\"")], ids=["empty value", "empty name"])
def test_properties_with_an_empty_value_or_name_are_values(tmp_path, form, edit):
    """pypowsybl's sample with twelve `geographicalName` properties stated empty (and, edited, one
    with an empty name): read as the empty text, written back as they stand, and the write loads in
    pypowsybl with the source's buses."""
    import pypowsybl as pp
    text = CRAC.read_text()
    assert text.count('<iidm:property name="geographicalName" value=""/>') == 12
    source = tmp_path / "source.xiidm"
    source.write_text(text.replace(*edit, 1) if edit else text)
    handle = K._parse_path(str(source))
    peer = pp.network.load(str(source))
    assert len(payload(handle)["buses"]) == len(peer.get_buses()) == 12
    read = properties_of(handle)
    empty = [(owner, name) for owner, props in read.items() for name, value in props.items() if value == ""]
    assert len(empty) == 12
    assert sum("" in props for props in read.values()) == (1 if edit else 0)
    out = tmp_path / f"out.{form}"
    handle._emit_path(form, str(out))
    again = K._parse_path(str(out))
    assert properties_of(again) == read
    assert len(pp.network.load(str(out)).get_buses()) == 12


def test_a_raw_switch_with_an_empty_circuit_reads_back_from_its_xiidm_write(tmp_path):
    """A PSS/E substation switching device with an empty circuit identifier: its XIIDM write states
    `psse_swdid` empty, and that write reads back, in our reader and in pypowsybl."""
    import pypowsybl as pp
    raw = (PUBLIC.parent / "psse" / "node_breaker_rev35.raw").read_text()
    edited = raw.replace("'1 ',\t'Sw-Tie'", "'',\t'Sw-Tie'", 1)
    assert edited != raw
    handle = K._parse_memory(edited.encode(), "case.raw", "psse35")
    out = tmp_path / "out.xiidm"
    handle._emit_path("xiidm", str(out))
    assert '<iidm:property name="psse_swdid" value=""/>' in out.read_text()
    back = K._parse_path(str(out))
    circuits = [p["psse_swdid"] for p in properties_of(back).values() if "psse_swdid" in p]
    assert circuits.count("") == 1 and circuits == [p["psse_swdid"] for p in properties_of(handle).values()
                                                    if "psse_swdid" in p]
    assert len(pp.network.load(str(out)).get_switches()) == len(payload(handle)["detailed_connectivity"]["switches"])


IEEE14 = PUBLIC / "xiidm" / "ieee14_v1_17.xiidm"
L12 = ('<iidm:line id="L1-2-1" r="3.5320050000000003" x="10.7837325" b1="1.448559670781893E-4" '
       'b2="1.448559670781893E-4" voltageLevelId1="VL1" bus1="B1" connectableBus1="B1" voltageLevelId2="VL2" '
       'bus2="B2" connectableBus2="B2"/>')


@pytest.mark.parametrize("open_sides", [(2,), (1,), (1, 2)], ids=["side 2 open", "side 1 open", "both open"])
def test_a_line_connected_at_one_end_says_what_its_live_end_carries(tmp_path, open_sides):
    """A line open at one end is out of service in the balanced view (its branch has one status);
    one finding says so and gives the admittance its live end carries, y_live + ys y_far / (ys +
    y_far) in per unit, computed here from the file's own values (unequal ends, conductances too)."""
    text = IEEE14.read_text()
    assert L12 in text
    g1, b1, g2, b2 = 1e-6, 2e-4, 3e-6, 5e-5
    line = L12.replace('b1="1.448559670781893E-4" b2="1.448559670781893E-4"', f'g1="{g1}" b1="{b1}" g2="{g2}" b2="{b2}"')
    for side in open_sides:
        line = line.replace(f' bus{side}="B{side}"', "")
    source = tmp_path / "case.xiidm"
    source.write_text(text.replace(L12, line))
    handle = K._parse_path(str(source))
    (branch,) = [b for b in payload(handle)["branches"] if b["uid"] == "L1-2-1"]
    assert not branch["in_service"]
    notes = [d for d in handle.diagnostics if "connected at one end only" in d.message]
    if len(open_sides) == 2:
        assert notes == []
        return
    live = 3 - open_sides[0]
    ys = 1 / complex(3.5320050000000003, 10.7837325)
    y_live, y_far = (complex(g1, b1), complex(g2, b2)) if live == 1 else (complex(g2, b2), complex(g1, b1))
    expected = (y_live + ys * y_far / (ys + y_far)) * 135.0 ** 2 / 100
    (note,) = notes
    assert note.code == "READ.XIIDM.CALCULATION_VIEW"
    found = re.search(r"first `L1-2-1`, connected at side (\d).* g=(\S+) b=(\S+) pu at bus (\d+)\)", note.message)
    assert found and note.message.startswith("1 line(s) or two-winding transformer(s) connected at one end only")
    assert int(found[1]) == live and int(found[4]) == branch["from" if live == 1 else "to"]
    assert complex(float(found[2]), float(found[3])) == pytest.approx(expected, rel=1e-12)


# A switch identifier as written, and as read: plain, or with a character reference the XML reader
# decodes outside the document's text (short enough for a string's own room, and longer).
SWITCH_IDS = [
    ("COUPLER", "COUPLER"),
    ("C&amp;D", "C&D"),
    ("COUPLER&#x2D;BETWEEN&#x2D;A&#x2D;AND&#x2D;B", "COUPLER-BETWEEN-A-AND-B"),
]


@pytest.mark.parametrize("written, expected", SWITCH_IDS)
def test_a_switch_identifier_reads_the_same_wherever_its_text_was_decoded(written, expected):
    text = (FIXTURES / "bus_breaker.xiidm").read_text().replace('id="COUPLER"', f'id="{written}"')
    net = payload(K._parse_memory(text.encode(), "case.xiidm"))
    assert [s["uid"] for s in net["switches"]] == [expected]
    detail = net["detailed_connectivity"]["switches"]
    assert [s["component"]["local_id"] for s in detail] == [expected]
    # A closed switch joins its buses: one it names but the level lacks is refused with its identifier.
    broken = text.replace('open="true" bus1="A" bus2="B"', 'open="false" bus1="A" bus2="NOWHERE"', 1)
    assert broken != text
    with pytest.raises(Exception) as caught:
        K._parse_memory(broken.encode(), "case.xiidm")
    assert f"switch `{expected}` references missing bus `NOWHERE`" in str(caught.value)


def stated_topology(path):
    """The switches, busbar sections and internal connections a node-breaker XIIDM file states, read
    with ElementTree: each with its level and its nodes named as the detail names them."""
    import xml.etree.ElementTree as ET
    switches, sections, connections = [], [], []
    for level in ET.parse(path).getroot().iter():
        if not level.tag.endswith("}voltageLevel"):
            continue
        vl = level.get("id")
        for element in level.iter():
            tag = element.tag.rsplit("}", 1)[-1]
            if tag == "switch":
                switches.append((element.get("id"), vl, element.get("kind").lower(), f"{vl}/{element.get('node1')}",
                                 f"{vl}/{element.get('node2')}", element.get("open") == "true",
                                 element.get("retained") == "true"))
            elif tag == "busbarSection":
                sections.append((element.get("id"), vl, f"{vl}/{element.get('node')}"))
            elif tag == "internalConnection":
                connections.append((vl, f"{vl}/{element.get('node1')}", f"{vl}/{element.get('node2')}"))
    return switches, sections, connections


# Level ids whose node names are spelled on either side of the reader's short buffer (128 bytes for
# the level, the separator and the number): 116 bytes fit with the longest number, 117 do not.
LONG_LEVEL_IDS = {'"VL1"': '"' + "L" * 116 + '"', '"VL2"': '"' + "M" * 117 + '"', '"VL3"': '"' + "N" * 300 + '"'}


@pytest.mark.parametrize("path, renames", [(FIXTURES / "node_breaker.xiidm", None),
                                           (FIXTURES / "node_breaker.xiidm", LONG_LEVEL_IDS),
                                           (PUBLIC / "xiidm" / "four_substations_nb_ext_v1_17.xiidm", None)],
                         ids=["node_breaker", "long_level_ids", "four_substations"])
def test_node_breaker_detail_records_name_their_levels_and_nodes(path, renames, tmp_path):
    if renames:
        text = path.read_text()
        for old, new in renames.items():
            assert old in text
            text = text.replace(old, new)
        path = tmp_path / path.name
        path.write_text(text)
    detail = payload(K._parse_path(str(path)))["detailed_connectivity"]
    switches, sections, connections = stated_topology(path)
    assert len(switches) > 5 and sections

    def local(identity, kind):
        return identity["local_id"] if identity["component_type"] == kind else identity

    assert [(s["component"]["local_id"], local(s["voltage_level"], "voltage_level"), s["kind"],
             s["endpoint1"]["kind"] == "node" and local(s["endpoint1"]["component"], "connectivity_node"),
             s["endpoint2"]["kind"] == "node" and local(s["endpoint2"]["component"], "connectivity_node"),
             s["open"], s["retained"]) for s in detail["switches"]] == switches
    assert [(b["component"]["local_id"], local(b["voltage_level"], "voltage_level"), local(b["node"], "connectivity_node"))
            for b in detail["busbar_sections"]] == sections
    assert [(c["voltage_level"]["local_id"], local(c["node1"], "connectivity_node"), local(c["node2"], "connectivity_node"))
            for c in detail["internal_connections"]] == connections
    # Every node a record names is one of the detail's connectivity nodes, of the record's level.
    nodes = {n["component"]["local_id"]: n["voltage_level"]["local_id"] for n in detail["connectivity_nodes"]}
    assert all(nodes[node] == level for _, level, _, *ends, _, _ in switches for node in ends)
    assert all(nodes[node] == level for _, level, node in sections)


@pytest.mark.parametrize("size, refused", [(65533, False), (65534, True)])
def test_a_node_identity_past_the_identifier_bound_is_refused_though_its_level_id_is_not(size, refused):
    # VL1's highest node is 10: with a level id of 65,534 bytes, "{level}/10" is one byte past the
    # 65,536 an identifier may hold, while "{level}/0" still fits.
    import xml.etree.ElementTree as ET
    level = "A" * size
    text = (FIXTURES / "node_breaker.xiidm").read_text().replace('"VL1"', f'"{level}"')
    if refused:
        with pytest.raises(Exception) as caught:
            K._parse_memory(text.encode(), "case.xiidm")
        assert "a component type and local identity must both be nonempty and bounded" in str(caught.value)
        return
    (vl,) = [e for e in ET.fromstring(text).iter() if e.tag.endswith("}voltageLevel") and e.get("id") == level]
    nodes = {int(e.get(name)) for e in vl.iter() for name in ("node", "node1", "node2") if e.get(name) is not None}
    detail = payload(K._parse_memory(text.encode(), "case.xiidm"))["detailed_connectivity"]
    named = {n["component"]["local_id"] for n in detail["connectivity_nodes"] if n["voltage_level"]["local_id"] == level}
    assert max(nodes) == 10 and named == {f"{level}/{node}" for node in nodes}


def node_groups(handle):
    """The connectivity nodes of each calculated bus, with the bus's name, whatever the buses' numbers."""
    net = payload(handle)
    names = {bus["id"]: bus["name"] for bus in net["buses"]}
    groups = {}
    for node in net["detailed_connectivity"]["connectivity_nodes"]:
        groups.setdefault(node["calculated_bus"], set()).add(node["component"]["local_id"])
    return {(names[bus], frozenset(nodes)) for bus, nodes in groups.items()}


def test_a_node_breaker_level_calculates_its_buses_alike_after_a_larger_level_or_before_it():
    # VL1 has the most nodes, and a load behind an open switch kept on the bus the switch leads to;
    # read after the smaller VL2 and VL3, or before them, each level gives the same buses.
    spare = '<iidm:load id="LSPARE" loadType="UNDEFINED" p0="1.0" q0="0.0" node="10"/>\n      '
    text = (FIXTURES / "node_breaker.xiidm").read_text().replace('<iidm:battery id="BAT"', spare + '<iidm:battery id="BAT"')
    start = text.index('    <iidm:voltageLevel id="VL1"')
    end = text.index("</iidm:voltageLevel>\n", start) + len("</iidm:voltageLevel>\n")
    block, rest = text[start:end], text[:start] + text[end:]
    at = rest.index("    <iidm:threeWindingsTransformer")
    moved = rest[:at] + block + rest[at:]
    assert moved != text and moved.count('id="VL1"') == 1
    original = node_groups(K._parse_memory(text.encode(), "case.xiidm"))
    assert node_groups(K._parse_memory(moved.encode(), "case.xiidm")) == original
    # The spare load's node stands on the bus of the busbar its open switch leads to.
    assert any({"VL1/0", "VL1/10"} <= nodes for _, nodes in original)


@pytest.mark.parametrize("form", ["xiidm", "jiidm"])
@pytest.mark.parametrize("levels_per_substation", [(1, 1, 1), (2, 0, 1, 0, 3), (0, 2, 2, 0)])
def test_detail_substations_and_reactive_limits_follow_the_document(tmp_path, form, levels_per_substation):
    # Substations with no level, one or several: each detail substation, each level's substation and
    # each machine's reactive limits name the records the document states, in its order.
    substations, machines = [], []
    for s, count in enumerate(levels_per_substation):
        levels = []
        for v in range(count):
            level_id = f"S{s}_VL{v}"
            level = {"id": level_id, "nominalV": 225.0, "topologyKind": "BUS_BREAKER",
                     "busBreakerTopology": {"buses": [{"id": f"{level_id}_B"}]},
                     "loads": [{"id": f"{level_id}_L", "loadType": "UNDEFINED", "p0": 1.0, "q0": 0.5,
                                "bus": f"{level_id}_B", "connectableBus": f"{level_id}_B"}]}
            if v % 2 == 0:
                generator = {"id": f"{level_id}_G", "energySource": "HYDRO", "minP": 0.0, "maxP": 50.0,
                             "voltageRegulatorOn": False, "targetP": 10.0, "targetQ": 1.0,
                             "bus": f"{level_id}_B", "connectableBus": f"{level_id}_B"}
                if s % 2 == 0:
                    generator["minMaxReactiveLimits"] = {"minQ": -5.0 - s, "maxQ": 5.0 + s}
                    machines.append((generator["id"], -5.0 - s, 5.0 + s))
                level["generators"] = [generator]
            levels.append(level)
        substations.append({"id": f"S{s}", "voltageLevels": levels})
    document = {"version": "1.17", "id": "stations", "caseDate": "2026-01-15T10:00:00.000Z",
                "forecastDistance": 0, "sourceFormat": "test", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
                "substations": substations}
    if form == "jiidm":
        text = json.dumps(document)
    else:
        body = dict(document)
        body.pop("version")
        text = '<?xml version="1.0" encoding="UTF-8"?>' + xml_element("network", body, "").replace(
            "<iidm:network", '<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17"', 1)
    path = tmp_path / f"stations.{form}"
    path.write_text(text)
    detail = payload(K._parse_path(str(path)))["detailed_connectivity"]
    identity = lambda record, key: (record[key]["component_type"], record[key]["local_id"])  # noqa: E731
    assert [identity(s, "component") for s in detail["substations"]] == [
        ("substation", s["id"]) for s in substations]
    assert [(identity(v, "component"), identity(v, "substation")) for v in detail["voltage_levels"]] == [
        (("voltage_level", v["id"]), ("substation", s["id"])) for s in substations for v in s["voltageLevels"]]
    limits = detail["equipment_reactive_limits"]
    assert [identity(record, "equipment") for record in limits] == [("generator", m[0]) for m in machines]
    assert [(record["limits"]["limits"]["minimum_reactive_power_mvar"],
             record["limits"]["limits"]["maximum_reactive_power_mvar"]) for record in limits] == [
        m[1:] for m in machines]


GENERATOR = (b'energySource="NUCLEAR" minP="0.0" maxP="900.0" voltageRegulatorOn="true" targetP="500.0" '
             b'targetV="404.0" targetQ="20.0"')
GENERATOR_LIMITS = b'<iidm:minMaxReactiveLimits minQ="-300.0" maxQ="350.0"/>'
CURVE_POINT = b'<iidm:point p="%s" minQ="-100.0" maxQ="100.0"/>'


def generator_case(attributes=GENERATOR, limits=GENERATOR_LIMITS):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    assert source.count(GENERATOR) == 1 and source.count(GENERATOR_LIMITS) == 1
    return source.replace(GENERATOR, attributes).replace(GENERATOR_LIMITS, limits)


def curve(*powers):
    return b"<iidm:reactiveCapabilityCurve>" + b"".join(CURVE_POINT % p for p in powers) + b"</iidm:reactiveCapabilityCurve>"


# A generator's attributes, each read from the text found for it: a plain text gives its value, any
# other is refused under its name, and an absent one takes its default or is refused as missing.
@pytest.mark.parametrize("old, new, refusal", [
    (b'energySource="NUCLEAR" ', b'', "missing required attribute `energySource`"),
    (b'energySource="NUCLEAR"', b'energySource=""', "missing required attribute `energySource`"),
    (b'energySource="NUCLEAR"', b'energySource="COAL"', "unknown XIIDM generator energySource `COAL`"),
    (b'targetP="500.0"', b'targetP="x"', "attribute `targetP` is not a number: `x`"),
    (b'targetP="500.0" ', b'', "generator `G1` is missing required numeric attribute `targetP`"),
    (b'targetQ="20.0"', b'targetQ="inf"', "attribute `targetQ` is not finite: `inf`"),
    (b'minP="0.0" ', b'', "missing required numeric attribute `minP`"),
    (b'maxP="900.0"', b'maxP=""', "attribute `maxP` is not a number: ``"),
    (b'voltageRegulatorOn="true"', b'voltageRegulatorOn="yes"', "attribute `voltageRegulatorOn` is not a boolean: `yes`"),
    (b'voltageRegulatorOn="true"', b'voltageRegulatorOn="True"', "attribute `voltageRegulatorOn` is not a boolean: `True`"),
    (b'voltageRegulatorOn="true" ', b'', "missing required `voltageRegulatorOn` attribute"),
    (b'targetV="404.0"', b'targetV="4o4"', "attribute `targetV` is not a number: `4o4`"),
    (b'targetQ="20.0"', b'targetQ="20.0" ratedS="-inf"', "attribute `ratedS` is not finite: `-inf`"),
    # The first refusal in reading order wins.
    (b'minP="0.0" maxP="900.0" voltageRegulatorOn="true" targetP="500.0"',
     b'minP="0.0" maxP="x" voltageRegulatorOn="no" targetP="y"', "attribute `targetP` is not a number: `y`"),
])
def test_refused_generator_attributes(old, new, refusal):
    assert GENERATOR.count(old) == 1, old
    assert xiidm_refusal(generator_case(GENERATOR.replace(old, new))) == refusal


@pytest.mark.parametrize("old, new, field, value", [
    (b'voltageRegulatorOn="true"', b'voltageRegulatorOn="0"', "voltage_regulation_on", False),
    (b'voltageRegulatorOn="true"', b'voltageRegulatorOn="false"', "voltage_regulation_on", False),
    (b'voltageRegulatorOn="true"', b'voltageRegulatorOn="1"', "voltage_regulation_on", True),
    (b' targetQ="20.0"', b'', "qg", 0.0),
    (b'targetQ="20.0"', b'targetQ="20.0" ratedS="250"', "mbase", 250.0),
    (b'targetQ="20.0"', b'targetQ="-1.5e1"', "qg", -15.0),
    (b'targetV="404.0" ', b'', "vg", 1.0),
])
def test_generator_attribute_values(old, new, field, value):
    assert GENERATOR.count(old) == 1, old
    text = generator_case(GENERATOR.replace(old, new))
    (generator,) = payload(K._parse_memory(text, "case.xiidm", "xiidm"))["generators"]
    assert generator[field] == value


# Reactive limits: fixed ones as stated unless the maximum is below the minimum; a curve clamped at
# its ends and interpolated between its points; refusals begin with the generator's label.
@pytest.mark.parametrize("limits, refusal, expected", [
    (b'<iidm:minMaxReactiveLimits minQ="-300.0" maxQ="-300.0"/>', None, (-300.0, -300.0)),
    (b'<iidm:minMaxReactiveLimits minQ="400.0" maxQ="350.0"/>', "generator `G1` has minQ greater than maxQ", None),
    (curve(b"0.0", b"1000.0"), None, (-100.0, 100.0)),
    (curve(b"600.0"), "generator `G1` reactiveCapabilityCurve has fewer than two points", None),
    (curve(b"100.0", b"100.0", b"900.0"), "generator `G1` reactiveCapabilityCurve has duplicate active power points",
     None),
])
def test_generator_reactive_limits(limits, refusal, expected):
    text = generator_case(limits=limits)
    if refusal is not None:
        assert xiidm_refusal(text) == refusal
        return
    (generator,) = payload(K._parse_memory(text, "case.xiidm", "xiidm"))["generators"]
    assert (generator["qmin"], generator["qmax"]) == expected


# A load's numbers, read from the texts found with its side's.
@pytest.mark.parametrize("new, refusal", [
    (b'p0="x" q0="10.0"', "attribute `p0` is not a number: `x`"),
    (b'p0="80.0" q0="nan"', "attribute `q0` is not finite: `nan`"),
    (b'p0="80.0"', "load `LB` is missing required numeric attribute `q0`"),
    (b'q0="10.0"', "load `LB` is missing required numeric attribute `p0`"),
    (b'p0="8e1" q0="+10"', None),
])
def test_load_numbers(new, refusal):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    old = b'p0="80.0" q0="10.0"'
    assert source.count(old) == 1
    text = source.replace(old, new)
    if refusal is not None:
        assert xiidm_refusal(text) == refusal
        return
    load = by_uid(payload(K._parse_memory(text, "case.xiidm", "xiidm"))["loads"])["LB"]
    assert (load["p"], load["q"]) == (80.0, 10.0)


# A two-winding transformer's numbers and flows, read from one pass over its attributes: refusals in
# reading order, defaults for the absent shunt values, flows only when all four are stated.
TRANSFORMER = b'r="0.5" x="24.0" g="0.000001" b="-0.00002" ratedU1="400.0" ratedU2="150.0"'


@pytest.mark.parametrize("new, refusal", [
    (b'r="0.5" x="24.0" g="0.000001" b="-0.00002" ratedU2="150.0"', "missing required numeric attribute `ratedU1`"),
    (b'r="0.5" x="24.0" g="0.000001" b="-0.00002" ratedU1="400.0" ratedU2="x"', "attribute `ratedU2` is not a number: `x`"),
    (b'x="24.0" g="0.000001" b="-0.00002" ratedU1="400.0" ratedU2="150.0"', "missing required numeric attribute `r`"),
    (b'r="0.5" x="inf" g="0.000001" b="-0.00002" ratedU1="400.0" ratedU2="150.0"', "attribute `x` is not finite: `inf`"),
    (b'r="0.5" x="24.0" g="-" b="-0.00002" ratedU1="400.0" ratedU2="150.0"', "attribute `g` is not a number: `-`"),
    (b'r="0.5" x="y" g="0.000001" b="z" ratedU1="w" ratedU2="150.0"', "attribute `ratedU1` is not a number: `w`"),
    (b'r="0.5" x="24.0" g="0.000001" b="-0.00002" ratedU1="400.0" ratedU2="150.0" p1="1" q1="2" p2="a" q2="4"',
     "attribute `p2` is not a number: `a`"),
])
def test_refused_transformer_attributes(new, refusal):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    assert source.count(TRANSFORMER) == 1
    assert xiidm_refusal(source.replace(TRANSFORMER, new)) == refusal


@pytest.mark.parametrize("extra, flows", [
    (b'', None),
    (b' p1="10.0" q1="2.0" p2="-9.5"', None),
    (b' p1="10.0" q1="2.0" p2="-9.5" q2="-1.0"', (10.0, 2.0, -9.5, -1.0)),
    # The plain names serve side 1's terminal, never the branch's flows.
    (b' p="10.0" q="2.0" p2="-9.5" q2="-1.0"', None),
    (b' p="7.0" q="1.0" p1="10.0" q1="2.0" p2="-9.5" q2="-1.0"', (10.0, 2.0, -9.5, -1.0)),
])
def test_transformer_flows_and_shunt_defaults(extra, flows):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    plain = payload(read("bus_breaker.xiidm"))
    (expected,) = [b for b in plain["branches"] if b["uid"] == "T1"]
    text = source.replace(TRANSFORMER, b'r="0.5" x="24.0" ratedU1="400.0" ratedU2="150.0"' + extra)
    (branch,) = [b for b in payload(K._parse_memory(text, "case.xiidm", "xiidm"))["branches"] if b["uid"] == "T1"]
    # Without g and b the branch carries no shunt; the series values are those of the stated file.
    assert (branch["r"], branch["x"], branch["b"]) == (expected["r"], expected["x"], 0.0)
    solution = branch.get("solution")
    got = None if solution is None else (solution["pf"], solution["qf"], solution["pt"], solution["qt"])
    assert got == flows


# A line's flows are its four suffixed texts; side 1's plain names serve its terminal alone.
@pytest.mark.parametrize("stated, flows, side1", [
    (b'p1="420.0" q1="15.0" p2="-415.0" q2="-5.0"', (420.0, 15.0, -415.0, -5.0), (420.0, 15.0)),
    (b'p="420.0" q="15.0" p2="-415.0" q2="-5.0"', None, (420.0, 15.0)),
    (b'p1="420.0" q1="15.0" p2="-415.0"', None, (420.0, 15.0)),
    (b'p="1.5" p1="420.0" q1="15.0" p2="-415.0" q2="-5.0"', (420.0, 15.0, -415.0, -5.0), (420.0, 15.0)),
])
def test_line_flows_from_the_suffixed_texts(stated, flows, side1):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    old = b'p1="420.0" q1="15.0" p2="-415.0" q2="-5.0"'
    assert source.count(old) == 1
    net = payload(K._parse_memory(source.replace(old, stated), "case.xiidm", "xiidm"))
    solution = by_uid(net["branches"])["L1"].get("solution")
    assert (None if solution is None else (solution["pf"], solution["qf"], solution["pt"], solution["qt"])) == flows
    (terminal,) = [t for t in net["detailed_connectivity"]["terminals"]
                   if t["equipment"]["local_id"] == "L1" and t["terminal"] == 1]
    assert (terminal.get("active_power_mw"), terminal.get("reactive_power_mvar")) == side1


def test_capability_curves_of_several_generators():
    # Each generator's curve is evaluated on its own points, whatever the curves before it held; the
    # range at targetP is interpolated between the points around it (numpy's interpolation here).
    points = [(0.0, -50.0, 80.0), (400.0, -200.0, 300.0), (1000.0, -100.0, 100.0)]
    three = b"<iidm:reactiveCapabilityCurve>" + b"".join(
        b'<iidm:point p="%r" minQ="%r" maxQ="%r"/>' % point for point in points) + b"</iidm:reactiveCapabilityCurve>"
    two = b'<iidm:reactiveCapabilityCurve><iidm:point p="0.0" minQ="-10.0" maxQ="10.0"/>' \
          b'<iidm:point p="100.0" minQ="-30.0" maxQ="50.0"/></iidm:reactiveCapabilityCurve>'
    text = generator_case(limits=three)
    element_end = b"</iidm:generator>"
    assert text.count(element_end) == 1
    second = (b'<iidm:generator id="G2" energySource="HYDRO" minP="0.0" maxP="100.0" voltageRegulatorOn="false" '
              b'targetP="25.0" targetQ="0.0" bus="A" connectableBus="A">' + two + element_end)
    text = text.replace(element_end, element_end + second)
    generators = by_uid(payload(K._parse_memory(text, "case.xiidm", "xiidm"))["generators"])
    p, low, high = (np.array(column) for column in zip(*points))
    assert generators["G1"]["qmin"] == pytest.approx(np.interp(500.0, p, low))
    assert generators["G1"]["qmax"] == pytest.approx(np.interp(500.0, p, high))
    assert (generators["G2"]["qmin"], generators["G2"]["qmax"]) == pytest.approx(
        (np.interp(25.0, [0.0, 100.0], [-10.0, -30.0]), np.interp(25.0, [0.0, 100.0], [10.0, 50.0])))


# A line whose sides select their groups or none: a side selecting none adds no rating, and its
# groups with apparent power limits become rating sets (the fixture's side 1 group holds current
# limits 1000 A, 1200 A for 20', 1400 A for 1'; side 2 apparent power limits 700 MVA selected, 800
# MVA in the other group).
@pytest.mark.parametrize("selects, rate_a, currents, sets", [
    ((True, True), 700.0, {"c_rating_a": 1000.0, "c_rating_b": 1200.0, "c_rating_c": 1400.0}, {"WINTER": 800.0}),
    ((False, True), 700.0, None, {"WINTER": 800.0}),
    ((True, False), 0.0, {"c_rating_a": 1000.0, "c_rating_b": 1200.0, "c_rating_c": 1400.0},
     {"SUMMER": 700.0, "WINTER": 800.0}),
    ((False, False), 0.0, None, {"SUMMER": 700.0, "WINTER": 800.0}),
])
def test_line_sides_selecting_no_group(selects, rate_a, currents, sets):
    source = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    for side, selected in zip((1, 2), selects):
        old = b' selectedOperationalLimitsGroupIds%d="SUMMER"' % side
        assert source.count(old) == 1
        if not selected:
            source = source.replace(old, b"")
    line = by_uid(payload(K._parse_memory(source, "case.xiidm", "xiidm"))["branches"])["L1"]
    assert (line["rate_a"], line["rate_b"], line["rate_c"]) == (rate_a, 0.0, 0.0)
    assert line["current_ratings"] == currents
    assert {rating["name"]: rating["rate_mva"] for rating in line["rating_sets"]} == sets


# Siblings whose members differ from one object to the next (names of one length swapped, a member
# more, the same names in another order, ids of other lengths, a line's sides in the other order),
# at indentations of 1 to 3: each load and line keeps its own values, and the read is that of the
# XIIDM twin.
@pytest.mark.parametrize("indent", [1, 2, 3])
def test_sibling_objects_of_differing_members(tmp_path, indent):
    shapes = [["loadType", "p0", "q0", "bus", "connectableBus"], ["loadType", "q0", "p0", "bus", "connectableBus"],
              ["name", "loadType", "p0", "q0", "bus", "connectableBus"], ["loadType", "p0", "q0", "connectableBus", "bus"],
              ["p0", "q0", "loadType", "bus", "connectableBus"], ["loadType", "p0", "q0", "bus", "connectableBus"]]
    loads = []
    for j, shape in enumerate(shapes):
        values = {"name": f"load number {j}", "loadType": "UNDEFINED", "p0": 10.0 + j, "q0": 0.25 * j,
                  "bus": f"B{j % 2}", "connectableBus": f"B{j % 2}"}
        loads.append({"id": "L" + "x" * j, **{key: values[key] for key in shape}})
    level = {"id": "VL", "nominalV": 225.0, "topologyKind": "BUS_BREAKER",
             "busBreakerTopology": {"buses": [{"id": "B0", "v": 226.0, "angle": 0.0},
                                              {"angle": -1.5, "v": 224.0, "id": "B1"}]},
             "generators": [{"id": "G", "energySource": "HYDRO", "minP": 0.0, "maxP": 500.0,
                             "voltageRegulatorOn": True, "targetP": 50.0, "targetV": 226.0, "bus": "B0",
                             "connectableBus": "B0"}],
             "loads": loads}
    document = {"version": "1.17", "id": "siblings", "caseDate": "2026-01-15T10:00:00.000Z", "forecastDistance": 0,
                "sourceFormat": "test", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
                "substations": [{"id": "S", "voltageLevels": [level]}],
                "lines": [{"id": "LN", "r": 1.0, "x": 10.0, "voltageLevelId1": "VL", "bus1": "B0",
                           "connectableBus1": "B0", "voltageLevelId2": "VL", "bus2": "B1", "connectableBus2": "B1"},
                          {"id": "LM", "r": 1.0, "x": 12.0, "voltageLevelId2": "VL", "bus2": "B0",
                           "connectableBus2": "B0", "voltageLevelId1": "VL", "bus1": "B1", "connectableBus1": "B1"}]}
    json_path = tmp_path / "siblings.jiidm"
    json_path.write_text(json.dumps(document, indent=indent, separators=(",", " : ")))
    body = dict(document)
    body.pop("version")
    xml_path = tmp_path / "siblings.xiidm"
    xml_path.write_text('<?xml version="1.0" encoding="UTF-8"?>' + xml_element("network", body, "\n").replace(
        "<iidm:network", '<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17"', 1))
    json_form, xml = payload(K._parse_path(str(json_path))), payload(K._parse_path(str(xml_path)))
    number = {bus["uid"]: bus["id"] for bus in json_form["buses"]}
    assert [(load["uid"], load["bus"], load["p"], load["q"]) for load in json_form["loads"]] == [
        (load["id"], number[load["bus"]], load["p0"], load["q0"]) for load in loads]
    assert [(branch["uid"], branch["from"], branch["to"]) for branch in json_form["branches"]] == [
        ("LN", number["B0"], number["B1"]), ("LM", number["B1"], number["B0"])]
    assert json_form.pop("source_format") == "jiidm" and xml.pop("source_format") == "xiidm"
    assert json_form == xml


# Susceptances written with an exponent, of one digit or several, with a sign, trailing zeros and
# first digits from the tenths down to the millionths: each reads as the number written.
@pytest.mark.parametrize("b1, b2", [("8.5E-5", "-1.25E-3"), ("1.0E-1", "9.99E-6"), ("1.50E-5", "2E-2"),
                                    ("3.25e-4", "7.5E-0"), ("-4.0625E-2", "6.1E+1")])
def test_exponent_susceptances(tmp_path, b1, b2):
    document = chain_network(2)
    document["lines"][0].update(b1=0.125, b2=0.375)
    path = tmp_path / "exponents.jiidm"
    text = json.dumps(document, indent=2, separators=(",", " : "))
    path.write_text(text.replace('"b1" : 0.125', f'"b1" : {b1}').replace('"b2" : 0.375', f'"b2" : {b2}'))
    base = 225.0 ** 2 / 100
    (branch,) = payload(K._parse_path(str(path)))["branches"]
    assert (branch["charging"]["b_fr"], branch["charging"]["b_to"]) == pytest.approx(
        (float(b1) * base, float(b2) * base), rel=1e-12)
