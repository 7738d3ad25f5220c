#include "tx/network/uids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::uids_tests {
namespace {

using fixtures::bus;
using fixtures::uid;

TEST(AssignMissingUids, LeavesFullyIdentifiedNetworksUntouched) {
  BalancedNetwork network = new_balanced_network("ids");
  Bus b = bus(1);
  b.uid = uid("B1");
  buses_mut(network).push_back(b);
  Load l = fixtures::load(1);
  l.uid = uid("");  // present, even empty, is kept
  loads_mut(network).push_back(l);
  const BalancedNetwork before = network;
  assign_missing_uids(network);
  EXPECT_TRUE(network.shares_body_with(before));
  EXPECT_EQ(network->loads[0].uid, uid(""));
  EXPECT_TRUE(network->generated_uids->empty());
}

TEST(AssignMissingUids, NumbersFollowListAndElementOrderWithSharedCounters) {
  BalancedNetwork network = new_balanced_network("ids");
  auto& buses = buses_mut(network);
  buses.push_back(bus(5));
  buses.push_back(bus(5));
  buses.push_back(bus(10));
  buses.push_back(bus(20));
  buses.push_back(bus(30));
  loads_mut(network).push_back(fixtures::load(5));
  loads_mut(network).push_back(fixtures::load(5));
  generators_mut(network).push_back(fixtures::generator(5));
  branches_mut(network).push_back(fixtures::branch(1, 2));
  branches_mut(network).push_back(fixtures::branch(1, 2));
  transformers_3w_mut(network).push_back(fixtures::transformer(10, 20, 30));
  Area area;
  areas_mut(network).push_back(area);
  const BalancedNetwork before = network;

  assign_missing_uids(network);

  EXPECT_EQ(network->buses[0].uid, uid("5"));
  EXPECT_EQ(network->buses[1].uid, uid("5-2"));
  EXPECT_EQ(network->loads[0].uid, uid("bus-5"));
  EXPECT_EQ(network->loads[1].uid, uid("bus-5-2"));
  EXPECT_EQ(network->generators[0].uid, uid("bus-5-3"));
  EXPECT_EQ(network->branches[0].uid, uid("1-2"));
  EXPECT_EQ(network->branches[1].uid, uid("1-2-2"));
  EXPECT_EQ(network->transformers_3w[0].uid, uid("10-20-30"));
  EXPECT_FALSE(network->areas[0].uid.has_value());
  EXPECT_EQ(*network->generated_uids,
            (UidSet{"1-2", "1-2-2", "10", "10-20-30", "20", "30", "5", "5-2", "bus-5", "bus-5-2", "bus-5-3"}));
  // Lists that gained nothing stay shared with the other holder; the others were copied.
  EXPECT_TRUE(network->areas.shares_with(before->areas));
  EXPECT_TRUE(network->hvdc.shares_with(before->hvdc));
  EXPECT_FALSE(network->buses.shares_with(before->buses));
  EXPECT_FALSE(before->buses[0].uid.has_value());
}

TEST(AssignMissingUids, SkipsTakenCandidates) {
  BalancedNetwork network = new_balanced_network("ids");
  buses_mut(network).push_back(bus(5));
  Load taken = fixtures::load(5);
  taken.uid = uid("5");
  loads_mut(network).push_back(taken);
  Area area;
  area.uid = uid("7");
  areas_mut(network).push_back(area);
  buses_mut(network).push_back(bus(7));
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[0].uid, uid("5-2"));
  EXPECT_EQ(network->buses[1].uid, uid("7"));  // an area's uid does not block
}

TEST(AssignMissingUids, KeepsRepeatedGivenUidsAndLaterCallsNeverRepeat) {
  BalancedNetwork network = new_balanced_network("ids");
  buses_mut(network).push_back(bus(5));
  Load l1 = fixtures::load(5);
  l1.uid = uid("L1");
  loads_mut(network).push_back(l1);
  loads_mut(network).push_back(l1);
  assign_missing_uids(network);
  EXPECT_EQ(network->loads[0].uid, uid("L1"));
  EXPECT_EQ(network->loads[1].uid, uid("L1"));
  buses_mut(network).push_back(bus(5));
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[1].uid, uid("5-2"));
  EXPECT_EQ(*network->generated_uids, (UidSet{"5", "5-2"}));
}

