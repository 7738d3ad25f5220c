// The transformer table of BMOPF documents.
#include "dist/bmopf/read/transformers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "dist/shared/json_members.h"

namespace kelvane::dist {
namespace {

using BusIndex = BmopfBusIndex;
using NameSet = std::set<std::string, std::less<>>;

// NaN marks a number that is missing or unreadable. Comparisons such as `s > 0` are false for it,
// so the guards below turn it away without a separate test.
constexpr double k_transformer_nan = std::numeric_limits<double>::quiet_NaN();
// Caps the work one element can cause, since the reactance list grows with the square of the
// winding count: 64 windings already give 64 * 63 / 2 = 2016 pairs.
constexpr std::size_t k_max_bmopf_windings = 64;

// Members that read_two_winding deals with by name. A member newly read there belongs in this list
// too. The array size is written out, so a size larger than the number of entries would leave
// empty names at the end.
constexpr std::array<std::string_view, 28> k_two_winding_known = {
    "bus_from",      "bus_to",         "terminal_map_from", "terminal_map_to", "s_rating",       "v_nom_from",
    "v_nom_to",      "v_ref_from",     "v_ref_to",          "g_no_load",       "b_no_load",      "no_load_shunt",
    "r_series",      "x_series",       "r_series_from",     "r_series_to",     "x_series_from",  "x_series_to",
    "r_neutral_from", "x_neutral_from", "r_neutral_to",     "x_neutral_to",    "tap",            "tap_min",
    "tap_max",       "tap_ratio",      "tap_ratio_min",     "tap_ratio_max"};
constexpr std::array<std::string_view, 21> k_regulator_known = {
    "bus_from",      "bus_to",    "terminal_map_from", "terminal_map_to", "s_rating",      "r_series_from",
    "r_series_to",   "x_series_from", "x_series_to",   "g_no_load",       "b_no_load",     "no_load_shunt",
    "tap_ratio",     "tap_ratio_min", "tap_ratio_max", "regulator_type",  "i_max_from",    "i_max_to",
    "connection",    "v_nom_from",    "v_nom_to"};
// Regulator members stored in the extras exactly as stated, each of them also listed in
// k_regulator_known. The series impedances are here although they are converted to percent as
// well, so the stated values survive when the rating or the voltage base is unusable and the
// percent values become 0.
constexpr std::array<std::string_view, 12> k_regulator_copied = {
    "g_no_load",      "b_no_load",  "no_load_shunt", "tap_ratio_min", "tap_ratio_max", "regulator_type",
    "i_max_from",     "i_max_to",   "r_series_from", "r_series_to",   "x_series_from", "x_series_to"};
constexpr std::array<std::string_view, 6> k_n_winding_known = {"windings",  "x_sc",      "s_rating",
                                                               "g_no_load", "b_no_load", "no_load_shunt"};
// Winding members that go into the metadata without a note. Any other member that has no typed
// home goes there too, but is reported by name.
constexpr std::array<std::string_view, 3> k_winding_metadata_members = {"i_max", "tap_ratio_min", "tap_ratio_max"};
// Winding members with a typed home (the metadata members aside).
constexpr std::array<std::string_view, 12> k_winding_read_members = {
    "terminal_map", "v_nom", "v_ref", "r_winding", "s_rating", "configuration", "connection", "delta_roll", "bus",
    "tap_ratio",    "r_neutral", "x_neutral"};
constexpr std::array<std::string_view, 3> k_no_load_members = {"g_no_load", "b_no_load", "no_load_shunt"};

// `absent` stands in only for a missing member. One that is present but not a number comes back as
// NaN, so a fallback of 0 does not hide an unreadable impedance.
double number_member(const BmopfObject& object, std::string_view name, double absent) {
  const OptionalValue value = object.find(name);
  return value ? number_or_nan(*value) : absent;
}

// A tap member: a number; the first entry of a non-empty array (NaN unless a number); 1 for an
// empty array; NaN for any other kind.
double tap_value(Value value) {
  if (value.is_number()) return value.as_number().as_double();
  if (value.is_array()) return value.size() == 0 ? 1.0 : number_or_nan(value.element(0));
  return k_transformer_nan;
}

// A neutral impedance: as a tap, but an empty array (or absence) gives nothing.
std::optional<double> neutral_value(OptionalValue value) {
  if (!value) return std::nullopt;
  // This test has to come before tap_value, which answers 1 for an empty array. That is a neutral
  // tap position but would be a made-up impedance here.
  if (value->is_array() && value->size() == 0) return std::nullopt;
  return tap_value(*value);
}

// The tap for an element read as a single pair: an array such as [1.05, 0.98] gives 1.05 and the
// second entry is not looked at. leg_taps is the counterpart that uses both.
double single_tap(const BmopfObject& element) {
  const OptionalValue tap = element.find("tap_ratio");
  return tap ? tap_value(*tap) : 1.0;
}

bool usable(double value) { return std::isfinite(value) && value > 0; }

// ---- Two-winding subtypes ----

DistTransformer read_two_winding(BmopfReadContext& context, std::string_view subtype, std::string_view name,
                                 const BmopfObject& element, const BusIndex& bus_index) {
  const std::string label = core::str_cat("transformer ", name);
  const bool known = subtype == "single_phase" || subtype == "center_tap" || subtype == "wye_delta" ||
                     subtype == "delta_wye";
  // An unlisted subtype is still read, not dropped. It follows the single phase path with both
  // windings wye, and its own text is kept in `bmopf_subtype`.
  if (!known) {
    context.add(k_read_bmopf_value_unsupported,
                core::str_cat(label, ": subtype `", subtype, "` is outside the schema; read as a single phase pair"));
  }
  const bool three_phase = subtype == "wye_delta" || subtype == "delta_wye";
  const bool center_tap = subtype == "center_tap";
  const double s = number_member(element, "s_rating", k_transformer_nan);
  const OptionalValue from_voltage = member_or_alias(element, "v_nom_from", "v_ref_from");
  const OptionalValue to_voltage = member_or_alias(element, "v_nom_to", "v_ref_to");
  const double v_from = from_voltage ? number_or_nan(*from_voltage) : k_transformer_nan;
  const double v_to = to_voltage ? number_or_nan(*to_voltage) : k_transformer_nan;
  if (!(usable(s) && usable(v_from) && usable(v_to))) {
    context.add(k_read_bmopf_value_defaulted,
                core::str_cat(label, ": s_rating or v_nom missing or nonpositive; impedances read as zero"));
  }
  double r_from = 0;
  double r_to = 0;
  FloatList xsc;
  // The lumped `r_series` and `x_series` apply only to a three phase subtype that states no
  // per-side member. One per-side member is enough to switch the whole element, and the per-side
  // members that are missing then count as 0.
  const bool per_side = !three_phase || element.has("r_series_from") || element.has("r_series_to") ||
                        element.has("x_series_from") || element.has("x_series_to");
  if (!per_side) {
    // The lumped impedance is taken on the wye side's voltage, which is the from side for
    // `wye_delta` and the to side for `delta_wye`.
    const double v_base = subtype == "wye_delta" ? v_from : v_to;
    if (s > 0 && v_base > 0) {
      const double z = v_base * v_base / s;
      // The total resistance is split evenly over the two windings, while the reactance stays
      // whole because it belongs to the pair. With v_base 5000 and s 500000, z is 50; an
      // `r_series` of 1 is 2 percent, so each winding gets 1, and an `x_series` of 3 gives 6.
      r_from = r_to = (number_member(element, "r_series", 0) / z) * 100 * 0.5;
      xsc = {(number_member(element, "x_series", 0) / z) * 100};
    } else {
      xsc = {0.0};
    }
  } else {
    // Each side is judged alone, so a missing to-side voltage zeroes only the to-side values. The
    // two bases below are computed regardless and may be infinite or NaN when s is 0 or missing;
    // they are used only behind these flags.
    const bool from_counts = s > 0 && v_from > 0;
    const bool to_counts = s > 0 && v_to > 0;
    const double z_from = v_from * v_from / s;
    const double z_to = v_to * v_to / s;
    r_from = from_counts ? (number_member(element, "r_series_from", 0) / z_from) * 100 : 0;
    r_to = to_counts ? (number_member(element, "r_series_to", 0) / z_to) * 100 : 0;
    const double x_from = from_counts ? (number_member(element, "x_series_from", 0) / z_from) * 100 : 0;
    const double x_to = to_counts ? (number_member(element, "x_series_to", 0) / z_to) * 100 : 0;
    xsc = {x_from + x_to};
    // Splitting the secondary makes three windings, so three reactances are needed, in the pair
    // order 1-2, 1-3, 2-3. With x_from 1.0 and x_to 0.5 they are 1.5, 1.5 and 1.0, as both halves
    // carry the to-side value.
    if (center_tap) xsc = {x_from + x_to, x_from + x_to, x_to + x_to};
  }
  DistWinding first;
  first.bus = string_or_empty(element.find("bus_from"));
  first.terminal_map = read_string_list(element.find("terminal_map_from"));
  first.conn = subtype == "delta_wye" ? WindingConnection::delta : WindingConnection::wye;
  first.v_ref = v_from;
  first.s_rating = s;
  first.r_pct = r_from;
  // The tap sits on the from winding alone and the to winding stays at 1. In read_regulator_pair
  // it is the other way round.
  const OptionalValue tap = member_or_alias(element, "tap_ratio", "tap");
  first.tap = tap ? tap_value(*tap) : 1.0;
  first.r_neutral = neutral_value(element.find("r_neutral_from"));
  first.x_neutral = neutral_value(element.find("x_neutral_from"));
  DistWinding second;
  second.bus = string_or_empty(element.find("bus_to"));
  second.terminal_map = read_string_list(element.find("terminal_map_to"));
  second.conn = subtype == "wye_delta" ? WindingConnection::delta : WindingConnection::wye;
  second.v_ref = v_to;
  second.s_rating = s;
  second.r_pct = r_to;
  second.tap = 1.0;
  second.r_neutral = neutral_value(element.find("r_neutral_to"));
  second.x_neutral = neutral_value(element.find("x_neutral_to"));

  DistTransformer transformer;
  transformer.name = std::string(name);
  transformer.xsc_pct = std::move(xsc);
  transformer.phases = three_phase ? 3 : 1;
  transformer.windings.push_back(std::move(first));
  // A center tap secondary becomes two windings that share the neutral. This takes at least three
  // terminals, which also guarantees that `others` below has the two entries read from it. With
  // fewer terminals the secondary stays one winding.
  if (center_tap && second.terminal_map.size() >= 3) {
    // The neutral: a terminal the secondary bus grounds, else one named 4, n or N, else the last.
    const StringList& terminals = second.terminal_map;
    std::optional<std::size_t> neutral;
    const std::vector<DistBus>& buses = context.network->buses;
    const auto bus = std::find_if(buses.begin(), buses.end(), [&](const DistBus& b) { return b.id == second.bus; });
    if (bus != buses.end() && !bus->grounded.empty()) {
      // Terminals are tried in the order of the winding's map, not of the bus's grounded list, and
      // the `!neutral` condition stops at the first match. The same condition skips the name
      // search below once grounding has settled the matter.
      for (std::size_t i = 0; i < terminals.size() && !neutral; ++i) {
        if (std::find(bus->grounded.begin(), bus->grounded.end(), terminals[i]) != bus->grounded.end()) neutral = i;
      }
    }
    for (std::size_t i = 0; i < terminals.size() && !neutral; ++i) {
      if (terminals[i] == "4" || terminals[i] == "n" || terminals[i] == "N") neutral = i;
    }
    const std::size_t k = neutral.value_or(terminals.size() - 1);
    StringList others;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      if (i != k) others.push_back(terminals[i]);
    }
    double v = second.v_ref;
    double r = second.r_pct;
    // With the neutral at index 1 the voltage is used as stated. Elsewhere it is taken as the span
    // over both halves and is halved. The percent resistance doubles: at 240 V and 24000 VA, 1
    // percent is 0.024 ohm; half of that, 0.012 ohm, on the 120 V base of 0.6 ohm is 2 percent.
    if (k != 1) {
      v *= 0.5;
      r *= 2;
    }
    // This is a copy, not a move, because `terminals` refers into `second` and is still read for
    // both halves.
    DistWinding a = second;
    a.terminal_map = {others[0], terminals[k]};
    a.conn = WindingConnection::wye;
    a.v_ref = v;
    a.r_pct = r;
    // Copied after the changes to `a`, so it shares the adjusted voltage and resistance. The
    // neutral comes first here, which keeps both halves pointing the same way: terminals 1, 2, 4
    // with neutral 4 give {1, 4} and {4, 2}. The neutral impedances are cleared so that they
    // appear on one half only.
    DistWinding b = a;
    b.terminal_map = {terminals[k], others[1]};
    b.r_neutral.reset();
    b.x_neutral.reset();
    transformer.windings.push_back(std::move(a));
    transformer.windings.push_back(std::move(b));
  } else {
    transformer.windings.push_back(std::move(second));
  }
  // This check only adds a note and changes no value. It runs after the split, so it sees a
  // voltage that may already have been halved.
  if (center_tap && !bus_index.empty()) {
    const DistWinding& secondary = transformer.windings[1];
    if (const std::optional<std::size_t> found = bus_index.find(secondary.bus)) {
      const DistBus& bus = context.network->buses[*found];
      if (bus.vpn_min && bus.vpn_max && !bus.vpn_min->empty() && !bus.vpn_max->empty()) {
        // The midpoint of the first entries of the two bounds: 114 and 126 give 120.
        const double m = ((*bus.vpn_min)[0] + (*bus.vpn_max)[0]) * 0.5;
        const double v = secondary.v_ref;
        // True when v is much nearer to twice m than to m, which works out as v strictly between
        // 5/3 and 3 times m. For m = 120 that is between 200 and 360, so 240 is noted while 120
        // and 208 / 1.733 = 120 are not.
        if (usable(m) && std::isfinite(v) && std::fabs(v - m) > 4 * std::fabs(v * 0.5 - m)) {
          context.add(k_read_bmopf_value_defaulted,
                      core::str_cat(label, ": v_nom_to ", plain_number_text(v), " is about twice the ",
                                    plain_number_text(m),
                                    " V the secondary bus states phase to neutral, the value a full span reading "
                                    "gives; the convention is the per leg voltage"));
        }
      }
    }
  }
  ExtrasDraft extras = retain_bmopf_extras(element, k_two_winding_known, label, context);
  // Either spelling of a limit is stored under the one short key, so a consumer of the extras
  // needs to look for `tap_min` and `tap_max` only.
  if (const OptionalValue value = member_or_alias(element, "tap_ratio_min", "tap_min")) extras.set("tap_min", *value);
  if (const OptionalValue value = member_or_alias(element, "tap_ratio_max", "tap_max")) extras.set("tap_max", *value);
  for (std::string_view member : k_no_load_members) {
    if (const OptionalValue value = element.find(member)) extras.set(std::string(member), *value);
  }
  // The subtype is kept because the windings alone do not tell it: a `single_phase` element and an
  // unlisted subtype can end up with identical windings and phase count.
  core::json::TreeBuilder subtype_text(core::json::ObjectOrder::sorted);
  subtype_text.string_value(subtype);
  extras.set_tree("bmopf_subtype", subtype_text.finish());
  transformer.extras = extras.finish();
  return transformer;
}

// ---- Regulators and autotransformers ----

// Whether the terminals are two different texts naming phases 1 to 3.
bool is_phase_pair(const StringList& terminals) {
  if (terminals.size() != 2 || terminals[0] == terminals[1]) return false;
  for (const std::string& terminal : terminals) {
    std::string_view digits = terminal;
    // One leading plus sign is accepted, so "+2" names phase 2, while a lone "+" fails the
    // emptiness test that follows.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after every digit, so a long run of digits cannot overflow: the value never passes
      // 255 * 10 + 9 = 2559 before the function returns.
      if (value > 255) return false;
    }
    if (value < 1 || value > 3) return false;
  }
  return true;
}

