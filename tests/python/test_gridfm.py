"""GridFM datasets: folders of Parquet tables written by pyarrow (the layouts gridfm-datakit
writes) read as scenario sets, and networks written as datasets that pyarrow reads back."""

import json
import math
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native

import pyarrow as pa
import pyarrow.parquet as pq

K = native._KelModule
CASE14 = pathlib.Path(__file__).resolve().parents[1] / "data" / "public" / "matpower" / "pglib_opf_case14_ieee.m"


# --- Fixtures: a three-bus dataset of two scenarios -------------------------------------------

def bus_rows():
    rows = []
    for s in (0, 1):
        for k, (pv, ref) in enumerate([(0, 1), (1, 0), (0, 0)]):
            rows.append(dict(scenario=s, load_scenario_idx=s, bus=k, Pd=[0.0, 20.0 + s, 35.5][k],
                             Qd=[0.0, 5.0, 12.25 - s][k], Pg=0.0, Qg=0.0, Vm=1.0 + 0.01 * k + 0.001 * s,
                             Va=-1.5 * k - s, PQ=int(pv == 0 and ref == 0), PV=pv, REF=ref, vn_kv=132.0,
                             min_vm_pu=0.9, max_vm_pu=1.1, GS=[0.0, 0.01, 0.0][k], BS=[0.0, -0.2, 0.05][k]))
    return rows


def gen_rows():
    rows = []
    for s in (0, 1):
        for i, b in enumerate((0, 1)):
            rows.append(dict(scenario=s, load_scenario_idx=s, idx=i, bus=b, p_mw=40.0 + i + s, q_mvar=3.0 * i,
                             min_p_mw=0.0, max_p_mw=100.0, min_q_mvar=-50.0, max_q_mvar=50.0, cp0_eur=10.0,
                             cp1_eur_per_mw=20.0 + i, cp2_eur_per_mw2=0.01 * (i + 1), in_service=1,
                             is_slack_gen=int(b == 0)))
    return rows


def branch_rows():
    rows = []
    for s in (0, 1):
        for i, (f, t, tap, shift) in enumerate([(0, 1, 1.0, 0.0), (1, 2, 0.98, 0.0), (0, 2, 1.0, 5.0)]):
            rows.append(dict(scenario=s, load_scenario_idx=s, idx=i, from_bus=f, to_bus=t, pf=10.0 + i + s,
                             qf=1.0, pt=-9.9 - i, qt=-0.9, r=0.01 * (i + 1), x=0.1, b=0.02, Yff_r=0.0, Yff_i=0.0,
                             Yft_r=0.0, Yft_i=0.0, Ytf_r=0.0, Ytf_i=0.0, Ytt_r=0.0, Ytt_i=0.0, tap=tap,
                             shift=shift, ang_min=-30.0, ang_max=30.0, rate_a=100.0 + i, br_status=int(i != 2 or s == 0)))
    return rows


FLAGS = {"PV", "REF", "PQ", "in_service", "br_status", "is_slack_gen"}
INTS = {"scenario", "load_scenario_idx", "bus", "idx", "from_bus", "to_bus"} | FLAGS


def table(rows, types=None, nullable=False):
    types = types or {}
    fields = [pa.field(name, types.get(name, pa.int64() if name in INTS else pa.float64()), nullable=nullable)
              for name in rows[0]]
    schema = pa.schema(fields)
    return pa.table({f.name: pa.array([r[f.name] for r in rows], type=f.type) for f in fields}, schema=schema)


def write_dataset(folder, bus=None, gen=None, branch=None, meta=None, prefix="", types=None, nullable=False,
                  **options):
    root = pathlib.Path(folder) / prefix
    root.mkdir(parents=True, exist_ok=True)
    for name, rows in (("bus_data", bus if bus is not None else bus_rows()),
                       ("gen_data", gen if gen is not None else gen_rows()),
                       ("branch_data", branch if branch is not None else branch_rows())):
        pq.write_table(rows if isinstance(rows, pa.Table) else table(rows, types, nullable),
                       root / f"{name}.parquet", **options)
    if meta is not False:
        (root / "gridfm_meta.json").write_text(json.dumps(meta or {"case_name": "three", "base_mva": 100.0}))
    return pathlib.Path(folder)


