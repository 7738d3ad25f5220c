// Raw record store: property placement, "like", the whole-parse ceilings, findings and variables.
#include "dist/dss/raw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <unordered_set>

#include "core/validation/envelope_checks.h"
#include "core/validation/fast_text_hash.h"
#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "dist/dss/data_files.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw_internal.h"
#include "dist/dss/values.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

constexpr std::array<std::string_view, 38> k_line{
    "bus1", "bus2", "linecode", "length", "phases", "r1", "x1", "r0", "x0", "c1", "c0", "rmatrix", "xmatrix",
    "cmatrix", "switch", "rg", "xg", "rho", "geometry", "units", "spacing", "wires", "earthmodel", "cncables",
    "tscables", "b1", "b0", "seasons", "ratings", "linetype", "normamps", "emergamps", "faultrate", "pctperm",
    "repair", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 28> k_linecode{
    "nphases", "r1", "x1", "r0", "x0", "c1", "c0", "units", "rmatrix", "xmatrix", "cmatrix", "basefreq",
    "normamps", "emergamps", "faultrate", "pctperm", "repair", "kron", "rg", "xg", "rho", "neutral", "b1", "b0",
    "seasons", "ratings", "linetype", "like"};
constexpr std::array<std::string_view, 42> k_load{
    "phases", "bus1", "kv", "kw", "pf", "model", "yearly", "daily", "duty", "growth", "conn", "kvar", "rneut",
    "xneut", "status", "class", "vminpu", "vmaxpu", "vminnorm", "vminemerg", "xfkva", "allocationfactor", "kva",
    "%mean", "%stddev", "cvrwatts", "cvrvars", "kwh", "kwhdays", "cfactor", "cvrcurve", "numcust", "zipv",
    "%seriesrl", "relweight", "vlowpu", "puxharm", "xrharm", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 57> k_transformer{
    "phases", "windings", "wdg", "bus", "conn", "kv", "kva", "tap", "%r", "rneut", "xneut", "buses", "conns",
    "kvs", "kvas", "taps", "xhl", "xht", "xlt", "xscarray", "thermal", "n", "m", "flrise", "hsrise", "%loadloss",
    "%noloadloss", "normhkva", "emerghkva", "sub", "maxtap", "mintap", "numtaps", "subname", "%imag",
    "ppm_antifloat", "%rs", "bank", "xfmrcode", "xrconst", "x12", "x13", "x23", "leadlag", "wdgcurrents", "core",
    "rdcohms", "seasons", "ratings", "normamps", "emergamps", "faultrate", "pctperm", "repair", "basefreq",
    "enabled", "like"};
constexpr std::array<std::string_view, 35> k_vsource{
    "bus1", "basekv", "pu", "angle", "frequency", "phases", "mvasc3", "mvasc1", "x1r1", "x0r0", "isc3", "isc1",
    "r1", "x1", "r0", "x0", "scantype", "sequence", "bus2", "z1", "z0", "z2", "puz1", "puz0", "puz2", "basemva",
    "yearly", "daily", "duty", "model", "puzideal", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 21> k_capacitor{
    "bus1", "bus2", "phases", "kvar", "kv", "conn", "cmatrix", "cuf", "r", "xl", "harm", "numsteps", "states",
    "normamps", "emergamps", "faultrate", "pctperm", "repair", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 27> k_reactor{
    "bus1", "bus2", "phases", "kvar", "kv", "conn", "rmatrix", "xmatrix", "parallel", "r", "x", "rp", "z1", "z2",
    "z0", "z", "rcurve", "lcurve", "lmh", "normamps", "emergamps", "faultrate", "pctperm", "repair", "basefreq",
    "enabled", "like"};
constexpr std::array<std::string_view, 50> k_generator{
    "phases", "bus1", "kv", "kw", "pf", "kvar", "model", "vminpu", "vmaxpu", "yearly", "daily", "duty",
    "dispmode", "dispvalue", "conn", "rneut", "xneut", "status", "class", "vpu", "maxkvar", "minkvar", "pvfactor",
    "forceon", "kva", "mva", "xd", "xdp", "xdpp", "h", "d", "usermodel", "userdata", "shaftmodel", "shaftdata",
    "dutystart", "debugtrace", "balanced", "xrdp", "usefuel", "fuelkwh", "%fuel", "%reserve", "refuel",
    "dynamiceq", "dynout", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 44> k_pvsystem{
    "phases", "bus1", "kv", "irradiance", "pmpp", "%pmpp", "temperature", "pf", "conn", "kvar", "kva", "%cutin",
    "%cutout", "effcurve", "ptcurve", "daily", "yearly", "duty", "tdaily", "tyearly", "tduty", "class",
    "user_model", "user_data", "debugtrace", "varfollowinverter", "duty_start", "wattpriority", "pfpriority",
    "pctpmpp", "pctcutin", "pctcutout", "kvarmax", "kvarmaxabs", "kvarlimit", "kvarlimitneg", "%pminnovars",
    "%pminkvarmax", "vminpu", "vmaxpu", "spectrum", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 10> k_xycurve{"npts",    "points",  "yarray", "xarray", "csvfile",
                                                     "sngfile", "dblfile", "x",      "y",      "like"};
constexpr std::array<std::string_view, 29> k_invcontrol{
    "derlist", "mode", "combimode", "vvc_curve1", "hysteresis_offset", "voltage_curvex_ref", "avgwindowlen",
    "volt_watt_curve", "dbvmin", "dbvmax", "armingtime", "deltaq_factor", "voltagechange_tolerance",
    "varchange_tolerance", "voltwatt_curve", "voltwattyaxis", "rateofchange_mode", "lpftau", "risefalllimit",
    "deltap_factor", "eventlog", "refreactivepower", "activepchange_tolerance", "monvoltagecalc", "monbus",
    "monbusesvbase", "basefreq", "enabled", "like"};
constexpr std::array<std::string_view, 11> k_swtcontrol{"switchedobj", "switchedterm", "action", "lock",
                                                        "delay",       "normal",       "state",  "reset",
                                                        "basefreq",    "enabled",      "like"};
constexpr std::array<std::string_view, 35> k_regcontrol{
    "transformer", "winding", "vreg", "band", "ptratio", "ctprim", "r", "x", "bus", "delay", "reversible",
    "revvreg", "revband", "revr", "revx", "tapdelay", "debugtrace", "maxtapchange", "inversetime", "tapwinding",
    "vlimit", "ptphase", "revthreshold", "revdelay", "revneutral", "eventlog", "remoteptratio", "tapnum", "reset",
    "ldc_z", "rev_z", "cogen", "basefreq", "enabled", "like"};

constexpr std::array<ClassKeywordList, 13> k_class_lists{
    ClassKeywordList{"line", k_line},           ClassKeywordList{"linecode", k_linecode},
    ClassKeywordList{"load", k_load},           ClassKeywordList{"transformer", k_transformer},
    ClassKeywordList{"vsource", k_vsource},     ClassKeywordList{"capacitor", k_capacitor},
    ClassKeywordList{"reactor", k_reactor},     ClassKeywordList{"generator", k_generator},
    ClassKeywordList{"pvsystem", k_pvsystem},   ClassKeywordList{"xycurve", k_xycurve},
    ClassKeywordList{"invcontrol", k_invcontrol}, ClassKeywordList{"swtcontrol", k_swtcontrol},
    ClassKeywordList{"regcontrol", k_regcontrol}};

// Every place of a class list fits a raw property's keyword place.
static_assert(std::all_of(k_class_lists.begin(), k_class_lists.end(), [](const ClassKeywordList& list) {
  return list.keywords.size() <= RawProperty::k_no_keyword;
}));

// Whether a reader of the class takes every assignment of the property in the order made (an
// earlier one may change what a later one means): such assignments are copied whole by "like=".
// Every other property is read by its last assignment alone.
bool read_in_order(std::string_view class_name, std::string_view name) noexcept {
  const auto among = [name](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The state commands' replay looks at each `enabled`.
  if (name == "enabled") return true;
  // A code's properties are replayed as a transformer's are, under the names as written.
  if (class_name == "xfmrcode") return true;
  if (class_name == "line" || class_name == "linecode") {
    // The impedance replays, and the kron reduction's place among the matrices.
    return among({"linecode", "r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0", "rmatrix", "xmatrix", "cmatrix",
                  "units", "emergamps", "basefreq", "kron"});
  }
  if (class_name == "load") return among({"kw", "kvar", "pf", "kva", "xfkva", "allocationfactor"});
  if (class_name == "generator") return among({"kw", "kvar", "pf"});
  if (class_name == "capacitor") return among({"numsteps", "kvar", "states"});
  if (class_name == "vsource") {
    return among({"z1", "z0", "z2", "puz1", "puz0", "puz2", "basekv", "mvasc3", "mvasc1", "isc3", "isc1", "x1r1",
                  "x0r0", "basemva", "r1", "x1", "r0", "x0"});
  }
  if (class_name == "swtcontrol") return among({"switchedterm", "lock", "reset", "action", "normal", "state"});
  if (class_name == "transformer") {
    // The winding replay: its properties, and any pair's reactance ("x" and two winding digits).
    if (name.size() == 3 && name[0] == 'x' && name[1] >= '1' && name[1] <= '9' && name[2] >= '1' && name[2] <= '9') {
      return true;
    }
    return among({"phases", "windings", "wdg", "bus", "conn", "kv", "kva", "tap", "%r", "rneut", "xneut", "buses",
                  "conns", "kvs", "kvas", "taps", "%rs", "xhl", "xht", "xlt", "xscarray", "%loadloss", "xfmrcode"});
  }
  return false;
}

// The load power property a name stands for (kw, kvar, pf, kva, xfkva, allocationfactor: 0 to 5),
// or 6 for another.
std::size_t load_power_place(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 6> k_powers{"kw", "kvar", "pf", "kva", "xfkva", "allocationfactor"};
  return static_cast<std::size_t>(std::find(k_powers.begin(), k_powers.end(), name) - k_powers.begin());
}

// Marks in `superseded` the assignments of a load's powers that a copy of it need not take. The
// powers are replayed in order from each copied range's start, each statement ending with what
// follows from them made anew. An assignment is superseded by the next one of its name when none
// of the other powers and no copied range's start come between, none of the powers came before
// the first in its statement nor after the second in its own, and both are plain numbers the replay
// takes: the second sets again all the first set, and its statement ends in the same way, making
// anew what the statements between derived from the first.
void mark_superseded_load_powers(const RawObject& object, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                                 std::vector<char>& superseded) {
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  std::vector<char> range_starts(n + 1, 0);
  for (const auto& range : ranges) range_starts[std::min<std::size_t>(range.first, n)] = 1;
  const auto plain_number = [](const RawProperty& property, std::size_t place) {
    if (property.quoted || property.value.empty() ||
        property.value.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
      return false;
    }
    const DssNumber number = eval_dss_number(property.value, false);
    // A connected kVA that is not positive sizes nothing, and so sets again less than one that does.
    return number.ok() && (place != 2 || (number.value != 0 && std::abs(number.value) <= 1)) &&
           (place != 4 || number.value > 0);
  };
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::array<std::size_t, 6> candidate;
  candidate.fill(k_none);
  std::size_t last_power = k_none;
  std::size_t last_start = k_none;
  bool power_in_statement = false;
  // The assignment superseded once the statement of the one that supersedes it ends with no
  // other power after that one.
  std::size_t pending = k_none;
  std::size_t next_end = 0;
  for (std::size_t at = 0; at < n; ++at) {
    while (next_end < object.statement_ends.size() && object.statement_ends[next_end] <= at) {
      power_in_statement = false;
      if (pending != k_none) superseded[pending] = 1;
      pending = k_none;
      ++next_end;
    }
    if (range_starts[at] != 0) last_start = at;
    const RawProperty& property = properties[at];
    if (!property.name) continue;
    const std::size_t place = load_power_place(*property.name);
    if (place == 6) continue;
    pending = k_none;
    const bool usable = plain_number(property, place);
    const std::size_t before = candidate[place];
    if (usable && before != k_none && last_power == before && (last_start == k_none || last_start <= before)) {
      pending = before;
    }
    candidate[place] = usable && !power_in_statement ? at : k_none;
    last_power = at;
    power_in_statement = true;
  }
  if (pending != k_none) superseded[pending] = 1;
}

// What a later assignment of a property must hold, beside the earlier one, to set again all the
// earlier one set: both plain numbers (`number`; `positive` the later one above 0 too), both lists
// of plain numbers, the later no shorter (`numbers`), both lists of bus specifications naming
// only node numbers, the later no shorter (`buses`), both lists of words, the later no shorter
// (`words`), any texts (`text`), or one bus specification naming only node numbers (`bus`).
enum class Restating : std::uint8_t { never, number, positive, numbers, buses, words, text, bus };

// How the replay of an object of the class reads a property that it takes in order: by what a
// later assignment restates (`Restating::never` for one whose earlier assignments stay in effect,
// such as a step count or a length unit), and whether it addresses the transformer winding in turn.
std::pair<Restating, bool> restating(std::string_view class_name, std::string_view name) noexcept {
  const auto among = [name](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (class_name == "linecode") {
    if (among({"r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0", "emergamps"})) return {Restating::number, false};
    if (name == "basefreq") return {Restating::positive, false};
  } else if (class_name == "capacitor") {
    if (name == "kvar" || name == "states") return {Restating::numbers, false};
  } else if (class_name == "transformer") {
    if (among({"phases", "windings", "xhl", "xht", "xlt", "%loadloss"}) ||
        (name.size() == 3 && name[0] == 'x' && name[1] >= '1' && name[1] <= '9' && name[2] >= '1' && name[2] <= '9')) {
      return {Restating::number, false};
    }
    if (among({"kv", "kva", "tap", "%r", "rneut", "xneut"})) return {Restating::number, true};
    if (name == "conn") return {Restating::text, true};
    if (name == "bus") return {Restating::bus, true};
    if (name == "buses") return {Restating::buses, false};
    if (name == "conns") return {Restating::words, false};
    if (among({"kvs", "kvas", "taps", "%rs"})) return {Restating::numbers, false};
  }
  return {Restating::never, false};
}

bool plain_dss_number(const RawProperty& property) noexcept {
  if (property.quoted || property.value.empty() ||
      property.value.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return false;
  }
  return eval_dss_number(property.value, false).ok();
}

// Whether a bus specification names its bus and node numbers only (nothing its reader reports).
bool plain_bus_spec(std::string_view text) noexcept {
  const std::size_t dot = text.find('.');
  if (dot == 0) return false;
  if (dot == std::string_view::npos) return !text.empty();
  std::size_t start = dot + 1;
  for (;;) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view node = text.substr(start, end - start);
    if (node.empty() || node.size() > 9 || node.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

// The entries of a list property as the replay counts them, or nothing when some entry is not what
// `kind` asks; the count is held to the winding maximum.
std::optional<std::size_t> restated_entries(const RawProperty& property, Restating kind) {
  constexpr std::size_t k_most_windings = 64;
  if (kind == Restating::numbers) {
    if (property.value.find('@') != std::string_view::npos) return std::nullopt;
    const DssListResult numbers = parse_dss_matrix_value(property.value);
    if (!numbers.ok() || numbers.values.size() > k_most_windings) return std::nullopt;
    const std::vector<std::string> tokens = split_dss_list(property.value);
    for (const std::string& token : tokens) {
      if (token.find_first_not_of("0123456789.eE+-|") != std::string::npos) return std::nullopt;
    }
    return numbers.values.size();
  }
  if (property.value.find('@') != std::string_view::npos) return std::nullopt;
  const std::vector<std::string> tokens = split_dss_list(property.value);
  if (tokens.size() > k_most_windings) return std::nullopt;
  if (kind == Restating::buses) {
    for (const std::string& token : tokens) {
      if (!plain_bus_spec(token)) return std::nullopt;
    }
  }
  return tokens.size();
}

// The codes a transformer's `xfmrcode=` assignments take, by place: the code's position (`k_none`
// where the place takes none: another property, or a name of no code) and the winding count its
// properties up to the reference give (`k_unknown` where they cannot be told).
struct TakenCodes {
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  static constexpr std::size_t k_unknown = static_cast<std::size_t>(-2);
  std::vector<std::size_t> code;
  std::vector<std::size_t> windings;
};

// The winding count of a code's first `properties` assignments: two, or the last `windings=`
// the code takes (OpenDSS refuses a count below two, and grows no code by a list or a winding
// selection). A positional value, an abbreviation of the count's name or a count that does not
// read plainly leaves it untold.
std::size_t code_windings(const RawObject& code, std::size_t properties) {
  std::size_t windings = 2;
  for (std::size_t at = 0; at < std::min(properties, code.properties.size()); ++at) {
    const RawProperty& property = code.properties[at];
    if (!property.name) return TakenCodes::k_unknown;
    const std::string_view name = *property.name;
    if (name != "windings") {
      if (std::string_view{"windings"}.starts_with(name)) return TakenCodes::k_unknown;
      continue;
    }
    if (!plain_dss_number(property)) return TakenCodes::k_unknown;
    const double m = std::round(eval_dss_number(property.value, false).value);
    if (!(m >= 0.0 && m <= 64.0)) return TakenCodes::k_unknown;
    if (m >= 2.0) windings = static_cast<std::size_t>(m);
  }
  return windings;
}

TakenCodes taken_codes(const RawScript& script, std::size_t source) {
  const std::size_t n = script.objects[source].properties.size();
  TakenCodes taken{std::vector<std::size_t>(n, TakenCodes::k_none), std::vector<std::size_t>(n, TakenCodes::k_none)};
  const auto references = script.code_references.find(source);
  if (references == script.code_references.end()) return taken;
  for (const RawCodeReference& reference : references->second) {
    if (reference.place >= n) continue;
    taken.code[reference.place] = reference.code;
    taken.windings[reference.place] = code_windings(script.objects[reference.code], reference.properties);
  }
  return taken;
}

// The transformer's winding count and the winding each place of the object addresses (as its
// replay moves them with the winding counts, the lists, the codes it takes and the copied
// ranges), `k_unknown` where they cannot be told without the values an unusable count gives.
std::vector<std::pair<std::size_t, std::size_t>> addressed_windings(const RawObject& object,
                                            std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                                            const TakenCodes& codes) {
  constexpr std::size_t k_unknown = static_cast<std::size_t>(-1);
  const std::size_t n = object.properties.size();
  std::vector<std::pair<std::size_t, std::size_t>> addressed(n, {k_unknown, k_unknown});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> copies(ranges.begin(), ranges.end());
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::size_t windings = 2;
  std::size_t current = 0;
  std::size_t copy = 0;
  std::vector<std::pair<std::size_t, std::size_t>> held;
  const auto count = [](const RawProperty& property) -> std::optional<std::size_t> {
    if (!plain_dss_number(property)) return std::nullopt;
    const double value = std::round(eval_dss_number(property.value, false).value);
    if (!(value >= 0.0 && value <= 64.0)) return std::nullopt;
    return static_cast<std::size_t>(value);
  };
  for (std::size_t at = 0; at < n; ++at) {
    for (;;) {
      if (!held.empty() && at >= held.back().first) {
        current = current == k_unknown || held.back().second == k_unknown
                      ? held.back().second
                      : std::min(held.back().second, windings - 1);
        held.pop_back();
      } else if (copy < copies.size() && at >= copies[copy].first) {
        held.emplace_back(copies[copy].second, current);
        ++copy;
      } else {
        break;
      }
    }
    addressed[at] = {windings, current};
    const RawProperty& property = object.properties[at];
    if (!property.name || windings == k_unknown) continue;
    const std::string_view name = *property.name;
    if (name == "windings") {
      const std::optional<std::size_t> m = count(property);
      windings = m ? std::max<std::size_t>(*m, 1) : k_unknown;
      current = m ? 0 : k_unknown;
    } else if (name == "wdg") {
      const std::optional<std::size_t> k = count(property);
      if (!k) {
        current = k_unknown;
        continue;
      }
      windings = std::max(windings, std::max<std::size_t>(*k, 1));
      current = std::max<std::size_t>(*k, 1) - 1;
    } else if (name == "buses" || name == "conns" || name == "kvs" || name == "kvas" || name == "taps" ||
               name == "%rs") {
      const std::optional<std::size_t> entries =
          restated_entries(property, name == "buses" || name == "conns" ? Restating::words : Restating::numbers);
      if (!entries) {
        windings = k_unknown;
        current = k_unknown;
        continue;
      }
      windings = std::max(windings, *entries);
      current = windings - 1;
    } else if (name == "xfmrcode") {
      // A code replaces the windings with its own and keeps the winding addressed within them;
      // a name of no code changes nothing.
      if (codes.code[at] == TakenCodes::k_none) continue;
      if (codes.windings[at] == TakenCodes::k_unknown) {
        windings = k_unknown;
        current = k_unknown;
        continue;
      }
      windings = codes.windings[at];
      current = current == k_unknown ? k_unknown : std::min(current, windings - 1);
    }
  }
  return addressed;
}

// The properties whose assignment between two of a transformer's per-winding value may set what
// the first set otherwise than the second does: its list, the winding count, a code, and for the
// resistance the load loss.
bool sets_winding_value(std::string_view value, std::string_view other) noexcept {
  if (other == "windings" || other == "xfmrcode") return true;
  if (value == "kv") return other == "kvs";
  if (value == "kva") return other == "kvas";
  if (value == "tap") return other == "taps";
  if (value == "%r") return other == "%rs" || other == "%loadloss";
  if (value == "conn") return other == "conns";
  if (value == "bus") return other == "buses";
  return false;
}

// Whether `later` restates all `earlier`, an assignment of the same name, set (`restating`).
bool restates(const RawObject& object, const RawProperty& earlier, const RawProperty& later, Restating kind) {
  switch (kind) {
    case Restating::never: return false;
    case Restating::number: return plain_dss_number(earlier) && plain_dss_number(later);
    case Restating::positive:
      return plain_dss_number(earlier) && plain_dss_number(later) && eval_dss_number(later.value, false).value > 0.0;
    case Restating::text: return true;
    case Restating::bus: return plain_bus_spec(earlier.value) && plain_bus_spec(later.value);
    case Restating::numbers:
    case Restating::buses:
    case Restating::words: {
      const std::optional<std::size_t> first = restated_entries(earlier, kind);
      const std::optional<std::size_t> second = restated_entries(later, kind);
      // A capacitor's list sets every step; a transformer's the windings it reaches.
      return first && second && (object.class_name == "capacitor" || *second >= *first);
    }
  }
  return false;
}

// Marks in `superseded` the assignments of a line code's, capacitor's or transformer's properties
// read in order that a copy need not take: each one followed by one of its name that restates all
// it set (`restating`). A transformer's per-winding value is restated across other properties by
// the next of its name at the same winding of as many windings, where none between sets that
// value (`sets_winding_value`); any other assignment only by the next property read in order,
// those restated so left out.
void mark_restated(const RawObject& object, std::span<const std::pair<std::size_t, std::size_t>> addressed,
                   const TakenCodes& codes, std::vector<char>& superseded) {
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  if (object.class_name == "transformer") {
    // A code taken later replaces every winding's values, whichever winding an earlier one set:
    // a plain one is left out.
    bool code_later = false;
    for (std::size_t at = n; at-- > 0;) {
      const RawProperty& property = properties[at];
      if (!property.name) continue;
      const std::string_view name = *property.name;
      if (name == "xfmrcode") {
        code_later = code_later || codes.code[at] != TakenCodes::k_none;
      } else if (code_later && (name == "conn" || ((name == "kv" || name == "kva" || name == "tap" || name == "%r" ||
                                                    name == "rneut" || name == "xneut") &&
                                                   plain_dss_number(property)))) {
        superseded[at] = 1;
      }
    }
    static constexpr std::array<std::string_view, 8> k_winding_values{"kv", "kva", "tap", "%r", "rneut", "xneut",
                                                                      "conn", "bus"};
    // Per value: its last assignment, and whether a property setting it otherwise came after that.
    std::array<std::size_t, k_winding_values.size()> last;
    last.fill(k_none);
    for (std::size_t at = 0; at < n; ++at) {
      const RawProperty& property = properties[at];
      if (!property.name) continue;
      const std::string_view name = *property.name;
      for (std::size_t v = 0; v < k_winding_values.size(); ++v) {
        if (last[v] != k_none && sets_winding_value(k_winding_values[v], name)) last[v] = k_none;
      }
      const auto value = std::find(k_winding_values.begin(), k_winding_values.end(), name);
      if (value == k_winding_values.end()) continue;
      std::size_t& before = last[static_cast<std::size_t>(value - k_winding_values.begin())];
      if (before != k_none && addressed[before].second != k_none && addressed[before] == addressed[at] &&
          restates(object, properties[before], property, restating(object.class_name, name).first)) {
        superseded[before] = 1;
      }
      before = at;
    }
  }
  // The last assignment met of a property read in order and not restated, while no other such
  // property followed it.
  std::size_t last = k_none;
  for (std::size_t at = 0; at < n; ++at) {
    const RawProperty& property = properties[at];
    if (superseded[at] != 0 || !property.name || !read_in_order(object.class_name, *property.name)) continue;
    const std::size_t before = last;
    last = at;
    if (before == k_none || *properties[before].name != *property.name) continue;
    const auto [kind, per_winding] = restating(object.class_name, *property.name);
    if (per_winding) continue;
    if (restates(object, properties[before], property, kind)) superseded[before] = 1;
  }
}

// Marks in `superseded` the transformer assignments whose effect is undone before anything a
// copy keeps reads it (run after `mark_restated`, whose marks it takes as left out): a `wdg=` or a
// winding list whose active winding no kept per-winding value uses before the next winding
// selection or the end of the copied range it lies in (a list also restated whole by the next of
// its name with no winding count or code between), and an XHL, XHT or XLT restated by the next of
// its name where the winding count stays two or three to the end, so that each statement ending
// after the later one makes the reactances of the scalars anew. None of them may add a winding:
// a count that grows, a code, or a value that does not read as plain stands in the way.
void mark_unread_winding_steps(const RawObject& object,
                               std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                               std::span<const std::pair<std::size_t, std::size_t>> addressed,
                               const TakenCodes& codes, std::vector<char>& superseded) {
  constexpr std::size_t k_unknown = static_cast<std::size_t>(-1);
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  if (n == 0) return;
  std::vector<char> starts(n + 1, 0);
  std::vector<char> ends(n + 1, 0);
  for (const auto& [begin, end] : ranges) {
    if (begin >= end) continue;
    starts[std::min<std::size_t>(begin, n)] = 1;
    ends[std::min<std::size_t>(end, n)] = 1;
  }
  const auto among = [](std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto is_list = [&](std::string_view name) {
    return among(name, {"buses", "conns", "kvs", "kvas", "taps", "%rs"});
  };
  const auto list_kind = [](std::string_view name) {
    return name == "buses" ? Restating::buses : name == "conns" ? Restating::words : Restating::numbers;
  };
  const auto is_scalar_reactance = [&](std::string_view name) { return among(name, {"xhl", "xht", "xlt"}); };
  // The winding count a selection or list at `at` leaves, where it adds none and reads plainly.
  const auto selects_without_growth = [&](std::size_t at) {
    const RawProperty& property = properties[at];
    const std::size_t windings = addressed[at].first;
    if (windings == k_unknown || !property.name) return false;
    const std::string_view name = *property.name;
    if (name == "wdg") {
      if (!plain_dss_number(property)) return false;
      const double k = std::round(eval_dss_number(property.value, false).value);
      return k >= 1.0 && k <= static_cast<double>(windings);
    }
    if (!is_list(name)) return false;
    const std::optional<std::size_t> entries = restated_entries(property, list_kind(name));
    return entries && *entries >= 1 && *entries <= windings;
  };
  // From each boundary on: whether the active winding then in force goes unread by every kept
  // per-winding value until a winding selection, the end of the copied range it lies in, or the
  // end of the object. A copied range starting first takes the winding in.
  std::vector<char> unread(n + 1, 0);
  unread[n] = 1;
  for (std::size_t at = n; at-- > 0;) {
    if (ends[at] != 0) {
      unread[at] = 1;
      continue;
    }
    if (starts[at] != 0) continue;
    const RawProperty& property = properties[at];
    if (!property.name) {
      unread[at] = unread[at + 1];
      continue;
    }
    const std::string_view name = *property.name;
    if (name == "windings" || name == "wdg" || is_list(name)) {
      // A selection of its own; one that does not read as plain may leave the winding as it was.
      unread[at] = is_list(name) ? restated_entries(property, list_kind(name)).has_value()
                                 : plain_dss_number(property);
      continue;
    }
    // A code keeps the winding it finds (within its own count) for what follows.
    if (name == "xfmrcode") {
      unread[at] = unread[at + 1];
      continue;
    }
    const bool reads_winding = among(name, {"kv", "kva", "tap", "%r", "rneut", "xneut", "conn", "bus"});
    unread[at] = reads_winding && superseded[at] == 0 ? 0 : unread[at + 1];
  }
  // Whether the winding count stays as it is from each place to the end.
  std::vector<char> count_stays(n, 0);
  {
    const std::string_view last = properties[n - 1].name ? *properties[n - 1].name : std::string_view{};
    count_stays[n - 1] = addressed[n - 1].first != k_unknown && last != "windings" && last != "wdg" &&
                         last != "xfmrcode" && !is_list(last);
    for (std::size_t at = n - 1; at-- > 0;) {
      count_stays[at] = count_stays[at + 1] && addressed[at].first == addressed[at + 1].first;
    }
  }
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::array<std::size_t, 6> last_list;
  last_list.fill(k_none);
  std::array<std::size_t, 3> last_scalar;
  last_scalar.fill(k_none);
  static constexpr std::array<std::string_view, 6> k_lists{"buses", "conns", "kvs", "kvas", "taps", "%rs"};
  static constexpr std::array<std::string_view, 3> k_scalars{"xhl", "xht", "xlt"};
  // Whether a code is taken after each place.
  std::vector<char> code_after(n + 1, 0);
  for (std::size_t at = n; at-- > 0;) {
    code_after[at] = code_after[at + 1] != 0 || (at + 1 < n && codes.code[at + 1] != TakenCodes::k_none);
  }
  for (std::size_t at = 0; at < n; ++at) {
    const RawProperty& property = properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (name == "windings" || name == "xfmrcode") {
      last_list.fill(k_none);
      last_scalar.fill(k_none);
      continue;
    }
    if (name == "xscarray") {
      last_scalar.fill(k_none);
      continue;
    }
    if (name == "wdg") {
      if (selects_without_growth(at) && unread[at + 1] != 0) superseded[at] = 1;
      continue;
    }
    if (is_list(name)) {
      std::size_t& before = last_list[static_cast<std::size_t>(
          std::find(k_lists.begin(), k_lists.end(), name) - k_lists.begin())];
      if (before != k_none && selects_without_growth(before) && unread[before + 1] != 0 &&
          restates(object, properties[before], property, list_kind(name))) {
        superseded[before] = 1;
      }
      before = at;
      // A bus list names no bus of a copy, which takes none; a list of values a code taken later
      // replaces. Either only selects a winding then.
      if (selects_without_growth(at) && unread[at + 1] != 0 && (name == "buses" || code_after[at] != 0)) {
        superseded[at] = 1;
      }
      continue;
    }
    if (is_scalar_reactance(name)) {
      std::size_t& before = last_scalar[static_cast<std::size_t>(
          std::find(k_scalars.begin(), k_scalars.end(), name) - k_scalars.begin())];
      const bool plain = plain_dss_number(property);
      if (before != k_none && plain && count_stays[before] != 0 &&
          (addressed[before].first == 2 || addressed[before].first == 3)) {
        superseded[before] = 1;
      }
      before = plain ? at : k_none;
    }
  }
  // A code taken again, with nothing read in order kept and no copied range starting since it was
  // taken before, and the winding addressed after it unread until the next selection: the earlier
  // taking is undone whole (the later one keeps as many buses as it, and its values and texts
  // hold all the earlier one's, the code having only grown since) but for the winding it left
  // addressed, which no kept property reads.
  std::size_t taken = k_none;
  bool between_unread = false;
  for (std::size_t at = 0; at < n; ++at) {
    if (starts[at] != 0) between_unread = false;
    const RawProperty& property = properties[at];
    if (codes.code[at] != TakenCodes::k_none) {
      if (taken != k_none && between_unread && codes.code[taken] == codes.code[at] && unread[at + 1] != 0) {
        superseded[taken] = 1;
      }
      taken = at;
      between_unread = true;
    } else if (property.name && superseded[at] == 0 && read_in_order(object.class_name, *property.name)) {
      between_unread = false;
    }
  }
}

// Marks in `superseded` the sequence values (r1 ... b0) of a line or line code that a copy need
// not take: each one followed by the next of its name, both plain numbers, with nothing but
// sequence values and properties the impedance replay does not read between them. A sequence
// value is only noted where it stands; the matrices are made of the values noted when a statement
// ends (and again when the line is built), so what the earlier one set is overwritten before
// anything reads it. Anything else between (a matrix, a code, units, a base frequency, an earth
// return, a phase count, kron, a switch) stands in the way, and so does the start of a line's
// copied range, which is replayed from a new line's values. A line of the geometry family is kept
// whole, as written.
void mark_restated_sequence(const RawObject& object,
                            std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                            std::vector<char>& superseded) {
  static constexpr std::array<std::string_view, 8> k_sequence{"r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0"};
  const bool line = object.class_name == "line";
  const auto unread = [line](std::string_view name) {
    static constexpr std::array<std::string_view, 6> k_either{"normamps", "emergamps", "faultrate",
                                                              "pctperm",  "repair",    "enabled"};
    if (std::find(k_either.begin(), k_either.end(), name) != k_either.end()) return true;
    return line && (name == "bus1" || name == "bus2" || name == "length");
  };
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  if (line && std::any_of(properties.begin(), properties.end(), [](const RawProperty& property) {
        static constexpr std::array<std::string_view, 5> k_geometry{"geometry", "spacing", "wires", "cncables",
                                                                    "tscables"};
        return property.name && std::find(k_geometry.begin(), k_geometry.end(), *property.name) != k_geometry.end();
      })) {
    return;
  }
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::vector<char> range_starts(line ? n + 1 : 0, 0);
  if (line) {
    for (const auto& range : ranges) range_starts[std::min<std::size_t>(range.first, n)] = 1;
  }
  std::array<std::size_t, k_sequence.size()> last;
  last.fill(k_none);
  for (std::size_t at = 0; at < n; ++at) {
    if (line && range_starts[at] != 0) last.fill(k_none);
    const RawProperty& property = properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    const auto found = std::find(k_sequence.begin(), k_sequence.end(), name);
    if (found == k_sequence.end()) {
      if (!unread(name)) last.fill(k_none);
      continue;
    }
    std::size_t& before = last[static_cast<std::size_t>(found - k_sequence.begin())];
    const bool plain = plain_dss_number(property);
    if (before != k_none && plain) superseded[before] = 1;
    before = plain ? at : k_none;
  }
}

// Marks in `superseded` the step lists of a capacitor that a copy need not take: a `kvar` or
// `states` list followed by the next of its name that restates it, with no `numsteps` between.
// Each list sets the steps of the count in force and reads nothing of the other; only a step
// count shares out or keeps the kvar before it.
void mark_restated_step_lists(const RawObject& object, std::vector<char>& superseded) {
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::size_t kvar = k_none;
  std::size_t states = k_none;
  for (std::size_t at = 0; at < object.properties.size(); ++at) {
    const RawProperty& property = object.properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (name == "numsteps") {
      kvar = states = k_none;
      continue;
    }
    if (name != "kvar" && name != "states") continue;
    std::size_t& before = name == "kvar" ? kvar : states;
    if (before != k_none && restates(object, object.properties[before], property, Restating::numbers)) {
      superseded[before] = 1;
    }
    before = at;
  }
}

// Makes `form` what "like=" copies of the object at `source`: its properties, statement ends and
// copied ranges, less every assignment no reader sees. An assignment of a property read by its
// last assignment alone is dropped where a later one of the same name follows, unless it is the
// first place of a copied range: a range the readers replay keeps a place, and a copy of an
// object of no properties stays one of none. Ends and ranges move to where their places now
// stand; an end that closes no kept assignment (an empty statement, which changes nothing) and a
// range held twice are dropped. A copy of a copy so takes what its original holds now rather than
// every assignment made on the way, and costs no more than that.
void make_copied_form(const RawScript& script, std::size_t source, RawCopiedForm& form) {
  const RawObject& object = script.objects[source];
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  using Ranges = std::span<const std::pair<std::uint32_t, std::uint32_t>>;
  const auto held_ranges = script.like_ranges.find(source);
  const Ranges ranges = held_ranges != script.like_ranges.end() ? Ranges{held_ranges->second} : Ranges{};
  std::vector<char> kept(n, 0);
  for (const auto& [begin, end] : ranges) {
    if (begin < end && begin < n) kept[begin] = 1;
  }
  std::vector<char> superseded(n, 0);
  if (object.class_name == "load") {
    mark_superseded_load_powers(object, ranges, superseded);
  } else if (object.class_name == "linecode" || object.class_name == "capacitor" ||
             object.class_name == "transformer") {
    // A transformer's winding steps, made once for both passes.
    const bool transformer = object.class_name == "transformer";
    const TakenCodes codes = transformer ? taken_codes(script, source) : TakenCodes{};
    const std::vector<std::pair<std::size_t, std::size_t>> addressed =
        transformer ? addressed_windings(object, ranges, codes) : std::vector<std::pair<std::size_t, std::size_t>>{};
    mark_restated(object, addressed, codes, superseded);
    if (transformer) mark_unread_winding_steps(object, ranges, addressed, codes, superseded);
  }
  if (object.class_name == "linecode" || object.class_name == "line") {
    mark_restated_sequence(object, ranges, superseded);
  } else if (object.class_name == "capacitor") {
    mark_restated_step_lists(object, superseded);
  }
  // From the last place back: the first assignment met of a name is its last.
  std::unordered_set<std::string_view> seen;
  for (std::size_t at = n; at-- > 0;) {
    const RawProperty& property = properties[at];
    if (!property.name) {
      kept[at] = 1;
      continue;
    }
    const std::string_view name = *property.name;
    if (seen.insert(name).second || (read_in_order(object.class_name, name) && superseded[at] == 0)) kept[at] = 1;
  }
  // The count of kept places before each place.
  std::vector<std::uint32_t> before(n + 1, 0);
  for (std::size_t at = 0; at < n; ++at) before[at + 1] = before[at] + static_cast<std::uint32_t>(kept[at]);
  const auto moved = [&before, n](std::uint64_t place) { return before[std::min<std::uint64_t>(place, n)]; };
  form.source = source;
  form.generation = script.generation;
  form.source_properties = n;
  form.source_ends = object.statement_ends.size();
  form.source_ranges = ranges.size();
  form.properties.clear();
  form.properties.reserve(before[n]);
  for (std::size_t at = 0; at < n; ++at) {
    if (kept[at] != 0) form.properties.push_back(properties[at]);
  }
  form.ends.clear();
  for (const std::uint32_t end : object.statement_ends) {
    const std::uint32_t place = moved(end);
    if (form.ends.empty() || form.ends.back() != place) form.ends.push_back(place);
  }
  form.ranges.clear();
  for (const auto& [begin, end] : ranges) form.ranges.emplace_back(moved(begin), moved(end));
  std::sort(form.ranges.begin(), form.ranges.end());
  form.ranges.erase(std::unique(form.ranges.begin(), form.ranges.end()), form.ranges.end());
  // A copied code reference stands for the code as it was when the original named it.
  form.code_references.clear();
  if (const auto references = script.code_references.find(source); references != script.code_references.end()) {
    for (const RawCodeReference& reference : references->second) {
      if (reference.place >= n || kept[reference.place] == 0) continue;
      form.code_references.push_back(RawCodeReference{before[reference.place], reference.properties, reference.code});
    }
  }
}

// Whether a copy of `count` properties onto the object at `position` passes a property ceiling:
// when it does, the copy is refused with a finding.
bool refuses_copy(RawScript& script, std::size_t position, std::string_view value, std::size_t count,
                  const DssLocation& location) {
  const std::string_view class_name = script.objects[position].class_name;
  if (script.objects[position].properties.size() + count > k_max_object_properties) {
    raw_internal::raise(script, k_read_dss_value_clamped, location,
                        str_cat("like=", value, ": ", class_name, " property count would exceed the supported maximum of ",
                                k_max_object_properties, "; splice refused"));
    return true;
  }
  if (script.property_count + count > k_max_retained_properties) {
    raw_internal::raise(script, k_read_dss_value_clamped, location,
                        str_cat("like=", value,
                                ": the script's retained property count would exceed the supported maximum of ",
                                k_max_retained_properties, "; splice refused"));
    return true;
  }
  return false;
}

// The copied form of the object at `source` as it holds now: the one made of it before while it
// still holds what it held then, else made anew. The forms made are kept, so that copies of a few
// objects in turn make each form once; they are let go together when they hold as many
// properties as the script retains (and at least 65,536), so that they take no more memory than
// the script.
RawCopiedForm& copied_form_of(RawScript& script, std::size_t source_position) {
  const RawObject& source = script.objects[source_position];
  const auto held = script.like_ranges.find(source_position);
  const std::size_t source_ranges = held != script.like_ranges.end() ? held->second.size() : 0;
  if (const auto made = script.copied_forms.find(source_position); made != script.copied_forms.end()) {
    RawCopiedForm& form = made->second;
    bool current = form.source_properties == source.properties.size() && form.source_ranges == source_ranges;
    if (current && form.source_ends != source.statement_ends.size()) {
      // Statements that assigned nothing since the form was made (a copy refused at a ceiling
      // among them) close no assignment it keeps: the form stays as it is.
      const std::uint32_t* const ends = source.statement_ends.data();
      current = form.source_ends < source.statement_ends.size() && !form.ends.empty() &&
                form.ends.back() == form.properties.size() &&
                std::all_of(ends + form.source_ends, ends + source.statement_ends.size(),
                            [&](std::uint32_t end) { return end == source.properties.size(); });
      if (current) form.source_ends = source.statement_ends.size();
    }
    if (current) return form;
    script.copied_form_properties -= form.properties.size();
    script.copied_forms.erase(made);
  }
  RawCopiedForm form;
  make_copied_form(script, source_position, form);
  if (script.copied_form_properties + form.properties.size() > std::max<std::uint64_t>(script.property_count, 65'536)) {
    script.copied_forms.clear();
    script.copied_form_properties = 0;
  }
  script.copied_form_properties += form.properties.size();
  return script.copied_forms.insert_or_assign(source_position, std::move(form)).first->second;
}

// "like=" on the object at `position`: copies what the named object holds now (its copied form).
void splice_like(RawScript& script, std::size_t position, std::string_view value, const DssLocation& location) {
  const std::string_view class_name = script.objects[position].class_name;
  const std::optional<std::size_t> found = script.object_index.find(class_name, value);
  if (!found) {
    raw_internal::raise(script, k_read_dss_reference_dropped, location,
                        str_cat("like=", value, " names an unknown ", class_name));
    return;
  }
  // A copy of the object itself changes nothing in OpenDSS: its values are already its own.
  if (*found == position) return;
  // OpenDSS finds the original as its class's active object, so a continuation line after the
  // statement edits the original, not the copy.
  script.active = *found;
  // The form made of the object is taken again while the object holds what it held then:
  // objects only grow.
  RawCopiedForm& form = copied_form_of(script, *found);
  const std::size_t source_count = form.properties.size();
  const std::size_t target_count = script.objects[position].properties.size();
  if (refuses_copy(script, position, value, source_count, location)) return;
  // The statement ends and copied ranges a copy takes along are held to the same ceiling: a copy
  // of an object whose assignments were dropped at the ceiling takes them without a property.
  const std::uint64_t copied_entries = form.ends.size() + 1 + form.ranges.size();
  if (script.copied_entry_count + copied_entries > k_max_retained_properties) {
    raw_internal::raise(script, k_read_dss_value_clamped, location,
                        str_cat("like=", value,
                                ": the statement ends and copied ranges the script retains would exceed the supported "
                                "maximum of ",
                                k_max_retained_properties, "; splice refused"));
    return;
  }
  script.copied_entry_count += copied_entries;
  script.property_count += source_count;
  RawObject& target = script.objects[position];
  target.properties.insert(target.properties.end(), form.properties.begin(), form.properties.end());
  // The copied ranges the form holds come along, moved to where its properties now stand.
  const auto offset = static_cast<std::uint32_t>(target_count);
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges = script.like_ranges[position];
  ranges.emplace_back(offset, static_cast<std::uint32_t>(target_count + source_count));
  for (const auto& [begin, end] : form.ranges) ranges.emplace_back(begin + offset, end + offset);
  for (const std::uint32_t end : form.ends) target.statement_ends.push_back(end + target_count);
  if (form.ends.empty() || form.ends.back() != source_count) {
    target.statement_ends.push_back(source_count + target_count);
  }
  if (!form.code_references.empty()) {
    std::vector<RawCodeReference>& references = script.code_references[position];
    for (const RawCodeReference& reference : form.code_references) {
      references.push_back(RawCodeReference{reference.place + offset, reference.properties, reference.code});
    }
  }
}

// Notes the code that a transformer's `xfmrcode=` at `place` names, with the length of the code's
// property list now; a name of no code the script holds is reported, and the transformer keeps
// its own values, as OpenDSS refuses such an assignment.
void note_code_reference(RawScript& script, std::size_t position, std::size_t place, const DssLocation& location) {
  const std::string_view value = script.objects[position].properties[place].value;
  const std::optional<std::size_t> code = script.object_index.find("xfmrcode", value);
  if (!code) {
    raw_internal::raise(script, k_read_dss_reference_dropped, location,
                        str_cat("xfmrcode=", value, " names an unknown xfmrcode; the transformer keeps its own values"));
    return;
  }
  script.code_references[position].push_back(RawCodeReference{
      static_cast<std::uint32_t>(place), static_cast<std::uint32_t>(script.objects[*code].properties.size()), *code});
}

// Whether a stored property of a transformer names a code: its place in the transformer's list.
bool names_transformer_code(const RawObject& object, const RawProperty& property) noexcept {
  return property.name && *property.name == "xfmrcode" && object.class_name == "transformer";
}

// One finding per object for the assignments dropped at a ceiling: raised at the first, its
// count brought up to date at each further one.
void report_dropped_property(RawScript& script, std::size_t position, const DssLocation& location,
                             std::string_view reason) {
  const RawObject& object = script.objects[position];
  RawDroppedAssignments& dropped = script.dropped_assignments[position];
  const auto message = [&] {
    return str_cat(object.class_name, " ", object.name, ": ", reason, "; ", dropped.count,
                   dropped.count == 1 ? " assignment" : " assignments", " dropped");
  };
  if (dropped.finding) {
    const std::string before = message();
    ++dropped.count;
    const std::size_t at = *dropped.finding;
    core::Diagnostic& finding = script.findings[at];
    if (!finding.message.ends_with(before)) return;
    finding.message.resize(finding.message.size() - before.size());
    finding.message += message();
    script.messages[at] = str_cat(finding.code(), ": ", finding.message);
    return;
  }
  ++dropped.count;
  const std::uint64_t retained = script.finding_count;
  raw_internal::raise(script, k_read_dss_value_clamped, location, message());
  if (script.finding_count > retained) dropped.finding = script.findings.size() - 1;
}

// Notes a statement on a switch control, in script order beside the commands.
void note_control_statement(RawScript& script, std::size_t position) {
  const RawObject& object = script.objects[position];
  if (object.class_name != "swtcontrol") return;
  script.control_statements.push_back(RawControlStatement{
      position, static_cast<std::uint32_t>(object.properties.size()), script.commands.size()});
}

}  // namespace

void RawTextStore::keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }

std::string_view RawTextStore::hold(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > free_size_) {
    if (text.size() > k_block_bytes / 4) {
      // A large text (a whole script) has a block of its own; the current block stays in use.
      auto& block = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(block.get(), text.data(), text.size());
      return std::string_view{block.get(), text.size()};
    }
    free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(k_block_bytes)).get();
    free_size_ = k_block_bytes;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view held{free_, text.size()};
  free_ += text.size();
  free_size_ -= text.size();
  return held;
}

namespace raw_internal {

std::string_view held_text(RawScript& script, const DssLexer& lexer, std::string_view text) {
  if (text.empty()) return {};
  const std::less<const char*> before;
  const char* const line = lexer.text.data();
  if (!before(text.data(), line) && !before(line + lexer.text.size(), text.data() + text.size())) return text;
  return script.texts->hold(text);
}

std::string_view held_folded(RawScript& script, std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return text;
  DssFoldBuffer buffer;
  return script.texts->hold(buffer.fold(text));
}

void raise(RawScript& script, const core::DiagnosticInfo& entry, const DssLocation& location,
           std::string_view message, std::optional<std::string_view> suggested_action) {
  core::Diagnostic finding = core::new_diagnostic(entry, str_cat(location.source, ":", location.line, ": ", message));
  if (suggested_action) finding.suggested_action = core::flatten_message_text(std::string{*suggested_action});
  push_raw_finding(script, std::move(finding));
}

bool admit_preserved_record(RawScript& script) {
  if (script.record_count >= k_max_preserved_records) {
    stop_raw_parse(script, str_cat("the script's preserved records reached the whole parse ceiling of ",
                                   k_max_preserved_records, "; execution stopped"));
    return false;
  }
  ++script.record_count;
  return true;
}

}  // namespace raw_internal

namespace {

// The folded class, a zero byte and the folded name, as the index hashes and holds a key; held in
// place for the usual short key.
class RawIndexKey {
 public:
  RawIndexKey(std::string_view class_name, std::string_view name) {
    const std::size_t size = class_name.size() + 1 + name.size();
    char* out = size <= inline_.size() ? inline_.data() : (spill_.resize(size), spill_.data());
    fold_dss_bytes(out, class_name.data(), class_name.size());
    out[class_name.size()] = '\0';
    fold_dss_bytes(out + class_name.size() + 1, name.data(), name.size());
    text_ = std::string_view{out, size};
  }
  std::string_view text() const noexcept { return text_; }

 private:
  // Written before it is read: left uninitialised, so a key costs nothing to set up.
  std::array<char, 96> inline_;
  std::string spill_;
  std::string_view text_;
};

}  // namespace

namespace {

// The bytes a size takes in an index key's prefix: seven bits to a byte, low bits first.
std::size_t size_bytes(std::uint64_t size) noexcept {
  std::size_t bytes = 1;
  while (size >= 0x80) {
    size >>= 7;
    ++bytes;
  }
  return bytes;
}

char* put_size(char* out, std::uint64_t size) noexcept {
  while (size >= 0x80) {
    *out++ = static_cast<char>((size & 0x7F) | 0x80);
    size >>= 7;
  }
  *out++ = static_cast<char>(size);
  return out;
}

const char* get_size(const char* in, std::uint64_t& size) noexcept {
  size = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return in;
  }
}

}  // namespace

std::pair<std::string_view, std::size_t> RawObjectIndex::held_key(std::uint64_t key_start) const noexcept {
  std::uint64_t class_size;
  std::uint64_t name_size;
  const char* in = get_size(get_size(keys_.data() + key_start, class_size), name_size);
  const std::size_t size = static_cast<std::size_t>(class_size + 1 + name_size);
  return {std::string_view{in, size}, static_cast<std::size_t>(class_size)};
}

std::size_t RawObjectIndex::probe(std::string_view key, std::size_t class_size, std::uint64_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.tagged == 0) return at;
    if (slot.tagged >> k_position_bits != tag) continue;
    // The class size tells keys apart whose texts meet at the zero byte ("a\0b" + "c", "a" + "b\0c").
    const auto [held, held_class_size] = held_key(slot.key_start);
    if (held_class_size == class_size && held == key) return at;
  }
}

void RawObjectIndex::grow(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.tagged == 0) continue;
    std::size_t at = static_cast<std::size_t>(core::fast_text_hash(held_key(slot.key_start).first)) & mask;
    while (slots_[at].tagged != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void RawObjectIndex::reserve(std::size_t count) {
  // At most seven slots in eight are taken.
  if (slots_.size() - slots_.size() / 8 >= count + 1) return;
  std::size_t wanted = 16;
  while (wanted - wanted / 8 < count + 1) wanted *= 2;
  if (wanted > slots_.size()) grow(wanted);
}

std::optional<std::size_t> RawObjectIndex::find(std::string_view class_name, std::string_view name) const {
  if (size_ == 0) return std::nullopt;
  const RawIndexKey key{class_name, name};
  const Slot& slot = slots_[probe(key.text(), class_name.size(), core::fast_text_hash(key.text()))];
  if (slot.tagged == 0) return std::nullopt;
  return slot.position();
}

std::pair<std::size_t, bool> RawObjectIndex::try_emplace(std::string_view class_name, std::string_view name,
                                                         std::size_t position) {
  const auto [at, created] = emplace_slot(class_name, name, position);
  return {slots_[at].position(), created};
}

std::pair<std::size_t, bool> RawObjectIndex::emplace_slot(std::string_view class_name, std::string_view name,
                                                          std::size_t position) {
  reserve(size_ + 1);
  // The key is folded straight into the room after the held keys, and kept there (the room taken)
  // only when it is new. The room grows twofold, so that a key costs no call to make it.
  const std::size_t start = keys_used_;
  const std::uint64_t class_size = class_name.size();
  const std::uint64_t name_size = name.size();
  const std::size_t end = start + size_bytes(class_size) + size_bytes(name_size) + class_name.size() + 1 + name.size();
  if (end > keys_.size()) keys_.resize(std::max({end, 2 * keys_.size(), std::size_t{1024}}));
  char* out = put_size(put_size(keys_.data() + start, class_size), name_size);
  fold_dss_bytes(out, class_name.data(), class_name.size());
  out[class_name.size()] = '\0';
  fold_dss_bytes(out + class_name.size() + 1, name.data(), name.size());
  const std::string_view key{out, class_name.size() + 1 + name.size()};
  const std::uint64_t hash = core::fast_text_hash(key);
  const std::size_t at = probe(key, class_name.size(), hash);
  Slot& slot = slots_[at];
  if (slot.tagged != 0) return {at, false};
  keys_used_ = end;
  slot = Slot{start, tag_of(hash) << k_position_bits | (static_cast<std::uint64_t>(position) + 1)};
  ++size_;
  return {at, true};
}

void RawObjectIndex::insert_or_assign(std::string_view class_name, std::string_view name, std::size_t position) {
  // The slot the key already holds is given its new position in place.
  const auto [at, created] = emplace_slot(class_name, name, position);
  if (created) return;
  Slot& slot = slots_[at];
  slot.tagged = (slot.tagged & ~k_position_mask) | (static_cast<std::uint64_t>(position) + 1);
}

void RawObjectIndex::clear() noexcept {
  std::vector<Slot>{}.swap(slots_);
  std::string{}.swap(keys_);
  keys_used_ = 0;
  size_ = 0;
}

std::span<const ClassKeywordList> dss_class_keyword_lists() noexcept { return k_class_lists; }

namespace {

// One class's keywords sorted by text, each with its position in the list: the keywords that
// begin with a word lie side by side from the first one not below it. Beside them, a table of
// the keywords themselves finds a word written in full without a search.
struct KeywordIndex {
  static constexpr std::size_t k_exact_slots = 256;  // more than twice the longest list
  std::vector<std::pair<std::string_view, std::size_t>> sorted;
  // Where the keywords of each first byte begin in `sorted` (and end, at the next byte's start).
  std::array<std::uint16_t, 257> first_byte{};
  // Position + 1 of the first keyword of each text, by hash of the text; 0 for an empty slot.
  std::array<std::uint16_t, k_exact_slots> exact{};
  std::span<const std::string_view> keywords;

  static std::size_t exact_hash(std::string_view folded) noexcept {
    std::uint32_t hash = 2166136261u;
    for (const char c : folded) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
  }

  // Beside the exact table, one that finds a keyword written in full (any case) from its length
  // and three of its bytes, so the usual word is neither folded into a copy nor hashed whole.
  static constexpr std::size_t k_quick_slots = 1024;
  std::array<std::uint8_t, k_quick_slots> quick{};  // position + 1; 0 for an empty slot

  static std::size_t quick_slot(std::string_view word) noexcept {
    if (word.empty()) return 0;
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(core::ascii_lower(word[at])));
    };
    const std::uint32_t mixed = static_cast<std::uint32_t>(word.size()) * 0x9E3779B1u ^ byte(0) * 0x85EBCA77u ^
                                byte(word.size() / 2) * 0xC2B2AE3Du ^ byte(word.size() - 1) * 0x27D4EB2Fu;
    return (mixed * 0x165667B1u) >> 22;
  }

  // The keyword that `word` writes in full, ASCII case ignored, or nothing.
  std::optional<std::size_t> quick_match(std::string_view word) const noexcept {
    for (std::size_t slot = quick_slot(word);; slot = (slot + 1) % k_quick_slots) {
      const std::uint8_t held = quick[slot];
      if (held == 0) return std::nullopt;
      const std::string_view keyword = keywords[held - 1U];
      if (keyword.size() != word.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < word.size() && same; ++i) same = keyword[i] == core::ascii_lower(word[i]);
      if (same) return held - 1U;
    }
  }

  explicit KeywordIndex(const ClassKeywordList& list) : keywords(list.keywords) {
    sorted.reserve(list.keywords.size());
    for (std::size_t i = 0; i < list.keywords.size(); ++i) sorted.emplace_back(list.keywords[i], i);
    std::sort(sorted.begin(), sorted.end());
    std::size_t at = 0;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      while (at < sorted.size() && !sorted[at].first.empty() &&
             static_cast<unsigned char>(sorted[at].first.front()) < byte) {
        ++at;
      }
      first_byte[byte] = static_cast<std::uint16_t>(at);
    }
    first_byte[256] = static_cast<std::uint16_t>(sorted.size());
    for (std::size_t i = 0; i < list.keywords.size(); ++i) {
      std::size_t slot = exact_hash(list.keywords[i]) % k_exact_slots;
      bool held = false;
      while (exact[slot] != 0) {
        held = held || list.keywords[exact[slot] - 1U] == list.keywords[i];
        slot = (slot + 1) % k_exact_slots;
      }
      if (!held) exact[slot] = static_cast<std::uint16_t>(i + 1);
    }
    for (std::size_t i = 0; i < list.keywords.size() && i < 255; ++i) {
      if (quick_match(list.keywords[i])) continue;  // a repeated keyword is found at its first place
      std::size_t slot = quick_slot(list.keywords[i]);
      while (quick[slot] != 0) slot = (slot + 1) % k_quick_slots;
      quick[slot] = static_cast<std::uint8_t>(i + 1);
    }
  }

  std::optional<std::size_t> match(std::string_view folded) const { return match(folded, exact_hash(folded)); }

  // `match` of a word whose `exact_hash` is known.
  std::optional<std::size_t> match(std::string_view folded, std::size_t hash) const {
    for (std::size_t slot = hash % k_exact_slots; exact[slot] != 0; slot = (slot + 1) % k_exact_slots) {
      if (keywords[exact[slot] - 1U] == folded) return exact[slot] - 1U;
    }
    // Every keyword that begins with a word shares its first byte: the search keeps to those.
    auto begin = sorted.begin();
    if (!folded.empty() && (sorted.empty() || !sorted.front().first.empty())) {
      begin += static_cast<std::ptrdiff_t>(first_byte[static_cast<unsigned char>(folded.front())]);
    }
    auto at = std::lower_bound(begin, sorted.end(), folded,
                               [](const auto& entry, std::string_view word) { return entry.first < word; });
    if (at == sorted.end() || !at->first.starts_with(folded)) return std::nullopt;
    if (at->first == folded) return at->second;
    std::size_t first = at->second;
    for (; at != sorted.end() && at->first.starts_with(folded); ++at) first = std::min(first, at->second);
    return first;
  }
};

// The index of the class list at `list` in `k_class_lists`, built when a word of the class is
// first searched and kept: a script names a few of the classes, and the others' indexes would
// only take room.
const KeywordIndex& keyword_index(std::size_t list) {
  struct Built {
    std::atomic<const KeywordIndex*> index{nullptr};
    ~Built() { delete index.load(std::memory_order_acquire); }
  };
  static std::array<Built, k_class_lists.size()> indexes;
  std::atomic<const KeywordIndex*>& slot = indexes[list].index;
  const KeywordIndex* held = slot.load(std::memory_order_acquire);
  if (held != nullptr) return *held;
  // Threads searching at once may each build the index: the first one set is kept by all.
  auto built = std::make_unique<const KeywordIndex>(k_class_lists[list]);
  if (slot.compare_exchange_strong(held, built.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *built.release();
  }
  return *held;
}

// Matches remembered by the word exactly as written, per class and per thread: a script names the
// same few properties line after line, so each distinct word is searched once. Each class has a
// direct-mapped table, made when its first word is remembered (a script names a few of the
// classes); a word that lands on a taken slot replaces what it held.
class KeywordMemo {
 public:
  static constexpr std::size_t k_max_word = 22;

  // The remembered match of `word` in the class at `list`: true and the match (nothing for no
  // keyword) when held.
  [[gnu::always_inline]] bool find(std::size_t list, std::string_view word,
                                   std::optional<std::size_t>& match) const noexcept {
    const Table* table = tables_[list].get();
    if (table == nullptr) return false;
    const Slot& slot = (*table)[slot_of(word)];
    if (slot.size != word.size() || !core::same_short_bytes(slot.text.data(), word.data(), word.size())) return false;
    if (slot.match == k_no_match) {
      match.reset();
    } else {
      match = slot.match;
    }
    return true;
  }

  // The keyword place remembered for a word of at most eight bytes, given as the word of its bytes
  // (first byte lowest, zeros above the word): true and the place when it names a keyword. One
  // comparison of words, without a look at the word's bytes one by one.
  [[gnu::always_inline]] bool find_short(std::size_t list, std::uint64_t word, std::size_t size,
                                         std::size_t& position) const noexcept {
    const ShortTable* table = short_tables_[list].get();
    if (table == nullptr) return false;
    const ShortSlot& slot = (*table)[short_slot_of(word)];
    if (slot.word != word || slot.size != size || slot.match == k_no_match) return false;
    position = slot.match;
    return true;
  }

  // The bytes of a word of at most eight bytes as `find_short` takes them.
  static std::uint64_t short_word(std::string_view word) noexcept {
    std::uint64_t value = 0;
    std::memcpy(&value, word.data(), word.size());
    return value;
  }

  void remember(std::size_t list, std::string_view word, std::optional<std::size_t> match) {
    std::unique_ptr<Table>& table = tables_[list];
    if (table == nullptr) table = std::make_unique<Table>();
    Slot& slot = (*table)[slot_of(word)];
    std::memcpy(slot.text.data(), word.data(), word.size());
    slot.size = static_cast<std::uint8_t>(word.size());
    slot.match = match ? static_cast<std::uint8_t>(*match) : k_no_match;
    if (word.size() > 8) return;
    std::unique_ptr<ShortTable>& short_table = short_tables_[list];
    if (short_table == nullptr) short_table = std::make_unique<ShortTable>();
    const std::uint64_t value = short_word(word);
    (*short_table)[short_slot_of(value)] = ShortSlot{value, slot.size, slot.match};
  }

  // Whether a word fits a slot.
  static bool fits(std::string_view word) noexcept { return !word.empty() && word.size() <= k_max_word; }
  // Whether the positions of a class's keywords fit a slot.
  static bool fits_positions(std::size_t keyword_count) noexcept { return keyword_count < k_no_match; }

 private:
  static constexpr std::size_t k_slots = 256;
  static constexpr std::uint8_t k_no_match = 0xFF;
  struct Slot {
    std::array<char, k_max_word> text;
    std::uint8_t size = 0;  // 0 for an empty slot: no word of length 0 is held
    std::uint8_t match = k_no_match;
  };

  // The length and three bytes of the word, packed and mixed by one multiplication.
  static std::size_t slot_of(std::string_view word) noexcept {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(word[at])); };
    const std::uint32_t packed = static_cast<std::uint32_t>(word.size()) ^ byte(0) << 8 ^ byte(word.size() / 2) << 16 ^
                                 byte(word.size() - 1) << 24;
    return (packed * 0x9E3779B1u) >> 24;
  }

  using Table = std::array<Slot, k_slots>;
  std::array<std::unique_ptr<Table>, k_class_lists.size()> tables_;

  // Beside each table, one for the words of at most eight bytes, by the word of their bytes.
  struct ShortSlot {
    std::uint64_t word = 0;
    std::uint8_t size = 0;  // 0 for an empty slot
    std::uint8_t match = k_no_match;
  };
  static std::size_t short_slot_of(std::uint64_t word) noexcept {
    return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ULL) >> 56);
  }
  using ShortTable = std::array<ShortSlot, k_slots>;
  std::array<std::unique_ptr<ShortTable>, k_class_lists.size()> short_tables_;
};

// The properties of one statement as they are read, into a list that keeps its room from
// statement to statement.
[[gnu::always_inline]] inline void add_property(std::vector<RawProperty>& properties, RawPropertyName name,
                                                std::string_view value, bool quoted, std::uint8_t keyword) {
  properties.emplace_back(name, value, quoted).keyword = keyword;
}

// What the property loop keeps per thread between statements: the keyword memo and the list the
// properties of a statement are gathered in (which keeps its room from line to line). Reached
// once per statement: a thread-local object of a shared library costs a call to reach.
struct RawParseScratch {
  KeywordMemo memo;
  std::vector<RawProperty> gathered;
};

RawParseScratch& parse_scratch() {
  thread_local const std::unique_ptr<RawParseScratch> scratch = std::make_unique<RawParseScratch>();
  return *scratch;
}

KeywordMemo& keyword_memo() { return parse_scratch().memo; }

// The match of `word` in one of the class lists through its index, without the memo.
[[gnu::noinline]] std::optional<std::size_t> search_class_keyword(std::size_t list, std::string_view word) {
  const KeywordIndex& index = keyword_index(list);
  if (const std::optional<std::size_t> written_in_full = index.quick_match(word)) return written_in_full;
  // An abbreviation: the word is folded and hashed in one pass, in place.
  std::array<char, 32> folded;
  if (word.size() > folded.size()) {
    DssFoldBuffer buffer;
    return index.match(buffer.fold(word));
  }
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < word.size(); ++i) {
    folded[i] = core::ascii_lower(word[i]);
    hash = (hash ^ static_cast<unsigned char>(folded[i])) * 16777619u;
  }
  return index.match(std::string_view{folded.data(), word.size()}, hash);
}

// Keyword matches of one class through this thread's memo, fetched once for the statements of a
// line; a list that is not one of the class lists is matched by the plain abbreviation rule.
class ClassKeywordMatcher {
 public:
  explicit ClassKeywordMatcher(const ClassKeywordList& list) : ClassKeywordMatcher(list, nullptr) {}
  // With this thread's memo already at hand (or null to fetch it).
  ClassKeywordMatcher(const ClassKeywordList& list, KeywordMemo* memo) : list_(&list) {
    const std::ptrdiff_t at = &list - k_class_lists.data();
    if (at < 0 || static_cast<std::size_t>(at) >= k_class_lists.size()) return;
    position_ = static_cast<std::size_t>(at);
    if (KeywordMemo::fits_positions(list.keywords.size())) memo_ = memo != nullptr ? memo : &keyword_memo();
  }

  // `remembered_keyword` of a word of at most eight bytes given as `KeywordMemo::find_short` takes it.
  [[gnu::always_inline]] bool remembered_short_keyword(std::uint64_t word, std::size_t size,
                                                       std::size_t& position) const {
    return memo_ != nullptr && memo_->find_short(position_, word, size, position);
  }

  // The keyword place that `word` is remembered to name: false when the word is not remembered
  // or names no keyword (what `match` then does is left to it).
  [[gnu::always_inline]] bool remembered_keyword(std::string_view word, std::size_t& position) const {
    if (memo_ == nullptr || !KeywordMemo::fits(word)) return false;
    std::optional<std::size_t> match;
    if (!memo_->find(position_, word, match) || !match) return false;
    position = *match;
    return true;
  }

  // A remembered word (nearly every one) is matched in line; the rest by `match_unremembered`.
  [[gnu::always_inline]] std::optional<std::size_t> match(std::string_view word) const {
    if (memo_ != nullptr && KeywordMemo::fits(word)) {
      std::optional<std::size_t> match;
      if (memo_->find(position_, word, match)) return match;
    }
    return match_unremembered(word);
  }

 private:
  static constexpr std::size_t k_not_listed = static_cast<std::size_t>(-1);

  // A word not remembered: searched, and remembered when the class has a memo and the word fits it.
  [[gnu::noinline]] std::optional<std::size_t> match_unremembered(std::string_view word) const {
    if (position_ == k_not_listed) return match_keyword_abbrev(list_->keywords, word);
    if (memo_ == nullptr || !KeywordMemo::fits(word)) return search_class_keyword(position_, word);
    const std::optional<std::size_t> match = search_class_keyword(position_, word);
    memo_->remember(position_, word, match);
    return match;
  }

  const ClassKeywordList* list_;
  std::size_t position_ = k_not_listed;
  KeywordMemo* memo_ = nullptr;
};

// The room kept in a thread's list of gathered properties between statements.
constexpr std::size_t k_kept_gathered_properties = 4096;

// The bytes that may begin a name or a value read in one step: the plain ones that open no quote
// and do not begin a variable.
constexpr std::array<bool, 256> k_one_step_start = [] {
  std::array<bool, 256> starts{};
  for (std::size_t c = 0; c < 256; ++c) {
    starts[c] = dss_lex_detail::k_byte_classes[c] == dss_lex_detail::k_plain_byte &&
                dss_lex_detail::k_dss_quote_closers[c] == 0 && c != '@';
  }
  return starts;
}();

// The usual properties of a listed class in one step each, as many in a row as there are: each a
// `name=value` with a remembered keyword name, no quotes, no variable, and one blank before the
// next token (or the end of the line). Each is stored in its place as the general reading would
// store it, the lexer left as that reading leaves it after the last, and their count returned; a
// property of any other shape ends the run unread, for the general reading. Its own function, so
// that the run keeps the line and its place in registers.
[[gnu::noinline]] std::size_t take_one_step_properties(DssLexer& lexer, const ClassKeywordMatcher& matcher,
                                                       const ClassKeywordList& keywords,
                                                       std::vector<RawProperty>& properties, std::size_t& cursor) {
  const std::size_t size = lexer.text.size();
  const char* const bytes = lexer.text.data();
  std::size_t begin = lexer.cursor;
  std::size_t taken = 0;
  std::size_t last_position = 0;
  while (begin < size) {
    const dss_lex_detail::DssStopWindow window = dss_lex_detail::dss_stop_window(bytes, begin, size);
    // An empty name, or one that runs past the window, is left to the general reading.
    if ((window.mask & 1U) != 0 || window.mask == 0) break;
    const auto name_length = static_cast<unsigned>(std::countr_zero(window.mask));
    const std::size_t value_begin = begin + name_length + 1;
    if (bytes[value_begin - 1] != '=' || value_begin >= size ||
        !k_one_step_start[static_cast<unsigned char>(bytes[begin])] ||
        !k_one_step_start[static_cast<unsigned char>(bytes[value_begin])]) {
      break;
    }
    // The value ends at the window's next stop byte, or with the line when the window reaches it.
    const unsigned after = name_length + 1 < 16 ? window.mask >> (name_length + 1) : 0U;
    std::size_t value_end;
    if (after != 0) {
      value_end = value_begin + static_cast<std::size_t>(std::countr_zero(after));
    } else if (begin + window.length >= size) {
      value_end = size;
    } else {
      break;
    }
    std::size_t next = value_end;
    if (value_end < size) {
      if (bytes[value_end] != ' ') break;
      next = value_end + 1;
      if (next < size && dss_lex_detail::class_of(bytes[next]) != dss_lex_detail::k_plain_byte) break;
    }
    // A name of up to eight bytes is matched as one word of its bytes, loaded whole when the line
    // holds eight bytes from its start (the "=" and the value follow it).
    std::size_t position;
    bool remembered = false;
    if (name_length <= 8 && size - begin >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + begin, sizeof word);
      if (name_length < 8) word &= (std::uint64_t{1} << (8 * name_length)) - 1;
      remembered = matcher.remembered_short_keyword(word, name_length, position);
    }
    if (!remembered && !matcher.remembered_keyword(std::string_view{bytes + begin, name_length}, position)) break;
    add_property(properties, RawPropertyName{keywords.keywords[position]},
                   std::string_view{bytes + value_begin, value_end - value_begin}, false,
                   static_cast<std::uint8_t>(position));
    last_position = position;
    ++taken;
    begin = next;
  }
  if (taken != 0) {
    cursor = last_position;
    lexer.cursor = begin;
    lexer.last_separator = DssSeparator::None;
    lexer.separator_char = '=';
  }
  return taken;
}

}  // namespace

