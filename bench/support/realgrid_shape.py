"""An XIIDM network shaped like a transmission grid imported from CGMES and saved by pypowsybl.

About 3,000 substations holding one to three voltage levels each (some 6,000 buses), every fifth level
node-breaker (two busbar sections, a coupler, a disconnector and a breaker for every feeder), the
levels of a substation joined by transformers with tap changers of 17 to 33 steps, lines meshing the
levels of one voltage across substations with limits on both sides, and identifiers the 36-character
UUIDs of a CGMES import, with the aliases and properties such an import gives every element. The
text is written here; the benchmark has the peer load it and save it again, so that what is timed is a
file as the peer writes it.
"""

import random
from pathlib import Path

NS = "http://www.powsybl.org/schema/iidm/1_17"
VOLTAGES = (400.0, 220.0, 110.0)


class _Ids:
    """UUID-shaped identifiers, the same from run to run."""

    def __init__(self, rng: random.Random):
        self._rng = rng

    def __call__(self) -> str:
        h = f"{self._rng.getrandbits(128):032x}"
        return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def _level(rng, ids, out, sub_name, kv, node_breaker, feeders):
    """Writes one voltage level; gives its id and, per feeder kind, the terminal attributes to use
    (`bus="..." connectableBus="..."` or `node="..."`), in the order of `feeders`."""
    vl = ids()
    kind = "NODE_BREAKER" if node_breaker else "BUS_BREAKER"
    v = kv * rng.uniform(0.97, 1.05)
    angle = rng.uniform(-30.0, 30.0)
    out.append(f'        <iidm:voltageLevel id="{vl}" name="{sub_name}{int(kv)}KV" nominalV="{kv}" '
               f'lowVoltageLimit="{kv * 0.9}" highVoltageLimit="{kv * 1.1}" topologyKind="{kind}">\n'
               f'            <iidm:property name="CGMES.baseVoltage" value="{ids()}"/>\n')
    terminals = []
    if node_breaker:
        out.append("            <iidm:nodeBreakerTopology>\n")
        for section in (0, 1):
            out.append(f'                <iidm:busbarSection id="{ids()}" name="{sub_name} {int(kv)} BB{section + 1}" '
                       f'node="{section}" v="{v:.6f}" angle="{angle:.6f}"/>\n')
        for k, (a, b, kind) in enumerate(((0, 2, "DISCONNECTOR"), (2, 3, "BREAKER"), (3, 1, "DISCONNECTOR"))):
            out.append(f'                <iidm:switch id="{ids()}" name="{sub_name} CPL {k}" kind="{kind}" '
                       f'retained="{"true" if kind == "BREAKER" else "false"}" open="false" node1="{a}" node2="{b}"/>\n')
        node = 4
        for f in range(len(feeders)):
            out.append(f'                <iidm:switch id="{ids()}" name="{sub_name} DIS {f}" kind="DISCONNECTOR" '
                       f'retained="false" open="false" node1="{f % 2}" node2="{node}"/>\n'
                       f'                <iidm:switch id="{ids()}" name="{sub_name} BRK {f}" kind="BREAKER" '
                       f'retained="true" open="false" node1="{node}" node2="{node + 1}"/>\n')
            terminals.append(f'node="{node + 1}"')
            node += 2
        out.append(f'                <iidm:bus v="{v:.6f}" angle="{angle:.6f}" '
                   f'nodes="{",".join(str(n) for n in range(node))}"/>\n'
                   "            </iidm:nodeBreakerTopology>\n")
    else:
        bus = ids()
        out.append(f'            <iidm:busBreakerTopology>\n                <iidm:bus id="{bus}" name="{sub_name} {int(kv)}" '
                   f'v="{v:.6f}" angle="{angle:.6f}"/>\n            </iidm:busBreakerTopology>\n')
        terminals = [f'bus="{bus}" connectableBus="{bus}"'] * len(feeders)
    return vl, terminals


