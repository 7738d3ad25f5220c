"""PSS/E RAWX documents: reading, the notes on what the model does not hold, writing and round trips."""

import collections
import copy
import json
import pathlib

import pytest

import kelvane._kelvane as native
from growth import grows_linearly

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "psse" / "rawx"

MINIMAL = {
    "network": {
        "caseid": {"fields": ["ic", "sbase", "rev", "title1"], "data": [0, 100.0, 35, "MINIMAL"]},
        "bus": {"fields": ["ibus", "name", "baskv", "ide"], "data": [[1, "ONE", 138.0, 3], [2, "TWO", 138.0, 1]]},
        "acline": {"fields": ["ibus", "jbus", "ckt", "xpu"], "data": [[1, 2, "1", 0.05]]},
    }
}


def parse(document, name="case.rawx"):
    text = document if isinstance(document, bytes) else json.dumps(document).encode()
    return K._parse_memory(text, name)


def network(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]


def notes(handle, code):
    return [d.message for d in handle.diagnostics if d.code == code]


def edited(edit):
    document = copy.deepcopy(MINIMAL)
    edit(document["network"])
    return document


def refused(document):
    with pytest.raises(native.KelvaneError) as caught:
        parse(document)
    assert caught.value.code == "PARSE.SOURCE.MALFORMED"
    prefix = "PARSE.SOURCE.MALFORMED: "
    assert str(caught.value).startswith(prefix)
    return str(caught.value)[len(prefix):]


def rawx_text(handle):
    return handle._emit_memory("psse-rawx")["artifacts"][0]["data"]


# ---- The document and its case identification ----


def test_leading_byte_order_marks_read_like_none():
    plain = json.dumps(MINIMAL).encode()
    assert network(parse(b"\xef\xbb\xbf\xef\xbb\xbf" + plain)) == network(parse(plain))


def set_caseid(fields, data):
    return edited(lambda n: n.update(caseid={"fields": fields, "data": data}))


def test_upper_case_caseid_fields_give_the_identification_line():
    handle = parse(set_caseid(["IC", "SBASE", "REV"], [0, 100, 35]))
    value = network(handle)
    assert value["base_mva"] == 100.0 and value["base_frequency"] == 60.0
    assert value["source_format"] == "psse-rawx"


@pytest.mark.parametrize("rev, message", [
    (34, "RAWX revision 34 is unsupported; expected revision 35"),
    (36, "RAWX revision 36 is unsupported; expected revision 35"),
    (35.5, "`caseid.rev` is not an integer"),
    ("x", "`caseid.rev` is not a finite number"),
])
def test_revisions_other_than_35_are_refused(rev, message):
    assert refused(set_caseid(["rev"], [rev])) == f"PSS/E RAWX 35 read error: {message}"


@pytest.mark.parametrize("rev", [35, 35.0, "35", None])
def test_revision_35_reads_however_given(rev):
    assert len(network(parse(set_caseid(["rev"], [rev])))["buses"]) == 2


@pytest.mark.parametrize("document, message", [
    ({}, "RAWX root must contain a `network` object"),
    ({"network": []}, "RAWX root must contain a `network` object"),
    ({"network": {}}, "RAWX network has no `caseid` parameter set"),
    ({"network": {"caseid": []}}, "RAWX `caseid` parameter set must be an object"),
    ({"network": {"caseid": {}}}, "RAWX caseid has no fields array"),
    ({"network": {"caseid": {"fields": {}, "data": []}}}, "RAWX caseid fields must be an array"),
    ({"network": {"caseid": {"fields": ["rev"]}}}, "RAWX caseid has no data array"),
    ({"network": {"caseid": {"fields": ["rev"], "data": []}}}, "RAWX caseid has 0 values for 1 fields"),
    ({"network": {"caseid": {"fields": [1], "data": [35]}}}, "RAWX caseid field 0 is not a string"),
    ({"network": {"caseid": {"fields": ["rev", "Rev"], "data": [35, 35]}}}, "RAWX caseid repeats field `rev`"),
    (set_caseid(["sbase"], ["lots"]), "RAWX `caseid.sbase` is not a finite number"),
])
def test_malformed_documents_are_refused(document, message):
    assert refused(document) == f"PSS/E RAWX 35 read error: {message}"


def test_documents_without_caseid_are_refused_also_from_other_tools(public_data):
    text = (public_data / "rawx" / "MinimalExample.rawx").read_bytes()
    document = json.loads(text)
    del document["network"]["caseid"]
    assert refused(document) == "PSS/E RAWX 35 read error: RAWX network has no `caseid` parameter set"


def test_invalid_json_names_the_position():
    message = refused(b'{"network": {"caseid": ')
    assert message.startswith("PSS/E RAWX 35 read error: invalid JSON: EOF while parsing a value at line 1")


def test_deep_nesting_is_refused_by_the_limit():
    deep = b'{"network": {"caseid": {"fields": [], "data": []}, "deep": ' + b"[" * 100_000 + b"]" * 100_000 + b"}}"
    assert "recursion limit exceeded" in refused(deep)


