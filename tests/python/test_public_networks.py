"""The public network classes and `GeoLayer`: every native public member passes through with the
native result, handles come back as the public classes, and the PTDF agrees with numpy."""

import json
import pathlib

import numpy
import pytest

import kelvane
import kelvane._kelvane as native

PROJECT = pathlib.Path(__file__).resolve().parents[2]
FIVE_BUS = PROJECT / "examples" / "five_bus.m"
DATA = PROJECT / "tests" / "data"
FEEDER = DATA / "dss" / "radial" / "radial.dss"


def native_members(cls: type) -> list[str]:
    return sorted(name for name in dir(cls) if not name.startswith("__"))


def public_name(name: str) -> str:
    return name.lstrip("_")


@pytest.mark.parametrize("public, private", [
    (kelvane.BalancedNetwork, native._BalancedNetwork),
    (kelvane.dist.MulticonductorNetwork, native._MulticonductorNetwork),
])
def test_every_native_member_has_a_public_one(public, private):
    for name in native_members(private):
        assert hasattr(public, public_name(name)), f"{public.__name__} lacks {public_name(name)}"
        assert (getattr(public, public_name(name)).__doc__ or "").strip(), f"{public_name(name)} has no docstring"


def test_names_and_reprs_are_the_documented_ones():
    assert kelvane.BalancedNetwork.__module__ == "kelvane"
    assert kelvane.dist.MulticonductorNetwork.__module__ == "kelvane.dist"
    assert kelvane.GeoLayer.__module__ == "kelvane"
    module = kelvane.parse(FIVE_BUS)
    assert repr(module.network) == repr(native._KelModule._parse_path(str(FIVE_BUS)).as_balanced_network())


# Calls whose results are plain values: the public result equals the native one.
BALANCED_CALLS = [
    ("ybus_parts", (), {}), ("ybus_parts", (), {"include_taps": False}), ("bprime", (), {}),
    ("bdoubleprime", ("xb",), {}), ("lacpf", (), {}), ("adjacency", (), {}), ("ptdf", (), {}), ("lodf", (), {}),
    ("matrix_index_map", (), {}), ("calc_dc_index_map", (), {}), ("calc_incidence_matrix", (), {}),
    ("calc_branch_susceptances", (), {}), ("calc_branch_flow_matrix", (), {}),
    ("calc_bus_susceptance_matrix", (), {}), ("calc_branch_phase_shift_injection", (), {}),
    ("calc_bus_phase_shift_injection", (), {}), ("calc_branch_flow_dc", ([0.0, -0.1, -0.2, -0.3, -0.4],), {}),
    ("calc_bus_injection_dc", ([0.0, -0.1, -0.2, -0.3, -0.4],), {}), ("weighted_laplacian", (), {}),
    ("reference_bus_index", (), {}), ("reference_bus_indices", (), {}), ("calc_connectivity_report", (), {}),
    ("to_geo_layer_json", (), {}),
]


@pytest.fixture(scope="module")
def balanced():
    return kelvane.parse(FIVE_BUS).network, native._KelModule._parse_path(str(FIVE_BUS)).as_balanced_network()


@pytest.mark.parametrize("name, args, kwargs", BALANCED_CALLS, ids=[f"{c[0]}{c[2] or ''}" for c in BALANCED_CALLS])
def test_balanced_methods_pass_through(balanced, name, args, kwargs):
    public, private = balanced
    native_name = "_matrix_index_map" if name == "matrix_index_map" else name
    assert getattr(public, name)(*args, **kwargs) == getattr(private, native_name)(*args, **kwargs)


def test_balanced_properties_pass_through(balanced):
    public, private = balanced
    getters = [name for name in native_members(native._BalancedNetwork)
               if type(native._BalancedNetwork.__dict__[name]).__name__ == "getset_descriptor"]
    assert len(getters) == 29
    for name in getters:
        assert getattr(public, name) == getattr(private, name), name


def test_multiconductor_methods_pass_through():
    public = kelvane.parse(FEEDER).network
    private = native._KelModule._parse_path(str(FEEDER)).as_multiconductor_network()
    for name in native_members(native._MulticonductorNetwork):
        if name == "apply_geo_layer":
            continue
        assert getattr(public, name)() == getattr(private, name)(), name


def test_derived_networks_come_back_as_public_classes(balanced):
    public, private = balanced
    normalized = public.to_normalized()
    assert isinstance(normalized, kelvane.BalancedNetwork)
    assert normalized.buses == private.to_normalized().buses
    clamped = public.to_normalized_with_options(clamp_angle_bounds=True)
    assert clamped.branches == private.to_normalized_with_options(clamp_angle_bounds=True).branches
    assert isinstance(kelvane.KelModule.from_balanced_network(normalized), kelvane.KelModule)


