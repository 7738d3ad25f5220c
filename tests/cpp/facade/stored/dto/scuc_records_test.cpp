// The stored form of the problem layer's AC SCUC records: identities are component ids on both
// reading roads.
#include "facade/stored/dto/scuc_records.h"

#include <gtest/gtest.h>

#include "facade/stored/dto/record_test_support.h"

namespace kelvane::facade::scuc_records_tests {
namespace {

using testing::rewrite_compact;
using testing::rewrite_compact_held;

TEST(StoredScucRecords, IdentitiesAreComponentIdsOnBothRoads) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // empty: the input itself
  };
  const Case shunts[] = {
      {R"({"id":{"component_type":"shunt","local_id":"S1"},"conductance_per_step":0.0,"susceptance_per_step":0.5,)"
       R"("step_min":-3,"step_max":2,"initial_step":1})",
       ""},
      {R"({"id":{"local_id":"S1","component_type":"shunt","note":1},"conductance_per_step":0,)"
       R"("susceptance_per_step":"Infinity","step_min":0,"step_max":0,"initial_step":0})",
       R"({"id":{"component_type":"shunt","local_id":"S1"},"conductance_per_step":0.0,)"
       R"("susceptance_per_step":"Infinity","step_min":0,"step_max":0,"initial_step":0})"},
      {R"({"id":{"component_type":"shunt","local_id":""},"conductance_per_step":0,"susceptance_per_step":0,)"
       R"("step_min":0,"step_max":0,"initial_step":0})",
       "error: a component type and local identity must both be nonempty and bounded"},
  };
  for (const Case& c : shunts) {
    SCOPED_TRACE(c.input);
    const std::string expected(c.expected.empty() ? c.input : c.expected);
    EXPECT_EQ(rewrite_compact<prob::ScucShunt>(c.input), expected);
    EXPECT_EQ(rewrite_compact_held<prob::ScucShunt>(c.input), expected);
  }
  const std::string contingency = R"([{"component_type":"contingency","local_id":"K1"},)"
                                  R"([{"component_type":"branch","local_id":"L1"},["hvdc","D1"]]])";
  const std::string written = R"({"id":{"component_type":"contingency","local_id":"K1"},"components":)"
                              R"([{"component_type":"branch","local_id":"L1"},{"component_type":"hvdc","local_id":"D1"}]})";
  EXPECT_EQ(rewrite_compact<prob::ScucContingency>(contingency), written);
  EXPECT_EQ(rewrite_compact_held<prob::ScucContingency>(contingency), written);
}

}  // namespace
}  // namespace kelvane::facade::scuc_records_tests
