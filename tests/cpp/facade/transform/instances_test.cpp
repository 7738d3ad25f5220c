// Instance transforms of balanced network modules and the history id they record.
#include "facade/transform/instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facade/support/module_fixtures.h"
#include "support/test_support.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::facade::instances_tests {
namespace {

using namespace testing;
namespace fx = tx::fixtures;

using Transform = core::Result<GeneralModule> (*)(const GeneralModule&);

// The name serves three checks: it is the recorded history id, the recorded operation name and the
// start of the wrong-kind message.
struct TransformCase {
  std::string_view name;
  Transform transform;
  std::string_view output_type;
};

const TransformCase k_transforms[] = {
    {"to_dc_pf_instance", &to_dc_pf_instance, "kelvane.DcPfInstance"},
    {"to_ac_pf_instance", &to_ac_pf_instance, "kelvane.AcPfInstance"},
    {"to_dc_opf_instance", &to_dc_opf_instance, "kelvane.DcOpfInstance"},
    {"to_ac_opf_instance", &to_ac_opf_instance, "kelvane.AcOpfInstance"},
};

// Bus 1 REF with a generator, bus 2 PQ with a load.
tx::BalancedNetwork two_buses() {
  // Two buses joined by one branch.
  tx::BalancedNetwork network = fx::network_of({1, 2}, {{1, 2}});
  // The instance builders need a reference bus; HistoryBoundAndBuilderErrors turns this one back
  // to PQ to provoke their error.
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::generators_mut(network) = {fx::generator(1)};
  tx::loads_mut(network) = {fx::load(2, 10.0, 1.0)};
  // Runs after the generator and load lists are replaced, so that their new elements are covered
  // as well.
  tx::assign_missing_uids(network);
  return network;
}

GeneralModule instances_network_module(std::vector<std::string> history_ids) {
  GeneralModule module{ModuleValue{two_buses()}};
  EXPECT_TRUE(insert_module_extension(module, "org.ext", text_tree("v")).ok());
  for (std::string& id : history_ids) EXPECT_TRUE(insert_history_entry(module, history_entry(std::move(id))).ok());
  return module;
}

// Builds bare entries outside a module, because choose_history_id needs only the list to search.
std::vector<HistoryEntry> instances_entries(std::vector<std::string> ids) {
  std::vector<HistoryEntry> out;
  for (std::string& id : ids) out.push_back(history_entry(std::move(id)));
  return out;
}

TEST(ChooseHistoryId, NameOrFirstFreeNumberedName) {
  struct Case {
    std::vector<std::string> taken;
    std::string expected;
  };
  // The plain name wins whenever it is free, even if t-2 is taken. Otherwise numbers are tried
  // from 2 upwards and the first gap is used: with t and t-3 taken the result is t-2, and with t,
  // t-2, t-3 and t-10 taken it is t-4, whatever order the entries stand in.
  const Case cases[] = {
      {{}, "t"},
      {{"other", "apply-updates"}, "t"},
      {{"t"}, "t-2"},
      {{"t", "t-2"}, "t-3"},
      {{"t-2"}, "t"},
      {{"t", "t-3"}, "t-2"},
      {{"t", "t-2", "t-10", "t-3"}, "t-4"},
      {{"T"}, "t"},  // byte for byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_history_id(instances_entries(c.taken), "t"), c.expected) << c.expected;
  }
}

TEST(InstanceTransforms, DeriveOneEntryAndShareTheNetwork) {
  // The id parse clashes with none of the transform names, so each transform can record its own
  // name without a number.
  const GeneralModule module = instances_network_module({"parse"});
  for (const TransformCase& c : k_transforms) {
    ASSERT_OK_AND_ASSIGN(GeneralModule derived, c.transform(module));
    EXPECT_EQ(type_name(derived.value()), c.output_type);
    const auto& history = derived.envelope().history();
    ASSERT_EQ(history.size(), 2u) << c.name;
    EXPECT_EQ(history.back().id.text(), c.name);
    EXPECT_EQ(history.back().kind, HistoryKind::transform);
    EXPECT_EQ(history.back().name, c.name);
    EXPECT_EQ(history.back().input_type, "kelvane.BalancedNetwork");
    EXPECT_EQ(history.back().output_type, c.output_type);
    EXPECT_TRUE(history.back().parameters.empty());
    EXPECT_EQ(derived.envelope().extensions(), module.envelope().extensions());
    EXPECT_TRUE(derived.envelope().history_ids().contains(c.name));
    const tx::BalancedNetwork* network = balanced_calculation_network(derived.value());
    ASSERT_NE(network, nullptr);
    // Checks for the same underlying body rather than an equal one, so a transform that made a
    // deep copy of the network would fail here.
    EXPECT_TRUE(network->shares_body_with(*module.value().get_if<tx::BalancedNetwork>())) << c.name;
    // The input keeps its single entry.
    EXPECT_EQ(module.envelope().history().size(), 1u);

    // Once converted, the same transform copies the module whole.
    ASSERT_OK_AND_ASSIGN(GeneralModule again, c.transform(derived));
    // An equal history means no second entry was added; a repeated conversion would otherwise have
    // shown up as a third entry.
    EXPECT_EQ(again.envelope().history(), derived.envelope().history());
    EXPECT_EQ(type_name(again.value()), c.output_type);
  }
}

TEST(InstanceTransforms, RefuseOtherKinds) {
  const GeneralModule sets{ModuleValue{tx::ContingencySet{}}};
  // An instance is refused as input too, unless it is already of the kind the transform produces.
  ASSERT_OK_AND_ASSIGN(GeneralModule dc, to_dc_pf_instance(instances_network_module({})));
  for (const TransformCase& c : k_transforms) {
    ASSERT_ERROR("REQUEST.MODULE.WRONG_MODEL_KIND",
                 std::string(c.name) + " requires kelvane.BalancedNetwork; the module contains kelvane.ContingencySet",
                 c.transform(sets));
    // to_dc_pf_instance copies a module that already holds its own output type instead of refusing
    // it, so this row has no error to expect; the other three do.
    if (c.output_type == "kelvane.DcPfInstance") continue;
    ASSERT_ERROR("REQUEST.MODULE.WRONG_MODEL_KIND",
                 std::string(c.name) + " requires kelvane.BalancedNetwork; the module contains kelvane.DcPfInstance",
                 c.transform(dc));
  }
}

TEST(InstanceTransforms, HistoryBoundAndBuilderErrors) {
  std::vector<std::string> ids;
  // One entry below the limit of 65536, so the first transform still fits and fills its result to
  // the last place.
  for (int i = 0; i < 65535; ++i) ids.push_back("e" + std::to_string(i));
  GeneralModule module = instances_network_module(ids);
  ASSERT_OK_AND_ASSIGN(GeneralModule full, to_ac_opf_instance(module));
  EXPECT_EQ(full.envelope().history().size(), 65536u);
  // The transform above left `module` at 65535 entries, so this insertion fills it. It also takes
  // the id to_ac_pf_instance, yet the error expected next is the size limit, not a duplicate id.
  ASSERT_OK(insert_history_entry(module, history_entry("to_ac_pf_instance")));
  ASSERT_ERROR("REQUEST.RECORD.TOO_LARGE", "the module already holds the maximum 65536 history entries",
               to_ac_pf_instance(module));

  // A builder's error comes first, unchanged.
  tx::buses_mut(*module.value().get_if<tx::BalancedNetwork>())[0].kind = tx::BusKind::pq;
  // The history is still full here, so both conditions for an error hold in each row, and the
  // missing reference bus must be the one reported.
  for (const TransformCase& c : k_transforms) {
    ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", "the network states no reference (slack) bus",
                 c.transform(module));
  }
  EXPECT_EQ(module.envelope().history().size(), 65536u);
}

}  // namespace
}  // namespace kelvane::facade::instances_tests
