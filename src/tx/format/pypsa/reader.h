// The PyPSA CSV folder reader: the static element tables of a folder into one balanced network.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/source/source.h"
#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/csv_table.h"
#include "tx/format/pypsa/table.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// Reads the folder's static tables into a network of source format `pypsa-csv`, in this order:
// "network.csv" (name and "kelvane_base_mva"), "buses.csv" (required), "loads.csv",
// "shunt_impedances.csv", "generators.csv", "lines.csv", "transformers.csv", "storage_units.csv",
// "links.csv" (as HVDC lines, with READ.PYPSA.VALUE_APPROXIMATED), "stores.csv" (counted,
// READ.PYPSA.TABLE_UNSUPPORTED), then one READ.PYPSA.TABLE_UNSUPPORTED per other top-level ".csv"
// file (any letter case) that is not in `series_files`, in byte order. Buses whose names are all
// distinct positive decimal numbers take those numbers; otherwise buses are numbered from 1 in row
// order and keep their names. Each table's values in columns no canonical field holds are reported
// once per table (READ.PYPSA.FIELD_DROPPED); "type", "length" and "num_parallel" of a line are kept
// in its extras instead, and lines that state a type and no impedance are counted in one
// READ.PYPSA.VALUE_DEFAULTED. A static read also reports snapshot labels other than "now" and
// snapshot weightings. The network passes `check_network_references` ("PyPSA CSV").
// Every failure is a "PyPSA CSV" `FormatRead` error; the first ends the read, findings recorded
// before it stay in `findings`.
CaseResult<BalancedNetwork> read_pypsa_csv(const PypsaFolder& folder, FindingCollector& findings,
                                           const TextSet& series_files);

// The same for a directory source that is listed first, with no series files.
CaseResult<BalancedNetwork> read_pypsa_csv(const core::Source& source, FindingCollector& findings);

// The bus number that the cell `column` of a data row (numbered from 1) of `file_name` names:
// "{file} row {row}: missing bus reference `{column}`" without a cell, "{file} row {row}: column
// `{column}` references unknown bus `{cell}`" when the bus-name map has no such name.
CaseResult<std::uint64_t> resolve_pypsa_bus(std::string_view file_name, std::uint64_t row_number, const CsvRow& row,
                                            std::string_view column, const TextMap<std::uint64_t>& bus_names);

// The known table files of a folder, byte for byte.
bool is_known_pypsa_table(std::string_view name) noexcept;

}  // namespace kelvane::tx
