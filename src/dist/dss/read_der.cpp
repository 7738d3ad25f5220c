// Typed OpenDSS passes of PV systems, XY curves and inverter controls.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/untyped.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

namespace {

std::optional<double> evaluated(DssReadContext& context, PropertyView& view, std::string_view property,
                                std::string_view kept) {
  return read_number(context, view, view.get(property), kept);
}

std::optional<double> evaluated(DssReadContext& context, PropertyView& view, std::string_view property, double kept) {
  return read_number(context, view, view.get(property), kept);
}

// Removes one entry from record extras.
void erase_extra(Extras& extras, std::string_view key) {
  if (!extras.find(key)) return;
  DssExtras entries;
  const core::json::Value object = extras.object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.member_name(i) == key) continue;
    entries.insert_or_assign(object.member_name(i), DssExtraItem::copy(object.member_value(i)));
  }
  extras = record_extras(entries);
}

// Sets one number in record extras.
void set_extra_number(Extras& extras, std::string_view key, double value) {
  DssExtras entries;
  const core::json::Value object = extras.object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    entries.insert_or_assign(object.member_name(i), DssExtraItem::copy(object.member_value(i)));
  }
  entries.insert_or_assign(key, DssExtraItem::number(value));
  extras = record_extras(entries);
}

// A number held in extras as a JSON number or as text reading as a plain decimal.
std::optional<double> der_extra_number(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_string()) return parse_dss_plain_number(value->as_string());
  return std::nullopt;
}

// The resource a DER list entry names: the text after its first "." compared ignoring case.
DistIbr* find_ibr(MulticonductorNetworkTables& network, const FoldedNameIndex& ibrs, std::string_view entry) {
  if (const std::size_t dot = entry.find('.'); dot != std::string_view::npos) entry.remove_prefix(dot + 1);
  const std::optional<std::size_t> found = ibrs.find(entry);
  return found ? &network.ibrs[*found] : nullptr;
}

std::optional<double> any_der_has_extra(MulticonductorNetworkTables& network, const FoldedNameIndex& ibrs,
                                        const std::vector<std::string>& ders, std::string_view key) {
  for (const std::string& entry : ders) {
    if (const DistIbr* ibr = find_ibr(network, ibrs, entry)) {
      if (const auto value = der_extra_number(ibr->extras, key)) return value;
    }
  }
  return std::nullopt;
}

std::optional<double> der_rated_voltage(MulticonductorNetworkTables& network, const FoldedNameIndex& ibrs,
                                        const std::vector<std::string>& ders) {
  if (ders.empty()) return std::nullopt;
  const DistIbr* ibr = find_ibr(network, ibrs, ders.front());
  if (ibr == nullptr) return std::nullopt;
  const auto kv = der_extra_number(ibr->extras, "kv");
  double volts = kv ? *kv * 1000.0 : 12470.0;
  if (ibr->topology == DistIbrTopology::four_leg) volts /= std::sqrt(3.0);
  return volts;
}

// OpenDSS keeps an inverter off while its panel gives less than `%cutout` of its kVA and starts
// it once the panel reaches `%cutin` (both 20 by default): a snapshot below either may deliver
// nothing, which the resource's ratings cannot say. Neither value is consulted: both stay in extras.
void report_inverter_cut_off(DssReadContext& context, const PropertyView& view, std::string_view name, double panel,
                             double kva) {
  const auto percent = [&](std::string_view property) {
    const RawProperty* written = view.peek(property);
    if (written == nullptr) return 20.0;
    const DssNumber number = eval_dss_number(written->value, written->quoted, context.variables);
    return number.ok() ? number.value : 20.0;
  };
  const double cut_in = percent("%cutin");
  const double cut_out = percent("%cutout");
  const double threshold = std::max(cut_in, cut_out) / 100.0 * kva;
  if (!(panel < threshold)) return;
  add_finding(context, core::new_diagnostic(
      k_read_dss_value_unsupported,
      str_cat("pvsystem ", name, ": its panel's ", plain(panel), " kW is below the inverter's cut-in or cut-out (",
              plain(cut_in), " % / ", plain(cut_out), " % of ", plain(kva),
              " kVA), where OpenDSS may keep the inverter off; read as in service with that power")));
}

