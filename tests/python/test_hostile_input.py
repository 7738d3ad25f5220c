"""Inputs built to cost out of proportion to their size, and reads that must not be lost to the
findings ceiling: each read grows with its input, and each is answered with one finding per kind."""

import json
import os
import pathlib
import re
import struct
import subprocess
import sys

import pytest

import kelvane
from test_powerworld import pwb_case

from growth import PACKAGE_ROOT, SANITIZED, costs_in_proportion, cpu_seconds, grows_linearly, run_once

PROJECT = pathlib.Path(__file__).resolve().parents[2]
PUBLIC = PROJECT / "tests" / "data" / "public"
# The module's findings ceiling: a read that raises more findings than this is lost.
FINDINGS_CEILING = 262_144


# ---- PSS/E RAW machine identifiers at one bus ----

RAW = PUBLIC / "psse" / "IEEE_14_bus_rev35.raw"
BUS3_GENERATOR = next(line for line in RAW.read_text().splitlines() if line.startswith("    3,'1 ',     0.000"))


def raw_with_machines(count):
    """The case with `count` more machines at bus 3, ids '2' .. str(count + 1)."""
    lines = RAW.read_text().splitlines(keepends=True)
    at = next(i for i, line in enumerate(lines) if line.startswith(BUS3_GENERATOR)) + 1
    extra = [BUS3_GENERATOR.replace("'1 '", f"'{n}'", 1) + "\n" for n in range(2, count + 2)]
    return "".join(lines[:at] + extra + lines[at:]).encode()


def test_raw_machine_ids_at_one_bus_read_in_linear_time():
    grows_linearly(raw_with_machines, lambda data: kelvane.parse(data, "psse", name="x.raw"), 4_000)
    module = kelvane.parse(raw_with_machines(3), "psse", name="x.raw")
    generators = [g for g in module.as_balanced_network().generators if g["bus"] == 3]
    assert len(generators) == 4


def raw_stating_records_again(count):
    """The case with its first load, machine and line each stated `count` more times."""
    lines = RAW.read_text().splitlines(keepends=True)
    out = []
    for prefix in ("    2,'1 ',1,", "    1,'1 ',", "    1,     2,'1 ',"):
        at = next(i for i, line in enumerate(lines) if line.startswith(prefix)) + 1
        lines = lines[:at] + [lines[at - 1]] * count + lines[at:]
    return "".join(lines).encode()


