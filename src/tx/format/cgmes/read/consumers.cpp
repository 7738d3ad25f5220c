// Energy consumers as loads: the demand of the steady-state hypothesis (with its state-variable
// fallback) and the voltage model of the consumer's load response characteristic.
#include "tx/format/cgmes/read/consumers.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// Turns consumers, and after them energy sources and asynchronous machines, into loads. Both
// passes take the bus from the equipment's first terminal, skip the object with a finding when
// there is none, then read demand and service status. Only consumers get a voltage model: their
// response characteristic is read as exponents or as constant power, current and impedance shares,
// which are normalised and multiplied by the demand. The order of classes here, then of objects
// within a class, is the order of the loads returned. A value that cannot be read ends the whole
// mapping with its error.
constexpr std::string_view k_consumer_classes[] = {"EnergyConsumer", "ConformLoad", "NonConformLoad",
                                                   "StationSupply"};

// Injections that are neither consumers nor synchronous machines, read as loads: the power they
// state is in the load sign (a source's generation is a negative load).
struct InjectionClass {
  std::string_view name;
  // Full property names, because the prefix of the property can differ from the class name: an
  // AsynchronousMachine states its power as RotatingMachine.p.
  std::string_view p;
  std::string_view q;
  // Appended directly after the reactive property name in the finding, hence the leading space or
  // punctuation each text has to bring.
  std::string_view note;
};

constexpr InjectionClass k_injection_classes[] = {
    {"EnergySource", "EnergySource.activePower", "EnergySource.reactivePower",
     " (load sign: a source that generates is a negative load); its source impedance and voltage are not "
     "represented"},
    {"AsynchronousMachine", "RotatingMachine.p", "RotatingMachine.q",
     " (load sign: a motor is a positive load); its machine data are not represented"},
};

// Constant power, current and impedance shares.
using ShareTriple = std::array<double, 3>;

// The order is power, current, impedance, as in ShareTriple. response_model unpacks the triple by
// position, so a reordering here would silently swap the parts of the load.
constexpr std::array<std::string_view, 3> k_active_shares = {"pConstantPower", "pConstantCurrent",
                                                             "pConstantImpedance"};
constexpr std::array<std::string_view, 3> k_reactive_shares = {"qConstantPower", "qConstantCurrent",
                                                               "qConstantImpedance"};

// Shares this close to constant power make a constant-power model.
constexpr double k_share_tolerance = 1e-12;

// The shares of one triple read in order and normalised; nothing from the first absent share on,
// or when they cannot be normalised.
CaseResult<std::optional<ShareTriple>> applied_shares(const CgmesReaderContext& context,
                                                      std::string_view characteristic,
                                                      const std::array<std::string_view, 3>& names,
                                                      std::string_view label) {
  ShareTriple shares{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> share,
                         read_response_share(context.store, characteristic, names[i]));
    if (!share) return std::optional<ShareTriple>{};
    shares[i] = *share;
  }
  return normalize_response_shares(shares, label, characteristic, context.findings);
}

// The voltage model of a load with resolved demand p and q from its characteristic; nothing when
// the characteristic's shares cannot be applied.
CaseResult<std::optional<LoadVoltageModel>> response_model(const CgmesReaderContext& context,
                                                           std::string_view characteristic, double p, double q) {
  const CgmesObjectStore& store = context.store;
  using Model = std::optional<LoadVoltageModel>;
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> exponential,
                       read_boolean(store, characteristic, "LoadResponseCharacteristic.exponentModel"));
  // An absent flag and a stated false both go on to the share form; only a stated true selects the
  // exponents.
  if (exponential == true) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> gamma_p,
                         read_number(store, characteristic, "LoadResponseCharacteristic.pVoltageExponent"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> gamma_q,
                         read_number(store, characteristic, "LoadResponseCharacteristic.qVoltageExponent"));
    // A missing exponent counts as zero, and a zero exponent means no dependence on voltage. With
    // both at zero the load is therefore plain constant power.
    if (gamma_p.value_or(0.0) == 0.0 && gamma_q.value_or(0.0) == 0.0) return Model{ConstantPowerLoadModel{}};
    return Model{ExponentialLoadModel{p, q, std::nullopt, gamma_p.value_or(0.0), gamma_q.value_or(0.0)}};
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<ShareTriple> active_shares,
                       applied_shares(context, characteristic, k_active_shares, "active power"));
  // An empty model is not an error: the load keeps its demand and has no voltage model. The
  // reactive shares are not read in this case.
  if (!active_shares) return Model{};
  KEL_ASSIGN_OR_RETURN(const std::optional<ShareTriple> reactive_shares,
                       applied_shares(context, characteristic, k_reactive_shares, "reactive power"));
  if (!reactive_shares) return Model{};
  const auto [pp, pi, pz] = *active_shares;
  const auto [qp, qi, qz] = *reactive_shares;
  // All six shares are tested, since a power share of one does not settle the others: 1, 0.5 and
  // -0.5 also sum to one but depend on voltage.
  if (std::abs(pp - 1.0) <= k_share_tolerance && std::abs(pi) <= k_share_tolerance &&
      std::abs(pz) <= k_share_tolerance && std::abs(qp - 1.0) <= k_share_tolerance &&
      std::abs(qi) <= k_share_tolerance && std::abs(qz) <= k_share_tolerance) {
    return Model{ConstantPowerLoadModel{}};
  }
  ZipLoadModel zip;
  // The shares sum to one by now, so the three parts add up to the demand again. With p = 10 and
  // shares 0.5, 0.3 and 0.2 the active parts are 5, 3 and 2.
  zip.p_constant_power = pp * p;
  zip.p_constant_current = pi * p;
  zip.p_constant_impedance = pz * p;
  zip.q_constant_power = qp * q;
  zip.q_constant_current = qi * q;
  zip.q_constant_impedance = qz * q;
  return Model{zip};
}

}  // namespace

