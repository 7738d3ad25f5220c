"""Element records of the public cases read back from edited module documents: a required member
removed, a member given twice, and a record in positional form cut one element short of its
shortest complete form. Each edit must fail with the reader's message at the position the test
computes from the edited text itself."""

import json
import random

import kelvane._kelvane as native

from test_module_documents import public_cases

K = native._KelModule

# Members of each element record in member order: "r" required in both forms, "n" optional in an
# object but needing an element (null allowed) in the positional form, "d" taking its default
# (or absence) when left out of either form.
RECORDS = {
    "buses": [("id", "r"), ("kind", "r"), ("vm", "r"), ("va", "r"), ("base_kv", "r"), ("vmax", "r"), ("vmin", "r"),
              ("evhi", "d"), ("evlo", "d"), ("area", "r"), ("zone", "r"), ("name", "n"), ("uid", "d"),
              ("location", "d"), ("extras", "r")],
    "areas": [("number", "r"), ("slack_bus", "n"), ("net_interchange", "r"), ("tolerance", "r"), ("name", "n"),
              ("uid", "d"), ("area_type", "d")],
    "branches": [("name", "d"), ("from", "r"), ("to", "r"), ("r", "r"), ("x", "r"), ("b", "r"), ("charging", "d"),
                 ("rate_a", "r"), ("rate_b", "r"), ("rate_c", "r"), ("rating_sets", "d"), ("current_ratings", "d"),
                 ("tap", "r"), ("shift", "r"), ("in_service", "r"), ("angmin", "r"), ("angmax", "r"),
                 ("control", "d"), ("solution", "d"), ("uid", "d"), ("route", "d"), ("extras", "r")],
    "transformers_3w": [("windings", "r"), ("z", "r"), ("star_vm", "r"), ("star_va", "r"), ("mag_g", "r"),
                        ("mag_b", "r"), ("in_service", "r"), ("name", "n"), ("uid", "d"), ("extras", "r")],
    "static_var_compensators": [("bus", "r"), ("b_min_siemens", "r"), ("b_max_siemens", "r"),
                                ("voltage_setpoint_kv", "r"), ("reactive_power_setpoint_mvar", "r"),
                                ("regulation_mode", "r"), ("regulating", "r"), ("regulating_terminal", "d"),
                                ("p", "r"), ("q", "r"), ("in_service", "r"), ("uid", "d"), ("extras", "r")],
    "loads": [("bus", "r"), ("p", "r"), ("q", "r"), ("voltage_model", "d"), ("in_service", "r"), ("uid", "d"),
              ("extras", "r")],
    "shunts": [("bus", "r"), ("g", "r"), ("b", "r"), ("in_service", "r"), ("section_count", "d"), ("control", "d"),
               ("uid", "d"), ("extras", "r")],
    "switches": [("from", "r"), ("to", "r"), ("closed", "r"), ("thermal_rating", "d"), ("current_rating", "d"),
                 ("pf", "d"), ("qf", "d"), ("pt", "d"), ("qt", "d"), ("uid", "d"), ("extras", "r")],
    "storage": [("bus", "r"), ("ps", "r"), ("qs", "r"), ("energy", "r"), ("energy_rating", "r"),
                ("charge_rating", "r"), ("discharge_rating", "r"), ("charge_efficiency", "r"),
                ("discharge_efficiency", "r"), ("thermal_rating", "r"), ("current_rating", "d"), ("qmin", "r"),
                ("qmax", "r"), ("r", "r"), ("x", "r"), ("p_loss", "r"), ("q_loss", "r"), ("in_service", "r"),
                ("active_power_control", "d"), ("uid", "d"), ("extras", "r")],
    "generators": [("bus", "r"), ("energy_source", "d"), ("pg", "r"), ("qg", "r"), ("pmax", "r"), ("pmin", "r"),
                   ("qmax", "r"), ("qmin", "r"), ("vg", "r"), ("mbase", "r"), ("in_service", "r"), ("cost", "n"),
                   ("caps", "d"), ("voltage_regulation_on", "d"), ("regulating_terminal", "d"),
                   ("regulated_bus", "d"), ("active_power_control", "d"), ("uid", "d"), ("controllable", "d")],
    "hvdc": [(name, "r") for name in ("from", "to", "in_service", "pf", "pt", "qf", "qt", "vf", "vt", "pmin", "pmax",
                                      "qminf", "qmaxf", "qmint", "qmaxt", "loss0", "loss1")]
            + [(name, "d") for name in ("resistance_ohm", "nominal_voltage_kv", "converters_mode", "converter1",
                                        "converter2", "cost", "uid")] + [("extras", "r")],
}
TYPE_NAMES = {"buses": "Bus", "areas": "Area", "branches": "Branch", "transformers_3w": "Transformer3W",
              "static_var_compensators": "StaticVarCompensator", "loads": "Load", "shunts": "Shunt",
              "switches": "Switch", "storage": "Storage", "generators": "Generator", "hvdc": "Hvdc"}
# Records kept around the edited one, and in every other list, so that each read stays short.
KEEP = 3


class Pairs:
    """An object written member by member, a name possibly twice."""

    def __init__(self, pairs):
        self.pairs = pairs