// Takes the draft by value and hands it back, so a caller moves its draft in and either reassigns
// the result or calls finish() on it directly.
ExtrasDraft string_extra(ExtrasDraft extras, std::string key, std::string_view text) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.string_value(text);
  extras.set_tree(std::move(key), builder.finish());
  return extras;
}

// Builds one single phase pair. An autotransformer, an open delta element read as one leg, and
// each leg of a split open delta all come through here. The caller chooses the name, the terminals
// and the tap, and everything else comes from the element, so both legs of a split carry the full
// `s_rating` and series impedance.
DistTransformer read_regulator_pair(BmopfReadContext& context, std::string_view name, const BmopfObject& element,
                                    std::string_view subtype, StringList from_terminals, StringList to_terminals,
                                    double tap_to, const BusIndex& bus_index) {
  const std::string label = core::str_cat("transformer ", name);
  const std::string bus_from = string_or_empty(element.find("bus_from"));
  const std::string bus_to = string_or_empty(element.find("bus_to"));
  const double s = number_member(element, "s_rating", k_transformer_nan);
  if (!usable(s)) {
    context.add(k_read_bmopf_value_defaulted,
                core::str_cat(label, ": s_rating missing or nonpositive; impedances read as zero"));
  }
  // A side's nominal voltage, where the element states a usable one (our writer does), is its base;
  // otherwise the bus band or a source on the bus gives it.
  const auto stated_base = [&](std::string_view member) -> std::optional<double> {
    const double v = number_member(element, member, k_transformer_nan);
    return usable(v) ? std::optional<double>{v} : std::nullopt;
  };
  std::optional<double> base_from = stated_base("v_nom_from");
  // The terminals matter to this lookup because a phase pair uses the phase to phase band and
  // other maps the phase to neutral one. It must therefore run before `from_terminals` is moved
  // into the winding below.
  if (!base_from) base_from = bmopf_bus_voltage_base(*context.network, bus_from, from_terminals, bus_index);
  std::optional<double> base_to = stated_base("v_nom_to");
  if (!base_to) base_to = bmopf_bus_voltage_base(*context.network, bus_to, to_terminals, bus_index);
  // A side without a base borrows the other's: 7200 on the from side alone gives 7200 on both.
  // After these two lines the bases are either both set or both empty, which is why testing
  // `base_from` alone is enough.
  if (!base_from) base_from = base_to;
  if (!base_to) base_to = base_from;
  if (!base_from) {
    context.add(k_read_bmopf_value_defaulted,
                core::str_cat(label, ": neither bus states a voltage band or source; winding voltage bases read as 1"));
    base_from = base_to = 1.0;
  }
  const double v_from = *base_from;
  const double v_to = *base_to;
  const bool from_counts = s > 0 && v_from > 0;
  const bool to_counts = s > 0 && v_to > 0;
  const double z_from = v_from * v_from / s;
  const double z_to = v_to * v_to / s;
  const double x_from = from_counts ? (number_member(element, "x_series_from", 0) / z_from) * 100 : 0;
  const double x_to = to_counts ? (number_member(element, "x_series_to", 0) / z_to) * 100 : 0;

  DistTransformer transformer;
  transformer.name = std::string(name);
  DistWinding from;
  from.bus = bus_from;
  from.terminal_map = std::move(from_terminals);
  from.v_ref = v_from;
  from.s_rating = s;
  from.r_pct = from_counts ? (number_member(element, "r_series_from", 0) / z_from) * 100 : 0;
  from.tap = 1.0;
  DistWinding to;
  to.bus = bus_to;
  to.terminal_map = std::move(to_terminals);
  to.v_ref = v_to;
  to.s_rating = s;
  to.r_pct = to_counts ? (number_member(element, "r_series_to", 0) / z_to) * 100 : 0;
  to.tap = tap_to;
  transformer.windings = {std::move(from), std::move(to)};
  transformer.xsc_pct = {x_from + x_to};
  transformer.phases = 1;
  ExtrasDraft extras = retain_bmopf_extras(element, k_regulator_known, label, context);
  // Copied as stated, next to the percent values worked out above, which depend on a base that may
  // itself be borrowed or a default.
  for (std::string_view member : k_regulator_copied) {
    if (const OptionalValue value = element.find(member)) extras.set(std::string(member), *value);
  }
  transformer.extras = string_extra(std::move(extras), "bmopf_subtype", subtype).finish();
  return transformer;
}

