"""A leak loop: the main roads repeated many times leave what the process holds flat."""

import copy
import ctypes
import gc
import json
import os
import sys
from typing import NamedTuple

import pytest

import kelvane._kelvane as native

K = native._KelModule
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def process_status_bytes(key):
    """A size line of /proc/self/status ("VmRSS:", "VmSize:", ...) in bytes, as it stands."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"{key} is not in /proc/self/status")


class _HeapInfo(ctypes.Structure):
    """glibc's `struct mallinfo2`: the counts of its heap, every arena together, in bytes."""
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def _heap_info():
    """glibc's `mallinfo2`, or None where the C library has none (not glibc, or older than 2.33)."""
    count = getattr(ctypes.CDLL(None), "mallinfo2", None)
    if count is not None:
        count.restype = _HeapInfo
        count.argtypes = []
    return count


HEAP_INFO = _heap_info()
COUNTED = pytest.mark.skipif(HEAP_INFO is None, reason="the C heap is counted with glibc's mallinfo2")


class Held(NamedTuple):
    """What the process holds: the bytes of the C heap's blocks handed out and not yet freed (the
    module's objects and Python's larger ones) and the blocks of Python's small-object allocator in
    use. Neither counts the free pages an allocator keeps for later, so neither moves with how the
    calls before left the heap laid out, nor with what else runs on the machine."""
    heap_bytes: int
    python_blocks: int

    def __sub__(self, other):
        return Held(self.heap_bytes - other.heap_bytes, self.python_blocks - other.python_blocks)


def held():
    """What the process holds once Python's unreachable cycles are collected (see Held)."""
    gc.collect()
    info = HEAP_INFO()
    return Held(info.uordblks + info.hblkhd, sys.getallocatedblocks())


def growth_over(step, warm_up, rounds):
    """How much what the process holds grows over `rounds` calls of `step`, after `warm_up` calls
    that fill the caches a first call fills."""
    for _ in range(warm_up):
        step()
    before = held()
    for _ in range(rounds):
        step()
    return held() - before


def assert_kept_nothing(growth, rounds, heap_limit):
    """Over `rounds` rounds the heap grew by less than `heap_limit` bytes and Python holds fewer more
    blocks than there were rounds (one error kept a round holds a dozen)."""
    assert growth.heap_bytes < heap_limit, f"the heap grew by {growth.heap_bytes} bytes over {rounds} rounds"
    assert growth.python_blocks < rounds, f"Python holds {growth.python_blocks} more blocks after {rounds} rounds"


