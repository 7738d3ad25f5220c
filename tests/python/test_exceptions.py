"""Exception classes and the mapping of library failures onto them."""

import os
import pathlib
import socket
import subprocess
import sys

import pytest

import kelvane._kelvane as native

KELVANE_ERROR_DOC = (
    "Base error raised by the kelvane parser, emitter, or matrix calculations.\n\n"
    "Subclasses `ValueError`: every failure it covers is a statement about a value the caller "
    "supplied. I/O failures do not reach it; they raise the matching `OSError` subclass by value.")


def test_hierarchy():
    assert native.KelvaneError.__bases__ == (ValueError,)
    for name in ("KelvaneParseError", "KelvaneDataError"):
        cls = getattr(native, name)
        assert cls.__bases__ == (native.KelvaneError,)
        assert issubclass(cls, ValueError)
        assert cls.__module__ == "kelvane"
        assert cls.__name__ == name
    assert native.PanicException.__bases__ == (BaseException,)
    assert not issubclass(native.PanicException, Exception)
    assert native.PanicException.__module__ == "kelvane._kelvane"


def test_docstrings():
    doc = native.KelvaneError.__doc__
    assert doc.startswith(KELVANE_ERROR_DOC)
    assert doc.count("\n\n") == 1 and "`.code`" in doc
    assert native.KelvaneParseError.__doc__.startswith("A case file is malformed or unparseable")
    assert native.KelvaneDataError.__doc__.startswith("A well-formed case cannot satisfy")
    panic_doc = native.PanicException.__doc__
    assert panic_doc.startswith("\n") and panic_doc.endswith("\n")
    assert "BaseException" in panic_doc


def test_coded_data_error_from_a_report():
    with pytest.raises(native.KelvaneDataError) as caught:
        native.ComponentId("", "7")
    assert caught.value.code == "VALIDATE.COMPONENT.INVALID_ID"
    assert str(caught.value) == (
        "VALIDATE.COMPONENT.INVALID_ID: a component type and local identity must both be nonempty and bounded")
    assert caught.value.args == (str(caught.value),)


@pytest.mark.parametrize("call, message", [
    (lambda: native.parse_geo("1,0"), "geo layer read error: no bus coordinates or branch routes found"),
    (lambda: native.parse_geo("[1,", name_hint="buscoords.json"),
     "geo layer read error: invalid JSON: EOF while parsing a value at line 1 column 3"),
])
def test_refused_sidecars_raise_a_coded_parse_error(call, message):
    with pytest.raises(native.KelvaneParseError) as caught:
        call()
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value) == message


def test_display_read_failures(tmp_path):
    missing = tmp_path / "missing.pwd"
    with pytest.raises(FileNotFoundError) as caught:
        native.parse_display(str(missing))
    assert str(caught.value) == "No such file or directory (os error 2)"
    assert caught.value.errno is None and not hasattr(caught.value, "code")

    with pytest.raises(native.KelvaneError) as caught:
        native.parse_display(str(tmp_path))
    assert caught.value.code == "REQUEST.SOURCE.DIRECTORY_REQUIRED"

    target = tmp_path / "display.pwd"
    target.write_bytes(b"\x00" * 16)
    link = tmp_path / "link.pwd"
    link.symlink_to(target)
    with pytest.raises(native.KelvaneError) as caught:
        native.parse_display(str(link))
    assert caught.value.code == "REQUEST.SOURCE.SYMLINK_REFUSED"

    with pytest.raises(native.KelvaneParseError) as caught:
        native.parse_display(str(target))
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    assert str(caught.value).endswith("PowerWorld .pwd read error: not a recognized PowerWorld display file (header "
                                      "word 0; the probed saves all carry 50)")


def test_display_refuses_special_files_without_blocking(tmp_path):
    fifo = tmp_path / "pipe.pwd"
    os.mkfifo(fifo)
    with pytest.raises(native.KelvaneError) as caught:
        native.parse_display(str(fifo))
    assert caught.value.code == "REQUEST.SOURCE.NOT_A_FILE"
    with socket.socket(socket.AF_UNIX) as server:
        path = tmp_path / "s.pwd"
        server.bind(str(path))
        with pytest.raises(native.KelvaneError) as caught:
            native.parse_display(str(path))
        assert caught.value.code == "REQUEST.SOURCE.NOT_A_FILE"


@pytest.mark.parametrize("from_", ["powerworld", "aux", "pwb", ""])
def test_display_format_is_checked_before_the_file(from_):
    with pytest.raises(native.KelvaneError) as caught:
        native.parse_display("/does/not/exist.pwd", from_=from_)
    assert type(caught.value) is native.KelvaneError
    assert str(caught.value) == f"unsupported display format: {from_}"
    assert not hasattr(caught.value, "code")


@pytest.mark.parametrize("from_", ["pwd", "PWD", "PowerWorld-PWD", "powerworld_display", None])
def test_display_format_accepts_folded_names(from_):
    with pytest.raises(FileNotFoundError):
        native.parse_display("/does/not/exist.pwd", from_=from_)


# ---- Memory running out while a result is built ----

# Three buses and 20,000 parallel branches: the LODF alone is 400 million entries. In a child
# process under an address-space limit a little above what it holds already, the call runs out
# of memory at some point (native work arrays, or the Python lists of the result), and the
# interpreter goes on to read a case afterwards. Each call gets a process of its own: memory an
# earlier failed call left in the allocator's free lists would serve a small result.
OUT_OF_MEMORY = """
import resource, sys, kelvane
rows = "1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;\\n" * 20_000
case = ("mpc.baseMVA = 100;\\nmpc.bus = [\\n1 3 0 0 0 0 1 1 0 138 1 1.1 0.9;\\n2 1 50 10 0 0 1 1 0 138 1 1.1 0.9;\\n"
        "3 1 50 10 0 0 1 1 0 138 1 1.1 0.9;\\n];\\nmpc.gen = [\\n1 100 0 100 -100 1 100 1 200 0;\\n];\\n"
        "mpc.branch = [\\n" + rows + "2 3 0.01 0.1 0 0 0 0 0 0 1 -360 360;\\n];\\n").encode()
network = kelvane.parse(case, "matpower", name="c.m").as_balanced_network()
def address_space():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
method, extra = sys.argv[2], int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (address_space() + extra, resource.RLIM_INFINITY))
try:
    result = getattr(network, method)
    outcome = type(result() if callable(result) else result).__name__
except MemoryError:
    outcome = "MemoryError"
finally:
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(method, outcome)
print(kelvane.parse(sys.argv[1]).as_balanced_network().n_buses)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer reserves terabytes of address space, which no address-space limit leaves")
@pytest.mark.parametrize("method, extra", [("lodf", 2 ** 20), ("lodf", 64 * 2 ** 20), ("lodf", 2 ** 30),
                                           ("ptdf", 2 ** 20), ("ybus_parts", 2 ** 20), ("branches", 2 ** 20)])
def test_memory_running_out_raises_memory_error_and_the_interpreter_goes_on(method, extra):
    project = pathlib.Path(__file__).resolve().parents[2]
    case = project / "tests" / "data" / "public" / "matpower" / "pglib_opf_case14_ieee.m"
    package = pathlib.Path(native.__file__).resolve().parent.parent
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, str(case), method, str(extra)],
                          capture_output=True, text=True, timeout=600,
                          env={**os.environ, "PYTHONPATH": str(package)})
    assert done.returncode == 0, done.stderr
    assert "PanicException" not in done.stderr and "internal fault" not in done.stderr, done.stderr
    assert done.stdout.splitlines() == [f"{method} MemoryError", "14"]
