"""What the OpenDSS writer writes of a script's inverter controls, its study after the power flow
and its geographic bus coordinates, OpenDSS compiles and solves as the source: each case (small
scripts with an include, and OpenDSS's own inverter and harmonics examples) is read, written by
`emit("dss")` of the read module and of its module document read back, and run by
OpenDSSDirect.py beside the source. A study in harmonics or dynamics mode is compared at the power
flow it starts from, and must run to its end without error."""

import json
import pathlib
import re
import shutil

import pytest

import kelvane._kelvane as native
from dss_engine import STUDY_MODE, emit_folder, solve_all, stored

K = native._KelModule
EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss" / "examples"
INVERTERS = EXAMPLES / "InverterModels" / "PVSystem" / "InvControl"

PV_HEAD = ("Clear\nNew Circuit.pv basekv=13.8 pu=1.05 phases=3 bus1=A r1=10 x1=10 r0=10 x0=10\n"
           "Redirect curves.dss\n")
PV = "New PVSystem.PV bus1=A phases=3 kv=13.8 kVA=1200 Pmpp=1000 irradiance=1\n"
PV_TAIL = "Set voltagebases=[13.8]\nCalcv\nSolve\n"
VV = "New XYcurve.vv npts=4 Yarray=(1.0 1.0 -1.0 -1.0) Xarray=(0.5 0.95 1.05 1.5)\n"
VW = "New XYcurve.vw npts=3 Yarray=(1 1 0.2) Xarray=(1 1.02 1.1)\n"

STUDY_HEAD = ("Clear\nNew Circuit.c basekv=12.47 bus1=s\nRedirect codes.dss\n"
              "New Line.l1 bus1=s bus2=b r1=0.2 x1=0.4 length=1 units=km\n"
              "New Line.sw bus1=b bus2=c r1=0.01 x1=0.01 length=1 units=km switch=y\n"
              "New Load.ld bus1=b kv=12.47 kw=1000 kvar=300\nNew Load.lc bus1=c kv=12.47 kw=200 kvar=50\n"
              "Set voltagebases=[12.47]\nCalcv\nSolve\n")
CODES = "New Linecode.lc1 nphases=3 r1=0.1 x1=0.3 units=km\n"
DYNAMICS_HEAD = STUDY_HEAD.replace("New Load.ld", "New Generator.g bus1=b kv=12.47 kw=500 kvar=0 model=1\nNew Load.ld")

LAT_LONG = ("Clear\nNew Circuit.c basekv=12.47 bus1=s\nNew Line.l1 bus1=s bus2=b r1=0.2 x1=0.4 length=1 units=km\n"
            "New Load.ld bus1=b kv=12.47 kw=1000 kvar=300\nSet voltagebases=[12.47]\nCalcv\nLatLongCoords xy.csv\n"
            "Solve\n")
XY = "s, 40.1, -75.2\nb, 40.25, -75.31\n"

