"""The README's usage guide runs as written, its formats table is the registry's, and the demo
uses only public names."""

import ast
import os
import pathlib
import re
import subprocess
import sys

import kelvane

PROJECT = pathlib.Path(__file__).resolve().parents[2]
README = PROJECT / "README.md"
PACKAGE_ROOT = pathlib.Path(kelvane.__file__).resolve().parent.parent
sys.path.insert(0, str(PROJECT / "tools"))
import format_table  # noqa: E402


def section(title: str) -> str:
    text = README.read_text(encoding="utf-8")
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert match, f"README has no section {title!r}"
    return match.group(1)


def usage_blocks() -> list[str]:
    return re.findall(r"^```python\n(.*?)^```", section("Usage"), re.S | re.M)


def test_usage_examples_run_in_order_from_the_clone_root():
    blocks = usage_blocks()
    assert len(blocks) >= 7
    # One session, as a reader would type them: later blocks use the names of earlier ones.
    program = "\n".join(f"exec(compile({block!r}, 'README block {number}', 'exec'))"
                        for number, block in enumerate(blocks, 1))
    result = subprocess.run([sys.executable, "-c", program], cwd=PROJECT, capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)}, timeout=600)
    assert result.returncode == 0, result.stderr
    # The outputs the comments promise.
    for promised in ("kelvane.BalancedNetwork", "PARSE.MATPOWER.MALFORMED", "('psse35', 'raw', False, True)",
                     "1 load_active_power", "2 [('t0', 0.0), ('t1', 3600.0)]"):
        assert promised in result.stdout, promised


def test_usage_examples_use_only_public_names():
    for block in usage_blocks():
        for node in ast.walk(ast.parse(block)):
            if isinstance(node, ast.Attribute):
                assert not node.attr.startswith("_"), node.attr
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                names = [alias.name for alias in node.names] + [getattr(node, "module", None) or ""]
                assert not any("_kelvane" in name for name in names)


def test_formats_table_is_the_registrys():
    assert format_table.readme_table(README.read_text(encoding="utf-8")) == format_table.table()


def test_formats_table_rows_agree_with_the_registry():
    rows = [line.split("|")[1:-1] for line in format_table.table().splitlines()[2:]]
    by_token = {cells[0].strip().strip("`"): [cell.strip() for cell in cells[1:]] for cells in rows}
    assert len(by_token) == 31
    assert by_token["matpower"] == ["`.m`", "", "yes", "yes"]
    assert by_token["ieee-cdf"] == ["`.txt`", "", "yes", ""]  # read only
    assert by_token["bmopf-json@0.1.0"] == ["`.json`", "", "", "yes"]  # a write target only
    assert by_token["cgmes"] == ["", "yes", "yes", "yes"]
    assert by_token["dss"] == ["`.dss`", "yes", "yes", "yes"]
    assert by_token["goc3-json"] == ["`.json`", "", "yes", ""]  # no case writer


# Formats written from values other than a network (geographic layers, PSS/E side files, display data).
NOT_NETWORK_TARGETS = {"geo-json", "powerworld-pwd", "psse-con", "psse-sub", "psse-mon"}
DISTRIBUTION_TARGETS = {"dss", "pmd-json", "bmopf-json", "bmopf-json@0.1.0", "bmopf-json@0.2.0"}


def test_the_registry_says_which_formats_a_network_is_written_to():
    """A network of the matching family is written to every format the registry says can be
    written, and refused as unwritable by every other one."""
    import kelvane._kelvane as native

    balanced = native._KelModule._parse_path(str(PROJECT / "tests" / "data" / "public" / "matpower" / "pglib_opf_case14_ieee.m"))
    feeder = native._KelModule._parse_path(str(PROJECT / "tests" / "data" / "dss" / "radial" / "radial.dss"))
    tokens = [t for t in format_table.registry_tokens() if t not in NOT_NETWORK_TARGETS]
    assert len(tokens) == 26
    for token in tokens:
        module = feeder if token in DISTRIBUTION_TARGETS else balanced
        try:
            module._emit_memory(token)
            written = True
        except kelvane.KelvaneError as error:
            assert error.code in ("REQUEST.FORMAT.WRITE_UNSUPPORTED", "REQUEST.EMIT.UNKNOWN_FORMAT"), (token, error)
            written = False
        assert written == kelvane.resolve_format(token)[3], token


def test_what_it_does_not_do_names_each_limit_and_left_out_check():
    text = section("What it does not do")
    items = [line for line in text.splitlines() if line.startswith("- ")]
    assert len(items) == 7
    for words in ("`lower_to_balanced()` works only on networks that are three-phase throughout",
                  "AMBIGUOUS_TERMINAL_MAP", "UNSUPPORTED_CONDUCTOR_SET", "UNSUPPORTED_TRANSFORMER",
                  "READ.DSS.GEOMETRY_UNRESOLVED", "`asymmetric_load`",
                  "integer-key and byte-key rules", "neutral position lies outside its conductors",
                  "neutral block is square", "magnetising branch of an OpenDSS transformer"):
        assert words in text


def test_usage_examples_pass_mypy_strict(tmp_path):
    # The blocks as one session, the way the run above executes them.
    program = tmp_path / "readme_usage.py"
    program.write_text("\n".join(usage_blocks()), encoding="utf-8")
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                             str(program)], cwd=tmp_path, capture_output=True, text=True, timeout=600,
                            env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT), "MYPYPATH": str(PACKAGE_ROOT)})
    assert result.returncode == 0, result.stdout + result.stderr


def test_demo_uses_only_public_names():
    tree = ast.parse((PROJECT / "examples" / "demo.py").read_text(encoding="utf-8"))
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            names = [alias.name for alias in node.names] + [getattr(node, "module", None) or ""]
            assert not any("_kelvane" in name for name in names), names
        if isinstance(node, ast.Attribute) and node.attr.startswith("_"):
            assert node.attr in ("__version__",), node.attr


def test_demo_runs(tmp_path):
    copy = tmp_path / "examples"
    copy.mkdir()
    for name in ("demo.py", "five_bus.m"):
        (copy / name).write_bytes((PROJECT / "examples" / name).read_bytes())
    result = subprocess.run([sys.executable, str(copy / "demo.py")], cwd=tmp_path, capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)}, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "wrote psse (canonical)" in result.stdout
    written = sorted(path.name for path in (tmp_path / "out").rglob("*") if path.is_file())
    assert written == ["five_bus.kel.json", "five_bus.m", "five_bus.raw"]
