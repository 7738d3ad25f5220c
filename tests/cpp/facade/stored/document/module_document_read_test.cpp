// Module documents read from text: the gate, the header fallback, the checks and the validation.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/text.h"
#include "facade/lib/text_utilities.h"
#include "facade/stored/document/module_document.h"
#include "facade/transform/instances.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"
#include "support/stored_texts.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

#define NETWORK                                                                                          \
  R"({"name":"c","base_mva":100,"buses":[{"id":1,"kind":"REF","vm":1.0,"va":0.0,"base_kv":230.0,)"     \
  R"("vmax":1.1,"vmin":0.9,"area":1,"zone":1,"uid":"b1","extras":{}}],"loads":[],"shunts":[],"branches":[],)"      \
  R"("generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})"
#define HEAD R"("schema":"kel-ir","version":2,"producer":{"name":"kelvane","version":"0.11.4"})"
#define VALUE R"("value":{"type":"kelvane.BalancedNetwork","data":)" NETWORK "}"
#define DOC(...) "{" HEAD "," VALUE __VA_ARGS__ "}"
#define SOURCE R"(,"sources":[{"id":"/input","name":"case.m","byte_length":10}])"
#define SOLUTION_HEAD \
  R"("termination":{"kind":"converged"},"residuals":{"max_active_power_mismatch":null,"max_reactive_power_mismatch":null})"

constexpr std::string_view k_ok = "";
constexpr std::string_view k_invalid = "READ.MODULE.INVALID";
constexpr std::string_view k_unsupported = "READ.MODULE.UNSUPPORTED";
constexpr std::string_view k_regenerate = ": this build reads `kel-ir` version 2; regenerate this document from its source data";

struct ReadCase {
  std::string_view label;
  std::string text;
  std::string_view code;  // empty: the document reads
  std::string message;    // the first diagnostic's message, or its beginning when `prefix`
  bool prefix = false;
};

