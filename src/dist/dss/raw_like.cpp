// "like=": the copied form of an object (what a copy takes of it, less every assignment no reader
// sees) and the splice of that form onto the copy.
#include "dist/dss/raw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/raw_internal.h"
#include "dist/dss/values.h"

namespace kelvane::dist {
namespace {

using core::str_cat;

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
    // The impedance replays, and each kron reduction's place among the matrices and neutrals.
    return among({"linecode", "r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0", "rmatrix", "xmatrix", "cmatrix",
                  "units", "emergamps", "basefreq", "kron", "neutral", "nphases"});
  }
  if (class_name == "load") {
    return among({"kw", "kvar", "pf", "kva", "xfkva", "allocationfactor", "kwh", "kwhdays", "cfactor"});
  }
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
  static constexpr std::size_t k_unknown = RawCodeReference::k_untold_windings;
  std::vector<std::size_t> code;
  std::vector<std::size_t> windings;
};

TakenCodes taken_codes(const RawScript& script, std::size_t source) {
  const std::size_t n = script.objects[source].properties.size();
  TakenCodes taken{std::vector<std::size_t>(n, TakenCodes::k_none), std::vector<std::size_t>(n, TakenCodes::k_none)};
  const auto references = script.code_references.find(source);
  if (references == script.code_references.end()) return taken;
  for (const RawCodeReference& reference : references->second) {
    if (reference.place >= n) continue;
    taken.code[reference.place] = reference.code;
    taken.windings[reference.place] = reference.windings;
  }
  return taken;
}

