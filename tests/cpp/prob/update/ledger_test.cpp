/*
 * Feeds assignments to the ledger that guards a batch of updates and checks what it refuses and
 * what it reports. A second assignment with the same key is refused even when the first changed
 * nothing, while the report lists just the accepted assignments that changed a value. Keys are
 * either component, field and terminal, or position and field. The rows of a table share one
 * ledger, so their order is part of the test.
 */
#include "prob/update/ledger.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelvane::prob {
namespace {

// The result is dereferenced without a check, so the type and local id passed in must form a valid
// component id.
ComponentId ledger_id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// One call to the ledger and its expected outcome. The caller states whether the value changed and
// whether the field bears on connectivity; the ledger does not work these out.
struct Assignment {
  const char* type;
  const char* local;
  UpdateField field;
  std::optional<std::string> terminal;
  bool changed;
  bool connectivity;
  const char* refusal;  // nullptr when accepted
};

TEST(UpdateChangeLedger, RefusesOnlyTheSameFieldOfTheSameElementAndTerminal) {
  // A missing terminal is a key of its own, so L1 without a terminal, with "1" and with "2" are
  // three separate assignments. Load L with terminal "1" must not be taken for load L1.
  const Assignment table[] = {
      {"load", "L1", UpdateField::load_active_power, std::nullopt, false, false, nullptr},
      // Unchanged, yet it blocks the second assignment.
      {"load", "L1", UpdateField::load_active_power, std::nullopt, true, false,
       "the batch assigns load/L1 LoadActivePower more than once"},
      {"load", "L1", UpdateField::load_active_power, "1", true, false, nullptr},
      {"load", "L1", UpdateField::load_active_power, "2", false, false, nullptr},
      {"load", "L1", UpdateField::load_active_power, "2", true, false,
       "the batch assigns load/L1 LoadActivePower more than once"},
      {"load", "L1", UpdateField::load_reactive_power, std::nullopt, true, false, nullptr},
      {"load", "L2", UpdateField::load_active_power, std::nullopt, true, false, nullptr},
      // Parts that concatenate alike stay apart.
      {"load", "L", UpdateField::load_active_power, "1", false, false, nullptr},
      {"branch", "B", UpdateField::branch_in_service, std::nullopt, false, true, nullptr},
      {"switch", "S", UpdateField::switch_closed, std::nullopt, true, true, nullptr},
      {"switch", "S", UpdateField::switch_closed, std::nullopt, false, true,
       "the batch assigns switch/S SwitchClosed more than once"},
  };
  UpdateChangeLedger ledger;
  for (const Assignment& row : table) {
    SCOPED_TRACE(std::string{row.type} + "/" + row.local);
    auto result = record_update_change(ledger, ledger_id(row.type, row.local), row.field, row.terminal, row.changed,
                                       row.connectivity);
    if (row.refusal == nullptr) {
      EXPECT_OK(result);
    } else {
      ASSERT_ERROR("VALIDATE.UPDATE.DUPLICATE_FIELD", row.refusal, result);
    }
  }
  // Taking the report consumes the ledger, hence the move, so this has to follow the last
  // assignment.
  const UpdateReport report = std::move(ledger).into_report();
  std::vector<std::string> recorded;
  for (const UpdateChange& change : report.changes) {
    recorded.push_back(change.component_id.to_string() + " " + std::string{update_field_name(change.field)} + " " +
                       change.terminal.value_or("-"));
  }
  // Four entries remain, in the order they were accepted. Refused rows leave no entry even when
  // marked as changed, and neither do accepted rows without a change.
  EXPECT_EQ(recorded, (std::vector<std::string>{"load/L1 LoadActivePower 1", "load/L1 LoadReactivePower -",
                                                "load/L2 LoadActivePower -", "switch/S SwitchClosed -"}));
  // The switch row sets this, being accepted, changed and relevant to connectivity at once. The
  // branch row is relevant but unchanged.
  EXPECT_TRUE(report.connectivity_changed);
}

// Assignments keyed by position: one field of one position once; positions in any order.
TEST(UpdateChangeLedger, PositionedAssignments) {
  // Position and field form the key here; the local id serves the message and the report.
  struct Row {
    std::size_t position;
    const char* local;
    UpdateField field;
    bool changed;
    bool connectivity;
    const char* refusal;  // nullptr when accepted
  };
  const Row table[] = {
      {700, "L700", UpdateField::load_active_power, true, false, nullptr},
      {3, "L3", UpdateField::load_active_power, false, false, nullptr},
      // Unchanged, yet it blocks the second assignment.
      {3, "L3", UpdateField::load_active_power, true, false, "the batch assigns load/L3 LoadActivePower more than once"},
      {3, "L3", UpdateField::load_reactive_power, true, false, nullptr},
      {0, "L0", UpdateField::load_reactive_power, false, false, nullptr},
      {700, "L700", UpdateField::load_active_power, false, false,
       "the batch assigns load/L700 LoadActivePower more than once"},
      {3, "B3", UpdateField::branch_in_service, true, true, nullptr},
      {3, "B3", UpdateField::switch_closed, false, true, nullptr},
      {3, "B3", UpdateField::branch_in_service, false, false, "the batch assigns load/B3 BranchInService more than once"},
  };
  UpdateChangeLedger ledger;
  // The reservation is for nine assignments, yet position 700 must still work: it is a hint about
  // quantity, not a bound on positions.
  ledger.reserve(std::size(table));
  for (const Row& row : table) {
    SCOPED_TRACE(row.local);
    // The component type is fixed to load, which is why the refusal for B3 reads load/B3. L3 and
    // B3 share position 3 without conflict because their fields differ.
    auto result = ledger.record_at(row.position, ledger_id("load", row.local), row.field, row.changed, row.connectivity);
    if (row.refusal == nullptr) {
      EXPECT_OK(result);
    } else {
      ASSERT_ERROR("VALIDATE.UPDATE.DUPLICATE_FIELD", row.refusal, result);
    }
  }
  const UpdateReport report = std::move(ledger).into_report();
  std::vector<std::string> recorded;
  for (const UpdateChange& change : report.changes) {
    EXPECT_FALSE(change.terminal);
    recorded.push_back(change.component_id.to_string() + " " + std::string{update_field_name(change.field)});
  }
  // Position 700 comes before 3, so the report keeps the order of recording and does not sort by
  // position.
  EXPECT_EQ(recorded, (std::vector<std::string>{"load/L700 LoadActivePower", "load/L3 LoadReactivePower",
                                                "load/B3 BranchInService"}));
  EXPECT_TRUE(report.connectivity_changed);
}

// The flag needs a change and connectivity relevance in the same assignment. Two entries here are
// relevant but unchanged and the third is changed but not relevant, so together they must not
// raise it.
TEST(UpdateChangeLedger, ConnectivityStaysFalseWhenNothingChanged) {
  UpdateChangeLedger ledger;
  ASSERT_OK(ledger.record(ledger_id("branch", "B"), UpdateField::branch_in_service, std::nullopt, false, true));
  ASSERT_OK(ledger.record(ledger_id("generator", "G"), UpdateField::generator_in_service, std::nullopt, false, true));
  ASSERT_OK(ledger.record(ledger_id("generator", "G"), UpdateField::generator_active_power, std::nullopt, true, false));
  EXPECT_FALSE(ledger.connectivity_changed());
  EXPECT_EQ(ledger.changes().size(), 1u);
}

// These spellings appear in the duplicate refusals, so renaming one alters message text.
TEST(UpdateChangeLedger, FieldNames) {
  EXPECT_EQ(update_field_name(UpdateField::load_active_power), "LoadActivePower");
  EXPECT_EQ(update_field_name(UpdateField::generator_voltage_magnitude), "GeneratorVoltageMagnitude");
  EXPECT_EQ(update_field_name(UpdateField::transformer_phase_shift), "TransformerPhaseShift");
  EXPECT_EQ(update_field_name(UpdateField::switch_closed), "SwitchClosed");
}

}  // namespace
}  // namespace kelvane::prob