void read_pv_systems(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  for (const RawObject* each : script.of("pvsystem")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto counted = read_count_property(context, view, view.get("phases"), 3);
    if (!counted) mark_defaulted(context, "pvsystem", name, "phases");
    const std::size_t p = counted.value_or(3);
    if (p == 0) {
      keep_untyped(context, network, object,
                   str_cat("pvsystem ", name, ": nonpositive `phases` value is not typed; kept untyped"));
      continue;
    }
    bool delta = false;
    if (const RawProperty* conn = view.get("conn")) delta = names_delta(conn->value);
    const RawProperty* bus1 = view.get("bus1");
    const BusSpec spec = read_bus_spec(context, view, bus1 ? std::string_view{bus1->value} : std::string_view{});
    const std::size_t positions = (delta && p == 3) ? 3 : p + 1;
    const double kv = numeric_property_or_default(context, view, "kv", "pvsystem", name, 12.47);
    const double irradiance = numeric_property_or_default(context, view, "irradiance", "pvsystem", name, 1.0);
    const double pmpp = numeric_property_or_default(context, view, "pmpp", "pvsystem", name, 500.0);
    double pct = 100.0;
    if (const auto percent = evaluated(context, view, "%pmpp", "100")) pct = *percent;
    // OpenDSS rates the inverter at 500 kVA until `kVA` says otherwise, whatever the panel's Pmpp.
    constexpr double kva_default = 500.0;
    const double kva = evaluated(context, view, "kva", kva_default).value_or(kva_default);
    const double share = 1000.0 / static_cast<double>(p);
    const double q_max = evaluated(context, view, "kvarmax", kva).value_or(kva) * share;
    const auto kvarmaxabs = evaluated(context, view, "kvarmaxabs", "the negated kvarmax");
    const double q_min = kvarmaxabs ? *kvarmaxabs * -share : -q_max;
    const auto pf = evaluated(context, view, "pf", "no power-factor control");

    DistIbr ibr;
    ibr.name = name;
    ibr.bus = spec.name;
    ibr.terminal_map = build_terminal_map(context, spec, p, positions, positions);
    ibr.topology = p == 1 ? DistIbrTopology::single_phase
                          : (delta ? DistIbrTopology::three_leg : DistIbrTopology::four_leg);
    ibr.prime_mover = DistPrimeMover::pv;
    ibr.s_max = FloatList(p, kva * share);
    // The panel gives irradiance x Pmpp, and `%Pmpp` caps what the inverter takes of it.
    const double panel = irradiance * pmpp;
    ibr.p_avail = std::min(panel, pmpp * pct / 100.0) * 1000.0;
    report_inverter_cut_off(context, view, name, panel, kva);
    // OpenDSS scales the output by the inverter's efficiency curve and the panel's power by its
    // power-temperature curve; neither has a place in the resource, and both stay in extras.
    for (std::string_view curve : {"effcurve", "p-tcurve"}) {
      if (const RawProperty* written = view.peek(curve); written != nullptr && !written->value.empty()) {
        add_finding(context, core::new_diagnostic(
            k_read_dss_retained_source_only,
            str_cat("pvsystem ", name, ": OpenDSS scales its output by the curve `", curve, "` names (`",
                    written->value, "`); p_avail leaves it out and the name is kept in extras")));
      }
    }
    ibr.p_min = FloatList(p, 0.0);
    ibr.p_max = FloatList(p, pmpp * pct / 100.0 * share);
    ibr.q_max = FloatList(p, q_max);
    ibr.q_min = FloatList(p, q_min);
    // OpenDSS takes a PV system model of 1 to 3 alone (a `mode=` is its `model`): any other number
    // it refuses, its compile stopping there, and the system keeps the model it had.
    std::int64_t model = 1;
    const RawProperty* refused_model = nullptr;
    for (const RawProperty& property : object.properties) {
      if (!property.name || *property.name != "model") continue;
      if (const std::optional<StatedModel> stated = stated_model(context, &property, 1, 3)) {
        if (!stated->refused) model = stated->model;
        if (stated->refused && refused_model == nullptr) refused_model = &property;
      }
    }
    if (refused_model != nullptr) {
      report_refused_model(context, *refused_model, "pvsystem", name, 1, 3, str_cat("model ", model));
    }
    DssExtras& extras = context.element_extras;
    view.extras_into(extras);
    if (refused_model != nullptr) {
      if (model == 1) {
        extras.erase("model");
      } else {
        extras.insert_or_assign_text("model", std::to_string(model));
      }
    }
    retain_kv_phases_conn(context.variables, view, extras, kv, p);
    extras.erase("conn");
    // A panel rated otherwise than the power it gives (a cap below Pmpp, an irradiance other than
    // 1) keeps its stated rating: a control whose axis is in per unit of Pmpp reads Pmpp itself.
    if ((pct != 100.0 || irradiance != 1.0) && std::isfinite(pmpp) && std::isfinite(pct) && std::isfinite(irradiance)) {
      extras.insert_or_assign("%pmpp", DssExtraItem::number(pct));
      extras.insert_or_assign("irradiance", DssExtraItem::number(irradiance));
      extras.insert_or_assign("pmpp", DssExtraItem::number(pmpp));
    }
    ibr.extras = record_element_extras(context, view);
    if (pf) {
      DistControlProfile profile;
      profile.name = str_cat(name, "_pf");
      profile.power_factor = PowerFactorControl{*pf};
      ibr.control_profile = profile.name;
      network.control_profiles.push_back(std::move(profile));
    }
    network.ibrs.push_back(std::move(ibr));
  }
}

