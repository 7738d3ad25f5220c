"""MATPOWER area tables MATPOWER's power flow does not use, unbounded limits, and branches whose
impedance a peer's branch model divides by (no reactance, or no impedance at all), written so that the
peer loads and solves what the source solves. Checked against pandapower 3.5.6 (`from_mpc`, `runpp`),
PyPSA 1.2.4 (`pf`) and pypowsybl 1.16.1 (its PSS/E and RAWX readers and its AC load flow)."""

import json
import math
import re
import warnings

import numpy as np
import pandapower as pp
import pypowsybl
import pytest
from pandapower.converter.matpower.from_mpc import from_mpc

import kelvane._kelvane as native
from test_bus_branch_view import matpower_as_mat

K = native._KelModule

# A line, then a branch of unit ratio with resistance and no reactance (a transformer record in PSS/E).
NO_REACTANCE = """function mpc = no_reactance
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
\t1\t3\t0\t0\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t2\t1\t50\t10\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t3\t1\t20\t5\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
];
mpc.gen = [
\t1\t70\t0\t100\t-100\t1\t100\t1\t200\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0;
];
mpc.branch = [
\t1\t2\t0.01\t0.1\t0.02\t100\t100\t100\t0\t0\t1\t-360\t360;
\t2\t3\tR\t0\t0\t100\t100\t100\t1.0\t0\t1\t-360\t360;
];
"""


