"""PSS/E RAW files are read by the revision they state (33 where they state none) only where their
records fit it: the old layouts (loads in the bus records, 16-field branch records, TRANSFORMER
ADJUSTMENT DATA) are refused with one error naming the revision and the record; revision 32 files
that fit are read with one warning."""

import pypowsybl as pp
import pytest

import kelvane

# The old layout: bus records `I, IDE, PL, QL, GL, BL, IA, VM, VA, 'NAME', BASKV, ZONE`, generator
# records after a bare terminator, 16-field branch records and TRANSFORMER ADJUSTMENT DATA.
OLD_BUSES = """    1, 3,   0.000,   0.000, 0.0, 0.0,   1,1.0000,   0.0000,'1           ',138.0000,   1
    2, 1,  50.000,  20.000, 0.0, 0.0,   1,0.9800,  -2.0000,'2           ',138.0000,   1
"""
OLD_REST = """0
    1,'1 ',  50.0,   0.0, 100.0, -100.0,1.0000,     0, 100.0, 0.0, 0.2, 0.0, 0.0, 1.0,1, 100.0, 100.0, 0.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
    1,      2,'1 ', 0.01, 0.10, 0.02, 100.0, 100.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1
0 / END OF BRANCH DATA, BEGIN TRANSFORMER ADJUSTMENT DATA
0 / END OF TRANSFORMER ADJUSTMENT DATA, BEGIN AREA DATA
0 / END OF AREA DATA
"""
OLD_CASE = "0  100.000\nREPRO OLD-FORMAT CASE, NO REV IN HEADER\nSECOND TITLE\n" + OLD_BUSES + OLD_REST

# As the large old-layout file of a parallel grid framework begins: no revision in the header, its
# title lines holding a header of their own, numeric names quoted in field 9.
POLISH_TWIN = ("0  100.000\n 0,    100.00, 30, 0, 0, 60.00       / September 06, 2016 22:53:52; Simulator V\n"
               " 0,    100.00, 30, 0, 0, 60.00       / September 06, 2016 22:53:52; Simulator V\n"
               "      1, 1,     0.000,     0.000,  0.000000,  0.000000,   1,1.091230,-2.529971,'1           ',"
               "220.0000,   1\n"
               "      2, 1,     0.000,     0.000,  0.000000,  0.000000,   1,1.092345,-0.728930,'2           ',"
               "220.0000,   1\n" + OLD_REST)

# Revision 32 records: buses of 9 fields, loads of 13, generators of 20, branches of 24.
REV32_HEAD = """0, 100.0, 32, 0, 0, 60.0   / a revision 32 case
TWO BUSES

1, 'ONE', 138.0, 3, 1, 1, 1, 1.0, 0.0
2, 'TWO', 138.0, 1, 1, 1, 1, 0.98, -2.0
0 / END OF BUS DATA, BEGIN LOAD DATA
2, '1', 1, 1, 1, 50.0, 20.0, 0.0, 0.0, 0.0, 0.0, 1, 1
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1, '1', 50.0, 0.0, 100.0, -100.0, 1.0, 0, 100.0, 0.0, 0.2, 0.0, 0.0, 1.0, 1, 100.0, 100.0, 0.0, 1, 1.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
"""
REV32_BRANCH = "1, 2, '1', 0.01, 0.10, 0.02, 100.0, 100.0, 100.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0\n"
OLD_BRANCH = "1, 2, '1', 0.01, 0.10, 0.02, 100.0, 100.0, 100.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1\n"
REV32_TAIL = """0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
0 / END OF AREA DATA
Q
"""

REFUSED = [
    ("old_layout_no_rev", OLD_CASE, ("revision 33, the revision taken where the header states none",
                                     'BUS DATA record beginning "1" at line 4', 'field 9 is the text "1"')),
    ("polish_twin", POLISH_TWIN, ("revision 33, the revision taken where the header states none",
                                  'BUS DATA record beginning "1" at line 4')),
    ("old_layout_stated_33", OLD_CASE.replace("0  100.000", "0, 100.0, 33", 1),
     ("revision 33, the revision the header states", "BUS DATA record")),
    # The old layout with unquoted names.
    ("old_layout_unquoted_names", OLD_CASE.replace("'1           '", "BUS-1").replace("'2           '", "BUS-2"),
     ("revision 33", 'field 9 is the text "BUS-1"')),
    ("rev32_old_branches", REV32_HEAD + OLD_BRANCH + REV32_TAIL,
     ("revision 32, the revision the header states", 'BRANCH DATA record beginning "1", "2" at line 12',
      "16 fields of the old branch record")),
    ("transformer_adjustment", REV32_HEAD.replace(", 32,", ", 33,", 1) + REV32_BRANCH +
     "0 / END OF BRANCH DATA, BEGIN TRANSFORMER ADJUSTMENT DATA\n" + REV32_TAIL,
     ("TRANSFORMER ADJUSTMENT DATA section at line 13 does not fit revision 33",)),
]


