// Gathering a CGMES profile set: the documents of a folder, a single document or a ZIP archive,
// collected in memory under count, size, name and declaration limits before any RDF is parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/source/source.h"
#include "tx/collect/case_error.h"

namespace kelvane::tx {

// One gathered document: its display name and its whole content, valid UTF-8: `text`, or, for a
// document read from a file, `shared_text`, a view into the source's own bytes, which `shared`
// keeps (nothing is copied). `utf8_unchecked` marks a document whose UTF-8 check the gathering
// left to the read (see `collect_cgmes_profile_set`).
struct CgmesProfileDocument {
  std::string name;
  std::string text;
  core::SharedBytes shared{};
  std::string_view shared_text{};
  bool utf8_unchecked = false;
  // The display names of the documents of the same name and the same bytes met after this one
  // (one archive beside another that holds it too): each is this document again, read once.
  std::vector<std::string> identical_copies{};

  std::string_view content() const noexcept { return shared ? shared_text : std::string_view(text); }
};

// The documents of one set in the order they were admitted: 1 to 4,096 of them and at most the
// profile byte limit of text in all.
using CgmesProfileSet = std::vector<CgmesProfileDocument>;

inline constexpr std::size_t MAX_CGMES_DOCUMENTS = 4'096;
inline constexpr std::uint64_t MAX_CGMES_PROFILE_BYTES = 67'108'864;

// `FormatRead` {"CGMES", message}: every failure the reader raises itself.
CaseError cgmes_read_error(std::string message);

// The byte limit of a set, of an archive and of one archive entry: 67,108,864, or the primary byte
// limit (`KELVANE_MAX_PRIMARY_BYTES` as the source or the caller read it) when that is higher.
std::uint64_t cgmes_byte_limit(std::uint64_t primary_limit) noexcept;

// "CGMES profile data exceeds the 64 MiB input limit"; with a raised limit "CGMES profile data
// exceeds the {limit} byte input limit".
std::string cgmes_profile_limit_message(std::uint64_t limit);

// "archive {archive} exceeds the {limit} byte input limit".
std::string cgmes_archive_limit_message(std::string_view archive, std::uint64_t limit);

// The working state of one gathering; only `documents` outlives it.
struct CgmesGathering {
  CgmesProfileSet documents;
  // The normalised names admitted, each with the position of its document.
  std::unordered_map<std::string, std::size_t> normalized_names;
  std::uint64_t total_bytes = 0;
  std::uint64_t byte_limit = MAX_CGMES_PROFILE_BYTES;
  // When the gathering is refused for its size: the bytes it would have needed so far.
  std::uint64_t bytes_needed = 0;
  // Documents kept as views of shared bytes that the XML reader will read as UTF-8 are admitted
  // without the UTF-8 check, marked `utf8_unchecked`: the reader checks every byte of them.
  bool reader_checks_utf8 = false;
};

enum class CgmesExtensionKind { zip, xml };

// From a name alone: the extension of its final component (pieces split at '/' and '\', empty and
// "." pieces dropped; none when nothing is left or the last piece is ".."), when that component
// has a '.' that is not its first character and exactly three bytes after its last '.' that equal
// "zip" or "xml" in any ASCII letter case.
std::optional<CgmesExtensionKind> cgmes_extension_kind(std::string_view name) noexcept;

// The bytes without a leading byte-order mark (EF BB BF) when they are three bytes or more.
std::string_view without_cgmes_bom(std::string_view bytes) noexcept;

// The final component of the source name without its last extension; none when the name has no
// final component or the result is not UTF-8.
std::optional<std::string> cgmes_case_name(std::string_view source_name);

// Refuses bytes holding "<!doctype" or "<!entity" (ASCII letters in any case) anywhere:
// "CGMES XML must not contain a DTD or entity declaration".
CaseResult<void> reject_cgmes_dtd(std::string_view bytes);

// Admits one document: at most 4,096 documents, the byte limit in all (the total is raised before
// the later checks), no declaration, no second name equal after normalisation (backslashes to '/',
// ASCII capitals lowered) unless its bytes equal those of the document of that name, which then
// takes it as an identical copy, valid UTF-8. `display_name` names the document, `name` is what is
// compared.
CaseResult<void> add_cgmes_profile_document(CgmesGathering& gathering, std::string_view display_name,
                                            std::string_view name, std::string_view bytes);
// The same for bytes that are a view into `shared`, which the admitted document keeps instead of a
// copy.
CaseResult<void> add_cgmes_profile_document(CgmesGathering& gathering, std::string_view display_name,
                                            std::string_view name, std::string_view bytes, core::SharedBytes shared);

// The refusal of a document that is not UTF-8, "{display_name} is not UTF-8 XML: {reason}", or
// none when it is.
std::optional<CaseError> cgmes_utf8_refusal(std::string_view display_name, std::string_view bytes);

// The refusal of the first document of the list from `from` on that is marked `utf8_unchecked`
// and is not UTF-8; none when there is none.
std::optional<CaseError> unchecked_utf8_refusal(const CgmesProfileSet& documents, std::size_t from = 0);

// Admits every XML entry of an archive held in `bytes` (a leading byte-order mark already removed).
CaseResult<void> read_cgmes_zip(CgmesGathering& gathering, std::string_view archive, std::string_view bytes);

// Collects the profile documents of a directory, file or in-memory source. A refusal for size sets
// `bytes_needed` (when given) to the bytes the set needs at least. With `reader_checks_utf8` the
// documents read from files that the XML reader will read as UTF-8 are not checked here but marked
// `utf8_unchecked`; a refusal of the gathering is then still the one an unmarked gathering makes
// (a marked document that is not UTF-8 is refused before anything found after it), and whoever
// reads the set must refuse the first marked document that is not UTF-8 before any failure of its
// own (`unchecked_utf8_refusal`).
CaseResult<CgmesProfileSet> collect_cgmes_profile_set(const core::Source& source,
                                                      std::uint64_t* bytes_needed = nullptr,
                                                      bool reader_checks_utf8 = false);

}  // namespace kelvane::tx