def test_caseid_values_not_retained_are_noted():
    handle = parse(set_caseid(["rev", "nxfrat", "ic", "title2", "extra"], [35, 0, 2, "second", 1]))
    assert notes(handle, "READ.PSSE.FIELD_DROPPED") == [
        "PSS/E RAWX `caseid` fields extra are not modeled; retained only in the same format source",
        "PSS/E RAWX `caseid.ic` value 2 is not retained in the balanced network; retained only in the same format "
        "source",
        "PSS/E RAWX `caseid.nxfrat` value 0 is not retained in the balanced network; retained only in the same "
        "format source",
        "PSS/E RAWX `caseid.title2` is not retained in the balanced network; retained only in the same format "
        "source",
    ]


def test_an_apostrophe_in_the_title_is_replaced_once():
    handle = parse(set_caseid(["rev", "title1"], [35, "it's"]))
    assert network(handle)["name"] == "it s"
    assert notes(handle, "READ.PSSE.VALUE_SUBSTITUTED") == [
        "1 RAWX string value(s) contained an apostrophe, newline, or carriage return that the shared PSS/E record "
        "reader cannot carry; replaced with spaces"]


def test_double_quotes_in_the_title_are_written_as_single_quotes_the_peer_reads(tmp_path):
    """pypowsybl 1.16.1 refuses a RAWX whose title holds an escaped quote ("Exception when reading
    first record"); the .raw title line keeps it."""
    import pypowsybl.network as pn

    read = parse(set_caseid(["rev", "title1"], [35, 'grid "as it is"']))
    # Through the module document: a RAWX source itself is written back as its own bytes.
    handle = K._deserialize_memory(read._serialize_memory()["artifacts"][0]["data"])
    assert network(handle)["name"] == 'grid "as it is"'
    report = handle._emit_memory("psse-rawx")
    written = json.loads(report["artifacts"][0]["data"])["network"]["caseid"]["data"]
    assert written[6] == "grid 'as it is'"
    assert [d.message for d in report["diagnostics"] if "case title" in d.message] == [
        "PSS/E RAWX case title: 2 double quote(s) written as single quotes: some RAWX readers refuse a string holding "
        "an escaped quote"]
    path = tmp_path / "case.rawx"
    path.write_bytes(report["artifacts"][0]["data"])
    assert len(pn.load(str(path)).get_buses()) == len(network(handle)["buses"])
    assert handle._emit_memory("psse35")["artifacts"][0]["data"].splitlines()[1] == b'grid "as it is"'


def test_a_document_without_title_is_named_after_its_file():
    assert network(parse(set_caseid(["rev"], [35]), "north_grid.rawx"))["name"] == "north_grid"


def test_no_finding_of_a_rawx_read_carries_a_span():
    handle = K._parse_path(str(DATA / "node_breaker.rawx"))
    assert handle.diagnostics and all(not d.spans for d in handle.diagnostics)


# ---- Tables ----


def transformer_document(kbus_cells):
    fields = ["ibus", "jbus", "kbus", "ckt", "r1_2", "x1_2", "windv1", "windv2", "windv3"]

    def edit(n):
        n["bus"]["data"] += [[3, "THREE", 138.0, 1]]
        rows = []
        for kbus in kbus_cells:
            row = [1, 3, kbus, "1", 0.0, 0.1, 1.0, 1.0, 1.0]
            if kbus is ...:
                row = [1, 3, "1", 0.0, 0.1, 1.0, 1.0, 1.0]
            rows.append(row)
        absent = any(kbus is ... for kbus in kbus_cells)
        n["transformer"] = {"fields": [f for f in fields if not (absent and f == "kbus")], "data": rows}
    return edited(edit)


@pytest.mark.parametrize("kbus, two, three", [(0, 1, 0), (None, 1, 0), (..., 1, 0), (2, 0, 1)])
def test_kbus_decides_the_winding_count(kbus, two, three):
    value = network(parse(transformer_document([kbus])))
    assert len(value["branches"]) == 1 + two
    assert len(value["transformers_3w"]) == three


def test_a_fractional_kbus_is_refused():
    assert refused(transformer_document([2.5])) == "PSS/E RAWX 35 read error: `transformer.kbus` is not an integer"


def without_first_field(document, table, field, how):
    """The document with `field` of `table` stated as given, left out of the table, or null."""
    document = copy.deepcopy(document)
    body = document["network"][table]
    at = body["fields"].index(field)
    for row in body["data"]:
        if how == "null":
            row[at] = None
        elif how == "absent":
            del row[at]
    if how == "absent":
        del body["fields"][at]
    return document


def outcome(document):
    try:
        return network(parse(document))
    except native.KelvaneError as error:
        return str(error)


TRANSFORMER_FIELDS = ["ibus", "jbus", "kbus", "ckt", "cw", "r1_2", "x1_2", "sbase1_2", "r2_3", "x2_3", "sbase2_3",
                      "r3_1", "x3_1", "sbase3_1", "windv1", "nomv1", "ang1", "windv2", "nomv2", "ang2", "windv3",
                      "nomv3", "ang3"]