# Small cases: each a folder of files, the main script "case.dss".
CASES = {
    # A control that lists no element controls every PV system; its curve comes from an include.
    "volt_var_of_every_pv": {"case.dss": PV_HEAD + PV + "New InvControl.VV mode=VOLTVAR vvc_curve1=vv "
                             "voltage_curvex_ref=rated\n" + PV_TAIL, "curves.dss": VV},
    "volt_var_listed": {"case.dss": PV_HEAD + PV + "New InvControl.VV DERList=[PVSystem.PV] mode=VOLTVAR "
                        "vvc_curve1=vv RefReactivePower=VARAVAL\n" + PV_TAIL, "curves.dss": VV},
    # The PV system's own power factor stays with it beside the control.
    "volt_watt": {"case.dss": PV_HEAD + PV.replace("irradiance=1", "irradiance=1 pf=0.9") + "New InvControl.VW mode=VOLTWATT voltwatt_curve=vw "
                  "VoltwattYAxis=PMPPPU\n" + PV_TAIL, "curves.dss": VW},
    "volt_var_and_volt_watt": {
        "case.dss": PV_HEAD.replace("pu=1.05", "pu=1.0") + PV + "New InvControl.C CombiMode=VV_VW vvc_curve1=vv6 "
                    "voltwatt_curve=vw\n" + PV_TAIL,
        "curves.dss": "New XYcurve.vv6 npts=6 Yarray=(0.44 0.44 0 0 -0.44 -0.44) Xarray=(0.5 0.92 0.98 1.02 1.08 1.5)\n"
                      + VW},
    "pv_properties_as_read": {
        "case.dss": PV_HEAD + "New PVSystem.PV bus1=A phases=3 kv=13.8 kVA=1200 Pmpp=1000 irradiance=0.3 "
                    "EffCurve=eff P-TCurve=pt Temperature=60 %cutin=35 %cutout=30 pf=0.9 pfpriority=yes "
                    "wattpriority=yes varfollowinverter=no\n" + PV_TAIL,
        "curves.dss": "New XYcurve.eff npts=4 xarray=[.1 .2 .4 1.0] yarray=[.86 .9 .93 .97]\n"
                      "New XYcurve.pt npts=4 xarray=[0 25 75 100] yarray=[1.2 1.0 0.8 0.6]\n"},
    # A control that lists no element controls the storage elements too (written after it).
    "volt_var_of_every_pv_and_storage": {
        "case.dss": PV_HEAD + "Redirect storage.dss\nNew InvControl.VV mode=VOLTVAR vvc_curve1=vv "
                    "RefReactivePower=VARMAX\n" + PV_TAIL,
        "curves.dss": VV,
        "storage.dss": "New Storage.s phases=3 bus1=A kv=13.8 kva=1000 kwrated=900 kwhrated=10000 %stored=80 "
                       "state=discharging %discharge=50 kvarmax=800\n"},
    "volt_var_of_the_storage_listed": {
        "case.dss": PV_HEAD + "Redirect storage.dss\nNew InvControl.VV DERList=[Storage.s] mode=VOLTVAR "
                    "vvc_curve1=vv RefReactivePower=VARMAX\n" + PV_TAIL,
        "curves.dss": VV,
        "storage.dss": "New Storage.s phases=3 bus1=A kv=13.8 kva=1000 kwrated=900 kwhrated=10000 %stored=80 "
                       "state=discharging %discharge=50 kvarmax=800\n"},
    # A volt-watt axis in per unit of Pmpp reads Pmpp itself, not the power `%Pmpp` caps it to; a
    # panel below full irradiance and a daily shape scale it.
    "volt_watt_in_per_unit_of_a_capped_pmpp": {
        "case.dss": PV_HEAD + PV.replace("Pmpp=1000", "Pmpp=1000 %Pmpp=60") + "New InvControl.VW mode=VOLTWATT "
                    "voltwatt_curve=vw VoltwattYAxis=PMPPPU\n" + PV_TAIL, "curves.dss": VW},
    "volt_watt_in_per_unit_of_pmpp_in_a_day": {
        "case.dss": PV_HEAD + "New Loadshape.sun npts=4 interval=1 mult=[0.2 0.9 1 0.5]\n"
                    + PV.replace("irradiance=1", "irradiance=0.8 %Pmpp=70 daily=sun") + "New InvControl.VW "
                    "mode=VOLTWATT voltwatt_curve=vw VoltwattYAxis=PMPPPU\n"
                    + PV_TAIL.replace("Solve", "Set mode=daily number=3\nSolve"), "curves.dss": VW},
    # A panel below the inverter's cut-out: its reactive power goes on (OpenDSS's default), as in
    # the source, which states no `VarFollowInverter`.
    "reactive_power_of_an_inverter_off": {
        "case.dss": PV_HEAD.replace("pu=1.05", "pu=1.0") + "New PVSystem.PV bus1=A phases=3 kv=13.8 kVA=1000 "
                    "Pmpp=150 kvar=300\n" + PV_TAIL, "curves.dss": ""},
    "harmonics_after_the_power_flow": {"case.dss": STUDY_HEAD + "Set mode=harmonics\nSolve\n", "codes.dss": CODES},
    "harmonics_with_switching": {"case.dss": STUDY_HEAD + "open Line.sw\nSet mode=harmonicT\nSolve\nclose Line.sw\n"
                                 "Solve\nopen Line.sw 2\nSolve\n", "codes.dss": CODES},
    "dynamics_after_the_power_flow": {"case.dss": DYNAMICS_HEAD + "Set mode=dynamics number=5 stepsize=0.001\nSolve\n",
                                      "codes.dss": CODES},
    # The mode given on the Solve line itself, or by a shortened option name, starts the study too.
    "harmonics_on_the_solve_line": {"case.dss": STUDY_HEAD + "Solve mode=harmonics\n", "codes.dss": CODES},
    "harmonics_on_the_solve_line_with_switching": {
        "case.dss": STUDY_HEAD + "open Line.sw\nSolve m=HarmonicT\nclose Line.sw\nSolve\n", "codes.dss": CODES},
    "dynamics_on_the_solve_line": {"case.dss": DYNAMICS_HEAD + "Solve mode=dynamic number=5 stepsize=0.001\n",
                                   "codes.dss": CODES},
    "dynamics_by_a_short_option_name": {
        "case.dss": DYNAMICS_HEAD + "Set mod=Dyn number=5 stepsize=0.001\nSolve\nSet mode=snap\nSolve\n",
        "codes.dss": CODES},
    "lat_long_coordinates": {"case.dss": LAT_LONG, "xy.csv": XY},
    # Elements edited after the power flow a study starts from, or between its solves; and a
    # snapshot edited and solved again, which OpenDSS solves with the edit.
    "harmonics_after_an_edit": {"case.dss": STUDY_HEAD + "Edit Load.ld kw=1500\nSet mode=harmonics\nSolve\n",
                                "codes.dss": CODES},
    "harmonics_edited_between_its_solves": {
        "case.dss": STUDY_HEAD + "Set mode=harmonics\nSolve\nEdit Load.lc kw=400\n~ kvar=80\nSolve\n",
        "codes.dss": CODES},
    "snapshot_edited_and_solved_again": {"case.dss": STUDY_HEAD + "Edit Load.ld kw=1500\nSet loadmult=0.8\nSolve\n",
                                         "codes.dss": CODES},
}

