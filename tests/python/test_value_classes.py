"""The value classes: construction rules, attributes, text forms, equality and hashing."""

import os
import subprocess
import sys
import weakref

import pytest

import kelvane._kelvane as native

REFUSED = ["_BalancedNetwork", "_MulticonductorNetwork", "_KelModule", "Diagnostic", "SourceSpan",
           "ActivePower", "ReactivePower", "ApparentPower", "OperatingPointUpdate", "NetworkUpdate",
           "UpdateChange", "UpdateReport", "Residuals", "ScucInputs", "ScucDevice", "ScucShunt"]


@pytest.mark.parametrize("name", REFUSED)
def test_classes_without_constructor(name):
    cls = getattr(native, name)
    with pytest.raises(TypeError) as caught:
        cls(1.0, 2, 3)
    assert str(caught.value) == f"cannot create 'kelvane._kelvane.{name}' instances"


@pytest.mark.parametrize("name", ["Diagnostic", "ComponentId", "ActivePower", "_KelModule", "ScucDevice"])
def test_classes_cannot_be_subclassed(name):
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (getattr(native, name),), {})


def test_class_objects_accept_attributes_instances_do_not():
    native.Diagnostic.extra_marker = 1
    del native.Diagnostic.extra_marker
    identity = native.ComponentId("bus", "7")
    with pytest.raises(AttributeError):
        identity.colour = "red"
    with pytest.raises(AttributeError):
        identity.local_id = "8"
    with pytest.raises(TypeError):
        weakref.ref(identity)


def test_class_docstrings():
    assert native.ComponentId.__doc__ == ""
    assert native.ComponentId.__text_signature__ == "(component_type, local_id)"
    assert native.CalculationUpdate.__text_signature__ == "(update)"
    assert native.Diagnostic.__doc__.startswith("One coded, user facing finding from a parse")
    assert native.SourceSpan.__doc__.endswith("sources.")
    assert native._BalancedNetwork.__doc__.splitlines()[3] == ""
    assert native._MulticonductorNetwork.__doc__.startswith("Low-level handle")
    for name in ("_KelModule", "ScucShunt", "Residuals", "ActivePower", "UpdateReport"):
        assert getattr(native, name).__doc__ is None


def test_diagnostic_and_span_attributes():
    getters = [name for name, value in vars(native.Diagnostic).items() if type(value).__name__ == "getset_descriptor"]
    assert getters == ["code", "severity", "message", "id", "target", "suggested_action", "related", "spans",
                       "details"]
    assert native.Diagnostic.severity.__doc__ == '`"error"`, `"warning"`, `"remark"`, or `"note"`.'
    assert native.Diagnostic.code.__doc__ is None
    assert native.Diagnostic.details.__doc__ == "Free form structured detail, or `None` when the finding carries none."
    assert native.Diagnostic.__hash__ is None and native.SourceSpan.__hash__ is None
    spans = [name for name, value in vars(native.SourceSpan).items() if type(value).__name__ == "getset_descriptor"]
    assert spans == ["source", "byte_start", "byte_end"]


# --- ComponentId ---

def test_component_id_forms():
    identity = native.ComponentId("bus", "7")
    assert identity.component_type == "bus" and identity.local_id == "7"
    assert str(identity) == "bus/7"
    assert repr(identity) == 'ComponentId(component_type="bus", local_id="7")'
    assert str(native.ComponentId("a", "b/c")) == "a/b/c"


@pytest.mark.parametrize("text, shown", [
    ('say "hi"\n', r'"say \"hi\"\n"'),
    ("tab\tcr\r", r'"tab\tcr\r"'),
    ("back\\slash", r'"back\\slash"'),
    ("it's", '"it\'s"'),
    ("bell\x07", r'"bell\u{7}"'),
    ("del\x7f", r'"del\u{7f}"'),
    ("é ünïcode 日本", '"é ünïcode 日本"'),
    ("e\u0301", r'"e\u{301}"'),
    ("nbsp\u00a0", r'"nbsp\u{a0}"'),
    ("soft\u00adhyphen", r'"soft\u{ad}hyphen"'),
    ("line\u2028sep", r'"line\u{2028}sep"'),
    ("emoji 😀", '"emoji 😀"'),
])
def test_component_id_repr_quotes_with_escapes(text, shown):
    assert repr(native.ComponentId("t", text)) == f'ComponentId(component_type="t", local_id={shown})'


def test_component_id_equality_and_hash():
    a, b, c = native.ComponentId("bus", "7"), native.ComponentId("bus", "7"), native.ComponentId("bus", "8")
    assert a == b and not (a != b) and a != c
    assert hash(a) == hash(b)
    assert {a: 1}[b] == 1 and len({a, b, c}) == 2
    assert (a == 7) is False and (a != "bus/7") is True
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        a >= b