def test_records_stated_again_read_in_linear_time_with_one_finding_per_kind():
    grows_linearly(raw_stating_records_again, lambda data: kelvane.parse(data, "psse", name="x.raw"), 4_000)
    module = kelvane.parse(raw_stating_records_again(FINDINGS_CEILING), "psse", name="x.raw")
    net = module.as_balanced_network()
    assert (len(net.loads), len(net.generators), len(net.branches)) == (11, 5, 20)
    repeats = [d.message for d in module.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED"]
    assert [m.split(" again")[0] for m in repeats] == [
        f"PSS/E {section} DATA states {FINDINGS_CEILING} {kind}(s)"
        for section, kind in (("LOAD", "load"), ("GENERATOR", "machine"), ("BRANCH", "line"))]


def module_with_repeated_machines(count):
    """The case with `count` more machines at bus 3, every one holding the id '1' (a RAW that
    states one machine twice reads as one, so the ids are given in the module document)."""
    lines = RAW.read_text().splitlines(keepends=True)
    at = next(i for i, line in enumerate(lines) if line.startswith(BUS3_GENERATOR)) + 1
    extra = [BUS3_GENERATOR.replace("'1 '", f"'M{n}'", 1) + "\n" for n in range(2, count + 2)]
    module = kelvane.parse("".join(lines[:at] + extra + lines[at:]).encode(), "psse", name="x.raw")
    document = module._native._serialize_memory()["artifacts"][0]["data"]
    text = document.decode() if isinstance(document, bytes) else document
    repeated = re.sub(r'"psse_eqid": ?"M\d+"', '"psse_eqid": "1"', text)
    assert repeated.count('"psse_eqid"') == count
    return kelvane.deserialize(repeated.encode())


def test_raw_writer_numbers_repeated_machine_ids_in_linear_time():
    build = module_with_repeated_machines

    grows_linearly(build, lambda module: module.emit("psse"), 1_000)
    report = build(3).emit("psse")
    text = report["artifacts"][0]["data"].decode()
    assert re.findall(r"^3, '([^']*)', 0\.0, 25\.075", text, re.M) == ["1", "2", "3", "4"]
    (renamed,) = [d.message for d in report["diagnostics"] if d.code == "EMIT.PSSE.VALUE_SUBSTITUTED"]
    assert renamed.startswith("3 PSS/E identifier(s) already given")


# ---- XML: many attributes on one element ----

XIIDM = PUBLIC / "xiidm" / "ieee14_v1_17.xiidm"
CGMES = PUBLIC / "cgmes" / "ieee14_cgmes_3_0"


def with_attributes(text, element, count):
    """`text` with `count` attributes a0="1" a1="1" ... added to the first `element` start tag."""
    added = "".join(f' a{i}="1"' for i in range(count))
    return text.replace(element, element + added, 1)


def test_xiidm_attributes_of_one_element_cost_linear_time():
    text = XIIDM.read_text()
    grows_linearly(lambda n: with_attributes(text, '<iidm:bus id="B1"', n).encode(),
                   lambda data: kelvane.parse(data, "xiidm", name="x.xiidm"), 12_500)
    # A repeated name is still refused, however many names the element has.
    repeated = with_attributes(text, '<iidm:bus id="B1"', 100).replace(' a99="1"', ' a7="1"')
    with pytest.raises(kelvane.KelvaneParseError) as refused:
        kelvane.parse(repeated.encode(), "xiidm", name="x.xiidm")
    assert "duplicate attribute" in str(refused.value)


def test_cgmes_attributes_of_one_element_cost_linear_time(tmp_path):
    documents = {path.name: path.read_text() for path in CGMES.iterdir()}

    def build(count):
        folder = tmp_path / f"set_{count}"
        folder.mkdir()
        for name, text in documents.items():
            if "_EQ" in name:
                text = with_attributes(text, '<cim:BaseVoltage rdf:ID="_12_BV"', count)
            (folder / name).write_text(text)
        return folder

    grows_linearly(build, lambda folder: kelvane.parse(folder), 12_500)


# ---- OpenDSS: a chain of `like=` copies, and many lines of their own impedances ----

def dss_like_chain(count):
    """`count` lines over one code, each a copy of the one before at buses of its own."""
    rows = ["New Circuit.c basekv=12.47 bus1=b0", "New Linecode.c nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km",
            "New Line.l0 bus1=b0 bus2=b1 linecode=c length=2 units=km emergamps=300"]
    rows += [f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1}" for i in range(1, count)]
    return ("\n".join(rows) + "\n").encode()


def test_dss_like_chain_costs_the_properties_it_copies():
    # The line reader once looked through every copied range at each copied property, which took
    # eight times the time for twice the chain.
    def read(data):
        return kelvane.parse(data, "dss", name="x.dss")

    grows_linearly(dss_like_chain, read, 700, factor=2)
    network = read(dss_like_chain(40)).as_multiconductor_network()
    lines = network.lines()
    codes = {code["name"]: code for code in network.line_codes()}
    first, last = lines[0], lines[-1]
    assert (last["bus_from"], last["bus_to"]) == ("b39", "b40")
    # Over 2 km, self (2 z1 + z0) / 3 and mutual (z0 - z1) / 3 per km: the code's, copied along.
    expected = {"r_series": (2 * (2 * 0.1 + 0.3) / 3, 2 * (0.3 - 0.1) / 3),
                "x_series": (2 * (2 * 0.3 + 0.9) / 3, 2 * (0.9 - 0.3) / 3)}
    for line in (first, last):
        for field, (own, mutual) in expected.items():
            total = [v * line["length"] for row in codes[line["linecode"]][field] for v in row]
            assert total == pytest.approx([own, mutual, mutual, mutual, own, mutual, mutual, mutual, own], rel=1e-12)
    # The copies share the code and carry the rating the first line states over it.
    assert {line["linecode"] for line in lines} == {"c"} and len(codes) == 1
    assert last["i_max"] == [300.0] * 3


LIKE_CHAIN = """
src = ("Clear\\nNew Circuit.c basekv=12.47 bus1=b0 r1=0.1 x1=0.5\\n"
       "New Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\\n"
       "New Line.L0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\\n"
       + "".join(f"New Line.L{i} like=L{i - 1} bus1=b{i} bus2=b{i + 1}\\n" for i in range(1, size))
       + f"New Load.ld bus1=b{size} kw=1\\n").encode()
"""


def test_dss_like_chain_costs_what_its_text_costs():
    # A copy takes what the line it copies holds now, not every assignment of the copies before it.
    # When each copy took its original's whole history, link k held k links' properties: 24,000
    # links took 9 s and 3.1 GB, and from about link 2,045 on the retained-property ceiling refused
    # the copies, so that the later lines had OpenDSS's default impedance and no buses.
    measured = costs_in_proportion(LIKE_CHAIN, 'kelvane.parse(src, "dss", name="x.dss")', 3_000,
                                   memory_floor=64e6)
    if not SANITIZED:
        cpu, grown = measured[-1]  # 24,000 links, 1.2 MB of script
        assert cpu < 1.0 and grown < 300e6, measured
    # Below, across and past the old break point: every link on its own buses, over the code.
    namespace = {"size": 3_000}
    exec(LIKE_CHAIN, namespace)
    module = kelvane.parse(namespace["src"], "dss", name="x.dss")
    assert not [d.message for d in module.diagnostics if d.code == "READ.DSS.VALUE_CLAMPED"]
    network = module.as_multiconductor_network()
    lines = network.lines()
    assert [(line["name"], line["bus_from"], line["bus_to"]) for line in lines] == [
        (f"L{i}", f"b{i}", f"b{i + 1}") for i in range(3_000)]
    # Over 1 km, self (2 z1 + z0) / 3 and mutual (z0 - z1) / 3: the code's, copied along.
    codes = {code["name"]: code for code in network.line_codes()}
    expected = {"r_series": ((2 * 0.1 + 0.3) / 3, (0.3 - 0.1) / 3), "x_series": ((2 * 0.3 + 0.9) / 3, (0.9 - 0.3) / 3)}
    for line in lines:
        for field, (own, mutual) in expected.items():
            total = [v * line["length"] for row in codes[line["linecode"]][field] for v in row]
            assert total == pytest.approx([own, mutual, mutual, mutual, own, mutual, mutual, mutual, own],
                                          rel=1e-12), line["name"]


def test_dss_writer_costs_linear_time_in_lines_of_their_own_impedances(monkeypatch):
    # The documents of the largest sizes pass the default read limit, which bytes are held to too.
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(1 << 30))

    def build(count):
        rows = ["New Circuit.c basekv=12.47 bus1=b0"]
        rows += [f"New Line.l{i} bus1=b{i} bus2=b{i + 1} r1=0.1 x1=0.3 length=1 units=km" for i in range(count)]
        module = kelvane.parse(("\n".join(rows) + "\n").encode(), "dss", name="x.dss")
        # Its stored value: a module read from a script would write the script back as it was read.
        return kelvane.deserialize(module.serialize()["artifacts"][0]["data"])

    grows_linearly(build, lambda module: module.emit("dss"), 5_000)
    (main,) = [a for a in build(3).emit("dss")["artifacts"] if a["name"].endswith(".dss")]
    rows = [row.split() for row in main["data"].decode().splitlines() if row.startswith("New Line.")]
    assert [(row[1], row[2]) for row in rows] == [("Line.l0", "bus1=b0.1.2.3"), ("Line.l1", "bus1=b1.1.2.3"),
                                                  ("Line.l2", "bus1=b2.1.2.3")]


