"""The public network classes over the native network handles, and the geographic layer value.

Every member passes straight through to the native handle; results that are native handles come
back wrapped in the public class, and a `GeoLayer` argument is passed on as its GeoJSON text.
"""


from . import _kelvane

_native_balanced = _kelvane._BalancedNetwork
_native_multiconductor = _kelvane._MulticonductorNetwork

_CASE_ERRORS = ("Raises KelvaneDataError (VALIDATE.* and BUILD.* codes of the transmission model) when the "
                "network cannot be indexed.")
_MATRIX_ERRORS = ("Raises TypeError or ValueError for an argument of the wrong type or an unknown formula, "
                  "solver or scheme name, and KelvaneDataError with the matrix codes for bad data: "
                  "BUILD.INSTANCE.NO_REFERENCE_BUS, BUILD.INSTANCE.SHAPE_MISMATCH (an operand of the wrong length), "
                  "BUILD.MATRIX.SHAPE_MISMATCH, BUILD.SENSITIVITY.SINGULAR, "
                  "BUILD.SENSITIVITY.INVALID_OPTION and the VALIDATE.* codes of the network.")
_LANGUAGE_ERRORS = ("Raises TypeError for text that is not a str, and KelvaneParseError or KelvaneDataError "
                    "with the PARSE.CONTINGENCY.*, PARSE.SUBSYSTEM.* or BUILD.CONTINGENCY.* code of the "
                    "first fault in the text.")
_GEO_ERRORS = ("Raises TypeError for a layer that is neither a str nor a GeoLayer, and KelvaneDataError or "
               "KelvaneParseError with the READ.GEO.* code when the sidecar holds no usable layer.")


def _wrap(value: object) -> object:
    """The public form of a native result: a handle, or a tuple holding one, wrapped."""
    kind = type(value)
    if kind is _native_balanced:
        return BalancedNetwork(value)
    if kind is _native_multiconductor:
        return MulticonductorNetwork(value)
    if kind is tuple and any(type(item) in (_native_balanced, _native_multiconductor) for item in value):
        return tuple(_wrap(item) for item in value)
    return value


def _layer_text(layer: object) -> object:
    return layer.geojson if isinstance(layer, GeoLayer) else layer


def _property(name: str, doc: str) -> property:
    def get(self: "_NetworkBase") -> object:
        return getattr(self._native, name)

    get.__name__ = name
    return property(get, doc=doc)


def _method(native: type, name: str, doc: str, wraps: bool = False, native_name: str | None = None):
    target = native_name or name
    if wraps:
        def method(self, *args, **kwargs):
            return _wrap(getattr(self._native, target)(*args, **kwargs))
    else:
        def method(self, *args, **kwargs):
            return getattr(self._native, target)(*args, **kwargs)
    method.__name__ = name
    method.__doc__ = doc
    # Signature tools read the native method's signature through this link.
    method.__wrapped__ = getattr(native, target)
    return method


# What the members that the native handles leave undocumented give.
_DESCRIPTIONS = {
    "name": "The network's name, if the source states one.",
    "base_mva": "The system power base in MVA.",
    "base_frequency": "The system frequency in Hz, if the source states one.",
    "source_format": "The format token the network was read from, if any.",
    "is_radial": "Whether the in-service network is radial.",
    "adjacency": "The bus adjacency matrix as coordinate triplets `(values, rows, columns, shape)`.",
    "ptdf": "The PTDF matrix (branches by buses) as coordinate triplets `(values, rows, columns, shape)`; "
            "`formula` picks the branch susceptance and `solver` the factorisation.",
    "lodf": "The LODF matrix (branches by branches) as coordinate triplets `(values, rows, columns, shape)`; "
            "`formula` and `solver` as in `ptdf`.",
    "calc_connectivity_report": "Buses, in-service branches, connected components and isolated buses, as a dict.",
    "to_normalized_with_options": "As `to_normalized`; `clamp_angle_bounds` clamps branch angle limits, "
                                  "`angle_bound_pad` widens them.",
    "n_islands": "The number of connected components (islands).",
    "graph_json": "The network's bus and edge graph as JSON text.",
}


