// The table walk of the BMOPF reader and the tables without a reader of their own.
#include "dist/bmopf/read/tables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/json/writer.h"
#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "dist/bmopf/read/inverters.h"
#include "dist/model/shared_text_pool.h"
#include "dist/bmopf/read/transformers.h"
#include "dist/convert/shared_routines.h"
#include "dist/shared/multiconductor_values.h"

namespace kelvane::dist {
namespace {

using Names = std::span<const std::string_view>;

// The element tables: one of them that is not an object is a dropped record.
constexpr std::array<std::string_view, 12> k_element_tables = {
    "bus",  "capacitor", "control_profile", "generator", "ibr",         "line",
    "linecode", "load",  "shunt",           "switch",    "transformer", "voltage_source"};

// These lists go to retain_bmopf_extras with each element and name the members that its reader
// deals with itself. A reader that begins to take another member needs it added here, so that the
// same member is not also treated as unknown.
constexpr std::array<std::string_view, 17> k_bus_known = {
    "terminal_names", "perfectly_grounded_terminals", "longitude", "latitude", "v_min", "v_max", "vpn_min",
    "vpn_max", "vpp_min", "vpp_max", "vpos_min", "vpos_max", "vneg_max", "vzero_max", "vn_max", "vsym_min", "vsym_max"};
// The matrix members are missing here on purpose: their names carry indices, so they are matched
// through the prefix list that read_bmopf_linecodes passes beside this one.
constexpr std::array<std::string_view, 3> k_linecode_known = {"i_max", "s_max", "source"};
constexpr std::array<std::string_view, 2> k_shunt_known = {"bus", "terminal_map"};
constexpr std::array<std::string_view, 2> k_shunt_prefixes = {"G", "B"};
constexpr std::array<std::string_view, 11> k_generator_known = {
    "p_min", "p_max", "q_min", "q_max", "s_max", "i_max", "cost", "energy_cost_rate", "bus", "configuration",
    "terminal_map"};
constexpr std::array<std::string_view, 6> k_switch_known = {"bus_from", "bus_to", "terminal_map_from",
                                                            "terminal_map_to", "open_switch", "i_max"};
constexpr std::array<std::string_view, 5> k_capacitor_known = {"bus", "terminal_map", "configuration", "q_rated",
                                                               "v_nom"};
constexpr std::array<std::string_view, 8> k_line_known = {"length", "linecode", "bus_from", "bus_to",
                                                          "terminal_map_from", "terminal_map_to", "i_max", "s_max"};
// The order matters. load_voltage_model takes positions 7 to 12, from `alpha_z` to `beta_p`, as
// the six ZIP coefficients. Inserting or moving a name before or among them changes which members
// select that model, so new names belong at the end.
constexpr std::array<std::string_view, 15> k_load_known = {
    "p_nom", "q_nom", "bus", "configuration", "terminal_map", "model", "v_nom", "alpha_z", "alpha_i", "alpha_p",
    "beta_z", "beta_i", "beta_p", "gamma_p", "gamma_q"};
constexpr std::array<std::string_view, 6> k_source_known = {"v_magnitude", "v_angle", "bus", "terminal_map",
                                                            "energy_cost_rate", "cost"};
// read_transformer_step consults this list twice: to let a subtype into the merged table although
// the document's own table lacks it, and to let in single elements that are stated in the extras
// alone.
constexpr std::array<std::string_view, 3> k_creating_subtypes = {"n_winding", "open_delta_regulator",
                                                                 "single_phase_autotransformer"};

bool names_contain(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// Elements that state a single `cost` beside `energy_cost_rate`: that cost is read by nothing.
struct CostTally {
  std::vector<std::string> names;
  void note(std::string_view name, const BmopfObject& element) {
    const OptionalValue cost = element.find("cost");
    // An element with `cost` alone is not noted, because its reader then takes `cost` as the alias
    // of `energy_cost_rate`. A `cost` array beside the rate is not noted either.
    if (cost && !cost->is_array() && element.has("energy_cost_rate")) names.emplace_back(name);
  }
  // Called once after the whole table has been walked, so that a table gives a single finding with
  // a count instead of one for each element.
  void report(BmopfReadContext& context, std::string_view table) const {
    if (names.empty()) return;
    context.add(k_read_bmopf_field_dropped,
                core::str_cat(table, ": `cost` beside `energy_cost_rate` is not read in ", names.size(),
                              " element(s); dropped: ", first_names(names)));
  }
};

// Room for every element of the table at once, so that a large table is appended without regrowth.
template <class Record>
void reserve_for(std::vector<Record>& list, Value table) {
  // The present size is added because some lists are filled from several tables: the untyped
  // objects of each unknown table go to the same list.
  list.reserve(list.size() + table.size());
}

// The extras already stored are passed in and the result replaces them, so the document's meta
// data, terminal conventions and own extras can be set one after another without losing the
// earlier ones.
void set_network_extra(BmopfReadContext& context, std::string_view key, Value value) {
  MulticonductorNetworkTables& network = context.tables();
  network.extras = extras_with_member(network.extras, key, value);
}

// The fill-in merge: the element's members, then those of `fill` the element does not state.
core::json::ValueTree merged_element(Value element, Value fill) {
  // The element's own value wins: {bus: "a"} filled from {bus: "b", x: 1} gives {bus: "a", x: 1}.
  // The merge is one level deep, so an object stated on both sides is taken from the element as a
  // whole and not combined.
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  const BmopfObject own(element);
  const BmopfObject more(fill);
  builder.begin_object();
  for (std::size_t i = 0; i < own.size(); ++i) {
    builder.key(own.name(i));
    builder.value(own.value(i));
  }
  for (std::size_t i = 0; i < more.size(); ++i) {
    // Leaving out stated members also keeps any key from being written twice to the builder.
    if (own.has(more.name(i))) continue;
    builder.key(more.name(i));
    builder.value(more.value(i));
  }
  builder.end_object();
  return builder.finish();
}

// ---- Buses ----

void read_buses(BmopfReadContext& context, Value table) {
  // Each bus is assembled in full and then appended. Within an element the order of steps counts:
  // the location is settled before the extras are completed, and the legacy sequence arrays are
  // mapped before the scalar bounds are read over them.
  reserve_for(context.tables().buses, table);
  walk_bmopf_elements(context, "bus", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("bus ", name);
    DistBus bus;
    bus.id = std::string(name);
    const OptionalValue longitude = element.find("longitude");
    const OptionalValue latitude = element.find("latitude");
    const std::optional<double> x = scalar_number(longitude);
    const std::optional<double> y = scalar_number(latitude);
    // A location needs both coordinates, present and finite. The first bus that has one thereby
    // marks the whole network as geographic, and later ones store the same mark again. If just one
    // coordinate is usable, the bus gets no location and a finding is made.
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) {
      DistGeoMeta geo;
      geo.space.kind = core::CoordinateSpaceKind::geographic;
      geo.kind = CoordinateSource::source;
      context.tables().geo = geo;
      bus.location = DistLocation{*x, *y, std::nullopt};
    } else if (longitude || latitude) {
      context.add(k_read_bmopf_retained_source_only,
                  core::str_cat(label, ": longitude/latitude sideload is incomplete or nonfinite; kept in extras"));
    }
    ExtrasDraft extras = retain_bmopf_extras(element, k_bus_known, label, context);
    // Both coordinates are in the known list, so they would not be among the extras by themselves.
    // They are put back here when no location could be made of them, which is what the finding
    // above promises.
    if (!bus.location) {
      if (longitude) extras.set("longitude", *longitude);
      if (latitude) extras.set("latitude", *latitude);
    }
    const std::optional<FloatList> vsym_min = number_list(element.find("vsym_min"));
    const std::optional<FloatList> vsym_max = number_list(element.find("vsym_max"));
    // The legacy arrays are read in the order zero, positive, negative. A `vsym_max` of [2, 110,
    // 3] gives `vzero_max` 2, `vpos_max` 110 and `vneg_max` 3, and a shorter list fills the bounds
    // it reaches. The finding is made even if the list is too short to set anything, because the
    // order is an assumption.
    if (vsym_min || vsym_max) {
      context.add(k_read_bmopf_value_inferred,
                  core::str_cat(label, ": legacy vsym_min/vsym_max arrays mapped to the per-sequence scalars "
                                       "assuming zero/positive/negative order"));
      if (vsym_min && vsym_min->size() >= 2) bus.vpos_min = (*vsym_min)[1];
      if (vsym_max && vsym_max->size() >= 1) bus.vzero_max = (*vsym_max)[0];
      if (vsym_max && vsym_max->size() >= 2) bus.vpos_max = (*vsym_max)[1];
      if (vsym_max && vsym_max->size() >= 3) bus.vneg_max = (*vsym_max)[2];
      // Lower bounds of 0 for the zero and negative sequences lose nothing, so [0, 90, 0] passes
      // quietly, while [1, 90, 0] is reported. Writing the test as "not equal to 0" makes a NaN
      // count as a lost bound too.
      if (vsym_min && ((!vsym_min->empty() && !((*vsym_min)[0] == 0.0)) ||
                       (vsym_min->size() > 2 && !((*vsym_min)[2] == 0.0)))) {
        context.add(k_read_bmopf_field_dropped,
                    core::str_cat(label, ": legacy vsym_min zero/negative sequence lower bounds have no slot in schema "
                                         "0.1.0 (fixed at 0); dropped"));
      }
    }
    bus.terminals = read_string_list(element.find("terminal_names"));
    bus.grounded = read_string_list(element.find("perfectly_grounded_terminals"));
    // The voltage limits are each read into two fields from the same member, through
    // uniform_number_array and through per_terminal_numbers. Code that changes one field of such a
    // pair has to consider the other.
    bus.v_min = uniform_number_array(element.find("v_min"));
    bus.v_min_phase = per_terminal_numbers(element.find("v_min"));
    bus.v_max = uniform_number_array(element.find("v_max"));
    bus.v_max_phase = per_terminal_numbers(element.find("v_max"));
    bus.vpn_min = number_list(element.find("vpn_min"));
    bus.vpn_max = number_list(element.find("vpn_max"));
    bus.vpp_min = number_list(element.find("vpp_min"));
    bus.vpp_max = number_list(element.find("vpp_max"));
    // These scalars are read after the legacy arrays so that they take precedence: `vpos_max` 112
    // replaces the 110 taken from `vsym_max`. A slot is written only when its scalar is present,
    // otherwise the legacy value would be erased.
    const std::pair<std::string_view, BoxedOptional<double>*> sequence[] = {
        {"vpos_min", &bus.vpos_min}, {"vpos_max", &bus.vpos_max}, {"vneg_max", &bus.vneg_max},
        {"vzero_max", &bus.vzero_max}};
    for (const auto& [member, slot] : sequence) {
      if (const std::optional<double> value = scalar_number(element.find(member))) *slot = value;
    }
    // No legacy array feeds this bound, so it can be assigned directly, absent or not.
    bus.vn_max = scalar_number(element.find("vn_max"));
    bus.extras = extras.finish();
    context.tables().buses.push_back(std::move(bus));
  });
}

// ---- Line codes, shunts, generators, switches, capacitors ----

// A line code of the six matrices and their dimension.
DistLineCode linecode_of(std::string name, LinecodeMatrices matrices) {
  // Used both for the line code table and for the codes made from a line's inline matrices. It
  // fills the name, the dimension and the six matrices; ratings, source and extras remain for the
  // caller to set.
  DistLineCode linecode;
  linecode.name = std::move(name);
  linecode.n_conductors = matrices.dimension;
  linecode.r_series = std::move(matrices.r_series);
  linecode.x_series = std::move(matrices.x_series);
  linecode.g_from = std::move(matrices.g_from);
  linecode.b_from = std::move(matrices.b_from);
  linecode.g_to = std::move(matrices.g_to);
  linecode.b_to = std::move(matrices.b_to);
  return linecode;
}

// This has to run before the lines are read, because read_bmopf_lines compares the names it makes
// up with the line codes already in the network.
void read_bmopf_linecodes(BmopfReadContext& context, Value table) {
  reserve_for(context.tables().linecodes, table);
  walk_bmopf_elements(context, "linecode", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("linecode ", name);
    LinecodeMatrices matrices = read_linecode_matrices(element);
    // The padding finding needs the flag and the dimension, so it is made before the matrices are
    // moved into the line code.
    if (matrices.sizes_disagree) {
      context.add(k_read_bmopf_value_defaulted,
                  core::str_cat(label, ": matrix sizes disagree; smaller ones padded with zeros to ",
                                matrices.dimension, "x", matrices.dimension));
    }
    DistLineCode linecode = linecode_of(std::string(name), std::move(matrices));
    linecode.i_max = number_list(element.find("i_max"));
    linecode.s_max = number_list(element.find("s_max"));
    linecode.source = optional_string(element.find("source"));
    linecode.extras = retain_bmopf_extras(element, k_linecode_known, label, context, k_linecode_matrix_prefixes).finish();
    context.tables().linecodes.push_back(std::move(linecode));
  });
}

