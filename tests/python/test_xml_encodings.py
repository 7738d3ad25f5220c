"""The WHATWG single-byte tables the XML reader is built with, compared with Python's codecs."""

import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "src" / "core" / "xml" / "generate_encoding_tables.py"
DATA = sorted(pathlib.Path("/usr/share/cargo/registry").glob("encoding_rs-*/src"))

CODECS = {
    "ibm866": "cp866",
    "koi8_r": "koi8_r",
    "koi8_u": "koi8_u",
    "macintosh": "mac_roman",
    "windows_874": "cp874",
    "x_mac_cyrillic": "mac_cyrillic",
}
# Where the web's index deliberately departs from Python's codec: KOI8-U is the web's KOI8-RU
# (0xAE, 0xBE are Belarusian short u), and windows-1255 maps 0xCA, which Python leaves undefined.
KNOWN_DEPARTURES = {("koi8_u", 0xAE): 0x045E, ("koi8_u", 0xBE): 0x040E, ("windows_1255", 0xCA): 0x05BA}


def codec_of(name):
    if name in CODECS:
        return CODECS[name]
    if name.startswith("iso_8859_"):
        return name.replace("iso_8859_", "iso8859_")
    return name.replace("windows_", "cp")


@pytest.fixture(scope="module")
def tables(tmp_path_factory):
    if not DATA:
        pytest.skip("the WHATWG index data (librust-encoding-rs-dev) is not installed")
    out = tmp_path_factory.mktemp("tables") / "whatwg_tables.inc"
    subprocess.run([sys.executable, str(SCRIPT), str(DATA[-1]), str(out)], check=True)
    text = out.read_text()
    found = re.findall(r"\{(0x[^}]*)\},  // (\w+)", text)
    return {name: [int(v, 16) for v in values.split(", ")] for values, name in found}


def test_every_single_byte_encoding_is_generated(tables):
    assert len(tables) == 27
    assert all(len(values) == 128 for values in tables.values())


def test_tables_agree_with_python_codecs(tables):
    for name, values in tables.items():
        codec = codec_of(name)
        for offset, point in enumerate(values):
            byte = 0x80 + offset
            if (name, byte) in KNOWN_DEPARTURES:
                assert point == KNOWN_DEPARTURES[(name, byte)]
                continue
            try:
                expected = ord(bytes([byte]).decode(codec))
            except UnicodeDecodeError:
                # Undefined in Python: unmapped on the web too, or the C1 control of that byte.
                assert point in (0, byte), (name, hex(byte), hex(point))
                continue
            assert point == expected, (name, hex(byte), hex(point), hex(expected))


def test_windows_1252_is_what_latin1_means(tables):
    values = tables["windows_1252"]
    assert values[0x80 - 0x80] == 0x20AC
    assert values[0xFF - 0x80] == 0x00FF
