// Library failures raised as Python exceptions: report mapping, coded messages, transmission,
// operating-system and serialisation errors, and faults at the call boundary.
#include "py/errors.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/source/source.h"
#include "py/boundary.h"
#include "python_fixture.h"
#include "tx/collect/case_error.h"

namespace kelvane::py {
namespace {

using testing::run_python;

// Has a registered code but no category, which lets a case below show that the exception class
// then falls back to KelvaneDataError.
constexpr core::DiagnosticInfo k_uncategorised{"VALIDATE.TEST.UNCATEGORISED", core::Severity::Error, std::nullopt,
                                               "a test entry without a category", core::CodeStatus::active()};

// The severity is set after construction, so a case can present an entry at any severity, for
// example a parse failure as a mere note.
core::Diagnostic finding(const core::DiagnosticInfo& entry, core::Severity severity, std::string message) {
  core::Diagnostic diagnostic = core::new_diagnostic(entry, std::move(message));
  diagnostic.severity = severity;
  return diagnostic;
}

// Starts from a registered entry to get a complete diagnostic, then replaces its identity. The io
// category of that entry must not show through: an external code gives KelvaneDataError, where
// k_read_io_open itself gives KelvaneError.
core::Diagnostic external_finding(std::string code, core::Severity severity) {
  core::Diagnostic diagnostic = core::new_diagnostic(core::k_read_io_open, "from elsewhere");
  diagnostic.identity = core::DiagnosticIdentity::external(core::new_diagnostic_code(std::move(code)).value());
  diagnostic.severity = severity;
  return diagnostic;
}

// Raises through `raise` and binds the exception to `e` for the Python checks.
template <class Raise>
std::string check_raised(Raise raise, std::string_view checks) {
  // The raising functions return a null reference and leave the exception pending in the
  // interpreter.
  ObjectRef result = raise();
  EXPECT_FALSE(result);
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching clears the pending exception and hands its three references to this function. The
  // checks run more Python code, which must not start with an exception already set.
  PyErr_Fetch(&type, &value, &traceback);
  // This text can never equal the empty string the callers expect, so a missing exception fails
  // the test with a clear reason.
  if (!type) return "no exception was raised";
  // A fetched value may still be a bare message or an argument tuple. Normalising makes it an
  // instance, which the checks on type(e) and e.code need. It can replace the pointers, so
  // ownership is taken only afterwards.
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef owned_type{type}, owned_value{value}, owned_traceback{traceback};
  return run_python(checks, {{"e", value}});
}

// One report and the Python assertions for the exception it becomes. The name also serves as the
// test name, so it must stay unique after its punctuation is replaced.
struct ReportCase {
  const char* name;
  std::vector<core::Diagnostic> diagnostics;
  const char* checks;
};

class ReportMapping : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportMapping, RaisesTheClassMessageAndCode) {
  const core::Error error{GetParam().diagnostics};
  EXPECT_EQ(check_raised([&] { return raise_error_report(error); }, GetParam().checks), "") << GetParam().name;
}

// The class and message come from the first diagnostic of error severity, but the code attribute
// comes from the first diagnostic of any severity. In the first case the warning supplies
// REQUEST.FORMAT.INVALID_ID, while the error behind it supplies KelvaneParseError and the text.
// Without an error the fixed fallback message is used, and an empty report has no code attribute
// at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportMapping,
    ::testing::Values(
        ReportCase{"warning first, parse error second",
                   {finding(core::k_request_format_invalid_id, core::Severity::Warning, "first"),
                    finding(tx::k_parse_matpower_malformed, core::Severity::Error, "bad row")},
                   "assert type(e) is native.KelvaneParseError\n"
                   "assert str(e) == 'PARSE.MATPOWER.MALFORMED: bad row'\n"
                   "assert e.code == 'REQUEST.FORMAT.INVALID_ID'\n"},
        ReportCase{"no error severity",
                   {finding(tx::k_parse_matpower_malformed, core::Severity::Note, "only a note")},
                   "assert type(e) is native.KelvaneDataError\n"
                   "assert str(e) == 'Kelvane operation failed without a diagnostic'\n"
                   "assert e.code == 'PARSE.MATPOWER.MALFORMED'\n"},
        ReportCase{"empty report",
                   {},
                   "assert type(e) is native.KelvaneDataError\n"
                   "assert str(e) == 'Kelvane operation failed without a diagnostic'\n"
                   "assert not hasattr(e, 'code')\n"},
        ReportCase{"external code decides before a later parse error",
                   {external_finding("EXTERNAL.TOOL.FAILED", core::Severity::Error),
                    finding(tx::k_parse_matpower_malformed, core::Severity::Error, "later")},
                   "assert type(e) is native.KelvaneDataError\n"
                   "assert str(e) == 'EXTERNAL.TOOL.FAILED: from elsewhere'\n"
                   "assert e.code == 'EXTERNAL.TOOL.FAILED'\n"},
        ReportCase{"registered without category",
                   {finding(k_uncategorised, core::Severity::Error, "plain")},
                   "assert type(e) is native.KelvaneDataError and e.code == 'VALIDATE.TEST.UNCATEGORISED'\n"},
        ReportCase{"io category",
                   {finding(core::k_read_io_open, core::Severity::Error, "cannot open")},
                   "assert type(e) is native.KelvaneError and e.code == 'READ.IO.OPEN'\n"},
        ReportCase{"request category",
                   {finding(core::k_request_format_invalid_id, core::Severity::Error, "bad name")},
                   "assert type(e) is native.KelvaneError and e.code == 'REQUEST.FORMAT.INVALID_ID'\n"},
        ReportCase{"output category",
                   {finding(tx::k_emit_format_required_value_missing, core::Severity::Error, "missing")},
                   "assert type(e) is native.KelvaneError\n"
                   "assert e.code == 'EMIT.FORMAT.REQUIRED_VALUE_MISSING'\n"},
        ReportCase{"data category",
                   {finding(core::k_validate_component_invalid_id, core::Severity::Error, "bad id")},
                   "assert type(e) is native.KelvaneDataError and issubclass(type(e), ValueError)\n"}),
    // Stable test names from the case labels (test names take letters, digits and underscores only).
    [](const ::testing::TestParamInfo<ReportCase>& info) {
      // For example "no error severity" becomes no_error_severity. The cast matters because
      // std::isalnum is undefined for negative char values.
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(CaseErrors, MapByKind) {
  // A case error is not a diagnostic report, yet it ends with the same classes and a code: a
  // request failure gives KelvaneError, a malformed number KelvaneParseError and a missing
  // reference bus KelvaneDataError.
  EXPECT_EQ(check_raised([] { return raise_case_error(tx::CaseError::WriteUnsupported{"pwb"}); },
                         "assert type(e) is native.KelvaneError\n"
                         "assert e.code == 'REQUEST.FORMAT.WRITE_UNSUPPORTED'\n"),
            "");
  EXPECT_EQ(check_raised([] { return raise_case_error(tx::CaseError::BadFloat{"bus", 2, "x", 0}); },
                         "assert type(e) is native.KelvaneParseError\n"
                         "assert e.code == 'PARSE.MATPOWER.MALFORMED'\n"),
            "");
  EXPECT_EQ(check_raised([] { return raise_case_error(tx::CaseError::NoReferenceBus{}); },
                         "assert type(e) is native.KelvaneDataError\n"
                         "assert e.code == 'CANONICALIZE.NORMALIZE.NO_REFERENCE_BUS'\n"),
            "");
}

TEST(CaseErrors, IoErrorsBecomeOsErrorsByKind) {
  // Errors with a dedicated Python class get that class; EIO has none and gives plain OSError.
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "FileNotFoundError"}, {EACCES, "PermissionError"}, {EEXIST, "FileExistsError"},
      {EISDIR, "IsADirectoryError"}, {ENOTDIR, "NotADirectoryError"}, {EIO, "OSError"},
  };
  for (const auto& [number, name] : cases) {
    // The number appears only at the end of the text, as in "(os error 2)" for ENOENT. The errno
    // attribute stays None, and there is no code attribute because these are not Kelvane
    // exceptions.
    const std::string checks = std::string("assert type(e) is ") + name + "\n" +
                               "assert str(e).endswith('(os error " + std::to_string(number) + ")')\n"
                               "assert e.errno is None and not hasattr(e, 'code')\n";
    EXPECT_EQ(check_raised([&] { return raise_case_error(tx::CaseError::Io{core::ErrorCause::from_os_error(number)}); },
                           checks),
              "")
        << name;
  }
}

