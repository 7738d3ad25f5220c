"""Solution documents as module values: balanced solutions written over every public MATPOWER case
read back by both routes and write the same bytes; the kind fixtures; the conversion refusals of
each kind; and the solution accessors of the module handle."""

import copy
import json
import math
import pathlib

import numpy as np
import pytest

import kelvane._kelvane as native
from conftest import PUBLIC_DATA
from test_instance_documents import data_first, read
from test_instance_documents import text_of as written_bytes
from test_module_documents import render

K = native._KelModule
KINDS = pathlib.Path(__file__).resolve().parents[1] / "data" / "stored" / "kinds"
CASE3 = pathlib.Path(__file__).resolve().parents[1] / "data" / "instances" / "case3.m"
SOLUTION_KINDS = ["DcPfSolution", "AcPfSolution", "DcOpfSolution", "AcOpfSolution", "SocwrOpfSolution",
                  "McAcPfSolution", "McAcOpfSolution", "LinDist3FlowPfSolution", "LinDist3FlowOpfSolution",
                  "AcScucSolution"]
INSTANCE_OF = {"DcPfSolution": "DcPfInstance", "AcPfSolution": "AcPfInstance", "DcOpfSolution": "DcOpfInstance",
               "AcOpfSolution": "AcOpfInstance", "SocwrOpfSolution": "AcOpfInstance",
               "McAcPfSolution": "McAcPfInstance", "McAcOpfSolution": "McAcOpfInstance",
               "LinDist3FlowPfSolution": "LinDist3FlowPfInstance",
               "LinDist3FlowOpfSolution": "LinDist3FlowOpfInstance", "AcScucSolution": "AcScucInstance"}
TRANSFORM_OF = {"DcPfSolution": "_to_dc_pf_instance", "AcPfSolution": "_to_ac_pf_instance",
                "DcOpfSolution": "_to_dc_opf_instance", "AcOpfSolution": "_to_ac_opf_instance",
                "SocwrOpfSolution": "_to_ac_opf_instance"}
TERMINATIONS = ["converged", "iteration_limit", "infeasible", "unbounded", "failed", "not_reported"]


def text_of(module):
    """The module's document as text."""
    data = written_bytes(module)
    return data.decode() if isinstance(data, bytes) else data


# ---- Solution bodies of the right shapes ----

