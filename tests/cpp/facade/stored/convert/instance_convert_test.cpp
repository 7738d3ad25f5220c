// Stored records of the balanced problem instances and of the AC SCUC instance.
#include "facade/stored/convert/instance_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/convert/envelope_convert.h"
#include "prob/scuc/scuc_inputs.h"
#include "support/test_support.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::facade {
namespace {

namespace fx = tx::fixtures;

// Bus 1 REF with a generator, bus 2 PV, bus 3 PQ with a load; no element uids.
tx::BalancedNetwork three_buses() {
  tx::BalancedNetwork network = fx::network_of({1, 2, 3}, {{1, 2}, {2, 3}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::buses_mut(network)[1].kind = tx::BusKind::pv;
  // With generators at buses 1 and 2, generator quantities have two entries, as in the initial
  // point {10.0, 5.0} further down.
  tx::generators_mut(network) = {fx::generator(1), fx::generator(2)};
  // This load of 10.0 and 1.0 is what gives bus 3 its PQ specification of -10.0 and -1.0 in the AC
  // power flow test.
  tx::loads_mut(network) = {fx::load(3, 10.0, 1.0)};
  return network;
}

// The stored value written as text and read back: the body a document reader would see.
stored::StoredValue written_and_read(const stored::StoredValue& value) {
  core::json::TextWriter writer(core::json::Layout::compact);
  stored::write_stored_value(writer, value);
  // The writer stays in scope until the read is finished, since the reader works on the writer's
  // text.
  core::json::Reader reader(writer.text());
  auto read = stored::read_stored_value_text(reader);
  EXPECT_TRUE(read.ok());
  return std::move(read).value();
}

TEST(InstanceConvert, DcApproximationsAndNetworkIdentities) {
  const tx::BalancedNetwork network = three_buses();
  ASSERT_OK_AND_ASSIGN(prob::DcPfInstance instance, prob::build_dc_pf_instance(network));
  const std::pair<prob::DcApproximation, std::string_view> approximations[] = {
      {prob::DcApproximation::reactance_only, "reactance_only"},
      {prob::DcApproximation::tap_adjusted_reactance, "tap_adjusted_reactance"},
      {prob::DcApproximation::series_susceptance, "series_susceptance"}};
  for (const auto& [approximation, text] : approximations) {
    // The same instance is encoded again in each round with only this member changed, so a
    // difference in the record's text can come only from the approximation.
    instance.approximation = approximation;
    ASSERT_OK_AND_ASSIGN(stored::DcPfInstance record, encode_dc_pf_instance(instance));
    EXPECT_EQ(record.approximation, text);
    // Sharing means the record refers to the same network body as the instance. It is possible
    // here because the builder has already completed the uids, which leaves the encoder nothing to
    // change.
    EXPECT_TRUE(record.network.shares_body_with(instance.network));
    EXPECT_FALSE(record.initial_point.has_value());
  }
  // The builder completed the identities on its own copy; the caller's network has none.
  EXPECT_FALSE(network->buses[0].uid.has_value());
  // The generated uid of a bus is the text of its number, so bus 1 gets "1".
  EXPECT_EQ(instance.network->buses[0].uid, std::optional<std::string>{"1"});
}

TEST(InstanceConvert, AcSpecificationsObjectivesAndSelections) {
  ASSERT_OK_AND_ASSIGN(prob::AcPfInstance pf, prob::build_ac_pf_instance(three_buses()));
  // The builder gives one specification per bus, here reference, PV and PQ. The extra isolated one
  // makes four rows for three buses, which brings in the remaining kind and also shows that
  // encoding does not refuse a row count that decoding would.
  pf.specifications.push_back(prob::IsolatedSpecification{});
  ASSERT_OK_AND_ASSIGN(stored::AcPfInstance pf_record, encode_ac_pf_instance(pf));
  ASSERT_EQ(pf_record.specifications.size(), pf.specifications.size());
  for (std::size_t i = 0; i < pf.specifications.size(); ++i) {
    // Comparing variant indices checks that each row keeps its kind and its place, and it relies
    // on the runtime and stored variants listing their alternatives in the same order.
    EXPECT_EQ(pf_record.specifications[i].index(), pf.specifications[i].index()) << i;
  }
  const auto& reference = std::get<stored::ReferenceSpecification>(pf_record.specifications[0]);
  const auto& pq = std::get<stored::PqSpecification>(pf_record.specifications[2]);
  EXPECT_EQ(reference.vm, std::get<prob::ReferenceSpecification>(pf.specifications[0]).vm);
  // Specifications are net injections, so consumption is negative: the load of 10.0 and 1.0 at bus
  // 3, with no generator there, becomes p = -10.0 and q = -1.0.
  EXPECT_EQ(pq.p, -10.0);
  EXPECT_EQ(pq.q, -1.0);

  ASSERT_OK_AND_ASSIGN(prob::AcOpfInstance opf, prob::build_ac_opf_instance(three_buses()));
  // Two terms are set so that the checks by position below also cover their order.
  opf.objective.terms = {prob::ObjectiveTerm::active_power_dispatch_cost, prob::ObjectiveTerm::network_generator_cost};
  // Each selection value is used once: none here, only for the thermal limits, and all for the
  // generator capability, which is left as the builder set it.
  opf.constraints.voltage_bounds.select = prob::ConstraintSelect::none;
  opf.constraints.thermal_limits.select = prob::ConstraintSelect::only;
  opf.constraints.thermal_limits.identities = {std::move(core::new_component_id("branch", "1-2")).value()};
  ASSERT_OK_AND_ASSIGN(stored::AcOpfInstance opf_record, encode_ac_opf_instance(opf));
  ASSERT_EQ(opf_record.objective.terms.size(), 2u);
  EXPECT_EQ(opf_record.objective.terms[0].term, stored::ObjectiveTermKind::active_power_dispatch_cost);
  EXPECT_EQ(opf_record.objective.terms[1].term, stored::ObjectiveTermKind::network_generator_cost);
  EXPECT_EQ(opf_record.constraints.generator_capability.select, stored::ConstraintSelect::all);
  EXPECT_EQ(opf_record.constraints.voltage_bounds.select, stored::ConstraintSelect::none);
  EXPECT_EQ(opf_record.constraints.thermal_limits.select, stored::ConstraintSelect::only);
  // The record holds identities as plain text in the form that to_string gives, and decoding has
  // to parse that text again.
  EXPECT_EQ(opf_record.constraints.thermal_limits.identities,
            std::vector<std::string>{opf.constraints.thermal_limits.identities[0].to_string()});
}

TEST(InstanceConvert, StoredValuesOfEveryKindReadBack) {
  const tx::BalancedNetwork network = three_buses();
  ASSERT_OK_AND_ASSIGN(prob::DcPfInstance dc_pf, prob::build_dc_pf_instance(network));
  ASSERT_OK_AND_ASSIGN(prob::AcPfInstance ac_pf, prob::build_ac_pf_instance(network));
  ASSERT_OK_AND_ASSIGN(prob::DcOpfInstance dc_opf, prob::build_dc_opf_instance(network));
  ASSERT_OK_AND_ASSIGN(prob::AcOpfInstance ac_opf, prob::build_ac_opf_instance(network));
  // These are the four balanced kinds. The AC SCUC kind makes the same trip through text in its
  // own test below.
  const std::pair<ModuleValue, stored::StoredValueKind> cases[] = {
      {ModuleValue{dc_pf}, stored::StoredValueKind::dc_pf_instance},
      {ModuleValue{ac_pf}, stored::StoredValueKind::ac_pf_instance},
      {ModuleValue{dc_opf}, stored::StoredValueKind::dc_opf_instance},
      {ModuleValue{ac_opf}, stored::StoredValueKind::ac_opf_instance}};
  for (const auto& [value, kind] : cases) {
    ASSERT_OK_AND_ASSIGN(stored::StoredValue stored_value, runtime_to_stored_value(value));
    EXPECT_EQ(stored_value.kind, kind);
    // The kind has to survive as text too, because a reader needs it to choose which body to
    // parse.
    EXPECT_EQ(written_and_read(stored_value).kind, kind);
  }
  ASSERT_OK_AND_ASSIGN(stored::StoredValue read, runtime_to_stored_value(ModuleValue{ac_pf}));
  const stored::StoredValue read_back = written_and_read(read);
  // get_if gives null when the body is of another type, so the pointer is asserted before it is
  // used.
  const auto* record = read_back.get_if<stored::AcPfInstance>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->specifications.size(), ac_pf.specifications.size());
  // A bare network is a valid module value but not an instance, so the answer is an empty
  // optional. The encoding of a module value can use this to tell the two apart.
  EXPECT_FALSE(runtime_instance_to_stored(ModuleValue{network}).has_value());
}

// The AC OPF instance of `three_buses` with an initial point of generator active power.
prob::AcOpfInstance opf_with_initial_point() {
  tx::BalancedNetwork network = three_buses();
  // Uids are completed before either the series or the instance is built, so both start from a
  // network with the same identities and the point fits the instance.
  tx::assign_missing_uids(network);
  // A single time point gives a series with one operating point, taken by front() below. The
  // arrays follow the element order of the network: two generators and three buses. The -0.0 for
  // bus 3 is there to test that the sign of zero is kept.
  auto series = prob::build_balanced_operating_point_series(
      prob::BalancedOperatingPointSeriesBuilder{{tx::TimePoint{"initial", {}}}, {}, network}
          .generator_active_power({10.0, 5.0})
          .bus_voltage_magnitude({1.0, 0.5, -0.0}));
  EXPECT_TRUE(series.ok());
  prob::AcOpfInstance opf = prob::build_ac_opf_instance(network).value();
  return prob::set_ac_opf_initial_point(std::move(opf), series->values->front());
}

TEST(InstanceConvert, InitialPointsAreStoredAndReadBack) {
  const prob::AcOpfInstance opf = opf_with_initial_point();
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue{opf}));
  const auto* record = value.get_if<stored::AcOpfInstance>();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->initial_point.has_value());
  const stored::QuantityCollection& quantities = record->initial_point->quantities;
  // Only the two quantities that were set are stored; nothing is added for those the point does
  // not state.
  ASSERT_EQ(quantities.size(), 2u);
  EXPECT_EQ(quantities.at("generator_active_power").values, (std::vector<double>{10.0, 5.0}));
  // Each quantity carries the uids of its elements beside the values, in network order, which lets
  // decoding check that the values still belong to the right elements.
  EXPECT_EQ(quantities.at("bus_voltage_magnitude").identities, (std::vector<std::string>{"1", "2", "3"}));

  stored::StoredValue read = written_and_read(value);
  ASSERT_OK_AND_ASSIGN(ModuleValue decoded, stored_to_runtime_value(std::move(read)));
  const auto* instance = decoded.get_if<prob::AcOpfInstance>();
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(instance->initial_point.has_value());
  // After decoding, the point and the instance must refer to one network body rather than to two
  // equal ones.
  EXPECT_TRUE(instance->initial_point->network.shares_body_with(instance->network));
  ASSERT_OK_AND_ASSIGN(stored::AcOpfInstance again, encode_ac_opf_instance(*instance));
  // Encoding the decoded instance again and comparing it with the first record covers the whole
  // path: runtime, record, text, record, runtime, record.
  EXPECT_EQ(again.initial_point, record->initial_point);
  // The comparison above cannot see a lost sign, since -0.0 == 0.0 is true, so the sign bit is
  // tested separately.
  EXPECT_TRUE(std::signbit(again.initial_point->quantities.at("bus_voltage_magnitude").values[2]));
}