void read_shunts(BmopfReadContext& context, Value table) {
  reserve_for(context.tables().shunts, table);
  walk_bmopf_elements(context, "shunt", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("shunt ", name);
    // A missing matrix counts as an empty one. A shunt with a 3x3 G and no B therefore gets a B of
    // 3x3 zeros and a finding that calls B 0x0. If both are missing, n is 0 and no finding is
    // made.
    FloatMatrix g = read_bmopf_matrix(element, "G").value_or(FloatMatrix{});
    FloatMatrix b = read_bmopf_matrix(element, "B").value_or(FloatMatrix{});
    const std::size_t n = std::max(g.size(), b.size());
    if (g.size() != b.size()) {
      context.add(k_read_bmopf_value_defaulted,
                  core::str_cat(label, ": G is ", g.size(), "x", g.size(), " but B is ", b.size(), "x", b.size(),
                                "; the smaller padded with zeros to ", n, "x", n));
    }
    DistShunt shunt;
    shunt.name = std::string(name);
    shunt.g = pad_square_matrix(std::move(g), n);
    shunt.b = pad_square_matrix(std::move(b), n);
    shunt.bus = string_or_empty(element.find("bus"));
    shunt.terminal_map = read_string_list(element.find("terminal_map"));
    shunt.extras = retain_bmopf_extras(element, k_shunt_known, label, context, k_shunt_prefixes).finish();
    context.tables().shunts.push_back(std::move(shunt));
  });
}

