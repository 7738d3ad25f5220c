"""Typed update batches applied to modules: dispatch by value kind, atomicity, reports, history entries,
collection entries and bus load allocation, on the fixtures of tests/data/updates."""

import json
import math
import pathlib

import pytest

import kelvane
import kelvane._kelvane as native

K = native._KelModule
OP = native.OperatingPointUpdate
NU = native.NetworkUpdate
CU = native.CalculationUpdate
MW = native.ActivePower.megawatts
UPDATES = pathlib.Path(__file__).resolve().parents[1] / "data" / "updates"


def load(name):
    return K._deserialize_path(str(UPDATES / name))


def doc(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])


def cid(kind, local):
    return native.ComponentId(kind, local)


def load_p(local, power, **kw):
    return OP.set_load_active_power(cid("load", local), power, **kw)


def branch_out(local):
    return OP.set_branch_in_service(cid("branch", local), False)


def network_of(module):
    return doc(module)["value"]["data"]


def history_ids(module):
    return [entry["id"] for entry in doc(module)["history"]]


def raises_coded(code, message, call, *args, **kwargs):
    with pytest.raises(kelvane.KelvaneError) as raised:
        call(*args, **kwargs)
    assert raised.value.code == code
    assert str(raised.value) == f"{code}: {message}"


# --- Balanced networks: reports, history, atomicity ---


def test_load_update_report_and_history():
    module = load("five_bus.json")
    before = module._serialize_memory()["artifacts"][0]["data"]
    report = module._apply_updates([load_p("L1", native.ActivePower.watts(150_000_000))])
    assert len(report) == 0 and not report and report.connectivity_changed is False
    assert module._serialize_memory()["artifacts"][0]["data"] == before

    report = module._apply_updates([load_p("L1", MW(5))])
    assert len(report) == 1
    (change,) = report.changes
    assert (change.component_id.component_type, change.component_id.local_id) == ("load", "L1")
    assert change.field == "load_active_power" and change.terminal is None
    assert repr(report) == "UpdateReport(changes=1, connectivity_changed=false)"
    written = doc(module)
    entry = written["history"][-1]
    assert (entry["id"], entry["kind"], entry["name"]) == ("apply-updates", "edit", "apply_updates")
    assert list(entry["parameters"]) == ["changes", "connectivity_changed", "updates"]
    assert entry["parameters"]["changes"] == [
        {"component_id": {"component_type": "load", "local_id": "L1"}, "field": "load_active_power"}]
    assert entry["parameters"]["updates"] == [
        {"field": "load_active_power", "load": {"component_type": "load", "local_id": "L1"},
         "p": {"unit": "megawatts", "value": 5.0}, "terminal": None}]
    assert written["producer"]["name"] == "kelvane"
    assert written["value"]["data"]["loads"][0]["p"] == 5.0


@pytest.mark.parametrize("updates, code, message", [
    ([load_p("L1", MW(1)), load_p("L1", MW(1))], "VALIDATE.UPDATE.DUPLICATE_FIELD",
     "the batch assigns load/L1 LoadActivePower more than once"),
    ([load_p("loads:12", MW(1))], "VALIDATE.UPDATE.STABLE_ID_REQUIRED",
     "`loads:12` is a table row spelling; assign a persistent component identity first"),
    ([OP.set_load_active_power(cid("Load", "L1"), MW(1))], "VALIDATE.UPDATE.COMPONENT_TYPE",
     "Load/L1 has component type `Load`; this field requires `load`"),
    ([load_p("L1", MW(2)), load_p("LA", MW(3)), load_p("nope", MW(1))], "VALIDATE.UPDATE.COMPONENT_UNKNOWN",
     "the target contains no component `load/nope`"),
    ([load_p("L1", MW(1), terminal="1")], "VALIDATE.UPDATE.FIELD_UNSUPPORTED",
     "a balanced load active power update does not name a terminal"),
    ([load_p("L1", MW(math.nan))], "VALIDATE.UPDATE.VALUE_INVALID", "active power must be finite"),
])
def test_refused_batches_leave_the_module_unchanged(updates, code, message):
    module = load("five_bus.json")
    before = module._serialize_memory()["artifacts"][0]["data"]
    with pytest.raises(kelvane.KelvaneDataError) as raised:
        module._apply_updates(updates)
    assert raised.value.code == code
    assert message in str(raised.value)
    assert module._serialize_memory()["artifacts"][0]["data"] == before