def read(folder):
    module = K._parse_path(str(folder))
    document = json.loads(module._serialize_memory()["artifacts"][0]["data"])
    return module, document["value"]["data"]["scenarios"]


def read_error(folder, declared=None):
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_path(str(folder), declared)
    return caught.value


def expected_networks(bus, gen, branch, base_mva=100.0):
    """The networks the rows describe, computed here from the rows themselves."""
    out = {}
    for s in sorted({r["scenario"] for r in bus}):
        b = [r for r in bus if r["scenario"] == s]
        vm = {r["bus"]: r["Vm"] for r in b}
        out[str(s)] = dict(
            buses=[(r["bus"] + 1, "REF" if r["REF"] else "PV" if r["PV"] else "PQ", r["Vm"], r["Va"], r["vn_kv"],
                    r["max_vm_pu"], r["min_vm_pu"]) for r in b],
            loads=[(r["bus"] + 1, r["Pd"], r["Qd"]) for r in b if not (r["Pd"] == 0 and r["Qd"] == 0)],
            shunts=[(r["bus"] + 1, r["GS"] * base_mva, r["BS"] * base_mva) for r in b
                    if not (r["GS"] == 0 and r["BS"] == 0)],
            generators=[(r["bus"] + 1, r["p_mw"], r["q_mvar"], r["max_p_mw"], r["min_p_mw"], vm.get(r["bus"], 1.0),
                         bool(r["in_service"]), [r["cp2_eur_per_mw2"], r["cp1_eur_per_mw"], r["cp0_eur"]])
                        for r in gen if r["scenario"] == s],
            branches=[(r["from_bus"] + 1, r["to_bus"] + 1, r["r"], r["x"], r["b"],
                       0.0 if r["tap"] == 1.0 and r["shift"] == 0.0 else r["tap"], r["shift"], r["rate_a"],
                       bool(r["br_status"]), [r["pf"], r["qf"], r["pt"], r["qt"]])
                      for r in branch if r["scenario"] == s])
    return out


def observed_networks(scenarios):
    out = {}
    for entry in scenarios:
        n = entry["value"]
        out[entry["id"]] = dict(
            buses=[(x["id"], x["kind"], x["vm"], x["va"], x["base_kv"], x["vmax"], x["vmin"]) for x in n["buses"]],
            loads=[(x["bus"], x["p"], x["q"]) for x in n["loads"]],
            shunts=[(x["bus"], x["g"], x["b"]) for x in n["shunts"]],
            generators=[(x["bus"], x["pg"], x["qg"], x["pmax"], x["pmin"], x["vg"], x["in_service"],
                         x["cost"]["coeffs"]) for x in n["generators"]],
            branches=[(x["from"], x["to"], x["r"], x["x"], x["b"], x["tap"], x["shift"], x["rate_a"], x["in_service"],
                       [x["solution"][k] for k in ("pf", "qf", "pt", "qt")]) for x in n["branches"]])
    return out


# --- Reading --------------------------------------------------------------------------------------

@pytest.mark.parametrize("options", [
    {},
    {"nullable": True},
    {"use_dictionary": True, "compression": "zstd"},
    {"use_dictionary": False, "compression": "gzip"},
    {"use_dictionary": False, "use_byte_stream_split": True, "compression": "none"},
    {"data_page_version": "2.0", "compression": "zstd"},
    {"data_page_version": "2.0", "nullable": True, "use_dictionary": True},
    {"row_group_size": 2, "data_page_size": 16, "write_batch_size": 2, "compression": "snappy"},
], ids=["plain", "nullable", "dictionary-zstd", "gzip", "byte-stream-split", "page-v2", "page-v2-nullable-dictionary",
        "many-pages-and-row-groups"])
def test_tables_in_every_encoding_read_as_their_rows_say(tmp_path, options):
    nullable = options.pop("nullable", False)
    write_dataset(tmp_path, nullable=nullable, **options)
    module, scenarios = read(tmp_path)
    assert [s["id"] for s in scenarios] == ["0", "1"]
    assert observed_networks(scenarios) == expected_networks(bus_rows(), gen_rows(), branch_rows())
    assert all(s["value"]["source_format"] == "gridfm" and s["value"]["name"] == "three" for s in scenarios)
    assert len(module.diagnostics) == 0


