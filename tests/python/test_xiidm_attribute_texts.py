"""XIIDM element texts: switch, tap step, reactive limit and busbar section attributes in the forms
their readings take, and the refusals of every other form."""

import json
import pathlib
import re

import pytest

import kelvane._kelvane as native

K = native._KelModule
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "data" / "xiidm"


def payload(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


NODE_BREAKER = (FIXTURES / "node_breaker.xiidm").read_bytes()
COUPLER = b'<iidm:switch id="COUPLER" kind="BREAKER" retained="true" open="false" node1="0" node2="1"/>'


def node_breaker_with(old, new):
    assert NODE_BREAKER.count(old) == 1
    return NODE_BREAKER.replace(old, new)


def read_or_refusal(text):
    try:
        handle = K._parse_memory(text, "case.xiidm", "xiidm")
    except native.KelvaneError as error:
        return None, str(error).split("XIIDM XML read error: ", 1)[-1]
    return payload(handle), None


# A switch's flags, node numbers and fictitious flag, in the texts each reading takes and refuses.
@pytest.mark.parametrize("attributes, expected, refusal", [
    (b'open="1" retained="0"', (True, False, False, 0, 1), None),
    (b'open="true" retained="false" fictitious="1"', (True, False, True, 0, 1), None),
    (b'open="0" retained="1" fictitious="false"', (False, True, False, 0, 1), None),
    (b'fictitious="true"', (False, False, True, 0, 1), None),
    (b'open="false" node1="-0" node2="+1"', (False, False, False, 0, 1), None),
    (b'open="TRUE"', None, "attribute `open` is not a boolean: `TRUE`"),
    (b'retained="yes"', None, "attribute `retained` is not a boolean: `yes`"),
    (b'retained=""', None, "attribute `retained` is not a boolean: ``"),
    (b'fictitious="True"', None, "attribute `fictitious` is not a boolean: `True`"),
    (b'node1="x"', None, "attribute `node1` is not an integer: `x`"),
    (b'node1=" 0"', (False, False, False, 0, 1), None),  # XML Schema's integers collapse white space
    (b'node1=" "', None, "attribute `node1` is not an integer: ` `"),
    (b'node2="2147483648"', None, "attribute `node2` is not an integer: `2147483648`"),
    (b'node2="1.0"', None, "attribute `node2` is not an integer: `1.0`"),
])
def test_switch_attribute_texts(attributes, expected, refusal):
    stated = dict(re.findall(rb'(\w+)="([^"]*)"', attributes))
    base = {b"open": b"false", b"node1": b"0", b"node2": b"1", **stated}
    body = b" ".join(b'%s="%s"' % item for item in base.items())
    net, refused = read_or_refusal(node_breaker_with(COUPLER, b'<iidm:switch id="COUPLER" kind="BREAKER" %s/>' % body))
    if refusal is not None:
        assert refused is not None and refusal in refused, refused
        return
    assert refused is None, refused
    switch = next(s for s in net["detailed_connectivity"]["switches"] if s["component"]["local_id"] == "COUPLER")
    metadata = next(m for m in net["detailed_connectivity"]["component_metadata"]
                    if m["component"] == {"component_type": "switch", "local_id": "COUPLER"})
    nodes = [int(switch[end]["component"]["local_id"].split("/")[1]) for end in ("endpoint1", "endpoint2")]
    assert (switch["open"], switch["retained"], metadata["fictitious"], *nodes) == expected


# Switch ends in a node-breaker level: a closed switch must join two nodes; an open one with bus ends
# passes the calculation of buses and meets the check of its ends in the detail.
@pytest.mark.parametrize("ends, refusal", [
    (b'open="false" bus1="BBS1" bus2="BBS2"', "node breaker switch `COUPLER` does not name node endpoints"),
    (b'open="true" bus1="BBS1" bus2="BBS2"', "voltage level `VL1` references missing bus `BBS1`"),
])
def test_node_breaker_switch_with_bus_ends(ends, refusal):
    _, refused = read_or_refusal(node_breaker_with(COUPLER, b'<iidm:switch id="COUPLER" kind="BREAKER" %s/>' % ends))
    assert refused == refusal


RATIO_STEP = b'<iidm:step r="0.0" x="0.0" g="0.0" b="0.0" rho="0.98"/>'


# A tap step's numbers: those stated, the impedance deviations left out (zero), and refused texts.
@pytest.mark.parametrize("step, expected, refusal", [
    (b'rho="0.98"', (0.98, 0.0, 0.0, 0.0, 0.0), None),
    (b'rho="98e-2" r="1.5" x="-2" g="0.25" b="3E1"', (0.98, 1.5, -2.0, 0.25, 30.0), None),
    (b'rho="0.98" alpha="not read on a ratio changer"', (0.98, 0.0, 0.0, 0.0, 0.0), None),
    (b'r="0.0"', None, "missing required numeric attribute `rho`"),
    (b'rho="NaN"', None, "attribute `rho` is not finite: `NaN`"),
    (b'rho="0.98" x="1e400"', None, "attribute `x` is not finite: `1e400`"),
    (b'rho="0.98" b="abc"', None, "attribute `b` is not a number: `abc`"),
    (b'rho="0.98" g=""', None, "attribute `g` is not a number: ``"),
])
def test_tap_step_number_texts(step, expected, refusal):
    net, refused = read_or_refusal(node_breaker_with(RATIO_STEP, b"<iidm:step %s/>" % step))
    if refusal is not None:
        assert refused is not None and refusal in refused, refused
        return
    assert refused is None, refused
    first = net["detailed_connectivity"]["tap_changers"][0]["steps"][0]
    read = (first["rho"], first["resistance_deviation_percent"], first["reactance_deviation_percent"],
            first["conductance_deviation_percent"], first["susceptance_deviation_percent"])
    assert read == pytest.approx(expected)


MIN_MAX = b'<iidm:minMaxReactiveLimits minQ="-300.0" maxQ="350.0"/>'


def curve(*points):
    return (b"<iidm:reactiveCapabilityCurve>" + b"".join(b"<iidm:point %s/>" % p for p in points) +
            b"</iidm:reactiveCapabilityCurve>")


# Reactive limits in the texts their readings take and refuse: the bounds, or the points of a curve.
@pytest.mark.parametrize("limits, expected, refusal", [
    (b'<iidm:minMaxReactiveLimits minQ="-3e2" maxQ="+350"/>', [(-300.0, 350.0)], None),
    (b'<iidm:minMaxReactiveLimits maxQ="1" minQ="-1"/>', [(-1.0, 1.0)], None),
    (curve(b'p="0" minQ="-1E1" maxQ="10"', b'maxQ="20.5" minQ="-20" p="1e2"', b'p="200" minQ="-5" maxQ="5"'),
     [(0.0, -10.0, 10.0), (100.0, -20.0, 20.5), (200.0, -5.0, 5.0)], None),
    (b'<iidm:minMaxReactiveLimits minQ="-300.0"/>', None, "missing required numeric attribute `maxQ`"),
    (b'<iidm:minMaxReactiveLimits minQ="low" maxQ="1"/>', None, "attribute `minQ` is not a number: `low`"),
    (b'<iidm:minMaxReactiveLimits minQ="-1" maxQ="inf"/>', None, "attribute `maxQ` is not finite: `inf`"),
    (curve(b'minQ="-1" maxQ="1"'), None, "missing required numeric attribute `p`"),
    (curve(b'p="0" minQ="" maxQ="1"'), None, "attribute `minQ` is not a number: ``"),
    (curve(b'p="0" minQ="-1" maxQ="-nan"'), None, "attribute `maxQ` is not"),
])
def test_reactive_limit_texts(limits, expected, refusal):
    text = (FIXTURES / "bus_breaker.xiidm").read_bytes()
    assert text.count(MIN_MAX) == 1
    net, refused = read_or_refusal(text.replace(MIN_MAX, limits))
    if refusal is not None:
        assert refused is not None and refusal in refused, refused
        return
    assert refused is None, refused
    [record] = net["detailed_connectivity"]["equipment_reactive_limits"]
    read = record["limits"]
    if read["kind"] == "min_max":
        values = [(read["limits"]["minimum_reactive_power_mvar"], read["limits"]["maximum_reactive_power_mvar"])]
    else:
        values = [tuple(point[k] for k in ("active_power_mw", "minimum_reactive_power_mvar", "maximum_reactive_power_mvar"))
                  for point in read["limits"]["points"]]
    assert values == expected


# A busbar section's texts: its node, name and fictitious flag, the attributes no rule reads, refusals.
@pytest.mark.parametrize("attributes, expected, refusal", [
    (b'id="BBS2" node="+1" name="Second bar" fictitious="1"', ("Second bar", True, []), None),
    (b'id="BBS2" node="1" fictitious="false" colour="red" v="400"',
     (None, False, ["XIIDM `busbarSection` attribute `colour` is not represented in the Kelvane model (1 element)"]),
     None),
    (b'node="1"', None, "missing required attribute `id`"),
    (b'id="" node="1"', None, "missing required attribute `id`"),
    (b'id="BBS2"', None, "missing required integer attribute `node`"),
    (b'id="BBS2" node="one"', None, "attribute `node` is not an integer: `one`"),
    (b'id="BBS2" node="1" fictitious="no"', None, "attribute `fictitious` is not a boolean: `no`"),
    (b'id="BBS1" node="1"', None, "duplicate or empty XIIDM identifier `BBS1`"),
])
def test_busbar_section_texts(attributes, expected, refusal):
    text = node_breaker_with(b'<iidm:busbarSection id="BBS2" node="1"/>', b"<iidm:busbarSection %s/>" % attributes)
    try:
        handle = K._parse_memory(text, "case.xiidm", "xiidm")
    except native.KelvaneError as error:
        assert refusal is not None and refusal in str(error), str(error)
        return
    assert refusal is None
    net = payload(handle)
    [metadata] = [m for m in net["detailed_connectivity"]["component_metadata"]
                  if m["component"] == {"component_type": "busbar_section", "local_id": "BBS2"}]
    [section] = [s for s in net["detailed_connectivity"]["busbar_sections"] if s["component"]["local_id"] == "BBS2"]
    assert section["voltage_level"]["local_id"] == "VL1"
    unread = [d.message for d in handle.diagnostics if "busbarSection" in d.message]
    assert (metadata.get("name"), metadata["fictitious"], unread) == expected


BUS_BREAKER = (FIXTURES / "bus_breaker.xiidm").read_bytes()
LINE_NUMBERS = {b"r": b"3.2", b"x": b"32.0", b"g1": b"0.0", b"b1": b"0.00011", b"g2": b"0.0", b"b2": b"0.00011",
                b"p1": b"420.0", b"q1": b"15.0", b"p2": b"-415.0", b"q2": b"-5.0"}


# A line's impedance, charging and flows, and a load's flow, in the texts each reading takes and the
# refusals of the others (a missing impedance included); the read values are checked against the
# per-unit conversion of the texts (both ends at 400 kV, 100 MVA).
@pytest.mark.parametrize("line, load, refusal", [
    ({b"r": b"+3.2e0", b"x": b"-0.5", b"b1": b"1E-4", b"g2": b"2"}, {b"p": b"1e1", b"q": b"-0"}, None),
    ({b"r": b"0", b"x": b"32", b"b2": None, b"g1": None}, {b"p": b"80"}, None),
    ({b"p1": None}, {}, None),
    # XML Schema's numbers collapse the white space around them.
    ({b"r": b" 3.2 ", b"x": b"\t-0.5", b"b1": b"1E-4\n"}, {b"p": b" 1e1 ", b"q": b"  -0"}, None),
    ({b"x": b" "}, {}, "attribute `x` is not a number: ` `"),
    ({b"x": b"3 2"}, {}, "attribute `x` is not a number: `3 2`"),
    ({b"r": None}, {}, "missing required numeric attribute `r`"),
    ({b"r": b"NaN"}, {}, "attribute `r` is not finite: `NaN`"),
    ({b"x": b"x"}, {}, "attribute `x` is not a number: `x`"),
    ({b"x": b""}, {}, "attribute `x` is not a number: ``"),
    ({b"b1": b"inf"}, {}, "attribute `b1` is not finite: `inf`"),
    ({b"g2": b"0,1"}, {}, "attribute `g2` is not a number: `0,1`"),
    ({b"p1": b"1e999"}, {}, "attribute `p1` is not finite: `1e999`"),
    ({b"q2": b"-inf"}, {}, "attribute `q2` is not finite: `-inf`"),
    ({}, {b"p": b"NaN"}, "attribute `p` is not finite: `NaN`"),
    ({}, {b"q": b"1.0.0"}, "attribute `q` is not a number: `1.0.0`"),
])
def test_line_and_flow_number_texts(line, load, refusal):
    stated = {**LINE_NUMBERS, **line}
    text = BUS_BREAKER
    for name, value in LINE_NUMBERS.items():
        old = b' %s="%s"' % (name, value)
        head, tail = text.split(b'<iidm:line id="L1"', 1)
        opening, rest = tail.split(b">", 1)
        assert opening.count(old) == 1
        new = b"" if stated[name] is None else b' %s="%s"' % (name, stated[name])
        text = head + b'<iidm:line id="L1"' + opening.replace(old, new) + b">" + rest
    load_old = b'p0="80.0" q0="10.0" bus="B"'
    assert text.count(load_old) == 1
    extra = b"".join(b' %s="%s"' % item for item in load.items())
    text = text.replace(load_old, b'p0="80.0" q0="10.0"' + extra + b' bus="B"')
    net, refused = read_or_refusal(text)
    if refusal is not None:
        assert refused is not None and refusal in refused, refused
        return
    assert refused is None, refused
    number = lambda name, default=None: default if stated[name] is None else float(stated[name])
    r, x = number(b"r"), number(b"x")
    g1, b1, g2, b2 = (number(name, 0.0) for name in (b"g1", b"b1", b"g2", b"b2"))
    (branch,) = [b for b in net["branches"] if b["uid"] == "L1"]
    assert branch["r"] == pytest.approx(r * 100 / 400**2)
    assert branch["x"] == pytest.approx(x * 100 / 400**2)
    assert branch["charging"]["g_fr"] == pytest.approx(g1 * 400**2 / 100)
    assert branch["charging"]["b_fr"] == pytest.approx(b1 * 400**2 / 100)
    assert branch["charging"]["g_to"] == pytest.approx(g2 * 400**2 / 100)
    assert branch["charging"]["b_to"] == pytest.approx(b2 * 400**2 / 100)
    flows = [stated[name] for name in (b"p1", b"q1", b"p2", b"q2")]
    if None in flows:
        assert branch["solution"] is None
    else:
        assert list(branch["solution"].values()) == pytest.approx([float(flow) for flow in flows])
    terminals = net["detailed_connectivity"]["terminals"]
    (load_side,) = [t for t in terminals if t["equipment"] == {"component_type": "load", "local_id": "LB"}]
    assert load_side.get("active_power_mw") == (float(load[b"p"]) if b"p" in load else None)
    assert load_side.get("reactive_power_mvar") == (float(load[b"q"]) if b"q" in load else None)
    (line_side,) = [t for t in terminals if t["equipment"]["local_id"] == "L1" and t["terminal"] == 1]
    assert line_side.get("active_power_mw") == (None if stated[b"p1"] is None else float(stated[b"p1"]))


BUS_BREAKER_JIIDM = (FIXTURES / "bus_breaker.jiidm").read_bytes()
OLD_BATTERY_CASE = (
    b'<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_7" id="n" caseDate="2026-01-15T10:00:00.000Z" '
    b'forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">'
    b'<iidm:substation id="S1"><iidm:voltageLevel id="VL1" nominalV="400.0" topologyKind="BUS_BREAKER">'
    b'<iidm:busBreakerTopology><iidm:bus id="B" v="400.0" angle="0.0"/></iidm:busBreakerTopology>'
    b'%s</iidm:voltageLevel></iidm:substation></iidm:network>')
BATTERY = (b'<iidm:battery id="%s" p0="1.0" q0="0.5" minP="-10" maxP="10" bus="B" connectableBus="B">'
           b'<iidm:minMaxReactiveLimits minQ="-1" maxQ="1"/>%s</iidm:battery>')
SECOND_LIMITS = b'<iidm:minMaxReactiveLimits minQ="-2" maxQ="2"/>'


def equipment_text_case(form, written, repeated_limits):
    """The bus-breaker fixture with its generator's id written `written` (and its slack terminal
    naming it), or, for the form "xiidm-1.7", an IIDM 1.7 document whose battery (whose attributes
    that version names differently) has that id; `repeated_limits` adds a second reactive limits
    record to the equipment."""
    if form == "jiidm":
        text = BUS_BREAKER_JIIDM.replace(b'"id" : "G1"', b'"id" : "%s"' % written)
        if repeated_limits:
            old = b'"minMaxReactiveLimits" : {'
            text = text.replace(old, b'"reactiveCapabilityCurve" : { "points" : [ ] },\n' + old)
        return text, "case.jiidm", "jiidm"
    if form == "xiidm":
        text = BUS_BREAKER.replace(b'id="G1"', b'id="%s"' % written)
        if repeated_limits:
            old = b'<iidm:minMaxReactiveLimits minQ="-300.0" maxQ="350.0"/>'
            text = text.replace(old, old + SECOND_LIMITS)
        return text, "case.xiidm", "xiidm"
    battery = BATTERY % (written, SECOND_LIMITS if repeated_limits else b"")
    return OLD_BATTERY_CASE % battery, "case.xiidm", "xiidm"


# An equipment id in the forms whose text lies elsewhere than the document's bytes: decoded from
# an entity or an escape, or in a map whose attributes were renamed; short and past the length a
# short text holds in place. The record's id is what the network and the refusals name.
@pytest.mark.parametrize("form, written, expected", [
    ("xiidm", b"G1", "G1"),
    ("xiidm", b"GENERATOR_WITH_A_LONG_ID", "GENERATOR_WITH_A_LONG_ID"),
    ("xiidm", b"GEN_&amp;_WITH_A_LONG_ID", "GEN_&_WITH_A_LONG_ID"),
    ("xiidm", b"G&#49;", "G1"),
    ("jiidm", b"GENERATOR_WITH_A_LONG_ID", "GENERATOR_WITH_A_LONG_ID"),
    ("jiidm", b"GEN_\\u0041_WITH_A_LONG_ID", "GEN_A_WITH_A_LONG_ID"),
    ("jiidm", b"G\\u0031", "G1"),
    ("xiidm-1.7", b"B1", "B1"),
    ("xiidm-1.7", b"BATTERY_WITH_A_LONG_ID", "BATTERY_WITH_A_LONG_ID"),
    ("xiidm-1.7", b"BAT_&amp;_WITH_A_LONG_ID", "BAT_&_WITH_A_LONG_ID"),
])
def test_equipment_id_texts(form, written, expected):
    kind, table = ("storage", "storage") if form == "xiidm-1.7" else ("generator", "generators")
    handle = K._parse_memory(*equipment_text_case(form, written, False))
    net = payload(handle)
    assert [record["uid"] for record in net[table]] == [expected]
    (side,) = [t for t in net["detailed_connectivity"]["terminals"] if t["equipment"]["component_type"] == kind]
    assert side["equipment"]["local_id"] == expected
    assert side["voltage_level"] == {"component_type": "voltage_level", "local_id": "VL1"}
    with pytest.raises(native.KelvaneError) as refused:
        K._parse_memory(*equipment_text_case(form, written, True))
    assert f"{kind} `{expected}` has more than one reactive limits record" in str(refused.value)


def container_text_case(form, written, plain):
    """The bus-breaker fixture with substation S2, its level VL2 and that level's bus C given the ids
    `written` (in the document's form), where they are defined and where they are named, or, when
    `written` is None, the ids `plain` as they are."""
    text, quote = (BUS_BREAKER_JIIDM, b'"%s" : "%s"') if form == "jiidm" else (BUS_BREAKER, b'%s="%s"')
    for old, new_written in zip((b"S2", b"VL2", b"C"), written or plain):
        defined = quote % (b"id", old)
        assert text.count(defined) == 1
        text = text.replace(defined, quote % (b"id", new_written.encode()))
        for reference in (b"bus1", b"bus2", b"connectableBus1", b"connectableBus2", b"voltageLevelId1",
                          b"voltageLevelId2"):
            text = text.replace(quote % (reference, old), quote % (reference, new_written.encode()))
    return text, "case." + form, form


# A substation's, a voltage level's and a bus's ids in the forms whose text lies elsewhere than the
# document's bytes (decoded from an entity or an escape), short and past the length a short text
# holds in place: the level names its substation and the line and transformer end at the bus, as
# in the network whose ids are written plainly where the plain text is a text of the form.
@pytest.mark.parametrize("form, written, plain", [
    ("xiidm", ("S&#50;", "VL&#50;", "&#67;"), ("S2", "VL2", "C")),
    ("xiidm", ("SUBSTATION_&amp;_WITH_A_LONG_ID_PAST_THIRTY", "LEVEL_&lt;_WITH_A_LONG_ID_PAST_THIRTY_BYTES",
               "BUS_&quot;_WITH_A_LONG_ID_PAST_THIRTY_BYTES"),
     ("SUBSTATION_&_WITH_A_LONG_ID_PAST_THIRTY", "LEVEL_<_WITH_A_LONG_ID_PAST_THIRTY_BYTES",
      "BUS_\"_WITH_A_LONG_ID_PAST_THIRTY_BYTES")),
    ("xiidm", None, ("SUBSTATION_WITH_A_LONG_ID_PAST_THIRTY", "LEVEL_WITH_A_LONG_ID_PAST_THIRTY_BYTES",
                     "BUS_WITH_A_LONG_ID_PAST_THIRTY_BYTES")),
    ("jiidm", ("S\\u0032", "VL\\u0032", "\\u0043"), ("S2", "VL2", "C")),
    ("jiidm", ("SUBSTATION_\\u0041_WITH_A_LONG_ID_PAST_THIRTY", "LEVEL_\\u0041_WITH_A_LONG_ID_PAST_THIRTY_BYTES",
               "BUS_\\u0041_WITH_A_LONG_ID_PAST_THIRTY_BYTES"),
     ("SUBSTATION_A_WITH_A_LONG_ID_PAST_THIRTY", "LEVEL_A_WITH_A_LONG_ID_PAST_THIRTY_BYTES",
      "BUS_A_WITH_A_LONG_ID_PAST_THIRTY_BYTES")),
])
def test_container_and_bus_id_texts(form, written, plain):
    net = payload(K._parse_memory(*container_text_case(form, written, plain)))
    if written is not None and not any(c in "".join(plain) for c in "&<\""):
        assert net == payload(K._parse_memory(*container_text_case(form, None, plain)))
    substation, level, bus = plain
    (record,) = [v for v in net["detailed_connectivity"]["voltage_levels"] if v["component"]["local_id"] == level]
    assert record["substation"] == {"component_type": "substation", "local_id": substation}
    (number,) = [b["id"] for b in net["buses"] if b["uid"] == bus]
    ends = {branch["uid"]: (branch["from"], branch["to"]) for branch in net["branches"]}
    assert ends["L1"][1] == number and ends["T1"][0] == number


# A busbar section's id in the forms whose text lies elsewhere than the document's bytes, short and
# past the length a short text holds in place: the calculated bus it is the first section of takes
# the decoded id as its id and name, and the section's record names it.
@pytest.mark.parametrize("written, expected", [
    (b"BB&#83;3", "BBS3"),
    (b"SECTION_&amp;_WITH_A_LONG_ID_PAST_THIRTY", "SECTION_&_WITH_A_LONG_ID_PAST_THIRTY"),
    (b"SECTION_WITH_A_LONG_ID_PAST_THIRTY_BYTES", "SECTION_WITH_A_LONG_ID_PAST_THIRTY_BYTES"),
])
def test_busbar_section_id_texts(written, expected):
    net = payload(K._parse_memory(node_breaker_with(b'<iidm:busbarSection id="BBS3"',
                                                    b'<iidm:busbarSection id="%s"' % written), "case.xiidm", "xiidm"))
    assert [(b["uid"], b["name"]) for b in net["buses"] if b["id"] == 3] == [(expected, expected)]
    sections = [s["component"]["local_id"] for s in net["detailed_connectivity"]["busbar_sections"]]
    assert sections.count(expected) == 1


# Sets of loading limits stating different counts of temporary limits one after another (none, one,
# more than the set before, fewer): each group keeps the limits its own set stated, in their order,
# as the document states them.
@pytest.mark.parametrize("counts", [(1, 3, 2, 0, 1), (2, 2, 5, 1), (0, 4, 1, 1, 6)])
def test_temporary_limit_counts_of_sets(counts):
    groups = []
    for at, count in enumerate(counts):
        limits = b"".join(b'<iidm:temporaryLimit name="T%d_%d" acceptableDuration="%d" value="%d.5"/>'
                          % (at, k, 60 * (k + 1), 1000 + 10 * at + k) for k in range(count))
        groups.append(b'<iidm:operationalLimitsGroup1 id="G%d"><iidm:currentLimits permanentLimit="900.0">%s'
                      b'</iidm:currentLimits></iidm:operationalLimitsGroup1>' % (at, limits))
    line = b'<iidm:line id="L1"'
    head, tail = BUS_BREAKER.split(line, 1)
    opening, rest = tail.split(b">", 1)
    body, close = rest.split(b"</iidm:line>", 1)
    body = body.split(b"<iidm:operationalLimitsGroup1", 1)[0] + body[body.index(b"<iidm:operationalLimitsGroup2"):]
    opening = opening.replace(b'selectedOperationalLimitsGroupIds1="SUMMER"', b'selectedOperationalLimitsGroupIds1="G0"')
    text = head + line + opening + b">" + b"".join(groups) + body + b"</iidm:line>" + close
    net, refused = read_or_refusal(text)
    assert refused is None, refused
    read = {g["id"]: g for g in net["detailed_connectivity"]["operational_limit_groups"] if g["terminal"] == 1}
    for at, count in enumerate(counts):
        stated = read[f"G{at}"]["current_limits"]["temporary_limits"]
        assert [(t["name"], t["acceptable_duration_seconds"], t["value"]) for t in stated] == [
            (f"T{at}_{k}", 60 * (k + 1), 1000 + 10 * at + k + 0.5) for k in range(count)]


PUBLIC_XIIDM = FIXTURES.parent / "public" / "xiidm"


def with_blanks(text, attribute, element=r"iidm:\w+"):
    """Every `attribute` of the elements named so, with blanks around its value."""
    pattern = rf'(<{element} [^>]*?\b{attribute}=")([^"]*)(")'
    blanked, count = re.subn(pattern, lambda m: f"{m.group(1)} {m.group(2)}  {m.group(3)}", text)
    assert count > 0
    return blanked


def test_numbers_with_blanks_around_them_read_as_pypowsybl_reads_them(tmp_path):
    import pypowsybl as pp
    source = PUBLIC_XIIDM / "ieee14_v1_17.xiidm"
    text = source.read_text()
    for attribute in ("p0", "q0", "nominalV", "r", "targetV"):
        text = with_blanks(text, attribute)
    blanked = tmp_path / "blanks.xiidm"
    blanked.write_text(text)
    ours, plain = payload(K._parse_path(str(blanked))), payload(K._parse_path(str(source)))
    for records in ("buses", "branches", "generators", "loads", "shunts"):
        assert ours[records] == plain[records], records
    peer = pp.network.load(str(blanked))
    assert sorted(load["p"] for load in ours["loads"]) == pytest.approx(sorted(peer.get_loads().p0))
    assert sorted({bus["base_kv"] for bus in ours["buses"]}) == sorted(set(peer.get_voltage_levels().nominal_v))


def test_integers_with_blanks_around_them_read_as_without(tmp_path):
    """Node numbers with blanks around them, as XML Schema's integers collapse them (pypowsybl 1.16.1
    refuses them, its integer conversion keeping the blanks)."""
    source = PUBLIC_XIIDM / "four_substations_nb_v1_17.xiidm"
    blanked = tmp_path / "blanks.xiidm"
    text = with_blanks(with_blanks(source.read_text(), "node", "iidm:load"), "node1", "iidm:switch")
    blanked.write_text(with_blanks(text, "sectionCount"))
    ours, plain = payload(K._parse_path(str(blanked))), payload(K._parse_path(str(source)))
    assert ours == plain
