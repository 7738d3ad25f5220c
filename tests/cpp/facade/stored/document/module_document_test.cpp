// Module documents: round trips of a balanced-network module, the gate, the checks and the validation.
#include "facade/stored/document/module_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/lib/history.h"
#include "facade/stored/convert/source_digest.h"
#include "facade/stored/dto/balanced_network.h"
#include "facade/support/module_fixtures.h"
#include "support/test_support.h"
#include "tx/format/mod/time_point.h"
#include "tx/network/balanced_network.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;
using kelvane::testing::TempDir;

// Binary mode keeps the bytes exactly as stored, which the byte-for-byte comparisons rely on. A
// file that cannot be opened yields an empty string rather than an error, so callers that need
// content must check for it.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The text is read anew on each call. full_module uses it for the length and digest of its source,
// while fixture_network parses the same text into the network itself.
std::string network_fixture() { return read_file(std::string(KELVANE_TEST_DATA_DIR) + "/stored/balanced_network.json"); }

// EXPECT is used in these helpers because the ASSERT macros return without a value and so do not
// compile in a function that returns one. The error text is evaluated only when the check fails.
tx::BalancedNetwork fixture_network() {
  json::Result<tx::BalancedNetworkTables> tables = read_balanced_network_tables_text(network_fixture());
  EXPECT_TRUE(tables.ok()) << tables.error().text();
  return tx::BalancedNetwork(std::move(tables).value());
}

// Builds the free JSON values used for history parameters and extensions. Objects are parsed with
// sorted member order, so the order in which a test spells the members does not matter in later
// comparisons.
json::ValueTree tree_of(std::string_view text) {
  json::Result<json::ValueTree> tree = json::parse_value_tree(text, json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok()) << tree.error().text();
  return std::move(tree).value();
}

// Unwraps a result inside an expression, so records can be built in nested calls. A failure is
// reported with the described error before the value is taken.
template <class T>
T expect_value(core::Result<T> result) {
  EXPECT_TRUE(result.ok()) << kelvane::testing::describe_error(result.error());
  return std::move(result).value();
}

