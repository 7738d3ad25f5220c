"""`kelvane.KelModule`: one public member per native one with the native results and errors, the
value as a network, writing, derived modules, updates, and time series and scenario sets as
sequences."""

import json
import pathlib

import pytest

import kelvane
import kelvane._kelvane as native

PROJECT = pathlib.Path(__file__).resolve().parents[2]
FIVE_BUS = PROJECT / "examples" / "five_bus.m"
DATA = PROJECT / "tests" / "data"
UPDATES = DATA / "updates"


def document_of(module) -> dict:
    """The module document of a public or native module, as JSON."""
    serialize = module.serialize if isinstance(module, kelvane.KelModule) else module._serialize_memory
    return json.loads(serialize()["artifacts"][0]["data"])


def pair(path: pathlib.Path):
    """The same document read through the public and the native road."""
    return kelvane.deserialize(path), native._KelModule._deserialize_path(str(path))


# Every private native method or getter, and the public member that stands for it.
PUBLIC_NAMES = {
    "_copy": "copy", "_type_name": "type_name", "_parse_path": "parse", "_parse_memory": "parse",
    "_deserialize_path": "deserialize", "_deserialize_memory": "deserialize",
    "_emit_path": "emit", "_emit_memory": "emit", "_serialize_path": "serialize",
    "_serialize_memory": "serialize",
}


def test_every_native_member_has_one_public_name():
    for name in dir(native._KelModule):
        if name.startswith("__"):
            continue
        public = PUBLIC_NAMES.get(name, name.lstrip("_"))
        owner = kelvane if public in ("parse", "deserialize") else kelvane.KelModule
        assert hasattr(owner, public), f"{name} has no public counterpart {public}"
        assert (getattr(owner, public).__doc__ or "").strip(), f"{public} has no docstring"


def test_repr_type_name_and_diagnostics_are_the_native_ones():
    public, private = pair(UPDATES / "five_bus_series.json")
    assert repr(public) == repr(private)
    assert public.type_name == private._type_name == "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>"
    emitted = kelvane.parse(FIVE_BUS).emit("psse")
    assert all(isinstance(finding, kelvane.Diagnostic) for finding in emitted["diagnostics"])


@pytest.mark.parametrize("path, kind", [
    (FIVE_BUS, kelvane.BalancedNetwork),
    (DATA / "dss" / "radial" / "radial.dss", kelvane.dist.MulticonductorNetwork),
    (UPDATES / "five_bus_point.json", type(None)),
    (UPDATES / "five_bus_series.json", type(None)),
])
def test_network_is_the_value_as_its_network_class(path, kind):
    module = kelvane.deserialize(path) if path.suffix == ".json" else kelvane.parse(path)
    assert isinstance(module.network, kind)
    if module.network is not None:
        assert repr(module.network) == repr(getattr(module, f"as_{'balanced' if kind is kelvane.BalancedNetwork else 'multiconductor'}_network")())


def test_as_network_of_the_wrong_kind_raises_the_native_error():
    module = kelvane.parse(FIVE_BUS)
    with pytest.raises(kelvane.KelvaneDataError, match="as_multiconductor_network takes a multiconductor network"):
        module.as_multiconductor_network()
    with pytest.raises(TypeError):
        kelvane.KelModule.from_balanced_network(module)
    with pytest.raises(TypeError):
        kelvane.KelModule("not a handle")


def test_network_round_trips_through_a_module():
    module = kelvane.parse(FIVE_BUS)
    again = kelvane.KelModule.from_balanced_network(module.network)
    assert document_of(again)["value"] == document_of(module)["value"]
    feeder = kelvane.parse(DATA / "dss" / "radial" / "radial.dss")
    assert document_of(kelvane.KelModule.from_multiconductor_network(feeder.network))["value"] == \
        document_of(feeder)["value"]


def test_copy_is_independent_of_updates():
    point = kelvane.deserialize(UPDATES / "five_bus_point.json")
    before = document_of(point)
    copy = point.copy()
    update = kelvane.OperatingPointUpdate.set_load_active_power(
        kelvane.ComponentId("load", "L1"), kelvane.ActivePower.megawatts(42.0))
    report = copy.apply_updates([update])
    assert isinstance(report, kelvane.UpdateReport) and len(report) == 1
    assert document_of(point) == before
    assert document_of(copy) != before


