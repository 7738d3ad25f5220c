"""LinDist3Flow instance documents read back: both kinds by both routes, the power-flow rule, edits."""

import copy
import json
import pathlib

import pytest

import kelvane._kelvane as native
from test_instance_documents import data_first, read, text_of

K = native._KelModule
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
RADIAL = DATA / "lindist" / "radial.json"
METHODS = {"kelvane.LinDist3FlowOpfInstance": "_to_lindist3flow_opf_instance",
           "kelvane.LinDist3FlowPfInstance": "_to_lindist3flow_pf_instance"}
FIXED_DISPATCH = ("READ.MODULE.INVALID: BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED: a fixed-dispatch formulation must "
                  "have no objective, enforce every generator's fixed capability bounds, and monitor rather than "
                  "enforce conductor limits")


def network_module(network):
    return read(json.dumps({
        "schema": "kel-ir",
        "version": 2,
        "producer": {"name": "kelvane", "version": "0.11.4"},
        "value": {"type": "kelvane.MulticonductorNetwork", "data": network},
    }))


def radial():
    return json.loads(RADIAL.read_text())


def instance_doc(tag, network=None):
    module = network_module(radial() if network is None else network)
    return json.loads(text_of(getattr(module, METHODS[tag])()))


def formulation(doc):
    data = doc["value"]["data"]
    return data["formulation"] if doc["value"]["type"].endswith("PfInstance") else data


def refusal(doc):
    with pytest.raises(native.KelvaneError) as caught:
        read(json.dumps(doc))
    return caught.value


def both_routes(doc):
    text = json.dumps(doc)
    return (text, data_first(text))


@pytest.mark.parametrize("tag", METHODS)
def test_documents_round_trip_by_both_routes(tag):
    module = network_module(radial())
    instance = getattr(module, METHODS[tag])()
    text = text_of(instance)
    for form in (text, data_first(text)):
        back = read(form)
        assert back._type_name == tag
        assert text_of(back) == text
        # The rebuilt instance is prepared and assessed again to the same result.
        assert back._lindist3flow_metadata() == instance._lindist3flow_metadata()
        network = back._multiconductor_calculation_network()
        assert (network.n_buses(), network.n_lines()) == (len(radial()["buses"]), len(radial()["lines"]))
        assert text_of(read(data_first(text_of(back)))) == text


def terminal_identities(network):
    return [f"{bus['id']}/{terminal}" for bus in network["buses"] for terminal in bus["terminals"]]


@pytest.mark.parametrize("tag", METHODS)
def test_an_initial_point_in_the_base_is_written_and_read_back(tag):
    network = radial()
    module = network_module(network)
    doc = instance_doc(tag)
    identities = terminal_identities(network)
    magnitudes = [1.0 + 0.001 * i for i in range(len(identities))]
    angles = [(-120.0 * (i % 3)) * 3.141592653589793 / 180.0 for i in range(len(identities))]
    point = {"quantities": {"terminal_voltage_magnitude": {"identities": identities, "values": magnitudes},
                            "terminal_voltage_angle": {"identities": identities, "values": angles}}}
    formulation(doc)["base"]["initial_point"] = point
    for form in both_routes(doc):
        back = read(form)
        written = json.loads(text_of(back))
        stored = formulation(written)["base"]["initial_point"]
        assert list(stored["quantities"]) == ["terminal_voltage_angle", "terminal_voltage_magnitude"]
        assert stored == point
        # Writing the module read back gives the same bytes again.
        assert text_of(read(text_of(back))) == text_of(back)
    assert module._type_name == "kelvane.MulticonductorNetwork"


def set_objective(terms):
    return lambda f: f["base"].update(objective={"terms": [{"term": t} for t in terms]} if terms else {})


def set_selection(family, selection):
    return lambda f: f["base"]["constraints"].update({family: selection})


def bound_generator(lower, upper):
    def edit(f):
        generator = f["base"]["network"]["generators"][0]
        generator.update(p_min=lower, p_max=upper)
    return edit


POWER_FLOW_RULE = [
    ("one objective term", set_objective(["active_power_dispatch_cost"]), FIXED_DISPATCH),
    ("conductor limits enforced", set_selection("conductor_limits", {"select": "all"}), FIXED_DISPATCH),
    ("conductor limits of some lines", set_selection("conductor_limits", {"select": "only", "identities": ["line/l1"]}),
     FIXED_DISPATCH),
    ("no generator capability", set_selection("generator_capability", {"select": "none"}), FIXED_DISPATCH),
    ("capability of some generators",
     set_selection("generator_capability", {"select": "only", "identities": ["generator/g2"]}), FIXED_DISPATCH),
    ("terminal voltage bounds none", set_selection("terminal_voltage_bounds", {"select": "none"}), None),
    ("terminal voltage bounds of some terminals",
     set_selection("terminal_voltage_bounds", {"select": "only", "identities": ["b2/1"]}), None),
    ("generator with a range", bound_generator([0.0, 0.0, 0.0], [10.0, 10.0, 10.0]),
     "READ.MODULE.INVALID: BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED: generator `g2` must state finite nominal P/Q or "
     "equal per-channel lower and upper bounds"),
    ("generator fixed by equal bounds", bound_generator([2000.0] * 3, [2000.0] * 3), None),
]


