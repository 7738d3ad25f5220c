"""DC links written to RAWX from sources that leave some of their fields out (a .raw record cut after
its last stated field, an empty field, a MATPOWER `dcline` value that is not a number, an XIIDM
attribute left out): the write reads back with our own RAWX reader, with the links the source holds.
The sources are pypowsybl 1.16.1's four-substation network (one two-terminal link, one VSC link), as
its own PSS/E and XIIDM exports."""

import json
import re

import pypowsybl
import pytest

import kelvane._kelvane as native

K = native._KelModule

LINK = ("from", "to", "in_service", "pf", "pt", "vf", "vt", "pmin", "pmax")


def links(handle):
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    return [tuple(link[key] for key in LINK) for link in data.get("hvdc", [])]


@pytest.fixture(scope="module")
def exports(tmp_path_factory):
    folder = tmp_path_factory.mktemp("exports")
    network = pypowsybl.network.create_four_substations_node_breaker_network()
    network.save(str(folder / "four.raw"), format="PSS/E")
    network.save(str(folder / "four.xiidm"), format="XIIDM")
    return {"raw": (folder / "four.raw").read_text(), "xiidm": (folder / "four.xiidm").read_text()}


def record_lines(text, section):
    """The positions of the record lines of a .raw section."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("0 /") and f"BEGIN {section}" in line)
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("0 /"))
    return lines, list(range(start + 1, end))


def cut_raw(text, section, line, keep):
    lines, records = record_lines(text, section)
    lines[records[line]] = ",".join(lines[records[line]].split(",")[:keep])
    return "\n".join(lines) + "\n"


def emptied_raw(text, section, line, field):
    lines, records = record_lines(text, section)
    fields = lines[records[line]].split(",")
    fields[field] = ""
    lines[records[line]] = ",".join(fields)
    return "\n".join(lines) + "\n"


def matpower_dcline(value, column):
    row = ["1", "2", "1", "10", "9.9", "0", "0", "1.01", "1", "1", "100", "-100", "100", "-100", "100", "0", "0.01"]
    row[column] = value
    return ("function mpc = dc\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n"
            "\t1\t3\t0\t0\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;\n\t2\t1\t10\t2\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;\n];\n"
            "mpc.gen = [\n\t1\t10\t0\t100\t-100\t1\t100\t1\t200\t0;\n];\nmpc.branch = [\n];\n"
            f"mpc.dcline = [\n\t{chr(9).join(row)};\n];\n")


SOURCES = {
    # The two-terminal record's first line after VCMOD, and after DCVMIN; a converter line after ANMN.
    "raw line 1 cut after VCMOD": lambda e: ("psse", cut_raw(e["raw"], "TWO-TERMINAL DC", 0, 6)),
    "raw line 1 cut after DCVMIN": lambda e: ("psse", cut_raw(e["raw"], "TWO-TERMINAL DC", 0, 10)),
    "raw rectifier line cut after ANMN": lambda e: ("psse", cut_raw(e["raw"], "TWO-TERMINAL DC", 1, 4)),
    "raw inverter line cut after its bus": lambda e: ("psse", cut_raw(e["raw"], "TWO-TERMINAL DC", 2, 2)),
    "raw empty RCOMP": lambda e: ("psse", emptied_raw(e["raw"], "TWO-TERMINAL DC", 0, 6)),
    "raw empty VSC ACSET": lambda e: ("psse", emptied_raw(e["raw"], "VOLTAGE SOURCE CONVERTER", 1, 4)),
    "raw VSC converter line cut after DCSET": lambda e: ("psse", cut_raw(e["raw"], "VOLTAGE SOURCE CONVERTER", 2, 4)),
    "matpower dcline VF NaN": lambda e: ("matpower", matpower_dcline("NaN", 7)),
    "matpower dcline QMINF -Inf": lambda e: ("matpower", matpower_dcline("-Inf", 11)),
    "xiidm VSC without reactive limits": lambda e: ("xiidm", re.sub(r"(<iidm:vscConverterStation[^>]*>)\s*<iidm:"
                                                                    r"(minMaxReactiveLimits|reactiveCapabilityCurve)"
                                                                    r".*?</iidm:vscConverterStation>",
                                                                    r"\1</iidm:vscConverterStation>", e["xiidm"],
                                                                    count=1, flags=re.S)),
}


@pytest.mark.parametrize("name", SOURCES)
def test_dc_links_of_sources_missing_a_field_are_written_to_rawx_so_they_read_back(name, exports, tmp_path):
    form, text = SOURCES[name](exports)
    suffix = {"psse": "raw", "matpower": "m", "xiidm": "xiidm"}[form]
    source = K._parse_memory(text.encode(), f"source.{suffix}", form)
    assert links(source)
    source._emit_path("psse-rawx", str(tmp_path / "case.rawx"))
    back = K._parse_path(str(tmp_path / "case.rawx"))
    # The RAWX tables hold the records of the revision 35 .raw write, which our reader reads alike.
    source._emit_path("psse35", str(tmp_path / "case.raw"))
    assert links(back) == links(K._parse_path(str(tmp_path / "case.raw")))
    if form == "psse":
        assert links(back) == links(source)
