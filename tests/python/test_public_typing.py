"""The package's typing and import contract: `mypy --strict` passes on a typed usage file, the
stubs match the runtime (mypy's stubtest), and `import kelvane` is fast and loads no numpy."""

import os
import pathlib
import subprocess
import sys

import pytest

import kelvane

HERE = pathlib.Path(__file__).resolve().parent
# A sanitized build (its runtimes preloaded) spends some 350 ms instrumenting the module as it loads.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
PACKAGE_ROOT = pathlib.Path(kelvane.__file__).resolve().parent.parent
USAGE = HERE / "public_typed_usage.py"

# Native keywords the stubs already give and the native module is about to take; stubtest is told
# about them until it does.
PENDING_NATIVE = ["kelvane._kelvane._KelModule._parse_path", "kelvane._kelvane._KelModule._parse_memory"]


def run(arguments, tmp_path, **env):
    environment = {**os.environ, "PYTHONPATH": str(PACKAGE_ROOT), "MYPYPATH": str(PACKAGE_ROOT), **env}
    return subprocess.run([sys.executable, *arguments], capture_output=True, text=True, cwd=tmp_path,
                          env=environment, timeout=600)


def test_package_ships_its_type_information():
    for name in ("py.typed", "__init__.pyi", "_kelvane.pyi", "dist.pyi", "_module.pyi", "_networks.pyi"):
        assert (PACKAGE_ROOT / "kelvane" / name).is_file(), name


def test_mypy_strict_passes_on_the_typed_usage_file(tmp_path):
    result = run(["-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(USAGE)], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_catches_misuse(tmp_path):
    misuse = tmp_path / "misuse.py"
    misuse.write_text("import kelvane\n"
                      "count: str = kelvane.parse('case.m').as_balanced_network().n_buses\n"
                      "kelvane.parse('case.m').emit(3)\n")
    result = run(["-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(misuse)], tmp_path)
    assert result.returncode == 1
    assert "misuse.py:2: error: Incompatible types in assignment" in result.stdout
    assert 'misuse.py:3: error: Argument 1 to "emit" of "KelModule" has incompatible type "int"' in result.stdout


def test_the_typed_usage_file_runs(tmp_path):
    result = run([str(USAGE)], tmp_path)
    assert result.returncode == 0, result.stderr
    assert "PARSE.MATPOWER.MALFORMED" in result.stdout


def test_stubs_match_the_runtime(tmp_path):
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("\n".join(PENDING_NATIVE) + "\n")
    result = run(["-m", "mypy.stubtest", "kelvane", "--allowlist", str(allowlist), "--ignore-unused-allowlist",
                  "--mypy-config-file", os.devnull], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_public_names_are_exported_once():
    native = sys.modules["kelvane._kelvane"]  # the module the package imported, even after a re-import test
    for name in native.__all__:
        if name == "__version__":
            continue
        if name.startswith("_"):
            assert name not in kelvane.__all__, name
        assert getattr(kelvane, name) is getattr(native, name), name
    for name in ("parse", "deserialize", "KelModule", "BalancedNetwork", "GeoLayer", "dist", "TimeSeries",
                 "ScenarioSet", "has_gridfm", "__version__"):
        assert name in kelvane.__all__ and hasattr(kelvane, name), name
    assert kelvane.__version__ == native.__version__ and kelvane.has_gridfm is native._has_gridfm
    assert kelvane.dist.__all__ == ["MulticonductorNetwork"]
    assert issubclass(kelvane.KelvaneParseError, kelvane.KelvaneError)
    assert issubclass(kelvane.KelvaneError, ValueError)


IMPORT_PROBE = """
import sys, time
started = time.perf_counter()
import kelvane
elapsed = (time.perf_counter() - started) * 1000
heavy = sorted(name for name in ("numpy", "scipy", "pandas", "collections", "inspect", "re") if name in sys.modules)
print(f"{elapsed:.2f} {','.join(heavy)}")
"""


def test_import_is_fast_and_light(tmp_path):
    runs = []
    for _ in range(5):
        result = run(["-c", IMPORT_PROBE], tmp_path)
        assert result.returncode == 0, result.stderr
        elapsed, heavy = result.stdout.split(" ")
        assert heavy.strip() == "", f"import kelvane loads {heavy.strip()}"
        runs.append(float(elapsed))
    # The target is 50 ms; the bound leaves room for a loaded CI machine. It measures the release
    # build: what the sanitizers add on loading says nothing about it.
    if not SANITIZED:
        assert min(runs) < 150.0, runs
