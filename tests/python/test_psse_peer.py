"""PSS/E RAW read against the peer's reading of the same file: every branch admittance, the
transformers' magnetising admittance at their winding 1 bus included, and the buses open substation
switching devices part."""

import json

import numpy as np
import pypowsybl as pp
import pytest

import kelvane
import kelvane._kelvane as native
from peer_branches import our_admittances, peer_admittances


def test_transformers_and_lines_agree_with_the_peer(tmp_path):
    network = pp.network.create_ieee300()
    path = tmp_path / "ieee300.raw"
    network.save(str(path), format="PSS/E")
    peer = pp.network.load(str(path))
    expected = peer_admittances(peer)
    data = json.loads(native._KelModule._parse_path(str(path))._serialize_memory()["artifacts"][0]["data"])
    ours = {}
    for branch in data["value"]["data"]["branches"]:
        ours.setdefault((branch["from"], branch["to"]), []).append(branch)
    # The peer names its branches "L-{i}-{j}-{circuit}" and "T-{i}-{j}-{circuit}" after their buses.
    magnetising = peer.get_2_windings_transformers()["b"]
    assert (magnetising != 0).any()
    for identity, admittances in expected.items():
        _, i, j, _ = identity.split("-")
        tolerance = 1e-9 * np.abs(admittances).max()
        assert any(np.allclose(our_admittances(b), admittances, rtol=0, atol=tolerance)
                   for b in ours[(int(i), int(j))]), identity


