"""The OpenDSS writer through the output front door: the written script and coordinate file, their
reading back, and an independent engine's solution of the written script against the source."""

import json
import math
import pathlib

import pytest

import kelvane._kelvane as native

import dss_engine

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "dss"
WRITE = DATA / "write"
SCRIPTS = [WRITE / "feeder.dss", WRITE / "pv.dss", DATA / "radial" / "radial.dss",
           DATA.parent / "bmopf" / "write" / "regulators.dss"]

# Runs in a child process (the engine can fault): compiles a script, solves it to a tight
# tolerance and prints what the checks compare. With a second argument every load first gets the
# voltage window the writer states for all loads.
ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
try:
    dss.Text.Command(f"Redirect [{path}]")
except Exception as failure:
    print(json.dumps({"error": str(failure)}))
    sys.exit(0)
if len(sys.argv) > 2:
    dss.Text.Command("BatchEdit Load..* vminpu=0 vmaxpu=2")
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Text.Command("Set MaxIterations=200")
dss.Text.Command("Solve")
out = {"error": None, "converged": dss.Solution.Converged(), "buses": dss.Circuit.AllBusNames(),
       "vmag": dss.Circuit.AllBusVMag(), "vpu": dss.Circuit.AllBusMagPu(), "nodes": dss.Circuit.AllNodeNames(), "losses": dss.Circuit.Losses(),
       "transformers": dss.Transformers.AllNames(), "capacitors": dss.Capacitors.AllNames(),
       "generators": dss.Generators.AllNames(), "lines": {}, "loads": {}, "coords": {}}
for name in dss.Lines.AllNames():
    dss.Lines.Name(name)
    n = dss.CktElement.NumConductors()
    out["lines"][name] = {"switch": dss.Lines.IsSwitch(), "length": dss.Lines.Length(),
                          "nodes": list(dss.CktElement.NodeOrder())[:n],
                          "r": dss.Lines.RMatrix(), "x": dss.Lines.XMatrix(), "c": dss.Lines.CMatrix()}
for name in dss.Loads.AllNames():
    dss.Loads.Name(name)
    out["loads"][name] = [dss.Loads.kW(), dss.Loads.kvar()]
for bus in dss.Circuit.AllBusNames():
    dss.Circuit.SetActiveBus(bus)
    if dss.Bus.Coorddefined():
        out["coords"][bus] = [dss.Bus.X(), dss.Bus.Y()]
print(json.dumps(out))
"""


def canonical(module):
    """The module's value, no longer as read: the writer works from the value."""
    return K._deserialize_memory(module._serialize_memory()["artifacts"][0]["data"])


def module_data(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])


def from_data(document):
    return K._deserialize_memory(json.dumps(document).encode())


def write(module, folder):
    """Writes the module to dss in the folder; the files by name and the report."""
    report = module._emit_memory("dss")
    files = {}
    folder.mkdir(parents=True, exist_ok=True)
    for artifact in report["artifacts"]:
        name = artifact["name"].split("/")[-1]
        files[name] = artifact["data"].decode()
        (folder / name).write_bytes(artifact["data"])
    return files, report


def engine(path, window=False):
    return dss_engine.run(ENGINE, path, *(["window"] if window else []), timeout=300)


def close(a, b, relative, absolute=0.0):
    return abs(a - b) <= max(relative * max(abs(a), abs(b)), absolute)


# ---- The written files ----

def test_fixture_writes_the_script_and_the_coordinate_file(tmp_path):
    files, report = write(canonical(K._parse_path(str(WRITE / "feeder.dss"))), tmp_path)
    assert report["fidelity"] == "canonical"
    assert sorted(files) == ["buscoords.csv", "case.dss"]
    script = files["case.dss"].splitlines()
    assert script[:3] == ["Clear", "Set DefaultBaseFrequency=60", ""]
    assert script[-4:] == ["Set VoltageBases=[12.47, 4.16, 0.48]", "Calcvoltagebases",
                           "Buscoords buscoords.csv", "Solve"]
    assert "Set maxiterations=60" in script
    assert "New SwtControl.sw1_state SwitchedObj=Line.sw1 Action=close" in script
    assert any(line.startswith("New Linecode.LC4_ret0 nphases=4 units=m ") for line in script)
    assert any(line.startswith("New Line.trunk bus1=src.1.2.3.0 bus2=b2.1.2.3.0 phases=4 linecode=LC4_ret0 ")
               for line in script)
    coordinates = sorted(line.split(",") for line in files["buscoords.csv"].splitlines())
    expected = sorted(line.split(",") for line in (WRITE / "buscoords.csv").read_text().splitlines())
    assert coordinates == expected
    assert [(d.code, d.message) for d in report["diagnostics"]] == [
        ("EMIT.DSS.VALUE_SUBSTITUTED",
         "line trunk: grounded return moved last in both node lists; linecode `LC4_ret0` carries the matrices "
         "permuted in step")]


