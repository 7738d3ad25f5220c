// MATPOWER case text: statements, scalars, matrix rows, number syntax, cell strings and case names.
#include "tx/format/matpower/case_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tx/format/matpower/matpower_test_support.h"

namespace kelvane::tx {
namespace {

using matpower_testing::slice;

// Feeds short MATPOWER snippets to the functions of case_text.h and compares values, source ranges
// and error messages exactly. Most tests take the same path: scan_matpower_statements cuts the
// text into statements, one is picked by name or index, and a parse function reads its value.
// matpower_rows_of wraps that path for a matrix, collecting the rows its callback receives and
// checking that their indices count up from 0. It gives no rows for a name that is not found,
// after recording a failure.
std::vector<std::vector<double>> matpower_rows_of(std::string_view text, std::string_view name = "bus") {
  const auto statements = scan_matpower_statements(text);
  const MatpowerAssignment* statement = find_matpower_statement(statements, name);
  EXPECT_NE(statement, nullptr) << text;
  std::vector<std::vector<double>> rows;
  // EXPECT_NE records the failure but goes on, and ASSERT_NE cannot be used in a function that
  // returns a value, so this return keeps the null pointer from being dereferenced.
  if (!statement) return rows;
  std::uint64_t expected_index = 0;
  // The field name passed stays "bus" even when another matrix is asked for, so a failure message
  // from this helper can say `bus` for a `gen` matrix.
  auto parsed = parse_matpower_matrix(*statement, "bus", nullptr, [&](std::span<const double> values, std::uint64_t row) {
    EXPECT_EQ(row, expected_index++);
    // A span owns no values, so the row is copied out before the callback returns.
    rows.emplace_back(values.begin(), values.end());
    return CaseResult<void>{};
  });
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : display_case_error(parsed.error()));
  return rows;
}

TEST(MatpowerStatements, FindsAssignmentsWithTheirTextAndOffset) {
  // Three lines look like assignments but give no statement: an indexed target, a blank between
  // `mpc` and the point, and a point with no name. The lines between the brackets belong to the
  // first `bus` statement, so `mpc.hidden` and `mpc.inside` are not found either.
  const std::string text =
      "function mpc = c\n"
      "  mpc.baseMVA = 100; % base\r\n"
      "mpc.bus(1,:) = [1 2];\n"
      "mpc .gen = [1];\n"
      "mpc.= 4;\n"
      "mpc.bus = [\n"
      "  1 2; % mpc.hidden = 1;\n"
      "mpc.inside = 3;\n"
      "];\n"
      "mpc.bus_name = { 'a';\n"
      "  'b' };\n"
      "mpc.bus = [9];\n"
      "mpc.2x = 5";
  const auto statements = scan_matpower_statements(text);
  ASSERT_EQ(statements.size(), 5u);
  EXPECT_EQ(statements[0].name, "baseMVA");
  // The text of a statement keeps its leading blanks and its trailing comment but not the line
  // end, here `\r\n`.
  EXPECT_EQ(statements[0].text, "  mpc.baseMVA = 100; % base");
  EXPECT_EQ(statements[0].offset, text.find("  mpc.baseMVA"));
  EXPECT_EQ(statements[1].name, "bus");
  EXPECT_EQ(statements[1].text, "mpc.bus = [\n  1 2; % mpc.hidden = 1;\nmpc.inside = 3;\n];");
  EXPECT_EQ(statements[2].name, "bus_name");
  EXPECT_EQ(statements[2].text, "mpc.bus_name = { 'a';\n  'b' };");
  EXPECT_EQ(statements[3].name, "bus");
  // A member name may start with a digit, and the last statement needs neither a semicolon nor a
  // line end.
  EXPECT_EQ(statements[4].name, "2x");
  // The first assignment of a name counts.
  EXPECT_EQ(find_matpower_statement(statements, "bus"), &statements[1]);
  EXPECT_EQ(find_matpower_statement(statements, "gen"), nullptr);
  // The range of a statement indexes the scanned text, so slicing that text with it must give back
  // the statement.
  EXPECT_EQ(slice(text, matpower_statement_range(statements[2])), statements[2].text);
}

TEST(MatpowerStatements, StatementsSharingALineAreEachFound) {
  // MATLAB ends a statement at `;` or `,` outside brackets and quoted runs: what follows on the
  // line is the next statement.
  struct Case {
    std::string text;
    std::vector<std::string> texts;  // of the statements found, in order
  };
  // The separator stays with the statement it ends, be it `;` or `,`. A comment goes to the last
  // statement of the line and hides the assignment inside it. The `;` within quotes or parentheses
  // splits nothing. `disp(1);` assigns no `mpc` member, so it stays in the text of the statement
  // before it.
  const Case cases[] = {
      {"mpc.version = '2'; mpc.baseMVA = 100;\n", {"mpc.version = '2';", "mpc.baseMVA = 100;"}},
      {"  mpc.baseMVA = 100;mpc.gen = [1 2; 3 4], mpc.bus = [5 6]; % mpc.x = 1;\n",
       {"  mpc.baseMVA = 100;", "mpc.gen = [1 2; 3 4],", "mpc.bus = [5 6]; % mpc.x = 1;"}},
      {"mpc.name = 'a; mpc.x = 1'; mpc.f = f(1, 2; mpc.y = 3);\n", {"mpc.name = 'a; mpc.x = 1';",
                                                                     "mpc.f = f(1, 2; mpc.y = 3);"}},
      {"mpc.baseMVA = 100; mpc.bus = [\n  1 2;\n  3 4\n];\nmpc.gen = [7];",
       {"mpc.baseMVA = 100;", "mpc.bus = [\n  1 2;\n  3 4\n];", "mpc.gen = [7];"}},
      {"mpc.baseMVA = 100; disp(1);\n", {"mpc.baseMVA = 100; disp(1);"}},
  };
  for (const Case& c : cases) {
    const auto statements = scan_matpower_statements(c.text);
    std::vector<std::string> texts;
    for (const MatpowerAssignment& statement : statements) {
      texts.emplace_back(statement.text);
      // The offset is where the text of the statement starts, also for the second and third
      // statement of a line.
      EXPECT_EQ(c.text.substr(statement.offset, statement.text.size()), statement.text);
    }
    EXPECT_EQ(texts, c.texts) << c.text;
  }
  // Uses the table by position: entry 3 has a scalar and the opening of a matrix on one line, and
  // entry 1 has two matrices on one line. A case inserted before them would shift these indices.
  // The parsers must stop at their own statement: the scalar gives 100 and does not run on into
  // the matrix.
  const auto statements = scan_matpower_statements(cases[3].text);
  const MatpowerAssignment* base = find_matpower_statement(statements, "baseMVA");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(parse_matpower_scalar(*base, "baseMVA").value(), 100.0);
  EXPECT_EQ(matpower_rows_of(cases[3].text), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(matpower_rows_of(cases[1].text, "gen"), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
}

TEST(MatpowerStatements, PartAssignmentsAreCollectedBesideTheStatements) {
  const std::string text =
      "mpc.bus(1,:) = [1 2];\n"
      "mpc.reserves.zones = [1 1]; % a struct member\n"
      "  mpc.if.map(2) = 3;\n"
      "mpc.cells{2} = 'x';\n"
      "mpc.bus = [\n"
      "mpc.inside(1) = 3;\n"  // inside a statement: never examined
      "];\n"
      "mpc.bus(2, 3)\n"       // no `=`: no assignment
      "mpc.a. = 1;\n"         // a point with no member name
      "mpc.gen (1) = 4;\n"
      "x = mpc.bus(1) % mpc.z(1) = 2\n";
  // Of this text only `mpc.bus = [` to `];` is a whole statement. The last line gives no part
  // either, because its `mpc.bus(1)` is on the right of the `=` and its `mpc.z(1)` is in a
  // comment.
  std::vector<MatpowerPartAssignment> parts;
  const auto statements = scan_matpower_statements(text, &parts);
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].name, "bus");
  struct Expected {
    // The path after `mpc.` up to the index or the `=`, without blanks: `mpc.gen (1)` gives `gen`.
    // A keyword such as `if` is an ordinary name inside a path.
    std::string_view target;
    // True when the target carries an index in `()` or `{}`, false for a plain path into a struct.
    bool indexed;
    // The whole source line, with its leading blanks and comment.
    std::string_view line;
  };
  const std::vector<Expected> expected{
      {"bus", true, "mpc.bus(1,:) = [1 2];"},
      {"reserves.zones", false, "mpc.reserves.zones = [1 1]; % a struct member"},
      {"if.map", true, "  mpc.if.map(2) = 3;"},
      {"cells", true, "mpc.cells{2} = 'x';"},
      {"gen", true, "mpc.gen (1) = 4;"},
  };
  // Stops on a mismatch, as the loop reads both lists by the same index.
  ASSERT_EQ(parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parts[i].target, expected[i].target) << i;
    EXPECT_EQ(parts[i].indexed, expected[i].indexed) << i;
    EXPECT_EQ(slice(text, parts[i].range), expected[i].line) << i;
  }
  // Without a list the statements are the same.
  EXPECT_EQ(scan_matpower_statements(text).size(), 1u);
}