@pytest.mark.parametrize("branch, connectivity", [("P1", False), ("R1", True)])
def test_connectivity_follows_the_islands(branch, connectivity):
    module = load("five_bus.json")
    report = module._apply_updates([branch_out(branch)])
    assert len(report) == 1 and report.connectivity_changed is connectivity
    assert doc(module)["history"][-1]["parameters"]["connectivity_changed"] is connectivity


def test_history_ids_fill_gaps_and_the_entry_limit_refuses():
    module = load("five_bus.json")
    for value in (5, 6, 7):
        module._apply_updates([load_p("L1", MW(value))])
    assert history_ids(module) == ["apply-updates", "apply-updates-2", "apply-updates-3"]

    written = doc(module)
    written["history"] = [entry for entry in written["history"] if entry["id"] != "apply-updates-2"]
    gapped = K._deserialize_memory(json.dumps(written).encode())
    gapped._apply_updates([load_p("L1", MW(8))])
    assert history_ids(gapped)[-1] == "apply-updates-2"

    written = doc(load("five_bus.json"))
    entry = {"id": "x", "kind": "edit", "name": "n", "parameters": {}, "assumptions": [], "losses": []}
    written["history"] = [dict(entry, id=f"h{i}") for i in range(65_536)]
    full = K._deserialize_memory(json.dumps(written).encode())
    with pytest.raises(kelvane.KelvaneError) as raised:
        full._apply_updates([load_p("L1", MW(9))])
    assert raised.value.code == "REQUEST.RECORD.TOO_LARGE"
    assert "the module already holds the maximum 65536 history entries" in str(raised.value)
    assert network_of(full)["loads"][0]["p"] == 150.0


def test_network_updates_and_dispatch_refusals():
    module = load("five_bus.json")
    rating = NU.set_branch_thermal_rating(cid("branch", "P1"), native.ApparentPower.volt_amperes(150e6))
    report = module._apply_updates([rating])
    assert len(report) == 1 and not report.connectivity_changed
    assert network_of(module)["branches"][0]["rate_a"] == 150.0
    assert doc(module)["history"][-1]["parameters"]["updates"][0]["rating"] == {"unit": "volt_amperes",
                                                                                "value": 150000000.0}
    with pytest.raises(TypeError, match="^CalculationUpdate cannot be applied to kelvane.BalancedNetwork$"):
        module._apply_updates([CU(rating)])


@pytest.mark.parametrize("updates, message", [
    (5, "updates must be an iterable of typed updates"),
    (None, "updates must be an iterable of typed updates"),
    ("ab", "typed updates must be OperatingPointUpdate, NetworkUpdate, or CalculationUpdate values"),
    ([load_p("L1", MW(1)), NU.set_branch_thermal_rating(cid("branch", "P1"), native.ApparentPower.megavolt_amperes(1))],
     "one update batch cannot mix update classes"),
])
def test_batches_that_cannot_be_read(updates, message):
    module = load("five_bus.json")
    with pytest.raises(TypeError) as raised:
        module._apply_updates(updates)
    assert str(raised.value) == message
    assert module._apply_updates([]).connectivity_changed is False


def test_the_iterator_runs_inside_the_exclusive_borrow():
    module = load("five_bus.json")

    def updates():
        module._type_name
        yield load_p("L1", MW(1))

    with pytest.raises(RuntimeError):
        module._apply_updates(updates())
    assert network_of(module)["loads"][0]["p"] == 150.0


def test_calculation_batches_rebuild_the_instance():
    instance = load("five_bus.json")._to_ac_pf_instance()
    rating = NU.set_branch_thermal_rating(cid("branch", "P1"), native.ApparentPower.megavolt_amperes(90))
    with pytest.raises(TypeError, match="^NetworkUpdate cannot be applied to kelvane.AcPfInstance$"):
        instance._apply_updates([rating])
    with pytest.raises(TypeError, match="^OperatingPointUpdate cannot be applied to kelvane.AcPfInstance$"):
        instance._apply_updates([branch_out("R1")])
    report = instance._apply_updates([CU(rating), CU(branch_out("R1"))])
    assert len(report) == 2 and report.connectivity_changed
    entry = doc(instance)["history"][-1]
    assert [u["data_role"] for u in entry["parameters"]["updates"]] == ["network", "operating_point"]
    assert instance._type_name == "kelvane.AcPfInstance"

    opf = load("five_bus.json")._to_dc_opf_instance()
    with pytest.raises(kelvane.KelvaneError) as raised:
        opf._apply_updates([CU(OP.set_generator_in_service(cid("generator", "G1"), False))])
    assert raised.value.code == "BUILD.INSTANCE.NO_GENERATORS"


