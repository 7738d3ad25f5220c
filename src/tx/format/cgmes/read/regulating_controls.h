// Regulating controls: regulating terminals, targets in kV, machine voltage control and
// switched-shunt control.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// A CIM Terminal as the equipment and side number it belongs to.
CaseResult<std::optional<TerminalReference>> terminal_reference(const CgmesObjectStore& store,
                                                                std::string_view terminal);

// The factor that turns the control's target value into kV.
double unit_multiplier_kv_factor(const CgmesObjectStore& store, std::string_view control, CgmesFindings& findings);

// The control's target in kV.
CaseResult<std::optional<double>> target_value_kv(const CgmesObjectStore& store, std::string_view control,
                                                  CgmesFindings& findings);

CaseResult<void> apply_machine_regulating_control(const CgmesReaderContext& context, std::string_view machine,
                                                  Generator& generator);

CaseResult<std::optional<SwitchedShuntControl>> switched_shunt_control(const CgmesReaderContext& context,
                                                                       std::string_view shunt,
                                                                       std::span<const ShuntBlock> blocks,
                                                                       bool always);

}  // namespace kelvane::tx
