// Inverter-based resources as OpenDSS PVSystems (or Generators when their output is fixed), with
// their volt-var and volt-watt curves and inverter controls.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <variant>
#include <set>
#include <numbers>

#include "dist/dss/lex.h"
#include "dist/dss/untyped.h"
#include "dist/dss/write/passthrough.h"
#include "dist/dss/write/references.h"
#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"

namespace kelvane::dist {
namespace {

// Turns each inverter-based resource into script text, as a Generator when its bounds leave one
// possible output and no profile controls it, else as a PVSystem. Resources are written before the
// InvControl objects that name them. A profile still matching its recorded signature gets its kept
// control back as read; otherwise curves and a control are built from the typed values for each
// resource. Kept curves have their own pass, and kept controls are split between two passes by the
// elements they list. These passes share the writer state, which carries the script, the name
// mapping and the objects already defined.
double sum_or_zero(const std::optional<FloatList>& values) {
  double total = 0;
  if (values) {
    for (double v : *values) total += v;
  }
  return total;
}

// An absent list never matches, not even another absent one, so an unstated bound can't make an
// output fixed. Two present but empty lists do match, and a NaN entry matches nothing.
bool same_entries(const std::optional<FloatList>& a, const std::optional<FloatList>& b) {
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (!((*a)[i] == (*b)[i])) return false;
  }
  return true;
}

// With lower and upper bounds equal for both P and Q there is one possible operating point. A
// named profile rules this out, so whatever reaches write_controls was written as a PVSystem and
// can be named in its DERList.
bool has_fixed_output(const DistIbr& ibr) {
  return !ibr.control_profile && same_entries(ibr.p_min, ibr.p_max) && same_entries(ibr.q_min, ibr.q_max);
}

// The stated phase count; otherwise one per rated phase (a two-phase system stays two-phase).
std::uint64_t ibr_phases(const DistIbr& ibr) {
  if (ibr.topology == DistIbrTopology::single_phase) return 1;
  // A stated count of zero is passed over, and the count then comes from the ratings: two s_max
  // entries give 2, an empty list gives 3.
  if (std::optional<std::uint64_t> stated = extra_phase_count(ibr.extras); stated && *stated > 0) return *stated;
  return ibr.s_max.empty() ? 3 : ibr.s_max.size();
}

DistConfiguration ibr_configuration(const DistIbr& ibr) {
  switch (ibr.topology) {
    case DistIbrTopology::single_phase: return DistConfiguration::single_phase;
    case DistIbrTopology::three_leg: return DistConfiguration::delta;
    case DistIbrTopology::four_leg: return DistConfiguration::wye;
  }
  // Reached only by a value outside the three enumerators; the switch has no default.
  return DistConfiguration::wye;
}

// The control profiles by name, ASCII case ignored (of equal names the first), built once: every
// resource that states a power factor has a profile of its own.
class ProfileIndex {
 public:
  // The keys are views of the profile names inside the network, so the network must outlive the
  // index and its profiles must stay unchanged meanwhile. try_emplace leaves an existing entry
  // alone, which is what makes the first of equal names win.
  explicit ProfileIndex(const MulticonductorNetworkTables& network) : network_(network) {
    positions_.reserve(network.control_profiles.size());
    for (std::size_t i = 0; i < network.control_profiles.size(); ++i) {
      positions_.try_emplace(network.control_profiles[i].name, i);
    }
  }
  const DistControlProfile* find(std::string_view name) const {
    const auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &network_.control_profiles[found->second];
  }

 private:
  const MulticonductorNetworkTables& network_;
  std::unordered_map<std::string_view, std::size_t, DssFoldedNameHash, DssFoldedNameEqual> positions_;
};

// Both the resource and its control curves take their voltage from here, so the per-unit
// breakpoints rest on the same kv that the PVSystem states. The flag in the request is true for a
// delta connection and for a single-phase resource joined between two phase conductors.
double ibr_kv(DssWriterState& state, const DistIbr& ibr, std::string_view class_label) {
  return resolve_element_kv(state, ibr.extras,
                            DssKvRequest{std::nullopt, ibr.bus, ibr.name, class_label, ibr_phases(ibr),
                                         ibr_configuration(ibr) == DistConfiguration::delta ||
                                             (ibr.topology == DistIbrTopology::single_phase &&
                                              dss_between_phase_conductors(state, ibr.bus, ibr.terminal_map)),
                                         &ibr.terminal_map.items()});
}

// Separates the numbers with single spaces and adds no brackets; the callers put them around the
// result.
std::string joined(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(' ');
    append_dss_number(out, values[i]);
  }
  return out;
}

