#include "prob/update/multiconductor_updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "prob/prob_error.h"
#include "prob/support/multiconductor_fixtures.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

namespace mx = mc_fixtures;

// A code of its own shows that a failure came from an applier in this file and passed through
// unchanged.
constexpr core::DiagnosticInfo k_unknown_component{"VALIDATE.UPDATE.TEST_UNKNOWN", core::Severity::Error,
                                                   core::ErrorCategory::Data, "a test applier names no component",
                                                   core::CodeStatus::active()};

ComponentId id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// Compares the local id alone and returns the first match, so the component type plays no part in
// these lookups.
template <class List>
std::optional<std::size_t> position_of(const List& list, const ComponentId& component) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == component.local_id()) return i;
  }
  return std::nullopt;
}

core::Error missing(const ComponentId& component) {
  return prob_error(k_unknown_component, "the target contains no component `" + component.to_string() + "`");
}

// Bus positions joined through closed switches: each bus's smallest joined position.
std::vector<std::uint64_t> switch_signature(const dist::MulticonductorNetwork& network) {
  const auto& buses = network->buses;
  std::vector<std::uint64_t> parent(buses.size());
  std::iota(parent.begin(), parent.end(), 0);
  // Follows parents up to a bus that is its own parent. Joins always hang the larger root under
  // the smaller, so the root found is the smallest position of its group.
  const auto find = [&](std::uint64_t at) {
    while (parent[at] != at) at = parent[at];
    return at;
  };
  // The result is used as an index into parent, so the ends of a closed switch must match a bus id
  // exactly, letter case included.
  const auto bus_at = [&](const std::string& id) {
    return static_cast<std::uint64_t>(std::find_if(buses.begin(), buses.end(),
                                                   [&](const dist::DistBus& bus) { return bus.id == id; }) -
                                      buses.begin());
  };
  for (const dist::DistSwitch& element : network->switches) {
    if (element.open) continue;
    const std::uint64_t a = find(bus_at(element.bus_from)), b = find(bus_at(element.bus_to));
    // With joins 1 to 2 and then 2 to 0, parent[2] becomes 1 and parent[1] becomes 0, so all three
    // buses lead to 0. Equal roots make this a harmless self-assignment.
    parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<std::uint64_t> out;
  // Writing out roots and not raw parents makes the vectors comparable: the same grouping gives
  // the same vector whatever the order of the switches.
  for (std::uint64_t i = 0; i < buses.size(); ++i) out.push_back(find(i));
  return out;
}

// Load active power (all connections, or the named one) and switch states by name; a network
// update writes an invalid base frequency, so that the rebuild's readiness gate refuses.
MulticonductorUpdateAppliers test_appliers() {
  MulticonductorUpdateAppliers appliers;
  appliers.network_update = [](dist::MulticonductorNetwork& network, const NetworkUpdate& update,
                               UpdateReport& report) -> core::Result<void> {
    // The update's name and value are not looked at. The call itself succeeds, so the refusal
    // comes later, from the rebuild.
    dist::network_make_mut(network).base_frequency = 0.0;
    report.changes.push_back(UpdateChange{update.branch, UpdateField::branch_thermal_rating, std::nullopt});
    return {};
  };
  appliers.operating_point = [](dist::MulticonductorNetwork& network, const OperatingPointUpdate& update,
                                UpdateReport& report) -> core::Result<void> {
    if (const auto* load = std::get_if<OperatingPointUpdate::LoadActivePower>(&update.value)) {
      const auto at = position_of(network->loads, load->load);
      if (!at) return missing(load->load);
      // Opening the network for writing happens after the lookup, so an unknown load returns
      // without detaching the record.
      dist::DistLoad& target = dist::network_make_mut(network).loads[*at];
      for (std::size_t i = 0; i < target.terminal_map.size(); ++i) {
        // The value goes in without unit conversion, so updates for this applier are given in
        // watts. Values and terminals are paired by index, and without a terminal every connection
        // gets the same value.
        if (!load->terminal || target.terminal_map[i] == *load->terminal) target.p_nom[i] = load->p.value;
      }
      report.changes.push_back(UpdateChange{load->load, UpdateField::load_active_power, load->terminal});
    } else if (const auto* closed = std::get_if<OperatingPointUpdate::SwitchClosed>(&update.value)) {
      const auto at = position_of(network->switches, closed->switch_element);
      if (!at) return missing(closed->switch_element);
      // The update states closed while the network stores open, hence the negation.
      dist::network_make_mut(network).switches[*at].open = !closed->closed;
      report.changes.push_back(UpdateChange{closed->switch_element, UpdateField::switch_closed, std::nullopt});
    }
    // Other kinds of operating point update end here as a success that edits and logs nothing.
    return {};
  };
  // The appliers leave connectivity_changed alone; this function supplies the grouping from which
  // it is judged.
  appliers.connectivity_signature = &switch_signature;
  return appliers;
}

CalculationUpdate load_p(const char* load, double p, std::optional<std::string> terminal = std::nullopt) {
  return CalculationUpdate{OperatingPointUpdate{
      OperatingPointUpdate::LoadActivePower{id("load", load), std::move(terminal), {p, ActivePowerUnit::watts}}}};
}
CalculationUpdate switch_closed(const char* element, bool closed) {
  return CalculationUpdate{OperatingPointUpdate{OperatingPointUpdate::SwitchClosed{id("switch", element), closed}}};
}
CalculationUpdate rating(const char* line) {
  return CalculationUpdate{NetworkUpdate{id("line", line), std::nullopt, {1.0, ApparentPowerUnit::volt_amperes}}};
}

TEST(MulticonductorUpdates, BatchesOnThePowerFlow) {
  const dist::MulticonductorNetwork original = mx::feeder();
  ASSERT_OK_AND_ASSIGN(McAcPfInstance instance, build_mc_ac_pf_instance(original));
  const MulticonductorUpdateAppliers appliers = test_appliers();

  // Empty batch: nothing changes.
  ASSERT_OK_AND_ASSIGN(UpdateReport empty, apply_updates_to_mc_ac_pf_instance(instance, {}, appliers));
  // No applier runs for an empty batch, so the report is blank and the network is still the
  // caller's record.
  EXPECT_TRUE(empty.changes.empty());
  EXPECT_FALSE(empty.connectivity_changed);
  EXPECT_TRUE(instance.network.shares_record_with(original));

  // A load's power: the derived lists follow the edited network; the caller's network is untouched.
  const std::vector<CalculationUpdate> batch{load_p("ld1", 42.0, "2")};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_updates_to_mc_ac_pf_instance(instance, batch, appliers));
  EXPECT_FALSE(report.connectivity_changed);
  ASSERT_EQ(report.changes.size(), 1u);
  EXPECT_EQ(report.changes[0].terminal, "2");
  // The applier wrote to the network alone, so the matching demand list comes from the rebuild.
  EXPECT_EQ(instance.load_demands[0].p_nom, (std::vector<double>{1000.0, 42.0, 1000.0}));
  EXPECT_EQ(instance.network->loads[0].p_nom, (std::vector<double>{1000.0, 42.0, 1000.0}));
  EXPECT_EQ(original->loads[0].p_nom, (std::vector<double>{1000.0, 1000.0, 1000.0}));

  // Opening the switch splits the network.
  const std::vector<CalculationUpdate> opening{switch_closed("sw1", false)};
  ASSERT_OK_AND_ASSIGN(UpdateReport opened, apply_updates_to_mc_ac_pf_instance(instance, opening, appliers));
  // With sw1 open the signature goes from {0,0,2} to {0,1,2}. The power update above left it
  // equal, and so did not raise the flag.
  EXPECT_TRUE(opened.connectivity_changed);
  EXPECT_TRUE(instance.network->switches[0].open);
}