def datakit_rows(rows, flag_type):
    out = []
    for r in rows:
        r = dict(r)
        r["scenario_partition"] = r["scenario"] // 1
        out.append(r)
    return out


@pytest.mark.parametrize("flag_type, nested", [(pa.float64(), True), (pa.int8(), True), (pa.int8(), False)],
                         ids=["1.0-float-flags", "1.1-int8-flags", "1.1-flat-case-folder"])
def test_datakit_layouts_read(tmp_path, flag_type, nested):
    raw = tmp_path / ("case3/raw" if not nested else "raw")
    raw.mkdir(parents=True)
    types = {name: flag_type for name in FLAGS}
    for name, rows in (("bus_data", bus_rows()), ("gen_data", gen_rows()), ("branch_data", branch_rows())):
        t = table(datakit_rows(rows, flag_type), types, nullable=True)
        if nested:
            pq.write_to_dataset(t, raw / f"{name}.parquet", partition_cols=["scenario_partition"])
        else:
            pq.write_table(t, raw / f"{name}.parquet")
    (raw / "gridfm_meta.json").write_text('{"base_mva": 100}')
    module, scenarios = read(tmp_path)
    assert observed_networks(scenarios) == expected_networks(bus_rows(), gen_rows(), branch_rows())
    assert scenarios[0]["value"]["name"] == ("case3" if not nested else tmp_path.name)


def test_values_equal_what_pyarrow_reads(tmp_path):
    write_dataset(tmp_path, use_dictionary=True, compression="zstd")
    _, scenarios = read(tmp_path)
    bus = pq.read_table(tmp_path / "bus_data.parquet").to_pydict()
    vm = [v for s, v in zip(bus["scenario"], bus["Vm"]) if s == 1]
    assert [b["vm"] for b in scenarios[1]["value"]["buses"]] == vm
    branch = pq.read_table(tmp_path / "branch_data.parquet").to_pydict()
    assert [b["solution"]["pf"] for b in scenarios[0]["value"]["branches"]] == \
        [v for s, v in zip(branch["scenario"], branch["pf"]) if s == 0]


def edit(rows, **changes):
    """Copies of the rows with the columns changed (a callable takes the row)."""
    out = []
    for r in rows:
        r = dict(r)
        for key, value in changes.items():
            r[key] = value(r) if callable(value) else value
        out.append(r)
    return out


def test_scenario_ids_come_sorted_and_distinct(tmp_path):
    bus = edit(bus_rows()[:3], scenario=7)
    bus += edit(bus_rows()[:3], scenario=3)
    bus += [dict(bus_rows()[0], scenario=3, bus=9, Pd=0.0, Qd=0.0, GS=0.0, BS=0.0, REF=0)]
    gen = edit(gen_rows()[:2], scenario=7) + edit(gen_rows()[:2], scenario=3)
    branch = edit(branch_rows()[:3], scenario=7) + edit(branch_rows()[:3], scenario=3)
    write_dataset(tmp_path, bus=bus, gen=gen, branch=branch)
    _, scenarios = read(tmp_path)
    assert [s["id"] for s in scenarios] == ["3", "7"]
    assert len(scenarios[0]["value"]["buses"]) == 4
    assert observed_networks(scenarios) == expected_networks(bus, gen, branch)


@pytest.mark.parametrize("pv, ref, kind", [(1, 1, "REF"), (-2, 0, "PV"), (0, 0, "PQ")])
def test_bus_kind_follows_the_flags(tmp_path, pv, ref, kind):
    bus = edit(bus_rows(), PV=lambda r: pv if r["bus"] == 2 else r["PV"], REF=lambda r: ref if r["bus"] == 2 else r["REF"])
    write_dataset(tmp_path, bus=bus)
    _, scenarios = read(tmp_path)
    assert scenarios[0]["value"]["buses"][2]["kind"] == kind


