"""Module documents of the public cases: the written bytes against an independent rendering of their
parse, the round trip through a document, and source-map targets against an independent resolver."""

import decimal
import json
import math
import random

import pytest

import kelvane._kelvane as native

K = native._KelModule

CASE_FOLDERS = [("matpower", "*.m", None), ("psse", "*.raw", None), ("ieee_cdf", "*.txt", "ieee-cdf")]


def public_cases(public_data):
    for folder, pattern, declared in CASE_FOLDERS:
        for path in sorted((public_data / folder).glob(pattern)):
            yield path, declared


# ---- An independent rendering of a parsed document: two-space indentation, stored-float text ----

def stored_float(value):
    if value == 0.0:
        return "-0.0" if math.copysign(1.0, value) < 0 else "0.0"
    sign, digits, exponent = decimal.Decimal(repr(value)).as_tuple()
    text = "".join(map(str, digits)).rstrip("0")
    first = len(digits) + exponent - 1  # the decimal exponent of the first significant digit
    out = "-" if sign else ""
    if -5 <= first <= 15:
        if first < 0:
            return out + "0." + "0" * (-first - 1) + text
        if len(text) > first + 1:
            return out + text[:first + 1] + "." + text[first + 1:]
        return out + text + "0" * (first + 1 - len(text)) + ".0"
    mantissa = text[0] + ("." + text[1:] if len(text) > 1 else "")
    return out + mantissa + "e" + ("+" if first >= 0 else "-") + str(abs(first))


def render(value, depth=0):
    if isinstance(value, dict) or isinstance(value, list):
        if not value:
            return "{}" if isinstance(value, dict) else "[]"
        pad = "  " * (depth + 1)
        if isinstance(value, dict):
            items = [pad + json.dumps(k, ensure_ascii=False) + ": " + render(v, depth + 1) for k, v in value.items()]
        else:
            items = [pad + render(v, depth + 1) for v in value]
        close = "}" if isinstance(value, dict) else "]"
        return ("{" if isinstance(value, dict) else "[") + "\n" + ",\n".join(items) + "\n" + "  " * depth + close
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return stored_float(value)
    return json.dumps(value, ensure_ascii=False)


@pytest.mark.parametrize("value, text", [
    (1.0, "1.0"), (60.0, "60.0"), (-2.5, "-2.5"), (0.1 + 0.2, "0.30000000000000004"), (1e15, "1000000000000000.0"),
    (1e16, "1e+16"), (1.5e16, "1.5e+16"), (0.00001, "0.00001"), (0.0000125, "0.0000125"), (1e-6, "1e-6"),
    (1.5e-7, "1.5e-7"), (5e-324, "5e-324"), (1.7976931348623157e308, "1.7976931348623157e+308"), (-0.0, "-0.0"),
])
def test_the_rendering_follows_the_stored_float_examples(value, text):
    assert stored_float(value) == text


def test_public_cases_write_as_rendered_and_read_back(public_data):
    count = 0
    for path, declared in public_cases(public_data):
        handle = K._parse_path(str(path), declared)
        document = handle._serialize_memory()["artifacts"][0]["data"]
        parsed = json.loads(document)
        assert parsed["source_map"], path.name  # a read module carries its source map: the tree check runs
        assert render(parsed).encode() == document, path.name
        assert K._deserialize_memory(document)._serialize_memory()["artifacts"][0]["data"] == document, path.name
        count += 1
    assert count >= 15


# ---- Pointers into the value's data against an independent resolver ----

def escape(token):
    return str(token).replace("~", "~0").replace("/", "~1")


def sample_pointers(data, rng, wanted):
    """Up to `wanted` pointers to values of the tree, drawn evenly from all of them (reservoir)."""
    chosen, seen, stack = [], 0, [("", data)]
    while stack:
        pointer, value = stack.pop()
        seen += 1
        if len(chosen) < wanted:
            chosen.append((pointer, value))
        else:
            slot = rng.randrange(seen)
            if slot < wanted:
                chosen[slot] = (pointer, value)
        if isinstance(value, dict):
            stack.extend((pointer + "/" + escape(k), v) for k, v in value.items())
        elif isinstance(value, list):
            stack.extend((pointer + "/" + str(i), v) for i, v in enumerate(value))
    return chosen


def with_targets(parsed, targets):
    changed = dict(parsed)
    changed["source_map"] = list(parsed["source_map"]) + [{"target": t, "relation": "synthetic"} for t in targets]
    return render(changed).encode()


