"""Problem instances derived from balanced network modules: specifications, documents, emission, failures."""

import json
import pathlib
import re

import numpy as np
import pytest

import kelvane
import kelvane._kelvane as native

K = native._KelModule
TRANSFORMS = ["to_dc_pf_instance", "to_ac_pf_instance", "to_dc_opf_instance", "to_ac_opf_instance"]
TYPES = dict(zip(TRANSFORMS, ["kelvane.DcPfInstance", "kelvane.AcPfInstance", "kelvane.DcOpfInstance",
                              "kelvane.AcOpfInstance"]))
SMALL_CASE = "pglib_opf_case14_ieee.m"


def derive(module, transform):
    return getattr(module, "_" + transform)()


def document(module):
    return json.loads(module._serialize_memory()["artifacts"][0]["data"])


def check_transform_outcome(module, transform, outcome, state):
    """One row of a transform edge table: the outcome `(kind, expected)` of deriving `transform`
    from `module`; the module itself is left as `state` saw it."""
    before = state(module)
    kind, expected = outcome
    if kind == "copy":
        copy = derive(module, transform)
        assert copy is not module
        assert state(copy) == before
    elif kind == "error":
        with pytest.raises(kelvane.KelvaneError) as raised:
            derive(module, transform)
        assert type(raised.value) is kelvane.KelvaneError
        assert raised.value.code == "REQUEST.MODULE.WRONG_MODEL_KIND"
        assert expected in str(raised.value)
    elif kind == "id":
        assert document(derive(module, transform))["history"][-1]["id"] == expected
    elif kind == "length":
        assert len(document(derive(module, transform))["history"]) == expected
    else:
        with pytest.raises(kelvane.KelvaneError) as raised:
            derive(module, transform)
        assert raised.value.code == "REQUEST.RECORD.TOO_LARGE"
        assert expected in str(raised.value)
    assert state(module) == before


def from_document(doc):
    return K._deserialize_memory(json.dumps(doc).encode())


