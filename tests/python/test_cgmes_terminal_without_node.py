"""A CGMES Terminal of a node-breaker voltage level that names no ConnectivityNode (only its
TopologicalNode) and the XIIDM write of what we read: XIIDM places such a terminal by node, so the
write gives it a node of its own joined to its bus, and both we and pypowsybl read it back there."""

import json
import re
import shutil

import pytest

import kelvane._kelvane as native

K = native._KelModule
SET = "cgmes/four_substations_node_breaker_cgmes_3_0"


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def without_node(public_data, tmp_path, equipment):
    """The set with the ConnectivityNode reference of the equipment's terminal removed."""
    folder = tmp_path / "set"
    shutil.copytree(public_data / SET, folder)
    eq = next(folder.glob("*_EQ.xml"))
    text = eq.read_text()
    terminal = re.search(r"<cim:Terminal rdf:ID=\"[^\"]+\">(?:(?!</cim:Terminal>).)*?Terminal\.ConductingEquipment "
                         r"rdf:resource=\"#_" + equipment + r"\"(?:(?!</cim:Terminal>).)*?</cim:Terminal>", text, re.S)
    cut = re.sub(r"\s*<cim:Terminal\.ConnectivityNode [^>]*/>", "", terminal.group(0))
    assert cut != terminal.group(0)
    eq.write_text(text.replace(terminal.group(0), cut))
    return folder


@pytest.mark.parametrize("load", ["LD1", "LD2"])
def test_terminal_placed_by_its_topological_node_alone_reads_back_in_both_tools(public_data, tmp_path, load):
    import pypowsybl.network as pn
    handle = K._parse_path(str(without_node(public_data, tmp_path, load)))
    report = handle._emit_path("xiidm", str(tmp_path / "out.xiidm"))
    assert ("EMIT.XIIDM.VALUE_SUBSTITUTED", "1 terminal(s) of node-breaker voltage levels name a bus and no node, "
            "which an IIDM reader refuses; each was written at a node of its own joined to a node of its bus by an "
            "internal connection") in [(d.code, d.message) for d in report["diagnostics"]]
    # We read the write back with the load on the bus it has in the write of the unchanged set.
    K._parse_path(str(public_data / SET))._emit_path("xiidm", str(tmp_path / "unchanged.xiidm"))
    back, expected = (network(K._parse_path(str(tmp_path / name))) for name in ("out.xiidm", "unchanged.xiidm"))

    def load_bus(data):
        """The base voltage of the load's bus and the equipment there (the XIIDM write names buses anew)."""
        (row,) = [item for item in data["loads"] if item.get("uid") == load]
        (bus,) = [b for b in data["buses"] if b["id"] == row["bus"]]
        there = sorted(item.get("uid") for family in ("loads", "generators", "shunts") for item in data[family]
                       if item["bus"] == row["bus"])
        ends = sorted(b["uid"] for b in data["branches"] if row["bus"] in (b["from"], b["to"]))
        return bus["base_kv"], row["in_service"], there, ends
    assert load_bus(back) == load_bus(expected)
    assert len(back["buses"]) == len(expected["buses"])
    # pypowsybl reads it with the load connected on the bus of the unchanged set, as it reads that set.
    written, unchanged = pn.load(str(tmp_path / "out.xiidm")), pn.load(str(public_data / SET))
    assert len(written.get_buses()) == len(unchanged.get_buses())
    row = written.get_loads().loc[load]
    assert row.connected
    shared = lambda peer, bus: sorted(peer.get_loads().query("bus_id == @bus").index) + sorted(
        peer.get_generators().query("bus_id == @bus")["name"])
    assert shared(written, row.bus_id) == shared(unchanged, unchanged.get_loads().loc[load, "bus_id"])