// A copy of the minimum when minimum and maximum are equal, non-empty lists; else empty.
FloatList fixed_output(const std::optional<FloatList>& low, const std::optional<FloatList>& high) {
  // Equal limits leave a generator no freedom, so the common value is its output: minimum and
  // maximum [5, 5] give [5, 5]. A single differing entry empties the whole result, as do lists of
  // different lengths. A NaN is unequal to itself and so has the same effect.
  if (!low || !high || low->empty() || low->size() != high->size()) return {};
  for (std::size_t i = 0; i < low->size(); ++i) {
    if (!((*low)[i] == (*high)[i])) return {};
  }
  return *low;
}

// The limits are read first, then folded for one-phase machines, and the nominal output is derived
// from the folded lists at the end. Moving that last step up would leave the nominal lists longer
// than the limits they come from.
void read_bmopf_generators(BmopfReadContext& context, Value table) {
  CostTally unread;
  reserve_for(context.tables().generators, table);
  walk_bmopf_elements(context, "generator", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("generator ", name);
    DistGenerator generator;
    generator.name = std::string(name);
    generator.p_min = number_list(element.find("p_min"));
    generator.p_max = number_list(element.find("p_max"));
    generator.q_min = number_list(element.find("q_min"));
    generator.q_max = number_list(element.find("q_max"));
    generator.bus = string_or_empty(element.find("bus"));
    generator.terminal_map = read_string_list(element.find("terminal_map"));
    const OptionalValue cost = member_or_alias(element, "energy_cost_rate", "cost");
    // A single number becomes a list of one entry, and one that is not a number at all becomes
    // NaN, so a stated cost does not vanish.
    if (cost) generator.cost = cost->is_array() ? *number_list(cost) : FloatList{number_or_nan(*cost)};
    unread.note(name, element);
    generator.configuration = read_bmopf_configuration(element.find("configuration"), label, context);
    generator.s_max = number_list(element.find("s_max"));
    generator.i_max = number_list(element.find("i_max"));
    // A one-phase generator (one delta branch included) states its values once per phase terminal.
    if (generator.configuration == DistConfiguration::single_phase ||
        (generator.configuration == DistConfiguration::delta && generator.terminal_map.size() == 2)) {
      // The power limits and `s_max` are folded with one setting of the flag and `i_max` with the
      // other, which is why the current limit stays outside the loop.
      for (auto* list : {&generator.p_min, &generator.p_max, &generator.q_min, &generator.q_max, &generator.s_max}) {
        fold_one_phase_list(*list, true);
      }
      fold_one_phase_list(generator.i_max, false);
      // The first entry is kept as the cost of the one phase, so [0.2, 0.2] becomes [0.2]. The
      // entries after it are not compared.
      if (generator.cost && generator.cost->size() > 1) generator.cost->erase(generator.cost->begin() + 1, generator.cost->end());
    }
    generator.p_nom = fixed_output(generator.p_min, generator.p_max);
    generator.q_nom = fixed_output(generator.q_min, generator.q_max);
    generator.extras = retain_bmopf_extras(element, k_generator_known, label, context).finish();
    context.tables().generators.push_back(std::move(generator));
  });
  unread.report(context, "generator");
}

