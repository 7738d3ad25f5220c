/*
 * Checks the helpers that pull typed values out of GOC3 JSON, mostly through the exact text of
 * their failures. A small JSON text is parsed into a tree, its root or one of its fields goes to a
 * helper, and either the value or the message is compared. The tests pin down where the helpers
 * are strict: which spellings count as a flag, when a number counts as an integer, and which
 * identities and targets are accepted. The last test covers the error type, which keeps plain
 * messages apart from JSON errors.
 */
#include "prob/goc3/fields.h"

#include <gtest/gtest.h>

#include <string>

#include "prob/goc3/goc3_fixtures.h"
#include "prob/instance/balanced.h"

namespace kelvane::prob {
namespace {

using testing::failure_text;
using testing::tree_of;

TEST(Goc3BinaryFlags, ReadsOnlyTheUnsignedIntegersZeroAndOne) {
  struct Case {
    const char* array;
    std::vector<bool> flags;
    const char* message;  // nullptr: read
  };
  // Being equal to 0 or 1 isn't enough: 1.0, 1e0 and -0 are refused for how they are written, as
  // are true and "1". The message gives the index of the first bad element, so ["1", 2] reports 0
  // and not 1.
  const Case cases[] = {
      {"[0, 1, 1, 0]", {false, true, true, false}, nullptr},
      {"[]", {}, nullptr},
      {"[0, 2]", {}, "on_status_lb[1] is not the binary integer 0 or 1"},
      {"[1.0]", {}, "on_status_lb[0] is not the binary integer 0 or 1"},
      {"[true]", {}, "on_status_lb[0] is not the binary integer 0 or 1"},
      {"[1, -0]", {}, "on_status_lb[1] is not the binary integer 0 or 1"},
      {"[1, 0, -1]", {}, "on_status_lb[2] is not the binary integer 0 or 1"},
      {"[1e0]", {}, "on_status_lb[0] is not the binary integer 0 or 1"},
      {"[\"1\", 2]", {}, "on_status_lb[0] is not the binary integer 0 or 1"},
      {"[0, null]", {}, "on_status_lb[1] is not the binary integer 0 or 1"},
      {"[0, [1]]", {}, "on_status_lb[1] is not the binary integer 0 or 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    const auto tree = tree_of(c.array);
    auto flags = read_binary_flags(tree.root(), "on_status_lb");
    if (c.message == nullptr) {
      ASSERT_TRUE(flags.ok()) << failure_text(flags);
      EXPECT_EQ(flags.value(), c.flags);
    } else {
      ASSERT_FALSE(flags.ok());
      // message_text() can be null for an error that isn't a plain message, so this is checked
      // before the dereference below.
      ASSERT_NE(flags.error().message_text(), nullptr);
      EXPECT_EQ(*flags.error().message_text(), c.message);
    }
  }
}

TEST(Goc3Fields, NumbersIntegersObjectsAndArraysKeepTheirKinds) {
  const auto object = tree_of(
      R"({"u": 7, "i": -3, "f": 2.0, "big": 9223372036854775808, "s": "1", "o": {"step": 1}, "a": [1, -2, 0.5],
          "bad": [1, "2"], "nested": [[1], [2, 3]], "status": {"initial_status": 3}})");
  const core::json::Value root = object.root();

  EXPECT_EQ(json_number_field(root, "u").value(), 7.0);
  EXPECT_EQ(json_number_field(root, "i").value(), -3.0);
  // This is 2^63, one above the largest signed 64-bit integer. As a power of two it is exact in a
  // double, so it reads as a number, while the integer reader below refuses it.
  EXPECT_EQ(json_number_field(root, "big").value(), 9223372036854775808.0);
  EXPECT_EQ(failure_text(json_number_field(root, "s")), "missing numeric field `s`");
  EXPECT_EQ(failure_text(json_number_field(root, "absent")), "missing numeric field `absent`");

  EXPECT_EQ(json_integer_field(root, "u").value(), 7);
  EXPECT_EQ(json_integer_field(root, "i").value(), -3);
  // A whole value isn't enough for an integer field: 2.0 is written as a floating-point number and
  // gets the same message as an absent field.
  EXPECT_EQ(failure_text(json_integer_field(root, "f")), "missing integer field `f`");
  EXPECT_EQ(failure_text(json_integer_field(root, "big")), "missing integer field `big`");
  EXPECT_EQ(failure_text(json_integer_field(root, "absent")), "missing integer field `absent`");

  EXPECT_EQ(failure_text(read_initial_status(root)), "missing object field `initial_status`");
  // Here the field exists but holds the number 3 instead of an object, and the message is the same
  // as when it is absent.
  EXPECT_EQ(failure_text(read_initial_status(root.find("status").value())), "missing object field `initial_status`");

  EXPECT_EQ(json_number_array(root.find("a").value()).value(), (std::vector<double>{1.0, -2.0, 0.5}));
  EXPECT_EQ(failure_text(json_number_array(root.find("bad").value())), "expected a number");
  EXPECT_EQ(failure_text(json_number_array(root.find("u").value())), "expected an array of numbers");
  EXPECT_EQ(read_number_arrays(root.find("nested").value()).value(),
            (std::vector<std::vector<double>>{{1.0}, {2.0, 3.0}}));
  // Two levels are checked. `a` is an array, but its first element is a number, so the inner
  // message appears; `o` isn't an array at all and gives the outer one.
  EXPECT_EQ(failure_text(read_number_arrays(root.find("a").value())), "expected an array of numbers");
  EXPECT_EQ(failure_text(read_number_arrays(root.find("o").value())), "expected an array of arrays");

  EXPECT_TRUE(json_required_field(root, "item", "s", core::json::ValueKind::string).ok());
  // Unlike the numeric readers, this one tells a field of the wrong kind from one that is absent.
  EXPECT_EQ(failure_text(json_required_field(root, "item", "u", core::json::ValueKind::string)),
            "required `item.u` has the wrong JSON type or value");
  EXPECT_EQ(failure_text(json_required_field(root, "item", "uid", core::json::ValueKind::string)),
            "missing required `item.uid`");
}

TEST(Goc3Fields, ComponentIdentitiesAndTargets) {
  auto id = goc3_component_id("shunt", "SH1");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value().to_string(), "shunt/SH1");
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone, it would
  // end after "a".
  for (std::string local : {std::string(), std::string(70000, 'u'), std::string("a\0b", 3)}) {
    auto refused = goc3_component_id("shunt", local);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "VALIDATE.COMPONENT.INVALID_ID: a component type and local identity must both be nonempty and bounded");
  }

