"""What the OpenDSS writer writes, OpenDSS compiles and solves as the source: kept objects written
before what names them, the data files a script names carried beside it, switches that take a
line code after switch=y, injections between any two conductors, transformer codes with values
stated after them (OpenDSS's auto-transformer examples among them), a name used in another letter
case, one-phase sources given by short-circuit values and ZIP loads through a PMD document. Each
case is read, written by `emit("dss")` of the read module and of its module document read back,
and solved by OpenDSSDirect.py beside the source."""

import json
import pathlib
import struct
import tempfile

import pytest

import dss_engine
import kelvane._kelvane as native
from dss_engine import emit_folder, solve_all, stored, worst_difference
from test_dss_transformer_codes import generated_script

K = native._KelModule

HEAD = "Clear\nNew Circuit.c basekv=12.47 pu=1.0 bus1=src\n"
LINE = "New Line.l1 bus1=src.1.2.3 bus2=b.1.2.3 phases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 length=1 units=km\n"
LOAD = "New Load.ld bus1=b phases=3 kv=12.47 kw=100 kvar=50"
BASES = "Set voltagebases=[12.47]\nCalcvoltagebases\n"
SHAPE = "npts=3 interval=1"

# A four-wire feeder whose neutral (conductor 4) is grounded at the source only.
FOUR_WIRE = ("Clear\nNew Circuit.c phases=3 basekv=0.4 bus1=s MVASC1=1e8 MVASC3=1e8\n"
             "New Linecode.z4 units=km nphases=4 rmatrix=(0.23 | 0.06 0.23 | 0.06 0.06 0.23 | 0.06 0.06 0.06 0.23) "
             "xmatrix=(0.88 | 0.54 0.88 | 0.48 0.52 0.88 | 0.45 0.48 0.54 0.88) cmatrix=(0 | 0 0 | 0 0 0 | 0 0 0 0)\n"
             "New Line.l1 bus1=s.1.2.3.0 bus2=b.1.2.3.4 linecode=z4 length=1 units=km\n"
             "New Load.base phases=3 bus1=b.1.2.3.4 kv=0.4 kw=9 pf=0.95\n")
FOUR_WIRE_BASES = "Set voltagebases=[0.4]\nCalcvoltagebases\n"

SWITCHED = "Clear\nNew Circuit.c basekv=0.4 bus1=s\n"
SWITCHED_LOAD = "New Load.ld bus1=b kv=0.4 kw=30 kvar=10\nSet voltagebases=[0.4]\nCalcvoltagebases\n"
SEQUENCE_CODE = "New Linecode.lc nphases=3 r1=0.2 x1=0.3 r0=0.5 x0=0.9 c1=3 c0=1 units=km\n"
MATRIX_CODE = ("New Linecode.m nphases=3 rmatrix=(0.3 | 0.1 0.3 | 0.1 0.12 0.3) "
               "xmatrix=(0.5 | 0.2 0.5 | 0.2 0.22 0.5) units=km\n")


def one(script):
    return {"case.dss": script}


