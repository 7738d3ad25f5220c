// The contingency element index.
#include "tx/contingency/element_index.h"

#include <algorithm>

#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/psse/connectivity.h"

namespace kelvane::tx {
namespace {

// The retained PSS/E properties of the network's components, looked up by (type, local id) as the
// RAW writer looks them up: the first metadata entry of a component decides.
class RetainedProperties {
 public:
  // The keys of entries_ are views, not copies, so connectivity_ is filled before the loop and
  // left unchanged afterwards. A network without detailed connectivity leaves both members empty,
  // and find then has no value for anything.
  explicit RetainedProperties(const BalancedNetwork& network) {
    if (!network->detailed_connectivity) return;
    connectivity_ = parse_psse_connectivity(network->detailed_connectivity->get());
    for (std::size_t i = 0; i < connectivity_.component_metadata.size(); ++i) {
      const PsseComponent& component = connectivity_.component_metadata[i].component;
      // try_emplace leaves an existing key alone, which is what makes the first metadata entry
      // win: if entries 3 and 8 describe the same component, index 3 stays.
      entries_.try_emplace(std::pair<std::string_view, std::string_view>{component.type, component.local_id}, i);
    }
  }

  // A missing uid, an unknown component and a missing property all give the same absent result. A
  // property that exists with empty text is returned as present, so a caller that treats the two
  // alike must check for it. The view is valid only while this object lives.
  std::optional<std::string_view> find(std::string_view type, const std::optional<std::string>& uid,
                                       std::string_view property) const {
    if (!uid) return std::nullopt;
    const auto entry = entries_.find(std::pair<std::string_view, std::string_view>{type, *uid});
    if (entry == entries_.end()) return std::nullopt;
    const PsseProperties& properties = connectivity_.component_metadata[entry->second].properties;
    const auto value = properties.find(property);
    if (value == properties.end()) return std::nullopt;
    return std::string_view{value->second};
  }