# ---- PMD: a script of many circuits, each with its source ----

REPEATED_CIRCUITS = """
src = b"Clear\\n" + b"New Circuit.c basekv=12.47 bus1=b0\\n" * size + b"New Load.ld bus1=b0 kw=1\\n"
module = kelvane.parse(src, "dss", name="c.dss")
"""


def test_pmd_writer_names_repeated_sources_in_linear_time():
    # Each repeated source once looked for its suffix from 2 up: 16,000 circuits took 17.8 s.
    costs_in_proportion(REPEATED_CIRCUITS, 'module.emit("pmd-json")', 2_000)
    src = b"Clear\n" + b"New Circuit.c basekv=12.47 bus1=b0\n" * 16_000 + b"New Load.ld bus1=b0 kw=1\n"
    module = kelvane.parse(src, "dss", name="c.dss")
    if not SANITIZED:  # the sanitizer slows every call several times over
        assert cpu_seconds(lambda: module.emit("pmd-json"), repeats=3) < 1.0


# A radial ENGINEERING feeder as PowerModelsDistribution prints one (indented, members sorted): a bus,
# a line on a shared linecode and a single-phase load per section.
PMD_FEEDER = """
import json
def pmd_feeder(sections):
    bus = {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.0], "xg": [0.0], "status": "ENABLED"}
    document = {
        "data_model": "ENGINEERING", "name": "feeder", "conductor_ids": [1, 2, 3, 4], "files": [],
        "settings": {"base_frequency": 60.0, "power_scale_factor": 1000.0, "sbase_default": 100000.0,
                     "vbases_default": {"sourcebus": 7.2}, "voltage_scale_factor": 1000.0},
        "linecode": {"lc1": {name: [[0.3 if i == k else 0.1 for k in range(3)] for i in range(3)]
                             for name in ("rs", "xs", "g_fr", "g_to", "b_fr", "b_to")}},
        "voltage_source": {"source": {"bus": "sourcebus", "configuration": "WYE", "connections": [1, 2, 3, 4],
                                      "vm": [7.2, 7.2, 7.2, 0.0], "va": [0.0, -120.0, 120.0, 0.0],
                                      "source_id": "vsource.source", "status": "ENABLED"}},
        "bus": {"sourcebus": bus, **{f"b{i}": bus for i in range(1, sections + 1)}},
        "line": {f"l{i}": {"f_bus": "sourcebus" if i == 1 else f"b{i - 1}", "t_bus": f"b{i}",
                           "f_connections": [1, 2, 3], "t_connections": [1, 2, 3], "linecode": "lc1",
                           "length": 0.05 + i % 17 * 0.01, "source_id": f"line.l{i}", "status": "ENABLED"}
                 for i in range(1, sections + 1)},
        "load": {f"ld{i}": {"bus": f"b{i}", "configuration": "WYE", "connections": [1 + i % 3, 4],
                            "model": "POWER", "dispatchable": "NO", "pd_nom": [5.0 + i % 23],
                            "qd_nom": [1.0 + i % 7], "vm_nom": 7.2, "source_id": f"load.ld{i}", "status": "ENABLED"}
                 for i in range(1, sections + 1)},
    }
    return json.dumps(document, indent=2, sort_keys=True).encode()
"""


