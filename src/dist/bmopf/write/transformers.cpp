// The BMOPF transformer tables: member encoders, pair objects, centre-tap records, wye-wye banks,
// n-winding records, the subtype decomposition and the adjustments per schema version.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <utility>
#include <variant>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "dist/bmopf/write/write_internal.h"
#include "dist/convert/json_format_routines.h"
#include "dist/convert/shared_routines.h"
#include "dist/shared/extras_compare.h"
#include "dist/shared/json_members.h"
#include "dist/shared/lead_lag.h"
#include "dist/shared/terminal_maps.h"

namespace kelvane::dist {
namespace {

// Caps the windings whose reactance pairs are written to `x_sc`; the `windings` array itself is
// never shortened. Pairs grow as n(n-1)/2, so 64 windings already give 2016 members.
constexpr std::size_t k_max_pair_windings = 64;

// Extras keys that a pair record accepts without a finding. Being listed only silences
// report_dropped_transformer_extras; writing a value is the job of the encoders, such as
// emit_tap_members and emit_no_load_shunt, so a new key that must reach the output needs code
// there too.
constexpr std::array<std::string_view, 19> k_pair_keys = {
    "tap_min",    "tap_max",     "mintap",         "maxtap",         "numtaps",        "pmd_tm_set",   "pmd_tm_lb",
    "pmd_tm_ub",  "pmd_tm_fix",  "pmd_tm_step",    "g_no_load",      "b_no_load",      "no_load_shunt", "r_neutral_from",
    "x_neutral_from", "r_neutral_to", "x_neutral_to", "%noloadloss", "%imag"};
// Accepted in addition to k_pair_keys when the regulator flag is set. On a plain pair record the
// same keys have no member to go to and are reported as dropped.
constexpr std::array<std::string_view, 9> k_regulator_only_keys = {
    "tap_ratio_min", "tap_ratio_max", "regulator_type", "i_max_from", "i_max_to",
    "r_series_from", "r_series_to",   "x_series_from",  "x_series_to"};
// The counterpart of k_pair_keys for n-winding records. Tap bounds and neutral keys are absent, so
// extras holding them are reported there even though a pair record would let them pass.
constexpr std::array<std::string_view, 8> k_n_winding_keys = {
    "bmopf_power_base", "bmopf_winding_metadata", "g_no_load", "b_no_load", "no_load_shunt", "%noloadloss", "%imag",
    "bmopf_delta_rolls"};
// Copied by copy_regulator_members. The series impedances in k_regulator_only_keys are left out
// because build_regulator_base_object has to decide between the stated values and derived ones.
constexpr std::array<std::string_view, 5> k_regulator_members = {"tap_ratio_min", "tap_ratio_max", "regulator_type",
                                                                 "i_max_from", "i_max_to"};
// Subtypes whose whole table moves to the transformer extension under schema 0.1.0, in contrast to
// k_pair_subtypes, whose tables stay and lose single members.
constexpr std::array<std::string_view, 3> k_v2_only_subtypes = {"n_winding", "single_phase_autotransformer",
                                                                "open_delta_regulator"};
constexpr std::array<std::string_view, 4> k_pair_subtypes = {"single_phase", "center_tap", "wye_delta", "delta_wye"};
// Members taken out of pair records for schema 0.1.0. They carry the names the encoders write
// (`tap`, not `tap_ratio`), because the renaming for 0.2.0 never runs on that path.
constexpr std::array<std::string_view, 10> k_v1_missing_members = {
    "tap", "tap_min", "tap_max", "r_neutral_from", "x_neutral_from", "r_neutral_to", "x_neutral_to",
    "g_no_load", "b_no_load", "no_load_shunt"};

// Guards values that serve as divisors: zero, negatives, infinity and NaN all fail, NaN because
// every ordered comparison with it is false.
bool positive_finite_rating(double x) { return x > 0 && std::isfinite(x); }
bool nonnegative_finite(double x) { return std::isfinite(x) && x >= 0; }
// Exact identity rather than numeric equality: a NaN matches a NaN of the same bits, while 0.0 and
// -0.0 differ. A rounding difference in the last place counts as a difference.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// JSON has no NaN or infinity, so a non-finite value becomes null in the details; the message text
// still shows it through num.
core::DetailValue detail_number(double value) {
  if (!std::isfinite(value)) return core::DetailValue::null();
  return core::DetailValue::from_json_text(core::json::float_text(value, core::json::FloatStyle::stored));
}

core::DetailValue detail_numbers(std::span<const double> values) {
  core::json::TextWriter text(core::json::Layout::compact);
  float_list_json(text, values);
  return core::DetailValue::from_json_text(text.take());
}

std::string num(double value) { return message_number(value); }

void transformer_finding(BmopfWriter& writer, const DistTransformer& t, const core::DiagnosticInfo& entry,
                         std::string message, core::DiagnosticDetails details = {}) {
  push_transformer_finding(writer.out, t.name, entry, std::move(message), std::move(details));
}

void target_finding(BmopfWriter& writer, const DistTransformer& t, const core::DiagnosticInfo& entry,
                    std::string message) {
  push_writer_finding(writer.out, entry, "transformer " + t.name, std::move(message));
}

template <std::size_t N>
bool listed_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// ---- Member encoders ----

void emit_percent_impedance(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& object, std::string_view key,
                            double percent, bool usable, double base, std::string_view side) {
  // The caller has already divided by the rating to get `base`, so with a zero rating it may hold
  // infinity or NaN; `usable` must be tested before it is read. With a base of 2073.6, 2 percent
  // becomes 2 / 100 * 2073.6 = 41.472 ohms.
  if (usable) {
    object.insert_or_assign(std::string(key), finite_number_value(writer, percent / 100.0 * base, key));
    return;
  }
  target_finding(writer, t, k_emit_bmopf_field_dropped,
                 "transformer " + t.name + ": the `" + std::string(side) +
                     "` winding rating is not positive, so its percent impedance has no base to refer to; `" +
                     std::string(key) + "` is dropped from the output");
}

// An absent value writes nothing and reports nothing. A present one must be finite and at least
// zero; otherwise the member is left out and a finding carries the value.
void emit_neutral_impedance(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& object, const std::string& key,
                            std::optional<double> value) {
  if (!value) return;
  if (nonnegative_finite(*value)) {
    object.insert_or_assign(key, BmopfJson::number(*value));
    return;
  }
  core::DiagnosticDetails details;
  details.emplace("field", core::DetailValue::string(key));
  details.emplace("value", detail_number(*value));
  transformer_finding(writer, t, k_emit_bmopf_transformer_neutral_dropped,
                      "transformer " + t.name + ": " + key + "=" + num(*value) +
                          " is not a nonnegative finite BMOPF neutral impedance; dropped",
                      std::move(details));
}

// Handles both sides alike, resistance before reactance, because the sign of the resistance
// decides whether the reactance means anything.
void emit_winding_neutrals(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& object, const DistWinding& from,
                           const DistWinding& to) {
  for (const auto& [winding, side] : {std::pair<const DistWinding&, std::string_view>{from, "from"},
                                      std::pair<const DistWinding&, std::string_view>{to, "to"}}) {
    const std::string r_key = "r_neutral_" + std::string(side);
    const std::string x_key = "x_neutral_" + std::string(side);
    emit_neutral_impedance(writer, t, object, r_key, winding.r_neutral);
    // A negative neutral resistance encodes an open neutral. The call above has already reported
    // and dropped it; the reactance of that open branch must not be written alone, so it gets its
    // own finding and the loop goes on to the other side.
    if (winding.r_neutral && *winding.r_neutral < 0) {
      if (winding.x_neutral) {
        push_bare_finding(writer, k_emit_bmopf_transformer_neutral_dropped,
                          "transformer " + t.name + ": " + x_key + "=" + num(*winding.x_neutral) +
                              " omitted with the open neutral encoded by negative " + r_key);
      }
      continue;
    }
    emit_neutral_impedance(writer, t, object, x_key, winding.x_neutral);
  }
}

// Writes the turns adjustment as one from/to ratio, so taps of 1.05 and 1.0 give `tap` 1.05. This
// is the inverse of the to/from ratio that leg_tap_ratio forms for the regulator subtypes; the two
// must not be swapped.
void emit_tap_members(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& object, double from_tap,
                      const DistWinding& to) {
  const double to_tap = to.tap;
  // Keeps a zero or nearly zero to-side tap out of the division. A NaN tap fails this comparison
  // and goes on to the ratio below.
  if (std::abs(to_tap) <= 1e-12) {
    core::DiagnosticDetails details;
    details.emplace("from_tap", detail_number(from_tap));
    details.emplace("to_tap", detail_number(to_tap));
    transformer_finding(writer, t, k_emit_bmopf_transformer_tap_dropped,
                        "transformer " + t.name + ": to-side tap " + num(to_tap) +
                            " cannot form a finite BMOPF ratio; dropped",
                        std::move(details));
  } else {
    const double ratio = from_tap / to_tap;
    // A ratio of 1 within 1e-12 is written only if the extras hold a `tap`, so that a member
    // stated in the source is not lost. A NaN ratio makes the first comparison false and is
    // treated in the same way: it is passed on only when `tap` was stated.
    if (std::abs(ratio - 1) > 1e-12 || ((std::isnan(ratio) || std::abs(ratio - 1) <= 1e-12) && t.extras.find("tap"))) {
      object.insert_or_assign("tap", finite_number_value(writer, ratio, "transformer tap"));
    }
  }
  // The bounds come straight from the extras and are not recomputed from the winding taps. They
  // are written even if the ratio itself was dropped above.
  for (std::string_view key : {"tap_min", "tap_max"}) {
    if (const std::optional<double> value = extra_is_finite_number(t.extras, key)) {
      object.insert_or_assign(std::string(key),
                              finite_number_value(writer, *value, "transformer " + std::string(key)));
    }
  }
}

// Forms to/from: taps of 1.0 and 1.05 give 1.05. A zero from tap gives infinity or NaN, and taps
// of opposite sign a negative ratio; these yield a finding and no value, while a ratio of exactly
// 0 is accepted. Leaving out a ratio of 1 is up to the callers.
std::optional<double> leg_tap_ratio(BmopfWriter& writer, const DistTransformer& t, const DistWinding& from,
                                    const DistWinding& to) {
  const double ratio = to.tap / from.tap;
  if (nonnegative_finite(ratio)) return ratio;
  core::DiagnosticDetails details;
  details.emplace("from_tap", detail_number(from.tap));
  details.emplace("to_tap", detail_number(to.tap));
  transformer_finding(writer, t, k_emit_bmopf_transformer_tap_dropped,
                      "transformer " + t.name + ": taps (" + num(from.tap) + ", " + num(to.tap) +
                          ") cannot form a nonnegative finite BMOPF tap_ratio; dropped",
                      std::move(details));
  return std::nullopt;
}

// Folds the neutral value of two half windings into one. A value on one half alone is taken
// silently; with both present the first wins and a finding lists both, whether or not they are
// equal.
std::optional<double> merge_center_tap_value(BmopfWriter& writer, const DistTransformer& t, std::string_view field,
                                             std::optional<double> first, std::optional<double> second) {
  if (!first) return second;
  if (!second) return first;
  core::DiagnosticDetails details;
  details.emplace("field", core::DetailValue::string(field));
  details.emplace("values", detail_numbers(std::array{*first, *second}));
  transformer_finding(writer, t, k_emit_bmopf_transformer_center_tap_neutral_collapsed,
                      "transformer " + t.name + ": center tap secondary has two " + std::string(field) + " values (" +
                          num(*first) + ", " + num(*second) + "); emitted the first",
                      std::move(details));
  return first;
}

// Takes the first form available: a stated `no_load_shunt`, then stated admittances, then the
// percentages. Later forms are not looked at once an earlier one exists, so the record never
// describes the same shunt twice.
void emit_no_load_shunt(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& object, double power_base) {
  if (const std::optional<core::json::Value> stated = t.extras.find("no_load_shunt")) {
    object.insert_or_assign("no_load_shunt", BmopfJson::copy_of(*stated));
    return;
  }
  const std::optional<core::json::Value> g_stated = t.extras.find("g_no_load");
  const std::optional<core::json::Value> b_stated = t.extras.find("b_no_load");
  // Either admittance alone is enough to stop the conversion from percentages. The values are
  // copied as stated JSON, without a check that they are numbers.
  if (g_stated || b_stated) {
    if (g_stated) object.insert_or_assign("g_no_load", BmopfJson::copy_of(*g_stated));
    if (b_stated) object.insert_or_assign("b_no_load", BmopfJson::copy_of(*b_stated));
    return;
  }
  const std::optional<double> loss = extra_is_finite_number(t.extras, "%noloadloss");
  const std::optional<double> imag = extra_is_finite_number(t.extras, "%imag");
  if (!loss && !imag) return;
  // NaN fails positive_finite_rating, so a transformer without a second winding ends in the
  // finding below rather than with a made-up voltage.
  double voltage = std::numeric_limits<double>::quiet_NaN();
  if (t.windings.size() >= 2) {
    const DistWinding& second = t.windings[1];
    // The shunt sits on the second winding and needs its coil voltage. For a wye winding on two or
    // three phases `v_ref` is divided by the square root of 3, so 480 with tap 1 becomes 277.13;
    // in the other cases it is the coil voltage already.
    const bool divided = second.conn == WindingConnection::wye && (t.phases == 2 || t.phases == 3);
    voltage = second.v_ref * second.tap / (divided ? std::numbers::sqrt3 : 1.0);
  }
  if (t.windings.size() < 2 || !positive_finite_rating(power_base) || !positive_finite_rating(voltage) || (loss && *loss < 0) ||
      (imag && *imag < 0)) {
    core::DiagnosticDetails details;
    details.emplace("field", core::DetailValue::string("no_load_shunt"));
    transformer_finding(writer, t, k_emit_bmopf_transformer_no_load_shunt_unconvertible,
                        "transformer " + t.name +
                            ": no-load percentages require nonnegative values, a positive power base and a positive "
                            "winding-2 coil voltage",
                        std::move(details));
    return;
  }
  // A phase count of zero is taken as one so that the division below stays finite.
  const double phases = t.phases == 0 ? 1.0 : static_cast<double>(t.phases);
  // Admittance base of one phase. With a power base of 75000 on three phases and a coil voltage of
  // 277.13 it is 25000 / 76800 = 0.3255. A `%noloadloss` of 0.2 then gives g = 0.000651, and an
  // `%imag` of 0.5 gives b = -0.001628.
  const double base = (power_base / phases) / (voltage * voltage);
  const double g = loss ? (*loss / 100.0) * base : 0.0 * base;
  // Magnetizing current is inductive, hence the negative susceptance. An absent percentage
  // contributes zero times the base, which is NaN if the base overflowed to infinity; the
  // finiteness tests below then keep the non-number out of the record.
  const double b = imag ? (*imag / -100.0) * base : -0.0 * base;
  BmopfJsonObject shunt;
  shunt["g"] = std::isfinite(g) ? BmopfJson::number(g) : BmopfJson{};
  shunt["b"] = std::isfinite(b) ? BmopfJson::number(b) : BmopfJson{};
  // Winding numbers in the record count from 1: this names t.windings[1], whose voltage the base
  // was computed from.
  shunt["winding"] = BmopfJson{core::json::Number::from_u64(2)};
  object.insert_or_assign("no_load_shunt", BmopfJson::object(std::move(shunt)));
}

// Raises one finding for each extras key that the record cannot carry, and writes nothing to the
// record itself. `N` lets key lists of different lengths be passed without converting them.
template <std::size_t N>
void report_dropped_transformer_extras(BmopfWriter& writer, const DistTransformer& t,
                                       const std::array<std::string_view, N>& allowed, bool regulator = false) {
  const core::json::Value extras = t.extras.object();
  for (std::size_t i = 0; i < extras.size(); ++i) {
    const std::string_view key = extras.member_name(i);
    // `tap` and `bmopf_subtype` are exempt for every record kind: the first only tells
    // emit_tap_members to keep a ratio of 1, and the second steers classify_bmopf_transformer.
    if (key == "tap" || key == "bmopf_subtype" || listed_key(allowed, key)) continue;
    if (regulator && listed_key(k_regulator_only_keys, key)) continue;
    core::DiagnosticDetails details;
    details.emplace("field", core::DetailValue::string(key));
    transformer_finding(writer, t, k_emit_bmopf_transformer_extra_dropped,
                        "transformer " + t.name + ": `" + std::string(key) +
                            "` has no place in the BMOPF schema; dropped from the output",
                        std::move(details));
  }
  // A lead connection still held here is one the lag form of the subtypes cannot give.
  if (t.lead_lag == DeltaShift::lead) {
    core::DiagnosticDetails details;
    details.emplace("field", core::DetailValue::string("leadlag"));
    transformer_finding(writer, t, k_emit_bmopf_transformer_extra_dropped,
                        "transformer " + t.name + ": `leadlag` has no place in the BMOPF schema; dropped from the output",
                        std::move(details));
  }
}

void report_regulator_extras(BmopfWriter& writer, const DistTransformer& t) {
  report_dropped_transformer_extras(writer, t, k_pair_keys, true);
}

// Reports only; no tap is changed here. `pmd_tm_set` holds one array per winding with one tap per
// phase, so [[1, 1, 1], [1, 1.025, 1]] gives a single finding, for winding 2, with 1 as the
// emitted tap. A flat or absent value is ignored.
void report_per_phase_taps(BmopfWriter& writer, const DistTransformer& t) {
  const std::optional<core::json::Value> set = t.extras.find("pmd_tm_set");
  if (!set || !set->is_array()) return;
  for (std::size_t n = 0; n < set->size(); ++n) {
    const core::json::Value entry = set->element(n);
    if (!entry.is_array()) continue;
    std::vector<double> taps;
    for (std::size_t i = 0; i < entry.size(); ++i) {
      // Entries that are not finite numbers are skipped, so the comparison and the reported first
      // tap rest on the usable ones; a winding with none is passed over.
      if (const std::optional<double> value = finite_number_of(entry.element(i))) taps.push_back(*value);
    }
    if (taps.empty()) continue;
    const bool uniform =
        std::all_of(taps.begin(), taps.end(), [&](double v) { return !(std::abs(v - taps.front()) > 1e-9); });
    if (uniform) continue;
    core::DiagnosticDetails details;
    details.emplace("winding", core::DetailValue::unsigned_integer(n + 1));
    details.emplace("source_taps", detail_numbers(taps));
    details.emplace("emitted_winding_tap", detail_number(taps.front()));
    transformer_finding(writer, t, k_emit_bmopf_transformer_per_phase_tap_collapsed,
                        "transformer " + t.name + ": winding " + std::to_string(n + 1) +
                            " has non-uniform per phase taps; emitted the first phase tap",
                        std::move(details));
  }
}

// For regulator subtypes, whose records get no neutral members. Each winding that states either
// half of a neutral impedance yields one finding, so the loss is visible even though the record is
// otherwise complete.
void report_unplaceable_neutrals(BmopfWriter& writer, const DistTransformer& t, std::string_view subtype) {
  for (std::size_t n = 0; n < t.windings.size(); ++n) {
    if (!t.windings[n].r_neutral && !t.windings[n].x_neutral) continue;
    core::DiagnosticDetails details;
    details.emplace("target", core::DetailValue::string(subtype));
    details.emplace("winding", core::DetailValue::unsigned_integer(n + 1));
    transformer_finding(writer, t, k_emit_bmopf_transformer_neutral_dropped,
                        "transformer " + t.name + " winding " + std::to_string(n + 1) + ": neutral impedance has no " +
                            std::string(subtype) + " field; dropped",
                        std::move(details));
  }
}

// ---- Pair objects ----

double short_circuit_percent(BmopfWriter& writer, const DistTransformer& t, std::string_view emitted) {
  // The first entry is the reactance between windings 1 and 2, the only pair a two-winding record
  // has. An empty list is not fatal: the caller goes on with 0, and the finding names the member
  // that received it.
  if (!t.xsc_pct.empty()) return t.xsc_pct.front();
  transformer_finding(writer, t, k_emit_bmopf_transformer_missing_xsc,
                      "transformer " + t.name + ": xsc_pct is empty; emitted " + std::string(emitted) + "=0");
  return 0.0;
}

// The record has room for one rating, and it is the from winding's. The impedance encoders must
// therefore refer their ohms to that rating, or account for the other one explicitly.
void put_pair_heading(BmopfWriter& writer, BmopfJsonObject& object, const DistWinding& from, const DistWinding& to,
                      bool voltages) {
  object["bus_from"] = BmopfJson::text(bmopf_bus_key(writer, from.bus));
  object["bus_to"] = BmopfJson::text(bmopf_bus_key(writer, to.bus));
  object["s_rating"] = finite_number_value(writer, from.s_rating, "transformer s_rating");
  if (!voltages) return;
  object["v_nom_from"] = finite_number_value(writer, from.v_ref, "transformer v_nom_from");
  object["v_nom_to"] = finite_number_value(writer, to.v_ref, "transformer v_nom_to");
}

// Writes each side's resistance in ohms at its own voltage, both on the from rating. For 7200 to
// 240 at 25000 the bases are 2073.6 and 2.304, so 0.6 percent on the to side becomes 0.013824.
void put_split_impedance(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& object, const DistWinding& from,
                         const DistWinding& to) {
  const double s = from.s_rating;
  const bool usable = positive_finite_rating(s);
  // Computed before the rating is known to be usable; emit_percent_impedance ignores the result
  // when `usable` is false, so a zero rating leads to findings and not to infinite ohms.
  const double base_from = from.v_ref * from.v_ref / s;
  const double base_to = to.v_ref * to.v_ref / s;
  emit_percent_impedance(writer, t, object, "r_series_from", from.r_pct, usable, base_from, "from");
  emit_percent_impedance(writer, t, object, "r_series_to", to.r_pct, usable, base_to, "to");
  const double x = short_circuit_percent(writer, t, "x_series_from");
  emit_percent_impedance(writer, t, object, "x_series_from", x, usable, base_from, "from");
  // The whole leakage has been placed on the from side. The explicit zero keeps a reader from
  // taking the to side as unknown or adding the reactance a second time.
  object["x_series_to"] = BmopfJson::number(0.0);
}

// Builds records that hold one series impedance instead of one per side. `k` selects the winding
// whose voltage it is referred to: the callers pass 0 for wye_delta and 1 for delta_wye, so it is
// the wye winding both times.
BmopfJsonObject build_combined_pair_object(BmopfWriter& writer, const DistTransformer& t, std::size_t k) {
  const DistWinding& from = t.windings[0];
  const DistWinding& to = t.windings[1];
  const double v = t.windings[k].v_ref;
  const double s = from.s_rating;
  BmopfJsonObject object;
  put_pair_heading(writer, object, from, to, true);
  const double x = short_circuit_percent(writer, t, "x_series");
  // Each winding's percent is divided by its own rating before summing, so unequal ratings are
  // combined correctly. With 0.5 percent on 500000 for both windings and v = 480, the sum is
  // 0.000002, and 0.000002 / 100 * 480 * 480 = 0.004608 ohms.
  double resistance = 0;
  for (const auto& [winding, side] : {std::pair<const DistWinding&, std::string_view>{from, "from"},
                                      std::pair<const DistWinding&, std::string_view>{to, "to"}}) {
    if (positive_finite_rating(winding.s_rating)) {
      resistance += winding.r_pct / winding.s_rating;
    } else if (!(winding.r_pct == 0)) {
      target_finding(writer, t, k_emit_bmopf_field_dropped,
                     "transformer " + t.name + ": the `" + std::string(side) +
                         "` winding rating is not positive, so its resistance has no base to refer to; the term is "
                         "dropped from r_series");
    }
  }
  object["r_series"] = finite_number_value(writer, resistance / 100.0 * v * v, "transformer r_series");
  // Unlike the resistance, the reactance is one figure for the pair and stands on the from rating
  // alone.
  emit_percent_impedance(writer, t, object, "x_series", x, positive_finite_rating(s), v * v / s, "from");
  object["terminal_map_from"] = string_array(from.terminal_map);
  object["terminal_map_to"] = string_array(to.terminal_map);
  emit_winding_neutrals(writer, t, object, from, to);
  emit_tap_members(writer, t, object, from.tap, to);
  emit_no_load_shunt(writer, t, object, s);
  report_dropped_transformer_extras(writer, t, k_pair_keys);
  return object;
}

// Builds records with separate impedances for each side. `check_extras` is false for the units of
// a bank, since emit_wye_wye_units reports the extras once for the whole transformer; leaving it
// on would repeat every finding for each unit.
BmopfJsonObject build_split_pair_object(BmopfWriter& writer, const DistTransformer& t, const DistWinding& from,
                                    const DistWinding& to, bool check_extras) {
  BmopfJsonObject object;
  put_pair_heading(writer, object, from, to, true);
  put_split_impedance(writer, t, object, from, to);
  object["terminal_map_from"] = string_array(from.terminal_map);
  object["terminal_map_to"] = string_array(to.terminal_map);
  emit_winding_neutrals(writer, t, object, from, to);
  emit_tap_members(writer, t, object, from.tap, to);
  emit_no_load_shunt(writer, t, object, from.s_rating);
  if (check_extras) report_dropped_transformer_extras(writer, t, k_pair_keys);
  return object;
}

// The part shared by the autotransformer and open-delta records. Terminal maps, tap ratios and
// regulator members are left to the callers, because the two subtypes fill them differently.
BmopfJsonObject build_regulator_base_object(BmopfWriter& writer, const DistTransformer& t, const DistWinding& from,
                                        const DistWinding& to) {
  BmopfJsonObject object;
  // The nominal voltages go with the pair: its impedances are referred to them, and without them a
  // reader has only bus bands or sources to recover the winding bases from.
  put_pair_heading(writer, object, from, to, true);
  constexpr std::array<std::string_view, 4> k_stated = {"r_series_from", "r_series_to", "x_series_from", "x_series_to"};
  bool stated = false;
  for (std::string_view key : k_stated) {
    if (const std::optional<core::json::Value> value = t.extras.find(key)) {
      object.insert_or_assign(std::string(key), BmopfJson::copy_of(*value));
      stated = true;
    }
  }
  // Stated ohms take precedence over percentages. One stated member is enough to skip the
  // derivation entirely, so stated and derived values never mix within a record.
  if (!stated) put_split_impedance(writer, t, object, from, to);
  emit_no_load_shunt(writer, t, object, from.s_rating);
  return object;
}

// ---- Subtype tables ----

// Puts the record under its name into the subtype's table; a record of another transformer that
// holds the name keeps it, and this one takes the name followed by "_" until free.
void insert_subtype_record(BmopfWriter& writer, std::string_view subtype, const std::string& name, BmopfJsonObject record,
                           BmopfJsonObject& tables) {
  // The table is created with its first record, so a subtype without records does not appear in
  // the output at all.
  auto [slot, created] = tables.try_emplace(std::string(subtype), BmopfJson::object());
  (void)created;
  insert_unique(writer, *slot->second.as_object(), "transformer." + std::string(subtype), name,
                BmopfJson::object(std::move(record)));
}

// Members are copied as stated JSON, without conversion or range checks; an absent key leaves the
// member out.
void copy_regulator_members(const DistTransformer& t, BmopfJsonObject& object) {
  for (std::string_view key : k_regulator_members) {
    if (const std::optional<core::json::Value> value = t.extras.find(key)) {
      object.insert_or_assign(std::string(key), BmopfJson::copy_of(*value));
    }
  }
}

// Serves declared autotransformers and also open-delta legs that found no partner. Relies on there
// being two windings, which the classification ensures for both kinds.
void emit_autotransformer_record(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& tables) {
  const DistWinding& w1 = t.windings[0];
  const DistWinding& w2 = t.windings[1];
  BmopfJsonObject object = build_regulator_base_object(writer, t, w1, w2);
  object["terminal_map_from"] = string_array(w1.terminal_map);
  object["terminal_map_to"] = string_array(w2.terminal_map);
  // A ratio of 1 within the tolerance is left out. A ratio that cannot be formed is also left out,
  // but leg_tap_ratio has then raised a finding.
  if (const std::optional<double> ratio = leg_tap_ratio(writer, t, w1, w2); ratio && std::abs(*ratio - 1) > 1e-12) {
    object["tap_ratio"] = finite_number_value(writer, *ratio, "transformer tap_ratio");
  }
  copy_regulator_members(t, object);
  report_unplaceable_neutrals(writer, t, "single_phase_autotransformer");
  report_regulator_extras(writer, t);
  insert_subtype_record(writer, "single_phase_autotransformer", t.name, std::move(object), tables);
}

// ---- Centre tap and wye-wye ----

void emit_center_tap_record(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& tables) {
  // Three windings go into a record with room for two: winding 0 is the primary, and windings 1
  // and 2 are the halves folded into one secondary. Where the halves differ, the first half's
  // value is written and a finding records what was lost.
  const DistWinding& p = t.windings[0];
  const DistWinding& h1 = t.windings[1];
  const DistWinding& h2 = t.windings[2];
  // The centre is found by comparison, not by position: it is the first terminal of one half that
  // the other half lists too. It stays empty if the halves have none in common.
  std::string shared;
  for (const std::string& terminal : h1.terminal_map) {
    if (std::find(h2.terminal_map.begin(), h2.terminal_map.end(), terminal) != h2.terminal_map.end()) {
      shared = terminal;
      break;
    }
  }
  const std::optional<double> r_neutral = merge_center_tap_value(writer, t, "r_neutral", h1.r_neutral, h2.r_neutral);
  const std::optional<double> x_neutral = merge_center_tap_value(writer, t, "x_neutral", h1.x_neutral, h2.x_neutral);
  if (std::abs(h1.tap - h2.tap) > 1e-9) {
    core::DiagnosticDetails details;
    details.emplace("from_tap", detail_number(p.tap));
    details.emplace("secondary_taps", detail_numbers(std::array{h1.tap, h2.tap}));
    details.emplace("emitted_secondary_tap", detail_number(h1.tap));
    transformer_finding(writer, t, k_emit_bmopf_transformer_center_tap_tap_collapsed,
                        "transformer " + t.name + ": center tap secondary half winding taps (" + num(h1.tap) + ", " +
                            num(h2.tap) + ") differ; emitted the first half tap",
                        std::move(details));
  }
  // Collects the outer terminals in order, first half first, without the centre or repeats. Halves
  // {1, 0} and {0, 2} have the centre 0 and leave {1, 2}, which makes the to-side map {1, 0, 2}.
  StringList secondary;
  for (const TerminalList* map : {&h1.terminal_map, &h2.terminal_map}) {
    for (const std::string& terminal : *map) {
      if (terminal == shared || std::find(secondary.begin(), secondary.end(), terminal) != secondary.end()) continue;
      secondary.push_back(terminal);
    }
  }
  // The centre goes in the middle. The map keeps three entries whatever the input; an outer
  // terminal that was not found is represented by an empty string so that the positions do not
  // shift.
  const StringList to_map = {secondary.size() > 0 ? secondary[0] : std::string(), shared,
                             secondary.size() > 1 ? secondary[1] : std::string()};
  // Compared bit for bit, so even a rounding difference between a half's rating and the primary's
  // is reported.
  if (!(same_bits(h1.s_rating, p.s_rating) && same_bits(h2.s_rating, p.s_rating))) {
    core::DiagnosticDetails details;
    details.emplace("from_s_rating", detail_number(p.s_rating));
    details.emplace("half_s_ratings", detail_numbers(std::array{h1.s_rating, h2.s_rating}));
    transformer_finding(writer, t, k_emit_bmopf_transformer_center_tap_rating_collapsed,
                        "transformer " + t.name + ": center tap half winding s_ratings (" + num(h1.s_rating) + ", " +
                            num(h2.s_rating) + ") differ from the primary's " + num(p.s_rating) +
                            "; BMOPF carries one transformer rating, the primary's, on which the halves' impedances are "
                            "written in ohms as OpenDSS computes them",
                        std::move(details));
  }
  // One flag covers both sides, since both bases below divide by the primary's rating.
  const bool from_usable = positive_finite_rating(p.s_rating);
  const double z_from = p.v_ref * p.v_ref / p.s_rating;
  // A winding's resistance and the leakage reactances are in percent of the primary's rating, as
  // OpenDSS computes with them: the to side is referred to the secondary's voltage on that rating,
  // so that its ohms are kept whatever the halves are rated.
  const double z_to = h1.v_ref * h1.v_ref / p.s_rating;
  double a = 0;
  double b = 0;
  double c = 0;
  if (t.xsc_pct.empty()) {
    transformer_finding(writer, t, k_emit_bmopf_transformer_missing_xsc,
                        "transformer " + t.name + ": xsc_pct is empty; emitted x_series_from=0");
  } else {
    // Reactances of the winding pairs 1-2, 1-3 and 2-3, in that order. A missing second value
    // repeats the first, as if the halves were alike, and a missing third counts as zero; a single
    // value x therefore gives star arms x and 0.
    a = t.xsc_pct[0];
    b = t.xsc_pct.size() > 1 ? t.xsc_pct[1] : t.xsc_pct[0];
    c = t.xsc_pct.size() > 2 ? t.xsc_pct[2] : 0.0;
  }
  // Turns the three pair reactances into star arms for the primary and the first half. With 2.04,
  // 2.04 and 1.36 they are (2.04 + 2.04 - 1.36) / 2 = 1.36 and (2.04 + 1.36 - 2.04) / 2 = 0.68.
  // The second half's arm is not formed, as the record has one to side.
  const double xh = (a + b - c) / 2;
  const double xl = (a + c - b) / 2;
  double x_from = 0;
  double x_to = 0;
  // Rounding can push an arm that should be zero just below it; such values pass the tolerance and
  // are raised to 0. Anything more negative, or not finite, takes the other branch.
  if (std::isfinite(xh) && std::isfinite(xl) && xh >= -1e-12 && xl >= -1e-12) {
    x_from = std::max(xh, 0.0);
    x_to = std::max(xl, 0.0);
  } else {
    // The fallback keeps the reactance between the primary and the first half and gives up the
    // split. With 2, 1 and 4 the primary arm would be (2 + 1 - 4) / 2 = -0.5, so 2 is written on
    // the from side and 0 on the to side.
    const double e = !t.xsc_pct.empty() && std::isfinite(t.xsc_pct[0]) ? std::max(t.xsc_pct[0], 0.0) : 0.0;
    core::DiagnosticDetails details;
    details.emplace("xsc_pct", detail_numbers(t.xsc_pct));
    details.emplace("star_percentages", detail_numbers(std::array{xh, xl}));
    details.emplace("emitted_percentages", detail_numbers(std::array{e, 0.0}));
    transformer_finding(writer, t, k_emit_bmopf_transformer_center_tap_leakage_unrepresentable,
                        "transformer " + t.name + ": center tap leakage star arms (" + num(xh) + ", " + num(xl) +
                            ") are not representable as nonnegative BMOPF fields; emitted xhl on the from side and "
                            "zero on the to side",
                        std::move(details));
    x_from = e;
    x_to = 0;
  }
  // A synthetic secondary that lets the two-winding helpers for neutrals and taps be used
  // unchanged. It takes the merged neutral values and the first half's tap.
  DistWinding merged;
  merged.r_neutral = r_neutral;
  merged.x_neutral = x_neutral;
  merged.bus = h1.bus;
  merged.terminal_map = to_map;
  merged.v_ref = h1.v_ref;
  merged.s_rating = p.s_rating;
  merged.r_pct = h1.r_pct;
  merged.tap = h1.tap;
  merged.conn = WindingConnection::wye;
  BmopfJsonObject object;
  object["bus_from"] = BmopfJson::text(bmopf_bus_key(writer, p.bus));
  object["bus_to"] = BmopfJson::text(bmopf_bus_key(writer, h1.bus));
  object["s_rating"] = finite_number_value(writer, p.s_rating, "transformer s_rating");
  object["v_nom_from"] = finite_number_value(writer, p.v_ref, "transformer v_nom_from");
  object["v_nom_to"] = finite_number_value(writer, h1.v_ref, "transformer v_nom_to");
  emit_percent_impedance(writer, t, object, "r_series_from", p.r_pct, from_usable, z_from, "from");
  emit_percent_impedance(writer, t, object, "r_series_to", h1.r_pct, from_usable, z_to, "to");
  emit_percent_impedance(writer, t, object, "x_series_from", x_from, from_usable, z_from, "from");
  emit_percent_impedance(writer, t, object, "x_series_to", x_to, from_usable, z_to, "to");
  object["terminal_map_from"] = string_array(p.terminal_map);
  object["terminal_map_to"] = string_array(to_map);
  emit_winding_neutrals(writer, t, object, p, merged);
  emit_tap_members(writer, t, object, p.tap, merged);
  // Reads `t` and not the merged winding: the shunt is based on the voltage of winding 2, the
  // first half, undivided because the transformer has one phase.
  emit_no_load_shunt(writer, t, object, p.s_rating);
  report_dropped_transformer_extras(writer, t, k_pair_keys);
  insert_subtype_record(writer, "center_tap", t.name, std::move(object), tables);
}

// The extras of one unit of a bank: numeric no-load admittances divided among the phases.
Extras unit_extras(const DistTransformer& bank) {
  const core::json::Value object = bank.extras.object();
  if (!object.is_object()) return bank.extras;
  const double phases = static_cast<double>(bank.phases);
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view key = object.member_name(i);
    builder.key(key);
    // Admittances stated for the bank are totals, so each unit takes its share: a `g_no_load` of
    // 0.003 on three phases becomes 0.001. Values that are not numbers, and all other members,
    // pass through unchanged.
    const std::optional<double> value =
        key == "g_no_load" || key == "b_no_load" ? finite_number_of(object.member_value(i)) : std::nullopt;
    if (value) {
      builder.f64_number(*value / phases);
    } else {
      builder.value(object.member_value(i));
    }
  }
  builder.end_object();
  return Extras(builder.finish());
}

// A wye-wye bank has no table of its own, so it leaves as three single_phase records named after
// it: `T` becomes `T_1`, `T_2` and `T_3`.
void emit_wye_wye_units(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& tables) {
  std::vector<std::pair<std::string, BmopfJsonObject>> units;
  for (std::size_t k = 0; k < 3; ++k) {
    DistTransformer unit = t;  // a deep copy: windings and extras are values
    // The pieces are dereferenced without a test. This rests on the classification, which gives
    // this shape only to three phases with four-entry terminal maps on both windings; loosening
    // that rule means handling an empty piece here.
    unit.windings = {*winding_phase_piece(t.windings[0], k, std::numbers::sqrt3), *winding_phase_piece(t.windings[1], k, std::numbers::sqrt3)};
    unit.phases = 1;
    // Taken from the bank's extras, with the bank's phase count as divisor. Passing `unit` instead
    // would divide by the 1 just set above and count the shunt three times.
    unit.extras = unit_extras(t);
    units.emplace_back(t.name + "_" + std::to_string(k + 1),
                       build_split_pair_object(writer, unit, unit.windings[0], unit.windings[1], false));
  }
  core::DiagnosticDetails details;
  details.emplace("emitted_subtype", core::DetailValue::string("single_phase"));
  details.emplace("units", core::DetailValue::unsigned_integer(t.phases));
  transformer_finding(writer, t, k_emit_bmopf_transformer_wye_wye_decomposed,
                      "transformer " + t.name + ": three phase wye-wye decomposed into " + std::to_string(t.phases) +
                          " single_phase units",
                      std::move(details));
  // Reported against the bank, once, in place of the per-unit check switched off above.
  report_dropped_transformer_extras(writer, t, k_pair_keys);
  for (auto& [name, record] : units) insert_subtype_record(writer, "single_phase", name, std::move(record), tables);
}

// ---- N windings ----

double impedance_base(const DistWinding& winding, double power) {
  // Impedance base of a winding from its coil voltage and number of coils, read off the terminal
  // map. A wye map of four counts three coils plus a neutral: 480 on 75000 gives 277.13 * 277.13 *
  // 3 / 75000 = 3.072. A delta map of three has three coils at full voltage: 480 * 480 * 3 / 75000
  // = 9.216.
  const std::size_t t = winding.terminal_map.size();
  const bool wye = winding.conn == WindingConnection::wye;
  const double v = wye && t >= 3 ? winding.v_ref / std::numbers::sqrt3 : winding.v_ref;
  // A wye map of one or no terminal still counts as one coil. A delta map of two is a single coil
  // between two lines, not two coils.
  const double m = wye ? static_cast<double>(std::max<std::size_t>(t == 0 ? 1 : t - 1, 1))
                       : (t == 0 || t == 2 ? 1.0 : static_cast<double>(t));
  if (!positive_finite_rating(v) || !positive_finite_rating(power)) return std::numeric_limits<double>::quiet_NaN();
  return v * v * m / power;
}

// Matches the integer 1 in either integer representation; a number held as floating point, a
// string or a boolean does not match.
bool is_integer_one(core::json::Value value) {
  if (!value.is_number()) return false;
  const core::json::Number n = value.as_number();
  return (n.kind == core::json::NumberKind::u64 && n.u64 == 1) || (n.kind == core::json::NumberKind::i64 && n.i64 == 1);
}

void emit_n_winding_record(BmopfWriter& writer, const DistTransformer& t, BmopfJsonObject& tables) {
  // The base for all the `x_sc` pairs and for the shunt. A numeric `bmopf_power_base` wins over
  // the first winding's rating; with neither, NaN carries through to every value derived from it.
  double power = std::numeric_limits<double>::quiet_NaN();
  if (const std::optional<core::json::Value> base = t.extras.find("bmopf_power_base"); base && base->is_number()) {
    power = base->as_number().as_double();
  } else if (!t.windings.empty()) {
    power = t.windings.front().s_rating;
  }
  BmopfJsonObject record;
  record["s_rating"] = finite_number_value(writer, power, "transformer s_rating");
  // The two extras count windings differently: the metadata is keyed from "0" and the delta rolls
  // from "1". The first winding is therefore entry "0" in one and "1" in the other.
  const std::optional<core::json::Value> metadata = t.extras.find("bmopf_winding_metadata");
  const std::optional<core::json::Value> rolls = t.extras.find("bmopf_delta_rolls");
  BmopfArray windings;
  for (std::size_t i = 0; i < t.windings.size(); ++i) {
    const DistWinding& winding = t.windings[i];
    const bool wye = winding.conn == WindingConnection::wye;
    BmopfJsonObject object;
    object["bus"] = BmopfJson::text(bmopf_bus_key(writer, winding.bus));
    object["terminal_map"] = string_array(winding.terminal_map);
    // The same rule as in impedance_base. Both must change together, or the ohms of `r_winding`
    // would no longer belong to the voltage written beside them.
    const double v = wye && winding.terminal_map.size() >= 3 ? winding.v_ref / std::numbers::sqrt3 : winding.v_ref;
    object["v_nom"] = finite_number_value(writer, v, "transformer winding v_nom");
    object["configuration"] = BmopfJson::text(wye ? "WYE" : "DELTA");
    // Each winding's resistance stands on its own rating, while the reactances below stand on the
    // common power base.
    object["r_winding"] = finite_number_value(writer, impedance_base(winding, winding.s_rating) * winding.r_pct / 100.0,
                                              "transformer winding r_winding");
    object["s_rating"] = finite_number_value(writer, winding.s_rating, "winding s_rating");
    object["tap_ratio"] = finite_number_value(writer, winding.tap, "winding tap_ratio");
    // As in emit_winding_neutrals, a negative resistance stands for an open neutral, so neither
    // neutral member is written.
    if (winding.r_neutral && *winding.r_neutral < 0) {
      push_bare_finding(writer, k_emit_bmopf_field_dropped,
                        "transformer " + t.name + " winding " + std::to_string(i) +
                            ": open OpenDSS neutral has no internal impedance branch; neutral impedance fields omitted");
    } else {
      if (winding.r_neutral) object["r_neutral"] = finite_number_value(writer, *winding.r_neutral, "r_neutral");
      if (winding.x_neutral) object["x_neutral"] = finite_number_value(writer, *winding.x_neutral, "x_neutral");
    }
    // Runs after the computed members so that a metadata entry replaces a member of the same name,
    // such as `v_nom`, and adds those not computed here.
    if (metadata && metadata->is_object()) {
      if (const std::optional<core::json::Value> entry = metadata->find(std::to_string(i));
          entry && entry->is_object()) {
        for (std::size_t m = 0; m < entry->size(); ++m) {
          object.insert_or_assign(std::string(entry->member_name(m)), BmopfJson::copy_of(entry->member_value(m)));
        }
      }
    }
    // Written after the metadata, so for a delta winding this value wins over a `delta_roll` found
    // there. Only an integer 1 in the rolls selects 1; a missing entry or any other value gives
    // -1.
    if (!wye) {
      bool roll_one = false;
      if (rolls && rolls->is_object()) {
        const std::optional<core::json::Value> roll = rolls->find(std::to_string(i + 1));
        roll_one = roll && is_integer_one(*roll);
      }
      object.insert_or_assign("delta_roll", BmopfJson{roll_one ? core::json::Number::from_u64(1)
                                                               : core::json::Number::from_i64(-1)});
    }
    windings.push_back(BmopfJson::object(std::move(object)));
  }
  record["windings"] = BmopfJson::array(std::move(windings));
  const std::size_t count = t.windings.size();
  if (count > k_max_pair_windings) {
    core::DiagnosticDetails details;
    details.emplace("windings", core::DetailValue::unsigned_integer(count));
    transformer_finding(writer, t, k_emit_bmopf_transformer_windings_clamped,
                        "transformer " + t.name + ": " + std::to_string(count) +
                            " windings exceed the supported maximum of " + std::to_string(k_max_pair_windings) +
                            "; x_sc pairs beyond it are dropped",
                        std::move(details));
  }
  const std::size_t paired = std::min(count, k_max_pair_windings);
  // Every pair is referred to the first winding on the common power base, whichever windings it
  // joins. With a base of 3.072, 5 percent becomes 0.1536 ohms.
  const double z0 = count == 0 ? std::numeric_limits<double>::quiet_NaN() : impedance_base(t.windings[0], power);
  BmopfJsonObject pairs;
  std::size_t position = 0;
  for (std::size_t a = 1; a <= paired; ++a) {
    // `position` runs on across both loops, matching the flat list to pairs in the order 1_2, 1_3,
    // 2_3 for three windings. A list of 7, 8 and 5 thus gives 1_2 = 7, 1_3 = 8 and 2_3 = 5
    // percent; a short list yields 0 and a finding for each missing pair.
    for (std::size_t b = a + 1; b <= paired; ++b, ++position) {
      const std::string pair = std::to_string(a) + "_" + std::to_string(b);
      double x = 0;
      if (position < t.xsc_pct.size()) {
        x = t.xsc_pct[position];
      } else {
        core::DiagnosticDetails details;
        details.emplace("winding_pair", core::DetailValue::string(pair));
        transformer_finding(writer, t, k_emit_bmopf_transformer_missing_xsc,
                            "transformer " + t.name + ": missing x_sc for winding pair " + pair + "; emitted 0",
                            std::move(details));
      }
      pairs.insert_or_assign(pair, finite_number_value(writer, z0 * x / 100.0, "transformer x_sc"));
    }
  }
  record["x_sc"] = BmopfJson::object(std::move(pairs));
  if (count > 0) emit_no_load_shunt(writer, t, record, power);
  report_dropped_transformer_extras(writer, t, k_n_winding_keys);
  insert_subtype_record(writer, "n_winding", t.name, std::move(record), tables);
}

// ---- Decomposition ----

enum class ShapeKind : std::uint8_t {
  single_phase,
  // A pair record for the table named in `data`; used for a centre tap declared on just two
  // windings, whose halves need no merging.
  declared_pair,
  single_phase_autotransformer,
  // Comes only from a declared subtype, never from inference. It becomes one record together with
  // a matching partner leg, and an autotransformer record otherwise.
  open_delta_regulator,
  center_tap,
  wye_delta,
  delta_wye,
  wye_wye_bank,
  n_winding,
  unsupported
};

// The default kind is unsupported, so a shape that is never assigned cannot pass for a writable
// one. `data` is empty except for a declared pair and an unsupported shape.
struct TransformerShape {
  ShapeKind kind = ShapeKind::unsupported;
  std::string data;  // the declared subtype or the reason
};

// Decides from a declared subtype first and otherwise from phases, winding count and connections.
// Its result also vouches for the winding counts that the emitters index without checking, so a
// new return must keep to what its emitter assumes.
TransformerShape classify_bmopf_transformer(const BmopfWriter& writer, const DistTransformer& t) {
  const std::size_t w = t.windings.size();
  // A declaration counts only if it fits the number of windings. An unknown name, or `wye_delta`
  // on three windings, falls through to inference; with three phases the latter ends as n_winding.
  if (const std::optional<core::json::Value> declared = t.extras.find("bmopf_subtype");
      declared && declared->is_string()) {
    const std::string_view s = declared->as_string();
    if (w == 2) {
      if (s == "single_phase") return {ShapeKind::single_phase, {}};
      if (s == "center_tap") return {ShapeKind::declared_pair, "center_tap"};
      if (s == "wye_delta") return {ShapeKind::wye_delta, {}};
      if (s == "delta_wye") return {ShapeKind::delta_wye, {}};
      if (s == "n_winding") return {ShapeKind::n_winding, {}};
      if (s == "single_phase_autotransformer") return {ShapeKind::single_phase_autotransformer, {}};
      if (s == "open_delta_regulator") return {ShapeKind::open_delta_regulator, {}};
    } else if (s == "n_winding" && w >= 2) {
      return {ShapeKind::n_winding, {}};
    }
  }
  const auto conn = [&](std::size_t i) { return t.windings[i].conn; };
  using enum WindingConnection;
  // The connection is not looked at: one phase with two windings is a pair even if a winding is
  // delta. The switch in emit_bmopf_transformers reports the lost connection.
  if (t.phases == 1 && w == 2) return {ShapeKind::single_phase, {}};
  if (t.phases == 1 && w == 3) {
    // A centre tap's two halves end on one bus; halves on two buses need a winding each.
    const bool all_wye = conn(0) == wye && conn(1) == wye && conn(2) == wye;
    // Buses are compared by the key they are written under, so two spellings that map to one key
    // count as the same bus.
    const bool one_secondary_bus =
        bmopf_bus_key(writer, t.windings[1].bus) == bmopf_bus_key(writer, t.windings[2].bus);
    return {all_wye && one_secondary_bus ? ShapeKind::center_tap : ShapeKind::n_winding, {}};
  }
  std::string reason;
  if (t.phases == 3 && w == 2) {
    if (conn(0) == delta && conn(1) == wye) return {ShapeKind::delta_wye, {}};
    if (conn(0) == wye && conn(1) == delta) return {ShapeKind::wye_delta, {}};
    if (conn(0) == wye && conn(1) == wye) {
      // Splitting into units needs one conductor per phase and a neutral on both sides, hence four
      // entries each. Other wye-wye maps are rejected with a reason of their own.
      if (t.windings[0].terminal_map.size() == 4 && t.windings[1].terminal_map.size() == 4) {
        return {ShapeKind::wye_wye_bank, {}};
      }
      return {ShapeKind::unsupported, "three phase wye-wye whose terminal maps do not list each phase plus a neutral"};
    }
  }
  // From here on at most two windings remain, so the reason stays short. A three phase delta-delta
  // reads "3 phase with 2 windings ([Delta, Delta])".
  if (w > 2) return {ShapeKind::n_winding, {}};
  reason = std::to_string(t.phases) + " phase with " + std::to_string(w) + " windings ([";
  for (std::size_t i = 0; i < w; ++i) reason += std::string(i > 0 ? ", " : "") + (conn(i) == wye ? "Wye" : "Delta");
  reason += "])";
  return {ShapeKind::unsupported, reason};
}

// Tells which of two legs comes first in the named connection. The order matters because the first
// leg gives the merged record its name, and the tap ratios are listed in leg order.
struct OpenDeltaOrder {
  bool x_first = true;
  std::string_view label;
};

// Recognizes three connections, each with its legs given in either order. The pairs are directed:
// {2, 3} with {1, 2} is ABBC with the second leg first, whereas {2, 1} with {3, 2} matches
// nothing, and such legs are written separately.
std::optional<OpenDeltaOrder> open_delta_order(std::pair<unsigned, unsigned> x, std::pair<unsigned, unsigned> y) {
  using P = std::pair<unsigned, unsigned>;
  if (x == P{1, 2} && y == P{2, 3}) return OpenDeltaOrder{true, "ABBC"};
  if (x == P{2, 3} && y == P{1, 2}) return OpenDeltaOrder{false, "ABBC"};
  if (x == P{2, 3} && y == P{1, 3}) return OpenDeltaOrder{true, "BCAC"};
  if (x == P{1, 3} && y == P{2, 3}) return OpenDeltaOrder{false, "BCAC"};
  if (x == P{3, 1} && y == P{2, 1}) return OpenDeltaOrder{true, "CABA"};
  if (x == P{2, 1} && y == P{3, 1}) return OpenDeltaOrder{false, "CABA"};
  return std::nullopt;
}

// The merged record takes its voltages, rating, impedances and no-load data from one leg, so the
// other must hold the same values bit for bit or they would be lost. Taps are not compared, since
// the record lists one ratio for each leg.
bool legs_agree(const DistTransformer& x, const DistTransformer& y) {
  if (x.windings.size() != 2 || y.windings.size() != 2) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    if (!same_bits(x.windings[i].v_ref, y.windings[i].v_ref) ||
        !same_bits(x.windings[i].s_rating, y.windings[i].s_rating) ||
        !same_bits(x.windings[i].r_pct, y.windings[i].r_pct)) {
      return false;
    }
  }
  if (x.xsc_pct.size() != y.xsc_pct.size()) return false;
  for (std::size_t i = 0; i < x.xsc_pct.size(); ++i) {
    if (!same_bits(x.xsc_pct[i], y.xsc_pct[i])) return false;
  }
  // Percentages and admittances are compared as well, because the merged record's shunt is built
  // from the extras of the first leg only.
  constexpr std::array<std::string_view, 4> k_keys = {"%noloadloss", "%imag", "g_no_load", "b_no_load"};
  return extras_agree_on_keys<Extras, std::string_view>(k_keys, x.extras, y.extras);
}