# --- Operating points and collections ---


def test_balanced_point_updates_write_the_point_only():
    point = load("five_bus_point.json")
    report = point._apply_updates([OP.set_load_reactive_power(cid("load", "LA"), native.ReactivePower.megavars(3)),
                                   load_p("L1", MW(150))])
    assert len(report) == 1
    quantities = doc(point)["value"]["data"]["quantities"]
    assert quantities["load_reactive_power"] == {"identities": ["L1", "LA", "LB", "LC"], "values": [20.0, 3.0, 0.0, 0.0]}
    assert doc(point)["value"]["data"]["network"]["loads"][1]["q"] == 0.0
    report = point._apply_updates([OP.set_switch_closed(cid("switch", "S1"), False)])
    assert report.connectivity_changed


def test_collection_entry_updates_change_one_entry():
    series = load("five_bus_series.json")
    report = series._apply_collection_updates([load_p("LA", MW(9))], time_index=0)
    assert len(report) == 1
    values = doc(series)["value"]["data"]["values"]
    assert values[0]["quantities"]["load_active_power"]["values"] == [150.0, 9.0, 1.0, 2.0]
    assert values[1]["quantities"]["load_active_power"]["values"] == [140.0, 1.0, 1.0, 2.0]
    assert history_ids(series)[-1] == "apply-updates"
    before = series._serialize_memory()["artifacts"][0]["data"]
    with pytest.raises(ValueError, match="^time series index out of range$"):
        series._apply_collection_updates([load_p("LA", MW(1))], time_index=2)
    with pytest.raises(TypeError, match="^the selected value is not a ScenarioSet$"):
        series._apply_collection_updates([load_p("LA", MW(1))], time_index=1, scenario_id="s")
    with pytest.raises(TypeError, match="^a collection entry update requires a time index or scenario ID$"):
        series._apply_collection_updates([])
    with pytest.raises(kelvane.KelvaneDataError):
        series._apply_collection_updates([load_p("LA", MW(2)), load_p("nope", MW(1))], time_index=1)
    assert series._serialize_memory()["artifacts"][0]["data"] == before
    with pytest.raises(TypeError, match="^the selected value is not a TimeSeries$"):
        load("five_bus.json")._apply_collection_updates([load_p("LA", MW(1))], time_index=0)


# --- Multiconductor targets ---


def test_multiconductor_terminal_values():
    feeder = load("feeder.json")
    report = feeder._apply_updates([load_p("L3", MW(2.5), terminal="2")])
    (change,) = report.changes
    assert change.terminal == "2"
    assert network_of(feeder)["loads"][2]["p_nom"] == [100.0, 2500000.0, 100.0]
    assert doc(feeder)["history"][-1]["parameters"]["changes"][0]["terminal"] == "2"
    raises_coded("VALIDATE.UPDATE.TERMINAL_UNKNOWN", "a conductor resolved load active power update must name a terminal",
                 feeder._apply_updates, [load_p("L3", MW(1))])
    raises_coded("VALIDATE.UPDATE.FIELD_UNSUPPORTED", "MulticonductorNetwork does not define a generator voltage setpoint",
                 feeder._apply_updates, [OP.set_generator_voltage_magnitude(cid("generator", "g"), 1.0)])
    rating = NU.set_branch_thermal_rating(cid("line", "line1"), native.ApparentPower.megavolt_amperes(1), terminal="2")
    feeder._apply_updates([rating])
    assert network_of(feeder)["lines"][0]["s_max"] == ["Infinity", 1000000.0, "Infinity"]


def test_multiconductor_point_creates_the_quantity():
    point = load("feeder_point.json")
    point._apply_updates([load_p("L2", MW(0.7), terminal="1")])
    column = doc(point)["value"]["data"]["quantities"]["load_active_power"]
    assert column["identities"] == ["L1/1", "L1/2", "L2/1", "L3/1", "L3/2", "L3/3"]
    assert column["values"] == [1000.0, 2000.0, 700000.0, 100.0, 100.0, 100.0]
    raises_coded("VALIDATE.UPDATE.FIELD_UNSUPPORTED",
                 "OperatingPoint<MulticonductorNetwork> does not define a generator voltage setpoint",
                 point._apply_updates, [OP.set_generator_voltage_magnitude(cid("generator", "g"), 1.0)])


