// Shared checks of the transmission writers.
#include "tx/format/mod/writer_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

// Line breaks count as delimiters even when the caller passes none, because one inside a field
// would split a line-based record in two.
bool must_replace(char c, std::string_view delimiters) noexcept {
  return c == '\r' || c == '\n' || delimiters.find(c) != std::string_view::npos;
}

// Names of object members holding null, at any depth; walked with an explicit stack.
void collect_null_members(const core::json::Value& root, std::set<std::string, std::less<>>& names) {
  std::vector<core::json::Value> pending{root};
  while (!pending.empty()) {
    const core::json::Value value = pending.back();
    pending.pop_back();
    if (value.is_object()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const core::json::Value member = value.member_value(i);
        if (member.is_null()) {
          // The set keeps a name once however many objects hold it as null, and lists names in
          // sorted order rather than in order of discovery.
          names.emplace(value.member_name(i));
        } else if (member.is_object() || member.is_array()) {
          pending.push_back(member);
        }
      }
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const core::json::Value element = value.element(i);
        // A null directly inside an array has no member name to report, so it is passed over. Only
        // containers go on the stack.
        if (element.is_object() || element.is_array()) pending.push_back(element);
      }
    }
  }
}

// NaN is not counted: isinf is true for the two infinities alone.
template <class Values>
std::size_t count_infinite(const Values& values) {
  std::size_t count = 0;
  for (double value : values) {
    if (std::isinf(value)) ++count;
  }
  return count;
}

bool replace_infinite(double& value) noexcept {
  if (!std::isinf(value)) return false;
  // The sign is kept, so a lower limit of minus infinity becomes the most negative finite double
  // and still reads as unbounded below. NaN and finite values return above, unchanged.
  value = std::copysign(std::numeric_limits<double>::max(), value);
  return true;
}

}  // namespace

// Returns nullopt when nothing has to change, so the caller can go on using its own text without a
// copy. Each character is replaced one for one and the length stays the same: "a,b" with delimiter
// "," and replacement '_' gives "a_b", and a CR LF pair gives two replacements.
std::optional<std::string> sanitize_text_field(std::string_view text, std::string_view delimiters,
                                               char replacement) {
  std::size_t first = 0;
  while (first < text.size() && !must_replace(text[first], delimiters)) ++first;
  if (first == text.size()) return std::nullopt;
  std::string copy{text};
  for (std::size_t i = first; i < copy.size(); ++i) {
    if (must_replace(copy[i], delimiters)) copy[i] = replacement;
  }
  return copy;
}

// Records at most one finding for the whole network. A target without area numbers loses the areas
// entirely, so their count is reported. A target that keeps the numbers loses only attributes, so
// the finding names those that at least one area states, and an area with nothing but its number
// causes none.
void warn_dropped_area_fields(const EmitVocabulary& table, std::string_view label, bool keeps_area_numbers,
                              const BalancedNetwork& network, FindingCollector& findings) {
  const auto& areas = network->areas;
  const core::DiagnosticInfo& entry = emit_entry(table, EmitSlot::areas_dropped);
  if (!keeps_area_numbers) {
    if (areas.empty()) return;
    record_finding(findings, entry,
                   core::str_cat(areas.size(), " area ", areas.size() == 1 ? "record" : "records", " dropped: ", label,
                                 " writes neither an area table nor a bus area number"));
    return;
  }
  // The views point at string literals, so they stay valid after the lambda returns. The set
  // merges names across areas and sorts them: if two of three areas have a name and one of these
  // also a swing bus, the message begins "2 of 3 area records state name, swing bus".
  std::set<std::string_view> stated;
  std::size_t stating = 0;
  for (const Area& area : areas) {
    bool any = false;
    auto state = [&](bool present, std::string_view name) {
      if (!present) return;
      stated.insert(name);
      any = true;
    };
    state(area.slack_bus.has_value(), "swing bus");
    state(area.net_interchange != 0.0, "scheduled net interchange");  // NaN counts as stated
    state(area.tolerance != 0.0, "interchange tolerance");
    state(area.name.has_value(), "name");
    state(area.uid.has_value(), "source identity");
    state(area.area_type.has_value(), "classification");
    if (any) ++stating;
  }
  if (stated.empty()) return;
  std::string names;
  for (std::string_view name : stated) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  // A single area needs no count: the list of stated names is not empty here, so that area must be
  // the one stating them.
  const std::string lead = areas.size() == 1
                               ? std::string{"the area record states"}
                               : core::str_cat(stating, " of ", areas.size(), " area records state");
  record_finding(findings, entry,
                 core::str_cat(lead, " ", names, ": ", label, " bus rows carry the area number, but ", label,
                               " has no record for the area's attributes"));
}

