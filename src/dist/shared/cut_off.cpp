/*
 * Works out which buses lose every source when some elements that join buses are not written, and
 * phrases the finding for each such element. `buses_cut_off` gathers the left-out elements,
 * numbers all buses in one `BusGraph` and floods it from the source buses twice, without and with
 * the left-out joins; buses reached only the second time are cut off. Bus numbers index the
 * per-bus vectors, so numbering has to be finished before those are sized. Ids are matched in
 * lower case.
 */
#include "dist/shared/cut_off.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "core/validation/text.h"
#include "dist/shared/text_index.h"

namespace kelvane::dist {
namespace {

// The bus of an OpenDSS bus reference: the text before its node list, quotes and blanks removed.
std::string bus_of_reference(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  // Without a dot `find` gives npos and the whole text stays. The trailing trim comes after this
  // cut, so ` "Bus7 .1.2"` ends as `bus7`.
  text = text.substr(0, text.find('.'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return core::ascii_lower(text);
}

// The bus references of a `buses` list: "[a b]", "(a, b)" or "a b".
std::vector<std::string> buses_of_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  const auto separator = [](char c) {
    return c == ' ' || c == ',' || c == '[' || c == ']' || c == '(' || c == ')' || c == '{' || c == '}' || c == '"' ||
           c == '\'' || c == '\t';
  };
  while (start < text.size()) {
    while (start < text.size() && separator(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !separator(text[end])) ++end;
    // Trailing separators leave `end` equal to `start`, so they add no empty entry. `[B1.1.2,
    // 'b2']` gives `b1` and `b2`.
    if (end > start) out.push_back(bus_of_reference(text.substr(start, end - start)));
    start = end;
  }
  return out;
}

bool disabled(std::string_view text) {
  const std::string folded = core::ascii_lower(text);
  return !folded.empty() && (folded.front() == 'n' || folded.front() == 'f');
}

// The winding a `wdg=` statement makes active (counted from 1), or none for a value that is not a
// small winding number.
std::optional<std::size_t> winding_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  // Two digits at most keep the number below 100, which also bounds how far `untyped_buses` grows
  // its winding list.
  if (text.empty() || text.size() > 2) return std::nullopt;
  std::size_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  // The caller subtracts 1 to index the winding, so 0 must not get through.
  if (number == 0) return std::nullopt;
  return number;
}

// The buses an untyped object joins (the last statement of each property holds), or none. A
// multi-winding object states them as a `buses` list or winding by winding (`wdg=` then `bus=`,
// the first winding active until a `wdg` says otherwise); a later `buses` list restates them all.
std::vector<std::string> untyped_buses(const UntypedObject& object) {
  // Kept as raw text until the loop ends, since a later statement of the same property replaces
  // the earlier one.
  std::optional<std::string_view> bus1, bus2;
  std::vector<std::string> windings;
  std::size_t active = 1;
  bool off = false;
  for (const UntypedProperty& property : object.props) {
    if (!property.name) continue;
    const std::string key = core::ascii_lower(*property.name);
    if (key == "bus1") bus1 = property.value;
    if (key == "bus2") bus2 = property.value;
    if (key == "buses") windings = buses_of_list(property.value);
    if (key == "wdg" || key == "winding") active = winding_number(property.value).value_or(active);
    if (key == "bus") {
      // Windings skipped over stay as empty names and are dropped below: `wdg=3 bus=c` alone gives
      // two empty entries and then `c`.
      if (windings.size() < active) windings.resize(active);
      windings[active - 1] = bus_of_reference(property.value);
    }
    if (key == "enabled") off = disabled(property.value);
  }
  if (off) return {};
  std::vector<std::string> out = std::move(windings);
  // A complete `bus1` and `bus2` pair takes precedence over any winding list.
  if (bus1 && bus2) out = {bus_of_reference(*bus1), bus_of_reference(*bus2)};
  std::vector<std::string> distinct;
  for (std::string& bus : out) {
    if (!bus.empty() && std::find(distinct.begin(), distinct.end(), bus) == distinct.end()) distinct.push_back(bus);
  }
  // Two references to one bus join nothing: `bus1=a.1.2.3 bus2=a.4` leaves the single name `a`, so
  // the object is ignored.
  if (distinct.size() < 2) return {};
  return distinct;
}

// Buses numbered by folded id, and the written joins between them as an adjacency list.
class BusGraph {
 public:
  explicit BusGraph(const MulticonductorNetworkTables& network) {
    index_.reserve(network.buses.size());
    for (const DistBus& bus : network.buses) number(bus.id, &bus.id);
  }

  // Returns the number of a bus, adding it under the next number when the folded id is new. The
  // constructor enters the network's buses first, so they hold the lowest numbers in network order
  // and buses known only from references follow.
  std::size_t number(std::string_view id, const std::string* stated = nullptr) {
    std::string folded = core::ascii_lower(id);
    if (const std::optional<std::size_t> found = index_.find(folded)) return *found;
    folded_.push_back(std::move(folded));
    // The index views the text, so it must be given the stored string, and it must grow in step
    // with `folded_` because its position serves as the bus number.
    index_.insert(folded_.back());
    names_.push_back(stated != nullptr ? *stated : std::string(id));
    adjacent_.emplace_back();
    return folded_.size() - 1;
  }
  void join(const std::vector<std::size_t>& buses) {
    // Linking each bus to the first connects them as well as all pairs would: `{4, 7, 9}` gives
    // 4-7 and 4-9. Fewer than two buses add nothing.
    for (std::size_t i = 1; i < buses.size(); ++i) {
      adjacent_[buses[0]].push_back(buses[i]);
      adjacent_[buses[i]].push_back(buses[0]);
    }
  }
  std::size_t size() const noexcept { return folded_.size(); }
  const std::vector<std::size_t>& adjacent(std::size_t bus) const { return adjacent_[bus]; }
  const std::string& name(std::size_t bus) const { return names_[bus]; }

 private:
  std::deque<std::string> folded_;  // stable: the index views them
  TextIndex index_;
  std::vector<std::string> names_;
  std::vector<std::vector<std::size_t>> adjacent_;
};

// Marks every bus reached from the marked ones, over the graph's joins and the extra ones.
void flood(const BusGraph& graph, const std::vector<std::vector<std::size_t>>& extra, std::vector<char>& marked) {
  // `marked` supplies the starting buses and receives the result; both it and `extra` need one
  // entry per bus of the graph.
  std::vector<std::size_t> stack;
  for (std::size_t bus = 0; bus < marked.size(); ++bus) {
    if (marked[bus]) stack.push_back(bus);
  }
  while (!stack.empty()) {
    const std::size_t bus = stack.back();
    stack.pop_back();
    for (const auto* list : {&graph.adjacent(bus), &extra[bus]}) {
      for (std::size_t next : *list) {
        if (!marked[next]) {
          // Marked before it is pushed, so a bus enters the stack at most once and the walk ends
          // even on a meshed network.
          marked[next] = 1;
          stack.push_back(next);
        }
      }
    }
  }
}

}  // namespace

std::vector<CutOff> buses_cut_off(const MulticonductorNetworkTables& network,
                                  std::span<const std::size_t> dropped_transformers) {
  // Untyped objects come first, then dropped transformers by network position; this order decides
  // which element an island is charged to.
  std::vector<std::pair<std::string, std::vector<std::string>>> left_out;
  for (const UntypedObject& object : network.untyped) {
    std::vector<std::string> buses = untyped_buses(object);
    if (!buses.empty()) left_out.emplace_back(object.class_name + " " + object.name, std::move(buses));
  }
  std::vector<char> dropped(network.transformers.size(), 0);
  for (std::size_t position : dropped_transformers) {
    if (position < dropped.size()) dropped[position] = 1;
  }
  for (std::size_t position = 0; position < network.transformers.size(); ++position) {
    if (!dropped[position]) continue;
    const DistTransformer& transformer = network.transformers[position];
    std::vector<std::string> buses;
    for (const DistWinding& winding : transformer.windings) buses.push_back(winding.bus);
    left_out.emplace_back("transformer " + transformer.name, std::move(buses));
  }
  if (left_out.empty()) return {};

  BusGraph graph(network);
  // Looking up a bus adds it if it is new, so the graph can grow with each call. All lookups have
  // to come before the vectors sized by `graph.size()` below.
  const auto numbers = [&](const auto& ids) {
    std::vector<std::size_t> out;
    for (const auto& id : ids) out.push_back(graph.number(id));
    return out;
  };
  for (const DistLine& line : network.lines) graph.join(numbers(std::vector<std::string>{line.bus_from, line.bus_to}));
  for (const DistSwitch& element : network.switches) {
    if (!element.open) graph.join(numbers(std::vector<std::string>{element.bus_from, element.bus_to}));
  }
  for (std::size_t position = 0; position < network.transformers.size(); ++position) {
    if (dropped[position]) continue;
    std::vector<std::string> buses;
    for (const DistWinding& winding : network.transformers[position].windings) buses.push_back(winding.bus);
    graph.join(numbers(buses));
  }
  std::vector<std::vector<std::size_t>> joins_left_out;
  joins_left_out.reserve(left_out.size());
  for (const auto& [label, buses] : left_out) joins_left_out.push_back(numbers(buses));
  std::vector<std::size_t> source_buses;
  for (const VoltageSource& source : network.sources) source_buses.push_back(graph.number(source.bus));
  std::vector<std::size_t> load_buses;
  load_buses.reserve(network.loads.size());
  for (const DistLoad& load : network.loads) load_buses.push_back(graph.number(load.bus));
  std::vector<std::size_t> loads(graph.size(), 0);
  for (std::size_t bus : load_buses) ++loads[bus];

  // Energised as written, and with the left-out elements back in.
  const std::vector<std::vector<std::size_t>> none(graph.size());
  std::vector<char> written(graph.size(), 0);
  for (std::size_t bus : source_buses) written[bus] = 1;
  // Copied before the first flood, so both runs start from the source buses alone.
  std::vector<char> whole = written;
  flood(graph, none, written);
  std::vector<std::vector<std::size_t>> extra(graph.size());
  for (const std::vector<std::size_t>& buses : joins_left_out) {
    for (std::size_t i = 1; i < buses.size(); ++i) {
      extra[buses[0]].push_back(buses[i]);
      extra[buses[i]].push_back(buses[0]);
    }
  }
  flood(graph, extra, whole);

  // Each cut-off bus goes to the first left-out element that borders its island.
  std::vector<CutOff> out;
  std::vector<char> counted(graph.size(), 0);
  for (std::size_t k = 0; k < left_out.size(); ++k) {
    CutOff cut;
    cut.element = left_out[k].first;
    std::size_t first = graph.size();
    std::vector<std::size_t> stack;
    for (std::size_t bus : joins_left_out[k]) {
      // Reached with the left-out elements but not without them. A bus that no source reaches
      // either way fails the first test and is not reported.
      if (whole[bus] && !written[bus] && !counted[bus]) {
        counted[bus] = 1;
        stack.push_back(bus);
      }
    }
    while (!stack.empty()) {
      const std::size_t bus = stack.back();
      stack.pop_back();
      ++cut.buses;
      cut.loads += loads[bus];
      first = std::min(first, bus);
      // Follows written joins only, so the walk does not cross another left-out element. With a
      // source at S, left-out S-A, a line A-B and left-out B-C, the first element counts A and B
      // and the second counts C.
      for (std::size_t next : graph.adjacent(bus)) {
        if (whole[next] && !written[next] && !counted[next]) {
          counted[next] = 1;
          stack.push_back(next);
        }
      }
    }
    // This is the case for the second of two left-out elements in parallel, whose island the first
    // has already taken.
    if (cut.buses == 0) continue;
    cut.first_bus = graph.name(first);
    out.push_back(std::move(cut));
  }
  return out;
}

std::string cut_off_message(const CutOff& cut) {
  return cut.element + ": left out, it takes every source from the " + std::to_string(cut.buses) + " bus" +
         (cut.buses == 1 ? "" : "es") + " behind it (" + cut.first_bus + " first), which hold " +
         std::to_string(cut.loads) + " load" + (cut.loads == 1 ? "" : "s");
}

}  // namespace kelvane::dist
