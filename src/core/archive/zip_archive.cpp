// ZIP archives in memory through libzip, with entry names read from the central directory.
#include "core/archive/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "core/validation/text.h"

namespace kelvane::core {
namespace {

constexpr std::size_t k_end_record_bytes = 22;
constexpr std::size_t k_max_comment_bytes = 65'535;
constexpr std::size_t k_zip64_locator_bytes = 20;
constexpr std::size_t k_zip64_end_record_bytes = 56;
constexpr std::size_t k_central_header_bytes = 46;
constexpr std::uint16_t k_utf8_name_flag = 0x0800;

std::uint64_t read_le(std::string_view bytes, std::size_t at, std::size_t width) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

bool has_signature(std::string_view bytes, std::size_t at, std::string_view signature) noexcept {
  return at <= bytes.size() && bytes.size() - at >= signature.size() && bytes.substr(at, signature.size()) == signature;
}

std::string error_reason(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_CRC) return "Invalid checksum";
  return zip_error_strerror(error);
}

std::string archive_reason(zip* archive) { return error_reason(zip_get_error(archive)); }

// The position of the end-of-central-directory record: the last signature from which a record
// with its comment fits exactly up to the end of the bytes, else the last signature found.
std::optional<std::size_t> find_end_record(std::string_view bytes) noexcept {
  if (bytes.size() < k_end_record_bytes) return std::nullopt;
  const std::size_t last = bytes.size() - k_end_record_bytes;
  const std::size_t first = last > k_max_comment_bytes ? last - k_max_comment_bytes : 0;
  std::optional<std::size_t> found;
  for (std::size_t at = last + 1; at-- > first;) {
    if (!has_signature(bytes, at, "PK\x05\x06")) continue;
    if (at + k_end_record_bytes + read_le(bytes, at + 20, 2) == bytes.size()) return at;
    if (!found) found = at;
  }
  return found;
}

}  // namespace

namespace {

// Where an entry's data ends as the central directory states it: its local header offset, the
// fixed local header, its name and its compressed size (the local extra field is not counted).
// With them, the other facts its local header must repeat, and where the directory begins.
struct StatedExtent {
  std::uint64_t local_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t name_length = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t crc = 0;
  std::uint64_t method = 0;
  std::uint64_t version_needed = 0;
  std::uint64_t modified = 0;
};

bool read_central_directory(std::string_view bytes, std::vector<std::string>& names, std::vector<bool>& utf8_flags,
                            std::vector<StatedExtent>* extents, std::uint64_t* directory_offset = nullptr) {
  names.clear();
  utf8_flags.clear();
  if (extents) extents->clear();
  const std::optional<std::size_t> end = find_end_record(bytes);
  if (!end) return false;
  std::uint64_t count = read_le(bytes, *end + 10, 2);
  std::uint64_t offset = read_le(bytes, *end + 16, 4);
  if (count == 0xFFFF || offset == 0xFFFF'FFFF || read_le(bytes, *end + 12, 4) == 0xFFFF'FFFF) {
    if (*end < k_zip64_locator_bytes || !has_signature(bytes, *end - k_zip64_locator_bytes, "PK\x06\x07")) {
      if (count == 0xFFFF && offset != 0xFFFF'FFFF) {
        // A plain archive that happens to hold 65,535 entries.
      } else {
        return false;
      }
    } else {
      const std::uint64_t record = read_le(bytes, *end - k_zip64_locator_bytes + 8, 8);
      if (record > bytes.size() || bytes.size() - record < k_zip64_end_record_bytes ||
          !has_signature(bytes, static_cast<std::size_t>(record), "PK\x06\x06")) {
        return false;
      }
      count = read_le(bytes, static_cast<std::size_t>(record) + 32, 8);
      offset = read_le(bytes, static_cast<std::size_t>(record) + 48, 8);
    }
  }
  // Every central header takes at least 46 bytes, so a stated count beyond that is false.
  if (count > bytes.size() / k_central_header_bytes) return false;
  if (directory_offset) *directory_offset = offset;
  names.reserve(static_cast<std::size_t>(count));
  utf8_flags.reserve(static_cast<std::size_t>(count));
  std::uint64_t at = offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at > bytes.size() || bytes.size() - at < k_central_header_bytes ||
        !has_signature(bytes, static_cast<std::size_t>(at), "PK\x01\x02")) {
      return false;
    }
    const std::size_t header = static_cast<std::size_t>(at);
    const std::uint64_t name_length = read_le(bytes, header + 28, 2);
    const std::uint64_t extra_length = read_le(bytes, header + 30, 2);
    const std::uint64_t comment_length = read_le(bytes, header + 32, 2);
    const std::uint64_t total = k_central_header_bytes + name_length + extra_length + comment_length;
    if (bytes.size() - at < total) return false;
    names.emplace_back(bytes.substr(header + k_central_header_bytes, static_cast<std::size_t>(name_length)));
    utf8_flags.push_back((read_le(bytes, header + 8, 2) & k_utf8_name_flag) != 0);
    if (extents) {
      extents->push_back({read_le(bytes, header + 42, 4), read_le(bytes, header + 20, 4), name_length,
                          read_le(bytes, header + 24, 4), read_le(bytes, header + 16, 4), read_le(bytes, header + 10, 2),
                          read_le(bytes, header + 6, 2), read_le(bytes, header + 12, 4)});
    }
    at += total;
  }
  return true;
}