def one_round(data):
    handle = K._parse_memory(data, "case.m")
    text = handle._emit_memory("matpower")["artifacts"][0]["data"]
    document = handle._serialize_memory()["artifacts"][0]["data"]
    restored = K._deserialize_memory(document)
    again = K.from_balanced_network(restored.as_balanced_network())
    series = K._from_time_series([handle, again], [("a", 1.0), ("b", None)])
    scenarios = K._from_scenario_set([handle, again], ["s1", "s2"], {"s1": 0.5, "s2": 0.5})
    series._time_series_get(1)._copy()
    scenarios._scenario_get("s2").diagnostics
    network = again.as_balanced_network()
    network.buses, network.branches, network.generators, network.storage, network.areas
    network.calc_connectivity_report(), network.n_islands, network.is_radial
    K.from_balanced_network(network.to_normalized_with_options(clamp_angle_bounds=True))._serialize_memory()
    for failing in (lambda: K._parse_memory(text[: len(text) // 2], "cut.m"),
                    lambda: handle._emit_memory("no-such-format"),
                    lambda: network.to_normalized_with_options(clamp_angle_bounds=True, angle_bound_pad=-1.0),
                    lambda: K._deserialize_memory(document[:-10])):
        try:
            failing()
        except native.KelvaneError:
            pass


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine holds freed memory on purpose")
@COUNTED
def test_repeated_reads_writes_and_documents_do_not_grow(public_data):
    data = (public_data / "matpower" / "pglib_opf_case300_ieee.m").read_bytes()
    growth = growth_over(lambda: one_round(data), 30, 200)
    # One leaked copy of this network per round would add over 80 MB; the limit is 5 KB a round.
    assert_kept_nothing(growth, 200, 1024 * 1024)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine holds freed memory on purpose")
@COUNTED
def test_repeated_document_reads_stay_flat_without_trimming(public_data):
    """Reading a module document sizes what it holds by what it reads: the process neither holds
    more read after read nor reserves address space far beyond the document (the allocator is not
    asked to give anything back)."""
    data = (public_data / "matpower" / "pglib_opf_case1354_pegase.m").read_bytes()
    document = K._parse_memory(data, "case.m")._serialize_memory()["artifacts"][0]["data"]
    address_space = process_status_bytes("VmSize:")
    kept = K._deserialize_memory(document)
    reserved = process_status_bytes("VmSize:") - address_space
    del kept
    # The document is about 2 MB; reservations sized by the rest of the text took gigabytes.
    assert reserved < 256 * 1024 * 1024, f"one held document took {reserved} bytes of address space"
    growth = growth_over(lambda: K._deserialize_memory(document), 5, 40)
    # One kept network of this document would add megabytes.
    assert_kept_nothing(growth, 40, 1024 * 1024)


def document_text(module):
    return module._serialize_memory()["artifacts"][0]["data"]


def both_orders(doc):
    """The document with `type` before `data` (streamed) and after it (held until the tag is known)."""
    value = doc["value"]
    type_first = dict(doc, value={"type": value["type"], "data": value["data"]})
    data_first = dict(doc, value={"data": value["data"], "type": value["type"]})
    return [json.dumps(type_first).encode(), json.dumps(data_first).encode()]


def edited(doc, **members):
    """A copy of an instance document whose body members are replaced or added after `network`."""
    out = copy.deepcopy(doc)
    out["value"]["data"].update(members)
    return out


def failing_instance_documents(public_data, test_data):
    """Documents of every instance kind whose network reads and a later member then fails: refused
    by its reader, or by the build of the instance that follows the read."""
    case = K._parse_path(str(public_data / "matpower" / "pglib_opf_case300_ieee.m"))
    balanced = {tag: json.loads(document_text(getattr(case, method)()))
                for tag, method in (("DcPf", "_to_dc_pf_instance"), ("AcPf", "_to_ac_pf_instance"),
                                    ("DcOpf", "_to_dc_opf_instance"), ("AcOpf", "_to_ac_opf_instance"))}
    radial = K._deserialize_memory(json.dumps({
        "schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
        "value": {"type": "kelvane.MulticonductorNetwork",
                  "data": json.loads((test_data / "lindist" / "radial.json").read_text())}}).encode())
    multiconductor = {tag: json.loads(document_text(getattr(radial, method)()))
                      for tag, method in (("McAcPf", "_to_mc_ac_pf_instance"), ("McAcOpf", "_to_mc_ac_opf_instance"),
                                          ("LinDist3FlowOpf", "_to_lindist3flow_opf_instance"),
                                          ("LinDist3FlowPf", "_to_lindist3flow_pf_instance"))}
    # The feeder's network is larger than the radial one; the reader refusals come before any build.
    feeder = json.loads(document_text(K._parse_path(str(test_data / "dss" / "feeder" / "feeder.dss"))))["value"]["data"]
    scuc = copy.deepcopy(balanced["AcOpf"])
    scuc["value"] = {"type": "kelvane.AcScucInstance", "data": {"network": scuc["value"]["data"]["network"],
                                                                "inputs": 5}}
    opf_base = multiconductor["LinDist3FlowOpf"]["value"]["data"]["base"]
    balanced_documents = [
        edited(balanced["DcPf"], approximation=5),
        edited(balanced["DcPf"], approximation="Series_Susceptance"),
        edited(balanced["AcPf"], specifications=[{"kind": "pq", "p": 1.0}]),
        edited(balanced["AcPf"], specifications=balanced["AcPf"]["value"]["data"]["specifications"][:-1]),
        edited(balanced["DcOpf"], constraints={"generator_capability": {"select": "every"}}),
        edited(balanced["AcOpf"], objective={"terms": [{"term": "cost"}]}),
        edited(balanced["AcOpf"], initial_point={"quantities": {"bus_voltage": {"identities": [], "values": []}}}),
        scuc,
    ]
    multiconductor_documents = [
        edited(multiconductor["McAcPf"], network=feeder, initial_point={"quantities": 5}),
        edited(multiconductor["McAcOpf"], network=feeder, constraints=None),
        edited(multiconductor["McAcOpf"], initial_point={"quantities": {
            "terminal_voltage_angle": {"identities": ["x/1"], "values": [0.0]}}}),
        edited(multiconductor["LinDist3FlowOpf"], base=dict(opf_base, network=feeder),
               options={"unsupported": "Lower"}),
        edited(multiconductor["LinDist3FlowPf"], formulation=dict(
            multiconductor["LinDist3FlowPf"]["value"]["data"]["formulation"], extra=1)),
        edited(multiconductor["LinDist3FlowPf"], formulation=dict(
            multiconductor["LinDist3FlowPf"]["value"]["data"]["formulation"],
            base=dict(opf_base, objective={"terms": [{"term": "active_power_dispatch_cost"}]}))),
    ]
    return ([text for doc in balanced_documents for text in both_orders(doc)],
            [text for doc in multiconductor_documents for text in both_orders(doc)])


def refuse_all(documents):
    for document in documents:
        with pytest.raises(native.KelvaneError) as caught:
            K._deserialize_memory(document)
        assert caught.value.code == "READ.MODULE.INVALID", str(caught.value)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine holds freed memory on purpose")
@COUNTED
def test_failing_instance_documents_leave_nothing_behind(public_data, test_data):
    """Each document reads its network in full and then fails; were the networks of either family
    kept, even one a round, every round would add at least a small network's worth (10 KB) to the
    heap."""
    balanced, multiconductor = failing_instance_documents(public_data, test_data)
    assert (len(balanced), len(multiconductor)) == (16, 12)
    # The multiconductor networks are small: their documents are read many times a round.
    documents = balanced + multiconductor * 25
    assert sum(map(len, balanced)) > 1024 * 1024 and sum(map(len, multiconductor * 25)) > 1024 * 1024
    growth = growth_over(lambda: refuse_all(documents), 3, 40)
    assert_kept_nothing(growth, 40, 128 * 1024)