// Records one finding per rating set, so a branch with two extra sets yields two. The branch
// number in the text is its position in the list counted from 1.
void warn_dropped_rating_sets(const EmitVocabulary& table, std::string_view label, const std::vector<Branch>& branches,
                              FindingCollector& findings) {
  const core::DiagnosticInfo& entry = emit_entry(table, EmitSlot::rating_set_dropped);
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& branch = branches[i];
    for (const BranchRatingSet& set : branch.rating_sets) {
      record_finding(findings, entry,
                     core::str_cat("branch ", i + 1, " (", branch.from, " to ", branch.to, ") rating set ", set.name, "=",
                                   message_float(set.rate_mva), " MVA dropped: ", label,
                                   " has no field for branch rating sets beyond rate_a, rate_b, and rate_c"));
    }
  }
}

void note_null_members(const EmitVocabulary& table, const std::set<std::string, std::less<>>& names,
                       FindingCollector& findings) {
  if (names.empty()) return;
  std::string listed;
  for (const std::string& name : names) {
    if (!listed.empty()) listed += ", ";
    listed += name;
  }
  record_finding(findings, emit_entry(table, EmitSlot::not_a_number),
                 "non-finite numeric values written as JSON null in field(s): " + listed);
}

// Every null member in the tree is reported as a non-finite number, so a writer that uses null for
// a merely absent value would trigger the same warning. The collector is taken by value, and the
// null finding has to be added before its list is moved into the result.
CaseText serialize_case_json(const EmitVocabulary& table, const core::json::Value& object, FindingCollector findings) {
  std::set<std::string, std::less<>> null_names;
  collect_null_members(object, null_names);
  note_null_members(table, null_names, findings);
  return CaseText{core::json::to_json_text(object, core::json::Layout::indented), std::move(findings.findings), true};
}

// Finds the buses whose base voltage is not a positive finite number and returns their full count
// with a preview of the first five ids in list order. Seven such buses with ids 1 to 7 give 7 and
// "1, 2, 3, 4, 5, ...", while exactly five give no ellipsis. Nullopt means there is nothing to
// warn about.
std::optional<std::pair<std::size_t, std::string>> join_ids_for_warning(const std::vector<Bus>& buses) {
  std::size_t count = 0;
  std::string preview;
  for (const Bus& bus : buses) {
    // The finiteness test is needed beside the comparison, since positive infinity is also greater
    // than zero.
    if (std::isfinite(bus.base_kv) && bus.base_kv > 0.0) continue;
    if (count < 5) {
      if (count > 0) preview += ", ";
      preview += core::str_cat(bus.id);
    }
    ++count;
  }
  if (count == 0) return std::nullopt;
  if (count >= 6) preview += ", ...";
  return std::pair{count, std::move(preview)};
}

// Counts values, not records: a generator with both limits infinite adds two. The count has to be
// taken before `replace_infinite_limits` runs on the same network, as no infinity is left in these
// fields afterwards.
std::size_t count_infinite_limits(const BalancedNetwork& network) {
  std::size_t count = 0;
  for (const Generator& generator : network->generators) count += count_infinite(std::array{generator.qmax, generator.qmin});
  for (const Storage& storage : network->storage) count += count_infinite(std::array{storage.qmin, storage.qmax});
  for (const Hvdc& link : network->hvdc) {
    count += count_infinite(std::array{link.qminf, link.qmaxf, link.qmint, link.qmaxt});
  }
  return count;
}

