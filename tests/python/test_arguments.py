"""Argument matching and conversion errors: the interpreter-style messages and the parameter note."""

import pytest

import kelvane._kelvane as native

CID = native.ComponentId("load", "1")
P = native.ActivePower.megawatts(1.0)


@pytest.mark.parametrize("call, message", [
    (lambda: native.parse_geo("a", "b", "c"),
     "parse_geo() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: native.ComponentId("a", "b", "c"),
     "ComponentId.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: native.resolve_format("a", "b"),
     "resolve_format() takes 1 positional arguments but 2 were given"),
    (lambda: native.ComponentId("a", component_type="b"),
     "ComponentId.__new__() got multiple values for argument 'component_type'"),
    (lambda: native.ComponentId("a", "b", colour="red"),
     "ComponentId.__new__() got an unexpected keyword argument 'colour'"),
    (lambda: native.ComponentId(),
     "ComponentId.__new__() missing 2 required positional arguments: 'component_type' and 'local_id'"),
    (lambda: native.ComponentId(local_id="1"),
     "ComponentId.__new__() missing 1 required positional argument: 'component_type'"),
    (lambda: native.classify_json_text(),
     "classify_json_text() missing 1 required positional argument: 'text'"),
    (lambda: native.ActivePower.watts(),
     "ActivePower.watts() missing 1 required positional argument: 'value'"),
    (lambda: native.OperatingPointUpdate.set_load_active_power(CID, P, None),
     "OperatingPointUpdate.set_load_active_power() takes 2 positional arguments but 3 were given"),
    (lambda: native.NetworkUpdate.set_branch_thermal_rating(rating=None),
     "NetworkUpdate.set_branch_thermal_rating() missing 1 required positional argument: 'branch'"),
])
def test_argument_matching_messages(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message
    assert not hasattr(caught.value, "__notes__")


def test_three_missing_names_are_listed_with_commas():
    # No function of the module has three required parameters; two is the most.
    with pytest.raises(TypeError, match=r"missing 2 required positional arguments: 'generator' and 'vm_pu'"):
        native.OperatingPointUpdate.set_generator_voltage_magnitude()


@pytest.mark.parametrize("call, message, parameter", [
    (lambda: native.classify_json_text(b"{}"), "'bytes' object is not an instance of 'str'", "text"),
    (lambda: native.ComponentId("bus", 7), "'int' object is not an instance of 'str'", "local_id"),
    (lambda: native.ComponentId(None, "7"), "'None' is not an instance of 'str'", "component_type"),
    (lambda: native.ActivePower.watts("1"), "must be real number, not str", "value"),
    (lambda: native.OperatingPointUpdate.set_generator_in_service(CID, 1),
     "'int' object is not an instance of 'bool'", "in_service"),
    (lambda: native.OperatingPointUpdate.set_load_active_power(CID, 1.0),
     "'float' object is not an instance of 'ActivePower'", "p"),
    (lambda: native.OperatingPointUpdate.set_load_active_power(CID, native.ReactivePower.vars(1.0)),
     "'ReactivePower' object is not an instance of 'ActivePower'", "p"),
    (lambda: native.OperatingPointUpdate.set_load_active_power("load/1", P),
     "'str' object is not an instance of 'ComponentId'", "load"),
    (lambda: native.OperatingPointUpdate.set_load_active_power(CID, P, terminal=3),
     "'int' object is not an instance of 'str'", "terminal"),
])
def test_conversion_errors_carry_a_note(call, message, parameter):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_overflow_keeps_the_interpreters_exception():
    with pytest.raises(OverflowError) as caught:
        native.ActivePower.megawatts(10 ** 400)
    assert caught.value.__notes__ == ["while processing 'value'"]


def test_text_that_cannot_be_encoded():
    with pytest.raises(UnicodeEncodeError) as caught:
        native.resolve_format("\ud800")
    assert caught.value.__notes__ == ["while processing 'name'"]


def test_keyword_arguments_match_by_name():
    assert native.ComponentId(local_id="7", component_type="bus") == native.ComponentId("bus", "7")
    assert native.resolve_format(name="m") == native.resolve_format("m")
