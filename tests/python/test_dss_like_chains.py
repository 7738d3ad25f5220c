"""Chains of `like=` copies, each link a copy of the one before: a copy takes what the object it
copies holds now, so every link reads as OpenDSS reads it, however long the chain. Each chain is
compiled by OpenDSSDirect beside our read and compared element by element."""

import math
import random
import re

import numpy as np
import pytest

import kelvane
import test_dss_order as order
import test_dss_transformer_codes as codes_test
import test_dss_values as values
import test_hostile_input as hostile

HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=s\n"


def chain(first, link, tails, count):
    """`first`, then `count` links: link k (from 1) is `link` followed by the k-th of `tails` in turn
    (what some links state after their copy), formatted with k and j = k - 1."""
    rows = [first]
    for k in range(1, count + 1):
        rows.append((link + tails[k % len(tails)]).format(k=k, j=k - 1))
    return "\n".join(rows) + "\n"


def line_chain_checked(script, tmp_path, names):
    """Every line's series impedance, shunt and buses against the engine's."""
    theirs = order.engine(script, tmp_path)
    module, data = order.read(script)
    omega = 2 * math.pi * data["base_frequency"]
    ours = {line["name"]: line for line in data["lines"]}
    for name in names:
        z, shunt = order.line_admittance(data, name, omega)
        entry = theirs["elements"]["line." + name.lower()]
        z_engine, shunt_engine, size = order.engine_line(entry)
        assert order.same(z, z_engine), (name, z, z_engine)
        assert order.same(shunt, shunt_engine, floor=1e-13 * size), (name, shunt, shunt_engine)
        assert [ours[name]["bus_from"], ours[name]["bus_to"]] == [bus.split(".")[0] for bus in entry["buses"]], name
    return module, data, theirs


def loads_checked(body, tmp_path):
    """Every load's kW and kvar against the engine's."""
    module, source = values.read(tmp_path, body)
    ours = {load["name"]: load for load in values.data_of(module)["loads"]}
    assert sorted(ours) == sorted(source["loads"])
    for name, theirs in source["loads"].items():
        assert sum(ours[name]["p_nom"]) / 1000 == pytest.approx(theirs["kw"], rel=1e-9), name
        assert sum(ours[name]["q_nom"]) / 1000 == pytest.approx(theirs["kvar"], rel=1e-9, abs=1e-9), name


LINKS = 40

