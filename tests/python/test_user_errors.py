"""What a user meets when a read or a write goes wrong: refusals carry their diagnostics as typed
objects, and messages point at the file, line and format the user gave."""

import json
import pathlib
import shutil

import pytest

import kelvane

PROJECT = pathlib.Path(__file__).resolve().parents[2]
PUBLIC = PROJECT / "tests" / "data" / "public"
FIVE_BUS = PROJECT / "examples" / "five_bus.m"


@pytest.mark.parametrize(("data", "fmt", "name", "cls", "code"), [
    (b"function mpc = broken\n", None, "broken.m", kelvane.KelvaneParseError, "PARSE.MATPOWER.MALFORMED"),
    (b"{}", "no-such-format", "x.json", kelvane.KelvaneError, "REQUEST.FORMAT.UNKNOWN"),
    (b"SUBSYSTEM 'A'\nAREA 1\n", "psse-sub", "x.sub", kelvane.KelvaneParseError, "PARSE.SOURCE.MALFORMED"),
])
def test_every_refusal_carries_typed_diagnostics(data, fmt, name, cls, code):
    with pytest.raises(cls) as raised:
        kelvane.parse(data, fmt, name=name)
    error = raised.value
    assert error.code == code
    assert error.diagnostics, "a refusal names its diagnostics"
    first = error.diagnostics[0]
    assert isinstance(first, kelvane.Diagnostic)
    assert (first.code, first.severity) == (code, "error")
    assert first.message in str(error)


def test_matpower_row_errors_name_the_row_from_zero_and_the_file_line():
    text = FIVE_BUS.read_text()
    lines = text.splitlines(keepends=True)
    start = next(i for i, line in enumerate(lines) if line.startswith("mpc.bus = ["))
    # The fifth bus row, whatever comments or blank lines stand between the rows.
    rows = [i for i in range(start + 1, len(lines)) if lines[i].strip() and not lines[i].lstrip().startswith("%")]
    fifth = rows[4]
    first_value = lines[fifth].split()[0]
    lines[fifth] = lines[fifth].replace(first_value, first_value + "O", 1)
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse("".join(lines).encode(), "matpower", name="case.m")
    assert f"`bus` row 4 (line {fifth + 1}) value `{first_value}O`" in str(raised.value)


@pytest.mark.parametrize(("prefix", "old", "new", "message"), [
    ("    2,'1 ',1,", "21.700", "NaN", 'field 5 "NaN" is not a finite number'),
    ("    6,'1 ',     0.000", "25.000", "inf", 'field 9 "inf" is not a finite number'),
    ("   14,'Bus 14", "   14,", "  x14,", "bus record missing numeric id (field I)"),
])
def test_psse_value_errors_read_from_a_path_name_the_file_and_the_line(tmp_path, prefix, old, new, message):
    """The fixed message stays as it is; the file and the line of the record are in the details, and
    the span still names the source by its id."""
    lines = (PUBLIC / "psse" / "IEEE_14_bus_rev35.raw").read_text().split("\n")
    at = next(i for i, line in enumerate(lines) if line.startswith(prefix))
    lines[at] = lines[at].replace(old, new, 1)
    path = tmp_path / "case.raw"
    path.write_text("\n".join(lines))
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(path)
    first = raised.value.diagnostics[0]
    assert first.message == "PSS/E .raw read error: " + message
    assert first.details == {"path": str(path), "line": at + 1}
    assert [span.source for span in first.spans] == ["/input"]
    # Bytes in memory have a line but no path.
    with pytest.raises(kelvane.KelvaneParseError) as memory:
        kelvane.parse(path.read_bytes(), name="case.raw")
    assert memory.value.diagnostics[0].details == {"line": at + 1}


