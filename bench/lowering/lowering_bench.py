"""The multiconductor-to-balanced lowering on generated radial four-wire feeders.

Feeders of 10,000 and 100,000 buses (one linecode per ten lines, one load per bus) are read from
their module document (`mc_document_read_ms`, the yardstick), lowered (`lowering_ms`) and
checked for readiness (`lowering_readiness_ms`) through the binding. Targets: the time per bus
at 100,000 buses within 1.3x of that at 10,000; the lowering at 100,000 buses no slower than
reading the document; the peak memory of the lowering under 2x what the lowered module keeps.
"""

import ctypes
import json
import math
import subprocess
import sys
import time

SIZES = (10_000, 100_000)
THIRD = 2 * math.pi / 3


def feeder_document(n_buses):
    def matrix(self_value, mutual):
        return [[self_value if i == k else mutual for k in range(4)] for i in range(4)]

    wires = ["1", "2", "3", "4"]
    buses = [{"id": f"b{i}", "terminals": wires, "grounded": ["4"], "extras": {}} for i in range(n_buses)]
    n_lines = n_buses - 1
    linecodes = []
    for c in range((n_lines + 9) // 10):
        scale = 1.0 + 0.01 * (c % 7)
        linecodes.append({
            "name": f"lc{c}", "n_conductors": 4,
            "r_series": matrix(2.0e-4 * scale, 5.0e-5), "x_series": matrix(6.5e-4 * scale, 3.0e-4),
            "g_from": matrix(0.0, 0.0), "b_from": matrix(2.0e-9, -4.0e-10),
            "g_to": matrix(0.0, 0.0), "b_to": matrix(2.0e-9, -4.0e-10), "i_max": [400.0] * 4, "extras": {}})
    lines = [{"name": f"l{i}", "bus_from": f"b{(i - 1) // 3}", "bus_to": f"b{i}", "terminal_map_from": wires,
              "terminal_map_to": wires, "linecode": f"lc{(i - 1) // 10}", "length": 100.0 + (i % 50), "extras": {}}
             for i in range(1, n_buses)]
    loads = [{"name": f"ld{i}", "bus": f"b{i}", "terminal_map": wires, "configuration": "wye",
              "p_nom": [1000.0, 1100.0, 900.0], "q_nom": [300.0, 350.0, 250.0],
              "voltage_model": {"model": "constant_power", "v_nom": [7200.0]}, "extras": {}} for i in range(n_buses)]
    network = {
        "name": f"radial{n_buses}", "base_frequency": 60.0, "buses": buses, "linecodes": linecodes, "lines": lines,
        "switches": [], "transformers": [], "loads": loads, "generators": [], "shunts": [],
        "sources": [{"name": "vs", "bus": "b0", "terminal_map": wires, "v_magnitude": [7200.0, 7200.0, 7200.0, 0.0],
                     "v_angle": [0.0, -THIRD, THIRD, 0.0], "extras": {}}],
        "untyped": [], "commands": [], "options": [], "extras": {}}
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
                "value": {"type": "kelvane.MulticonductorNetwork", "data": network}}
    return json.dumps(document).encode()


def best_ms(call, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
        return True
    except OSError:
        return False


def main() -> int:
    import kelvane._kelvane as native

    per_bus = {}
    for n in SIZES:
        data = feeder_document(n)
        rounds = 5 if n <= 10_000 else 3
        read_ms = best_ms(lambda: native._KelModule._deserialize_memory(data), rounds)
        module = native._KelModule._deserialize_memory(data)
        del data
        lowering_ms = best_ms(lambda: module.lower_to_balanced(), rounds)
        readiness_ms = best_ms(lambda: module.lowering_readiness_json(), rounds)
        print(f"mc_document_read_ms_{n}: {read_ms:.1f} ms")
        print(f"lowering_ms_{n}: {lowering_ms:.1f} ms")
        print(f"lowering_readiness_ms_{n}: {readiness_ms:.1f} ms")
        print(f"lowering_vs_read_{n}: {lowering_ms / read_ms:.2f} x")
        per_bus[n] = lowering_ms / n
    print(f"lowering_per_bus_ratio: {per_bus[SIZES[-1]] / per_bus[SIZES[0]]:.2f} x")
    # The peak in a fresh process: the rounds above leave freed memory in the allocator, which a
    # later lowering would reuse without raising the resident size.
    measured = subprocess.run([sys.executable, __file__, "--peak", str(SIZES[-1])], capture_output=True, text=True)
    sys.stdout.write(measured.stdout)
    return 0


def peak(n):
    """Prints the lowering's peak and what the lowered module keeps, from a fresh process."""
    import kelvane._kelvane as native

    data = feeder_document(n)
    module = native._KelModule._deserialize_memory(data)
    del data
    libc = ctypes.CDLL("libc.so.6")
    libc.malloc_trim(0)  # hand the document's freed pages back first
    if not reset_peak():
        return 0
    before = resident_kib("VmRSS")
    lowered = module.lower_to_balanced()
    used = resident_kib("VmHWM") - before
    libc.malloc_trim(0)  # what the lowering freed does not count as kept
    kept = resident_kib("VmRSS") - before
    print(f"lowering_peak_{n}: {used / 1024.0:.1f} MiB")
    print(f"lowered_records_{n}: {kept / 1024.0:.1f} MiB")
    if kept > 0:
        print(f"lowering_peak_vs_records: {used / kept:.2f} x (target < 2)")
    del lowered
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peak":
        sys.exit(peak(int(sys.argv[2])))
    sys.exit(main())
