"""Typed use of the public package: `mypy --strict` checks this file against the stubs, and a test
runs it on the project's cases."""

import pathlib
import sys

import kelvane
from kelvane.dist import MulticonductorNetwork

PROJECT = pathlib.Path(__file__).resolve().parents[2]


def balanced_summary(module: kelvane.KelModule) -> tuple[int, int, float]:
    network = module.network
    assert isinstance(network, kelvane.BalancedNetwork)
    values, rows, columns, shape = network.ptdf()
    index_map = network.matrix_index_map()
    assert len(index_map["branch_ids"]) == shape[0] and len(rows) == len(columns) == len(values)
    real, imaginary = network.ybus_parts()
    assert real[3] == imaginary[3] == (network.n_buses, network.n_buses)
    return network.n_buses, len(network.branches), max(abs(value) for value in values)


def findings(report: dict[str, object]) -> list[str]:
    diagnostics = report["diagnostics"]
    assert isinstance(diagnostics, list)
    return [finding.code for finding in diagnostics if isinstance(finding, kelvane.Diagnostic)]


def update_a_load(point: kelvane.KelModule) -> kelvane.UpdateReport:
    load = kelvane.ComponentId("load", "L1")
    update = kelvane.OperatingPointUpdate.set_load_active_power(load, kelvane.ActivePower.megawatts(12.5))
    return point.apply_updates([update])


def series_labels(module: kelvane.KelModule) -> list[str]:
    series = module.time_series
    if series is None:
        return []
    entries: list[kelvane.KelModule] = list(series)
    assert len(entries) == len(series.time_points)
    return [label for label, _seconds in series.time_points]


def feeder_buses(path: pathlib.Path) -> int:
    network = kelvane.parse(path).network
    assert isinstance(network, MulticonductorNetwork)
    return network.n_buses()


def main() -> int:
    case = PROJECT / "examples" / "five_bus.m"
    module = kelvane.parse(case, "matpower")
    buses, branches, largest = balanced_summary(module)
    codes = findings(module.emit("psse35"))
    document: bytes = module.serialize()["artifacts"][0]["data"]
    again = kelvane.deserialize(document)
    instance = again.to_dc_pf_instance()
    report = update_a_load(kelvane.deserialize(PROJECT / "tests" / "data" / "updates" / "five_bus_point.json"))
    labels = series_labels(kelvane.deserialize(PROJECT / "tests" / "data" / "updates" / "five_bus_series.json"))
    layer = kelvane.GeoLayer.read((PROJECT / "tests" / "data" / "geo" / "buscoords.csv").read_text())
    try:
        kelvane.parse(b"function mpc = broken\n", name="broken.m")
    except kelvane.KelvaneError as error:
        failure: str = error.code
    print(buses, branches, round(largest, 3), codes, instance.type_name, len(report), labels,
          len(layer.diagnostics), failure, feeder_buses(PROJECT / "tests" / "data" / "dss" / "radial" / "radial.dss"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