def node_breaker_variant(public_data, form, edits):
    """The public IEEE 14 node-breaker case in RAW or RAWX form with switching devices edited:
    each edit is (station, from node, to node, name, new from node, new status)."""
    if form == "raw":
        lines = (public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw").read_text().split("\n")
        starts = [i for i, line in enumerate(lines) if line.startswith("\t") and "'STATION" in line]
        for station, inode, jnode, name, new_inode, stat in edits:
            at = next(i for i in range(starts[station - 1], len(lines))
                      if lines[i].strip().startswith(f"{inode},\t{jnode},\t'1 ',\t'{name}'"))
            fields = lines[at].strip().split(",\t")
            fields[0], fields[5] = str(new_inode), str(stat)
            lines[at] = "\t\t" + ",\t".join(fields)
        return "\n".join(lines)
    text = (public_data / "rawx" / "IEEE_14_bus_nodeBreaker_rev35.rawx").read_text()
    for station, inode, jnode, name, new_inode, stat in edits:
        row = f'[{station}, {inode}, {jnode}, "1 ", "{name}", 2, 1, 1,'
        assert text.count(row) == 1, row
        text = text.replace(row, f'[{station}, {new_inode}, {jnode}, "1 ", "{name}", 2, {stat}, 1,')
    return text


def peer_branch_ends(peer):
    """The peer's lines and two-winding transformers: {id: (bus1, bus2)}."""
    out = {}
    for table in (peer.get_lines(), peer.get_2_windings_transformers()):
        for identity, row in table.iterrows():
            out[identity.strip()] = (row.bus1_id, row.bus2_id)
    return out


def dense(coo):
    values, rows, cols, shape = coo
    matrix = np.zeros(shape)
    matrix[rows, cols] = values
    return matrix


def peer_dc_analysis(peer, slack_generator):
    """The peer's DC sensitivity of every branch flow to every connected injection, the slack at the
    bus of `slack_generator` ({variable: {branch: value}}), and its branch flows before and after
    each single branch outage ({branch: flow}, {outage: {branch: flow}})."""
    generators, loads = peer.get_generators(), peer.get_loads()
    variables = [i for i, bus in list(generators["bus_id"].items()) + list(loads["bus_id"].items()) if bus]
    branches = list(peer.get_lines().index) + list(peer.get_2_windings_transformers().index)
    analysis = pp.sensitivity.create_dc_analysis()
    analysis.add_branch_flow_factor_matrix(branches_ids=branches, variables_ids=variables)
    analysis.add_single_element_contingencies(branches)
    parameters = pp.loadflow.Parameters(distributed_slack=False, provider_parameters={
        "slackBusSelectionMode": "NAME", "slackBusesIds": generators.loc[slack_generator, "bus_id"]})
    result = analysis.run(peer, parameters)
    flows = lambda contingency: result.get_reference_matrix(contingency_id=contingency).iloc[0].to_dict()
    return (result.get_sensitivity_matrix().to_dict(orient="index"), flows(None),
            {branch: flows(branch) for branch in branches})


# Station 1 holds bus 1 (busbar nodes 1 and 2, the line to bus 2 on node 3, to bus 5 on node 4 and the
# slack generator on node 5); station 2 bus 2 (busbars 1 and 2, the line to bus 1, the generator and
# the load on busbar 1, the lines to buses 3, 4 and 5 on busbar 2).
NODE_BREAKER_EDITS = [
    ("all closed", [], 14, []),
    ("station 2 coupler open", [(2, 1, 2, "Sw-BusBars", 1, 0)], 15, [(15, 2)]),
    ("station 2 coupler open, the load on busbar 2",
     [(2, 1, 2, "Sw-BusBars", 1, 0), (2, 1, 8, "Sw-Load1", 2, 1)], 15, [(15, 2)]),
    # The slack generator and the line to bus 5 stand on busbar 2: the reference goes with them.
    ("station 1 coupler open", [(1, 1, 2, "Sw-BusBars", 1, 0)], 15, [(15, 1)]),
    # A generator alone on its node is out of the calculation; no bus is parted.
    ("station 2 generator switch open", [(2, 1, 7, "Sw-Gen1", 1, 0)], 14, []),
]


@pytest.mark.parametrize("form", ["raw", "rawx"])
@pytest.mark.parametrize("edits, buses, split", [e[1:] for e in NODE_BREAKER_EDITS], ids=[e[0] for e in NODE_BREAKER_EDITS])
def test_open_substation_switches_part_buses_as_the_peer_does(public_data, tmp_path, form, edits, buses, split):
    """An open switching device of a node-breaker substation parts its bus in every calculation:
    the peer's bus count and islands, and its DC sensitivity of every branch flow to every injection
    in our PTDF, its flow changes after outages in our LODF; writing the case back keeps the bus
    table and the open device."""
    path = tmp_path / f"case.{form}"
    path.write_text(node_breaker_variant(public_data, form, edits))
    peer = pp.network.load(str(path))
    module = kelvane.parse(str(path))
    net = module.network
    index = net.matrix_index_map()
    assert net.n_buses == 14
    assert len(index["bus_ids"]) == net.calc_connectivity_report()["n_buses"] == len(peer.get_buses()) == buses
    assert index["split_buses"] == split
    assert net.n_islands == 1 == peer.get_buses()["connected_component"].nunique()

    # Our buses and the peer's, paired through the branch ends of the calculation view.
    incidence = dense(net.calc_incidence_matrix())
    rows = {branch_id: row for row, branch_id in enumerate(net.calc_dc_index_map()["branch_ids"])}
    pairs = {}
    # The peer names its branches "L-{i}-{j}-{circuit}" and "T-{i}-{j}-{circuit}", ours are "{i}-{j}".
    for identity, (bus1, bus2) in peer_branch_ends(peer).items():
        row = incidence[rows[identity[2:-2]]]
        for bus, sign in ((bus1, 1.0), (bus2, -1.0)):
            position = int(np.flatnonzero(row == sign)[0])
            assert pairs.setdefault(bus, position) == position
    assert sorted(pairs.values()) == list(range(buses))

    # The reference of the calculation is the slack generator's bus, wherever the split put it.
    slack = next(i for i in peer.get_generators().index if i.startswith("B1-"))
    injections = {**peer.get_generators()["bus_id"].to_dict(), **peer.get_loads()["bus_id"].to_dict()}
    assert pairs[injections[slack]] == net.reference_bus_index()
    ptdf = dense(net.ptdf("tap_adjusted_reactance"))
    sensitivities, before, after = peer_dc_analysis(peer, slack)
    for variable, flows in sensitivities.items():
        for identity, value in flows.items():
            assert ptdf[rows[identity.strip()[2:-2]], pairs[injections[variable]]] == pytest.approx(value, abs=1e-9)
    # LODF: the peer's flow changes after each outage that parts no island, over the outaged flow.
    lodf = dense(net.lodf("tap_adjusted_reactance"))
    checked = 0
    for outage, flows in after.items():
        if abs(before[outage]) < 1e-6 or any(np.isnan(v) for k, v in flows.items() if k != outage):
            continue
        checked += 1
        for identity, value in flows.items():
            if identity != outage:
                expected = (value - before[identity]) / before[outage]
                assert lodf[rows[identity.strip()[2:-2]], rows[outage.strip()[2:-2]]] == pytest.approx(expected, abs=1e-9)
    assert checked >= 15

    # Written back, the bus table and the open device are the source's; the written case parts the same bus.
    for target in ("psse35", "psse-rawx"):
        written = tmp_path / f"written-{target}.{'rawx' if target == 'psse-rawx' else 'raw'}"
        module.emit(target, str(written))
        again = kelvane.parse(str(written)).network
        assert again.n_buses == 14
        assert again.matrix_index_map()["split_buses"] == split
        np.testing.assert_allclose(dense(again.ptdf("tap_adjusted_reactance")), ptdf, rtol=0, atol=1e-12)
        assert len(pp.network.load(str(written)).get_buses()) == buses


def peer_cut_off(peer):
    """The lines the peer reads with an end disconnected, and the loads and generators it reads
    disconnected, each as its id without the circuit's blanks."""
    out = {i.strip() for i, row in peer.get_lines().iterrows() if not (row.connected1 and row.connected2)}
    for table in (peer.get_loads(), peer.get_generators()):
        out |= {i.strip() for i, row in table.iterrows() if not row.connected}
    return out


def assert_peer_matrix(handle, peer):
    """Our admittance matrix, bus for bus the one computed from the peer's view, the buses paired
    through the ends of the branches ("L-{i}-{j}-{circuit}" and "T-{i}-{j}-{circuit}" in the peer)."""
    from peer_matrices import our_ybus, peer_ybus
    peer_ids, peer_y = peer_ybus(peer)
    our_ids, our_y = our_ybus(handle)
    pairs = {}
    for identity, ends in peer_branch_ends(peer).items():
        for ours, theirs in zip(map(int, identity.split("-")[1:3]), ends):
            if theirs:
                assert pairs.setdefault(ours, theirs) == theirs
    assert sorted(pairs) == sorted(our_ids) and sorted(pairs.values()) == sorted(peer_ids)
    order = [peer_ids.index(pairs[bus]) for bus in our_ids]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y, theirs, rtol=0, atol=1e-9 * np.abs(theirs).max())