TEST(InstanceConvert, DecodingRebuildsWithoutCopyingTheNetwork) {
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue{opf_with_initial_point()}));
  // The pointer gives write access to the record inside the value, so the edits below change what
  // is decoded.
  auto* record = std::get_if<stored::AcOpfInstance>(&value.body);
  ASSERT_NE(record, nullptr);
  // This handle is taken before the record is moved into the decoder, because the sharing check
  // afterwards needs something to compare with.
  const tx::BalancedNetwork stored_network = record->network;
  record->objective.terms.clear();
  // A local id may itself contain a slash: `branch/a/b` must come back from to_string as the same
  // text.
  record->constraints.thermal_limits = {stored::ConstraintSelect::only, {"branch/x", "branch/a/b"}};
  ASSERT_OK_AND_ASSIGN(prob::AcOpfInstance instance, decode_ac_opf_instance(std::move(*record)));
  EXPECT_TRUE(instance.network.shares_body_with(stored_network));
  EXPECT_TRUE(instance.objective.terms.empty());  // replaced, not merged with the builder's
  ASSERT_EQ(instance.constraints.thermal_limits.identities.size(), 2u);
  EXPECT_EQ(instance.constraints.thermal_limits.identities[1].to_string(), "branch/a/b");
  // A group that was not edited keeps the selection that was stored for it.
  EXPECT_EQ(instance.constraints.voltage_bounds.select, prob::ConstraintSelect::all);
}