def test_replayed_single_file_script_stays_byte_for_byte():
    report = K._parse_path(str(DATA / "radial" / "radial.dss"))._emit_memory("dss")
    assert report["fidelity"] == "exact_same_format"
    assert report["artifacts"][0]["data"] == (DATA / "radial" / "radial.dss").read_bytes()


def by_name(rows):
    return {row["name"] if "name" in row else row["id"]: row for row in rows}


def same_matrix(a, b):
    return len(a) == len(b) and all(
        len(ra) == len(rb) and all(close(x, y, 1e-12, 1e-18) for x, y in zip(ra, rb)) for ra, rb in zip(a, b))


def test_module_document_reads_back_equal_in_every_field_dss_carries(tmp_path):
    first = canonical(K._parse_path(str(WRITE / "feeder.dss")))
    write(first, tmp_path)
    back = module_data(K._parse_path(str(tmp_path / "case.dss")))["value"]["data"]
    data = module_data(first)["value"]["data"]

    assert data["name"] == back["name"] and data["base_frequency"] == back["base_frequency"]
    assert [b["id"] for b in back["buses"]] == [b["id"] for b in data["buses"]]
    for bus, again in zip(data["buses"], back["buses"]):
        assert (bus["location"], sorted(bus["terminals"]), bus["grounded"]) == \
            (again["location"], sorted(again["terminals"]), again["grounded"]), bus["id"]
    codes, codes_back = by_name(data["linecodes"]), by_name(back["linecodes"])
    assert set(codes) <= set(codes_back)
    for name, code in codes.items():
        again = codes_back[name]
        assert code["n_conductors"] == again["n_conductors"] and code["i_max"] == again["i_max"]
        for member in ("r_series", "x_series", "b_from", "b_to", "g_from", "g_to"):
            assert same_matrix(code[member], again[member]), (name, member)
    lines, lines_back = by_name(data["lines"]), by_name(back["lines"])
    assert list(lines) == list(lines_back)
    for name, line in lines.items():
        again = lines_back[name]
        assert (line["bus_from"], line["bus_to"]) == (again["bus_from"], again["bus_to"])
        assert close(line["length"], again["length"], 1e-12)
        assert sorted(line["terminal_map_from"]) == sorted(again["terminal_map_from"])
        moved = line["terminal_map_from"] != again["terminal_map_from"]
        assert again["linecode"] == (line["linecode"] + "_ret0" if moved else line["linecode"])
    assert [(s["name"], s["open"], s["terminal_map_from"]) for s in data["switches"]] == \
        [(s["name"], s["open"], s["terminal_map_from"]) for s in back["switches"]]
    for transformer, again in zip(data["transformers"], back["transformers"], strict=True):
        assert (transformer["name"], transformer["phases"], transformer["xsc_pct"]) == \
            (again["name"], again["phases"], again["xsc_pct"])
        assert transformer["windings"] == again["windings"]
    for load, again in zip(data["loads"], back["loads"], strict=True):
        for member in ("name", "bus", "terminal_map", "configuration"):
            assert load[member] == again[member], (load["name"], member)
        assert load["voltage_model"]["model"] == again["voltage_model"]["model"]
        for member in ("p_nom", "q_nom"):
            assert close(sum(load[member]), sum(again[member]), 1e-12), (load["name"], member)
    for member in ("capacitors", "generators", "shunts", "sources"):
        assert [row["name"] for row in data.get(member, [])] == [row["name"] for row in back.get(member, [])], member
    assert [c["q_rated"] for c in data.get("capacitors", [])] == [c["q_rated"] for c in back.get("capacitors", [])]
    for shunt, again in zip(data["shunts"], back["shunts"], strict=True):
        assert same_matrix(shunt["b"], again["b"]) and same_matrix(shunt["g"], again["g"]), shunt["name"]
    # The voltage bases are regenerated from the bus voltage estimates.
    kept = [option for option in data["options"] if option[0].lower() != "voltagebases"]
    assert kept == [option for option in back["options"] if option[0].lower() != "voltagebases"]
    assert data["commands"] == back["commands"]


