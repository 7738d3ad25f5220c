"""Type stubs of `kelvane.dist`."""

from ._networks import MulticonductorNetwork as MulticonductorNetwork

__all__ = ["MulticonductorNetwork"]