// A balanced-network module with every kind of envelope record.
GeneralModule full_module() {
  // This one string supplies the byte length, the digest and the end of the full-length span
  // below, so the source descriptor and the spans pointing into it agree with each other.
  const std::string input = network_fixture();
  ModuleRecords records;
  SourceDescriptor source{testing::source_id("/input"), "case.m", input.size(),
                          expect_value(core::new_format_id("matpower")), sha256_digest(input)};
  EXPECT_OK(records.insert_source(std::move(source)));
  // The length 40 is also the end of the span into this source in the aggregated entry below. The
  // descriptor has neither format nor digest, which the layout test relies on.
  EXPECT_OK(records.insert_source(testing::descriptor("extra/side.csv", 40)));
  EXPECT_OK(records.insert_source_map_entry(
      expect_value(new_source_map_entry("/buses/0", SourceRelation::exact, {testing::span("/input", 10, 20)}))));
  EXPECT_OK(records.insert_source_map_entry(expect_value(new_source_map_entry(
      "", SourceRelation::aggregated, {testing::span("/input", 0, input.size()), testing::span("extra/side.csv", 0, 40)}))));
  // The synthetic entry is the one with an empty span list. It makes the writer leave out the
  // spans member, which the layout test looks for.
  EXPECT_OK(records.insert_source_map_entry(
      expect_value(new_source_map_entry("/buses/1/vm", SourceRelation::synthetic, {}))));

  // A registered finding with an id, a target, spans and details.
  core::Diagnostic registered = testing::finding("bus 2 voltage\nwas defaulted", "w1", {testing::span("/input", 5, 9)});
  // The finding is moved through each step and assigned back, since these functions take the
  // diagnostic and return the changed one or an error.
  registered = expect_value(core::new_diagnostic_target(std::move(registered), "/buses/1"));
  core::DiagnosticDetails details;
  details.emplace("count", core::DetailValue::unsigned_integer(3));
  details.emplace("offset", core::DetailValue::signed_integer(-2));
  // The members are given as z before a on purpose. The document orders them by name, so the round
  // trip test expects {"a":"x","z":[1.5,true,null]} back.
  details.emplace("nested", core::DetailValue::from_json_text(R"({"z":[1.5,true,null],"a":"x"})"));
  // The tab must be escaped in JSON text, so this detail shows that a control character survives
  // writing and reading.
  details.emplace("name", core::DetailValue::string("tab\there"));
  registered = expect_value(core::set_diagnostic_details(std::move(registered), std::move(details)));
  EXPECT_OK(records.insert_diagnostic(std::move(registered)));
  // An external code without id, related to the first, with a suggested action.
  core::Diagnostic external{core::DiagnosticIdentity::external(expect_value(core::new_diagnostic_code("EMIT.ACME.NOTE_TAKEN"))),
                            std::nullopt,
                            core::Severity::Remark,
                            "an outside note",
                            std::nullopt,
                            {},
                            {},
                            {},
                            std::nullopt};
  // The relation names the id w1, which the registered finding above carries. This diagnostic
  // itself gets no id, so the document has to supply one.
  external = expect_value(core::add_related_diagnostic(std::move(external), expect_value(core::new_diagnostic_id("w1"))));
  external = set_diagnostic_suggested_action(std::move(external), "look again");
  EXPECT_OK(records.insert_diagnostic(std::move(external)));

  HistoryEntry entry = expect_value(new_history_operation(expect_value(new_history_id("h1")), HistoryKind::transform, "normalize"));
  entry = expect_value(set_history_input_type(std::move(entry), "kelvane.BalancedNetwork"));
  entry = expect_value(set_history_output_type(std::move(entry), "kelvane.BalancedNetwork"));
  // The parameters are added as b and then a, and one value is the string "NaN" inside a free
  // tree. It has to come back as a string, because the history is compared for equality after
  // reading.
  HistoryParameters parameters;
  parameters.emplace("b", tree_of("1"));
  parameters.emplace("a", tree_of(R"([1.5,"NaN",-3])"));
  entry = expect_value(check_history_entry(std::move(entry), std::move(parameters)));
  entry = expect_value(add_history_assumption(std::move(entry), "flat start"));
  entry = expect_value(add_history_loss(std::move(entry), "names dropped"));
  EXPECT_OK(records.insert_history_entry(std::move(entry)));
  EXPECT_OK(records.insert_history_entry(testing::history_entry("h2", HistoryKind::parse)));

  // The keys go in as b.x, acme.tool, A.z, which is not the order they are written in. The layout
  // test can therefore tell sorted output from insertion order.
  EXPECT_OK(records.insert_extension("b.x", tree_of("2")));
  EXPECT_OK(records.insert_extension("acme.tool", tree_of(R"({"version":"1.0","float":2.0,"list":[]})")));
  EXPECT_OK(records.insert_extension("A.z", tree_of("null")));
  return GeneralModule{ModuleValue(fixture_network()), std::move(records)};
}

// A failed write is recorded as a test failure and gives an empty string. Tests that go on to use
// the text can stop on emptiness instead of touching a missing value.
std::string write_or_fail(const GeneralModule& module) {
  core::Result<std::string> text = write_module_document(module);
  EXPECT_TRUE(text.ok()) << kelvane::testing::describe_error(text.error());
  return text.ok() ? std::move(text).value() : std::string();
}

// Networks are compared through their compact text. The fixture holds a NaN voltage, and a NaN is
// unequal even to itself, so comparing the floating-point fields directly would fail for identical
// networks.
std::string compact_network(const tx::BalancedNetwork& network) {
  return write_balanced_network_compact(network.tables());
}

