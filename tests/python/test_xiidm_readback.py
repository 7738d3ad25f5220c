"""What the XIIDM and JIIDM writers write reads back, in our reader and in pypowsybl: a value that a
source reader accepts but an IIDM reader refuses is mended with one finding per kind (with its
count), or the write is refused with the reader's reason."""

import copy
import json
import pathlib

import numpy as np
import pytest

import pypowsybl as pp

import kelvane._kelvane as native

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
EUROSTAG = DATA / "public" / "xiidm" / "eurostag_tutorial_v1_17.xiidm"
FOUR_SUBSTATIONS = DATA / "public" / "xiidm" / "four_substations_nb_v1_17.xiidm"
IEEE14_RAW = DATA / "public" / "psse" / "IEEE_14_bus_rev35.raw"
SECTIONS = DATA / "matpower" / "case_sections.m"

MATPOWER = """function mpc = t3
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [1 3 0 0 0 0 1 1 0 220 1 1.1 0.9; 2 1 50 10 0 0 1 {vm2} {va2} 220 1 {vmax2} {vmin2}; 3 2 20 5 0 0 2 1 0 110 1 1.1 0.9];
mpc.gen = [1 50 0 {qmax} {qmin} {vg} 100 1 {pmax} {pmin}; 3 20 0 {qmax3} {qmin3} 1 100 1 100 0];
mpc.branch = [1 2 0.01 0.1 0 {rate} 100 100 0 0 1 -360 360; 2 3 0.01 0.1 0 100 100 100 1.0 0 1 -360 360];
"""
MATPOWER_VALUES = dict(vm2=1, va2=0, vmax2=1.1, vmin2=0.9, qmax=100, qmin=-100, vg=1, pmax=200, pmin=0, rate=100,
                       qmax3=50, qmin3=-50)


def matpower(**changes):
    values = dict(MATPOWER_VALUES, **changes)
    return K._parse_memory(MATPOWER.format(**values).encode(), "case.m", None)


def xiidm(old, new):
    """The eurostag tutorial network with one text of its XIIDM file replaced."""
    text = EUROSTAG.read_text()
    assert old in text
    return K._parse_memory(text.replace(old, new, 1).encode(), "case.xiidm", None)


def psse(edit):
    return K._parse_memory(edit(IEEE14_RAW.read_text()).encode(), "case.raw", None)


def payload(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])


def edited(handle, edit):
    """The handle's network stored, edited as a stored document and deserialised."""
    stored = payload(handle)
    edit(stored["value"]["data"])
    return K._deserialize_memory(json.dumps(stored).encode())


def document(path, edit):
    return edited(K._parse_path(str(path)), edit)


def network(handle):
    return payload(handle)["value"]["data"]