// ---- n-winding transformers ----

std::uint64_t phase_count_of(WindingConnection conn, std::size_t terminals) {
  // Fewer than three terminals is one phase whatever the connection. Otherwise a delta has a phase
  // per terminal, while a wye gives up one terminal to the neutral: four terminals are three
  // phases for a wye and four for a delta.
  if (terminals < 3) return 1;
  return conn == WindingConnection::delta ? terminals : terminals - 1;
}

// Works in two passes. The first turns each entry into a winding and gathers side data for the
// extras; the second derives the pair reactances and the phase count from the finished windings,
// because both need the first winding or all of them.
DistTransformer read_n_winding(BmopfReadContext& context, std::string_view name, const BmopfObject& element) {
  const std::string label = core::str_cat("transformer ", name);
  const double s = number_member(element, "s_rating", k_transformer_nan);
  DistTransformer transformer;
  transformer.name = std::string(name);
  core::json::TreeBuilder metadata(core::json::ObjectOrder::sorted);
  metadata.begin_object();
  // The two builders are opened before it is known whether they will hold anything. These counters
  // decide at the end whether the trees are stored, so an element without such data gets no empty
  // object in its extras.
  std::size_t metadata_count = 0;
  core::json::TreeBuilder rolls(core::json::ObjectOrder::sorted);
  rolls.begin_object();
  std::size_t roll_count = 0;
  std::vector<std::string> outside;
  const OptionalValue windings = element.find("windings");
  if (windings && windings->is_array()) {
    const std::size_t count = windings->size();
    if (count > k_max_bmopf_windings) {
      context.add(k_read_bmopf_record_dropped,
                  core::str_cat(label, ": ", count, " windings exceed the supported maximum of ", k_max_bmopf_windings,
                                "; the rest are ignored"));
    }
    for (std::size_t p = 0; p < std::min(count, k_max_bmopf_windings); ++p) {
      const std::size_t k = p + 1;
      if (!windings->element(p).is_object()) {
        context.add(k_read_bmopf_source_malformed, core::str_cat(label, ": winding ", k, " is not an object; skipped"));
        continue;
      }
      const BmopfObject winding(windings->element(p));
      DistWinding record;
      record.terminal_map = read_string_list(winding.find("terminal_map"));
      const std::size_t n = record.terminal_map.size();
      const OptionalValue voltage = member_or_alias(winding, "v_nom", "v_ref");
      const double v = voltage ? number_or_nan(*voltage) : k_transformer_nan;
      const double r = number_member(winding, "r_winding", 0);
      // A winding without its own rating takes the transformer's. The resistance is put on this
      // rating, whereas the pair reactances further down use the transformer's `s`.
      const double s_w = number_member(winding, "s_rating", s);
      // Metadata: the listed members, and every member without a typed home.
      bool has_metadata = false;
      for (std::size_t i = 0; i < winding.size(); ++i) {
        const std::string_view member = winding.name(i);
        const bool listed = std::find(k_winding_metadata_members.begin(), k_winding_metadata_members.end(),
                                      member) != k_winding_metadata_members.end();
        const bool read = std::find(k_winding_read_members.begin(), k_winding_read_members.end(), member) !=
                          k_winding_read_members.end();
        if (read) continue;
        if (!has_metadata) {
          // The winding's object is opened only when its first kept member turns up. Its key
          // counts from 0, so the first winding is "0", whereas the delta roll keys below count
          // from 1.
          metadata.key(std::to_string(p));
          metadata.begin_object();
          has_metadata = true;
          ++metadata_count;
        }
        metadata.key(member);
        metadata.value(winding.value(i));
        // Members outside the schema are collected across all windings, such as `windings[0].foo`,
        // and reported in one note after the loop.
        if (!listed) outside.push_back(core::str_cat("windings[", p, "].", member));
      }
      if (has_metadata) metadata.end_object();
      const OptionalValue connection = member_or_alias(winding, "configuration", "connection");
      if (connection && connection->is_string()) {
        const std::string upper = [&] {
          std::string text(connection->as_string());
          // Only ASCII letters are folded, so "Delta" and "delta" both match and the result does
          // not depend on the locale.
          for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          }
          return text;
        }();
        if (upper == "DELTA") {
          record.conn = WindingConnection::delta;
        } else if (upper != "WYE") {
          context.add(k_read_bmopf_value_unsupported, core::str_cat(label, ": winding ", k, " connection `", upper,
                                                                    "` is not WYE or DELTA; read as WYE"));
        }
      }
      if (const OptionalValue roll = winding.find("delta_roll"); roll && roll->is_number()) {
        const core::json::Number number = roll->as_number();
        // Only the integers 1 and -1 are recorded, each arriving as its own number kind. Any other
        // value, 0 included, leaves no entry for the winding.
        if (number.kind == core::json::NumberKind::u64 && number.u64 == 1) {
          rolls.key(std::to_string(k));
          rolls.u64_value(1);
          ++roll_count;
        } else if (number.kind == core::json::NumberKind::i64 && number.i64 == -1) {
          rolls.key(std::to_string(k));
          rolls.i64_value(-1);
          ++roll_count;
        }
      }
      const double q = static_cast<double>(phase_count_of(record.conn, n));
      // The base is q * v * v / s_w, with v as stated per phase and the rating shared by all q
      // phases. For a four-terminal wye with v 2400 and s_w 1728000, q is 3 and the base is 10, so
      // an `r_winding` of 0.1 is 1 percent.
      record.r_pct = usable(s_w) && usable(v) ? (r / (((q * v) * v) / s_w)) * 100 : 0;
      record.bus = string_or_empty(winding.find("bus"));
      // A wye with three or more terminals is stored with its line to line voltage, so 2400
      // becomes about 4157. The resistance above uses the unscaled v.
      record.v_ref = record.conn == WindingConnection::wye && n >= 3 ? v * std::numbers::sqrt3 : v;
      record.s_rating = s_w;
      record.tap = number_member(winding, "tap_ratio", 1.0);
      if (const OptionalValue value = winding.find("r_neutral")) record.r_neutral = number_or_nan(*value);
      if (const OptionalValue value = winding.find("x_neutral")) record.x_neutral = number_or_nan(*value);
      transformer.windings.push_back(std::move(record));
    }
  }
  metadata.end_object();
  rolls.end_object();
  // Pair reactances in percent on the first winding's base.
  const std::size_t m = transformer.windings.size();
  std::optional<double> z;
  if (m > 0) {
    const DistWinding& first = transformer.windings[0];
    const std::size_t n = first.terminal_map.size();
    // Undoes the sqrt(3) applied when the winding was stored, to get back the per phase voltage.
    // The two conditions must stay the same, or this base would be off by a factor of three.
    const double v = first.conn == WindingConnection::wye && n >= 3 ? first.v_ref / std::numbers::sqrt3 : first.v_ref;
    if (usable(v) && usable(s)) z = ((static_cast<double>(phase_count_of(first.conn, n)) * v) * v) / s;
  }
  std::optional<BmopfObject> pairs;
  if (const OptionalValue x_sc = element.find("x_sc"); x_sc && x_sc->is_object()) pairs.emplace(*x_sc);
  // Pairs are pushed as 1_2, 1_3, 2_3 for three windings, with the lower number first in the key.
  // A missing pair or an unusable base pushes 0 instead of being skipped, since position is what
  // ties a value to its pair. With no winding or one, nothing is pushed.
  for (std::size_t i = 1; i < m; ++i) {
    for (std::size_t j = i + 1; j <= m; ++j) {
      const double x = pairs ? number_member(*pairs, core::str_cat(i, "_", j), 0) : 0;
      transformer.xsc_pct.push_back(z && usable(*z) ? (x / *z) * 100 : 0);
    }
  }
  std::uint64_t phases = 0;
  for (const DistWinding& winding : transformer.windings) {
    phases = std::max(phases, phase_count_of(winding.conn, winding.terminal_map.size()));
  }
  // The widest winding sets the phase count, and an element without windings counts as one phase.
  transformer.phases = phases == 0 ? 1 : phases;

  ExtrasDraft extras = retain_bmopf_extras(element, k_n_winding_known, label, context);
  if (!outside.empty()) {
    context.add(k_read_bmopf_retained_source_only,
                core::str_cat(label, ": ", outside.size(),
                              " winding member(s) outside the schema kept in bmopf_winding_metadata: ",
                              first_names(outside)));
  }
  extras = string_extra(std::move(extras), "bmopf_subtype", "n_winding");
  // Kept because the pair reactances are percentages on this rating, which may differ from every
  // winding's own `s_rating`; it is needed to turn them back into ohms.
  extras.set_number("bmopf_power_base", s);
  if (metadata_count > 0) extras.set_tree("bmopf_winding_metadata", metadata.finish());
  if (roll_count > 0) extras.set_tree("bmopf_delta_rolls", rolls.finish());
  for (std::string_view member : k_no_load_members) {
    if (const OptionalValue value = element.find(member)) extras.set(std::string(member), *value);
  }
  transformer.extras = extras.finish();
  return transformer;
}

