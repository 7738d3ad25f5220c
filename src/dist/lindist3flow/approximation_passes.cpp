// LinDist3Flow approximation passes: loads, IBRs, untyped objects and control profiles.
#include "dist/lindist3flow/approximation_passes.h"

#include <array>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/lindist3flow/approximations.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

// Rewrites the network tables in place and appends an entry to the shared action list for each
// replaced, dropped or frozen element. Loads get a voltage model from
// linearize_load_voltage_model, while each IBR is turned into a generator with fixed per-phase
// values. The action list also carries state between passes: freeze_control_profiles reads the
// sources already in it, so it has to run after approximate_ibrs, or a profile used by an IBR
// would be recorded twice. A pass that returns a message leaves its earlier edits and actions in
// place.
constexpr std::array<std::string_view, 4> k_static_control_classes{"regcontrol", "capcontrol", "invcontrol",
                                                                   "swtcontrol"};

core::json::ValueTree string_tree(std::string_view text) {
  core::json::TreeBuilder builder;
  builder.string_value(text);
  return builder.finish();
}

core::json::ValueTree null_tree() {
  core::json::TreeBuilder builder;
  builder.null_value();
  return builder.finish();
}

// The generator's connection, or nothing when topology, terminals and ratings do not map onto one.
std::optional<DistConfiguration> known_ibr_configuration(const DistIbr& ibr) {
  // m counts ratings and t counts terminals. Three-leg and four-leg units need one rating per
  // terminal, while a single-phase unit has one rating and may sit on one terminal (wye) or across
  // two (single_phase).
  const std::size_t m = ibr.s_max.size();
  const std::size_t t = ibr.terminal_map.size();
  switch (ibr.topology) {
    case DistIbrTopology::three_leg:
    case DistIbrTopology::four_leg:
      if (m == t) return DistConfiguration::wye;
      return std::nullopt;
    case DistIbrTopology::single_phase:
      if (m != 1) return std::nullopt;
      if (t == 1) return DistConfiguration::wye;
      if (t == 2) return DistConfiguration::single_phase;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The new model is built in a separate object and assigned only after success, so the load being
// read is not changed midway. A load that needs no rewrite keeps its model and gets no action.
std::optional<std::string> approximate_loads(MulticonductorNetworkTables& network,
                                             std::vector<PreparationAction>& actions) {
  for (DistLoad& load : network.loads) {
    DistLoadVoltageModel model;
    bool rewritten = false;
    if (auto failure = linearize_load_voltage_model(load, model, rewritten)) return failure;
    if (!rewritten) continue;
    load.voltage_model = std::move(model);
    std::string locator = str_cat("load.", load.name);
    PreparationAction action{PreparationActionKind::load_approximated, locator, locator, {}};
    action.details.emplace("method", string_tree("first_order_squared_voltage_at_nominal"));
    actions.push_back(std::move(action));
  }
  return std::nullopt;
}

std::optional<std::string> approximate_ibrs(MulticonductorNetworkTables& network,
                                            std::vector<PreparationAction>& actions) {
  // The list is taken out of the network up front, so network.ibrs is empty even when a later IBR
  // fails.
  std::vector<DistIbr> ibrs = std::move(network.ibrs);
  network.ibrs.clear();
  std::set<std::string, std::less<>> used;
  // Names are folded to lower case so that a generated name can be checked against existing
  // generators regardless of ASCII case.
  for (const DistGenerator& generator : network.generators) used.insert(core::ascii_lower(generator.name));
  network.generators.reserve(network.generators.size() + ibrs.size());
  for (DistIbr& ibr : ibrs) {
    const std::size_t m = ibr.s_max.size();
    bool ratings_valid = m >= 1;
    // An empty list, a NaN, an infinity, zero or a negative rating is refused, which also keeps
    // the divisor `total` below above zero.
    for (double rating : ibr.s_max) ratings_valid = ratings_valid && std::isfinite(rating) && rating > 0;
    if (!ratings_valid) return str_cat("IBR `", ibr.name, "` has invalid phase ratings");
    const std::optional<DistConfiguration> configuration = known_ibr_configuration(ibr);
    if (!configuration) {
      return str_cat("IBR `", ibr.name,
                     "` topology and terminal/rating dimensions cannot be mapped to a static generator");
    }
    DistGenerator generator;
    generator.name = unique_element_name(str_cat("__l3f-ibr-", ibr.name), used);
    generator.bus = ibr.bus;
    generator.terminal_map = ibr.terminal_map;
    generator.configuration = *configuration;
    // Without p_avail the dispatch stays at zero on each phase.
    FloatList dispatch(m, 0.0);
    if (ibr.p_avail) {
      double total = 0;
      for (double rating : ibr.s_max) total += rating;
      // Available power is shared in proportion to the ratings: s_max {2, 3, 5} with p_avail 5
      // gives total 10 and dispatch {1, 1.5, 2.5}.
      for (std::size_t k = 0; k < m; ++k) dispatch[k] = (ibr.s_max[k] * *ibr.p_avail) / total;
    }
    generator.p_nom = dispatch;
    generator.q_nom = FloatList(m, 0.0);
    // An explicit lower bound wins. Zero is filled in only for pv and generic units with p_avail;
    // another prime mover with p_avail must bring its own p_min, or the pairing check below
    // refuses it.
    if (ibr.p_min) {
      generator.p_min = ibr.p_min;
    } else if (ibr.p_avail && (ibr.prime_mover == DistPrimeMover::pv || ibr.prime_mover == DistPrimeMover::generic)) {
      generator.p_min = FloatList(m, 0.0);
    }
    if (ibr.p_max) {
      generator.p_max = ibr.p_max;
    } else if (ibr.p_avail) {
      // The dispatch doubles as the upper bound, so available power caps each phase when no p_max
      // is given.
      generator.p_max = dispatch;
    }
    generator.q_min = ibr.q_min;
    generator.q_max = ibr.q_max;
    generator.s_max = ibr.s_max;
    generator.i_max = ibr.i_max;
    // Checked after the defaults are filled in, so p_min alone passes when p_avail supplies the
    // other side. Having neither bound is accepted too.
    if (generator.p_min.has_value() != generator.p_max.has_value()) {
      return str_cat("IBR `", ibr.name, "` supplies only one side of its active-power bounds");
    }
    if (generator.q_min.has_value() != generator.q_max.has_value()) {
      return str_cat("IBR `", ibr.name, "` supplies only one side of its reactive-power bounds");
    }
    // Built before the generator is moved into the list, because its name can't be relied on after
    // the move.
    const std::string target = str_cat("generator.", generator.name);
    network.generators.push_back(std::move(generator));
    PreparationAction approximated{PreparationActionKind::ibr_approximated, str_cat("ibr.", ibr.name), target, {}};
    // The key is present in either case, with a JSON null when the IBR names no profile.
    approximated.details.emplace("control_profile",
                                 ibr.control_profile ? string_tree(*ibr.control_profile) : null_tree());
    approximated.details.emplace("method", string_tree("static_dispatchable_generator"));
    actions.push_back(std::move(approximated));
    if (ibr.control_profile) {
      // The source string has the same form that freeze_control_profiles builds, which is how that
      // pass recognises the profile as recorded.
      actions.push_back(PreparationAction{PreparationActionKind::static_control_frozen,
                                          str_cat("control_profile.", *ibr.control_profile), target, {}});
    }
  }
  return std::nullopt;
}

void omit_untyped_objects(MulticonductorNetworkTables& network, PreparationPolicy policy,
                          std::vector<PreparationAction>& actions) {
  // Both tests compare enumerators by order, so approximate must stay below permissive, and the
  // policies that keep everything must stay below both.
  const bool freeze = policy >= PreparationPolicy::approximate;
  const bool omit = policy >= PreparationPolicy::permissive;
  if (!freeze) return;  // reject and lower keep every object
  std::vector<UntypedObject>& objects = network.untyped;
  std::size_t kept = 0;
  // Kept objects are compacted towards the front in their original order. With a line object, a
  // RegControl and another line object under approximate, the third moves to slot 1, kept ends at
  // 2 and the erase drops the tail.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    UntypedObject& object = objects[i];
    const std::string folded = core::ascii_lower(object.class_name);
    bool control = false;
    for (std::string_view name : k_static_control_classes) control = control || folded == name;
    if (control || omit) {
      // A static control is recorded as frozen even under permissive, where it would be omitted
      // anyway.
      actions.push_back(PreparationAction{
          control ? PreparationActionKind::static_control_frozen : PreparationActionKind::untyped_object_omitted,
          str_cat(object.class_name, ".", object.name), std::nullopt, {}});
      continue;
    }
    // The index test avoids moving an object onto itself while nothing has been dropped yet.
    if (kept != i) objects[kept] = std::move(object);
    ++kept;
  }
  objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(kept), objects.end());
}

void freeze_control_profiles(MulticonductorNetworkTables& network, std::vector<PreparationAction>& actions) {
  std::set<std::string, std::less<>> named;
  for (const PreparationAction& action : actions) named.insert(action.source);
  for (const DistControlProfile& profile : network.control_profiles) {
    std::string source = str_cat("control_profile.", profile.name);
    // The match is exact, including letter case. Adding each new source to the set also means that
    // profiles sharing a name yield one action.
    if (named.contains(source)) continue;
    named.insert(source);
    actions.push_back(PreparationAction{PreparationActionKind::static_control_frozen, std::move(source), std::nullopt, {}});
  }
  network.control_profiles.clear();
}

}  // namespace kelvane::dist
