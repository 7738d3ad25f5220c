// Parquet footer and page decoding for flat numeric columns.
#include "core/parquet/read.h"

#include <cstring>
#include <limits>

#include "core/parquet/codec.h"
#include "core/parquet/thrift.h"
#include "core/validation/text.h"

namespace kelvane::core::parquet {
namespace {

namespace tt = thrift_type;

// Stands at both ends of a file: `read_file_metadata` checks the first and the last four bytes
// against it.
constexpr std::string_view k_magic = "PAR1";

// Converted types and logical-type union members that matter here.
constexpr std::int32_t k_converted_uint8 = 11;
constexpr std::int32_t k_converted_uint16 = 12;
constexpr std::int32_t k_converted_uint32 = 13;
constexpr std::int32_t k_converted_int8 = 15;
constexpr std::int32_t k_converted_int16 = 16;
constexpr std::int32_t k_converted_int32 = 17;
constexpr std::int32_t k_converted_int64 = 18;
// A member number of the logical-type union, not a converted type; `integer_reading` and
// `describe_type` compare `logical_type` with it.
constexpr std::int32_t k_logical_integer = 10;

// Encodings.
constexpr std::int32_t k_plain = 0;
// Older name for dictionary encoding. On a dictionary page it means plain values, on a data page
// it means indices, so both `read_dictionary` and `decode_values` accept it.
constexpr std::int32_t k_plain_dictionary = 2;
constexpr std::int32_t k_rle = 3;
constexpr std::int32_t k_rle_dictionary = 8;
constexpr std::int32_t k_byte_stream_split = 9;

// Page types.
constexpr std::int32_t k_data_page = 0;
constexpr std::int32_t k_dictionary_page = 2;
constexpr std::int32_t k_data_page_v2 = 3;

// Checks a field's wire type before its value is read. The compact protocol has two boolean types,
// one for each value, so either satisfies a wish for a boolean. On a mismatch the value is not
// consumed; the failure is recorded in the reader, and the callers test `reader.ok()` once the
// whole structure has been read.
bool expect_type(CompactReader& reader, std::uint8_t type, std::uint8_t wanted) {
  const bool is_bool = type == tt::bool_true || type == tt::bool_false;
  const bool wants_bool = wanted == tt::bool_true || wanted == tt::bool_false;
  if (type == wanted || (is_bool && wants_bool)) return true;
  reader.fail("a Thrift field has an unexpected type");
  return false;
}

// Reads a union in which the field id itself says which logical type is meant. Only the integer
// member has its contents decoded; for the others the id is kept, which is enough for
// `integer_reading` to refuse the column.
void read_logical_type(CompactReader& reader, SchemaNode& node) {
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    if (id == k_logical_integer && type == tt::struct_) {
      node.logical_type = k_logical_integer;
      reader.begin_struct();
      std::int16_t inner = 0;
      std::uint8_t inner_type = 0;
      while (reader.next_field(inner, inner_type)) {
        if (inner == 1 && inner_type == tt::i8) {
          node.logical_bit_width = reader.read_i8();
        } else if (inner == 2 && (inner_type == tt::bool_true || inner_type == tt::bool_false)) {
          // A compact-protocol boolean field carries its value in the type code, so that code is
          // passed in.
          node.logical_signed = reader.read_bool(inner_type);
        } else {
          reader.skip(inner_type);
        }
      }
      reader.end_struct();
    } else {
      // Storing the id even though the contents are skipped keeps, say, a timestamp over INT64
      // from passing as a plain integer.
      node.logical_type = id;
      reader.skip(type);
    }
  }
  reader.end_struct();
}

// Fills one node of the flattened schema. Fields absent from the input leave the node's defaults,
// which matters for the type: a node without one is treated as a group by `top_fields`.
void read_schema_element(CompactReader& reader, SchemaNode& node) {
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    switch (id) {
      case 1:
        if (expect_type(reader, type, tt::i32)) node.type = reader.read_i32();
        break;
      case 3:
        if (expect_type(reader, type, tt::i32)) node.repetition = reader.read_i32();
        break;
      case 4:
        if (expect_type(reader, type, tt::binary)) node.name = std::string{reader.read_binary()};
        break;
      case 5:
        if (expect_type(reader, type, tt::i32)) node.num_children = reader.read_i32();
        break;
      case 6:
        if (expect_type(reader, type, tt::i32)) node.converted_type = reader.read_i32();
        break;
      case 10:
        if (expect_type(reader, type, tt::struct_)) read_logical_type(reader, node);
        break;
      default: reader.skip(type); break;
    }
  }
  reader.end_struct();
}

void read_column_metadata(CompactReader& reader, ColumnChunkMeta& chunk) {
  reader.begin_struct();
  // Set as soon as the structure is present, whatever fields it holds; `read_chunk` refuses a
  // chunk where it stayed unset.
  chunk.has_metadata = true;
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    switch (id) {
      case 1:
        if (expect_type(reader, type, tt::i32)) chunk.type = reader.read_i32();
        break;
      case 4:
        if (expect_type(reader, type, tt::i32)) chunk.codec = reader.read_i32();
        break;
      case 5:
        if (expect_type(reader, type, tt::i64)) chunk.num_values = reader.read_i64();
        break;
      case 7:
        if (expect_type(reader, type, tt::i64)) chunk.total_compressed_size = reader.read_i64();
        break;
      case 9:
        if (expect_type(reader, type, tt::i64)) chunk.data_page_offset = reader.read_i64();
        break;
      case 11:
        if (expect_type(reader, type, tt::i64)) chunk.dictionary_page_offset = reader.read_i64();
        break;
      default: reader.skip(type); break;
    }
  }
  reader.end_struct();
}

