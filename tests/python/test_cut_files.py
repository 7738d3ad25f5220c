"""Files cut short say so: a UCTE-DEF file or a PyPSA table that ends inside a record is reported
with the line where it ends, and the partial record builds no element; a PSLF file whose section
holds fewer records than it declares, or that ends without its end marker, carries an error."""

import csv
import io
import shutil

import pytest

import kelvane


def findings_of(module, code):
    return [finding.message for finding in module.diagnostics if finding.code == code]


@pytest.mark.parametrize("block, whole_records, column", [("##N", 12, 60), ("##L", 5, 30)])
def test_ucte_file_cut_inside_a_record(tmp_path, public_data, block, whole_records, column):
    lines = (public_data / "ucte" / "ieee14.uct").read_text().splitlines(keepends=True)
    key = next(i for i, line in enumerate(lines) if line.startswith("##Z" if block == "##N" else block))
    # Whole records of the block, then the next one cut at `column` with no line end after it.
    kept = key + 1 + whole_records
    case = tmp_path / "cut.uct"
    case.write_text("".join(lines[:kept]) + lines[kept][:column])
    module = kelvane.parse(case)
    network = module.as_balanced_network()
    nodes = [line[:3] for line in lines].index("##L") - [line[:3] for line in lines].index("##Z") - 1
    assert (network.n_buses, network.n_branches) == ((12, 0) if block == "##N" else (nodes, 5))
    whole = {"##N": 126, "##L": 64}[block]
    assert findings_of(module, "READ.UCTE.SOURCE_MALFORMED") == [
        f"line {kept + 1}: the text ends inside a {block} record of {column} characters (a whole record has "
        f"{whole}), with no line end after it; the file may have been cut short, and the record was not read"]
    # No element comes from part of a record: no line is read with the reactance floor.
    assert all(abs(branch["x"]) > 1e-5 for branch in network.branches)


def test_whole_public_ucte_files_read_without_a_cut_finding(public_data):
    for case in sorted((public_data / "ucte").rglob("*.uct")):
        module = kelvane.parse(case)
        assert not findings_of(module, "READ.UCTE.SOURCE_MALFORMED"), case.name


def pypsa_folder(folder, lines_text):
    folder.mkdir()
    (folder / "buses.csv").write_text("name,v_nom\n0,110\n1,110\n2,110\n")
    (folder / "generators.csv").write_text("name,bus,p_nom,control\nG,0,100,Slack\n")
    (folder / "lines.csv").write_text(lines_text)
    return folder


LINES = "name,bus0,bus1,r,x,s_nom\n1,0,1,0.01,0.1,100\n2,1,2,0.02,0.2,100\n"


@pytest.mark.parametrize("cut_at, read_lines, finding", [
    (len(LINES), 2, None),                      # whole
    (len(LINES) - 1, 2, None),                  # whole last row without its line end
    (LINES.rindex(",0.2"), 1, "`lines.csv` ends at line 3 inside a row of 4 of its 6 fields"),
    (LINES.rindex(".2,") + 1, 1, "`lines.csv` ends at line 3 inside a row of 5 of its 6 fields"),
])
def test_pypsa_table_cut_inside_a_row(tmp_path, cut_at, read_lines, finding):
    text = LINES[:cut_at]
    module = kelvane.parse(pypsa_folder(tmp_path / "case", text), "pypsa")
    network = module.as_balanced_network()
    messages = findings_of(module, "READ.PYPSA.SOURCE_MALFORMED")
    if finding is None:
        assert messages == []
    else:
        assert messages == [finding + ", with no line end after it; the file may have been cut short, and the row "
                                      "was not read"]
    assert network.n_branches == read_lines
    # Every line read is a whole row of the file, none with a zero reactance (PyPSA's per-unit
    # impedance base is v_nom squared over 1 MVA).
    rows = list(csv.DictReader(io.StringIO(LINES)))[:read_lines]
    assert sorted(branch["x"] for branch in network.branches) == pytest.approx(
        sorted(float(row["x"]) / 110.0 ** 2 for row in rows))


# ---- PSLF .epc ----

def pslf_case(test_data):
    return (test_data / "pslf" / "step_up_windings.epc").read_text()


def errors_of(module):
    return [(finding.code, finding.message) for finding in module.diagnostics if finding.severity == "error"]


@pytest.mark.parametrize("cut, read_generators, errors", [
    # Whole: no error.
    (lambda text: text, 3, []),
    # Cut after the first generator record: the section ends at the end of the text.
    (lambda text: text[:text.index("\n     5 \"B5      \"   18.00 \"1 \" \"\"        :") + 1], 1, [
        "generator data: declared 3, parsed 1", "PSLF file has no end marker"]),
    # Cut after a whole section: nothing says more was to come but the missing end marker.
    (lambda text: text[:text.index("load data")], 3, ["PSLF file has no end marker"]),
    # A count that the records do not meet, the file otherwise whole.
    (lambda text: text.replace("generator data  [    3]", "generator data  [    5]"), 3, [
        "generator data: declared 5, parsed 3"]),
])
def test_pslf_file_cut_short_is_incomplete(tmp_path, test_data, cut, read_generators, errors):
    case = tmp_path / "cut.epc"
    case.write_text(cut(pslf_case(test_data)))
    module = kelvane.parse(case)
    assert len(module.as_balanced_network().generators) == read_generators
    assert errors_of(module) == [("READ.PSLF.SOURCE_TRUNCATED", message) for message in errors]