def test_emit_in_memory_and_to_a_path(tmp_path):
    module = kelvane.parse(FIVE_BUS)
    memory = module.emit("matpower")
    assert memory == native._KelModule._parse_path(str(FIVE_BUS))._emit_memory("matpower")
    target = tmp_path / "out.m"
    report = module.emit("matpower", target)
    assert target.read_bytes() == memory["artifacts"][0]["data"]
    assert report["fidelity"] == memory["fidelity"]
    with pytest.raises(kelvane.KelvaneError) as caught:
        module.emit("matpower", target)  # never replaces
    assert caught.value.code == "REQUEST.OUTPUT.COLLISION"


@pytest.mark.parametrize("format, code", [
    ("no-such-format", "REQUEST.EMIT.UNKNOWN_FORMAT"),
    ("ieee-cdf", "REQUEST.EMIT.UNKNOWN_FORMAT"),  # a read-only format
    ("goc3-json", "REQUEST.FORMAT.WRITE_UNSUPPORTED"),  # writes solutions, not networks
])
def test_emit_refusals_carry_codes(format, code):
    with pytest.raises(kelvane.KelvaneError) as caught:
        kelvane.parse(FIVE_BUS).emit(format)
    assert caught.value.code == code


@pytest.mark.parametrize("method, type_name", [
    ("to_dc_pf_instance", "kelvane.DcPfInstance"),
    ("to_ac_pf_instance", "kelvane.AcPfInstance"),
    ("to_dc_opf_instance", "kelvane.DcOpfInstance"),
    ("to_ac_opf_instance", "kelvane.AcOpfInstance"),
])
def test_instance_builders_match_the_native_ones(method, type_name):
    public = getattr(kelvane.parse(FIVE_BUS), method)()
    private = getattr(native._KelModule._parse_path(str(FIVE_BUS)), f"_{method}")()
    assert public.type_name == type_name
    assert document_of(public)["value"] == document_of(private)["value"]
    network = public.balanced_calculation_network()
    assert isinstance(network, kelvane.BalancedNetwork) and network.n_buses == 5


def test_instance_builders_refuse_the_wrong_kind_with_codes():
    feeder = kelvane.parse(DATA / "dss" / "radial" / "radial.dss")
    with pytest.raises(kelvane.KelvaneError) as caught:
        feeder.to_dc_pf_instance()
    assert caught.value.code.startswith(("REQUEST.", "BUILD."))
    with pytest.raises(kelvane.KelvaneError) as caught:
        kelvane.parse(FIVE_BUS).to_mc_ac_pf_instance()
    assert caught.value.code.startswith(("REQUEST.", "BUILD."))


def test_lowering_and_its_refusal():
    network = json.loads((DATA / "lowering" / "feeder4w.json").read_text())
    document = {"schema": "kel-ir", "version": 2, "producer": {"name": "kelvane", "version": "0.11.4"},
                "value": {"type": "kelvane.MulticonductorNetwork", "data": network}}
    module = kelvane.deserialize(json.dumps(document).encode())
    lowered = module.lower_to_balanced(base_mva=10.0)
    assert lowered.type_name == "kelvane.BalancedNetwork"
    expected = native._KelModule._deserialize_memory(json.dumps(document).encode()).lower_to_balanced(10.0)
    assert document_of(lowered)["value"] == document_of(expected)["value"]
    assert json.loads(module.lowering_readiness_json(10.0)) == \
        json.loads(native._KelModule._deserialize_memory(json.dumps(document).encode()).lowering_readiness_json(10.0))

    refused = kelvane.deserialize(UPDATES / "feeder.json")
    before = document_of(refused)
    with pytest.raises(kelvane.KelvaneDataError) as caught:
        refused.lower_to_balanced()
    assert caught.value.code.startswith("TRANSFORM.MULTI_TO_BALANCED.")
    assert document_of(refused) == before


def test_update_refusal_keeps_the_module_and_has_a_code():
    point = kelvane.deserialize(UPDATES / "five_bus_point.json")
    before = document_of(point)
    update = kelvane.OperatingPointUpdate.set_load_active_power(
        kelvane.ComponentId("load", "no-such-load"), kelvane.ActivePower.megawatts(1.0))
    with pytest.raises(kelvane.KelvaneDataError) as caught:
        point.apply_updates([update])
    assert caught.value.code == "VALIDATE.UPDATE.COMPONENT_UNKNOWN"
    assert document_of(point) == before
    with pytest.raises(TypeError):
        point.apply_updates(["not an update"])