def _native_doc(cls: type, name: str) -> str:
    """The native docstring without its signature block, or the description kept here."""
    doc = getattr(cls, name).__doc__ or ""
    if "\n--\n\n" in doc:
        doc = doc.split("\n--\n\n", 1)[1]
    doc = doc.strip()
    public = name.lstrip("_")
    if doc:
        return doc
    if public in _DESCRIPTIONS:
        return _DESCRIPTIONS[public]
    if public.startswith("n_"):
        return f"The number of {public[2:].replace('_', ' ')}."
    return (f"The {public.replace('_', ' ')} of the network, one dictionary per record with the stored "
            f"record's field names (copies: changing them leaves the network unchanged).")


class _NetworkBase:
    __slots__ = ("_native",)
    _native_class: type = object

    def __init__(self, native: object) -> None:
        if type(native) is not self._native_class:
            raise TypeError(f"{type(self).__name__} wraps a {self._native_class.__name__}, "
                            f"not {type(native).__name__}")
        self._native = native

    def __repr__(self) -> str:
        return repr(self._native)


def _fill(cls: type, native: type, members: dict[str, tuple[str, str]]) -> None:
    """Adds each member: kind "property", "method" or "wrapping" (a method whose result holds handles)."""
    for name, (kind, errors) in members.items():
        native_name = "_" + name if name == "matrix_index_map" else name
        doc = _native_doc(native, native_name)
        if errors:
            doc = f"{doc}\n\n{errors}" if doc else errors
        if kind == "property":
            setattr(cls, name, _property(native_name, doc))
        else:
            setattr(cls, name, _method(native, name, doc, wraps=kind == "wrapping", native_name=native_name))


class BalancedNetwork(_NetworkBase):
    """A balanced transmission network (`kelvane.BalancedNetwork`).

    Obtained from `KelModule.network` (or `KelModule.as_balanced_network()`); the record rows are
    dictionaries copied from the network, matrices come back as coordinate triplets or lists.
    """

    __slots__ = ()
    _native_class = _native_balanced

    def apply_geo_layer(self, text: object, name_hint: object = None) -> object:
        """A copy of the network with the layer's positions placed on it, and the match report.

        `text` is a geographic sidecar text or a `GeoLayer`; `name_hint` (a file name) picks CSV
        against JSON. Returns `(network, report)`.
        """
        layer = _layer_text(text)
        if name_hint is None:
            return _wrap(self._native.apply_geo_layer(layer))
        return _wrap(self._native.apply_geo_layer(layer, name_hint))


class MulticonductorNetwork(_NetworkBase):
    """A multiconductor distribution network in wire coordinates (`kelvane.dist.MulticonductorNetwork`).

    Obtained from `KelModule.network` (or `KelModule.as_multiconductor_network()`) for OpenDSS,
    PowerModelsDistribution ENGINEERING JSON and BMOPF JSON cases.
    """

    __slots__ = ()
    _native_class = _native_multiconductor

    def apply_geo_layer(self, text: object, name_hint: object = None) -> object:
        """A copy of the network with the layer's positions placed on it, and the match report.

        `text` is a geographic sidecar text or a `GeoLayer`; `name_hint` (a file name) picks CSV
        against JSON. Returns `(network, report)`.
        """
        layer = _layer_text(text)
        if name_hint is None:
            return _wrap(self._native.apply_geo_layer(layer))
        return _wrap(self._native.apply_geo_layer(layer, name_hint))


_BALANCED_SCALARS = ("name", "base_mva", "base_frequency", "source_format", "n_buses", "n_branches",
                     "n_generators", "n_loads", "n_shunts", "n_static_var_compensators", "n_switches",
                     "n_storage", "n_hvdc", "n_transformers_3w", "n_areas", "buses", "loads", "shunts",
                     "static_var_compensators", "branches", "switches", "generators", "storage", "hvdc",
                     "transformers_3w", "areas", "detailed_connectivity")
