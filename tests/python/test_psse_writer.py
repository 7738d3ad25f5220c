"""PSS/E .raw writing cross-checked against pypowsybl, which loads what we write."""

import json
import warnings

import numpy as np
import pandapower
import pandapower.networks
import pypowsybl
import pypowsybl.loadflow
import pypowsybl.network
import pytest

import kelvane
import kelvane._kelvane as native
import matrix_reference
from power_flow import newton_raphson

K = native._KelModule


def fresh(handle):
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def test_two_terminal_dc_lines_carry_their_scheduled_voltage(tmp_path):
    pn = pytest.importorskip("pypowsybl.network")
    source = pn.create_four_substations_node_breaker_network()
    path = tmp_path / "source.xiidm"
    source.save(str(path), format="XIIDM")
    module = fresh(K._parse_path(str(path)))
    hvdc = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["hvdc"]
    assert hvdc and all(link["nominal_voltage_kv"] > 0 for link in hvdc)
    written = tmp_path / "written.raw"
    written.write_bytes(module._emit_memory("psse")["artifacts"][0]["data"])
    peer = pn.load(str(written))  # refused with VSCHD 0: "nominal voltage is invalid"
    lines = peer.get_hvdc_lines()
    assert sorted(lines["nominal_v"]) == pytest.approx(sorted(source.get_hvdc_lines()["nominal_v"]), rel=1e-12)
    assert sorted(lines["target_p"]) == pytest.approx(sorted(source.get_hvdc_lines()["target_p"]), rel=1e-9)


SPLIT_CHARGING_CASE = b"""function mpc = split
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;
  2 1 50 10 0 0 1 1 0 115 1 1.1 0.9;
  3 1 40 10 0 0 1 1 0 115 1 1.1 0.9;
];
mpc.gen = [
  1 90 0 100 -100 1 100 1 200 0;
];
mpc.branch = [
  1 2 0.01 0.1 0.04 0 0 0 0.98 0 1 -360 360;
  1 3 0.01 0.1 0 0 0 0 1.02 0 1 -360 360;
  2 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;
];
"""


