"""Format names: `parse`, `resolve_format` and `emit` take one set of names, and every refusal of a
name lists the accepted ones."""

import pytest

import kelvane
import kelvane._kelvane as native

# Every canonical token in registry order, with the names the format documentation gives for it.
# Names are compared without ASCII case and without "-" and "_".
NAMES = [
    ("matpower", ["m", "matpower"]),
    ("powermodels-json", ["pm", "powermodels", "powermodels-json"]),
    ("egret-json", ["egret", "egret-json"]),
    ("psse", ["raw", "psse", "raw33", "psse33"]),
    ("psse34", ["raw34", "psse34", "RAW-34"]),
    ("psse35", ["raw35", "psse35"]),
    ("psse-rawx", ["rawx", "psse-rawx", "raw_x"]),
    ("powerworld", ["aux", "powerworld"]),
    ("pandapower-json", ["pp", "pandapower", "pandapower-json"]),
    ("pslf", ["epc", "pslf", "pslf-epc"]),
    ("goc3-json", ["c3", "go3", "goc3", "goc3-json", "GO_Challenge-3"]),
    ("brask-json", ["brask", "brask-json"]),
    ("opfdata-json", ["opfdata", "opfdata-json", "deepmind-opfdata", "deepmind_opfdata_json", "gridopt",
                      "gridopt-json"]),
    ("xiidm", ["iidm", "xiidm"]),
    ("jiidm", ["jiidm"]),
    ("cgmes", ["cgmes"]),
    ("ucte", ["uct", "ucte", "ucte-def"]),
    ("dss", ["dss", "opendss"]),
    ("bmopf-json", ["bmopf", "bmopf-json"]),
    ("pmd-json", ["pmd", "pmd-json", "engineering"]),
    ("pypsa-csv", ["pypsa", "pypsa-csv"]),
    ("gridfm", ["gridfm", "grid-fm"]),
    ("pwb", ["pwb"]),
    ("ieee-cdf", ["cdf", "ieee-cdf"]),
    ("geo-json", ["geo", "geo-layer", "geo-json"]),
    ("powerworld-pwd", ["pwd", "powerworld-pwd", "PowerWorld-Display"]),
    ("psse-con", ["con", "psse-con", "contingency"]),
    ("psse-sub", ["sub", "psse-sub", "subsystem"]),
    ("psse-mon", ["mon", "psse-mon", "monitored"]),
]
# The schema-versioned BMOPF tokens: written only, and matched only as written.
VERSIONED = ["bmopf-json@0.1.0", "bmopf-json@0.2.0"]
READ_ONLY = {"goc3-json", "opfdata-json", "pwb", "ieee-cdf", "powerworld-pwd"}
FOLDERS = {"cgmes", "pypsa-csv", "gridfm"}

READ_TOKENS = [token for token, _ in NAMES]
WRITE_TOKENS = [token for token in READ_TOKENS[:READ_TOKENS.index("bmopf-json") + 1] if token not in READ_ONLY]
WRITE_TOKENS += VERSIONED + [token for token in READ_TOKENS[READ_TOKENS.index("bmopf-json") + 1:]
                             if token not in READ_ONLY]

SPELLINGS = [(token, spelling) for token, names in NAMES for name in names for spelling in (name, name.upper())]


def name_refusal(error):
    """The accepted names a refusal of a format name lists; None for any other failure (a refusal of
    the name that lists none fails the test)."""
    diagnostic = error.diagnostics[0]
    accepted = (diagnostic.details or {}).get("accepted_names")
    refused = (error.code == "REQUEST.FORMAT.INVALID_ID" or "accepted names:" in diagnostic.message
               or diagnostic.message.endswith("is not a recognized target format name"))
    assert accepted is not None or not refused, (error.code, diagnostic.message)
    return accepted


@pytest.fixture(scope="module")
def five_bus():
    return kelvane.parse("examples/five_bus.m")


