"""A Newton-Raphson power flow written here, the independent solution lowered networks are checked
with: polar coordinates, REF buses held, every other bus a constant-power PQ bus."""

import numpy as np


def newton_raphson(y, start, demand, free, tolerance=1e-10, iterations=30):
    """The bus voltages that meet `demand` (per unit, drawn) through the admittance matrix `y`,
    from the voltages `start`; the buses at the positions `free` move, the others are held."""
    v = np.array(start, complex)
    for _ in range(iterations):
        current = y @ v
        mismatch = v * np.conj(current) + demand
        f = np.concatenate([mismatch[free].real, mismatch[free].imag])
        if np.max(np.abs(f), initial=0.0) < tolerance:
            return v
        # dS/dθ and dS/d|V| of S = V conj(Y V).
        unit = v / np.abs(v)
        d_angle = 1j * np.diag(v) @ np.conj(np.diag(current) - y @ np.diag(v))
        d_magnitude = np.diag(v) @ np.conj(y @ np.diag(unit)) + np.diag(unit) @ np.conj(np.diag(current))
        block = np.ix_(free, free)
        jacobian = np.block([[d_angle[block].real, d_magnitude[block].real],
                             [d_angle[block].imag, d_magnitude[block].imag]])
        step = np.linalg.solve(jacobian, -f)
        angle, magnitude = np.angle(v), np.abs(v)
        angle[free] += step[:len(free)]
        magnitude[free] += step[len(free):]
        v = magnitude * np.exp(1j * angle)
    raise AssertionError("the power flow did not converge")