using CurveTable = std::map<std::string, std::pair<FloatList, FloatList>, std::less<>>;

void read_curves(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                 CurveTable& curves) {
  for (const RawObject* each : script.of("xycurve")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const auto list = [&](std::string_view property) -> std::optional<FloatList> {
      const RawProperty* written = view.get(property);
      if (written == nullptr) return std::nullopt;
      DssListResult values = parse_dss_matrix_value(written->value, context.variables);
      if (!values.ok()) return std::nullopt;
      return std::move(values.values);
    };
    auto x = list("xarray");
    auto y = list("yarray");
    if (x && y && !x->empty() && !y->empty()) {
      curves.insert_or_assign(dss_fold(object.name), std::pair{std::move(*x), std::move(*y)});
    } else {
      keep_untyped(context, network, object, str_cat("xycurve ", object.name, ": xarray/yarray are incomplete; kept untyped"));
    }
  }
}

// The entries of a DER list: outer brackets dropped, split at white space and commas.
std::vector<std::string> der_list(std::string_view text) {
  while (!text.empty() && std::string_view{"()[]"}.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && std::string_view{"()[]"}.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  std::vector<std::string> entries;
  std::string piece;
  std::size_t at = 0;
  const auto flush = [&] {
    if (!piece.empty()) entries.push_back(std::move(piece));
    piece.clear();
  };
  while (at < text.size()) {
    if (text[at] == ',') {
      flush();
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    const std::string_view trimmed = trim_dss_space_start(rest);
    if (trimmed.size() != rest.size()) {
      flush();
      at += rest.size() - trimmed.size();
      continue;
    }
    piece += text[at++];
  }
  flush();
  return entries;
}

void read_inverter_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network,
                            const CurveTable& curves, std::set<std::string, std::less<>>& taken_curves) {
  if (script.of("invcontrol").empty()) return;
  // The typed resources are all read by now: one index serves every DER list.
  const FoldedNameIndex ibrs{network.ibrs};
  // The resources' own power-factor profiles, read with them.
  const FoldedNameIndex own_profiles{network.control_profiles};
  std::map<std::string, const RawObject*, std::less<>> curve_objects;
  for (const RawObject* curve : script.of("xycurve")) curve_objects.insert_or_assign(dss_fold(curve->name), curve);
  for (const RawObject* each : script.of("invcontrol")) {
    const RawObject& object = *each;
    PropertyView view{object};
    const std::string_view name = object.name;
    const auto text_of = [&view](std::string_view property) {
      const RawProperty* written = view.get(property);
      return written ? std::string{written->value} : std::string{};
    };
    std::vector<std::string> ders = der_list(text_of("derlist"));
    // A control that lists no element controls every PV system of the circuit.
    if (ders.empty()) {
      for (const DistIbr& ibr : network.ibrs) ders.push_back(str_cat("pvsystem.", ibr.name));
    }
    const std::string mode = dss_fold(text_of("mode"));
    const std::string combimode = dss_fold(text_of("combimode"));
    const std::string monitored = dss_fold(text_of("monvoltagecalc"));
    const DistVoltageReference reference = monitored.find("avg") != std::string::npos
                                               ? DistVoltageReference::pg_averaged
                                               : DistVoltageReference::pg_per_phase;
    DistControlProfile profile;
    profile.name = name;
    // The curves the typed control stands for, by folded name.
    std::vector<std::string> typed_curves;
    if (mode.find("voltvar") != std::string::npos || combimode.find("vv") != std::string::npos) {
      const RawProperty* curve_name = view.get("vvc_curve1");
      const auto curve = curve_name ? curves.find(dss_fold(curve_name->value)) : curves.end();
      if (curve != curves.end()) {
        const auto& [x, y] = curve->second;
        const auto rated = der_rated_voltage(network, ibrs, ders);
        if (!rated) {
          add_finding(context, core::new_diagnostic(
              k_read_dss_value_defaulted,
              str_cat("invcontrol ", name, ": no rated voltage found for vvc_curve1; using 1 pu as 1 V")));
        }
        const double volts = rated.value_or(1.0);
        VoltVarControl volt_var;
        volt_var.voltage_reference = reference;
        for (double value : x) volt_var.breakpoints.push_back(value * volts);
        volt_var.q_limits = y.size() >= 4 ? FloatList{y[3], y[0]} : y;
        volt_var.q_unit = VoltVarQUnit::va_fraction;
        // OpenDSS takes the reactive power available as the reference unless the control names
        // VARMAX (matched on the letters written, as it matches option names).
        const std::string q_ref = dss_fold(text_of("refreactivepower"));
        volt_var.q_ref = q_ref.size() > 3 && std::string_view{"varmax"}.starts_with(q_ref) ? VoltVarQRef::var_max
                                                                                           : VoltVarQRef::var_available;
        const auto own_min = evaluated(context, view, "%pminnovars", "no threshold");
        const auto own_max = evaluated(context, view, "%pminkvarmax", "no threshold");
        const auto der_min = any_der_has_extra(network, ibrs, ders, "%pminnovars");
        const auto der_max = any_der_has_extra(network, ibrs, ders, "%pminkvarmax");
        volt_var.p_min_for_q = der_min ? der_min : own_min;
        volt_var.p_min_for_q_max = der_max ? der_max : own_max;
        profile.volt_var = std::move(volt_var);
        typed_curves.push_back(curve->first);
      }
    }
    if (mode.find("voltwatt") != std::string::npos || combimode.find("vw") != std::string::npos) {
      const RawProperty* curve_name = view.get("voltwatt_curve");
      const auto curve = curve_name ? curves.find(dss_fold(curve_name->value)) : curves.end();
      if (curve != curves.end()) {
        const auto& [x, y] = curve->second;
        const double volts = der_rated_voltage(network, ibrs, ders).value_or(1.0);
        VoltWattControl volt_watt;
        volt_watt.voltage_reference = reference;
        for (double value : x) volt_watt.breakpoints.push_back(value * volts);
        volt_watt.p_limits = y.size() >= 2 ? FloatList{y[1], y[0]} : FloatList{y[0]};
        volt_watt.p_unit = VoltWattPUnit::va_fraction;
        const std::string axis = core::ascii_upper(text_of("voltwattyaxis"));
        volt_watt.p_ref = axis.find("PAVAILABLE") != std::string::npos ? VoltWattPRef::p_available
                          : axis.find("PMPP") != std::string::npos     ? VoltWattPRef::p_max
                                                                       : VoltWattPRef::s_max;
        profile.volt_watt = std::move(volt_watt);
        typed_curves.push_back(curve->first);
      }
    }
    if (!profile.volt_var && !profile.volt_watt) {
      keep_untyped(context, network, object, str_cat("invcontrol ", name, ": control mode is not typed; kept untyped"));
      continue;
    }
    // The control and its curves as written, which an OpenDSS write gives back whole.
    std::vector<UntypedObject> kept{untyped_object_from_raw(object)};
    for (const std::string& curve : typed_curves) {
      taken_curves.insert(curve);
      if (const auto found = curve_objects.find(curve); found != curve_objects.end()) {
        kept.push_back(untyped_object_from_raw(*found->second));
      }
    }
    DssExtras kept_extras;
    kept_extras.insert_or_assign(k_dss_kept_objects_key, DssExtraItem::copy(kept_objects_tree(kept).root()));
    profile.extras = record_extras(kept_extras);
    for (const std::string& entry : ders) {
      DistIbr* ibr = find_ibr(network, ibrs, entry);
      if (ibr == nullptr) {
        add_finding(context, core::new_diagnostic(
            k_read_dss_reference_dropped,
            str_cat("invcontrol ", name, ": DER `", entry, "` does not match a typed PVSystem")));
        continue;
      }
      // The resource's own power factor stays with it, as written, when the control takes its place.
      if (ibr->control_profile) {
        const std::optional<std::size_t> own = own_profiles.find(*ibr->control_profile);
        if (own && network.control_profiles[*own].power_factor) {
          set_extra_number(ibr->extras, "pf", network.control_profiles[*own].power_factor->pf);
        }
      }
      ibr->control_profile = name;
      if (profile.volt_var) {
        erase_extra(ibr->extras, "%pminnovars");
        erase_extra(ibr->extras, "%pminkvarmax");
      }
    }
    network.control_profiles.push_back(std::move(profile));
  }
}

}  // namespace