void read_column_chunk(CompactReader& reader, ColumnChunkMeta& chunk) {
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    // A file path means that the pages are in another file. The text is consumed only to move past
    // it, and `read_chunk` rejects the chunk if its column is requested.
    if (id == 1 && type == tt::binary) {
      (void)reader.read_binary();
      chunk.external = true;
    } else if (id == 3 && type == tt::struct_) {
      read_column_metadata(reader, chunk);
    } else {
      reader.skip(type);
    }
  }
  reader.end_struct();
}

void read_row_group(CompactReader& reader, RowGroupMeta& group) {
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    if (id == 1 && type == tt::list) {
      std::uint8_t element = 0;
      const std::size_t count = reader.begin_list(element);
      // An empty list is accepted whatever element type it states, because no element is read.
      if (count > 0 && element != tt::struct_) {
        reader.fail("a row group's column list does not hold structures");
        break;
      }
      // Columns are added one at a time and the loop stops at the first reader failure, so a huge
      // stated count does not by itself reserve memory.
      for (std::size_t i = 0; i < count && reader.ok(); ++i) {
        group.columns.emplace_back();
        read_column_chunk(reader, group.columns.back());
      }
    } else if (id == 3 && type == tt::i64) {
      group.num_rows = reader.read_i64();
    } else {
      reader.skip(type);
    }
  }
  reader.end_struct();
}

// Absent fields leave their half of the pair empty, so a key without a value becomes a key with an
// empty string.
void read_key_value(CompactReader& reader, std::pair<std::string, std::string>& entry) {
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    if (id == 1 && type == tt::binary) {
      entry.first = std::string{reader.read_binary()};
    } else if (id == 2 && type == tt::binary) {
      entry.second = std::string{reader.read_binary()};
    } else {
      reader.skip(type);
    }
  }
  reader.end_struct();
}

// Appends each structure of a list to `items`, which `read_one` fills in place. Growth follows the
// elements decoded, not the stated count, and ends once the reader has failed. A failure can leave
// a partly filled last item, so the items may be used only after `reader.ok()` has been checked.
template <class Item, class ReadOne>
void read_struct_list(CompactReader& reader, std::vector<Item>& items, ReadOne read_one) {
  std::uint8_t element = 0;
  const std::size_t count = reader.begin_list(element);
  if (count > 0 && element != tt::struct_) {
    reader.fail("a Thrift list does not hold structures");
    return;
  }
  for (std::size_t i = 0; i < count && reader.ok(); ++i) {
    items.emplace_back();
    read_one(reader, items.back());
  }
}

// The top-level fields of the flattened schema, with the column chunk position of each flat leaf.
ParquetResult<std::vector<TopField>> top_fields(const std::vector<SchemaNode>& schema, std::size_t& leaf_count) {
  // The schema is a tree written depth first, each node stating how many children follow it.
  // Element 0 is the root, and its children are the top-level fields. Every leaf below them owns
  // one column chunk in each row group, in the same order, so counting leaves along the way gives
  // each field its chunk position.
  if (schema.empty()) return ParquetFailure{"the schema has no root"};
  if (schema[0].num_children < 0) return ParquetFailure{"the schema root has a negative child count"};
  std::vector<TopField> fields;
  std::size_t index = 1;
  leaf_count = 0;
  for (std::int32_t child = 0; child < schema[0].num_children; ++child) {
    if (index >= schema.size()) return ParquetFailure{"the schema lists fewer elements than its groups state"};
    const SchemaNode& node = schema[index];
    // Records the schema index and the number of leaves before this field. For a flat field that
    // number is its column chunk; for a group it is where the group's first leaf would be.
    TopField field{node.name, false, index, leaf_count};
    if (node.num_children < 0) return ParquetFailure{"a schema element has a negative child count"};
    // An element with neither children nor a type also counts as a group; it takes no column
    // chunk.
    const bool group = node.num_children > 0 || !node.type;
    // A repeated leaf is marked nested, since one row may hold several of its values, yet it still
    // counts as one leaf below.
    field.nested = group || node.repetition == static_cast<std::int32_t>(Repetition::repeated);
    ++index;
    if (!group) {
      ++leaf_count;
    } else {
      // Walks the subtree without recursion: `pending` is the number of elements still owed. With
      // two children, the first being a group of one, it goes 2, then 2 - 1 + 1 = 2, then 1, then
      // 0. Deep nesting therefore uses no stack.
      std::uint64_t pending = static_cast<std::uint64_t>(node.num_children);
      while (pending > 0) {
        if (index >= schema.size()) return ParquetFailure{"the schema lists fewer elements than its groups state"};
        const SchemaNode& inner = schema[index];
        if (inner.num_children < 0) return ParquetFailure{"a schema element has a negative child count"};
        pending = pending - 1 + static_cast<std::uint64_t>(inner.num_children);
        // Leaves inside groups are not readable here but must be counted, or the chunk positions
        // of the fields after them would shift.
        if (inner.num_children == 0 && inner.type) ++leaf_count;
        ++index;
      }
    }
    fields.push_back(std::move(field));
  }
  // Leftover elements would belong to no group, so the counts and the list contradict each other.
  if (index != schema.size()) return ParquetFailure{"the schema lists more elements than its groups state"};
  return fields;
}