void read_switches(BmopfReadContext& context, Value table) {
  reserve_for(context.tables().switches, table);
  walk_bmopf_elements(context, "switch", table, [&](std::string_view name, const BmopfObject& element) {
    DistSwitch element_switch;
    element_switch.name = std::string(name);
    element_switch.bus_from = string_or_empty(element.find("bus_from"));
    element_switch.bus_to = string_or_empty(element.find("bus_to"));
    element_switch.terminal_map_from = read_string_list(element.find("terminal_map_from"));
    element_switch.terminal_map_to = read_string_list(element.find("terminal_map_to"));
    // The switch is open only for a JSON true. A missing member, false, or a value of another type
    // such as the string "true" all leave it closed.
    const OptionalValue open = element.find("open_switch");
    element_switch.open = open && open->is_bool() && open->as_bool();
    element_switch.i_max = number_list(element.find("i_max"));
    element_switch.extras =
        retain_bmopf_extras(element, k_switch_known, core::str_cat("switch ", name), context).finish();
    context.tables().switches.push_back(std::move(element_switch));
  });
}

void read_bmopf_capacitors(BmopfReadContext& context, Value table) {
  reserve_for(context.tables().capacitors, table);
  walk_bmopf_elements(context, "capacitor", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("capacitor ", name);
    // This reports absence alone. A member that is present with an unsuitable value passes here
    // and is left to plain_number below.
    for (std::string_view member : {"q_rated", "v_nom"}) {
      if (!element.has(member)) {
        context.add(k_read_bmopf_value_defaulted, core::str_cat(label, ": `", member, "` missing; read as NaN"));
      }
    }
    DistCapacitor capacitor;
    capacitor.name = std::string(name);
    capacitor.bus = string_or_empty(element.find("bus"));
    capacitor.terminal_map = read_string_list(element.find("terminal_map"));
    capacitor.configuration = read_bmopf_configuration(element.find("configuration"), label, context);
    capacitor.q_rated = plain_number(element.find("q_rated"));
    capacitor.v_nom = plain_number(element.find("v_nom"));
    capacitor.extras = retain_bmopf_extras(element, k_capacitor_known, label, context).finish();
    context.tables().capacitors.push_back(std::move(capacitor));
  });
}

// ---- Lines and loads ----

