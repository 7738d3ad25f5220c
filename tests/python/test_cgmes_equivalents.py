"""CGMES equivalent branches and shunts read as pypowsybl builds them: an EquivalentBranch is a
branch of its r, x (r21, x21 other than those give one finding, as a balanced branch is symmetric),
an EquivalentShunt a shunt of its g, b. The sets are twins generated from the IEEE 14 sets (2.4.15
bus-branch, 3.0 with connectivity nodes): two of their lines made equivalent branches, one of them
stating another impedance back, and an equivalent shunt added at bus 14."""

import json
import pathlib
import re
import shutil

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
