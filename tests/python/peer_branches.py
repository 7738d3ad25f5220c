"""Two-port branch admittances computed independently: from the peer's own line and transformer
values with its transformer model, and from a branch record of a network the library read."""

import numpy as np


def peer_admittances(network):
    """The two-port admittances (y11, y12, y21, y22) in per unit on 100 MVA of every line and
    two-winding transformer, computed here from the peer's own values and its transformer model:
    the ratio rho and shift alpha at side 1, the magnetising admittance behind them, the tap
    changers' current steps applied to ratio, shift and impedances."""
    nominal = network.get_voltage_levels()["nominal_v"]
    out = {}
    for identity, line in network.get_lines().iterrows():
        v1, v2 = nominal[line.voltage_level1_id], nominal[line.voltage_level2_id]
        ys = 1 / complex(line.r, line.x)
        out[identity] = np.array([(ys + complex(line.g1, line.b1)) * v1 * v1, -ys * v1 * v2, -ys * v1 * v2,
                                  (ys + complex(line.g2, line.b2)) * v2 * v2]) / 100
    changers = [(network.get_ratio_tap_changers(), network.get_ratio_tap_changer_steps()),
                (network.get_phase_tap_changers(), network.get_phase_tap_changer_steps())]
    for identity, t in network.get_2_windings_transformers().iterrows():
        v1, v2 = nominal[t.voltage_level1_id], nominal[t.voltage_level2_id]
        rho, alpha, r, x, g, b = t.rated_u2 / t.rated_u1, 0.0, t.r, t.x, t.g, t.b
        for table, steps in changers:
            if identity in table.index:
                assert table.loc[identity, "side"] in ("", "ONE")
                # (The step tables also hold three-winding legs, so their index may repeat.)
                step = steps.loc[[(identity, table.loc[identity, "tap"])]].iloc[0]
                rho *= step.rho
                alpha += np.radians(step.get("alpha", 0.0))
                r, x, g, b = (r * (1 + step.r / 100), x * (1 + step.x / 100), g * (1 + step.g / 100),
                              b * (1 + step.b / 100))
        ys, ym = 1 / complex(r, x), complex(g, b)
        out[identity] = np.array([rho * rho * (ys + ym) * v1 * v1, -rho * np.exp(-1j * alpha) * ys * v1 * v2,
                                  -rho * np.exp(1j * alpha) * ys * v1 * v2, ys * v2 * v2]) / 100
    return out


def our_admittances(branch):
    """The same four admittances from a branch record of the read network."""
    ys = 1 / complex(branch["r"], branch["x"])
    tap = (branch["tap"] or 1.0) * np.exp(1j * np.radians(branch["shift"]))
    charging = branch.get("charging")
    if charging:
        y_fr, y_to = complex(charging["g_fr"], charging["b_fr"]), complex(charging["g_to"], charging["b_to"])
    else:
        y_fr = y_to = 0.5j * branch["b"]
    return np.array([(ys + y_fr) / abs(tap) ** 2, -ys / np.conj(tap), -ys / tap, ys + y_to])