TEST(MulticonductorUpdates, FailuresLeaveTheInstanceAsItWas) {
  const MulticonductorUpdateAppliers appliers = test_appliers();
  ASSERT_OK_AND_ASSIGN(McAcOpfInstance opf, build_mc_ac_opf_instance(mx::feeder()));
  // This selection is set by hand after the build and is not part of the network, so a rebuild
  // that failed to carry it over would show in the comparisons below.
  opf.constraints.generator_capability = ConstraintSelection{ConstraintSelect::only, {id("generator", "g1")}};
  const McAcOpfInstance before = opf;
  struct Case {
    std::string name;
    std::vector<CalculationUpdate> batch;
    std::string code;
    std::string message;
  };
  // The first case fails in an applier after ld1 was already edited. The second passes both
  // appliers and is stopped by the rebuild, because the rating update set the base frequency to 0.
  const Case cases[] = {
      {"second update fails", {load_p("ld1", 7.0), load_p("nope", 1.0)}, "VALIDATE.UPDATE.TEST_UNKNOWN",
       "the target contains no component `load/nope`"},
      {"rebuild refused", {load_p("ld1", 7.0), rating("L1")}, "BUILD.DIST.ELECTRICAL_INCOMPLETE",
       "READINESS.FREQUENCY.INVALID network: base frequency must be finite and greater than zero; got 0"},
  };
  // Both cases run on the same instance, so anything left behind by the first would also disturb
  // the second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = apply_updates_to_mc_ac_opf_instance(opf, c.batch, appliers);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(testing::first_code(result.error()), c.code);
    EXPECT_EQ(testing::first_message(result.error()), c.message);
    // The shared record shows that the edits were made on a separate copy that was dropped with
    // the failure.
    EXPECT_TRUE(opf.network.shares_record_with(before.network));
    EXPECT_EQ(opf.network->loads[0].p_nom, (std::vector<double>{1000.0, 1000.0, 1000.0}));
    EXPECT_EQ(opf.objective, before.objective);
    EXPECT_EQ(opf.constraints, before.constraints);
  }
  // A successful batch keeps the objective and constraints.
  const std::vector<CalculationUpdate> batch{load_p("ld2", 3.0)};
  ASSERT_OK(apply_updates_to_mc_ac_opf_instance(opf, batch, appliers));
  // ld2 has a single connection, so an update without a terminal sets its one value.
  EXPECT_EQ(opf.network->loads[1].p_nom, std::vector<double>{3.0});
  EXPECT_EQ(opf.objective, before.objective);
  EXPECT_EQ(opf.constraints, before.constraints);
}

}  // namespace
}  // namespace kelvane::prob