std::optional<std::size_t> match_class_keyword(const ClassKeywordList& list, std::string_view word) {
  return ClassKeywordMatcher{list}.match(word);
}

namespace {

// The longest class list name, and the lists by the length of their names (at most four share
// one; a group of fewer is ended by a place past the lists).
constexpr std::size_t k_longest_class_name = [] {
  std::size_t longest = 0;
  for (const auto& list : k_class_lists) longest = std::max(longest, list.class_name.size());
  return longest;
}();
constexpr std::size_t k_lists_of_one_length = 4;
constexpr auto k_class_lists_by_length = [] {
  std::array<std::array<std::uint8_t, k_lists_of_one_length>, k_longest_class_name + 1> by_length{};
  for (auto& group : by_length) group.fill(static_cast<std::uint8_t>(k_class_lists.size()));
  for (std::size_t i = 0; i < k_class_lists.size(); ++i) {
    auto& group = by_length[k_class_lists[i].class_name.size()];
    std::size_t at = 0;
    while (group[at] != k_class_lists.size()) ++at;
    group[at] = static_cast<std::uint8_t>(i);
  }
  return by_length;
}();
static_assert(k_longest_class_name <= 16);

}  // namespace

const ClassKeywordList* find_class_keyword_list(std::string_view class_name) noexcept {
  // The class lists have distinct lower-case names: the one list of the name's length that equals
  // the name folded is the match. The name is folded once, in place, and compared as words.
  if (class_name.empty() || class_name.size() > k_longest_class_name) return nullptr;
  std::array<char, 16> folded;
  fold_dss_bytes(folded.data(), class_name.data(), class_name.size());
  for (const std::uint8_t at : k_class_lists_by_length[class_name.size()]) {
    if (at == k_class_lists.size()) break;
    const ClassKeywordList& list = k_class_lists[at];
    if (core::same_short_bytes(list.class_name.data(), folded.data(), class_name.size())) return &list;
  }
  return nullptr;
}