def quiet(run, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return run(*args, **kwargs)


def runpp(net):
    quiet(pp.runpp, net, calculate_voltage_angles=True, init="flat", max_iteration=30, tolerance_mva=1e-10)
    assert net.converged
    return net


def phasors(vm, va_degree):
    return np.asarray(vm, dtype=float) * np.exp(1j * np.radians(np.asarray(va_degree, dtype=float)))


def from_matpower_text(text, tmp_path, name):
    numbers = matpower_as_mat(text, tmp_path / f"{name}.mat")
    return numbers, runpp(from_mpc(str(tmp_path / f"{name}.mat")))


def emitted(handle, target, path):
    return [(d.code, d.message) for d in handle._emit_path(target, str(path))["diagnostics"]]


# --- MATPOWER area tables ---


def areas_case(areas):
    return NO_REACTANCE.replace("R", "0.001").replace("mpc.bus = [", f"mpc.areas = [\n{areas}\n];\nmpc.bus = [")


@pytest.mark.parametrize("areas, left, first, kept", [
    ("\t1;", 1, "row 0 (1 column(s), no reference bus)", []),
    ("\t11\t12\t13\t14;", 1, "row 0 (reference bus 12 is not a bus of the case)", []),
    ("\t1\t1;\n\t2\t7;\n\t3\t9;", 2, "row 1 (reference bus 7 is not a bus of the case)", [1]),
])
def test_area_rows_matpower_does_not_use_are_left_out_and_the_case_is_read(areas, left, first, kept):
    handle = K._parse_memory(areas_case(areas).encode(), "case.m", "matpower")
    notes = [d for d in handle.diagnostics if "`areas` row(s) left out" in d.message]
    assert [(d.code, d.severity) for d in notes] == [("READ.MATPOWER.FIELD_DROPPED", "warning")]
    assert notes[0].message.startswith(f"{left} `areas` row(s) left out, first {first}")
    assert handle.as_balanced_network().n_buses == 3
    assert [a["number"] for a in network_areas(handle)] == kept


def network_areas(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"].get("areas", [])


def test_the_acdc_case_with_a_one_column_area_table_solves_as_pandapowers_conversion(public_data, tmp_path):
    path = public_data / "matpower" / "pmacdcsc" / "case5_acdc_scopf.m"
    handle = K._parse_path(str(path))
    assert any(d.code == "READ.MATPOWER.FIELD_DROPPED" and d.message.startswith("1 `areas` row(s) left out, first row 0")
               for d in handle.diagnostics)
    handle._emit_path("pandapower-json", str(tmp_path / "case.json"))
    ours = runpp(pp.from_json(str(tmp_path / "case.json")))
    _, theirs = from_matpower_text(path.read_text(), tmp_path, "source")
    np.testing.assert_allclose(phasors(ours.res_bus.vm_pu, ours.res_bus.va_degree),
                               phasors(theirs.res_bus.vm_pu, theirs.res_bus.va_degree), rtol=0, atol=1e-9)


# --- Unbounded limits ---


def test_unbounded_reactive_limits_are_written_inf_and_the_write_solves(tmp_path):
    """pypowsybl's IEEE 14 slack generator has no reactive limits element: unbounded limits."""
    source = pypowsybl.network.create_ieee14()
    source.save(str(tmp_path / "ieee14.xiidm"), format="XIIDM")
    K._parse_path(str(tmp_path / "ieee14.xiidm"))._emit_path("matpower", str(tmp_path / "case.m"))
    text = (tmp_path / "case.m").read_text()
    assert not re.search(r"\d{40}", text)
    gen = re.search(r"mpc\.gen = \[\n(.*?)\];", text, re.S).group(1).splitlines()
    assert gen[0].split("\t")[4:6] == ["Inf", "-Inf"]
    back = K._parse_path(str(tmp_path / "case.m"))
    assert back.as_balanced_network().n_buses == 14
    # pandapower reads the .m text itself (through matpowercaseframes), as a user's from_mpc does.
    net = runpp(from_mpc(str(tmp_path / "case.m")))
    assert math.isinf(net.ext_grid.max_q_mvar.iloc[0]) and math.isinf(net.ext_grid.min_q_mvar.iloc[0])


# --- A transformer of no reactance in PSS/E writes ---


def pypowsybl_voltages(network, parameters=None):
    # OpenLoadFlow stops at 1e-4 pu of mismatch by default: far tighter here, to compare to 1e-6 pu.
    result = pypowsybl.loadflow.run_ac(network, parameters or pypowsybl.loadflow.Parameters(
        distributed_slack=False, use_reactive_limits=False,
        provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-11"}))
    assert result[0].status.name == "CONVERGED"
    buses = network.get_bus_breaker_view_buses(all_attributes=True)
    levels = network.get_voltage_levels()
    angle = buses.v_angle - buses.v_angle.iloc[0]
    return buses, (buses.v_mag / levels.nominal_v[buses.voltage_level_id].to_numpy()).to_numpy(), angle.to_numpy()


def joined_source():
    """The source with buses 2 and 3 as one bus (the branch between them out of service)."""
    joined = NO_REACTANCE.replace("\t2\t1\t50\t10\t", "\t2\t1\t70\t15\t").replace("\t3\t1\t20\t5\t", "\t3\t4\t0\t0\t")
    return joined.replace("\t2\t3\tR\t0\t0\t100\t100\t100\t1.0\t0\t1\t", "\t2\t3\t0.01\t0.1\t0\t100\t100\t100\t1.0\t0\t0\t")


@pytest.mark.parametrize("target, suffix", [("psse33", "case.raw"), ("psse35", "case.raw"), ("psse-rawx", "case.rawx")])
@pytest.mark.parametrize("resistance, ratio, note, solved_buses", [
    ("0.001", "1.0", "1 transformer(s) with resistance and no reactance written with X = 1e-6 R", [0, 1, 2]),
    ("0", "1.0", "1 branch(es) of no impedance (r = x = 0) written as closed switches, their buses joined (PSS/E "
     "readers refuse a transformer record of no impedance)", [0, 1]),
    # A line record: pypowsybl gives a line of X 0 the zero-impedance threshold's reactance, 1e-4 pu.
    ("0.001", "0", "1 line(s) with resistance and no reactance written with X = 1e-6 R", [0, 1, 2]),
])
def test_a_transformer_of_no_reactance_loads_in_pypowsybl_and_solves_as_the_source(target, suffix, resistance, ratio,
                                                                                   note, solved_buses, tmp_path):
    """pypowsybl refuses a PSS/E transformer record of X 0 ("The PSS/E file is not a valid case")."""
    text = NO_REACTANCE.replace("R", resistance).replace("\t100\t1.0\t0\t1", f"\t100\t{ratio}\t0\t1")
    handle = K._parse_memory(text.encode(), "case.m", "matpower")
    notes = [message for code, message in emitted(handle, target, tmp_path / suffix) if message.startswith(note)]
    assert len(notes) == 1 and notes[0].endswith(": 2-3")
    _, vm, va = pypowsybl_voltages(pypowsybl.network.load(str(tmp_path / suffix)))
    _, source = from_matpower_text(text if resistance != "0" else joined_source(), tmp_path, "source")
    expected = phasors(source.res_bus.vm_pu, source.res_bus.va_degree)[solved_buses]
    np.testing.assert_allclose(phasors(vm, va), expected, rtol=0, atol=1e-6)
    # Our reader takes the write back, the branch's admittance within 1e-6 of itself.
    back = K._parse_path(str(tmp_path / suffix))
    branches = json.loads(back._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["branches"]
    if resistance != "0":
        written = [complex(b["r"], b["x"]) for b in branches if (b["from"], b["to"]) == (2, 3)]
        assert len(written) == 1 and abs(1 / written[0] - 1 / float(resistance)) <= 1e-6 / float(resistance)


# --- Branches of no impedance in MATPOWER, PyPSA and pandapower writes ---


@pytest.fixture
def jumpered_ieee14(tmp_path):
    """pypowsybl's IEEE 14 with the line from bus 7 (14 kV) to bus 8 (20 kV) of no impedance, and the
    load flow pypowsybl gives it (the slack at bus 1, no distributed slack, no reactive limits)."""
    source = pypowsybl.network.create_ieee14()
    source.update_lines(id="L7-8-1", r=0.0, x=0.0, b1=0.0, b2=0.0)
    source.save(str(tmp_path / "source.xiidm"), format="XIIDM")
    buses, vm, va = pypowsybl_voltages(source)
    return K._parse_path(str(tmp_path / "source.xiidm")), dict(zip(buses.index, phasors(vm, va)))


JUMPER = "1 branch(es) of no impedance (r = x = 0) written as closed switches, their buses joined"


def test_matpower_writes_a_branch_of_no_impedance_as_one_bus_that_pandapower_solves(jumpered_ieee14, tmp_path):
    handle, expected = jumpered_ieee14
    notes = emitted(handle, "matpower", tmp_path / "case.m")
    assert [m for c, m in notes if "no impedance" in m] == [
        f"{JUMPER} (a MATPOWER branch divides by its impedance): L7-8-1"]
    numbers, net = from_matpower_text((tmp_path / "case.m").read_text(), tmp_path, "case")
    assert len(net.bus) == 13
    names = {b["id"]: b["name"] for b in network_buses(handle)}
    written = dict(zip(numbers, phasors(net.res_bus.vm_pu, net.res_bus.va_degree)))
    merged = {name: written[number] for number, name in names.items() if number in written}
    merged["B8"] = merged["B7"]
    assert_same_voltages(merged, expected)


def network_buses(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["buses"]


def assert_same_voltages(written, expected):
    names = sorted(expected)
    reference = written[names[0]]
    got = np.array([written[name] * np.conj(reference) / abs(reference) for name in names])
    want = np.array([expected[name] * np.conj(expected[names[0]]) / abs(expected[names[0]]) for name in names])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-6)


def test_pypsa_writes_a_branch_of_no_impedance_as_one_bus_that_pf_solves(jumpered_ieee14, tmp_path):
    import pypsa
    handle, expected = jumpered_ieee14
    notes = emitted(handle, "pypsa-csv", tmp_path / "folder")
    assert [m for c, m in notes if "no impedance" in m] == [
        f"{JUMPER} (PyPSA's power flow divides by a branch's impedance): L7-8-1"]
    network = quiet(pypsa.Network, str(tmp_path / "folder"))
    assert quiet(network.pf, x_tol=1e-12)["converged"].all().all()
    vm = network.buses_t.v_mag_pu.iloc[0]
    va = network.buses_t.v_ang.iloc[0]
    written = {bus: vm[bus] * np.exp(1j * va[bus]) for bus in vm.index}
    written["B8"] = written["B7"]
    assert_same_voltages(written, expected)


def test_pandapower_writes_a_branch_of_no_impedance_between_two_levels_as_one_bus(jumpered_ieee14, tmp_path):
    """pandapower takes the buses a closed switch joins at the nominal voltage of one of them, which
    would change the ratio of every transformer at the other: the two buses are written as one."""
    handle, expected = jumpered_ieee14
    notes = emitted(handle, "pandapower-json", tmp_path / "case.json")
    assert [m for c, m in notes if "no impedance" in m] == [
        f"{JUMPER} (pandapower takes the buses a switch joins at one nominal voltage): L7-8-1; the node-breaker "
        "details are left out, as a joined bus would lie in two voltage levels"]
    net = runpp(pp.from_json(str(tmp_path / "case.json")))
    assert len(net.bus) == 13 and not ((net.trafo.vk_percent == 0) & net.trafo.in_service).any()
    written = dict(zip(net.bus.name, phasors(net.res_bus.vm_pu, net.res_bus.va_degree)))
    written["B8"] = written["B7"]
    assert_same_voltages(written, expected)


def bus_view_voltages(network):
    pypowsybl_voltages(network)
    buses = network.get_buses()
    return (buses.v_mag / network.get_voltage_levels().nominal_v[buses.voltage_level_id].to_numpy()).to_numpy()


def transformer_of_no_impedance(network, transformer):
    """The transformer with no impedance, no magnetising branch, unit ratio and no shift (its tap changers'
    steps alike, their regulation off)."""
    levels = network.get_voltage_levels().nominal_v
    row = network.get_2_windings_transformers().loc[transformer]
    for steps, update, extra in [(network.get_ratio_tap_changer_steps, network.update_ratio_tap_changer_steps, {}),
                                 (network.get_phase_tap_changer_steps, network.update_phase_tap_changer_steps,
                                  {"alpha": 0.0})]:
        positions = list(steps().loc[transformer].index) if transformer in steps().index else []
        if positions:
            count = len(positions)
            update(id=[transformer] * count, position=positions, rho=[1.0] * count, r=[0.0] * count,
                   x=[0.0] * count, g=[0.0] * count, b=[0.0] * count, **{k: [v] * count for k, v in extra.items()})
    if transformer in network.get_ratio_tap_changers().index:
        network.update_ratio_tap_changers(id=transformer, regulating=False)
    if transformer in network.get_phase_tap_changers().index:
        network.update_phase_tap_changers(id=transformer, regulating=False)
    network.update_2_windings_transformers(id=transformer, r=0.0, x=0.0, g=0.0, b=0.0,
                                           rated_u1=levels[row.voltage_level1_id],
                                           rated_u2=levels[row.voltage_level2_id])
    return network


@pytest.mark.parametrize("target, suffix", [("psse33", "case.raw"), ("psse35", "case.raw"), ("psse-rawx", "case.rawx")])
@pytest.mark.parametrize("make, transformer, same_solution", [
    (pypowsybl.network.create_ieee14, "T4-7-1", True),  # bus-breaker levels
    # Node-breaker levels. pypowsybl solves the PSS/E write of this network, unchanged, 1.5e-2 pu off
    # the source (its DC links and static var compensator in PSS/E's models): only the buses are compared.
    (pypowsybl.network.create_four_substations_node_breaker_network, "TWT", False),
])
def test_pypowsybl_builds_the_joined_buses_of_a_transformer_of_no_impedance(make, transformer, same_solution, target,
                                                                            suffix, tmp_path):
    """The revision 35 layouts write the levels' substation records, where the joined bus would lie in two
    levels: they are left out, and pypowsybl builds the buses of the bus records."""
    details = "; the node-breaker details are left out, as a joined bus would lie in two voltage levels"
    source = transformer_of_no_impedance(make(), transformer)
    source.save(str(tmp_path / "source.xiidm"), format="XIIDM")
    notes = emitted(K._parse_path(str(tmp_path / "source.xiidm")), target, tmp_path / suffix)
    expected = ("1 branch(es) of no impedance (r = x = 0) written as closed switches, their buses joined (PSS/E readers "
                f"refuse a transformer record of no impedance): {transformer}")
    assert [m for c, m in notes if "no impedance" in m] == [expected + (details if target != "psse33" else "")]
    written = pypowsybl.network.load(str(tmp_path / suffix))
    assert len(written.get_buses()) == len(source.get_buses()) - 1
    assert written.get_buses().connected_component.nunique() == 1
    assert K._parse_path(str(tmp_path / suffix)).as_balanced_network().n_buses == len(written.get_buses())
    # Each bus of the write at a voltage the source's load flow gives one of its buses, and back.
    ours, theirs = bus_view_voltages(written), bus_view_voltages(source)
    if not same_solution:
        return
    assert np.abs(ours[:, None] - theirs[None, :]).min(axis=1).max() < 1e-6
    assert np.abs(ours[:, None] - theirs[None, :]).min(axis=0).max() < 1e-6


# --- The charging of a branch of no impedance, at the buses it joins ---

# Two PQ buses joined by a branch of no impedance that carries 0.3 pu of charging (a line, or a
# unit-ratio transformer record): the joined bus holds its 30 MVAr.
CHARGED_JUMPER = """function mpc = charged_jumper
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
\t1\t3\t0\t0\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t2\t1\t40\t10\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t3\t1\t30\t20\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
\t4\t1\t20\t5\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;
];
mpc.gen = [
\t1\t90\t0\t100\t-100\t1\t100\t1\t200\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0;
];
mpc.branch = [
\t1\t2\t0.01\t0.1\t0.02\t100\t100\t100\t0\t0\t1\t-360\t360;
\t2\t3\t0\t0\t0.3\t100\t100\t100\tTAP\t0\t1\t-360\t360;
\t3\t4\t0.02\t0.15\t0.04\t100\t100\t100\t0\t0\t1\t-360\t360;
];
"""


def charged_jumper_reference(tmp_path):
    """pandapower's own model of the source: the branch of no impedance as a bus-bus switch, its charging
    as shunts of 15 MVAr at each end."""
    text = CHARGED_JUMPER.replace("TAP", "0")
    (tmp_path / "without.m").write_text(text.replace("\t2\t3\t0\t0\t0.3\t100\t100\t100\t0\t0\t1\t-360\t360;\n", ""))
    net = quiet(from_mpc, str(tmp_path / "without.m"))
    two, three = net.bus.index[1], net.bus.index[2]
    pp.create_switch(net, two, three, et="b")
    for bus in (two, three):
        pp.create_shunt(net, bus, q_mvar=-15.0, p_mw=0.0)
    runpp(net)
    return dict(zip([1, 2, 3, 4], phasors(net.res_bus.vm_pu, net.res_bus.va_degree)[:4]))


def matpower_bus_numbers(text):
    rows = re.search(r"mpc\.bus = \[\n(.*?)\];", text, re.S).group(1).splitlines()
    return [int(float(row.split()[0])) for row in rows if row.strip()]


def written_voltages(target, path):
    if target == "matpower":
        net = runpp(quiet(from_mpc, str(path)))
        return dict(zip(matpower_bus_numbers(path.read_text()), phasors(net.res_bus.vm_pu, net.res_bus.va_degree)))
    if target == "pypsa-csv":
        import pypsa
        network = quiet(pypsa.Network, str(path))
        assert quiet(network.pf, x_tol=1e-12)["converged"].all().all()
        vm, va = network.buses_t.v_mag_pu.iloc[0], network.buses_t.v_ang.iloc[0]
        return {int(bus): vm[bus] * np.exp(1j * va[bus]) for bus in vm.index}
    written = pypowsybl.network.load(str(path))
    buses, vm, va = pypowsybl_voltages(written)
    return {int(name[1:]): voltage for name, voltage in zip(buses.index, phasors(vm, va))}


@pytest.mark.parametrize("target, suffix, tap", [
    ("matpower", "case.m", "0"), ("matpower", "case.m", "1.0"), ("pypsa-csv", "folder", "0"),
    ("pypsa-csv", "folder", "1.0"), ("psse33", "case.raw", "1.0"), ("psse-rawx", "case.rawx", "1.0"),
])
def test_the_charging_of_a_branch_of_no_impedance_stays_at_the_buses_it_joins(target, suffix, tap, tmp_path):
    source = K._parse_memory(CHARGED_JUMPER.replace("TAP", tap).encode(), "case.m", "matpower")
    # Through the module document, so that a MATPOWER write is written anew rather than copied.
    handle = K._deserialize_memory(source._serialize_memory()["artifacts"][0]["data"])
    notes = emitted(handle, target, tmp_path / suffix)
    assert any("1 branch(es) of no impedance" in m for c, m in notes)
    expected = charged_jumper_reference(tmp_path)
    written = written_voltages(target, tmp_path / suffix)
    written[3] = written[2]
    assert_same_voltages(written, expected)


@pytest.mark.parametrize("ratio, shift", [("0.98", "0"), ("1.0", "5.0")])
def test_a_matpower_transformer_of_no_reactance_is_written_so_that_pandapower_solves_it(ratio, shift, tmp_path):
    """pandapower's conversion of a MATPOWER transformer row (a ratio or a shift) divides by its reactance;
    the reference is pandapower's solve of the source with a reactance of 1e-10 pu (1e-7 of the branch's
    admittance)."""
    row = "\t2\t3\tR\t0\t0\t100\t100\t100\t1.0\t0\t1\t"
    text = NO_REACTANCE.replace(row, row.replace("\t1.0\t0\t", f"\t{ratio}\t{shift}\t")).replace("\tR\t0\t", "\t0.001\tX\t")
    source = K._parse_memory(text.replace("X", "0").encode(), "case.m", "matpower")
    handle = K._deserialize_memory(source._serialize_memory()["artifacts"][0]["data"])
    notes = [m for c, m in emitted(handle, "matpower", tmp_path / "case.m") if "no reactance" in m]
    assert len(notes) == 1 and notes[0].startswith("1 transformer(s) with resistance and no reactance written with "
                                                   "X = 1e-6 R") and notes[0].endswith(": 2-3")
    written = runpp(quiet(from_mpc, str(tmp_path / "case.m")))
    (tmp_path / "reference.m").write_text(text.replace("X", "1e-10"))
    reference = runpp(quiet(from_mpc, str(tmp_path / "reference.m")))
    np.testing.assert_allclose(phasors(written.res_bus.vm_pu, written.res_bus.va_degree),
                               phasors(reference.res_bus.vm_pu, reference.res_bus.va_degree), rtol=0, atol=1e-6)
