"""PSS/E .raw writing cross-checked against pypowsybl, which loads what we write."""

import json

import pytest

import kelvane._kelvane as native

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


@pytest.mark.parametrize("target", ["psse", "psse-rawx"])
def test_transformer_charging_split_between_ends_is_reported(target):
    """MATPOWER splits a transformer's `b` half and half; PSS/E puts MAG2 at winding 1 only: one finding."""
    handle = K._parse_memory(SPLIT_CHARGING_CASE, "split.m")
    diagnostics = handle._emit_memory(target)["diagnostics"]
    found = [d for d in diagnostics if "MAG1/MAG2 place the whole of it at the winding-1 bus" in d.message]
    assert len(found) == 1 and found[0].message.startswith("1 two winding transformer(s) state a charging `b` without")
    assert found[0].code == "EMIT.PSSE.VALUE_COLLAPSED"
