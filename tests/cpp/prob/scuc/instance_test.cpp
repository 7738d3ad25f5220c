/*
 * Checks that an AC SCUC instance is built only from inputs whose lengths fit the horizon and
 * whose ids match elements of the network. Each test starts from one parsed network, makes a
 * complete set of inputs over it, and either builds directly or spoils one detail first. The
 * network is shared by the tests in this process, so edits go to a copy of it. A refused build
 * must give a single diagnostic, and its exact text shows which check fired first.
 */
#include "prob/scuc/instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "prob/scuc/scuc_inputs.h"
#include "support/test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/network/uids.h"

namespace kelvane::prob {
namespace {

using testing::component;

constexpr std::size_t k_intervals = 24;

// The IEEE 14-bus case with every element named by a uid, read once.
const tx::BalancedNetwork* shared_case() {
  // The static local runs the lambda on the first call only, and a failed read is remembered as
  // well: later calls then return null without trying again. Uids are assigned here because the
  // helpers below dereference them unchecked.
  static const std::optional<tx::BalancedNetwork> network = []() -> std::optional<tx::BalancedNetwork> {
    const auto path = ::kelvane::testing::public_data_dir() / "matpower" / "pglib_opf_case14_ieee.m";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto read = tx::read_matpower(bytes.str(), std::nullopt, nullptr);
    if (!read.ok()) return std::nullopt;
    tx::BalancedNetwork out = std::move(read).value();
    tx::assign_missing_uids(out);
    return out;
  }();
  return network ? &*network : nullptr;
}

// ASSERT_NE returns from the enclosing function on failure, so this fits only functions returning
// void. It declares two names in the caller's scope and can therefore appear once per scope. The
// final statement has no semicolon; the caller supplies it.
#define WITH_SHARED_CASE()                                                         \
  const tx::BalancedNetwork* network_ptr = shared_case();                           \
  ASSERT_NE(network_ptr, nullptr) << "pglib_opf_case14_ieee.m not readable"; \
  const tx::BalancedNetwork& network = *network_ptr

TEST(AcScucInstance, BuildsOverTheSharedCaseAndKeepsTheInputs) {
  WITH_SHARED_CASE();
  ScucInputs inputs = testing::inputs_over(network, k_intervals);
  // These counts are preconditions of the table test too, which indexes the first devices, shunts
  // and contingencies without checking.
  ASSERT_EQ(inputs.devices.size(), network->generators.size());
  ASSERT_EQ(inputs.contingencies.size(), network->branches.size());
  ASSERT_FALSE(inputs.shunts.empty());
  // Copied as text before the build, because the inputs are moved away on the next line.
  const std::string first_device = inputs.devices.front().id.to_string();
  ASSERT_OK_AND_ASSIGN(AcScucInstance instance, build_ac_scuc_instance(network, std::move(inputs)));
  // The instance holds the same network body as the caller, not a deep copy.
  EXPECT_TRUE(instance.network.shares_body_with(network));
  EXPECT_EQ(instance.inputs.interval_durations.size(), k_intervals);
  EXPECT_EQ(instance.inputs.devices.front().id.to_string(), first_device);
  EXPECT_EQ(instance.inputs.contingencies.size(), network->branches.size());
}

// One row of the table: the edit spoils fresh inputs, a copy of the network, or both. A null
// message means acceptance only if the map of uid-dependent messages has no entry under the same
// name.
struct EditCase {
  const char* name;
  std::function<void(ScucInputs&, tx::BalancedNetwork&)> edit;
  const char* message;  // nullptr: accepted
};

// These three index and dereference without checks: the position must exist and the uid must have
// been assigned.
std::string uid_of_generator(const tx::BalancedNetwork& network, std::size_t i) { return *network->generators[i].uid; }
std::string uid_of_branch(const tx::BalancedNetwork& network, std::size_t i) { return *network->branches[i].uid; }
std::string uid_of_load(const tx::BalancedNetwork& network, std::size_t i) { return *network->loads[i].uid; }

// Its periods have the fixed length of 24, so it fits only inputs made with k_intervals; with
// another horizon the interval count check would fire instead of the one under test.
ScucDevice consumer(core::ComponentId id) {
  ScucDevice device{.id = std::move(id)};
  device.kind = ScucDeviceKind::consumer;
  device.periods.assign(k_intervals, testing::period(1.0));
  return device;
}

// Clears every other list along with the horizon. Otherwise the 24 periods of each device would
// disagree with a horizon of one or two intervals and hide the result of the duration check.
void set_horizon(ScucInputs& inputs, std::vector<double> durations) {
  inputs = ScucInputs{};
  inputs.interval_durations = std::move(durations);
}

TEST(AcScucInstance, ChecksInOrderAndReportsTheFirstFailure) {
  WITH_SHARED_CASE();
  // Both values are needed: NaN fails any ordered comparison with zero, while infinity is greater
  // than zero and is caught only by a test for finiteness.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The lambdas in the table capture these strings by reference and the rows keep pointers into
  // the horizon text, so they must outlive the table.
  const std::string g0 = uid_of_generator(network, 0);
  const std::string b0 = uid_of_branch(network, 0);
  const std::string l0 = uid_of_load(network, 0);
  const std::string shunt0 = *network->shunts[0].uid;
  const std::string horizon = "the AC SCUC horizon must contain positive finite interval durations";

  // A device id must agree with the device's kind: load/<l0> is refused on a producer but accepted
  // on a consumer, and generator/<l0> is refused on a consumer although l0 names a load. Branches
  // may be addressed as "branch" or "transformer", never as "line".
  const std::vector<EditCase> cases = {
      {"complete", [](ScucInputs&, tx::BalancedNetwork&) {}, nullptr},
      {"nothing but a horizon", [](ScucInputs& in, tx::BalancedNetwork&) { set_horizon(in, {1.0, 0.5}); }, nullptr},
      {"tiny duration", [](ScucInputs& in, tx::BalancedNetwork&) { set_horizon(in, {1e-300}); }, nullptr},
      {"no duration", [](ScucInputs& in, tx::BalancedNetwork&) { set_horizon(in, {}); }, horizon.c_str()},
      {"zero", [](ScucInputs& in, tx::BalancedNetwork&) { in.interval_durations[3] = 0.0; }, horizon.c_str()},
      {"negative zero", [](ScucInputs& in, tx::BalancedNetwork&) { in.interval_durations[0] = -0.0; }, horizon.c_str()},
      {"negative", [](ScucInputs& in, tx::BalancedNetwork&) { in.interval_durations[23] = -1.0; }, horizon.c_str()},
      {"NaN", [nan](ScucInputs& in, tx::BalancedNetwork&) { in.interval_durations[5] = nan; }, horizon.c_str()},
      {"infinity", [inf](ScucInputs& in, tx::BalancedNetwork&) { in.interval_durations[5] = inf; }, horizon.c_str()},
      {"interval count before matching",
       [](ScucInputs& in, tx::BalancedNetwork&) {
         // Two faults at once: the id is replaced and a 25th period is added. The expected text
         // reports the count, so lengths are compared before ids are looked up.
         in.devices[0].id = component("generator", "G1");
         in.devices[0].periods.push_back({});
       },
       "device generator/G1 has 25 intervals; expected 24"},
      {"producer of another type",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.devices[1].id = component("load", l0); },
       nullptr},  // replaced below: message depends on the load uid
      {"consumer named as a generator",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.devices.push_back(consumer(component("generator", l0))); },
       nullptr},
      {"consumer of a load", [&](ScucInputs& in, tx::BalancedNetwork&) { in.devices.push_back(consumer(component("load", l0))); },
       nullptr},
      {"repeated device",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.devices.push_back(in.devices[0]); },
       nullptr},
      {"shunt colliding with a device",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.shunts[0].id = in.devices[0].id; },
       nullptr},
      {"unknown shunt", [](ScucInputs& in, tx::BalancedNetwork&) { in.shunts[0].id = component("shunt", "nowhere"); },
       "shunt shunt/nowhere has no matching component in the balanced network"},
      {"switching cost of a line type",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.branch_switching_costs[0].id = component("line", b0); },
       nullptr},
      {"transformer control naming a missing link",
       [](ScucInputs& in, tx::BalancedNetwork&) {
         // Control ids of type hvdc go through the lookup too, and a miss is worded as a missing
         // branch.
         in.transformer_controls.push_back(ScucTransformerControl{.id = component("hvdc", "dc1")});
       },
       "hvdc/dc1 has no matching branch in the balanced network"},
      {"cost and control for one branch",
       [&](ScucInputs& in, tx::BalancedNetwork&) {
         // Together with the switching cost already made for this branch, three records now point
         // at b0. That is accepted, so costs and controls do not take part in the check for
         // repeated identities.
         in.transformer_controls.push_back(ScucTransformerControl{.id = component("branch", b0)});
         in.transformer_controls.push_back(ScucTransformerControl{.id = component("transformer", b0)});
       },
       nullptr},
      {"ramping up length",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.active_reserve_zones[0].ramping_up_requirement.pop_back(); },
       "active_reserve_zone/A1 ramping up requirement has 23 intervals; expected 24"},
      {"ramping down length",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.active_reserve_zones[0].ramping_down_requirement.clear(); },
       "active_reserve_zone/A1 ramping down requirement has 0 intervals; expected 24"},
      {"reactive up length",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.reactive_reserve_zones[0].reactive_up_requirement.push_back(1); },
       "reactive_reserve_zone/R1 reactive up requirement has 25 intervals; expected 24"},
      {"reactive down length",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.reactive_reserve_zones[0].reactive_down_requirement.pop_back(); },
       "reactive_reserve_zone/R1 reactive down requirement has 23 intervals; expected 24"},
      {"zone bus by number",
       [](ScucInputs& in, tx::BalancedNetwork& net) {
         // The bus at index 6 now carries the uid B7, so bus/7 matches nothing: lookup goes by uid
         // and does not fall back to the bus number. Only the edited copy changes, which is why
         // the inputs still hold the old id until the next line.
         tx::buses_mut(net)[6].uid = "B7";
         in.active_reserve_zones[0].buses[6] = component("bus", "7");
       },
       "reserve zone bus bus/7 has no matching bus in the balanced network"},
      {"zone bus of another type",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.reactive_reserve_zones[0].buses.push_back(component("node", "1")); },
       "reserve zone bus node/1 has no matching bus in the balanced network"},
      {"zones sharing an identity",
       [](ScucInputs& in, tx::BalancedNetwork&) {
         // Identities are compared across lists, not just within one: active and reactive zones
         // clash here, and other rows make a shunt clash with a device and a contingency with a
         // shunt.
         in.reactive_reserve_zones[0].id = in.active_reserve_zones[0].id;
       },
       "component identity active_reserve_zone/A1 is repeated"},
      {"contingency without components",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.contingencies[2].components.clear(); }, nullptr},
      {"repeated contingency",
       [](ScucInputs& in, tx::BalancedNetwork&) { in.contingencies[3].id = in.contingencies[1].id; }, nullptr},
      {"contingency over a transformer-typed branch",
       [&](ScucInputs& in, tx::BalancedNetwork&) {
         // Both ids resolve to the same branch, and naming it twice inside one contingency is
         // accepted.
         in.contingencies[0].components = {component("transformer", b0), component("branch", b0)};
       },
       nullptr},
      {"contingency over a line-typed branch",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.contingencies[0].components = {component("line", b0)}; },
       nullptr},
      {"contingency colliding with a shunt",
       [&](ScucInputs& in, tx::BalancedNetwork&) { in.contingencies[0].id = component("shunt", shunt0); },
       nullptr},
  };
  // Expected messages that name uids of the case.
  const std::map<std::string, std::string> named = {
      {"producer of another type", "device load/" + l0 + " has no matching component in the balanced network"},
      {"consumer named as a generator",
       "device generator/" + l0 + " has no matching component in the balanced network"},
      {"repeated device", "component identity generator/" + g0 + " is repeated"},
      {"shunt colliding with a device", "component identity generator/" + g0 + " is repeated"},
      {"switching cost of a line type", "line/" + b0 + " has no matching branch in the balanced network"},
      {"contingency without components", "contingency contingency/c-" + uid_of_branch(network, 2) + " contains no component"},
      {"repeated contingency", "component identity contingency/c-" + uid_of_branch(network, 1) + " is repeated"},
      {"contingency over a line-typed branch", "line/" + b0 + " has no matching branch in the balanced network"},
      {"contingency colliding with a shunt", "component identity shunt/" + shunt0 + " is repeated"},
  };

  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy and fresh inputs for each row keep edits from leaking into the next. The inputs
    // are made over the unedited network, so a change to the copy shows up as a mismatch between
    // the two.
    tx::BalancedNetwork edited = network;
    ScucInputs inputs = testing::inputs_over(network, k_intervals);
    c.edit(inputs, edited);
    auto built = build_ac_scuc_instance(edited, std::move(inputs));
    // The map takes precedence over the row's own message. The names must agree exactly: a row
    // whose name is misspelt in the map would be left with null and expected to build.
    const auto expected = named.find(c.name);
    const char* message = expected != named.end() ? expected->second.c_str() : c.message;
    if (message == nullptr) {
      EXPECT_TRUE(built.ok()) << (built.ok() ? "" : ::kelvane::testing::describe_error(built.error()));
      continue;
    }
    // Stops the whole test, not just this row, since the lines below read an error that exists
    // only after a refusal.
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(::kelvane::testing::first_code(built.error()), "BUILD.INSTANCE.SHAPE_MISMATCH");
    EXPECT_EQ(::kelvane::testing::first_message(built.error()), message);
    // Checking ends at the first failure, so nothing is collected after it.
    EXPECT_EQ(built.error().diagnostics().size(), 1u);
  }
}

TEST(AcScucInstance, ElementsWithoutUidNeverMatch) {
  WITH_SHARED_CASE();
  tx::BalancedNetwork edited = network;
  // Saved before the reset, because the expected message still needs it.
  const std::string uid = *edited->generators[0].uid;
  tx::generators_mut(edited)[0].uid.reset();
  // The inputs come from the untouched network and still name generator 0 by its uid, while the
  // edited copy no longer has one. This also relies on the reset not reaching the shared network,
  // where the missing uid would be dereferenced.
  auto built = build_ac_scuc_instance(edited, testing::inputs_over(network, 2));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(::kelvane::testing::first_message(built.error()),
            "device generator/" + uid + " has no matching component in the balanced network");
}

}  // namespace
}  // namespace kelvane::prob

#undef WITH_SHARED_CASE