 private:
  PsseConnectivity connectivity_;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> entries_;
};

std::optional<std::string_view> extras_text(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  // A value that is not a string, such as a numeric id, counts as absent and is not converted to
  // text.
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Identifiers are derived by the functions the PSS/E RAW writer allocates them by, over the same
// element order and the same requested texts, so a contingency text written against a RAW export
// names each element as the export does.
std::string derive_three_winding_circuit(const Transformer3W& transformer, const RetainedProperties& retained,
                                         PsseTripleIdentifierRegistry& taken) {
  return psse_equipment_id(transformer, retained.find("transformer", transformer.uid, "psse_eqid"), taken).text;
}

std::string trimmed(std::string_view text) { return std::string{trim_white_space(text)}; }

}  // namespace

// A tap of exactly 1.0 with no shift is still a transformer; a line is a branch whose tap and
// shift are both zero.
BranchSection branch_section(const Branch& branch) noexcept {
  // NaN compares unequal to zero, so a NaN tap or shift makes a transformer; -0.0 equals zero.
  return branch.tap != 0.0 || branch.shift != 0.0 ? BranchSection::transformer : BranchSection::line;
}

// Walks the component tables in order and gives the elements their identifiers through registries
// that remember what has been handed out, so a changed visiting order can change the results. The
// lookup maps hold trimmed identifiers, while machine_ids, branch_circuits and
// three_winding_circuits keep the assigned text, indexed by table position. What the index holds
// are positions in the tables of this network, so it is not valid for a network whose tables
// differ.
ContingencyElementIndex index_contingency_elements(const BalancedNetwork& network) {
  ContingencyElementIndex index;
  index.network = network;
  const BalancedNetworkTables& tables = *network;
  const RetainedProperties retained{network};
  const auto& generators = tables.generators;
  index.machine_ids.reserve(generators.size());
  PsseIdentifierRegistry machine_ids;
  for (std::size_t position = 0; position < generators.size(); ++position) {
    const Generator& generator = generators[position];
    std::optional<std::string_view> stated = retained.find("generator", generator.uid, "psse_eqid");
    // An empty retained identifier is treated as not stated, so the registry chooses one instead
    // of being asked for an empty text.
    if (stated && stated->empty()) stated.reset();
    std::string id = assign_psse_identifier(stated, generator.bus, machine_ids).text;
    // emplace keeps the first machine when two identifiers on one bus become equal by trimming.
    // The later one still gets its place in machine_ids below, which therefore stays aligned with
    // the generators table. The identifier is moved only after the trimmed copy is made.
    index.machines.emplace(std::tuple<BusId, std::string>{generator.bus, trimmed(id)}, position);
    index.machine_ids.push_back(std::move(id));
  }

  const auto& branches = tables.branches;
  // Resized and not merely reserved, because the two passes below fill the slots out of order:
  // with a transformer at position 0 and a line at position 1, slot 1 is written first.
  index.branch_circuits.resize(branches.size());
  // Lines and two-winding transformers of a bus pair share one circuit namespace, as in PSS/E: a
  // transformer beside a line stating the same circuit gives way to the next free one.
  PssePairIdentifierRegistry circuits;
  // Two passes over the same table let lines claim their circuits before transformers, whatever
  // the table order. If a transformer at position 0 and a line at position 1 join the same buses
  // and both state "1", the line gets "1" and the transformer another circuit. A single pass would
  // give them the other way round.
  for (const BranchSection section : {BranchSection::line, BranchSection::transformer}) {
    for (std::size_t position = 0; position < branches.size(); ++position) {
      const Branch& branch = branches[position];
      if (branch_section(branch) != section) continue;
      std::optional<std::string_view> stated = extras_text(branch.extras, "id");
      // The id in the extras comes first; the retained property is asked only for transformers
      // that have none. A line without an id goes to the registry with nothing stated.
      if (!stated && section == BranchSection::transformer) {
        stated = retained.find("transformer", branch.uid, "psse_eqid");
      }
      std::string circuit = assign_psse_pair_identifier(stated, branch.from, branch.to, circuits).text;
      // The key keeps the branch's own direction, so find_branches has to try both. The value is a
      // list, so branches whose circuits are equal once trimmed are all kept.
      index.branches[{branch.from, branch.to, section, trimmed(circuit)}].push_back(position);
      index.branch_circuits[position] = std::move(circuit);
    }
  }

  PsseIdentifierRegistry shunt_ids;
  const auto& shunts = tables.shunts;
  for (std::size_t position = 0; position < shunts.size(); ++position) {
    const Shunt& shunt = shunts[position];
    // Shunts with a control are filed by bus alone and skip the registry, so they neither receive
    // an identifier nor use one up for the fixed shunts on the same bus.
    if (shunt.control) {
      index.switched_shunts[shunt.bus].push_back(position);
      continue;
    }
    const std::string id = assign_psse_identifier(extras_text(shunt.extras, "id"), shunt.bus, shunt_ids).text;
    index.fixed_shunts[shunt.bus].emplace_back(trimmed(id), position);
  }

  const auto& transformers = tables.transformers_3w;
  index.three_winding_circuits.reserve(transformers.size());
  PsseTripleIdentifierRegistry triples;
  for (std::size_t position = 0; position < transformers.size(); ++position) {
    const Transformer3W& transformer = transformers[position];
    std::string circuit = derive_three_winding_circuit(transformer, retained, triples);
    std::array<BusId, 3> sorted{transformer.windings[0].bus, transformer.windings[1].bus,
                                transformer.windings[2].bus};
    // Sorting the three buses makes the key independent of the winding order: windings at 30, 10
    // and 20 are filed under 10, 20, 30, and find_three_winding sorts its arguments the same way.
    // The circuit was derived above from the transformer itself, whose winding order is not
    // touched.
    std::sort(sorted.begin(), sorted.end());
    index.three_winding[sorted].emplace_back(trimmed(circuit), position);
    index.three_winding_circuits.push_back(std::move(circuit));
  }

  const auto& buses = tables.buses;
  std::vector<std::pair<BusId, std::size_t>> numbered;
  numbered.reserve(buses.size());
  for (std::size_t position = 0; position < buses.size(); ++position) numbered.emplace_back(buses[position].id, position);
  // Stability keeps equal bus numbers in table order, which the step below depends on: (5, 2), (3,
  // 4), (5, 7) becomes (3, 4), (5, 2), (5, 7), and bus 5 ends at position 7. An unstable sort
  // could leave position 2 there.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Built from the sorted run with end hints; of equal numbers the later position wins.
  for (const auto& [number, position] : numbered) index.buses.insert_or_assign(index.buses.end(), number, position);

  PsseIdentifierRegistry load_ids;
  const auto& loads = tables.loads;
  for (std::size_t position = 0; position < loads.size(); ++position) {
    const Load& load = loads[position];
    // Only the extras supply a stated load identifier; the retained properties are not consulted.
    // Loads have a registry of their own, so a load and a fixed shunt on one bus can both hold the
    // same identifier.
    const std::string id = assign_psse_identifier(extras_text(load.extras, "id"), load.bus, load_ids).text;
    index.loads[load.bus].emplace_back(trimmed(id), position);
  }
  return index;
}

// A bus number that is not in the network gives no position, so callers can tell it from position
// 0.
std::optional<std::size_t> bus_position(const ContingencyElementIndex& index, BusId number) {
  const auto found = index.buses.find(number);
  if (found == index.buses.end()) return std::nullopt;
  return found->second;
}

// Finds branches whichever way round the two buses are given, with those stored as from-to listed
// ahead of those stored as to-from. The section must match too: asking for a line does not return
// a transformer with the same circuit. No match gives an empty list.
std::vector<std::size_t> find_branches(const ContingencyElementIndex& index, BusId from, BusId to,
                                       std::string_view circuit, BranchSection section) {
  const std::string key = trimmed(circuit);
  std::vector<std::size_t> positions;
  const auto collect = [&](BusId a, BusId b) {
    // The lookup key only views the trimmed circuit, so the local `key` string has to outlive both
    // searches.
    const auto found = index.branches.find(std::tuple<BusId, BusId, BranchSection, std::string_view>{a, b, section, key});
    if (found != index.branches.end()) positions.insert(positions.end(), found->second.begin(), found->second.end());
  };
  collect(from, to);
  // With the same bus at both ends, the second search would find the same entries again and list
  // them twice.
  if (from != to) collect(to, from);
  return positions;
}

// The given id is trimmed like the stored ones, so " 1" and "1 " both find machine "1". Letter
// case is not adjusted here.
std::optional<std::size_t> find_machine(const ContingencyElementIndex& index, BusId bus, std::string_view id) {
  const auto found = index.machines.find(std::tuple<BusId, std::string_view>{bus, trim_white_space(id)});
  if (found == index.machines.end()) return std::nullopt;
  return found->second;
}

// The buses may be given in any order. Transformers joining the same three buses share one entry,
// and the trimmed circuit then picks among them, in table order.
std::vector<std::size_t> find_three_winding(const ContingencyElementIndex& index, BusId bus1, BusId bus2, BusId bus3,
                                            std::string_view circuit) {
  std::array<BusId, 3> sorted{bus1, bus2, bus3};
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> positions;
  const auto found = index.three_winding.find(sorted);
  if (found == index.three_winding.end()) return positions;
  const std::string_view wanted = trim_white_space(circuit);
  for (const auto& [text, position] : found->second) {
    if (text == wanted) positions.push_back(position);
  }
  return positions;
}

// A bus without entries gives a null pointer, which select_at_bus accepts, so the two can be
// chained without a check between them. The pointer leads into the map and is valid only as long
// as that map keeps the entry.
const IdentifiedPositions* entries_at(const std::map<BusId, IdentifiedPositions>& map, BusId bus) {
  const auto found = map.find(bus);
  return found == map.end() ? nullptr : &found->second;
}

// An absent id selects everything at the bus, while an id that is present but blank is trimmed to
// empty text and matches only entries whose text is empty. With entries "1" and "2", no id gives
// both positions and "2 " gives the second.
std::vector<std::size_t> select_at_bus(const IdentifiedPositions* entries, const std::optional<std::string>& id) {
  std::vector<std::size_t> positions;
  if (entries == nullptr) return positions;
  const std::optional<std::string_view> wanted =
      id ? std::optional<std::string_view>{trim_white_space(*id)} : std::nullopt;
  for (const auto& [text, position] : *entries) {
    if (!wanted || text == *wanted) positions.push_back(position);
  }
  return positions;
}

// Switched shunts are found by bus alone, since none of them was given an identifier in the index.
// The caller gets its own copy of the positions, in table order, or an empty list.
std::vector<std::size_t> switched_shunts_at(const ContingencyElementIndex& index, BusId bus) {
  const auto found = index.switched_shunts.find(bus);
  if (found == index.switched_shunts.end()) return {};
  return found->second;
}

}  // namespace kelvane::tx
