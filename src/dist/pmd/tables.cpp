// The table readers of PowerModelsDistribution ENGINEERING documents.
#include "dist/pmd/tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/model/terminal_roles.h"
#include "dist/pmd/linecodes.h"

namespace kelvane::dist {
namespace {

using core::json::Value;

// `va` is stated in degrees and the network holds radians, so 90 is stored as about 1.5708.
constexpr double k_degrees_to_radians = 0.017453292519943295;
// Marks a number that is absent or of another JSON kind, which zero could not do because zero is a
// legal value. NaN compares unequal even to itself, and the tap comparison in read_pmd_transformer
// is affected by that.
constexpr double k_pmd_nan = std::numeric_limits<double>::quiet_NaN();

// Each of these arrays goes to collect_pmd_extras, and members it does not name land in extras.
// Naming a member here therefore takes it out of extras: its value survives only where the reader
// types it or sets it again under some key. The stated size has to match the names, since a larger
// one would pad the array with empty names.
constexpr std::array<std::string_view, 9> k_bus_members = {"terminals", "grounded", "rg",    "xg",   "status",
                                                           "lat",       "lon",      "vm_lb", "vm_ub"};
constexpr std::array<std::string_view, 6> k_source_members = {"bus", "connections", "vm", "va", "status", "source_id"};
constexpr std::array<std::string_view, 6> k_shunt_members = {"bus", "connections", "gs", "bs", "status", "source_id"};
constexpr std::array<std::string_view, 15> k_switch_members = {
    "f_bus", "t_bus",        "f_connections", "t_connections", "state", "cm_ub", "status", "source_id",
    "dispatchable", "rs", "xs", "g_fr", "g_to", "b_fr", "b_to"};
constexpr std::array<std::string_view, 11> k_generator_members = {
    "bus", "connections", "configuration", "pg", "qg", "pg_lb", "pg_ub", "qg_lb", "qg_ub", "status", "source_id"};
constexpr std::array<std::string_view, 13> k_load_members = {
    "bus",          "connections", "configuration", "pd_nom", "qd_nom", "status", "source_id",
    "dispatchable", "vm_nom",      "model",         "zipv",   "pd_exp", "qd_exp"};
constexpr std::array<std::string_view, 10> k_line_members = {
    "f_bus", "t_bus", "f_connections", "t_connections", "linecode", "length", "status", "source_id", "cm_ub", "sm_ub"};
// Used when a line carries its own impedance: the matrix members go into a linecode built from the
// same object, so they must not show up in the line's extras as well. With k_line_members they are
// not named and stay in extras.
constexpr std::array<std::string_view, 16> k_inline_line_members = {
    "f_bus", "t_bus", "f_connections", "t_connections", "linecode", "length", "status", "source_id",
    "rs",    "xs",    "g_fr",          "g_to",          "b_fr",     "b_to",   "cm_ub",  "sm_ub"};
constexpr std::array<std::string_view, 8> k_linecode_members = {"rs",   "xs",   "g_fr",  "g_to",
                                                                "b_fr", "b_to", "cm_ub", "sm_ub"};
constexpr std::array<std::string_view, 18> k_transformer_members = {
    "bus",    "connections", "configuration", "polarity", "rw",        "xsc",        "sm_nom",
    "vm_nom", "tm_set",      "tm_fix",        "tm_lb",    "tm_ub",     "tm_step",    "status",
    "source_id", "noloadloss", "cmag",        "sm_ub"};

// The readers build a whole record first and ask for the mutable tables only to push it. Plain
// reads, such as the base frequency, go through `context.network->` instead.
MulticonductorNetworkTables& tables_of(PmdReadContext& context) { return network_make_mut(context.network); }

// A terminal list member; a present member of another kind than an array is noted.
StringList terminal_member(const PmdObject& object, std::string_view member, PmdReadContext& context) {
  return pmd_terminal_names(pmd_array_member(object, member, context));
}

// An optional list of limits (null unbounded); a present member of another kind is noted.
std::optional<FloatList> limit_list(const PmdObject& object, std::string_view member, PmdReadContext& context,
                                    double factor = 1.0) {
  // An absent member gives nullopt, while a stated empty array gives an engaged result. Limits
  // keep that difference; scaled_list_or_empty gives it up.
  const std::optional<Value> array = pmd_array_member(object, member, context);
  if (!array) return std::nullopt;
  return pmd_scaled_entries(*array, member, factor);
}

// For quantities whose field is a plain list, where absent and empty mean the same. The factor
// turns the document's unit into the network's, for example 1000.0 for kilo-units, so a `vm` of
// 0.24 becomes 240.
FloatList scaled_list_or_empty(const PmdObject& object, std::string_view member, PmdReadContext& context,
                               double factor) {
  std::optional<FloatList> values = limit_list(object, member, context, factor);
  return values ? std::move(*values) : FloatList{};
}

DistConfiguration one_configuration(const PmdObject& object, PmdReadContext& context) {
  // Only the exact text DELTA selects delta; any other text, in whatever case, falls back to wye.
  return pmd_string_member(object, "configuration", context) == "DELTA" ? DistConfiguration::delta
                                                                        : DistConfiguration::wye;
}

std::optional<core::json::Value> terminal_roles(PmdReadContext& context) {
  // Looked up in the network's own extras, so the conventions must already be stored there when a
  // bus is read. Without them phase_terminal_positions gets nullopt.
  return context.network->extras.find("bmopf_terminal_conventions");
}

// Whether a JSON value equals the bound's default: the float zero, or null.
bool is_default_entry(Value entry, bool upper) {
  if (upper) return entry.is_null();
  // The kind test matters: an integer 0 is not taken as the default, only a float 0.0 is. A
  // `vm_lb` with an integer 0 at a non-phase terminal is therefore kept whole in extras.
  return entry.is_number() && entry.as_number().kind == core::json::NumberKind::f64 && entry.as_number().f64 == 0.0;
}

}  // namespace

// ---- Buses ----

void read_pmd_bus(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  ExtrasDraft extras = collect_pmd_extras(object, k_bus_members);
  // Longitude becomes `x` and latitude `y`. Both names are in k_bus_members, so the values do not
  // also appear under their source names.
  if (std::optional<Value> lon = object.find("lon")) extras.set("x", *lon);
  if (std::optional<Value> lat = object.find("lat")) extras.set("y", *lat);

  const std::optional<Value> rg = pmd_array_member(object, "rg", context);
  const std::optional<Value> xg = pmd_array_member(object, "xg", context);
  // An entry that is no number counts as nonzero, so an odd value is retained and reported instead
  // of vanishing. An absent or empty array counts as zero, and an all-zero grounding impedance
  // leaves neither extras nor a finding.
  const auto nonzero = [](const std::optional<Value>& array) {
    if (!array) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const Value entry = array->element(i);
      if (!entry.is_number() || entry.as_number().as_double() != 0.0) return true;
    }
    return false;
  };
  if (nonzero(rg) || nonzero(xg)) {
    context.add(k_read_pmd_retained_source_only,
                core::str_cat("bus ", name, ": nonzero grounding impedance is not typed; kept in extras"));
    // Once either part is nonzero both are written, so extras hold a complete pair. The stated
    // value is copied as it stands, and a default-built tree stands in for a part the document
    // does not state.
    for (const auto& [member, value] : {std::pair{"rg", object.find("rg")}, std::pair{"xg", object.find("xg")}}) {
      if (value) {
        extras.set(member, *value);
      } else {
        extras.set_tree(member, core::json::ValueTree());
      }
    }
  }
  // The status reader is handed the draft, so here and in the other readers it has to run before
  // `extras.finish()`.
  read_pmd_status(object, extras, "bus " + name, context);