// ---- Open-delta regulators ----

struct OpenDeltaLegs {
  std::string_view connection;
  std::uint8_t first[2];
  std::uint8_t second[2];
};
// The letters A, B and C stand for phases 1, 2 and 3, two letters to a leg, so "ABBC" is 1-2 and
// 2-3. The order within a pair carries the leg's direction: "CABA" gives 3-1 and 2-1, not 1-3 and
// 1-2.
constexpr std::array<OpenDeltaLegs, 3> k_open_delta_connections = {{
    {"ABBC", {1, 2}, {2, 3}},
    {"BCAC", {2, 3}, {1, 3}},
    {"CABA", {3, 1}, {2, 1}},
}};

// The two legs' taps of `tap_ratio`.
std::pair<double, double> leg_taps(const BmopfObject& element) {
  const OptionalValue tap = element.find("tap_ratio");
  if (!tap) return {1.0, 1.0};
  // One number serves both legs, while a one-entry array sets the first leg only: 1.05 gives 1.05
  // and 1.05, but [1.05] gives 1.05 and 1.
  if (tap->is_number()) return {tap->as_number().as_double(), tap->as_number().as_double()};
  if (tap->is_array()) {
    if (tap->size() == 0) return {1.0, 1.0};
    return {number_or_nan(tap->element(0)), tap->size() >= 2 ? number_or_nan(tap->element(1)) : 1.0};
  }
  return {k_transformer_nan, k_transformer_nan};
}

