// Stored envelope records: object and positional forms, refusals, bounds and their messages.
#include "facade/stored/dto/envelope_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/dto/stored_module.h"

namespace kelvane::facade::stored {
namespace {

namespace json = core::json;

// The value read from `text` by `Codec` and written back compact, or "error: {message}".
template <class Codec>
std::string rewrite(std::string_view text) {
  // The reader only views `text`, and the whole round trip ends before this function returns, so
  // the caller's string needs to live no longer than the call.
  json::Reader reader(text);
  auto read = Codec::read(reader);
  // A refusal becomes a string with the "error: " prefix, so one comparison covers both outcomes
  // and a refused row can never pass as a written record.
  if (!read.ok()) return "error: " + read.error().message();
  // A codec stops at the end of its own value. Without this check, text left over after a complete
  // record would go unnoticed and the row would still pass.
  json::Status finished = reader.finish();
  if (!finished.ok()) return "error: " + finished.error().message();
  // The compact layout adds no spaces or line breaks, which is why the inputs are typed without
  // them: a row that expects itself back is compared byte for byte.
  json::TextWriter writer(json::Layout::compact);
  Codec::write(writer, *read);
  return writer.take();
}

// One row of a table: the codec to run, the text to read, and the text or refusal that must come
// out.
struct EnvelopeRecordsCase {
  // Each row carries its own function, so a single table could mix codecs. A plain function
  // pointer is enough because `rewrite` has the same signature for every `Codec`.
  std::string (*rewrite)(std::string_view);
  std::string input;
  std::string expected;  // empty: the input itself
};

// Runs each row and continues after a mismatch, since EXPECT_EQ does not stop the test. An empty
// `expected` asks for the input back, so it also claims that the input is already in the writer's
// member order and number format.
void envelope_records_run(const std::vector<EnvelopeRecordsCase>& cases) {
  for (const EnvelopeRecordsCase& c : cases) {
    // The trace is cut at 200 bytes because some inputs are huge: the list of 262,144 sources
    // below is close to 10 MB.
    SCOPED_TRACE(c.input.size() > 200 ? c.input.substr(0, 200) + "..." : c.input);
    EXPECT_EQ(c.rewrite(c.input), c.expected.empty() ? c.input : c.expected);
  }
}

// These short names keep the rows readable. The first five go through `StrictRecordCodec` for one
// record type each; extensions and the source list have codecs of their own.
constexpr auto source = &rewrite<StrictRecordCodec<SourceDescriptor>>;
constexpr auto entry = &rewrite<StrictRecordCodec<SourceMapEntry>>;
constexpr auto diagnostic = &rewrite<StrictRecordCodec<Diagnostic>>;
constexpr auto history = &rewrite<StrictRecordCodec<HistoryEntry>>;
constexpr auto producer = &rewrite<StrictRecordCodec<Producer>>;
constexpr auto extensions = &rewrite<ExtensionsCodec>;
constexpr auto sources = &rewrite<SourceListCodec>;

// `count` copies of `element` as a JSON array.
std::string array_of(std::size_t count, std::string_view element) {
  // A count of 0 gives "[]", and a count of 3 with element x gives "[x,x,x]". The element is
  // pasted in as it stands, so it must already be valid JSON.
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element;
  }
  return out + "]";
}

// An object with `count` keys "k.0000", "k.0001", ... (all with the value 1), and `tail` members after them.
std::string envelope_records_object_of(std::size_t count, std::string_view tail = "") {
  // The members are generated in sorted order. The codecs write keys sorted, so a result without a
  // tail can be expected back unchanged.
  std::string out = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    std::string number = std::to_string(i);
    // Padding to four digits makes text order equal number order: index 7 gives "k.0007", ahead of
    // "k.0010". The index must stay below 10,000, because with five digits the unsigned
    // subtraction 4 - 5 wraps to a huge length and the string constructor throws. The largest
    // count used here is 4,096, ending at "k.4095".
    out += "\"k." + std::string(4 - number.size(), '0') + number + "\":1";
  }
  // The tail is added without a separator, so callers start it with their own comma, as in
  // `,"z":1`.
  out += tail;
  return out + "}";
}