# Lines over codes, of their own matrices, of sequence values after matrices, and an original
# edited before it is copied; some links state a length or a unit after their copy.
@pytest.mark.parametrize("first, tails", [
    ("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1 units=km", [""]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1 units=km", ["", " length=2", "", " length=3 units=kft"]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lk units=mi length=0.3", ["", " units=ft length=500", " length=0.2"]),
    ("New Line.l0 bus1=s bus2=n0 rmatrix=[0.5 | 0.1 0.5 | 0.1 0.1 0.5] xmatrix=[1 | 0.4 1 | 0.4 0.4 1] "
     "cmatrix=[9 | -2 9 | -2 -2 9] length=0.5 units=kft", ["", " length=2"]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lm r1=0.2 x1=0.5 length=2 units=km", ["", " length=1"]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1000 units=km\nEdit Line.l0 units=m", ["", " length=2"]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1 units=km\nEdit Line.l0 linecode=lm length=3 bus2=n0",
     ["", " length=2"]),
    # Every link restating several sequence values, in other orders, a susceptance among them.
    ("New Line.l0 bus1=s bus2=n0 r1=0.1 x1=0.3 units=km",
     [" r1=0.{k} x1=0.{j}5 c1=1{k}", " x1=0.5 r1=0.2 b1=3", " r0=0.4 x0=1.1 c0=2 r1=0.3\nEdit Line.l{k} x1=0.{k}"]),
    # Every link restating matrices of its own: all three, one amid a length, one of another shape,
    # one after a sequence value, one after a phase count, and one before its copy.
    ("New Line.l0 bus1=s bus2=n0 rmatrix=[0.5 | 0.1 0.5 | 0.1 0.1 0.5] xmatrix=[1 | 0.4 1 | 0.4 0.4 1] "
     "cmatrix=[9 | -2 9 | -2 -2 9] length=0.5 units=kft",
     [" rmatrix=[0.{k} | 0.1 0.{k} | 0.1 0.1 0.{k}] xmatrix=[1.{k} | 0.4 1.{k} | 0.4 0.4 1.{k}] cmatrix=[9 | -2 9 | -2 -2 9]",
      " length=2 xmatrix=[1.{j} | 0.4 1.{j} | 0.4 0.4 1.{j}] length=3",
      " rmatrix=[0.{k} 0.1 0.1 | 0.1 0.{k} 0.1 | 0.1 0.1 0.{k}]",
      " r1=0.{k} rmatrix=[0.{j} | 0.1 0.{j} | 0.1 0.1 0.{j}]",
      " phases=3 cmatrix=[8 | -1 8 | -1 -1 8]",
      "\nEdit Line.l{k} rmatrix=[0.6 | 0.2 0.6 | 0.2 0.2 0.6] like=l{j} xmatrix=[1 | 0.3 1 | 0.3 0.3 1]"]),
    # Every third link restating its length and unit after its copy, over a code, over a code of
    # another unit, and of matrices of its own; and links restating only the unit, twice over.
    ("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1 units=km", ["", "", " length=2 units=kft"]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lk length=1 units=km", ["", " length=2 units=kft", ""]),
    ("New Line.l0 bus1=s bus2=n0 rmatrix=[0.5 | 0.1 0.5 | 0.1 0.1 0.5] xmatrix=[1 | 0.4 1 | 0.4 0.4 1] "
     "cmatrix=[9 | -2 9 | -2 -2 9] length=0.5 units=kft", ["", "", " length=2 units=km"]),
    ("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1 units=km", ["", " units=kft units=m", " units=mi"]),
], ids=["code", "code-lengths", "code-units", "matrices", "sequence-after-matrices", "unit-restated", "edited",
        "restated", "matrices-restated", "code-units-restated", "other-code-units-restated",
        "matrices-units-restated", "units-only-restated"])
def test_line_chain_reads_as_the_engine(first, tails, tmp_path):
    body = chain(first, "New Line.l{k} like=l{j} bus1=n{j} bus2=n{k}", tails, LINKS)
    script = HEAD + order.CODES + body + f"New Load.d bus1=n{LINKS} kv=12.47 kw=500 kvar=200\n"
    line_chain_checked(script, tmp_path, [f"l{k}" for k in range(LINKS + 1)])


# Chains of lines over one code, of sequence values, of matrices, per another unit than the lines'
# and per none; links state a length, a unit or both after their copy (the code's per-unit-length
# values stand, the length changes), some restate a sequence value (values of their own, which
# later copies take) and some name the code again.
SHARED_TAILS = ["", " length=2", " units=kft", " length=3 units=mi", " units=m length=500", " r1=0.3 x1=0.7",
                " length=0.5 units=km", " linecode={code}", "", " x1=0.2", " linecode={code} units=ft length=900"]


@pytest.mark.parametrize("code, first, tails", [
    ("lc0", "length=1 units=km", SHARED_TAILS[:5]),
    ("lc0", "length=1 units=km", SHARED_TAILS),
    ("lm", "length=2", SHARED_TAILS),
    ("lk", "length=0.4 units=mi", SHARED_TAILS),
    ("ln", "length=3", SHARED_TAILS),
], ids=["lengths-units", "restated", "matrices", "other-unit", "no-unit"])
def test_a_chain_over_one_code_holds_the_code_once_and_reads_as_the_engine(code, first, tails, tmp_path):
    tails = [tail.format(code=code) for tail in tails]
    body = chain(f"New Line.l0 bus1=s bus2=n0 linecode={code} {first}", "New Line.l{k} like=l{j} bus1=n{j} bus2=n{k}",
                 tails, LINKS)
    script = (HEAD + order.CODES + "New Linecode.ln nphases=3 r1=0.2 x1=0.4 r0=0.5 x0=1.2 c1=11 c0=5\n" + body
              + f"New Load.d bus1=n{LINKS} kv=12.47 kw=500 kvar=200\n")
    module, data, _ = line_chain_checked(script, tmp_path, [f"l{k}" for k in range(LINKS + 1)])
    # A link stands by the code while the last of its own values and those it copied is the code.
    by_code = [True]
    for k in range(1, LINKS + 1):
        tail = tails[k % len(tails)]
        by_code.append("linecode" in tail or (by_code[-1] and "r1" not in tail and "x1" not in tail))
    named = {line["name"]: line["linecode"] for line in data["lines"]}
    assert [named[f"l{k}"] == code for k in range(LINKS + 1)] == by_code
    assert len(module.as_multiconductor_network().line_codes()) == 4 + by_code.count(False)


# The copy amid the link's own buses, after them, and under buses the link states again later.
@pytest.mark.parametrize("link", [
    "New Line.l{k} bus1=n{j} like=l{j} bus2=n{k}",
    "New Line.l{k} bus1=n{j} bus2=n{k} like=l{j}",
    "New Line.l{k} bus1=x bus2=y like=l{j} length=2\nEdit Line.l{k} bus1=n{j} bus2=n{k}",
    # A unit stated before the copy, and again after it.
    "New Line.l{k} units=kft like=l{j} bus1=n{j} bus2=n{k}",
    "New Line.l{k} length=2 units=kft like=l{j} bus1=n{j} bus2=n{k} units=m",
])
def test_line_chain_reads_as_the_engine_wherever_the_copy_stands(link, tmp_path):
    body = chain("New Line.l0 bus1=s bus2=n0 linecode=lc0 length=1 units=km", link, ["", " length=3"], LINKS)
    script = HEAD + order.CODES + body + f"New Load.d bus1=n{LINKS} kv=12.47 kw=500 kvar=200\n"
    line_chain_checked(script, tmp_path, [f"l{k}" for k in range(LINKS + 1)])


@pytest.mark.parametrize("tails", [
    ["", " r1=0.3", "", " units=km", " x1=0.7", " c1=12"],
    [" r1=0.{k} x1=0.{j}5 c1=1{k}", " x1=0.5 r1=0.2 b1=3", " r0=0.4 c0=2 x0=1.{k} r1=0.3\nEdit Linecode.k{k} x1=0.{k}"],
    pytest.param(["", " r1=0.3", "", " rmatrix=[0.4 | 0.1 0.4 | 0.1 0.1 0.4]"], marks=pytest.mark.xfail(
        strict=True, reason=f"{values.ENGINE_VERSION}: a copy of a line code stated by matrices gets the matrices "
                            "of its sequence values; the copy keeps the original's matrices")),
    # Every link restating all three matrices, in other orders, in full rows, amid a rating and
    # in a statement of its own after the copy: the copy's matrices are all set again.
    [" rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}] xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}] cmatrix=[9|-2 9|-2 -2 9]",
     " cmatrix=[8|-1 8|-1 -1 8] emergamps=500 xmatrix=[1|0.3 1|0.3 0.3 1] rmatrix=[0.{j}|0.1 0.{j}|0.1 0.1 0.{j}]",
     " rmatrix=[0.{k} 0.1 0.1|0.1 0.{k} 0.1|0.1 0.1 0.{k}] xmatrix=[1|0.4 1|0.4 0.4 1] cmatrix=[{k}|-1 {k}|-1 -1 {k}]",
     " xmatrix=[1.{j}|0.2 1.{j}|0.2 0.2 1.{j}] cmatrix=[7|-1 7|-1 -1 7] rmatrix=[0.3|0 0.3|0 0 0.3]\n"
     "Edit Linecode.k{k} rmatrix=[0.{k}|0.2 0.{k}|0.2 0.2 0.{k}] xmatrix=[1|0.3 1|0.3 0.3 1] cmatrix=[9|-1 9|-1 -1 9]"],
    # Every link restating its matrices and a length unit, the same one or another, before the
    # matrices or after them.
    [" rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}] xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}] cmatrix=[9|-2 9|-2 -2 9] units=km",
     " units=km cmatrix=[8|-1 8|-1 -1 8] xmatrix=[1|0.3 1|0.3 0.3 1] rmatrix=[0.{j}|0.1 0.{j}|0.1 0.1 0.{j}]",
     " rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}] xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}] cmatrix=[9|-2 9|-2 -2 9] units=kft",
     " rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}] xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}] cmatrix=[9|-2 9|-2 -2 9] units=kft"],
], ids=["sequence", "restated", "matrices", "matrices-restated", "matrices-units"])
def test_line_code_chain_reads_as_the_engine(tails, tmp_path):
    # Codes copied down a chain, some of them given values of their own, each named by a line.
    codes = chain("New Linecode.k0 nphases=3 r1=0.2 x1=0.6 r0=0.5 x0=1.4 c1=10 c0=4 units=kft",
                  "New Linecode.k{k} like=k{j}", tails, LINKS)
    lines = "".join(f"New Line.l{k} bus1={'s' if k == 0 else f'n{k - 1}'} bus2=n{k} linecode=k{k} length=2\n"
                    for k in range(LINKS + 1))
    line_chain_checked(HEAD + codes + lines, tmp_path, [f"l{k}" for k in range(LINKS + 1)])


def test_a_chain_of_codes_stating_their_phase_count_before_the_copy_reads_as_the_engine(tmp_path):
    """Each link states its phase count, then its copy, its matrices and a length unit (mostly the
    one in force); each is named by a line."""
    units = ["km", "km", "km", "kft", "kft", "km"]
    codes = "".join(f"New Linecode.lc{k} nphases=3{f' like=lc{k - 1}' if k else ''} "
                    f"rmatrix=(0.{k % 9 + 1} | 0.01 0.1 | 0.01 0.01 0.1) xmatrix=(0.3 | 0.1 0.3 | 0.1 0.1 0.3) "
                    f"cmatrix=(3 | -1 3 | -1 -1 3) units={units[k % len(units)]}\n" for k in range(LINKS + 1))
    lines = "".join(f"New Line.l{k} bus1={'s' if k == 0 else f'n{k - 1}'} bus2=n{k} linecode=lc{k} length=2\n"
                    for k in range(LINKS + 1))
    line_chain_checked(HEAD + codes + lines, tmp_path, [f"l{k}" for k in range(LINKS + 1)])


@pytest.mark.parametrize("link, tails", [
    ("New Load.d{k} like=d{j} bus1=s", ["", " kw=30", "", " pf=0.8", " kvar=5", " kva=40", " bus1=s"]),
    # Each link's power stated again, in one statement and in several.
    ("New Load.d{k} like=d{j} bus1=s kw={k}", ["", " pf=0.9", "", " kvar=7", "\nEdit Load.d{k} kw=5"]),
    ("New Load.d{k} like=d{j} bus1=s pf=0.8\nEdit Load.d{k} kw={k}0", ["", "\n~ kva=20", " kvar=3"]),
], ids=["copies", "kw", "statements"])
def test_load_chain_reads_as_the_engine(link, tails, tmp_path):
    body = chain("New Load.d0 bus1=s kv=12.47 kw=50 kvar=20\nEdit Load.d0 pf=0.7", link, tails, LINKS)
    loads_checked(body, tmp_path)


@pytest.mark.parametrize("tails", [
    ["", " states=[1 1]", "", " kvar=[50 60]", " bus1=s"],
    # Both lists restated by every link, in either order, and the step count changed between.
    [" kvar=[{k}0 60] states=[1 0]", " states=[0 1] kvar=[70 {k}]", " numsteps=3 kvar=[10 20 {k}] states=[1 0 1]",
     " kvar=[5 6]\nEdit Capacitor.c{k} states=[1 1 0] numsteps=2", " kvar=[{k}] states=[1 1]"],
], ids=["copies", "restated"])
def test_capacitor_chain_reads_as_the_engine(tails, tmp_path):
    body = chain("New Capacitor.c0 bus1=s phases=3 kv=12.47 numsteps=2 kvar=[100 200] states=[0 1]",
                 "New Capacitor.c{k} like=c{j} bus1=s", tails, LINKS)
    module, source = values.read(tmp_path, body)
    ours = {shunt["name"]: shunt for shunt in values.data_of(module)["shunts"]}
    assert sorted(ours) == sorted(source["capacitors"])
    for name, theirs in source["capacitors"].items():
        steps_in = sum(k for k, s in zip(theirs["kvar"], theirs["states"]) if s)
        kvar = ours[name]["b"][0][0] * (12470 / math.sqrt(3)) ** 2 * 3 / 1000
        assert kvar == pytest.approx(steps_in, rel=1e-9, abs=1e-9), name


def test_transformer_chain_reads_as_the_engine(tmp_path):
    # Per-winding values after `wdg=`, copied down the chain and restated by some links.
    body = chain("New Transformer.t0 phases=3 windings=2 xhl=5\n~ wdg=1 bus=s conn=delta kv=12.47 kva=500\n"
                 "~ wdg=2 bus=lv kv=0.48 %r=0.7", "New Transformer.t{k} like=t{j}",
                 ["", " wdg=2 kva=300", "", " %r=0.4", " wdg=1 kva=800 %r=0.3"], LINKS)
    module, source = values.read(tmp_path, body + "New Load.ld bus1=lv phases=3 kv=0.48 kw=40 kvar=10")
    ours = {t["name"]: t for t in values.data_of(module)["transformers"]}
    assert sorted(ours) == sorted(source["transformers"])
    for name, theirs in source["transformers"].items():
        windings = [value for w in ours[name]["windings"] for value in (w["s_rating"] / 1000, w["r_pct"])]
        assert windings == pytest.approx([value for pair in theirs for value in pair], rel=1e-12), name


# Every link restating buses, a winding's values after `wdg=` and reactances, in other orders and
# statements; some links select a winding they leave unused, or state a list after a selection.
@pytest.mark.parametrize("first, tails", [
    ("New Transformer.t0 windings=3 buses=[s x0 y0] kvs=[12.47 4.16 0.48] xht=30",
     [" buses=[s x{k} y{k}] kva={k}0 wdg=2 %r=0.{k} conn=delta xhl=5", " wdg=3 kv=0.{k} buses=[s x{k} y{k}] xht=3{k}",
      " buses=[s x{k} y{k}] wdg=2 wdg=1 kva=7{k} xlt=2{k} xhl=6\nEdit Transformer.t{k} xhl=7 wdg=3 %r=1.{k}"]),
    ("New Transformer.t0 phases=1 windings=2 buses=[s.1 x0.1] kvs=[7.2 0.24] xhl=3",
     [" buses=[s.1 x{k}.1] kvas=[{k}0 {k}0] xhl={k}", " wdg=2 buses=[s.2 x{k}.2] %r=0.5 xhl=4 wdg=1",
      " kvs=[7.2 0.{k}] wdg=2 conn=delta buses=[s.1 x{k}.1]\n~ xhl=2.{k}"]),
], ids=["three-windings", "two-windings"])
def test_transformer_chain_restating_its_values_reads_as_the_engine(first, tails, tmp_path):
    body = chain(first, "New Transformer.t{k} like=t{j}", tails, LINKS)
    _, faults = codes_test.compared(tmp_path, HEAD + body)
    assert not faults, faults


# Links that state a winding count before their copy or after their buses: the copy takes its
# original's count and values, the count made again keeps the buses both counts have and the
# winding addressed, so the values after it go to that winding.
@pytest.mark.parametrize("link, tails", [
    ("New Transformer.t{k} like=t{j}",
     [" buses=[s x{k} y{k}] windings=3 kv=3.{k} xht=30 xlt=20", " wdg=2 kva=2{k}0 windings=3 %r=0.{k} xht=3{k} xlt=20",
      " buses=[s x{k}] wdg=1 windings=3 kv=12.{k} xht=30 xlt=2{k}\n~ wdg=3 bus=y{k} kv=0.{k}"]),
    ("New Transformer.t{k} windings=2 buses=[s x{k}] like=t{j}",
     [" kv=4.{k}", " buses=[s x{k} y{k}] wdg=3 %r=0.{k}", " windings=3 wdg=2 kva=3{k} xht=30 xlt=20 bus=x{k}"]),
], ids=["count-after-buses", "count-before-copy"])
def test_transformer_chain_restating_winding_counts_reads_as_the_engine(link, tails, tmp_path):
    first = "New Transformer.t0 windings=3 buses=[s x0 y0] kvs=[12.47 4.16 0.48] xht=30 xlt=20"
    _, faults = codes_test.compared(tmp_path, HEAD + chain(first, link, tails, LINKS))
    assert not faults, faults


def restating_chain(seed):
    """A chain of transformers of two or three windings, each link a copy of the one before with
    values of its own before and after the copy: winding selections and values, lists of the
    count's length, buses, the count stated again, reactances, ratings, a code, and now and then an
    edit or a continuation line."""
    rng = random.Random(seed)
    n = rng.choice([2, 3])
    scalars = " xht=30 xlt=20" if n == 3 else ""

    def buses(k):
        return "[" + " ".join(["s"] + [f"x{k}w{w}" for w in range(1, n)]) + "]"

    def values():
        return "[" + " ".join(str(rng.choice([12.47, 4.16, 0.48, 7.2])) for _ in range(n)) + "]"

    coded = rng.random() < 0.4
    rows = [f"New XfmrCode.c phases=3 windings={n} kvs={values()} kvas=[500 500 500] xhl=4{scalars}"] if coded else []
    rows.append(f"New Transformer.t0 windings={n} buses={buses(0)} kvs={values()}{scalars}")
    for k in range(1, 30):
        r = rng.randint(1, 9)

        def item(most=n):
            # Before the copy the link is a new transformer of two windings.
            w = rng.randint(1, most)
            return rng.choice([f"wdg={w} kv=1.{r}", f"wdg={w} %r=0.{r}", f"wdg={w} conn=delta", f"wdg={w}",
                               f"kvs={values()}", f"%rs=[{' '.join(['0.' + str(r)] * n)}]", f"buses={buses(k)}",
                               f"windings={n}{scalars}", f"xhl=5.{r}", f"kva=2{r}0", f"bus=y{k}"]
                              + (["xfmrcode=c"] if coded else []))

        before = " ".join(item(2) for _ in range(rng.randint(0, 2)))
        after = " ".join(item() for _ in range(rng.randint(0, 3)))
        row = f"New Transformer.t{k} {before} like=t{k - 1} buses={buses(k)} {after}"
        if rng.random() < 0.2:
            row += f"\nEdit Transformer.t{k} {item()} {item()}"
        if rng.random() < 0.15:
            row += f"\n~ {item()}"
        rows.append(row)
    return HEAD + "\n".join(rows) + "\n"


def restating_code_chain(seed):
    """A chain of codes of two or three windings, each link a copy of the code before with values
    of its own (some under abbreviated names) and now and then an edit; a transformer names each
    code before the next link copies it."""
    rng = random.Random(seed)
    n = rng.choice([2, 3])
    scalars = " xht=30 xlt=20" if n == 3 else ""

    def values():
        return "[" + " ".join(str(rng.choice([12.47, 4.16, 0.48, 7.2])) for _ in range(n)) + "]"

    rows = [f"New XfmrCode.x0 phases=3 windings={n} kvs={values()} kvas=[500 500 500] xhl=4{scalars}"]
    for k in range(1, 30):
        r = rng.randint(1, 9)

        def item():
            w = rng.randint(1, n)
            return rng.choice([f"wdg={w} kv=1.{r}", f"wdg={w} %r=0.{r}", f"wdg={w} conn=delta", f"wdg={w}",
                               f"wd={w} k=2.{r}", f"kvs={values()}", f"%rs=[{' '.join(['0.' + str(r)] * n)}]",
                               f"kvas=[{' '.join(['3' + str(r)] * n)}]", f"windings={n}{scalars}", f"xhl=5.{r}",
                               f"xh=6.{r}", f"kva=2{r}0", f"%noloadloss=0.{r}", f"normhkva={r}"])

        buses = "[" + " ".join(["s"] + [f"b{k}w{w}" for w in range(1, n)]) + "]"
        rows.append(f"New Transformer.t{k} xfmrcode=x{k - 1} buses={buses}")
        rows.append(f"New XfmrCode.x{k} like=x{k - 1} " + " ".join(item() for _ in range(rng.randint(0, 3))))
        if rng.random() < 0.2:
            rows.append(f"Edit XfmrCode.x{k} {item()} {item()}")
    return HEAD + "\n".join(rows) + "\n"


GENERATED_CHAINS = 20


@pytest.mark.parametrize("make", [restating_chain, restating_code_chain], ids=["transformers", "codes"])
def test_generated_chains_read_as_the_engine(make, tmp_path):
    failed = {}
    for seed in range(GENERATED_CHAINS):
        folder = tmp_path / str(seed)
        folder.mkdir()
        _, faults = codes_test.compared(folder, make(seed))
        if faults:
            failed[seed] = faults[:3]
    assert not failed, f"{GENERATED_CHAINS - len(failed)} of {GENERATED_CHAINS} chains agree; {failed}"


def test_long_line_chain_reads_as_the_engine(tmp_path):
    # Past the 2,045 links at which copies of every copy's history once reached the retained
    # ceiling and the later lines lost their code and buses.
    count = 3_000
    script = (HEAD + "New Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\n"
              "New Line.L0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\n"
              + "".join(f"New Line.L{i} like=L{i - 1} bus1=b{i} bus2=b{i + 1}\n" for i in range(1, count))
              + f"New Load.ld bus1=b{count} kw=1\n")
    module, data, theirs = line_chain_checked(script, tmp_path, [f"L{i}" for i in range(count)])
    buses = {bus for line in data["lines"] for bus in (line["bus_from"], line["bus_to"])}
    assert len(buses) == count + 1
    assert not [d for d in module.diagnostics if "splice refused" in d.message]
    z_first, _ = order.line_admittance(data, "L0", 1.0)
    z_last, _ = order.line_admittance(data, f"L{count - 1}", 1.0)
    assert np.allclose(z_first, z_last, rtol=1e-12)


def test_transformer_chain_over_codes_reads_as_the_engine(tmp_path):
    # Each link a copy of the one before on buses of its own, some naming a code after the copy
    # and some restating a rating; the code is edited midway, so later links differ from earlier.
    codes = ("New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12] kvas=[25 25 25] %rs=[0.6 1.2 1.2] "
             "xhl=2.04 xht=2.04 xlt=1.36\n"
             "New XfmrCode.x3 phases=1 windings=2 kvs=[7.2 0.24] kvas=[50 50] %rs=[0.5 0.5] xhl=3\n")
    first = "New Transformer.t0 xfmrcode=ct buses=[s.1 b0.1.0 b0.0.2]"
    body = chain(first, "New Transformer.t{k} like=t{j} buses=[s.1 b{k}.1.0 b{k}.0.2]",
                 ["", " kva=37.5", "", " wdg=2 %r=0.9", " xfmrcode=ct buses=[s.2 b{k}.1.0 b{k}.0.2]"], LINKS // 2)
    body += "Edit XfmrCode.ct kvas=[15 15 15]\n" + chain(
        f"New Transformer.u0 like=t{LINKS // 2} xfmrcode=ct buses=[s.3 u0.1.0 u0.0.2]", "New Transformer.u{k} like=u{j} buses=[s.3 u{k}.1.0 u{k}.0.2]",
        ["", " kva=10"], LINKS // 2)
    _, faults = codes_test.compared(tmp_path, HEAD + codes + body)
    assert not faults, faults


# Every link taking a code again after its copy, the copy's values, lists, winding selections and
# an earlier taking of a code so undone; codes of two and three windings in turn, lists shorter
# than the code's windings, a code taken twice in a link and a code edited midway.
CODE_CHAIN_CODES = (codes_test.CENTRE_TAP
                    + "New XfmrCode.two phases=1 windings=2 kvs=[7.2 0.24] kvas=[50 50] %rs=[0.5 0.5] xhl=3 conns=[wye delta]\n")


@pytest.mark.parametrize("tails", [
    [" kva={k}0", " wdg=2 %r=0.{k}", "", " kvs=[7.2 0.1{k} 0.12]"],
    [" kvs=[7.2 0.{k}]", " xfmrcode=two buses=[s.1 b{k}.1]", " wdg=3 conn=delta", " xfmrcode=two\n~ xfmrcode=ct kva=3{k}"],
    [" conns=[delta wye]", " buses=[s.2 b{k}.1] wdg=2 tap=1.0{k}", " windings=2 kvas=[9 9]",
     "\nEdit Transformer.t{k} wdg=3 tap=0.98 xfmrcode=ct buses=[s.1 b{k}.1.0 b{k}.0.2]\n~ %r=0.{k}"],
], ids=["values-after-the-code", "codes-in-turn", "edited"])
def test_transformer_chain_taking_a_code_in_every_link_reads_as_the_engine(tails, tmp_path):
    first = "New Transformer.t0 xfmrcode=ct buses=[s.1 b0.1.0 b0.0.2] kva=20"
    body = chain(first, "New Transformer.t{k} like=t{j} xfmrcode=ct buses=[s.1 b{k}.1.0 b{k}.0.2]", tails, LINKS // 2)
    body += "Edit XfmrCode.ct kvas=[15 15 15] %rs=[0.7 1.1 1.1]\n" + chain(
        f"New Transformer.u0 like=t{LINKS // 2} xfmrcode=ct buses=[s.3 u0.1.0 u0.0.2]",
        "New Transformer.u{k} like=u{j} xfmrcode=ct buses=[s.3 u{k}.1.0 u{k}.0.2]", tails, LINKS // 2)
    _, faults = codes_test.compared(tmp_path, HEAD + CODE_CHAIN_CODES + body)
    assert not faults, faults


# Chains of codes, each link a copy of the code before that restates some of its values (a
# reactance, a winding's values after a selection, lists, an abbreviated name, a winding count, an
# edit after the copy); a transformer names each code before the next link copies it, so every
# code is compared as it stood when named.
@pytest.mark.parametrize("first, tails, buses", [
    ("New XfmrCode.x0 phases=3 windings=2 kvs=[12.47 0.48] kvas=[500 500] %rs=[0.5 0.6] xhl=5 conns=[wye wye]",
     [" xhl=5.{k}", " wdg=2 kv=0.4{k} %r=0.{k}", " kvas=[{k}00 {k}00] xh=6 %noloadloss=0.{k}",
      " wdg=1 conn=delta wdg=2 kva=3{k}0", " kvs=[12.{k} 0.48]\nEdit XfmrCode.x{k} %r=0.7 xhl=4.{k}",
      " windings=2 kvs=[12.47 0.{k}] xhl=7"],
     "[s b{k}]"),
    ("New XfmrCode.x0 phases=1 windings=3 kvs=[7.2 0.12 0.12] kvas=[25 25 25] %rs=[0.6 1.2 1.2] "
     "xhl=2.04 xht=2.04 xlt=1.36",
     [" xht=2.{k}", " wdg=3 kv=0.1{k} %r=1.{k} wdg=1", " kvas=[{k}0 {k}0 {k}0] xlt=1.{k}",
      " kvs=[7.2 0.2{k}] wdg=2 kva=2{k}", " %rs=[1 2] x13=2.{k} x23=1.0{k}\nEdit XfmrCode.x{k} wdg=3 %r=0.{k}"],
     "[s.1 b{k}.1.0 b{k}.0.2]"),
], ids=["two-windings", "centre-tap"])
def test_code_chain_reads_as_the_engine(first, tails, buses, tmp_path):
    link = f"New Transformer.t{{k}} xfmrcode=x{{j}} buses={buses}\nNew XfmrCode.x{{k}} like=x{{j}}"
    body = chain(first, link, tails, LINKS)
    _, faults = codes_test.compared(tmp_path, HEAD + body)
    assert not faults, faults


def test_transformer_copy_takes_no_buses():
    # OpenDSS copies no bus names with `like=`: a copy naming none is on buses of its own, named
    # as the engine names them ("{name}_{k}"), never in parallel with its original.
    script = HEAD + "New Transformer.a buses=[s x] kvs=[12.47 0.48]\nNew Transformer.b like=a\n" \
                    "New Transformer.c like=a wdg=2 bus=y\n"
    network = kelvane.parse(script.encode(), "dss", name="x.dss").as_multiconductor_network()
    buses = {t["name"]: [w["bus"] for w in t["windings"]] for t in network.transformers()}
    assert buses == {"a": ["s", "x"], "b": ["b_1", "b_2"], "c": ["c_1", "y"]}
    assert [w["v_ref"] for w in network.transformers()[1]["windings"]] == [12470.0, 480.0]


# OpenDSS finds the original of a copy as its class's active object: a continuation line after a
# statement with `like=` edits the original, while the statement's own later values and an `Edit`
# or a dotted assignment after it edit the copy; a copy of the object itself leaves it active.
@pytest.mark.parametrize("body", [
    "New Line.l1 like=l0 bus1=n0 bus2=n1 r1=0.3\n~ x1=0.2\n",
    "New Line.l1 bus1=n0 bus2=n1\nEdit Line.l1 like=l0 r1=0.4\n~ x1=0.6 r0=0.5\n",
    "New Line.l1 bus1=n0 bus2=n1 like=l0\nmore x1=0.2\nLine.l1.r1=0.7\n~ x1=0.9\n",
    "New Line.l1 like=l0 bus1=n0 bus2=n1\nEdit Line.l1 x1=0.4\n~ r1=0.8\n",
    "New Line.l1 like=l1 bus1=n0 bus2=n1 r1=0.2\n~ x1=0.2\n",
], ids=["new", "edit", "dotted", "edited-after", "itself"])
def test_continuation_after_a_copy_edits_as_the_engine(body, tmp_path):
    script = HEAD + "New Line.l0 bus1=s bus2=n0 r1=0.1 x1=0.3 units=km\n" + body + \
        "New Load.d bus1=n1 kv=12.47 kw=500 kvar=200\n"
    line_chain_checked(script, tmp_path, ["l0", "l1"])


def test_continuation_after_a_load_copy_edits_as_the_engine(tmp_path):
    body = ("New Load.a bus1=s kv=12.47 kw=10 kvar=2\nNew Load.b like=a bus1=s kw=20\n~ kw=30\n"
            "New Load.c bus1=s kv=12.47 kw=5\nEdit Load.c like=b\n~ kvar=7\n")
    loads_checked(body, tmp_path)


# ---- Growth: chains of copies cost what their text costs, whatever each link restates ----

CHAIN_SETUP = {
    "linecode": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Linecode.c0 nphases=3 r1=0.1 x1=0.3 units=km\\n"
       + "".join(f"New Linecode.c{i} like=c{i - 1} r1=0.{i % 9 + 1} x1=0.{i % 7 + 2} c1=1{i % 5}\\n" for i in range(1, size))
       + f"New Line.l bus1=b0 bus2=b1 linecode=c{size - 1}\\n").encode()
""",
    "capacitor": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Capacitor.c0 bus1=b0 numsteps=2 kvar=[100 100] states=[1 0]\\n"
       + "".join(f"New Capacitor.c{i} like=c{i - 1} kvar=[{i % 9 + 1}00 50] states=[0 1]\\n" for i in range(1, size))).encode()
""",
    "line-matrices": """
m = lambda k: f"rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}] xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}] cmatrix=[3|-1 3|-1 -1 3]"
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Line.l0 bus1=b0 bus2=b1 phases=3 " + m(1) + "\\n"
       + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} {m(i % 9 + 1)}\\n" for i in range(1, size))).encode()
""",
    "linecode-matrices": """
m = lambda k: f"rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}] xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}]"
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Linecode.c0 nphases=3 " + m(1) + " units=kft\\n"
       + "".join(f"New Linecode.c{i} like=c{i - 1} {m(i % 9 + 1)}\\n" for i in range(1, size))
       + f"New Line.l bus1=b0 bus2=b1 linecode=c{size - 1}\\n").encode()
""",
    "linecode-matrices-units": """
m = "rmatrix=(0.1 | 0.01 0.1 | 0.01 0.01 0.1) xmatrix=(0.3 | 0.1 0.3 | 0.1 0.1 0.3) cmatrix=(3 | -1 3 | -1 -1 3)"
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0 phases=3\\n"
       + "".join(f"New Linecode.lc{i} nphases=3{f' like=lc{i - 1}' if i else ''} {m} units=km\\n" for i in range(size))
       + f"New Line.l0 bus1=b0 bus2=b1 phases=3 linecode=lc{size - 1} length=1\\n").encode()
""",
    "line-kron-codes": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Linecode.k nphases=4 "
       "rmatrix=(0.3|0.1 0.3|0.1 0.1 0.3|0.1 0.1 0.1 0.3) xmatrix=(0.9|0.3 0.9|0.3 0.3 0.9|0.3 0.3 0.3 0.9) units=km kron=y\\n"
       + "".join(f"New Line.L{i}{f' like=L{i - 1}' if i else ''} bus1=b{i} bus2=b{i + 1} linecode=k length=1 units=km\\n"
                 for i in range(size))).encode()
""",
    "line-code-copies": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\\n"
       "New Line.L0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\\n"
       + "".join(f"New Line.L{i} like=L{i - 1} bus1=b{i} bus2=b{i + 1}\\n" for i in range(1, size))).encode()
""",
    "line-code-copies-units": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\\n"
       "New Line.L0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\\n"
       + "".join(f"New Line.L{i} like=L{i - 1} bus1=b{i} bus2=b{i + 1}{' length=2 units=kft' if i % 3 == 0 else ''}\\n"
                 for i in range(1, size))).encode()
""",
    "line-units-before-copies": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\\n"
       "New Line.L0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\\n"
       + "".join(f"New Line.L{i} units=kft like=L{i - 1} bus1=b{i} bus2=b{i + 1}\\n" for i in range(1, size))).encode()
""",
    "line": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Line.l0 bus1=b0 bus2=b1 r1=0.1 x1=0.3 units=km\\n"
       + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} r1=0.{i % 9 + 1} x1=0.{i % 7 + 2} c1=1{i % 5}\\n"
                 for i in range(1, size))).encode()