constexpr std::size_t k_local_header_bytes = 30;

// The intake's own reason for an archive libzip refuses, naming the entry at fault, where the
// central directory shows one: an entry whose data runs past the end of the bytes, or a name given
// twice. libzip's own texts for these ("Not a zip archive", "File already exists") mislead.
std::optional<std::string> entry_fault(std::string_view bytes) {
  std::vector<std::string> names;
  std::vector<bool> utf8_flags;
  std::vector<StatedExtent> extents;
  if (!read_central_directory(bytes, names, utf8_flags, &extents)) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const StatedExtent& extent = extents[i];
    // A ZIP64 entry states its extent in its extra field, which this check does not read.
    if (extent.local_offset == 0xFFFF'FFFF || extent.compressed_size == 0xFFFF'FFFF) continue;
    const std::uint64_t size = bytes.size();
    const std::uint64_t head = k_local_header_bytes + extent.name_length;
    if (extent.local_offset > size || size - extent.local_offset < head ||
        size - extent.local_offset - head < extent.compressed_size) {
      return str_cat("entry ", names[i], " states ", extent.compressed_size, " compressed bytes at offset ",
                     extent.local_offset, ", past the end of the archive's ", size, " bytes");
    }
  }
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  const auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
  if (repeated != sorted.end()) return str_cat("the archive holds two entries named ", *repeated);
  return std::nullopt;
}

constexpr std::uint16_t k_data_descriptor_flag = 0x0008;
constexpr std::uint64_t k_zip64_extra_id = 0x0001;
constexpr std::uint64_t k_zip64_version = 45;
constexpr std::uint64_t k_size_in_zip64_extra = 0xFFFF'FFFF;

// The data of the first ZIP64 extra field in a header's extra block, or an empty optional when it
// holds none; false when a field's stated length runs past the block. Fewer than four bytes left
// at the end of the block are padding (aligning writers leave them), not a field.
bool find_zip64_extra(std::string_view extra, std::optional<std::string_view>& zip64) {
  zip64.reset();
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint64_t id = read_le(extra, at, 2);
    const std::size_t length = static_cast<std::size_t>(read_le(extra, at + 2, 2));
    if (extra.size() - at - 4 < length) return false;
    if (id == k_zip64_extra_id && !zip64) zip64 = extra.substr(at + 4, length);
    at += 4 + length;
  }
  return true;
}

