// The module handle over modules built in memory: text forms, copies, time series, network
// handles and the borrow rules.
#include "py/kel_module.h"

#include <gtest/gtest.h>

#include "facade/lib/history.h"
#include "py/classes.h"
#include "py/network_classes.h"
#include "python_fixture.h"
#include "tx/network/balanced_network.h"

namespace kelvane::py {
namespace {

using testing::run_python;

// A balanced network module with one diagnostic and one history entry.
facade::GeneralModule balanced_module(std::string name) {
  tx::BalancedNetwork network = tx::new_balanced_network(std::move(name));
  // The id 7 differs from the bus's position 0, so a lookup that confused the two would be
  // noticed.
  tx::Bus bus;
  bus.id = 7;
  tx::buses_mut(network).push_back(bus);
  facade::GeneralModule module{facade::ModuleValue{std::move(network)}};
  // The one diagnostic and one history entry added here are the counts that the text forms below
  // show as diagnostics=1 and history=1.
  EXPECT_TRUE(facade::insert_module_diagnostic(module, core::new_diagnostic(core::k_read_io_open, "note")).ok());
  auto entry = facade::new_history_operation(facade::new_history_id("parse").value(), facade::HistoryKind::parse, "parse");
  EXPECT_TRUE(facade::insert_history_entry(module, std::move(entry).value()).ok());
  return module;
}

TEST(ModuleHandle, RepresentationCopyAndDiagnostics) {
  // A copy is a separate handle that compares unequal even though its text form is the same.
  // Reading diagnostics builds a new list each time, so appending to one list does not alter the
  // next; the two lists still compare equal. The type name cannot be assigned.
  ObjectRef handle = new_module_handle(balanced_module("case"));
  EXPECT_EQ(run_python(R"(
assert repr(h) == 'KelModule(value=kelvane.BalancedNetwork, diagnostics=1, history=1)'
assert h._type_name == 'kelvane.BalancedNetwork'
c = h._copy()
assert c is not h and c != h and repr(c) == repr(h)
first, again = h.diagnostics, h.diagnostics
assert first is not again and first == again and first[0].message == 'note'
try:
    h._type_name = 'x'
except AttributeError:
    pass
else:
    raise AssertionError('assignable')
)",
                       {{"h", handle.get()}}),
            "");
}

TEST(ModuleHandle, BalancedNetworkHandlesShareTheNetwork) {
  // Going to a network handle and back must keep the diagnostics and history counts, which
  // comparing repr(back) with repr(h) covers. The argument works by position and by keyword, and a
  // module handle in its place is refused by type.
  ObjectRef handle = new_module_handle(balanced_module("case"));
  EXPECT_EQ(run_python(R"(
n = h.as_balanced_network()
m = h.as_balanced_network()
assert type(n) is native._BalancedNetwork and n is not m
back = native._KelModule.from_balanced_network(n)
assert repr(back) == repr(h)
back2 = native._KelModule.from_balanced_network(network=m)
assert back2._type_name == 'kelvane.BalancedNetwork'
try:
    native._KelModule.from_balanced_network(h)
except TypeError as error:
    assert str(error) == "'_KelModule' object is not an instance of '_BalancedNetwork'"
else:
    raise AssertionError('accepted a module handle')
)",
                       {{"h", handle.get()}}),
            "");
  // The network handle shares the module's network tables.
  ObjectRef network{PyObject_CallMethod(handle.get(), "as_balanced_network", nullptr)};
  // Stops here on failure, because the lines below would read through a null reference.
  ASSERT_TRUE(network) << testing::take_exception_text();
  const auto& module_network = held<KelModuleHandle>(handle.get()).module.value().get_if<tx::BalancedNetwork>();
  // The network handle uses the same tables as the module instead of a copy, so creating one does
  // not duplicate the network.
  EXPECT_TRUE(held<BalancedNetworkHandle>(network.get()).inner.value().shares_body_with(*module_network));
  // The handle also carries an index from bus id to position: id 7 is found at position 0.
  EXPECT_EQ(held<BalancedNetworkHandle>(network.get()).index.position_of(7), std::optional<std::uint64_t>(0));
}

