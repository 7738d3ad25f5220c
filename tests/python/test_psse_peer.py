"""PSS/E RAW read against the peer's reading of the same file: every branch admittance, the
transformers' magnetising admittance at their winding 1 bus included."""

import json

import numpy as np
import pytest

import kelvane._kelvane as native
from peer_branches import our_admittances, peer_admittances

pp = pytest.importorskip("pypowsybl")


def test_transformers_and_lines_agree_with_the_peer(tmp_path):
    network = pp.network.create_ieee300()
    path = tmp_path / "ieee300.raw"
    network.save(str(path), format="PSS/E")
    peer = pp.network.load(str(path))
    expected = peer_admittances(peer)
    data = json.loads(native._KelModule._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    ours = {}
    for branch in data["value"]["data"]["branches"]:
        ours.setdefault((branch["from"], branch["to"]), []).append(branch)
    # The peer names its branches "L-{i}-{j}-{circuit}" and "T-{i}-{j}-{circuit}" after their buses.
    magnetising = peer.get_2_windings_transformers()["b"]
    assert (magnetising != 0).any()
    for identity, admittances in expected.items():
        _, i, j, _ = identity.split("-")
        tolerance = 1e-9 * np.abs(admittances).max()
        assert any(np.allclose(our_admittances(b), admittances, rtol=0, atol=tolerance)
                   for b in ours[(int(i), int(j))]), identity
