"""Transformers that name an XfmrCode take the code's values where `XfmrCode=` stands, as OpenDSS
applies it: properties after it override, `like=` copies what the original took, and a code edited
later changes only the transformers that name it afterwards. Small generated scripts and the IEEE
8500-node feeder are compiled by OpenDSSDirect beside our read and compared winding by winding."""

import pathlib
import random

import pytest

import kelvane._kelvane as native

import dss_engine
import test_dss_values as values

K = native._KelModule
FEEDER = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "opendss" / "ieee8500"

# Runs in a child process (the engine can fault): compiles a script and prints every
# transformer's phases, windings (kV, kVA, %R, delta, the nodes of its terminal) and reactances.
ENGINE = dss_engine.SCRIPT_START + r"""
dss.Text.Command("Clear")
refused = []
try:
    if len(sys.argv) > 2:
        # Line by line, each value OpenDSS refuses noted and the rest of the script run.
        for line in open(path).read().splitlines():
            try:
                dss.Text.Command(line)
            except Exception as failure:
                refused.append(str(failure))
    else:
        dss.Text.Command(f"Compile [{path}]")
    dss.Text.Command("MakeBusList")
except Exception as failure:
    print(json.dumps({"error": str(failure)}))
    sys.exit(0)
out = {"error": None, "refused": refused, "transformers": {}}
for name in dss.Transformers.AllNames():
    dss.Transformers.Name(name)
    conductors = dss.CktElement.NumConductors()
    nodes = list(dss.CktElement.NodeOrder())
    buses = dss.CktElement.BusNames()
    windings = []
    for w in range(1, dss.Transformers.NumWindings() + 1):
        dss.Transformers.Wdg(w)
        windings.append({"kv": dss.Transformers.kV(), "kva": dss.Transformers.kVA(), "r": dss.Transformers.R(),
                         "delta": dss.Transformers.IsDelta(), "bus": buses[w - 1].split(".")[0],
                         "nodes": nodes[(w - 1) * conductors:w * conductors]})
    dss.Text.Command(f"? transformer.{name}.xscarray")
    xsc = [float(v) for v in dss.Text.Result().strip("[]() ").replace(",", " ").split()]
    out["transformers"][name] = {"phases": dss.CktElement.NumPhases(), "windings": windings,
                                 "x": [dss.Transformers.Xhl(), dss.Transformers.Xht(), dss.Transformers.Xlt()],
                                 "xsc": xsc}
print(json.dumps(out))
"""


def engine(path, refusals=0):
    """The engine's transformers; the script runs line by line when it holds values the engine
    refuses (`refusals` of them)."""
    result = dss_engine.run(ENGINE, str(path), *(["lines"] if refusals else []))
    assert result["error"] is None, result["error"]
    assert len(result["refused"]) == refusals, result["refused"]
    return result["transformers"]


def close(a, b, relative=1e-6):
    return abs(a - b) <= relative * max(abs(a), abs(b), 1e-12)