// Which part assignments sit in a branch the text turns off.
TEST(MatpowerStatements, PartAssignmentsInBranchesTheTextTurnsOffAreMarked) {
  struct Case {
    std::string_view name;
    std::string text;  // each `mpc.gen(...)` line is a part assignment
    // One entry for each part assignment, in the order of the text; true where it cannot run.
    std::vector<bool> off;
  };
  // A part is marked only when the text itself decides the condition; anything undecided stays
  // false. In the case with `on = 1`, `if ~on` is false, so its part is off, `elseif on` is true,
  // so its part runs, and the `else` after a true branch is off: {true, false, true}. In the
  // nested case the loop inside `if a` is off with its parent, and the part after the last `end`
  // is on again.
  const std::vector<Case> cases{
      {"name set to zero", "fixed = 0;\nif fixed\n  mpc.gen(:, 9) = 0;\nend\nmpc.gen(1, 2) = 1;\n", {true, false}},
      {"literal conditions", "if 0\nmpc.gen(1) = 1;\nend\nif false, x = 1; end\nif (1)\nmpc.gen(2) = 1;\nend\n",
       {true, false}},
      {"else of a false condition runs", "on = false;\nif on\nmpc.gen(1) = 1;\nelse\nmpc.gen(2) = 1;\nend\n",
       {true, false}},
      {"else of a true condition does not", "on = 1;\nif ~on\nmpc.gen(1) = 1;\nelseif on\nmpc.gen(2) = 1;\nelse\n"
                                             "mpc.gen(3) = 1;\nend\n",
       {true, false, true}},
      {"nested", "a = 0;\nif a\n  for k = 1:3\n    mpc.gen(k) = 1;\n  end\n  mpc.gen(4) = 1;\nend\nmpc.gen(5) = 1;\n",
       {true, true, false}},
      // Undecided: a name never set, set to something other than a literal, or set inside a block.
      {"unknown name", "if fixed\nmpc.gen(1) = 1;\nend\n", {false}},
      {"computed value", "fixed = size(mpc.gen, 1) > 0;\nif fixed\nmpc.gen(1) = 1;\nend\n", {false}},
      {"set in a block", "fixed = 0;\nfor k = 1:2\nfixed = 1;\nend\nif fixed\nmpc.gen(1) = 1;\nend\n", {false}},
      {"set again later", "fixed = 0;\nfixed = 2;\nif fixed\nmpc.gen(1) = 1;\nend\n", {false}},
      {"a loop may run", "while 0\nmpc.gen(1) = 1;\nend\n", {false}},
      // An index `end` closes nothing; a comment is no code.
      {"end in an index", "fixed = 0;\nif fixed\nx = y(end);\nmpc.gen(end, 1) = 1;\n% end\nmpc.gen(1) = 2;\nend\n"
                          "mpc.gen(2) = 1;\n",
       {true, true, false}},
  };
  for (const Case& c : cases) {
    // The line put in front is a whole assignment, not a part, so it adds no entry to the list
    // compared below.
    const std::string text = "mpc.gen = [1 2 3];\n" + c.text;
    std::vector<MatpowerPartAssignment> parts;
    (void)scan_matpower_statements(text, &parts);
    std::vector<bool> off;
    for (const MatpowerPartAssignment& part : parts) off.push_back(part.switched_off);
    EXPECT_EQ(off, c.off) << c.name;
  }
}

