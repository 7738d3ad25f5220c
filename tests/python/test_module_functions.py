"""Module functions: build identity, JSON families, format lookup and JSON classification."""

import json

import pytest

import kelvane._kelvane as native


def test_versions_json():
    text = native.versions_json()
    assert text == '{"bmopf_schema":"0.2.0","kelvane_ir":{"schema":"kel-ir","version":2},"kelvane_version":"0.11.4"}'
    assert len(text) == 96
    document = json.loads(text)
    assert document["kelvane_version"] == native.__version__
    assert type(document["kelvane_ir"]["version"]) is int


def test_json_classes():
    families = native.json_classes()
    assert families == ["transmission", "distribution", "module", "ambiguous", "unknown"]
    assert native.json_classes() is not families


@pytest.mark.parametrize("name, expected", [
    ("m", ("matpower", "m", False, True)),
    ("MATPOWER", ("matpower", "m", False, True)),
    ("cgmes", ("cgmes", None, True, True)),
    ("opfdata-json", ("opfdata-json", "json", False, False)),
    ("pwb", ("pwb", "pwb", False, False)),
    ("dss", ("dss", "dss", True, True)),
    ("geo-json", ("geo-json", "geo.json", False, True)),
    ("bmopf-json@0.1.0", ("bmopf-json@0.1.0", "json", False, True)),
    ("ieee-cdf", ("ieee-cdf", "txt", False, False)),
    ("no-such-format", None),
    ("rawx", ("psse-rawx", "rawx", False, True)),
    ("RAWX", ("psse-rawx", "rawx", False, True)),
    ("", None),
])
def test_resolve_format(name, expected):
    assert native.resolve_format(name) == expected


TRANSMISSION = ["matpower", "powermodels-json", "egret-json", "psse", "psse34", "psse35", "psse-rawx",
                "powerworld", "pandapower-json", "pypsa-csv", "pslf", "pwb", "gridfm", "goc3-json", "brask-json",
                "opfdata-json", "xiidm", "jiidm", "cgmes", "ucte", "ieee-cdf"]


@pytest.mark.parametrize("text, expected", [
    ("", ("unknown", None, None)),
    ("not json", ("unknown", None, None)),
    ("[1, 2", ("unknown", None, None)),
    ('{"schema": "kel-ir", "version": 2}', ("module", None, None)),
    ('\ufeff{"schema": "kel-ir"}', ("module", None, None)),
    ('{"baseMVA": 100, "bus": {}, "branch": {}}', ("known", "transmission", "powermodels-json")),
    ('{"_class": "pandapowerNet"}', ("known", "transmission", "pandapower-json")),
    ('{"elements": {}, "system": {}}', ("known", "transmission", "egret-json")),
    ('{"data_model": "ENGINEERING"}', ("known", "distribution", "pmd-json")),
    ('{"line": {}, "linecode": {}}', ("known", "distribution", "bmopf-json")),
    ('{"data_model": "ENGINEERING", "baseMVA": 100}', ("ambiguous", None, None)),
])
def test_classify_json_text(text, expected):
    assert native.classify_json_text(text) == expected
    status, domain, token = native.classify_json_text(text=text)
    if status == "known":
        assert token in (TRANSMISSION if domain == "transmission" else ["dss", "pmd-json", "bmopf-json"])