def complete(module):
    """The README's completeness check: no finding of severity error."""
    return not [finding for finding in module.diagnostics if finding.severity == "error"]


def cut_inside(lines, opening, whole_records, column):
    """The text up to `whole_records` records after the line starting with `opening`, then the next
    record cut at `column` (no cut when `column` is None), with no line end after it."""
    start = next(i for i, line in enumerate(lines) if line.startswith(opening)) + 1
    kept = start + whole_records
    tail = "" if column is None else lines[kept][:column]
    return "".join(lines[:kept]) + tail


@pytest.mark.parametrize("name, opening, whole, column, counts", [
    # A revision 35 file cut inside the branches: the buses, loads and generators and 5 whole
    # branches are read; the part of the sixth is not.
    ("IEEE_14_bus_rev35.raw", "0 / END OF GENERATOR DATA", 5, 30, {"branches": 5, "loads": 11, "generators": 5}),
    ("IEEE_14_bus_rev35.raw", "0 / END OF GENERATOR DATA", 5, None, {"branches": 5, "loads": 11, "generators": 5}),
    # The GO Competition case (revision 33, terminators naming no section) cut inside the loads.
    ("c1_scenario_02_case.raw", "0 / end bus section", 120, 12, {"branches": 0, "loads": 120, "generators": 0}),
])
def test_psse_file_cut_inside_a_section(tmp_path, public_data, name, opening, whole, column, counts):
    source = public_data / "psse" / name
    lines = source.read_bytes().decode().splitlines(keepends=True)
    case = tmp_path / name
    case.write_bytes(cut_inside(lines, opening, whole, column).encode())
    module = kelvane.parse(case)
    network = module.as_balanced_network()
    assert {"branches": network.n_branches, "loads": len(network.loads),
            "generators": len(network.generators)} == counts
    (finding,) = [d for d in module.diagnostics if d.code == "READ.PSSE.SOURCE_TRUNCATED"]
    assert finding.severity == "error" and "may have been cut short" in finding.message
    assert finding.message.endswith("was not read") == (column is not None)
    assert not complete(module)
    assert complete(kelvane.parse(source))
    # Every branch read is a whole record of the file: none with the reactance a missing field gives.
    assert all(abs(branch["x"]) > 1e-6 for branch in network.branches)


@pytest.mark.parametrize("whole, column", [(5, 40), (5, None), (0, None)])
def test_ieee_cdf_section_without_its_terminator(tmp_path, public_data, whole, column):
    source = public_data / "ieee_cdf" / "ieee14cdf.txt"
    lines = source.read_text().splitlines(keepends=True)
    case = tmp_path / "cut.txt"
    case.write_text(cut_inside(lines, "BRANCH DATA FOLLOWS", whole, column))
    module = kelvane.parse(case, "ieee-cdf")
    network = module.as_balanced_network()
    assert (network.n_buses, network.n_branches) == (14, whole)
    (finding,) = [d for d in module.diagnostics if d.code == "READ.IEEE_CDF.SOURCE_TRUNCATED"]
    assert finding.severity == "error"
    assert "branch data section is not closed by `-999`: the text ends inside it" in finding.message
    assert finding.message.endswith("was not read") == (column is not None)
    assert not complete(module)
    whole_file = kelvane.parse(source, "ieee-cdf")
    assert complete(whole_file) and whole_file.as_balanced_network().n_branches == 20


@pytest.mark.parametrize("name", ["ieee14cdf.txt", "ieee30cdf.txt", "ieee57cdf.txt"])
def test_ieee_cdf_cut_between_the_bus_and_branch_sections(tmp_path, public_data, name):
    # The text stops right after the bus section's terminator: every section after it, the branches
    # first, is lost, though no section is left open.
    source = public_data / "ieee_cdf" / name
    lines = source.read_text().splitlines(keepends=True)
    end = next(i for i, line in enumerate(lines) if line.startswith("-999"))
    case = tmp_path / "cut.txt"
    case.write_text("".join(lines[:end + 1]))
    module = kelvane.parse(case, "ieee-cdf")
    assert module.as_balanced_network().n_branches == 0
    (finding,) = [d for d in module.diagnostics if d.code == "READ.IEEE_CDF.SOURCE_TRUNCATED"]
    assert finding.severity == "error" and "before any branch data section" in finding.message
    assert not complete(module)
    assert complete(kelvane.parse(source, "ieee-cdf"))
