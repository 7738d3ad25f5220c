"""Readers that store a value that is not finite say so: one VALIDATE.BALANCED.VALUE_DOMAIN warning
per table naming the fields, for values stated so (GridFM) and for per-unit conversions that
overflow (PowerModels, pandapower, OPFData). Which values overflow is worked out here with numpy."""

import json
import math
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native

from test_gridfm import bus_rows, edit, write_dataset
from test_pandapower import expected_lines, tables

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
CODE = "VALIDATE.BALANCED.VALUE_DOMAIN"
HUGE = 1e308


def reported(module):
    """{table: set of fields} of the non-finite findings, checked for their shape on the way."""
    out = {}
    for d in module.diagnostics:
        if d.code != CODE:
            continue
        assert d.severity == "warning"
        details = d.details
        table, fields = details["table"], details["fields"]
        assert table not in out, "one finding per table"
        assert d.message.startswith(f"{table}: {details['count']} stored value(s) are not finite: ")
        for field in fields:
            assert f"`{field}`" in d.message
        out[table] = set(fields)
    return out


def overflowing(rows, members, factor):
    """{members m: any finite row[m] whose product with `factor` is not finite}, in numpy doubles."""
    found = set()
    with np.errstate(over="ignore", invalid="ignore"):
        for row in rows:
            for m in members:
                v = row.get(m)
                if isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v):
                    if not np.isfinite(np.float64(v) * np.float64(factor)):
                        found.add(m)
    return found


# --- PowerModels: every power member is stated in per unit and multiplied by baseMVA ------------

POWERMODELS_POWER = {
    "load": ["pd", "qd"], "shunt": ["gs", "bs"],
    "branch": ["rate_a", "rate_b", "rate_c", "pf", "qf", "pt", "qt"],
    "switch": ["thermal_rating", "pf", "qf", "pt", "qt"],
    "gen": ["pg", "qg", "pmax", "pmin", "qmax", "qmin", "ramp_agc", "ramp_10", "ramp_30", "ramp_q"],
    "storage": ["energy", "energy_rating", "charge_rating", "discharge_rating", "thermal_rating", "qmin", "qmax",
                "p_loss", "q_loss"],
    "dcline": ["pf", "pt", "qf", "qt", "pminf", "pmaxf", "qminf", "qmint", "qmaxf", "qmaxt", "loss0"],
}


def powermodels_case(base):
    document = json.loads((DATA / "powermodels" / "case_per_unit.json").read_text())
    document["baseMVA"] = base
    expected = {}
    for table, members in POWERMODELS_POWER.items():
        rows = list(document.get(table, {}).values())
        fields = overflowing(rows, members, base)
        # Polynomial costs are divided by powers of baseMVA (nothing overflows); the MW points of a
        # piecewise linear cost are multiplied by it.
        for row in rows:
            if row.get("model") == 1 and overflowing([dict(enumerate(row["cost"][0::2]))],
                                                     range(len(row["cost"][0::2])), base):
                fields.add("cost")
        if fields:
            expected[table] = fields
    return K._parse_memory(json.dumps(document).encode(), "case.json", "powermodels-json"), expected


# --- OPFData: grid and solution values in per unit of the context's baseMVA ----------------------

def opfdata_case(base):
    document = json.loads((DATA / "opfdata" / "three_bus.json").read_text())
    document["grid"]["context"] = [[[base]]]
    grid, solution = document["grid"], document["solution"]

    def columns(rows, names):
        return [{name: row[i] for i, name in names.items()} for row in rows]

    generator = overflowing(columns(grid["nodes"]["generator"], {1: "pg", 2: "pmin", 3: "pmax", 4: "qg", 5: "qmin",
                                                                 6: "qmax"}), ["pg", "qg", "pmin", "pmax", "qmin",
                                                                               "qmax"], base)
    generator |= overflowing(columns(solution["nodes"]["generator"], {0: "pg", 1: "qg"}), ["pg", "qg"], base)
    expected = {
        "generator": generator,
        "load": overflowing(columns(grid["nodes"]["load"], {0: "pd", 1: "qd"}), ["pd", "qd"], base),
        "shunt": overflowing(columns(grid["nodes"]["shunt"], {0: "bs", 1: "gs"}), ["bs", "gs"], base),
        "ac_line": overflowing(columns(grid["edges"]["ac_line"]["features"], {6: "rate_a", 7: "rate_b", 8: "rate_c"}),
                               ["rate_a", "rate_b", "rate_c"], base)
        | overflowing(columns(solution["edges"]["ac_line"]["features"], {0: "pt", 1: "qt", 2: "pf", 3: "qf"}),
                      ["pf", "qf", "pt", "qt"], base),
        "transformer": overflowing(columns(grid["edges"]["transformer"]["features"],
                                           {4: "rate_a", 5: "rate_b", 6: "rate_c"}), ["rate_a", "rate_b", "rate_c"], base)
        | overflowing(columns(solution["edges"]["transformer"]["features"], {0: "pt", 1: "qt", 2: "pf", 3: "qf"}),
                      ["pf", "qf", "pt", "qt"], base),
    }
    return K._parse_memory(json.dumps(document).encode(), "snapshot.json", None), {k: v for k, v in expected.items() if v}


# --- GridFM: values stated NaN or infinite --------------------------------------------------------

def gridfm_case(tmp_path, vm, pd):
    bus = edit(bus_rows(), Vm=lambda r: vm if r["bus"] == 1 else r["Vm"], Pd=lambda r: pd if r["bus"] == 2 else r["Pd"])
    write_dataset(tmp_path, bus=bus)
    expected = {"bus_data": {name for name, v in (("Vm", vm), ("Pd", pd)) if not math.isfinite(v)}}
    return K._parse_path(str(tmp_path)), {k: v for k, v in expected.items() if v}