def fresh(handle):
    """The same network without its source, so that writing it runs the writer."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def detail(n):
    return n["detailed_connectivity"]


def curve(*points):
    return {"kind": "capability_curve", "limits": {
        "curve_style": "straight_line_y_values", "properties": {},
        "points": [{"active_power_mw": p, "minimum_reactive_power_mvar": low, "maximum_reactive_power_mvar": high,
                    "properties": {}} for p, low, high in points]}}


def set_reactive_limits(limits):
    return lambda n: detail(n)["equipment_reactive_limits"][0].update(limits=limits)


def same_station(n):
    for k, link in enumerate(n["hvdc"]):
        link.update(resistance_ohm=1.0, nominal_voltage_kv=100.0, converters_mode="side1_rectifier_side2_inverter")
        for side, name in ((1, "S1"), (2, f"T{k}")):
            link[f"converter{side}"] = {"component": {"component_type": "hvdc_converter", "local_id": name}, "kind": "vsc",
                                        "loss_factor_percent": 1.0, "voltage_regulator_on": True,
                                        "voltage_setpoint_kv": 100.0}


def temporary_limit(n, **values):
    detail(n)["operational_limit_groups"][1]["current_limits"]["temporary_limits"][0].update(values)


def empty_bus_breaker_level(n):
    detail(n)["voltage_levels"].append({
        "component": {"component_type": "voltage_level", "local_id": "EMPTY"},
        "substation": {"component_type": "substation", "local_id": "P1"},
        "nominal_kv": 24.0, "topology_kind": "bus_breaker", "buses": []})


def level_without_its_bus(n):
    """VLGEN lists bus 1 but states no bus-breaker bus, and its terminals name none."""
    d = detail(n)
    d["bus_breaker_buses"] = [b for b in d["bus_breaker_buses"] if b["component"]["local_id"] != "NGEN"]
    for terminal in d["terminals"]:
        for key in ("bus", "connectable_bus"):
            if terminal.get(key, {}).get("local_id") == "NGEN":
                del terminal[key]


def shared_tie_line(n):
    tie = copy.deepcopy(detail(n)["tie_lines"][0])
    tie["component"]["local_id"] = "TIE_AGAIN"
    tie["calculation_branch"] = None
    detail(n)["tie_lines"].append(tie)


def second_area_record(raw):
    record = "   1,    2,     0.000,   999.990,'IEEE14      '\n"
    return raw.replace(record, record + "   1,    3,     0.000,   999.990,'AGAIN       '\n")


def long_title(raw):
    lines = raw.split("\n")
    lines[1] = " " + "T" * 1_000_000
    return "\n".join(lines)


S = "EMIT.XIIDM.VALUE_SUBSTITUTED"
D = "EMIT.XIIDM.FIELD_DROPPED"
F = "EMIT.XIIDM.VALUE_DEFAULTED"
R = "EMIT.XIIDM.RECORD_DROPPED"
T = "EMIT.XIIDM.VALUE_TRUNCATED"

# (case, source, the finding that says what was mended: code and a part of its message)
CASES = [
    # The eight of the review.
    ("generator minQ above maxQ", lambda: matpower(qmax=-50, qmin=50), S, "reactive limit pair(s) state minQ above maxQ"),
    ("voltage level without nominal voltage",
     lambda: document(EUROSTAG, lambda n: detail(n)["voltage_levels"][0].update(nominal_kv=0.0)), S,
     "state no usable nominal voltage"),
    ("two HVDC lines on one converter station", lambda: document(SECTIONS, same_station), S,
     "converter station id(s) repeat an id"),
    ("two HVDC lines on one converter station of a stated hierarchy",
     lambda: document(FOUR_SUBSTATIONS, lambda n: n["hvdc"][1].update(converter1=copy.deepcopy(n["hvdc"][0]["converter1"]))),
     S, "converter station id(s) repeat an id"),
    ("bus-breaker level without bus", lambda: document(EUROSTAG, empty_bus_breaker_level), S,
     "written as a node-breaker voltage level without nodes"),
    ("two areas of one number", lambda: psse(second_area_record), S, "area(s) repeat the number of an earlier area"),
    ("negative temporary limit", lambda: document(EUROSTAG, lambda n: temporary_limit(n, value=-5.0)), D,
     "negative temporary limit(s) not written"),
    ("1 MB case title", lambda: psse(long_title), T, "network id(s) exceed the 65536 bytes"),
    ("impossible case date", lambda: xiidm('caseDate="2018-01-01T11:00:00.000+01:00"', 'caseDate="2020-02-30T00:00:00Z"'),
     S, "case date `2020-02-30T00:00:00Z` is no ISO date-time"),
    # Found among the readers' other refusals.
    ("case date of a year the calendar lacks", lambda: xiidm('caseDate="2018-01-01T11:00:00.000+01:00"',
                                                             'caseDate="2021-02-29T00:00:00Z"'), S, "is no ISO date-time"),
    ("case date with ten fraction digits", lambda: xiidm('caseDate="2018-01-01T11:00:00.000+01:00"',
                                                         'caseDate="2021-01-01T00:00:00.1234567891Z"'), S,
     "is no ISO date-time"),
    ("case date with an offset beyond 18 hours", lambda: xiidm('caseDate="2018-01-01T11:00:00.000+01:00"',
                                                               'caseDate="2021-01-01T00:00:00+18:30"'), S,
     "is no ISO date-time"),
    ("negative forecast distance", lambda: xiidm('forecastDistance="0"', 'forecastDistance="-5"'), S,
     "negative forecast distance(s) written as 0"),
    ("unknown validation level", lambda: xiidm('minimumValidationLevel="STEADY_STATE_HYPOTHESIS"',
                                               'minimumValidationLevel="SSH"'), S, "name no IIDM validation level"),
    ("generator minP above maxP", lambda: matpower(pmin=300), S, "active power limit pair(s) state minP above maxP"),
    ("generator regulating to 0 kV", lambda: matpower(vg=0), S, "regulate voltage to a setpoint of 0 or less"),
    ("negative bus voltage", lambda: matpower(vm2=-1.02, va2=-3), S, "bus voltage(s) of negative magnitude"),
    ("negative bus voltage in a stated hierarchy",
     lambda: xiidm('<iidm:bus id="NHV1" v="380.0"/>', '<iidm:bus id="NHV1" v="-380.0" angle="10.0"/>'), S,
     "bus voltage(s) of negative magnitude"),
    ("negative low voltage limit of a bus", lambda: matpower(vmin2=-0.5), S, "negative low voltage limit(s) written as 0"),
    ("bus voltage limits reversed", lambda: matpower(vmin2=1.2, vmax2=0.8), S, "low limit above the high one"),
    ("negative low voltage limit of a level", lambda: xiidm('lowVoltageLimit="400.0"', 'lowVoltageLimit="-1.0"'), S,
     "negative low voltage limit(s) written as 0"),
    ("voltage level limits reversed", lambda: xiidm('lowVoltageLimit="400.0" highVoltageLimit="500.0"',
                                                    'lowVoltageLimit="500.0" highVoltageLimit="400.0"'), S,
     "low limit above the high one"),
    ("negative branch rating", lambda: matpower(rate=-10), D, "state a negative rating"),
    ("negative permanent limit",
     lambda: document(EUROSTAG, lambda n: detail(n)["operational_limit_groups"][1]["current_limits"].update(
         permanent_limit=-5.0)), D, "negative permanent limit(s) not written"),
    ("limits group without id",
     lambda: document(EUROSTAG, lambda n: detail(n)["operational_limit_groups"][0].update(id="")), F,
     "operational limits group(s) have an empty id"),
    ("negative tap changer deadband", lambda: xiidm('targetDeadband="0.0"', 'targetDeadband="-1.0"'), S,
     "target deadband(s) are negative"),
    ("tap changer regulating to a negative voltage", lambda: xiidm('regulationValue="158.0"', 'regulationValue="-158.0"'),
     S, "regulate voltage to a target of 0 or less"),
    ("alias repeating an id", lambda: xiidm('geographicalTags="A">', 'geographicalTags="A">\n<iidm:alias>LOAD</iidm:alias>'),
     D, "alias(es) not written"),
    ("empty alias",
     lambda: document(EUROSTAG, lambda n: detail(n)["component_metadata"][1].update(aliases=[{"value": ""}])), D,
     "alias(es) not written"),
    ("geographical tag holding a comma and a quote",
     lambda: document(EUROSTAG, lambda n: detail(n)["substations"][0].update(geographical_tags=['a"b', "c,d"])), S,
     "geographical tag(s) hold a comma or a double quote"),
    ("reactive curve of one point", lambda: document(EUROSTAG, set_reactive_limits(curve((0, -1, 1)))), S,
     "reactive capability curve(s) of one point"),
    ("reactive curve with two points at one power",
     lambda: document(EUROSTAG, set_reactive_limits(curve((0, -1, 1), (0, -2, 2), (10, -1, 1)))), D,
     "repeats the active power of an earlier point"),
    ("reactive curve point with minQ above maxQ",
     lambda: document(EUROSTAG, set_reactive_limits(curve((0, 1, -1), (10, -1, 1)))), S,
     "reactive limit pair(s) state minQ above maxQ"),
    ("battery limits reversed", lambda: document(SECTIONS, lambda n: n["storage"].append({
        "bus": 2, "ps": 0.0, "qs": 0.0, "energy": 0.0, "energy_rating": 10.0, "charge_rating": -5.0,
        "discharge_rating": -5.0, "charge_efficiency": 1.0, "discharge_efficiency": 1.0, "thermal_rating": 10.0,
        "qmin": 5.0, "qmax": -5.0, "r": 0.0, "x": 0.0, "p_loss": 0.0, "q_loss": 0.0, "in_service": True, "uid": "st",
        "extras": {}})), S, "active power limit pair(s) state minP above maxP"),
    ("shunt section count above its sections",
     lambda: document(SECTIONS, lambda n: n["shunts"][0].update(section_count=2)), S, "shunt section count(s) exceed"),
    ("load and generator of one id", lambda: document(SECTIONS, lambda n: n["loads"][0].update(uid=n["generators"][0]["uid"])),
     S, "generator id(s) repeat an id"),
    ("network named as a load", lambda: document(SECTIONS, lambda n: n.update(name=n["loads"][0]["uid"])), S,
     "network id(s) repeat an id"),
    ("subnetwork named as a substation", lambda: document(EUROSTAG, lambda n: detail(n).update(subnetworks=[{
        "component": {"component_type": "subnetwork", "local_id": "P1"},
        "parent": {"component_type": "balanced_network", "local_id": "sim1"},
        "case_metadata": {"case_date": "2020-02-30T00:00:00Z", "forecast_distance": -3},
        "components": [{"component_type": "load", "local_id": "LOAD"}]}])), S, "subnetwork id(s) repeat an id"),
    ("subnetwork member whose voltage level is outside it", lambda: document(EUROSTAG, lambda n: detail(n).update(subnetworks=[{
        "component": {"component_type": "subnetwork", "local_id": "SUB"},
        "parent": {"component_type": "balanced_network", "local_id": "sim1"}, "case_metadata": {},
        "components": [{"component_type": "generator", "local_id": "GEN"}]}])), "EMIT.XIIDM.VALUE_COLLAPSED",
     "written in the parent network"),
    ("switch named as a converter station", lambda: document(FOUR_SUBSTATIONS, lambda n: detail(n)["switches"][0]["component"].update(
        local_id=n["hvdc"][0]["converter1"]["component"]["local_id"])), S, "converter station id(s) repeat an id"),
    ("area named as a busbar section", lambda: document(FOUR_SUBSTATIONS, lambda n: n["areas"].append({
        "number": 1, "net_interchange": 0.0, "tolerance": 0.0, "name": None,
        "uid": detail(n)["busbar_sections"][0]["component"]["local_id"]})), S, "area id(s) repeat an id"),
    ("areas named alike by number", lambda: document(SECTIONS, lambda n: n.update(areas=[
        {"number": 1, "net_interchange": 0.0, "tolerance": 0.0}, {"number": 1, "net_interchange": 5.0, "tolerance": 0.0}])),
     S, "area(s) repeat the number"),
    ("two tie lines on one boundary line", lambda: document(DATA / "xiidm" / "tie_line_v1_10.xiidm", shared_tie_line), R,
     "tie line(s) not written"),
    ("regulating terminal naming no element", lambda: edited(matpower(), lambda n: n["generators"][0].update(
        regulating_terminal={"equipment": {"component_type": "load", "local_id": "nowhere"}, "terminal": 1})), D,
     "regulating terminal(s) name an element or a side"),
    ("regulating terminal naming a side the element lacks", lambda: edited(matpower(), lambda n: n["generators"][0].update(
        regulating_terminal={"equipment": {"component_type": "load", "local_id": n["loads"][0]["uid"]}, "terminal": 3})),
     D, "regulating terminal(s) name an element or a side"),
    ("bus-breaker level listing a bus it holds no bus-breaker bus for", lambda: document(EUROSTAG, level_without_its_bus),
     F, "one bus-breaker bus per listed bus"),
    ("terminal naming no bus", lambda: document(EUROSTAG, lambda n: [
        t.pop(k, None) for t in detail(n)["terminals"] if t["equipment"]["local_id"] == "LOAD"
        for k in ("bus", "connectable_bus")]), F, "terminal(s) name no bus and no node"),
    ("branch added to a network read with its hierarchy", lambda: document(FOUR_SUBSTATIONS, lambda n: n["branches"].append(
        dict(copy.deepcopy(n["branches"][2]), uid="ADDED"))), F, "element(s) have no terminal in the network's hierarchy"),
    ("two branches of one uid in a stated hierarchy",
     lambda: document(EUROSTAG, lambda n: n["branches"][3].update(uid=n["branches"][2]["uid"])), S,
     "line or two-winding transformer id(s) repeat an id"),
    ("node-breaker terminal naming no node", lambda: document(FOUR_SUBSTATIONS, lambda n: next(
        t for t in detail(n)["terminals"] if t["equipment"]["component_type"] == "load").pop("node")), F,
     "terminal(s) name no bus and no node"),
]


def written(handle, target):
    emitted = handle._emit_memory(target)
    return emitted["artifacts"][0]["data"], emitted["diagnostics"]


@pytest.fixture(scope="module")
def sources():
    """Each case's source, read once: the readers accept every one of them."""
    return {name: make() for name, make, _, _ in CASES}


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("name, code, fragment", [(name, code, fragment) for name, _, code, fragment in CASES],
                         ids=[name for name, _, _, _ in CASES])
