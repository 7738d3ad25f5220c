"""OpenDSS cases through the input front door: the module, its findings and its stored round trip."""

import json
import math
import pathlib
import subprocess
import sys

import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
FEEDER = pathlib.Path(__file__).resolve().parents[1] / "data" / "dss" / "feeder" / "feeder.dss"


def stored(module):
    return module._serialize_memory()["artifacts"][0]["data"]


def test_feeder_reads_into_a_multiconductor_network():
    module = K._parse_path(str(FEEDER))
    assert module._type_name == "kelvane.MulticonductorNetwork"
    assert [d.code for d in module.diagnostics] == [
        "READ.DSS.GEOMETRY_UNRESOLVED",
        "READ.DSS.RETAINED_SOURCE_ONLY",  # the PV system's efficiency curve
        "READ.DSS.VALUE_UNSUPPORTED",
        "READ.DSS.VALUE_UNSUPPORTED",
        "READ.DSS.VALUE_UNSUPPORTED",
        "READ.DSS.RETAINED_SOURCE_ONLY",
        "READ.DSS.RETAINED_SOURCE_ONLY",
    ]
    data = json.loads(stored(module))["value"]["data"]
    assert data["name"] == "Brookfield"
    assert data["geo"] == {"space": "unknown", "kind": "source"}
    assert len(data["buses"]) == 12
    assert all(bus["location"] is not None for bus in data["buses"])
    assert [line["name"] for line in data["lines"]] == ["L01", "L02", "L03", "L04", "L06", "L07", "L08"]
    assert data["switches"][0]["open"] is True
    assert len(data["loads"]) == 5 and len(data["transformers"]) == 4 and len(data["ibrs"]) == 1
    assert data["commands"] == [["calcvoltagebases", ""], ["solve", ""]]


def test_feeder_survives_a_stored_round_trip():
    text = stored(K._parse_path(str(FEEDER)))
    again = K._deserialize_memory(text)
    assert stored(again) == text


def test_script_in_memory_keeps_unknown_commands():
    module = K._parse_memory(b"New Circuit.F basekv=12.47\nfrobnicate x=1\nNew Load.L1 bus1=675\n", "case.dss")
    assert module._type_name == "kelvane.MulticonductorNetwork"
    assert [(d.code, d.message) for d in module.diagnostics] == [
        ("PARSE.DSS.SOURCE_MALFORMED", "case.dss:2: unknown command `frobnicate`; line preserved verbatim")
    ]
    data = json.loads(stored(module))["value"]["data"]
    assert data["commands"] == [["frobnicate", "x=1"]]
    assert abs(data["loads"][0]["p_nom"][0] - 10000 / 3) < 1e-9


def test_single_file_script_is_replayed_byte_for_byte(tmp_path):
    # A byte-order mark and CR LF line ends survive: the one source buffer is copied.
    script = tmp_path / "one.dss"
    script.write_bytes(b"\xef\xbb\xbfNew Circuit.Feeder basekv=12.47 pu=1.05 angle=30\r\n"
                       b"New Load.L1 bus1=sourcebus kw=10\r\n")
    report = K._parse_path(str(script))._emit_memory("dss")
    assert report["fidelity"] == "exact_same_format"
    assert report["artifacts"][0]["data"] == script.read_bytes()


def test_script_that_read_other_files_is_never_replayed():
    # The feeder reads included files, so a write converts the network instead of copying the
    # script; its geometry line cannot be converted, which the refusal names.
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_path(str(FEEDER))._emit_memory("dss")
    assert caught.value.code == "BUILD.DIST.ELECTRICAL_INCOMPLETE"


# ---- Values that do not evaluate, and scripts with many findings ----

