// Tests of the lag form of a lead-connected transformer.
#include "dist/shared/lead_lag.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::dist {
namespace {

// Checks how the `leadlag` extra of a transformer is classified, and how a lead connection is
// rewritten as the equivalent lag one. The `unit` builder makes transformers from a phase count,
// winding connections and the raw JSON of the extra. The first test maps them to a form; the
// second checks that the rewrite follows that form, changing terminals for a relabelled unit, only
// dropping the extra for a lag unit, and returning nothing for an unplaced one.
Extras leadlag_extras(std::string_view json) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  const core::json::ValueTree parsed = core::json::parse_value_tree(json).value();
  builder.value(parsed.root());
  return Extras(builder.finish());
}

// A unit of `phases` whose windings have the given connections, each on the terminals its
// connection takes for that many phases (a wye's neutral last).
DistTransformer unit(std::uint64_t phases, std::vector<WindingConnection> connections, std::string_view leadlag) {
  DistTransformer transformer;
  transformer.name = "t";
  transformer.phases = phases;
  // The argument is pasted in as JSON, so text needs its own quotes: R"("lead")" is a string,
  // while "1" is a number. `%imag` is there to show that other extras survive the rewrite.
  transformer.extras = leadlag_extras(std::string(R"({"%imag": 0.5, "leadlag": )") + std::string(leadlag) + "}");
  for (WindingConnection conn : connections) {
    DistWinding winding;
    winding.conn = conn;
    std::vector<std::string> labels;
    for (std::uint64_t k = 1; k <= phases; ++k) labels.push_back(std::to_string(k));
    // With one phase even a delta gets the second terminal, since it needs two ends: both windings
    // become {"1", "4"}. With three phases only the wye gets "4".
    if (conn == WindingConnection::wye || phases == 1) labels.push_back("4");
    winding.terminal_map = labels;
    transformer.windings.push_back(winding);
  }
  return transformer;
}

constexpr WindingConnection k_d = WindingConnection::delta;
constexpr WindingConnection k_y = WindingConnection::wye;

TEST(LeadLagTest, FormsByConnectionAndText) {
  struct Case {
    DistTransformer transformer;
    LeadLagForm form;
  };
  DistTransformer plain = unit(3, {k_d, k_y}, "1");
  plain.extras = leadlag_extras(R"({"%imag": 0.5})");
  DistTransformer two_terminal_wye = unit(3, {k_d, k_y}, R"("lead")");
  two_terminal_wye.windings[1].terminal_map = {"1", "2", "3"};
  // Relabelling needs three phases and both a delta and a wye; wye-wye and single-phase units
  // count as lag even when they say lead. Case is ignored, but "le" and "leading" are not taken
  // for "lead", and a number is not accepted.
  const std::vector<Case> cases{
      {plain, LeadLagForm::absent},
      {unit(3, {k_d, k_y}, R"("lead")"), LeadLagForm::relabelled},
      {unit(3, {k_y, k_d}, R"("LEAD")"), LeadLagForm::relabelled},
      {unit(3, {k_d, k_y, k_y}, R"("eu")"), LeadLagForm::relabelled},
      {unit(3, {k_d, k_y}, R"("lag")"), LeadLagForm::lag},
      {unit(3, {k_d, k_y}, R"("Ansi")"), LeadLagForm::lag},
      {unit(3, {k_d, k_y}, R"("")"), LeadLagForm::lag},
      {unit(3, {k_y, k_y}, R"("lead")"), LeadLagForm::lag},
      {unit(1, {k_d, k_y}, R"("lead")"), LeadLagForm::lag},
      {unit(2, {k_d, k_y}, R"("lead")"), LeadLagForm::unplaced},
      {two_terminal_wye, LeadLagForm::unplaced},
      {unit(3, {k_d, k_y}, R"("le")"), LeadLagForm::unplaced},
      {unit(3, {k_d, k_y}, R"("leading")"), LeadLagForm::unplaced},
      {unit(3, {k_d, k_y}, "1"), LeadLagForm::unplaced},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lead_lag_form(cases[i].transformer), cases[i].form) << i;
  }
}

TEST(LeadLagTest, LagFormTakesThePhasesInTheOrderOneThreeTwo) {
  const std::optional<DistTransformer> lead = lag_form_transformer(unit(3, {k_d, k_y}, R"("lead")"));
  ASSERT_TRUE(lead.has_value());
  // Swapping two phases reverses the phase sequence, which turns the sign of the delta-wye shift.
  // Both windings need the same swap, or phases would no longer correspond across the unit; the
  // neutral stays last.
  EXPECT_EQ(lead->windings[0].terminal_map, (StringList{"1", "3", "2"}));
  EXPECT_EQ(lead->windings[1].terminal_map, (StringList{"1", "3", "2", "4"}));
  EXPECT_FALSE(lead->extras.find("leadlag").has_value());
  EXPECT_TRUE(lead->extras.find("%imag").has_value());
  // The lag connection, or a lead that changes nothing, keeps its terminals and loses the extra.
  for (const DistTransformer& same : {unit(3, {k_d, k_y}, R"("lag")"), unit(1, {k_d, k_y}, R"("lead")")}) {
    const std::optional<DistTransformer> written = lag_form_transformer(same);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->windings[1].terminal_map, same.windings[1].terminal_map);
    EXPECT_FALSE(written->extras.find("leadlag").has_value());
  }
  EXPECT_FALSE(lag_form_transformer(unit(2, {k_d, k_y}, R"("lead")")).has_value());
}

}  // namespace
}  // namespace kelvane::dist
