// LinDist3Flow instances to their stored records and back: the base shared and rebuilt, the
// options kept, and the fixed-dispatch rule of the power-flow kind.
#include "facade/stored/convert/lindist3flow_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "facade/stored/convert/envelope_convert.h"
#include "prob/lindist/feeder.h"
#include "prob/lindist/instance.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

namespace ft = prob::testing;

// The radial feeder with a generator of fixed dispatch at b1.
dist::MulticonductorNetworkTables feeder_with_generator() {
  dist::MulticonductorNetworkTables tables = ft::radial_feeder();
  tables.generators = {ft::generator("g1", "b1")};
  return tables;
}

// Builds a formulation from plain tables by way of base_of. A refusal is reported with its error
// text before value() is taken, so a failing fixture shows its cause.
prob::LinDist3FlowOpfInstance built(dist::MulticonductorNetworkTables tables, prob::LinDist3FlowBuildOptions options = {}) {
  core::Result<prob::LinDist3FlowOpfInstance> instance =
      prob::build_lindist3flow_instance(ft::base_of(std::move(tables)), options);
  EXPECT_TRUE(instance.ok()) << kelvane::testing::describe_error(instance.error());
  return std::move(instance).value();
}

TEST(LinDist3FlowConvert, StoredAndRebuiltOnTheSameNetwork) {
  prob::LinDist3FlowBuildOptions options;
  // The policy is set by hand so that it can be followed into the record and back out of it.
  options.reference_policy = prob::ReferencePolicy::source_propagated;
  const prob::LinDist3FlowOpfInstance instance = built(feeder_with_generator(), options);

  ASSERT_OK_AND_ASSIGN(StoredLinDist3FlowOpfInstance record, encode_lindist3flow_opf_instance(instance));
  // The record must refer to the same network record as the instance, so encoding a large feeder
  // does not duplicate it.
  EXPECT_TRUE(record.base.network.shares_record_with(instance.base.network));
  EXPECT_EQ(record.options.reference_policy, prob::ReferencePolicy::source_propagated);
  EXPECT_FALSE(record.base.initial_point.has_value());

  // The handle is kept aside because the next step moves the record away, and the sharing check
  // needs it.
  const dist::MulticonductorNetwork stored_network = record.base.network;
  ASSERT_OK_AND_ASSIGN(prob::LinDist3FlowOpfInstance again, decode_lindist3flow_opf_instance(std::move(record)));
  EXPECT_TRUE(again.base.network.shares_record_with(stored_network));  // handed on, never copied
  EXPECT_EQ(again.options.reference_policy, prob::ReferencePolicy::source_propagated);
  // The assessment is compared by its counts of findings and conductors, which must match those of
  // the instance built at first.
  EXPECT_EQ(again.assessment.findings.size(), instance.assessment.findings.size());
  ASSERT_TRUE(again.assessment.topology.has_value());
  EXPECT_EQ(again.assessment.topology->conductors.size(), instance.assessment.topology->conductors.size());
}

