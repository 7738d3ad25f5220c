"""Transformers at off-nominal taps lowered to a balanced branch, solved here and by OpenDSSDirect;
and lines beside two-winding transformers named apart for contingencies."""

import json
import math

import numpy as np
import pytest

import kelvane._kelvane as native

import dss_engine
import power_flow

K = native._KelModule

ENGINE = r"""
import json, sys
import opendssdirect as dss
dss.Text.Command("Clear")
dss.Text.Command("Redirect [" + sys.argv[1] + "]")
dss.Text.Command("Set Tolerance=0.0000000001")
dss.Text.Command("Solve")
dss.Circuit.SetActiveBus("lv")
print(json.dumps(dss.Bus.puVmagAngle()[0::2]))
"""


def balanced_voltages(data):
    """|V| per bus of the balanced network, by a power flow written here (branch pi model, REF bus
    held, loads constant power)."""
    buses = data["buses"]
    at = {bus["id"]: i for i, bus in enumerate(buses)}
    n = len(buses)
    y = np.zeros((n, n), complex)
    for branch in data["branches"]:
        f, t = at[branch["from"]], at[branch["to"]]
        series = 1 / complex(branch["r"], branch["x"])
        ratio = (branch["tap"] or 1.0) * np.exp(1j * math.radians(branch["shift"]))
        y[f, f] += (series + 0.5j * branch["b"]) / abs(ratio) ** 2
        y[t, t] += series + 0.5j * branch["b"]
        y[f, t] -= series / np.conj(ratio)
        y[t, f] -= series / ratio
    demand = np.zeros(n, complex)
    for load in data["loads"]:
        demand[at[load["bus"]]] += complex(load["p"], load["q"]) / data["base_mva"]
    reference = [i for i, bus in enumerate(buses) if bus["kind"] == "REF"]
    free = [i for i in range(n) if i not in reference]
    start = np.array([bus["vm"] * np.exp(1j * math.radians(bus["va"])) for bus in buses])

    # Started behind each branch's phase shift from the bus that feeds it.
    guess = start.copy()
    for branch in data["branches"]:
        if at[branch["to"]] in free:
            guess[at[branch["to"]]] = guess[at[branch["from"]]] * np.exp(-1j * math.radians(branch["shift"]))
    v = power_flow.newton_raphson(y, guess, demand, free)
    return {bus["name"]: abs(x) for bus, x in zip(buses, v)}


@pytest.mark.parametrize("source_pu, taps", [
    (1.0, "1 1.025"),
    (1.0, "1.025 1"),
    (1.05, "1 1"),
    (1.0, "0.975 1.0125"),
    (1.02, "1 0.95"),
])
def test_lowered_transformer_solves_to_the_engine_voltage(source_pu, taps, tmp_path):
    script = tmp_path / "taps.dss"
    script.write_text(
        "Clear\n"
        f"New Circuit.m basekv=12.47 pu={source_pu} phases=3 bus1=src R1=0.0001 X1=0.0001 R0=0.0001 X0=0.0001\n"
        "New Transformer.T phases=3 windings=2 buses=[src lv] conns=[delta wye] kvs=[12.47 0.48] kvas=[1500 1500] "
        f"%Rs=[0.6 0.6] xhl=5.75 taps=[{taps}]\n"
        "New Load.L bus1=lv phases=3 kv=0.48 kw=1200 kvar=500 model=1 vminpu=0.6 vmaxpu=1.4\n"
        "Set voltagebases=[12.47 0.48]\nCalcvoltagebases\n")
    theirs = dss_engine.run(ENGINE, str(script))
    lowered = K._parse_path(str(script)).lower_to_balanced(100.0)
    ours = balanced_voltages(json.loads(lowered._serialize_memory()["artifacts"][0]["data"])["value"]["data"])
    assert ours["lv"] == pytest.approx(sum(theirs) / 3, abs=1e-5)


# ---- One circuit namespace for lines and transformers of a bus pair ----

ANTIPARALLEL = b"""function mpc = antipar
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
\t1\t3\t0\t0\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t2\t1\t20\t5\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t3\t1\t10\t2\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
];
mpc.gen = [
\t1\t30\t0\t30\t-30\t1\t100\t1\t100\t0;
];
mpc.branch = [
\t1\t2\t0.01\t0.1\t0\t0\t0\t0\t0\t0\t1\t-360\t360;
\t2\t1\t0.01\t0.1\t0\t0\t0\t0\t0.98\t0\t1\t-360\t360;
\t2\t3\t0.01\t0.1\t0\t0\t0\t0\t0\t0\t1\t-360\t360;
\t1\t3\t0.01\t0.1\t0\t0\t0\t0\t0\t0\t1\t-360\t360;
];
"""


def test_every_expanded_outage_names_the_element_it_was_made_for():
    network = K._parse_memory(ANTIPARALLEL, "antipar.m").as_balanced_network()
    text, notes = network.expand_contingencies("SINGLE BRANCH IN SUBSYSTEM 'A'\n", "SUBSYSTEM 'A' BUSES 1 3 END\nEND\n")
    assert notes == []
    cases = network.resolve_contingencies(text)["case_results"]
    outaged = {case["name"]: [(c["id"], c["row"]) for c in case["components"]] for case in cases}
    # Each of the four branches once, the transformer under the circuit its line left free.
    assert sorted(row for components in outaged.values() for _, row in components) == [0, 1, 2, 3]
    assert outaged["L_1_2_1"] == [("1-2", 0)]
    assert outaged["L_2_1_2"] == [(outaged["L_2_1_2"][0][0], 1)]


@pytest.mark.parametrize("statement, row", [
    ("OPEN BRANCH FROM BUS 2 TO BUS 1 CKT 2", 1),
    ("OPEN BRANCH FROM BUS 1 TO BUS 2 CKT 2", 1),
    ("OPEN LINE FROM BUS 1 TO BUS 2 CKT 1", 0),
    ("OPEN BRANCH FROM BUS 2 TO BUS 1 CKT 1", 0),
])
def test_circuits_of_a_bus_pair_resolve_to_their_own_branch(statement, row):
    network = K._parse_memory(ANTIPARALLEL, "antipar.m").as_balanced_network()
    (case,) = network.resolve_contingencies(f"CONTINGENCY X\n{statement}\nEND\nEND\n")["case_results"]
    assert [c["row"] for c in case["components"]] == [row]
