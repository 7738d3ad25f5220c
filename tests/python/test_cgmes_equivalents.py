"""CGMES equivalent branches and shunts read as pypowsybl builds them: an EquivalentBranch is a
branch of its r, x (r21, x21 other than those give one finding, as a balanced branch is symmetric),
an EquivalentShunt a shunt of its g, b. The sets are twins generated from the IEEE 14 sets (2.4.15
bus-branch, 3.0 with connectivity nodes): two of their lines made equivalent branches, one of them
stating another impedance back, and an equivalent shunt added at bus 14. EquivalentInjections: the
ENTSO-E SmallGrid reduced network as published, and twins of it where one injection regulates the
voltage of its bus, written to XIIDM and solved by the peer as it solves the source."""

import json
import pathlib
import re
import shutil
import zipfile

import numpy as np
import pypowsybl as pp
import pytest

import kelvane._kelvane as native
from peer_branches import our_admittances, peer_admittances
from peer_matrices import assert_same_physical_network

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes"
SETS = ["ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0"]


def as_equivalent_branch(text, line, back=None):
    """The EQ text with ACLineSegment `line` restated as an EquivalentBranch of its r, x (no
    charging), with r21, x21 of `back` (factors on r, x) when given."""
    pattern = re.compile(rf'<cim:ACLineSegment rdf:ID="_{line}">(.*?)</cim:ACLineSegment>', re.S)
    body = pattern.search(text).group(1)
    r = float(re.search(r"<cim:ACLineSegment.r>([^<]*)<", body).group(1))
    x = float(re.search(r"<cim:ACLineSegment.x>([^<]*)<", body).group(1))
    stated = f"<cim:EquivalentBranch.r>{r!r}</cim:EquivalentBranch.r><cim:EquivalentBranch.x>{x!r}</cim:EquivalentBranch.x>"
    if back:
        stated += (f"<cim:EquivalentBranch.r21>{r * back[0]!r}</cim:EquivalentBranch.r21>"
                   f"<cim:EquivalentBranch.x21>{x * back[1]!r}</cim:EquivalentBranch.x21>")
    return pattern.sub(
        f'<cim:EquivalentBranch rdf:ID="_{line}"><cim:IdentifiedObject.name>{line}</cim:IdentifiedObject.name>{stated}'
        '<cim:ConductingEquipment.BaseVoltage rdf:resource="#_135_BV"/>'
        '<cim:EquivalentEquipment.EquivalentNetwork rdf:resource="#_EN"/></cim:EquivalentBranch>', text)


def equivalent_twin(folder, name):
    target = folder / name
    shutil.copytree(PUBLIC / name, target)
    eq_path = target / "ieee14_EQ.xml"
    eq = eq_path.read_text()
    eq = as_equivalent_branch(eq, "L4-5-1", back=(1.0, 1.0))  # r21, x21 stated, the same
    eq = as_equivalent_branch(eq, "L2-4-1", back=(1.5, 1.2))
    node = '<cim:Terminal.ConnectivityNode rdf:resource="#_B14_TN_CN"/>' if "_B14_TN_CN" in eq else ""
    eq = eq.replace("</rdf:RDF>", (
        '<cim:EquivalentNetwork rdf:ID="_EN"><cim:IdentifiedObject.name>EN</cim:IdentifiedObject.name>'
        '</cim:EquivalentNetwork>'
        '<cim:EquivalentShunt rdf:ID="_EQSH"><cim:IdentifiedObject.name>EQSH</cim:IdentifiedObject.name>'
        '<cim:EquivalentShunt.g>0.004</cim:EquivalentShunt.g><cim:EquivalentShunt.b>-0.03</cim:EquivalentShunt.b>'
        '<cim:Equipment.EquipmentContainer rdf:resource="#_VL14"/>'
        '<cim:EquivalentEquipment.EquivalentNetwork rdf:resource="#_EN"/></cim:EquivalentShunt>'
        '<cim:Terminal rdf:ID="_EQSH_T_1"><cim:IdentifiedObject.name>EQSH</cim:IdentifiedObject.name>'
        f'<cim:Terminal.ConductingEquipment rdf:resource="#_EQSH"/>{node}'
        '<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber></cim:Terminal>\n</rdf:RDF>'))
    eq_path.write_text(eq)
    for profile, stated in (("TP", '<cim:Terminal.TopologicalNode rdf:resource="#_B14"/>'),
                            ("SSH", "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected>")):
        path = target / f"ieee14_{profile}.xml"
        path.write_text(path.read_text().replace(
            "</rdf:RDF>", f'<cim:Terminal rdf:about="#_EQSH_T_1">{stated}</cim:Terminal>\n</rdf:RDF>'))
    return target