def test_what_is_written_reads_back(sources, tmp_path, name, code, fragment, target):
    handle = fresh(sources[name])
    before = network(handle)
    data, diagnostics = written(handle, target)
    notes = [d for d in diagnostics if fragment in d.message]
    assert len(notes) == 1, [d.message for d in diagnostics]
    assert notes[0].code == code
    back = K._parse_memory(data, f"case.{target}", None)
    path = tmp_path / f"written.{target}"
    path.write_bytes(data)
    peer = pp.network.load(str(path))
    assert len(peer.get_buses()) > 0
    assert len(network(back)["buses"]) > 0
    # What is mended is mended on a copy: the network written stays as it was.
    assert network(handle) == before


def test_each_kind_is_reported_once_with_its_count():
    data, diagnostics = written(fresh(matpower(qmax=-50, qmin=50, qmax3=-20, qmin3=20)), "xiidm")
    notes = [d.message for d in diagnostics if "minQ above maxQ" in d.message]
    assert notes == ["2 reactive limit pair(s) state minQ above maxQ, which IIDM refuses; each was written swapped"]
    generators = network(K._parse_memory(data, "case.xiidm", None))["generators"]
    assert sorted((g["qmin"], g["qmax"]) for g in generators) == [(-50.0, 50.0), (-20.0, 20.0)]


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_a_negative_voltage_magnitude_is_written_as_the_same_phasor(tmp_path, target):
    source = network(matpower(vm2=-1.02, va2=-3))["buses"][1]
    data, _ = written(matpower(vm2=-1.02, va2=-3), target)
    again = next(b for b in network(K._parse_memory(data, f"case.{target}", None))["buses"] if b["id"] == 2)
    assert again["vm"] > 0
    np.testing.assert_allclose(again["vm"] * np.exp(1j * np.radians(again["va"])),
                               source["vm"] * np.exp(1j * np.radians(source["va"])), rtol=0, atol=1e-12)
    path = tmp_path / f"written.{target}"
    path.write_bytes(data)
    buses = pp.network.load(str(path)).get_bus_breaker_view_buses()
    bus = buses.loc["kelvane-bus-2"]
    np.testing.assert_allclose(bus["v_mag"] / 220 * np.exp(1j * np.radians(bus["v_angle"])),
                               -1.02 * np.exp(1j * np.radians(-3)), rtol=0, atol=1e-12)