TEST(ModuleDocumentRead, DocumentsAndTheirOutcomes) {
  const ReadCase cases[] = {
      {"valid", DOC(), k_ok, ""},
      {"byte order mark", "\xEF\xBB\xBF" DOC(), k_ok, ""},
      {"members reversed", "{" VALUE R"(,"producer":{"version":"1","name":"x"},"version":2,"schema":"kel-ir"})", k_ok,
       ""},
      {"data before type",
       "{" HEAD R"(,"value":{"data":)" NETWORK R"(,"type":"kelvane.BalancedNetwork"}})", k_ok, ""},
      {"array form of four",
       R"(["kel-ir",2,{"name":"kelvane","version":"0.11.4"},["kelvane.BalancedNetwork",)" NETWORK "]]", k_ok, ""},
      {"empty lists", DOC(R"(,"sources":[],"source_map":[],"diagnostics":[],"history":[],"extensions":{})"), k_ok,
       ""},
      {"empty text", "", k_invalid, "EOF while parsing a value at line 1 column 0"},
      {"blank text", "  \n ", k_invalid, "EOF while parsing a value at line 2 column 1"},
      {"not JSON", "x", k_invalid, "expected value at line 1 column 1"},
      {"a JSON string", R"("kel-ir")", k_invalid,
       "invalid type: string \"kel-ir\", expected struct StoredModule at line 1 column 8"},
      {"a JSON number", "2", k_invalid, "invalid type: integer `2`, expected struct StoredModule at line 1 column 1"},
      {"a JSON boolean", " true", k_invalid,
       "invalid type: boolean `true`, expected struct StoredModule at line 1 column 5"},
      {"JSON null", "null", k_invalid, "invalid type: null, expected struct StoredModule at line 1 column 4"},
      {"empty object", "{}", k_unsupported, "the document is not Kelvane IR"},
      {"schema null", R"({"schema":null,"version":2,"producer":{"name":"a","version":"b"},)" VALUE "}", k_unsupported,
       "the document is not Kelvane IR"},
      {"other schema", R"({"schema":"other","version":2,"producer":{"name":"kelvane","version":"0.11.4"},)" VALUE "}",
       k_unsupported, "unsupported stored module `other` version 2 written by kelvane 0.11.4" + std::string(k_regenerate)},
      {"later version",
       R"({"schema":"kel-ir","version":3,"producer":{"name":"kelvane","version":"0.12.0"},)" VALUE "}", k_unsupported,
       "unsupported stored module `kel-ir` version 3 written by kelvane 0.12.0: upgrade Kelvane to a release that "
       "supports this later IR version"},
      {"earlier version", R"({"schema":"kel-ir","version":1,"producer":{"name":"k","version":"1"},)" VALUE "}",
       k_unsupported, "unsupported stored module `kel-ir` version 1 written by k 1" + std::string(k_regenerate)},
      {"fractional version", R"({"schema":"kel-ir","version":2.0,"producer":{"name":"k","version":"1"},)" VALUE "}",
       k_unsupported, "unsupported stored module `kel-ir` version 2.0 written by k 1" + std::string(k_regenerate)},
      {"string version", R"({"schema":"kel-ir","version":"2","producer":{"name":"k","version":"1"},)" VALUE "}",
       k_unsupported, "unsupported stored module `kel-ir` version \"2\" written by k 1" + std::string(k_regenerate)},
      {"negative version", R"({"schema":"kel-ir","version":-1,"producer":{"name":"k","version":"1"},)" VALUE "}",
       k_unsupported, "unsupported stored module `kel-ir` version -1 written by k 1" + std::string(k_regenerate)},
      {"no version", R"({"schema":"kel-ir","producer":{"name":"k","version":"1"},)" VALUE "}", k_unsupported,
       "unsupported stored module `kel-ir` version <none> written by k 1" + std::string(k_regenerate)},
      {"producer with only a version", R"({"schema":"other","version":2,"producer":{"name":1,"version":"9"}})",
       k_unsupported, "unsupported stored module `other` version 2 written by version 9" + std::string(k_regenerate)},
      {"producer that is no object", R"({"schema":"other","version":2,"producer":"me"})", k_unsupported,
       "unsupported stored module `other` version 2" + std::string(k_regenerate)},
      {"no value", "{" HEAD "}", k_invalid, "missing field `value` at line 1 column", true},
      {"extra member", DOC(R"(,"extra":1)"), k_invalid,
       "unknown field `extra`, expected one of `schema`, `version`, `producer`, `value`, `sources`, `source_map`, "
       "`diagnostics`, `history`, `extensions`",
       true},
      {"member in other case", DOC(R"(,"Schema":1)"), k_invalid, "unknown field `Schema`, expected one of", true},
      {"second schema", DOC(R"(,"schema":"kel-ir")"), k_invalid, "duplicate field `schema` at line", true},
      {"two history members", DOC(R"(,"history":[],"history":[])"), k_invalid, "duplicate field `history` at", true},
      {"trailing text", DOC() " x", k_invalid, "trailing characters at line 1 column", true},
      {"sources null", DOC(R"(,"sources":null)"), k_invalid,
       "invalid type: null, expected a sequence of at most 262144 sources at line", true},
      {"short array form", R"(["kel-ir",2,{"name":"k","version":"1"}])", k_invalid,
       "invalid length 3, expected struct StoredModule with 9 elements at line 1 column", true},
      {"solution kind, its instance rebuilt and refused",
       "{" HEAD R"(,"value":{"type":"kelvane.McAcPfSolution","data":{"instance":{"network":)" +
           std::string(testing::k_one_bus_multiconductor_network) + "}," SOLUTION_HEAD
           R"(,"terminal_voltage_magnitude":[1.0],"terminal_voltage_angle":[0.0],"source_active_injection":[]}}})",
       k_invalid,
       "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to anchor the calculation"},
      {"solution kind, held body first",
       "{" HEAD R"(,"value":{"data":{"instance":{"network":)" + std::string(testing::k_one_bus_multiconductor_network) +
           R"(,"objective":{},"constraints":{"terminal_voltage_bounds":{"select":"all"},)"
           R"("conductor_limits":{"select":"none"},"generator_capability":{"select":"all"}}},)" SOLUTION_HEAD
           R"(,"terminal_voltage_magnitude":[],"terminal_voltage_angle":[],"source_active_injection":[],)"
           R"("generator_active_power":[],"objective":"NaN"},"type":"kelvane.McAcOpfSolution"}})",
       k_invalid,
       "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to anchor the calculation"},
      {"solution body refused",
       "{" HEAD R"(,"value":{"type":"kelvane.LinDist3FlowOpfSolution","data":{"network":{},"approximation":"x"}}})",
       k_invalid, "unknown field `network`, expected one of `instance`, `termination`, `residuals`, `producer`, "
       "`values`, `objective` at line", true},
      {"value kind of a later build in a later version",
       R"({"schema":"kel-ir","version":3,"producer":{"name":"k","version":"1"},"value":{"type":"kelvane.GeoLayer","data":{}}})",
       k_unsupported, "unsupported stored module `kel-ir` version 3 written by k 1: upgrade Kelvane", true},
      {"unknown tag", "{" HEAD R"(,"value":{"type":"kelvane.Foo","data":{}}})", k_invalid,
       "unknown variant `kelvane.Foo`, expected one of `kelvane.BalancedNetwork`, `kelvane.MulticonductorNetwork`, ",
       true},
      {"unknown value member", "{" HEAD R"(,"value":{"type":"kelvane.BalancedNetwork","body":{}}})", k_invalid,
       "invalid value: string \"body\", expected \"type\" or \"data\" at line", true},
      {"value without data", "{" HEAD R"(,"value":{"type":"kelvane.BalancedNetwork"}})", k_invalid,
       "missing field `data` at line", true},
      {"value given as a string", "{" HEAD R"(,"value":"kelvane.BalancedNetwork"})", k_invalid,
       "invalid type: string \"kelvane.BalancedNetwork\", expected adjacently tagged enum StoredValue at line", true},
      {"network body refused", "{" HEAD R"(,"value":{"type":"kelvane.BalancedNetwork","data":{"base_mva":100}}})",
       k_invalid, "missing field `name` at line", true},
      // The consistency checks.
      {"empty source id", DOC(R"(,"sources":[{"id":"","name":"n","byte_length":1}])"), k_invalid,
       "source id cannot be empty"},
      {"repeated source id",
       DOC(R"(,"sources":[{"id":"a","name":"n","byte_length":1},{"id":"a","name":"m","byte_length":1}])"), k_invalid,
       "duplicate source id `a`"},
      {"upper-case digest",
       DOC(R"(,"sources":[{"id":"a","name":"n","byte_length":1,"digest":{"algorithm":"sha256","value":")"
           "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"}}]"),
       k_invalid, "invalid SHA-256 `BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD`"},
      {"target outside the value", DOC(SOURCE R"(,"source_map":[{"target":"/nosuchmember","relation":"synthetic"}])"),
       k_invalid, "`/nosuchmember` does not identify a field in value.data"},
      {"target past the list", DOC(SOURCE R"(,"source_map":[{"target":"/buses/1","relation":"synthetic"}])"),
       k_invalid, "`/buses/1` does not identify a field in value.data"},
      {"target with a leading zero", DOC(SOURCE R"(,"source_map":[{"target":"/buses/00","relation":"synthetic"}])"),
       k_invalid, "`/buses/00` does not identify a field in value.data"},
      {"target that is no pointer", DOC(SOURCE R"(,"source_map":[{"target":"/a~2","relation":"synthetic"}])"),
       k_invalid, "`/a~2` is not an RFC 6901 pointer"},
      {"targets that resolve",
       DOC(SOURCE R"(,"source_map":[{"target":"","relation":"synthetic"},{"target":"/buses/0/vm","relation":"exact",)"
                  R"("spans":[{"source":"/input","byte_start":2,"byte_end":10}]}])"),
       k_ok, ""},
      {"relation without a span", DOC(SOURCE R"(,"source_map":[{"target":"/buses","relation":"exact"}])"), k_invalid,
       "source map relation `Exact` requires at least one span"},
      {"converted units without a span",
       DOC(SOURCE R"(,"source_map":[{"target":"/buses","relation":"converted_units"}])"), k_invalid,
       "source map relation `ConvertedUnits` requires at least one span"},
      {"span of an unknown source",
       DOC(SOURCE R"(,"source_map":[{"target":"","relation":"exact","spans":[{"source":"/other","byte_start":0,"byte_end":1}]}])"),
       k_invalid, "unknown source id `/other`"},
      {"reversed span",
       DOC(SOURCE R"(,"source_map":[{"target":"","relation":"exact","spans":[{"source":"/input","byte_start":9,"byte_end":3}]}])"),
       k_invalid, "source span 9..3 is reversed"},
      {"span past its source",
       DOC(SOURCE R"(,"source_map":[{"target":"","relation":"exact","spans":[{"source":"/input","byte_start":0,"byte_end":11}]}])"),
       k_invalid, "source span end 11 exceeds source length 10"},
      {"empty diagnostic id", DOC(R"(,"diagnostics":[{"id":"","severity":"note","code":"READ.A.B","message":"m"}])"),
       k_invalid, "diagnostic id cannot be empty"},
      {"unknown related diagnostic",
       DOC(R"(,"diagnostics":[{"id":"a","severity":"note","code":"READ.A.B","message":"m","related":["b"]}])"),
       k_invalid, "diagnostic `a` refers to unknown diagnostic `b`"},
      {"diagnostic related to itself",
       DOC(R"(,"diagnostics":[{"id":"a","severity":"note","code":"READ.A.B","message":"m","related":["a"]}])"), k_ok,
       ""},
      {"diagnostic target outside the value",
       DOC(R"(,"diagnostics":[{"id":"a","severity":"note","code":"READ.A.B","message":"m","target":"/loads/0"}])"),
       k_invalid, "`/loads/0` does not identify a field in value.data"},
      {"repeated history id",
       DOC(R"(,"history":[{"id":"h","kind":"edit","name":"n"},{"id":"h","kind":"edit","name":"n"}])"), k_invalid,
       "duplicate history id `h`"},
      {"empty history name", DOC(R"(,"history":[{"id":"h","kind":"edit","name":""}])"), k_invalid,
       "history operation name cannot be empty"},
      {"extension key without a dot", DOC(R"(,"extensions":{"ab":1})"), k_invalid, "extension key `ab` is not namespaced"},
      // The validation.
      {"extension key ending with a dot", DOC(R"(,"extensions":{"a.":1})"), k_invalid,
       "REQUEST.RECORD.INVALID_EXTENSION: extension keys must be bounded namespaced strings"},
      {"empty producer version", R"({"schema":"kel-ir","version":2,"producer":{"name":"k","version":""},)" VALUE "}",
       k_invalid, "REQUEST.RECORD.INVALID_IDENTIFIER: producer name and version must be nonempty and bounded"},
      {"format with a capital", DOC(R"(,"sources":[{"id":"a","name":"n","byte_length":1,"format":"Matpower"}])"),
       k_invalid,
       "REQUEST.FORMAT.INVALID_ID: a format ID must be bounded lower case ASCII segments separated by single hyphens"},
      {"source name with NUL", DOC(R"(,"sources":[{"id":"a","name":"n\u0000","byte_length":1}])"), k_invalid,
       "REQUEST.RECORD.INVALID_IDENTIFIER: source name must be nonempty and bounded"},
      {"code of two segments",
       DOC(R"(,"diagnostics":[{"id":"a","severity":"note","code":"READ.MODULE","message":"m"}])"), k_invalid,
       "REQUEST.DIAGNOSTIC.INVALID_CODE: invalid diagnostic code `READ.MODULE`"},
      {"network with a dangling load",
       "{" HEAD R"(,"value":{"type":"kelvane.BalancedNetwork","data":{"name":"c","base_mva":100,"buses":[],)"
                R"("loads":[{"bus":9,"p":1.0,"q":0.0,"in_service":true,"uid":"l","extras":{}}],"shunts":[],"branches":[],)"
                R"("generators":[],"storage":[],"hvdc":[],"source_format":"matpower"}}})",
       k_invalid, "decoded network fails validation: ", true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    core::Result<GeneralModule> read = read_module_document(c.text);
    if (c.code.empty()) {
      EXPECT_OK(read);
      continue;
    }
    ASSERT_FALSE(read.ok());
    ASSERT_EQ(read.error().diagnostics().size(), 1u);
    EXPECT_EQ(kelvane::testing::first_code(read.error()), c.code);
    const std::string message = kelvane::testing::first_message(read.error());
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

#define POINT_VALUE(QUANTITIES)                                                                           \
  R"("value":{"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" NETWORK \
  R"(,"quantities":)" QUANTITIES "}}"