// Covers the same fields as `count_infinite_limits`. A field added to one must be added to the
// other, and to the matching test below, or the reported count and the replaced values drift
// apart.
void replace_infinite_limits(BalancedNetwork& network) {
  auto any_generator = [](const Generator& g) { return std::isinf(g.qmax) || std::isinf(g.qmin); };
  auto any_storage = [](const Storage& s) { return std::isinf(s.qmin) || std::isinf(s.qmax); };
  auto any_link = [](const Hvdc& h) {
    return std::isinf(h.qminf) || std::isinf(h.qmaxf) || std::isinf(h.qmint) || std::isinf(h.qmaxt);
  };
  // Only lists that hold such a value are made private.
  if (std::any_of(network->generators.begin(), network->generators.end(), any_generator)) {
    for (Generator& generator : generators_mut(network)) {
      replace_infinite(generator.qmax);
      replace_infinite(generator.qmin);
    }
  }
  if (std::any_of(network->storage.begin(), network->storage.end(), any_storage)) {
    for (Storage& storage : storage_mut(network)) {
      replace_infinite(storage.qmin);
      replace_infinite(storage.qmax);
    }
  }
  if (std::any_of(network->hvdc.begin(), network->hvdc.end(), any_link)) {
    for (Hvdc& link : hvdc_mut(network)) {
      replace_infinite(link.qminf);
      replace_infinite(link.qmaxf);
      replace_infinite(link.qmint);
      replace_infinite(link.qmaxt);
    }
  }
}

// Judges by range alone, and one bus outside it decides for the whole network: (10, 20) on each
// located bus gives geographic, while a single (500, 20) gives unknown. The bounds themselves are
// inside. Nullopt means that no bus has a location.
std::optional<CoordinateSpaceKind> infer_bus_coordinate_space(const std::vector<Bus>& buses) {
  bool located = false;
  for (const Bus& bus : buses) {
    if (!bus.location) continue;
    located = true;
    // A NaN coordinate fails both comparisons and so counts as outside.
    const bool inside = std::fabs(bus.location->x) <= 180.0 && std::fabs(bus.location->y) <= 90.0;
    if (!inside) return CoordinateSpaceKind::unknown;
  }
  if (!located) return std::nullopt;
  return CoordinateSpaceKind::geographic;
}

// The finding is recorded unconditionally, even for an empty set of names, so the caller decides
// whether anything was dropped. Seven names are listed as the first five in set order, followed by
// " and 2 more".
void note_dropped_extras(const EmitVocabulary& table, std::string_view label, std::string_view kind,
                         std::size_t holding, const std::set<std::string, std::less<>>& names,
                         FindingCollector& findings) {
  std::string listed;
  std::size_t shown = 0;
  for (const std::string& name : names) {
    if (shown == 5) break;
    if (!listed.empty()) listed += ", ";
    listed += core::str_cat("`", name, "`");
    ++shown;
  }
  if (names.size() > 5) listed += core::str_cat(" and ", names.size() - 5, " more");
  record_finding(findings, emit_entry(table, EmitSlot::extras_dropped),
                 core::str_cat(holding, " ", kind, " record(s) carry extras the ", label,
                               " writer does not replay, dropped: ", listed));
}

// Picks one element per bus to stand for it. The first in-service element wins, with loads before
// shunts before generators. Without one, the first out-of-service element is kept. For a bus with
// an out-of-service load, an in-service shunt and a generator, the load is entered first, the
// shunt replaces it, and the generator is skipped. A bus with no identifiable element has no
// entry.
BusMap<TerminalReference> regulating_terminals_by_bus(const BalancedNetworkTables& network) {
  BusMap<TerminalReference> terminals;
  BusSet live;  // buses whose terminal is an element in service
  terminals.reserve(network.buses.size());
  const auto take = [&](const auto& records, std::string_view type) {
    for (const auto& record : records) {
      if (!record.uid || live.contains(record.bus)) continue;
      auto id = core::new_component_id(std::string(type), *record.uid);
      // An element whose identifier cannot be built is passed over without claiming the bus, so a
      // later one can still take it.
      if (!id.ok()) continue;
      const auto found = terminals.find(record.bus);
      if (found != terminals.end() && !record.in_service) continue;  // an earlier one, also out of service
      TerminalReference terminal{std::move(id).value(), 1};
      if (found != terminals.end()) {
        found->second = std::move(terminal);
      } else {
        terminals.emplace(record.bus, std::move(terminal));
      }
      if (record.in_service) live.insert(record.bus);
    }
  };
  // The order of these three calls is the order of preference among elements with the same service
  // state.
  take(network.loads, k_load_type);
  take(network.shunts, k_shunt_type);
  take(network.generators, k_generator_type);
  return terminals;
}

