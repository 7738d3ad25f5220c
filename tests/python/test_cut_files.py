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