const ClassKeywordList* find_held_class_keyword_list(std::string_view held_class_name) noexcept {
  for (const auto& list : k_class_lists) {
    if (list.class_name.data() == held_class_name.data() && list.class_name.size() == held_class_name.size()) {
      return &list;
    }
  }
  return find_class_keyword_list(held_class_name);
}

std::vector<RawProperty> apply_dss_properties(DssLexer& lexer, const ClassKeywordList* keywords,
                                              std::optional<std::string_view> preceding, RawScript& script,
                                              const DssLocation& location) {
  // The statement's properties are gathered in this thread's list, which keeps its room from line
  // to line, and copied out once at their final count: no pass over the line ahead of reading it
  // and no growth of the list returned.
  RawParseScratch& thread_scratch = parse_scratch();
  std::vector<RawProperty>& properties = thread_scratch.gathered;
  properties.clear();
  std::size_t cursor = 0;
  bool placed = false;
  std::optional<ClassKeywordMatcher> matcher;
  if (keywords != nullptr) matcher.emplace(*keywords, &thread_scratch.memo);
  if (keywords != nullptr && preceding) {
    if (auto position = matcher->match(*preceding)) {
      cursor = *position;
      placed = true;
    }
  }
  // The parameters are read as views of the line: only what is stored is copied.
  std::string scratch;
  // One parameter for the whole line, each read writing all of it.
  DssParameterView parameter;
  for (;;) {
    if (keywords != nullptr && take_one_step_properties(lexer, *matcher, *keywords, properties, cursor) != 0) {
      placed = true;
    }
    // A value read from the line is a view of it, which the store holds already.
    std::string_view value;
    if (dss_lex_detail::read_dss_parameter(lexer, scratch, parameter)) {
      if (!parameter.name && parameter.value.empty()) break;
      value = raw_internal::held_text(script, lexer, parameter.value);
    } else {
      break;
    }
    // The name and keyword place first, so that the property is written once, in its place.
    RawPropertyName name;
    std::uint8_t keyword = RawProperty::k_no_keyword;
    if (keywords == nullptr) {
      if (parameter.name) name = raw_internal::held_folded(script, *parameter.name);
    } else if (!parameter.name) {
      cursor = placed ? cursor + 1 : 0;
      placed = true;
      if (cursor < keywords->keywords.size()) {
        name = keywords->keywords[cursor];
        keyword = static_cast<std::uint8_t>(cursor);
      } else {
        raw_internal::raise(script, k_parse_dss_source_malformed, location,
                            str_cat("positional value `", value, "` beyond the last ", keywords->class_name,
                                    " property"));
      }
    } else if (auto position = matcher->match(*parameter.name)) {
      name = keywords->keywords[*position];
      keyword = static_cast<std::uint8_t>(*position);
      cursor = *position;
      placed = true;
    } else {
      raw_internal::raise(script, k_read_dss_property_unknown, location,
                          str_cat("unknown property `", *parameter.name, "` on ", keywords->class_name,
                                  "; kept as written"));
      name = raw_internal::held_folded(script, *parameter.name);
      placed = false;
    }
    add_property(properties, name, value, parameter.quoted, keyword);
  }
  std::vector<RawProperty> statement(properties.begin(), properties.end());
  // A line of very many properties does not leave its room held by the thread.
  if (properties.capacity() > k_kept_gathered_properties) std::vector<RawProperty>{}.swap(properties);
  return statement;
}