  DistBus bus;
  bus.id = name;
  bus.terminals = terminal_member(object, "terminals", context);
  bus.grounded = terminal_member(object, "grounded", context);
  // Needs `bus.terminals` to be filled already. The result holds indices into that list, not
  // terminal names, and both bounds below use it to pick their phase entries.
  const std::vector<std::size_t> positions = phase_terminal_positions(bus.terminals, terminal_roles(context));

  // Reads one voltage bound into either the single value or the per-phase list, whichever
  // read_scaled_terminal_member returns. Those fields cover phase positions only, so the raw array
  // is also kept as `pmd_vm_lb` or `pmd_vm_ub` whenever the fields alone could not rebuild it. A
  // member that is no array goes straight to that key and sets no field.
  const auto bound = [&](std::string_view member, BoxedOptional<double>& single, BoxedOptional<FloatList>& list,
                         bool upper) {
    const std::optional<Value> array = object.find(member);
    if (!array) return;
    if (!array->is_array()) {
      extras.set("pmd_" + std::string(member), *array);
      return;
    }
    std::optional<ScaledTerminalValue> read = read_scaled_terminal_member(object.json(), member, positions);
    if (read) {
      if (const double* value = std::get_if<double>(&*read)) {
        single = *value;
      } else {
        list = std::get<std::vector<double>>(std::move(*read));
      }
    }
    // The fields suffice when the array has one entry per terminal and each non-phase entry is the
    // default. Say there are four terminals and the positions are 0, 1 and 2: `vm_lb` of [0.9,
    // 0.9, 0.9, 0.0] needs no copy, while a last entry of 0.1, or an array of three, keeps the
    // source array in extras.
    bool replayed_by_fields = array->size() == bus.terminals.size();
    for (std::size_t i = 0; replayed_by_fields && i < array->size(); ++i) {
      if (std::find(positions.begin(), positions.end(), i) != positions.end()) continue;
      replayed_by_fields = is_default_entry(array->element(i), upper);
    }
    if (!replayed_by_fields) extras.set("pmd_" + std::string(member), *array);
  };
  bound("vm_lb", bus.v_min, bus.v_min_phase, false);
  bound("vm_ub", bus.v_max, bus.v_max_phase, true);
  bus.extras = extras.finish();
  tables_of(context).buses.push_back(std::move(bus));
}

