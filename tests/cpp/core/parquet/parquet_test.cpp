// The Parquet layer: files written and read back, and hostile files refused with a reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/parquet/codec.h"
#include "core/parquet/read.h"
#include "core/parquet/thrift.h"
#include "core/parquet/write.h"

namespace kelvane::core::parquet {
namespace {

namespace tt = thrift_type;

// --- A hand-built file of one INT64 column "v", for the cases our writer never makes ---

struct PageSpec {
  std::int32_t type = 0;  // DATA_PAGE, DICTIONARY_PAGE 2, DATA_PAGE_V2 3
  std::string body;
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
  std::optional<std::int32_t> uncompressed;  // stated sizes; the body's size when absent
  std::optional<std::int32_t> compressed;
};

// Puts a Thrift compact header in front of the body as given. A stated size left out falls back to
// the body's length, so a test can make the header lie while the bytes stay put. Nothing is
// compressed here: a test that names a codec must pass the body already in that form.
std::string page(std::int32_t type, std::string body, std::int32_t num_values, std::int32_t encoding,
                 std::optional<std::int32_t> uncompressed = std::nullopt,
                 std::optional<std::int32_t> compressed = std::nullopt) {
  const PageSpec spec{type, std::move(body), num_values, encoding, uncompressed, compressed};
  CompactWriter w;
  w.begin_struct();
  w.i32_field(1, spec.type);
  w.i32_field(2, spec.uncompressed.value_or(static_cast<std::int32_t>(spec.body.size())));
  w.i32_field(3, spec.compressed.value_or(static_cast<std::int32_t>(spec.body.size())));
  if (spec.type == 2) {
    w.begin_struct_field(7);
    w.i32_field(1, spec.num_values);
    w.i32_field(2, spec.encoding);
    w.end_struct();
  } else {
    w.begin_struct_field(5);
    w.i32_field(1, spec.num_values);
    w.i32_field(2, spec.encoding);
    w.i32_field(3, 3);
    w.i32_field(4, 3);
    w.end_struct();
  }
  w.end_struct();
  return w.bytes() + spec.body;
}

struct FileSpec {
  std::string chunk;
  std::int64_t rows = 0;
  std::int32_t repetition = 0;
  std::int32_t codec = 0;
  std::optional<std::int64_t> dictionary_bytes;  // the dictionary page's length at the chunk's start
  bool nested = false;                           // "v" a group holding the leaf
};

// Wraps a chunk into a whole file: magic, chunk, Thrift footer, footer length, magic. `rows` goes
// alike into the file, the row group and the column chunk, so a page whose own count disagrees
// contradicts all three.
std::string file(std::string chunk, std::int64_t rows, std::int32_t repetition = 0, std::int32_t codec = 0,
                 std::optional<std::int64_t> dictionary_bytes = std::nullopt, bool nested = false) {
  const FileSpec spec{std::move(chunk), rows, repetition, codec, dictionary_bytes, nested};
  std::string out = "PAR1" + spec.chunk;
  CompactWriter w;
  w.begin_struct();
  w.i32_field(1, 2);
  // The schema is a flat list in depth-first order, where a group states its child count: root and
  // leaf make 2 elements, and a group between them makes 3.
  w.list_field(2, tt::struct_, spec.nested ? 3 : 2);
  w.begin_struct();
  w.binary_field(4, "schema");
  w.i32_field(5, 1);
  w.end_struct();
  if (spec.nested) {
    w.begin_struct();
    w.i32_field(3, 1);
    w.binary_field(4, "v");
    w.i32_field(5, 1);
    w.end_struct();
  }
  w.begin_struct();
  w.i32_field(1, 2);
  w.i32_field(3, spec.repetition);
  w.binary_field(4, spec.nested ? "element" : "v");
  w.end_struct();
  w.i64_field(3, spec.rows);
  w.list_field(4, tt::struct_, 1);
  w.begin_struct();
  w.list_field(1, tt::struct_, 1);
  w.begin_struct();
  w.i64_field(2, 4);
  w.begin_struct_field(3);
  w.i32_field(1, 2);
  w.i32_field(4, spec.codec);
  w.i64_field(5, spec.rows);
  w.i64_field(6, static_cast<std::int64_t>(spec.chunk.size()));
  w.i64_field(7, static_cast<std::int64_t>(spec.chunk.size()));
  // Offsets count from the start of the file, hence the 4 for the leading magic. With a 30-byte
  // dictionary page, the dictionary is at 4 and the data page at 34.
  w.i64_field(9, 4 + spec.dictionary_bytes.value_or(0));
  if (spec.dictionary_bytes) w.i64_field(11, 4);
  w.end_struct();
  w.end_struct();
  w.i64_field(3, spec.rows);
  w.end_struct();
  w.end_struct();
  // The length covers the footer alone, not itself or the closing magic; a reader goes back from
  // the last 8 bytes to find where the footer starts.
  const auto length = static_cast<std::uint32_t>(w.bytes().size());
  out += w.bytes();
  out.append(reinterpret_cast<const char*>(&length), 4);
  return out + "PAR1";
}

std::string le64(std::initializer_list<std::int64_t> values) {
  std::string out;
  for (std::int64_t v : values) out.append(reinterpret_cast<const char*>(&v), 8);
  return out;
}

// Writes 7 bits a byte, lowest first, with the high bit set on every byte but the last. 300 gives
// 0xAC 0x02; 0 skips the loop and still gives one byte.
std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// The values of "v", or the reason it cannot be read (footer or pages).
struct Outcome {
  std::vector<std::int64_t> values;
  std::size_t nulls = 0;
  std::string reason;
};

// Stops at the first step that fails, so one `reason` serves both the footer and the pages, and an
// empty one means the column was read.
Outcome read_v(const std::string& bytes) {
  Outcome outcome;
  auto metadata = read_file_metadata(bytes);
  if (!metadata.ok()) {
    outcome.reason = metadata.reason();
    return outcome;
  }
  const TopField* field = metadata.value().find_field("v");
  if (field == nullptr) {
    outcome.reason = "no field";
    return outcome;
  }
  auto nulls = read_int64_column(bytes, metadata.value(), *field, outcome.values);
  if (!nulls.ok()) {
    outcome.reason = nulls.reason();
  } else {
    outcome.nulls = nulls.value();
  }
  return outcome;
}

TEST(ParquetHandBuilt, PlainDictionaryAndNullableColumnsRead) {
  const std::string plain = file(page(0, le64({5, -6, 7}), 3, 0), 3);
  EXPECT_EQ(read_v(plain).values, (std::vector<std::int64_t>{5, -6, 7}));

  // Dictionary {10, 20}; indices 1, 0, 1 bit-packed at width 1: one group of eight.
  const std::string dictionary = page(2, le64({10, 20}), 2, 0);
  // The body opens with the index width, 1 bit. The header 3 is one group shifted left, with the
  // low bit set for bit-packed. 0x05 is binary 101, read from the lowest bit as 1, 0, 1; the
  // page's count of 3 makes the other five bits padding.
  const std::string indices = std::string{"\x01"} + varint((1 << 1) | 1) + std::string{"\x05"};
  const std::string dictionary_file =
      file(dictionary + page(0, indices, 3, 8), 3, 0, 0, static_cast<std::int64_t>(dictionary.size()));
  EXPECT_EQ(read_v(dictionary_file).values, (std::vector<std::int64_t>{20, 10, 20}));

  // OPTIONAL: levels 1, 0, 1 as one bit-packed group; two values.
  std::string levels = varint((1 << 1) | 1) + std::string{"\x05"};
  const auto length = static_cast<std::uint32_t>(levels.size());
  // Levels have a 4-byte length in front and, unlike dictionary indices, no width byte. Just the
  // two present values follow, although the page counts 3.
  std::string body{reinterpret_cast<const char*>(&length), 4};
  body += levels + le64({3, 4});
  const Outcome nullable = read_v(file(page(0, body, 3, 0), 3, 1));
  EXPECT_EQ(nullable.reason, "");
  // The null keeps its place as 0, so rows stay aligned; the null count is what shows that this 0
  // was not stored.
  EXPECT_EQ(nullable.values, (std::vector<std::int64_t>{3, 0, 4}));
  EXPECT_EQ(nullable.nulls, 1u);
}

TEST(ParquetHandBuilt, HostileFilesAreRefusedWithAReason) {
  const std::string good = file(page(0, le64({1, 2}), 2, 0), 2);
  std::string footer_past_end = good;
  const std::uint32_t huge = 1u << 30;
  // The file ends in the footer length and the magic, 4 bytes each, so this overwrites the length
  // alone.
  std::memcpy(footer_past_end.data() + footer_past_end.size() - 8, &huge, 4);
  // The low bit of a run header is 0 for an RLE run and the rest is the count: 2^32 >> 1 = 2^31,
  // one more than a signed 32-bit integer holds.
  std::string rle_levels = varint(std::uint64_t{1} << 32) + std::string{"\x01"};  // a run of 2^31 ones
  const auto rle_length = static_cast<std::uint32_t>(rle_levels.size());
  const std::string rle_body = std::string{reinterpret_cast<const char*>(&rle_length), 4} + rle_levels + le64({1, 2});
  const std::string dictionary = page(2, le64({10, 20}), 2, 0);
  // Width 2, then the header 4, an RLE run of two. Two bits can hold a 3, but the dictionary has
  // entries 0 and 1 only.
  const std::string bad_index = std::string{"\x02"} + varint(2 << 1) + std::string{"\x03"};  // index 3, twice
  std::string deep = "PAR1";
  {
    std::string footer;
    for (int i = 0; i < 80; ++i) footer += static_cast<char>(0x1C);  // field 1, a structure, nested
    footer += std::string(80, '\0');
    const auto length = static_cast<std::uint32_t>(footer.size());
    deep += footer;
    deep.append(reinterpret_cast<const char*>(&length), 4);
    deep += "PAR1";
  }
  std::string long_list = "PAR1";
  {
    // 0x29 opens field 2 as a list. In 0xFC the low half says the elements are structures and the
    // high half, 15, that the count follows as a varint: 2^30 elements, with 4 bytes left to hold
    // them.
    const std::string footer = std::string{"\x29"} + "\xFC" + varint(1u << 30) + std::string(4, '\0');
    const auto length = static_cast<std::uint32_t>(footer.size());
    long_list += footer;
    long_list.append(reinterpret_cast<const char*>(&length), 4);
    long_list += "PAR1";
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // Reasons are matched as part of the message. `corrupt snappy` opens with a varint length of
  // 4294967295 against a stated 16; `pages end early` has 1 value in a chunk stating 2; `short
  // plain values` states 2 values, which need 16 bytes, and brings 8.
  const std::vector<Case> cases{
      {"too short", "PAR1PAR1", "a Parquet file needs at least 12 bytes, found 8"},
      {"not parquet", std::string(40, 'x'), "the file does not start with PAR1"},
      {"footer past the file", footer_past_end, "the footer states 1073741824 bytes"},
      {"deep thrift", deep, "nest more than 64 levels"},
      {"long list", long_list, "more elements than the bytes left"},
      {"2^31 byte page", file(page(0, le64({1, 2}), 2, 0, std::nullopt, std::numeric_limits<std::int32_t>::max()), 2),
       "a page states 2147483647 compressed bytes"},
      {"huge uncompressed page",
       file(page(0, le64({1, 2}), 2, 0, std::numeric_limits<std::int32_t>::max(), std::nullopt), 2),
       "uncompressed bytes"},
      {"more values than rows", file(page(0, le64({1, 2}), 5, 0), 2), "a data page states 5 values"},
      {"RLE run of 2^31", file(page(0, rle_body, 2, 0), 2, 1), "an RLE run of 2147483648 values"},
      {"dictionary index out of range",
       file(dictionary + page(0, bad_index, 2, 8), 2, 0, 0, static_cast<std::int64_t>(dictionary.size())),
       "dictionary index 3 is out of range for 2 entries"},
      {"dictionary-encoded page without dictionary", file(page(0, bad_index, 2, 8), 2), "has no dictionary"},
      {"unknown encoding", file(page(0, le64({1, 2}), 2, 5), 2), "the DELTA_BINARY_PACKED encoding is not supported"},
      {"unknown codec", file(page(0, le64({1, 2}), 2, 0), 2, 0, 4), "the BROTLI codec is not supported"},
      {"corrupt snappy", file(page(0, "\xff\xff\xff\xff\x0f", 2, 0, 16, std::nullopt), 2, 0, 1), "SNAPPY"},
      {"pages end early", file(page(0, le64({1}), 1, 0), 2), "ends after 1 of 2 values"},
      {"short plain values", file(page(0, le64({1}), 2, 0), 2), "fewer than its 2 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = read_v(c.bytes);
    // Sizes and counts must be checked before they are used: a reader that first loops over 2^31
    // stated values may give the right reason and still fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
  }
  // The unbroken base file must still read; otherwise the refusals above could come from the
  // builders and not from the damage.
  EXPECT_EQ(read_v(good).reason, "");
}

// `v` now names the group and not the leaf `element`. The lookup succeeds and marks the field as
// nested, and decoding it returns a failure although the page holds a plain value.
TEST(ParquetHandBuilt, NestedFieldsAreFoundButNotDecoded) {
  const std::string nested = file(page(0, le64({1}), 1, 0), 1, 0, 0, std::nullopt, true);
  auto metadata = read_file_metadata(nested);
  ASSERT_TRUE(metadata.ok()) << metadata.reason();
  const TopField* field = metadata.value().find_field("v");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->nested);
  std::vector<std::int64_t> values;
  EXPECT_FALSE(read_int64_column(nested, metadata.value(), *field, values).ok());
}

// --- Our writer ---

TEST(ParquetWriter, TablesReadBackValueForValue) {
  // No rows, a few, and enough to make 2,400,008 bytes of plain values in each column.
  for (std::size_t rows : {std::size_t{0}, std::size_t{3}, std::size_t{300'001}}) {
    SCOPED_TRACE(rows);
    std::vector<std::int64_t> ids(rows);
    std::iota(ids.begin(), ids.end(), -5);
    std::vector<double> values(rows);
    for (std::size_t i = 0; i < rows; ++i) values[i] = 0.5 * static_cast<double>(i) - 1e-3;
    auto written = write_parquet_table({{"id", std::span<const std::int64_t>{ids}}, {"x", std::span<const double>{values}}}, rows);
    ASSERT_TRUE(written.ok());
    const std::string& bytes = written.value();
    auto metadata = read_file_metadata(bytes);
    ASSERT_TRUE(metadata.ok()) << metadata.reason();
    EXPECT_EQ(metadata.value().num_rows, static_cast<std::int64_t>(rows));
    ASSERT_EQ(metadata.value().fields.size(), 2u);
    EXPECT_EQ(metadata.value().schema[0].name, "arrow_schema");
    ASSERT_EQ(metadata.value().key_values.size(), 1u);
    EXPECT_EQ(metadata.value().key_values[0].first, "ARROW:schema");
    // A table without rows still has its schema and fields but no row group; 300,001 rows still go
    // into a single one.
    EXPECT_EQ(metadata.value().row_groups.size(), rows > 0 ? 1u : 0u);
    for (const RowGroupMeta& group : metadata.value().row_groups) {
      for (const ColumnChunkMeta& chunk : group.columns) EXPECT_EQ(chunk.codec, static_cast<std::int32_t>(Codec::snappy));
    }
    std::vector<std::int64_t> read_ids;
    std::vector<double> read_values;
    ASSERT_TRUE(read_int64_column(bytes, metadata.value(), *metadata.value().find_field("id"), read_ids).ok());
    ASSERT_TRUE(read_double_column(bytes, metadata.value(), *metadata.value().find_field("x"), read_values).ok());
    // Exact equality, for the doubles too: values must come back unchanged, with no tolerance.
    EXPECT_EQ(read_ids, ids);
    EXPECT_EQ(read_values, values);
  }
  std::vector<std::int64_t> two{1, 2};
  auto short_column = write_parquet_table({{"a", std::span<const std::int64_t>{two}}}, 3);
  ASSERT_FALSE(short_column.ok());
  EXPECT_EQ(short_column.reason(), "column `a` holds 2 values for 3 rows");
}

// The last argument is the size the page header states. Snappy data carries its own length as
// well, so 11 against 12 is refused and the output is not cut short.
TEST(ParquetCodecs, DeclaredLengthsMustMatch) {
  const std::string packed = snappy_compress("abcabcabcabc");
  EXPECT_EQ(decompress(static_cast<std::int32_t>(Codec::snappy), packed, 12).value(), "abcabcabcabc");
  auto wrong = decompress(static_cast<std::int32_t>(Codec::snappy), packed, 11);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.reason(), "SNAPPY data states 12 bytes but the page header states 11");
  EXPECT_FALSE(decompress(static_cast<std::int32_t>(Codec::gzip), "not gzip", 4).ok());
  EXPECT_FALSE(decompress(static_cast<std::int32_t>(Codec::zstd), "not zstd", 4).ok());
  EXPECT_EQ(decompress(static_cast<std::int32_t>(Codec::lz4), "x", 1).reason(), "the LZ4 codec is not supported");
}

}  // namespace
}  // namespace kelvane::core::parquet