TEST(InstanceConvert, DecodingRefusals) {
  tx::BalancedNetwork network = three_buses();
  tx::assign_missing_uids(network);
  tx::BalancedNetwork no_reference = network;
  // Only the copy loses its reference bus. The original network is still used for the cases that
  // must build.
  tx::buses_mut(no_reference)[0].kind = tx::BusKind::pq;

  // Formula texts are matched whole and exactly; the build comes first.
  for (std::string_view text : {"Series_susceptance", "series_susceptance ", ""}) {
    // The three texts differ by a capital letter, by a trailing space and by being empty, and each
    // is quoted unchanged in the message.
    ASSERT_ERROR("READ.MODULE.INVALID", "unknown branch susceptance formula `" + std::string(text) + "`",
                 decode_dc_pf_instance(stored::DcPfInstance{network, std::string(text), std::nullopt}));
  }
  // Both the network and the text "x" would be refused here, and the error names the network,
  // which proves the order of the two checks.
  ASSERT_ERROR("READ.MODULE.INVALID", "BUILD.INSTANCE.NO_REFERENCE_BUS: the network states no reference (slack) bus",
               decode_dc_pf_instance(stored::DcPfInstance{no_reference, "x", std::nullopt}));
  ASSERT_OK_AND_ASSIGN(prob::DcPfInstance dc, decode_dc_pf_instance(stored::DcPfInstance{network, "reactance_only", {}}));
  EXPECT_EQ(dc.approximation, prob::DcApproximation::reactance_only);
  EXPECT_EQ(dc.specifications.size(), 3u);  // derived again from the network

  // AC power flow: one specification per bus, one reference at least; two references are fine.
  const std::vector<stored::AcBusSpecification> two = {stored::ReferenceSpecification{1.0, 0.0},
                                                       stored::PqSpecification{0.0, 0.0}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "BUILD.INSTANCE.SHAPE_MISMATCH: AC power flow specifications carry 2 rows; the network has 3 buses",
               decode_ac_pf_instance(stored::AcPfInstance{network, two, std::nullopt}));
  // Three rows match the three buses, so the row count passes and the missing reference is what
  // gets refused.
  const std::vector<stored::AcBusSpecification> no_ref(3, stored::IsolatedSpecification{});
  ASSERT_ERROR("READ.MODULE.INVALID",
               "BUILD.INSTANCE.NO_REFERENCE_BUS: the AC power flow specifications state no reference (slack) bus",
               decode_ac_pf_instance(stored::AcPfInstance{network, no_ref, std::nullopt}));
  // The second reference has the angle 0.1 so that the check below can tell it from the first.
  const std::vector<stored::AcBusSpecification> two_refs = {stored::ReferenceSpecification{1.0, 0.0},
                                                            stored::ReferenceSpecification{1.0, 0.1},
                                                            stored::PqSpecification{-1.0, 0.5}};
  ASSERT_OK_AND_ASSIGN(prob::AcPfInstance pf, decode_ac_pf_instance(stored::AcPfInstance{network, two_refs, {}}));
  // The network marks bus 2 as PV, yet its specification is the stored reference: for AC power
  // flow the stored rows replace those the builder derives.
  EXPECT_EQ(pf.specifications[1], (prob::AcBusSpecification{prob::ReferenceSpecification{1.0, 0.1}}));

  // The initial point's refusal comes as the point conversion gives it, not wrapped again.
  stored::StoredOperatingPointAssignment point;
  // All three identities exist in the network, but the first two are swapped. Position 0 holds `2`
  // where the network has `1`, so the order is checked and the values are not rearranged to fit.
  point.quantities["bus_voltage_magnitude"] = stored::StoredQuantity{{"2", "1", "3"}, {1.0, 1.0, 1.0}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "quantity `bus_voltage_magnitude` identity 0 is `2`; the network resolves `1` at that position",
               decode_dc_pf_instance(stored::DcPfInstance{network, "series_susceptance", point}));

  // An identity of a selection that names no component type.
  ASSERT_OK_AND_ASSIGN(stored::AcOpfInstance opf, encode_ac_opf_instance(prob::build_ac_opf_instance(network).value()));
  // Without a slash the text cannot be split into a component type and a local id.
  opf.constraints.angle_bounds = {stored::ConstraintSelect::only, {"branch"}};
  ASSERT_ERROR("READ.MODULE.INVALID",
               "constraint selection identity `branch` is not of the form `{component type}/{local id}`",
               decode_ac_opf_instance(std::move(opf)));
}