// ---- Voltage sources and shunts ----

void read_pmd_voltage_source(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  ExtrasDraft extras = collect_pmd_extras(object, k_source_members);
  read_pmd_status(object, extras, "voltage source " + name, context);
  VoltageSource source;
  source.name = name;
  source.bus = pmd_string_member(object, "bus", context);
  source.terminal_map = terminal_member(object, "connections", context);
  source.v_magnitude = scaled_list_or_empty(object, "vm", context, 1000.0);
  source.v_angle = scaled_list_or_empty(object, "va", context, k_degrees_to_radians);
  source.extras = extras.finish();
  tables_of(context).sources.push_back(std::move(source));
}

void read_pmd_shunt(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  const std::string label = "shunt " + name;
  DistShunt shunt;
  // An absent `gs` or `bs` becomes an empty matrix, and each is decided separately, so a shunt may
  // hold one without the other. Neither is scaled here.
  shunt.g = read_pmd_matrix("gs", object.find("gs"), label, context).value_or(FloatMatrix{});
  shunt.b = read_pmd_matrix("bs", object.find("bs"), label, context).value_or(FloatMatrix{});
  ExtrasDraft extras = collect_pmd_extras(object, k_shunt_members);
  read_pmd_status(object, extras, label, context);
  shunt.name = name;
  shunt.bus = pmd_string_member(object, "bus", context);
  shunt.terminal_map = terminal_member(object, "connections", context);
  shunt.extras = extras.finish();
  tables_of(context).shunts.push_back(std::move(shunt));
}

// ---- Switches and generators ----

void read_pmd_switch(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  ExtrasDraft extras = collect_pmd_extras(object, k_switch_members);
  // These have no field in DistSwitch, so they are kept raw under a `pmd_` prefix, which keeps
  // them apart from extras that belong to other formats.
  if (std::optional<Value> rs = object.find("rs")) extras.set("pmd_rs", *rs);
  if (std::optional<Value> xs = object.find("xs")) extras.set("pmd_xs", *xs);
  if (std::optional<Value> dispatchable = object.find("dispatchable")) extras.set("pmd_dispatchable", *dispatchable);
  read_pmd_status(object, extras, "switch " + name, context);
  DistSwitch element;
  element.name = name;
  element.bus_from = pmd_string_member(object, "f_bus", context);
  element.bus_to = pmd_string_member(object, "t_bus", context);
  element.terminal_map_from = terminal_member(object, "f_connections", context);
  element.terminal_map_to = terminal_member(object, "t_connections", context);
  // Any state but the exact text OPEN reads as closed.
  element.open = pmd_string_member(object, "state", context) == "OPEN";
  element.i_max = limit_list(object, "cm_ub", context);
  element.extras = extras.finish();
  tables_of(context).switches.push_back(std::move(element));
}

void read_pmd_generator(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  ExtrasDraft extras = collect_pmd_extras(object, k_generator_members);
  read_pmd_status(object, extras, "generator " + name, context);
  DistGenerator generator;
  generator.name = name;
  generator.bus = pmd_string_member(object, "bus", context);
  generator.terminal_map = terminal_member(object, "connections", context);
  generator.configuration = one_configuration(object, context);
  generator.p_nom = scaled_list_or_empty(object, "pg", context, 1000.0);
  generator.q_nom = scaled_list_or_empty(object, "qg", context, 1000.0);
  // The four limits stay optional, so a limit that is not stated remains distinct from a stated
  // list. The setpoints above turn absence into an empty list.
  generator.p_min = limit_list(object, "pg_lb", context, 1000.0);
  generator.p_max = limit_list(object, "pg_ub", context, 1000.0);
  generator.q_min = limit_list(object, "qg_lb", context, 1000.0);
  generator.q_max = limit_list(object, "qg_ub", context, 1000.0);
  generator.extras = extras.finish();
  tables_of(context).generators.push_back(std::move(generator));
}