# The cases whose circuit holds the values of an edit after the power flow (the read says so): the
# source with those edits made before it, which the written power flow solves.
EDITED_BEFORE = "Set voltagebases"
AS_HELD = {
    "harmonics_after_an_edit": (STUDY_HEAD.replace(EDITED_BEFORE, "Edit Load.ld kw=1500\n" + EDITED_BEFORE)
                                + "Set mode=harmonics\nSolve\n", ["load.ld"]),
    "harmonics_edited_between_its_solves": (
        STUDY_HEAD.replace(EDITED_BEFORE, "Edit Load.lc kw=400 kvar=80\n" + EDITED_BEFORE)
        + "Set mode=harmonics\nSolve\nSolve\n", ["load.lc"]),
}

# OpenDSS's examples: the folder copied, its main script and the folder the read may take files from.
PUBLIC = {
    **{f"drc_{path.stem}": (INVERTERS, f"DRC/{path.name}", "") for path in sorted((INVERTERS / "DRC").glob("*.dss"))},
    "ieee_519_harmonics": (EXAMPLES / "HarmonicsTMode", "IEEE_519.DSS", None),
}
ROADS = ("read", "stored")
ALL = [*CASES, *PUBLIC]


def has_study(script):
    text = pathlib.Path(script).read_text(errors="replace")
    return any(re.match(STUDY_MODE, line, re.IGNORECASE) for line in text.splitlines())


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Every case read and written both ways, then all sources and writes solved by one engine
    process (whole, and up to the study): the solutions, the write reports and the read modules."""
    root = tmp_path_factory.mktemp("controls")
    sources, reports, modules = {}, {}, {}
    for name in ALL:
        folder = root / name / "source"
        if name in CASES:
            for file, text in CASES[name].items():
                (folder / file).parent.mkdir(parents=True, exist_ok=True)
                (folder / file).write_text(text)
            main, include_root = folder / "case.dss", None
        else:
            copied, script, within = PUBLIC[name]
            shutil.copytree(copied, folder)
            main = folder / script
            include_root = None if within is None else folder / within
        read = K._parse_path(str(main), include_root=str(include_root)) if include_root else K._parse_path(str(main))
        sources[name], modules[name] = main, read
        for road, module in zip(ROADS, (read, stored(read))):
            reports[name, road] = emit_folder(module, root / name / road)
    for name, (text, _) in AS_HELD.items():
        (root / name / "held").mkdir()
        (root / name / "held" / "case.dss").write_text(text)
        (root / name / "held" / "codes.dss").write_text(CODES)
    held = {name: root / name / "held" / "case.dss" for name in AS_HELD}
    scripts = [*sources.values(), *held.values(),
               *(root / name / road / "case.dss" for name in ALL for road in ROADS)]
    key = {str(script): script for script in scripts}
    whole, before = solve_all(scripts), solve_all(scripts, before_study=True)
    solved = {}
    for name in ALL:
        for road, path in (("source", sources[name]), *((r, root / name / r / "case.dss") for r in ROADS)):
            solved[name, road] = (whole[str(key[str(path)])], before[str(key[str(path)])])
    for name, path in held.items():
        solved[name, "held"] = (whole[str(path)], before[str(path)])
    return solved, reports, modules, sources


def worst_difference(source, written):
    """The largest node voltage difference per unit of the source's own base, over the same nodes."""
    for solution in (source, written):
        assert solution["error"] is None, solution["error"]
        assert solution["converged"]
    assert sorted(source["volts"]) == sorted(written["volts"])
    base = {n: v / source["vpu"][n] for n, v in source["volts"].items() if source["vpu"][n] > 0}
    return max(abs(source["volts"][n] - written["volts"][n]) / b for n, b in base.items())


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name", ALL)
def test_written_case_runs_and_solves_as_its_source(runs, name, road):
    solved, reports, _, sources = runs
    (source_whole, source_before), (written_whole, written_before) = solved[name, "source"], solved[name, road]
    assert reports[name, road]["fidelity"] == "canonical"
    # The whole script runs, study included, without error.
    assert source_whole["error"] is None and written_whole["error"] is None, written_whole["error"]
    if has_study(sources[name]):
        # A circuit edited after its power flow is written as the read holds it, with the edit.
        expected = solved[name, "held"][1] if name in AS_HELD else source_before
        assert worst_difference(expected, written_before) <= 1e-6
        # The study ran: the script ends in the mode its study left.
        assert written_whole["solution_mode"] == source_whole["solution_mode"]
    else:
        assert written_whole["mode"] == source_whole["mode"]
        assert worst_difference(source_whole, written_whole) <= 1e-6
    # Nothing the engine solves with is left out: no finding of a dropped control, curve or property.
    dropped = [d.message for d in reports[name, road]["diagnostics"] if d.code in (
        "EMIT.DSS.FIELD_DROPPED", "EMIT.DSS.EXTRAS_DROPPED") or (
        d.code == "EMIT.DSS.RECORD_DROPPED" and not d.message.startswith(("command `export", "command `show",
                                                                            "command `plot")))]
    assert dropped == []