@pytest.mark.parametrize("meta, base, warning", [
    ({"base_mva": 50}, 50.0, None),
    ({"base_mva": 0}, 100.0, "gridfm_meta.json has no usable base_mva (absent or not a positive number); defaulted to 100"),
    ({"base_mva": "100"}, 100.0, "gridfm_meta.json has no usable base_mva (absent or not a positive number); defaulted to 100"),
    (False, 100.0, "gridfm_meta.json could not be acquired; base_mva defaulted to 100"),
    ('{"base_mva": 20} {}', 100.0, "gridfm_meta.json is not valid JSON; base_mva defaulted to 100"),
    (b'\xef\xbb\xbf{"base_mva": 25}', 25.0, None),
    (b'{"base_mva": 25, "x": "\xff"}', 100.0, "gridfm_meta.json is not UTF-8; base_mva defaulted to 100"),
])
def test_metadata_file_gives_the_base_or_one_warning(tmp_path, meta, base, warning):
    write_dataset(tmp_path, meta=meta if isinstance(meta, (dict, bool)) else False)
    if isinstance(meta, str):
        (tmp_path / "gridfm_meta.json").write_text(meta)
    elif isinstance(meta, bytes):
        (tmp_path / "gridfm_meta.json").write_bytes(meta)
    module, scenarios = read(tmp_path)
    shunt = scenarios[0]["value"]["shunts"][0]
    assert (shunt["g"], shunt["b"]) == (0.01 * base, -0.2 * base)
    assert scenarios[0]["value"]["base_mva"] == base
    messages = [d.message for d in module.diagnostics]
    if warning is None:
        assert messages == []
    else:  # each scenario hands the reader's findings back
        assert messages == [warning, warning]
        assert {d.code for d in module.diagnostics} == {"READ.GRIDFM.VALUE_DEFAULTED"}


NO_BASE = "gridfm_meta.json has no usable base_mva (absent or not a positive number); defaulted to 100"


@pytest.mark.parametrize("text", [
    '{"base_mva": 50, "base_mva": 20}',
    '{"base_mva": 50, "case_name": "a", "base_mva": 0, "case_name": "b", "base_mva": 40, "x": 1}',
    '{"base_mva": 50, "base_mva": "100"}',
    '{"case_name": "a", "case_name": "b", "base_mva": 30}',
])
def test_repeated_metadata_members_read_as_their_last_and_are_reported(tmp_path, text):
    write_dataset(tmp_path, meta=False)
    (tmp_path / "gridfm_meta.json").write_text(text)
    module, scenarios = read(tmp_path)
    # Python's own reading of the file (the last member of a name wins) says what to expect.
    pairs = json.loads(text, object_pairs_hook=lambda items: items)
    last = dict(pairs)
    usable = isinstance(last.get("base_mva"), (int, float)) and last["base_mva"] > 0
    assert scenarios[0]["value"]["base_mva"] == (float(last["base_mva"]) if usable else 100.0)
    if "case_name" in last:
        assert scenarios[0]["value"]["name"] == last["case_name"]
    counts = {}
    for name, _ in pairs:
        counts[name] = counts.get(name, 0) + 1
    expected = [("READ.GRIDFM.FIELD_DROPPED",
                 f"gridfm_meta.json member `{name}` is given {n} times; the earlier value(s) were dropped")
                for name, n in counts.items() if n > 1]
    if not usable:
        expected.append(("READ.GRIDFM.VALUE_DEFAULTED", NO_BASE))
    # Each scenario hands the reader's findings back.
    assert [(d.code, d.message) for d in module.diagnostics] == expected * 2


def test_a_network_larger_than_a_module_document_holds_is_refused_before_decoding(tmp_path):
    rows = 300_000
    zeros, ones = np.zeros(rows), np.ones(rows)
    columns = {"scenario": np.zeros(rows, dtype=np.int64), "bus": np.arange(rows, dtype=np.int64),
               "PV": np.zeros(rows, dtype=np.int64), "REF": np.zeros(rows, dtype=np.int64),
               "Vm": ones, "Va": zeros, "vn_kv": ones, "min_vm_pu": zeros, "max_vm_pu": ones, "Pd": zeros,
               "Qd": zeros, "GS": zeros, "BS": zeros}
    write_dataset(tmp_path, bus=pa.table(columns))
    message = str(read_error(tmp_path))
    ceiling = (64 << 20) // 256  # a bus takes more than 256 bytes of a module document
    assert message == ("PARSE.SOURCE.MALFORMED: gridfm read error: bus_data.parquet: scenario 0 states 300000 bus "
                       f"rows, more than the {ceiling} buses per network that a module document of {64 << 20} bytes "
                       "can hold")