// ---- Loads ----

void read_pmd_load(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  DistLoad load;
  load.terminal_map = terminal_member(object, "connections", context);
  const std::string configuration = pmd_string_member(object, "configuration", context);
  // The terminal count is tested before the stated configuration, so a load on two terminals is
  // single_phase even when it says DELTA. The text decides only from three terminals up, and there
  // everything but DELTA is wye.
  load.configuration = load.terminal_map.size() < 3 ? DistConfiguration::single_phase
                       : configuration == "DELTA"   ? DistConfiguration::delta
                                                    : DistConfiguration::wye;
  ExtrasDraft extras = collect_pmd_extras(object, k_load_members);
  const std::optional<Value> vm_nom = object.find("vm_nom");
  // Only a scalar `vm_nom` is kept as `kv`, unscaled. An array goes into the voltage model alone.
  if (vm_nom && !vm_nom->is_array()) extras.set("kv", *vm_nom);
  const std::string model = pmd_string_member(object, "model", context);
  // Each recognised name sets one code in extras. Any other text sets none and ends in the
  // constant power model below, so these tests and the later chain of branches must know the same
  // names.
  if (model == "ZIPV") extras.set_unsigned("model", 8);
  if (model == "CURRENT") extras.set_unsigned("model", 5);
  if (model == "IMPEDANCE") extras.set_unsigned("model", 2);
  if (model == "EXPONENTIAL") extras.set_unsigned("model", 4);
  FloatList v_nom;
  if (vm_nom && vm_nom->is_array()) {
    v_nom.reserve(vm_nom->size());
    for (std::size_t i = 0; i < vm_nom->size(); ++i) {
      const Value entry = vm_nom->element(i);
      // A bad entry becomes NaN instead of being skipped, because the position in the list is the
      // phase.
      v_nom.push_back(entry.is_number() ? entry.as_number().as_double() * 1000.0 : k_pmd_nan);
    }
  } else if (vm_nom) {
    v_nom.push_back(pmd_bound_value("vm_nom", *vm_nom) * 1000.0);
  }
  // A ZIP load's seven `zipv` values: the active- and reactive-power fractions of impedance,
  // current and power, then the cut-off voltage, kept for the OpenDSS writer.
  const std::optional<Value> zipv = object.find("zipv");
  std::optional<std::array<double, 6>> coefficients;
  // Six numbers are enough to fill the typed model; a seventh is not needed here but stays in the
  // array kept in extras. One non-number among the first six leaves `coefficients` empty, so the
  // model is never filled in part.
  if (model == "ZIPV" && zipv && zipv->is_array() && zipv->size() >= 6) {
    std::array<double, 6> values{};
    bool numbers = true;
    for (std::size_t i = 0; i < 6; ++i) {
      numbers = numbers && zipv->element(i).is_number();
      if (numbers) values[i] = zipv->element(i).as_number().as_double();
    }
    if (numbers) coefficients = values;
  }
  // A usable array keeps its plain name. One that is too short, is not numeric, or belongs to a
  // load of another model goes under `pmd_zipv`, so the key `zipv` only ever comes with a ZIPV
  // load with six good numbers.
  if (coefficients) {
    extras.set("zipv", *zipv);
  } else if (zipv) {
    extras.set("pmd_zipv", *zipv);
  }
  // An exponential load's exponents of active and reactive power, one for every phase.
  const auto exponent = [&](std::string_view member) {
    const std::optional<Value> stated = object.find(member);
    if (model == "EXPONENTIAL" && stated && stated->is_number()) {
      // The scalar is repeated once per nominal voltage, and at least once: 0.8 with three
      // voltages gives [0.8, 0.8, 0.8], and with none gives [0.8]. The count comes from `v_nom`,
      // so both exponents must be read before that list is moved into the model.
      return FloatList(std::max<std::size_t>(v_nom.size(), 1), stated->as_number().as_double());
    }
    // Reached when the load is not exponential or the exponent is no number. The stated value is
    // retained under a `pmd_` key and the model gets an empty list.
    if (stated) extras.set("pmd_" + std::string(member), *stated);
    return FloatList{};
  };
  FloatList gamma_p = exponent("pd_exp");
  FloatList gamma_q = exponent("qd_exp");
  if (model == "EXPONENTIAL") {
    load.voltage_model = ExponentialModel{std::move(v_nom), std::move(gamma_p), std::move(gamma_q)};
  } else if (model == "ZIPV") {
    // Taken before `v_nom` is moved into the model two lines down; the lambda uses this count and
    // never looks at the moved list.
    const std::size_t phases = std::max<std::size_t>(v_nom.size(), 1);
    const auto each = [&](std::size_t i) { return coefficients ? FloatList(phases, (*coefficients)[i]) : FloatList{}; };
    load.voltage_model = ZipModel{std::move(v_nom), each(0), each(1), each(2), each(3), each(4), each(5)};
  } else if (model == "CURRENT") {
    load.voltage_model = ConstantCurrentModel{std::move(v_nom)};
  } else if (model == "IMPEDANCE") {
    load.voltage_model = ConstantImpedanceModel{std::move(v_nom)};
  } else {
    load.voltage_model = ConstantPowerModel{std::move(v_nom)};
  }
  read_pmd_status(object, extras, "load " + name, context);
  load.name = name;
  load.bus = pmd_string_member(object, "bus", context);
  load.p_nom = scaled_list_or_empty(object, "pd_nom", context, 1000.0);
  load.q_nom = scaled_list_or_empty(object, "qd_nom", context, 1000.0);
  load.extras = extras.finish();
  tables_of(context).loads.push_back(std::move(load));
}

