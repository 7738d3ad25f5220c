// Regulating controls: regulating terminals, targets in kV, machine voltage control and
// switched-shunt control.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// A CIM Terminal as the equipment and side number it belongs to: the side is the terminal's
// sequence number rounded and clamped to 0..255, 1 when it states none. Nothing when the terminal
// names no conducting equipment; a refused component identity fails.
CaseResult<std::optional<TerminalReference>> terminal_reference(const CgmesObjectStore& store,
                                                                std::string_view terminal);

// The factor that turns the control's target value into kV, from its
// `RegulatingControl.targetValueUnitMultiplier` (G, M, k, m, none); 1 when none is stated, and 1
// with a VALUE_DEFAULTED note for any other multiplier.
double unit_multiplier_kv_factor(const CgmesObjectStore& store, std::string_view control, CgmesFindings& findings);

// The control's target in kV; nothing when it states no `RegulatingControl.targetValue`.
CaseResult<std::optional<double>> target_value_kv(const CgmesObjectStore& store, std::string_view control,
                                                  CgmesFindings& findings);

// Sets the generator's voltage regulation (`voltage_regulation_on`, `regulating_terminal`, `vg`,
// `regulated_bus`) from the voltage control of a machine or external network injection. A control
// of another mode leaves regulation off, with a RECORD_UNMAPPED note.
CaseResult<void> apply_machine_regulating_control(const CgmesReaderContext& context, std::string_view machine,
                                                  Generator& generator);

// The switched-shunt control of a shunt with the given section blocks: its regulating control's
// voltage band in per unit of the regulated bus, discrete when the control and the shunt are both
// enabled, else locked. Nothing when the shunt has no regulating control and `always` is false.
CaseResult<std::optional<SwitchedShuntControl>> switched_shunt_control(const CgmesReaderContext& context,
                                                                       std::string_view shunt,
                                                                       std::span<const ShuntBlock> blocks,
                                                                       bool always);

// The bus of the node a Terminal lies on, in either bus mode.
std::optional<std::uint64_t> bus_of_terminal(const CgmesReaderContext& context, std::string_view terminal);

// The value of a CIM enumeration reference: the text after its last '.', or the whole text.
std::string_view cim_enumeration_value(std::string_view reference) noexcept;

}  // namespace kelvane::tx
