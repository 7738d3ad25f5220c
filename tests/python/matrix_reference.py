"""Independent numpy/scipy computations of the network matrices, from the MATPOWER text itself.

The tests compare the library's matrices with these: the case file is parsed here (`mpc.baseMVA`,
`mpc.bus`, `mpc.branch`), and every matrix is built with plain numpy/scipy algebra in the MATPOWER
conventions (makeYbus, makeB, makeBdc and the textbook PTDF/LODF formulas).
"""

import re
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path

import numpy as np
import scipy.sparse as sp
import scipy.sparse.csgraph as csgraph

# MATPOWER columns.
BUS_I, BUS_TYPE, GS, BS = 0, 1, 4, 5
F_BUS, T_BUS, BR_R, BR_X, BR_B, TAP, SHIFT, BR_STATUS = 0, 1, 2, 3, 4, 8, 9, 10
REF, ISOLATED = 3, 4

FORMULAS = ("series_susceptance", "tap_adjusted_reactance", "reactance_only")


@dataclass
class Case:
    base_mva: float
    bus: np.ndarray
    branch: np.ndarray

    @property
    def n(self):
        return self.bus.shape[0]

    def position(self, ids):
        """Bus positions of bus numbers (the later bus wins when a number repeats)."""
        table = {int(number): i for i, number in enumerate(self.bus[:, BUS_I])}
        return np.array([table[int(number)] for number in ids], dtype=np.int64)


def _matrix(text, name):
    match = re.search(r"mpc\." + name + r"\s*=\s*\[(.*?)\];", text, re.S)
    rows = []
    for line in match.group(1).splitlines():
        line = line.split("%")[0]
        for piece in line.split(";"):
            if piece.strip():
                rows.append([float(value) for value in piece.split()])
    return np.array(rows, dtype=float)


def read_case(path: Path) -> Case:
    text = path.read_text()
    base = float(re.search(r"mpc\.baseMVA\s*=\s*([0-9.eE+-]+)\s*;", text).group(1))
    return Case(base, _matrix(text, "bus"), _matrix(text, "branch"))


# --- The library's coordinate form ---


def check_coo(parts):
    """Checks the 4-tuple form (types, row-major order, no repeated position); returns it as CSR."""
    values, rows, cols, shape = parts
    assert isinstance(values, list) and isinstance(rows, list) and isinstance(cols, list)
    assert isinstance(shape, tuple) and len(shape) == 2
    assert len(values) == len(rows) == len(cols)
    assert all(type(v) is float for v in values)
    assert all(type(i) is int for i in rows) and all(type(j) is int for j in cols)
    keys = [r * shape[1] + c for r, c in zip(rows, cols)]
    assert all(a < b for a, b in zip(keys, keys[1:])), "entries are not in strictly row-major order"
    return sp.csr_matrix((np.array(values, dtype=float), (np.array(rows, dtype=np.int64),
                                                          np.array(cols, dtype=np.int64))), shape=shape)


def dense(parts):
    return check_coo(parts).toarray()


def assert_close(actual, expected, rtol=1e-12):
    """Entry by entry within `rtol` of the largest magnitude of the expected matrix."""
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    assert actual.shape == expected.shape
    scale = max(np.abs(expected).max(initial=0.0), 1.0)
    np.testing.assert_allclose(actual, expected, rtol=rtol, atol=rtol * scale)


def plain_decimal(value):
    """A float as the library's messages write it: shortest round trip, positional, no ".0"."""
    text = repr(float(value))
    if "e" in text:
        text = format(Decimal(text), "f")
    return text[:-2] if text.endswith(".0") else text


# --- Admittance, fast-decoupled, linear AC and adjacency matrices ---


def admittance(case, taps=True, shifts=True, drop_resistance=False, drop_charging=False, shunts=True):
    """Y (dense complex) as MATPOWER's makeYbus builds it, over in-service branches."""
    branch = case.branch[case.branch[:, BR_STATUS] != 0]
    f = case.position(branch[:, F_BUS])
    t = case.position(branch[:, T_BUS])
    r = np.zeros(len(branch)) if drop_resistance else branch[:, BR_R]
    ys = 1.0 / (r + 1j * branch[:, BR_X])
    charging = np.zeros(len(branch)) if drop_charging else branch[:, BR_B]
    ratio = np.where(branch[:, TAP] == 0, 1.0, branch[:, TAP]) if taps else np.ones(len(branch))
    angle = branch[:, SHIFT] if shifts else np.zeros(len(branch))
    tau = ratio * np.exp(1j * np.pi / 180.0 * angle)
    ytt = ys + 1j * charging / 2.0
    yff = ytt / (tau * np.conj(tau))
    yft = -ys / np.conj(tau)
    ytf = -ys / tau
    y = np.zeros((case.n, case.n), dtype=complex)
    for rows, cols, values in ((f, f, yff), (f, t, yft), (t, f, ytf), (t, t, ytt)):
        np.add.at(y, (rows, cols), values)
    if shunts:
        live = case.bus[:, BUS_TYPE] != ISOLATED
        y[np.diag_indices(case.n)] += np.where(live, (case.bus[:, GS] + 1j * case.bus[:, BS]) / case.base_mva, 0)
    return y


