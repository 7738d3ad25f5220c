"""Reading cases and module documents, and the public module handle `KelModule`.

Each public call is one call of the native handle `_KelModule`; what is added here is the shaping
of arguments (paths, bytes-like and file-like sources, public network classes) and the sequence
views of time series and scenario sets.
"""


import os
# The classes of collections.abc live here; importing this module keeps the `collections` package
# (and what it pulls in) out of the package import.
from _collections_abc import Sequence

from . import _kelvane
from ._networks import BalancedNetwork, MulticonductorNetwork, _wrap

_Native = _kelvane._KelModule

_SOURCE_ERRORS = (
    "Raises TypeError for a source of another type; FileNotFoundError, PermissionError and the other "
    "OSError subclasses when the operating system refuses the path; KelvaneError with "
    "REQUEST.SOURCE.NOT_A_FILE, REQUEST.SOURCE.SYMLINK_REFUSED, REQUEST.SOURCE.INVALID_NAME or "
    "REQUEST.SOURCE.INVALID_LIMIT for a source that cannot be acquired, REQUEST.FORMAT.INVALID_ID or "
    "REQUEST.FORMAT.UNKNOWN for a format name the registry does not resolve")


def _memory_source(source: object, name: str | None) -> tuple[bytes, str | None] | None:
    """The bytes and routing name of a bytes-like or binary file-like source; None for a path."""
    if isinstance(source, bytes):
        return source, name
    if isinstance(source, (bytearray, memoryview)):
        return bytes(source), name
    read = getattr(source, "read", None)
    if read is None:
        return None
    data = read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"a file-like source must be opened in binary mode; its read() gave "
                        f"{type(data).__name__}")
    if name is None:
        own = getattr(source, "name", None)
        if isinstance(own, (str, os.PathLike)):
            name = os.path.basename(os.fspath(own))
    return bytes(data), name


def _source_type_error(source: object) -> TypeError:
    return TypeError(f"source must be a path (str or os.PathLike), bytes-like or a binary file-like object, "
                     f"not {type(source).__name__}")


def parse(source, format=None, *, name=None, include_root=None):
    """Reads a case into a new `KelModule`.

    `source` is a path (str or os.PathLike) to a file or a folder, bytes-like data, or a binary
    file-like object; in-memory data is routed by `name` (or the file object's own name), so give
    a name with the right extension or a `format`. `format` is any format name or alias
    `resolve_format` knows; without it the format is detected from the folder layout, the file
    extension or the JSON markers. `include_root` is the folder an OpenDSS script's includes may
    not leave.

    {errors}, and KelvaneParseError or KelvaneDataError with the READ.*, PARSE.* or VALIDATE.* code of
    the first fault in the case (REQUEST.PARSE.KELVANE_IR for a module document: use `deserialize`).
    """
    if type(source) is str and include_root is None:
        # The common call, a path as text: what the general steps below do for it, without them.
        return KelModule(_Native._parse_path(source, format))
    extra = {} if include_root is None else {"include_root": os.fspath(include_root)}
    memory = _memory_source(source, name)
    if memory is not None:
        data, routing_name = memory
        return KelModule(_Native._parse_memory(data, "<memory>" if routing_name is None else routing_name,
                                               format, **extra))
    if isinstance(source, (str, os.PathLike)):
        return KelModule(_Native._parse_path(os.fspath(source), format, **extra))
    raise _source_type_error(source)


def deserialize(source):
    """Reads a module document (`.kel.json`) into a new `KelModule`.

    `source` is a path (str or os.PathLike), bytes-like data or a binary file-like object.

    {errors}, and KelvaneDataError with READ.MODULE.INVALID or READ.MODULE.UNSUPPORTED for a
    document that is not valid UTF-8, is not a module document, or has another schema or version.
    """
    memory = _memory_source(source, None)
    if memory is not None:
        return KelModule(_Native._deserialize_memory(memory[0]))
    if isinstance(source, (str, os.PathLike)):
        return KelModule(_Native._deserialize_path(os.fspath(source)))
    raise _source_type_error(source)


parse.__doc__ = parse.__doc__.replace("{errors}", _SOURCE_ERRORS)
deserialize.__doc__ = deserialize.__doc__.replace("{errors}", _SOURCE_ERRORS)


