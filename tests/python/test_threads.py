"""Reads on other threads: at interpreter exit, and beside a thread that changes the environment."""

import os
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import kelvane

DATA = Path(__file__).resolve().parent.parent / "data"
IEEE13 = DATA / "public" / "opendss" / "ieee13" / "IEEE13Nodeckt.dss"
FEEDER = DATA / "pmd" / "feeder.json"
CASE_10000 = DATA / "public" / "matpower" / "pglib_opf_case10000_goc.m"

# What a fault at exit prints: the C++ runtime's abort and the sanitizers' reports, which need not change
# the exit status of a thread ended at exit.
SANITIZER_REPORTS = ("terminate called", "ERROR: AddressSanitizer", "runtime error:")

# A daemon thread reading without end while the program exits: the interpreter finalises while a
# read is under way, and the read ends after it has begun. The imports make finalisation longer.
EXIT_PROGRAM = textwrap.dedent("""
    import sys, threading, time
    import numpy, scipy.sparse, pandas
    import kelvane
    road, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    # Bytes are held by the read and let go by it, which takes the lock for that.
    read = (lambda: kelvane.parse(path)) if road == "path" else (lambda: kelvane.parse(data, name="case.json"))
    def loop():
        while True:
            try:
                read()
            except kelvane.KelvaneError:
                pass
    for _ in range(3):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.4)
""")


@pytest.mark.parametrize("road, path", [("path", IEEE13), ("bytes", FEEDER)], ids=["path", "bytes"])
def test_a_program_exits_cleanly_while_daemon_threads_are_reading(road, path):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for run in range(4):
        done = subprocess.run([sys.executable, "-c", EXIT_PROGRAM, road, str(path)], env=environment,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, (run, done.returncode, done.stderr[-2000:])
        assert not [report for report in SANITIZER_REPORTS if report in done.stderr], done.stderr[-2000:]


# An exit handler registered before kelvane is imported runs after anything kelvane registers, and
# waits for a read that is still under way when the main thread ends: the interpreter is alive while
# exit handlers run, so the read must give its result and the program end.
WAITING_EXIT_PROGRAM = textwrap.dedent("""
    import atexit, sys, threading, time
    kind, path = sys.argv[1], sys.argv[2]
    done = threading.Event()
    held = threading.Lock()
    held.acquire()
    reads = [0]
    def worker():
        import kelvane
        ends = time.monotonic() + 1.5
        while time.monotonic() < ends:
            kelvane.parse(path)
            reads[0] += 1
        done.set()
        held.release()
    thread = threading.Thread(target=worker, daemon=True)
    def wait_for_the_reads():
        {"event": done.wait, "join": thread.join, "lock": held.acquire}[kind]()
        print("reads", reads[0], flush=True)
    atexit.register(wait_for_the_reads)
    thread.start()
    time.sleep(0.3)
""")


@pytest.mark.parametrize("kind", ["event", "join", "lock"])
def test_an_exit_handler_waiting_for_a_read_gets_it_and_the_program_ends(kind):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for run in range(3):
        done = subprocess.run([sys.executable, "-c", WAITING_EXIT_PROGRAM, kind, str(CASE_10000)],
                              env=environment, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, (run, done.returncode, done.stderr[-2000:])
        assert done.stdout.startswith("reads ") and int(done.stdout.split()[1]) >= 1, done.stdout
        assert not [report for report in SANITIZER_REPORTS if report in done.stderr], done.stderr[-2000:]


def test_reads_with_includes_beside_a_thread_writing_the_environment():
    expected = kelvane.parse(IEEE13).serialize()
    stop = threading.Event()
    writes = [0]

    def write_environment():
        # New names grow the environment's table (which moves it); the budget's own name changes too.
        while not stop.is_set():
            for index in range(64):
                os.environ[f"KELVANE_TEST_SETTING_{index}"] = str(writes[0])
            os.environ["KELVANE_MAX_PRIMARY_BYTES"] = str(100_000_000 + writes[0])
            for index in range(64):
                del os.environ[f"KELVANE_TEST_SETTING_{index}"]
            del os.environ["KELVANE_MAX_PRIMARY_BYTES"]
            writes[0] += 1

    saved = os.environ.get("KELVANE_MAX_PRIMARY_BYTES")
    writer = threading.Thread(target=write_environment)
    writer.start()
    reads = 0
    try:
        ends = time.monotonic() + 2.5
        while time.monotonic() < ends:
            assert kelvane.parse(IEEE13).serialize() == expected
            reads += 1
    finally:
        stop.set()
        writer.join()
        if saved is None:
            os.environ.pop("KELVANE_MAX_PRIMARY_BYTES", None)
        else:
            os.environ["KELVANE_MAX_PRIMARY_BYTES"] = saved
    assert reads > 1 and writes[0] > 1