void apply_to_raw_object(RawScript& script, std::size_t position, DssLexer& lexer, const DssLocation& location) {
  const ClassKeywordList* keywords = find_held_class_keyword_list(script.objects[position].class_name);
  std::vector<RawProperty> properties = apply_dss_properties(lexer, keywords, std::nullopt, script, location);
  store_raw_record(script, position, std::move(properties), location);
}

void store_raw_record(RawScript& script, std::size_t position, std::vector<RawProperty> properties,
                      const DssLocation& location) {
  rebase_dss_data_files(script, properties, location);
  script.active = position;
  RawObject& target = script.objects[position];
  const bool plain = std::none_of(properties.begin(), properties.end(), [](const RawProperty& property) {
    return property.name && *property.name == "like";
  });
  if (plain && target.properties.size() + properties.size() <= k_max_object_properties &&
      script.property_count + properties.size() <= k_max_retained_properties) {
    // Every assignment is kept: the statement's list becomes (or joins) the object's.
    const std::size_t properties_stored = properties.size();
    script.property_count += properties.size();
    if (target.properties.empty()) {
      target.properties = std::move(properties);
    } else {
      target.properties.insert(target.properties.end(), std::make_move_iterator(properties.begin()),
                               std::make_move_iterator(properties.end()));
    }
    target.statement_ends.push_back(target.properties.size());
    if (target.class_name == "transformer") {
      for (std::size_t place = target.properties.size() - properties_stored; place < target.properties.size(); ++place) {
        if (names_transformer_code(target, target.properties[place])) note_code_reference(script, position, place, location);
      }
    }
    note_control_statement(script, position);
    return;
  }
  for (RawProperty& property : properties) {
    if (property.name && *property.name == "like") {
      splice_like(script, position, property.value, location);
      continue;
    }
    RawObject& object = script.objects[position];
    if (object.properties.size() >= k_max_object_properties) {
      report_dropped_property(script, position, location,
                              str_cat("property count exceeds the supported maximum of ", k_max_object_properties));
    } else if (script.property_count >= k_max_retained_properties) {
      report_dropped_property(script, position, location,
                              str_cat("the script's retained property count exceeds the supported maximum of ",
                                      k_max_retained_properties));
    } else {
      ++script.property_count;
      object.properties.push_back(std::move(property));
      if (names_transformer_code(object, object.properties.back())) {
        note_code_reference(script, position, object.properties.size() - 1, location);
      }
    }
  }
  RawObject& object = script.objects[position];
  object.statement_ends.push_back(object.properties.size());
  note_control_statement(script, position);
}