@pytest.mark.parametrize("assignment, message, kept", [
    ("kw=1O0", "load L: `kw` value `1O0` does not evaluate; 10 kept", 10000.0),
    ("kw=(-1 sqrt)", "load L: `kw` value `-1 sqrt` does not evaluate to a finite number; 10 kept", 10000.0),
    ("kw=7 kw=1e999999", "load L: `kw` value `1e999999` does not evaluate; 7 kept", 7000.0),
])
def test_value_that_does_not_evaluate_is_reported_and_kept_as_written(assignment, message, kept):
    module = K._parse_memory(f"New Circuit.c bus1=s\nNew Load.L bus1=a phases=1 {assignment}\n".encode(), "case.dss")
    assert [(d.code, d.message) for d in module.diagnostics] == [("READ.DSS.VALUE_DEFAULTED", message)]
    text = stored(module)
    load = json.loads(text)["value"]["data"]["loads"][0]
    assert load["p_nom"] == [kept]
    written = assignment.split("=")[-1].strip("()")
    assert load["extras"]["kw"] == written
    assert stored(K._deserialize_memory(text)) == text


def test_bus_node_that_is_not_a_node_number_is_reported():
    module = K._parse_memory(b"New Circuit.c bus1=s\nNew Load.L bus1=a.1.2.x\n", "case.dss")
    assert [(d.code, d.message) for d in module.diagnostics] == [
        ("PARSE.DSS.SOURCE_MALFORMED",
         "load L: bus `a.1.2.x` names a node that is not a node number; that conductor is read as ground")]


def test_script_past_the_findings_ceiling_still_reads():
    # Each unknown command is one finding; the reader keeps the first ones and its stop note, and
    # leaves room in the module for the findings of the typed read.
    count = 262_145
    module = K._parse_memory(b"frob\n" * count, "case.dss")
    diagnostics = module.diagnostics
    assert len(diagnostics) <= 262_144
    kept = len(diagnostics) - 1
    assert 0 < kept < count
    assert all(d.code == "PARSE.DSS.SOURCE_MALFORMED" for d in diagnostics[:kept])
    assert diagnostics[0].message == "case.dss:1: unknown command `frob`; line preserved verbatim"
    assert diagnostics[-1].code == "READ.DSS.INCLUDE_BUDGET"
    assert diagnostics[-1].message == (
        f"the script's retained findings reached the whole parse ceiling of {kept}; execution stopped")


def test_assignments_past_the_property_ceiling_are_reported_once():
    line = b"New Load.L bus1=a" + b" kw=1" * 200_000 + b"\n"
    module = K._parse_memory(line, "case.dss")
    clamps = [d for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]
    assert [d.message for d in clamps] == [
        f"case.dss:1: load L: property count exceeds the supported maximum of 65536; {200_001 - 65_536} assignments "
        "dropped"]


# ---- Line constants as OpenDSS computes them ----

ENGINE_LINES = r"""
import json, sys
import opendssdirect as dss
dss.Text.Command("Redirect [" + sys.argv[1] + "]")
out = {}
for name in dss.Lines.AllNames():
    dss.Lines.Name(name)
    out[name] = {"r": dss.Lines.RMatrix(), "x": dss.Lines.XMatrix(), "c": dss.Lines.CMatrix(),
                 "units": dss.Lines.Units(), "switch": dss.Lines.IsSwitch(), "r1": dss.Lines.R1()}
print(json.dumps(out))
"""

ONE_PHASE = """Clear
New Circuit.Tiny basekv=12.47 phases=3 bus1=s
New Linecode.m1 nphases=1 units=km rmatrix=[0.3] xmatrix=[0.6]
New Linecode.mx nphases=1 units=km rmatrix=[0.3]
New Linecode.s1 nphases=1 units=km r1=0.2 x1=0.5 r0=0.6 x0=1.5 c1=3 c0=1
New Line.a phases=1 bus1=s.1 bus2=a.1 linecode=m1 length=1 units=km
New Line.b phases=1 bus1=s.2 bus2=b.2 linecode=mx length=1 units=km
New Line.c phases=1 bus1=s.3 bus2=c.3 linecode=s1 length=1 units=km
New Line.e phases=1 bus1=s.1 bus2=e.1 rmatrix=[0.2] length=1 units=km
"""


def engine_lines(path):
    return dss_engine.run(ENGINE_LINES, str(path))


