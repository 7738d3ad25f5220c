"""Instances give back every reference they take: class objects' counts return to where they were."""

import gc
import sys
from pathlib import Path

import pytest

import kelvane._kelvane as native

CID = native.ComponentId("load", "L1")


def make_objects():
    objects = [
        native.ComponentId("bus", "7"),
        native.ActivePower.megawatts(1.0),
        native.ReactivePower.vars(2.0),
        native.OperatingPointUpdate.set_load_active_power(CID, native.ActivePower.watts(3.0), terminal="t"),
        native.NetworkUpdate.set_branch_thermal_rating(CID, native.ApparentPower.volt_amperes(4.0)),
    ]
    objects.append(native.CalculationUpdate(objects[3]))
    return objects


def fail_repeatedly():
    for call in (lambda: native.ComponentId("", "x"), lambda: native.parse_geo("x"),
                 lambda: native.ComponentId(1, 2), lambda: native.ActivePower.watts("x"),
                 lambda: native._KelModule._from_time_series([], [("a", None)])):
        try:
            call()
        except Exception:
            pass


@pytest.mark.parametrize("action", [make_objects, fail_repeatedly])
def test_class_reference_counts_are_stable(action):
    classes = [getattr(native, name) for name in native.__all__ if isinstance(getattr(native, name), type)]
    action()
    gc.collect()
    before = [sys.getrefcount(cls) for cls in classes]
    for _ in range(200):
        action()
    gc.collect()
    after = [sys.getrefcount(cls) for cls in classes]
    assert after == before


class Bytes(bytes):
    pass


FEEDER = (Path(__file__).parent.parent / "data" / "pmd" / "feeder.json").read_bytes()


def document_of(data):
    module = native._KelModule._parse_memory(data, "case.json")
    text = module._serialize_memory()["artifacts"][0]["data"]
    return text.encode() if isinstance(text, str) else bytes(text)


@pytest.mark.parametrize("read, data", [
    ("parse", FEEDER),
    ("parse", Bytes(FEEDER)),
    ("parse", b'{"data_model": "ENGINEERING", "bus": {"b1": {"terminals": [1,]}}}'),
    ("deserialize", document_of(FEEDER)),
    ("deserialize", Bytes(document_of(FEEDER))),
    ("deserialize", document_of(FEEDER)[:-40]),
], ids=["parse", "parse-bytes-subclass", "parse-malformed", "deserialize", "deserialize-bytes-subclass",
        "deserialize-truncated"])
def test_read_bytes_are_held_as_long_as_the_module_and_no_longer(read, data):
    """A read takes the caller's bytes where they lie: the module it makes holds them (in place of a
    copy) until it ends, a refused read lets them go at once, and what was read does not depend on
    the caller keeping them."""
    call = native._KelModule._parse_memory if read == "parse" else native._KelModule._deserialize_memory
    arguments = (data, "case.json") if read == "parse" else (data,)
    baseline = sys.getrefcount(data)
    try:
        module = call(*arguments)
    except native.KelvaneError:
        module = None
    gc.collect()
    if module is None:
        assert sys.getrefcount(data) == baseline
        return
    text = module._serialize_memory()["artifacts"][0]["data"]
    del module
    gc.collect()
    assert sys.getrefcount(data) == baseline
    # A read of bytes nobody else holds gives the same module, and stays whole after the call.
    again = call(bytes(data), *arguments[1:])
    gc.collect()
    assert again._serialize_memory()["artifacts"][0]["data"] == text