// A whole statement in a branch the text turns off assigns nothing, with or without the part list;
// a branch that may run keeps its statements.
TEST(MatpowerStatements, StatementsInBranchesTheTextTurnsOffArePassedOver) {
  // The branch under `if 0` holds a matrix over several lines, which has to be skipped together
  // with its rows. The `else` after a true `if on` is off, so `[1 2]` stays and `[3 4]` goes. `x`
  // is never set, which leaves its branch undecided and keeps `mpc.areas`.
  const std::string text =
      "if 0\n  mpc.baseMVA = 1;\n  mpc.storage = [\n    1 2;\n  ];\nend\nmpc.baseMVA = 100;\n"
      "on = 1;\nif on\n  mpc.gen = [1 2];\nelse\n  mpc.gen = [3 4];\nend\nif x\n  mpc.areas = [1 1];\nend\n";
  std::vector<MatpowerPartAssignment> parts;
  // Scans once without and once with the part list; both results must match the same expected
  // statements.
  for (const auto& statements : {scan_matpower_statements(text), scan_matpower_statements(text, &parts)}) {
    std::vector<std::string_view> texts;
    for (const MatpowerAssignment& statement : statements) texts.push_back(statement.text);
    EXPECT_EQ(texts,
              (std::vector<std::string_view>{"mpc.baseMVA = 100;", "  mpc.gen = [1 2];", "  mpc.areas = [1 1];"}));
  }
}

TEST(MatpowerStatements, ByteOrderMarkIsNotPartOfTheFirstLine) {
  // The mark takes three bytes in front of the line. They are left out of the statement text but
  // counted in its offset, so ranges still fit the text as it was given.
  const std::string text = std::string{matpower_testing::k_byte_order_mark} + "mpc.baseMVA = 10;\n";
  const auto statements = scan_matpower_statements(text);
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].offset, 3u);
  EXPECT_EQ(statements[0].text, "mpc.baseMVA = 10;");
}

