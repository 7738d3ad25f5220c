"""Exception classes and the mapping of library failures onto them."""

import os
import socket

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