def test_discovery_prefers_the_top_then_raw_then_one_case_folder(tmp_path):
    write_dataset(tmp_path / "both", prefix="raw", bus=edit(bus_rows(), Vm=0.5))
    write_dataset(tmp_path / "both")
    _, scenarios = read(tmp_path / "both")
    assert scenarios[0]["value"]["buses"][0]["vm"] == 1.0
    write_dataset(tmp_path / "one", prefix="case14/raw", meta={"base_mva": 100})
    _, scenarios = read(tmp_path / "one")
    assert scenarios[0]["value"]["name"] == "case14"


@pytest.mark.parametrize("layout, message", [
    (["a/raw", "b/raw"], "2 <case>/raw/ dataset directories found; open one of them directly"),
    (["x/y/raw"], "no gridfm dataset found: no bus_data.parquet at the root, under raw/, or under a single <case>/raw/"),
    (["data"], "no gridfm dataset found: no bus_data.parquet at the root, under raw/, or under a single <case>/raw/"),
])
def test_discovery_failures(tmp_path, layout, message):
    for prefix in layout:
        write_dataset(tmp_path, prefix=prefix)
    error = read_error(tmp_path, "gridfm")
    assert error.code == "PARSE.SOURCE.MALFORMED"
    assert str(error) == "PARSE.SOURCE.MALFORMED: gridfm read error: " + message


def retyped(rows, column, arrow_type, nullable=False):
    t = table(rows, nullable=nullable)
    index = t.schema.get_field_index(column)
    return t.set_column(index, pa.field(column, arrow_type, nullable=nullable), t.column(column).cast(arrow_type))


@pytest.mark.parametrize("tables, message", [
    (dict(bus=lambda: retyped(bus_rows(), "Vm", pa.float32())), "column `Vm` is not Float64"),
    (dict(gen=lambda: retyped(gen_rows(), "in_service", pa.bool_())), "column `in_service` is not Int64"),
    (dict(gen=lambda: retyped(gen_rows(), "in_service", pa.uint64())), "column `in_service` is not Int64"),
    (dict(gen=lambda: retyped(gen_rows(), "bus", pa.float64())), "column `bus` is not Int64"),
    (dict(bus=lambda: table(edit(bus_rows(), PV=0.5), {"PV": pa.float64()})), "column `PV` is not Int64"),
    (dict(branch=lambda: table([{k: v for k, v in r.items() if k not in ("pf", "tap")} for r in branch_rows()])),
     "missing column `tap`"),
    (dict(branch=lambda: table([{k: v for k, v in r.items() if k != "pf"} for r in branch_rows()])),
     "missing column `pf`"),
    (dict(branch=lambda: table(edit(branch_rows(), rate_a=lambda r: None if r["idx"] == 1 else r["rate_a"]),
                               nullable=True)), "column `rate_a` has nulls"),
    (dict(bus=lambda: table(edit(bus_rows(), bus=lambda r: -1 if r["bus"] == 2 else r["bus"]))),
     "negative dense bus index -1"),
    (dict(gen=lambda: table([r for r in gen_rows() if r["scenario"] == 0])),
     "scenario 1 has no gen_data rows, but the table holds 2 row(s) for other scenarios — a partial or corrupt dataset"),
])
def test_column_and_scenario_failures(tmp_path, tables, message):
    write_dataset(tmp_path, **{name: make() for name, make in tables.items()})
    error = read_error(tmp_path)
    assert error.code == "PARSE.SOURCE.MALFORMED"
    assert str(error) == "PARSE.SOURCE.MALFORMED: gridfm read error: " + message