TEST(ModuleDocumentRoundTrip, EveryEnvelopeRecordReadsBackAndWritesAgainByteForByte) {
  const GeneralModule module = full_module();
  const std::string text = write_or_fail(module);
  ASSERT_FALSE(text.empty());

  ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document(text));
  // Writing is stable after one round trip. This holds although reading changes the module, since
  // the filled-in uids, the generated diagnostic id and the one-line message are already in the
  // first text and do not change again.
  EXPECT_EQ(write_or_fail(read), text);

  // The value.
  const tx::BalancedNetwork* network = read.value().get_if<tx::BalancedNetwork>();
  // get_if gives a null pointer when the module holds another type of value, so the test must stop
  // here before the pointer is used below.
  ASSERT_NE(network, nullptr);
  // The fixture leaves some element uids out; the document carries them filled in.
  tx::BalancedNetwork expected = fixture_network();
  // The uids are assigned on a separate copy of the fixture. The generated uids must therefore
  // depend on the network alone, or the two compact texts would differ.
  tx::assign_missing_uids(expected);
  EXPECT_EQ(compact_network(*network), compact_network(expected));

  // The envelope, record by record.
  EXPECT_EQ(read.envelope().producer(), module.envelope().producer());
  EXPECT_EQ(read.envelope().sources(), module.envelope().sources());
  // Equality alone would also hold if both sides had lost the digest, so its presence is checked
  // separately.
  ASSERT_TRUE(read.envelope().sources()[0].digest.has_value());
  EXPECT_EQ(read.envelope().source_map(), module.envelope().source_map());
  EXPECT_EQ(read.envelope().history(), module.envelope().history());
  // The loop below walks the keys of the original module, so it would not notice an extra key in
  // the one read back. The fixed size of 3 closes that gap.
  ASSERT_EQ(read.envelope().extensions().size(), 3u);
  for (const auto& [key, value] : module.envelope().extensions()) {
    ASSERT_TRUE(read.envelope().extensions().contains(key)) << key;
    EXPECT_EQ(read.envelope().extensions().at(key), value) << key;
  }

  // Diagnostics are compared field by field because they are not equal as a whole after reading:
  // the registered code turns external, the message loses its line feed and the second one gains
  // an id.
  ASSERT_EQ(read.diagnostics().size(), 2u);
  const core::Diagnostic& first = read.diagnostics()[0];
  const core::Diagnostic& original = module.diagnostics()[0];
  EXPECT_FALSE(first.identity.is_registered());  // a stored code comes back as an external code
  EXPECT_EQ(first.code(), original.code());
  EXPECT_EQ(first.id, original.id);
  EXPECT_EQ(first.severity, original.severity);
  // The original message has a line feed between "voltage" and "was"; the stored form has a space
  // there, so the message fits on one line.
  EXPECT_EQ(first.message, "bus 2 voltage was defaulted");
  EXPECT_EQ(first.target, original.target);
  EXPECT_EQ(first.spans, original.spans);
  ASSERT_EQ(first.details.size(), 4u);
  EXPECT_EQ(first.details.at("count").json_text(), "3");
  EXPECT_EQ(first.details.at("offset").json_text(), "-2");
  EXPECT_EQ(first.details.at("nested").json_text(), R"({"a":"x","z":[1.5,true,null]})");  // members by name
  EXPECT_EQ(first.details.at("name").json_text(), original.details.at("name").json_text());
  const core::Diagnostic& second = read.diagnostics()[1];
  EXPECT_EQ(second.code(), "EMIT.ACME.NOTE_TAKEN");
  ASSERT_TRUE(second.id.has_value());
  EXPECT_EQ(second.id->text(), "d0");  // generated: the original had none
  EXPECT_EQ(second.severity, core::Severity::Remark);
  ASSERT_EQ(second.related.size(), 1u);
  // The relation still names w1, the id the first diagnostic kept, so the link between the two
  // survives the round trip.
  EXPECT_EQ(second.related[0].text(), "w1");
  EXPECT_EQ(second.suggested_action, std::optional<std::string>("look again"));
}