void append(BmopfReadContext& context, DistTransformer transformer) {
  context.tables().transformers.push_back(std::move(transformer));
}

}  // namespace

BmopfBusIndex::BmopfBusIndex(const std::vector<DistBus>& buses) {
  entries_.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) entries_.emplace_back(buses[i].id, i);
  // The sort must be stable: equal ids then keep their bus order, which is what lets the loop
  // below keep the last one. find() relies on the sorted result for its binary search. The entries
  // hold positions, so the index fits only as long as the bus list keeps its order.
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a repeated id the last position stays.
  std::size_t out = 0;
  // Compacts in place, with `out` never ahead of `i`. Entries (a, 0), (a, 2), (b, 1) become (a,
  // 2), (b, 1), and the resize cuts off the leftover tail.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (out > 0 && entries_[out - 1].first == entries_[i].first) {
      entries_[out - 1] = entries_[i];
    } else {
      entries_[out++] = entries_[i];
    }
  }
  entries_.resize(out);
}

std::optional<std::size_t> BmopfBusIndex::find(std::string_view id) const noexcept {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                      [](const auto& entry, std::string_view key) { return entry.first < key; });
  // The search yields the first entry not below the id, which may be a different, larger id, so
  // equality has to be checked.
  if (found == entries_.end() || found->first != id) return std::nullopt;
  return found->second;
}