// `a` supplies the name, buses, ratings, impedances and regulator members; `b` contributes its tap
// ratio. The caller must pass them in the order that belongs to `label`.
void merge_open_delta(BmopfWriter& writer, const DistTransformer& a, const DistTransformer& b, std::string_view label,
                      BmopfJsonObject& tables) {
  // Done here because the second pass, which reports per-phase taps for the others, skips merged
  // legs.
  report_per_phase_taps(writer, a);
  report_per_phase_taps(writer, b);
  core::DiagnosticDetails details;
  details.emplace("merged_leg", core::DetailValue::string(b.name));
  details.emplace("connection", core::DetailValue::string(label));
  transformer_finding(writer, a, k_emit_bmopf_transformer_open_delta_merged,
                      "transformer " + a.name + ": legs " + a.name + " and " + b.name +
                          " emitted as one open_delta_regulator `" + a.name + "` (connection " + std::string(label) + ")",
                      std::move(details));
  BmopfJsonObject object = build_regulator_base_object(writer, a, a.windings[0], a.windings[1]);
  // Each leg touches just two phases, but together they span three, so the record lists all three
  // on both sides instead of either leg's own map.
  object["terminal_map_from"] = string_array({"1", "2", "3"});
  object["terminal_map_to"] = string_array({"1", "2", "3"});
  object["connection"] = BmopfJson::text(label);
  // Both ratios are formed before either is tested, so each bad leg raises its own finding. The
  // pair is written only if both exist and at least one differs from 1: 1.0 and 1.025 give [1.0,
  // 1.025], while two ratios of 1 give no member.
  const std::optional<double> ta = leg_tap_ratio(writer, a, a.windings[0], a.windings[1]);
  const std::optional<double> tb = leg_tap_ratio(writer, b, b.windings[0], b.windings[1]);
  if (ta && tb && (std::abs(*ta - 1) > 1e-12 || std::abs(*tb - 1) > 1e-12)) {
    object["tap_ratio"] = BmopfJson::array({finite_number_value(writer, *ta, "transformer tap_ratio"),
                                            finite_number_value(writer, *tb, "transformer tap_ratio")});
  }
  copy_regulator_members(a, object);
  for (const DistTransformer* leg : {&a, &b}) {
    report_unplaceable_neutrals(writer, *leg, "open_delta_regulator");
    report_regulator_extras(writer, *leg);
  }
  insert_subtype_record(writer, "open_delta_regulator", a.name, std::move(object), tables);
}