def stored(value):
    """A float in the stored convention: the three strings for non-finite values."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    return value


def values(count, seed, edges=True, finite=False, nonnegative=False):
    """`count` floats: the edge values first (NaN, +-Infinity, -0.0) unless `finite`, then a ramp."""
    head = [] if finite else [math.nan, math.inf, -math.inf]
    head = (head + [-0.0]) if edges else []
    out = [stored(v) for v in head[:count]]
    for i in range(len(out), count):
        v = seed + 0.125 * i - (0 if nonnegative else 0.5 * (i % 3))
        out.append(abs(v) if nonnegative else v)
    return out


def triples(count, seed, reactive):
    rows = []
    for i in range(count):
        row = {"p_mw": [seed + i, -0.5, stored(-math.inf) if i == 0 else 2.25]}
        if reactive:
            row["q_mvar"] = [0.0, -0.0, seed]
        rows.append(row)
    return rows


def head(instance, variant):
    out = {"instance": instance,
           "termination": {"kind": TERMINATIONS[variant % len(TERMINATIONS)]},
           "residuals": {"max_active_power_mismatch": None if variant % 2 else 1.0e-7,
                         "max_reactive_power_mismatch": "NaN" if variant % 3 == 0 else None}}
    if variant % 2 == 0:
        out["producer"] = f"solver {variant}"
    return out


def balanced_body(kind, instance, variant):
    """A body of one of the five balanced kinds over `instance`; optional members present when
    `variant` is even."""
    network = instance["network"]
    buses, branches = len(network["buses"]), len(network["branches"])
    generators, windings = len(network["generators"]), len(network["transformers_3w"])
    body = head(instance, variant)
    present = variant % 2 == 0
    if kind == "SocwrOpfSolution":
        body["values"] = {
            "bus_voltage_magnitude_squared": values(buses, 1.0),
            "branch_voltage_product_real": values(branches, 0.9),
            "branch_voltage_product_imaginary": values(branches, -0.1),
            "generator_active_power": values(generators, 0.5),
            "generator_reactive_power": values(generators, 0.2),
            "branch_from_active_power": values(branches, 0.3),
            "branch_from_reactive_power": values(branches, 0.1),
            "branch_to_active_power": values(branches, -0.3),
            "branch_to_reactive_power": values(branches, -0.1),
            "three_winding_transformer_terminal_powers": triples(windings, 1.0, True)}
        duals = {}
        if present:
            duals = {"bus_active_power_marginal": values(buses, 20.0),
                     "branch_to_thermal_limit_multiplier": values(branches, 0.0, finite=True, nonnegative=True)}
        body["duals"] = duals
        body["objective_lower_bound"] = stored(-math.inf) if variant % 3 == 0 else 1234.5
        return body
    ac = kind in ("AcPfSolution", "AcOpfSolution")
    opf = kind in ("DcOpfSolution", "AcOpfSolution")
    if ac:
        body["bus_voltage_magnitude"] = values(buses, 1.0)
    body["bus_voltage_angle"] = values(buses, -0.25)
    body["bus_active_injection"] = values(buses, 0.5)
    if ac:
        body["bus_reactive_injection"] = values(buses, 0.1)
    body["branch_from_active_flow"] = values(branches, 0.7)
    if ac:
        body["branch_from_reactive_flow"] = values(branches, 0.2)
    body["branch_to_active_flow"] = values(branches, -0.7)
    if ac:
        body["branch_to_reactive_flow"] = values(branches, -0.2)
    if opf:
        body["generator_active_power"] = values(generators, 1.5)
        if ac:
            body["generator_reactive_power"] = values(generators, 0.25)
    if ac:
        body["three_winding_transformer_terminal_powers"] = triples(windings, 1.0, True)
    else:
        body["three_winding_transformer_terminal_active_powers"] = triples(windings, 1.0, False)
    if opf:
        body["objective"] = stored(math.nan) if variant % 3 == 0 else 5678.25
        if present:
            body["bus_active_power_marginal"] = values(buses, 30.0)
            if ac:
                body["bus_reactive_power_marginal"] = values(buses, 3.0)
            body["branch_from_limit_multiplier"] = values(branches, 0.0, finite=True, nonnegative=True)
            body["branch_to_limit_multiplier"] = values(branches, 0.5, edges=False, nonnegative=True)
    elif present:
        body["generator_dispatch"] = {"p_mw": values(generators, 0.75),
                                      "q_mvar": values(generators, 0.1) if kind == "AcPfSolution" else []}
    return body


def solution_document(envelope, kind, body):
    """A module document around `body`, with the envelope of an instance document (its
    diagnostics and source map, whose targets point into the instance, left out)."""
    doc = {key: value for key, value in envelope.items() if key not in ("diagnostics", "source_map")}
    doc["value"] = {"type": f"kelvane.{kind}", "data": body}
    return render(doc)


def assert_round_trip(text, kind):
    """Reads `text`, writes it, and reads what was written by both routes: each read writes the same
    bytes again. Returns a module read from the written text and that text."""
    written = text_of(read(text))
    for form in (written, data_first(written)):
        module = read(form)
        assert module._type_name == f"kelvane.{kind}"
        assert text_of(module) == written
    return read(written), written


# ---- Balanced solutions over the public cases ----

def public_matpower_cases():
    return sorted((PUBLIC_DATA / "matpower").glob("*.m"))


@pytest.mark.parametrize("path", public_matpower_cases(), ids=lambda p: p.stem)
def test_balanced_solutions_over_public_cases(path):
    case = K._parse_path(str(path))
    for index, kind in enumerate(["DcPfSolution", "AcPfSolution", "DcOpfSolution", "AcOpfSolution",
                                  "SocwrOpfSolution"]):
        instance_module = getattr(case, TRANSFORM_OF[kind])()
        envelope = json.loads(text_of(instance_module))
        instance = envelope["value"]["data"]
        # Optional members present on every other kind, alternating from case to case.
        variant = index + len(path.stem) % 2
        text = solution_document(envelope, kind, balanced_body(kind, instance, variant))
        module, written = assert_round_trip(text, kind)
        assert written == text
        if index > 0:
            continue
        # The solution's network is its instance's (once per case: the comparison writes both).
        network = module._balanced_calculation_network()
        expected = instance_module._balanced_calculation_network()
        assert (json.loads(text_of(K.from_balanced_network(network)))["value"]
                == json.loads(text_of(K.from_balanced_network(expected)))["value"])
        solved = module._calculation_solution_instance()
        assert solved._type_name == f"kelvane.{INSTANCE_OF[kind]}"
        assert json.loads(text_of(solved))["value"]["data"] == instance


# ---- The kind fixtures ----

def kind_fixture(kind):
    return json.loads((KINDS / f"{kind}.json").read_text())


def fixture_document(kind):
    return render({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"},
                   "value": kind_fixture(kind)})


@pytest.mark.parametrize("kind", SOLUTION_KINDS)
def test_kind_fixtures_read_back_as_module_values(kind):
    module, written = assert_round_trip(fixture_document(kind), kind)
    assert render(json.loads(written)["value"]) == (KINDS / f"{kind}.json").read_text()
    copied = module._copy()
    assert copied._type_name == module._type_name
    assert text_of(copied) == text_of(module)
    solved = module._calculation_solution_instance()
    assert solved._type_name == f"kelvane.{INSTANCE_OF[kind]}"
    # The body is read first: a broken one is the document's fault.
    broken = kind_fixture(kind)
    del broken["data"]["termination"]
    with pytest.raises(native.KelvaneError) as caught:
        K._deserialize_memory(render({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"},
                                      "value": broken}).encode())
    assert str(caught.value).startswith("READ.MODULE.INVALID: missing field `termination`")


# ---- Conversion refusals, both routes ----

def case3_body(kind, edit, variant=1):
    case = K._parse_path(str(CASE3))
    envelope = json.loads(text_of(getattr(case, TRANSFORM_OF[kind])()))
    body = balanced_body(kind, envelope["value"]["data"], variant)
    edit(body)
    return solution_document(envelope, kind, body)


def refused(text):
    messages = []
    for form in (text, data_first(text)):
        with pytest.raises(native.KelvaneError) as caught:
            read(form)
        messages.append(str(caught.value))
    assert messages[0] == messages[1]
    return messages[0]


def set_member(name, value):
    def edit(body):
        body[name] = value
    return edit


def set_value(name, value):
    def edit(body):
        body["values"][name] = value
    return edit


SHAPE = "READ.MODULE.INVALID: BUILD.SOLUTION.SHAPE_MISMATCH: "
MULTIPLIER = "READ.MODULE.INVALID: BUILD.SOLUTION.MULTIPLIER_INVALID: "
TABLE = "; the instance's table has {} rows"
REFUSALS = [
    ("DcPfSolution", set_member("bus_voltage_angle", [0.0, 0.0]),
     SHAPE + "bus voltage angles carries 2 values" + TABLE.format(3)),
    ("DcPfSolution", set_member("branch_to_active_flow", [0.0]),
     SHAPE + "branch to-side flows carries 1 values" + TABLE.format(2)),
    ("DcPfSolution", set_member("three_winding_transformer_terminal_active_powers", [{"p_mw": [1, 2, 3]}]),
     SHAPE + "three winding transformer terminal active powers carries 1 values" + TABLE.format(0)),
    ("DcPfSolution", set_member("generator_dispatch", {"p_mw": [1.0], "q_mvar": []}),
     SHAPE + "generator dispatch carries 1 values" + TABLE.format(2)),
    ("AcPfSolution", set_member("generator_dispatch", {"p_mw": [1.0, 2.0], "q_mvar": [0.0]}),
     SHAPE + "generator reactive dispatch carries 1 values" + TABLE.format(2)),
    ("AcPfSolution", set_member("branch_from_reactive_flow", []),
     SHAPE + "branch from-side reactive flows carries 0 values" + TABLE.format(2)),
    ("DcOpfSolution", set_member("generator_active_power", [1.0]),
     SHAPE + "generator active dispatch carries 1 values" + TABLE.format(2)),
    ("DcOpfSolution", set_member("branch_from_limit_multiplier", [0.0, 0.0]),
     "READ.MODULE.INVALID: branch from and to thermal limit multipliers must appear together"),
    ("DcOpfSolution", lambda b: b.update(branch_from_limit_multiplier=[0.0, -1.0], branch_to_limit_multiplier=[0, 0]),
     MULTIPLIER + "branch from-side thermal limit multipliers row 1 is -1; multipliers must be finite and "
                  "nonnegative"),
    ("DcOpfSolution", lambda b: b.update(branch_from_limit_multiplier=[0.0, 0.0],
                                         branch_to_limit_multiplier=["NaN", 0]),
     MULTIPLIER + "branch to-side thermal limit multipliers row 0 is NaN; multipliers must be finite and "
                  "nonnegative"),
    ("DcOpfSolution", set_member("bus_active_power_marginal", []),
     SHAPE + "bus active power marginals carries 0 values" + TABLE.format(3)),
    ("AcOpfSolution", set_member("branch_to_limit_multiplier", [0.0, 0.0]),
     "READ.MODULE.INVALID: branch from and to thermal limit multipliers must appear together"),
    ("AcOpfSolution", lambda b: b.update(branch_from_limit_multiplier=["Infinity", 0.0],
                                         branch_to_limit_multiplier=[0, 0]),
     MULTIPLIER + "branch from-terminal thermal limit multipliers row 0 is inf; multipliers must be finite and "
                  "nonnegative"),
    ("AcOpfSolution", set_member("bus_reactive_power_marginal", [1.0]),
     SHAPE + "bus reactive power marginals carries 1 values" + TABLE.format(3)),
    ("AcOpfSolution", set_member("generator_reactive_power", [1.0]),
     SHAPE + "generator reactive dispatch carries 1 values" + TABLE.format(2)),
    ("SocwrOpfSolution", set_value("branch_voltage_product_imaginary", [0.0]),
     SHAPE + "branch voltage product imaginary part carries 1 values; expected 2"),
    ("SocwrOpfSolution", set_member("duals", {"bus_reactive_power_marginal": [0.0]}),
     SHAPE + "bus reactive power marginal carries 1 values; expected 3"),
    ("SocwrOpfSolution", set_member("duals", {"branch_from_thermal_limit_multiplier": [0.0, -0.5]}),
     MULTIPLIER + "branch from terminal thermal limit multiplier value 1 is -0.5; multipliers must be finite and "
                  "nonnegative"),
]


@pytest.mark.parametrize("kind,edit,message", REFUSALS, ids=range(len(REFUSALS)))
def test_balanced_conversion_refusals(kind, edit, message):
    assert refused(case3_body(kind, edit)) == message


ACCEPTED = [
    ("DcPfSolution", set_member("bus_voltage_angle", [0.0, "NaN", "-Infinity"])),
    ("AcPfSolution", set_member("generator_dispatch", {"p_mw": [1.0, 2.0], "q_mvar": []})),
    ("DcOpfSolution", lambda b: b.update(branch_from_limit_multiplier=[0.0, -0.0], branch_to_limit_multiplier=[0, 0],
                                         bus_active_power_marginal=["NaN", -1, "Infinity"])),
    ("SocwrOpfSolution", set_member("duals", {"branch_to_thermal_limit_multiplier": [0.0, -0.0],
                                              "bus_active_power_marginal": ["NaN", -1.0, -2.0]})),
]


@pytest.mark.parametrize("kind,edit", ACCEPTED, ids=range(len(ACCEPTED)))
def test_balanced_conversions_accepted(kind, edit):
    text = case3_body(kind, edit)
    for form in (text, data_first(text)):
        assert read(form)._type_name == f"kelvane.{kind}"


# The array form: members in table order; the marginal and multiplier lists may be left off at the
# end, every member before them is needed.
@pytest.mark.parametrize("kind,count,needed", [("DcOpfSolution", 14, 11), ("AcOpfSolution", 20, 16)])
def test_opf_array_forms_may_stop_before_the_multipliers(kind, count, needed):
    full = json.loads(text_of(read(case3_body(kind, lambda b: None, variant=0))))
    members = list(full["value"]["data"].items())
    assert len(members) == count
    for length in range(needed, count + 1):
        doc = copy.deepcopy(full)
        doc["value"]["data"] = [value for _, value in members[:length]]
        text = render(doc)
        expected = copy.deepcopy(full)
        expected["value"]["data"] = dict(members[:length])
        for form in (text, data_first(text)):
            if length == count - 1:  # the from-side multipliers without the to-side ones
                with pytest.raises(native.KelvaneError, match="multipliers must appear together"):
                    read(form)
            else:
                assert json.loads(text_of(read(form))) == expected, (kind, length)
    doc = copy.deepcopy(full)
    doc["value"]["data"] = [value for _, value in members[:needed - 1]]
    text = render(doc)
    for form in (text, data_first(text)):
        with pytest.raises(native.KelvaneError) as caught:
            read(form)
        assert f"invalid length {needed - 1}, expected struct {kind} with {count} elements" in str(caught.value)


def test_socwr_duals_default_and_null():
    text = case3_body("SocwrOpfSolution", lambda b: b.pop("duals"))
    assert '"duals": {},' in text_of(read(text))
    with pytest.raises(native.KelvaneError) as caught:
        read(case3_body("SocwrOpfSolution", set_member("duals", None)))
    assert str(caught.value).startswith("READ.MODULE.INVALID: invalid type: null, expected struct SocwrOpfDuals")


@pytest.mark.parametrize("termination,expected", [
    ({"kind": "not_reported", "iterations": 40, "note": {"a": [1]}}, "not_reported"),
    (["unbounded"], "unbounded"),
])
def test_termination_skips_unknown_members(termination, expected):
    text = case3_body("AcPfSolution", set_member("termination", termination))
    for form in (text, data_first(text)):
        written = json.loads(text_of(read(form)))
        assert written["value"]["data"]["termination"] == {"kind": expected}


def test_termination_positions_on_the_held_route_only():
    text = case3_body("AcPfSolution", set_member("termination", {"kind": 5}))
    assert json.loads(text_of(read(data_first(text))))["value"]["data"]["termination"] == {"kind": "not_reported"}
    with pytest.raises(native.KelvaneError) as caught:
        read(text)
    assert "invalid type: integer `5`, expected variant identifier" in str(caught.value)
    with pytest.raises(native.KelvaneError) as caught:
        read(data_first(case3_body("AcPfSolution", set_member("termination", {"kind": 6}))))
    assert "invalid value: integer `6`, expected variant index 0 <= i < 6" in str(caught.value)


def test_residuals_skip_unknown_members():
    text = case3_body("DcPfSolution", set_member("residuals", {"max_active_power_mismatch": 0.001, "comment": "x"}))
    written = json.loads(text_of(read(text)))["value"]["data"]["residuals"]
    assert written == {"max_active_power_mismatch": 0.001, "max_reactive_power_mismatch": None}


# ---- Multiconductor, LinDist3Flow and AC SCUC helpers ----

def expected_limit_checks(metadata, instance, values):
    """The limit checks of a LinDist3Flow power flow, computed here from the values, the prepared
    topology (the instance's metadata) and the ratings of the network's lines and line codes."""
    network = instance["formulation"]["base"]["network"]
    nodes = {(bus.lower(), terminal): row for row, (bus, terminal) in enumerate(metadata["nodes"])}
    codes = {}
    for code in network["linecodes"]:
        codes.setdefault(code["name"].lower(), code)
    w = np.asarray([float(v) for v in values["terminal_voltage_magnitude_squared"]])
    p = np.asarray([float(v) for v in values["line_active_power"]])
    q = np.asarray([float(v) for v in values["line_reactive_power"]])
    conductors = metadata["conductors"]
    order = sorted(range(len(conductors)),
                   key=lambda i: (conductors[i]["source_line_row"], conductors[i]["conductor_position"]))
    checks = []

    def check(line, conductor, kind, value, limit):
        ratio = value / limit
        checks.append({"line": line, "conductor": conductor, "kind": kind, "value": value, "limit": limit,
                       "loading_ratio": ratio, "overloaded": bool(ratio > 1.0), "constraint_enforced": False})

    for i in order:
        row = conductors[i]
        line = network["lines"][row["source_line_row"]]
        code = codes[line["linecode"].lower()]
        current = line.get("i_max") or code.get("i_max")
        power = line.get("s_max") or code.get("s_max")
        k = row["conductor_position"]
        s = float(np.hypot(p[i], q[i]))
        if power is not None:
            check(line["name"], k, "line_apparent_power", s, float(power[k]))
        if current is not None:
            ends = (row["child"], row["parent"]) if row["reversed"] else (row["parent"], row["child"])
            for kind, (bus, terminal) in zip(("line_current_from", "line_current_to"), ends):
                check(line["name"], k, kind, s / float(np.sqrt(w[nodes[(bus.lower(), terminal)]])), float(current[k]))
    return checks


def scuc_outputs(instance):
    """Network and device outputs of the shapes the instance states, finite floats throughout."""
    network, inputs = instance["network"], instance["inputs"]
    intervals = len(inputs["interval_durations"])
    kinds = [cost["id"]["component_type"] for cost in inputs["branch_switching_costs"]]
    buses, shunts, devices = len(network["buses"]), len(inputs["shunts"]), len(inputs["devices"])
    lines, transformers, dc_lines = kinds.count("branch"), kinds.count("transformer"), len(network["hvdc"])

    def floats(width, seed):
        return [[seed + t + 0.125 * i - (0.5 if i % 2 else 0.0) for i in range(width)] for t in range(intervals)]

    def flags(width):
        return [[(t + i) % 2 == 0 for i in range(width)] for t in range(intervals)]

    network_outputs = {"bus_vm": floats(buses, 1.0), "bus_va": floats(buses, -0.0),
                       "shunt_step": [[i - 1 for i in range(shunts)] for _ in range(intervals)],
                       "ac_line_on_status": flags(lines), "transformer_tm": floats(transformers, 1.0),
                       "transformer_ta": floats(transformers, 0.0), "transformer_on_status": flags(transformers)}
    if dc_lines:
        network_outputs.update(dc_line_pdc_fr=floats(dc_lines, 0.5), dc_line_qdc_fr=floats(dc_lines, 0.1),
                               dc_line_qdc_to=floats(dc_lines, -0.1))
    device_outputs = {name: flags(devices) for name in ("on_status", "startup_status", "shutdown_status")}
    for seed, name in enumerate(("p_on", "q", "p_reg_res_up", "p_reg_res_down", "p_syn_res", "p_nsyn_res",
                                 "p_ramp_res_up_online", "p_ramp_res_up_offline", "p_ramp_res_down_online",
                                 "p_ramp_res_down_offline", "q_res_up", "q_res_down")):
        device_outputs[name] = floats(devices, float(seed))
    return {"network_outputs": network_outputs, "device_outputs": device_outputs}


def fixture_module(kind):
    return read(fixture_document(kind))


def fixture_refused(kind, edit):
    value = kind_fixture(kind)
    edit(value["data"])
    return refused(render({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"},
                           "value": value}))


def set_data(path, value):
    def edit(data):
        node = data
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return edit


DISTRIBUTION_REFUSALS = [
    ("McAcPfSolution", set_data(["terminal_voltage_angle"], [0.0]),
     SHAPE + "terminal voltage angles carries 1 values; the instance resolves 6 terminals"),
    ("McAcPfSolution", set_data(["terminal_current_magnitude"], []),
     SHAPE + "terminal current magnitudes carries 0 values; the instance resolves 6 terminals"),
    ("McAcOpfSolution", set_data(["generator_active_power"], [1.0]),
     SHAPE + "per phase generator dispatch carries 1 values; the instance resolves 0 terminals"),
    ("McAcOpfSolution", set_data(["source_active_injection"], [1.0]),
     SHAPE + "source active injections carries 1 values; the instance resolves 3 terminals"),
    ("LinDist3FlowOpfSolution", set_data(["values", "line_reactive_power"], []),
     SHAPE + "line reactive power carries 0 values; expected 3"),
    ("LinDist3FlowPfSolution", set_data(["values", "source_active_power"], [1.0]),
     SHAPE + "source active power carries 1 values; expected 3"),
    ("LinDist3FlowPfSolution", set_data(["limit_checks", 0, "loading_ratio"], 0.5000001),
     "READ.MODULE.INVALID: stored LinDist3Flow limit check has inconsistent ratio, overload flag, or enforcement "
     "state"),
    ("LinDist3FlowPfSolution", set_data(["limit_checks", 0, "constraint_enforced"], True),
     "READ.MODULE.INVALID: stored LinDist3Flow limit check has inconsistent ratio, overload flag, or enforcement "
     "state"),
    ("LinDist3FlowPfSolution", set_data(["limit_checks"], []),
     "READ.MODULE.INVALID: stored LinDist3Flow limit checks do not match the converged values and retained ratings"),
    ("LinDist3FlowPfSolution",
     set_data(["limit_checks", 0], {"line": "l1", "conductor": 0, "kind": "line_current_from", "value": 0.0,
                                    "limit": 0.0, "loading_ratio": "NaN", "overloaded": False,
                                    "constraint_enforced": False}),
     "READ.MODULE.INVALID: stored LinDist3Flow limit checks do not match the converged values and retained ratings"),
    ("AcScucSolution", set_data(["network_outputs", "bus_vm"], [[1.0, 1.0, 1.0]]),
     SHAPE + "bus vm carries 1 time rows; the instance states 2 intervals"),
    ("AcScucSolution", set_data(["device_outputs", "q", 1], [0.0]),
     SHAPE + "device q time row 1 carries 1 values; the instance states 2 components"),
    ("AcScucSolution", set_data(["device_outputs", "p_on", 1, 0], "Infinity"),
     SHAPE + "device p_on[1][0] is not finite: inf"),
]


@pytest.mark.parametrize("kind,edit,message", DISTRIBUTION_REFUSALS, ids=range(len(DISTRIBUTION_REFUSALS)))
def test_distribution_and_scuc_conversion_refusals(kind, edit, message):
    assert fixture_refused(kind, edit) == message


def test_limit_checks_follow_the_values_and_ratings():
    module = fixture_module("LinDist3FlowPfSolution")
    data = kind_fixture("LinDist3FlowPfSolution")["data"]
    instance = K._deserialize_memory(render({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"},
                                             "value": {"type": "kelvane.LinDist3FlowPfInstance",
                                                       "data": data["instance"]}}).encode())
    expected = expected_limit_checks(instance._lindist3flow_metadata(), data["instance"], data["values"])
    rows = module._lindist3flow_limit_checks()
    assert len(rows) == len(expected) > 0
    for row, check in zip(rows, expected):
        assert list(row) == ["line", "conductor", "kind", "unit", "value", "limit", "loading_ratio", "overloaded",
                             "constraint_enforced"]
        assert row["unit"] == ("VA" if check["kind"] == "line_apparent_power" else "A")
        # The same operations in the same order: equal to the last bit.
        assert {k: v for k, v in row.items() if k != "unit"} == check


# ---- Accessors ----

def test_calculation_accessors_by_kind():
    for kind in SOLUTION_KINDS:
        module = fixture_module(kind)
        balanced = kind in ("DcPfSolution", "AcPfSolution", "DcOpfSolution", "AcOpfSolution", "SocwrOpfSolution",
                            "AcScucSolution")
        if balanced:
            assert type(module._balanced_calculation_network()) is native._BalancedNetwork
            with pytest.raises(TypeError, match=rf"^kelvane\.{kind} does not contain a multiconductor calculation$"):
                module._multiconductor_calculation_network()
        else:
            assert type(module._multiconductor_calculation_network()) is native._MulticonductorNetwork
            with pytest.raises(TypeError, match=rf"^kelvane\.{kind} does not contain a balanced calculation$"):
                module._balanced_calculation_network()
    socwr = fixture_module("SocwrOpfSolution")
    assert socwr._calculation_solution_instance()._type_name == "kelvane.AcOpfInstance"
    instance = socwr._calculation_solution_instance()
    with pytest.raises(TypeError, match=r"^kelvane\.AcOpfInstance is not a calculation solution$"):
        instance._calculation_solution_instance()
    assert K._calculation_solution_instance.__text_signature__ == "($self)"
    assert K._calculation_solution_instance.__doc__.endswith("The exact typed instance solved by a calculation solution.")


def test_ac_scuc_solution_accessors():
    module = fixture_module("AcScucSolution")
    data = kind_fixture("AcScucSolution")["data"]
    assert module._ac_scuc_solution_termination() == data["termination"]["kind"]
    assert module._ac_scuc_solution_producer() == data.get("producer")
    assert math.isnan(module._ac_scuc_solution_objective())
    residuals = module._ac_scuc_solution_residuals()
    assert type(residuals) is native.Residuals
    outputs = module._ac_scuc_solution_device_outputs()
    assert type(outputs) is native.ScucDeviceOutputs
    assert module._ac_scuc_solution_device_outputs() is not outputs
    assert [list(row) for row in outputs.p_on] == data["device_outputs"]["p_on"]
    network_outputs = module._ac_scuc_solution_network_outputs()
    assert [list(row) for row in network_outputs.bus_vm] == data["network_outputs"]["bus_vm"]
    # A solution reporting neither objective nor producer nor mismatches.
    bare = kind_fixture("AcScucSolution")
    bare["data"].pop("objective", None)
    bare["data"].pop("producer", None)
    bare["data"]["residuals"] = {}
    plain = read(render({"schema": "kel-ir", "version": 2, "producer": {"name": "t", "version": "1"}, "value": bare}))
    assert plain._ac_scuc_solution_objective() is None
    assert plain._ac_scuc_solution_producer() is None
    assert plain._ac_scuc_solution_residuals().max_active_power_mismatch is None
    assert plain._ac_scuc_solution_residuals().max_reactive_power_mismatch is None
    methods = ["_ac_scuc_solution_termination", "_ac_scuc_solution_residuals", "_ac_scuc_solution_producer",
               "_ac_scuc_solution_network_outputs", "_ac_scuc_solution_device_outputs", "_ac_scuc_solution_objective"]
    instance = module._calculation_solution_instance()
    network = K._parse_path(str(CASE3))
    for name in methods:
        assert getattr(K, name).__text_signature__ == "($self)"
        with pytest.raises(TypeError, match=r"^kelvane\.AcScucInstance is not an AC security constrained unit "
                                            r"commitment solution$"):
            getattr(instance, name)()
        with pytest.raises(TypeError, match=r"^kelvane\.BalancedNetwork is not an AC security constrained unit "
                                            r"commitment solution$"):
            getattr(network, name)()
    with pytest.raises(TypeError, match=r"^kelvane\.AcScucSolution is not an AC security constrained unit "
                                        r"commitment instance$"):
        module._ac_scuc_inputs()
    assert K._ac_scuc_solution_objective.__doc__.endswith("Objective value reported with an AC SCUC solution.")


def test_lindist3flow_solution_accessors():
    pf = fixture_module("LinDist3FlowPfSolution")
    opf = fixture_module("LinDist3FlowOpfSolution")
    pf_data = kind_fixture("LinDist3FlowPfSolution")["data"]
    opf_data = kind_fixture("LinDist3FlowOpfSolution")["data"]
    with pytest.raises(TypeError, match="^expected a fixed-dispatch LinDist3Flow solution$"):
        opf._lindist3flow_limit_checks()
    assert math.isnan(opf._lindist3flow_solution_objective())
    with pytest.raises(TypeError, match="^expected a LinDist3Flow OPF solution$"):
        pf._lindist3flow_solution_objective()
    for module, data in ((pf, pf_data), (opf, opf_data)):
        assert module._lindist3flow_solution_termination() == data["termination"]["kind"]
        for name, listed in data["values"].items():
            assert module._lindist3flow_solution_values(name) == [float(v) for v in listed]
        assert module._lindist3flow_solution_values(quantity="line_active_power") == \
            [float(v) for v in data["values"]["line_active_power"]]
        with pytest.raises(KeyError) as caught:
            module._lindist3flow_solution_values("Line_Active_Power")
        assert caught.value.args == ("Line_Active_Power",)
        with pytest.raises(TypeError):
            module._lindist3flow_solution_values(1)
        metadata = module._lindist3flow_metadata()
        assert list(metadata)[0] == "nodes"
    instance = pf._calculation_solution_instance()
    assert instance._lindist3flow_metadata() == pf._lindist3flow_metadata()
    with pytest.raises(TypeError, match="^expected a LinDist3Flow solution$"):
        instance._lindist3flow_solution_termination()
    with pytest.raises(TypeError, match="^expected a LinDist3Flow solution$"):
        instance._lindist3flow_solution_values("nope")
    with pytest.raises(TypeError, match="^expected a fixed-dispatch LinDist3Flow solution$"):
        instance._lindist3flow_limit_checks()
    assert K._lindist3flow_solution_values.__text_signature__ == "($self, quantity)"


# ---- AC SCUC over a public case ----

def test_ac_scuc_solution_over_a_public_case():
    path = PUBLIC_DATA / "matpower" / "pglib_opf_case118_ieee.m"
    from test_scuc_documents import scuc_inputs
    envelope = json.loads(text_of(K._parse_path(str(path))))
    network = envelope["value"]["data"]
    instance = {"network": network, "inputs": scuc_inputs(network)}
    body = head(instance, 4)
    body.update(scuc_outputs(instance))
    body["objective"] = 1.5e6
    text = solution_document(envelope, "AcScucSolution", body)
    module, written = assert_round_trip(text, "AcScucSolution")
    assert written == text
    outputs = module._ac_scuc_solution_network_outputs()
    assert np.array_equal(np.asarray([list(r) for r in outputs.bus_va]), np.asarray(body["network_outputs"]["bus_va"]))
    assert module._ac_scuc_solution_objective() == 1.5e6


# ---- Emission ----

def test_solutions_emitted_as_networks():
    case = K._parse_path(str(CASE3))
    envelope = json.loads(text_of(case._to_ac_opf_instance()))
    instance = envelope["value"]["data"]
    body = balanced_body("AcOpfSolution", instance, 1)
    body["bus_voltage_magnitude"] = [1.01, 0.99, 0.97]
    body["bus_voltage_angle"] = [0.0, -0.05, -0.1]
    body["generator_active_power"] = [55.0, 45.0]
    body["generator_reactive_power"] = [5.0, -5.0]
    module = read(solution_document(envelope, "AcOpfSolution", body))
    report = module._emit_memory("matpower")
    warning = report["diagnostics"][-1]
    assert warning.code == "EMIT.SOLUTION.DATA_OMITTED"
    assert warning.message == ("matpower cannot represent every kelvane.AcOpfSolution result; emitted the network "
                               "values it supports, while Kelvane IR retains the complete solution")
    emitted = K._parse_memory(report["artifacts"][0]["data"].encode()
                              if isinstance(report["artifacts"][0]["data"], str) else report["artifacts"][0]["data"],
                              "case.m", "matpower")
    data = json.loads(text_of(emitted))["value"]["data"]
    assert [b["vm"] for b in data["buses"]] == pytest.approx(body["bus_voltage_magnitude"])
    assert [b["va"] for b in data["buses"]] == pytest.approx(body["bus_voltage_angle"])
    assert [g["pg"] for g in data["generators"]] == pytest.approx(body["generator_active_power"])
    socwr = read(case3_body("SocwrOpfSolution", lambda b: None))
    warning = socwr._emit_memory("matpower")["diagnostics"][-1]
    assert warning.code == "EMIT.RELAXATION.DATA_OMITTED"
    assert warning.message.startswith("matpower cannot represent SOCWR W-space values")
