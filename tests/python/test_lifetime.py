"""Instances give back every reference they take: class objects' counts return to where they were."""

import gc
import sys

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
