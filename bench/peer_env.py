"""The virtual environment of the benchmarks' own (build/bench-env), where the peer packages the
benchmarks compare against are installed; never the project's environment."""

import importlib.util
import os
import subprocess
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
ENV = ROOT / "build" / "bench-env"
PYTHON = ENV / "bin" / "python"


def ensure_peer(package, module: str, name: str) -> bool:
    """Whether `module` imports in the environment (a comma-separated list of modules is checked in
    one import), installing `package` (one requirement or a list of them) there first when it does
    not; prints "`name`: skipped (...)" and gives false when that fails."""
    packages = [package] if isinstance(package, str) else list(package)
    if PYTHON.exists():
        check = subprocess.run([str(PYTHON), "-c", f"import {module}"], capture_output=True)
        if check.returncode == 0:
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