// An in-service generator at a PQ bus is written as not regulating even if its flag is set, since
// such a bus holds no voltage. The flag stands as it is when the generator is out of service or
// its bus is not known.
bool writes_regulating(const Generator& generator, const Bus* own_bus) noexcept {
  return generator.voltage_regulation_on &&
         (!generator.in_service || own_bus == nullptr || own_bus->kind != BusKind::pq);
}

// The flag in the result tells whether the value came from the bus voltage (true) or from the
// generator's own set point (false). A bus at 1.02 with an `own_kv` of 110 gives 112.2 and true.
LocalVoltageTarget local_voltage_target(const Generator& generator, const Bus* own_bus, double own_kv) {
  if (own_bus != nullptr && std::isfinite(own_bus->vm) && own_bus->vm > 0) return {own_bus->vm * own_kv, true};
  return {generator.vg * own_kv, false};
}

// Returns one value per generator, in the order of the generator list, so callers can index it
// alongside that list. Unusable values at buses that are neither reference nor PV, or that cannot
// be found, stay in the result as they were.
std::vector<double> usable_voltage_set_points(const EmitVocabulary& table, std::string_view label,
                                              const BalancedNetworkTables& network, bool at_regulated_bus,
                                              FindingCollector& findings) {
  std::vector<double> set_points;
  set_points.reserve(network.generators.size());
  const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  for (const Generator& generator : network.generators) set_points.push_back(generator.vg);
  // When each set point is usable, neither the bus map nor a finding is needed.
  if (std::all_of(set_points.begin(), set_points.end(), usable)) return set_points;
  BusMap<const Bus*> buses;
  buses.reserve(network.buses.size());
  for (const Bus& bus : network.buses) buses.emplace(bus.id, &bus);
  const auto bus_of = [&](std::uint64_t id) -> const Bus* {
    const auto found = buses.find(id);
    return found == buses.end() ? nullptr : found->second;
  };
  std::size_t substituted = 0;
  std::set<std::string> values;
  std::string samples;
  std::size_t i = 0;
  for (const Generator& generator : network.generators) {
    // The index moves on before the test, so it stays in step with the generators that are
    // skipped. That is why the substitution below writes to i - 1.
    if (usable(set_points[i++])) continue;
    const Bus* own = bus_of(generator.bus);
    // A PQ bus holds no voltage: its generators' set points are never read.
    if (own == nullptr || (own->kind != BusKind::ref && own->kind != BusKind::pv)) continue;
    const Bus* held = own;
    // The regulated bus only supplies the voltage; whether to substitute was decided by the
    // generator's own bus. If the regulated bus is not in the network, the own bus is used.
    if (at_regulated_bus && generator.regulated_bus) {
      if (const Bus* regulated = bus_of(*generator.regulated_bus)) held = regulated;
    }
    // For a generator with `vg` 0 at PV bus 7, a bus voltage of 1.03 gives 1.03 and the sample
    // "bus 7 at 1.03 pu". A bus voltage of 0 or NaN gives 1.0.
    const double v = usable(held->vm) ? held->vm : 1.0;
    // Collects the original values as text, so that the message states each distinct one once. As
    // text, NaN can be kept in an ordered set, where its comparisons as a number would break the
    // ordering.
    values.insert(message_float(generator.vg));
    set_points[i - 1] = v;
    if (substituted < 5) samples += core::str_cat(substituted == 0 ? "" : ", ", "bus ", held->id, " at ", message_float(v), " pu");
    ++substituted;
  }
  if (substituted == 0) return set_points;
  std::string stated;
  for (const std::string& value : values) stated += core::str_cat(stated.empty() ? "" : ", ", value);
  record_finding(findings, emit_entry(table, EmitSlot::value_substituted),
                 core::str_cat(substituted, " generator(s) at reference or PV buses state no usable voltage set point (`vg` ",
                               stated, "); each was written with its bus's voltage in the network's solution, or 1.0 pu "
                               "where it has none, as ", label, " holds the bus at it: ", samples,
                               substituted > 5 ? ", ..." : ""));
  return set_points;
}

}  // namespace kelvane::tx
