// ZIP archives held in memory, read through libzip: the central directory's entries with their
// names, declared sizes and external attributes, and the decompressed bytes of one entry at a time.
//
// Only stored and deflate entries are opened; an encrypted entry or any other compression method
// is refused before libzip is asked to decode it. The CRC-32 of an entry is verified by libzip
// when the end of its data is read; a mismatch reads as the reason "Invalid checksum".
//
// Entry names are the bytes the central directory holds, read here rather than through libzip,
// which would turn a NUL inside a name into a blank. A name whose bytes are not UTF-8 and that does
// not declare UTF-8 takes libzip's decoding of the legacy code page instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct zip;
struct zip_file;

namespace kelvane::core {

// Why the archive reader refused something: its own one-line reason text.
struct ArchiveError {
  std::string reason;
};

// A value or the reader's refusal.
template <class T>
class ArchiveResult {
 public:
  ArchiveResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  ArchiveResult(ArchiveError error) : storage_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const noexcept { return storage_.index() == 0; }
  T& value() & { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  const ArchiveError& error() const& { return std::get<1>(storage_); }

 private:
  std::variant<T, ArchiveError> storage_;
};

// What the central directory states of one entry.
struct ZipEntryFacts {
  std::string name;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
};

// The decompressed bytes of one open entry, in order. Move-only; closes the entry when dropped.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Appends up to `max_bytes` further bytes to `out`, fewer only at the end of the entry's data;
  // the number appended, or the read error (a CRC mismatch at the end of the data gives "Invalid
  // checksum"; data that inflates past the size the central directory states is refused one byte
  // past it, "entry {name} inflates past the {n} bytes its directory states").
  ArchiveResult<std::size_t> read(std::string& out, std::size_t max_bytes);

 private:
  friend class ZipArchive;
  ZipEntryReader(zip_file* file, std::string name, std::uint64_t stated_size) noexcept
      : file_(file), name_(std::move(name)), stated_size_(stated_size) {}
  zip_file* file_ = nullptr;
  std::string name_;
  std::uint64_t stated_size_ = 0;
  std::uint64_t total_ = 0;
};

// An archive over bytes that the caller keeps alive as long as the archive and its entry readers.
class ZipArchive {
 public:
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Reads the central directory, checking the archive's consistency; an unreadable archive (no
  // end record, inconsistent ZIP64 records, several disks, malformed headers) is refused with
  // libzip's reason, or with the reader's own naming the entry at fault ("entry {name} states {n}
  // compressed bytes at offset {o}, past the end of the archive's {size} bytes", "the archive holds
  // two entries named {name}"). An archive whose names, read here, disagree with the directory
  // libzip reads the contents from is refused ("the archive holds two central directories that
  // disagree on entry {i} ({name} or {name})"). A local header must repeat what the directory
  // states of its entry, but for two things writers do: sizes and CRC the data descriptor after it
  // holds may be stated or zero, and a ZIP64 extra field it carries may make it ask for version 4.5
  // (the extra's sizes counting only where its own size field holds 0xFFFFFFFF).
  static ArchiveResult<ZipArchive> open(std::string_view bytes);

  std::size_t entry_count() const noexcept { return names_.size(); }

  // The facts of entry `index` (below `entry_count()`).
  ArchiveResult<ZipEntryFacts> entry_facts(std::size_t index) const;

  // Opens entry `index` for reading; an encrypted entry, a method other than stored (0) or deflate
  // (8), or a malformed local header is refused.
  ArchiveResult<ZipEntryReader> open_entry(std::size_t index) const;

 private:
  ZipArchive(zip* archive, std::vector<std::string> names) noexcept : archive_(archive), names_(std::move(names)) {}
  zip* archive_ = nullptr;
  std::vector<std::string> names_;
};

// The entry names of the central directory of `bytes`, as raw bytes, in order; none when the end
// record or a central-directory header cannot be found where it is stated to be. `utf8_flags`
// receives, per entry, whether its general-purpose flags declare a UTF-8 name.
bool read_central_directory_names(std::string_view bytes, std::vector<std::string>& names,
                                  std::vector<bool>& utf8_flags);

}  // namespace kelvane::core