def test_pmd_read_costs_in_proportion_to_the_document():
    # One pass builds the document's tree and one more reads its elements: nothing is looked up
    # element by element in a growing table.
    costs_in_proportion(PMD_FEEDER + "data = pmd_feeder(size)", 'kelvane.parse(data, "pmd-json", name="f.json")', 2_500)
    namespace = {}
    exec(PMD_FEEDER, namespace)
    network = kelvane.parse(namespace["pmd_feeder"](3), "pmd-json", name="f.json").as_multiconductor_network()
    assert (network.n_buses(), network.n_lines(), network.n_loads()) == (4, 3, 3)


@pytest.mark.parametrize("script, sources", [
    # Repeated names take the next free suffix; a name already taken (the vsource) is passed over.
    ("New Circuit.c basekv=12.47 bus1=b0\nNew Circuit.c basekv=12.47 bus1=b0\nNew Circuit.c basekv=12.47 bus1=b0\n",
     ["source", "source_2", "source_3"]),
    ("New Circuit.c basekv=12.47 bus1=b0\nNew Vsource.source_2 bus1=b0 basekv=12.47\n"
     "New Circuit.c basekv=12.47 bus1=b0\nNew Circuit.c basekv=12.47 bus1=b0\n",
     ["source", "source_2", "source_3", "source_4"]),
])
def test_pmd_writer_suffixes_of_repeated_sources(script, sources):
    module = kelvane.parse(("Clear\n" + script + "New Load.ld bus1=b0 kw=1\n").encode(), "dss", name="c.dss")
    report = module.emit("pmd-json")
    document = json.loads(report["artifacts"][0]["data"])
    assert sorted(document["voltage_source"]) == sorted(sources)
    assert any(d.code == "EMIT.PMD.VALUE_SUBSTITUTED" for d in report["diagnostics"])


# ---- PyPSA: snapshots that change little of the network ----