def winding_document(kbus):
    def edit(n):
        n["bus"]["data"] += [[3, "THREE", 138.0, 1]]
        n["transformer"] = {"fields": TRANSFORMER_FIELDS, "data": [
            [1, 2, kbus, "1", 1, 0.0, 0.1, 100.0, 0.0, 0.2, 100.0, 0.0, 0.3, 100.0,
             1.0, 138.0, 30.0, 1.0, 138.0, 0.0, 1.0, 138.0, 10.0]]}
    return edited(edit)


def dc_document(ipr=1, ipi=2):
    def edit(n):
        n["twotermdc"] = {"fields": ["name", "mdc", "rdc", "setvl", "vschd", "ipr", "nbr", "ipi", "nbi"],
                          "data": [["DC1", 1, 0.0, 100.0, 500.0, ipr, 1, ipi, 1]]}
    return edited(edit)


# Each RAW line whose first field is optional: the row stating the field's default is the reference.
@pytest.mark.parametrize("document, table, field", [
    (winding_document(0), "transformer", "r1_2"),
    (winding_document(0), "transformer", "windv1"),
    (winding_document(0), "transformer", "windv2"),
    (winding_document(3), "transformer", "r1_2"),
    (winding_document(3), "transformer", "windv3"),
    (dc_document(), "twotermdc", "name"),
    (dc_document(ipr=0), "twotermdc", "ipr"),
    (dc_document(ipi=0), "twotermdc", "ipi"),
], ids=["r1_2", "windv1", "windv2", "r1_2-3w", "windv3", "name", "ipr", "ipi"])
@pytest.mark.parametrize("how", ["absent", "null"])
def test_an_unstated_first_field_of_a_raw_line_reads_as_its_default(document, table, field, how):
    assert outcome(without_first_field(document, table, field, how)) == outcome(document)


def test_unstated_first_fields_keep_the_later_values_in_place():
    value = network(parse(without_first_field(winding_document(0), "transformer", "r1_2", "absent")))
    transformer = value["branches"][1]
    assert (transformer["r"], transformer["x"]) == (0.0, 0.1)
    value = network(parse(without_first_field(winding_document(0), "transformer", "windv1", "null")))
    assert (value["branches"][1]["tap"], value["branches"][1]["shift"]) == (1.0, 30.0)
    value = network(parse(without_first_field(dc_document(), "twotermdc", "name", "absent")))
    assert value["hvdc"][0]["pmax"] == 100.0


@pytest.mark.parametrize("table, fields, row, message", [
    ("generator", ["ibus", "machid", "ireg", "nreg"], [1, "1", 0, 2.5], "`generator.nreg` is not an integer"),
    ("swshunt", ["ibus", "shntid", "modsw", "swreg", "nreg", "binit", "n1", "b1"], [1, "1", 1, 0, 2.5, 10.0, 1, 10.0],
     "`swshunt.nreg` is not an integer"),
    ("transformer", ["ibus", "jbus", "kbus", "ckt", "x1_2", "cod1", "cont1", "node1"], [1, 2, 0, "1", 0.1, 1, 2, 2.5],
     "`transformer.node1` is not an integer"),
    ("transformer", ["ibus", "jbus", "kbus", "ckt", "x1_2", "x2_3", "x3_1", "cod2", "cont2", "node2"],
     [1, 2, 3, "1", 0.1, 0.1, 0.1, 1, 2, 2.5], "`transformer winding node` is not an integer"),
])
def test_fractional_node_numbers_are_refused(table, fields, row, message):
    at = next(i for i, f in enumerate(fields) if f in ("nreg", "node1", "node2"))

    def document(node):
        def edit(n):
            n["bus"]["data"] += [[3, "THREE", 138.0, 1]]
            n[table] = {"fields": fields, "data": [row[:at] + [node] + row[at + 1:]]}
        return edited(edit)
    assert refused(document(2.5)) == f"PSS/E RAWX 35 read error: {message}"
    # A whole node number reads; without node-breaker detail the reference is only reported.
    handle = parse(document(2.0))
    assert len(notes(handle, "READ.PSSE.REFERENCE_DROPPED")) == 1