def bprime(case, scheme):
    return -admittance(case, taps=False, drop_resistance=scheme == "xb", drop_charging=True, shunts=False).imag


def bdoubleprime(case, scheme):
    return -admittance(case, shifts=False, drop_resistance=scheme == "bx").imag


def lacpf(case, taps=True, shifts=True):
    y = admittance(case, taps=taps, shifts=shifts)
    g, b = y.real, y.imag
    return np.block([[g, -b], [-b, -g]])


def adjacency(case):
    branch = case.branch[case.branch[:, BR_STATUS] != 0]
    f = case.position(branch[:, F_BUS])
    t = case.position(branch[:, T_BUS])
    a = np.zeros((case.n, case.n))
    keep = f != t
    a[f[keep], t[keep]] = 1.0
    a[t[keep], f[keep]] = 1.0
    return a


# --- DC model ---


@dataclass
class DcModel:
    """The DC operators of a case: active rows, their ends, susceptances and shifts."""

    rows: np.ndarray  # branch-table rows of the active branches
    f: np.ndarray
    t: np.ndarray
    b: np.ndarray  # negative for a positive reactance
    phi: np.ndarray
    n: int

    @classmethod
    def of(cls, case, formula="series_susceptance"):
        status = case.branch[:, BR_STATUS] != 0
        different = case.branch[:, F_BUS] != case.branch[:, T_BUS]
        rows = np.flatnonzero(status & different)
        branch = case.branch[rows]
        r, x = branch[:, BR_R], branch[:, BR_X]
        ratio = np.where(branch[:, TAP] == 0, 1.0, branch[:, TAP])
        if formula == "series_susceptance":
            b = -x / (r * r + x * x)
        elif formula == "tap_adjusted_reactance":
            b = -1.0 / (ratio * x)
        else:
            b = -1.0 / x
        phi = np.zeros(len(rows)) if formula == "reactance_only" else branch[:, SHIFT] * np.pi / 180.0
        return cls(rows, case.position(branch[:, F_BUS]), case.position(branch[:, T_BUS]), b, phi, case.n)

    def incidence(self):
        k = np.arange(len(self.rows))
        data = np.concatenate([np.ones(len(k)), -np.ones(len(k))])
        return sp.csr_matrix((data, (np.concatenate([k, k]), np.concatenate([self.f, self.t]))),
                             shape=(len(k), self.n))

    def flow_matrix(self):
        return sp.diags(self.b) @ self.incidence()

    def bus_matrix(self):
        a = self.incidence()
        return a.T @ sp.diags(self.b) @ a

    def branch_shift(self):
        return self.b * self.phi

    def bus_shift(self):
        return self.incidence().T @ self.branch_shift()

    def flows(self, angles):
        return self.branch_shift() - self.flow_matrix() @ angles

    def injections(self, angles):
        return self.incidence().T @ self.flows(angles)


# --- Sensitivities ---


def bridges(n, f, t):
    """Rows whose removal adds an island, found by recounting the components without each row."""
    def islands(keep):
        graph = sp.csr_matrix((np.ones(keep.sum()), (f[keep], t[keep])), shape=(n, n))
        return csgraph.connected_components(graph, directed=False)[0]

    everything = np.ones(len(f), dtype=bool)
    base = islands(everything)
    flags = np.zeros(len(f), dtype=bool)
    for k in range(len(f)):
        keep = everything.copy()
        keep[k] = False
        flags[k] = islands(keep) > base
    return flags


@dataclass
class SensitivityModel:
    f: np.ndarray
    t: np.ndarray
    b: np.ndarray  # positive for a positive reactance
    n: int
    reference: np.ndarray  # bool per bus

    @classmethod
    def of(cls, case, formula="series_susceptance"):
        dc = DcModel.of(case, formula)
        return cls(dc.f, dc.t, -dc.b, case.n, case.bus[:, BUS_TYPE] == REF)

    def grounded(self):
        """B_g (sparse CSC) and the non-reference bus positions."""
        k = np.arange(len(self.f))
        a = sp.csr_matrix((np.concatenate([np.ones(len(k)), -np.ones(len(k))]),
                           (np.concatenate([k, k]), np.concatenate([self.f, self.t]))), shape=(len(k), self.n))
        keep = np.flatnonzero(~self.reference)
        bus_matrix = (a.T @ sp.diags(self.b) @ a).tocsc()
        return bus_matrix[keep][:, keep].tocsc(), keep

    def ptdf(self):
        grounded, keep = self.grounded()
        inverse = np.linalg.inv(grounded.toarray())
        x = np.zeros((self.n, self.n))
        x[np.ix_(keep, keep)] = inverse
        return self.b[:, None] * (x[self.f] - x[self.t])

    def lodf_columns(self, ptdf, columns, bridge_flags):
        """LODF columns from the PTDF; islanding outages keep only their -1."""
        out = np.zeros((len(self.f), len(columns)))
        for i, o in enumerate(columns):
            transfer = ptdf[:, self.f[o]] - ptdf[:, self.t[o]]
            self_share = transfer[o]
            if not bridge_flags[o] and abs(1.0 - self_share) >= 1e-9:
                out[:, i] = transfer / (1.0 - self_share)
            out[o, i] = -1.0
        return out