# ---- Names, values and coordinates the script cannot carry as stored ----

def test_no_text_becomes_a_command_and_names_reparse_as_the_same_elements(tmp_path):
    document = module_data(K._parse_path(str(WRITE / "feeder.dss")))
    data = document["value"]["data"]
    data["lines"][1]["name"] = "x\nRedirect evil.dss"
    data["options"].append(["editor", "notepad\nRedirect evil.dss"])
    renamed = {"b2": "b 2", "b6": "b.6"}
    text = json.dumps(data)
    for old, new in renamed.items():
        text = text.replace(f'"{old}"', f'"{new}"')
    document["value"]["data"] = json.loads(text)
    files, report = write(from_data(document), tmp_path)
    script = files["case.dss"].splitlines()
    assert not any(line.lower().startswith("redirect") for line in script)
    assert "New Line.x_Redirect_evil.dss bus1=b_2.1.2.3 bus2=b_6.1.2.3 phases=3 linecode=LC3 length=800 units=m" \
        in script
    assert "Set editor=(notepad Redirect evil.dss)" in script
    assert "b 2" not in files["case.dss"] and "b.6" not in files["case.dss"]
    assert {line.split(",")[0] for line in files["buscoords.csv"].splitlines()} >= {"b_2", "b_6"}
    messages = [d.message for d in report["diagnostics"] if d.code == "EMIT.DSS.VALUE_SUBSTITUTED"]
    assert "1 element name(s) hold characters dss reads as delimiters; written with \"_\" in their place: " \
           "`line x Redirect evil.dss` as `x_Redirect_evil.dss`" in messages
    assert "2 bus id(s) hold characters dss reads as delimiters; written with \"_\" in their place: " \
           "`b 2` as `b_2`, `b.6` as `b_6`" in messages

    import opendssdirect  # noqa: F401 (the peer the test checks against)
    (tmp_path / "evil.dss").write_text("New Load.evil bus1=src kw=1\n")
    solved = engine(tmp_path / "case.dss")
    assert solved["error"] is None and solved["converged"]
    assert "evil" not in solved["loads"] and "x_redirect_evil.dss" in solved["lines"]
    assert {"b_2", "b_6"} <= set(solved["coords"])


# Compiles the script named and prints its lines' names and those of its regulators, capacitor
# controls, fuses, relays, reclosers, monitors and meters ("class.name").
ELEMENT_NAMES = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
kept = []
for kind, names in (("regcontrol", dss.RegControls), ("capcontrol", dss.CapControls), ("fuse", dss.Fuses),
                    ("relay", dss.Relays), ("recloser", dss.Reclosers), ("monitor", dss.Monitors),
                    ("energymeter", dss.Meters)):
    kept += [f"{kind}.{name}" for name in names.AllNames()]