def test_pandapower_json_cut_short_is_a_syntax_error_at_its_line_and_column():
    text = (PUBLIC / "pandapower" / sorted(p.name for p in (PUBLIC / "pandapower").glob("*.json"))[0]).read_bytes()
    cut = text[: len(text) // 2]
    with pytest.raises(kelvane.KelvaneParseError) as declared:
        kelvane.parse(cut, "pandapower-json", name="x.json")
    with pytest.raises(kelvane.KelvaneParseError) as inferred:
        kelvane.parse(cut, name="x.json")
    position = str(declared.value).rsplit(" at line ", 1)[1]
    assert str(inferred.value).endswith(" at line " + position), str(inferred.value)
    assert "JSON read error: EOF while parsing" in str(inferred.value)
    # A whole document that is simply of no known kind is still told so.
    with pytest.raises(kelvane.KelvaneError) as unknown:
        kelvane.parse(b'{"a": 1}', name="x.json")
    assert "cannot infer JSON format" in str(unknown.value)


def test_jiidm_refusals_name_jiidm():
    with pytest.raises(kelvane.KelvaneParseError) as raised:
        kelvane.parse(b'{"version": 1}', "jiidm", name="x.jiidm")
    assert str(raised.value).startswith("PARSE.SOURCE.MALFORMED: JIIDM JSON read error: ")
    with pytest.raises(kelvane.KelvaneParseError) as xml:
        kelvane.parse(b"<iidm:network/>", "xiidm", name="x.xiidm")
    assert "XIIDM XML read error: " in str(xml.value)


def test_opendss_findings_name_the_script_path(tmp_path):
    feeder = tmp_path / "feeder"
    feeder.mkdir()
    main = feeder / "main.dss"
    main.write_text("New Circuit.F basekv=12.47\nfrobnicate x=1\nredirect missing.dss\n")
    module = kelvane.parse(main)
    messages = [d.message for d in module.diagnostics]
    assert f"{main}:2: unknown command `frobnicate`; line preserved verbatim" in messages
    assert any(m.startswith(f"{main}:3: redirect missing.dss") for m in messages), messages
    assert not any("/input" in m for m in messages)
    # The spans still name the source by its id.
    assert {span.source for d in module.diagnostics for span in d.spans} <= {"/input"}


@pytest.mark.parametrize(("fmt", "name", "finding"), [
    ("matpower", "x.raw", "`x.raw` has the extension of `psse`, `psse34`, `psse35`, but holds `matpower` (.m)"),
    ("psse", "x.m", "`x.m` has the extension of `matpower`, but holds `psse` (.raw)"),
    ("matpower", "x.M", None),
    ("matpower", "x.case", None),
    ("matpower", "noextension", None),
    ("psse", "x.raw", None),
])
def test_emit_to_a_path_with_another_formats_extension_says_so(tmp_path, fmt, name, finding):
    module = kelvane.parse(FIVE_BUS)
    report = module.emit(fmt, tmp_path / name)
    assert (tmp_path / name).exists()
    mismatches = [d.message for d in report["diagnostics"] if d.code == "EMIT.OUTPUT.EXTENSION_MISMATCH"]
    assert mismatches == ([finding] if finding else [])


# ---- Text that is not UTF-8: where the first bad byte is, and what the file must be ----

def with_latin1_byte(data, line, column):
    """`data` with a Latin-1 "é" (one byte 0xE9) put before the byte at `line` and `column` (from 1)."""
    start = 0
    for _ in range(line - 1):
        start = data.index(b"\n", start) + 1
    at = start + column - 1
    return data[:at] + b"\xe9" + data[at:]


@pytest.mark.parametrize(("path", "fmt", "line", "column"), [
    (PROJECT / "tests" / "data" / "powermodels" / "case_mw.json", "powermodels-json", 1, 40),
])
def test_text_that_is_not_utf8_is_refused_at_its_line_and_column(tmp_path, path, fmt, line, column):
    data = with_latin1_byte(path.read_bytes(), line, column)
    # The position read back from the bytes themselves, and after a byte-order mark alike.
    at = data.index(b"\xe9")
    assert (data[:at].count(b"\n") + 1, at - data.rfind(b"\n", 0, at)) == (line, column)
    for text in (data, b"\xef\xbb\xbf" + data):
        target = tmp_path / path.name
        target.write_bytes(text)
        with pytest.raises(kelvane.KelvaneParseError) as refused:
            kelvane.parse(target, fmt)
        assert refused.value.code == "PARSE.SOURCE.MALFORMED"
        assert refused.value.diagnostics[0].message == (
            f"case text read error: not valid UTF-8: invalid utf-8 sequence of 1 bytes at line {line} column "
            f"{column}; the file must be UTF-8")


# The line-based text formats read such a text as windows-1252, with one warning that says where the
# first bad byte is: (file, declared format, line, column, the reader's code).
@pytest.mark.parametrize(("path", "fmt", "line", "column", "code"), [
    (PUBLIC / "matpower" / "pglib_opf_case14_ieee.m", None, 3, 5, "READ.MATPOWER.VALUE_SUBSTITUTED"),
    (PUBLIC / "psse" / "IEEE_14_bus_rev35.raw", None, 2, 1, "READ.PSSE.VALUE_SUBSTITUTED"),
    (PUBLIC / "ieee_cdf" / "ieee14cdf.txt", "ieee-cdf", 1, 20, "READ.IEEE_CDF.VALUE_SUBSTITUTED"),
    (PROJECT / "tests" / "data" / "pslf" / "eight_bus.epc", None, 5, 3, "READ.PSLF.VALUE_SUBSTITUTED"),
    (PROJECT / "tests" / "data" / "powerworld" / "five_bus.aux", None, 1, 4, "READ.POWERWORLD.VALUE_SUBSTITUTED"),
    (PUBLIC / "opendss" / "ieee13" / "IEEE13Nodeckt.dss", None, 6, 12, "READ.DSS.VALUE_SUBSTITUTED"),
])
def test_a_text_case_that_is_not_utf8_reads_with_its_line_and_column(tmp_path, path, fmt, line, column, code):
    data = with_latin1_byte(path.read_bytes(), line, column)
    at = data.index(b"\xe9")
    assert (data[:at].count(b"\n") + 1, at - data.rfind(b"\n", 0, at)) == (line, column)
    # Positions count after a byte-order mark, as a refusal's do; a span lies on the file's bytes.
    for mark in (b"", b"\xef\xbb\xbf"):
        target = tmp_path / path.name
        target.write_bytes(mark + data)
        module = kelvane.parse(target, fmt)
        (note,) = [d for d in module.diagnostics if "not valid UTF-8" in d.message]
        assert note.code == code
        assert note.message.endswith(f"text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index {at}, "
                                     f"at line {line} column {column}); read as windows-1252")
        if code != "READ.DSS.VALUE_SUBSTITUTED":
            assert [(s.byte_start, s.byte_end) for s in note.spans] == [(len(mark) + at, len(mark) + at + 1)]


# A file of a folder or profile set: the refusal names the file, then where its first bad byte is.
@pytest.mark.parametrize(("folder", "name", "fmt", "line", "column", "prefix"), [
    (PROJECT / "tests" / "data" / "pypsa" / "grid", "buses.csv", "pypsa", 2, 3, "`buses.csv` is not valid UTF-8: "),
    (PUBLIC / "cgmes" / "ieee14_cgmes_3_0", "ieee14_EQ.xml", "cgmes", 4, 2, "ieee14_EQ.xml is not UTF-8 XML: "),
])
def test_a_file_of_a_set_that_is_not_utf8_is_refused_at_its_line_and_column(tmp_path, folder, name, fmt, line,
                                                                             column, prefix):
    copy = tmp_path / folder.name
    shutil.copytree(folder, copy)
    (copy / name).write_bytes(with_latin1_byte((folder / name).read_bytes(), line, column))
    with pytest.raises(kelvane.KelvaneError) as refused:
        kelvane.parse(copy, fmt)
    message = refused.value.diagnostics[0].message
    assert message.endswith(f"{prefix}invalid utf-8 sequence of 1 bytes at line {line} column {column}; "
                            "the file must be UTF-8"), message


def test_an_included_opendss_file_that_is_not_utf8_is_named_with_its_line(tmp_path):
    (tmp_path / "main.dss").write_bytes(b"Clear\nNew Circuit.c basekv=12.47 bus1=b0\nRedirect lines.dss\n")
    (tmp_path / "lines.dss").write_bytes(b"New Line.L1 bus1=b0 bus2=b1\n! Caf\xe9\nNew Line.L2 bus1=b1 bus2=b2\n")
    module = kelvane.parse(tmp_path / "main.dss")
    (note,) = [d for d in module.diagnostics if d.code == "READ.DSS.VALUE_SUBSTITUTED"]
    assert note.message == ("lines.dss:2: text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 33, "
                            "at line 2 column 6); read as windows-1252")
    assert [line["name"] for line in module.network.lines()] == ["L1", "L2"]