SNAPSHOT_FOLDER = """
import atexit, os, shutil, tempfile
def snapshot_folder(generators, snapshots, changing=0):
    folder = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, folder, True)
    labels = [f"2020-01-{1 + h // 1440:02d} {h // 60 % 24:02d}:{h % 60:02d}:00" for h in range(snapshots)]
    tables = {
        "network.csv": "name\\nnet\\n",
        "snapshots.csv": "snapshot\\n" + "".join(label + "\\n" for label in labels),
        "buses.csv": "name,v_nom\\nb0,380\\nb1,380\\n",
        "lines.csv": "name,bus0,bus1,x,r,s_nom\\nl0,b0,b1,10,1,100\\n",
        # Generators at one bus: their generated uids are numbered.
        "generators.csv": "name,bus,p_nom,control\\ng0,b0,100,Slack\\ng1,b1,10,PQ\\n"
                          + "".join(f"g{i},b1,10,PQ\\n" for i in range(1, generators - 1)),
    }
    if changing:
        # A series for `changing` generators spread over the table.
        names = [f"g{2 + k * (generators - 4) // changing}" for k in range(changing)]
        tables["generators-p_max_pu.csv"] = "snapshot," + ",".join(names) + "\\n" + "".join(
            label + "".join(f",{(h + k) % 10 / 10}" for k in range(changing)) + "\\n"
            for h, label in enumerate(labels))
    for name, text in tables.items():
        with open(os.path.join(folder, name), "w") as handle:
            handle.write(text)
    return folder
"""


# The read, then every snapshot's network and the generator rows of some: reads share what they read.
READ_AND_LOOK = ('series = kelvane.parse(folder, "pypsa-csv"); '
                 "[series.time_series_get(i).network.n_generators for i in range(series.time_series_len())]; "
                 "[series.time_series_get(i).network.generators for i in range(0, series.time_series_len(), 64)]")


def snapshot_read_peak(setup, snapshots):
    """The growth of peak memory over the read of `setup`'s folder with `snapshots` and a look at its
    snapshots, in a fresh process."""
    return run_once(SNAPSHOT_FOLDER + setup, READ_AND_LOOK, snapshots)[1]


@pytest.mark.parametrize("changing", [0, 2])
def test_pypsa_snapshots_share_what_they_do_not_change(changing):
    # Each snapshot once held a network of its own: 8,000 generators over 1,536 snapshots took 6.4 GB,
    # and a series for two of them still copied the whole generator table into every snapshot.
    # Components and snapshots grow together: a copy per snapshot grows with their product.
    costs_in_proportion(SNAPSHOT_FOLDER + f"folder = snapshot_folder(10 * size, size, {changing})",
                        'kelvane.parse(folder, "pypsa-csv")', 96)
    assert snapshot_read_peak(f"folder = snapshot_folder(8_000, size, {changing})", 1536) < 500e6


