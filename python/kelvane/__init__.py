"""Kelvane: power-system case data read, checked, converted and written through one representation."""

from . import _kelvane
from ._kelvane import *  # noqa: F401,F403

__all__ = list(_kelvane.__all__)
