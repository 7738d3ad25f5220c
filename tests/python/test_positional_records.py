"""Module documents of the public cases with their element and nested records rewritten: as positional
arrays (member order written out here, null for members left out), and as objects with their members
shuffled and an unknown, deeply nested member added. Both read back to the document's own bytes."""

import json
import random

import kelvane._kelvane as native

from test_module_documents import public_cases, render

K = native._KelModule

# Member order of each record, as written.
LOCATION = ["x", "y", "kind"]
TERMINAL_REFERENCE = ["equipment", "terminal"]
COMPONENT_ID = ["component_type", "local_id"]
TRANSFORMER_CONTROL = ["mode", "enabled", "controlled_bus", "controlled_bus_on_winding_side", "regulating_terminal",
                       "tap_min", "tap_max", "band_min", "band_max", "ntp", "mva_base", "winding_connection_angle"]
SWITCHED_SHUNT_CONTROL = ["mode", "vhigh", "vlow", "control_bus", "regulating_terminal", "rmpct", "blocks"]
SHUNT_BLOCK = ["steps", "g", "b"]
GEN_COST = ["model", "startup", "shutdown", "ncost", "coeffs"]
ACTIVE_POWER_CONTROL = ["participate", "droop_percent", "participation_factor", "minimum_target_active_power_mw",
                        "maximum_target_active_power_mw"]
HVDC_CONVERTER = ["component", "kind", "loss_factor_percent", "voltage_regulator_on", "voltage_setpoint_kv",
                  "reactive_power_setpoint_mvar", "power_factor", "regulating_terminal"]
BRANCH_CHARGING = ["g_fr", "b_fr", "g_to", "b_to"]
BRANCH_RATING_SET = ["name", "rate_mva"]
BRANCH_CURRENT_RATINGS = ["c_rating_a", "c_rating_b", "c_rating_c"]
BRANCH_SOLUTION = ["pf", "qf", "pt", "qt"]
SOLVER_PARAMS = ["newton_tolerance", "max_iterations", "zero_impedance_threshold", "adjust_taps",
                 "adjust_area_interchange", "adjust_phase_shift", "adjust_dc_taps", "adjust_switched_shunt"]
ZIP = ["p_constant_power", "q_constant_power", "p_constant_current", "q_constant_current", "p_constant_impedance",
       "q_constant_impedance", "v_nom", "load_type", "scaling"]
EXPONENTIAL = ["p", "q", "v_nom", "gamma_p", "gamma_q"]
IMPEDANCE = ["r", "x", "base_mva"]

BUS = ["id", "kind", "vm", "va", "base_kv", "vmax", "vmin", "evhi", "evlo", "area", "zone", "name", "uid", "location",
       "extras"]
AREA = ["number", "slack_bus", "net_interchange", "tolerance", "name", "uid", "area_type"]
LOAD = ["bus", "p", "q", "voltage_model", "in_service", "uid", "extras"]
SHUNT = ["bus", "g", "b", "in_service", "section_count", "control", "uid", "extras"]
SVC = ["bus", "b_min_siemens", "b_max_siemens", "voltage_setpoint_kv", "reactive_power_setpoint_mvar",
       "regulation_mode", "regulating", "regulating_terminal", "p", "q", "in_service", "uid", "extras"]
BRANCH = ["name", "from", "to", "r", "x", "b", "charging", "rate_a", "rate_b", "rate_c", "rating_sets",
          "current_ratings", "tap", "shift", "in_service", "angmin", "angmax", "control", "solution", "uid", "route",
          "extras"]
SWITCH = ["from", "to", "closed", "thermal_rating", "current_rating", "pf", "qf", "pt", "qt", "uid", "extras"]
GENERATOR = ["bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase", "in_service", "cost",
             "caps", "voltage_regulation_on", "regulating_terminal", "regulated_bus", "active_power_control", "uid"]
STORAGE = ["bus", "ps", "qs", "energy", "energy_rating", "charge_rating", "discharge_rating", "charge_efficiency",
           "discharge_efficiency", "thermal_rating", "current_rating", "qmin", "qmax", "r", "x", "p_loss", "q_loss",
           "in_service", "active_power_control", "uid", "extras"]
HVDC = ["from", "to", "in_service", "pf", "pt", "qf", "qt", "vf", "vt", "pmin", "pmax", "qminf", "qmaxf", "qmint",
        "qmaxt", "loss0", "loss1", "resistance_ohm", "nominal_voltage_kv", "converters_mode", "converter1",
        "converter2", "cost", "uid", "extras"]
WINDING = ["bus", "tap", "shift", "nominal_kv", "rate_a", "rate_b", "rate_c", "control"]
TRANSFORMER_3W = ["windings", "z", "star_vm", "star_va", "mag_g", "mag_b", "in_service", "name", "uid", "extras"]