# Each kept class named by its user, defined before the user or after it (an Edit names it then).
KEPT_OBJECTS = {
    "loadshape_before": one(HEAD + f"New Loadshape.ls1 {SHAPE} mult=(0.5 1.0 0.8)\n" + LINE + LOAD + " yearly=ls1\n" + BASES),
    "loadshape_after": one(HEAD + LINE + LOAD + f"\nNew Loadshape.ls1 {SHAPE} mult=(0.5 1.0 0.8)\n"
                           "Edit Load.ld daily=ls1 duty=ls1\n" + BASES),
    "growthshape_after": one(HEAD + LINE + LOAD + "\nNew Growthshape.g1 npts=2 year=[1 2] mult=[1.0 1.05]\n"
                             "Edit Load.ld growth=g1\n" + BASES),
    "spectrum_after": one(HEAD + LINE + LOAD + "\nNew Spectrum.s1 NumHarm=2 harmonic=(1 3) %mag=(100 10) angle=(0 0)\n"
                          "Edit Load.ld spectrum=s1\n" + BASES),
    "xfmrcode_before": one(HEAD + "New XfmrCode.xc phases=3 windings=2 conns=[wye wye] kVs=[12.47 0.48] "
                           "kVAs=[500 500] XHL=5 %Rs=[0.5 0.5]\n" + LINE + "New Transformer.t1 XfmrCode=xc Buses=[b lv]\n"
                           "New Load.lv bus1=lv phases=3 kv=0.48 kw=100 kvar=30\n"
                           "Set voltagebases=[12.47 0.48]\nCalcvoltagebases\n"),
    "xycurve_after": one(HEAD + LINE + "New Storage.st bus1=b phases=3 kv=12.47 kwrated=100 kwhrated=400 kw=-50\n"
                         "New XYcurve.eff npts=2 xarray=[0.1 1] yarray=[0.9 0.95]\nEdit Storage.st effcurve=eff\n" + BASES),
    "tshape_named_by_pvsystem": one(HEAD + LINE + LOAD + f"\nNew TShape.t1 {SHAPE} temp=[25 30 35]\n"
                                    "New PVSystem.pv bus1=b phases=3 kv=12.47 kva=50 pmpp=50 irradiance=1 Tyearly=t1\n"
                                    + BASES),
    "priceshape_option": one(HEAD + f"New PriceShape.p1 {SHAPE} price=[1 2 3]\n" + LINE + LOAD +
                             "\nSet pricecurve=p1\n" + BASES),
    "tcc_curve_after": one(HEAD + LINE + LOAD + "\nNew Fuse.f1 MonitoredObj=Line.l1 SwitchedObj=Line.l1\n"
                           "New TCC_Curve.tc npts=2 C_array=[1 2] T_array=[1 0.5]\nEdit Fuse.f1 fusecurve=tc\n" + BASES),
    "controls_and_meters": one(HEAD + LINE + LOAD + "\nNew Capacitor.c1 bus1=b phases=3 kvar=300 kv=12.47\n"
                               "New CapControl.cc element=Line.l1 capacitor=c1 type=voltage on=120 off=125 ptratio=60\n"
                               "New Monitor.m1 element=Line.l1\nNew EnergyMeter.e1 element=Line.l1\n" + BASES),
}

CURVE = "0.5\n1.0\n0.7\n"
DATA_FILES = {
    "beside_the_script": {"case.dss": HEAD + f"New Loadshape.ls1 {SHAPE} mult=(file=shape.csv)\n" + LINE + LOAD +
                          " yearly=ls1\n" + BASES, "shape.csv": CURVE},
    "in_a_subfolder": {"case.dss": HEAD + f"New Loadshape.ls1 {SHAPE} mult=(file=profiles/shape.csv) "
                       "qmult=(file=profiles/q.csv)\n" + LINE + LOAD + " yearly=ls1\n" + BASES,
                       "profiles/shape.csv": CURVE, "profiles/q.csv": "0.1\n0.2\n0.3\n"},
    "named_from_a_redirected_script": {
        "case.dss": HEAD + "Redirect shapes/shapes.dss\n" + LINE + LOAD + " yearly=ls1\n" + BASES,
        "shapes/shapes.dss": f"New Loadshape.ls1 {SHAPE} mult=(file=shape.csv)\n"
                             f"New Loadshape.ls2 {SHAPE} csvfile=..\\top.csv\n",
        "shapes/shape.csv": CURVE, "top.csv": "0.2\n0.3\n0.4\n"},
    "csv_single_and_double_files": {
        "case.dss": HEAD + f"New Loadshape.a {SHAPE} csvfile=a.csv\nNew Loadshape.s {SHAPE} sngfile=s.sng\n"
                    f"New Loadshape.d {SHAPE} mult=(dblfile=d.dbl)\nNew XYcurve.xy npts=3 csvfile=xy.csv\n" + LINE +
                    LOAD + " yearly=s daily=d duty=a\n" + BASES,
        "a.csv": "0.3\n0.6\n0.9\n", "s.sng": struct.pack("<3f", 0.25, 0.5, 0.75),
        "d.dbl": struct.pack("<3d", 0.1, 0.2, 0.3), "xy.csv": "0,1\n0.5,0.9\n1,0.8\n"},
}

