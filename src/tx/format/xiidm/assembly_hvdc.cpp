// HVDC links of the IIDM reader, with their converter stations.
#include "tx/format/xiidm/assembly_builder.h"

namespace kelvane::tx::xiidm_assembly {

namespace {

// The attributes the link reads of each converter station, found in one pass over the station's.
constexpr AttributeNames<7> k_station_names({"lossFactor", "voltageRegulatorOn", "powerFactor", "voltageSetpoint",
                                             "reactivePowerSetpoint", "q", "p"});
// Each enumerator is the position of its name in k_station_names, so the two lists must change
// together: power_factor is 2 because "powerFactor" stands third. A reordering of just one would
// still compile and hand a step the wrong attribute's text.
enum StationText : std::size_t { loss_factor, regulator_on, power_factor, voltage_setpoint, reactive_setpoint, stated_q, stated_p };
// The attributes the link reads of its own record.
constexpr AttributeNames<7> k_link_names({"converterStation1", "converterStation2", "convertersMode",
                                          "activePowerSetpoint", "maxP", "nominalV", "r"});
// Positions in k_link_names, bound to its order in the same way as the station's list above.
enum LinkText : std::size_t { station1_name, station2_name, converters_mode, power_setpoint, max_p, nominal_v, resistance };

// A required text found already: present and not empty, else the usual refusal.
CaseResult<std::string_view> required_text_from(std::string_view name, std::optional<std::string_view> text) {
  if (text && !text->empty()) return *text;
  return missing_text_attribute(name);
}

// A required boolean found already; an absent or refused text is read again for its usual refusal.
CaseResult<bool> required_bool_from(const AttributeMap& map, std::string_view name, std::optional<std::string_view> text) {
  // Just these four spellings are settled here. Any other text, "TRUE" for example, goes on to the
  // lookup by name, so `map` must be the record that `text` came from.
  if (text) {
    if (*text == "true" || *text == "1") return true;
    if (*text == "false" || *text == "0") return false;
  }
  return required_bool_attribute(map, name);
}

}  // namespace

// Turns one station into its typed record. `texts` must have been gathered from this same station
// with k_station_names, because it is indexed by StationText while the attribute map serves the
// same names beside it.
CaseResult<HvdcConverter> Builder::hvdc_converter(const XiidmEquipment& station,
                                                  std::span<const std::optional<std::string_view>, 7> texts) {
  // Never destroyed: a read may still be running while the process exits.
  static const core::ComponentType& converter_type =
      *new core::ComponentType(core::new_component_type("hvdc_converter").value());
  // Tested first, because the next statement builds the component id from this text.
  if (!core::is_bounded_identifier(station.id)) [[unlikely]] return unbounded_id_error(converter_type, station.id);
  // The kind and the zero loss factor are placeholders that the steps below replace. The optionals
  // stay empty unless a step fills them, so an LCC record has no regulator flag and a VSC record
  // has no power factor.
  HvdcConverter converter{core::bounded_component_id(converter_type, station.id), HvdcConverterKind::vsc, 0,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const Map& map = station.attributes;
  KEL_ASSIGN_OR_RETURN(converter.loss_factor_percent, required_number_from(map, "lossFactor", texts[loss_factor]));
  // Each kind demands one attribute of its own. A station that is not a VSC station is taken as
  // LCC and must state a power factor.
  if (station.kind == XiidmEquipmentKind::vsc_station) {
    converter.kind = HvdcConverterKind::vsc;
    KEL_ASSIGN_OR_RETURN(converter.voltage_regulator_on, required_bool_from(map, "voltageRegulatorOn", texts[regulator_on]));
  } else {
    converter.kind = HvdcConverterKind::lcc;
    KEL_ASSIGN_OR_RETURN(converter.power_factor, required_number_from(map, "powerFactor", texts[power_factor]));
  }
  // Kept as stated, in kV and Mvar, and left empty when absent; the link's own vf and vt are the
  // per-unit values.
  KEL_ASSIGN_OR_RETURN(converter.voltage_setpoint_kv, number_from(map, "voltageSetpoint", texts[voltage_setpoint]));
  KEL_ASSIGN_OR_RETURN(converter.reactive_power_setpoint_mvar,
                       number_from(map, "reactivePowerSetpoint", texts[reactive_setpoint]));
  if (station.children().regulating_terminal) {
    KEL_ASSIGN_OR_RETURN(converter.regulating_terminal, resolve_reference(*station.children().regulating_terminal));
  }
  return converter;
}

// Builds one link from its two stations, which must already be in `stations`. Two orders run side
// by side: converter1 and converter2 keep the record's sides, while from/to and the f/t quantities
// follow the power, from rectifier to inverter.
CaseResult<void> Builder::build_hvdc(const XiidmHvdcLine& line) {
  const Map& map = line.attributes;
  const std::array<std::optional<std::string_view>, 7> link_texts = gather_attributes(map, k_link_names);
  KEL_ASSIGN_OR_RETURN(const std::string_view name1, required_text_from("converterStation1", link_texts[station1_name]));
  KEL_ASSIGN_OR_RETURN(const std::string_view name2, required_text_from("converterStation2", link_texts[station2_name]));
  // Gives the station's bus number, whether it is connected, and a pointer to its record. The
  // pointer is followed until the end of the build, so the records must stay in place.
  const auto find_station = [&](std::string_view name) -> CaseResult<std::tuple<std::uint64_t, bool, const XiidmEquipment*>> {
    const auto found = stations.find(name);
    if (found == stations.end()) {
      return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " references missing converter station ", quoted(name)));
    }
    return found->second;
  };
  KEL_ASSIGN_OR_RETURN(const auto station1, find_station(name1));
  KEL_ASSIGN_OR_RETURN(const auto station2, find_station(name2));
  KEL_ASSIGN_OR_RETURN(const std::string_view mode, required_text_from("convertersMode", link_texts[converters_mode]));
  // Made where it stays (a refusal below gives up the whole read).
  Hvdc& link = hvdc.emplace_back();
  // Tells which side sends the power. With SIDE_1_INVERTER_SIDE_2_RECTIFIER it becomes false, so
  // station 2 turns into the `from` end and station 1 into the `to` end.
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
  KEL_ASSIGN_OR_RETURN(const std::optional<double> setpoint,
                       number_from(map, "activePowerSetpoint", link_texts[power_setpoint]));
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
  KEL_ASSIGN_OR_RETURN(const double max_p, required_number_from(map, "maxP", link_texts[max_p]));
  KEL_ASSIGN_OR_RETURN(const double nominal_v, required_number_from(map, "nominalV", link_texts[nominal_v]));
  KEL_ASSIGN_OR_RETURN(const double r, required_number_from(map, "r", link_texts[resistance]));
  // The direction comes from convertersMode alone, so a negative set point is refused rather than
  // read as reversed flow. The nominal voltage must be above zero because the resistive loss below
  // divides by it.
  if (p < 0 || max_p < 0 || nominal_v <= 0 || r < 0) {
    return xiidm_error(core::str_cat("HVDC line ", quoted(line.id),
                                     " has a negative power/resistance or nonpositive nominal voltage"));
  }
  const XiidmEquipment& rectifier_station = *std::get<2>(rectifier);
  const XiidmEquipment& inverter_station = *std::get<2>(inverter);
  // Each station's texts, found once for every step below (a link may name one station twice).
  using StationTexts = std::array<std::optional<std::string_view>, 7>;
  const StationTexts rectifier_texts = gather_attributes(rectifier_station.attributes, k_station_names);
  // The records' addresses are compared, so a link that names one station twice gathers its texts
  // once, and texts_of gives the same values for either end.
  const StationTexts inverter_texts = &inverter_station == &rectifier_station
                                          ? rectifier_texts
                                          : gather_attributes(inverter_station.attributes, k_station_names);
  const auto texts_of = [&](const XiidmEquipment& station) -> const StationTexts& {
    return &station == &rectifier_station ? rectifier_texts : inverter_texts;
  };
  KEL_ASSIGN_OR_RETURN(const double loss_rectifier,
                       required_number_from(rectifier_station.attributes, "lossFactor", rectifier_texts[loss_factor]));
  KEL_ASSIGN_OR_RETURN(const double loss_inverter,
                       required_number_from(inverter_station.attributes, "lossFactor", inverter_texts[loss_factor]));
  // loss0 is a constant worked out at the set point. With r 1 Ω, 100 kV and p 100 MW it is 1 MW,
  // yet at a maxP of 200 MW the I²R loss would be 4 MW. When maxP equals the set point, or r is
  // zero, there is no such gap to report.
  if (r != 0 && std::fabs(max_p - p) > k_epsilon) {
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("HVDC line ", quoted(line.id),
                                 " resistance is retained for XIIDM emission; its typed affine loss matches I²R loss at "
                                 "the active power setpoint only"));
  }
  // Returns the reactive power with its lower and upper limits. A stated `q` wins over the set
  // point, and zero stands in when both are absent. Without limits all three are the same number,
  // which pins the station to that value.
  const auto reactive = [&](const XiidmEquipment& station) -> CaseResult<std::array<double, 3>> {
    const StationTexts& texts = texts_of(station);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> q_stated, number_from(station.attributes, "q", texts[stated_q]));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> q_setpoint,
                         number_from(station.attributes, "reactivePowerSetpoint", texts[reactive_setpoint]));
    const double q = q_stated ? *q_stated : q_setpoint.value_or(0);
    if (!station.children().reactive_limits) return std::array<double, 3>{q, q, q};
    // The limits are evaluated at the station's own stated `p`, not at the link's set point; an
    // absent `p` counts as 0.
    KEL_ASSIGN_OR_RETURN(const double station_p, number_from_or(station.attributes, "p", texts[stated_p], 0));
    // Its label is spelled only for a refusal.
    KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range, reactive_range_of(station, "converter station", station_p));
    // The range can be read without a test: reactive_range_of gives an empty one only when the
    // station has no limits, and that case returned above.
    return std::array<double, 3>{q, range->minimum, range->maximum};
  };
  KEL_ASSIGN_OR_RETURN(const auto q_rectifier, reactive(rectifier_station));
  KEL_ASSIGN_OR_RETURN(const auto q_inverter, reactive(inverter_station));
  // Gives the per-unit voltage of one end, on the nominal voltage of the station's voltage level:
  // a set point of 404 kV at 400 kV nominal gives 1.01.
  const auto voltage = [&](const auto& side) -> CaseResult<double> {
    const XiidmEquipment& station = *std::get<2>(side);
    const StationTexts& texts = texts_of(station);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> v,
                         number_from(station.attributes, "voltageSetpoint", texts[voltage_setpoint]));
    if (station.kind != XiidmEquipmentKind::vsc_station) return v ? *v / nominal(*station.voltage_level) : 1.0;
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> regulating,
                         bool_from(station.attributes, "voltageRegulatorOn", texts[regulator_on]));
    // An absent regulator flag counts as regulating here; hvdc_converter, called further down, is
    // the step that demands the flag.
    if (v && *v > 0 && regulating.value_or(true)) return *v / nominal(*station.voltage_level);
    // A station that holds no voltage (it holds its reactive power; pypowsybl writes its unused
    // set point as 0) leaves its bus's voltage as it is.
    const std::uint64_t bus = std::get<0>(side);
    // Bus numbers start at 1, so bus 3 is element 2. Without calculated buses, or with a number
    // outside them, the voltage falls back to 1.0.
    if (calculated_buses != nullptr && bus >= 1 && bus <= calculated_buses->size()) return (*calculated_buses)[bus - 1].vm;
    return 1.0;
  };
  KEL_ASSIGN_OR_RETURN(link.vf, voltage(rectifier));
  KEL_ASSIGN_OR_RETURN(link.vt, voltage(inverter));
  KEL_ASSIGN_OR_RETURN(link.converter1, hvdc_converter(*std::get<2>(station1), texts_of(*std::get<2>(station1))));
  KEL_ASSIGN_OR_RETURN(link.converter2, hvdc_converter(*std::get<2>(station2), texts_of(*std::get<2>(station2))));
  link.from = std::get<0>(rectifier);
  link.to = std::get<0>(inverter);
  // One disconnected station is enough to take the whole link out of service.
  link.in_service = std::get<1>(station1) && std::get<1>(station2);
  // Example: r 2 Ω, 300 MW at 300 kV and two loss factors of 1 percent give loss0 = 2 MW and loss1
  // = 0.02, so pt = 300 - 2 - 6 = 292 MW. Both stations' percentages are applied to the power at
  // the rectifier.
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
  // The link never runs backwards in this view, since its ends were already ordered by direction;
  // its range therefore starts at zero.
  link.pmin = 0;
  link.pmax = max_p;
  link.resistance_ohm = r;
  link.nominal_voltage_kv = nominal_v;
  link.uid = line.id;
  return {};
}

}  // namespace kelvane::tx::xiidm_assembly