def test_collection_and_bus_updates_pass_through():
    series = kelvane.deserialize(UPDATES / "five_bus_series.json")
    update = kelvane.OperatingPointUpdate.set_load_active_power(
        kelvane.ComponentId("load", "L1"), kelvane.ActivePower.megawatts(7.0))
    report = series.apply_collection_updates([update], time_index=1)
    assert [change.field for change in report.changes] == ["load_active_power"]
    assert series.time_series[1].operating_point_network().loads != series.time_series[0].operating_point_network().loads
    with pytest.raises(TypeError, match="requires a time index or scenario ID"):
        series.apply_collection_updates([update])

    instance = kelvane.parse(FIVE_BUS).to_dc_pf_instance()
    bus = instance.balanced_calculation_network().loads[0]["bus"]
    report = instance.apply_bus_load_active_power(bus, kelvane.ActivePower.megawatts(30.0))
    assert len(report) >= 1
    loads = [load["p"] for load in instance.balanced_calculation_network().loads if load["bus"] == bus]
    assert sum(loads) == pytest.approx(30.0)
    with pytest.raises(TypeError, match="requires a balanced power flow"):
        kelvane.deserialize(UPDATES / "five_bus_point.json").apply_bus_load_active_power(
            bus, kelvane.ActivePower.megawatts(1.0))


# ---- Time series and scenario sets as sequences ----

def test_time_series_is_a_sequence_of_modules():
    public, private = pair(UPDATES / "five_bus_series.json")
    series = public.time_series
    assert isinstance(series, kelvane.TimeSeries)
    assert len(series) == private._time_series_len() == public.time_series_len() == 2
    assert series.time_points == private._time_series_points() == public.time_series_points()
    entries = list(series)
    assert [document_of(entry) for entry in entries] == \
        [document_of(private._time_series_get(index)) for index in range(2)]
    assert document_of(series[-1]) == document_of(entries[1]) == document_of(public.time_series_get(1))
    assert [document_of(entry) for entry in series[::-1]] == [document_of(entry) for entry in reversed(entries)]
    with pytest.raises(IndexError):
        series[2]
    with pytest.raises(IndexError):
        series[-3]
    with pytest.raises(ValueError, match="time series index out of range"):
        public.time_series_get(2)  # the native error, unchanged
    with pytest.raises(TypeError):
        series["t0"]


def test_time_series_and_scenario_set_built_from_modules():
    networks = [kelvane.parse(FIVE_BUS), kelvane.parse(FIVE_BUS).network.to_normalized()]
    networks[1] = kelvane.KelModule.from_balanced_network(networks[1])
    series = kelvane.KelModule.from_time_series(networks, [("a", 1.5), ("b", None)])
    assert series.type_name == "kelvane.TimeSeries<kelvane.BalancedNetwork>"
    assert series.time_series.time_points == [("a", 1.5), ("b", None)]

    scenarios = kelvane.KelModule.from_scenario_set(networks, ["s1", "s2"], {"s2": 0.75, "s1": 0.25})
    view = scenarios.scenarios
    assert isinstance(view, kelvane.ScenarioSet)
    assert len(view) == 2 and view.ids == ["s1", "s2"]
    assert view.probabilities == {"s1": 0.25, "s2": 0.75} == dict(scenarios.scenario_entries())
    assert [document_of(entry)["value"] for entry in view] == [document_of(module)["value"] for module in networks]
    assert document_of(view.get("s2")) == document_of(view[-1]) == document_of(scenarios.scenario_get("s2"))
    assert len(view[0:1]) == 1
    with pytest.raises(IndexError):
        view[2]
    with pytest.raises(ValueError, match='unknown scenario ID "s3"'):
        view.get("s3")
    with pytest.raises(ValueError, match="scenario set has 2 values for 1 IDs"):
        kelvane.KelModule.from_scenario_set(networks, ["only"])
    with pytest.raises(TypeError):
        kelvane.KelModule.from_time_series(["not a module"], [("a", None)])


def test_collection_views_and_accessors_of_other_kinds():
    module = kelvane.parse(FIVE_BUS)
    assert module.time_series is None and module.scenarios is None
    with pytest.raises(kelvane.KelvaneDataError, match="not a TimeSeries"):
        module.time_series_len()
    with pytest.raises(kelvane.KelvaneDataError, match="not a ScenarioSet"):
        module.scenario_entries()
    with pytest.raises(TypeError, match="is not a balanced operating point"):
        module.operating_point_network()