# --- Bus load allocation ---


def test_bus_load_allocation():
    instance = load("five_bus.json")._to_dc_opf_instance()
    report = instance._apply_bus_load_active_power(3, MW(8))
    assert len(report) == 3
    ps = [entry["p"] for entry in network_of(instance)["network"]["loads"]]
    total, weights = 8.0, [1.0, 1.0, 2.0]
    shares = [w / sum(weights) * total for w in weights[:-1]]
    assert ps[1:] == shares + [max(total - sum(shares), 0.0)]
    assert ps[0] == 150.0
    assert len(instance._apply_bus_load_active_power(3, native.ActivePower.watts(8e6))) == 0

    report = instance._apply_bus_load_active_power(bus_id=3, total=MW(9), allocation="equal")
    ps = [entry["p"] for entry in network_of(instance)["network"]["loads"]]
    third = (1 / 3) * 9
    assert ps[1:] == [third, third, 9 - (third + third)]
    assert history_ids(instance)[-2:] == ["apply-updates", "apply-updates-2"]

    with pytest.raises(ValueError, match="^allocation must be 'equal' or 'proportional_to_current_active_power'$"):
        instance._apply_bus_load_active_power(3, MW(1), allocation="Equal")
    raises_coded("VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the calculation contains no bus `99`",
                 instance._apply_bus_load_active_power, 99, MW(1))
    raises_coded("VALIDATE.UPDATE.VALUE_INVALID", "bus active demand must be nonnegative",
                 instance._apply_bus_load_active_power, 99, MW(-1))
    raises_coded("VALIDATE.UPDATE.ALLOCATION_FAILED", "bus `5` has no in service load to receive active demand",
                 instance._apply_bus_load_active_power, 5, MW(1))
    with pytest.raises(TypeError) as raised:
        load("feeder.json")._apply_bus_load_active_power(3, MW(1))
    assert "kelvane.MulticonductorNetwork" in str(raised.value)
    with pytest.raises(TypeError):
        instance._apply_bus_load_active_power(3, 8.0)


def test_signatures_and_docstrings():
    assert K._apply_updates.__text_signature__ == "($self, updates)"
    assert K._apply_updates.__doc__ == "Validate and apply one homogeneous batch of typed updates atomically."
    assert K._apply_collection_updates.__text_signature__ == "($self, updates, *, time_index=None, scenario_id=None)"
    assert K._apply_collection_updates.__doc__ == "Apply updates to one collection entry while retaining the collection."
    assert K._apply_bus_load_active_power.__text_signature__ == (
        '($self, bus_id, total, *, allocation="proportional_to_current_active_power")')
    assert K._apply_bus_load_active_power.__doc__ == (
        "Replace one bus's aggregate active demand through a named allocation\nrule owned by Kelvane.")


def test_recorded_forms_keep_their_member_order():
    module = load("five_bus.json")
    module._apply_updates([load_p("L1", MW(5)), OP.set_generator_voltage_magnitude(cid("generator", "G1"), 1.02)])
    updates = doc(module)["history"][-1]["parameters"]["updates"]
    assert [list(update) for update in updates] == [["field", "load", "p", "terminal"],
                                                    ["field", "generator", "vm_pu"]]
    assert list(updates[0]["p"]) == ["unit", "value"]


def test_a_recorded_batch_derives_the_module_and_an_unchanged_one_keeps_it(test_data):
    module = K._parse_path(str(test_data / "instances" / "case3.m"))
    first = doc(module)
    assert first["source_map"] and first["sources"]
    uid = first["value"]["data"]["loads"][0]["uid"]
    current = first["value"]["data"]["loads"][0]["p"]
    assert len(module._apply_updates([load_p(uid, MW(current))])) == 0
    assert doc(module) == first
    assert module._emit_memory("matpower") == K._parse_path(str(test_data / "instances" / "case3.m"))._emit_memory(
        "matpower")

    module._apply_updates([load_p(uid, MW(current + 1.0))])
    derived = doc(module)
    assert derived["source_map"] == [] if "source_map" in derived else True
    assert derived["producer"] == {"name": "kelvane", "version": "0.11.4"}
    assert derived["sources"] == first["sources"]
    assert derived["value"]["data"]["loads"][0]["p"] == current + 1.0