TEST(LinDist3FlowConvert, ThePowerFlowRule) {
  using prob::ConstraintSelect;
  // These selections carry no identities, since only the select value matters to the rule tested
  // here. An empty `only` still counts as different from `none`: it is refused for conductor
  // limits, where `none` passes.
  const prob::ConstraintSelection all{ConstraintSelect::all, {}};
  const prob::ConstraintSelection none{ConstraintSelect::none, {}};
  const prob::ConstraintSelection only{ConstraintSelect::only, {}};
  const std::string shape =
      "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED: a fixed-dispatch formulation must have no objective, enforce every "
      "generator's fixed capability bounds, and monitor rather than enforce conductor limits";
  struct Case {
    std::string_view label;
    bool objective;
    prob::ConstraintSelection terminal_voltage_bounds, conductor_limits, generator_capability;
    std::string refusal;  // empty: read back as a power-flow instance
  };
  // The first three rows differ only in the voltage bounds, which the rule leaves free. Each later
  // row changes one member of the first row, so its refusal can be traced to that member.
  // Conductor limits must be exactly none and generator capability exactly all, with no objective.
  const Case cases[] = {
      {"fixed dispatch", false, all, none, all, ""},
      {"voltage bounds of none", false, none, none, all, ""},
      {"voltage bounds of some", false, only, none, all, ""},
      {"an objective", true, all, none, all, shape},
      {"conductor limits enforced", false, all, all, all, shape},
      {"conductor limits of some", false, all, only, all, shape},
      {"no generator capability", false, all, none, none, shape},
      {"capability of some", false, all, none, only, shape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    prob::McAcOpfInstance base = ft::base_of(feeder_with_generator());
    // Otherwise the objective stays as base_of gives it, which the accepted rows show to meet the
    // rule.
    if (c.objective) base.objective.terms = {prob::ObjectiveTerm::active_power_dispatch_cost};
    // The members are set by position: voltage bounds, conductor limits, generator capability. All
    // three have the same type, so a swapped pair would still compile.
    base.constraints = {c.terminal_voltage_bounds, c.conductor_limits, c.generator_capability};
    ASSERT_OK_AND_ASSIGN(prob::LinDist3FlowOpfInstance formulation,
                         prob::build_lindist3flow_instance(std::move(base), {}));
    ASSERT_OK_AND_ASSIGN(StoredLinDist3FlowOpfInstance record, encode_lindist3flow_opf_instance(formulation));
    // The same formulation always stands as an OPF instance.
    ASSERT_OK(decode_lindist3flow_opf_instance(record));
    // The power-flow record wraps the OPF record, hence the braces. The record is moved only here,
    // after the OPF decoding above has worked on its own copy.
    core::Result<prob::LinDist3FlowPfInstance> pf = decode_lindist3flow_pf_instance({std::move(record)});
    if (c.refusal.empty()) {
      ASSERT_OK(pf);
      // The accepted selection is carried over as stored, not reset to one fixed value.
      EXPECT_EQ(pf->formulation.base.constraints.terminal_voltage_bounds.select, c.terminal_voltage_bounds.select);
    } else {
      ASSERT_FALSE(pf.ok());
      EXPECT_EQ(kelvane::testing::first_code(pf.error()), "READ.MODULE.INVALID");
      EXPECT_EQ(kelvane::testing::first_message(pf.error()), c.refusal);
    }
  }
}

TEST(LinDist3FlowConvert, GeneratorsOfAPowerFlowMustBeFixed) {
  dist::MulticonductorNetworkTables ranged = feeder_with_generator();
  // The bounds of 0.0 and 10.0 on each of the three channels leave the dispatch open. Equal bounds
  // would count as fixed.
  ranged.generators[0].p_min = dist::FloatList{0.0, 0.0, 0.0};
  ranged.generators[0].p_max = dist::FloatList{10.0, 10.0, 10.0};
  prob::McAcOpfInstance base = ft::base_of(std::move(ranged));
  // With the conductor limits turned off, the base meets the shape rule of the previous test, so
  // the refusal can come only from the generator.
  base.constraints.conductor_limits = {prob::ConstraintSelect::none, {}};
  // Building and encoding as an OPF succeed with ranged generators; fixed dispatch is demanded
  // only when the record is read as a power flow.
  ASSERT_OK_AND_ASSIGN(prob::LinDist3FlowOpfInstance formulation, prob::build_lindist3flow_instance(std::move(base), {}));
  ASSERT_OK_AND_ASSIGN(StoredLinDist3FlowOpfInstance record, encode_lindist3flow_opf_instance(formulation));
  core::Result<prob::LinDist3FlowPfInstance> pf = decode_lindist3flow_pf_instance({std::move(record)});
  ASSERT_FALSE(pf.ok());
  EXPECT_EQ(kelvane::testing::first_code(pf.error()), "READ.MODULE.INVALID");
  EXPECT_EQ(kelvane::testing::first_message(pf.error()),
            "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED: generator `g1` must state finite nominal P/Q or equal "
            "per-channel lower and upper bounds");
}

TEST(LinDist3FlowConvert, BuilderRefusalsComeAsInvalidDocuments) {
  dist::MulticonductorNetworkTables sourceless = ft::radial_feeder();
  const prob::LinDist3FlowOpfInstance instance = built(ft::radial_feeder());
  ASSERT_OK_AND_ASSIGN(StoredLinDist3FlowOpfInstance record, encode_lindist3flow_opf_instance(instance));

  // Work on a copy, because the original record is needed again for the second refusal.
  StoredLinDist3FlowOpfInstance explicit_reference = record;
  // The record holds no initial point, and the explicit policy takes its reference voltages from
  // one, so changing the policy alone makes the rebuild fail.
  explicit_reference.options.reference_policy = prob::ReferencePolicy::explicit_reference;
  core::Result<prob::LinDist3FlowOpfInstance> refused = decode_lindist3flow_opf_instance(std::move(explicit_reference));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(kelvane::testing::first_code(refused.error()), "READ.MODULE.INVALID");
  EXPECT_EQ(kelvane::testing::first_message(refused.error()),
            "BUILD.LINDIST3FLOW.REFERENCE_INVALID: the explicit reference policy requires a voltage initial point");

  // Without a source the feeder has nothing to anchor its voltages. The tables are turned into a
  // new network and put into a record that was valid until then, so decoding must run the
  // builder's checks again rather than rely on the earlier build.
  sourceless.sources.clear();
  record.base.network = dist::MulticonductorNetwork(std::move(sourceless));
  refused = decode_lindist3flow_opf_instance(std::move(record));
  ASSERT_FALSE(refused.ok());
  // The code is the general one for an unreadable module, as in the first refusal, while the
  // builder's own code opens the message.
  EXPECT_EQ(kelvane::testing::first_code(refused.error()), "READ.MODULE.INVALID");
  EXPECT_EQ(kelvane::testing::first_message(refused.error()),
            "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to anchor the "
            "calculation");
}

}  // namespace
}  // namespace kelvane::facade
