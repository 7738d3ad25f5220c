"""The ENTSO-E CGMES 2.4.15 MicroGrid Type 2 Belgian set (a DC link of two VsConverters, a DC line
and a DC series device, with the boundary set) written to XIIDM and JIIDM: pypowsybl loads the
write with the source's buses and the DC link, and its AC/DC load flow solves the link to the DC
state the set's own SV document states."""

import pathlib
import re
import zipfile

import numpy as np
import pypowsybl as pp
import pytest

import kelvane

ACDC = pp.loadflow.Parameters(provider_parameters={"acDcNetwork": "true"})
FOLDER = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "cgmes" / "entsoe_microgrid_2_4_15_t2_be"


def documents(folder):
    with zipfile.ZipFile(folder / "CGMES_v2.4.15_MicroGridTestConfiguration_T2_BE_Complete_v2.zip") as archive:
        return {re.search(r"_(EQ|SSH|SV|TP)_", n).group(1): archive.read(n).decode()
                for n in archive.namelist() if re.search(r"_(EQ|SSH|SV|TP)_", n)}


@pytest.fixture(scope="module")
def source():
    return FOLDER, kelvane.parse(str(FOLDER))


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_microgrid_type_2_write_solves_in_the_peer_with_its_dc_link(source, tmp_path, target):
    folder, module = source
    texts = documents(folder)
    report = module.emit(target)
    path = tmp_path / f"t2.{target}"
    data = report["artifacts"][0]["data"]
    path.write_bytes(data if isinstance(data, bytes) else data.encode())

    # The series device (zero resistance) becomes a closed DC switch, named by a finding.
    (device,) = re.findall(r'<cim:DCSeriesDevice rdf:ID="_?([^"]+)"', texts["EQ"])
    (written,) = [d for d in report["diagnostics"] if "DC series device(s)" in d.message]
    assert written.code == "EMIT.XIIDM.VALUE_SUBSTITUTED" and f"`dc_series_device/{device}`" in written.message
    assert "closed dcSwitch" in written.message

    back = kelvane.parse(str(path)).as_balanced_network()
    assert len(back.buses) == len(module.as_balanced_network().buses)
    peer = pp.network.load(str(path))
    peer_source = pp.network.load(str(folder))
    # The source's buses, each boundary node a bus of its own (the peer's dangling-line end).
    assert set(peer_source.get_buses().index) <= set(peer.get_buses().index)
    assert len(peer.get_buses()) == len(peer_source.get_buses()) + len(peer_source.get_boundary_lines())
    # pypowsybl 1.16.1 reads no DC link from this set (neither an HVDC line nor converters); the
    # write holds the set's two converters and its DC network.
    stated = re.findall(r'<cim:VsConverter rdf:ID="_?([^"]+)"', texts["EQ"])
    assert len(peer_source.get_hvdc_lines()) == 0 and len(peer_source.get_vsc_converter_stations()) == 0
    converters = peer.get_voltage_source_converters(all_attributes=True)
    assert sorted(converters.index) == sorted(stated)
    assert len(peer.get_dc_nodes()) == len(re.findall(r"<cim:DCNode rdf:ID=", texts["EQ"]))
    assert list(peer.get_dc_switches().index) == [device]

    results = pp.loadflow.run_ac(peer, ACDC)
    assert all(r.status == pp.loadflow.ComponentStatus.CONVERGED for r in results)
    converters = peer.get_voltage_source_converters(all_attributes=True)
    nodes = peer.get_dc_nodes(all_attributes=True)
    for converter, row in converters.iterrows():
        state = re.search(rf'<cim:VsConverter rdf:about="#_?{converter}">(.*?)</cim:VsConverter>', texts["SV"], re.S)
        udc = float(re.search(r"<cim:ACDCConverter.udc>([^<]+)<", state.group(1)).group(1))
        idc = float(re.search(r"<cim:ACDCConverter.idc>([^<]+)<", state.group(1)).group(1))
        across = nodes.v[row.dc_node1_id] - nodes.v[row.dc_node2_id]
        np.testing.assert_allclose(across, udc, rtol=1e-6)
        np.testing.assert_allclose(abs(row.p_dc1) * 1e3 / across, idc, rtol=1e-5)
    pcc = converters[converters.control_mode == "P_PCC"]
    np.testing.assert_allclose(pcc.p_ac, 100.0)

    # The source in the peer, with the link's solved AC powers as loads at its converters' buses,
    # solves to the write's voltages: within 5e-4 and 0.02 degrees, what the peer's dangling lines
    # change at the boundaries (their whole charging held at the network end) without any DC link.
    for converter, row in converters.iterrows():
        peer_source.create_loads(id=f"dc_{converter}", voltage_level_id=row.voltage_level_id,
                                 bus_id=row.bus_breaker_bus1_id, p0=row.p_ac, q0=row.q_ac)
    (result, *_) = pp.loadflow.run_ac(peer_source)
    assert result.status == pp.loadflow.ComponentStatus.CONVERGED
    expected = peer_source.get_buses()
    solved = peer.get_buses().loc[expected.index]
    np.testing.assert_allclose(solved.v_mag, expected.v_mag, rtol=5e-4)
    angles = lambda buses: buses.v_angle - buses.v_angle.iloc[0]
    np.testing.assert_allclose(angles(solved), angles(expected), atol=0.02)
