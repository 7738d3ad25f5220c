// Profile-set gathering: folders, single documents and the admission of one document.
#include "tx/format/cgmes/read/profile_set.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/source/acquisition.h"
#include "core/source/source.h"
#include "core/validation/text.h"
#include "core/xml/reader.h"
#include "tx/format/mod/format_helpers.h"

namespace kelvane::tx {
namespace {

// Three bytes long. Only one leading mark is ever removed, so a second one would stay part of the
// content.
constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";
// The signature of a ZIP local file header. An archive without entries starts with another record,
// so it is recognised by its name only and not by these bytes.
constexpr std::string_view k_zip_local_header = "PK\x03\x04";

// The last piece of the name split at '/' and '\', empty and "." pieces dropped.
std::optional<std::string_view> final_component(std::string_view name) noexcept {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The bound is inclusive so that a name ending in a separator still gets its empty last piece;
  // the step past `end` then finishes the loop. "a/b/" gives "a", "b" and "", and the result is
  // "b".
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  // A ".." counts only as the last piece, where it names no file: "a/.." gives nothing, while
  // "../x.xml" gives "x.xml".
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// Whether the bytes hold "<!" followed by one of the lower-case words in any ASCII letter case.
bool gather_has_declaration(std::string_view bytes, std::initializer_list<std::string_view> lower_words) noexcept {
  // Found by their '!', which is rare in a document where '<' opens every tag.
  std::size_t at = 0;
  while (at < bytes.size()) {
    const void* found = std::memchr(bytes.data() + at, '!', bytes.size() - at);
    if (found == nullptr) return false;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    // The test for position 0 must come first, since a '!' that opens the buffer has no byte
    // before it to look at.
    if (at == 0 || bytes[at - 1] != '<') {
      ++at;
      continue;
    }
    const std::string_view rest = bytes.substr(at + 1);
    for (const std::string_view word : lower_words) {
      if (rest.size() < word.size()) continue;
      bool same = true;
      // Only the document's letter is folded, so the words passed in have to be lower case already
      // or they would never match.
      for (std::size_t i = 0; i < word.size() && same; ++i) same = core::ascii_lower(rest[i]) == word[i];
      if (same) return true;
    }
    // Other uses of "<!", such as comments and CDATA sections, end up here and the search goes on
    // behind the '!'.
    ++at;
  }
  return false;
}

// Builds the key under which two documents count as having the same name: "EQ\Grid.XML" and
// "eq/grid.xml" share one. Letters outside ASCII keep their case, and "." pieces or doubled
// slashes are not collapsed.
std::string normalized_name(std::string_view name) {
  std::string normalized{name};
  for (char& character : normalized) character = character == '\\' ? '/' : core::ascii_lower(character);
  return normalized;
}

// Whether the XML reader reads the bytes as UTF-8: it then checks every byte of a document it
// reads to the end, and refuses one that is not UTF-8.
bool read_as_utf8(std::string_view bytes) {
  // The answer is true only when the encoding decision raises nothing and lands in the UTF-8
  // family. Any other outcome makes the caller check the bytes itself at once.
  core::xml::EncodingDecision decision{core::xml::Encoding::utf8(), 0};
  return !core::xml::decide_encoding(bytes, decision) && decision.encoding.family() == core::xml::EncodingFamily::utf8;
}

// One member or single source: an archive by name or by its first bytes, else one document.
CaseResult<void> gather_buffer(CgmesGathering& gathering, std::string_view name, const core::SharedBytes& shared,
                               bool archive_by_name) {
  const std::string_view bytes = shared->view();
  // The name wins over the content here: a source named as an archive goes to the archive reader
  // even when its first bytes are not a ZIP signature.
  if (archive_by_name) return read_cgmes_zip(gathering, name, without_cgmes_bom(bytes));
  // Fewer than three bytes can hold neither a byte order mark nor the signature, so they go on
  // unchanged.
  if (bytes.size() < 3) return add_cgmes_profile_document(gathering, name, name, bytes, shared);
  const std::string_view content = without_cgmes_bom(bytes);
  // The signature is looked for behind a removed byte order mark, so an archive with such a mark
  // in front of it is still opened as one.
  if (content.size() >= 4 && content.starts_with(k_zip_local_header)) return read_cgmes_zip(gathering, name, content);
  return add_cgmes_profile_document(gathering, name, name, content, shared);
}

// The bytes a refusal of the source layer for size says the source needs; none for other refusals.
std::optional<std::uint64_t> refused_size(const core::Error& error, const core::DiagnosticInfo& entry) {
  // Entries are matched by address, not by their text. The result has three cases: none for a
  // different refusal, 0 for a size refusal whose figure cannot be read, and otherwise the figure
  // itself.
  for (const core::Diagnostic& diagnostic : error.diagnostics()) {
    if (diagnostic.info() != &entry) continue;
    const auto found = diagnostic.details.find("bytes_needed");
    if (found == diagnostic.details.end()) return std::uint64_t{0};
    std::uint64_t value = 0;
    for (const char digit : found->second.json_text()) {
      // A sign, point, quote or exponent makes the figure unreadable as a plain count; 0 still
      // tells the caller that size was the reason.
      if (digit < '0' || digit > '9') return std::uint64_t{0};
      value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return value;
  }
  return std::nullopt;
}

CaseResult<void> gather_directory(CgmesGathering& gathering, const core::Source& source) {
  core::Result<std::vector<std::string>> listing = core::list_source_directory(source);
  if (!listing.ok()) return cgmes_format_error(listing.error());
  for (const std::string& member : listing.value()) {
    const std::optional<CgmesExtensionKind> kind = cgmes_extension_kind(member);
    // Members that are neither XML nor ZIP by extension are passed over without a message and are
    // never loaded, so they use none of the byte budget.
    if (!kind) continue;
    core::Result<core::SourceBufferRef> buffer = core::acquire_child_buffer(source, member);
    if (!buffer.ok()) {
      // The files of a folder share the source's byte budget, which is the set's byte limit: going
      // past it is the set's size refusal.
      if (const std::optional<std::uint64_t> needed = refused_size(buffer.error(), core::k_read_io_reference_budget)) {
        // The reported need has to lie above the limit even when the figure is unknown: with a
        // limit of 100 and a figure of 0 the result is 101.
        gathering.bytes_needed = std::max(*needed, gathering.byte_limit + 1);
        return cgmes_read_error(cgmes_profile_limit_message(gathering.byte_limit));
      }
      return cgmes_format_error(buffer.error());
    }
    // This is a view into the acquired buffer. For a plain document the shared bytes are handed
    // over with it, because the buffer reference ends with this loop pass.
    const std::string_view bytes = without_cgmes_bom(buffer.value()->text());
    CaseResult<void> admitted = *kind == CgmesExtensionKind::zip
                                    ? read_cgmes_zip(gathering, member, bytes)
                                    : add_cgmes_profile_document(gathering, member, member, bytes,
                                                                 buffer.value()->shared_bytes());
    // The first refused member ends the whole folder; documents admitted before it remain in the
    // gathering for the caller to look at.
    if (!admitted.ok()) return admitted;
  }
  return {};
}

}  // namespace

CaseError cgmes_read_error(std::string message) { return CaseError{CaseError::FormatRead{"CGMES", std::move(message)}}; }

std::uint64_t cgmes_byte_limit(std::uint64_t primary_limit) noexcept {
  return core::referenced_byte_budget(primary_limit);
}

std::string cgmes_profile_limit_message(std::uint64_t limit) {
  // Only the default limit has the wording in MiB; a lowered limit of 1000 reads "exceeds the 1000
  // byte input limit".
  if (limit == MAX_CGMES_PROFILE_BYTES) return "CGMES profile data exceeds the 64 MiB input limit";
  return core::str_cat("CGMES profile data exceeds the ", limit, " byte input limit");
}

std::string cgmes_archive_limit_message(std::string_view archive, std::uint64_t limit) {
  return core::str_cat("archive ", archive, " exceeds the ", limit, " byte input limit");
}

std::string_view without_cgmes_bom(std::string_view bytes) noexcept {
  // The result shares the storage of the argument, so it is valid only as long as that storage. A
  // buffer holding just the mark becomes empty.
  return bytes.size() > 2 && bytes.starts_with(k_utf8_bom) ? bytes.substr(k_utf8_bom.size()) : bytes;
}

std::optional<CgmesExtensionKind> cgmes_extension_kind(std::string_view name) noexcept {
  const std::optional<std::string_view> component = final_component(name);
  if (!component) return std::nullopt;
  const std::size_t dot = component->rfind('.');
  // A leading dot starts a hidden name and not an extension, so ".xml" has no kind, while
  // "Grid.XML" is XML and "grid.xml.gz" has none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = component->substr(dot + 1);
  if (extension.size() != 3 || !core::is_valid_utf8(extension)) return std::nullopt;
  const std::string lowered = core::ascii_lower(extension);
  if (lowered == "zip") return CgmesExtensionKind::zip;
  if (lowered == "xml") return CgmesExtensionKind::xml;
  return std::nullopt;
}

std::optional<std::string> cgmes_case_name(std::string_view source_name) {
  const std::optional<std::string_view> component = final_component(source_name);
  if (!component) return std::nullopt;
  const std::size_t dot = component->rfind('.');
  // Only the last extension is cut: "in/case.v1.zip" gives "case.v1". A name whose only dot comes
  // first is kept whole.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? *component : component->substr(0, dot);
  if (!core::is_valid_utf8(stem)) return std::nullopt;
  return std::string{stem};
}

CaseResult<void> reject_cgmes_dtd(std::string_view bytes) {
  // This is a plain text search made before any parsing, so a declaration quoted inside a comment
  // or CDATA section is refused as well.
  if (gather_has_declaration(bytes, {"doctype", "entity"})) {
    return cgmes_read_error("CGMES XML must not contain a DTD or entity declaration");
  }
  return {};
}

CaseResult<void> add_cgmes_profile_document(CgmesGathering& gathering, std::string_view display_name,
                                            std::string_view name, std::string_view bytes) {
  // Without shared bytes the document stores its own copy, which suits callers whose buffer does
  // not outlive the call, and its UTF-8 check is made on admission.
  return add_cgmes_profile_document(gathering, display_name, name, bytes, nullptr);
}

CaseResult<void> add_cgmes_profile_document(CgmesGathering& gathering, std::string_view display_name,
                                            std::string_view name, std::string_view bytes, core::SharedBytes shared) {
  // The count is tested before the name, so once the set is full even an identical copy of an
  // earlier document is refused.
  if (gathering.documents.size() >= MAX_CGMES_DOCUMENTS) {
    return cgmes_read_error("CGMES profile set contains more than 4096 XML documents");
  }
  // Comparing against the remainder avoids a sum that could overflow, and the first test keeps the
  // subtraction from wrapping. With a limit of 100 and 70 bytes taken, 30 more fit and 31 are
  // refused.
  if (bytes.size() > gathering.byte_limit || gathering.total_bytes > gathering.byte_limit - bytes.size()) {
    gathering.bytes_needed = gathering.total_bytes + bytes.size();
    return cgmes_read_error(cgmes_profile_limit_message(gathering.byte_limit));
  }
  // Charged before the name is looked up, so an identical copy uses up budget too although it adds
  // no document.
  gathering.total_bytes += bytes.size();
  if (CaseResult<void> declared = reject_cgmes_dtd(bytes); !declared.ok()) return declared;
  // The stored index is the position the document takes when it is appended below. A refusal after
  // this point leaves the name registered without a document, so nothing more may be admitted once
  // an error was returned.
  if (const auto [admitted, fresh] = gathering.normalized_names.try_emplace(normalized_name(name),
                                                                           gathering.documents.size());
      !fresh) {
    // The same document twice (an assembled archive that holds its boundary, and the boundary's
    // own archive beside it) is one document; two documents under one name are refused.
    CgmesProfileDocument& earlier = gathering.documents[admitted->second];
    if (earlier.content() != bytes) {
      return cgmes_read_error(core::str_cat("CGMES profile set contains duplicate normalized name ", name));
    }
    earlier.identical_copies.emplace_back(display_name);
    return {};
  }
  // The check is put off only when the caller said that the reader does it and the reader will
  // take these bytes as UTF-8. The document is then marked, so that a later failure can still
  // report the fault under its name.
  const bool unchecked = shared && gathering.reader_checks_utf8 && read_as_utf8(bytes);
  if (!unchecked) {
    if (std::optional<CaseError> refusal = cgmes_utf8_refusal(display_name, bytes)) return std::move(*refusal);
  }
  if (shared) {
    // `bytes` points into `shared`; moving the owner into the document keeps that view valid
    // without copying the content.
    gathering.documents.push_back(
        CgmesProfileDocument{std::string{display_name}, {}, std::move(shared), bytes, unchecked});
  } else {
    gathering.documents.push_back(CgmesProfileDocument{std::string{display_name}, std::string{bytes}});
  }
  return {};
}

std::optional<CaseError> cgmes_utf8_refusal(std::string_view display_name, std::string_view bytes) {
  if (const std::optional<std::string> fault = core::describe_utf8_fault(bytes)) {
    return cgmes_read_error(core::str_cat(display_name, " is not UTF-8 XML: ", *fault));
  }
  return std::nullopt;
}

// Goes through the documents in admission order from `from` on and reports the first faulty one.
// Documents already checked on admission are skipped.
std::optional<CaseError> unchecked_utf8_refusal(const CgmesProfileSet& documents, std::size_t from) {
  for (std::size_t index = from; index < documents.size(); ++index) {
    const CgmesProfileDocument& document = documents[index];
    if (!document.utf8_unchecked) continue;
    if (std::optional<CaseError> refusal = cgmes_utf8_refusal(document.name, document.content())) return refusal;
  }
  return std::nullopt;
}

CaseResult<CgmesProfileSet> collect_cgmes_profile_set(const core::Source& source, std::uint64_t* bytes_needed,
                                                      bool reader_checks_utf8) {
  CgmesGathering gathering;
  // Both settings must be in place before the first document arrives, since admission reads them.
  gathering.byte_limit = cgmes_byte_limit(core::primary_byte_limit(source));
  gathering.reader_checks_utf8 = reader_checks_utf8;
  CaseResult<void> gathered = CaseResult<void>{};
  if (source.is_directory()) {
    gathered = gather_directory(gathering, source);
  } else {
    const bool archive_by_name = cgmes_extension_kind(source.name()) == CgmesExtensionKind::zip;
    core::Result<core::SourceBufferRef> buffer = core::acquire_primary_buffer(source);
    if (buffer.ok()) {
      gathered = gather_buffer(gathering, source.name(), buffer.value()->shared_bytes(), archive_by_name);
    } else if (const std::optional<std::uint64_t> needed =
                   refused_size(buffer.error(), core::k_read_io_primary_budget)) {
      // A single file over the primary cap is refused as the set or archive it would be.
      gathering.bytes_needed = std::max(*needed, gathering.byte_limit + 1);
      gathered = cgmes_read_error(archive_by_name ? cgmes_archive_limit_message(source.name(), gathering.byte_limit)
                                                  : cgmes_profile_limit_message(gathering.byte_limit));
    } else {
      gathered = cgmes_format_error(buffer.error());
    }
  }
  if (!gathered.ok()) {
    // A document admitted unchecked before the refusal would have been refused first.
    if (std::optional<CaseError> refusal = unchecked_utf8_refusal(gathering.documents)) return std::move(*refusal);
    // Written on this path only: a success, an empty set or the UTF-8 refusal above leaves the
    // caller's variable as it was.
    if (bytes_needed != nullptr) *bytes_needed = gathering.bytes_needed;
    return std::move(gathered).error();
  }
  // Reached when nothing failed but nothing was admitted either, for example for a folder without
  // any XML or ZIP member.
  if (gathering.documents.empty()) return cgmes_read_error("the source contains no CGMES XML profile documents");
  return std::move(gathering.documents);
}

}  // namespace kelvane::tx