@pytest.mark.parametrize("edit, message", [
    (lambda n: n.update(bus=None), "RAWX table `bus` must be an object"),
    (lambda n: n.update(zone=[]), "RAWX table `zone` must be an object"),
    (lambda n: n["bus"].update(fields=["ibus", "IBUS"]), "RAWX table `bus` repeats field `ibus`"),
    (lambda n: n["bus"].update(fields=["ibus", ""]), "RAWX table `bus` contains an empty field name"),
    (lambda n: n["bus"].update(fields=["ibus", 2]), "RAWX table `bus` field name 1 is not a string"),
    (lambda n: n["bus"].pop("data"), "RAWX table `bus` has no data array"),
    (lambda n: n["bus"].pop("fields"), "RAWX table `bus` has no fields array"),
    (lambda n: n["bus"]["data"].append([3, "X", 138.0]), "RAWX table `bus` row 2 has 3 values for 4 fields"),
    (lambda n: n["bus"]["data"].append(7), "RAWX table `bus` row 2 is not an array"),
    (lambda n: n["bus"]["data"][0].__setitem__(1, True), "RAWX `bus.name` must be a string or number"),
    (lambda n: n["bus"]["data"][0].__setitem__(2, "high"), "RAWX `bus.baskv` is not a finite number"),
    (lambda n: n["bus"]["data"][0].__setitem__(2, [1]), "RAWX `bus.baskv` must be numeric or null"),
])
def test_malformed_tables_are_refused(edit, message):
    assert refused(edited(edit)) == f"PSS/E RAWX 35 read error: {message}"


def test_raw_reader_errors_name_the_rawx_row():
    message = refused(edited(lambda n: n["acline"]["data"].append([1, 2, "2", 0.05, 1e300 * 10 if False else 1])))
    assert message  # refused for the row length, before the .raw reader
    document = edited(lambda n: n["acline"]["data"].append([-1, 2, "2", 0.05]))
    message = refused(document)
    assert message.endswith("(RAWX table `acline`, row 1)"), message


@pytest.mark.parametrize("fixture, code, expected", [
    ("unmodelled_tables.rawx", "READ.PSSE.SECTION_UNSUPPORTED", [
        "PSS/E RAWX `zone` table contains 2 zones record(s); retained only in a same format source echo",
        "PSS/E RAWX `owner` table contains 1 owners record(s); retained only in a same format source echo",
        "PSS/E RAWX `facts` table contains 1 FACTS devices record(s); retained only in a same format source echo",
    ]),
    ("unknown_member.rawx", "READ.PSSE.SECTION_UNSUPPORTED", [
        "PSS/E RAWX network holds 2 unmodeled tables (`Bus` (1 record(s)), `gauss` (2 record(s))); retained only "
        "in the same format source",
        "PSS/E RAWX network member `vendor_note` is not modeled; retained only in the same format source",
    ]),
    ("extra_leading_field.rawx", "READ.PSSE.FIELD_DROPPED", [
        "PSS/E RAWX `caseid` fields uuid are not modeled; retained only in the same format source",
        "PSS/E RAWX table `bus` fields uuid are not modeled; retained only in the same format source",
        "PSS/E RAWX table `acline` fields uuid are not modeled; retained only in the same format source",
    ]),
    ("duplicate_bus.rawx", "READ.PSSE.FIELD_DROPPED", [
        "PSS/E RAWX `network` member `bus` is given 2 times; the earlier value(s) were dropped",
    ]),
    ("legacy_subswd.rawx", "READ.PSSE.VALUE_SUBSTITUTED", [
        "PSS/E RAWX `subswd` declared `rsetnam` as its final field but supplied three numeric values after `xpu`; "
        "read them as `rate1`, `rate2`, and `rate3`",
    ]),
])
def test_oddities_read_with_their_notes(fixture, code, expected):
    handle = K._parse_path(str(DATA / fixture))
    assert notes(handle, code) == expected
    assert network(handle)["buses"]


def test_the_later_of_two_bus_tables_is_kept():
    value = network(K._parse_path(str(DATA / "duplicate_bus.rawx")))
    assert [(bus["id"], bus["name"]) for bus in value["buses"]] == [(1, "LATER"), (2, "TWO")]


@pytest.mark.parametrize("fixture", ["upper_case_fields.rawx", "numbers_as_strings.rawx"])
def test_field_case_and_number_spelling_do_not_matter(fixture):
    value = network(K._parse_path(str(DATA / fixture)))
    assert [bus["id"] for bus in value["buses"]] == [1, 2]
    assert value["base_mva"] == 100.0
    assert value["branches"][0]["x"] == pytest.approx(0.05)


def test_numbers_given_as_strings_keep_their_values():
    value = network(K._parse_path(str(DATA / "numbers_as_strings.rawx")))
    assert [bus["vm"] for bus in value["buses"]] == [1.0, 0.975]
    assert value["buses"][1]["va"] == -2.5
    assert value["buses"][1]["name"] == "22"
    assert (value["loads"][0]["p"], value["loads"][0]["q"]) == (12.5, 0.0001)


# ---- The five-bus case and the node-breaker case ----


def test_five_bus_case_has_every_modelled_table():
    value = network(K._parse_path(str(DATA / "five_bus.rawx")))
    counts = {name: len(value[name]) for name in
              ["buses", "loads", "shunts", "generators", "branches", "transformers_3w", "hvdc", "areas"]}
    assert counts == {"buses": 5, "loads": 2, "shunts": 2, "generators": 2, "branches": 4, "transformers_3w": 1,
                      "hvdc": 1, "areas": 1}
    source = json.loads((DATA / "five_bus.rawx").read_text())["network"]
    lines = source["acline"]["data"]
    assert [(b["from"], b["to"], b["r"], b["x"]) for b in value["branches"][:3]] == [
        (row[0], row[1], row[3], row[4]) for row in lines]
    assert value["branches"][3]["tap"] == pytest.approx(1.025)


