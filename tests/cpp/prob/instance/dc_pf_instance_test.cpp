/*
 * Pins down what building a DC power flow instance does to a balanced network's identities, and
 * when the build refuses. Each fixture network has two buses and one branch and is edited through
 * the mutable accessor before the build.
 */
#include "prob/instance/dc_pf_instance.h"

#include <gtest/gtest.h>

#include "core/validation/registry.h"
#include "support/test_support.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

TEST(DcPfInstance, CompletesIdentitiesOnAPrivateCopy) {
  tx::BalancedNetwork network = tx::fixtures::network_of({1, 2}, {{1, 2}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::buses_mut(network)[0].uid = "first";
  tx::buses_mut(network)[1].uid = "second";
  const tx::BalancedNetwork before = network;
  ASSERT_OK_AND_ASSIGN(DcPfInstance instance, build_dc_pf_instance(network));
  // The branch between buses 1 and 2 arrives without a uid; the build fills in "1-2" and records
  // it in generated_uids.
  EXPECT_EQ(instance.network->branches[0].uid, std::optional<std::string>{"1-2"});
  EXPECT_TRUE(instance.network->generated_uids->contains("1-2"));
  // The caller's network is untouched, and the list without a missing uid is still shared.
  EXPECT_EQ(network, before);
  EXPECT_FALSE(network->branches[0].uid.has_value());
  // Comparing addresses rather than values proves the sharing, since an equal copy would fail
  // here.
  EXPECT_EQ(&instance.network->buses.get(), &network->buses.get());
}

TEST(DcPfInstance, RefusesANetworkWithoutAReferenceBus) {
  for (tx::BusKind kind : {tx::BusKind::pq, tx::BusKind::pv, tx::BusKind::isolated}) {
    tx::BalancedNetwork network = tx::fixtures::network_of({1, 2}, {{1, 2}});
    // Bus 1 keeps its fixture kind, which must not be ref, or the build would succeed.
    tx::buses_mut(network)[1].kind = kind;
    ASSERT_ERROR("BUILD.INSTANCE.NO_REFERENCE_BUS", "the network states no reference (slack) bus",
                 build_dc_pf_instance(network));
  }
  ASSERT_ERROR_CODE("BUILD.INSTANCE.NO_REFERENCE_BUS", build_dc_pf_instance(tx::new_balanced_network("empty")));
  EXPECT_TRUE(core::check_diagnostic_registry(instance_diagnostic_areas()).empty());
}

}  // namespace
}  // namespace kelvane::prob