// Tries the bus's voltage band first and the voltage sources second, so both must already be in
// the network when transformers are read. A bus that is not in the index gives nothing, even if a
// source names it.
std::optional<double> bmopf_bus_voltage_base(const MulticonductorNetworkTables& network, std::string_view bus,
                                             const StringList& terminals, const BusIndex& bus_index) {
  const std::optional<std::size_t> found = bus_index.find(bus);
  if (!found) return std::nullopt;
  const DistBus& record = network.buses[*found];
  const bool pair = is_phase_pair(terminals);
  const std::optional<FloatList>& low = pair ? record.vpp_min : record.vpn_min;
  const std::optional<FloatList>& high = pair ? record.vpp_max : record.vpn_max;
  if (low && high && !low->empty() && !high->empty()) {
    // Only the first entry of each bound counts: 6840 and 7560 give a base of 7200. An unusable
    // midpoint falls through to the sources.
    const double m = ((*low)[0] + (*high)[0]) * 0.5;
    if (usable(m)) return m;
  }
  for (const VoltageSource& source : network.sources) {
    if (source.bus != bus) continue;
    for (double magnitude : source.v_magnitude) {
      // The first usable magnitude wins, and a source without one passes the search on to the
      // next. The magnitude is taken as phase to neutral, so for a phase pair 7200 becomes about
      // 12471.
      if (usable(magnitude)) return pair ? magnitude * std::numbers::sqrt3 : magnitude;
    }
  }
  return std::nullopt;
}