def _native_of(value: object, public: type, native: type, argument: str) -> object:
    if isinstance(value, public):
        return value._native
    if type(value) is native:
        return value
    raise TypeError(f"{argument} must be a {public.__name__}, not {type(value).__name__}")


_WRONG_KIND = "Raises TypeError or KelvaneDataError when the module holds a value of another kind."
_INSTANCE_ERRORS = ("Raises KelvaneDataError or KelvaneError with the BUILD.INSTANCE.* code "
                    "(BUILD.INSTANCE.NO_REFERENCE_BUS, BUILD.INSTANCE.NO_GENERATORS, "
                    "BUILD.INSTANCE.SHAPE_MISMATCH ...) or REQUEST.MODULE.WRONG_MODEL_KIND when the "
                    "value cannot be turned into the instance.")
_UPDATE_ERRORS = ("Raises TypeError for an item that is not an update of the module's kind, and "
                  "KelvaneDataError with the update's refusal code (an unknown element, a value out "
                  "of range); on refusal the module is unchanged.")


class KelModule:
    """One value read or derived by Kelvane, with its sources, findings and history.

    Made by `parse`, `deserialize` and the methods that derive modules; never changed by them,
    except by the `apply_*` update methods, which replace the value only when the whole batch
    succeeds.
    """

    __slots__ = ("_native",)

    def __init__(self, native: object) -> None:
        if type(native) is not _Native:
            raise TypeError(f"KelModule wraps a module handle, not {type(native).__name__}; "
                            f"use kelvane.parse or kelvane.deserialize")
        self._native = native

    def __repr__(self) -> str:
        return repr(self._native)

    # --- What the module holds ---

    @property
    def type_name(self) -> str:
        """The value's structural type name ("kelvane.BalancedNetwork", "kelvane.TimeSeries<...>" ...)."""
        return self._native._type_name

    @property
    def diagnostics(self):
        """The module's diagnostics (`Diagnostic`), in encounter order."""
        return self._native.diagnostics

    @property
    def network(self):
        """The value as a `BalancedNetwork` or `kelvane.dist.MulticonductorNetwork`; None for other kinds."""
        kind = self._native._type_name
        if kind == "kelvane.BalancedNetwork":
            return BalancedNetwork(self._native.as_balanced_network())
        if kind == "kelvane.MulticonductorNetwork":
            return MulticonductorNetwork(self._native.as_multiconductor_network())
        return None

    @property
    def time_series(self):
        """The value's entries as a sequence of modules when it is a time series; None otherwise."""
        return TimeSeries(self) if self._native._type_name.startswith("kelvane.TimeSeries<") else None

    @property
    def scenarios(self):
        """The value's scenarios as a sequence of modules when it is a scenario set; None otherwise."""
        return ScenarioSet(self) if self._native._type_name.startswith("kelvane.ScenarioSet<") else None

    def copy(self) -> "KelModule":
        """An independent copy of the module (the value is shared until either is changed)."""
        return KelModule(self._native._copy())

    def as_balanced_network(self) -> BalancedNetwork:
        """The balanced network value.

        Raises KelvaneDataError when the module holds a value of another kind.
        """
        return BalancedNetwork(self._native.as_balanced_network())

    def as_multiconductor_network(self) -> MulticonductorNetwork:
        """The multiconductor network value.

        Raises KelvaneDataError when the module holds a value of another kind.
        """
        return MulticonductorNetwork(self._native.as_multiconductor_network())

    @staticmethod
    def from_balanced_network(network: object) -> "KelModule":
        """A module holding the network, with the records and retained source it carries.

        Raises TypeError for an argument that is not a `BalancedNetwork`.
        """
        return KelModule(_Native.from_balanced_network(
            _native_of(network, BalancedNetwork, _kelvane._BalancedNetwork, "network")))

    @staticmethod
    def from_multiconductor_network(network: object) -> "KelModule":
        """A module holding the network, with the records and retained source it carries.

        Raises TypeError for an argument that is not a `MulticonductorNetwork`.
        """
        return KelModule(_Native.from_multiconductor_network(
            _native_of(network, MulticonductorNetwork, _kelvane._MulticonductorNetwork, "network")))

    # --- Writing ---

    def emit(self, format, path=None):
        """Writes the module in a target format.

        With `path`, writes the file or folder there (never replacing an existing one) and returns
        the write report; without, returns the report with the artifacts in memory. The report
        holds "fidelity", "diagnostics" (the writer's findings) and "artifacts".

        Raises TypeError for a format that is not a str; KelvaneError with
        REQUEST.EMIT.UNKNOWN_FORMAT or REQUEST.FORMAT.WRITE_UNSUPPORTED for a format that cannot be
        written, REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE for a value the format cannot carry and
        REQUEST.OUTPUT.COLLISION when the target exists; an OSError subclass when the operating
        system refuses the write.
        """
        if path is None:
            return self._native._emit_memory(format)
        return self._native._emit_path(format, os.fspath(path))

    def serialize(self, path=None):
        """Writes the module document ("module.kel.json"), to `path` or into memory.

        Returns the write report; in memory its one artifact carries the document's bytes.

        Raises KelvaneError with REQUEST.OUTPUT.COLLISION when the target exists (or an OSError
        subclass), EMIT.MODULE.RECORD_CAP or EMIT.MODULE.SERIALIZE_FAILED for a value that cannot
        be stored, and ValueError for a consumed module.
        """
        if path is None:
            return self._native._serialize_memory()
        return self._native._serialize_path(os.fspath(path))

    # --- Derived modules ---

    def to_dc_pf_instance(self) -> "KelModule":
        """The DC power-flow instance of a balanced network."""
        return KelModule(self._native._to_dc_pf_instance())

    def to_ac_pf_instance(self) -> "KelModule":
        """The AC power-flow instance of a balanced network."""
        return KelModule(self._native._to_ac_pf_instance())

    def to_dc_opf_instance(self) -> "KelModule":
        """The DC optimal power-flow instance of a balanced network."""
        return KelModule(self._native._to_dc_opf_instance())

    def to_ac_opf_instance(self) -> "KelModule":
        """The AC optimal power-flow instance of a balanced network."""
        return KelModule(self._native._to_ac_opf_instance())

    def to_mc_ac_pf_instance(self) -> "KelModule":
        """The multiconductor AC power-flow instance of a multiconductor network."""
        return KelModule(self._native._to_mc_ac_pf_instance())

    def to_mc_ac_opf_instance(self) -> "KelModule":
        """The multiconductor AC optimal power-flow instance of a multiconductor network."""
        return KelModule(self._native._to_mc_ac_opf_instance())

    def to_lindist3flow_pf_instance(self) -> "KelModule":
        """The LinDist3Flow power-flow instance of a multiconductor network."""
        return KelModule(self._native._to_lindist3flow_pf_instance())

    def to_lindist3flow_opf_instance(self) -> "KelModule":
        """The LinDist3Flow optimal power-flow instance of a multiconductor network."""
        return KelModule(self._native._to_lindist3flow_opf_instance())

    def lower_to_balanced(self, base_mva=100.0):
        """A new module with the multiconductor value lowered to a balanced network.

        Raises KelvaneDataError with the first refusing finding's code (its `diagnostics` attribute
        lists every finding) when the network cannot be lowered, and TypeError for a bad base_mva.
        """
        return KelModule(self._native.lower_to_balanced(base_mva))

    def lowering_readiness_json(self, base_mva=100.0):
        """The readiness of the multiconductor value for `lower_to_balanced`, as JSON text.

        Raises TypeError for a bad base_mva and KelvaneDataError for a value that is not lowered.
        """
        return self._native.lowering_readiness_json(base_mva)

    # --- Calculations ---

    def balanced_calculation_network(self) -> BalancedNetwork:
        """The balanced network a calculation instance or solution states."""
        return BalancedNetwork(self._native._balanced_calculation_network())

    def multiconductor_calculation_network(self) -> MulticonductorNetwork:
        """The multiconductor network a calculation instance or solution states."""
        return MulticonductorNetwork(self._native._multiconductor_calculation_network())

    def operating_point_network(self) -> BalancedNetwork:
        """The balanced network a balanced operating point states."""
        return BalancedNetwork(self._native._operating_point_network())

    def calculation_solution_instance(self) -> "KelModule":
        """The instance a calculation solution was solved for."""
        return KelModule(self._native._calculation_solution_instance())

    def ac_scuc_inputs(self):
        """The scheduling, reserve and contingency inputs of an AC SCUC instance."""
        return self._native._ac_scuc_inputs()

    def ac_scuc_solution_termination(self):
        """How an AC SCUC calculation ended."""
        return self._native._ac_scuc_solution_termination()

    def ac_scuc_solution_residuals(self):
        """The residuals reported with an AC SCUC solution."""
        return self._native._ac_scuc_solution_residuals()

    def ac_scuc_solution_producer(self):
        """The producer or solver recorded with an AC SCUC solution."""
        return self._native._ac_scuc_solution_producer()

    def ac_scuc_solution_network_outputs(self):
        """The per-interval network outputs of an AC SCUC solution."""
        return self._native._ac_scuc_solution_network_outputs()

    def ac_scuc_solution_device_outputs(self):
        """The per-interval device outputs of an AC SCUC solution."""
        return self._native._ac_scuc_solution_device_outputs()

    def ac_scuc_solution_objective(self):
        """The objective value reported with an AC SCUC solution."""
        return self._native._ac_scuc_solution_objective()

    def lindist3flow_metadata(self):
        """The preparation record of a LinDist3Flow instance."""
        return self._native._lindist3flow_metadata()

    def lindist3flow_limit_checks(self):
        """The limit checks of a LinDist3Flow solution."""
        return self._native._lindist3flow_limit_checks()

    def lindist3flow_solution_values(self, quantity):
        """The values of one quantity of a LinDist3Flow solution.

        Raises TypeError for a quantity that is not a str, ValueError for an unknown one.
        """
        return self._native._lindist3flow_solution_values(quantity)

    def lindist3flow_solution_objective(self):
        """The objective value of a LinDist3Flow solution."""
        return self._native._lindist3flow_solution_objective()

    def lindist3flow_solution_termination(self):
        """How a LinDist3Flow calculation ended."""
        return self._native._lindist3flow_solution_termination()

    # --- Updates ---

    def apply_updates(self, updates):
        """Validates and applies one batch of typed updates of one kind; returns the `UpdateReport`."""
        return self._native._apply_updates(updates)

    def apply_collection_updates(self, updates, *, time_index=None, scenario_id=None):
        """Applies a batch of updates to one entry of a time series or scenario set.

        Raises TypeError when neither `time_index` nor `scenario_id` is given.
        """
        keywords = {}
        if time_index is not None:
            keywords["time_index"] = time_index
        if scenario_id is not None:
            keywords["scenario_id"] = scenario_id
        return self._native._apply_collection_updates(updates, **keywords)

    def apply_bus_load_active_power(self, bus_id, total, *,
                                    allocation="proportional_to_current_active_power"):
        """Replaces one bus's total active demand, shared over its loads by the allocation rule."""
        return self._native._apply_bus_load_active_power(bus_id, total, allocation=allocation)

    # --- Collections ---

    @staticmethod
    def from_time_series(values, time_points):
        """A time series module of the modules' values at the time points `(label, seconds or None)`.

        Raises TypeError for values that are not modules, ValueError for a count or time point that
        does not fit, and KelvaneDataError for values of mixed kinds.
        """
        return KelModule(_Native._from_time_series([_native_of(value, KelModule, _Native, "values")
                                                    for value in values], list(time_points)))

    @staticmethod
    def from_scenario_set(values, ids, probabilities=None):
        """A scenario set module of the modules' values under the scenario ids.

        Raises TypeError for values that are not modules, ValueError for ids and probabilities that
        do not match the values, and KelvaneDataError for values of mixed kinds.
        """
        return KelModule(_Native._from_scenario_set([_native_of(value, KelModule, _Native, "values")
                                                     for value in values], list(ids), probabilities))

    def time_series_len(self) -> int:
        """The number of entries of a time series value.

        Raises KelvaneDataError when the value is not a time series.
        """
        return self._native._time_series_len()

    def time_series_points(self):
        """The time points of a time series value, as `(label, seconds or None)` pairs.

        Raises KelvaneDataError when the value is not a time series.
        """
        return self._native._time_series_points()

    def time_series_get(self, index: int) -> "KelModule":
        """Entry `index` of a time series value as a module.

        Raises KelvaneDataError when the value is not a time series, ValueError when the index is out
        of range.
        """
        return KelModule(self._native._time_series_get(index))

    def scenario_entries(self):
        """The scenarios of a scenario set value, as `(id, probability or None)` pairs.

        Raises KelvaneDataError when the value is not a scenario set.
        """
        return self._native._scenario_entries()

    def scenario_get(self, id: str) -> "KelModule":
        """The scenario `id` of a scenario set value as a module.

        Raises KelvaneDataError when the value is not a scenario set, ValueError for an unknown id.
        """
        return KelModule(self._native._scenario_get(id))