void push_raw_finding(RawScript& script, core::Diagnostic finding) {
  if (script.finding_count >= k_max_retained_findings) {
    stop_raw_parse(script, str_cat("the script's retained findings reached the whole parse ceiling of ",
                                   k_max_retained_findings, "; execution stopped"));
    return;
  }
  ++script.finding_count;
  script.messages.push_back(str_cat(finding.code(), ": ", finding.message));
  script.findings.push_back(std::move(finding));
}

void stop_raw_parse(RawScript& script, std::string_view message) {
  if (script.stopped) return;
  script.stopped = true;
  core::Diagnostic finding = core::new_diagnostic(k_read_dss_include_budget, std::string{message});
  script.messages.push_back(str_cat(finding.code(), ": ", finding.message));
  script.findings.push_back(std::move(finding));
}

void clear_raw_script(RawScript& script) {
  script.active.reset();
  script.circuit.reset();
  script.objects.clear();
  script.dropped_assignments.clear();
  script.like_ranges.clear();
  script.code_references.clear();
  script.copied_forms.clear();
  script.copied_form_properties = 0;
  script.control_statements.clear();
  script.options.clear();
  script.commands.clear();
  script.bus_coords.clear();
  script.variables.clear();
  // An index that holds nothing keeps the room reserved for the objects to come (a script that
  // begins with Clear keeps what was reserved for its whole text).
  if (!script.object_index.empty()) script.object_index.clear();
  script.property_count = 0;
  script.copied_entry_count = 0;
  script.record_count = 0;
  ++script.generation;
}

