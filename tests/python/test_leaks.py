"""A leak loop: the main roads repeated many times leave the process size flat."""

import ctypes
import ctypes.util
import os

import pytest

import kelvane._kelvane as native

K = native._KelModule
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def resident_bytes():
    """The resident size after the allocator has given its free pages back."""
    libc = ctypes.util.find_library("c")
    if libc:
        trim = getattr(ctypes.CDLL(libc), "malloc_trim", None)
        if trim is not None:
            trim(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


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
def test_repeated_reads_writes_and_documents_do_not_grow(shared_data):
    data = (shared_data / "matpower" / "pglib_opf_case300_ieee.m").read_bytes()
    for _ in range(30):
        one_round(data)
    before = resident_bytes()
    for _ in range(200):
        one_round(data)
    growth = resident_bytes() - before
    # One leaked copy of this network per round would add well over 30 MB.
    assert growth < 8 * 1024 * 1024, f"resident size grew by {growth} bytes"
