"""Shared fixtures: the project's own test data and the public cases copied into it (tests/data/public)."""

import pathlib

import pytest

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_DATA = PROJECT_ROOT / "tests" / "data"
PUBLIC_DATA = PROJECT_ROOT / "tests" / "data" / "public"


@pytest.fixture
def test_data() -> pathlib.Path:
    return TEST_DATA


@pytest.fixture
def public_data() -> pathlib.Path:
    """Files written by other tools, with their licences (tests/data/public/README.md)."""
    return PUBLIC_DATA