// Moves what schema 0.1.0 has no place for into the transformer extension; renames the tap
// members for 0.2.0.
void adjust_transformer_tables(BmopfWriter& writer, BmopfJsonObject& tables) {
  // The two schema versions exclude each other: the early return at the end of this branch keeps
  // the renames below from touching 0.1.0 records.
  if (writer.target_version == BmopfWriteVersion::v0_1_0) {
    for (std::string_view subtype : k_v2_only_subtypes) {
      const auto found = tables.find(subtype);
      if (found == tables.end()) continue;
      // The table is moved out whole before its emptied entry is erased; `found` is invalid after
      // the erase and is not used again.
      writer.transformer_extras.insert_or_assign(std::string(subtype), std::move(found->second));
      tables.erase(found);
      push_bare_finding(writer, k_emit_bmopf_retained_source_only,
                        "transformer." + std::string(subtype) + " is represented under extras.transformer in schema 0.1.0");
    }
    for (std::string_view subtype : k_pair_subtypes) {
      const auto found = tables.find(subtype);
      if (found == tables.end() || !found->second.is_object()) continue;
      for (auto& [name, record] : *found->second.as_object()) {
        BmopfJsonObject* members = record.as_object();
        if (members == nullptr) continue;
        // Collects what one record has to give up, so that it gets a single finding naming all of
        // it and a single entry in the extension. A record with nothing to move leaves no trace
        // there.
        BmopfJsonObject moved;
        std::string names;
        for (std::string_view key : k_v1_missing_members) {
          const auto member = members->find(key);
          if (member == members->end()) continue;
          names += (names.empty() ? "" : ", ") + std::string(key);
          // The value must be moved out before the erase destroys it. Each key is looked up
          // afresh, so erasing one member does not disturb the search for the next.
          moved.emplace(std::string(key), std::move(member->second));
          members->erase(member);
        }
        if (moved.empty()) continue;
        push_bare_finding(writer, k_emit_bmopf_retained_source_only,
                          "transformer " + name + ": " + names + " have no " + std::string(subtype) +
                              " slot in BMOPF schema 0.1.0; kept under extras.transformer");
        auto [slot, created] = writer.transformer_extras.try_emplace(std::string(subtype), BmopfJson::object());
        (void)created;
        if (BmopfJsonObject* table = slot->second.as_object()) {
          // Filed under the same subtype and record name as in the main table, so a reader can put
          // the two halves of a record together again.
          table->insert_or_assign(name, BmopfJson::object(std::move(moved)));
        }
      }
    }
    return;
  }
  // Applies to the pair subtypes alone; the regulator and n-winding encoders write `tap_ratio`
  // under that name from the start.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> k_renames = {
      std::pair{"tap", "tap_ratio"}, std::pair{"tap_min", "tap_ratio_min"}, std::pair{"tap_max", "tap_ratio_max"}};
  for (std::string_view subtype : k_pair_subtypes) {
    const auto found = tables.find(subtype);
    if (found == tables.end() || !found->second.is_object()) continue;
    for (auto& [name, record] : *found->second.as_object()) {
      BmopfJsonObject* members = record.as_object();
      if (members == nullptr) continue;
      for (const auto& [old_name, new_name] : k_renames) {
        const auto member = members->find(old_name);
        if (member == members->end()) continue;
        // The value is held in a local because the old entry has to go before the new one is
        // inserted; inserting directly from the erased entry would read destroyed memory.
        BmopfJson value = std::move(member->second);
        members->erase(member);
        members->insert_or_assign(std::string(new_name), std::move(value));
      }
    }
  }
}

}  // namespace

