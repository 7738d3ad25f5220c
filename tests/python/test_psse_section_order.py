"""PSS/E RAW sections follow one another in the fixed order of the file's revision: a terminator
ends one section and begins the next of that order, whatever its comment says or without one, as
the format defines it and pypowsybl reads it."""

import json
import re

import pypowsybl as pp
import pytest

import kelvane


def ours(module):
    network = module.as_balanced_network()
    return {"buses": network.n_buses, "branches": network.n_branches, "loads": len(network.loads),
            "generators": len(network.generators), "shunts": len(network.shunts), "islands": network.n_islands}


def peer(path):
    network = pp.network.load(str(path))
    buses = network.get_buses()
    return {"buses": len(buses),
            "branches": len(network.get_lines()) + len(network.get_2_windings_transformers()),
            "loads": len(network.get_loads()), "generators": len(network.get_generators()),
            "shunts": len(network.get_shunt_compensators()),
            "islands": buses["connected_component"].nunique()}


def test_terminators_that_name_no_next_section(public_data):
    # The GO Competition case ends each section with `0 / end bus section`, `0 / end load section`...
    path = public_data / "psse" / "c1_scenario_02_case.raw"
    module = kelvane.parse(path)
    counts = ours(module)
    assert counts == peer(path)
    assert counts["branches"] > 0 and counts["loads"] > 0 and counts["islands"] == 1
    assert not [d for d in module.diagnostics if d.severity == "error" or d.code == "READ.PSSE.SOURCE_MALFORMED"]


def bare_terminators(text):
    """The text with every terminator after the header and title lines (a record whose first field
    is 0) cut to `0`."""
    lines = text.splitlines(keepends=True)
    header = next(i for i, line in enumerate(lines) if line.strip() and not line.lstrip().startswith("@"))
    body = re.sub(r"(?m)^([ \t]*)0[ \t]*(?:[,/].*)?(\r?)$", r"\g<1>0\2", "".join(lines[header + 3:]))
    return "".join(lines[:header + 3]) + body


def network_lists(module):
    """The whole network of the module's document, its substation blocks' connectivity included."""
    value = json.loads(module.serialize()["artifacts"][0]["data"])["value"]["data"]
    return {name: item for name, item in value.items() if name != "generated_uids"}


BARE_CASES = ["IEEE_118_bus.raw", "SwitchedShunt.raw", "micro_grid_assmb_v33.raw", "IEEE_14_bus_rev35.raw",
              "IEEE_24_bus_rev35.raw", "IEEE_14_bus_nodeBreaker_rev35.raw", "twoSubstations_rev35.raw",
              "IEEE_14_v35_3_nudox.raw"]


@pytest.mark.parametrize("name", BARE_CASES)
def test_bare_terminators_read_as_the_commented_file(tmp_path, public_data, name):
    source = public_data / "psse" / name
    text = source.read_text()
    bare = bare_terminators(text)
    assert bare != text and "END OF" not in bare.split("\n", 3)[-1]
    path = tmp_path / name
    path.write_text(bare)
    commented, stripped = kelvane.parse(source), kelvane.parse(path)
    assert network_lists(stripped) == network_lists(commented)
    assert [d.code for d in stripped.diagnostics] == [d.code for d in commented.diagnostics]
    if name != "IEEE_14_v35_3_nudox.raw":  # a PSS/E 35.3 file the peer does not load
        assert ours(stripped) == peer(path)


TWO_BUSES = """0,100.0,33,0,0,60.0
'Repro'
'Two buses'
1,'B1',138.0,3,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
2,'B2',138.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0
2,'1',1,1,1,50.0,10.0,0.0,0.0,0.0,0.0,1,1,0
0
0
1,'1',60.0,0.0,100.0,-100.0,1.0,0,100.0,0.0,1.0,0.0,0.0,1.0,1,100.0,200.0,0.0,1,1.0
0
1,2,'1',0.01,0.1,0.02,100.0,100.0,100.0,0.0,0.0,0.0,0.0,1,1,0.0,1,1.0
0
""" + "0\n" * 14 + "Q\n"


def test_two_buses_with_bare_terminators(tmp_path):
    path = tmp_path / "two.raw"
    path.write_text(TWO_BUSES)
    module = kelvane.parse(path)
    counts = ours(module)
    assert counts == peer(path)
    assert (counts["branches"], counts["loads"], counts["generators"]) == (1, 1, 1)
    assert module.diagnostics == [] or all(d.severity != "error" for d in module.diagnostics)


@pytest.mark.parametrize("revision", [33, 35])
def test_a_comment_naming_another_section_is_not_followed(tmp_path, public_data, revision):
    source = public_data / "psse" / ("IEEE_118_bus.raw" if revision == 33 else "IEEE_14_bus_rev35.raw")
    text = source.read_text().replace("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA",
                                      "0 / END OF LOAD DATA, BEGIN GENERATOR DATA")
    path = tmp_path / "misnamed.raw"
    path.write_text(text)
    module = kelvane.parse(path)
    assert network_lists(module) == network_lists(kelvane.parse(source))
    (note,) = [d for d in module.diagnostics if d.code == "READ.PSSE.SOURCE_MALFORMED"]
    assert note.severity == "warning"
    assert f"order of revision {revision} gives (1)" in note.message
    assert "ends LOAD DATA and begins FIXED SHUNT DATA there" in note.message
    assert ours(module) == peer(path)