// ---- Linecodes and lines ----

void read_pmd_linecode_entry(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  ExtrasDraft extras = collect_pmd_extras(object, k_linecode_members);
  DistLineCode linecode = read_pmd_linecodes(name, object, context.network->base_frequency, extras, context);
  linecode.extras = extras.finish();
  tables_of(context).linecodes.push_back(std::move(linecode));
}

void read_pmd_line(PmdReadContext& context, LineTableState& state, const std::string& name, const PmdObject& object) {
  DistLine line;
  line.name = name;
  const std::optional<Value> linecode = object.find("linecode");
  // A linecode of the wrong kind is noted, and the line is then read as if it named none. Null is
  // accepted silently as unnamed.
  if (linecode && !linecode->is_string() && !linecode->is_null()) context.note_malformed("linecode", "a string");
  // An empty string counts as no name, so such a line can still bring its own impedance.
  const bool named = linecode && linecode->is_string() && !linecode->as_string().empty();
  ExtrasDraft extras;
  // A named linecode wins over inline matrices, which then remain in the line's extras. With
  // neither a name nor `rs` the line takes this branch too and gets an empty linecode.
  if (named || !object.has("rs")) {
    extras = collect_pmd_extras(object, k_line_members);
    line.linecode = named ? state.linecode_names.share(linecode->as_string()) : SharedText{};
    line.i_max = limit_list(object, "cm_ub", context);
    line.s_max = limit_list(object, "sm_ub", context);
  } else {
    extras = collect_pmd_extras(object, k_inline_line_members);
    std::string chosen = name + "_z";
    // Names are compared in lower case, so `state.taken` must hold lower-cased names. For line L1
    // the first try is L1_z; if l1_z is taken, the next are L1_z2, L1_z3 and so on. The chosen
    // name keeps the line's own spelling.
    for (std::uint64_t counter = 2; state.taken.contains(core::ascii_lower(chosen)); ++counter) {
      chosen = core::str_cat(name, "_z", counter);
    }
    // Reserves the name at once, so that a later line whose candidate matches it moves on to the
    // next number.
    state.taken.insert(core::ascii_lower(chosen));
    ExtrasDraft linecode_extras;
    DistLineCode materialised =
        read_pmd_linecodes(chosen, object, context.network->base_frequency, linecode_extras, context);
    materialised.extras = linecode_extras.finish();
    tables_of(context).linecodes.push_back(std::move(materialised));
    context.add(k_read_pmd_value_inlined, core::str_cat("line ", name, ": inline impedance materialized as linecode ",
                                                        chosen, "; the PMD writer re-inlines it"));
    // Marks the line as one whose linecode was made here, which lets a writer tell it from a line
    // that named a linecode in the document.
    core::json::TreeBuilder truth(core::json::ObjectOrder::sorted);
    truth.bool_value(true);
    extras.set_tree("pmd_inline", truth.finish());
    line.linecode = std::move(chosen);
  }
  read_pmd_status(object, extras, "line " + name, context);
  line.bus_from = pmd_string_member(object, "f_bus", context);
  line.bus_to = pmd_string_member(object, "t_bus", context);
  line.terminal_map_from = terminal_member(object, "f_connections", context);
  line.terminal_map_to = terminal_member(object, "t_connections", context);
  // A length that is not stated stays NaN and is not replaced by 0 or 1, either of which would
  // pass for a real length.
  line.length = k_pmd_nan;
  if (std::optional<Value> length = object.find("length")) {
    if (!length->is_number() && !length->is_null()) context.note_malformed("length", "a number");
    line.length = pmd_bound_value("length", *length);
  }
  line.extras = extras.finish();
  tables_of(context).lines.push_back(std::move(line));
}

