// Parquet table output and the embedded Arrow schema.
#include "core/parquet/write.h"

#include <algorithm>
#include <cstring>

#include "core/parquet/codec.h"
#include "core/parquet/read.h"
#include "core/parquet/thrift.h"
#include "core/validation/text.h"
#include "core/version.h"

namespace kelvane::core::parquet {
namespace {

namespace tt = thrift_type;

// Bounds a page's raw data: 131,072 values of eight bytes come to 1,048,576 bytes, which fits the
// 32-bit sizes in the page header.
constexpr std::size_t k_values_per_page = 131'072;  // 1 MiB of eight-byte values

// A flatbuffer written front to back: every object is placed before the objects it refers to,
// and each reference is patched once its target is written.
class ForwardFlatbuffer {
 public:
  // One present field of a table. `slot` is its index in the vtable, and `value` is ignored when
  // `size` is 0.
  struct Slot {
    std::uint16_t slot;
    std::uint8_t size;  // 1, 2, 4 or 8; 0 for a reference (four bytes, patched later)
    std::uint64_t value;
  };

  std::string& bytes() noexcept { return buffer_; }

  // Pads relative to the start of the buffer, so offsets stay aligned in the result as long as
  // whatever is put in front of it has an aligned size too.
  void align(std::size_t alignment) {
    while (buffer_.size() % alignment != 0) buffer_.push_back('\0');
  }

  template <class T>
  void put(T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    buffer_.append(raw, sizeof(T));
  }

  template <class T>
  void put_at(std::size_t at, T value) {
    // Overwrites bytes already in the buffer; the range must have been reserved by an earlier
    // `put`, since nothing grows here.
    std::memcpy(buffer_.data() + at, &value, sizeof(T));
  }

  // Points the reference stored at `at` to `target`.
  void patch(std::size_t at, std::size_t target) { put_at<std::uint32_t>(at, static_cast<std::uint32_t>(target - at)); }

  std::size_t placeholder() {
    align(4);
    const std::size_t at = buffer_.size();
    put<std::uint32_t>(0);
    return at;
  }

