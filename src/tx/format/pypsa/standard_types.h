// PyPSA's standard line and transformer types: the figures of the type tables PyPSA publishes with its
// package (pypsa/data/standard_types/line_types.csv and transformer_types.csv, the same in PyPSA 1.2.4
// and 1.4.0), and the impedances PyPSA computes from them for a line or transformer that names one.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kelvane::tx {

// One line type: nominal frequency (Hz), series resistance and reactance (ohm per km), shunt
// capacitance (nF per km) and rated current (kA).
struct PypsaLineType {
  std::string_view name;
  double f_nom;
  double r_per_length;
  double x_per_length;
  double c_per_length;
  double i_nom;
};

// One two-winding transformer type: nominal frequency (Hz), rating (MVA), rated voltages (kV), short
// circuit voltage and its resistive part (percent), iron losses (kW), no-load current (percent),
// phase shift (degrees), tap side (0 the bus0 side), neutral, lowest and highest tap position and
// tap step (percent).
struct PypsaTransformerType {
  std::string_view name;
  double f_nom;
  double s_nom;
  double v_nom_0;
  double v_nom_1;
  double vsc;
  double vscr;
  double pfe;
  double i0;
  double phase_shift;
  double tap_side;
  double tap_neutral;
  double tap_min;
  double tap_max;
  double tap_step;
};