// Whether the two things libzip's consistency check refuses in the archive are allowed, and at
// least one of them is there:
// - entries whose sizes and CRC follow their data in a data descriptor (flag bit 3) and whose
//   local header states some of them anyway (a size where the format asks for zero; zip writers
//   that stream do so);
// - a local header that carries a ZIP64 extra field and so asks for version 4.5 to extract, where
//   the directory asks for less (PowerFactory writes every entry so). The extra's sizes count only
//   for a size field of the local header that holds 0xFFFFFFFF; the sizes there are the entry's
//   otherwise, whatever the extra holds (16 zero bytes, from that writer).
// Every other fact that check compares still has to hold: each local header is where the
// directory says, with the directory's name, method and modification time, and each entry's data
// ends before the directory; a value the local header states is zero or the directory's. The
// sizes and CRC that count are the directory's (libzip reads and verifies each entry by them).
bool only_allowed_local_headers_disagree(std::string_view bytes) {
  std::vector<std::string> names;
  std::vector<bool> utf8_flags;
  std::vector<StatedExtent> extents;
  std::uint64_t directory = 0;
  if (!read_central_directory(bytes, names, utf8_flags, &extents, &directory)) return false;
  std::size_t relaxed = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const StatedExtent& central = extents[i];
    if (central.local_offset == 0xFFFF'FFFF || central.compressed_size == 0xFFFF'FFFF ||
        central.uncompressed_size == 0xFFFF'FFFF) {
      return false;
    }
    if (central.local_offset > directory || directory - central.local_offset < k_local_header_bytes ||
        !has_signature(bytes, static_cast<std::size_t>(central.local_offset), "PK\x03\x04")) {
      return false;
    }
    const std::size_t local = static_cast<std::size_t>(central.local_offset);
    const std::uint64_t name_length = read_le(bytes, local + 26, 2);
    const std::uint64_t extra_length = read_le(bytes, local + 28, 2);
    const std::uint64_t head = k_local_header_bytes + name_length + extra_length;
    if (name_length != central.name_length || directory - central.local_offset < head ||
        directory - central.local_offset - head < central.compressed_size ||
        bytes.substr(local + k_local_header_bytes, static_cast<std::size_t>(name_length)) != names[i] ||
        read_le(bytes, local + 8, 2) != central.method || read_le(bytes, local + 10, 4) != central.modified) {
      return false;
    }
    std::optional<std::string_view> zip64;
    const std::string_view extra = bytes.substr(local + k_local_header_bytes + static_cast<std::size_t>(name_length),
                                                static_cast<std::size_t>(extra_length));
    if (!find_zip64_extra(extra, zip64)) return false;
    const std::uint64_t version = read_le(bytes, local + 4, 2);
    bool entry_relaxed = false;
    if (version > central.version_needed) {
      if (!zip64 || version > k_zip64_version) return false;
      entry_relaxed = true;
    }
    std::uint64_t stated[] = {read_le(bytes, local + 14, 4), read_le(bytes, local + 18, 4),
                              read_le(bytes, local + 22, 4)};
    if (stated[1] == k_size_in_zip64_extra || stated[2] == k_size_in_zip64_extra) {
      // The local extra holds both sizes, the uncompressed first.
      if (!zip64 || zip64->size() < 16) return false;
      if (stated[2] == k_size_in_zip64_extra) stated[2] = read_le(*zip64, 0, 8);
      if (stated[1] == k_size_in_zip64_extra) stated[1] = read_le(*zip64, 8, 8);
    }
    const std::uint64_t held[] = {central.crc, central.compressed_size, central.uncompressed_size};
    if (!std::equal(std::begin(stated), std::end(stated), std::begin(held))) {
      if ((read_le(bytes, local + 6, 2) & k_data_descriptor_flag) == 0) return false;
      for (std::size_t k = 0; k < 3; ++k) {
        if (stated[k] != 0 && stated[k] != held[k]) return false;
      }
      entry_relaxed = true;
    }
    if (entry_relaxed) ++relaxed;
  }
  return relaxed > 0;
}

// Whether libzip's name of an entry is the name read here: libzip's text ends at a NUL (or holds
// a blank in its place).
bool same_name(std::string_view own, const char* theirs) {
  if (theirs == nullptr) return own.empty();
  const std::string_view text{theirs};
  if (own.substr(0, own.find('\0')) == text) return true;
  if (own.size() != text.size()) return false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (own[i] != text[i] && !(own[i] == '\0' && text[i] == ' ')) return false;
  }
  return true;
}

}  // namespace

bool read_central_directory_names(std::string_view bytes, std::vector<std::string>& names,
                                  std::vector<bool>& utf8_flags) {
  return read_central_directory(bytes, names, utf8_flags, nullptr);
}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      stated_size_(other.stated_size_),
      total_(other.total_) {}

ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& other) noexcept {
  if (this != &other) {
    if (file_) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
    stated_size_ = other.stated_size_;
    total_ = other.total_;
  }
  return *this;
}

ZipEntryReader::~ZipEntryReader() {
  if (file_) zip_fclose(file_);
}