// PVSystem properties a kept extra may name beyond the class table (OpenDSS spells the
// power-temperature curve "P-TCurve").
constexpr std::array<std::string_view, 16> k_more_pvsystem_properties{
    "p-tcurve", "%r",       "%x",        "model",       "balanced", "limitcurrent", "kvdc",     "kp",
    "pitol",    "safevoltage", "safemode", "dynamiceq", "dynout",   "controlmode",  "amplimit", "amplimitgain"};

// The inverter control and curves a profile was read from, as written (none: the profile holds no
// such text).
struct KeptControl {
  UntypedObject control;
  std::vector<UntypedObject> curves;
};
// The kept objects stand only while the profile is as read: its signature is the one recorded.
std::optional<KeptControl> kept_control(const DistControlProfile& profile, std::string_view signature) {
  const std::optional<core::json::Value> kept = profile.extras.find(k_dss_kept_objects_key);
  if (!kept) return std::nullopt;
  const std::optional<core::json::Value> read_for = profile.extras.find(k_dss_kept_for_key);
  // The signature is compared before the kept objects are unpacked, so a profile edited since the
  // read falls back to its typed values.
  if (!read_for || !read_for->is_string() || read_for->as_string() != signature) return std::nullopt;
  std::vector<UntypedObject> controls = kept_objects_of(*kept, "invcontrol");
  // Exactly one control is accepted, and it must bear the profile's own name, ignoring case.
  if (controls.size() != 1 || !dss_equal_folded(controls.front().name, profile.name)) return std::nullopt;
  return KeptControl{std::move(controls.front()), kept_objects_of(*kept, "xycurve")};
}

// An absent reference compares unequal to each enumerator and so counts as not averaged.
bool averaged(std::optional<DistVoltageReference> reference) {
  return reference == DistVoltageReference::pp_averaged || reference == DistVoltageReference::pg_averaged ||
         reference == DistVoltageReference::pn_averaged;
}

// The number of an extra the reader keeps as a number.
std::optional<double> extra_number(const DssExtrasCopy& extras, std::string_view key) {
  const auto found = extras.find(key);
  if (found == extras.end()) return std::nullopt;
  // A number held as text yields none, as does the variant's other alternative; panel_rating then
  // builds its panel from the typed power.
  if (const auto* value = std::get_if<core::json::Value>(&found->second); value != nullptr && value->is_number()) {
    return value->as_number().as_double();
  }
  return std::nullopt;
}

// The tolerance is relative above magnitude 1 and absolute below it: about 5e-6 at 5000, and 1e-9
// near zero. NaN on either side gives false.
bool nearly(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)}); }

// " Pmpp={} irradiance={} %Pmpp={}": the panel as stated while the resource still gives what it
// gave when read (`p_max` the capped Pmpp, `p_avail` the panel's power under that cap), otherwise
// a panel of `p_avail` (else `p_max`) at full irradiance. The stated values leave the extras.
std::string panel_rating(const DistIbr& ibr, DssExtrasCopy& extras) {
  const std::optional<double> pmpp = extra_number(extras, "pmpp");
  const std::optional<double> percent = extra_number(extras, "%pmpp");
  const std::optional<double> irradiance = extra_number(extras, "irradiance");
  // Done after the three values are read and before either return, so the caller's passthrough
  // can't write them a second time whichever panel is chosen.
  for (std::string_view key : {"pmpp", "%pmpp", "irradiance"}) {
    if (const auto found = extras.find(key); found != extras.end()) extras.erase(found);
  }
  if (pmpp && percent && irradiance && ibr.p_max && ibr.p_avail) {
    // Pmpp is in kW and the typed powers are in W. Pmpp=10 with %Pmpp=80 gives a cap of 8000 W; at
    // irradiance 0.5 the panel offers 5000 W, below the cap, so p_max must total 8000 and p_avail
    // must be 5000 for the stated values to be kept.
    const double capped = *pmpp * *percent / 100.0 * 1000.0;
    const double available = std::min(*irradiance * *pmpp * 1000.0, capped);
    if (nearly(sum_or_zero(ibr.p_max), capped) && nearly(*ibr.p_avail, available)) {
      return " Pmpp=" + dss_number(*pmpp) + " irradiance=" + dss_number(*irradiance) + " %Pmpp=" + dss_number(*percent);
    }
  }
  // A p_avail of 5000 W becomes Pmpp=5 at full irradiance. With neither p_avail nor p_max the
  // panel is written with zero power.
  const double panel = ibr.p_avail ? *ibr.p_avail : sum_or_zero(ibr.p_max);
  return " Pmpp=" + dss_number(panel / 1000) + " irradiance=1 %Pmpp=100";
}