TEST(ModuleHandle, TimeSeries) {
  ObjectRef first = new_module_handle(balanced_module("a"));
  ObjectRef second = new_module_handle(balanced_module("b"));
  // Times come back as floats, so 3600 returns as 3600.0, and they are kept to nine decimals:
  // 0.1234567894 becomes 0.123456789. The series and the entries taken from it start without the
  // history of the source modules. The last statement is meant to fail, as a series of series is
  // refused, and the text of that error is the expected result of the whole script.
  EXPECT_EQ(run_python(R"(
K = native._KelModule
s = K._from_time_series([a, b], [('t0', 3600), ('t1', None)])
assert s._type_name == 'kelvane.TimeSeries<kelvane.BalancedNetwork>'
assert repr(s) == 'KelModule(value=kelvane.TimeSeries<kelvane.BalancedNetwork>, diagnostics=0, history=0)'
assert s._time_series_len() == 2
assert s._time_series_points() == [('t0', 3600.0), ('t1', None)]
entry = s._time_series_get(1)
assert entry._type_name == 'kelvane.BalancedNetwork' and repr(entry).endswith('history=0)')
assert s._time_series_get(index=0)._type_name == 'kelvane.BalancedNetwork'
fine = K._from_time_series([a], [('t', 0.1234567894)])
assert fine._time_series_points() == [('t', 0.123456789)]
nested = K._from_time_series([s], [('t', None)])
)",
                       {{"a", first.get()}, {"b", second.get()}}),
            "KelvaneDataError: VALIDATE.COLLECTION.ELEMENT_TYPE: Kelvane IR does not define a time series of "
            "`kelvane.TimeSeries<kelvane.BalancedNetwork>`");
  // The code is one expression over the modules a and b, and the error is the full text of the
  // exception it must raise.
  struct Case {
    const char* code;
    const char* error;
  };
  // The number of values must match the number of time points. With one entry, index 1 is out of
  // range. Index -1 does not count from the end as in a Python list; it fails earlier, when it is
  // converted to an unsigned number.
  const Case cases[] = {
      {"K._from_time_series([a, b], [('t0', None)])",
       "KelvaneDataError: VALIDATE.TIME_SERIES.SHAPE: time series has 2 values for 1 time points"},
      {"K._from_time_series([a], [('t0', None)])._time_series_get(1)", "ValueError: time series index out of range"},
      {"K._from_time_series([a], [('t0', None)])._time_series_get(-1)",
       "OverflowError: can't convert negative int to unsigned"},
      {"a._time_series_len()", "KelvaneDataError: the module value is not a TimeSeries"},
      {"a._time_series_get('x')", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"K._from_time_series([a], [('t0', None)]).as_balanced_network()",
       "KelvaneDataError: the module carries a kelvane.TimeSeries<kelvane.BalancedNetwork> value; "
       "as_balanced_network takes a balanced network"},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(run_python(std::string("K = native._KelModule\n") + test_case.code,
                         {{"a", first.get()}, {"b", second.get()}}),
              test_case.error)
        << test_case.code;
  }
}