""",
    "transformer": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Transformer.t0 windings=3 buses=[b0 x0 y0] kvs=[12.47 4.16 0.48]\\n"
       + "".join(f"New Transformer.t{i} like=t{i - 1} buses=[b0 x{i} y{i}] kva={i % 9 + 1}00 wdg=2 %r=0.{i % 5 + 1} "
                 f"conn=delta xhl={i % 4 + 5}\\n" for i in range(1, size))).encode()
""",
    "xfmrcode": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\n"
       "New XfmrCode.x0 phases=3 windings=2 kvs=[12.47 0.48] kvas=[500 500] xhl=5 conns=[wye wye]\\n"
       + "".join(f"New XfmrCode.x{i} like=x{i - 1} xhl={5 + i * 1e-4:g} wdg=2 kva={i % 9 + 1}00\\n" for i in range(1, size))
       + f"New Transformer.t xfmrcode=x{size - 1} buses=[b0 b1]\\n").encode()
""",
    "code-edits": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\n"
       "New XfmrCode.x phases=3 windings=2 kvs=[12.47 0.48] kvas=[500 500] xhl=5\\n"
       + "".join(f"New Transformer.t{i} xfmrcode=x buses=[b0 b{i}]\\nEdit XfmrCode.x xhl={5 + i * 1e-4:g}\\n"
                 for i in range(size))).encode()
""",
    "transformer-code-edits": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\n"
       "New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12] kvas=[25 25 25] xhl=2 xht=2 xlt=1.4\\n"
       "New Transformer.t0 xfmrcode=ct buses=[b0.1 x0.1.0 x0.0.2]\\n"
       + "".join(f"Edit XfmrCode.ct kvas=[{i % 9 + 1}0 {i % 9 + 1}0 {i % 9 + 1}0]\\n"
                 f"New Transformer.t{i} like=t{i - 1} xfmrcode=ct buses=[b0.1 x{i}.1.0 x{i}.0.2]\\n"
                 for i in range(1, size))).encode()