void read_bmopf_lines(BmopfReadContext& context, Value table) {
  // Names are compared in lower case, so the set holds the line codes' names in that form. It is
  // filled before the walk and grows with each code made up during it.
  std::set<std::string, std::less<>> taken;
  for (const DistLineCode& linecode : context.network->linecodes) taken.insert(core::ascii_lower(linecode.name));
  reserve_for(context.tables().lines, table);
  // The linecode names the lines give, each held once for the lines that give it alike.
  SharedTextPool linecode_names;
  walk_bmopf_elements(context, "line", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("line ", name);
    DistLine line;
    line.name = std::string(name);
    const OptionalValue reference = element.find("linecode");
    // A reference that is not a string leaves the name empty, which the test below treats like a
    // line without a reference.
    if (reference && reference->is_string()) line.linecode = linecode_names.share(reference->as_string());
    const double length = plain_number(element.find("length"));
    Names prefixes;
    // Inline matrices are used when the line names no line code and states at least R_series_1_1.
    // A line that has both keeps its reference; its matrices are not read, and since `prefixes`
    // then stays empty they are not declared as handled to retain_bmopf_extras.
    if (line.linecode.empty() && element.has("R_series_1_1")) {
      // The new code takes the line's name, with underscores appended until it is free. If "l1" is
      // already a line code, the line "L1" gets "L1_", and if that is taken too, "L1__".
      std::string chosen(name);
      while (taken.contains(core::ascii_lower(chosen))) chosen += '_';
      // Entering the chosen name keeps a later line of the same table from being given it again.
      taken.insert(core::ascii_lower(chosen));
      context.add(k_read_bmopf_value_inferred,
                  core::str_cat(label, ": inline impedance matrices read into synthesized linecode `", chosen, "`"));
      LinecodeMatrices matrices = read_linecode_matrices(element);
      if (matrices.sizes_disagree) {
        context.add(k_read_bmopf_value_defaulted,
                    core::str_cat(label, ": inline matrix sizes disagree; smaller ones padded with zeros to ",
                                  matrices.dimension, "x", matrices.dimension));
      }
      // The line code gets a copy of the name here, and the original is moved into the line
      // afterwards. The two statements cannot trade places.
      context.tables().linecodes.push_back(linecode_of(chosen, std::move(matrices)));
      line.linecode = std::move(chosen);
      // The stated length is dropped from the model, so a value other than 1 is reported: 250
      // gives a finding and 1.0 does not. A missing or non-finite length gives none in this
      // branch, because it has no part in the result.
      if (std::isfinite(length) && std::fabs(length - 1.0) > std::numeric_limits<double>::epsilon()) {
        context.add(k_read_bmopf_value_defaulted,
                    core::str_cat(label, ": inline impedance matrices are absolute, so the descriptive `length` ",
                                  plain_number_text(length),
                                  " does not scale them; the model keeps the line at unit length"));
      }
      // The matrices hold the totals for the whole line, so a length of 1 keeps them unchanged
      // when per-length values are multiplied by it.
      line.length = 1.0;
      // Declares the matrix members as read, now that they live in the line code, when the extras
      // are collected below.
      prefixes = k_linecode_matrix_prefixes;
    } else {
      // The length is stored as it is, even when it is NaN or infinite. There is no substitute
      // value, and the finding is what tells the user.
      if (!std::isfinite(length)) {
        context.add(k_read_bmopf_value_defaulted,
                    core::str_cat(label, ": `length` missing or non-finite; impedances derived from this line are "
                                         "undefined"));
      }
      line.length = length;
    }
    line.bus_from = string_or_empty(element.find("bus_from"));
    line.bus_to = string_or_empty(element.find("bus_to"));
    line.terminal_map_from = read_string_list(element.find("terminal_map_from"));
    line.terminal_map_to = read_string_list(element.find("terminal_map_to"));
    line.i_max = number_list(element.find("i_max"));
    line.s_max = number_list(element.find("s_max"));
    line.extras = retain_bmopf_extras(element, k_line_known, label, context, prefixes).finish();
    context.tables().lines.push_back(std::move(line));
  });
}

// The form is chosen by which members are present, in a fixed order: exponents first, then ZIP
// coefficients, then the `model` text. A load with `gamma_p` and `alpha_z` is thus exponential.
// One member is enough to select a form, and the lists that are not stated are then empty.
DistLoadVoltageModel load_voltage_model(const BmopfObject& element) {
  FloatList v_nom = number_list_or_empty(element.find("v_nom"));
  const auto list = [&](std::string_view member) { return number_list_or_empty(element.find(member)); };
  if (element.has("gamma_p") || element.has("gamma_q")) {
    return ExponentialModel{std::move(v_nom), list("gamma_p"), list("gamma_q")};
  }
  // Looks at the six coefficient names by their position in k_load_known, so the two offsets must
  // follow any change to that list.
  const bool coefficients = std::any_of(k_load_known.begin() + 7, k_load_known.begin() + 13,
                                        [&](std::string_view member) { return element.has(member); });
  if (coefficients) {
    return ZipModel{std::move(v_nom), list("alpha_z"), list("alpha_i"), list("alpha_p"),
                    list("beta_z"),   list("beta_i"),  list("beta_p")};
  }
  const OptionalValue model = element.find("model");
  // A missing model, or one that is not a string, is read as constant power. Letters are raised by
  // hand for ASCII alone, which makes the result independent of the locale.
  std::string upper = model && model->is_string() ? std::string(model->as_string()) : std::string("POWER");
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The keyword may stand anywhere in the text, so "constant_impedance" selects the impedance
  // model. Impedance is tested before current, and a text with neither word ends up as constant
  // power.
  if (upper.find("IMPEDANCE") != std::string::npos) return ConstantImpedanceModel{std::move(v_nom)};
  if (upper.find("CURRENT") != std::string::npos) return ConstantCurrentModel{std::move(v_nom)};
  return ConstantPowerModel{std::move(v_nom)};
}