inline constexpr std::array<PypsaLineType, 59> k_pypsa_line_types{{
    {"149-AL1/24-ST1A 10.0", 50.0, 0.194, 0.315, 11.25, 0.47},
    {"149-AL1/24-ST1A 110.0", 50.0, 0.194, 0.41, 8.75, 0.47},
    {"149-AL1/24-ST1A 20.0", 50.0, 0.194, 0.337, 10.5, 0.47},
    {"15-AL1/3-ST1A 0.4", 50.0, 1.8769, 0.35, 11.0, 0.105},
    {"184-AL1/30-ST1A 110.0", 50.0, 0.1571, 0.4, 8.8, 0.535},
    {"184-AL1/30-ST1A 20.0", 50.0, 0.1571, 0.33, 10.75, 0.535},
    {"24-AL1/4-ST1A 0.4", 50.0, 1.2012, 0.335, 11.25, 0.14},
    {"243-AL1/39-ST1A 110.0", 50.0, 0.1188, 0.39, 9.0, 0.645},
    {"243-AL1/39-ST1A 20.0", 50.0, 0.1188, 0.32, 11.0, 0.645},
    {"305-AL1/39-ST1A 110.0", 50.0, 0.0949, 0.38, 9.2, 0.74},
    {"34-AL1/6-ST1A 10.0", 50.0, 0.8342, 0.36, 9.7, 0.17},
    {"34-AL1/6-ST1A 20.0", 50.0, 0.8342, 0.382, 9.15, 0.17},
    {"48-AL1/8-ST1A 0.4", 50.0, 0.5939, 0.3, 12.2, 0.21},
    {"48-AL1/8-ST1A 10.0", 50.0, 0.5939, 0.35, 10.1, 0.21},
    {"48-AL1/8-ST1A 20.0", 50.0, 0.5939, 0.372, 9.5, 0.21},
    {"48-AL1/8-ST1A 110.0", 50.0, 0.5939, 0.46, 8.0, 0.21},
    {"70-AL1/11-ST1A 10.0", 50.0, 0.4132, 0.339, 10.4, 0.29},
    {"70-AL1/11-ST1A 20.0", 50.0, 0.4132, 0.36, 9.7, 0.29},
    {"70-AL1/11-ST1A 110.0", 50.0, 0.4132, 0.45, 8.4, 0.29},
    {"94-AL1/15-ST1A 0.4", 50.0, 0.306, 0.29, 13.2, 0.35},
    {"94-AL1/15-ST1A 10.0", 50.0, 0.306, 0.33, 10.75, 0.35},
    {"94-AL1/15-ST1A 20.0", 50.0, 0.306, 0.35, 10.0, 0.35},
    {"94-AL1/15-ST1A 110.0", 50.0, 0.306, 0.44, 8.65, 0.35},
    {"122-AL1/20-ST1A 10.0", 50.0, 0.2376, 0.323, 11.1, 0.41},
    {"122-AL1/20-ST1A 20.0", 50.0, 0.2376, 0.344, 10.3, 0.41},
    {"122-AL1/20-ST1A 110.0", 50.0, 0.2376, 0.43, 8.5, 0.41},
    {"490-AL1/64-ST1A 220.0", 50.0, 0.059, 0.285, 10.0, 0.96},
    {"490-AL1/64-ST1A 380.0", 50.0, 0.059, 0.253, 11.0, 0.96},
    {"490-AL1/64-ST1A 110.0", 50.0, 0.059, 0.37, 9.75, 0.96},
    {"679-AL1/86-ST1A 110.0", 50.0, 0.042, 0.36, 9.95, 1.15},
    {"679-AL1/86-ST1A 220.0", 50.0, 0.042, 0.275, 11.7, 1.15},
    {"679-AL1/86-ST1A 380.0", 50.0, 0.042, 0.25, 14.6, 1.15},
    {"N2XS(FL)2Y 1x120 RM/35 64/110 kV", 50.0, 0.153, 0.166, 112.0, 0.366},
    {"N2XS(FL)2Y 1x185 RM/35 64/110 kV", 50.0, 0.099, 0.156, 125.0, 0.457},
    {"N2XS(FL)2Y 1x240 RM/35 64/110 kV", 50.0, 0.075, 0.149, 135.0, 0.526},
    {"N2XS(FL)2Y 1x300 RM/35 64/110 kV", 50.0, 0.06, 0.144, 144.0, 0.588},
    {"NA2XS2Y 1x95 RM/25 6/10 kV", 50.0, 0.313, 0.123, 315.0, 0.249},
    {"NA2XS2Y 1x185 RM/25 6/10 kV", 50.0, 0.161, 0.11, 406.0, 0.358},
    {"NA2XS2Y 1x240 RM/25 6/10 kV", 50.0, 0.122, 0.105, 456.0, 0.416},
    {"NA2XS2Y 1x150 RM/25 12/20 kV", 50.0, 0.206, 0.116, 250.0, 0.319},
    {"NA2XS2Y 1x185 RM/25 12/20 kV", 50.0, 0.161, 0.117, 273.0, 0.362},
    {"NA2XS2Y 1x240 RM/25 12/20 kV", 50.0, 0.122, 0.112, 304.0, 0.421},
    {"NA2XS2Y 1x120 RM/25 12/20 kV", 50.0, 0.253, 0.119, 230.0, 0.283},
    {"NA2XS2Y 1x70 RM/25 12/20 kV", 50.0, 0.443, 0.132, 190.0, 0.22},
    {"NA2XS2Y 1x95 RM/25 12/20 kV", 50.0, 0.313, 0.132, 216.0, 0.252},
    {"NA2XS2Y 1x150 RM/25 6/10 kV", 50.0, 0.206, 0.11, 360.0, 0.315},
    {"NA2XS2Y 1x120 RM/25 6/10 kV", 50.0, 0.253, 0.113, 340.0, 0.28},
    {"NA2XS2Y 1x70 RM/25 6/10 kV", 50.0, 0.443, 0.123, 280.0, 0.217},
    {"NAYY 4x120 SE", 50.0, 0.225, 0.08, 264.0, 0.242},
    {"NAYY 4x150 SE", 50.0, 0.208, 0.08, 261.0, 0.27},
    {"NAYY 4x50 SE", 50.0, 0.642, 0.083, 210.0, 0.142},
    {"Al/St 240/40 2-bundle 220.0", 50.0, 0.06, 0.301, 12.5, 1.29},
    {"Al/St 240/40 3-bundle 300.0", 50.0, 0.04, 0.265, 13.2, 1.935},
    {"Al/St 240/40 4-bundle 380.0", 50.0, 0.03, 0.246, 13.8, 2.58},
    {"Al/St 490/64 4-bundle 380.0", 50.0, 0.015, 0.16, 16.5, 3.84},
    {"HTLS 4-bundle 380.0", 50.0, 0.02, 0.26, 13.9, 4.0},
    {"Al/St 560/50 4-bundle 750.0", 50.0, 0.013, 0.276, 13.13, 4.16},
    {"HVDC XLPE 1000", 0.0, 0.0022, 1e-06, 10000.0, 1.638},
    {"HVDC Oil filled 1400", 0.0, 0.00264, 1e-06, 10000.0, 2.8},
}};
inline constexpr std::array<PypsaTransformerType, 14> k_pypsa_transformer_types{{
    {"0.25 MVA 10/0.4 kV", 50.0, 0.25, 10.0, 0.4, 4.0, 1.2, 0.6, 0.24, 150.0, 0.0, 0.0, -2.0, 2.0, 2.5},
    {"0.25 MVA 20/0.4 kV", 50.0, 0.25, 20.0, 0.4, 6.0, 1.44, 0.8, 0.32, 150.0, 0.0, 0.0, -2.0, 2.0, 2.5},
    {"0.4 MVA 10/0.4 kV", 50.0, 0.4, 10.0, 0.4, 4.0, 1.325, 0.95, 0.2375, 150.0, 0.0, 0.0, -2.0, 2.0, 2.5},
    {"0.4 MVA 20/0.4 kV", 50.0, 0.4, 20.0, 0.4, 6.0, 1.425, 1.35, 0.3375, 150.0, 0.0, 0.0, -2.0, 2.0, 2.5},
    {"0.63 MVA 10/0.4 kV", 50.0, 0.63, 10.0, 0.4, 4.0, 1.0794, 1.18, 0.1873, 150.0, 0.0, 0.0, -2.0, 2.0, 2.5},
    {"0.63 MVA 20/0.4 kV", 50.0, 0.63, 20.0, 0.4, 6.0, 1.206, 1.65, 0.2619, 150.0, 0.0, 0.0, -2.0, 2.0, 2.5},
    {"100 MVA 220/110 kV", 50.0, 100.0, 220.0, 110.0, 12.0, 0.26, 55.0, 0.06, 0.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"160 MVA 380/110 kV", 50.0, 160.0, 380.0, 110.0, 12.2, 0.25, 60.0, 0.06, 0.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"25 MVA 110/10 kV", 50.0, 25.0, 110.0, 10.0, 10.04, 0.276, 28.51, 0.073, 150.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"25 MVA 110/20 kV", 50.0, 25.0, 110.0, 20.0, 11.2, 0.282, 29.0, 0.071, 150.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"40 MVA 110/10 kV", 50.0, 40.0, 110.0, 10.0, 10.04, 0.295, 30.45, 0.076, 150.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"40 MVA 110/20 kV", 50.0, 40.0, 110.0, 20.0, 11.2, 0.302, 31.0, 0.08, 150.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"63 MVA 110/10 kV", 50.0, 63.0, 110.0, 10.0, 10.04, 0.31, 31.51, 0.078, 150.0, 0.0, 0.0, -9.0, 9.0, 1.5},
    {"63 MVA 110/20 kV", 50.0, 63.0, 110.0, 20.0, 11.2, 0.322, 33.0, 0.086, 150.0, 0.0, 0.0, -9.0, 9.0, 1.5},
}};

