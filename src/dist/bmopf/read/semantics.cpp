// The semantic validation of BMOPF documents.
#include "dist/bmopf/read/semantics.h"

#include <map>
#include <set>

#include "core/validation/decimal.h"
#include "core/validation/text.h"
#include "dist/bmopf/read/entry.h"

namespace kelvane::dist {
namespace {

// The index check splits a name at its last two underscores and compares what stands before them
// with this list, so "R_series_1_2" is looked up as "R_series" and "G_1_2" as "G". A name such as
// "v_dc_min" yields the prefix "v" and is left alone.
constexpr std::array<std::string_view, 10> k_index_checked_prefixes = {
    "R_series", "X_series", "G_from", "B_from", "G_to", "B_to", "G_shunt", "B_shunt", "G", "B"};

// The document's root and the tables references are looked up in, each indexed once.
class Pass {
 public:
  // The root is held by reference, so the document must outlive the pass. The terminal conventions
  // are looked up here once because check_element needs them for every object it counts phases on.
  Pass(BmopfReadContext& context, const BmopfObject& root)
      : context_(context), root_(root), conventions_(root.find("terminal_conventions")) {}

  BmopfReadContext& context() { return context_; }
  OptionalValue conventions() const { return conventions_; }

  // The root's member of that name when it is an object.
  const BmopfObject* table(std::string_view name) {
    // An absent member or one that is not an object is cached too, as an empty optional, so a
    // missing table is searched for once and then answered with null. Entries of a std::map stay
    // where they are when others are added, so a pointer returned earlier remains usable while
    // further tables are indexed.
    auto found = tables_.find(name);
    if (found == tables_.end()) {
      std::optional<BmopfObject> object;
      if (const OptionalValue value = root_.find(name); value && value->is_object()) object.emplace(*value);
      found = tables_.emplace(std::string(name), std::move(object)).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  void report(std::string_view locator, std::string_view text) { report_semantic_invalid(context_, locator, text); }

 private:
  BmopfReadContext& context_;
  const BmopfObject& root_;
  OptionalValue conventions_;
  std::map<std::string, std::optional<BmopfObject>, std::less<>> tables_;
};


// Arrays may nest, but an empty array at any depth makes the result false: [[1, 2], [3]] is
// numeric, while [[1], []] and [] are not. The time-series references depend on this to tell
// whether a field has anything a profile could scale.
bool is_numeric_value(Value value) {
  if (value.is_number()) return true;
  if (!value.is_array() || value.size() == 0) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!is_numeric_value(value.element(i))) return false;
  }
  return true;
}

// The allowed lengths are copied into a vector once and used for all the members of the call. More
// than one length can be given, as for the `i_max` of generators and inverters, where the phase
// count and the terminal count are both passed.
void lengths(Pass& pass, const BmopfObject& element, std::initializer_list<std::string_view> members,
             std::initializer_list<std::size_t> allowed, std::string_view path) {
  const std::vector<std::size_t> list(allowed);
  for (std::string_view member : members) check_array_length(pass.context(), element, member, list, path);
}

// An element without the reference member, or with one that is not a string, is passed over
// silently, which lets check_element try `bus`, `bus_from` and `bus_to` on any object. A missing
// table and a missing record give the same finding, and the terminals are then left unchecked
// because there is nothing to compare them with.
void check_bus_and_terminals(Pass& pass, const BmopfObject& element, std::string_view table, std::string_view reference,
                             std::string_view terminal_member, std::string_view path) {
  const OptionalValue name = element.find(reference);
  if (!name || !name->is_string()) return;
  const BmopfObject* buses = pass.table(table);
  const OptionalValue record = buses ? buses->find(name->as_string()) : std::nullopt;
  if (!record) {
    pass.report(core::str_cat(path, ".", reference), "referenced bus does not exist");
    return;
  }
  // A bus record that exists but is not an object knows no terminals, so every terminal of the
  // element other than "g" is then reported.
  const StringList known = record->is_object() ? string_items(BmopfObject(*record).find("terminal_names")) : StringList{};
  const OptionalValue terminals_value = element.find(terminal_member);
  // A lone string counts as a list of one terminal. The DC groundings rely on it, since their
  // `terminal` may name a single terminal.
  const StringList terminals = terminals_value && terminals_value->is_string()
                                   ? StringList{std::string(terminals_value->as_string())}
                                   : string_items(terminals_value);
  for (const std::string& terminal : terminals) {
    // The terminal "g" is accepted on any bus without being listed in its `terminal_names`.
    if (terminal == "g" || std::find(known.begin(), known.end(), terminal) != known.end()) continue;
    pass.report(core::str_cat(path, ".", terminal_member),
                core::str_cat("terminal ", terminal, " does not exist on bus ", name->as_string()));
  }
}

// Indices are taken from the member's name, not from its value. With n = 2, "R_series_2_3" splits
// into the prefix "R_series", row 2 and column 3, and is reported because 3 exceeds the dimension.
// The names are visited one by one, so a matrix with several entries out of range gives several
// findings.
void check_matrix_member_indices(Pass& pass, const BmopfObject& object, std::size_t n, std::string_view path) {
  for (std::size_t i = 0; i < object.size(); ++i) {
    const std::string_view name = object.name(i);
    const std::size_t last = name.rfind('_');
    // The test for position 0 also keeps `last - 1` below from wrapping around to the largest
    // index.
    if (last == std::string_view::npos || last == 0) continue;
    const std::size_t middle = name.rfind('_', last - 1);
    if (middle == std::string_view::npos) continue;
    const std::string_view prefix = name.substr(0, middle);
    if (std::find(k_index_checked_prefixes.begin(), k_index_checked_prefixes.end(), prefix) ==
        k_index_checked_prefixes.end()) {
      continue;
    }
    // Parts that do not parse as decimal numbers mean that the name is no matrix entry, so it is
    // skipped rather than reported. Indices start at 1, which is why a parsed 0 is a finding.
    const std::optional<std::uint64_t> row = core::parse_decimal_u64(name.substr(middle + 1, last - middle - 1));
    const std::optional<std::uint64_t> column = core::parse_decimal_u64(name.substr(last + 1));
    if (!row || !column) continue;
    if (*row == 0 || *column == 0 || *row > n || *column > n) {
      pass.report(core::str_cat(path, ".", name), core::str_cat("matrix index exceeds conductor dimension ", n));
    }
  }
}

// The quantity at position k of a tap member: a number everywhere, an array's numeric entry k.
std::optional<double> tap_at(OptionalValue value, std::size_t k) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->as_number().as_double();
  if (value->is_array() && k < value->size() && value->element(k).is_number()) {
    return value->element(k).as_number().as_double();
  }
  return std::nullopt;
}

// Two entries that are both not numbers agree, so null beside null is no conflict, but a number
// beside null is one. Numbers are compared exactly, without a tolerance.
bool numbers_agree(Value a, Value b) {
  if (!a.is_number() && !b.is_number()) return true;
  return a.is_number() && b.is_number() && a.as_number().as_double() == b.as_number().as_double();
}

// walk calls this for every object it reaches, tables as well as single elements. Each group of
// checks is therefore kept quiet on unrelated objects by the members it looks for or by the start
// of the path, such as "line." or "load.". Changing how paths are built changes which checks
// apply.
void check_element(Pass& pass, const BmopfObject& element, std::string_view path) {
  if (element.size() == 0) return;
  const OptionalValue conventions = pass.conventions();
  // 1. Bus references.
  check_bus_and_terminals(pass, element, "bus", "bus", "terminal_map", path);
  check_bus_and_terminals(pass, element, "bus", "bus_from", "terminal_map_from", path);
  check_bus_and_terminals(pass, element, "bus", "bus_to", "terminal_map_to", path);
  // 2. Line and switch conductors.
  if (element.has("terminal_map_from") && (path.starts_with("line.") || path.starts_with("switch."))) {
    // The from side sets the expected sizes: `f` counts all its terminals and `pf` its phase
    // terminals. The to side and `i_max` must match the first, `s_max` the second, so with four
    // terminals of which three are phases, `i_max` needs 4 entries and `s_max` needs 3.
    const StringList from = string_items(element.find("terminal_map_from"));
    const std::size_t f = from.size();
    const std::size_t pf = phase_terminal_count(from, conventions);
    lengths(pass, element, {"terminal_map_to"}, {f}, path);
    check_matrix_member_indices(pass, element, f, path);
    lengths(pass, element, {"i_max"}, {f}, path);
    lengths(pass, element, {"s_max"}, {pf}, path);
    if (const OptionalValue linecode = element.find("linecode"); linecode && linecode->is_string()) {
      const BmopfObject* linecodes = pass.table("linecode");
      const OptionalValue record = linecodes ? linecodes->find(linecode->as_string()) : std::nullopt;
      // The shared line code is judged against the conductors of this element, so one with an
      // R_series_3_3 is reported under a line of two conductors yet accepted under a line of
      // three. Each line that uses it is checked anew. A record that is not an object counts as
      // missing.
      if (record && record->is_object()) {
        check_matrix_member_indices(pass, BmopfObject(*record), f, core::str_cat(path, ".linecode"));
      } else {
        pass.report(path, "referenced linecode does not exist");
      }
    }
  }
  // 3. Terminal-map elements.
  if (element.has("terminal_map")) {
    const StringList terminals = string_items(element.find("terminal_map"));
    const std::size_t t = terminals.size();
    const std::size_t p = phase_terminal_count(terminals, conventions);
    check_matrix_member_indices(pass, element, t, path);
    if (path.starts_with("voltage_source.")) {
      lengths(pass, element, {"v_magnitude", "v_angle"}, {t}, path);
      lengths(pass, element, {"p_min", "p_max", "cost", "energy_cost_rate"}, {p}, path);
    }
    if (path.starts_with("load.")) {
      // The phase count is the default and a recognized configuration replaces it. For four
      // terminals, WYE expects 3 values and DELTA 4 * 3 / 2 = 6, one for each pair; for three
      // terminals DELTA expects 3. The tests for t = 0 keep `t - 1` from wrapping. The spelling
      // must match exactly, and other texts keep the phase count.
      std::size_t n = p;
      if (const OptionalValue configuration = element.find("configuration"); configuration && configuration->is_string()) {
        const std::string_view text = configuration->as_string();
        if (text == "WYE") n = t == 0 ? 0 : t - 1;
        if (text == "DELTA") n = t == 0 ? 0 : t * (t - 1) / 2;
        if (text == "SINGLE_PHASE") n = 1;
      }
      lengths(pass, element,
              {"p_nom", "q_nom", "v_nom", "alpha_p", "alpha_i", "alpha_z", "beta_p", "beta_i", "beta_z", "gamma_p",
               "gamma_q"},
              {n}, path);
    }
    if (path.starts_with("generator.") || path.starts_with("ibr.")) {
      lengths(pass, element, {"p_min", "p_max", "q_min", "q_max", "s_max", "cost", "energy_cost_rate"}, {p}, path);
      lengths(pass, element, {"i_max"}, {p, t}, path);
    }
  }
  // 4. Cost agreement.
  const OptionalValue cost = element.find("cost");
  const OptionalValue rate = element.find("energy_cost_rate");
  if (cost && rate && cost->is_array() && rate->is_array()) {
    // Unequal sizes clear `agree` before the loop starts, so the loop cannot read past the end of
    // the shorter array. A cost or rate stated as a single number is not compared.
    bool agree = cost->size() == rate->size();
    for (std::size_t i = 0; agree && i < cost->size(); ++i) agree = numbers_agree(cost->element(i), rate->element(i));
    if (!agree) pass.report(path, "cost and energy_cost_rate must agree in phase order");
  }
  // 5. No-load shunt.
  if (const OptionalValue shunt = element.find("no_load_shunt")) {
    const OptionalValue windings = element.find("windings");
    // The winding count comes from the `windings` array when there is one. Otherwise the path
    // decides: 3 for a center-tap transformer, 2 for any other element.
    const std::size_t w = windings && windings->is_array()        ? windings->size()
                          : path.starts_with("transformer.center_tap.") ? 3
                                                                     : 2;
    // A shunt that is empty or not an object leaves `members` empty, and then both findings below
    // are made: the winding is missing and so are g and b.
    std::optional<BmopfObject> members;
    if (shunt->is_object() && shunt->size() > 0) members.emplace(*shunt);
    const OptionalValue winding = members ? members->find("winding") : std::nullopt;
    // The number must be held as an unsigned integer before its `u64` is read, so the kind is
    // tested first. Windings count from 1, so with w = 2 the values 1 and 2 pass.
    const bool winding_ok = winding && winding->is_number() && winding->as_number().kind == core::json::NumberKind::u64 &&
                            winding->as_number().u64 >= 1 && winding->as_number().u64 <= w;
    if (!winding_ok) pass.report(core::str_cat(path, ".no_load_shunt.winding"), "no-load shunt winding does not exist");
    const OptionalValue g = members ? members->find("g") : std::nullopt;
    const OptionalValue b = members ? members->find("b") : std::nullopt;
    const bool values_ok = g && g->is_number() && !(g->as_number().as_double() < 0) && b && b->is_number() &&
                           !element.has("g_no_load") && !element.has("b_no_load");
    if (!values_ok) {
      pass.report(core::str_cat(path, ".no_load_shunt"),
                  "requires nonnegative g, finite b and no competing g_no_load/b_no_load representation");
    }
  }
  // 6. Tap bounds.
  const std::size_t k_count = path.starts_with("transformer.open_delta_regulator.") ? 2 : 1;
  for (const auto& [base, low, high] : {std::array<std::string_view, 3>{"tap", "tap_min", "tap_max"},
                                        std::array<std::string_view, 3>{"tap_ratio", "tap_ratio_min", "tap_ratio_max"}}) {
    lengths(pass, element, {base, low, high}, {k_count}, path);
    for (std::size_t k = 0; k < k_count; ++k) {
      const std::optional<double> value = tap_at(element.find(base), k);
      const std::optional<double> minimum = tap_at(element.find(low), k);
      const std::optional<double> maximum = tap_at(element.find(high), k);
      // A comparison is made when both of its sides are stated, so a tap without bounds is tested
      // for being positive and nothing else. Equality with a bound passes.
      const bool bad = (minimum && maximum && *minimum > *maximum) || (value && *value <= 0) ||
                       (minimum && value && *minimum > *value) || (maximum && value && *value > *maximum);
      if (bad) pass.report(path, "tap must be positive and consistent with its bounds");
    }
  }
  // 7. Record references.
  for (std::string_view member : {"control_profile", "line_geometry", "wire_data"}) {
    const OptionalValue reference = element.find(member);
    if (!reference || !reference->is_string()) continue;
    const BmopfObject* records = pass.table(member);
    if (!records || !records->has(reference->as_string())) {
      pass.report(core::str_cat(path, ".", member), "referenced record does not exist");
    }
  }
  // 8. DC bus references.
  const bool dc_terminals = element.has("dc_terminal_map");
  check_bus_and_terminals(pass, element, "dc_bus", "dc_bus", dc_terminals ? "dc_terminal_map" : "terminal_map", path);
  check_bus_and_terminals(pass, element, "dc_bus", "dc_bus_from", dc_terminals ? "dc_terminal_map" : "terminal_map_from",
                          path);
  check_bus_and_terminals(pass, element, "dc_bus", "dc_bus_to", dc_terminals ? "dc_terminal_map" : "terminal_map_to",
                          path);
  // 9. DC groundings.
  if (path.starts_with("dc_grounding.")) check_bus_and_terminals(pass, element, "dc_bus", "dc_bus", "terminal", path);
  // 10. DC branches.
  if (path.starts_with("dc_branch.") && element.has("dc_bus_from")) {
    lengths(pass, element, {"terminal_map_to", "r", "i_max"}, {string_items(element.find("terminal_map_from")).size()},
            path);
  }
  // 11. DC bus records.
  if (path.starts_with("dc_bus.") && element.has("terminal_names")) {
    const StringList names = string_items(element.find("terminal_names"));
    // Putting the names into a set serves two purposes: a smaller size betrays a duplicate, as
    // with "p", "n", "p" giving 2 instead of 3, and the set then answers the lookups of grounded
    // terminals and pole labels. The results are gathered in `bad`, so these conditions make one
    // finding per record.
    const std::set<std::string, std::less<>> unique(names.begin(), names.end());
    bool bad = unique.size() != names.size();
    for (const std::string& grounded : string_items(element.find("perfectly_grounded_terminals"))) {
      bad = bad || !unique.contains(grounded);
    }
    if (const OptionalValue pole = element.find("pole"); pole && pole->is_object()) {
      for (std::size_t i = 0; i < pole->size(); ++i) bad = bad || !unique.contains(pole->member_name(i));
    }
    if (bad) pass.report(path, "DC terminals must be unique and include every grounded terminal and pole label");
    lengths(pass, element, {"v_dc_nom", "v_dc_min", "v_dc_max"}, {names.size()}, path);
    const OptionalValue low = element.find("v_dc_min");
    const OptionalValue high = element.find("v_dc_max");
    if (low && high && low->is_array() && high->is_array()) {
      // Entries are compared up to the shorter length, and the loop ends at the first inverted
      // pair so that a record gives one finding for it.
      for (std::size_t i = 0; i < std::min(low->size(), high->size()); ++i) {
        const Value a = low->element(i);
        const Value b = high->element(i);
        if (a.is_number() && b.is_number() && a.as_number().as_double() > b.as_number().as_double()) {
          pass.report(path, "minimum DC voltage exceeds maximum");
          break;
        }
      }
    }
  }
  // 12. Time-series references.
  if (const OptionalValue series = element.find("time_series"); series && series->is_object()) {
    const BmopfObject fields(*series);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string locator = core::str_cat(path, ".time_series.", fields.name(i));
      // Each key names a field of the element and its value names a profile. With `time_series`
      // {"p_nom": "day"}, the element must state a numeric `p_nom` and the root's `time_series`
      // table must hold "day". The two conditions are tested separately, so one key can give two
      // findings.
      const OptionalValue field = element.find(fields.name(i));
      if (!field || !is_numeric_value(*field)) {
        pass.report(locator, "profile requires a stated numeric field on the element");
      }
      const Value profile = fields.value(i);
      const BmopfObject* profiles = pass.table("time_series");
      if (!profile.is_string() || !profiles || !profiles->has(profile.as_string())) {
        pass.report(locator, "referenced time profile does not exist");
      }
    }
  }
  // 13. Time-series records.
  if (path.starts_with("time_series.") && element.has("values")) {
    const OptionalValue values = element.find("values");
    lengths(pass, element, {"time"}, {values->is_array() ? values->size() : 0}, path);
    if (const OptionalValue time = element.find("time"); time && time->is_array()) {
      // Neighbors are compared, and an equal pair is a finding as well, so 0, 1, 1 is reported
      // once. A pair in which either entry is not a number is passed over.
      for (std::size_t i = 1; i < time->size(); ++i) {
        const Value a = time->element(i - 1);
        const Value b = time->element(i);
        if (a.is_number() && b.is_number() && !(b.as_number().as_double() > a.as_number().as_double())) {
          pass.report(path, "profile time must be strictly increasing");
          break;
        }
      }
    }
  }
  // 14. Winding-pair table.
  const OptionalValue windings = element.find("windings");
  const OptionalValue x_sc = element.find("x_sc");
  if (windings && windings->is_array() && x_sc && x_sc->is_object()) {
    // Keys are winding pairs with the smaller number first. Three windings call for "1_2", "1_3"
    // and "2_3"; "2_1", "1_1" and "1_4" are reported by the loop.
    const std::uint64_t w = windings->size();
    const BmopfObject pairs(*x_sc);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const std::string_view name = pairs.name(i);
      const std::size_t split = name.find('_');
      std::optional<std::uint64_t> first;
      std::optional<std::uint64_t> second;
      if (split != std::string_view::npos) {
        first = core::parse_decimal_u64(name.substr(0, split));
        second = core::parse_decimal_u64(name.substr(split + 1));
      }
      if (!first || !second || *first < 1 || *first >= *second || *second > w) {
        pass.report(core::str_cat(path, ".x_sc.", name), "expected winding pair i_j with 1 <= i < j <= winding count");
      }
    }
    // The loop vouches for the form of each key and this count for their number: w = 3 needs 3 * 2
    // / 2 = 3 pairs. Both are needed, since a table holding nothing but "1_2" has no bad key but
    // is incomplete.
    if (pairs.size() != (w == 0 ? 0 : w * (w - 1) / 2)) {
      pass.report(core::str_cat(path, ".x_sc"), "short-circuit table must state every winding pair");
    }
  }
}