def test_node_breaker_case_builds_the_substation_detail():
    handle = K._parse_path(str(DATA / "node_breaker.rawx"))
    value = network(handle)
    detail = value["detailed_connectivity"]
    assert len(detail["substations"]) == 2 and len(detail["connectivity_nodes"]) == 8
    assert len(detail["switches"]) == 5
    busbars = sorted(b["component"]["local_id"] for b in detail["busbar_sections"])
    assert busbars == ["1/1", "1/4"]
    assert value["generators"][0]["regulating_terminal"]["equipment"]["local_id"] == "1/1"
    shunt = [s for s in value["shunts"] if s.get("control")][0]
    assert shunt["control"]["regulating_terminal"]["equipment"]["local_id"] == "1/4"
    transformer = value["branches"][1]
    assert transformer["control"]["regulating_terminal"]["equipment"]["local_id"] == "1/1"
    switches = value["switches"]
    assert [(s["from"], s["to"], s["closed"], s["uid"]) for s in switches] == [
        (101, 102, True, "101-102-1"), (102, 101, False, "102-101-2")]
    assert notes(handle, "READ.PSSE.RETAINED_SOURCE_ONLY") == [
        "PSS/E RAWX system switching device 1 (101 to 102) carries XPU in extras; the typed switch model has no "
        "impedance field"]


def test_a_node_without_detail_is_reported():
    document = edited(lambda n: n.update(generator={"fields": ["ibus", "machid", "nreg"], "data": [[1, "1", 5]]}))
    assert notes(parse(document), "READ.PSSE.REFERENCE_DROPPED") == [
        "PSS/E generator at bus 1: node 5 at regulated bus 1 has no detailed connectivity terminal"]


# ---- Writing and round trips ----


def canonical(handle):
    """The module read back from its document: no retained source, so writers work from the value."""
    return K._deserialize_memory(handle._serialize_memory()["artifacts"][0]["data"])


def same_detail(before, after):
    """Detailed connectivity equal, terminals in any order (the substation tables list them by node)."""
    before, after = dict(before or {}), dict(after or {})
    key = lambda terminal: json.dumps(terminal, sort_keys=True)
    if "terminals" in before and "terminals" in after:
        before["terminals"] = sorted(before["terminals"], key=key)
        after["terminals"] = sorted(after["terminals"], key=key)
    return before == after


@pytest.mark.parametrize("fixture", ["five_bus.rawx", "node_breaker.rawx", "legacy_subswd.rawx"])
def test_written_rawx_reads_back_and_writes_the_same_bytes(fixture):
    handle = K._parse_path(str(DATA / fixture))
    first = canonical(handle)._emit_memory("psse-rawx")
    assert first["fidelity"] == "canonical"
    back = parse(first["artifacts"][0]["data"], "back.rawx")
    second = rawx_text(canonical(back))
    assert second == first["artifacts"][0]["data"]
    before, after = network(handle), network(back)
    for name in ["buses", "loads", "generators", "branches", "transformers_3w", "hvdc", "areas"]:
        assert after[name] == before[name], name
    key = lambda s: (s["from"], s["to"], s["closed"], s["thermal_rating"], s["uid"])
    assert [key(s) for s in after["switches"]] == [key(s) for s in before["switches"]]
    third = network(parse(second, "third.rawx"))
    assert third == after


def test_written_document_layout():
    text = rawx_text(canonical(K._parse_path(str(DATA / "five_bus.rawx")))).decode()
    document = json.loads(text)
    assert text.endswith("}\n")
    tables = list(document["network"])
    assert tables == sorted(tables)
    assert all(list(table) == ["data", "fields"] for table in document["network"].values())
    assert len(document["network"]["caseid"]["data"]) == 8
    assert document["network"]["sysswd"] == {"data": [], "fields": [
        "ibus", "jbus", "ckt", "xpu", "rate1", "rate2", "rate3", "rate4", "rate5", "rate6", "rate7", "rate8",
        "rate9", "rate10", "rate11", "rate12", "stat", "nstat", "met", "stype", "name"]}


def test_switch_circuits_are_unique_per_unordered_pair():
    # Open devices: closed ones join their buses into one in the write.
    document = edited(lambda n: n.update(sysswd={"fields": ["ibus", "jbus", "ckt", "stat"], "data": [
        [1, 2, "1", 0], [2, 1, "1", 0], [1, 2, "7", 0]]}))
    written = json.loads(rawx_text(canonical(parse(document))))
    rows = written["network"]["sysswd"]["data"]
    assert [row[2] for row in rows] == ["1", "2", "7"]


def test_a_rawx_read_replays_its_source():
    path = DATA / "node_breaker.rawx"
    handle = K._parse_path(str(path))
    copied = handle._emit_memory("psse-rawx")
    assert copied["fidelity"] == "exact_same_format"
    assert copied["artifacts"][0]["data"] == path.read_bytes()
    assert handle._copy()._emit_memory("psse-rawx")["artifacts"][0]["data"] == path.read_bytes()
    kept = canonical(handle)
    assert network(kept) == network(handle)