def out_of_service(data):
    """Our elements out of service: ("branches", from, to) and ("loads" or "generators", bus)."""
    out = {("branches", b["from"], b["to"]) for b in data["branches"] if not b["in_service"]}
    for kind in ("loads", "generators"):
        out |= {(kind, r["bus"]) for r in data[kind] if not r["in_service"]}
    return out


def in_service_totals(data):
    """The numbers of branches and generators in service and the active power of the loads in service."""
    return (sum(b["in_service"] for b in data["branches"]), sum(g["in_service"] for g in data["generators"]),
            sum(l["p"] for l in data["loads"] if l["in_service"]))


# The line 1-2 stands on node 3 of station 1 and on node 6 of station 2, each behind a breaker of
# its own; the load and generator of bus 2 stand on nodes 8 and 7 of station 2.
CUT_OFF_EDITS = [
    ("line opened at both ends", [(1, 1, 3, "Sw-BranchToBus2", 1, 0), (2, 1, 6, "Sw-BranchToBus1", 1, 0)],
     {"L-1-2-1"}, {("branches", 1, 2)}),
    ("line opened at one end", [(1, 1, 3, "Sw-BranchToBus2", 1, 0)], {"L-1-2-1"}, {("branches", 1, 2)}),
    ("load cut off", [(2, 1, 8, "Sw-Load1", 1, 0)], {"B2-L1"}, {("loads", 2)}),
    ("line and generator cut off",
     [(1, 1, 3, "Sw-BranchToBus2", 1, 0), (2, 1, 6, "Sw-BranchToBus1", 1, 0), (2, 1, 7, "Sw-Gen1", 1, 0)],
     {"L-1-2-1", "B2-G1"}, {("branches", 1, 2), ("generators", 2)}),
]
CUT_OFF_WRITES = [("psse35", "case.raw"), ("psse33", "case33.raw"), ("rawx", "case.rawx"), ("matpower", "case.m"),
                  ("xiidm", "case.xiidm")]


@pytest.mark.parametrize("form", ["raw", "rawx"])
@pytest.mark.parametrize("edits, peer_ids, cut", [e[1:] for e in CUT_OFF_EDITS], ids=[e[0] for e in CUT_OFF_EDITS])
def test_equipment_its_breakers_cut_off_reads_out_of_service(public_data, tmp_path, form, edits, peer_ids, cut):
    """Equipment stated in service on substation nodes that open breakers cut off from every bus
    reads out of service, with one finding naming it, as pypowsybl reads it disconnected: pypowsybl's
    buses and admittance matrix, one island, the DC sensitivities run. Every write carries it out of
    service (also those without substations) and loads in pypowsybl so."""
    path = tmp_path / f"source.{form}"
    path.write_text(node_breaker_variant(public_data, form, edits))
    peer = pp.network.load(str(path))
    assert peer_cut_off(peer) == peer_ids
    handle = native._KelModule._parse_path(str(path))
    data = payload_of(handle)
    assert out_of_service(data) == cut
    said = [d.message for d in handle.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED"]
    assert len(said) == 1 and said[0].startswith(f"{len(cut)} PSS/E element(s) stated in service stand on substation")
    assert_peer_matrix(handle, peer)
    balanced = handle.as_balanced_network()
    n_buses, n_branches = len(peer.get_buses()), sum(b["in_service"] for b in data["branches"])
    assert (balanced.n_buses, balanced.n_islands) == (n_buses, 1)
    assert balanced.ptdf()[3] == (n_branches, n_buses) and balanced.lodf()[3] == (n_branches, n_branches)
    for target, name in CUT_OFF_WRITES:
        out = tmp_path / name
        handle._emit_path(target, str(out))
        back = native._KelModule._parse_path(str(out))
        assert back.as_balanced_network().n_buses == n_buses, target
        # MATPOWER has no load status: its writer leaves an idle load out.
        assert in_service_totals(payload_of(back)) == pytest.approx(in_service_totals(data)), target
        if target != "matpower":
            assert out_of_service(payload_of(back)) == cut, target
        if target != "matpower":
            written = pp.network.load(str(out))
            # The XIIDM write names the elements by our identities.
            cut_off = peer_cut_off(written)
            assert len(written.get_buses()) == n_buses, target
            assert (len(cut_off) == len(peer_ids)) if target == "xiidm" else (cut_off == peer_ids), target


def winding_bases_case(test_data, stat=None):
    """The winding-base fixture, with the STAT of its second three-winding transformer replaced."""
    text = (test_data / "psse" / "winding_bases_rev33.raw").read_text()
    if stat is not None:
        record = "    4,     5,     6,'T2',3,3,1,  0.00000,  0.00000,2,'PU 3W       ',1,"
        assert text.count(record) == 1
        text = text.replace(record, record[:-2] + f"{stat},")
    return text


@pytest.mark.parametrize("stat", [None, 0, 2, 3, 4])
def test_transformers_on_winding_bases_agree_with_the_peer(test_data, tmp_path, stat):
    """Ratios in kV (CW 2) and per unit of NOMV (CW 3), impedances on winding MVA bases (CZ 2) and
    as load loss (CZ 3), winding 2 ratios away from 1, and one winding of a three-winding
    transformer out of service (STAT 2, 3, 4): bus for bus the peer's admittance matrix."""
    from peer_matrices import assert_same_physical_network
    path = tmp_path / "case.raw"
    path.write_text(winding_bases_case(test_data, stat))
    handle = native._KelModule._parse_path(str(path))
    assert_same_physical_network(handle, pp.network.load(str(path)), rtol=1e-9, by_number=True)
    opened = [d for d in handle.diagnostics if "takes winding" in d.message]
    if stat in (2, 3, 4):
        winding = {2: 2, 3: 3, 4: 1}[stat]
        assert [(d.code, d.message) for d in opened] == [(
            "READ.PSSE.RETAINED_SOURCE_ONLY",
            f"PSS/E transformer 4-5-6 id \"T2\": STAT={stat} takes winding {winding} out of service; read as in "
            "service with STAT kept in extras psse_stat, and calculations leave that winding open")]
    else:
        assert opened == []
    # Written afresh (CW, CZ and CM 1, STAT kept), the peer reads the same matrix.
    fresh = native._KelModule._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])
    for target, name in (("psse33", "back.raw"), ("psse35", "back35.raw"), ("psse-rawx", "back.rawx")):
        out = tmp_path / name
        assert fresh._emit_path(target, str(out))["fidelity"] != "exact_same_format"
        assert_same_physical_network(handle, pp.network.load(str(out)), rtol=1e-9, by_number=True)