void read_bmopf_loads(BmopfReadContext& context, Value table) {
  reserve_for(context.tables().loads, table);
  walk_bmopf_elements(context, "load", table, [&](std::string_view name, const BmopfObject& element) {
    const std::string label = core::str_cat("load ", name);
    DistLoad load;
    load.name = std::string(name);
    load.voltage_model = load_voltage_model(element);
    load.bus = string_or_empty(element.find("bus"));
    load.terminal_map = read_string_list(element.find("terminal_map"));
    load.configuration = read_bmopf_configuration(element.find("configuration"), label, context);
    load.p_nom = number_list_or_empty(element.find("p_nom"));
    load.q_nom = number_list_or_empty(element.find("q_nom"));
    load.extras = retain_bmopf_extras(element, k_load_known, label, context).finish();
    context.tables().loads.push_back(std::move(load));
  });
}

// ---- Extras, voltage sources, untyped tables ----

void read_document_extras(BmopfReadContext& context, Value extras) {
  // Inverters and control profiles found in the extras go through the same readers as the
  // top-level tables. As those tables have been read by then, a name stated in both places keeps
  // its top-level record. What is not consumed here is kept as extra data of the network.
  const BmopfObject members(extras);
  core::json::TreeBuilder kept(core::json::ObjectOrder::sorted);
  kept.begin_object();
  std::size_t count = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string_view name = members.name(i);
    const Value value = members.value(i);
    if (value.is_object() && name == "control_profile") {
      read_bmopf_control_profile_table(context, value);
    } else if (value.is_object() && name == "ibr") {
      // A transformer object is neither read nor kept at this point, because read_transformer_step
      // fetches it from the root later. If it is not an object, it is kept like any other member.
      read_bmopf_ibr_table(context, value);
    } else if (!(value.is_object() && name == "transformer")) {
      kept.key(name);
      kept.value(value);
      ++count;
    }
  }
  kept.end_object();
  // Without this test, a document whose extras were all consumed would be given an empty
  // `bmopf_extras` object.
  if (count > 0) set_network_extra(context, "bmopf_extras", kept.finish().root());
}

void read_sources(BmopfReadContext& context, Value table, const BmopfObject& root) {
  // `extras.voltage_source` may complete the sources of the table. It is looked up once here,
  // while the matching by name takes place inside the walk.
  std::optional<BmopfObject> fill;
  if (const OptionalValue extras = root.find("extras"); extras && extras->is_object()) {
    if (const OptionalValue sources = BmopfObject(*extras).find("voltage_source"); sources && sources->is_object()) {
      fill.emplace(*sources);
    }
  }
  CostTally unread;
  reserve_for(context.tables().sources, table);
  walk_bmopf_elements(context, "voltage_source", table, [&](std::string_view name, const BmopfObject& own) {
    // The tree is declared before the object built on its root and so is destroyed after it. Keep
    // this order, and keep both alive until the source has been assembled.
    std::optional<core::json::ValueTree> merged;
    std::optional<BmopfObject> merged_object;
    if (fill) {
      // The walk runs over the table's own sources, so an entry in the extras that matches none of
      // them adds no source; it can only fill in members.
      if (const OptionalValue more = fill->find(name); more && more->is_object()) {
        merged = merged_element(own.json(), *more);
        merged_object.emplace(merged->root());
      }
    }
    const BmopfObject& element = merged_object ? *merged_object : own;
    const std::string label = core::str_cat("voltage source ", name);
    VoltageSource source;
    source.name = std::string(name);
    source.energy_cost_rate = number_list(member_or_alias(element, "energy_cost_rate", "cost"));
    unread.note(name, element);
    source.bus = string_or_empty(element.find("bus"));
    source.terminal_map = read_string_list(element.find("terminal_map"));
    source.v_magnitude = number_list_or_empty(element.find("v_magnitude"));
    source.v_angle = number_list_or_empty(element.find("v_angle"));
    source.extras = retain_bmopf_extras(element, k_source_known, label, context).finish();
    context.tables().sources.push_back(std::move(source));
  });
  unread.report(context, "voltage_source");
}

// The first untyped table makes the finding, at `finding`; the later ones only count, and the
// finding is reworded for them once every table is read.
void read_untyped(BmopfReadContext& context, std::string_view table, Value value, core::FoldedItems& names,
                  std::size_t& finding) {
  // An empty name list marks the first table, so the finding is made once. Its position is stored
  // as an index, which stays valid while further findings are appended, whereas a reference could
  // be left dangling by a reallocation.
  if (names.empty()) {
    finding = context.findings.size();
    context.add(k_read_bmopf_retained_source_only,
                core::str_cat("top level `", table, "` has no typed Kelvane representation; kept as named JSON data"));
  }
  names.add(core::str_cat("`", table, "`"));
  const BmopfObject members(value);
  std::vector<UntypedObject>& untyped = context.tables().untyped;
  reserve_for(untyped, value);
  for (std::size_t i = 0; i < members.size(); ++i) {
    UntypedObject object;
    object.class_name = std::string(table);
    object.name = std::string(members.name(i));
    // The whole element is kept as compact JSON text in a single property that has no name.
    object.props.push_back({std::nullopt, compact_json(members.value(i))});
    untyped.push_back(std::move(object));
  }
}

