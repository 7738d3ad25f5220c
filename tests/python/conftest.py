"""Shared fixtures: the project's own test data and, when present beside the clone, the public cases."""

import pathlib

import pytest

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_DATA = PROJECT_ROOT / "tests" / "data"
SHARED_DATA = PROJECT_ROOT.parent / "shared" / "data"


@pytest.fixture
def test_data() -> pathlib.Path:
    return TEST_DATA


@pytest.fixture
def shared_data() -> pathlib.Path:
    """The public cases beside the clone; tests that need them skip when the folder is absent."""
    if not SHARED_DATA.is_dir():
        pytest.skip(f"public cases not found at {SHARED_DATA}")
    return SHARED_DATA