def test_one_phase_line_codes_match_the_engine(tmp_path):
    script = tmp_path / "one.dss"
    script.write_text(ONE_PHASE)
    engine = engine_lines(script)
    data = json.loads(stored(K._parse_path(str(script))))["value"]["data"]
    codes = {code["name"]: code for code in data["linecodes"]}
    omega = 2 * math.pi * data["base_frequency"]
    for line in data["lines"]:
        code, theirs = codes[line["linecode"]], engine[line["name"]]
        # Per kilometre in the engine, per metre in the network.
        assert code["r_series"][0][0] * 1000 == pytest.approx(theirs["r"][0], rel=1e-12), line["name"]
        assert code["x_series"][0][0] * 1000 == pytest.approx(theirs["x"][0], rel=1e-12), line["name"]
        capacitance = code["b_from"][0][0] * 2 / omega * 1e9 * 1000
        assert capacitance == pytest.approx(theirs["c"][0], rel=1e-12), line["name"]


@pytest.mark.parametrize("line", [
    "New Line.l bus1=s bus2=t linecode=m3 phases=1",
    "New Line.l bus1=s bus2=t phases=1 linecode=m3",
    "New Line.l bus1=s bus2=t phases=2 linecode=m3 phases=1",
    "New Line.l bus1=s bus2=t linecode=m3 phases=1 linecode=m3",
    "New Line.l bus1=s bus2=t linecode=m3",
    "New Line.l bus1=s bus2=t phases=2",
])
def test_line_phase_count_follows_the_engine(line, tmp_path):
    script = tmp_path / "phases.dss"
    script.write_text("Clear\nNew Circuit.Tiny basekv=12.47 phases=3 bus1=s\n"
                      "New Linecode.m3 nphases=3 units=km r1=0.2 x1=0.5 r0=0.6 x0=1.5\n" + line + " length=1\n")
    done = subprocess.run([sys.executable, "-c", "import sys, opendssdirect as dss\n"
                           "dss.Text.Command('Redirect [' + sys.argv[1] + ']')\n"
                           "dss.Lines.Name('l')\nprint(dss.Lines.Phases())", str(script)],
                          capture_output=True, text=True, check=True, env=dss_engine.peer_environment())
    engine = int(done.stdout.strip().splitlines()[-1])
    (ours,) = json.loads(stored(K._parse_path(str(script))))["value"]["data"]["lines"]
    assert len(ours["terminal_map_from"]) == len(ours["terminal_map_to"]) == engine


@pytest.mark.parametrize("line, ignored", [
    ("New Line.sw bus1=s bus2=t r1=0.5 switch=yes", True),
    ("New Line.sw bus1=s bus2=t switch=yes r1=0.5", False),
    ("New Line.sw bus1=s bus2=t r1=0.2 switch=yes\nEdit Line.sw r1=0.5", False),
])
def test_switch_impedance_finding_follows_the_engine(line, ignored, tmp_path):
    script = tmp_path / "switch.dss"
    script.write_text("Clear\nNew Circuit.Tiny basekv=12.47 phases=3 bus1=s\n" + line + "\n")
    engine = engine_lines(script)["sw"]
    assert engine["switch"]
    assert (engine["r1"] != 0.5) is ignored
    messages = [d.message for d in K._parse_path(str(script)).diagnostics if "`r1`" in d.message]
    if ignored:
        assert messages == ["line sw: `r1` is ignored by OpenDSS on switch=yes; kept in extras"]
    else:
        assert messages == ["line sw: `r1` follows switch=yes, so OpenDSS applies it; the switch has no field for "
                            "it; kept in extras"]


# Runs in a child process: compiles the script of the argument and prints how many elements the
# engine's circuit holds (none without a circuit).
ENGINE_ELEMENTS = dss_engine.SCRIPT_START + r"""
dss.Text.Command(f"Compile [{path}]")
try:
    print(json.dumps(len(dss.Circuit.AllElementNames())))
except Exception as failure:
    assert "no active circuit" in str(failure), failure
    print(json.dumps(0))
"""