def test_public_case_targets_resolve_as_an_independent_resolver_says(public_data):
    rng = random.Random(20240517)
    for path, declared in public_cases(public_data):
        document = K._parse_path(str(path), declared)._serialize_memory()["artifacts"][0]["data"]
        parsed = json.loads(document)
        chosen = sample_pointers(parsed["value"]["data"], rng, 300)
        assert len(chosen) >= 100, path.name
        K._deserialize_memory(with_targets(parsed, [pointer for pointer, _ in chosen]))

        refused = []
        for pointer, value in chosen:
            if isinstance(value, list):
                refused.append(pointer + "/" + str(len(value)))
            elif not (isinstance(value, dict) and "x" in value):
                refused.append(pointer + "/x")
        # One rendering with a stand-in target, then each refused target put in its place.
        template = with_targets(parsed, ["/stand-in"])
        for target in rng.sample(refused, min(len(refused), 12)):
            with pytest.raises(native.KelvaneError) as caught:
                K._deserialize_memory(template.replace(b'"/stand-in"', json.dumps(target).encode(), 1))
            assert caught.value.code == "READ.MODULE.INVALID"
            assert str(caught.value) == f"READ.MODULE.INVALID: `{target}` does not identify a field in value.data"


# ---- Every member of the first record of each element list ----

ODD_KEY = "a/b~c~1/"  # an extras name that needs both escapes


def network_bodies(data):
    """(pointer, network object) of the balanced networks in a value's data: the network itself or
    each network of a series."""
    if isinstance(data.get("buses"), list):
        return [("", data)]
    return [(f"/values/{i}", value) for i, value in enumerate(data.get("values", [])) if isinstance(value, dict)]


def first_record_targets(data):
    """Targets of every member of the first record of each element list (extras members included,
    the odd name added to them), and the index one past each list's end."""
    resolving, past_end = [], []
    for prefix, network in network_bodies(data)[:1]:
        for name, value in network.items():
            if not (isinstance(value, list) and value and isinstance(value[0], dict)):
                continue
            record = value[0]
            if isinstance(record.get("extras"), dict):
                record["extras"][ODD_KEY] = [1, {"x/y": None}]
            base = f"{prefix}/{escape(name)}/0"
            for member, member_value in record.items():
                resolving.append(f"{base}/{escape(member)}")
                if member == "extras":
                    resolving.extend(f"{base}/extras/{escape(key)}" for key in member_value)
            past_end.append(f"{prefix}/{escape(name)}/{len(value)}")
    return resolving, past_end


def test_first_record_members_of_every_list_resolve_as_targets(public_data):
    cases = list(public_cases(public_data)) + [(public_data / "pypsa" / "ac-dc-meshed", None)]
    lists_seen = set()
    for path, declared in cases:
        document = K._parse_path(str(path), declared)._serialize_memory()["artifacts"][0]["data"]
        parsed = json.loads(document)
        resolving, past_end = first_record_targets(parsed["value"]["data"])
        assert resolving and past_end, path.name
        assert any(escape(ODD_KEY) in target for target in resolving), path.name
        lists_seen.update(target.split("/")[-2] for target in past_end)

        # The edited body (extras with the odd name) reads back, and every target resolves in it.
        read = K._deserialize_memory(with_targets(parsed, resolving))
        written = json.loads(read._serialize_memory()["artifacts"][0]["data"])
        assert set(resolving) <= {entry["target"] for entry in written["source_map"]}, path.name

        template = with_targets(parsed, ["/stand-in"])
        for target in past_end:
            with pytest.raises(native.KelvaneError) as caught:
                K._deserialize_memory(template.replace(b'"/stand-in"', json.dumps(target).encode(), 1))
            assert str(caught.value) == f"READ.MODULE.INVALID: `{target}` does not identify a field in value.data"
    # The lists the public cases fill, each one tried at least once.
    assert {"buses", "loads", "shunts", "branches", "generators"} <= lists_seen, lists_seen


# ---- Documents past the default read limit ----

LIMIT = 64 * 1024 * 1024


def chain_case(count):
    """A MATPOWER chain of `count` loaded buses: about 1,140 bytes of module document per bus."""
    bus = "\n".join(f"{i} {3 if i == 1 else 1} 1 0.5 0 0 1 1 0 230 1 1.1 0.9;" for i in range(1, count + 1))
    branch = "\n".join(f"{i} {i + 1} 0.001 0.01 0 0 0 0 0 0 1 -360 360;" for i in range(1, count))
    return (f"function mpc = chain\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n{bus}\n];\n"
            f"mpc.gen = [1 0 0 0 0 1 100 1 100 0];\nmpc.branch = [\n{branch}\n];\n").encode()


