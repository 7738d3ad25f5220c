"""PSS/E two-terminal DC lines: the reactive power their line-commutated converters draw is not
derived from the records (they state the angle limits and the schedule, not the operating angles),
so the read says so, naming the lines in service whose converters the network holds without it."""

import pytest

import kelvane


def converter_notes(module):
    return [d for d in module.diagnostics if d.code == "READ.PSSE.VALUE_UNHELD"]


@pytest.mark.parametrize("mdc, named", [
    ({"'DC1',1": "'DC1',1", "'LINK 2',2": "'LINK 2',2"}, ['"DC1" (1 to 5)', '"LINK 2" (2 to 3)']),
    ({"'DC1',1": "'DC1',0", "'LINK 2',2": "'LINK 2',2"}, ['"LINK 2" (2 to 3)']),  # DC1 blocked
    ({"'DC1',1": "'DC1',0", "'LINK 2',2": "'LINK 2',0"}, []),
])
def test_converter_reactive_power_is_named_as_not_held(tmp_path, test_data, mdc, named):
    text = (test_data / "psse" / "sections_rev33.raw").read_text()
    for old, new in mdc.items():
        assert text.count(old) == 1
        text = text.replace(old, new)
    path = tmp_path / "dc.raw"
    path.write_text(text)
    module = kelvane.parse(path)
    links = module.as_balanced_network().hvdc
    assert len(links) == 2 and all(link["qf"] == 0.0 and link["qt"] == 0.0 for link in links)
    notes = converter_notes(module)
    if not named:
        assert notes == []
        return
    (note,) = notes
    assert note.severity == "warning"
    assert note.message == (
        f"PSS/E two-terminal DC line(s) in service ({len(named)}) are read without the reactive power their "
        "converters draw from the AC buses (qf and qt are 0), which PSS/E derives from the firing and extinction "
        "angles and the commutating reactances: " + ", ".join(named))


def test_a_case_without_dc_lines_says_nothing_of_converters(public_data):
    assert converter_notes(kelvane.parse(public_data / "psse" / "IEEE_14_bus_rev35.raw")) == []
