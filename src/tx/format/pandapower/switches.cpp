// pandapower's `switch` table, as its power flow applies it. A bus-bus switch (`et` "b") is a
// switch of the network: closed ones join their buses, except a closed one with `z_ohm` above zero,
// which pandapower builds as a branch of that impedance. A switch at a line or transformer end
// (`et` "l", "t", "t3") does nothing closed; open, pandapower leaves that end on a bus of its own,
// which the reader builds the same way: a new bus at the element's end, joined to the switch's bus
// by an open switch (a branch holds no status per end). An element every end of which is open
// leaves service.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/pandapower/findings.h"
#include "tx/format/pandapower/read_state.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// The columns a switch record holds in its own members; the others (name, type, in_ka, z_ohm
// and any more) stay in its extras, which the writer writes back.
constexpr std::array<std::string_view, 4> k_pandapower_switch_members = {"bus", "element", "et", "closed"};
// pandapower's default `switch_rx_ratio`: the resistance over the reactance of a closed switch
// with an impedance.
constexpr double k_pandapower_switch_rx_ratio = 2.0;

Extras pandapower_switch_extras(const PandasFrame& frame, std::size_t row) {
  return frame_row_extras(frame, row, std::span<const std::string_view>(k_pandapower_switch_members));
}

struct PandapowerOpenEnd {
  std::size_t branch = 0;
  bool to_end = false;
  std::uint64_t bus = 0;
  Extras extras;
};

}  // namespace