  const core::Diagnostic plain = diagnostic_with_target(k_build_instance_shape_mismatch, "a\nb", std::nullopt);
  EXPECT_EQ(plain.code(), "BUILD.INSTANCE.SHAPE_MISMATCH");
  // The line break becomes a space, so the message stays on one line.
  EXPECT_EQ(plain.message, "a b");
  EXPECT_EQ(plain.severity, core::Severity::Error);
  EXPECT_FALSE(plain.target.has_value());
  struct Case {
    std::string target;
    bool kept;
  };
  // An unsuitable target is left out and the diagnostic is still made. The length limit is
  // inclusive: 8192 characters are kept and 8193 are not.
  const Case targets[] = {{"/network/bus/0", true},   {std::string(8192, 't'), true}, {std::string(8193, 't'), false},
                          {"", false},                {std::string("a\0b", 3), false}};
  for (const Case& c : targets) {
    const core::Diagnostic diagnostic = diagnostic_with_target(k_build_instance_shape_mismatch, "m", c.target);
    EXPECT_EQ(diagnostic.target.has_value(), c.kept) << c.target.size();
    if (c.kept) {
      EXPECT_EQ(*diagnostic.target, c.target);
    }
  }
}

TEST(Goc3Fields, DecodeErrorsKeepTheirKind) {
  const Goc3DecodeError message = goc3_message("text");
  ASSERT_NE(message.message_text(), nullptr);
  EXPECT_EQ(message.text(), "text");
  const Goc3DecodeError json_error(core::json::Error::make("expected value"));
  // An error built from a JSON error has no message_text(), but text() still gives its wording, so
  // callers can print either kind and use the null to tell them apart.
  EXPECT_EQ(json_error.message_text(), nullptr);
  EXPECT_EQ(json_error.text(), "expected value");
}

}  // namespace
}  // namespace kelvane::prob