def test_reference_check_failures_name_the_network(tmp_path):
    write_dataset(tmp_path, bus=edit(bus_rows(), bus=lambda r: min(r["bus"], 1)))
    assert str(read_error(tmp_path)) == "PARSE.SOURCE.MALFORMED: network read error: duplicate bus id 2"


def test_narrow_integers_and_extra_columns_read(tmp_path):
    bus = table(bus_rows()).append_column("note", pa.array(["x"] * 6))
    gen = retyped(gen_rows(), "in_service", pa.int32())
    branch = retyped(branch_rows(), "from_bus", pa.uint16())
    write_dataset(tmp_path, bus=bus, gen=gen, branch=branch)
    _, scenarios = read(tmp_path)
    assert observed_networks(scenarios) == expected_networks(bus_rows(), gen_rows(), branch_rows())


def test_an_empty_bus_table_is_no_dataset_but_an_empty_gen_table_is_fine(tmp_path):
    write_dataset(tmp_path / "a", gen=table(gen_rows()).slice(0, 0))
    _, scenarios = read(tmp_path / "a")
    assert [len(s["value"]["generators"]) for s in scenarios] == [0, 0]
    write_dataset(tmp_path / "b", bus=table(bus_rows()).slice(0, 0))
    assert str(read_error(tmp_path / "b")) == \
        "PARSE.SOURCE.MALFORMED: gridfm read error: bus_data.parquet holds no rows"


# --- Writing --------------------------------------------------------------------------------------