class Text:
    """Indented JSON text, with the byte offsets of marked places."""

    def __init__(self):
        self.chunks = []
        self.size = 0
        self.marks = {}

    def put(self, text):
        data = text.encode()
        self.chunks.append(data)
        self.size += len(data)

    def write(self, value, depth=0, marked=None):
        pad = "\n" + "  " * (depth + 1)
        if isinstance(value, (dict, Pairs)):
            pairs = value.pairs if isinstance(value, Pairs) else list(value.items())
            if not pairs:
                self.put("{}")
            else:
                self.put("{")
                seen = set()
                for i, (name, member) in enumerate(pairs):
                    self.put(("," if i else "") + pad + json.dumps(name, ensure_ascii=False))
                    if value is marked and name in seen:
                        self.marks["colon"] = self.size  # the colon of the repeated member
                    seen.add(name)
                    self.put(": ")
                    self.write(member, depth + 1, marked)
                self.put("\n" + "  " * depth + "}")
        elif isinstance(value, list):
            if not value:
                self.put("[]")
            else:
                self.put("[")
                for i, element in enumerate(value):
                    self.put(("," if i else "") + pad)
                    self.write(element, depth + 1, marked)
                self.put("\n" + "  " * depth + "]")
        else:
            self.put(json.dumps(value, ensure_ascii=False))
        if value is marked:
            self.marks["end"] = self.size - 1  # the closing brace or bracket

    def bytes(self):
        return b"".join(self.chunks)


def position(data, end):
    """Line and column of the reader standing just past data[:end]: line feeds before, bytes since the last."""
    line_start = data.rfind(b"\n", 0, end) + 1
    return data.count(b"\n", 0, end) + 1, end - line_start


def failure(data):
    try:
        K._deserialize_memory(data)
    except native.KelvaneError as error:
        assert error.code == "READ.MODULE.INVALID", str(error)
        prefix = "READ.MODULE.INVALID: "
        message = str(error)
        assert message.startswith(prefix), message
        return message[len(prefix):]
    raise AssertionError("the edited document was read")


def network_of(document):
    """The balanced network a document holds: its value, or the first network of a time series."""
    data = document["value"]["data"]
    return data if document["value"]["type"] == "kelvane.BalancedNetwork" else data["values"][0]


def readable_cases(public_data):
    yield from public_cases(public_data)
    yield public_data / "pypsa" / "ac-dc-meshed", "pypsa-csv"


def trimmed(parsed, kind, index):
    """The document with every element list cut to a few records, the edited one kept; the network
    and the index of the edited record in its cut list."""
    document = json.loads(json.dumps(parsed))
    network = network_of(document)
    for name in RECORDS:
        if isinstance(network.get(name), list) and name != kind:
            network[name] = network[name][:KEEP]
    first = max(0, index - KEEP)
    network[kind] = network[kind][first:index + KEEP]
    return document, network, index - first


def expect_failure(document, record, expected, at, where):
    text = Text()
    text.write(document, marked=record)
    data = text.bytes()
    line, column = position(data, text.marks[at] + 1)
    assert failure(data) == f"{expected} at line {line} column {column}", where


def test_edited_element_records_fail_where_the_reader_stands(public_data):
    rng = random.Random(16)
    kinds_seen = set()
    edits = 0
    for path, declared in readable_cases(public_data):
        parsed = json.loads(K._parse_path(str(path), declared)._serialize_memory()["artifacts"][0]["data"])
        network = network_of(parsed)
        for kind, members in RECORDS.items():
            records = network.get(kind) or []
            if not records:
                continue
            kinds_seen.add(kind)
            where = f"{path.name} {kind}"

            # One required member left out: missing just past the record's closing brace.
            document, edited, at = trimmed(parsed, kind, rng.randrange(len(records)))
            record = edited[kind][at]
            required = [name for name, rule in members if rule == "r" and name in record]
            gone = rng.choice(required)
            del record[gone]
            expect_failure(document, record, f"missing field `{gone}`", "end", where)

            # One member given twice: refused at the colon of its second occurrence.
            document, edited, at = trimmed(parsed, kind, rng.randrange(len(records)))
            listed = edited[kind]
            pairs = list(listed[at].items())
            repeated = rng.randrange(len(pairs))
            pairs.insert(repeated + 1, pairs[repeated])
            listed[at] = Pairs(pairs)
            expect_failure(document, listed[at], f"duplicate field `{pairs[repeated][0]}`", "colon", where)

            # The positional form cut one element short of the last member it cannot leave out.
            document, edited, at = trimmed(parsed, kind, rng.randrange(len(records)))
            listed = edited[kind]
            shortest = max(i for i, (_, rule) in enumerate(members) if rule != "d") + 1
            row = [listed[at].get(name) for name, _ in members][:shortest - 1]
            missing = next(i for i, (_, rule) in enumerate(members) if i >= len(row) and rule != "d")
            listed[at] = row
            expect_failure(document, row,
                           f"invalid length {missing}, expected struct {TYPE_NAMES[kind]} with {len(members)} elements",
                           "end", where)
            edits += 1
    assert edits >= 40
    assert {"buses", "branches", "generators", "loads", "shunts", "areas", "hvdc"} <= kinds_seen