_BALANCED_MATRICES = ("ybus_parts", "bprime", "bdoubleprime", "lacpf", "adjacency", "ptdf", "lodf",
                      "matrix_index_map", "calc_dc_index_map", "calc_incidence_matrix",
                      "calc_branch_susceptances", "calc_branch_flow_matrix", "calc_bus_susceptance_matrix",
                      "calc_branch_phase_shift_injection", "calc_bus_phase_shift_injection",
                      "calc_branch_flow_dc", "calc_bus_injection_dc", "weighted_laplacian")

_fill(BalancedNetwork, _native_balanced, {
    **{name: ("property", "") for name in _BALANCED_SCALARS},
    "is_radial": ("property", _CASE_ERRORS),
    "n_islands": ("property", _CASE_ERRORS),
    **{name: ("method", _MATRIX_ERRORS) for name in _BALANCED_MATRICES},
    "resolve_contingencies": ("method", _LANGUAGE_ERRORS),
    "expand_contingencies": ("method", _LANGUAGE_ERRORS),
    "select_subsystem_buses": ("method", _LANGUAGE_ERRORS),
    "reference_bus_index": ("method", "Raises KelvaneDataError when the network has not exactly one reference bus."),
    "reference_bus_indices": ("method", _CASE_ERRORS),
    "calc_connectivity_report": ("method", _CASE_ERRORS),
    "to_normalized": ("wrapping", "Raises KelvaneDataError with the CANONICALIZE.* code of a case that "
                                  "cannot be normalised."),
    "to_normalized_with_options": ("wrapping", "Raises TypeError or ValueError for a bad option, and "
                                               "KelvaneDataError with the CANONICALIZE.* code of a case that "
                                               "cannot be normalised."),
    "to_geo_layer_json": ("method", ""),
})
BalancedNetwork.apply_geo_layer.__doc__ = (
    f"{BalancedNetwork.apply_geo_layer.__doc__}\n{_GEO_ERRORS}")

_MULTICONDUCTOR_MEMBERS = ("name", "source_format", "base_frequency", "n_buses", "n_lines", "n_line_codes",
                           "n_switches", "n_transformers", "n_loads", "n_generators", "n_ibrs",
                           "n_control_profiles", "n_shunts", "n_capacitors", "n_voltage_sources",
                           "n_untyped_objects", "buses", "line_codes", "lines", "switches", "transformers",
                           "loads", "generators", "ibrs", "control_profiles", "shunts", "capacitors",
                           "voltage_sources", "untyped_objects", "graph_json", "to_geo_layer_json")
_fill(MulticonductorNetwork, _native_multiconductor, {name: ("method", "") for name in _MULTICONDUCTOR_MEMBERS})
MulticonductorNetwork.apply_geo_layer.__doc__ = (
    f"{MulticonductorNetwork.apply_geo_layer.__doc__}\n{_GEO_ERRORS}")

BalancedNetwork.__module__ = "kelvane"
MulticonductorNetwork.__module__ = "kelvane.dist"


class GeoLayer:
    """A geographic layer (`kelvane.GeoLayer`): its canonical GeoJSON text and the reader's findings.

    `GeoLayer.read` reads a sidecar (headerless bus-coordinate CSV, aliased CSV or JSON records,
    GeoJSON) through `parse_geo`; a layer is placed onto a network with the network's
    `apply_geo_layer`.
    """

    __slots__ = ("geojson", "diagnostics")

    def __init__(self, geojson: str, diagnostics: object = ()) -> None:
        if not isinstance(geojson, str):
            raise TypeError(f"a GeoLayer holds GeoJSON text, not {type(geojson).__name__}")
        self.geojson = geojson
        self.diagnostics = list(diagnostics)

    @classmethod
    def read(cls, text: str, name_hint: str | None = None) -> "GeoLayer":
        """Reads a geographic sidecar text into its canonical layer.

        Raises TypeError for a text or hint that is not a str, and KelvaneDataError or
        KelvaneParseError with the READ.GEO.* code when no usable layer can be read.
        """
        read = _kelvane.parse_geo(text) if name_hint is None else _kelvane.parse_geo(text, name_hint)
        return cls(read["geojson"], read["diagnostics"])

    def __repr__(self) -> str:
        return f"GeoLayer(bytes={len(self.geojson.encode())}, diagnostics={len(self.diagnostics)})"


GeoLayer.__module__ = "kelvane"
