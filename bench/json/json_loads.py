"""Python's own json.loads on the network document that bench_json left in KELVANE_BENCH_DIR."""

import json
import os
import sys
import time


def main() -> int:
    folder = os.environ.get("KELVANE_BENCH_DIR")
    if not folder:
        print("python_json_loads: skipped (KELVANE_BENCH_DIR not set)")
        return 0
    path = os.path.join(folder, "json_network.json")
    if not os.path.exists(path):
        print("python_json_loads: skipped (run bench_json first)")
        return 0
    with open(path, "rb") as handle:
        data = handle.read()
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        json.loads(data)
        best = min(best, time.perf_counter() - start)
    print(f"python_json_loads: {len(data) / 1e6 / best:.0f} MB/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