def peer_voltages(path, count):
    """pypowsybl's load flow of a written case: the complex voltage in per unit of buses 1..count."""
    peer = pypowsybl.network.load(str(path))
    # Started from a DC solution: a transformer's 150 degree shift is far from a flat start.
    parameters = pypowsybl.loadflow.Parameters(distributed_slack=False, use_reactive_limits=False,
                                               voltage_init_mode=pypowsybl.loadflow.VoltageInitMode.DC_VALUES,
                                               provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12"})
    assert pypowsybl.loadflow.run_ac(peer, parameters)[0].status == pypowsybl.loadflow.ComponentStatus.CONVERGED
    # The importer names the bus-breaker bus of PSS/E bus n "Bn".
    buses = peer.get_bus_breaker_view_buses().loc[[f"B{k}" for k in range(1, count + 1)]]
    nominal = buses.voltage_level_id.map(peer.get_voltage_levels()["nominal_v"])
    return (buses.v_mag / nominal * np.exp(1j * np.radians(buses.v_angle))).to_numpy(complex)


@pytest.mark.parametrize("target,suffix", [("psse", ".raw"), ("psse-rawx", ".rawx")])
def test_transformer_charging_at_the_to_side_is_written_as_a_shunt_the_peer_solves(target, suffix, tmp_path):
    """MATPOWER splits a transformer's `b` half and half between its ends; a PSS/E transformer states
    its magnetising admittance at winding 1 only, so the to-side half is written as a fixed shunt at
    the to bus: pypowsybl's load flow of the write is MATPOWER's solution of the case, solved here."""
    handle = K._parse_memory(SPLIT_CHARGING_CASE, "split.m")
    report = handle._emit_memory(target)
    diagnostics = report["diagnostics"]
    assert not [d for d in diagnostics if d.code == "EMIT.PSSE.VALUE_COLLAPSED"]
    moved = [d for d in diagnostics if "have an admittance at their to side" in d.message]
    assert len(moved) == 1 and moved[0].code == "EMIT.PSSE.VALUE_SUBSTITUTED"
    assert moved[0].message.startswith("1 transformer(s)") and moved[0].message.endswith("from bus 1 to bus 2)")
    path = tmp_path / f"written{suffix}"
    path.write_bytes(report["artifacts"][0]["data"])
    (tmp_path / "split.m").write_bytes(SPLIT_CHARGING_CASE)
    y = matrix_reference.admittance(matrix_reference.read_case(tmp_path / "split.m"))
    expected = newton_raphson(y, [1, 1, 1], np.array([0, 0.5 + 0.1j, 0.4 + 0.1j]), free=[1, 2])
    assert np.max(np.abs(peer_voltages(path, 3) - expected)) < 1e-9


def test_a_pandapower_transformer_s_split_magnetising_solves_as_pandapower_solves_it(tmp_path):
    """pandapower's T model gives a transformer an admittance at both ends; the PSS/E write keeps the
    to-side one as a fixed shunt, so pypowsybl solves the write as `runpp` solves the source (the
    magnetising admittance collapsed at winding 1 was 1.6e-5 pu off at the low-voltage buses)."""
    net = pandapower.networks.simple_four_bus_system()
    handle = K._parse_memory(pandapower.to_json(net).encode(), "net.json", "pandapower-json")
    path = tmp_path / "written.raw"
    path.write_bytes(handle._emit_memory("psse")["artifacts"][0]["data"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pandapower.runpp(net, calculate_voltage_angles=True, tolerance_mva=1e-11)
    expected = net.res_bus.vm_pu * np.exp(1j * np.radians(net.res_bus.va_degree))
    # Buses are numbered from 1 in pandapower's order; the peer's angles are relative to its slack.
    got = peer_voltages(path, len(net.bus))
    slack = net.ext_grid.bus.iloc[0]
    got = got * np.exp(1j * np.angle(expected[slack] / got[slack]))
    assert np.max(np.abs(got - expected.values)) < 1e-8


def dcline_case(rectifier_kv):
    """MATPOWER's dcline from bus 1 (of the given base kV) to bus 3 (115 kV), 10 MW sent."""
    return (b"function mpc = dcline\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n"
            + f"  1 3 0 0 0 0 1 1 0 {rectifier_kv} 1 1.1 0.9;\n".encode()
            + b"  2 1 50 10 0 0 1 1 0 115 1 1.1 0.9;\n  3 2 30 5 0 0 1 1 0 115 1 1.1 0.9;\n];\n"
              b"mpc.gen = [\n  1 60 0 100 -100 1 100 1 200 0;\n  3 20 0 100 -100 1 100 1 200 0;\n];\n"
              b"mpc.branch = [\n  1 2 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;\n  2 3 0.01 0.1 0.02 0 0 0 0 0 1 -360 360;\n];\n"
              b"mpc.dcline = [\n  1 3 1 10 10 0 0 1 1 1 100 -100 100 -100 100 0 0;\n];\n")


@pytest.mark.parametrize("target, suffix", [("psse33", "raw"), ("psse34", "raw"), ("psse35", "raw"),
                                            ("psse-rawx", "rawx")])
@pytest.mark.parametrize("rectifier_kv, scheduled", [(230, 230), (0, 115)])
def test_a_dc_line_without_a_dc_voltage_is_scheduled_at_a_converter_bus_voltage(tmp_path, target, suffix,
                                                                                  rectifier_kv, scheduled):
    """Before, VSCHD was written 0 kV and pypowsybl refused the file ("nominal voltage is invalid")."""
    import pypowsybl.network as pn
    handle = K._parse_memory(dcline_case(rectifier_kv), "dcline.m")
    path = tmp_path / f"written.{suffix}"
    report = handle._emit_path(target, str(path))
    assert [(d.code, d.message) for d in report["diagnostics"] if "DC voltage" in d.message] == [(
        "EMIT.PSSE.VALUE_DEFAULTED",
        "1 DC line(s) state no DC voltage; VSCHD, the scheduled DC voltage PSS/E requires, was written as the base kV "
        "of the rectifier bus (of the inverter bus when the rectifier's is not positive): "
        f"`1-3` as 'DC1' at {scheduled} kV")]
    back = json.loads(K._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["hvdc"]
    assert [(link["extras"]["psse_dc_vschd"], link["pf"], link["pt"]) for link in back] == [(scheduled, 10.0, 10.0)]
    if rectifier_kv and target != "psse34":  # (the peer reads revisions 33 and 35)
        lines = pn.load(str(path)).get_hvdc_lines()
        assert list(lines["nominal_v"]) == [scheduled] and list(lines["target_p"]) == [10.0]


def test_a_voltage_source_dc_line_written_as_two_terminal_names_the_change_of_kind(tmp_path):
    import pypowsybl.network as pn
    source = pn.create_four_substations_node_breaker_network()
    path = tmp_path / "source.xiidm"
    source.save(str(path), format="XIIDM")
    module = fresh(K._parse_path(str(path)))
    kinds = {link["uid"]: link["converter1"]["kind"]
             for link in json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["hvdc"]}
    assert kinds == {"HVDC1": "vsc", "HVDC2": "lcc"}
    for target in ("psse33", "psse35", "psse-rawx"):
        found = [(d.code, d.message) for d in module._emit_memory(target)["diagnostics"] if "voltage source" in d.message]
        assert found == [(
            "EMIT.PSSE.VALUE_SUBSTITUTED",
            "1 voltage source converter DC line(s) written as PSS/E two-terminal DC records, which model "
            "line-commutated converters: the written case holds them as line-commutated links with default converter "
            "data, without their converters' voltage or reactive power control: `HVDC1` as 'DC1'")], target


def detail_only_links(detail):
    """Each DC line segment of the detail with the converters standing on its DC nodes, as the
    finding names them."""
    kinds = (("line_commutated_converters", "line-commutated converter"),
             ("voltage_source_converters", "voltage source converter"))
    named = []
    for line in detail["dc_lines"]:
        nodes = {line["dc_terminal1"]["dc_node"]["local_id"], line["dc_terminal2"]["dc_node"]["local_id"]}
        at = [f"{label} `{c['component']['local_id']}`" for table, label in kinds for c in detail[table]
              if {c["dc_terminal1"]["dc_node"]["local_id"], c["dc_terminal2"]["dc_node"]["local_id"]} & nodes]
        named.append(f"DC line segment(s) `{line['component']['local_id']}` between {' and '.join(at)}")
    return named


@pytest.mark.parametrize("target", ["psse35", "psse33", "psse-rawx"])
@pytest.mark.parametrize("source, links", [
    # CGMES DC held only in the detailed DC records: one LCC and one VSC link.
    ("cgmes/entsoe_smallgrid_nodebreaker_hvdc.zip", 2),
    # DC lines the network holds are written, and nothing is named.
    ("xiidm/four_substations_nb_v1_17.xiidm", 0),
])
def test_dc_links_only_the_detail_holds_are_named_when_dropped(public_data, target, source, links):
    module = kelvane.parse(str(public_data / source))
    detail = module.network.detailed_connectivity
    report = module._native._emit_memory(target)
    found = [d.message for d in report["diagnostics"] if d.code == "EMIT.PSSE.RECORD_DROPPED" and "DC link" in d.message]
    if links == 0:
        assert found == []
        return
    named = detail_only_links(detail)
    assert len(named) == links
    assert found == [f"{links} DC link(s) held only in the detailed DC records dropped: PSS/E DC records are written "
                     f"from the network's DC lines, which hold none of them: {'; '.join(named)}"]
