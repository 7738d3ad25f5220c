"""The magnetising admittance of a three-winding transformer whose first winding is off its nominal
ratio, carried from one format to another so that the peer solves the write as it solves the source.

PSS/E (and PSLF) state MAG1/MAG2 at the winding 1 bus, ahead of that winding's ratio, as for a
two-winding record; IIDM states each leg's g, b behind the leg's ratio (at ratedU0). pypowsybl 1.16.1
reads a PSS/E record that way: b1 = MAG2 with a ratio step of rho = 1/t1 whose susceptance deviation
is 1/rho^2 - 1. Checked with OpenLoadFlow (pypowsybl 1.16.1) and pandapower 3.5.6."""

import re
import warnings
import zipfile

import numpy as np
import pandapower as pp
import pandas as pd
import pypowsybl
import pytest

import kelvane._kelvane as native
from pandapower.converter.matpower.from_mpc import from_mpc
from test_bus_branch_view import matpower_as_mat

K = native._KelModule

# OpenLoadFlow stops at 1e-4 pu of mismatch by default: far tighter here, to compare to 1e-6 pu. The
# slack is the largest generator in every copy (PSS/E copies may or may not mark a swing bus).
PARAMETERS = pypowsybl.loadflow.Parameters(
    distributed_slack=False, use_reactive_limits=False, read_slack_bus=False,
    provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-11", "slackBusSelectionMode": "LARGEST_GENERATOR"})


def three_winding_network(rho1, b1, g1, fixed_step=True):
    """400/225/21 kV: a generator at 225 kV, loads at 400 and 21 kV, one three-winding transformer
    whose leg 1 has a fixed ratio step rho1 (unless `fixed_step` is off) and the magnetising
    admittance g1 + j b1 (siemens). No generator holds winding 1's bus, so the admittance there moves
    every voltage."""
    network = pypowsybl.network.create_empty("magnetising")
    network.create_substations(id="S")
    network.create_voltage_levels(id=["V400", "V225", "V21"], substation_id=["S"] * 3,
                                  topology_kind=["BUS_BREAKER"] * 3, nominal_v=[400.0, 225.0, 21.0])
    network.create_buses(id=["B400", "B225", "B21"], voltage_level_id=["V400", "V225", "V21"])
    network.create_generators(id="G", voltage_level_id="V225", bus_id="B225", target_p=140.0, target_v=229.0,
                              voltage_regulator_on=True, min_p=0.0, max_p=1000.0)
    network.create_loads(id=["L400", "L21"], voltage_level_id=["V400", "V21"], bus_id=["B400", "B21"],
                         p0=[90.0, 40.0], q0=[30.0, 12.0])
    network.create_3_windings_transformers(
        id="T", rated_u0=400.0, voltage_level1_id="V400", bus1_id="B400", voltage_level2_id="V225",
        bus2_id="B225", voltage_level3_id="V21", bus3_id="B21", r1=1.6, x1=48.0, g1=g1, b1=b1, rated_u1=400.0,
        r2=0.8, x2=-4.0, g2=0.0, b2=0.0, rated_u2=225.0, r3=2.4, x3=64.0, g3=0.0, b3=0.0, rated_u3=21.0)
    if not fixed_step:
        return network
    changer = pd.DataFrame.from_records(index="id", data=[{
        "id": "T", "side": "ONE", "target_deadband": 0.0, "target_v": np.nan, "oltc": False, "low_tap": 0,
        "tap": 0, "regulating": False}])
    steps = pd.DataFrame.from_records(index="id", data=[{"id": "T", "b": 0.0, "g": 0.0, "r": 0.0, "x": 0.0,
                                                         "rho": rho1}])
    network.create_ratio_tap_changers(changer, steps)
    return network


def bus_key(level_id, nominal_v, unique_nominal):
    if unique_nominal:
        return round(nominal_v, 6)
    return int(re.findall(r"\d+", level_id)[-1])


def olf_voltages(network):
    result = pypowsybl.loadflow.run_ac(network, PARAMETERS)
    assert result[0].status.name == "CONVERGED"
    buses = network.get_buses()
    nominal = network.get_voltage_levels().nominal_v[buses.voltage_level_id].to_numpy()
    unique = len(set(nominal)) == len(nominal)
    vm = buses.v_mag.to_numpy() / nominal
    va = np.radians(buses.v_angle.to_numpy())
    return {bus_key(level, kv, unique): m * np.exp(1j * a)
            for level, kv, m, a in zip(buses.voltage_level_id, nominal, vm, va)}


def assert_same_voltages(written, source, reference):
    """Equal to 1e-6 pu, with the angles measured from the bus `reference` of each."""
    assert sorted(written) == sorted(source)
    w = np.array([written[k] / (written[reference] / abs(written[reference])) for k in sorted(source)])
    s = np.array([source[k] / (source[reference] / abs(source[reference])) for k in sorted(source)])
    np.testing.assert_allclose(w, s, rtol=0, atol=1e-6)


def peer_load(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pypowsybl.network.load(str(path))


SMALL = {"rho1": 0.95, "b1": 2.5e-5, "g1": 3e-6}


def source_files(tmp_path, case):
    network = pypowsybl.network.create_micro_grid_be_network() if case == "microgrid_be" else three_winding_network(
        **SMALL)
    network.save(str(tmp_path / "source.raw"), format="PSS/E")
    network.save(str(tmp_path / "source.xiidm"), format="XIIDM")
    return tmp_path / "source.raw", tmp_path / "source.xiidm"


def reference_bus(case):
    return 7 if case == "microgrid_be" else 225.0


# The MicroGrid buses are matched by PSS/E bus number, which a PSS/E source and our RAW and XIIDM
# writes of it keep in their level names.
@pytest.mark.parametrize("case, source, target, name", [
    ("small", "raw", "xiidm", "written.xiidm"),
    ("small", "raw", "psse35", "written.raw"),
    ("small", "xiidm", "psse35", "written.raw"),
    ("small", "xiidm", "psse33", "written.raw"),
    ("small", "xiidm", "psse-rawx", "written.rawx"),
    ("small", "raw", "cgmes", "written"),
    ("microgrid_be", "raw", "xiidm", "written.xiidm"),
    ("microgrid_be", "raw", "psse35", "written.raw"),
])
def test_a_write_solves_in_pypowsybl_as_its_source(case, source, target, name, tmp_path):
    raw, xiidm = source_files(tmp_path, case)
    path = raw if source == "raw" else xiidm
    K._parse_path(str(path))._emit_path(target, str(tmp_path / name))
    assert_same_voltages(olf_voltages(peer_load(tmp_path / name)), olf_voltages(peer_load(path)), reference_bus(case))


def test_a_cgmes_end_1_admittance_stands_behind_its_ratio_tap_changer(tmp_path):
    """pypowsybl writes leg 1's g, b on PowerTransformerEnd 1 and the ratio step as its
    RatioTapChanger; both read back as its leg 1: a PSS/E write of our reading solves as the peer
    solves the CGMES source."""
    three_winding_network(**SMALL).save(str(tmp_path / "source"), format="CGMES")
    with zipfile.ZipFile(tmp_path / "source.zip", "w") as archive:
        for profile in sorted(tmp_path.glob("source_*.xml")):
            archive.write(profile, profile.name)
    K._parse_path(str(tmp_path / "source.zip"))._emit_path("psse35", str(tmp_path / "written.raw"))
    assert_same_voltages(olf_voltages(peer_load(tmp_path / "written.raw")),
                         olf_voltages(peer_load(tmp_path / "source.zip")), 225.0)


def test_the_peer_reads_the_admittance_ahead_of_winding_1s_ratio(tmp_path):
    """The peer's own reading of a PSS/E record, which the reader follows: b1 at the star side of the
    ratio is MAG2 / rho^2."""
    raw, _ = source_files(tmp_path, "small")
    leg = peer_load(raw).get_3_windings_transformers(all_attributes=True).iloc[0]
    text = raw.read_text()
    mag2 = float(text.split("BEGIN TRANSFORMER DATA")[1].splitlines()[1].split(",")[8])
    windv1 = float(text.split("BEGIN TRANSFORMER DATA")[1].splitlines()[3].split(",")[0])
    zb0 = leg.rated_u0 ** 2 / 100.0
    assert leg.b1_at_current_tap * zb0 == pytest.approx(mag2 * windv1 ** 2, rel=1e-9)
    ours = K._parse_path(str(raw)).as_balanced_network().transformers_3w
    assert ours[0]["mag_b"] == pytest.approx(mag2 * windv1 ** 2, rel=1e-12)


@pytest.mark.parametrize("target, name", [("pslf", "case.epc"), ("psse-rawx", "case.rawx")])
def test_a_write_reads_back_to_the_same_solution(target, name, tmp_path):
    """PSLF's gmag, bmag stand at the primary bus as MAG1, MAG2 do, and RAWX holds MAG1, MAG2 as RAW
    does: written and read back, the case solves as its source (the PSLF three-winding write carries
    the primary's ratio only, so the case has its other windings at ratio 1)."""
    raw, _ = source_files(tmp_path, "small")
    K._parse_path(str(raw))._emit_path(target, str(tmp_path / name))
    K._parse_path(str(tmp_path / name))._emit_path("psse35", str(tmp_path / "back.raw"))
    assert_same_voltages(olf_voltages(peer_load(tmp_path / "back.raw")), olf_voltages(peer_load(raw)), 225.0)


def pandapower_voltages(path):
    net = from_mpc(str(path))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pp.runpp(net, calculate_voltage_angles=True, init="flat", max_iteration=30, tolerance_mva=1e-10)
    return net


@pytest.mark.parametrize("source", ["raw", "xiidm"])
def test_the_star_expansion_solves_as_the_peer_solves_the_source(source, tmp_path):
    """A MATPOWER write holds the star expansion the calculations use: pandapower's solution of it at
    the three winding buses is the peer's solution of the source. The admittance is large here (4% on
    the system base), so that a shunt at the star bus, across leg 1's impedance from where both
    formats place it, would be 1e-3 pu off."""
    raw, xiidm = source_files(tmp_path, "small")
    path = raw if source == "raw" else xiidm
    handle = K._parse_path(str(path))
    handle._emit_path("matpower", str(tmp_path / "case.m"))
    matpower_as_mat((tmp_path / "case.m").read_text(), tmp_path / "case.mat")
    net = pandapower_voltages(tmp_path / "case.mat")
    kv = net.bus.vn_kv.to_numpy()
    solved = net.res_bus.vm_pu.to_numpy() * np.exp(1j * np.radians(net.res_bus.va_degree.to_numpy()))
    ours = {round(v, 6): s for v, s in zip(kv[:3], solved[:3])}
    assert_same_voltages(ours, olf_voltages(peer_load(path)), 225.0)


def two_winding_network():
    """400/225 kV: a generator at 225 kV feeding a load at 400 kV through a two-winding transformer
    whose ratio tap changer (IIDM side one) stands at a step off ratio 1 with impedance deviations."""
    network = pypowsybl.network.create_empty("two_winding_steps")
    network.create_substations(id="S")
    network.create_voltage_levels(id=["V400", "V225"], substation_id=["S"] * 2, topology_kind=["BUS_BREAKER"] * 2,
                                  nominal_v=[400.0, 225.0])
    network.create_buses(id=["B400", "B225"], voltage_level_id=["V400", "V225"])
    network.create_generators(id="G", voltage_level_id="V225", bus_id="B225", target_p=100.0, target_v=229.0,
                              voltage_regulator_on=True, min_p=0.0, max_p=1000.0)
    network.create_loads(id="L400", voltage_level_id="V400", bus_id="B400", p0=90.0, q0=30.0)
    network.create_2_windings_transformers(id="T", voltage_level1_id="V400", bus1_id="B400",
                                           voltage_level2_id="V225", bus2_id="B225", rated_u1=400.0,
                                           rated_u2=225.0, r=0.5, x=15.0, g=1e-5, b=-5e-4)
    return network


def stepped_changer(network, side):
    """Three steps around ratio 1 (the current one at 0.95), with r, x, g, b deviations."""
    record = {"id": "T", "target_deadband": 0.0, "target_v": np.nan, "oltc": False, "low_tap": 0, "tap": 2,
              "regulating": False}
    if side is not None:
        record["side"] = side
    steps = pd.DataFrame.from_records(index="id", data=[
        {"id": "T", "rho": rho, "r": r, "x": 2 * r, "g": -r, "b": 3 * r}
        for rho, r in [(1.05, -1.0), (1.0, 0.0), (0.95, 1.5)]])
    network.create_ratio_tap_changers(pd.DataFrame.from_records(index="id", data=[record]), steps)
    return network


def stepped_network(kind):
    if kind == "two_winding":
        return stepped_changer(two_winding_network(), None)
    network = three_winding_network(rho1=1.0, b1=2.5e-5, g1=3e-6, fixed_step=False)
    return stepped_changer(network, {"leg1": "ONE", "leg2": "TWO", "leg3": "THREE"}[kind])


def zipped(tmp_path):
    """The CGMES profiles saved as `source` gathered in one archive, as the peer reads a set."""
    with zipfile.ZipFile(tmp_path / "source.zip", "w") as archive:
        for profile in sorted(tmp_path.glob("source_*.xml")):
            archive.write(profile, profile.name)
    return tmp_path / "source.zip"


def cgmes_source(network, tmp_path):
    network.save(str(tmp_path / "source"), format="CGMES")
    return zipped(tmp_path)


def moved_to_step(network, position):
    """Every ratio tap changer of the network moved to `position`."""
    if len(network.get_2_windings_transformers()):
        network.update_ratio_tap_changers(pd.DataFrame(index=network.get_ratio_tap_changers().index,
                                                       data={"tap": position}))
    for transformer, row in network.get_3_windings_transformers(all_attributes=True).iterrows():
        for leg in (1, 2, 3):
            if row[f"ratio_tap_position{leg}"] >= 0:
                network.update_3_windings_transformers(id=transformer, **{f"ratio_tap_position{leg}": position})
    return network


@pytest.mark.parametrize("target, name", [("xiidm", "written.xiidm"), ("jiidm", "written.jiidm")])
@pytest.mark.parametrize("kind", ["two_winding", "leg1", "leg2", "leg3"])
def test_a_cgmes_ratio_tap_changer_written_as_iidm_solves_as_its_source_on_every_step(kind, target, name, tmp_path):
    """CGMES states a ratio tap changer's step ratio on its end's side (the end's rated voltage
    times the ratio), IIDM the inverse, seen from the other side: the peer solves our write of the
    CGMES source as it solves the source at the current step, and again with both moved to each
    other step, and reads the same ratio steps."""
    source = cgmes_source(stepped_network(kind), tmp_path)
    K._parse_path(str(source))._emit_path(target, str(tmp_path / name))
    reference = 225.0
    assert_same_voltages(olf_voltages(peer_load(tmp_path / name)), olf_voltages(peer_load(source)), reference)
    written_steps = peer_load(tmp_path / name).get_ratio_tap_changer_steps().rho.to_numpy()
    np.testing.assert_allclose(written_steps, peer_load(source).get_ratio_tap_changer_steps().rho.to_numpy(),
                               rtol=1e-12)
    for position in (0, 1):
        assert_same_voltages(olf_voltages(moved_to_step(peer_load(tmp_path / name), position)),
                             olf_voltages(moved_to_step(peer_load(source), position)), reference)


def test_a_cgmes_ratio_tap_changer_on_end_2_of_a_two_winding_transformer_solves_at_its_step(tmp_path):
    """IIDM holds a two-winding transformer's ratio tap changer on side one only: the changer of a
    CGMES end 2 is left out with a finding, and its current step is carried in the rated voltages,
    so the peer solves the write as it solves the source."""
    network = stepped_network("two_winding")
    network.save(str(tmp_path / "source"), format="CGMES")
    equipment = tmp_path / "source_EQ.xml"
    text = equipment.read_text()
    assert text.count('RatioTapChanger.TransformerEnd rdf:resource="#_T_TW1"') == 1
    equipment.write_text(text.replace('RatioTapChanger.TransformerEnd rdf:resource="#_T_TW1"',
                                      'RatioTapChanger.TransformerEnd rdf:resource="#_T_TW2"'))
    zipped(tmp_path)
    report = K._parse_path(str(tmp_path / "source.zip"))._emit_path("xiidm", str(tmp_path / "written.xiidm"))
    assert any("tap changers on winding 2 of two-winding transformers" in d.message for d in report["diagnostics"])
    assert_same_voltages(olf_voltages(peer_load(tmp_path / "written.xiidm")),
                         olf_voltages(peer_load(tmp_path / "source.zip")), 225.0)
