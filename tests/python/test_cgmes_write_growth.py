"""What the CGMES write of an IIDM-read network costs grows in proportion to its substations: a chain
of substations of one bus and one generator each (every voltage level's substation, every
generator's reactive limits and every omitted value looked up, not searched for)."""

import re

import kelvane
from growth import grows_linearly


def substation_chain(size):
    """An XIIDM network of `size` substations in a line chain, each of one bus-breaker bus and one
    generator with reactive limits and no reactive power stated."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n'
             '<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_11" id="chain" '
             'caseDate="2020-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" '
             'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">']
    for i in range(size):
        parts.append(
            f'<iidm:substation id="S{i}"><iidm:voltageLevel id="VL{i}" nominalV="400" topologyKind="BUS_BREAKER">'
            f'<iidm:busBreakerTopology><iidm:bus id="B{i}"/></iidm:busBreakerTopology>'
            f'<iidm:generator id="G{i}" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" '
            f'targetP="10" targetV="400" bus="B{i}" connectableBus="B{i}">'
            f'<iidm:minMaxReactiveLimits minQ="-{i + 1}" maxQ="{i + 2}"/></iidm:generator>'
            f'</iidm:voltageLevel></iidm:substation>')
    for i in range(size - 1):
        parts.append(f'<iidm:line id="L{i}" r="1" x="10" g1="0" b1="0" g2="0" b2="0" bus1="B{i}" '
                     f'connectableBus1="B{i}" voltageLevelId1="VL{i}" bus2="B{i + 1}" connectableBus2="B{i + 1}" '
                     f'voltageLevelId2="VL{i + 1}"/>')
    parts.append("</iidm:network>")
    return kelvane.parse("".join(parts).encode(), "xiidm", name="chain.xiidm")


def equipment(report):
    return next(a["data"] for a in report["artifacts"] if a["name"].endswith("_EQ.xml")).decode()


def test_cgmes_write_of_a_substation_chain_grows_linearly():
    text = equipment(substation_chain(3).emit("cgmes"))
    # Each voltage level stands in its own substation, each machine keeps its own reactive limits.
    substations = dict(re.findall(r'<cim:Substation rdf:ID="([^"]+)">\s*<cim:IdentifiedObject.name>(S\d)<', text))
    levels = re.findall(r'<cim:IdentifiedObject.name>(VL\d)</cim:IdentifiedObject.name>.*?'
                        r'<cim:VoltageLevel.Substation rdf:resource="#([^"]+)"', text, re.S)
    assert [(level, substations.get(mrid)) for level, mrid in levels] == [
        ("VL0", "S0"), ("VL1", "S1"), ("VL2", "S2")]
    limits = re.findall(r'<cim:SynchronousMachine.maxQ>([^<]+)<.*?<cim:SynchronousMachine.minQ>([^<]+)<', text, re.S)
    assert [(float(high), float(low)) for high, low in limits] == [(2, -1), (3, -2), (4, -3)]
    grows_linearly(substation_chain, lambda module: module.emit("cgmes"), 3_000)
