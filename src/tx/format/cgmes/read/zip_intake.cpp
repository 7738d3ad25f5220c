// ZIP archive intake: every XML entry of an archive admitted to the profile set, under the
// archive's size, entry-count, name, link, ratio and nesting limits.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/archive/zip_archive.h"
#include "core/output/artifacts.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/mod/format_helpers.h"

namespace kelvane::tx {
namespace {

constexpr std::size_t MAX_CGMES_ARCHIVE_ENTRIES = 4'096;
constexpr std::uint64_t MAX_CGMES_COMPRESSION_RATIO = 200;
constexpr std::uint32_t k_file_type_mask = 0170000;
constexpr std::uint32_t k_symbolic_link_type = 0120000;
constexpr std::size_t k_signature_bytes = 4;

// The Unix file type bits of the external attributes: none for zero or for MS-DOS attributes only
// (which never name a link).
bool is_symbolic_link(std::uint32_t external_attributes) noexcept {
  const std::uint32_t mode = external_attributes >> 16;
  return mode != 0 && (mode & k_file_type_mask) == k_symbolic_link_type;
}

bool is_directory_entry(std::string_view name) noexcept {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// A backslash, NUL or colon anywhere; a rooted name; a first piece "."; a ".." piece anywhere.
bool is_unsafe_entry_name(std::string_view name) noexcept {
  if (name.find_first_of(std::string_view{"\\\0:", 3}) != std::string_view::npos) return true;
  if (name.starts_with('/')) return true;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (piece == ".." || (first && piece == ".")) return true;
    first = false;
    start = end + 1;
  }
  return false;
}

bool exceeds_ratio(std::uint64_t compressed, std::uint64_t uncompressed) noexcept {
  if (uncompressed == 0) return false;
  if (compressed == 0) return true;
  if (compressed > std::numeric_limits<std::uint64_t>::max() / MAX_CGMES_COMPRESSION_RATIO) return false;
  return compressed * MAX_CGMES_COMPRESSION_RATIO < uncompressed;
}

bool is_zip_signature(std::string_view head) noexcept {
  return head == std::string_view{"PK\x03\x04"} || head == std::string_view{"PK\x05\x06"} ||
         head == std::string_view{"PK\x07\x08"};
}

CaseResult<void> admit_entry(CgmesGathering& gathering, std::string_view archive, const core::ZipArchive& zip,
                             std::size_t index) {
  core::ArchiveResult<core::ZipEntryReader> opened = zip.open_entry(index);
  core::ArchiveResult<core::ZipEntryFacts> stated = zip.entry_facts(index);
  if (!opened.ok() || !stated.ok()) {
    const std::string& reason = !opened.ok() ? opened.error().reason : stated.error().reason;
    return cgmes_read_error(core::str_cat("cannot read entry ", index, " from ", archive, ": ", reason));
  }
  core::ZipEntryReader& reader = opened.value();
  const core::ZipEntryFacts& facts = stated.value();
  const std::string& entry = facts.name;
  if (is_directory_entry(entry)) return {};
  if (is_unsafe_entry_name(entry)) return cgmes_read_error(core::str_cat("unsafe archive entry name ", entry));
  if (core::Result<core::ArtifactPath> path = core::new_artifact_path(entry); !path.ok()) {
    return cgmes_format_error(path.error());
  }
  if (is_symbolic_link(facts.external_attributes)) {
    return cgmes_read_error(core::str_cat("archive ", archive, " contains symbolic link ", entry));
  }
  const std::uint64_t declared = facts.uncompressed_size;
  if (declared > gathering.byte_limit || exceeds_ratio(facts.compressed_size, declared)) {
    // Past the size limit (not only the ratio) the refusal is the set's size refusal: a setting at
    // the entry's size, with what the set took before it when the entry is a profile, admits it.
    if (declared > gathering.byte_limit) {
      const bool profile = cgmes_extension_kind(entry) == CgmesExtensionKind::xml;
      const std::uint64_t before = profile ? gathering.total_bytes : 0;
      gathering.bytes_needed =
          declared > std::numeric_limits<std::uint64_t>::max() - before ? declared : before + declared;
    }
    return cgmes_read_error(core::str_cat("archive entry ", entry, " exceeds the CGMES decompression limits"));
  }
  const std::size_t head_length = static_cast<std::size_t>(std::min<std::uint64_t>(declared, k_signature_bytes));
  std::string content;
  core::ArchiveResult<std::size_t> head = reader.read(content, head_length);
  if (!head.ok()) return cgmes_decompress_error(entry, head.error().reason);
  if (content.size() < head_length) return cgmes_decompress_error(entry, "the entry ends before its stated size");
  if (declared >= k_signature_bytes && is_zip_signature(content)) {
    return cgmes_read_error(core::str_cat("archive ", archive, " contains nested archive ", entry));
  }
  if (cgmes_extension_kind(entry) != CgmesExtensionKind::xml) return {};
  const std::uint64_t budget =
      gathering.total_bytes > gathering.byte_limit ? 0 : gathering.byte_limit - gathering.total_bytes;
  if (declared > budget) {
    gathering.bytes_needed = gathering.total_bytes + declared;
    return cgmes_read_error(cgmes_profile_limit_message(gathering.byte_limit));
  }
  // The declared size is at most the budget, so it bounds the reservation; an entry that carries
  // more than it declares is cut one byte past the budget and refused by the admission.
  content.reserve(static_cast<std::size_t>(declared));
  const std::uint64_t further = budget - content.size() + 1;
  core::ArchiveResult<std::size_t> rest = reader.read(content, static_cast<std::size_t>(further));
  if (!rest.ok()) return cgmes_decompress_error(entry, rest.error().reason);
  return add_cgmes_profile_document(gathering, core::str_cat(archive, "/", entry), entry, content);
}

}  // namespace

CaseResult<void> read_cgmes_zip(CgmesGathering& gathering, std::string_view archive, std::string_view bytes) {
  if (bytes.size() > gathering.byte_limit) {
    gathering.bytes_needed = bytes.size();
    return cgmes_read_error(cgmes_archive_limit_message(archive, gathering.byte_limit));
  }
  core::ArchiveResult<core::ZipArchive> opened = core::ZipArchive::open(bytes);
  if (!opened.ok()) return cgmes_read_error(core::str_cat("cannot read archive ", archive, ": ", opened.error().reason));
  const core::ZipArchive& zip = opened.value();
  if (zip.entry_count() > MAX_CGMES_ARCHIVE_ENTRIES) {
    return cgmes_read_error(core::str_cat("archive ", archive, " contains more than 4096 entries"));
  }
  for (std::size_t index = 0; index < zip.entry_count(); ++index) {
    if (CaseResult<void> admitted = admit_entry(gathering, archive, zip, index); !admitted.ok()) return admitted;
  }
  return {};
}

}  // namespace kelvane::tx
