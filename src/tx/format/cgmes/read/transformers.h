// Power transformers: two-winding transformers as branches, three-winding ones as
// three-winding records, in per unit with their taps, shifts and ratings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// Every PowerTransformer named by its ends, in identity order: one with two ends is appended to
// `branches`, one with three ends is returned; any other count, and one whose ends do not reach
// buses, is skipped with a finding.
CaseResult<std::vector<Transformer3W>> map_power_transformers(const CgmesReaderContext& context,
                                                              std::vector<Branch>& branches,
                                                              std::vector<OpenBranchEnd>& open_ends,
                                                              CgmesRelease release);

// A PowerTransformerEnd that names its transformer, with its stated `TransformerEnd.endNumber`.
struct TransformerEndEntry {
  std::string_view end;
  std::string_view transformer;
  std::optional<double> number;
};

// Every PowerTransformerEnd naming a transformer, in load order; a malformed end number fails.
CaseResult<std::vector<TransformerEndEntry>> transformer_ends(const CgmesObjectStore& store);

// The end's rated voltage in kV; when it is absent or not positive, the base voltage of the end's
// bus, with a finding.
CaseResult<double> rated_voltage_of_end(const CgmesReaderContext& context, std::string_view transformer,
                                        std::string_view end, std::uint64_t bus);

// The bus of the end's terminal (either bus mode), if any.
std::optional<std::uint64_t> end_bus(const CgmesReaderContext& context, std::string_view end);

// False only when the end's terminal states `ACDCTerminal.connected` false.
bool end_terminal_connected(const CgmesReaderContext& context, std::string_view end);

// The end's reactance in per unit of the impedance base of `rated_kv` (1 kV when not positive).
CaseResult<double> end_reactance_pu(const CgmesObjectStore& store, std::string_view end, double rated_kv);

// The end's shunt admittance property (`PowerTransformerEnd.g` or `.b`) in per unit of the same base.
CaseResult<double> end_admittance_pu(const CgmesObjectStore& store, std::string_view end, std::string_view property,
                                     double rated_kv);

}  // namespace kelvane::tx