def script_of(report):
    return next(a["data"].decode() for a in report["artifacts"] if a["name"].endswith("/case.dss"))


@pytest.mark.parametrize("road", ROADS)
def test_an_inverter_control_is_written_as_read_after_its_pv_system_and_curve(runs, road):
    _, reports, modules, _ = runs
    assert modules["volt_var_of_every_pv"].as_multiconductor_network().n_control_profiles() == 1
    lines = script_of(reports["volt_var_of_every_pv", road]).splitlines()
    curve = lines.index("New XYcurve.vv npts=4 yarray=(1.0 1.0 -1.0 -1.0) xarray=(0.5 0.95 1.05 1.5)")
    pv = next(i for i, line in enumerate(lines) if line.startswith("New PVSystem.PV "))
    control = lines.index("New InvControl.VV mode=VOLTVAR vvc_curve1=vv voltage_curvex_ref=rated")
    assert curve < pv < control


@pytest.mark.parametrize("road", ROADS)
def test_pv_system_properties_are_written_as_read(runs, road):
    _, reports, _, _ = runs
    line = next(line for line in script_of(reports["pv_properties_as_read", road]).splitlines()
                if line.startswith("New PVSystem.PV "))
    words = line.split()
    for written in ("effcurve=eff", "p-tcurve=pt", "temperature=60", "%cutin=35", "%cutout=30", "pfpriority=yes",
                    "wattpriority=yes", "varfollowinverter=no"):
        assert written in words
    # The priorities read are written once, in place of the writer's own.
    assert not any(word.lower().startswith(("wattpriority=no", "varfollowinverter=yes")) for word in words)
    drc = script_of(reports["drc_Daily_DRC_kVAlimitation_P-2", road])
    pv = next(line for line in drc.splitlines() if line.startswith("New PVSystem.PV "))
    assert {"daily=Irrad", "effcurve=Eff", "p-tcurve=FatorPvsT", "tdaily=Temp", "wattpriority=yes"} <= set(pv.split())


