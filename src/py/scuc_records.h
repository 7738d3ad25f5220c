// The AC SCUC records the view classes copy and expose: the problem layer's records under the
// short names the views use.
#pragma once

#include <cstdint>
#include <vector>

#include "core/validation/identifiers.h"
#include "prob/scuc/records.h"
#include "prob/solution/balanced.h"

namespace kelvane::py::scuc {

using core::ComponentId;

using StartupCostAdjustment = prob::ScucStartupCostAdjustment;
using StartupLimit = prob::ScucStartupLimit;
using EnergyRequirement = prob::ScucEnergyRequirement;
using InitialCommitment = prob::ScucInitialCommitment;
using RampLimits = prob::ScucRampLimits;
using ReserveLimits = prob::ScucReserveLimits;
using LinearReactiveCapability = prob::ScucReactiveLinear;
using BoundedReactiveCapability = prob::ScucReactiveBounded;
// None (`std::monostate`), linear or bounded.
using ReactiveCapability = prob::ScucReactiveCapability;
using EnergyCostBlock = prob::ScucEnergyCostBlock;
using ReserveCosts = prob::ScucReserveCosts;
using DevicePeriod = prob::ScucDevicePeriod;
using DeviceKind = prob::ScucDeviceKind;
using Device = prob::ScucDevice;
using Shunt = prob::ScucShunt;
using TransformerControl = prob::ScucTransformerControl;
using BranchSwitchingCost = prob::ScucBranchSwitchingCost;
using ActiveReserveZone = prob::ScucActiveReserveZone;
using ReactiveReserveZone = prob::ScucReactiveReserveZone;
using Contingency = prob::ScucContingency;
using ViolationCosts = prob::ScucViolationCosts;
using Inputs = prob::ScucInputs;
using Residuals = prob::Residuals;

// Tables of time rows (one per interval), one value per component.
using FloatTable = prob::ScucFloatSeries;
using FlagTable = prob::ScucStatusSeries;
using StepTable = prob::ScucStepSeries;

using NetworkOutputs = prob::ScucNetworkOutputs;
using DeviceOutputs = prob::ScucDeviceOutputs;

}  // namespace kelvane::py::scuc