SWITCHES = {
    "code_after_switch": one(SWITCHED + SEQUENCE_CODE + "New Line.sw bus1=s bus2=b length=1 switch=y linecode=lc "
                             "units=km\n" + SWITCHED_LOAD),
    "code_and_length_after_switch": one(SWITCHED + SEQUENCE_CODE + "New Line.sw bus1=s bus2=b switch=y linecode=lc "
                                        "length=20 units=m\n" + SWITCHED_LOAD),
    "code_before_switch": one(SWITCHED + SEQUENCE_CODE + "New Line.sw bus1=s bus2=b linecode=lc length=1 units=km "
                              "switch=y\n" + SWITCHED_LOAD),
    "one_phase_code_after_switch": one(SWITCHED + "New Linecode.l1 nphases=1 r1=0.2 x1=0.3 units=km\n"
                                       "New Line.sw bus1=s.1 bus2=b.1 phases=1 switch=y linecode=l1 length=3 units=m\n"
                                       "New Load.ld bus1=b.1 phases=1 kv=0.23 kw=10 kvar=3\n"
                                       "Set voltagebases=[0.4]\nCalcvoltagebases\n"),
    "matrix_code_after_switch": one(SWITCHED + MATRIX_CODE + "New Line.sw bus1=s bus2=b switch=y linecode=m length=2 "
                                    "units=m\n" + SWITCHED_LOAD),
    "r1_after_switch": one(SWITCHED + "New Line.sw bus1=s bus2=b switch=y r1=0.01 x1=0.02 r0=0.03 x0=0.04 c1=0 c0=0\n"
                           + SWITCHED_LOAD),
    "r1_before_switch": one(SWITCHED + "New Line.sw bus1=s bus2=b r1=0.01 x1=0.02 length=3 switch=y\n" + SWITCHED_LOAD),
}


def injection(kind, phases, nodes, conn=""):
    kv = 0.4 if phases > 1 or nodes in ("1.2", "2.3", "3.1") else 0.23
    connection = f" conn={conn}" if conn else ""
    if kind == "pvsystem":
        element = (f"New PVSystem.x phases={phases}{connection} bus1=b.{nodes} kv={kv} kva={5 * phases} "
                   f"pmpp={4 * phases} pf=1")
    else:
        element = f"New Generator.x phases={phases}{connection} bus1=b.{nodes} kv={kv} kw={4 * phases} pf=0.95"
    return one(FOUR_WIRE + element + "\n" + FOUR_WIRE_BASES)


INJECTIONS = {}
for _kind in ("pvsystem", "generator"):
    for _nodes in ("1", "1.0", "1.4", "2.4", "4.2", "1.2", "2.3", "3.1"):
        INJECTIONS[f"{_kind}_one_phase_{_nodes}"] = injection(_kind, 1, _nodes)
    INJECTIONS[f"{_kind}_one_phase_delta_1.2"] = injection(_kind, 1, "1.2", "delta")
    for _nodes in ("1.2", "2.3.4", "1.3.4"):
        INJECTIONS[f"{_kind}_two_phase_{_nodes}"] = injection(_kind, 2, _nodes)
    INJECTIONS[f"{_kind}_three_phase_4"] = injection(_kind, 3, "1.2.3.4")


def included(script, load):
    """The script with its load in a file of its own: a script with an include is written from
    the value on both roads."""
    return {"case.dss": script + "Redirect load.dss\n" + "Set voltagebases=[11 4]\nCalcvoltagebases\n",
            "load.dss": load + "\n"}


CODE_HEAD = ("Clear\nNew Circuit.c basekv=11 bus1=s\n"
             "New XfmrCode.tx phases=1 windings=2 kvs=[11 4] kvas=[500 500] xhl=5 %noloadloss=0.2 %imag=0.8 "
             "maxtap=1.2 wdg=2 %r=0.4\n")