  // A table with its vtable in front; returns where each reference slot lies, in `slots` order
  // (0 for scalar slots).
  std::vector<std::size_t> table(std::vector<Slot> slots, std::size_t& table_start) {
    std::uint16_t slot_count = 0;
    bool wide = false;
    for (const Slot& slot : slots) {
      // The highest slot sets the vtable's length, not the number of slots given. Slots left out
      // keep a zero entry, which a reader takes as "use the default": `{{1, 0, 0}}` gives two
      // entries, the first zero.
      slot_count = std::max<std::uint16_t>(slot_count, static_cast<std::uint16_t>(slot.slot + 1));
      wide = wide || slot.size == 8;
    }
    align(2);
    const std::size_t vtable = buffer_.size();
    put<std::uint16_t>(static_cast<std::uint16_t>(4 + 2 * slot_count));
    put<std::uint16_t>(0);
    for (std::uint16_t i = 0; i < slot_count; ++i) put<std::uint16_t>(0);
    align(4);
    // An eight-byte slot sorts first and so follows the four-byte vtable offset directly. The
    // extra four bytes here make that position, `table_start + 4`, a multiple of 8.
    if (wide && (buffer_.size() + 4) % 8 != 0) put<std::uint32_t>(0);
    table_start = buffer_.size();
    // A reader subtracts this signed offset from the table's position to find the vtable, so it is
    // positive for a vtable placed in front.
    put<std::int32_t>(static_cast<std::int32_t>(table_start - vtable));
    std::vector<std::size_t> order(slots.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto width = [](const Slot& slot) { return slot.size == 0 ? std::size_t{4} : std::size_t{slot.size}; };
    // Widest first, so no padding is needed between fields; equal widths keep the caller's order.
    // Sorting indexes rather than slots lets `references` stay in the caller's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return width(slots[a]) > width(slots[b]); });
    std::vector<std::size_t> references(slots.size(), 0);
    for (std::size_t index : order) {
      const Slot& slot = slots[index];
      align(width(slot));
      // Vtable entries count from the table's start. In the message table, at 16 behind a vtable
      // at 4, the reference lands at offset 4, the two-byte version at 8 and the one-byte type at
      // 10.
      put_at<std::uint16_t>(vtable + 4 + 2 * slot.slot, static_cast<std::uint16_t>(buffer_.size() - table_start));
      switch (slot.size) {
        case 0:
          references[index] = buffer_.size();
          put<std::uint32_t>(0);
          break;
        case 1: put<std::uint8_t>(static_cast<std::uint8_t>(slot.value)); break;
        case 2: put<std::uint16_t>(static_cast<std::uint16_t>(slot.value)); break;
        case 4: put<std::uint32_t>(static_cast<std::uint32_t>(slot.value)); break;
        default: put<std::uint64_t>(slot.value); break;
      }
    }
    align(4);
    // Known only now that the fields are placed; it covers the vtable offset, the fields and the
    // trailing padding, 12 bytes for the message table.
    put_at<std::uint16_t>(vtable + 2, static_cast<std::uint16_t>(buffer_.size() - table_start));
    return references;
  }

  std::size_t string(std::string_view text) {
    align(4);
    // References point at the length prefix, not the first character. The length leaves out the
    // terminating zero that follows the text.
    const std::size_t at = buffer_.size();
    put<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
    buffer_.append(text);
    buffer_.push_back('\0');
    return at;
  }

 private:
  std::string buffer_;
};

std::string base64(std::string_view bytes) {
  static constexpr char k_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(k_digits[(group >> 18) & 63]);
    out.push_back(k_digits[(group >> 12) & 63]);
    out.push_back(k_digits[(group >> 6) & 63]);
    out.push_back(k_digits[group & 63]);
  }
  // One or two bytes remain. They fill the group from the top and `=` stands for the digits
  // without data: "M" gives "TQ==", "Ma" gives "TWE=".
  if (i < bytes.size()) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(k_digits[(group >> 18) & 63]);
    out.push_back(k_digits[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? k_digits[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Relies on the integer span being the first alternative of `OutputColumn::values`; reordering the
// variant would swap the types written.
bool is_integer(const OutputColumn& column) { return column.values.index() == 0; }

std::size_t value_count(const OutputColumn& column) {
  return std::visit([](const auto& values) { return values.size(); }, column.values);
}

// Views the caller's storage without copying. Both alternatives hold eight-byte values, which is
// why `write_chunk` can step by 8 without knowing the type.
const char* value_bytes(const OutputColumn& column) {
  return std::visit([](const auto& values) { return reinterpret_cast<const char*>(values.data()); }, column.values);
}

struct WrittenChunk {
  std::int64_t offset = 0;
  std::int64_t uncompressed = 0;
  std::int64_t compressed = 0;
};

// Appends one column's pages to `out` and returns what the footer needs about them. It reads `rows
// * 8` bytes unchecked, so the value count must have been verified before. For 300,000 rows the
// pages hold 131,072, 131,072 and 37,856 values.
WrittenChunk write_chunk(std::string& out, const OutputColumn& column, std::size_t rows) {
  WrittenChunk chunk;
  // `out` already holds the leading magic, so its size is an absolute file position; the first
  // chunk starts at 4.
  chunk.offset = static_cast<std::int64_t>(out.size());
  const char* data = value_bytes(column);
  for (std::size_t first = 0; first < rows; first += k_values_per_page) {
    const std::size_t count = std::min(k_values_per_page, rows - first);
    const std::string_view raw{data + first * 8, count * 8};
    const std::string packed = snappy_compress(raw);
    CompactWriter header;
    header.begin_struct();
    header.i32_field(1, 0);  // DATA_PAGE
    header.i32_field(2, static_cast<std::int32_t>(raw.size()));
    header.i32_field(3, static_cast<std::int32_t>(packed.size()));
    header.begin_struct_field(5);
    header.i32_field(1, static_cast<std::int32_t>(count));
    header.i32_field(2, 0);  // PLAIN
    // The level encodings are stated, but no level bytes precede the values, because a required
    // column outside any nested group has no levels to store.
    header.i32_field(3, 3);  // RLE
    header.i32_field(4, 3);  // RLE
    header.end_struct();
    header.end_struct();
    out += header.bytes();
    out += packed;
    // Both totals include the page headers, as Parquet's column metadata expects; the header
    // itself is not compressed.
    chunk.uncompressed += static_cast<std::int64_t>(header.bytes().size() + raw.size());
    chunk.compressed += static_cast<std::int64_t>(header.bytes().size() + packed.size());
  }
  return chunk;
}

std::int32_t physical_type(const OutputColumn& column) {
  return static_cast<std::int32_t>(is_integer(column) ? PhysicalType::int64 : PhysicalType::double_);
}

}  // namespace

std::string arrow_schema_value(const std::vector<OutputColumn>& columns) {
  ForwardFlatbuffer fb;
  // The buffer opens with the reference to the root table, patched once the message table's
  // position is known.
  const std::size_t root = fb.placeholder();
  std::size_t message = 0;
  // Message: version V5, header type Schema, header.
  const auto message_refs = fb.table({{0, 2, 4}, {1, 1, 1}, {2, 0, 0}}, message);
  fb.patch(root, message);
  std::size_t schema = 0;
  const auto schema_refs = fb.table({{1, 0, 0}}, schema);
  fb.patch(message_refs[2], schema);
  // The field vector.
  fb.align(4);
  fb.patch(schema_refs[0], fb.bytes().size());
  fb.put<std::uint32_t>(static_cast<std::uint32_t>(columns.size()));
  // Positions of the vector's references, kept because the field tables they point to come later.
  std::vector<std::size_t> elements;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    elements.push_back(fb.bytes().size());
    fb.put<std::uint32_t>(0);
  }
  // Field: name, type_type (Int 2, FloatingPoint 3), type, children; nullable left at false.
  std::vector<std::vector<std::size_t>> field_refs;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::size_t field = 0;
    // The type code here must agree with the type table written for the same column in the next
    // loop.
    field_refs.push_back(fb.table({{0, 0, 0}, {2, 1, is_integer(columns[i]) ? 2u : 3u}, {3, 0, 0}, {5, 0, 0}}, field));
    fb.patch(elements[i], field);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    fb.patch(field_refs[i][0], fb.string(columns[i].name));
    std::size_t type = 0;
    if (is_integer(columns[i])) {
      (void)fb.table({{0, 4, 64}, {1, 1, 1}}, type);  // Int: bitWidth 64, is_signed
    } else {
      (void)fb.table({{0, 2, 2}}, type);  // FloatingPoint: precision DOUBLE
    }
    // Indexes follow the order of the slot list passed to `table`, not slot numbers: 2 is the type
    // (slot 3) and 3 is the children (slot 5).
    fb.patch(field_refs[i][2], type);
    fb.align(4);
    fb.patch(field_refs[i][3], fb.bytes().size());
    fb.put<std::uint32_t>(0);  // no children
  }
  // Padding comes before the length is taken, so the stated length includes it. The eight-byte
  // prefix then leaves the message's alignment unchanged.
  fb.align(8);
  std::string framed;
  const std::uint32_t continuation = 0xFFFFFFFFu;
  const auto length = static_cast<std::uint32_t>(fb.bytes().size());
  framed.append(reinterpret_cast<const char*>(&continuation), 4);
  framed.append(reinterpret_cast<const char*>(&length), 4);
  framed += fb.bytes();
  return base64(framed);
}

ParquetResult<std::string> write_parquet_table(const std::vector<OutputColumn>& columns, std::size_t rows) {
  for (const OutputColumn& column : columns) {
    // Checked for all columns before anything is written, since `write_chunk` trusts `rows` when
    // it reads.
    if (value_count(column) != rows) {
      return ParquetFailure{str_cat("column `", column.name, "` holds ", value_count(column), " values for ", rows,
                                    " rows")};
    }
  }
  if (columns.empty() && rows > 0) return ParquetFailure{"a table with rows needs at least one column"};
  std::string out = "PAR1";
  std::vector<WrittenChunk> chunks;
  if (rows > 0) {
    for (const OutputColumn& column : columns) chunks.push_back(write_chunk(out, column, rows));
  }
  CompactWriter footer;
  footer.begin_struct();
  footer.i32_field(1, 2);
  // The schema is a flat list: the root group, whose child count is the number of columns, then
  // one leaf per column. Hence the extra element.
  footer.list_field(2, tt::struct_, columns.size() + 1);
  footer.begin_struct();
  footer.binary_field(4, "arrow_schema");
  footer.i32_field(5, static_cast<std::int32_t>(columns.size()));
  footer.end_struct();
  for (const OutputColumn& column : columns) {
    footer.begin_struct();
    footer.i32_field(1, physical_type(column));
    footer.i32_field(3, static_cast<std::int32_t>(Repetition::required));
    footer.binary_field(4, column.name);
    footer.end_struct();
  }
  footer.i64_field(3, static_cast<std::int64_t>(rows));
  footer.list_field(4, tt::struct_, rows > 0 ? 1 : 0);
  if (rows > 0) {
    std::int64_t total_uncompressed = 0;
    std::int64_t total_compressed = 0;
    footer.begin_struct();
    footer.list_field(1, tt::struct_, columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // `chunks` was filled in column order, so the same index serves both.
      const WrittenChunk& chunk = chunks[i];
      total_uncompressed += chunk.uncompressed;
      total_compressed += chunk.compressed;
      footer.begin_struct();
      footer.i64_field(2, chunk.offset);
      footer.begin_struct_field(3);
      footer.i32_field(1, physical_type(columns[i]));
      footer.list_field(2, tt::i32, 1);
      footer.i32_element(0);  // PLAIN
      footer.list_field(3, tt::binary, 1);
      footer.binary_element(columns[i].name);
      footer.i32_field(4, static_cast<std::int32_t>(Codec::snappy));
      footer.i64_field(5, static_cast<std::int64_t>(rows));
      footer.i64_field(6, chunk.uncompressed);
      footer.i64_field(7, chunk.compressed);
      // The data page offset equals the chunk's start because no dictionary page precedes the
      // data.
      footer.i64_field(9, chunk.offset);
      footer.end_struct();
      footer.end_struct();
    }
    footer.i64_field(2, total_uncompressed);
    footer.i64_field(3, static_cast<std::int64_t>(rows));
    // `front()` has an element here: `rows > 0` with no columns was refused above.
    footer.i64_field(5, chunks.front().offset);
    footer.i64_field(6, total_compressed);
    footer.end_struct();
  }
  footer.list_field(5, tt::struct_, 1);
  footer.begin_struct();
  footer.binary_field(1, "ARROW:schema");
  footer.binary_field(2, arrow_schema_value(columns));
  footer.end_struct();
  footer.binary_field(6, str_cat("kelvane version ", k_release_version));
  footer.end_struct();
  // Counts the footer alone. A reader starts from the file's last eight bytes, this length and the
  // magic, and steps back by it to find the footer.
  const auto length = static_cast<std::uint32_t>(footer.bytes().size());
  out += footer.bytes();
  out.append(reinterpret_cast<const char*>(&length), 4);
  out += "PAR1";
  return out;
}

}  // namespace kelvane::core::parquet
