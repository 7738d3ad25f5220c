"""Detailed DC equipment (IIDM 1.17 DC nodes, lines and AC/DC converters; CGMES VsConverters) and the
balanced calculation view: what the view leaves out is named by a finding of the read, and a DC
sensitivity refused for a singular matrix names the branch that makes it singular. Cross-checked
against the networks pypowsybl builds and the source documents themselves."""

import re
import zipfile

import pypowsybl as pp
import pytest

import kelvane

DC_NETWORKS = sorted(name for name in dir(pp.network)
                     if name.startswith("create_ac_dc_") or name.startswith("create_dc_detailed_"))
T2_BE = ("cgmes", "entsoe_microgrid_2_4_15_t2_be")


def test_pypowsybl_builds_the_dc_networks_the_checks_cover():
    assert len(DC_NETWORKS) >= 9


def saved(tmp_path, name, target):
    """pypowsybl's network `name` saved in the target format, and the XIIDM text of it."""
    network = getattr(pp.network, name)()
    path = tmp_path / f"{name}.{target}"
    network.save(str(path), format=target.upper())
    xml = tmp_path / f"{name}_text.xiidm"
    network.save(str(xml), format="XIIDM")
    return network, path, xml.read_text()


def converters_stated(text):
    """The id and targetP (None when absent) of every AC/DC converter element of an XIIDM text."""
    found = []
    for element in re.findall(r"<iidm:(?:voltageSourceConverter|lineCommutatedConverter) [^>]*>", text):
        target = re.search(r' targetP="([^"]+)"', element)
        found.append((re.search(r' id="([^"]+)"', element).group(1), float(target.group(1)) if target else None))
    return found


def left_out_findings(module):
    return [d.message for d in module.diagnostics if "left out of the balanced calculation view" in d.message]


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("name", DC_NETWORKS)
def test_dc_equipment_the_view_does_not_hold_is_named_by_a_finding(tmp_path, name, target):
    network, path, text = saved(tmp_path, name, target)
    module = kelvane.parse(str(path))
    view = module.as_balanced_network()
    converters = converters_stated(text)
    dc_lines = len(network.get_dc_lines())
    dc_nodes = len(network.get_dc_nodes())
    assert dc_nodes > 0
    if view.n_hvdc > 0:
        return
    (finding,) = left_out_findings(module)
    assert next(d.code for d in module.diagnostics if d.message == finding) == "READ.XIIDM.CALCULATION_VIEW"
    assert f"{dc_nodes} DC node(s)" in finding
    if dc_lines:
        assert f"{dc_lines} DC line(s)" in finding
    if converters:
        assert finding.startswith(f"{len(converters)} AC/DC converter(s)")
    for converter, target_p in converters[:5]:
        named = re.search(rf"`[a-z_]+/{re.escape(converter)}` \(([^)]*)\)", finding)
        assert named, converter
        if target_p is not None:
            assert f"target P {target_p:g} MW" in named.group(1)


def test_microgrid_type_2_converters_are_named_by_a_finding(public_data):
    folder = public_data.joinpath(*T2_BE)
    with zipfile.ZipFile(folder / "CGMES_v2.4.15_MicroGridTestConfiguration_T2_BE_Complete_v2.zip") as archive:
        equipment = next(archive.read(n).decode() for n in archive.namelist() if "_EQ_" in n)
        hypothesis = next(archive.read(n).decode() for n in archive.namelist() if "_SSH_" in n)
    stated = re.findall(r'<cim:VsConverter rdf:ID="_?([^"]+)"', equipment)
    assert len(stated) == 2
    module = kelvane.parse(str(folder))
    assert module.as_balanced_network().n_hvdc == 0
    (finding,) = left_out_findings(module)
    assert next(d.code for d in module.diagnostics if d.message == finding) == "READ.CGMES.RECORD_UNMAPPED"
    assert finding.startswith("2 AC/DC converter(s)")
    for converter in stated:
        about = re.search(rf'<cim:VsConverter rdf:about="#_?{converter}">(.*?)</cim:VsConverter>', hypothesis, re.S)
        target = float(re.search(r"<cim:ACDCConverter.targetPpcc>([^<]+)<", about.group(1)).group(1))
        named = re.search(rf"`voltage_source_converter/{converter}` \(([^)]*)\)", finding)
        assert named and f"target P {target:g} MW" in named.group(1), converter
    assert "1 DC line(s)" in finding and "1 DC series device(s)" in finding


@pytest.mark.parametrize("name", [n for n in DC_NETWORKS if "lcc" in n])
def test_a_singular_sensitivity_names_the_zero_reactance_leg_that_makes_it_singular(tmp_path, name):
    network, path, _ = saved(tmp_path, name, "xiidm")
    transformers = network.get_3_windings_transformers()
    zero_legs = sorted(transformers.index[transformers["x1"] == 0])
    assert zero_legs
    view = kelvane.parse(str(path)).as_balanced_network()
    with pytest.raises(kelvane.KelvaneDataError) as refused:
        view.ptdf(solver="dense")
    assert refused.value.code == "BUILD.SENSITIVITY.SINGULAR"
    (diagnostic,) = refused.value.diagnostics
    element = diagnostic.details["element"]
    assert diagnostic.target == element
    assert element.split("/")[0] in zero_legs and element.endswith(":1")
    assert "x = 0 pu" in diagnostic.details["reason"]