// ---- Transformers ----

void read_transformer_step(BmopfReadContext& context, const BmopfObject& root) {
  // A document without a transformer object leaves `table` as a default value, which the is_object
  // tests below treat as not declared. The extras can still contribute transformers in that case.
  const OptionalValue declared = root.find("transformer");
  const Value table = declared && declared->is_object() ? *declared : Value{};
  std::optional<BmopfObject> fill;
  if (const OptionalValue extras = root.find("extras"); extras && extras->is_object()) {
    if (const OptionalValue more = BmopfObject(*extras).find("transformer"); more && more->is_object()) {
      fill.emplace(*more);
    }
  }
  if (!fill) {
    // With nothing to fill in, the table is read directly and no merged copy is built.
    if (table.is_object()) read_bmopf_transformers(context, table);
    return;
  }
  // The merged copy: subtype, then element; `extras.transformer` fills in what the table leaves out
  // and adds whole elements of the three subtypes that may be declared there only.
  std::vector<std::string> unreached;
  const std::optional<BmopfObject> own = table.is_object() ? std::optional<BmopfObject>(BmopfObject(table)) : std::nullopt;
  // Collects the subtypes to write: all of the table's own, and from the extras just those that
  // may create elements. The set removes duplicates, so a subtype stated in both places is written
  // once.
  std::set<std::string, std::less<>> subtypes;
  if (own) {
    for (std::size_t i = 0; i < own->size(); ++i) subtypes.emplace(own->name(i));
  }
  for (std::size_t i = 0; i < fill->size(); ++i) {
    if (fill->value(i).is_object() && names_contain(k_creating_subtypes, fill->name(i))) subtypes.emplace(fill->name(i));
  }
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (const std::string& subtype : subtypes) {
    const OptionalValue stated = own ? own->find(subtype) : std::nullopt;
    const OptionalValue more = fill->find(subtype);
    const bool creating = names_contain(k_creating_subtypes, subtype);
    builder.key(subtype);
    // A subtype that is not an object cannot be merged. It is copied as it stands, so the
    // transformer reader meets the same value as it would without extras.
    if (stated && !stated->is_object()) {
      builder.value(*stated);
      continue;
    }
    const std::optional<BmopfObject> elements = stated ? std::optional<BmopfObject>(BmopfObject(*stated)) : std::nullopt;
    const std::optional<BmopfObject> additions =
        more && more->is_object() ? std::optional<BmopfObject>(BmopfObject(*more)) : std::nullopt;
    builder.begin_object();
    if (elements) {
      for (std::size_t k = 0; k < elements->size(); ++k) {
        const std::string_view name = elements->name(k);
        const OptionalValue addition = additions ? additions->find(name) : std::nullopt;
        builder.key(name);
        // Members are merged when both sides are objects. In any other case the table's value
        // stands and the addition has no effect.
        if (addition && addition->is_object() && elements->value(k).is_object()) {
          builder.value(merged_element(elements->value(k), *addition).root());
        } else {
          builder.value(elements->value(k));
        }
      }
    }
    if (additions) {
      for (std::size_t k = 0; k < additions->size(); ++k) {
        const std::string_view name = additions->name(k);
        // An element that the table states too was dealt with in the loop above.
        if (elements && elements->has(name)) continue;
        // An element found in the extras alone is added for the creating subtypes and otherwise
        // listed as unreached. T9 under `n_winding` becomes a transformer; T9 under a declared
        // `center_tap` is noted as "center_tap.T9".
        if (creating) {
          builder.key(name);
          builder.value(additions->value(k));
        } else {
          unreached.push_back(core::str_cat(subtype, ".", name));
        }
      }
    }
    builder.end_object();
  }
  builder.end_object();
  // This second pass finds what the merge did not visit: members of the extras that are not
  // objects, and subtypes that neither the table declares nor the extras may create. They are
  // listed by the subtype's name alone, without their elements.
  for (std::size_t i = 0; i < fill->size(); ++i) {
    const std::string_view subtype = fill->name(i);
    if (!fill->value(i).is_object() || !subtypes.contains(subtype)) unreached.emplace_back(subtype);
  }
  // The tree is held in a local variable so that it lives as long as the reader works on its root.
  const core::json::ValueTree merged = builder.finish();
  read_bmopf_transformers(context, merged.root());
  // The reader has run by now, so an empty list means that no transformer came out of either
  // source. One general finding then replaces the list of unreached entries, which is reported
  // only if there is some transformer they could have belonged to.
  if (fill->size() > 0 && context.network->transformers.empty()) {
    context.add(k_read_bmopf_field_dropped,
                "`extras.transformer` carries fields for transformers the document does not declare; the fields are "
                "dropped");
  } else if (!unreached.empty()) {
    // The names were gathered in two passes, so they are sorted to make the sample in the message
    // follow one order.
    std::sort(unreached.begin(), unreached.end());
    context.add(k_read_bmopf_field_dropped,
                core::str_cat("extras.transformer: ", unreached.size(),
                              " entr(ies) reach no transformer the document declares and were dropped: ",
                              first_names(unreached)));
  }
}

