// Page codecs over libsnappy, libzstd and zlib.
#include "core/parquet/codec.h"

#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>

#include "core/validation/text.h"

namespace kelvane::core::parquet {
namespace {

// Puts the codec name in front of the reason, as in "SNAPPY data is corrupt". The ParquetFailure
// converts implicitly to a failed ParquetResult, so the decoders return it directly.
ParquetFailure codec_failure(std::string_view codec, std::string_view what) {
  return ParquetFailure{str_cat(codec, " ", what)};
}

ParquetResult<std::string> snappy_decompress(std::string_view input, std::size_t size) {
  std::size_t stated = 0;
  if (snappy_uncompressed_length(input.data(), input.size(), &stated) != SNAPPY_OK) {
    return codec_failure("SNAPPY", "data is corrupt");
  }
  // Snappy data starts with its own length; comparing it with the page header's size first means a
  // mismatch is refused before the output is allocated.
  if (stated != size) {
    return ParquetFailure{str_cat("SNAPPY data states ", stated, " bytes but the page header states ", size)};
  }
  std::string out(size, '\0');
  // Goes in as the capacity of the buffer and comes back as the number of bytes written.
  std::size_t produced = size;
  if (snappy_uncompress(input.data(), input.size(), out.data(), &produced) != SNAPPY_OK || produced != size) {
    return codec_failure("SNAPPY", "data is corrupt");
  }
  return out;
}

ParquetResult<std::string> zstd_decompress(std::string_view input, std::size_t size) {
  const unsigned long long stated = ZSTD_getFrameContentSize(input.data(), input.size());
  if (stated == ZSTD_CONTENTSIZE_ERROR) return codec_failure("ZSTD", "data is corrupt");
  // A ZSTD frame may omit its content size. Such a frame passes here and is held to `size` only by
  // the produced count after decoding.
  if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != size) {
    return ParquetFailure{str_cat("ZSTD data states ", stated, " bytes but the page header states ", size)};
  }
  std::string out(size, '\0');
  const std::size_t produced = ZSTD_decompress(out.data(), size, input.data(), input.size());
  // The return value is either a byte count or an error code in the same integer, so the error
  // test comes first.
  if (ZSTD_isError(produced) || produced != size) return codec_failure("ZSTD", "data is corrupt");
  return out;
}

ParquetResult<std::string> gzip_decompress(std::string_view input, std::size_t size) {
  // zlib counts its buffers in 32-bit uInt, and the casts below would cut off larger sizes.
  if (input.size() > UINT_MAX || size > UINT_MAX) return codec_failure("GZIP", "page is too large");
  z_stream stream{};
  // 15 is zlib's largest window; adding 32 makes inflate recognise a gzip or a zlib header by
  // itself.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return codec_failure("GZIP", "decoder could not start");
  std::string out(size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(size);
  // One call suffices because all input and the full output space are present. A stream that wants
  // more than `size` bytes does not reach Z_STREAM_END.
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = size - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced != size) {
    return codec_failure("GZIP", "data does not inflate to the page header's size");
  }
  return out;
}

}  // namespace

std::string codec_name(std::int32_t codec) {
  switch (static_cast<Codec>(codec)) {
    case Codec::uncompressed: return "UNCOMPRESSED";
    case Codec::snappy: return "SNAPPY";
    case Codec::gzip: return "GZIP";
    case Codec::lzo: return "LZO";
    case Codec::brotli: return "BROTLI";
    case Codec::lz4: return "LZ4";
    case Codec::zstd: return "ZSTD";
    case Codec::lz4_raw: return "LZ4_RAW";
  }
  // Reached by numbers outside the enum, for example "codec 42".
  return str_cat("codec ", codec);
}

// Must list the same codecs that `decompress` dispatches, since the column reader asks here before
// it decodes any page.
bool codec_supported(std::int32_t codec) noexcept {
  return codec == static_cast<std::int32_t>(Codec::uncompressed) || codec == static_cast<std::int32_t>(Codec::snappy) ||
         codec == static_cast<std::int32_t>(Codec::gzip) || codec == static_cast<std::int32_t>(Codec::zstd);
}

ParquetResult<std::string> decompress(std::int32_t codec, std::string_view input, std::size_t size) {
  switch (static_cast<Codec>(codec)) {
    case Codec::uncompressed:
      if (input.size() != size) {
        return ParquetFailure{str_cat("an uncompressed page holds ", input.size(), " bytes but its header states ", size)};
      }
      return std::string{input};
    case Codec::snappy: return snappy_decompress(input, size);
    case Codec::zstd: return zstd_decompress(input, size);
    case Codec::gzip: return gzip_decompress(input, size);
    default: break;
  }
  return ParquetFailure{str_cat("the ", codec_name(codec), " codec is not supported")};
}

// Allocates the worst-case length, then shrinks to what was produced.
std::string snappy_compress(std::string_view input) {
  std::string out(snappy_max_compressed_length(input.size()), '\0');
  std::size_t produced = out.size();
  ::snappy_compress(input.data(), input.size(), out.data(), &produced);
  out.resize(produced);
  return out;
}

}  // namespace kelvane::core::parquet