CaseResult<void> read_pandapower_switches(ReadState& state) {
  KEL_ASSIGN_OR_RETURN(std::optional<PandasFrame> read, read_pandas_frame(state.map, "switch"));
  if (!read) return {};
  const PandasFrame& frame = *read;
  report_repeated_columns(frame, state.findings);
  std::size_t closed_at_elements = 0, impedance_switches = 0, unknown = 0, idle_elements = 0, idle_closed = 0;
  std::string unknown_labels;
  // Open ends by branch position and end, in row order of their first switch.
  std::map<std::pair<std::size_t, bool>, PandapowerOpenEnd> open_ends;
  std::vector<std::pair<std::size_t, bool>> end_order;
  // Open ends per element: its first branch and how many ends it has.
  std::map<std::size_t, std::size_t> element_ends;
  for (std::size_t row = 0; row < frame.row_count(); ++row) {
    KEL_ASSIGN_OR_RETURN(const std::uint64_t bus, resolve_pandapower_bus(frame, row, "bus", state.bus_map));
    const std::optional<std::string_view> et = frame_text(frame, row, "et");
    const bool closed = frame_bool_or(frame, row, "closed", true);
    const auto note_unknown = [&] {
      ++unknown;
      if (unknown <= 10) unknown_labels += core::str_cat(unknown_labels.empty() ? "" : ", ", frame_row_label(frame, row));
    };
    if (et && *et == "b") {
      KEL_ASSIGN_OR_RETURN(const std::uint64_t other, resolve_pandapower_bus(frame, row, "element", state.bus_map));
      const double z_ohm = frame_number_or(frame, row, "z_ohm", 0.0);
      // pandapower's power flow joins only buses in service.
      const bool idle = closed && (state.idle_buses.contains(bus) || state.idle_buses.contains(other));
      idle_closed += idle ? 1 : 0;
      if (closed && !idle && z_ohm > 0.0 && std::isfinite(z_ohm)) {
        const double kv = state.base_kv(bus);
        const double base_z = kv > 0.0 ? kv * kv / state.sn_mva : 1.0;
        const double hypotenuse = std::sqrt(1 + k_pandapower_switch_rx_ratio * k_pandapower_switch_rx_ratio);
        Branch branch;
        branch.from = bus;
        branch.to = other;
        branch.r = z_ohm / base_z * k_pandapower_switch_rx_ratio / hypotenuse;
        branch.x = z_ohm / base_z / hypotenuse;
        branch.charging = BranchCharging{};
        if (const std::optional<std::string_view> name = frame_text(frame, row, "name")) branch.name = std::string(*name);
        state.branches.push_back(std::move(branch));
        ++impedance_switches;
        continue;
      }
      Switch item;
      item.from = bus;
      item.to = other;
      item.closed = closed && !idle;
      item.extras = pandapower_switch_extras(frame, row);
      state.switches.push_back(std::move(item));
      continue;
    }
    const bool line = et && *et == "l";
    const bool trafo = et && *et == "t";
    const bool trafo3w = et && *et == "t3";
    if (!line && !trafo && !trafo3w) {
      note_unknown();
      continue;
    }
    if (closed) {
      ++closed_at_elements;
      continue;
    }
    const std::optional<double> element = frame_has_number(frame, row, "element")
                                              ? std::optional<double>(frame_number_or(frame, row, "element", -1.0))
                                              : std::nullopt;
    const auto branch_of = [&](std::uint64_t index) -> std::optional<std::size_t> {
      if (line) return state.line_branches.find(index);
      if (trafo) return state.trafo_branches.find(index);
      const auto at = state.trafo3w_branches.find(index);
      return at != state.trafo3w_branches.end() ? std::optional<std::size_t>(at->second) : std::nullopt;
    };
    const std::optional<std::size_t> found = element && *element >= 0.0 && *element < 9.2e18 &&
                                                     std::floor(*element) == *element
                                                 ? branch_of(static_cast<std::uint64_t>(*element))
                                                 : std::nullopt;
    if (!found) {
      if (trafo3w && element && *element >= 0.0 && *element < 9.2e18 &&
          state.idle_trafo3w.contains(static_cast<std::uint64_t>(*element))) {
        ++idle_elements;
      } else {
        note_unknown();
      }
      continue;
    }
    // The end of the element at the switch's bus.
    std::optional<std::pair<std::size_t, bool>> end;
    const std::size_t legs = trafo3w ? 3 : 1;
    for (std::size_t k = 0; k < legs && !end; ++k) {
      const Branch& branch = state.branches[*found + k];
      const bool outer_to = trafo3w && k > 0;  // star to medium- and low-voltage side
      if (outer_to ? branch.to == bus : branch.from == bus) end = std::pair{*found + k, outer_to};
      else if (!trafo3w && branch.to == bus) end = std::pair{*found + k, true};
    }
    if (!end) {
      note_unknown();
      continue;
    }
    if (!state.branches[end->first].in_service) {
      ++idle_elements;
      continue;
    }
    if (open_ends.emplace(*end, PandapowerOpenEnd{end->first, end->second, bus, pandapower_switch_extras(frame, row)}).second) {
      end_order.push_back(*end);
      ++element_ends[*found];
    }
  }

  std::size_t parted = 0, whole = 0;
  std::string parted_buses;
  // Every end open: the element leaves service. An element's ends are 2 (a branch) or 3 (its
  // three legs' outer ends).
  std::map<std::size_t, std::size_t> first_of_branch;
  for (const auto& [index, first] : state.trafo3w_branches) {
    for (std::size_t k = 0; k < 3; ++k) first_of_branch.emplace(first + k, first);
  }
  const auto element_of = [&](std::size_t branch) {
    const auto at = first_of_branch.find(branch);
    return at == first_of_branch.end() ? branch : at->second;
  };
  const auto ends_of = [&](std::size_t branch) { return first_of_branch.contains(branch) ? 3u : 2u; };
  for (const auto& [first, count] : element_ends) {
    if (count == ends_of(first)) {
      for (std::size_t k = 0; k < (ends_of(first) == 3 ? 3u : 1u); ++k) state.branches[first + k].in_service = false;
      ++whole;
    }
  }
  for (const auto& key : end_order) {
    PandapowerOpenEnd& end = open_ends.find(key)->second;
    const std::size_t first = element_of(end.branch);
    if (element_ends[first] == ends_of(first)) continue;
    const std::uint64_t aside = state.add_bus(end.bus);
    Branch& branch = state.branches[end.branch];
    (end.to_end ? branch.to : branch.from) = aside;
    Switch item;
    item.from = end.bus;
    item.to = aside;
    item.closed = false;
    item.extras = std::move(end.extras);
    state.switches.push_back(std::move(item));
    ++parted;
    if (parted <= 10) parted_buses += core::str_cat(parted_buses.empty() ? "" : ", ", aside);
  }

  FindingCollector& findings = state.findings;
  if (parted > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`switch`: ", parted,
                                 " open switch(es) at one end of a line or transformer read as pandapower applies them: "
                                 "that end on a bus of its own (bus ",
                                 parted_buses, parted > 10 ? ", ..." : "",
                                 "), joined to the switch's bus by an open switch, as a branch holds no status per end"));
  }
  if (whole > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`switch`: ", whole,
                                 " line(s) or transformer(s) open at every end read out of service; their switches are "
                                 "not kept"));
  }
  if (closed_at_elements > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`switch`: ", closed_at_elements,
                                 " closed switch(es) at line or transformer ends dropped: closed, they change nothing "
                                 "in pandapower's power flow"));
  }
  if (idle_closed > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`switch`: ", idle_closed,
                                 " closed bus-bus switch(es) at a bus out of service read open: pandapower's power flow "
                                 "joins only buses in service"));
  }
  if (idle_elements > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`switch`: ", idle_elements,
                                 " open switch(es) at lines or transformers out of service dropped: they change nothing "
                                 "in pandapower's power flow"));
  }
  if (impedance_switches > 0) {
    record_finding(findings, k_read_pandapower_field_dropped,
                   core::str_cat("`switch`: ", impedance_switches,
                                 " closed bus-bus switch(es) with z_ohm above zero read as branches of that impedance, "
                                 "as pandapower builds them (r/x ratio 2, its default)"));
  }
  if (unknown > 0) {
    record_finding(findings, k_read_pandapower_element_dropped,
                   core::str_cat("`switch`: ", unknown, " switch(es) left out of the value (index ", unknown_labels,
                                 unknown > 10 ? ", ..." : "",
                                 "): their `et` is not \"b\", \"l\", \"t\" or \"t3\", or their element has no end at "
                                 "their bus"));
  }
  return {};
}