CODE_LOAD = "New Load.ld phases=1 bus1=b.1 kv=2.3 kw=74 kvar=41"
CODE_USER = "New Transformer.t1 buses=[s.1 b.1] xfmrcode=tx"
# What a transformer states after its code stands: OpenDSS applies the code where it is named.
TRANSFORMER_CODES = {
    "taps_after": included(CODE_HEAD + CODE_USER + " taps=[1.05 0.95]\n", CODE_LOAD),
    "impedances_and_losses_after": included(
        CODE_HEAD + CODE_USER + " %Rs=[1 1.5] xhl=7 %noloadloss=0.5 %imag=1.5\n", CODE_LOAD),
    "voltages_after": included(CODE_HEAD + CODE_USER + " kvs=[11 4.16] kvas=[400 400]\n", CODE_LOAD),
    "winding_edit_after": included(CODE_HEAD + CODE_USER + "\n~ wdg=2 tap=0.97 %r=0.9\n", CODE_LOAD),
    "batchedit_after": included(CODE_HEAD + CODE_USER + "\nNew Transformer.t2 buses=[s.1 c.1] xfmrcode=tx\n"
                                "BatchEdit Transformer..* %noloadloss=0 %imag=0 xhl=6\n",
                                CODE_LOAD + "\nNew Load.lc phases=1 bus1=c.1 kv=2.3 kw=50 kvar=20"),
    # A code taken later sets the losses the earlier one stated, to its own or to none.
    "another_code_later": included(CODE_HEAD + "New XfmrCode.lossy phases=1 windings=2 kvs=[11 4] kvas=[500 500] "
                                   "xhl=5 %noloadloss=4 %imag=9\n"
                                   "New XfmrCode.plain phases=1 windings=2 kvs=[11 4] kvas=[500 500] xhl=6\n"
                                   "New Transformer.t1 buses=[s.1 b.1] xfmrcode=lossy\n"
                                   "Edit Transformer.t1 xfmrcode=plain taps=[1 0.98]\n", CODE_LOAD),
    # (OpenDSS's like= of a code leaves %imag out: the code copied here states none.)
    "code_copied_by_like": included(CODE_HEAD.replace(" %imag=0.8", "") + "New XfmrCode.ty like=tx xhl=6\n"
                                    "New Transformer.t1 buses=[s.1 b.1] xfmrcode=ty taps=[1 0.97]\n", CODE_LOAD),
}

# A quoted name with a blank, used in another letter case: OpenDSS reads one object.
NAMES = {
    "linecode_in_another_case": {
        "case.dss": "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
                    'New "LineCode.my code" nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\n'
                    'New Line.l1 bus1=s bus2=b linecode="My Code" length=1 units=km\n'
                    "Redirect lines.dss\n" + BASES,
        "lines.dss": 'New Line.l2 bus1=b bus2=c linecode="MY CODE" length=2 units=km\n'
                     "New Load.ld bus1=c kv=12.47 kw=1000 kvar=300\n"},
    # Kept controls and meters name the element as the script writes it.
    "elements_named_by_kept_objects": {
        "case.dss": "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
                    'New "Transformer.my xf" phases=3 windings=2 buses=[s b] kvs=[12.47 12.47] kvas=[5000 5000] '
                    "xhl=1\n"
                    'New RegControl.r1 transformer="My XF" winding=2 vreg=126 band=2 ptratio=60\n'
                    'New "Line.my line" bus1=b bus2=c r1=0.3 x1=0.6 length=2 units=km\n'
                    'New EnergyMeter.m1 element="Line.MY LINE" terminal=1\n'
                    "Redirect load.dss\n" + BASES,
        "load.dss": "New Load.ld bus1=c kv=12.47 kw=3000 kvar=1000\n"},
}

ONE_PHASE = "Clear\nNew Circuit.c basekv=79.67 pu=1.0 phases=1 bus1=s {}\n"
ONE_PHASE_LOAD = "New Load.ld phases=1 bus1=s.1 kv=79.67 kw=50000 kvar=5000"
# A one-phase source solves on (2 Z1 + Z0) / 3 when short-circuit values state it, on Z1 alone
# when ohms or per-unit values do.
ONE_PHASE_SOURCES = {
    "currents": "Isc3=40000 Isc1=40000 x1r1=10 x0r0=10",
    "currents_apart": "Isc3=40000 Isc1=30000 x1r1=8 x0r0=4",
    "powers": "MVAsc3=3000 MVAsc1=2000 x1r1=10 x0r0=10",
    "ohms": "r1=0.1 x1=1 r0=0.3 x0=3",
    "per_unit": "puz1=[0.01 0.1] puz0=[0.03 0.3] basemva=100",
    "powers_after_ohms": "r1=0.1 x1=1 r0=0.3 x0=3\nEdit Vsource.source mvasc3=3000 mvasc1=2500",
    "currents_after_powers": "mvasc3=3000 mvasc1=2000\nEdit Vsource.source isc3=30000",
}
SOURCES = {name: {"case.dss": ONE_PHASE.format(stated) + "Redirect load.dss\nSet voltagebases=[138]\n"
                  "Calcvoltagebases\n", "load.dss": ONE_PHASE_LOAD + "\n"}
           for name, stated in ONE_PHASE_SOURCES.items()}