for _name in ("to_dc_pf_instance", "to_ac_pf_instance", "to_dc_opf_instance", "to_ac_opf_instance",
              "to_mc_ac_pf_instance", "to_mc_ac_opf_instance", "to_lindist3flow_pf_instance",
              "to_lindist3flow_opf_instance"):
    getattr(KelModule, _name).__doc__ += "\n\n" + _INSTANCE_ERRORS
for _name in ("balanced_calculation_network", "multiconductor_calculation_network", "operating_point_network",
              "calculation_solution_instance", "ac_scuc_inputs", "ac_scuc_solution_termination",
              "ac_scuc_solution_residuals", "ac_scuc_solution_producer", "ac_scuc_solution_network_outputs",
              "ac_scuc_solution_device_outputs", "ac_scuc_solution_objective", "lindist3flow_metadata",
              "lindist3flow_limit_checks", "lindist3flow_solution_objective", "lindist3flow_solution_termination"):
    getattr(KelModule, _name).__doc__ += "\n\n" + _WRONG_KIND
for _name in ("apply_updates", "apply_collection_updates", "apply_bus_load_active_power"):
    getattr(KelModule, _name).__doc__ += "\n\n" + _UPDATE_ERRORS
del _name
KelModule.__module__ = "kelvane"


def _position(index: object, what: str) -> int:
    """An integer sequence index (anything with `__index__`), or TypeError."""
    as_index = getattr(type(index), "__index__", None)
    if as_index is None:
        raise TypeError(f"{what} indices must be integers or slices, not {type(index).__name__}")
    return as_index(index)


