/*
 * Checks how case errors turn into text and into core errors with a code, a category and a cause.
 * A table sends most kinds through display_case_error and case_error_to_error and expects the same
 * message from both, while kinds with a fixed text, a long number or an operating system cause
 * have tests of their own. Numbers inside the messages follow the positional format that
 * message_float is tested for first, so a change there also shows up in the later expectations.
 * The debug form is checked apart from the displayed one, because it names the kind and its
 * members instead of explaining the failure.
 */
#include "tx/collect/case_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "support/test_support.h"
#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

TEST(MessageFloat, WritesShortestPositionalDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values carry no decimal point, negative zero keeps its sign, and 1e21 and 1e-7 are
  // spelled out although common formatters would switch to an exponent. The digits are the
  // shortest that read back: 0.1 stays "0.1". Note the mixed spelling of "NaN" beside "inf".
  const Case cases[] = {
      {100.0, "100"},
      {0.0, "0"},
      {-0.0, "-0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {-6.283185307179586, "-6.283185307179586"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_float(c.value), c.text) << c.text;
  // The smallest subnormal is written out in full and reads back.
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The shortest digits of this value are 5e-324, so the positional text is long: "0.", then 323
  // zeros, then the 5. Any fixed buffer sized for ordinary numbers would be too small.
  const std::string text = message_float(tiny);
  EXPECT_EQ(text.find('e'), std::string::npos);
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), tiny);
  // The 1 stands at the 300th decimal place, hence 299 zeros before it.
  EXPECT_EQ(message_float(1e-300), "0." + std::string(299, '0') + "1");
}

TEST(CaseError, DisplaysEveryTemplate) {
  using E = CaseError;
  struct Case {
    CaseError error;
    const char* message;
    const char* code;
  };
  // Members are given in declaration order, and some never reach the message: the trailing 0 of
  // ShortRow, BadFloat and BadId is not shown. GenCostCountMismatch derives a number, since 3
  // generators allow 3 cost rows or 2 * 3 = 6. NoReferenceBus, DegenerateTap and Io are not in
  // this table but in the tests below.
  const Case cases[] = {
      {E::MissingField{"bus"}, "missing required MATPOWER field `bus`", "PARSE.MATPOWER.MALFORMED"},
      {E::ShortRow{"gen", 3, 10, 4, 0}, "malformed MATPOWER `gen` row 3: expected at least 10 columns, got 4",
       "PARSE.MATPOWER.MALFORMED"},
      {E::BadFloat{"bus", 2, "x1", 0}, "could not parse `bus` row 2 value `x1` as f64", "PARSE.MATPOWER.MALFORMED"},
      {E::BadId{"bus", 1, "negative id", 0}, "malformed MATPOWER `bus` row 1: negative id", "PARSE.MATPOWER.MALFORMED"},
      {E::UnbalancedBrackets{"branch"}, "unbalanced brackets in MATPOWER `branch` matrix",
       "PARSE.MATPOWER.MALFORMED"},
      {E::UnknownBus{7, 3}, "element references unknown bus id 7 (in-service index 3)", "BUILD.INDEX.UNKNOWN_BUS"},
      {E::ZeroImpedance{4}, "branch row 4 has a zero matrix denominator under the selected build options",
       "BUILD.BRANCH.ZERO_IMPEDANCE"},
      {E::NonFiniteSusceptance{5},
       "branch row 5 has a non-finite susceptance (r or x is NaN or Inf, or the four terminal admittances "
       "overflow)",
       "BUILD.BRANCH.NOT_A_NUMBER"},
      {E::MissingGenCost{2}, "generator 2 has no cost data", "VALIDATE.GEN_COST.MISSING"},
      {E::NonFiniteGenCost{"c2", std::numeric_limits<double>::infinity()},
       "default generator cost field `c2` is not finite: inf", "VALIDATE.GEN_COST.NOT_A_NUMBER"},
      {E::InvalidGenCostPatch{1, "bad"}, "invalid generator cost patch row 1: bad", "VALIDATE.GEN_COST.PATCH_INVALID"},
      {E::GenCostCountMismatch{3, 4},
       "`gen` has 3 rows but `gencost` has 4; expected 3 (active only) or 6 (active + reactive)",
       "VALIDATE.GEN_COST.COUNT_MISMATCH"},
      {E::DcLineCostCountMismatch{2, 1}, "`dcline` has 2 rows but `dclinecost` has 1; expected one cost row per dcline",
       "VALIDATE.DC_LINE_COST.COUNT_MISMATCH"},
      {E::ReferenceBusCount{2}, "expected exactly one reference (slack) bus, found 2", "BUILD.INDEX.REFERENCE_BUS_COUNT"},
      {E::InvalidBaseMva{0.0}, "base MVA must be a positive, finite number, got 0",
       "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"},
      {E::InvalidBaseMva{std::numeric_limits<double>::quiet_NaN()},
       "base MVA must be a positive, finite number, got NaN", "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"},
      {E::InvalidBaseMva{-std::numeric_limits<double>::infinity()},
       "base MVA must be a positive, finite number, got -inf", "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA"},
      {E::InvalidNormalizeOption{"angle_bound_pad", -1.0}, "invalid normalize option `angle_bound_pad`: -1",
       "CANONICALIZE.NORMALIZE.INVALID_OPTION"},
      {E::UngroundedComponent{1},
       "1 connected component(s) have no reference (slack) bus to ground; DC sensitivities need at least one "
       "reference per island",
       "BUILD.INDEX.UNGROUNDED_COMPONENT"},
      {E::UnlocatedElements{2, 3}, "geo apply left 2 bus(es) with no location and 3 branch(es) with no route",
       "BUILD.GEO.UNLOCATED_ELEMENTS"},
      {E::FormatRead{"UCTE-DEF .uct", "line 3: bad"}, "UCTE-DEF .uct read error: line 3: bad", "PARSE.SOURCE.MALFORMED"},
      {E::Emit{"MATPOWER", "no bus"}, "MATPOWER emission failed: no bus", "EMIT.FORMAT.REQUIRED_VALUE_MISSING"},
      {E::UnknownFormat{"foo"}, "unknown or unsupported case format: foo", "REQUEST.FORMAT.UNKNOWN"},
      {E::WriteUnsupported{"IEEE CDF"}, "IEEE CDF is a read only format with no writer",
       "REQUEST.FORMAT.WRITE_UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_case_error(c.error), c.message);
    const core::Error error = case_error_to_error(c.error);
    // Exactly one diagnostic also shows that the entry declares a category, because
    // core::new_error adds a second, a note, for an entry without one. The check must stop the
    // test, as element 0 is read next.
    ASSERT_EQ(error.diagnostics().size(), 1u) << c.message;
    EXPECT_EQ(error.diagnostics()[0].code(), c.code);
    EXPECT_EQ(error.diagnostics()[0].message, c.message);
    EXPECT_EQ(error.diagnostics()[0].severity, core::Severity::Error);
    // The cause is a pointer, so it is checked before its text is read. It repeats the displayed
    // message in full.
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->text, c.message);
  }
}