print(json.dumps({"lines": dss.Lines.AllNames(), "kept": kept}))
"""


@pytest.mark.parametrize("road", ["read", "stored"])
def test_names_with_parentheses_are_followed_by_every_reference(road, tmp_path):
    # Lines, a transformer, a load and a capacitor named with parentheses, and the regulator,
    # capacitor control, fuse, relay, recloser, monitor and meter that name them (themselves
    # named so): every reference follows the written name, and the write solves as the source.
    source = WRITE / "parentheses.dss"
    read = K._parse_path(str(source))
    module = read if road == "read" else dss_engine.stored(read)
    assert dss_engine.worst_voltage_difference(source, module, tmp_path) <= 1e-6
    if road == "read":
        # The read names each element as the engine does.
        theirs = dss_engine.run(ELEMENT_NAMES, source)
        data = module_data(read)["value"]["data"]
        assert sorted(line["name"] for line in data["lines"] + data["switches"]) == sorted(theirs["lines"])
        assert sorted(f"{kept['class']}.{kept['name']}" for kept in data["untyped"]) == sorted(theirs["kept"])
        return
    script = (tmp_path / "case.dss").read_text().splitlines()
    for line in ("New regcontrol.r_1_ transformer=t_x_ winding=2 vreg=122 band=2 ptratio=20",
                 "New capcontrol.cc_1_ element=Line.l_r:a-b_ terminal=1 capacitor=cap_1_ type=kvar onsetting=100 "
                 "offsetting=-100",
                 "New relay.rl_1_ monitoredobj=Line.l_r:a-b_ monitoredterm=1 switchedobj=Line.l_r:a-b_",
                 "New recloser.rc_1_ monitoredobj=Line.sw_1_ monitoredterm=1",
                 "New monitor.m1 element=Line.l_r:a-b_ mode=0",
                 "New energymeter.em element=Line.l_r:a-b_ terminal=1"):
        assert line in script
    (renamed,) = [d.message for d in module._emit_memory("dss")["diagnostics"]
                  if "element name(s) hold characters" in d.message]
    assert renamed.startswith("16 element name(s)")


# ---- An independent engine's solution of the written script ----

def node_sorted(matrix, nodes):
    n = len(nodes)
    order = sorted(range(n), key=lambda i: nodes[i])
    return [matrix[i * n + j] for i in order for j in order]


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda path: path.name)
def test_engine_solves_the_written_script_as_the_source(script, tmp_path):
    import opendssdirect  # noqa: F401 (the peer the test checks against)
    files, _ = write(canonical(K._parse_path(str(script))), tmp_path)
    source = engine(script)
    again = engine(tmp_path / "case.dss")
    assert source["error"] is None and again["error"] is None, (source["error"], again["error"])
    assert source["converged"] and again["converged"]

    for member in ("buses", "nodes", "transformers", "capacitors", "generators"):
        assert sorted(source[member]) == sorted(again[member]), member
    assert sorted(source["lines"]) == sorted(again["lines"])
    for name, line in source["lines"].items():
        other = again["lines"][name]
        assert line["switch"] == other["switch"]
        if line["switch"]:
            continue
        for member in ("r", "x", "c"):
            ours = node_sorted(line[member], line["nodes"])
            theirs = node_sorted(other[member], other["nodes"])
            for a, b in zip(ours, theirs, strict=True):
                assert close(a * line["length"], b * other["length"], 1e-9, 1e-12), (name, member)
    for name, (kw, kvar) in source["loads"].items():
        pieces = [v for k, v in again["loads"].items() if k == name or k.startswith(name + "_")]
        assert close(kw, sum(p[0] for p in pieces), 1e-9) and close(kvar, sum(p[1] for p in pieces), 1e-9), name
    for a, b in zip(source["vmag"], again["vmag"], strict=True):
        assert close(a, b, 1e-6), (a, b)
    # The same voltage bases: every per-unit voltage the engine reports agrees too.
    for bus, a, b in zip(source["nodes"], source["vpu"], again["vpu"], strict=True):
        assert abs(a - b) <= 1e-5, (bus, a, b)
    for a, b in zip(source["losses"], again["losses"], strict=True):
        assert close(a, b, 1e-6)
    assert source["coords"] == again["coords"]
    if "buscoords.csv" in files:
        assert len(again["coords"]) == len(files["buscoords.csv"].splitlines())


# ---- Line codes from a library beside the case folder ----

SHARED_CODES = DATA / "shared_codes" / "feeder4" / "master.dss"


def line_impedances(module):
    """Per line: node-sorted total series resistance, reactance and capacitance (ohm, ohm, nF)."""
    data = module_data(module)["value"]["data"]
    omega = 2 * math.pi * data["base_frequency"]
    codes = {code["name"].lower(): code for code in data["linecodes"]}
    out = {}
    for line in data["lines"]:
        code = codes[line["linecode"].lower()]
        order = sorted(range(len(line["terminal_map_from"])), key=lambda i: line["terminal_map_from"][i])
        length = line["length"]
        pick = lambda matrix, scale: [matrix[i][j] * scale for i in order for j in order]  # noqa: E731
        out[line["name"].lower()] = {"r": pick(code["r_series"], length), "x": pick(code["x_series"], length),
                                     "c": pick(code["b_from"], 2 * length / omega * 1e9)}
    return out


def test_include_root_reads_the_line_code_library_beside_the_case(tmp_path):
    # Confined to its own folder (the default), the case cannot reach the library.
    confined = K._parse_path(str(SHARED_CODES))
    codes = [d.code for d in confined.diagnostics]
    assert codes.count("READ.DSS.INCLUDE_REFUSED") == 1 and codes.count("READ.DSS.LINECODE_UNKNOWN") == 3
    refused = next(d for d in confined.diagnostics if d.code == "READ.DSS.INCLUDE_REFUSED")
    assert refused.message.endswith("redirect ../IEEELineCodes.DSS: refused; include escapes the case directory")
    # The writer names every line whose line code the script would not define.
    _, report = write(canonical(confined), tmp_path / "confined")
    missing = sorted(d.message for d in report["diagnostics"] if "is not in the network" in d.message)
    assert missing == [f"line {name}: linecode `{code}` is not in the network; the written line names a linecode the "
                       "script does not define" for name, code in (("L1", "1"), ("L2", "2"), ("L3", "3"))]
    assert {d.code for d in report["diagnostics"] if "is not in the network" in d.message} == {"EMIT.DSS.FIELD_DROPPED"}

    # With the parent folder as include root (a str or a path-like), the library is read.
    for root in (str(SHARED_CODES.parents[1]), SHARED_CODES.parents[1]):
        module = K._parse_path(str(SHARED_CODES), include_root=root)
        codes = [d.code for d in module.diagnostics]
        assert "READ.DSS.INCLUDE_REFUSED" not in codes and "READ.DSS.LINECODE_UNKNOWN" not in codes
    ours = line_impedances(module)
    theirs = engine(SHARED_CODES)
    assert theirs["error"] is None
    assert sorted(ours) == sorted(theirs["lines"])
    for name, line in theirs["lines"].items():
        for member in ("r", "x", "c"):
            expected = [v * line["length"] for v in node_sorted(line[member], line["nodes"])]
            assert ours[name][member] == pytest.approx(expected, rel=1e-9, abs=1e-12), (name, member)
    # Written, the script compiles and solves as the source does.
    write(canonical(module), tmp_path / "rooted")
    again = engine(tmp_path / "rooted" / "case.dss")
    assert again["error"] is None
    assert again["vmag"] == pytest.approx(theirs["vmag"], rel=1e-9)


@pytest.mark.parametrize("root, message", [
    ("../../radial", "is outside the requested acquisition root"),
    ("missing", "cannot open source"),
])
def test_include_root_that_does_not_hold_the_case_is_refused(root, message):
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_path(str(SHARED_CODES), include_root=str(SHARED_CODES.parent / root))
    assert message in str(caught.value)


def test_include_root_applies_to_file_sources_only():
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_memory(SHARED_CODES.read_bytes(), "master.dss", include_root=str(SHARED_CODES.parents[1]))
    assert caught.value.code == "REQUEST.SOURCE.INVALID_PATH"
    assert K._parse_memory(SHARED_CODES.read_bytes(), "master.dss", include_root=None)._type_name == \
        "kelvane.MulticonductorNetwork"


@pytest.mark.parametrize("declared", [None, "dss", "opendss"])
def test_a_written_folder_reads_back_as_the_folder(tmp_path, declared):
    """The folder `emit` writes reads as an OpenDSS case: its main script with the coordinate file it
    names, the same value as reading the main script itself."""
    folder = tmp_path / "out"
    report = canonical(K._parse_path(str(WRITE / "feeder.dss")))._emit_path("dss", str(folder))
    assert sorted(p.name for p in folder.iterdir()) == ["buscoords.csv", "case.dss"]
    assert report["fidelity"] == "canonical"
    from_folder = K._parse_path(str(folder), declared) if declared else K._parse_path(str(folder))
    from_script = K._parse_path(str(folder / "case.dss"))
    assert from_folder._type_name == "kelvane.MulticonductorNetwork"
    assert module_data(from_folder)["value"]["data"] == module_data(from_script)["value"]["data"]
    assert [b["location"] for b in module_data(from_folder)["value"]["data"]["buses"]] == [
        b["location"] for b in module_data(from_script)["value"]["data"]["buses"]]
    assert any(b["location"] for b in module_data(from_folder)["value"]["data"]["buses"])
    assert [(d.code, d.message) for d in from_folder.diagnostics] == [
        (d.code, d.message) for d in from_script.diagnostics]


# ---- Load models, switch impedances and the circuit's source as the engine solves them ----

HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
LONG_LINE = "New Line.l1 bus1=s bus2=b r1=0.3 x1=0.6 r0=0.9 x0=1.8 length=12 units=km\n"
# switch=y resets a line's impedance and length: what follows it applies, what precedes it does not.
SWITCHED = HEAD + "New Line.l1 bus1=s bus2=b r1=0.1 x1=0.3 r0=0.3 x0=0.9 length=1 units=km\n"
SWITCHED_LOAD = "New Load.ld bus1=c phases=3 kv=12.47 kw=3000 kvar=1200\n"
PUBLIC = DATA.parent / "public" / "opendss"

SOLVED_AS_WRITTEN = {
    # Below vminpu (0.87 pu) OpenDSS solves models 3 and 7 apart from a ZIP load.
    "load_model_3_low_voltage": HEAD + LONG_LINE + "New Load.ld bus1=b phases=3 kv=12.47 kw=3000 kvar=1200 model=3\n",
    "load_model_7_low_voltage": HEAD + LONG_LINE + "New Load.ld bus1=b phases=3 kv=12.47 kw=3000 kvar=1200 model=7\n",
    "switch_impedance_after_switch": SWITCHED + "New Line.sw bus1=b bus2=c phases=3 switch=y r1=300 x1=600 "
                                                "r0=900 x0=1800 c1=0 c0=0\n" + SWITCHED_LOAD,
    "switch_impedance_before_switch": SWITCHED + "New Line.sw bus1=b bus2=c phases=3 r1=300 x1=600 length=5 "
                                                 "switch=y\n" + SWITCHED_LOAD,
    "switch_impedance_on_both_sides": SWITCHED + "New Line.sw bus1=b bus2=c phases=3 r1=7 x1=9 units=km switch=y "
                                                 "x1=600 length=2\n" + SWITCHED_LOAD,
}


@pytest.mark.parametrize("case", [*SOLVED_AS_WRITTEN, "ieee13"])
def test_engine_solves_the_written_script_to_the_source_node_voltages(case, tmp_path):
    if case == "ieee13":
        script = PUBLIC / "ieee13" / "IEEE13Nodeckt.dss"
    else:
        script = tmp_path / "source" / "case.dss"
        script.parent.mkdir()
        script.write_text(SOLVED_AS_WRITTEN[case] + "Set voltagebases=[12.47]\nCalcvoltagebases\n")
    write(canonical(K._parse_path(str(script))), tmp_path / "written")
    source = engine(script)
    again = engine(tmp_path / "written" / "case.dss")
    assert source["error"] is None and again["error"] is None, (source["error"], again["error"])
    assert source["converged"] and again["converged"]
    theirs = dict(zip(source["nodes"], source["vpu"], strict=True))
    ours = dict(zip(again["nodes"], again["vpu"], strict=True))
    assert sorted(theirs) == sorted(ours)
    worst = max(abs(theirs[node] - ours[node]) for node in theirs)
    assert worst <= 1e-6, worst
    if case.startswith("load_model"):
        # The case is below the window where every load model agrees.
        assert min(theirs.values()) < 0.9


def test_written_switch_states_its_impedance_where_the_source_did(tmp_path):
    script = tmp_path / "case.dss"
    script.write_text(SOLVED_AS_WRITTEN["switch_impedance_on_both_sides"] + "Set voltagebases=[12.47]\nCalcvoltagebases\n")
    files, report = write(canonical(K._parse_path(str(script))), tmp_path / "written")
    line = next(row for row in files["case.dss"].splitlines() if row.startswith("New Line.sw "))
    assert line.split(" switch=y")[0].endswith(" r1=7 units=km")
    assert line.split(" switch=y")[1].startswith(" x1=600 length=2")
    assert not [d for d in report["diagnostics"] if "line sw" in d.message]
    again = K._parse_path(str(tmp_path / "written" / "case.dss"))
    assert module_data(again)["value"]["data"]["switches"] == module_data(K._parse_path(str(script)))["value"][
        "data"]["switches"]


DISABLED_CIRCUIT = {
    "main.dss": "Clear\nNew Circuit.g basekv=12.47 bus1=src MVAsc3=2000\nRedirect body.dss\n"
                "Set voltagebases=[12.47]\nCalcvoltagebases\nSolve\n",
    "body.dss": "New Vsource.V1 bus1=b8 basekv=12.47 r1=3 x1=7\nNew Line.L0 bus1=src bus2=b8\n"
                "New Load.D bus1=src kw=10\n{state}\n",
}


@pytest.mark.parametrize("state", ["Disable Vsource.source", "Edit Vsource.source enabled=no"])
def test_circuit_source_out_of_service_is_written_out_of_service(state, tmp_path):
    for name, text in DISABLED_CIRCUIT.items():
        (tmp_path / name).write_text(text.format(state=state))
    read = K._parse_path(str(tmp_path / "main.dss"), "dss", include_root=str(tmp_path))
    assert [s["name"] for s in module_data(read)["value"]["data"]["sources"]] == ["V1"]
    files, report = write(canonical(read), tmp_path / "written")
    again = K._parse_path(str(tmp_path / "written" / "case.dss"))
    assert [s["name"] for s in module_data(again)["value"]["data"]["sources"]] == ["V1"]
    assert not [d for d in again.diagnostics if d.code == "PARSE.DSS.SOURCE_MALFORMED"]
    source = engine(tmp_path / "main.dss")
    written = engine(tmp_path / "written" / "case.dss")
    assert written["error"] is None and written["converged"]
    theirs = dict(zip(source["nodes"], source["vpu"], strict=True))
    ours = dict(zip(written["nodes"], written["vpu"], strict=True))
    assert sorted(theirs) == sorted(ours)
    assert max(abs(theirs[node] - ours[node]) for node in theirs) <= 1e-6
    assert enabled_sources(tmp_path / "main.dss") == enabled_sources(tmp_path / "written" / "case.dss") == ["v1"]


ENABLED_SOURCES = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
dss.Text.Command(f"Redirect [{path}]")
enabled = []
for name in dss.Vsources.AllNames():
    dss.Circuit.SetActiveElement("Vsource." + name)
    if dss.CktElement.Enabled():
        enabled.append(name.lower())
print(json.dumps(sorted(enabled)))
"""