def values(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


@pytest.mark.parametrize("name", SETS)
def test_equivalent_branches_and_shunts_read_as_pypowsybl_builds_them(tmp_path, name):
    path = equivalent_twin(tmp_path, name)
    network = pp.network.load(str(path))
    handle = K._parse_path(str(path))
    net = values(handle)
    branches = {b["uid"]: b for b in net["branches"]}
    peer = peer_admittances(network)
    for line in ("L4-5-1", "L2-4-1"):
        assert network.get_lines().loc[line, ["g1", "b1", "g2", "b2"]].tolist() == [0, 0, 0, 0]
        assert branches[line]["in_service"]
        np.testing.assert_allclose(our_admittances(branches[line]), peer[line], rtol=1e-9)
    shunts = network.get_shunt_compensators()
    (ours,) = [s for s in net["shunts"] if s["uid"] == "EQSH"]
    kv = next(b for b in net["buses"] if b["id"] == ours["bus"])["base_kv"]
    assert (ours["g"], ours["b"]) == (pytest.approx(shunts.loc["EQSH", "g"] * kv * kv),
                                      pytest.approx(shunts.loc["EQSH", "b"] * kv * kv))
    # Bus for bus, the admittance matrix of pypowsybl's view.
    assert_same_physical_network(handle, network, rtol=1e-9)
    messages = [d.message for d in handle.diagnostics]
    assert not [m for m in messages if "EquivalentBranch" in m and "skipped" in m]
    assert [m for m in messages if "r21" in m] == [
        "1 EquivalentBranch(s) state an impedance from end 2 to end 1 (r21, x21) other than from end 1 to end 2 "
        "(first `L2-4-1`: r 10.5905475, x 32.13432; r21 15.88582125, x21 38.561184000000004 ohm); a balanced branch "
        "is symmetric and holds r, x"]


@pytest.mark.parametrize("target, name", [("xiidm", "case.xiidm"), ("cgmes", "set")])
def test_writes_of_equivalents_load_in_pypowsybl_with_the_same_matrix(tmp_path, target, name):
    path = equivalent_twin(tmp_path, "ieee14_cgmes_3_0")
    handle = K._parse_path(str(path))
    handle._emit_path(target, str(tmp_path / name))
    written = pp.network.load(str(tmp_path / name))
    assert_same_physical_network(K._parse_path(str(tmp_path / name)), written, rtol=1e-9)
    assert_same_physical_network(handle, written, rtol=1e-9)


# ---- Equivalent injections: the SmallGrid reduced network ----

REDUCED = PUBLIC / "entsoe_smallgrid_2_4_15_reduced"
CONCORD = "87462adb-83ea-4fa4-9f8a-474f359ffb86"  # an EquivalentInjection inside the network, at 132 kV
# The peer's own tolerances tightened (a slack mismatch of 1 MW left undistributed by default), so
# that what either solution leaves unbalanced does not stand for a difference of the networks.
TIGHT = pp.loadflow.Parameters(
    provider_parameters={"slackBusPMaxMismatch": "1e-4", "newtonRaphsonConvEpsPerEq": "1e-10"})


def reduced_set(folder, regulating=None, capability="true"):
    """The set unpacked into one folder; with `regulating` = (target kV, minQ, maxQ), the Concord
    injection states the regulation capability `capability` and that it regulates, at that target,
    within those limits (none stated where None)."""
    for archive in REDUCED.glob("*.zip"):
        with zipfile.ZipFile(archive) as packed:
            packed.extractall(folder)
    if regulating:
        target, min_q, max_q = regulating
        limits = "".join(f"<cim:EquivalentInjection.{name}>{value}</cim:EquivalentInjection.{name}>"
                         for name, value in (("minQ", min_q), ("maxQ", max_q)) if value is not None)
        for profile, pattern, replacement in (
                ("EQ", rf'(<cim:EquivalentInjection rdf:ID="_{CONCORD}">.*?regulationCapability>)false'
                       r"(</cim:EquivalentInjection.regulationCapability>)", rf"\g<1>{capability}\g<2>{limits}"),
                ("SSH", rf'(<cim:EquivalentInjection rdf:about="#_{CONCORD}">.*?regulationStatus>)false(<.*?'
                        r"regulationTarget>)[^<]*", rf"\g<1>true\g<2>{target}")):
            (path,) = folder.glob(f"*_RN_{profile}_*.xml")
            text, count = re.subn(pattern, replacement, path.read_text(), count=1, flags=re.S)
            assert count == 1, profile
            path.write_text(text)
    return folder


def solved_buses(network):
    (result, *_) = pp.loadflow.run_ac(network, parameters=TIGHT)
    assert result.status == pp.loadflow.ComponentStatus.CONVERGED
    return network.get_buses()


@pytest.mark.parametrize("regulating", [None, (134, -50, 80), (134, -50, 10), (134, None, None)],
                         ids=["as published", "regulating", "at its reactive limit", "without limits"])
def test_equivalent_injections_write_to_xiidm_solving_as_the_peer_solves_the_source(tmp_path, regulating):
    """Each injection at a boundary node is the load of its tie point; one inside the network is a
    load of its p, q while it does not regulate and a generator holding its bus at its target
    within its reactive limits while it does. pypowsybl 1.16.1 reads every such injection as a
    generator with its target and limits but never turns its regulation on, whatever the SSH
    states: the peer's import of a twin gets the regulation its source states before it solves."""
    source = reduced_set(tmp_path / "source", regulating)
    handle = K._parse_path(str(source))
    net = values(handle)
    generators = {g["uid"]: g for g in net["generators"]}
    if regulating:
        target, min_q, max_q = regulating
        concord = generators[CONCORD]
        kv = next(b for b in net["buses"] if b["id"] == concord["bus"])["base_kv"]
        assert concord["voltage_regulation_on"] and concord["vg"] == pytest.approx(target / kv)
        assert (concord["qmin"], concord["qmax"]) == (-50 if min_q else "-Infinity", max_q or "Infinity")
        assert (concord["pg"], concord["qg"]) == (-0.403596163, -20.7598019)
    else:
        assert CONCORD in {load["uid"] for load in net["loads"]} and CONCORD not in generators
    handle._emit_path("xiidm", str(tmp_path / "case.xiidm"))
    peer, written = pp.network.load(str(source)), pp.network.load(str(tmp_path / "case.xiidm"))
    if regulating:
        assert peer.get_generators().loc[CONCORD, "target_v"] == target
        peer.update_generators(id=CONCORD, voltage_regulator_on=True)
    theirs, ours = solved_buses(peer), solved_buses(written)
    # Every bus of the source is a bus of the write, which adds one at each boundary node.
    ours = ours.loc[theirs.index]
    nominal = theirs["voltage_level_id"].map(peer.get_voltage_levels()["nominal_v"])
    np.testing.assert_allclose(ours["v_mag"] / nominal, theirs["v_mag"] / nominal, rtol=0, atol=1e-6)
    # The peer's dangling lines hold the whole charging of their line at its network end, where the
    # write's lines hold half at each end: the angles agree to 1e-3 degrees.
    angles = lambda buses: buses["v_angle"] - buses["v_angle"].iloc[0]
    np.testing.assert_allclose(angles(ours), angles(theirs), rtol=0, atol=1e-3)
    if regulating:
        bus = peer.get_generators().loc[CONCORD, "bus_id"]
        q = written.get_generators().loc[CONCORD, "q"]
        assert q == pytest.approx(peer.get_generators().loc[CONCORD, "q"], abs=1e-3)
        if max_q == 10:
            # At its upper limit (the peer's generator sign), its bus below the target.
            assert q == pytest.approx(-10.0) and theirs.loc[bus, "v_mag"] < target - 1
        else:
            assert theirs.loc[bus, "v_mag"] == pytest.approx(target)


def test_a_regulation_status_without_the_capability_is_no_regulation(tmp_path):
    handle = K._parse_path(str(reduced_set(tmp_path / "source", (134, -50, 80), capability="false")))
    net = values(handle)
    assert CONCORD in {load["uid"] for load in net["loads"]}
    assert CONCORD not in {g["uid"] for g in net["generators"]}
    assert [d.message for d in handle.diagnostics if "regulationCapability` false" in d.message] == [
        f"1 EquivalentInjection(s) state `regulationStatus` true and `regulationCapability` false (first `{CONCORD}`); "
        "without the capability they do not regulate and were read as loads of their p and q"]