def _injections(rng, ids, out, sub_name, kv, kinds, terminals):
    for kind, terminal in zip(kinds, terminals):
        if kind == "load":
            p, q = rng.uniform(5, 120), rng.uniform(-10, 40)
            out.append(f'            <iidm:load id="{ids()}" name="{sub_name} LD" loadType="UNDEFINED" p0="{p:.4f}" '
                       f'q0="{q:.4f}" {terminal} p="{p:.4f}" q="{q:.4f}">\n'
                       f'                <iidm:alias type="CGMES.Terminal1">{ids()}</iidm:alias>\n'
                       '                <iidm:property name="CGMES.pFixed" value="0.0"/>\n'
                       '                <iidm:property name="CGMES.originalClass" value="ConformLoad"/>\n'
                       '                <iidm:property name="CGMES.qFixed" value="0.0"/>\n'
                       f'                <iidm:property name="CGMES.LoadResponse" value="{ids()}"/>\n'
                       "            </iidm:load>\n")
        elif kind == "generator":
            p = rng.uniform(50, 700)
            out.append(f'            <iidm:generator id="{ids()}" name="{sub_name} SM" energySource="THERMAL" minP="0.0" '
                       f'maxP="{p * 1.5:.4f}" ratedS="{p * 1.8:.4f}" voltageRegulatorOn="true" targetP="{p:.4f}" '
                       f'targetV="{kv * 1.02:.4f}" targetQ="0.0" {terminal} p="{-p:.4f}" q="{rng.uniform(-50, 50):.4f}">\n'
                       f'                <iidm:alias type="CGMES.Terminal1">{ids()}</iidm:alias>\n'
                       '                <iidm:property name="CGMES.synchronousMachineType" value="generator"/>\n'
                       '                <iidm:property name="CGMES.mode" '
                       'value="http://iec.ch/tc57/2013/cim-schema-cim16#RegulatingControlModeKind.voltage"/>\n'
                       '                <iidm:property name="CGMES.originalClass" value="SynchronousMachine"/>\n'
                       f'                <iidm:property name="CGMES.GeneratingUnit" value="{ids()}"/>\n'
                       f'                <iidm:property name="CGMES.RegulatingControl" value="{ids()}"/>\n'
                       "                <iidm:reactiveCapabilityCurve>\n")
            for point in range(3):
                out.append(f'                    <iidm:point p="{p * point / 2:.4f}" minQ="{-0.4 * p:.4f}" maxQ="{0.5 * p:.4f}"/>\n')
            out.append("                </iidm:reactiveCapabilityCurve>\n            </iidm:generator>\n")
        else:
            out.append(f'            <iidm:shuntCompensator id="{ids()}" name="{sub_name} SH" sectionCount="1" '
                       f'voltageRegulatorOn="false" {terminal} q="{rng.uniform(-80, 80):.4f}">\n'
                       f'                <iidm:alias type="CGMES.Terminal1">{ids()}</iidm:alias>\n'
                       '                <iidm:property name="CGMES.originalClass" value="LinearShuntCompensator"/>\n'
                       f'                <iidm:property name="CGMES.normalSections" value="1"/>\n'
                       f'                <iidm:shuntLinearModel bPerSection="{rng.uniform(-5e-4, 5e-4):.6e}" maximumSectionCount="1"/>\n'
                       "            </iidm:shuntCompensator>\n")


def _side(terminal: str, side: int) -> str:
    """A level's terminal attributes as those of one side of a branch."""
    return (terminal.replace("bus=", f"bus{side}=").replace("connectableBus=", f"connectableBus{side}=")
            .replace("node=", f"node{side}="))