ArchiveResult<std::size_t> ZipEntryReader::read(std::string& out, std::size_t max_bytes) {
  constexpr std::size_t k_chunk = std::size_t{1} << 20;
  std::size_t appended = 0;
  while (appended < max_bytes) {
    // One byte past the stated size is asked for at most, so an entry that inflates beyond it is
    // refused there, not at the caller's budget.
    const std::uint64_t room = stated_size_ - std::min(stated_size_, total_) + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(k_chunk, max_bytes - appended), room));
    const std::size_t start = out.size();
    out.resize(start + want);
    const zip_int64_t got = zip_fread(file_, out.data() + start, want);
    if (got < 0) {
      out.resize(start);
      return ArchiveError{error_reason(zip_file_get_error(file_))};
    }
    out.resize(start + static_cast<std::size_t>(got));
    appended += static_cast<std::size_t>(got);
    total_ += static_cast<std::uint64_t>(got);
    if (total_ > stated_size_) {
      return ArchiveError{str_cat("entry ", name_, " inflates past the ", stated_size_, " bytes its directory states")};
    }
    if (got == 0) break;
  }
  return appended;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), names_(std::move(other.names_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    names_ = std::move(other.names_);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

ArchiveResult<ZipArchive> ZipArchive::open(std::string_view bytes) {
  // libzip takes zero bytes for an empty archive; without an end record there is no archive.
  if (bytes.size() < k_end_record_bytes) return ArchiveError{"Not a zip archive"};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string reason = error_reason(&error);
    zip_error_fini(&error);
    return ArchiveError{std::move(reason)};
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive && zip_error_code_zip(&error) == ZIP_ER_INCONS && only_allowed_local_headers_disagree(bytes)) {
    // The archive is consistent but for what its data descriptors restate or the version its
    // ZIP64 extras ask for: opened without libzip's check, the check above having done its work.
    zip_error_fini(&error);
    zip_error_init(&error);
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  }
  if (!archive) {
    zip_source_free(source);
    std::string reason = error_reason(&error);
    zip_error_fini(&error);
    if (std::optional<std::string> fault = entry_fault(bytes)) return ArchiveError{std::move(*fault)};
    return ArchiveError{std::move(reason)};
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) {
    zip_discard(archive);
    return ArchiveError{"the archive's entry count cannot be read"};
  }
  std::vector<std::string> names;
  std::vector<bool> utf8_flags;
  const bool own_names = read_central_directory_names(bytes, names, utf8_flags) &&
                         names.size() == static_cast<std::uint64_t>(count);
  if (own_names) {
    // The names read here come from the directory this parser found; the contents come through
    // libzip from the directory it found. Both must be one directory: a second directory hidden in
    // the end record's comment would otherwise give one entry's contents under another's name.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const char* theirs = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (same_name(names[i], theirs)) continue;
      // libzip's name lives in the archive: the reason is made before the archive goes.
      std::string reason = str_cat("the archive holds two central directories that disagree on entry ", i, " (",
                                   names[i], " or ", theirs ? theirs : "", ")");
      zip_discard(archive);
      return ArchiveError{std::move(reason)};
    }
  } else {
    names.clear();
    utf8_flags.assign(static_cast<std::size_t>(count), false);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      names.emplace_back(name ? name : "");
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (utf8_flags[i] || is_valid_utf8(names[i])) continue;
    const char* decoded = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
    if (decoded) names[i] = decoded;
  }
  return ZipArchive{archive, std::move(names)};
}

ArchiveResult<ZipEntryFacts> ZipArchive::entry_facts(std::size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) return ArchiveError{archive_reason(archive_)};
  ZipEntryFacts facts;
  facts.name = names_[index];
  facts.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  facts.uncompressed_size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) {
    return ArchiveError{archive_reason(archive_)};
  }
  facts.external_attributes = attributes;
  return facts;
}

ArchiveResult<ZipEntryReader> ZipArchive::open_entry(std::size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0) return ArchiveError{archive_reason(archive_)};
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return ArchiveError{"Encryption method not supported"};
  }
  if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
    return ArchiveError{"Compression method not supported"};
  }
  zip_file* file = zip_fopen_index(archive_, index, 0);
  if (!file) return ArchiveError{archive_reason(archive_)};
  const std::uint64_t stated = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  return ZipEntryReader{file, names_[index], stated};
}

}  // namespace kelvane::core
