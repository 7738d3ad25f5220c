"""The native module loads through multi-phase initialisation and publishes its identity."""

import importlib
import sys

import kelvane
import kelvane._kelvane as native


def test_version_and_public_names():
    assert native.__version__ == "0.11.4"
    assert native.__all__[0] == "__version__"
    assert native.__doc__ == ""
    assert kelvane.__version__ == native.__version__
    for name in native.__all__:
        assert getattr(kelvane, name) is getattr(native, name)


def test_extension_is_built_for_the_stable_abi():
    assert native.__file__.endswith(".abi3.so")


def test_reimport_creates_a_fresh_module_object():
    first = sys.modules.pop("kelvane._kelvane")
    try:
        second = importlib.import_module("kelvane._kelvane")
        assert second is not first
        assert second.__all__ is not first.__all__
        assert second.__version__ == first.__version__
    finally:
        sys.modules["kelvane._kelvane"] = first