void write_resource(DssWriterState& state, const ProfileIndex& profiles, const DistIbr& ibr) {
  const std::string written = state.names.element("pvsystem", ibr.name);
  // Only the node order in bus1 changes; the connection below is still worked out from the
  // resource's own terminal map.
  const StringList nodes = move_grounded_return_last(state, "ibr", ibr.name, ibr.bus, ibr.terminal_map);
  const DistConfiguration configuration = ibr_configuration(ibr);
  const std::string_view conn =
      configuration == DistConfiguration::single_phase
          ? dss_single_phase_injection_conn(ibr.extras)
          : dss_conn_spelling(dss_bus_tables(state, ibr.bus).grounded, ibr.extras, configuration, ibr.terminal_map);
  const bool fixed = has_fixed_output(ibr);
  const double kv = ibr_kv(state, ibr, fixed ? "generator" : "pvsystem");
  const std::string head = " bus1=" + format_bus_nodes(state, ibr.bus, nodes) +
                           " phases=" + std::to_string(ibr_phases(ibr)) + " conn=" + std::string(conn) +
                           " kv=" + dss_number(kv);
  std::string line;
  if (fixed) {
    // Lower and upper bounds are equal here, so p_min and q_min stand for the output: three
    // entries of 1000 W give kw=3. The wide vminpu and vmaxpu keep OpenDSS from switching the
    // constant-power model to an impedance between 0 and 2 per unit.
    line = "New Generator." + state.names.element("generator", ibr.name) + head +
           " kw=" + dss_number(sum_or_zero(ibr.p_min) / 1000) + " kvar=" + dss_number(sum_or_zero(ibr.q_min) / 1000) +
           " model=1 vminpu=0 vmaxpu=2 maxkvar=" + dss_number(sum_or_zero(ibr.q_max) / 1000) +
           " minkvar=" + dss_number(sum_or_zero(ibr.q_min) / 1000);
  } else {
    // The properties the resource was read with are written as read, after the typed values.
    DssExtrasCopy extras = copy_extras(ibr.extras);
    // The head already states kv and phases. OpenDSS applies properties in order, so a kept copy
    // written later would override the typed value.
    extras.erase("kv");
    extras.erase("phases");
    // panel_rating also removes its keys from extras, so it has to run before the passthrough
    // further down.
    line = "New PVSystem." + written + head + " kVA=" + dss_number(sum_or_zero(ibr.s_max) / 1000) +
           panel_rating(ibr, extras);
    // OpenDSS's own defaults hold for the priorities the resource does not state.
    if (!extras.contains("wattpriority")) line += " WattPriority=No";
    if (ibr.q_max) line += " kvarMax=" + dss_number(sum_or_zero(ibr.q_max) / 1000);
    if (ibr.q_min) {
      double total = 0;
      // The limit is written as a magnitude: q_min entries of -1000 and -1000 var give
      // kvarMaxAbs=2.
      for (double v : *ibr.q_min) total += std::abs(v);
      line += " kvarMaxAbs=" + dss_number(total / 1000);
    }
    if (ibr.control_profile) {
      // A name with no matching profile is passed over quietly here, because write_controls raises
      // the finding for it.
      if (const DistControlProfile* profile = profiles.find(*ibr.control_profile)) {
        // The power factor and the volt-var power thresholds are written as properties of the
        // PVSystem itself, while the curves go to the InvControl.
        if (profile->power_factor) line += " pf=" + dss_number(profile->power_factor->pf);
        if (profile->volt_var) {
          if (profile->volt_var->p_min_for_q) line += " %PminNoVars=" + dss_number(*profile->volt_var->p_min_for_q);
          if (profile->volt_var->p_min_for_q_max) {
            line += " %PminkvarMax=" + dss_number(*profile->volt_var->p_min_for_q_max);
          }
        }
      }
    }
    line += passthrough_extras(state, "pvsystem", written, extras, k_more_pvsystem_properties);
  }
  // Runs for both forms; the last argument tells the report whether a PVSystem was written.
  report_ibr_unmapped_fields(state, ibr, !fixed);
  line.push_back('\n');
  state.script += line;
}