TEST(InstanceConvert, AcScucInstancesShareTheNetworkAndCopyTheInputs) {
  // Encoding completes the uids on a copy: the runtime instance keeps its network unchanged.
  prob::ScucInputs horizon;
  // Two intervals and no devices are enough for a valid instance, which keeps this part about the
  // uids only.
  horizon.interval_durations = {1.0, 0.5};
  ASSERT_OK_AND_ASSIGN(prob::AcScucInstance bare, prob::build_ac_scuc_instance(three_buses(), horizon));
  // This encoder returns the record directly, whereas the other instance encoders return a result
  // that has to be checked.
  const stored::AcScucInstance bare_record = encode_ac_scuc_instance(bare);
  EXPECT_FALSE(bare.network->buses[0].uid.has_value());
  EXPECT_EQ(bare_record.network->buses[0].uid, std::optional<std::string>{"1"});
  EXPECT_EQ(bare_record.inputs.interval_durations, horizon.interval_durations);

  tx::BalancedNetwork network = three_buses();
  tx::assign_missing_uids(network);
  // The argument 3 is the number of intervals, so each device has three periods. The last case of
  // this test depends on that number.
  ASSERT_OK_AND_ASSIGN(prob::AcScucInstance instance,
                       prob::build_ac_scuc_instance(network, prob::testing::inputs_over(network, 3)));
  const stored::AcScucInstance record = encode_ac_scuc_instance(instance);
  // The uids were already assigned, so encoding has nothing to complete and can share the body,
  // unlike the bare instance above, which needed a copy.
  EXPECT_TRUE(record.network.shares_body_with(instance.network));
  ASSERT_EQ(record.inputs.devices.size(), 2u);
  EXPECT_EQ(record.inputs.devices[1].id, instance.inputs.devices[1].id);
  EXPECT_EQ(record.inputs.contingencies.size(), 2u);

  // The module value, written and read back, decodes to an instance over the same network body.
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue{instance}));
  EXPECT_EQ(value.kind, stored::StoredValueKind::ac_scuc_instance);
  ASSERT_OK_AND_ASSIGN(ModuleValue decoded, stored_to_runtime_value(written_and_read(value)));
  EXPECT_EQ(decoded.kind(), ModuleValueKind::ac_scuc_instance);
  EXPECT_EQ(type_name(decoded), "kelvane.AcScucInstance");
  const auto* read = decoded.get_if<prob::AcScucInstance>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->inputs.devices.size(), 2u);
  EXPECT_EQ(read->inputs.devices[0].periods.size(), 3u);
  // The addresses are compared, not the contents: the function must return the network held inside
  // the decoded instance, not another equal handle.
  EXPECT_EQ(balanced_calculation_network(decoded), &read->network);
  // Decoding the record directly, without going through text, keeps the link to the original body.
  // The record is passed as a copy because the refusals below still start from it.
  ASSERT_OK_AND_ASSIGN(prob::AcScucInstance again, decode_ac_scuc_instance(record));
  EXPECT_TRUE(again.network.shares_body_with(instance.network));

  // The instance's refusals come as READ.MODULE.INVALID with the refused rule at the head.
  stored::AcScucInstance no_horizon = record;
  // The rest of the record stays valid, so the empty horizon is the only thing changed.
  no_horizon.inputs.interval_durations.clear();
  ASSERT_ERROR("READ.MODULE.INVALID",
               "BUILD.INSTANCE.SHAPE_MISMATCH: the AC SCUC horizon must contain positive finite interval durations",
               decode_ac_scuc_instance(std::move(no_horizon)));
  stored::AcScucInstance short_device = record;
  // Removing one of three periods leaves the device with 2 against a horizon of 3, the two numbers
  // quoted in the message.
  short_device.inputs.devices[0].periods.pop_back();
  ASSERT_ERROR("READ.MODULE.INVALID",
               "BUILD.INSTANCE.SHAPE_MISMATCH: device " + record.inputs.devices[0].id.to_string() +
                   " has 2 intervals; expected 3",
               decode_ac_scuc_instance(std::move(short_device)));
}

}  // namespace
}  // namespace kelvane::facade
