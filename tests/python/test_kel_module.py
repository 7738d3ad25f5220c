"""The module handle: class shape, and the argument and value checks of its builders.

No library service makes a handle from a case yet, so these tests cover what can be reached
without one: the class, its members and the failures that come before any handle is needed.
"""

import pytest

import kelvane._kelvane as native

KelModule = native._KelModule


def test_class_members():
    assert KelModule.__doc__ is None
    assert KelModule._copy.__text_signature__ == "($self)"
    assert KelModule._copy.__doc__ == "Clone this owner rooted module without serializing its value."
    assert KelModule._type_name.__doc__ == "Canonical structural type name; the wrapper exposes it as\n`KelModule.type_name`."
    assert KelModule.diagnostics.__doc__ == "The module's diagnostics, in encounter order."
    assert KelModule._from_time_series.__text_signature__ == "(values, time_points)"
    assert KelModule._time_series_get.__text_signature__ == "($self, index)"
    assert KelModule.from_balanced_network.__text_signature__ == "(network)"
    assert KelModule.as_balanced_network.__doc__.startswith("The balanced network value as a network handle")
    assert isinstance(vars(KelModule)["_from_time_series"], staticmethod)
    assert isinstance(vars(KelModule)["from_balanced_network"], staticmethod)


def test_time_series_of_nothing_is_refused():
    with pytest.raises(native.KelvaneDataError) as caught:
        KelModule._from_time_series([], [])
    assert caught.value.code == "VALIDATE.COLLECTION.EMPTY"
    assert str(caught.value) == (
        "VALIDATE.COLLECTION.EMPTY: a time series needs at least one value to infer its element type")


@pytest.mark.parametrize("values, time_points, error, message, note", [
    ((), [], TypeError, "'tuple' object is not an instance of 'list'", "values"),
    (None, [], TypeError, "'None' is not an instance of 'list'", "values"),
    ([], "ab", TypeError, "a str cannot be read as a sequence of items", "time_points"),
    ([], {"a": 1.0}, TypeError, "'dict' object is not an instance of 'Sequence'", "time_points"),
    ([], [["a", 1.0]], TypeError, "'list' object is not an instance of 'tuple'", "time_points"),
    ([], [("a",)], ValueError, "expected tuple of length 2, but got tuple of length 1", "time_points"),
    ([], [(1, 1.0)], TypeError, "'int' object is not an instance of 'str'", "time_points"),
    ([], [("a", "1")], TypeError, "must be real number, not str", "time_points"),
])
def test_time_series_argument_errors(values, time_points, error, message, note):
    with pytest.raises(error) as caught:
        KelModule._from_time_series(values, time_points)
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_time_series_values_must_be_handles():
    with pytest.raises(TypeError) as caught:
        KelModule._from_time_series([1], [("a", None)])
    assert str(caught.value) == "'int' object is not an instance of '_KelModule'"
    assert not hasattr(caught.value, "__notes__")


@pytest.mark.parametrize("seconds", [-1.0, float("nan"), float("inf"), 2.0 ** 64])
def test_time_point_durations_are_checked_before_the_values(seconds):
    with pytest.raises(ValueError) as caught:
        KelModule._from_time_series([], [('sa"y', seconds)])
    assert str(caught.value) == 'time point "sa\\"y" duration must be finite and nonnegative'


@pytest.mark.parametrize("label", ["", "x\0y"])
def test_time_point_labels_are_checked(label):
    with pytest.raises(native.KelvaneDataError) as caught:
        KelModule._from_time_series([], [(label, -0.0)])
    assert caught.value.code == "VALIDATE.TIME_POINT.INVALID_LABEL"


@pytest.mark.parametrize("network, message", [
    (None, "'None' is not an instance of '_BalancedNetwork'"),
    (native.ComponentId("bus", "1"), "'ComponentId' object is not an instance of '_BalancedNetwork'"),
])
def test_from_balanced_network_needs_a_network_handle(network, message):
    with pytest.raises(TypeError) as caught:
        KelModule.from_balanced_network(network)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while processing 'network'"]


def test_a_huge_reported_length_is_only_a_hint():
    class Claims(list):
        def __len__(self):
            return 2 ** 62

    with pytest.raises(native.KelvaneDataError) as caught:
        KelModule._from_time_series([], Claims([("a", 1.0)]))
    assert caught.value.code == "VALIDATE.COLLECTION.EMPTY"


@pytest.mark.parametrize("data, error, code, message", [
    (b"", native.KelvaneDataError, "READ.MODULE.INVALID", None),
    (b"\xef\xbb\xbf", native.KelvaneDataError, "READ.MODULE.INVALID", None),
    (b'{"a": 1,\xff}', native.KelvaneDataError, "READ.MODULE.INVALID",
     "READ.MODULE.INVALID: Kelvane IR is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 8"),
    (b'{"schema": "kel-ir", "version": 3}', native.KelvaneError, "READ.MODULE.UNSUPPORTED",
     "READ.MODULE.UNSUPPORTED: unsupported stored module `kel-ir` version 3: "
     "upgrade Kelvane to a release that supports this later IR version"),
])
def test_documents_that_cannot_be_read(data, error, code, message):
    with pytest.raises(error) as caught:
        KelModule._deserialize_memory(data)
    assert type(caught.value) is error
    assert caught.value.code == code
    if message is not None:
        assert str(caught.value) == message


def test_document_paths(tmp_path):
    missing = tmp_path / "missing.kel.json"
    with pytest.raises(FileNotFoundError) as caught:
        KelModule._deserialize_path(str(missing))
    assert caught.value.filename == str(missing) and caught.value.errno == 2
    assert not hasattr(caught.value, "code")
    with pytest.raises(native.KelvaneError) as caught:
        KelModule._deserialize_path(str(tmp_path))
    assert caught.value.code == "REQUEST.SOURCE.DIRECTORY_REQUIRED"
    with pytest.raises(native.KelvaneError) as caught:
        KelModule._deserialize_path("")
    assert caught.value.code == "REQUEST.SOURCE.INVALID_PATH"


@pytest.mark.parametrize("call, parameter", [
    (lambda: KelModule._deserialize_memory(bytearray(b"{}")), "data"),
    (lambda: KelModule._deserialize_memory(memoryview(b"{}")), "data"),
    (lambda: KelModule._deserialize_path(b"/tmp/x.kel.json"), "path"),
])
def test_document_argument_types(call, parameter):
    with pytest.raises(TypeError) as caught:
        call()
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_document_method_signatures():
    assert KelModule._serialize_path.__text_signature__ == "($self, path)"
    assert KelModule._serialize_memory.__text_signature__ == "($self)"
    assert KelModule._deserialize_path.__text_signature__ == "(path)"
    assert KelModule._deserialize_memory.__text_signature__ == "(data)"