def transformer_faults(data, theirs):
    """What differs between our transformers and the engine's: none when every winding agrees in
    kV, kVA, %R, connection, bus and nodes, and the reactances agree."""
    grounded = {bus["id"].lower(): set(bus["grounded"]) for bus in data["buses"]}
    ours = {t["name"].lower(): t for t in data["transformers"]}
    faults = []
    if sorted(ours) != sorted(theirs):
        return [f"transformers {sorted(set(ours) ^ set(theirs))}"]
    for name, engine_side in theirs.items():
        transformer = ours[name]
        windings = transformer["windings"]
        if transformer["phases"] != engine_side["phases"] or len(windings) != len(engine_side["windings"]):
            faults.append(f"{name}: phases {transformer['phases']} windings {len(windings)}")
            continue
        for k, (winding, stated) in enumerate(zip(windings, engine_side["windings"]), start=1):
            if not (close(winding["v_ref"] / 1000, stated["kv"]) and close(winding["s_rating"] / 1000, stated["kva"])
                    and close(winding["r_pct"], stated["r"])):
                faults.append(f"{name} winding {k}: kv/kva/%r {winding['v_ref'] / 1000} {winding['s_rating'] / 1000} "
                              f"{winding['r_pct']} against {stated['kv']} {stated['kva']} {stated['r']}")
            if (winding["conn"] == "delta") != stated["delta"]:
                faults.append(f"{name} winding {k}: {winding['conn']}")
            if winding["bus"].lower() != stated["bus"].lower():
                faults.append(f"{name} winding {k}: bus {winding['bus']} against {stated['bus']}")
            ground = grounded.get(winding["bus"].lower(), set())
            nodes = [0 if terminal in ground else int(terminal) for terminal in winding["terminal_map"]]
            if nodes != stated["nodes"][:len(nodes)]:
                faults.append(f"{name} winding {k}: nodes {nodes} against {stated['nodes']}")
        n = len(windings)
        expected = [engine_side["x"][0]] if n == 2 else engine_side["x"] if n == 3 else engine_side["xsc"]
        if len(transformer["xsc_pct"]) != len(expected) or not all(
                close(a, b) for a, b in zip(transformer["xsc_pct"], expected)):
            faults.append(f"{name}: x {transformer['xsc_pct']} against {expected}")
    return faults


def compared(tmp_path, script, refusals=0):
    path = tmp_path / "case.dss"
    path.write_text(script)
    module = K._parse_path(str(path))
    return module, transformer_faults(values.data_of(module), engine(path, refusals))


HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"
CODE = ("New XfmrCode.xc phases=3 windings=2 conns=[wye delta] kVs=[69 13.2] kVAs=[5000 5000] XHL=7.5 "
        "%Rs=[0.11 0.11] %noloadloss=0.2 %imag=0.4 normhkva=5500\n")
CENTRE_TAP = ("New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12] kVAs=[25 25 25] %imag=0.5 "
              "%Rs=[0.6 1.2 1.2] %noloadloss=.2 Xhl=2.04 Xht=2.04 Xlt=1.36\n")


@pytest.mark.parametrize("transformer", [
    "New Transformer.t1 XfmrCode=xc Buses=[s lv]",
    "New Transformer.t1 Buses=[s lv] XfmrCode=xc",
    "New Transformer.t1 XfmrCode=xc Buses=[s lv] kva=3000 wdg=2 kv=12.47 %r=0.3",
    "New Transformer.t1 kvs=[115 4.16] xhl=12 XfmrCode=xc buses=[s lv]",
    "New Transformer.t1 wdg=2 XfmrCode=xc kv=5 Buses=[s lv]",
    "New Transformer.t1 windings=3 buses=[s lv lv2] XfmrCode=xc",
    "New Transformer.t1 buses=[s lv]\nEdit Transformer.t1 XfmrCode=xc\n~ xhl=9",
    "New Transformer.t1 XfmrCode=xc Buses=[s lv]\nEdit XfmrCode.xc kVs=[33 11]",
    "New Transformer.t1 XfmrCode=ct Buses=[s.2 lv.1.0 lv.0.2]",
    "New Transformer.t1 XfmrCode=ct Buses=[s.3 lv.1.0 lv.0.2] wdg=3 kv=0.24 %r=2",
    "New Transformer.t1 XfmrCode=xc Buses=[s lv] XfmrCode=ct Buses=[s.1 lv.1.0 lv.0.2]",
], ids=["code", "code-after-buses", "override-after", "stated-before", "active-winding", "fewer-windings",
        "edited-in", "code-edited-after", "centre-tap", "centre-tap-override", "second-code"])
def test_transformer_takes_its_code_as_the_engine_does(transformer, tmp_path):
    module, faults = compared(tmp_path, HEAD + CODE + CENTRE_TAP + transformer + "\n")
    assert not faults, faults
    (ours,) = values.data_of(module)["transformers"]
    # The reference stays beside the values, for a writer to name the code again.
    assert ours["extras"]["xfmrcode"].lower() in ("xc", "ct")