def test_pypsa_snapshots_keep_their_values_and_uids():
    namespace = {}
    exec(SNAPSHOT_FOLDER, namespace)
    # Every snapshot is the network of the folder as read without its snapshots, uids included.
    native = kelvane._kelvane._KelModule
    series = native._parse_path(namespace["snapshot_folder"](4, 3), "pypsa-csv")
    single = native._parse_path(namespace["snapshot_folder"](4, 1), "pypsa-csv")
    stored = json.loads(single._serialize_memory()["artifacts"][0]["data"])["value"]
    assert [g["uid"] for g in stored["data"]["generators"]] == ["bus-1", "bus-2", "bus-2-2", "bus-2-3"]
    for index in range(3):
        snapshot = series._time_series_get(index)
        assert json.loads(snapshot._serialize_memory()["artifacts"][0]["data"])["value"] == stored
    # A series changes its generators in its own snapshot only; the document reads back equal.
    changed = kelvane.parse(namespace["snapshot_folder"](300, 12, 2), "pypsa-csv")
    # Generator g{i} (i > 1) is the table's (i + 1)-th: "g1" is stated twice.
    columns = [3 + k * 296 // 2 for k in range(2)]
    for index in range(12):
        generators = changed.time_series_get(index).network.generators
        for position, generator in enumerate(generators):
            p_max_pu = (index + columns.index(position)) % 10 / 10 if position in columns else 1.0
            assert generator["pmax"] == pytest.approx(p_max_pu * (100 if position == 0 else 10), abs=1e-12)
    document = changed.serialize()["artifacts"][0]["data"]
    back = kelvane.deserialize(document)
    assert back.time_series_len() == 12
    for index in range(12):
        assert back.time_series_get(index).network.generators == changed.time_series_get(index).network.generators
    assert back.serialize()["artifacts"][0]["data"] == document


# ---- OpenDSS: a state command for every element ----

def dss_with_every_element_disabled(kind, count):
    """A feeder of `count` lines or loads, and a `Disable` of each after all of them."""
    rows = ["Clear", "New Circuit.c basekv=12.47 bus1=b0", "New Linecode.lc nphases=3 r1=0.1 x1=0.3 units=km"]
    if kind == "Line":
        rows += [f"New Line.e{i} bus1=b{i} bus2=b{i + 1} linecode=lc length=1 units=km" for i in range(count)]
    else:
        rows += [f"New Load.e{i} bus1=b0 kw=1" for i in range(count)]
    rows += [f"Disable {kind}.e{i}" for i in range(count)]
    return ("\n".join(rows) + "\n").encode()


def test_dss_lines_out_of_service_read_in_linear_time():
    def read(data):
        return kelvane.parse(data, "dss", name="x.dss")

    grows_linearly(lambda n: dss_with_every_element_disabled("Line", n), read, 5_000)
    value = json.loads(read(dss_with_every_element_disabled("Line", 3)).serialize()["artifacts"][0]["data"])
    network = value["value"]["data"]
    assert not network.get("lines")
    assert [(o["class"], o["name"]) for o in network["untyped"]] == [("line", "e0"), ("line", "e1"), ("line", "e2")]


@pytest.mark.parametrize("stated", ["pf=1", "effcurve=eff daily=sun %cutin=5 pf=0.95"])
def test_dss_writer_costs_linear_time_in_pv_systems_that_state_more_than_their_minimum(stated):
    """Every PV system stating a power factor has a control profile of its own; each is found by
    name, not by a walk over all of them. Measured at n, 2n, 4n and 8n."""
    def build(count):
        rows = ["New Circuit.g basekv=13.8 bus1=b0 MVAsc3=500 MVAsc1=400",
                "New Linecode.lc nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km"]
        for i in range(1, count + 1):
            rows += [f"New Line.l{i} bus1=b{i - 1} bus2=b{i} linecode=lc length=0.01 units=km",
                     f"New PVSystem.p{i} phases=3 bus1=b{i} kv=13.8 {stated} pmpp=2 kva=2 irradiance=1"]
        module = kelvane.parse(("\n".join(rows) + "\nSolve\n").encode(), "dss", name="x.dss")
        # The module's value alone: the writer makes the text.
        return kelvane.deserialize(module.serialize()["artifacts"][0]["data"])

    grows_linearly(build, lambda module: module.emit("dss"), 2_000, sizes=[2_000, 4_000, 8_000, 16_000])
    text = build(2).emit("dss")["artifacts"][0]["data"].decode()
    rows = [row for row in text.splitlines() if row.startswith("New PVSystem.")]
    assert len(rows) == 2 and all(f" {stated.split()[-1]}" in row for row in rows)


def test_dss_state_commands_written_in_linear_time():
    def build(count):
        module = kelvane.parse(dss_with_every_element_disabled("Load", count), "dss", name="x.dss")
        # The module's value alone, without the script it was read from: the writer makes the text.
        return kelvane.deserialize(module.serialize()["artifacts"][0]["data"])

    grows_linearly(build, lambda module: module.emit("dss"), 5_000)
    text = build(3).emit("dss")["artifacts"][0]["data"].decode()
    assert re.findall(r"^disable (Load\.e\d)$", text, re.M) == ["Load.e0", "Load.e1", "Load.e2"]


# ---- Reads kept whole past the findings ceiling ----

def test_pslf_section_header_repeated_past_the_findings_ceiling_reads():
    text = (PROJECT / "tests" / "data" / "pslf" / "eight_bus.epc").read_bytes()
    at = text.index(b"load data")
    plain = kelvane.parse(text, "pslf", name="x.epc")
    module = kelvane.parse(text[:at] + b"foo data [0]\n" * (FINDINGS_CEILING + 1000) + text[at:], "pslf", name="x.epc")
    assert module.as_balanced_network().n_buses == plain.as_balanced_network().n_buses
    repeated = [d.message for d in module.diagnostics if "duplicate section" in d.message]
    first = text[:at].count(b"\n") + 1  # the line of the first header
    samples = ", ".join(f"foo data at line {first + n}" for n in range(2, 7))
    assert repeated == ["foo data: duplicate section replaced earlier records",
                        f"{FINDINGS_CEILING + 998} more duplicate sections replaced earlier records ({samples} and "
                        f"{FINDINGS_CEILING + 993} more)"]


def test_ieee_cdf_stray_sections_past_the_findings_ceiling_read():
    text = (PUBLIC / "ieee_cdf" / "ieee14cdf.txt").read_bytes()
    count = FINDINGS_CEILING // 2 + 1000
    module = kelvane.parse(text.replace(b"END OF DATA", b"FOO DATA FOLLOWS 0 ITEMS\n-999\n" * count + b"END OF DATA"),
                           "ieee-cdf", name="x.txt")
    assert module.as_balanced_network().n_buses == 14
    stray = [d.message for d in module.diagnostics if "outside a section" in d.message]
    assert len(stray) == 4
    assert stray[2].endswith(f": {count - 1} more records outside a section are ignored (lines "
                             + ", ".join(str(int(stray[2].split(":")[0][5:]) + 2 * i) for i in range(5))
                             + f" and {count - 6} more)")


# ---- Reads that must be storable ----

@pytest.mark.parametrize(("text", "fmt", "name", "message"), [
    (b"SUBSYSTEM\nAREA 1\nEND\n", "psse-sub", "x.sub",
     "line 1: SUBSYSTEM states no name; the subsystem is named UNNAMED_1"),
    (b"SUBSYSTEM 'A'\nAREA 1\nEND\nSUBSYSTEM ''\nAREA 2\nEND\n", "psse-sub", "x.sub",
     "line 4: SUBSYSTEM states no name; the subsystem is named UNNAMED_4"),
    (b"MONITOR TIES IN SUBSYSTEM ''\n", "psse-mon", "x.mon",
     "line 1: a statement names no subsystem and was kept as text: MONITOR TIES IN SUBSYSTEM ''"),
    (b"MONITOR VOLTAGE RANGE SUBSYSTEM '' 0.9 1.1\n", "psse-mon", "x.mon",
     "line 1: a statement names no subsystem and was kept as text: MONITOR VOLTAGE RANGE SUBSYSTEM '' 0.9 1.1"),
    (b"SINGLE BRANCH IN SUBSYSTEM ''\n", "psse-con", "x.con",
     "line 1: an automatic specification names no subsystem and was kept as text: SINGLE BRANCH IN SUBSYSTEM ''"),
])
def test_blank_subsystem_names_read_into_a_storable_module(text, fmt, name, message):
    module = kelvane.parse(text, fmt, name=name)
    assert message in [d.message for d in module.diagnostics]
    again = kelvane.deserialize(module.serialize()["artifacts"][0]["data"])
    assert again.type_name == module.type_name
    assert module.emit(fmt)["artifacts"][0]["data"] == text


def test_powermodels_odd_piecewise_linear_cost_keeps_whole_pairs():
    document = json.loads((PROJECT / "tests" / "data" / "powermodels" / "case_mw.json").read_text())
    document["gen"]["1"]["model"] = 1  # cost [0.01, 40.0, 100.0]: three values, one pair and one left over
    module = kelvane.parse(json.dumps(document).encode(), "powermodels-json", name="x.json")
    cost = module.as_balanced_network().generators[0]["cost"]
    assert (cost["model"], cost["ncost"], cost["coeffs"]) == (1, 1, [0.01, 40.0])
    dropped = [d for d in module.diagnostics if "odd number of values" in d.message]
    assert [(d.code, d.message) for d in dropped] == [
        ("READ.POWERMODELS.FIELD_DROPPED", "1 piecewise linear cost(s) list an odd number of values; the last value, "
                                           "which has no partner, is dropped: gen 1")]
    module.serialize()
    module.emit("matpower")


# ---- A .pwb that does not decode holds memory in proportion to its size ----

def u32(value):
    return struct.pack("<I", value)


LOAD_RECORD = u32(2) + b"\x01" + b"1" + b"\x01" + struct.pack("<ff", 0.5, 0.1)
GENERATOR_RECORD = (u32(1) + b"\x01" + b"1" + bytes(3) + struct.pack("<8f", 0.8, 0.1, 0.5, -0.5, 1.02, 100.0, 2.0, 0.0)
                    + b"\x00\x09" + struct.pack("<f", 0.0))


def pwb_grid(buses):
    """A readable .pwb (era 368): `buses` buses in a line, a load and a generator at each."""
    out = struct.pack("<QQQ", 15000, 368, 20) + bytes(8) + u32(buses)
    for number in range(1, buses + 1):
        name = b"Bus %d" % number
        out += u32(number) + u32(len(name)) + name + u32(3) + struct.pack("<fII", 138.0, 1, 1)
        out += u32(0) + u32(0) + struct.pack("<dd", 1.0, 0.0) + bytes(1) + struct.pack("<ff", 0.0, 0.0)
    out += u32(buses) + b"".join(u32(bus) + LOAD_RECORD[4:] for bus in range(1, buses + 1))
    out += u32(buses) + b"".join(u32(bus) + GENERATOR_RECORD[4:] for bus in range(1, buses + 1))
    out += u32(buses - 1)
    for bus in range(1, buses):
        out += struct.pack("<iiH", bus, bus + 1, 0x4C) + b"\x011\x00" + struct.pack("<7f", 0.01, 0.1, 0.02, 0, 1, 1, 1)
        out += u32(12) + bytes(44) + b"\x00\x01"
    return out + bytes(40)


PEAK_READ = """
import resource, sys, kelvane
data = open(sys.argv[1], "rb").read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    kelvane.parse(data, "pwb", name="x.pwb")
    outcome = "read"
except kelvane.KelvaneParseError as error:
    outcome = str(error)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
print(outcome)
"""


def peak_read(path):
    """The growth of peak resident memory over a read in a fresh process, in bytes, and the outcome."""
    result = subprocess.run([sys.executable, "-c", PEAK_READ, str(path)], capture_output=True, text=True, timeout=600,
                            env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)})
    assert result.returncode == 0, result.stderr
    grown, outcome = result.stdout.splitlines()
    return int(grown), outcome