TEST(PathErrors, AnOperatingSystemCauseGivesAnOsErrorWithTheFileName) {
  // Opening a path that does not exist supplies a genuine operating-system cause. Unlike the io
  // case errors above, the exception raised from it fills errno and filename, so Python callers
  // can inspect them.
  auto source = core::source_from_path("/definitely/not/here.m");
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(check_raised([&] { return raise_path_error_report("/definitely/not/here.m", source.error()); },
                         "assert type(e) is FileNotFoundError\n"
                         "assert e.errno == 2 and e.filename == '/definitely/not/here.m'\n"
                         "assert e.strerror.endswith('(os error 2)')\n"
                         "assert not hasattr(e, 'code')\n"),
            "");
  // Without an operating-system cause there is no errno to report, so the error gets its Kelvane
  // class and code as in the report mapping.
  const core::Error without_cause = core::new_error(core::k_request_source_invalid_path, "source path cannot be empty");
  EXPECT_EQ(check_raised([&] { return raise_path_error_report("", without_cause); },
                         "assert type(e) is native.KelvaneError\n"
                         "assert e.code == 'REQUEST.SOURCE.INVALID_PATH'\n"),
            "");
}

TEST(SerializeErrors, CarryTheSerializeCodeAndPosition) {
  const auto error = core::json::Error::make("key must be a string", core::json::Position{3, 7});
  EXPECT_EQ(check_raised([&] { return raise_serialize_error(error); },
                         "assert type(e) is native.KelvaneError\n"
                         "assert e.code == 'EMIT.MODULE.SERIALIZE_FAILED'\n"
                         "assert str(e) == 'key must be a string at line 3 column 7'\n"),
            "");
}