TEST(MatpowerScalar, ReadsTheNumberBeforeTheSemicolon) {
  struct Case {
    std::string line;
    double value;
  };
  // A number may stand in single or double quotes, and blanks may precede the semicolon. Division
  // goes from left to right, so 100/2/5 is 50/5 = 10. The power binds tighter than the sign, so
  // -2^2 is -(2^2) = -4. Division by zero is no failure and gives infinity.
  const Case cases[] = {
      {"mpc.baseMVA = 100;", 100.0},
      {"mpc.baseMVA = 1e2; % comment", 100.0},
      {"mpc.baseMVA = '250';", 250.0},
      {"mpc.baseMVA = \"7.5\" ;", 7.5},
      {"mpc.baseMVA=-.5;", -0.5},
      // Arithmetic on numbers, as MATLAB evaluates it (MATPOWER's case533mt_hi).
      {"mpc.baseMVA = 50/3;", 50.0 / 3.0},
      {"mpc.baseMVA = 1e2 / 7 ; % per phase", 100.0 / 7.0},
      {"mpc.baseMVA = 2.5*4;", 10.0},
      {"mpc.baseMVA = -3 * 0.1;", -3.0 * 0.1},
      {"mpc.baseMVA = 100/2/5;", 100.0 / 2.0 / 5.0},
      {"mpc.baseMVA = 1+2;", 3.0},
      // Outside brackets a blank separates nothing: `1 -2` is one difference.
      {"mpc.baseMVA = 1 -2;", -1.0},
      {"mpc.baseMVA = 100*sqrt(3);", 100.0 * std::sqrt(3.0)},
      {"mpc.baseMVA = -2^2;", -4.0},
      {"mpc.baseMVA = 100/0;", std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    const auto statements = scan_matpower_statements(c.line);
    ASSERT_EQ(statements.size(), 1u) << c.line;
    auto value = parse_matpower_scalar(statements[0], "baseMVA");
    ASSERT_TRUE(value.ok()) << c.line << ": " << display_case_error(value.error());
    // Compares without tolerance: the expected values are the same operations on doubles, so each
    // step has to round as it does in C++.
    EXPECT_EQ(value.value(), c.value) << c.line;
  }
}

TEST(MatpowerScalar, FailuresNameTheField) {
  struct Case {
    std::string line;
    std::string message;
  };
  // A value without its `;` or one in brackets is reported as a missing field, while a value that
  // is present but unreadable is quoted in a parse error. A scalar is reported as row 0, and
  // quotes around the value are left out of the message.
  const Case cases[] = {
      {"mpc.baseMVA = 100", "missing required MATPOWER field `baseMVA`"},
      {"mpc.baseMVA = [100];", "missing required MATPOWER field `baseMVA`"},
      {"mpc.baseMVA = abc;", "could not parse `baseMVA` row 0 value `abc` as f64"},
      // A `%` inside a quoted run starts no comment.
      {"mpc.baseMVA = 'a%b'; % second", "could not parse `baseMVA` row 0 value `a%b` as f64"},
      {"mpc.baseMVA = 1d3;", "could not parse `baseMVA` row 0 value `1d3` as f64"},
      // Arithmetic on numbers only, with a real result.
      {"mpc.baseMVA = 100/x;", "could not parse `baseMVA` row 0 value `100/x` as f64"},
      {"mpc.baseMVA = /3;", "could not parse `baseMVA` row 0 value `/3` as f64"},
      {"mpc.baseMVA = 1+;", "could not parse `baseMVA` row 0 value `1+` as f64"},
      {"mpc.baseMVA = sqrt(-4);", "could not parse `baseMVA` row 0 value `sqrt(-4)` as f64"},
      {"mpc.baseMVA = (1+2;", "could not parse `baseMVA` row 0 value `(1+2` as f64"},
  };
  for (const Case& c : cases) {
    const auto statements = scan_matpower_statements(c.line);
    ASSERT_EQ(statements.size(), 1u) << c.line;
    auto value = parse_matpower_scalar(statements[0], "baseMVA");
    ASSERT_FALSE(value.ok()) << c.line;
    EXPECT_EQ(display_case_error(value.error()), c.message);
  }
}

TEST(MatpowerMatrix, RowLayoutsAllReadTheSame) {
  const std::vector<std::vector<double>> expected{{1, 2, 3}, {4, 5, 6}};
  // Empty rows from a leading, doubled or trailing `;` or a blank line are dropped, and doubled or
  // trailing commas add no element. `...` joins the next line to the row, with a comment allowed
  // after it. A form feed or a lone carriage return separates values as a blank does. What follows
  // the closing bracket, as in `]; 7 8 9`, is not read.
  const std::string layouts[] = {
      "mpc.bus = [1 2 3; 4 5 6];",
      "mpc.bus = [\n1 2 3\n4 5 6\n];",
      "mpc.bus = [\n1, 2, 3;\n4, 5, 6,,;\n];",
      "mpc.bus = [\n\t1\t2\t3;\n\t4\t5\t6;\n];",
      "mpc.bus = [;\n1 2 3;;\n\n4 5 6;\n];",
      "mpc.bus = [\n1 2 ...\n3\n4 5 6]; 7 8 9",
      "mpc.bus = [\n1 2 ... % the row goes on\r\n3;\n4 5 6 % last\n];",
      // Lines whose plain values are followed by something else: a comment, a quote in a comment,
      // a value with an exponent or a word, a point without digits after it, the closing bracket.
      "mpc.bus = [\n1 2 3% one\n4 5 6 % 'two'\n];",
      "mpc.bus = [\n1 2e0 3\n4 +5 6.0E0 ]",
      "mpc.bus = [\n+1 2. .3e1;4 5 6]",
      "mpc.bus = [\n1 2...\n3\n4 5. ...   \n6\n];",
      "mpc.bus = [\n1\f2\r3\r\n\t4 5,, 6,;\n];",
      "mpc.bus = [\n1 2 3;\n4 5 6 ...\n];",
      // A comma separates the elements of a row, as in MATLAB: alone, beside blanks, at the end.
      "mpc.bus = [1,2,3;4,5,6];",
      "mpc.bus = [\n1,2 3\n4 ,5,6,\n];",
      "mpc.bus = [\n1,2,3,;\n4,\t5 , 6\n];",
      "mpc.bus = [\n1,2e0,3 % one\n4,5.,6.0];",
  };
  for (const std::string& text : layouts) EXPECT_EQ(matpower_rows_of(text), expected) << text;
}

TEST(MatpowerMatrix, CommasEndElementsOfArithmetic) {
  // The blanks inside the parentheses split nothing, while the one between `3` and `(` starts a
  // new element. The elements are 1-2 = -1, 3, 3*2 = 6, -1, 2 and 4.
  EXPECT_EQ(matpower_rows_of("mpc.bus = [1-2,3 (1 + 2)*2,-1,sqrt(4),2^2];"),
            (std::vector<std::vector<double>>{{-1, 3, 6, -1, 2, 4}}));
}

// Arithmetic nests parentheses, function calls and signs up to a fixed depth; past it the value is
// refused, never read by a recursion the input bounds.
TEST(MatpowerMatrix, DeepArithmeticIsRefusedPastTheLimit) {
  // Writes `open` and `close` the given number of times around a 4. For a sign `close` is empty,
  // so the expression is just a run of signs.
  const auto nested = [](std::size_t levels, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "4";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // The expected messages below spell out 256 levels, so they are tied to the value of this
  // constant.
  const std::size_t limit = k_matpower_expression_levels;
  struct Case {
    std::string open;
    std::string close;
    double value;
  };
  // 256 minus signs cancel in pairs and leave 4; an odd limit would leave -4. Taking the square
  // root of 4 over and over closes in on 1, and in doubles it reaches exactly 1.0 well before 256
  // rounds.
  const Case cases[] = {{"(", ")", 4.0}, {"sqrt(", ")", 1.0}, {"-", "", 4.0}, {"+(", ")", 4.0}};
  for (const Case& c : cases) {
    // The limit itself, one past it, and a depth far beyond it that recursion without a bound
    // would have to follow call by call.
    for (const std::size_t levels : {limit, limit + 1, std::size_t{100000}}) {
      // The size test picks out "+(", the one opener here with two characters, which costs two
      // levels each time. With a limit of 256, 257 / 2 gives 128 pairs or 256 levels, so for this
      // opener the second length is still accepted and only the third, 50000 pairs, is refused.
      // Another opener of two characters would be counted the same way.
      const std::size_t written = c.open.size() == 2 ? levels / 2 : levels;  // a sign and a parenthesis each
      const std::string expression = nested(written, c.open, c.close);
      const bool refused = (c.open.size() == 2 ? 2 * written : written) > limit;
      SCOPED_TRACE(c.open + " x " + std::to_string(written));
      // In a table.
      const std::string table = "mpc.bus = [\n1 2;\n3 " + expression + "\n];";
      const auto statements = scan_matpower_statements(table);
      MatpowerSpanSlot slot;
      std::vector<double> last;
      auto parsed = parse_matpower_matrix(statements[0], "bus", &slot, [&](std::span<const double> values, std::uint64_t) {
        // Overwritten by each row, so it ends up holding the last one, the row with the
        // expression.
        last.assign(values.begin(), values.end());
        return CaseResult<void>{};
      });
      // As a scalar.
      const std::string scalar_text = "mpc.baseMVA = " + expression + ";";
      const auto scalar_statements = scan_matpower_statements(scalar_text);
      auto scalar = parse_matpower_scalar(scalar_statements[0], "baseMVA");
      if (refused) {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().kind(), CaseErrorKind::ExpressionTooDeep);
        EXPECT_EQ(case_error_entry(parsed.error().kind()).code, "PARSE.MATPOWER.MALFORMED");
        EXPECT_EQ(display_case_error(parsed.error()), "malformed MATPOWER `bus` row 1: an expression nests deeper than "
                                                      "256 levels");
        ASSERT_TRUE(slot);
        EXPECT_TRUE(slice(table, *slot).starts_with("3 "));
        ASSERT_FALSE(scalar.ok());
        EXPECT_EQ(display_case_error(scalar.error()), "malformed MATPOWER `baseMVA` row 0: an expression nests deeper "
                                                      "than 256 levels");
      } else {
        ASSERT_TRUE(parsed.ok()) << display_case_error(parsed.error());
        EXPECT_EQ(last, (std::vector<double>{3, c.value}));
        ASSERT_TRUE(scalar.ok()) << display_case_error(scalar.error());
        EXPECT_EQ(scalar.value(), c.value);
      }
    }
  }
}

// Arithmetic on numbers inside a table, as MATLAB evaluates it inside brackets: the expected rows
// are the same operations in C++'s IEEE doubles.
TEST(MatpowerMatrix, ArithmeticReadsAsMatlabEvaluatesIt) {
  struct Case {
    std::string text;
    std::vector<std::vector<double>> rows;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // In `1- 2 10 - -2` the first minus has no blank before it and subtracts: 1-2 = -1. The next has
  // blanks on both sides and subtracts too, with the last one as the sign of the 2: 10-(-2) = 12.
  // Powers go from left to right, so 2^3^2 is 8^2 = 64, not 2^9 = 512, and 2^-2^2 is 0.25^2 =
  // 0.0625.
  const Case cases[] = {
      // MATPOWER's case533mt_hi states its base voltages so.
      {"mpc.bus = [\n1 3 135/sqrt(3);\n2 1 135/sqrt(3)\n];",
       {{1, 3, 135 / std::sqrt(3.0)}, {2, 1, 135 / std::sqrt(3.0)}}},
      // A blank before a sign starts an element unless a blank follows the sign too.
      {"mpc.bus = [1 - 2 3];", {{-1, 3}}},
      {"mpc.bus = [1 -2 3];", {{1, -2, 3}}},
      {"mpc.bus = [1 +2 3];", {{1, 2, 3}}},
      {"mpc.bus = [1 + 2 3];", {{3, 3}}},
      {"mpc.bus = [1- 2 10 - -2];", {{-1, 12}}},
      {"mpc.bus = [4 5 6 1-2];", {{4, 5, 6, -1}}},
      // Other operators continue an element across blanks.
      {"mpc.bus = [2 *3 1, 8 / 2 / 2, 2 ^ 3 ^ 2];", {{6, 1, 2, 64}}},
      // `^` above the sign, left-associative; the exponent's sign binds to it alone.
      {"mpc.bus = [-2^2 2^-2 2^-2^2 -(2)^2];", {{-4, 0.25, 0.0625, -4}}},
      {"mpc.bus = [(1 + 2) * 3, sqrt( 2 ) pi 2*pi -pi/4];",
       {{9, std::sqrt(2.0), std::numbers::pi, 2 * std::numbers::pi, -std::numbers::pi / 4}}},
      {"mpc.bus = [1/3 -1/3 1e3/3 -Inf/2 1/0];", {{1.0 / 3, -1.0 / 3, 1e3 / 3, -inf, inf}}},
      {"mpc.bus = [0.1*3 0.1+0.2 1.1*1.1];", {{0.1 * 3, 0.1 + 0.2, 1.1 * 1.1}}},
      {"mpc.bus = [\n1 2 3; % one\n4 5 6 - 1 % two\n];", {{1, 2, 3}, {4, 5, 5}}},
  };
  // Exact equality again: 0.1+0.2 must come out as the double that C++ gives, not as the one
  // nearest to 0.3.
  for (const Case& c : cases) EXPECT_EQ(matpower_rows_of(c.text), c.rows) << c.text;
}

TEST(MatpowerMatrix, NoBracketMeansNoRows) {
  // A value without a bracket is not an error: the parse succeeds and hands over no rows, which
  // the helper checks as well.
  EXPECT_TRUE(matpower_rows_of("mpc.bus = zeros(0, 13);").empty());
  // A value that is not `[` on the statement's line makes a one-line statement.
  EXPECT_TRUE(matpower_rows_of("mpc.bus = % opening comment\n[ 1 2 3\n4 5 6 ];").empty());
}

TEST(MatpowerMatrix, BadTokenAndUnbalancedMatrixFail) {
  {
    // A comma ends an element, so the bad token is what follows it.
    const std::string text = "mpc.bus = [\n1 2 3;\n  4 1,x2 6   \n];";
    const auto statements = scan_matpower_statements(text);
    MatpowerSpanSlot slot;
    auto parsed = parse_matpower_matrix(statements[0], "bus", &slot,
                                        [](std::span<const double>, std::uint64_t) { return CaseResult<void>{}; });
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(display_case_error(parsed.error()), "could not parse `bus` row 1 value `x2` as f64");
    ASSERT_TRUE(slot);
    // The range covers the whole failed row, not just the bad token, without the blanks around it.
    EXPECT_EQ(slice(text, *slot), "4 1,x2 6");
  }
  {
    // A bad token after plain values on the same line, with a quoted `%` before a comment, and
    // tokens that start like plain decimals but are not.
    struct Case {
      std::string text;
      std::string message;
      // Text the slot must point to: the failed row without its indentation and without a comment
      // after it.
      std::string range;
    };
    // A quoted `%` starts no comment, so `'x%y'` is reported whole. A dangling `/` is reported
    // alone, without the 6 before it. A comma at the end of a line does not carry the row on, so
    // the `/` on the next line belongs to row 1. A vertical tab is no separator, which makes
    // `2\v3` a single bad token. A closing `...` or `;` can be part of the range, as two cases
    // show.
    const Case cases[] = {
        {"mpc.bus = [\n1 2 3;\n4 5 'x%y' 6 % c\n];", "could not parse `bus` row 1 value `'x%y'` as f64",
         "4 5 'x%y' 6"},
        {"mpc.bus = [\n1 2 3;\n4 5 6 1-x\n];", "could not parse `bus` row 1 value `1-x` as f64", "4 5 6 1-x"},
        // Arithmetic that MATLAB would not give a real number for, or that is cut short.
        {"mpc.bus = [\n1 2 3;\n4 5 sqrt(-1)\n];", "could not parse `bus` row 1 value `sqrt(-1)` as f64",
         "4 5 sqrt(-1)"},
        {"mpc.bus = [\n1 2 3;\n4 5 (-8)^(1/3)\n];", "could not parse `bus` row 1 value `(-8)^(1/3)` as f64",
         "4 5 (-8)^(1/3)"},
        {"mpc.bus = [\n1 2 3;\n4 5 6 /\n];", "could not parse `bus` row 1 value `/` as f64", "4 5 6 /"},
        {"mpc.bus = [\n1 2 3;\n4 5 (6\n];", "could not parse `bus` row 1 value `(6` as f64", "4 5 (6"},
        {"mpc.bus = [\n1 2 3;\n4 5 6*e\n];", "could not parse `bus` row 1 value `6*e` as f64", "4 5 6*e"},
        {"mpc.bus = [\n1 2 3,\n/ 4 5\n];", "could not parse `bus` row 1 value `/` as f64", "/ 4 5"},
        {"mpc.bus = [\n1 2 3;\n4 5 6 7.8.9 ...\n];", "could not parse `bus` row 1 value `7.8.9` as f64",
         "4 5 6 7.8.9 ..."},
        {"mpc.bus = [\n1 2\v3;\n];", "could not parse `bus` row 0 value `2\v3` as f64", "1 2\v3;"},
        {"mpc.bus = [\n1 2 3\n4 5 6 .\r\n];", "could not parse `bus` row 1 value `.` as f64", "4 5 6 ."},
    };
    for (const Case& c : cases) {
      const auto statements = scan_matpower_statements(c.text);
      MatpowerSpanSlot slot;
      auto parsed = parse_matpower_matrix(statements[0], "bus", &slot,
                                          [](std::span<const double>, std::uint64_t) { return CaseResult<void>{}; });
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(display_case_error(parsed.error()), c.message) << c.text;
      ASSERT_TRUE(slot) << c.text;
      EXPECT_EQ(slice(c.text, *slot), c.range) << c.text;
    }
  }
  {
    // Without `]` the statement runs to the end of the text and swallows what follows.
    const std::string text = "mpc.bus = [\n1 2 3;\nmpc.baseMVA = 100;\n% end";
    const auto statements = scan_matpower_statements(text);
    ASSERT_EQ(statements.size(), 1u);
    MatpowerSpanSlot slot;
    int rows = 0;
    auto failed = parse_matpower_matrix(statements[0], "bus", &slot, [&](std::span<const double>, std::uint64_t) {
      ++rows;
      return CaseResult<void>{};
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(display_case_error(failed.error()), "unbalanced brackets in MATPOWER `bus` matrix");
    // The missing bracket is reported before a row is handed over, even though the first row is
    // well formed, so a builder sees nothing of such a matrix.
    EXPECT_EQ(rows, 0);
    ASSERT_TRUE(slot);
    // With no end to the matrix the range is the whole statement, here the entire text.
    EXPECT_EQ(slice(text, *slot), text);
  }
  {
    // A `]` on the opening line before nothing else closes it; `[]` is an empty matrix.
    EXPECT_TRUE(matpower_rows_of("mpc.bus = [];").empty());
  }
}

// Random matrices mixing every way a value, a separator, a row end and a comment can be written:
// the rows read are the rows written.
TEST(MatpowerMatrix, MixedLayoutsReadTheRowsWritten) {
  struct Token {
    const char* text;
    double value;
  };
  // `+4,` and `-0.5,,` bring their own commas and still count as one value each, also with another
  // separator after them.
  const Token tokens[] = {{"12.5", 12.5},   {"-3", -3},       {"+.5", 0.5},     {"7.", 7},
                          {"0.000", 0},     {"1e2", 100},     {"-2.5E-1", -0.25}, {"-Inf", -INFINITY},
                          {"inf", INFINITY}, {"1.0000000", 1}, {"+4,", 4},        {"123456789012345", 123456789012345.0},
                          {"1234567890123456", 1234567890123456.0}, {"-0.5,,", -0.5}};
  const char* const separators[] = {" ", "\t", "\t    ", " \f", "\r"};
  // Two of these hold a `]`, and one a quote, inside a comment, where they must not close the
  // matrix or open a string. Both comments end with a line feed, so the closing bracket added
  // after the last row cannot land inside one.
  const char* const row_ends[] = {";", ";\n", "\n", "\r\n", "; % note 'q' ]\n", " % a ] in a comment\n", ";;\n"};
  // The second starts without a blank, so after the token `7.` the text reads `7....`: the first
  // point belongs to the number and the other three continue the row.
  const char* const continuations[] = {" ...\n", "... % goes on\n", " ...\r\n"};
  // The fixed seed, and `%` in place of a library distribution, give the same matrices on each run
  // and platform, so a failure can be repeated.
  std::mt19937_64 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::vector<double>> written;
    std::string text = "mpc.bus = [\n";
    const int rows = 1 + static_cast<int>(random() % 12);
    for (int r = 0; r < rows; ++r) {
      std::vector<double>& row = written.emplace_back();
      const int values = 1 + static_cast<int>(random() % 8);
      for (int v = 0; v < values; ++v) {
        const Token& token = tokens[random() % std::size(tokens)];
        text += token.text;
        row.push_back(token.value);
        // The last value takes no separator; a continuation there would join the next row to this
        // one.
        if (v + 1 == values) break;
        text += random() % 9 == 0 ? continuations[random() % std::size(continuations)]
                                  : separators[random() % std::size(separators)];
      }
      text += row_ends[random() % std::size(row_ends)];
    }
    text += random() % 2 ? "];" : "\n];";
    EXPECT_EQ(matpower_rows_of(text), written) << text;
  }
}

TEST(MatpowerMatrix, RowCapacityCountsTheSemicolonsOfEachStatement) {
  // A long matrix whose `;` are counted over many blocks, with `]` in comments on the way.
  std::string long_matrix = "mpc.bus = [ % rows; ]\n";
  // Each seventh row has one `;` and a `]` in its comment, the others have two `;`. That makes 429
  // + 2 * 2571 = 5571; with one in the opening comment and two on the closing line the statement
  // holds 5574 for its 3000 rows.
  for (int row = 0; row < 3000; ++row) {
    long_matrix += row % 7 == 0 ? "\t1\t2.5;\t% a ] here;\n" : "\t1\t2.5;;\n";
  }
  long_matrix += "]; % end;\nmpc.gen = [1 2; 3 4];\n";
  // The count takes in each `;` of the statement, also those in comments, quoted strings and empty
  // rows, so it is not the number of rows: `{ 'a;'; 'b'; };` holds four for two strings. The
  // fourth text has no closing bracket and is counted to its end.
  const std::string texts[] = {
      long_matrix,
      "mpc.version = '2';\nmpc.baseMVA = 100; % a; b\nmpc.bus = [\n1 2;\r\n3 4\n];;\nmpc.gen = [\n1;2;\n",
      "mpc.bus_name = {\n'a;';\n'b';\n};\nmpc.bus = [1;\n2];\nmpc.branch = [ 1 ; 2 ] ;",
      "mpc.bus = [\n1 2;3 4;\n5 6 % ;;\n",
      "mpc.bus = [\n" + std::string(9000, ';') + "\n];",  // every byte a `;`
  };
  for (const std::string& text : texts) {
    for (const MatpowerAssignment& statement : scan_matpower_statements(text)) {
      // Counted from the text of the statement itself, so a `;` that belongs to a neighbouring
      // statement would show up as a difference.
      const auto expected = static_cast<std::size_t>(std::count(statement.text.begin(), statement.text.end(), ';'));
      EXPECT_EQ(matpower_row_capacity(statement), expected) << statement.name << " in\n" << text;
    }
  }
}

TEST(MatpowerMatrix, BuilderRefusalEndsTheMatrixWithTheRowRange) {
  // Row 1 is written over two lines joined by `...`, so the range reported for it has to cross a
  // line end.
  const std::string text = "mpc.bus = [\n  1 2 3;\n  4 ...\n 5 6 ;\n 7 8 9;\n];";
  const auto statements = scan_matpower_statements(text);
  MatpowerSpanSlot slot;
  int calls = 0;
  auto parsed = parse_matpower_matrix(statements[0], "bus", &slot, [&](std::span<const double> values, std::uint64_t row) {
    ++calls;
    if (row == 1) return CaseResult<void>{CaseError{CaseError::ShortRow{"bus", row, 13, values.size(), 0}}};
    return CaseResult<void>{};
  });
  ASSERT_FALSE(parsed.ok());
  // Rows 0 and 1 reach the callback; its error at row 1 ends the parse before row 2.
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(slot);
  // From the first value of the row to its last, with the continuation between them but without
  // the blank and the `;` that follow.
  EXPECT_EQ(slice(text, *slot), "4 ...\n 5 6");
}

TEST(MatpowerNumber, AcceptsDecimalsAndTheThreeWords) {
  struct Case {
    std::string token;
    double value;
  };
  // The words are read in upper, lower or mixed case. A number too large for a double, such as
  // 1e999, becomes infinity and is not refused.
  const Case accepted[] = {{"1", 1},       {"-2.5", -2.5}, {"+3", 3},        {".5", 0.5},  {"5.", 5},
                           {"1.5E-3", 1.5e-3}, {"2e+2", 200}, {"Inf", INFINITY}, {"-inf", -INFINITY},
                           {"INFINITY", INFINITY}, {"1e999", INFINITY}};
  for (const Case& c : accepted) {
    const auto value = parse_matpower_number(c.token);
    ASSERT_TRUE(value) << c.token;
    EXPECT_EQ(*value, c.value) << c.token;
  }
  ASSERT_TRUE(parse_matpower_number("NaN"));
  // NaN is not equal to itself, so it cannot go through the EXPECT_EQ table above and is tested
  // with isnan.
  EXPECT_TRUE(std::isnan(*parse_matpower_number("-nan")));
  // The whole token has to be a number: a blank on either side, a second point or an exponent
  // without digits refuses it, so a caller has to trim first.
  for (std::string_view refused : {"0x10", "1d3", "1e", "e5", ".", "-", "", "1.2.3", "1_000", " 1", "1 ", "infx", "--1"}) {
    EXPECT_FALSE(parse_matpower_number(refused)) << refused;
  }
}

// Random decimals of every length read exactly as strtod reads them, alone and inside a matrix.
TEST(MatpowerNumber, AgreesWithStrtod) {
  std::mt19937_64 random(7);
  const auto digits = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  std::vector<std::string> tokens;
  for (int i = 0; i < 20000; ++i) {
    std::string token = (random() % 3 == 0) ? "-" : "";
    const int whole = static_cast<int>(random() % 12);
    const int fraction = static_cast<int>(random() % 12);
    // With no digits drawn for either side one is forced, so a token always has a digit. A whole
    // part of zero length with a fraction gives forms such as `.25`.
    token += digits(whole == 0 && fraction == 0 ? 1 : whole);
    // One in five tokens without a fraction still gets the point, which gives forms such as `12.`.
    if (fraction > 0 || random() % 5 == 0) token += "." + digits(fraction);
    if (random() % 7 == 0) token += "e" + std::string(random() % 2 ? "-" : "") + std::to_string(random() % 40);
    tokens.push_back(token);
  }
  std::string matrix = "mpc.bus = [\n";
  // Ten tokens to a row: token 37 lands in row 3, column 7. The number of tokens has to stay a
  // multiple of ten, or a last short row would make the row count below differ from the integer
  // division.
  for (std::size_t i = 0; i < tokens.size(); ++i) matrix += tokens[i] + (i % 10 == 9 ? ";\n" : ",\t");
  matrix += "];";
  for (const std::string& token : tokens) {
    const auto value = parse_matpower_number(token);
    ASSERT_TRUE(value) << token;
    EXPECT_EQ(*value, std::strtod(token.c_str(), nullptr)) << token;
  }
  const auto rows = matpower_rows_of(matrix);
  // Must hold before the loop indexes the rows: 20000 tokens make 2000 rows.
  ASSERT_EQ(rows.size(), tokens.size() / 10);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(rows[i / 10][i % 10], std::strtod(tokens[i].c_str(), nullptr)) << tokens[i];
  }
}

TEST(MatpowerCaseName, FunctionLineOrCase) {
  struct Case {
    std::string text;
    std::string name;
  };
  // A function line gives the name only if it has an `=` followed by a name that does not start
  // with a digit. `9bus` is passed over and the search goes on to the next function line, which
  // gives `later`. A commented line does not count, and without a match the name is `case`.
  const Case cases[] = {
      {"mpc.baseMVA = 100;", "case"},
      {"function mpc\nmpc.baseMVA = 1;", "case"},
      {"function mpc = case9\n", "case9"},
      {"  function mpc = _x1 % comment", "_x1"},
      {"function mpc = 9bus\nfunction mpc = later", "later"},
      {"% function mpc = commented\n", "case"},
  };
  for (const Case& c : cases) EXPECT_EQ(matpower_case_name(c.text), c.name) << c.text;
}

TEST(MatpowerStrings, QuotesDoubledQuotesAndComments) {
  // Either kind of quote delimits a string and is dropped from it, and a doubled single quote
  // inside single quotes stands for one, so `'it''s'` reads as `it's`.
  const std::string text = "mpc.bus_name = {\n 'it''s';\n \"two\" % it's a comment\n };";
  const auto statements = scan_matpower_statements(text);
  ASSERT_EQ(statements.size(), 1u);
  // The apostrophe in the comment opens a string that runs to the end of the statement.
  EXPECT_EQ(parse_matpower_strings(statements[0]),
            (std::vector<std::string>{"it's", "two", "s a comment\n };"}));
}

}  // namespace
}  // namespace kelvane::tx