@pytest.mark.parametrize("name", ["IEEE_14_bus_rev35.raw", "IEEE_24_bus_rev35.raw", "IEEE_14_bus_nodeBreaker_rev35.raw"])
def test_raw_cases_written_as_rawx_read_back_to_the_same_network(public_data, name):
    raw = K._parse_path(str(public_data / "psse" / name))
    text = rawx_text(canonical(raw))
    back = parse(text, "back.rawx")
    before, after = network(raw), network(back)
    for member in ["buses", "loads", "shunts", "generators", "branches", "transformers_3w", "hvdc", "areas",
                   "switches"]:
        assert after[member] == before[member], member
    assert same_detail(before.get("detailed_connectivity"), after.get("detailed_connectivity"))
    assert rawx_text(canonical(back)) == text


@pytest.mark.parametrize("name", ["pglib_opf_case14_ieee.m", "pglib_opf_case118_ieee.m", "pglib_opf_case300_ieee.m"])
def test_matpower_cases_written_as_rawx_keep_the_power_flow_data(public_data, name):
    path = public_data / "matpower" / name
    source = K._parse_path(str(path))
    back = parse(rawx_text(canonical(source)), "back.rawx")
    before, after = network(source), network(back)
    assert [b["id"] for b in after["buses"]] == [b["id"] for b in before["buses"]]

    # A transformer's to-side charging (MATPOWER's second half of `b`) is the same network as a shunt
    # at its to bus, which is how PSS/E holds it: it counts with that bus's shunts.
    def to_side(branch):
        if not (branch["tap"] or branch["shift"]):
            return 0.0, 0.0
        charging = branch.get("charging")
        return (charging["g_to"], charging["b_to"]) if charging else (0.0, branch["b"] / 2)

    # PSS/E lists lines before transformers: compare the branches in the order of their ends.
    def rows(value):
        return sorted((b["from"], b["to"], b["r"], b["x"], b["b"] - to_side(b)[1], b["tap"] or 1.0, b["shift"])
                      for b in value["branches"])

    def shunts(value):
        total = collections.defaultdict(complex)
        for s in value["shunts"]:
            total[s["bus"]] += complex(s["g"], s["b"]) if s["in_service"] else 0
        for b in value["branches"]:
            if b["in_service"]:
                total[b["to"]] += complex(*to_side(b)) * value["base_mva"]
        return {bus: (y.real, y.imag) for bus, y in total.items() if y}

    for got, want in zip(rows(after), rows(before), strict=True):
        assert got == pytest.approx(want, rel=1e-9, abs=1e-12)
    assert [(l["bus"], l["p"], l["q"]) for l in after["loads"]] == pytest.approx(
        [(l["bus"], l["p"], l["q"]) for l in before["loads"]])
    expected = shunts(before)
    assert sorted(shunts(after)) == sorted(expected)
    for bus, y in shunts(after).items():
        assert y == pytest.approx(expected[bus], rel=1e-9, abs=1e-12), bus


def test_public_rawx_files_read_or_are_refused_with_a_message(public_data):
    for path in sorted((public_data / "rawx").glob("*.rawx")):
        try:
            handle = K._parse_path(str(path))
        except native.KelvaneError as error:
            assert str(error).startswith("PSS/E RAWX 35 read error: "), (path.name, str(error))
            continue
        assert network(handle)["buses"], path.name


def test_switching_devices_repeating_one_identity_are_refused():
    document = json.loads((DATA / "node_breaker.rawx").read_text())
    document["network"]["subswd"]["data"].append([1, 2, 1, "1", "AGAIN", 2, 1, 1, 0.0, 0.0, 0.0, 0.0])
    assert refused(document) == "PSS/E RAWX 35 read error: duplicate topology switch `switch/1/1-2/1`"


def test_substation_block_fields_beyond_the_layout_are_noted_once_per_kind(test_data):
    text = (test_data / "psse" / "node_breaker_rev35.raw").read_bytes()
    text = text.replace(b"'BB1',\t101,\t1,\t1.02,\t0.0", b"'BB1',\t101,\t1,\t1.02,\t0.0, 7, 8")
    text = text.replace(b"'BB2',\t102,\t1,\t1.01,\t-2.0", b"'BB2',\t102,\t1,\t1.01,\t-2.0, 7")
    handle = K._parse_memory(text, "extra.raw")
    assert notes(handle, "READ.PSSE.FIELD_DROPPED")[-1] == (
        "PSS/E SUBSTATION NODE DATA: 2 record(s) hold fields beyond the 6 of their layout; the extra fields were "
        "dropped")
    assert len(network(handle)["detailed_connectivity"]["connectivity_nodes"]) == len(
        network(K._parse_memory((test_data / "psse" / "node_breaker_rev35.raw").read_bytes(), "plain.raw"))[
            "detailed_connectivity"]["connectivity_nodes"])