def test_renamed_ids_keep_every_element_and_its_detail(tmp_path):
    """A load and a generator of one uid: the generator is written under a new id with its own
    terminal and reactive limits, the load keeps its id."""
    def clash(n):
        n["loads"][0]["uid"] = "GEN"
    handle = document(EUROSTAG, clash)
    data, _ = written(handle, "xiidm")
    back = network(K._parse_memory(data, "case.xiidm", None))
    assert sorted(load["uid"] for load in back["loads"]) == ["GEN"]
    assert sorted(g["uid"] for g in back["generators"]) == ["GEN2", "GEN_"]
    limits = {e["equipment"]["local_id"]: e["limits"]["limits"] for e in detail(back)["equipment_reactive_limits"]}
    assert limits["GEN_"]["minimum_reactive_power_mvar"] == -9999.99
    path = tmp_path / "written.xiidm"
    path.write_bytes(data)
    peer = pp.network.load(str(path))
    assert sorted(peer.get_generators().index) == ["GEN2", "GEN_"]
    assert peer.get_generators().loc["GEN_", "bus_id"] == peer.get_generators().loc["GEN2", "bus_id"]


def test_an_overlong_title_is_cut_within_the_identifier_bound():
    data, _ = written(psse(long_title), "xiidm")
    name = network(K._parse_memory(data, "case.xiidm", None))["name"]
    assert name == "T" * len(name) and 60_000 < len(name) <= 65_536


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_two_containers_of_one_id_refuse_the_write_with_the_readers_reason(target):
    def clash(n):
        level = detail(n)["voltage_levels"][1]["component"]["local_id"]
        detail(n)["substations"][1]["component"]["local_id"] = level
        for other in detail(n)["voltage_levels"]:
            if other["substation"]["local_id"] == "P2":
                other["substation"]["local_id"] = level
    with pytest.raises(native.KelvaneError, match="duplicate or empty XIIDM identifier `VLHV1`"):
        written(document(EUROSTAG, clash), target)


