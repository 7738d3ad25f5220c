"""Kelvane: power-system case data read, checked, converted and written through one representation.

`parse` reads a case into a `KelModule`; the module emits it in other formats, serialises it as a
module document (read back with `deserialize`), and derives networks, instances and updates. The
native module's public names (exception classes, value and update classes, module functions) are
re-exported unchanged.
"""

from . import _kelvane
from ._module import KelModule, ScenarioSet, TimeSeries, deserialize, parse
from ._networks import BalancedNetwork, GeoLayer
from . import dist

# Every native name stays reachable here unchanged; only the public ones are exported, the
# private handles being wrapped by the classes above.
globals().update({name: getattr(_kelvane, name) for name in _kelvane.__all__})
_native_public = [name for name in _kelvane.__all__ if not name.startswith("_")]
__version__: str = _kelvane.__version__
has_gridfm: bool = _kelvane._has_gridfm

__all__ = ["__version__", *_native_public, "parse", "deserialize", "KelModule", "TimeSeries", "ScenarioSet",
           "BalancedNetwork", "GeoLayer", "dist", "has_gridfm"]
del _native_public