@pytest.mark.parametrize("road", ROADS)
def test_a_study_is_written_in_its_order_after_the_power_flow_it_starts_from(runs, road):
    _, reports, _, _ = runs
    assert script_of(reports["harmonics_with_switching", road]).splitlines()[-10:] == [
        "Set VoltageBases=[12.47]", "Calcvoltagebases", "Solve", "Open Line.sw", "Set mode=harmonicT", "Solve",
        "Close Line.sw", "Solve", "Open Line.sw 2", "Solve"]
    ieee = script_of(reports["ieee_519_harmonics", road]).splitlines()
    start = ieee.index("Set mode=harmonicT")
    assert ieee[start - 1] == "Solve"
    assert ieee[start:] == ["Set mode=harmonicT", "Solve", "Open Line.SW_3", "Solve", "Open Line.SW_2", "Solve"]
    # The circuit is the one the first power flow solved: the switches the study opens are closed.
    assert not any(line.startswith("New SwtControl.SW_3_state") and "Action=open" in line for line in ieee)
    messages = [d.message for d in reports["ieee_519_harmonics", road]["diagnostics"]]
    assert messages == ["command `export monitor MPCC` is not regenerated in canonical dss output",
                        "command `show monitor MPCC` is not regenerated in canonical dss output"]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name, study", [
    ("harmonics_on_the_solve_line", ["Solve mode=harmonics"]),
    ("harmonics_on_the_solve_line_with_switching", ["Open Line.sw", "Solve m=HarmonicT", "Close Line.sw", "Solve"]),
    ("dynamics_on_the_solve_line", ["Solve mode=dynamic number=5 stepsize=0.001"]),
    ("dynamics_by_a_short_option_name", ["Set mod=Dyn", "Set number=5", "Set stepsize=0.001", "Solve",
                                         "Set mode=snap", "Solve"])])
def test_a_mode_set_on_the_solve_line_or_by_a_short_name_starts_the_study(runs, name, study, road):
    """The study follows the power flow's Solve, its mode in its place; the circuit is the one the
    power flow solved (the switch the study opens is closed), and nothing is reported left out."""
    _, reports, _, _ = runs
    lines = script_of(reports[name, road]).splitlines()
    assert lines[-len(study) - 1:] == ["Solve", *study]
    assert not any(line.lower().startswith(("set mod", "open ", "close ")) for line in lines[:-len(study)])
    assert [d.message for d in reports[name, road]["diagnostics"] if d.code == "EMIT.DSS.RECORD_DROPPED"] == []