""",
    "transformer-code": """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\n"
       "New XfmrCode.ct phases=1 windings=3 kvs=[7.2 0.12 0.12] kvas=[25 25 25] xhl=2 xht=2 xlt=1.4\\n"
       "New Transformer.t0 xfmrcode=ct buses=[b0.1 x0.1.0 x0.0.2]\\n"
       + "".join(f"New Transformer.t{i} like=t{i - 1} xfmrcode=ct buses=[b0.1 x{i}.1.0 x{i}.0.2] kva={i % 9 + 1}0\\n"
                 for i in range(1, size))).encode()
""",
}


# A chain of line codes each copying the one before, restating its phase count and matrices and
# reducing the neutral again: the phase count makes anew what came before it, so a copy takes only
# what its original's last statement holds. Each link once held every reduction before it (the
# links' findings grew with the square of the chain: a 99 KB script gave 262,144 findings, 591 MB).
KRON_CHAIN = """
matrices = "rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6]"
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\n"
       + f"New Linecode.c0 nphases=3 {matrices} units=kft neutral=3 kron=yes\\n"
       + "".join(f"New Linecode.c{i} like=c{i - 1} nphases=3 {matrices} neutral=3 kron=yes\\n" for i in range(1, size))
       + f"New Line.l bus1=b0.1.2 bus2=b1.1.2 linecode=c{size - 1}\\n").encode()