// ---- Transformers ----

std::vector<std::int64_t> default_winding_polarities(const std::vector<DistWinding>& windings) {
  // Gives the polarities expected under the lag convention, from the winding connections and
  // terminals alone. read_pmd_transformer compares the stated polarities with this result, and
  // only a difference is worth keeping.
  const std::size_t n = windings.size();
  std::vector<std::int64_t> polarity(n, 1);
  if (n == 0) return polarity;
  // With a delta first winding, each later wye winding of two or more terminals is reversed:
  // delta-wye gives [1, -1]. A wye first winding leaves every entry at 1 in this step.
  if (windings[0].conn == WindingConnection::delta) {
    for (std::size_t i = 1; i < n; ++i) {
      if (windings[i].conn == WindingConnection::wye && windings[i].terminal_map.size() >= 2) polarity[i] = -1;
    }
  }
  // Three windings form a centre tap when the second ends on the terminal where the third starts,
  // as with [1, 0] and [0, 2], giving [1, 1, -1]. Two empty lists count as that shape too, but a
  // single empty one does not. The empty checks also guard `back()` and `front()`.
  if (n == 3) {
    const StringList& second = windings[1].terminal_map;
    const StringList& third = windings[2].terminal_map;
    if (second.empty() && third.empty()) {
      polarity[2] = -1;
    } else if (!second.empty() && !third.empty() && second.back() == third.front()) {
      polarity[2] = -1;
    }
  }
  return polarity;
}