def test_pwb_search_of_repeated_records_costs_in_proportion_to_the_input():
    # The records of a small case after its bus count, repeated: tables that chain on and on. The
    # search once went through each of their windows again for every run that met it, and spent
    # 3.6 to 4.8 s on 589 KB before it refused them.
    base = pwb_case()
    setup = f'base = bytes.fromhex("{base.hex()}")\ndata = base[:36] + base[36:330] * size + base[330:]'
    call = """
try:
    kelvane.parse(data, "pwb", name="x.pwb")
except kelvane.KelvaneParseError as error:
    assert error.code == "PARSE.SOURCE.MALFORMED", error
"""
    costs_in_proportion(setup, call.strip().replace("\n", "\n    "), 250, memory_floor=64e6)
    data = base[:36] + base[36:330] * 2_000 + base[330:]

    def decide():
        with pytest.raises(kelvane.KelvaneParseError, match="table search exceeded its work budget"):
            kelvane.parse(data, "pwb", name="x.pwb")

    if SANITIZED:
        decide()
    else:
        assert cpu_seconds(decide, repeats=2) < 0.5


def test_pwb_refused_for_its_budget_holds_a_small_multiple_of_its_size():
    # The records of a small case after its bus count repeated 3,000 to 24,000 times (0.9 to 7.1 MB)
    # chain into tables whose ends never come: each is searched until its work budget is spent. The
    # search once kept every record it decoded whole, and 7.1 MB took 1.8 GB before it was refused.
    base = pwb_case()
    setup = f'base = bytes.fromhex("{base.hex()}")\ndata = base[:36] + base[36:330] * size + base[330:]'
    call = """
try:
    kelvane.parse(data, "pwb", name="x.pwb")
except kelvane.KelvaneParseError as error:
    assert "table search exceeded its work budget" in str(error), error
else:
    raise AssertionError("read")
"""
    measured = costs_in_proportion(setup, call.strip().replace("\n", "\n    "), 3_000, memory_floor=32e6)
    if not SANITIZED:
        for size, (_, grown) in zip((3_000, 6_000, 12_000, 24_000), measured):
            assert grown < 16 * (len(base) + 294 * (size - 1)), measured


def test_pwb_table_search_holds_memory_in_proportion_to_the_input(tmp_path):
    # A readable layout followed by 700 KB of load and generator records that chain into nothing.
    hostile = tmp_path / "hostile.pwb"
    hostile.write_bytes(pwb_grid(3) + (LOAD_RECORD + GENERATOR_RECORD) * (700_000 // 60))
    grown, outcome = peak_read(hostile)
    assert "table search exceeded its work budget" in outcome
    # About 2.7 GB (3,900 times the input) before the search's memory had a budget; a thousand times
    # the input is generous, and a sanitized build's allocator gets more room still.
    assert grown < (2_500 if SANITIZED else 1_000) * hostile.stat().st_size, grown
    # A readable file of the same size still reads.
    valid = tmp_path / "grid.pwb"
    valid.write_bytes(pwb_grid(3_200))
    assert peak_read(valid)[1] == "read"
    module = kelvane.parse(valid.read_bytes(), "pwb", name="grid.pwb").as_balanced_network()
    assert (module.n_buses, module.n_branches, len(module.generators), len(module.loads)) == (3_200, 3_199, 3_200, 3_200)