"""
KRON_CHAIN_READ = """module = kelvane.parse(src, "dss", name="x.dss")
    assert [d.message for d in module.diagnostics if d.code.startswith("READ.DSS.") and "linecode" in d.message] == []
    (code,) = [c for c in module.as_multiconductor_network().line_codes() if c["name"] == f"c{size - 1}"]
    assert code["n_conductors"] == 2"""


def test_a_chain_of_reduced_line_codes_costs_what_its_text_costs():
    hostile.costs_in_proportion(KRON_CHAIN, KRON_CHAIN_READ, 1_000, memory_floor=64e6)


# Each link restating what its copy took, every copy read in full: once every restated value was
# copied on down the chain (link k held k links' values), 500, 1,000 and 2,000 line-code links took
# 0.05, 0.17 and 0.68 s, and from about 1,700 links on the copies were refused at the script's
# property ceiling (lines restating their matrices likewise, from about 1,670 links on; line codes
# restating their matrices too: 24,000 links took 3 s, 41,039 copies refused).
CHAIN_READ = """module = kelvane.parse(src, "dss", name="x.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"][:1]"""


@pytest.mark.parametrize("kind", [
    "capacitor", "line", "line-matrices", "linecode", "linecode-matrices", "transformer", "transformer-code", "xfmrcode", "code-edits",
    "transformer-code-edits",
])
def test_chain_restating_values_costs_what_its_text_costs(kind):
    hostile.costs_in_proportion(CHAIN_SETUP[kind], CHAIN_READ, 1_500, memory_floor=64e6)


# Line codes restating their phase count, matrices and length unit in every link, as real codes
# state them: once each link held the units of every link before it (2,000 links 3.9-5.0 s, and
# past about 1,460 links the copies were refused and the code's impedance changed 1,000-fold).
# Lines copying the one before and naming a reduced code again, with their length and its unit:
# once each link held the codes and units of every link before it (2,000 links 1.8 s, and past
# 2,048 links every copy was refused and the lines fell back to the default length of 1 km).
@pytest.mark.parametrize("kind", ["linecode-matrices-units", "line-kron-codes"])
def test_a_chain_restating_its_code_and_unit_costs_what_its_text_costs(kind):
    hostile.costs_in_proportion(CHAIN_SETUP[kind], CHAIN_READ, 3_000, memory_floor=64e6)


# Lines copying the one before over one code: once each copy was given a code of its own (24,000
# links: 24,000 line codes, listing them 0.61 s, the read and listing 270 MB; now one code, 0.03 s
# and 72 MB). Every third link restating its length and unit: once each copy held the units of
# every link before it (6,000 links 0.39 s), and past about 3,540 links the copies were refused
# and fell back to a code of their own; every link stating its unit before its copy likewise.
CODES_LISTED = """module = kelvane.parse(src, "dss", name="x.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"][:1]
    network = module.as_multiconductor_network()
    assert len(network.line_codes()) == 1 and len(network.lines()) == size"""


@pytest.mark.parametrize("kind", ["line-code-copies", "line-code-copies-units", "line-units-before-copies"])
def test_a_chain_of_copies_over_one_code_holds_it_once_and_costs_what_its_text_costs(kind):
    hostile.costs_in_proportion(CHAIN_SETUP[kind], CODES_LISTED, 3_000, memory_floor=64e6)


@pytest.mark.parametrize("tails", [
    [" linecode=k length=1 units=km"],
    [" linecode=k length=1 units=km", " linecode=m length=2 units=kft", " length=3", " units=m linecode=k units=km",
     " r1=0.3 linecode=m units=ft length=300"],
], ids=["same", "mixed"])
def test_a_chain_of_lines_naming_codes_again_reads_as_the_engine(tails, tmp_path):
    codes = ("New Linecode.k nphases=4 rmatrix=(0.3|0.1 0.3|0.1 0.1 0.3|0.1 0.1 0.1 0.3) "
             "xmatrix=(0.9|0.3 0.9|0.3 0.3 0.9|0.3 0.3 0.3 0.9) units=km kron=y\n"
             "New Linecode.m nphases=3 r1=0.2 x1=0.5 r0=0.6 x0=1.5 c1=9 c0=4 units=mi\n")
    lines = chain("New Line.l0 bus1=s bus2=n0 linecode=k length=1 units=km",
                  "New Line.l{k} like=l{j} bus1=n{j} bus2=n{k}", tails, LINKS)
    line_chain_checked(HEAD + codes + lines, tmp_path, [f"l{k}" for k in range(LINKS + 1)])


COPIES_OF_ITSELF = """
src = (b"Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\nNew Line.L bus1=b0 bus2=b1 r1=0.3\\n"
       + b"Edit Line.L like=L\\n" * size)