void define_dss_variables(RawScript& script, IncludeState& state, DssLexer& lexer, const DssLocation& location) {
  // Values on this line still see the variables as the line began: definitions land afterwards.
  std::vector<std::pair<std::string, std::string>> definitions;
  while (auto parameter = next_dss_parameter(lexer)) {
    if (!parameter->name) {
      if (parameter->value.empty()) break;
      continue;
    }
    std::string key = dss_fold(*parameter->name);
    std::string stored = parameter->value.starts_with('@') ? std::move(parameter->value)
                                                           : str_cat("{", parameter->value, "}");
    const bool refused = state.variable_budget_reported || state.variable_count >= k_max_variable_definitions ||
                         state.variable_bytes + key.size() + stored.size() > k_max_variable_bytes;
    if (refused) {
      if (!state.variable_budget_reported) {
        state.variable_budget_reported = true;
        raw_internal::raise(script, k_read_dss_value_clamped, location,
                            str_cat("var ", key, ": refused; the case exceeded the variable budget of ",
                                    k_max_variable_definitions, " entries and ", k_max_variable_bytes / 1024,
                                    " KiB, so further variables were not stored"));
      }
      continue;
    }
    ++state.variable_count;
    state.variable_bytes += key.size() + stored.size();
    definitions.emplace_back(std::move(key), std::move(stored));
  }
  for (auto& [key, stored] : definitions) script.variables.insert_or_assign(std::move(key), std::move(stored));
}

}  // namespace kelvane::dist