// The type of that exact name, if PyPSA publishes one.
std::optional<PypsaLineType> find_pypsa_line_type(std::string_view name) noexcept;
std::optional<PypsaTransformerType> find_pypsa_transformer_type(std::string_view name) noexcept;

// A line's series impedance (ohm) and shunt susceptance (siemens) as PyPSA computes them from its type:
// r = r_per_length * length / num_parallel, x likewise, b = 2 pi f_nom c_per_length 1e-9 * length *
// num_parallel.
struct PypsaTypedLine {
  double r;
  double x;
  double b;
};
PypsaTypedLine pypsa_typed_line(const PypsaLineType& type, double length, double num_parallel) noexcept;

// A transformer's values as PyPSA computes them from its type, per unit on the type's rating:
// r = vscr / 100, x = sqrt((vsc / 100)^2 - r^2), g = pfe / (1000 s_nom), b = -sqrt(max((i0 / 100)^2 -
// g^2, 0)); r and x divided by num_parallel, g and b multiplied by it; the tap ratio 1 + (tap_position
// - tap_neutral) tap_step / 100, the type's phase shift and rating.
struct PypsaTypedTransformer {
  double r;
  double x;
  double g;
  double b;
  double s_nom;
  double tap_ratio;
  double phase_shift;
};
PypsaTypedTransformer pypsa_typed_transformer(const PypsaTransformerType& type, double num_parallel,
                                              double tap_position) noexcept;

}  // namespace kelvane::tx