# A code's own values: lists that OpenDSS does not let grow the code, counts it refuses, positional
# values, copies of codes.
@pytest.mark.parametrize("code, refusals", [
    ("New XfmrCode.k phases=3 windings=2 kvas=[100 200 300]\nNew Transformer.t1 XfmrCode=k buses=[s a]", 0),
    ("New XfmrCode.k phases=3 windings=2\nEdit XfmrCode.k kvs=[5 6 7]\nNew Transformer.t1 XfmrCode=k buses=[s a]", 0),
    ("New XfmrCode.k phases=3 windings=1 kvs=[5 6]\nNew Transformer.t1 XfmrCode=k buses=[s a]", 1),
    ("New XfmrCode.k phases=3 windings=2 wdg=3 kv=5\nNew Transformer.t1 XfmrCode=k buses=[s a]", 1),
    ("New XfmrCode.k 1 3 1 delta 7 xht=35\nNew Transformer.t1 XfmrCode=k buses=[s.1.2 a.1 b.1]", 0),
    ("New XfmrCode.k phases=3 kva=500 wdg=2 kva=300 %loadloss=1\nNew Transformer.t1 XfmrCode=k buses=[s a]", 0),
    ("New XfmrCode.k2 phases=1 windings=3 kvs=[7.2 .12 .12] xhl=2 xht=2 xlt=1.4\n"
     "New XfmrCode.k like=k2 kvas=[10 10 10]\nNew Transformer.t1 XfmrCode=k buses=[s.1 a.1.0 a.0.2]", 0),
    ("New XfmrCode.k2 phases=3 windings=2 wdg=1 kv=66 kva=900 %r=0.4 wdg=2 kv=11 %r=0.7 conn=delta\n"
     "New XfmrCode.k like=k2 xhl=6\nNew Transformer.t1 XfmrCode=k buses=[s a]", 0),
    ("New XfmrCode.k Phases=3 Windings=2 Kvs=[66 11] XHL=9 Conns=[Delta Wye]\n"
     "New Transformer.t1 xfmr=K buses=[s a]", 0),
], ids=["list-longer", "edit-list-longer", "one-winding", "winding-beyond", "positional", "ratings", "copied-code",
        "copied-code-by-winding", "abbreviated"])
def test_code_values_follow_the_engine(code, refusals, tmp_path):
    module, faults = compared(tmp_path, HEAD + code + "\n", refusals)
    assert not faults, faults
    refused = [d for d in module.diagnostics if d.message.startswith("xfmrcode k:")]
    assert len(refused) == refusals, [d.message for d in module.diagnostics]


def test_code_values_without_a_field_are_kept_and_reported(tmp_path):
    module, faults = compared(tmp_path, HEAD + CODE + "New Transformer.t1 XfmrCode=xc Buses=[s lv] %imag=0\n")
    assert not faults, faults
    (ours,) = values.data_of(module)["transformers"]
    assert {key: ours["extras"][key] for key in ("%noloadloss", "%imag", "normhkva")} == {
        "%noloadloss": "0.2", "%imag": "0", "normhkva": "5500"}
    (note,) = [d for d in module.diagnostics if "magnetising branch" in d.message]
    assert note.message.endswith(": t1")


def test_unknown_code_is_reported_and_the_transformer_keeps_its_values(tmp_path):
    module = K._parse_memory((HEAD + "New Transformer.t1 XfmrCode=none buses=[s lv] kvs=[12.47 0.48]\n").encode(),
                             "case.dss")
    assert [(d.code, d.message) for d in module.diagnostics if "xfmrcode" in d.message] == [
        ("READ.DSS.REFERENCE_DROPPED",
         "case.dss:3: xfmrcode=none names an unknown xfmrcode; the transformer keeps its own values")]
    (ours,) = values.data_of(module)["transformers"]
    assert [w["v_ref"] for w in ours["windings"]] == [12470.0, 480.0]


# A winding count stated after the buses makes the windings anew: the buses of the windings both
# it and OpenDSS's count had stay (a list grows no transformer in OpenDSS), a winding left without
# one is on OpenDSS's default bus, and the winding addressed stays, so the values after the count
# go to it. The same for a code of another count, and for a copy of a transformer of another
# count, which takes the original's count and values but the copy's own buses and winding.
COPIED = "New Transformer.o buses=[s b] kvs=[12.47 4.16] kva=500 xhl=6\n"
COPIED_THREE = "New Transformer.o windings=3 buses=[s b c] kvs=[12.47 4.16 0.48] xht=30 xlt=20\n"


