"""Bus admittance matrices in siemens, computed independently from pypowsybl's view of a network and
from the library's own matrix of a network it read, and the bus correspondence between the two
found through the equipment both attach to buses."""

import numpy as np

from peer_branches import peer_admittances


def _kron(y, keep):
    """The admittance matrix seen from the positions `keep`, the others eliminated."""
    drop = [i for i in range(len(y)) if i not in set(keep)]
    if not drop:
        return y[np.ix_(keep, keep)]
    a, b = y[np.ix_(keep, keep)], y[np.ix_(keep, drop)]
    c, d = y[np.ix_(drop, keep)], y[np.ix_(drop, drop)]
    return a - b @ np.linalg.solve(d, c)


def peer_ybus(network):
    """(bus ids, Y in siemens) of the peer's bus view: lines, two- and three-winding transformers
    (each connected leg a two-winding transformer to the star point, which is eliminated; a
    transformer with fewer than two connected legs carries nothing), shunt compensators at their
    current section, and each unpaired dangling line up to a boundary bus of its own named
    "{id}/boundary"."""
    buses = list(network.get_buses().index)
    nominal = network.get_voltage_levels()["nominal_v"]
    boundary = network.get_boundary_lines(all_attributes=True)
    assert not len(boundary) or not boundary["paired"].any()
    buses += [f"{i}/boundary" for i, line in boundary.iterrows() if line["bus_id"]]
    stars = [f"{i}/star" for i, t in network.get_3_windings_transformers().iterrows()
             if sum(bool(t[f"bus{leg}_id"]) for leg in (1, 2, 3)) >= 2]
    position = {bus: i for i, bus in enumerate(buses + stars)}
    y = np.zeros((len(position), len(position)), dtype=complex)
    per_unit = peer_admittances(network)  # pu on 100 MVA at the nominal voltages of the two ends

    def stamp(a, b, two_port, v1, v2):
        i, j = position[a], position[b]
        scale = 100 / np.array([v1 * v1, v1 * v2, v1 * v2, v2 * v2])
        y11, y12, y21, y22 = two_port * scale
        y[i, i] += y11
        y[i, j] += y12
        y[j, i] += y21
        y[j, j] += y22

    levels = {}
    for table in (network.get_lines(), network.get_2_windings_transformers()):
        for identity, row in table.iterrows():
            levels[identity] = (row.bus1_id, row.bus2_id, nominal[row.voltage_level1_id],
                                nominal[row.voltage_level2_id])
    for identity, (a, b, v1, v2) in levels.items():
        if a and b:
            stamp(a, b, per_unit[identity], v1, v2)
    for identity, t in network.get_3_windings_transformers(all_attributes=True).iterrows():
        if f"{identity}/star" not in position:
            continue
        for leg in (leg for leg in (1, 2, 3) if t[f"bus{leg}_id"]):
            # The peer's leg: ratio rho (star over bus voltage, its tap step included) and shift
            # alpha at the bus side, impedance and magnetising admittance at the star, in siemens.
            rho, alpha = t[f"rho{leg}"], np.radians(t[f"alpha{leg}"])
            ys = 1 / complex(t[f"r{leg}_at_current_tap"], t[f"x{leg}_at_current_tap"])
            ym = complex(t[f"g{leg}_at_current_tap"], t[f"b{leg}_at_current_tap"])
            i, j = position[t[f"bus{leg}_id"]], position[f"{identity}/star"]
            y[i, i] += rho * rho * (ys + ym)
            y[i, j] += -rho * np.exp(-1j * alpha) * ys
            y[j, i] += -rho * np.exp(1j * alpha) * ys
            y[j, j] += ys
    for _, shunt in network.get_shunt_compensators().iterrows():
        if shunt.bus_id:
            y[position[shunt.bus_id], position[shunt.bus_id]] += complex(shunt.g, shunt.b)
    for identity, line in boundary.iterrows():
        if not line["bus_id"]:
            continue
        i, j = position[line["bus_id"]], position[f"{identity}/boundary"]
        ys = 1 / complex(line.r, line.x)
        y[i, i] += ys + complex(line.g, line.b)
        y[i, j] -= ys
        y[j, i] -= ys
        y[j, j] += ys
    return buses, _kron(y, list(range(len(buses))))