namespace {

// The entries of a per-winding member: an array, or nothing (another kind noted).
std::optional<Value> per_winding(const PmdObject& object, std::string_view member, PmdReadContext& context) {
  return pmd_array_member(object, member, context);
}

// `absent` covers a missing array as well as one shorter than the winding count. An entry that is
// present goes through pmd_bound_value, whatever its kind.
double entry_number(const std::optional<Value>& array, std::size_t i, std::string_view member, double absent) {
  if (!array || i >= array->size()) return absent;
  return pmd_bound_value(member, array->element(i));
}

std::string polarity_text(const std::vector<std::int64_t>& polarity) {
  std::string out = "[";
  for (std::size_t i = 0; i < polarity.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(polarity[i]);
  return out + "]";
}

}  // namespace

void read_pmd_transformer(PmdReadContext& context, const std::string& name, const PmdObject& object) {
  StringList buses = terminal_member(object, "bus", context);
  if (buses.size() > k_pmd_max_dimension) {
    context.add(k_read_pmd_record_dropped,
                core::str_cat("transformer ", name, ": winding count ", buses.size(),
                              " exceeds the supported maximum of ", k_pmd_max_dimension, "; extra windings dropped"));
    buses.resize(k_pmd_max_dimension);
  }
  // The bus list alone sets the winding count. Shorter per-winding arrays are filled with
  // defaults, and entries past `n` create no winding.
  const std::size_t n = buses.size();
  const std::optional<Value> configuration = per_winding(object, "configuration", context);
  const std::optional<Value> connections = per_winding(object, "connections", context);
  const std::optional<Value> polarity_member = per_winding(object, "polarity", context);
  const std::optional<Value> rw = per_winding(object, "rw", context);
  const std::optional<Value> xsc = per_winding(object, "xsc", context);
  const std::optional<Value> sm_nom = per_winding(object, "sm_nom", context);
  const std::optional<Value> vm_nom = per_winding(object, "vm_nom", context);
  // The taps stand in extras whatever their shape, so a `tm_set` that is no array is not noted.
  std::optional<Value> tm_set = object.find("tm_set");
  if (tm_set && !tm_set->is_array()) tm_set.reset();

  const auto is_delta = [&](std::size_t i) {
    return configuration && i < configuration->size() && configuration->element(i).is_string() &&
           configuration->element(i).as_string() == "DELTA";
  };
  // nullopt means that nothing is stated for this winding, while a stated entry that is no
  // integer, or one too large for int64, counts as 1. The two JSON integer kinds are handled
  // apart, and the range check keeps the unsigned cast from changing the value.
  const auto stated_polarity = [&](std::size_t i) -> std::optional<std::int64_t> {
    if (!polarity_member || i >= polarity_member->size()) return std::nullopt;
    const Value entry = polarity_member->element(i);
    if (entry.is_number() && entry.as_number().kind == core::json::NumberKind::i64) return entry.as_number().i64;
    if (entry.is_number() && entry.as_number().kind == core::json::NumberKind::u64 &&
        entry.as_number().u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(entry.as_number().u64);
    }
    return 1;
  };

  // Taps: the first phase of each winding; per-phase differences are reported once.
  std::vector<double> taps;
  bool taps_differ = false;
  if (tm_set) {
    for (std::size_t i = 0; i < tm_set->size(); ++i) {
      const Value entry = tm_set->element(i);
      if (!entry.is_array() || entry.size() == 0) {
        // A winding without a usable tap list still takes a slot, so `taps[i]` stays lined up with
        // winding `i`.
        taps.push_back(1.0);
        continue;
      }
      const double first = entry.element(0).is_number() ? entry.element(0).as_number().as_double() : k_pmd_nan;
      for (std::size_t k = 0; k < entry.size(); ++k) {
        const double value = entry.element(k).is_number() ? entry.element(k).as_number().as_double() : k_pmd_nan;
        // Written as a negated equality so that NaN counts as a difference: a non-number anywhere
        // in the list, the first place included, is reported.
        if (!(value == first)) taps_differ = true;
      }
      taps.push_back(first);
    }
  }
  if (taps_differ) {
    context.add(k_read_pmd_value_collapsed,
                core::str_cat("transformer ", name,
                              ": per phase taps differ; the winding tap keeps the first phase (full arrays in extras)"));
  }

  DistTransformer transformer;
  transformer.name = name;
  bool rotated = false;
  transformer.windings.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    DistWinding winding;
    winding.bus = buses[i];
    if (connections && i < connections->size()) winding.terminal_map = pmd_terminal_names(connections->element(i));
    winding.conn = is_delta(i) ? WindingConnection::delta : WindingConnection::wye;
    winding.v_ref = entry_number(vm_nom, i, "vm_nom", k_pmd_nan) * 1000.0;
    winding.s_rating = entry_number(sm_nom, i, "sm_nom", k_pmd_nan) * 1000.0;
    // `rw` is a fraction and the field a percentage, so 0.005 becomes 0.5. A missing entry means
    // no resistance, while one that is no number gives NaN.
    winding.r_pct = (rw && i < rw->size() ? (rw->element(i).is_number() ? rw->element(i).as_number().as_double() : k_pmd_nan)
                                          : 0.0) *
                    100.0;
    winding.tap = i < taps.size() ? taps[i] : 1.0;
    const std::size_t k = winding.terminal_map.size();
    // A wye winding behind a delta first winding with polarity -1 carries its phases rolled by one
    // place, and this brings them back to their plain order. `rotated` is set for two terminals as
    // well, although there is nothing to move then; it decides later whether the source
    // connections are retained.
    if (is_delta(0) && winding.conn == WindingConnection::wye && stated_polarity(i) == -1 && k >= 2) {
      rotated = true;
      if (k >= 3) {
        StringList& labels = winding.terminal_map.edit();
        // Moves the last phase to the front and leaves the final terminal, the neutral, in place:
        // with k = 4, [2, 3, 1, 4] becomes [1, 2, 3, 4].
        std::rotate(labels.begin(), labels.begin() + (k - 2), labels.begin() + (k - 1));
      }
    }
    transformer.windings.push_back(std::move(winding));
  }
  if (xsc) {
    for (std::size_t i = 0; i < xsc->size(); ++i) transformer.xsc_pct.push_back(pmd_bound_value("xsc", xsc->element(i)) * 100.0);
  }
  // A winding's phases are its phase conductors: a wye winding's terminals less its neutral, a
  // delta winding's terminals. A delta between two conductors is one phase, or two (a two-phase
  // delta bank, whose phases both lie between them) where its taps are stated for two phases.
  const auto tap_phases = [&tm_set](std::size_t i) -> std::size_t {
    if (!tm_set || i >= tm_set->size()) return 0;
    const Value entry = tm_set->element(i);
    return entry.is_array() ? entry.size() : 0;
  };
  // Starts at 1, so a transformer without windings or terminals still has one phase. The widest
  // winding decides: a delta of three terminals counts 3, a wye of four counts 3, and a wye of two
  // counts 1.
  std::uint64_t phases = 1;
  for (std::size_t i = 0; i < transformer.windings.size(); ++i) {
    const DistWinding& winding = transformer.windings[i];
    std::uint64_t count = winding.terminal_map.size();
    // The wye test also keeps an unsigned count of zero from wrapping around. In the delta case
    // only a count of exactly 2 is reduced, so [1, 2] is one phase unless its `tm_set` entry has
    // two taps.
    if (winding.conn == WindingConnection::wye ? count >= 1 : count == 2 && tap_phases(i) != 2) --count;
    phases = std::max(phases, count);
  }
  transformer.phases = phases;