def document_of(handle):
    return json.loads(handle._serialize_memory()["artifacts"][0]["data"])


def emitted(document):
    return K._deserialize_memory(json.dumps(document).encode())._emit_memory("psse-rawx")


def test_connectivity_nodes_without_numbers_get_the_smallest_free_ones():
    document = document_of(K._parse_path(str(DATA / "node_breaker.rawx")))
    nodes = document["value"]["data"]["detailed_connectivity"]["connectivity_nodes"]
    # Substation 1 keeps nodes 1 and 3; its nodes 2 and 4 lose their numbers.
    for node in nodes:
        if node["component"]["local_id"] in ("1/2", "1/4"):
            node["node_number"] = None
    report = emitted(document)
    assert [d.message for d in report["diagnostics"] if d.code == "EMIT.PSSE.VALUE_DEFAULTED"] == [
        "2 connectivity node(s) state no PSS/E node number; RAWX requires one, so deterministic positive numbers "
        "were allocated within each substation"]
    rows = json.loads(report["artifacts"][0]["data"])["network"]["subnode"]["data"]
    assert sorted(row[1] for row in rows if row[0] == 1) == [1, 2, 3, 4]


@pytest.mark.parametrize("form", ["psse-rawx", "psse35"])
def test_a_repeated_node_number_takes_a_free_one_with_a_finding(tmp_path, form):
    """Two nodes of a substation stating one number (voltage levels number their nodes each on their
    own) beside a node with none: the first keeps the number, the others take the smallest free ones,
    with one finding; the tables are written whole and read back with every node and switch."""
    document = document_of(K._parse_path(str(DATA / "node_breaker.rawx")))
    detail = document["value"]["data"]["detailed_connectivity"]
    nodes = detail["connectivity_nodes"]
    nodes[1].update(node_number=nodes[0]["node_number"])
    nodes[2]["node_number"] = None
    report = K._deserialize_memory(json.dumps(document).encode())._emit_memory(form)
    assert [d.message for d in report["diagnostics"] if d.code == "EMIT.PSSE.VALUE_SUBSTITUTED"] == [
        "1 connectivity node(s) renumbered: another node of their PSS/E substation states the same node number: "
        "connectivity_node/1/2 (node 1 of substation 1)"]
    assert not [d for d in report["diagnostics"] if "detailed connectivity dropped" in d.message]
    path = tmp_path / ("case.rawx" if form == "psse-rawx" else "case.raw")
    path.write_bytes(report["artifacts"][0]["data"])
    again = document_of(K._parse_path(str(path)))["value"]["data"]["detailed_connectivity"]
    numbers = sorted((n["component"]["local_id"], n["calculated_bus"]) for n in again["connectivity_nodes"])
    assert numbers == sorted((f"{s}/{k}", bus) for s, k, bus in
                             [(1, 1, 101), (1, 2, 101), (1, 3, 101), (1, 4, 101), (2, 1, 102), (2, 2, 102),
                              (2, 3, 102), (2, 4, 103)])
    assert len(again["switches"]) == len(detail["switches"])


@pytest.mark.parametrize("edit, reason", [
    (lambda nodes, levels: levels[0].update(substation=None),
     "node breaker voltage level voltage_level/1/230 has no substation"),
])
def test_detail_the_substation_tables_cannot_state_is_dropped_when_numbering(edit, reason):
    """Nodes to number beside a repeated number, or in a level without substation: the write keeps the
    bus-branch tables and says what it left out, never with a read error's text."""
    document = document_of(K._parse_path(str(DATA / "node_breaker.rawx")))
    detail = document["value"]["data"]["detailed_connectivity"]
    edit(detail["connectivity_nodes"], detail["voltage_levels"])
    detail["connectivity_nodes"][2]["node_number"] = None
    report = emitted(document)
    assert [(d.code, d.message) for d in report["diagnostics"] if "connectivity" in d.message] == [
        ("EMIT.PSSE.FIELD_DROPPED", f"detailed connectivity dropped from PSS/E RAWX 35 output: {reason}")]
    tables = json.loads(report["artifacts"][0]["data"])["network"]
    assert "subnode" not in tables and len(tables["bus"]["data"]) == len(document["value"]["data"]["buses"])
    # The .raw writer leaves the same detail out with the same reason.
    raw = K._deserialize_memory(json.dumps(document).encode())._emit_memory("psse35")
    assert [(d.code, d.message) for d in raw["diagnostics"] if "connectivity" in d.message] == [
        ("EMIT.PSSE.FIELD_DROPPED", f"detailed connectivity dropped from PSS/E revision 35 output: {reason}")]