def enabled_sources(path):
    return dss_engine.run(ENABLED_SOURCES, str(path), timeout=300)


def test_a_script_past_the_default_read_limit_says_how_to_read_it(tmp_path, monkeypatch):
    """1,100 loads with 61,000-byte names make a 67 MB script: the finding names the setting and the
    bytes it needs, which are exactly what reading the written script takes."""
    import kelvane

    lines = ["Clear", "New Circuit.big basekv=12.47 bus1=src phases=3",
             "New Line.feeder bus1=src bus2=b phases=3 r1=0.1 x1=0.2 length=1"]
    lines += [f"New Load.{'l' * 61_000}{i} bus1=b phases=3 kv=12.47 kw=1 kvar=0.5" for i in range(1_100)]
    lines += ["Set voltagebases=[12.47]", "Calcvoltagebases", "Solve"]
    read = kelvane.parse(("\n".join(lines) + "\n").encode(), "opendss", name="big.dss")
    # Written from the value (a module document read back), not replayed from the source.
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(1 << 30))
    value = kelvane.deserialize(read.serialize()["artifacts"][0]["data"])
    monkeypatch.delenv("KELVANE_MAX_PRIMARY_BYTES")
    report = value.emit("opendss", tmp_path / "out")
    script = tmp_path / "out" / "case.dss"
    size = script.stat().st_size
    assert size > 64 * 1024 * 1024
    large = [d for d in report["diagnostics"] if d.code == "EMIT.DSS.PRIMARY_BUDGET"]
    assert [(d.severity, d.details, d.message) for d in large] == [
        ("warning", {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": size},
         f"the OpenDSS script holds {size} bytes, more than the 67108864 byte limit a read takes by default; read it "
         f"with KELVANE_MAX_PRIMARY_BYTES set to at least {size}")]
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(size - 1))
    with pytest.raises(native.KelvaneError) as refused:
        kelvane.parse(script)
    assert refused.value.code == "READ.IO.PRIMARY_BUDGET"
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(size))
    assert len(kelvane.parse(script).network.loads()) == 1_100