void write_controls(DssWriterState& state, const ProfileIndex& profiles, const DistIbr& ibr) {
  // The caller must have checked that control_profile is set, since it is dereferenced without a
  // test.
  const DistControlProfile* profile = profiles.find(*ibr.control_profile);
  if (profile == nullptr) {
    raise_dss_finding(state, k_emit_dss_record_dropped,
                      "ibr " + ibr.name + ": control_profile `" + *ibr.control_profile + "` not found; no InvControl emitted");
    return;
  }
  const std::string written = state.names.element("pvsystem", ibr.name);
  const double kv = ibr_kv(state, ibr, "pvsystem");
  // Breakpoints are in volts and the curves in per unit. A four-leg resource at 0.48 kV has a base
  // of about 277.1 V, the phase-to-neutral value; the other topologies divide by the full 480 V.
  const double base = kv * 1000 / (ibr.topology == DistIbrTopology::four_leg ? std::numbers::sqrt3 : 1.0);
  bool volt_var = false;
  bool volt_watt = false;
  std::string curves;
  if (const auto& vv = profile->volt_var) {
    if (check_ibr_voltage_reference(state, ibr.name, vv->voltage_reference)) {
      if (vv->q_unit == VoltVarQUnit::var) {
        raise_dss_finding(state, k_emit_dss_field_dropped,
                          "ibr " + ibr.name + ": volt_var q_unit is absolute VAR; DSS export only maps VA_FRACTION");
      } else if (vv->breakpoints.size() < 4 || !(base > 0) || vv->q_limits.size() < 2) {
        raise_dss_finding(state, k_emit_dss_record_dropped,
                          "ibr " + ibr.name + ": volt_var profile is incomplete; no XYcurve emitted");
      } else {
        std::vector<double> x;
        for (std::size_t i = 0; i < 4; ++i) x.push_back(vv->breakpoints[i] / base);
        // The upper limit comes first because low voltage calls for injection: q_limits of -0.44
        // and 0.44 give Yarray=[0.44 0 0 -0.44], with the zeros forming the deadband between the
        // second and third breakpoints.
        curves += "New XYcurve.vv_" + written + " npts=4 Xarray=[" + joined(x) + "] Yarray=[" +
                  joined({vv->q_limits[1], 0.0, 0.0, vv->q_limits[0]}) + "]\n";
        volt_var = true;
      }
    }
  }
  if (const auto& vw = profile->volt_watt) {
    if (check_ibr_voltage_reference(state, ibr.name, vw->voltage_reference)) {
      if (vw->p_unit == VoltWattPUnit::w) {
        raise_dss_finding(state, k_emit_dss_field_dropped,
                          "ibr " + ibr.name + ": volt_watt p_unit is absolute W; DSS export only maps VA_FRACTION");
      } else if (vw->breakpoints.size() < 2 || !(base > 0) || vw->p_limits.size() < 2) {
        raise_dss_finding(state, k_emit_dss_record_dropped,
                          "ibr " + ibr.name + ": volt_watt profile is incomplete; no XYcurve emitted");
      } else {
        // Full power belongs to the lower voltage, so the limits are written in reverse: p_limits
        // of 0.2 and 1 give Yarray=[1 0.2].
        curves += "New XYcurve.vw_" + written + " npts=2 Xarray=[" +
                  joined({vw->breakpoints[0] / base, vw->breakpoints[1] / base}) + "] Yarray=[" +
                  joined({vw->p_limits[1], vw->p_limits[0]}) + "]\n";
        volt_watt = true;
      }
    }
  }
  // The curves go into the script ahead of the control, since OpenDSS resolves curve names against
  // objects already defined.
  state.script += curves;
  if (!volt_var && !volt_watt) return;
  std::optional<DistVoltageReference> reference;
  // The volt-var reference takes precedence; the volt-watt one is consulted only when volt-var is
  // absent or states none.
  if (profile->volt_var && profile->volt_var->voltage_reference) {
    reference = profile->volt_var->voltage_reference;
  } else if (profile->volt_watt) {
    reference = profile->volt_watt->voltage_reference;
  }
  // This only reports the loss of per-phase monitoring; the control is still written with the AVG
  // monitor. A single-phase resource has nothing to average, so it is exempt.
  if (ibr.topology != DistIbrTopology::single_phase && ibr.voltage_aggregation != DistVoltageAggregation::average &&
      !averaged(reference)) {
    raise_dss_finding(state, k_emit_dss_field_dropped,
                      "ibr " + ibr.name + ": per phase InvControl needs split PVSystems; emitted AVG monitor");
  }
  const std::string q_ref =
      profile->volt_var && profile->volt_var->q_ref == VoltVarQRef::var_available ? "VARAVAL_WATTS" : "VARMAX";
  std::string y_axis = "KVARATINGPU";
  if (profile->volt_watt && profile->volt_watt->p_ref == VoltWattPRef::p_available) y_axis = "PAVAILABLEPU";
  if (profile->volt_watt && profile->volt_watt->p_ref == VoltWattPRef::p_max) y_axis = "PMPPPU";
  // voltage_curvex_ref=rated makes OpenDSS read the curve voltages as per unit of rated voltage,
  // matching the division by base above.
  std::string line = "New InvControl.ivc_" + written +
                     " DERList=[PVSystem." + written + "] voltage_curvex_ref=rated monVoltageCalc=AVG";
  // The flags are tested rather than the profile's fields, so a curve rejected above is never
  // named. With both curves CombiMode replaces mode.
  if (volt_var && volt_watt) {
    line += " CombiMode=VV_VW vvc_curve1=vv_" + written + " voltwatt_curve=vw_" + written +
            " RefReactivePower=" + q_ref + " VoltwattYAxis=" + y_axis;
  } else if (volt_var) {
    line += " mode=VOLTVAR vvc_curve1=vv_" + written + " RefReactivePower=" + q_ref;
  } else {
    line += " mode=VOLTWATT voltwatt_curve=vw_" + written + " VoltwattYAxis=" + y_axis;
  }
  line.push_back('\n');
  state.script += line;
}

