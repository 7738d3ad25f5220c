// Field readers of PowerWorld `.aux` records: numbers with defaults, bus numbers, status words,
// bus references by number or label, text kept as extras, and cubic generator costs. Field names
// are looked up exactly (letter case included); candidate lists are tried in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/ucte/keyed_rows.h"
#include "tx/network/records.h"

namespace kelvane::tx {

using AuxRecord = KeyedRowEntry;
using AuxNames = std::initializer_list<std::string_view>;
// BusName_NomVolt labels to bus numbers.
using AuxBusLabels = std::map<std::string, std::uint64_t, std::less<>>;
// Text extras of one element, by key (built into `Extras` once the element is complete).
using AuxTextExtras = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view k_powerworld_aux_label = "PowerWorld .aux";

// A value text as a real number: the trimmed text is a decimal literal (sign, digits with an
// optional point, optional exponent) or inf, infinity, nan in any case, with an optional sign.
std::optional<double> parse_aux_real(std::string_view text) noexcept;

// The first named field the record has decides: its trimmed value, or nothing when that is empty.
std::optional<std::string_view> first_present_field(const AuxRecord& record, AuxNames names);

// The field as a real; absent or of length zero: the default; else "field {} {} is not a number".
CaseResult<double> parse_aux_number_field(const AuxRecord& record, std::string_view name, double fallback);

// The first named field present with a non-blank value, read as a real; none: the default.
CaseResult<double> first_number_field(const AuxRecord& record, AuxNames names, double fallback);

// A bus number: a finite whole real in 0..=4294967295 (negative zero is 0).
CaseResult<std::uint64_t> parse_aux_bus_id(std::string_view name, std::string_view text);

// The first named field present with a non-blank value, read as a bus number; none: nothing.
CaseResult<std::optional<std::uint64_t>> first_bus_id_field(const AuxRecord& record, AuxNames names);

// The first named field present decides: "1", "closed" (any case) or empty give true, "0" or
// "open" false, anything else fails; none present: true.
CaseResult<bool> parse_aux_status(const AuxRecord& record, AuxNames names);

// A bus by number (a nonzero number wins), else by BusName_NomVolt label.
CaseResult<std::uint64_t> resolve_aux_bus(const AuxRecord& record, AuxNames number_names, AuxNames label_names,
                                          const AuxBusLabels& labels);

// Each named field with a non-blank value is kept under its name as its trimmed text.
void retain_text_extras(const AuxRecord& record, AuxNames names, AuxTextExtras& extras);

// The cubic cost of a Gen record (GenCostModel "Cubic", coefficients scaled by GenFuelCost), or
// nothing for another model or when all four coefficients are zero.
CaseResult<std::optional<GenCost>> read_aux_generator_cost(const AuxRecord& record);

// The text extras as an element's extras map (JSON strings).
Extras aux_extras(const AuxTextExtras& extras);

}  // namespace kelvane::tx