TEST(ModuleHandle, DocumentsRoundTrip) {
  ObjectRef handle = new_module_handle(balanced_module("case"));
  // Reading a document and writing it again must give identical bytes, and a leading UTF-8 byte
  // order mark is accepted on input. Writing to a path never replaces a file: the second call
  // reports a collision and the saved bytes stay as they were. The path object points to a fresh
  // name, so its refusal comes from the argument type and not from another collision.
  EXPECT_EQ(run_python(R"(
import os, tempfile
K = native._KelModule
r = h._serialize_memory()
assert list(r) == ['artifacts', 'layout', 'fidelity', 'diagnostics']
(a,) = r['artifacts']
assert a['name'] == 'module.kel.json' and a['path'] is None and type(a['data']) is bytes
assert r['layout'] == 'file' and r['fidelity'] == 'canonical' and r['diagnostics'] == []
back = K._deserialize_memory(a['data'])
assert back._type_name == 'kelvane.BalancedNetwork' and repr(back) == repr(h)
assert [(d.code, d.message) for d in back.diagnostics] == [(d.code, d.message) for d in h.diagnostics]
assert repr(K._deserialize_memory(b'\xef\xbb\xbf' + a['data'])) == repr(h)
assert back._serialize_memory()['artifacts'][0]['data'] == a['data']
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, 'saved.kel.json')
    written = h._serialize_path(path)
    assert written['artifacts'] == [{'name': 'saved.kel.json', 'data': None, 'path': path}]
    assert open(path, 'rb').read() == a['data']
    try:
        h._serialize_path(path=path)
    except native.KelvaneError as error:
        assert error.code == 'REQUEST.OUTPUT.COLLISION'
    else:
        raise AssertionError('replaced an existing file')
    assert open(path, 'rb').read() == a['data']
    assert repr(K._deserialize_path(path)) == repr(h)
    try:
        h._serialize_path(pathlib_path := __import__('pathlib').Path(path + '2'))
    except TypeError as error:
        assert error.__notes__ == ["while processing 'path'"]
    else:
        raise AssertionError('accepted a path object')
)",
                       {{"h", handle.get()}}),
            "");
}

TEST(ModuleHandle, BorrowRules) {
  ObjectRef handle = new_module_handle(balanced_module("case"));
  // Refers to the content inside the Python object, so the guards taken below act on the same
  // borrow state that the Python calls consult.
  KelModuleHandle& content = held<KelModuleHandle>(handle.get());
  {
    // While this guard lives, any reading call from Python must fail rather than see a module that
    // is being changed. The two messages differ by what was asked for: a refused shared borrow
    // says "Already mutably borrowed", a refused exclusive one says "Already borrowed".
    auto exclusive = borrow_exclusive(content.borrow);
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(run_python("repr(h)", {{"h", handle.get()}}), "RuntimeError: Already mutably borrowed");
    EXPECT_EQ(run_python("h.diagnostics", {{"h", handle.get()}}), "RuntimeError: Already mutably borrowed");
    EXPECT_EQ(run_python("h._serialize_memory()", {{"h", handle.get()}}), "RuntimeError: Already mutably borrowed");
    EXPECT_EQ(run_python("native._KelModule._from_time_series([h], [('t', None)])", {{"h", handle.get()}}),
              "RuntimeError: Already mutably borrowed");
    EXPECT_FALSE(borrow_exclusive(content.borrow));
    EXPECT_EQ(testing::take_exception_text(), "RuntimeError: Already borrowed");
  }
  {
    // Shared borrows can overlap, so reading and copying still work, but an exclusive borrow has
    // to wait until this guard is gone.
    auto shared = borrow_shared(content.borrow);
    ASSERT_TRUE(shared);
    EXPECT_EQ(run_python("repr(h); h._copy()", {{"h", handle.get()}}), "");
    EXPECT_FALSE(borrow_exclusive(content.borrow));
    EXPECT_EQ(testing::take_exception_text(), "RuntimeError: Already borrowed");
  }
  // Succeeds only if both guards, and the borrows taken by the Python calls, were released; one
  // left behind would make this fail.
  auto exclusive = borrow_exclusive(content.borrow);
  EXPECT_TRUE(exclusive);
}

TEST(ModuleHandle, NetworkHandleBorrowRules) {
  ObjectRef handle = new_module_handle(balanced_module("case"));
  ObjectRef network{PyObject_CallMethod(handle.get(), "as_balanced_network", nullptr)};
  ASSERT_TRUE(network) << testing::take_exception_text();
  // The network handle has a borrow state of its own. Building a module from it needs a shared
  // borrow of that handle, so holding it exclusively blocks the conversion.
  auto exclusive = borrow_exclusive(held<BalancedNetworkHandle>(network.get()).borrow);
  ASSERT_TRUE(exclusive);
  EXPECT_EQ(run_python("native._KelModule.from_balanced_network(n)", {{"n", network.get()}}),
            "RuntimeError: Already mutably borrowed");
}

}  // namespace
}  // namespace kelvane::py
