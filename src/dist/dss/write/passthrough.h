// Extras written back as OpenDSS properties, the readers of typed values in extras, and the
// element checks of the inverter mapping.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dist/dss/write/frame.h"

namespace kelvane::dist {

// A working copy of an element's extras: keys in ascending byte order, each a value of the
// original map or a number set by the writer (none: JSON null).
using DssExtraValue = std::variant<core::json::Value, std::optional<double>>;
using DssExtrasCopy = std::map<std::string, DssExtraValue, std::less<>>;

DssExtrasCopy copy_extras(const Extras& extras);

// Whether the lower-case class word has the property (names matched exactly).
bool is_dss_class_property(std::string_view class_word, std::string_view property);

// " key=value" for each extra that is a property of the class (or one of `also`); the others are
// reported.
std::string passthrough_extras(DssWriterState& state, std::string_view class_label, std::string_view name,
                               const DssExtrasCopy& extras, std::span<const std::string_view> also = {});

// The first-row (first, second) entries of a matrix extra, or nothing.
std::optional<std::pair<double, double>> extra_matrix_first_row(const DssExtrasCopy& extras, std::string_view key);

struct DssSeriesImpedance {
  double r_self = 0;
  double r_mutual = 0;
  double x_self = 0;
  double x_mutual = 0;
};
// Both keys taken out when both are usable matrices; none (reported when one is present) otherwise.
std::optional<DssSeriesImpedance> take_series_impedance_extras(DssWriterState& state, DssExtrasCopy& extras,
                                                               std::string_view r_key, std::string_view x_key,
                                                               std::string_view label);

// The number under a voltage-source extra; an unusable value is reported.
std::optional<double> check_vsource_number_extra(DssWriterState& state, const VoltageSource& source,
                                                 std::string_view key);

// Removes kv, kvar, phases and conn.
void remove_regenerated_extras(DssExtrasCopy& extras);

// Whether the matrix is the nodal matrix of equal branches between the conductor pairs.
bool is_uniform_branch_matrix(const FloatMatrix& rows, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                              std::size_t n);

// `extras_written`: the PVSystem line took the extras (through `passthrough_extras`), which then
// reports the ones it drops; otherwise each extra other than kv and phases is reported here.
void report_ibr_unmapped_fields(DssWriterState& state, const DistIbr& ibr, bool extras_written = false);
// True when the control is written.
bool check_ibr_voltage_reference(DssWriterState& state, std::string_view ibr_name,
                                 std::optional<DistVoltageReference> reference);

}  // namespace kelvane::dist
