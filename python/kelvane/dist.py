"""The distribution side of the public package: multiconductor networks in wire coordinates."""

from ._networks import MulticonductorNetwork

__all__ = ["MulticonductorNetwork"]