def network_document(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


SCHEMAS = {
    "bus_data": ["scenario", "load_scenario_idx", "bus", "Pd", "Qd", "Pg", "Qg", "Vm", "Va", "PQ", "PV", "REF",
                 "vn_kv", "min_vm_pu", "max_vm_pu", "GS", "BS"],
    "gen_data": ["scenario", "load_scenario_idx", "idx", "bus", "p_mw", "q_mvar", "min_p_mw", "max_p_mw",
                 "min_q_mvar", "max_q_mvar", "cp0_eur", "cp1_eur_per_mw", "cp2_eur_per_mw2", "in_service",
                 "is_slack_gen"],
    "branch_data": ["scenario", "load_scenario_idx", "idx", "from_bus", "to_bus", "pf", "qf", "pt", "qt", "r", "x",
                    "b", "Yff_r", "Yff_i", "Yft_r", "Yft_i", "Ytf_r", "Ytf_i", "Ytt_r", "Ytt_i", "tap", "shift",
                    "ang_min", "ang_max", "rate_a", "br_status"],
    "y_bus_data": ["scenario", "load_scenario_idx", "index1", "index2", "G", "B"],
}


def test_written_tables_are_what_pyarrow_expects(tmp_path):
    module = K._parse_path(str(CASE14))
    module._emit_path("gridfm", str(tmp_path / "out"))
    out = tmp_path / "out"
    meta = json.loads((out / "gridfm_meta.json").read_text())
    assert meta["files"] == [f"{name}.parquet" for name in SCHEMAS]
    assert (meta["scenario"], meta["n_scenarios"], meta["n_buses"], meta["n_gens"]) == (0, 1, 14, 5)
    for name, columns in SCHEMAS.items():
        f = pq.ParquetFile(out / f"{name}.parquet")
        schema = f.schema_arrow
        assert schema.names == columns
        for field in schema:
            assert not field.nullable
            ints = field.name in INTS | {"index1", "index2"}
            assert field.type == (pa.int64() if ints else pa.float64())
        assert list(f.metadata.metadata) == [b"ARROW:schema"]
        for g in range(f.metadata.num_row_groups):
            for c in range(f.metadata.num_columns):
                assert f.metadata.row_group(g).column(c).compression == "SNAPPY"
    net = network_document(module)
    bus = pq.read_table(out / "bus_data.parquet").to_pydict()
    assert bus["Vm"] == [b["vm"] for b in net["buses"]]
    assert bus["REF"] == [int(b["kind"] == "REF") for b in net["buses"]]
    assert all(s == 0 for s in bus["scenario"] + bus["load_scenario_idx"])
    gen = pq.read_table(out / "gen_data.parquet").to_pydict()
    assert gen["p_mw"] == [g["pg"] for g in net["generators"]]
    assert gen["cp2_eur_per_mw2"] == [g["cost"]["coeffs"][0] for g in net["generators"]]


def ybus_numpy(net):
    ids = [b["id"] for b in net["buses"]]
    pos = {b: i for i, b in enumerate(ids)}
    n = len(ids)
    y = np.zeros((n, n), dtype=complex)
    for br in net["branches"]:
        if not br["in_service"]:
            continue
        ys = 1 / complex(br["r"], br["x"])
        tap = br["tap"] or 1.0
        theta = math.radians(br["shift"])
        f, t = pos[br["from"]], pos[br["to"]]
        y[f, f] += (ys + 1j * br["b"] / 2) / tap ** 2
        y[t, t] += ys + 1j * br["b"] / 2
        y[f, t] += -ys * np.exp(1j * theta) / tap
        y[t, f] += -ys * np.exp(-1j * theta) / tap
    for sh in net["shunts"]:
        if sh["in_service"]:
            y[pos[sh["bus"]], pos[sh["bus"]]] += complex(sh["g"], sh["b"]) / net["base_mva"]
    return y


def test_admittance_table_equals_numpy(tmp_path):
    module = K._parse_path(str(CASE14))
    module._emit_path("gridfm", str(tmp_path / "out"))
    table = pq.read_table(tmp_path / "out" / "y_bus_data.parquet").to_pydict()
    y = ybus_numpy(network_document(module))
    stored = np.zeros_like(y)
    for i, j, g, b in zip(table["index1"], table["index2"], table["G"], table["B"]):
        stored[i, j] = complex(g, b)
    assert np.allclose(stored, y, rtol=1e-12, atol=1e-12)
    assert len(table["G"]) == np.count_nonzero(y)
    assert list(zip(table["index1"], table["index2"])) == sorted(zip(table["index1"], table["index2"]))


def test_case14_round_trip(tmp_path):
    module = K._parse_path(str(CASE14))
    module._emit_path("gridfm", str(tmp_path / "out"))
    _, scenarios = read(tmp_path / "out")
    assert [s["id"] for s in scenarios] == ["0"]
    before, after = network_document(module), scenarios[0]["value"]

    def close(a, b):
        return all(math.isclose(x, y, rel_tol=1e-12, abs_tol=1e-12) for x, y in zip(a, b)) and len(a) == len(b)

    assert [b["id"] for b in after["buses"]] == list(range(1, 15))
    assert [b["id"] for b in before["buses"]] == list(range(1, 15))
    for key, fields in (("buses", ("vm", "va", "base_kv", "vmax", "vmin")), ("loads", ("bus", "p", "q")),
                        ("generators", ("bus", "pg", "qg", "pmax", "pmin", "qmax", "qmin")),
                        ("branches", ("from", "to", "r", "x", "b", "tap", "shift", "rate_a", "angmin", "angmax"))):
        assert len(after[key]) == len(before[key])
        for x, y in zip(before[key], after[key]):
            assert close([x[f] for f in fields], [y[f] for f in fields]), (key, x, y)
    assert [b["kind"] for b in after["buses"]] == [b["kind"] for b in before["buses"]]
    assert [g["cost"]["coeffs"] for g in after["generators"]] == [g["cost"]["coeffs"] for g in before["generators"]]


def test_two_reference_buses_refuse_the_export(tmp_path):
    document = json.loads(K._parse_path(str(CASE14))._serialize_memory()["artifacts"][0]["data"])
    document["value"]["data"]["buses"][1]["kind"] = "REF"
    module = K._deserialize_memory(json.dumps(document).encode())
    with pytest.raises(native.KelvaneError) as caught:
        module._emit_path("gridfm", str(tmp_path / "out"))
    assert caught.value.code == "BUILD.INDEX.REFERENCE_BUS_COUNT"
    assert not (tmp_path / "out").exists()


def test_a_case_folder_that_is_no_portable_path_is_refused(tmp_path):
    # The folder listing itself refuses the name, before discovery sees it.
    write_dataset(tmp_path, prefix="a:b/raw")
    error = read_error(tmp_path, "gridfm")
    assert error.code == "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH"
    assert str(error).endswith("artifact paths must be bounded portable relative paths with slash separators")
