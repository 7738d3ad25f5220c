"""The folders of the facade package stand on floors: a file includes its own floor or a lower one.

The module model is at the bottom, the stored records, their conversions and the stored document
above it, the read, write and transform roads above those, and the list of every diagnostic area
at the top. Folders on the same floor may include each other.
"""

import pathlib
import re

import pytest

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[2]

FACADE = PROJECT_ROOT / "src" / "facade"

# Folder (relative to src/facade) to its floor; a deeper folder takes the floor of the longest
# listed prefix.
FLOORS = {
    "lib": 0,
    "stored/dto": 1,
    "stored/checks": 2,
    "stored/convert": 2,
    "stored/document": 3,
    "collect": 4,
    "gridfm": 4,
    "dist_geo": 4,
    "write": 4,
    "transform": 4,
    "registry": 5,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"facade/([^"]+)"', re.MULTILINE)


def floor_of(relative: str) -> int | None:
    """The floor of a file path relative to src/facade, or None when no listed folder holds it."""
    parts = relative.split("/")[:-1]
    for length in range(len(parts), 0, -1):
        folder = "/".join(parts[:length])
        if folder in FLOORS:
            return FLOORS[folder]
    return None


def facade_sources() -> list[pathlib.Path]:
    return sorted(p for p in FACADE.rglob("*") if p.suffix in {".h", ".cpp"})


@pytest.fixture(scope="module")
def sources() -> list[pathlib.Path]:
    found = facade_sources()
    if not found:
        pytest.skip(f"no facade sources under {FACADE}")
    return found


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ("lib/module.h", 0),
        ("stored/dto/stored_value.h", 1),
        ("stored/document/module_document.cpp", 3),
        ("write/emit.cpp", 4),
        ("registry/diagnostic_registry.cpp", 5),
        ("stored/unlisted.h", None),
        ("top_level.h", None),
    ],
)
def test_floor_lookup(path: str, expected: int | None) -> None:
    assert floor_of(path) == expected


def test_every_facade_file_has_a_floor(sources: list[pathlib.Path]) -> None:
    unplaced = [str(p.relative_to(FACADE)) for p in sources if floor_of(p.relative_to(FACADE).as_posix()) is None]
    assert unplaced == [], "facade files outside every listed folder (add the folder to FLOORS)"


def test_no_facade_file_includes_a_higher_floor(sources: list[pathlib.Path]) -> None:
    upward = []
    for path in sources:
        relative = path.relative_to(FACADE).as_posix()
        own = floor_of(relative)
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_floor = floor_of(target)
            if target_floor is None or (own is not None and target_floor > own):
                upward.append(f"{relative} includes facade/{target}")
    assert upward == []
