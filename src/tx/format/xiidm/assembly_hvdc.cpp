// HVDC links of the IIDM reader, with their converter stations.
#include "tx/format/xiidm/assembly_builder.h"

namespace kelvane::tx::xiidm_assembly {

CaseResult<HvdcConverter> Builder::hvdc_converter(const XiidmEquipment& station) {
  HvdcConverter converter{unset_id(), HvdcConverterKind::vsc, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt};
  XIIDM_TRY(assign_id(converter.component, "hvdc_converter", station.id));
  const Map& map = station.attributes;
  KEL_ASSIGN_OR_RETURN(converter.loss_factor_percent, required_number_attribute(map, "lossFactor"));
  if (station.kind == XiidmEquipmentKind::vsc_station) {
    converter.kind = HvdcConverterKind::vsc;
    KEL_ASSIGN_OR_RETURN(converter.voltage_regulator_on, required_bool_attribute(map, "voltageRegulatorOn"));
  } else {
    converter.kind = HvdcConverterKind::lcc;
    KEL_ASSIGN_OR_RETURN(converter.power_factor, required_number_attribute(map, "powerFactor"));
  }
  KEL_ASSIGN_OR_RETURN(converter.voltage_setpoint_kv, optional_number_attribute(map, "voltageSetpoint"));
  KEL_ASSIGN_OR_RETURN(converter.reactive_power_setpoint_mvar, optional_number_attribute(map, "reactivePowerSetpoint"));
  if (station.children().regulating_terminal) {
    KEL_ASSIGN_OR_RETURN(converter.regulating_terminal, resolve_reference(*station.children().regulating_terminal));
  }
  return converter;
}

CaseResult<void> Builder::build_hvdc(const XiidmHvdcLine& line) {
  const Map& map = line.attributes;
  KEL_ASSIGN_OR_RETURN(const std::string name1, required_text_attribute(map, "converterStation1"));
  KEL_ASSIGN_OR_RETURN(const std::string name2, required_text_attribute(map, "converterStation2"));
  const auto find_station = [&](const std::string& name) -> CaseResult<std::tuple<std::uint64_t, bool, const XiidmEquipment*>> {
    const auto found = stations.find(name);
    if (found == stations.end()) {
      return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " references missing converter station ", quoted(name)));
    }
    return found->second;
  };
  KEL_ASSIGN_OR_RETURN(const auto station1, find_station(name1));
  KEL_ASSIGN_OR_RETURN(const auto station2, find_station(name2));
  KEL_ASSIGN_OR_RETURN(const std::string mode, required_text_attribute(map, "convertersMode"));
  Hvdc link;
  bool one_rectifies = true;
  if (mode == "SIDE_1_RECTIFIER_SIDE_2_INVERTER") {
    link.converters_mode = HvdcConvertersMode::side1_rectifier_side2_inverter;
  } else if (mode == "SIDE_1_INVERTER_SIDE_2_RECTIFIER") {
    link.converters_mode = HvdcConvertersMode::side1_inverter_side2_rectifier;
    one_rectifies = false;
  } else {
    return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " has unknown convertersMode ", quoted(mode)));
  }
  const auto& rectifier = one_rectifies ? station1 : station2;
  const auto& inverter = one_rectifies ? station2 : station1;
  KEL_ASSIGN_OR_RETURN(const std::optional<double> setpoint, optional_number_attribute(map, "activePowerSetpoint"));
  double p = 0;
  if (setpoint) {
    p = *setpoint;
  } else if (doc.equipment_mode()) {
    record_finding(findings, k_read_xiidm_value_defaulted,
                   core::str_cat("XIIDM equipment-mode HVDC line ", quoted(line.id),
                                 " has no `activePowerSetpoint`; the balanced calculation view uses 0"));
  } else {
    return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " is missing required numeric attribute `activePowerSetpoint`"));
  }
  KEL_ASSIGN_OR_RETURN(const double max_p, required_number_attribute(map, "maxP"));
  KEL_ASSIGN_OR_RETURN(const double nominal_v, required_number_attribute(map, "nominalV"));
  KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
  if (p < 0 || max_p < 0 || nominal_v <= 0 || r < 0) {
    return xiidm_error(core::str_cat("HVDC line ", quoted(line.id),
                                     " has a negative power/resistance or nonpositive nominal voltage"));
  }
  const XiidmEquipment& rectifier_station = *std::get<2>(rectifier);
  const XiidmEquipment& inverter_station = *std::get<2>(inverter);
  KEL_ASSIGN_OR_RETURN(const double loss_rectifier, required_number_attribute(rectifier_station.attributes, "lossFactor"));
  KEL_ASSIGN_OR_RETURN(const double loss_inverter, required_number_attribute(inverter_station.attributes, "lossFactor"));
  if (r != 0 && std::fabs(max_p - p) > k_epsilon) {
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("HVDC line ", quoted(line.id),
                                 " resistance is retained for XIIDM emission; its typed affine loss matches I²R loss at "
                                 "the active power setpoint only"));
  }
  const auto reactive = [&](const XiidmEquipment& station) -> CaseResult<std::array<double, 3>> {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> q_stated, optional_number_attribute(station.attributes, "q"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> q_setpoint,
                         optional_number_attribute(station.attributes, "reactivePowerSetpoint"));
    const double q = q_stated ? *q_stated : q_setpoint.value_or(0);
    if (!station.children().reactive_limits) return std::array<double, 3>{q, q, q};
    KEL_ASSIGN_OR_RETURN(const double station_p, number_attribute_or(station.attributes, "p", 0));
    KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range,
                         reactive_range(station, core::str_cat("converter station ", quoted(station.id)), station_p));
    return std::array<double, 3>{q, range->minimum, range->maximum};
  };
  KEL_ASSIGN_OR_RETURN(const auto q_rectifier, reactive(rectifier_station));
  KEL_ASSIGN_OR_RETURN(const auto q_inverter, reactive(inverter_station));
  const auto voltage = [&](const auto& side) -> CaseResult<double> {
    const XiidmEquipment& station = *std::get<2>(side);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> v, optional_number_attribute(station.attributes, "voltageSetpoint"));
    if (station.kind != XiidmEquipmentKind::vsc_station) return v ? *v / nominal(*station.voltage_level) : 1.0;
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> regulating,
                         optional_bool_attribute(station.attributes, "voltageRegulatorOn"));
    if (v && *v > 0 && regulating.value_or(true)) return *v / nominal(*station.voltage_level);
    // A station that holds no voltage (it holds its reactive power; pypowsybl writes its unused
    // set point as 0) leaves its bus's voltage as it is.
    const std::uint64_t bus = std::get<0>(side);
    if (calculated_buses != nullptr && bus >= 1 && bus <= calculated_buses->size()) return (*calculated_buses)[bus - 1].vm;
    return 1.0;
  };
  KEL_ASSIGN_OR_RETURN(link.vf, voltage(rectifier));
  KEL_ASSIGN_OR_RETURN(link.vt, voltage(inverter));
  KEL_ASSIGN_OR_RETURN(link.converter1, hvdc_converter(*std::get<2>(station1)));
  KEL_ASSIGN_OR_RETURN(link.converter2, hvdc_converter(*std::get<2>(station2)));
  link.from = std::get<0>(rectifier);
  link.to = std::get<0>(inverter);
  link.in_service = std::get<1>(station1) && std::get<1>(station2);
  link.loss0 = r * (p / nominal_v) * (p / nominal_v);
  link.loss1 = (loss_rectifier + loss_inverter) / 100;
  link.pf = p;
  link.pt = p - link.loss0 - p * link.loss1;
  link.qf = q_rectifier[0];
  link.qminf = q_rectifier[1];
  link.qmaxf = q_rectifier[2];
  link.qt = q_inverter[0];
  link.qmint = q_inverter[1];
  link.qmaxt = q_inverter[2];
  link.pmin = 0;
  link.pmax = max_p;
  link.resistance_ohm = r;
  link.nominal_voltage_kv = nominal_v;
  link.uid = line.id;
  hvdc.push_back(std::move(link));
  return {};
}

}  // namespace kelvane::tx::xiidm_assembly