@pytest.mark.parametrize("transformer", [
    "New Transformer.t1 buses=[s b c] windings=2",
    "New Transformer.t1 windings=3 buses=[s b c]\n~ windings=2 kvs=[12.47 0.4]",
    "New Transformer.t1 buses=[s b] windings=3 xht=30 xlt=20\n~ wdg=3 bus=c",
    "New Transformer.t1 buses=[s b] windings=2 XfmrCode=xc",
    "New Transformer.t1 phases=3 buses=[s b] windings=2 kv=4.16",
    "New Transformer.t1 phases=3 buses=[s b] windings=2 %R=1",
    "New Transformer.t1 buses=[s b] wdg=1 windings=2 kv=4.16 %r=0.5",
    "New Transformer.t1 buses=[s b c] windings=3 kv=4 xht=30 xlt=20",
    "New Transformer.t1 buses=[s b] windings=3 xht=30 xlt=20 wdg=3 kv=0.48",
    "New Transformer.t1 buses=[s.1 b.1.0] XfmrCode=ct kv=0.2",
    "New Transformer.t1 windings=3 buses=[s.2 b.1.0 b.0.2] XfmrCode=ct\n~ windings=2 %r=0.7",
    COPIED + "New Transformer.t1 windings=3 like=o kv=5",
    COPIED + "New Transformer.t1 kva=300 xhl=9 like=o",
    COPIED + "New Transformer.t1 buses=[x y] wdg=1 like=o kv=5",
    COPIED_THREE + "New Transformer.t1 buses=[x y] like=o kv=5",
    COPIED_THREE + "New Transformer.t1 windings=3 buses=[x y z] like=o wdg=3 kv=0.24",
], ids=["fewer", "three-to-two", "three-then-bus", "then-code", "kv-after", "r-after", "first-winding",
        "three-buses", "grown", "code-of-three", "code-then-count", "copy-of-two", "copy-resets", "copy-keeps-winding",
        "copy-of-three", "copy-keeps-buses"])
def test_winding_count_stated_again_keeps_the_buses_both_counts_have(transformer, tmp_path):
    _, faults = compared(tmp_path, HEAD + CODE + CENTRE_TAP + transformer + "\n")
    assert not faults, faults


# ---- A generated comparison: many small scripts with codes, element by element ----

def code_statement(rng, name, phases, windings):
    """A code of the phases and windings stating its values in one of several orders and forms."""
    parts = [f"phases={phases}", f"windings={windings}"]
    kvs = [rng.choice([12.47, 69, 7.2])] + [rng.choice([0.48, 4.16, 0.12, 0.24]) for _ in range(windings - 1)]
    kvas = [rng.choice([25, 50, 500, 5000])] * windings
    rs = [rng.choice([0.5, 0.6, 1.1, 1.2]) for _ in range(windings)]
    conns = [rng.choice(["wye", "delta"]) if phases == 3 else "wye" for _ in range(windings)]
    if rng.random() < 0.5:
        lists = [f"kvs=[{' '.join(map(str, kvs))}]", f"kvas=[{' '.join(map(str, kvas))}]",
                 f"%rs=[{' '.join(map(str, rs))}]", f"conns=[{' '.join(conns)}]"]
        rng.shuffle(lists)
        parts += lists
    else:
        for k in range(windings):
            each = [f"kv={kvs[k]}", f"kva={kvas[k]}", f"%r={rs[k]}", f"conn={conns[k]}"]
            rng.shuffle(each)
            parts += [f"wdg={k + 1}"] + each
    reactances = [f"xhl={rng.choice([2.04, 5, 7.5])}"]
    if windings == 3:
        reactances += [f"xht={rng.choice([2.04, 8])}", f"xlt={rng.choice([1.36, 6])}"]
    rng.shuffle(reactances)
    parts += reactances + rng.sample(["%noloadloss=0.2", "%imag=0.5", "normhkva=60", "emerghkva=80"], 2)
    return f"New XfmrCode.{name} " + " ".join(parts)