@pytest.mark.parametrize("case", [
    "powermodels-huge-base", "powermodels-plain",
    "opfdata-huge-base", "opfdata-plain",
    "gridfm-nan-and-infinity", "gridfm-plain",
])
def test_non_finite_values_are_reported_per_table(case, tmp_path):
    if case.startswith("powermodels"):
        module, expected = powermodels_case(HUGE if "huge" in case else 100.0)
    elif case.startswith("opfdata"):
        module, expected = opfdata_case(HUGE if "huge" in case else 100.0)
    else:
        module, expected = gridfm_case(tmp_path, *((math.nan, math.inf) if "nan" in case else (1.0, 20.0)))
    assert reported(module) == expected
    assert bool(expected) == ("plain" not in case)


def test_powermodels_overflow_is_stored_as_the_finding_says():
    module, expected = powermodels_case(HUGE)
    network = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert "rate_a" in expected["branch"]
    document = json.loads((DATA / "powermodels" / "case_per_unit.json").read_text())
    with np.errstate(over="ignore"):
        products = sorted(np.float64(b["rate_a"]) * HUGE for b in document["branch"].values())
    stored = sorted(math.inf if b["rate_a"] == "Infinity" else b["rate_a"] for b in network["branches"])
    assert stored == products and math.inf in stored
    # An absent limit is unbounded by definition and is not reported, also with a huge base.
    assert "pmax" not in expected.get("storage", set())


def test_gridfm_reports_once_for_every_scenario(tmp_path):
    module, _ = gridfm_case(tmp_path, math.nan, -math.inf)
    findings = [d for d in module.diagnostics if d.code == CODE]
    assert [d.message for d in findings] == ["bus_data: 4 stored value(s) are not finite: `Vm` (2), `Pd` (2)"]


def expected_branch_overflows(frames, sn_mva, f_hz):
    """The branch fields whose per-unit values leave the double range on this base, by numpy: lines
    through the reader's own line formulas, transformers through r = vkr sn / (100 sn_t) and
    x = sqrt(z^2 - r^2) with z = vk sn / (100 sn_t), off-nominal ratios aside (they cannot make a
    finite value infinite here)."""
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        r, x, b = expected_lines(frames, sn_mva, f_hz)
        found = {name for name, values in (("r", r), ("x", x), ("b", b)) if not np.all(np.isfinite(values))}
        for row in frames.get("trafo", []):
            scale = np.float64(sn_mva) / (np.float64(row["sn_mva"]) * 100)
            r_pu, z_pu = np.float64(row["vkr_percent"]) * scale, abs(np.float64(row["vk_percent"])) * scale
            x_pu = np.sqrt(np.maximum(z_pu * z_pu - r_pu * r_pu, 0.0))
            found |= {name for name, value in (("r", r_pu), ("x", x_pu)) if not np.isfinite(value)}
    return found


@pytest.mark.parametrize("sn_mva", [1.0, 1e308])
def test_pandapower_reports_the_branches_numpy_finds_overflowing(sn_mva):
    path = DATA / "pandapower" / "small.json"
    document = json.loads(path.read_text())
    members = document["_object"] if isinstance(document["_object"], dict) else json.loads(document["_object"])
    members["sn_mva"] = sn_mva
    document["_object"] = members
    module = K._parse_memory(json.dumps(document).encode(), "case.json", "pandapower-json")
    wanted = expected_branch_overflows(tables(path), sn_mva, float(members.get("f_hz", 50.0)))
    assert bool(wanted) == (sn_mva > 1.0)
    assert reported(module) == ({"branches": wanted} if wanted else {})
    network = json.loads(module._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    for field in wanted:
        assert any(branch[field] in ("NaN", "Infinity", "-Infinity") for branch in network["branches"]), field


# --- MATPOWER: matrix values stated NaN or infinite, or overflowing as MATLAB reads them ---------

MATPOWER_CASE = """function mpc = c
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
\t1\t3\t0\t0\t0\t0\t1\t1\t0\t110\t1\t1.1\t0.9;
\t2\t1\t{Pd}\t{Qd}\t{Gs}\t0\t1\t1\t0\t110\t1\t1.1\t0.9;
];
mpc.gen = [
\t1\t{Pg}\t0\t10\t-10\t1\t100\t1\t50\t0;
];
mpc.branch = [
\t1\t2\t0.01\t{x}\t0\t0\t0\t0\t0\t0\t1\t-360\t360;
];
"""
MATPOWER_FINITE = {"Pd": "20", "Qd": "5", "Gs": "1", "Pg": "20", "x": "0.1"}


@pytest.mark.parametrize(("column", "text", "table", "field"), [
    ("Pd", "NaN", "loads", "p"), ("Pd", "Inf", "loads", "p"), ("Pd", "1e400", "loads", "p"),
    ("Qd", "-inf", "loads", "q"), ("Gs", "nan", "shunts", "g"), ("Pg", "NaN", "generators", "pg"),
    ("x", "-1e400", "branches", "x"), ("Pd", "20", None, None)])
def test_matpower_values_that_are_not_finite_are_reported(column, text, table, field):
    """A NaN, an infinity, or a number past the largest double (an infinity as MATLAB reads it) is read
    as it stands and named, as pandapower's NaN loads are."""
    module = K._parse_memory(MATPOWER_CASE.format(**{**MATPOWER_FINITE, column: text}).encode(), "c.m", "matpower")
    assert reported(module) == ({} if table is None else {table: {field}})
    if table is not None:
        (row,) = getattr(module.as_balanced_network(), table)
        value, stated = row[field], float(text)
        assert (math.isnan(value) and math.isnan(stated)) or value == stated