def _limits(rng, out, side, indent):
    pad = " " * indent
    permanent = rng.uniform(500, 3000)
    out.append(f'{pad}<iidm:operationalLimitsGroup{side} id="{side}">\n'
               f'{pad}    <iidm:currentLimits permanentLimit="{permanent:.1f}">\n'
               f'{pad}        <iidm:temporaryLimit name="TATL 900" acceptableDuration="900" value="{permanent * 1.15:.1f}"/>\n'
               f'{pad}        <iidm:temporaryLimit name="TATL 60" acceptableDuration="60" value="{permanent * 1.3:.1f}"/>\n'
               f'{pad}    </iidm:currentLimits>\n{pad}</iidm:operationalLimitsGroup{side}>\n')


def _transformer(rng, ids, out, sub_name, high, low):
    (vl1, kv1, t1), (vl2, kv2, t2) = high, low
    p = rng.uniform(-300, 300)
    phase = rng.random() < 0.1
    out.append(f'        <iidm:twoWindingsTransformer id="{ids()}" name="{sub_name} TR" r="{rng.uniform(0.05, 1):.6f}" '
               f'x="{rng.uniform(5, 60):.6f}" g="0.0" b="{rng.uniform(-5e-6, 0):.6e}" ratedU1="{kv1}" ratedU2="{kv2}" '
               f'voltageLevelId1="{vl1}" {_side(t1, 1)} '
               f'voltageLevelId2="{vl2}" {_side(t2, 2)} '
               f'p1="{p:.4f}" q1="{p / 5:.4f}" p2="{-p:.4f}" q2="{-p / 5:.4f}" '
               'selectedOperationalLimitsGroupId1="1" selectedOperationalLimitsGroupId2="2">\n'
               f'            <iidm:alias type="CGMES.Terminal1">{ids()}</iidm:alias>\n'
               f'            <iidm:alias type="CGMES.Terminal2">{ids()}</iidm:alias>\n'
               f'            <iidm:alias type="CGMES.TransformerEnd1">{ids()}</iidm:alias>\n'
               f'            <iidm:alias type="CGMES.TransformerEnd2">{ids()}</iidm:alias>\n'
               f'            <iidm:alias type="CGMES.RatioTapChanger1">{ids()}</iidm:alias>\n'
               '            <iidm:property name="CGMES.originalClass" value="PowerTransformer"/>\n')
    steps = rng.choice((17, 21, 25, 33))
    middle = steps // 2
    out.append(f'            <iidm:ratioTapChanger regulating="false" lowTapPosition="{-middle}" tapPosition="{rng.randrange(-3, 4)}" '
               'loadTapChangingCapabilities="true">\n')
    for step in range(steps):
        out.append(f'                <iidm:step r="0.0" x="0.0" g="0.0" b="0.0" rho="{1.0 + 0.0125 * (step - middle):.6f}"/>\n')
    out.append("            </iidm:ratioTapChanger>\n")
    if phase:
        out.append('            <iidm:phaseTapChanger regulating="false" lowTapPosition="-16" tapPosition="0" '
                   'loadTapChangingCapabilities="true" regulationMode="CURRENT_LIMITER">\n')
        for step in range(33):
            out.append(f'                <iidm:step r="0.0" x="{rng.uniform(0, 2):.6f}" g="0.0" b="0.0" rho="1.0" '
                       f'alpha="{1.5 * (step - 16):.4f}"/>\n')
        out.append("            </iidm:phaseTapChanger>\n")
    _limits(rng, out, 1, 12)
    _limits(rng, out, 2, 12)
    out.append("        </iidm:twoWindingsTransformer>\n")