# Nested records by member name: (member order, nested members of the record).
TERMINAL = (TERMINAL_REFERENCE, {"equipment": (COMPONENT_ID, {})})
NESTED = {
    "location": (LOCATION, {}),
    "regulating_terminal": TERMINAL,
    "cost": (GEN_COST, {}),
    "active_power_control": (ACTIVE_POWER_CONTROL, {}),
}
RECORDS = {
    "buses": (BUS, {"location": NESTED["location"]}),
    "areas": (AREA, {}),
    "loads": (LOAD, {"voltage_model": "load model"}),
    "shunts": (SHUNT, {"control": (SWITCHED_SHUNT_CONTROL, {"regulating_terminal": TERMINAL,
                                                            "blocks": ("list", (SHUNT_BLOCK, {}))})}),
    "static_var_compensators": (SVC, {"regulating_terminal": TERMINAL}),
    "branches": (BRANCH, {
        "charging": (BRANCH_CHARGING, {}),
        "rating_sets": ("list", (BRANCH_RATING_SET, {})),
        "current_ratings": (BRANCH_CURRENT_RATINGS, {}),
        "control": (TRANSFORMER_CONTROL, {"regulating_terminal": TERMINAL}),
        "solution": (BRANCH_SOLUTION, {}),
        "route": ("list", (LOCATION, {})),
    }),
    "switches": (SWITCH, {}),
    "generators": (GENERATOR, {k: NESTED[k] for k in ("cost", "regulating_terminal", "active_power_control")}),
    "storage": (STORAGE, {"active_power_control": NESTED["active_power_control"]}),
    "hvdc": (HVDC, {
        "converter1": (HVDC_CONVERTER, {"component": (COMPONENT_ID, {}), "regulating_terminal": TERMINAL}),
        "converter2": (HVDC_CONVERTER, {"component": (COMPONENT_ID, {}), "regulating_terminal": TERMINAL}),
        "cost": (GEN_COST, {}),
    }),
    "transformers_3w": (TRANSFORMER_3W, {
        "windings": ("triple", (WINDING, {"control": (TRANSFORMER_CONTROL, {"regulating_terminal": TERMINAL})})),
        "z": ("triple", (IMPEDANCE, {})),
    }),
}


# The unknown member's value: an array nested far beyond the reading limit of 128 levels, put in
# compactly after rendering (an indented rendering of it would dwarf the case).
DEEP = "deeply nested array"
DEEP_TEXT = b"[" * 300 + b"1" + b"]" * 300


class Edit:
    """Rewrites records as positional arrays, or shuffles their members and adds an unknown member."""

    def __init__(self, positional, rng=None):
        self.positional, self.rng, self.records = positional, rng, 0

    def record(self, value, spec):
        if value is None:
            return None
        order, nested = spec
        assert isinstance(value, dict) and set(value) <= set(order), sorted(set(value) - set(order))
        members = {name: self.member(value[name], nested.get(name)) for name in value}
        self.records += 1
        if self.positional:
            return [members.get(name) for name in order]
        names = list(members)
        self.rng.shuffle(names)
        out = {name: members[name] for name in names}
        out["unknown_member"] = {"nested": DEEP}
        return out

    def member(self, value, spec):
        if spec is None or value is None:
            return value
        if spec == "load model":
            return self.load_model(value)
        if spec[0] in ("list", "triple"):
            return [self.record(item, spec[1]) for item in value]
        return self.record(value, spec)

    def load_model(self, model):
        order = {"constant_power": [], "zip": ZIP, "exponential": EXPONENTIAL}[model["kind"]]
        assert set(model) <= {"kind", *order}
        self.records += 1
        if self.positional:
            return [model["kind"]] + [model.get(name) for name in order]
        names = list(model)
        self.rng.shuffle(names)
        # The model is held whole before its tag is known, so what it carries is read, not skipped.
        return {**{name: model[name] for name in names}, "unknown_member": [[[1]]]}

    def network(self, data):
        out = dict(data)
        for collection, spec in RECORDS.items():
            if collection in out:
                out[collection] = [self.record(item, spec) for item in out[collection]]
        if out.get("solver") is not None:
            out["solver"] = self.record(out["solver"], (SOLVER_PARAMS, {}))
        return out


def written(document):
    return K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"]


def edited(parsed, edit):
    changed = dict(parsed)
    changed["value"] = dict(parsed["value"])
    changed["value"]["data"] = edit.network(parsed["value"]["data"])
    return render(changed).encode().replace(json.dumps(DEEP).encode(), DEEP_TEXT)


def without_targets(parsed):
    """The document without its source map: pointers by member name do not reach into arrays."""
    changed = dict(parsed)
    changed["source_map"] = []
    return changed


def test_public_cases_read_back_from_positional_and_shuffled_records(public_data):
    rng = random.Random(7)
    count = 0
    for path, declared in public_cases(public_data):
        document = K._parse_path(str(path), declared)._serialize_memory()["artifacts"][0]["data"]
        parsed = json.loads(document)

        shuffled = Edit(positional=False, rng=rng)
        assert written(edited(parsed, shuffled)) == document, path.name
        assert shuffled.records > 0, path.name

        bare = without_targets(parsed)
        expected = written(render(bare).encode())
        positional = Edit(positional=True)
        assert written(edited(bare, positional)) == expected, path.name
        assert positional.records == shuffled.records, path.name
        count += 1
    assert count >= 15
