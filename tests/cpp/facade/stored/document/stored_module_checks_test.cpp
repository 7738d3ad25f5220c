// Cross-record checks of a stored module: the records of a balanced network that no writer could
// write so that they read back, refused on both roads of the module document.
#include "facade/stored/document/stored_module_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "facade/stored/document/module_document.h"
#include "support/test_support.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;

// Two buses, a generator at the first and an HVDC link between them.
tx::BalancedNetwork network_with_costs(std::optional<tx::GenCost> generator_cost,
                                       std::optional<tx::GenCost> link_cost) {
  // The buses are numbered 1 and 2, and the generator and the link refer to those numbers, so the
  // costs are the only part that varies between cases.
  tx::BalancedNetwork network = tx::fixtures::network_of({1, 2});
  tx::Generator generator = tx::fixtures::generator(1);
  generator.cost = std::move(generator_cost);
  tx::generators_mut(network).push_back(std::move(generator));
  // The link sets its two ends and its cost and leaves the other fields at their defaults.
  tx::Hvdc link;
  link.from = 1;
  link.to = 2;
  link.cost = std::move(link_cost);
  tx::hvdc_mut(network).push_back(std::move(link));
  return network;
}

// Half of this value plus one is 2^63, or 9223372036854775808. Doubled in 64 bits it wraps to 0.
constexpr std::uint64_t k_huge = std::numeric_limits<std::uint64_t>::max();

// One row of the table: the costs to place on the generator and the link, and the exact message
// expected from both the direct check and the writer.
struct CostCase {
  const char* label;
  std::optional<tx::GenCost> generator;
  std::optional<tx::GenCost> link;
  std::string failure;  // empty: the records pass
};

TEST(StoredModuleChecks, CostsWhoseCoefficientsDisagreeWithNcost) {
  // This ending is common to the failure messages, so each row spells out just the part that
  // varies.
  const std::string rule = " (model 1 takes two values per point, every other model ncost coefficients)";
  // In each cost the first number is the model, the fourth is ncost and the list holds the
  // coefficients. Model 1 with ncost 2 needs 2 * 2 = 4 values, so {0, 0, 100, 2000} passes; with
  // ncost 4 it would need 8 and is refused. In the overflow row a wrapped product of 0 would match
  // the empty list, so the check must not rely on plain doubling.
  const CostCase cases[] = {
      {"no costs", std::nullopt, std::nullopt, ""},
      {"polynomial", tx::GenCost{2, 0, 0, 3, {1, 2, 3}}, tx::GenCost{2, 0, 0, 2, {40, 0}}, ""},
      {"piecewise linear", tx::GenCost{1, 5, 5, 2, {0, 0, 100, 2000}}, std::nullopt, ""},
      {"empty", tx::GenCost{2, 0, 0, 0, {}}, tx::GenCost{7, 0, 0, 0, {}}, ""},
      {"other model takes ncost", tx::GenCost{3, 0, 0, 2, {1, 2}}, std::nullopt, ""},
      {"ncost above the list", tx::GenCost{2, 0, 0, 5, {1, 2, 3}}, std::nullopt,
       "generator 0 cost lists 3 coefficient(s) but states ncost 5 for model 2" + rule},
      {"ncost below the list", tx::GenCost{2, 0, 0, 1, {1, 2}}, std::nullopt,
       "generator 0 cost lists 2 coefficient(s) but states ncost 1 for model 2" + rule},
      {"piecewise linear counted as polynomial", tx::GenCost{1, 0, 0, 4, {0, 0, 100, 2000}}, std::nullopt,
       "generator 0 cost lists 4 coefficient(s) but states ncost 4 for model 1" + rule},
      {"piecewise linear with an odd list", tx::GenCost{1, 0, 0, 1, {0, 0, 1}}, std::nullopt,
       "generator 0 cost lists 3 coefficient(s) but states ncost 1 for model 1" + rule},
      {"twice ncost overflows", tx::GenCost{1, 0, 0, k_huge / 2 + 1, {}}, std::nullopt,
       "generator 0 cost lists 0 coefficient(s) but states ncost 9223372036854775808 for model 1" + rule},
      {"HVDC link", std::nullopt, tx::GenCost{2, 0, 0, 2, {}},
       "HVDC link 0 cost lists 0 coefficient(s) but states ncost 2 for model 2" + rule},
  };
  for (const CostCase& c : cases) {
    const tx::BalancedNetwork network = network_with_costs(c.generator, c.link);
    const std::optional<std::string> failure = check_balanced_network_records(network);
    // EXPECT lets the rest of the case run after a mismatch, and the label tells which row it was.
    EXPECT_EQ(failure.value_or(""), c.failure) << c.label;

    // The writer road refuses the module before a byte is written; the reader road refuses the
    // document (here the consistent one, edited) with the same text.
    const GeneralModule module{ModuleValue(network)};
    const core::Result<std::string> written = write_module_document(module);
    if (c.failure.empty()) {
      ASSERT_OK(written);
      // A passing row must also read back, which shows that the reader accepts the costs the
      // writer let through.
      ASSERT_OK(read_module_document(written.value()));
      continue;
    }
    // The test has to stop if the write succeeded, because the lines below ask for its error.
    ASSERT_FALSE(written.ok()) << c.label;
    EXPECT_EQ(first_code(written.error()), "READ.MODULE.INVALID") << c.label;
    // The writer passes on the message of the check unchanged, so a caller sees the same reason on
    // either path.
    EXPECT_EQ(first_message(written.error()), c.failure) << c.label;
  }
}

TEST(StoredModuleChecks, AnEditedDocumentIsRefusedWhenRead) {
  // The starting document is consistent, with three coefficients and ncost 3, since the writer
  // would refuse to produce the contradictory one directly.
  const GeneralModule module{ModuleValue(network_with_costs(tx::GenCost{2, 0, 0, 3, {1, 2, 3}}, std::nullopt))};
  ASSERT_OK_AND_ASSIGN(std::string text, write_module_document(module));
  // The generator has the one cost in this network, as the link is given none, so the first match
  // is the right place to edit.
  const std::string stated = "\"ncost\": 3";
  const std::size_t at = text.find(stated);
  ASSERT_NE(at, std::string::npos);
  // The edit swaps one digit and the text stays well-formed JSON. The reader therefore gets past
  // parsing and must find the contradiction by comparing the count with the list.
  text.replace(at, stated.size(), "\"ncost\": 4");
  const core::Result<GeneralModule> read = read_module_document(text);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(first_code(read.error()), "READ.MODULE.INVALID");
  EXPECT_EQ(first_message(read.error()),
            "generator 0 cost lists 3 coefficient(s) but states ncost 4 for model 2 (model 1 takes two values per "
            "point, every other model ncost coefficients)");
}

}  // namespace
}  // namespace kelvane::facade