# Every writer of transmission cases, the name its output takes, and, for a target that cannot state
# a three-winding transformer's open winding, the finding its write carries instead.
STAR = "star"
WINDING_WRITERS = [
    ("psse33", "case.raw", None),
    ("psse35", "case.raw", None),
    ("psse-rawx", "case.rawx", None),
    ("xiidm", "case.xiidm", None),
    ("jiidm", "case.jiidm", None),
    ("cgmes", "set", None),
    ("pslf", "case.epc", ("EMIT.PSLF.FIELD_DROPPED",
                          "1 three-winding transformer(s) with one winding out of service written with every winding "
                          "in service: a PSLF .epc three-winding record carries one status; first `4-5-6`")),
    # Targets without a three-winding record write the star expansion: read back, the star buses
    # (numbered above every source bus) have the rows and columns of the source's stars.
    ("matpower", "case.m", STAR),
    ("powermodels-json", "case.json", STAR),
    ("egret-json", "case.json", STAR),
    ("pandapower-json", "case.json", STAR),
    ("brask-json", "case.json", STAR),
    ("ucte", "case.uct", STAR),
    ("powerworld", "case.aux", STAR),
    ("pypsa-csv", "case", STAR),
]


def assert_same_matrix_on_the_peers_buses(handle, network):
    """Our matrix of `handle` with the buses the peer's bus view leaves out eliminated (a bus that
    only an open leg or a leg to nowhere else reaches carries nothing), bus for bus the peer's."""
    from peer_matrices import _kron, bus_correspondence, our_ybus, peer_ybus
    peer_ids, peer_y = peer_ybus(network)
    our_ids, our_y = our_ybus(handle)
    pairs = bus_correspondence(handle, network)
    keep = [i for i, bus in enumerate(our_ids) if bus in pairs]
    ours = _kron(our_y, keep)
    order = [peer_ids.index(pairs[our_ids[i]]) for i in keep]
    assert all(not np.abs(peer_y[i]).any() for i in range(len(peer_ids)) if i not in order)
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-9 * np.abs(theirs).max())


