// Diagnostics, spans, update reports and JSON values as Python objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/source/source.h"
#include "py/boundary.h"
#include "py/conversions.h"
#include "py/diagnostic_classes.h"
#include "py/update_classes.h"
#include "python_fixture.h"

namespace kelvane::py {
namespace {

using testing::run_python;

// Calls value() on both results without testing them, so callers must pass a name and a range that
// the constructors accept, as in start 3 and end 9.
core::SourceSpan span(std::string source, std::uint64_t start, std::uint64_t end) {
  return core::new_source_span(core::new_source_id(std::move(source)).value(), start, end).value();
}

// A warning with every field set, and one with none of the optional ones.
core::Diagnostic full_diagnostic() {
  // The quotes in the message tell the two text forms apart: repr has to escape them, while str
  // prints them as they are.
  core::Diagnostic diagnostic = core::new_diagnostic(core::k_read_io_open, "say \"hi\"");
  diagnostic.severity = core::Severity::Warning;
  diagnostic.id = core::new_diagnostic_id("d1").value();
  diagnostic.target = "/buses/0";
  diagnostic.suggested_action = "check the file";
  diagnostic.spans = {span("/input", 3, 9), span("other.m", 0, 1)};
  diagnostic.related = {core::new_diagnostic_id("d0").value()};
  // Inserted as b, a, B but expected in Python as B, a, b. Details come out in byte order of their
  // keys, where capitals (0x42) sort before small letters (0x61).
  diagnostic.details.emplace("b", core::DetailValue::unsigned_integer(1));
  diagnostic.details.emplace("a", core::DetailValue::string("x"));
  // Each number needs a different path into Python: 1.0 must stay a float, -1 needs a signed
  // integer, and 18446744073709551615 is 2^64 - 1, which no signed 64-bit integer can hold.
  diagnostic.details.emplace("B", core::DetailValue::from_json_text("[1.0,-1,18446744073709551615,{\"z\":null}]"));
  return diagnostic;
}

TEST(DiagnosticObjects, AttributesTextFormsAndEquality) {
  // Two objects come from two separate diagnostics, so that d == d2 can hold only when equality
  // compares contents rather than identity.
  ObjectRef first = new_diagnostic_object(full_diagnostic());
  ObjectRef second = new_diagnostic_object(full_diagnostic());
  // Leaves the severity alone, so the script sees the 'error' that the entry supplies, where
  // full_diagnostic() overrides it with a warning.
  core::Diagnostic bare = core::new_diagnostic(core::k_read_io_open, "line1");
  ObjectRef plain = new_diagnostic_object(bare);
  // An empty result means that the script ran to its end; the ObjectRef locals must outlive the
  // call because only raw pointers are passed. Reading d.spans twice gives equal lists of distinct
  // objects, so identity must not be relied on. The type() checks are needed because 1.0 == 1
  // holds in Python. Absent details read as None, while absent spans and related ids read as empty
  // lists.
  EXPECT_EQ(run_python(R"(
assert d.code == 'READ.IO.OPEN' and d.severity == 'warning' and d.message == 'say "hi"'
assert d.id == 'd1' and d.target == '/buses/0' and d.suggested_action == 'check the file'
assert d.related == ['d0']
assert list(d.details) == ['B', 'a', 'b']
assert d.details == {'B': [1.0, -1, 18446744073709551615, {'z': None}], 'a': 'x', 'b': 1}
assert type(d.details['B'][0]) is float and type(d.details['b']) is int
assert repr(d) == 'Diagnostic(code="READ.IO.OPEN", severity="warning", message="say \\"hi\\"")'
assert str(d) == 'WARNING READ.IO.OPEN: say "hi"'
assert d == d2 and not (d != d2) and d != p and d != 'READ.IO.OPEN'
first_spans, again = d.spans, d.spans
assert first_spans == again and first_spans[0] is not again[0]
assert repr(first_spans[0]) == 'SourceSpan(source="/input", byte_start=3, byte_end=9)' == str(first_spans[0])
assert first_spans[1].source == 'other.m' and first_spans[1].byte_end == 1
assert first_spans[0] != first_spans[1] and first_spans[0] != 3
for value in (d, first_spans[0]):
    try:
        hash(value)
    except TypeError:
        pass
    else:
        raise AssertionError('hashable')
    try:
        value < value
    except TypeError:
        pass
    else:
        raise AssertionError('ordered')
try:
    d.code = 'X'
except AttributeError:
    pass
else:
    raise AssertionError('assignable')
assert p.details is None and p.id is None and p.target is None and p.spans == [] and p.related == []
assert p.severity == 'error' and str(p) == 'ERROR READ.IO.OPEN: line1'
)",
                       {{"d", first.get()}, {"d2", second.get()}, {"p", plain.get()}}),
            "");
}

TEST(DiagnosticObjects, RepresentationEscapesControlCharacters) {
  core::Diagnostic diagnostic = core::new_diagnostic(core::k_read_io_open, "x");
  // The explicit length of 17 keeps the text behind the embedded NUL, since a plain C string would
  // end after "nul". It counts 3 + 1 + 4 + 1 + 3 + 1 + 3 + 1 bytes.
  diagnostic.message = std::string("tab\there\nnul\0end\x01", 17);
  ObjectRef object = new_diagnostic_object(diagnostic);
  EXPECT_EQ(run_python(R"(assert repr(d).endswith('message="tab\\there\\nnul\\0end\\u{1}")'), repr(d))",
                       {{"d", object.get()}}),
            "");
}

TEST(DiagnosticObjects, ListsAndReportEntries) {
  ObjectRef list = diagnostics_to_py_list({full_diagnostic(), core::new_diagnostic(core::k_read_io_open, "second")});
  ObjectRef dict = new_dict();
  // The script reads r['diagnostics'], so the test stops here if the entry could not be set.
  ASSERT_TRUE(set_diagnostics_entry(dict.get(), {full_diagnostic()}));
  EXPECT_EQ(run_python("assert [x.message for x in l] == ['say \"hi\"', 'second']\n"
                       "assert list(r) == ['diagnostics'] and len(r['diagnostics']) == 1\n",
                       {{"l", list.get()}, {"r", dict.get()}}),
            "");
}

TEST(UpdateReports, LengthTruthRepresentationAndChanges) {
  prob::UpdateReport empty;
  prob::UpdateReport report;
  report.connectivity_changed = true;
  // The quote inside the id shows that repr escapes the joined form, load/L"1, while component_id
  // still compares equal to an id built from the raw parts.
  report.changes.push_back({core::new_component_id("load", "L\"1").value(), prob::UpdateField::load_active_power, "t1"});
  // A change without a terminal gives None in Python and terminal=None in the repr; a present one
  // is written as Some("t1").
  report.changes.push_back({core::new_component_id("switch", "S1").value(), prob::UpdateField::switch_closed, std::nullopt});
  ObjectRef empty_object = new_update_report_object(empty);
  ObjectRef object = new_update_report_object(report);
  // Length counts the changes, and truth follows it. Every read of r.changes builds a new list
  // with new elements, which is why appending to one copy leaves len(r) at 2.
  EXPECT_EQ(run_python(R"(
assert len(e) == 0 and not e and e.connectivity_changed is False and e.changes == []
assert repr(e) == 'UpdateReport(changes=0, connectivity_changed=false)'
assert len(r) == 2 and r and repr(r) == 'UpdateReport(changes=2, connectivity_changed=true)'
first, second = r.changes
assert r.changes is not r.changes and r.changes[0] is not first
assert first.component_id == native.ComponentId('load', 'L"1') and first.field == 'load_active_power'
assert first.terminal == 't1' and second.terminal is None and second.field == 'switch_closed'
assert repr(first) == 'UpdateChange(component_id="load/L\\"1", field="load_active_power", terminal=Some("t1"))'
assert repr(second) == 'UpdateChange(component_id="switch/S1", field="switch_closed", terminal=None)'
changes = r.changes
changes.append(1)
assert len(r) == 2
)",
                       {{"e", empty_object.get()}, {"r", object.get()}}),
            "");
}