def test_component_id_hash_is_fixed_zero_key_siphash13():
    # The interpreter's own bytes hash is SipHash-1-3; with PYTHONHASHSEED=0 its key is all zero.
    identities = [("bus", "7"), ("generator", "g-1"), ("x", "y" * 40), ("日本", "é")]
    payloads = [t.encode() + b"\xff" + l.encode() + b"\xff" for t, l in identities]
    script = f"print([hash(p) for p in {payloads!r}])"
    expected = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                              env={**os.environ, "PYTHONHASHSEED": "0"}).stdout.strip()
    assert str([hash(native.ComponentId(t, l)) for t, l in identities]) == expected


@pytest.mark.parametrize("component_type, local_id", [
    ("", "7"), ("bus", ""), ("bus", "x" * 65_537), ("bu\0s", "7"), ("bus", "7\0"),
])
def test_component_id_refuses_invalid_parts(component_type, local_id):
    with pytest.raises(native.KelvaneDataError) as caught:
        native.ComponentId(component_type, local_id)
    assert caught.value.code == "VALIDATE.COMPONENT.INVALID_ID"


def test_component_id_accepts_parts_at_the_bound():
    identity = native.ComponentId("x" * 65_536, "é" * 32_768)
    assert len(identity.component_type) == 65_536


def test_component_id_accepts_str_subclasses():
    class Name(str):
        pass
    assert native.ComponentId(Name("bus"), Name("7")) == native.ComponentId("bus", "7")


# --- Power quantities ---

@pytest.mark.parametrize("make, value, unit, text", [
    (native.ActivePower.megawatts, 1.5, "megawatts", "ActivePower.megawatts(1.5)"),
    (native.ActivePower.megawatts, 2, "megawatts", "ActivePower.megawatts(2.0)"),
    (native.ActivePower.watts, True, "watts", "ActivePower.watts(1.0)"),
    (native.ActivePower.watts, 1e16, "watts", "ActivePower.watts(1e16)"),
    (native.ActivePower.watts, 0.00001, "watts", "ActivePower.watts(1e-5)"),
    (native.ActivePower.watts, 0.0001, "watts", "ActivePower.watts(0.0001)"),
    (native.ActivePower.watts, 2.5e-5, "watts", "ActivePower.watts(2.5e-5)"),
    (native.ActivePower.watts, 9999999999999998.0, "watts", "ActivePower.watts(9999999999999998.0)"),
    (native.ActivePower.watts, 123456.789, "watts", "ActivePower.watts(123456.789)"),
    (native.ActivePower.watts, -1.2345e20, "watts", "ActivePower.watts(-1.2345e20)"),
    (native.ActivePower.watts, 5e-324, "watts", "ActivePower.watts(5e-324)"),
    (native.ActivePower.watts, -0.0, "watts", "ActivePower.watts(-0.0)"),
    (native.ActivePower.watts, 0.1, "watts", "ActivePower.watts(0.1)"),
    (native.ReactivePower.vars, -20, "vars", "ReactivePower.vars(-20.0)"),
    (native.ReactivePower.megavars, float("-inf"), "megavars", "ReactivePower.megavars(-inf)"),
    (native.ApparentPower.volt_amperes, float("nan"), "volt_amperes", "ApparentPower.volt_amperes(NaN)"),
    (native.ApparentPower.megavolt_amperes, float("inf"), "megavolt_amperes", "ApparentPower.megavolt_amperes(inf)"),
])
def test_quantities(make, value, unit, text):
    quantity = make(value)
    assert quantity.unit == unit
    assert type(quantity.value) is float
    if value == value:
        assert quantity.value == float(value)
    assert repr(quantity) == text and str(quantity) == text


def test_quantities_compare_by_identity():
    first, second = native.ActivePower.megawatts(1.5), native.ActivePower.megawatts(1.5)
    assert first != second and first == first
    assert first.value == 1.5


def test_quantity_constructors_accept_index_objects_and_keywords():
    class Index:
        def __index__(self):
            return 3
    assert native.ReactivePower.megavars(Index()).value == 3.0
    assert native.ApparentPower.volt_amperes(value=4).value == 4.0


@pytest.mark.parametrize("cls, units", [
    (native.ActivePower, ("watts", "megawatts")),
    (native.ReactivePower, ("vars", "megavars")),
    (native.ApparentPower, ("volt_amperes", "megavolt_amperes")),
])
def test_quantity_constructor_signatures(cls, units):
    for unit in units:
        assert getattr(cls, unit).__text_signature__ == "(value)"
