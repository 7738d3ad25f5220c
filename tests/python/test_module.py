"""The native module: its 49 attributes in order, its functions, re-import and other interpreters."""

import importlib
import inspect
import sys

import pytest

import kelvane
import kelvane._kelvane as native

EXPECTED_ALL = [
    "__version__", "KelvaneError", "KelvaneParseError", "KelvaneDataError", "PanicException",
    "PANIC_CODE", "_BalancedNetwork", "parse_display", "_MulticonductorNetwork", "_KelModule",
    "ComponentId", "ScucStartupCostAdjustment", "ScucStartupLimit", "ScucEnergyRequirement",
    "ScucInitialCommitment", "ScucRampLimits", "ScucReserveLimits", "ScucReactiveCapability",
    "ScucEnergyCostBlock", "ScucReserveCosts", "ScucDevicePeriod", "ScucDevice", "ScucShunt",
    "ScucBranchSwitchingCost", "ScucTransformerControl", "ScucActiveReserveZone",
    "ScucReactiveReserveZone", "ScucContingency", "ScucViolationCosts", "ScucInputs", "Residuals",
    "ScucNetworkOutputs", "ScucDeviceOutputs", "ActivePower", "ReactivePower", "ApparentPower",
    "OperatingPointUpdate", "NetworkUpdate", "CalculationUpdate", "UpdateChange", "UpdateReport",
    "Diagnostic", "SourceSpan", "versions_json", "classify_json_text", "json_classes",
    "resolve_format", "parse_geo", "_has_gridfm",
]
CLASS_NAMES = [name for name in EXPECTED_ALL if isinstance(getattr(native, name), type)
               and not issubclass(getattr(native, name), BaseException)]
FUNCTIONS = {
    "parse_display": "(path, from_=None)",
    "versions_json": "()",
    "classify_json_text": "(text)",
    "json_classes": "()",
    "resolve_format": "(name)",
    "parse_geo": "(text, name_hint=None)",
}


def test_attributes_in_registration_order():
    assert native.__all__ == EXPECTED_ALL
    assert list(vars(native))[-len(EXPECTED_ALL):] == EXPECTED_ALL
    assert len(CLASS_NAMES) == 36


def test_constants():
    assert native.__doc__ == ""
    assert native.__version__ == "0.11.4"
    assert native.PANIC_CODE == "BIND.PY.PANIC"
    assert native._has_gridfm is True
    assert kelvane.__version__ == native.__version__
    for name in native.__all__:
        assert getattr(kelvane, name) is getattr(native, name)


def test_extension_is_built_for_the_stable_abi():
    assert native.__file__.endswith(".abi3.so")


@pytest.mark.parametrize("name, signature", FUNCTIONS.items())
def test_functions_are_bound_to_the_module(name, signature):
    function = getattr(native, name)
    assert function.__self__ is native
    assert function.__module__ == native.__name__
    assert function.__text_signature__ == signature
    assert str(inspect.signature(function)) == signature
    assert "\n--\n" not in function.__doc__


def test_function_docstrings():
    assert native.classify_json_text.__doc__.splitlines()[0] == (
        "Classify top level JSON markers. Returns `(status, domain, format)`.")
    assert native.resolve_format.__doc__ == (
        "Resolve a format alias to `(token, extension, is_directory, can_emit)`.")
    assert native.parse_geo.__doc__.splitlines()[1] == (
        'CSV/JSON records, GeoJSON): returns `{"geojson": <canonical form>,')
    assert native.versions_json.__doc__.startswith("Release and schema identity for this build.\n\n")


@pytest.mark.parametrize("name", ["versions_json", "json_classes"])
def test_functions_without_arguments_refuse_one(name):
    with pytest.raises(TypeError, match="takes no arguments"):
        getattr(native, name)(1)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_objects(name):
    cls = getattr(native, name)
    assert cls.__module__ == "kelvane._kelvane"
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert cls.__bases__ == (object,)


def test_reimport_binds_the_same_classes():
    first = sys.modules.pop("kelvane._kelvane")
    try:
        second = importlib.import_module("kelvane._kelvane")
        assert second is not first
        assert second.__all__ is not first.__all__
        assert second.__all__ == first.__all__
        for name in ("KelvaneError", "PanicException", "_KelModule", "ComponentId", "Diagnostic"):
            assert getattr(second, name) is getattr(first, name)
        assert second.versions_json is not first.versions_json
        assert second.versions_json.__self__ is second
    finally:
        sys.modules["kelvane._kelvane"] = first


def test_another_interpreter_cannot_import_the_module():
    interpreters = pytest.importorskip("_xxsubinterpreters", reason="this Python has no subinterpreter module")
    interpreter = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError"):
            interpreters.run_string(interpreter, "import kelvane._kelvane")
    finally:
        interpreters.destroy(interpreter)
    assert native.ComponentId("bus", "1") == native.ComponentId("bus", "1")