// --- Pages ---

struct PageHeader {
  // The defaults of -1 mark fields the header did not state. `read_chunk` rejects a negative size,
  // and a type of -1 matches no page type, so such a page is stepped over.
  std::int32_t type = -1;
  std::int32_t uncompressed_size = -1;
  std::int32_t compressed_size = -1;
  std::int32_t num_values = -1;
  std::int32_t encoding = 0;
  std::int32_t level_encoding = k_rle;
  std::int32_t num_nulls = 0;
  std::int32_t definition_bytes = 0;
  std::int32_t repetition_bytes = 0;
  // Version 2 pages may omit this flag, and Parquet then takes the values as compressed.
  bool is_compressed = true;
};

// Serves three header structures. A dictionary page header has its value count and encoding in
// fields 1 and 2 just like a version 1 data page, so it is read with `v2` false. Version 2 puts
// the null count in field 2 and moves the encoding to field 4, hence the split by version.
void read_data_page_header(CompactReader& reader, PageHeader& header, bool v2) {
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    if (type == tt::i32) {
      // Read before the id is looked at, so that integers not needed here are consumed too.
      const std::int32_t value = reader.read_i32();
      if (!v2) {
        if (id == 1) header.num_values = value;
        if (id == 2) header.encoding = value;
        if (id == 3) header.level_encoding = value;
      } else {
        if (id == 1) header.num_values = value;
        if (id == 2) header.num_nulls = value;
        if (id == 4) header.encoding = value;
        if (id == 5) header.definition_bytes = value;
        if (id == 6) header.repetition_bytes = value;
      }
    } else if (v2 && id == 7 && (type == tt::bool_true || type == tt::bool_false)) {
      header.is_compressed = reader.read_bool(type);
    } else {
      reader.skip(type);
    }
  }
  reader.end_struct();
}

// Decodes the header at the start of the reader's view. Its byte length is known only afterwards,
// from `reader.position()`, which the caller adds to reach the page body.
PageHeader read_page_header(CompactReader& reader) {
  PageHeader header;
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    if (id == 1 && type == tt::i32) {
      header.type = reader.read_i32();
    } else if (id == 2 && type == tt::i32) {
      header.uncompressed_size = reader.read_i32();
    } else if (id == 3 && type == tt::i32) {
      header.compressed_size = reader.read_i32();
    } else if ((id == 5 || id == 7 || id == 8) && type == tt::struct_) {
      // Fields 5, 7 and 8 are the data page, the dictionary page and the version 2 data page.
      read_data_page_header(reader, header, id == 8);
    } else {
      reader.skip(type);
    }
  }
  reader.end_struct();
  return header;
}

// For error texts only; it names encodings that `decode_values` does not support as well.
std::string encoding_name(std::int32_t encoding) {
  switch (encoding) {
    case 0: return "PLAIN";
    case 2: return "PLAIN_DICTIONARY";
    case 3: return "RLE";
    case 4: return "BIT_PACKED";
    case 5: return "DELTA_BINARY_PACKED";
    case 6: return "DELTA_LENGTH_BYTE_ARRAY";
    case 7: return "DELTA_BYTE_ARRAY";
    case 8: return "RLE_DICTIONARY";
    case 9: return "BYTE_STREAM_SPLIT";
    default: return str_cat("encoding ", encoding);
  }
}

// The RLE / bit-packed hybrid: runs may not hold more values than are still wanted (a bit-packed
// run may pad its last group of eight).
class HybridDecoder {
 public:
  // Keeps a view, so the bytes must outlive the decoder. The width must be 0 to 32:
  // `read_data_page` passes 1, and `decode_values` checks the width it reads from the page.
  HybridDecoder(std::string_view data, int bit_width) : data_(data), bit_width_(bit_width) {}