TEST(JsonValues, KeepNumberKindsAndSortKeys) {
  // The key b occurs twice and the later value, 3, has to win. The keys are out of order at both
  // levels, so sorting has to reach the nested object too.
  auto tree = core::json::parse_value_tree(
      R"({"b": 1, "a": [18446744073709551615, -1, 1.0, true, null, "s"], "B": {"y": 2, "x": 1}, "b": 3})");
  ASSERT_TRUE(tree.ok());
  ObjectRef value = json_value_to_py(tree->root());
  // Converts one member straight from the tree; the script expects the same value as the one
  // reached through the whole converted object.
  ObjectRef member = json_member_to_python(tree->root(), "a");
  EXPECT_EQ(run_python(R"(
assert list(v) == ['B', 'a', 'b'] and list(v['B']) == ['x', 'y']
assert v['b'] == 3
assert v['a'] == [18446744073709551615, -1, 1.0, True, None, 's'] and type(v['a'][2]) is float
assert m == v['a']
)",
                       {{"v", value.get()}, {"m", member.get()}}),
            "");
  // A failed lookup gives an empty reference and leaves a Python exception pending, which is
  // collected before the next conversion runs. The quote in the name checks that the message
  // escapes it.
  EXPECT_FALSE(json_member_to_python(tree->root(), "missing\""));
  EXPECT_EQ(testing::take_exception_text(),
            "KelvaneError: the native model serialization has no \"missing\\\"\" field");
  // Element 0 is a number, not an object. Looking up a member in it fails with the same message as
  // a missing key does.
  EXPECT_FALSE(json_member_to_python(tree->root().find("a")->element(0), "a"));
  EXPECT_EQ(testing::take_exception_text(), "KelvaneError: the native model serialization has no \"a\" field");
}

TEST(Rows, BecomeTuplesOfTuples) {
  // The empty second row must survive as (), so that row positions stay the same; an empty outer
  // vector likewise becomes an empty tuple.
  const std::vector<std::vector<double>> floats{{1.5, 2.0}, {}};
  const std::vector<std::vector<bool>> flags{{true, false}};
  ObjectRef float_rows = float_rows_to_py(floats);
  ObjectRef flag_rows = bool_rows_to_py(flags);
  ObjectRef none = float_rows_to_py({});
  EXPECT_EQ(run_python("assert f == ((1.5, 2.0), ()) and b == ((True, False),) and n == ()\n",
                       {{"f", float_rows.get()}, {"b", flag_rows.get()}, {"n", none.get()}}),
            "");
}

}  // namespace
}  // namespace kelvane::py