# Generated scripts of codes of one and three phases, two and three windings, transformers naming
# them with values before and after, codes edited between uses and a transformer taking another
# code. (OpenDSS's like= of a transformer leaves %imag out: the codes here state none.)
GENERATED_CODES = {
    f"generated_{seed}": {"case.dss": generated_script(seed).replace(" %imag=0.5", "") + "Redirect load.dss\n"
                          "Set voltagebases=[12.47]\nCalcvoltagebases\n",
                          "load.dss": "New Load.s bus1=s kv=12.47 kw=10\n"}
    for seed in range(24)}

PUBLIC = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss"
AUTOTRANS = {path.stem: one(path.read_text()) for path in sorted((PUBLIC / "autotrans").glob("*.dss"))}
# Split-phase services: one-phase transformers with a delta winding, centre-tapped secondaries.
TIA_LV = {path.stem: one(path.read_text()) for path in sorted((PUBLIC / "tia_lv").glob("*.dss"))}

VARIANTS = {**{f"kept_{k}": v for k, v in KEPT_OBJECTS.items()}, **{f"file_{k}": v for k, v in DATA_FILES.items()},
            **{f"switch_{k}": v for k, v in SWITCHES.items()}, **INJECTIONS,
            **{f"code_{k}": v for k, v in {**TRANSFORMER_CODES, **GENERATED_CODES}.items()},
            **{f"name_{k}": v for k, v in NAMES.items()},
            **{f"source_{k}": v for k, v in SOURCES.items()}, **{f"autotrans_{k}": v for k, v in AUTOTRANS.items()},
            **{f"tia_lv_{k}": v for k, v in TIA_LV.items()}}
ROADS = ("read", "stored")


def write_files(folder, files):
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, bytes):
            path.write_bytes(data)
        else:
            path.write_text(data)


@pytest.fixture(scope="module")
def solved(tmp_path_factory):
    """Every variant written both ways, all solved by one engine process: the solutions and the
    write reports, by variant and road."""
    root = tmp_path_factory.mktemp("variants")
    scripts, reports = [], {}
    for name, files in VARIANTS.items():
        write_files(root / name / "source", files)
        source = root / name / "source" / "case.dss"
        read = K._parse_path(str(source))
        scripts.append(source)
        for road, module in zip(ROADS, (read, stored(read))):
            reports[name, road] = emit_folder(module, root / name / road)
            scripts.append(root / name / road / "case.dss")
    solutions = solve_all(scripts)
    return {(path.parts[-3], path.parts[-2]): solutions[str(path)] for path in scripts}, reports


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name", VARIANTS)
def test_written_variant_solves_as_its_source(solved, name, road):
    solutions, _ = solved
    source, written = solutions[name, "source"], solutions[name, road]
    assert source["converged"] and written["converged"]
    assert worst_difference(source, written) <= 1e-6
    assert source["shapes"] == written["shapes"]


B1 = (HEAD + f"New Loadshape.ls1 {SHAPE} mult=(0.5 1.0 0.8)\n" + LINE + LOAD + " yearly=ls1\n")


def test_a_shape_is_written_before_the_load_that_names_it():
    report = stored(K._parse_memory(B1.encode(), "case.dss"))._emit_memory("dss")
    script = report["artifacts"][0]["data"].decode().splitlines()
    shape = script.index("New loadshape.ls1 npts=3 interval=1 mult=(0.5 1.0 0.8)")
    load = next(i for i, line in enumerate(script) if line.startswith("New Load.ld "))
    circuit = next(i for i, line in enumerate(script) if line.startswith("New Circuit."))
    assert shape < circuit < load
    assert [d.code for d in report["diagnostics"]] == []


def test_a_reference_the_script_does_not_define_is_named_once():
    document = json.loads(K._parse_memory(B1.encode(), "case.dss")._serialize_memory()["artifacts"][0]["data"])
    document["value"]["data"]["untyped"] = []
    report = K._deserialize_memory(json.dumps(document).encode())._emit_memory("dss")
    assert [(d.code, d.message) for d in report["diagnostics"]] == [
        ("EMIT.DSS.FIELD_DROPPED", "load ld: `yearly` names loadshape `ls1`, which the script does not define")]


def files_of(report):
    return {a["name"].split("/", 1)[1]: a["data"] for a in report["artifacts"]}