// The transformer's winding count and the winding each place of the object addresses (as its
// replay moves them with the winding counts, the lists, the codes it takes and the copied
// ranges), `k_unknown` where they cannot be told without the values an unusable count gives.
// Beside them, in `engine`, OpenDSS's winding count at each place, which no list or selection
// grows. The replay follows OpenDSS's addressed winding through a winding count and a code: both
// leave it as it was (past the new count, the values that follow go to no winding, told here as
// `k_unknown`). A copied range is replayed from a new transformer's values, and leaving it the
// copy addresses the winding it addressed before.
std::vector<std::pair<std::size_t, std::size_t>> addressed_windings(const RawObject& object,
                                            std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                                            const TakenCodes& codes, bool code, std::vector<std::size_t>& engine) {
  constexpr std::size_t k_unknown = static_cast<std::size_t>(-1);
  const std::size_t n = object.properties.size();
  std::vector<std::pair<std::size_t, std::size_t>> addressed(n, {k_unknown, k_unknown});
  engine.assign(n, k_unknown);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> copies(ranges.begin(), ranges.end());
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  // The count and winding of the replay, and OpenDSS's count and addressed winding.
  std::size_t windings = 2;
  std::size_t current = 0;
  std::size_t engine_windings = 2;
  std::size_t engine_current = 0;
  std::size_t copy = 0;
  struct Held {
    std::size_t end;
    std::size_t current;
    std::size_t engine_current;
  };
  std::vector<Held> held;
  const auto count = [](const RawProperty& property) -> std::optional<std::size_t> {
    if (!plain_dss_number(property)) return std::nullopt;
    const double value = std::round(eval_dss_number(property.value, false).value);
    if (!(value >= 0.0 && value <= 64.0)) return std::nullopt;
    return static_cast<std::size_t>(value);
  };
  const auto untold = [&] { windings = current = engine_windings = engine_current = k_unknown; };
  // A count or a code keeps the winding OpenDSS addresses, where the new count has it.
  const auto keep_addressed = [&] {
    current = engine_current == k_unknown || engine_current >= windings ? k_unknown : engine_current;
  };
  for (std::size_t at = 0; at < n; ++at) {
    for (;;) {
      if (!held.empty() && at >= held.back().end) {
        current = windings == k_unknown || held.back().current == k_unknown || held.back().current >= windings
                      ? k_unknown
                      : held.back().current;
        engine_current = held.back().engine_current;
        held.pop_back();
      } else if (copy < copies.size() && at >= copies[copy].first) {
        held.push_back(Held{copies[copy].second, current, engine_current});
        ++copy;
        windings = engine_windings = 2;
        current = engine_current = 0;
      } else {
        break;
      }
    }
    addressed[at] = {windings, current};
    engine[at] = engine_windings;
    const RawProperty& property = object.properties[at];
    if (!property.name || windings == k_unknown) continue;
    const std::string_view name = *property.name;
    if (name == "windings") {
      const std::optional<std::size_t> m = count(property);
      // A code refuses a count below two and keeps its windings.
      if (code && m && *m < 2) continue;
      if (!m) {
        untold();
        continue;
      }
      windings = engine_windings = std::max<std::size_t>(*m, 1);
      keep_addressed();
    } else if (name == "wdg") {
      const std::optional<std::size_t> k = count(property);
      if (!k) {
        current = engine_current = k_unknown;
        continue;
      }
      // A code refuses a winding it does not have, and the winding addressed before stays.
      if (code && (*k == 0 || *k > windings)) continue;
      const std::size_t selected = std::max<std::size_t>(*k, 1);
      if (engine_windings == k_unknown) {
        engine_current = k_unknown;
      } else if (selected <= engine_windings) {
        engine_current = selected - 1;
      }
      windings = std::max(windings, selected);
      current = selected - 1;
    } else if (name == "buses" || name == "conns" || name == "kvs" || name == "kvas" || name == "taps" ||
               name == "%rs") {
      const std::optional<std::size_t> entries =
          restated_entries(property, name == "buses" || name == "conns" ? Restating::words : Restating::numbers);
      if (!entries) {
        untold();
        continue;
      }
      // A transformer grows to a longer list; a code fills the windings it has.
      if (!code) windings = std::max(windings, *entries);
      current = windings - 1;
      engine_current = engine_windings == k_unknown ? k_unknown : engine_windings - 1;
    } else if (name == "xfmrcode") {
      // A code replaces the windings with its own; a name of no code changes nothing.
      if (codes.code[at] == TakenCodes::k_none) continue;
      if (codes.windings[at] == TakenCodes::k_unknown) {
        untold();
        continue;
      }
      windings = engine_windings = codes.windings[at];
      keep_addressed();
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
                               std::span<const std::size_t> engine, const TakenCodes& codes,
                               std::vector<char>& superseded) {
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
  // Whether the winding selection at `at` selects a winding OpenDSS's count has too (one past it
  // moves the replay's winding and leaves OpenDSS's as it was, which a later count or code reads).
  const auto selects_within_count = [&](std::size_t at) {
    const RawProperty& property = properties[at];
    const std::size_t windings = std::min(addressed[at].first, engine[at]);
    if (windings == k_unknown || !plain_dss_number(property)) return false;
    const double k = std::round(eval_dss_number(property.value, false).value);
    return k >= 1.0 && k <= static_cast<double>(windings);
  };
  // The winding count a selection or list at `at` leaves, where it adds none and reads plainly.
  const auto selects_without_growth = [&](std::size_t at) {
    const RawProperty& property = properties[at];
    const std::size_t windings = addressed[at].first;
    if (windings == k_unknown || !property.name) return false;
    const std::string_view name = *property.name;
    if (name == "wdg") return selects_within_count(at);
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
    if (name == "wdg" || is_list(name)) {
      // A selection of its own; one that does not read as plain, or a winding selection past
      // OpenDSS's count, may leave the winding as it was.
      unread[at] = is_list(name) ? restated_entries(property, list_kind(name)).has_value() : selects_within_count(at);
      continue;
    }
    // A winding count and a code keep the winding they find for what follows.
    if (name == "windings" || name == "xfmrcode") {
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
      // What a copy leaves out stands in the way of nothing.
      if (!unread(name) && superseded[at] == 0) last.fill(k_none);
      continue;
    }
    std::size_t& before = last[static_cast<std::size_t>(found - k_sequence.begin())];
    const bool plain = plain_dss_number(property);
    if (before != k_none && plain) superseded[before] = 1;
    before = plain ? at : k_none;
  }
}

// Marks in `superseded` what a line's last code and the length unit after it make anew: OpenDSS
// takes a code's phase count, matrices and rating into the line, and the unit after it sets the
// line's length unit and the code's conversion, so that the codes, sequence values, matrices and
// units before the code set nothing that stays. Both must stand outside every copied range (a
// range is replayed from a new line's values, and hands on no length unit), and the code must be
// one the script made before the line. A line of the geometry family or a switch is kept whole.
void mark_restated_by_line_code(const RawScript& script, std::size_t source,
                                std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                                std::vector<char>& superseded) {
  static constexpr std::array<std::string_view, 13> k_impedance{"linecode", "r1", "x1", "r0", "x0", "c1", "c0",
                                                                "b1", "b0", "rmatrix", "xmatrix", "cmatrix", "units"};
  static constexpr std::array<std::string_view, 6> k_whole{"geometry", "spacing", "wires", "cncables", "tscables",
                                                           "switch"};
  const RawObject& object = script.objects[source];
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  const auto among = [](const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto outside_ranges = [&ranges](std::size_t at) {
    return std::none_of(ranges.begin(), ranges.end(),
                        [at](const auto& range) { return range.first <= at && at < range.second; });
  };
  std::size_t unit = n;
  std::size_t code = n;
  for (std::size_t at = n; at-- > 0;) {
    const RawProperty& property = properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (among(k_whole, name)) return;
    if (name == "units" && unit == n && code == n) unit = at;
    if (name == "linecode" && code == n) code = at;
  }
  if (code == n || !outside_ranges(code)) return;
  const RawProperty& named = properties[code];
  if (named.value.find('@') != std::string_view::npos) return;
  const std::optional<std::size_t> made = script.object_index.find("linecode", named.value);
  if (!made || *made > source) return;
  // Without a unit of its own after the code, the units before it stay (they set the length unit
  // the code's values are converted to); what the code takes in whole does not.
  const bool unit_after = unit != n && unit > code && outside_ranges(unit);
  for (std::size_t at = 0; at < code; ++at) {
    const RawProperty& property = properties[at];
    if (property.name && among(k_impedance, *property.name) && (unit_after || *property.name != "units")) {
      superseded[at] = 1;
    }
  }
}

// Marks in `superseded` the length units of a line that stand within its copied ranges: a copied
// range is replayed from a new line's values and hands on only its values per unit length, never a
// length unit (OpenDSS's copy takes none), so a unit stated within one sets nothing that stays.
// The line's last unit is kept all the same, by its name (it is the one the line is read by). A
// chain of copies so carries no unit of the links before it. A line of the geometry family or a
// switch is kept whole.
void mark_units_in_copied_ranges(const RawObject& object,
                                 std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                                 std::vector<char>& superseded) {
  static constexpr std::array<std::string_view, 6> k_whole{"geometry", "spacing", "wires", "cncables", "tscables",
                                                           "switch"};
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  if (ranges.empty() || std::any_of(properties.begin(), properties.end(), [](const RawProperty& property) {
        return property.name && std::find(k_whole.begin(), k_whole.end(), *property.name) != k_whole.end();
      })) {
    return;
  }
  // The depth of copied ranges over each place, by their starts and ends.
  std::vector<std::int64_t> depth(n + 1, 0);
  for (const auto& [begin, end] : ranges) {
    if (begin >= end || begin >= n) continue;
    ++depth[begin];
    --depth[std::min<std::size_t>(end, n)];
  }
  std::int64_t within = 0;
  for (std::size_t at = 0; at < n; ++at) {
    within += depth[at];
    const RawProperty& property = properties[at];
    if (within > 0 && property.name && *property.name == "units") superseded[at] = 1;
  }
}

// Lets go of the length units of a line that a copy keeps only as the first place of a copied
// range (superseded there, and not the line's last unit), where each range starting at it holds
// another kept place: the range then starts at that place, replaying from a new line's values what
// it did, the unit having set nothing it hands on. A chain of copies each stating its unit before
// its copy so carries no unit of the links before it. `kept` is what the copy keeps so far.
void free_unit_range_starts(const RawObject& object, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                            const std::vector<char>& superseded, std::vector<char>& kept) {
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  if (ranges.empty()) return;
  // The nearest end of the ranges starting at each place (n + 1 where none starts).
  std::vector<std::size_t> nearest_end(n, n + 1);
  for (const auto& [begin, end] : ranges) {
    if (begin < end && begin < n) nearest_end[begin] = std::min<std::size_t>(nearest_end[begin], end);
  }
  std::size_t next_kept = n;
  bool later_unit = false;
  for (std::size_t at = n; at-- > 0;) {
    const RawProperty& property = properties[at];
    const bool unit = property.name && *property.name == "units";
    if (unit && later_unit && superseded[at] != 0 && kept[at] != 0 && nearest_end[at] <= n &&
        next_kept < nearest_end[at]) {
      kept[at] = 0;
    }
    later_unit = later_unit || unit;
    if (kept[at] != 0) next_kept = at;
  }
}

// Marks in `superseded` the matrices (rmatrix, xmatrix, cmatrix) of a line that a copy need not
// take: each one followed by the next of its name, both of plain numbers in rows of the same
// lengths (so that the line's phase count takes both or neither), with nothing between but other
// matrices, the ends of copied ranges and properties the impedance replay does not read. A matrix
// sets its own values alone (making the others of the sequence values first where the line holds
// none yet, as the next matrix or the end of its range then does), and the later one sets them
// again before anything reads them; what a range's replay hands on at its end is its values, which
// the later one overwrites in turn. The start of a copied range between stands in the way (the
// range is replayed from a new line's values), and a line of the geometry family is kept whole.
void mark_restated_line_matrices(const RawObject& object,
                                 std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                                 std::vector<char>& superseded) {
  static constexpr std::array<std::string_view, 3> k_matrices{"rmatrix", "xmatrix", "cmatrix"};
  static constexpr std::array<std::string_view, 9> k_unread{"normamps", "emergamps", "faultrate", "pctperm", "repair",
                                                            "enabled",  "bus1",      "bus2",      "length"};
  static constexpr std::array<std::string_view, 5> k_geometry{"geometry", "spacing", "wires", "cncables", "tscables"};
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  const auto among = [](const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (std::any_of(properties.begin(), properties.end(),
                  [&](const RawProperty& property) { return property.name && among(k_geometry, *property.name); })) {
    return;
  }
  // The row lengths of a matrix of plain numbers, or nothing.
  const auto rows_of = [](const RawProperty& property) -> std::optional<std::vector<std::size_t>> {
    if (property.value.find('@') != std::string_view::npos) return std::nullopt;
    const DssMatrixResult parsed = parse_dss_matrix(property.value);
    if (!parsed.ok() || parsed.matrix.empty()) return std::nullopt;
    std::vector<std::size_t> rows;
    rows.reserve(parsed.matrix.size());
    for (const auto& row : parsed.matrix) rows.push_back(row.size());
    return rows;
  };
  std::vector<char> range_starts(n + 1, 0);
  for (const auto& range : ranges) range_starts[std::min<std::size_t>(range.first, n)] = 1;
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::array<std::size_t, k_matrices.size()> last;
  std::array<std::vector<std::size_t>, k_matrices.size()> last_rows;
  last.fill(k_none);
  for (std::size_t at = 0; at < n; ++at) {
    if (range_starts[at] != 0) last.fill(k_none);
    const RawProperty& property = properties[at];
    if (!property.name) {
      last.fill(k_none);
      continue;
    }
    const std::string_view name = *property.name;
    const auto found = std::find(k_matrices.begin(), k_matrices.end(), name);
    if (found == k_matrices.end()) {
      if (!among(k_unread, name) && superseded[at] == 0) last.fill(k_none);
      continue;
    }
    const auto m = static_cast<std::size_t>(found - k_matrices.begin());
    std::optional<std::vector<std::size_t>> rows = rows_of(property);
    if (last[m] != k_none && rows && *rows == last_rows[m]) superseded[last[m]] = 1;
    last[m] = rows ? at : k_none;
    if (rows) last_rows[m] = std::move(*rows);
  }
}

// What a line code's replay holds that its reductions depend on: its conductors, the neutral the
// next reduction takes and whether it stands by its sequence values; `known` false where the steps
// cannot be followed.
struct KronSteps {
  std::size_t n = 3;
  std::int64_t neutral = 3;
  bool by_sequence = true;
  bool known = true;
  friend bool operator==(const KronSteps&, const KronSteps&) = default;
};

// From `state` (a new code's, where the replay starts with the object): marks in `superseded`
// (when given) the reductions of a line code that change nothing and the neutrals no
// reduction reads, following the code's conductors, neutral and form as its replay does: a `kron`
// that does not say yes, or that finds the code standing by its sequence values, with one
// conductor or with its neutral taken; one that cannot reduce (its neutral not among the
// conductors) where a later one cannot for the same cause (each leaves the matrices as they were);
// and a `neutral` set again before any kept reduction reads it. A reduction whose neutral is among
// the conductors is taken to reduce, which it does unless that conductor has no self-impedance:
// a matrix with a zero on its diagonal, or a value the steps cannot tell without evaluating
// (a variable, an expression), ends the following, and what comes after it is kept. Returns the
// state the steps leave.
KronSteps follow_kron_steps(const RawObject& object, KronSteps state, std::vector<char>* superseded) {
  const std::vector<RawProperty>& properties = object.properties;
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::size_t& n = state.n;
  std::int64_t& neutral = state.neutral;
  bool& by_sequence = state.by_sequence;
  const auto mark = [superseded](std::size_t at) {
    if (superseded != nullptr) (*superseded)[at] = 1;
  };
  const auto stop = [&state] {
    state.known = false;
    return state;
  };
  const auto says_yes = [](const RawProperty& property) {
    return !property.value.empty() && (core::ascii_lower(property.value.front()) == 'y' ||
                                       core::ascii_lower(property.value.front()) == 't');
  };
  const auto integer = [](const RawProperty& property) -> std::optional<double> {
    if (!plain_dss_number(property)) return std::nullopt;
    const double value = eval_dss_number(property.value, false).value;
    if (std::isnan(value)) return std::nullopt;
    return std::round(value);
  };
  // Whether a matrix text is one the replay takes as the code's n x n matrix (full rows or the
  // lower triangle), and whether its diagonal holds a zero; nothing where that cannot be told.
  struct MatrixShape {
    bool taken = false;
    bool zero_on_diagonal = false;
  };
  const auto shape_of = [&n](const RawProperty& property) -> std::optional<MatrixShape> {
    if (property.value.find('@') != std::string_view::npos) return std::nullopt;
    const DssMatrixResult parsed = parse_dss_matrix(property.value);
    if (!parsed.ok() || parsed.matrix.size() != n) return MatrixShape{};
    bool full = true;
    bool lower = true;
    for (std::size_t i = 0; i < n; ++i) {
      full = full && parsed.matrix[i].size() == n;
      lower = lower && parsed.matrix[i].size() == i + 1;
    }
    if (!full && !lower) return MatrixShape{};
    MatrixShape shape{true, false};
    for (std::size_t i = 0; i < n; ++i) shape.zero_on_diagonal = shape.zero_on_diagonal || parsed.matrix[i][i] == 0.0;
    return shape;
  };
  // The last reduction that could not, by its cause (the neutral and the conductor count).
  std::map<std::pair<std::int64_t, std::size_t>, std::size_t> failed;
  std::size_t pending_neutral = k_none;
  for (std::size_t at = 0; at < properties.size(); ++at) {
    const RawProperty& property = properties[at];
    if (!property.name) return stop();
    const std::string_view name = *property.name;
    if (name == "like") return stop();
    if (name == "nphases") {
      const std::optional<double> count = integer(property);
      if (!count) return stop();
      n = *count <= 0.0 ? 0 : *count >= 64.0 ? 64 : static_cast<std::size_t>(*count);
      neutral = static_cast<std::int64_t>(n);
      by_sequence = true;
      if (pending_neutral != k_none) mark(pending_neutral);
      pending_neutral = k_none;
      failed.clear();
      continue;
    }
    if (name == "rmatrix" || name == "xmatrix" || name == "cmatrix") {
      const std::optional<MatrixShape> shape = shape_of(property);
      if (!shape || (shape->zero_on_diagonal && name != "cmatrix")) return stop();
      if (shape->taken) {
        by_sequence = false;
        failed.clear();
      }
      continue;
    }
    if (name == "neutral") {
      const std::optional<double> value = integer(property);
      if (!value) return stop();
      if (std::abs(*value) >= 1e9) continue;
      neutral = static_cast<std::int64_t>(*value);
      if (pending_neutral != k_none) mark(pending_neutral);
      pending_neutral = at;
      continue;
    }
    static constexpr std::array<std::string_view, 8> k_sequence{"r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0"};
    if (std::find(k_sequence.begin(), k_sequence.end(), name) != k_sequence.end()) {
      if (!plain_dss_number(property)) return stop();
      // A zero impedance may leave a conductor without self-impedance.
      if (name != "c1" && name != "c0" && name != "b1" && name != "b0" &&
          eval_dss_number(property.value, false).value == 0.0) {
        return stop();
      }
      if (name != "c0") {
        by_sequence = true;
        failed.clear();
      }
      continue;
    }
    if (name != "kron") continue;
    if (!says_yes(property) || by_sequence || neutral == 0 || n < 2) {
      mark(at);
      continue;
    }
    if (neutral >= 1 && static_cast<std::size_t>(neutral) <= n) {
      --n;
      neutral = 0;
      pending_neutral = k_none;
      failed.clear();
      continue;
    }
    // Cannot reduce: the matrices stay, and an earlier reduction that could not for this cause is
    // told by this one.
    auto [place, made] = failed.try_emplace(std::pair{neutral, n}, at);
    if (!made) {
      mark(place->second);
      place->second = at;
    }
    pending_neutral = k_none;
  }
  return state;
}

// From `state` (a new code's, where the replay starts with the object): marks in `superseded` the
// matrices (rmatrix, xmatrix, cmatrix) of a line code that the next of their name sets again
// before anything reads them. Both are taken as the code's matrix of the conductors then in force
// (the same count for both: nothing between changes it), the earlier one found the code standing
// by its matrices already (so that leaving it out leaves the code's form at every statement end
// and copied range end as it was: nothing is made anew of the sequence values), and nothing
// stands between them but other matrices, copied range ends and properties the impedance replay
// does not read. A sequence value, a phase count, a unit, a base frequency or a neutral between
// stands in the way; a reduction, a value the steps cannot tell without evaluating or a matrix
// not taken ends the following, and what comes after it is kept.
void mark_restated_code_matrices(const RawObject& object, KronSteps state, std::vector<char>& superseded) {
  static constexpr std::array<std::string_view, 3> k_matrices{"rmatrix", "xmatrix", "cmatrix"};
  static constexpr std::array<std::string_view, 6> k_unread{"normamps", "emergamps", "faultrate",
                                                            "pctperm",  "repair",    "enabled"};
  static constexpr std::array<std::string_view, 8> k_sequence{"r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0"};
  if (!state.known) return;
  const std::vector<RawProperty>& properties = object.properties;
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::size_t n = state.n;
  bool by_sequence = state.by_sequence;
  // Per matrix: its last assignment that found the code standing by its matrices, or none.
  std::array<std::size_t, k_matrices.size()> last;
  last.fill(k_none);
  for (std::size_t at = 0; at < properties.size(); ++at) {
    const RawProperty& property = properties[at];
    if (!property.name) return;
    const std::string_view name = *property.name;
    const auto found = std::find(k_matrices.begin(), k_matrices.end(), name);
    if (found == k_matrices.end()) {
      if (name == "like" || name == "kron") return;
      if (superseded[at] != 0 || std::find(k_unread.begin(), k_unread.end(), name) != k_unread.end()) continue;
      // A length unit sets no value of a matrix: a later matrix sets all an earlier one set, in
      // whichever unit, before the code is read.
      if (name == "units") continue;
      last.fill(k_none);
      if (std::find(k_sequence.begin(), k_sequence.end(), name) != k_sequence.end()) {
        by_sequence = true;
      } else if (name == "nphases") {
        if (!plain_dss_number(property)) return;
        const double count = std::round(eval_dss_number(property.value, false).value);
        n = count <= 0.0 ? 0 : count >= 64.0 ? 64 : static_cast<std::size_t>(count);
        by_sequence = true;
      }
      continue;
    }
    if (property.value.find('@') != std::string_view::npos || property.value.find_first_not_of(
            "0123456789.eE+-|[]() \t\"'{},") != std::string_view::npos) {
      return;
    }
    const DssMatrixResult parsed = parse_dss_matrix(property.value);
    if (!parsed.ok() || parsed.matrix.size() != n || n == 0) return;
    bool full = true;
    bool lower = true;
    for (std::size_t i = 0; i < n; ++i) {
      full = full && parsed.matrix[i].size() == n;
      lower = lower && parsed.matrix[i].size() == i + 1;
    }
    if (!full && !lower) return;
    std::size_t& before = last[static_cast<std::size_t>(found - k_matrices.begin())];
    if (before != k_none) superseded[before] = 1;
    before = by_sequence ? k_none : at;
    by_sequence = false;
  }
}

// Marks in `superseded` what a line code's last phase count stated as a plain number makes anew:
// its matrices, reductions, neutrals and phase counts before it. The phase count makes the code's
// matrices of its sequence values, with the neutral its last conductor, whatever came before.
// Marks in `superseded` the length units of a line code that its reader never takes: OpenDSS's copy
// of a code takes no length unit (the copy keeps its own, or none), so a unit within a copied range
// sets nothing, and of the code's own units only the last stands.
void mark_code_units(const RawObject& object, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges,
                     std::vector<char>& superseded) {
  const std::vector<RawProperty>& properties = object.properties;
  const std::size_t n = properties.size();
  std::vector<std::int64_t> depth(n + 1, 0);
  for (const auto& [begin, end] : ranges) {
    if (begin >= end || begin >= n) continue;
    ++depth[begin];
    --depth[std::min<std::size_t>(end, n)];
  }
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::size_t own = k_none;
  std::int64_t within = 0;
  for (std::size_t at = 0; at < n; ++at) {
    within += depth[at];
    const RawProperty& property = properties[at];
    if (!property.name || *property.name != "units") continue;
    if (within > 0) {
      superseded[at] = 1;
      continue;
    }
    if (own != k_none) superseded[own] = 1;
    own = at;
  }
}

void mark_reset_by_phase_count(const RawObject& object, std::vector<char>& superseded) {
  std::size_t last = object.properties.size();
  for (std::size_t at = object.properties.size(); at-- > 0;) {
    const RawProperty& property = object.properties[at];
    if (property.name && *property.name == "nphases" && plain_dss_number(property)) {
      last = at;
      break;
    }
  }
  for (std::size_t at = 0; at < last && last < object.properties.size(); ++at) {
    const RawProperty& property = object.properties[at];
    if (!property.name) continue;
    const std::string_view name = *property.name;
    if (name == "rmatrix" || name == "xmatrix" || name == "cmatrix" || name == "kron" || name == "neutral" ||
        name == "nphases") {
      superseded[at] = 1;
    }
  }
  // A `kron` followed by the next one with nothing between that changes the code's matrices or
  // its neutral: the later one reduces as the earlier would have (a reduction names no neutral for
  // the next), unless the earlier says yes and the later no.
  const auto says_yes = [](const RawProperty& property) {
    return !property.value.empty() && (core::ascii_lower(property.value.front()) == 'y' ||
                                       core::ascii_lower(property.value.front()) == 't');
  };
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  std::size_t kron = k_none;
  for (std::size_t at = 0; at < object.properties.size(); ++at) {
    const RawProperty& property = object.properties[at];
    if (!property.name) {
      kron = k_none;
      continue;
    }
    const std::string_view name = *property.name;
    if (name == "kron") {
      if (kron != k_none && !(says_yes(object.properties[kron]) && !says_yes(property))) superseded[kron] = 1;
      kron = at;
      continue;
    }
    static constexpr std::array<std::string_view, 12> k_changing{
        "rmatrix", "xmatrix", "cmatrix", "neutral", "nphases", "r1", "x1", "r0", "x0", "c1", "b1", "b0"};
    if (std::find(k_changing.begin(), k_changing.end(), name) != k_changing.end() || name == "c0" ||
        name == "like") {
      kron = k_none;
    }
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

constexpr std::array<std::string_view, 40> k_code_keywords{
    "phases", "windings", "wdg", "conn", "kv", "kva", "tap", "%r", "rneut", "xneut", "conns", "kvs", "kvas", "taps",
    "xhl", "xht", "xlt", "xscarray", "thermal", "n", "m", "flrise", "hsrise", "%loadloss", "%noloadloss", "normhkva",
    "emerghkva", "maxtap", "mintap", "numtaps", "%imag", "ppm_antifloat", "%rs", "x12", "x13", "x23", "rdcohms",
    "seasons", "ratings", "like"};

// A code's properties under the names its replay gives them (each written name completed to its
// code keyword, any other kept as written), as a transformer's: a code is replayed as one, but
// for the windings its lists and selections do not add. Nothing for a code holding a positional
// value (its place follows the property before it, which a copy might leave out) or a property
// a transformer reads and a code does not (a bus, a code).
std::optional<RawObject> code_named_as_transformer(const RawObject& code) {
  RawObject named;
  named.class_name = "transformer";
  named.name = code.name;
  named.statement_ends = code.statement_ends;
  named.properties.reserve(code.properties.size());
  for (const RawProperty& property : code.properties) {
    if (!property.name) return std::nullopt;
    RawProperty held = property;
    if (const std::optional<std::size_t> keyword = match_keyword_abbrev(k_code_keywords, *property.name)) {
      held.name = k_code_keywords[*keyword];
    } else if (*property.name == "bus" || *property.name == "buses" || *property.name == "xfmrcode") {
      return std::nullopt;
    }
    named.properties.push_back(held);
  }
  return named;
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
  // A line code's copy is replayed from a new code's values (the copy lets go of what its target
  // held): the reductions its form leaves out are judged from those.
  const KronSteps start{};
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
  // A code is judged as the transformer its properties make, under the keywords its replay names
  // them by; one those names cannot be told for is copied whole.
  const std::optional<RawObject> named_code =
      object.class_name == "xfmrcode" ? code_named_as_transformer(object) : std::nullopt;
  const RawObject& judged = named_code ? *named_code : object;
  if (object.class_name == "load") {
    mark_superseded_load_powers(object, ranges, superseded);
  } else if (object.class_name == "linecode" || object.class_name == "capacitor" ||
             object.class_name == "transformer" || named_code) {
    // A transformer's winding steps, made once for both passes.
    const bool transformer = judged.class_name == "transformer";
    const TakenCodes codes = transformer ? taken_codes(script, source) : TakenCodes{};
    std::vector<std::size_t> engine;
    const std::vector<std::pair<std::size_t, std::size_t>> addressed =
        transformer ? addressed_windings(judged, ranges, codes, named_code.has_value(), engine)
                    : std::vector<std::pair<std::size_t, std::size_t>>{};
    mark_restated(judged, addressed, codes, superseded);
    if (transformer) mark_unread_winding_steps(judged, ranges, addressed, engine, codes, superseded);
  }
  if (object.class_name == "linecode") {
    mark_reset_by_phase_count(object, superseded);
    if (start.known) (void)follow_kron_steps(object, start, &superseded);
    mark_restated_code_matrices(object, start, superseded);
    mark_code_units(object, ranges, superseded);
  }
  if (object.class_name == "linecode" || object.class_name == "line") {
    mark_restated_sequence(object, ranges, superseded);
    if (object.class_name == "line") {
      mark_restated_line_matrices(object, ranges, superseded);
      mark_restated_by_line_code(script, source, ranges, superseded);
      mark_units_in_copied_ranges(object, ranges, superseded);
    }
  } else if (object.class_name == "capacitor") {
    mark_restated_step_lists(object, superseded);
  }
  // From the last place back: the first assignment met of a name is its last.
  std::unordered_set<std::string_view> seen;
  for (std::size_t at = n; at-- > 0;) {
    const RawProperty& property = judged.properties[at];
    if (!property.name) {
      kept[at] = 1;
      continue;
    }
    const std::string_view name = *property.name;
    // A copy of a line code takes no length unit: the form holds none but where a range starts.
    if (object.class_name == "linecode" && name == "units") continue;
    if (seen.insert(name).second || (read_in_order(judged.class_name, name) && superseded[at] == 0)) kept[at] = 1;
  }
  if (object.class_name == "line") free_unit_range_starts(object, ranges, superseded, kept);
  // What OpenDSS's copy of a transformer leaves as the copy had it (its lead or lag, its
  // magnetising current, its substation marks, its core and its anti-float admittance): the copy
  // keeps its own, or a new transformer's.
  if (object.class_name == "transformer") {
    static constexpr std::array<std::string_view, 6> k_kept_by_copy{"leadlag", "%imag", "sub", "subname", "core",
                                                                    "ppm_antifloat"};
    for (std::size_t at = 0; at < n; ++at) {
      const RawProperty& property = properties[at];
      if (property.name &&
          std::find(k_kept_by_copy.begin(), k_kept_by_copy.end(), *property.name) != k_kept_by_copy.end()) {
        kept[at] = 0;
      }
    }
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
      RawCodeReference moved = reference;
      moved.place = before[reference.place];
      form.code_references.push_back(moved);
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

}  // namespace

std::span<const std::string_view> dss_code_keywords() noexcept { return k_code_keywords; }

namespace raw_internal {

std::size_t code_windings_now(RawScript& script, std::size_t code) {
  constexpr std::size_t k_untold = RawCodeReference::k_untold_windings;
  RawCodeWindings& told = script.code_windings[code];
  const std::vector<RawProperty>& properties = script.objects[code].properties;
  for (; told.read < properties.size() && told.windings != k_untold; ++told.read) {
    const RawProperty& property = properties[told.read];
    if (!property.name) {
      told.windings = k_untold;
      break;
    }
    const std::string_view name = *property.name;
    if (name != "windings") {
      if (std::string_view{"windings"}.starts_with(name)) told.windings = k_untold;
      continue;
    }
    if (!plain_dss_number(property)) {
      told.windings = k_untold;
      break;
    }
    const double m = std::round(eval_dss_number(property.value, false).value);
    if (!(m >= 0.0 && m <= 64.0)) {
      told.windings = k_untold;
      break;
    }
    if (m >= 2.0) told.windings = static_cast<std::size_t>(m);
  }
  return told.windings;
}

// "like=" on the object at `position`: copies what the named object holds now (its copied form).
void splice_like(RawScript& script, std::size_t position, std::string_view value, const DssLocation& location,
                 std::size_t& statement_start) {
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
  if (class_name == "linecode") drop_overwritten_code_properties(script, position);
  const std::optional<RawProperty> own_bus =
      drops_overwritten_properties(class_name) ? drop_overwritten_element_properties(script, position, statement_start)
                                               : std::nullopt;
  // The form made of the object is taken again while the object holds what it held then. A line
  // code's, load's, generator's, PV system's or capacitor's copy overwrites what it held before,
  // which is let go (above).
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
  // OpenDSS's copy of a load leaves the load on its own bus: stated again after the copied range,
  // it stands over the original's.
  if (own_bus && target.properties.size() < k_max_object_properties &&
      script.property_count < k_max_retained_properties) {
    target.properties.push_back(*own_bus);
    ++script.property_count;
  }
  if (!form.code_references.empty()) {
    std::vector<RawCodeReference>& references = script.code_references[position];
    for (const RawCodeReference& reference : form.code_references) {
      RawCodeReference moved = reference;
      moved.place = reference.place + offset;
      references.push_back(moved);
    }
  }
}

}  // namespace raw_internal
}  // namespace kelvane::dist