TEST(AssignMissingUids, DropsTheMarksOfListsItWrites) {
  BalancedNetwork network = new_balanced_network("ids");
  loads_mut(network).push_back(fixtures::load(1));
  DetailedConnectivity detail;
  detail.omitted_fields.push_back(
      OmittedField{core::new_component_id("load", "x").value(), OmittedFieldKind::active_power});
  network.body_mut().detailed_connectivity = SharedValue<DetailedConnectivity>(std::move(detail));
  assign_missing_uids(network);
  EXPECT_TRUE((*network->detailed_connectivity)->omitted_fields.empty());
}

TEST(CollectNetworkIdentifiers, ReadsTheTenLists) {
  BalancedNetwork network = new_balanced_network("ids");
  Bus b = bus(1);
  b.uid = uid("a");
  buses_mut(network).push_back(b);
  Hvdc h;
  h.uid = uid("h");
  hvdc_mut(network).push_back(h);
  Area area;
  area.uid = uid("area");
  areas_mut(network).push_back(area);
  const TextSet ids = collect_network_identifiers(network);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids.contains("a") && ids.contains("h"));
}

TEST(ComponentId, Bounds) {
  EXPECT_TRUE(core::new_component_id(std::string(65'536, 't'), std::string(65'536, 'l')).ok());
  for (auto [type, local] : std::vector<std::pair<std::string, std::string>>{
           {"", "x"}, {"bus", ""}, {std::string(65'537, 't'), "x"}, {"bus", std::string("a\0b", 3)}}) {
    auto id = core::new_component_id(type, local);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().diagnostics()[0].code(), "VALIDATE.COMPONENT.INVALID_ID");
    EXPECT_EQ(id.error().diagnostics()[0].message,
              "a component type and local identity must both be nonempty and bounded");
  }
}

// Candidates of one base collide with uids taken otherwise (given ones and those generated from
// other bases); each element still gets the first free candidate of its base's counter, and a
// later call continues from a fresh counter without handing out a taken uid.
TEST(AssignMissingUids, CollidingCandidatesSkipEveryTakenUid) {
  BalancedNetwork network = new_balanced_network("ids");
  auto& buses = buses_mut(network);
  buses.push_back(bus(5));
  buses.push_back(bus(5));  // 5-2, which the branch from 5 to 2 wanted as its base
  buses.push_back(bus(5));  // 5-3
  Bus given = bus(7);
  given.uid = uid("5-4");  // taken before any is generated
  buses.push_back(given);
  buses.push_back(bus(5));  // 5-5: 5-4 is taken
  branches_mut(network).push_back(fixtures::branch(5, 2));  // 5-2 is taken: 5-2-2
  branches_mut(network).push_back(fixtures::branch(5, 2));  // 5-2-3
  transformers_3w_mut(network).push_back(fixtures::transformer(5, 2, 2));  // 5-2-2 is taken: 5-2-2-2
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[1].uid, uid("5-2"));
  EXPECT_EQ(network->buses[2].uid, uid("5-3"));
  EXPECT_EQ(network->buses[4].uid, uid("5-5"));
  EXPECT_EQ(network->branches[0].uid, uid("5-2-2"));
  EXPECT_EQ(network->branches[1].uid, uid("5-2-3"));
  EXPECT_EQ(network->transformers_3w[0].uid, uid("5-2-2-2"));
  EXPECT_EQ(*network->generated_uids, (UidSet{"5", "5-2", "5-2-2", "5-2-2-2", "5-2-3", "5-3", "5-5"}));

  buses_mut(network).push_back(bus(5));
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[5].uid, uid("5-6"));
  EXPECT_EQ(network->generated_uids->size(), 8u);
}

// Many elements on one base are numbered in one pass: the counter goes on from where it stopped.
TEST(AssignMissingUids, ManyElementsOfOneBaseAreNumberedInOrder) {
  BalancedNetwork network = new_balanced_network("ids");
  buses_mut(network).push_back(bus(1));
  auto& loads = loads_mut(network);
  constexpr int k_loads = 50000;
  for (int i = 0; i < k_loads; ++i) loads.push_back(fixtures::load(1));
  assign_missing_uids(network);
  ASSERT_EQ(network->loads.size(), static_cast<std::size_t>(k_loads));
  EXPECT_EQ(network->loads[0].uid, uid("bus-1"));
  for (int i = 1; i < k_loads; ++i) ASSERT_EQ(network->loads[i].uid, uid("bus-1-" + std::to_string(i + 1))) << i;
  EXPECT_EQ(network->generated_uids->size(), static_cast<std::size_t>(k_loads) + 1);
  EXPECT_TRUE(std::is_sorted(network->generated_uids->begin(), network->generated_uids->end()));
}