def test_data_files_travel_in_the_module_document_and_out_beside_the_script(tmp_path):
    write_files(tmp_path / "case", DATA_FILES["named_from_a_redirected_script"])
    read = K._parse_path(str(tmp_path / "case" / "case.dss"))
    assert {s["id"] for s in json.loads(read._serialize_memory()["artifacts"][0]["data"])["sources"]} >= {
        "shapes/shape.csv", "top.csv"}
    for module in (read, stored(read)):
        report = module._emit_memory("dss")
        assert report["fidelity"] == "canonical" and not report["diagnostics"]
        files = files_of(report)
        assert files["shapes/shape.csv"] == CURVE.encode() and files["top.csv"] == b"0.2\n0.3\n0.4\n"
        script = files["case.dss"].decode()
        assert "mult=(file=shapes/shape.csv)" in script and "csvfile=top.csv" in script


@pytest.mark.parametrize("define, mult", [
    ("", "(file=shape.csv)"),
    ("", "[file=shape.csv]"),
    ("", "{sngfile=shape.sng}"),
    ('Var @m="file=shape.csv"\n', "@m"),
    ("Var @m={file=shape.csv}\n", "@m"),
])
def test_an_array_file_is_found_however_the_value_is_written(define, mult, tmp_path):
    # The file of a redirected script, named inside brackets or by a variable's text, is read
    # from beside that script and named from the case folder.
    name = "shape.sng" if "sng" in mult else "shape.csv"
    data = struct.pack("<3f", 0.25, 0.5, 0.75) if name.endswith(".sng") else CURVE.encode()
    write_files(tmp_path / "case", {
        "case.dss": HEAD + "Redirect shapes/shapes.dss\n" + LINE + LOAD + " yearly=ls1\n" + BASES,
        "shapes/shapes.dss": define + f"New Loadshape.ls1 {SHAPE} mult={mult}\n", f"shapes/{name}": data})
    read = K._parse_path(str(tmp_path / "case" / "case.dss"))
    document = json.loads(read._serialize_memory()["artifacts"][0]["data"])
    assert f"shapes/{name}" in {s["id"] for s in document["sources"]}
    (shape,) = [o for o in document["value"]["data"]["untyped"] if o["name"] == "ls1"]
    assert f"=shapes/{name}" in json.dumps(shape)
    assert files_of(stored(read)._emit_memory("dss"))[f"shapes/{name}"] == data


def test_binary_data_files_are_carried_byte_for_byte(tmp_path):
    write_files(tmp_path / "case", DATA_FILES["csv_single_and_double_files"])
    files = files_of(stored(K._parse_path(str(tmp_path / "case" / "case.dss")))._emit_memory("dss"))
    assert files["s.sng"] == DATA_FILES["csv_single_and_double_files"]["s.sng"]
    assert files["d.dbl"] == DATA_FILES["csv_single_and_double_files"]["d.dbl"]


OUTSIDE = (HEAD + f"New Loadshape.out {SHAPE} mult=(file=../outside.csv)\n"
           f"New Loadshape.gone {SHAPE} mult=(file=missing.csv)\n" + LINE + LOAD + " yearly=out daily=gone\n")


def test_a_data_file_outside_the_root_or_missing_is_named_and_nothing_claims_an_exact_write(tmp_path):
    (tmp_path / "case").mkdir()
    (tmp_path / "case" / "case.dss").write_text(OUTSIDE)
    (tmp_path / "outside.csv").write_text(CURVE)
    read = K._parse_path(str(tmp_path / "case" / "case.dss"))
    found = [(d.code, d.message.split(": ", 1)[1]) for d in read.diagnostics if d.code.startswith("READ.DSS.INCLUDE")]
    assert found == [("READ.DSS.INCLUDE_REFUSED", "data file ../outside.csv: refused; include escapes the case directory"),
                     ("READ.DSS.INCLUDE_LOAD_FAILED",
                      "data file missing.csv: cannot open referenced file `missing.csv`: No such file or directory")]
    for module in (read, stored(read)):
        report = module._emit_memory("dss")
        assert report["fidelity"] == "canonical"
        assert sorted(files_of(report)) == ["case.dss"]
        assert [(d.code, d.message) for d in report["diagnostics"]] == [
            ("EMIT.DSS.FIELD_DROPPED", f"loadshape {shape}: `mult` names the data file `{file}`, which the network "
             "does not carry; the written script names a file its folder does not hold")
            for shape, file in (("out", "../outside.csv"), ("gone", "missing.csv"))]

    # With the parent as include root the file is read, and written inside the folder.
    rooted = K._parse_path(str(tmp_path / "case" / "case.dss"), include_root=str(tmp_path))
    files = files_of(stored(rooted)._emit_memory("dss"))
    assert files["data/outside.csv"] == CURVE.encode()
    assert "mult=(file=data/outside.csv)" in files["case.dss"].decode()


