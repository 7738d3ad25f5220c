"""The virtual environment of the benchmarks' own (build/bench-env), where the peer packages the
benchmarks compare against are installed; never the project's environment."""

import importlib.util
import os
import re
import subprocess
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
ENV = ROOT / "build" / "bench-env"
PYTHON = ENV / "bin" / "python"
REQUIREMENTS = ROOT / "requirements-dev.txt"


def _normalised(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def pinned(package: str) -> str:
    """`package` with the version the test environment pins for it (requirements-dev.txt), so the
    benchmarks compare against the peer release the cross-check tests run; as given when unpinned."""
    if "=" in package or "<" in package or ">" in package:
        return package
    try:
        lines = REQUIREMENTS.read_text().splitlines()
    except OSError:
        return package
    for line in lines:
        requirement = line.split("#", 1)[0].strip()
        if "==" in requirement and _normalised(requirement.split("==", 1)[0]) == _normalised(package):
            return requirement
    return package


def _installed_as_pinned(requirements) -> bool:
    """Whether every pinned requirement is installed at its version in the environment."""
    pins = {_normalised(r.split("==", 1)[0]): r.split("==", 1)[1] for r in requirements if "==" in r}
    if not pins:
        return True
    script = ("import importlib.metadata as m, sys\n"
              "pins = dict(a.split('=', 1) for a in sys.argv[1:])\n"
              "def version(name):\n"
              "    try:\n"
              "        return m.version(name)\n"
              "    except m.PackageNotFoundError:\n"
              "        return None\n"
              "sys.exit(0 if all(version(n) == v for n, v in pins.items()) else 1)\n")
    check = subprocess.run([str(PYTHON), "-c", script, *(f"{n}={v}" for n, v in pins.items())],
                           capture_output=True)
    return check.returncode == 0


def ensure_peer(package, module: str, name: str) -> bool:
    """Whether `module` imports in the environment (a comma-separated list of modules is checked in
    one import), installing `package` (one requirement or a list of them) there first when it does
    not or holds another release than the test environment pins; prints "`name`: skipped (...)" and
    gives false when that fails."""
    packages = [pinned(p) for p in ([package] if isinstance(package, str) else list(package))]
    if PYTHON.exists():
        check = subprocess.run([str(PYTHON), "-c", f"import {module}"], capture_output=True)
        if check.returncode == 0 and _installed_as_pinned(packages):
            return True
    try:
        if not PYTHON.exists():
            venv.EnvBuilder(with_pip=True).create(ENV)
        install = subprocess.run(
            [str(PYTHON), "-m", "pip", "install", "-q", "--disable-pip-version-check", *packages],
            capture_output=True,
            text=True,
        )
    except (OSError, subprocess.SubprocessError) as error:
        print(f"{name}: skipped (could not set up {ENV}: {error})")
        return False
    if install.returncode != 0:
        print(f"{name}: skipped (pip install {' '.join(packages)} failed)")
        return False
    return True


def module_path() -> str:
    """The folder holding the `kelvane` package this interpreter imports (the build `make bench`
    put on PYTHONPATH), handed to the peer environment's processes so they time the same build."""
    spec = importlib.util.find_spec("kelvane")
    if spec is None or spec.origin is None:
        raise SystemExit("kelvane is not importable: run the benchmarks through `make bench`")
    return str(Path(spec.origin).resolve().parents[1])


def with_module() -> dict:
    """This process's environment with the built module on the path, for the peer's processes."""
    return dict(os.environ, PYTHONPATH=module_path())


def last_line(python, script, *args):
    """Runs `script` with `python` and the built module: (its last output line, None), or (None, the
    last line of its error output) when it fails."""
    run = subprocess.run([str(python), "-c", script, *map(str, args)], env=with_module(), capture_output=True,
                         text=True)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["?"])[-1]
    lines = run.stdout.strip().splitlines()
    return (lines[-1] if lines else ""), None