// The rule written out plainly: one element after the other, each base's counter kept in a map,
// every taken uid in a set. The assignment must give the same uids whatever the case: bases that
// repeat, candidates that meet given uids or other bases, long texts.
struct ModelAssignment {
  std::set<std::string> taken;
  std::map<std::string, std::uint64_t> counters;

  std::string next(const std::string& base) {
    std::uint64_t& counter = counters[base];
    if (counter == 0) counter = 1;
    for (;; ++counter) {
      const std::string candidate = counter == 1 ? base : base + "-" + std::to_string(counter);
      if (taken.insert(candidate).second) {
        ++counter;
        return candidate;
      }
    }
  }
};

// Texts around the lengths the assignment orders by without reading them back (sixteen and
// twenty-two symbols, "bus-" counting as one): prefixes of one another, repeated bases numbered
// past those lengths, in byte order in `generated_uids`.
TEST(AssignMissingUids, OrdersTextsAcrossTheirKeyLengths) {
  BalancedNetwork network = new_balanced_network("ids");
  ModelAssignment model;
  std::vector<std::string> expected;
  const std::uint64_t froms[] = {1234567, 12345678, 1234567890, 12345678901};
  const std::uint64_t tos[] = {1, 12, 12345678, 123456789, 1234567890, 12345678901};
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t from : froms) {
      for (std::uint64_t to : tos) {
        branches_mut(network).push_back(fixtures::branch(from, to));
      }
    }
  }
  for (const Branch& branch : network->branches) {
    expected.push_back(model.next(std::to_string(branch.from) + "-" + std::to_string(branch.to)));
  }
  for (std::uint64_t bus_number : {std::uint64_t{1234567890123456}, std::uint64_t{123456789012345678}}) {
    for (int round = 0; round < 3; ++round) {
      loads_mut(network).push_back(fixtures::load(bus_number));
      expected.push_back(model.next("bus-" + std::to_string(bus_number)));
    }
  }
  assign_missing_uids(network);
  std::vector<std::string> got;
  for (const Branch& branch : network->branches) got.push_back(*branch.uid);
  for (const Load& load : network->loads) got.push_back(*load.uid);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(*network->generated_uids, UidSet(model.taken.begin(), model.taken.end()));
  EXPECT_TRUE(std::is_sorted(network->generated_uids->begin(), network->generated_uids->end()));
}