void read_dss_controls(const ScriptClasses& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  if (!script.has("pvsystem") && !script.has("xycurve") && !script.has("invcontrol")) return;
  CurveTable curves;
  read_pv_systems(script, context, network);
  read_curves(script, context, network, curves);
  // A curve no typed inverter control takes as its volt-var or volt-watt curve is kept as written:
  // other objects (storage efficiency, PVSystem power-temperature, controls kept untyped) name
  // curves too.
  std::set<std::string, std::less<>> controlled;
  read_inverter_controls(script, context, network, curves, controlled);
  // What the kept controls stand for, once every control has taken its resources.
  const std::vector<std::string> signatures = control_profile_signatures(network);
  for (std::size_t i = 0; i < network.control_profiles.size(); ++i) {
    DistControlProfile& profile = network.control_profiles[i];
    if (!profile.extras.find(k_dss_kept_objects_key)) continue;
    DssExtras entries;
    const core::json::Value object = profile.extras.object();
    for (std::size_t member = 0; member < object.size(); ++member) {
      entries.insert_or_assign(object.member_name(member), DssExtraItem::copy(object.member_value(member)));
    }
    entries.insert_or_assign(k_dss_kept_for_key, DssExtraItem::text(signatures[i]));
    profile.extras = record_extras(entries);
  }
  for (const RawObject* curve : script.of("xycurve")) {
    if (curves.contains(dss_fold(curve->name)) && !controlled.contains(dss_fold(curve->name))) {
      network.untyped.push_back(untyped_object_from_raw(*curve));
    }
  }
}

}  // namespace kelvane::dist::read_internal