// The places are tried in order: `meta.frequency`, `base_frequency`, `frequency`. The first one
// holding a number ends the search, even if that number is zero, negative or infinite; the network
// then keeps its present frequency and the flag stays unset, which leads to the finding at the end
// of read_bmopf_tables.
void read_base_frequency(BmopfReadContext& context, const BmopfObject& root) {
  std::vector<OptionalValue> candidates;
  if (const OptionalValue meta = root.find("meta"); meta && meta->is_object() && meta->size() > 0) {
    candidates.push_back(BmopfObject(*meta).find("frequency"));
  }
  candidates.push_back(root.find("base_frequency"));
  candidates.push_back(root.find("frequency"));
  for (const OptionalValue& candidate : candidates) {
    const std::optional<double> value = scalar_number(candidate);
    if (!value) continue;
    if (std::isfinite(*value) && *value > 0) {
      context.tables().base_frequency = *value;
      context.frequency_from_document = true;
    }
    return;
  }
}

}  // namespace

// The order of the steps is fixed by what they need. Line codes come before lines, which must
// avoid their names. Top-level inverters and control profiles come before the extras, so that they
// win over records of the same name there. The remaining tables follow in the root's own order,
// and the transformers come last.
void read_bmopf_tables(BmopfReadContext& context, const BmopfObject& root) {
  if (const OptionalValue name = root.find("name"); name && name->is_string()) {
    context.tables().name = std::string(name->as_string());
  }
  read_base_frequency(context, root);
  if (const OptionalValue linecodes = root.find("linecode"); linecodes && linecodes->is_object()) {
    read_bmopf_linecodes(context, *linecodes);
  }
  if (const OptionalValue ibrs = root.find("ibr"); ibrs && ibrs->is_object()) read_bmopf_ibr_table(context, *ibrs);
  if (const OptionalValue profiles = root.find("control_profile"); profiles && profiles->is_object()) {
    read_bmopf_control_profile_table(context, *profiles);
  }
  std::vector<std::string> dropped_tables;
  std::vector<std::string> dropped_members;
  core::FoldedItems untyped_tables;
  std::size_t untyped_finding = 0;
  for (std::size_t i = 0; i < root.size(); ++i) {
    const std::string_view member = root.name(i);
    const Value value = root.value(i);
    // Members that are not objects are sorted into two groups: element tables count as dropped
    // records, others as dropped members. A string `name` and the two frequency members are exempt
    // because they are plain values that were read above.
    if (!value.is_object()) {
      if (names_contain(k_element_tables, member)) {
        dropped_tables.emplace_back(member);
      } else if (!(member == "name" && value.is_string()) && member != "base_frequency" && member != "frequency") {
        dropped_members.emplace_back(member);
      }
      continue;
    }
    if (member == "bus") {
      read_buses(context, value);
    } else if (member == "capacitor") {
      read_bmopf_capacitors(context, value);
    } else if (member == "extras") {
      read_document_extras(context, value);
    } else if (member == "generator") {
      read_bmopf_generators(context, value);
    } else if (member == "line") {
      read_bmopf_lines(context, value);
    } else if (member == "load") {
      read_bmopf_loads(context, value);
    } else if (member == "meta") {
      // The meta data is kept whole, including the frequency that read_base_frequency may have
      // taken from it.
      set_network_extra(context, "bmopf_meta", value);
    } else if (member == "shunt") {
      read_shunts(context, value);
    } else if (member == "switch") {
      read_switches(context, value);
    } else if (member == "terminal_conventions") {
      set_network_extra(context, "bmopf_terminal_conventions", value);
    } else if (member == "voltage_source") {
      read_sources(context, value, root);
    } else if (member != "control_profile" && member != "ibr" && member != "linecode" && member != "name" &&
               member != "transformer") {
      // The names excluded in the condition above are read outside this loop. What arrives here
      // are tables without a typed form, for instance `dc_bus` or `time_series`, and their
      // contents are preserved as JSON.
      read_untyped(context, member, value, untyped_tables, untyped_finding);
    }
  }
  // With a single untyped table the finding already has the right words. With more, its message is
  // replaced by one that names them together, so the document gets one such finding in total.
  if (untyped_tables.count() > 1) {
    context.findings[untyped_finding].message =
        core::str_cat("top level members ", untyped_tables.samples(), " (", untyped_tables.count(),
                      " names) have no typed Kelvane representation; kept as named JSON data");
  }
  report_dropped_elements(context, "document", dropped_tables);
  if (!dropped_members.empty()) {
    context.add(k_read_bmopf_field_dropped,
                core::str_cat("document: ", dropped_members.size(),
                              " top-level member(s) are not objects and were not read: ", first_names(dropped_members)));
  }
  // Takes the root instead of a table because it combines the `transformer` member with
  // `extras.transformer`, and has work to do even if the first is missing.
  read_transformer_step(context, root);
  // The flag is set in read_base_frequency when a usable value was found. Otherwise the network
  // runs on a default, and that is reported here.
  if (!context.frequency_from_document) {
    report_defaulted_frequency(*context.network, "frequency", context.span, context.findings);
  }
}

}  // namespace kelvane::dist
