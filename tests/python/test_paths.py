"""Path arguments: a NUL character is refused before any file is touched, as Python's `os` refuses it."""

import os
import pathlib

import pytest

import kelvane._kelvane as native

K = native._KelModule
CASE = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"


@pytest.fixture
def folder(tmp_path):
    """A folder whose files a truncated path would reach: a case, a module document and a display file."""
    (tmp_path / "case.m").write_bytes(CASE.read_bytes())
    handle = K._parse_path(str(tmp_path / "case.m"))
    handle._serialize_path(str(tmp_path / "doc.kel.json"))
    (tmp_path / "view.pwd").write_bytes(b"display")
    return tmp_path


# Each call gets the folder and a handle; the part before the NUL names an existing file, or the
# file a writer would create if the path were cut at the NUL.
@pytest.mark.parametrize("call", [
    pytest.param(lambda folder, handle: K._parse_path(f"{folder}/case.m\0.raw"), id="_parse_path"),
    pytest.param(lambda folder, handle: K._parse_path(path=f"{folder}/case.m\0", format="matpower"),
                 id="_parse_path-format"),
    pytest.param(lambda folder, handle: handle._emit_path("matpower", f"{folder}/out\0.m"), id="_emit_path"),
    pytest.param(lambda folder, handle: handle._emit_path("no-such-format", f"{folder}/out\0.m"),
                 id="_emit_path-before-the-format-is-resolved"),
    pytest.param(lambda folder, handle: handle._serialize_path(f"{folder}/out\0.kel.json"), id="_serialize_path"),
    pytest.param(lambda folder, handle: K._deserialize_path(f"{folder}/doc.kel.json\0"), id="_deserialize_path"),
    pytest.param(lambda folder, handle: native.parse_display(f"{folder}/view.pwd\0.pwd"), id="parse_display"),
    pytest.param(lambda folder, handle: native.parse_display(f"{folder}/view.pwd\0", from_="no-such"),
                 id="parse_display-before-the-format-is-checked"),
])
def test_a_nul_in_a_path_is_refused_before_any_file_is_touched(folder, call):
    handle = K._parse_path(str(folder / "case.m"))
    before = {path.name: path.read_bytes() for path in folder.iterdir()}
    with pytest.raises(ValueError) as expected:
        os.stat(f"{folder}/case.m\0")
    with pytest.raises(ValueError) as caught:
        call(folder, handle)
    assert type(caught.value) is ValueError
    assert str(caught.value) == str(expected.value) == "embedded null byte"
    assert not hasattr(caught.value, "code")
    assert caught.value.__notes__ == ["while processing 'path'"]
    assert {path.name: path.read_bytes() for path in folder.iterdir()} == before


def test_paths_without_a_nul_still_work(folder):
    handle = K._parse_path(str(folder / "case.m"))
    report = handle._emit_path("matpower", str(folder / "out.m"))
    assert report["artifacts"][0]["path"] == str(folder / "out.m")
    assert repr(K._deserialize_path(str(folder / "doc.kel.json"))) == repr(handle)