def test_ptdf_agrees_with_numpy(balanced):
    """The PTDF against the textbook formula, solved independently with numpy."""
    network, _ = balanced
    values, rows, columns, shape = network.ptdf()
    ptdf = numpy.zeros(shape)
    ptdf[rows, columns] = values
    buses = [bus["id"] for bus in network.buses]
    index = {bus: position for position, bus in enumerate(buses)}
    branches = [branch for branch in network.branches if branch.get("in_service", True)]
    incidence = numpy.zeros((len(branches), len(buses)))
    susceptance = numpy.zeros(len(branches))
    for row, branch in enumerate(branches):
        incidence[row, index[branch["from_id"]]] = 1.0
        incidence[row, index[branch["to_id"]]] = -1.0
        # The default formula: the series susceptance of 1 / (r + jx), taps of 0 read as 1.
        susceptance[row] = branch["x"] / (branch["r"] ** 2 + branch["x"] ** 2) / (branch["tap"] or 1.0)
    reference = network.reference_bus_index()
    keep = [position for position in range(len(buses)) if position != reference]
    bus_matrix = incidence.T @ numpy.diag(susceptance) @ incidence
    expected = numpy.zeros(shape)
    expected[:, keep] = numpy.diag(susceptance) @ incidence[:, keep] @ numpy.linalg.inv(
        bus_matrix[numpy.ix_(keep, keep)])
    assert numpy.allclose(ptdf, expected, atol=1e-10)


@pytest.mark.parametrize("call, error, code", [
    (lambda network: network.ptdf(formula="no-such-formula"), (TypeError, ValueError), None),
    (lambda network: network.calc_branch_flow_dc([0.0]), kelvane.KelvaneDataError, "BUILD.INSTANCE.SHAPE_MISMATCH"),
    (lambda network: network.resolve_contingencies(3), TypeError, None),
    (lambda network: network.apply_geo_layer(3), TypeError, None),
])
def test_bad_arguments_raise_the_native_errors(balanced, call, error, code):
    public, _ = balanced
    with pytest.raises(error) as caught:
        call(public)
    if code is not None:
        assert caught.value.code == code


def test_wrapping_refuses_other_handles():
    with pytest.raises(TypeError):
        kelvane.BalancedNetwork(native._KelModule._parse_path(str(FEEDER)).as_multiconductor_network())
    with pytest.raises(TypeError):
        kelvane.dist.MulticonductorNetwork("text")


# ---- Geographic layers ----

def test_geo_layer_reads_and_places_like_the_native_calls():
    text = (DATA / "geo" / "buscoords.csv").read_text()
    layer = kelvane.GeoLayer.read(text)
    read = native.parse_geo(text)
    assert layer.geojson == read["geojson"]
    assert [finding.code for finding in layer.diagnostics] == [finding.code for finding in read["diagnostics"]]
    assert json.loads(layer.geojson)["type"] == "FeatureCollection"

    network = kelvane.parse(FIVE_BUS).network
    private = native._KelModule._parse_path(str(FIVE_BUS)).as_balanced_network()
    placed, report = network.apply_geo_layer(layer)
    expected_network, expected_report = private.apply_geo_layer(read["geojson"])
    assert isinstance(placed, kelvane.BalancedNetwork)
    assert report == expected_report
    assert placed.to_geo_layer_json() == expected_network.to_geo_layer_json()
    placed_from_text, _ = network.apply_geo_layer(text, "buscoords.csv")
    assert placed_from_text.buses == private.apply_geo_layer(text, "buscoords.csv")[0].buses


def test_geo_layer_on_a_multiconductor_network():
    feeder = kelvane.parse(DATA / "geo" / "feeder.dss").network
    layer = kelvane.GeoLayer.read((DATA / "geo" / "feeder_buscoords.csv").read_text(), "feeder_buscoords.csv")
    placed, report = feeder.apply_geo_layer(layer)
    assert isinstance(placed, kelvane.dist.MulticonductorNetwork)
    private = native._KelModule._parse_path(str(DATA / "geo" / "feeder.dss")).as_multiconductor_network()
    assert placed.to_geo_layer_json() == private.apply_geo_layer(layer.geojson)[0].to_geo_layer_json()


def test_geo_layer_errors():
    with pytest.raises(TypeError):
        kelvane.GeoLayer(b"{}")
    with pytest.raises(kelvane.KelvaneError) as caught:
        kelvane.GeoLayer.read("not a layer at all")
    assert caught.value.code.startswith(("READ.GEO.", "PARSE."))