// The interpreter calls entries through C function pointers, and a C++ exception must not unwind
// through its frames, so run_entry catches it and sets a Python exception instead. The third case
// returns null with no exception set, which breaks the calling convention of CPython and is
// therefore turned into a fault too.
TEST(Boundary, FaultsBecomePanicExceptions) {
  struct Case {
    PyObject* (*entry)();
    const char* message;
  };
  const Case cases[] = {
      {[] { return run_entry([]() -> ObjectRef { panic("invariant broken"); }); }, "invariant broken"},
      {[] { return run_entry([]() -> ObjectRef { throw std::runtime_error("library fault"); }); }, "library fault"},
      {[] { return run_entry([]() -> ObjectRef { return {}; }); },
       "a native call failed without setting a Python exception"},
  };
  for (const Case& test_case : cases) {
    // PanicException lies outside Exception, so an ordinary except Exception clause in user code
    // does not hide an internal fault.
    const std::string checks = std::string("assert type(e) is native.PanicException\n") +
                               "assert e.args == ('" + test_case.message + "',)\n"
                               "assert not hasattr(e, 'code') and not isinstance(e, Exception)\n";
    EXPECT_EQ(check_raised([&] { return ObjectRef{test_case.entry()}; }, checks), "") << test_case.message;
  }
}

TEST(Boundary, AllocationFailuresBecomeMemoryErrors) {
  // Python code catches MemoryError with `except Exception`; a PanicException would escape it.
  const std::string checks = "assert type(e) is MemoryError and isinstance(e, Exception)\n";
  EXPECT_EQ(check_raised([] { return ObjectRef{run_entry([]() -> ObjectRef { throw std::bad_alloc(); })}; }, checks),
            "");
  // std::length_error derives from std::logic_error and not from std::bad_alloc, so an impossible
  // size request counts as an internal fault and not as lack of memory.
  EXPECT_EQ(check_raised(
                [] {
                  return ObjectRef{run_entry([]() -> ObjectRef {
                    std::vector<double> values;
                    values.reserve(values.max_size() + 1);  // throws std::length_error, not an allocation failure
                    return {};
                  })};
                },
                "assert type(e) is native.PanicException\n"),
            "");
  // std::bad_array_new_length derives from std::bad_alloc and must take the same path.
  EXPECT_EQ(check_raised([] { return ObjectRef{run_entry([]() -> ObjectRef { throw std::bad_array_new_length(); })}; },
                         checks),
            "");
  // A number entry has no null to return, so it signals failure with -1 plus a pending exception.
  // The text ends after the colon because the MemoryError carries no message.
  EXPECT_EQ(run_number_entry<int>([]() -> std::optional<int> { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(testing::take_exception_text(), "MemoryError: ");
  // The interpreter out of memory while a result is built: the objects made so far are released and
  // the call ends with MemoryError; any other failure to make an object stays an internal fault.
  EXPECT_EQ(check_raised(
                [] {
                  return ObjectRef{run_entry([]() -> ObjectRef {
                    // Holds a live object while the next line fails, so leaving the body has to
                    // release it.
                    ObjectRef partial = new_list(0);
                    // PyErr_NoMemory sets MemoryError and returns null, as a failed object
                    // constructor would; created must pass that exception on.
                    return created(PyErr_NoMemory());
                  })};
                },
                checks),
            "");
  EXPECT_EQ(check_raised(
                [] {
                  return ObjectRef{run_entry([]() -> ObjectRef {
                    // A pending exception other than MemoryError does not survive: created reports
                    // the null pointer as a fault, and the OverflowError is replaced.
                    PyErr_SetString(PyExc_OverflowError, "too large");
                    return created(nullptr);
                  })};
                },
                "assert type(e) is native.PanicException and str(e) == 'PyObject pointer is null'\n"),
            "");
}

TEST(Boundary, NumberEntriesFailWithMinusOne) {
  // CPython reserves -1 as the error result of hash functions, so the caller looks at the pending
  // exception when it sees that value.
  EXPECT_EQ(run_number_entry<Py_hash_t>([]() -> std::optional<Py_hash_t> { panic("hash fault"); }), -1);
  EXPECT_EQ(testing::take_exception_text(), "PanicException: hash fault");
  EXPECT_EQ(run_number_entry<int>([]() -> std::optional<int> { return 1; }), 1);
}

// Deallocation has no result through which to signal failure, and it can run in the middle of
// unrelated Python code. The fault must therefore neither leave the function nor stay pending,
// where later code would mistake it for its own.
TEST(Boundary, DeallocationFaultsAreReportedAndSwallowed) {
  bool after = false;
  run_dealloc_entry([] { panic("dealloc fault"); });
  after = true;
  EXPECT_TRUE(after);
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
}  // namespace kelvane::py