TEST(CaseError, NoReferenceBusHasAFixedMessage) {
  const std::string message = display_case_error(CaseError::NoReferenceBus{});
  // The expected text is split over two literals below; the length confirms that their join
  // neither loses nor doubles a space.
  EXPECT_EQ(message.size(), 107u);
  EXPECT_EQ(message,
            "cannot establish a reference bus: a reference bus must host an in-service generator, and "
            "this case has none");
  // A kind without members prints as its bare name, with no braces or parentheses.
  EXPECT_EQ(debug_case_error(CaseError::NoReferenceBus{}), "NoReferenceBus");
}

TEST(CaseError, DegenerateTapIsWrittenWithoutExponent) {
  // The ratio 1e-300 is written with 299 zeros after the point, so this message runs to several
  // hundred characters.
  const std::string message = display_case_error(CaseError::DegenerateTap{12, 1e-300});
  EXPECT_EQ(message, "branch row 12 has a tap ratio of 0." + std::string(299, '0') + "1 too small to divide by");
}

TEST(CaseError, ConvertsWithTheCategoryOfItsEntry) {
  // The category does not always share its name with the first part of the code: the EMIT code of
  // Emit belongs to Output, and a missing reference bus counts as Data.
  EXPECT_EQ(case_error_to_error(CaseError::UnknownFormat{"x"}).category(), core::ErrorCategory::Request);
  EXPECT_EQ(case_error_to_error(CaseError::FormatRead{"IEEE CDF", "m"}).category(), core::ErrorCategory::Parse);
  EXPECT_EQ(case_error_to_error(CaseError::Emit{"m", "x"}).category(), core::ErrorCategory::Output);
  EXPECT_EQ(case_error_to_error(CaseError::NoReferenceBus{}).category(), core::ErrorCategory::Data);

  // Io wraps an operating system cause instead of a text of its own. The expected message is built
  // from the same errno value because its wording depends on the platform.
  const CaseError io = CaseError::Io{core::ErrorCause::from_os_error(ENOENT)};
  const core::Error error = case_error_to_error(io);
  EXPECT_EQ(error.category(), core::ErrorCategory::Io);
  EXPECT_EQ(error.diagnostics()[0].code(), "READ.IO.FAILED");
  EXPECT_EQ(error.diagnostics()[0].message, core::ErrorCause::from_os_error(ENOENT).text);
  ASSERT_NE(error.cause(), nullptr);
  // The number must survive the conversion, so that callers can test for ENOENT without parsing
  // the message.
  EXPECT_EQ(error.cause()->os_error, ENOENT);
}

TEST(CaseError, DebugFormNamesKindAndMembers) {
  // Kinds with several named members print in braces, and the bus id keeps its type name around
  // the number. A kind with one unnamed member prints in parentheses, with strings quoted.
  EXPECT_EQ(debug_case_error(CaseError::UnknownBus{7, 3}), "UnknownBus { bus_id: BusId(7), element_index: 3 }");
  EXPECT_EQ(debug_case_error(CaseError::MissingField{"bus"}), "MissingField(\"bus\")");
  EXPECT_EQ(debug_case_error(CaseError::ShortRow{"gen", 1, 2, 3, 0}),
            "ShortRow { field: \"gen\", row: 1, expected: 2, got: 3 }");
  // The explicit CaseError(...) is needed because UnknownBus is only the payload type; kind() is
  // asked of the error that wraps it.
  EXPECT_EQ(CaseError(CaseError::UnknownBus{7, 3}).kind(), CaseErrorKind::UnknownBus);
}

}  // namespace
}  // namespace kelvane::tx