TEST(ModuleDocumentRoundTrip, EnvelopeLayoutFollowsTheMemberOrder) {
  const std::string text = write_or_fail(full_module());
  // Members in envelope order, two-space indentation, no final line feed.
  const std::vector<std::string> members = {"\n  \"schema\": \"kel-ir\",", "\n  \"version\": 2,",
                                            "\n  \"producer\": {\n    \"name\": \"kelvane\",",
                                            "\n  \"value\": {\n    \"type\": \"kelvane.BalancedNetwork\",\n    \"data\": {",
                                            "\n  \"sources\": [", "\n  \"source_map\": [", "\n  \"diagnostics\": [",
                                            "\n  \"history\": [", "\n  \"extensions\": {"};
  // Each search starts where the previous member was found. A member that exists but stands too
  // early is thus not found, and the test checks order as well as presence.
  std::size_t at = 0;
  for (const std::string& member : members) {
    const std::size_t found = text.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  // Extension keys in byte order: upper case first.
  EXPECT_LT(text.find("\"A.z\""), text.find("\"acme.tool\""));
  // In byte order "A" is 0x41, "a" is 0x61 and "b" is 0x62, which gives A.z, acme.tool, b.x.
  EXPECT_LT(text.find("\"acme.tool\""), text.find("\"b.x\""));
  // A float stays a float, an integer an integer, inside free values.
  EXPECT_NE(text.find("\"float\": 2.0"), std::string::npos);
  // The line feed directly after the 2 rules out both 2.0 and a trailing comma. It can be matched
  // this way because b.x is the last extension key.
  EXPECT_NE(text.find("\"b.x\": 2\n"), std::string::npos);
  // A descriptor without format and digest has three members.
  EXPECT_NE(text.find("{\n      \"id\": \"extra/side.csv\",\n      \"name\": \"extra/side.csv\",\n      "
                      "\"byte_length\": 40\n    }"),
            std::string::npos);
  // A synthetic entry without spans has two members.
  EXPECT_NE(text.find("{\n      \"target\": \"/buses/1/vm\",\n      \"relation\": \"synthetic\"\n    }"),
            std::string::npos);
}

TEST(ModuleDocumentRoundTrip, AnEmptyEnvelopeWritesFourMembers) {
  json::Result<tx::BalancedNetworkTables> tables = read_balanced_network_tables_text(
      R"({"name":"c","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})");
  ASSERT_TRUE(tables.ok());
  // No records are passed, so the sections for sources, source map, diagnostics, history and
  // extensions have nothing to hold. What remains is schema, version, producer and value.
  const GeneralModule module{ModuleValue(tx::BalancedNetwork(std::move(tables).value()))};
  const std::string text = write_or_fail(module);
  // The prefix up to the value member is compared in full, so an additional member before value
  // would fail the test.
  EXPECT_EQ(text.substr(0, text.find("\n  \"value\"")),
            "{\n  \"schema\": \"kel-ir\",\n  \"version\": 2,\n  \"producer\": {\n    \"name\": \"kelvane\",\n"
            "    \"version\": \"0.11.4\"\n  },");
  EXPECT_EQ(text.find("\"sources\""), std::string::npos);
  EXPECT_EQ(text.find("\"extensions\""), std::string::npos);
  // The first brace closes the value object and the second the document, so no member can follow
  // value here.
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document(text));
  EXPECT_TRUE(read.diagnostics().empty());
  EXPECT_TRUE(read.envelope().sources().empty());
}

TEST(ModuleDocumentRoundTrip, NonFiniteFloatsTravelAsTheirStrings) {
  tx::BalancedNetwork network = fixture_network();
  tx::buses_mut(network)[0].vm = HUGE_VAL;
  tx::buses_mut(network)[0].va = -HUGE_VAL;
  // The NaN has its sign bit set and a payload, so it differs in its bits from the plain quiet NaN
  // expected after reading.
  double negative_nan = -std::nan("7");
  tx::buses_mut(network)[0].base_kv = negative_nan;  // sign and payload are not kept
  // Negative zero goes into the second bus, whose va is otherwise untouched, so it does not
  // collide with the infinity in the first.
  tx::buses_mut(network)[1].va = -0.0;
  const std::string text = write_or_fail(GeneralModule{ModuleValue(network)});
  EXPECT_NE(text.find("\"vm\": \"Infinity\""), std::string::npos);
  EXPECT_NE(text.find("\"va\": \"-Infinity\""), std::string::npos);
  EXPECT_NE(text.find("\"base_kv\": \"NaN\""), std::string::npos);
  EXPECT_NE(text.find("\"va\": -0.0"), std::string::npos);

  ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document(text));
  const tx::BalancedNetwork& back = *read.value().get_if<tx::BalancedNetwork>();
  EXPECT_EQ(back->buses[0].vm, HUGE_VAL);
  EXPECT_EQ(back->buses[0].va, -HUGE_VAL);
  std::uint64_t bits = 0;
  // The bits are copied out because comparing NaN values with == is always false and would say
  // nothing about sign or payload.
  std::memcpy(&bits, &back->buses[0].base_kv, sizeof bits);
  EXPECT_EQ(bits, 0x7FF8000000000000u);  // the positive quiet NaN
  // -0.0 == 0.0 is true, so an equality check could not tell whether the sign was lost; signbit
  // can.
  EXPECT_TRUE(std::signbit(back->buses[1].va));
  EXPECT_TRUE(std::isnan(back->buses[1].vm));  // "NaN" in the fixture
}

