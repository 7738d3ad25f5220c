// "like=" onto an object that holds properties already: what OpenDSS's copy overwrites is let go,
// so that an object copied onto again and again holds one copy, not every one made.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dist/dss/raw.h"
#include "dist/dss/raw_internal.h"
#include "dist/dss/values.h"

namespace kelvane::dist::raw_internal {
namespace {

// What an injection or shunt keeps of its own across OpenDSS's copy of another of its class; the
// copy sets every other value. A load keeps its connection, its energy (kWh, days and peak
// factor), its ZIP coefficients, its normal and emergency voltage floors, its statistics and its
// harmonic impedance; a generator its connection, its voltage-follow factor and its balancing;
// a PV system its connection, its share of rated power, its priorities and the settings of its
// inverter's control; a capacitor its terminals.
struct KeptByCopy {
  std::string_view class_name;
  std::vector<std::string_view> kept;
};

const std::vector<KeptByCopy>& kept_by_copy() {
  static const std::vector<KeptByCopy> table{
      {"load",
       {"bus1", "kwh", "kwhdays", "cfactor", "zipv", "vminnorm", "vminemerg", "%mean", "%stddev", "puxharm",
        "xrharm"}},
      {"generator", {"bus1", "pvfactor", "balanced"}},
      {"pvsystem",
       {"bus1", "%pmpp", "wattpriority", "pfpriority", "kvdc", "kp", "pitol", "safevoltage", "amplimit",
        "amplimitgain"}},
      {"capacitor", {"bus1", "bus2"}},
  };
  return table;
}

const KeptByCopy* kept_by_copy_of(std::string_view class_name) {
  for (const KeptByCopy& entry : kept_by_copy()) {
    if (entry.class_name == class_name) return &entry;
  }
  return nullptr;
}

// Whether each place of the object's list lies in a range an earlier copy brought.
std::vector<char> copied_places(const RawScript& script, std::size_t position) {
  const std::size_t n = script.objects[position].properties.size();
  std::vector<int> depth(n + 1, 0);
  if (const auto held = script.like_ranges.find(position); held != script.like_ranges.end()) {
    for (const auto& [begin, end] : held->second) {
      if (begin >= end || begin >= n) continue;
      ++depth[begin];
      --depth[std::min<std::size_t>(end, n)];
    }
  }
  std::vector<char> copied(n, 0);
  int open = 0;
  for (std::size_t at = 0; at < n; ++at) {
    open += depth[at];
    copied[at] = open > 0 ? 1 : 0;
  }
  return copied;
}

// Keeps of the object at `position` the places marked in `kept` alone, in their order, and lets
// go of its copied ranges and its copied form. The places before `closed` (the start of the
// statement being stored) stay a statement of their own where the object had ended one: those
// after it belong to the statement that makes the copy.
// Gives the place where that statement now starts.
std::size_t keep_only(RawScript& script, std::size_t position, const std::vector<char>& kept, std::size_t closed) {
  RawObject& target = script.objects[position];
  std::vector<RawProperty> properties;
  std::size_t kept_before_closed = 0;
  for (std::size_t at = 0; at < target.properties.size(); ++at) {
    if (kept[at] == 0) continue;
    properties.push_back(target.properties[at]);
    if (at < closed) ++kept_before_closed;
  }
  script.property_count -= target.properties.size();
  script.property_count += properties.size();
  target.properties = std::move(properties);
  const bool addressed = !target.statement_ends.empty();
  target.statement_ends = RawStatementEnds{};
  if (addressed) target.statement_ends.push_back(kept_before_closed);
  if (const auto held = script.like_ranges.find(position); held != script.like_ranges.end()) {
    script.like_ranges.erase(held);
  }
  if (const auto form = script.copied_forms.find(position); form != script.copied_forms.end()) {
    script.copied_form_properties -= form->second.properties.size();
    script.copied_forms.erase(form);
  }
  return kept_before_closed;
}

// Whether a power factor's text reads plainly as one the load takes (0 < |pf| <= 1).
bool plain_power_factor(const RawProperty& property) {
  if (property.quoted || property.value.empty() ||
      property.value.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return false;
  }
  const DssNumber number = eval_dss_number(property.value, false);
  return number.ok() && number.value != 0 && std::abs(number.value) <= 1;
}

// Whether a state command names the object: the command stands at a place of its list, which
// the object then keeps whole.
bool named_by_command(const RawScript& script, std::size_t position) {
  return std::any_of(script.commands.begin(), script.commands.end(),
                     [position](const RawCommand& command) { return command.object == position; });
}

}  // namespace

void drop_overwritten_code_properties(RawScript& script, std::size_t position) {
  RawObject& target = script.objects[position];
  if (target.properties.empty() || named_by_command(script, position)) return;
  // OpenDSS's copy of a line code sets every value the code holds but its length unit: the last
  // unit the code stated itself is kept (one it copied before is none of its own).
  const std::vector<char> copied = copied_places(script, position);
  std::vector<char> kept(target.properties.size(), 0);
  for (std::size_t at = target.properties.size(); at-- > 0;) {
    if (target.properties[at].name == "units" && copied[at] == 0) {
      kept[at] = 1;
      break;
    }
  }
  (void)keep_only(script, position, kept, target.properties.size());
}

bool drops_overwritten_properties(std::string_view class_name) { return kept_by_copy_of(class_name) != nullptr; }

std::optional<RawProperty> drop_overwritten_element_properties(RawScript& script, std::size_t position,
                                                               std::size_t& statement_start) {
  RawObject& target = script.objects[position];
  const KeptByCopy* const table = kept_by_copy_of(target.class_name);
  if (table == nullptr || target.properties.empty() || named_by_command(script, position)) return std::nullopt;
  const std::size_t n = target.properties.size();
  const std::size_t closed = std::min(statement_start, n);
  const std::vector<char> copied = copied_places(script, position);
  const ClassKeywordList* const keywords = find_held_class_keyword_list(table->class_name);
  const auto known = [keywords](std::string_view name) {
    return keywords != nullptr && std::find(keywords->keywords.begin(), keywords->keywords.end(), name) !=
                                      keywords->keywords.end();
  };
  std::vector<char> kept(n, 0);
  // The last value the object stated itself of each property the copy leaves, and every property
  // of a name its class does not have (kept as written, as the statement that made it was told).
  std::unordered_set<std::string_view> seen;
  for (std::size_t at = n; at-- > 0;) {
    if (copied[at] != 0) continue;
    const RawProperty& property = target.properties[at];
    if (!property.name) {
      kept[at] = 1;
      continue;
    }
    const std::string_view name = *property.name;
    const bool left_by_copy = std::find(table->kept.begin(), table->kept.end(), name) != table->kept.end();
    if ((left_by_copy || !known(name)) && seen.insert(name).second) kept[at] = 1;
  }
  const bool load = table->class_name == "load";
  for (std::size_t at = n; at-- > closed;) {
    const RawProperty& property = target.properties[at];
    if (copied[at] != 0) continue;
    if (!load) {
      // What the statement making the copy states before it stays: the copy overwrites it, and
      // the readers take the statement's values in their order, as it was written.
      kept[at] = 1;
      continue;
    }
    // A power factor stated before the copy in the statement that makes it marks the statement:
    // the copy leaves the mark, and the statement, ending after the copy, makes the kvar of the
    // power factor then in force. The last such factor that reads plainly keeps the mark, with
    // any stated after it that may not.
    if (property.name != "pf") continue;
    kept[at] = 1;
    if (plain_power_factor(property)) break;
  }
  std::optional<RawProperty> bus;
  for (std::size_t at = n; load && at-- > 0;) {
    if (kept[at] != 0 && target.properties[at].name == "bus1") {
      bus = target.properties[at];
      break;
    }
  }
  statement_start = keep_only(script, position, kept, closed);
  return bus;
}

}  // namespace kelvane::dist::raw_internal
