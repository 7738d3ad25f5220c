"""A Newton-Raphson power flow written here, the independent solution lowered networks are checked
with: polar coordinates, REF buses held, PV buses held at their magnitude, every other bus a
constant-power PQ bus."""

import numpy as np


def newton_raphson(y, start, demand, free, tolerance=1e-10, iterations=30, held=()):
    """The bus voltages that meet `demand` (per unit, drawn) through the admittance matrix `y`,
    from the voltages `start`; the buses at the positions `free` move, the others are held. Of the
    free buses, those at the positions `held` keep the magnitude they start from and meet only
    their active demand (PV buses)."""
    v = np.array(start, complex)
    held = set(held)
    moving = [i for i in free if i not in held]
    for _ in range(iterations):
        current = y @ v
        mismatch = v * np.conj(current) + demand
        f = np.concatenate([mismatch[free].real, mismatch[moving].imag])
        if np.max(np.abs(f), initial=0.0) < tolerance:
            return v
        # dS/dθ and dS/d|V| of S = V conj(Y V).
        unit = v / np.abs(v)
        d_angle = 1j * np.diag(v) @ np.conj(np.diag(current) - y @ np.diag(v))
        d_magnitude = np.diag(v) @ np.conj(y @ np.diag(unit)) + np.diag(unit) @ np.conj(np.diag(current))
        jacobian = np.block([[d_angle[np.ix_(free, free)].real, d_magnitude[np.ix_(free, moving)].real],
                             [d_angle[np.ix_(moving, free)].imag, d_magnitude[np.ix_(moving, moving)].imag]])
        step = np.linalg.solve(jacobian, -f)
        angle, magnitude = np.angle(v), np.abs(v)
        angle[free] += step[:len(free)]
        magnitude[moving] += step[len(free):]
        v = magnitude * np.exp(1j * angle)
    raise AssertionError("the power flow did not converge")