#define POINT_DOC(QUANTITIES, ...) "{" HEAD "," POINT_VALUE(QUANTITIES) __VA_ARGS__ "}"
#define QUANTITIES R"({"bus_voltage_magnitude":{"identities":["1"],"values":["NaN"]},"a/b~c":{"identities":[],"values":[]}})"

// The contents of a stored value are checked and its targets resolved in its tree on the read road,
// before the value is converted; the conversion then applies its own checks.
TEST(ModuleDocumentRead, CarriedKindsAreCheckedBeforeConversion) {
  const ReadCase cases[] = {
      {"quantity counts differ",
       POINT_DOC(R"({"q":{"identities":["1","2"],"values":[1]}})"), k_invalid,
       "operating point quantity `q` has 1 values; expected 2"},
      {"nanosecond remainder above a second",
       "{" HEAD R"(,"value":{"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":)"
                R"([{"label":"t0","duration":{"secs":0,"nanos":1000000000}}],"values":[)" NETWORK "]}}}",
       k_invalid, "time point `t0` has an invalid nanosecond remainder 1000000000"},
      {"geometry that is not finite",
       "{" HEAD R"(,"value":{"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":)"
                R"([{"target":"bus","key":{"id":"1"},"geometry":{"point":["NaN",0]}}]}}})",
       k_invalid, "geo feature 0 has no finite geometry"},
      {"target past a value list",
       POINT_DOC(QUANTITIES, SOURCE R"(,"source_map":[{"target":"/quantities/bus_voltage_magnitude/values/1","relation":"synthetic"}])"),
       k_invalid, "`/quantities/bus_voltage_magnitude/values/1` does not identify a field in value.data"},
      {"unescaped name with a slash",
       POINT_DOC(QUANTITIES, SOURCE R"(,"source_map":[{"target":"/quantities/a/b~c","relation":"synthetic"}])"),
       k_invalid, "`/quantities/a/b~c` is not an RFC 6901 pointer"},
      {"targets that resolve, then the conversion refuses",
       POINT_DOC(QUANTITIES, SOURCE R"(,"source_map":[{"target":"/quantities/bus_voltage_magnitude/values/0",)"
                                    R"("relation":"synthetic"},{"target":"/quantities/a~1b~0c/identities",)"
                                    R"("relation":"synthetic"},{"target":"/network/buses/0/vm","relation":"synthetic"}])"),
       k_invalid, "`a/b~c` is not a balanced operating point quantity"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    core::Result<GeneralModule> read = read_module_document(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(kelvane::testing::first_code(read.error()), c.code);
    EXPECT_EQ(kelvane::testing::first_message(read.error()), c.message);
  }
}

TEST(ModuleDocumentRead, ARejectedDocumentNamesItsPosition) {
  // The missing member is reported just past the closing brace of the envelope.
  const std::string text = "{" HEAD "}";
  core::Result<GeneralModule> read = read_module_document(text);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(kelvane::testing::first_message(read.error()),
            "missing field `value` at line 1 column " + std::to_string(text.size()));
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A one-bus network with one load; `network_member` stands among the network's members and
// `load_members` ends the load's.
std::string network_with(std::string_view network_member, std::string_view load_members) {
  return R"({"name":"c","base_mva":100,"buses":[{"id":1,"kind":"REF","vm":1.0,"va":0.0,"base_kv":230.0,)"
         R"("vmax":1.1,"vmin":0.9,"area":1,"zone":1,"uid":"b1","extras":{}}],)"
         R"("loads":[{"bus":1,"p":1.5,"q":0.5,"in_service":true,)" +
         std::string(load_members) + R"(}],"shunts":[],"branches":[],"generators":[],"storage":[],"hvdc":[],)" +
         std::string(network_member) + R"("source_format":"matpower"})";
}

// The document of the network, its `type` before its `data` or after it.
std::string network_document(const std::string& network, bool type_first) {
  const std::string value = type_first ? R"({"type":"kelvane.BalancedNetwork","data":)" + network + "}"
                                       : R"({"data":)" + network + R"(,"type":"kelvane.BalancedNetwork"})";
  return "{" HEAD R"(,"value":)" + value + "}";
}

// The document read and written again, or "error: {message}".
std::string read_and_written(const std::string& text) {
  core::Result<GeneralModule> read = read_module_document(text);
  if (!read.ok()) return "error: " + kelvane::testing::first_message(read.error());
  core::Result<std::string> written = write_module_document(*read);
  if (!written.ok()) return "write error: " + kelvane::testing::first_message(written.error());
  return *written;
}

// Members a record does not know are skipped however deep they nest, whether the value's type comes
// before its data or after it; a member a record reads fails where it opens a 128th level, on both
// routes alike.
TEST(ModuleDocumentRead, DeepUnknownMembersAreSkippedOnBothRoutes) {
  const std::string plain = read_and_written(network_document(network_with("", R"("extras":{})"), true));
  ASSERT_FALSE(plain.starts_with("error")) << plain;
  for (const bool type_first : {true, false}) {
    SCOPED_TRACE(type_first ? "type first" : "data first");
    EXPECT_EQ(read_and_written(network_document(network_with("", R"("extras":{})"), type_first)), plain);
    for (const std::size_t depth : {130u, 1000u}) {
      SCOPED_TRACE(depth);
      const std::string unknown = R"("zz_unknown":)" + nested_arrays(depth) + ",";
      EXPECT_EQ(read_and_written(network_document(network_with(unknown, R"("extras":{})"), type_first)), plain);
      EXPECT_EQ(read_and_written(network_document(network_with("", unknown + R"("extras":{})"), type_first)), plain);
    }
    // The load's extras open level 6 of the document (module, value, network, loads, load before
    // them): a value nested 121 deep inside reaches level 127, one nested 122 deep the 128th.
    const std::string fits = read_and_written(
        network_document(network_with("", R"("extras":{"a":)" + nested_arrays(121) + "}"), type_first));
    EXPECT_FALSE(fits.starts_with("error")) << fits;
    const std::string deep = read_and_written(
        network_document(network_with("", R"("extras":{"a":)" + nested_arrays(122) + "}"), type_first));
    EXPECT_TRUE(deep.starts_with("error: recursion limit exceeded at line 1 column ")) << deep;
  }
}

// A message read from a document is kept whole up to the document's own bound of 65,536 bytes
// (a longer one is cut there by the reader); the messages the system composes keep their 16,384.
TEST(ModuleDocumentRead, DiagnosticMessagesKeepTheDocumentsBound) {
  const auto with_message = [](const std::string& message, const std::string& action) {
    return std::string("{" HEAD "," VALUE R"(,"diagnostics":[{"id":"d0","severity":"warning","code":"READ.A.B",)") +
           R"("message":")" + message + R"(","suggested_action":")" + action + R"("}]})";
  };
  const std::string long_message(40'000, 'm');
  const std::string long_action(30'000, 'a');
  const std::string text = with_message(long_message, long_action);
  core::Result<GeneralModule> read = read_module_document(text);
  ASSERT_TRUE(read.ok()) << kelvane::testing::first_message(read.error());
  ASSERT_EQ(read->diagnostics().size(), 1u);
  EXPECT_EQ(read->diagnostics()[0].message, long_message);
  EXPECT_EQ(read->diagnostics()[0].suggested_action, long_action);
  const std::string written = read_and_written(text);
  EXPECT_NE(written.find(long_message), std::string::npos);
  EXPECT_EQ(read_and_written(written), written);

  // Past the document's bound: cut at 65,536 bytes by the reader, nothing appended.
  core::Result<GeneralModule> over = read_module_document(with_message(std::string(70'000, 'm'), "a"));
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->diagnostics()[0].message, std::string(65'536, 'm'));

  const core::Diagnostic composed = core::new_diagnostic(k_read_module_invalid, long_message);
  EXPECT_EQ(composed.message.size(), 16'384u);
  EXPECT_TRUE(composed.message.ends_with("\xE2\x80\xA6"));
}

// An AC OPF instance over two buses (one line, one generator, one load) whose thermal limits select
// `identities` only, read back from its document.
core::Result<GeneralModule> opf_document_selecting(std::vector<core::ComponentId> thermal,
                                                   std::vector<core::ComponentId> generators, std::string* text) {
  tx::BalancedNetwork network = tx::fixtures::network_of({1, 2}, {{1, 2}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  tx::generators_mut(network) = {tx::fixtures::generator(1)};
  tx::loads_mut(network) = {tx::fixtures::load(2, 10.0, 1.0)};
  tx::assign_missing_uids(network);
  core::Result<GeneralModule> derived = to_ac_opf_instance(GeneralModule{ModuleValue{network}});
  if (!derived.ok()) return derived;
  prob::AcOpfInstance instance = *derived->value().get_if<prob::AcOpfInstance>();
  instance.constraints.thermal_limits = {prob::ConstraintSelect::only, std::move(thermal)};
  instance.constraints.generator_capability = {prob::ConstraintSelect::only, std::move(generators)};
  core::Result<std::string> written = write_module_document(GeneralModule{ModuleValue{std::move(instance)}});
  if (!written.ok()) return std::move(written).error();
  *text = *written;
  return read_module_document(*text);
}

core::ComponentId id(std::string type, std::string local) {
  return core::new_component_id(std::move(type), std::move(local)).value();
}

// Identities of an `only` selection that name no element of their family are each reported once;
// the selection is kept as stored, and a document written and read again raises nothing twice.
TEST(ModuleDocumentRead, ConstraintSelectionsThatNameNothingAreReported) {
  tx::BalancedNetwork network = tx::fixtures::network_of({1, 2}, {{1, 2}});
  tx::generators_mut(network) = {tx::fixtures::generator(1)};
  tx::assign_missing_uids(network);
  const std::string branch = *network->branches[0].uid;
  const std::string generator = *network->generators[0].uid;
  std::string text;
  core::Result<GeneralModule> read = opf_document_selecting(
      {id("branch", "nope"), id("generator", generator), id("branch", branch), id("transformer", branch),
       id("branch", "nope")},
      {id("generator", generator), id("bus", "x")}, &text);
  ASSERT_TRUE(read.ok()) << kelvane::testing::first_message(read.error());
  std::vector<std::string> lines;
  for (const core::Diagnostic& diagnostic : read->diagnostics()) {
    lines.push_back(core::str_cat(core::severity_text(diagnostic.severity), " ", diagnostic.code(), ": ",
                                  diagnostic.message));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warning READ.MODULE.SELECTION_UNMATCHED: constraint selection `generator_capability` names "
                       "`bus/x`, which is no generator of the network",
                       "warning READ.MODULE.SELECTION_UNMATCHED: constraint selection `thermal_limits` names "
                       "`branch/nope`, which is no branch of the network",
                       "warning READ.MODULE.SELECTION_UNMATCHED: constraint selection `thermal_limits` names `generator/" +
                           generator + "`, which is no branch of the network"}));
  const prob::AcOpfInstance& instance = *read->value().get_if<prob::AcOpfInstance>();
  EXPECT_EQ(instance.constraints.thermal_limits.identities.size(), 5u);
  // Written again: the document with the three findings added, which then reads and writes unchanged.
  const std::string written = read_and_written(text);
  EXPECT_EQ(read_and_written(written), written);
  EXPECT_TRUE(written.starts_with(text.substr(0, text.rfind('}') - 1))) << written;  // the value as it was

  // Identities that all name elements raise nothing.
  core::Result<GeneralModule> clean = opf_document_selecting({id("branch", branch)}, {id("generator", generator)}, &text);
  ASSERT_TRUE(clean.ok());
  EXPECT_TRUE(clean->diagnostics().empty());
}

}  // namespace
}  // namespace kelvane::facade

#undef NETWORK
#undef HEAD
#undef VALUE
#undef DOC
#undef SOURCE
#undef SOLUTION_HEAD
#undef POINT_VALUE
#undef POINT_DOC
#undef QUANTITIES