def _our_per_unit_ybus(handle):
    """(stored network data, bus numbers, Y in per unit) of the library's admittance matrix of a
    read network, as its parts give it."""
    import json
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    balanced = handle.as_balanced_network()
    (gv, gr, gc, shape), (bv, br, bc, _) = balanced.ybus_parts()
    y = np.zeros(shape, dtype=complex)
    np.add.at(y, (gr, gc), gv)
    np.add.at(y, (br, bc), 1j * np.array(bv))
    return data, list(balanced._matrix_index_map()["bus_ids"]), y


def our_full_ybus(handle):
    """(bus numbers, Y in siemens) of the library's admittance matrix of a read network, the star
    buses the matrix adds for three-winding transformers included (each at the base voltage of its
    first winding, or of that winding's bus where the winding states none)."""
    data, ids, y = _our_per_unit_ybus(handle)
    kv = {bus["id"]: bus["base_kv"] for bus in data["buses"]}
    stars = [bus for bus in ids if bus not in kv]
    in_service = [t for t in data["transformers_3w"] if t["in_service"]]
    assert len(stars) == len(in_service)
    for star, transformer in zip(sorted(stars), in_service):
        first = transformer["windings"][0]
        kv[star] = first["nominal_kv"] if first["nominal_kv"] > 0 else kv[first["bus"]]
    v = np.array([kv[bus] for bus in ids])
    return ids, y * data["base_mva"] / np.outer(v, v)


def our_ybus(handle):
    """(bus numbers, Y in siemens) of the library's admittance matrix of a read network, any bus the
    matrix adds beyond the network's own (a star point) eliminated."""
    data, ids, y = _our_per_unit_ybus(handle)
    kv = {bus["id"]: bus["base_kv"] for bus in data["buses"]}
    keep = [i for i, bus in enumerate(ids) if bus in kv]
    y = _kron(y, keep)
    ids = [ids[i] for i in keep]
    v = np.array([kv[bus] for bus in ids])
    return ids, y * data["base_mva"] / np.outer(v, v)


def bus_correspondence(handle, network, by_number=False, peer_id=None):
    """Our bus number to the peer's bus id, through the equipment of both views: line and
    transformer ends, loads, generators, shunts and boundary buses; `by_number` also pairs bus n with
    the one bus of the peer's voltage level "VL{n}" (its PSS/E import names them so); `peer_id`
    turns our uid of an element into the peer's id of it where the two differ. Every pair found
    agrees."""
    import json
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    pairs = {}
    if peer_id is not None:
        for kind in ("branches", "loads", "generators", "shunts", "transformers_3w"):
            data[kind] = [dict(record, uid=peer_id(record["uid"])) if record.get("uid") else record
                          for record in data[kind]]

    def pair(ours, theirs):
        if not theirs:
            return
        assert pairs.setdefault(ours, theirs) == theirs, (ours, theirs)

    if by_number:
        peer_buses = network.get_buses()
        for bus in data["buses"]:
            found = list(peer_buses.index[peer_buses["voltage_level_id"] == f"VL{bus['id']}"])
            if len(found) == 1:
                pair(bus["id"], found[0])

    peer_branches = {}
    for table in (network.get_lines(), network.get_2_windings_transformers()):
        for identity, row in table.iterrows():
            peer_branches[identity] = (row.bus1_id, row.bus2_id)
    for branch in data["branches"]:
        if branch["uid"] in peer_branches:
            a, b = peer_branches[branch["uid"]]
            pair(branch["from"], a)
            pair(branch["to"], b)
    for kind, table in (("loads", network.get_loads()), ("generators", network.get_generators()),
                        ("shunts", network.get_shunt_compensators())):
        for record in data[kind]:
            if record.get("uid") in table.index:
                pair(record["bus"], table.loc[record["uid"], "bus_id"])
    three = network.get_3_windings_transformers()
    for transformer in data["transformers_3w"]:
        if transformer["uid"] in three.index:
            row = three.loc[transformer["uid"]]
            for leg, winding in enumerate(transformer["windings"], start=1):
                pair(winding["bus"], row[f"bus{leg}_id"])
    for bus in data["buses"]:
        if (bus.get("uid") or "").endswith("/boundary"):
            pair(bus["id"], bus["uid"])
    # A line the peer holds as an unpaired dangling line: our end away from its network bus is the
    # boundary bus the peer's view gives it.
    boundary = network.get_boundary_lines()
    for branch in data["branches"]:
        if branch["uid"] not in boundary.index:
            continue
        inside = boundary.loc[branch["uid"], "bus_id"]
        ends = (branch["from"], branch["to"])
        for near, far in (ends, ends[::-1]):
            if inside and pairs.get(near) == inside:
                pair(far, f"{branch['uid']}/boundary")
    return pairs


