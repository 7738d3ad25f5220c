"""Typed update objects, calculation updates and the classes of an update report."""

import pytest

import kelvane._kelvane as native

import numpy

LOAD = native.ComponentId("load", "L1")
GEN = native.ComponentId("generator", "G1")
BRANCH = native.ComponentId("branch", "B1")
TRANSFORMER = native.ComponentId("transformer", "T1")
SWITCH = native.ComponentId("switch", "S1")
OP = native.OperatingPointUpdate

SETTERS = [
    (OP.set_load_active_power, (LOAD, native.ActivePower.megawatts(1.0)), "load_active_power"),
    (OP.set_load_reactive_power, (LOAD, native.ReactivePower.vars(1.0)), "load_reactive_power"),
    (OP.set_generator_active_power, (GEN, native.ActivePower.watts(1.0)), "generator_active_power"),
    (OP.set_generator_reactive_power, (GEN, native.ReactivePower.megavars(1.0)), "generator_reactive_power"),
    (OP.set_generator_voltage_magnitude, (GEN, 1.02), "generator_voltage_magnitude"),
    (OP.set_generator_in_service, (GEN, False), "generator_in_service"),
    (OP.set_branch_in_service, (BRANCH, True), "branch_in_service"),
    (OP.set_transformer_tap_ratio, (TRANSFORMER, float("nan")), "transformer_tap_ratio"),
    (OP.set_transformer_phase_shift, (TRANSFORMER, -30), "transformer_phase_shift"),
    (OP.set_switch_closed, (SWITCH, numpy.bool_(True)), "switch_closed"),
]


@pytest.mark.parametrize("setter, arguments, field", SETTERS)
def test_operating_point_setters(setter, arguments, field):
    update = setter(*arguments)
    assert type(update) is OP
    assert update.field == field
    assert repr(update) == f'OperatingPointUpdate(field="{field}")'
    assert update != setter(*arguments)


def test_setter_signatures():
    assert OP.set_load_active_power.__text_signature__ == "(load, p, *, terminal=None)"
    assert OP.set_switch_closed.__text_signature__ == "(switch, closed)"
    assert native.NetworkUpdate.set_branch_thermal_rating.__text_signature__ == "(branch, rating, *, terminal=None)"


@pytest.mark.parametrize("terminal", [None, "", "t1"])
def test_terminal_forms_are_accepted(terminal):
    update = OP.set_load_active_power(LOAD, native.ActivePower.megawatts(2.0), terminal=terminal)
    assert update.field == "load_active_power"


def test_bool_arguments():
    assert OP.set_generator_in_service(GEN, numpy.bool_(False)).field == "generator_in_service"
    for refused in (1, 0, None, "true", numpy.int64(1)):
        with pytest.raises(TypeError):
            OP.set_generator_in_service(GEN, refused)


def test_arguments_are_converted_in_signature_order():
    with pytest.raises(TypeError) as caught:
        OP.set_load_active_power(1, 2, terminal=3)
    assert caught.value.__notes__ == ["while processing 'load'"]
    with pytest.raises(TypeError) as caught:
        OP.set_load_active_power(LOAD, 2, terminal=3)
    assert caught.value.__notes__ == ["while processing 'p'"]


def test_network_update():
    update = native.NetworkUpdate.set_branch_thermal_rating(
        BRANCH, native.ApparentPower.megavolt_amperes(100.0), terminal="from")
    assert update.field == "branch_thermal_rating"
    assert repr(update) == 'NetworkUpdate(field="branch_thermal_rating")'
    with pytest.raises(TypeError, match="'ActivePower' object is not an instance of 'ApparentPower'"):
        native.NetworkUpdate.set_branch_thermal_rating(BRANCH, native.ActivePower.megawatts(1.0))


def test_calculation_update():
    operating = native.CalculationUpdate(OP.set_generator_voltage_magnitude(GEN, 1.0))
    assert operating.data_role == "operating_point"
    assert repr(operating) == 'CalculationUpdate(data_role="operating_point")'
    network = native.CalculationUpdate(
        update=native.NetworkUpdate.set_branch_thermal_rating(BRANCH, native.ApparentPower.volt_amperes(5.0)))
    assert network.data_role == "network"
    assert str(network) == 'CalculationUpdate(data_role="network")'
    for refused in (operating, None, LOAD):
        with pytest.raises(TypeError) as caught:
            native.CalculationUpdate(refused)
        assert str(caught.value) == "CalculationUpdate takes an OperatingPointUpdate or NetworkUpdate"


def test_update_objects_are_read_only():
    update = OP.set_switch_closed(SWITCH, True)
    with pytest.raises(AttributeError):
        update.field = "other"
    with pytest.raises(AttributeError):
        update.component = SWITCH


def test_report_classes_are_defined():
    assert [name for name, value in vars(native.UpdateChange).items()
            if type(value).__name__ == "getset_descriptor"] == ["component_id", "field", "terminal"]
    assert [name for name, value in vars(native.UpdateReport).items()
            if type(value).__name__ == "getset_descriptor"] == ["changes", "connectivity_changed"]
    assert hasattr(native.UpdateReport, "__len__") and hasattr(native.UpdateReport, "__bool__")