@pytest.mark.parametrize("name,edit,outcome", POWER_FLOW_RULE, ids=[r[0] for r in POWER_FLOW_RULE])
def test_the_power_flow_rule(name, edit, outcome):
    pf = instance_doc("kelvane.LinDist3FlowPfInstance")
    edit(formulation(pf))
    if outcome is None:
        for form in both_routes(pf):
            assert json.loads(text_of(read(form)))["value"]["data"] == pf["value"]["data"], name
    else:
        for form in both_routes(pf):
            refused = refusal(json.loads(form))
            assert refused.code == "READ.MODULE.INVALID"
            assert str(refused) == outcome, name
    # The same formulation stands as an OPF instance of its own.
    opf = instance_doc("kelvane.LinDist3FlowOpfInstance")
    opf["value"]["data"] = copy.deepcopy(formulation(pf))
    for form in both_routes(opf):
        assert json.loads(text_of(read(form)))["value"]["data"] == opf["value"]["data"], name


def without_sources(f):
    f["base"]["network"]["sources"] = []


def options(**changes):
    return lambda f: f["options"].update(changes)


EDITS = [
    ("options kept", options(reference_policy="source_propagated"), None),
    ("preparation policy with nothing to prepare", options(unsupported="permissive"), None),
    ("no voltage source", without_sources,
     "READ.MODULE.INVALID: BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to "
     "anchor the calculation"),
    ("explicit reference without an initial point", options(reference_policy="explicit"),
     "READ.MODULE.INVALID: BUILD.LINDIST3FLOW.REFERENCE_INVALID: the explicit reference policy requires a voltage "
     "initial point"),
    ("neutral provenance required", options(require_neutral_provenance=True),
     "READ.MODULE.INVALID: BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL: the instance requires neutral-Kron provenance but the "
     "network carries none"),
    ("neutral provenance carried", lambda f: (f["options"].update(require_neutral_provenance=True),
                                              f["base"]["network"]["extras"].update(kelvane_neutral_kron=True)), None),
    ("policy in another case", options(unsupported="Lower"),
     "READ.MODULE.INVALID: unknown variant `Lower`, expected one of `reject`, `lower`, `approximate`, `permissive`"),
    ("provenance as a number", options(require_neutral_provenance=1),
     "READ.MODULE.INVALID: invalid type: integer `1`, expected a boolean"),
    ("options without a member", lambda f: f["options"].pop("unsupported"),
     "READ.MODULE.INVALID: missing field `unsupported`"),
    ("unknown base member", lambda f: f["base"].update(specifications=[]),
     "READ.MODULE.INVALID: unknown field `specifications`, expected one of `network`, `objective`, `constraints`, "
     "`initial_point`"),
    ("base initial point off the network",
     lambda f: f["base"].update(initial_point={"quantities": {"terminal_voltage_angle": {"identities": ["nowhere/1"],
                                                                                          "values": [0.0]}}}),
     "READ.MODULE.INVALID: quantity `terminal_voltage_angle` "),
]


@pytest.mark.parametrize("tag", METHODS)
@pytest.mark.parametrize("name,edit,outcome", EDITS, ids=[e[0] for e in EDITS])
def test_edited_documents(tag, name, edit, outcome):
    doc = instance_doc(tag)
    edit(formulation(doc))
    for form in both_routes(doc):
        if outcome is None:
            written = text_of(read(form))
            assert json.loads(written)["value"]["data"] == doc["value"]["data"], name
        else:
            refused = refusal(json.loads(form))
            assert refused.code == "READ.MODULE.INVALID", name
            assert str(refused).startswith(outcome), (name, str(refused))


def test_feeder_documents_are_assessed_again(tmp_path):
    """The OpenDSS feeder leaves the strict slice: a LinDist3Flow document over its network, written by hand
    around its multiconductor OPF document, is refused on reading exactly as the transform refuses it."""
    from test_lindist3flow import feeder_copy_without_geometry

    module = K._parse_path(str(feeder_copy_without_geometry(tmp_path)))
    with pytest.raises(native.KelvaneError) as transform_refusal:
        module._to_lindist3flow_opf_instance()
    base_doc = json.loads(text_of(module._to_mc_ac_opf_instance()))
    base = base_doc["value"]["data"]
    assert base["network"] == json.loads(text_of(module))["value"]["data"]
    opf_body = {"base": base, "options": {"reference_policy": "auto", "unsupported": "reject",
                                          "require_neutral_provenance": False}}
    fixed = dict(base, objective={}, constraints=dict(base["constraints"], conductor_limits={"select": "none"}))
    pf_body = {"formulation": dict(opf_body, base=fixed)}
    for tag, body in (("kelvane.LinDist3FlowOpfInstance", opf_body), ("kelvane.LinDist3FlowPfInstance", pf_body)):
        doc = {key: base_doc[key] for key in ("schema", "version", "producer")}
        doc["value"] = {"type": tag, "data": body}
        for form in both_routes(doc):
            refused = refusal(json.loads(form))
            assert refused.code == "READ.MODULE.INVALID"
            assert str(refused) == f"READ.MODULE.INVALID: {transform_refusal.value}", tag
    assert str(transform_refusal.value).startswith(transform_refusal.value.code + ": ")