TEST(ModuleDocumentRoundTrip, MissingUidsAreFilledInTheDocumentNotInTheModule) {
  tx::BalancedNetwork network = fixture_network();
  // The uid is removed explicitly, so the test does not depend on which uids the fixture happens
  // to leave out.
  tx::loads_mut(network)[0].uid.reset();
  const GeneralModule module{ModuleValue(network)};
  const std::string text = write_or_fail(module);
  // The write has already happened at this point. The module still lacks the uid, so the writer
  // must fill it in on something other than the caller's network.
  EXPECT_FALSE(module.value().get_if<tx::BalancedNetwork>()->tables().loads[0].uid.has_value());
  ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document(text));
  const auto& uid = read.value().get_if<tx::BalancedNetwork>()->tables().loads[0].uid;
  ASSERT_TRUE(uid.has_value());
  EXPECT_FALSE(uid->empty());
}

TEST(ModuleDocumentRoundTrip, BytesWithAMarkAndTheArtifactWriter) {
  const GeneralModule module = full_module();
  const std::string text = write_or_fail(module);
  // These three bytes are the UTF-8 byte order mark. The byte reader has to drop them, since they
  // are not part of the JSON text, and writing the result again must not bring them back.
  const std::string with_mark = "\xEF\xBB\xBF" + text;
  ASSERT_OK_AND_ASSIGN(GeneralModule read, read_module_document_bytes(std::as_bytes(std::span(with_mark))));
  EXPECT_EQ(write_or_fail(read), text);

  TempDir dir;
  ASSERT_TRUE(dir.valid());
  ASSERT_OK_AND_ASSIGN(core::EmittedOutput output,
                       serialize_module_document(module, core::OutputTarget::path(dir / "out.kel.json")));
  // The file must hold exactly the text of write_module_document, with no mark and no added line
  // feed.
  EXPECT_EQ(read_file(dir / "out.kel.json"), text);
  ASSERT_OK_AND_ASSIGN(core::OutputTarget memory, core::output_root_from_path("module.kel.json"));
  ASSERT_OK_AND_ASSIGN(core::EmittedOutput in_memory, serialize_module_document(module, memory));
  ASSERT_EQ(in_memory.artifacts.size(), 1u);
  EXPECT_EQ(in_memory.artifacts[0].name.text(), "module.kel.json");
  // With this target the bytes are returned in the artifact, so they can be compared without
  // reading a file.
  EXPECT_EQ(in_memory.artifacts[0].data, text);
}

TEST(ModuleDocumentBytes, TextThatIsNotUtf8IsRefused) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // Indexes count from after the byte order mark: in the second case the bad bytes sit at raw
  // offset 4 but are reported at index 1. E2 82 is a good start of three bytes cut off by "}", so
  // 2 bytes are invalid. In the third case the input ends inside a sequence, hence "incomplete".
  // ED A0 would encode a surrogate, so ED alone is rejected.
  const Case cases[] = {
      {"{\xFF}", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xEF\xBB\xBF{\xE2\x82}", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"{}\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    ASSERT_ERROR("READ.MODULE.INVALID", "Kelvane IR is not valid UTF-8: " + c.reason,
                 read_module_document_bytes(std::as_bytes(std::span(c.bytes))));
  }
}

TEST(ModuleDocumentWrite, AModuleWhoseDocumentWouldFailTheChecksIsNotWritten) {
  // A source-map entry pointing at no member of the value.
  ModuleRecords records;
  // The source has 10 bytes and the span below covers 0 to 4, so the records are sound except for
  // the target. The expected error can then come only from the missing member.
  ASSERT_OK(records.insert_source(testing::descriptor("/input", 10)));
  ASSERT_OK(records.insert_source_map_entry(
      expect_value(new_source_map_entry("/nosuchmember", SourceRelation::exact, {testing::span("/input", 0, 4)}))));
  const GeneralModule module{ModuleValue(fixture_network()), std::move(records)};
  ASSERT_ERROR("READ.MODULE.INVALID", "`/nosuchmember` does not identify a field in value.data",
               write_module_document(module));
  TempDir dir;
  EXPECT_FALSE(serialize_module_document(module, core::OutputTarget::path(dir / "out.kel.json")).ok());
  // The checks run before the output is created, so a refused module leaves no file behind, not
  // even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.kel.json"));
}

