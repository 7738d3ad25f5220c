// Page compression of Parquet files: Snappy, ZSTD and gzip decompression to a size stated in
// advance, and Snappy compression.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/parquet/error.h"

namespace kelvane::core::parquet {

// Parquet's codec numbers.
enum class Codec : std::int32_t {
  uncompressed = 0,
  snappy = 1,
  gzip = 2,
  lzo = 3,
  brotli = 4,
  lz4 = 5,
  zstd = 6,
  lz4_raw = 7,
};

// The codec's name as Parquet spells it ("SNAPPY"), "codec {n}" for an unknown number.
std::string codec_name(std::int32_t codec);
bool codec_supported(std::int32_t codec) noexcept;

// Decompresses `input` into exactly `size` bytes. Snappy and ZSTD must state that length in
// their own header before anything is allocated; gzip stops once `size` bytes came out and must
// end there. Any other outcome is a failure naming the codec.
ParquetResult<std::string> decompress(std::int32_t codec, std::string_view input, std::size_t size);

std::string snappy_compress(std::string_view input);

}  // namespace kelvane::core::parquet
