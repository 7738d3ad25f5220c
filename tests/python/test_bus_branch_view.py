"""Writes to formats that hold no switch are the bus-branch view of the network: the buses closed
switches join are one bus, so the peer loads the network the source is. Checked against pandapower
3.5.6 (its own MATPOWER conversion and power flow), PyPSA 1.2.4 (its sub-networks) and pypowsybl
1.16.1 (the buses and components it builds from PSS/E 35 and RAWX writes, which ignore closed
system switching devices)."""

import copy
import json
import re
import warnings

import numpy as np
import pandapower as pp
import pandapower.networks as pn
import pandapower.topology as topology
import pypowsybl
import pytest
import scipy.io
from pandapower.converter.matpower.from_mpc import from_mpc
from pandapower.converter.matpower.to_mpc import to_mpc

import kelvane._kelvane as native
from matrix_reference import _matrix

K = native._KelModule


def simbench_switch_grid():
    import simbench
    return simbench.get_simbench_net("1-HV-mixed--0-sw")


PANDAPOWER_NETWORKS = {"example_multivoltage": pn.example_multivoltage,
                       "simbench_1_HV_mixed_0_sw": simbench_switch_grid}


def read(net):
    return K._parse_memory(pp.to_json(net).encode(), "net.json", "pandapower-json")


def solved(net):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pp.runpp(net, calculate_voltage_angles=True, init="dc", max_iteration=30, tolerance_mva=1e-10)
    assert net.converged
    return net


def matpower_as_mat(text, path, sections=("bus", "gen", "branch")):
    """Our MATPOWER text as the .mat file `from_mpc` reads (its .m route needs a package the peer
    does not ship)."""
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.eE+-]+)\s*;", text).group(1))
    tables = {name: _matrix(text, name) for name in sections}
    scipy.io.savemat(str(path), {"mpc": {"version": "2", "baseMVA": base, **tables}})
    return tables["bus"][:, 0].astype(int)


def phasors(net):
    return net.res_bus.vm_pu.to_numpy() * np.exp(1j * np.radians(net.res_bus.va_degree.to_numpy()))


@pytest.mark.parametrize("name", PANDAPOWER_NETWORKS)
def test_matpower_writes_of_switched_networks_solve_as_pandapowers_own_conversion(name, tmp_path):
    net = PANDAPOWER_NETWORKS[name]()
    source = solved(copy.deepcopy(net))
    supplied = np.isfinite(source.res_bus.vm_pu.to_numpy())
    assert supplied.all()

    handle = read(net)
    report = handle._emit_path("matpower", str(tmp_path / "case.m"))
    numbers = matpower_as_mat((tmp_path / "case.m").read_text(), tmp_path / "case.mat")
    ours = solved(from_mpc(str(tmp_path / "case.mat"), f_hz=net.f_hz))
    # pandapower's own conversion of the source, through the same reader.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        to_mpc(copy.deepcopy(net), str(tmp_path / "theirs.mat"), init="flat")
    theirs = solved(from_mpc(str(tmp_path / "theirs.mat"), f_hz=net.f_hz))
    assert len(ours.bus) == len(theirs.bus)

    # Every source bus is supplied in the write, at the bus of its group (our bus numbers are the
    # pandapower index plus one), with the voltage `runpp` gives the source. pandapower's own
    # conversion is 4e-5 to 6e-5 pu off it: it folds a transformer's magnetising branch into the
    # branch's even susceptance, where the write states it as the end buses' shunts.
    ours_at = dict(zip(numbers, phasors(ours)))
    lookup = source._pd2ppc_lookups["bus"]
    group_number = {lookup[bus]: bus + 1 for bus in source.bus.index if bus + 1 in ours_at}
    written = np.array([ours_at[group_number[lookup[bus]]] for bus in source.bus.index])
    assert np.isfinite(written).all()
    np.testing.assert_allclose(written, phasors(source), rtol=0, atol=1e-9)
    np.testing.assert_allclose(written, phasors(theirs)[lookup[source.bus.index]], rtol=0, atol=1e-4)

    merges = [(d.code, d.message.split(" bus(es)")[0]) for d in report["diagnostics"] if "closed switches" in d.message]
    assert merges == [("EMIT.MATPOWER.VALUE_COLLAPSED", str(handle.as_balanced_network().n_buses - len(ours.bus)))]


@pytest.mark.parametrize("name", PANDAPOWER_NETWORKS)
def test_pypsa_writes_of_switched_networks_hold_pandapowers_islands(name, tmp_path):
    import pypsa
    net = PANDAPOWER_NETWORKS[name]()
    report = read(net)._emit_path("pypsa-csv", str(tmp_path / "folder"))
    network = pypsa.Network()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        network.import_from_csv_folder(str(tmp_path / "folder"))
    network.determine_network_topology()
    assert len(network.sub_networks) == len(list(topology.connected_components(topology.create_nxgraph(net))))
    assert [d.code for d in report["diagnostics"] if "closed switches" in d.message] == ["EMIT.PYPSA.VALUE_COLLAPSED"]