TEST(ModuleDocumentWrite, SeriesEntriesOfAnotherKindAreRefused) {
  tx::BalancedNetwork network = fixture_network();
  core::Result<TimeSeries<ModuleValue>> series = time_series_from_values(
      std::vector<TimePoint>{expect_value(tx::new_time_point("t0"))}, std::vector<ModuleValue>{ModuleValue(network)});
  ASSERT_OK(series);
  // The unchanged series is written first as a control. It shows that the later refusal comes from
  // the changed type names and not from series as such.
  ASSERT_OK(write_module_document(GeneralModule{ModuleValue(*series)}));
  // A series declaring multiconductor operating points that holds a network.
  TimeSeries<ModuleValue> multiconductor = std::move(series).value();
  // Both names are changed together so that they agree with each other. The contradiction left is
  // between the declared element type and the network actually held.
  multiconductor.element_type = "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>";
  multiconductor.type_name = "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>";
  ASSERT_ERROR("READ.MODULE.INVALID",
               "collection declares `kelvane.OperatingPoint<kelvane.MulticonductorNetwork>` elements but contains "
               "`kelvane.BalancedNetwork`",
               write_module_document(GeneralModule{ModuleValue(std::move(multiconductor))}));
}

TEST(ModuleDocumentDigest, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256_digest(std::string_view("abc"))->value,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_digest(std::string_view(""))->value,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A real digest passes the format check. Of the two refused values below, the first has the
  // right length but upper-case digits, and the second has lower-case digits but is one character
  // short.
  EXPECT_TRUE(is_sha256_digest_value(sha256_digest(network_fixture())->value));
  EXPECT_FALSE(is_sha256_digest_value(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_digest_value(std::string(63, 'a')));
}

TEST(ModuleDocumentValues, BooleanQuantities) {
  // -0.0 compares equal to 0, so it counts as false, not as a value outside 0 and 1.
  ASSERT_OK_AND_ASSIGN(std::vector<bool> values, collect_operating_point_values("switch_closed", {0.0, -0.0, 1.0}));
  EXPECT_EQ(values, (std::vector<bool>{false, false, true}));
  ASSERT_ERROR("READ.MODULE.INVALID", "boolean operating point quantity `switch_closed` contains 0.5; expected 0 or 1",
               collect_operating_point_values("switch_closed", {1.0, 0.5}));
  // NaN is equal to neither 0 nor 1, so it is refused like 0.5, and the message spells it "NaN".
  ASSERT_ERROR("READ.MODULE.INVALID",
               "boolean operating point quantity `branch_in_service` contains NaN; expected 0 or 1",
               collect_operating_point_values("branch_in_service", {std::nan("")}));
}

// ---- Two processes ----

constexpr const char* k_document_out_variable = "KELVANE_MODULE_DOCUMENT_OUT";

// Run only by the test below, in a process of its own.
TEST(ModuleDocumentProcess, DISABLED_WriteForAnotherProcess) {
  const char* out = std::getenv(k_document_out_variable);
  // Without the variable there is no place to write to, so running this test by hand with disabled
  // tests switched on fails here.
  ASSERT_NE(out, nullptr);
  std::ofstream file(out, std::ios::binary);
  // The stream is flushed and closed when it goes out of scope at the end of the test, before the
  // process exits, so the parent reads a complete file.
  file << write_or_fail(full_module());
}

// Separate processes can differ in addresses and other per-process state. Identical bytes show
// that none of it, such as an iteration order based on pointers, reaches the document.
TEST(ModuleDocumentProcess, TwoProcessesWriteIdenticalBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // The link is resolved here, in the test process. Inside the shell command below, /proc/self
  // would refer to the process that reads it. The path exists on Linux.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> outputs;
  for (const char* name : {"first.kel.json", "second.kel.json"}) {
    const std::string out = dir / name;
    // The shell sets the variable for this one command. The filter selects the single writer test,
    // and the extra flag is needed because a DISABLED_ test is skipped even when the filter names
    // it.
    const std::string command = std::string(k_document_out_variable) + "='" + out + "' '" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=ModuleDocumentProcess.DISABLED_WriteForAnotherProcess >/dev/null 2>&1";
    // A failed expectation in the child makes it exit with a non-zero status, so a zero status
    // means no check failed there.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    outputs.push_back(read_file(out));
  }
  // Two missing or empty files would compare equal, so the test needs real content before the
  // comparison means anything.
  ASSERT_FALSE(outputs[0].empty());
  EXPECT_EQ(outputs[0], outputs[1]);
  // The text made in this process must match too, although other tests may have run here before
  // it.
  EXPECT_EQ(outputs[0], write_or_fail(full_module()));
}

}  // namespace
}  // namespace kelvane::facade
