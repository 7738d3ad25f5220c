"""Refusals that say where and what to do: writes that cannot stage, a malformed document inside a
CGMES set, and a whole series or scenario set sent to a writer that takes one entry."""

import os
import shutil

import pytest

import kelvane


@pytest.fixture(scope="module")
def five_bus():
    return kelvane.parse("examples/five_bus.m")


def write_into(module, method, path):
    """The refusal of writing `module` with `method` ("emit" to MATPOWER, or "serialize") at `path`."""
    with pytest.raises(kelvane.KelvaneError) as refused:
        if method == "emit":
            module.emit("matpower", path)
        else:
            module.serialize(path)
    return refused.value


# Both conditions refuse whoever runs the test: /proc takes no new entries, and a regular file
# holds no folder.
@pytest.mark.parametrize("method", ["emit", "serialize"])
def test_a_write_that_cannot_stage_names_the_path_and_the_reason(tmp_path, five_bus, method):
    error = write_into(five_bus, method, "/proc/kelvane-case.m")
    assert error.code == "EMIT.IO.STAGING"
    diagnostic = error.diagnostics[0]
    assert diagnostic.message == "cannot create sibling output staging path"
    assert os.path.dirname(diagnostic.details["path"]) == "/proc"
    assert os.path.basename(diagnostic.details["path"]).startswith(".kelvane-case.m.kelvane-tmp-")
    assert diagnostic.details["reason"].startswith(os.strerror(2))

    blocker = tmp_path / "plain-file"
    blocker.write_text("not a folder")
    error = write_into(five_bus, method, str(blocker / "out" / "case.m"))
    assert error.code == "EMIT.IO.STAGING"
    assert error.diagnostics[0].details["path"] == str(blocker / "out")
    assert error.diagnostics[0].details["reason"].startswith(os.strerror(20))
    assert not (tmp_path / "plain-file.m").exists()


@pytest.mark.parametrize("document", ["north_EQ.xml", "north_SV.xml"])
def test_a_malformed_document_of_a_cgmes_set_is_named(tmp_path, test_data, document):
    folder = tmp_path / "set"
    shutil.copytree(test_data / "cgmes" / "set_3_0", folder)
    data = (folder / document).read_bytes()
    (folder / document).write_bytes(data[: len(data) // 2])
    with pytest.raises(kelvane.KelvaneParseError) as refused:
        kelvane.parse(folder)
    assert refused.value.code == "PARSE.SOURCE.MALFORMED"
    message = refused.value.diagnostics[0].message
    assert message.startswith("CGMES read error: malformed XML: ")
    assert message.endswith(f" in document `{document}`")
    # Spans keep the source id of the read.
    for span in refused.value.diagnostics[0].spans:
        assert span.source == "/input"


@pytest.mark.parametrize("folder", ["tests/data/pypsa/series", "tests/data/public/pypsa/ac-dc-meshed"])
def test_a_series_sent_whole_to_a_case_writer_says_how_to_write_its_entries(folder):
    module = kelvane.parse(folder)
    with pytest.raises(kelvane.KelvaneError) as refused:
        module.emit("matpower")
    assert refused.value.code == "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE"
    assert refused.value.diagnostics[0].message == (
        "a kelvane.TimeSeries<kelvane.BalancedNetwork> module cannot be emitted as matpower; serialize writes Kelvane IR")
    assert "module.time_series[0]" in refused.value.diagnostics[0].details["hint"]
    entry = module.time_series[0]
    written = kelvane.parse(entry.emit("matpower")["artifacts"][0]["data"], name="entry.m")
    assert written.as_balanced_network().n_buses == entry.as_balanced_network().n_buses
    # The folder's own writer takes the whole series.
    assert module.emit("pypsa-csv")["artifacts"]


def test_a_series_of_operating_points_gets_no_hint_it_cannot_keep():
    module = kelvane.deserialize("tests/data/updates/five_bus_series.json")
    with pytest.raises(kelvane.KelvaneError) as refused:
        module.emit("matpower")
    assert "hint" not in (refused.value.diagnostics[0].details or {})