@pytest.mark.parametrize("stat", [None, 2, 3, 4])
@pytest.mark.parametrize("target, name, finding", WINDING_WRITERS, ids=[w[0] for w in WINDING_WRITERS])
def test_writers_keep_a_three_winding_transformers_open_winding(test_data, tmp_path, target, name, finding, stat):
    """A three-winding transformer with one winding out of service (STAT 2, 3, 4) while the others
    carry power: read back, the write holds the source's admittance matrix, or the write says what
    it could not carry. pypowsybl reads our XIIDM, JIIDM and CGMES with that winding's terminal
    disconnected and the matrix of our own re-read."""
    from peer_matrices import assert_same_physical_network, our_ybus
    source = tmp_path / "source.raw"
    source.write_text(winding_bases_case(test_data, stat))
    handle = native._KelModule._parse_path(str(source))
    out = tmp_path / name
    report = handle._emit_path(target, str(out))
    if finding not in (None, STAR):
        code, text = finding
        said = [d.code for d in report["diagnostics"] if d.message.startswith(text)]
        # A writer that keeps the transformers but not the open winding says so only when one is open.
        assert said == ([] if stat is None and target == "pslf" else [code])
        return
    back = native._KelModule._parse_path(str(out), *({"cgmes": ["cgmes"], "pypsa-csv": ["pypsa-csv"]}.get(target, [])))
    if finding == STAR:
        from peer_matrices import our_full_ybus
        source_ids, source_y = our_full_ybus(handle)
        back_ids, back_y = our_full_ybus(back)
        assert sorted(back_ids) == sorted(source_ids)
        stars = [source_ids.index(bus) for bus in source_ids[-2:]]
        order = [back_ids.index(bus) for bus in source_ids]
        back_y = back_y[np.ix_(order, order)]
        # UCTE-DEF states impedances and rated voltages in fixed-width fields of a few digits.
        scale = np.abs(source_y).max() * (1e-4 if target == "ucte" else 1e-9)
        for at in stars:
            np.testing.assert_allclose(back_y[at], source_y[at], rtol=0, atol=scale)
            np.testing.assert_allclose(back_y[:, at], source_y[:, at], rtol=0, atol=scale)
        return
    source_ids, source_y = our_ybus(handle)
    back_ids, back_y = our_ybus(back)
    assert back_ids == source_ids
    np.testing.assert_allclose(back_y, source_y, rtol=0, atol=1e-9 * np.abs(source_y).max())
    if target not in ("xiidm", "jiidm", "cgmes"):
        return
    peer = pp.network.load(str(out))
    open_leg = {None: None, 2: 2, 3: 3, 4: 1}[stat]
    legs = peer.get_3_windings_transformers()
    row = legs.loc["4-5-6"] if target != "cgmes" else legs[legs["name"] == "PU 3W"].iloc[0]
    assert [row[f"connected{leg}"] for leg in (1, 2, 3)] == [leg != open_leg for leg in (1, 2, 3)]
    if target == "cgmes":
        # The peer reads the set in node-breaker form, where a bus that only one transformer leg
        # reaches (bus 6 once T2's winding 3 is open) is no bus of its view.
        assert_same_matrix_on_the_peers_buses(back, peer)
    else:
        assert_same_physical_network(handle, peer, rtol=1e-9, by_number=True)


NODE_BREAKER_BUS_5 = """0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA
5, 'STATION 5', 0.0, 0.0, 0.1
  / BEGIN SUBSTATION NODE DATA
1, 'NB1', 5, 1, 1.0, 0.0
2, 'NT2', 5, 1, 1.0, 0.0
3, 'NLD', 5, 1, 1.0, 0.0
4, 'NT45', 5, 1, 1.0, 0.0
0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA
1, 2, '1 ', 'Sw-T2', 2, 1, 1, 0, 0, 0, 0
1, 3, '1 ', 'Sw-Load', 2, 1, 1, 0, 0, 0, 0
1, 4, '1 ', 'Sw-T45', 2, 1, 1, 0, 0, 0, 0
0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION TERMINAL DATA
5, 3, 'L', '1 '
5, 4, '2', 4, '1'
5, 2, '3', 4, 6, 'T2'
0 / END OF SUBSTATION TERMINAL DATA
0 / END OF SUBSTATION DATA"""


