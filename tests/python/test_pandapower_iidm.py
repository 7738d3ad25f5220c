"""pandapower networks written as XIIDM and JIIDM: bus for bus, the admittance matrix in siemens that
pypowsybl reads from the write equals our read of the pandapower source, and both equal pandapower's
own matrix of the source."""

import json
import pathlib

import numpy as np
import pandapower as pdp
import pypowsybl as pp
import pytest
from pandapower.pypower.makeYbus import makeYbus

import kelvane._kelvane as native
from peer_matrices import _kron, bus_correspondence, our_ybus, peer_ybus

K = native._KelModule
PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "pandapower"
FILES = sorted(PUBLIC.glob("*.json"))
TO_SIDE = "two-winding transformer(s) have an admittance at their to side"


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def pandapower_ybus(path, numbers):
    """pandapower's own admittance matrix (siemens) of a file, seen from the buses of the given
    numbers (pandapower index + 1)."""
    net = pdp.from_json(str(path))
    try:
        pdp.runpp(net, calculate_voltage_angles=True, max_iteration=30)
    except pdp.LoadflowNotConverged:
        pass
    ppc = net._ppc
    y = makeYbus(ppc["baseMVA"], ppc["bus"], ppc["branch"])[0].toarray()
    kv = ppc["bus"][:, 9]
    y = y * ppc["baseMVA"] / np.outer(kv, kv)
    position = net._pd2ppc_lookups["bus"][[number - 1 for number in numbers]]
    keep = sorted(set(position))
    # (The rows of fused buses that pandapower leaves isolated carry nothing.)
    drop = [i for i in range(len(y)) if i not in set(keep) and y[i, i] != 0]
    if drop:
        a, b = y[np.ix_(keep, keep)], y[np.ix_(keep, drop)]
        c, d = y[np.ix_(drop, keep)], y[np.ix_(drop, drop)]
        y = a - b @ np.linalg.solve(d, c)
    else:
        y = y[np.ix_(keep, keep)]
    fold = np.zeros((len(keep), len(numbers)))
    fold[[keep.index(p) for p in position], range(len(numbers))] = 1
    return y, fold


def source_buses(path, ids, y):
    """Our matrix seen from the pandapower buses alone: the buses the read adds (star points, the
    far side of an open switch, an extended ward's own bus) eliminated."""
    known = set(pdp.from_json(str(path)).bus.index + 1)
    keep = [i for i, bus in enumerate(ids) if bus in known]
    return [ids[i] for i in keep], _kron(y, keep)


def assert_close(a, b, rtol=1e-9):
    np.testing.assert_allclose(a, b, rtol=0, atol=rtol * np.abs(b).max())


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_our_read_is_pandapowers_admittance(path):
    ids, ours = source_buses(path, *our_ybus(K._parse_path(str(path))))
    theirs, fold = pandapower_ybus(path, ids)
    assert_close(fold @ ours @ fold.T, theirs)


def written_and_loaded(handle, target, tmp_path):
    out = tmp_path / f"written.{target}"
    report = handle._emit_path(target, str(out))
    return report["diagnostics"], K._parse_path(str(out)), pp.network.load(str(out))


def assert_peer_reads_our_admittance(source, back, peer):
    ids, ours = our_ybus(source)
    peer_ids, theirs = peer_ybus(peer)
    pairs = bus_correspondence(back, peer)
    assert sorted(pairs) == sorted(ids) and sorted(pairs.values()) == sorted(peer_ids)
    order = [peer_ids.index(pairs[bus]) for bus in ids]
    assert_close(ours, theirs[np.ix_(order, order)])
    return ids, ours


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_public_files_keep_their_admittance_in_pypowsybl(path, target, tmp_path):
    source = K._parse_path(str(path))
    diagnostics, back, peer = written_and_loaded(source, target, tmp_path)
    ids, ours = source_buses(path, *assert_peer_reads_our_admittance(source, back, peer))
    theirs, fold = pandapower_ybus(path, ids)
    assert_close(fold @ ours @ fold.T, theirs)
    # pandapower splits every transformer's magnetising between its two sides; the side-2 part is
    # written as a fictitious shunt, and one finding says so.
    trafo = pdp.from_json(str(path)).trafo
    transformers = int(((trafo.pfe_kw != 0) | (trafo.i0_percent != 0)).sum())
    shunts = peer.get_shunt_compensators(all_attributes=True)
    assert shunts.index.str.endswith("/side2_admittance").sum() == transformers
    assert shunts[shunts.index.str.endswith("/side2_admittance")]["fictitious"].all()
    notes = [d for d in diagnostics if TO_SIDE in d.message]
    assert [d.code for d in notes] == (["EMIT.XIIDM.VALUE_SUBSTITUTED"] if transformers else [])
    assert not [d for d in diagnostics if "to-side" in d.message]


def magnetising_network():
    """A transformer at off-nominal ratio and phase shift with iron losses and magnetising current
    split unevenly between its windings, and one out of service."""
    net = pdp.create_empty_network(sn_mva=10)
    hv, lv, spare = (pdp.create_bus(net, kv) for kv in (110, 20, 20))
    pdp.create_ext_grid(net, hv)
    pdp.create_transformer_from_parameters(net, hv, lv, sn_mva=40, vn_hv_kv=115, vn_lv_kv=21, vkr_percent=0.3,
                                           vk_percent=12, pfe_kw=30, i0_percent=2.0, shift_degree=30,
                                           leakage_resistance_ratio_hv=0.3, leakage_reactance_ratio_hv=0.8)
    pdp.create_transformer_from_parameters(net, hv, spare, sn_mva=25, vn_hv_kv=110, vn_lv_kv=20, vkr_percent=0.5,
                                           vk_percent=10, pfe_kw=45, i0_percent=3.5, in_service=False,
                                           leakage_resistance_ratio_hv=0.5, leakage_reactance_ratio_hv=0.5)
    pdp.create_load(net, lv, p_mw=20, q_mvar=5)
    pdp.create_load(net, spare, p_mw=1)
    return net


@pytest.mark.parametrize("target", ["xiidm", "jiidm"])
def test_transformer_magnetising_at_both_sides_is_kept(target, tmp_path):
    """Before, the side-2 part of the magnetising was left out of the write (reported as dropped):
    the peer's matrix lacked it at the low-voltage bus."""
    path = tmp_path / "magnetising.json"
    pdp.to_json(magnetising_network(), str(path))
    source = K._parse_path(str(path))
    assert all(b["charging"]["b_to"] < 0 for b in network(source)["branches"])
    diagnostics, back, peer = written_and_loaded(source, target, tmp_path)
    ids, ours = assert_peer_reads_our_admittance(source, back, peer)
    theirs, fold = pandapower_ybus(path, ids)
    assert_close(fold @ ours @ fold.T, theirs)
    assert [d.message for d in diagnostics if TO_SIDE in d.message] == [
        "2 two-winding transformer(s) have an admittance at their to side, which an IIDM two-winding transformer "
        "cannot state (its `g` and `b` stand at side 1): each was written as a fictitious shunt compensator at its "
        "to bus, in service with the transformer, so the admittance is kept: shunt `1-2/side2_admittance`"]
    shunts = peer.get_shunt_compensators(all_attributes=True)
    assert list(shunts.index) == ["1-2/side2_admittance", "1-3/side2_admittance"]
    assert list(shunts["connected"]) == [True, False]
    # Our re-read holds the same admittance, the side-2 part as a shunt.
    assert_close(our_ybus(back)[1], ours)
    assert [s["uid"] for s in network(back)["shunts"]] == ["1-2/side2_admittance", "1-3/side2_admittance"]