// pandapower's power flow builds no branch at a bus out of service: a line with one end there has
// that end open (on a bus of its own, as an open switch leaves it), every other branch (a line
// with both ends there, a transformer, an impedance, a transformer leg) is out of service, and so
// is a DC line. A three-winding transformer none of whose legs is in service leaves its star bus
// isolated, as pandapower leaves it out of the power flow.
void apply_pandapower_idle_buses(ReadState& state) {
  std::size_t branches = 0, open_ends = 0, links = 0, stars = 0;
  std::vector<bool> is_line(state.idle_buses.empty() ? 0 : state.branches.size(), false);
  for (const auto& [position, ends] : state.line_ends) {
    if (position >= is_line.size()) continue;
    is_line[position] = true;
    if (!state.branches[position].in_service) continue;
    const bool from_idle = state.idle_buses.contains(ends[0]);
    const bool to_idle = state.idle_buses.contains(ends[1]);
    if (!from_idle && !to_idle) continue;
    if (from_idle && to_idle) {
      state.branches[position].in_service = false;
      ++branches;
      continue;
    }
    const std::uint64_t bus = to_idle ? ends[1] : ends[0];
    // An end an open switch has already moved off the bus stays as it is.
    if ((to_idle ? state.branches[position].to : state.branches[position].from) != bus) continue;
    const std::uint64_t aside = state.add_bus(bus);
    (to_idle ? state.branches[position].to : state.branches[position].from) = aside;
    Switch item;
    item.from = bus;
    item.to = aside;
    item.closed = false;
    state.switches.push_back(std::move(item));
    ++open_ends;
  }
  for (std::size_t i = 0; i < is_line.size(); ++i) {
    Branch& branch = state.branches[i];
    if (is_line[i] || !branch.in_service) continue;
    if (state.idle_buses.contains(branch.from) || state.idle_buses.contains(branch.to)) {
      branch.in_service = false;
      ++branches;
    }
  }
  for (Hvdc& link : state.hvdc) {
    if (link.in_service && (state.idle_buses.contains(link.from) || state.idle_buses.contains(link.to))) {
      link.in_service = false;
      ++links;
    }
  }
  for (const auto& [index, first] : state.trafo3w_branches) {
    if (first + 3 > state.branches.size()) continue;
    bool idle = true;
    for (std::size_t k = 0; k < 3; ++k) idle = idle && !state.branches[first + k].in_service;
    const std::uint64_t star = state.branches[first].to;
    if (idle && state.idle_buses.insert(star).second) {
      state.set_bus_kind(star, BusKind::isolated);
      ++stars;
    }
  }
  if (stars > 0) {
    record_finding(state.findings, k_read_pandapower_field_dropped,
                   core::str_cat("`trafo3w`: ", stars,
                                 " three-winding transformer(s) with no leg in service: their star bus read isolated, "
                                 "as pandapower's power flow leaves it out"));
  }
  if (branches + open_ends + links == 0) return;
  std::string parts;
  const auto part = [&parts](std::size_t count, std::string_view what) {
    if (count > 0) parts += core::str_cat(parts.empty() ? "" : ", ", count, what);
  };
  part(branches, " branch(es) at them read out of service");
  part(open_ends, " line end(s) read open (on a bus of its own, joined to the bus by an open switch)");
  part(links, " DC line(s) read out of service");
  record_finding(state.findings, k_read_pandapower_field_dropped,
                 core::str_cat("`bus`: buses out of service read as pandapower's power flow builds the elements at "
                               "them: ", parts));
}

}  // namespace kelvane::tx