  // Decodes `count` values into `out` (resized); false with `error` set on a fault.
  bool decode(std::size_t count, std::vector<std::uint32_t>& out, std::string& error) {
    out.resize(count);
    std::size_t done = 0;
    // A repeated value takes whole bytes: width 1 needs one byte, width 9 needs two, width 0 none.
    const std::size_t value_bytes = static_cast<std::size_t>((bit_width_ + 7) / 8);
    while (done < count) {
      std::uint64_t header = 0;
      if (!varint(header)) {
        error = str_cat("level or index data ends after ", done, " of ", count, " values");
        return false;
      }
      // The lowest header bit selects the run kind and the rest is the length. 8 is even and means
      // a value repeated 4 times; 3 is odd and means one group of eight packed values.
      const std::uint64_t length = header >> 1;
      const std::size_t wanted = count - done;
      if ((header & 1) == 0) {
        // A run of zero would make no progress, and a longer one than wanted would write past
        // `out`.
        if (length == 0 || length > wanted) {
          error = str_cat("an RLE run of ", length, " values does not fit the page's ", wanted, " remaining values");
          return false;
        }
        if (value_bytes > data_.size() - position_) {
          error = "an RLE run ends inside its value";
          return false;
        }
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < value_bytes; ++b) {
          value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[position_ + b])) << (8 * b);
        }
        position_ += value_bytes;
        // The stored bytes can hold more bits than the width allows, such as 2 for a width of 1.
        // The test on 32 avoids shifting a 32-bit value by its full width.
        if (bit_width_ < 32 && (value >> bit_width_) != 0) {
          error = "an RLE run value is wider than its bit width";
          return false;
        }
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(done),
                  out.begin() + static_cast<std::ptrdiff_t>(done + length), value);
        done += static_cast<std::size_t>(length);
      } else {
        // The length counts groups of eight. With 10 values wanted, 10 / 8 + 1 = 2 groups are
        // allowed, giving 16 values of which the last 6 are padding. The limit also keeps the
        // multiplications below small.
        if (length == 0 || length > wanted / 8 + 1) {
          error = str_cat("a bit-packed run of ", length * 8, " values does not fit the page's ", wanted,
                          " remaining values");
          return false;
        }
        const std::size_t values = static_cast<std::size_t>(length) * 8;
        // Eight values of n bits fill exactly n bytes, so a group takes as many bytes as the width
        // has bits.
        const std::size_t bytes = static_cast<std::size_t>(length) * static_cast<std::size_t>(bit_width_);
        if (bytes > data_.size() - position_) {
          error = "a bit-packed run ends past its data";
          return false;
        }
        const auto* base = reinterpret_cast<const std::uint8_t*>(data_.data() + position_);
        const std::size_t take = values < wanted ? values : wanted;
        const std::uint64_t mask = bit_width_ == 32 ? 0xFFFFFFFFull : (1ull << bit_width_) - 1;
        std::uint32_t* target = out.data() + done;
        // Each value is cut out of a chunk of up to eight bytes, starting at the byte that holds
        // its first bit. With width 3, value 5 starts at bit 15: byte 1, shifted right by 7, which
        // takes one bit from byte 1 and two from byte 2. A value needs at most 7 + 32 = 39 bits,
        // so one chunk is enough.
        for (std::size_t i = 0; i < take; ++i) {
          const std::size_t bit = i * static_cast<std::size_t>(bit_width_);
          const std::size_t first = bit / 8;
          std::uint64_t chunk = 0;
          if (first + 8 <= bytes) {
            std::memcpy(&chunk, base + first, 8);  // little-endian platforms, as Parquet
          } else {
            // Near the end of the run fewer than eight bytes remain; they are gathered singly so
            // that nothing beyond the run is read.
            for (std::size_t b = 0; first + b < bytes; ++b) chunk |= static_cast<std::uint64_t>(base[first + b]) << (8 * b);
          }
          target[i] = static_cast<std::uint32_t>((chunk >> (bit % 8)) & mask);
        }
        // Moves past the whole run including its padding, while `done` counts only the values
        // kept.
        position_ += bytes;
        done += take;
      }
    }
    return true;
  }

 private:
  // Seven bits per byte, lowest first, with the top bit set while more follow: 0xAC 0x02 gives 44
  // + (2 << 7) = 300. Fails when the data ends early or when a tenth byte still asks for another.
  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (position_ >= data_.size()) return false;
      const auto byte = static_cast<std::uint8_t>(data_[position_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  std::string_view data_;
  std::size_t position_ = 0;
  int bit_width_ = 0;
};

// How stored values become output values.
template <class Out>
struct ValueForm {
  // Compared with the type each column chunk states, so that `width` fits the bytes actually
  // stored.
  PhysicalType physical;
  std::size_t width;  // bytes per stored value
  bool zero_extend;   // INT32 read as unsigned

  // Reads one stored value; `bytes` must offer `width` bytes at any alignment, which is why they
  // are copied. The INT32 bytes FF FF FF FF become 4294967295 when `zero_extend` is set and -1
  // otherwise.
  Out convert(const char* bytes) const {
    if constexpr (std::is_same_v<Out, double>) {
      double value = 0;
      std::memcpy(&value, bytes, 8);
      return value;
    } else {
      if (width == 8) {
        std::int64_t value = 0;
        std::memcpy(&value, bytes, 8);
        return value;
      }
      std::uint32_t raw = 0;
      std::memcpy(&raw, bytes, 4);
      return zero_extend ? static_cast<std::int64_t>(raw) : static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
    }
  }
};

// Decodes one flat column across all row groups. `read` takes the groups in turn, `read_chunk`
// walks the pages of a chunk, and `read_dictionary` and `read_data_page` decompress and decode
// them. The file view, metadata and field are held by reference and must outlive the decoder.
// Steps report faults by returning false with the text in `error_`.
template <class Out>
class ColumnDecoder {
 public:
  ColumnDecoder(std::string_view file, const FileMetadata& metadata, const TopField& field, ValueForm<Out> form)
      : file_(file), metadata_(metadata), field_(field), form_(form) {
    const SchemaNode& node = metadata.schema[field.node];
    // For a flat field this alone decides whether data pages carry definition levels.
    optional_ = node.repetition == static_cast<std::int32_t>(Repetition::optional);
  }

  // Appends every row to `out` and returns how many were null. Row groups without rows are passed
  // over, so their chunks are not checked. After a failure `out` may keep rows added before it.
  ParquetResult<std::size_t> read(std::vector<Out>& out) {
    for (const RowGroupMeta& group : metadata_.row_groups) {
      if (group.num_rows == 0) continue;
      if (!read_chunk(group, out)) return ParquetFailure{std::move(error_)};
    }
    return nulls_;
  }

 private:
  // Puts the column name in front and returns false, so a caller can write `return fail(...)`. The
  // reason is taken by value, which lets callers move `error_` itself in.
  bool fail(std::string reason) {
    error_ = str_cat("column `", field_.name, "`: ", reason);
    return false;
  }

  bool read_chunk(const RowGroupMeta& group, std::vector<Out>& out) {
    // In range because `read_file_metadata` requires one chunk per schema leaf in every row group.
    const ColumnChunkMeta& chunk = group.columns[field_.leaf];
    if (!chunk.has_metadata) return fail("a column chunk has no metadata");
    if (chunk.external) return fail("a column chunk is stored in another file");
    if (chunk.type != static_cast<std::int32_t>(form_.physical)) {
      return fail("a column chunk's type differs from the schema's");
    }
    if (!codec_supported(chunk.codec)) return fail(str_cat("the ", codec_name(chunk.codec), " codec is not supported"));
    // A flat column has one entry per row, nulls included, so the two counts must agree.
    if (chunk.num_values != group.num_rows) {
      return fail(str_cat("a column chunk holds ", chunk.num_values, " values for ", group.num_rows, " rows"));
    }
    // The dictionary page precedes the data pages, so reading starts there if its offset is stated
    // and smaller. An offset of zero or less is treated as absent.
    std::int64_t start = chunk.data_page_offset;
    if (chunk.dictionary_page_offset && *chunk.dictionary_page_offset > 0 &&
        *chunk.dictionary_page_offset < start) {
      start = *chunk.dictionary_page_offset;
    }
    const auto data_end = static_cast<std::int64_t>(metadata_.data_end);
    // Data lies between the four leading magic bytes and the footer. Subtracting `start` from
    // `data_end`, instead of adding the size to `start`, cannot overflow.
    if (start < 4 || start > data_end || chunk.total_compressed_size < 0 ||
        chunk.total_compressed_size > data_end - start) {
      return fail("a column chunk lies outside the file's data");
    }
    std::size_t position = static_cast<std::size_t>(start);
    const std::size_t end = position + static_cast<std::size_t>(chunk.total_compressed_size);
    const auto rows = static_cast<std::size_t>(group.num_rows);
    const std::size_t base = out.size();
    out.resize(base + rows);
    // Stays valid for the whole chunk because `out` is not resized again until the next row group.
    Out* target = out.data() + base;
    std::size_t filled = 0;
    // A dictionary belongs to its own chunk; indices of this row group must not resolve against
    // the previous one.
    dictionary_.reset();
    // Ends once all rows are filled, so bytes left in the chunk after the last needed page are not
    // looked at.
    while (filled < rows) {
      if (position >= end) return fail(str_cat("its column chunk ends after ", filled, " of ", rows, " values"));
      // The header does not state its own length, so the reader is given the rest of the chunk and
      // tells afterwards how much it used.
      CompactReader reader{file_.substr(position, end - position)};
      const PageHeader header = read_page_header(reader);
      if (!reader.ok()) return fail(str_cat("a page header cannot be decoded: ", reader.error()));
      position += reader.position();
      if (header.compressed_size < 0 || static_cast<std::size_t>(header.compressed_size) > end - position) {
        return fail(str_cat("a page states ", header.compressed_size, " compressed bytes but its column chunk has ",
                            end - position, " left"));
      }
      if (header.uncompressed_size < 0 || static_cast<std::size_t>(header.uncompressed_size) > k_max_page_bytes) {
        return fail(str_cat("a page states ", header.uncompressed_size,
                            " uncompressed bytes (at most 268435456 are read)"));
      }
      const std::string_view page = file_.substr(position, static_cast<std::size_t>(header.compressed_size));
      // Advanced before the type is examined, so a page of another type, such as an index page, is
      // skipped whole.
      position += static_cast<std::size_t>(header.compressed_size);
      if (header.type == k_dictionary_page) {
        // The sign is checked here because `within_page_bound` converts the count to an unsigned
        // size.
        if (header.num_values < 0 || static_cast<std::size_t>(header.num_values) > rows) {
          return fail(str_cat("a dictionary page states ", header.num_values, " values for ", rows, " rows"));
        }
        if (!within_page_bound(header)) return false;
        if (!read_dictionary(header, page, chunk.codec)) return false;
      } else if (header.type == k_data_page || header.type == k_data_page_v2) {
        // Limits the page to the rows still open, which keeps writes through `target + filled`
        // inside `out`.
        if (header.num_values < 0 || static_cast<std::size_t>(header.num_values) > rows - filled) {
          return fail(str_cat("a data page states ", header.num_values, " values but its row group has ",
                              rows - filled, " left"));
        }
        if (!within_page_bound(header)) return false;
        if (!read_data_page(header, page, chunk.codec, target + filled)) return false;
        filled += static_cast<std::size_t>(header.num_values);
      }
    }
    return true;
  }

  // No page needs more than 16 bytes per value it states (plain values, levels and indices
  // included), so a larger stated size is refused before anything is allocated.
  bool within_page_bound(const PageHeader& header) {
    // The fixed 1024 bytes leave room for small pages: 100 values allow 100 * 16 + 1024 = 2624
    // bytes.
    const std::size_t bound = static_cast<std::size_t>(header.num_values) * 16 + 1024;
    if (static_cast<std::size_t>(header.uncompressed_size) > bound) {
      return fail(str_cat("a page states ", header.uncompressed_size, " uncompressed bytes for ", header.num_values,
                          " values"));
    }
    return true;
  }

  // Decompresses the page and converts its entries to output values once, so that data pages only
  // copy them by index.
  bool read_dictionary(const PageHeader& header, std::string_view page, std::int32_t codec) {
    if (dictionary_) return fail("a column chunk holds a second dictionary page");
    if (header.encoding != k_plain && header.encoding != k_plain_dictionary) {
      return fail(str_cat("a dictionary page uses the ", encoding_name(header.encoding), " encoding"));
    }
    auto data = decompress(codec, page, static_cast<std::size_t>(header.uncompressed_size));
    if (!data.ok()) return fail(std::move(data).reason());
    const std::string& bytes = data.value();
    // Dividing the size rather than multiplying the count avoids overflow and ensures each
    // conversion below has `width` bytes.
    if (header.num_values < 0 || static_cast<std::size_t>(header.num_values) > bytes.size() / form_.width) {
      return fail(str_cat("a dictionary page states ", header.num_values, " values in ", bytes.size(), " bytes"));
    }
    std::vector<Out> values(static_cast<std::size_t>(header.num_values));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = form_.convert(bytes.data() + i * form_.width);
    dictionary_ = std::move(values);
    return true;
  }

  // Splits the page into definition levels and values, then writes one output per row to `target`,
  // which must have room for `num_values` entries. Version 1 compresses both parts together,
  // version 2 only the values. The two views point into `page` or `decompressed`, so both must
  // stay unchanged until decoding is done.
  bool read_data_page(const PageHeader& header, std::string_view page, std::int32_t codec, Out* target) {
    const auto count = static_cast<std::size_t>(header.num_values);
    std::string decompressed;
    std::string_view levels;
    std::string_view values;
    if (header.type == k_data_page) {
      auto data = decompress(codec, page, static_cast<std::size_t>(header.uncompressed_size));
      if (!data.ok()) return fail(std::move(data).reason());
      decompressed = std::move(data).value();
      values = decompressed;
      // A required column has no levels in a version 1 page; its values start at the first byte.
      if (optional_) {
        if (header.level_encoding != k_rle) {
          return fail(str_cat("definition levels use the ", encoding_name(header.level_encoding), " encoding"));
        }
        if (values.size() < 4) return fail("a data page ends inside its definition levels");
        // Version 1 puts a four-byte length before the levels. With a length of 3, the levels are
        // bytes 4 to 6 and the values start at byte 7.
        std::uint32_t length = 0;
        std::memcpy(&length, values.data(), 4);
        if (length > values.size() - 4) return fail("a data page's definition levels run past the page");
        levels = values.substr(4, length);
        values = values.substr(4 + length);
      }
    } else {
      // Version 2 states both level lengths in its header. They are added in 64 bits, since two
      // large 32-bit lengths could overflow, and must fit both sizes because they count in each of
      // them.
      if (header.definition_bytes < 0 || header.repetition_bytes < 0 ||
          static_cast<std::int64_t>(header.definition_bytes) + header.repetition_bytes > header.compressed_size ||
          static_cast<std::int64_t>(header.definition_bytes) + header.repetition_bytes > header.uncompressed_size) {
        return fail("a data page's level lengths do not fit the page");
      }
      const auto rep = static_cast<std::size_t>(header.repetition_bytes);
      const auto def = static_cast<std::size_t>(header.definition_bytes);
      // Repetition levels come first and are stepped over: a flat column has nothing repeated.
      levels = page.substr(rep, def);
      const std::string_view stored = page.substr(rep + def);
      // The levels are part of the stated uncompressed size, so they are taken off to get the size
      // of the values alone.
      const auto size = static_cast<std::size_t>(header.uncompressed_size) - rep - def;
      if (header.is_compressed) {
        auto data = decompress(codec, stored, size);
        if (!data.ok()) return fail(std::move(data).reason());
        decompressed = std::move(data).value();
        values = decompressed;
      } else {
        values = stored;
      }
      if (!optional_) levels = {};
    }
    // Which rows hold a value.
    std::size_t present = count;
    if (optional_) {
      // Width 1 because a top-level optional field has only level 0 for null and level 1 for a
      // value.
      HybridDecoder decoder{levels, 1};
      if (!decoder.decode(count, scratch_levels_, error_)) return fail(std::move(error_));
      present = 0;
      // Each level is 0 or 1, so the sum is the number of stored values.
      for (std::uint32_t level : scratch_levels_) present += level;
    }
    Out* write = target;
    // Nulls take no space among the stored values, so with nulls the values go to a scratch buffer
    // first. Without them they are decoded straight into the output.
    if (present != count) {
      scratch_values_.resize(present);
      write = scratch_values_.data();
    }
    if (!decode_values(header.encoding, values, present, write)) return false;
    if (present != count) {
      std::size_t next = 0;
      // Spreads the dense values over the rows: levels 1, 0, 1 with values 7, 9 give 7, 0, 9 and
      // one more null. A null row holds zero, so the caller learns only the number of nulls, not
      // their places.
      for (std::size_t i = 0; i < count; ++i) {
        if (scratch_levels_[i] != 0) {
          target[i] = scratch_values_[next++];
        } else {
          target[i] = Out{};
          ++nulls_;
        }
      }
    }
    return true;
  }

  // Decodes `count` non-null values to `out`, which must have room for them. An encoding not
  // listed here fails with its name.
  bool decode_values(std::int32_t encoding, std::string_view data, std::size_t count, Out* out) {
    const std::size_t width = form_.width;
    switch (encoding) {
      case k_plain: {
        if (count > data.size() / width) return fail(str_cat("a data page holds fewer than its ", count, " values"));
        // The stored form equals the output form for 8-byte values, so the block is copied whole;
        // INT32 values are widened one by one.
        if (sizeof(Out) == width) {
          std::memcpy(out, data.data(), count * width);
        } else {
          for (std::size_t i = 0; i < count; ++i) out[i] = form_.convert(data.data() + i * width);
        }
        return true;
      }
      case k_plain_dictionary:
      case k_rle_dictionary: {
        if (!dictionary_) return fail("a dictionary-encoded page has no dictionary");
        // A page with only nulls may have no index data, so this comes before the width byte is
        // required.
        if (count == 0) return true;
        if (data.empty()) return fail("a dictionary-encoded page has no index width");
        // The first byte gives the width of the indices; the runs start right after it.
        const int bit_width = static_cast<std::uint8_t>(data[0]);
        if (bit_width > 32) return fail("a dictionary-encoded page states an index width above 32 bits");
        HybridDecoder decoder{data.substr(1), bit_width};
        if (!decoder.decode(count, scratch_indices_, error_)) return fail(std::move(error_));
        const std::vector<Out>& dictionary = *dictionary_;
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint32_t index = scratch_indices_[i];
          // The width permits indices beyond the entries: 3 bits reach 7 even if the dictionary
          // has 5 entries.
          if (index >= dictionary.size()) {
            return fail(str_cat("dictionary index ", index, " is out of range for ", dictionary.size(), " entries"));
          }
          out[i] = dictionary[index];
        }
        return true;
      }
      case k_byte_stream_split: {
        if (count > data.size() / width) return fail(str_cat("a data page holds fewer than its ", count, " values"));
        char stored[8] = {};
        for (std::size_t i = 0; i < count; ++i) {
          // All first bytes are stored together, then all second bytes, and so on. With 3 values
          // of width 4, value 1 is made of bytes 1, 4, 7 and 10.
          for (std::size_t b = 0; b < width; ++b) stored[b] = data[b * count + i];
          out[i] = form_.convert(stored);
        }
        return true;
      }
      default: break;
    }
    return fail(str_cat("the ", encoding_name(encoding), " encoding is not supported"));
  }

  std::string_view file_;
  const FileMetadata& metadata_;
  const TopField& field_;
  ValueForm<Out> form_;
  bool optional_ = false;
  std::size_t nulls_ = 0;
  std::string error_;
  std::optional<std::vector<Out>> dictionary_;
  // The scratch vectors are members so that their memory is reused from page to page.
  std::vector<std::uint32_t> scratch_levels_;
  std::vector<std::uint32_t> scratch_indices_;
  std::vector<Out> scratch_values_;
};

}  // namespace