// A kept object written as read: "New {class}.{name}" and its properties.
void write_kept(DssWriterState& state, std::string_view class_word, const UntypedObject& object,
                DssPlace at = DssPlace::typed) {
  if (has_dss_delimiters(object.name, false)) {
    raise_dss_finding(state, k_emit_dss_record_dropped,
                      std::string(class_word) + " " + object.name +
                          ": a name dss cannot carry; not regenerated in canonical dss output");
    return;
  }
  std::optional<std::string> properties = untyped_property_text(state, object);
  // Without property text nothing is written, and no reference is reported either.
  if (!properties) return;
  for (const UntypedProperty& property : object.props) {
    // Positional properties have no name to look up and are left out of the reference check,
    // though they remain in the written text.
    if (property.name) report_typed_references(state, class_word, object.name, *property.name, property.value, at);
  }
  state.script += "New " + std::string(class_word) + "." + object.name + *properties + "\n";
}

// Whether the network keeps untyped elements an inverter control may control (storage, or PV
// systems the reader could not type).
bool keeps_untyped_der(const MulticonductorNetworkTables& network) {
  return std::any_of(network.untyped.begin(), network.untyped.end(), [](const UntypedObject& object) {
    const std::string folded = dss_fold(object.class_name);
    return folded == "storage" || folded == "storage2" || folded == "pvsystem" || folded == "pvsystem2";
  });
}

// Whether a kept control is written with the typed resources: it lists its elements and each is
// a PV system, or it lists none and the network keeps no untyped element it would then take.
bool written_with_the_resources(const UntypedObject& control, bool untyped_der) {
  const UntypedProperty* list = nullptr;
  for (const UntypedProperty& property : control.props) {
    if (property.name &&
        (dss_equal_folded(*property.name, "derlist") || dss_equal_folded(*property.name, "pvsystemlist"))) {
      // The loop goes on after a match, so the last list stated is the one judged, as a later
      // assignment replaces an earlier one in OpenDSS.
      list = &property;
    }
  }
  if (list == nullptr) return !untyped_der;
  bool any = false;
  std::string entry;
  // Closes the entry collected so far. An empty one passes, so runs of separators such as a comma
  // and a space do no harm; otherwise the text must start with "pvsystem." and have at least one
  // character after it. "[PVSystem.a, Storage.b]" fails at its second entry.
  const auto ends = [&]() {
    if (entry.empty()) return true;
    const bool pv = entry.size() > 9 && dss_equal_folded(std::string_view(entry).substr(0, 9), "pvsystem.");
    any = true;
    entry.clear();
    return pv;
  };
  for (const char c : list->value) {
    if (c == ' ' || c == '\t' || c == ',' || c == '[' || c == ']' || c == '(' || c == ')' || c == '"' || c == '\'') {
      if (!ends()) return false;
      continue;
    }
    entry.push_back(c);
  }
  // ends() has to be evaluated first, because it handles a last entry with no separator after it
  // and may set any. A list without entries, such as "[]", gives false.
  return ends() && any;
}

}  // namespace