def write(path: Path, substations: int = 3000) -> Path:
    rng = random.Random(6051)
    ids = _Ids(rng)
    out = [f'<?xml version="1.0" encoding="UTF-8"?>\n<iidm:network xmlns:iidm="{NS}" id="urn:uuid:{ids()}" '
           'caseDate="2026-01-01T09:30:00.000Z" forecastDistance="0" sourceFormat="CGMES" '
           'minimumValidationLevel="STEADY_STATE_HYPOTHESIS">\n']
    # Per voltage, the line ends of every level: (level id, terminal attributes) for each line slot.
    ends = {kv: [] for kv in VOLTAGES}
    line_slots = 3
    for s in range(substations):
        sub_name = f"S{s:04d}"
        out.append(f'    <iidm:substation id="{ids()}" name="{sub_name}" country="{("FR", "DE", "BE", "NL", "ES")[s % 5]}" '
                   'geographicalTags="Region">\n'
                   f'        <iidm:property name="CGMES.regionName" value="R{s % 17}"/>\n'
                   f'        <iidm:property name="CGMES.subRegionId" value="{ids()}"/>\n'
                   f'        <iidm:property name="CGMES.regionId" value="{ids()}"/>\n')
        levels = VOLTAGES[: (1, 2, 2, 3)[s % 4]]
        made = []
        for kv in levels:
            node_breaker = rng.random() < 0.2
            kinds = ["load"] + (["generator"] if rng.random() < 0.35 else []) + (["shunt"] if rng.random() < 0.15 else [])
            # Feeders: the injections, then the line slots, then the transformer ends.
            transformer_ends = (1 if kv != levels[0] else 0) + (1 if kv != levels[-1] else 0)
            feeders = kinds + ["line"] * line_slots + ["transformer"] * transformer_ends
            vl, terminals = _level(rng, ids, out, sub_name, kv, node_breaker, feeders)
            _injections(rng, ids, out, sub_name, kv, kinds, terminals[: len(kinds)])
            out.append("        </iidm:voltageLevel>\n")
            ends[kv].extend((vl, t) for t in terminals[len(kinds): len(kinds) + line_slots])
            made.append((vl, kv, terminals[len(kinds) + line_slots:]))
        for (vl1, kv1, t1), (vl2, kv2, t2) in zip(made, made[1:]):
            _transformer(rng, ids, out, sub_name, (vl1, kv1, t1[-1]), (vl2, kv2, t2[0]))
        out.append("    </iidm:substation>\n")
    for kv, slots in ends.items():
        # A chain through the levels of this voltage, then random links on the slots left.
        order = list(range(0, len(slots), line_slots))
        pairs = [(order[k], order[k + 1] + 1) for k in range(len(order) - 1)]
        spare = [i for i in range(len(slots)) if i % line_slots == 2]
        rng.shuffle(spare)
        pairs += [(spare[k], spare[k + 1]) for k in range(0, len(spare) - 1, 2) if slots[spare[k]][0] != slots[spare[k + 1]][0]]
        for a, b in pairs:
            (vl1, t1), (vl2, t2) = slots[a], slots[b]
            p = rng.uniform(-500, 500)
            out.append(f'    <iidm:line id="{ids()}" name="L{int(kv)} {a}-{b}" r="{rng.uniform(0.5, 8):.6f}" '
                       f'x="{rng.uniform(5, 80):.6f}" g1="0.0" b1="{rng.uniform(1e-6, 2e-4):.6e}" g2="0.0" '
                       f'b2="{rng.uniform(1e-6, 2e-4):.6e}" '
                       f'{_side(t1, 1)} '
                       f'voltageLevelId1="{vl1}" '
                       f'{_side(t2, 2)} '
                       f'voltageLevelId2="{vl2}" p1="{p:.4f}" q1="{p / 7:.4f}" p2="{-p * 0.99:.4f}" q2="{-p / 7:.4f}" '
                       'selectedOperationalLimitsGroupId1="1" selectedOperationalLimitsGroupId2="2">\n'
                       f'        <iidm:alias type="CGMES.Terminal1">{ids()}</iidm:alias>\n'
                       f'        <iidm:alias type="CGMES.Terminal2">{ids()}</iidm:alias>\n'
                       '        <iidm:property name="CGMES.originalClass" value="ACLineSegment"/>\n')
            _limits(rng, out, 1, 8)
            _limits(rng, out, 2, 8)
            out.append("    </iidm:line>\n")
    out.append("</iidm:network>\n")
    path.write_text("".join(out))
    return path