@pytest.mark.parametrize("text, parts", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_records_that_do_not_fit_the_revision_are_refused_naming_it(tmp_path, text, parts):
    path = tmp_path / "case.raw"
    path.write_text(text)
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(str(path))
    errors = [d.message for d in raised.value.diagnostics if d.severity == "error"]
    assert len(errors) == 1
    assert "does not fit revision" in errors[0] and "layouts before revision 31" in errors[0]
    for part in parts:
        assert part in errors[0]


def test_a_revision_32_file_whose_records_fit_reads_with_one_warning(tmp_path):
    path = tmp_path / "case.raw"
    path.write_text(REV32_HEAD + REV32_BRANCH + REV32_TAIL)
    module = kelvane.parse(str(path))
    warnings = [d.message for d in module.diagnostics if d.severity == "warning"]
    assert [w for w in warnings if "revision 32" in w] == warnings and len(warnings) == 1
    assert warnings[0].startswith("PSS/E revision 32 file read with the revision 33 layout")
    network = module.network
    assert [b["base_kv"] for b in network.buses] == [138.0, 138.0]
    assert len(network.loads) == 1 and len(network.generators) == 1
    assert [b["in_service"] for b in network.branches] == [True]


def test_a_revision_33_case_without_rev_still_reads(public_data, tmp_path):
    """A REV that is absent means 33 where the records fit it."""
    text = (public_data / "psse" / "micro_grid_assmb_v33.raw").read_text()
    header, rest = text.split("\n", 1)
    fields = header.split(",")
    assert fields[2].strip() == "33"
    path = tmp_path / "case.raw"
    path.write_text(",".join(fields[:2]) + "\n" + rest)
    assert len(kelvane.parse(str(path)).network.buses) == len(kelvane.parse(str(public_data / "psse" /
                                                                                 "micro_grid_assmb_v33.raw")).network.buses)


def with_revision(text, revision):
    """The text with the REV field of its header record replaced."""
    lines = text.split("\n")
    at = next(i for i, line in enumerate(lines) if line.strip() and not line.lstrip().startswith("@"))
    fields = lines[at].split(",")
    fields[2] = f" {revision}"
    lines[at] = ",".join(fields)
    return "\n".join(lines)


def written(public_data, name, target):
    return kelvane.parse(public_data / "psse" / name).emit(target)["artifacts"][0]["data"].decode()


# Bodies of one revision under a header stating another: a revision 33 body read as 35 takes its
# owner fractions for branch end conductances, a revision 35 body read as 33 its ratings for branch
# status; the generator records are the first that show it.
SWAPPED = [
    ("ieee118_33_as_35", lambda data: (data / "psse" / "IEEE_118_bus.raw").read_text(), 35, 33,
     'GENERATOR DATA record beginning "1", "1" at line 238'),
    ("go_case_33_as_35", lambda data: (data / "psse" / "c1_scenario_02_case.raw").read_text(), 35, 33,
     "it has the 28 fields of a whole revision 33 generator record"),
    ("ieee14_35_as_33", lambda data: (data / "psse" / "IEEE_14_bus_rev35.raw").read_text(), 33, 35,
     'GENERATOR DATA record beginning "1", "1" at line 34'),
    ("written_33_as_35", lambda data: written(data, "IEEE_14_bus_rev35.raw", "psse33"), 35, 33, "GENERATOR DATA"),
    ("written_35_as_33", lambda data: written(data, "IEEE_118_bus.raw", "psse35"), 33, 35,
     'LOAD DATA record beginning "1", "1" at line 124'),
]


@pytest.mark.parametrize("source, stated, layout, part", [c[1:] for c in SWAPPED], ids=[c[0] for c in SWAPPED])
def test_a_body_of_another_revision_is_refused_naming_both(tmp_path, public_data, source, stated, layout, part):
    text = source(public_data)
    path = tmp_path / "case.raw"
    path.write_text(text)
    kelvane.parse(str(path))  # as its header states, it reads
    path.write_text(with_revision(text, stated))
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(str(path))
    errors = [d.message for d in raised.value.diagnostics if d.severity == "error"]
    assert len(errors) == 1
    assert f"does not fit revision {stated}, the revision the header states" in errors[0]
    assert f"the records are of the revision {layout} layout" in errors[0]
    assert part in errors[0]


@pytest.mark.parametrize("revision, record, reason", [
    # Whole generator records of the revision, and a branch of the other layout's fields.
    (35, "1, 2, '1', 0.01, 0.1, 0.02, 100.0, 100.0, 100.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, "
         "1.0", 'it holds the number "100.0" (RATEA) where the revision holds the text NAME'),
    (33, "1, 2, '1', 0.01, 0.1, 0.02, 'LINE', 100.0, 100.0, 100.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 1, "
         "1, 0.0, 1, 1.0", 'field 6 is the text "LINE"'),
])
def test_a_branch_record_of_another_revision_is_refused(tmp_path, revision, record, reason):
    generator = ("1, '1', 50.0, 0.0, 100.0, -100.0, 1.0, 0, " + ("0, " if revision == 35 else "") +
                 "100.0, 0.0, 0.2, 0.0, 0.0, 1.0, 1, 100.0, 100.0, 0.0, " + ("0, " if revision == 35 else "") +
                 "1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0")
    text = (f"0, 100.0, {revision}, 0, 0, 60.0\nT\n\n" + ("0\n" if revision == 35 else "") +
            "1, 'ONE', 138.0, 3\n2, 'TWO', 138.0, 1\n0\n0\n0\n" + generator + "\n0\n" + record + "\n0\nQ\n")
    path = tmp_path / "case.raw"
    path.write_text(text)
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(str(path))
    (error,) = [d.message for d in raised.value.diagnostics if d.severity == "error"]
    line = 12 if revision == 35 else 11
    assert f'BRANCH DATA record beginning "1", "2" at line {line} does not fit revision {revision}' in error
    assert reason in error


def blank_first_field(public_data, tmp_path, name, section, later_line):
    """The file with the first field of the first record of `section` (or of its second line)
    blanked: ` ,'1',1,...`."""
    lines = (public_data / "psse" / name).read_text().split("\n")
    at = next(i for i, text in enumerate(lines) if f"BEGIN {section} DATA" in text) + 1
    while lines[at].lstrip().startswith("@"):
        at += 1
    at += 1 if later_line else 0
    first = lines[at].split(",")[0]
    lines[at] = " " * len(first) + lines[at][len(first):]
    path = tmp_path / name
    path.write_text("\n".join(lines))
    return path, at + 1


@pytest.mark.parametrize("name, section", [
    ("IEEE_14_bus_rev35.raw", "LOAD"), ("IEEE_30_bus.raw", "GENERATOR"), ("IEEE_118_bus.raw", "BRANCH"),
    ("IEEE_14_bus_rev35.raw", "TRANSFORMER"),
    # An area record whose second field (ISW) is 0: with its first field dropped the line must not
    # read as the section's terminator, which would shift every later section.
    ("micro_grid_assmb_v33.raw", "AREA"), ("IEEE_30_bus.raw", "AREA"),
])
def test_a_record_whose_first_field_is_empty_is_refused(tmp_path, public_data, name, section):
    path, at = blank_first_field(public_data, tmp_path, name, section, False)
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(str(path))
    (error,) = [d.message for d in raised.value.diagnostics if d.severity == "error"]
    assert f"PSS/E {section} DATA record at line {at} begins with an empty field" in error
    # The peer refuses such a file as well.
    with pytest.raises(Exception):
        pp.network.load(str(path))


def test_a_further_record_line_whose_first_field_is_empty_takes_its_default(tmp_path, public_data):
    # The impedance line of the first transformer without R1-2: read as its default, as the peer reads it.
    source = public_data / "psse" / "IEEE_14_bus_rev35.raw"
    path, at = blank_first_field(public_data, tmp_path, source.name, "TRANSFORMER", True)
    module = kelvane.parse(str(path))
    notes = [d.message for d in module.diagnostics if d.code == "READ.PSSE.VALUE_DEFAULTED"]
    assert notes == [f"PSS/E TRANSFORMER DATA transformer impedance line at line {at} begins with an empty field, "
                     "which took its default"]
    # The line stated R1-2 as 0.0: without it the transformer is the same, where reading its fields
    # one place early would give it X 100 (its SBASE1-2).
    assert module.network.branches == kelvane.parse(source).network.branches
    peer, whole = (pp.network.load(str(p)).get_2_windings_transformers() for p in (path, source))
    assert (peer[["r", "x"]] == whole[["r", "x"]]).all().all()


@pytest.mark.parametrize("revision", [35, 32])
def test_a_name_holding_an_unbalanced_quote_is_refused_naming_it(tmp_path, public_data, revision):
    # A bus named O'Donnell, its apostrophe written as it stands: the name's quote never closes.
    lines = (public_data / "psse" / "IEEE_14_bus_rev35.raw").read_text().split("\n")
    at = next(i for i, text in enumerate(lines) if "BEGIN BUS DATA" in text) + 1
    while lines[at].startswith("@"):
        at += 1
    fields = lines[at].split(",")
    fields[1] = "'O'Donnell ~1'"
    lines[at] = ",".join(fields)
    path = tmp_path / "case.raw"
    path.write_text(with_revision("\n".join(lines), revision))
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(str(path))
    (error,) = [d.message for d in raised.value.diagnostics if d.severity == "error"]
    assert f"PSS/E BUS DATA record at line {at + 1} holds an unbalanced quote (`{lines[at].strip()}`)" in error
    assert "does not fit revision" not in error
    with pytest.raises(Exception):
        pp.network.load(str(path))