// Merges the open-delta legs first, then writes the remaining transformers one by one, and adjusts
// the finished tables to the schema version last. Findings and dropped indices accumulate in the
// writer, while the tables are returned.
BmopfJsonObject emit_bmopf_transformers(BmopfWriter& writer, const MulticonductorNetworkTables& network) {
  BmopfJsonObject tables;
  // Pass 1: declared open-delta legs on one bus pair merge into one regulator.
  std::map<std::pair<std::string, std::string>, std::vector<const DistTransformer*>> candidates;
  for (const DistTransformer& t : network.transformers) {
    if (classify_bmopf_transformer(writer, t).kind != ShapeKind::open_delta_regulator) continue;
    // Bus names are lowercased, so legs that differ only in letter case still meet. Both windings
    // exist because the classification gives this kind only to two windings. The pointers refer to
    // the caller's network, which is not changed here.
    candidates[{core::ascii_lower(t.windings[0].bus), core::ascii_lower(t.windings[1].bus)}].push_back(&t);
  }
  // Names, not addresses, mark what the second pass has to skip, so it relies on transformer names
  // being distinct.
  std::set<std::string> merged;
  for (const auto& [buses, legs] : candidates) {
    // Only an exact pair can merge. A single leg, or three on the same buses, is left for the
    // second pass, which writes each as an autotransformer with a finding.
    if (legs.size() != 2) continue;
    const DistTransformer& x = *legs[0];
    const DistTransformer& y = *legs[1];
    const auto x_pair = line_to_line_phase_pair(x.windings[0].terminal_map);
    const auto y_pair = line_to_line_phase_pair(y.windings[0].terminal_map);
    if (!x_pair || !y_pair) continue;
    const std::optional<OpenDeltaOrder> order = open_delta_order(*x_pair, *y_pair);
    if (!order || !legs_agree(x, y)) continue;
    const DistTransformer& a = order->x_first ? x : y;
    const DistTransformer& b = order->x_first ? y : x;
    merge_open_delta(writer, a, b, order->label, tables);
    merged.insert(a.name);
    merged.insert(b.name);
  }
  // Pass 2: one record per transformer.
  for (const DistTransformer& stated : network.transformers) {
    if (merged.contains(stated.name)) continue;
    // A lead-connected unit goes out in its lag form, which the subtypes carry.
    const std::optional<DistTransformer> lag_form = lag_form_transformer(stated);
    // `t` may refer to the converted copy, which lives until the end of this iteration; nothing
    // may keep its address. The tables are filled with values built from it.
    const DistTransformer& t = lag_form ? *lag_form : stated;
    report_per_phase_taps(writer, t);
    const TransformerShape shape = classify_bmopf_transformer(writer, t);
    switch (shape.kind) {
      case ShapeKind::single_phase: {
        const WindingConnection c0 = t.windings[0].conn;
        const WindingConnection c1 = t.windings[1].conn;
        if (c0 == WindingConnection::delta || c1 == WindingConnection::delta) {
          // One of the two is delta here, so equal connections mean delta on both sides. Otherwise
          // the wye side decides which mixed label applies.
          const std::string_view label = c0 == c1 ? "delta" : c0 == WindingConnection::wye ? "wye/delta" : "delta/wye";
          core::DiagnosticDetails details;
          details.emplace("connection", core::DetailValue::string(label));
          details.emplace("emitted_subtype", core::DetailValue::string("single_phase"));
          transformer_finding(writer, t, k_emit_bmopf_transformer_connection_lossy,
                              "transformer " + t.name +
                                  ": single phase wye/delta emitted as single_phase; the wye/delta connection is not "
                                  "encoded in the subtype, only the line to line terminal map",
                              std::move(details));
        }
        insert_subtype_record(writer, "single_phase", t.name,
                              build_split_pair_object(writer, t, t.windings[0], t.windings[1], true), tables);
        break;
      }
      case ShapeKind::declared_pair:
        insert_subtype_record(writer, shape.data, t.name,
                              build_split_pair_object(writer, t, t.windings[0], t.windings[1], true), tables);
        break;
      case ShapeKind::single_phase_autotransformer: emit_autotransformer_record(writer, t, tables); break;
      case ShapeKind::open_delta_regulator:
        // Reached by a leg without a partner and also by pairs rejected in the first pass, whether
        // for their phase pairs or for differing data. The finding records that the declared
        // subtype was replaced.
        transformer_finding(writer, t, k_emit_bmopf_value_substituted,
                            "transformer " + t.name +
                                ": open delta leg has no matching partner leg; emitted as single_phase_autotransformer");
        emit_autotransformer_record(writer, t, tables);
        break;
      case ShapeKind::center_tap: emit_center_tap_record(writer, t, tables); break;
      case ShapeKind::wye_delta:
        // The last argument is the winding that the single series impedance is referred to: the
        // from side here, and the to side for delta_wye below, which is the wye winding in each
        // case.
        insert_subtype_record(writer, "wye_delta", t.name, build_combined_pair_object(writer, t, 0), tables);
        break;
      case ShapeKind::delta_wye:
        insert_subtype_record(writer, "delta_wye", t.name, build_combined_pair_object(writer, t, 1), tables);
        break;
      case ShapeKind::wye_wye_bank: emit_wye_wye_units(writer, t, tables); break;
      case ShapeKind::n_winding: emit_n_winding_record(writer, t, tables); break;
      case ShapeKind::unsupported: {
        // The index comes from the address of `stated`, which lies in the network's array. Using
        // `t` would be wrong whenever it refers to the lag form, a separate object outside that
        // array.
        writer.dropped_transformers.push_back(static_cast<std::size_t>(&stated - network.transformers.data()));
        core::DiagnosticDetails details;
        details.emplace("reason", core::DetailValue::string(shape.data));
        details.emplace("phases", core::DetailValue::unsigned_integer(t.phases));
        details.emplace("windings", core::DetailValue::unsigned_integer(t.windings.size()));
        transformer_finding(writer, t, k_emit_bmopf_transformer_unsupported,
                            "transformer " + t.name + ": " + shape.data +
                                "; not representable in the BMOPF transformer subtypes, dropped from the output",
                            std::move(details));
        break;
      }
    }
  }
  // Runs after all records are in place, because it moves whole tables and looks up members by the
  // names the encoders wrote.
  adjust_transformer_tables(writer, tables);
  return tables;
}

}  // namespace kelvane::dist