@pytest.mark.parametrize("rating, layout, dropped", [
    (None, "rsetnam", []),
    (250.0, "rate1", ["1 system switching device rating set name(s) dropped: one RAWX `sysswd` table cannot mix "
                      "`rsetnam` rows with explicit RATE1-RATE12 rows"]),
])
def test_switch_rating_set_names_choose_the_table_layout(rating, layout, dropped):
    document = document_of(parse(edited(lambda n: n.update(sysswd={
        "fields": ["ibus", "jbus", "ckt", "rsetnam", "stat"],
        "data": [[1, 2, "1", "SUMMER", 0], [1, 2, "2", None, 0]]}))))
    document["value"]["data"]["switches"][1]["thermal_rating"] = rating
    report = emitted(document)
    table = json.loads(report["artifacts"][0]["data"])["network"]["sysswd"]
    assert layout in table["fields"] and len(table["fields"]) == (10 if layout == "rsetnam" else 21)
    notes_ = [d.message for d in report["diagnostics"] if d.code == "EMIT.PSSE.FIELD_DROPPED"]
    assert [n for n in notes_ if "rating set name" in n] == dropped


def test_node_breaker_levels_numbered_each_from_zero_keep_their_substation_tables(tmp_path):
    """Voltage levels of one substation that number their nodes each from 0, and DC lines whose
    converters stand on nodes: the substation tables are written whole (the repeated numbers
    renumbered, each converter's node naming its line), and the peer loads them with every element
    and switching device."""
    import pypowsybl.network as pn
    source = tmp_path / "source.xiidm"
    pn.create_four_substations_node_breaker_network().save(str(source), format="XIIDM")
    handle = K._deserialize_memory(K._parse_path(str(source))._serialize_memory()["artifacts"][0]["data"])
    emitted = handle._emit_memory("psse-rawx")
    assert not [d.message for d in emitted["diagnostics"] if d.message.startswith("detailed connectivity dropped")]
    assert [d.message for d in emitted["diagnostics"] if "renumbered" in d.message]
    path = tmp_path / "written.rawx"
    path.write_bytes(emitted["artifacts"][0]["data"])
    data = json.loads(handle._serialize_memory()["artifacts"][0]["data"])["value"]["data"]
    peer = pn.load(str(path))
    assert len(peer.get_switches()) == len(data["detailed_connectivity"]["switches"]) == \
        len(pn.load(str(source)).get_switches())
    assert len(peer.get_buses()) == len(data["buses"])
    assert len(peer.get_lines()) + len(peer.get_2_windings_transformers()) == len(data["branches"])
    assert len(peer.get_generators()) == len(data["generators"]) and len(peer.get_loads()) == len(data["loads"])
    assert len(peer.get_hvdc_lines()) == len(data["hvdc"])


# ---- Hostile documents ----


def with_unknown_tables(count):
    document = copy.deepcopy(MINIMAL)
    for i in range(count):
        document["network"][f"t{i}"] = {"fields": ["a"], "data": [[1]]}
    return json.dumps(document).encode()


def test_many_unknown_tables_read_in_linear_time_as_one_note():
    # Four times the tables: quadratic work would take sixteen times as long; eight leaves room for
    # the caches and page faults of the larger read on a loaded machine.
    grows_linearly(with_unknown_tables, parse, 50_000, limit=8, floor=0.0125)
    assert notes(parse(with_unknown_tables(200_000)), "READ.PSSE.SECTION_UNSUPPORTED") == [
        "PSS/E RAWX network holds 200000 unmodeled tables (`t0` (1 record(s)), `t1` (1 record(s)), `t10` (1 "
        "record(s)), `t100` (1 record(s)), `t1000` (1 record(s)) and 199995 more); retained only in the same format "
        "source"]


def test_unknown_tables_past_the_findings_ceiling_still_read():
    handle = parse(with_unknown_tables(300_000))
    assert len(notes(handle, "READ.PSSE.SECTION_UNSUPPORTED")) == 1
    assert [bus["id"] for bus in network(handle)["buses"]] == [1, 2]


@pytest.mark.parametrize("source", ["cgmes_2_4_15", "cgmes_3_0"])
def test_node_breaker_cgmes_sources_write_as_rawx(test_data, tmp_path, source):
    """A CGMES node-breaker set written as RAWX: the bus-branch tables carry the network, which the peer
    loads with the buses and admittance matrix of our re-read; what RAWX cannot carry is a finding,
    never a read error's text."""
    import pypowsybl as pp
    from peer_matrices import assert_same_physical_network
    fixture = test_data / "xiidm" / "node_breaker_equipment.xiidm"
    folder = tmp_path / source
    folder.mkdir()
    parameters = {"iidm.export.cgmes.cim-version": "100"} if source == "cgmes_3_0" else {}
    pp.network.load(str(fixture)).save(str(folder / "case"), format="CGMES", parameters=parameters)
    read = K._parse_path(str(folder))
    out = tmp_path / "case.rawx"
    report = read._emit_path("psse-rawx", str(out))
    assert not [d for d in report["diagnostics"] if "read error" in d.message]
    assert all(d.code.startswith("EMIT.") for d in report["diagnostics"])
    back = K._parse_path(str(out))
    assert len(network(back)["buses"]) == len(network(read)["buses"])
    assert_same_physical_network(back, pp.network.load(str(out)), by_number=True)
