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