def test_lat_long_coordinates_are_read_as_geographic_longitude_and_latitude(runs):
    solved, reports, modules, _ = runs
    document = json.loads(modules["lat_long_coordinates"]._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert document["geo"] == {"space": "geographic", "kind": "source"}
    located = {bus["id"]: (bus["location"]["x"], bus["location"]["y"]) for bus in document["buses"]}
    assert located == {"s": (-75.2, 40.1), "b": (-75.31, 40.25)}
    assert not [d for d in modules["lat_long_coordinates"].diagnostics if d.code == "READ.DSS.COORDINATE_SPACE_UNKNOWN"]
    for road in ROADS:
        files = {a["name"].split("/", 1)[1]: a["data"].decode() for a in reports["lat_long_coordinates", road]["artifacts"]}
        assert "LatLongCoords buscoords.csv" in files["case.dss"].splitlines()
        assert files["buscoords.csv"] == "s,40.1,-75.2\nb,40.25,-75.31\n"


def test_lat_long_coordinates_agree_with_the_engine(tmp_path):
    folder = tmp_path / "source"
    folder.mkdir()
    (folder / "case.dss").write_text(LAT_LONG)
    (folder / "xy.csv").write_text(XY)
    written = tmp_path / "written"
    emit_folder(stored(K._parse_path(str(folder / "case.dss"))), written)
    from dss_engine import run
    engine = r"""
import json, os, sys
import opendssdirect as dss
out = {}
for path in sys.argv[1:]:
    os.chdir(os.path.dirname(path))
    dss.Text.Command("Clear")
    dss.Text.Command(f"Redirect [{path}]")
    coords = {}
    for bus in dss.Circuit.AllBusNames():
        dss.Circuit.SetActiveBus(bus)
        coords[bus] = [dss.Bus.X(), dss.Bus.Y()]
    out[path] = coords
print(json.dumps(out))
"""
    coords = run(engine, folder / "case.dss", written / "case.dss")
    assert coords[str(folder / "case.dss")] == coords[str(written / "case.dss")] == {
        "s": [-75.2, 40.1], "b": [-75.31, 40.25]}


@pytest.mark.parametrize("where", ["outside the folder", "not supplied"])
def test_a_coordinate_file_the_read_left_out_leaves_no_exact_claim(tmp_path, where):
    if where == "outside the folder":
        (tmp_path / "case").mkdir()
        (tmp_path / "case" / "case.dss").write_text(LAT_LONG.replace("xy.csv", "../xy.csv"))
        (tmp_path / "xy.csv").write_text(XY)
        module = K._parse_path(str(tmp_path / "case" / "case.dss"))
    else:
        module = K._parse_memory(LAT_LONG.encode(), "case.dss")
    assert any(d.code.startswith("READ.DSS.INCLUDE") for d in module.diagnostics)
    assert module._emit_memory("dss")["fidelity"] == "canonical"


@pytest.mark.parametrize("change", ["reactive limits", "resources", "none"])
def test_a_control_changed_after_the_read_is_written_from_its_values(tmp_path, change):
    """The InvControl text kept with a profile stands for the profile as read. Once the profile's
    values or the resources it controls change (in the module document here), the write works from
    the typed values and says the kept text is not written: with its reactive limits set to zero
    OpenDSS solves the PV system as the source with a zero curve, with no resource left under it as
    the source without its control. Unchanged, and through the network value and back, the kept text
    is written and the control solves as read."""
    source = tmp_path / "source"
    source.mkdir()
    for file, text in CASES["volt_var_listed"].items():
        (source / file).write_text(text)
    # What the written control must do: give no reactive power (the source with a zero curve, or
    # the source without its control).
    uncontrolled = source / "uncontrolled.dss"
    if change == "reactive limits":
        (source / "zero.dss").write_text(VV.replace("1.0 1.0 -1.0 -1.0", "0 0 0 0"))
        uncontrolled.write_text(CASES["volt_var_listed"]["case.dss"].replace("curves.dss", "zero.dss"))
    else:
        uncontrolled.write_text(PV_HEAD + PV + PV_TAIL)
    read = K._parse_path(str(source / "case.dss"))
    document = json.loads(read._serialize_memory()["artifacts"][0]["data"])
    data = document["value"]["data"]
    if change == "reactive limits":
        data["control_profiles"][0]["volt_var"]["q_limits"] = [0.0, 0.0]
    elif change == "resources":
        data["ibrs"][0]["control_profile"] = None
    modules = [K._deserialize_memory(json.dumps(document).encode())]
    if change == "none":
        modules.append(K.from_multiconductor_network(read.as_multiconductor_network()))
    for number, module in enumerate(modules):
        report = emit_folder(module, tmp_path / f"written{number}")
        written = tmp_path / f"written{number}" / "case.dss"
        solved = solve_all([source / "case.dss", uncontrolled, written])
        kept = "New InvControl.VV " in written.read_text()
        reported = [d.message for d in report["diagnostics"] if d.message.startswith("control_profile VV:")]
        assert kept == (change == "none")
        assert reported == ([] if kept else ["control_profile VV: its values or resources changed after the read; "
                                             "written from its typed values, not as the InvControl read (what that "
                                             "held beyond them is dropped)"])
        reference = solved[str(source / "case.dss")] if kept else solved[str(uncontrolled)]
        assert worst_difference(reference, solved[str(written)]) <= 1e-6
        # The control matters: the source with it solves otherwise than without.
        assert worst_difference(solved[str(source / "case.dss")], solved[str(uncontrolled)]) > 1e-3


def test_options_given_on_the_power_flow_solve_line_are_reported():
    """The canonical script solves the power flow with its own `Solve`: options the source gave on
    that line (a daily run here) are named as not regenerated, never lost without a word."""
    script = LAT_LONG.replace("LatLongCoords xy.csv\n", "").replace("Solve\n", "Solve mode=daily number=3\n")
    report = stored(K._parse_memory(script.encode(), "case.dss"))._emit_memory("dss")
    assert [d.message for d in report["diagnostics"] if d.code == "EMIT.DSS.RECORD_DROPPED"] == [
        "command `solve mode=daily number=3` is not regenerated in canonical dss output"]


@pytest.mark.parametrize("name", ALL)
def test_an_element_edited_after_the_power_flow_a_study_starts_from_is_reported(runs, name):
    """The read names each object a statement edits after the power flow its study starts from (its
    values in the network are those after the edit), in the module and in its module document; a
    snapshot solved again after an edit is the circuit OpenDSS solves last, and is not reported."""
    _, _, modules, _ = runs
    for module in (modules[name], stored(modules[name])):
        edited = [d.message for d in module.diagnostics if "edited after the power flow" in d.message]
        if name not in AS_HELD:
            assert edited == []
            continue
        assert len(edited) == 1
        assert edited[0].startswith(f"object {AS_HELD[name][1][0]} is edited after the power flow the study starts "
                                    "from; the network holds its values after the edit")


DAILY_HEAD = STUDY_HEAD.replace("Set voltagebases", "Set mode=daily stepsize=1h number=1\nSet voltagebases")


@pytest.mark.parametrize("tail, solves, merged", [
    # Each daily solve moves on an hour: the edits between them cannot all stand in one circuit.
    ("Edit Load.ld kw=3000\nSolve\nEdit Vsource.source pu=0.95\nSolve\n", 3, ["edit load.ld", "edit vsource.source"]),
    ("Open Line.sw\nSet loadmult=0.5\nSolve\nClose Line.sw\nSolve\n", 3,
     ["open Line.sw", "close Line.sw", "set loadmult=0.5"]),
    ("Edit Load.ld kw=3000\nSolve\n", 2, ["edit load.ld"]),
    # The solves before a study's power flow too.
    ("Open Line.sw\nSolve\nSet mode=harmonics\nSolve\n", 2, ["open Line.sw"]),
    # Solved again with nothing between: the write still solves once.
    ("Solve\n", 2, []),
    # Solved once, nothing is merged.
    ("", 1, None),
    # What a snapshot adds between its solves, and the voltage bases set again, change no state the
    # circuit had: only a stepping mode names them.
    ("New Load.l2 bus1=c kv=12.47 kw=100 kvar=20\nSet voltagebases=[12.47]\nCalcv\nSolve\n", 2,
     ["edit load.l2", "set voltagebases=\"12.47\""]),
])
@pytest.mark.parametrize("mode", ["daily", "snapshot"])
def test_solves_with_statements_between_them_are_named_as_merged(tmp_path, tail, solves, merged, mode):
    """A script that solves again after its first power flow, in any mode, with edits, state
    commands or options between the solves, is read into one circuit: the read names the statements
    merged, on both roads, and says which state the network holds; a snapshot solved again with no
    state changed between is the circuit of its last solve, and is not named. The write is one that
    OpenDSS runs, and solves as the source where its last solve is that circuit's."""
    head = DAILY_HEAD if mode == "daily" else STUDY_HEAD
    source = tmp_path / "source"
    source.mkdir()
    (source / "case.dss").write_text(head + tail)
    (source / "codes.dss").write_text(CODES)
    read = K._parse_path(str(source / "case.dss"))
    expected = merged
    if mode == "snapshot" and merged is not None:
        expected = [m for m in merged if m not in ("edit load.l2", "set voltagebases=\"12.47\"")] or None
    written = []
    for road, module in zip(ROADS, (read, stored(read))):
        found = [d for d in module.diagnostics if d.message.startswith("the script solves ")]
        if expected is None:
            assert found == []
        else:
            assert [d.code for d in found] == ["READ.DSS.VALUE_UNSUPPORTED"]
            in_mode = "in a mode that moves on at each solve" if mode == "daily" else "in snapshot mode"
            head = f"the script solves {solves} times {in_mode}; "
            once = "once in that mode" if mode == "daily" else "once"
            assert found[0].message == (head + ", ".join(f"`{m}`" for m in expected) + " between its solves " + (
                "is" if len(expected) == 1 else "are") + " merged: the network holds one circuit, as the last "
                f"statement left it, which a write solves {once}" if expected else
                head + f"the network holds its circuit, which a write solves {once}")
        emit_folder(module, tmp_path / road)
        written.append(tmp_path / road / "case.dss")
    scripts = [source / "case.dss", *written]
    whole, before = solve_all(scripts), solve_all(scripts, before_study=True)
    for path in written:
        assert whole[str(path)]["error"] is None, whole[str(path)]["error"]
        # No load follows a shape here: each hour solves the same circuit.
        assert worst_difference(before[str(source / "case.dss")], before[str(path)]) <= 1e-6