def matrix(text, name):
    """The rows of `mpc.{name} = [ ... ];` as a float array (comments and trailing semicolons dropped)."""
    body = re.search(r"^mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S | re.M).group(1)
    rows = []
    for line in body.splitlines():
        line = line.split("%")[0].strip().rstrip(";").strip()
        if line:
            rows.append([float(x) for x in line.split()])
    return np.array(rows)


def expected_ac_specifications(text):
    bus, gen = matrix(text, "bus"), matrix(text, "gen")
    live = gen[gen[:, 7] > 0]
    kinds = {1: "pq", 2: "pv", 3: "reference", 4: "isolated"}
    out = []
    for row in bus:
        number, kind = row[0], kinds[int(row[1])]
        at_bus = live[live[:, 0] == number]
        p = at_bus[:, 1].sum() - row[2]
        q = at_bus[:, 2].sum() - row[3]
        vm = at_bus[0, 5] if len(at_bus) and kind in ("pv", "reference") else row[7]
        if kind == "pq":
            out.append({"kind": "pq", "p": p, "q": q})
        elif kind == "pv":
            out.append({"kind": "pv", "p": p, "vm": vm})
        elif kind == "reference":
            out.append({"kind": "reference", "vm": vm, "va": row[8]})
        else:
            out.append({"kind": "isolated"})
    return out


def matpower_cases(public_data):
    cases = sorted((public_data / "matpower").glob("*.m"))
    return cases


def small_case_text(public_data):
    path = public_data / "matpower" / SMALL_CASE
    return path.read_text()


def test_ac_specifications_of_every_public_case(public_data):
    for path in matpower_cases(public_data):
        text = path.read_text()
        instance = K._parse_path(str(path))._to_ac_pf_instance()
        stored = document(instance)["value"]
        assert stored["type"] == "kelvane.AcPfInstance"
        got = stored["data"]["specifications"]
        want = expected_ac_specifications(text)
        assert [s["kind"] for s in got] == [s["kind"] for s in want], path.name
        for g, w in zip(got, want):
            for key in w.keys() - {"kind"}:
                assert g[key] == pytest.approx(w[key], rel=1e-12, abs=1e-9), (path.name, g, w)


def test_opf_documents_of_every_public_case(public_data):
    for path in matpower_cases(public_data):
        text = path.read_text()
        bus, gen = matrix(text, "bus"), matrix(text, "gen")
        costed = "mpc.gencost" in text and len(matrix(text, "gencost")) > 0
        isolated = set(bus[bus[:, 1] == 4][:, 0])
        dispatchable = any(row[7] > 0 and row[0] not in isolated for row in gen)
        module = K._parse_path(str(path))
        for transform in ("to_dc_opf_instance", "to_ac_opf_instance"):
            data = document(derive(module, transform))["value"]["data"]
            terms = [t["term"] for t in data["objective"].get("terms", [])]
            assert terms == (["network_generator_cost"] if costed and dispatchable else []), path.name
            assert data["constraints"] == {family: {"select": "all"} for family in (
                "generator_capability", "voltage_bounds", "thermal_limits", "angle_bounds")}
        assert document(module._to_dc_pf_instance())["value"]["data"]["approximation"] == "series_susceptance"


def test_derived_module_envelope_and_history(public_data):
    path = public_data / "matpower" / SMALL_CASE
    module = K._parse_path(str(path))
    source_doc = document(module)
    for transform in TRANSFORMS:
        derived = derive(module, transform)
        assert derived._type_name == TYPES[transform]
        doc = document(derived)
        assert doc["producer"] == {"name": "kelvane", "version": "0.11.4"}
        assert doc["sources"] == source_doc["sources"]
        assert "source_map" not in doc or doc["source_map"] == []
        assert doc["history"] == [{"id": transform, "kind": "transform", "name": transform,
                                   "input_type": "kelvane.BalancedNetwork", "output_type": TYPES[transform]}]
        # The input is read only; the network is shared, and a second call records the same id.
        assert module._type_name == "kelvane.BalancedNetwork"
        assert document(derive(module, transform))["history"][0]["id"] == transform
        network = derived._balanced_calculation_network()
        assert type(network) is native._BalancedNetwork


def network_document_with_history(public_data, ids):
    module = K._parse_memory(small_case_text(public_data).encode(), SMALL_CASE)
    doc = document(module)
    doc["history"] = [{"id": i, "kind": "edit", "name": "edit"} for i in ids]
    return from_document(doc)


@pytest.mark.parametrize(
    "case, transform, outcome",
    [
        # Already converted: a whole copy, no new entry.
        ("instance", "to_ac_pf_instance", ("copy", None)),
        ("instance-dc", "to_dc_pf_instance", ("copy", None)),
        # Wrong kinds.
        ("instance", "to_dc_pf_instance",
         ("error", "to_dc_pf_instance requires kelvane.BalancedNetwork; the module contains kelvane.AcPfInstance")),
        ("instance-dc", "to_ac_opf_instance",
         ("error", "to_ac_opf_instance requires kelvane.BalancedNetwork; the module contains kelvane.DcPfInstance")),
        ("series", "to_dc_opf_instance",
         ("error", "to_dc_opf_instance requires kelvane.BalancedNetwork; the module contains "
                   "kelvane.TimeSeries<kelvane.BalancedNetwork>")),
        # History ids.
        (["to_ac_opf_instance"], "to_ac_opf_instance", ("id", "to_ac_opf_instance-2")),
        (["to_dc_pf_instance", "to_dc_pf_instance-2"], "to_dc_pf_instance", ("id", "to_dc_pf_instance-3")),
        (["to_dc_pf_instance-2"], "to_dc_pf_instance", ("id", "to_dc_pf_instance")),
        (["apply-updates"], "to_ac_pf_instance", ("id", "to_ac_pf_instance")),
        # History bound: 65,535 entries take one more, 65,536 do not.
        (65535, "to_dc_opf_instance", ("length", 65536)),
        (65536, "to_dc_opf_instance", ("too-large", "the module already holds the maximum 65536 history entries")),
    ],
)
def test_transform_edges(public_data, case, transform, outcome):
    if case in ("instance", "instance-dc"):
        base = K._parse_memory(small_case_text(public_data).encode(), SMALL_CASE)
        module = base._to_ac_pf_instance() if case == "instance" else base._to_dc_pf_instance()
    elif case == "series":
        base = K._parse_memory(small_case_text(public_data).encode(), SMALL_CASE)
        module = K._from_time_series([base], [("t0", None)])
    elif isinstance(case, int):
        module = network_document_with_history(public_data, [f"e{i}" for i in range(case)])
    else:
        module = network_document_with_history(public_data, case)
    check_transform_outcome(module, transform, outcome, state)


def state(module):
    """What a module holds, as far as this build can tell: its summary and, for values that have
    a stored form here, its document."""
    if module._type_name.startswith("kelvane.TimeSeries"):
        return repr(module)
    return repr(module), module._serialize_memory()["artifacts"][0]["data"]


def replace_rows(text, name, edit):
    """The case text with the rows of `mpc.{name}` passed through `edit` (a list of field lists)."""
    match = re.search(r"(^mpc\." + name + r"\s*=\s*\[)(.*?)(\];)", text, re.S | re.M)
    rows = [line.split("%")[0].strip().rstrip(";").split() for line in match.group(2).splitlines()]
    rows = edit([r for r in rows if r])
    body = "\n" + "\n".join("\t" + "\t".join(r) + ";" for r in rows) + "\n"
    return text[: match.start(2)] + body + text[match.end(2):]


def test_edited_cases_refused(public_data):
    text = small_case_text(public_data)
    gen = matrix(text, "gen")
    bus = matrix(text, "bus")

    # A second generator at the first PV bus with a different voltage setpoint.
    pv_bus = int(next(row[0] for row in bus if row[1] == 2))
    first = next(row for row in gen if row[0] == pv_bus and row[7] > 0)

    def add_conflicting(rows):
        twin = list(next(r for r in rows if int(float(r[0])) == pv_bus))
        twin[5] = str(float(first[5]) + 0.02)
        return rows + [twin]

    def add_cost(rows):
        return rows + [rows[0]]

    edited = replace_rows(replace_rows(text, "gen", add_conflicting), "gencost", add_cost)
    conflict = K._parse_memory(edited.encode(), "conflict.m")
    with pytest.raises(kelvane.KelvaneDataError) as raised:
        conflict._to_ac_pf_instance()
    assert raised.value.code == "BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT"
    assert f"bus {pv_bus} has in service generators stating voltage setpoints" in str(raised.value)
    # The DC problems do not read setpoints.
    assert conflict._to_dc_pf_instance()._type_name == "kelvane.DcPfInstance"

    def no_reference(rows):
        return [[r[0], "2" if r[1] == "3" else r[1], *r[2:]] for r in rows]

    unreferenced = K._parse_memory(replace_rows(text, "bus", no_reference).encode(), "noref.m")
    for transform in TRANSFORMS:
        with pytest.raises(kelvane.KelvaneDataError) as raised:
            derive(unreferenced, transform)
        assert raised.value.code == "BUILD.INSTANCE.NO_REFERENCE_BUS"
        assert "the network states no reference (slack) bus" in str(raised.value)
        assert unreferenced._type_name == "kelvane.BalancedNetwork"

    def all_out(rows):
        return [[*r[:7], "0", *r[8:]] for r in rows]

    idle = K._parse_memory(replace_rows(text, "gen", all_out).encode(), "idle.m")
    for transform in ("to_dc_opf_instance", "to_ac_opf_instance"):
        with pytest.raises(kelvane.KelvaneDataError) as raised:
            derive(idle, transform)
        assert raised.value.code == "BUILD.INSTANCE.NO_GENERATORS"
        assert "the network has no in service generator for the problem to dispatch" in str(raised.value)
    for transform in ("to_dc_pf_instance", "to_ac_pf_instance"):
        assert derive(idle, transform)._type_name == TYPES[transform]


def test_emitting_an_instance_writes_its_network_with_a_warning(public_data):
    text = small_case_text(public_data)
    module = K._parse_memory(text.encode(), SMALL_CASE)
    network_report = from_document(document(module))._emit_memory("matpower")
    for transform in TRANSFORMS:
        report = derive(module, transform)._emit_memory("matpower")
        assert [a["data"] for a in report["artifacts"]] == [a["data"] for a in network_report["artifacts"]]
        assert report["layout"] == network_report["layout"]
        *rest, warning = report["diagnostics"]
        assert [repr(d) for d in rest] == [repr(d) for d in network_report["diagnostics"]]
        assert warning.code == "EMIT.CALCULATION.DATA_OMITTED" and warning.severity == "warning"
        assert warning.message == ("matpower represents a grid case, not the complete "
                                   f"{TYPES[transform]}; emitted its electrical network")


def test_balanced_calculation_network(public_data):
    module = K._parse_memory(small_case_text(public_data).encode(), SMALL_CASE)
    direct = module.as_balanced_network()
    for transform in TRANSFORMS:
        network = derive(module, transform)._balanced_calculation_network()
        assert type(network) is native._BalancedNetwork
        assert repr(network) == repr(direct)
    with pytest.raises(TypeError, match=r"^kelvane\.BalancedNetwork does not contain a balanced calculation$"):
        module._balanced_calculation_network()
    assert K._balanced_calculation_network.__text_signature__ == "($self)"
    assert K._to_dc_pf_instance.__text_signature__ == "($self)"


def test_constraint_selections_that_name_nothing_are_reported_and_kept():
    case = pathlib.Path(__file__).resolve().parents[1] / "data" / "matpower" / "case_sections.m"
    doc = document(K._parse_path(str(case))._to_ac_opf_instance())
    data = doc["value"]["data"]
    generator = data["network"]["generators"][0]["uid"]
    branch = data["network"]["branches"][0]["uid"]
    bus = data["network"]["buses"][0]["uid"]
    data["constraints"] = {
        "generator_capability": {"select": "only", "identities": [f"generator/{generator}", "bus/x"]},
        "voltage_bounds": {"select": "only", "identities": [f"bus/{bus}"]},
        # A typo, a member of another family, a branch named as a branch and as a transformer, a repeat.
        "thermal_limits": {"select": "only", "identities": [
            "branch/nope", f"generator/{generator}", f"branch/{branch}", f"transformer/{branch}", "branch/nope"]},
        "angle_bounds": {"select": "none"},
    }
    read = from_document(doc)
    code = "READ.MODULE.SELECTION_UNMATCHED"
    found = [(d.code, str(d.severity), d.message) for d in read.diagnostics if d.code == code]
    assert [(c, m) for c, _, m in found] == [
        (code, "constraint selection `generator_capability` names `bus/x`, which is no generator of the network"),
        (code, "constraint selection `thermal_limits` names `branch/nope`, which is no branch of the network"),
        (code, f"constraint selection `thermal_limits` names `generator/{generator}`, which is no branch of the "
               "network"),
    ]
    assert all(severity == "warning" for _, severity, _ in found)
    # The selections stay as stored; written and read again, the findings are not raised twice.
    written = document(read)
    assert written["value"] == doc["value"]
    assert [d["code"] for d in written["diagnostics"] if d["code"] == code] == [code] * 3
    assert document(from_document(written)) == written