  // `controls` is not in k_transformer_members, so collect_pmd_extras keeps it below; only the
  // finding has to be made here.
  if (object.has("controls")) {
    context.add(k_read_pmd_retained_source_only,
                core::str_cat("transformer ", name, ": regulator controls are not typed; kept in extras"));
  }
  ExtrasDraft extras = collect_pmd_extras(object, k_transformer_members);
  for (const auto& [member, target, factor] :
       {std::tuple{"noloadloss", "%noloadloss", 100.0}, std::tuple{"cmag", "%imag", 100.0},
        std::tuple{"sm_ub", "emerghkva", 1.0}}) {
    const std::optional<Value> value = object.find(member);
    if (!value) continue;
    const double number = value->is_number() ? value->as_number().as_double() : k_pmd_nan;
    // A good value is stored under the target name after scaling, so a `cmag` of 0.02 becomes a
    // `%imag` of 2. Negative, infinite or non-numeric values keep the source name and are
    // reported, so the target key never holds a bad number.
    if (value->is_number() && std::isfinite(number) && !(number < 0.0)) {
      extras.set_number(target, number * factor);
    } else {
      extras.set(member, *value);
      context.add(k_read_pmd_source_malformed,
                  core::str_cat("transformer ", name, ": ", member,
                                " requires a finite nonnegative number; retained in extras"));
    }
  }
  // The full tap members are kept even when they were read, because a winding stores just its
  // first phase's tap and the limits and steps have no field at all.
  for (std::string_view member : {"tm_set", "tm_lb", "tm_ub", "tm_fix", "tm_step"}) {
    if (std::optional<Value> value = object.find(member)) extras.set("pmd_" + std::string(member), *value);
  }
  std::vector<std::int64_t> padded(n, 1);
  // Windings with no stated polarity count as 1 for the comparison. A delta-wye unit without the
  // member thus compares [1, 1] with the default [1, -1] and is reported.
  for (std::size_t i = 0; i < n; ++i) padded[i] = stated_polarity(i).value_or(1);
  if (padded != default_winding_polarities(transformer.windings)) {
    if (polarity_member) {
      // The array is kept exactly as written, not padded. The next branch does the same for a
      // `polarity` of another kind, which per_winding had turned into nullopt.
      extras.set("pmd_polarity", *polarity_member);
    } else if (std::optional<Value> stated = object.find("polarity")) {
      extras.set("pmd_polarity", *stated);
    } else {
      // Nothing was stated, so the polarities assumed above are written out in full; otherwise a
      // later reader of extras could not tell that they differ from the lag default.
      core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
      builder.begin_array(n);
      for (std::int64_t value : padded) builder.i64_value(value);
      builder.end_array();
      extras.set_tree("pmd_polarity", builder.finish());
    }
    if (rotated) {
      // The typed terminals are no longer in source order, so the original lists are kept beside
      // the unusual polarity. When the polarity matches the default they are not kept, even if a
      // winding was rotated.
      if (std::optional<Value> stated = object.find("connections")) extras.set("pmd_connections", *stated);
    }
    context.add(k_read_pmd_retained_source_only,
                core::str_cat("transformer ", name, ": polarity ", polarity_text(padded),
                              " is not the lag convention; kept in extras (other formats assume lag)"));
  }
  read_pmd_status(object, extras, "transformer " + name, context);
  transformer.extras = extras.finish();
  tables_of(context).transformers.push_back(std::move(transformer));
}

}  // namespace kelvane::dist
