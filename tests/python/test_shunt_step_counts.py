"""Switched-shunt step counts in the section-based writes (XIIDM, JIIDM, CGMES): what a step count
costs the write is bounded, and shunts whose step counts are negative or beyond what a model is
written with give writes that pypowsybl and our reader load, with a finding where a shunt is written
as a fixed one. Also a MATPOWER DC line whose constant loss is negative."""

import time

import numpy as np
import pypowsybl as pp
import pytest

import kelvane

SECTION = "BEGIN SWITCHED SHUNT DATA\n"
FIXED = "emitted as a fixed shunt of its present admittance"
CGMES_FIXED = "written as one section of its present admittance"


def case_with_blocks(public_data, tmp_path, binit, blocks, name="s.raw"):
    """The IEEE 14-bus case with a locked switched shunt at bus 14 of these (N, B) blocks."""
    text = (public_data / "psse" / "IEEE_14_bus_rev35.raw").read_text()
    assert text.count(SECTION) == 1
    stated = ", ".join(f"1, {n}, {b}" for n, b in blocks)
    record = f"14, '1', 0, 0, 1, 1.05, 0.95, 0, 0, 100.0, '', {binit}, {stated}\n"
    path = tmp_path / name
    path.write_text(text.replace(SECTION, SECTION + record))
    return path


def written(tmp_path, module, target):
    path = tmp_path / {"xiidm": "w.xiidm", "jiidm": "w.jiidm", "cgmes": "set"}[target]
    report = module.emit(target, str(path))
    return path, [d.message for d in report["diagnostics"]]


def size_of(path):
    return path.stat().st_size if path.is_file() else sum(f.stat().st_size for f in path.rglob("*") if f.is_file())


def solved(path):
    """pypowsybl's AC load flow: sorted per-unit bus voltages and the shunts' (b, section count)."""
    peer = pp.network.load(str(path))
    parameters = pp.loadflow.Parameters(provider_parameters={"newtonRaphsonConvEpsPerEq": "1e-12",
                                                             "slackBusPMaxMismatch": "1e-6"})
    assert pp.loadflow.run_ac(peer, parameters)[0].status == pp.loadflow.ComponentStatus.CONVERGED
    buses, nominal = peer.get_buses(), peer.get_voltage_levels()["nominal_v"]
    magnitudes = np.sort(buses.v_mag.to_numpy() / nominal[buses.voltage_level_id].to_numpy())
    shunts = peer.get_shunt_compensators()
    return magnitudes, sorted(zip(shunts.b, shunts.section_count))


SHAPES = [
    # Blocks of one admittance are one linear model; others one section per step.
    ("one_admittance", 10.0, [(3, 5.0), (1, 5.0)], False),
    ("two_admittances", 11.0, [(3, 3.0), (2, 1.0)], False),
    # A negative step count gives its block no steps, as pypowsybl reads it; a shunt whose blocks
    # have none is written as a fixed one.
    ("negative_first", 5.0, [(-2, 5.0), (1, 5.0)], False),
    ("negative_second", 5.0, [(1, 5.0), (-1, 3.0)], False),
    ("negative_all", 0.0, [(-2, 5.0), (-1, 3.0)], True),
]


@pytest.mark.parametrize("target", ["xiidm", "jiidm", "cgmes"])
@pytest.mark.parametrize("binit, blocks, fixed", [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES])
def test_switched_shunts_are_written_as_the_peer_reads_the_source(public_data, tmp_path, target, binit, blocks,
                                                                   fixed):
    source = case_with_blocks(public_data, tmp_path, binit, blocks)
    module = kelvane.parse(str(source))
    if any(n < 0 for n, _ in blocks):
        assert any("a negative step count gives the block no steps" in d.message for d in module.diagnostics)
    path, messages = written(tmp_path, module, target)
    assert any((CGMES_FIXED if target == "cgmes" else FIXED) in m for m in messages) == fixed
    ours, theirs = solved(path), solved(source)
    np.testing.assert_allclose(ours[0], theirs[0], rtol=0, atol=1e-6)
    np.testing.assert_allclose([b for b, _ in ours[1]], [b for b, _ in theirs[1]], rtol=1e-9, atol=0)
    back = kelvane.parse(str(path)).network
    stated = kelvane.parse(str(source)).network
    assert sorted(s["b"] for s in back.shunts) == pytest.approx(sorted(s["b"] for s in stated.shunts))


@pytest.mark.parametrize("target", ["xiidm", "cgmes"])
@pytest.mark.parametrize("blocks, fixed", [
    (lambda n: [(n, 5.0), (1, 5.0)], False),  # one linear model whatever the count
    (lambda n: [(n, 5.0), (1, 3.0)], True),   # more non-linear sections than are written one by one
    (lambda n: [(n, 5.0), (n, 5.0)], True),   # more sections than a section count holds
], ids=["linear", "non_linear", "beyond_a_count"])
def test_a_step_count_costs_the_write_nothing(public_data, tmp_path, target, blocks, fixed):
    sizes, times = [], []
    for n in (20_000, 2_147_483_646):
        directory = tmp_path / str(n)
        directory.mkdir()
        module = kelvane.parse(str(case_with_blocks(public_data, directory, 5.0, blocks(n))))
        start = time.perf_counter()
        path, messages = written(directory, module, target)
        times.append(time.perf_counter() - start)
        sizes.append(size_of(path))
        if n > 20_000:
            assert any((CGMES_FIXED if target == "cgmes" else FIXED) in m for m in messages) == fixed
        assert [s["b"] for s in kelvane.parse(str(path)).network.shunts] == pytest.approx([19.0, 5.0])
    # The counts' digits are all that grows.
    assert abs(sizes[1] - sizes[0]) < 200 or not fixed
    assert sizes[1] < 2 * sizes[0] and times[1] < 2.0


def test_a_dc_line_whose_constant_loss_is_negative_is_written_without_a_negative_resistance(tmp_path):
    (tmp_path / "c.m").write_text("""function mpc = c
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [ 1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;  2 2 0 0 0 0 1 1 0 230 1 1.1 0.9;  3 1 90 30 0 0 1 1 0 230 1 1.1 0.9 ];
mpc.gen = [ 1 50 0 300 -300 1.0 100 1 250 0;  2 40 0 300 -300 1.0 100 1 300 0 ];
mpc.branch = [ 1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;  2 3 0.01 0.1 0 0 0 0 0 0 1 -360 360 ];
mpc.dcline = [ 1 3 1 10 11 0 0 1.0 1.0 0 100 -50 50 -50 50 -1 0 ];
""")
    module = kelvane.parse(str(tmp_path / "c.m"))
    for target, file in (("xiidm", "w.xiidm"), ("jiidm", "w.jiidm")):
        report = module.emit(target, str(tmp_path / file))
        assert any("negative constant loss of -1 MW" in d.message and "resistance 0" in d.message
                   for d in report["diagnostics"])
        peer = pp.network.load(str(tmp_path / file))
        assert peer.get_hvdc_lines().r.tolist() == [0.0]
        assert pp.loadflow.run_ac(peer)[0].status == pp.loadflow.ComponentStatus.CONVERGED
        back = kelvane.parse(str(tmp_path / file)).network
        assert len(back.hvdc) == 1 and back.hvdc[0]["pf"] == 10.0