@pytest.mark.parametrize("token, name", SPELLINGS)
def test_every_name_means_one_format_to_parse_resolve_and_emit(token, name, five_bus, tmp_path):
    assert native.resolve_format(name)[0] == token
    # The read takes the name: what fails is the content, never the name (a folder format is given
    # an empty folder, a file format a text that is no case).
    try:
        if token in FOLDERS:
            kelvane.parse(tmp_path, format=name)
        else:
            kelvane.parse(b"not a case", name="data", format=name)
    except kelvane.KelvaneError as error:
        assert name_refusal(error) is None, (error.code, str(error))
    # The write takes it too (a value it cannot carry is refused as such, not as an unknown name).
    try:
        five_bus.emit(name)
    except kelvane.KelvaneError as error:
        assert name_refusal(error) is None, (error.code, str(error))


def test_a_declared_alias_reads_as_its_format():
    data = open("examples/five_bus.m", "rb").read()
    for name in ("MATPOWER", "M", "mat_power"):
        module = kelvane.parse(data, name="data", format=name)
        assert module.as_balanced_network().n_buses == 5


@pytest.mark.parametrize("name", VERSIONED)
def test_versioned_tokens_are_written_only(name, five_bus):
    assert native.resolve_format(name) == (name, "json", False, True)
    assert native.resolve_format(name.upper()) is None
    with pytest.raises(kelvane.KelvaneError) as refused:
        kelvane.parse(b"{}", name="case.json", format=name)
    assert refused.value.code == "REQUEST.FORMAT.INVALID_ID"
    assert name_refusal(refused.value) == READ_TOKENS
    # A balanced network is no BMOPF case: refused for its value, not for the name.
    with pytest.raises(kelvane.KelvaneError) as kind:
        five_bus.emit(name)
    assert kind.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"


@pytest.mark.parametrize("name, code, message", [
    ("psse36", "REQUEST.FORMAT.UNKNOWN", "unknown or unsupported case format: psse36; accepted names: matpower/m, "),
    ("PSSE 36", "REQUEST.FORMAT.INVALID_ID",
     "a format ID must be bounded lower case ASCII segments separated by single hyphens"),
    ("", "REQUEST.FORMAT.INVALID_ID", "a format ID must be bounded"),
])
def test_parse_refusals_of_a_name_list_the_accepted_names(name, code, message):
    with pytest.raises(kelvane.KelvaneError) as refused:
        kelvane.parse(b"x", name="case.m", format=name)
    assert refused.value.code == code
    assert refused.value.diagnostics[0].message.startswith(message)
    assert name_refusal(refused.value) == READ_TOKENS


@pytest.mark.parametrize("name", ["psse36", "BMOPF-JSON@0.1.0", "bmopf-json@0.3.0", "mat power"])
def test_emit_refusals_of_a_name_list_the_accepted_names(name, five_bus):
    with pytest.raises(kelvane.KelvaneError) as refused:
        five_bus.emit(name)
    assert refused.value.code == "REQUEST.EMIT.UNKNOWN_FORMAT"
    assert refused.value.diagnostics[0].message == f"{name} is not a recognized target format name"
    assert name_refusal(refused.value) == WRITE_TOKENS
    assert native.resolve_format(name) is None


@pytest.fixture(scope="module")
def feeder():
    return kelvane.parse("tests/data/dss/radial/radial.dss")


# A format with no writer is refused as read-only whatever the value and however it is named (the
# balanced network of a module or of an instance, or a multiconductor network): never as a format
# that cannot carry the value, nor as an unknown name.
@pytest.mark.parametrize("token, name", [(token, name) for token, names in NAMES if token in READ_ONLY
                                         for name in names + ["ieee_cdf"] * (token == "ieee-cdf")])
@pytest.mark.parametrize("value", ["network", "instance", "feeder"])
def test_read_only_formats_are_refused_as_such(token, name, value, five_bus, feeder):
    module = {"network": five_bus, "instance": five_bus.to_dc_pf_instance(), "feeder": feeder}[value]
    with pytest.raises(kelvane.KelvaneError) as refused:
        module.emit(name)
    assert refused.value.diagnostics[0].message == f"{token} is a read only format with no writer"
    # The write dispatcher's own refusal where the balanced case format has a reader of its kind.
    dispatched = value != "feeder" and token in ("goc3-json", "opfdata-json")
    assert refused.value.code == ("REQUEST.FORMAT.WRITE_UNSUPPORTED" if dispatched else "REQUEST.EMIT.UNKNOWN_FORMAT")
    assert name_refusal(refused.value) is None
    assert native.resolve_format(name)[3] is False