"""

COPIES_IN_TURN = """
big = lambda name, n: b"New Line." + name + b" bus1=b0 bus2=b1 " + b"units=km " * n + b"\\n"
src = (b"Clear\\nNew Circuit.c basekv=12.47 bus1=b0\\n" + big(b"M1", 20000) + big(b"M2", 20000) + big(b"L", 50000)
       + b"Edit Line.L like=M1\\nEdit Line.L like=M2\\n" * (size // 2))
"""


@pytest.mark.parametrize("setup", [COPIES_OF_ITSELF, COPIES_IN_TURN], ids=["itself", "refused-in-turn"])
def test_copies_refused_or_of_itself_cost_what_their_statements_cost(setup):
    # A copy of an object itself changes nothing (8,000 of them in a 152 KB script took 29.7 s when
    # each copied the line onto itself up to the property ceiling); a copy that a ceiling refuses
    # costs no more than its statement, even of objects copied in turn.
    measured = hostile.costs_in_proportion(setup, 'kelvane.parse(src, "dss", name="x.dss")', 2_000)
    if not hostile.SANITIZED:
        assert measured[-1][0] < 1.0, measured
    namespace = {"size": 4}
    exec(setup, namespace)
    module = kelvane.parse(namespace["src"], "dss", name="x.dss")
    refused = [d for d in module.diagnostics if "splice refused" in d.message]
    assert len(refused) == (0 if setup is COPIES_OF_ITSELF else 4)
    line = next(line for line in module.as_multiconductor_network().lines() if line["name"] == "L")
    assert line["bus_to"] == "b1"


# ---- Chains of reduced line codes: each link a copy of the one before that reduces it again ----

REDUCED_HEAD = ("New Linecode.c0 nphases=4 rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3|0.1 0.1 0.1 0.4] "
                "xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6|0.2 0.2 0.2 0.7] cmatrix=[9|-2 9|-2 -2 9|-2 -2 -2 9] units=kft kron=yes")

# What each link states after its copy: a neutral and a reduction (which reduces while the neutral
# is among the conductors, and cannot once it is not), a sequence value before the reduction (the
# code then stands by its sequence values, which no reduction changes), neutrals in turn, and now
# and then matrices of the conductors left, a phase count or a reduction said no to.
REDUCED_LINKS = {
    "neutral": ["neutral=3 kron=yes"],
    "sequence": ["r1=0.{k} kron=yes"],
    "neutrals-in-turn": ["neutral=1 kron=yes", "neutral=2 kron=yes", "neutral=3 kron=yes", "kron=no"],
    "mixed": ["neutral=3 kron=yes", "neutral=2 kron=yes", "kron=yes", "r1=0.{k} kron=yes",
              "rmatrix=[0.5|0.1 0.5] xmatrix=[0.9|0.3 0.9] neutral=2 kron=yes",
              "nphases=3 rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] neutral=1 kron=yes",
              "neutral=5 kron=yes", "x0=1.{k} neutral=2 kron=yes"],
    # Values stated before the copy too (before "<"), which the copy's replay starts from.
    "stated-before": ["neutral=2 kron=yes < neutral=3 kron=yes", "r1=0.{k} < kron=yes", "neutral=3 < kron=yes",
                      "nphases=2 < neutral=1 kron=yes"],
}


def reduced_chain(tails, count, flat=False, head=REDUCED_HEAD):
    """A chain of `count` line codes after `head`, link k stating the k-th of `tails` in turn
    after its copy; `flat` writes each link as every statement its chain made, one per line, with
    no copy. A line on the last code."""
    rows = [head]
    stated = [head.split(" ", 2)[2]]
    for k in range(1, count + 1):
        before, _, own = tails[k % len(tails)].format(k=k % 9 + 1).rpartition(" < ")
        stated = [(before + " " + stated[0]).strip(), *stated[1:], own]
        link = " ".join(part for part in (before, f"like=c{k - 1}", own) if part)
        # A copy takes no length unit: the flat form states none but the link's own.
        written = [re.sub(r" ?units=\S+", "", part) for part in stated]
        rows.append(f"New Linecode.c{k} " + ("\n~ ".join(written) if flat else link))
    return HEAD + "\n".join(rows) + f"\nNew Line.l bus1=s.1 bus2=n.1 linecode=c{count} length=1\n"


def reduction_findings(module):
    """The codes each cause of an unmade reduction names (its count left out)."""
    found = {}
    for d in module.diagnostics:
        if ": kron=yes does not reduce (" in d.message:
            codes, rest = d.message.split(": kron=yes does not reduce (", 1)
            found[rest.split(")")[0].split(";")[0]] = codes
    return found


def assert_same_line_codes(chained, flat):
    """The chain's line codes equal, code by code, those of the same codes written out whole."""
    ours = {c["name"]: c for c in chained.as_multiconductor_network().line_codes()}
    full = {c["name"]: c for c in flat.as_multiconductor_network().line_codes()}
    assert sorted(ours) == sorted(full)
    for name, code in full.items():
        assert ours[name]["n_conductors"] == code["n_conductors"], name
        for matrix in ("r_series", "x_series", "b_from"):
            assert np.allclose(ours[name][matrix], code[matrix], rtol=1e-12, atol=0), (name, matrix)


@pytest.mark.parametrize("tails", REDUCED_LINKS.values(), ids=REDUCED_LINKS.keys())
def test_a_chain_of_reduced_codes_reads_as_its_statements_made_in_full(tails):
    # A copy takes what its original holds: a chain reads as the same codes written out whole.
    chained = kelvane.parse(reduced_chain(tails, 30).encode(), "dss", name="x.dss")
    flat = kelvane.parse(reduced_chain(tails, 30, flat=True).encode(), "dss", name="x.dss")
    assert_same_line_codes(chained, flat)
    assert reduction_findings(chained) == reduction_findings(flat)


# Chains of codes of their own matrices, no reduction: each link restates some of them (all three,
# one, in full rows), between sequence values, phase counts, a base frequency and statements that
# put the code back to its sequence values, which a matrix left out of a copy must not change.
MATRIX_HEAD = ("New Linecode.c0 nphases=3 rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] "
               "cmatrix=[9|-2 9|-2 -2 9] units=kft")
R3, X3, C3 = "rmatrix=[0.{k}|0.1 0.{k}|0.1 0.1 0.{k}]", "xmatrix=[1.{k}|0.4 1.{k}|0.4 0.4 1.{k}]", "cmatrix=[{k}|-1 {k}|-1 -1 {k}]"
MATRIX_LINKS = {
    "all": [f"{R3} {X3} {C3}", f"{C3} emergamps=500 {X3} {R3}"],
    "one": [R3, X3, "", C3, "rmatrix=[0.{k} 0.1 0.1|0.1 0.{k} 0.1|0.1 0.1 0.{k}]"],
    "sequence": [R3, f"r1=0.{{k}} {X3}", C3, f"{R3} x1=0.{{k}}", f"{C3} r1=0.{{k}}", X3,
                 f"{C3} r0=0.{{k}}"],
    "phases": [f"{R3} {X3}", "nphases=2 rmatrix=[0.{k}|0.1 0.{k}] cmatrix=[{k}|-1 {k}]", "xmatrix=[1.{k}|0.2 1.{k}]",
               f"nphases=3 {C3}", f"{R3} basefreq=50 {C3}", f"{C3} {R3} nphases=3", X3],
    # A matrix after a sequence value, restated by the next link: the statement it ends makes no
    # matrix anew of the sequence values, which it would without the matrix.
    "after-sequence": [C3, f"r1=0.{{k}} {R3}", R3, f"x1=0.{{k}} {X3} {R3}", X3],
}


@pytest.mark.parametrize("tails", MATRIX_LINKS.values(), ids=MATRIX_LINKS.keys())
def test_a_chain_of_codes_restating_matrices_reads_as_its_statements_made_in_full(tails):
    chained = kelvane.parse(reduced_chain(tails, 30, head=MATRIX_HEAD).encode(), "dss", name="x.dss")
    flat = kelvane.parse(reduced_chain(tails, 30, flat=True, head=MATRIX_HEAD).encode(), "dss", name="x.dss")
    assert_same_line_codes(chained, flat)


REDUCED_GROWTH = """
head, first, tails = {head!r}, {first!r}, {tails!r}
links = [tails[k % len(tails)].format(k=k % 9 + 1).rpartition(" < ") for k in range(1, size + 1)]
rows = [first] + [f"New Linecode.c{{k}} " + " ".join(p for p in (before, f"like=c{{k - 1}}", own) if p)
                  for k, (before, _, own) in enumerate(links, 1)]
src = (head + "\\n".join(rows) + f"\\nNew Line.l bus1=s.1 bus2=n.1 linecode=c{{size}} length=1\\n").encode()
"""
REDUCED_READ = """module = kelvane.parse(src, "dss", name="x.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"][:1]"""


# Each link once held every reduction and neutral before it: 1,600 links (76 KB) took 2.0 s and
# 224 MiB, and from about 3,200 links on the copies were refused at the script's property ceiling.
@pytest.mark.parametrize("kind", REDUCED_LINKS)
def test_a_chain_of_codes_reduced_again_costs_what_its_text_costs(kind):
    setup = REDUCED_GROWTH.format(head=HEAD, first=REDUCED_HEAD, tails=REDUCED_LINKS[kind])
    namespace = {"size": 12}
    exec(setup, namespace)
    assert namespace["src"] == reduced_chain(REDUCED_LINKS[kind], 12).encode()
    hostile.costs_in_proportion(setup, REDUCED_READ, 400, memory_floor=64e6, limit=4.5)