// Nothing is escaped, so the text must hold no quote, backslash or control character. The callers
// pass runs of one letter, once followed by a two-byte character.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Covers the five members of a source and its nested digest. Members may arrive in any order and
// are written in a fixed one; a null `format` or `digest` counts as absent and is not written. The
// positional form still needs a slot for both, so four elements are refused.
TEST(EnvelopeRecords, SourceDescriptorsAndDigests) {
  // This is the length of a SHA-256 digest in hex, but the rows with the value "x" are read as
  // well: the reader does not check the length or the alphabet of `value`.
  const std::string digest = std::string(64, 'a');
  // The largest `byte_length` is 2^64 - 1, or 18446744073709551615. One more no longer fits an
  // unsigned 64-bit integer, so the number is taken as floating point and the refusal shows it
  // rounded. The identifier bound is inclusive: 65,536 bytes are read and 65,537 refused. The row
  // with two `id` members reports the duplicate, not the members it lacks, because duplicates are
  // noticed while reading and missing members only at the end.
  envelope_records_run({
      {source, R"({"id":"a","name":"n","byte_length":3})", ""},
      {source, R"({"id":"a","name":"n","byte_length":3,"format":null,"digest":null})",
       R"({"id":"a","name":"n","byte_length":3})"},
      {source, R"({"digest":{"value":"x","algorithm":"sha256"},"format":"matpower","byte_length":3,"name":"n","id":"a"})",
       R"({"id":"a","name":"n","byte_length":3,"format":"matpower","digest":{"algorithm":"sha256","value":"x"}})"},
      {source, R"(["a","n",3,null,["sha256","x"]])", R"({"id":"a","name":"n","byte_length":3,"digest":{"algorithm":"sha256","value":"x"}})"},
      {source, R"(["a","n",3,null])", "error: invalid length 4, expected struct SourceDescriptor with 5 elements"},
      {source, R"({"id":"a","name":"n","byte_length":18446744073709551615})", ""},
      {source, R"({"id":"a","name":"n","byte_length":18446744073709551616})",
       "error: invalid type: floating point `18446744073709552000.0`, expected usize"},
      {source, R"({"id":"a","name":"n","byte_length":-1})", "error: invalid value: integer `-1`, expected usize"},
      {source, R"({"id":"a","name":"n"})", "error: missing field `byte_length`"},
      {source, R"({"id":"a","name":"n","byte_length":1,"size":2})",
       "error: unknown field `size`, expected one of `id`, `name`, `byte_length`, `format`, `digest`"},
      {source, R"({"id":"a","id":"b"})", "error: duplicate field `id`"},
      {source, R"({"id":"a","name":"n","byte_length":1,"digest":{"algorithm":"SHA256","value":"x"}})",
       "error: unknown variant `SHA256`, expected `sha256`"},
      {source, R"({"id":"a","name":"n","byte_length":1,"digest":{"algorithm":{"sha256":null},"value":"x"}})",
       R"({"id":"a","name":"n","byte_length":1,"digest":{"algorithm":"sha256","value":"x"}})"},
      {source, R"({"id":"a","name":"n","byte_length":1,"digest":{"algorithm":"sha256"}})", "error: missing field `value`"},
      {source, R"({"id":"a","name":"n","byte_length":1,"digest":{"algorithm":"sha256","value":"x","bits":256}})",
       "error: unknown field `bits`, expected `algorithm` or `value`"},
      {source, R"({"id":"a","name":"n","byte_length":1,"digest":["sha256"]})",
       "error: invalid length 1, expected struct Digest with 2 elements"},
      {source, "{\"id\":" + quoted(std::string(65'536, 'i')) + ",\"name\":\"n\",\"byte_length\":1}", ""},
      {source, "{\"id\":" + quoted(std::string(65'537, 'i')) + ",\"name\":\"n\",\"byte_length\":1}",
       "error: a stored record identifier exceeds 65536 bytes"},
      {source, R"({"id":7})", "error: invalid type: integer `7`, expected a record identifier of at most 65536 bytes"},
      {source, R"({"id":"a","name":"n","byte_length":1,"digest":{"algorithm":"sha256","value":")" + digest + "\"}}", ""},
  });
}

// Shows that `spans` is a list with a default and not an optional: it may be left out, even from
// the end of the positional form, but null is refused. An entry without spans is written without
// the member. Relation names are matched with their case, so "Exact" is unknown.
TEST(EnvelopeRecords, SourceMapEntriesAndSpans) {
  // The start equals the end, so this also shows that a span of zero bytes is accepted.
  const std::string span = R"({"source":"s","byte_start":1,"byte_end":1})";
  // Both bounds are tested on each side: 256 spans and a target of 8,192 bytes are read, one more
  // of either is refused. An empty target is a valid value, which differs from a missing one.
  // Spans nested in an entry take the positional form too, and there all three elements are
  // required.
  envelope_records_run({
      {entry, R"({"target":"/buses/0","relation":"synthetic"})", ""},
      {entry, R"(["","defaulted"])", R"({"target":"","relation":"defaulted"})"},
      {entry, R"([""])", "error: invalid length 1, expected struct SourceMapEntry with 3 elements"},
      {entry, R"({"target":"","relation":"Exact"})",
       "error: unknown variant `Exact`, expected one of `exact`, `defaulted`, `inferred`, `converted_units`, "
       "`aggregated`, `split`, `synthetic`, `transformed`, `retained_extra`"},
      {entry, R"({"relation":"exact"})", "error: missing field `target`"},
      {entry, R"({"target":"","relation":"exact","spans":[)" + span + "]}", ""},
      {entry, R"({"target":"","relation":"exact","spans":[["s",0,4]]})",
       R"({"target":"","relation":"exact","spans":[{"source":"s","byte_start":0,"byte_end":4}]})"},
      {entry, R"({"target":"","relation":"exact","spans":[["s",0]]})",
       "error: invalid length 2, expected struct SourceSpan with 3 elements"},
      {entry, R"({"target":"","relation":"exact","spans":[{"source":"s","byte_start":0,"end":1}]})",
       "error: unknown field `end`, expected one of `source`, `byte_start`, `byte_end`"},
      {entry, R"({"target":"","relation":"exact","spans":null})",
       "error: invalid type: null, expected a sequence of at most 256 source spans"},
      {entry, R"({"target":"","relation":"exact","spans":)" + array_of(256, span) + "}", ""},
      {entry, R"({"target":"","relation":"exact","spans":)" + array_of(257, span) + "}",
       "error: a stored record carries more than 256 source spans"},
      {entry, "{\"target\":" + quoted(std::string(8'192, 't')) + ",\"relation\":\"synthetic\"}", ""},
      {entry, "{\"target\":" + quoted(std::string(8'193, 't')) + ",\"relation\":\"synthetic\"}",
       "error: a stored record target exceeds 8192 bytes"},
  });
}

// Nine members, of which the first four are required. The positional form may stop after those
// four, while three elements are refused. `target` and `suggested_action` accept null as absent;
// `spans`, `related` and `details` do not, and each of them names its own bound in the refusal.
TEST(EnvelopeRecords, Diagnostics) {
  // The closing brace is left off on purpose, so that a row can append further members or just
  // "}".
  const std::string head = R"({"id":"a","severity":"note","code":"READ.A.B","message":"m")";
  // 65,535 bytes of "a", then a two-byte character starting at byte 65,535: cut before it.
  const std::string long_message = std::string(65'535, 'a') + "\xC3\xA9";
  // A message is the one text here that is shortened instead of refused. The long one has 65,537
  // bytes, and a cut at exactly 65,536 would split the last character and leave broken UTF-8, so
  // 65,535 bytes remain. The limit on `details` counts members as they are read, not distinct
  // keys: after 256 keys a second "k.0000" is refused, although the map would not grow. Below the
  // limit a repeated key keeps its last value, so `b` ends as -3, and keys are sorted at every
  // depth.
  envelope_records_run({
      {diagnostic, head + "}", ""},
      {diagnostic, R"(["a","warning","READ.A.B","m"])",
       R"({"id":"a","severity":"warning","code":"READ.A.B","message":"m"})"},
      {diagnostic, R"(["a","warning","READ.A.B"])", "error: invalid length 3, expected struct Diagnostic with 9 elements"},
      {diagnostic, R"(["a","warning","READ.A.B","m",null,[],["b"],"act",{"k":1}])",
       R"({"id":"a","severity":"warning","code":"READ.A.B","message":"m","related":["b"],"suggested_action":"act","details":{"k":1}})"},
      {diagnostic, head + R"(,"target":null,"suggested_action":null})", head + "}"},
      {diagnostic, head + R"(,"spans":null})", "error: invalid type: null, expected a sequence of at most 256 source spans"},
      {diagnostic, head + R"(,"related":null})",
       "error: invalid type: null, expected a sequence of at most 256 related diagnostics"},
      {diagnostic, head + R"(,"details":null})", "error: invalid type: null, expected an object of at most 256 detail keys"},
      {diagnostic, R"({"id":"a","severity":"Note","code":"C","message":"m"})",
       "error: unknown variant `Note`, expected one of `error`, `warning`, `remark`, `note`"},
      {diagnostic, R"({"id":"a","severity":{"note":null},"code":"C","message":"m"})",
       R"({"id":"a","severity":"note","code":"C","message":"m"})"},
      {diagnostic, R"({"id":"a","severity":3,"code":"C","message":"m"})",
       "error: invalid type: integer `3`, expected variant identifier"},
      {diagnostic, head + R"(,"hint":"x"})",
       "error: unknown field `hint`, expected one of `id`, `severity`, `code`, `message`, `target`, `spans`, "
       "`related`, `suggested_action`, `details`"},
      {diagnostic, R"({"id":"a","severity":"note","code":"C"})", "error: missing field `message`"},
      {diagnostic, R"({"id":"a","severity":"note","code":)" + quoted(std::string(255, 'C')) + R"(,"message":"m"})", ""},
      {diagnostic, R"({"id":"a","severity":"note","code":)" + quoted(std::string(256, 'C')) + R"(,"message":"m"})",
       "error: a stored diagnostic code exceeds 255 bytes"},
      {diagnostic, R"({"id":"a","severity":"note","code":"C","message":1})",
       "error: invalid type: integer `1`, expected a string retained up to 65536 bytes"},
      {diagnostic, R"({"id":"a","severity":"note","code":"C","message":)" + quoted(long_message) + "}",
       R"({"id":"a","severity":"note","code":"C","message":)" + quoted(std::string(65'535, 'a')) + "}"},
      {diagnostic, head + ",\"target\":" + quoted(std::string(8'193, 't')) + "}",
       "error: a stored record target exceeds 8192 bytes"},
      {diagnostic, head + R"(,"related":)" + array_of(256, "\"r\"") + "}", ""},
      {diagnostic, head + R"(,"related":)" + array_of(257, "\"r\"") + "}",
       "error: a stored record carries more than 256 related diagnostics"},
      {diagnostic, head + R"(,"details":)" + envelope_records_object_of(256) + "}", ""},
      {diagnostic, head + R"(,"details":)" + envelope_records_object_of(256, R"(,"z":1)") + "}",
       "error: a stored record carries more than 256 detail keys"},
      {diagnostic, head + R"(,"details":)" + envelope_records_object_of(256, R"(,"k.0000":2)") + "}",
       "error: a stored record carries more than 256 detail keys"},
      {diagnostic, head + R"(,"details":{"b":1,"a":{"y":[1,2.0,"NaN"],"x":null},"b":-3}})",
       head + R"(,"details":{"a":{"x":null,"y":[1,2.0,"NaN"]},"b":-3}})"},
      {diagnostic, head + R"(,"details":{"":1}})", "error: a stored record carries an invalid detail keys key"},
      {diagnostic, head + R"(,"details":{"a\u0000":1}})", "error: a stored record carries an invalid detail keys key"},
      {diagnostic, head + ",\"details\":{" + quoted(std::string(65'537, 'k')) + ":1}}",
       "error: a stored detail keys exceeds 65536 bytes"},
  });
}

// The positional form may drop only the last three members. `input_type` and `output_type` need
// their slots even when null, so five elements are read and four are refused.
TEST(EnvelopeRecords, HistoryEntries) {
  // Open like the diagnostic head: each row closes the object itself.
  const std::string head = R"({"id":"h","kind":"transform","name":"n")";
  // The `name` of an entry shares the bound and the message of identifiers, hence "identifier" in
  // the refusal of a name with 65,537 bytes. The list bound reports "history notes" and not the
  // member's name. Parameters follow the same key rules as diagnostic details: sorted when
  // written, with an empty key refused.
  envelope_records_run({
      {history, head + "}", ""},
      {history, R"(["h","edit","n",null,null])", R"({"id":"h","kind":"edit","name":"n"})"},
      {history, R"(["h","edit","n",null])", "error: invalid length 4, expected struct HistoryEntry with 8 elements"},
      {history, R"(["h","edit","n","a","b",{"y":1,"x":2},["s"],["l"]])",
       R"({"id":"h","kind":"edit","name":"n","input_type":"a","output_type":"b","parameters":{"x":2,"y":1},"assumptions":["s"],"losses":["l"]})"},
      {history, R"({"id":"h","kind":"Transform","name":"n"})",
       "error: unknown variant `Transform`, expected one of `parse`, `transform`, `edit`, `repair`, `solve`"},
      {history, head + R"(,"input_type":3})", "error: invalid type: integer `3`, expected a string"},
      {history, head + R"(,"note":1})",
       "error: unknown field `note`, expected one of `id`, `kind`, `name`, `input_type`, `output_type`, "
       "`parameters`, `assumptions`, `losses`"},
      {history, R"({"id":"h","kind":"edit","name":)" + quoted(std::string(65'537, 'n')) + "}",
       "error: a stored record identifier exceeds 65536 bytes"},
      {history, head + R"(,"assumptions":)" + array_of(256, "\"a\"") + "}", ""},
      {history, head + R"(,"assumptions":)" + array_of(257, "\"a\"") + "}",
       "error: a stored record carries more than 256 history notes"},
      {history, head + R"(,"losses":[1]})", "error: invalid type: integer `1`, expected a string"},
      {history, head + R"(,"parameters":{"":1}})", "error: a stored record carries an invalid parameter keys key"},
      {history, head + R"(,"parameters":[]})", "error: invalid type: sequence, expected an object of at most 256 parameter keys"},
  });
}

// Extensions are a bare object with free keys, so no key is unknown and only the number and form
// of the keys are limited. A producer has exactly two members, both required in either form.
TEST(EnvelopeRecords, ProducerAndExtensions) {
  // Keys sort by byte value, which puts upper case first: "A.z", "a.y", "b.x". A repeated key is
  // replaced whole, even by a value of another kind, as when the smallest 64-bit integer gives way
  // to an object. At 4,096 keys the object is read, and the next one is refused.
  envelope_records_run({
      {producer, R"({"name":"k","version":"1"})", ""},
      {producer, R"(["k","1"])", R"({"name":"k","version":"1"})"},
      {producer, R"(["k"])", "error: invalid length 1, expected struct Producer with 2 elements"},
      {producer, R"({"name":"k","release":"1"})", "error: unknown field `release`, expected `name` or `version`"},
      {producer, R"({"name":"k"})", "error: missing field `version`"},
      {extensions, R"({"b.x":1,"a.y":"NaN","A.z":2.0})", R"({"A.z":2.0,"a.y":"NaN","b.x":1})"},
      {extensions, R"({"a.b":-9223372036854775808,"a.b":{"t":"\t\u0001\""}})", R"({"a.b":{"t":"\t\u0001\""}})"},
      {extensions, envelope_records_object_of(4'096), ""},
      {extensions, envelope_records_object_of(4'096, R"(,"z.z":1)"), "error: a stored record carries more than 4096 extension keys"},
      {extensions, "{" + quoted(std::string(65'536, 'k')) + ":1}", ""},
      {extensions, "{" + quoted(std::string(65'537, 'k')) + ":1}", "error: a stored extension keys exceeds 65536 bytes"},
      {extensions, "{\"\":1}", "error: a stored record carries an invalid extension keys key"},
  });
}

// The source list is a bare array. An empty list is written back as "[]", since there is no
// enclosing record that could leave it out.
TEST(EnvelopeRecords, EnvelopeListBounds) {
  // The element is in written form already, so the full array must come back byte for byte.
  const std::string element = R"({"id":"a","name":"n","byte_length":1})";
  // The bound is 2^18 = 262,144 elements, tested at the limit and one past it.
  envelope_records_run({
      {sources, "[]", ""},
      {sources, "null", "error: invalid type: null, expected a sequence of at most 262144 sources"},
      {sources, array_of(262'144, element), ""},
      {sources, array_of(262'145, element), "error: a stored record carries more than 262144 sources"},
  });
}

}  // namespace
}  // namespace kelvane::facade::stored