def assert_same_physical_network(handle, network, rtol=1e-6, by_number=False):
    """The same number of buses, and, bus for bus, the same admittance matrix in siemens."""
    peer_ids, peer_y = peer_ybus(network)
    our_ids, our_y = our_ybus(handle)
    assert len(our_ids) == len(peer_ids)
    pairs = bus_correspondence(handle, network, by_number)
    assert sorted(pairs) == sorted(our_ids) and sorted(pairs.values()) == sorted(peer_ids)
    order = [peer_ids.index(pairs[bus]) for bus in our_ids]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(our_y, theirs, rtol=0, atol=rtol * np.abs(theirs).max())


def assert_same_bus_view(handle, network, rtol=1e-6, peer_id=None):
    """The peer's bus view is ours once our buses joined by closed switches are one bus and a bus
    that only switches reach is left out (IIDM's bus view holds no bus without equipment): the same
    number of buses and, bus for bus, the same admittance matrix in siemens."""
    import json
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    our_ids, our_y = our_ybus(handle)  # (a bus the matrix merged into another already left out)
    root = {bus["id"]: bus["id"] for bus in data["buses"]}

    def find(bus):
        while root[bus] != bus:
            root[bus] = root[root[bus]]
            bus = root[bus]
        return bus

    for switch in data["switches"]:
        if switch["closed"]:
            root[find(switch["from"])] = find(switch["to"])
    held = set()
    for branch in data["branches"]:
        held.update((branch["from"], branch["to"]))
    for kind in ("loads", "generators", "shunts", "static_var_compensators", "storage"):
        held.update(record["bus"] for record in data[kind])
    for transformer in data["transformers_3w"]:
        held.update(winding["bus"] for winding in transformer["windings"])
    groups = sorted({find(bus) for bus in held})
    merge = np.zeros((len(our_ids), len(groups)))
    for i, bus in enumerate(our_ids):
        if find(bus) in groups:
            merge[i, groups.index(find(bus))] = 1
    merged = merge.T @ our_y @ merge
    peer_ids, peer_y = peer_ybus(network)
    assert len(groups) == len(peer_ids)
    pairs = {}
    for ours, theirs in bus_correspondence(handle, network, peer_id=peer_id).items():
        assert pairs.setdefault(find(ours), theirs) == theirs, (ours, theirs)
    assert sorted(pairs) == groups and sorted(pairs.values()) == sorted(peer_ids)
    order = [peer_ids.index(pairs[group]) for group in groups]
    theirs = peer_y[np.ix_(order, order)]
    np.testing.assert_allclose(merged, theirs, rtol=0, atol=rtol * np.abs(theirs).max())
