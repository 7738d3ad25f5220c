"""Writes the pandapower fixtures of this folder with pandapower (run in an environment that has it).

The saved networks are trimmed to stay small: empty tables, the standard type library and the
result tables other than those of generators and external grids are left out, and so are the
column dtypes, which the reader does not consult.
"""

import json
import pathlib

import pandapower as pp

HERE = pathlib.Path(__file__).resolve().parent
KEEP_RESULTS = {"res_gen", "res_ext_grid"}


def small_network():
    net = pp.create_empty_network(name="small", sn_mva=100.0, f_hz=50.0)
    b = [pp.create_bus(net, vn_kv=kv, name=f"b{i}", geodata=(5.0 + i, 50.0 + i), min_vm_pu=0.95, max_vm_pu=1.05)
         for i, kv in enumerate([110.0, 110.0, 20.0, 20.0, 110.0, 10.0])]
    pp.create_ext_grid(net, b[0], vm_pu=1.02, name="grid")
    pp.create_line_from_parameters(net, b[0], b[1], length_km=10.0, r_ohm_per_km=0.12, x_ohm_per_km=0.39,
                                   c_nf_per_km=9.5, max_i_ka=0.6, parallel=2, name="double")
    pp.create_line_from_parameters(net, b[1], b[4], length_km=5.0, r_ohm_per_km=0.12, x_ohm_per_km=0.39,
                                   c_nf_per_km=9.5, max_i_ka=0.6)
    pp.create_transformer_from_parameters(net, b[1], b[2], sn_mva=40.0, vn_hv_kv=110.0, vn_lv_kv=20.0,
                                          vk_percent=12.0, vkr_percent=0.4, pfe_kw=20.0, i0_percent=0.05,
                                          tap_side="hv", tap_neutral=0, tap_min=-9, tap_max=9, tap_pos=2,
                                          tap_step_percent=1.5, tap_changer_type="Ratio")
    pp.create_transformer_from_parameters(net, b[4], b[3], sn_mva=25.0, vn_hv_kv=110.0, vn_lv_kv=20.0,
                                          vk_percent=10.0, vkr_percent=0.3, pfe_kw=10.0, i0_percent=0.04,
                                          shift_degree=30.0, tap_side="hv", tap_neutral=0, tap_min=-5, tap_max=5,
                                          tap_pos=1, tap_step_percent=0.0, tap_step_degree=2.0,
                                          tap_changer_type="Ideal")
    pp.create_transformer3w_from_parameters(net, b[4], b[3], b[5], vn_hv_kv=110, vn_mv_kv=20, vn_lv_kv=10,
                                            sn_hv_mva=10, sn_mv_mva=8, sn_lv_mva=4, vk_hv_percent=10,
                                            vk_mv_percent=10, vk_lv_percent=10, vkr_hv_percent=0.3,
                                            vkr_mv_percent=0.3, vkr_lv_percent=0.3, pfe_kw=5, i0_percent=0.1)
    pp.create_gen(net, b[2], p_mw=20.0, vm_pu=1.01, slack=False, min_q_mvar=-10, max_q_mvar=10, max_p_mw=40.0,
                  min_p_mw=0.0, name="g1")
    pp.create_sgen(net, b[3], p_mw=5.0, q_mvar=1.0, scaling=0.8, name="pv")
    pp.create_load(net, b[3], p_mw=12.0, q_mvar=4.0, const_z_p_percent=30.0, const_i_p_percent=20.0,
                   const_z_q_percent=10.0, const_i_q_percent=0.0, name="zip")
    pp.create_load(net, b[2], p_mw=8.0, q_mvar=2.0)
    pp.create_shunt(net, b[2], q_mvar=-3.0, p_mw=0.1)
    pp.create_storage(net, b[3], p_mw=-2.0, max_e_mwh=10.0, min_e_mwh=1.0, soc_percent=50.0, max_p_mw=3.0,
                      min_p_mw=-3.0)
    pp.create_dcline(net, b[0], b[4], p_mw=10.0, loss_percent=1.0, loss_mw=0.5, vm_from_pu=1.02, vm_to_pu=1.0)
    pp.create_switch(net, b[4], b[5], et="b", closed=True)
    pp.create_poly_cost(net, 0, "gen", cp1_eur_per_mw=20.0, cp2_eur_per_mw2=0.01, cp0_eur=3.0)
    pp.create_pwl_cost(net, 0, "ext_grid", [[0, 50, 10], [50, 100, 20]])
    pp.runpp(net)
    return net


def trimmed(net):
    document = json.loads(pp.to_json(net))
    members = document["_object"]
    for name in list(members):
        value = members[name]
        if name == "std_types" or (name.startswith("res_") and name not in KEEP_RESULTS):
            del members[name]
        elif isinstance(value, dict) and value.get("_class") == "DataFrame":
            if not json.loads(value["_object"])["data"]:
                del members[name]
            else:
                del value["dtype"]
    return document


def main():
    text = json.dumps(trimmed(small_network()), sort_keys=True, separators=(",", ":"))
    (HERE / "small.json").write_text(text + "\n")


if __name__ == "__main__":
    main()