@pytest.mark.parametrize("stat, named", [(1, False), (2, True), (3, False)])
def test_an_open_winding_at_a_node_breaker_node(test_data, tmp_path, stat, named):
    """Bus 5 in a node-breaker substation, where winding 2 of T2 (STAT 2) stands at a node that
    closed switches join to the bus bar. The CGMES set writes that terminal disconnected at its
    node; XIIDM has no such state and the writer does not open the switches, so its write says so.
    A winding open at a bus-breaker bus (STAT 3) is written disconnected by both."""
    from peer_matrices import our_ybus
    source = tmp_path / "source.raw"
    source.write_text(winding_bases_case(test_data, stat))
    rev35 = tmp_path / "rev35.raw"
    native._KelModule._parse_path(str(source))._emit_path("psse35", str(rev35))
    text = rev35.read_text()
    empty = "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n0 / END OF SUBSTATION DATA"
    assert text.count(empty) == 1
    rev35.write_text(text.replace(empty, NODE_BREAKER_BUS_5))
    handle = native._KelModule._parse_path(str(rev35))
    report = handle._emit_path("xiidm", str(tmp_path / "case.xiidm"))
    said = [(d.code, d.message) for d in report["diagnostics"] if "one winding out of service" in d.message]
    assert said == ([("EMIT.XIIDM.FIELD_DROPPED",
                      "1 three winding transformer(s) with one winding out of service written with that winding "
                      "connected: its terminal is at a node-breaker node, first `4-5-6`")] if named else [])

    handle._emit_path("cgmes", str(tmp_path / "set"))
    back = native._KelModule._parse_path(str(tmp_path / "set"), "cgmes")
    # A set numbers its buses anew; each bus of the case has a base voltage of its own.
    kv = {}
    for h in (handle, back):
        data = json.loads(h._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
        kv[h] = {bus["id"]: bus["base_kv"] for bus in data["buses"]}
    source_ids, source_y = our_ybus(handle)
    back_ids, back_y = our_ybus(back)
    order = [back_ids.index(next(b for b in back_ids if kv[back][b] == kv[handle][a])) for a in source_ids]
    np.testing.assert_allclose(back_y[np.ix_(order, order)], source_y, rtol=0, atol=1e-9 * np.abs(source_y).max())
    legs = pp.network.load(str(tmp_path / "set")).get_3_windings_transformers()
    row = legs[legs["name"] == "PU 3W"].iloc[0]
    open_leg = {1: None, 2: 2, 3: 3}[stat]
    assert [row[f"connected{leg}"] for leg in (1, 2, 3)] == [leg != open_leg for leg in (1, 2, 3)]


def payload_of(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def test_double_quoted_names_read_as_single_quoted_ones(public_data, tmp_path):
    """PSS/E 35.3 writes names between double quotes, blanks inside: every quote of the IEEE 14 case
    turned into a double quote reads as the case itself (whose reading agrees with the peer above),
    names and all. The peer refuses the double-quoted text, so the single-quoted one is the check."""
    source = public_data / "psse" / "IEEE_14_bus_rev35.raw"
    text = source.read_text()
    assert "'Bus 1       '" in text
    doubled = tmp_path / "double_quoted.raw"
    doubled.write_text(text.replace("'", '"'))
    ours, theirs = (payload_of(native._KelModule._parse_path(str(p))) for p in (doubled, source))
    assert ours["buses"][0]["name"] == "Bus 1"
    for table in ("buses", "loads", "shunts", "generators", "branches", "transformers_3w"):
        assert ours[table] == theirs[table], table


def test_a_pss_e_35_3_case_with_double_quoted_names_and_dc_lines_reads(public_data):
    """Another tool's PSS/E 35.3 case: double-quoted rating and DC line names holding blanks. Every
    bus record reads, both two-terminal DC lines with their names, and the VSC DC section (not
    modelled) is named by its finding."""
    path = public_data / "psse" / "IEEE_14_v35_3_nudox.raw"
    lines = path.read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if "BEGIN BUS DATA" in line)
    end = next(i for i, line in enumerate(lines) if "END OF BUS DATA" in line)
    numbers = [int(line.split(",")[0]) for line in lines[start + 1:end] if not line.startswith("@!")]
    assert len(numbers) == 19
    handle = native._KelModule._parse_path(str(path))
    net = payload_of(handle)
    assert [b["id"] for b in net["buses"]] == numbers
    assert net["buses"][0]["name"] == "BUS 1"
    assert [(h["from"], h["to"], h["extras"]["psse_dc_name"]) for h in net["hvdc"]] == [
        (12, 13, "ECM-ECS1"), (12, 13, "ECM-ECS2")]
    assert [d.code for d in handle.diagnostics if "VSC DC LINE section (6 record line(s))" in d.message] == [
        "READ.PSSE.SECTION_UNSUPPORTED"]


SHORT_GENERATOR_RAW = """0, 100.0, 33, 0, 1, 60.0
SHORT GENERATOR RECORD

101,'SOURCE',230.0,3
102,'SINK',230.0,1
0 / END OF BUS DATA, BEGIN LOAD DATA
102,'1',1,1,1,50.0,20.0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
101,'1'
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
101,102,'1',0.01,0.1,0.0
0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA
Q
"""


def solved_buses(path):
    peer = pp.network.load(str(path))
    parameters = pp.loadflow.Parameters(distributed_slack=False)
    assert pp.loadflow.run_ac(peer, parameters)[0].status == pp.loadflow.ComponentStatus.CONVERGED
    return peer, peer.get_buses()[["v_mag", "v_angle"]]


@pytest.mark.parametrize("source", ["rawx/MinimalExample.rawx", "rawx/RawxCaseWithSpecialCharacters.rawx", "raw"])
def test_generator_limits_not_stated_take_the_psse_defaults(public_data, tmp_path, source):
    """A generator record that states no limits is read with PSS/E's defaults (QT 9999, QB -9999,
    PT 9999, PB -9999), as the peer reads it, so the written case still regulates and solves."""
    if source == "raw":
        path = tmp_path / "short.raw"
        path.write_text(SHORT_GENERATOR_RAW)
    else:
        path = public_data / source
    module = kelvane.parse(str(path))
    peer, expected = solved_buses(path)
    ours = json.loads(module._native._serialize_memory()["artifacts"][0]["data"])["value"]["data"]["generators"]
    theirs = peer.get_generators()
    assert sorted((g["qmin"], g["qmax"], g["pmax"]) for g in ours) == \
        sorted(zip(theirs["min_q"], theirs["max_q"], theirs["max_p"]))
    written = tmp_path / "case.raw"
    module.emit("psse35", written)
    _, got = solved_buses(written)
    assert len(got) == len(expected)
    np.testing.assert_allclose(np.sort(got["v_mag"].to_numpy()), np.sort(expected["v_mag"].to_numpy()), atol=1e-6)
    np.testing.assert_allclose(np.sort(got["v_angle"].to_numpy()), np.sort(expected["v_angle"].to_numpy()), atol=1e-6)


def test_repeated_records_are_kept_once_as_the_peer_keeps_them(public_data, tmp_path):
    """The IEEE 14 case with a load, a machine and two lines stated twice (one line from its other
    end), beside a second load, machine and parallel circuit under ids of their own: the later
    record of each identity replaces the earlier one, as the peer reads the file, and a finding names
    both lines of each repeat. The RAW written from the read loads in the peer with the same totals."""
    path = public_data / "psse" / "IEEE_14_bus_repeated_records_rev35.raw"
    lines = path.read_text().split("\n")
    number = lambda prefix, nth=0: [i + 1 for i, line in enumerate(lines) if line.startswith(prefix)][nth]
    module = kelvane.parse(str(path))
    repeats = sorted(d.message for d in module.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED")
    stated = {"LOAD": [("    2,'1 ',1", "    2,'1 ',1", '"1" at bus 2'), ("    9,'1 ',1", "    9,'1 ',1", '"1" at bus 9')],
              "GENERATOR": [("    1,'1 ',", "    1,'1 ',", '"1" at bus 1')],
              "BRANCH": [("    1,     2,", "    2,     1,", '"1" between buses 1 and 2'),
                         ("    6,    13,", "    6,    13,", '"1" between buses 6 and 13')]}
    kinds = {"LOAD": "load", "GENERATOR": "machine", "BRANCH": "line"}
    expected_repeats = []
    for section, items in stated.items():
        named = ", ".join(f"{what} at line {number(again, 1 if again == first else 0)} (first at line {number(first)})"
                          for first, again, what in items)
        expected_repeats.append(f"PSS/E {section} DATA states {len(items)} {kinds[section]}(s) again, each later "
                                f"record replacing the earlier one: {named}")
    assert repeats == sorted(expected_repeats)

    def totals(peer):
        loads, generators = peer.get_loads(), peer.get_generators()
        return (len(loads), loads.p0.sum(), loads.q0.sum(), len(generators), generators.target_p.sum(),
                generators.target_q.sum(), len(peer.get_lines()))

    expected = totals(pp.network.load(str(path)))
    data = payload_of(module._native)
    lines_read = [b for b in data["branches"] if not b["tap"]]
    ours = (len(data["loads"]), sum(l["p"] for l in data["loads"]), sum(l["q"] for l in data["loads"]),
            len(data["generators"]), sum(g["pg"] for g in data["generators"]),
            sum(g["qg"] for g in data["generators"]), len(lines_read))
    np.testing.assert_allclose(ours, expected, rtol=1e-12)
    peer = pp.network.load(str(path))
    by_ends = {}
    for branch in lines_read:
        by_ends.setdefault((branch["from"], branch["to"]), []).append(our_admittances(branch))
    for identity, admittances in peer_admittances(peer).items():
        if not identity.startswith("L-"):
            continue
        _, i, j, _ = identity.split("-")
        assert any(np.allclose(y, admittances, rtol=0, atol=1e-9 * np.abs(admittances).max())
                   for y in by_ends[(int(i), int(j))]), identity
    # A fresh write from the value (a module document holds no source to echo).
    document = native._KelModule._deserialize_memory(module._native._serialize_memory()["artifacts"][0]["data"])
    report = document._emit_memory("psse35")
    assert report["fidelity"] != "exact_same_format"
    written = tmp_path / "written.raw"
    written.write_bytes(report["artifacts"][0]["data"])
    np.testing.assert_allclose(totals(pp.network.load(str(written))), expected, rtol=1e-12)
    again = kelvane.parse(str(written))
    assert not [d for d in again.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED"]


def test_repeated_transformer_records_are_kept_once_as_the_peer_keeps_them(public_data, tmp_path):
    """The IEEE 14 case with two two-winding transformers stated again with other values (one from
    its other end), a parallel transformer under its own circuit and a three-winding transformer
    stated twice: the later record of each identity replaces the earlier one, as the peer keeps it,
    with one finding per kind naming both lines of each repeat; the peer loads and solves our write of
    the read as it solves the source."""
    path = public_data / "psse" / "IEEE_14_bus_repeated_transformers_rev35.raw"
    lines = path.read_text().split("\n")
    starts = lambda prefix: [i + 1 for i, line in enumerate(lines) if line.startswith(prefix)]
    module = kelvane.parse(str(path))
    repeats = sorted(d.message for d in module.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED")
    t47, t56, t65, t479 = (starts(f"    {i},    {j},    {k},") for i, j, k in ((4, 7, 0), (5, 6, 0), (6, 5, 0), (4, 7, 9)))
    assert repeats == sorted([
        "PSS/E TRANSFORMER DATA states 2 two-winding transformer(s) again, each later record replacing the earlier "
        f'one: "1" between buses 4 and 7 at line {t47[1]} (first at line {t47[0]}), "1" between buses 5 and 6 at '
        f"line {t65[0]} (first at line {t56[0]})",
        "PSS/E TRANSFORMER DATA states 1 three-winding transformer(s) again, each later record replacing the "
        f'earlier one: "3" between buses 4, 7 and 9 at line {t479[1]} (first at line {t479[0]})'])

    peer = pp.network.load(str(path))
    data = payload_of(module._native)
    transformers = [b for b in data["branches"] if b["tap"]]
    assert len(transformers) == len(peer.get_2_windings_transformers()) == 4
    assert len(data["transformers_3w"]) == len(peer.get_3_windings_transformers()) == 1
    by_ends = {}
    for branch in transformers:
        by_ends.setdefault((branch["from"], branch["to"]), []).append(our_admittances(branch))
    for identity, admittances in peer_admittances(peer).items():
        if identity.startswith("T-"):
            _, i, j, _ = identity.split("-")
            assert any(np.allclose(y, admittances, rtol=0, atol=1e-9 * np.abs(admittances).max())
                       for y in by_ends[(int(i), int(j))]), identity

    _, expected = solved_buses(path)
    document = native._KelModule._deserialize_memory(module._native._serialize_memory()["artifacts"][0]["data"])
    written = tmp_path / "written.raw"
    written.write_bytes(document._emit_memory("psse35")["artifacts"][0]["data"])
    _, got = solved_buses(written)
    assert len(got) == len(expected)
    for column in ("v_mag", "v_angle"):
        np.testing.assert_allclose(np.sort(got[column].to_numpy()), np.sort(expected[column].to_numpy()), atol=1e-6)
    again = kelvane.parse(str(written))
    assert not [d for d in again.diagnostics if d.code == "READ.PSSE.VALUE_SUBSTITUTED"]


def node_zero_variant(public_data, form):
    """The public IEEE 14 node-breaker case with node 2 of STATION 1 renumbered 0, in its node record
    and in the three switching devices that name it."""
    if form == "raw":
        lines = (public_data / "psse" / "IEEE_14_bus_nodeBreaker_rev35.raw").read_text().split("\n")
        station = next(i for i, line in enumerate(lines) if "'STATION 1'" in line)
        end = next(i for i in range(station, len(lines)) if "END OF SUBSTATION TERMINAL DATA" in lines[i])
        edits = {"2,\t'NB2'": "0,\t'NB2'", "1,\t2,\t'1 '": "1,\t0,\t'1 '", "2,\t4,\t'1 '": "0,\t4,\t'1 '",
                 "2,\t5,\t'1 '": "0,\t5,\t'1 '"}
        for i in range(station, end):
            for old, new in edits.items():
                if lines[i].strip().startswith(old):
                    lines[i] = lines[i].replace(old, new, 1)
        text = "\n".join(lines)
        assert all(new in text for new in edits.values())
        return text
    text = (public_data / "rawx" / "IEEE_14_bus_nodeBreaker_rev35.rawx").read_text()
    for old, new in (('[1, 2, "NB2"', '[1, 0, "NB2"'), ('[1, 1, 2, "1 "', '[1, 1, 0, "1 "'),
                     ('[1, 2, 4, "1 "', '[1, 0, 4, "1 "'), ('[1, 2, 5, "1 "', '[1, 0, 5, "1 "')):
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    return text


@pytest.mark.parametrize("form", ["raw", "rawx"])
def test_a_substation_node_numbered_zero_reads_as_the_peer_reads_it(public_data, tmp_path, form):
    """Node 0 in a substation's node and switching device records is a node: the peer's buses and
    switching devices, and its DC sensitivities in our PTDF."""
    path = tmp_path / f"node0.{form}"
    path.write_text(node_zero_variant(public_data, form))
    peer = pp.network.load(str(path))
    net = kelvane.parse(str(path)).network
    dc = net.detailed_connectivity
    assert len(dc["switches"]) == len(peer.get_switches()) == 11
    assert "1/0" in {node["component"]["local_id"] for node in dc["connectivity_nodes"]}
    assert net.calc_connectivity_report()["n_buses"] == len(peer.get_buses()) == 14


NODE_BREAKER_SOURCES = [
    # IIDM node 0, and three busbar sections alone behind open disconnectors.
    "create-vl-sections-insert-after-last-section-with-disconnectors_v1_17.xiidm",
    # Voltage levels of one substation that number their nodes each from 0.
    "testNetworkNodeBreaker_v1_17.xiidm",
]


@pytest.mark.parametrize("name", NODE_BREAKER_SOURCES)
def test_node_breaker_writes_read_back_with_every_node_and_switch(public_data, tmp_path, name):
    """A node-breaker IIDM network written as PSS/E 35 reads back, here and in the peer, with every
    node and switching device of the source, open ones open, and the peer's buses of the source."""
    source = public_data / "xiidm" / name
    module = kelvane.parse(str(source))
    dc = module.network.detailed_connectivity
    written = tmp_path / "case.raw"
    report = module._native._emit_path("psse35", str(written))
    assert not [d.message for d in report["diagnostics"] if "detailed connectivity dropped" in d.message]
    again = kelvane.parse(str(written)).network.detailed_connectivity
    expected, peer = pp.network.load(str(source)), pp.network.load(str(written))
    assert len(again["switches"]) == len(dc["switches"]) == len(peer.get_switches()) == len(expected.get_switches())
    assert len(again["connectivity_nodes"]) == len(dc["connectivity_nodes"])
    opened = sum(s["open"] for s in dc["switches"])
    assert sum(s["open"] for s in again["switches"]) == opened == peer.get_switches().open.sum() == \
        expected.get_switches().open.sum()
    assert len(peer.get_buses()) == len(expected.get_buses())