def test_a_reference_the_detail_does_not_declare_still_fails_the_network_check():
    """Where the network declares its terminals, a dangling reference is the network's own fault,
    which its check reports, not a value the writer mends."""
    handle = document(SECTIONS, lambda n: n["generators"][0].update(
        regulating_terminal={"equipment": {"component_type": "load", "local_id": "nowhere"}, "terminal": 1}))
    with pytest.raises(native.KelvaneError, match="network validation failed before XIIDM emission: .*"
                                                  "references undeclared regulating Terminal `nowhere`"):
        written(handle, "xiidm")


@pytest.mark.parametrize("stated, emitted", [
    ("2024-02-29T12:00:00Z", None),                        # a leap day
    ("2000-02-29T00:00:00.123456789+18:00", None),         # nine fraction digits, the widest offset
    ("2100-02-29T00:00:00Z", "1970-01-01T00:00:00.000Z"),  # 2100 is no leap year
    ("0000-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"),  # no year 0
    ("2024-04-31", "1970-01-01T00:00:00.000Z"),
    ("2024-01-01T00:00:00Z[not a zone]", "2024-01-01T00:00:00Z"),
])
def test_case_dates_are_calendar_dates(tmp_path, stated, emitted):
    handle = document(SECTIONS, lambda n: n["case_metadata"].update(case_date=stated))
    data, diagnostics = written(handle, "jiidm")
    notes = [d for d in diagnostics if "case date" in d.message]
    written_date = json.loads(data)["caseDate"]
    assert written_date == (emitted or stated)
    assert len(notes) == (0 if emitted is None else 1)
    path = tmp_path / "written.jiidm"
    path.write_bytes(data)
    pp.network.load(str(path))


@pytest.mark.parametrize("path", sorted((DATA / "public" / "xiidm").glob("*.xiidm")) + [
    DATA / "public" / "matpower" / "pglib_opf_case300_ieee.m", IEEE14_RAW, DATA / "public" / "cgmes" / "ieee14_cgmes_3_0"],
    ids=lambda p: p.name)
def test_files_that_read_back_as_they_are_are_written_unmended(path):
    for target in ("xiidm", "jiidm"):
        _, diagnostics = written(fresh(K._parse_path(str(path))), target)
        mended = [d.message for d in diagnostics for _, _, _, fragment in CASES if fragment in d.message]
        assert not mended, (target, mended)