def test_a_switch_takes_its_code_after_switch_y_in_sequence_form():
    report = stored(K._parse_memory(SWITCHES["code_after_switch"]["case.dss"].encode(), "case.dss"))._emit_memory("dss")
    script = report["artifacts"][0]["data"].decode().splitlines()
    code = next(line for line in script if line.startswith("New Linecode.lc_sw ")).split()
    assert code[2:4] == ["nphases=3", "units=km"] and code[-1] == "emergamps=600"
    values = dict(item.split("=") for item in code[4:-1])
    assert {k: float(v) for k, v in values.items()} == pytest.approx(
        {"r1": 0.2, "x1": 0.3, "r0": 0.5, "x0": 0.9, "c1": 3, "c0": 1}, rel=1e-14)
    switch = next(line for line in script if line.startswith("New Line.sw "))
    assert switch.endswith(" switch=y linecode=lc_sw units=km emergamps=600")
    assert [d.code for d in report["diagnostics"]] == ["EMIT.DSS.VALUE_SUBSTITUTED"]


@pytest.mark.parametrize("element, written", [
    ("New PVSystem.pv phases=1 bus1=b.1.4 kv=0.23 kva=25 pf=1", "New PVSystem.pv bus1=b.1.4 phases=1 conn=wye "),
    ("New Generator.g phases=1 bus1=b.1.4 kv=0.23 kw=10 pf=1", "New Generator.g bus1=b.1.4 phases=1 conn=wye "),
    ("New Generator.g phases=1 bus1=b.1.2 conn=delta kv=0.4 kw=10 pf=1",
     "New Generator.g bus1=b.1.2 phases=1 conn=delta "),
    ("New PVSystem.pv phases=2 bus1=b.1.2 kv=0.4 kva=10 pf=1", "New PVSystem.pv bus1=b.1.2.0 phases=2 conn=wye "),
])
def test_injections_keep_their_connection_and_phases(element, written):
    script = FOUR_WIRE + element + "\n"
    text = stored(K._parse_memory(script.encode(), "case.dss"))._emit_memory("dss")["artifacts"][0]["data"].decode()
    assert any(line.startswith(written) for line in text.splitlines()), text


def written_lines(files, road):
    """The lines of the case written from its source files (read, or read back from its document)."""
    with tempfile.TemporaryDirectory() as folder:
        write_files(pathlib.Path(folder), files)
        read = K._parse_path(str(pathlib.Path(folder) / "case.dss"))
        report = (read if road == "read" else stored(read))._emit_memory("dss")
    return report["artifacts"][0]["data"].decode().splitlines(), report["diagnostics"]


@pytest.mark.parametrize("road", ROADS)
def test_a_transformer_names_its_code_before_the_values_stated_after_it(road):
    lines, _ = written_lines(TRANSFORMER_CODES["taps_after"], road)
    (line,) = [row for row in lines if row.startswith("New Transformer.t1 ")]
    assert line.startswith("New Transformer.t1 phases=1 windings=2 xfmrcode=tx buses=(s.1.0, b.1.0) ")
    assert " taps=(1.05, 0.95) " in line


@pytest.mark.parametrize("road", ROADS)
def test_a_name_used_in_another_letter_case_is_one_written_name(road):
    lines, diagnostics = written_lines(NAMES["linecode_in_another_case"], road)
    assert [row.split()[1] for row in lines if row.startswith("New Linecode.")] == ["Linecode.my_code"]
    assert [row.split(" linecode=")[1].split()[0] for row in lines if row.startswith("New Line.")] == [
        "my_code", "my_code"]
    assert [(d.code, d.message) for d in diagnostics] == [
        ("EMIT.DSS.VALUE_SUBSTITUTED", '1 element name(s) hold characters dss reads as delimiters; written with "_" '
         "in their place: `linecode my code` as `my_code`")]


# Runs in a child process: the sequence impedances OpenDSS reports for each script's circuit source.
SOURCE_IMPEDANCES = r"""
import json, os, sys
import opendssdirect as dss
out = {}
for path in sys.argv[1:]:
    os.chdir(os.path.dirname(path))
    dss.Text.Command("Clear")
    dss.Text.Command(f"Redirect [{path}]")
    values = []
    for name in ("r1", "x1", "r0", "x0"):
        dss.Text.Command(f"? Vsource.source.{name}")
        values.append(float(dss.Text.Result()))
    out[path] = values
print(json.dumps(out))
"""