TEST(AssignMissingUids, AgreesWithTheRuleOnGeneratedNetworks) {
  // Small bus numbers make repeats and collisions frequent; huge ones make texts past 16 bytes.
  // Scaled shapes hold thousands of elements, so that long runs of keys are ordered digit by digit
  // rather than only compared.
  struct Shape {
    std::uint64_t largest_bus;
    int given_percent;
    int scale = 1;
  };
  for (const Shape shape : {Shape{6, 0}, Shape{6, 30}, Shape{40, 0}, Shape{40, 10}, Shape{100000, 0},
                            Shape{9'999'999'999'999ULL, 0}, Shape{9'999'999'999'999ULL, 20}, Shape{300, 0, 100},
                            Shape{100000, 0, 200}, Shape{99'999'999, 5, 100}, Shape{9'999'999'999'999ULL, 0, 100}}) {
    for (std::uint32_t seed = 1; seed <= (shape.scale == 1 ? 40u : 4u); ++seed) {
      std::mt19937_64 random(seed * 7919 + shape.largest_bus);
      auto number = [&] { return 1 + random() % shape.largest_bus; };
      std::vector<std::string> given_pool = {"5", "5-2", "bus-3", "bus-3-2", "1-2", "1-2-2", "2-1-3", "x"};
      auto maybe_given = [&]() -> std::optional<std::string> {
        if (static_cast<int>(random() % 100) >= shape.given_percent) return std::nullopt;
        return given_pool[random() % given_pool.size()];
      };
      BalancedNetwork network = new_balanced_network("ids");
      ModelAssignment model;
      for (int i = 0, n = 1 + static_cast<int>(random() % (30 * shape.scale)); i < n; ++i) {
        Bus b = bus(number());
        b.uid = maybe_given();
        buses_mut(network).push_back(b);
      }
      for (int i = 0, n = static_cast<int>(random() % (30 * shape.scale)); i < n; ++i) {
        Load l = fixtures::load(number());
        l.uid = maybe_given();
        loads_mut(network).push_back(l);
      }
      for (int i = 0, n = static_cast<int>(random() % (30 * shape.scale)); i < n; ++i) {
        Branch br = fixtures::branch(number(), number());
        br.uid = maybe_given();
        branches_mut(network).push_back(br);
      }
      for (int i = 0, n = static_cast<int>(random() % (10 * shape.scale)); i < n; ++i) {
        generators_mut(network).push_back(fixtures::generator(number()));
      }
      for (int i = 0, n = static_cast<int>(random() % (5 * shape.scale)); i < n; ++i) {
        transformers_3w_mut(network).push_back(fixtures::transformer(number(), number(), number()));
      }
      // The model: given uids are taken first, then elements are numbered list by list.
      for (const Bus& b : network->buses) {
        if (b.uid) model.taken.insert(*b.uid);
      }
      for (const Load& l : network->loads) {
        if (l.uid) model.taken.insert(*l.uid);
      }
      for (const Branch& br : network->branches) {
        if (br.uid) model.taken.insert(*br.uid);
      }
      std::vector<std::optional<std::string>> expected;
      std::set<std::string> generated;
      auto expect = [&](const std::optional<std::string>& given, const std::string& base) {
        if (given) {
          expected.push_back(given);
          return;
        }
        expected.push_back(model.next(base));
        generated.insert(*expected.back());
      };
      for (const Bus& b : network->buses) expect(b.uid, std::to_string(b.id));
      for (const Load& l : network->loads) expect(l.uid, "bus-" + std::to_string(l.bus));
      for (const Branch& br : network->branches) {
        expect(br.uid, std::to_string(br.from) + "-" + std::to_string(br.to));
      }
      for (const Generator& g : network->generators) expect(g.uid, "bus-" + std::to_string(g.bus));
      for (const Transformer3W& t : network->transformers_3w) {
        expect(t.uid, std::to_string(t.windings[0].bus) + "-" + std::to_string(t.windings[1].bus) + "-" +
                          std::to_string(t.windings[2].bus));
      }

      assign_missing_uids(network);

      std::vector<std::optional<std::string>> got;
      for (const Bus& b : network->buses) got.push_back(b.uid);
      for (const Load& l : network->loads) got.push_back(l.uid);
      for (const Branch& br : network->branches) got.push_back(br.uid);
      for (const Generator& g : network->generators) got.push_back(g.uid);
      for (const Transformer3W& t : network->transformers_3w) got.push_back(t.uid);
      ASSERT_EQ(got, expected) << "largest bus " << shape.largest_bus << ", seed " << seed;
      ASSERT_EQ(*network->generated_uids, UidSet(generated.begin(), generated.end()))
          << "largest bus " << shape.largest_bus << ", seed " << seed;
    }
  }
}

// Networks of a few hundred thousand keys, with repeated bases, agree too: with only texts of up
// to twenty-two symbols the keys are ordered digit by digit through a second buffer, and with some
// texts past that they are ordered in place; past a quarter of a million keys the set is spelled
// from their codes.
TEST(AssignMissingUids, AgreesWithTheRuleOnALargeNetwork) {
  struct Case {
    std::uint64_t branch_base;  // 100'000'000'000 makes branch texts of twenty-five symbols
    int branches;
  };
  for (const Case c : {Case{100'000'000'000, 2000}, Case{1, 40000}}) {
    std::mt19937_64 random(17);
    BalancedNetwork network = new_balanced_network("ids");
    for (int i = 0; i < 140000; ++i) buses_mut(network).push_back(bus(1 + random() % 99'999'999));
    for (int i = 0; i < 140000; ++i) loads_mut(network).push_back(fixtures::load(1 + random() % 50000));
    for (int i = 0; i < c.branches; ++i) {
      branches_mut(network).push_back(fixtures::branch(c.branch_base + random() % 20, c.branch_base + random() % 20));
    }
    ModelAssignment model;
    std::vector<std::string> expected;
    for (const Bus& b : network->buses) expected.push_back(model.next(std::to_string(b.id)));
    for (const Load& l : network->loads) expected.push_back(model.next("bus-" + std::to_string(l.bus)));
    for (const Branch& br : network->branches) {
      expected.push_back(model.next(std::to_string(br.from) + "-" + std::to_string(br.to)));
    }

    assign_missing_uids(network);

    std::vector<std::string> got;
    for (const Bus& b : network->buses) got.push_back(*b.uid);
    for (const Load& l : network->loads) got.push_back(*l.uid);
    for (const Branch& br : network->branches) got.push_back(*br.uid);
    ASSERT_EQ(got, expected) << "branch base " << c.branch_base;
    EXPECT_EQ(*network->generated_uids, UidSet(model.taken.begin(), model.taken.end())) << "branch base " << c.branch_base;
  }
}

}  // namespace
}  // namespace kelvane::tx::uids_tests