void read_bmopf_transformers(BmopfReadContext& context, Value table) {
  const BusIndex bus_index(context.network->buses);
  const BmopfObject subtypes(table);
  // Every element name of the table, so that a second leg never takes one of them.
  NameSet taken;
  // This pass over all subtypes has to finish before any element is read, because a name that
  // collides with a second leg may stand in a later subtype.
  for (std::size_t i = 0; i < subtypes.size(); ++i) {
    if (!subtypes.value(i).is_object()) continue;
    const BmopfObject elements(subtypes.value(i));
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (elements.value(k).is_object()) taken.emplace(elements.name(k));
    }
  }
  std::vector<std::string> dropped;
  for (std::size_t i = 0; i < subtypes.size(); ++i) {
    const std::string_view subtype = subtypes.name(i);
    if (!subtypes.value(i).is_object()) {
      dropped.emplace_back(subtype);
      continue;
    }
    walk_bmopf_elements(
        context, core::str_cat("transformer.", subtype), subtypes.value(i),
        [&](std::string_view name, const BmopfObject& element) {
          if (subtype == "single_phase_autotransformer") {
            append(context, read_regulator_pair(context, name, element, subtype,
                                                read_string_list(element.find("terminal_map_from")),
                                                read_string_list(element.find("terminal_map_to")),
                                                single_tap(element), bus_index));
          } else if (subtype == "open_delta_regulator") {
            const OptionalValue connection = element.find("connection");
            const auto legs = std::find_if(k_open_delta_connections.begin(), k_open_delta_connections.end(),
                                           [&](const OpenDeltaLegs& l) {
                                             return connection && connection->is_string() &&
                                                    connection->as_string() == l.connection;
                                           });
            // A missing, non-text or unlisted connection ends up here, as the match is exact and
            // case-sensitive. The element is still read, as one pair on its own terminal maps, and
            // the return leaves just this element's callback.
            if (legs == k_open_delta_connections.end()) {
              context.add(k_read_bmopf_value_unsupported,
                          core::str_cat("transformer ", name, ": open delta connection `",
                                        connection && connection->is_string() ? connection->as_string() : "",
                                        "` is outside the schema; read as one leg on the stated terminals"));
              append(context, read_regulator_pair(context, name, element, subtype,
                                                  read_string_list(element.find("terminal_map_from")),
                                                  read_string_list(element.find("terminal_map_to")),
                                                  single_tap(element), bus_index));
              return;
            }
            std::string second = core::str_cat(name, ":leg2");
            while (taken.contains(second)) second += '_';
            taken.insert(second);
            const auto [tap1, tap2] = leg_taps(element);
            context.add(k_read_bmopf_transformer_open_delta_split,
                        core::str_cat("transformer ", name, ": open_delta_regulator (connection ", legs->connection,
                                      ") reads as legs `", name, "` and `", second, "`"));
            // Both sides of a leg sit on the same phase pair, taken from the connection and not
            // from the element's terminal maps. With "BCAC" and taps [1.02, 0.98], the first leg
            // is 2-3 at 1.02 under the element's name and the second is 1-3 at 0.98.
            append(context, read_regulator_pair(context, name, element, subtype,
                                                terminal_pair_names(legs->first[0], legs->first[1]),
                                                terminal_pair_names(legs->first[0], legs->first[1]), tap1, bus_index));
            append(context, read_regulator_pair(context, second, element, subtype,
                                                terminal_pair_names(legs->second[0], legs->second[1]),
                                                terminal_pair_names(legs->second[0], legs->second[1]), tap2,
                                                bus_index));
          } else if (subtype == "n_winding") {
            append(context, read_n_winding(context, name, element));
          } else {
            // Every remaining subtype lands here, unlisted ones included; read_two_winding adds
            // the note for those.
            append(context, read_two_winding(context, subtype, name, element, bus_index));
          }
        });
  }
  report_dropped_elements(context, "transformer", dropped);
}

}  // namespace kelvane::dist