def test_a_one_phase_source_has_the_sequence_impedances_opendss_computes(tmp_path):
    paths = {}
    for name, files in SOURCES.items():
        write_files(tmp_path / name, files)
        paths[name] = str(tmp_path / name / "case.dss")
    theirs = dss_engine.run(SOURCE_IMPEDANCES, *paths.values())
    for name, path in paths.items():
        (source,) = json.loads(K._parse_path(path)._serialize_memory()["artifacts"][0]["data"])["value"]["data"][
            "sources"]
        ours = [source["extras"][key] for key in ("r1", "x1", "r0", "x0")]
        assert ours == pytest.approx(theirs[path], rel=1e-12), name
    # The repro's source: Z0 is not a copy of Z1.
    assert theirs[paths["currents"]][2:] == pytest.approx([0.3657135014645, 3.657135014645], rel=1e-12)


@pytest.mark.parametrize("name", ONE_PHASE_SOURCES)
def test_a_one_phase_source_read_back_from_a_pmd_document_solves_as_its_source(name, tmp_path):
    """The document gives the source as a matrix over its phase and its grounded conductor, which
    is the self impedance OpenDSS solved on: the written source solves on it too, whichever way
    the source stated its impedance."""
    script = tmp_path / "source" / "case.dss"
    write_files(script.parent, SOURCES[name])
    _, module = dss_engine.through_document(script, "pmd-json", tmp_path / "pmd")
    assert dss_engine.worst_voltage_difference(script, module, tmp_path / "written") <= 1e-6


ZIP = ("Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
       "New Line.l1 bus1=s bus2=b r1=0.2 x1=0.4 r0=0.6 x0=1.2 length=5 units=km\n"
       "New Load.zip bus1=b phases=3 kv=12.47 kw=1000 kvar=300 model=8 zipv=[0.3 0.3 0.4 0.2 0.3 0.5 0.8]\n"
       "New Load.one bus1=b.1 phases=1 kv=7.2 kw=200 kvar=60 model=8 zipv=(0.5, 0.25, 0.25, 0.1, 0.2, 0.7, 0.7)\n"
       "New Load.m3 bus1=b phases=3 kv=12.47 kw=300 kvar=100 model=3\n"
       "New Load.m7 bus1=b phases=3 kv=12.47 kw=300 kvar=100 model=7\n" + BASES)


def test_zip_loads_keep_their_coefficients_through_a_pmd_document(tmp_path):
    script = tmp_path / "source" / "case.dss"
    write_files(script.parent, one(ZIP))
    findings, module = dss_engine.through_document(script, "pmd-json", tmp_path / "pmd")
    # Model 3 is the exponential load of exponents 0 and 2; model 7 keeps the ZIP form, which
    # OpenDSS solves as model 7 within vminpu..vmaxpu (where these loads are), and says so.
    assert [d.message.split(":")[0] for d in findings if "ZIP" in d.message or "zipv" in d.message] == ["load m7"]
    document = json.loads((tmp_path / "pmd" / "case.json").read_text())
    assert document["load"]["zip"]["zipv"] == [0.3, 0.3, 0.4, 0.2, 0.3, 0.5, 0.8]
    assert document["load"]["m7"]["zipv"] == [0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0]
    m3 = document["load"]["m3"]
    assert (m3["model"], m3["pd_exp"], m3["qd_exp"], "zipv" in m3) == ("EXPONENTIAL", 0.0, 2.0, False)
    assert dss_engine.worst_voltage_difference(script, module, tmp_path / "written") <= 1e-6

    # A document without the coefficients: a load OpenDSS solves, and the finding that says which.
    for load in document["load"].values():
        load.pop("zipv", None)
    (tmp_path / "bare.json").write_text(json.dumps(document))
    bare = K._parse_path(str(tmp_path / "bare.json"), "pmd-json")
    report = dss_engine.emit_folder(bare, tmp_path / "bare")
    assert sorted(d.message for d in report["diagnostics"] if d.code == "EMIT.DSS.VALUE_SUBSTITUTED") == [
        f"load {name}: ZIP voltage model has no coefficients, and OpenDSS refuses model=8 without zipv; emitted "
        "constant power" for name in ("m7", "one", "zip")]
    (solution,) = solve_all([tmp_path / "bare" / "case.dss"]).values()
    assert solution["error"] is None and solution["converged"]