// Returns the first field of that name if the schema repeats it, or null if there is none. The
// pointer refers into `fields` and is valid only as long as that vector is unchanged.
const TopField* FileMetadata::find_field(std::string_view name) const {
  for (const TopField& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// Checks the file's frame, decodes the footer and verifies that schema, row groups and row counts
// agree. The column readers rely on these checks when they index `schema` and `columns`. Pages are
// not touched here.
ParquetResult<FileMetadata> read_file_metadata(std::string_view file) {
  // The smallest frame is the leading magic, a four-byte footer length and the closing magic.
  if (file.size() < 12) return ParquetFailure{str_cat("a Parquet file needs at least 12 bytes, found ", file.size())};
  if (file.substr(0, 4) != k_magic) return ParquetFailure{"the file does not start with PAR1"};
  const std::string_view tail = file.substr(file.size() - 4);
  if (tail == "PARE") return ParquetFailure{"encrypted Parquet files are not supported"};
  if (tail != k_magic) return ParquetFailure{"the file does not end with PAR1"};
  std::uint32_t footer_length = 0;
  std::memcpy(&footer_length, file.data() + file.size() - 8, 4);
  // Leaves at least the four leading bytes before the footer, so `data_end` is never below 4.
  if (footer_length > file.size() - 12) {
    return ParquetFailure{str_cat("the footer states ", footer_length, " bytes but the file holds ", file.size())};
  }
  FileMetadata metadata;
  // In a file of 100 bytes with a footer of 30, the footer starts at 62, its length is at 92 and
  // the closing magic at 96.
  metadata.data_end = file.size() - 8 - footer_length;
  CompactReader reader{file.substr(metadata.data_end, footer_length)};
  std::int64_t stated_rows = 0;
  reader.begin_struct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (reader.next_field(id, type)) {
    switch (id) {
      case 2:
        if (expect_type(reader, type, tt::list)) read_struct_list(reader, metadata.schema, read_schema_element);
        break;
      case 3:
        if (expect_type(reader, type, tt::i64)) stated_rows = reader.read_i64();
        break;
      case 4:
        if (expect_type(reader, type, tt::list)) read_struct_list(reader, metadata.row_groups, read_row_group);
        break;
      case 5:
        if (expect_type(reader, type, tt::list)) read_struct_list(reader, metadata.key_values, read_key_value);
        break;
      default: reader.skip(type); break;
    }
  }
  reader.end_struct();
  // Tested before anything decoded is used, since the list readers may have stopped halfway.
  if (!reader.ok()) return ParquetFailure{str_cat("the footer cannot be decoded: ", reader.error())};
  std::size_t leaf_count = 0;
  auto fields = top_fields(metadata.schema, leaf_count);
  if (!fields.ok()) return ParquetFailure{std::move(fields).reason()};
  metadata.fields = std::move(fields).value();
  std::int64_t rows = 0;
  for (const RowGroupMeta& group : metadata.row_groups) {
    if (group.num_rows < 0) return ParquetFailure{"a row group states a negative row count"};
    // Tests the room left before adding, because signed overflow would be undefined.
    if (group.num_rows > std::numeric_limits<std::int64_t>::max() - rows) {
      return ParquetFailure{"the row groups hold more rows than a 64-bit count"};
    }
    rows += group.num_rows;
    if (group.columns.size() != leaf_count) {
      return ParquetFailure{str_cat("a row group holds ", group.columns.size(), " column chunks for ", leaf_count,
                                    " schema columns")};
    }
  }
  if (stated_rows != rows) {
    return ParquetFailure{str_cat("the footer states ", stated_rows, " rows but its row groups hold ", rows)};
  }
  metadata.num_rows = rows;
  return metadata;
}

// Decides how a column's stored values become 64-bit integers, or `none` if they are not taken as
// integers. A logical type, when present, outranks the older converted type; with neither, the
// physical type alone counts as signed.
IntegerReading integer_reading(const SchemaNode& node) noexcept {
  if (!node.type) return IntegerReading::none;
  const bool has_logical = node.logical_type != 0;
  if (has_logical && node.logical_type != k_logical_integer) return IntegerReading::none;
  const std::int32_t converted = node.converted_type.value_or(-1);
  if (*node.type == static_cast<std::int32_t>(PhysicalType::int64)) {
    // Unsigned 64-bit columns are refused: their upper half does not fit the signed output.
    if (has_logical) return node.logical_bit_width == 64 && node.logical_signed ? IntegerReading::int64 : IntegerReading::none;
    return converted == -1 || converted == k_converted_int64 ? IntegerReading::int64 : IntegerReading::none;
  }
  if (*node.type == static_cast<std::int32_t>(PhysicalType::int32)) {
    if (has_logical) {
      const int width = node.logical_bit_width;
      if (width != 8 && width != 16 && width != 32) return IntegerReading::none;
      // Unsigned values of 8 or 16 bits fit a signed INT32 unchanged, so only the 32-bit unsigned
      // form needs zero extension.
      return node.logical_signed || width < 32 ? IntegerReading::int32 : IntegerReading::uint32;
    }
    switch (converted) {
      case -1:
      case k_converted_int8:
      case k_converted_int16:
      case k_converted_int32:
      case k_converted_uint8:
      case k_converted_uint16: return IntegerReading::int32;
      case k_converted_uint32: return IntegerReading::uint32;
      default: return IntegerReading::none;
    }
  }
  return IntegerReading::none;
}

// True only for a DOUBLE without any annotation. `read_double_column` is less strict and tests the
// physical type alone.
bool is_plain_double(const SchemaNode& node) noexcept {
  return node.type == static_cast<std::int32_t>(PhysicalType::double_) && node.logical_type == 0 &&
         !node.converted_type;
}

// Names a column's type for messages, for example "INT32 (UINT_16)", with the logical type
// preferred over the converted one.
std::string describe_type(const SchemaNode& node) {
  static constexpr std::string_view k_physical[] = {"BOOLEAN", "INT32",  "INT64",      "INT96",
                                                    "FLOAT",   "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"};
  if (!node.type) return "a group";
  // The type number comes from the file, so it is checked before it indexes the table.
  std::string text = *node.type >= 0 && *node.type < 8 ? std::string{k_physical[*node.type]}
                                                      : str_cat("type ", *node.type);
  if (node.logical_type == k_logical_integer) {
    text += str_cat(" (", node.logical_signed ? "INT" : "UINT", "_", static_cast<int>(node.logical_bit_width), ")");
  } else if (node.logical_type != 0) {
    text += str_cat(" (logical type ", node.logical_type, ")");
  } else if (node.converted_type) {
    text += str_cat(" (converted type ", *node.converted_type, ")");
  }
  return text;
}

// Appends the column to `out` and returns its null count. `field` must come from the same
// `metadata`, as its indices are used without a check.
ParquetResult<std::size_t> read_int64_column(std::string_view file, const FileMetadata& metadata,
                                             const TopField& field, std::vector<std::int64_t>& out) {
  const IntegerReading reading = integer_reading(metadata.schema[field.node]);
  if (field.nested || reading == IntegerReading::none) {
    return ParquetFailure{str_cat("column `", field.name, "` is not a flat integer column")};
  }
  // Only INT64 columns are stored in 8 bytes; both INT32 readings take 4 and differ in whether the
  // top bit is a sign.
  ValueForm<std::int64_t> form{reading == IntegerReading::int64 ? PhysicalType::int64 : PhysicalType::int32,
                               reading == IntegerReading::int64 ? 8u : 4u, reading == IntegerReading::uint32};
  return ColumnDecoder<std::int64_t>{file, metadata, field, form}.read(out);
}

// Works like `read_int64_column` for DOUBLE; FLOAT columns are refused, not widened.
ParquetResult<std::size_t> read_double_column(std::string_view file, const FileMetadata& metadata,
                                              const TopField& field, std::vector<double>& out) {
  if (field.nested || metadata.schema[field.node].type != static_cast<std::int32_t>(PhysicalType::double_)) {
    return ParquetFailure{str_cat("column `", field.name, "` is not a flat DOUBLE column")};
  }
  return ColumnDecoder<double>{file, metadata, field, ValueForm<double>{PhysicalType::double_, 8, false}}.read(out);
}

}  // namespace kelvane::core::parquet