def buses(rng, phases, windings, k):
    if phases == 3:
        return "[" + " ".join(["s"] + [f"b{k}w{w}" for w in range(1, windings)]) + "]"
    phase = rng.choice([1, 2, 3])
    if windings == 3:
        return f"[s.{phase} b{k}.1.0 b{k}.0.2]"
    return f"[s.{phase} b{k}.1]"


def generated_script(seed):
    """Codes of one and three phases, two and three windings; transformers naming them with
    properties before and after, copies of them, and codes edited between uses."""
    rng = random.Random(seed)
    shapes = [(rng.choice([1, 3]), rng.choice([2, 3])) for _ in range(2)]
    rows = ["Clear", "New Circuit.c basekv=12.47 bus1=s"]
    rows += [code_statement(rng, f"c{i}", *shape) for i, shape in enumerate(shapes)]
    before = ["xhl=9", "kvs=[13 0.5]", "%rs=[1 1]", "wdg=2", "kva=100"]
    after = ["wdg=2 kv=0.25", "wdg=1 %r=0.9", "kva=75", "xhl=3.3", "wdg=2 conn=wye", "%r=0.45"]
    transformers = []
    for k in range(rng.randint(2, 4)):
        code = rng.randrange(2)
        phases, windings = shapes[code]
        parts = rng.sample(before, rng.randint(0, 2)) + [f"xfmrcode=c{code}"]
        tail = rng.sample(after, rng.randint(0, 2))
        where = rng.random()
        if where < 0.4:
            parts.append(f"buses={buses(rng, phases, windings, k)}")
            # The winding count stated again after the buses: the code's values go, the buses and
            # the winding addressed stay.
            if rng.random() < 0.3:
                parts.append(f"windings={windings} kv=0.3")
            parts += tail
        else:
            parts += tail
            parts.append(f"buses={buses(rng, phases, windings, k)}")
        rows.append(f"New Transformer.t{k} " + " ".join(parts))
        transformers.append((k, code))
        if rng.random() < 0.3:
            rows.append(f"Edit XfmrCode.c{code} " + rng.choice(["kvas=[40 40 40]", "%rs=[2 2 2]", "xhl=4.4"]))
    k, code = rng.choice(transformers)
    phases, windings = shapes[code]
    # A copy stating a winding count of its own or buses before it takes its original's count.
    rows.append(f"New Transformer.cp {rng.choice(['', 'windings=3 ', 'buses=[s b9] kva=7 '])}like=t{k} "
                f"buses={buses(rng, phases, windings, 9)}" + rng.choice(["", " kva=33", " wdg=2 %r=0.8"]))
    if rng.random() < 0.5:
        rows.append(f"Edit Transformer.t0 xfmrcode=c{1 - transformers[0][1]} "
                    f"buses={buses(rng, *shapes[1 - transformers[0][1]], 7)}")
    return "\n".join(rows) + "\n"


GENERATED = 40


def test_generated_code_scripts_agree_with_the_engine(tmp_path):
    failed = {}
    for seed in range(GENERATED):
        folder = tmp_path / str(seed)
        folder.mkdir()
        _, faults = compared(folder, generated_script(seed))
        if faults:
            failed[seed] = faults
    assert not failed, f"{GENERATED - len(failed)} of {GENERATED} scripts agree; {failed}"


# ---- The IEEE 8500-node feeder: 1,177 service transformers by code, each as the engine has it ----

@pytest.fixture(scope="module", params=["Master.dss", "Master-unbal.dss"])
def feeder(request):
    path = FEEDER / request.param
    module = K._parse_path(str(path))
    return values.data_of(module), engine(path)


def test_feeder_transformers_agree_with_the_engine(feeder):
    data, theirs = feeder
    assert len(theirs) == 1_190
    faults = transformer_faults(data, theirs)
    assert not faults, (len(faults), faults[:10])