CLEARED_HEAD = ("Clear\nNew Circuit.c basekv=12.47 bus1=s\nNew Line.l1 bus1=s bus2=a r1=0.1 x1=0.3\n"
                "New Load.ld bus1=a kv=12.47 kw=10\n")


@pytest.mark.parametrize("tail, include, cleared", [
    ("ClearAll\n", None, ("case.dss:5: `clearall`", 3)),
    ("Clear\n", None, ("case.dss:5: `clear`", 3)),
    ("Redirect teardown.dss\n", "New Load.l2 bus1=a kw=5\nclear\n", ("teardown.dss:2: `clear`", 4)),
    ("Clear\nNew Circuit.d basekv=4.16 bus1=t\nNew Load.x bus1=t kv=4.16 kw=3\n", None, None),
    ("", None, None),
], ids=["clearall", "clear", "in-include", "new-circuit", "none"])
def test_a_case_that_ends_cleared_says_what_was_cleared(tmp_path, tail, include, cleared):
    case = tmp_path / "case.dss"
    case.write_text(CLEARED_HEAD + tail)
    if include is not None:
        (tmp_path / "teardown.dss").write_text(include)
    elements = dss_engine.run(ENGINE_ELEMENTS, str(case))
    module = K._parse_path(str(case))
    network = module.as_multiconductor_network()
    found = [d for d in module.diagnostics if "removed the circuit" in d.message]
    if cleared is None:
        assert not found and elements > 0
        return
    assert elements == 0 and network.n_lines() == 0 and network.n_loads() == 0
    (finding,) = found
    where, objects = cleared
    assert finding.code == "READ.DSS.RETAINED_SOURCE_ONLY"
    assert finding.message.endswith(f"{where} removed the circuit `c` and its {objects} objects, and the case makes "
                                    "no circuit after it: the network holds none of them, as OpenDSS holds none "
                                    "(the script keeps them)"), finding.message


# Runs in a child process: compiles the script of the argument, whatever it meets, and prints how
# many elements the engine's circuit holds then (none without a circuit).
ENGINE_ANY_ELEMENTS = dss_engine.SCRIPT_START + r"""
try:
    dss.Text.Command(f"Compile [{path}]")
except Exception:
    pass
try:
    print(json.dumps(len(dss.Circuit.AllElementNames())))
except Exception as failure:
    assert "no active circuit" in str(failure), failure
    print(json.dumps(0))
"""

PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public"
K1 = PUBLIC / "opendss" / "epri_dpv_k1"


@pytest.mark.parametrize("text, objects", [
    ("", 0),
    ("! a comment, and nothing else\n", 0),
    # EPRI's K1 master cut before its circuit, and one of the files it redirects to read alone.
    ("".join(K1.joinpath("Master_NoPV.dss").read_text().splitlines(keepends=True)[:5]), 0),
    (K1.joinpath("Capacitors.dss").read_text(), 1),
    # Other formats' text.
    ((PUBLIC / "matpower" / "case14.m").read_text(), 0),
    ((PUBLIC / "psse" / "IEEE_118_bus.raw").read_text(), 0),
], ids=["empty", "comment", "cut", "fragment", "matpower", "psse"])
def test_a_script_that_defines_no_circuit_is_an_error(tmp_path, text, objects):
    case = tmp_path / "case.dss"
    case.write_text(text)
    module = K._parse_path(str(case))
    (error,) = [d for d in module.diagnostics if d.severity == "error"]
    assert error.code == "PARSE.DSS.SOURCE_MALFORMED"
    held = "nothing" if objects == 0 else f"only the {objects} objects stated outside one"
    assert error.message == (f"{case}: the script defines no circuit (no `New Circuit`): it is empty, cut before its "
                             "circuit, or not an OpenDSS script, and OpenDSS has no circuit to solve; the network "
                             f"holds {held}")
    assert "New Circuit" in error.suggested_action
    assert dss_engine.run(ENGINE_ANY_ELEMENTS, str(case)) == 0