CaseResult<std::optional<double>> read_response_share(const CgmesObjectStore& store, std::string_view characteristic,
                                                      std::string_view share) {
  return read_number(store, characteristic, core::str_cat("LoadResponseCharacteristic.", share));
}

std::optional<std::array<double, 3>> normalize_response_shares(const std::array<double, 3>& shares,
                                                               std::string_view label,
                                                               std::string_view characteristic,
                                                               CgmesFindings& findings) {
  const double sum = (shares[0] + shares[1]) + shares[2];
  // This has to precede the division below. The magnitude is tested, so shares that cancel each
  // other, such as 1, -1 and 0, are refused as well as three zeros.
  if (std::abs(sum) <= std::numeric_limits<double>::epsilon()) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("LoadResponseCharacteristic `", characteristic, "` has ", label,
                               " coefficients that sum to zero and was not applied"));
    return std::nullopt;
  }
  // The tolerance decides only whether a note is written; the division happens either way. Shares
  // of 50, 30 and 20 sum to 100, are noted and become 0.5, 0.3 and 0.2.
  if (std::abs(sum - 1.0) > 1e-9) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat("LoadResponseCharacteristic `", characteristic, "` has ", label,
                               " coefficients that sum to ", cgmes_number_text(sum), "; they were normalized to one"));
  }
  return std::array<double, 3>{shares[0] / sum, shares[1] / sum, shares[2] / sum};
}

CaseResult<std::vector<Load>> map_energy_consumers(const CgmesReaderContext& context) {
  const CgmesObjectStore& store = context.store;
  std::vector<Load> loads;
  for (const std::string_view class_name : k_consumer_classes) {
    for (const std::size_t position : objects_of_class(store, class_name)) {
      const std::string_view consumer = store.objects()[position].identity;
      // The bus is looked up before any value is read, so a skipped consumer adds no finding about
      // its demand.
      const std::optional<std::uint64_t> bus = terminal_bus(context, consumer, 0);
      if (!bus) {
        context.findings.add(*context.findings.record_unmapped_code,
                             core::str_cat(class_name, " ", object_name(store, consumer),
                                           ": no terminal on a topological node; skipped"));
        continue;
      }
      Load load;
      load.bus = *bus;
      // One prefix serves all four classes, as the derived ones carry their demand as
      // EnergyConsumer.p and EnergyConsumer.q. Findings about the demand therefore say
      // EnergyConsumer for a ConformLoad too.
      KEL_ASSIGN_OR_RETURN(const auto demand, read_injection_pq(context, consumer, "EnergyConsumer"));
      load.p = demand.first;
      load.q = demand.second;
      // Only a reference names a characteristic; a literal stays unconsumed.
      const std::optional<PropertyHit> response = find_property(store, consumer, "EnergyConsumer.LoadResponse");
      if (response && response->value->is_reference()) {
        mark_consumed(store, response->object, response->property);
        // The demand must already be in the load, because the exponential and share models are
        // built from p and q.
        KEL_ASSIGN_OR_RETURN(load.voltage_model, response_model(context, response->value->text, load.p, load.q));
      }
      KEL_ASSIGN_OR_RETURN(load.in_service, equipment_in_service(context, consumer));
      load.uid = std::string(consumer);
      loads.push_back(std::move(load));
    }
  }
  for (const InjectionClass& injection_class : k_injection_classes) {
    // Counts only objects that became loads, so the single note per class leaves out those skipped
    // for want of a bus.
    std::size_t mapped = 0;
    for (const std::size_t position : objects_of_class(store, injection_class.name)) {
      const std::string_view injection = store.objects()[position].identity;
      const std::optional<std::uint64_t> bus = terminal_bus(context, injection, 0);
      if (!bus) {
        context.findings.add(*context.findings.record_unmapped_code,
                             core::str_cat(injection_class.name, " ", object_name(store, injection),
                                           ": no terminal on a topological node; skipped"));
        continue;
      }
      Load load;
      load.bus = *bus;
      // The class name passed here only labels the findings; the values come from the two property
      // names that follow it.
      KEL_ASSIGN_OR_RETURN(const auto power, read_injection_values(context, injection, injection_class.name,
                                                                   injection_class.p, injection_class.q));
      // The sign is kept as stated: a source with an active power of -50 becomes a load of -50 MW,
      // which is generation.
      load.p = power.first;
      load.q = power.second;
      KEL_ASSIGN_OR_RETURN(load.in_service, equipment_in_service(context, injection));
      load.uid = std::string(injection);
      loads.push_back(std::move(load));
      ++mapped;
    }
    if (mapped > 0) {
      context.findings.add(k_read_cgmes_value_approximated,
                           core::str_cat(mapped, " ", injection_class.name, " object(s) mapped to loads of their ",
                                         injection_class.p, " and ", injection_class.q, injection_class.note));
    }
  }
  return loads;
}

}  // namespace kelvane::tx
