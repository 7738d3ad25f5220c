// Message forms of distribution values.
#include "dist/convert/message_forms.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane::dist {
namespace {

TEST(MessageForms, Texts) {
  // The third field matters to the token error alone, which quotes both the token and the whole
  // expression.
  EXPECT_EQ(dss_number_error_text({DssNumberEvaluationError::Kind::not_a_number, "abc", ""}), "`abc` is not a number");
  EXPECT_EQ(dss_number_error_text({DssNumberEvaluationError::Kind::bad_rpn_token, "?", "1 2 ?"}), "bad RPN token `?` in `1 2 ?`");
  EXPECT_EQ(prime_mover_display(DistPrimeMover::dstatcom), "Dstatcom");
  const std::vector<WindingConnection> connections = {WindingConnection::wye, WindingConnection::delta};
  EXPECT_EQ(winding_connection_list(connections), "[Wye, Delta]");
  // A one-entry list and an empty list show that the separator stands just between entries.
  EXPECT_EQ(winding_connection_list(std::span(connections).first(1)), "[Wye]");
  EXPECT_EQ(winding_connection_list({}), "[]");
  const std::vector<std::string> texts = {"a", "b\"c"};
  // Quotes inside a text are escaped with a backslash, so an entry's end stays clear.
  EXPECT_EQ(quoted_text_list(texts), "[\"a\", \"b\\\"c\"]");
  const std::vector<std::uint64_t> numbers = {1, 20};
  EXPECT_EQ(number_list(numbers), "[1, 20]");
  // The name is wrapped in quotes and its own quotes are escaped; the further backslashes here
  // belong to the C++ literal.
  EXPECT_EQ(containment_debug({"x \"y\""}), "Containment(\"x \\\"y\\\"\")");
}

}  // namespace
}  // namespace kelvane::dist