class TimeSeries(Sequence):
    """The entries of a time series module, each as a module, with their time points."""

    __slots__ = ("_module",)

    def __init__(self, module: KelModule) -> None:
        self._module = module

    def __len__(self) -> int:
        return self._module._native._time_series_len()

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[position] for position in range(*index.indices(len(self)))]
        position = _position(index, "time series")
        length = len(self)
        if position < 0:
            position += length
        if not 0 <= position < length:
            raise IndexError("time series index out of range")
        return KelModule(self._module._native._time_series_get(position))

    @property
    def time_points(self):
        """The time points, as `(label, seconds or None)` pairs."""
        return self._module._native._time_series_points()

    def __repr__(self) -> str:
        return f"TimeSeries(len={len(self)})"


class ScenarioSet(Sequence):
    """The scenarios of a scenario set module, each as a module, in the set's order."""

    __slots__ = ("_module",)

    def __init__(self, module: KelModule) -> None:
        self._module = module

    def __len__(self) -> int:
        return len(self._module._native._scenario_entries())

    def __getitem__(self, index):
        entries = self._module._native._scenario_entries()
        if isinstance(index, slice):
            return [KelModule(self._module._native._scenario_get(entry[0])) for entry in entries[index]]
        try:
            identifier = entries[_position(index, "scenario set")][0]
        except IndexError:
            raise IndexError("scenario index out of range") from None
        return KelModule(self._module._native._scenario_get(identifier))

    @property
    def ids(self):
        """The scenario ids, in the set's order."""
        return [entry[0] for entry in self._module._native._scenario_entries()]

    @property
    def probabilities(self):
        """Each scenario id with its probability (None when the set states none)."""
        return dict(self._module._native._scenario_entries())

    def get(self, id: str) -> "KelModule":
        """The scenario `id` as a module; ValueError for an unknown id."""
        return KelModule(self._module._native._scenario_get(id))

    def __repr__(self) -> str:
        return f"ScenarioSet(len={len(self)})"


TimeSeries.__module__ = "kelvane"
ScenarioSet.__module__ = "kelvane"