// An object is checked before its members are visited. Paths grow by ".name" for members and "[i]"
// for array entries, so starting at "line" the element L1 is checked as "line.L1", the form that
// the prefix tests in check_element expect.
void walk(Pass& pass, Value value, const std::string& path) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) walk(pass, value.element(i), core::str_cat(path, "[", i, "]"));
    return;
  }
  if (!value.is_object()) return;
  const BmopfObject element(value);
  check_element(pass, element, path);
  for (std::size_t i = 0; i < element.size(); ++i) {
    const std::string_view name = element.name(i);
    // These members are not entered at any depth, so nothing inside them is reported.
    if (name == "meta" || name == "extras" || name == "provenance") continue;
    const Value member = element.value(i);
    // Plain values hold nothing to check. Leaving them out here saves building a path for each
    // one.
    if (!member.is_object() && !member.is_array()) continue;
    walk(pass, member, core::str_cat(path, ".", name));
  }
}

}  // namespace

// The subtree and the root are separate arguments so that a part of the document can be validated
// while its references are still resolved in the whole. The table cache lives in the pass, so it
// lasts for one call.
void validate_bmopf_semantics(BmopfReadContext& context, const BmopfObject& root, Value value, std::string_view path) {
  Pass pass(context, root);
  walk(pass, value, std::string(path));
}

}  // namespace kelvane::dist