void emit_dss_control_curves(DssWriterState& state, const MulticonductorNetworkTables& network) {
  bool any = false;
  const std::vector<std::string> signatures = control_profile_signatures(network);
  for (std::size_t i = 0; i < network.control_profiles.size(); ++i) {
    const DistControlProfile& profile = network.control_profiles[i];
    const std::optional<KeptControl> kept = kept_control(profile, signatures[i]);
    if (!kept) continue;
    for (const UntypedObject& curve : kept->curves) {
      // Class and folded name are joined with a NUL so the two parts can't run together. The
      // lookup skips a curve already defined, for instance one that two profiles both kept.
      std::string key = "xycurve";
      key.push_back('\0');
      key += dss_fold(curve.name);
      if (state.defined_objects.contains(key)) continue;
      write_kept(state, "XYcurve", curve);
      define_dss_object(state, "xycurve", curve.name, DssPlace::before_circuit);
      any = true;
    }
  }
  if (any) state.script.push_back('\n');
}

void emit_dss_ibrs(DssWriterState& state, const MulticonductorNetworkTables& network) {
  const ProfileIndex profiles(network);
  for (const DistIbr& ibr : network.ibrs) write_resource(state, profiles, ibr);
  // A control read from a script is written as read, once, after every resource it may name; one
  // that names other elements than PV systems, or none while the network keeps storage (it then
  // takes every PV system and storage element the circuit holds when it is defined), after the
  // kept elements too.
  std::set<std::string, std::less<>> kept_controls;
  bool written = false;
  const bool untyped_der = keeps_untyped_der(network);
  const std::vector<std::string> signatures = control_profile_signatures(network);
  for (std::size_t i = 0; i < network.control_profiles.size(); ++i) {
    const DistControlProfile& profile = network.control_profiles[i];
    const std::optional<KeptControl> kept = kept_control(profile, signatures[i]);
    if (!kept) {
      // Kept objects are present but no longer usable. The name stays out of kept_controls, so the
      // last loop writes typed controls for the resources using this profile.
      if (profile.extras.find(k_dss_kept_objects_key)) {
        raise_dss_finding(state, k_emit_dss_field_dropped,
                          "control_profile " + profile.name +
                              ": its values or resources changed after the read; written from its typed values, "
                              "not as the InvControl read (what that held beyond them is dropped)");
      }
      continue;
    }
    // The insert comes first on purpose: the name is recorded even when the control is left for
    // emit_dss_element_controls, which stops the loop below from also writing a typed control. A
    // repeated name is skipped.
    if (!kept_controls.insert(dss_fold(profile.name)).second ||
        !written_with_the_resources(kept->control, untyped_der)) {
      continue;
    }
    write_kept(state, "InvControl", kept->control);
    written = true;
  }
  for (const DistIbr& ibr : network.ibrs) {
    if (ibr.control_profile && !kept_controls.contains(dss_fold(*ibr.control_profile))) {
      write_controls(state, profiles, ibr);
    }
  }
  if (!network.ibrs.empty() || written) state.script.push_back('\n');
}

// Takes the kept controls that emit_dss_ibrs held back. Both use the same test with opposite
// outcomes, so they must stay in step, or a control would be written twice or not at all. Call it
// once the kept elements are in the script.
void emit_dss_element_controls(DssWriterState& state, const MulticonductorNetworkTables& network) {
  std::set<std::string, std::less<>> kept_controls;
  bool written = false;
  const bool untyped_der = keeps_untyped_der(network);
  const std::vector<std::string> signatures = control_profile_signatures(network);
  for (std::size_t i = 0; i < network.control_profiles.size(); ++i) {
    const std::optional<KeptControl> kept = kept_control(network.control_profiles[i], signatures[i]);
    // As in emit_dss_ibrs, the name is recorded before the placement test, so the first kept
    // profile of a name decides in both passes.
    if (!kept || !kept_controls.insert(dss_fold(network.control_profiles[i].name)).second ||
        written_with_the_resources(kept->control, untyped_der)) {
      continue;
    }
    // The place argument has references checked against what is defined after the kept elements,
    // rather than at the typed stage.
    write_kept(state, "InvControl", kept->control, DssPlace::after_elements);
    written = true;
  }
  if (written) state.script.push_back('\n');
}

}  // namespace kelvane::dist