def closed_switch_net():
    """Three buses, the first two joined by a closed switch, a line from the second, 1 MW at the third,
    and an open switch from the third to a fourth bus of its own."""
    net = pp.create_empty_network()
    buses = [pp.create_bus(net, 20.0) for _ in range(4)]
    pp.create_ext_grid(net, buses[0])
    pp.create_switch(net, buses[0], buses[1], et="b", closed=True)
    pp.create_line_from_parameters(net, buses[1], buses[2], 1.0, 0.1, 0.3, 10, 0.4)
    pp.create_load(net, buses[2], p_mw=1.0)
    pp.create_switch(net, buses[2], buses[3], et="b", closed=False)
    return net


@pytest.mark.parametrize("target, suffix, family", [
    ("matpower", "case.m", "MATPOWER"), ("egret-json", "case.json", "EGRET"), ("pslf", "case.epc", "PSLF"),
    ("powerworld", "case.aux", "POWERWORLD"), ("brask-json", "case.json", "BRASK"), ("psse33", "case.raw", "PSSE"),
    ("gridfm", "gridfm", "GRIDFM"),
])
def test_every_writer_without_switches_merges_the_joined_buses(target, suffix, family, tmp_path):
    report = read(closed_switch_net())._emit_path(target, str(tmp_path / suffix))
    messages = [(d.code, d.message) for d in report["diagnostics"] if "switch" in d.message]
    merge = (f"EMIT.{family}.VALUE_COLLAPSED", "1 bus(es) joined to others by closed switches written as one bus, "
             "under the number of the first bus of each group, with every element moved to it")
    assert [(code, text.split(" (")[0]) for code, text in messages if "closed switches" in text] == [merge]
    assert [text for code, text in messages if "closed switches" in text][0].endswith("): 2 into 1")
    if target == "gridfm":
        return
    # The open switch alone is left out, with the writer's own finding; the read-back holds one bus
    # for the two the closed switch joined.
    assert [text.split()[0] for code, text in messages if code == f"EMIT.{family}.RECORD_DROPPED"] == ["1"]
    back = K._parse_path(str(tmp_path / suffix))
    assert back.as_balanced_network().n_buses == 3


UCTE = ["TestCase12Nodes_forCSE.uct", "TestCase16Nodes_3psts.uct"]


def peer_shape(network):
    buses = network.get_buses()
    return len(buses), buses.connected_component.nunique()


@pytest.mark.parametrize("name", UCTE)
@pytest.mark.parametrize("target, suffix", [("psse35", "case.raw"), ("psse-rawx", "case.rawx")])
def test_closed_couplers_written_to_psse_35_give_pypowsybl_the_source_buses(public_data, tmp_path, name, target,
                                                                            suffix):
    path = public_data / "ucte" / "openrao" / name
    source = pypowsybl.network.load(str(path))
    report = K._parse_path(str(path))._emit_path(target, str(tmp_path / suffix))
    written = pypowsybl.network.load(str(tmp_path / suffix))
    assert peer_shape(written) == peer_shape(source)
    assert [d.code for d in report["diagnostics"] if "closed switches" in d.message] == ["EMIT.PSSE.VALUE_COLLAPSED"]
    # The peer's load flow of the write serves the source's load.
    assert pypowsybl.loadflow.run_ac(written)[0].status.name == "CONVERGED"
    assert written.get_loads().p.sum() == pytest.approx(source.get_loads().p0.sum(), rel=1e-9)


def test_an_open_system_switching_device_stays_one(tmp_path):
    net = closed_switch_net()
    report = read(net)._emit_path("psse35", str(tmp_path / "case.raw"))
    assert [d.code for d in report["diagnostics"] if "closed switches" in d.message] == ["EMIT.PSSE.VALUE_COLLAPSED"]
    back = K._parse_path(str(tmp_path / "case.raw"))
    assert back.as_balanced_network().n_buses == 3
    data = json.loads(back._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    assert [s["closed"] for s in data["switches"]] == [False]


@pytest.mark.parametrize("target, suffix", [("psse35", "case.raw"), ("psse-rawx", "case.rawx")])
@pytest.mark.parametrize("source_path", ["cgmes/four_substations_node_breaker_cgmes_3_0",
                                         # node-breaker levels only, and no slack terminal stated
                                         "xiidm/four_substations_nb_v1_17.xiidm"])
def test_node_breaker_networks_written_to_psse_35_load_in_pypowsybl(public_data, tmp_path, target, suffix, source_path):
    """Retained breakers part the source's topological nodes while closed: written as one bus, the
    substation records and the bus records agree, and the peer loads the write with the source's
    buses and synchronous areas (the CGMES set's DC links, held only in the detailed DC records, are
    not written)."""
    path = public_data / source_path
    source = pypowsybl.network.load(str(path))
    K._parse_path(str(path))._emit_path(target, str(tmp_path / suffix))
    written = pypowsybl.network.load(str(tmp_path / suffix))
    assert len(written.get_buses()) == len(source.get_buses())
    assert written.get_buses().synchronous_component.nunique() == source.get_buses().synchronous_component.nunique()
    assert pypowsybl.loadflow.run_ac(written)[0].status.name == "CONVERGED"