def deserialize_refusal(read):
    with pytest.raises(native.KelvaneError) as caught:
        read()
    return caught.value.code, caught.value.diagnostics[0].details


def test_a_document_past_the_default_read_limit_says_how_to_read_it(tmp_path, monkeypatch):
    """The finding names the setting and the bytes needed; the document is then refused by path and
    as bytes alike, and read alike once the setting is what the finding says."""
    import kelvane

    monkeypatch.delenv("KELVANE_MAX_PRIMARY_BYTES", raising=False)
    path = tmp_path / "chain.kel.json"
    report = K._parse_memory(chain_case(59_200), "chain.m", "matpower")._serialize_path(str(path))
    size = path.stat().st_size
    assert LIMIT < size < LIMIT + 2 * 1024 * 1024
    assert [(d.code, d.severity, d.details) for d in report["diagnostics"]] == [
        ("EMIT.MODULE.PRIMARY_BUDGET", "warning", {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": size})]
    assert report["diagnostics"][0].message == (
        f"the module document holds {size} bytes, more than the {LIMIT} byte limit a read takes by default; read it "
        f"with KELVANE_MAX_PRIMARY_BYTES set to at least {size}")
    data = path.read_bytes()
    refusals = [deserialize_refusal(lambda: kelvane.deserialize(path)),
                deserialize_refusal(lambda: kelvane.deserialize(data))]
    assert refusals == [("READ.IO.PRIMARY_BUDGET", {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": size})] * 2
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(size))
    by_path, by_bytes = kelvane.deserialize(path), kelvane.deserialize(data)
    assert by_path.serialize()["artifacts"][0]["data"] == by_bytes.serialize()["artifacts"][0]["data"] == data


@pytest.mark.parametrize("relative", ["matpower/case_sections.m", "public/pandapower/example_simple.json",
                                      "public/psse/IEEE_14_bus_rev35.raw", "public/opendss/ieee13/IEEE13Nodeckt.dss",
                                      "public/ieee_cdf/ieee14cdf.txt"])
def test_every_case_refused_for_its_size_names_the_setting(test_data, monkeypatch, relative):
    """Whatever the format, a file past the limit is refused with the fixed message, the setting that raises
    the limit and the bytes the file needs."""
    path = test_data / relative
    size = path.stat().st_size
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(size - 1))
    with pytest.raises(native.KelvaneError) as caught:
        K._parse_path(str(path))
    assert caught.value.code == "READ.IO.PRIMARY_BUDGET"
    assert str(caught.value).endswith(f"primary source `{path}` exceeds its {size - 1} byte limit")
    assert caught.value.diagnostics[0].details == {"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": size}
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", str(size))
    K._parse_path(str(path))


def test_an_included_file_refused_for_its_size_names_the_setting(tmp_path, monkeypatch):
    monkeypatch.delenv("KELVANE_MAX_PRIMARY_BYTES", raising=False)
    master = tmp_path / "master.dss"
    master.write_text("clear\nnew circuit.c bus1=a basekv=12\nredirect big.dss\n")
    with open(tmp_path / "big.dss", "wb") as big:
        big.truncate(LIMIT + 1)  # sparse: refused by its size before anything is read
    module = K._parse_path(str(master))
    refused = [d for d in module.diagnostics if d.code == "READ.DSS.INCLUDE_LOAD_FAILED"]
    assert [d.details for d in refused] == [{"setting": "KELVANE_MAX_PRIMARY_BYTES", "bytes_needed": LIMIT + 1}]
    assert refused[0].message.endswith(f"redirect big.dss: referenced file `big.dss` would take this source past its "
                                       f"{LIMIT} byte acquisition budget")


@pytest.mark.parametrize("limit", ["1000", "abc"])
def test_documents_as_bytes_are_read_under_the_limit_of_a_path(tmp_path, monkeypatch, limit):
    """A lowered (or unusable) limit refuses a document by path and as bytes with the same code."""
    import kelvane

    path = tmp_path / "small.kel.json"
    K._parse_memory(chain_case(3), "chain.m", "matpower")._serialize_path(str(path))
    monkeypatch.setenv("KELVANE_MAX_PRIMARY_BYTES", limit)
    by_path = deserialize_refusal(lambda: kelvane.deserialize(path))
    assert by_path == deserialize_refusal(lambda: kelvane.deserialize(path.read_bytes()))
    expected = "READ.IO.PRIMARY_BUDGET" if limit == "1000" else "REQUEST.SOURCE.INVALID_LIMIT"
    assert by_path[0] == expected
